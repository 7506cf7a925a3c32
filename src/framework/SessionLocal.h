#ifndef TW_FRAMEWORK_SESSIONLOCAL_H
#define TW_FRAMEWORK_SESSIONLOCAL_H

// The session: the one owner of what is being played. It holds the render
// world and the two sound worlds, the map spawn data handed to the game
// module, the per-tic logs, the menu GUIs, the message box and the
// loading-screen, wipe and demo state.

#include <cstddef>
#include <cstdint>

#include "framework/Session.h"
#include "framework/UsercmdGen.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "library/Dict.h"
#include "library/List.h"
#include "library/Str.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundSession.h"

class koCmdArgs;
class koDemoFile;
class koFile;
class koListGUI;
class koMaterial;
class koRenderWorld;
class koSoundWorld;
class koCVar;

// A listed save and the time stamp of its game file.
struct fileTIME_T {
    int index;          // position of the name in the listed names
    int64_t timeStamp;  // 0xFFFFFFFF when the game file did not open
};

// What the game module is handed when a map starts.
struct mapSpawnData_t {
    koDict serverInfo;
    koDict syncedCvars;
    koDict userInfo[MAX_ASYNC_CLIENTS];
    koDict persistentInfo[MAX_ASYNC_CLIENTS];
    usercmd_t spawnUsercmds[MAX_ASYNC_CLIENTS];
};

// One game tic: the command the game ran and the consistency value it gave.
struct commandLogEntry_t {
    usercmd_t cmd;
    int32_t consistencyValue;
};
static_assert(sizeof(commandLogEntry_t) == 36 && offsetof(commandLogEntry_t, consistencyValue) == 32,
              "commandLogEntry_t layout");

// The game's four frame statistics of one logged tic, truncated to 16 bits.
struct statLogEntry_t {
    int16_t stats[4];
};
static_assert(sizeof(statLogEntry_t) == 8, "statLogEntry_t layout");

// The sound system reaches the session's sound worlds and subtitles, and the
// network server its map spawn data, through their own interfaces. koSession
// stays the first base, so the game module's view of the object is unchanged.
class koSessionLocal : public koSession, public koSoundSession, public koServerSession {
public:
    static constexpr int MAX_LOGGED_TICS = 216000;  // an hour of tics
    static constexpr int MAX_LOGGED_STATS = 7200;   // one per 30 logged tics
    static constexpr int STAT_LOG_INTERVAL = 30;
    static constexpr int MAX_CATCHUP_TICS = 10;
    static constexpr int USERCMD_MSEC = 16;
    static constexpr int SETTLE_TICS = 10;

    koSessionLocal();
    ~koSessionLocal() override;

    // koSession, in slot order.
    void Init() override;
    void Shutdown() override;
    void Stop() override;
    void UpdateScreen(bool outOfSequence = true) override;
    void PacifierUpdate() override;
    void BeginLoadingAssetQueue(int count) override;
    void AdvanceLoadingAssetQueue(int count) override;
    void EndLoadingAssetQueue() override;
    void Frame() override;
    bool IsMultiplayer() override;
    bool IsLoadingSaveGame() override { return loadingSave; }
    bool IsGUIActive() override { return activeGui != nullptr || testGui != nullptr; }
    koUserInterface* GetActiveGUI() override { return testGui != nullptr ? testGui : activeGui; }
    bool ProcessEvent(const sysEvent_s* event) override;
    void StartMenu(bool playIntro = false) override;
    void SetGUI(koUserInterface* gui, HandleGuiCommand_t handle) override;
    void GuiFrameEvents() override;
    const char* MessageBox(msgBoxType_t type, const char* message, const char* title = nullptr,
                           bool wait = false, const char* fire_yes = nullptr, const char* fire_no = nullptr,
                           bool network = false) override;
    void StopBox() override;
    void DownloadProgressBox(backgroundDownload_s* bgl, const char* title, int progress_start = 0,
                             int progress_end = 100) override;
    void SetPlayingSoundWorld() override;
    void TimeHitch(int msec) override { pendingHitchMs += msec; }
    const char* GetCurrentMapName() override { return loadedMapName.c_str(); }
    int GetSaveGameVersion() override { return saveVersion; }
    void ExitMenu() override;

    // koSoundSession.
    koSoundWorld* GameSoundWorld() override { return gameSoundWorld; }
    koSoundWorld* MenuSoundWorld() override { return menuSoundWorld; }
    void ShowSubtitle(const koList<koStr>& lines) override;
    void HideSubtitle() override;

    // koServerSession: the spawn data of the map being played or about to be.
    koDict& ServerInfo() override { return spawnData.serverInfo; }
    koDict& SyncedCVars() override { return spawnData.syncedCvars; }
    koDict& UserInfo(int clientNum) override;
    void RescanServerInfo() override;
    void ExecuteMapChange(bool noFadeWipe = false) override;

    // Lifecycle.
    void Clear();

