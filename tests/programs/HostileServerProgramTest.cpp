// The real client against a server that means harm, or anyone who can send
// as one, scripted packet by packet over 127.0.0.1: what one snapshot, the
// server's dictionaries, a LAN full of forged answers, another program on
// the server's host or a server that never stops changing maps can make
// the client do is bounded, and the client goes on sending its commands
// throughout.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "framework/async/AsyncClient.h"
#include "framework/async/AsyncProtocol.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "programs/SampleGame.h"
#include "support/OpenALTestDevice.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"
#include "support/ScriptedServer.h"
#include "support/Xvfb.h"
#include "sys/Sys.h"

#ifdef TW_TARNWICK_PATH

namespace {

// A server up for five and a half days, and the game time of a frame of its
// clock, 16 ms each.
constexpr int START_FRAME = 30000000;
int TimeOf(long long frame) {
    return static_cast<int>(frame * 16);
}

class HostileServerProgramTest : public ::testing::Test {
protected:
    // The client, on a terminal to take typed commands, joins the scripted
    // server and plays: it is in the game once it sends user commands.
    void SetUp() override {
        TW_REQUIRE_XVFB();
        // With no sound device the client probes for one now and then, a
        // stall of its frames the scan's timing tests would feel.
        UseOpenALNullDevice();
        ASSERT_TRUE(server.IsOpen());
        client.program = TW_TARNWICK_PATH;
        std::vector<std::string> args = {"+set", "developer", "1"};
        const std::vector<std::string> extra = ExtraArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"+connect", "127.0.0.1:" + std::to_string(server.Port())});
        ASSERT_TRUE(client.StartOnTerminal(SampleClientArgs(client.install, args)));
        // The client's output is read all the while: on a full terminal it
        // would stop.
        bool admitted = false;
        for (int i = 0; i < 300 && !admitted; i++) {
            client.ReadAvailable();
            admitted = server.Admit({{"si_map", TW_SAMPLE_MAP}, {"si_name", "scripted"}}, START_FRAME,
                                    TimeOf(START_FRAME), 100);
        }
        ASSERT_TRUE(admitted) << client.output;
        for (int i = 0; i < 600 && server.usercmdMessages == 0; i++) {
            client.ReadAvailable();
            server.SendSnapshot(START_FRAME, TimeOf(START_FRAME));
            server.Receive(100);
        }
        ASSERT_GT(server.usercmdMessages, 0) << client.output;
        ASSERT_TRUE(Play(10)) << client.output;
    }

    // Plays until `text` shows in the output after `from`; false when it did
    // not within `seconds` of the clock. What the client says by the clock
    // (a second's report) takes a number of frames that depends on the
    // machine's load.
    bool PlayUntilShown(const std::string& text, size_t from, int seconds = 30) {
        const auto began = std::chrono::steady_clock::now();
        while (client.output.find(text, from) == std::string::npos &&
               std::chrono::steady_clock::now() - began < std::chrono::seconds(seconds)) {
            if (!Play(1)) {
                return false;
            }
            client.ReadAvailable();
        }
        return client.output.find(text, from) != std::string::npos;
    }

    // Settings the client starts with besides the fixture's.
    virtual std::vector<std::string> ExtraArgs() const { return {}; }

    // Answers the client's next `messages` user command messages with
    // snapshots a little behind its frame, as a server on time does; false
    // when the client stopped sending them.
    bool Play(int messages) {
        for (int i = 0; i < messages; i++) {
            if (!Next()) {
                return false;
            }
            server.SendSnapshot(server.clientFrame - 2, TimeOf(server.clientFrame - 2));
        }
        return true;
    }
    // The client's next user command message, its output read meanwhile:
    // a program whose terminal is full stops. A client that freezes never
    // sends it; one sharing two cores with other sanitized programs may take
    // several seconds to.
    bool Next() {
        for (int i = 0; i < 400; i++) {
            client.ReadAvailable();
            if (server.Receive(50)) {
                return true;
            }
        }
        return false;
    }

    koScriptedServer server;
    koDedicatedRun client;
};

// The game frame of a snapshot two billion frames behind or ahead of the
// client's, with the time of a snapshot on time, is dropped; twenty
// million frames either way is a reset. Neither makes the client predict
// the frames in between: its next commands come at once, from the frame it
// was at or from the snapshot's.
TEST_F(HostileServerProgramTest, ASnapshotFarFromTheClientsFrameNeitherFreezesNorStopsIt) {
    struct Jump {
        long long frames;
        bool taken;
    };
    const Jump jumps[] = {
        {-2000000000LL, false},
        {2000000000LL, false},
        {-20000000LL, true},
        {20000000LL, true},
    };
    for (const Jump& jump : jumps) {
        ASSERT_TRUE(Next()) << jump.frames << client.output;
        const long long at = server.clientFrame;
        const long long target = at + jump.frames;
        server.SendSnapshot(static_cast<int>(static_cast<unsigned>(target & 0xffffffffLL)), TimeOf(at - 2));
        // Commands sent after the client answered the ping that followed
        // the snapshot show what the snapshot did.
        const int ping = server.snapshotSequence;
        server.SendPing(ping);
        for (int i = 0; i < 100 && server.pingAnswered != ping; i++) {
            ASSERT_TRUE(Next()) << jump.frames << client.output;
        }
        ASSERT_TRUE(Next()) << jump.frames << client.output;
        const long long now = server.clientFrame;
        const long long from = jump.taken ? target : at;
        EXPECT_GE(now, from) << jump.frames;
        EXPECT_LE(now, from + 64) << jump.frames;
        // Back on the client's clock for the next jump.
        ASSERT_TRUE(Play(20)) << jump.frames << client.output;
    }
}

