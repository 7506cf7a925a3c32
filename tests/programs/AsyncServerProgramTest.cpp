#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "support/MasterStandIn.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"

namespace {

// The texts of "print" packets that arrive, each within maxMilliseconds of
// the one before.
std::vector<std::string> Prints(koScriptedClient& peer, int maxMilliseconds, size_t atMost) {
    std::vector<std::string> texts;
    std::string body;
    while (texts.size() < atMost && peer.Await("print", body, maxMilliseconds)) {
        if (body.size() >= 4) {
            texts.emplace_back(body.c_str() + 4);
        }
    }
    return texts;
}

std::string Rcon(const std::string& password, const std::string& command) {
    return koScriptedClient::Connectionless(
        "rcon", koScriptedClient::String(password) + koScriptedClient::String(command));
}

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
    const int port = SpawnedServerPort(run.output);
    ASSERT_GT(port, 0) << run.output;
    EXPECT_NE(run.output.find("Server spawned on port " + std::to_string(port) + ".\n"), std::string::npos);
    EXPECT_TRUE(master.WaitForLog("heartbeat from ", 5000)) << master.log;

    koScriptedClient peer("127.0.0.1", port);
    peer.Send(Rcon("Secret", "listCvars t_long*"));
    const std::vector<std::string> texts = Prints(peer, 5000, 4);
    ASSERT_EQ(texts.size(), 4u) << run.output;
    EXPECT_TRUE(Prints(peer, 200, 1).empty());
    size_t total = 0;
    for (const std::string& t : texts) {
        EXPECT_LE(t.size(), 951u);
        total += t.size();
    }
    EXPECT_GE(total, 3000u);

    peer.Send(Rcon("Secret", "quit"));
    EXPECT_EQ(run.Finish(), 0) << run.output;
}

// The first server port taken: the failed bind is told as the error it is,
// and the server runs on a later port.
TEST(AsyncServerProgramTest, ATakenFirstPortIsToldAndTheServerRunsOnTheNext) {
    // Held here unless a server of a test running beside this one has it.
    const int hold = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(hold, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(28004);
    bind(hold, reinterpret_cast<const sockaddr*>(&address), sizeof(address));

    koDedicatedRun run;
    run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
    run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    // The default ports, which this test is about.
    ASSERT_TRUE(run.StartOnPipe(run.install.Args(
        {"+set", "net_port", "0", "+set", "net_LANServer", "1", "+spawnServer", "testmap"})));
    // the run ends with the test
    const bool spawned = run.WaitFor("Not sending heartbeats\n") || run.WaitFor("Unable to open", 1000);
    close(hold);
    if (!spawned && run.output.find("no network port to host on") != std::string::npos) {
        GTEST_SKIP() << "other programs held every default port: " << run.output;
    }
    ASSERT_TRUE(spawned) << run.output;
    const int port = SpawnedServerPort(run.output);
    if (port <= 0 || port == 28004) {
        GTEST_SKIP() << "the other tests' servers held every port, or let the first go: " << run.output;
    }
    EXPECT_TRUE(AppearInOrder(run.output, {"Opening IP socket: localhost:28004\n",
                                           "ERROR: IPSocket: bind: Address already in use\n",
                                           "Server spawned on port " + std::to_string(port)}))
        << run.output;
}

// A server a test starts through its sandbox hosts beside any others on
// the machine: with every default port held, the map still spawns.
TEST(AsyncServerProgramTest, ASandboxServerHostsWithEveryDefaultPortHeld) {
    std::vector<int> held;
    for (int i = 0; i < NUM_SERVER_PORTS; i++) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<uint16_t>(PORT_SERVER + i));
        // A port another program holds is held all the same.
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        held.push_back(fd);
    }
    koProgramSandbox install;
    install.WriteBaseFile("maps/testmap.map", "Version 2\n");
    install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    const koProgramResult r = install.RunDedicated({"+spawnServer", "testmap", "+quit"});
    for (int fd : held) {
        close(fd);
    }
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Server spawned on port "), std::string::npos) << r.output;
}

// A dedicated server whose fixed port is taken says which port, hosts
// nothing, and stays up with its console: the operator can choose another
// port and spawn again.
TEST(AsyncServerProgramTest, ATakenFixedPortIsToldAndTheConsoleStaysUp) {
    const int hold = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(hold, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(hold, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(hold, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    koDedicatedRun run;
    run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
    run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    ASSERT_TRUE(run.StartOnTerminal(run.install.Args({"+set", "net_LANServer", "1", "+set", "net_port",
                                                      std::to_string(port), "+spawnServer", "testmap"})));
    const std::string refusal = "Unable to open server on port " + std::to_string(port) + " (net_port)\n";
    // Once when the program opens its port, once more for the spawn.
    ASSERT_TRUE(run.WaitFor(refusal)) << run.output;
    run.Type("echo the console answers\n");
    ASSERT_TRUE(run.WaitFor("\nthe console answers")) << run.output;
    EXPECT_EQ(CountOccurrences(run.output, refusal), 2) << run.output;
    EXPECT_EQ(run.output.find("Server spawned on port"), std::string::npos) << run.output;

    // On another port the same console hosts the map.
    close(hold);
    const int other = PrivatePort();
    ASSERT_GT(other, 0);
    run.Type("set net_port " + std::to_string(other) + "\nspawnServer testmap\n");
    ASSERT_TRUE(run.WaitFor("Server spawned on port " + std::to_string(other) + ".\n")) << run.output;
    run.Type("quit\n");
    EXPECT_EQ(run.Finish(), 0) << run.output;
}

}  // namespace
