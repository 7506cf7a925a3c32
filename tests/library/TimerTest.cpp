/*
 * Checks the timer, the timer report and the per-frame timing collection against a clock that
 * moves just when a test sets it, so elapsed times can be compared with fixed numbers. The fixture
 * also captures console text and keeps written files in memory for the tests to read back. In the
 * collection tests a frame opens with InitFrame, followed by nested start and stop calls, and its
 * counters are settled by a later InitFrame.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "library/Dict.h"
#include "library/Timer.h"
#include "support/TestServices.h"

namespace {

// The stand-in clock runs at a million ticks a second: 1000 ticks = 1 ms.
class TimerTest : public koServicesTest {
protected:
    // The base is static and outlives a test. StopSubtractsTheMeasuredBase leaves 500 in it, which
    // would shorten the intervals timed by a later test.
    void SetUp() override {
        koTimer::base = -1.0;  // measured again on the fake clock
    }
    void At(double ms) { services.sys.clockTicks = ms * 1000.0; }
};

}  // namespace

TEST_F(TimerTest, StopSubtractsTheMeasuredBase) {
    koTimer t;
    EXPECT_EQ(t.state, koTimer::TIMER_STOPPED);
    At(1);
    t.Start();
    At(4);
    t.Stop();
    EXPECT_EQ(koTimer::base, 0.0);  // the clock stood still while measuring
    EXPECT_DOUBLE_EQ(t.ClockTicks(), 3000.0);
    EXPECT_DOUBLE_EQ(t.Milliseconds(), 3.0);

    // Without a Clear, the next interval is added to the 3000 ticks already held, and the new base
    // comes off once at its Stop.
    koTimer::base = 500.0;
    t.Start();
    At(4.2);
    t.Stop();
    EXPECT_DOUBLE_EQ(t.ClockTicks(), 2700.0);  // 3000 + 200 - 500
    t.Clear();
    t.Start();
    t.Stop();
    EXPECT_DOUBLE_EQ(t.ClockTicks(), 0.0);  // not pushed below zero
}

TEST_F(TimerTest, Report) {
    koTimerReport report;
    report.SetReportName(nullptr);
    EXPECT_EQ(report.AddReport(""), -1);
    EXPECT_EQ(report.AddReport(nullptr), -1);
    koTimer t(1500000.0);  // 1.5 s
    report.AddTime("Load", &t);
    report.AddTime("load", &t);  // the same timer regardless of case
    report.AddTime("Draw", &t);
    EXPECT_EQ(report.Num(), 2);
    report.PrintReport();
    EXPECT_EQ(services.common.printed,
              "Timing Report for Timer Report\n"
              "-------------------------------\n"
              "Load consumed  3.00 seconds\n"
              "Draw consumed  1.50 seconds\n"
              "Total time for report Timer Report was  4.50\n\n");
    report.Reset();
    EXPECT_EQ(report.GetTimer(0)->ClockTicks(), 0.0);
    report.Clear();
    EXPECT_EQ(report.Num(), 0);
}

TEST_F(TimerTest, CollectionWritesTheTimingFile) {
    wyTimingCollection c;
    c._TimingStart("ignored", "x.cpp", 1);  // not active yet
    c._TimingStop(1, "x.cpp", 2);

    c.InitFrame(true, false, false);
    At(0);
    c._TimingStart("frame", "game.cpp", 10);
    c._TimingStart("physics", "phys.cpp", 20);
    c._TimingStart("collision", "cm.cpp", 30);
    At(1);
    c._TimingStop(0.5, "cm.cpp", 31);
    At(3);
    c._TimingStop(2, "phys.cpp", 21);
    c._TimingStart("sound", "snd.cpp", 40);
    At(3.25);
    c._TimingStop(0, "snd.cpp", 41);
    At(3.5);
    c._TimingStop(0, "game.cpp", 11);

    c.InitFrame(true, false, false);
    At(10);
    c._TimingStart("frame", "game.cpp", 10);
    c._TimingStart("physics", "phys.cpp", 20);
    c._TimingStart("collision", "cm.cpp", 30);
    At(16);
    c._TimingStop(0.5, "cm.cpp", 31);
    At(21);
    c._TimingStop(2, "phys.cpp", 21);
    c._TimingStop(0, "game.cpp", 11);

    koDict dict;
    c.AppendToDict(&dict);
    // Physics ran 3 ms in the first frame and 11 ms in the second, so the fields are the latest
    // frame's time and the running total, 3 + 11 = 14.
    EXPECT_STREQ(dict.GetText("physics"), "11\t14\t");

    // This call settles the second frame. Both 3 and 11 exceed the limit of 2 given at the stop,
    // but just the 11 counts towards exceededFive.
    c.InitFrame(true, false, false);
    const wySingleTiming& physics = c.GetTimingByIndex(1);
    EXPECT_EQ(physics.exceeded, 2);
    EXPECT_EQ(physics.exceededFive, 1);
    EXPECT_EQ(physics.peak, 11.0);

    c.InitFrame(false, false, true);
    EXPECT_FALSE(c.IsActive());
    std::ifstream in(std::string(TW_TEST_DATA_DIR) + "/library/timer/output.txt", std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(services.files.files["Timings/output.txt"], golden.str());

    c.Clear();
    EXPECT_EQ(c.GetNumTimings(), 0);
    EXPECT_FALSE(c.IsActive());
}

TEST_F(TimerTest, EveryTenthFrameShowsTheValuesInstead) {
    wyTimingCollection c;
    for (int frame = 1; frame <= 10; frame++) {
        c.InitFrame(true, true, false);
        At(frame * 100);
        c._TimingStart("work", "w.cpp", 1);
        At(frame * 100 + 2.5);
        c._TimingStop(1, "w.cpp", 2);
    }
    // the tenth frame's start printed the ninth frame's time and finished nothing
    c.InitFrame(true, true, false);
    EXPECT_EQ(services.common.printed, "Timer: \n\twork   2\n");
    // The calls for frames 2 to 9 settle eight frames. The tenth only prints, so the ninth frame's
    // time stays and is settled together with the tenth's by the eleventh call, giving 9 rather
    // than 10.
    EXPECT_EQ(c.GetTimingByIndex(0).exceeded, 9);
    EXPECT_DOUBLE_EQ(c.GetTimingByIndex(0).frameTime, 0.0);
}

TEST_F(TimerTest, UnbalancedAndTooDeepSectionsStayInBounds) {
    wyTimingCollection c;
    c.InitFrame(true, false, false);
    c._TimingStop(1, "a.cpp", 1);  // nothing open
    for (int i = 0; i < 20; i++) {
        c._TimingStart(va("level%d", i), "a.cpp", i);
    }
    for (int i = 0; i < 20; i++) {
        c._TimingStop(1, "a.cpp", 100 + i);
    }
    EXPECT_EQ(c.GetNumTimings(), 15);
    EXPECT_EQ(c.GetTimingByIndex(14).depth, 14);
    EXPECT_EQ(c.GetTimingByIndex(14).calls, 1);
    EXPECT_EQ(c.GetTimingByIndex(0).endLine, 119);

    // ending without asking for the file writes none
    c.InitFrame(false, false, false);
    EXPECT_EQ(services.files.files.count("Timings/output.txt"), 0u);
}