// A server that keeps adding keys to the client's own info, another
// player's and the synced cvars, over half a megabyte of them, grows none past its
// bound; each cut is warned about once, and the client plays on.
TEST_F(HostileServerProgramTest, DictionariesThatKeepGrowingAreCutWithOneWarningEach) {
    const std::string value(240, 'x');
    int queued = 0;
    for (int round = 0; round < 40; round++) {
        for (int kind = 0; kind < 3; kind++) {
            koDict added;
            for (int k = 0; k < 20; k++) {
                // Keys and values of their own: the dictionary shares equal texts.
                const std::string key =
                    "ui_k" + std::to_string(round) + "_" + std::to_string(kind) + "_" + std::to_string(k);
                added.Set(key.c_str(), (key + value).c_str());
            }
            byte buffer[8192];
            koBitMsg msg;
            msg.Init(buffer, sizeof(buffer));
            if (kind < 2) {
                msg.WriteByte(SERVER_RELIABLE_MESSAGE_CLIENTINFO);
                msg.WriteByte(kind == 0 ? 0 : 5);
                msg.WriteBits(1, 1);
            } else {
                msg.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
            }
            msg.WriteDeltaDict(added, nullptr);
            const std::string message(reinterpret_cast<const char*>(msg.GetReadData()),
                                      static_cast<size_t>(msg.GetCurSize()));
            while (!server.QueueReliable(message)) {
                ASSERT_TRUE(Play(1)) << round << client.output;
            }
            queued += msg.GetCurSize();
        }
        ASSERT_TRUE(Play(1)) << round << client.output;
    }
    ASSERT_TRUE(Play(60)) << client.output;
    EXPECT_GT(queued, 512 * 1024);
    const std::string& out = client.output;
    for (const std::string& cut : {std::string(" beyond the 8192 bytes of all players': cut"),
                                   std::string("server sent synced cvars over 4096 bytes: cut")}) {
        EXPECT_NE(out.find(cut), std::string::npos) << cut << out;
        EXPECT_EQ(out.find(cut), out.rfind(cut)) << cut;
    }
}

// A "print" as a server sends it: a refusal carries its reason.
std::string Print(int type, int reason, const std::string& text) {
    std::string body = koScriptedClient::Long(type);
    if (type == SERVER_PRINT_GAMEDENY) {
        body += koScriptedClient::Long(reason);
    }
    return koScriptedClient::Connectionless("print", body + koScriptedClient::String(text));
}

// Another program on the server's host, from a port of its own, tells the
// playing client the server's refusal, its password request and its "bad
// challenge": each is refused unprinted, and none raises a box or a prompt
// or starts a reconnect; the client plays on. The same refusal from the
// server's own socket does end the session.
TEST_F(HostileServerProgramTest, PrintsFromAnotherPortOfTheServersHostLeaveTheSessionAlone) {
    koScriptedClient poser("127.0.0.1", server.client.port);
    ASSERT_TRUE(poser.IsOpen());
    const size_t start = client.output.size();
    struct Forged {
        int type;
        int reason;
        const char* text;
    } forged[] = {
        {SERVER_PRINT_GAMEDENY, 3, "forged refusal"},
        {SERVER_PRINT_GAMEDENY, 1, "forged password request"},
        {SERVER_PRINT_BADCHALLENGE, 0, "forged bad challenge"},
    };
    const std::string refused = "got message 'print' from bad source: localhost:";
    int count = 0;
    for (const Forged& f : forged) {
        poser.Send(Print(f.type, f.reason, f.text));
        count++;
        for (int i = 0; i < 400 && CountOccurrences(client.output.substr(start), refused) < count; i++) {
            ASSERT_TRUE(Play(1)) << f.text << client.output;
        }
        ASSERT_EQ(CountOccurrences(client.output.substr(start), refused), count) << client.output;
        ASSERT_TRUE(Play(20)) << f.text << client.output;
    }
    const std::string after = client.output.substr(start);
    for (const Forged& f : forged) {
        EXPECT_EQ(after.find(f.text), std::string::npos) << after;
    }
    EXPECT_EQ(after.find("MessageBox"), std::string::npos) << after;
    EXPECT_EQ(after.find("sending challenge"), std::string::npos) << after;

    server.SendRaw(Print(SERVER_PRINT_GAMEDENY, 3, "refused by the server"));
    EXPECT_TRUE(client.WaitFor("MessageBox: Connection refused - refused by the server\n")) << client.output;
}

