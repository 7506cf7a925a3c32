#include <algorithm>
#include <string>
#include <vector>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "library/CmdArgs.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {
std::vector<std::string> ran;
void Record_f(const koCmdArgs& args) {
    std::string line;
    for (int i = 0; i < args.ArgCount(); i++) {
        line += (i ? "|" : "") + std::string(args.GetArg(i));
    }
    ran.push_back(line);
}
void Other_f(const koCmdArgs&) {
    ran.push_back("other");
}
std::vector<std::string> offered;
void Collect(const char* s) {
    offered.push_back(s);
}
}  // namespace

class CmdSystemTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    void SetUp() override {
        realCVars.Start();
        cmdSystemLocal.AddCommand("rec", Record_f, CMDF_GAME, "records");
        ran.clear();
        offered.clear();
        services.common.Clear();
    }
    void TearDown() override {
        // Leave no text or wait behind for the next test.
        while (cmdSystemLocal.GetBufferLength() != 0 || cmdSystemLocal.GetNumPendingTexts() != 0) {
            cmdSystemLocal.ExecuteCommandBuffer();
        }
        realCVars.Stop();
    }
    void Append(const char* text) { cmdSystemLocal.BufferCommandText(EXEC_APPEND, text); }
};

TEST_F(CmdSystemTest, SplitsLinesAtUnquotedSemicolonsAndAnyNewline) {
    Append("rec a; rec \"b;c\" d; rec e\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec|a", "rec|b;c|d", "rec|e"}));

    ran.clear();
    Append("rec \"x\ny\"\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(services.common.printed, "Unknown command 'y'\n");

    ran.clear();
    services.common.Clear();
    Append("   \n\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(CmdSystemTest, ExecNowRunsTheWholeTextAsOneLine) {
    cmdSystemLocal.BufferCommandText(EXEC_NOW, "rec a;rec b");
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].substr(0, 6), "rec|a|");
}

