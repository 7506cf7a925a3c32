#ifndef TW_FRAMEWORK_UNZIP_H
#define TW_FRAMEWORK_UNZIP_H

#include <unzip.h>

// Additions to the unzip library so that every opened pk4 member can have a
// handle of its own, placed straight on its central-directory entry.

// Opens a pk4 through a stream that reads ahead and skips seeks to where it
// already stands, so inflating a member and walking the directory do not
// pay a system call for every small read of the library.
unzFile unzOpenPk4(const char* path);

// A new handle on the archive at `path`, on the same entry as `handle` when
// that one has a current entry; nothing is open for reading. Null on failure.
unzFile unzReOpen(const char* path, unzFile handle);

// The position of the handle's current entry in the central directory.
int unzGetCurrentFileInfoPosition(unzFile handle, unsigned long* position);

// Makes the entry at a central-directory position current. UNZ_OK even when
// the entry cannot be read; the handle then has no valid current entry.
int unzSetCurrentFileInfoPosition(unzFile handle, unsigned long position);

#endif
