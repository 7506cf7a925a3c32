/*
 * Drives a list window with simulated keys, clicks and times, and reads the results from the GUI
 * state. Rows go in as "lst_item_N"; the list answers with its selection, row count and hovered
 * row under the same prefix. MakeList stores the rows first, then loads, activates and draws the
 * window and gives it focus, so that later key events reach it.
 */
#include "gui/ListWindow.h"
#include "gui/SliderWindow.h"
#include "gui/WidgetFixture.h"

namespace {

class ListTest : public koWidgetTest {
protected:
    // A list of 20-pixel rows at (0, 0), four whole rows high, with rows from the
    // state under "lst".
    koListWindow* MakeList(const std::vector<std::string>& rows, const char* extra = "") {
        for (size_t i = 0; i < rows.size(); i++) {
            bed.ui.GetStateDict().Set(("lst_item_" + std::to_string(i)).c_str(), rows[i].c_str());
        }
        Load(std::string("windowDef Desktop { rect 0, 0, 640, 480 "
                         "  listDef L { rect 0, 0, 200, 100 itemheight 20 listname \"lst\" ") +
             extra + " onEnter { set \"cmd\" \"enter\" ; } } }");
        koListWindow* list = Win<koListWindow>("L");
        koStr act;
        list->Activate(true, act);
        Draw();
        desktop->SetFocus(list);
        return list;
    }
    std::string Sel() { return State("lst_sel_0"); }
    // A click on a row of the list (row 0 spans y 3 to 23).
    std::string ClickRow(int row, int time) {
        bed.SetTime(time);
        // Aims at the middle of the row: row 2 gives y 3 + 40 + 10 = 53, within its span of 43 to
        // 63.
        Cursor(50.0f, 3.0f + 20.0f * static_cast<float>(row) + 10.0f);
        // The press carries the command, "enter" when the list's onEnter script ran; the result of
        // the release is dropped.
        const std::string r = Key(K_MOUSE1);
        Key(K_MOUSE1, false);
        return r;
    }
};

TEST_F(ListTest, RowsComeFromTheStateUpToTheFirstMissingKey) {
    // An empty row is present in the state but skipped, so it does not end the reading and "b"
    // becomes item 1.
    koListWindow* list = MakeList({"a", "", "b"});
    ASSERT_EQ(list->NumItems(), 2);
    EXPECT_STREQ(list->Item(0).c_str(), "a");
    EXPECT_STREQ(list->Item(1).c_str(), "b");
    EXPECT_EQ(State("lst_num"), "2");
    // the scroll bar is the list's last child and reports to it
    EXPECT_EQ(list->GetChild(list->GetChildCount() - 1), list->ScrollBar());
    EXPECT_TRUE(list->GetFlags() & WIN_CANFOCUS);

    bed.ui.GetStateDict().Set("lst_item_4", "c");  // after a gap: not read
    list->StateChanged(false);
    EXPECT_EQ(list->NumItems(), 2);
}

TEST_F(ListTest, TabColumnsFromTheDefinition) {
    koListWindow* list = MakeList({"x"},
                                  "tabstops \"0, 100, 200\" tabaligns \"1, 2\" tabTypes \"0, 1\" "
                                  "tabIconSizes \"16,16\" tabTextScales \"0.5\" tabvaligns \"0,1,2\"");
    const koList<listTab_t>& tabs = list->Tabs();
    ASSERT_EQ(tabs.Num(), 3);
    // A column is four pixels narrower than the distance to the next stop, 100 - 0 - 4 = 96, and
    // the last has -1 for want of a next stop. Types, icon sizes and text scales may be fewer than
    // the stops: they fill the first columns and the rest keep defaults, unlike the aligns.
    const struct {
        int x, w, align, valign, type;
        float iconW, scale;
    } want[] = {
        {0, 96, 0, 0, 0, 16.0f, 0.5f}, {100, 96, 0, 1, 1, 0.0f, -1.0f}, {200, -1, 0, 2, 0, 0.0f, -1.0f}};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tabs[i].x, want[i].x) << i;
        EXPECT_EQ(tabs[i].w, want[i].w) << i;
        EXPECT_EQ(tabs[i].align, want[i].align) << i;  // two aligns for three stops are ignored
        EXPECT_EQ(tabs[i].valign, want[i].valign) << i;
        EXPECT_EQ(tabs[i].type, want[i].type) << i;
        EXPECT_FLOAT_EQ(tabs[i].iconSize.x, want[i].iconW) << i;
        // A negative scale in the table stands for the list's own text scale.
        EXPECT_FLOAT_EQ(tabs[i].textScale,
                        want[i].scale < 0.0f ? static_cast<float>(list->textScale) : want[i].scale)
            << i;
    }
}

