// Replaced by the virtual file system; this one reads and writes plain folders only.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/Str.h"
#include "sys/Sys.h"

// Reads look under fs_savepath and fs_basepath only; the fs_cdpath and fs_devpath values are
// filled in by Init but build no path by themselves.
static koCVar fs_basepath("fs_basepath", "", CVF_SYSTEM | CVF_INIT, "");
static koCVar fs_savepath("fs_savepath", "", CVF_SYSTEM | CVF_INIT, "");
static koCVar fs_cdpath("fs_cdpath", "", CVF_SYSTEM | CVF_INIT, "");
static koCVar fs_devpath("fs_devpath", "", CVF_SYSTEM | CVF_INIT, "");
static koCVar fs_game("fs_game", "", CVF_SYSTEM | CVF_INIT | CVF_SERVERINFO, "mod path");
static koCVar fs_copyfiles("fs_copyfiles", "0", CVF_SYSTEM | CVF_INIT | CVF_INTEGER, "");

// Names go through RelativePathToOSPath to a full path of root, game folder and name, and
// OpenExplicit turns that path into a koFile. Opens by relative name return null until Init has
// run. Queries about lists, archives and maps get fixed answers such as null, 0 or false, so
// callers must accept a null list.
class koFileSystemPlaceholder : public koFileSystem {
public:
    void Init() override {
        // These run before the checks for empty values, so a value set here is kept and the
        // defaults fill only what is still empty.
        static const char* const startup[] = {"fs_basepath", "fs_homepath", "fs_savepath", "fs_game",
                                              "fs_game_base", "fs_copyfiles", "fs_restrict", "fs_searchAddons"};
        for (const char* name : startup) {
            common->StartupVariable(name, false);
        }
        if (fs_basepath.GetString()[0] == '\0') {
            fs_basepath.SetString(Sys_DefaultBasePath());
        }
        if (fs_savepath.GetString()[0] == '\0') {
            fs_savepath.SetString(Sys_DefaultSavePath());
        }
        // Must follow the fs_basepath default above, or an empty root would be copied; fs_devpath
        // depends on fs_savepath in the same way.
        if (fs_cdpath.GetString()[0] == '\0') {
            fs_cdpath.SetString(fs_basepath.GetString());
        }
        if (fs_devpath.GetString()[0] == '\0') {
            fs_devpath.SetString(fs_savepath.GetString());
        }
        initialized = true;
    }
    void Restart() override {}
    // Later opens by relative name return null until the next Init; files already open are left
    // alone.
    void Shutdown(bool) override { initialized = false; }
    bool IsInitialized() const override { return initialized; }
    bool PerformingCopyFiles() const override { return false; }
    koModList* ListMods() override { return nullptr; }
    void FreeModList(koModList*) override {}
    koFileList* ListFiles(const char*, const char*, bool, bool, const char*) override { return nullptr; }
    koFileList* ListFilesTree(const char*, const char*, bool, const char*) override { return nullptr; }
    // Deleting null does nothing, so the null that ListFiles returns may be passed back here.
    void FreeFileList(koFileList* fileList) override { delete fileList; }
    const char* OSPathToRelativePath(const char* OSPath) override { return OSPath; }
    // basePath is the name of a cvar such as "fs_savepath", not a folder.
    const char* RelativePathToOSPath(const char* relativePath, const char* basePath) override {
        return BuildOSPath(cvarSystem->GetCVarString(basePath), GameDir(), relativePath);
    }
    // With base "/tw", game "base" and "maps/a.map" this gives "/tw/base/maps/a.map". The pointer
    // leads into osPath and the next call overwrites it, so use or copy the result first.
    const char* BuildOSPath(const char* base, const char* game, const char* relativePath) override {
        osPath = base;
        osPath += "/";
        osPath += game;
        osPath += "/";
        osPath += relativePath;
        return osPath.c_str();
    }
    // Makes each parent folder in turn, outermost first. For "/a/b/c.txt" the slashes at 2 and 4
    // give "/a" and "/a/b"; the last part has no slash after it and is not made. Starting at 1
    // skips a leading slash. No result is checked, so a folder that can't be made shows up as a
    // failed open afterwards.
    void CreateOSPath(const char* OSPath) override {
        koStr path = OSPath;
        for (int i = 1; i < path.Length(); i++) {
            if (path[i] == '/') {
                koStr dir = path.Left(i);
                Sys_Mkdir(dir.c_str());
            }
        }
    }
    bool FileIsInPAK(const char*) override { return false; }
    void UpdatePureServerChecksums() override {}
    bool UpdateGamePakChecksums() override { return false; }
    pureListReply_t SetPureServerChecksums(const int[], int, int[], int*) override { return PURE_OK; }
    void GetPureServerChecksums(int checksums[], int, int* gamePakChecksum) override {
        checksums[0] = 0;
        *gamePakChecksum = 0;
    }
    void SetRestartChecksums(const int[], int) override {}
    void ClearPureChecksums() override {}
    int GetOSMask() override { return 0; }
    // Returns the file's length, or -1 when it can't be opened. A null buffer asks for the length
    // alone. The caller releases the data with FreeFile.
    int ReadFile(const char* relativePath, void** buffer, int64_t* timestamp) override {
        // Cleared before anything can fail, so a caller never sees a stale pointer after -1.
        if (buffer) {
            *buffer = nullptr;
        }
        if (relativePath == nullptr || relativePath[0] == '\0') {
            common->FatalError("fileSystem::ReadFile with empty name\n");
        }
        koFile* f = OpenFileRead(relativePath, true, nullptr);
        if (f == nullptr) {
            return -1;
        }
        int len = f->Length();
        if (timestamp) {
            *timestamp = f->Timestamp();
        }
        if (buffer) {
            // One byte more than the file holds, for the terminator that lets text be used as a C
            // string.
            char* data = static_cast<char*>(Mem_Alloc(len + 1));
            int got = f->Read(data, len);
            // The terminator follows the bytes really read; a read that fails or returns nothing
            // leaves an empty string.
            data[got > 0 ? got : 0] = '\0';
            *buffer = data;
        }
        // Deletes the handle, so length and timestamp have to be taken before this.
        CloseFile(f);
        return len;
    }
    void FreeFile(void* buffer) override { Mem_Free(buffer); }
    int WriteFile(const char* relativePath, const void* buffer, int size, const char* basePath) override {
        koFile* f = OpenFileWrite(relativePath, basePath);
        if (f == nullptr) {
            return -1;
        }
        int written = f->Write(buffer, size);
        CloseFile(f);
        return written;
    }
    // Touches the save root only. A file of the same name under fs_basepath stays and is what
    // OpenFileRead finds next.
    void RemoveFile(const char* relativePath) override {
        std::remove(RelativePathToOSPath(relativePath, "fs_savepath"));
    }
    koFile* OpenFileRead(const char* relativePath, bool, const char*) override {
        if (!initialized) {
            return nullptr;
        }
        // The save root comes first, so a file written there hides one of the same name under
        // fs_basepath.
        static const char* const bases[] = {"fs_savepath", "fs_basepath"};
        for (const char* base : bases) {
            koFile* f = OpenExplicit(RelativePathToOSPath(relativePath, base), "rb", FS_READ, relativePath);
            if (f != nullptr) {
                return f;
            }
        }
        return nullptr;
    }
    koFile* OpenFileWrite(const char* relativePath, const char* basePath) override {
        if (!initialized) {
            return nullptr;
        }
        const char* path = RelativePathToOSPath(relativePath, basePath ? basePath : "fs_savepath");
        // fopen creates the file but not its folders.
        CreateOSPath(path);
        common->DPrintf("writing to: %s\n", path);
        return OpenExplicit(path, "wb", FS_WRITE, relativePath);
    }
    koFile* OpenFileAppend(const char* relativePath, bool, const char* basePath) override {
        if (!initialized) {
            return nullptr;
        }
        // A null basePath means fs_basepath here but fs_savepath in OpenFileWrite.
        const char* path = RelativePathToOSPath(relativePath, basePath ? basePath : "fs_basepath");
        CreateOSPath(path);
        return OpenExplicit(path, "ab", FS_APPEND, relativePath);
    }
    koFile* OpenFileByMode(const char* relativePath, fsMode_t mode) override {
        if (mode == FS_MODE_READ) {
            return OpenFileRead(relativePath, true, nullptr);
        }
        if (mode == FS_MODE_WRITE) {
            return OpenFileWrite(relativePath, "fs_savepath");
        }
        // Any mode other than read or write ends up as an append.
        return OpenFileAppend(relativePath, false, "fs_savepath");
    }
    // The explicit opens take a full path and don't test initialized, so they work before Init.
    koFile* OpenExplicitFileRead(const char* OSPath) override { return OpenExplicit(OSPath, "rb", FS_READ, OSPath); }
    koFile* OpenExplicitFileWrite(const char* OSPath) override {
        CreateOSPath(OSPath);
        return OpenExplicit(OSPath, "wb", FS_WRITE, OSPath);
    }
    koFile* OpenExplicitFileAppend(const char* OSPath) override {
        CreateOSPath(OSPath);
        return OpenExplicit(OSPath, "ab", FS_APPEND, OSPath);
    }
    void CloseFile(koFile* f) override { delete f; }
    void BackgroundDownload(backgroundDownload_s*) override {}
    void ResetReadCount() override { readCount = 0; }
    int GetReadCount() override { return readCount; }
    void AddToReadCount(int c) override { readCount += c; }
    // The empty path means "not found"; LoadGameDLL then runs out of candidates and stops with a
    // fatal error.
    void FindDLL(const char*, char dllPath[1024], bool) override { dllPath[0] = '\0'; }
    void ClearDirCache() override {}
    bool HasVELK() const override { return false; }
    bool RunningVELK() const override { return false; }
    void CopyFile(const char*, const char*) override {}
    int ValidateDownloadPakForChecksum(int, char path[1024], bool) override {
        path[0] = '\0';
        return 0;
    }
    koFile* MakeTemporaryFile() override { return nullptr; }
    int AddZipFile(const char*) override { return 0; }
    // Found means that OpenFileRead could open it, so before Init every name is absent.
    findFileResult_t FindFile(const char* path, bool) override {
        koFile* f = OpenFileRead(path, true, nullptr);
        if (f == nullptr) {
            return FIND_FILE_ABSENT;
        }
        CloseFile(f);
        return FIND_FILE_PRESENT;
    }
    int GetNumMaps() override { return 0; }
    const koDict* GetMapDecl(int) override { return nullptr; }
    void FindMapScreenshot(const char*, char* buf, int len) override {
        if (len > 0) buf[0] = '\0';
    }
    // True means the names differ, as with a nonzero strcmp result.
    bool FilenameCompare(const char* s1, const char* s2) const override { return koStr::IcmpPath(s1, s2) != 0; }
    bool InProductionMode() override { return false; }
    void StartBackgroundDownloadThread() override {}
    koFile* OpenFileReadFlags(const char* relativePath, int, pack_t**, bool, const char*) override {
        return OpenFileRead(relativePath, true, nullptr);
    }

private:
    const char* GameDir() const { return fs_game.GetString()[0] ? fs_game.GetString() : "base"; }

