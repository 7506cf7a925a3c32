/*
 * Runs the dedicated server and the client as whole programs in a throwaway install and judges
 * them by console text and exit code. The server test feeds one script of command names to the
 * server and expects one list to be known and the other to be refused. The client test loads a
 * tiny map and compares the game module's log with the expected call sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

namespace {

// Both lists go through the same script but are checked in opposite ways, so moving a name from
// one to the other reverses what the test demands of it.
const char* const dedicatedCommands[] = {"writePrecache", "disconnect",     "demoShot", "testGUI",
                                         "takeViewNotes", "takeViewNotes2", "rescanSI", "hitch"};
const char* const clientOnlyCommands[] = {"tarnwick_startSingleplayer",
                                          "map",
                                          "devmap",
                                          "testmap",
                                          "writeCmdDemo",
                                          "playCmdDemo",
                                          "timeCmdDemo",
                                          "exitCmdDemo",
                                          "aviCmdDemo",
                                          "aviGame",
                                          "recordDemo",
                                          "stopRecording",
                                          "playDemo",
                                          "timeDemo",
                                          "timeDemoQuit",
                                          "aviDemo",
                                          "compressDemo",
                                          "saveGame",
                                          "loadGame"};

// The dedicated server has only the session commands that need no
// single-player game, saves or demos.
TEST(SessionProgramTest, DedicatedServerRegistersItsEightSessionCommands) {
    koProgramSandbox install;
    // One line each from a script: the command line takes fewer commands.
    std::string script;
    for (const char* c : dedicatedCommands) {
        // Comparing as std::string compares the text; a bare == on the two pointers would not. The
        // newline ends each command, so "hitch" becomes the line "hitch 0".
        script += std::string(c) + (std::string(c) == "hitch" ? " 0\n" : "\n");
    }
    for (const char* c : clientOnlyCommands) {
        script += std::string(c) + "\n";
    }
    install.WriteBaseFile("commands.cfg", script);
    // The script has to run before +quit, or none of its commands would leave a trace in the
    // output.
    koProgramResult r = install.RunDedicated({"+exec", "commands.cfg", "+quit"});
    EXPECT_NE(r.output.find("-------- Initializing Session --------\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("session initialized\n"), std::string::npos) << r.output;
    for (const char* c : dedicatedCommands) {
        // The quotes make the match exact: 'takeViewNotes' is not found inside 'takeViewNotes2',
        // nor 'map' inside 'devmap'.
        EXPECT_EQ(r.output.find(std::string("Unknown command '") + c + "'"), std::string::npos) << c;
    }
    for (const char* c : clientOnlyCommands) {
        EXPECT_NE(r.output.find(std::string("Unknown command '") + c + "'"), std::string::npos) << c;
    }
    // A missing "Unknown command" line could also mean the script never ran. The usage text shows
    // that writePrecache, given no argument, really was reached.
    EXPECT_NE(r.output.find("USAGE: writePrecache <execFile>\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The client loads a map through the game module, which logs the session's
// calls in order.
TEST(SessionProgramTest, ClientMapLoadsThroughTheGameModule) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    install.WriteBaseFile("maps/t.map", "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n");
    // the render world loads the compiled world file: one empty area
    install.WriteBaseFile("maps/t.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    koProgramResult r = RunProgram(
        TW_TARNWICK_PATH, install.Args({"+set", "g_sampleLog", "1", "+map", "t", "+quit"}), "", install.cd);
    std::vector<std::string> order = {
        "-------- Initializing Session --------\n", "session initialized\n",
        "--------- Map Initialization ---------\n", "Map: t\n",
        "Sample game module: ApplyUserInfo\n",      "Sample game module: RestorePersistentInfo\n",
        "Sample game module: ApplyServerInfo\n",    "Sample game module: StartMap maps/t\n",
        "Sample game module: SpawnClient\n"};
    // Ten tics are expected between SpawnClient and the load time, so a load that runs fewer
    // before reporting fails here.
    for (int i = 0; i < 10; i++) {
        order.push_back("Sample game module: RunTic\n");
    }
    // Starts at the space because the number of milliseconds before it differs from run to run.
    order.push_back(" msec to load t\n");
    EXPECT_TRUE(AppearInOrder(r.output, order)) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace
