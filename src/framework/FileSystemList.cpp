// File listing, the directory cache, the "dir" and "dirtree" commands, mods
// and maps.
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystemLocal.h"
#include "library/CmdArgs.h"
#include "library/HashIndex.h"
#include "library/NameHash.h"
#include "library/Str.h"
#include "sys/Sys.h"

namespace {

// Merges loose folders and pack contents along the search path into single lists of names, and
// builds the lists of mods and maps. ListFiles and ListFilesTree split the extension string and
// pass it to GetFileList, which takes folder entries from ListOSFiles and pack entries from the
// member tables, while AddUnique drops repeats. Each name list is paired with one hash index that
// stores positions in it, so the two must be passed together. ListOSFiles keeps a ring of recent
// directory listings that lasts until ClearDirCache. The file and mod lists returned are heap
// objects the caller hands back to the matching Free method.
const declType_t DECL_MAPDEF_TYPE = static_cast<declType_t>(20);

// The length test keeps the compared pointer from falling before the start of the name. For
// "a.tga" and ".tga" the comparison starts at 5 - 4 = 1. An empty extension matches every name.
bool EndsWithNoCase(const char* name, int nameLen, const char* ext) {
    const int extLen = static_cast<int>(strlen(ext));
    return extLen <= nameLen && koStr::Icmp(name + nameLen - extLen, ext) == 0;
}

}  // namespace

// ---- directory cache ----------------------------------------------------------------

int koFileSystemLocal::ListOSFiles(const char* directory, const char* extension, koList<koStr>& list) {
    // A null extension is turned into an empty one first, so both forms find the same cache entry.
    if (extension == nullptr) {
        extension = "";
    }
    // The cache serves only the case-sensitive setting; otherwise the platform is asked on each
    // call.
    if (!fs_caseSensitiveOS.GetBool()) {
        return Sys_ListFiles(directory, extension, list);
    }
    for (int i = 1; i <= dirCacheUsed; i++) {
        // Slots are walked from the newest back. Adding DIR_CACHE_SIZE before the remainder keeps
        // the slot from going negative: with dirCacheNext at 0 and i at 1 it is the last slot.
        const int slot = (dirCacheNext - i + DIR_CACHE_SIZE) % DIR_CACHE_SIZE;
        if (dirCache[slot].Matches(directory, extension)) {
            list = dirCache[slot].names;
            return list.Num();
        }
    }
    const int count = Sys_ListFiles(directory, extension, list);
    // A failed listing is not cached, so a folder created later is seen by the next call.
    if (count == -1) {
        return -1;
    }
    // Once the ring is full, this overwrites the oldest listing.
    dirCache[dirCacheNext].Init(directory, extension, list);
    dirCacheNext = (dirCacheNext + 1) % DIR_CACHE_SIZE;
    if (dirCacheUsed < DIR_CACHE_SIZE) {
        dirCacheUsed++;
    }
    return count;
}

// Cached listings do not expire by themselves, so this has to run after files on disk change, or
// ListOSFiles may go on returning the old names.
void koFileSystemLocal::ClearDirCache() {
    folders.Forget();
    dirCacheNext = 0;
    dirCacheUsed = 0;
    for (int i = 0; i < DIR_CACHE_SIZE; i++) {
        dirCache[i].Clear();
    }
}

// ---- listing --------------------------------------------------------------------------

void koFileSystemLocal::GetExtensionList(const char* extension, koList<koStr>& extensionList) {
    // Splits at each '|' and at the end of the text. ".tga|.jpg" gives ".tga" from 0 to 4 and
    // ".jpg" from 5 to 9. An empty string still gives one empty entry, which matches every file,
    // whereas a list with no entries makes GetFileList return nothing.
    int start = 0;
    for (int i = 0;; i++) {
        if (extension[i] == '|' || extension[i] == '\0') {
            extensionList.Append(koStr(extension, start, i));
            start = i + 1;
            if (extension[i] == '\0') {
                break;
            }
        }
    }
}

