// The file system object: start-up, the search path, shutdown, the "path"
// command, OS paths and the check of the official base packs.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystemLocal.h"
#include "framework/Unzip.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Str.h"
#include "sys/Sys.h"

// Builds the list of places that files are looked up in and turns relative names into full OS
// paths. Init settles the root cvars and calls Startup, which puts each game folder and its packs
// at the front of the linked list searchPaths, so what is added later stands ahead of what came
// before. A non-null searchPaths is also the sign that the system is up; Shutdown frees the list
// and resets it, and Restart is Shutdown(true) followed by Startup. The official pack check walks
// that same list, so it has to run after the folders are added. The path helpers return static
// buffers that their next call overwrites, so callers copy a result they want to keep.
koFileSystemLocal fileSystemLocal;
// Points the global interface at the one static instance. Nothing may go through fileSystem before
// this has run.
void FS_InstallSystem() { fileSystem = &fileSystemLocal; }

koCVar koFileSystemLocal::fs_restrict("fs_restrict", "", CVF_SYSTEM | CVF_INIT | CVF_BOOL, "");
koCVar koFileSystemLocal::fs_debug("fs_debug", "0", CVF_SYSTEM | CVF_INTEGER, "", 0, 2,
                                   koCmdSystem::ArgCompletion_Integer<0, 2>);
koCVar koFileSystemLocal::fs_copyfiles("fs_copyfiles", "0", CVF_SYSTEM | CVF_INIT | CVF_INTEGER, "", 0, 4,
                                       koCmdSystem::ArgCompletion_Integer<0, 3>);
koCVar koFileSystemLocal::fs_basepath("fs_basepath", "", CVF_SYSTEM | CVF_INIT, "");
koCVar koFileSystemLocal::fs_homepath("fs_homepath", "", CVF_SYSTEM | CVF_INIT, "");
koCVar koFileSystemLocal::fs_savepath("fs_savepath", "", CVF_SYSTEM | CVF_INIT, "");
koCVar koFileSystemLocal::fs_cdpath("fs_cdpath", "", CVF_SYSTEM | CVF_INIT, "");
// The default is not empty, so without an override Startup adds this mod folder on top of the base
// folder.
koCVar koFileSystemLocal::fs_game("fs_game", "tarnwick", CVF_SYSTEM | CVF_INIT | CVF_SERVERINFO, "mod path");
koCVar koFileSystemLocal::fs_game_base(
    "fs_game_base", "", CVF_SYSTEM | CVF_INIT | CVF_SERVERINFO,
    "alternate mod path, searched after the main fs_game path, before the basedir");
koCVar koFileSystemLocal::fs_caseSensitiveOS("fs_caseSensitiveOS", "1", CVF_SYSTEM | CVF_BOOL, "");
koCVar koFileSystemLocal::fs_searchAddons("fs_searchAddons", "0", CVF_SYSTEM | CVF_BOOL,
                                          "search all addon pk4s ( disables addon functionality )");
koCVar koFileSystemLocal::fs_validateOfficialPaks(
    "fs_validateOfficialPaks", "1", CVF_SYSTEM | CVF_BOOL | CVF_INIT,
    "verify required official Vantor base pk4 files on startup");
namespace {

const char* const BASE_GAMEDIR = "base";

// Evidence that a folder holds the game: a single hit is enough, so names from both pack layouts
// stand together here, unlike in the two lists below.
const char* const requiredPackCandidates[] = {"pak000.pk4",    "pak001.pk4",   "pak_data.pk4",
                                              "pak_sound.pk4", "pak_en_v.pk4", "pak_en_t.pk4"};

// Both layout lists end in nullptr, which is what the loops in ValidateRequiredOfficialPaks stop
// on; a new name goes before it.
const char* const requiredClassicPk4s[] = {"pak000.pk4", "pak001.pk4", "pak002.pk4",
                                           "pak003.pk4", "pak004.pk4", nullptr};
const char* const requiredConsolidatedPk4s[] = {"pak_data.pk4", "pak_sound.pk4", "pak_en_v.pk4",
                                                "pak_en_t.pk4", nullptr};

// One row of the table of known packs. A row with a null name ends the table, so it has to stay
// last.
struct officialPk4_t {
    const char* name;
    unsigned int expected;  // 0: no checksum is checked
    bool alwaysPure;
};

// The official consolidated packs' checksums cannot be known in this tree:
// they stay 0, so those packs are checked for presence only.
const officialPk4_t officialPk4s[] = {
    {"pak000.pk4", 0, false},    {"pak001.pk4", 0, false},   {"pak002.pk4", 0, false},
    {"pak003.pk4", 0, false},    {"pak004.pk4", 0, false},   {"pak_data.pk4", 0, false},
    {"pak_sound.pk4", 0, false}, {"pak_en_v.pk4", 0, false}, {"pak_en_t.pk4", 0, false},
    {"pak005.pk4", 0, false},    {"pak006.pk4", 0, false},   {"pak020.pk4", 0, false},
    {"pak040.pk4", 0, false},    {"game00.pk4", 0, false},   {"game01.pk4", 0, false},
    {"game02.pk4", 0, false},    {"game03.pk4", 0, false},   {nullptr, 0, false},
};

// Scans the table without regard to case. The returned row lies in static storage and stays valid;
// an unlisted name gives null, which callers must test for.
const officialPk4_t* FindOfficialRow(const char* name) {
    for (const officialPk4_t* row = officialPk4s; row->name != nullptr; row++) {
        if (koStr::Icmp(row->name, name) == 0) {
            return row;
        }
    }
    return nullptr;
}

// The null test lets path building ask this before the cvar system exists; the answer is then
// false.
bool DeveloperMode() {
    return cvarSystem != nullptr && cvarSystem->GetCVarBool("developer");
}

}  // namespace

