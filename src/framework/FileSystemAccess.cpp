// Opening, reading, writing, copying and removing files through the search path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "framework/EventLoop.h"
#include "framework/File.h"
#include "framework/FileSystemLocal.h"
#include "framework/Session.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/ReplacingFile.h"
#include "library/Str.h"
#include "library/Token.h"
#include "sys/Sys.h"

namespace {

// Takes over the open stream fp: whoever closes the returned object closes it. `name` is the path
// the caller asked for, `fullPath` where the file lies on disk. `size` is a figure measured by the
// caller, 0 for a freshly truncated file and DirectFileLength for one read or appended to.
koFile_Permanent* MakeDiskFile(FILE* fp, const char* name, const char* fullPath, int mode, int size,
                               bool flush) {
    koFile_Permanent* file = new koFile_Permanent();
    file->handle = fp;
    file->name = name;
    file->fullPath = fullPath;
    file->mode = mode;
    file->fileSize = size;
    file->flushEveryWrite = flush;
    return file;
}

// Mends a fault: a relative path that was absolute or climbed out with ".."
// wrote or removed files outside the root it names; such paths are refused.
bool CheckWritablePath(const char* relativePath, const char* operation) {
    // The gate shared by the methods here that write, append to, rename or remove a relative path;
    // they give up before any system path is built or any folder made.
    if (koFileSystemLocal::IsSafeRelativePath(relativePath)) {
        return true;
    }
    // A null path is printed as "(null)", since passing null to %s is undefined.
    common->Warning("%s: refused unsafe path '%s'", operation, relativePath ? relativePath : "(null)");
    return false;
}

// True when the first ".cfg" in the name is also its end: "default.cfg" passes, "default.cfg.bak"
// does not, and neither does "DEFAULT.CFG", as strstr minds case. ReadFile uses this to pick the
// files that go through the journal.
bool IsConfigName(const char* name) {
    const char* cfg = strstr(name, ".cfg");
    return cfg != nullptr && cfg[4] == '\0';
}

}  // namespace

// Works like strcmp in that true means different, so callers negate it. Only characters that
// differ are folded: "Maps\A" and "maps/a" come out equal because 'm' folds to 'M', backslash to
// '/' and 'a' to 'A'.
bool koFileSystemLocal::FilenameCompare(const char* s1, const char* s2) const {
    int c1;
    int c2;
    do {
        // Read as unsigned so that bytes above 127 stay positive; they fall outside a-z and must
        // match exactly.
        c1 = static_cast<unsigned char>(*s1++);
        c2 = static_cast<unsigned char>(*s2++);
        if (c1 != c2) {
            if (c1 >= 'a' && c1 <= 'z') {
                c1 -= ('a' - 'A');
            }
            if (c2 >= 'a' && c2 <= 'z') {
                c2 -= ('a' - 'A');
            }
            if (c1 == '\\' || c1 == ':') {
                c1 = '/';
            }
            if (c2 == '\\' || c2 == ':') {
                c2 = '/';
            }
            // A shorter string ends here too: its 0 differs from the other's character, so the
            // loop stops before reading past either end. Reaching c1 == 0 below means both ended
            // together.
            if (c1 != c2) {
                return true;
            }
        }
    } while (c1 != 0);
    return false;
}

// Measures by seeking to the end and puts the position back, so the stream can be handed on
// unread. A failed ftell gives 0, and a length beyond what an int holds is capped at 0x7fffffff.
int koFileSystemLocal::DirectFileLength(FILE* o) {
    const long pos = ftell(o);
    fseek(o, 0, SEEK_END);
    const long end = ftell(o);
    fseek(o, pos, SEEK_SET);
    return end < 0 ? 0 : (end > 0x7fffffff ? 0x7fffffff : static_cast<int>(end));
}

