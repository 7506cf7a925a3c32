#include <cstdlib>
#include <string>

#include "framework/KeyInput.h"
#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "sys/Sys.h"

namespace {

constexpr int MOUSE1 = K_MOUSE1;
constexpr int MOUSE3 = K_MOUSE1 + 2;

class EventTest : public koGuiTest {
protected:
    void SetUp() override {
        bed.ui.SetSourceFile("guis/event.gui");
        koKeyInput::Init();
    }
    void TearDown() override { koKeyInput::Shutdown(); }
    void LoadGui(const std::string& text) {
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "event.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        koToken token;
        src.ReadToken(&token);
        ASSERT_TRUE(desktop->Parse(&src, false));
        desktop->SetFlag(WIN_DESKTOP);
        desktop->FixupParms();
    }
    koWindow* Win(const char* name) {
        drawWin_t* dw = desktop->FindChildByName(name);
        return dw != nullptr ? dw->win : nullptr;
    }
    std::string Send(sysEventType_t type, int value, int value2) {
        sysEvent_s ev{type, value, value2, 0, nullptr};
        bool visuals = false;
        return desktop->HandleEvent(&ev, &visuals);
    }
    std::string Key(int key, bool down = true) { return Send(SE_KEY, key, down ? 1 : 0); }
    std::string Click(float x, float y, bool down = true) {
        bed.ui.SetCursorPos(x, y);
        return Key(MOUSE1, down);
    }
    koWindow* desktop = nullptr;
};

TEST_F(EventTest, ClicksRunOnePressAndOneReleaseAction) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  onActionRelease { set \"cmd\" \"desk\" ; } "
        "  windowDef Quit { rect 10, 10, 100, 50 onAction { set \"cmd\" \"quit\" ; } }"
        "  windowDef Group { rect 200, 0, 200, 200 onActionRelease { set \"cmd\" \"group\" ; } "
        "    windowDef Silent { rect 0, 0, 100, 100 onAction { set \"text\" \"pressed\" ; } } }"
        "  windowDef Framed { rect 0, 300, 100, 100 bordersize 20 onAction { set \"cmd\" \"framed\" ; } }"
        "}");
    EXPECT_EQ(Click(20, 20), "quit");
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Quit"));

    // a button without command text: the first ancestor with a release
    // action runs it instead, and only that one
    EXPECT_EQ(Click(210, 10), "group");
    EXPECT_STREQ(Win("Silent")->text.c_str(), "pressed");

    // inside the drawing rectangle but outside the client area: focus only
    EXPECT_EQ(Click(5, 305), "");
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Framed"));
    EXPECT_EQ(Click(50, 350), "framed");

    // a release on nothing runs the desktop's release action
    EXPECT_EQ(Click(600, 400, false), "desk");
}

TEST_F(EventTest, OverlapAndModalWindows) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  windowDef Under { rect 0, 0, 100, 100 onAction { set \"cmd\" \"under\" ; } "
        "     onActionRelease { set \"cmd\" \"under-release\" ; } }"
        "  windowDef Over { rect 0, 0, 100, 100 onAction { set \"text\" \"x\" ; } }"
        "  windowDef Back { rect 200, 200, 100, 100 onAction { set \"cmd\" \"back\" ; } }"
        "  windowDef Dialog { rect 200, 200, 100, 100 modal 1 }"
        "  windowDef Top { rect 400, 400, 10, 10 }"
        "}");
    // the later child is tried first; without text of its own, the earlier
    // one under it still gets the press, but the press action has been run
    EXPECT_EQ(Click(50, 50), "under-release");
    EXPECT_STREQ(Win("Over")->text.c_str(), "x");

    // a pressed modal window comes to the top and, without text of its own,
    // still keeps the press from the windows below it
    EXPECT_EQ(Click(250, 250), "");
    EXPECT_EQ(desktop->children[desktop->children.Num() - 1], Win("Dialog"));
}

