// Save games: the game file, its screenshot and its description, the search
// across game folders, loading, quick load and the small save-message GUI.

#include <cstring>
#include <memory>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/Console.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Game.h"
#include "framework/SessionLocal.h"
#include "framework/UsercmdGen.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"
#include "renderer/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorld.h"
#include "sys/Sys.h"

namespace {

// Written at the head of each new save. ReadSaveHeader accepts this word or SAVE_HEADER_OWN,
// ignoring case.
constexpr const char* SAVE_HEADER = "Vantor";
constexpr const char* SAVE_HEADER_OWN = "Tarnwick";
// SaveGame writes this number. LoadGame restores the game data only for this version or
// SAVE_VERSION_OLD; any other number just starts the save's map.
constexpr int SAVE_VERSION = 114;
constexpr int SAVE_VERSION_OLD = 1;
constexpr int MIN_SAVE_FREE_MB = 25;
constexpr int SAVE_MESSAGE_MS = 3000;
// Serves both as the time the confirm message stays up and as the window in which a second quick
// load counts as the confirmation.
constexpr int QUICK_LOAD_CONFIRM_MS = 5000;
// A language key, not the name itself. The translated text becomes the save name, so quick saves
// made under languages with different texts lie in different files.
constexpr const char* QUICK_SAVE_NAME = "#str_07178";
constexpr int MAX_HEADER_LENGTH = 64;
constexpr int MAX_MAP_NAME_LENGTH = 256;

// Without a dictionary the key comes back unchanged, so callers get usable text either way.
const char* LanguageText(const char* text) {
    const koLangDict* dict = common->GetLanguageDict();
    return dict != nullptr ? dict->GetString(text) : text;
}

// Doubles backslashes and escapes double quotes so the line reads back as one
// quoted token.
koStr EscapeDescriptionLine(const char* text) {
    koStr out;
    for (const char* c = text; *c != '\0'; c++) {
        if (*c == '\\' || *c == '"') {
            out += '\\';
        }
        out += *c;
    }
    return out;
}

// Leaves `paused` null when there is no sound system or nothing was playing; ResumeAfterSave then
// does nothing and never touches a null sound system.
void PauseForSave(koSoundWorld*& paused) {
    paused = soundSystem != nullptr ? soundSystem->GetPlayingSoundWorld() : nullptr;
    if (paused != nullptr) {
        paused->Pause();
        soundSystem->SetPlayingSoundWorld(nullptr);
    }
}

void ResumeAfterSave(koSoundWorld* paused) {
    if (paused != nullptr) {
        soundSystem->SetPlayingSoundWorld(paused);
        paused->UnPause();
    }
}

// A length-prefixed string of at most `maxLength` bytes, read whole. Mends a
// fault: a damaged save's length asked for any amount of memory or read past its end.
bool ReadBoundedString(koFile* f, koStr& out, int maxLength) {
    int len = 0;
    if (f->ReadInt(len) != static_cast<int>(sizeof(len))) {
        return false;
    }
    len = LittleLong(len);
    // The length is checked before any memory is taken for it. With a limit of 64, a stored 6 goes
    // on to read six bytes, while 65 or -1 is refused at once.
    if (len < 0 || len > maxLength) {
        return false;
    }
    // Fill gives the string its full size so the bytes can be read straight into it. After a short
    // read it holds partial text, so callers must go by the result and not by `out`.
    out.Fill(' ', len);
    return len == 0 || f->Read(&out[0], len) == len;
}

}  // namespace

// Keeps the order of first insertion, which is the order of the search. Null or empty names are
// dropped, so callers may pass an unset folder without testing it.
void Session_AddUniqueSaveGameSearchDir(koList<koStr>& dirs, const char* dir) {
    if (dir == nullptr || dir[0] == '\0') {
        return;
    }
    for (int i = 0; i < dirs.Num(); i++) {
        if (dirs[i].Cmp(dir) == 0) {
            return;
        }
    }
    dirs.Append(koStr(dir));
}