// Probes by opening files, so it needs no search path and Init can call it before Startup. For
// "/opt/tw" the first try is "/opt/tw/base/pak000.pk4", and the first file that opens ends the
// search. A null or empty path counts as having no game.
bool FS_HasGameFilesAtBasePath(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    for (const char* name : requiredPackCandidates) {
        koStr candidate = path;
        candidate.AppendPath(BASE_GAMEDIR);
        candidate.AppendPath(name);
        FILE* fp = fopen(candidate.c_str(), "rb");
        if (fp != nullptr) {
            fclose(fp);
            return true;
        }
    }
    return false;
}

// A name missing from the table gets the same answer as a row without the flag: false.
bool FS_OfficialPackAlwaysPure(const char* name) {
    const officialPk4_t* row = FindOfficialRow(name);
    return row != nullptr && row->alwaysPure;
}

// ---- directory cache entries ----------------------------------------------------

bool koDEntry::Matches(const char* f, const char* e) const {
    return koStr::Icmp(folder.c_str(), f) == 0 && koStr::Icmp(extension.c_str(), e) == 0;
}

void koDEntry::Init(const char* f, const char* e, const koList<koStr>& list) {
    folder = f;
    extension = e;
    names = list;
}

void koDEntry::Clear() {
    names.Clear();
    folder.Clear();
    extension.Clear();
}

// ---- the object -------------------------------------------------------------------

koFileSystemLocal::koFileSystemLocal()
    : searchPaths(nullptr),
      bytesRead(0),
      buffersLoaded(0),
      buffersOutstanding(0),
      addonPaks(nullptr),
      backgroundQueue(nullptr),
      backgroundThread{nullptr, 0, 0},
      loadedFileFromDir(false),
      restartGamePakChecksum(0),
      gameCodeChecksum(0),
      gameCodePackChecksum(0),
      gamePakForOS{},
      dirCacheNext(0),
      dirCacheUsed(0),
      velkStatus(0) {}

// Guards calls that need the search path. An empty list can only mean that Startup has not run or
// Shutdown has, because each added directory leaves at least its folder entry behind.
void koFileSystemLocal::CheckInitialized() const {
    if (searchPaths == nullptr) {
        common->FatalError("Filesystem call made without initialization\n");
    }
}

bool koFileSystemLocal::IsInitialized() const {
    return searchPaths != nullptr;
}

bool koFileSystemLocal::PerformingCopyFiles() const {
    return fs_copyfiles.GetInteger() > 0;
}

// velkStatus remembers the answer: 0 is undecided, 1 is yes and -1 is no. The first call settles
// an undecided state as -1, so it can change the member although the method is const.
bool koFileSystemLocal::HasVELK() const {
    if (velkStatus == 0) {
        velkStatus = -1;
    }
    return velkStatus == 1;
}

// Either cvar is enough. Init replaces this name in both of them, so after Init the answer is true
// only if one has been set again.
bool koFileSystemLocal::RunningVELK() const {
    return koStr::Icmp(fs_game.GetString(), "velk") == 0 ||
           koStr::Icmp(fs_game_base.GetString(), "velk") == 0;
}

bool koFileSystemLocal::InProductionMode() {
    return cvarSystem->GetCVarInteger("com_productionMode") != 0;
}

