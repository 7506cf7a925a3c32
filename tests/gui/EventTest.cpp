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

// On a menu's desktop the keys reach every usable window, wrapping at the
// ends, and Return presses the focused one; an open modal window keeps the
// focus inside it.
TEST_F(EventTest, MenuKeysMoveTheFocusEverywhereAndActivate) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 menugui 1 "
        "  onESC { set \"cmd\" \"back\" ; } "
        "  windowDef A { rect 0, 0, 10, 10 onAction { set \"cmd\" \"a\" ; } }"
        "  windowDef Hidden { rect 0, 20, 10, 10 visible 0 onAction { } }"
        "  windowDef Group { rect 0, 40, 100, 100 "
        "    windowDef B { rect 0, 0, 10, 10 onAction { set \"cmd\" \"b\" ; } }"
        "    windowDef Label { rect 0, 20, 5, 5 } }"
        "  choiceDef Pick { rect 0, 200, 50, 10 choices \"x;y\" gui \"pick\" }"
        "  listDef Rows { rect 0, 300, 50, 50 listname \"rows\" }"
        "  windowDef Dialog { rect 200, 200, 100, 100 modal 1 visible (\"gui::ask\" == 1) "
        "    windowDef Yes { rect 0, 0, 10, 10 onAction { set \"cmd\" \"yes\" ; } }"
        "    windowDef No { rect 20, 0, 10, 10 onAction { set \"cmd\" \"no\" ; } } }"
        "}");
    // The parser left the focus on the hidden dialog's last button: the
    // first key starts at the top.
    const struct {
        int key;
        const char* focused;
    } walk[] = {
        {K_DOWNARROW, "A"},    {K_DOWNARROW, "B"},    {K_TAB, "Pick"},
        {K_DOWNARROW, "Rows"}, {K_DOWNARROW, "Rows"},  // a list keeps the arrows for its rows
        {K_TAB, "A"},                                  // and Tab wraps around to the first
        {K_UPARROW, "Rows"},
    };
    for (const auto& step : walk) {
        Key(step.key);
        EXPECT_EQ(desktop->GetFocusedChild(), Win(step.focused)) << step.focused;
    }
    koKeyInput::PreliminaryKeyEvent(K_SHIFT, true);
    Key(K_TAB);
    koKeyInput::PreliminaryKeyEvent(K_SHIFT, false);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Pick"));
    EXPECT_TRUE(Win("Pick")->ShowsKeyboardFocus());
    EXPECT_TRUE(Win("Pick")->IsHovered());
    EXPECT_EQ(Key(K_ENTER), "");  // a choice turns
    EXPECT_STREQ(bed.ui.GetStateString("pick"), "1");

    Key(K_KP_UPARROW);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("B"));
    EXPECT_EQ(Key(K_ENTER), "b");
    EXPECT_EQ(Key(K_KP_ENTER), "b");
    // the pointer moving takes the keys' mark off
    Send(SE_MOUSE, 3, 3);
    EXPECT_FALSE(Win("B")->ShowsKeyboardFocus());

    bed.ui.SetStateString("ask", "1");
    desktop->StateChanged(false);
    Key(K_DOWNARROW);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Yes"));
    Key(K_DOWNARROW);
    Key(K_DOWNARROW);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Yes"));
    EXPECT_EQ(Key(K_ENTER), "yes");
    EXPECT_EQ(Key(K_ESCAPE), "back");

    // The focus on a window the keys no longer reach goes: Return shows it
    // on the first window and presses nothing.
    bed.ui.SetStateString("ask", "0");
    desktop->StateChanged(false);
    EXPECT_EQ(Key(K_ENTER), "");
    EXPECT_EQ(desktop->GetFocusedChild(), Win("A"));
    EXPECT_TRUE(Win("A")->ShowsKeyboardFocus());
}

