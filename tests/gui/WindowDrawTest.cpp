/*
 * Builds window trees by hand, without a GUI definition, and compares what a redraw of the desktop
 * sends to a recording renderer with worked-out positions, colors and materials. Fields are set
 * first; SetupFromState then derives flags, materials and the layout from them, and Redraw lays
 * out and draws the tree from the desktop down. The recorded quads pile up over redraws, so a test
 * that draws more than once clears the renderer in between unless nothing was recorded. Screen
 * size, GUI time, cursor and console variables are changed between redraws to reach the other
 * paths.
 */
#include <limits>

#include "gui/GuiFixture.h"
#include "gui/Window.h"
#include "support/RealCVars.h"

namespace {

class WindowDrawTest : public koGuiTest {
protected:
    void SetUp() override {
        desktop = bed.MakeWindow("Desktop");
        desktop->rect = koRectangle(0, 0, 640, 480);
        desktop->SetupFromState();
        // the user interface's own full-screen bottom rectangle
        bed.dc.PushClipRect(koRectangle(0, 0, 640, 480));
    }
    void TearDown() override { bed.dc.PopClipRect(); }

    // Leaving out the parent hangs the window under the desktop. Children draw in the order they
    // are made here, which the tests rely on when they index the quads.
    koWindow* Child(const char* name, koRectangle r, koWindow* parent = nullptr) {
        koWindow* w = bed.MakeWindow(name, parent != nullptr ? parent : desktop);
        w->rect = r;
        return w;
    }
    koWindow* desktop = nullptr;
};

TEST_F(WindowDrawTest, LayoutOfTheRectangles) {
    koWindow* inv = Child("inv", koRectangle(10, 20, 100, 50));
    inv->SetFlag(WIN_INVERTRECT);
    inv->CalcClientRect(0, 0);
    // The rectangle is moved back by its own size, so the given point becomes its far corner: 10 -
    // 100 = -90 and 20 - 50 = -30.
    EXPECT_EQ(inv->GetDrawRect(), koRectangle(-90, -30, 100, 50));

    koWindow* bordered = Child("b", koRectangle(0, 0, 100, 50));
    bordered->borderSize = 4;
    bordered->textAlignx = 1;
    bordered->SetupFromState();
    EXPECT_TRUE(bordered->GetFlags() & WIN_BORDER);
    // The border moves the corner by 4 but takes 4, not 8, off each size: 100 - 4 = 96. The text
    // rectangle goes 2 further in the same way, 96 - 2 = 94, and textAlignx then shifts x by 1
    // without narrowing it: 4 + 2 + 1 = 7. The origin is the middle of the full rectangle.
    EXPECT_EQ(bordered->GetClientRect(), koRectangle(4, 4, 96, 46));
    EXPECT_EQ(bordered->GetTextRect(), koRectangle(7, 6, 94, 44));
    EXPECT_EQ(bordered->origin, koVec2(50, 25));

    koWindow* empty = Child("e", koRectangle(5, 5, 0, 0));
    empty->CalcRects(0, 0);
    EXPECT_EQ(empty->GetTextRect(), koRectangle());
    // A rectangle without area contains no point, not even its own corner.
    EXPECT_FALSE(empty->Contains(5, 5));
}

TEST_F(WindowDrawTest, WideScreenAnchoring) {
    // At this shape 480 units of height go with 480 * 1280 / 768 = 800 units of width, so (800 -
    // 640) / 2 = 80 are left over on each side.
    bed.SetScreen(1280, 768);  // 80 units beyond 640 on each side
    float ex, ey;
    bed.dc.GetVirtualScreenExpansion(640, 480, ex, ey);
    ASSERT_NEAR(ex, 80.0f, 1e-3f);

    koWindow* right = Child("right", koRectangle(100, 0, 10, 10));
    right->screenAlignX = 2;
    koWindow* left = Child("left", koRectangle(100, 0, 10, 10));
    left->screenAlignX = 1;
    koWindow* inner = Child("inner", koRectangle(0, 0, 5, 5), right);
    inner->screenAlignX = 2;
    koWindow* plain = Child("plain", koRectangle(0, 0, 5, 5), desktop);
    koWindow* underPlain = Child("underPlain", koRectangle(0, 0, 5, 5), plain);
    underPlain->screenAlignX = 2;

    desktop->CalcRects(0, 0);
    EXPECT_NEAR(right->GetDrawRect().x, 180.0f, 1e-3f);
    EXPECT_NEAR(left->GetDrawRect().x, 20.0f, 1e-3f);
    // The anchor is applied once on the way down the tree: inner asks for the right edge too, but
    // its parent has already moved by 80, and a second shift would give 260. Under a parent
    // without an anchor the child's own one counts.
    EXPECT_NEAR(inner->actualX, 180.0f, 1e-3f);  // moves with its parent only
    EXPECT_NEAR(underPlain->actualX, 80.0f, 1e-3f);
}

TEST_F(WindowDrawTest, RedrawDrawsBackgroundAndTextAtFourThreeAndSixteenNine) {
    koWindow* w = Child("w", koRectangle(100, 100, 200, 50));
    w->backColor = koVec4(0, 0, 1, 1);
    w->backGroundName = "gfx/panel";
    w->matColor = koVec4(1, 1, 1, 0.5f);
    w->text = "hi";
    w->textScale = 1.0f;
    w->SetupFromState();
    EXPECT_EQ(bed.materials.NameOf(w->GetBackground()), "gfx/panel");

    struct Case {
        int sw, sh;
        // On 16:9 the 640 units are squeezed to 480 / 1080 * 1920 = 853.33 virtual units, a factor
        // of 0.75, and centered with 80 to the left: 100 * 0.75 + 80 = 155 and 200 * 0.75 = 150.
        // Heights stay as they are.
        float x, w;
    } cases[] = {{640, 480, 100.0f, 200.0f}, {1920, 1080, 155.0f, 150.0f}};
    for (const Case& c : cases) {
        bed.SetScreen(c.sw, c.sh);
        bed.renderer.Clear();
        desktop->Redraw(0, 0);
        auto q = Quads();
        ASSERT_EQ(q.size(), 4u) << c.sw;
        // The order matters, as later quads cover earlier ones: the plain fill, then the material
        // tinted by matColor, then the text.
        EXPECT_EQ(q[0].material, bed.dc.WhiteMaterial());
        EXPECT_EQ(q[0].color, koVec4(0, 0, 1, 1));
        EXPECT_FLOAT_EQ(q[0].x, c.x);
        EXPECT_FLOAT_EQ(q[0].w, c.w);
        EXPECT_EQ(bed.materials.NameOf(q[1].material), "gfx/panel");
        EXPECT_EQ(q[1].color.w, 0.5f);
        EXPECT_EQ(q[2].ch, 'h');
        EXPECT_EQ(q[3].ch, 'i');
        // text rectangle: 2 units in, baseline one row down, glyph top 8 up
        EXPECT_FLOAT_EQ(q[2].y, 102.0f + 10.0f - 8.0f);
        EXPECT_EQ(bed.dc.ClipDepth(), 1);  // balanced
    }
    // drawn rectangles are put back after drawing
    EXPECT_EQ(w->GetDrawRect(), koRectangle(100, 100, 200, 50));

    bed.renderer.Clear();
    w->visible = false;
    desktop->Redraw(0, 0);
    EXPECT_TRUE(Quads().empty());
}

TEST_F(WindowDrawTest, ChildrenAreClippedToTheParentClientArea) {
    koWindow* box = Child("box", koRectangle(100, 100, 50, 50));
    koWindow* wide = Child("wide", koRectangle(0, 0, 200, 10), box);
    wide->backColor = koVec4(1, 0, 0, 1);
    desktop->Redraw(0, 0);
    auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    // The child asks for 200 units, but its quad is cut to the 50 of its parent. The parent has no
    // fill of its own, so this is the only quad.
    EXPECT_EQ(q[0].x, 100.0f);
    EXPECT_EQ(q[0].w, 50.0f);

    bed.renderer.Clear();
    // The flag goes on the parent: it stops the parent from clipping its children.
    box->SetFlag(WIN_NOCLIP);
    desktop->Redraw(0, 0);
    ASSERT_EQ(Quads().size(), 1u);
    EXPECT_EQ(Quads()[0].w, 200.0f);
}

TEST_F(WindowDrawTest, ShadowIsBlackWithoutEscapes) {
    koWindow* w = Child("w", koRectangle(0, 0, 200, 50));
    w->text = "^1a";
    w->textScale = 1.0f;
    w->textShadow = 2;
    w->foreColor = koVec4(1, 1, 1, 0.5f);
    desktop->Redraw(0, 0);
    auto q = Quads();
    ASSERT_EQ(q.size(), 2u);
    // The shadow comes first so that the text lies on top of it. It ignores the ^1 color escape
    // but keeps the alpha of foreColor, while the text turns red with the same alpha.
    EXPECT_EQ(q[0].color, koVec4(0, 0, 0, 0.5f));
    EXPECT_EQ(q[0].x, q[1].x + 2.0f);
    EXPECT_EQ(q[1].color, koVec4(1, 0, 0, 0.5f));
}

// Values a GUI definition or save can hold; none may turn into an int out of
// range on the way to the screen (the sanitizer build checks the conversions).
TEST_F(WindowDrawTest, HugeTextWidthsAndPositionsDrawNothingUndefined) {
    struct Case {
        koRectangle rect;
        float scale;
        int align;
    };
    const float huge = 1e32f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {koRectangle(0, 0, 200, 50), huge, koDeviceContext::ALIGN_RIGHT},
        {koRectangle(0, 0, huge, 50), 1.0f, koDeviceContext::ALIGN_CENTER},
        {koRectangle(huge, -huge, 200, 50), 1.0f, koDeviceContext::ALIGN_LEFT},
        {koRectangle(nan, nan, nan, nan), nan, koDeviceContext::ALIGN_RIGHT},
    };
    for (const Case& c : cases) {
        // Windows from earlier rounds stay under the desktop, so each redraw goes through those as
        // well.
        koWindow* w = Child("w", c.rect);
        w->text = "wide text";
        w->textScale = c.scale;
        w->textAlign = c.align;
        w->textShadow = 2;
        desktop->Redraw(0, 0);
        koRectangle r = c.rect;
        w->ClientToScreen(&r);
        w->ScreenToClient(&r);
    }
    // The result is limited to 2^20 either way, a NaN becomes 0, and fractions are cut toward zero
    // rather than rounded down.
    EXPECT_EQ(GuiScreenInt(huge), 1048576);
    EXPECT_EQ(GuiScreenInt(-huge), -1048576);
    EXPECT_EQ(GuiScreenInt(nan), 0);
    EXPECT_EQ(GuiScreenInt(-12.75f), -12);
}

