// The session object: its lifecycle and commands, the frame and the game
// tic, map changes and new games, the loading screen, and the screen update
// with its wipes and subtitles.

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/Console.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/EventLoop.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Game.h"
#include "framework/KeyInput.h"
#include "framework/SessionLocal.h"
#include "framework/UsercmdGen.h"
#include "framework/VFEManager.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/NetworkSystem.h"
#include "gui/GuiScript.h"
#include "gui/UserInterface.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/LangDict.h"
#include "library/Lib.h"
#include "library/ReplacingFile.h"
#include "library/math/Vector.h"
#include "renderer/GLConfig.h"
#include "renderer/Material.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystem.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorld.h"
#include "sys/Sys.h"

koCVar com_showAngles("com_showAngles", "0", CVF_SYSTEM | CVF_BOOL, "", koCmdSystem::ArgCompletion_Boolean);
// Frame uses this only above 1, and only when no fixed tic, demo playback or demo recording sets
// the pace.
koCVar com_minTics("com_minTics", "1", CVF_SYSTEM, "");
koCVar com_showTics("com_showTics", "0", CVF_SYSTEM | CVF_BOOL, "", koCmdSystem::ArgCompletion_Boolean);
// Any value but 0 stops Frame from waiting for a new tic, and outside demo recording it is also
// the number of game tics a frame runs: with 3, lastRunTic is put three behind the latched tic and
// three tics follow.
koCVar com_fixedTic("com_fixedTic", "0", CVF_SYSTEM | CVF_INTEGER, "", 0, 10);
koCVar com_showDemo("com_showDemo", "0", CVF_SYSTEM | CVF_BOOL, "", koCmdSystem::ArgCompletion_Boolean);
koCVar com_skipGameDraw("com_skipGameDraw", "0", CVF_SYSTEM | CVF_BOOL, "",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar com_aviDemoSamples("com_aviDemoSamples", "16", CVF_SYSTEM, "");
koCVar com_aviDemoWidth("com_aviDemoWidth", "256", CVF_SYSTEM, "");
koCVar com_aviDemoHeight("com_aviDemoHeight", "256", CVF_SYSTEM, "");
koCVar com_aviDemoTics("com_aviDemoTics", "2", CVF_SYSTEM | CVF_INTEGER, "", 1, 60);
// Length of a wipe in seconds; StartWipe turns it into tics at 62.5 a second.
koCVar com_wipeSeconds("com_wipeSeconds", "1", CVF_SYSTEM, "");
koCVar com_guid("com_guid", "", CVF_SYSTEM | CVF_ARCHIVE | CVF_READONLY, "");
koCVar s_muteUnfocused("s_muteUnfocused", "0", CVF_BOOL | CVF_ARCHIVE,
                       "mute all audio when the application is out of focus",
                       koCmdSystem::ArgCompletion_Boolean);

koSessionLocal sessLocal;
koServerSession* serverSession = &sessLocal;

// Init points soundSession and serverSession at the session it starts but leaves the session
// pointer alone, so this has to run before code that goes through it, such as ShowLoadingGui.
void Session_Install() {
    session = &sessLocal;
    soundSession = &sessLocal;
}

namespace {

// The session the console commands act on: the one that registered them.
koSessionLocal* commandTarget = &sessLocal;

constexpr int KEY_JOY8 = 204;
// Expected read sizes that PacifierUpdate divides the bytes read by to get the loading bar's
// position. The first stands for reloading the map that is already loaded; the other two are the
// fallbacks of GetBytesNeededForMapLoad, low for machine levels up to 1 and high above.
constexpr int RELOAD_LOAD_BYTES = 30 * 1024 * 1024;
constexpr int DEFAULT_LOAD_BYTES_LOW = 200 * 1024 * 1024;
constexpr int DEFAULT_LOAD_BYTES_HIGH = 400 * 1024 * 1024;

// Tried from top to bottom by Session_FindFallbackLoadingGui; the first GUI that exists wins, so
// the order is the preference.
const char* const fallbackGuiPaths[] = {
    "guis/map/loading.gui",
    "guis/loading/splevel.gui",
    "guis/loading/generic.gui",
    "guis/loading/mplevel.gui",
};

const char* const splashMaterialCandidates[] = {
    "gfx/guis/loadscreens/generic",
    "guis/assets/loading/loading",
    "gfx/splashScreen",
    "gfx/splashscreen",
};

// Pairs a game type, compared without regard to case, with the string table identifier of its
// display name. LoadLoadingGui shows a type that is not in the table as it is written.
struct gameTypeName_t {
    const char* type;
    const char* text;
};
const gameTypeName_t gameTypeNames[] = {
    {"Tourney", "#str_107676"},
    {"Team DM", "#str_107677"},
    {"CTF", "#str_107678"},
    {"DM", "#str_107679"},
    {"One Flag CTF", "#str_107680"},
    {"Arena CTF", "#str_107681"},
    {"Arena One Flag CTF", "#str_107682"},
    {"DeadZone", "#str_122001"},
};

// Without a language dictionary the argument itself comes back, so the result may live no longer
// than the text passed in.
const char* LanguageText(const char* text) {
    const koLangDict* dict = common->GetLanguageDict();
    return dict != nullptr ? dict->GetString(text) : text;
}

// True for a running server as well as a connected client. The commands that start a single-player
// game refuse to run while it holds, and Frame leaves the game tics alone.
bool NetworkActive() {
    return koAsyncNetwork::server.IsActive() || koAsyncNetwork::client.IsActive();
}

float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Null for a missing or empty name and for a map without a declaration; the callers test for it
// and use their own defaults.
const koDeclEntityDef* FindMapDef(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return nullptr;
    }
    return static_cast<const koDeclEntityDef*>(declManager->FindType(DECL_MAPDEF, name, false));
}

// Leaves the draw colour at black, so a caller that draws a picture next has to set the colour
// again, as the splash does.
void BlackFill() {
    renderSystem->SetColor4(0.0f, 0.0f, 0.0f, 1.0f);
    renderSystem->DrawStretchPic(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f, 1.0f,
                                 declManager->FindMaterial("_white"));
}

// The splash: a 4:3 picture centred in the UI viewport over black.
void Session_DrawFallbackLoadingScreen() {
    // A UI viewport without a size yet falls back to the whole window.
    int w = glConfig.uiViewport[2];
    int h = glConfig.uiViewport[3];
    if (w <= 0 || h <= 0) {
        w = glConfig.vidWidth;
        h = glConfig.vidHeight;
    }
    float x = 0.0f;
    float y = 0.0f;
    float width = 640.0f;
    float height = 480.0f;
    // The picture is scaled by the smaller of the two ratios and converted back to 640 by 480
    // units. For 1920 by 1080 the ratios are 3 and 2.25, so 2.25 is used: x becomes 80, y 0, and
    // width and height 480 each, which is 1440 by 1080 pixels with equal strips left and right.
    // With the correction off the picture fills the screen.
    if (w > 0 && h > 0 && cvarSystem->GetCVarBool("ui_aspectCorrection")) {
        const float sx = static_cast<float>(w) / 640.0f;
        const float sy = static_cast<float>(h) / 480.0f;
        const float s = sx < sy ? sx : sy;
        x = (w - 640.0f * s) * 0.5f * 640.0f / w;
        y = (h - 480.0f * s) * 0.5f * 480.0f / h;
        width = 640.0f / w * 640.0f * s;
        height = 480.0f / h * 480.0f * s;
    }
    BlackFill();
    const koMaterial* splash = nullptr;
    // FindMaterial can answer with a default material for a name it does not know, so a pointer
    // that is not null is no proof that the picture exists.
    for (const char* name : splashMaterialCandidates) {
        const koMaterial* material = declManager->FindMaterial(name);
        if (material != nullptr && !material->IsDefaulted()) {
            splash = material;
            break;
        }
    }
    if (splash == nullptr) {
        splash = declManager->FindMaterial(splashMaterialCandidates[0]);
    }
    renderSystem->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
    renderSystem->DrawStretchPic(x, y, width, height, 0.0f, 0.0f, 1.0f, 1.0f, splash);
}

// ---------------------------------------------------------------------------
// Commands

// A map name as typed, without its extension. Names that climb out of "maps/"
// need no check here: the file system finds nothing for them, so they end as
// a missing map, and the name only travels on as a command argument.
bool MapArgument(const koCmdArgs& args, koStr& name) {
    name = args.GetArg(1);
    // An empty name is refused without a message, and the three commands that call this then
    // return silently.
    if (name.IsEmpty()) {
        return false;
    }
    name.StripFileExtension();
    return true;
}

// Finds "maps/<name>.map"; an addon map reloads the engine and runs the
// command again. True when the map is here to be started.
bool FindMapOrReload(const koCmdArgs& args, const koStr& name) {
    const koStr path = va("maps/%s.map", name.c_str());
    const findFileResult_t found = fileSystem->FindFile(path.c_str(), true);
    if (found == FIND_FILE_ABSENT) {
        common->Printf("Can't find map %s\n", path.c_str());
        return false;
    }
    if (found == FIND_FILE_ADDON) {
        common->Printf("map %s is in an addon pak - reloading\n", path.c_str());
        // The command word comes from the arguments, so "map" and "devmap" each repeat themselves
        // after the reload. The name goes along without its extension, and further arguments are
        // dropped.
        koCmdArgs rl;
        rl.AppendArg(args.GetArg(0));
        rl.AppendArg(name.c_str());
        cmdSystem->SetupReloadEngine(rl);
        return false;
    }
    return true;
}

// Meant for callers that have found NetworkActive true: when no server runs, it takes for granted
// that a client does.
void PrintNewGameRefusal() {
    if (koAsyncNetwork::server.IsActive()) {
        common->Printf("Server running, use si_map / serverMapRestart\n");
    } else {
        common->Printf("Client running, disconnect from server first\n");
    }
}

void Session_Map_f(const koCmdArgs& args) {
    koStr name;
    if (!MapArgument(args, name) || !FindMapOrReload(args, name)) {
        return;
    }
    // Cleared before the network test, so even a refused "map" command switches developer mode
    // off.
    cvarSystem->SetCVarBool("developer", false);
    if (NetworkActive()) {
        PrintNewGameRefusal();
        return;
    }
    // The second argument puts "devmap" into the server info, as the "devmap" command does, so
    // MoveToNewMap makes no automatic save here either. What differs between the two commands on
    // this path is the "developer" cvar.
    commandTarget->StartNewGame(name.c_str(), true);
}

void Session_DevMap_f(const koCmdArgs& args) {
    koStr name;
    if (!MapArgument(args, name) || !FindMapOrReload(args, name)) {
        return;
    }
    // With the "game" or "game_mp" module and a game type other than single player, the map is
    // started as a server with cheats on. This branch returns before the network test, so a server
    // or client already running does not cause a refusal. An empty module name or game type takes
    // the single-player path.
    const koStr module = cvarSystem->GetCVarString("com_activeGameModule");
    const koStr gameType = cvarSystem->GetCVarString("si_gameType");
    if (!module.IsEmpty() && (module.Icmp("game") == 0 || module.Icmp("game_mp") == 0) &&
        !gameType.IsEmpty() && gameType.Icmp("singleplayer") != 0) {
        koAsyncNetwork::SetCheatsEnabled(true);
        koCmdArgs spawn;
        spawn.AppendArg("spawnServer");
        spawn.AppendArg(name.c_str());
        cmdSystem->BufferCommandArgs(EXEC_NOW, spawn);
        return;
    }
    cvarSystem->SetCVarBool("developer", true);
    if (NetworkActive()) {
        PrintNewGameRefusal();
        return;
    }
    commandTarget->StartNewGame(name.c_str(), true);
}

// Disconnects, compiles the map and starts it. The three commands run with EXEC_NOW because each
// relies on the one before being finished: "devmap" has to find the files "dmap" has just written.
// Whether the map exists is first checked by "devmap".
void Session_TestMap_f(const koCmdArgs& args) {
    koStr name;
    if (!MapArgument(args, name)) {
        return;
    }
    cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
    koCmdArgs dmap;
    dmap.AppendArg("dmap");
    dmap.AppendArg(va("maps/%s.map", name.c_str()));
    cmdSystem->BufferCommandArgs(EXEC_NOW, dmap);
    koCmdArgs devmap;
    devmap.AppendArg("devmap");
    devmap.AppendArg(name.c_str());
    cmdSystem->BufferCommandArgs(EXEC_NOW, devmap);
}

// StartNewGame names this command as the one to run after an engine reload, passing the map and
// "1" or "0". The map's existence is not checked beforehand; a missing one ends in the load error
// of ExecuteMapChange.
void Session_StartSingleplayer_f(const koCmdArgs& args) {
    if (args.ArgCount() < 2) {
        common->Printf("USAGE: tarnwick_startSingleplayer <map> [devmap]\n");
        return;
    }
    // Read as a number, so "1" or "2" selects developer mode, while "0" or a word such as "yes"
    // does not.
    const bool devmap = args.ArgCount() > 2 && std::strtol(args.GetArg(2), nullptr, 10) != 0;
    if (NetworkActive()) {
        PrintNewGameRefusal();
        return;
    }
    // A name that climbs out of "maps/" fails to load as a missing map does:
    // the file system opens nothing outside the game's folders.
    koStr name = args.GetArg(1);
    name.StripFileExtension();
    commandTarget->StartNewGame(name.c_str(), devmap);
}

// Stop leaves the session without a GUI, so the menu is opened after it. The mute is lifted last,
// which also ends one that was set while a map was changing.
void Session_Disconnect_f(const koCmdArgs&) {
    commandTarget->Stop();
    commandTarget->StartMenu(false);
    if (soundSystem != nullptr) {
        soundSystem->SetMute(false);
    }
}

void Session_WritePrecache_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Printf("USAGE: writePrecache <execFile>\n");
        return;
    }
    koStr name = args.GetArg(1);
    name.DefaultFileExtension(".cfg");
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out(name.c_str(), "fs_savepath");
    // The three managers append to the same file one after the other, declarations first, then
    // models, then GUIs.
    koFile* f = out.File();
    if (f != nullptr) {
        declManager->WritePrecacheCommands(f);
        renderModelManager->WritePrecacheCommands(f);
        uiManager->WritePrecacheCommands(f);
    }
    // The new file takes its final name only through this call; leaving the function earlier would
    // keep the old one.
    if (!out.Commit()) {
        common->Warning("writePrecache: couldn't write %s", name.c_str());
    }
}

