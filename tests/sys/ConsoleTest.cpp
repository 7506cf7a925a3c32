/*
 * Tests the system event queue and the console input, fed first from a pipe and then from a
 * pseudo-terminal with the line editor on. Each fixture writes bytes at one end and reads lines
 * with Posix_ConsoleInput, or lets Sys_GenerateEvents turn a finished line into an SE_CONSOLE
 * event. The queue, the console files and the edited line are reached through free functions and
 * outlast a single test, so the teardowns have to put them back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/EditField.h"
#include "library/Heap.h"
#include "support/TerminalCapture.h"
#include "support/TestServices.h"
#include "sys/posix/posix_public.h"

namespace {

/*
==============================================================
Event queue
==============================================================
*/

class EventQueueTest : public koServicesTest {
protected:
    // Events left behind would otherwise be the first ones the next test receives.
    void TearDown() override { Sys_ClearEvents(); }
};

TEST_F(EventQueueTest, EmptyQueueGivesAllZeroEvent) {
    sysEvent_t ev = Sys_GetEvent();
    EXPECT_EQ(SE_NONE, ev.eventType);
    EXPECT_EQ(0, ev.value);
    EXPECT_EQ(0, ev.value2);
    EXPECT_EQ(0, ev.dataLength);
    EXPECT_EQ(nullptr, ev.data);
}

TEST_F(EventQueueTest, OverflowDropsTheOldestEvent) {
    // event 1 carries data: dropping it must release the block (leak checkers see it)
    char* text = static_cast<char*>(Mem_Alloc(4, 2));
    strcpy(text, "abc");
    Posix_QueEvent(SE_CONSOLE, 1, 0, 4, text);
    // With event 1 this makes 257 events. Exactly one overflow message and the return of 2 to 257
    // show that the queue holds 256.
    for (int i = 2; i <= 257; i++) {
        Posix_QueEvent(SE_KEY, i, 1, 0, nullptr);
    }
    EXPECT_EQ("Posix_QueEvent: overflow\n", services.common.printed);
    for (int i = 2; i <= 257; i++) {
        sysEvent_t ev = Sys_GetEvent();
        ASSERT_EQ(SE_KEY, ev.eventType);
        ASSERT_EQ(i, ev.value);
        ASSERT_EQ(1, ev.value2);
    }
    EXPECT_EQ(SE_NONE, Sys_GetEvent().eventType);
}

TEST_F(EventQueueTest, EventsComeOutInOrderWithTheirData) {
    char* text = static_cast<char*>(Mem_Alloc(3, 2));
    strcpy(text, "hi");
    Posix_QueEvent(SE_MOUSE, -4, 9, 0, nullptr);
    Posix_QueEvent(SE_CONSOLE, 0, 0, 3, text);
    sysEvent_t ev = Sys_GetEvent();
    EXPECT_EQ(SE_MOUSE, ev.eventType);
    EXPECT_EQ(-4, ev.value);
    EXPECT_EQ(9, ev.value2);
    ev = Sys_GetEvent();
    EXPECT_EQ(SE_CONSOLE, ev.eventType);
    EXPECT_EQ(3, ev.dataLength);
    EXPECT_EQ(text, ev.data);
    // The queue hands over the same pointer it was given, so whoever takes the event has to free
    // its data.
    Mem_Free(ev.data);
    EXPECT_EQ(SE_NONE, Sys_GetEvent().eventType);
}

TEST_F(EventQueueTest, ClearEmptiesTheQueueAndReleasesData) {
    Posix_QueEvent(SE_CONSOLE, 0, 0, 8, Mem_Alloc(8, 2));
    Posix_QueEvent(SE_CHAR, 'a', 0, 0, nullptr);
    Sys_ClearEvents();
    EXPECT_EQ(SE_NONE, Sys_GetEvent().eventType);
    // The queue must still work after being cleared, and the next event out has to be this one,
    // not the earlier 'a'.
    Posix_QueEvent(SE_CHAR, 'b', 0, 0, nullptr);
    EXPECT_EQ('b', Sys_GetEvent().value);
}

/*
==============================================================
Console input that is not a terminal
==============================================================
*/

