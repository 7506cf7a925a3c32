#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "support/Xvfb.h"
#include "sys/Sys.h"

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

// A line between the client and the server on 127.0.0.1 that, once told
// to, loses a share of the packets each way: the client talks to `front`,
// and the relay talks to the server from `back`.
class LossyLine {
public:
    explicit LossyLine(int serverPort) {
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(static_cast<uint16_t>(serverPort));
        front = Open();
        back = Open();
    }
    ~LossyLine() {
        close(front);
        close(back);
    }
    LossyLine(const LossyLine&) = delete;
    LossyLine& operator=(const LossyLine&) = delete;

    int FrontPort() const {
        sockaddr_in address = {};
        socklen_t size = sizeof(address);
        getsockname(front, reinterpret_cast<sockaddr*>(&address), &size);
        return ntohs(address.sin_port);
    }
    // Carries what arrives within `milliseconds` (at most).
    void Carry(int milliseconds) {
        pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
        if (poll(fds, 2, milliseconds) <= 0) {
            return;
        }
        char buffer[65536];
        if ((fds[0].revents & POLLIN) != 0) {
            socklen_t size = sizeof(client);
            const ssize_t length =
                recvfrom(front, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &size);
            fromClient++;
            if (length >= 0 && !Lost()) {
                sendto(back, buffer, static_cast<size_t>(length), 0,
                       reinterpret_cast<const sockaddr*>(&server), sizeof(server));
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t length = recv(back, buffer, sizeof(buffer), 0);
            if (length >= 0 && client.sin_port != 0 && !Lost()) {
                sendto(front, buffer, static_cast<size_t>(length), 0,
                       reinterpret_cast<const sockaddr*>(&client), sizeof(client));
            }
        }
    }

    int lossPercent = 0;
    int fromClient = 0;  // packets the client sent

private:
    static int Open() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        return fd;
    }
    bool Lost() { return static_cast<int>(generator() % 100) < lossPercent; }

    std::minstd_rand generator{40};
    sockaddr_in server = {};
    sockaddr_in client = {};
    int front = -1;
    int back = -1;
};

// The client plays through a line that loses 40 % of the packets each way,
// both ends giving the other up after two seconds of silence: for three
// times that it keeps its slot and keeps sending its commands.
TEST(ConnectionLostProgramTest, AClientOnALineLosingFortyPercentEachWayKeepsPlaying) {
    TW_REQUIRE_XVFB();
    koDedicatedRun server;
    koDedicatedRun client;
    const int port =
        StartSampleServer(server, {"+set", "developer", "1", "+set", "net_serverClientTimeout", "2"});
    ASSERT_GT(port, 0) << server.output;
    LossyLine line(port);
    client.program = TW_TARNWICK_PATH;
    ASSERT_TRUE(client.StartOnPipe(
        SampleClientArgs(client.install, {"+set", "developer", "1", "+set", "net_clientServerTimeout", "2",
                                          "+connect", "127.0.0.1:" + std::to_string(line.FrontPort())})));
    // Each wait is bounded; a client under the sanitizers starts slowly.
    for (int i = 0; i < 12000 && server.output.find("client 0 usercmd at tic ") == std::string::npos; i++) {
        line.Carry(5);
        server.ReadAvailable();
        client.ReadAvailable();
    }
    ASSERT_NE(server.output.find("client 0 usercmd at tic "), std::string::npos)
        << server.output << client.output;

    const size_t serverFrom = server.output.size();
    const size_t clientFrom = client.output.size();
    line.lossPercent = 40;
    const int start = Sys_Milliseconds();
    int sentBefore = 0;
    for (int now = start; now - start < 6000; now = Sys_Milliseconds()) {
        line.Carry(5);
        server.ReadAvailable();
        client.ReadAvailable();
        if (now - start < 5000) {
            sentBefore = line.fromClient;
        }
    }
    EXPECT_EQ(server.output.find("client 0 timed out", serverFrom), std::string::npos) << server.output;
    EXPECT_EQ(client.output.find("Connection lost", clientFrom), std::string::npos) << client.output;
    // A command each frame in the last second, whatever the line lost.
    EXPECT_GT(line.fromClient - sentBefore, 30) << client.output;
    koScriptedClient browser("127.0.6.9", port);
    EXPECT_EQ(ReadInfoAnswer(browser.GetInfo()).names.size(), 1u) << server.output;
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(5000), 128 + SIGTERM) << client.output;
}

}  // namespace

#endif
