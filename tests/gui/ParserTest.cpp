/*
 * Parses GUI definition text into window trees and checks flags, scripts, events, variables, name
 * lookups, memory counts and warnings. Text passes through a lexer into koWindow::Parse and, if
 * that succeeds, FixupParms; the desktop is then read directly or written out as an indented dump
 * and compared. Warnings gather in services.common, so a test that loops over several texts clears
 * them before each load.
 */
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui/GuiFixture.h"
#include "gui/GuiScript.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Token.h"

namespace {

// Adjacent quoted strings must stay separate tokens, because a statement such as set "cmd" "quit"
// passes each string as its own argument. Errors come as warnings, which the tests of broken input
// look for.
constexpr int GUI_LEXER_FLAGS =
    LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT;

class ParserTest : public koGuiTest {
protected:
    // Reads a whole definition the way the loader does: the top keyword,
    // then the desktop's body, then the fix-up.
    koWindow* Load(const std::string& text, bool* ok = nullptr) {
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "test.gui", GUI_LEXER_FLAGS);
        koToken token;
        // Parse starts at the window's name, so the keyword before it is consumed here and kept as
        // the definition type that Dump prints.
        src.ReadToken(&token);
        desktop->SetWindowDefType(token.c_str());
        const bool parsed = desktop->Parse(&src, false);
        // After a failed parse the desktop is still returned, without the fix-up, so that tests
        // can dump what was read up to the failure.
        if (parsed) {
            desktop->FixupParms();
        }
        if (ok != nullptr) {
            *ok = parsed;
        }
        return desktop;
    }
    // Writes one line per window, indented two spaces per level, with flags in hex, statement
    // counts in brackets and variables as name=value. The .tree fixture files hold this format, so
    // a change here means changing them and the expected text in the tests.
    static void Dump(const koWindow* w, std::string& out, int depth = 0) {
        out += std::string(depth * 2, ' ') + w->GetDefKeyword().c_str() + " " + w->GetName();
        char buf[64];
        std::snprintf(buf, sizeof(buf), " flags=%x", w->GetFlags());
        out += buf;
        for (int i = 0; i < SCRIPT_COUNT; i++) {
            if (w->GetScript(i) != nullptr) {
                out += std::string(" ") + koWindow::ScriptNames[i] + "(" +
                       std::to_string(w->GetScript(i)->Num()) + ")";
            }
        }
        for (int i = 0; i < w->NumTimeLineEvents(); i++) {
            out += " onTime" + std::to_string(w->TimeLineEvent(i)->time);
        }
        for (int i = 0; i < w->NumNamedEvents(); i++) {
            out += std::string(" named:") + w->NamedEvent(i)->mName.c_str();
        }
        for (int i = 0; i < w->NumDefinedVars(); i++) {
            const koWinVar* v = w->definedVars[i];
            out += std::string(" ") + v->GetName() + "=" + v->c_str();
        }
        out += "\n";
        for (int i = 0; i < w->ChildCount(); i++) {
            Dump(w->children[i], out, depth + 1);
        }
    }
    std::string Tree(const std::string& text) {
        std::string out;
        Dump(Load(text), out);
        return out;
    }
    koWindow* desktop = nullptr;
};

// A time after + counts from the event before it, with or without a space: 100, then 100 + 50 =
// 150, then 150 + 25 = 175. The second Button continues the first, so the dump has one Button
// line. Its two onAction blocks are not joined, so one statement is counted, not two.
TEST_F(ParserTest, TreeOfAMenu) {
    const char* gui =
        "windowDef Desktop {\n"
        "  rect 0, 0, 640, 480\n"
        "  menugui 1\n"
        "  definefloat fade 1\n"
        "  onNamedEvent Show { set \"cmd\" \"play beep\" ; }\n"
        "  onTime 100 { set \"text\" \"a\" ; }\n"
        "  onTime + 50 { }\n"
        "  onTime +25 { }\n"
        "  windowDef Button {\n"
        "    SHOWTIME 1\n"
        "    onAction { if 1 { set \"cmd\" \"quit\" ; } else { evalRegs ; } }\n"
        "    onAction { set \"cmd\" \"quit\" ; }\n"
        "    level 3\n"
        "    speed 1.5\n"
        "    label \"hello\"\n"
        "    words one two three\n"
        "    definevec4 Tint 1, 2, 3, 4\n"
        "  }\n"
        "  listDef Items { }\n"
        "  animationDef Anim { }\n"
        "  windowDef Button { nowrap 1 }\n"
        "}\n";
    const std::string tree = Tree(gui);
    // Names the parser has no keyword for, such as level or words, become variables typed by their
    // value: 3 stays whole, 1.5 prints as 1.500000. The definevec4 inside Button puts tint on the
    // desktop, in lower case. The list window gains a _scrollerWinV child that the text never
    // mentions.
    EXPECT_EQ(
        tree,
        "windowDef Desktop flags=100000 onTime100 onTime150 onTime175 named:Show fade=1.000000 tint=1 2 3 4\n"
        "  windowDef Button flags=8800 onAction(1) level=3 speed=1.500000 label=hello words=one two three\n"
        "  windowDef Items flags=800\n"
        "    windowDef _scrollerWinV flags=4000\n"
        "  animationDef Anim flags=0\n")
        << tree;
    EXPECT_FALSE(static_cast<bool>(desktop->visible));  // hidden by the animation child
    for (const std::string& w : services.common.warnings) {
        ADD_FAILURE() << w;
    }
}

