/*
 * Exercises the in-game console: how printed text is wrapped into a ring of coloured cells,
 * scrolling, history, key handling, the sliding panel, and the overlays drawn beside it. Tests
 * print or send events to the global console, then read its cells and fields directly or ask a
 * recording renderer what was drawn at a given height. Drawing uses a virtual screen of 640 by
 * 480, and time moves only when a test sets the clock variables. Because the console is shared,
 * the fixture clears it before each test and shuts it down afterwards.
 */
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/ConsoleLocal.h"
#include "framework/KeyInput.h"
#include "framework/NetworkStatus.h"
#include "library/Lib.h"
#include "support/RealCVars.h"
#include "support/RecordingRenderSystem.h"
#include "support/TestServices.h"

// Defined with the engine code; the fixture registers them with the cvar system it has just
// started.
extern koCVar com_showFPS;
extern koCVar com_showMemoryUsage;
extern koCVar com_showAsyncStats;

namespace {
// Made-up addresses that serve as identities. The tests only compare them with what was recorded,
// and nothing may dereference them.
const koMaterial* const font = reinterpret_cast<const koMaterial*>(0x1000);
const koMaterial* const white = reinterpret_cast<const koMaterial*>(0x2000);

// Prints reach the console as they do through the engine's common object.
class ForwardingCommon : public koTestCommon {
public:
    // Formats once and passes the finished text on, since a va_list cannot be walked a second time
    // without a copy. Text beyond the buffer is cut off.
    void VPrintf(const char* fmt, va_list arg) override {
        char text[4096];
        vsnprintf(text, sizeof(text), fmt, arg);
        printed += text;
        localConsole.Print(text);
    }
};

// Returns the characters of a row. A cell is 16 bits, with the character in the low byte and the
// colour index above it, so the mask drops the colour.
std::string Cells(koConsoleLocal& con, int line, int from, int count) {
    std::string out;
    for (int i = from; i < from + count; i++) {
        out += static_cast<char>(con.LinePtr(line)[i] & 0xff);
    }
    return out;
}
}  // namespace

class ConsoleTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    // Refers to the engine's single console, not a fresh one, so whatever SetUp does not reset
    // carries over from the test before.
    koConsoleLocal& con = localConsole;
    koRecordingRenderSystem rs;

    void SetUp() override {
        realCVars.Start();
        for (koCVar* cvar : {&con_speed, &con_notifyTime, &con_noPrint, &com_showFPS, &com_showMemoryUsage,
                             &com_showAsyncStats}) {
            localCVarSystem.Register(cvar);
        }
        koKeyInput::Init();
        com_frameTime = 0;
        com_ticNumber = 0;
        // Init does not get a new object to work on, so the ring, its line times and the positions
        // are zeroed by hand first.
        memset(con.lines, 0, sizeof(con.lines));
        memset(con.lineTimes, 0, sizeof(con.lineTimes));
        con.currentLine = con.column = con.bottomLine = 0;
        con.Init();
        // Set after Init, so that later draws carry the two marker addresses.
        con.fontMaterial = font;
        con.whiteMaterial = white;
        services.common.Clear();
    }
    void TearDown() override {
        con.Shutdown();
        // Releases shift, which one test leaves held down; otherwise it would change the meaning
        // of the console key in later tests.
        koKeyInput::PreliminaryKeyEvent(K_SHIFT, false);
        koKeyInput::Shutdown();
        realCVars.Stop();
    }
    void Enter(const char* line) {
        con.inputField.SetBuffer(line);
        con.KeyDownEvent(K_ENTER);
    }
    // Returns whether the console consumed the key, which is what decides if the rest of the game
    // would see it.
    bool Key(int key, bool down, bool force = false) {
        sysEvent_t ev = {SE_KEY, key, down ? 1 : 0, 0, nullptr};
        return con.ProcessEvent(&ev, force);
    }
};

