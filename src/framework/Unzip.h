#ifndef TW_FRAMEWORK_UNZIP_H
#define TW_FRAMEWORK_UNZIP_H

#include <unzip.h>

// Additions to the unzip library so that every opened pk4 member can read
// the pack on its own, placed straight on its central-directory entry.

// Opens a pk4 through a stream that reads ahead and skips seeks to where it
// already stands, so walking the directory does not pay a system call for
// every small read of the library.
unzFile unzOpenPk4(const char* path);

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
