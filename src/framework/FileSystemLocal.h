#ifndef TW_FRAMEWORK_FILESYSTEMLOCAL_H
#define TW_FRAMEWORK_FILESYSTEMLOCAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/CVarSystem.h"
#include "framework/FileSystem.h"
#include "library/Dict.h"
#include "library/HashIndex.h"
#include "library/List.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "sys/Sys.h"

class koCmdArgs;
class koFile_InZip;
class koFile_Permanent;

const int FILE_HASH_SIZE = 1024;
const int MAX_GAME_OS = 6;
const int GAME_OS_THIS = 2;  // this program's operating-system number
const int MAX_ZIPPED_FILE_NAME = 2048;
const int MAX_OSPATH = 1024;
const int DIR_CACHE_SIZE = 6;

// One member of a pk4.
struct fileInPack_s {
    koStr name;          // lower case, '/' separators
    uint64_t position;   // of its entry in the central directory
    fileInPack_s* next;  // same hash chain
};

// The parsed "addon.conf" of a pack.
struct addonInfo_t {
    koList<int> depends;
    koList<koDict*> mapDecls;
};

// How a pack counts for pure servers; cached in pack_t::pureStatus.
enum packPureStatus_t : int32_t {
    PURE_UNKNOWN = 0,
    PURE_NEUTRAL = 1,
    PURE_ALWAYS = 2,
    PURE_NEVER = 3,
};

// One loaded pk4 archive.
struct pack_t {
    koStr fileName;  // OS path as loaded
    void* handle;    // the pack's shared unzip handle
    int32_t checksum;
    int32_t numFiles;
    int32_t length;
    bool referenced;
    int32_t gameCodeStatus;  // 0 not examined, 1 holds "binary.conf", 2 does not
    bool isAddon;
    bool addonSearched;
    addonInfo_t* addonInfo;
    int32_t pureStatus;
    bool isNew;  // added after start-up by AddZipFile
    fileInPack_s* hashChains[FILE_HASH_SIZE];
    fileInPack_s* members;
    // Loaded from the save path (where downloads land) rather than from an
    // install root: never a source of game code.
    bool inSaveArea;
    // Each member by its hash chain and its name folded as FilenameCompare
    // folds it, the first of the chain that compares equal: a pack of tens
    // of thousands of files has chains of dozens, walked for every file a
    // search opens.
    std::unordered_map<std::string, fileInPack_s*, koTextHash>* byName = nullptr;
    // The archive the shared handle reads (open while it is), which each
    // member's own handle duplicates, and its length.
    int archiveFd = -1;
    uint64_t archiveLength = 0;
};
static_assert(offsetof(pack_t, fileName) == 0 && offsetof(pack_t, handle) == 40 &&
                  offsetof(pack_t, checksum) == 48 && offsetof(pack_t, numFiles) == 52 &&
                  offsetof(pack_t, length) == 56 && offsetof(pack_t, referenced) == 60 &&
                  offsetof(pack_t, gameCodeStatus) == 64 && offsetof(pack_t, isAddon) == 68 &&
                  offsetof(pack_t, addonSearched) == 69 && offsetof(pack_t, addonInfo) == 72 &&
                  offsetof(pack_t, pureStatus) == 80 && offsetof(pack_t, isNew) == 84 &&
                  offsetof(pack_t, hashChains) == 88 && offsetof(pack_t, members) == 88 + 8 * FILE_HASH_SIZE,
              "pack_t field offsets");

struct searchFolder_t {
    koStr rootPath;    // an OS folder such as the base path
    koStr gameFolder;  // a game folder name such as "base"
};

// Whether folders are there, remembered while a koFolderScan lives (see
// FileSystem.h). Folders this program makes are seen at once: the record is
// forgotten whenever it makes one and wherever the listing cache is cleared.
class koFolderPresence {
public:
    // False only when the OS folder is missing (or a path through a file).
    bool Present(const std::string& folder);
    void Forget();
    void Hold();
    void Release();

private:
    static constexpr size_t MAX_FOLDERS = 4096;
    std::mutex lock;
    int holds = 0;
    std::unordered_map<std::string, bool, koTextHash> seen;
};

