#ifndef TW_FRAMEWORK_UNZIP_H
#define TW_FRAMEWORK_UNZIP_H

#include <unzip.h>

#include <cstdint>

// Additions to the unzip library so that every opened pk4 member can read
// the pack on its own, placed straight on its central-directory entry.

// Opens a pk4 through a stream that reads ahead and skips seeks to where it
// already stands, so walking the directory does not pay a system call for
// every small read of the library.
// `source`, when given, receives the archive the pack reads, for its members;
// it stays valid while the pack's handle is open.
struct unzPackSource {
    int fd = -1;
    uint64_t length = 0;
};
unzFile unzOpenPk4(const char* path, unzPackSource* source = nullptr);

// One member read through a descriptor of its own on the archive (a
// duplicate of the pack's, so no second open of the path), placed at
// the member's data, so members read side by side disturb neither each
// other nor the pack's handle. The library can make a second handle only by
// reading the archive's end record again (tens of kilobytes searched for
// every member opened); the member's place is taken from the pack's handle
// instead, where the library has already read the entry and checks the
// local header.
typedef struct unzMember_s* unzMember;

// The pack's archive taken again for one member; null when its descriptor
// cannot be duplicated. The member has no data until placed.
unzMember unzReOpen(const unzPackSource& source);

// Places `member` on the entry on which `pack` stands: the library reads the
// entry's local header and finds where its data starts, the pack's handle is
// left with no member open. UNZ_OK, or UNZ_BADZIPFILE when the local header
// does not match the entry.
int unzPlaceMember(unzMember member, unzFile pack);

// Reads up to `len` bytes of the member's data as the library reads a
// member: the count given (0 once the data is done), UNZ_ERRNO when the
// archive ends before the member's data, or zlib's error of a damaged
// deflated stream. Stored data goes straight into `buffer`.
int unzReadMember(unzMember member, void* buffer, unsigned len);

// Bytes of the member's data given since its start.
uint64_t unzTellMember(unzMember member);

// Back to the first byte of the member's data.
void unzRewindMember(unzMember member);

void unzCloseMember(unzMember member);

// The position of the handle's current entry in the central directory.
int unzGetCurrentFileInfoPosition(unzFile handle, unsigned long* position);

// Makes the entry at a central-directory position current. UNZ_OK even when
// the entry cannot be read; the handle then has no valid current entry.
int unzSetCurrentFileInfoPosition(unzFile handle, unsigned long position);

#endif
