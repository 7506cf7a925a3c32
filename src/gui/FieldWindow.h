#ifndef TW_GUI_FIELDWINDOW_H
#define TW_GUI_FIELDWINDOW_H

#include "gui/Window.h"

// Shows the window's text with a cursor whose position lives in the GUI
// state, keeping the end of the text in sight; it takes no input.
class koFieldWindow : public koWindow {
public:
    koFieldWindow(koDeviceContext* dc, koUserInterfaceLocal* gui);
    ~koFieldWindow() override;

    void Draw(int time, float x, float y) override;
    bool ParseInternalVar(const char* name, koParser* src) override;

    int PaintOffset() const { return paintOffset; }
    int CursorPos() const { return cursorPos; }

private:
    void CalcPaintOffset(int len);

    int cursorPos;
    int lastTextLength;
    int lastCursorPos;
    int paintOffset;
    bool showCursor;
    koStr cursorVar;
};

#endif