// The order matters: overrides first, then the base path, then the home and save paths that
// default to each other, and only then Startup, which reads all the roots.
void koFileSystemLocal::Init() {
    static const char* const startupCVars[] = {"fs_basepath", "fs_homepath",    "fs_savepath",
                                               "fs_game",     "fs_game_base",   "fs_copyfiles",
                                               "fs_restrict", "fs_searchAddons"};
    // Has to come before any of these cvars is read, since the tests below tell a given value from
    // an empty one.
    for (const char* name : startupCVars) {
        common->StartupVariable(name, false);
    }

    // The expansion's folder is never run as a mod.
    if (fs_game.GetString()[0] != '\0' && koStr::Icmp(fs_game.GetString(), "velk") == 0) {
        fs_game.SetString("tarnwick");
    }
    // The main mod falls back to the default mod, while the second mod path is simply emptied,
    // which makes Startup skip it.
    if (fs_game_base.GetString()[0] != '\0' && koStr::Icmp(fs_game_base.GetString(), "velk") == 0) {
        fs_game_base.SetString("");
    }

    if (fs_basepath.GetString()[0] != '\0' && !FS_HasGameFilesAtBasePath(fs_basepath.GetString())) {
        common->Warning("fs_basepath '%s' has no %s game files, auto-discovery will be attempted",
                        fs_basepath.GetString(), BASE_GAMEDIR);
        // Emptying the value is what sends control into the discovery block below; a path with no
        // packs is thus handled like one that was never given.
        fs_basepath.SetString("");
    }
    if (fs_basepath.GetString()[0] == '\0') {
        // Candidates are tried in the order they are appended, so the working directory wins over
        // the folder under HOME.
        koList<koStr> candidates;
        char cwd[256];
        // getcwd returns null when the path and its terminator do not fit in 256 bytes; the
        // working directory is then left out as a candidate.
        if (getcwd(cwd, sizeof(cwd)) != nullptr) {
            cwd[sizeof(cwd) - 1] = '\0';
            candidates.Append(koStr(cwd));
        }
        const char* home = getenv("HOME");
        if (home != nullptr && home[0] != '\0') {
            koStr homePath = home;
            // Repeats until no pair is left, because one pass can leave new pairs: four
            // backslashes become two, and only the next pass makes them one.
            while (homePath.Replace("\\\\", "\\") > 0) {
            }
            homePath.BackSlashesToSlashes();
            homePath.StripTrailing('/');
            // A HOME of "/" is empty once its slash is stripped, and then it yields no candidate.
            if (homePath.Length() > 0) {
                homePath.AppendPath("Games");
                homePath.AppendPath("Vantor");
                candidates.Append(homePath);
            }
        }
        bool found = false;
        for (int i = 0; i < candidates.Num() && !found; i++) {
            if (FS_HasGameFilesAtBasePath(candidates[i].c_str())) {
                fs_basepath.SetString(candidates[i].c_str());
                common->Printf("Auto-detected fs_basepath: %s\n", candidates[i].c_str());
                found = true;
            }
        }
        if (!found) {
            // The last resort is taken without a look for packs; if the files are not there
            // either, the checks in Startup and RequireDefaultConfig stop the program.
            fs_basepath.SetString(Sys_DefaultBasePath());
        }
    }

    // Home and save path fill in for each other. With only fs_savepath given, home copies it; with
    // only fs_homepath given, the block below copies it to save; with neither, both end up as the
    // system's default save path.
    if (fs_homepath.GetString()[0] == '\0') {
        if (fs_savepath.GetString()[0] != '\0') {
            fs_homepath.SetString(fs_savepath.GetString());
        } else {
            fs_homepath.SetString(Sys_DefaultSavePath());
        }
    }
    if (fs_savepath.GetString()[0] == '\0') {
        fs_savepath.SetString(fs_homepath.GetString());
    }

    // Set unconditionally, so a value given earlier for this cvar does not survive Init, unlike
    // the other roots.
    fs_cdpath.SetString(Sys_DefaultCDPath());

    Startup();

    // Started here and not in Startup, so that Restart, which runs Startup again, does not start
    // the thread a second time.
    StartBackgroundDownloadThread();

    RequireDefaultConfig();
}

// Rebuilds the search path from the current cvars. Passing true keeps the pack checksums that were
// set for this restart, which Startup reads; the root discovery in Init is not repeated.
void koFileSystemLocal::Restart() {
    Shutdown(true);
    Startup();
    RequireDefaultConfig();
}

void koFileSystemLocal::RequireDefaultConfig() {
    // Needs a finished search path. The test is <= 0, so an empty default.cfg is as fatal as a
    // missing one.
    if (ReadFile("default.cfg", nullptr, nullptr) <= 0) {
        common->FatalError("Couldn't load default.cfg");
    }
}