TEST_F(WindowDrawTest, BoundTextIsReadFromTheState) {
    koWindow* w = Child("w", koRectangle(0, 0, 200, 50));
    w->textScale = 1.0f;
    w->text.Init("gui::label", w);
    // The value is set after the binding, so the text has to be fetched from the state by the
    // redraw and not when Init runs.
    bed.ui.GetStateDict().Set("label", "ok");
    desktop->Redraw(0, 0);
    EXPECT_EQ(bed.renderer.QuadText(), "ok");
}

TEST_F(WindowDrawTest, SkipGuiShadersAndTimeEvents) {
    koWindow* w = Child("w", koRectangle(0, 0, 10, 10));
    w->backColor = koVec4(1, 1, 1, 1);
    struct Case {
        int skip;
        bool drawn;
        bool timeRuns;
    } cases[] = {{0, true, true}, {1, false, false}, {2, false, true}, {3, true, false}};
    int time = 1000;
    for (const Case& c : cases) {
        services.cvars.SetCVarInteger("r_skipGuiShaders", c.skip);
        // Steps of 100 keep the 16 ms limit on time events from hiding the effect of the variable.
        time += 100;
        bed.SetTime(time);
        bed.renderer.Clear();
        const int before = desktop->GetLastTimeRun();
        desktop->Redraw(0, 0);
        EXPECT_EQ(!Quads().empty(), c.drawn) << c.skip;
        EXPECT_EQ(desktop->GetLastTimeRun() != before, c.timeRuns) << c.skip;
    }
    // at most once per 16 ms of GUI time
    services.cvars.SetCVarInteger("r_skipGuiShaders", 0);
    bed.SetTime(time + 200);
    desktop->Redraw(0, 0);
    // Only 15 ms after the last run, one short of the limit, so the recorded time has to stay
    // where it was.
    bed.SetTime(time + 215);
    desktop->Redraw(0, 0);
    EXPECT_EQ(desktop->GetLastTimeRun(), time + 200);
}