// The walk every name lookup once made: the first drawn window of that name
// below `w` in depth-first order.
const drawWin_t* WalkFind(koWindow* w, const char* name) {
    for (int i = 0; i < w->drawWindows.Num(); i++) {
        if (w->drawWindows[i].win->name.Icmp(name) == 0) {
            return &w->drawWindows[i];
        }
        if (const drawWin_t* found = WalkFind(w->drawWindows[i].win, name)) {
            return found;
        }
    }
    return nullptr;
}

void AllWindows(koWindow* w, std::vector<koWindow*>& out) {
    out.push_back(w);
    for (int i = 0; i < w->drawWindows.Num(); i++) {
        AllWindows(w->drawWindows[i].win, out);
    }
}

// Names are looked up in an index of the tree, which answers as the walk
// does: the same names in several subtrees, definitions that continue an
// earlier window (also from below its parent, in other case), scroll bars
// inserted by list windows and a subtree rebuilt by a later definition.
TEST_F(ParserTest, NameLookupsAnswerAsTheDepthFirstWalk) {
    // Eighteen windows result. The desktop, a, x, y and b are five; the second b continues a's b
    // and adds two, making seven; l, its x and a scroll bar make ten; c with its own a, B and x
    // makes fourteen. A continues the first a and adds z and x, the later z adds q, and the inner
    // Desktop continues the desktop itself with d.
    const char* gui =
        "windowDef Desktop {\n"
        "  windowDef a { windowDef x { windowDef y { } } windowDef b { } }\n"
        "  windowDef b { windowDef x { } windowDef Y { } }\n"
        "  listDef l { windowDef x { } }\n"
        "  windowDef c { windowDef a { } windowDef B { windowDef x { } } }\n"
        "  windowDef A { windowDef z { windowDef x { } } }\n"
        "  windowDef z { windowDef q { } }\n"
        "  windowDef Desktop { windowDef d { } }\n"
        "}\n";
    const char* names[] = {"desktop",       "a",    "b", "c", "d", "x", "y", "z", "q", "l", "fresh",
                           "_scrollerWinV", "none", ""};
    const auto check = [&](size_t numWindows) {
        std::vector<koWindow*> windows;
        AllWindows(desktop, windows);
        ASSERT_EQ(windows.size(), numWindows);
        for (koWindow* w : windows) {
            for (const char* name : names) {
                drawWin_t* got = w->FindChildByName(name);
                // A window asked for its own name returns itself, while WalkFind looks only below
                // its argument, so this case is checked apart.
                if (w->name.Icmp(name) == 0) {
                    ASSERT_NE(got, nullptr);
                    EXPECT_EQ(got->win, w);
                } else {
                    EXPECT_EQ(got, WalkFind(w, name)) << w->name.c_str() << " / " << name;
                }
            }
        }
    };
    Load(gui);
    check(18);
    // read again into the same tree, every window rebuilt, with a second
    // definition of b that continues it
    std::string again = gui;
    const std::string continued = "  windowDef Desktop { windowDef d { } }\n";
    again.replace(again.find(continued), continued.size(),
                  "  windowDef b { windowDef Fresh { windowDef x { } } }\n");
    koParser src(again.c_str(), static_cast<int>(again.size()), "test.gui", GUI_LEXER_FLAGS);
    koToken token;
    src.ReadToken(&token);
    // With rebuild on, a later definition drops the children an earlier one gave: A leaves a with
    // z alone, and z ends with q alone. The last b therefore finds c's B, since a's b is gone, and
    // leaves it with Fresh and x. Twelve remain: desktop, a, z, q, l, its x and scroll bar, c, its
    // a, B, Fresh and x.
    ASSERT_TRUE(desktop->Parse(&src, true));
    check(12);
}