class PipeConsoleTest : public koServicesTest {
protected:
    void SetUp() override {
        ASSERT_EQ(0, pipe(fds));
        capture = new TerminalCapture(fds[0]);
    }
    void TearDown() override {
        delete capture;
        close(fds[0]);
        // A test that closes the write end itself sets it to -1, so it is not closed twice.
        if (fds[1] >= 0)
            close(fds[1]);
        Sys_ClearEvents();
    }
    void Feed(const char* text) {
        // Nothing reads during the write, so the text has to fit in the pipe's buffer or the call
        // would block. The longest text here is 20,009 bytes, below the usual 64 KiB on Linux.
        ASSERT_EQ(static_cast<ssize_t>(strlen(text)), write(fds[1], text, strlen(text)));
    }
    int fds[2] = {-1, -1};
    TerminalCapture* capture = nullptr;
};

TEST_F(PipeConsoleTest, TerminalSupportStaysOff) {
    services.cvars.SetCVarString("in_tty", "1");
    Posix_InitConsoleInput();
    EXPECT_EQ("terminal support disabled: stdin is not a tty\n", capture->Text());
    EXPECT_FALSE(services.cvars.GetCVarBool("in_tty"));

    // The captured text accumulates, so the string expected next holds the first message as well
    // as the new one.
    services.cvars.SetCVarString("in_tty", "0");
    Posix_InitConsoleInput();
    EXPECT_EQ("terminal support disabled: stdin is not a tty\nterminal support disabled\n", capture->Text());
}

TEST_F(PipeConsoleTest, LinesAreReadWithoutBlockingAndEndOfInputIsQuiet) {
    EXPECT_EQ(nullptr, Posix_ConsoleInput());  // nothing written yet: no wait

    Feed("echo hi\n");
    char* line = Posix_ConsoleInput();
    ASSERT_NE(nullptr, line);
    EXPECT_STREQ("echo hi", line);

    Feed("ab");  // no newline yet: the line waits for its end
    EXPECT_EQ(nullptr, Posix_ConsoleInput());
    Feed("c\n");
    line = Posix_ConsoleInput();
    ASSERT_NE(nullptr, line);
    EXPECT_STREQ("abc", line);

    Feed("last");  // the end of input ends the last line too
    EXPECT_EQ(nullptr, Posix_ConsoleInput());
    close(fds[1]);
    fds[1] = -1;
    line = Posix_ConsoleInput();
    ASSERT_NE(nullptr, line);
    EXPECT_STREQ("last", line);
    // A closed pipe reports end of file on every read; repeated calls must neither return the last
    // line again nor print anything.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(nullptr, Posix_ConsoleInput());
    }
    EXPECT_EQ("", capture->Text());
}

TEST_F(PipeConsoleTest, LinesLongerThanOneReadStayWhole) {
    // One line across what used to be the 256-byte read, then several lines
    // arriving together.
    std::string longLine = "echo " + std::string(300, 'x');
    Feed((longLine + "\n").c_str());
    char* line = Posix_ConsoleInput();
    ASSERT_NE(nullptr, line);
    EXPECT_EQ(longLine, line);

    Feed(std::string(250, 'y').c_str());
    EXPECT_EQ(nullptr, Posix_ConsoleInput());
    Feed((std::string(20, 'z') + "\nnext\n").c_str());
    line = Posix_ConsoleInput();
    ASSERT_NE(nullptr, line);
    // All complete lines that are waiting come back as one string: the newline between them stays
    // and only the last is removed. The first line has 250 + 20 = 270 characters.
    EXPECT_EQ(std::string(250, 'y') + std::string(20, 'z') + "\nnext", line);
    EXPECT_EQ("", capture->Text());

    // A line longer than any command could be is dropped whole, never run in
    // pieces; the lines after it come through.
    Feed((std::string(20000, 'q') + "\necho ok\n").c_str());
    std::string got;
    // A call may return null while the long line is still being discarded, so several calls are
    // made and whatever lines they return are joined.
    for (int i = 0; i < 4; i++) {
        if (char* l = Posix_ConsoleInput()) {
            got += std::string(l) + "|";
        }
    }
    EXPECT_EQ("echo ok|", got);
    EXPECT_EQ("read overflow\n", capture->Text());
}