// The first folder holding the file wins: the caller's, then fs_game, then the two fixed ones.
// With no caller folder and fs_game set to "base", the list is "base", "tarnwick", as the second
// "base" is a duplicate. The caller must close the returned file; on failure `foundDir` is
// emptied.
koFile* Session_OpenSaveGameReadHandle(const char* relativePath, const char* gameDir, koStr* foundDir) {
    koList<koStr> dirs;
    Session_AddUniqueSaveGameSearchDir(dirs, gameDir);
    Session_AddUniqueSaveGameSearchDir(dirs, cvarSystem->GetCVarString("fs_game"));
    Session_AddUniqueSaveGameSearchDir(dirs, "tarnwick");
    Session_AddUniqueSaveGameSearchDir(dirs, "base");
    for (int i = 0; i < dirs.Num(); i++) {
        koFile* f = fileSystem->OpenFileRead(relativePath, true, dirs[i].c_str());
        if (f != nullptr) {
            if (foundDir != nullptr) {
                *foundDir = dirs[i];
            }
            return f;
        }
    }
    if (foundDir != nullptr) {
        foundDir->Clear();
    }
    return nullptr;
}

// Falls back to the raw map name when no mapDef is found, and to an empty string for null.
koStr Session_MapDisplayName(const char* mapName) {
    const koDeclEntityDef* decl =
        (mapName != nullptr && mapName[0] != '\0')
            ? static_cast<const koDeclEntityDef*>(declManager->FindType(DECL_MAPDEF, mapName, false))
            : nullptr;
    if (decl == nullptr) {
        return koStr(mapName != nullptr ? mapName : "");
    }
    // Mends a fault: a mapDef without "name" gave an empty name, so the
    // automatic saves of all such maps shared one file and overwrote each other.
    return koStr(LanguageText(decl->dict.GetText("name", mapName)));
}

// Turns "quick save #1" into "quick_save__1". Saving and loading must both pass names through here
// to reach the same file. Different names can meet in one file: "a b" and "a_b" both give "a_b".
void koSessionLocal::ScrubSaveGameFileName(koStr& name) {
    static const char* const replaced = "',.~!@#$%^&*()[]{}<>\\|/=?+;:-\" ";
    // The extension goes first, since the loop would turn its dot into an underscore and make it
    // part of the name.
    name.StripFileExtension();
    koStr out;
    for (int i = 0; i < name.Length(); i++) {
        // Where char is signed, bytes from 128 up would be negative and slip past the test below,
        // hence the cast.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 128 || std::strchr(replaced, c) != nullptr) {
            out += '_';
        } else {
            out += static_cast<char>(c);
        }
    }
    name = out;
}

// The colour codes and colon stay in the name shown to the player, but the file name loses them:
// "^3AutoSave:^0 Foo" is stored as "_3AutoSave__0_Foo".
koStr koSessionLocal::GetAutoSaveName(const char* mapName) const {
    return koStr(va("^3AutoSave:^0 %s", Session_MapDisplayName(mapName).c_str()));
}

