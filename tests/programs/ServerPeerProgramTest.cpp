#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "library/Dict.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "sys/Sys.h"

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
// second, is dropped when its peers' user-info changes overflow its reliable
// queue. The reason then arrives on its channel: the server's emptied queue
// goes on numbering where the client stands, instead of at 1, which the
// client discarded as a repeat.
// The server takes at most two changes a second from a client, each within
// 256 bytes, so one peer cannot fill a 16 KB queue: twenty, each on its own
// address and within those limits, fill it within the second round.
TEST_F(ServerPeerProgramTest, ClientDroppedForAFullQueueHearsTheReason) {
    constexpr int FLOODERS = 20;
    koScriptedClient victim("127.0.0.1", port);
    ASSERT_TRUE(victim.IsOpen());
    ASSERT_TRUE(victim.Join(0x1001, SandboxDataChecksum(), 1500)) << victim.lastPrint << run.output;
    std::vector<std::unique_ptr<koScriptedClient>> flooders;
    // Every client reads and acknowledges what reached it for that long.
    const auto keepUp = [&](int milliseconds) {
        const int end = Sys_Milliseconds() + milliseconds;
        do {
            victim.Drain(1);
            victim.SendEmptyOnChannel();
            for (const auto& flooder : flooders) {
                flooder->Drain(1);
                flooder->SendEmptyOnChannel();
            }
        } while (Sys_Milliseconds() < end);
    };
    for (int i = 0; i < 50 && victim.reliable.empty(); i++) {
        keepUp(20);
    }
    ASSERT_FALSE(victim.reliable.empty()) << "the victim has its first reliable messages";
    for (int i = 0; i < FLOODERS; i++) {
        flooders.push_back(std::make_unique<koScriptedClient>("127.0.0." + std::to_string(i + 2), port));
        koScriptedClient& flooder = *flooders.back();
        ASSERT_TRUE(flooder.IsOpen());
        // Rate 0: the server's maximum, so that the flooders keep up with
        // each other's changes and only the victim falls behind.
        ASSERT_TRUE(flooder.Join(0x2000 + i, SandboxDataChecksum(), 0)) << flooder.lastPrint << run.output;
        keepUp(1);
    }
    keepUp(200);

    // Each change replaces a 240-character value, so every copy the victim
    // gets is over 250 bytes; a round is two changes from each flooder, and
    // the next comes after the server's one-second window has passed.
    const std::string drop = "client " + std::to_string(victim.slot) + " #str_07136\n";
    for (int round = 0; round < 4 && run.output.find(drop) == std::string::npos; round++) {
        for (int i = 0; i < FLOODERS; i++) {
            for (int change = 0; change < 2; change++) {
                koDict info;
                info.Set("ui_note", std::string(240, static_cast<char>('a' + (round * 2 + change) % 26)).c_str());
                byte buffer[MAX_ASYNC_MESSAGE_SIZE];
                koBitMsg msg;
                msg.Init(buffer, sizeof(buffer));
                msg.WriteByte(CLIENT_RELIABLE_MESSAGE_CLIENTINFO);
                msg.WriteDeltaDict(info, nullptr);
                ASSERT_TRUE(flooders[i]->QueueReliable(msg));
            }
            flooders[i]->SendEmptyOnChannel();
        }
        keepUp(1100);
        run.WaitFor(drop, 1);
    }
    ASSERT_TRUE(run.WaitFor(drop)) << run.output;
    // Every change was taken whole: the flooders kept to the server's bounds.
    EXPECT_EQ(run.output.find("changes its user info too often"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("user info over"), std::string::npos) << run.output;

    const std::vector<byte>* reason = nullptr;
    for (int i = 0; i < 150 && reason == nullptr; i++) {
        keepUp(20);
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