void Session_TestGUI_f(const koCmdArgs& args) {
    commandTarget->TestGUI(args.GetArg(1));
}

void Session_Nothing_f(const koCmdArgs&) {}

void Session_RescanSI_f(const koCmdArgs&) {
    commandTarget->RescanServerInfo();
}

// Stalls the program for the given time, or for 100 ms when the command does not have exactly one
// argument. With a sound world playing, the sound is muted and paused first, and the critical
// section is held during the sleep, so a thread that needs it stalls as well. The steps are undone
// in reverse order, and the sound ends up unmuted whatever it was before.
void Session_Hitch_f(const koCmdArgs& args) {
    koSoundWorld* world = soundSystem != nullptr ? soundSystem->GetPlayingSoundWorld() : nullptr;
    const int msec = args.ArgCount() == 2 ? static_cast<int>(std::strtol(args.GetArg(1), nullptr, 10)) : 100;
    if (world == nullptr) {
        Sys_Sleep(msec);
        return;
    }
    soundSystem->SetMute(true);
    world->Pause();
    Sys_EnterCriticalSection(CRITICAL_SECTION_ZERO);
    Sys_Sleep(msec);
    Sys_LeaveCriticalSection(CRITICAL_SECTION_ZERO);
    world->UnPause();
    soundSystem->SetMute(false);
}

// One row of the command table that Init registers. Rows with "dedicated" false are skipped in a
// dedicated server build.
struct sessionCommand_t {
    const char* name;
    cmdFunction_t function;
    int flags;
    const char* description;
    argCompletion_t completion;
    bool dedicated;
};

const sessionCommand_t sessionCommands[] = {
    {"writePrecache", Session_WritePrecache_f, CMDF_SYSTEM | CMDF_CHEAT, "writes precache commands", nullptr,
     true},
    {"tarnwick_startSingleplayer", Session_StartSingleplayer_f, CMDF_SYSTEM,
     "internal helper to start singleplayer after game-module switches", nullptr, false},
    {"map", Session_Map_f, CMDF_SYSTEM, "loads a map", koCmdSystem::ArgCompletion_MapName, false},
    {"devmap", Session_DevMap_f, CMDF_SYSTEM, "loads a map in developer mode",
     koCmdSystem::ArgCompletion_MapName, false},
    {"testmap", Session_TestMap_f, CMDF_SYSTEM, "tests a map", koCmdSystem::ArgCompletion_MapName, false},
    {"writeCmdDemo", Session_WriteCmdDemo_f, CMDF_SYSTEM, "writes a command demo", nullptr, false},
    {"playCmdDemo", Session_PlayCmdDemo_f, CMDF_SYSTEM, "plays back a command demo", nullptr, false},
    {"timeCmdDemo", Session_TimeCmdDemo_f, CMDF_SYSTEM, "times a command demo", nullptr, false},
    {"exitCmdDemo", Session_ExitCmdDemo_f, CMDF_SYSTEM, "exits a command demo", nullptr, false},
    {"aviCmdDemo", Session_AVICmdDemo_f, CMDF_SYSTEM, "writes AVIs for a command demo", nullptr, false},
    {"aviGame", Session_AVIGame_f, CMDF_SYSTEM, "writes AVIs for the current game", nullptr, false},
    {"recordDemo", Session_RecordDemo_f, CMDF_SYSTEM, "records a demo", nullptr, false},
    {"stopRecording", Session_StopRecording_f, CMDF_SYSTEM, "stops demo recording", nullptr, false},
    {"playDemo", Session_PlayDemo_f, CMDF_SYSTEM, "plays back a demo", koCmdSystem::ArgCompletion_DemoName,
     false},
    {"timeDemo", Session_TimeDemo_f, CMDF_SYSTEM, "times a demo", koCmdSystem::ArgCompletion_DemoName, false},
    {"timeDemoQuit", Session_TimeDemoQuit_f, CMDF_SYSTEM, "times a demo and quits",
     koCmdSystem::ArgCompletion_DemoName, false},
    {"aviDemo", Session_AVIDemo_f, CMDF_SYSTEM, "writes AVIs for a demo", koCmdSystem::ArgCompletion_DemoName,
     false},
    {"compressDemo", Session_CompressDemo_f, CMDF_SYSTEM, "compresses a demo file",
     koCmdSystem::ArgCompletion_DemoName, false},
    {"disconnect", Session_Disconnect_f, CMDF_SYSTEM, "disconnects from a game", nullptr, true},
    {"demoShot", Session_DemoShot_f, CMDF_SYSTEM, "writes a screenshot for a demo", nullptr, true},
    {"testGUI", Session_TestGUI_f, CMDF_SYSTEM, "tests a gui", nullptr, true},
    {"saveGame", Session_SaveGame_f, CMDF_SYSTEM | CMDF_CHEAT, "saves a game", nullptr, false},
    {"loadGame", Session_LoadGame_f, CMDF_SYSTEM | CMDF_CHEAT, "loads a game",
     koCmdSystem::ArgCompletion_SaveGame, false},
    {"takeViewNotes", Session_Nothing_f, CMDF_SYSTEM,
     "take notes about the current map from the current view", nullptr, true},
    {"takeViewNotes2", Session_Nothing_f, CMDF_SYSTEM, "extended take view notes", nullptr, true},
    {"rescanSI", Session_RescanSI_f, CMDF_SYSTEM, "internal - rescan serverinfo cvars and tell game", nullptr,
     true},
    {"hitch", Session_Hitch_f, CMDF_SYSTEM | CMDF_CHEAT, "hitches the game", nullptr, true},
};

}  // namespace

// The pointer itself has internal linkage, so command functions defined in other source files get
// the session through here.
koSessionLocal* Session_CommandTarget() {
    return commandTarget;
}

// ---------------------------------------------------------------------------
// Lifecycle

koSessionLocal::koSessionLocal() {
    // Sets the members that Clear leaves alone and then calls Clear for the rest. A new member
    // needs a line in one of the two places: in Clear if Shutdown should reset it as well,
    // otherwise here.
    menuSoundWorld = nullptr;
    activeGui = nullptr;
    activeGuiHandler = nullptr;
    mainMenuGui = nullptr;
    mainMenuMapList = nullptr;
    restartMenuGui = nullptr;
    loadingGui = nullptr;
    introGui = nullptr;
    gameOverGui = nullptr;
    testGui = nullptr;
    saveGui = nullptr;
    subtitlesGui = nullptr;
    takeNotesGui = nullptr;
    msgBoxGui = nullptr;
    msgBoxRestoreGui = nullptr;
    // Stays null until Init finds the material, which is how UpdateScreen knows that the session
    // cannot draw yet.
    whiteMaterial = nullptr;
    currentWipeMaterial = nullptr;
    clientCount = 0;
    commandLogCount = 0;
    statLogCount = 0;
    latchedTic = 0;
    lastRunTic = 0;
    lastDemoTic = 0;
    aviFrameClock = 0.0f;
    aviFrameNumber = 0;
    timeDemoStartTime = 0;
    demoFrameCount = 0;
    std::memset(&demoRenderView, 0, sizeof(demoRenderView));
    demoViewValid = false;
    readingRenderDemo = false;
    msgBoxResult = -1;
    std::memset(spawnData.spawnUsercmds, 0, sizeof(spawnData.spawnUsercmds));
    Clear();
}

// Each pointer is changed only if it still names this session, so destroying an older session
// takes nothing away from a newer one.
koSessionLocal::~koSessionLocal() {
    // A session started after the global one hands the services back to it
    // when it goes, so nothing is left pointing at a freed session.
    if (commandTarget == this) {
        commandTarget = &sessLocal;
    }
    if (soundSession == this) {
        soundSession = &sessLocal;
    }
    if (serverSession == this) {
        serverSession = &sessLocal;
    }
}

