#ifndef TW_FRAMEWORK_FILESYSTEM_H
#define TW_FRAMEWORK_FILESYSTEM_H

#include <cstddef>
#include <cstdint>

#include "library/Str.h"

class koFile;
class koDict;
class koFileList;
class koModList;
struct backgroundDownload_s;
struct pack_t;

// File modes of OpenFileByMode.
enum fsMode_t : int32_t {
    FS_MODE_READ = 0,
    FS_MODE_WRITE = 1,
    FS_MODE_APPEND = 2,
};

// Answer to a server's pure list.
enum pureListReply_t : int32_t {
    PURE_OK = 0,
    PURE_RESTART = 1,
    PURE_MISSING = 2,
    PURE_NODLL = 3,
};

// Search flags of OpenFileReadFlags.
enum {
    FSOPEN_FOLDERS = 1,         // folder entries of the search path
    FSOPEN_PACKS = 2,           // pack entries of the search path
    FSOPEN_NO_REFERENCE = 4,    // a pack hit does not mark the pack referenced
    FSOPEN_GAME_CODE_ONLY = 8,  // only packs holding "binary.conf"
    FSOPEN_ADDONS = 16,         // then the addon packs kept out of the search path
};

// Most packs a pure list may hold, its terminating zero included.
const int MAX_PURE_PAKS = 128;

enum findFileResult_t : int32_t {
    FIND_FILE_ABSENT = 0,
    FIND_FILE_PRESENT = 1,
    FIND_FILE_ADDON = 2,
};

// A read request for the background thread, or a URL transfer (which this
// engine cannot carry out: it ends at once with status 4). The requester owns
// it until `completed` is set; `completed` is published with release order.
struct backgroundDownload_s {
    backgroundDownload_s* next;
    int32_t opcode;  // 1 read from `file`; anything else a URL transfer
    koFile* file;
    int32_t offset;
    int32_t length;
    void* buffer;
    koStr url;
    char urlError[1024];
    int32_t totalBytes;
    int32_t doneBytes;
    int32_t status;  // 0 queued, 2 finished, 3 cancel asked, 4 failed
    bool completed;
};
static_assert(sizeof(backgroundDownload_s) == 1120, "backgroundDownload_s layout");
static_assert(offsetof(backgroundDownload_s, opcode) == 8 && offsetof(backgroundDownload_s, file) == 16 &&
                  offsetof(backgroundDownload_s, offset) == 24 &&
                  offsetof(backgroundDownload_s, length) == 28 &&
                  offsetof(backgroundDownload_s, buffer) == 32 && offsetof(backgroundDownload_s, url) == 40 &&
                  offsetof(backgroundDownload_s, urlError) == 80 &&
                  offsetof(backgroundDownload_s, totalBytes) == 1104 &&
                  offsetof(backgroundDownload_s, doneBytes) == 1108 &&
                  offsetof(backgroundDownload_s, status) == 1112 &&
                  offsetof(backgroundDownload_s, completed) == 1116,
              "backgroundDownload_s field offsets");

