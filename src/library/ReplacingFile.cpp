#include "library/ReplacingFile.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Lib.h"

namespace {

// The replacing files still open, for the clean-up at exit. Two collision
// managers may write on two threads at once.
std::mutex unfinishedLock;
koReplacingFile* unfinished = nullptr;
std::once_flag exitHookOnce;

}  // namespace

koReplacingFile::koReplacingFile(const char* relativePath, const char* basePath)
    : target(relativePath),
      basePath(basePath != nullptr ? basePath : ""),
      explicitPath(false),
      file(nullptr),
      prev(nullptr),
      next(nullptr) {
    Open();
}

koReplacingFile::koReplacingFile(const char* osPath)
    : target(osPath), explicitPath(true), file(nullptr), prev(nullptr), next(nullptr) {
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
    if (file != nullptr) {
        osTemp = file->GetFullPath();
        osTarget = osTemp.Left(osTemp.Length() - static_cast<int>(strlen(suffix)));
        Link();
    }
}

koReplacingFile::~koReplacingFile() {
    Discard();
}

bool koReplacingFile::Commit() {
    if (file == nullptr) {
        return false;
    }
    const bool whole = koLib::fileSystem->CloseWrittenFile(file);
    file = nullptr;
    bool moved = whole;
    if (moved) {
        moved = explicitPath ? koLib::fileSystem->RenameExplicitFile(osTemp.c_str(), target.c_str())
                             : koLib::fileSystem->RenameFile(temp.c_str(), target.c_str(), basePath.c_str());
    }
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
    if (file == nullptr) {
        return;
    }
    koLib::fileSystem->CloseFile(file);
    file = nullptr;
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
