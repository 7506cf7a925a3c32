// The main menu: its command text, and the state it is filled with when it
// becomes the active GUI (player skins and models, mods, the multiplayer map
// list and the audio page).

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "framework/Game.h"
#include "framework/KeyInput.h"
#include "framework/SessionLocal.h"
#include "framework/async/AsyncClient.h"
#include "framework/async/AsyncNetwork.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/LangDict.h"
#include "library/Lib.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorld.h"

// Fills the main menu with its state and carries out the command text it sends back.
// HandleMainMenuCommands walks that text word by word, acts at once through cvars, key bindings
// and the server list, or buffers a console command. SetMainMenuGuiVars sets the starting state
// and calls the skin, mod, map and audio helpers. The menu and the helpers share cvars such as
// si_map and ui_skin, so a cvar has to be written before the helper that reads it is called.
// Functions that use mainMenuGui without a test need it to exist.
koCVar gui_configServerRate("gui_configServerRate", "0", CVF_INTEGER | CVF_GUI | CVF_READONLY | CVF_ARCHIVE,
                            "");

namespace {

// Map started by "startGame" without an argument, and the entity definition
// whose "model_mp*" keys list the multiplayer player models.
constexpr const char* DEFAULT_START_MAP = "t";
constexpr const char* MP_PLAYER_DEF = "player_mp";
// Re-applies the server browser's filter; its argument is not used.
constexpr const char* PROTECTED_FILTER_COMMAND = "filterProtected";
// Client rate for LAN servers and for rate setting 5.
constexpr int LAN_CLIENT_RATE = 25600;

// Without a dictionary the key itself is returned, so callers can pass the result on without a
// null test.
const char* LanguageText(const char* text) {
    const koLangDict* dict = common->GetLanguageDict();
    return dict != nullptr ? dict->GetString(text) : text;
}

// Text from a GUI field goes into command text as one argument. Mends a
// fault: a typed server address holding ';' or a quote ran further commands.
koStr CommandArgument(const char* text) {
    koStr out;
    for (const char* c = text; *c != '\0'; c++) {
        // These characters are dropped, not replaced: a;b becomes ab. A quote would end the quoted
        // argument, and a semicolon or line break would end the command.
        if (*c != '"' && *c != ';' && *c != '\n' && *c != '\r') {
            out += *c;
        }
    }
    return out;
}

#ifndef TW_DEDICATED
void PrintALCError(ALCenum error, const char* file, int line) {
    common->Printf("ALC Error: %s (0x%x), @ %s %d\n", alcGetString(nullptr, error), error, file, line);
}

// Prefers the name from the enumerate-all extension and falls back to the plain device specifier
// when that is absent, fails or is empty. A null device gives an empty string.
koStr Session_GetOpenALDeviceName(ALCdevice* device) {
    if (device == nullptr) {
        return koStr();
    }
    const ALCchar* name = nullptr;
    if (alcIsExtensionPresent(device, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE) {
        name = alcGetString(device, ALC_ALL_DEVICES_SPECIFIER);
        // alcGetError also clears the stored error, so the check after the fallback query reports
        // that query alone.
        const ALCenum error = alcGetError(device);
        if (error != ALC_NO_ERROR) {
            PrintALCError(error, __FILE__, __LINE__);
            name = nullptr;
        }
    }
    if (name == nullptr || name[0] == '\0') {
        name = alcGetString(device, ALC_DEVICE_SPECIFIER);
        const ALCenum error = alcGetError(device);
        if (error != ALC_NO_ERROR) {
            PrintALCError(error, __FILE__, __LINE__);
        }
    }
    koStr out = name != nullptr ? name : "";
    // The menu's device list is separated by semicolons, so one inside a name would split it into
    // two entries.
    out.Replace(";", ",");
    return out;
}

// Collects the device list and reverb support, then hands them to the GUI. Without a device the
// list stays empty and the flags stay off, but the GUI is still updated. A null GUI returns before
// any cvar is touched.
void Session_RefreshMainMenuAudioState(koUserInterface* gui) {
    if (gui == nullptr) {
        return;
    }
    cvarSystem->SetCVarBool("s_useOpenAL", true);
    ALCdevice* device = soundSystem != nullptr ? soundSystem->GetOpenALDevice() : nullptr;
    koStr devices;
    bool openAL = false;
    bool supportsReverb = false;
    bool reverb = false;
    if (device != nullptr) {
        // The null device asks for the list of devices; asking with an open device would give just
        // that device's name.
        const bool all = alcIsExtensionPresent(nullptr, "ALC_ENUMERATE_ALL_EXT") == ALC_TRUE;
        const ALCchar* list = alcGetString(nullptr, all ? ALC_ALL_DEVICES_SPECIFIER : ALC_DEVICE_SPECIFIER);
        // The list is a run of zero-terminated strings closed by an empty one. Entries A and B
        // become "A;B", and the step of length plus one skips each terminator.
        for (const ALCchar* entry = list; entry != nullptr && entry[0] != '\0';
             entry += std::strlen(entry) + 1) {
            koStr name = entry;
            name.Replace(";", ",");
            if (!devices.IsEmpty()) {
                devices += ";";
            }
            devices += name;
        }
        ALCint major = 0;
        ALCint minor = 0;
        alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &major);
        alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &minor);
        const ALCenum error = alcGetError(device);
        if (error != ALC_NO_ERROR) {
            PrintALCError(error, __FILE__, __LINE__);
        } else {
            // Reverb needs ALC 1.1 or later as well as the EFX extension: 1.0 fails the version
            // test, while 1.1 and 2.0 pass. If the version query fails, support stays false.
            supportsReverb = (major > 1 || (major == 1 && minor > 0)) &&
                             alcIsExtensionPresent(device, "ALC_EXT_EFX") == ALC_TRUE;
        }
        // soundSystem cannot be null here, because the device was obtained from it. Just the value
        // 1 counts as available.
        reverb = soundSystem->IsEAXAvailable() == 1;
        const koStr current = Session_GetOpenALDeviceName(device);
        // When enumeration lists nothing, the open device is offered as the single choice.
        if (devices.IsEmpty()) {
            devices = current;
        }
        // Brings the cvar in line with the device that is really open. It is written just when the
        // names differ apart from case, and an unknown name leaves it alone.
        if (!current.IsEmpty() && current.Icmp(cvarSystem->GetCVarString("s_deviceName")) != 0) {
            cvarSystem->SetCVarString("s_deviceName", current.c_str());
        }
        openAL = true;
    }
    gui->SetStateString("device_name", devices.c_str());
    // The state is set under both spellings; keep the two equal.
    gui->SetStateInt("openAL", openAL ? 1 : 0);
    gui->SetStateInt("openal", openAL ? 1 : 0);
    gui->SetStateBool("supportsEax", supportsReverb);
    gui->SetStateBool("eax", reverb);
    gui->SetStateInt("mixeroption", 0);
    gui->SetStateInt("oldAudioDriver", 0);
    // The event and the state change come after all values are set, so the GUI reacts to the new
    // ones.
    gui->HandleNamedEvent("UpdateOptions");
    gui->StateChanged(com_frameTime);
}
#endif

}  // namespace

