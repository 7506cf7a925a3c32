/*
 * Checks the system object sysLocal and the free functions beside it: the order of its methods,
 * fixed answers, library loading, free disk space, opening of URLs and time texts. Most tests call
 * straight into the object and compare the result. Some messages go directly to the terminal and
 * are caught by TerminalCapture, while others go through the common object and are read from
 * services.common.printed, so a test needs the right one in place before the call. Two tests touch
 * state of the whole process: the URL test leaves a quitting mark behind, and TimeStampTest
 * changes TZ and puts it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "support/TerminalCapture.h"
#include "support/TestServices.h"
#include "sys/posix/posix_public.h"
#include "sys/sys_local.h"
#include "support/SlotOf.h"

namespace {

// Code built separately calls these methods by position, so the numbers must run from 0 to 35
// without a gap. A method inserted or moved inside koSys shifts the ones after it and fails here;
// a changed number means that such callers have to be rebuilt.
TEST(SysLocalTest, SlotOrderIsTheBinaryInterface) {
    EXPECT_EQ(0, SlotOf(&koSys::DebugPrintf));
    EXPECT_EQ(1, SlotOf(&koSys::DebugVPrintf));
    EXPECT_EQ(2, SlotOf(&koSys::GetClockTicks));
    EXPECT_EQ(3, SlotOf(&koSys::ClockTicksPerSecond));
    EXPECT_EQ(4, SlotOf(&koSys::GetProcessorId));
    EXPECT_EQ(5, SlotOf(&koSys::GetProcessorString));
    EXPECT_EQ(6, SlotOf(&koSys::FPU_GetState));
    EXPECT_EQ(7, SlotOf(&koSys::FPU_StackIsEmpty));
    EXPECT_EQ(8, SlotOf(&koSys::FPU_SetFTZ));
    EXPECT_EQ(9, SlotOf(&koSys::FPU_SetDAZ));
    EXPECT_EQ(10, SlotOf(&koSys::FPU_EnableExceptions));
    EXPECT_EQ(11, SlotOf(&koSys::LockMemory));
    EXPECT_EQ(12, SlotOf(&koSys::UnlockMemory));
    EXPECT_EQ(13, SlotOf(&koSys::GetCallStack));
    EXPECT_EQ(14, SlotOf(&koSys::GetCallStackStr));
    EXPECT_EQ(15, SlotOf(&koSys::GetCallStackCurStr));
    EXPECT_EQ(16, SlotOf(&koSys::ShutdownSymbols));
    EXPECT_EQ(17, SlotOf(&koSys::DLL_Load));
    EXPECT_EQ(18, SlotOf(&koSys::DLL_GetProcAddress));
    EXPECT_EQ(19, SlotOf(&koSys::DLL_Unload));
    EXPECT_EQ(20, SlotOf(&koSys::DLL_GetFileName));
    EXPECT_EQ(21, SlotOf(&koSys::GenerateMouseButtonEvent));
    EXPECT_EQ(22, SlotOf(&koSys::GenerateMouseMoveEvent));
    EXPECT_EQ(23, SlotOf(&koSys::OpenURL));
    EXPECT_EQ(24, SlotOf(&koSys::StartProcess));
    EXPECT_EQ(25, SlotOf(&koSys::LGLCD_Init));
    EXPECT_EQ(26, SlotOf(&koSys::LGLCD_Shutdown));
    EXPECT_EQ(27, SlotOf(&koSys::LGLCD_Valid));
    EXPECT_EQ(28, SlotOf(&koSys::LGLCD_UploadImage));
    EXPECT_EQ(29, SlotOf(&koSys::LGLCD_ReadSoftButtons));
    EXPECT_EQ(30, SlotOf(&koSys::LGLCD_DrawBegin));
    EXPECT_EQ(31, SlotOf(&koSys::LGLCD_DrawFinish));
    EXPECT_EQ(32, SlotOf(&koSys::LGLCD_DrawRaw));
    EXPECT_EQ(33, SlotOf(&koSys::LGLCD_DrawText));
    EXPECT_EQ(34, SlotOf(&koSys::LGLCD_DrawShape));
    EXPECT_EQ(35, SlotOf(&koSys::Milliseconds));
}

// No start-up call is made first, so the pointer has to be valid from static initialisation on.
TEST(SysLocalTest, SysPointsAtTheOneObjectFromTheStart) {
    EXPECT_EQ(static_cast<koSys*>(&sysLocal), sys);
}

TEST(SysLocalTest, DllFileNames) {
    // Some names get just .so, in any letter case, and the rest get x64.so, even if they already
    // end that way: gamex64 becomes gamex64x64.so. A near miss such as libvfe-m7x falls into the
    // second group. The size includes the final null, so 8 bytes hold the 7 characters game_x6 and
    // 1 byte holds an empty text.
    struct {
        const char* base;
        int size;
        const char* expected;
    } cases[] = {
        {"game_x64", 64, "game_x64.so"},
        {"GAME_x64", 64, "GAME_x64.so"},
        {"game-mod", 64, "game-mod.so"},
        {"game", 64, "gamex64.so"},
        {"gamex", 64, "gamexx64.so"},
        {"gamex64", 64, "gamex64x64.so"},
        {"libvfe-m7", 64, "libvfe-m7.so"},
        {"LIBVFE-M7", 64, "LIBVFE-M7.so"},
        {"libvfe-m7x", 64, "libvfe-m7xx64.so"},
        {"game_x64", 8, "game_x6"},
        {"gamex64", 1, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        // Filled with a letter so that the comparison stops in the right place only if the call
        // wrote its own terminating null, also when the name was cut.
        memset(out, 'Z', sizeof(out));
        sysLocal.DLL_GetFileName(c.base, out, c.size);
        EXPECT_STREQ(c.expected, out) << c.base << " in " << c.size << " bytes";
    }
}

TEST(SysLocalTest, PanelSlotsAnswerNothing) {
    // All bits are set beforehand, so the 0 read afterwards must have been written by the call. A
    // null pointer is accepted and gives the same answer.
    uint32_t buttons = 0xffffffffu;
    EXPECT_FALSE(sysLocal.LGLCD_ReadSoftButtons(&buttons));
    EXPECT_EQ(0u, buttons);
    EXPECT_FALSE(sysLocal.LGLCD_ReadSoftButtons(nullptr));
    EXPECT_FALSE(sysLocal.LGLCD_Init());
    EXPECT_FALSE(sysLocal.LGLCD_Valid());
}

TEST(SysLocalTest, SyntheticMouseEvents) {
    // Button keys are numbered in a row from 187 for button 1, so button 5 gives 187 + 4 = 191.
    // value2 holds 1 for a press and 0 for a release.
    sysEvent_t ev = sysLocal.GenerateMouseButtonEvent(1, true);
    EXPECT_EQ(SE_KEY, ev.eventType);
    EXPECT_EQ(187, ev.value);
    EXPECT_EQ(1, ev.value2);
    EXPECT_EQ(0, ev.dataLength);
    EXPECT_EQ(nullptr, ev.data);

    ev = sysLocal.GenerateMouseButtonEvent(5, false);
    EXPECT_EQ(191, ev.value);
    EXPECT_EQ(0, ev.value2);

    // The x and y movements travel in value and value2 with their signs kept.
    ev = sysLocal.GenerateMouseMoveEvent(-3, 7);
    EXPECT_EQ(SE_MOUSE, ev.eventType);
    EXPECT_EQ(-3, ev.value);
    EXPECT_EQ(7, ev.value2);
    EXPECT_EQ(nullptr, ev.data);
}

TEST(SysLocalTest, FixedAnswers) {
    EXPECT_EQ(2, sysLocal.GetProcessorId());
    EXPECT_STREQ("generic", sysLocal.GetProcessorString());
    EXPECT_STREQ("", sysLocal.FPU_GetState());
    EXPECT_TRUE(sysLocal.FPU_StackIsEmpty());
    EXPECT_TRUE(sysLocal.LockMemory(nullptr, 0));
    EXPECT_TRUE(sysLocal.UnlockMemory(nullptr, 0));
    EXPECT_STREQ("", sysLocal.GetCallStackCurStr(4));

    // A depth of 2 clears two entries. The third must keep its 7, which shows that nothing is
    // written past the depth given.
    uintptr_t stack[3] = {7, 7, 7};
    Sys_GetCallStack(stack, 2);
    EXPECT_EQ(0u, stack[0]);
    EXPECT_EQ(0u, stack[1]);
    EXPECT_EQ(7u, stack[2]);
}

TEST(SysLocalTest, SharedObjectsLoadBindAndReportFailures) {
    TerminalCapture terminal;

    // A failed load gives the handle 0 and a terminal line. rfind with position 0 matches at the
    // start alone, so the system's own reason after the colon may vary.
    EXPECT_EQ(0u, sysLocal.DLL_Load("/nonexistent/libnothing.so"));
    EXPECT_EQ(0u, terminal.Text().rfind("dlopen '/nonexistent/libnothing.so' failed: ", 0));

    // The C math library stands in for a game module: it is present on glibc systems and exports
    // cos.
    uintptr_t handle = sysLocal.DLL_Load("libm.so.6");
    ASSERT_NE(0u, handle);
    EXPECT_NE(nullptr, sysLocal.DLL_GetProcAddress(handle, "cos"));
    // The captured text keeps growing, so its length before the failing call is used to cut off
    // what came earlier.
    std::string before = terminal.Text();
    EXPECT_EQ(nullptr, sysLocal.DLL_GetProcAddress(handle, "no_such_symbol_here"));
    std::string after = terminal.Text().substr(before.size());
    EXPECT_EQ(0u, after.rfind("dlsym 'no_such_symbol_here' failed: ", 0)) << after;
    sysLocal.DLL_Unload(handle);
}

// The clipboard calls write to the terminal, but the memory status message goes through the common
// object, where it is expected with developer mode on.
TEST(SysLocalTest, PrintingStubs) {
    koTestServices services;
    TerminalCapture terminal;
    EXPECT_EQ(nullptr, Sys_GetClipboardData());
    Sys_SetClipboardData("x");
    EXPECT_EQ("TODO: Sys_GetClipboardData\nTODO: Sys_SetClipboardData\n", terminal.Text());

    services.common.developer = true;
    sysMemoryStats_t stats;
    Sys_GetMemoryStatus(stats);
    EXPECT_EQ("FIXME: Sys_GetMemoryStatus stub\n", services.common.printed);
}

// The missing path must be answered from the nearest folder above it that exists, which is the
// temporary folder here. Other programs may write to the drive between the two readings, so they
// may differ by up to 64.
TEST(SysLocalTest, DriveFreeSpaceIsReadFromTheDriveOfTheNearestExistingFolder) {
    koTestServices services;
    const int root = Sys_GetDriveFreeSpace("/");
    EXPECT_GT(root, 0);
    // A save folder that does not exist yet is on its parent's drive.
    const std::string missing = ::testing::TempDir() + "no/such/folder";
    const int temp = Sys_GetDriveFreeSpace(::testing::TempDir().c_str());
    EXPECT_NEAR(temp, Sys_GetDriveFreeSpace(missing.c_str()), 64);
    EXPECT_GT(Sys_GetDriveFreeSpace(""), 0);
}

// The order of the three calls matters. The first has no script and fails without asking for a
// quit. The second finds one and asks to quit, which is remembered between calls, so the third is
// refused before it looks for the script. The mark outlives this test, so a later OpenURL in the
// same process would be ignored too.
TEST(SysLocalTest, OpenUrlNeedsTheScriptAndIgnoresCallsAfterAQuittingOne) {
    koTestServices services;
    services.common.developer = true;
    sysLocal.OpenURL("http://example.org/a", false);
    EXPECT_EQ(
        "Open URL: http://example.org/a\n"
        "Can't find URL script 'openurl.sh' in either savepath or basepath\n"
        "OpenURL 'http://example.org/a' failed\n",
        services.common.printed);

    services.common.Clear();
    services.files.files["openurl.sh"] = "#!/bin/sh\n";
    sysLocal.OpenURL("http://example.org/b", true);
    EXPECT_EQ("Open URL: http://example.org/b\nURL script: openurl.sh\n", services.common.printed);

    services.common.Clear();
    sysLocal.OpenURL("http://example.org/c", true);
    EXPECT_EQ("Sys_OpenURL: already in a doexit sequence, ignoring http://example.org/c\n",
              services.common.printed);
}

class TimeStampTest : public koServicesTest {
protected:
    // The value is copied into a string, because the pointer from getenv may not survive the
    // setenv below. With UTC as the local zone, the expected hours are the same on every machine.
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz = tz != nullptr;
        if (hadTz)
            savedTz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // An unset TZ and an empty one mean different zones to the C library, so a variable that
        // wasn't there is removed again and not set to an empty text.
        if (hadTz) {
            setenv("TZ", savedTz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Years count from 1900 and months from 0, so 5 March 2024 is stored as 124, 2 and 5. timegm
    // reads the fields as UTC, whatever the local zone is.
    static int64_t Stamp(int year, int month, int day, int hour, int minute) {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        return static_cast<int64_t>(timegm(&t));
    }
    bool hadTz = false;
    std::string savedTz;
};

TEST_F(TimeStampTest, EnglishAndOtherLanguages) {
    // English puts the month first and uses a 12-hour clock, where hour 0 shows as 12am and hour
    // 12 as 12pm; the language name matches in any letter case. Other languages, and an empty
    // setting, put the day first and use 24 hours. The fifth of March makes a swap of day and
    // month visible. A tab separates the date from the time.
    struct {
        const char* lang;
        int hour, minute;
        const char* expected;
    } cases[] = {
        {"english", 13, 7, "03/05/2024\t01:07pm"},  {"ENGLISH", 13, 7, "03/05/2024\t01:07pm"},
        {"english", 0, 30, "03/05/2024\t12:30am"},  {"english", 12, 15, "03/05/2024\t12:15pm"},
        {"english", 11, 59, "03/05/2024\t11:59am"}, {"german", 13, 7, "05/03/2024\t13:07"},
        {"", 0, 30, "05/03/2024\t00:30"},
    };
    for (const auto& c : cases) {
        services.cvars.SetCVarString("sys_lang", c.lang);
        EXPECT_STREQ(c.expected, Sys_TimeStampToStr(Stamp(2024, 3, 5, c.hour, c.minute)))
            << c.lang << " " << c.hour << ":" << c.minute;
    }
}

}  // namespace
