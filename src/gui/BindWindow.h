#ifndef TW_GUI_BINDWINDOW_H
#define TW_GUI_BINDWINDOW_H

// Shows the keys bound to one command; a click makes it wait for a key,
// which it turns into a "bind" (or, for Escape, "clearbind") command text.

#include "gui/Window.h"

class koBindWindow : public koWindow {
public:
    koBindWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koBindWindow() override;

    int Allocated() override { return koWindow::Allocated(); }
    koWinVar* GetWinVarByName(const char* varName, bool fixup = false, drawWin_t** owner = nullptr) override;
    const char* HandleEvent(const sysEvent_s* event, bool* updateVisuals) override;
    void PostParse() override;
    void Activate(bool activate, koStr& act) override;
    void Draw(int time, float x, float y) override;

    bool AwaitingKey() const { return awaitingKey; }

private:
    koWinStr bind;
    bool awaitingKey;
};

#endif
