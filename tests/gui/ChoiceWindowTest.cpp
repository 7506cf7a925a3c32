/*
 * Tests a selection widget from parsing its lists to writing the picked entry out. Choices and
 * optional values come from semicolon-separated text or GUI state, while the current entry follows
 * a cvar by index or, with choicetype 1, by value. Keys and typed letters move the selection,
 * which goes back to the cvar at once or, with live update off, on a named write event for the
 * window's group. The release action's command lets the tests see that an input ran it.
 */
#include "framework/CVarSystem.h"
#include "gui/ChoiceWindow.h"
#include "gui/WidgetFixture.h"
#include "library/LangDict.h"

namespace {

class ChoiceTest : public koWidgetTest {
protected:
    void SetUp() override {
        koWidgetTest::SetUp();
        lang.AddKeyVal("#str_04010", "Ultra");
        services.common.languageDict = &lang;
    }
    // The body is spliced in before the release action, so each caller sets its own lists and
    // bindings but shares the "released" command. Every call loads a new GUI, so a window pointer
    // from an earlier call shouldn't be used afterwards.
    koChoiceWindow* MakeChoice(const std::string& body) {
        Load("windowDef Desktop { rect 0, 0, 640, 480 choiceDef C { rect 0, 0, 200, 20 " + body +
             " onActionRelease { set \"cmd\" \"released\" ; } } }");
        return Win<koChoiceWindow>("C");
    }
    koLangDict lang;
};

TEST_F(ChoiceTest, ChoiceAndValueListsFromText) {
    // Runs of blanks shrink to one and a trailing semicolon adds no entry. A value list that is
    // too short is filled from the choices at the same index, so "-1;0;1" against four choices
    // gains "d"; one too long loses its tail. With no values given, the list stays empty.
    const struct {
        const char* choices;
        const char* values;
        std::vector<std::string> wantChoices;
        std::vector<std::string> wantValues;
    } cases[] = {
        {"one;two;three", "", {"one", "two", "three"}, {}},
        {"Very   High ; Low;", "", {"Very High", "Low"}, {}},
        {"Low;#str_04010", "", {"Low", "Ultra"}, {}},
        {"#str_04010;", "", {"Ultra"}, {}},
        {"a;b;c;d", "-1;0;1", {"a", "b", "c", "d"}, {"-1", "0", "1", "d"}},
        {"a;b", "1;2;3", {"a", "b"}, {"1", "2"}},
    };
    for (const auto& c : cases) {
        koChoiceWindow* w =
            MakeChoice(std::string("choices \"") + c.choices + "\" values \"" + c.values + "\"");
        ASSERT_NE(w, nullptr);
        std::vector<std::string> got;
        for (int i = 0; i < w->NumChoices(); i++) {
            got.push_back(w->Choice(i).c_str());
        }
        EXPECT_EQ(got, c.wantChoices) << c.choices;
        got.clear();
        for (int i = 0; i < w->NumValues(); i++) {
            got.push_back(w->Value(i).c_str());
        }
        EXPECT_EQ(got, c.wantValues) << c.values;
    }
}

TEST_F(ChoiceTest, ValuesFollowChoicesThatGrowLater) {
    bed.ui.GetStateDict().Set("opts", "a;b");
    koChoiceWindow* w = MakeChoice("choices \"gui::opts\" values \"1;2\" gui \"pick\" choicetype 1");
    ASSERT_EQ(w->NumValues(), 2);
    bed.ui.GetStateDict().Set("opts", "a;b;c;d");
    // The longer text is picked up through the state change and the draw. Values "1;2" are then
    // filled up with "c" and "d" to match the four choices.
    desktop->StateChanged(false);
    Draw();
    ASSERT_EQ(w->NumChoices(), 4);
    ASSERT_EQ(w->NumValues(), 4);
    EXPECT_STREQ(w->Value(3).c_str(), "d");
    // stepping onto the new choices reads no value past the list
    for (int i = 0; i < 4; i++) {
        KeyTo(w, K_RIGHTARROW);
    }
    EXPECT_EQ(w->CurrentChoice(), 0);
}

TEST_F(ChoiceTest, ArrowsAndButtonsWrapAndWriteTheCvar) {
    cvarSystem->SetCVarString("r_mode", "0");
    koChoiceWindow* w = MakeChoice("choices \"a;b;c\" cvar \"r_mode\" gui \"modeSel\"");
    // Each step starts from the last result. From 0, left wraps to 2, right wraps back to 0, the
    // primary button steps to 1 and the second button returns to 0.
    const struct {
        int key;
        int want;
    } steps[] = {{K_LEFTARROW, 2}, {K_RIGHTARROW, 0}, {K_MOUSE1, 1}, {K_MOUSE1 + 1, 0}, {K_KP_LEFTARROW, 2}};
    for (const auto& s : steps) {
        EXPECT_EQ(KeyTo(w, s.key), "");  // the window has no press action
        EXPECT_EQ(w->CurrentChoice(), s.want);
        EXPECT_EQ(cvarSystem->GetCVarInteger("r_mode"), s.want);
        EXPECT_EQ(State("modeSel"), std::to_string(s.want));
        EXPECT_EQ(KeyTo(w, s.key, false), "released");
    }
    EXPECT_EQ(KeyTo(w, 'q', false), "");
}

TEST_F(ChoiceTest, TypingPicksTheNextChoiceWithThatLetter) {
    // The search starts after the current entry, wraps and ignores case. From Medium (1), 'm'
    // reaches "more" (3), then 'M' wraps round to 1. 'z' matches nothing, so the selection stays
    // at 0, yet the release action still runs.
    koChoiceWindow* w = MakeChoice("choices \"Low;Medium;High;more\" currentchoice 1");
    const struct {
        char c;
        int want;
    } steps[] = {{'m', 3}, {'M', 1}, {'h', 2}, {'l', 0}, {'z', 0}};
    for (const auto& s : steps) {
        EXPECT_EQ(CharTo(w, s.c), "released");
        EXPECT_EQ(w->CurrentChoice(), s.want) << s.c;
    }
}

TEST_F(ChoiceTest, FollowsTheCvarByIndexOrByValue) {
    // Without values "2" is an index, giving "high"; with choicetype 1, "800" is looked up among
    // the values and found at index 1.
    cvarSystem->SetCVarString("r_quality", "2");
    cvarSystem->SetCVarString("r_width", "800");
    koChoiceWindow* byIndex = nullptr;
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  choiceDef A { rect 0, 0, 200, 20 choices \"low;mid;high\" cvar \"r_quality\" } "
        "  choiceDef B { rect 0, 40, 200, 20 choices \"small;medium;large\" values \"640;800;1024\" "
        "choicetype 1 "
        "    cvar \"r_width\" } }");
    byIndex = Win<koChoiceWindow>("A");
    koChoiceWindow* byValue = Win<koChoiceWindow>("B");
    EXPECT_EQ(byIndex->CurrentChoice(), 2);
    EXPECT_EQ(byValue->CurrentChoice(), 1);
    Draw();
    EXPECT_EQ(DrawnText(), "highmedium");

    cvarSystem->SetCVarString("r_width", "1024");
    cvarSystem->SetCVarString("r_quality", "9");  // out of range: the first
    Draw();
    EXPECT_EQ(byValue->CurrentChoice(), 2);
    EXPECT_EQ(byIndex->CurrentChoice(), 0);

    // From the last entry the step wraps to index 0, and the cvar gets that entry's value, 640,
    // not its index.
    KeyTo(byValue, K_RIGHTARROW);
    EXPECT_STREQ(cvarSystem->GetCVarString("r_width"), "640");
}

TEST_F(ChoiceTest, WithoutLiveUpdateOnlyTheGroupsWriteEventMovesTheCvar) {
    cvarSystem->SetCVarString("r_quality", "0");
    koChoiceWindow* w =
        MakeChoice("choices \"low;mid;high\" cvar \"r_quality\" liveUpdate 0 updateGroup \"video\"");
    KeyTo(w, K_RIGHTARROW);
    EXPECT_EQ(w->CurrentChoice(), 1);
    EXPECT_EQ(cvarSystem->GetCVarInteger("r_quality"), 0);
    // The event name carries the group, so "audio" must leave a window of group "video" alone.
    w->RunNamedEvent("cvar write audio");
    EXPECT_EQ(cvarSystem->GetCVarInteger("r_quality"), 0);
    w->RunNamedEvent("cvar write video");
    EXPECT_EQ(cvarSystem->GetCVarInteger("r_quality"), 1);
}

TEST_F(ChoiceTest, UndefinedCvarWarnsAndAnEmptyListShowsAPlaceholder) {
    koChoiceWindow* w = MakeChoice("cvar \"no_such\" gui \"x\"");
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(
        services.common.warnings[0],
        "koChoiceWindow::InitVars: gui 'guis/widget.gui' window 'C' references undefined cvar 'no_such'");
    EXPECT_EQ(w->NumChoices(), 0);
    EXPECT_EQ(State("x"), "");

    // The placeholder appears when no cvar is named; the window above, with its undefined cvar,
    // keeps an empty list instead.
    koChoiceWindow* empty = MakeChoice("gui \"pick\"");
    ASSERT_EQ(empty->NumChoices(), 1);
    EXPECT_STREQ(empty->Choice(0).c_str(), "No Choices Defined");
}

}  // namespace