// Turns the semicolon-separated mod_validSkins into flags skin1, skin2 and so on, with the one
// matching ui_skin set to 1. For "a;b;c" and ui_skin "b", count is 3 and selected is 2: skin1 to
// skin4 are cleared, then skin2 is set. With no match the first is selected, even for an empty
// list.
void koSessionLocal::SetMainMenuSkin() {
    const koStr skins = cvarSystem->GetCVarString("mod_validSkins");
    const char* uiSkin = cvarSystem->GetCVarString("ui_skin");
    int count = 0;
    int selected = 1;
    int start = 0;
    while (start < skins.Length()) {
        int end = skins.Find(';', start);
        // The last entry has no separator after it, so it runs to the end of the string. A
        // trailing semicolon adds no entry, because start then equals the length and the loop
        // ends.
        if (end < 0) {
            end = skins.Length();
        }
        count++;
        if (skins.Mid(start, end - start).Icmp(uiSkin) == 0) {
            selected = count;
        }
        start = end + 1;
    }
    for (int i = 1; i <= count + 1; i++) {
        mainMenuGui->SetStateInt(va("skin%i", i), 0);
    }
    mainMenuGui->SetStateInt(va("skin%i", selected), 1);
}

// Fills GUI rows and modsList in the same order, because "loadMod" uses the selected row as an
// index into modsList. activeGui must not be null.
void koSessionLocal::SetModsMenuGuiVars() {
    koModList* mods = fileSystem->ListMods();
    const int n = mods != nullptr ? mods->GetNumMods() : 0;
    modsList.SetNum(n);
    for (int i = 0; i < n; i++) {
        activeGui->SetStateString(va("modsList_item_%i", i), mods->GetDescription(i));
        modsList[i] = mods->GetMod(i);
    }
    // Removes the row just past the end, which an earlier, longer list may have left behind.
    activeGui->DeleteStateVar(va("modsList_item_%i", n));
    activeGui->SetStateString("modsList_sel_0", "-1");
    // The mod list can be freed here because the names needed later are already held in modsList.
    if (mods != nullptr) {
        fileSystem->FreeModList(mods);
    }
}