// A definition of many sibling windows looks each new name up once in the
// index instead of walking all the siblings before it.
TEST_F(ParserTest, ManySiblingsAreEachFound) {
    const int count = 20000;
    std::string gui = "windowDef Desktop {\n";
    for (int i = 0; i < count; i++) {
        gui += "windowDef w" + std::to_string(i) + " { }\n";
    }
    gui += "}\n";
    Load(gui);
    ASSERT_EQ(desktop->GetChildCount(), count);
    // Samples 21 windows, from w0 to w19940. They are asked for with a capital W, so the lookup
    // has to ignore case.
    for (int i = 0; i < count; i += 997) {
        const drawWin_t* found = desktop->FindChildByName(("W" + std::to_string(i)).c_str());
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->win, desktop->GetChild(i));
    }
}

// The memory listing counts the time-line and named events: each record
// and its script list.
TEST_F(ParserTest, AllocatedCountsTimeLineAndNamedEvents) {
    const int bare = Load("windowDef Desktop { }")->Allocated();
    koWindow* w = Load(
        "windowDef Desktop { onTime 10 { set \"text\" \"a\" ; } "
        "onNamedEvent Show { set \"text\" \"b\" ; set \"text\" \"c\" ; } }");
    ASSERT_EQ(w->NumTimeLineEvents(), 1);
    ASSERT_EQ(w->NumNamedEvents(), 1);
    // An event costs its record plus the Size of its script list. What a desktop without events
    // allocates is in bare, so the sum isolates the events.
    const int events = static_cast<int>(sizeof(onTimeEvent_t) + sizeof(koNamedEvent)) +
                       w->TimeLineEvent(0)->event->Size() + w->NamedEvent(0)->mEvent->Size();
    EXPECT_EQ(w->Allocated(), bare + events);
    EXPECT_EQ(w->Size(), static_cast<int>(sizeof(*w)) + bare + events);
}

TEST_F(ParserTest, BareKeywordAtTheEndIsTrue) {
    bool ok = true;
    Load("windowDef Desktop {\n  bare", &ok);
    std::string out;
    Dump(desktop, out);
    EXPECT_NE(out.find("bare=1"), std::string::npos) << out;
}

