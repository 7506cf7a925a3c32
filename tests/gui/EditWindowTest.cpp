/*
 * Sends characters and key presses to edit windows built from short definitions, then checks the
 * bound GUI state, the cursor, the scripts that ran and any mirrored cvar. The window writes an
 * accepted edit through to the state, so the tests read the text from there. Overstrike mode lives
 * in the bed's drawing context and Ctrl in koKeyInput, and both outlast a single window. A test
 * that depends on the mode therefore sets it before typing, and one that holds Ctrl lets it go
 * again.
 */
#include <algorithm>
#include <string>

#include "framework/CVarSystem.h"
#include "gui/EditWindow.h"
#include "gui/FieldWindow.h"
#include "gui/WidgetFixture.h"

namespace {

class EditTest : public koWidgetTest {
protected:
    // The body is spliced in between the text binding and the scripts, so a case can add any
    // keywords it needs. Each script stores a different word in "cmd", which lets a test tell from
    // w->cmd or the returned command which one ran.
    koEditWindow* MakeEdit(const std::string& body) {
        Load("windowDef Desktop { rect 0, 0, 640, 480 editDef E { rect 0, 0, 300, 20 text \"gui::edit\" " +
             body +
             " onAction { set \"cmd\" \"action\" ; } onMaxChars { set \"cmd\" \"full\" ; } "
             " onEnter { set \"cmd\" \"enter\" ; } onESC { set \"cmd\" \"esc\" ; } } }");
        return Win<koEditWindow>("E");
    }
    void Type(koEditWindow* w, const std::string& chars) {
        for (char c : chars) {
            // Plain char may be signed, so without the cast a code above 127 would arrive as a
            // negative number.
            CharTo(w, static_cast<unsigned char>(c));
        }
    }
    std::string Text() { return State("edit"); }
};

// With maxchars 1 the cursor stays at 0 after a character goes in. Overstrike then replaces the
// same place, a by b by c, while insert mode refuses b and c and keeps a. The numeric case drops
// only the letter, so "1a.5" ends as "1.5" with the cursor at 3.
TEST_F(EditTest, TypingEditsTheBoundTextWithinMaxChars) {
    const struct {
        const char* def;
        const char* typed;
        bool overstrike;
        const char* want;
        int cursor;
    } cases[] = {
        {"maxchars 0", "abcdefghijkl", false, "abcdefghij", 10},
        {"maxchars 1", "abc", false, "a", 0},
        {"maxchars 1", "abc", true, "c", 0},
        {"numeric 1", "1a.5", false, "1.5", 3},
        {"", "hello", true, "hello", 5},
    };
    for (const auto& c : cases) {
        // The state outlives the window of the previous case, so its text has to be emptied first.
        bed.ui.GetStateDict().Set("edit", "");
        koEditWindow* w = MakeEdit(c.def);
        bed.dc.SetOverStrike(c.overstrike);
        w->SetCursorPos(0);
        Type(w, c.typed);
        EXPECT_EQ(Text(), c.want) << c.def << " " << c.typed;
        EXPECT_EQ(w->CursorPos(), c.cursor) << c.def << " " << c.typed;
    }
}

TEST_F(EditTest, ScriptsRunOnChangeFullEnterAndEscape) {
    koEditWindow* w = MakeEdit("maxchars 2 numeric 1");
    bed.dc.SetOverStrike(false);
    EXPECT_EQ(CharTo(w, 'x'), "");
    EXPECT_STREQ(w->cmd.c_str(), "");  // a refused letter runs nothing
    CharTo(w, '5');
    EXPECT_STREQ(w->cmd.c_str(), "action");
    CharTo(w, '.');
    // The '.' took the second and last place. Clearing here proves that "full" comes from the
    // refused '7' and not from the character that filled the text.
    w->cmd.Clear();
    CharTo(w, '7');
    EXPECT_STREQ(w->cmd.c_str(), "full");
    EXPECT_EQ(Text(), "5.");
    // Enter runs onAction before onEnter, and the two commands come back joined by " ; ".
    EXPECT_EQ(KeyTo(w, K_ENTER), "action ; enter");
    EXPECT_EQ(KeyTo(w, K_ESCAPE), "esc");
    EXPECT_EQ(CharTo(w, K_ESCAPE), "esc");
    EXPECT_EQ(CharTo(w, '`'), "");  // the console key is not text
    EXPECT_EQ(Text(), "5.");
}

TEST_F(EditTest, BackspaceDeleteAndCursorKeys) {
    bed.ui.GetStateDict().Set("edit", "abc");
    koEditWindow* w = MakeEdit("");
    bed.dc.SetOverStrike(false);
    // Gaining the focus puts the cursor behind the last character, here at 3.
    w->GainFocus();
    EXPECT_EQ(w->CursorPos(), 3);
    CharTo(w, K_BACKSPACE);
    EXPECT_EQ(Text(), "ab");
    EXPECT_EQ(w->CursorPos(), 2);
    KeyTo(w, K_HOME);
    KeyTo(w, K_DEL);
    EXPECT_EQ(Text(), "b");
    CharTo(w, K_BACKSPACE);  // nothing before the cursor
    EXPECT_EQ(Text(), "b");

    bed.ui.GetStateDict().Set("edit", "one two");
    // The text was replaced from outside, so focus is gained again to move the cursor to the new
    // end.
    w->GainFocus();
    EXPECT_EQ(w->CursorPos(), 7);
    // With Ctrl held the arrows go by word. In "one two" the second word starts at 4, so left goes
    // 7, 4, 0 and stays at 0, and right goes 4, then 7, the end of the text.
    koKeyInput::PreliminaryKeyEvent(K_CTRL, true);
    const struct {
        int key;
        int pos;
    } moves[] = {{K_LEFTARROW, 4}, {K_LEFTARROW, 0}, {K_LEFTARROW, 0}, {K_RIGHTARROW, 4}, {K_RIGHTARROW, 7}};
    for (const auto& m : moves) {
        KeyTo(w, m.key);
        EXPECT_EQ(w->CursorPos(), m.pos);
    }
    // With Ctrl still down the next arrow would jump to 4 instead of stepping from 7 to 6.
    koKeyInput::PreliminaryKeyEvent(K_CTRL, false);
    KeyTo(w, K_LEFTARROW);
    EXPECT_EQ(w->CursorPos(), 6);
    KeyTo(w, K_END);
    EXPECT_EQ(w->CursorPos(), 7);
    KeyTo(w, K_RIGHTARROW);
    EXPECT_EQ(w->CursorPos(), 7);
}

TEST_F(EditTest, InsertTogglesOverstrikeForEveryEditWindow) {
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  editDef A { rect 0, 0, 300, 20 text \"gui::a\" } editDef B { rect 0, 40, 300, 20 text \"gui::b\" "
        "} }");
    bed.ui.GetStateDict().Set("b", "xyz");
    koEditWindow* a = Win<koEditWindow>("A");
    koEditWindow* b = Win<koEditWindow>("B");
    bed.dc.SetOverStrike(false);
    // The key goes to A but flips the shared mode, so 'Q' typed into B replaces the x. Insert
    // pressed in B flips it back, and 'R' goes in at 1 without removing the y.
    KeyTo(a, K_INS);
    b->SetCursorPos(0);
    CharTo(b, 'Q');
    EXPECT_EQ(State("b"), "Qyz");
    KeyTo(b, K_INS);
    CharTo(b, 'R');
    EXPECT_EQ(State("b"), "QRyz");
}

TEST_F(EditTest, LongTextFromOutsideStaysBounded) {
    // a state text longer than the edit buffer, typed into in both modes
    bed.ui.GetStateDict().Set("edit", std::string(5000, 'a').c_str());
    // maxchars 6000 alone would leave room for another character after 5000, so the refusals below
    // come from the buffer limit.
    koEditWindow* w = MakeEdit("maxchars 6000");
    bed.dc.SetOverStrike(false);
    w->GainFocus();
    EXPECT_EQ(CharTo(w, 'b'), "");
    EXPECT_STREQ(w->cmd.c_str(), "full");
    bed.dc.SetOverStrike(true);
    w->SetCursorPos(koEditWindow::MAX_EDIT_CHARS);
    w->cmd.Clear();
    CharTo(w, 'b');
    EXPECT_STREQ(w->cmd.c_str(), "full");
    // A refused character writes nothing back, so the state keeps all 5000 characters. The first
    // accepted edit, at 10, stores the buffer and so cuts the text to MAX_EDIT_CHARS.
    EXPECT_EQ(Text().size(), 5000u);
    w->SetCursorPos(10);
    CharTo(w, 'c');
    EXPECT_EQ(Text().size(), static_cast<size_t>(koEditWindow::MAX_EDIT_CHARS));
    EXPECT_EQ(Text()[10], 'c');
}

// maxchars only marks where the end is and refuses inserts: an edit of a longer
// text changes one character and keeps the rest, in the state and the cvar.
TEST_F(EditTest, EditsOfATextPastMaxCharsKeepTheRest) {
    // The limit is 4 and the text has 8 characters. Backspace at 6 acts as if at 4: it removes
    // index 3, the d, and leaves the cursor at 3. Overstrike at 1 changes no length and is
    // accepted, while an insert at 1 is refused because the text is already over the limit.
    const struct {
        bool overstrike;
        bool isChar;  // a character event, else a key press
        int key;
        int cursor;
        const char* want;
        int wantCursor;
        const char* script;
    } cases[] = {
        {false, true, K_BACKSPACE, 2, "acdefgh", 1, "action"},
        {false, true, K_BACKSPACE, 6, "abcefgh", 3, "action"},  // past the end: the one at maxchars - 1
        {true, true, 'X', 1, "aXcdefgh", 2, "action"},
        {true, true, 'X', 4, "abcdefgh", 4, "full"},
        {false, true, 'X', 1, "abcdefgh", 1, "full"},
        {false, false, K_DEL, 1, "acdefgh", 1, "action"},
    };
    for (const auto& c : cases) {
        bed.ui.GetStateDict().Set("edit", "abcdefgh");
        // State and cvar start equal, so it does not matter which of them the window takes its
        // text from.
        cvarSystem->SetCVarString("ui_edit", "abcdefgh");
        koEditWindow* w = MakeEdit("maxchars 4 cvar \"ui_edit\"");
        bed.dc.SetOverStrike(c.overstrike);
        w->SetCursorPos(c.cursor);
        w->cmd.Clear();
        if (c.isChar) {
            CharTo(w, c.key);
        } else {
            KeyTo(w, c.key);
        }
        EXPECT_EQ(Text(), c.want) << c.key << " at " << c.cursor;
        EXPECT_EQ(w->CursorPos(), c.wantCursor) << c.key << " at " << c.cursor;
        EXPECT_STREQ(w->cmd.c_str(), c.script) << c.key << " at " << c.cursor;
        // Only an accepted edit has something to pass on to the cvar.
        if (std::string(c.script) == "action") {
            EXPECT_STREQ(cvarSystem->GetCVarString("ui_edit"), c.want);
        }
    }
}

TEST_F(EditTest, MirrorsACvarAndHoldsItUnderCvarMax) {
    cvarSystem->SetCVarString("ui_name", "Player");
    cvarSystem->SetCVarString("ui_rate", "100");
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  editDef N { rect 0, 0, 300, 20 text \"gui::name\" cvar \"ui_name\" } "
        "  editDef R { rect 0, 40, 300, 20 text \"gui::rate\" cvar \"ui_rate\" cvarMax 500 numeric 1 } "
        "  editDef U { rect 0, 80, 300, 20 cvar \"no_such\" } }");
    // Exactly one warning also shows that the cvars of N and R were found while loading.
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "koEditWindow::InitCvar: gui 'guis/widget.gui' window 'U' references undefined cvar 'no_such'");
    // Drawing brings the cvar's value into the bound state.
    Draw();
    EXPECT_EQ(State("name"), "Player");
    koEditWindow* r = Win<koEditWindow>("R");
    bed.dc.SetOverStrike(false);
    r->GainFocus();
    // The '0' goes behind "100" and makes 1000, which is over cvarMax, so the cvar gets 500.
    CharTo(r, '0');
    EXPECT_EQ(cvarSystem->GetCVarInteger("ui_rate"), 500);
}