// Checks that saving is possible, pauses the sound, writes the game data under a temporary name,
// adds the screenshot or autosave image path and the description, then commits them. Returns true
// only once the game file has its final name; a lost screenshot alone does not fail the save.
bool koSessionLocal::SaveGame(const char* saveName, bool autosave) {
#ifdef TW_DEDICATED
    (void)saveName;
    (void)autosave;
    common->Printf("Dedicated servers cannot save games.\n");
    return false;
#endif
    if (!mapLoaded) {
        common->Printf("Not playing a game.\n");
        return false;
    }
    if (IsMultiplayer()) {
        common->Printf("Can't save during net play.\n");
        return false;
    }
    const koDict& persistent0 = game->PersistentInfoOf(0);
    // A missing health entry reads as 0 and so counts as dead.
    if (persistent0.GetInt("health", "0") < 1) {
        MessageBox(MSGBOX_OK, LanguageText("#str_04311"), LanguageText("#str_04312"), true);
        common->Printf("You must be alive to save the game\n");
        return false;
    }
    if (Sys_GetDriveFreeSpace(cvarSystem->GetCVarString("fs_savepath")) < MIN_SAVE_FREE_MB) {
        MessageBox(MSGBOX_OK, LanguageText("#str_04313"), LanguageText("#str_04314"), true);
        common->Printf("Not enough drive space to save the game\n");
        return false;
    }

    koSoundWorld* paused = nullptr;
    // From here on every return must call ResumeAfterSave first, or the sound world stays paused.
    PauseForSave(paused);

    koStr base = saveName;
    ScrubSaveGameFileName(base);
    koStr gamePath = "savegames/" + base;
    koStr screenshotPath = gamePath;
    koStr descriptionPath = gamePath;
    // Extensions are added after scrubbing, which would have replaced their dots.
    gamePath.SetFileExtension(".save");
    screenshotPath.SetFileExtension(".tga");
    descriptionPath.SetFileExtension(".txt");

    // Mends a fault: a save cut short (a full disk) replaced the last one.
    // Every file is written beside its old version and only then put in its
    // place, so a save that fails half way leaves the previous one whole.
    // Mends a fault: a save whose description could not be written had
    // already replaced the earlier game file; the files take their names
    // together, once all were written.
    koReplacingFile out(gamePath.c_str(), "fs_savepath");
    koFile* file = out.File();
    if (file == nullptr) {
        common->Warning("Failed to open save file '%s'\n", gamePath.c_str());
        ResumeAfterSave(paused);
        return false;
    }
    // The order is header, version, map name, one dictionary per client slot, then the game's own
    // data. ReadSaveHeader reads the same sequence, so a change here needs the same change there.
    file->WriteString(SAVE_HEADER);
    file->WriteInt(SAVE_VERSION);
    file->WriteString(spawnData.serverInfo.GetText("si_map"));
    // All slots are written, used or not, because the reader expects exactly MAX_ASYNC_CLIENTS
    // dictionaries. The session's own copy is refreshed along the way.
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        spawnData.persistentInfo[i] = game->PersistentInfoOf(i);
        spawnData.persistentInfo[i].WriteToFileHandle(file);
    }
    game->WriteSave(file);
    if (!out.Finish()) {
        common->Warning("Failed to write save file '%s'", gamePath.c_str());
        ResumeAfterSave(paused);
        return false;
    }

    // Stays null for an autosave, which takes no picture and names a ready-made image in the
    // description instead.
    std::unique_ptr<koReplacingFile> shot;
    if (!autosave) {
        // The picture is taken under the temporary's name, which the render
        // system writes whole by itself; nothing taken keeps the old one.
        shot.reset(new koReplacingFile(screenshotPath.c_str(), "fs_savepath"));
        const char* shotName = shot->Finish() ? shot->TemporaryName() : nullptr;
        // The crop must enclose both the drawing and the capture, so that the picture is 320 by
        // 240; UnCrop then restores the normal size.
        renderSystem->CropRenderSize(320, 240, false, false);
        game->DrawView(0);
        renderSystem->CaptureRenderToFile(shotName != nullptr ? shotName : screenshotPath.c_str(), true);
        renderSystem->UnCrop();
        // No picture taken (no renderer) keeps the old one too.
        koFile* taken =
            shotName != nullptr ? fileSystem->OpenExplicitFileRead(shot->TemporaryPath()) : nullptr;
        if (taken == nullptr || taken->Length() <= 0) {
            shot.reset();
        }
        // Closed even when the picture was rejected, and before the commit below puts the file in
        // its place.
        if (taken != nullptr) {
            fileSystem->CloseFile(taken);
        }
    }

    const koStr mapName = spawnData.serverInfo.GetText("si_map");
    koStr third;
    // For a map "maps/city.map" the third line becomes "guis/assets/autosave/city". A manual save
    // leaves it as an empty quoted token, so the description has three tokens either way.
    if (autosave) {
        koStr shortName = mapName;
        shortName.StripPath();
        shortName.StripFileExtension();
        third = "guis/assets/autosave/" + shortName;
    }
    // Mends a fault: a quote or backslash left unescaped in the map's display
    // name split the description into other tokens; every line is escaped.
    const koStr description =
        va("\"%s\"\n\"%s\"\n\"%s\"\n", EscapeDescriptionLine(saveName).c_str(),
           EscapeDescriptionLine(Session_MapDisplayName(mapName.c_str()).c_str()).c_str(),
           EscapeDescriptionLine(third.c_str()).c_str());
    koReplacingFile text(descriptionPath.c_str(), "fs_savepath");
    if (text.File() == nullptr) {
        common->Warning("Failed to open description file '%s'\n", descriptionPath.c_str());
        ResumeAfterSave(paused);
        return false;
    }
    text.File()->Write(description.c_str(), description.Length());
    // The description first: a save whose description cannot take its name
    // leaves the earlier game file, the one that matters, as it was.
    if (!text.Commit()) {
        common->Warning("Failed to write description file '%s'", descriptionPath.c_str());
        ResumeAfterSave(paused);
        return false;
    }
    // Only a warning: the save is still usable without its picture.
    if (shot != nullptr && !shot->Commit()) {
        common->Warning("Couldn't write %s", screenshotPath.c_str());
    }
    if (!out.Commit()) {
        common->Warning("Failed to write save file '%s'", gamePath.c_str());
        ResumeAfterSave(paused);
        return false;
    }

    ResumeAfterSave(paused);
    syncNextFrame = true;
    // Autosaves show no message. Type 1 reports a finished save, type 2 asks to confirm a quick
    // load and type 0 hides the message.
    if (!autosave) {
        if (saveGui != nullptr) {
            saveGui->SetStateInt("messagetype", 1);
            saveGui->StateChanged(com_frameTime);
            saveMessageHideTime = com_frameTime + SAVE_MESSAGE_MS;
        } else {
            saveMessageHideTime = 0;
        }
    }
    return true;
}