TEST_F(PipeConsoleTest, GeneratedEventCarriesACopyOfTheLine) {
    Feed("echo hi\n");
    Sys_GenerateEvents();
    sysEvent_t ev = Sys_GetEvent();
    ASSERT_EQ(SE_CONSOLE, ev.eventType);
    EXPECT_EQ(0, ev.value);
    EXPECT_EQ(0, ev.value2);
    // Seven characters and the terminating zero.
    EXPECT_EQ(8, ev.dataLength);
    EXPECT_STREQ("echo hi", static_cast<const char*>(ev.data));
    Mem_Free(ev.data);

    Sys_GenerateEvents();  // nothing typed: no event
    EXPECT_EQ(SE_NONE, Sys_GetEvent().eventType);
}

/*
==============================================================
The line editor on a pseudo-terminal
==============================================================
*/

class PtyConsoleTest : public koServicesTest {
protected:
    void SetUp() override {
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // program.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(0, grantpt(master));
        ASSERT_EQ(0, unlockpt(master));
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        // The stream gets its own duplicate, since fclose closes the descriptor under it and
        // TearDown closes slave separately.
        out = fdopen(dup(slave), "w");
        ASSERT_NE(nullptr, out);

        const char* term = getenv("TERM");
        hadTerm = term != nullptr;
        if (hadTerm)
            savedTerm = term;
        setenv("TERM", "xterm", 1);

        services.cvars.SetCVarString("in_tty", "1");
        // The line and the files have to be in place before Posix_InitConsoleInput, which reports
        // through them. Reading its message here leaves the screen empty for the test.
        Sys_SetTerminalLine(&line);
        Posix_SetConsoleFiles(slave, out);
        Posix_InitConsoleInput();
        EXPECT_EQ("terminal support enabled ( use +set in_tty 0 to disabled )\n",
                  ReadUntil("to disabled )\n"));
    }

    void TearDown() override {
        // The terminal is restored while its files are still open, and the console lets go of them
        // before they are closed.
        Posix_RestoreTerminal();
        Posix_Shutdown();
        Posix_SetConsoleFiles(-1, nullptr);
        Sys_SetTerminalLine(nullptr);
        fclose(out);
        close(slave);
        close(master);
        Sys_ClearEvents();
        if (hadTerm) {
            setenv("TERM", savedTerm.c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }

    // Types bytes and waits (bounded) until the terminal has them all.
    void Type(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(master, bytes.data(), bytes.size()));
        int pending = 0;
        // Waits at most about one second, 200 rounds of 5 ms. Without the wait, a non-blocking
        // read could see only part of the typed bytes.
        for (int i = 0; i < 200; i++) {
            ioctl(slave, FIONREAD, &pending);
            if (pending >= static_cast<int>(bytes.size())) {
                return;
            }
            poll(nullptr, 0, 5);
        }
        FAIL() << "typed bytes never arrived";
    }

    // Types the bytes and collects the line the editor completes, if any.
    std::string Enter(const std::string& bytes, bool* completed = nullptr) {
        Type(bytes);
        if (completed)
            *completed = false;
        // a history key ends a call: keep calling while typed bytes wait
        for (int i = 0; i < 1000; i++) {
            if (char* line = Posix_ConsoleInput()) {
                if (completed)
                    *completed = true;
                return line;
            }
            int pending = 0;
            ioctl(slave, FIONREAD, &pending);
            // Everything typed has been used and no line ended, so the text stays in the editor
            // for the next call: Enter("ok") returns "", and a later Enter("\n") returns "ok".
            if (pending == 0) {
                break;
            }
        }
        return "";
    }

    // What the program wrote to the terminal, with the terminal's CR LF made LF,
    // read until it ends with `expected` (bounded).
    std::string ReadUntil(const std::string& expected) {
        // Gives up after about two seconds and returns what has arrived, so the caller's
        // comparison shows the actual text.
        for (int i = 0; i < 200; i++) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[1024];
                ssize_t n = read(master, buf, sizeof(buf));
                for (ssize_t k = 0; k < n; k++) {
                    if (buf[k] != '\r')
                        screen += buf[k];
                }
            }
            // Only the end of the collected text is compared, so earlier output is returned along
            // with the expected part.
            if (screen.size() >= expected.size() &&
                screen.compare(screen.size() - expected.size(), expected.size(), expected) == 0) {
                break;
            }
        }
        std::string text = screen;
        screen.clear();
        return text;
    }

    void StoreLines(int first, int last) {
        for (int i = first; i <= last; i++) {
            bool done = false;
            EXPECT_EQ("l" + std::to_string(i), Enter("l" + std::to_string(i) + "\n", &done));
            EXPECT_TRUE(done);
        }
        // With nothing stored there is no echo to wait for, and ReadUntil would use up its whole
        // time limit. Otherwise this clears the echoed lines from the screen.
        if (last >= first) {
            ReadUntil("l" + std::to_string(last) + "\n");
        }
    }

    koTerminalEditField line;
    int master = -1;
    int slave = -1;
    FILE* out = nullptr;
    bool hadTerm = false;
    std::string savedTerm;
    std::string screen;
};

