#ifndef TW_FRAMEWORK_FILESYSTEM_H
#define TW_FRAMEWORK_FILESYSTEM_H

#include <cstdint>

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

enum findFileResult_t : int32_t {
    FIND_FILE_ABSENT = 0,
    FIND_FILE_PRESENT = 1,
    FIND_FILE_ADDON = 2,
};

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
    virtual const char* RelativePathToOSPath(const char* relativePath, const char* basePath = "fs_devpath") = 0;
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
    virtual koFile* OpenFileReadFlags(const char* relativePath, int searchFlags, pack_t** foundInPak = nullptr,
                                      bool allowCopyFiles = true, const char* gamedir = nullptr) = 0;
};

extern koFileSystem* fileSystem;

#endif
