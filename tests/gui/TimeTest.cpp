/*
 * Checks what a window does as gui time passes: timed script events, transitions of its variables
 * and the rebinding of restored transitions. A test parses a small gui, then sets the clock by
 * hand, so no result depends on real time. Step sends the time through RunTimeEvents, with its
 * spacing rule, while other tests call Transition or Time directly to look at one moment. Results
 * are read from the gui's state dictionary or from the window's own variables.
 */
#include <climits>
#include <string>

#include "framework/CVarSystem.h"
#include "gui/Extrapolate.h"
#include "gui/GuiFixture.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"
#include "support/RealCVars.h"

namespace {

class TimeTest : public koGuiTest {
protected:
    void SetUp() override { bed.ui.SetSourceFile("guis/time.gui"); }
    // The first ReadToken takes "windowDef" off the text, because Parse is to start at the
    // window's name. FixupParms runs once the whole tree is parsed. A failed ASSERT here leaves
    // this helper but not the calling test.
    void LoadGui(const std::string& text) {
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "time.gui",
                     LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS);
        koToken token;
        src.ReadToken(&token);
        ASSERT_TRUE(desktop->Parse(&src, false));
        desktop->SetFlag(WIN_DESKTOP);
        desktop->FixupParms();
    }
    // Returns null for an unknown name, and also for a child whose entry has no full window.
    koWindow* Win(const char* name) {
        drawWin_t* dw = desktop->FindChildByName(name);
        return dw != nullptr ? dw->win : nullptr;
    }
    // The clock is set first so that scripts and transitions see the same time as the step. The
    // result tells whether the step ran.
    bool Step(int time) {
        bed.SetTime(time);
        return desktop->RunTimeEvents(time);
    }
    koWindow* desktop = nullptr;
};

TEST_F(TimeTest, StepsAreAtLeast16msApart) {
    LoadGui(
        "windowDef Desktop { onEvent { inc \"gui::steps\" \"1\" ; } "
        "  windowDef Late { visible 0 onEvent { inc \"gui::late\" \"1\" ; } } }");
    // The gap counts from the last step that ran: 31 - 16 = 15 is too short, 32 - 16 = 16 is
    // enough.
    EXPECT_FALSE(Step(15));
    EXPECT_TRUE(Step(16));
    EXPECT_FALSE(Step(31));
    EXPECT_TRUE(Step(32));
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("steps"), "2");
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("late"), "2");  // hidden windows keep their time
    // a child runs on its own schedule: one that ran recently is left out
    Win("Late")->lastTimeRun = 40;
    EXPECT_TRUE(Step(50));
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("steps"), "3");
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("late"), "2");
}

// Times restored from a save game or set by a script may lie further apart
// than an int holds: the step still runs, and a time line set far back
// leaves its events waiting.
TEST_F(TimeTest, TimesFarApartDoNotOverflow) {
    LoadGui(
        "windowDef Desktop { onEvent { inc \"gui::steps\" \"1\" ; } onTime 0 { set \"gui::fired\" \"1\" ; } "
        "}");
    desktop->lastTimeRun = INT_MIN;
    // The distance is 2^32 - 1, which as a plain int difference would overflow and could look like
    // no time at all.
    EXPECT_TRUE(Step(INT_MAX));
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("steps"), "1");
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("fired"), "1");
    bed.ui.GetStateDict().Set("fired", "0");
    bed.SetTime(1000);
    desktop->ResetTime(INT_MIN);
    desktop->Time();
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("fired"), "0");
}