// Forgets pointers without freeing or closing what they point to. On a running session that would
// lose the render world, both sound worlds and any open demo or save file, so Shutdown releases
// its worlds and stops the map before it calls this. The menu GUIs keep their pointers.
void koSessionLocal::Clear() {
    inUpdateScreen = false;
    loadingSave = false;
    loadingMap = false;
    mapLoaded = false;
    syncNextFrame = false;
    aviCapturing = false;
    assetSliceActive = false;
    msgBoxOpen = false;
    msgBoxIgnoreInput = false;
    saveFileHandle = nullptr;
    commandDemoFile = nullptr;
    recordingDemo = nullptr;
    playbackDemo = nullptr;
    activeGui = nullptr;
    msgBoxRestoreGui = nullptr;
    renderWorld = nullptr;
    gameSoundWorld = nullptr;
    menuSoundWorld = nullptr;
    saveVersion = 0;
    renderDemoVersion = 0;
    pendingHitchMs = 0;
    timeDemoMode = 0;
    assetSliceTotal = 0;
    assetSliceDone = 0;
    assetSliceBase = 0.0f;
    mapLoadBytesExpected = 0;
    progressUpdateTime = 0;
    saveMessageHideTime = 0;
    quickLoadConfirmTime = 0;
    loadedMapName.Clear();
    aviShortName.Clear();
    msgBoxFireback[0].Clear();
    msgBoxFireback[1].Clear();
    ClearWipe();
    saveGameNames.Clear();
    modsList.Clear();
}

void koSessionLocal::Init() {
    common->Printf("-------- Initializing Session --------\n");

    // Takes over the console commands and the sound and server services before anything is
    // created, so a command or service call made during the start reaches this session.
    commandTarget = this;
    soundSession = this;
    serverSession = this;
    for (const sessionCommand_t& c : sessionCommands) {
#ifdef TW_DEDICATED
        if (!c.dedicated) {
            continue;
        }
#endif
        cmdSystem->AddCommand(c.name, c.function, c.flags, c.description, c.completion);
    }

    // Only a change is written: an unchanged archived cvar must not make the
    // configuration file be rewritten.
    if (s_muteUnfocused.GetBool()) {
        s_muteUnfocused.SetBool(false);
    }
    for (const char* name : {"r_fullscreen", "r_fullscreenDesktop", "r_borderless"}) {
        if (cvarSystem->GetCVarInteger(name) != 0) {
            cvarSystem->SetCVarInteger(name, 0);
        }
    }

    // Both sound worlds are created with the render world as their argument, so it has to exist
    // first. Shutdown frees them in the opposite order.
    renderWorld = renderSystem->AllocRenderWorld();
    gameSoundWorld = soundSystem->AllocSoundWorld(renderWorld);
    menuSoundWorld = soundSystem->AllocSoundWorld(renderWorld);
    // Collision and skeleton debugging draw into the game's world, which
    // alone goes into render demos, and a GUI's local sounds play in the
    // game's sound world.
    cm_sessionRenderWorld = [] { return sessLocal.renderWorld; };
    // The lambda is evaluated at each call, so a recording started or stopped later is noticed
    // without registering again. Like the one above it reads the global session, not the one being
    // initialised.
    r_sessionRecordingDemo = [] { return sessLocal.recordingDemo; };
    guiGameSoundWorld = gameSoundWorld;

    mainMenuGui = uiManager->FindGui("guis/mainmenu.gui", true, false, true);
    // The map list is optional; Config ties it to the list named "mapList" in the main menu, so
    // the menu has to be found first.
    mainMenuMapList = uiManager->AllocListGUI();
    if (mainMenuMapList != nullptr) {
        mainMenuMapList->Config(mainMenuGui, "mapList");
    }
    // The server browser shows its rows in the main menu's list; without it
    // a scan finds servers that the player never sees.
    koAsyncNetwork::client.serverList.GUIConfig(mainMenuGui, "serverList");
    restartMenuGui = uiManager->FindGui("guis/restart.gui", true, false, true);
    // Called without a buffer, ReadFile just reports the length. A missing or empty file therefore
    // makes the main menu double as the game-over GUI, and the two pointers are then equal.
    if (fileSystem->ReadFile("guis/gameover.gui", nullptr, nullptr) > 0) {
        gameOverGui = uiManager->FindGui("guis/gameover.gui", true, false, true);
    } else {
        gameOverGui = mainMenuGui;
        common->DPrintf("Session: guis/gameover.gui not found, using main menu fallback.\n");
    }
    msgBoxGui = uiManager->FindGui("guis/msg.gui", true, false, true);
    takeNotesGui = uiManager->FindGui("guis/takeNotes.gui", true, false, true);
    introGui = uiManager->FindGui("guis/intro.gui", true, false, true);
    // Subtitles and the save message are optional: CheckGui is asked first and a missing file
    // leaves a null pointer, which the code that uses these GUIs has to test for.
    subtitlesGui = uiManager->CheckGui("guis/subtitles.gui")
                       ? uiManager->FindGui("guis/subtitles.gui", true, false, true)
                       : nullptr;
    saveGui = uiManager->CheckGui("guis/save.gui") ? uiManager->FindGui("guis/save.gui", true, false, true)
                                                   : nullptr;

    HideSubtitle();
    if (saveGui != nullptr) {
        saveGui->SetStateInt("messagetype", 0);
        saveGui->StateChanged(com_frameTime);
    }

    saveMessageHideTime = 0;
    // From this line on UpdateScreen draws; before it, the calls made while printing and reading
    // files return at once.
    whiteMaterial = declManager->FindMaterial("_white");
    testGui = nullptr;
    activeGui = nullptr;
    activeGuiHandler = nullptr;

    common->Printf("session initialized\n");
    common->Printf("--------------------------------------\n");
}

// Ends the running game but keeps the worlds, menus and commands, so a menu or a new map can
// follow directly. The map is unloaded first, while the network connection still stands, and the
// GUI is closed last. RunGameTic also calls this when a command demo goes out of step.
void koSessionLocal::Stop() {
    ClearWipe();
    UnloadMap();
    koAsyncNetwork::client.DisconnectFromServer();
    koAsyncNetwork::server.Kill();
    if (gameSoundWorld != nullptr) {
        gameSoundWorld->StopAllSounds();
    }
    // An error can leave a screen update or a map load halfway with these flags still set.
    // UpdateScreen would then refuse to draw, and Draw would go on showing the loading screen.
    inUpdateScreen = false;
    loadingMap = false;
    SetGUI(nullptr, nullptr);
}

void koSessionLocal::Shutdown() {
    // The capture is closed before Stop, while the map it records is still there.
    if (aviCapturing) {
        EndAVICapture();
    }
    Stop();
    if (soundSystem != nullptr) {
        // No sound world may be playing when the two are freed. Both go before the render world
        // they were created with.
        soundSystem->SetPlayingSoundWorld(nullptr);
        if (gameSoundWorld != nullptr) {
            soundSystem->FreeSoundWorld(gameSoundWorld);
        }
        if (menuSoundWorld != nullptr) {
            soundSystem->FreeSoundWorld(menuSoundWorld);
        }
    }
    gameSoundWorld = nullptr;
    menuSoundWorld = nullptr;
    guiGameSoundWorld = nullptr;
    if (renderWorld != nullptr) {
        // The render system made the world and keeps a list of its worlds;
        // it frees it, so nothing there points at a deleted world.
        renderSystem->FreeRenderWorld(renderWorld);
        renderWorld = nullptr;
    }
    // Clear does not touch the spawn data, so it is emptied here and a later start of the session
    // inherits no player or server settings.
    spawnData.serverInfo.Clear();
    spawnData.syncedCvars.Clear();
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        spawnData.userInfo[i].Clear();
        spawnData.persistentInfo[i].Clear();
    }
    if (mainMenuMapList != nullptr) {
        mainMenuMapList->Shutdown();
        uiManager->FreeListGUI(mainMenuMapList);
        mainMenuMapList = nullptr;
    }
    // the browser's list points into the main menu, which goes with the session
    koAsyncNetwork::client.serverList.Shutdown();
    subtitlesGui = nullptr;
    // Closes UpdateScreen again until the next Init.
    whiteMaterial = nullptr;
    Clear();
}

// ---------------------------------------------------------------------------
// Frame and game tic

bool koSessionLocal::IsMultiplayer() {
    return NetworkActive();
}

// Three cases: a client reports the number it holds; a dedicated server reports the client chosen
// by net_serverDrawClient, or -1 when that one is not in the game; otherwise the local player is
// 0. Callers have to test for a negative number before they draw a view.
int koSessionLocal::GetLocalClientNum() {
    if (koAsyncNetwork::client.IsActive()) {
        return koAsyncNetwork::client.GetClientNum();
    }
    if (koAsyncNetwork::server.IsActive() && cvarSystem->GetCVarInteger("net_serverDedicated") != 0) {
        const int drawn = cvarSystem->GetCVarInteger("net_serverDrawClient");
        return koAsyncNetwork::server.IsClientInGame(drawn) ? drawn : -1;
    }
    return 0;
}

void koSessionLocal::SetPlayingSoundWorld(koSoundWorld* world) {
    soundSystem->SetPlayingSoundWorld(world);
}

void koSessionLocal::SetPlayingSoundWorld() {
    // Without a GUI the menu world plays only during a load. With one it plays for the main menu,
    // the intro and any load, and for the loading GUI or message box while no map is loaded. A GUI
    // opened over a running map, a message box included, therefore keeps the game's sound.
    bool menu;
    if (activeGui == nullptr) {
        menu = loadingMap;
    } else {
        menu = activeGui == mainMenuGui || activeGui == introGui || loadingMap ||
               (!mapLoaded && (activeGui == loadingGui || activeGui == msgBoxGui));
    }
    soundSystem->SetPlayingSoundWorld(menu ? menuSoundWorld : gameSoundWorld);
}

