#include "framework/Unzip.h"

#include <cstdio>

struct pk4Stream_t {
    FILE* fp;
    ZPOS64_T pos;
};

namespace {

constexpr size_t READ_AHEAD = 65536;

// `opaque`, when set, is where the opener wants the new stream.
voidpf ZCALLBACK Pk4Open(voidpf opaque, const void* filename, int mode) {
    if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    FILE* fp = fopen(static_cast<const char*>(filename), "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    setvbuf(fp, nullptr, _IOFBF, READ_AHEAD);
    pk4Stream_t* stream = new pk4Stream_t{fp, 0};
    if (opaque != nullptr) {
        *static_cast<pk4Stream_t**>(opaque) = stream;
    }
    return stream;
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
    const int result = fclose(s->fp);
    delete s;
    return result;
}

int ZCALLBACK Pk4Error(voidpf, voidpf stream) {
    return ferror(static_cast<pk4Stream_t*>(stream)->fp);
}

}  // namespace

unzFile unzOpenPk4(const char* path, pk4Stream_t** stream) {
    zlib_filefunc64_def functions = {Pk4Open, Pk4Read,  Pk4Write, Pk4Tell,
                                     Pk4Seek, Pk4Close, Pk4Error, stream};
    unzFile handle = unzOpen2_64(path, &functions);
    if (handle == nullptr && stream != nullptr) {
        *stream = nullptr;
    }
    return handle;
}

size_t pk4ReadAt(pk4Stream_t* stream, ZPOS64_T offset, void* buffer, size_t len) {
    if (stream == nullptr || Pk4Seek(nullptr, stream, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) {
        return 0;
    }
    // a read longer than the stream's buffer goes straight to the caller's memory
    return Pk4Read(nullptr, stream, buffer, static_cast<uLong>(len));
}

// The library keeps its handle state private, so a reopened handle is a fresh
// open of the same archive placed on the same entry through the public offset
// calls. Opening reads only the end-of-directory record, not the directory.

unzFile unzReOpen(const char* path, unzFile handle, pk4Stream_t** stream) {
    if (path == nullptr) {
        return nullptr;
    }
    unzFile reopened = unzOpenPk4(path, stream);
    if (reopened == nullptr) {
        return nullptr;
    }
    if (handle != nullptr) {
        ZPOS64_T position = unzGetOffset64(handle);
        if (position != 0) {
            unzSetOffset64(reopened, position);
        }
    }
    return reopened;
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
