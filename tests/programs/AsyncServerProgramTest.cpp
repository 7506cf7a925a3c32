#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/MasterStandIn.h"
#include "support/ProgramRunner.h"

namespace {

// A remote console client on plain sockets.
class RconPeer {
public:
    RconPeer() { fd = socket(AF_INET, SOCK_DGRAM, 0); }
    ~RconPeer() { close(fd); }

    void Send(int port, const std::string& password, const std::string& command) {
        std::string packet("\xff\xff", 2);
        packet += std::string("rcon") + '\0' + password + '\0' + command + '\0';
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

    // The texts of "print" packets that arrive, each within maxMilliseconds
    // of the one before.
    std::vector<std::string> Prints(int maxMilliseconds, size_t atMost) {
        std::vector<std::string> texts;
        while (texts.size() < atMost) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, maxMilliseconds) <= 0) {
                break;
            }
            char data[16384];
            const ssize_t got = recv(fd, data, sizeof(data), 0);
            const std::string head(
                "\xff\xff"
                "print",
                7);
            if (got < 7 + 1 + 4 || std::string(data, 7) != head) {
                continue;
            }
            texts.emplace_back(data + 12, strnlen(data + 12, static_cast<size_t>(got) - 12));
        }
        return texts;
    }

private:
    int fd;
};

TEST(AsyncServerProgramTest, SpawnsHeartbeatsAndAnswersTheRemoteConsole) {
    koMasterStandIn master;
    if (!master.Open("127.0.0.2", 27650)) {
        GTEST_SKIP() << "127.0.0.2:27650 is taken";
    }
    koDedicatedRun run;
    run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
    // the session loads the compiled world file: one empty area
    run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    // Four cvars whose listing lines are about 700 characters each: with
    // the listing's closing lines that is over 3,000 characters.
    std::vector<std::string> args = {
        "+set", "net_master0", "127.0.0.2:27650", "+set", "net_serverRemoteConsolePassword", "Secret"};
    for (int i = 0; i < 4; i++) {
        args.insert(args.end(),
                    {"+set", "t_long" + std::to_string(i), std::string(670, static_cast<char>('a' + i))});
    }
    args.insert(args.end(), {"+spawnServer", "testmap"});
    ASSERT_TRUE(run.StartOnPipe(run.install.Args(args)));
    // The heartbeat follows the spawn line.
    ASSERT_TRUE(run.WaitFor("Sending heartbeat to 127.0.0.2:27650\n")) << run.output;
    // 28004 unless another server of a test running beside this one holds it.
    const size_t at = run.output.find("Server spawned on port ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const int port = atoi(run.output.c_str() + at + strlen("Server spawned on port "));
    EXPECT_GE(port, 28004);
    EXPECT_LE(port, 28007);
    EXPECT_NE(run.output.find("Server spawned on port " + std::to_string(port) + ".\n"), std::string::npos);
    EXPECT_TRUE(master.WaitForLog("heartbeat from ", 5000)) << master.log;

    RconPeer peer;
    peer.Send(port, "Secret", "listCvars t_long*");
    const std::vector<std::string> texts = peer.Prints(5000, 4);
    ASSERT_EQ(texts.size(), 4u) << run.output;
    EXPECT_TRUE(peer.Prints(200, 1).empty());
    size_t total = 0;
    for (const std::string& t : texts) {
        EXPECT_LE(t.size(), 951u);
        total += t.size();
    }
    EXPECT_GE(total, 3000u);

    peer.Send(port, "Secret", "quit");
    EXPECT_EQ(run.Finish(), 0) << run.output;
}

}  // namespace
