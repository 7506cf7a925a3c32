#ifndef TW_FRAMEWORK_UNZIP_H
#define TW_FRAMEWORK_UNZIP_H

#include <unzip.h>

// Additions to the unzip library so that every opened pk4 member can have a
// handle of its own, placed straight on its central-directory entry.

// The archive stream under a handle opened here.
struct pk4Stream_t;

// Opens a pk4 through a stream that reads ahead and skips seeks to where it
// already stands, so inflating a member and walking the directory do not
// pay a system call for every small read of the library. When `stream` is
// given it receives the handle's stream, which lives until unzClose.
unzFile unzOpenPk4(const char* path, pk4Stream_t** stream = nullptr);

// A new handle on the archive at `path`, on the same entry as `handle` when
// that one has a current entry; nothing is open for reading. Null on failure.
unzFile unzReOpen(const char* path, unzFile handle, pk4Stream_t** stream = nullptr);

// Reads up to `len` bytes at `offset` of the archive straight into `buffer`,
// past the library's own buffers: a stored member's data is its bytes as
// they stand. Gives the count read; the library's later reads and seeks
// are not disturbed.
size_t pk4ReadAt(pk4Stream_t* stream, ZPOS64_T offset, void* buffer, size_t len);

// The position of the handle's current entry in the central directory.
int unzGetCurrentFileInfoPosition(unzFile handle, unsigned long* position);

// Makes the entry at a central-directory position current. UNZ_OK even when
// the entry cannot be read; the handle then has no valid current entry.
int unzSetCurrentFileInfoPosition(unzFile handle, unsigned long position);

#endif
