#ifndef TW_TESTS_SUPPORT_SESSIONSTANDINS_H
#define TW_TESTS_SUPPORT_SESSIONSTANDINS_H

// Recording stand-ins of what the session drives: user interfaces and their
// manager, sound worlds and the sound system, a render world, the game
// module, the user command generator and the console. Each appends what it
// is asked to one shared call log, so a test can check the order of calls
// across all of them. koSessionStandIns installs them into the global
// interface pointers for its lifetime.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Console.h"
#include "framework/Game.h"
#include "framework/Session.h"
#include "framework/UsercmdGen.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "gui/UserInterface.h"
#include "library/Dict.h"
#include "library/Str.h"
#include "library/math/Vector.h"
#include "renderer/RenderWorld.h"
#include "sound/SoundSystem.h"
#include "sound/SoundWorld.h"
#include "support/RecordingRenderSystem.h"
#include "support/RecordingRenderWorld.h"

// Entries stand in call order and are plain text, so a test compares whole strings such as "ui
// BeginLevelLoad".
typedef std::vector<std::string> koCallLog;

// State set by key goes into a real dictionary and can be read back through the getters. Redraw is
// the one call that reaches the log; the rest is counted, stored or ignored.
class koRecordingUserInterface : public koUserInterface {
public:
    koRecordingUserInterface(const std::string& name, koCallLog* log) : name(name), log(log) {}

    std::string name;
    // Not owned. Redraw writes through it without a check, so it must be non-null and outlive the
    // GUI.
    koCallLog* log;
    koDict state;
    std::vector<std::string> replies;  // HandleEvent answers these in turn, then ""
    std::vector<std::string> namedEvents;
    int redraws = 0;
    int activations = 0;
    // Stays -1 until StateChanged is first called, then holds the time passed to the latest call.
    int lastStateChange = -1;
    float cursorX = 0.0f;
    float cursorY = 0.0f;

    const char* Name() const override { return name.c_str(); }
    const char* Comment() const override { return ""; }
    bool IsInteractive() const override { return true; }
    void SetInteractive(bool) override {}
    bool IsUniqued() const override { return true; }
    void SetUniqued(bool) override {}
    bool InitFromFile(const char*, bool, bool) override { return true; }
    const char* HandleEvent(const sysEvent_s*, int, bool*) override;
    void HandleNamedEvent(const char* event) override { namedEvents.push_back(event); }
    const char* Translate(const char* text) override { return text; }
    void CallStartup() override {}
    void Redraw(int) override;
    void DrawCursor() override {}
    const koDict& State() const override { return state; }
    void DeleteStateVar(const char* key) override { state.Delete(key); }
    void SetStateString(const char* key, const char* value) override { state.Set(key, value); }
    void SetStateBool(const char* key, bool value) override { state.SetBool(key, value); }
    void SetStateInt(const char* key, int value) override { state.SetInt(key, value); }
    void SetStateFloat(const char* key, float value) override { state.SetFloat(key, value); }
    // The vector is dropped, so a key set this way does not show up in State().
    void SetStateVec4(const char*, const koVec4&) override {}
    koVec4 GetLightColor() override { return koVec4(0.0f, 0.0f, 0.0f, 0.0f); }
    const char* GetStateString(const char* key, const char* def) const override {
        return state.GetText(key, def);
    }
    bool GetStateBool(const char* key, const char* def) const override { return state.GetBool(key, def); }
    int GetStateInt(const char* key, const char* def) const override { return state.GetInt(key, def); }
    float GetStateFloat(const char* key, const char* def) const override { return state.GetFloat(key, def); }
    koWindow* GetDesktop() const override { return nullptr; }
    void StateChanged(int time, bool) override { lastStateChange = time; }
    // The activate flag is ignored, so switching a GUI on and then off counts as two activations.
    const char* Activate(bool, int) override {
        activations++;
        return "";
    }
    void Trigger(int) override {}
    // Both save methods report success without touching the file, so a GUI adds no bytes to a save
    // and takes none from it on loading.
    bool WriteToSaveGame(koFile*) const override { return true; }
    bool ReadFromSaveGame(koFile*) override { return true; }
    void SetKeyBindingNames() override {}
    void SetCursor(float x, float y) override {
        cursorX = x;
        cursorY = y;
    }
    float CursorX() override { return cursorX; }
    float CursorY() override { return cursorY; }
    void ReadFromDemoFile(koDemoFile*) override {}
    void WriteToDemoFile(koDemoFile*) override {}

private:
    std::string lastReply;
};