    koFile* OpenExplicit(const char* path, const char* mode, int fileMode, const char* name) {
        struct stat st;
        // On some platforms fopen opens a folder for reading without an error, so anything but a
        // regular file is refused first. Writes and appends skip the test because their file may
        // not exist yet.
        if (fileMode == FS_READ && (stat(path, &st) != 0 || !S_ISREG(st.st_mode))) {
            return nullptr;
        }
        FILE* fp = std::fopen(path, mode);
        if (fp == nullptr) {
            return nullptr;
        }
        koFile_Permanent* f = new koFile_Permanent();
        f->o = fp;
        f->name = name;
        f->fullPath = path;
        // An append also carries FS_WRITE, so a test for that flag holds for both kinds of output.
        f->mode = fileMode == FS_APPEND ? (FS_WRITE | FS_APPEND) : fileMode;
        f->fileSize = 0;
        if (fileMode == FS_READ) {
            std::fseek(fp, 0, SEEK_END);
            f->fileSize = static_cast<int>(std::ftell(fp));
            // Without this the first read would start at the end of the file and return nothing.
            std::fseek(fp, 0, SEEK_SET);
        }
        return f;
    }

    bool initialized = false;
    int readCount = 0;
    // Holds the last path built; BuildOSPath hands out pointers into it.
    koStr osPath;
};

static koFileSystemPlaceholder fileSystemPlaceholder;
koFileSystem* fileSystem = &fileSystemPlaceholder;
