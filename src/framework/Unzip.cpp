#include "framework/Unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The library's reads are small (directory entries, local headers) or of
// its own buffer's size. Two blocks are kept: opening members in directory
// order reads the directory from one and the local headers from the other,
// each block serving a hundred members or so.
constexpr size_t BLOCK_SIZE = 8192;

struct pk4Block_t {
    uint64_t start = 0;
    size_t size = 0;
    unsigned char bytes[BLOCK_SIZE];
};

struct pk4Stream_t {
    int fd = -1;
    uint64_t length = 0;
    uint64_t pos = 0;
    bool failed = false;
    pk4Block_t blocks[2];
    int older = 0;  // the block to load next
};

// Reads at an offset until `len` bytes or the end of the file; the count.
size_t ReadUpTo(int fd, void* buffer, size_t len, uint64_t offset, bool& failed) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < len) {
        const ssize_t got = pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failed = true;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
}

// The "path" the library passes through is the stream unzOpenPk4 opened;
// the library owns it from here and closes it with the handle.
voidpf ZCALLBACK Pk4Open(voidpf, const void* filename, int mode) {
    pk4Stream_t* s = static_cast<pk4Stream_t*>(const_cast<void*>(filename));
    if (s == nullptr) {
        return nullptr;
    }
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        close(s->fd);
        delete s;
        return nullptr;
    }
    return s;
}

uLong ZCALLBACK Pk4Read(voidpf, voidpf stream, void* buf, uLong size) {
    pk4Stream_t* s = static_cast<pk4Stream_t*>(stream);
    if (size >= BLOCK_SIZE) {
        const size_t got = ReadUpTo(s->fd, buf, size, s->pos, s->failed);
        s->pos += got;
        return static_cast<uLong>(got);
    }
    for (int b = 0; b < 2; b++) {
        const pk4Block_t& block = s->blocks[b];
        if (s->pos >= block.start && s->pos - block.start < block.size) {
            const size_t at = static_cast<size_t>(s->pos - block.start);
            if (block.size - at >= size || block.start + block.size == s->length) {
                const size_t got = block.size - at < size ? block.size - at : size;
                memcpy(buf, block.bytes + at, got);
                s->pos += got;
                s->older = 1 - b;
                return static_cast<uLong>(got);
            }
        }
    }
    // A block on the boundary below, when the read fits in it: walking back
    // in small steps (the search for the end record) loads each block once.
    pk4Block_t& block = s->blocks[s->older];
    block.start = s->pos - s->pos % BLOCK_SIZE;
    if (s->pos + size > block.start + BLOCK_SIZE) {
        block.start = s->pos;
    }
    block.size = ReadUpTo(s->fd, block.bytes, BLOCK_SIZE, block.start, s->failed);
    s->older = 1 - s->older;
    const size_t at = static_cast<size_t>(s->pos - block.start);
    const size_t got = block.size > at ? (block.size - at < size ? block.size - at : size) : 0;
    memcpy(buf, block.bytes + at, got);
    s->pos += got;
    return static_cast<uLong>(got);
}

uLong ZCALLBACK Pk4Write(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK Pk4Tell(voidpf, voidpf stream) {
    return static_cast<pk4Stream_t*>(stream)->pos;
}

long ZCALLBACK Pk4Seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    pk4Stream_t* s = static_cast<pk4Stream_t*>(stream);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            s->pos = offset;
            return 0;
        case ZLIB_FILEFUNC_SEEK_CUR:
            s->pos += offset;
            return 0;
        case ZLIB_FILEFUNC_SEEK_END:
            // The library gives an offset back from the end as a wrapped
            // unsigned value, as it would to fseeko.
            s->pos = s->length + offset;
            return 0;
        default:
            return -1;
    }
}

int ZCALLBACK Pk4Close(voidpf, voidpf stream) {
    pk4Stream_t* s = static_cast<pk4Stream_t*>(stream);
    close(s->fd);
    delete s;
    return 0;
}

int ZCALLBACK Pk4Error(voidpf, voidpf stream) {
    return static_cast<pk4Stream_t*>(stream)->failed ? 1 : 0;
}

}  // namespace

unzFile unzOpenPk4(const char* path, unzPackSource* source) {
    if (path == nullptr) {
        return nullptr;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return nullptr;
    }
    pk4Stream_t* s = new pk4Stream_t;
    s->fd = fd;
    s->length = static_cast<uint64_t>(st.st_size);
    zlib_filefunc64_def functions = {Pk4Open, Pk4Read,  Pk4Write, Pk4Tell,
                                     Pk4Seek, Pk4Close, Pk4Error, nullptr};
    const unzFile handle = unzOpen2_64(s, &functions);
    if (handle != nullptr && source != nullptr) {
        source->fd = fd;
        source->length = static_cast<uint64_t>(st.st_size);
    }
    return handle;
}

// The library reads a member's data in pieces of this size from the data's
// start, and fails a read that needs a piece the archive cuts short; the
// member does the same, so a damaged archive gives the same results.
constexpr uint64_t MEMBER_PIECE = 16384;

struct unzMember_s {
    int fd = -1;
    uint64_t archiveLength = 0;
    uint64_t dataOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t compressedRead = 0;  // deflated: bytes of the stream taken so far
    uint64_t given = 0;           // bytes of data given since the start
    bool placed = false;
    bool deflated = false;
    bool streamOpen = false;
    z_stream stream = {};
    std::vector<unsigned char> piece;
};