TEST_F(ParserTest, CaseOfKeywords) {
    // capitalised event keywords are not event keywords: they declare a variable
    const std::string tree = Tree(
        "windowDef Desktop {\n"
        "  OnNamedEvent X\n"
        "  onNamedEvent Y { }\n"
        "  ListDef L { }\n"
        "}\n");
    EXPECT_NE(tree.find("named:Y"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("named:X"), std::string::npos) << tree;
    EXPECT_NE(tree.find("onnamedevent=X"), std::string::npos) << tree;
}

TEST_F(ParserTest, UnknownKeywordSwallowsTheClosingBrace) {
    bool ok = true;
    // The unknown word takes the next token, the brace, as its value. Nothing is left to close the
    // desktop, so Parse meets the end of the text and returns false.
    Load("windowDef Desktop {\n  stray }\n", &ok);
    EXPECT_FALSE(ok);
    std::string out;
    Dump(desktop, out);
    EXPECT_NE(out.find("stray=}"), std::string::npos) << out;
    EXPECT_FALSE(services.common.warnings.empty());  // "Unexpected end of file"
}

TEST_F(ParserTest, ExpressionsOfRegisterEntries) {
    // Operators of equal rank group to the right: 10 - 2 + 3 is 10 - (2 + 3) = 5, not 11, and
    // 8/4/2 is 8/(4/2) = 4, not 1. The condition 1 picks 2, and % works on whole numbers, so 7.9 %
    // 2.5 is 7 % 2 = 1.
    Load("windowDef Desktop {\n  rect 10 - 2 + 3, 8/4/2, 1 ? 2 : 3 + 4, 7.9 % 2.5\n}\n");
    const koRectangle& r = desktop->rect;
    EXPECT_EQ(r.ToVec4(), koVec4(5, 4, 2, 1));
}

TEST_F(ParserTest, ScriptsRunAfterFixup) {
    Load(
        "windowDef Desktop {\n"
        "  windowDef B {\n"
        "    onAction { set \"cmd\" \"play\" \"beep\" ; set \"text\" \"done\" ; }\n"
        "    onEvent { set \"cmd\" \"quit\" ; runScript \"go\" }\n"
        "    onInit { if time < 0 { set \"cmd\" \"no\" ; } else { set \"cmd\" \"yes\" ; } }\n"
        "  }\n"
        "}\n");
    koWindow* b = desktop->children[0];
    b->GetScript(ON_ACTION)->Execute(b);
    EXPECT_STREQ(b->cmd.c_str(), "play \"beep\"");
    EXPECT_STREQ(b->text.c_str(), "done");
    b->cmd = "";
    // Index 6 is onEvent. runScript adds to cmd after a separator instead of replacing it, so cmd
    // is emptied between runs.
    b->GetScript(6)->Execute(b);
    EXPECT_STREQ(b->cmd.c_str(), "quit ; runScript go");
    b->cmd = "";
    b->GetScript(ON_INIT)->Execute(b);
    EXPECT_STREQ(b->cmd.c_str(), "yes");
}

// The alignment keywords read their value as the alignment tokens do: a
// quoted number counts as a number, and a word of the other axis is refused
// with a warning that leaves the field as it was.
TEST_F(ParserTest, ScreenAlignKeywordsReadTheirTokens) {
    // The number 7 ends as 2 without a warning. In the last two cases the refused word follows an
    // accepted one, so the expected 1 and 2 show that the earlier value stays.
    const struct {
        const char* body;
        int x, y;
        bool warns;
    } cases[] = {
        {"screenalignx \"2\" screenaligny \"1\"", 2, 1, false},
        {"SCREENALIGNH right screenalignv bottom", 2, 2, false},
        {"screenalignx 7 screenaligny center", 2, 0, false},
        {"screenalignx left screenalignx top", 1, 0, true},
        {"screenaligny bottom screenaligny left", 0, 2, true},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        Load(std::string("windowDef Desktop { ") + c.body + " }");
        EXPECT_EQ(desktop->screenAlignX, c.x) << c.body;
        EXPECT_EQ(desktop->screenAlignY, c.y) << c.body;
        EXPECT_EQ(!services.common.warnings.empty(), c.warns) << c.body;
    }
}

// Time-line times are pinned to the int range: a huge time, or a relative
// time on top of a large one, does not wrap into the past.
TEST_F(ParserTest, TimeLineTimesDoNotOverflow) {
    Load(
        "windowDef Desktop { onTime 99999999999 { } onTime + 2000000000 { } "
        "onTime 2000000000 { } onTime +2000000000 { } }");
    // INT_MAX is 2147483647. The first time exceeds it and is pinned, and adding 2000000000 leaves
    // it there. The third is kept as written, and 2000000000 + 2000000000 = 4000000000 is pinned
    // again.
    ASSERT_EQ(desktop->NumTimeLineEvents(), 4);
    EXPECT_EQ(desktop->TimeLineEvent(0)->time, INT_MAX);
    EXPECT_EQ(desktop->TimeLineEvent(1)->time, INT_MAX);
    EXPECT_EQ(desktop->TimeLineEvent(2)->time, 2000000000);
    EXPECT_EQ(desktop->TimeLineEvent(3)->time, INT_MAX);
}

TEST_F(ParserTest, BrokenInputIsReportedNotFatal) {
    const char* cases[] = {
        "windowDef Desktop { onNamedEvent",
        "windowDef Desktop { onTime",
        "windowDef Desktop { onTime + ",
        "windowDef Desktop { onAction { { } }",
        "windowDef Desktop { onAction { set \"a\"",
        "windowDef Desktop { windowDef",
        "windowDef Desktop { rect 1, 2,",
        "windowDef Desktop { onAction { bogus 1 ; } }",
    };
    for (const char* text : cases) {
        services.common.Clear();
        bool ok = true;
        Load(text, &ok);
        EXPECT_FALSE(services.common.warnings.empty()) << text;
    }
}

TEST_F(ParserTest, DeepNestingIsRefusedNotOverflowed) {
    auto repeat = [](const char* piece, int n) {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += piece;
        }
        return out;
    };
    // The texts nest in four ways: parentheses, operators, windows and if blocks. The chain of
    // minus signs nests too, since each one takes all that follows as its right side. Unlimited
    // recursion at such depths could exhaust the stack.
    const std::string cases[] = {
        "windowDef Desktop { rect " + repeat("(", 20000) + "1",
        "windowDef Desktop { rect " + repeat("1 - ", 20000) + "1, 2, 3, 4 }",
        "windowDef Desktop { " + repeat("windowDef w { ", 5000),
        "windowDef Desktop { onAction { " + repeat("if 1 { ", 5000),
    };
    for (const std::string& text : cases) {
        services.common.Clear();
        Load(text);
        EXPECT_FALSE(services.common.warnings.empty()) << text.substr(0, 40);
    }
}

// Each fixture definition is read and its tree dumped; the dump must match
// the text kept beside it.
TEST_F(ParserTest, FixtureFilesGiveTheirTrees) {
    for (const char* name : {"menu", "hud"}) {
        const std::string base = std::string(TW_TEST_DATA_DIR) + "/gui/" + name;
        std::ifstream gui(base + ".gui", std::ios::binary);
        std::ifstream tree(base + ".tree", std::ios::binary);
        ASSERT_TRUE(gui && tree) << base;
        std::stringstream text;
        std::stringstream expected;
        text << gui.rdbuf();
        expected << tree.rdbuf();
        services.common.Clear();
        EXPECT_EQ(Tree(text.str()), expected.str()) << name;
        // The message after << is built only when the check fails, so warnings[0] is read just
        // when there is a warning.
        EXPECT_TRUE(services.common.warnings.empty()) << name << ": " << services.common.warnings[0];
    }
}

}  // namespace