TEST_F(CmdSystemTest, WaitDelaysTheRestAndNegativeCountsWaitNothing) {
    Append("wait 3\nrec later\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    cmdSystemLocal.ExecuteCommandBuffer();
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_TRUE(ran.empty());
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran, std::vector<std::string>{"rec|later"});

    ran.clear();
    Append("wait -5\nrec now\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran, std::vector<std::string>{"rec|now"});
}

TEST_F(CmdSystemTest, BufferLimitsRefuseWholeTexts) {
    std::string filler(65530 - 1, 'x');
    filler += "\n";
    Append(filler.c_str());
    ASSERT_EQ(cmdSystemLocal.GetBufferLength(), 65530);
    Append("rec 12345\n");
    EXPECT_EQ(services.common.printed, "koCmdSystemLocal::AppendText: buffer overflow\n");
    EXPECT_EQ(cmdSystemLocal.GetBufferLength(), 65530);
    cmdSystemLocal.BufferCommandText(EXEC_INSERT, "rec 1");
    EXPECT_EQ(cmdSystemLocal.GetBufferLength(), 65536);
    services.common.Clear();
    cmdSystemLocal.BufferCommandText(EXEC_INSERT, "rec");
    EXPECT_EQ(services.common.printed, "koCmdSystemLocal::InsertText: buffer overflow\n");
}

TEST_F(CmdSystemTest, QueuedArgumentsKeepTheirBoundaries) {
    koCmdArgs args;
    args.AppendArg("rec");
    args.AppendArg("a b;c");
    cmdSystemLocal.BufferCommandArgs(EXEC_APPEND, args);
    Append("_execTokenized\n");  // nothing queued for this one
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran, std::vector<std::string>{"rec|a b;c"});
    EXPECT_EQ(cmdSystemLocal.GetNumQueuedArgs(), 0);
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(CmdSystemTest, UnknownWordsCvarsAndCaseVariants) {
    Append("foo\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(services.common.printed, "Unknown command 'foo'\n");

    cmdSystemLocal.AddCommand("REC", Other_f, CMDF_GAME, "other");
    Append("rec\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran, std::vector<std::string>{"other"});

    services.common.Clear();
    cmdSystemLocal.AddCommand("rec", Other_f, CMDF_GAME, "again");
    EXPECT_EQ(services.common.printed, "koCmdSystemLocal::AddCommand: rec already defined\n");
}

TEST_F(CmdSystemTest, ExecInsertsFileAheadOfBufferedTextAndLeavesPathsToTheFileSystem) {
    services.files.files["auto.cfg"] = "rec fromfile\n";
    Append("exec auto\nrec after\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran, (std::vector<std::string>{"rec|fromfile", "rec|after"}));
    EXPECT_EQ(services.common.printed, "execing auto\n");

    // Whether a path may be read is the file system's one rule; exec only
    // adds the extension and reports what it got.
    services.common.Clear();
    services.files.opened.clear();
    Append("exec missing\nexec ../secret\nexec /etc/passwd\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(services.common.printed,
              "couldn't exec missing\n"
              "couldn't exec ../secret\n"
              "couldn't exec /etc/passwd\n");
    EXPECT_EQ(services.files.opened,
              (std::vector<std::string>{"missing.cfg", "../secret", "/etc/passwd.cfg"}));
}

// A file longer than the room left in the buffer runs in the order it would
// if the buffer held it whole: ahead of the text that was buffered, with what
// its lines insert and append finding the room they would find after a short
// file, wherever in the file they stand.
TEST_F(CmdSystemTest, ExecOfAFileLongerThanTheBufferRunsItWhole) {
    const std::string pad(90, 'p');
    auto bigFile = [&](const std::string& tag, int lines, int at, const std::string& special) {
        std::string text;
        for (int i = 0; i < lines; i++) {
            text += (i == at ? special : "rec " + tag + std::to_string(i) + " " + pad) + "\n";
        }
        return text;
    };
    auto numbered = [&](const std::string& tag, int lines, int at, const std::vector<std::string>& special) {
        std::vector<std::string> want;
        for (int i = 0; i < lines; i++) {
            if (i == at) {
                want.insert(want.end(), special.begin(), special.end());
            } else {
                want.push_back("rec|" + tag + std::to_string(i) + "|" + pad);
            }
        }
        return want;
    };
    const int lines = 1500;  // about 150 KB
    struct Case {
        const char* name;
        int at;
        std::string special;                // the line put in at line `at`
        std::vector<std::string> ranThere;  // what it runs there
        std::vector<std::string> ranLast;   // what it appended
        std::string printed;
    } cases[] = {
        {"plain lines", 700, "rec 700 " + pad, {"rec|700|" + pad}, {}, ""},
        {"a short file exec'd from it runs in its place",
         700,
         "exec small",
         {"rec|s1", "rec|s2"},
         {},
         "execing small\n"},
        {"it waits a frame where it says so", 700, "wait", {}, {}, ""},
        {"a long file exec'd from it runs in its place",
         700,
         "exec inner",
         numbered("i", lines, lines, {}),
         {"rec|inner vstr"},
         "execing inner\n"},
        {"a vstr on its first line appends after everything", 0, "vstr v", {}, {"rec|vstr"}, ""},
        {"a vstr far into it too", 700, "vstr v", {}, {"rec|vstr"}, ""},
        {"a line longer than the buffer runs as the tokeniser takes it",
         700,
         "rec " + std::string(70000, 'y'),
         {"rec"},
         {},
         ""},
    };
    services.files.files["small.cfg"] = "rec s1\nrec s2";
    services.files.files["inner.cfg"] = "vstr vi\n" + bigFile("i", lines, lines, "");
    localCVarSystem.SetCVarString("v", "rec vstr");
    localCVarSystem.SetCVarString("vi", "rec \"inner vstr\"");
    for (const Case& c : cases) {
        ran.clear();
        services.common.Clear();
        services.files.files["big.cfg"] = bigFile("", lines, c.at, c.special);
        Append("exec big\nrec after\n");
        for (int call = 0; call < 3; call++) {
            cmdSystemLocal.ExecuteCommandBuffer();
        }
        std::vector<std::string> want = numbered("", lines, c.at, c.ranThere);
        want.push_back("rec|after");
        want.insert(want.end(), c.ranLast.begin(), c.ranLast.end());
        EXPECT_EQ(ran, want) << c.name;
        EXPECT_EQ(services.common.printed, "execing big\n" + c.printed) << c.name;
        EXPECT_EQ(cmdSystemLocal.GetBufferLength(), 0) << c.name;
        EXPECT_EQ(cmdSystemLocal.GetNumPendingTexts(), 0) << c.name;
    }

    // Long files nest in the order they were exec'd, and text inserted in
    // front of a waiting file runs before its rest.
    ran.clear();
    services.common.Clear();
    services.files.files["a.cfg"] = bigFile("a", 800, 1, "exec b");
    services.files.files["b.cfg"] = bigFile("b", 800, 1, "exec c") + "exec small\n";
    services.files.files["c.cfg"] = bigFile("c", 800, 800, "");
    Append("exec a\nrec after\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    std::vector<std::string> want = numbered("a", 800, 1, {});
    const std::vector<std::string> b = numbered("b", 800, 1, numbered("c", 800, 800, {}));
    want.insert(want.begin() + 1, b.begin(), b.end());
    want.insert(want.begin() + 1 + b.size(), {"rec|s1", "rec|s2"});
    want.push_back("rec|after");
    EXPECT_EQ(ran, want);
    EXPECT_EQ(services.common.printed, "execing a\nexecing b\nexecing c\nexecing small\n");

    // A runaway inside it is cut with everything its top-level command
    // brought in, the long file's rest included.
    ran.clear();
    services.common.Clear();
    services.files.files["fan.cfg"] = "exec fan\nexec fan\n";
    services.files.files["big.cfg"] = bigFile("", lines, 10, "exec fan");
    Append("exec big\nrec after\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(ran.size(), 11u);
    EXPECT_EQ(ran.back(), "rec|after");
    EXPECT_EQ(cmdSystemLocal.GetBufferLength(), 0);
    EXPECT_EQ(cmdSystemLocal.GetNumPendingTexts(), 0);
    localCVarSystem.SetCVarString("v", "");
    localCVarSystem.SetCVarString("vi", "");
}

TEST_F(CmdSystemTest, RunawayExecAndVstrNestingIsCutAndTheBufferDrains) {
    struct Case {
        const char* name;
        const char* typed;
        std::vector<std::string> warnings;
        int echoes;  // how many "rec" lines ran before the cut
        bool refused;
    } cases[] = {
        // Each level's rest is dropped at the cut, so only the outer levels
        // run their trailing line.
        {"a config that execs itself",
         "exec self\n",
         {"exec self: nested more than 64 deep, the rest of that text is dropped"},
         63,
         false},
        {"two configs that exec each other",
         "exec ping\n",
         {"exec ping: nested more than 64 deep, the rest of that text is dropped"},
         0,
         false},
        {"a vstr that runs itself",
         "set loop \"rec x; vstr loop\"; vstr loop\n",
         {"vstr loop: nested more than 64 deep, the rest of that text is dropped"},
         64,
         false},
        // Every branch reaches the bottom, but the tree is cut once its texts
        // are spent: each ran text echoes once.
        {"a config that execs itself twice",
         "exec fan\n",
         {"exec fan: nested more than 64 deep, the rest of that text is dropped",
          "exec fan: more than 1024 execs and vstrs from one command, the rest of its text is dropped"},
         1024,
         false},
        // Files longer than the buffer nest the same way; past a bound on
        // what may wait beside the buffer the next one is refused.
        {"a long config that execs itself",
         "exec longself\n",
         {"exec longself: nested more than 64 deep, the rest of that text is dropped"},
         63,
         false},
        {"a huge config that execs itself", "exec huge\n", {}, 1, true},
        // A vstr appends its text, so the tree runs level by level and never
        // reaches the bottom; half the texts brought in have run at the cut.
        {"a vstr that runs itself twice",
         "set two \"rec x; vstr two; vstr two\"; vstr two\n",
         {"vstr two: more than 1024 execs and vstrs from one command, the rest of its text is dropped"},
         512,
         false},
    };
    services.files.files["self.cfg"] = "exec self\nrec x\n";
    services.files.files["ping.cfg"] = "exec pong\n";
    services.files.files["pong.cfg"] = "exec ping\n";
    services.files.files["fan.cfg"] = "rec x\nexec fan\nexec fan\n";
    // Longer than the buffer: each level waits beside it.
    services.files.files["longself.cfg"] = "exec longself\nrec x\n//" + std::string(70000, 'z');
    // Two levels of this one hold more than may wait beside the buffer.
    services.files.files["huge.cfg"] = "exec huge\nrec x\n//" + std::string(9 << 20, 'z');
    for (const Case& c : cases) {
        ran.clear();
        services.common.Clear();
        Append(c.typed);
        Append("rec after\n");
        cmdSystemLocal.ExecuteCommandBuffer();
        EXPECT_EQ(cmdSystemLocal.GetBufferLength(), 0) << c.name;
        EXPECT_EQ(cmdSystemLocal.GetNumPendingTexts(), 0) << c.name;
        EXPECT_EQ(services.common.warnings, c.warnings) << c.name;
        EXPECT_EQ(std::count(ran.begin(), ran.end(), "rec|after"), 1) << c.name;
        EXPECT_EQ(std::count(ran.begin(), ran.end(), "rec|x"), c.echoes) << c.name;
        EXPECT_EQ(services.common.printed.find("koCmdSystemLocal::InsertText: buffer overflow\n") !=
                      std::string::npos,
                  c.refused)
            << c.name;
    }

    // Nesting that stays within the limit runs in full, and a loop that
    // waits between rounds is no runaway: each round starts at the top level.
    ran.clear();
    services.common.Clear();
    Append("set tick \"rec t; wait; vstr tick\"; vstr tick\n");
    for (int frame = 0; frame < 200; frame++) {
        cmdSystemLocal.ExecuteCommandBuffer();
    }
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_GE(ran.size(), 99u);
    localCVarSystem.SetCVarString("tick", "");
}

TEST_F(CmdSystemTest, EchoParseAndListCmds) {
    Append("echo hi there\nparse a b\nlistCmds list*\n");
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(services.common.printed,
              "hi there \n"
              "0: parse\n1: a\n2: b\n"
              "  listCmds              lists commands\n"
              "  listCvars             lists cvars\n"
              "  listGameCmds          lists game commands\n"
              "  listRendererCmds      lists renderer commands\n"
              "  listSoundCmds         lists sound commands\n"
              "  listSystemCmds        lists system commands\n"
              "  listToolCmds          lists tool commands\n"
              "7 commands\n");
}

TEST_F(CmdSystemTest, ReloadStagingReplaysTheStoredCommand) {
    EXPECT_FALSE(cmdSystemLocal.PostReloadEngine());
    koCmdArgs args;
    args.AppendArg("rec");
    args.AppendArg("map one");
    cmdSystemLocal.SetupReloadEngine(args);
    EXPECT_TRUE(cmdSystemLocal.PostReloadEngine());
    EXPECT_FALSE(cmdSystemLocal.PostReloadEngine());
    cmdSystemLocal.ExecuteCommandBuffer();
    EXPECT_EQ(services.common.printed, "Unknown command 'reloadEngine'\n");
    EXPECT_EQ(ran, std::vector<std::string>{"rec|map one"});
}

TEST_F(CmdSystemTest, CompletionHelpersOfferWholeLines) {
    koCmdArgs args("logFile", false);
    koCmdSystem::ArgCompletion_Integer<-2, 2>(args, Collect);
    EXPECT_EQ(offered,
              (std::vector<std::string>{"logFile -2", "logFile -1", "logFile 0", "logFile 1", "logFile 2"}));
    offered.clear();
    koCmdSystem::ArgCompletion_Boolean(args, Collect);
    EXPECT_EQ(offered, (std::vector<std::string>{"logFile 0", "logFile 1"}));
}

TEST_F(CmdSystemTest, BadExecutionModeIsFatal) {
    EXPECT_THROW(cmdSystemLocal.BufferCommandText(static_cast<cmdExecution_t>(7), "x"), koTestFatalError);
    koCmdArgs args("rec", false);
    EXPECT_THROW(cmdSystemLocal.BufferCommandArgs(EXEC_INSERT, args), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koCmdSystemLocal::BufferCommandArgs: bad exec type");
}
