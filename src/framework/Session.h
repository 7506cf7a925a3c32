#ifndef TW_FRAMEWORK_SESSION_H
#define TW_FRAMEWORK_SESSION_H

struct sysEvent_s;
struct backgroundDownload_s;
class koUserInterface;

// The kinds of message box; 5 is unused and opens a box without button keys.
enum msgBoxType_t : int {
    MSGBOX_OK = 0,
    MSGBOX_CANCEL = 1,
    MSGBOX_OKCANCEL = 2,
    MSGBOX_YESNO = 3,
    MSGBOX_PROMPT = 4,
    MSGBOX_NOBUTTONS = 6,
    MSGBOX_WAIT = 7
};

typedef const char* (*HandleGuiCommand_t)(const char*);

// The session's interface, shared with the game module and the effects
// runtime: the slot order is a binary interface.
class koSession {
public:
    virtual ~koSession() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual void Stop() = 0;
    virtual void UpdateScreen(bool outOfSequence = true) = 0;
    virtual void PacifierUpdate() = 0;
    virtual void BeginLoadingAssetQueue(int count) = 0;
    virtual void AdvanceLoadingAssetQueue(int count) = 0;
    virtual void EndLoadingAssetQueue() = 0;
    virtual void Frame() = 0;
    virtual bool IsMultiplayer() = 0;
    virtual bool IsLoadingSaveGame() = 0;
    virtual bool IsGUIActive() = 0;
    virtual koUserInterface* GetActiveGUI() = 0;
    virtual bool ProcessEvent(const sysEvent_s* event) = 0;
    virtual void StartMenu(bool playIntro = false) = 0;
    virtual void SetGUI(koUserInterface* gui, HandleGuiCommand_t handle) = 0;
    virtual void GuiFrameEvents() = 0;
    virtual const char* MessageBox(msgBoxType_t type, const char* message, const char* title = nullptr,
                                   bool wait = false, const char* fire_yes = nullptr,
                                   const char* fire_no = nullptr, bool network = false) = 0;
    virtual void StopBox() = 0;
    virtual void DownloadProgressBox(backgroundDownload_s* bgl, const char* title, int progress_start = 0,
                                     int progress_end = 100) = 0;
    virtual void SetPlayingSoundWorld() = 0;
    virtual void TimeHitch(int msec) = 0;
    // Nine slots the engine never calls.
    virtual void Unused24() {}
    virtual void Unused25() {}
    virtual void Unused26() {}
    virtual void Unused27() {}
    virtual void Unused28() {}
    virtual void Unused29() {}
    virtual void Unused30() {}
    virtual void Unused31() {}
    virtual void Unused32() {}
    virtual const char* GetCurrentMapName() = 0;
    virtual int GetSaveGameVersion() = 0;
    virtual void ExitMenu() = 0;
};

// The session, filled at start-up with the sound system's view of
// it (Session_Install).
extern koSession* session;
void Session_Install();

#endif
