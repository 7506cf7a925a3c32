#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "library/Dict.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"

// tarnwickded on a one-area map as its peers see it: scripted clients over
// the loopback network.

namespace {

class ServerPeerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = StartScriptedServer(run);
        ASSERT_GT(port, 0) << run.output;
    }

    koDedicatedRun run;
    int port = 0;
};

// A client that keeps up with what reaches it, but takes only 1,500 bytes a
// second, is dropped when a peer's user-info changes overflow its reliable
// queue. The reason then arrives on its channel: the server's emptied queue
// goes on numbering where the client stands, instead of at 1, which the
// client discarded as a repeat.
TEST_F(ServerPeerProgramTest, ClientDroppedForAFullQueueHearsTheReason) {
    koScriptedClient victim("127.0.0.1", port);
    koScriptedClient flooder("127.0.0.2", port);
    ASSERT_TRUE(victim.IsOpen() && flooder.IsOpen());
    ASSERT_TRUE(victim.Join(0x1001, SandboxDataChecksum(), 1500)) << victim.lastPrint << run.output;
    ASSERT_TRUE(flooder.Join(0x1002, SandboxDataChecksum(), 0)) << flooder.lastPrint << run.output;
    const auto keepUp = [&victim] {
        victim.Drain(20);
        victim.SendEmptyOnChannel();
    };
    for (int i = 0; i < 10; i++) {
        keepUp();
    }
    ASSERT_FALSE(victim.reliable.empty()) << "the victim has its first reliable messages";

    // Each change is about 800 bytes; the flooder waits for the server's
    // acknowledgements between rounds, so its own queue never fills.
    koDict sent;
    const std::string drop = "client " + std::to_string(victim.slot) + " #str_07136\n";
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
        flooder.SendEmptyOnChannel();
        for (int i = 0; i < 150 && !flooder.channel.ReliableFits(16000); i++) {
            keepUp();
            flooder.Drain(1);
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
    EXPECT_EQ(msg.ReadLong(), victim.slot);
    char text[MAX_NET_STRING];
    msg.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "#str_07136");
}

}  // namespace