// Expects the state that construction or Shutdown leaves: no search path and no console commands.
// The two checksum lists are its input from a restart and are empty on an ordinary start.
void koFileSystemLocal::Startup() {
    common->Printf("------ Initializing File System ------\n");
    if (restartChecksums.Num() > 0) {
        common->Printf("restarting in pure mode with %d pak files\n", restartChecksums.Num());
    }
    if (addonChecksums.Num() > 0) {
        common->Printf("restarting filesystem with %d addon pak file(s) to include\n", addonChecksums.Num());
    }

    // The base folder goes in before the mods so that it ends up behind them in the list. Empty
    // roots are skipped; otherwise the path would begin at the file system's root.
    koCVar* const roots[] = {&fs_savepath, &fs_basepath, &fs_cdpath};
    for (koCVar* root : roots) {
        if (root->GetString()[0] != '\0') {
            AddGameDirectory(root->GetString(), BASE_GAMEDIR);
        }
    }
    // The base folder is already in, so naming it as a mod adds nothing. The duplicate test in
    // AddGameDirectory respects case and would let "Base" through; this one does not.
    if (fs_game_base.GetString()[0] != '\0' && koStr::Icmp(fs_game_base.GetString(), BASE_GAMEDIR) != 0) {
        SetupGameDirectories(fs_game_base.GetString());
    }
    // When both cvars name the same mod, the block above has already added it. Otherwise fs_game
    // comes last and so stands ahead of fs_game_base.
    if (fs_game.GetString()[0] != '\0' && koStr::Icmp(fs_game.GetString(), BASE_GAMEDIR) != 0 &&
        koStr::Icmp(fs_game.GetString(), fs_game_base.GetString()) != 0) {
        SetupGameDirectories(fs_game.GetString());
    }

    // Placed after all the folders, since the check only sees packs in searchPaths, and before the
    // addon and pure steps.
    if (fs_validateOfficialPaks.GetBool()) {
        koStr report;
        if (!ValidateRequiredOfficialPaks(report)) {
            common->FatalError(
                "Required official Vantor base pk4 files are missing or modified.\n\n%s\nInstall/verify the "
                "original Vantor assets and remove overrides from fs_savepath/fs_cdpath.",
                report.c_str());
        }
    }

    ApplyAddonsAtStartup();
    // The list serves one startup only. Clearing it after use keeps a later restart from asking
    // for the same addons again.
    addonChecksums.Clear();

    if (restartChecksums.Num() > 0) {
        ApplyPureRestartOrder();
        // Shutdown has set this to 0, so the value kept for the restart is put back here.
        gameCodePackChecksum = restartGamePakChecksum;
    }

    // Registered at each start because Shutdown removes these five commands; a command added here
    // needs its removal there.
    cmdSystem->AddCommand("dir", Dir_f, CMDF_SYSTEM, "lists a folder", koCmdSystem::ArgCompletion_FileName);
    cmdSystem->AddCommand("dirtree", DirTree_f, CMDF_SYSTEM, "lists a folder with subfolders");
    cmdSystem->AddCommand("path", Path_f, CMDF_SYSTEM, "lists search paths");
    cmdSystem->AddCommand("touchFile", TouchFile_f, CMDF_SYSTEM, "touches a file");
    cmdSystem->AddCommand("touchFileList", TouchFileList_f, CMDF_SYSTEM, "touches a list of files");

    Path_f(koCmdArgs());
    common->Printf("file system initialized.\n");
    common->Printf("--------------------------------------\n");
}

// Adds one mod folder under each root that is set. The caller has to filter out an empty name and
// the base folder.
void koFileSystemLocal::SetupGameDirectories(const char* gameName) {
    koCVar* const roots[] = {&fs_savepath, &fs_basepath, &fs_cdpath};
    for (koCVar* root : roots) {
        if (root->GetString()[0] != '\0') {
            AddGameDirectory(root->GetString(), gameName);
        }
    }
}

