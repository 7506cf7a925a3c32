// tarnwickded against peers that make it work for them: password guesses
// from many addresses, remote console output aimed at another address, stale
// game-init identifiers, floods of prints, and slots held by handshakes
// alone. Scripted clients over 127.0.0.1; loopback addresses 127.x.y.z stand
// for separate hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "sys/Sys.h"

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
// addresses) and from 64 other addresses: each sender has a few checks of
// its own and then waits, and the administrators' own commands still run,
// their password in other letter case.
TEST(ServerAbuseProgramTest, RconGuessesAreBoundedPerSenderAndSpareTheAdministrator) {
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

    // An administrator that does not play: wrong guesses from another port
    // of its address leave its own socket heard.
    auto remote = Peer("127.0.7.1", port);
    auto forger = Peer("127.0.7.1", port);
    for (int i = 0; i < 6; i++) {
        forger->Send(Rcon("guess", "echo guessed"));
    }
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
    // Ten senders at a time, so that the server's receive buffer takes them:
    // three of each sender's six are checked.
    const auto refusals = [](koScriptedClient& guesser, int wait, int atMost) {
        int refused = 0;
        while (refused < atMost) {
            const std::string packet = guesser.Receive(wait);
            if (packet.empty()) {
                break;
            }
            refused += IsPrint(packet) && PrintText(packet) == "#str_04847" ? 1 : 0;
        }
        return refused;
    };
    for (size_t first = 0; first < guessers.size(); first += 10) {
        for (size_t i = first; i < first + 10; i++) {
            for (int k = 0; k < 6; k++) {
                guessers[i]->Send(Rcon("guess" + std::to_string(i), "echo guessed"));
            }
        }
        for (size_t i = first; i < first + 10; i++) {
            EXPECT_EQ(refusals(*guessers[i], 3000, 3), 3) << i << run.output;
        }
    }
    EXPECT_TRUE(EchoRuns(*admin, "sECRET", "the administrator got in")) << run.output;
    // Every guess was read before the administrator's command: no more came.
    for (auto& guesser : guessers) {
        EXPECT_EQ(refusals(*guesser, 1, 6), 0) << run.output;
    }
    EXPECT_TRUE(run.WaitFor("remote console attempts ignored in the last second")) << run.output;

    // Players need no forgery to guess from their own sockets; eight of them
    // at once leave the administrator that ran a command its own checks.
    std::vector<std::unique_ptr<koScriptedClient>> players;
    for (int i = 0; i < 8; i++) {
        players.push_back(Peer("127.0.8." + std::to_string(i + 1), port));
        ASSERT_TRUE(players.back()->Join(0x2100 + i, SandboxDataChecksum())) << run.output;
    }
    for (auto& player : players) {
        for (int k = 0; k < 6; k++) {
            player->Send(Rcon("guess", "echo guessed"));
        }
    }
    EXPECT_TRUE(EchoRuns(*admin, "Secret", "the administrator is still in")) << run.output;
    // Right passwords spend nothing: commands in a row all run.
    for (int i = 0; i < 6; i++) {
        EXPECT_TRUE(EchoRuns(*admin, "Secret", "command " + std::to_string(i))) << run.output;
    }
}

// An operator whose tool opens a new socket for each command, among wrong
// passwords forged in other senders' names, each from a socket of its own:
// 50 before each of its 16 commands, 800 in all, as many as wait to be paid
// for at 100 a second. Every command runs.
TEST(ServerAbuseProgramTest, AnOperatorOnNewSocketsIsHeardAmongAHundredForgedGuessesASecond) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << run.output;
    int forged = 0;
    int ran = 0;
    for (int command = 0; command < 16; command++) {
        for (int i = 0; i < 50; i++, forged++) {
            koScriptedClient forger("127.0.9." + std::to_string(1 + forged % 250), port);
            forger.Send(Rcon("guess" + std::to_string(forged), "echo guessed"));
        }
        auto tool = Peer("127.0.0.1", port);
        ran += EchoRuns(*tool, "Secret", "command " + std::to_string(command)) ? 1 : 0;
        run.ReadAvailable();
    }
    std::printf("operator commands answered among %d forged wrong passwords: %d of 16\n", forged, ran);
    EXPECT_EQ(ran, 16) << run.output;
}

// Sends what `forge` makes for the n-th packet until `perSecond` of them
// have gone out for each second since `began`; the count sent so far is in
// `sent`.
template <typename Forge>
void KeepPace(std::chrono::steady_clock::time_point began, int perSecond, int& sent, Forge forge) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    for (; sent < seconds * perSecond; sent++) {
        forge(sent);
    }
}

// A socket of its own on one of 10,000 forged hosts, 127.0.10.1 onwards.
std::string ForgedHost(int n) {
    n %= 10000;
    return "127.0." + std::to_string(10 + n / 250) + "." + std::to_string(1 + n % 250);
}

