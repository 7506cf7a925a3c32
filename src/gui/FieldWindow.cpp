// The field window: read-only text with a cursor from the GUI state.

#include "gui/FieldWindow.h"

#include <cstdlib>

#include "gui/UserInterfaceLocal.h"
#include "library/Parser.h"

koFieldWindow::koFieldWindow(koDeviceContext* d, koUserInterfaceLocal* g) : koWindow(d, g) {
    cursorPos = 0;
    lastTextLength = 0;
    lastCursorPos = 0;
    paintOffset = 0;
    showCursor = false;
}

koFieldWindow::~koFieldWindow() {}

bool koFieldWindow::ParseInternalVar(const char* varName, koParser* src) {
    if (koStr::Icmp(varName, "cursorvar") == 0) {
        ParseString(src, cursorVar);
        return true;
    }
    if (koStr::Icmp(varName, "showcursor") == 0) {
        showCursor = src->ParseBool();
        return true;
    }
    return koWindow::ParseInternalVar(varName, src);
}

// Records the cursor and length it worked for, so that Draw calls it again only when one of them
// changes.
void koFieldWindow::CalcPaintOffset(int len) {
    lastCursorPos = cursorPos;
    lastTextLength = len;
    paintOffset = 0;
    const char* str = text.c_str();
    if (len < 1 || dc->TextWidth(str, textScale, -1) <= textRect.w) {
        return;
    }
    // Drop characters from the end until the rest fits; that count of
    // leading characters is then left undrawn so the end stays in sight.
    int keep = len;
    while (keep > 0 && dc->TextWidth(str, textScale, keep) > textRect.w) {
        keep--;
    }
    // With 10 characters of which the first 7 fit, keep is 7 and the first 3 are left undrawn.
    paintOffset = len - keep;
}

void koFieldWindow::Draw(int, float, float) {
    if (text.NeedsUpdate() && text.GetName()[0] != '\0') {
        text.Update();
    }
    const int len = text.Length();
    koUserInterfaceLocal* ui = ResolveGui();
    // A missing state value reads as "0", as does text that is no number.
    cursorPos =
        ui != nullptr && cursorVar.Length() != 0
            ? static_cast<int>(std::strtol(ui->GetStateIndex().GetText(cursorVar.c_str(), "0"), nullptr, 10))
            : 0;
    if (len != lastTextLength || cursorPos != lastCursorPos) {
        CalcPaintOffset(len);
    }
    // When not even one character fits, keep reaches 0 and the offset equals the length; drawing
    // then starts at the first character.
    if (paintOffset >= len) {
        paintOffset = 0;
    }
    // A state value beyond the text, say 20 for 5 characters, puts the cursor at the end.
    if (cursorPos > len) {
        cursorPos = len;
    }
    // The cursor counts from the first drawn character; -1 stands for no cursor.
    const bool withCursor = (flags & WIN_FOCUS) || showCursor;
    dc->DrawText(text.c_str() + paintOffset, textScale, 0, foreColor, textRect, false,
                 withCursor ? cursorPos - paintOffset : -1);
}
