#ifndef TW_GUI_EDITWINDOW_H
#define TW_GUI_EDITWINDOW_H

// A text entry field: one line that scrolls sideways, or with wrapping a
// box with a vertical scroll bar. It edits the window's text, which may
// mirror a cvar and start from a file.

#include "gui/Window.h"

class koCVar;
class koSliderWindow;

class koEditWindow : public koWindow {
public:
    koEditWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koEditWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Activate(bool activate, koStr& act) override;
    void GainFocus() override;
    void Draw(int time, float x, float y) override;
    void HandleBuddyUpdate(koWindow*) override {}
    void RunNamedEvent(const char* eventName) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    int CursorPos() const { return cursorPos; }
    void SetCursorPos(int pos) { cursorPos = pos; }
    int PaintOffset() const { return paintOffset; }
    int MaxChars() const { return maxChars; }
    koSliderWindow* ScrollBar() const { return scrollBar; }

    // Longest text the edit buffer holds.
    static constexpr int MAX_EDIT_CHARS = 4095;

private:
    void InitCvar();
    void UpdateCvar(bool read, bool force = false);
    void InitScroller();
    void RefreshText();
    void StoreText(const koStr& newText);
    // Keeps the cursor in the shown part of the text.
    void CursorRule();
    void EnsureCursorVisible();

    int maxChars;
    int paintOffset;
    int cursorPos;
    int cursorLine;
    int cvarMax;
    bool wrap;
    bool readonly;
    bool numeric;
    koStr sourceFile;
    koSliderWindow* scrollBar;
    koList<int> lineBreaks;
    float scrollBarSize;
    int lastTextLength;
    bool forceScroll;
    koWinBool password;
    koWinStr cvarVar;
    koCVar* boundCvar;
    koWinBool liveUpdate;
    koWinStr cvarGroup;
};

#endif
