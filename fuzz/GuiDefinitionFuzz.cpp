// GUI definition text: GUIs come from the game's data and from archives of
// servers. The text is read into a window tree, bound, evaluated and drawn.

#include "FuzzSupport.h"
#include "framework/KeyInput.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "support/GuiTestSupport.h"
#include "sys/Sys.h"

static void Evaluate(koWindow* w, int depth) {
    w->EvalRegs(-1, true);
    if (depth > 64) {
        return;
    }
    for (int i = 0; i < w->ChildCount(); i++) {
        Evaluate(w->children[i], depth + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    static koGuiTestBed* bed = [] {
        koGuiTestBed* b = new koGuiTestBed(640, 480);
        b->renderer.recordQuads = false;
        return b;
    }();
    koWindow* desktop = bed->MakeWindow("Desktop");
    koParser src(reinterpret_cast<const char*>(data), static_cast<int>(size), "fuzz.gui",
                 LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS |
                     LEXOPT_BACKSLASH_CONCAT);
    koToken token;
    if (src.ReadToken(&token)) {
        desktop->SetWindowDefType(token.c_str());
        if (desktop->Parse(&src, true)) {
            desktop->SetFlag(WIN_DESKTOP);
            desktop->FixupParms();
        }
        bed->SetTime(static_cast<int>(size));
        Evaluate(desktop, 0);
        // Time steps, clicks, keys and mouse moves run the definition's
        // scripts, transitions and routing.
        static const sysEvent_s events[] = {
            {SE_MOUSE, 3, 4, 0, nullptr},      {SE_KEY, K_MOUSE1, 1, 0, nullptr},
            {SE_KEY, K_MOUSE1, 0, 0, nullptr}, {SE_KEY, K_TAB, 1, 0, nullptr},
            {SE_KEY, K_ENTER, 1, 0, nullptr},  {SE_KEY, K_ESCAPE, 1, 0, nullptr},
            {SE_CHAR, 'a', 0, 0, nullptr},
        };
        int time = static_cast<int>(size);
        for (const sysEvent_s& ev : events) {
            time += 17;
            bed->SetTime(time);
            bed->ui.SetCursorPos(static_cast<float>(time % 640), static_cast<float>(time % 480));
            desktop->HandleEvent(&ev, nullptr);
            desktop->RunTimeEvents(time + 16);
        }
        bed->ui.HandleNamedEvent("Show");
        // Drawn with the values the definition gave itself.
        bed->ui.Redraw(time + 17);
        bed->ui.Redraw(time + 1000);
    }
    bed->ui.SetDesktop(nullptr);
    bed->renderer.Clear();
    FuzzForgetOutput();
    return 0;
}