// Adds one folder entry followed by its packs. With pak000.pk4 and pak001.pk4 present, the list
// becomes folder, pak001, pak000, then whatever was there before: loose files come ahead of packs,
// and later names ahead of earlier ones.
void koFileSystemLocal::AddGameDirectory(const char* path, const char* dir) {
    // A root and folder pair goes in once, for example when two root cvars hold the same path. The
    // comparison is exact, so a different spelling of the same place counts as new.
    for (searchEntry_t* search = searchPaths; search != nullptr; search = search->next) {
        if (search->folder != nullptr && search->folder->rootPath.Cmp(path) == 0 &&
            search->folder->gameFolder.Cmp(dir) == 0) {
            return;
        }
    }

    // Ends up as the last folder added, normally the mod's, and RelativePathToOSPath builds its
    // paths in it. The return above leaves it unchanged for a duplicate.
    gameFolder = dir;

    searchEntry_t* head = new searchEntry_t;
    head->pack = nullptr;
    head->folder = new searchFolder_t;
    head->folder->rootPath = path;
    head->folder->gameFolder = dir;
    head->next = searchPaths;
    searchPaths = head;

    // Copied into a string at once, as the loop below calls BuildOSPath again and overwrites the
    // buffer.
    koStr packFolder = BuildOSPath(path, dir, "");
    packFolder.StripTrailing('/');

    koList<koStr> packNames;
    ListOSFiles(packFolder.c_str(), ".pk4", packNames);
    // The sort fixes which pack wins whatever order the OS lists them in, since precedence follows
    // from the order of insertion below.
    packNames.Sort([](const koStr* a, const koStr* b) { return koStr::Icmp(a->c_str(), b->c_str()); });

    // Packs in the save path may have come from a server.
    const bool saveArea = koStr::Cmp(path, fs_savepath.GetString()) == 0 &&
                          koStr::Cmp(path, fs_basepath.GetString()) != 0 &&
                          koStr::Cmp(path, fs_cdpath.GetString()) != 0;

    for (int i = 0; i < packNames.Num(); i++) {
        koStr packPath = BuildOSPath(path, dir, packNames[i].c_str());
        pack_t* pak = LoadZipFile(packPath.c_str());
        // A pack that cannot be loaded is passed over, and the remaining packs are still added.
        if (pak == nullptr) {
            continue;
        }
        pak->inSaveArea = saveArea;
        searchEntry_t* entry = new searchEntry_t;
        entry->pack = pak;
        entry->folder = nullptr;
        // Inserting right behind the folder entry, not at the end, is what reverses the sorted
        // order.
        entry->next = head->next;
        head->next = entry;
        common->Printf("Loaded pk4 %s with checksum 0x%x\n", pak->fileName.c_str(), pak->checksum);
    }
}

// The pack owns its open zip handle, its name index, its member array and its addon data. The map
// declarations are deleted through their list first, because deleting the addon data would lose
// the pointers to them.
void koFileSystemLocal::FreePack(pack_t* pak) {
    if (pak->handle != nullptr) {
        unzClose(pak->handle);
    }
    delete pak->byName;
    delete[] pak->members;
    if (pak->addonInfo != nullptr) {
        pak->addonInfo->mapDecls.DeleteContents(true);
        delete pak->addonInfo;
    }
    delete pak;
}

// An entry from AddGameDirectory holds either a pack or a folder, with the other pointer null;
// deleting a null folder does nothing.
void koFileSystemLocal::FreeSearchEntry(searchEntry_t* entry) {
    if (entry->pack != nullptr) {
        FreePack(entry->pack);
    }
    delete entry->folder;
    delete entry;
}

// With reloading true, the two checksum lists survive for the Startup that follows; with false,
// they are dropped too. Pack pointers taken from the search path are invalid afterwards.
void koFileSystemLocal::Shutdown(bool reloading) {
    gameFolder.Clear();
    serverPaks.Clear();
    if (!reloading) {
        restartChecksums.Clear();
        addonChecksums.Clear();
    }
    loadedFileFromDir = false;
    gameCodeChecksum = 0;
    gameCodePackChecksum = 0;
    ClearDirCache();

    searchEntry_t* next;
    for (searchEntry_t* entry = searchPaths; entry != nullptr; entry = next) {
        // The link is read before the entry is freed, since it lies inside the entry.
        next = entry->next;
        FreeSearchEntry(entry);
    }
    for (searchEntry_t* entry = addonPaks; entry != nullptr; entry = next) {
        next = entry->next;
        FreeSearchEntry(entry);
    }
    // Both heads must be cleared: the first is what IsInitialized tests, and stale heads would
    // make the next Shutdown free the entries twice.
    searchPaths = nullptr;
    addonPaks = nullptr;

    cmdSystem->RemoveCommand("path");
    cmdSystem->RemoveCommand("dir");
    cmdSystem->RemoveCommand("dirtree");
    cmdSystem->RemoveCommand("touchFile");
    cmdSystem->RemoveCommand("touchFileList");

    mapDeclDict.Clear();
}