// Reads si_map, so it has to be called after that cvar changes. The buffer starts empty, so a
// search that writes nothing clears the picture.
void koSessionLocal::UpdateMPLevelShot() {
    char screenshot[1024];
    screenshot[0] = '\0';
    fileSystem->FindMapScreenshot(cvarSystem->GetCVarString("si_map"), screenshot, sizeof(screenshot));
    mainMenuGui->SetStateString("current_levelshot", screenshot);
}

// Rebuilds the list with the maps that support the current game type, then writes the selected one
// back to si_map. A current map that does not qualify is therefore replaced by the selected entry,
// and with no valid selection si_map becomes empty.
void koSessionLocal::RescanMaps() {
    if (mainMenuMapList == nullptr) {
        return;
    }
    koStr gameType = cvarSystem->GetCVarString("si_gameType");
    // Single player is no choice for a hosted game, so it and an empty type are listed as
    // Deathmatch. The si_gameType cvar itself is not changed.
    if (gameType.IsEmpty() || gameType.Icmp("singleplayer") == 0) {
        gameType = "Deathmatch";
    }
    const koStr currentMap = cvarSystem->GetCVarString("si_map");
    mainMenuMapList->Clear();
    mainMenuMapList->SetSelection(0);
    const int numMaps = fileSystem->GetNumMaps();
    for (int i = 0; i < numMaps; i++) {
        const koDict* dict = fileSystem->GetMapDecl(i);
        // A map supports a game type when its dictionary has a nonzero value under a key with the
        // type's name.
        if (dict == nullptr || dict->GetInt(gameType.c_str(), "0") == 0) {
            continue;
        }
        const char* title = dict->GetText("name");
        if (title[0] == '\0') {
            title = dict->GetText("path");
        }
        // The entry's id is the map's index in the file system, not its row. If maps 0, 2 and 5
        // qualify, they take rows 0, 1 and 2, and selecting row 1 gives id 2, which GetMapDecl
        // understands.
        mainMenuMapList->Add(i, koStr(LanguageText(title)));
        if (currentMap.Icmp(dict->GetText("path")) == 0) {
            // The entry was just appended, so its row is the count minus one.
            mainMenuMapList->SetSelection(mainMenuMapList->Num() - 1);
        }
    }
    const int id = mainMenuMapList->GetSelection(nullptr, 0);
    const koDict* dict = id >= 0 ? fileSystem->GetMapDecl(id) : nullptr;
    cvarSystem->SetCVarString("si_map", dict != nullptr ? dict->GetText("path") : "");
    UpdateMPLevelShot();
}

// Resets the selections and fills in everything the menu shows when it opens. mainMenuGui must
// exist; the mods page is filled just when there is an active GUI, because SetModsMenuGuiVars
// writes to it untested.
void koSessionLocal::SetMainMenuGuiVars() {
    mainMenuGui->SetStateString("serverlist_sel_0", "-1");
    mainMenuGui->SetStateString("serverlist_selid_0", "-1");
    mainMenuGui->SetStateInt("com_machineSpec", cvarSystem->GetCVarInteger("com_machineSpec"));
    mainMenuGui->SetStateString("inetGame", "");
    mainMenuGui->SetKeyBindingNames();
    // 0 means no map is loaded, 1 a single-player game and 2 a multiplayer game.
    const int inGame = !mapLoaded ? 0 : (IsMultiplayer() ? 2 : 1);
    mainMenuGui->SetStateInt("inGame", inGame);
    mainMenuGui->SetStateInt("ingame", inGame);
    mainMenuGui->SetStateString("nightmare", cvarSystem->GetCVarBool("g_nightmare") ? "1" : "0");
    mainMenuGui->SetStateString("browser_levelshot", "guis/assets/loading/thumbs/nothing");
#ifndef TW_DEDICATED
    Session_RefreshMainMenuAudioState(mainMenuGui);
#endif
    SetMainMenuSkin();
    if (activeGui != nullptr) {
        SetModsMenuGuiVars();
    }
    if (msgBoxGui != nullptr) {
        msgBoxGui->SetStateString("visible_hasxp", fileSystem->HasVELK() ? "1" : "0");
    }
    mainMenuGui->SetStateString("driver_prompt", "1");
    RescanMaps();
}

