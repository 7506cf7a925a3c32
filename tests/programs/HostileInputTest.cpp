// The dedicated server under input meant to hurt it: paths that try to leave
// the game folders, scripts that never end, protected settings, values that
// are no numbers and console lines that arrive in pieces. Each run must end
// on its own with a clear message.
#include <gtest/gtest.h>

#include <string>

#include "support/ProgramRunner.h"

namespace {

class HostileInputTest : public ::testing::Test {
protected:
    koProgramSandbox install;
};

TEST_F(HostileInputTest, ExecAndListingsFollowTheFileSystemsPathRule) {
    install.WriteBaseFile("t.cfg", "echo from t\n");
    install.WriteBaseFile("maps/a.map", "");
    koProgramResult r = install.RunDedicated({"+exec", "/t", "+exec", "../x", "+dir", "../../../../etc",
                                              ".conf", "+dirtree", "..", "+dir", "/maps", ".map", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"execing /t\n", "from t \n", "couldn't exec ../x\n",
                                         "Listing of ../../../../etc/*.conf\n---------------\n0 files\n",
                                         "Listing of ../* /s\n---------------\n0 files\n",
                                         "Listing of /maps/*.map\n---------------\na.map\n1 files\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("refusing"), std::string::npos) << r.output;
    // The start-up lines that set the paths ran again as commands, quietly.
    EXPECT_EQ(r.output.find("write protected"), std::string::npos) << r.output;
}

TEST_F(HostileInputTest, ScriptsThatRunThemselvesEndWithAWarning) {
    install.WriteBaseFile("autoexec.cfg", "exec autoexec\n");
    install.WriteBaseFile("ping.cfg", "exec pong\n");
    install.WriteBaseFile("pong.cfg", "exec ping\n");
    // A vstr appends its text, so the typed lines that end the run come after
    // the start-up commands' loop has been cut.
    koProgramResult r = install.RunDedicated({"+exec", "ping", "+set", "loop", "vstr loop", "+vstr", "loop"},
                                             "echo still here\nquit\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(
        r.output,
        {"exec autoexec: nested more than 64 deep, the rest of that text is dropped\n",
         "exec ping: nested more than 64 deep, the rest of that text is dropped\n",
         "vstr loop: nested more than 64 deep, the rest of that text is dropped\n", "still here \n"}))
        << r.output;
}

// A config that runs itself twice is a tree of 2^64 texts within the depth
// bound; its texts are spent after a bounded number, from the command line
// and from the autoexec alike, and the commands after it run.
TEST_F(HostileInputTest, AConfigThatRunsItselfTwiceIsCutOnceItsTextsAreSpent) {
    install.WriteBaseFile("autoexec.cfg", "exec autoexec\nexec autoexec\n");
    install.WriteBaseFile("fan.cfg", "exec fan\nexec fan\n");
    koProgramResult r = install.RunDedicated({"+exec", "fan", "+echo", "after the tree", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_TRUE(AppearInOrder(
        r.output,
        {"exec autoexec: more than 1024 execs and vstrs from one command, the rest of its text is dropped\n",
         "exec fan: more than 1024 execs and vstrs from one command, the rest of its text is dropped\n",
         "after the tree \n"}))
        << r.output.substr(0, 4000);
    EXPECT_LE(CountOccurrences(r.output, "execing fan\n"), 1024);
}

// The set family forces even the file system's folders; a write after the
// change goes where the new save path says.
TEST_F(HostileInputTest, TypedCommandsMoveTheSavePathAndCannotBreakTheTimescale) {
    const std::string moved = install.root + "/moved";
    koProgramResult r = install.RunDedicated(
        {}, "seta fs_savepath " + moved +
                "\nwriteConfig x.cfg\nset timescale nan\nfs_savepath\ntimescale\nquit\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("write protected"), std::string::npos) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"\"fs_savepath\" is:\"" + moved + "\"", "\"timescale\" is:\"0.1\""}))
        << r.output;
    EXPECT_NE(
        ReadWholeFile(moved + install.gameSave.substr(install.savePath.size()) + "/x.cfg").find("seta "),
        std::string::npos)
        << r.output;
}

TEST_F(HostileInputTest, PipedLineLongerThanOneReadRunsWhole) {
    const std::string text(600, 'w');
    koProgramResult r = install.RunDedicated({}, "echo " + text + " end\nquit\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find(text + " end \n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Unknown command 'w"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("read overflow"), std::string::npos) << r.output;
}

}  // namespace