namespace {

// Whole reads at an offset; false when the archive gives fewer bytes.
bool ReadAt(int fd, void* buffer, size_t len, uint64_t offset) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (len > 0) {
        const ssize_t got = pread(fd, out, len, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        out += got;
        len -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// Whether the archive holds the data's first `end` bytes.
bool ArchiveHolds(const unzMember_s& m, uint64_t end) {
    return m.dataOffset <= m.archiveLength && end <= m.archiveLength - m.dataOffset;
}

int ReadStored(unzMember_s& m, void* buffer, unsigned len) {
    uint64_t left = m.compressedSize - m.given;
    left = left < m.uncompressedSize - m.given ? left : m.uncompressedSize - m.given;
    if (len > left) {
        len = static_cast<unsigned>(left);
    }
    if (len == 0) {
        return 0;
    }
    // The last piece the library would read for this must be whole.
    const uint64_t lastPiece = (m.given + len - 1) / MEMBER_PIECE;
    uint64_t pieceEnd = (lastPiece + 1) * MEMBER_PIECE;
    pieceEnd = pieceEnd < m.compressedSize ? pieceEnd : m.compressedSize;
    if (!ArchiveHolds(m, pieceEnd) || !ReadAt(m.fd, buffer, len, m.dataOffset + m.given)) {
        return UNZ_ERRNO;
    }
    m.given += len;
    return static_cast<int>(len);
}

int ReadDeflated(unzMember_s& m, void* buffer, unsigned len) {
    const uint64_t left = m.uncompressedSize - m.given;
    if (len > left) {
        len = static_cast<unsigned>(left);
    }
    m.stream.next_out = static_cast<Bytef*>(buffer);
    m.stream.avail_out = len;
    int given = 0;
    int err = Z_OK;
    while (m.stream.avail_out > 0) {
        if (m.stream.avail_in == 0 && m.compressedRead < m.compressedSize) {
            const uint64_t rest = m.compressedSize - m.compressedRead;
            const size_t size = static_cast<size_t>(rest < MEMBER_PIECE ? rest : MEMBER_PIECE);
            if (m.piece.size() < size) {
                m.piece.resize(size);
            }
            if (!ArchiveHolds(m, m.compressedRead + size) ||
                !ReadAt(m.fd, m.piece.data(), size, m.dataOffset + m.compressedRead)) {
                return UNZ_ERRNO;
            }
            m.compressedRead += size;
            m.stream.next_in = m.piece.data();
            m.stream.avail_in = static_cast<uInt>(size);
        }
        // A call that may end the stream says so, so the inflater need not
        // keep a window of what it gave (a 32 KB block for every member read
        // whole in one go). Out of room before the end is as a flush gives it.
        const bool last =
            m.compressedRead == m.compressedSize && m.given + m.stream.avail_out == m.uncompressedSize;
        const uLong before = m.stream.total_out;
        err = inflate(&m.stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (err == Z_BUF_ERROR && last && m.stream.avail_out == 0) {
            err = Z_OK;
        }
        if (err >= 0 && m.stream.msg != nullptr) {
            err = Z_DATA_ERROR;
        }
        const uLong out = m.stream.total_out - before;
        given += static_cast<int>(out);
        m.given += out;
        if (err == Z_STREAM_END) {
            return given;
        }
        if (err != Z_OK) {
            return err;
        }
    }
    return given;
}

}  // namespace

unzMember unzReOpen(const unzPackSource& source) {
    if (source.fd < 0) {
        return nullptr;
    }
    // A duplicate shares the pack's open file but not its reads: every read
    // of a member says where it reads.
    const int fd = fcntl(source.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    unzMember m = new unzMember_s;
    m->fd = fd;
    m->archiveLength = source.length;
    return m;
}

int unzPlaceMember(unzMember member, unzFile pack) {
    if (member == nullptr || pack == nullptr) {
        return UNZ_PARAMERROR;
    }
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(pack, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return UNZ_BADZIPFILE;
    }
    // Raw: the library checks the local header and gives the data's place
    // without making an inflater the member does not use.
    int method = 0;
    int level = 0;
    const int opened = unzOpenCurrentFile2(pack, &method, &level, 1);
    if (opened != UNZ_OK) {
        return opened;
    }
    const ZPOS64_T dataOffset = unzGetCurrentFileZStreamPos64(pack);
    unzCloseCurrentFile(pack);
    member->dataOffset = dataOffset;
    member->compressedSize = info.compressed_size;
    member->uncompressedSize = info.uncompressed_size;
    member->deflated = info.compression_method == Z_DEFLATED;
    if (member->deflated && !member->streamOpen) {
        if (inflateInit2(&member->stream, -MAX_WBITS) != Z_OK) {
            return UNZ_INTERNALERROR;
        }
        member->streamOpen = true;
    }
    member->placed = true;
    unzRewindMember(member);
    return UNZ_OK;
}

int unzReadMember(unzMember member, void* buffer, unsigned len) {
    if (member == nullptr || !member->placed) {
        return UNZ_PARAMERROR;
    }
    if (len == 0) {
        return 0;
    }
    return member->deflated ? ReadDeflated(*member, buffer, len) : ReadStored(*member, buffer, len);
}

uint64_t unzTellMember(unzMember member) {
    return member != nullptr ? member->given : 0;
}

void unzRewindMember(unzMember member) {
    if (member == nullptr) {
        return;
    }
    member->given = 0;
    member->compressedRead = 0;
    if (member->streamOpen) {
        inflateReset(&member->stream);
        member->stream.next_in = nullptr;
        member->stream.avail_in = 0;
    }
}

void unzCloseMember(unzMember member) {
    if (member == nullptr) {
        return;
    }
    if (member->streamOpen) {
        inflateEnd(&member->stream);
    }
    close(member->fd);
    delete member;
}

int unzGetCurrentFileInfoPosition(unzFile handle, unsigned long* position) {
    if (handle == nullptr) {
        return UNZ_PARAMERROR;
    }
    if (position != nullptr) {
        *position = static_cast<unsigned long>(unzGetOffset64(handle));
    }
    return UNZ_OK;
}

int unzSetCurrentFileInfoPosition(unzFile handle, unsigned long position) {
    if (handle == nullptr) {
        return UNZ_PARAMERROR;
    }
    unzSetOffset64(handle, position);
    return UNZ_OK;
}