TEST_F(ConsoleTest, WordsWrapWhole) {
    EXPECT_EQ(con.lineWidth, 78);
    // 70 + 20 cells exceed the 78 of a row, so the word moves down as a unit and row 0 keeps only
    // the spaces.
    con.Print((std::string(70, ' ') + std::string(20, 'w')).c_str());
    EXPECT_EQ(con.currentLine, 1);
    EXPECT_EQ(Cells(con, 1, 0, 21), std::string(20, 'w') + " ");
    EXPECT_EQ(con.column, 20);

    con.Print("\n");
    // A word longer than a row cannot be moved whole, so it is split where it stands: 73 letters
    // after the five spaces fill the row, and the other 27 go to the next.
    con.Print((std::string(5, ' ') + std::string(100, 'L')).c_str());
    EXPECT_EQ(Cells(con, 2, 4, 74), " " + std::string(73, 'L'));
    EXPECT_EQ(Cells(con, 3, 0, 28), std::string(27, 'L') + " ");
    EXPECT_EQ(con.column, 27);
}

TEST_F(ConsoleTest, ColourEscapesTabsAndLoneCarets) {
    // The escapes take up no cells; they set the colour of the cells that follow. After ^0 the
    // stored index is 10, not 0.
    con.Print("^1red^0 back\n");
    const int16_t* line = con.LinePtr(0);
    EXPECT_EQ(line[0], (1 << 8) | 'r');
    EXPECT_EQ(line[2], (1 << 8) | 'd');
    EXPECT_EQ(line[3], (10 << 8) | ' ');
    EXPECT_EQ(line[4], (10 << 8) | 'b');

    // A caret followed by a space, or by the end of the text, is an ordinary character and must be
    // kept.
    con.Print("a^ ^");
    EXPECT_EQ(Cells(con, 1, 0, 4), "a^ ^");

    // A tab moves on to the next multiple of four and by at least one cell, so column 4 goes to 8
    // instead of staying.
    struct {
        const char* text;
        int column;
    } tabs[] = {{"\nab\t", 4}, {"\nabcd\t", 8}, {"\n\t", 4}};
    for (const auto& t : tabs) {
        con.Print(t.text);
        EXPECT_EQ(con.column, t.column) << t.text + 1;
    }
    con.Print(("\n" + std::string(76, 'x') + "\t").c_str());
    EXPECT_EQ(con.column, 0) << "a tab reaching the line's end is a line feed";
}

TEST_F(ConsoleTest, ScrollingBackStaysInsideTheRing) {
    for (int i = 0; i < 20; i++) {
        con.Print("line\n");
    }
    // A page is two lines, so five of them leave the view ten lines above the newest.
    for (int i = 0; i < 5; i++) {
        con.PageUp();
    }
    EXPECT_EQ(con.currentLine - con.bottomLine, 10);
    con.Top();
    EXPECT_EQ(con.bottomLine, 0) << "before the ring wraps, line 0 is the oldest";
    con.Bottom();
    for (int i = 0; i < 1000; i++) {
        con.Print("more\n");
    }
    con.Top();
    // The ring has 768 lines, the current one included, so the oldest is 767 back.
    EXPECT_EQ(con.bottomLine, con.currentLine - 767) << "home is the oldest line the ring still holds";
    con.Bottom();
    for (int i = 0; i < 2; i++) {
        con.PageUp();
    }
    // The view is four lines back when this printing starts. It does not follow the new text, but
    // it cannot stay on lines that are overwritten either, so it is carried along at the oldest
    // one.
    for (int i = 0; i < 1000; i++) {
        con.Print("more\n");
    }
    EXPECT_EQ(con.bottomLine, con.currentLine - 767);
    for (int i = 0; i < 500; i++) {
        con.PageUp();
    }
    EXPECT_EQ(con.bottomLine, con.currentLine - 767);
    // 500 pages of two lines exceed the 767 lines to cover, so this also shows that paging down
    // stops at the newest line.
    for (int i = 0; i < 500; i++) {
        con.PageDown();
    }
    EXPECT_EQ(con.bottomLine, con.currentLine);
}