// "disconnect" as from the server's own socket, which anyone who forges a
// source address can send, is refused while the server's channel packets
// keep coming, and the client plays on. A server sends it only to a peer it
// no longer serves: once its channel falls quiet, the packet it answers each
// of the client's with ends the game with the box that says so.
TEST_F(HostileServerProgramTest, ADisconnectIsTakenOnlyOnceTheServersChannelFallsQuiet) {
    const size_t start = client.output.size();
    const std::string disconnect = koScriptedClient::Connectionless("disconnect", "");
    const std::string refused = "Disconnect packet from unknown server.\n";
    for (int sent = 1; sent <= 3; sent++) {
        server.SendRaw(disconnect);
        for (int i = 0; i < 400 && CountOccurrences(client.output.substr(start), refused) < sent; i++) {
            ASSERT_TRUE(Play(1)) << client.output;
        }
        ASSERT_EQ(CountOccurrences(client.output.substr(start), refused), sent) << client.output;
    }
    ASSERT_TRUE(Play(20)) << client.output;
    EXPECT_EQ(client.output.find("MessageBox", start), std::string::npos) << client.output;

    const std::string box = "MessageBox:  - The server closed the connection.\n";
    for (int i = 0; i < 400 && client.output.find(box, start) == std::string::npos; i++) {
        server.Receive(50, false);
        server.SendRaw(disconnect);
        client.ReadAvailable();
    }
    EXPECT_NE(client.output.find(box, start), std::string::npos) << client.output;
}

// A client that gives its server up after two seconds of silence.
class ForgedSequenceProgramTest : public HostileServerProgramTest {
protected:
    std::vector<std::string> ExtraArgs() const override { return {"+set", "net_clientServerTimeout", "2"}; }
};

// A packet with the server's identifier and a sequence near the top of the
// range, sent as one from the server's host and port (anyone can send as
// that), is not taken: the client plays on with the server's real packets
// for two and a half times its time-out.
TEST_F(ForgedSequenceProgramTest, AForgedSequenceJumpDoesNotCutTheClientOff) {
    const size_t start = client.output.size();
    server.SendRaw(koScriptedClient::Short(server.serverId) + koScriptedClient::Long(0x7ffffff0) +
                   std::string(8, '\0'));
    const int from = Sys_Milliseconds();
    while (Sys_Milliseconds() - from < 5000) {
        ASSERT_TRUE(Play(1)) << client.output;
    }
    EXPECT_EQ(client.output.find("Connection lost", start), std::string::npos) << client.output;
}

// Junk as from the server's host and port with the server's identifier, its
// sequence climbing 32 at a time from 1 (about two thousand packets a
// second): once past the server's own sequence each step lay within reach
// and was taken, walking the client's channel away from the server's real
// packets until the client gave the server up. It plays on with them for
// two and a half times its time-out.
TEST_F(ForgedSequenceProgramTest, JunkClimbingPastTheServersSequenceDoesNotCutTheClientOff) {
    const size_t start = client.output.size();
    const int from = Sys_Milliseconds();
    int forged = 0;
    unsigned junk = 54321;
    for (int elapsed = 0; elapsed < 5000; elapsed = Sys_Milliseconds() - from) {
        ASSERT_TRUE(Play(1)) << forged << " forged\n" << client.output;
        while (forged < 2 * elapsed) {
            std::string body;
            for (int i = 0; i < 8; i++) {
                junk = junk * 1103515245u + 12345u;
                body += static_cast<char>(junk >> 24);
            }
            server.SendRaw(koScriptedClient::Short(server.serverId) +
                           koScriptedClient::Long(1 + 32 * forged) + body);
            forged++;
        }
    }
    EXPECT_EQ(client.output.find("Connection lost", start), std::string::npos) << client.output;
}

// A reliable print as a server queues it.
std::string ReliablePrint(const std::string& text) {
    return std::string(1, static_cast<char>(SERVER_RELIABLE_MESSAGE_PRINT)) + text + '\0';
}