// Copies the portraits and names of the multiplayer models into the GUI, numbered as in the entity
// definition. "click_modelList" later reads these states, and takes an empty portrait to mean
// there is no such model.
void koSessionLocal::ScanPlayerModels() {
    koUserInterface* gui = activeGui != nullptr ? activeGui : mainMenuGui;
    if (gui == nullptr) {
        return;
    }
    const int start = com_frameTime;
    const bool precache = cvarSystem->GetCVarBool("com_precache");
    // Precaching is off while the definition is looked up, so that listing the models does not
    // load their media. The old value is restored before the null test, so the early return cannot
    // leave it off.
    cvarSystem->SetCVarBool("com_precache", false);
    const koDecl* decl = declManager->FindType(DECL_ENTITYDEF, MP_PLAYER_DEF, false);
    cvarSystem->SetCVarBool("com_precache", precache);
    if (decl == nullptr) {
        return;
    }
    const koDict& dict = static_cast<const koDeclEntityDef*>(decl)->dict;
    for (const koKeyValue* kv = dict.MatchPrefix("model_mp"); kv != nullptr;
         kv = dict.MatchPrefix("model_mp", kv)) {
        // The number is what follows the prefix: key model_mp3 gives 3, which pairs it with
        // mtr_modelPortrait3 and text_modelname3.
        const int n = std::atoi(kv->GetKey().c_str() + std::strlen("model_mp"));
        gui->SetStateString(va("mp_modelportrait%d", n),
                            dict.GetText(va("mtr_modelPortrait%d", n), "guis/assets/menu/questionmark"));
        gui->SetStateString(va("mp_modelname%d", n),
                            LanguageText(dict.GetText(va("text_modelname%d", n), "")));
    }
    // Reads back states set by the loop above, so it has to come after it.
    const int current = cvarSystem->GetCVarInteger("ui_modelNum");
    gui->SetStateString("mp_currentmodelportrait",
                        gui->GetStateString(va("mp_modelportrait%d", current), ""));
    gui->SetStateString("mp_currentmodelname", gui->GetStateString(va("mp_modelname%d", current), ""));
    gui->StateChanged(start);
}

