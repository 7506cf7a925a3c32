#ifndef TW_GUI_USERINTERFACELOCAL_H
#define TW_GUI_USERINTERFACELOCAL_H

// One GUI: its window tree, its state dictionary, its cursor and its clock.
// This is the part of the user interface that windows draw and look up
// through; loading from files, events and save records build on it.

#include "library/Dict.h"
#include "library/List.h"
#include "library/Str.h"

class koDeviceContext;
class koWinVec4;
class koWindow;

class koUserInterfaceLocal {
public:
    koUserInterfaceLocal();
    virtual ~koUserInterfaceLocal();
    koUserInterfaceLocal(const koUserInterfaceLocal&) = delete;
    koUserInterfaceLocal& operator=(const koUserInterfaceLocal&) = delete;

    koDict& GetStateDict() { return state; }
    const koDict& GetStateDict() const { return state; }

    // The desktop is owned: a new one replaces and frees the old. A desktop
    // replaced while its tree handles an event, a time step or a broadcast
    // (a script that has its own GUI rebuilt) stops its scripts at once and
    // is freed when that handling has returned.
    void SetDesktop(koWindow* win);
    void BeginBusy() { busy++; }
    void EndBusy();
    koWindow* GetDesktop() const { return desktop; }

    void SetDeviceContext(koDeviceContext* d) { dc = d; }
    koDeviceContext* GetDeviceContext() const { return dc; }

    // GUI time in milliseconds, as the caller last passed it.
    int GetTime() const { return time; }
    void SetTime(int t) { time = t; }

    float CursorX() const { return cursorX; }
    float CursorY() const { return cursorY; }
    void SetCursorPos(float x, float y) {
        cursorX = x;
        cursorY = y;
    }

    bool IsActive() const { return active; }
    void SetActive(bool a) { active = a; }

    const char* Name() const { return source.c_str(); }

    bool IsInteractive() const { return interactive; }
    void SetInteractive(bool i) { interactive = i; }

    // Runs the desktop's named event of that name.
    void HandleNamedEvent(const char* eventName);

    // Command text that time events left for the caller; the next event
    // hands it back after its own text. The return command holds the text
    // of the last event.
    koStr& PendingCommand() { return pendingCmd; }
    koStr& ReturnCommand() { return returnCmd; }

    // The variable a "setlightcolor" script named, or null.
    void SetLightColorVar(koWinVec4* v) { lightColor = v; }
    koWinVec4* GetLightColorVar() const { return lightColor; }

    // A GUI read from an archive that a server or a download supplied may
    // not run console commands or hand command text to its caller.
    bool IsUntrusted() const { return untrusted; }
    void SetUntrusted(bool u) { untrusted = u; }
    void SetSourceFile(const char* path) { source = path; }

    // Draws the cursor at its position: small over menus, large elsewhere.
    void DrawCursor();

    // A bind window waiting for a key takes the next key press in the GUI.
    void SetBindHandler(koWindow* w) { bindHandler = w; }
    koWindow* GetBindHandler() const { return bindHandler; }

private:
    bool active;
    bool interactive = false;
    bool untrusted = false;
    koStr pendingCmd;
    koStr returnCmd;
    koWinVec4* lightColor = nullptr;
    koWindow* bindHandler = nullptr;
    int busy = 0;
    koList<koWindow*> retired;
    koDict state;
    koWindow* desktop;
    koDeviceContext* dc;
    koStr source;
    float cursorX;
    float cursorY;
    int time;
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
