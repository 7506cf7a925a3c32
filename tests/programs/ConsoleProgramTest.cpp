#include <gtest/gtest.h>

#include <string>

#include "SampleGame.h"
#include "support/FakeInput.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// The drop-down console worked from the keyboard alone, as a player at the
// client's window does: keys pressed on the X server travel through the
// event loop, the key layer and the session to the console's input line.

namespace {

// Waits up to `tenths` tenths of a second for the output to hold `text`
// `times` times, reading what the client prints meanwhile.
bool WaitForCount(koDedicatedRun& client, const std::string& text, int times, int tenths = 100) {
    for (int i = 0; i < tenths && CountOccurrences(client.output, text) < times; i++) {
        client.WaitFor("\x01", 100);
    }
    return CountOccurrences(client.output, text) >= times;
}

}  // namespace

// Typed lines run, Tab completes a command name, the history recalls an
// earlier line and the keypad's Enter runs it again; every entered line is
// kept in the history file.
TEST(ConsoleProgramTest, KeysTypedIntoTheConsoleRunCompleteAndRecall) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnTerminal(
        SampleClientArgs(install, {"+set", "con_speed", "0", "+set", "in_dgamouse", "0", "+disconnect"})));
    ASSERT_TRUE(client.WaitFor("--- Common Initialization Complete ---")) << client.output;
    koFakeInput input;
    ASSERT_TRUE(input.Ready());

    input.Tap("grave");
    input.Type("echo typed by keys");
    input.Tap("Return");
    ASSERT_TRUE(WaitForCount(client, "]echo typed by keys\n", 1)) << client.output;
    EXPECT_TRUE(client.WaitFor("\ntyped by keys\n")) << client.output;

    // "condu" names one command only: Tab makes it "conDump " to type on.
    input.Type("condu");
    input.Tap("Tab");
    input.Type("keys");
    input.Tap("Return");
    ASSERT_TRUE(client.WaitFor("Dumped console text to keys.txt.")) << client.output;

    // two lines back is the echo
    input.Tap("Up");
    input.Tap("Up");
    input.Tap("KP_Enter");
    EXPECT_TRUE(WaitForCount(client, "]echo typed by keys\n", 2)) << client.output;
    client.Type("quit\n");
    EXPECT_EQ(client.Finish(), 0) << client.output;

    EXPECT_NE(ReadWholeFile(install.gameSave + "/keys.txt").find("typed by keys"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(install.gameSave + "/consolehistory.dat"),
              "echo typed by keys\nconDump keys\necho typed by keys\n");
}