// The server's prints, reliable and connectionless, carry terminal escapes
// and carriage returns that would forge a line of the client's own: they
// reach the console without a control character, the forged line inside
// the line the server sent. The same forgery from another port of the
// server's host is not printed at all. A server that prints as fast as its
// channel carries puts a bounded share of it on the console, and the client
// says how much it left out.
TEST_F(HostileServerProgramTest, ServerTextReachesTheConsoleCleanedAndBounded) {
    const size_t start = client.output.size();
    const std::string forged = "rcon from 10.9.8.7:28004: kick ";
    while (!server.QueueReliable(ReliablePrint("reliable\x1b[2J\x1b]0;owned\x07\r" + forged + "0"))) {
        ASSERT_TRUE(Play(1)) << client.output;
    }
    server.SendRaw(Print(SERVER_PRINT_RCON, 0, "connectionless\x1b[31m\r" + forged + "1"));
    koScriptedClient poser("127.0.0.1", server.client.port);
    ASSERT_TRUE(poser.IsOpen());
    poser.Send(Print(SERVER_PRINT_RCON, 0, forged + "2"));
    const std::string shown[] = {"reliable[2J]0;owned" + forged + "0\n",
                                 "connectionless[31m" + forged + "1\n",
                                 "got message 'print' from bad source"};
    for (const std::string& text : shown) {
        for (int i = 0; i < 200 && client.output.find(text, start) == std::string::npos; i++) {
            ASSERT_TRUE(Play(1)) << client.output;
        }
        EXPECT_NE(client.output.find(text, start), std::string::npos) << text << client.output.substr(start);
    }
    std::string after = client.output.substr(start);
    EXPECT_EQ(after.find(forged + "2"), std::string::npos) << after;
    EXPECT_EQ(after.find("\n" + forged), std::string::npos) << after;
    for (const char control : {'\x1b', '\r', '\x07'}) {
        EXPECT_EQ(after.find(control), std::string::npos) << static_cast<int>(control) << after;
    }

    // Prints of a whole line each, as many as the channel takes, for three
    // seconds.
    const std::string flood = ReliablePrint("flood " + std::string(1100, 'f'));
    const size_t floodStart = client.output.size();
    const auto began = std::chrono::steady_clock::now();
    double seconds = 0;
    int queued = 0;
    while (seconds < 3) {
        while (server.QueueReliable(flood)) {
            queued++;
        }
        ASSERT_TRUE(Play(1)) << client.output.substr(floodStart, 4096);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    const size_t bytes = client.output.size() - floodStart;
    const int lines = CountOccurrences(client.output.substr(floodStart), "flood ");
    std::printf("server prints: %d queued, %d lines and %zu bytes on the console in %.1f s (%.1f kB/s)\n",
                queued, lines, bytes, seconds, bytes / seconds / 1024);
    // What the budget allows in that time, counted in its line units.
    const double units =
        koAsyncClient::SERVER_PRINT_BURST + koAsyncClient::SERVER_PRINT_LINES_PER_SECOND * (seconds + 1);
    EXPECT_GT(queued, lines);
    EXPECT_LE(static_cast<double>(bytes), units * koAsyncClient::SERVER_PRINT_LINE_CHARS + 4096);
    EXPECT_TRUE(PlayUntilShown("lines from the server left out\n", floodStart)) << client.output;
}

// A server that sends unreliable messages of a kind the client does not
// know, 1,000 a second: the lines they print share the bound of the
// server's text, and the count of those left out is said.
TEST_F(HostileServerProgramTest, UnknownMessagesPrintWithinTheServerTextBound) {
    const size_t start = client.output.size();
    const auto began = std::chrono::steady_clock::now();
    double seconds = 0;
    int sent = 0;
    // What the budget lets through in that time, counted in lines.
    const auto allowed = [](double s) {
        return koAsyncClient::SERVER_PRINT_BURST + koAsyncClient::SERVER_PRINT_LINES_PER_SECOND * (s + 1);
    };
    // At most 64 between two snapshots, so that none of them is lost in the
    // client's receive buffer: the client waits for them. A client slowed by
    // a loaded machine takes fewer a second, so the sending goes on until
    // more were sent than the budget could let through.
    while ((seconds < 3 || sent <= allowed(seconds)) && seconds < 120) {
        for (int burst = 0; burst < 64 && sent < seconds * 1000; burst++, sent++) {
            server.SendUnreliable(0x7e);
        }
        ASSERT_TRUE(Play(1)) << client.output.substr(start, 4096);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    const bool saidLeftOut = PlayUntilShown("lines from the server left out\n", start);
    const int lines =
        CountOccurrences(client.output.substr(start), "unknown unreliable server message 126\n");
    std::printf("unknown messages: %d sent in %.1f s, %d lines printed\n", sent, seconds, lines);
    EXPECT_GT(lines, 0);
    EXPECT_GT(sent, allowed(seconds));
    // Lines may still print while the count of those left out is awaited.
    EXPECT_LE(lines,
              allowed(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()));
    EXPECT_TRUE(saidLeftOut) << client.output.substr(start, 4096);
}

// The remote console's answer to this client's command arrives whole,
// however many lines it has, without its control bytes; the same lines as
// an ordinary print share the server text's bound.
TEST_F(HostileServerProgramTest, RemoteConsoleAnswersArriveWhole) {
    const auto answer = [this](int type, const std::string& tag) {
        std::string packetText;
        for (int i = 0; i < 600; i++) {
            const std::string line = tag + " " + std::to_string(i) + (i == 7 ? "\x1b[2J\r" : "") + "\n";
            if (packetText.size() + line.size() > 951) {
                server.SendRaw(Print(type, 0, packetText));
                packetText.clear();
            }
            packetText += line;
        }
        server.SendRaw(Print(type, 0, packetText));
    };
    client.Type("rcon listCvars\n");
    ASSERT_TRUE(Play(10)) << client.output;
    const size_t start = client.output.size();
    answer(SERVER_PRINT_RCON, "t_cvar");
    for (int i = 0; i < 200 && client.output.find("t_cvar 599\n", start) == std::string::npos; i++) {
        ASSERT_TRUE(Play(1)) << client.output.substr(start, 4096);
    }
    const std::string shown = client.output.substr(start);
    EXPECT_EQ(CountOccurrences(shown, "t_cvar "), 600) << shown.substr(0, 4096);
    EXPECT_NE(shown.find("t_cvar 7[2J\n"), std::string::npos);
    for (const char control : {'\x1b', '\r'}) {
        EXPECT_EQ(shown.find(control), std::string::npos) << static_cast<int>(control);
    }

    answer(SERVER_PRINT_MISC, "t_misc");
    EXPECT_TRUE(PlayUntilShown("lines from the server left out\n", start))
        << client.output.substr(start, 4096);
    EXPECT_LT(CountOccurrences(client.output.substr(start), "t_misc "), 600);
}

// The loads the client has begun.
int MapLoads(const std::string& output) {
    const std::string line = "--------- Map Initialization ---------";
    int count = 0;
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
        count++;
    }
    return count;
}

// How the flood ends: a quit typed as the first load shows or once two
// loads have shown, a signal, or the client leaving by itself.
enum class FloodEnd { TypedQuit, TypedQuitLater, Signal, LeftByTheClient };

class MapFloodProgramTest : public HostileServerProgramTest,
                            public ::testing::WithParamInterface<FloodEnd> {};

// A server that sends game inits in bursts, far more than the client
// loads between two of them, so that the next is always waiting when a
// load returns. Each load ends the client's frame: a quit typed or a
// signal given once the client loads is taken within a frame; left alone,
// the client leaves the server after a bounded number of loads and says
// why.
TEST_P(MapFloodProgramTest, AServerThatKeepsChangingMapsCannotHoldTheClientInLoads) {
    const FloodEnd end = GetParam();
    const int before = MapLoads(client.output);
    const std::string left = koAsyncClient::MAP_LOADS_TOO_FAST;
    int actedAt = -1;
    int status = -1;
    std::chrono::steady_clock::time_point typed;
    for (int burst = 0; burst < 100 && status == -1 && client.output.find(left) == std::string::npos;
         burst++) {
        for (int k = 0; k < 20; k++) {
            server.SendGameInit({{"si_map", TW_SAMPLE_MAP}}, START_FRAME, TimeOf(START_FRAME));
        }
        client.ReadAvailable();
        const int actAfter = end == FloodEnd::TypedQuitLater ? 2 : 1;
        if (end != FloodEnd::LeftByTheClient && actedAt < 0 && MapLoads(client.output) - before >= actAfter) {
            actedAt = MapLoads(client.output) - before;
            if (end == FloodEnd::TypedQuit || end == FloodEnd::TypedQuitLater) {
                typed = std::chrono::steady_clock::now();
                client.Type("quit\n");
            } else {
                kill(client.pid, SIGTERM);
            }
        }
        status = client.Finish(50);
    }
    const int loads = MapLoads(client.output) - before;
    // The load under way when the test acted may not have shown yet, and
    // one more may run in the frame the quit arrived in.
    switch (end) {
        case FloodEnd::TypedQuit:
        case FloodEnd::TypedQuitLater:
            EXPECT_EQ(status, 0) << client.output;
            EXPECT_LE(loads, actedAt + 2) << client.output;
            EXPECT_EQ(client.output.find(left), std::string::npos) << client.output;
            std::printf("quit typed after %d loads: %d loads, %.1f s to end\n", actedAt, loads,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - typed).count());
            break;
        case FloodEnd::Signal:
            EXPECT_EQ(status, 128 + SIGTERM) << client.output;
            EXPECT_EQ(client.output.find("bailing out"), std::string::npos) << client.output;
            EXPECT_LE(loads, actedAt + 2) << client.output;
            break;
        case FloodEnd::LeftByTheClient:
            EXPECT_NE(client.output.find("MessageBox: Connection lost - " + left), std::string::npos)
                << client.output;
            // The load of the connection and the flood's, within the bound.
            EXPECT_LE(loads + 1, koAsyncClient::MAP_LOAD_LIMIT) << client.output;
            kill(client.pid, SIGTERM);
            EXPECT_EQ(client.Finish(5000), 128 + SIGTERM) << client.output;
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, MapFloodProgramTest,
                         ::testing::Values(FloodEnd::TypedQuit, FloodEnd::TypedQuitLater, FloodEnd::Signal,
                                           FloodEnd::LeftByTheClient));

// Starts the real client connecting to the stand-in, on the stand-in's mod
// from the start so that its answer reloads nothing, and waits for the
// client's first challenge, which tells the stand-in where it listens.
void ConnectToTheStandIn(koDedicatedRun& client, koScriptedServer& server, bool onTerminal,
                         const std::vector<std::string>& extra = {}) {
    client.program = TW_TARNWICK_PATH;
    std::vector<std::string> settings = {"+set", "developer", "1", "+set", "fs_game", ""};
    settings.insert(settings.end(), extra.begin(), extra.end());
    settings.insert(settings.end(), {"+connect", "127.0.0.1:" + std::to_string(server.Port())});
    const std::vector<std::string> args = SampleClientArgs(client.install, settings);
    ASSERT_TRUE(onTerminal ? client.StartOnTerminal(args) : client.StartOnPipe(args));
    bool heard = false;
    for (int i = 0; i < 300 && !heard; i++) {
        client.ReadAvailable();
        heard = server.AwaitChallenge(100);
    }
    ASSERT_TRUE(heard) << client.output;
}

// The client joins a server that is slow to answer; meanwhile another
// program on the server's host answers the challenge, and then the
// connect, as the server would. Neither is taken: the client joins the
// server it asked and never sends the other program a thing.
TEST(ServerImpostorProgramTest, AnotherPortOfTheServersHostCannotAnswerTheHandshake) {
    TW_REQUIRE_XVFB();
    koScriptedServer server;
    ASSERT_TRUE(server.IsOpen());
    koDedicatedRun client;
    ConnectToTheStandIn(client, server, false);
    if (HasFatalFailure()) {
        return;
    }

    koScriptedClient impostor("127.0.0.1", server.client.port);
    ASSERT_TRUE(impostor.IsOpen());
    impostor.Send(koScriptedClient::Connectionless(
        "challengeResponse", koScriptedClient::Long(0x5eed) + koScriptedClient::Short(server.serverId) +
                                 koScriptedClient::String("") + koScriptedClient::String("")));
    ASSERT_TRUE(client.WaitFor("got message 'challengeResponse' from bad source")) << client.output;

    server.AnswerChallenge();
    ASSERT_TRUE(client.WaitFor("received challenge response 0x5eed from")) << client.output;
    impostor.Send(koScriptedClient::Connectionless(
        "connectResponse", koScriptedClient::Long(0) + koScriptedClient::Long(1) + koScriptedClient::Long(0) +
                               koScriptedClient::Long(0) +
                               koScriptedClient::Dict({{"si_map", TW_SAMPLE_MAP}})));
    ASSERT_TRUE(client.WaitFor("Connect response from a different server.\n")) << client.output;

    bool admitted = false;
    for (int i = 0; i < 300 && !admitted; i++) {
        client.ReadAvailable();
        admitted = server.Admit({{"si_map", TW_SAMPLE_MAP}}, START_FRAME, TimeOf(START_FRAME), 100);
    }
    ASSERT_TRUE(admitted) << client.output;
    for (int i = 0; i < 600 && server.usercmdMessages == 0; i++) {
        client.ReadAvailable();
        server.SendSnapshot(START_FRAME, TimeOf(START_FRAME));
        server.Receive(100);
    }
    EXPECT_GT(server.usercmdMessages, 0) << client.output;
    EXPECT_TRUE(impostor.Receive(0).empty());
}

// A pure server whose archives the client lacks offers them for download:
// a mod's "mymod/pak001.pk4" is taken, a name that climbs out of the save
// path is refused.
TEST(ServerDownloadProgramTest, AModsPakArchiveIsOfferedAndAClimbingNameRefused) {
    TW_REQUIRE_XVFB();
    koScriptedServer server;
    ASSERT_TRUE(server.IsOpen());
    koDedicatedRun client;
    ConnectToTheStandIn(client, server, false, {"+set", "net_clientDownload", "2"});
    if (HasFatalFailure()) {
        return;
    }
    server.AnswerChallenge();
    bool connecting = false;
    for (int i = 0; i < 300 && !connecting; i++) {
        client.ReadAvailable();
        connecting = server.AwaitConnectionless("connect", 100);
    }
    ASSERT_TRUE(connecting) << client.output;
    // Two archives and a game-code archive the client has none of.
    using S = koScriptedClient;
    server.SendRaw(
        S::Connectionless("pureServer", S::Long(0x1111) + S::Long(0x2222) + S::Long(0) + S::Long(0x600d)));
    std::string request;
    bool asked = false;
    for (int i = 0; i < 300 && !asked; i++) {
        client.ReadAvailable();
        asked = server.AwaitConnectionless("downloadRequest", 100, &request);
    }
    ASSERT_TRUE(asked) << client.output;
    // After the challenge and the client identifier.
    ASSERT_GE(request.size(), 10u);
    int id = 0;
    memcpy(&id, request.data() + 6, sizeof(id));
    const auto offer = [](const char* name, const char* url) {
        return std::string(1, static_cast<char>(SERVER_PAK_YES)) + S::String(name) + S::String(url) +
               S::Long(100);
    };
    server.SendRaw(S::Connectionless(
        "downloadInfo", S::Long(id) + std::string(1, static_cast<char>(SERVER_DL_LIST)) +
                            std::string(1, static_cast<char>(SERVER_PAK_NO)) + S::String("game.pk4") +
                            offer("mymod/pak001.pk4", "http://127.0.0.1/pak001.pk4") +
                            offer("../x.pk4", "http://127.0.0.1/x.pk4") +
                            std::string(1, static_cast<char>(SERVER_PAK_END))));
    EXPECT_TRUE(client.WaitFor("download mymod/pak001.pk4 from http://127.0.0.1/pak001.pk4 ( 0x1111 )\n"))
        << client.output;
    EXPECT_TRUE(client.WaitFor("refused download of ../x.pk4 from http://127.0.0.1/x.pk4")) << client.output;
    EXPECT_EQ(client.output.find("refused download of mymod"), std::string::npos) << client.output;
    kill(client.pid, SIGTERM);
    client.Finish();
}

// The first group of `pattern` in the output after `from`, once it shows;
// empty when it did not in time.
std::string WaitForMatch(koDedicatedRun& run, size_t from, const std::regex& pattern,
                         int maxMilliseconds = 20000) {
    for (int waited = 0; waited <= maxMilliseconds; waited += 100) {
        const std::string since = run.output.substr(from);
        std::smatch match;
        if (std::regex_search(since, match, pattern)) {
            return match[1].str();
        }
        // No output of the client holds this byte: a bounded read of it.
        run.WaitFor(std::string(1, '\x01'), 100);
    }
    return "";
}

// The empty text is a number, so `connect ""` joins row 0 of the server
// list: a scan lists the stand-in server, and the client connects to the
// server in that row.
TEST(ServerListProgramTest, ConnectingToTheEmptyTextJoinsTheFirstRow) {
    TW_REQUIRE_XVFB();
    koScriptedServer server;
    ASSERT_TRUE(server.IsOpen());
    koDedicatedRun client;
    ConnectToTheStandIn(client, server, true);
    if (HasFatalFailure()) {
        return;
    }
    const size_t start = client.output.size();
    client.Type("disconnect\nLANScan\n");
    const std::string challenge =
        WaitForMatch(client, start, std::regex("SetupLANScan with challenge (-?[0-9]+)\n"));
    ASSERT_FALSE(challenge.empty()) << client.output;
    server.SendRaw(koScriptedClient::Connectionless(
        "infoResponse", koScriptedClient::Long(atoi(challenge.c_str())) +
                            koScriptedClient::Long(ASYNC_PROTOCOL_VERSION) +
                            koScriptedClient::Dict({{"si_name", "row zero"}}) + std::string(1, '\x20') +
                            koScriptedClient::Long(-1)));
    // Other servers on the machine may answer the broadcast too: row 0 is
    // whichever answered first.
    const std::string first = WaitForMatch(client, start, std::regex("\n0: server ([^ ]+) - protocol"));
    ASSERT_FALSE(first.empty()) << client.output;
    ASSERT_TRUE(client.WaitFor("Scanned for servers on the LAN\n")) << client.output;
    client.Type("connect \"\"\n");
    EXPECT_TRUE(client.WaitFor("\"\" resolved to " + first + "\n")) << client.output;
    EXPECT_TRUE(client.WaitFor("sending challenge to " + first + "\n")) << client.output;
    kill(client.pid, SIGTERM);
    EXPECT_EQ(client.Finish(), 128 + SIGTERM) << client.output;
}

// Sends `packet` to 127.0.0.1:`port` from `source`, one of the loopback
// addresses, through one socket for all of them.
bool SendFrom(int fd, unsigned source, int port, const std::string& packet) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    iovec data = {const_cast<char*>(packet.data()), packet.size()};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message = {};
    message.msg_name = &to;
    message.msg_namelen = sizeof(to);
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info = {};
    info.ipi_spec_dst.s_addr = htonl(source);
    memcpy(CMSG_DATA(header), &info, sizeof(info));
    return sendmsg(fd, &message, 0) == static_cast<ssize_t>(packet.size());
}

