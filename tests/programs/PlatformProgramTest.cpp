#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/ProgramRunner.h"

#ifdef TW_TARNWICKDED_PATH

namespace {

// tarnwickded running under a test, its output read from a pseudo-terminal or
// a pipe. Every wait is bounded; nothing sleeps beyond short polls.
class koDedicatedRun {
public:
    koProgramSandbox install;

    ~koDedicatedRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0)
            close(fd);
    }

    // Standard input and output on a pseudo-terminal, as from an interactive shell.
    bool StartOnTerminal(const std::vector<std::string>& args) {
        pid = forkpty(&fd, nullptr, nullptr, nullptr);
        if (pid == 0) {
            setenv("TERM", "xterm", 1);
            Exec(install.Args(args), install.cd);
        }
        return pid > 0;
    }

    // Standard input from /dev/null and output into a pipe, as under CI.
    bool StartOnPipe(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            Exec(install.Args(args), install.cd);
        }
        close(fds[1]);
        fd = fds[0];
        return pid > 0;
    }

    // Reads output until it holds `text` (true) or the time runs out.
    bool WaitFor(const std::string& text, int maxMilliseconds = 20000) {
        for (int waited = 0; waited < maxMilliseconds; waited += 20) {
            if (output.find(text) != std::string::npos)
                return true;
            if (!ReadSome(20))
                break;
        }
        return output.find(text) != std::string::npos;
    }

    void Type(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    }

    // Waits for the process to end and returns its exit status (-1 when it did not end).
    int Finish(int maxMilliseconds = 20000) {
        for (int waited = 0; waited < maxMilliseconds; waited += 20) {
            // At end of output the read returns at once; the short pause keeps
            // the bound a bound in time while the process finishes exiting.
            if (!ReadSome(20)) {
                usleep(20 * 1000);
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                while (ReadSome(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    pid_t pid = -1;
    int fd = -1;
    std::string output;  // with the terminal's CR LF made LF

private:
    [[noreturn]] static void Exec(const std::vector<std::string>& args, const std::string& cwd) {
        if (chdir(cwd.c_str()) != 0) {
            _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TW_TARNWICKDED_PATH));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TW_TARNWICKDED_PATH, argv.data());
        _exit(127);
    }

    bool ReadSome(int timeout) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout) <= 0)
            return timeout > 0;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            return false;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\r')
                output += buf[i];
        }
        return true;
    }
};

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

TEST(PlatformProgramTest, SegmentationFaultEndsWithItsLinesAndStatus) {
    koDedicatedRun run;
    ASSERT_TRUE(run.StartOnPipe({}));
    ASSERT_TRUE(run.WaitFor("Async thread started\n")) << run.output;
    kill(run.pid, SIGSEGV);
    EXPECT_EQ(SIGSEGV, run.Finish()) << run.output;
    EXPECT_NE(std::string::npos,
              run.output.find("signal caught: Segmentation fault\nsi_code 0\nTrying to exit gracefully..\n"))
        << run.output;
}

}  // namespace

#endif