// An operator whose tool opens a new socket for each command, one every
// 400 ms, among wrong passwords forged at 1,000 a second, each from a host
// of its own: at least 12 of its 16 commands run. After a burst of guesses
// far beyond that, it is heard again at once.
TEST(ServerAbuseProgramTest, AnOperatorOnNewSocketsIsHeardThroughAThousandForgedGuessesASecond) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << run.output;
    const auto guess = [port](int n) {
        koScriptedClient forger(ForgedHost(n), port);
        forger.Send(Rcon("guess" + std::to_string(n), "echo guessed"));
    };
    const auto began = std::chrono::steady_clock::now();
    int forged = 0;
    int ran = 0;
    auto clock = Peer("127.0.0.2", port);
    for (int command = 0; command < 16; command++) {
        const double due = 0.4 * (command + 1);
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < due) {
            KeepPace(began, 1000, forged, guess);
            run.ReadAvailable();
            clock->Receive(1);
        }
        auto tool = Peer("127.0.0.1", port);
        ran += EchoRuns(*tool, "Secret", "command " + std::to_string(command)) ? 1 : 0;
        run.ReadAvailable();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("operator commands answered among %d forged wrong passwords in %.1f s: %d of 16\n", forged,
                seconds, ran);
    EXPECT_GE(ran, 12) << run.output.substr(run.output.size() > 4096 ? run.output.size() - 4096 : 0);

    // The burst ends when the server has read it: it answers in order.
    for (int i = 0; i < 6000; i++) {
        guess(forged++);
        run.ReadAvailable();
    }
    // A server that fell behind drops what it cannot read in a frame, the
    // first question among it too: a browser asks again.
    auto reader = Peer("127.0.0.3", port);
    bool answered = false;
    for (int ask = 0; ask < 5 && !answered; ask++) {
        answered = !reader->GetInfo().empty();
    }
    EXPECT_TRUE(answered) << run.output;
    // A try sent with the burst's tail may find the allowance spent; it earns
    // two checks a millisecond, so an operator trying every 250 ms from a new
    // socket is heard well within two seconds of the burst's end.
    const auto burstEnd = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - burstEnd).count();
    };
    bool heard = false;
    int tries = 0;
    double sentAfter = 0.0;
    for (double due = 0.0; !heard && due <= 2.0; due += 0.25) {
        while (since() < due) {
            run.ReadAvailable();
            reader->Receive(std::max(1, static_cast<int>((due - since()) * 1000)));
        }
        tries++;
        sentAfter = since();
        auto tool = Peer("127.0.0.1", port);
        heard = EchoRuns(*tool, "Secret", "after the flood");
    }
    std::printf("after a burst of 6,000 guesses: %s at try %d, sent %.2f s after it\n",
                heard ? "heard" : "not heard", tries, sentAfter);
    EXPECT_TRUE(heard) << run.output;
}

// Challenge requests of 16 bytes forged at 10,000 a second use up the
// budget of answers to unproven senders many times over; the output of an
// operator's "listCvars" still arrives whole, as it does without them.
TEST(ServerAbuseProgramTest, RconOutputArrivesWholeThroughForgedChallengeRequests) {
    // Cvars that make the listing of all of them as long as a game's, over
    // 20 kB in prints of 952 bytes.
    koDedicatedRun run;
    std::string lines;
    for (int i = 0; i < 8; i++) {
        lines +=
            "set t_long" + std::to_string(i) + " \"" + std::string(640, static_cast<char>('a' + i)) + "\"\n";
    }
    run.install.WriteBaseFile("long.cfg", lines);
    const int port =
        StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret", "+exec", "long.cfg"});
    ASSERT_GT(port, 0) << run.output;
    auto tool = Peer("127.0.3.1", port);
    // The command is sent again, as an operator would, until the server
    // shows it took it: the flood fills the server's receive buffer too.
    const auto listing = [&](const std::function<void()>& meanwhile) {
        const size_t from = run.output.size();
        std::string text;
        const auto began = std::chrono::steady_clock::now();
        auto sent = began - std::chrono::seconds(1);
        while (text.find(" cvars listed") == std::string::npos &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(4)) {
            if (run.output.find("rcon from 127.0.3.1:", from) == std::string::npos &&
                std::chrono::steady_clock::now() - sent > std::chrono::milliseconds(200)) {
                tool->Send(Rcon("Secret", "listCvars"));
                sent = std::chrono::steady_clock::now();
            }
            meanwhile();
            run.ReadAvailable();
            const std::string packet = tool->Receive(1);
            text += IsPrint(packet) ? PrintText(packet) : "";
        }
        return text;
    };
    std::string whole;
    for (int i = 0; i < 20 && whole.find(" cvars listed") == std::string::npos; i++) {
        whole = listing([] {});
    }
    ASSERT_NE(whole.find(" cvars listed"), std::string::npos) << run.output;

    std::vector<std::unique_ptr<koScriptedClient>> forgers;
    for (int i = 0; i < 64; i++) {
        forgers.push_back(Peer("127.0.11." + std::to_string(i + 1), port));
    }
    const std::string request = koScriptedClient::Connectionless("challenge", koScriptedClient::Long(7));
    ASSERT_EQ(request.size(), 16u);
    const auto began = std::chrono::steady_clock::now();
    int forged = 0;
    // Each answer is on the server's console: its output is read all the while.
    const auto flood = [&] {
        KeepPace(began, 10000, forged, [&](int n) { forgers[n % forgers.size()]->Send(request); });
        run.ReadAvailable();
    };
    while (std::chrono::steady_clock::now() - began < std::chrono::milliseconds(500)) {
        flood();
        tool->Receive(1);
    }
    const std::string text = listing(flood);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("rcon listCvars among %d forged challenge requests in %.1f s: %zu of %zu bytes\n", forged,
                seconds, text.size(), whole.size());
    EXPECT_EQ(text, whole);
}