// One entry of the search path or of the addon chain: a folder or a pack.
struct searchEntry_t {
    pack_t* pack;
    searchFolder_t* folder;
    searchEntry_t* next;
};
static_assert(sizeof(searchEntry_t) == 24, "searchEntry_t layout");

// One cached directory listing.
class koDEntry {
public:
    virtual ~koDEntry() {}

    bool Matches(const char* folder, const char* extension) const;
    void Init(const char* folder, const char* extension, const koList<koStr>& list);
    void Clear();

    koList<koStr> names;
    koStr folder;
    koStr extension;
};

class koFileSystemLocal : public koFileSystem {
    friend class koFolderScan;

public:
    koFileSystemLocal();

    void Init() override;
    void Restart() override;
    void Shutdown(bool reloading) override;
    bool IsInitialized() const override;
    bool PerformingCopyFiles() const override;
    koModList* ListMods() override;
    void FreeModList(koModList* modList) override;
    koFileList* ListFiles(const char* relativePath, const char* extension, bool sort = false,
                          bool fullRelativePath = false, const char* gamedir = nullptr) override;
    koFileList* ListFilesTree(const char* relativePath, const char* extension, bool sort = false,
                              const char* gamedir = nullptr) override;
    void FreeFileList(koFileList* fileList) override;
    const char* OSPathToRelativePath(const char* OSPath) override;
    const char* RelativePathToOSPath(const char* relativePath, const char* basePath = "fs_devpath") override;
    const char* BuildOSPath(const char* base, const char* game, const char* relativePath) override;
    void CreateOSPath(const char* OSPath) override;
    bool FileIsInPAK(const char* relativePath) override;
    void UpdatePureServerChecksums() override;
    bool UpdateGamePakChecksums() override;
    pureListReply_t SetPureServerChecksums(const int pureChecksums[], int gamePakChecksum,
                                           int missingChecksums[], int* missingGamePakChecksum) override;
    void GetPureServerChecksums(int checksums[], int OS, int* gamePakChecksum) override;
    void SetRestartChecksums(const int pureChecksums[], int gamePakChecksum) override;
    void ClearPureChecksums() override;
    int GetOSMask() override;
    int ReadFile(const char* relativePath, void** buffer, int64_t* timestamp = nullptr) override;
    void FreeFile(void* buffer) override;
    int WriteFile(const char* relativePath, const void* buffer, int size,
                  const char* basePath = "fs_savepath") override;
    void RemoveFile(const char* relativePath) override;
    bool RenameFile(const char* fromRelative, const char* toRelative, const char* basePath) override;
    bool RenameExplicitFile(const char* fromOSPath, const char* toOSPath) override;
    bool RemoveFileInFolder(const char* relativePath, const char* gameFolder) override;
    bool CloseWrittenFile(koFile* f) override;
    koFile* OpenFileRead(const char* relativePath, bool allowCopyFiles = true,
                         const char* gamedir = nullptr) override;
    koFile* OpenFileWrite(const char* relativePath, const char* basePath = "fs_savepath") override;
    koFile* OpenFileAppend(const char* relativePath, bool sync = false,
                           const char* basePath = "fs_basepath") override;
    koFile* OpenFileByMode(const char* relativePath, fsMode_t mode) override;
    koFile* OpenExplicitFileRead(const char* OSPath) override;
    koFile* OpenExplicitFileWrite(const char* OSPath) override;
    koFile* OpenExplicitFileAppend(const char* OSPath) override;
    void CloseFile(koFile* f) override;
    void BackgroundDownload(backgroundDownload_s* bgl) override;
    void ResetReadCount() override;
    int GetReadCount() override;
    void AddToReadCount(int c) override;
    void FindDLL(const char* basename, char dllPath[1024], bool updateChecksum) override;
    void ClearDirCache() override;
    bool HasVELK() const override;
    bool RunningVELK() const override;
    void CopyFile(const char* fromOSPath, const char* toOSPath) override;
    int ValidateDownloadPakForChecksum(int checksum, char path[1024], bool isGamePak) override;
    koFile* MakeTemporaryFile() override;
    int AddZipFile(const char* path) override;
    findFileResult_t FindFile(const char* path, bool scheduleAddons = false) override;
    int GetNumMaps() override;
    const koDict* GetMapDecl(int i) override;
    void FindMapScreenshot(const char* path, char* buf, int len) override;
    bool FilenameCompare(const char* s1, const char* s2) const override;
    bool InProductionMode() override;
    void StartBackgroundDownloadThread() override;
    koFile* OpenFileReadFlags(const char* relativePath, int searchFlags, pack_t** foundInPak = nullptr,
                              bool allowCopyFiles = true, const char* gamedir = nullptr) override;

