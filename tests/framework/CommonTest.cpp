/*
 * Exercises the common object's warning store, print redirection, error and tic timing, and
 * command-line parsing. Printing tests lend commonLocal a stack buffer, and Flush gathers what it
 * hands over in one shared vector, so text is complete only after EndRedirect. The timing
 * functions keep their state in variables the caller passes in, which lets a test replay a clock.
 * ParseCommandLine fills global lines that StartupVariable, SafeMode and CheckToolMode read
 * afterwards, so the parsing tests finish with ClearCommandLine.
 */
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "support/TestServices.h"

namespace {
std::vector<std::string> flushed;
void Flush(const char* text) {
    flushed.push_back(text);
}
}  // namespace

// The real common object's printing, with output caught through redirection.
class CommonTest : public koServicesTest {
protected:
    void SetUp() override {
        flushed.clear();
        // Stored warnings outlive a test, so counts need this reset; the text given here returns
        // in the summary as "during tests...".
        commonLocal.ClearWarnings("tests");
    }
    // Also runs when no redirection is open, so EndRedirect has to accept that.
    void TearDown() override { commonLocal.EndRedirect(); }
};

TEST_F(CommonTest, WarningsAreStoredOnceAndSummarisedSorted) {
    char buffer[8192];
    commonLocal.BeginRedirect(buffer, sizeof(buffer), Flush);
    commonLocal.Warning("beta %d", 1);
    commonLocal.Warning("beta %d", 1);
    commonLocal.Warning("Alpha");
    commonLocal.Warning("alpha");
    // Four calls leave three entries: the repeated "beta 1" is printed again but not stored again,
    // while "Alpha" and "alpha" differ by case and both stay.
    EXPECT_EQ(commonLocal.GetNumWarnings(), 3);
    commonLocal.PrintWarnings();
    commonLocal.EndRedirect();
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0],
              "^3WARNING: ^1beta 1\n^3WARNING: ^1beta 1\n^3WARNING: ^1Alpha\n^3WARNING: ^1alpha\n"
              "------------- Warnings ---------------\n"
              "during tests...\n"
              "^3WARNING: ^1Alpha\n^3WARNING: ^1alpha\n^3WARNING: ^1beta 1\n"
              "3 warnings\n");
}

TEST_F(CommonTest, WarningListStopsAt256) {
    char buffer[64];
    commonLocal.BeginRedirect(buffer, sizeof(buffer), Flush);
    for (int i = 0; i < 300; i++) {
        commonLocal.Warning("w%03d", i);
    }
    EXPECT_EQ(commonLocal.GetNumWarnings(), 256);
    // Text still waiting in the 64-byte buffer survives this clear and may lead the next piece, so
    // only the tail is compared below.
    flushed.clear();
    commonLocal.PrintWarnings();
    commonLocal.EndRedirect();
    std::string joined;
    for (const std::string& piece : flushed) {
        joined += piece;
    }
    // The first 256 of w000 to w299 are kept, and zero padding makes text order match number
    // order, so w255 is listed last.
    const std::string tail = "^3WARNING: ^1w255\nmore than 256 warnings\n";
    ASSERT_GE(joined.size(), tail.size());
    EXPECT_EQ(joined.substr(joined.size() - tail.size()), tail);
}

TEST_F(CommonTest, RedirectFlushesBeforeOverflowAndSplitsOversizedPrints) {
    char buffer[8];
    commonLocal.BeginRedirect(buffer, sizeof(buffer), Flush);
    commonLocal.Printf("abc");
    commonLocal.Printf("defg");  // 3 + 4 reaches 7: still fits
    EXPECT_TRUE(flushed.empty());
    commonLocal.Printf("h");  // 7 + 1 reaches the size: flush first
    EXPECT_EQ(flushed, std::vector<std::string>{"abcdefg"});
    flushed.clear();
    // The buffer still holds "h", and these 16 characters exceed its size, so they arrive in
    // pieces of at most 7, leaving room for the terminator.
    commonLocal.Printf("0123456789ABCDEF");
    commonLocal.EndRedirect();
    std::string joined;
    for (const std::string& piece : flushed) {
        EXPECT_LT(piece.size(), sizeof(buffer));
        joined += piece;
    }
    EXPECT_EQ(joined, "h0123456789ABCDEF");

    flushed.clear();
    commonLocal.BeginRedirect(buffer, sizeof(buffer), Flush);
    commonLocal.EndRedirect();
    EXPECT_TRUE(flushed.empty());
}

TEST_F(CommonTest, ErrorStormTurnsTheFifthQuickErrorFatal) {
    struct Step {
        int now;
        // Five errors 50 ms apart make the one at 1200 fatal; the 200 ms pause before 1400 breaks
        // the run.
        bool fatal;
    } steps[] = {{1000, false}, {1050, false}, {1100, false}, {1150, false},
                 {1200, true},  {1400, false}, {1499, false}, {1599, false}};
    int last = 0;
    int count = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(koCommonLocal::ErrorStormIsFatal(s.now, last, count), s.fatal) << s.now;
    }
}