// A wrong password is told even in answer to a request smaller than the
// refusal: the operator can tell it from a server that is down.
TEST(ServerAbuseProgramTest, AWrongPasswordIsToldWhateverTheRequestsSize) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << run.output;
    auto tool = Peer("127.0.3.9", port);
    const std::string request = Rcon("x", "");
    ASSERT_LT(request.size(), PRINT_HEAD.size() + 4 + std::string("#str_04847").size() + 1);
    tool->Send(request);
    std::string body;
    // a loaded machine may keep a sanitized server's first frames slow
    ASSERT_TRUE(tool->Await("print", body, 10000)) << run.output;
    EXPECT_STREQ(body.c_str() + 4, "#str_04847");
}

// The right password proves nothing of where a packet came from: a
// command's output to a stranger arrives whole, paced within the server's
// budget for answers to unproven senders, while a player's own socket,
// proven by the challenge it joined with, gets it at once.
TEST(ServerAbuseProgramTest, RconOutputToAnUnprovenSenderArrivesWholeWithinTheAnswerBudget) {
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

    // Commands run once the map has loaded.
    auto ready = Peer("127.0.3.2", port);
    bool up = false;
    for (int i = 0; i < 20 && !up; i++) {
        up = EchoRuns(*ready, "Secret", "ready");
    }
    ASSERT_TRUE(up) << run.output;

    // What the budget lets go at once comes first; the rest waits its turn
    // behind the answer to a query, and then all of it arrives.
    auto stranger = Peer("127.0.3.1", port);
    stranger->Send(Rcon("Secret", "listCvars t_big*"));
    const size_t strangerBytes = PrintBytesBeforeQuery(*stranger);
    EXPECT_GT(strangerBytes, 0u) << run.output;
    EXPECT_LE(strangerBytes, 44u * 1024) << run.output;
    std::string text;
    for (std::string packet = stranger->Receive(3000); IsPrint(packet); packet = stranger->Receive(3000)) {
        text += PrintText(packet);
    }
    EXPECT_GE(strangerBytes + text.size(), 56000u) << run.output;
    EXPECT_NE(text.find(std::string(800, 'r')), std::string::npos);
    EXPECT_NE(text.find("70 cvars listed"), std::string::npos) << text.substr(text.size() / 2);
    EXPECT_EQ(run.output.find("answers withheld"), std::string::npos) << run.output;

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
    EXPECT_NE(run.output.find("]0;ownedhelloFAKE: server shutting downrcon from 10.0.0.1: quit\n"),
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

// Players in the game that send a user command each second and read
// nothing: no snapshot acknowledged, no ping answered. They are sent a
// snapshot a second once they fall behind, are dropped within the time-out,
// and an honest player gets in.
TEST(ServerAbuseProgramTest, PlayersThatReadNothingAreDroppedAndSentLittleMeanwhile) {
    koDedicatedRun run;
    const int timeout = 4;
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", std::to_string(timeout),
                                               "+set", "net_serverZombieTimeout", "1"});
    ASSERT_GT(port, 0) << run.output;
    std::vector<std::unique_ptr<koScriptedClient>> deaf;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        deaf.push_back(Peer(i % 2 == 0 ? "127.0.5.1" : "127.0.5.2", port));
        ASSERT_TRUE(deaf.back()->Join(0x3100 + i, SandboxDataChecksum())) << i << run.output;
        deaf.back()->acknowledgeSnapshots = false;
    }
    const int entered = Sys_Milliseconds();
    // Counted from when they fell behind until the first is dropped.
    const int countFrom = entered + 2500;
    long long bytes = 0;
    int countTo = 0;
    int drops = 0;
    int frame = 1;
    int nextCommand = entered;
    while (drops < MAX_ASYNC_CLIENTS && Sys_Milliseconds() - entered < 3 * timeout * 1000) {
        if (Sys_Milliseconds() >= nextCommand) {
            for (auto& peer : deaf) {
                peer->SendChannel({}, peer->Unreliable(koScriptedClient::Usercmds(frame, 1)));
            }
            frame++;
            nextCommand += 1000;
        }
        for (auto& peer : deaf) {
            const std::string packet = peer->Receive(1);
            if (Sys_Milliseconds() >= countFrom && countTo == 0) {
                bytes += static_cast<long long>(packet.size());
            }
        }
        run.ReadAvailable();
        drops = 0;
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            drops +=
                run.output.find("client " + std::to_string(i) + " #str_07137") != std::string::npos ? 1 : 0;
        }
        if (drops > 0 && countTo == 0) {
            countTo = Sys_Milliseconds();
        }
    }
    const int reclaimed = Sys_Milliseconds() - entered;
    const int countEnd = countTo != 0 ? countTo : Sys_Milliseconds();
    ASSERT_GT(countEnd, countFrom);
    const long long perSecond = bytes * 1000 / (countEnd - countFrom);
    std::printf("%d slots that read nothing: sent %lld bytes a second once behind; %d dropped after %d ms\n",
                MAX_ASYNC_CLIENTS, perSecond, drops, reclaimed);
    EXPECT_EQ(drops, MAX_ASYNC_CLIENTS) << run.output;
    EXPECT_LE(reclaimed, 2 * timeout * 1000);
    // A snapshot and two pings a second each, with the reliable messages
    // they never acknowledged: under two kilobytes.
    EXPECT_LE(perSecond, MAX_ASYNC_CLIENTS * 2048LL);

    auto honest = Peer("127.0.5.3", port);
    bool joined = false;
    for (int i = 0; i < 20 && !joined; i++) {
        joined = honest->Join(0x2006, SandboxDataChecksum());
    }
    EXPECT_TRUE(joined) << honest->lastPrint << run.output;
}