TEST_F(ListTest, KeysMoveTheCurrentRowWithinTheList) {
    MakeList({"one", "two", "three"});
    // The steps build on one another, starting from row 0. Moving down from row 2 or up from row 0
    // stays put, and a page move stops at the last or first row.
    const struct {
        int key;
        const char* sel;
    } steps[] = {{K_DOWNARROW, "1"}, {K_MWHEELDOWN, "2"}, {K_DOWNARROW, "2"}, {K_UPARROW, "1"},
                 {K_MWHEELUP, "0"},  {K_UPARROW, "0"},    {K_PGDN, "2"},      {K_PGUP, "0"}};
    for (const auto& s : steps) {
        Key(s.key);
        EXPECT_EQ(Sel(), s.sel) << s.key;
        EXPECT_EQ(State("lst_numsel"), "1");
    }
}

TEST_F(ListTest, CtrlScrollsWithoutChangingTheSelection) {
    std::vector<std::string> rows;
    for (int i = 0; i < 12; i++) {
        rows.push_back("row" + std::to_string(i));
    }
    koListWindow* list = MakeList(rows);
    EXPECT_FLOAT_EQ(list->ScrollBar()->GetHigh(), 8.0f);  // 12 rows, 4 fit
    // The modifier is set as key state, apart from the wheel events, and stays down until it is
    // released below.
    koKeyInput::PreliminaryKeyEvent(K_CTRL, true);
    Key(K_MWHEELDOWN);
    Key(K_MWHEELDOWN);
    EXPECT_EQ(list->FirstRow(), 2);
    EXPECT_EQ(Sel(), "0");
    koKeyInput::PreliminaryKeyEvent(K_CTRL, false);

    // without CTRL the list scrolls to keep the current row shown
    for (int i = 0; i < 9; i++) {
        Key(K_DOWNARROW);
    }
    EXPECT_EQ(Sel(), "9");
    // Four rows fit, so showing row 9 at the bottom puts row 9 - 3 = 6 at the top.
    EXPECT_EQ(list->FirstRow(), 6);
    EXPECT_FLOAT_EQ(list->ScrollBar()->GetValue(), 6.0f);
}

TEST_F(ListTest, DoubleClickWithin299Milliseconds) {
    MakeList({"one", "two", "three"});
    EXPECT_EQ(ClickRow(1, 1000), "");
    EXPECT_EQ(Sel(), "1");
    // The second click on the row comes 299 ms after the first and runs onEnter; the pair at 5000
    // and 5300 is 300 ms apart and does not.
    EXPECT_EQ(ClickRow(1, 1299), "enter");
    // another row hit quickly is no double click; after 300 ms only a selection
    EXPECT_EQ(ClickRow(2, 5000), "");
    EXPECT_EQ(ClickRow(2, 5300), "");
    EXPECT_EQ(Sel(), "2");
    // a click below the rows selects the last
    EXPECT_EQ(ClickRow(4, 9000), "");
    EXPECT_EQ(Sel(), "2");
}

TEST_F(ListTest, MultipleSelectionTogglesWithCtrl) {
    MakeList({"a", "b", "c"}, "multipleSel 1");
    ClickRow(0, 1000);
    koKeyInput::PreliminaryKeyEvent(K_CTRL, true);
    ClickRow(2, 3000);
    EXPECT_EQ(State("lst_numsel"), "2");
    EXPECT_EQ(State("lst_sel_1"), "2");
    // A second CTRL click on row 0 takes it out, and row 2 moves from the second selection key to
    // the first. The clicks are two seconds apart, so none counts as a double click.
    ClickRow(0, 5000);
    EXPECT_EQ(State("lst_numsel"), "1");
    EXPECT_EQ(Sel(), "2");
    koKeyInput::PreliminaryKeyEvent(K_CTRL, false);
}