// A LAN scan in the game, answered from ten thousand sources that know
// its challenge (anyone on the LAN hears the broadcast): the list takes a
// bounded number, the client sends its commands all the while, the scan
// ends on time, and answers after it print nothing.
TEST_F(HostileServerProgramTest, ForgedLanAnswersFillTheListSoFarAndStopWithTheScan) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const int clientPort = server.client.port;
    auto answers = [&](int challenge, unsigned first, unsigned count) {
        const std::string packet = koScriptedClient::Connectionless(
            "infoResponse", koScriptedClient::Long(challenge) +
                                koScriptedClient::Long(ASYNC_PROTOCOL_VERSION) +
                                koScriptedClient::Dict({{"si_name", "forged"}}) + std::string(1, '\x20') +
                                koScriptedClient::Long(-1));
        for (unsigned i = 0; i < count; i++) {
            ASSERT_TRUE(SendFrom(fd, 0x7f640000u + first + i, clientPort, packet)) << strerror(errno);
        }
    };

    // A scan listens for a second. A machine so busy that the client read
    // nothing of the first burst in that time learns nothing from the scan,
    // so it runs again, a few times at most; the checks hold for every scan.
    const std::regex scanned("SetupLANScan with challenge (-?[0-9]+)");
    const std::regex line(": server 127\\.100\\.");
    int challenge = 0;
    size_t end = 0;
    std::ptrdiff_t listed = 0;
    for (int scan = 0; scan < 4 && listed == 0; scan++) {
        const size_t start = client.output.size();
        client.Type("LANScan\n");
        std::smatch match;
        auto setUp = [&] {
            const std::string since = client.output.substr(start);
            return std::regex_search(since, match, scanned) ? atoi(match[1].str().c_str()) : 0;
        };
        for (int i = 0; i < 50 && setUp() == 0; i++) {
            ASSERT_TRUE(Play(1)) << client.output;
            client.ReadAvailable();
        }
        challenge = setUp();
        ASSERT_NE(challenge, 0) << client.output;
        // Ten thousand answers in bursts, a user command message between them.
        for (unsigned burst = 0; burst < 20; burst++) {
            answers(challenge, 1 + burst * 500, 500);
            ASSERT_TRUE(Play(1)) << burst << client.output;
        }
        // The scan ends a second after it began, by the clock: a client on a
        // quiet machine plays more frames in that time than one on a busy one.
        ASSERT_TRUE(PlayUntilShown("Scanned for servers on the LAN\n", start)) << client.output;
        end = client.output.size();
        listed = std::distance(std::sregex_iterator(client.output.begin() + start, client.output.end(), line),
                               std::sregex_iterator());
        EXPECT_LE(listed, 256);
    }
    EXPECT_GT(listed, 0) << client.output;

    answers(challenge, 20001, 500);
    ASSERT_TRUE(Play(30)) << client.output;
    client.Type("echo after the scan\n");
    // The typed line runs once the client has read the forged answers still
    // queued on its socket, a line each: a sanitized client on a busy
    // machine took more than 20 s for them.
    EXPECT_TRUE(client.WaitFor("after the scan", 180000)) << client.output;
    EXPECT_FALSE(std::regex_search(client.output.substr(end), line)) << client.output.substr(end);
    close(fd);
}

