#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/ProgramRunner.h"

#ifdef TW_TARNWICKDED_PATH

namespace {

TEST(PlatformProgramTest, LineTypedOnTheTerminalRunsAsACommand) {
    koDedicatedRun run;
    ASSERT_TRUE(run.StartOnTerminal({}));
    ASSERT_TRUE(run.WaitFor("Async thread started\n")) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("terminal support enabled ( use +set in_tty 0 to disabled )\n"));

    run.Type("echo typedattheterminal\n");
    // the typed line stays on screen, then the command's own output follows
    EXPECT_TRUE(run.WaitFor("echo typedattheterminal\ntypedattheterminal")) << run.output;

    run.Type("quit\n");
    EXPECT_EQ(0, run.Finish()) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("shutdown terminal support\n")) << run.output;
}

TEST(PlatformProgramTest, WithoutATerminalTheConsoleStaysQuietAndRuns) {
    koDedicatedRun run;
    ASSERT_TRUE(run.StartOnPipe({"+echo", "pipedrun"}));
    ASSERT_TRUE(run.WaitFor("pipedrun")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("terminal support disabled: stdin is not a tty\n"))
        << run.output;
    // standard input at its end neither ends the program nor floods the output
    kill(run.pid, SIGTERM);
    run.Finish();
}

// Whichever thread the signal reaches, the engine is shut down on the main
// thread only. A signal sent to the whole process may land on any thread, so
// the test also aims it at the tic thread, and repeats both a few times.
TEST(PlatformProgramTest, SegmentationFaultEndsWithItsLinesAndStatus) {
    for (int round = 0; round < 3; round++) {
        for (bool atTicThread : {false, true}) {
            SCOPED_TRACE(atTicThread ? "sent to the tic thread" : "sent to the process");
            koDedicatedRun run;
            ASSERT_TRUE(run.StartOnPipe({}));
            ASSERT_TRUE(run.WaitFor("Async thread started\n")) << run.output;
            std::string code = "0";
            if (atTicThread) {
                std::vector<int> tic = run.ThreadsNamed("Async");
                ASSERT_EQ(1u, tic.size());
                ASSERT_EQ(0, syscall(SYS_tgkill, run.pid, tic[0], SIGSEGV));
                code = std::to_string(SI_TKILL);
            } else {
                kill(run.pid, SIGSEGV);
            }
            EXPECT_EQ(SIGSEGV, run.Finish()) << run.output;
            EXPECT_TRUE(AppearInOrder(run.output, {"signal caught: Segmentation fault\nsi_code " + code +
                                                       "\nTrying to exit gracefully..\n",
                                                   "Sample game module: Shutdown\n"}))
                << run.output;
        }
    }
}

// Ctrl-C at the console and a plain kill end the program at once by the
// signal itself, even inside a frame that does not end: nothing is printed
// and nothing is shut down, but the terminal gets its echo back.
TEST(PlatformProgramTest, InterruptAndTerminateEndAtOnceWithTheTerminalRestored) {
    struct endCase_t {
        bool onTerminal;
        bool frozen;
        int signal;
    };
    const endCase_t cases[] = {
        {true, false, SIGINT},
        {true, true, SIGINT},
        {true, false, SIGTERM},
        {false, false, SIGTERM},
    };
    for (const endCase_t& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.onTerminal ? " on a terminal" : " on a pipe") +
                     (c.frozen ? ", frozen" : ""));
        koDedicatedRun run;
        const std::vector<std::string> args = {"+set", "developer", "1"};
        ASSERT_TRUE(c.onTerminal ? run.StartOnTerminal(args) : run.StartOnPipe(args));
        ASSERT_TRUE(run.WaitFor("Async thread started\n")) << run.output;
        if (c.onTerminal) {
            ASSERT_FALSE(run.TerminalIsCooked());
        }
        if (c.frozen) {
            run.Type("echo frozen; freeze 60\n");
            ASSERT_TRUE(run.WaitFor("frozen \n")) << run.output;
        }
        if (c.signal == SIGINT) {
            run.Type("\x03");  // the terminal turns Ctrl-C into SIGINT
        } else {
            kill(run.pid, c.signal);
        }
        EXPECT_EQ(128 + c.signal, run.Finish(5000)) << run.output;
        EXPECT_EQ(run.output.find("signal caught"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Sample game module: Shutdown\n"), std::string::npos) << run.output;
        if (c.onTerminal) {
            EXPECT_TRUE(run.TerminalIsCooked());
        }
    }
}

}  // namespace

#endif
