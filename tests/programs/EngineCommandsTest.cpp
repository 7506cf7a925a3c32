#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRunner.h"

// The engine's own commands, the sample game module, the effects runtime
// fallback, journals and the configuration file, seen from outside.
class EngineCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { install.WriteBaseFile("default.cfg", "set t_fromDefault 1\n"); }

    // A later start: the machine spec was detected before.
    void NotFirstRun() { std::ofstream(install.gameSave + "/config.spec"); }

    koProgramResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        return install.RunDedicated(args, input);
    }

    koProgramSandbox install;
};

TEST_F(EngineCommandsTest, HelpListsTheDedicatedServersCommonCommands) {
    koProgramResult r = Run({"+help", "+quit"});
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

TEST_F(EngineCommandsTest, ToolAndLocalisationCommandsAreRegistered) {
    NotFirstRun();
    koProgramResult r = Run({"+listCmds", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* line :
         {"  dmap                  compiles a map\n",
          "  localizeGuiParmsTest  Create test files that show gui parms localized and ignored.\n",
          "  localizeMapsTest      Create test files that shows which strings will be localized.\n",
          "  reloadLanguage        reload language dict\n"}) {
        EXPECT_NE(r.output.find(line), std::string::npos) << line << r.output;
    }
}

TEST_F(EngineCommandsTest, SampleModuleStartsStopsAndRestartsWithReloadEngine) {
    koProgramResult r = Run({"+reloadEngine", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(AppearInOrder(
        r.output, {"Sample game module: Init\n", "--- Common Initialization Complete ---\n",
                   "============= ReloadEngine start =============\n", "Sample game module: Shutdown\n",
                   "Sample game module: Init\n", "============= ReloadEngine end ===============\n",
                   "Sample game module: Shutdown\n"}))
        << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "Sample game module: Init\n"), 2) << r.output;
}

TEST_F(EngineCommandsTest, ModuleOfAnotherVersionIsFatal) {
    koProgramResult r = Run({"+set", "fs_game", "tw_version6", "+quit"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("wrong game DLL API version"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Sample game module: Init"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, MissingEffectsRuntimeLeavesOnlyTheDeveloperLine) {
    koProgramResult r = Run({"+set", "developer", "1", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(
        r.output.find("VFE runtime libvfe-m7 not found; continuing with Garrock FX/particle decl effects.\n"),
        std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("VFE unavailable"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, BrokenEffectsRuntimeWarnsOncePerRun) {
    koProgramResult r = Run({"+set", "fs_game", "tw_vfeversion3", "+reloadEngine", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    // the terminal gets the warning with the colour codes the console draws
    const std::string warning =
        "^3WARNING: ^1VFE unavailable (VFE DLL API version mismatch). Thessal VFE effects will be disabled; "
        "Garrock FX/particle decl effects remain available.\n";
    size_t complete = r.output.find("--- Common Initialization Complete ---\n");
    ASSERT_NE(complete, std::string::npos) << r.output;
    EXPECT_EQ(CountOccurrences(r.output.substr(0, complete), warning), 1) << r.output;
    size_t reload = r.output.find("============= ReloadEngine start =============\n");
    ASSERT_NE(reload, std::string::npos) << r.output;
    EXPECT_EQ(CountOccurrences(r.output.substr(reload), warning), 0) << r.output;
    EXPECT_NE(r.output.find("Sample game module: Init\n"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, SetMachineSpecPrintsItsFindingsAndVerdict) {
    NotFirstRun();
    koProgramResult r = Run({"+setMachineSpec", "+com_machineSpec", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    // This platform reports 64 MB of video memory: too little for any level.
    EXPECT_TRUE(
        AppearInOrder(r.output, {"Detected\n \t", " GHz CPU\n\t",
                                 " MB of System memory\n\t64 MB of Video memory on an "
                                 "optimal video architecture\n\n",
                                 "This system qualifies for Low quality.\n", "\"com_machineSpec\" is:\"0\""}))
        << r.output;
}

// The configuration is written at the start of each frame; a change made in
// the frame that quits is written by the quit itself.
TEST_F(EngineCommandsTest, SettingChangedInTheQuittingFrameIsWritten) {
    NotFirstRun();
    struct quitFrameCase_t {
        std::vector<std::string> args;
        std::string input;
    };
    const quitFrameCase_t cases[] = {
        {{"+seta", "com_showFPS", "1", "+quit"}, ""},
        {{"+set", "developer", "0"}, "seta com_showFPS 1; quit\n"},
    };
    for (const quitFrameCase_t& c : cases) {
        SCOPED_TRACE(c.input);
        unlink((install.gameSave + "/TarnwickConfig.cfg").c_str());
        koProgramResult r = Run(c.args, c.input);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string config = ReadWholeFile(install.gameSave + "/TarnwickConfig.cfg");
        EXPECT_NE(config.find("\r\nseta com_showFPS \"1\"\r\n"), std::string::npos) << config;
    }
}

// Archived read-only cvars come back from the configuration at every start,
// and reset takes a read-only cvar back to its default.
TEST_F(EngineCommandsTest, ReadOnlyArchivedCvarsComeBackAndReset) {
    NotFirstRun();
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    std::ofstream(configPath) << "seta gui_configServerRate \"2\"\r\nseta com_guid \"abc\"\r\n";
    for (int start = 0; start < 2; start++) {
        SCOPED_TRACE(start);
        koProgramResult r = Run({}, "gui_configServerRate\ncom_guid\nquit\n");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("read only"), std::string::npos) << r.output;
        EXPECT_TRUE(AppearInOrder(r.output, {"\"gui_configServerRate\" is:\"2\"", "\"com_guid\" is:\"abc\""}))
            << r.output;
        const std::string config = ReadWholeFile(configPath);
        EXPECT_NE(config.find("seta gui_configServerRate \"2\"\r\n"), std::string::npos) << config;
    }
    koProgramResult r = Run({}, "reset com_guid\ncom_guid\nquit\n");
    EXPECT_EQ(r.output.find("read only"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"com_guid\" is:\"\""), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, ArchivedChangesRewriteTheConfiguration) {
    NotFirstRun();
    // The session starts windowed, which the first start writes back once.
    koProgramResult r = Run({"+quit"});
    EXPECT_EQ(r.exitCode, 0);
    r = Run({"+set", "t_plain", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    EXPECT_EQ(ReadWholeFile(configPath).find("t_plain"), std::string::npos);
    // A rewrite would drop the comment.
    std::ofstream(configPath, std::ios::app) << "// kept\r\n";
    r = Run({"+set", "t_plain", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(ReadWholeFile(configPath).find("// kept"), std::string::npos) << r.output;

    r = Run({"+bind", "x", "echo pressed", "+seta", "com_showFPS", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0);
    std::string config = ReadWholeFile(install.gameSave + "/TarnwickConfig.cfg");
    EXPECT_EQ(config.rfind("unbindall\r\nbind \"x\" \"echo pressed\"\r\nseta ", 0), 0u) << config;
    EXPECT_NE(config.find("\r\nseta com_showFPS \"1\"\r\n"), std::string::npos) << config;
    EXPECT_EQ(CountOccurrences(config, "\r\n"), CountOccurrences(config, "\n"));

    // The next start runs it: the binding comes back.
    r = Run({"+bind", "x", "+quit"});
    EXPECT_NE(r.output.find("\"x\" = \"echo pressed\"\n"), std::string::npos) << r.output;
}

// A configuration that cannot be written whole (a write fails past a limit
// on the size of any file, as on a full disk) is said, and the last one stays
// with every setting: the next start has them, not their defaults.
TEST_F(EngineCommandsTest, AFailedConfigurationWriteKeepsTheLastOne) {
    NotFirstRun();
    koProgramResult r = Run({"+seta", "com_showFPS", "1", "+wait", "+wait", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    const std::string last = ReadWholeFile(configPath);
    ASSERT_GT(CountOccurrences(last, "\r\nseta "), 20) << last;

    // The log file, past the limit too, fails its writes without end.
    install.maxFileBytes = static_cast<long>(last.size()) / 2;
    r = Run({"+set", "logFile", "1", "+seta", "com_showFPS", "0", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Couldn't write TarnwickConfig.cfg.\n"), std::string::npos) << r.output;
    EXPECT_EQ(ReadWholeFile(configPath), last);
    std::vector<std::string> names;
    if (DIR* dir = opendir(install.gameSave.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (std::string(entry->d_name).find(".tmp") != std::string::npos) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    EXPECT_EQ(names, std::vector<std::string>{}) << "temporary files left";

    install.maxFileBytes = 0;
    r = Run({"+com_showFPS", "+quit"});
    EXPECT_NE(r.output.find("\"com_showFPS\" is:\"1\""), std::string::npos) << r.output;
}

// A player's own configuration of any size comes back whole at the next
// start, and the next change writes it back with everything in it: 48 keys
// bound to long runs of commands make the engine write over 64 KB.
TEST_F(EngineCommandsTest, AConfigurationLongerThanTheCommandBufferComesBackWhole) {
    NotFirstRun();
    std::vector<std::string> keys;
    for (char c = 'a'; c <= 'z'; c++) {
        keys.push_back(std::string(1, c));
    }
    for (char c = '0'; c <= '9'; c++) {
        keys.push_back(std::string(1, c));
    }
    for (int f = 1; f <= 12; f++) {
        keys.push_back("F" + std::to_string(f));
    }
    auto binding = [](const std::string& key) {
        std::string text;
        for (int i = 0; text.size() < 1500; i++) {
            text += (i ? "; echo " : "echo ") + key + " does " + std::to_string(i) + " of its long run";
        }
        return text;
    };
    // Two scripts, each of which fits the buffer on its own.
    std::string scripts[2];
    for (size_t i = 0; i < keys.size(); i++) {
        scripts[i % 2] += "bind \"" + keys[i] + "\" \"" + binding(keys[i]) + "\"\n";
    }
    install.WriteBaseFile("binds0.cfg", scripts[0]);
    install.WriteBaseFile("binds1.cfg", scripts[1]);
    koProgramResult r = Run({"+exec", "binds0", "+exec", "binds1", "+wait", "+wait", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    const std::string written = ReadWholeFile(configPath);
    ASSERT_GT(written.size(), 72u * 1024);
    ASSERT_EQ(CountOccurrences(written, "\r\nbind \""), static_cast<int>(keys.size()));
    const std::string shown = "seta com_showFPS \"0\"\r\n";
    ASSERT_NE(written.find(shown), std::string::npos) << written.substr(written.size() - 4096);

    r = Run({"+bind", "a", "+bind", "F12", "+seta", "com_showFPS", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("buffer overflow"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"a\" = \"" + binding("a") + "\"\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"F12\" = \"" + binding("F12") + "\"\n"), std::string::npos) << r.output;
    std::string expected = written;
    expected.replace(expected.find(shown), shown.size(), "seta com_showFPS \"1\"\r\n");
    EXPECT_EQ(ReadWholeFile(configPath), expected);
}

// A configuration the engine cannot read is not written over: the player's
// file stays as it is when a setting changes, and the start says why.
TEST_F(EngineCommandsTest, AConfigurationThatCannotBeReadIsKept) {
    NotFirstRun();
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    // Not a file the engine will read: a link to a folder.
    ASSERT_EQ(mkdir((install.gameSave + "/elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink("elsewhere", configPath.c_str()), 0);
    koProgramResult r = Run({"+seta", "com_showFPS", "1", "+wait", "+wait", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("TarnwickConfig.cfg could not be read; it is kept as it is and settings are not saved"),
              std::string::npos)
        << r.output;
    char target[64] = {};
    EXPECT_EQ(readlink(configPath.c_str(), target, sizeof(target) - 1), 9) << "the link was replaced";
    EXPECT_STREQ(target, "elsewhere");
}

// A configuration linked before its first write (kept in another folder) is
// no configuration that cannot be read: the setting changed in the quitting
// frame is written where the link, or a chain of links, points, and the links
// stay links.
TEST_F(EngineCommandsTest, AConfigurationLinkedBeforeItsFirstWriteIsWrittenThroughTheLink) {
    NotFirstRun();
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    const std::string chain = install.savePath + "/chain.cfg";
    const std::string elsewhere = install.root + "/elsewhere";
    const std::string real = elsewhere + "/real.cfg";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    for (const bool chained : {false, true}) {
        SCOPED_TRACE(chained ? "a chain of links" : "one link");
        std::remove(real.c_str());
        std::remove(configPath.c_str());
        const std::string first = chained ? "../chain.cfg" : real;
        ASSERT_EQ(symlink(first.c_str(), configPath.c_str()), 0);
        if (chained) {
            ASSERT_EQ(symlink(real.c_str(), chain.c_str()), 0);
        }
        koProgramResult r = Run({"+seta", "com_showFPS", "1", "+quit"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("could not be read"), std::string::npos) << r.output;
        EXPECT_NE(ReadWholeFile(real).find("seta com_showFPS \"1\""), std::string::npos) << r.output;
        EXPECT_EQ(FilesIn(elsewhere), std::vector<std::string>{"real.cfg"});
        char linked[256] = {};
        EXPECT_EQ(readlink(configPath.c_str(), linked, sizeof(linked) - 1),
                  static_cast<ssize_t>(first.size()));
        EXPECT_EQ(std::string(linked), first);
    }
}

// A script longer than the command buffer runs whole and in its order, the
// scripts it runs included, long or short, ahead of what came after it; a
// vstr appends its text behind everything wherever it stands in the file, the
// first line and the line where the buffer would be full included.
TEST_F(EngineCommandsTest, AScriptLongerThanTheCommandBufferRunsWhole) {
    NotFirstRun();
    const auto script = [](const std::string& tag, int lines, std::vector<std::string>& order,
                           const std::vector<std::pair<int, std::string>>& special) {
        std::string text;
        for (int i = 0; i < lines; i++) {
            bool taken = false;
            for (const auto& s : special) {
                if (s.first == i) {
                    text += s.second + "\n";
                    taken = true;
                }
            }
            if (!taken) {
                text += "echo " + tag + " " + std::to_string(i) + " " + std::string(80, '-') + "\n";
                order.push_back(tag + " " + std::to_string(i) + " ");
            }
        }
        return text;
    };
    std::vector<std::string> inner;
    const std::string innerText = script("inner", 1000, inner, {{0, "vstr v"}});
    std::vector<std::string> order;
    std::string outerText = script("piece", 600, order, {{0, "vstr v"}});
    outerText += "exec inner\nexec short\n";
    order.insert(order.end(), inner.begin(), inner.end());
    order.insert(order.end(), {"short one \n", "short two \n"});
    // Where a buffer filled with the file's first 64 KB would be full.
    std::vector<std::pair<int, std::string>> edge;
    for (int i = 50; i < 80; i++) {
        edge.emplace_back(i, "vstr v");
    }
    outerText += script("rest", 600, order, edge);
    outerText += "vstr q\n";
    order.insert(order.end(), {"\nafter \n", "from vstr \n"});
    install.WriteBaseFile("long.cfg", outerText);
    install.WriteBaseFile("inner.cfg", innerText);
    install.WriteBaseFile("short.cfg", "echo short one\necho short two\n");
    koProgramResult r =
        Run({"+set", "v", "echo from vstr", "+set", "q", "quit", "+exec", "long", "+echo", "after"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("buffer overflow"), std::string::npos) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, order)) << r.output.substr(0, 4096);
    EXPECT_EQ(CountOccurrences(r.output, "piece "), 599);
    EXPECT_EQ(CountOccurrences(r.output, "inner "), 999);
    EXPECT_EQ(CountOccurrences(r.output, "rest "), 570);
    EXPECT_EQ(CountOccurrences(r.output, "from vstr \n"), 32);
}

// A configuration the user made private or shared with a group keeps its
// mode when the engine rewrites it. One that is a chain of symbolic links to a
// file elsewhere is rewritten there, the links staying links, and no
// temporary is left on either side.
TEST_F(EngineCommandsTest, ARewrittenConfigurationKeepsItsModeAndItsLinks) {
    NotFirstRun();
    const std::string configPath = install.gameSave + "/TarnwickConfig.cfg";
    const auto rewrite = [&](const char* value) {
        const koProgramResult r = Run({"+seta", "com_showFPS", value, "+wait", "+wait", "+quit"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    const auto modeOf = [](const std::string& path) {
        struct stat st = {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    for (const int mode : {0600, 0640}) {
        SCOPED_TRACE(mode);
        std::ofstream(configPath) << "seta com_showFPS \"0\"\n";
        ASSERT_EQ(chmod(configPath.c_str(), static_cast<mode_t>(mode)), 0);
        rewrite(mode == 0600 ? "1" : "0");
        EXPECT_NE(ReadWholeFile(configPath).find(mode == 0600 ? "com_showFPS \"1\"" : "com_showFPS \"0\""),
                  std::string::npos);
        EXPECT_EQ(modeOf(configPath), mode);
    }

    // TarnwickConfig.cfg -> ../chain.cfg -> <root>/elsewhere/real.cfg
    const std::string elsewhere = install.root + "/elsewhere";
    const std::string real = elsewhere + "/real.cfg";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    std::ofstream(real) << "seta com_showFPS \"0\"\n";
    ASSERT_EQ(chmod(real.c_str(), 0600), 0);
    ASSERT_EQ(std::remove(configPath.c_str()), 0);
    ASSERT_EQ(symlink("../chain.cfg", configPath.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), (install.savePath + "/chain.cfg").c_str()), 0);
    rewrite("1");
    EXPECT_NE(ReadWholeFile(real).find("com_showFPS \"1\""), std::string::npos) << ReadWholeFile(real);
    EXPECT_EQ(modeOf(real), 0600);
    char linked[256] = {};
    EXPECT_EQ(readlink(configPath.c_str(), linked, sizeof(linked) - 1), 12) << "no longer a link";
    EXPECT_STREQ(linked, "../chain.cfg");
    EXPECT_EQ(FilesIn(elsewhere), std::vector<std::string>{"real.cfg"});
    EXPECT_EQ(FilesIn(install.gameSave), (std::vector<std::string>{"TarnwickConfig.cfg", "config.spec"}));
}

// A GUI rewritten by localizeGuis is written beside its name and takes it
// only whole: with writes failing past half of it (a full disk) the failure
// is said and the last rewrite stays as it was, with no temporary beside it.
TEST_F(EngineCommandsTest, AFailedGuiRewriteKeepsTheLastOne) {
    NotFirstRun();
    std::string gui = "windowDef Desktop\n{\n";
    for (int i = 0; i < 100; i++) {
        gui +=
            "\twindowDef w" + std::to_string(i) + "\n\t{\n\t\ttext \"line " + std::to_string(i) + "\"\n\t}\n";
    }
    gui += "}\n";
    install.WriteBaseFile("guis/test.gui", gui);
    const std::vector<std::string> args = {"+localizeGuis", "guis/test.gui", "+quit"};
    koProgramResult r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string folder = install.gameSave + "/guis";
    const std::string last = ReadWholeFile(folder + "/test.gui");
    ASSERT_NE(last.find("#str_"), std::string::npos) << r.output;

    install.maxFileBytes = static_cast<long>(last.size()) / 2;
    r = Run(args);
    EXPECT_NE(r.output.find("Couldn't write guis/test.gui"), std::string::npos) << r.output;
    EXPECT_EQ(ReadWholeFile(folder + "/test.gui"), last);
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"test.gui"});
}

// With no game running, the session hands a replayed key press to the
// console, not to the key's binding.
TEST_F(EngineCommandsTest, ReplayedKeyPressOutsideAGameGoesToTheConsole) {
    std::ofstream(install.base + "/journal.dat", std::ios::binary)
        << ReadWholeFile(std::string(TW_TEST_DATA_DIR) + "/framework/journal/journal.dat");
    std::ofstream(install.base + "/journaldata.dat", std::ios::binary);
    koProgramResult r = Run({"+set", "com_journal", "2", "+bind", "x", "echo pressed"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Replaying journaled events\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\npressed \n"), std::string::npos) << r.output;
}

TEST_F(EngineCommandsTest, RecordedJournalReplaysTheSameRun) {
    NotFirstRun();
    koProgramResult recorded = Run({"+set", "com_journal", "1"}, "echo recorded\nquit\n");
    EXPECT_EQ(recorded.exitCode, 0) << recorded.output;
    EXPECT_NE(recorded.output.find("Journaling events\n"), std::string::npos) << recorded.output;
    EXPECT_NE(recorded.output.find("\nrecorded \n"), std::string::npos) << recorded.output;

    const std::string journal = ReadWholeFile(install.gameSave + "/journal.dat");
    const std::string data = ReadWholeFile(install.gameSave + "/journaldata.dat");
    ASSERT_GE(journal.size(), 24u);
    // Records of 24 bytes, each followed by its data, fill the file.
    size_t at = 0;
    while (at + 24 <= journal.size()) {
        int length = 0;
        std::memcpy(&length, journal.data() + at + 12, 4);
        ASSERT_GE(length, 0) << at;
        at += 24 + static_cast<size_t>(length);
    }
    EXPECT_EQ(at, journal.size());
    EXPECT_NE(data.find("set t_fromDefault 1\n"), std::string::npos);

    koProgramResult replayed = Run({"+set", "com_journal", "2"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.output;
    EXPECT_NE(replayed.output.find("Replaying journaled events\n"), std::string::npos) << replayed.output;
    EXPECT_NE(replayed.output.find("\nrecorded \n"), std::string::npos) << replayed.output;
    EXPECT_EQ(ReadWholeFile(install.gameSave + "/journal.dat"), journal);
    EXPECT_EQ(ReadWholeFile(install.gameSave + "/journaldata.dat"), data);
}
