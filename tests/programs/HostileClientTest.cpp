// tarnwickded against clients that mean harm or send nonsense, spoken to
// packet by packet over 127.0.0.1: one message must not stop the server,
// one client must not crowd out the others, and no other socket of a
// player's host may speak for it. Loopback addresses 127.x.y.z stand for
// separate hosts where a test needs them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "framework/async/AsyncServer.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "sys/Sys.h"

namespace {

// What a user command message looks like: prediction, newest frame, count,
// then the commands, the first written whole.
std::string Usercmds(int newest, int count, int gameTime = 1600) {
    std::string out = std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_USERCMD)) +
                      koScriptedClient::Short(16) + koScriptedClient::Long(newest) +
                      std::string(1, static_cast<char>(count));
    for (int i = 0; i < count; i++) {
        out += koScriptedClient::Long(gameTime) + std::string(17, '\0');
    }
    return out;
}

// A user info update: the name, then `extra` keys of 1,000 characters.
std::string UserInfo(const std::string& name, int extra = 0, char fill = 'v') {
    std::vector<std::pair<std::string, std::string>> pairs = {{"ui_name", name}};
    for (int i = 0; i < extra; i++) {
        pairs.push_back({"ui_extra" + std::to_string(i), std::string(1000, fill)});
    }
    return std::string(1, static_cast<char>(CLIENT_RELIABLE_MESSAGE_CLIENTINFO)) +
           koScriptedClient::Dict(pairs);
}

class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        port = StartScriptedServer(run);
        ASSERT_GT(port, 0) << run.output;
    }

    std::unique_ptr<koScriptedClient> Peer(const std::string& address) {
        return std::make_unique<koScriptedClient>(address, port);
    }
    // Admitted and in the game: the first message with the game-init
    // identifier enters it.
    bool Enter(koScriptedClient& peer, int id) {
        if (!peer.Join(id, SandboxDataChecksum())) {
            return false;
        }
        peer.SendEmpty();
        peer.Drain(100);
        return peer.channelPackets > 0;
    }
    koServerInfoAnswer Info(const std::string& from = "127.0.0.254") {
        koScriptedClient asker(from, port);
        return ReadInfoAnswer(asker.GetInfo());
    }
    // The first player in the game, with the user info `message`: the
    // server's answer once it names the player.
    koServerInfoAnswer EnterFirstNamed(koScriptedClient& peer, int id, const std::string& message) {
        koServerInfoAnswer info;
        if (!Enter(peer, id)) {
            return info;
        }
        peer.SendChannel({message}, peer.Unreliable(std::string(1, '\0')));
        for (int i = 0; i < 20 && (info.names.empty() || info.names[0] == "Player"); i++) {
            info = Info();
        }
        return info;
    }
    // The player from a new port of its host, as after its router moved it:
    // it knows the identifiers and both sequences.
    std::unique_ptr<koScriptedClient> MovedPeer(const koScriptedClient& player) {
        auto moved = Peer("127.0.0.1");
        moved->clientId = player.clientId;
        moved->serverId = player.serverId;
        moved->gameInitId = player.gameInitId;
        moved->sequence = player.sequence;
        moved->serverSequence = player.serverSequence;
        return moved;
    }
    // Sends from the new port until the server answers there, at most
    // `rounds` rounds of 100 ms.
    static void SendUntilAnswered(koScriptedClient& moved, int rounds) {
        for (int i = 0; i < rounds && moved.channelPackets == 0; i++) {
            moved.SendEmpty();
            moved.Drain(100);
        }
    }

    koDedicatedRun run;
    int port = 0;
};

