/*
 * Feeds koEditField key and character events and checks its text, cursor, scroll, completion and
 * drawing. Completion candidates come from zq-prefixed commands and one cvar that the fixture adds
 * to the real command and cvar systems; the lists it prints are read back from services.common.
 * Drawing goes to a recording render system whose calls are inspected. Overstrike mode, held keys
 * and com_ticNumber live outside the field and affect its behaviour, so the fixture puts them in a
 * known state before a test.
 */
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/EditField.h"
#include "framework/KeyInput.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "support/RealCVars.h"
#include "support/RecordingRenderSystem.h"
#include "support/TestServices.h"

namespace {
void Nothing_f(const koCmdArgs&) {}

// Hands back whole lines, command name included. Both begin with "zqexec t", so completing the
// bare command stops at that prefix.
void ZqExecArgs(const koCmdArgs&, void (*callback)(const char*)) {
    callback("zqexec tone");
    callback("zqexec two");
}

// The completion callback is a plain function pointer and can't carry state, so the names land in
// this global, which has to be cleared before collecting.
std::vector<std::string> reported;
void Collect(const char* s) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that skips the other registered names.
    if (std::string(s).rfind("zq", 0) == 0) {
        reported.push_back(s);
    }
}

// An invented address that serves purely as an identity to compare; it must not be dereferenced.
const koMaterial* const font = reinterpret_cast<const koMaterial*>(0x1000);
}  // namespace

class EditFieldTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override {
        realCVars.Start();
        koKeyInput::Init();
        koKeyInput::SetOverstrikeMode(false);
        cmdSystemLocal.AddCommand("zqalpha", Nothing_f, CMDF_GAME, "");
        cmdSystemLocal.AddCommand("zqalpine", Nothing_f, CMDF_GAME, "");
        cmdSystemLocal.AddCommand("zqbeta", Nothing_f, CMDF_GAME, "");
        cmdSystemLocal.AddCommand("zqexec", Nothing_f, CMDF_GAME, "", ZqExecArgs);
        localCVarSystem.SetCVarString("zqcolor", "blue");
        // Drops text printed during the setup, because tests compare the whole of the printed
        // output.
        services.common.Clear();
        // The cursor is visible at tick 0, so drawing tests start from a fixed blink phase.
        com_ticNumber = 0;
    }
    void TearDown() override {
        // Key state is global: a modifier left down would turn the next test's plain arrows into
        // word moves.
        koKeyInput::PreliminaryKeyEvent(K_CTRL, false);
        koKeyInput::PreliminaryKeyEvent(K_SHIFT, false);
        koKeyInput::SetOverstrikeMode(false);
        koKeyInput::Shutdown();
        realCVars.Stop();
    }
    // Sends both events a keystroke makes. The casts keep bytes from 0x80 positive where char is
    // signed.
    void Type(koEditField& f, const std::string& text) {
        for (char c : text) {
            f.KeyDownEvent(static_cast<unsigned char>(c));
            f.CharEvent(static_cast<unsigned char>(c));
        }
    }
    // Holds control for this one key down event and sends no character event, so nothing can be
    // typed by it.
    void Ctrl(koEditField& f, int key) {
        koKeyInput::PreliminaryKeyEvent(K_CTRL, true);
        f.KeyDownEvent(key);
        koKeyInput::PreliminaryKeyEvent(K_CTRL, false);
    }
    std::string Text(const koEditField& f) { return f.GetBuffer(); }
};

TEST_F(EditFieldTest, TypingStopsAtTheBufferLimitInBothModes) {
    koEditField f;
    f.SetWidthInChars(78);
    // 255 characters fill the buffer, so neither mode may add or change anything, even with the
    // cursor behind the last one.
    const std::string full(255, 'x');
    f.SetBuffer(full.c_str());
    f.CharEvent('y');
    EXPECT_EQ(Text(f), full) << "insert into a full text";

    koKeyInput::SetOverstrikeMode(true);
    f.CharEvent('y');
    EXPECT_EQ(Text(f), full) << "overstrike with the cursor at 255";
    EXPECT_EQ(f.GetCursor(), 255);

    f.SetBuffer("abcd");
    f.SetCursor(1);
    // From cursor 1 the two characters replace b and c, the cursor advancing after each. At the
    // end of the text there is nothing to replace, so the e below is appended.
    f.CharEvent('X');
    f.CharEvent('Y');
    EXPECT_EQ(Text(f), "aXYd");
    f.KeyDownEvent(K_END);
    f.CharEvent('e');
    EXPECT_EQ(Text(f), "aXYde");

    koKeyInput::SetOverstrikeMode(false);
    f.SetCursor(1);
    f.CharEvent('-');
    EXPECT_EQ(Text(f), "a-XYde");
    f.CharEvent(200);  // bytes from 0x80 type in as they are
    // The dash went in at 1 and moved the cursor to 2, where this byte lands. Without the cast a
    // signed char would compare as -56.
    EXPECT_EQ(static_cast<unsigned char>(f.GetBuffer()[2]), 200);
}

