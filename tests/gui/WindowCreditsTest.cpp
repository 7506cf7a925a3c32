/*
 * Runs small GUI definitions frame by frame to check the text fly-in of spline windows and the
 * switching of credit windows. A test wraps its windows in a 640 x 480 desktop, sets a request
 * variable such as onStart on one of them and draws at a chosen time, since the request takes
 * effect while drawing. Results are read from splineStartTime, which is -1 while no fly-in runs,
 * from creditActive and from the recorded glyphs.
 */
#include <string>

#include "gui/WidgetFixture.h"

namespace {

class CreditsTest : public koWidgetTest {
protected:
    void MakeGui(const std::string& windows) {
        Load("windowDef Desktop { rect 0, 0, 640, 480\n" + windows + "\n}");
    }
    // Setting the variable only leaves a request; the draw acts on it, so a fly-in that starts
    // gets exactly this time.
    void Start(koWindow* w, int time) {
        w->GetWinVarByName("onStart")->Set("1");
        Draw(time);
    }
    // Glyphs drawn this frame.
    size_t Glyphs() { return DrawnText().size(); }
};

TEST_F(CreditsTest, FlyInTimingWithTheDefaults) {
    MakeGui("splineDef S { rect 10, 10, 200, 40 text \"ab\" }");
    koWindow* s = Win("S");
    Start(s, 5000);
    EXPECT_EQ(s->splineStartTime, 5000);
    EXPECT_EQ(Glyphs(), 0u);  // the frame the fly-in starts in shows nothing

    Draw(6000);  // the text is in place, the ten trails still follow
    EXPECT_EQ(Glyphs(), 2u * 11u);
    Draw(6099);
    EXPECT_EQ(s->splineStartTime, 5000);
    Draw(6100);  // over: the ordinary text drawing takes over in this frame
    EXPECT_EQ(s->splineStartTime, -1);
    EXPECT_EQ(Glyphs(), 2u);
    EXPECT_FALSE(bed.dc.SplineEffectActive());
}

TEST_F(CreditsTest, SettingsAreClamped) {
    const struct {
        const char* vars;
        // The ends follow duration * (1 + trails * trailoffset), with defaults of 1000, 10 and
        // 0.01: 1000 * (1 + 10 * 0.01) = 1100. Trails are held between 1 and 1000 and the offset
        // between 0 and 1, so an offset of 5 with 2 trails gives 1000 * (1 + 2 * 1) = 3000. A
        // duration of zero or less counts as 1000.
        int end;  // milliseconds after the start when the fly-in is over
    } cases[] = {
        {"duration 0", 1100},
        {"duration \"-5\"", 1100},
        {"trails 0", 1010},
        {"trails 5000", 11000},
        {"trailoffset \"-1\"", 1000},
        {"trailoffset 5\ntrails 2", 3000},
        {"duration 200", 220},
        // unreadable or out-of-range values: the fly-in still ends
        {"duration \"inf\"", 1100},
        {"trailoffset \"nan\"", 1000},
        {"definefloat trails 4294967296", 11000},
    };
    for (const auto& c : cases) {
        MakeGui(std::string("splineDef S { rect 10, 10, 200, 40 text \"ab\"\n") + c.vars + "\n}");
        koWindow* s = Win("S");
        Start(s, 1000);
        Draw(1000 + c.end - 1);
        EXPECT_EQ(s->splineStartTime, 1000) << c.vars;
        Draw(1000 + c.end);
        EXPECT_EQ(s->splineStartTime, -1) << c.vars;
    }
}

TEST_F(CreditsTest, OnStartOnlyStartsCreditAndSplineWindowsWithSplineIn) {
    MakeGui(
        "windowDef Plain { rect 0, 0, 10, 10 text \"p\" }\n"
        "splineDef Off { rect 0, 20, 10, 10 text \"q\"\nsplinein 0\n}");
    koWindow* plain = Win("Plain");
    EXPECT_EQ(plain->FindDefinedVarByNameNoCreate("splineIn"), nullptr);
    Start(plain, 100);
    EXPECT_EQ(plain->splineStartTime, -1);
    // The request is cleared even on a window that does not fly in, so it does not stay pending.
    EXPECT_STREQ(plain->GetWinVarByName("onStart")->c_str(), "0");
    EXPECT_NE(plain->FindDefinedVarByNameNoCreate("splineIn"), nullptr);

    koWindow* off = Win("Off");
    Start(off, 100);
    EXPECT_EQ(off->splineStartTime, -1);
    EXPECT_STREQ(off->GetWinVarByName("onStart")->c_str(), "0");

    // created on request with its value; later requests find the same one
    koWinVar* points = plain->GetWinVarByName("splinePoints");
    ASSERT_NE(points, nullptr);
    EXPECT_STREQ(points->GetName(), "splinePoints");
    EXPECT_STREQ(points->c_str(), "5");
    EXPECT_EQ(plain->GetWinVarByName("splinepoints"), points);
    EXPECT_EQ(plain->GetWinVarByName("splinefoo"), nullptr);
}

TEST_F(CreditsTest, EnableDisableAndResetReachEveryCreditWindow) {
    MakeGui(
        "windowDef Caller { rect 0, 0, 10, 10 }\n"
        "creditDef A { rect 0, 100, 100, 20 text \"a\" }\n"
        "windowDef Group { rect 0, 0, 640, 480 creditDef B { rect 0, 400, 100, 20 text \"b\" } }\n"
        "splineDef S { rect 0, 200, 100, 20 text \"s\" }");
    koWindow* caller = Win("Caller");
    koWindow* a = Win("A");
    koWindow* b = Win("B");
    caller->GetWinVarByName("onCallEnable")->Set("1");
    Draw(100);
    EXPECT_TRUE(a->creditActive);
    EXPECT_TRUE(b->creditActive);

    // Both requests are pending in the same frame here, and disabling has the last word.
    caller->GetWinVarByName("onCallEnable")->Set("1");
    caller->GetWinVarByName("onCallDisable")->Set("1");
    Draw(200);
    EXPECT_FALSE(a->creditActive);
    EXPECT_FALSE(b->creditActive);

    Start(a, 300);
    Start(Win("S"), 300);
    caller->GetWinVarByName("onCallReset")->Set("1");
    Draw(400);
    // A fly-in begun at 300 would run until 1400, so at 400 the -1 can only come from the reset,
    // which passes by the spline window.
    EXPECT_EQ(a->splineStartTime, -1);
    EXPECT_EQ(Win("S")->splineStartTime, 300);
}

TEST_F(CreditsTest, ArmedCreditStartsItsTimeLineOnceAtTheThreshold) {
    MakeGui(
        "creditDef Low { rect 0, 350.5, 100, 20 notime 1 text \"x\" onTime 0 { set \"text\" \"low\" ; } }\n"
        "creditDef High { rect 0, 350, 100, 20 notime 1 text \"x\" onTime 0 { set \"text\" \"high\" ; } }");
    koWindow* low = Win("Low");
    koWindow* high = Win("High");
    desktop->RunNamedEvent("Enable");
    Draw(1000);
    // A top edge at 350 starts the time line and one at 350.5 does not, so the position is
    // compared with its fraction.
    EXPECT_STREQ(high->text.c_str(), "high");
    EXPECT_FALSE(static_cast<bool>(high->noTime));
    EXPECT_STREQ(low->text.c_str(), "x");
    EXPECT_TRUE(static_cast<bool>(low->noTime));

    high->text = "again?";
    // Starting the time line a second time would run onTime 0 again and overwrite this text.
    Draw(1100);
    EXPECT_STREQ(high->text.c_str(), "again?");
}

}  // namespace
