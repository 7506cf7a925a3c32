#ifndef TW_FRAMEWORK_FILESYSTEM_H
#define TW_FRAMEWORK_FILESYSTEM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
    // Builds the search paths from fs_basepath, fs_savepath, fs_cdpath and fs_game, mounts their pk4 archives
    // and registers the file commands; a missing default.cfg is fatal.
    virtual void Init() = 0;
    // Shuts down and builds the search paths again, keeping the pure and addon lists set for the restart.
    virtual void Restart() = 0;
    // Unmounts every archive and forgets the search paths; reloading keeps the checksums set for the restart.
    virtual void Shutdown(bool reloading) = 0;
    // True while search paths exist (between Init and Shutdown).
    virtual bool IsInitialized() const = 0;
    // True while fs_copyfiles asks files read from the CD path to be copied to the save path.
    virtual bool PerformingCopyFiles() const = 0;
    // The game folders under the roots, with their descriptions; free with FreeModList; never null.
    virtual koModList* ListMods() = 0;
    // Frees a list ListMods made.
    virtual void FreeModList(koModList* modList) = 0;
    // The files (and, for extension "/", the folders) directly in relativePath ending in extension, from
    // every search path without duplicates, optionally sorted and with their folder; free with FreeFileList;
    // never null, empty when nothing matches.
    virtual koFileList* ListFiles(const char* relativePath, const char* extension, bool sort = false,
                                  bool fullRelativePath = false, const char* gamedir = nullptr) = 0;
    // As ListFiles, through all subfolders, names always with their path.
    virtual koFileList* ListFilesTree(const char* relativePath, const char* extension, bool sort = false,
                                      const char* gamedir = nullptr) = 0;
    // Frees a list ListFiles or ListFilesTree made.
    virtual void FreeFileList(koFileList* fileList) = 0;
    // The part of OSPath after its game folder, in a buffer the next call overwrites; "" for null or a path
    // outside every game folder.
    virtual const char* OSPathToRelativePath(const char* OSPath) = 0;
    // The system path of relativePath under the root cvar named by basePath and the current game folder, in a
    // buffer shared with BuildOSPath.
    virtual const char* RelativePathToOSPath(const char* relativePath,
                                             const char* basePath = "fs_devpath") = 0;
    // base/game/relativePath as a system path (separators made native), in a buffer the next call overwrites.
    virtual const char* BuildOSPath(const char* base, const char* game, const char* relativePath) = 0;
    // Creates every folder of OSPath up to its last separator; an unsafe path is refused.
    virtual void CreateOSPath(const char* OSPath) = 0;
    // True when a mounted archive holds relativePath; false for paths with ".." or "::"; null is fatal.
    virtual bool FileIsInPAK(const char* relativePath) = 0;
    // Takes the archives this server read from as its pure list (at most 128; more is fatal).
    virtual void UpdatePureServerChecksums() = 0;
    // Finds the archive holding the game module for each system; false when none holds one.
    virtual bool UpdateGamePakChecksums() = 0;
    // Restricts reading to the archives of the server's pure list; PURE_OK, or PURE_RESTART or PURE_MISSING
    // with the missing checksums (ended by 0) filled in.
    virtual pureListReply_t SetPureServerChecksums(const int pureChecksums[], int gamePakChecksum,
                                                   int missingChecksums[], int* missingGamePakChecksum) = 0;
    // Fills checksums with the pure list, ended by 0, and the game module archive's checksum for OS.
    virtual void GetPureServerChecksums(int checksums[], int OS, int* gamePakChecksum) = 0;
    // The pure list (ended by 0) and game archive to use after the next Restart; a checksum no archive has is
    // fatal.
    virtual void SetRestartChecksums(const int pureChecksums[], int gamePakChecksum) = 0;
    // Lifts the pure restriction.
    virtual void ClearPureChecksums() = 0;
    // A bit per system whose game module archive was found; -1 when none was.
    virtual int GetOSMask() = 0;
    // Reads the whole file into a new buffer ending in a 0 byte (free with FreeFile), or only measures it for
    // a null buffer; its length, or -1 when missing (timestamp then 0xFFFFFFFF); an empty name is fatal.
    virtual int ReadFile(const char* relativePath, void** buffer, int64_t* timestamp = nullptr) = 0;
    // Frees a buffer ReadFile made; null is fatal.
    virtual void FreeFile(void* buffer) = 0;
    // Writes size bytes to relativePath under the root cvar basePath, making folders as needed; the bytes
    // written, or -1 when the file cannot be opened; null arguments are fatal.
    virtual int WriteFile(const char* relativePath, const void* buffer, int size,
                          const char* basePath = "fs_savepath") = 0;
    // Does nothing.
    virtual void SetIsFileLoadingAllowed(bool) {}
    // Deletes relativePath from the CD and base paths of the game folder; nothing for an unsafe path.
    virtual void RemoveFile(const char* relativePath) = 0;
    // Opens relativePath from the first search path or archive that has it (gamedir: only that folder); null
    // when none does; free with CloseFile.
    virtual koFile* OpenFileRead(const char* relativePath, bool allowCopyFiles = true,
                                 const char* gamedir = nullptr) = 0;
    // Creates or truncates relativePath under the root cvar basePath, making folders as needed; null when it
    // cannot or the path is unsafe.
    virtual koFile* OpenFileWrite(const char* relativePath, const char* basePath = "fs_savepath") = 0;
    // Opens relativePath under basePath for appending (created when missing), flushing each write when sync;
    // null when it cannot.
    virtual koFile* OpenFileAppend(const char* filename, bool sync = false,
                                   const char* basePath = "fs_basepath") = 0;
    // OpenFileRead, OpenFileWrite (save path) or OpenFileAppend (base path) by mode; another mode is fatal.
    virtual koFile* OpenFileByMode(const char* relativePath, fsMode_t mode) = 0;
    // Opens a system path for reading; null when it cannot.
    virtual koFile* OpenExplicitFileRead(const char* OSPath) = 0;
    // Creates or truncates a system path, making folders as needed; null when it cannot.
    virtual koFile* OpenExplicitFileWrite(const char* OSPath) = 0;
    // Opens a system path for appending; null when it cannot.
    virtual koFile* OpenExplicitFileAppend(const char* OSPath) = 0;
    // Closes and frees a file this file system opened; null is ignored.
    virtual void CloseFile(koFile* f) = 0;
    // Queues a read (or a download) for the background thread; reads from archives and memory happen at once
    // and complete before it returns.
    virtual void BackgroundDownload(backgroundDownload_s* bgl) = 0;
    // Sets the count of bytes read to 0.
    virtual void ResetReadCount() = 0;
    // Bytes read from files since the count was reset.
    virtual int GetReadCount() = 0;
    // Adds c bytes to the read count.
    virtual void AddToReadCount(int c) = 0;
    // The system path of the game module basename, copied out of an archive when it lies in one; dllPath is
    // "" when none is found.
    virtual void FindDLL(const char* basename, char dllPath[1024], bool updateChecksum) = 0;
    // Forgets the cached folder listings, so the next listing reads the disk.
    virtual void ClearDirCache() = 0;
    // Whether the expansion's content is installed; false here.
    virtual bool HasVELK() const = 0;
    // Whether fs_game or fs_game_base names the expansion.
    virtual bool RunningVELK() const = 0;
    // Copies one system path to another, making folders; an unsafe destination or a missing source is refused
    // with a message, a short read is fatal.
    virtual void CopyFile(const char* fromOSPath, const char* toOSPath) = 0;
    // The length of the downloadable archive with that checksum, its path in path; 0 when there is none or it
    // is not downloadable.
    virtual int ValidateDownloadPakForChecksum(int checksum, char path[1024], bool isGamePak) = 0;
    // An anonymous read-write file deleted on close; null, with a warning, when none can be made.
    virtual koFile* MakeTemporaryFile() = 0;
    // Mounts the pk4 at path as an addon; its checksum, or 0 with a warning when it cannot be read.
    virtual int AddZipFile(const char* path) = 0;
    // Whether path is present in a search path or archive (FIND_FILE_PRESENT), only in an addon archive not
    // yet mounted (FIND_FILE_ADDON, mounted when scheduleAddons), or absent.
    virtual findFileResult_t FindFile(const char* path, bool scheduleAddons = false) = 0;
    // How many map definitions there are: the declared ones and those the addon archives carry.
    virtual int GetNumMaps() = 0;
    // The i-th map definition (declared ones first, then the addons'), in a dictionary the next call
    // reuses; null out of range.
    virtual const koDict* GetMapDecl(int i) = 0;
    // Writes into buf (len bytes) the loading picture of the map named by path: its own when one exists, else
    // the addon one.
    virtual void FindMapScreenshot(const char* path, char* buf, int len) = 0;
    // False when the two names are equal ignoring case and taking backslash, slash and colon alike; true
    // when they differ.
    virtual bool FilenameCompare(const char* s1, const char* s2) const = 0;
    // Whether com_productionMode is set.
    virtual bool InProductionMode() = 0;
    // Starts the background read thread; a second start only prints, a failure warns.
    virtual void StartBackgroundDownloadThread() = 0;
    // As OpenFileRead, searching only folders and/or archives as searchFlags (FSOPEN_ bits) say, and naming
    // the archive it came from in foundInPak (null otherwise); null when not found, a null path is fatal.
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
    // Closes a file opened for writing, as CloseFile does; false when some of
    // its bytes did not reach the file (a write or the close failed).
    virtual bool CloseWrittenFile(koFile* f) = 0;
    // Moves a file named by its system path, as OpenExplicitFileWrite took
    // it, to a new system path in one step; false when it could not.
    virtual bool RenameExplicitFile(const char* fromOSPath, const char* toOSPath) {
        return std::rename(fromOSPath, toOSPath) == 0;
    }
};

// The file system, filled at start-up by FS_InstallSystem (null before).
extern koFileSystem* fileSystem;

// While one lives, the engine's file system remembers which folders are
// there, so that reading many files in one go (the declarations at start-up,
// a reload) looks at each folder of the search path once, not once for every
// file: a pack of 60,000 materials would otherwise cost a system call in each
// missing folder for each of them. Folders the program makes meanwhile are
// seen at once; one another program makes is seen once the last scan ends.
class koFolderScan {
public:
    koFolderScan();
    ~koFolderScan();
    koFolderScan(const koFolderScan&) = delete;
    koFolderScan& operator=(const koFolderScan&) = delete;
};

void FS_InstallSystem();

#endif
