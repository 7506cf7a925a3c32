/*
 * Checks the tic driver, the clock, trigger events, critical sections and the thread list of the
 * posix layer. The tic tests hand Posix_AsyncTicRound a driver built from a fake clock, so time
 * moves only when a round reads the clock or sleeps, and the results don't depend on the machine.
 * Event, lock and thread tests use real threads and the process-wide tables, so each has to leave
 * its slot free and the thread list empty for the next.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TerminalCapture.h"
#include "support/TestServices.h"
#include "sys/posix/posix_public.h"

namespace {

// A fake clock moved by the fake sleep and, like a real one, by the time a
// reading takes.
struct FakeClock {
    // The state is static because the driver calls these functions without an object. It outlives
    // a test, so each tic test starts with Reset.
    static int now;
    static int overshoot;  // extra milliseconds each sleep takes
    static int perRead;    // milliseconds each reading takes
    static int ticks;
    static std::vector<int> sleeps;
    // Returns the time before the reading's own cost is added: with now = 10 and perRead = 1 it
    // returns 10 and leaves 11.
    static int Milliseconds() {
        int t = now;
        now += perRead;
        return t;
    }
    // Records the requested length, without the overshoot. The division drops part milliseconds,
    // so a request below 1000 moves the clock by the overshoot alone.
    static void Sleep(int usec) {
        sleeps.push_back(usec);
        now += usec / 1000 + overshoot;
    }
    static void Tic() { ticks++; }
    static void Reset(int start) {
        now = start;
        overshoot = 0;
        perRead = 0;
        ticks = 0;
        sleeps.clear();
    }
};
int FakeClock::now;
int FakeClock::overshoot;
int FakeClock::perRead;
int FakeClock::ticks;
std::vector<int> FakeClock::sleeps;

const posixTicDriver_t fakeDriver = {FakeClock::Milliseconds, FakeClock::Sleep, FakeClock::Tic};

TEST(AsyncTicTest, RunsAboutSixtyTwoTicsASecond) {
    for (int start : {0, 5, 15, 1000, 123457}) {
        FakeClock::Reset(start);
        FakeClock::perRead = 1;
        // A tic lasts 16 ms, so the shift gives the tic the clock is in: 1000 >> 4 is 62. A count
        // starting lower would make the first round run extra tics.
        int ticCount = FakeClock::now >> 4;
        int rounds = 0;
        while (FakeClock::now < start + 1000) {
            Posix_AsyncTicRound(ticCount, fakeDriver);
            rounds++;
        }
        // 1000 / 16 is 62.5 tics a second. Dividing by the time really passed matters because the
        // last round can run beyond the 1000 ms.
        double perSecond = FakeClock::ticks * 1000.0 / (FakeClock::now - start);
        EXPECT_NEAR(62.5, perSecond, 1.0) << "from " << start;
        // The clock has already moved 1 ms past the value its last reading returned, hence now -
        // 1.
        EXPECT_EQ((FakeClock::now - 1) >> 4, ticCount) << "every boundary crossed ran its tic";
        // it sleeps most of each tic away instead of polling the clock
        EXPECT_LE(rounds, 2 * 63) << "from " << start;
    }
}

TEST(AsyncTicTest, OneTicPerBoundaryEvenWhenTheSleepRunsLate) {
    FakeClock::Reset(0);
    FakeClock::overshoot = 3;  // every wake-up lands 2 ms past the boundary
    int ticCount = 0;
    for (int round = 0; round < 50; round++) {
        int before = FakeClock::ticks;
        // The first round sleeps 15 ms from 0 and lands on 18, past the boundary at 16. The next
        // sleeps 13 and lands on 34, past 32, so lateness doesn't add up.
        Posix_AsyncTicRound(ticCount, fakeDriver);
        EXPECT_EQ(1, FakeClock::ticks - before) << "round " << round;
    }
}

TEST(AsyncTicTest, StallRunsTheMissedTicsBackToBack) {
    FakeClock::Reset(160);
    int ticCount = 10;
    FakeClock::overshoot = 100;
    // 160 is the start of tic 10. A 15 ms sleep plus 100 ends at 275, which is tic 17, so 7 tics
    // are due; a sleep cut to nothing would end at 260, tic 16, and give 6.
    Posix_AsyncTicRound(ticCount, fakeDriver);
    EXPECT_GE(FakeClock::ticks, 6);
    EXPECT_LE(FakeClock::ticks, 7);
}

TEST(AsyncTicTest, SleepsToOneMillisecondBeforeTheBoundary) {
    // in the last millisecond it sleeps across the boundary instead of polling
    FakeClock::Reset(16 * 7 + 15);
    int ticCount = 7;
    // The clock stands at 127 and tic 8 starts at 128, so 1 ms is enough to cross.
    Posix_AsyncTicRound(ticCount, fakeDriver);
    ASSERT_EQ(1u, FakeClock::sleeps.size());
    EXPECT_EQ(1000, FakeClock::sleeps[0]);
    EXPECT_EQ(1, FakeClock::ticks);

    FakeClock::Reset(16 * 7);
    ticCount = 7;
    // From 112 the sleep ends at 127, still in tic 7, which leaves the last millisecond to the
    // next round.
    Posix_AsyncTicRound(ticCount, fakeDriver);
    ASSERT_EQ(1u, FakeClock::sleeps.size());
    EXPECT_EQ(15000, FakeClock::sleeps[0]);
}

TEST(ClockTest, MillisecondsAdvance) {
    int a = Sys_Milliseconds();
    // Both readings may fall in the same millisecond, so equal values are fine.
    int b = Sys_Milliseconds();
    EXPECT_GE(b, a);
    EXPECT_NE(0, sys_timeBase);
}

TEST(ClockTest, ShortSleepsReturnAtOnceAndWarnOncePerSecond) {
    TerminalCapture terminal;
    Sys_Sleep(19);
    Sys_Sleep(0);
    Sys_Sleep(-5);
    // Only the first call can be the one that warns, as the other two follow within the same
    // second. That is why the text may name 19 but not 0 or -5.
    std::string text = terminal.Text();
    // one warning at most: an earlier test in this process may have warned within the second
    EXPECT_TRUE(text.empty() || text == "WARNING: Sys_Sleep - 19 < 20 msec is not portable\n") << text;
}

TEST(ClockTest, CpuInfoParsing) {
    struct {
        const char* text;
        bool found;
        double mhz;
    } cases[] = {
        {"processor\t: 0\ncpu MHz\t\t: 2400.5\ncache size\t: 512 KB\n", true, 2400.5},
        {"cpu MHz: 1000\n", true, 1000.0},
        {"processor\t: 0\nmodel name\t: x\n", false, 0.0},
        {"cpu MHz\t\t:", false, 0.0},
        {"cpu MHz\t\t: 2400.5", false, 0.0},
        {"", false, 0.0},
    };
    // A number counts only when its line is ended by a newline, so the fifth text fails although
    // its value is complete.
    for (const auto& c : cases) {
        double mhz = 0.0;
        EXPECT_EQ(c.found, Posix_ParseCpuMHz(c.text, static_cast<int>(strlen(c.text)), mhz)) << c.text;
        if (c.found) {
            EXPECT_DOUBLE_EQ(c.mhz, mhz);
        }
    }
}

TEST(ClockTest, SystemRamRoundsToSixteenMegabytes) {
    EXPECT_EQ(8192, Posix_RamToMegabytes(2097152, 4096));
    // 256000 pages of 4096 bytes are 1000 MB, which is 62.5 units of 16 and rounds up to 63 * 16 =
    // 1008. The 8192 MB case above exceeds 32 bits when counted in bytes.
    EXPECT_EQ(1008, Posix_RamToMegabytes(256000, 4096));
    EXPECT_EQ(0, Posix_RamToMegabytes(0, 4096));
    EXPECT_GT(Sys_GetSystemRam(), 0);
}

TEST(TriggerEventTest, TriggerBeforeWaitIsRememberedOnce) {
    Sys_TriggerEvent(2);
    Sys_TriggerEvent(2);
    Sys_TriggerEvent(2);
    Sys_WaitForEvent(2);  // returns at once

    // The triggers did not pile up: the next wait needs a trigger of its own.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        Sys_WaitForEvent(2);
        woke = true;
    });
    EXPECT_FALSE(woke.load());
    // The waiter may or may not have reached its wait by now. Both orders end well, because a
    // trigger without a waiter is kept for the next wait.
    Sys_TriggerEvent(2);
    waiter.join();
    EXPECT_TRUE(woke.load());
}

// Nothing is asserted: the test passes by returning. The wait in particular must not block on an
// index that no trigger can reach.
TEST(TriggerEventTest, OutOfRangeIndexesAreIgnored) {
    Sys_TriggerEvent(-1);
    Sys_TriggerEvent(MAX_TRIGGER_EVENTS);
    Sys_WaitForEvent(MAX_TRIGGER_EVENTS);
    Sys_EnterCriticalSection(MAX_CRITICAL_SECTIONS);
    Sys_LeaveCriticalSection(-1);
}

TEST(CriticalSectionTest, RelockByTheOwnerFailsInsteadOfHanging) {
    Sys_EnterCriticalSection(3);
    Sys_EnterCriticalSection(3);
    // One leave is enough, since the second enter took no further lock.
    Sys_LeaveCriticalSection(3);
    // released: another thread can take it
    std::thread other([] {
        Sys_EnterCriticalSection(3);
        Sys_LeaveCriticalSection(3);
    });
    other.join();
}

// Keeps a thread alive until it is destroyed. pause() is a cancellation point, and the loop is
// there because it returns after a handled signal.
unsigned int BlockUntilCancelled(void*) {
    while (true) {
        pause();
    }
    return 0;
}

// -2 means not reported yet; -1 is taken, as it is the index given for a thread outside the list.
std::atomic<int> namedIndex{-2};
std::string namedName;

// Cancelled threads keep no addressable locals (see Posix_ThreadStart).
int reportedIndex;

unsigned int ReportOwnName(void*) {
    namedName = Sys_GetThreadName(&reportedIndex);
    // Stored after the name, so that whoever sees the new index also sees the finished string.
    namedIndex = reportedIndex;
    while (true) {
        pause();
    }
    return 0;
}

class ThreadRegistryTest : public koServicesTest {
protected:
    // Ends the threads a test left running, since the list and its count are global and the next
    // test expects them empty. A zero handle marks an entry never started or already destroyed.
    void TearDown() override {
        for (auto& info : infos) {
            if (info.threadHandle) {
                Sys_DestroyThread(info);
            }
        }
    }
    // One more than the list can hold. The list keeps pointers to these entries, so they must
    // outlive their threads.
    xthreadInfo infos[MAX_THREADS + 1] = {};
};

TEST_F(ThreadRegistryTest, ElevenThreadsKeepTenInTheList) {
    services.common.developer = true;
    int before = g_thread_count;
    ASSERT_EQ(0, before);
    for (int i = 0; i <= MAX_THREADS; i++) {
        Sys_CreateThread(BlockUntilCancelled, nullptr, THREAD_NORMAL, infos[i], "worker", g_threads,
                         &g_thread_count);
        // The thread beyond the limit still starts and gets a handle; it just isn't listed.
        EXPECT_NE(0u, infos[i].threadHandle);
    }
    EXPECT_EQ(MAX_THREADS, g_thread_count);
    EXPECT_EQ("WARNING: MAX_THREADS reached\n", services.common.printed);
    EXPECT_EQ(&infos[MAX_THREADS - 1], g_threads[MAX_THREADS - 1]);
}

TEST_F(ThreadRegistryTest, DestroyingKeepsTheListPacked) {
    for (int i = 0; i < 3; i++) {
        Sys_CreateThread(BlockUntilCancelled, nullptr, THREAD_NORMAL, infos[i], "worker", g_threads,
                         &g_thread_count);
    }
    Sys_DestroyThread(infos[0]);
    EXPECT_EQ(0u, infos[0].threadHandle);
    ASSERT_EQ(2, g_thread_count);
    // Later entries move down one slot in their old order, and the freed last slot is cleared to
    // null.
    EXPECT_EQ(&infos[1], g_threads[0]);
    EXPECT_EQ(&infos[2], g_threads[1]);
    EXPECT_EQ(nullptr, g_threads[2]);
}

TEST_F(ThreadRegistryTest, ThreadNames) {
    int index = 5;
    EXPECT_STREQ("main", Sys_GetThreadName(&index));
    EXPECT_EQ(-1, index);
    EXPECT_STREQ("main", Sys_GetThreadName());

    Sys_CreateThread(BlockUntilCancelled, nullptr, THREAD_NORMAL, infos[0], "first", g_threads,
                     &g_thread_count);
    // The thread before it holds slot 0, so this one has to find itself at index 1.
    Sys_CreateThread(ReportOwnName, nullptr, THREAD_NORMAL, infos[1], "Async", g_threads, &g_thread_count);
    // bounded: the thread reports within its first instructions
    for (int i = 0; i < 2000 && namedIndex == -2; i++) {
        usleep(1000);
    }
    EXPECT_EQ(1, namedIndex.load());
    EXPECT_EQ("Async", namedName);
}

}  // namespace