// Chooses the client rate and player limit of a hosted server; false when
// the player refused a prompt and the server is not started.
bool koSessionLocal::StartMultiplayerServer() {
    // Takes the map from the list again, so that the server starts the one selected now. Without a
    // valid selection si_map is left as it was.
    if (mainMenuMapList != nullptr) {
        const int id = mainMenuMapList->GetSelection(nullptr, 0);
        const koDict* dict = id >= 0 ? fileSystem->GetMapDecl(id) : nullptr;
        if (dict != nullptr) {
            cvarSystem->SetCVarString("si_map", dict->GetText("path"));
        }
    }
    const bool dedicated = activeGui->GetStateInt("dedicated", "0") != 0;
    const bool lan = activeGui->GetStateInt("server_type", "0") != 0;
    cvarSystem->SetCVarBool("net_LANServer", lan);

    const int config = gui_configServerRate.GetInteger();
    // A setting of 0 leaves net_serverMaxClientRate as the player set it and skips the player
    // limit.
    if (config >= 1) {
        if (config == 5 || lan) {
            cvarSystem->SetCVarInteger("net_serverMaxClientRate", LAN_CLIENT_RATE);
        } else {
            // Settings 1 to 3 lower both values below; other settings that reach this point, such
            // as 4, keep 32000 and 32.
            int rate = 32000;
            int limit = 32;
            if (config == 1) {
                rate = 12000;
                limit = 2;
            } else if (config == 2) {
                rate = 16000;
                limit = 3;
            } else if (config == 3) {
                rate = 24000;
                limit = 4;
            }
            cvarSystem->SetCVarInteger("net_serverMaxClientRate", rate);
            // On a server that is not dedicated the host's own player takes one slot but is no
            // remote client. With setting 1 and si_maxPlayers 4 that leaves 3 clients, over the
            // limit of 2, so 3 players are suggested; a dedicated server would suggest 2.
            const int players = cvarSystem->GetCVarInteger("si_maxPlayers") - (dedicated ? 0 : 1);
            if (players > limit) {
                int suggested = dedicated ? limit : limit + 1;
                // A limit of 32 plus the host would be 33, so the suggestion is held at 32.
                if (suggested > 32) {
                    suggested = 32;
                }
                const char* answer = MessageBox(MSGBOX_OKCANCEL, va(LanguageText("#str_04315"), suggested),
                                                LanguageText("#str_04316"), true, "OK");
                // Null and empty answers both mean the player declined. The server is not started,
                // but cvars set up to here keep their new values.
                if (answer == nullptr || answer[0] == '\0') {
                    return false;
                }
                cvarSystem->SetCVarInteger("si_maxPlayers", suggested);
            }
        }
    }

    const int rate = cvarSystem->GetCVarInteger("net_serverMaxClientRate");
    // Player count above which a host that also plays is warned; 0 means no warning. Settings 1 to
    // 3 use their limit plus the host, 4 and 5 never warn, and others go by the rate: 16000 gives
    // 4, and 25600 gives 0.
    int warnAt = 0;
    if (config == 1) {
        warnAt = 3;
    } else if (config == 2) {
        warnAt = 4;
    } else if (config == 3) {
        warnAt = 5;
    } else if (config != 4 && config != 5) {
        warnAt = rate <= 12000 ? 3 : (rate <= 16000 ? 4 : (rate <= 24000 ? 5 : 0));
    }
    if (dedicated) {
        cvarSystem->SetCVarInteger("net_serverDedicated", 1);
    } else {
        // LAN games skip the question. After the suggestion above was accepted it does not come up
        // either: with setting 1 si_maxPlayers is 3, and 3 is not below 3.
        if (!cvarSystem->GetCVarBool("net_LANServer") && warnAt != 0 &&
            warnAt < cvarSystem->GetCVarInteger("si_maxPlayers")) {
            const char* answer = MessageBox(MSGBOX_YESNO, va(LanguageText("#str_100625"), warnAt),
                                            LanguageText("#str_100626"), true, "yes");
            if (answer == nullptr || answer[0] == '\0') {
                return false;
            }
        }
        cvarSystem->SetCVarInteger("net_serverDedicated", 0);
    }
    ExitMenu();
    // Appended rather than run at once, so the server starts after this menu command has returned.
    cmdSystem->BufferCommandText(EXEC_APPEND, "SpawnServer\n");
    return true;
}

// A missing or empty argument or "init" just refreshes the audio page. A known word is carried out
// first and then the page is refreshed, so it shows the result; an unknown word returns without a
// refresh.
void koSessionLocal::HandleAudioCommand(const char* sub, bool given) {
    koUserInterface* gui = activeGui != nullptr ? activeGui : mainMenuGui;
    const koStr s = sub;
    if (given && !s.IsEmpty() && s.Icmp("init") != 0) {
        if (s.Icmp("system") == 0) {
            cvarSystem->SetCVarBool("s_useOpenAL", true);
        } else if (s.Icmp("device") == 0 || s.Icmp("driver") == 0 || s.Icmp("drivar") == 0) {
            cmdSystem->BufferCommandText(EXEC_NOW, "s_restart\n");
        } else if (s.Icmp("speakers") == 0) {
            // The count is compared across the restart, because the restart itself may change it;
            // the message appears just in that case.
            const int before = cvarSystem->GetCVarInteger("s_numberOfSpeakers");
            cmdSystem->BufferCommandText(EXEC_NOW, "s_restart\n");
            if (before != cvarSystem->GetCVarInteger("s_numberOfSpeakers")) {
                MessageBox(MSGBOX_OK, LanguageText("#str_07230"), LanguageText("#str_04141"), true);
            }
        } else if (s.Icmp("eax") == 0) {
            cvarSystem->SetCVarBool("s_useOpenAL", true);
            cmdSystem->BufferCommandText(EXEC_NOW, "s_restart\n");
            // Asked after the restart, so the answer describes the newly started sound system.
            // Results 1 and 2 leave the reverb cvar alone, while -1 and the rest switch it off;
            // each case picks its own message.
            const int available = soundSystem != nullptr ? soundSystem->IsEAXAvailable() : 0;
            const char* text = "#str_07232";
            if (available == 1) {
                text = "#str_04137";
            } else if (available == 2) {
                text = "#str_07238";
            } else if (available == -1) {
                cvarSystem->SetCVarBool("s_useEAXReverb", false);
                text = "#str_07233";
            } else {
                cvarSystem->SetCVarBool("s_useEAXReverb", false);
            }
            MessageBox(MSGBOX_OK, LanguageText(text), LanguageText("#str_07231"), true);
        } else {
            return;
        }
    }
#ifndef TW_DEDICATED
    Session_RefreshMainMenuAudioState(gui);
#else
    (void)gui;
#endif
}

