#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "library/Checksum.h"
#include "library/Dict.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedUdpClient.h"

// tarnwickded on a one-area map as its peers and the machine see it: scripted
// clients over the loopback network, and the processor time it takes.

namespace {

class ServerPeerProgramTest : public ::testing::Test {
protected:
    // Serves an empty map from an install without declarations, so that a
    // scripted client knows the server's data checksum: that of no words.
    bool StartServer(const std::vector<std::string>& extra = {}) {
        run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
        run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
        std::remove((run.install.base + "/materials/default.mtr").c_str());
        std::vector<std::string> args = {"+set", "net_LANServer", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+spawnServer", "testmap"});
        if (!run.StartOnPipe(run.install.Args(args)) || !run.WaitFor("Not sending heartbeats\n")) {
            return false;
        }
        port = SpawnedServerPort(run.output);
        return port > 0;
    }
    static int DataChecksum() { return static_cast<int>(MD5_BlockChecksum("", 0)); }

    koDedicatedRun run;
    int port = 0;
};

// A client that stops reading while a peer's user-info changes overflow its
// reliable queue is dropped; once it acknowledges again, the reason arrives
// on its channel instead of being taken for a repeat of an older message.
TEST_F(ServerPeerProgramTest, ClientDroppedForAFullQueueHearsTheReason) {
    ASSERT_TRUE(StartServer()) << run.output;
    koScriptedUdpClient victim("127.0.0.1", port, 0x1001);
    koScriptedUdpClient flooder("127.0.0.2", port, 0x1002);
    ASSERT_TRUE(victim.Ready() && flooder.Ready());
    ASSERT_TRUE(victim.Connect(DataChecksum())) << victim.refusal << run.output;
    ASSERT_TRUE(flooder.Connect(DataChecksum())) << flooder.refusal << run.output;

    // Each change is about 800 bytes and the server passes it on to the
    // victim, whose queue holds 16 kB; the flooder waits for the server's
    // acknowledgements between rounds, so its own queue never fills.
    koDict sent;
    const std::string drop = "client " + std::to_string(victim.clientNum) + " #str_07136\n";
    for (int round = 0; round < 6 && !run.WaitFor(drop, 1); round++) {
        for (int change = 0; change < 8; change++) {
            koDict info;
            for (int key = 0; key < 4; key++) {
                info.Set(("ui_note" + std::to_string(key)).c_str(),
                         std::string(190, static_cast<char>('a' + (round * 8 + change + key) % 26)).c_str());
            }
            byte buffer[MAX_ASYNC_MESSAGE_SIZE];
            koBitMsg msg;
            msg.Init(buffer, sizeof(buffer));
            msg.WriteByte(CLIENT_RELIABLE_MESSAGE_CLIENTINFO);
            msg.WriteDeltaDict(info, &sent);
            ASSERT_TRUE(flooder.QueueReliable(msg));
            sent = info;
        }
        flooder.SendEmpty();
        ASSERT_TRUE(flooder.Pump(3000, [&] { return flooder.channel.ReliableFits(16000); })) << run.output;
    }
    ASSERT_TRUE(run.WaitFor(drop)) << run.output;

    // The victim catches up with everything sent to it and acknowledges it.
    const std::vector<byte>* reason = nullptr;
    for (int i = 0; i < 40 && reason == nullptr; i++) {
        victim.Pump(100, [] { return false; });
        victim.SendEmpty();
        reason = victim.FindReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT);
    }
    ASSERT_NE(reason, nullptr) << "received " << victim.reliable.size() << " reliable messages\n" << run.output;
    koBitMsg msg;
    msg.Init(reason->data(), static_cast<int>(reason->size()));
    msg.SetCurSize(static_cast<int>(reason->size()));
    msg.RewindRead();
    msg.ReadByte();
    EXPECT_EQ(msg.ReadLong(), victim.clientNum);
    char text[MAX_NET_STRING];
    msg.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "#str_07136");
}

// Processor time over wall time of an idle server: a loop that wakes once a
// tic stays far below the sixteenth of a core that polling through the last
// millisecond of every tic takes.
TEST_F(ServerPeerProgramTest, IdleServerSleepsBetweenTics) {
    ASSERT_TRUE(StartServer()) << run.output;
    const auto cpuMilliseconds = [this] {
        std::ifstream stat("/proc/" + std::to_string(run.pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 1; i <= 13 && rest >> field; i++) {
            if (i >= 12) {
                ticks += std::stol(field);
            }
        }
        return ticks * 1000 / sysconf(_SC_CLK_TCK);
    };
    const long cpuBefore = cpuMilliseconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    run.WaitFor("nothing the server prints", 1200);
    const long cpu = cpuMilliseconds() - cpuBefore;
    const long wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            wallBefore)
                          .count();
    EXPECT_LT(cpu * 40, wall) << cpu << " ms of processor time in " << wall << " ms";
}

}  // namespace
