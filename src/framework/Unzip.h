#ifndef TW_FRAMEWORK_UNZIP_H
#define TW_FRAMEWORK_UNZIP_H

#include <unzip.h>

// Additions to the unzip library so that every opened pk4 member can read
// the pack on its own, placed straight on its central-directory entry.

// The archive stream under a handle opened here. It stays open while any
// holder keeps it: the handle, and every member file reading through it.
struct pk4Stream_t;

// Opens a pk4 through a stream that reads ahead and skips seeks to where it
// already stands, so walking the directory does not pay a system call for
// every small read of the library. When `stream` is given it receives the
// handle's stream, which the handle holds until unzClose.
unzFile unzOpenPk4(const char* path, pk4Stream_t** stream = nullptr);

// The stream of a handle made by unzOpenPk4 and not yet closed; null for
// any other handle.
pk4Stream_t* pk4StreamOf(unzFile handle);

// One more holder of the stream: members of a pack read through the stream
// the pack opened once, instead of opening the archive again each.
pk4Stream_t* pk4HoldStream(pk4Stream_t* stream);
// Gives up a hold; the last one closes the archive.
void pk4ReleaseStream(pk4Stream_t* stream);

// Reads up to `len` bytes at `offset` of the archive straight into `buffer`,
// past the library's own buffers and without moving the position the
// library reads from, so any number of holders can read side by side.
// Gives the count read.
size_t pk4ReadAt(pk4Stream_t* stream, ZPOS64_T offset, void* buffer, size_t len);

// A new handle on the archive at `path`, opened again, standing on the same
// central-directory entry as `handle` with no member open; null when the
// archive cannot be opened. It reads through a stream of its own. After
// unzSetCurrentFileInfoPosition the library cannot tell the entry: place the
// copy with it too.
unzFile unzReOpen(const char* path, unzFile handle);

// The position of the handle's current entry in the central directory.
int unzGetCurrentFileInfoPosition(unzFile handle, unsigned long* position);

// Makes the entry at a central-directory position current. UNZ_OK even when
// the entry cannot be read; the handle then has no valid current entry.
int unzSetCurrentFileInfoPosition(unzFile handle, unsigned long position);

#endif