TEST_F(WindowDrawTest, TabContainersShowOnlyTheActiveTab) {
    koWindow* tabs = Child("tabs", koRectangle(0, 0, 100, 100));
    tabs->SetDefKeyword("tabContainerDef");
    koWindow* tab0 = Child("tab0", koRectangle(0, 0, 10, 10), tabs);
    tab0->SetDefKeyword("tabDef");
    tab0->backColor = koVec4(1, 0, 0, 1);
    koWindow* tab1 = Child("tab1", koRectangle(0, 0, 10, 10), tabs);
    tab1->SetDefKeyword("tabDef");
    tab1->backColor = koVec4(0, 1, 0, 1);
    koWindow* other = Child("other", koRectangle(0, 0, 10, 10), tabs);
    other->backColor = koVec4(0, 0, 1, 1);

    koWinStr* active = new koWinStr();
    active->SetName("activetab");
    tabs->AddDefinedVar(active);
    // The page backgrounds drawn, apart from the tab strip's buttons.
    auto filled = [this](const koVec4& color) {
        int n = 0;
        for (const koRecorded2D& q : Quads()) {
            n += q.color == color ? 1 : 0;
        }
        return n;
    };
    desktop->Redraw(0, 0);
    EXPECT_EQ(filled(koVec4(0, 0, 1, 1)), 1);
    // The strip's buttons may use the same colors as the pages, so the test compares counts
    // between two frames: switching tabs must take away one red quad and add one green one.
    const int red = filled(koVec4(1, 0, 0, 1));
    const int green = filled(koVec4(0, 1, 0, 1));

    bed.renderer.Clear();
    active->Set("1");
    desktop->Redraw(0, 0);
    EXPECT_EQ(tabs->tabActiveIndex, 1);
    EXPECT_EQ(filled(koVec4(1, 0, 0, 1)), red - 1);
    EXPECT_EQ(filled(koVec4(0, 1, 0, 1)), green + 1);
}

