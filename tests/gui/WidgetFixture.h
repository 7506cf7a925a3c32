#ifndef TW_TESTS_GUI_WIDGETFIXTURE_H
#define TW_TESTS_GUI_WIDGETFIXTURE_H

// A GUI read from text with the real cvar system, and the input and drawing
// that widget tests send through its desktop.

#include <string>

#include "framework/KeyInput.h"
#include "gui/GuiFixture.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "support/RealCVars.h"
#include "sys/Sys.h"

class koWidgetTest : public koGuiTest {
protected:
    void SetUp() override {
        cvars.Start();
        koKeyInput::Init();
        bed.ui.SetSourceFile("guis/widget.gui");
    }
    void TearDown() override {
        bed.ui.SetDesktop(nullptr);
        koKeyInput::Shutdown();
        cvars.Stop();
    }
    // Reads a desktop definition, as the GUI loader does.
    void Load(const std::string& text) {
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "widget.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        koToken token;
        src.ReadToken(&token);
        ASSERT_TRUE(desktop->Parse(&src, false));
        desktop->SetFlag(WIN_DESKTOP);
        desktop->FixupParms();
    }
    template <class T = koWindow>
    T* Win(const char* winName) {
        drawWin_t* dw = desktop->FindChildByName(winName);
        return dw != nullptr ? dynamic_cast<T*>(dw->win) : nullptr;
    }
    std::string Send(sysEventType_t type, int value, int value2) {
        sysEvent_s ev{type, value, value2, 0, nullptr};
        bool visuals = false;
        const char* r = desktop->HandleEvent(&ev, &visuals);
        return r != nullptr ? r : "";
    }
    std::string Key(int key, bool down = true) { return Send(SE_KEY, key, down ? 1 : 0); }
    std::string Char(int c) { return Send(SE_CHAR, c, 0); }
    // Sends straight to one window, past the desktop's routing.
    std::string KeyTo(koWindow* w, int key, bool down = true) {
        sysEvent_s ev{SE_KEY, key, down ? 1 : 0, 0, nullptr};
        bool visuals = false;
        const char* r = w->HandleEvent(&ev, &visuals);
        return r != nullptr ? r : "";
    }
    std::string CharTo(koWindow* w, int c) {
        sysEvent_s ev{SE_CHAR, c, 0, 0, nullptr};
        bool visuals = false;
        const char* r = w->HandleEvent(&ev, &visuals);
        return r != nullptr ? r : "";
    }
    void Cursor(float x, float y) { bed.ui.SetCursorPos(x, y); }
    // One frame at a GUI time; the recorded calls are those of this frame.
    void Draw(int time = 0) {
        bed.SetTime(time);
        bed.renderer.Clear();
        desktop->Redraw(0.0f, 0.0f);
    }
    std::string State(const char* key) { return bed.ui.GetStateDict().GetText(key); }
    std::string DrawnText() const { return bed.renderer.QuadText(); }

    koRealCVars cvars;
    koWindow* desktop = nullptr;
};

#endif