// A static command callback, hence the access through the global object. Startup also calls it
// directly, with empty arguments, to print the finished list from front to back.
void koFileSystemLocal::Path_f(const koCmdArgs&) {
    koFileSystemLocal& fs = fileSystemLocal;
    const bool developer = DeveloperMode();
    common->Printf("Current search path:\n");
    for (const searchEntry_t* sp = fs.searchPaths; sp != nullptr; sp = sp->next) {
        if (sp->pack != nullptr) {
            const pack_t* pak = sp->pack;
            if (developer) {
                common->Printf("%s (%i files - 0x%x %s", pak->fileName.c_str(), pak->numFiles, pak->checksum,
                               pak->referenced ? "referenced" : "not referenced");
                // Closes the parenthesis that the line above left open, with the addon mark inside
                // it.
                common->Printf(pak->isAddon ? " - addon)\n" : ")\n");
            } else {
                common->Printf("%s (%i files)\n", pak->fileName.c_str(), pak->numFiles);
            }
            if (fs.serverPaks.Num() > 0) {
                common->Printf(fs.IsInServerPaks(pak) ? "    on the pure list\n"
                                                      : "    not on the pure list\n");
            }
        } else {
            common->Printf("%s/%s\n", sp->folder->rootPath.c_str(), sp->folder->gameFolder.c_str());
        }
    }
    common->Printf("game DLL: 0x%x in pak: 0x%x\n", fs.gameCodeChecksum, fs.gameCodePackChecksum);
    for (int os = 0; os < MAX_GAME_OS; os++) {
        // A checksum of 0 means that no pack is recorded for that OS number, so the row is left
        // out.
        if (fs.gamePakForOS[os] != 0) {
            common->Printf("OS %d - pak 0x%x\n", os, fs.gamePakForOS[os]);
        }
    }
    common->Printf("Addon pk4s:\n");
    for (const searchEntry_t* sp = fs.addonPaks; sp != nullptr; sp = sp->next) {
        // Entries in the addon list must have a pack; unlike in the loop above, the pointer is
        // used without a test.
        const pack_t* pak = sp->pack;
        if (developer) {
            common->Printf("%s (%i files - 0x%x)\n", pak->fileName.c_str(), pak->numFiles, pak->checksum);
        } else {
            common->Printf("%s (%i files)\n", pak->fileName.c_str(), pak->numFiles);
        }
    }
}

// ---- official base packs ------------------------------------------------------------

bool koFileSystemLocal::IsBaseGamePack(const pack_t* pak) const {
    if (pak == nullptr) {
        return false;
    }
    koStr path = pak->fileName;
    path.BackSlashesToSlashes();
    path.ToLower();
    return path.Find("/base/") >= 0;
}

// Walks from the front, so if two roots both hold a base pack of this name, the one with
// precedence is returned, and that is the copy the validation then checks.
pack_t* koFileSystemLocal::FindBaseGamePackByName(const char* name) const {
    for (const searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        if (sp->pack == nullptr || !IsBaseGamePack(sp->pack)) {
            continue;
        }
        koStr fileName = sp->pack->fileName;
        fileName.StripPath();
        if (fileName.Icmp(name) == 0) {
            return sp->pack;
        }
    }
    return nullptr;
}

// Finds out which pack layout is installed, then checks only that layout. The report is also the
// result: the method succeeds exactly when nothing was written to it.
bool koFileSystemLocal::ValidateRequiredOfficialPaks(koStr& report) const {
    report.Clear();
    int classic = 0;
    int consolidated = 0;
    for (int i = 0; requiredClassicPk4s[i] != nullptr; i++) {
        // The comparison adds 1 for a pack found and 0 for one that is not.
        classic += FindBaseGamePackByName(requiredClassicPk4s[i]) != nullptr;
    }
    for (int i = 0; requiredConsolidatedPk4s[i] != nullptr; i++) {
        consolidated += FindBaseGamePackByName(requiredConsolidatedPk4s[i]) != nullptr;
    }
    if (classic == 0 && consolidated == 0) {
        report += "no known official Vantor base pack layout detected\n";
        report += "expected either classic retail packs:\n";
        for (int i = 0; requiredClassicPk4s[i] != nullptr; i++) {
            report += va("  - %s\n", requiredClassicPk4s[i]);
        }
        report += "or consolidated retail packs:\n";
        for (int i = 0; requiredConsolidatedPk4s[i] != nullptr; i++) {
            report += va("  - %s\n", requiredConsolidatedPk4s[i]);
        }
        return false;
    }
    // The layout with more packs present is the one checked, and a tie goes to the classic one.
    // With two classic and four consolidated packs found, the consolidated list is used and passes
    // on presence; with two of each, the report names the three missing classic packs.
    const char* const* layout = consolidated > classic ? requiredConsolidatedPk4s : requiredClassicPk4s;
    for (int i = 0; layout[i] != nullptr; i++) {
        const pack_t* pak = FindBaseGamePackByName(layout[i]);
        const officialPk4_t* row = FindOfficialRow(layout[i]);
        const unsigned int expected = row != nullptr ? row->expected : 0;
        if (pak == nullptr) {
            if (expected != 0) {
                report += va("missing %s (expected 0x%08x)\n", layout[i], expected);
            } else {
                report += va("missing %s\n", layout[i]);
            }
        } else if (expected != 0 && static_cast<unsigned int>(pak->checksum) != expected) {
            report += va("checksum mismatch for %s (expected 0x%08x, got 0x%08x from %s)\n", layout[i],
                         expected, static_cast<unsigned int>(pak->checksum), pak->fileName.c_str());
        }
    }
    return report.Length() == 0;
}