// Fills `mapName`, saveVersion and the persistent info as it goes, and on success leaves the file
// at the start of the game's own data. It does not close the file; that stays with the caller in
// all cases.
koSessionLocal::saveHeaderRead_t koSessionLocal::ReadSaveHeader(koFile* file, koStr& mapName) {
    koStr header;
    if (!ReadBoundedString(file, header, MAX_HEADER_LENGTH)) {
        // An unreadable header is emptied so the comparison fails, which reports such a file as
        // INVALID rather than DAMAGED.
        header.Clear();
    }
    if (header.Icmp(SAVE_HEADER) != 0 && header.Icmp(SAVE_HEADER_OWN) != 0) {
        return saveHeaderRead_t::INVALID;
    }
    // Cleared first so a failed read cannot leave the version of an earlier save behind.
    saveVersion = 0;
    bool intact = file->ReadInt(saveVersion) == static_cast<int>(sizeof(int));
    saveVersion = LittleLong(saveVersion);
    // Once one read has failed, nothing further is read, since the position in the file no longer
    // means anything.
    intact = intact && ReadBoundedString(file, mapName, MAX_MAP_NAME_LENGTH);
    for (int i = 0; i < MAX_ASYNC_CLIENTS && intact; i++) {
        intact = spawnData.persistentInfo[i].ReadFromFileHandle(file);
    }
    // A file cut short starts nothing. A map name that climbs out of "maps/"
    // fails to load as a missing map does: the file system opens nothing
    // outside the game's folders.
    if (!intact) {
        return saveHeaderRead_t::DAMAGED;
    }
    return saveHeaderRead_t::READ;
}