// A player on a line that loses 40 % of the packets each way, sending a
// user command each frame and acknowledging the snapshots it reads, plays
// on for three times the time-out, snapshots flowing all the while.
TEST(ServerAbuseProgramTest, APlayerOnALossyLineKeepsPlaying) {
    koDedicatedRun run;
    const int timeout = 2;
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", std::to_string(timeout)});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.6.5", port);
    ASSERT_TRUE(player->Join(0x200a, SandboxDataChecksum())) << run.output;
    player->lossPercent = 40;
    const int start = Sys_Milliseconds();
    int frame = 0;
    int readBefore = 0;
    for (int now = start; now - start < 3 * timeout * 1000; now = Sys_Milliseconds()) {
        if (now - start >= frame * 16) {
            player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(frame, 1)));
            frame++;
        }
        player->Receive(4);
        if (now - start < (3 * timeout - 1) * 1000) {
            readBefore = player->snapshotsRead;
        }
    }
    run.ReadAvailable();
    EXPECT_EQ(run.output.find("#str_07137"), std::string::npos) << run.output;
    // Twenty snapshots a second, of which 60 % arrive.
    EXPECT_GE(player->snapshotsRead - readBefore, 6) << run.output;
    EXPECT_EQ(ReadInfoAnswer(Peer("127.0.6.6", port)->GetInfo()).names.size(), 1u) << run.output;
}

// A player that loads the map for longer than the time-out keeps its slot
// while its channel sends the map-load keep-alives, and then plays: it
// enters the game and sends its commands.
TEST(ServerAbuseProgramTest, APlayerLoadingLongerThanTheTimeOutKeepsItsSlot) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", "2"});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.6.1", port);
    ASSERT_TRUE(player->Join(0x2007, SandboxDataChecksum())) << run.output;
    const int gameInitId = player->gameInitId;
    player->gameInitId = ID_MAP_LOAD;
    const int start = Sys_Milliseconds();
    while (Sys_Milliseconds() - start < 5000) {
        player->SendEmpty();
        player->Drain(400);
    }
    player->gameInitId = gameInitId;
    player->SendEmpty();
    for (int i = 0; i < 20; i++) {
        player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(6 * i + 5, 6)));
        player->Drain(100);
    }
    EXPECT_GT(player->snapshotSequence, 0) << run.output;
    run.ReadAvailable();
    EXPECT_EQ(run.output.find("client 0 #str_07137"), std::string::npos) << run.output;
    EXPECT_EQ(ReadInfoAnswer(Peer("127.0.6.2", port)->GetInfo()).names.size(), 1u) << run.output;
}

// Whether the server told `peer` that its own slot was dropped: the
// disconnect message also tells every player of the others' drops.
bool ToldDropped(const koScriptedClient& peer) {
    for (const std::vector<byte>& message : peer.reliable) {
        if (message.size() >= 5 && message[0] == SERVER_RELIABLE_MESSAGE_DISCONNECT &&
            (message[1] | message[2] << 8 | message[3] << 16 | message[4] << 24) == peer.slot) {
            return true;
        }
    }
    return false;
}

