// tarnwickded under load that each sender keeps within its own limits, or
// that comes from nobody in particular: many peers changing their user info
// at once, floods of packets from no player, queries from many addresses,
// and one client whose every message is refused. The players in the game
// must keep getting their messages, and what the server sends and logs in
// answer stays bounded. Loopback addresses 127.x.y.z stand for hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "sys/Sys.h"

namespace {

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        count++;
    }
    return count;
}

// A peer's user info update: a short name and one value of 240 characters,
// just within the server's 256 bytes.
std::string UserInfoUpdate(int peer, char fill) {
    return std::string(1, static_cast<char>(CLIENT_RELIABLE_MESSAGE_CLIENTINFO)) +
           koScriptedClient::Dict({{"ui_name", "p" + std::to_string(peer)}, {"x", std::string(240, fill)}});
}

// The user info of every slot as a client that applies the server's user
// info messages in order sees it.
std::map<int, koDict> UserInfoSeenBy(const koScriptedClient& client) {
    std::map<int, koDict> seen;
    for (const std::vector<byte>& message : client.reliable) {
        if (message.empty() || message[0] != SERVER_RELIABLE_MESSAGE_CLIENTINFO) {
            continue;
        }
        koBitMsg msg;
        msg.Init(message.data(), static_cast<int>(message.size()));
        msg.SetCurSize(static_cast<int>(message.size()));
        msg.ReadByte();
        const int slot = msg.ReadByte();
        const bool delta = msg.ReadBits(1) != 0;
        koDict info;
        msg.ReadDeltaDict(info, delta ? &seen[slot] : nullptr);
        seen[slot] = info;
    }
    return seen;
}

class ServerLoadTest : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& extraArgs = {}) {
        port = StartScriptedServer(run, extraArgs);
        ASSERT_GT(port, 0) << run.output;
    }

    std::unique_ptr<koScriptedClient> Peer(const std::string& address) {
        return std::make_unique<koScriptedClient>(address, port);
    }

    // A client that plays through the engine's own channel: it enters the
    // game and acknowledges what it reads, as the real client does.
    std::unique_ptr<koScriptedClient> Player(const std::string& address, int id, int rate) {
        auto player = Peer(address);
        EXPECT_TRUE(player->Join(id, SandboxDataChecksum(), rate)) << run.output;
        player->SendEmptyOnChannel();
        return player;
    }

    // Reads for `milliseconds`, acknowledging every 20 ms; the longest time
    // between two whole messages, and how many came.
    struct Flow {
        int messages = 0;
        int longestGap = 0;
    };
    static Flow Play(koScriptedClient& player, int milliseconds) {
        Flow flow;
        const int start = Sys_Milliseconds();
        int lastMessage = start;
        int lastAck = start;
        int sequence = player.channel.GetLastReceivedSequence();
        for (int now = start; now - start < milliseconds; now = Sys_Milliseconds()) {
            player.Receive(5);
            now = Sys_Milliseconds();
            if (player.channel.GetLastReceivedSequence() != sequence) {
                flow.messages += player.channel.GetLastReceivedSequence() - sequence;
                sequence = player.channel.GetLastReceivedSequence();
                flow.longestGap = std::max(flow.longestGap, now - lastMessage);
                lastMessage = now;
            }
            if (now - lastAck >= 20) {
                player.SendEmptyOnChannel();
                lastAck = now;
            }
        }
        flow.longestGap = std::max(flow.longestGap, Sys_Milliseconds() - lastMessage);
        return flow;
    }

    // Takes in what the server has printed so far.
    void ReadOutput() { run.WaitFor(std::string(1, '\x01'), 300); }

    koDedicatedRun run;
    int port = 0;
};