// Mends a fault: the chain was the text hash of the name, a weighted sum of
// its letters, so a pack could list tens of thousands of names in one chain,
// each walked by the next. The chain is now a keyed hash of the name folded
// and of that text-hash chain, so two names still merge exactly when they
// compare equal ignoring case and the text hash put them in one chain.
int koFileSystemLocal::AddUnique(const char* name, koList<koStr>& list, koHashIndex& hashIndex) {
    // The mask works only if the hash size is a power of two, as the 1024 and 4096 used by the
    // callers are.
    const int mask = hashIndex.GetHashSize() - 1;
    const int textChain = koStr::TextHash(name) & mask;
    const uint64_t mixed = koNameHashFolded(name, koStr::lowerCaseCharacter) +
                           static_cast<uint64_t>(textChain) * koNumberHashMultiplier();
    // Shifting 64 bits right by 33 leaves 31, so the key is never a negative int.
    const int key = static_cast<int>(mixed >> 33);
    for (int i = hashIndex.First(key); i >= 0; i = hashIndex.Next(i)) {
        // A shared key does not prove equality, so the name is compared as well. The spelling
        // added first stays in the list, and later ones that differ only in case return its index.
        if (list[i].Icmp(name) == 0 && (koStr::TextHash(list[i].c_str()) & mask) == textChain) {
            return i;
        }
    }
    const int index = list.Append(koStr(name));
    hashIndex.Add(key, index);
    return index;
}

// Appends to list without clearing it, which lets GetFileListTree gather many folders into one
// list. The result is the total length of the list, not the number of names added by this call.
int koFileSystemLocal::GetFileList(const char* relativePath, const koList<koStr>& extensions,
                                   koList<koStr>& list, koHashIndex& hashIndex, bool fullRelativePath,
                                   const char* gamedir) {
    CheckInitialized();
    if (extensions.Num() == 0 || relativePath == nullptr) {
        return 0;
    }
    // Mends a fault: a listing of "/maps" found the folder's files but none of
    // the packs', and "../.." listed folders outside the game; one leading
    // separator is dropped and nothing that climbs out is listed, as for reads.
    if (relativePath[0] == '/' || relativePath[0] == '\\') {
        relativePath++;
    }
    if (strstr(relativePath, "..") != nullptr || strstr(relativePath, "::") != nullptr) {
        return 0;
    }
    const int relLen = static_cast<int>(strlen(relativePath));
    // Counts the path and the separator after it, so "maps" gives 5 and the root gives 0. The path
    // must come without a trailing slash: "maps/" would give 6, and no pack member directly in
    // maps would match.
    const int pathLength = relLen + (relLen > 0 ? 1 : 0);
    koStr prefix = relativePath;
    if (relLen > 0) {
        prefix += "/";
    }

    for (searchEntry_t* sp = searchPaths; sp != nullptr; sp = sp->next) {
        if (sp->folder != nullptr) {
            const searchFolder_t* folder = sp->folder;
            // The gamedir filter applies to folders only; packs are listed whatever its value.
            if (gamedir != nullptr && gamedir[0] != '\0' && folder->gameFolder.Cmp(gamedir) != 0) {
                continue;
            }
            koStr netpath = BuildOSPath(folder->rootPath.c_str(), folder->gameFolder.c_str(), relativePath);
            for (int e = 0; e < extensions.Num(); e++) {
                const koStr& ext = extensions[e];
                // The platform compares what follows the leading dot, so an
                // extension given without one is matched here by its ending.
                const bool byEnding = ext.Length() > 0 && ext[0] != '.' && ext.Cmp("/") != 0;
                koList<koStr> sysFiles;
                // With an extension that has no leading dot, the whole folder is requested and
                // filtered below. A folder that cannot be listed is skipped, since a path need not
                // exist under every root.
                if (ListOSFiles(netpath.c_str(), byEnding ? "" : ext.c_str(), sysFiles) < 0) {
                    continue;
                }
                if (ext.Cmp("/") == 0) {
                    // The platform may report the folder itself and its parent, which would send a
                    // tree listing round in circles or out of the folder.
                    sysFiles.Remove(koStr("."));
                    sysFiles.Remove(koStr(".."));
                }
                for (int j = 0; j < sysFiles.Num(); j++) {
                    if (byEnding && !EndsWithNoCase(sysFiles[j].c_str(), sysFiles[j].Length(), ext.c_str())) {
                        continue;
                    }
                    // Repeats are judged on the text that is stored: with full paths, equal file
                    // names in different folders stay apart.
                    if (fullRelativePath) {
                        koStr work = prefix;
                        work += sysFiles[j];
                        AddUnique(work.c_str(), list, hashIndex);
                    } else {
                        AddUnique(sysFiles[j].c_str(), list, hashIndex);
                    }
                }
            }
            continue;
        }

        pack_t* pak = sp->pack;
        // While server packs are set, other packs are hidden unless their status is PURE_NEVER.
        if (serverPaks.Num() > 0 && GetPackStatus(pak) != PURE_NEVER && !IsInServerPaks(pak)) {
            continue;
        }
        for (int m = 0; m < pak->numFiles; m++) {
            const koStr& name = pak->members[m].name;
            const int nameLen = name.Length();
            // This also drops the entry for the listed folder itself: "maps/" has length 5, no
            // more than pathLength.
            if (nameLen <= pathLength) {
                continue;
            }
            if (pathLength > 0) {
                // The character after the path must be a slash, or listing "maps" would also
                // accept "maps2/a.map". The case of the path is ignored.
                if (koStr::Icmpn(name.c_str(), relativePath, pathLength - 1) != 0 ||
                    name[pathLength - 1] != '/') {
                    continue;
                }
            }
            const char* rest = name.c_str() + pathLength;
            const char* slash = strchr(rest, '/');
            // A slash with more text after it means the member lies deeper. A slash at the very
            // end marks a direct subfolder, so for "maps" the entry "maps/game/" is kept and
            // "maps/game/a.map" is not.
            if (slash != nullptr && slash[1] != '\0') {
                continue;
            }
            bool fits = false;
            for (int e = 0; e < extensions.Num() && !fits; e++) {
                // Pack folders end in a slash, so the "/" extension picks them out with the same
                // test that files go through.
                fits = EndsWithNoCase(name.c_str(), nameLen, extensions[e].c_str());
            }
            if (!fits) {
                continue;
            }
            koStr entry = fullRelativePath ? prefix : koStr();
            entry += rest;
            // Without its slash a pack folder has the same text as a folder found on disk, and
            // AddUnique can merge the two.
            entry.StripTrailing('/');
            AddUnique(entry.c_str(), list, hashIndex);
        }
    }
    return list.Num();
}