    // Frame and tics.
    void RunGameTic();
    int GetLocalClientNum();
    void SetPlayingSoundWorld(koSoundWorld* world);

    // Map changes.
    void MoveToNewMap(const char* mapName);
    void StartNewGame(const char* mapName, bool devmap = false);
    void UnloadMap();

    // Loading screen.
    void LoadLoadingGui(const char* mapName);
    void ShowLoadingGui();
    int GetBytesNeededForMapLoad(const char* mapName);
    void SetBytesNeededForMapLoad(const char* mapName, int bytesNeeded);
    void CompleteLoadingProgress();

    // Screen update and wipes.
    void Draw();
    void StartWipe(const char* materialName, bool hold = false);
    void CompleteWipe();
    void ClearWipe();
    void DrawWipeModel();
    void DrawCmdGraph();
    void TestGUI(const char* name);

    // Menus and message boxes.
    void DispatchCommand(koUserInterface* gui, const char* menuCommand, bool doIngame = true);
    void MenuEvent(const sysEvent_s* event);
    void HandleMsgCommands(const char* menuCommand);
    bool BoxDialogSanityCheck();

    // Menus, saves and demos built on top of the session core.
    void GetSaveGameList(koList<koStr>& fileList, koList<fileTIME_T>& fileTimes, koList<koStr>* fileDirs);
    void SetSaveGameGuiVars();
    void RefreshSaveGameList();
    bool HandleSaveGameMenuCommand(koCmdArgs& args, int& icmd);
    void SetMainMenuGuiVars();
    void HandleMainMenuCommands(const char* menuCommand);
    void SetMainMenuSkin();
    void SetModsMenuGuiVars();
    void RescanMaps();
    void UpdateMPLevelShot();
    void ScanPlayerModels();
    bool StartMultiplayerServer();
    void HandleAudioCommand(const char* sub, bool given);
    void HandleVideoCommand(const char* sub);
    void HandleIntroMenuCommands(const char* menuCommand);
    void HandleNoteCommands(const char* menuCommand);
    void HandleRestartMenuCommands(const char* menuCommand);
    void HandleInGameCommands(const char* menuCommand);
    bool SaveGame(const char* saveName, bool autosave = false);
    bool LoadGame(const char* saveName, const char* gameDir);
    // A save's header: its signature, version (into saveVersion), map name
    // and every client's persistent info.
    enum class saveHeaderRead_t { READ, INVALID, DAMAGED };
    saveHeaderRead_t ReadSaveHeader(koFile* file, koStr& mapName);
    bool HandleQuickLoad();
    koStr GetAutoSaveName(const char* mapName) const;
    static void ScrubSaveGameFileName(koStr& name);
    void ShowSaveGuiMessage(int messageType, int durationMs, const char* saveKey = nullptr,
                            const char* keyMaterial = nullptr, bool keyWide = false);
    void HideSaveGuiMessage();
    void DrawSaveGui();
    void WriteCmdDemo(const char* demoName);
    void SaveCmdDemoToFile(koFile* file);
    bool LoadCmdDemoFromFile(koFile* file);
    koFile* OpenCmdDemo(const koStr& path);
    void StartPlayingCmdDemo(const char* demoName);
    void TimeCmdDemo(const char* demoName);
    void AVICmdDemo(const char* demoName);
    void ExitCmdDemo();
    void BeginAVICapture(const char* demoName);
    void StartRecordingRenderDemo(const char* demoName);
    void StopRecordingRenderDemo();
    void DemoShot(const char* demoName);
    void StartPlayingRenderDemo(const char* demoName);
    void AdvanceRenderDemo(bool singleFrameOnly);
    void FinishRenderDemo();
    void ShowDemoStatus(int skipFrames);
    void StopPlayingRenderDemo();
    void TimeRenderDemo(const char* demoName, bool twice);
    // "timeDemoQuit" of a demo that could not be played: it says so and the
    // program quits with a failure status.
    void QuitAfterUnplayableDemo(const char* demoName);
    void AdvanceAVICapture();
    void EndAVICapture();
    void AVIRenderDemo(const char* demoName);
    void AVIGame(const char* demoName);
    void CompressDemoFile(const char* scheme, const char* demoName);

    // State, in the order the session keeps it.
    koRenderWorld* renderWorld;
    koSoundWorld* gameSoundWorld;
    koSoundWorld* menuSoundWorld;
    koDemoFile* playbackDemo;
    koDemoFile* recordingDemo;
    int renderDemoVersion;
    int pendingHitchMs;
    bool loadingMap;
    int mapLoadBytesExpected;
    int progressUpdateTime;
    bool assetSliceActive;
    int assetSliceTotal;
    int assetSliceDone;
    float assetSliceBase;
    mapSpawnData_t spawnData;
    koStr loadedMapName;
    bool mapLoaded;
    int clientCount;
    int commandLogCount;
    commandLogEntry_t commandLog[MAX_LOGGED_TICS];
    int statLogCount;
    statLogEntry_t statLog[MAX_LOGGED_STATS];
    bool inUpdateScreen;
    bool loadingSave;
    koFile* saveFileHandle;
    int saveVersion;
    koFile* commandDemoFile;
    int latchedTic;
    int lastRunTic;
    int lastDemoTic;
    bool syncNextFrame;
    bool aviCapturing;
    koStr aviShortName;
    float aviFrameClock;
    int aviFrameNumber;
    int timeDemoMode;
    int timeDemoStartTime;
    int demoFrameCount;
    renderView_s demoRenderView;
    bool demoViewValid;
    // Set while a playback step reads records; still set when an error
    // ended the step, so that the stop it causes knows the demo failed.
    bool readingRenderDemo;
    koUserInterface* activeGui;
    HandleGuiCommand_t activeGuiHandler;
    koUserInterface* mainMenuGui;
    koListGUI* mainMenuMapList;
    koUserInterface* restartMenuGui;
    koUserInterface* loadingGui;
    koUserInterface* introGui;
    koUserInterface* gameOverGui;
    koUserInterface* testGui;
    koUserInterface* saveGui;
    koUserInterface* subtitlesGui;
    koUserInterface* takeNotesGui;
    koUserInterface* msgBoxGui;
    koUserInterface* msgBoxRestoreGui;
    koStr msgBoxFireback[2];
    bool msgBoxOpen;
    int msgBoxResult;
    bool msgBoxIgnoreInput;
    int saveMessageHideTime;
    int quickLoadConfirmTime;
    const koMaterial* whiteMaterial;
    const koMaterial* currentWipeMaterial;
    int wipeStart;
    int wipeEnd;
    bool wipeHeld;
    koList<koStr> saveGameNames;
    koList<koStr> saveGameDirs;
    koList<koStr> modsList;
    // Handed out for a client number outside the 32 slots, so a bad number
    // never reaches past the spawn data.
    koDict strayUserInfo;
};

extern koSessionLocal sessLocal;

// The first fallback loading GUI that exists, or null.
const char* Session_FindFallbackLoadingGui();

// The session the console commands act on: the one last started.
koSessionLocal* Session_CommandTarget();

// Save-game folders: `dir` joins the list unless empty or already in it.
void Session_AddUniqueSaveGameSearchDir(koList<koStr>& dirs, const char* dir);
// Opens a save through the caller's folder, "fs_game", "tarnwick" and "base".
koFile* Session_OpenSaveGameReadHandle(const char* relativePath, const char* gameDir, koStr* foundDir);
// A save's description file (savegames/<name>.txt, three quoted tokens): the
// description, the map's name and the screenshot; false when the description
// is missing or empty.
bool Session_LoadSaveGameDetails(const char* saveName, const char* gameDir, koStr& description,
                                 koStr& mapName, koStr& screenshot);
// The view-notes counter stored in its file's first four bytes (the first
// number when the file is missing or short), and the counter after one more
// note, which starts again at the first number rather than overflow.
int Session_NoteNumberFromFile(const void* data, int length);
int Session_NextNoteNumber(int number);
// A map's name as the player sees it: its declaration's "name", translated.
koStr Session_MapDisplayName(const char* mapName);
// The first name of the pattern ("...%03i...") whose file is missing or empty.
koStr Session_FindUnusedFileName(const char* pattern);

void Session_SaveGame_f(const koCmdArgs& args);
void Session_LoadGame_f(const koCmdArgs& args);
void Session_WriteCmdDemo_f(const koCmdArgs& args);
void Session_PlayCmdDemo_f(const koCmdArgs& args);
void Session_TimeCmdDemo_f(const koCmdArgs& args);
void Session_AVICmdDemo_f(const koCmdArgs& args);
void Session_ExitCmdDemo_f(const koCmdArgs& args);
void Session_RecordDemo_f(const koCmdArgs& args);
void Session_StopRecording_f(const koCmdArgs& args);
void Session_PlayDemo_f(const koCmdArgs& args);
void Session_TimeDemo_f(const koCmdArgs& args);
void Session_TimeDemoQuit_f(const koCmdArgs& args);
void Session_AVIDemo_f(const koCmdArgs& args);
void Session_AVIGame_f(const koCmdArgs& args);
void Session_DemoShot_f(const koCmdArgs& args);
void Session_CompressDemo_f(const koCmdArgs& args);

// The session's cvars.
extern koCVar com_showAngles;
extern koCVar com_minTics;
extern koCVar com_showTics;
extern koCVar com_fixedTic;
extern koCVar com_showDemo;
extern koCVar com_skipGameDraw;
extern koCVar com_aviDemoSamples;
extern koCVar com_aviDemoWidth;
extern koCVar com_aviDemoHeight;
extern koCVar com_aviDemoTics;
extern koCVar com_wipeSeconds;
extern koCVar com_guid;
extern koCVar s_muteUnfocused;

#endif