TEST_F(ServerLoadTest, ThirtyPeersChangingUserInfoAtOnceNeitherStallNorDropAPlayer) {
    Start();
    auto victim = Player("127.0.0.2", 500, 16000);
    std::vector<std::unique_ptr<koScriptedClient>> peers;
    for (int i = 0; i < 30; i++) {
        peers.push_back(Peer("127.0.1." + std::to_string(1 + i)));
        ASSERT_TRUE(peers.back()->Join(600 + i, SandboxDataChecksum(), 16000)) << run.output;
        peers.back()->SendEmpty();
    }
    Play(*victim, 300);

    // Each peer sends both changes a second allows in one packet, twice: a
    // queue of their deltas held 15 kB, came to more than a message after
    // compression and stalled the victim for good.
    Flow flows[2];
    const char fills[2][2] = {{'a', 'b'}, {'c', 'd'}};
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < peers.size(); i++) {
            const int n = static_cast<int>(i);
            peers[i]->SendChannel({UserInfoUpdate(n, fills[round][0]), UserInfoUpdate(n, fills[round][1])},
                                  peers[i]->Unreliable(std::string(1, '\0')));
        }
        flows[round] = Play(*victim, 1100);
    }
    const Flow after = Play(*victim, 600);

    for (const Flow& flow : flows) {
        EXPECT_GE(flow.messages, 5) << run.output;
        EXPECT_LT(flow.longestGap, 500) << run.output;
    }
    EXPECT_GE(after.messages, 5);
    ReadOutput();
    EXPECT_EQ(run.output.find("too large"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("client " + std::to_string(victim->slot) + " "), std::string::npos)
        << run.output;

    // Every change was applied in order: the victim holds each peer's last.
    const std::map<int, koDict> seen = UserInfoSeenBy(*victim);
    for (size_t i = 0; i < peers.size(); i++) {
        auto it = seen.find(peers[i]->slot);
        ASSERT_NE(it, seen.end()) << "slot " << peers[i]->slot;
        EXPECT_EQ(std::string(it->second.GetText("x")), std::string(240, 'd')) << "slot " << peers[i]->slot;
        EXPECT_EQ(std::string(it->second.GetText("ui_name")), "p" + std::to_string(i));
    }
    std::printf("user info burst: %d and %d messages a second to the victim, longest gaps %d and %d ms\n",
                flows[0].messages * 1000 / 1100, flows[1].messages * 1000 / 1100, flows[0].longestGap,
                flows[1].longestGap);
}

// Floods from one sender that no player sent, table-driven by what is sent.
TEST_F(ServerLoadTest, FloodsFromNoPlayerLeaveSnapshotsOnSchedule) {
    Start();
    auto player = Player("127.0.0.2", 700, 50000);
    Play(*player, 200);
    const Flow calm = Play(*player, 500);

    struct Case {
        const char* name;
        std::string packet;
    };
    const Case cases[] = {
        {"connect", koScriptedClient::Connectionless("connect", "")},
        {"unknown channel", koScriptedClient::Short(1234) + koScriptedClient::Long(1) + std::string(8, '\0')},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stop(false);
        long long sent = 0;
        std::thread flood([&] {
            koScriptedClient flooder("127.0.0.9", port);
            const int start = Sys_Milliseconds();
            // Bounded by count and time: a second and a half at most.
            for (int i = 0; i < 4000000 && !stop.load(); i++) {
                flooder.Send(c.packet);
                sent++;
                if ((i & 1023) == 0 && Sys_Milliseconds() - start > 1500) {
                    break;
                }
            }
        });
        const Flow flooded = Play(*player, 1000);
        stop = true;
        flood.join();
        std::printf(
            "%s flood of %lld packets: %d messages in a second to the player (%d without), longest gap "
            "%d ms\n",
            c.name, sent, flooded.messages, calm.messages * 2, flooded.longestGap);
        EXPECT_GE(flooded.messages, calm.messages) << c.name;
        EXPECT_LT(flooded.longestGap, 400) << c.name;
    }
    // Whether packets were dropped depends on how fast this machine's sender
    // is against the frame's share (a flood faster than any real sender is
    // cut in the server's own tests); the count is shown when it came.
    ReadOutput();
    const size_t dropped = run.output.find("packets dropped in the last second");
    const size_t line = dropped == std::string::npos ? dropped : run.output.rfind('\n', dropped) + 1;
    std::printf("%s\n", dropped == std::string::npos
                            ? "no packets dropped: the server read the whole flood"
                            : run.output.substr(line, run.output.find('\n', dropped) - line).c_str());
}