// The sequences a terminal of the xterm kind sends for its cursor keys.
const std::string UP = "\x1b[A";
const std::string DOWN = "\x1b[B";
const std::string LEFT = "\x1b[D";

TEST_F(PtyConsoleTest, EditingKeysShapeTheLine) {
    // Byte 1 moves to the start of the line and byte 5 to its end. Bytes 0x7f and 8 each delete
    // backwards, so "abc" becomes "a" before the X. "\x1b[3~" deletes at the cursor: two steps
    // left of the end of "abc" that is the b, leaving "ac". After "\x1b[2~" typing overwrites, so
    // XY replaces "ab".
    struct {
        std::string typed;
        std::string line;
    } cases[] = {
        {"abc" + LEFT + "X\n", "abXc"},
        {"\n", ""},
        {"abc\x01X\n", "Xabc"},
        {"abc\x01\x05X\n", "abcX"},
        {"abc\x7f\x08X\n", "aX"},
        {"abc" + LEFT + LEFT + "\x1b[3~\n", "ac"},
        {"abc\x1bOH\x1b[C-\n", "a-bc"},
        {"abc\x1b[1~Y\x1b[4~Z\n", "YabcZ"},
        {"ab" + LEFT + LEFT + "\x1b[2~XY\n", "XY"},
    };
    for (const auto& c : cases) {
        bool done = false;
        EXPECT_EQ(c.line, Enter(c.typed, &done));
        EXPECT_TRUE(done);
    }
}

TEST_F(PtyConsoleTest, CompletedLineIsShownAndBecomesAConsoleEvent) {
    // Type is used instead of Enter, which would take the finished line itself and leave none for
    // Sys_GenerateEvents.
    Type("echo hi\n");
    Sys_GenerateEvents();
    sysEvent_t ev = Sys_GetEvent();
    ASSERT_EQ(SE_CONSOLE, ev.eventType);
    EXPECT_STREQ("echo hi", static_cast<const char*>(ev.data));
    EXPECT_EQ(8, ev.dataLength);
    Mem_Free(ev.data);
    EXPECT_EQ("echo hi\n", ReadUntil("echo hi\n"));
}

TEST_F(PtyConsoleTest, PrintingKeepsTheEditedLine) {
    // Starts as true so that the check below proves that Enter found no finished line.
    bool done = true;
    Enter("abc" + LEFT, &done);
    EXPECT_FALSE(done);
    ReadUntil("abc\b");
    // The cursor stands one place before the end of the line, which is why the expected redraw
    // closes with a single backspace after "abc".
    Sys_Printf("news\n");
    // erase (cursor right, three backspace-blank-backspace), print, redraw
    EXPECT_EQ("\x1b[C\b \b\b \b\b \bnews\nabc\b", ReadUntil("news\nabc\b"));
    EXPECT_EQ("abc", Enter("\n"));
}