TEST_F(EditFieldTest, DeletingAtTheEdgesDoesNothing) {
    koEditField f;
    f.SetBuffer("abc");
    f.SetCursor(0);
    // Character 127 deletes backwards here; as a forward delete it would have removed the a.
    f.CharEvent(127);
    EXPECT_EQ(Text(f), "abc");
    f.SetCursor(3);
    f.KeyDownEvent(K_DEL);
    EXPECT_EQ(Text(f), "abc");
    f.SetCursor(2);
    // Backspace at 2 removes b and leaves the cursor at 1, then K_DEL removes the c ahead of it.
    f.CharEvent(8);
    f.KeyDownEvent(K_DEL);
    EXPECT_EQ(Text(f), "a");
    EXPECT_EQ(f.GetCursor(), 1);
    f.CharEvent(3);
    EXPECT_EQ(Text(f), "");
}

TEST_F(EditFieldTest, ControlArrowsMoveByWords) {
    koEditField f;
    f.SetWidthInChars(78);
    f.SetBuffer("ab  cd");
    f.SetCursor(1);
    // Moving right skips the rest of "ab" and both spaces, stopping at the c at 4. Moving left
    // goes from 6 to the start of "cd", then over the spaces to 0.
    Ctrl(f, K_RIGHTARROW);
    EXPECT_EQ(f.GetCursor(), 4);
    f.KeyDownEvent(K_END);
    Ctrl(f, K_LEFTARROW);
    EXPECT_EQ(f.GetCursor(), 4);
    Ctrl(f, K_LEFTARROW);
    EXPECT_EQ(f.GetCursor(), 0);
    f.KeyDownEvent(K_LEFTARROW);
    EXPECT_EQ(f.GetCursor(), 0);
    Ctrl(f, 'e');
    EXPECT_EQ(f.GetCursor(), 6);
    f.KeyDownEvent(K_RIGHTARROW);
    EXPECT_EQ(f.GetCursor(), 6);
}

TEST_F(EditFieldTest, ScrollFollowsTheCursorInANarrowField) {
    koEditField f;
    f.SetWidthInChars(4);
    Type(f, "abcdef");
    // The cursor needs a cell of its own behind the six letters: 6 + 1 - 4 = 3.
    EXPECT_EQ(f.GetScroll(), 3);
    f.KeyDownEvent(K_HOME);
    EXPECT_EQ(f.GetScroll(), 0);
    f.KeyDownEvent(K_END);
    EXPECT_EQ(f.GetScroll(), 3);
    for (int i = 0; i < 6; i++) {
        f.KeyDownEvent(K_LEFTARROW);
    }
    EXPECT_EQ(f.GetScroll(), 0);
}

TEST_F(EditFieldTest, SeveralCandidatesGiveTheCommonPrefixAListAndCycling) {
    reported.clear();
    // Gathers the names from the two systems in the order they report them, so the expectations
    // below don't depend on a fixed order. Four commands and one cvar make five.
    cmdSystemLocal.CommandCompletion(Collect);
    localCVarSystem.CommandCompletion(Collect);
    ASSERT_EQ(reported.size(), 5u);

    koEditField f;
    f.SetWidthInChars(78);
    Type(f, "zq");
    f.AutoComplete();
    // The five names share no more than "zq", so the text stays as typed, while the completion
    // state becomes valid and remembers a length of 2.
    EXPECT_EQ(Text(f), "zq");
    EXPECT_TRUE(f.GetAutoCompleteState().valid);
    EXPECT_EQ(f.GetAutoCompleteLength(), 2);
    std::string expected = "]zq\n";
    for (const std::string& s : reported) {
        expected += s == "zqcolor" ? "    zqcolor^7 = \"blue\"\n" : "    " + s + "\n";
    }
    EXPECT_EQ(services.common.printed, expected);

    services.common.Clear();
    // The first request only listed the names. Request 1 of this loop therefore shows entry 1, and
    // the fifth wraps round to entry 0, with the cursor staying behind the typed part.
    for (size_t i = 1; i <= reported.size(); i++) {
        f.AutoComplete();
        EXPECT_EQ(Text(f), reported[i % reported.size()]) << "request " << i;
        EXPECT_EQ(f.GetCursor(), 2);
    }
    EXPECT_EQ(services.common.printed, "") << "cycling prints nothing";

    // A typed character after the untouched completion drops the completed tail.
    Type(f, "b");
    EXPECT_EQ(Text(f), "zqb");
}