// Goes depth first: the contents of the subfolders are added before the files of relativePath
// itself. The subfolders get their own list and index at each level, while list and hashIndex are
// shared by the whole recursion.
int koFileSystemLocal::GetFileListTree(const char* relativePath, const koList<koStr>& extensions,
                                       koList<koStr>& list, koHashIndex& hashIndex, const char* gamedir) {
    koList<koStr> folders(128);
    koHashIndex folderHash(1024, 128);
    koList<koStr> slash;
    slash.Append(koStr("/"));
    GetFileList(relativePath, slash, folders, folderHash, true, gamedir);
    for (int i = 0; i < folders.Num(); i++) {
        // Skipping an entry equal to the path being listed prevents endless recursion. Names that
        // start with a dot are not descended into.
        if (folders[i][0] == '.' || folders[i].Icmp(relativePath) == 0) {
            continue;
        }
        GetFileListTree(folders[i].c_str(), extensions, list, hashIndex, gamedir);
    }
    GetFileList(relativePath, extensions, list, hashIndex, true, gamedir);
    return list.Num();
}

// The extension must not be null, as GetExtensionList reads its first character. The result
// belongs to the caller until FreeFileList.
koFileList* koFileSystemLocal::ListFiles(const char* relativePath, const char* extension, bool sort,
                                         bool fullRelativePath, const char* gamedir) {
    koHashIndex hashIndex(4096, 4096);
    koList<koStr> extensionList;
    koFileList* fileList = new koFileList;
    fileList->basePath = relativePath;
    GetExtensionList(extension, extensionList);
    GetFileList(relativePath, extensionList, fileList->list, hashIndex, fullRelativePath, gamedir);
    if (sort) {
        // Sorting moves the entries, so the positions in hashIndex no longer hold. It must
        // therefore come after the last AddUnique.
        fileList->list.Sort(koListSortComparePaths<koStr>);
    }
    return fileList;
}

koFileList* koFileSystemLocal::ListFilesTree(const char* relativePath, const char* extension, bool sort,
                                             const char* gamedir) {
    koHashIndex hashIndex(4096, 4096);
    koList<koStr> extensionList;
    koFileList* fileList = new koFileList;
    fileList->basePath = relativePath;
    // Tree listings can be long, so the list grows in steps of 4096 entries to save reallocations.
    fileList->list.SetGranularity(4096);
    GetExtensionList(extension, extensionList);
    GetFileListTree(relativePath, extensionList, fileList->list, hashIndex, gamedir);
    if (sort) {
        fileList->list.Sort(koListSortComparePaths<koStr>);
    }
    return fileList;
}

void koFileSystemLocal::FreeFileList(koFileList* fileList) {
    delete fileList;
}

