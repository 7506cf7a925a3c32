#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "framework/async/AsyncProtocol.h"
#include "programs/SampleGame.h"
#include "support/FakeInput.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "support/Xvfb.h"
#include "sys/Sys.h"

// The real client on the dedicated server, and another program on the
// client's host that poses as it: it sweeps the client identifiers with
// plausible sequences to take the session over, then tells the client
// "disconnect" from a port of its own. The client plays on through both.

#ifdef TW_TARNWICK_PATH

namespace {

int NumberAfter(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? atoi(match[1].str().c_str()) : -1;
}

TEST(SessionTakeoverProgramTest, AnotherProgramOnThePlayersHostCannotTakeOrEndItsSession) {
    TW_REQUIRE_XVFB();
    koDedicatedRun server;
    const int port = StartSampleServer(server, {"+set", "developer", "1"});
    ASSERT_GT(port, 0) << server.output;

    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnPipe(SampleClientArgs(
        client.install, {"+bind", "w", "_forward", "+connect", "127.0.0.1:" + std::to_string(port)})));
    ASSERT_TRUE(server.WaitFor("client 0 usercmd at tic ")) << server.output << client.output;
    const int joined = Sys_Milliseconds();
    const int clientPort = NumberAfter(server.output, "sending connect response to [^:\\s]+:([0-9]+)");
    ASSERT_GT(clientPort, 0) << server.output;

    // What any program learns by asking: the server identifier. The game
    // is the one loading or loaded, and the sequences follow the clock.
    koScriptedClient stranger("127.0.0.1", port);
    ASSERT_TRUE(stranger.RequestChallenge(1)) << server.output;
    stranger.gameInitId = ID_MAP_LOAD;
    const int elapsed = Sys_Milliseconds() - joined;
    const int clientSequence = elapsed / 16;
    for (int id = 0; id < 0x8000; id += 256) {
        for (int k = 0; k < 256; k++) {
            stranger.clientId = id + k;
            stranger.serverSequence = elapsed / 50;
            for (int guess = 0; guess < 2; guess++) {
                stranger.Send(stranger.ChannelPacket({}, stranger.Unreliable(std::string(1, '\0')),
                                                     clientSequence + 32 * guess + 1));
            }
        }
        stranger.Drain(1);
    }

    // A bare "disconnect" to the client from the stranger's port.
    koScriptedClient poser("127.0.0.1", clientPort);
    poser.Send(koScriptedClient::Connectionless("disconnect", ""));
    EXPECT_TRUE(client.WaitFor("Disconnect packet from unknown server.\n")) << client.output;

    // The player still plays: the server sees its input.
    koFakeInput keyboard;
    ASSERT_TRUE(keyboard.Ready());
    keyboard.Key("w", true);
    EXPECT_TRUE(server.WaitFor("forward 127 right 0")) << server.output;
    keyboard.Key("w", false);
    EXPECT_EQ(server.output.find("fixing up a translated port"), std::string::npos) << server.output;
    // Nor was it dropped, for any reason.
    EXPECT_FALSE(std::regex_search(server.output, std::regex("client 0 (?!usercmd)"))) << server.output;
    EXPECT_EQ(client.output.find("MessageBox"), std::string::npos) << client.output;

    kill(client.pid, SIGTERM);
    client.Finish();
    kill(server.pid, SIGTERM);
    server.Finish();
}

}  // namespace

#endif