TEST_F(ListTest, TypeAheadFindsRowsByTheirStart) {
    MakeList({"alpha", "Bravo", "bRoad", "charlie"});
    bed.SetTime(2000);
    Char('b');
    EXPECT_EQ(Sel(), "1");
    bed.SetTime(2500);
    // Half a second later the letters still extend the search: "bro" rules out "Bravo" and matches
    // "bRoad", whatever the case. Had the later 'c' been added too, "broc" would match no row.
    Char('r');
    Char('o');
    EXPECT_EQ(Sel(), "2");
    bed.SetTime(4000);  // a pause starts a new search
    Char('c');
    EXPECT_EQ(Sel(), "3");
}

TEST_F(ListTest, EmptyListAnswersKeysWithNoSelection) {
    MakeList({});
    Key(K_DOWNARROW);
    EXPECT_EQ(Sel(), "-1");
    // The count stays 1 even without rows, because the one selection entry holds -1.
    EXPECT_EQ(State("lst_numsel"), "1");
    Char('x');
    EXPECT_EQ(Sel(), "-1");
}

TEST_F(ListTest, DrawsRowsHoverAndColumns) {
    koListWindow* list = MakeList({"ab\tcd", "ef\tgh\tij"}, "tabstops \"0, 100\"");
    // MakeList has already drawn once, so warnings from that draw are removed before the count
    // below.
    services.common.warnings.clear();
    Cursor(50.0f, 30.0f);  // over the second row
    Draw();
    EXPECT_EQ(State("lst_hover"), "1");
    // The second row has three columns for two tab stops, so "ij" is left out and the warning is
    // given.
    EXPECT_EQ(DrawnText(), "abcdefgh");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "koListWindow::Draw: gui 'guis/widget.gui' window 'L' tabInfo.Num() exceeded");
    Cursor(400.0f, 30.0f);
    Draw();
    EXPECT_EQ(State("lst_hover"), "-1");
    (void)list;
}

// Every row background and the scroll bar draw as GUI surfaces, also when
// their declaration failed; only an icon of a failed declaration keeps its
// own sort.
TEST_F(ListTest, RowMaterialsAndTheScrollBarTakeTheGuiSort) {
    const char* rowMaterials[] = {"guis/rows/focus", "guis/rows/line", "guis/rows/hover", "guis/rows/grey"};
    for (const char* name : {rowMaterials[0], rowMaterials[1], rowMaterials[2], rowMaterials[3],
                             "gfx/guis/scrollbarv", "guis/rows/icon"}) {
        // The failures are marked before the window loads, so the materials already count as
        // failed when the definition names them.
        bed.materials.defaulted[name] = true;
    }
    MakeList({"a", "b", "c"},
             "backgroundFocus \"guis/rows/focus\" backgroundLine \"guis/rows/line\" "
             "backgroundHover \"guis/rows/hover\" backgroundGreyed \"guis/rows/grey\" "
             "mtr_icon \"guis/rows/icon\"");
    Cursor(50.0f, 30.0f);
    Draw();
    for (const char* name :
         {rowMaterials[0], rowMaterials[1], rowMaterials[2], rowMaterials[3], "gfx/guis/scrollbarv"}) {
        // The count is checked first because indexing the map would add an entry for a missing
        // material.
        ASSERT_EQ(bed.materials.sorts.count(bed.Material(name)), 1u) << name;
        EXPECT_EQ(bed.materials.sorts[bed.Material(name)], GUI_MATERIAL_SORT) << name;
    }
    // The icon was marked as failed like the others, yet no sort was ever set on it.
    EXPECT_EQ(bed.materials.sorts.count(bed.Material("guis/rows/icon")), 0u);
}

}  // namespace