// One pass of the main loop: choose the sound world, wait for the tic clock, pass the frame to the
// GUIs, then run the game tics that are due. Demo playback, a missing map, an open GUI and a
// network game each return early, so the tic counting at the end applies to a local game without a
// GUI.
void koSessionLocal::Frame() {
    // Lifts a mute left over from an earlier step once a map is being played. Demo playback,
    // recording and timing are left out, so a mute in force there stays.
    if (mapLoaded && !loadingMap && playbackDemo == nullptr && recordingDemo == nullptr &&
        timeDemoMode == 0 && soundSystem->IsMuted()) {
        soundSystem->SetMute(false);
        common->DPrintf("Session: restored gameplay audio from stale mute state.\n");
    }

    SetPlayingSoundWorld();
    soundSystem->Render();

    if (com_editorActive && (com_editors & (EDITOR_RADIANT | EDITOR_GUI)) != 0) {
        return;
    }

    Sys_GrabMouseCursor(!console->Active() && !com_editorActive);

    if (aviCapturing) {
        AdvanceAVICapture();
    }

    // Pace on the tic counter: wait until the frame has something to run.
    int ticNumber = com_ticNumber.load();
    // Should the tic counter lie behind the last value seen, the wait below would last until it
    // had caught up, so the old value is pulled back.
    if (latchedTic > ticNumber) {
        latchedTic = ticNumber;
    }
    // The tic this frame has to wait for. A fixed tic, a timed demo and the first demo frame do
    // not wait; normal playback and recording wait for two tics beyond the last; otherwise one new
    // tic is enough. With com_minTics at 3 and tic 100 run last, the frame waits for 103.
    int minTic;
    if (com_fixedTic.GetInteger() != 0) {
        minTic = latchedTic;
    } else if (playbackDemo != nullptr) {
        minTic = (timeDemoMode != 0 || demoFrameCount == 1) ? latchedTic : lastDemoTic + 2;
    } else if (recordingDemo != nullptr) {
        minTic = lastRunTic + 2;
    } else if (com_minTics.GetInteger() > 1) {
        minTic = lastRunTic + com_minTics.GetInteger();
    } else {
        minTic = latchedTic + 1;
    }
    latchedTic = com_ticNumber.load();
    // The event is signalled with each tic, so the loop sleeps between checks. The counter is read
    // again after each wake-up, since the event by itself does not say how far it has come.
    while (latchedTic < minTic) {
        Sys_WaitForEvent(TRIGGER_EVENT_ONE);
        latchedTic = com_ticNumber.load();
    }

    GuiFrameEvents();

    if (playbackDemo != nullptr) {
        AdvanceRenderDemo(false);
        return;
    }

    // Without asynchronous input nothing else reads the devices here, so the command is still
    // fetched even though its result is dropped.
    if (!mapLoaded) {
        if (!com_asyncInput.GetBool()) {
            usercmdGen->GetDirectUsercmd();
        }
        return;
    }

    // An open GUI holds the local game still. Moving lastRunTic along keeps the time spent in the
    // GUI from being made up in a burst of tics when it closes.
    if (activeGui != nullptr) {
        if (!com_asyncInput.GetBool()) {
            usercmdGen->GetDirectUsercmd();
        }
        lastRunTic = latchedTic;
        return;
    }

    if (NetworkActive()) {
        return;
    }

    // Changed user settings are copied to slot 0, the local player, and handed to the game before
    // the next tic. The flag is cleared last; clearing it before the copy would lose the change if
    // the copy were not made.
    if ((cvarSystem->GetModifiedFlags() & CVF_USERINFO) != 0) {
        const koDict* info = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
        spawnData.userInfo[0].Clear();
        if (info != nullptr) {
            spawnData.userInfo[0] = *info;
        }
        if (game != nullptr) {
            game->ApplyUserInfo(0, &spawnData.userInfo[0], false, true);
        }
        cvarSystem->ClearModifiedFlags(CVF_USERINFO);
    }

    int numCmdsToRun = latchedTic - lastRunTic;
    // Time lost in a known stall is skipped rather than played. The division drops a remainder
    // shorter than a tic. A skip longer than the backlog makes the count negative, and then no tic
    // runs unless one of the modes below sets its own count.
    if (pendingHitchMs != 0) {
        const int skip = pendingHitchMs / USERCMD_MSEC;
        pendingHitchMs = 0;
        lastRunTic += skip;
        numCmdsToRun -= skip;
    }

    // A longer backlog is cut by moving lastRunTic up, so the oldest tics are dropped and the game
    // falls behind real time instead of stalling further. The count is worked out again below.
    if (numCmdsToRun > MAX_CATCHUP_TICS) {
        lastRunTic = latchedTic - MAX_CATCHUP_TICS;
    }
    if (recordingDemo != nullptr) {
        // Recording runs exactly two tics a frame, the number the pacing above waits for. A
        // nonzero com_fixedTic skips that wait, so fewer may have arrived, and that is an error.
        if (numCmdsToRun <= 1) {
            common->Error("koSessionLocal::Frame: numCmdsToRun < fixedTic");
        }
        lastRunTic = latchedTic - 2;
    } else if (com_fixedTic.GetInteger() > 0) {
        lastRunTic = latchedTic - com_fixedTic.GetInteger();
    } else if (aviCapturing) {
        lastRunTic = latchedTic - com_aviDemoTics.GetInteger();
    }

    // The game asked for this through requestSync: one tic runs and the rest of the backlog is
    // dropped.
    if (syncNextFrame) {
        lastRunTic = latchedTic - 1;
        syncNextFrame = false;
        numCmdsToRun = 1;
    } else {
        numCmdsToRun = latchedTic - lastRunTic;
    }

    if (com_showTics.GetBool()) {
        common->Printf("%i ", numCmdsToRun);
    }

    for (int i = 0; i < numCmdsToRun; i++) {
        RunGameTic();
        // A tic can end the map, by the player's death or a finished capture for example, and the
        // next one would then run without it. A sync request also ends the batch, and the
        // following frame drops what is left.
        if (!mapLoaded || syncNextFrame) {
            break;
        }
    }
}

// Runs one game tic: take a command from the command demo or the player, hand it to the game, log
// it with the game's consistency value, and carry out the command text the game returns. The log
// restarts with each map change, so its index counts tics since the load.
void koSessionLocal::RunGameTic() {
    usercmd_t cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    bool fromDemo = false;
    int recordedConsistency = 0;

    if (commandDemoFile != nullptr) {
        commandLogEntry_t entry;
        std::memset(&entry, 0, sizeof(entry));
        // A record cut short ends the demo as the end of the file does.
        if (commandDemoFile->Read(&entry, sizeof(entry)) != static_cast<int>(sizeof(entry))) {
            common->Printf("Command demo completed at logIndex %i\n", commandLogCount);
            fileSystem->CloseFile(commandDemoFile);
            commandDemoFile = nullptr;
            if (aviCapturing) {
                EndAVICapture();
                // Mends a fault: the capture's shutdown ends the map, and the
                // tic went on to run a game that was no longer there.
                Shutdown();
                return;
            }
        } else {
            // The record is stored in a fixed byte order and converted to that of the machine
            // before use.
            entry.cmd.ByteSwap();
            cmd = entry.cmd;
            recordedConsistency = LittleLong(entry.consistencyValue);
            fromDemo = true;
            // A recorded tic stands for a live one: the run clock moves on so
            // the frame does not run extra tics to catch up.
            lastRunTic++;
        }
    }
    if (!fromDemo) {
        // With asynchronous input the command was sampled earlier and is looked up by its tic
        // number, so lastRunTic may advance only after the call. Otherwise the devices are read
        // now.
        cmd = com_asyncInput.GetBool() ? usercmdGen->TicCmd(lastRunTic) : usercmdGen->GetDirectUsercmd();
        lastRunTic++;
    }

    usercmd_t clientCmds[MAX_ASYNC_CLIENTS];
    std::memset(clientCmds, 0, sizeof(clientCmds));
    // A local game has one player, so the other slots stay zeroed.
    clientCmds[0] = cmd;

    const int start = Sys_Milliseconds();
    gameFrameResult_t ret = game->RunTic(clientCmds);
    time_gameFrame += Sys_Milliseconds() - start;
    // The text comes from the game module and is parsed as a C string below, so an end is forced
    // onto it even when the game filled the whole buffer.
    ret.command[sizeof(ret.command) - 1] = '\0';

    // The recording holds the value the game produced then; a different one now means that the
    // replay has drifted from it, and the rest of the demo would be meaningless. Live tics have
    // nothing to compare with.
    if (commandDemoFile != nullptr && fromDemo && recordedConsistency != ret.consistencyValue) {
        common->Printf("Consistency failure on logIndex %i\n", commandLogCount);
        Stop();
        return;
    }

    // When the log is full, later tics still run but are not recorded. Statistics are taken at tic
    // 0 and then once per STAT_LOG_INTERVAL, cut to 16 bits each.
    if (commandLogCount < MAX_LOGGED_TICS) {
        commandLog[commandLogCount].cmd = cmd;
        commandLog[commandLogCount].consistencyValue = ret.consistencyValue;
        if (commandLogCount % STAT_LOG_INTERVAL == 0 && statLogCount < MAX_LOGGED_STATS) {
            for (int i = 0; i < 4; i++) {
                statLog[statLogCount].stats[i] = static_cast<int16_t>(ret.statValues[i]);
            }
            statLogCount++;
        }
        commandLogCount++;
    }

    // Stored before the early return below, since a tic without a command can ask for a sync too.
    // It also overwrites the previous request.
    syncNextFrame = ret.requestSync;

    if (ret.command[0] == '\0') {
        return;
    }
    koCmdArgs args(ret.command, false);
    const char* word = args.GetArg(0);
    if (koStr::Icmp(word, "map") == 0 || koStr::Icmp(word, "devmap") == 0) {
        const bool dev = koStr::Icmp(word, "devmap") == 0;
        const koStr name = args.GetArg(1);
        // Collected while the old map still runs; ExecuteMapChange ends that map and gives the
        // data back to the game afterwards. This is how the players' state crosses from one map to
        // the next.
        for (int i = 0; i < clientCount; i++) {
            spawnData.persistentInfo[i] = game->PersistentInfoOf(i);
        }
        if (dev) {
            // The key decides in MoveToNewMap whether an automatic save is made, so a plain "map"
            // has to remove one left from before.
            spawnData.serverInfo.Set("devmap", "1");
        } else {
            spawnData.serverInfo.Delete("devmap");
        }
        MoveToNewMap(name.c_str());
    } else if (koStr::Icmp(word, "died") == 0) {
        UnloadMap();
        SetGUI(restartMenuGui, nullptr);
    } else if (koStr::Icmp(word, "disconnect") == 0) {
        // Inserted at the head of the command buffer rather than run here, so the session is not
        // stopped in the middle of its own tic.
        cmdSystem->BufferCommandText(EXEC_INSERT, "stoprecording ; disconnect");
    } else if (koStr::Icmp(word, "endOfDemo") == 0) {
        cmdSystem->BufferCommandText(EXEC_NOW, "endOfDemo");
    }
}