TEST_F(PtyConsoleTest, UnknownSequencesAreDroppedWithWhatFollows) {
    // The message lists the dropped bytes as signed decimal numbers, so 0xc3, which is 195,
    // appears as 195 - 256 = -61. In the first case the letters of "more" are dropped too, because
    // they were already waiting behind the unknown sequence.
    struct {
        std::string typed;
        std::string message;
    } cases[] = {
        {"\x1b[Zmore", "dropping sequence: '27' '91' '90' '109' '111' '114' '101' \n"},
        {"\x02z", "dropping sequence: '2' '122' \n"},
        {"\x1b", "dropping sequence: '27' \n"},
        {"\x1bQ", "dropping sequence: '27' '81' \n"},
        {"\x1bO", "dropping sequence: '27' '79' \n"},
        {"\x1bOx", "dropping sequence: '27' '79' '120' \n"},
        {"\x1b[", "dropping sequence: '27' '91' \n"},
        {"\x1b[3", "dropping sequence: '27' '91' '51' \n"},
        {"\x1b[3x", "dropping sequence: '27' '91' '51' '120'\n"},
        {"\x1b[1x", "dropping sequence: '27' '91' '49' '120' \n"},
        {"\x1b[2", "dropping sequence: '27' '91' '50' '50' \n"},
        {"\xc3", "dropping sequence: '-61' \n"},
    };
    for (const auto& c : cases) {
        bool done = true;
        // The "ok" in front gives each case a line in progress, which must be drawn again after
        // the message and still be there for the Enter that follows.
        Enter("ok" + c.typed, &done);
        EXPECT_FALSE(done);
        std::string screen = ReadUntil("\nok");
        EXPECT_NE(std::string::npos, screen.find(c.message)) << screen;
        // the edited line survives
        EXPECT_EQ("ok", Enter("\n"));
        // Takes the echo off the screen so that the next case starts with no old output.
        ReadUntil("ok\n");
    }
}

TEST_F(PtyConsoleTest, HistoryWalksBackAndForth) {
    struct {
        int stored;
        std::string typed;
        std::string line;
    } cases[] = {
        {70, UP, "l70"},          {70, std::string() + UP + UP, "l69"},
        {3, DOWN, "l1"},          {0, "new" + UP, "new"},
        {0, "new" + DOWN, "new"},
    };
    for (const auto& c : cases) {
        // This also empties the history; otherwise the cases with no stored lines would recall
        // lines of the earlier ones.
        Posix_Shutdown();
        StoreLines(1, c.stored);
        bool done = true;
        // A history key only changes the edited line. The newline typed afterwards completes it
        // and shows which line was recalled.
        Enter(c.typed, &done);
        EXPECT_FALSE(done);
        EXPECT_EQ(c.line, Enter("\n")) << c.typed.size() << " keys after " << c.stored << " lines";
        ReadUntil(c.line + "\n");
    }
}

TEST_F(PtyConsoleTest, HistoryKeepsTheLast64Lines) {
    // Of 70 lines the last 64 remain, l7 to l70. The first step up gives l70, so the 64th gives
    // l7.
    StoreLines(1, 70);
    std::string ups;
    for (int i = 0; i < 64; i++)
        ups += UP;
    Enter("typing" + ups);
    EXPECT_EQ("l7", Enter("\n"));

    Posix_Shutdown();
    StoreLines(1, 70);
    // One step beyond the oldest stored line leads back to the text that was being typed.
    Enter("typing" + ups + UP);
    EXPECT_EQ("typing", Enter("\n"));
}

TEST_F(PtyConsoleTest, WithoutTheConsolesLineTypingEditsNothing) {
    Sys_SetTerminalLine(nullptr);
    bool done = false;
    // With no line to edit, the keys are read and dropped, but the newline still completes a line,
    // an empty one.
    EXPECT_EQ("", Enter("abc" + LEFT + UP + "\x1b[3~\t\x7f\n", &done));
    EXPECT_TRUE(done);
    Sys_SetTerminalLine(&line);
    // The result is "xy" alone, so nothing typed while the line was detached has reached it.
    EXPECT_EQ("xy", Enter("xy\n"));
}

TEST_F(PtyConsoleTest, UnknownTerminalTypeWarns) {
    // SetUp has already enabled the terminal under "xterm", so it is shut down first and
    // initialised again with the new TERM.
    Posix_RestoreTerminal();
    EXPECT_EQ("shutdown terminal support\n", ReadUntil("support\n"));

    setenv("TERM", "rxvt", 1);
    Posix_InitConsoleInput();
    EXPECT_EQ(
        "WARNING: terminal type 'rxvt' is unknown. terminal support may not work correctly\n"
        "terminal support enabled ( use +set in_tty 0 to disabled )\n",
        ReadUntil("to disabled )\n"));
    Posix_RestoreTerminal();
    ReadUntil("support\n");

    // An unset TERM is accepted without the warning. TearDown puts the saved value back.
    unsetenv("TERM");
    Posix_InitConsoleInput();
    EXPECT_EQ("terminal support enabled ( use +set in_tty 0 to disabled )\n", ReadUntil("to disabled )\n"));
}

}  // namespace
