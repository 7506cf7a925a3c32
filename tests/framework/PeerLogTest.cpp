#include <gtest/gtest.h>

#include "framework/async/PeerLog.h"

namespace {

// Reports at the given times; which were printed, and the counts of those
// held back as they would be printed.
TEST(PeerLogTest, FirstReportOfASecondGoesOutThenACount) {
    struct Step {
        int time;
        bool printed;
        int heldBack;
    };
    const Step steps[] = {
        {0, true, 0},      // the first
        {10, false, 0},    // counted
        {999, false, 0},   // counted
        {1000, false, 2},  // a new window: the two before are counted out, this one starts counting
        {1500, false, 0},  // counted
        {2000, false, 2},  // a steady stream: a count a second, nothing else
        {5000, true, 1},   // after a quiet spell: the last count, then the report whole
        {4000, true, 0},   // the clock went back: a new window from there
        {4001, false, 0},
    };
    koPeerLog log;
    for (const Step& step : steps) {
        int heldBack = -1;
        EXPECT_EQ(log.Allow(step.time, heldBack), step.printed) << step.time;
        EXPECT_EQ(heldBack, step.heldBack) << step.time;
    }
}

TEST(PeerLogTest, APeriodicCloseSaysTheCountWhenThePeerStops) {
    koPeerLog log;
    int heldBack = 0;
    EXPECT_TRUE(log.Allow(100, heldBack));
    EXPECT_FALSE(log.Allow(200, heldBack));
    EXPECT_FALSE(log.Allow(300, heldBack));
    EXPECT_EQ(log.Close(900), 0);
    EXPECT_EQ(log.Close(1100), 2);
    EXPECT_EQ(log.Close(2200), 0);
    // Nothing held back any more: the next report is printed at once.
    EXPECT_TRUE(log.Allow(2300, heldBack));
    EXPECT_EQ(heldBack, 0);
}

// Topped up often, a budget earns its rate all the same: the part of a
// unit not yet earned is kept, not lost at each top-up. It stops at its
// ceiling, and a clock that went back earns nothing.
TEST(PeerLogTest, ABudgetToppedUpOftenEarnsItsRate) {
    struct Case {
        int perSecond;
        int step;  // milliseconds between top-ups
    };
    for (const Case c : {Case{32, 10}, Case{32, 1}, Case{131072, 1}, Case{8000, 3}}) {
        rateBudget_t budget = {0, 0, 0};
        for (int now = c.step; now <= 2000; now += c.step) {
            budget.TopUp(now, c.perSecond, 1 << 30);
        }
        const int earned = static_cast<int>(2000LL / c.step * c.step * c.perSecond / 1000);
        EXPECT_LE(budget.left, earned) << c.perSecond << " " << c.step;
        EXPECT_GE(budget.left, earned - 1) << c.perSecond << " " << c.step;
    }
    rateBudget_t budget = {0, 1000, 0};
    budget.TopUp(100000, 32, 256);
    EXPECT_EQ(budget.left, 256);
    EXPECT_FALSE(budget.Spend(500, 32, 256, 257));
    EXPECT_EQ(budget.time, 500);
    EXPECT_TRUE(budget.Spend(500, 32, 256, 256));
    EXPECT_FALSE(budget.Spend(530, 32, 256, 1));
    EXPECT_TRUE(budget.Spend(532, 32, 256, 1));
}

}  // namespace