// The virtual width stays 640, so a wider window gets narrower characters. At 200 by 480 there is
// room for 200 / 8 = 25 columns of 640 / 25 = 25.6 units, and two columns of margin leave 23. The
// extreme shapes reach the limits of 2 and 64 units and of 255 cells, and a screen of size 0 is
// treated as 640 by 480.
TEST_F(ConsoleTest, LayoutFollowsTheScreenShape) {
    struct {
        int w, h, lineWidth;
        float small, big;
    } cases[] = {
        {640, 480, 78, 8.0f, 16.0f},  {1280, 480, 158, 4.0f, 8.0f}, {200, 480, 23, 25.6f, 51.2f},
        {3000, 100, 255, 2.0f, 4.0f}, {10, 480, 8, 64.0f, 128.0f},  {0, 0, 78, 8.0f, 16.0f},
    };
    for (const auto& c : cases) {
        rs.screenWidth = c.w;
        rs.screenHeight = c.h;
        con.UpdateLayoutMetrics(true);
        EXPECT_EQ(con.lineWidth, c.lineWidth) << c.w << "x" << c.h;
        EXPECT_NEAR(con.smallCharWidth, c.small, 1e-4f) << c.w << "x" << c.h;
        EXPECT_NEAR(con.bigCharWidth, c.big, 1e-4f) << c.w << "x" << c.h;
        EXPECT_EQ(con.inputField.GetWidthInChars(), c.lineWidth);
    }
}

TEST_F(ConsoleTest, ANewLineWidthRewrapsEverythingAndKeepsTheScrollBack) {
    const std::string longLine(100, 'q');
    con.Print((longLine + "\n").c_str());
    for (int i = 0; i < 30; i++) {
        con.Print("filler\n");
    }
    for (int i = 0; i < 5; i++) {
        con.PageUp();
    }
    // At 78 cells the long line takes two rows, and the 30 short ones follow, which puts the
    // current line at 32.
    EXPECT_EQ(con.currentLine, 32);

    rs.screenWidth = 1280;
    // The new width is noticed by the next print, which lays the kept text out again. The long
    // line now fits one row, so the current line is 31, while the view stays ten lines back.
    con.Print("x");
    EXPECT_EQ(con.lineWidth, 158);
    EXPECT_EQ(Cells(con, 0, 0, 101), longLine + " ") << "the long line is whole again";
    EXPECT_EQ(con.currentLine, 31);
    EXPECT_EQ(con.currentLine - con.bottomLine, 10);
}

TEST(PrintedTextTest, KeepsTheLastCharactersWhateverTheChunkSizes) {
    const size_t capacity = 10;
    const std::vector<std::vector<std::string>> cases = {
        {"abc", "defg"},                        // below the cap
        {"0123456789"},                         // exactly the cap
        {"0123456", "789ab"},                   // crosses the cap while growing
        {"0123456789abcdef"},                   // one chunk beyond the cap
        {"012345678", "9ab", "cdefghij", "k"},  // wraps round more than once
        {"0123", "456789abcdefghij"},           // a chunk beyond the cap after a partial fill
        {"01234", "56789", "abcde", "fghij"},   // chunks ending exactly at the ring's end
    };
    for (const std::vector<std::string>& chunks : cases) {
        koPrintedText text(static_cast<int>(capacity));
        std::string all;
        for (const std::string& chunk : chunks) {
            text.Append(chunk.c_str());
            all += chunk;
            // The expected text is the last ten characters of what was appended since the start:
            // 0123456789abcdef must leave 6789abcdef, however the chunks were cut.
            const std::string expected = all.size() > capacity ? all.substr(all.size() - capacity) : all;
            EXPECT_EQ(text.Linear(), expected) << all;
            EXPECT_EQ(text.Length(), static_cast<int>(expected.size())) << all;
        }
        text.Clear();
        EXPECT_EQ(text.Linear(), "");
        // Appending after Clear shows that the write position was reset too, not merely the
        // length.
        text.Append("xy");
        EXPECT_EQ(text.Linear(), "xy") << "a cleared text starts again";
    }
}

