#include "framework/Unzip.h"

#include <cstdint>
#include <cstdio>

namespace {

struct pk4Stream_t {
    FILE* fp;
    ZPOS64_T pos;
};

// The library's reads are small (directory entries, local headers) or of
// its own buffer's size.
constexpr size_t READ_AHEAD = 8192;

voidpf ZCALLBACK Pk4Open(voidpf, const void* filename, int mode) {
    if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    FILE* fp = fopen(static_cast<const char*>(filename), "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    setvbuf(fp, nullptr, _IOFBF, READ_AHEAD);
    return new pk4Stream_t{fp, 0};
}

uLong ZCALLBACK Pk4Read(voidpf, voidpf stream, void* buf, uLong size) {
    pk4Stream_t* s = static_cast<pk4Stream_t*>(stream);
    const size_t got = fread(buf, 1, size, s->fp);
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
    if (origin == ZLIB_FILEFUNC_SEEK_END) {
        if (fseeko(s->fp, static_cast<off_t>(offset), SEEK_END) != 0) {
            return -1;
        }
        s->pos = static_cast<ZPOS64_T>(ftello(s->fp));
        return 0;
    }
    const ZPOS64_T target = origin == ZLIB_FILEFUNC_SEEK_CUR ? s->pos + offset : offset;
    if (target == s->pos) {
        return 0;
    }
    if (fseeko(s->fp, static_cast<off_t>(target), SEEK_SET) != 0) {
        return -1;
    }
    s->pos = target;
    return 0;
}

int ZCALLBACK Pk4Close(voidpf, voidpf stream) {
    pk4Stream_t* s = static_cast<pk4Stream_t*>(stream);
    fclose(s->fp);
    delete s;
    return 0;
}

int ZCALLBACK Pk4Error(voidpf, voidpf stream) {
    return ferror(static_cast<pk4Stream_t*>(stream)->fp);
}

}  // namespace

unzFile unzOpenPk4(const char* path) {
    zlib_filefunc64_def functions = {Pk4Open, Pk4Read,  Pk4Write, Pk4Tell,
                                     Pk4Seek, Pk4Close, Pk4Error, nullptr};
    return unzOpen2_64(path, &functions);
}

unzFile unzReOpen(const char* path, unzFile handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    // The library keeps its handle state private: the copy reads the
    // archive's end record again and is placed on the same entry, when the
    // library can tell which (after a direct placement it gives 0).
    unzFile copy = unzOpenPk4(path);
    const ZPOS64_T at = unzGetOffset64(handle);
    if (copy != nullptr && at != 0) {
        unzSetOffset64(copy, at);
    }
    return copy;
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