namespace {

// Does the work for both commands. A missing extension becomes an empty string, which lists
// everything.
void ListFolderCommand(const koCmdArgs& args, bool tree) {
    if (args.ArgCount() < 2 || args.ArgCount() > 3) {
        common->Printf(tree ? "usage: dirtree <directory> [extension]\n"
                            : "usage: dir <directory> [extension]\n");
        return;
    }
    koStr relativePath = args.GetArg(1);
    koStr extension = args.ArgCount() == 3 ? args.GetArg(2) : "";
    if (args.ArgCount() == 3 && extension[0] != '.') {
        // This is only a warning: GetFileList matches such an extension by its ending.
        common->Warning("extension should have a leading dot");
    }
    relativePath.BackSlashesToSlashes();
    // GetFileList needs the path without a trailing slash to match pack members.
    relativePath.StripTrailing('/');

    common->Printf(tree ? "Listing of %s/*%s /s\n" : "Listing of %s/*%s\n", relativePath.c_str(),
                   extension.c_str());
    common->Printf("---------------\n");
    koFileList* fileList = tree ? fileSystemLocal.ListFilesTree(relativePath.c_str(), extension.c_str())
                                : fileSystemLocal.ListFiles(relativePath.c_str(), extension.c_str());
    for (int i = 0; i < fileList->GetNumFiles(); i++) {
        common->Printf("%s\n", fileList->GetFile(i));
    }
    common->Printf("%d files\n", fileList->GetNumFiles());
    fileSystemLocal.FreeFileList(fileList);
}

}  // namespace

void koFileSystemLocal::Dir_f(const koCmdArgs& args) {
    ListFolderCommand(args, false);
}

void koFileSystemLocal::DirTree_f(const koCmdArgs& args) {
    ListFolderCommand(args, true);
}

// ---- mods ---------------------------------------------------------------------------------

koModList* koFileSystemLocal::ListMods() {
    koModList* list = new koModList;
    koCVar* const roots[] = {&fs_cdpath, &fs_basepath, &fs_savepath};

    for (koCVar* root : roots) {
        if (root->GetString()[0] == '\0') {
            continue;
        }
        koList<koStr> dirs;
        ListOSFiles(root->GetString(), "/", dirs);
        static const char* const skipped[] = {".", "..", "base", "pb"};
        for (const char* name : skipped) {
            dirs.Remove(koStr(name));
        }
        // Running backwards means a removal shifts only entries that have already been checked.
        for (int i = dirs.Num() - 1; i >= 0; i--) {
            if (dirs[i].HasUpper()) {
                dirs.RemoveIndex(i);
            }
        }
        for (int i = 0; i < dirs.Num(); i++) {
            koStr folder = BuildOSPath(root->GetString(), dirs[i].c_str(), "");
            koList<koStr> packs;
            ListOSFiles(folder.c_str(), ".pk4", packs);
            // A folder counts as a mod only if it directly holds a .pk4 file. One present under
            // several roots is listed once.
            if (packs.Num() == 0 || list->mods.FindIndex(dirs[i]) >= 0) {
                continue;
            }
            if (dirs[i].Cmp("velk") == 0 && !HasVELK()) {
                continue;
            }
            list->mods.Append(dirs[i]);
        }
    }

    // Sorting must come before the descriptions are gathered, because they are appended in the
    // order of the mods.
    list->mods.Sort([](const koStr* a, const koStr* b) { return koStr::Icmp(a->c_str(), b->c_str()); });

    for (int i = 0; i < list->mods.Num(); i++) {
        koStr description;
        bool found = false;
        // The first root with a readable description.txt wins. Only its first line is used, up to
        // 255 characters, and a mod without one shows its folder name.
        for (koCVar* root : roots) {
            koStr descPath = BuildOSPath(root->GetString(), list->mods[i].c_str(), "description.txt");
            FILE* f = OpenOSFile(descPath.c_str(), "r");
            if (f == nullptr) {
                continue;
            }
            char line[256];
            if (fgets(line, sizeof(line), f) != nullptr) {
                description = line;
                fclose(f);
                found = true;
                break;
            }
            common->DWarning("Error reading %s", descPath.c_str());
            fclose(f);
        }
        list->descriptions.Append(found ? description : list->mods[i]);
    }

    // The base game is put first with an empty mod name. Both lists get an entry at 0, which keeps
    // them in step, and inserting after the sort keeps it on top.
    list->mods.Insert(koStr(""), 0);
    list->descriptions.Insert(koStr("Tarnwick"), 0);
    return list;
}

void koFileSystemLocal::FreeModList(koModList* modList) {
    delete modList;
}

// ---- maps ----------------------------------------------------------------------------------