// Keeps a list's rows in two vectors that run in parallel: ids[i] belongs to rows[i]. Add and
// Clear change both together, and code that edits them directly has to do the same.
class koRecordingListGUI : public koListGUI {
public:
    koUserInterface* gui = nullptr;
    std::string name;
    bool shutDown = false;

    // The GUI pointer alone decides IsConfigured, so a call with a null GUI unbinds the list
    // whatever name comes with it.
    void Config(koUserInterface* g, const char* n) override {
        gui = g;
        name = n != nullptr ? n : "";  // (null, null) unbinds
    }
    std::vector<int> ids;  // the rows added since the last Clear
    std::vector<std::string> rows;

    // Appends without looking for the id, so adding id 7 twice gives two rows and a Num() of 2.
    void Add(int id, const koStr& text) override {
        ids.push_back(id);
        rows.push_back(text.c_str());
    }
    bool Del(int) override { return false; }
    void Clear() override {
        ids.clear();
        rows.clear();
    }
    int Num() override { return static_cast<int>(ids.size()); }
    // Reports that nothing is selected: the caller's buffer becomes an empty string, if there is
    // room for one, and the result is -1.
    int GetSelection(char* s, int size, int) const override {
        if (s != nullptr && size > 0)
            s[0] = '\0';
        return -1;
    }
    void SetSelection(int) override {}
    int GetNumSelections() override { return 0; }
    bool IsConfigured() const override { return gui != nullptr; }
    void SetStateChanges(bool) override {}
    // Only sets the flag. The binding and the rows stay, so IsConfigured can still be true
    // afterwards.
    void Shutdown() override { shutDown = true; }
};

// GUIs exist for the paths in `present`; FindGui makes one per path.
class koRecordingUIManager : public koUserInterfaceManager {
public:
    explicit koRecordingUIManager(koCallLog* log) : log(log) {}

    koCallLog* log;
    // Matched by exact text. A path missing here makes CheckGui answer false but does not stop
    // FindGui from making a GUI for it.
    std::vector<std::string> present;  // paths CheckGui reports
    // Owns the GUIs until the manager is destroyed. Each is held by pointer, so its address stays
    // the same as more paths are added.
    std::map<std::string, std::unique_ptr<koRecordingUserInterface>> guis;
    std::vector<std::unique_ptr<koRecordingListGUI>> lists;
    int freedLists = 0;
    std::vector<bool> reloads;  // the flag of each Reload: true reloads all
    // Mutable because ListGuis is const and still has to count.
    mutable int listings = 0;

    // Looks a GUI up without making one, unlike FindGui, so null tells a test that nobody has
    // asked for that path yet.
    koRecordingUserInterface* Gui(const std::string& path) {
        auto it = guis.find(path);
        return it != guis.end() ? it->second.get() : nullptr;
    }

    void Init() override {}
    void Shutdown() override {}
    bool Touch(const char*) override { return false; }
    void WritePrecacheCommands(koFile*) override {}
    void SetSize(float, float) override {}
    void BeginLevelLoad() override { log->push_back("ui BeginLevelLoad"); }
    void EndLevelLoad() override { log->push_back("ui EndLevelLoad"); }
    void Reload(bool all) override { reloads.push_back(all); }
    void ListGuis() const override { listings++; }
    bool CheckGui(const char* path) const override;
    koUserInterface* Alloc() const override { return nullptr; }
    void DeAlloc(koUserInterface*) override {}
    koUserInterface* FindGui(const char* path, bool, bool, bool) override;
    koListGUI* AllocListGUI() const override;
    // The list is counted but not destroyed, so a test that kept the pointer can still read its
    // rows and flags.
    void FreeListGUI(koListGUI*) override { freedLists++; }
    koUserInterface* FindDemoGui(const char*) override { return nullptr; }

private:
    // Owns each list handed out by AllocListGUI, and is mutable because that method is const.
    mutable std::vector<std::unique_ptr<koRecordingListGUI>> allocated;
};

// Its name starts its log lines, so "game StopAllSounds" and "menu StopAllSounds" can be told
// apart when both worlds share the log.
class koRecordingSoundWorld : public koSoundWorld {
public:
    koRecordingSoundWorld(const std::string& name, koCallLog* log) : name(name), log(log) {}
    std::string name;
    koCallLog* log;
    bool paused = false;
    std::vector<std::string> played;  // "shader@channel"

    void ClearAllSoundEmitters() override {}
    void StopAllSounds() override { log->push_back(name + " StopAllSounds"); }
    koSoundEmitter* AllocSoundEmitter() override { return nullptr; }
    koSoundEmitter* EmitterForIndex(int) override { return nullptr; }
    float CurrentShakeAmplitude() override { return 0.0f; }
    void PlaceListener(const koVec3&, const koMat3&, int) override {}
    void FadeSoundClasses(int, float, float) override {}
    // Channel 2 of shader "click" is recorded as "click@2". The shader name must not be null,
    // since a std::string is built from it.
    int PlayShaderDirectly(const char* shader, int channel) override {
        played.push_back(std::string(shader) + "@" + std::to_string(channel));
        return 0;
    }
    void StartWritingDemo(koDemoFile*) override {}
    void StopWritingDemo() override {}
    void ProcessDemoCommand(koDemoFile*) override {}
    void Skip(int) override {}
    // Pausing is a flag and not a count: two calls of Pause are undone by a single UnPause.
    void Pause() override { paused = true; }
    void UnPause() override { paused = false; }
    bool IsPaused() override { return paused; }
    void AVIOpen(const char*, const char*) override {}
    void AVIClose() override {}
    void WriteToSaveGame(koFile*) override {}
    void ReadFromSaveGame(koFile*) override {}
    void SetSlowmoSpeed(float) override {}
    void SetEnviroSuit(bool) override {}
    void WriteSoundShaderLoad(const koSoundShader*) override {}
    int GetSoundTime() override { return 0; }
};

// Hands out "game" first, then "menu", as the session allocates them.
class koRecordingSoundSystem : public koSoundSystem {
public:
    explicit koRecordingSoundSystem(koCallLog* log) : log(log) {}
    koCallLog* log;
    std::vector<std::unique_ptr<koRecordingSoundWorld>> worlds;
    // The world last set, or null. It is not owned, and freeing a world does not reset it.
    koSoundWorld* playing = nullptr;
    bool muted = false;
    int renders = 0;
    int freed = 0;

    void Init() override {}
    void Shutdown() override {}
    // The render world passed in is ignored; the new sound world belongs to `worlds`.
    koSoundWorld* AllocSoundWorld(koRenderWorld*) override;
    // Only counts. The world stays in `worlds`, so pointers to it hold until the sound system
    // itself is destroyed.
    void FreeSoundWorld(koSoundWorld*) override { freed++; }
    void SetPlayingSoundWorld(koSoundWorld* sw) override { playing = sw; }
    koSoundWorld* GetPlayingSoundWorld() override { return playing; }
    void Render() override { renders++; }
    void MuteBackgroundMusic(bool) override {}
    void SetMute(bool mute) override { muted = mute; }
    bool IsMuted() override { return muted; }
    void OnReloadSound(const koDecl*) override {}
    void StopAllSounds() override {}
    void InitStreamBuffers() override {}
    void FreeStreamBuffers() override {}
    void* GetIXAudio2() const override { return nullptr; }
    ALCdevice* GetOpenALDevice() const override { return nullptr; }
    int IsEAXAvailable() override { return 0; }
    cinematicFrame_t ImageForTime(const int, const bool) override;
    void BeginLevelLoad() override { log->push_back("sound BeginLevelLoad"); }
    void EndLevelLoad() override { log->push_back("sound EndLevelLoad"); }
    void PrintMemInfo(MemInfo_t*) override {}
    int GetSubtitleIndex(const char*) override { return -1; }
    void SetSubtitleData(int, int, const char*, float, int) override {}
    soundSub_t* GetSubtitle(int, int) override { return nullptr; }
    soundSubtitleList_t* GetSubtitleList(int) override { return nullptr; }
    koSoundWorld* GetSoundWorldFromId(int) override { return nullptr; }
};

// A world that loads the maps it is told to and logs the loading.
class koSessionRenderWorld : public koRecordingRenderWorld {
public:
    explicit koSessionRenderWorld(koCallLog* log) : log(log) {}
    koCallLog* log;
    // Names must match exactly, path and extension included if the caller passes them.
    std::vector<std::string> loadable;  // full map names InitFromMap accepts
    bool InitFromMap(const char* mapName) override;
    // Demo records here are one int, the width of the frame's view; the
    // world logs each start and stop of a recording.
    void StartWritingDemo(koDemoFile*) override { log->push_back("world StartWritingDemo"); }
    void StopWritingDemo() override { log->push_back("world StopWritingDemo"); }
    // The session's demo reader, in place of the renderer's while the stand-ins live.
    bool ProcessDemoCommand(koDemoFile* demo, renderView_s* view, int* timeOffset);
};

// The recording render system, with a world and level-load calls logged.
class koSessionRenderSystem : public koRecordingRenderSystem {
public:
    // The world gets the same log, so its lines fall in order between those of the render system.
    explicit koSessionRenderSystem(koCallLog* log) : log(log), world(log) {}
    koCallLog* log;
    koSessionRenderWorld world;
    // Set to false to make AllocRenderWorld return null, as when no world can be had.
    bool giveWorld = true;
    int frames = 0;
    int captures = 0;

    // Each call returns the same member, so a second allocation sees whatever state the first left
    // behind.
    koRenderWorld* AllocRenderWorld() override { return giveWorld ? &world : nullptr; }
    // The world is a member and cannot be deleted, so the call leaves only a log line.
    void FreeRenderWorld(koRenderWorld*) override { log->push_back("render FreeRenderWorld"); }
    void BeginLevelLoad() override { log->push_back("render BeginLevelLoad"); }
    void EndLevelLoad() override { log->push_back("render EndLevelLoad"); }
    void BeginFrame(int, int) override { frames++; }
    void EndFrame(int*, int*) override {}
    void CropRenderSize(int, int, bool, bool) override {}
    void CaptureRenderToImage(const char*) override { captures++; }
    void CaptureRenderToFile(const char* fileName, bool) override {
        log->push_back(std::string("render CaptureRenderToFile ") + fileName);
    }
    // A 320 by 240 shot to "a.tga" is logged as "render TakeScreenshot 320x240 a.tga". The other
    // arguments are not recorded.
    void TakeScreenshot(int width, int height, const char* fileName, int, renderView_s*) override {
        log->push_back("render TakeScreenshot " + std::to_string(width) + "x" + std::to_string(height) + " " +
                       fileName);
    }
    void UnCrop() override {}
};

// Logs each call by name (RunTic with the forward move of client 0) and
// hands back the scripted results of RunTic in turn.
class koRecordingGameModule : public koGame {
public:
    explicit koRecordingGameModule(koCallLog* log) : log(log) {}
    koCallLog* log;
    std::vector<gameFrameResult_t> results;  // RunTic answers these in turn, then empty results
    // Index of the next scripted result. It moves only while results remain; set it back to 0 to
    // play them again.
    size_t nextResult = 0;
    // What OnEscape returns, next to the GUI it hands out through its parameter.
    int escapeAnswer = 1;
    koUserInterface* escapeGui = nullptr;
    const char* menuAnswer = "";
    // Decides both RestoreMap's answer and whether it reads the counter. It starts as false, so a
    // test of a successful load has to set it.
    bool restoreResult = false;
    // What DrawView returns; the call is logged either way.
    bool drawResult = false;
    koDict persistent;
    int ticsRun = 0;
    int counter = 0;  // the game state a save keeps: WriteSave writes it, RestoreMap reads it back

    // Builds one entry for `results`. Being static it needs no module, and with no arguments it
    // gives the empty result that RunTic falls back on.
    static gameFrameResult_t Result(const char* command = "", bool sync = false, int consistency = 0);

    void Init() override {}
    void Shutdown() override {}
    void SetLocalClient(int) override {}
    const koDict* ApplyUserInfo(int, const koDict*, bool, bool) override;
    const koDict* UserInfoOf(int) override { return nullptr; }
    void PrepareUserInfo() override {}
    void ApplyServerInfo(const koDict&) override { log->push_back("ApplyServerInfo"); }
    // Every client number gets the same dictionary. RestorePersistentInfo logs its call but stores
    // nothing here, so a test fills `persistent` itself.
    const koDict& PersistentInfoOf(int) override { return persistent; }
    void RestorePersistentInfo(int, const koDict&) override { log->push_back("RestorePersistentInfo"); }
    void StartMap(const char* mapName, koRenderWorld*, koSoundWorld*, bool, bool, int) override;
    bool RestoreMap(const char*, koRenderWorld*, koSoundWorld*, koFile*) override;
    void WriteSave(koFile* file) override;
    void EndMap() override { log->push_back("EndMap"); }
    void EntityDefParsed(const koDict*) override {}
    void SpawnClient(int) override { log->push_back("SpawnClient"); }
    gameFrameResult_t RunTic(const usercmd_t* cmds) override;
    bool DrawView(int) override {
        log->push_back("DrawView");
        return drawResult;
    }
    // The caller's pointer is always written, with null unless the test set escapeGui, so `gui`
    // itself must not be null.
    int OnEscape(koUserInterface** gui) override {
        *gui = escapeGui;
        return escapeAnswer;
    }
    koUserInterface* StartMenuGui() override { return nullptr; }
    // The answer is returned as a bare pointer, so a test that sets menuAnswer must keep that text
    // alive. The command must not be null.
    const char* MenuCommand(const char* command) override {
        log->push_back(std::string("MenuCommand ") + command);
        return menuAnswer;
    }
    int AdmitClient(int, const char*, const char*, const char*, char[1024]) override { return 0; }
    void ClientSlotSetUp(int) override {}
    void ClientEntersGame(int) override {}
    void ClientDropped(int) override {}
    void RemoteClientEntered(int) override {}
    // Leaves the message as it is and logs nothing, like the other snapshot and game message calls
    // below.
    void WriteSnapshot(int, int, koBitMsg&, uint8_t*, int) override {}
    bool ConfirmSnapshot(int, int) override { return false; }
    void ServerGameMessage(int, const koBitMsg&) override {}
    void ReadSnapshot(int, int, int, int, int, int, const koBitMsg&) override {}
    bool ApplySnapshot(int, int) override { return false; }
    void ClientGameMessage(int, const koBitMsg&) override {}
    // Prediction does not count as a tic: ticsRun, nextResult and the log stay unchanged.
    gameFrameResult_t PredictFrame(int, const usercmd_t*) override { return Result(); }
    void Reserved34() override {}
    // The clock stands still: it gives the same value for each time group however many tics have
    // run.
    int TimeGroupClock(int) override { return 4242; }
    void Reserved36() override {}
    void Reserved37() override {}
    void Reserved38() override {}
    void Reserved39() override {}
    bool DownloadAnswer(const char*, const char*, const char*, char[1024]) override { return false; }
};

// Commands are numbered: TicCmd(n) and the n-th direct command carry
// forwardMove n (as int8).
class koRecordingUsercmdGen : public koUsercmdGen {
public:
    // Also the number carried by the last direct command, before the cast to int8. TicCmd does not
    // change it.
    int directCommands = 0;
    // It is -1 until the first call, then 1 or 0 after the latest one. Which kind of inhibition
    // was asked for is not kept.
    int inhibited = -1;
    int newMaps = 0;

    void Init() override {}
    void InitForNewMap() override { newMaps++; }
    void Shutdown() override {}
    void Clear() override {}
    void ClearAngles() override {}
    void InhibitUsercmd(inhibit_t, bool inhibit) override { inhibited = inhibit ? 1 : 0; }
    usercmd_t TicCmd(int ticNumber) override;
    void UsercmdInterrupt() override {}
    int CommandStringUsercmdData(const char*) override { return 0; }
    int GetNumUserCommands() override { return 0; }
    const char* GetUserCommandName(int) override { return ""; }
    void MouseState(int*, int*, int*, bool*) override {}
    int ButtonState(int) override { return 0; }
    int KeyState(int) override { return 0; }
    usercmd_t GetDirectUsercmd() override;
};

// Has no log; a test reads the counters and sets the two flags to choose the answers.
class koRecordingConsole : public koConsole {
public:
    bool active = false;
    bool takeEvents = false;
    int draws = 0;
    int closes = 0;

    void Init() override {}
    void Shutdown() override {}
    void LoadGraphics() override {}
    // Takes an event when the test says so or the caller insists. `active` plays no part, so an
    // open console can still let events through.
    bool ProcessEvent(const sysEvent_s*, bool forceAccept) override { return takeEvents || forceAccept; }
    bool Active() override { return active; }
    void ClearNotifyLines() override {}
    // Counts each call, even when the console was already closed.
    void Close() override {
        active = false;
        closes++;
    }
    void Draw(bool) override { draws++; }
    void Print(const char*) override {}
};

// A session that draws nothing and sends key presses to their bindings, for
// tests of the event loop and the console that need no real session. While
// it lives, the global session points at it.
class koBindingSession : public koSession {
public:
    // Remembers the current global session, then takes its place.
    koBindingSession();
    ~koBindingSession() override;
    // A copy would put the saved pointer back a second time when destroyed, so copying is ruled
    // out.
    koBindingSession(const koBindingSession&) = delete;
    koBindingSession& operator=(const koBindingSession&) = delete;

