/*
 * Sets and binds window variables, then compares the parsed value, the text form and, for bound
 * variables, the entry in the GUI's state dictionary. The fixture's window and State() lead to the
 * same dictionary, so a write on one side can be checked from the other. Set pushes a value into
 * the dictionary at once, while a change made there is picked up through Update. The save test
 * depends on order alone: variables are read back in the sequence in which they were written.
 */
#include "framework/File.h"
#include "gui/GuiFixture.h"
#include "gui/Window.h"
#include "gui/Winvar.h"

namespace {

class WinvarTest : public koGuiTest {
protected:
    void SetUp() override { win = bed.MakeWindow("Desktop"); }
    koDict& State() { return bed.ui.GetStateDict(); }
    koWindow* win = nullptr;
};

TEST_F(WinvarTest, GuiPrefixBindsToTheState) {
    State().Set("score", "12");
    // Binding needs the exact lower-case "gui:", one further character and a name behind it.
    // "gui:xscore" loses five characters and leaves "score"; "gui:x" would leave no name and stays
    // plain text.
    struct Case {
        const char* text;
        bool bound;
        const char* value;
    } cases[] = {
        {"gui::score", true, "12"},
        {"gui:xscore", true, "12"},  // the fifth character goes whatever it is
        {"gui:x", false, "gui:x"},
        {"Gui::score", false, "Gui::score"},
    };
    for (const Case& c : cases) {
        koWinStr s;
        s.Init(c.text, win);
        EXPECT_EQ(s.NeedsUpdate(), c.bound) << c.text;
        EXPECT_STREQ(s.c_str(), c.value) << c.text;
        if (c.bound) {
            EXPECT_STREQ(s.GetName(), "score");
        }
    }

    koWinInt i;
    // Init already fetches the state's 12, so the first read needs no Update.
    i.Init("gui::score", win);
    EXPECT_EQ(static_cast<int>(i), 12);
    i.Set("40");
    EXPECT_STREQ(State().GetText("score"), "40");
    State().Set("score", "7");
    i.Update();
    EXPECT_EQ(static_cast<int>(i), 7);
}

TEST_F(WinvarTest, IndirectNames) {
    koWinStr s;
    // The star makes 'sel' hold the name of the key to use, not the value. That name is looked up
    // again on later calls: 'sel' is created after Init, and Update still finds item3 through it.
    s.Init("gui::*sel", win);
    s.Set("lost");  // 'sel' is missing: nothing is stored
    EXPECT_EQ(State().GetNumKeyVals(), 0);
    s.Update();
    EXPECT_STREQ(s.c_str(), "lost");

    State().Set("sel", "item3");
    State().Set("item3", "third");
    s.Update();
    EXPECT_STREQ(s.c_str(), "third");
    s.Set("changed");
    EXPECT_STREQ(State().GetText("item3"), "changed");
}

TEST_F(WinvarTest, SetParsesByClass) {
    koWinBool b;
    b.Init("gui::flag", win);
    // The text is read as a number and normalised: 2 counts as true and is stored as "1". "yes"
    // holds no number and gives false.
    b.Set("2");
    EXPECT_TRUE(static_cast<bool>(b));
    EXPECT_STREQ(State().GetText("flag"), "1");
    b.Set("yes");
    EXPECT_FALSE(static_cast<bool>(b));

    koWinVec4 v;
    v.Set("9 9 9 9");
    // Components missing from the text keep their old values, which the nines make visible.
    v.Set("1 2");
    EXPECT_EQ(static_cast<const koVec4&>(v), koVec4(1, 2, 9, 9));
    v.Set("1,2,3,4");
    EXPECT_EQ(static_cast<const koVec4&>(v), koVec4(1, 2, 3, 4));
    EXPECT_STREQ(v.c_str(), "1 2 3 4");

    koWinRectangle r;
    r.Init("gui::r", win);
    r.Set("1.5 2 3 4");
    EXPECT_STREQ(State().GetText("r"), "1.5 2 3 4");
    EXPECT_EQ(r.x(), 1.5f);

    koWinInt i;
    i.Set("99999999999999999999");  // clamped, not overflowed
    i.Set("42abc");
    EXPECT_EQ(static_cast<int>(i), 42);
    // An int offers nothing through x(), although its value is 42. For a string, x() is 1 or 0 for
    // non-empty or empty.
    EXPECT_EQ(i.x(), 0.0f);

    koWinStr s;
    s.Set("x");
    EXPECT_EQ(s.x(), 1.0f);
    s.Set("");
    EXPECT_EQ(s.x(), 0.0f);

    koWinFloat f;
    f.Set("nonsense");
    EXPECT_EQ(static_cast<float>(f), 0.0f);
    f.Set("0.25");
    EXPECT_STREQ(f.c_str(), "0.250000");
}

TEST_F(WinvarTest, ColourComponentsWriteThroughToTheirColour) {
    koWinVar* red = win->GetWinVarByName("BACKCOLOR_R");
    ASSERT_NE(red, nullptr);
    red->Set("0.5");
    EXPECT_EQ(static_cast<const koVec4&>(win->backColor), koVec4(0.5f, 0, 0, 0));
    EXPECT_EQ(red->x(), 0.5f);
    // The static_cast is unchecked and relies on this name yielding a koWinFloatPtr.
    EXPECT_EQ(static_cast<koWinFloatPtr*>(red)->ColorVar(), &win->backColor);
}

TEST_F(WinvarTest, MultiVarReachesEveryMember) {
    koMultiWinVar none;
    none.Set("1");  // no members: nothing happens
    koWinInt a, b;
    koMultiWinVar both;
    both.Append(&a);
    both.Append(&b);
    both.Set("3");
    EXPECT_EQ(static_cast<int>(a), 3);
    EXPECT_EQ(static_cast<int>(b), 3);
    both.SetGuiInfo(&State());
    // The name is now the member's text, the 3 from the Set above.
    EXPECT_STREQ(a.GetName(), "3");
}

TEST_F(WinvarTest, BackgroundFollowsItsMaterialSlot) {
    const koMaterial* slot = nullptr;
    koWinBackground bg;
    // bg writes through this pointer, so slot must be alive whenever bg is set.
    bg.SetMaterialPtr(&slot);
    bg.Set("gfx/back");
    EXPECT_EQ(bed.materials.NameOf(slot), "gfx/back");
    EXPECT_EQ(bed.materials.sorts[slot], GUI_MATERIAL_SORT);
    bg.Set("");
    EXPECT_EQ(slot, nullptr);
}

TEST_F(WinvarTest, SaveFormRoundTrips) {
    koWinBool b;
    koWinInt i;
    koWinFloat f;
    koWinRectangle r;
    koWinVec2 v2;
    koWinVec4 v4;
    koWinStr s;
    koWinStr empty;
    koWinBackground bg;
    b.Set("1");
    b.SetEval(false);
    i.Set("-17");
    f.Set("2.5");
    r.Set("1 2 3 4");
    v2.Set("5 6");
    v4.Set("7 8 9 10");
    s.Set("hello");
    bg.Set("gfx/back");
    // The save form carries neither names nor types, so back below must list the same types in the
    // same order.
    koWinVar* vars[] = {&b, &i, &f, &r, &v2, &v4, &s, &empty, &bg};

    koFile_Memory out("save");
    for (koWinVar* v : vars) {
        v->WriteToSaveGame(&out);
    }
    // evaluate byte + value for each: 2, 5, 5, 17, 9, 17, 1+4+5, 1+4, 1+4+8
    EXPECT_EQ(out.Length(), 2 + 5 + 5 + 17 + 9 + 17 + 10 + 5 + 13);

    koWinBool b2;
    koWinInt i2;
    koWinFloat f2;
    koWinRectangle r2;
    koWinVec2 v22;
    koWinVec4 v42;
    koWinStr s2;
    koWinStr empty2;
    koWinBackground bg2;
    empty2.Set("kept");
    const koMaterial* slot = bed.Material("old");
    bg2.SetMaterialPtr(&slot);
    koWinVar* back[] = {&b2, &i2, &f2, &r2, &v22, &v42, &s2, &empty2, &bg2};
    koFile_Memory in("save", static_cast<const char*>(out.GetDataPtr()), out.Length());
    for (koWinVar* v : back) {
        v->ReadFromSaveGame(&in);
    }
    for (int k = 0; k < 9; k++) {
        if (vars[k] == &empty) {
            continue;
        }
        EXPECT_STREQ(back[k]->c_str(), vars[k]->c_str()) << k;
        EXPECT_EQ(back[k]->GetEval(), vars[k]->GetEval()) << k;
    }
    EXPECT_STREQ(empty2.c_str(), "kept");  // a length of 0 keeps the value
    EXPECT_EQ(bed.materials.NameOf(slot), "gfx/back");
}

TEST_F(WinvarTest, SavedStringLongerThanTheFileIsRefused) {
    koFile_Memory out("save");
    out.WriteBool(true);
    // The length claims far more than the three bytes that follow, so it has to be checked against
    // the file before the text is replaced.
    out.WriteInt(1 << 30);
    out.Write("abc", 3);
    koWinStr s;
    s.Set("before");
    koFile_Memory in("save", static_cast<const char*>(out.GetDataPtr()), out.Length());
    s.ReadFromSaveGame(&in);
    EXPECT_STREQ(s.c_str(), "before");
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

}  // namespace