bool koFolderPresence::Present(const std::string& folder) {
    {
        // The lock covers only the lookup and is dropped before stat, so a slow disk does not hold
        // up other threads. Two threads may then look at the same folder at once, which costs one
        // extra stat.
        std::lock_guard<std::mutex> hold(lock);
        if (holds > 0) {
            const auto found = seen.find(folder);
            if (found != seen.end()) {
                return found->second;
            }
        }
    }
    struct stat st;
    // Only "no such entry" and "a parent is no folder" count as missing. After another error, such
    // as denied permission, the answer is true, so that OpenOSFile still tries the file itself.
    const bool present = stat(folder.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
    std::lock_guard<std::mutex> hold(lock);
    // Asked again because the last scan may have ended while the lock was free; storing then would
    // leave an answer behind that outlives the scan.
    if (holds > 0) {
        // Bounds the memory: a full table is emptied whole, and folders needed again are simply
        // looked at once more.
        if (seen.size() >= MAX_FOLDERS) {
            seen.clear();
        }
        seen[folder] = present;
    }
    return present;
}

void koFolderPresence::Forget() {
    std::lock_guard<std::mutex> hold(lock);
    // Leaves `holds` alone: a running scan goes on remembering, starting from an empty table.
    seen.clear();
}

void koFolderPresence::Hold() {
    std::lock_guard<std::mutex> hold(lock);
    // A count and not a flag, so scans may nest or overlap between threads; with two alive, ending
    // one keeps the answers for the other.
    holds++;
}

void koFolderPresence::Release() {
    std::lock_guard<std::mutex> hold(lock);
    // The last scan to end drops what was remembered, so the next one starts from the disk. Each
    // Release must match one Hold, or the count would not come back to 0.
    if (--holds == 0) {
        seen.clear();
    }
}

koFolderScan::koFolderScan() {
    // The count sits in the one global file system, so a scan speeds up reads from other threads
    // as well, not only those of the scope that made it.
    fileSystemLocal.folders.Hold();
}

koFolderScan::~koFolderScan() {
    fileSystemLocal.folders.Release();
}

// Tries the exact name first and then, with fs_caseSensitiveOS set, the names in the same folder
// that match ignoring case. Only the last part of the path can be corrected this way; the folder
// part must already be spelled right. On success caseSensitiveName gets the bare file name found,
// without its folder.
FILE* koFileSystemLocal::OpenOSFile(const char* fileName, const char* mode, koStr* caseSensitiveName) {
    // Every file read is looked for in each folder of the search path before
    // the packs: a file to read whose folder is missing is there under no
    // spelling, and one look at that folder spares its stat, open and listing.
    const bool reading = mode[0] == 'r';
    const char* slash = strrchr(fileName, '/');
    // A file directly under "/" has its only slash at the start, which would leave an empty folder
    // name, so the check is skipped for it and for names without a slash.
    if (reading && slash != nullptr && slash != fileName &&
        !folders.Present(std::string(fileName, static_cast<size_t>(slash - fileName)))) {
        return nullptr;
    }
    struct stat st;
    const bool exists = stat(fileName, &st) == 0;
    // On Linux fopen can open a folder for reading and may block on a pipe; only regular files go
    // on. A path that does not exist passes, because a write may create it.
    if (exists && !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    // A path to read that names nothing cannot open; the open is skipped,
    // not the search under another spelling.
    const bool absent = !exists && (errno == ENOENT || errno == ENOTDIR);
    FILE* fp = reading && absent ? nullptr : fopen(fileName, mode);
    if (fp != nullptr) {
        if (caseSensitiveName != nullptr) {
            *caseSensitiveName = fileName;
            caseSensitiveName->StripPath();
        }
        return fp;
    }
    if (!fs_caseSensitiveOS.GetBool()) {
        return nullptr;
    }
    koStr folder = fileName;
    folder.StripFilename();
    folder.StripTrailing('/');
    koList<koStr> names;
    // An empty extension lists the names of the folder without filtering; -1 means that it could
    // not be listed.
    if (ListOSFiles(folder.c_str(), "", names) == -1) {
        return nullptr;
    }
    for (int i = 0; i < names.Num(); i++) {
        koStr candidate = folder;
        candidate += "/";
        candidate += names[i];
        // The folder part is the same text in both, so in effect this compares the file names.
        // Several spellings can lie side by side on a case-sensitive disk, and one that fails to
        // open does not end the search.
        if (candidate.Icmp(fileName) != 0) {
            continue;
        }
        fp = fopen(candidate.c_str(), mode);
        if (fp != nullptr) {
            if (caseSensitiveName != nullptr) {
                *caseSensitiveName = names[i];
            }
            if (fs_debug.GetBool()) {
                common->Printf("koFileSystemLocal::OpenFileRead: changed %s to %s\n", fileName,
                               candidate.c_str());
            }
            return fp;
        }
        common->Warning("koFileSystemLocal::OpenFileRead: fs_caseSensitiveOS 1 could not open %s",
                        candidate.c_str());
    }
    return nullptr;
}

// Rewrites `path` to the spelling found on disk, and only when the open succeeds:
// ".../maps/Town.map" becomes ".../maps/town.map" if that is the file there. On failure `path` is
// unchanged.
FILE* koFileSystemLocal::OpenOSFileCorrectName(koStr& path, const char* mode) {
    koStr caseName;
    FILE* fp = OpenOSFile(path.c_str(), mode, &caseName);
    if (fp != nullptr) {
        path.StripFilename();
        path += "/";
        path += caseName;
    }
    return fp;
}

void koFileSystemLocal::CopyFilesMode(const searchFolder_t* folder, const koStr& relativePath,
                                      const koStr& foundName, const koStr& osPath) {
    // The target lies in the save path under the same game folder. It is held in a koStr because
    // the buffer of BuildOSPath is reused by the call in mode 2 below. The file name then gives
    // way to the spelling found on disk.
    koStr copyPath = BuildOSPath(fs_savepath.GetString(), folder->gameFolder.c_str(), relativePath.c_str());
    copyPath.StripFilename();
    copyPath += "/";
    copyPath += foundName;

    // Two roots may be set to the same path, so more than one of these can be true at once.
    const bool fromCD = folder->rootPath.Cmp(fs_cdpath.GetString()) == 0;
    const bool fromSave = folder->rootPath.Cmp(fs_savepath.GetString()) == 0;
    const bool fromBase = folder->rootPath.Cmp(fs_basepath.GetString()) == 0;

    switch (fs_copyfiles.GetInteger()) {
        case 1:
            if (fromCD) {
                CopyFile(osPath.c_str(), copyPath.c_str());
            }
            break;
        case 2:
            // Mode 2 copies CD files as mode 1 does. For a file found in the save or base path it
            // also looks for a CD copy, and refreshes the save path's file when the CD one is
            // newer.
            if (fromCD) {
                CopyFile(osPath.c_str(), copyPath.c_str());
            } else if (fromSave || fromBase) {
                koStr cdPath =
                    BuildOSPath(fs_cdpath.GetString(), folder->gameFolder.c_str(), relativePath.c_str());
                FILE* cdFile = OpenOSFile(cdPath.c_str(), "r");
                if (cdFile != nullptr) {
                    FILE* target = OpenOSFile(copyPath.c_str(), "r");
                    // Without a file in the save path there is nothing to refresh, and nothing is
                    // copied.
                    if (target != nullptr) {
                        const int64_t cdTime = Sys_FileTimeStamp(cdFile);
                        const int64_t targetTime = Sys_FileTimeStamp(target);
                        fclose(target);
                        fclose(cdFile);
                        // Marks the CD file as closed, so the check below does not close it twice.
                        // Both streams are shut before CopyFile opens the paths again.
                        cdFile = nullptr;
                        // Strictly older: with times 100 in the save path and 200 on the CD the
                        // file is copied, with 200 and 200 it is left alone.
                        if (targetTime < cdTime) {
                            CopyFile(cdPath.c_str(), copyPath.c_str());
                        }
                    }
                    if (cdFile != nullptr) {
                        fclose(cdFile);
                    }
                }
            }
            break;
        case 3:
            // Mode 3 also brings files of the base path into the save path, whatever their times.
            if (fromCD || fromBase) {
                CopyFile(osPath.c_str(), copyPath.c_str());
            }
            break;
        case 4:
            // Mode 4 differs from mode 1 only when the CD and base paths are the same folder: then
            // nothing is copied.
            if (fromCD && !fromBase) {
                CopyFile(osPath.c_str(), copyPath.c_str());
            }
            break;
        default:
            break;
    }
}

koFile* koFileSystemLocal::OpenFileReadFlags(const char* relativePath, int searchFlags, pack_t** foundInPak,
                                             bool allowCopyFiles, const char* gamedir) {
    // A null `after` starts the search at the head of the search path.
    return OpenFileReadAfter(relativePath, searchFlags, nullptr, foundInPak, allowCopyFiles, gamedir);
}

// Walks searchPaths in list order and returns the first hit, so the order of that list decides
// which copy of a file wins. A non-null `after` names a pack: entries up to and including it are
// skipped, which lets ReadFile ask for the next copy when one proves damaged. The addon list is
// searched last and is not affected by `after`.
koFile* koFileSystemLocal::OpenFileReadAfter(const char* relativePath, int searchFlags, const pack_t* after,
                                             pack_t** foundInPak, bool allowCopyFiles, const char* gamedir) {
    CheckInitialized();
    if (relativePath == nullptr) {
        common->FatalError("koFileSystemLocal::OpenFileRead: NULL 'relativePath' parameter passed\n");
    }
    if (foundInPak != nullptr) {
        *foundInPak = nullptr;
    }
    // One leading separator is dropped, so "/maps/a.map" and "maps/a.map" name the same file and
    // give the same hash.
    if (relativePath[0] == '/' || relativePath[0] == '\\') {
        relativePath++;
    }
    // Any ".." refuses the path, even inside a name such as "a..b". This also catches a path that
    // was just "/" and is now empty.
    if (strstr(relativePath, "..") != nullptr || strstr(relativePath, "::") != nullptr ||
        relativePath[0] == '\0') {
        return nullptr;
    }

    const bool debug = fs_debug.GetBool();
    // Computed once, as the packs share the same hash function; each pack is then asked by index
    // into its own chains.
    const int hash = HashFileName(relativePath);
    // With fs_restrict or a server's pure list in force, files from folders are limited to those
    // FileAllowedFromDir accepts.
    const bool restricted = fs_restrict.GetBool() || serverPaks.Num() > 0;

    bool searching = after == nullptr;
    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        if (!searching) {
            // The entry that matches `after` is itself skipped; the search begins with the one
            // behind it.
            searching = sp->pack == after;
            continue;
        }
        if (sp->folder != nullptr) {
            if (!(searchFlags & FSOPEN_FOLDERS)) {
                continue;
            }
            if (restricted && !FileAllowedFromDir(relativePath)) {
                continue;
            }
            const searchFolder_t* folder = sp->folder;
            if (gamedir != nullptr && gamedir[0] != '\0' && folder->gameFolder.Cmp(gamedir) != 0) {
                continue;
            }
            // Must be a copy: OpenOSFileCorrectName changes it to the spelling on disk, and it is
            // needed again after BuildOSPath's buffer has been reused.
            koStr netpath = BuildOSPath(folder->rootPath.c_str(), folder->gameFolder.c_str(), relativePath);
            FILE* fp = OpenOSFileCorrectName(netpath, "rb");
            if (fp == nullptr) {
                continue;
            }
            // The file keeps the name that was asked for, while its full path carries the
            // corrected spelling.
            koFile_Permanent* file =
                MakeDiskFile(fp, relativePath, netpath.c_str(), FS_READ, DirectFileLength(fp), false);
            if (debug) {
                common->Printf("koFileSystem::OpenFileRead: %s (found in '%s/%s')\n", relativePath,
                               folder->rootPath.c_str(), folder->gameFolder.c_str());
            }
            // Noted once, at the first file from a folder that pure mode would not have allowed.
            // If checksums are already waiting for a restart, such a file means that the restart
            // cannot be pure, which is fatal.
            if (!loadedFileFromDir && !FileAllowedFromDir(relativePath)) {
                if (restartChecksums.Num() > 0) {
                    common->FatalError(
                        "'%s' loaded from directory: Failed to restart with pure mode restrictions for "
                        "server connect",
                        relativePath);
                }
                common->DPrintf(
                    "filesystem: switching to pure mode will require a restart. '%s' loaded from "
                    "directory.\n",
                    relativePath);
                loadedFileFromDir = true;
            }
            // The copy is made while `file` is already open on the original, so the caller reads
            // from the place where the file was found, not from the copy.
            if (allowCopyFiles && fs_copyfiles.GetInteger() != 0) {
                koStr foundName = netpath;
                foundName.StripPath();
                CopyFilesMode(folder, koStr(relativePath), foundName, netpath);
            }
            return file;
        }

        pack_t* pak = sp->pack;
        // An empty chain rules the pack out without comparing a single name.
        if (!(searchFlags & FSOPEN_PACKS) || pak->hashChains[hash] == nullptr) {
            continue;
        }
        // Under a pure list, a pack that is not on it is passed over, unless its status is
        // PURE_NEVER.
        if (serverPaks.Num() > 0 && GetPackStatus(pak) != PURE_NEVER && !IsInServerPaks(pak)) {
            continue;
        }
        if (searchFlags & FSOPEN_GAME_CODE_ONLY) {
            // The answer is kept in the pack: 0 not looked yet, 1 holds "binary.conf", 2 does not.
            // The chain is walked only on the first such search of each pack.
            if (pak->gameCodeStatus == 0) {
                bool found = false;
                const int confHash = HashFileName("binary.conf");
                // Different names can share a chain, so each name is compared; FilenameCompare
                // returns false for a match, hence the negation.
                for (fileInPack_s* m = pak->hashChains[confHash]; m != nullptr && !found; m = m->next) {
                    found = !FilenameCompare(m->name.c_str(), "binary.conf");
                }
                pak->gameCodeStatus = found ? 1 : 2;
            }
            if (pak->gameCodeStatus == 2) {
                continue;
            }
        }
        if (fileInPack_s* m = FindInChain(pak, hash, relativePath)) {
            // Mends a fault: a member refused as damaged or too large gave a
            // null file; the search goes on with the packs after this one.
            koFile_InZip* file = ReadFileFromZip(pak, m, relativePath);
            if (file == nullptr) {
                continue;
            }
            if (foundInPak != nullptr) {
                *foundInPak = pak;
            }
            // Set only after the member was opened, so a refused one does not mark its pack. The
            // mark stays on the pack, and later hits skip this block.
            if (!pak->referenced && !(searchFlags & FSOPEN_NO_REFERENCE)) {
                if (debug) {
                    common->Printf("koFileSystem::OpenFileRead: %s -> adding %s to referenced paks\n",
                                   relativePath, pak->fileName.c_str());
                }
                pak->referenced = true;
            }
            if (debug) {
                common->Printf("koFileSystem::OpenFileRead: %s (found in '%s')\n", relativePath,
                               pak->fileName.c_str());
            }
            return file;
        }
    }

    // Reached only when the search path had nothing to give. A hit here neither marks the pack
    // referenced nor consults the pure list.
    if (searchFlags & FSOPEN_ADDONS) {
        for (searchEntry_t* sp = addonPaks; sp != nullptr; sp = sp->next) {
            pack_t* pak = sp->pack;
            if (fileInPack_s* m = FindInChain(pak, hash, relativePath)) {
                koFile_InZip* file = ReadFileFromZip(pak, m, relativePath);
                if (file == nullptr) {
                    continue;
                }
                if (foundInPak != nullptr) {
                    *foundInPak = pak;
                }
                if (debug) {
                    common->Printf("koFileSystem::OpenFileRead: %s (found in addon pk4 '%s')\n", relativePath,
                                   pak->fileName.c_str());
                }
                return file;
            }
        }
    }

    if (debug) {
        common->Printf("Can't find %s\n", relativePath);
    }
    return nullptr;
}

koFile* koFileSystemLocal::OpenFileRead(const char* relativePath, bool allowCopyFiles, const char* gamedir) {
    return OpenFileReadFlags(relativePath, FSOPEN_FOLDERS | FSOPEN_PACKS, nullptr, allowCopyFiles, gamedir);
}

// basePath is the name of a cvar, not a path. When it is null, or the cvar is unset or empty, the
// save path serves as root.
koFile* koFileSystemLocal::OpenFileWrite(const char* relativePath, const char* basePath) {
    CheckInitialized();
    if (!CheckWritablePath(relativePath, "OpenFileWrite")) {
        return nullptr;
    }
    const char* root = basePath != nullptr ? cvarSystem->GetCVarString(basePath) : "";
    if (root == nullptr || root[0] == '\0') {
        root = fs_savepath.GetString();
    }
    koStr rootPath = root;
    koStr OSPath = BuildOSPath(rootPath.c_str(), gameFolder.c_str(), relativePath);
    if (fs_debug.GetBool()) {
        common->Printf("koFileSystem::OpenFileWrite: %s\n", OSPath.c_str());
    }
    // A new file may appear, so cached folder listings would no longer match the disk.
    ClearDirCache();
    common->DPrintf("writing to: %s\n", OSPath.c_str());
    // The folders must exist before the open: "wb" creates a file but not the folders above it.
    CreateOSPath(OSPath.c_str());
    FILE* fp = OpenOSFile(OSPath.c_str(), "wb");
    if (fp == nullptr) {
        return nullptr;
    }
    return MakeDiskFile(fp, relativePath, OSPath.c_str(), FS_WRITE, 0, false);
}

// The fallback root is the save path here too, although the default cvar is fs_basepath. `sync`
// becomes the file's flushEveryWrite.
koFile* koFileSystemLocal::OpenFileAppend(const char* relativePath, bool sync, const char* basePath) {
    CheckInitialized();
    if (!CheckWritablePath(relativePath, "OpenFileAppend")) {
        return nullptr;
    }
    const char* root = basePath != nullptr ? cvarSystem->GetCVarString(basePath) : "";
    if (root == nullptr || root[0] == '\0') {
        root = fs_savepath.GetString();
    }
    koStr rootPath = root;
    koStr OSPath = BuildOSPath(rootPath.c_str(), gameFolder.c_str(), relativePath);
    CreateOSPath(OSPath.c_str());
    if (fs_debug.GetBool()) {
        common->Printf("koFileSystem::OpenFileAppend: %s\n", OSPath.c_str());
    }
    FILE* fp = OpenOSFile(OSPath.c_str(), "ab");
    if (fp == nullptr) {
        return nullptr;
    }
    // Measured because "ab" keeps the old contents: appending to a 300-byte file starts with a
    // size of 300, where OpenFileWrite starts with 0.
    return MakeDiskFile(fp, relativePath, OSPath.c_str(), FS_WRITE | FS_APPEND, DirectFileLength(fp), sync);
}

koFile* koFileSystemLocal::OpenFileByMode(const char* relativePath, fsMode_t mode) {
    switch (mode) {
        case FS_MODE_READ:
            return OpenFileRead(relativePath, true, nullptr);
        case FS_MODE_WRITE:
            return OpenFileWrite(relativePath, "fs_savepath");
        case FS_MODE_APPEND:
            // Appending through this method flushes each write, unlike the default of
            // OpenFileAppend.
            return OpenFileAppend(relativePath, true, "fs_basepath");
        default:
            break;
    }
    // Reached only by a value outside the enum, such as an integer cast to fsMode_t, since each
    // valid case returns.
    common->FatalError("koFileSystemLocal::OpenFileByMode: bad mode");
    return nullptr;
}

// Goes straight to the disk: the search path, the packs and the pure restriction play no part. The
// system path serves as both name and full path of the file.
koFile* koFileSystemLocal::OpenExplicitFileRead(const char* OSPath) {
    CheckInitialized();
    if (fs_debug.GetBool()) {
        common->Printf("koFileSystem::OpenExplicitFileRead: %s\n", OSPath);
    }
    common->DPrintf("koFileSystem::OpenExplicitFileRead - reading from: %s\n", OSPath);
    FILE* fp = OpenOSFile(OSPath, "rb");
    if (fp == nullptr) {
        return nullptr;
    }
    return MakeDiskFile(fp, OSPath, OSPath, FS_READ, DirectFileLength(fp), false);
}

koFile* koFileSystemLocal::OpenExplicitFileWrite(const char* OSPath) {
    CheckInitialized();
    if (fs_debug.GetBool()) {
        common->Printf("koFileSystem::OpenExplicitFileWrite: %s\n", OSPath);
    }
    common->DPrintf("writing to: %s\n", OSPath);
    // As in OpenFileWrite, the folders come first, or the open fails when one of them is missing.
    CreateOSPath(OSPath);
    FILE* fp = OpenOSFile(OSPath, "wb");
    if (fp == nullptr) {
        return nullptr;
    }
    return MakeDiskFile(fp, OSPath, OSPath, FS_WRITE, 0, false);
}

koFile* koFileSystemLocal::OpenExplicitFileAppend(const char* OSPath) {
    CheckInitialized();
    if (fs_debug.GetBool()) {
        common->Printf("koFileSystem::OpenExplicitFileAppend: %s\n", OSPath);
    }
    common->DPrintf("appending to: %s\n", OSPath);
    CreateOSPath(OSPath);
    FILE* fp = OpenOSFile(OSPath, "ab");
    if (fp == nullptr) {
        return nullptr;
    }
    // The last argument is false: writes are not flushed one by one.
    return MakeDiskFile(fp, OSPath, OSPath, FS_WRITE | FS_APPEND, DirectFileLength(fp), false);
}

void koFileSystemLocal::CloseFile(koFile* f) {
    CheckInitialized();
    delete f;
}

bool koFileSystemLocal::CloseWrittenFile(koFile* f) {
    CheckInitialized();
    // Only a file on disk can report a failed write; another kind of file gives null here and
    // counts as whole.
    koFile_Permanent* disk = dynamic_cast<koFile_Permanent*>(f);
    // CloseStream runs before the delete because a destructor cannot return a result, and buffered
    // bytes may fail to reach the disk only at the close.
    const bool whole = disk == nullptr || disk->CloseStream();
    delete f;
    return whole;
}

koFile* koFileSystemLocal::MakeTemporaryFile() {
    FILE* fp = tmpfile();
    if (fp == nullptr) {
        common->Warning("koFileSystem::MakeTemporaryFile failed: %s", strerror(errno));
        return nullptr;
    }
    return MakeDiskFile(fp, "<tempfile>", "<tempfile>", FS_READ | FS_WRITE, 0, false);
}

// ---- whole files and the journal -----------------------------------------------------------

int koFileSystemLocal::ReadFileFromJournal(koFile* journalData, void** buffer) {
    // An entry is an int length followed by that many bytes, in the order WriteFileToJournal puts
    // them. Entries carry no name, so replay must ask for the files in the order in which they
    // were recorded.
    int len = 0;
    // Buffers are counted once one is handed out: a failed read counted a
    // buffer that no one could ever free.
    if (journalData->ReadInt(len) != static_cast<int>(sizeof(len))) {
        *buffer = nullptr;
        return -1;
    }
    // Mends a fault: the stored length was trusted for the allocation; it is
    // believed only as far as the journal still holds bytes.
    const int left = journalData->Length() - journalData->Tell();
    // With 300 bytes left, a stored length of 500 or -1 is fatal, while 0 is valid and stands for
    // an empty file.
    if (len < 0 || len > left) {
        common->FatalError("Read from journalDataFile failed");
    }
    // The extra byte holds the closing 0, so even an empty file yields a real buffer that FreeFile
    // accepts.
    char* buf = static_cast<char*>(Mem_ClearedAlloc(len + 1));
    if (journalData->Read(buf, len) != len) {
        Mem_Free(buf);
        common->FatalError("Read from journalDataFile failed");
    }
    buf[len] = '\0';
    buffersLoaded++;
    buffersOutstanding++;
    *buffer = buf;
    return len;
}

void koFileSystemLocal::WriteFileToJournal(koFile* journalData, const void* buffer, int length) {
    // The length goes first, as ReadFileFromJournal needs it to size its buffer. The flush pushes
    // the whole entry out before the engine goes on.
    journalData->WriteInt(length);
    journalData->Write(buffer, length);
    journalData->Flush();
}

// Goes through three stages: a config file may be answered from the journal, otherwise the search
// path is tried until a copy reads in full, and a config file may then be recorded. Journal level
// 1 records and level 2 replays. A buffer handed out by either route is counted and must go back
// through FreeFile.
int koFileSystemLocal::ReadFile(const char* relativePath, void** buffer, int64_t* timestamp) {
    CheckInitialized();
    if (relativePath == nullptr || relativePath[0] == '\0') {
        common->FatalError("koFileSystemLocal::ReadFile with empty name\n");
    }
    // Preset to the value for a missing file. A replay from the journal leaves it so, since an
    // entry holds no time.
    if (timestamp != nullptr) {
        *timestamp = 0xFFFFFFFF;
    }
    if (buffer != nullptr) {
        *buffer = nullptr;
    }

    const bool isConfig = IsConfigName(relativePath);
    // Only reads that hand out a buffer are journalled, so only those replay.
    if (buffer != nullptr && isConfig && eventLoop != nullptr && eventLoop->JournalLevel() == 2 &&
        eventLoop->journalDataFile != nullptr) {
        common->DPrintf("Loading %s from journal file.\n", relativePath);
        return ReadFileFromJournal(eventLoop->journalDataFile, buffer);
    }

    // Mends a fault: a pack member found damaged while it was read handed out
    // wrong bytes; it gives way to the next intact copy in the search order.
    const pack_t* after = nullptr;
    char* buf = nullptr;
    int len = 0;
    while (true) {
        pack_t* pak = nullptr;
        // Copying by fs_copyfiles is allowed only when the contents are wanted; merely asking for
        // a length copies nothing.
        koFile* f = OpenFileReadAfter(relativePath, FSOPEN_FOLDERS | FSOPEN_PACKS, after, &pak,
                                      buffer != nullptr, nullptr);
        if (f == nullptr) {
            return -1;
        }
        // Length and time are taken anew in each round, so on success they belong to the copy that
        // is handed out.
        len = f->Length();
        if (timestamp != nullptr) {
            *timestamp = f->Timestamp();
        }
        // A null buffer asks only for the length: nothing is allocated, read, counted or
        // journalled.
        if (buffer == nullptr) {
            CloseFile(f);
            return len;
        }
        buf = static_cast<char*>(Mem_ClearedAlloc(len + 1));
        const int got = f->Read(buf, len);
        // The cast holds because `pak` is set only when the file came from a pack, and such files
        // are koFile_InZip. It must be asked before CloseFile deletes the object.
        const bool damagedMember = pak != nullptr && static_cast<koFile_InZip*>(f)->IsDamaged();
        CloseFile(f);
        if (got == len) {
            break;
        }
        // Mends a fault: a file that gave fewer bytes than its length was
        // handed out with its text cut; it is not handed out.
        Mem_Free(buf);
        // A short read from a folder's file, or from a member not marked damaged, ends the search;
        // only a damaged member sends it on to another copy.
        if (!damagedMember) {
            return -1;
        }
        // Each round resumes behind the pack that failed, so the loop moves forward through the
        // list and ends at the latest when the list does.
        after = pak;
    }
    buffersLoaded++;
    buffersOutstanding++;
    *buffer = buf;
    buf[len] = '\0';

    // Recorded after the counting and only for a complete buffer, so each entry is one that a
    // replay can hand out.
    if (isConfig && eventLoop != nullptr && eventLoop->JournalLevel() == 1 &&
        eventLoop->journalDataFile != nullptr) {
        common->DPrintf("Writing %s to journal file.\n", relativePath);
        WriteFileToJournal(eventLoop->journalDataFile, buf, len);
    }
    return len;
}

void koFileSystemLocal::FreeFile(void* buffer) {
    CheckInitialized();
    if (buffer == nullptr) {
        common->FatalError("koFileSystemLocal::FreeFile( NULL )");
    }
    // Matches the increment in ReadFile and ReadFileFromJournal. The buffer must come from one of
    // them, as Mem_Free has to pair with their Mem_ClearedAlloc.
    buffersOutstanding--;
    Mem_Free(buffer);
}

int koFileSystemLocal::WriteFile(const char* relativePath, const void* buffer, int size,
                                 const char* basePath) {
    CheckInitialized();
    if (relativePath == nullptr || buffer == nullptr) {
        common->FatalError("koFileSystemLocal::WriteFile: NULL parameter");
    }
    // Mends a fault: the file was emptied and written in place, so a failed
    // write left a cut one; now the old file stays unless the new is whole.
    koReplacingFile out(relativePath, basePath);
    // A null File() means that the output could not be opened; then nothing is written. Commit
    // decides about success, so the byte count is returned only once it has succeeded.
    const int written = out.File() != nullptr ? out.File()->Write(buffer, size) : 0;
    if (!out.Commit()) {
        common->Printf("Failed to open %s\n", relativePath);
        return -1;
    }
    return written;
}

void koFileSystemLocal::CopyFile(const char* fromOSPath, const char* toOSPath) {
    common->Printf("copy %s to %s\n", fromOSPath, toOSPath);
    // Mends a fault: a target built from a name in the data could climb out of its folder.
    if (strstr(toOSPath, "..") != nullptr || strstr(toOSPath, "::") != nullptr) {
        common->Warning("CopyFile: refused unsafe path '%s'", toOSPath);
        return;
    }
    FILE* f = OpenOSFile(fromOSPath, "rb");
    if (f == nullptr) {
        return;
    }
    // The whole source is read into memory and closed before the target is touched, so a failed
    // read leaves the old target as it was.
    fseek(f, 0, SEEK_END);
    const long len = ftell(f);
    fseek(f, 0, SEEK_SET);
    std::vector<char> data(static_cast<size_t>(len > 0 ? len : 0));
    // A negative length is tested first, as the vector is empty then and a read of 0 bytes would
    // pass for success. An empty source is valid and gives an empty copy.
    if (len < 0 || fread(data.data(), 1, data.size(), f) != data.size()) {
        fclose(f);
        common->FatalError("short read in koFileSystemLocal::CopyFile()\n");
    }
    fclose(f);
    if (!WriteCopy(toOSPath, data.data(), data.size())) {
        common->FatalError("short write in koFileSystemLocal::CopyFile()\n");
    }
}

// Mends a fault: the target was emptied and written in place, so a failed
// write (a full disk) left a cut copy; the copy takes the name only whole.
// False on a short write; a target that cannot be created is said and true.
bool koFileSystemLocal::WriteCopy(const char* toOSPath, const char* data, size_t length) {
    // The folders must be there before the replacing file is opened beside or under them.
    CreateOSPath(toOSPath);
    koReplacingFile out(toOSPath);
    if (out.File() == nullptr) {
        common->Printf("could not create destination file\n");
        // Both CopyFile methods treat false as fatal, so true lets the program go on without the
        // copy.
        return true;
    }
    // A file's writes take an int: a copy past 2 GB goes in parts.
    const size_t part = size_t(1) << 30;
    // With 2,500,000,000 bytes the parts are 1,073,741,824, again 1,073,741,824 and then
    // 352,516,352. A length of 0 skips the loop, and Commit still puts an empty file in place.
    for (size_t at = 0; at < length; at += part) {
        const int want = static_cast<int>(std::min(part, length - at));
        if (out.File()->Write(data + at, want) != want) {
            return false;
        }
    }
    return out.Commit();
}

// Does for an open file, such as a pack member, what the other CopyFile does for a path. The
// caller keeps `src`, which is left at its end after the copy.
void koFileSystemLocal::CopyFile(koFile* src, const char* toOSPath) {
    common->Printf("copy %s to %s\n", src->GetName(), toOSPath);
    // Mends a fault: a target built from a name in the data could climb out of its folder.
    if (strstr(toOSPath, "..") != nullptr || strstr(toOSPath, "::") != nullptr) {
        common->Warning("CopyFile: refused unsafe path '%s'", toOSPath);
        return;
    }
    src->Seek(0, FS_SEEK_END);
    const int len = src->Tell();
    src->Seek(0, FS_SEEK_SET);
    // One byte more than needed, so that data() is a real pointer even for an empty file; the
    // extra byte is not written.
    std::vector<char> data(static_cast<size_t>(len > 0 ? len : 0) + 1);
    if (src->Read(data.data(), len) != len) {
        common->FatalError("Short read in koFileSystemLocal::CopyFile()\n");
    }
    if (!WriteCopy(toOSPath, data.data(), static_cast<size_t>(len > 0 ? len : 0))) {
        common->FatalError("Short write in koFileSystemLocal::CopyFile()\n");
    }
}

// Goes over the CD path and the save path, each only when set. The results of remove are ignored,
// as the file is often in just one of them.
void koFileSystemLocal::RemoveFile(const char* relativePath) {
    if (!CheckWritablePath(relativePath, "RemoveFile")) {
        return;
    }
    koStr OSPath;
    if (fs_cdpath.GetString()[0] != '\0') {
        OSPath = BuildOSPath(fs_cdpath.GetString(), gameFolder.c_str(), relativePath);
        remove(OSPath.c_str());
    }
    // When both roots are the same path, the first remove has already done the work.
    if (fs_savepath.GetString()[0] != '\0' &&
        koStr::Icmp(fs_savepath.GetString(), fs_cdpath.GetString()) != 0) {
        OSPath = BuildOSPath(fs_savepath.GetString(), gameFolder.c_str(), relativePath);
        remove(OSPath.c_str());
    }
    // Listings cached before the removal could still show the file.
    ClearDirCache();
}

namespace {

bool SyncOSPath(const char* OSPath, int flags) {
    // fsync works on the file and not on one stream, so a fresh read-only descriptor also flushes
    // what an earlier, closed one wrote. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = open(OSPath, flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// The new bytes reach the disk before they replace the old file, and the
// rename itself before success is reported: a crash in between leaves one
// whole file under the name, never an empty one.
bool ReplaceOSFile(const char* from, const char* to) {
    // The order matters: if the flush fails, the rename is not tried and the old file under `to`
    // stays. On POSIX, rename swaps the name in one step, provided both paths lie on the same file
    // system.
    if (!SyncOSPath(from, O_RDONLY) || rename(from, to) != 0) {
        return false;
    }
    koStr folder = to;
    folder.StripFilename();
    // The new name is stored in the folder, so the folder is flushed as well. Its result is not
    // passed on: the rename has already happened, and false would tell the caller that the old
    // file is still there.
    SyncOSPath(folder.c_str(), O_RDONLY | O_DIRECTORY);
    return true;
}

}  // namespace

bool koFileSystemLocal::RenameFile(const char* fromRelative, const char* toRelative, const char* basePath) {
    CheckInitialized();
    // Both names are checked, as either could otherwise lead out of the root.
    if (!CheckWritablePath(fromRelative, "RenameFile") || !CheckWritablePath(toRelative, "RenameFile")) {
        return false;
    }
    const char* root = basePath != nullptr ? cvarSystem->GetCVarString(basePath) : "";
    if (root == nullptr || root[0] == '\0') {
        root = fs_savepath.GetString();
    }
    const koStr rootPath = root;
    // Each result is copied into its own koStr at once: BuildOSPath reuses one buffer, and two
    // kept pointers would both show the second path.
    const koStr from = BuildOSPath(rootPath.c_str(), gameFolder.c_str(), fromRelative);
    const koStr to = BuildOSPath(rootPath.c_str(), gameFolder.c_str(), toRelative);
    ClearDirCache();
    return ReplaceOSFile(from.c_str(), to.c_str());
}

// Mends a fault: files named by their system path (a configuration reached
// through a link among them) were renamed without reaching the disk first.
bool koFileSystemLocal::RenameExplicitFile(const char* fromOSPath, const char* toOSPath) {
    CheckInitialized();
    ClearDirCache();
    // Both paths are used as given, without a root or game folder put in front. This replaces the
    // interface's default, which only renames.
    return ReplaceOSFile(fromOSPath, toOSPath);
}

bool koFileSystemLocal::RemoveFileInFolder(const char* relativePath, const char* gameFolder) {
    CheckInitialized();
    // The folder is one plain name: it may not lead out of the save path.
    if (!CheckWritablePath(relativePath, "RemoveFileInFolder") ||
        !CheckWritablePath(gameFolder, "RemoveFileInFolder") || strchr(gameFolder, '/') != nullptr) {
        return false;
    }
    // `gameFolder` is the parameter here, hiding the member of that name, so the file goes from
    // the folder the caller chose. Only the save path is touched.
    const koStr OSPath = BuildOSPath(fs_savepath.GetString(), gameFolder, relativePath);
    ClearDirCache();
    return remove(OSPath.c_str()) == 0;
}

findFileResult_t koFileSystemLocal::FindFile(const char* path, bool scheduleAddons) {
    pack_t* pak = nullptr;
    // The test really opens the file, so it has the effects of a read: the pack found in the
    // search path is marked referenced, and fs_copyfiles may copy a file from a folder.
    koFile* f = OpenFileReadFlags(path, FSOPEN_FOLDERS | FSOPEN_PACKS | FSOPEN_ADDONS, &pak, true, nullptr);
    if (f == nullptr) {
        return FIND_FILE_ABSENT;
    }
    // No pack means the file came from a folder of the search path, so it cannot be an addon's.
    if (pak == nullptr) {
        CloseFile(f);
        return FIND_FILE_PRESENT;
    }
    if (scheduleAddons && pak->isAddon) {
        ScheduleAddon(pak->checksum);
    }
    // `pak` belongs to the file system and not to the file, so it may still be read after the
    // close.
    CloseFile(f);
    // An addon pack that already takes part in the search counts as plain presence;
    // FIND_FILE_ADDON is kept for one that does not.
    if (pak->isAddon && !pak->addonSearched) {
        return FIND_FILE_ADDON;
    }
    return FIND_FILE_PRESENT;
}

// ---- read counts -------------------------------------------------------------------------------

void koFileSystemLocal::ResetReadCount() {
    bytesRead = 0;
}

int koFileSystemLocal::GetReadCount() {
    return bytesRead;
}

void koFileSystemLocal::AddToReadCount(int c) {
    // Zero and negative counts are dropped, so the -1 of a failed read cannot lower the total.
    if (c <= 0) {
        return;
    }
    bytesRead += c;
    // The session may not exist yet when files are read, hence the test.
    if (session != nullptr) {
        session->PacifierUpdate();
    }
}

// ---- touch commands ------------------------------------------------------------------------------

void koFileSystemLocal::TouchFile_f(const koCmdArgs& args) {
    // The count includes the command's own name, so 2 means exactly one argument.
    if (args.ArgCount() != 2) {
        common->Printf("Usage: touchFile <file>\n");
        return;
    }
    // The file is closed again unread: what counts is the effect of opening it, which marks its
    // pack referenced and may copy it as fs_copyfiles says.
    koFile* f = fileSystemLocal.OpenFileReadFlags(args.GetArg(1), FSOPEN_FOLDERS | FSOPEN_PACKS, nullptr,
                                                  true, nullptr);
    if (f != nullptr) {
        fileSystemLocal.CloseFile(f);
    }
}

void koFileSystemLocal::TouchFileList_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("Usage: touchFileList <filename>\n");
        return;
    }
    void* buffer = nullptr;
    const int len = fileSystemLocal.ReadFile(args.GetArg(1), &buffer, nullptr);
    // ReadFile sets the buffer to null before it searches, so this catches a missing or unreadable
    // list. An empty list still has a buffer and goes on to be freed below.
    if (buffer == nullptr) {
        return;
    }
    // Through the preprocessor, so a list may use defines and includes.
    koParser src(LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS |
                 LEXOPT_BACKSLASH_CONCAT);
    src.LoadMemory(static_cast<const char*>(buffer), len, args.GetArg(1));
    koToken token;
    // Each token is taken as one file name and touched as in TouchFile_f. A name that is not found
    // is passed over, and the loop goes on with the next.
    while (src.ReadToken(&token)) {
        common->Printf("%s\n", token.c_str());
        // Redraws after each name, so a long list shows its progress instead of a frozen screen.
        if (session != nullptr) {
            session->UpdateScreen(true);
        }
        koFile* f = fileSystemLocal.OpenFileReadFlags(token.c_str(), FSOPEN_FOLDERS | FSOPEN_PACKS, nullptr,
                                                      true, nullptr);
        if (f != nullptr) {
            fileSystemLocal.CloseFile(f);
        }
    }
    // Freed only after the last token, since the parser was given this memory to read from.
    fileSystemLocal.FreeFile(buffer);
}
