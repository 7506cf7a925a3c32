#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct RunResult {
    std::string output;
    int exitCode = -1;
};

// Starts the dedicated server with the given arguments, standard input from
// /dev/null, and collects everything it writes until it exits.
RunResult RunServer(const std::vector<std::string>& args) {
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TW_TARNWICKDED_PATH));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(TW_TARNWICKDED_PATH, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    RunResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0) {
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

class TarnwickdedTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw_ded_XXXXXX";
        root = mkdtemp(pattern);
        std::string base = root + "/data/base";
        std::string cmd = "mkdir -p " + base + " " + root + "/save";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ofstream(base + "/default.cfg") << "set t_fromDefault 1\n";
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }

    RunResult Run(std::vector<std::string> args) {
        std::vector<std::string> all = {"+set", "fs_basepath", root + "/data", "+set", "fs_savepath", root + "/save"};
        all.insert(all.end(), args.begin(), args.end());
        return RunServer(all);
    }

    std::string root;
};

TEST_F(TarnwickdedTest, EchoesAndQuitsCleanly) {
    RunResult r = Run({"+echo", "hi", "+quit"});
    EXPECT_NE(r.output.find("--- Common Initialization Complete ---\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nhi \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("execing default.cfg\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, UnknownCommandsAndCvarLines) {
    RunResult r = Run({"+set", "developer", "1", "+foo", "+developer", "+t_fromDefault", "+quit"});
    EXPECT_NE(r.output.find("Unknown command 'foo'\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"developer\" is:\"1\"^7 default:\"0\"\n^7developer mode\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\"t_fromDefault\" is:\"1\"^7 default:\"1\"\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, ListsCvarsWithCountAndHelp) {
    RunResult r = Run({"+listCvars", "com_*", "+quit"});
    EXPECT_NE(r.output.find("com_preciseTic                   ^7\"1\"\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" cvars listed\n\nlistCvar [search string]          = list cvar values\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, FatalErrorEndsWithItsTextAndCodeOne) {
    RunResult r = Run({"+set", "developer", "1", "+error", "x"});
    const std::string tail = "Sys_Error: Testing fatal error\n";
    ASSERT_GE(r.output.size(), tail.size()) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(TarnwickdedTest, ErrorOutsideDeveloperModeOnlyComplains) {
    RunResult r = Run({"+error", "+quit"});
    EXPECT_NE(r.output.find("error may only be used in developer mode\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, LogFileStartsWithItsOpenedLine) {
    RunResult r = Run({"+set", "logFile", "1", "+echo", "logged", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    std::ifstream log(root + "/save/base/xconsole.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str().rfind("log file 'xconsole.log' opened on ", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("logged \n"), std::string::npos) << text.str();
}

TEST_F(TarnwickdedTest, LogFileNameMayNotLeaveTheSavePath) {
    RunResult r = Run({"+set", "logFile", "1", "+set", "logFileName", "../escape.log", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(access((root + "/save/base/xconsole.log").c_str(), F_OK), -1);
    EXPECT_EQ(access((root + "/save/escape.log").c_str(), F_OK), -1);
}

}  // namespace