TEST_F(TimeTest, TimeEventsFireOnceNeverEarly) {
    koRealCVars cvars;
    cvars.Start(true);
    LoadGui(
        "windowDef Desktop { "
        "  onTime 0 { set \"gui::seen\" \"0\" ; } "
        "  onTime 1000 { set \"gui::seen\" \"1000\" ; set \"cmd\" \"tick\" ; } "
        "  onTime 1000 { set \"gui::also\" \"1\" ; } }");
    bed.ui.SetActive(true);
    cvarSystem->SetCVarInteger("gui_debugScript", 2);
    // Cleared so that the exact comparison below sees the output of this one step.
    services.common.printed.clear();
    Step(100);  // the time line starts here
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("seen"), "0");
    EXPECT_EQ(services.common.printed, "GUI: onTime window=Desktop time=0 gui=guis/time.gui\n");
    // The line began at 100, so the events for 1000 are due at 1100: not at 1099, but by 1120.
    Step(1099);
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("seen"), "0");
    Step(1120);
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("seen"), "1000");
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("also"), "1");
    EXPECT_STREQ(bed.ui.PendingCommand().c_str(), "tick");
    // Emptied so that a second firing would show.
    bed.ui.GetStateDict().Set("seen", "");
    Step(2000);
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("seen"), "");

    // while notime is set the time line stands still
    desktop->ResetTime(0);
    desktop->noTime = true;
    // ResetTime has put the events back in wait, so without noTime even the one for 0 would write
    // "seen" here.
    Step(3000);
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("seen"), "");
    cvarSystem->SetCVarInteger("gui_debugScript", 0);
    cvars.Stop();
}

TEST_F(TimeTest, AcceleratedTransitionIsHalfwayAtHalfTime) {
    LoadGui("windowDef Desktop { windowDef W { } }");
    koWindow* w = Win("W");
    bed.SetTime(1000);
    w->AddTransition(&w->rotate, koVec4(0, 0, 0, 0), koVec4(100, 0, 0, 0), 1000, 0.6f, 0.6f);
    w->StartTransition();
    ASSERT_EQ(w->transitions.Num(), 1);
    // The fractions add up to 1.2, more than the whole, so they are scaled down: 0.6 / 1.2 * 1000
    // = 500 each, with nothing left for the linear part.
    EXPECT_FLOAT_EQ(w->transitions[0].accelTime, 500.0f);
    EXPECT_FLOAT_EQ(w->transitions[0].decelTime, 500.0f);
    EXPECT_FLOAT_EQ(w->transitions[0].linearTime, 0.0f);

    // The speed peaks at 200 per second at half time. After 250 ms it is 100, so the value is 0.5
    // * 100 * 0.25 = 12.5; the second half mirrors the first, 100 - 12.5 = 87.5.
    const struct {
        int time;
        float value;
    } cases[] = {{1000, 0.0f}, {1250, 12.5f}, {1500, 50.0f}, {1750, 87.5f}, {2000, 100.0f}, {2500, 100.0f}};
    for (const auto& c : cases) {
        bed.SetTime(c.time);
        w->Transition();
        EXPECT_NEAR(static_cast<float>(w->rotate), c.value, 1e-3f) << c.time;
    }
    EXPECT_FALSE(w->GetFlags() & WIN_INTRANSITION);
    EXPECT_EQ(w->transitions.Num(), 0);

    // without acceleration and deceleration the speed is constant
    bed.SetTime(0);
    w->AddTransition(&w->rotate, koVec4(0, 0, 0, 0), koVec4(100, 0, 0, 0), 1000, 0.0f, 0.0f);
    for (int t : {100, 400, 900}) {
        bed.SetTime(t);
        w->Transition();
        EXPECT_NEAR(static_cast<float>(w->rotate), t / 10.0f, 1e-3f) << t;
    }
}

