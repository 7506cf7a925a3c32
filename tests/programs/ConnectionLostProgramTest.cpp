#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "support/Xvfb.h"

// The client whose server dies or quits: it tells the player why, in
// words, and a signal still ends it while its box waits for an answer.

#ifdef TW_TARNWICK_PATH

namespace {

// The sample server on `port` (on a terminal when `typed`, to take
// commands) and a client joined to it, playing.
void ServeAndJoin(koDedicatedRun& server, koDedicatedRun& client, int port, bool typed) {
    const std::vector<std::string> args =
        SampleGameArgs(server.install, {"+set", "developer", "1", "+set", "net_LANServer", "1", "+set",
                                        "net_port", std::to_string(port), "+spawnServer", TW_SAMPLE_MAP});
    ASSERT_TRUE(typed ? server.StartOnTerminal(args) : server.StartOnPipe(args));
    ASSERT_TRUE(server.WaitFor("Not sending heartbeats\n")) << server.output;
    ASSERT_EQ(SpawnedServerPort(server.output), port) << server.output;

    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnPipe(
        SampleClientArgs(client.install, {"+set", "developer", "1", "+set", "net_clientServerTimeout", "2",
                                          "+connect", "127.0.0.1:" + std::to_string(port)})));
    ASSERT_TRUE(server.WaitFor("client 0 usercmd at tic ")) << server.output << client.output;
}

TEST(ConnectionLostProgramTest, ClientSaysWhyInWordsAndQuitsOnASignalWhileTheBoxIsUp) {
    TW_REQUIRE_XVFB();
    const int port = PrivatePort();
    ASSERT_GT(port, 0);
    koDedicatedRun server;
    koDedicatedRun client;
    ServeAndJoin(server, client, port, false);
    if (HasFatalFailure()) {
        return;
    }

    kill(server.pid, SIGKILL);
    server.Finish();
    EXPECT_TRUE(client.WaitFor("MessageBox: Connection lost - The server stopped answering.\n"))
        << client.output;

    // The box waits for the player; the signal's quit may not wait for it.
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(5000), 128 + SIGTERM) << client.output;
    EXPECT_EQ(client.output.find("bailing out"), std::string::npos) << client.output;
}

// A server that quits tells its client so in a whole sentence.
TEST(ConnectionLostProgramTest, AServerThatQuitsSaysSoInASentence) {
    TW_REQUIRE_XVFB();
    const int port = PrivatePort();
    ASSERT_GT(port, 0);
    koDedicatedRun server;
    koDedicatedRun client;
    ServeAndJoin(server, client, port, true);
    if (HasFatalFailure()) {
        return;
    }
    server.Type("quit\n");
    EXPECT_EQ(server.Finish(), 0) << server.output;
    EXPECT_TRUE(client.WaitFor("MessageBox: Disconnected by the server - The server shut down.\n"))
        << client.output;
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(5000), 128 + SIGTERM) << client.output;
}

// The operator spawns the map again with a player on: the player reloads
// it and plays on, and its first user commands of the new map, which repeat
// frames from before the map's start, are taken without a warning.
TEST(ConnectionLostProgramTest, APlayersFirstCommandsAfterASpawnAreTakenWithoutAWarning) {
    TW_REQUIRE_XVFB();
    const int port = PrivatePort();
    ASSERT_GT(port, 0);
    koDedicatedRun server;
    koDedicatedRun client;
    ServeAndJoin(server, client, port, true);
    if (HasFatalFailure()) {
        return;
    }
    const size_t before = server.output.size();
    server.Type(std::string("spawnServer ") + TW_SAMPLE_MAP + "\n");
    // Output is read for a fifth of a second at a time until the player's
    // commands of the new map show.
    size_t spawned = std::string::npos;
    for (int i = 0; i < 150; i++) {
        spawned = server.output.find(std::string("\nMap: ") + TW_SAMPLE_MAP + "\n", before);
        if (spawned != std::string::npos &&
            server.output.find("client 0 usercmd at tic ", spawned) != std::string::npos) {
            break;
        }
        server.WaitFor(std::string(1, '\x01'), 200);
    }
    ASSERT_NE(spawned, std::string::npos) << server.output;
    ASSERT_NE(server.output.find("client 0 usercmd at tic ", spawned), std::string::npos)
        << server.output << client.output;
    server.Type("echo after the map change\n");
    ASSERT_TRUE(server.WaitFor("\nafter the map change")) << server.output;
    EXPECT_EQ(server.output.find("sent user commands for frame"), std::string::npos) << server.output;
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(5000), 128 + SIGTERM) << client.output;
}

}  // namespace

#endif