// The keys do what a click would. A list that the focus reaches, or whose
// row the arrows move, hands that row to its action at once; a window that
// is hidden gives up the focus; a box's only button answers the first
// Return.
TEST_F(EventTest, MenuKeysDoWhatAClickDoes) {
    bed.ui.SetStateString("rows_item_0", "first");
    bed.ui.SetStateString("rows_item_1", "second");
    bed.ui.SetStateString("page", "1");
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 menugui 1 "
        "  windowDef Back { rect 400, 0, 10, 10 onAction { set \"cmd\" \"back\" ; } }"
        "  windowDef Page { rect 0, 0, 300, 300 visible (\"gui::page\" == 1) "
        "    listDef Rows { rect 0, 0, 200, 100 listname \"rows\" onAction { set \"cmd\" \"pick\" ; } "
        "      onEnter { set \"cmd\" \"load\" ; } }"
        "    windowDef Join { rect 0, 150, 10, 10 onAction { set \"cmd\" \"join\" ; } } }"
        "  windowDef Box { rect 200, 200, 100, 100 modal 1 visible (\"gui::ask\" == 1) "
        "    windowDef Ok { rect 0, 0, 10, 10 onAction { set \"cmd\" \"ok\" ; } } }"
        "}");
    desktop->StateChanged(false);
    const struct {
        int key;
        const char* command;
        const char* focused;
        const char* row;
    } walk[] = {
        {K_DOWNARROW, "", "Back", ""},      {K_DOWNARROW, "pick", "Rows", "0"},  // the shown row
        {K_DOWNARROW, "pick", "Rows", "1"}, {K_UPARROW, "pick", "Rows", "0"},
        {K_DOWNARROW, "pick", "Rows", "1"}, {K_TAB, "", "Join", "1"},
        {K_ENTER, "join", "Join", "1"},     {K_TAB, "", "Back", "1"},
        {K_TAB, "pick", "Rows", "1"},       {K_ENTER, "load", "Rows", "1"},
    };
    for (const auto& step : walk) {
        EXPECT_EQ(Key(step.key), step.command) << step.focused;
        EXPECT_EQ(desktop->GetFocusedChild(), Win(step.focused)) << step.focused;
        EXPECT_STREQ(bed.ui.GetStateString("rows_sel_0"), step.row) << step.focused;
    }

    // Once its page is hidden the list neither loads again nor keeps the
    // focus: Down starts at the top.
    bed.ui.SetStateString("page", "0");
    desktop->StateChanged(false);
    EXPECT_EQ(Key(K_DOWNARROW), "");
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Back"));
    EXPECT_FALSE(Win("Rows")->GetFlags() & WIN_FOCUS);
    EXPECT_TRUE(Win("Back")->ShowsKeyboardFocus());

    bed.ui.SetStateString("ask", "1");
    desktop->StateChanged(false);
    EXPECT_EQ(Key(K_ENTER), "ok");
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Ok"));
}

// A menu page with nothing to focus, such as an intro's "click to begin",
// takes Return, keypad Enter and Space as a click on it; a page with
// windows to focus leaves Space to them.
TEST_F(EventTest, MenuPageWithNothingToFocusTakesKeysAsAClick) {
    LoadGui(
        "windowDef Desktop { rect 0, 0, 640, 480 menugui 1 onAction { set \"cmd\" \"begin\" ; } "
        "  windowDef Text { rect 0, 200, 640, 40 text \"Click to begin\" }"
        "  windowDef Button { rect 0, 0, 10, 10 visible (\"gui::buttons\" == 1) onAction { set \"cmd\" \"b\" "
        "; } }"
        "}");
    const struct {
        int key;
        const char* command;
    } keys[] = {{K_ENTER, "begin"}, {K_KP_ENTER, "begin"}, {K_SPACE, "begin"}, {K_DOWNARROW, ""}, {'a', ""}};
    for (const auto& k : keys) {
        EXPECT_EQ(Key(k.key), k.command) << k.key;
        EXPECT_EQ(Key(k.key, false), "") << k.key;
    }
    bed.ui.SetStateString("buttons", "1");
    desktop->StateChanged(false);
    EXPECT_EQ(Key(K_SPACE), "");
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
