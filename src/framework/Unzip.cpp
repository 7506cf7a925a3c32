#include "framework/Unzip.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_map>

struct pk4Stream_t {
    FILE* fp;
    ZPOS64_T pos;
    std::atomic<int> holders;
    unzFile owner;  // the handle opened on it, while that is open
};

namespace {

// The library's reads are small: directory entries and local headers.
// Member data is read with pk4ReadAt, past this buffer.
constexpr size_t READ_AHEAD = 8192;

// The library keeps its handle state private, so the stream under a handle
// is found here.
std::mutex streamsLock;
std::unordered_map<unzFile, pk4Stream_t*>& Streams() {
    static std::unordered_map<unzFile, pk4Stream_t*> streams;
    return streams;
}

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
    pk4Stream_t* stream = new pk4Stream_t{fp, 0, {1}, nullptr};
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
    if (s->owner != nullptr) {
        std::lock_guard<std::mutex> lock(streamsLock);
        Streams().erase(s->owner);
        s->owner = nullptr;
    }
    pk4ReleaseStream(s);
    return 0;
}

int ZCALLBACK Pk4Error(voidpf, voidpf stream) {
    return ferror(static_cast<pk4Stream_t*>(stream)->fp);
}

}  // namespace

unzFile unzOpenPk4(const char* path, pk4Stream_t** stream) {
    pk4Stream_t* opened = nullptr;
    zlib_filefunc64_def functions = {Pk4Open, Pk4Read,  Pk4Write, Pk4Tell,
                                     Pk4Seek, Pk4Close, Pk4Error, &opened};
    unzFile handle = unzOpen2_64(path, &functions);
    if (handle != nullptr) {
        opened->owner = handle;
        std::lock_guard<std::mutex> lock(streamsLock);
        Streams()[handle] = opened;
    }
    if (stream != nullptr) {
        *stream = handle != nullptr ? opened : nullptr;
    }
    return handle;
}

pk4Stream_t* pk4StreamOf(unzFile handle) {
    std::lock_guard<std::mutex> lock(streamsLock);
    const auto found = Streams().find(handle);
    return found != Streams().end() ? found->second : nullptr;
}

pk4Stream_t* pk4HoldStream(pk4Stream_t* stream) {
    if (stream != nullptr) {
        stream->holders.fetch_add(1);
    }
    return stream;
}

void pk4ReleaseStream(pk4Stream_t* stream) {
    if (stream != nullptr && stream->holders.fetch_sub(1) == 1) {
        fclose(stream->fp);
        delete stream;
    }
}

size_t pk4ReadAt(pk4Stream_t* stream, ZPOS64_T offset, void* buffer, size_t len) {
    if (stream == nullptr || offset > static_cast<ZPOS64_T>(INT64_MAX)) {
        return 0;
    }
    const int fd = fileno(stream->fp);
    size_t done = 0;
    while (done < len) {
        const ZPOS64_T at = offset + done;
        if (at > static_cast<ZPOS64_T>(INT64_MAX)) {
            break;
        }
        const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, len - done, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return done;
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