TEST_F(ConsoleTest, RewrapAfterTheKeptTextWrappedShowsTheNewestLines) {
    const std::string filler(99, 'f');
    // Prints 100 characters a time, newline included, until the kept text is 5000 characters past
    // its limit and has dropped its oldest part.
    for (int printed = 0; printed < CON_MAX_PRINTED_TEXT + 50 * 100; printed += 100) {
        con.Print((filler + "\n").c_str());
    }
    con.Print("last words\n");
    rs.screenWidth = 1280;
    con.Print("x");
    EXPECT_EQ(con.printedText.Length(), CON_MAX_PRINTED_TEXT);
    // The rewrap starts from text whose beginning was cut, but the newest rows must come out
    // complete and in order.
    EXPECT_EQ(Cells(con, con.currentLine - 1, 0, 10), "last words");
    EXPECT_EQ(Cells(con, con.currentLine - 2, 0, 100), filler + " ");
}

TEST_F(ConsoleTest, HistoryKeepsTheLast64EntriesAcrossARestart) {
    // Of the entries 0 to 69 only the last 64 fit, so the oldest one left is 6.
    for (int i = 0; i < 70; i++) {
        Enter(("echo " + std::to_string(i)).c_str());
    }
    EXPECT_GT(cmdSystemLocal.GetBufferLength(), 0) << "entered lines go to the command buffer";
    const std::string& file = services.files.files["consolehistory.dat"];
    EXPECT_EQ(file.substr(0, 7), "echo 6\n");
    EXPECT_EQ(file.substr(file.size() - 8), "echo 69\n");

    con.Shutdown();
    con.Init();
    EXPECT_EQ(con.historyCount, 64);
    con.KeyDownEvent(K_UPARROW);
    EXPECT_STREQ(con.inputField.GetBuffer(), "echo 69");
    // More presses than there are entries: the walk back has to stop at the oldest and not wrap
    // round to the newest.
    for (int i = 0; i < 80; i++) {
        con.KeyDownEvent(K_UPARROW);
    }
    EXPECT_STREQ(con.inputField.GetBuffer(), "echo 6");
    con.KeyDownEvent(K_DOWNARROW);
    EXPECT_STREQ(con.inputField.GetBuffer(), "echo 7");

    services.files.files["consolehistory.dat"] = "one\r\n\ntwo";
    con.Shutdown();
    // Stored again after Shutdown, so whatever Shutdown does to the file, the load below sees
    // these bytes. The two fields are reset to make the console read the file anew.
    services.files.files["consolehistory.dat"] = "one\r\n\ntwo";
    con.historyLoaded = false;
    con.historyCount = 0;
    con.LoadCommandHistory();
    // The carriage return is dropped, an empty line counts as an entry, and the last line needs no
    // newline to be kept.
    ASSERT_EQ(con.historyCount, 3);
    EXPECT_STREQ(con.historyFields[0].GetBuffer(), "one");
    EXPECT_STREQ(con.historyFields[1].GetBuffer(), "");
    EXPECT_STREQ(con.historyFields[2].GetBuffer(), "two");
}

// Every entered line is echoed and kept in the history as typed.
TEST_F(ConsoleTest, LinesNamingPasswordsAreEchoedAndSavedAsTyped) {
    Enter("echo plain");
    Enter("set G_Password hunter2");
    Enter("net_serverPassword   swordfish");
    // The echo puts the prompt before the line, while the history file holds the bare text, runs
    // of spaces included.
    EXPECT_EQ(services.common.printed,
              "]echo plain\n]set G_Password hunter2\n]net_serverPassword   swordfish\n");
    EXPECT_EQ(services.files.files["consolehistory.dat"],
              "echo plain\nset G_Password hunter2\nnet_serverPassword   swordfish\n");
}

