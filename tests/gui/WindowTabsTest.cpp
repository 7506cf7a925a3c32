/*
 * Loads tab containers and framed windows from definition text and checks hit testing, page
 * switching and the quads of their borders. The container takes its page from the activetab
 * variable, which a test sets directly or changes by clicking a button; the switch updates
 * visibility, focus and the pages' onTabActivate scripts. The drawing helpers are also called
 * directly with fixed rectangles, and their output is compared as lines of text, so the order of
 * the quads is checked too.
 */
#include <string>
#include <vector>

#include "gui/WidgetFixture.h"
#include "gui/WindowTabs.h"

namespace {

class TabsTest : public koWidgetTest {
protected:
    // A container at (100, 50) of 300 x 200 with three pages.
    void MakeTabs(const std::string& containerVars, const std::string& pageVars = "") {
        // The extra variables are pasted into the container and into each page. The scripts change
        // a page's text, so a test can tell from it whether the page was activated.
        Load(
            "windowDef Desktop { rect 0, 0, 640, 480 "
            "  tabContainerDef T { rect 100, 50, 300, 200\n" +
            containerVars + "\n" + "    tabDef P0 { rect 0, 0, 300, 200 text \"zero\"\n" + pageVars + "\n" +
            "      onTabActivate { set \"text\" \"zero!\" ; } "
            "      windowDef Inner { rect 10, 30, 50, 20 onAction { set \"cmd\" \"x\" ; } } } "
            "    tabDef P1 { rect 0, 0, 300, 200 text \"one\"\n" +
            pageVars + "\n" +
            "      onTabActivate { set \"text\" \"one!\" ; } } "
            "    tabDef P2 { rect 0, 0, 300, 200 text \"two\"\n" +
            pageVars + "\n } } }");
        tabs = Win("T");
        Draw();
    }
    // Quads as "x y w h material" lines.
    std::vector<std::string> QuadLines() {
        std::vector<std::string> out;
        for (const koRecorded2D& q : Quads()) {
            char line[128];
            // %g prints whole numbers without a decimal point, so the expected lines can be
            // written as plain integers.
            std::snprintf(line, sizeof(line), "%g %g %g %g %s", q.x, q.y, q.w, q.h,
                          bed.materials.NameOf(q.material).c_str());
            out.push_back(line);
        }
        return out;
    }
    koWindow* tabs = nullptr;
};

TEST_F(TabsTest, ButtonsAlongTheTopOrDownTheLeft) {
    const struct {
        const char* vars;
        float x, y;
        // Along the top, the 300 units are split into three buttons of 100 from x = 100, so 399
        // falls into the last. With horizontal set to 1 the buttons run down the left instead: the
        // strip is tabheight wide, from 100 to 140, and x = 150 misses it. A first margin of 30
        // moves the start to 130, past the point at 110.
        int want;
    } cases[] = {
        {"", 110, 55, 0},
        {"", 210, 55, 1},
        {"", 399, 69, 2},
        {"", 210, 71, -1},  // below the 20-unit strip
        {"horizontal \"no\"", 350, 60, 2},
        {"horizontal \"1\"\ntabheight 40", 120, 55, 0},
        {"horizontal \"1\"\ntabheight 40", 120, 250, 2},  // the far edge of the last button counts
        {"horizontal \"1\"\ntabheight 40", 150, 55, -1},
        {"tabmargins \"200, 200\"", 110, 55, 0},  // margins that leave no room are dropped
        {"tabmargins \"30, 0\"", 110, 55, -1},
    };
    for (const auto& c : cases) {
        MakeTabs(c.vars);
        EXPECT_EQ(tabs->GetTabContainerTabCount(), 3);
        EXPECT_EQ(tabs->GetTabContainerTabAt(c.x, c.y), c.want) << c.vars << " " << c.x << "," << c.y;
    }
}

TEST_F(TabsTest, ActiveTabFollowsTheVariableAndTheClick) {
    MakeTabs("activetab 7");
    EXPECT_EQ(tabs->tabActiveIndex, 2);
    // The index is limited to the last page, and the limited value is written back to the
    // variable.
    EXPECT_STREQ(tabs->GetWinVarByName("activetab")->c_str(), "2");
    EXPECT_FALSE(static_cast<bool>(Win("P0")->visible));
    EXPECT_TRUE(static_cast<bool>(Win("P2")->visible));

    tabs->GetWinVarByName("activetab")->Set("-3");
    tabs->UpdateTabContainerState(true);
    EXPECT_EQ(tabs->tabActiveIndex, 0);
    EXPECT_STREQ(Win("P0")->text.c_str(), "zero!");

    // the focus inside the page being hidden is dropped
    Cursor(120, 90);
    Key(K_MOUSE1);
    Key(K_MOUSE1, false);
    EXPECT_EQ(desktop->GetFocusedChild(), Win("Inner"));
    Cursor(210, 55);
    EXPECT_EQ(Key(K_MOUSE1), "");
    EXPECT_EQ(tabs->tabActiveIndex, 1);
    EXPECT_STREQ(Win("P1")->text.c_str(), "one!");
    EXPECT_EQ(desktop->GetFocusedChild(), nullptr);

    // asking for the tab already shown runs no script again
    Win("P1")->text = "one";
    tabs->GetWinVarByName("activetab")->Set("1");
    tabs->UpdateTabContainerState(true);
    EXPECT_STREQ(Win("P1")->text.c_str(), "one");
}

TEST_F(TabsTest, ButtonSegments) {
    const koMaterial* cap = bed.Material("cap");
    const koMaterial* mid = bed.Material("mid");
    const koMaterial* end = bed.Material("end");
    const koVec4 white(1, 1, 1, 1);
    const struct {
        bool vertical;
        float edge;
        const koMaterial *s, *m, *e;
        // The edge size is cut off along the run of the button: 8 + 84 + 8 = 100 across, or 8 + 22
        // = 30 down when vertical. An edge of zero or less drops the caps and gives the middle the
        // whole length, and a missing middle is filled with the white material.
        std::vector<std::string> want;
    } cases[] = {
        {false, 8, cap, mid, end, {"10 20 8 30 cap", "18 20 84 30 mid", "102 20 8 30 end"}},
        {false, 0, cap, mid, end, {"10 20 100 30 mid"}},
        {false, -1, cap, mid, end, {"10 20 100 30 mid"}},
        {true, 8, cap, mid, nullptr, {"10 20 100 8 cap", "10 28 100 22 mid"}},
        {false, 8, nullptr, nullptr, nullptr, {"10 20 100 30 gfx/guis/white"}},
        {false, 8, nullptr, nullptr, end, {"10 20 92 30 gfx/guis/white", "102 20 8 30 end"}},
    };
    for (const auto& c : cases) {
        bed.renderer.Clear();
        DrawTabButtonSegments(&bed.dc, koRectangle(10, 20, 100, 30), c.vertical, c.edge, c.s, c.m, c.e, white,
                              white);
        EXPECT_EQ(QuadLines(), c.want) << c.vertical << " " << c.edge;
    }
    // a lone start cap is mirrored as the end cap
    bed.renderer.Clear();
    DrawTabButtonSegments(&bed.dc, koRectangle(10, 20, 100, 30), false, 8, cap, nullptr, nullptr, white,
                          white);
    const std::vector<koRecorded2D> quads = Quads();
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(bed.materials.NameOf(quads[2].material), "cap");
    // Swapped texture coordinates show that the cap is flipped and not merely drawn twice.
    EXPECT_GT(quads[2].s1, quads[2].s2);
}

TEST_F(TabsTest, SeparatorLinesLeaveRoomForTheButton) {
    const koVec4 c(1, 0, 0, 1);
    koList<koRectangle> cutouts;
    // The button covers 40 to 60 across and 0 to 20 down. A horizontal line at 20 loses that
    // stretch and leaves 0 to 40 and 60 to 100, while one at 21 stays whole. The vertical line
    // loses its first 20 units and keeps 80.
    cutouts.Append(koRectangle(40, 0, 20, 20));
    const struct {
        koRectangle line;
        bool horizontal;
        std::vector<std::string> want;
    } cases[] = {
        {koRectangle(0, 20, 100, 1),
         true,
         {"0 20 40 1 gfx/guis/white", "60 20 40 1 gfx/guis/white"}},  // touching the button counts
        {koRectangle(45, 20, 10, 1), true, {}},                       // wholly under the button
        {koRectangle(0, 21, 100, 1), true, {"0 21 100 1 gfx/guis/white"}},
        {koRectangle(50, 0, 1, 100), false, {"50 20 1 80 gfx/guis/white"}},
    };
    for (const auto& k : cases) {
        bed.renderer.Clear();
        DrawBorderLineWithCutouts(&bed.dc, k.line, k.horizontal, c, &cutouts);
        EXPECT_EQ(QuadLines(), k.want);
    }
}

TEST_F(TabsTest, FramesAndTheirCorners) {
    bed.materials.imageSizes["corner"] = {16, 16};
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  superWindowDef S { rect 100, 100, 200, 10 \ncornermat \"corner\"\ntopmat \"top\"\nleftmat "
        "\"left\"\n} "
        "  windowDef F { rect 300, 300, 100, 60 \ncornermat \"corner\"\ntopmat \"top\"\nedgesize \"4, 2\"\n} "
        "}");
    bed.renderer.Clear();
    Win("S")->DrawBorderAndCaption(koRectangle(100, 100, 200, 10));
    // shorter than its corners: the bottom corners and the bottom edge only
    EXPECT_EQ(QuadLines(),
              (std::vector<std::string>{"100 94 16 16 corner", "284 94 16 16 corner", "116 106 168 4 top"}));
    bed.renderer.Clear();
    Win("F")->DrawBorderAndCaption(koRectangle(300, 300, 100, 60));
    // Here edgesize makes the edges 2 high, so the lower one starts at 360 - 2 = 358. The corners
    // come after the edges.
    EXPECT_EQ(QuadLines(), (std::vector<std::string>{"316 300 68 2 top", "316 358 68 2 top",
                                                     "300 300 16 16 corner", "384 300 16 16 corner",
                                                     "300 344 16 16 corner", "384 344 16 16 corner"}));
}

TEST_F(TabsTest, ScreenAlignTokens) {
    const struct {
        const char* text;
        bool x;
        bool ok;
        int value;
    } cases[] = {{"left", true, true, 1},    {"RIGHT", true, true, 2},   {"top", true, false, 9},
                 {"center", false, true, 0}, {"bottom", false, true, 2}, {"5", false, true, 2},
                 {"left", false, false, 9}};
    for (const auto& c : cases) {
        koToken tok;
        tok = c.text;
        // A value no token yields, so a refused word shows by leaving it untouched. Numbers are
        // accepted but limited: 5 becomes 2.
        uint8_t v = 9;
        EXPECT_EQ(c.x ? ParseScreenAlignXToken(tok, v) : ParseScreenAlignYToken(tok, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

}  // namespace