TEST_F(WindowDrawTest, CursorOnActiveDesktopsUnlessHidden) {
    bed.ui.SetCursorPos(50, 60);
    desktop->Redraw(0, 0);
    EXPECT_TRUE(Quads().empty());  // not active, not a menu

    // No clearing is needed before this redraw, since the one above recorded nothing.
    bed.ui.SetActive(true);
    desktop->Redraw(0, 0);
    ASSERT_EQ(Quads().size(), 1u);
    EXPECT_EQ(Quads()[0].material, bed.dc.CursorMaterial(0));
    EXPECT_EQ(Quads()[0].x, 50.0f);
    EXPECT_EQ(Quads()[0].w, 64.0f);

    bed.renderer.Clear();
    desktop->hideCursor = true;
    desktop->Redraw(0, 0);
    EXPECT_TRUE(Quads().empty());
}

TEST_F(WindowDrawTest, RotationSetsATransformForTheWindowOnly) {
    koWindow* turned = Child("turned", koRectangle(100, 100, 20, 20));
    turned->rotate = 90.0f;
    turned->backColor = koVec4(1, 1, 1, 1);
    koWindow* still = Child("still", koRectangle(0, 0, 20, 20));
    still->backColor = koVec4(1, 1, 1, 1);
    desktop->Redraw(0, 0);
    auto q = Quads();
    ASSERT_EQ(q.size(), 2u);
    // The clip field marks quads drawn under a transform. The second window must be free of it,
    // and the transform has to be back to identity once the redraw ends, or later drawing would be
    // turned as well.
    EXPECT_TRUE(q[0].clip);
    EXPECT_FALSE(q[1].clip);
    koVec3 org;
    koMat3 m;
    bed.dc.GetTransformInfo(org, m);
    EXPECT_TRUE(m.Compare(mat3_identity));
}

TEST_F(WindowDrawTest, NaturalMaterialScale) {
    koWindow* w = Child("w", koRectangle(0, 0, 200, 100));
    bed.materials.imageSizes["gfx/tile"] = {50, 25};
    w->backGroundName = "gfx/tile";
    w->SetFlag(WIN_NATURALMATSCALE);
    w->SetupFromState();
    desktop->Redraw(0, 0);
    auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    // The material repeats at its image's own size: 200 / 50 = 4 times across and 100 / 25 = 4
    // times down.
    EXPECT_EQ(q[0].s2, 4.0f);
    EXPECT_EQ(q[0].t2, 4.0f);
}

TEST_F(WindowDrawTest, DebugAndEditModes) {
    koRealCVars cvars;
    cvars.Start(true);
    koWindow* w = Child("w", koRectangle(10, 20, 30, 40));
    w->text = "t";  // labels come with a window's text
    // With the desktop's cursor hidden, a cursor found further down can only come from edit mode.
    desktop->hideCursor = true;

    cvarSystem->SetCVarBool("gui_debug", true);
    desktop->Redraw(0, 0);
    int red = 0;
    for (const koRecorded2D& q : Quads()) {
        red += q.color == koDeviceContext::colorRed && q.material == bed.dc.WhiteMaterial();
    }
    EXPECT_EQ(red, 8);  // an outline of four quads around each window
    cvarSystem->SetCVarBool("gui_debug", false);

    // edit mode shows the cursor even when the desktop hides it, and labels
    // each window with its rectangle
    bed.renderer.Clear();
    cvarSystem->SetCVarBool("gui_edit", true);
    desktop->Redraw(0, 0);
    int cursors = 0;
    for (const koRecorded2D& q : Quads()) {
        cursors += q.material == bed.dc.CursorMaterial(0);
    }
    EXPECT_GE(cursors, 1);
    EXPECT_NE(bed.renderer.QuadText().find("x: 10  y: 20"), std::string::npos);
    cvarSystem->SetCVarBool("gui_edit", false);
    cvars.Stop();
}

}  // namespace