TEST_F(ConsoleTest, ConsoleKeyOpensAndCloses) {
    EXPECT_FALSE(Key('a', true)) << "a closed console lets keys pass";
    EXPECT_TRUE(Key('`', true));
    EXPECT_TRUE(con.Active());
    EXPECT_EQ(con.targetFraction, 0.5f);
    EXPECT_TRUE(localCVarSystem.GetCVarBool("ui_chat"));
    EXPECT_TRUE(Key('`', false)) << "the release is swallowed";
    // A key press also arrives as a character event. The console key's character is consumed
    // without reaching the input line, whereas an ordinary one is added to it.
    sysEvent_t ch = {SE_CHAR, '`', 0, 0, nullptr};
    EXPECT_TRUE(con.ProcessEvent(&ch, false));
    EXPECT_STREQ(con.inputField.GetBuffer(), "");
    ch.value = 'k';
    EXPECT_TRUE(con.ProcessEvent(&ch, false));
    EXPECT_STREQ(con.inputField.GetBuffer(), "k");

    EXPECT_TRUE(Key('~', true));
    EXPECT_FALSE(con.Active());
    EXPECT_FALSE(localCVarSystem.GetCVarBool("ui_chat"));

    // With shift held the console opens to a fifth of the screen rather than half.
    koKeyInput::PreliminaryKeyEvent(K_SHIFT, true);
    Key('~', true);
    EXPECT_EQ(con.targetFraction, 0.2f);
}

TEST_F(ConsoleTest, PanelSlidesAtTheConsoleSpeed) {
    con.SetDisplayFraction(0.5f);
    // The panel moves three screen heights a second by default: 0.3 after 100 ms and 0.48 after
    // 160. At 170 ms the step would give 0.51, which is held to the target of 0.5.
    com_frameTime = 100;
    con.UpdateDisplayFraction();
    EXPECT_NEAR(con.shownFraction, 0.3f, 1e-6f);
    com_frameTime = 160;
    con.UpdateDisplayFraction();
    EXPECT_LT(con.shownFraction, 0.5f);
    com_frameTime = 170;
    con.UpdateDisplayFraction();
    EXPECT_EQ(con.shownFraction, 0.5f);

    con.Close();
    // A speed of zero makes the panel jump to its target, even though the clock has not moved
    // since the last update.
    localCVarSystem.SetCVarString("con_speed", "0");
    con.SetDisplayFraction(0.5f);
    con.UpdateDisplayFraction();
    EXPECT_EQ(con.shownFraction, 0.5f);
}

TEST_F(ConsoleTest, ConDumpWritesTheTextWithoutColours) {
    ForwardingCommon forwarding;
    // Swaps the global common object so that what the commands print reaches the console. It is
    // put back before the checks because the replacement is local to this test.
    common = &forwarding;
    con.Print("^2first line   \n\tsecond\n");
    cmdSystemLocal.BufferCommandText(EXEC_NOW, "conDump log");
    cmdSystemLocal.BufferCommandText(EXEC_NOW, "conDump");
    common = &services.common;
    // Colour escapes and trailing spaces are gone and the tab has become four spaces. The dump
    // includes its own message, as that is printed before the rows are collected.
    EXPECT_EQ(services.files.files["log.txt"],
              "first line\r\n    second\r\nDumped console text to log.txt.\r\n\r\n");
    EXPECT_NE(forwarding.printed.find("usage: conDump <filename>\n"), std::string::npos);

    cmdSystemLocal.BufferCommandText(EXEC_NOW, "clear");
    // A cleared cell is a space in colour 5, not a zero.
    EXPECT_EQ(con.LinePtr(0)[0], (5 << 8) | ' ');
    EXPECT_EQ(con.printedText.Length(), 0);
}

