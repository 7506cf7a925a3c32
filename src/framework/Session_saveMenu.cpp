// The save-game page of the main and restart menus: the saves of every game
// folder, newest first, their details in the GUI's state, and the load, save,
// delete and detail commands.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "framework/SessionLocal.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Lexer.h"
#include "library/Lib.h"
#include "library/Token.h"
#include "renderer/Material.h"
#include "sys/Sys.h"

namespace {

// Stands in for the time of a save that cannot be opened. It is a positive number in 64 bits; only
// when its low 32 bits are read as signed does it become the -1 on which the sort order relies.
constexpr int64_t MISSING_TIMESTAMP = 0xFFFFFFFF;

// Builds the path of each file belonging to a save from one stem, so that "quick" with ".txt"
// gives savegames/quick.txt. The path names no game folder; callers pass that separately.
koStr SavePath(const char* saveName, const char* extension) {
    koStr path = "savegames/";
    path += saveName;
    path.SetFileExtension(extension);
    return path;
}

// Treats an empty folder name like a null one, as the names come from a cvar or a list row and
// either may be empty. The result is the caller's own pointer and lives no longer than it.
const char* FolderOrNull(const char* gameDir) {
    return (gameDir != nullptr && gameDir[0] != '\0') ? gameDir : nullptr;
}

// Reads up to three quoted tokens of a description file.
bool ReadDescriptionTokens(const koStr& path, const char* gameDir, koStr (&out)[3]) {
    // Cleared before anything can fail: a missing or short file then leaves empty strings, never
    // what the caller had there before.
    for (koStr& s : out) {
        s.Clear();
    }
    koFile* file = fileSystem->OpenFileRead(path.c_str(), true, FolderOrNull(gameDir));
    if (file == nullptr) {
        return false;
    }
    const int length = file->Length();
    koStr text;
    if (length > 0) {
        // Gives the string its full length first, so the read can write straight into its storage.
        // An empty file skips this, since there would be no first character to point at.
        text.Fill(' ', length);
        const int got = file->Read(&text[0], length);
        // A short read keeps just the bytes that arrived, and a failed one leaves an empty text,
        // so the padding blanks are not parsed as content.
        text.CapLength(got > 0 ? got : 0);
    }
    fileSystem->CloseFile(file);

    // The description, map name and screenshot are quoted strings that follow one another; if
    // adjacent strings were joined, all three would arrive as the first token.
    koLexer lexer(LEXOPT_SILENT_ERRORS | LEXOPT_NO_STRING_CONCAT);
    lexer.LoadMemory(text.c_str(), text.Length(), path.c_str(), 1);
    koToken token;
    for (koStr& s : out) {
        if (!lexer.ReadToken(&token)) {
            break;
        }
        s = token.c_str();
    }
    // True says that the file was opened, not that it held anything; callers must still test the
    // tokens.
    return true;
}

}  // namespace

// Fills all three results on every call and returns false when the description is empty. A missing
// file and one without a description therefore look alike, and the callers fall back to the save's
// own name.
bool Session_LoadSaveGameDetails(const char* saveName, const char* gameDir, koStr& description,
                                 koStr& mapName, koStr& screenshot) {
    koStr tokens[3];
    ReadDescriptionTokens(SavePath(saveName, ".txt"), gameDir, tokens);
    description = tokens[0];
    mapName = tokens[1];
    screenshot = tokens[2];
    return !description.IsEmpty();
}

namespace {

// Takes the time from the .save file itself, not from its description, so a save without a .txt is
// still dated. The file is opened just for this and closed again.
int64_t Session_GetSaveGameTimestamp(const char* saveName, const char* gameDir) {
    koFile* file = fileSystem->OpenFileRead(SavePath(saveName, ".save").c_str(), true, FolderOrNull(gameDir));
    if (file == nullptr) {
        return MISSING_TIMESTAMP;
    }
    const int64_t stamp = file->Timestamp();
    fileSystem->CloseFile(file);
    return stamp;
}

// Removal needs a folder by name, unlike the reads above, which accept null. An empty folder
// becomes the current fs_game, and if that is empty too, "base".
void Session_RemoveSaveGameFile(const char* saveName, const char* gameDir, const char* extension) {
    koStr folder = FolderOrNull(gameDir) != nullptr ? gameDir : cvarSystem->GetCVarString("fs_game");
    if (folder.IsEmpty()) {
        folder = "base";
    }
    fileSystem->RemoveFileInFolder(SavePath(saveName, extension).c_str(), folder.c_str());
}

// Newest first; the sign of the 32-bit difference of the low halves decides,
// so a missing file's stamp (all ones, -1) sorts last.
int koListSaveGameCompare(const fileTIME_T* a, const fileTIME_T* b) {
    // With a at 100 and b at 300 the difference is 200, the result 1, and a goes after b. The
    // subtraction is unsigned so that it wraps in a defined way; the order holds for stamps less
    // than 2^31 apart.
    const uint32_t diff = static_cast<uint32_t>(b->timeStamp) - static_cast<uint32_t>(a->timeStamp);
    const int32_t signedDiff = static_cast<int32_t>(diff);
    return signedDiff > 0 ? 1 : (signedDiff < 0 ? -1 : 0);
}

int ListSaveGameCompare(const void* a, const void* b) {
    return koListSaveGameCompare(static_cast<const fileTIME_T*>(a), static_cast<const fileTIME_T*>(b));
}

}  // namespace

