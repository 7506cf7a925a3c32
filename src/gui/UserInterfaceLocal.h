#ifndef TW_GUI_USERINTERFACELOCAL_H
#define TW_GUI_USERINTERFACELOCAL_H

// One GUI: its window tree, its state dictionary, its cursor and its clock,
// loaded from a definition file and shared through the GUI manager.

#include <cstdint>

#include "gui/UserInterface.h"
#include "library/Dict.h"
#include "library/List.h"
#include "library/Str.h"
#include "library/math/Vector.h"

class koDeviceContext;
class koUserInterfaceManagerLocal;
class koWinVec4;
class koWindow;

class koUserInterfaceLocal : public koUserInterface {
public:
    koUserInterfaceLocal();
    ~koUserInterfaceLocal() override;
    koUserInterfaceLocal(const koUserInterfaceLocal&) = delete;
    koUserInterfaceLocal& operator=(const koUserInterfaceLocal&) = delete;

    const char* Name() const override { return source.c_str(); }
    const char* Comment() const override;
    bool IsInteractive() const override { return interactive; }
    void SetInteractive(bool i) override { interactive = i; }
    bool IsUniqued() const override { return uniqued; }
    void SetUniqued(bool b) override { uniqued = b; }
    // False only for an empty path: a missing file loads a placeholder
    // desktop, and a top-level word the definition may not hold is an
    // engine error.
    bool InitFromFile(const char* path, bool rebuild = true, bool cache = true) override;
    const char* HandleEvent(const sysEvent_s* event, int time, bool* updateVisuals = nullptr) override;
    // Runs the desktop's named event of that name.
    void HandleNamedEvent(const char* eventName) override;
    const char* Translate(const char* text) override { return text; }
    void CallStartup() override;
    void Redraw(int time) override;
    // Draws the cursor at its position: small over menus, large elsewhere.
    void DrawCursor() override;
    const koDict& State() const override { return state; }
    void DeleteStateVar(const char* key) override { stateIndex.Delete(key); }
    void SetStateString(const char* key, const char* value) override;
    void SetStateBool(const char* key, bool value) override;
    void SetStateInt(const char* key, int value) override;
    void SetStateFloat(const char* key, float value) override;
    void SetStateVec4(const char*, const koVec4&) override {}
    koVec4 GetLightColor() override;
    const char* GetStateString(const char* key, const char* defaultString = "") const override;
    bool GetStateBool(const char* key, const char* defaultString = "0") const override;
    int GetStateInt(const char* key, const char* defaultString = "0") const override;
    float GetStateFloat(const char* key, const char* defaultString = "0") const override;
    koWindow* GetDesktop() const override { return desktop; }
    void StateChanged(int time, bool redraw = false) override;
    const char* Activate(bool activate, int time) override;
    void Trigger(int time) override;
    bool WriteToSaveGame(koFile* f) const override;
    // False when the record is cut short or its counts do not fit the
    // bytes that are left; what was read before stays.
    bool ReadFromSaveGame(koFile* f) override;
    void SetKeyBindingNames() override;
    void SetCursor(float x, float y) override;
    float CursorX() override { return cursorX; }
    float CursorY() override { return cursorY; }
    void ReadFromDemoFile(koDemoFile* f) override;
    void WriteToDemoFile(koDemoFile* f) override;

    koDict& GetStateDict() { return state; }
    const koDict& GetStateDict() const { return state; }
    // Engine code sets and reads the state through its index.
    koDictIndex& GetStateIndex() { return stateIndex; }
    const koDictIndex& GetStateIndex() const { return stateIndex; }

    // The desktop is owned: a new one replaces and frees the old. A desktop
    // replaced while its tree handles an event, a time step or a broadcast
    // (a script that has its own GUI rebuilt) stops its scripts at once and
    // is freed when that handling has returned.
    void SetDesktop(koWindow* win);
    void BeginBusy() { busy++; }
    void EndBusy();

    // The context windows draw through: the one set here, else the
    // manager's.
    void SetDeviceContext(koDeviceContext* d) { dc = d; }
    koDeviceContext* GetDeviceContext() const;
    // The manager whose lists and screen rectangle this GUI uses; null for
    // a GUI that belongs to none.
    void SetManager(koUserInterfaceManagerLocal* m) { manager = m; }
    koUserInterfaceManagerLocal* GetManager() const { return manager; }

    // GUI time in milliseconds, as the caller last passed it.
    int GetTime() const { return time; }
    void SetTime(int t) { time = t; }

    void SetCursorPos(float x, float y) {
        cursorX = x;
        cursorY = y;
    }

    bool IsActive() const { return active; }
    void SetActive(bool a) { active = a; }
    bool IsLoading() const { return loading; }

    int GetRefs() const { return refs; }
    void SetRefs(int r) { refs = r; }
    void AddRef() { refs++; }
    int64_t GetFileTime() const { return fileTime; }

    // Bytes of the state, the name and the window tree.
    int Size() const;

    // Command text that time events left for the caller; the next event
    // hands it back after its own text. The return command holds the text
    // of the last event.
    koStr& PendingCommand() { return pendingCmd; }
    koStr& ReturnCommand() { return returnCmd; }

    // The variable a "setlightcolor" script named, or null.
    void SetLightColorVar(koWinVec4* v) { lightColor = v; }
    koWinVec4* GetLightColorVar() const { return lightColor; }

    void SetSourceFile(const char* path) { source = path; }

    // A bind window waiting for a key takes the next key press in the GUI;
    // not owned.
    void SetBindHandler(koWindow* w) { bindHandler = w; }
    koWindow* GetBindHandler() const { return bindHandler; }

    // What all loaded assets may hold, met by a GUI's windows or by its script
    // statements and parameters: each said once per parse of a GUI.
    enum heldBound_t { HELD_WINDOWS = 1, HELD_STATEMENTS = 2 };
    // True the first time this parse meets the bound.
    bool FirstAtBound(heldBound_t bound);

private:
    // The desktop shown for a file that is missing or unreadable.
    void MakePlaceholderDesktop(const char* path);

    bool active;
    bool loading = false;
    bool interactive = false;
    bool uniqued = false;
    bool initialized = false;  // the first redraw after a load has run Init
    koStr pendingCmd;
    koStr returnCmd;
    koWinVec4* lightColor = nullptr;
    koWindow* bindHandler = nullptr;
    int busy = 0;
    koList<koWindow*> retired;
    koDict state;
    koDictIndex stateIndex{state};
    koWindow* desktop;
    koDeviceContext* dc;
    koUserInterfaceManagerLocal* manager;
    koStr source;
    koStr activateStr;
    koStr pendingStr;  // reserved: kept only through save records
    koStr returnStr;   // reserved: kept only through save records
    int64_t fileTime = 0;
    float cursorX;
    float cursorY;
    int time;
    int refs = 1;
    int boundsMet = 0;     // heldBound_t bits met by the current parse
    int64_t heldText = 0;  // bytes of the file and its includes
};

// Marks a GUI busy for the life of the scope; null does nothing.
class koGuiBusyScope {
public:
    explicit koGuiBusyScope(koUserInterfaceLocal* g) : gui(g) {
        if (gui != nullptr) {
            gui->BeginBusy();
        }
    }
    ~koGuiBusyScope() {
        if (gui != nullptr) {
            gui->EndBusy();
        }
    }
    koGuiBusyScope(const koGuiBusyScope&) = delete;
    koGuiBusyScope& operator=(const koGuiBusyScope&) = delete;

private:
    koUserInterfaceLocal* gui;
};

#endif