TEST_F(EditFieldTest, CompletionNarrowsToCommonPrefixAndSingleNames) {
    koEditField f;
    f.SetWidthInChars(78);
    // Matching ignores case and the text takes the names' own spelling; zqalpha and zqalpine agree
    // up to "zqalp".
    Type(f, "ZQAL");
    f.AutoComplete();
    EXPECT_EQ(Text(f), "zqalp");

    f.Clear();
    services.common.Clear();
    Type(f, "zqb");
    f.AutoComplete();
    // A single match gains a trailing space, ready for arguments, which puts the cursor at 7, and
    // no list is printed.
    EXPECT_EQ(Text(f), "zqbeta ");
    EXPECT_EQ(f.GetCursor(), 7);
    EXPECT_EQ(services.common.printed, "");

    // Moving the cursor first keeps the completed text.
    f.Clear();
    Type(f, "zqal");
    f.AutoComplete();
    f.AutoComplete();
    // Which of the two names the second request shows depends on the command order, so the text is
    // captured rather than spelled out.
    const std::string shown = Text(f);
    f.KeyDownEvent(K_END);
    Type(f, "x");
    EXPECT_EQ(Text(f), shown + "x");

    f.Clear();
    // Names match from the start of the text, so the "zq" at its end finds nothing and the text is
    // left alone.
    Type(f, "nothingmatcheszq");
    f.AutoComplete();
    EXPECT_EQ(Text(f), "nothingmatcheszq");
}

TEST_F(EditFieldTest, AWholeCommandNameGoesOnToItsArguments) {
    koEditField f;
    f.SetWidthInChars(78);
    Type(f, "zqexec");
    f.AutoComplete();
    // The name is already whole, so the same request moves on to the arguments and fills in their
    // common prefix.
    EXPECT_EQ(Text(f), "zqexec t");
    EXPECT_TRUE(f.GetAutoCompleteState().valid);
    EXPECT_EQ(services.common.printed, "]zqexec t\n    zqexec tone\n    zqexec two\n");
    f.AutoComplete();
    EXPECT_EQ(Text(f), "zqexec two");

    f.Clear();
    Type(f, "zqexec to");
    f.AutoComplete();
    EXPECT_EQ(Text(f), "zqexec tone");
    // One argument candidate leaves nothing to cycle through, so the state isn't valid.
    EXPECT_FALSE(f.GetAutoCompleteState().valid);

    f.Clear();
    // This command has no argument completion; the line is rebuilt from its tokens, which reduces
    // the runs of spaces to one.
    Type(f, "zqbeta  1   2");
    f.AutoComplete();
    EXPECT_EQ(Text(f), "zqbeta 1 2") << "no argument candidates keep the arguments";
}

TEST_F(EditFieldTest, DrawPicksTheCharacterWidth) {
    koRecordingRenderSystem rs;
    // The cell width is the pixel width over the characters: 160 / 10 gives 16, 300 / 1 is capped
    // at 64, 5 / 10 is raised to 1, and a width of 0 falls back to 8.
    struct {
        int width, widthInChars;
        float charWidth;
    } cases[] = {{300, 1, 64.0f}, {5, 10, 1.0f}, {0, 10, 8.0f}, {160, 10, 16.0f}};
    for (const auto& c : cases) {
        koEditField f;
        f.SetWidthInChars(c.widthInChars);
        f.SetBuffer("w");
        rs.Clear();
        f.Draw(10, 20, c.width, false, font);
        // Cells of 8 are drawn as one small string instead of a picture per character.
        if (c.charWidth == 8.0f) {
            auto strings = rs.Calls(koRecorded2D::SMALL_STRING);
            ASSERT_EQ(strings.size(), 1u);
            EXPECT_EQ(strings[0].text, "w");
            continue;
        }
        auto pics = rs.Calls(koRecorded2D::STRETCH_PIC);
        ASSERT_EQ(pics.size(), 1u) << c.width << "/" << c.widthInChars;
        EXPECT_EQ(pics[0].w, c.charWidth);
        EXPECT_EQ(pics[0].ch, 'w');
        EXPECT_EQ(pics[0].material, font);
    }

    koEditField empty;
    empty.SetBuffer("abc");
    rs.Clear();
    empty.Draw(0, 0, 100, false, font);
    EXPECT_TRUE(rs.Calls(koRecorded2D::STRETCH_PIC).empty()) << "a field zero characters wide";
}