// A socket bound to 127.0.0.2 on a port the system picks, and that port.
int MasterHostSocket(int& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7f000002u);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        port = 0;
        return fd;
    }
    port = ntohs(address.sin_port);
    return fd;
}

bool SendTo(int fd, int port, const std::string& packet) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(packet.size());
}

// The program's resident memory in kB, or -1.
long ResidentKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) {
            return atol(line.c_str() + 6);
        }
    }
    return -1;
}

// The client's master server is a socket of the test on 127.0.0.2.
class ServerListFloodProgramTest : public HostileServerProgramTest {
protected:
    ServerListFloodProgramTest() {
        master = MasterHostSocket(masterPort);
        other = MasterHostSocket(otherPort);
        // A sanitized client keeps what it frees aside for a while by design,
        // which its resident memory would show as growth: it frees at once.
        const char* options = getenv("ASAN_OPTIONS");
        sanitizerOptions = options != nullptr ? options : "";
        hadSanitizerOptions = options != nullptr;
        const std::string separator = sanitizerOptions.empty() ? "" : ":";
        setenv("ASAN_OPTIONS", (sanitizerOptions + separator + "quarantine_size_mb=0").c_str(), 1);
    }
    ~ServerListFloodProgramTest() override {
        close(master);
        close(other);
        if (hadSanitizerOptions) {
            setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }
    std::vector<std::string> ExtraArgs() const override {
        return {"+set", "net_master0", "127.0.0.2:" + std::to_string(masterPort)};
    }

    std::string sanitizerOptions;
    bool hadSanitizerOptions = false;
    int master = -1;
    int masterPort = 0;
    int other = -1;
    int otherPort = 0;
};

// A client in the game, which asked for no server list, is sent a thousand
// lists of two thousand copies of one address from the master's host, half
// of them from the master's own port: none is taken, and the client's
// memory stays as it was.
TEST_F(ServerListFloodProgramTest, ListsNobodyAskedForLeaveTheClientsMemoryAlone) {
    ASSERT_GT(masterPort, 0);
    ASSERT_GT(otherPort, 0);
    std::string list = koScriptedClient::Connectionless("servers", "");
    for (int i = 0; i < 2000; i++) {
        list += std::string("\x0a\x00\x00\x01\x64\x6d", 6);
    }
    ASSERT_TRUE(Play(30)) << client.output;
    const long before = ResidentKb(client.pid);
    ASSERT_GT(before, 0);
    for (int i = 0; i < 1000; i++) {
        ASSERT_TRUE(SendTo(i % 2 == 0 ? master : other, server.client.port, list)) << strerror(errno);
        // A few lists at a time fit the client's receive buffer; it answers
        // the ping behind them once it has read them.
        if (i % 4 == 3) {
            server.SendPing(i);
            for (int k = 0; k < 100 && server.pingAnswered != i; k++) {
                ASSERT_TRUE(Next()) << client.output;
            }
            ASSERT_EQ(server.pingAnswered, i) << client.output;
        }
    }
    ASSERT_TRUE(Play(30)) << client.output;
    const long after = ResidentKb(client.pid);
    const int read = CountOccurrences(client.output, "server list from 127.0.0.2:");
    std::printf("server lists: %d read, resident %ld kB before, %ld kB after\n", read, before, after);
    EXPECT_LT(after - before, 1024) << before << " kB before, " << after << " kB after";
    EXPECT_GT(read, 900) << client.output.substr(client.output.size() - 4096);
}

}  // namespace

#endif