// The position in the table is the com_machineSpec value, so "high" sets 2. Words outside the
// table leave the cvar alone.
void koSessionLocal::HandleVideoCommand(const char* sub) {
    const int before = cvarSystem->GetCVarInteger("com_machineSpec");
    static const char* const specs[] = {"low", "medium", "high", "ultra"};
    for (int i = 0; i < 4; i++) {
        if (koStr::Icmp(sub, specs[i]) == 0) {
            cvarSystem->SetCVarInteger("com_machineSpec", i);
        }
    }
    if (koStr::Icmp(sub, "recommended") == 0) {
        // Run at once, because the value it chooses is compared with the old one just below.
        cmdSystem->BufferCommandText(EXEC_NOW, "setMachineSpec\n");
    }
    const int after = cvarSystem->GetCVarInteger("com_machineSpec");
    // The settings are applied just when the level really changed, so choosing the current level
    // again does nothing.
    if (after != before) {
        if (activeGui != nullptr) {
            activeGui->SetStateInt("com_machineSpec", after);
            activeGui->StateChanged(com_frameTime);
        }
        cmdSystem->BufferCommandText(EXEC_NOW, "execMachineSpec\n");
    }
    if (koStr::Icmp(sub, "restart") == 0) {
        if (activeGui != nullptr) {
            // The GUI gets its event before the restart, so cvars it writes in response are in
            // place when the video system starts again.
            activeGui->HandleNamedEvent("cvar write render");
        }
        cmdSystem->BufferCommandText(EXEC_NOW, "vid_restart\n");
    }
}

