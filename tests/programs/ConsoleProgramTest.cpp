#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The brightest row between the fractions `from` and `to` of the client's
// window height: the mean of its three channels, or -1 when the window cannot
// be read.
double BrightestRow(const koFakeInput& input, double from, double to) {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
    if (!input.ReadWindow(rgb, width, height) || width <= 0 || height <= 0) {
        return -1.0;
    }
    double best = -1.0;
    for (int y = static_cast<int>(from * height); y <= static_cast<int>(to * height) && y < height; y++) {
        double sum = 0.0;
        for (int i = y * width * 3; i < (y + 1) * width * 3; i++) {
            sum += rgb[static_cast<size_t>(i)];
        }
        best = std::max(best, sum / (3.0 * width));
    }
    return best;
}

// Waits up to ten seconds for a row of the window between the fractions
// `from` and `to` of its height to be brighter than `level`.
bool WaitForBrightRow(koDedicatedRun& client, const koFakeInput& input, double from, double to,
                      double level) {
    for (int i = 0; i < 100; i++) {
        if (BrightestRow(input, from, to) > level) {
            return true;
        }
        client.WaitFor("\x01", 100);
    }
    return false;
}

}  // namespace

// Typed lines run, Tab completes a command name, the history recalls an
// earlier line and the keypad's Enter (which the platform hands on as Enter)
// runs it again; every entered line is kept in the history file.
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

    // The menu is on the screen before the first key; the console's bright
    // lower edge then shows half way down.
    ASSERT_TRUE(WaitForBrightRow(client, input, 0.0, 1.0, 20.0)) << client.output;
    // A click on no button of the menu brings the keys to the window.
    input.Click(610, 470);
    input.Tap("grave");
    ASSERT_TRUE(WaitForBrightRow(client, input, 0.48, 0.52, 100.0)) << client.output;
    input.Type("echo typed by keys");
    input.Tap("Return");
    ASSERT_TRUE(WaitForCount(client, "]echo typed by keys\n", 1)) << client.output;
    EXPECT_TRUE(client.WaitFor("\ntyped by keys")) << client.output;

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
