#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"

#ifdef TW_TARNWICKDED_PATH

namespace {

// The command names of the dedicated server's "help" listing.
std::vector<std::string> HelpCommands(const std::string& output) {
    std::vector<std::string> names;
    const std::string head = "\nCommonly used commands:\n";
    size_t at = output.find(head);
    const size_t end = output.find("\nCommonly used variables:\n");
    if (at == std::string::npos || end == std::string::npos) {
        return names;
    }
    at += head.size();
    while (at < end) {
        const size_t lineEnd = output.find('\n', at);
        const std::string line = output.substr(at, lineEnd - at);
        const size_t nameEnd = line.find(' ', 2);
        if (line.rfind("  ", 0) == 0 && nameEnd != std::string::npos) {
            names.push_back(line.substr(2, nameEnd - 2));
        }
        at = lineEnd + 1;
    }
    return names;
}

TEST(ServerCommandsProgramTest, EveryCommandHelpNamesExists) {
    koProgramSandbox install;
    const koProgramResult help = install.RunDedicated({"+help", "+quit"});
    const std::vector<std::string> names = HelpCommands(help.output);
    ASSERT_EQ(names.size(), 9u) << help.output;
    std::vector<std::string> args;
    for (const std::string& name : names) {
        args.push_back("+" + name);
    }
    args.push_back("+quit");
    const koProgramResult r = install.RunDedicated(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const std::string& name : names) {
        EXPECT_EQ(r.output.find("Unknown command '" + name + "'"), std::string::npos) << r.output;
    }
    // Without a hosted map the game's server commands say so.
    EXPECT_NE(r.output.find("serverNextMap: the server is not running\n"), std::string::npos) << r.output;
}

// The next map comes from the map cycle and wraps round; a restart reloads
// the map being played; a kick names a client in the game or nobody.
TEST(ServerCommandsProgramTest, MapCycleRestartReadyAndKickOnAHostedMap) {
    koProgramSandbox install;
    // the save path's game folder is searched as well as the build's base
    ASSERT_EQ(std::system(("mkdir -p '" + install.gameSave + "'").c_str()), 0);
    std::ofstream(install.gameSave + "/testcycle.scriptcfg")
        << "// the maps in turn\n\"" << TW_SAMPLE_MAP << "\"\nt  // the small test map\n";
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH,
                   SampleGameArgs(install, {"+set", "net_LANServer", "1", "+set", "g_mapCycle", "testcycle",
                                            "+spawnServer", TW_SAMPLE_MAP, "+serverNextMap", "+serverNextMap",
                                            "+serverMapRestart", "+serverForceReady", "+gameKick", "nobody",
                                            "+gameKick", "3", "+gameKick", "+quit"}),
                   "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string map = std::string("Map: ") + TW_SAMPLE_MAP + "\n";
    EXPECT_TRUE(AppearInOrder(
        r.output,
        {map, "serverNextMap: t\n", "Map: t\n", std::string("serverNextMap: ") + TW_SAMPLE_MAP + "\n", map,
         map, "serverForceReady: 0 players ready\n", "gameKick: no client 'nobody' in the game\n",
         "gameKick: no client '3' in the game\n", "usage: gameKick <client name or number>\n"}))
        << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "\nMap: "), 4) << r.output;
}

// The dedicated server has no window to read a picture from: each
// screenshot says that it needs the client, and no file is written.
TEST(ServerCommandsProgramTest, ScreenshotsSayTheyNeedTheClientAndWriteNothing) {
    koProgramSandbox install;
    const koProgramResult r =
        RunProgram(TW_TARNWICKDED_PATH,
                   SampleGameArgs(install, {"+spawnServer", TW_SAMPLE_MAP, "+screenshot", "+screenshot",
                                            "shots/named.tga", "+screenshot", "320", "240", "+quit"}),
                   "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOccurrences(r.output, "Screenshots need the client: this program draws no picture\n"), 3)
        << r.output;
    EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
    for (const char* name : {"/screenshots/shot00001.tga", "/shots/named.tga"}) {
        EXPECT_TRUE(ReadWholeFile(install.gameSave + name).empty()) << name;
    }
}

// The print commands of the declaration types that only a game module
// registers, which the sample game does not: each, sent on the remote
// console, says so (or, without a name, gives the usage line as every print
// command does), and the server goes on answering.
TEST(ServerCommandsProgramTest, PrintsOfTypesTheGameLeftOutLeaveTheServerAnswering) {
    koDedicatedRun server;
    const int port = StartSampleServer(server, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << server.output;
    koScriptedClient peer("127.0.0.1", port);
    const struct {
        const char* command;
        const char* said;
    } cases[] = {
        {"printPDA foo", "unknown decl type 'PDA'\n"},
        {"printVideo foo", "unknown decl type 'Video'\n"},
        {"printAudio foo", "unknown decl type 'Audio'\n"},
        {"printEmail foo", "unknown decl type 'Email'\n"},
        {"printPDA", "USAGE: Print<decl type> <decl name> [type specific parms]\n"},
        {"printAudio", "USAGE: Print<decl type> <decl name> [type specific parms]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        peer.Send(koScriptedClient::Connectionless(
            "rcon", koScriptedClient::String("Secret") + koScriptedClient::String(c.command)));
        std::string body;
        ASSERT_TRUE(peer.Await("print", body, 5000)) << server.output;
        EXPECT_NE(body.find(c.said), std::string::npos) << body;
        EXPECT_FALSE(peer.GetInfo().empty()) << server.output;
    }
    peer.Send(koScriptedClient::Connectionless(
        "rcon", koScriptedClient::String("Secret") + koScriptedClient::String("quit")));
    EXPECT_EQ(server.Finish(), 0) << server.output;
    EXPECT_EQ(server.output.find("bad type"), std::string::npos) << server.output;
}

}  // namespace

#endif