    int screenUpdates = 0;

    void Init() override {}
    void Shutdown() override {}
    void Stop() override {}
    void UpdateScreen(bool) override { screenUpdates++; }
    void PacifierUpdate() override {}
    void BeginLoadingAssetQueue(int) override {}
    void AdvanceLoadingAssetQueue(int) override {}
    void EndLoadingAssetQueue() override {}
    void Frame() override {}
    bool IsMultiplayer() override { return false; }
    bool IsLoadingSaveGame() override { return false; }
    bool IsGUIActive() override { return false; }
    koUserInterface* GetActiveGUI() override { return nullptr; }
    bool ProcessEvent(const sysEvent_s* event) override;
    void StartMenu(bool) override {}
    void SetGUI(koUserInterface*, HandleGuiCommand_t) override {}
    void GuiFrameEvents() override {}
    // Returns at once with null and waits for no answer, so code that asks the user a question
    // does not block a test.
    const char* MessageBox(msgBoxType_t, const char*, const char*, bool, const char*, const char*,
                           bool) override {
        return nullptr;
    }
    void StopBox() override {}
    void DownloadProgressBox(backgroundDownload_s*, const char*, int, int) override {}
    void SetPlayingSoundWorld() override {}
    void TimeHitch(int) override {}
    const char* GetCurrentMapName() override { return ""; }
    int saveVersion = 0;  // what a loaded save would report
    int GetSaveGameVersion() override { return saveVersion; }
    void ExitMenu() override {}

private:
    // Not owned, only put back on destruction. The earlier session must outlive this one if it is
    // to be used again.
    koSession* saved;
};

// Installs every stand-in above (and keeps the previous pointers).
class koSessionStandIns {
public:
    koSessionStandIns();
    ~koSessionStandIns();
    koSessionStandIns(const koSessionStandIns&) = delete;
    koSessionStandIns& operator=(const koSessionStandIns&) = delete;

    koCallLog log;
    // The constructor below points no global at this member itself; a test can pass it or its
    // world on directly.
    koSessionRenderSystem render{&log};
    koRecordingUIManager ui{&log};
    koRecordingSoundSystem sound{&log};
    koRecordingGameModule gameModule{&log};
    koRecordingUsercmdGen usercmds;
    koRecordingConsole consoleStandIn;

private:
    // The pointers as they were before this object took over. The constructor's initializer list
    // reads them before its body overwrites the globals.
    koUserInterfaceManager* savedUI;
    koSoundSystem* savedSound;
    koGame* savedGame;
    koUsercmdGen* savedUsercmds;
    koConsole* savedConsole;
    // The demo reader is a plain function pointer and not an interface, so it is saved and
    // replaced apart from the others.
    bool (*savedDemoReader)(koRenderWorld*, koDemoFile*, renderView_s*, int*);
};

// The session as the network server and client see it, for protocol tests
// that load no map: the spawn data's dictionaries, the server info rebuilt
// from the cvars, and map changes only recorded. While it lives, the global
// server session points at it.
class koRecordingServerSession : public koServerSession {
public:
    koRecordingServerSession();
    ~koRecordingServerSession() override;
    koRecordingServerSession(const koRecordingServerSession&) = delete;
    koRecordingServerSession& operator=(const koRecordingServerSession&) = delete;

    // RescanServerInfo clears and refills this from the cvars, so keys a test sets by hand last
    // only until the next rescan.
    koDict serverInfo;
    koDict syncedCVars;
    // One dictionary for each client slot, from 0 to MAX_ASYNC_CLIENTS - 1. UserInfo checks the
    // number, but direct indexing does not.
    koDict userInfo[MAX_ASYNC_CLIENTS];
    std::vector<bool> mapChanges;  // the no-fade-wipe flag of each map change

    // Like the next two, it hands out the member itself, so changes made through the reference are
    // visible to the test at once.
    koDict& ServerInfo() override { return serverInfo; }
    koDict& SyncedCVars() override { return syncedCVars; }
    koDict& UserInfo(int clientNum) override;
    void RescanServerInfo() override;
    // No map is loaded and no other state changes; the size of mapChanges tells how many changes
    // were asked for.
    void ExecuteMapChange(bool noFadeWipe) override { mapChanges.push_back(noFadeWipe); }

private:
    // The server session to put back on destruction, not owned. Instances that overlap must end in
    // reverse order of creation.
    koServerSession* saved;
};

#endif