// Opens the save, reads its header and starts its map. True does not always mean the saved state
// was restored: it is also returned after requesting an engine reload and after a version
// mismatch.
bool koSessionLocal::LoadGame(const char* saveName, const char* gameDir) {
#ifdef TW_DEDICATED
    (void)saveName;
    (void)gameDir;
    common->Printf("Dedicated servers cannot load games.\n");
    return false;
#endif
    if (IsMultiplayer()) {
        common->Printf("Can't load during net play.\n");
        return false;
    }
    // With none of these three game modules active, the single-player module is selected and the
    // engine is reloaded with "loadGame" and the same name as its arguments, so the load is asked
    // for again afterwards.
    const char* module = cvarSystem->GetCVarString("com_activeGameModule");
    if (module == nullptr || module[0] == '\0' ||
        (koStr::Icmp(module, "game") != 0 && koStr::Icmp(module, "game_sp") != 0 &&
         koStr::Icmp(module, "game_mp") != 0)) {
        cvarSystem->SetCVarString("si_gameType", "singleplayer");
        cvarSystem->SetCVarString("com_nextGameModule", "game");
        koCmdArgs args;
        args.AppendArg("loadGame");
        args.AppendArg(saveName);
        cmdSystem->SetupReloadEngine(args);
        return true;
    }

    StopBox();

    koStr path = saveName;
    ScrubSaveGameFileName(path);
    path.SetFileExtension(".save");
    // The folder is added after scrubbing, which would have turned its slash into an underscore.
    path = "savegames/" + path;
    saveFileHandle = Session_OpenSaveGameReadHandle(path.c_str(), gameDir, nullptr);
    if (saveFileHandle == nullptr) {
        common->Warning("Couldn't open savegame file %s", path.c_str());
        return false;
    }

    // This flag and saveFileHandle go together: each path that clears one closes the file and
    // clears the other.
    loadingSave = true;
    koStr mapName;
    const saveHeaderRead_t read = ReadSaveHeader(saveFileHandle, mapName);
    if (read != saveHeaderRead_t::READ) {
        if (read == saveHeaderRead_t::INVALID) {
            common->Warning("Attempted to load an invalid savegame: %s", path.c_str());
        } else {
            common->Warning("Attempted to load a damaged savegame: %s", path.c_str());
        }
        loadingSave = false;
        fileSystem->CloseFile(saveFileHandle);
        saveFileHandle = nullptr;
        return false;
    }

    // This does not return. A version 113 save, for instance, has its file closed here, but its
    // map still starts below with the persistent info already read from the header.
    if (saveVersion != SAVE_VERSION && saveVersion != SAVE_VERSION_OLD) {
        common->Warning(
            "Savegame Version mismatch: aborting loadgame and starting level with persistent data");
        loadingSave = false;
        fileSystem->CloseFile(saveFileHandle);
        saveFileHandle = nullptr;
    }
    common->DPrintf("loading a v%d savegame\n", saveVersion);

    if (!mapName.IsEmpty()) {
        spawnData.serverInfo.Clear();
        spawnData.serverInfo = *cvarSystem->MoveCVarsToDict(CVF_SERVERINFO);
        // Set after the cvars are copied in, because the copy replaces the whole dictionary and
        // would overwrite both values.
        spawnData.serverInfo.Set("si_gameType", "singleplayer");
        spawnData.serverInfo.Set("si_map", mapName.c_str());
        spawnData.syncedCvars.Clear();
        spawnData.syncedCvars = *cvarSystem->MoveCVarsToDict(CVF_NETSYNC);
        spawnData.spawnUsercmds[0] = usercmdGen->TicCmd(latchedTic);
        // Buttons held down while loading must not act in the first command of the new map.
        spawnData.spawnUsercmds[0].buttons = 0;
        ExecuteMapChange(false);
        SetGUI(nullptr, nullptr);
    }

    // Already false after a version mismatch, so the file is not closed twice.
    if (loadingSave) {
        fileSystem->CloseFile(saveFileHandle);
        loadingSave = false;
        saveFileHandle = nullptr;
    }
    return true;
}