TEST_F(ServerLoadTest, AnswersToUnprovenSendersStayWithinTheBudget) {
    // A long server name makes each answer to a 14-byte query 1.2 kB.
    Start({"+set", "si_name", std::string(1150, 'n')});

    // Refusals larger than their request go unanswered; the same refusal to
    // a request at least its size is sent. A remote console's refusal, which
    // an operator must see, is sent at any size, within the budget.
    struct Case {
        const char* name;
        std::string packet;
        bool answered;
        bool noLarger;
    };
    const std::string longRcon =
        koScriptedClient::Connectionless("rcon", std::string(40, 'p') + '\0' + "status" + '\0');
    const Case cases[] = {
        {"bodiless connect", koScriptedClient::Connectionless("connect", ""), false, true},
        {"pureClient without a challenge", koScriptedClient::Connectionless("pureClient", ""), false, true},
        {"downloadRequest without a challenge", koScriptedClient::Connectionless("downloadRequest", ""),
         false, true},
        {"short rcon, no password set", koScriptedClient::Connectionless("rcon", ""), true, false},
        {"rcon as long as the refusal", longRcon, true, true},
        {"tiny unknown channel packet", koScriptedClient::Short(77) + koScriptedClient::Long(1), false, true},
        {"unknown channel packet with a body",
         koScriptedClient::Short(77) + koScriptedClient::Long(1) + std::string(20, '\0'), true, true},
    };
    for (const Case& c : cases) {
        auto asker = Peer("127.0.2.1");
        asker->Send(c.packet);
        const std::string answer = asker->Receive(c.answered ? 2000 : 150);
        EXPECT_EQ(!answer.empty(), c.answered) << c.name;
        if (!answer.empty() && c.noLarger) {
            EXPECT_LE(answer.size(), c.packet.size()) << c.name;
        }
    }

    // 400 hosts ask for the server's info eight times each in about a
    // second: each within its own limit, 3.8 MB of answers in all.
    std::vector<std::unique_ptr<koScriptedClient>> askers;
    for (int i = 0; i < 400; i++) {
        askers.push_back(Peer("127.0." + std::to_string(4 + i / 200) + "." + std::to_string(1 + i % 200)));
        ASSERT_TRUE(askers.back()->IsOpen());
    }
    const int start = Sys_Milliseconds();
    long long received = 0;
    int answers = 0;
    const auto collect = [&](int firstWait) {
        for (auto& asker : askers) {
            for (std::string packet = asker->Receive(firstWait); !packet.empty();
                 packet = asker->Receive(0)) {
                received += static_cast<long long>(packet.size());
                answers++;
            }
            firstWait = 0;
        }
    };
    // In batches of 100, so that the server's receive buffer takes them.
    for (int round = 0; round < 8; round++) {
        for (size_t i = 0; i < askers.size(); i++) {
            askers[i]->Send(koScriptedClient::Connectionless("getInfo", koScriptedClient::Long(round)));
            if (i % 100 == 99) {
                collect(2);
            }
        }
    }
    for (int pass = 0; pass < 3; pass++) {
        collect(pass == 0 ? 20 : 0);
    }
    const int elapsed = Sys_Milliseconds() - start;
    std::printf("%d getInfo answers, %lld bytes in %d ms to 400 hosts\n", answers, received, elapsed);
    // The budget over the time taken, and its burst.
    EXPECT_LE(received, 256LL * 1024 * elapsed / 1000 + 64 * 1024 + 2048);
    EXPECT_GT(answers, 8);

    // A host that proves its address is still let in.
    auto player = Peer("127.0.0.3");
    EXPECT_TRUE(player->Join(800, SandboxDataChecksum())) << player->lastPrint << run.output;
}

TEST_F(ServerLoadTest, WarningsAboutOneClientComeOnceThenAsACountEachSecond) {
    Start();
    auto player = Peer("127.0.0.2");
    ASSERT_TRUE(player->Join(900, SandboxDataChecksum())) << run.output;
    player->SendEmpty();
    player->Drain(100);
    // 200 user commands in a message, far more than a client sends, 400
    // times over about 1.3 seconds.
    const std::string usercmds = std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_USERCMD)) +
                                 koScriptedClient::Short(16) + koScriptedClient::Long(300) +
                                 std::string(1, static_cast<char>(200));
    for (int i = 0; i < 400; i++) {
        player->SendChannel({}, player->Unreliable(usercmds));
        if (i % 50 == 49) {
            player->Drain(150);
        }
    }
    ASSERT_TRUE(run.WaitFor("more warnings in the last second")) << run.output;
    const int lines = CountOf(run.output, "sent 200 user commands");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 3) << run.output;
}

}  // namespace
