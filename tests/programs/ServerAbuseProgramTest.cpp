// tarnwickded against peers that make it work for them: password guesses
// from many addresses, remote console output aimed at another address, stale
// game-init identifiers, floods of prints, and slots held by handshakes
// alone. Scripted clients over 127.0.0.1; loopback addresses 127.x.y.z stand
// for separate hosts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"

namespace {

const std::string PRINT_HEAD("\xff\xffprint\0", 8);
const std::string INFO_HEAD("\xff\xffinfoResponse\0", 15);

std::string Rcon(const std::string& password, const std::string& command) {
    return koScriptedClient::Connectionless(
        "rcon", koScriptedClient::String(password) + koScriptedClient::String(command));
}

bool IsPrint(const std::string& packet) {
    return packet.compare(0, PRINT_HEAD.size(), PRINT_HEAD) == 0 && packet.size() >= PRINT_HEAD.size() + 4;
}

std::string PrintText(const std::string& packet) {
    return std::string(packet.c_str() + PRINT_HEAD.size() + 4);
}

// The bytes of "print" packets that reach `peer` before the answer to a
// server query it sends after them: the server answers in the order it reads.
size_t PrintBytesBeforeQuery(koScriptedClient& peer) {
    peer.Send(koScriptedClient::Connectionless("getInfo", koScriptedClient::Long(1)));
    size_t bytes = 0;
    for (int i = 0; i < 10000; i++) {
        const std::string packet = peer.Receive(3000);
        if (packet.empty() || packet.compare(0, INFO_HEAD.size(), INFO_HEAD) == 0) {
            break;
        }
        bytes += IsPrint(packet) ? packet.size() : 0;
    }
    return bytes;
}

std::unique_ptr<koScriptedClient> Peer(const std::string& address, int port) {
    return std::make_unique<koScriptedClient>(address, port);
}

// Whether `peer`'s remote console command runs: its echo of `text` comes
// back before the answer to a server query sent after it.
bool EchoRuns(koScriptedClient& peer, const std::string& password, const std::string& text) {
    peer.Send(Rcon(password, "echo " + text));
    peer.Send(koScriptedClient::Connectionless("getInfo", koScriptedClient::Long(1)));
    bool ran = false;
    for (int i = 0; i < 200; i++) {
        const std::string packet = peer.Receive(3000);
        if (packet.empty() || packet.compare(0, INFO_HEAD.size(), INFO_HEAD) == 0) {
            break;
        }
        ran = ran || (IsPrint(packet) && PrintText(packet).compare(0, text.size(), text) == 0);
    }
    return ran;
}

// Wrong passwords sent in administrators' names (other ports of their
// addresses) and from 64 other addresses within a moment: the server checks
// a couple of them in all, and the administrators' own commands still run,
// their password in other letter case.
TEST(ServerAbuseProgramTest, RconGuessesAreBoundedInTotalAndSpareTheAdministrator) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << run.output;
    auto admin = Peer("127.0.0.1", port);
    // The server's note of the join gives the time since its challenge went out.
    ASSERT_TRUE(admin->RequestChallenge(0x2001)) << run.output;
    admin->Drain(300);
    ASSERT_TRUE(admin->Connect(SandboxDataChecksum())) << admin->lastPrint << run.output;
    ASSERT_TRUE(run.WaitFor("sending connect response to ")) << run.output;
    const size_t note = run.output.find(" connecting with ");
    ASSERT_NE(note, std::string::npos) << run.output;
    EXPECT_GE(atoi(run.output.c_str() + note + 17), 300) << run.output;

    // An administrator that does not play: a wrong guess from another port
    // of its address leaves its own socket heard.
    auto remote = Peer("127.0.7.1", port);
    auto forger = Peer("127.0.7.1", port);
    forger->Send(Rcon("guess", "echo guessed"));
    std::string body;
    ASSERT_TRUE(forger->Await("print", body)) << run.output;
    EXPECT_STREQ(body.c_str() + 4, "#str_04847");
    EXPECT_TRUE(EchoRuns(*remote, "secret", "the remote administrator got in")) << run.output;

    std::vector<std::unique_ptr<koScriptedClient>> guessers;
    for (int i = 0; i < 16; i++) {
        guessers.push_back(Peer("127.0.0.1", port));
    }
    for (int i = 0; i < 64; i++) {
        guessers.push_back(Peer("127.0.2." + std::to_string(i + 1), port));
    }
    for (size_t i = 0; i < guessers.size(); i++) {
        guessers[i]->Send(Rcon("guess" + std::to_string(i), "echo guessed"));
    }
    EXPECT_TRUE(EchoRuns(*admin, "sECRET", "the administrator got in")) << run.output;

