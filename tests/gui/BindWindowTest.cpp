/*
 * Drives a key-binding widget through a whole click, wait and key cycle and checks the command
 * string each key press returns. A primary click makes the window wait and registers it as the
 * interface's bind handler; the next key press ends the wait and yields the command. The other
 * tests cover command names read from the GUI state, teardown while waiting, and the text drawn in
 * each state.
 */
#include "gui/BindWindow.h"
#include "gui/WidgetFixture.h"
#include "library/LangDict.h"

namespace {

class BindTest : public koWidgetTest {
protected:
    void SetUp() override {
        koWidgetTest::SetUp();
        lang.AddKeyVal("#str_07000", "PRESS");
        lang.AddKeyVal("#str_07001", "NONE");
        services.common.languageDict = &lang;
    }
    koBindWindow* MakeBind(const char* bind) {
        Load(std::string(
                 "windowDef Desktop { rect 0, 0, 640, 480 "
                 "  bindDef B { rect 0, 0, 200, 20 forecolor 0, 1, 0, 1 hovercolor 1, 0, 0, 1 bind \"") +
             bind + "\" } windowDef Other { rect 300, 300, 100, 100 } }");
        return Win<koBindWindow>("B");
    }
    koLangDict lang;
};

TEST_F(BindTest, ClickThenKeyGivesTheBindCommand) {
    koBindWindow* b = MakeBind("_attack");
    // K_ESCAPE clears the binding instead of being bound; other keys appear by number, so 'x'
    // gives 120.
    const struct {
        int key;
        const char* want;
    } cases[] = {{K_MOUSE1 + 1, "bind 188 \"_attack\""},
                 {K_ESCAPE, "clearbind \"_attack\""},
                 {'x', "bind 120 \"_attack\""}};
    for (const auto& c : cases) {
        EXPECT_EQ(KeyTo(b, 'q'), "");  // idle: other keys do nothing
        EXPECT_FALSE(b->AwaitingKey());
        EXPECT_EQ(KeyTo(b, K_MOUSE1), "");
        EXPECT_TRUE(b->AwaitingKey());
        EXPECT_EQ(bed.ui.GetBindHandler(), b);
        EXPECT_EQ(KeyTo(b, c.key, false), "");  // releases are ignored
        EXPECT_EQ(KeyTo(b, c.key), c.want);
        EXPECT_FALSE(b->AwaitingKey());
        // Ending the wait isn't relied on to unregister the window. Clearing the handler here
        // makes the next round's check prove that the new click set it.
        bed.ui.SetBindHandler(nullptr);
    }
}

TEST_F(BindTest, CommandFromTheStateStaysInsideItsQuotes) {
    // Double quotes in the name come out as apostrophes, so the semicolons can't end the quoted
    // argument.
    bed.ui.GetStateDict().Set("cmdName", "x\"; quit; \"");
    koBindWindow* b = MakeBind("*cmdName");
    KeyTo(b, K_MOUSE1);
    EXPECT_EQ(KeyTo(b, K_MOUSE1 + 1), "bind 188 \"x'; quit; '\"");

    bed.ui.GetStateDict().Delete("cmdName");
    KeyTo(b, K_MOUSE1);
    EXPECT_EQ(KeyTo(b, K_ESCAPE), "clearbind \"\"");

    // The prefix and opening quote take 11 characters, so 400 more would overflow; the command is
    // cut to 255.
    std::string longName(400, 'a');
    bed.ui.GetStateDict().Set("cmdName", longName.c_str());
    KeyTo(b, K_MOUSE1);
    EXPECT_EQ(KeyTo(b, K_ESCAPE).size(), 255u);
}

TEST_F(BindTest, AWaitingWindowThatGoesIsNoLongerTheHandler) {
    koBindWindow* b = MakeBind("_use");
    KeyTo(b, K_MOUSE1);
    ASSERT_EQ(bed.ui.GetBindHandler(), b);
    bed.ui.SetDesktop(nullptr);
    EXPECT_EQ(bed.ui.GetBindHandler(), nullptr);
}

TEST_F(BindTest, ShowsTheBoundKeysOrAPrompt) {
    koBindWindow* b = MakeBind("_jump");
    // x = 500 lies outside the 200 wide window, so hovering can't supply the hover colour looked
    // for below.
    Cursor(500.0f, 10.0f);
    Draw();
    EXPECT_EQ(DrawnText(), "NONE");
    bed.ui.GetStateDict().Set("_jump", "SPACE");
    Draw();
    EXPECT_EQ(DrawnText(), "SPACE");
    KeyTo(b, K_MOUSE1);
    Draw();
    EXPECT_EQ(DrawnText(), "PRESS");
    // waiting shows the hover colour even with the cursor elsewhere
    const koVec4& hoverColor = b->hoverColor;
    bool hoverSeen = false;
    for (const koRecorded2D& c : bed.renderer.calls) {
        if (c.op == koRecorded2D::SET_COLOR && c.color == hoverColor) {
            hoverSeen = true;
        }
    }
    EXPECT_TRUE(hoverSeen);
}

}  // namespace