// 32 peers that hold slots with a packet now and then (a little more often
// than the time-out) and read or play nothing, eight in each of four ways:
// their whole handshake again from the same socket, acknowledgements of
// snapshots one after another, ping answers made up from the server's
// clock, and map-load keep-alives without end. Each handshakes again as
// soon as it reads that it was dropped. They give their slots up within the
// bound of a load, none takes one back at once, and an honest player gets
// in and plays; the loads keep theirs while the server has room, as a slow
// machine loading a large level does.
TEST(ServerAbuseProgramTest, PeersThatNeitherPlayNorLoadGiveTheirSlotsUp) {
    koDedicatedRun run;
    // Three seconds: a repeated handshake comes more often than the time-out
    // and still past the two seconds in which a reconnect is too soon.
    const int timeout = 3;
    // How long the others have to give their slots up: the time-out and ten
    // seconds, far short of what a load may last.
    const int giveUpBound = timeout * 1000 + 10000;
    const int serverClock = Sys_Milliseconds();
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", std::to_string(timeout),
                                               "+set", "net_serverZombieTimeout", "1"});
    ASSERT_GT(port, 0) << run.output;
    enum Kind { HANDSHAKES, ACKNOWLEDGES, ANSWERS_PINGS, LOADS };
    struct Dead {
        std::unique_ptr<koScriptedClient> peer;
        Kind kind;
        int slot;
        int acknowledged;
        bool dropped;
    };
    std::vector<Dead> dead;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        // All but one from one host, as many as one host may hold; the loads
        // each from a host of their own, as loads past one host's share of
        // slots not in the game give way to a newcomer.
        const Kind kind = static_cast<Kind>(i % 4);
        const std::string host = i == 0          ? "127.0.7.2"
                                 : kind == LOADS ? "127.0.8." + std::to_string(i)
                                                 : "127.0.7.1";
        dead.push_back({Peer(host, port), kind, -1, 0, false});
        koScriptedClient& peer = *dead.back().peer;
        ASSERT_TRUE(peer.Join(0x3200 + i, SandboxDataChecksum())) << i << run.output;
        dead.back().slot = peer.slot;
        peer.acknowledgeSnapshots = false;
        if (dead.back().kind == LOADS) {
            peer.gameInitId = ID_MAP_LOAD;
        }
        peer.SendEmpty();
    }
    const int full = Sys_Milliseconds();
    auto honest = Peer("127.0.7.3", port);
    ASSERT_TRUE(honest->RequestChallenge(0x2010)) << run.output;
    EXPECT_FALSE(honest->Connect(SandboxDataChecksum(), 16000, 300));
    EXPECT_EQ(honest->lastPrint, "#str_04845");

    const int period = timeout * 1000 * 3 / 4;
    int nextRound = full;
    int joined = 0;
    int frame = 0;
    int retakes = 0;
    int nextJoin = full;
    int readAtJoin = 0;
    int droppedCount = 0;
    int kindDropped[4] = {};  // when the last slot of each kind was dropped
    for (int now = full;
         now - full < giveUpBound + 8000 && (joined == 0 || now - joined < 3 * timeout * 1000 ||
                                           droppedCount < MAX_ASYNC_CLIENTS - MAX_ASYNC_CLIENTS / 4);
         now = Sys_Milliseconds()) {
        // A peer sees its drop in the disconnect message, and handshakes
        // again at once.
        for (Dead& d : dead) {
            koScriptedClient& peer = *d.peer;
            while (!d.dropped && !peer.Receive(0).empty()) {
            }
            if (d.dropped || !ToldDropped(peer)) {
                continue;
            }
            d.dropped = true;
            droppedCount++;
            kindDropped[d.kind] = now - full;
            retakes +=
                peer.RequestChallenge(peer.clientId, 500) && peer.Connect(SandboxDataChecksum(), 16000, 30)
                    ? 1
                    : 0;
        }
        if (now >= nextRound) {
            nextRound += period;
            for (Dead& d : dead) {
                koScriptedClient& peer = *d.peer;
                if (d.kind == HANDSHAKES) {
                    const int gameInitId = peer.gameInitId;
                    if (peer.RequestChallenge(peer.clientId, 500)) {
                        peer.Connect(SandboxDataChecksum(), 16000, 30);
                    }
                    peer.gameInitId = gameInitId;
                    peer.SendEmpty();
                } else if (d.kind == ACKNOWLEDGES) {
                    const std::string empty(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_EMPTY));
                    peer.SendChannel({}, koScriptedClient::Long(peer.serverSequence) +
                                             koScriptedClient::Long(peer.gameInitId) +
                                             koScriptedClient::Long(++d.acknowledged) + empty);
                } else if (d.kind == ANSWERS_PINGS) {
                    // The server's clock counts from its start; two seconds
                    // less than the time since then is a ping well in range.
                    const std::string answer(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE));
                    const int echoed = Sys_Milliseconds() - serverClock - 2000;
                    peer.SendChannel({}, peer.Unreliable(answer + koScriptedClient::Long(echoed)));
                } else {
                    peer.SendEmpty();
                }
            }
        }
        if (joined == 0 && now >= nextJoin) {
            nextJoin = now + 250;
            if (honest->RequestChallenge(0x2010, 300) && honest->Connect(SandboxDataChecksum(), 16000, 100)) {
                joined = Sys_Milliseconds();
                std::printf("an honest player got in %d ms after the server was full\n", joined - full);
            }
        }
        if (joined != 0 && now - joined >= frame * 16) {
            honest->SendChannel({}, honest->Unreliable(koScriptedClient::Usercmds(frame, 6)));
            frame++;
            if (now - joined < timeout * 1000) {
                readAtJoin = honest->snapshotsRead;
            }
        }
        honest->Receive(1);
    }
    run.ReadAvailable();
    std::printf(
        "slots given up %d ms after the server was full (handshakes), %d (acknowledgements), %d "
        "(ping answers), %d (keep-alives of a load)\n",
        kindDropped[HANDSHAKES], kindDropped[ACKNOWLEDGES], kindDropped[ANSWERS_PINGS], kindDropped[LOADS]);
    ASSERT_NE(joined, 0) << "no honest player in " << giveUpBound + 8000 << " ms\n" << run.output;
    EXPECT_FALSE(ToldDropped(*honest)) << run.output;
    EXPECT_GT(honest->snapshotsRead, readAtJoin) << run.output;
    // No dropped socket took a slot back with a new handshake at once.
    EXPECT_EQ(retakes, 0) << run.output;
    for (const Dead& d : dead) {
        EXPECT_EQ(d.dropped, d.kind != LOADS) << d.slot << " " << d.kind << run.output;
    }
}