// icmd marks the next unread word, and each branch steps past the arguments it uses. Save-game
// words, "modelscan" and "click_modelList" are finished before the game module is told; the words
// after that go to the game first and are then tried here. Unknown words are skipped, and a return
// drops the rest of the text.
void koSessionLocal::HandleMainMenuCommands(const char* menuCommand) {
    koCmdArgs args(menuCommand, false);
    koServerScan& browser = koAsyncNetwork::client.serverList;
    int icmd = 0;
    while (icmd < args.ArgCount()) {
        const koStr cmd = args.GetArg(icmd++);
        if (HandleSaveGameMenuCommand(args, icmd)) {
            continue;
        }
        if (cmd.Icmp("modelscan") == 0) {
            ScanPlayerModels();
            continue;
        }
        if (cmd.Icmp("click_modelList") == 0) {
            if (icmd >= args.ArgCount()) {
                return;
            }
            // A semicolon here means no number was given. It is left unread, and the next pass
            // takes it as a word of its own.
            if (std::strcmp(args.GetArg(icmd), ";") == 0) {
                continue;
            }
            const int n = std::atoi(args.GetArg(icmd++));
            koUserInterface* gui = activeGui != nullptr ? activeGui : mainMenuGui;
            // An empty portrait means ScanPlayerModels set none for this number, so the current
            // model is kept.
            const koStr portrait = gui->GetStateString(va("mp_modelportrait%d", n), "");
            if (!portrait.IsEmpty()) {
                cvarSystem->SetCVarInteger("ui_modelNum", n);
                gui->SetStateString("mp_currentmodelportrait", portrait.c_str());
                gui->SetStateString("mp_currentmodelname", gui->GetStateString(va("mp_modelname%d", n), ""));
                gui->StateChanged(com_frameTime);
            }
            continue;
        }
        if (game != nullptr) {
            game->MenuCommand(cmd.c_str());
        }

        if (cmd.Icmp("startGame") == 0) {
            // The skill is stored before the new game starts, so the game starts with the menu's
            // choice.
            cvarSystem->SetCVarInteger("g_skill", mainMenuGui->GetStateInt("skill", "0"));
            const char* map = icmd < args.ArgCount() ? args.GetArg(icmd++) : DEFAULT_START_MAP;
            StartNewGame(map, false);
            common->GUIFrame(false, false);
            SetGUI(introGui, nullptr);
            if (introGui != nullptr) {
                introGui->StateChanged(com_frameTime, true);
            }
            SetPlayingSoundWorld(menuSoundWorld);
        } else if (cmd.Icmp("quit") == 0) {
            ExitMenu();
            common->Quit();
            return;
        } else if (cmd.Icmp("loadMod") == 0) {
            // No active GUI gives -1, the same as no selection, and the range test below rejects
            // both.
            const int sel = activeGui != nullptr ? activeGui->GetStateInt("modsList_sel_0", "0") : -1;
            if (sel >= 0 && sel < modsList.Num()) {
                cvarSystem->SetCVarString("fs_game", modsList[sel].c_str());
                // Appended so that the engine reloads after this handler is done, not while it is
                // still walking the text.
                cmdSystem->BufferCommandText(EXEC_APPEND, "reloadEngine menu\n");
            }
        } else if (cmd.Icmp("UpdateServers") == 0 || cmd.Icmp("RefreshServers") == 0) {
            if (activeGui != nullptr && activeGui->GetStateInt("lanSet", "0") != 0) {
                cmdSystem->BufferCommandText(EXEC_NOW, "LANScan");
            } else if (cmd.Icmp("UpdateServers") == 0) {
                koAsyncNetwork::GetNETServers();
            } else {
                browser.NetScan();
            }
        } else if (cmd.Icmp("FilterServers") == 0) {
            browser.ApplyFilter();
        } else if (cmd.Icmp("sortServerName") == 0) {
            browser.SetSorting(SORT_SERVERNAME);
        } else if (cmd.Icmp("sortGame") == 0) {
            browser.SetSorting(SORT_GAME);
        } else if (cmd.Icmp("sortPlayers") == 0) {
            browser.SetSorting(SORT_PLAYERS);
        } else if (cmd.Icmp("sortPing") == 0) {
            browser.SetSorting(SORT_PING);
        } else if (cmd.Icmp("sortGameType") == 0) {
            browser.SetSorting(SORT_GAMETYPE);
        } else if (cmd.Icmp("sortMap") == 0) {
            browser.SetSorting(SORT_MAP);
        } else if (cmd.Icmp("serverList") == 0) {
            browser.GUIUpdateSelected();
        } else if (cmd.Icmp("LANConnect") == 0) {
            const int id = activeGui != nullptr ? activeGui->GetStateInt("serverList_selid_0", "0") : 0;
            cmdSystem->BufferCommandText(EXEC_NOW, va("Connect %d\n", id));
            return;
        } else if (cmd.Icmp("MAPScan") == 0 || cmd.Icmp("initCreateServerSettings") == 0) {
            RescanMaps();
        } else if (cmd.Icmp("click_mapList") == 0) {
            // The list returns the map's index, as RescanMaps stored it, not the row number.
            const int id = mainMenuMapList != nullptr ? mainMenuMapList->GetSelection(nullptr, 0) : -1;
            const koDict* dict = id >= 0 ? fileSystem->GetMapDecl(id) : nullptr;
            if (dict != nullptr) {
                cvarSystem->SetCVarString("si_map", dict->GetText("path"));
            }
            UpdateMPLevelShot();
        } else if (cmd.Icmp("inetConnect") == 0) {
            const koStr server = mainMenuGui->GetStateString("inetGame", "");
            // With an empty address nothing is connected and the remaining words are still
            // handled.
            if (!server.IsEmpty()) {
                cmdSystem->BufferCommandText(EXEC_NOW,
                                             va("connect \"%s\"", CommandArgument(server.c_str()).c_str()));
                return;
            }
        } else if (cmd.Icmp("startMultiplayer") == 0) {
            // When a prompt was refused the menu stays open and the remaining words are handled.
            if (StartMultiplayerServer()) {
                return;
            }
        } else if (cmd.Icmp("mpSkin") == 0) {
            if (icmd < args.ArgCount()) {
                // The cvar is set first because SetMainMenuSkin reads it to choose the flag.
                cvarSystem->SetCVarString("ui_skin", args.GetArg(icmd++));
                SetMainMenuSkin();
            }
        } else if (cmd.Icmp("close") == 0) {
            // Without a loaded map there is no game to go back to, so the menu stays.
            if (mapLoaded) {
                ExitMenu();
            }
        } else if (cmd.Icmp("resetdefaults") == 0) {
            cmdSystem->BufferCommandText(EXEC_NOW, "exec default.cfg");
            mainMenuGui->SetKeyBindingNames();
        } else if (cmd.Icmp("bind") == 0) {
            // Needs both a key number and a binding; with fewer words neither is consumed.
            if (icmd + 1 < args.ArgCount()) {
                const int key = std::atoi(args.GetArg(icmd++));
                const koStr binding = args.GetArg(icmd++);
                // Keeps an action to two keys. If it already has two and this key is not one of
                // them, both are released first: an action on A and B that is given C ends up on C
                // alone. Pressing a key it already has releases nothing.
                if (koKeyInput::NumBinds(binding.c_str()) >= 2 &&
                    !koKeyInput::KeyIsBoundTo(key, binding.c_str())) {
                    koKeyInput::UnbindBinding(binding.c_str());
                }
                koKeyInput::SetBinding(key, binding.c_str());
                mainMenuGui->SetKeyBindingNames();
            }
        } else if (cmd.Icmp("play") == 0) {
            if (icmd < args.ArgCount()) {
                koStr sound = args.GetArg(icmd++);
                int channel = 1;
                // A single character is read as the channel and the sound follows it: "play 3
                // name" uses channel 3, while "play name" uses channel 1.
                if (sound.Length() == 1) {
                    channel = std::atoi(sound.c_str());
                    sound = args.GetArg(icmd++);
                }
                if (menuSoundWorld != nullptr) {
                    menuSoundWorld->PlayShaderDirectly(sound.c_str(), channel);
                }
            }
        } else if (cmd.Icmp("music") == 0) {
            if (icmd < args.ArgCount()) {
                const char* music = args.GetArg(icmd++);
                if (menuSoundWorld != nullptr) {
                    menuSoundWorld->PlayShaderDirectly(music, 2);
                }
            }
        } else if (cmd.Icmp("sound") == 0) {
            const bool given = icmd < args.ArgCount();
            // The flag tells the handler whether a word was really there, since a missing one is
            // passed as empty text.
            HandleAudioCommand(given ? args.GetArg(icmd++) : "", given);
        } else if (cmd.Icmp("video") == 0) {
            HandleVideoCommand(icmd < args.ArgCount() ? args.GetArg(icmd++) : "");
        } else if (cmd.Icmp("clearBind") == 0) {
            if (icmd < args.ArgCount()) {
                koKeyInput::UnbindBinding(args.GetArg(icmd++));
                mainMenuGui->SetKeyBindingNames();
            }
        } else if (cmd.Icmp("chatdone") == 0) {
            if (activeGui != nullptr) {
                activeGui->SetStateString("chattext", "");
            }
        } else if (cmd.Icmp("exec") == 0) {
            const koStr text = icmd < args.ArgCount() ? args.GetArg(icmd) : "";
            icmd++;
            // Saved before the command runs, so that a cvar reset does not lose the player's
            // language; it is put back at the end of the branch.
            const koStr language = cvarSystem->GetCVarString("sys_lang");
            cmdSystem->BufferCommandText(EXEC_NOW, text.c_str());
            if (text.Icmp("cvar_restart") == 0) {
                // The reset is followed by the default configuration and a fresh machine level,
                // both run at once, so the values read below are the new ones.
                cmdSystem->BufferCommandText(EXEC_NOW, "exec default.cfg");
                cmdSystem->BufferCommandText(EXEC_NOW, "setMachineSpec\n");
                const float brightness = cvarSystem->GetCVarFloat("r_brightness");
                // Going through 0 and back changes the cvar on the way even though it ends at the
                // same value, so that the brightness counts as changed.
                cvarSystem->SetCVarFloat("r_brightness", 0.0f);
                cvarSystem->SetCVarFloat("r_brightness", brightness);
                cvarSystem->SetModifiedFlags(CVF_USERINFO);
                if (activeGui != nullptr) {
                    activeGui->SetStateInt("com_machineSpec", cvarSystem->GetCVarInteger("com_machineSpec"));
                }
                cvarSystem->SetCVarString("sys_lang", language.c_str());
            }
        } else if (cmd.Icmp("loadBinds") == 0) {
            mainMenuGui->SetKeyBindingNames();
        } else if (cmd.Icmp("systemCvars") == 0) {
            if (activeGui != nullptr) {
                // Both events ask the GUI to take its render and sound values from the cvars
                // again.
                activeGui->HandleNamedEvent("cvar read render");
                activeGui->HandleNamedEvent("cvar read sound");
            }
        } else if (cmd.Icmp("CheckUpdate") == 0) {
            koAsyncNetwork::client.SendVersionCheck(false);
        } else if (cmd.Icmp("CheckUpdate2") == 0) {
            koAsyncNetwork::client.SendVersionCheck(true);
        } else if (cmd.Icmp(PROTECTED_FILTER_COMMAND) == 0) {
            // Steps past the argument, which would otherwise be tried as a command on the next
            // pass.
            icmd++;
            browser.ApplyFilter();
        }
    }
}