// Offers the event to one taker after another: the escape handling when no GUI is open, the
// console, the test GUI, the active GUI and finally the key bindings of a running map. The order
// is the priority. True means the event was used up; only a loaded map with no GUI can return
// false, for events that are not key presses.
bool koSessionLocal::ProcessEvent(const sysEvent_s* event) {
    if (activeGui == nullptr && event->eventType == SE_KEY && event->value2 != 0 &&
        (event->value == K_ESCAPE || event->value == KEY_JOY8)) {
        console->Close();
        if (game != nullptr) {
            koUserInterface* gui = nullptr;
            // Lets the game answer first. With 0 it has dealt with the key itself; with 2 it
            // supplies a GUI to show; any other answer falls through to the main menu.
            const int answer = game->OnEscape(&gui);
            if (answer == 0) {
                return true;
            }
            if (answer == 2) {
                SetGUI(gui, nullptr);
                return true;
            }
        }
        StartMenu(false);
        return true;
    }

    if (console->ProcessEvent(event, false)) {
        return true;
    }

    if (testGui != nullptr) {
        if (event->eventType == SE_KEY && event->value2 != 0 && event->value == K_ESCAPE) {
            testGui = nullptr;
            return true;
        }
        // While a test GUI is up, the event stops here whatever the GUI makes of it, so the menu
        // and the game behind it receive nothing.
        const char* reply = testGui->HandleEvent(event, com_frameTime);
        if (reply != nullptr && reply[0] != '\0') {
            common->Printf("testGui event returned: '%s'\n", reply);
        }
        return true;
    }

    if (activeGui != nullptr) {
        MenuEvent(event);
        return true;
    }

    if (mapLoaded) {
        // Only presses run a binding; a release is reported as unused.
        if (event->eventType == SE_KEY && event->value2 != 0) {
            koKeyInput::ExecKeyBinding(event->value);
            return true;
        }
        return false;
    }

    // With neither a map nor a GUI there is nobody else to take the event, so the console gets it
    // a second time with the flag set.
    console->ProcessEvent(event, true);
    return true;
}

// ---------------------------------------------------------------------------
// Map change and new games

void koSessionLocal::UnloadMap() {
    // Playback is stopped first, then the game's map ends, then the command demo and a recording
    // are closed, and mapLoaded falls last. Each step tests its own pointer, so calling this
    // without a map does no harm. loadedMapName stays, which lets ExecuteMapChange recognise a
    // reload of the same map.
    if (playbackDemo != nullptr) {
        StopPlayingRenderDemo();
    }
    if (game != nullptr) {
        game->EndMap();
    }
    if (commandDemoFile != nullptr) {
        fileSystem->CloseFile(commandDemoFile);
        commandDemoFile = nullptr;
    }
    if (recordingDemo != nullptr) {
        StopRecordingRenderDemo();
    }
    mapLoaded = false;
}

// Loads the map named by "si_map" in the server info, which the caller has to set first. The path
// is: loading music, fade out, unload, loading screen, world and game, settling tics, fade in, and
// a reset of the tic clock. While loadingMap is true, PacifierUpdate moves the bar and Draw shows
// the loading GUI. noFadeWipe leaves out just the first fade.
void koSessionLocal::ExecuteMapChange(bool noFadeWipe) {
    // Loading music, chosen by the map's declaration.
    bool loadMusic = false;
    koStr music;
    // Loading music needs a sound world to play in, so a dedicated server or a missing menu world
    // goes without. A map that has no declaration uses the one called "defaultMap", and without
    // that the music name is empty and nothing plays.
    if (cvarSystem->GetCVarInteger("net_serverDedicated") == 0 && menuSoundWorld != nullptr &&
        cvarSystem->GetCVarBool("g_levelloadmusic")) {
        loadMusic = true;
        const char* si = spawnData.serverInfo.GetText("si_map");
        const koDeclEntityDef* decl = FindMapDef(si);
        if (decl == nullptr) {
            decl = FindMapDef("defaultMap");
        }
        music = decl != nullptr ? decl->dict.GetText("snd_loadmusic") : "";
        common->Printf("Map: %s plays music: %s\n", si, music.c_str());
    }

    // Counts left over from an asset queue of the last load would put the new bar in the wrong
    // place.
    assetSliceActive = false;
    assetSliceTotal = 0;
    assetSliceDone = 0;
    assetSliceBase = 0.0f;
    console->Close();
    if (IsMultiplayer()) {
        SetGUI(nullptr, nullptr);
    }

    soundSystem->SetMute(true);
    if (menuSoundWorld != nullptr) {
        menuSoundWorld->ClearAllSoundEmitters();
    }
    // The menu world is not tied to the map being dropped, so music can go on there during the
    // load. It is selected before the mute is lifted, so nothing from the old game is heard. The
    // render call gets the sound going before the long steps begin.
    if (loadMusic) {
        SetPlayingSoundWorld(menuSoundWorld);
        soundSystem->SetMute(false);
        if (!music.IsEmpty()) {
            if (menuSoundWorld->IsPaused()) {
                menuSoundWorld->UnPause();
            }
            menuSoundWorld->PlayShaderDirectly(music.c_str(), -1);
            soundSystem->Render();
        }
    }
    if (gameSoundWorld != nullptr && gameSoundWorld->IsPaused()) {
        gameSoundWorld->UnPause();
    }

    // Has to come before UnloadMap, since the wipe captures the old map's picture. The held wipe
    // stays on screen after its time is up, and CompleteWipe blocks until then.
    if (!noFadeWipe) {
        StartWipe("gfx/wipes/fade", true);
        CompleteWipe();
    }

    // The folder is put in front and the extension taken off, so "test.map" becomes "maps/test".
    // This form is also what loadedMapName holds.
    const koStr mapString = spawnData.serverInfo.GetText("si_map");
    koStr fullMapName = "maps/";
    fullMapName += mapString;
    fullMapName.StripFileExtension();

    UnloadMap();

    // Reloading the same map skips the level-load brackets of the declarations, the renderer, the
    // sound and the effects. Each BeginLevelLoad here needs its EndLevelLoad, both on the failure
    // path and at the end, under the same condition. The GUI manager has its bracket in either
    // case.
    const bool reloadingSameMap = fullMapName.Cmp(loadedMapName.c_str()) == 0;
    if (!reloadingSameMap) {
        loadedMapName = fullMapName;
        declManager->BeginLevelLoad();
        renderSystem->BeginLevelLoad();
        soundSystem->BeginLevelLoad();
        if (vfe != nullptr) {
            vfe->BeginLevelLoad();
        }
    }

    uiManager->BeginLevelLoad();
    uiManager->Reload(false);
    LoadLoadingGui(mapString.c_str());

    // From here on PacifierUpdate works and Draw shows the loading GUI, so the GUI has to be
    // chosen before. The read count is reset at the same point, because the bar and the recorded
    // load size both measure from it.
    loadingMap = true;
    fileSystem->ResetReadCount();
    mapLoadBytesExpected = reloadingSameMap ? RELOAD_LOAD_BYTES : GetBytesNeededForMapLoad(mapString.c_str());
    ClearWipe();
    if (com_ticNumber.load() != 0) {
        ShowLoadingGui();
    }

    common->ClearWarnings(mapString.c_str());
    Sys_GrabMouseCursor(false);
    if (!IsMultiplayer()) {
        clientCount = 1;
    }

    const int start = Sys_Milliseconds();
    common->Printf("--------- Map Initialization ---------\n");
    common->Printf("Map: %s\n", mapString.c_str());

    // Without a render world (none is made before the front end exists)
    // there is no world file to load, and the game runs on its own.
    if (renderWorld != nullptr && !renderWorld->InitFromMap(fullMapName.c_str())) {
        loadingMap = false;
        soundSystem->SetMute(false);
        SetPlayingSoundWorld(menuSoundWorld);
        // End the level load that began above and forget the name, so a
        // retry of the same map loads it again.
        if (!reloadingSameMap) {
            renderSystem->EndLevelLoad();
            soundSystem->EndLevelLoad();
            declManager->EndLevelLoad();
            if (vfe != nullptr) {
                vfe->EndLevelLoad();
            }
        }
        uiManager->EndLevelLoad();
        loadedMapName.Clear();
        // Mends a fault: a save whose map failed to load stayed open and
        // marked as loading, so the next map started restored that save.
        if (loadingSave && saveFileHandle != nullptr) {
            fileSystem->CloseFile(saveFileHandle);
        }
        saveFileHandle = nullptr;
        loadingSave = false;
        common->Error("couldn't load %s", fullMapName.c_str());
    }

    // Input from before the load is discarded, and the spawn commands are zeroed because the
    // settling tics below run the game with them.
    usercmdGen->InitForNewMap();
    std::memset(spawnData.spawnUsercmds, 0, sizeof(spawnData.spawnUsercmds));

    if (game != nullptr) {
        // The game gets each player's settings and carried-over state before the map starts, so
        // the spawning code can use them.
        for (int i = 0; i < clientCount; i++) {
            game->ApplyUserInfo(i, &spawnData.userInfo[i], false, true);
            game->RestorePersistentInfo(i, spawnData.persistentInfo[i]);
        }
        // A save that cannot be restored is closed and loadingSave cleared, and the map then
        // starts as a new one, with clients spawned and settling tics run. After a successful
        // restore loadingSave and the open handle remain set, and the steps below test the flag to
        // leave the restored state alone.
        bool fresh = true;
        if (loadingSave && saveFileHandle != nullptr) {
            if (game->RestoreMap(fullMapName.c_str(), renderWorld, gameSoundWorld, saveFileHandle)) {
                fresh = false;
            } else {
                loadingSave = false;
                fileSystem->CloseFile(saveFileHandle);
                saveFileHandle = nullptr;
            }
        }
        if (fresh) {
            game->ApplyServerInfo(spawnData.serverInfo);
            game->StartMap(fullMapName.c_str(), renderWorld, gameSoundWorld,
                           koAsyncNetwork::server.IsActive(), koAsyncNetwork::client.IsActive(),
                           Sys_Milliseconds());
        }
        // In a network game no client is spawned here, and a restored save already holds its
        // player.
        if (!IsMultiplayer() && !loadingSave) {
            for (int i = 0; i < clientCount; i++) {
                game->SpawnClient(i);
            }
        }
    }

    if (!reloadingSameMap) {
        renderSystem->EndLevelLoad();
        soundSystem->EndLevelLoad();
        declManager->EndLevelLoad();
        if (vfe != nullptr) {
            vfe->EndLevelLoad();
        }
        // Only a full load gives a useful size: a reload finds much already in memory and reads
        // less. PacifierUpdate can use the number the next time the map loads.
        SetBytesNeededForMapLoad(mapString.c_str(), fileSystem->GetReadCount());
    }

    uiManager->EndLevelLoad();

    // Runs the game for a few tics without input before the player sees it, so things can settle.
    // A restored save must continue exactly where it was, so it is left out.
    if (game != nullptr && !IsMultiplayer() && !loadingSave) {
        for (int i = 0; i < SETTLE_TICS; i++) {
            game->RunTic(spawnData.spawnUsercmds);
        }
    }

    common->Printf("-----------------------------------\n");
    common->Printf("%6d msec to load %s\n", Sys_Milliseconds() - start, mapString.c_str());
    common->PrintWarnings();

    // CompleteLoadingProgress uses the GUI without a test of its own, so this one is needed.
    if (loadingGui != nullptr) {
        CompleteLoadingProgress();
        if (!IsMultiplayer() && !loadingSave) {
            koKeyInput::ClearStates();
        }
    }

    // Started while loadingMap is still true, so Draw puts the loading screen into the captured
    // picture, and that is what fades away. Not held, so it ends by itself.
    StartWipe("gfx/wipes/fade_blend");
    usercmdGen->Clear();
    commandLogCount = 0;
    statLogCount = 0;
    // Both tic marks jump to the present; otherwise Frame would take the load time for a backlog
    // of game tics.
    latchedTic = lastRunTic = com_ticNumber.load();
    console->ClearNotifyLines();
    loadingMap = false;

    Sys_SetPhysicalWorkMemory(-1, -1);

    // Ends the loading music before the game's world takes over, and the mute is lifted only after
    // the switch.
    if (loadMusic) {
        menuSoundWorld->ClearAllSoundEmitters();
    }
    SetPlayingSoundWorld(gameSoundWorld);
    if (gameSoundWorld != nullptr && gameSoundWorld->IsPaused()) {
        gameSoundWorld->UnPause();
    }
    soundSystem->SetMute(false);

    mapLoaded = true;
    // Keys and pointer moves made while loading are stale, but a line typed
    // on the terminal (read by the loading screen's updates) is a command
    // and must still run: "quit" typed then would otherwise be lost.
    for (sysEvent_t ev = Sys_GetEvent(); ev.eventType != SE_NONE; ev = Sys_GetEvent()) {
        if (ev.eventType == SE_CONSOLE && eventLoop != nullptr) {
            eventLoop->ProcessEvent(ev);
        } else if (ev.data != nullptr) {
            Mem_Free(ev.data);
        }
    }
    Sys_ClearEvents();
}

