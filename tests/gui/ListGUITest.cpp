/*
 * Checks a list of identifier and text pairs that copies its rows into a GUI's state under keys
 * starting with its configured name. Tests change the list and read the state, or write a
 * selection into the state and ask the list for it. The fixture binds the list to the GUI before a
 * test adds rows; without that binding the list works on its own and writes nothing.
 */
#include <string>

#include "gui/GuiFixture.h"
#include "gui/ListGUILocal.h"

namespace {

class ListGUITest : public koGuiTest {
protected:
    ListGUITest() { list.Config(&bed.ui, "maps"); }
    // The default tells a key that was never written from one that was blanked, which reads as an
    // empty string.
    const char* State(const char* key) { return bed.ui.GetStateString(key, "<missing>"); }

    koListGUILocal list;
};

TEST_F(ListGUITest, ItemsMirrorIntoTheState) {
    list.Add(10, "alpha");
    list.Add(20, "beta");
    list.Add(30, "gamma");
    list.Add(20, "BETA");  // an existing identifier replaces in place
    EXPECT_EQ(list.Num(), 3);
    EXPECT_STREQ(State("maps_item_1"), "BETA");

    EXPECT_FALSE(list.Del(99));
    // Removing index 1 moves "gamma" down from index 2, so the rows stay contiguous.
    EXPECT_TRUE(list.Del(20));
    EXPECT_STREQ(State("maps_item_1"), "gamma");
    EXPECT_STREQ(State("maps_item_2"), "");  // the stale key is blanked

    list.Clear();
    EXPECT_STREQ(State("maps_item_0"), "");
    EXPECT_STREQ(State("maps_item_1"), "");
}

TEST_F(ListGUITest, Selections) {
    list.Add(7, "100% done");
    list.Add(8, "other");
    char buffer[64] = "junk";
    struct Case {
        const char* sel;  // value of "maps_sel_0", null for a missing key
        int id;
        const char* text;
    };
    // With two rows, index 2 is the first past the end. Rejected values give -1 and empty the
    // buffer, so no old text remains. The case with row 1 comes last because the identifier check
    // after the loop expects its 8.
    const Case cases[] = {
        {nullptr, -1, ""}, {"-1", -1, ""}, {"2", -1, ""}, {"-5", -1, ""}, {"0", 7, "100% done"}, {"1", 8, "other"},
    };
    for (const Case& c : cases) {
        if (c.sel == nullptr) {
            bed.ui.DeleteStateVar("maps_sel_0");
        } else {
            bed.ui.SetStateString("maps_sel_0", c.sel);
        }
        EXPECT_EQ(list.GetSelection(buffer, sizeof(buffer)), c.id) << (c.sel ? c.sel : "missing");
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_STREQ(State("maps_selid_0"), "8");

    // Four bytes hold three characters and the terminator, so "100% done" is cut to "100" while
    // the identifier is still returned.
    char small[4];
    bed.ui.SetStateString("maps_sel_0", "0");
    EXPECT_EQ(list.GetSelection(small, sizeof(small)), 7);
    EXPECT_STREQ(small, "100");
    EXPECT_EQ(list.GetSelection(nullptr, 0), 7);

    list.SetSelection(1);
    EXPECT_STREQ(State("maps_sel_0"), "1");
    // Choosing a row does not raise the count, which is read from its own key.
    EXPECT_EQ(list.GetNumSelections(), 0);
    bed.ui.SetStateString("maps_numsel", "2");
    EXPECT_EQ(list.GetNumSelections(), 2);
}

TEST_F(ListGUITest, StateUpdatesOffAndUnconfigured) {
    list.SetStateChanges(false);
    list.Add(1, "one");
    EXPECT_STREQ(State("maps_item_0"), "<missing>");
    // Turning updates back on writes out the row that was added while they were off.
    list.SetStateChanges(true);
    EXPECT_STREQ(State("maps_item_0"), "one");

    const int keys = bed.ui.State().GetNumKeyVals();
    list.Shutdown();
    EXPECT_FALSE(list.IsConfigured());
    EXPECT_EQ(list.Num(), 0);
    EXPECT_EQ(bed.ui.State().GetNumKeyVals(), keys);
    EXPECT_STREQ(State("maps_item_0"), "one");  // a list without a GUI writes nothing

    // This list is never configured, so these calls must work with no GUI behind them.
    koListGUILocal loose;
    loose.Add(1, "x");
    loose.Clear();
    char buffer[8] = "junk";
    EXPECT_EQ(loose.GetSelection(buffer, sizeof(buffer)), -1);
    EXPECT_STREQ(buffer, "");
    loose.SetSelection(0);
}

}  // namespace
