#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct RunResult {
    std::string output;
    int exitCode = -1;
};

// Starts the dedicated server with the given arguments and the given text on
// its standard input, and collects everything it writes until it exits.
RunResult RunServer(const std::vector<std::string>& args, const std::string& input) {
    int outFds[2];
    int inFds[2];
    EXPECT_EQ(pipe(outFds), 0);
    EXPECT_EQ(pipe(inFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inFds[0], 0);
        dup2(outFds[1], 1);
        dup2(outFds[1], 2);
        close(inFds[1]);
        close(outFds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TW_TARNWICKDED_PATH));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(TW_TARNWICKDED_PATH, argv.data());
        _exit(127);
    }
    close(inFds[0]);
    close(outFds[1]);
    if (!input.empty()) {
        EXPECT_EQ(write(inFds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(inFds[1]);
    RunResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(outFds[0], buf, sizeof(buf))) > 0) {
        result.output.append(buf, static_cast<size_t>(n));
    }
    close(outFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// True when the parts appear in this order.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            return false;
        }
        at += part.size();
    }
    return true;
}

}  // namespace

// The engine's own commands, the sample game module, the effects runtime
// fallback, journals and the configuration file, seen from outside.
class EngineCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw_eng_XXXXXX";
        root = mkdtemp(pattern);
        base = root + "/data/base";
        save = root + "/save/tarnwick";  // the default game folder
        ASSERT_EQ(std::system(("mkdir -p " + base + " " + save).c_str()), 0);
        // One small archive makes the folder a base folder of its own.
        std::ofstream(base + "/pak000.pk4", std::ios::binary)
            << ReadAll(std::string(TW_TEST_DATA_DIR) + "/framework/engine/pak000.pk4");
    }
    void TearDown() override { std::system(("rm -rf " + root).c_str()); }

    // A later start: the machine spec was detected before.
    void NotFirstRun() { std::ofstream(save + "/config.spec"); }

    RunResult Run(std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> all = {"+set",
                                        "fs_basepath",
                                        root + "/data",
                                        "+set",
                                        "fs_savepath",
                                        root + "/save",
                                        "+set",
                                        "fs_validateOfficialPaks",
                                        "0"};
        all.insert(all.end(), args.begin(), args.end());
        return RunServer(all, input);
    }

    std::string root;
    std::string base;
    std::string save;
};