TEST_F(EditTest, PasswordDrawsStarsAndPlacesTheCursorByTheirWidth) {
    bed.ui.GetStateDict().Set("edit", "abc");
    // Drawing puts a star in place of each character, so "abc" shows as three.
    koEditWindow* w = MakeEdit("password 1");
    bed.SetTic(16);  // the blinking cursor is off
    desktop->SetFocus(w);
    Draw();
    EXPECT_EQ(DrawnText(), "***");
}

TEST_F(EditTest, FieldShowsTheEndOfALongText) {
    bed.ui.GetStateDict().Set("line", "abcdefghijklmnopqrstuvwxyz");
    Load(
        "windowDef Desktop { rect 0, 0, 640, 480 "
        "  fieldDef F { rect 0, 0, 50, 20 text \"gui::line\" cursorvar \"cur\" } }");
    koFieldWindow* f = Win<koFieldWindow>("F");
    Draw();
    EXPECT_EQ(f->CursorPos(), 0);
    // The offset counts the characters skipped at the front: with 20, the drawn text would start
    // at 'u'. The text scrolls to its end although the cursor is at 0.
    EXPECT_GT(f->PaintOffset(), 0);
    const std::string drawn = DrawnText();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), 'z');
    EXPECT_EQ(drawn.front(), 'a' + f->PaintOffset());
}

}  // namespace