TEST_F(EventTest, PendingTimeCommandFollowsTheEventsText) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  onTime 0 { set \"cmd\" \"later\" ; } "
        "  windowDef Quit { rect 10, 10, 100, 50 onAction { set \"cmd\" \"quit\" ; } }"
        "}");
    bed.ui.SetActive(true);
    bed.SetTime(100);
    EXPECT_EQ(Key(MOUSE3), " ; later");  // without gui_edit MOUSE3 brings only the pending text
    EXPECT_EQ(Key(MOUSE3), "");

    desktop->ResetTime(0);
    bed.SetTime(200);
    EXPECT_EQ(Click(20, 20), "quit ; later");
}

TEST_F(EventTest, TabMovesFocusWithoutWrapping) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  windowDef A { rect 0, 0, 10, 10 onAction { } }"
        "  windowDef B { rect 0, 20, 10, 10 onAction { } }"
        "  windowDef Hidden { rect 0, 40, 10, 10 visible 0 onAction { } }"
        "  windowDef C { rect 0, 60, 10, 10 onAction { } }"
        "  windowDef Group { rect 0, 80, 10, 10 windowDef Label { rect 0, 0, 5, 5 } }"
        "  windowDef D { rect 0, 100, 10, 10 onAction { } }"
        "}");
    ASSERT_EQ(desktop->SetFocus(Win("A")), Win("D"));  // the parser left it on the last new child
    Key(K_TAB);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("B"));
    Key(K_TAB);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("C"));  // the hidden window is passed over
    // the group holds nothing to focus: the search climbs back to the desktop
    // and stops there, so D is never reached
    Key(K_TAB);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("C"));

    koKeyInput::PreliminaryKeyEvent(K_SHIFT, true);
    Key(K_TAB);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("B"));
    Key(K_TAB);
    Key(K_TAB);  // no wrap-around backwards either
    EXPECT_EQ(desktop->GetFocusedChild(), Win("A"));

    EXPECT_EQ(desktop->SetFocus(Win("Group")), nullptr);  // cannot take the focus
    EXPECT_EQ(desktop->GetFocusedChild(), Win("A"));
}

// A menu's desktop takes keys as any desktop does: its own scripts put the
// focus where the keys start, Tab walks the focused window's group without
// wrapping, the arrows and Space move nothing, and Return acts only through
// a window that wants it. A list's keys move its row and run its click
// scripts, whose command stays with the list; Return runs its "onEnter".
TEST_F(EventTest, MenuKeysFollowTheFocusedWindow) {
    bed.ui.SetStateString("rows_item_0", "first");
    bed.ui.SetStateString("rows_item_1", "second");
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 menugui 1 onActivate { setFocus \"A\" ; } "
        "  windowDef Buttons { rect 0, 0, 100, 100 "
        "    windowDef A { rect 0, 0, 10, 10 wantenter 1 onAction { set \"cmd\" \"a\" ; } }"
        "    windowDef B { rect 0, 20, 10, 10 onAction { set \"cmd\" \"b\" ; } }"
        "    windowDef C { rect 0, 40, 10, 10 wantenter 1 onAction { set \"cmd\" \"c\" ; } } }"
        "  listDef Rows { rect 0, 300, 200, 100 listname \"rows\" onAction { set \"cmd\" \"pick\" ; } "
        "    onEnter { set \"cmd\" \"load\" ; } }"
        "}");
    EXPECT_EQ(desktop->GetFocusedChild(), Win("C"));  // the parser's last new plain window
    koStr act;
    desktop->Activate(true, act);
    const struct {
        int key;
        bool shift;
        const char* command;
        const char* focused;
    } walk[] = {
        {K_ENTER, false, "a", "A"},  {K_TAB, false, "", "B"},   {K_ENTER, false, "", "B"},
        {K_TAB, false, "", "C"},     {K_TAB, false, "", "C"},   {K_DOWNARROW, false, "", "C"},
        {K_UPARROW, false, "", "C"}, {K_SPACE, false, "", "C"}, {K_KP_ENTER, false, "", "C"},
        {K_ENTER, false, "c", "C"},  {K_TAB, true, "", "B"},    {K_TAB, true, "", "A"},
        {K_TAB, true, "", "A"},
    };
    for (const auto& step : walk) {
        koKeyInput::PreliminaryKeyEvent(K_SHIFT, step.shift);
        EXPECT_EQ(Key(step.key), step.command) << step.key << " to " << step.focused;
        EXPECT_EQ(desktop->GetFocusedChild(), Win(step.focused)) << step.key << " to " << step.focused;
        EXPECT_FALSE(Win(step.focused)->IsHovered()) << step.focused;
    }
    koKeyInput::PreliminaryKeyEvent(K_SHIFT, false);

    desktop->SetFocus(Win("Rows"));
    const struct {
        int key;
        const char* command;
        const char* row;
    } rows[] = {{K_DOWNARROW, "", "1"},
                {K_DOWNARROW, "", "1"},
                {K_UPARROW, "", "0"},
                {K_TAB, "", "0"},
                {K_ENTER, "load", "0"}};
    for (const auto& step : rows) {
        EXPECT_EQ(Key(step.key), step.command) << step.key;
        EXPECT_EQ(desktop->GetFocusedChild(), Win("Rows")) << step.key;
        EXPECT_STREQ(bed.ui.GetStateString("rows_sel_0"), step.row) << step.key;
    }
}

