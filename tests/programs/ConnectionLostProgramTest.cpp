#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "programs/SampleGame.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// The client whose server dies: it tells the player why, in words, and a
// signal still ends it while its box waits for an answer.

#ifdef TW_TARNWICK_PATH

namespace {

TEST(ConnectionLostProgramTest, ClientSaysWhyInWordsAndQuitsOnASignalWhileTheBoxIsUp) {
    TW_REQUIRE_XVFB();
    koDedicatedRun server;
    ASSERT_TRUE(
        server.StartOnPipe(SampleGameArgs(server.install, {"+set", "developer", "1", "+set", "net_LANServer",
                                                           "1", "+spawnServer", TW_SAMPLE_MAP})));
    ASSERT_TRUE(server.WaitFor("Not sending heartbeats\n")) << server.output;
    const int port = SpawnedServerPort(server.output);
    ASSERT_GT(port, 0) << server.output;

    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnPipe(
        SampleClientArgs(client.install, {"+set", "developer", "1", "+set", "net_clientServerTimeout", "2",
                                          "+connect", "127.0.0.1:" + std::to_string(port)})));
    ASSERT_TRUE(server.WaitFor("client 0 usercmd at tic ")) << server.output << client.output;

    kill(server.pid, SIGKILL);
    server.Finish();
    // The dead server's port is held, so that a server another test starts
    // meanwhile cannot take it and answer the client with a disconnect.
    const int hold = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(hold, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(hold, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_TRUE(client.WaitFor("Connection lost: The server stopped answering.\n")) << client.output;
    EXPECT_TRUE(client.WaitFor("MessageBox: Connection lost - The server stopped answering.\n"))
        << client.output;

    // The box waits for the player; the signal's quit may not wait for it.
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(5000), SIGTERM) << client.output;
    EXPECT_EQ(client.output.find("bailing out"), std::string::npos) << client.output;
    close(hold);
}

}  // namespace

#endif