// The returned dictionary can be written to. For a number out of range it is a spare one, emptied
// at each such request, so what a caller stores there reaches no player.
koDict& koSessionLocal::UserInfo(int clientNum) {
    if (clientNum < 0 || clientNum >= MAX_ASYNC_CLIENTS) {
        common->Warning("user info of client %d asked for: there are %d client slots", clientNum,
                        MAX_ASYNC_CLIENTS);
        strayUserInfo.Clear();
        return strayUserInfo;
    }
    return spawnData.userInfo[clientNum];
}

// Rebuilds the dictionary from the cvars, so a key that was set by hand and has no serverinfo cvar
// behind it is gone afterwards. The game is told only when a server runs.
void koSessionLocal::RescanServerInfo() {
    const koDict* info = cvarSystem->MoveCVarsToDict(CVF_SERVERINFO);
    spawnData.serverInfo.Clear();
    if (info != nullptr) {
        spawnData.serverInfo = *info;
    }
    if (game != nullptr && koAsyncNetwork::server.IsActive()) {
        game->ApplyServerInfo(spawnData.serverInfo);
    }
}

// The name goes into the server info first, because ExecuteMapChange takes the map from there. The
// automatic save comes after the load, when there is a game to save, and is left out when "devmap"
// is set. Closing the GUI at the end lets Frame run tics.
void koSessionLocal::MoveToNewMap(const char* mapName) {
    spawnData.serverInfo.Set("si_map", mapName);
    ExecuteMapChange(false);
    if (spawnData.serverInfo.GetInt("devmap", "0") == 0) {
#ifdef TW_DEDICATED
        common->Printf("Dedicated servers cannot save games.\n");
#else
        SaveGame(GetAutoSaveName(mapName).c_str(), true);
#endif
    }
    SetGUI(nullptr, nullptr);
}

void koSessionLocal::StartNewGame(const char* mapName, bool devmap) {
#ifdef TW_DEDICATED
    (void)mapName;
    (void)devmap;
    common->Printf("Dedicated servers cannot start singleplayer games.\n");
#else
    if (NetworkActive()) {
        PrintNewGameRefusal();
        return;
    }
    const koStr module = cvarSystem->GetCVarString("com_activeGameModule");
    // A module that cannot run single player, or none at all, has to be replaced, and that takes
    // an engine reload. The map and the developer choice travel as arguments of
    // tarnwick_startSingleplayer, which calls this function again afterwards; the second time the
    // test passes if "game" is then active.
    if (module.IsEmpty() ||
        (module.Icmp("game") != 0 && module.Icmp("game_sp") != 0 && module.Icmp("game_mp") != 0)) {
        cvarSystem->SetCVarString("si_gameType", "singleplayer");
        cvarSystem->SetCVarString("com_nextGameModule", "game");
        koCmdArgs args;
        args.AppendArg("tarnwick_startSingleplayer");
        args.AppendArg(mapName);
        args.AppendArg(devmap ? "1" : "0");
        cmdSystem->SetupReloadEngine(args);
        return;
    }

    // Collects the spawn data from the cvars. Each dictionary is emptied first, so nothing from
    // the previous game survives: no carried-over player state, and no "devmap" key when a normal
    // game follows a developer one.
    spawnData.userInfo[0].Clear();
    spawnData.persistentInfo[0].Clear();
    const koDict* info = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
    if (info != nullptr) {
        spawnData.userInfo[0] = *info;
    }
    spawnData.serverInfo.Clear();
    info = cvarSystem->MoveCVarsToDict(CVF_SERVERINFO);
    if (info != nullptr) {
        spawnData.serverInfo = *info;
    }
    // Set after the copy, so it wins over a network game type still in the cvar.
    spawnData.serverInfo.Set("si_gameType", "singleplayer");
    if (devmap) {
        spawnData.serverInfo.Set("devmap", "1");
    }
    spawnData.syncedCvars.Clear();
    info = cvarSystem->MoveCVarsToDict(CVF_NETSYNC);
    if (info != nullptr) {
        spawnData.syncedCvars = *info;
    }
    MoveToNewMap(mapName);
#endif
}

// ---------------------------------------------------------------------------
// Loading screen

const char* Session_FindFallbackLoadingGui() {
    // Null when none of the GUIs exists; the load then runs without a loading GUI.
    for (const char* path : fallbackGuiPaths) {
        if (uiManager->CheckGui(path)) {
            return path;
        }
    }
    return nullptr;
}

// Chooses the loading GUI for a map and fills in its texts, picture and server lines.
// ExecuteMapChange calls this before loadingMap is set, and the other loading code accepts a null
// loadingGui as a load without a screen.
void koSessionLocal::LoadLoadingGui(const char* mapName) {
    if (mapName == nullptr) {
        mapName = "";
    }
    // The bare name finds a GUI made for this map: "mp/test.map" gives "test" and so
    // "guis/map/test.gui".
    koStr shortName = mapName;
    shortName.StripFileExtension();
    shortName.StripPath();

    // Starts as an empty string, so if no screenshot is written into it, the generic picture is
    // taken. A "loadimage" in the map's declaration replaces either one further down.
    char screenshot[1024];
    screenshot[0] = '\0';
    fileSystem->FindMapScreenshot(mapName, screenshot, sizeof(screenshot));
    koStr background = screenshot;
    background.StripFileExtension();
    if (background.IsEmpty()) {
        background = "guis/assets/loading/loading";
    }

    // The network look: a network map, or a network game type.
    const char* siMap = spawnData.serverInfo.GetText("si_map");
    const koStr mapString = siMap[0] != '\0' ? siMap : mapName;
    koStr gameType = spawnData.serverInfo.GetText("si_gameType");
    if (gameType.IsEmpty()) {
        gameType = cvarSystem->GetCVarString("si_gameType");
    }
    const bool networkLook =
        mapString.IcmpPrefix("mp/") == 0 || (!gameType.IsEmpty() && gameType.Icmp("singleplayer") != 0);

    koStr levelName = mapName;
    koStr objectives;
    koStr author;
    koStr preferredGui;
    // Looks the declaration up under ever shorter names. For "mp/test.map" these are the full
    // name, then "mp/test", then "test"; the first hit is used.
    const koDeclEntityDef* decl = FindMapDef(mapName);
    if (decl == nullptr) {
        koStr noExt = mapName;
        noExt.StripFileExtension();
        decl = FindMapDef(noExt.c_str());
        if (decl == nullptr) {
            noExt.StripPath();
            decl = FindMapDef(noExt.c_str());
        }
    }
    if (decl != nullptr) {
        levelName = LanguageText(decl->dict.GetText("name", mapName));
        objectives = LanguageText(decl->dict.GetText("objectives"));
        author = LanguageText(decl->dict.GetText("author"));
        const char* image = decl->dict.GetText("loadimage");
        if (image[0] != '\0') {
            background = image;
        }
        preferredGui = decl->dict.GetText("loadgui");
    }

    const char* chosen = nullptr;
    koStr mapGui = va("guis/map/%s.gui", shortName.c_str());
    // Most specific first: the GUI named by the declaration, the one named after the map, the
    // network GUI, the single-player one when there are objectives to show, then the fallbacks.
    // "chosen" may point into preferredGui or mapGui, so those strings have to live until FindGui
    // has run.
    if (!preferredGui.IsEmpty() && uiManager->CheckGui(preferredGui.c_str())) {
        chosen = preferredGui.c_str();
    } else if (uiManager->CheckGui(mapGui.c_str())) {
        chosen = mapGui.c_str();
    } else if (networkLook && uiManager->CheckGui("guis/loading/mplevel.gui")) {
        chosen = "guis/loading/mplevel.gui";
    } else if (!objectives.IsEmpty() && uiManager->CheckGui("guis/loading/splevel.gui")) {
        chosen = "guis/loading/splevel.gui";
    } else {
        chosen = Session_FindFallbackLoadingGui();
    }
    loadingGui = chosen != nullptr ? uiManager->FindGui(chosen, true, false, true) : nullptr;
    if (loadingGui == nullptr) {
        return;
    }

    // Every server line is written even when it is empty, because a GUI still held from an earlier
    // load would otherwise show old text. Picture and level name are each stored under two keys,
    // so a GUI may use either.
    loadingGui->SetStateFloat("map_loading", 0.0f);
    loadingGui->SetStateString("loading_bkgnd", background.c_str());
    loadingGui->SetStateString("image", background.c_str());
    loadingGui->SetStateString("loading_levelname", levelName.c_str());
    loadingGui->SetStateString("friendlyname", levelName.c_str());
    loadingGui->SetStateString("loading_objectives", objectives.c_str());
    loadingGui->SetStateString("loading_author", author.c_str());
    loadingGui->SetStateInt("loading_author_visible", author.IsEmpty() ? 0 : 1);
    loadingGui->SetStateString("loading_message", "");
    loadingGui->SetStateString("server_loadinfo", "");
    loadingGui->SetStateString("server_name", "");
    loadingGui->SetStateString("server_ip", "");
    loadingGui->SetStateString("server_gametype", "");
    loadingGui->SetStateString("server_limit", "");
    loadingGui->SetStateBool("showddainfo", false);

    if (networkLook) {
        // The name in the server info describes the game being joined or hosted, so it goes before
        // the local cvar.
        koStr serverName = cvarSystem->GetCVarString("si_name");
        const char* siName = spawnData.serverInfo.GetText("si_name");
        if (siName[0] != '\0') {
            serverName = siName;
        }
        if (!serverName.IsEmpty()) {
            loadingGui->SetStateString("server_name", serverName.c_str());
        }
        // The network system's address is preferred. Without one it is built from the net_ip and
        // net_port cvars, where an unset or wildcard address is shown as the local machine. No
        // address and no port leaves the line empty.
        koStr address = networkSystem != nullptr ? networkSystem->GetServerAddress() : "";
        if (address.IsEmpty()) {
            koStr ip = cvarSystem->GetCVarString("net_ip");
            const int port = cvarSystem->GetCVarInteger("net_port");
            if (!ip.IsEmpty()) {
                if (ip == "0.0.0.0") {
                    ip = "127.0.0.1";
                }
                address = va("%s:%d", ip.c_str(), port);
            } else if (port > 0) {
                address = va("127.0.0.1:%d", port);
            }
        }
        if (!address.IsEmpty()) {
            loadingGui->SetStateString("server_ip", address.c_str());
        }
        if (!gameType.IsEmpty()) {
            const char* shown = gameType.c_str();
            for (const gameTypeName_t& entry : gameTypeNames) {
                if (gameType.Icmp(entry.type) == 0) {
                    shown = LanguageText(entry.text);
                    break;
                }
            }
            loadingGui->SetStateString("server_gametype", shown);
        }
        const koStr siType = spawnData.serverInfo.GetText("si_gameType");
        koStr limit;
        const bool captures = siType == "CTF" || siType == "Arena CTF" || siType == "One Flag CTF" ||
                              siType == "Arena One Flag CTF";
        const int captureLimit = spawnData.serverInfo.GetInt("si_captureLimit", "0");
        const int fragLimit = spawnData.serverInfo.GetInt("si_fragLimit", "0");
        // One limit is shown, and captures go first in the flag modes: with a capture limit of 5
        // and a frag limit of 20, "CTF" shows the 5 and "DM" the 20. A flag mode without a capture
        // limit falls back to frags, and with neither the line stays blank.
        if (captures && captureLimit > 0) {
            limit = va("%s %d", LanguageText("#str_107661"), captureLimit);
        } else if (fragLimit > 0) {
            limit = va("%s %d", LanguageText("#str_107660"), fragLimit);
        }
        if (!limit.IsEmpty()) {
            loadingGui->SetStateString("server_limit", limit.c_str());
        }
    }

    loadingGui->SetStateInt("load_icons", 0);
    for (int i = 1; i <= 20; i++) {
        loadingGui->SetStateInt(va("load_icon_%d", i), 0);
        loadingGui->SetStateString(va("load_icon_img_%d", i), "");
    }
    loadingGui->StateChanged(com_frameTime);
    const koMaterial* material = declManager->FindMaterial(background.c_str());
    if (material != nullptr) {
        material->SetSort(-2.0f);
    }
}

