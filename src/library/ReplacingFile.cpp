#include "library/ReplacingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lib.h"

namespace {

// The replacing files still open, for the clean-up at exit. Two collision
// managers may write on two threads at once.
std::mutex unfinishedLock;
koReplacingFile* unfinished = nullptr;
std::once_flag exitHookOnce;

// Links followed from a name before it is taken for a loop, as the system
// itself bounds a path's links.
constexpr int MAX_LINK_HOPS = 40;

// The file a chain of symbolic links ends at, in `named`, which starts as the
// link's own path: an existing plain file, or a name in an existing folder
// that a dangling link points to. False for a loop, a link that cannot be
// read, a folder that does not exist, or anything but a plain file.
bool FollowLinks(std::string& named) {
    for (int hop = 0; hop < MAX_LINK_HOPS; hop++) {
        struct stat st;
        if (lstat(named.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                return false;
            }
            // The link names a file yet to be made: it is made where the link
            // says, in a folder that is there already.
            const size_t slash = named.rfind('/');
            const std::string folder =
                slash == std::string::npos ? "." : (slash == 0 ? "/" : named.substr(0, slash));
            return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (!S_ISLNK(st.st_mode)) {
            // A device or a folder is never replaced by a file.
            return S_ISREG(st.st_mode);
        }
        std::string linked(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(named.c_str(), &linked[0], linked.size());
        if (n <= 0 || static_cast<size_t>(n) >= linked.size()) {
            return false;
        }
        linked.resize(static_cast<size_t>(n));
        if (linked[0] == '/') {
            named = linked;
        } else {
            const size_t slash = named.rfind('/');
            named = (slash == std::string::npos ? std::string() : named.substr(0, slash + 1)) + linked;
        }
    }
    return false;
}

// The temporary takes the mode of the file it replaces, and its owner where
// the system lets this user give it; a new file keeps the mode it was made with.
void TakeOwnership(const char* temporary, const char* replaced) {
    struct stat st;
    if (stat(replaced, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    // Another user's file stays theirs only for the superuser; its group
    // stays where this user belongs to it.
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) && chown(temporary, st.st_uid, st.st_gid) != 0) {
        (void)!chown(temporary, static_cast<uid_t>(-1), st.st_gid);
    }
    // After the owner: a change of owner clears the set-id bits.
    (void)!chmod(temporary, st.st_mode & 07777);
}

}  // namespace

koReplacingFile::koReplacingFile(const char* relativePath, const char* basePath)
    : target(relativePath),
      basePath(basePath != nullptr ? basePath : ""),
      explicitPath(false),
      finished(false),
      file(nullptr),
      prev(nullptr),
      next(nullptr) {
    Open();
}

koReplacingFile::koReplacingFile(const char* osPath)
    : target(osPath), explicitPath(true), finished(false), file(nullptr), prev(nullptr), next(nullptr) {
    Open();
}

void koReplacingFile::Open() {
    // Unique per process and per writer: two writers of one target must not
    // share a temporary file.
    static std::atomic<unsigned int> serial{0};
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld_%u.tmp", static_cast<long>(getpid()), ++serial);
    temp = target + suffix;
    std::call_once(exitHookOnce, [] { std::atexit(&koReplacingFile::RemoveUnfinished); });
    file = explicitPath ? koLib::fileSystem->OpenExplicitFileWrite(temp.c_str())
                        : koLib::fileSystem->OpenFileWrite(temp.c_str(), basePath.c_str());
    if (file == nullptr) {
        return;
    }
    osTemp = file->GetFullPath();
    osTarget = osTemp.Left(osTemp.Length() - static_cast<int>(strlen(suffix)));
    // Mends a fault: a name that is a symbolic link became a plain file beside
    // it and the file it pointed to kept its old contents. The file the link
    // names is written, beside itself, and the link stays.
    struct stat st;
    if (lstat(osTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        koLib::fileSystem->CloseFile(file);
        file = nullptr;
        std::remove(osTemp.c_str());
        osTemp.Clear();
        std::string named = osTarget.c_str();
        if (!FollowLinks(named)) {
            return;
        }
        explicitPath = true;
        osTarget = named.c_str();
        file = koLib::fileSystem->OpenExplicitFileWrite((osTarget + suffix).c_str());
        if (file == nullptr) {
            return;
        }
        osTemp = file->GetFullPath();
    }
    // Mends a fault: a file the user had made private (0600) came back
    // readable by all, with the writer's default mode.
    TakeOwnership(osTemp.c_str(), osTarget.c_str());
    Link();
}

koReplacingFile::~koReplacingFile() {
    Discard();
}

bool koReplacingFile::Finish() {
    if (file == nullptr) {
        return false;
    }
    finished = koLib::fileSystem->CloseWrittenFile(file);
    file = nullptr;
    if (!finished) {
        RemoveTemporary();
        Unlink();
    }
    return finished;
}

bool koReplacingFile::Commit() {
    if (file != nullptr) {
        Finish();
    }
    if (!finished) {
        return false;
    }
    finished = false;
    const bool moved = explicitPath
                           ? koLib::fileSystem->RenameExplicitFile(osTemp.c_str(), osTarget.c_str())
                           : koLib::fileSystem->RenameFile(temp.c_str(), target.c_str(), basePath.c_str());
    if (!moved) {
        RemoveTemporary();
    }
    Unlink();
    return moved;
}

bool koReplacingFile::CommitOrWarn() {
    if (Commit()) {
        return true;
    }
    koLib::Warning("Couldn't write %s", target.c_str());
    return false;
}

void koReplacingFile::Discard() {
    if (file == nullptr && !finished) {
        return;
    }
    if (file != nullptr) {
        koLib::fileSystem->CloseFile(file);
        file = nullptr;
    }
    finished = false;
    RemoveTemporary();
    Unlink();
}

// By the system path recorded at opening: RemoveFile knows only the cd and
// save paths, and a root may be another.
void koReplacingFile::RemoveTemporary() {
    if (explicitPath || osTemp[0] == '/') {
        std::remove(osTemp.c_str());
    }
    if (!explicitPath) {
        koLib::fileSystem->RemoveFile(temp.c_str());
    }
}

void koReplacingFile::Link() {
    std::lock_guard<std::mutex> hold(unfinishedLock);
    next = unfinished;
    if (next != nullptr) {
        next->prev = this;
    }
    unfinished = this;
}

void koReplacingFile::Unlink() {
    std::lock_guard<std::mutex> hold(unfinishedLock);
    if (prev != nullptr) {
        prev->next = next;
    } else if (unfinished == this) {
        unfinished = next;
    }
    if (next != nullptr) {
        next->prev = prev;
    }
    prev = next = nullptr;
}

void koReplacingFile::RemoveUnfinished() {
    // The file system may already be shut down: the system path recorded at
    // opening is removed directly. The open handle does not keep it.
    std::lock_guard<std::mutex> hold(unfinishedLock);
    koReplacingFile* f = unfinished;
    unfinished = nullptr;
    while (f != nullptr) {
        koReplacingFile* following = f->next;
        f->prev = f->next = nullptr;
        if (!f->osTemp.IsEmpty()) {
            std::remove(f->osTemp.c_str());
        }
        f = following;
    }
}
