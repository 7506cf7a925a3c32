/*
 * Each test starts the dedicated server with its own command line, lets it run to its end, and
 * then checks the console text, the exit code and, for logging, the files left in the save path.
 * The fixture is built anew for each test, so no config or log carries over from one to the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/ProgramRunner.h"

namespace {

class TarnwickdedTest : public ::testing::Test {
protected:
    // Has to be written before Run: one test looks for the line that reports this file being
    // executed, another for the cvar it sets.
    void SetUp() override { install.WriteBaseFile("default.cfg", "set t_fromDefault 1\n"); }
    koProgramResult Run(const std::vector<std::string>& args) { return install.RunDedicated(args); }

    koProgramSandbox install;
};

TEST_F(TarnwickdedTest, EchoesAndQuitsCleanly) {
    koProgramResult r = Run({"+echo", "hi", "+quit"});
    EXPECT_NE(r.output.find("--- Common Initialization Complete ---\n"), std::string::npos) << r.output;
    // The echoed word is followed by a space, and the leading newline requires it to start a line
    // of its own.
    EXPECT_NE(r.output.find("\nhi \n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("execing default.cfg\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, UnknownCommandsAndCvarLines) {
    // A cvar's name without a value prints the cvar. The lower-case r_shaderlevel is answered as
    // r_shaderLevel, so the lookup ignores case.
    koProgramResult r =
        Run({"+set", "developer", "1", "+foo", "+developer", "+t_fromDefault", "+r_shaderlevel", "+quit"});
    EXPECT_NE(r.output.find("Unknown command 'foo'\n"), std::string::npos) << r.output;
    // (the terminal gets the colour codes the console draws)
    EXPECT_NE(r.output.find("\"developer\" is:\"1\"^7 default:\"0\"\n^7developer mode\n"), std::string::npos)
        << r.output;
    // The default is 1 as well, because the set line in default.cfg created this cvar and its
    // first value became the default.
    EXPECT_NE(r.output.find("\"t_fromDefault\" is:\"1\"^7 default:\"1\"\n"), std::string::npos) << r.output;
    // The engine core's and the renderer's shader level are one setting.
    EXPECT_NE(r.output.find("\"r_shaderLevel\" is:\"0\"^7 default:\"0\"\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, ListsCvarsWithCountAndHelp) {
    koProgramResult r = Run({"+listCvars", "com_*", "+quit"});
    EXPECT_NE(r.output.find("com_preciseTic                   ^7\"1\"\n"), std::string::npos) << r.output;
    // The match begins after the count, so adding a com_ cvar does not break it.
    EXPECT_NE(r.output.find(" cvars listed\n\nlistCvar [search string]          = list cvar values\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, FatalErrorEndsWithItsTextAndCodeOne) {
    // No +quit here: the error itself must end the program. The developer setting comes first
    // because the command is refused without it.
    koProgramResult r = Run({"+set", "developer", "1", "+error", "x"});
    const std::string tail = "Sys_Error: Testing fatal error\n";
    // Guards the subtraction below. With 10 characters of output and a tail of 31, the unsigned
    // difference would wrap and substr would throw instead of failing with the output shown.
    ASSERT_GE(r.output.size(), tail.size()) << r.output;
    EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail) << r.output;
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(TarnwickdedTest, ErrorOutsideDeveloperModeOnlyComplains) {
    // The refused error must leave the program running, so that +quit is still carried out and
    // gives exit code 0.
    koProgramResult r = Run({"+error", "+quit"});
    EXPECT_NE(r.output.find("error may only be used in developer mode\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(TarnwickdedTest, LogFileStartsWithItsOpenedLine) {
    koProgramResult r = Run({"+set", "logFile", "1", "+echo", "logged", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string text = ReadWholeFile(install.savePath + "/base/xconsole.log");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test; the text after "on " is left open.
    EXPECT_EQ(text.rfind("log file 'xconsole.log' opened on ", 0), 0u) << text;
    EXPECT_NE(text.find("logged \n"), std::string::npos) << text;
}

// A log name outside the save path is refused by the file system, and a log
// file that cannot be opened ends the program.
TEST_F(TarnwickdedTest, LogFileOutsideTheSavePathIsAFatalError) {
    koProgramResult r = Run({"+set", "logFile", "1", "+set", "logFileName", "../escape.log", "+quit"});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"OpenFileWrite: refused unsafe path '../escape.log'",
                                         "failed to open log file '../escape.log'"}))
        << r.output;
    // Seen from the base directory, "../escape.log" would land here, directly in the save path.
    EXPECT_EQ(access((install.savePath + "/escape.log").c_str(), F_OK), -1);
    // Nor may the program fall back to the usual log name once the given one is refused.
    EXPECT_EQ(access((install.savePath + "/base/xconsole.log").c_str(), F_OK), -1);
}

}  // namespace