int koFileSystemLocal::GetNumMaps() {
    // Counts the declared maps, then those of addon packs on the search path, then those in
    // addonPaks. GetMapDecl must walk the same sources in the same order, or its indices would not
    // fit this count.
    int count = declManager != nullptr ? declManager->GetNumDecls(DECL_MAPDEF_TYPE) : 0;
    const searchEntry_t* const chains[] = {searchPaths, addonPaks};
    for (const searchEntry_t* chain : chains) {
        for (const searchEntry_t* sp = chain; sp != nullptr; sp = sp->next) {
            if (sp->pack != nullptr && sp->pack->isAddon && sp->pack->addonInfo != nullptr) {
                count += sp->pack->addonInfo->mapDecls.Num();
            }
        }
    }
    return count;
}

// The returned pointer refers to mapDeclDict, which the next successful call overwrites, so a
// caller that needs two maps at once must copy the first.
const koDict* koFileSystemLocal::GetMapDecl(int index) {
    const int numDecls = declManager != nullptr ? declManager->GetNumDecls(DECL_MAPDEF_TYPE) : 0;
    // Mends a fault: a negative index went to the declaration list, which a
    // program without a declaration manager read through a null pointer.
    if (index < 0) {
        return nullptr;
    }
    if (index < numDecls) {
        const koDecl* decl = declManager->DeclByIndex(DECL_MAPDEF_TYPE, index, true);
        if (decl == nullptr) {
            common->Error("koFileSystemLocal::GetMapDecl %d: not found\n", index);
        }
        mapDeclDict = static_cast<const koDeclEntityDef*>(decl)->dict;
        // The name is added to the copy, not to the declaration's own dictionary.
        mapDeclDict.Set("path", decl->GetName());
        return &mapDeclDict;
    }
    // With 10 declared maps and addon packs of 2 and 3 maps, index 13 leaves 3. The first pack
    // takes off 2, and the remaining 1 picks the second map of the second pack. Index 15 runs past
    // the end and gives null.
    int remaining = index - numDecls;
    const searchEntry_t* const chains[] = {searchPaths, addonPaks};
    for (const searchEntry_t* chain : chains) {
        for (const searchEntry_t* sp = chain; sp != nullptr; sp = sp->next) {
            if (sp->pack == nullptr || !sp->pack->isAddon || sp->pack->addonInfo == nullptr) {
                continue;
            }
            const koList<koDict*>& maps = sp->pack->addonInfo->mapDecls;
            if (remaining < maps.Num()) {
                mapDeclDict = *maps[remaining];
                return &mapDeclDict;
            }
            remaining -= maps.Num();
        }
    }
    return nullptr;
}

// Writes the name of an image into buf, trying the usual places first, then the addon packs, then
// the stock images.
void koFileSystemLocal::FindMapScreenshot(const char* path, char* buf, int len) {
    koStr mapname = path;
    mapname.StripPath();
    mapname.StripFileExtension();

    static const char* const places[] = {"guis/assets/loading/%s.tga", "guis/assets/loading/thumbs/%s.tga",
                                         "gfx/guis/loadscreens/%s.tga"};
    for (const char* place : places) {
        koStr::snPrintf(buf, len, place, mapname.c_str());
        // No buffer is passed because only the result matters here: -1 means there is no such
        // file.
        if (ReadFile(buf, nullptr, nullptr) != -1) {
            return;
        }
    }

    koStr addonImage = va("gfx/guis/loadscreens/%s.tga", mapname.c_str());
    // An image found in an addon pack is written to the save path under another name, and buf
    // returns the name of that copy.
    koFile* file = OpenFileReadFlags(addonImage.c_str(), FSOPEN_ADDONS);
    if (file != nullptr) {
        const int length = file->Length();
        // The extra byte keeps the vector from being empty, so data() is a usable pointer even for
        // a file of length 0.
        std::vector<char> data(static_cast<size_t>(length > 0 ? length : 0) + 1);
        file->Read(data.data(), length);
        CloseFile(file);
        koStr::snPrintf(buf, len, "guis/assets/splash/addon/%s.tga", mapname.c_str());
        WriteFile(buf, data.data(), length, "fs_savepath");
        return;
    }
    koStr::snPrintf(buf, len, "guis/assets/loading/loading.tga");
    // The last name is returned without checking that the file exists.
    if (ReadFile(buf, nullptr, nullptr) == -1) {
        koStr::snPrintf(buf, len, "gfx/guis/loadscreens/generic.tga");
    }
}