    // ---- not in the interface ----

    // OpenFileReadFlags searching only the entries after the pack `after`
    // (all of them when it is null): where a damaged copy was found, the
    // next intact one is read instead.
    koFile* OpenFileReadAfter(const char* relativePath, int searchFlags, const pack_t* after,
                              pack_t** foundInPak, bool allowCopyFiles, const char* gamedir);

    // Search path.
    void Startup();
    void SetupGameDirectories(const char* gameName);
    void AddGameDirectory(const char* path, const char* dir);
    void SetRestrictions() {}
    const searchEntry_t* GetSearchPaths() const { return searchPaths; }
    const searchEntry_t* GetAddonPaks() const { return addonPaks; }

    // Packs.
    int HashFileName(const char* fname) const;
    pack_t* LoadZipFile(const char* zipfile);
    // Closes a loaded pack and frees it with everything it owns.
    static void FreePack(pack_t* pak);
    int GetFileChecksum(koFile* file);
    // The member opened for reading; null, with a warning naming the pack and
    // the member, when its size is impossible or above what its kind of file
    // may need, or when it cannot be opened.
    koFile_InZip* ReadFileFromZip(pack_t* pak, fileInPack_s* pakFile, const char* relativePath);
    // The member of the pack's chain for `hash` that FilenameCompare finds
    // equal to the path first, or null.
    fileInPack_s* FindInChain(const pack_t* pak, int hash, const char* relativePath) const;
    static void IndexPackNames(pack_t* pak);

    // Pure lists.
    packPureStatus_t GetPackStatus(pack_t* pak);
    bool FileAllowedFromDir(const char* path);
    pack_t* GetPackForChecksum(int checksum, bool searchAddons = false);
    pack_t* FindPakForFileChecksum(const char* relativePath, int findChecksum, bool bReference);
    bool IsInServerPaks(const pack_t* pak) const;
    int NumServerPaks() const { return serverPaks.Num(); }

    // Addons and game code.
    addonInfo_t* ParseAddonDef(const char* buf, int len);
    void FollowAddonDependencies(pack_t* pak);
    void ScheduleAddon(int checksum);
    bool IsAddonScheduled(int checksum) const { return addonChecksums.FindIndex(checksum) >= 0; }

    // Official base packs.
    bool ValidateRequiredOfficialPaks(koStr& report) const;
    pack_t* FindBaseGamePackByName(const char* name) const;
    bool IsBaseGamePack(const pack_t* pak) const;

    // Paths and disk files.
    static bool IsSafeRelativePath(const char* relativePath);
    static void ReplaceSeparators(koStr& path, char sep = '/');
    FILE* OpenOSFile(const char* name, const char* mode, koStr* caseSensitiveName = nullptr);
    FILE* OpenOSFileCorrectName(koStr& path, const char* mode);
    static int DirectFileLength(FILE* o);
    void CopyFile(koFile* src, const char* toOSPath);
    bool WriteCopy(const char* toOSPath, const char* data, size_t length);