TEST_F(CommonTest, AsyncTicsCatchUpAtMostTenAtNormalSpeed) {
    struct Case {
        bool precise;
        float timescale;
        int first;
        int later;  // tics after a 500 ms stall
    } cases[] = {{true, 1.0f, 1, 10},
                 {true, 0.5f, 0, 16},
                 {false, 1.0f, 1, 1},
                 {true, 10.0f, 16, 500},
                 // Values the console's range keeps out, which the game module
                 // or a demo can still give: time stands still at 0, and the
                 // others run one tic a millisecond.
                 {true, 0.0f, 0, 0},
                 {true, -0.0f, 16, 500},
                 {true, -2.0f, 16, 500},
                 {true, std::nanf(""), 16, 500},
                 {true, std::numeric_limits<float>::infinity(), 16, 500},
                 {true, 1e-30f, 0, 0}};
    for (const Case& c : cases) {
        // A zero start means no tic has run yet, and the first call sees a backlog of 16 ms, not
        // 10000. At half speed a tic takes 32 ms, so that call runs none and the next has 516 ms,
        // enough for 16. At normal speed 500 ms would hold 31 tics, but the cap leaves 10.
        int last = 0;
        EXPECT_EQ(koCommonLocal::TicsToRun(10000, last, c.precise, c.timescale), c.first) << c.timescale;
        EXPECT_EQ(koCommonLocal::TicsToRun(10500, last, c.precise, c.timescale), c.later) << c.timescale;
        EXPECT_LE(last, 10500) << c.timescale;
    }
    // Near the end of the clock's range the sum cannot overflow.
    int last = INT_MAX - 20;
    EXPECT_EQ(koCommonLocal::TicsToRun(INT_MAX, last, true, 0.0f), 0);
    EXPECT_EQ(koCommonLocal::TicsToRun(INT_MAX, last, true, 1.0f), 1);
    // Of the 20 ms backlog one 16 ms tic is used, leaving 4; the call at timescale 0 had not moved
    // last.
    EXPECT_EQ(last, INT_MAX - 4);
}

TEST_F(CommonTest, CommandLineSplitsAtPlusAndCapsAt32) {
    const char* args[] = {"foo", "+set", "a", "1", "+", "+map", "x y"};
    commonLocal.ParseCommandLine(7, args);
    ASSERT_EQ(com_numConsoleLines, 4);
    EXPECT_EQ(com_consoleLines[0].ArgCount(), 1);
    EXPECT_STREQ(com_consoleLines[1].Args(0, -1, false), "set a 1");
    EXPECT_EQ(com_consoleLines[2].ArgCount(), 1);
    EXPECT_STREQ(com_consoleLines[2].GetArg(0), "");
    EXPECT_STREQ(com_consoleLines[3].GetArg(1), "x y");
    EXPECT_FALSE(com_commandLineOverflow);

    std::vector<std::string> many;
    for (int i = 0; i < 34; i++) {
        many.push_back("+c" + std::to_string(i));
        many.push_back("arg");
    }
    // Pointers are taken only once the vector is full, because growing it can move the strings.
    std::vector<const char*> ptrs;
    for (const std::string& s : many) {
        ptrs.push_back(s.c_str());
    }
    commonLocal.ParseCommandLine(static_cast<int>(ptrs.size()), ptrs.data());
    EXPECT_EQ(com_numConsoleLines, 32);
    EXPECT_TRUE(com_commandLineOverflow);
    // The arguments of refused lines are dropped too, not added to the last kept line.
    EXPECT_STREQ(com_consoleLines[31].Args(0, -1, false), "c31 arg");
    commonLocal.ClearCommandLine();
}

TEST_F(CommonTest, StartupLinesApplyOnlyExactSetAndFindSafeAndTools) {
    const char* args[] = {"+set", "t_a", "1",    "+seta", "t_b",   "2",       "+Set",
                          "t_c",  "3",   "+set", "t_d",   "+safe", "+editor", "+guieditor"};
    commonLocal.ParseCommandLine(14, args);
    commonLocal.StartupVariable(nullptr, false);
    EXPECT_STREQ(services.cvars.GetCVarString("t_a"), "1");
    EXPECT_STREQ(services.cvars.GetCVarString("t_b"), "");
    EXPECT_STREQ(services.cvars.GetCVarString("t_c"), "");
    // An unset name also reads as an empty string, so count is what shows that a set without a
    // value still took effect.
    EXPECT_EQ(services.cvars.values.count("t_d"), 1u);

    EXPECT_TRUE(commonLocal.SafeMode());
    // The first call uses up the safe line, so asking again finds none.
    EXPECT_FALSE(commonLocal.SafeMode());

    com_editors = 0;
    commonLocal.CheckToolMode();
    // The later +guieditor leaves the value set by +editor unchanged.
    EXPECT_EQ(com_editors, EDITOR_RADIANT);
    EXPECT_FALSE(services.cvars.GetCVarBool("r_fullscreen"));
    EXPECT_EQ(services.cvars.values.count("r_fullscreen"), 1u);
    com_editors = 0;
    commonLocal.ClearCommandLine();
}