// Peers in the game that read nothing and each send one packet of their
// kind at half the time-out, and nothing more until they are dropped: they
// go at their deadline, and their sockets are refused a new slot for the
// time-out. The control, a player whose line broke after playing, is let
// back at once.
TEST(ServerAbuseProgramTest, PeersTalkingWithoutPlayingGoAtTheirDeadlineAndStayOut) {
    koDedicatedRun run;
    const int timeout = 6;
    const int serverClock = Sys_Milliseconds();
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", std::to_string(timeout),
                                               "+set", "net_serverZombieTimeout", "1"});
    ASSERT_GT(port, 0) << run.output;
    enum Kind { HANDSHAKES, ACKNOWLEDGES, ANSWERS_PINGS, ONE_COMMAND, PLAYED_THEN_SILENT };
    const char* const names[] = {"handshakes", "acknowledges", "answers pings", "one command", "played"};
    std::vector<std::unique_ptr<koScriptedClient>> peers;
    for (int kind = HANDSHAKES; kind <= PLAYED_THEN_SILENT; kind++) {
        peers.push_back(Peer("127.0.9." + std::to_string(kind + 1), port));
        koScriptedClient& peer = *peers.back();
        ASSERT_TRUE(peer.Join(0x3300 + kind, SandboxDataChecksum())) << names[kind] << run.output;
        peer.acknowledgeSnapshots = kind == PLAYED_THEN_SILENT;
        peer.SendEmpty();
    }
    for (int frame = 0; frame < 30; frame++) {
        peers[PLAYED_THEN_SILENT]->SendChannel(
            {}, peers[PLAYED_THEN_SILENT]->Unreliable(koScriptedClient::Usercmds(frame, 1)));
        peers[PLAYED_THEN_SILENT]->Drain(16);
    }
    // Half the time-out on: far from both the line break's allowance and
    // the deadline.
    const int entered = Sys_Milliseconds();
    while (Sys_Milliseconds() - entered < timeout * 500) {
        for (auto& peer : peers) {
            peer->Receive(1);
        }
    }
    koScriptedClient& handshakes = *peers[HANDSHAKES];
    const int gameInitId = handshakes.gameInitId;
    ASSERT_TRUE(handshakes.RequestChallenge(handshakes.clientId)) << run.output;
    ASSERT_TRUE(handshakes.Connect(SandboxDataChecksum())) << handshakes.lastPrint << run.output;
    handshakes.gameInitId = gameInitId;
    handshakes.SendEmpty();
    peers[ACKNOWLEDGES]->SendChannel(
        {}, koScriptedClient::Long(peers[ACKNOWLEDGES]->serverSequence) +
                koScriptedClient::Long(peers[ACKNOWLEDGES]->gameInitId) + koScriptedClient::Long(1) +
                std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_EMPTY)));
    const int echoed = Sys_Milliseconds() - serverClock - 2000;
    peers[ANSWERS_PINGS]->SendChannel(
        {}, peers[ANSWERS_PINGS]->Unreliable(
                std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE)) +
                koScriptedClient::Long(echoed)));
    peers[ONE_COMMAND]->SendChannel({}, peers[ONE_COMMAND]->Unreliable(koScriptedClient::Usercmds(1, 1)));

    // Each hears of its drop (bounded by three time-outs), then asks again.
    for (int kind = HANDSHAKES; kind <= PLAYED_THEN_SILENT; kind++) {
        koScriptedClient& peer = *peers[kind];
        for (int i = 0; i < 3 * timeout * 10 && !ToldDropped(peer); i++) {
            peer.Receive(100);
        }
        ASSERT_TRUE(ToldDropped(peer)) << names[kind] << run.output;
        const bool back =
            peer.RequestChallenge(peer.clientId) && peer.Connect(SandboxDataChecksum(), 16000, 300);
        EXPECT_EQ(back, kind == PLAYED_THEN_SILENT) << names[kind] << " " << peer.lastPrint << run.output;
        if (kind != PLAYED_THEN_SILENT) {
            EXPECT_EQ(peer.lastPrint, "#str_07137") << names[kind];
        }
    }
}