    // Journal records of configuration files.
    int ReadFileFromJournal(koFile* journalData, void** buffer);
    void WriteFileToJournal(koFile* journalData, const void* buffer, int length);

    // Listing.
    int ListOSFiles(const char* directory, const char* extension, koList<koStr>& list);
    static void GetExtensionList(const char* extension, koList<koStr>& extensionList);
    static int AddUnique(const char* name, koList<koStr>& list, koHashIndex& hashIndex);
    int GetFileList(const char* relativePath, const koList<koStr>& extensions, koList<koStr>& list,
                    koHashIndex& hashIndex, bool fullRelativePath, const char* gamedir = nullptr);
    int GetFileListTree(const char* relativePath, const koList<koStr>& extensions, koList<koStr>& list,
                        koHashIndex& hashIndex, const char* gamedir = nullptr);
    int DirCacheUsed() const { return dirCacheUsed; }

    // Read statistics.
    int BuffersLoaded() const { return buffersLoaded; }
    int BuffersOutstanding() const { return buffersOutstanding; }

    // Pure and game-code bookkeeping, read by the path command and the network code.
    int GameCodeChecksum() const { return gameCodeChecksum; }
    int GameCodePackChecksum() const { return gameCodePackChecksum; }
    int GamePakForOS(int os) const { return os >= 0 && os < MAX_GAME_OS ? gamePakForOS[os] : 0; }
    bool LoadedFileFromDir() const { return loadedFileFromDir; }

    static unsigned int BackgroundDownloadThread(void* parms);

    static void Dir_f(const koCmdArgs& args);
    static void DirTree_f(const koCmdArgs& args);
    static void Path_f(const koCmdArgs& args);
    static void TouchFile_f(const koCmdArgs& args);
    static void TouchFileList_f(const koCmdArgs& args);

    static koCVar fs_restrict;
    static koCVar fs_debug;
    static koCVar fs_copyfiles;
    static koCVar fs_basepath;
    static koCVar fs_homepath;
    static koCVar fs_savepath;
    static koCVar fs_cdpath;
    static koCVar fs_game;
    static koCVar fs_game_base;
    static koCVar fs_caseSensitiveOS;
    static koCVar fs_searchAddons;
    static koCVar fs_validateOfficialPaks;

private:
    void FreeSearchEntry(searchEntry_t* entry);
    void RequireDefaultConfig();
    void ApplyAddonsAtStartup();
    void ApplyPureRestartOrder();
    void CheckInitialized() const;
    void CopyFilesMode(const searchFolder_t* folder, const koStr& relativePath, const koStr& foundName,
                       const koStr& osPath);
    bool ChecksumListed(const int* list, int count, int checksum) const;
    bool MayServeGameCode(const pack_t* pak) const;

    searchEntry_t* searchPaths;
    int bytesRead;
    int buffersLoaded;
    int buffersOutstanding;
    koStr gameFolder;
    searchEntry_t* addonPaks;
    koDict mapDeclDict;
    backgroundDownload_s* backgroundQueue;
    xthreadInfo backgroundThread;
    koList<pack_t*> serverPaks;
    bool loadedFileFromDir;
    koList<int> restartChecksums;
    koList<int> addonChecksums;
    int restartGamePakChecksum;
    int gameCodeChecksum;
    int gameCodePackChecksum;
    int gamePakForOS[MAX_GAME_OS];
    koDEntry dirCache[DIR_CACHE_SIZE];
    int dirCacheNext;
    int dirCacheUsed;
    koFolderPresence folders;
    mutable int velkStatus;
};

extern koFileSystemLocal fileSystemLocal;

// True when one of the names a game install must have lies in <path>/base.
bool FS_HasGameFilesAtBasePath(const char* path);
// The always-pure flag of an official pack name (no shipped row sets it).
bool FS_OfficialPackAlwaysPure(const char* name);

#endif
