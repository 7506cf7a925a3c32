// The background read thread.
#include <cstdio>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystemLocal.h"
#include "sys/Sys.h"

namespace {

void MarkCompleted(backgroundDownload_s* bgl) {
    // The requester polls the flag from another thread: the bytes it guards
    // must be visible before it is.
    __atomic_store_n(&bgl->completed, true, __ATOMIC_RELEASE);
}

}  // namespace

void koFileSystemLocal::StartBackgroundDownloadThread() {
    if (backgroundThread.threadHandle != 0) {
        common->Printf("background thread already running\n");
        return;
    }
    Sys_CreateThread(BackgroundDownloadThread, nullptr, THREAD_NORMAL, backgroundThread, "backgroundDownload",
                     g_threads, &g_thread_count);
    if (backgroundThread.threadHandle == 0) {
        common->Warning("koFileSystemLocal::StartBackgroundDownloadThread: failed");
    }
}

void koFileSystemLocal::BackgroundDownload(backgroundDownload_s* bgl) {
    if (bgl->opcode == 1 && dynamic_cast<koFile_Permanent*>(bgl->file) == nullptr) {
        // Pack members and memory files have no stream of their own to hand
        // to the thread: they are read here and now.
        if (bgl->file != nullptr && bgl->length > 0) {
            bgl->file->Seek(bgl->offset, FS_SEEK_SET);
            bgl->file->Read(bgl->buffer, bgl->length);
        }
        MarkCompleted(bgl);
        return;
    }
    Sys_EnterCriticalSection();
    bgl->next = backgroundQueue;
    backgroundQueue = bgl;
    Sys_TriggerEvent();
    Sys_LeaveCriticalSection();
}

unsigned int koFileSystemLocal::BackgroundDownloadThread(void*) {
    koFileSystemLocal& fs = fileSystemLocal;
    while (true) {
        Sys_EnterCriticalSection();
        backgroundDownload_s* bgl = fs.backgroundQueue;
        if (bgl == nullptr) {
            Sys_LeaveCriticalSection();
            Sys_WaitForEvent();
            continue;
        }
        fs.backgroundQueue = bgl->next;
        Sys_LeaveCriticalSection();
        bgl->next = nullptr;

        if (bgl->opcode == 1) {
            koFile_Permanent* file = static_cast<koFile_Permanent*>(bgl->file);
            FILE* fp = file->GetFilePtr();
            if (fp != nullptr && bgl->length > 0 && bgl->offset >= 0) {
                fseek(fp, bgl->offset, SEEK_SET);
                if (fread(bgl->buffer, static_cast<size_t>(bgl->length), 1, fp) != 1) {
                    // A short read is the requester's to notice.
                }
            }
        } else {
            bgl->status = 4;
        }
        MarkCompleted(bgl);
    }
    return 0;
}
