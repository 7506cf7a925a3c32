/*
 * Brings the engine up, runs its frames, keeps its tic clock and takes it down again. Init parses
 * the command line, starts the low-level services and calls InitGame, which runs the config files
 * and starts the larger systems in order of dependence; ShutdownGame and Shutdown undo this. Frame
 * runs on the main thread and derives com_frameTime from com_ticNumber, which Async advances on
 * the tic thread. The two sides share that counter, inShutdown and the settings
 * PublishAsyncSettings stores, all read without a lock. The rest registers console commands, loads
 * the language table and draws the loading message.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

#include "aas/AASFileManager.h"
#include "collision/CollisionModel.h"
#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/CommonLocal.h"
#include "framework/Console.h"
#include "framework/DeclManager.h"
#include "framework/EventLoop.h"
#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystem.h"
#include "framework/GameModule.h"
#include "framework/KeyInput.h"
#include "framework/Localization.h"
#include "framework/Session.h"
#include "framework/UsercmdGen.h"
#include "framework/VFEManager.h"
#include "framework/VFEManagerLocal.h"
#include "framework/async/AsyncNetwork.h"
#include "gui/UserInterface.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/simd/Simd.h"
#include "renderer/GLConfig.h"
#include "renderer/Material.h"
#include "renderer/RenderSystem.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystem.h"
#include "sys/Sys.h"
#include "sys/linux/glimp.h"
#include "sys/posix/posix_public.h"
#include "tools/mapcompiler/Dmap.h"

// ---------------------------------------------------------------------------
// The cvars of start-up and the frame (printing and the console declare their own)

koCVar com_version("si_version", version, CVF_SYSTEM | CVF_SERVERINFO | CVF_READONLY, "engine version");
// Read by InitRenderSystem, which then opens no OpenGL; renderSystem->Init in InitGame runs
// regardless.
koCVar com_skipRenderer("com_skipRenderer", "0", CVF_BOOL | CVF_SYSTEM, "skip the renderer completely",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar com_machineSpec(
    "com_machineSpec", "-1", CVF_INTEGER | CVF_SYSTEM | CVF_ARCHIVE,
    "hardware classification, -1 = not detected, 0 = low quality, 1 = medium quality, 2 = high "
    "quality, 3 = ultra quality");
koCVar com_purgeAll("com_purgeAll", "0", CVF_BOOL | CVF_SYSTEM | CVF_ARCHIVE,
                    "purge everything between level loads", koCmdSystem::ArgCompletion_Boolean);
koCVar com_memoryMarker("com_memoryMarker", "-1", CVF_INTEGER | CVF_SYSTEM | CVF_INIT,
                        "used as a marker for memory stats");
// TicsToRun sees this through asyncPreciseTic: when set, tics are counted from elapsed time; when
// clear, each Async call issues exactly one.
koCVar com_preciseTic("com_preciseTic", "1", CVF_BOOL | CVF_SYSTEM,
                      "run one game tick every async thread update", koCmdSystem::ArgCompletion_Boolean);
koCVar com_asyncInput("com_asyncInput", "0", CVF_BOOL | CVF_SYSTEM, "sample input from the async thread",
                      koCmdSystem::ArgCompletion_Boolean);
koCVar com_asyncSound(
    "com_asyncSound", "3", CVF_INTEGER | CVF_SYSTEM | CVF_READONLY,
    "0: mix sound inline, 1: memory mapped async mix, 2: callback mixing, 3: write async mix");
koCVar com_productionMode(
    "com_productionMode", "0", CVF_BOOL | CVF_SYSTEM,
    "0 - no special behavior, 1 - building a production build, 2 - running a production build",
    koCmdSystem::ArgCompletion_Boolean);
// A change takes effect at the next Frame, which checks the modified flag and calls InitSIMD.
koCVar com_forceGenericSIMD("com_forceGenericSIMD", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                            "force generic platform independent SIMD", koCmdSystem::ArgCompletion_Boolean);
koCVar com_allowConsole("com_allowConsole", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                        "allow toggling console with the tilde key", koCmdSystem::ArgCompletion_Boolean);
koCVar com_speeds("com_speeds", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT, "show engine timings",
                  koCmdSystem::ArgCompletion_Boolean);
koCVar com_showSoundDecoders("com_showSoundDecoders", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                             "show sound decoders", koCmdSystem::ArgCompletion_Boolean);
koCVar com_autoScreenshot("com_autoScreenshot", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                          "take a one-shot screenshot after map load (diagnostic)",
                          koCmdSystem::ArgCompletion_Boolean);
koCVar com_makingBuild("com_makingBuild", "0", CVF_BOOL | CVF_SYSTEM, "1 when making a build",
                       koCmdSystem::ArgCompletion_Boolean);
koCVar com_updateLoadSize("com_updateLoadSize", "0", CVF_BOOL | CVF_SYSTEM | CVF_NOTCHEAT,
                          "update the load size after loading a map", koCmdSystem::ArgCompletion_Boolean);
koCVar com_videoRam("com_videoRam", "64", CVF_INTEGER | CVF_SYSTEM | CVF_NOTCHEAT | CVF_ARCHIVE,
                    "holds the last amount of detected video ram");
// Engine state, not settings: a server without cheats, which resets every
// cheat cvar on its clients, must not make the bound module look unloaded.
koCVar com_activeGameModule("com_activeGameModule", "", CVF_SYSTEM | CVF_STATIC | CVF_NOTCHEAT,
                            "active game module (unified: game)");
koCVar com_nextGameModule("com_nextGameModule", "", CVF_SYSTEM | CVF_STATIC | CVF_NOTCHEAT,
                          "internal one-shot game module override for reloadEngine");
koCVar com_product_lang_ext("com_product_lang_ext", "1", CVF_INTEGER | CVF_SYSTEM | CVF_ARCHIVE,
                            "Extension to use when creating language files.");
koCVar gui_filter_pb("gui_filter_pb", "0", CVF_SYSTEM | CVF_ARCHIVE,
                     "filter servers protected by an anti-cheat service");
koCVar com_profanity("com_profanity", "0", CVF_SYSTEM | CVF_ARCHIVE, "enable profanity filter");
koCVar lcp_showFailures("lcp_showFailures", "0", CVF_SYSTEM | CVF_BOOL, "show LCP solver failures",
                        koCmdSystem::ArgCompletion_Boolean);
koCVar r_correctspecular("r_correctspecular", "1", CVF_RENDERER | CVF_ARCHIVE,
                         "toggle corrected specular calculations");
koCVar r_normalizebumpmap("r_normalizebumpmap", "0", CVF_RENDERER | CVF_ARCHIVE,
                          "toggle bump-map normalization");
koCVar r_lowParticleDetail("r_lowParticleDetail", "0", CVF_RENDERER | CVF_ARCHIVE,
                           "reduce particle quality when non-zero");
koCVar r_useFastSkinning("r_useFastSkinning", "0", CVF_RENDERER | CVF_ARCHIVE,
                         "use fast skinning path when non-zero");
koCVar g_levelloadmusic("g_levelloadmusic", "1", CVF_GAME | CVF_ARCHIVE,
                        "play music while levels are loading");
koCVar s_reverse("s_reverse", "0", CVF_SOUND | CVF_ARCHIVE, "reverse stereo channels");

// ---------------------------------------------------------------------------
// Globals of the frame (the clock the services read is in CommonGlobals.cpp)

int com_frameNumber = 0;
// Set by ActivateTool, which releases the mouse cursor while a tool is active and grabs it again
// afterwards.
bool com_editorActive = false;
// Milliseconds shown by com_speeds. Frame zeroes this and time_gameDraw after printing, but leaves
// the two renderer times below as they are.
int time_gameFrame = 0;
int time_gameDraw = 0;
int time_frontend = 0;
int time_backend = 0;

namespace {
// What the tic thread reads of the cvars, published by the main thread. Mends
// a fault: the tic thread read cvar records while the main thread rewrote
// their value texts (a data race).
std::atomic<float> asyncTimescale{1.0f};
std::atomic<bool> asyncPreciseTic{true};
std::atomic<bool> asyncInputEnabled{false};

// Must run on the main thread, after whatever may have changed the cvars; Init, Frame and GUIFrame
// call it. The three stores are separate, so a tic may see one new value beside an old one.
void PublishAsyncSettings() {
    asyncTimescale.store(com_timescale.GetFloat());
    asyncPreciseTic.store(com_preciseTic.GetBool());
    asyncInputEnabled.store(com_asyncInput.GetBool());
}
}  // namespace

koCommonLocal commonLocal;

// Must run before koCommonLocal::Init, which copies common into koLib.
void Com_InstallCommon() {
    common = &commonLocal;
    declRegisterUpperTypes = Com_RegisterDeclTypes;
}

koCommonLocal::koCommonLocal()
    : startupComplete(false),
      refreshScreenOnPrint(false),
      errorState(ERRLEVEL_NONE),
      inShutdown(false),
      logFileHandle(nullptr),
      redirectBuffer(nullptr),
      redirectBufferSize(0),
      redirectFlush(nullptr),
      uniqueWarnings(16),
      uniqueErrors(16),
      gameModuleHandle(0),
      vfeModuleHandle(0),
      vfeBindHook(nullptr),
      lastTicMsec(0),
      firstRun(false),
      configUnread(false) {
    lastErrorText[0] = '\0';
}

koCommonLocal::~koCommonLocal() {}

// ---------------------------------------------------------------------------
// Start-up

namespace {

const char* Com_CVarText(const char* name) {
    return cvarSystem->GetCVarString(name);
}

}  // namespace

// Looks the id up in the language table, so InitLanguageDict has to come first for a message to
// show. A null or empty text draws nothing.
void koCommonLocal::LoadingMessage(const char* id) {
    const char* text = languageStrings.GetString(id);
    if (text != nullptr && text[0] != '\0') {
        PrintLoadingMessage(text);
    }
}

// The settings as "quit" writes them. Mends a fault: an archived setting
// changed earlier in this frame was lost, since the configuration is only
// written at the start of a frame.
static void Com_WriteConfigurationOnQuit() {
    // After an error the engine's state is not written out. A failed write is swallowed so that it
    // cannot stop the quit.
    if (commonLocal.GetErrorState() == ERRLEVEL_NONE) {
        try {
            commonLocal.WriteConfiguration();
        } catch (koException&) {
        }
    }
}

void koCommonLocal::Init(int argc, const char** argv, const char* commandText) {
    // The library reaches the engine through these pointers, so they are set before koLib::Init
    // and before anything here prints or reads a cvar through it.
    koLib::sys = sys;
    koLib::common = common;
    koLib::cvarSystem = cvarSystem;
    koLib::fileSystem = fileSystem;
    koLib::settings.cvarText = Com_CVarText;
    koLib::Init();

    ClearWarnings("Tarnwick initialization");

    try {
        // Declared outside the if because argv may point into it until ParseCommandLine has copied
        // the arguments. A commandText replaces argc and argv altogether.
        koCmdArgs tokenized;
        if (commandText != nullptr) {
            tokenized.TokenizeString(commandText, true);
            argv = tokenized.GetArgs(&argc);
        }

        ParseCommandLine(argc, argv);

        cmdSystem->Init();
        cvarSystem->Init();
        // ParseCommandLine merely records the overflow; it is reported here, once the command and
        // cvar systems have started.
        if (com_commandLineOverflow) {
            Printf(
                "^3WARNING: command line contains more than %d startup commands; extra commands were "
                "ignored\n",
                MAX_CONSOLE_LINES);
        }

        // This one setting is applied ahead of the others, which follow below once the static
        // cvars are registered. The line is kept, so it is applied again with them.
        StartupVariable("win_outputDebugString", false);

        koCVar::RegisterStaticVars();

        Printf("%s\n", version);

        koKeyInput::Init();
        console->Init();

        // Handed over before Sys_Init, so the settings can be saved if the display is lost from
        // then on.
        Sys_SetDisplayLostSave(Com_WriteConfigurationOnQuit);
        Sys_Init();
        Sys_InitNetworking();

        // Has to come before the check below: "+set net_serverDedicated 1" must already be in the
        // cvar for a server to start beside a running instance. It also lets the command line
        // choose com_forceGenericSIMD before InitSIMD reads it.
        StartupVariable(nullptr, false);

        if (cvarSystem->GetCVarInteger("net_serverDedicated") == 0 && Sys_AlreadyRunning()) {
            Sys_Quit();
        }

        InitSIMD();
        // Comes before InitGame, which runs the command buffer and needs reloadLanguage to be
        // known by then.
        InitCommands();
        InitGame();

        if (com_developer.GetInteger() != 0 && com_logFile.GetInteger() != 0) {
            Printf("Command line (parsed):\n");
            for (int i = 0; i < com_numConsoleLines; i++) {
                // SafeMode leaves an empty line behind in the table.
                if (com_consoleLines[i].ArgCount() == 0) {
                    continue;
                }
                Printf("  %d:", i);
                for (int j = 0; j < com_consoleLines[i].ArgCount(); j++) {
                    Printf(" %s", com_consoleLines[i].GetArg(j));
                }
                Printf("\n");
            }
            Printf("CVar snapshot: g_autoScreenshot=%s com_autoScreenshot=%s\n",
                   cvarSystem->GetCVarString("g_autoScreenshot"),
                   cvarSystem->GetCVarString("com_autoScreenshot"));
        }

        // With "+set x 1" alone the menu still opens; with "+map y" it does not, as the queued
        // command decides what happens next.
        if (!AddStartupCommands()) {
            session->StartMenu(true);
        }

        Printf("--- Common Initialization Complete ---\n");
        PrintWarnings();
#ifdef TW_DEDICATED
        Printf("\nType 'help' for dedicated server info.\n\n");
#endif

        console->ClearNotifyLines();
        // The lines have been queued by now. Clearing them keeps later StartupVariable calls, such
        // as the one in InitLanguageDict, from forcing the start-up values again.
        ClearCommandLine();
        PublishAsyncSettings();
        startupComplete = true;
    } catch (koException&) {
        // Nothing has a partly started engine to fall back on, so any koException that escapes the
        // steps above ends in Sys_Error.
        Sys_Error("Error during initialization");
    }
}

void koCommonLocal::InitSIMD() {
    koSIMD::InitProcessor("garrock", com_forceGenericSIMD.GetBool());
    // Without this Frame would find the cvar modified and set the processor up again on every
    // frame.
    com_forceGenericSIMD.ClearModified();
}

void koCommonLocal::InitRenderSystem() {
    if (com_skipRenderer.GetBool()) {
        return;
    }
    // Has to precede the message below, which is drawn through the renderer. A dedicated server
    // does not come here at all.
    renderSystem->InitOpenGL();
    LoadingMessage("#str_04343");
}

void Com_RegisterDeclTypes(koDeclManager& manager) {
    // Com_InstallCommon stores this function in declRegisterUpperTypes, so the renderer, sound and
    // VFE types are added through a hook.
    R_RegisterDeclTypes(manager);
    S_RegisterDeclTypes(manager);
    VFE_RegisterDeclTypes(manager);
}

void koCommonLocal::InitGame() {
    // First, because the modules, declarations and config files that follow are all looked up
    // through the file system.
    fileSystem->Init();

    LoadVFEDLL();

    declManager->Init();

    CheckToolMode();

    firstRun = false;
    // The marker is looked for under fs_savepath by its full path, so a config.spec elsewhere in
    // the search path does not count as an earlier run.
    koFile* marker =
        fileSystem->OpenExplicitFileRead(fileSystem->RelativePathToOSPath("config.spec", "fs_savepath"));
    if (marker != nullptr) {
        fileSystem->CloseFile(marker);
    } else {
        // On a first run the marker is created at once and the machine is classified before the
        // config files run. Both machine-spec steps are repeated at the end of InitGame, when the
        // renderer and sound have started.
        firstRun = true;
        fileSystem->CloseFile(fileSystem->OpenFileWrite("config.spec", "fs_savepath"));
        SetMachineSpec();
        Com_ExecMachineSpec_f(koCmdArgs());
    }

    renderSystem->Init();

    // Both the renderer and this table must be ready before the first LoadingMessage. The language
    // may still change in a config file, which is why reloadLanguage is queued after them.
    InitLanguageDict();
    LoadingMessage("#str_04343");

    console->LoadGraphics();
    eventLoop->Init();
    LoadingMessage("#str_04344");

    // ReadFile without a buffer serves as a test for existence; a negative result means there is
    // no such file. The files are queued from general to specific, so a cvar set in several ends
    // with the value of the last: default.cfg, then the saved configuration, then autoexec.cfg.
    if (fileSystem->ReadFile("editor.cfg", nullptr, nullptr) >= 0) {
        cmdSystem->BufferCommandText(EXEC_APPEND, "exec editor.cfg\n");
    }
    cmdSystem->BufferCommandText(EXEC_APPEND, "exec default.cfg\n");
    configUnread = false;
    // Safe mode leaves out the saved configuration and nothing else; autoexec.cfg still runs.
    // SafeMode empties the line it finds, so it is asked once here.
    if (!SafeMode()) {
        if (fileSystem->ReadFile("TarnwickConfig.cfg", nullptr, nullptr) >= 0) {
            cmdSystem->BufferCommandText(EXEC_APPEND, "exec TarnwickConfig.cfg\n");
        }
        // Mends a fault: a configuration that could not be read was written
        // over with the defaults at the first changed setting.
        const koStr osPath = fileSystem->RelativePathToOSPath("TarnwickConfig.cfg", "fs_savepath");
        struct stat st;
        // lstat looks at the name itself, stat at what a link leads to. For a link whose target is
        // missing, lstat succeeds and stat fails with ENOENT, so named and linkToNothing are both
        // true and the configuration counts as not made yet. For an ordinary file stat succeeds
        // and the open below decides.
        const bool named = lstat(osPath.c_str(), &st) == 0;
        // Mends a fault: a link to a configuration not made yet was taken for
        // one that cannot be read, so no setting was ever saved through it.
        const bool linkToNothing = named && stat(osPath.c_str(), &st) != 0 && errno == ENOENT;
        if (named && !linkToNothing) {
            koFile* config = fileSystem->OpenExplicitFileRead(osPath.c_str());
            if (config != nullptr) {
                fileSystem->CloseFile(config);
            } else {
                configUnread = true;
                Warning("%s could not be read; it is kept as it is and settings are not saved", osPath.c_str());
            }
        }
    }
    if (fileSystem->ReadFile("autoexec.cfg", nullptr, nullptr) >= 0) {
        cmdSystem->BufferCommandText(EXEC_APPEND, "exec autoexec.cfg\n");
    }
    cmdSystem->BufferCommandText(EXEC_APPEND, "reloadLanguage\n");
    // The lines queued above run here, before the systems below start, so those find the
    // configured values. A wait in a config file would hold the remainder back to a later frame.
    cmdSystem->ExecuteCommandBuffer();

    // Applied a second time because the config files may have overwritten these cvars: with "+set
    // x 2" and a saved x of 1, x ends as 2.
    StartupVariable(nullptr, false);

    // Loading the configuration has marked archived cvars as modified; clearing that keeps the
    // values just read from passing for new changes to save.
    cvarSystem->ClearModifiedFlags(CVF_ARCHIVE);

    Sys_DoPreferences();

    usercmdGen->Init();

    LoadingMessage("#str_04346");
    soundSystem->Init();
    LoadingMessage("#str_04347");

    koAsyncNetwork::Init();

#ifdef TW_DEDICATED
    koAsyncNetwork::server.InitPort();
    cvarSystem->SetCVarBool("s_noSound", true);
#else
    // Only the value 1 takes this path, with a port, no sound and no OpenGL. Any other value
    // starts the renderer.
    if (cvarSystem->GetCVarInteger("net_serverDedicated") == 1) {
        koAsyncNetwork::server.InitPort();
        cvarSystem->SetCVarBool("s_noSound", true);
    } else {
        LoadingMessage("#str_04348");
        InitRenderSystem();
    }
#endif

    LoadingMessage("#str_04349");
    uiManager->Init();

    StartVFE();

    LoadingMessage("#str_04350");
    LoadGameDLL();
    LoadingMessage("#str_04351");

    session->Init();

    // The classification is repeated with the renderer up, and sound is restarted to take the
    // speaker count. ExecuteCommandBuffer then runs whatever is still queued, so the new settings
    // hold before Init goes on.
    if (firstRun) {
        SetMachineSpec();
        Com_ExecMachineSpec_f(koCmdArgs());
        cvarSystem->SetCVarInteger("s_numberOfSpeakers", 6);
        cmdSystem->BufferCommandText(EXEC_NOW, "s_restart\n");
        cmdSystem->ExecuteCommandBuffer();
    }
}

namespace {

// A language table of its most entries needs far less.
constexpr size_t MAX_LANGUAGE_TEXT = size_t(256) << 20;
// Stays set for the life of the process: one skipped file is reported, later ones are left out
// silently, also after reloadLanguage.
bool warnedLanguageText = false;
// The text of the table's files read in all.
size_t languageCounted = 0;
// What the table holds, as counted in all loaded assets.
int64_t languageHeld = 0;
// The table holds at most this many bytes per byte of a file's text: an
// entry of 80 bytes and its places in the indexes take 8 bytes of text at
// the least, and the list of entries is copied as it grows.
constexpr int64_t LANGUAGE_BYTES_PER_TEXT_BYTE = 32;

}  // namespace

// A file belongs to a language when its path behind "strings/" starts with
// the language's name.
void FilterLangList(koList<koStr>* list, koStr language) {
    // Compacts the list in place. kept never passes i, so no entry is overwritten before it has
    // been read.
    int kept = 0;
    for (int i = 0; i < list->Num(); i++) {
        const koStr& path = (*list)[i];
        // "strings/" has 8 characters: for "strings/english_code.lang" the comparison starts at
        // "english_code.lang" and covers the 7 letters of "english". The length test comes first
        // so that the pointer never passes the end of a short path.
        if (path.Length() >= 8 && koStr::Icmpn(path.c_str() + 8, language.c_str(), language.Length()) == 0) {
            (*list)[kept++] = path;
        }
    }
    list->SetNum(kept, false);
}

void koCommonLocal::InitLanguageDict() {
    // Rebuilds the table from nothing, both at start-up and for the reloadLanguage command. Text
    // pointers taken from the old table should not be kept across this call.
    languageStrings.Clear();

    koList<koStr> files;
    koFileList* list = fileSystem->ListFilesTree("strings", ".lang", true, nullptr);
    if (list != nullptr) {
        for (int i = 0; i < list->GetNumFiles(); i++) {
            files.Append(list->GetFile(i));
        }
    }

    // InitGame calls this before the config files run, so a language given on the command line has
    // to be applied here to count in the first load.
    StartupVariable("sys_lang", false);

    koStr language = cvarSystem->GetCVarString("sys_lang");
    koList<koStr> selected = files;
    FilterLangList(&selected, language);
    // No file matches the chosen language, so sys_lang goes back to its default and the full list
    // is filtered again. If that finds nothing either, the loops below simply load less.
    if (selected.Num() == 0) {
        cmdSystem->BufferCommandText(EXEC_NOW, "reset sys_lang");
        language = cvarSystem->GetCVarString("sys_lang");
        selected = files;
        FilterLangList(&selected, language);
    }
    // Mends a fault: language files of tens of megabytes of blanks, each
    // within the size of a member, were all read and lexed at every load of
    // the table. The files of one load are bounded in their bytes in all; a
    // file's length is asked before it is read.
    koAssetMemory::Count(-languageHeld);
    // The table was cleared above, so the bytes it had been counted for are given back before the
    // new files are added.
    languageHeld = 0;
    languageCounted = 0;
    const auto load = [this](const koStr& fileName) {
        const int length = fileSystem->ReadFile(fileName.c_str(), nullptr, nullptr);
        if (length < 0) {
            return;
        }
        // Both limits are tested before the file is read. A file of 1 MiB must fit the total text
        // and also find room for 32 MiB of table. One that fails is skipped without being counted,
        // so a smaller file after it may still be loaded.
        const bool textFull = languageCounted + static_cast<size_t>(length) > MAX_LANGUAGE_TEXT;
        if (textFull || !koAssetMemory::Fits(length * LANGUAGE_BYTES_PER_TEXT_BYTE)) {
            if (!warnedLanguageText) {
                if (textFull) {
                    common->Warning("language files hold more than %zu bytes: %s is not read",
                                    MAX_LANGUAGE_TEXT, fileName.c_str());
                } else {
                    common->Warning("%s: %s is not read", koAssetMemory::FullReason(), fileName.c_str());
                }
                warnedLanguageText = true;
            }
            return;
        }
        languageCounted += static_cast<size_t>(length);
        languageStrings.Load(fileName.c_str(), false);
        // Size covers the whole table, so just the growth is counted: from 1000 to 1500 bytes adds
        // 500. languageHeld must always equal what has been counted, or the subtraction at the
        // next load would be off.
        const int64_t held = static_cast<int64_t>(languageStrings.Size());
        koAssetMemory::Count(held - languageHeld);
        languageHeld = held;
    };
    // English goes in ahead of the chosen language. The test keeps its files from being read twice
    // when English is the choice.
    if (language.Icmp("english") != 0) {
        koList<koStr> english = files;
        FilterLangList(&english, koStr("english"));
        for (int i = 0; i < english.Num(); i++) {
            load(english[i]);
        }
    }
    for (int i = 0; i < selected.Num(); i++) {
        load(selected[i]);
    }

    if (list != nullptr) {
        fileSystem->FreeFileList(list);
    }
    Sys_InitScanTable();
}

// ---------------------------------------------------------------------------
// Frame and the tic clock

void koCommonLocal::Frame() {
    // A koException anywhere below abandons the rest of the frame: the screen is not updated and
    // com_frameNumber does not advance. The caller can go straight on to the next frame.
    try {
        Sys_GenerateEvents();

        WriteConfiguration();

        if (com_forceGenericSIMD.IsModified()) {
            InitSIMD();
        }

        eventLoop->RunEventLoop(true);
        // Follows the event loop, where console commands run, so a cvar changed there reaches the
        // tic thread within the same frame.
        PublishAsyncSettings();

        // One tic stands for 16 ms of game time: 125 tics give 2000. Taken once here, so the whole
        // frame works with the same time even while the tic thread counts on.
        com_frameTime = com_ticNumber.load() * 16;

        koAsyncNetwork::RunFrame();

        // In a network game koAsyncNetwork::RunFrame above takes the place of session->Frame,
        // leaving sound, GUI events and drawing to be done here. A dedicated server does none of
        // these.
        if (koAsyncNetwork::server.IsActive() || koAsyncNetwork::client.IsActive()) {
            if (cvarSystem->GetCVarInteger("net_serverDedicated") != 1) {
                soundSystem->Render();
                session->GuiFrameEvents();
                session->UpdateScreen(false);
            }
        } else {
            session->Frame();
            session->UpdateScreen(false);
        }

        if (com_speeds.GetBool()) {
            // Updated only while com_speeds is on, so the first line after switching it on gives
            // the time since the last line printed, not that of one frame.
            static int lastTime = 0;
            int now = Sys_Milliseconds();
            Printf("frame:%i all:%3i gfr:%3i rf:%3i bk:%3i\n", com_frameNumber, now - lastTime,
                   time_gameFrame, time_frontend, time_backend);
            lastTime = now;
            time_gameFrame = 0;
            time_gameDraw = 0;
        }

        com_frameNumber++;
        koLib::frameNumber = com_frameNumber;
    } catch (koException&) {
        return;
    }
}

void koCommonLocal::GUIFrame(bool runCommands, bool runNetwork) {
    // Mends a fault: a box that waits for the player keeps the main loop from
    // running, so a quit asked for by a signal was never taken while it showed.
    Posix_QuitOnRequest();
    // A shorter frame for loops that wait inside the main one. It writes no configuration and does
    // not advance com_frameNumber, and it catches nothing, so a koException passes to the caller.
    // Commands and networking run only if the caller asks for them.
    Sys_GenerateEvents();
    eventLoop->RunEventLoop(runCommands);
    PublishAsyncSettings();
    com_frameTime = com_ticNumber.load() * 16;
    if (runNetwork) {
        koAsyncNetwork::RunFrame();
    }
    session->Frame();
    session->UpdateScreen(false);
}

// Returns how many tics are due at now and moves lastTic forward by the time they cover. lastTic
// belongs to the caller and must be kept between calls; 0 means the clock has not started.
int koCommonLocal::TicsToRun(int now, int& lastTic, bool preciseTic, float timescale) {
    // Starting 16 ms back makes the first call issue one tic at normal speed: now 5000 gives
    // lastTic 4984 and a lag of 16.
    if (lastTic == 0) {
        lastTic = now - 16;
    }
    // One tic per call whatever the time. lastTic is left where it is, so a later switch to
    // precise tics finds a lag, which the limit below cuts at timescale 1.
    if (!preciseTic) {
        return 1;
    }
    int ticMsec = 16;
    // The timescale changes how often tics come, not what a tic is worth: 2 gives one every 8 ms,
    // 0.5 one every 32 ms.
    if (timescale != 1.0f) {
        const float scaled = 16.0f / timescale;
        // Mends a fault: a timescale of 0, -0 or NaN gave an infinite or NaN
        // length, whose conversion to int and sum with the last tic were
        // undefined. A timescale of 0 now issues no tic; lengths below one
        // millisecond or not a number take the shortest tic.
        if (!(scaled >= 1.0f)) {
            ticMsec = 1;
        } else if (scaled >= 2147483647.0f) {
            // As a float the limit in the test is 2147483648, so every value that gets past it
            // fits an int.
            ticMsec = INT_MAX;
        } else {
            // The fraction is cut off: timescale 3 gives 5.33, hence a tic of 5 ms.
            ticMsec = static_cast<int>(scaled);
        }
    } else if (int64_t(now) - lastTic > 160) {
        // After a long stall at normal speed at most ten tics are made up and the rest is dropped:
        // now 1000 and lastTic 500 become a lag of 160, which is 10 tics.
        lastTic = now - 160;
    }
    // Whole tics up to now, counted at once; the sum stays at or below now.
    const int64_t behind = int64_t(now) - lastTic;
    // Less than a tic has passed. lastTic stays put, so the time adds up over the following calls.
    if (behind < ticMsec) {
        return 0;
    }
    // With now 1050, lastTic 1000 and 16 ms tics the lag is 50: 3 tics are due, lastTic becomes
    // 1048 and the remaining 2 ms count towards the next call. Bounding the count by INT_MAX keeps
    // the conversion on return in range, as the lag is held in 64 bits.
    const int64_t count = std::min<int64_t>(behind / ticMsec, INT_MAX);
    lastTic = static_cast<int>(lastTic + count * ticMsec);
    return static_cast<int>(count);
}

void koCommonLocal::Async() {
    // Shutdown sets this before it takes anything down, so later calls issue no tics. It is read
    // once per call; a call already past it finishes its tics.
    if (inShutdown.load()) {
        return;
    }
    int now = Sys_Milliseconds();
    int count = TicsToRun(now, lastTicMsec, asyncPreciseTic.load(), asyncTimescale.load());
    for (int i = 0; i < count; i++) {
        SingleAsyncTic();
    }
}

void koCommonLocal::SingleAsyncTic() {
    // The lock is taken for each tic rather than for a whole batch, so the main thread can get in
    // between when several are due. Sampling the input and advancing the counter happen under one
    // hold, so others that take section 0 see both or neither.
    Sys_EnterCriticalSection(0);
    if (usercmdGen != nullptr && asyncInputEnabled.load()) {
        usercmdGen->UsercmdInterrupt();
    }
    // Atomic although the section is held, because Frame and GUIFrame read the counter without it.
    com_ticNumber.fetch_add(1);
    Sys_LeaveCriticalSection(0);
}

// ---------------------------------------------------------------------------
// Shutdown

void koCommonLocal::ShutdownGame(bool forReload) {
    // Roughly InitGame in reverse. The network client and session go before the systems they use,
    // and the file system, which started first, goes last.
    koAsyncNetwork::client.Shutdown();

    session->Shutdown();
    uiManager->Shutdown();
    soundSystem->Shutdown();

    koAsyncNetwork::Shutdown();

    usercmdGen->Shutdown();
    eventLoop->Shutdown();

    renderSystem->Shutdown();
    declManager->Shutdown();

    UnloadGameDLL();
    // The interface is shut down while its module is still loaded; after UnloadVFEDLL its code may
    // be gone.
    vfe->Shutdown();
    UnloadVFEDLL();

    // The log is a file of the file system, so it is closed before that shuts down.
    CloseLogFile();

    fileSystem->Shutdown(forReload);
}

void koCommonLocal::Shutdown() {
    // Comes first to stop the tic thread from issuing further tics while usercmdGen and the rest
    // go away.
    inShutdown.store(true);

    koAsyncNetwork::server.Kill();
    koAsyncNetwork::client.Shutdown();

    // Shuts the network client down once more, so koAsyncNetwork::client.Shutdown must bear being
    // called twice.
    ShutdownGame(false);

    Sys_Shutdown();

    console->Shutdown();
    koKeyInput::Shutdown();
    // Cvars and commands go after the systems that register and read them.
    cvarSystem->Shutdown();
    cmdSystem->Shutdown();

    ClearWarnings("Tarnwick shutdown");
    // These objects are global and would otherwise release their memory in destructors at exit,
    // after koLib::ShutDown. They are emptied while the library still runs.
    warningHeading.Clear();
    uniqueErrors.Clear();
    languageStrings.Clear();

    koLib::ShutDown();
}

void koCommonLocal::Quit() {
    // After an error the orderly shutdown is left out and the process goes directly to Sys_Quit.
    if (errorState == ERRLEVEL_NONE) {
        Shutdown();
    }
    Sys_Quit();
}

void koCommonLocal::InitTool(const toolFlag_t, const koDict*) {}

void koCommonLocal::ActivateTool(bool toolActive) {
    com_editorActive = toolActive;
    Sys_GrabMouseCursor(!toolActive);
}

// ---------------------------------------------------------------------------
// Commands of the common unit

void Com_Error_f(const koCmdArgs& args) {
    // Exercises the two error paths: any argument takes the fatal one, none the one that drops
    // back.
    if (!com_developer.GetBool()) {
        commonLocal.Printf("error may only be used in developer mode\n");
        return;
    }
    if (args.ArgCount() > 1) {
        commonLocal.FatalError("Testing fatal error");
    } else {
        commonLocal.Error("Testing drop error");
    }
}

void Com_Quit_f(const koCmdArgs&) {
    // Must come before Quit, whose Shutdown takes down the cvars and the file system that writing
    // needs.
    Com_WriteConfigurationOnQuit();
    commonLocal.Quit();
}

static void Com_Crash_f(const koCmdArgs&) {
    if (!com_developer.GetBool()) {
        commonLocal.Printf("crash may only be used in developer mode\n");
        return;
    }
    // Goes down the platform's signal path like a real fault would.
    std::raise(SIGSEGV);
}

static void Com_Freeze_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        commonLocal.Printf("freeze <seconds>\n");
        return;
    }
    if (!com_developer.GetBool()) {
        commonLocal.Printf("freeze may only be used in developer mode\n");
        return;
    }
    // Text that is not a number gives 0, and the loop ends as soon as a millisecond has passed.
    float seconds = static_cast<float>(std::strtod(args.GetArg(1), nullptr));
    int start = eventLoop->Milliseconds();
    // Waits by spinning, so this thread handles no events and draws no frames meanwhile. The clock
    // must keep advancing by itself for the loop to end.
    while ((eventLoop->Milliseconds() - start) * 0.001f <= seconds) {
    }
}

static void Com_Help_f(const koCmdArgs&) {
    static const char* const lines[] = {
        "\nCommonly used commands:\n",
        "  spawnServer      - start the server.\n",
        "  disconnect       - shut down the server.\n",
        "  listCmds         - list all console commands.\n",
        "  listCVars        - list all console variables.\n",
        "  kick             - kick a client by number.\n",
        "  gameKick         - kick a client by name.\n",
        "  serverNextMap    - immediately load next map.\n",
        "  serverMapRestart - restart the current map.\n",
        "  serverForceReady - force all players to ready status.\n",
        "\nCommonly used variables:\n",
        "  si_name          - server name (change requires a restart to see)\n",
        "  si_gametype      - type of game.\n",
        "  si_fragLimit     - max kills to win (or lives in Last Man Standing).\n",
        "  si_timeLimit     - maximum time a game will last.\n",
        "  si_warmup        - do pre-game warmup.\n",
        "  si_pure          - pure server.\n",
        "  g_mapCycle       - name of .scriptcfg file for cycling maps.\n",
        "See mapcycle.scriptcfg for an example of a mapcyle script.\n\n",
    };
    for (const char* line : lines) {
        commonLocal.Printf("%s", line);
    }
}

static void Com_ReloadLanguage_f(const koCmdArgs&) {
    // Also queued by InitGame after the config files, since they may have changed sys_lang.
    commonLocal.InitLanguageDict();
}

// Build bookkeeping and memory statistics have nothing to do on this platform.
static void Com_StartBuild_f(const koCmdArgs&) {}
static void Com_FinishBuild_f(const koCmdArgs&) {}
static void PrintMemInfo_f(const koCmdArgs&) {}

// Needs cmdSystem->Init to have run. The flags group the commands for the list commands and for
// RemoveFlaggedCommands. help exists in dedicated builds alone; the cast to void in the other
// branch keeps its function from being reported as unused.
void koCommonLocal::InitCommands() {
    cmdSystem->AddCommand("error", Com_Error_f, CMDF_CHEAT | CMDF_SYSTEM, "causes an error");
    cmdSystem->AddCommand("crash", Com_Crash_f, CMDF_CHEAT | CMDF_SYSTEM, "causes a crash");
    cmdSystem->AddCommand("freeze", Com_Freeze_f, CMDF_CHEAT | CMDF_SYSTEM,
                          "freezes the game for a number of seconds");
    cmdSystem->AddCommand("quit", Com_Quit_f, CMDF_SYSTEM, "quits the game");
    cmdSystem->AddCommand("exit", Com_Quit_f, CMDF_SYSTEM, "exits the game");
    cmdSystem->AddCommand("writeConfig", Com_WriteConfig_f, CMDF_SYSTEM, "writes a config file");
    cmdSystem->AddCommand("reloadEngine", Com_ReloadEngine_f, CMDF_SYSTEM,
                          "reloads the engine down to including the file system");
    cmdSystem->AddCommand("setMachineSpec", Com_SetMachineSpec_f, CMDF_SYSTEM,
                          "detects system capabilities and sets com_machineSpec to appropriate value");
    cmdSystem->AddCommand("execMachineSpec", Com_ExecMachineSpec_f, CMDF_SYSTEM,
                          "execs the appropriate config files and sets cvars based on com_machineSpec");
    Dmap_Init();
    cmdSystem->AddCommand("dmap", Dmap_f, CMDF_TOOL, "compiles a map", koCmdSystem::ArgCompletion_MapName);
    cmdSystem->AddCommand("printMemInfo", PrintMemInfo_f, CMDF_SYSTEM, "prints memory debugging data");
    cmdSystem->AddCommand("memoryDump", Mem_Dump_f, CMDF_CHEAT | CMDF_SYSTEM, "creates a memory dump");
    cmdSystem->AddCommand("memoryDumpCompressed", Mem_DumpCompressed_f, CMDF_CHEAT | CMDF_SYSTEM,
                          "creates a compressed memory dump");
    cmdSystem->AddCommand("showStringMemory", koStr::ShowMemoryUsage_f, CMDF_SYSTEM,
                          "shows memory used by strings");
    cmdSystem->AddCommand("showDictMemory", koDict::ShowMemoryUsage_f, CMDF_SYSTEM,
                          "shows memory used by dictionaries");
    cmdSystem->AddCommand("listDictKeys", koDict::ListKeys_f, CMDF_CHEAT | CMDF_SYSTEM,
                          "lists all keys used by dictionaries");
    cmdSystem->AddCommand("listDictValues", koDict::ListValues_f, CMDF_CHEAT | CMDF_SYSTEM,
                          "lists all values used by dictionaries");
    cmdSystem->AddCommand("testSIMD", koSIMD::Test_f, CMDF_CHEAT | CMDF_SYSTEM, "test SIMD code");
    cmdSystem->AddCommand("localizeGuis", Com_LocalizeGuis_f, CMDF_CHEAT | CMDF_SYSTEM, "localize guis");
    cmdSystem->AddCommand("localizeMaps", Com_LocalizeMaps_f, CMDF_CHEAT | CMDF_SYSTEM, "localize maps");
    cmdSystem->AddCommand("reloadLanguage", Com_ReloadLanguage_f, CMDF_SYSTEM, "reload language dict");
    cmdSystem->AddCommand("localizeGuiParmsTest", Com_LocalizeGuiParmsTest_f, CMDF_SYSTEM,
                          "Create test files that show gui parms localized and ignored.");
    cmdSystem->AddCommand("localizeMapsTest", Com_LocalizeMapsTest_f, CMDF_SYSTEM,
                          "Create test files that shows which strings will be localized.");
    cmdSystem->AddCommand("startBuild", Com_StartBuild_f, CMDF_CHEAT | CMDF_SYSTEM,
                          "prepares to make a build");
    cmdSystem->AddCommand("finishBuild", Com_FinishBuild_f, CMDF_CHEAT | CMDF_SYSTEM,
                          "finishes the build process");
#ifdef TW_DEDICATED
    cmdSystem->AddCommand("help", Com_Help_f, CMDF_SYSTEM, "shows help");
#else
    (void)Com_Help_f;
#endif
}

// ---------------------------------------------------------------------------
// The loading message, drawn straight through the render system while the
// engine starts, fitted to the 2D viewport

void koCommonLocal::PrintLoadingMessage(const char* text) {
    // Leaves before BeginFrame, so that each frame begun here also reaches EndFrame.
    if (text == nullptr || text[0] == '\0') {
        return;
    }

    renderSystem->BeginFrame(renderSystem->GetScreenWidth(), renderSystem->GetScreenHeight());

    // Drawing uses a virtual screen of 640 by 480. These defaults cover all of it and stay in
    // force when no window size is known.
    float xScale = 1.0f;
    float yScale = 1.0f;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float frameWidth = 640.0f;
    float frameHeight = 480.0f;
    int width = glConfig.uiViewport[2];
    int height = glConfig.uiViewport[3];
    if (width <= 0 || height <= 0) {
        width = glConfig.vidWidth;
        height = glConfig.vidHeight;
    }
    if (width > 0 && height > 0) {
        float w = static_cast<float>(width);
        float h = static_cast<float>(height);
        // The smaller ratio makes the 4:3 picture fit whole. For 1920 by 1080 the ratios are 3 and
        // 2.25, so s is 2.25 and the picture is 1440 pixels wide. In virtual units that gives
        // xScale 0.75, x0 80 and frameWidth 480, while yScale stays 1 and y0 0.
        float s = (w / 640.0f < h / 480.0f) ? w / 640.0f : h / 480.0f;
        xScale = s * 640.0f / w;
        yScale = s * 480.0f / h;
        x0 = (w - s * 640.0f) * 0.5f * 640.0f / w;
        y0 = (h - s * 480.0f) * 0.5f * 480.0f / h;
        frameWidth = 640.0f * xScale;
        frameHeight = 480.0f * yScale;
    }

    // Black over the whole virtual screen, so the bars beside a fitted picture do not show old
    // contents.
    renderSystem->SetColor4(0.0f, 0.0f, 0.0f, 1.0f);
    renderSystem->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, declManager->FindMaterial("_white", true));

    renderSystem->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
    static const char* const splashMaterialCandidates[] = {"gfx/guis/loadscreens/generic",
                                                           "guis/assets/loading/loading", "gfx/splashScreen",
                                                           "gfx/splashscreen"};
    const koMaterial* splash = nullptr;
    const koMaterial* firstFound = nullptr;
    for (const char* name : splashMaterialCandidates) {
        const koMaterial* material = declManager->FindMaterial(name, true);
        if (material == nullptr) {
            continue;
        }
        // Remembered as a last resort: if every candidate found is defaulted, the first of them is
        // drawn.
        if (firstFound == nullptr) {
            firstFound = material;
        }
        // A defaulted declaration has no usable definition of its own, so the search goes on. The
        // cast does not adjust the pointer, so koDecl must lie at the very start of koMaterial.
        if (reinterpret_cast<const koDecl*>(material)->GetState() != PARSE_DEFAULTED) {
            splash = material;
            break;
        }
    }
    if (splash == nullptr) {
        splash = firstFound;
    }
    if (splash != nullptr) {
        // Chooses between the fitted picture and one stretched over the screen. The text below
        // keeps the fitted proportions in either case.
        if (cvarSystem->GetCVarBool("ui_aspectCorrection")) {
            renderSystem->DrawStretchPic(x0, y0, frameWidth, frameHeight, 0, 0, 1, 1, splash);
        } else {
            renderSystem->DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, splash);
        }
    }

    // Counts the cells the text takes up, for centring. A colour code is two characters and takes
    // none: "^1Hi" counts 2. The drawing loop must skip the same characters, or the line would sit
    // off centre.
    int count = 0;
    for (const char* p = text; *p != '\0'; p++) {
        if (koStr::IsColor(p)) {
            p++;
            continue;
        }
        count++;
    }
    const koMaterial* font = declManager->FindMaterial("textures/bigchars", false);
    float cw = 8.0f * xScale;
    float ch = 16.0f * yScale;
    // Without the font the picture is still shown, just without text.
    if (font != nullptr && cw > 0.0f && ch > 0.0f) {
        renderSystem->SetColor4(0.08f, 0.72f, 0.68f, 1.0f);
        // Centred in the fitted picture: at 1920 by 1080 a cell is 6 units wide, so 10 characters
        // start at 80 + (480 - 60) / 2 = 290.
        float x = x0 + (frameWidth - count * cw) / 2.0f;
        float y = y0 + 410.0f * yScale;
        for (const char* p = text; *p != '\0'; p++) {
            if (koStr::IsColor(p)) {
                p++;
                continue;
            }
            // A space moves on by one cell without a draw call, and count includes it.
            if (*p == ' ') {
                x += cw;
                continue;
            }
            // Through unsigned char, so that characters above 127 index the lower half of the font
            // instead of going negative.
            int c = static_cast<unsigned char>(*p);
            // The font image is a grid of 16 by 16 cells: the low four bits choose the column, the
            // high four the row. 'A' is 65, so column 1 and row 4, which gives s1 0.0625 and t1
            // 0.25.
            float s1 = (c & 15) / 16.0f;
            float t1 = (c >> 4) / 16.0f;
            renderSystem->DrawStretchPic(x, y, cw, ch, s1, t1, s1 + 1.0f / 16.0f, t1 + 1.0f / 16.0f, font);
            x += cw;
        }
    }

    // Puts the colour back to white so that the text's tint does not carry over to what is drawn
    // next.
    renderSystem->SetColor4(1.0f, 1.0f, 1.0f, 1.0f);
    renderSystem->EndFrame(nullptr, nullptr);
}
