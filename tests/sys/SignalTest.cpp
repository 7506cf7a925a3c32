/*
 * Checks how the process ends after a signal, an error or a plain quit. Each EXPECT_EXIT block
 * runs in a child process, where ChildStart sets the engine object and installs the signal
 * handling; the parent then compares the exit status and the text on standard error. A fault
 * prints its report and calls the engine's Quit, which leads to Sys_Quit and the exit code. The
 * engine classes differ in their Quit, so a test can see which thread ran it or what a second
 * fault does.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/TestServices.h"
#include "sys/posix/posix_public.h"

namespace {

// The engine's quit ends in the platform's exit, as the real common object's does.
class koQuittingCommon : public koTestCommon {
public:
    void Quit() override { Sys_Quit(); }
};

// Says on which thread the engine was shut down.
class koThreadReportingCommon : public koTestCommon {
public:
    // Taken when the object is built, so the object has to be created on the main thread for the
    // comparison in Quit to mean anything.
    pthread_t mainThread = pthread_self();
    void Quit() override {
        Sys_Printf("quit on the %s thread\n", pthread_equal(pthread_self(), mainThread) ? "main" : "other");
        Sys_Quit();
    }
};

// A quit that crashes again, as a broken shutdown would.
class koCrashingCommon : public koTestCommon {
public:
    void Quit() override {
        raise(SIGSEGV);
        Sys_Quit();
    }
};

// Runs in the death test's child: the platform's start-up with terminal
// output on standard error, where the death test reads it.
void ChildStart(koCommon* engine) {
    common = engine;
    Posix_SetConsoleFiles(-1, stderr);
    Posix_InitSigs();
}

void TouchForbiddenPage() {
    // The page is mapped but without any access, so Linux reports the write as SIGSEGV with
    // si_code 2. An unmapped address would give 1 and fail the expected texts.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

using SignalDeathTest = ::testing::Test;

// The exit code is the signal's number, yet the process leaves by a normal exit: ExitedWithCode
// would not match a child killed by the signal.
TEST_F(SignalDeathTest, SegmentationFaultQuitsGracefullyWithItsNumber) {
    EXPECT_EXIT(
        {
            koQuittingCommon engine;
            ChildStart(&engine);
            TouchForbiddenPage();
        },
        ::testing::ExitedWithCode(SIGSEGV),
        "^signal caught: Segmentation fault\nsi_code 2\nTrying to exit gracefully\\.\\.\n$");
}

// SIGHUP has the number 1, hence the exit code. The si_code of a raised signal depends on how the
// C library sends it and can be negative, so the pattern accepts any number.
TEST_F(SignalDeathTest, HangUpExitsWithOne) {
    EXPECT_EXIT(
        {
            koQuittingCommon engine;
            ChildStart(&engine);
            raise(SIGHUP);
        },
        ::testing::ExitedWithCode(SIGHUP),
        "^signal caught: Hangup\nsi_code -?[0-9]+\nTrying to exit gracefully\\.\\.\n$");
}

// The stored error text adds a line to the report. The exit code remains the signal's number and
// doesn't become the 1 of a quit after a fatal error.
TEST_F(SignalDeathTest, CrashDuringFatalErrorNamesTheError) {
    EXPECT_EXIT(
        {
            koQuittingCommon engine;
            ChildStart(&engine);
            Sys_SetFatalError("the disk is on fire");
            TouchForbiddenPage();
        },
        ::testing::ExitedWithCode(SIGSEGV),
        "^signal caught: Segmentation fault\nsi_code 2\nWas in fatal error shutdown: the disk is on fire\n"
        "Trying to exit gracefully\\.\\.\n$");
}

// The first fault runs Quit, which raises SIGSEGV again while the first is still being handled.
// The second must end the process directly, since another try at quitting would fault without end.
// The pattern has no start anchor, because the report of the first fault comes before it.
TEST_F(SignalDeathTest, SecondFaultDuringTheQuitBailsOut) {
    EXPECT_EXIT(
        {
            koCrashingCommon engine;
            ChildStart(&engine);
            TouchForbiddenPage();
        },
        ::testing::ExitedWithCode(SIGSEGV),
        "Trying to exit gracefully\\.\\.\ndouble fault Segmentation fault, bailing out\n$");
}

unsigned int FaultingThread(void*) {
    TouchForbiddenPage();
    return 0;
}

unsigned int ReportSignalMask(void*) {
    sigset_t mask;
    // With a null set the call changes nothing and just reads the calling thread's mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    Sys_Printf("blocked:%s%s%s%s segv %s\n", sigismember(&mask, SIGHUP) ? " hup" : "",
               sigismember(&mask, SIGINT) ? " int" : "", sigismember(&mask, SIGQUIT) ? " quit" : "",
               sigismember(&mask, SIGTERM) ? " term" : "", sigismember(&mask, SIGSEGV) ? "blocked" : "open");
    return 0;
}

// A thread's own fault is taken over by the main thread, which alone shuts
// the engine down; the faulting thread stays where it is.
TEST_F(SignalDeathTest, FaultOnAnotherThreadQuitsOnTheMainThread) {
    EXPECT_EXIT(
        {
            koThreadReportingCommon engine;
            ChildStart(&engine);
            static xthreadInfo info;
            Sys_CreateThread(FaultingThread, nullptr, THREAD_NORMAL, info, "faulting", g_threads,
                             &g_thread_count);
            while (true) {
                // pause returns after a handled signal, so the loop keeps the main thread waiting.
                // The block has no exit of its own; the child ends through the quit.
                pause();
            }
        },
        ::testing::ExitedWithCode(SIGSEGV),
        "^signal caught: Segmentation fault\nsi_code 2\nTrying to exit gracefully\\.\\.\nquit on the main "
        "thread\n$");
}

// The join makes sure the thread's line is printed before the exit. The main thread's own mask is
// read afterwards, and the child exits with 1 if SIGINT is blocked there too, as then no thread
// would take it.
TEST_F(SignalDeathTest, ThreadsLeaveTheOutsideSignalsToTheMainThread) {
    EXPECT_EXIT(
        {
            ChildStart(common);
            static xthreadInfo info;
            Sys_CreateThread(ReportSignalMask, nullptr, THREAD_NORMAL, info, "mask", g_threads,
                             &g_thread_count);
            pthread_join(static_cast<pthread_t>(info.threadHandle), nullptr);
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            _exit(sigismember(&mask, SIGINT) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "^blocked: hup int quit term segv open\n$");
}

// Signals sent by another process only ask for the quit; the main loop runs
// it between frames.
TEST_F(SignalDeathTest, QuitRequestWaitsForTheMainLoop) {
    EXPECT_EXIT(
        {
            koQuittingCommon engine;
            ChildStart(&engine);
            kill(getpid(), SIGHUP);
            Sys_Printf("still running\n");
            Posix_QuitOnRequest();
        },
        ::testing::ExitedWithCode(SIGHUP),
        "^still running\nsignal caught: Hangup\nsi_code 0\nTrying to exit gracefully\\.\\.\n$");
}

// Ctrl-C and SIGTERM take their default action at once, silently, whatever
// the engine is doing.
TEST_F(SignalDeathTest, InterruptAndTerminateEndTheProcessBySignal) {
    for (const int signum : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                koQuittingCommon engine;
                ChildStart(&engine);
                raise(signum);
                Sys_Printf("still running\n");
                _exit(3);
            },
            ::testing::KilledBySignal(signum), "^$");
    }
}

// Code 3 comes from the line after the raise, so the handler printed and returned without a quit.
TEST_F(SignalDeathTest, FloatingPointExceptionOnlyPrints) {
    EXPECT_EXIT(
        {
            koQuittingCommon engine;
            ChildStart(&engine);
            raise(SIGFPE);
            _exit(3);
        },
        ::testing::ExitedWithCode(3), "^FPE\n$");
}

// A plain quit gives 0, while Sys_Error and a quit with a fatal error set give 1. A code stored by
// Posix_SetExit goes before that 1, so the last case ends with 5.
TEST_F(SignalDeathTest, ExitCodes) {
    EXPECT_EXIT(
        {
            ChildStart(common);
            Sys_Quit();
        },
        ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(
        {
            ChildStart(common);
            Sys_Error("bad %s", "thing");
        },
        ::testing::ExitedWithCode(1), "^Sys_Error: bad thing\n$");
    // a quit taken while a fatal error is handled still reports failure
    EXPECT_EXIT(
        {
            ChildStart(common);
            Sys_SetFatalError("x");
            Sys_Quit();
        },
        ::testing::ExitedWithCode(1), "^$");
    EXPECT_EXIT(
        {
            ChildStart(common);
            Posix_SetExit(5);
            Sys_Error("late");
        },
        ::testing::ExitedWithCode(5), "Sys_Error: late\n$");
}

TEST_F(SignalDeathTest, ExitSpawnStartsAfterTheCleanUp) {
    char path[] = "/tmp/tw_spawnXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The script replaces the process, so its own code 7 becomes the exit status the parent sees.
    // The size less one leaves out the terminating null.
    const char script[] = "#!/bin/sh\necho spawned at exit\nexit 7\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof(script) - 1), write(fd, script, sizeof(script) - 1));
    // Must come before the child starts the script, since Linux refuses to execute a file that is
    // still open for writing.
    close(fd);
    chmod(path, 0644);  // the platform makes it executable for its owner
    const std::string expected = std::string("^execl ") + path + "\nspawned at exit\n$";
    EXPECT_EXIT(
        {
            ChildStart(common);
            dup2(STDERR_FILENO, STDOUT_FILENO);
            Posix_SetExitSpawn(path);
            Sys_Quit();
        },
        ::testing::ExitedWithCode(7), expected);
    unlink(path);
}

// SIGSEGV is recognised by the SA_SIGINFO flag, because such a handler is stored in a different
// member from sa_handler. The findings are folded into the exit code, as the parent sees nothing
// else of the child's variables. The empty pattern accepts any output.
TEST_F(SignalDeathTest, BackgroundTerminalSignalsAreIgnoredAndHandlersReset) {
    EXPECT_EXIT(
        {
            ChildStart(common);
            struct sigaction sa;
            sigaction(SIGTTIN, nullptr, &sa);
            bool ttinIgnored = sa.sa_handler == SIG_IGN;
            sigaction(SIGTTOU, nullptr, &sa);
            bool ttouIgnored = sa.sa_handler == SIG_IGN;
            sigaction(SIGSEGV, nullptr, &sa);
            bool segvHandled = (sa.sa_flags & SA_SIGINFO) != 0;
            Posix_ClearSigs();
            sigaction(SIGSEGV, nullptr, &sa);
            bool segvDefault = sa.sa_handler == SIG_DFL;
            _exit(ttinIgnored && ttouIgnored && segvHandled && segvDefault ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
