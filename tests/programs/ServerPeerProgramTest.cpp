#include <gtest/gtest.h>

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

// A client whose reliable queue overflows is dropped, and the reason then
// arrives on its channel: the server's emptied queue goes on numbering where
// the client stands, instead of at 1, which the client discarded as a
// repeat. What peers send cannot fill a queue (their user info changes are
// bounded per receiver), but a client's own refused changes each bring back
// its whole user info: a few bytes asked, 250 answered.
TEST_F(ServerPeerProgramTest, ClientDroppedForAFullQueueHearsTheReason) {
    koScriptedClient victim("127.0.0.1", port);
    ASSERT_TRUE(victim.IsOpen());
    ASSERT_TRUE(victim.Join(0x1001, SandboxDataChecksum(), 1500)) << victim.lastPrint << run.output;
    // The client reads and acknowledges what reached it for that long.
    const auto keepUp = [&](int milliseconds) {
        const int end = Sys_Milliseconds() + milliseconds;
        do {
            victim.Drain(1);
            victim.SendEmptyOnChannel();
        } while (Sys_Milliseconds() < end);
    };
    for (int i = 0; i < 50 && victim.reliable.empty(); i++) {
        keepUp(20);
    }
    ASSERT_FALSE(victim.reliable.empty()) << "the victim has its first reliable messages";

    // Two changes a second are taken, the first setting a value of 240
    // characters; each of the next 70 tiny ones is refused and answered with
    // the whole user info.
    const std::string drop = "client " + std::to_string(victim.slot) + " #str_07136\n";
    for (int change = 0; change < 72; change++) {
        koDict info;
        info.Set(change == 0 ? "ui_note" : "n", change == 0 ? std::string(240, 'a').c_str() : "1");
        byte buffer[MAX_ASYNC_MESSAGE_SIZE];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.WriteByte(CLIENT_RELIABLE_MESSAGE_CLIENTINFO);
        msg.WriteDeltaDict(info, nullptr);
        ASSERT_TRUE(victim.QueueReliable(msg));
    }
    victim.SendEmptyOnChannel();
    ASSERT_TRUE(run.WaitFor(drop)) << run.output;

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

namespace {

// On a dedicated server a bare "kick" names client 0, the first player: the
// remote console's "kick" drops the only joined peer, and the console hears
// the drop (what the command prints goes back to it).
TEST(ServerKickProgramTest, BareKickDropsTheFirstPlayer) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << run.output;
    koScriptedClient player("127.0.0.1", port);
    ASSERT_TRUE(player.Join(0x1001, SandboxDataChecksum(), 1500)) << player.lastPrint << run.output;
    ASSERT_EQ(player.slot, 0);
    koScriptedClient console("127.0.0.1", port);
    console.Send(koScriptedClient::Connectionless(
        "rcon", koScriptedClient::String("Secret") + koScriptedClient::String("kick")));
    std::string replies;
    std::string body;
    while (replies.find("client 0 ") == std::string::npos && console.Await("print", body, 5000)) {
        replies += body.size() >= 4 ? body.substr(4) : std::string();
    }
    EXPECT_NE(replies.find("client 0 #str_07134\n"), std::string::npos) << replies << run.output;
    EXPECT_EQ(replies.find("usage: kick"), std::string::npos) << replies;
}

// A player whose line goes quiet is dropped by the time-out; once the line
// is back, it reconnects at once from the same socket and plays on.
TEST(ServerTimeOutProgramTest, APlayerDroppedForSilenceReconnectsAtOnce) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", "2"});
    ASSERT_GT(port, 0) << run.output;
    koScriptedClient player("127.0.0.1", port);
    ASSERT_TRUE(player.Join(0x1003, SandboxDataChecksum())) << player.lastPrint << run.output;
    player.SendEmpty();
    for (int frame = 0; frame < 30; frame++) {
        player.SendChannel({}, player.Unreliable(koScriptedClient::Usercmds(frame, 1)));
        player.Drain(16);
    }
    ASSERT_GT(player.snapshotSequence, 0) << run.output;
    const std::string dropped = "client " + std::to_string(player.slot) + " #str_07137\n";
    ASSERT_TRUE(run.WaitFor(dropped)) << run.output;

    const int snapshotsBefore = player.snapshotsRead;
    ASSERT_TRUE(player.Join(0x1003, SandboxDataChecksum())) << player.lastPrint << run.output;
    player.SendEmpty();
    for (int frame = 0; frame < 30 && player.snapshotsRead == snapshotsBefore; frame++) {
        player.SendChannel({}, player.Unreliable(koScriptedClient::Usercmds(frame, 1)));
        player.Drain(16);
    }
    EXPECT_GT(player.snapshotsRead, snapshotsBefore) << run.output;
}

}  // namespace