// During a map, the first call only asks and returns false. Asked at 20000, it loads if called
// again up to 25000; at 25001 it asks anew. With no map loaded there is nothing to lose, so it
// loads at once.
bool koSessionLocal::HandleQuickLoad() {
    if (mapLoaded) {
        if (quickLoadConfirmTime < com_frameTime) {
            char key[256] = {};
            char material[256] = {};
            bool wide = false;
            common->MaterialKeyForBinding("loadgame quick", material, key, wide);
            // Without a key to show, no message appears, but the confirm window below opens all
            // the same.
            if (key[0] != '\0') {
                ShowSaveGuiMessage(2, QUICK_LOAD_CONFIRM_MS, key, material, wide);
            }
            quickLoadConfirmTime = com_frameTime + QUICK_LOAD_CONFIRM_MS;
            return false;
        }
        // Reset so that the next quick load has to be confirmed again.
        quickLoadConfirmTime = 0;
        HideSaveGuiMessage();
    }
    const char* quickName = LanguageText(QUICK_SAVE_NAME);
    koStr path = quickName;
    ScrubSaveGameFileName(path);
    path.SetFileExtension(".save");
    path = "savegames/" + path;
    // This open only finds out which folder holds the save. The file is closed again and the
    // folder handed to LoadGame, which searches it first and so reaches the same file.
    koStr foundDir;
    koFile* f = Session_OpenSaveGameReadHandle(path.c_str(), nullptr, &foundDir);
    if (f == nullptr) {
        common->Warning("Quick save file was not found.");
        return false;
    }
    fileSystem->CloseFile(f);
    return LoadGame(quickName, foundDir.c_str());
}

// The key arguments matter only for type 2, and null ones are shown as empty text. Without a GUI
// the hide time is zeroed, so nothing counts as showing.
void koSessionLocal::ShowSaveGuiMessage(int messageType, int durationMs, const char* saveKey,
                                        const char* keyMaterial, bool keyWide) {
    if (saveGui == nullptr) {
        saveMessageHideTime = 0;
        return;
    }
    saveGui->SetStateInt("messagetype", messageType);
    if (messageType == 2) {
        saveGui->SetStateString("saveKey", saveKey != nullptr ? saveKey : "");
        saveGui->SetStateString("keyMaterial", keyMaterial != nullptr ? keyMaterial : "");
        saveGui->SetStateBool("keywide", keyWide);
    }
    // Must follow the state changes above, so that the GUI takes them all up together.
    saveGui->StateChanged(com_frameTime);
    saveMessageHideTime = com_frameTime + durationMs;
}

void koSessionLocal::HideSaveGuiMessage() {
    if (saveGui != nullptr) {
        saveGui->SetStateInt("messagetype", 0);
        saveGui->StateChanged(com_frameTime);
    }
    saveMessageHideTime = 0;
}

// Nothing needs to end a message: it stops being drawn once the frame time reaches the hide time.
// One shown at 10000 for 3000 ms is last drawn before 13000.
void koSessionLocal::DrawSaveGui() {
    if (saveGui != nullptr && saveMessageHideTime > com_frameTime) {
        saveGui->Redraw(com_frameTime);
    }
}

// No name, an empty one or "quick" in any case makes a quick save, so "quick" cannot serve as the
// name of an ordinary save.
void Session_SaveGame_f(const koCmdArgs& args) {
    koSessionLocal* target = Session_CommandTarget();
    const char* name = args.ArgCount() > 1 ? args.GetArg(1) : "";
    if (name[0] != '\0' && koStr::Icmp(name, "quick") != 0) {
        if (target->SaveGame(name, false)) {
            common->Printf("Saved %s\n", name);
        }
        return;
    }
    const char* quickName = LanguageText(QUICK_SAVE_NAME);
    if (target->SaveGame(quickName, false)) {
        common->Printf("%s\n", quickName);
    }
}

void Session_LoadGame_f(const koCmdArgs& args) {
    koSessionLocal* target = Session_CommandTarget();
    console->Close();
    const char* name = args.ArgCount() > 1 ? args.GetArg(1) : "";
    // Quick loads go through the confirmation; a named save loads directly, with the folder search
    // starting at fs_game.
    if (name[0] == '\0' || koStr::Icmp(name, "quick") == 0) {
        target->HandleQuickLoad();
    } else {
        target->LoadGame(name, nullptr);
    }
}