// Runs real frames so that the loading GUI can play its opening before the load blocks the loop.
// Frame waits for tics, so with the counter still at zero this is skipped.
void koSessionLocal::ShowLoadingGui() {
    if (com_ticNumber.load() == 0) {
        return;
    }
    console->Close();
    const int stop = Sys_Milliseconds() + 1000;
    int extra = 10;
    // During the first second the left side is true and "extra" is not touched; after that ten
    // more passes follow. A machine that is slow to draw thus still shows at least ten frames.
    while (Sys_Milliseconds() < stop || extra-- > 0) {
        // The GUI clock follows the tic counter; without this line the GUI would stand still in
        // the loop.
        com_frameTime = com_ticNumber.load() * USERCMD_MSEC;
        session->Frame();
        session->UpdateScreen(false);
    }
}

// Gives the expected size in bytes for the current machine level, from the keys "size0" to "size3"
// of the map's declaration, and always a positive number.
int koSessionLocal::GetBytesNeededForMapLoad(const char* mapName) {
    int spec = cvarSystem->GetCVarInteger("com_machineSpec");
    const int fallback = spec <= 1 ? DEFAULT_LOAD_BYTES_LOW : DEFAULT_LOAD_BYTES_HIGH;
    if (spec < 0) {
        spec = 0;
    }
    const koDeclEntityDef* decl = FindMapDef(mapName);
    if (decl == nullptr) {
        return fallback;
    }
    // Starts at the machine's level, limited to 3, and goes down until a size is found. Level 2
    // tries size2, size1 and size0; a level of 5 starts at size3 and a negative one at size0.
    for (int i = spec < 3 ? spec : 3; i >= 0; i--) {
        const int bytes = decl->dict.GetInt(va("size%d", i), "0");
        if (bytes > 0) {
            return bytes;
        }
    }
    return fallback;
}

// Does nothing unless com_updateLoadSize is on, since it rewrites the declaration in its source
// file. The declaration manager hands out constant objects, so the constness is cast away to store
// the new size, and the text is then rebuilt from the whole dictionary.
void koSessionLocal::SetBytesNeededForMapLoad(const char* mapName, int bytesNeeded) {
    if (!cvarSystem->GetCVarBool("com_updateLoadSize")) {
        return;
    }
    const koDeclEntityDef* decl = FindMapDef(mapName);
    if (decl == nullptr) {
        return;
    }
    koDict& dict = const_cast<koDeclEntityDef*>(decl)->dict;
    dict.Set(va("size%d", cvarSystem->GetCVarInteger("com_machineSpec")), va("%i", bytesNeeded));
    koStr text = "\nmapDef ";
    text += decl->GetName();
    text += " {\n";
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        if (kv->GetKey().Cmp("classname") == 0) {
            continue;
        }
        text += va("\t\"%s\"\t\t\"%s\"\n", kv->GetKey().c_str(), kv->GetValue().c_str());
    }
    text += "}";
    decl->SetText(text.c_str());
    decl->ReplaceSourceFileText();
}

// Called again and again during a load to keep the bar, sound, events and connections going.
// Drawing can itself lead back here through file reads, so a call made during a screen update
// returns at once.
void koSessionLocal::PacifierUpdate() {
    if (!loadingMap || inUpdateScreen) {
        return;
    }
    const int now = eventLoop->Milliseconds();
    // Limits the work to once per tic length, however often it is called. The first call ever has
    // no earlier time to measure from and goes through with at least one tic.
    int elapsed = now - progressUpdateTime;
    if (progressUpdateTime == 0) {
        if (elapsed < USERCMD_MSEC) {
            elapsed = USERCMD_MSEC;
        }
    } else if (elapsed < USERCMD_MSEC) {
        return;
    }
    progressUpdateTime = now;

    if (loadingGui != nullptr) {
        const float current = Clamp01(loadingGui->GetStateFloat("map_loading"));
        bool haveFileFraction = false;
        float fileFraction = 0.0f;
        if (mapLoadBytesExpected > 0) {
            haveFileFraction = true;
            const int read = fileSystem->GetReadCount();
            fileFraction = read < 0 ? 0.0f : Clamp01(static_cast<float>(read) / mapLoadBytesExpected);
        }
        float target;
        // While a queue of assets loads, the bar covers the stretch from where it stood to the
        // end. With a base of 0.4 and 5 of 10 assets done the slice is 0.4 + 0.6 * 0.5 = 0.7. The
        // bytes read may lead, but only up to the next asset: at a file fraction of 0.9 the target
        // is capped at 0.4 + 0.6 * 0.6 = 0.76.
        if (assetSliceActive && assetSliceTotal > 0) {
            const float base = assetSliceBase;
            const float slice =
                base + (1.0f - base) * Clamp01(static_cast<float>(assetSliceDone) / assetSliceTotal);
            if (haveFileFraction && slice <= fileFraction) {
                const int next = assetSliceDone + 1 < assetSliceTotal ? assetSliceDone + 1 : assetSliceTotal;
                const float cap = base + (1.0f - base) * Clamp01(static_cast<float>(next) / assetSliceTotal);
                target = fileFraction < cap ? fileFraction : cap;
            } else {
                target = slice;
            }
        } else {
            target = haveFileFraction ? fileFraction : current;
        }
        // Closes part of the gap according to the time passed: 16 ms gives 0.32, so from 0.5
        // towards 0.7 the bar moves to 0.564, and from 50 ms on it jumps to the target. The last
        // 0.002 is closed in one go. A target behind the bar is ignored, so it does not run
        // backwards.
        const float step = Clamp01(elapsed * 0.001f * 20.0f);
        float value = current;
        if (target > current) {
            value = current + step * (target - current);
            if (target - value < 0.002f) {
                value = target;
            }
        }
        loadingGui->SetStateFloat("map_loading", value);
        loadingGui->StateChanged(com_frameTime);
    }

    SetPlayingSoundWorld();
    soundSystem->Render();
    Sys_GenerateEvents();
    if (!inUpdateScreen) {
        UpdateScreen(true);
    }
    // Peers keep hearing from both ends of a connection during a long load,
    // so neither times the other out.
    koAsyncNetwork::client.PacifierUpdate();
    koAsyncNetwork::server.PacifierUpdate();
}

// Runs the bar to the end after the load, drawing each step. The caller has to make sure that
// loadingGui is not null.
void koSessionLocal::CompleteLoadingProgress() {
    float v = loadingGui->GetStateFloat("map_loading", "0");
    if (v < 0.0f) {
        v = 0.0f;
    }
    while (v < 1.0f) {
        // Each step covers a quarter of what is left: 0, 0.25, 0.4375 and so on. The minimum of
        // 0.01 takes over near the end; without it the steps would shrink and the loop would creep
        // towards 1.
        const float remaining = (1.0f - v) * 0.25f;
        const float step = remaining > 0.01f ? remaining : 0.01f;
        v = v + step < 1.0f ? v + step : 1.0f;
        loadingGui->SetStateFloat("map_loading", v);
        loadingGui->StateChanged(com_frameTime);
        Sys_GenerateEvents();
        if (!inUpdateScreen) {
            UpdateScreen(true);
        }
    }
}

// Announces how many assets follow. The old queue is cleared first, so a count of zero or a call
// outside a load leaves none active and the next two methods do nothing.
void koSessionLocal::BeginLoadingAssetQueue(int count) {
    assetSliceActive = false;
    assetSliceTotal = 0;
    assetSliceDone = 0;
    if (count > 0 && loadingMap && loadingGui != nullptr) {
        assetSliceActive = true;
        assetSliceTotal = count;
        assetSliceBase = Clamp01(loadingGui->GetStateFloat("map_loading"));
    }
}

// More assets than announced are counted as the full number, so the slice cannot pass the end.
void koSessionLocal::AdvanceLoadingAssetQueue(int count) {
    if (!assetSliceActive || count <= 0) {
        return;
    }
    assetSliceDone += count;
    if (assetSliceDone > assetSliceTotal) {
        assetSliceDone = assetSliceTotal;
    }
    PacifierUpdate();
}

void koSessionLocal::EndLoadingAssetQueue() {
    if (!assetSliceActive) {
        return;
    }
    // Marks the queue as complete for one last update, which then aims at the end of the bar. It
    // is cleared afterwards, and later updates go by the bytes read again.
    assetSliceDone = assetSliceTotal;
    PacifierUpdate();
    assetSliceActive = false;
    assetSliceTotal = 0;
    assetSliceDone = 0;
}

// ---------------------------------------------------------------------------
// Screen update, wipes and subtitles