TEST_F(EngineCommandsTest, HelpListsTheDedicatedServersCommonCommands) {
    RunResult r = Run({"+help", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("\nType 'help' for dedicated server info.\n\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nCommonly used commands:\n"
                            "  spawnServer      - start the server.\n"
                            "  disconnect       - shut down the server.\n"
                            "  listCmds         - list all console commands.\n"
                            "  listCVars        - list all console variables.\n"
                            "  kick             - kick a client by number.\n"
                            "  gameKick         - kick a client by name.\n"
                            "  serverNextMap    - immediately load next map.\n"
                            "  serverMapRestart - restart the current map.\n"
                            "  serverForceReady - force all players to ready status.\n"
                            "\nCommonly used variables:\n"
                            "  si_name          - server name (change requires a restart to see)\n"
                            "  si_gametype      - type of game.\n"
                            "  si_fragLimit     - max kills to win (or lives in Last Man Standing).\n"
                            "  si_timeLimit     - maximum time a game will last.\n"
                            "  si_warmup        - do pre-game warmup.\n"
                            "  si_pure          - pure server.\n"
                            "  g_mapCycle       - name of .scriptcfg file for cycling maps.\n"
                            "See mapcycle.scriptcfg for an example of a mapcyle script.\n\n"),
              std::string::npos)
        << r.output;
}

TEST_F(EngineCommandsTest, SampleModuleStartsStopsAndRestartsWithReloadEngine) {
    RunResult r = Run({"+reloadEngine", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(InOrder(r.output,
                        {"Sample game module: Init\n", "--- Common Initialization Complete ---\n",
                         "============= ReloadEngine start =============\n", "Sample game module: Shutdown\n",
                         "Sample game module: Init\n", "============= ReloadEngine end ===============\n",
                         "Sample game module: Shutdown\n"}))
        << r.output;
    EXPECT_EQ(Count(r.output, "Sample game module: Init\n"), 2) << r.output;
}

TEST_F(EngineCommandsTest, ModuleOfAnotherVersionIsFatal) {
    RunResult r = Run({"+set", "fs_game", "tw_version6", "+quit"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("wrong game DLL API version"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sample game module: Init"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, MissingEffectsRuntimeLeavesOnlyTheDeveloperLine) {
    RunResult r = Run({"+set", "developer", "1", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(
        r.output.find("VFE runtime libvfe-m7 not found; continuing with Garrock FX/particle decl effects.\n"),
        std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("VFE unavailable"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, BrokenEffectsRuntimeWarnsOncePerRun) {
    RunResult r = Run({"+set", "fs_game", "tw_vfeversion3", "+reloadEngine", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string warning =
        "^3WARNING: ^1VFE unavailable (VFE DLL API version mismatch). Thessal VFE effects will be disabled; "
        "Garrock FX/particle decl effects remain available.\n";
    size_t complete = r.output.find("--- Common Initialization Complete ---\n");
    ASSERT_NE(complete, std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output.substr(0, complete), warning), 1) << r.output;
    size_t reload = r.output.find("============= ReloadEngine start =============\n");
    ASSERT_NE(reload, std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output.substr(reload), warning), 0) << r.output;
    EXPECT_NE(r.output.find("Sample game module: Init\n"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, SetMachineSpecPrintsItsFindingsAndVerdict) {
    NotFirstRun();
    RunResult r = Run({"+setMachineSpec", "+com_machineSpec", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    // This platform reports 64 MB of video memory: too little for any level.
    EXPECT_TRUE(
        InOrder(r.output, {"Detected\n \t", " GHz CPU\n\t",
                           " MB of System memory\n\t64 MB of Video memory on an "
                           "optimal video architecture\n\n",
                           "This system qualifies for Low quality.\n", "\"com_machineSpec\" is:\"0\""}))
        << r.output;
}

TEST_F(EngineCommandsTest, ArchivedChangesRewriteTheConfiguration) {
    NotFirstRun();
    RunResult r = Run({"+set", "t_plain", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(access((save + "/TarnwickConfig.cfg").c_str(), F_OK), -1) << r.output;

    r = Run({"+bind", "x", "echo pressed", "+seta", "com_showFPS", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    std::string config = ReadAll(save + "/TarnwickConfig.cfg");
    EXPECT_EQ(config.rfind("unbindall\r\nbind \"x\" \"echo pressed\"\r\nseta ", 0), 0u) << config;
    EXPECT_NE(config.find("\r\nseta com_showFPS \"1\"\r\n"), std::string::npos) << config;
    EXPECT_EQ(Count(config, "\r\n"), Count(config, "\n"));

    // The next start runs it: the binding comes back.
    r = Run({"+bind", "x", "+quit"});
    EXPECT_NE(r.output.find("\"x\" = \"echo pressed\"\n"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, ReplayedKeyPressRunsItsBinding) {
    std::ofstream(base + "/journal.dat", std::ios::binary)
        << ReadAll(std::string(TW_TEST_DATA_DIR) + "/framework/journal/journal.dat");
    std::ofstream(base + "/journaldata.dat", std::ios::binary);
    RunResult r = Run({"+set", "com_journal", "2", "+bind", "x", "echo pressed"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Replaying journaled events\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\npressed \n"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, RecordedJournalReplaysTheSameRun) {
    NotFirstRun();
    RunResult recorded = Run({"+set", "com_journal", "1"}, "echo recorded\nquit\n");
    EXPECT_EQ(recorded.exitCode, 0) << recorded.output;
    EXPECT_NE(recorded.output.find("Journaling events\n"), std::string::npos) << recorded.output;
    EXPECT_NE(recorded.output.find("\nrecorded \n"), std::string::npos) << recorded.output;

    const std::string journal = ReadAll(save + "/journal.dat");
    const std::string data = ReadAll(save + "/journaldata.dat");
    ASSERT_GE(journal.size(), 24u);
    // Records hold no addresses: every pointer field is zero.
    for (size_t at = 0; at + 24 <= journal.size();) {
        int length = 0;
        std::memcpy(&length, journal.data() + at + 12, 4);
        EXPECT_EQ(journal.substr(at + 16, 8), std::string(8, '\0')) << at;
        at += 24 + static_cast<size_t>(length);
    }
    EXPECT_NE(data.find("set t_fromDefault 1\n"), std::string::npos);

    RunResult replayed = Run({"+set", "com_journal", "2"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("Replaying journaled events\n"), std::string::npos) << replayed.output;
    EXPECT_NE(replayed.output.find("\nrecorded \n"), std::string::npos) << replayed.output;
    EXPECT_EQ(ReadAll(save + "/journal.dat"), journal);
    EXPECT_EQ(ReadAll(save + "/journaldata.dat"), data);
}