// ---- OS paths --------------------------------------------------------------------------

void koFileSystemLocal::ReplaceSeparators(koStr& path, char sep) {
    for (int i = 0; i < path.Length(); i++) {
        if (path[i] == '/' || path[i] == '\\') {
            path[i] = sep;
        }
    }
}

// Joins root, game folder and relative name with single slashes: "/g/", "base" and "maps\a.map"
// give "/g/base/maps/a.map". Null parts count as empty. The result lies in one static buffer, is
// overwritten by the next call and is cut off at MAX_OSPATH.
const char* koFileSystemLocal::BuildOSPath(const char* base, const char* game, const char* relativePath) {
    static char OSPath[MAX_OSPATH];
    if (base == nullptr) {
        base = "";
    }
    if (game == nullptr) {
        game = "";
    }
    if (relativePath == nullptr) {
        relativePath = "";
    }

    const bool caseSensitive = fs_caseSensitiveOS.GetBool();
    if (caseSensitive || DeveloperMode()) {
        // Only the game folder and subfolders are tested for capitals, not the root or the file
        // name. With "base" and "Maps/A.map" the tested part is "base/Maps", and on a
        // case-sensitive system the path becomes root, "base/maps", "A.map".
        koStr testPath = game;
        testPath += "/";
        testPath += relativePath;
        testPath.StripFilename();
        if (testPath.HasUpper()) {
            // Leaves out the warning when a bare game folder is asked for that is none of the
            // active ones, and only where case does not matter; where it does, the path is about
            // to be changed and the warning is always given.
            const bool quiet = !caseSensitive && relativePath[0] == '\0' &&
                               koStr::Icmp(game, gameFolder) != 0 &&
                               koStr::Icmp(game, fs_game.GetString()) != 0 &&
                               koStr::Icmp(game, fs_game_base.GetString()) != 0;
            if (!quiet) {
                common->Warning("Non-portable: path contains uppercase characters: %s", testPath.c_str());
            }
            if (caseSensitive) {
                for (int i = 0; i < testPath.Length(); i++) {
                    unsigned char lower = koStr::lowerCaseCharacter[static_cast<unsigned char>(testPath[i])];
                    // A zero table entry leaves the character as it is; storing it would end the
                    // string early.
                    if (lower != 0) {
                        testPath[i] = static_cast<char>(lower);
                    }
                }
                koStr fileName = relativePath;
                fileName.StripPath();
                koStr fixed = base;
                fixed += "/";
                fixed += testPath;
                fixed += "/";
                fixed += fileName;
                ReplaceSeparators(fixed, '/');
                common->DPrintf("Fixed up to %s\n", fixed.c_str());
                koStr::Copynz(OSPath, fixed.c_str(), sizeof(OSPath));
                return OSPath;
            }
        }
    }

    koStr trimmedBase = base;
    // Trailing separators are removed because one slash is added below; a root given with and
    // without a final slash thus gives the same path.
    trimmedBase.StripTrailing('/');
    trimmedBase.StripTrailing('\\');
    koStr newPath = trimmedBase;
    newPath += "/";
    newPath += game;
    newPath += "/";
    newPath += relativePath;
    ReplaceSeparators(newPath, '/');
    koStr::Copynz(OSPath, newPath.c_str(), sizeof(OSPath));
    return OSPath;
}