    // Every guess was read before the administrator's command.
    int refused = 0;
    for (auto& guesser : guessers) {
        for (std::string packet = guesser->Receive(1); !packet.empty(); packet = guesser->Receive(1)) {
            refused += IsPrint(packet) && PrintText(packet) == "#str_04847" ? 1 : 0;
        }
    }
    EXPECT_LE(refused, 2) << run.output;
    EXPECT_TRUE(run.WaitFor("remote console attempts ignored in the last second")) << run.output;

    // Players need no forgery to guess from their own sockets; eight of them
    // at once leave the administrator that ran a command its own checks.
    std::vector<std::unique_ptr<koScriptedClient>> players;
    for (int i = 0; i < 8; i++) {
        players.push_back(Peer("127.0.8." + std::to_string(i + 1), port));
        ASSERT_TRUE(players.back()->Join(0x2100 + i, SandboxDataChecksum())) << run.output;
    }
    for (auto& player : players) {
        player->Send(Rcon("guess", "echo guessed"));
    }
    EXPECT_TRUE(EchoRuns(*admin, "Secret", "the administrator is still in")) << run.output;
    // Right passwords spend nothing: commands in a row all run.
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(EchoRuns(*admin, "Secret", "command " + std::to_string(i))) << run.output;
    }
}

// The right password proves nothing of where a packet came from: a
// command's output to a stranger stays within the server's budget for
// answers to unproven senders, while a player's own socket, proven by the
// challenge it joined with, gets the whole of it.
TEST(ServerAbuseProgramTest, RconOutputToAnUnprovenSenderStaysInTheAnswerBudget) {
    // A listing of about 56 kB, over the 32 kB the budget lets go at once.
    koDedicatedRun run;
    std::vector<std::string> args = {"+set", "net_serverRemoteConsolePassword", "Secret"};
    for (int file = 0; file < 2; file++) {
        std::string lines;
        for (int i = 0; i < 35; i++) {
            const int n = file * 35 + i;
            lines += "set t_big" + std::to_string(n) + " \"" +
                     std::string(800, static_cast<char>('a' + n % 26)) + "\"\n";
        }
        run.install.WriteBaseFile("big" + std::to_string(file) + ".cfg", lines);
        args.insert(args.end(), {"+exec", "big" + std::to_string(file) + ".cfg"});
    }
    const int port = StartScriptedServer(run, args);
    ASSERT_GT(port, 0) << run.output;

    auto stranger = Peer("127.0.3.1", port);
    stranger->Send(Rcon("Secret", "listCvars t_big*"));
    const size_t strangerBytes = PrintBytesBeforeQuery(*stranger);
    EXPECT_GT(strangerBytes, 0u) << run.output;
    EXPECT_LE(strangerBytes, 44u * 1024) << run.output;
    // The server says so on its own console, not in the cut output.
    EXPECT_TRUE(run.WaitFor("answers withheld in the last second")) << run.output;

    auto player = Peer("127.0.0.1", port);
    ASSERT_TRUE(player->Join(0x2002, SandboxDataChecksum())) << player->lastPrint << run.output;
    player->Send(Rcon("Secret", "listCvars t_big*"));
    EXPECT_GE(PrintBytesBeforeQuery(*player), 56000u) << run.output;
}

// A player that names the previous map's game init is owed the game init
// again only when it acknowledges a packet the server sent after it, and
// then gets it once, as its rate allows: 200 packets acknowledging a
// sequence never sent buy nothing.
TEST(ServerAbuseProgramTest, StaleGameInitIdsGetTheGameInitOnlyWhenOwed) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_verbose", "1"});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.0.1", port);
    ASSERT_TRUE(player->Join(0x2003, SandboxDataChecksum(), 1000)) << player->lastPrint << run.output;
    player->SendEmpty();
    // The game init went out with sequence 1; a later one is acknowledged.
    for (int i = 0; i < 50 && player->serverSequence < 2; i++) {
        player->Drain(100);
    }
    ASSERT_GE(player->serverSequence, 2) << run.output;
    ASSERT_TRUE(run.WaitFor("received empty message for client 0")) << run.output;

    const int newest = player->serverSequence;
    player->gameInitId ^= 0x5a5a;
    player->serverSequence = 0x7fffffff;
    for (int i = 0; i < 200; i++) {
        player->SendEmpty();
    }
    auto asker = Peer("127.0.0.9", port);
    ASSERT_FALSE(asker->GetInfo().empty()) << run.output;
    run.ReadAvailable();
    EXPECT_EQ(CountOccurrences(run.output, "sending gameinit to client 0"), 0) << run.output;

    player->serverSequence = newest;
    player->SendEmpty();
    player->SendEmpty();
    ASSERT_TRUE(run.WaitFor("sending gameinit to client 0")) << run.output;
    player->Drain(300);
    run.ReadAvailable();
    EXPECT_EQ(CountOccurrences(run.output, "sending gameinit to client 0"), 1) << run.output;
}