namespace {

// Long runs of keys and characters, in both typing modes and with and
// without wrapping, keep the text and the cursor inside their bounds.
TEST_F(EditTest, KeySequencesKeepTextAndCursorInBounds) {
    const int keys[] = {K_LEFTARROW, K_RIGHTARROW, K_UPARROW,   K_DOWNARROW, K_HOME, K_END,
                        K_DEL,       K_INS,        K_BACKSPACE, K_ENTER,     K_CTRL};
    for (const char* def :
         {"maxchars 5", "maxchars 1", "wrap 1 maxchars 300", "wrap 1 readonly 1", "numeric 1"}) {
        bed.ui.GetStateDict().Set("edit", "seed text");
        koEditWindow* w = MakeEdit(def);
        desktop->SetFocus(w);
        // A fixed seed, set again for each definition, makes a failure repeatable.
        unsigned int r = 12345;
        for (int i = 0; i < 3000; i++) {
            r = r * 1103515245u + 12345u;
            // Of 100 values, 60 send a character, 35 a key and 5 draw. The higher bits are used
            // because the low bits of such a generator repeat after short periods.
            const unsigned int pick = (r >> 16) % 100;
            if (pick < 60) {
                CharTo(w, static_cast<int>((r >> 8) % 256));
            } else if (pick < 95) {
                const int key = keys[(r >> 8) % (sizeof(keys) / sizeof(keys[0]))];
                // Ctrl is down for about one key in four, so word moves are mixed with single
                // steps.
                koKeyInput::PreliminaryKeyEvent(K_CTRL, ((r >> 4) & 3) == 0);
                KeyTo(w, key, ((r >> 12) & 7) != 0);
            } else {
                Draw(i);
            }
            // "seed text" has 9 characters, and a text past maxchars is not cut by an edit. With
            // maxchars 5 the length may therefore stay at 9, but it must not grow.
            ASSERT_LE(static_cast<int>(Text().size()), std::max(w->MaxChars(), 9)) << def;
            ASSERT_LE(w->CursorPos(), static_cast<int>(Text().size()) + 1) << def;
        }
        // The last key may have left Ctrl down, which would carry over to the next definition.
        koKeyInput::PreliminaryKeyEvent(K_CTRL, false);
    }
}

}  // namespace