TEST_F(ConsoleTest, FullScreenPanelRowsAndVersion) {
    for (int i = 0; i < 40; i++) {
        con.Print(("line" + std::to_string(i) + "\n").c_str());
    }
    con.Draw(true);
    auto pics = rs.Calls(koRecorded2D::STRETCH_PIC);
    ASSERT_GE(pics.size(), 2u);
    // The background covers 478 units and a two-unit line closes it at the bottom, which makes the
    // full 480.
    EXPECT_EQ(pics[0].material, white);
    EXPECT_EQ(pics[0].h, 478.0f);
    EXPECT_EQ(pics[0].w, 640.0f);
    EXPECT_EQ(pics[1].y, 478.0f);
    EXPECT_EQ(pics[1].h, 2.0f);

    char ver[256];
    // Only the version's first word is expected on the panel, so the copy is cut at the first
    // space.
    std::snprintf(ver, sizeof(ver), "%s", version);
    *std::strchr(ver, ' ') = '\0';
    EXPECT_EQ(rs.TextAt(456.0f), std::string(ver));
    float lastX = 0.0f;
    for (const koRecorded2D& c : pics) {
        if (c.y == 456.0f)
            lastX = c.x;
    }
    EXPECT_EQ(lastX + 8.0f, 640.0f) << "the version ends at the right edge";

    EXPECT_EQ(rs.TextAt(432.0f), "line39");
    EXPECT_EQ(rs.TextAt(-16.0f), "line11") << "29 rows, the last one off the top";
    EXPECT_EQ(rs.TextAt(-32.0f), "");
    EXPECT_EQ(rs.TextAt(448.0f).substr(0, 1), "]") << "the prompt";
    EXPECT_TRUE(con.Active());

    rs.Clear();
    con.PageUp();
    con.Draw(true);
    // When the view is scrolled back, a row of carets takes the lowest text row and the text
    // begins one row higher.
    EXPECT_EQ(rs.TextAt(432.0f), std::string(20, '^'));
    EXPECT_EQ(rs.TextAt(416.0f), "line37");
    EXPECT_EQ(rs.TextAt(-16.0f), "line10");

    rs.Clear();
    con.DrawSolidConsole(0.001f);
    EXPECT_TRUE(rs.calls.empty());
}

TEST_F(ConsoleTest, InputLineShowsPromptAndCompletionHighlight) {
    // Sets the panel height directly, without a slide; the input line then sits 32 units above it,
    // at 208.
    con.shownHeight = 240;
    com_ticNumber = 16;  // cursor off
    con.inputField.SetBuffer("abcdef");
    con.DrawInput();
    auto pics = rs.Calls(koRecorded2D::STRETCH_PIC);
    ASSERT_FALSE(pics.empty());
    EXPECT_EQ(pics[0].ch, ']');
    EXPECT_EQ(pics[0].x, 8.0f);
    EXPECT_EQ(pics[0].y, 208.0f);
    EXPECT_EQ(rs.TextAt(208.0f), "]abcdef");
    EXPECT_NEAR(pics[2].x - pics[1].x, 616.0f / 78.0f, 1e-4f);

    // Cycling through con... candidates shows the completed tail highlighted.
    con.inputField.SetBuffer("con");
    con.KeyDownEvent(K_TAB);
    con.KeyDownEvent(K_TAB);
    const float length = static_cast<float>(strlen(con.inputField.GetBuffer()));
    ASSERT_GT(length, 3.0f);
    rs.Clear();
    con.DrawInput();
    ASSERT_FALSE(rs.calls.empty());
    EXPECT_EQ(rs.calls[0].op, koRecorded2D::SET_COLOR);
    EXPECT_EQ(rs.calls[0].color.w, 0.45f);
    const koRecorded2D& mark = rs.calls[1];
    EXPECT_EQ(mark.material, white);
    // The prompt and margin take 16 units and the three typed letters 24, so the mark starts at
    // 40. It covers just the letters that completion added.
    EXPECT_EQ(mark.x, 40.0f);
    EXPECT_EQ(mark.y, 210.0f);
    EXPECT_EQ(mark.w, (length - 3.0f) * 8.0f);
    EXPECT_EQ(mark.h, 14.0f);
}

TEST_F(ConsoleTest, NotifyLinesShowForTheirTime) {
    com_frameTime = 1000;
    con.Print("fresh\n");
    con.Close();
    con.Print("fresh\n");
    com_frameTime = 3000;
    // The text is two seconds old here and still within its time. At 4100 it is 3.1 seconds old
    // and must be gone.
    con.Draw(false);
    EXPECT_EQ(rs.TextAt(0.0f), "") << "con_noPrint is on by default";

    localCVarSystem.SetCVarString("con_noPrint", "0");
    rs.Clear();
    con.Draw(false);
    EXPECT_EQ(rs.TextAt(0.0f), "fresh");
    rs.Clear();
    com_frameTime = 4100;
    con.Draw(false);
    EXPECT_EQ(rs.TextAt(0.0f), "");
}