void koSessionLocal::UpdateScreen(bool outOfSequence) {
    // Printing and file reads ask for updates from the start of the engine;
    // nothing is drawn before the session has started or after it ended.
    if (inUpdateScreen || whiteMaterial == nullptr) {
        return;
    }
    inUpdateScreen = true;
    if (outOfSequence) {
        Sys_GrabMouseCursor(false);
    }
    renderSystem->BeginFrame(renderSystem->GetScreenWidth(), renderSystem->GetScreenHeight());
    Draw();
    // The front-end and back-end times are collected only when com_speeds asks for them.
    if (com_speeds.GetBool()) {
        renderSystem->EndFrame(&time_frontend, &time_backend);
    } else {
        renderSystem->EndFrame(nullptr, nullptr);
    }
    inUpdateScreen = false;
}

// Draws one layer stack, picked by the first state that applies: loading, test GUI, active GUI,
// demo playback, running map, or the splash when there is nothing else. The wipe goes over it and
// the console over the wipe. StartWipe also calls this to get a picture to capture.
void koSessionLocal::Draw() {
    bool drawConsole = true;
    if (loadingMap) {
        if (loadingGui != nullptr) {
            loadingGui->Redraw(com_frameTime);
        }
        // A message box can be asked for during a load, so it is the one GUI drawn over the
        // loading screen.
        if (activeGui != nullptr && activeGui == msgBoxGui) {
            msgBoxGui->Redraw(com_frameTime);
        }
    } else if (testGui != nullptr) {
        BlackFill();
        testGui->Redraw(com_frameTime);
    } else if (activeGui != nullptr) {
        // The message box does not fill the screen, so the GUI it was opened from is drawn behind
        // it.
        if (activeGui == msgBoxGui && msgBoxRestoreGui != nullptr) {
            msgBoxRestoreGui->Redraw(com_frameTime);
        }
        if (activeGui == takeNotesGui && !com_skipGameDraw.GetBool()) {
            const int client = GetLocalClientNum();
            if (client >= 0 && game != nullptr) {
                game->DrawView(client);
            }
            if (subtitlesGui != nullptr) {
                subtitlesGui->Redraw(com_frameTime);
            }
        }
        const int gameDraw = activeGui->GetStateInt("gameDraw");
        // These GUIs need something behind them: the game's view if the GUI asks for it with
        // "gameDraw" and a map is loaded, otherwise black. "drew" stays false when no view could
        // be drawn, for instance for a negative client number, and the black fill then covers the
        // old frame.
        if (activeGui == mainMenuGui || activeGui == introGui || activeGui == loadingGui ||
            activeGui == restartMenuGui || activeGui == gameOverGui || gameDraw != 0) {
            bool drew = false;
            if (gameDraw != 0 && mapLoaded && !com_skipGameDraw.GetBool()) {
                const int client = GetLocalClientNum();
                if (client >= 0 && game != nullptr) {
                    drew = game->DrawView(client);
                }
                if (subtitlesGui != nullptr) {
                    subtitlesGui->Redraw(com_frameTime);
                }
            }
            if (!drew) {
                BlackFill();
            }
        }
        activeGui->Redraw(com_frameTime);
    } else if (playbackDemo != nullptr) {
        // Mends a fault: before a demo's first view record the view is unset garbage.
        if (demoViewValid && renderWorld != nullptr) {
            renderWorld->RenderScene(&demoRenderView);
        }
        renderSystem->DrawDemoPics();
    } else if (mapLoaded) {
        bool drew = false;
        const int client = GetLocalClientNum();
        if (!com_skipGameDraw.GetBool() && client >= 0 && game != nullptr) {
            const int start = Sys_Milliseconds();
            drew = game->DrawView(client);
            if (subtitlesGui != nullptr) {
                subtitlesGui->Redraw(com_frameTime);
            }
            time_gameDraw += Sys_Milliseconds() - start;
            DrawSaveGui();
        } else {
            DrawSaveGui();
        }
        // When the game has drawn nothing, the screen is made black. This comes after the
        // subtitles and the save message, so they are covered as well.
        if (!drew) {
            BlackFill();
        }
        if (recordingDemo != nullptr) {
            renderSystem->WriteDemoPics();
        }
    } else {
        // The splash shows before the first map or menu, and the console is left out here.
        Session_DrawFallbackLoadingScreen();
        renderSystem->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
        drawConsole = false;
    }

    DrawWipeModel();
    if (com_showAngles.GetBool()) {
        DrawCmdGraph();
    }
    if (drawConsole) {
        console->Draw(false);
    }
}

// Captures the present screen and starts a timed overlay on it. "hold" keeps the overlay up after
// its time until ClearWipe or another wipe; without it the overlay disappears by itself. A missing
// material ends any running wipe instead, so the screen is never left covered by an old one.
void koSessionLocal::StartWipe(const char* materialName, bool hold) {
    console->Close();
    if (materialName == nullptr || materialName[0] == '\0') {
        common->Warning("koSessionLocal::StartWipe: could not find wipe material '%s'",
                        materialName != nullptr ? materialName : "<null>");
        currentWipeMaterial = nullptr;
        ClearWipe();
        return;
    }
    const koMaterial* material = declManager->FindMaterial(materialName, false);
    if (material == nullptr) {
        // The two standard wipes each have a second material name to fall back on; other names
        // have none.
        const char* fallback = nullptr;
        if (koStr::Icmp(materialName, "gfx/wipes/fade") == 0) {
            fallback = "wipeMaterial";
        } else if (koStr::Icmp(materialName, "gfx/wipes/fade_blend") == 0) {
            fallback = "wipe2Material";
        }
        if (fallback != nullptr) {
            material = declManager->FindMaterial(fallback, false);
        }
        if (material == nullptr) {
            common->Warning("koSessionLocal::StartWipe: could not find wipe material '%s'", materialName);
            currentWipeMaterial = nullptr;
            ClearWipe();
            return;
        }
        common->DPrintf("Session: remapped wipe material '%s' to '%s'\n", materialName, fallback);
    }
    currentWipeMaterial = material;

    renderSystem->CropRenderSize(640, 480, true, false);
    // What the screen leaves undrawn (the side strips of a 4:3 loading GUI
    // in a wide window) would keep the last frame's pixels in the capture:
    // black, as the screen shows it.
    BlackFill();
    // Drawn inside the cropped size and captured before UnCrop, so the image has the 640 by 480
    // layout whatever the window is.
    Draw();
    renderSystem->CaptureRenderToImage("_scratch");
    renderSystem->UnCrop();

    // The clock starts after the capture, so a slow capture does not shorten the wipe. With one
    // second and a start at tic 1000 the end is 1062.5, cut to 1062.
    wipeStart = com_ticNumber.load();
    wipeEnd = static_cast<int>(wipeStart + 62.5f * com_wipeSeconds.GetFloat());
    wipeHeld = hold;
}

void koSessionLocal::CompleteWipe() {
    // With no tics running yet the loop below would have nothing to end it. The end is set to 0,
    // which switches the wipe off, and one frame is drawn.
    if (com_ticNumber.load() == 0) {
        wipeEnd = 0;
        UpdateScreen(true);
        return;
    }
    while (com_ticNumber.load() < wipeEnd) {
        UpdateScreen(true);
        // The tic thread signals each tic: frames follow the clock without spinning.
        if (com_ticNumber.load() < wipeEnd) {
            Sys_WaitForEvent(TRIGGER_EVENT_ONE);
        }
    }
}

// A start that is not before the end is the mark for "no wipe", which DrawWipeModel tests for.
void koSessionLocal::ClearWipe() {
    wipeHeld = false;
    wipeStart = 1;
    wipeEnd = 0;
}

void koSessionLocal::DrawWipeModel() {
    const int now = com_ticNumber.load();
    if (wipeStart >= wipeEnd || (!wipeHeld && now >= wipeEnd) || currentWipeMaterial == nullptr) {
        return;
    }
    // The fade runs from 0 to 1: from tic 1000 to 1062 it is 0.5 at 1031. The test above ensures
    // that the divisor is not zero. A held wipe goes on past its end, and the value then rises
    // above 1.
    const float fade = static_cast<float>(now - wipeStart) / static_cast<float>(wipeEnd - wipeStart);
    renderSystem->SetColor4(1.0f, 1.0f, 1.0f, fade);
    renderSystem->DrawStretchPic(0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 0.0f, 1.0f, 1.0f, currentWipeMaterial);
}

// Plots the turning of the last 60 commands as bars three units apart on a dark panel, the newest
// on the right.
void koSessionLocal::DrawCmdGraph() {
    renderSystem->SetColor4(0.1f, 0.1f, 0.1f, 1.0f);
    renderSystem->DrawStretchPic(0.0f, 352.0f, 192.0f, 128.0f, 0.0f, 0.0f, 1.0f, 1.0f, whiteMaterial);
    renderSystem->SetColor4(0.9f, 0.9f, 0.9f, 1.0f);
    for (int i = 0; i < 60; i++) {
        const usercmd_t cmd = usercmdGen->TicCmd(latchedTic - 60 + i);
        // Takes the high byte of the 16-bit angle without its top bit, so a bar is 0 to 127 units
        // high and fits the 128 of the panel. An angle of 0x4000 gives 64.
        const int v = (static_cast<uint16_t>(cmd.angles[1]) >> 8) & 0x7f;
        renderSystem->DrawStretchPic(static_cast<float>(3 * i), static_cast<float>(480 - v), 1.0f,
                                     static_cast<float>(v), 0.0f, 0.0f, 1.0f, 1.0f, whiteMaterial);
    }
}

// Shows the last three lines with the newest in slot 3. Three slots are filled from the end of the
// list: with two lines, slot 3 takes index 1, slot 2 takes index 0, and slot 1 gets index -1 and
// is blanked. Older lines of a longer list are left out.
void koSessionLocal::ShowSubtitle(const koList<koStr>& lines) {
    if (subtitlesGui == nullptr) {
        return;
    }
    for (int n = 3; n >= 1; n--) {
        const int index = lines.Num() - 4 + n;
        if (index >= 0) {
            subtitlesGui->SetStateString(va("subtitleText%d", n), LanguageText(lines[index].c_str()));
            subtitlesGui->SetStateFloat(va("subtitleAlpha%d", n), 1.0f);
        } else {
            subtitlesGui->SetStateString(va("subtitleText%d", n), "");
            subtitlesGui->SetStateFloat(va("subtitleAlpha%d", n), 0.0f);
        }
    }
    // The game's own clock is used when there is a game, and the frame time otherwise.
    subtitlesGui->StateChanged(game != nullptr ? game->TimeGroupClock(1) : com_frameTime);
}

void koSessionLocal::HideSubtitle() {
    if (subtitlesGui == nullptr) {
        return;
    }
    // Makes the lines transparent but keeps their text. It covers five slots, more than the three
    // that ShowSubtitle fills.
    for (int n = 1; n <= 5; n++) {
        subtitlesGui->SetStateFloat(va("subtitleAlpha%d", n), 0.0f);
    }
}

// An empty name closes the test GUI, so "testGUI" without an argument ends the test. While it is
// set, Draw shows it in place of the menu and the game, except during a load.
void koSessionLocal::TestGUI(const char* name) {
    if (name != nullptr && name[0] != '\0') {
        testGui = uiManager->FindGui(name, true, false, true);
    } else {
        testGui = nullptr;
    }
}