TEST_F(EventTest, KeysGoToTheFocusedWindow) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 onAction { } "
        "  onESC { set \"cmd\" \"menu\" ; } "
        "  windowDef Field { rect 0, 0, 10, 10 wantenter 1 onAction { set \"cmd\" \"enter\" ; } "
        "     onActionRelease { set \"cmd\" \"up\" ; } onESC { set \"cmd\" \"esc\" ; } }"
        "}");
    desktop->SetFocus(Win("Field"));
    EXPECT_EQ(Key(K_ENTER), "enter");
    EXPECT_EQ(Key(K_ENTER, false), "up");
    EXPECT_EQ(Key(K_ESCAPE), "esc");

    // a desktop that took the focus itself does not hand keys to itself
    desktop->SetFocus(desktop);
    EXPECT_EQ(Key(K_ESCAPE), "menu");
    EXPECT_EQ(Send(SE_CHAR, 'a', 0), "");
}

TEST_F(EventTest, MouseOverRunsEnterAndExit) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  windowDef Hot { rect 0, 0, 100, 100 onMouseEnter { set \"cmd\" \"in\" ; } "
        "     onMouseExit { set \"cmd\" \"out\" ; } }"
        "  windowDef Quiet { rect 200, 0, 100, 100 noevents 1 onMouseEnter { set \"cmd\" \"never\" ; } }"
        "}");
    bed.ui.SetCursorPos(50, 50);
    EXPECT_EQ(Send(SE_MOUSE, 1, 1), "in");
    EXPECT_EQ(desktop->overChild, Win("Hot"));
    EXPECT_TRUE(Win("Hot")->hover);
    EXPECT_EQ(Send(SE_MOUSE, 1, 1), "");
    bed.ui.SetCursorPos(250, 50);
    EXPECT_EQ(Send(SE_MOUSE, 1, 1), "out");
    EXPECT_EQ(desktop->overChild, nullptr);
    EXPECT_EQ(Send(SE_MOUSE, -2000, 0), "");
}

TEST_F(EventTest, HeldCaptureEndsWithTheRelease) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  windowDef Knob { rect 0, 0, 100, 100 onAction { set \"text\" \"held\" ; } "
        "     onActionRelease { set \"cmd\" \"dropped\" ; } }"
        "}");
    Win("Knob")->SetFlag(WIN_HOLDCAPTURE);
    EXPECT_EQ(Click(50, 50), "");
    EXPECT_EQ(desktop->GetCaptureChild(), Win("Knob"));
    EXPECT_TRUE(Win("Knob")->GetFlags() & WIN_CAPTURE);
    // the release anywhere only ends the capture
    EXPECT_EQ(Click(500, 400, false), "");
    EXPECT_EQ(desktop->GetCaptureChild(), nullptr);
    EXPECT_FALSE(Win("Knob")->GetFlags() & WIN_CAPTURE);
}