TEST_F(ConsoleTest, FrameRateAndMemoryOverlays) {
    // The rate is averaged over several frames, so it is checked after the last of five calls.
    // Frames 16 ms apart make 62.5 a second, shown rounded as 63.
    for (int i = 0; i < 5; i++) {
        services.sys.milliseconds += 16;
        rs.Clear();
        EXPECT_EQ(SCR_DrawFPS(0.0f), 20.0f);
    }
    EXPECT_EQ(rs.TextAt(2.0f), "63fps");
    // The five glyphs alone, white, with nothing drawn behind them.
    auto pics = rs.Calls(koRecorded2D::STRETCH_PIC);
    ASSERT_EQ(pics.size(), 5u);
    // The text is right-aligned with a margin of 8: five glyphs of 16 units start at 640 - 8 - 80
    // = 552.
    EXPECT_EQ(pics[0].x, 640.0f - 8.0f - 5 * 16.0f);
    for (const koRecorded2D& p : pics) {
        EXPECT_EQ(p.w, 16.0f);
        EXPECT_EQ(p.material, font);
        EXPECT_EQ(p.color, colorWhite);
    }

    rs.Clear();
    // An overlay returns the height at which the next may start. Two rows of 20 turn 10 into 50,
    // with the text 2 units below the top of its row.
    EXPECT_EQ(SCR_DrawMemoryUsage(10.0f), 50.0f);
    EXPECT_EQ(rs.TextAt(12.0f).substr(0, 21), "totalallocatedmemory:");
    EXPECT_EQ(rs.TextAt(32.0f).substr(0, 11), "framealloc:");
}

// The networking's statistics overlay shows what the networking reports:
// the server's own delay, and the client's predicted frames beside its
// prediction time.
TEST_F(ConsoleTest, AsyncStatisticsShowTheNetworkingsFigures) {
    class koFixedStatus : public koNetworkStatus {
    public:
        bool server = true;
        bool IsServerActive() const override { return server; }
        bool IsClientActive() const override { return !server; }
        void GetServerStats(serverStats_t& stats) const override {
            stats.delay = 12;
            stats.outgoingRate = 4096;
            // Only client 3 has figures, so one client row is expected between the totals and the
            // averages.
            stats.clients[3].outgoingRate = 100;
            stats.clients[3].incomingRate = 50;
            stats.averages = "avrg";
        }
        void GetClientStats(clientStats_t& stats) const override {
            stats.prediction = 40;
            stats.predictedFrames = 3;
        }
    } fixed;
    // The overlay reads a global pointer. It is saved here and restored at the end, because the
    // replacement is destroyed with this test.
    koNetworkStatus* const engine = networkStatus;
    networkStatus = &fixed;

    // Five rows of 20 units. The rate of 4096 bytes is shown as 4 KB, and the spaces are missing
    // because blanks are not drawn as glyphs.
    EXPECT_EQ(SCR_DrawAsyncStats(0.0f), 100.0f);
    EXPECT_EQ(rs.TextAt(2.0f), "serverdelay=12msec");
    EXPECT_EQ(rs.TextAt(22.0f), "totaloutgoingrate=4KB/s");
    EXPECT_EQ(rs.TextAt(62.0f).substr(0, 9), "client3:o");
    EXPECT_EQ(rs.TextAt(82.0f), "avrg");

    rs.Clear();
    // The same flag answers both questions, so clearing it turns the object from an active server
    // into an active client.
    fixed.server = false;
    EXPECT_EQ(SCR_DrawAsyncStats(0.0f), 40.0f);
    EXPECT_EQ(rs.TextAt(2.0f), "packetloss=0%,clientprediction=40");
    EXPECT_EQ(rs.TextAt(22.0f), "predictedframes:3");
    networkStatus = engine;
}