// The file system's interface, shared with the game module: the slot order is
// a binary interface.
class koFileSystem {
public:
    virtual ~koFileSystem() {}
    virtual void Init() = 0;
    virtual void Restart() = 0;
    virtual void Shutdown(bool reloading) = 0;
    virtual bool IsInitialized() const = 0;
    virtual bool PerformingCopyFiles() const = 0;
    virtual koModList* ListMods() = 0;
    virtual void FreeModList(koModList* modList) = 0;
    virtual koFileList* ListFiles(const char* relativePath, const char* extension, bool sort = false,
                                  bool fullRelativePath = false, const char* gamedir = nullptr) = 0;
    virtual koFileList* ListFilesTree(const char* relativePath, const char* extension, bool sort = false,
                                      const char* gamedir = nullptr) = 0;
    virtual void FreeFileList(koFileList* fileList) = 0;
    virtual const char* OSPathToRelativePath(const char* OSPath) = 0;
    virtual const char* RelativePathToOSPath(const char* relativePath,
                                             const char* basePath = "fs_devpath") = 0;
    virtual const char* BuildOSPath(const char* base, const char* game, const char* relativePath) = 0;
    virtual void CreateOSPath(const char* OSPath) = 0;
    virtual bool FileIsInPAK(const char* relativePath) = 0;
    virtual void UpdatePureServerChecksums() = 0;
    virtual bool UpdateGamePakChecksums() = 0;
    virtual pureListReply_t SetPureServerChecksums(const int pureChecksums[], int gamePakChecksum,
                                                   int missingChecksums[], int* missingGamePakChecksum) = 0;
    virtual void GetPureServerChecksums(int checksums[], int OS, int* gamePakChecksum) = 0;
    virtual void SetRestartChecksums(const int pureChecksums[], int gamePakChecksum) = 0;
    virtual void ClearPureChecksums() = 0;
    virtual int GetOSMask() = 0;
    virtual int ReadFile(const char* relativePath, void** buffer, int64_t* timestamp = nullptr) = 0;
    virtual void FreeFile(void* buffer) = 0;
    virtual int WriteFile(const char* relativePath, const void* buffer, int size,
                          const char* basePath = "fs_savepath") = 0;
    virtual void SetIsFileLoadingAllowed(bool) {}
    virtual void RemoveFile(const char* relativePath) = 0;
    virtual koFile* OpenFileRead(const char* relativePath, bool allowCopyFiles = true,
                                 const char* gamedir = nullptr) = 0;
    virtual koFile* OpenFileWrite(const char* relativePath, const char* basePath = "fs_savepath") = 0;
    virtual koFile* OpenFileAppend(const char* filename, bool sync = false,
                                   const char* basePath = "fs_basepath") = 0;
    virtual koFile* OpenFileByMode(const char* relativePath, fsMode_t mode) = 0;
    virtual koFile* OpenExplicitFileRead(const char* OSPath) = 0;
    virtual koFile* OpenExplicitFileWrite(const char* OSPath) = 0;
    virtual koFile* OpenExplicitFileAppend(const char* OSPath) = 0;
    virtual void CloseFile(koFile* f) = 0;
    virtual void BackgroundDownload(backgroundDownload_s* bgl) = 0;
    virtual void ResetReadCount() = 0;
    virtual int GetReadCount() = 0;
    virtual void AddToReadCount(int c) = 0;
    virtual void FindDLL(const char* basename, char dllPath[1024], bool updateChecksum) = 0;
    virtual void ClearDirCache() = 0;
    virtual bool HasVELK() const = 0;
    virtual bool RunningVELK() const = 0;
    virtual void CopyFile(const char* fromOSPath, const char* toOSPath) = 0;
    virtual int ValidateDownloadPakForChecksum(int checksum, char path[1024], bool isGamePak) = 0;
    virtual koFile* MakeTemporaryFile() = 0;
    virtual int AddZipFile(const char* path) = 0;
    virtual findFileResult_t FindFile(const char* path, bool scheduleAddons = false) = 0;
    virtual int GetNumMaps() = 0;
    virtual const koDict* GetMapDecl(int i) = 0;
    virtual void FindMapScreenshot(const char* path, char* buf, int len) = 0;
    virtual bool FilenameCompare(const char* s1, const char* s2) const = 0;
    virtual bool InProductionMode() = 0;
    virtual void StartBackgroundDownloadThread() = 0;
    virtual koFile* OpenFileReadFlags(const char* relativePath, int searchFlags,
                                      pack_t** foundInPak = nullptr, bool allowCopyFiles = true,
                                      const char* gamedir = nullptr) = 0;

    // Engine-only slots follow; the game module never calls past this line.

    // Moves a file under a root ("fs_savepath" and the like) to a new name in
    // one step, replacing what is there; false when it could not.
    virtual bool RenameFile(const char* fromRelative, const char* toRelative,
                            const char* basePath = "fs_savepath") = 0;
    // Removes a file of the save path in the named game folder, which may be
    // another than the current one; false when nothing was removed.
    virtual bool RemoveFileInFolder(const char* relativePath, const char* gameFolder) = 0;
};

extern koFileSystem* fileSystem;

#endif
