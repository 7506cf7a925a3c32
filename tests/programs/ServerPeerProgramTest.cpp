#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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
    // Serves an empty map from an install whose one declaration is the
    // default material, so that a scripted client can work out the server's
    // data checksum: the checksum of (index 0, checksum of that declaration's text).
    bool StartServer(const std::vector<std::string>& extra = {}) {
        run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
        run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
        run.install.WriteBaseFile("materials/default.mtr", DEFAULT_MATERIAL);
        std::vector<std::string> args = {"+set", "net_LANServer", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+spawnServer", "testmap"});
        if (!run.StartOnPipe(run.install.Args(args)) || !run.WaitFor("Not sending heartbeats\n")) {
            return false;
        }
        port = SpawnedServerPort(run.output);
        return port > 0;
    }
    static int DataChecksum() {
        const int words[2] = {
            0, static_cast<int>(MD5_BlockChecksum(DEFAULT_MATERIAL, strlen(DEFAULT_MATERIAL)))};
        return static_cast<int>(MD5_BlockChecksum(words, sizeof(words)));
    }
    // Ends with its closing brace, so the declaration's text is the whole file.
    static constexpr const char* DEFAULT_MATERIAL = "_default\n{\n\t{\n\t\tmap\t_default\n\t}\n}";

    koDedicatedRun run;
    int port = 0;
};

// A client that keeps up with what reaches it, but takes only 1,500 bytes a
// second, is dropped when a peer's user-info changes overflow its reliable
// queue. The reason then arrives on its channel: the server's emptied queue
// goes on numbering where the client stands, instead of at 1, which the
// client discarded as a repeat.
TEST_F(ServerPeerProgramTest, ClientDroppedForAFullQueueHearsTheReason) {
    ASSERT_TRUE(StartServer()) << run.output;
    koScriptedUdpClient victim("127.0.0.1", port, 0x1001);
    koScriptedUdpClient flooder("127.0.0.2", port, 0x1002);
    ASSERT_TRUE(victim.Ready() && flooder.Ready());
    ASSERT_TRUE(victim.Connect(DataChecksum(), 1500)) << victim.refusal << run.output;
    ASSERT_TRUE(flooder.Connect(DataChecksum())) << flooder.refusal << run.output;
    const auto keepUp = [&victim] {
        victim.Pump(20, [] { return false; });
        victim.SendEmpty();
    };
    for (int i = 0; i < 10; i++) {
        keepUp();
    }
    ASSERT_FALSE(victim.reliable.empty()) << "the victim has its first reliable messages";

    // Each change is about 800 bytes; the flooder waits for the server's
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
        for (int i = 0; i < 150 && !flooder.channel.ReliableFits(16000); i++) {
            keepUp();
            flooder.Pump(1, [] { return false; });
        }
    }
    ASSERT_TRUE(run.WaitFor(drop)) << run.output;

    const std::vector<byte>* reason = nullptr;
    for (int i = 0; i < 250 && reason == nullptr; i++) {
        keepUp();
        reason = victim.FindReliable(SERVER_RELIABLE_MESSAGE_DISCONNECT);
    }
    ASSERT_NE(reason, nullptr) << "received " << victim.reliable.size() << " reliable messages\n"
                               << run.output;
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

}  // namespace
