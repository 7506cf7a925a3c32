/*
 * Checks a slider that ties a console variable, a key in the gui's state dictionary and a thumb to
 * one value. A test sets the variable, loads a gui script and draws, then sends keys, cursor moves
 * or named events and compares the values. Drawing precedes the input, since a live slider has
 * taken up the variable's value by then. Later tests cover thumb sizes, an empty range and sliders
 * bound to no variable.
 */
#include <cmath>

#include "framework/CVarSystem.h"
#include "gui/SliderWindow.h"
#include "gui/WidgetFixture.h"

namespace {

class SliderTest : public koWidgetTest {
protected:
    // A 200 x 20 horizontal slider at (100, 100) with a 20 x 20 thumb; its
    // shortened track runs from x 110 to x 290.
    koSliderWindow* MakeSlider(const char* cvar, const char* extra = "") {
        // The onSliderChange script sets cmd to "changed", which is how a test sees that it ran;
        // extra adds keywords such as liveUpdate 0.
        bed.materials.imageSizes["thumb"] = {20, 20};
        Load(std::string("windowDef Desktop { rect 0, 0, 640, 480 "
                         "  sliderDef S { rect 100, 100, 200, 20 thumbshader \"thumb\" low 0 high 1 step 0.1 "
                         "    cvar \"") +
             cvar + "\" " + extra + " onSliderChange { set \"cmd\" \"changed\" ; } } }");
        koSliderWindow* s = Win<koSliderWindow>("S");
        Draw();
        return s;
    }
};

TEST_F(SliderTest, VolumeSliderMapsDecibelsBothWays) {
    cvarSystem->SetCVarFloat("s_volume", -6.0f);
    koSliderWindow* s = MakeSlider("s_volume", "volumeslider 1");
    ASSERT_NE(s, nullptr);
    // The value halves per 6 dB. The tolerance rejects 20 log10, which would put -6 dB at about
    // 0.5012.
    EXPECT_NEAR(s->GetValue(), 0.5f, 1e-5f);
    EXPECT_NEAR(bed.ui.GetStateDict().GetFloat("s_volume"), 0.5f, 1e-5f);

    // a drag to a quarter of the track writes -12 dB at once
    Cursor(110.0f + 0.25f * 180.0f, 110.0f);
    EXPECT_EQ(Key(K_MOUSE1), "");
    EXPECT_STREQ(s->cmd.c_str(), "changed");
    EXPECT_NEAR(s->GetValue(), 0.25f, 1e-5f);
    EXPECT_NEAR(cvarSystem->GetCVarFloat("s_volume"), -12.0f, 1e-3f);
    // No further key press: the drag is still on. 50 lies left of the track's start at 110, so the
    // value stops at 0 and the floor of -60 dB is written.
    Cursor(50.0f, 110.0f);
    s->RouteMouseCoords(1.0f, 0.0f);
    EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("s_volume"), -60.0f);

    // The floor is a special case: halving per 6 dB would leave 2^-10, about 0.00098, at -60 dB,
    // yet 0 is expected. Above 0 dB the result stays at 1.
    const struct {
        float db;
        float linear;
    } cases[] = {{-60.0f, 0.0f}, {-75.0f, 0.0f}, {0.0f, 1.0f}, {3.0f, 1.0f}, {-6.0f, 0.5f}, {-12.0f, 0.25f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(koSliderWindow::DecibelsToLinear(c.db), c.linear, 1e-5f) << c.db;
    }
    EXPECT_FLOAT_EQ(koSliderWindow::LinearToDecibels(0.0f), -60.0f);
    EXPECT_FLOAT_EQ(koSliderWindow::LinearToDecibels(1.0f), 0.0f);
}

TEST_F(SliderTest, KeysStepAndReportEvenWithoutAChange) {
    cvarSystem->SetCVarFloat("ui_level", 0.5f);
    koSliderWindow* s = MakeSlider("ui_level");
    EXPECT_EQ(KeyTo(s, K_RIGHTARROW), "changed");
    EXPECT_NEAR(cvarSystem->GetCVarFloat("ui_level"), 0.6f, 1e-5f);
    EXPECT_EQ(KeyTo(s, K_KP_LEFTARROW), "changed");
    EXPECT_NEAR(s->GetValue(), 0.5f, 1e-5f);

    // another key writes the state key but runs no script
    bed.ui.GetStateDict().SetFloat("ui_level", 0.9f);
    // The slider still holds 0.5, and that value replaces the 0.9 in the state; 0.9 must not reach
    // the cvar.
    EXPECT_EQ(KeyTo(s, 'x'), "");
    EXPECT_NEAR(cvarSystem->GetCVarFloat("ui_level"), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(bed.ui.GetStateDict().GetFloat("ui_level"), 0.5f);

    // the second button steps towards the cursor; on the thumb's top edge it
    // does nothing
    const float top = s->GetThumbRect().y;
    Cursor(150.0f, top);
    EXPECT_EQ(KeyTo(s, K_MOUSE1 + 1), "");
    EXPECT_NEAR(s->GetValue(), 0.5f, 1e-5f);
    Cursor(150.0f, top + 5.0f);
    EXPECT_EQ(KeyTo(s, K_MOUSE1 + 1), "changed");
    EXPECT_NEAR(s->GetValue(), 0.6f, 1e-5f);

    // releases are not handled
    EXPECT_EQ(KeyTo(s, K_RIGHTARROW, false), "");
    EXPECT_NEAR(s->GetValue(), 0.6f, 1e-5f);
}

TEST_F(SliderTest, WithoutLiveUpdateOnlyNamedEventsAndActivationMoveTheCvar) {
    cvarSystem->SetCVarFloat("ui_level", 0.3f);
    koSliderWindow* s = MakeSlider("ui_level", "liveUpdate 0 cvarGroup \"video\"");
    EXPECT_FLOAT_EQ(s->GetValue(), 0.0f);  // drawing did not read the cvar

    koStr act;
    // Activation reads the cvar even with liveUpdate 0 and copies the value to the state.
    s->Activate(true, act);
    EXPECT_FLOAT_EQ(s->GetValue(), 0.3f);
    EXPECT_FLOAT_EQ(bed.ui.GetStateDict().GetFloat("ui_level"), 0.3f);

    // 290 is the track's right end, so the slider goes to 1 while the cvar waits for a write
    // event.
    Cursor(290.0f, 110.0f);
    Key(K_MOUSE1);
    EXPECT_FLOAT_EQ(s->GetValue(), 1.0f);
    EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("ui_level"), 0.3f);

    // The group named in the event must match cvarGroup, so "audio" passes this slider by.
    s->RunNamedEvent("cvar write audio");
    s->RunNamedEvent("something else");
    EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("ui_level"), 0.3f);
    s->RunNamedEvent("cvar write video");
    EXPECT_FLOAT_EQ(cvarSystem->GetCVarFloat("ui_level"), 1.0f);