TEST_F(HostileClientTest, UserCommandsAtTheEndsOfTheFrameRangeLeaveTheServerAnswering) {
    auto player = Peer("127.0.0.1");
    ASSERT_TRUE(Enter(*player, 11)) << run.output;
    // The newest frame 0x7fffffff once made the read loop endless; INT_MIN
    // with eleven commands overflowed the first frame's number.
    player->SendChannel({}, player->Unreliable(Usercmds(0x7fffffff, 1)));
    player->SendChannel({}, player->Unreliable(Usercmds(static_cast<int>(0x80000000u), 11)));
    // A game time of INT_MIN goes into the lead the next snapshot reports.
    player->SendChannel({}, player->Unreliable(Usercmds(5, 1, static_cast<int>(0x80000000u))));
    const koServerInfoAnswer info = Info();
    ASSERT_TRUE(info.complete) << run.output;
    EXPECT_EQ(info.names.size(), 1u);
    EXPECT_TRUE(run.WaitFor("client 0 sent user commands for frame 2147483647 at server frame "))
        << run.output;
    // The second warning about the same client within the second is counted.
    EXPECT_TRUE(run.WaitFor("client 0: 1 more warnings in the last second")) << run.output;
    // Snapshots still flow to the player.
    const int before = player->channelPackets;
    player->Drain(300);
    EXPECT_GT(player->channelPackets, before);
}

// A player's name of 1,000 characters is kept whole, and a player that
// enters afterwards gets it so in its welcome.
TEST_F(HostileClientTest, ALongUserInfoReachesANewcomerWhole) {
    auto first = Peer("127.0.0.21");
    const std::string name(1000, 'n');
    ASSERT_EQ(EnterFirstNamed(*first, 40, UserInfo(name)).names.size(), 1u) << run.output;
    auto newcomer = Peer("127.0.0.22");
    ASSERT_TRUE(Enter(*newcomer, 41)) << run.output;
    bool whole = false;
    for (int i = 0; i < 20 && !whole; i++) {
        newcomer->Drain(50);
        for (const std::vector<byte>& message : newcomer->reliable) {
            const std::string bytes(message.begin(), message.end());
            whole = whole || (message[0] == SERVER_RELIABLE_MESSAGE_CLIENTINFO &&
                              bytes.find(name) != std::string::npos);
        }
    }
    EXPECT_TRUE(whole) << run.output;
    EXPECT_EQ(run.output.find(": cut"), std::string::npos) << run.output;
}

// A player whose user info fills the budget of all players' alone gives
// back what a later player needs: the later one keeps its name.
TEST_F(HostileClientTest, AnEarlyPlayersLongUserInfoLeavesALaterPlayerItsName) {
    auto first = Peer("127.0.0.23");
    // 104 bytes of name and 8 keys of 1,011 bytes: the whole 8,192.
    const std::string name(95, 'n');
    ASSERT_EQ(EnterFirstNamed(*first, 42, UserInfo(name, 8)).names.size(), 1u) << run.output;
    auto later = Peer("127.0.0.24");
    ASSERT_TRUE(Enter(*later, 43)) << run.output;
    later->SendChannel({UserInfo("later")}, later->Unreliable(std::string(1, '\0')));
    koServerInfoAnswer info;
    bool named = false;
    for (int i = 0; i < 20 && !named; i++) {
        info = Info();
        named = info.names.size() == 2u && info.names[1] == "later";
    }
    EXPECT_TRUE(named) << run.output;
    EXPECT_TRUE(
        run.WaitFor("client 0's user info cut to its share of the 8192 bytes of all players' info, to "
                    "make room for client 1"))
        << run.output;
    EXPECT_EQ(run.output.find("client 0 sent user info beyond"), std::string::npos) << run.output;
    ASSERT_EQ(info.names.size(), 2u) << run.output;
    EXPECT_EQ(info.names[0], std::string(31, 'n'));
}