// A player's prints reach the server's console one a second, the rest
// counted, and with their control bytes and line breaks taken out: a
// terminal escape or a forged log line stays inside the player's one line.
TEST(ServerAbuseProgramTest, PlayerPrintsAreBoundedAndShownHarmless) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run);
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.0.1", port);
    ASSERT_TRUE(player->Join(0x2004, SandboxDataChecksum())) << player->lastPrint << run.output;
    const auto print = [](const std::string& text) {
        return std::string(1, static_cast<char>(CLIENT_RELIABLE_MESSAGE_PRINT)) +
               koScriptedClient::String(text);
    };
    std::vector<std::string> prints = {
        print("\x1b]0;owned\x07hello\rFAKE: server shutting down\nrcon from 10.0.0.1: quit")};
    for (int i = 0; i < 40; i++) {
        prints.push_back(print("flood line " + std::to_string(i)));
    }
    player->SendChannel(prints, player->Unreliable(std::string(1, '\0')));
    ASSERT_TRUE(run.WaitFor("client 0: 40 more warnings in the last second")) << run.output;
    EXPECT_NE(run.output.find("]0ownedhelloFAKE: server shutting downrcon from 10.0.0.1: quit\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.output.find("\nFAKE"), std::string::npos);
    EXPECT_EQ(CountOccurrences(run.output, "flood line "), 0) << run.output;
}

// Silent slots that repeat only their handshake, 32 of them from two
// addresses, are reclaimed after the time-out all the same; once they stop,
// an honest player gets in.
TEST(ServerAbuseProgramTest, SlotsThatSendNoUserCommandsAreReclaimedWhateverHandshakes) {
    koDedicatedRun run;
    const int port = StartScriptedServer(
        run, {"+set", "net_serverClientTimeout", "3", "+set", "net_serverZombieTimeout", "1"});
    ASSERT_GT(port, 0) << run.output;
    std::vector<std::unique_ptr<koScriptedClient>> silent;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        silent.push_back(Peer(i % 2 == 0 ? "127.0.4.1" : "127.0.4.2", port));
        ASSERT_TRUE(silent.back()->Join(0x3000 + i, SandboxDataChecksum())) << i << run.output;
    }
    auto honest = Peer("127.0.4.3", port);
    ASSERT_TRUE(honest->RequestChallenge(0x2005)) << run.output;
    EXPECT_FALSE(honest->Connect(SandboxDataChecksum(), 16000, 300));
    EXPECT_EQ(honest->lastPrint, "#str_04845");

    // Handshakes again and again, each slot as soon as the server takes one
    // (2 s after the last), until every slot has been dropped for silence.
    int drops = 0;
    for (int round = 0; round < 400 && drops < MAX_ASYNC_CLIENTS; round++) {
        for (auto& peer : silent) {
            ASSERT_TRUE(peer->RequestChallenge(peer->clientId)) << run.output;
            peer->Send(peer->ConnectPacket(SandboxDataChecksum(), 16000));
        }
        silent[0]->Drain(20);
        run.ReadAvailable();
        drops = 0;
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            drops +=
                run.output.find("client " + std::to_string(i) + " #str_07137") != std::string::npos ? 1 : 0;
        }
    }
    EXPECT_EQ(drops, MAX_ASYNC_CLIENTS) << run.output;

    bool joined = false;
    for (int i = 0; i < 20 && !joined; i++) {
        joined = honest->Join(0x2005, SandboxDataChecksum());
        honest->Drain(200);
    }
    EXPECT_TRUE(joined) << honest->lastPrint << run.output;
}

}  // namespace
