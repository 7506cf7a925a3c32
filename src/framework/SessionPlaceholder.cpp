// Replaced by the session (the game's frame and tic loop, menus, maps, saves and demos).
#include "framework/Session.h"

#include "framework/KeyInput.h"
#include "sys/Sys.h"

class koSessionPlaceholder : public koSession {
public:
    void Init() override {}
    void Shutdown() override {}
    void Stop() override {}
    void UpdateScreen(bool) override {}
    void PacifierUpdate() override {}
    void BeginLoadingAssetQueue(int) override {}
    void AdvanceLoadingAssetQueue(int) override {}
    void EndLoadingAssetQueue() override {}
    // Paced by the tic thread as the session's own frame will be: without the
    // wait an idle engine runs frames back to back on a whole core.
    void Frame() override { Sys_WaitForEvent(TRIGGER_EVENT_ONE); }
    bool IsMultiplayer() override { return false; }
    bool IsLoadingSaveGame() override { return false; }
    bool IsGUIActive() override { return false; }
    koUserInterface* GetActiveGUI() override { return nullptr; }
    // Until menus and the console exist, a key press goes to its binding.
    bool ProcessEvent(const sysEvent_s* event) override {
        if (event->eventType == SE_KEY && event->value2 != 0) {
            return koKeyInput::ExecKeyBinding(event->value);
        }
        return false;
    }
    void StartMenu(bool) override {}
    void SetGUI(koUserInterface*, HandleGuiCommand_t) override {}
    void GuiFrameEvents() override {}
    const char* MessageBox(msgBoxType_t, const char*, const char*, bool, const char*, const char*, bool) override {
        return nullptr;
    }
    void StopBox() override {}
    void DownloadProgressBox(backgroundDownload_s*, const char*, int, int) override {}
    void SetPlayingSoundWorld() override {}
    void TimeHitch(int) override {}
    const char* GetCurrentMapName() override { return ""; }
    int GetSaveGameVersion() override { return 0; }
    void ExitMenu() override {}
};

static koSessionPlaceholder sessionPlaceholder;
koSession* session = &sessionPlaceholder;