TEST_F(HostileClientTest, OversizedUserInfoIsCutForItsSenderAndDropsNoOtherPlayer) {
    std::vector<std::unique_ptr<koScriptedClient>> players;
    for (int i = 0; i < 3; i++) {
        players.push_back(Peer("127.0.0." + std::to_string(11 + i)));
        ASSERT_TRUE(Enter(*players.back(), 20 + i)) << run.output;
    }
    // Two updates of 9,000 characters each: the others, which acknowledge
    // nothing, would have to queue both.
    const std::string name(1000, 'n');
    players[0]->SendChannel({UserInfo(name, 8, 'v')}, players[0]->Unreliable(std::string(1, '\0')));
    players[0]->SendChannel({UserInfo(name, 8, 'w')}, players[0]->Unreliable(std::string(1, '\0')));
    EXPECT_TRUE(run.WaitFor("client 0 sent user info beyond the 8192 bytes of all players': cut"))
        << run.output;
    const koServerInfoAnswer info = Info();
    ASSERT_TRUE(info.complete) << run.output;
    ASSERT_EQ(info.names.size(), 3u) << run.output;
    // Readers keep 31 characters of a name, and so does the answer.
    EXPECT_EQ(info.names[0], std::string(31, 'n'));
    EXPECT_EQ(run.output.find("client 1 "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("client 2 "), std::string::npos) << run.output;

    // A third change within the second is refused and answered with the
    // sender's whole user info, which its queue, holding the two it never
    // acknowledged, cannot take: the sender, which reads nothing, is dropped
    // for it, and the others play on.
    players[0]->SendChannel({UserInfo("short")}, players[0]->Unreliable(std::string(1, '\0')));
    EXPECT_TRUE(run.WaitFor("client 0 #str_07136")) << run.output;
    const koServerInfoAnswer after = Info();
    ASSERT_EQ(after.names.size(), 2u) << run.output;
    EXPECT_EQ(run.output.find("client 1 "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("client 2 "), std::string::npos) << run.output;
}

TEST_F(HostileClientTest, AnotherPortOfThePlayersHostCannotTakeOrEndItsSession) {
    auto player = Peer("127.0.0.1");
    ASSERT_TRUE(Enter(*player, 31)) << run.output;
    auto stranger = Peer("127.0.0.1");
    stranger->clientId = player->clientId;
    stranger->serverId = player->serverId;
    stranger->gameInitId = player->gameInitId;

    // A bare large sequence, then a disconnect with the player's next
    // sequence: the stranger knows neither where the server's sequence
    // stands. Neither is answered: the host has a player.
    stranger->Send(stranger->ChannelPacket({}, stranger->Unreliable(std::string(1, '\0')), 0x7ffffff0));
    stranger->Send(
        stranger->ChannelPacket({std::string(1, static_cast<char>(CLIENT_RELIABLE_MESSAGE_DISCONNECT))},
                                stranger->Unreliable(std::string(1, '\0')), player->sequence + 1));
    std::string body;
    EXPECT_FALSE(stranger->Await("disconnect", body, 300)) << run.output;
    // A connect of its own that names the player's identifier gets a slot
    // of its own.
    ASSERT_TRUE(stranger->RequestChallenge(player->clientId)) << run.output;
    ASSERT_TRUE(stranger->Connect(SandboxDataChecksum())) << run.output;
    EXPECT_NE(stranger->slot, player->slot);

    player->Drain(200);
    const int before = player->channelPackets;
    player->SendEmpty();
    player->Drain(300);
    EXPECT_GT(player->channelPackets, before) << run.output;
    EXPECT_EQ(run.output.find("fixing up a translated port"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("client 0 "), std::string::npos) << run.output;
    EXPECT_EQ(Info().names.size(), 2u) << run.output;

    // The player's router gives it a new port, and its old one falls
    // silent. Its packets there, which know both sequences, move the channel
    // once the old port has been silent long enough, and not before.
    auto moved = MovedPeer(*player);
    const int silentSince = Sys_Milliseconds();
    moved->SendEmpty();
    moved->Drain(100);
    EXPECT_EQ(moved->channelPackets, 0) << run.output;
    EXPECT_EQ(run.output.find("fixing up a translated port"), std::string::npos) << run.output;
    SendUntilAnswered(*moved, 40);
    EXPECT_GT(moved->channelPackets, 0) << run.output;
    EXPECT_GE(Sys_Milliseconds() - silentSince, 1500 - 300);
    EXPECT_TRUE(run.WaitFor("fixing up a translated port")) << run.output;
    EXPECT_EQ(Info().names.size(), 2u) << run.output;
}

TEST_F(HostileClientTest, AStrangerSweepingIdentifiersCannotTakeTheSessionOfAPlayerThatPlays) {
    auto player = Peer("127.0.0.1");
    ASSERT_TRUE(Enter(*player, 20201)) << run.output;
    // The stranger knows everything but the identifier, down to the
    // player's own sequences, and tries every identifier with two guesses.
    auto stranger = Peer("127.0.0.1");
    stranger->serverId = player->serverId;
    stranger->gameInitId = player->gameInitId;
    for (int id = 0; id < 0x8000; id += 128) {
        for (int k = 0; k < 128; k++) {
            stranger->clientId = id + k;
            stranger->serverSequence = player->serverSequence;
            for (int guess = 1; guess <= 2; guess++) {
                stranger->Send(stranger->ChannelPacket({}, stranger->Unreliable(std::string(1, '\0')),
                                                       player->sequence + guess));
            }
        }
        // The player goes on playing all the while.
        player->SendEmpty();
        player->Drain(1);
    }
    player->Drain(100);
    const int before = player->channelPackets;
    player->SendEmpty();
    player->Drain(300);
    EXPECT_GT(player->channelPackets, before) << run.output;
    std::string body;
    EXPECT_FALSE(stranger->Await("disconnect", body, 100));
    EXPECT_EQ(run.output.find("fixing up a translated port"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("client 0 "), std::string::npos) << run.output;

    // The sweep spent the host's allowance of failed moves, but only for a
    // while: once the player falls silent and its router gives it a new port,
    // its packets there move the channel within seconds.
    auto moved = MovedPeer(*player);
    SendUntilAnswered(*moved, 100);
    EXPECT_GT(moved->channelPackets, 0) << run.output;
    EXPECT_TRUE(run.WaitFor("fixing up a translated port")) << run.output;
    EXPECT_EQ(Info().names.size(), 1u) << run.output;
}

// The player falls silent, as it does when its router gives it a new port,
// and a stranger on its host that knows all but the identifier sweeps every
// one: the channel stays where it is. The player's own packets from the new
// port are then followed all the same.
TEST_F(HostileClientTest, ASweepWhileThePlayerIsSilentGetsNothingAndThePlayersMoveIsFollowed) {
    auto player = Peer("127.0.0.1");
    ASSERT_TRUE(Enter(*player, 20202)) << run.output;
    player->Drain(1600);
    auto stranger = Peer("127.0.0.1");
    stranger->serverId = player->serverId;
    stranger->gameInitId = player->gameInitId;
    for (int id = 0; id < 0x8000; id++) {
        stranger->clientId = id;
        stranger->serverSequence = player->serverSequence;
        for (int guess = 1; guess <= 2; guess++) {
            stranger->Send(stranger->ChannelPacket({}, stranger->Unreliable(std::string(1, '\0')),
                                                   player->sequence + guess));
        }
        if (id % 256 == 255) {
            stranger->Drain(1);
        }
    }
    stranger->Drain(300);
    EXPECT_EQ(stranger->channelPackets, 0) << run.output;
    EXPECT_EQ(run.output.find("fixing up a translated port"), std::string::npos) << run.output;

    auto moved = MovedPeer(*player);
    SendUntilAnswered(*moved, 100);
    EXPECT_GT(moved->channelPackets, 0) << run.output;
    EXPECT_TRUE(run.WaitFor("fixing up a translated port")) << run.output;
    EXPECT_EQ(stranger->channelPackets, 0) << run.output;
}

// One address asks for the server's info among 70 others that ask as
// often: it gets no more than its share of answers whatever the others do,
// and is not shut out.
TEST_F(HostileClientTest, OneAddressGetsItsShareOfInfoAnswersAmongManyAskers) {
    std::vector<std::unique_ptr<koScriptedClient>> decoys;
    for (int i = 0; i < 70; i++) {
        decoys.push_back(Peer("127.0.3." + std::to_string(1 + i)));
    }
    auto victim = Peer("127.0.0.90");
    // The server reads its port before the rounds start.
    ASSERT_TRUE(Info().complete) << run.output;
    const std::string getInfo = koScriptedClient::Connectionless("getInfo", koScriptedClient::Long(1));
    const int start = Sys_Milliseconds();
    int answers = 0;
    // The victim asks first in each round, so that the budget for all
    // answers, which the decoys spend, leaves it its share.
    for (int round = 0; round < 40; round++) {
        victim->Send(getInfo);
        for (auto& decoy : decoys) {
            decoy->Send(getInfo);
        }
        for (std::string packet = victim->Receive(20); !packet.empty(); packet = victim->Receive(0)) {
            answers++;
        }
        for (auto& decoy : decoys) {
            while (!decoy->Receive(0).empty()) {
            }
        }
    }
    for (std::string packet = victim->Receive(100); !packet.empty(); packet = victim->Receive(0)) {
        answers++;
    }
    const int elapsed = Sys_Milliseconds() - start;
    // Eight a second, counted in windows that need not start with the test;
    // the answers of all askers share one budget, which the decoys' exceed,
    // so the victim may get fewer, but never none.
    EXPECT_LE(answers, 8 * (elapsed / 1000 + 2)) << answers << " answers in " << elapsed << " ms";
    EXPECT_GE(answers, 1) << run.output;
}

// The flood is not printed line by line either: a burst of "sending
// challenge" lines, a few a second after it, and a count of the rest.
TEST_F(HostileClientTest, AFloodOfChallengesCannotPushOutAPendingOne) {
    const int start = Sys_Milliseconds();
    // A host with a challenge on its way to a connect...
    auto player = Peer("127.0.0.40");
    ASSERT_TRUE(player->RequestChallenge(41)) << run.output;
    // ...while 300 others ask four times each, more than there are records.
    std::vector<std::unique_ptr<koScriptedClient>> crowd;
    for (int i = 0; i < 300; i++) {
        crowd.push_back(Peer("127.0." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250)));
    }
    int id = 1000;
    for (int round = 0; round < 12; round++) {
        for (int i = 0; i < 100; i++) {
            crowd[static_cast<size_t>(round % 3 * 100 + i)]->Send(
                koScriptedClient::Connectionless("challenge", koScriptedClient::Long(id++)));
        }
        // The answer to a query comes after everything sent before it, and
        // the server's receive buffer is never overrun.
        ASSERT_TRUE(Info("127.0.1." + std::to_string(1 + round)).complete) << run.output;
    }
    ASSERT_TRUE(player->Connect(SandboxDataChecksum())) << player->lastPrint << run.output;
    EXPECT_TRUE(run.WaitFor("\" lines left out\n")) << run.output;
    const int seconds = (Sys_Milliseconds() - start) / 1000;
    int said = 0;
    for (size_t at = run.output.find("sending challenge 0x"); at != std::string::npos;
         at = run.output.find("sending challenge 0x", at + 1)) {
        said++;
    }
    EXPECT_GE(said, 2);
    EXPECT_LE(said,
              koAsyncServer::CHALLENGE_PRINT_BURST + koAsyncServer::CHALLENGE_PRINTS_PER_SEC * (seconds + 1));
}

// Nothing a forger sends keeps a player out: neither challenges in the
// player's own address ahead of each of its tries, nor more askers from
// other addresses than the server once had challenge records.
TEST_F(HostileClientTest, ForgedChallengesCannotKeepAPlayerOut) {
    std::vector<std::unique_ptr<koScriptedClient>> others;
    for (int i = 0; i < 300; i++) {
        others.push_back(Peer("127.0." + std::to_string(2 + i / 250) + "." + std::to_string(1 + i % 250)));
    }
    std::vector<std::unique_ptr<koScriptedClient>> victimAddress;
    for (int i = 0; i < 10; i++) {
        victimAddress.push_back(Peer("127.0.0.1"));
    }
    int id = 1000;
    for (int round = 0; round < 12; round++) {
        for (int i = 0; i < 100; i++) {
            others[static_cast<size_t>(round % 3 * 100 + i)]->Send(
                koScriptedClient::Connectionless("challenge", koScriptedClient::Long(id++)));
        }
        // The answer to a query comes after everything sent before it.
        ASSERT_TRUE(Info("127.0.1." + std::to_string(1 + round)).complete) << run.output;
    }
    auto player = Peer("127.0.0.1");
    auto forge = [&](int round) {
        for (auto& socket : victimAddress) {
            for (int i = 0; i < 3; i++) {
                socket->Send(koScriptedClient::Connectionless("challenge", koScriptedClient::Long(id++)));
            }
        }
        ASSERT_TRUE(Info("127.0.1." + std::to_string(100 + round)).complete) << run.output;
    };
    // Each try of the player comes right after thirty forged challenges from
    // its address.
    bool challenged = false;
    for (int round = 0; round < 3 && !challenged; round++) {
        forge(round);
        challenged = player->RequestChallenge(42, 300);
    }
    ASSERT_TRUE(challenged) << run.output;
    forge(3);
    ASSERT_TRUE(player->Connect(SandboxDataChecksum())) << player->lastPrint << run.output;
}

// Players behind one router all get in, as fast as they ask; one address
// cannot take the last slot.
TEST_F(HostileClientTest, OneAddressHoldsEverySlotButOne) {
    const int start = Sys_Milliseconds();
    std::vector<std::unique_ptr<koScriptedClient>> sockets;
    for (int i = 0; i < MAX_ASYNC_CLIENTS - 1; i++) {
        sockets.push_back(Peer("127.0.0.50"));
        ASSERT_TRUE(sockets.back()->Join(60 + i, SandboxDataChecksum())) << i << run.output;
    }
    EXPECT_LT(Sys_Milliseconds() - start, 10000);
    auto oneMore = Peer("127.0.0.50");
    ASSERT_TRUE(oneMore->RequestChallenge(99)) << run.output;
    EXPECT_FALSE(oneMore->Connect(SandboxDataChecksum(), 16000, 300)) << run.output;
    // told as any connect that finds no slot is told
    EXPECT_EQ(oneMore->lastPrint, "#str_04845");
    // A socket that holds a slot may still come back to it.
    sockets[0]->Drain(2100);
    ASSERT_TRUE(sockets[0]->Join(60, SandboxDataChecksum())) << sockets[0]->lastPrint << run.output;
    auto otherHost = Peer("127.0.0.51");
    ASSERT_TRUE(otherHost->Join(7, SandboxDataChecksum())) << otherHost->lastPrint << run.output;
    EXPECT_EQ(Info().names.size(), static_cast<size_t>(MAX_ASYNC_CLIENTS)) << run.output;
}

// The menu's player count, 4 in the default configuration, is no limit on
// the players behind one router: the game admits them, and so does the
// engine, as long as the server has slots.
TEST(HostileClientMaxPlayersTest, FivePlayersBehindOneAddressJoinWhateverSiMaxPlayersSays) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "si_maxPlayers", "4"});
    ASSERT_GT(port, 0) << run.output;
    std::vector<std::unique_ptr<koScriptedClient>> players;
    for (int i = 0; i < 5; i++) {
        players.push_back(std::make_unique<koScriptedClient>("127.0.0.70", port));
        ASSERT_TRUE(players.back()->Join(300 + i, SandboxDataChecksum()))
            << i << " " << players.back()->lastPrint << run.output;
    }
}

TEST_F(HostileClientTest, ConnectWithoutItsLastFieldsIsRefused) {
    auto player = Peer("127.0.0.1");
    ASSERT_TRUE(player->RequestChallenge(71)) << run.output;
    const std::string whole = player->ConnectPacket(SandboxDataChecksum(), 16000);
    // Cut after the challenge: no identifier, rate, guid or password.
    player->Send(whole.substr(0, 2 + 8 + 4 + 2 + 4 + 4));
    std::string body;
    EXPECT_FALSE(player->Await("connectResponse", body, 300)) << run.output;
    EXPECT_TRUE(Info().names.empty()) << run.output;

    // A whole connect asking for no sensible rate gets the server's limit.
    player->Send(player->ConnectPacket(SandboxDataChecksum(), -1));
    ASSERT_TRUE(player->Await("connectResponse", body)) << player->lastPrint << run.output;
    const koServerInfoAnswer info = Info();
    ASSERT_EQ(info.rates.size(), 1u) << run.output;
    EXPECT_GT(info.rates[0], 0);
}

}  // namespace