// With one player in the game and one loading, one address's handshakes
// take every slot left. Each newcomer from elsewhere is told the server is
// full and gets in at a later try, as one of that address's slots not in
// the game gives way; the address's own new sockets take none of those
// slots back, though they ask before the newcomer; the player and the load,
// within their addresses' share, keep theirs.
TEST(ServerAbuseProgramTest, AnAddressPastItsShareOfSlotsNotInTheGameGivesThemUpToNewcomers) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverZombieTimeout", "1"});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.10.1", port);
    ASSERT_TRUE(player->Join(0x3400, SandboxDataChecksum())) << run.output;
    player->SendEmpty();
    auto loading = Peer("127.0.10.2", port);
    ASSERT_TRUE(loading->Join(0x3401, SandboxDataChecksum())) << run.output;
    loading->gameInitId = ID_MAP_LOAD;
    loading->SendEmpty();
    std::vector<std::unique_ptr<koScriptedClient>> holders;
    for (int i = 0; i < MAX_ASYNC_CLIENTS - 2; i++) {
        holders.push_back(Peer("127.0.10.3", port));
        ASSERT_TRUE(holders.back()->Join(0x3500 + i, SandboxDataChecksum())) << i << run.output;
    }
    for (int n = 0; n < 2; n++) {
        auto newcomer = Peer("127.0.10." + std::to_string(4 + n), port);
        ASSERT_TRUE(newcomer->RequestChallenge(0x3600 + n)) << run.output;
        EXPECT_FALSE(newcomer->Connect(SandboxDataChecksum(), 16000, 300));
        EXPECT_EQ(newcomer->lastPrint, "#str_04845");
        bool in = false;
        int retakes = 0;
        for (int i = 0; i < 40 && !in; i++) {
            auto again = Peer("127.0.10.3", port);
            retakes += again->RequestChallenge(0x3700 + 40 * n + i) &&
                               again->Connect(SandboxDataChecksum(), 16000, 100)
                           ? 1
                           : 0;
            loading->SendEmpty();
            player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(i, 1)));
            in = newcomer->RequestChallenge(0x3600 + n) &&
                 newcomer->Connect(SandboxDataChecksum(), 16000, 300);
            newcomer->Drain(200);
        }
        EXPECT_TRUE(in) << n << " " << newcomer->lastPrint << run.output;
        EXPECT_EQ(retakes, 0) << run.output;
    }
    player->Drain(100);
    loading->Drain(100);
    run.ReadAvailable();
    EXPECT_EQ(CountOccurrences(run.output, " #str_07137\n"), 2) << run.output;
    EXPECT_FALSE(ToldDropped(*player)) << run.output;
    EXPECT_FALSE(ToldDropped(*loading)) << run.output;
}

// Eight players behind one address join together and play, whatever the
// share of slots not in the game: it holds only while a newcomer waits.
TEST(ServerAbuseProgramTest, EightPlayersBehindOneAddressJoinTogether) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run);
    ASSERT_GT(port, 0) << run.output;
    std::vector<std::unique_ptr<koScriptedClient>> players;
    for (int i = 0; i < 8; i++) {
        players.push_back(Peer("127.0.11.1", port));
        ASSERT_TRUE(players.back()->Join(0x3800 + i, SandboxDataChecksum())) << i << run.output;
    }
    for (auto& player : players) {
        player->SendEmpty();
        player->Drain(50);
    }
    for (int frame = 0; frame < 20; frame++) {
        for (auto& player : players) {
            player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(frame, 1)));
            player->Receive(5);
        }
    }
    for (auto& player : players) {
        EXPECT_GT(player->snapshotsRead, 0) << player->slot << run.output;
    }
    EXPECT_EQ(ReadInfoAnswer(Peer("127.0.11.2", port)->GetInfo()).names.size(), 8u) << run.output;
}

// One forged packet for each channel identifier, from the player's own
// address and port, with a sequence near the top of the range: the player
// plays on, snapshots flowing, for three times the time-out.
TEST(ServerAbuseProgramTest, AForgedSequenceSweepDoesNotCutAPlayerOff) {
    koDedicatedRun run;
    const int timeout = 2;
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", std::to_string(timeout)});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.6.7", port);
    ASSERT_TRUE(player->Join(0x200b, SandboxDataChecksum())) << run.output;
    const std::string forged = koScriptedClient::Long(0x7ffffff0) + std::string(8, '\0');
    const int start = Sys_Milliseconds();
    int frame = 0;
    bool swept = false;
    int readBefore = 0;
    for (int now = start; now - start < (3 * timeout + 1) * 1000; now = Sys_Milliseconds()) {
        if (now - start >= frame * 16) {
            player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(frame, 6)));
            frame++;
        }
        if (!swept && now - start >= 1000) {
            swept = true;
            for (int id = 0; id < 32768; id++) {
                player->Send(koScriptedClient::Short(id) + forged);
            }
            player->Send(koScriptedClient::Short(player->clientId) + forged);
        }
        player->Receive(4);
        if (now - start < 3 * timeout * 1000) {
            readBefore = player->snapshotsRead;
        }
    }
    run.ReadAvailable();
    EXPECT_EQ(run.output.find("#str_07137"), std::string::npos) << run.output;
    EXPECT_GT(player->snapshotsRead - readBefore, 0) << run.output;
}