TEST_F(EditFieldTest, DrawAppliesColourEscapesAndTheBlinkingCursor) {
    koRecordingRenderSystem rs;
    koEditField f;
    f.SetWidthInChars(10);
    f.SetBuffer("a^1b c");
    f.SetCursor(1);
    f.Draw(100, 50, 160, true, font);
    std::vector<koRecorded2D> pics = rs.Calls(koRecorded2D::STRETCH_PIC);
    // The escape takes no cell and the space takes one without a picture. With 16-wide cells b is
    // at 100 + 16 and c at 100 + 3 * 16, and the cursor makes the fourth picture.
    ASSERT_EQ(pics.size(), 4u);
    EXPECT_EQ(pics[0].x, 100.0f);
    EXPECT_EQ(pics[1].ch, 'b');
    EXPECT_EQ(pics[1].x, 116.0f);
    EXPECT_EQ(pics[2].ch, 'c');
    EXPECT_EQ(pics[2].x, 148.0f);
    EXPECT_EQ(pics[3].ch, 10) << "the insert cursor";
    EXPECT_EQ(pics[3].x, 100.0f + (1 - 0) * 16.0f);
    std::vector<koRecorded2D> colors = rs.Calls(koRecorded2D::SET_COLOR);
    ASSERT_EQ(colors.size(), 3u);
    EXPECT_EQ(colors[1].color.x, 1.0f);
    EXPECT_EQ(colors[1].color.y, 0.0f);
    EXPECT_EQ(colors[2].color.y, 1.0f) << "white afterwards";

    rs.Clear();
    com_ticNumber = 16;
    f.Draw(100, 50, 160, true, font);
    EXPECT_EQ(rs.Calls(koRecorded2D::STRETCH_PIC).size(), 3u) << "the cursor blinks off";

    rs.Clear();
    com_ticNumber = 0;
    koKeyInput::SetOverstrikeMode(true);
    f.SetWidthInChars(78);
    // 624 / 78 gives cells of 8, so the cursor is a small character as well: 11 for overstrike, in
    // column 1 at x 8.
    f.Draw(0, 0, 624, true, font);
    auto chars = rs.Calls(koRecorded2D::SMALL_CHAR);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].ch, 11);
    EXPECT_EQ(chars[0].x, 8.0f);

    rs.Clear();
    // Both cell sizes are tried above the top edge, about 2 wide with 78 characters and 16 wide
    // with 10.
    f.Draw(0, -17, 160, false, font);
    f.SetWidthInChars(10);
    f.Draw(0, -17, 160, false, font);
    EXPECT_TRUE(rs.Calls(koRecorded2D::STRETCH_PIC).empty()) << "above the screen";
}

TEST_F(EditFieldTest, NegativeScrollAndOverlongFields) {
    koRecordingRenderSystem rs;
    koEditField f;
    f.SetWidthInChars(10);
    f.SetBuffer("abc");
    f.CharEvent(5);  // control-E on a short text
    // Control-E sets the scroll to text length minus width, 3 - 10, without stopping at zero.
    EXPECT_EQ(f.GetScroll(), -7);
    for (char c : std::string("defghijklmn")) {
        f.CharEvent(c);
    }
    EXPECT_LT(f.GetScroll(), 0);
    f.Draw(0, 0, 160, false, font);
    // Although the scroll is still negative, drawing must not index before the text; it shows the
    // first 10 of the 14 letters.
    EXPECT_EQ(rs.TextAt(0.0f), "abcdefghij") << "shown from the start of the text";

    koEditField wide;
    // A field wider than the longest text, filled to 255 characters, must raise a drop error
    // instead of overrunning the line buffer.
    wide.SetWidthInChars(300);
    wide.SetBuffer(std::string(255, 'x').c_str());
    EXPECT_THROW(wide.Draw(0, 0, 600, false, font), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "drawLen >= MAX_EDIT_LINE");
}