TEST_F(EventTest, BroadcastsReachTheWholeTree) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  onNamedEvent Go { set \"text\" \"d\" ; } onTrigger { set \"text\" \"t\" ; } "
        "  onActivate { set \"text\" \"on\" ; } onDeactivate { set \"text\" \"off\" ; } "
        "  windowDef Child { onNamedEvent go { set \"text\" \"c\" ; } onTrigger { set \"text\" \"ct\" ; } "
        "     onActivate { set \"text\" \"con\" ; } }"
        "}");
    desktop->RunNamedEvent("GO");
    EXPECT_STREQ(desktop->text.c_str(), "d");
    EXPECT_STREQ(Win("Child")->text.c_str(), "c");
    desktop->Trigger();
    EXPECT_STREQ(Win("Child")->text.c_str(), "ct");
    koStr act = "x";
    desktop->Activate(true, act);
    EXPECT_STREQ(desktop->text.c_str(), "on");
    EXPECT_STREQ(Win("Child")->text.c_str(), "con");
    EXPECT_STREQ(act.c_str(), "x ;  ; ");  // each window of the tree adds its separator
    koStr none;
    desktop->Activate(false, none);
    EXPECT_STREQ(desktop->text.c_str(), "off");
    EXPECT_STREQ(none.c_str(), "");
}

TEST_F(EventTest, NamedEventRaisingItselfStops) {
    LoadGui("windowDef Desktop { onNamedEvent Loop { inc \"gui::n\" \"1\" ; namedevent \"Loop\" ; } }");
    bed.ui.HandleNamedEvent("Loop");
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("n"), "64");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "GUI: scripts nested too deeply in window Desktop (gui guis/event.gui)");

    // two windows that raise the event they answer would double the work at
    // every level
    LoadGui(
        "windowDef Desktop { windowDef A { onNamedEvent Fan { inc \"gui::f\" \"1\" ; namedevent \"Fan\" ; } "
        "} "
        "  windowDef B { onNamedEvent Fan { namedevent \"Fan\" ; } } }");
    services.common.Clear();
    bed.ui.HandleNamedEvent("Fan");
    EXPECT_EQ(services.common.warnings.size(), 2u);  // once for each outermost list
    EXPECT_LE(std::atoi(bed.ui.GetStateDict().GetText("f")), 2 * MAX_SCRIPT_RUNS);
}

TEST_F(EventTest, InvalidListsAreSkippedWithAWarning) {
    LoadGui("windowDef Desktop { }");
    int notAList = 0;
    koGuiScriptList* bogus = reinterpret_cast<koGuiScriptList*>(&notAList);
    EXPECT_FALSE(desktop->RunScriptList(bogus));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0].rfind("GUI: skipping invalid script list 0x", 0), 0u);
    EXPECT_FALSE(desktop->RunScript(33));
    EXPECT_FALSE(desktop->RunScript(-1));
}

TEST_F(EventTest, RebuiltWindowsLeaveNoDanglingFocus) {
    // the second B rebuilds the first, freeing C, which had the focus
    const std::string text =
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  windowDef B { rect 0, 0, 100, 100 windowDef C { rect 0, 0, 50, 50 onAction { } } }"
        "  windowDef B { rect 0, 0, 100, 100 } }";
    desktop = bed.MakeWindow("Desktop");
    koParser src(text.c_str(), static_cast<int>(text.size()), "event.gui", LEXOPT_ERRORS_AS_WARNINGS);
    koToken token;
    src.ReadToken(&token);
    ASSERT_TRUE(desktop->Parse(&src, true));
    desktop->SetFlag(WIN_DESKTOP);
    desktop->FixupParms();
    EXPECT_EQ(desktop->GetFocusedChild(), nullptr);
    EXPECT_EQ(Key('a'), "");
    EXPECT_EQ(Key(K_TAB), "");
}

TEST_F(EventTest, WindowWithoutAGuiDoesNothing) {
    koWindow orphan(nullptr, nullptr);
    sysEvent_s ev{SE_KEY, MOUSE1, 1, 0, nullptr};
    orphan.cmd = "stale";
    EXPECT_STREQ(orphan.HandleEvent(&ev, nullptr), "");
    EXPECT_FALSE(orphan.RunTimeEvents(100));
}

}  // namespace