// Junk from the player's own address, port and identifier, its sequence
// climbing 32 at a time from 1 (about two thousand packets a second): once
// past the player's own sequence each step lay within reach and was taken,
// junk body and all, walking the channel away from the player. The player
// plays on for twice the time-out, its snapshots flowing as before.
TEST(ServerAbuseProgramTest, JunkClimbingPastAPlayersSequenceLeavesItPlaying) {
    koDedicatedRun run;
    const int timeout = 2;
    const int port = StartScriptedServer(run, {"+set", "net_serverClientTimeout", std::to_string(timeout)});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.6.8", port);
    ASSERT_TRUE(player->Join(0x200c, SandboxDataChecksum())) << run.output;
    const int window = timeout * 1000;
    const int start = Sys_Milliseconds();
    int frame = 0;
    int forged = 0;
    unsigned junk = 12345;
    const int readAtStart = player->snapshotsRead;
    int quiet = -1;  // snapshots over the window before the climb
    int readInLastWindow = 0;
    for (int now = start; now - start < 3 * window; now = Sys_Milliseconds()) {
        const int elapsed = now - start;
        if (elapsed >= frame * 16) {
            player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(frame, 6)));
            frame++;
        }
        if (elapsed >= window) {
            if (quiet < 0) {
                quiet = player->snapshotsRead - readAtStart;
            }
            while (forged < 2 * (elapsed - window)) {
                std::string body;
                for (int i = 0; i < 8; i++) {
                    junk = junk * 1103515245u + 12345u;
                    body += static_cast<char>(junk >> 24);
                }
                player->Send(koScriptedClient::Short(player->clientId) +
                             koScriptedClient::Long(1 + 32 * forged) + body);
                forged++;
            }
        }
        if (elapsed < 2 * window) {
            readInLastWindow = player->snapshotsRead;
        }
        player->Receive(4);
    }
    const int climbing = player->snapshotsRead - readInLastWindow;
    run.ReadAvailable();
    EXPECT_GT(quiet, 0) << run.output;
    EXPECT_EQ(run.output.find("#str_07137"), std::string::npos) << run.output;
    EXPECT_FALSE(ToldDropped(*player)) << run.output;
    // Snapshots come at the rate they came before the climb, give or take
    // the machine's load.
    EXPECT_GE(climbing, quiet / 2) << forged << " forged; " << quiet << " before, " << climbing
                                   << " while climbing\n"
                                   << run.output;
}

// A player's name reaches the server's status, and through it an operator,
// without its control bytes: no bell, no carriage return, no terminal
// escape, no forged line of its own; its quotes and semicolons are shown.
TEST(ServerAbuseProgramTest, NamesInTheServersStatusAreCleaned) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run, {"+set", "net_serverRemoteConsolePassword", "Secret"});
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.0.1", port);
    ASSERT_TRUE(player->Join(0x2008, SandboxDataChecksum())) << run.output;
    const std::string name =
        "\x07"
        "Bell \"Ace\"; B\r\x1b[2J\nrcon from 10.0.0.1: quit";
    player->SendChannel(
        {std::string(1, static_cast<char>(CLIENT_RELIABLE_MESSAGE_CLIENTINFO)) +
         koScriptedClient::Dict({{"ui_name", name}})},
        player->Unreliable(std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_EMPTY))));
    koServerInfoAnswer info;
    for (int i = 0; i < 20 && (info.names.empty() || info.names[0] == "Player"); i++) {
        info = ReadInfoAnswer(Peer("127.0.6.3", port)->GetInfo());
    }
    ASSERT_EQ(info.names.size(), 1u) << run.output;

    auto tool = Peer("127.0.6.4", port);
    tool->Send(Rcon("Secret", "serverInfo"));
    std::string text;
    for (std::string packet = tool->Receive(3000); IsPrint(packet); packet = tool->Receive(500)) {
        text += PrintText(packet);
    }
    EXPECT_NE(text.find("client  0: Bell \"Ace\"; B[2Jrcon from 10.0.0.1: quit, ping = "), std::string::npos)
        << text;
    for (const char raw : {'\x07', '\r', '\x1b'}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << static_cast<int>(raw);
    }
    EXPECT_EQ(text.find("\nrcon from"), std::string::npos) << text;
}

// A client's first user commands on a map repeat the frames before its
// frame 0, as the engine's client sends them after a map change: they are
// taken without a warning, while frames no client can send still are not.
TEST(ServerAbuseProgramTest, AClientsFirstCommandsOnAMapAreTakenWithoutAWarning) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run);
    ASSERT_GT(port, 0) << run.output;
    auto player = Peer("127.0.0.1", port);
    ASSERT_TRUE(player->Join(0x2009, SandboxDataChecksum())) << run.output;
    player->SendEmpty();
    player->Drain(100);
    player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(0, 6)));
    player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(3, 6)));
    player->SendChannel({}, player->Unreliable(koScriptedClient::Usercmds(-1, 1)));
    ASSERT_TRUE(run.WaitFor("client 0 sent user commands for frame -1 at server frame ")) << run.output;
    EXPECT_EQ(CountOccurrences(run.output, "sent user commands for frame"), 1) << run.output;
}

}  // namespace