// Creates the folders leading to a file, not the last component: "/s/base/a.map" makes "/s" and
// "/s/base". A path that ends in a slash has its last folder made too. Paths with ".." or "::" are
// ignored without a message.
void koFileSystemLocal::CreateOSPath(const char* OSPath) {
    if (OSPath == nullptr || strstr(OSPath, "..") != nullptr || strstr(OSPath, "::") != nullptr) {
        return;
    }
    folders.Forget();
    koStr path = OSPath;
    // Starts at 1 so that a leading slash does not lead to an attempt to create an empty name.
    for (int i = 1; i < path.Length(); i++) {
        if (path[i] == '/') {
            // The string is cut at this slash for the call and mended afterwards, so each pass
            // sees one more level, parents first.
            path[i] = '\0';
            Sys_Mkdir(path.c_str());
            path[i] = '/';
        }
    }
}

// basePath is the name of a cvar, such as "fs_basepath", not a path. A null name or an empty cvar
// falls back to the save path.
const char* koFileSystemLocal::RelativePathToOSPath(const char* relativePath, const char* basePath) {
    const char* path = basePath != nullptr ? cvarSystem->GetCVarString(basePath) : "";
    if (path == nullptr || path[0] == '\0') {
        path = fs_savepath.GetString();
    }
    // BuildOSPath's static buffer may hold the root: copy it first.
    koStr root = path;
    return BuildOSPath(root.c_str(), gameFolder.c_str(), relativePath);
}

namespace {

// The leftmost occurrence of a path component that is not at the very start
// and has a separator on both sides.
int FindPathComponent(const char* path, const char* component) {
    const int len = static_cast<int>(strlen(component));
    // strstr finds an empty string everywhere, so without this test two adjacent slashes would
    // count as a match.
    if (len == 0) {
        return -1;
    }
    for (const char* p = strstr(path, component); p != nullptr; p = strstr(p + 1, component)) {
        // Skipping a hit at the start also keeps p[-1] below from reading before the string.
        if (p == path) {
            continue;
        }
        const char before = p[-1];
        const char after = p[len];
        if ((before == '/' || before == '\\') && (after == '/' || after == '\\')) {
            return static_cast<int>(p - path);
        }
    }
    return -1;
}

}  // namespace

// Cuts a full path down to the part after the game folder: in "/g/base/maps/a.map" the component
// is found at 3, its slash at 7, and "maps/a.map" is returned. Failure gives an empty string,
// never null. The static buffer is reused by the next call.
const char* koFileSystemLocal::OSPathToRelativePath(const char* OSPath) {
    static char relativePath[MAX_OSPATH];
    relativePath[0] = '\0';
    if (OSPath == nullptr) {
        return relativePath;
    }
    // The base folder is looked for first, then the two mod folders, each only if the one before
    // was not found.
    int start = FindPathComponent(OSPath, BASE_GAMEDIR);
    if (start < 0 && fs_game.GetString()[0] != '\0') {
        start = FindPathComponent(OSPath, fs_game.GetString());
    }
    if (start < 0 && fs_game_base.GetString()[0] != '\0') {
        start = FindPathComponent(OSPath, fs_game_base.GetString());
    }
    if (start >= 0) {
        const char* sep = strchr(OSPath + start, '/');
        if (sep == nullptr) {
            sep = strchr(OSPath + start, '\\');
        }
        // A rest too long for the buffer is a failure, not a cut path.
        if (sep != nullptr && strlen(sep + 1) < sizeof(relativePath)) {
            koStr::Copynz(relativePath, sep + 1, sizeof(relativePath));
            if (fs_debug.GetInteger() > 1) {
                common->Printf("koFileSystem::OSPathToRelativePath: %s becomes %s\n", OSPath, relativePath);
            }
            return relativePath;
        }
    }
    common->DPrintf("koFileSystem::OSPathToRelativePath failed on %s\n", OSPath);
    relativePath[0] = '\0';
    return relativePath;
}

// Looks only at the text and never at the disk. The ".." test is a plain substring search, so a
// name like "maps/a..b" is refused as well.
bool koFileSystemLocal::IsSafeRelativePath(const char* relativePath) {
    if (relativePath == nullptr || relativePath[0] == '\0') {
        return false;
    }
    // No absolute paths, no climbing out, no drive or stream tricks; backslashes
    // count as separators because BuildOSPath turns them into '/'.
    if (relativePath[0] == '/' || relativePath[0] == '\\') {
        return false;
    }
    if (strstr(relativePath, "..") != nullptr || strstr(relativePath, "::") != nullptr) {
        return false;
    }
    // Refuses a drive prefix such as "c:x", where the colon is the second character.
    if (strchr(relativePath, ':') != nullptr && relativePath[1] == ':') {
        return false;
    }
    return true;
}
