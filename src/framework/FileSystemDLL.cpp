// Finding the game module and the effects runtime, extracting them from packs.
#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystemLocal.h"
#include "library/Str.h"
#include "sys/Sys.h"

// Finds the library file for a module name and returns its full path, or an empty string when
// there is none. With no server packs set, FindDLL tries the executable's folder, then eligible
// packs on the search path, then loose folders. With server packs set, it looks only in the pack
// that gameCodePackChecksum already names, so that field must be filled in beforehand.
// MayServeGameCode filters the packs in both modes. A library found in a pack is copied to the
// save path and reopened there, because the caller needs the path of a file on disk.
bool koFileSystemLocal::MayServeGameCode(const pack_t* pak) const {
    // Mends a fault: code runs with the engine's rights, and a pack a server
    // sent (or any pack in the save path) could hand it in unchecked; game code
    // comes only from packs of the local install.
    return !pak->isNew && !pak->inSaveArea;
}

// Outside pure mode, gameCodeChecksum and gameCodePackChecksum change only when updateChecksum is
// set. In pure mode a library that is found updates gameCodeChecksum whatever the flag says.
void koFileSystemLocal::FindDLL(const char* name, char dllPath[1024], bool updateChecksum) {
    char dllName[256];
    sys->DLL_GetFileName(name, dllName, sizeof(dllName));
    dllName[sizeof(dllName) - 1] = '\0';
    // The hash is taken once and selects the chain to walk in each pack, so it has to come from
    // the same name that is compared below.
    const int dllHash = HashFileName(dllName);

    koFile* dllFile = nullptr;
    bool pureMode = serverPaks.Num() > 0;

    if (!pureMode) {
        koStr exeFolder = Sys_EXEPath();
        exeFolder.StripFilename();
        if (exeFolder.Length() > 0) {
            const char* game = fs_game.GetString()[0] != '\0' ? fs_game.GetString() : "tarnwick";
            koStr direct = exeFolder;
            direct.AppendPath(dllName);
            koStr inGame = exeFolder;
            inGame.AppendPath(game);
            inGame.AppendPath(dllName);
            // The effects runtime is looked for beside the executable first, every other module in
            // the game's subfolder first. With fs_game set to "mymod", a game module is tried as
            // mymod/<dllName> under that folder and then as <dllName> directly in it.
            const bool effects = koStr::Icmp(name, "libvfe-m7") == 0;
            const koStr* order[2] = {effects ? &direct : &inGame, effects ? &inGame : &direct};
            for (const koStr* candidate : order) {
                dllFile = OpenExplicitFileRead(candidate->c_str());
                if (dllFile != nullptr) {
                    break;
                }
            }
            if (dllFile != nullptr && updateChecksum) {
                gameCodeChecksum = GetFileChecksum(dllFile);
                // Zero records that the library came from a loose file and not from a pack.
                gameCodePackChecksum = 0;
            }
        }

        if (dllFile == nullptr) {
            // Game-code packs only, not referenced by the lookup.
            pack_t* pak = nullptr;
            koFile* member = nullptr;
            // Search path order decides between packs. The walk ends at the first member that can
            // be read; if a matching member fails to open, member stays null and the next pack is
            // tried.
            for (searchEntry_t* sp = searchPaths; sp != nullptr && member == nullptr; sp = sp->next) {
                pack_t* candidate = sp->pack;
                // Entries without a pack are folders. An empty chain for this hash proves the
                // library is not in the pack, which spares the other tests.
                if (candidate == nullptr || candidate->hashChains[dllHash] == nullptr ||
                    !MayServeGameCode(candidate)) {
                    continue;
                }
                // The status is worked out once per pack and kept: 0 is not yet examined, 1 has a
                // binary.conf, 2 has none. Only packs with status 1 go on to be searched.
                if (candidate->gameCodeStatus == 0) {
                    bool found = false;
                    for (fileInPack_s* m = candidate->hashChains[HashFileName("binary.conf")]; m && !found;
                         m = m->next) {
                        found = !FilenameCompare(m->name.c_str(), "binary.conf");
                    }
                    candidate->gameCodeStatus = found ? 1 : 2;
                }
                if (candidate->gameCodeStatus != 1) {
                    continue;
                }
                for (fileInPack_s* m = candidate->hashChains[dllHash]; m != nullptr; m = m->next) {
                    // Different names can share a chain, so the hash alone does not prove a match.
                    if (!FilenameCompare(m->name.c_str(), dllName)) {
                        member = ReadFileFromZip(candidate, m, dllName);
                        pak = candidate;
                        break;
                    }
                }
            }
            if (member != nullptr) {
                common->Printf("found DLL in pak file: %s\n", member->GetFullPath());
                koStr target = RelativePathToOSPath(dllName, "fs_savepath");
                // The member is closed only after the copy has read it, and the copy is then
                // opened in its place, so that the path returned at the end is the extracted
                // file's.
                CopyFile(member, target.c_str());
                CloseFile(member);
                dllFile = OpenFileReadFlags(dllName, FSOPEN_FOLDERS);
                if (dllFile == nullptr) {
                    common->Error("DLL extraction to fs_savepath failed\n");
                }
                if (updateChecksum) {
                    gameCodeChecksum = GetFileChecksum(dllFile);
                    gameCodePackChecksum = pak->checksum;
                }
            }
        }

        if (dllFile == nullptr) {
            // The last resort is a loose file in the search folders. Its checksum is then looked
            // up among the packs, and the pack checksum stays 0 if no pack holds the same file.
            dllFile = OpenFileReadFlags(dllName, FSOPEN_FOLDERS);
            if (dllFile != nullptr && updateChecksum) {
                gameCodeChecksum = GetFileChecksum(dllFile);
                pack_t* pak = FindPakForFileChecksum(dllName, gameCodeChecksum, false);
                gameCodePackChecksum = pak != nullptr ? pak->checksum : 0;
            }
        }
    } else {
        // There is no fallback here: if this pack is unknown, not eligible or lacks the library,
        // dllFile stays null and the result is empty.
        pack_t* pak = GetPackForChecksum(gameCodePackChecksum, false);
        if (pak == nullptr) {
            common->Warning("FindDLL in pure mode: game pak not found ( 0x%x )\n", gameCodePackChecksum);
        } else if (!MayServeGameCode(pak)) {
            common->Warning("FindDLL in pure mode: game pak %s is not part of the local install\n",
                            pak->fileName.c_str());
        } else {
            for (fileInPack_s* m = pak->hashChains[dllHash]; m != nullptr; m = m->next) {
                if (FilenameCompare(m->name.c_str(), dllName)) {
                    continue;
                }
                koFile* member = ReadFileFromZip(pak, m, dllName);
                if (member == nullptr) {
                    continue;
                }
                common->Printf("found DLL in game pak file: %s\n", pak->fileName.c_str());
                koStr target = RelativePathToOSPath(dllName, "fs_savepath");
                CopyFile(member, target.c_str());
                CloseFile(member);
                dllFile = OpenFileReadFlags(dllName, FSOPEN_FOLDERS);
                if (dllFile == nullptr) {
                    common->Error("DLL extraction to fs_savepath failed\n");
                }
                gameCodeChecksum = GetFileChecksum(dllFile);
                // Mends a fault: each further member of the same name was extracted
                // over the first and opened again, leaking the file opened before.
                break;
            }
        }
    }

    koStr result;
    if (dllFile != nullptr) {
        // The path is taken before closing, since the file object cannot be used afterwards.
        result = dllFile->GetFullPath();
        CloseFile(dllFile);
    } else if (updateChecksum) {
        // Both values are cleared so that those of an earlier search do not pass for this one.
        gameCodeChecksum = 0;
        gameCodePackChecksum = 0;
    }
    koStr::snPrintf(dllPath, 256, "%s", result.c_str());
}
