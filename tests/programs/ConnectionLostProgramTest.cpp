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
    // A port of its own, outside the range the other tests' servers share:
    // none of them can take it when this server dies and answer the client.
    const int hold = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(hold, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(hold, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(hold, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    close(hold);

    koDedicatedRun server;
    ASSERT_TRUE(server.StartOnPipe(SampleGameArgs(
        server.install, {"+set", "developer", "1", "+set", "net_LANServer", "1", "+set", "net_port",
                         std::to_string(port), "+spawnServer", TW_SAMPLE_MAP})));
    ASSERT_TRUE(server.WaitFor("Not sending heartbeats\n")) << server.output;
    ASSERT_EQ(SpawnedServerPort(server.output), port) << server.output;

    koDedicatedRun client;
    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnPipe(
        SampleClientArgs(client.install, {"+set", "developer", "1", "+set", "net_clientServerTimeout", "2",
                                          "+connect", "127.0.0.1:" + std::to_string(port)})));
    ASSERT_TRUE(server.WaitFor("client 0 usercmd at tic ")) << server.output << client.output;

    kill(server.pid, SIGKILL);
    server.Finish();
    EXPECT_TRUE(client.WaitFor("Connection lost: The server stopped answering.\n")) << client.output;
    EXPECT_TRUE(client.WaitFor("MessageBox: Connection lost - The server stopped answering.\n"))
        << client.output;

    // The box waits for the player; the signal's quit may not wait for it.
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(5000), SIGTERM) << client.output;
    EXPECT_EQ(client.output.find("bailing out"), std::string::npos) << client.output;
}

}  // namespace

#endif