// Names and folders stay parallel in the order of discovery; only fileTimes is sorted. Each
// entry's index leads back to its name and folder, so callers must walk fileTimes and go through
// that index.
void koSessionLocal::GetSaveGameList(koList<koStr>& fileList, koList<fileTIME_T>& fileTimes,
                                     koList<koStr>* fileDirs) {
    fileList.Clear();
    fileTimes.Clear();
    if (fileDirs != nullptr) {
        fileDirs->Clear();
    }
    koList<koStr> dirs;
    // The order matters: a name found in an earlier folder hides the same name in a later one.
    Session_AddUniqueSaveGameSearchDir(dirs, cvarSystem->GetCVarString("fs_game"));
    Session_AddUniqueSaveGameSearchDir(dirs, "tarnwick");
    Session_AddUniqueSaveGameSearchDir(dirs, "base");

    for (int d = 0; d < dirs.Num(); d++) {
        koFileList* files = fileSystem->ListFiles("savegames", ".save", false, false, dirs[d].c_str());
        if (files == nullptr) {
            continue;
        }
        for (int i = 0; i < files->GetNumFiles(); i++) {
            koStr name = files->GetFile(i);
            // A leading slash would make equal names from two listings compare as different, and
            // would double the slash in the path built from the name.
            while (name.Length() > 0 && name[0] == '/') {
                name = name.Right(name.Length() - 1);
            }
            name.StripFileExtension();
            bool seen = false;
            for (int k = 0; k < fileList.Num() && !seen; k++) {
                seen = fileList[k].Cmp(name.c_str()) == 0;
            }
            if (seen) {
                continue;
            }
            fileTIME_T entry;
            entry.index = fileList.Append(name);
            // Read from the folder just listed, so the stamp belongs to this very save and not to
            // a namesake elsewhere.
            entry.timeStamp = Session_GetSaveGameTimestamp(name.c_str(), dirs[d].c_str());
            fileTimes.Append(entry);
            if (fileDirs != nullptr) {
                fileDirs->Append(dirs[d]);
            }
        }
        fileSystem->FreeFileList(files);
    }
    if (fileTimes.Num() > 1) {
        // Entries with equal stamps come out in no particular order, as qsort is not stable.
        std::qsort(fileTimes.Ptr(), static_cast<size_t>(fileTimes.Num()), sizeof(fileTIME_T),
                   ListSaveGameCompare);
    }
}

// Rebuilds the page from disk. saveGameNames and saveGameDirs are filled in the sorted order, so
// the row number the GUI reports indexes both directly; HandleSaveGameMenuCommand depends on that.
void koSessionLocal::SetSaveGameGuiVars() {
    if (activeGui == nullptr) {
        return;
    }
    saveGameNames.Clear();
    saveGameDirs.Clear();
    koList<koStr> names;
    koList<fileTIME_T> times;
    koList<koStr> dirs;
    GetSaveGameList(names, times, &dirs);

    const int n = times.Num();
    saveGameNames.SetNum(n);
    saveGameDirs.SetNum(n);
    for (int i = 0; i < n; i++) {
        // From a sorted row to the place of discovery: if the newest save was the third one found,
        // times[0].index is 2 and row 0 shows names[2].
        const int index = times[i].index;
        saveGameNames[i] = names[index];
        saveGameDirs[i] = index >= 0 && index < dirs.Num() ? dirs[index] : koStr();

        koStr description;
        koStr mapName;
        koStr screenshot;
        koStr row = Session_LoadSaveGameDetails(saveGameNames[i].c_str(), saveGameDirs[i].c_str(),
                                                description, mapName, screenshot)
                        ? description
                        : saveGameNames[i];
        row += "\t";
        row += Sys_TimeStampToStr(times[i].timeStamp);
        activeGui->SetStateString(va("loadgame_item_%i", i), row.c_str());
    }
    // Cuts off the row left by a longer list: going from four saves to three rewrites items 0 to 2
    // and deletes item 3 here.
    activeGui->DeleteStateVar(va("loadgame_item_%i", n));
    // Until the player picks a row, -1 makes the load, delete and detail commands do nothing.
    activeGui->SetStateString("loadgame_sel_0", "-1");
    activeGui->SetStateString("loadgame_shot", "guis/assets/blankLevelShot");
    // Mends a fault: the details of the save selected before (perhaps one
    // just deleted) stayed on the page; nothing is selected in the new list.
    for (const char* key : {"saveGameDescription", "saveGameDate", "saveGameTime"}) {
        activeGui->SetStateString(key, "");
    }
}

// The GUI is told of the change after the variables are set, so it sees the finished list.
void koSessionLocal::RefreshSaveGameList() {
    SetSaveGameGuiVars();
    if (activeGui != nullptr) {
        activeGui->StateChanged(com_frameTime);
    }
}

// On entry icmd stands just past the command word, and an argument used here moves it on. True
// means the command was recognised, even if there was nothing to do; false leaves it to the
// caller.
bool koSessionLocal::HandleSaveGameMenuCommand(koCmdArgs& args, int& icmd) {
    const char* cmd = args.GetArg(icmd - 1);
    const int row = activeGui != nullptr ? activeGui->GetStateInt("loadgame_sel_0", "0") : -1;
    const bool validRow = row >= 0 && row < saveGameNames.Num();
    const char* rowDir = row >= 0 && row < saveGameDirs.Num() ? saveGameDirs[row].c_str() : nullptr;

    if (koStr::Icmp(cmd, "loadGame") == 0) {
        if (validRow) {
            LoadGame(saveGameNames[row].c_str(), rowDir);
        }
        return true;
    }

    if (koStr::Icmp(cmd, "saveGame") == 0) {
        const koStr name = activeGui != nullptr ? activeGui->GetStateString("saveGameName", "") : "";
        // This also covers a missing GUI, which yields an empty name, so activeGui can be used
        // without a test further down.
        if (name.IsEmpty()) {
            return true;
        }
        if (icmd < args.ArgCount()) {
            // A nonzero argument is the player's consent to overwrite and skips the check for an
            // existing save. The argument is consumed even when it is zero.
            const int confirmed = std::atoi(args.GetArg(icmd++));
            if (confirmed != 0) {
                SaveGame(name.c_str(), false);
                RefreshSaveGameList();
                return true;
            }
        }
        // The scrubbed copy serves to look for the file; SaveGame is given the name as typed.
        koStr scrubbed = name;
        ScrubSaveGameFileName(scrubbed);
        const koStr path = "savegames/" + scrubbed + ".save";
        const char* game = cvarSystem->GetCVarString("fs_game");
        koFile* existing = fileSystem->OpenFileRead(path.c_str(), true, FolderOrNull(game));
        if (existing == nullptr) {
            SaveGame(name.c_str(), false);
            RefreshSaveGameList();
            return true;
        }
        fileSystem->CloseFile(existing);
        koStr tokens[3];
        const bool read = ReadDescriptionTokens(SavePath(scrubbed.c_str(), ".txt"), nullptr, tokens);
        // A third token in the existing description, its screenshot, selects the autosave event;
        // otherwise the GUI gets the ordinary overwrite event. Nothing is saved on this path.
        activeGui->HandleNamedEvent(read && !tokens[2].IsEmpty() ? "autosaveOverwriteError"
                                                                 : "saveGameOverwrite");
        return true;
    }

    if (koStr::Icmp(cmd, "deleteGame") == 0) {
        if (validRow) {
            for (const char* extension : {".save", ".tga", ".txt"}) {
                Session_RemoveSaveGameFile(saveGameNames[row].c_str(), rowDir, extension);
            }
            // Only after the loop, because the refresh clears the lists that the row's name and
            // rowDir point into.
            RefreshSaveGameList();
        }
        return true;
    }

    if (koStr::Icmp(cmd, "updateSaveGameInfo") == 0) {
        // A valid row implies a GUI, since without one the row is -1.
        if (!validRow) {
            return true;
        }
        const koStr& base = saveGameNames[row];
        koStr description;
        koStr mapName;
        koStr screenshot;
        if (!Session_LoadSaveGameDetails(base.c_str(), rowDir, description, mapName, screenshot)) {
            description = base;
            mapName = base;
            screenshot.Clear();
        }
        // A save that names no screenshot uses the picture stored beside it under its own name.
        if (screenshot.IsEmpty()) {
            screenshot = va("savegames/%s.tga", base.c_str());
        }
        // A shot written since the page was last shown must not come from
        // the image cache.
        const koMaterial* material = declManager->FindMaterial(screenshot.c_str(), true);
        if (material != nullptr) {
            material->ReloadImages(false);
        }
        activeGui->SetStateString("loadgame_shot", screenshot.c_str());
        description.RemoveColors();
        // The saveGame command reads this variable back as the name to save under, so picking a
        // row offers its description for reuse.
        activeGui->SetStateString("saveGameName", description.c_str());
        // Despite the variable's name, this is the map name; the description has gone into
        // saveGameName.
        activeGui->SetStateString("saveGameDescription", mapName.c_str());

        const koStr stamp = Sys_TimeStampToStr(Session_GetSaveGameTimestamp(base.c_str(), rowDir));
        const int tab = stamp.Find('\t');
        // Splits at the tab: in a stamp of 16 characters with the tab at 10, the date is the first
        // 10 and the time the last 16 - 10 - 1 = 5. Without a tab the whole text goes to the time.
        if (tab >= 0) {
            activeGui->SetStateString("saveGameDate", stamp.Left(tab).c_str());
            activeGui->SetStateString("saveGameTime", stamp.Right(stamp.Length() - tab - 1).c_str());
        } else {
            activeGui->SetStateString("saveGameDate", "");
            activeGui->SetStateString("saveGameTime", stamp.c_str());
        }
        return true;
    }
    return false;
}