    cvarSystem->SetCVarFloat("ui_level", 0.2f);
    s->RunNamedEvent("cvar read video");
    EXPECT_FLOAT_EQ(s->GetValue(), 0.2f);
    EXPECT_FLOAT_EQ(bed.ui.GetStateDict().GetFloat("ui_level"), 0.2f);
}

TEST_F(SliderTest, ScrollBarThumbShrinksWithTheRange) {
    bed.materials.imageSizes["gfx/guis/scrollbar_thumb"] = {16, 10};
    bed.MakeWindow("Desktop");
    koSliderWindow* s = new koSliderWindow(&bed.dc, &bed.ui);
    bed.ui.GetDesktop()->AddChildWindow(s);
    s->InitWithDefaults("_scrollerWinV", koRectangle(0, 0, 16, 150), koVec4(1, 1, 1, 1), koVec4(1, 1, 1, 1),
                        "gfx/guis/scrollbarv", "gfx/guis/scrollbar_thumb", true, true);
    EXPECT_TRUE(s->GetFlags() & WIN_HOLDCAPTURE);
    // The thumb starts at the full 150 and loses 14 units per unit of range: 150 - 5 * 14 = 80.
    // The image height of 10 is the lower limit, so a range of 50 gives the same thumb as 10.
    const struct {
        float high;
        float thumb;
    } cases[] = {{0.0f, 150.0f}, {5.0f, 80.0f}, {10.0f, 10.0f}, {50.0f, 10.0f}};
    for (const auto& c : cases) {
        s->SetRange(0.0f, c.high, 1.0f);
        s->CalcThumbMetrics(koRectangle(0, 0, 16, 150));
        EXPECT_FLOAT_EQ(s->ThumbHeight(), c.thumb) << c.high;
        EXPECT_FLOAT_EQ(s->ThumbWidth(), 16.0f);
    }
    s->CalcThumbMetrics(koRectangle(0, 0, 16, 0));
    EXPECT_FLOAT_EQ(s->ThumbHeight(), 0.0f);
}

TEST_F(SliderTest, EmptyRangeClampsAndDrawsNothing) {
    cvarSystem->SetCVarFloat("ui_level", 7.0f);
    bed.materials.imageSizes["thumb"] = {20, 20};
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  sliderDef S { rect 100, 100, 200, 20 thumbshader \"thumb\" low 2 high 2 cvar \"ui_level\" "
        "    background \"track\" } }");
    koSliderWindow* s = Win<koSliderWindow>("S");
    Draw();
    // The cvar's 7 is clamped into 2..2, and with low equal to high not even the background is
    // drawn.
    EXPECT_FLOAT_EQ(s->GetValue(), 2.0f);
    EXPECT_TRUE(Quads().empty());
}

TEST_F(SliderTest, UnboundSlidersWarnAndStillWriteTheStateKey) {
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  sliderDef A { rect 0, 0, 100, 20 cvar \"no_such_cvar\" } "
        "  sliderDef B { rect 0, 40, 100, 20 } }");
    ASSERT_EQ(services.common.warnings.size(), 2u);
    EXPECT_EQ(services.common.warnings[0],
              "koSliderWindow::InitCvar: gui 'guis/widget.gui' window 'A' references undefined cvar "
              "'no_such_cvar'");
    EXPECT_EQ(services.common.warnings[1],
              "koSliderWindow::InitCvar: gui 'guis/widget.gui' window 'B' has an empty cvar string");
    koSliderWindow* a = Win<koSliderWindow>("A");
    EXPECT_EQ(a->BoundCvar(), nullptr);
    KeyTo(a, K_RIGHTARROW);
    // The state key takes its name from the script's cvar string, so the value is stored with no
    // cvar bound.
    EXPECT_FLOAT_EQ(bed.ui.GetStateDict().GetFloat("no_such_cvar"), 1.0f);
    Draw();
    EXPECT_TRUE(Quads().empty());
}

}  // namespace