TEST_F(TimeTest, FinishedTransitionsHoldTheirEndValue) {
    LoadGui("windowDef Desktop { windowDef W { } }");
    koWindow* w = Win("W");
    // Binds the rectangle to a state key, so that a transition's writes show up in the dictionary.
    w->rect.Init("gui::r", w);
    bed.SetTime(0);
    w->AddTransition(&w->rect, koVec4(0, 0, 0, 0), koVec4(10, 20, 30, 40), 100, 0.0f, 0.0f);
    // This long transition keeps the list alive: the finished ones stay beside it and go on
    // writing their end values.
    w->AddTransition(&w->textScale, koVec4(0, 0, 0, 0), koVec4(1, 0, 0, 0), 1000, 0.0f, 0.0f);
    w->AddTransition(&w->foreColorComp[0], koVec4(0, 0, 0, 0), koVec4(1, 0, 0, 0), 0, 0.0f, 0.0f);
    w->StartTransition();
    bed.SetTime(50);
    w->Transition();
    EXPECT_STREQ(bed.ui.GetStateDict().GetText("r"), "5 10 15 20");  // bound targets write the state
    bed.SetTime(200);
    w->Transition();
    EXPECT_EQ(static_cast<const koRectangle&>(w->rect).ToVec4(), koVec4(10, 20, 30, 40));
    EXPECT_FLOAT_EQ(static_cast<const koVec4&>(w->foreColor).x, 1.0f);  // zero time: done at once
    // a script's value is overwritten while another transition still runs
    w->rect = koRectangle(1, 1, 1, 1);
    bed.SetTime(300);
    w->Transition();
    EXPECT_EQ(static_cast<const koRectangle&>(w->rect).ToVec4(), koVec4(10, 20, 30, 40));
    // Asked of the desktop, the count takes in the child's transitions.
    EXPECT_EQ(desktop->NumTransitions(), 3);

    // ResetTime drops only the finished ones
    w->ResetTime(0);
    EXPECT_EQ(w->NumTransitions(), 1);
}

TEST_F(TimeTest, SegmentValuesAreCached) {
    koExtrapolate<koVec4> seg;
    // Times are in milliseconds but speeds per second: at 600, 500 ms have passed and 0.5 is
    // added. The value stops at 1100, one unit up.
    seg.Init(100.0f, 1000.0f, koVec4(1, 2, 3, 4), koVec4(0, 0, 0, 0), koVec4(1, 1, 1, 1), CURVE_LINEAR);
    EXPECT_EQ(seg.GetCurrentValue(50.0f), koVec4(1, 2, 3, 4));  // before the start
    EXPECT_EQ(seg.GetCurrentValue(600.0f), koVec4(1.5f, 2.5f, 3.5f, 4.5f));
    EXPECT_EQ(seg.GetCurrentValue(5000.0f), koVec4(2, 3, 4, 5));  // stopped at the end
    seg.Init(0.0f, 0.0f, koVec4(7, 7, 7, 7), koVec4(0, 0, 0, 0), koVec4(1, 1, 1, 1), CURVE_DECEL);
    EXPECT_EQ(seg.GetCurrentValue(10.0f), koVec4(7, 7, 7, 7));  // no duration: the start value
}

TEST_F(TimeTest, RestoredTransitionsBindByCode) {
    LoadGui("windowDef Desktop { windowDef W { } }");
    koWindow* w = Win("W");
    const struct {
        const char* owner;
        int code;
    } saved[] = {{"W", 952}, {"Desktop", 424}, {"W", 280}, {"nobody", 952}, {"W", -1}, {"w", 1704}};
    bed.SetTime(0);
    // Mimics a restored record: the target is a temporary string with the owner's name, and
    // varOffset holds the variable's code. FixupTransitions swaps the string for the real
    // variable.
    for (const auto& s : saved) {
        koWinStr* temp = new koWinStr();
        *temp = s.owner;
        w->AddTransition(temp, koVec4(0, 0, 0, 0), koVec4(1, 1, 1, 1), 100, 0.0f, 0.0f);
        w->transitions[w->transitions.Num() - 1].varOffset = s.code;
    }
    desktop->FixupTransitions();
    // The last three records are dropped without a warning, among them the unknown owner and the
    // code -1. The second shows that a target may belong to another window than the one running
    // the transition.
    ASSERT_EQ(w->transitions.Num(), 3);
    EXPECT_EQ(w->transitions[0].target, &w->foreColor);
    EXPECT_EQ(w->transitions[1].target, &desktop->rect);
    EXPECT_EQ(w->transitions[2].target, &w->rotate);

    // a record that lost its target warns on every step and keeps running
    w->transitions[0].target = nullptr;
    w->StartTransition();
    // At 500 the 100 ms transitions are over, so the flag stays set on account of the record with
    // no target.
    bed.SetTime(500);
    w->Transition();
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Invalid transitional data for window W in gui guis/time.gui");
    EXPECT_TRUE(w->GetFlags() & WIN_INTRANSITION);
}

}  // namespace
