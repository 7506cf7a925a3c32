/*
 * Drives the client's server queries and checks them through the printed text and the client's
 * server list. Some tests hand a built packet straight to the client's dispatcher, which fixes the
 * sender's address and needs no waiting; others send over loopback sockets and run frames until
 * the answer shows. A scan has to be started before answers count, because an answer must carry
 * the challenge of the scan now running. The client is one shared object, so a test sets the
 * fields it relies on and leaves the cleaning up to the fixture's TearDown.
 */
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/AsyncClientFixture.h"

namespace {

class AsyncClientQueryTest : public AsyncClientTest {
protected:
    // An infoResponse body as a server writes it.
    static void WriteInfo(koBitMsg& msg, int challenge, int protocol, int players, const char* name = "srv") {
        // The fields go out in the order the client reads them: challenge, protocol, server info,
        // the players, an end mark, then the OS mask. A new field has to be added at the same
        // place on both sides.
        msg.WriteLong(challenge);
        msg.WriteLong(protocol);
        koDict info;
        info.Set("si_name", name);
        msg.WriteDeltaDict(info, nullptr);
        for (int i = 0; i < players; i++) {
            // The player number stays below 32, because a byte of 32 ends the list. With 40
            // players the numbers start again, so entry 32 is written as player 0 instead of
            // ending the list early.
            msg.WriteByte(i % 32);
            msg.WriteShort(-5);
            msg.WriteLong(25000);
            msg.WriteString("a name that is longer than thirty-one characters");
        }
        // Ends the player list. The long after it is the OS mask, which the tests read back as 4.
        msg.WriteByte(32);
        msg.WriteLong(4);
    }
    void FeedInfo(const char* from, int challenge, int protocol, int players) {
        Packet p("infoResponse");
        WriteInfo(p.msg, challenge, protocol, players);
        // Skips the socket: AfterMarker leaves the read position on the command string, where the
        // dispatcher starts reading. The sender can then be an address that does not exist on this
        // machine.
        client.ConnectionlessMessage(Address(from), p.AfterMarker());
    }
};

TEST_F(AsyncClientQueryTest, ServerInfoOfALoopbackServer) {
    koAsyncServer& server = SpawnServer();
    client.GetServerInfo(va("127.0.0.1:%d", server.GetPort()));
    const std::string line = va("0: server localhost:%d - protocol 2.41 - ", server.GetPort());
    // The loop is written out because RunFrames takes a plain function pointer as its stop
    // condition, and a lambda that captures the line would not convert to one.
    for (int i = 0; i < MAX_FRAMES && !Printed(line); i++) {
        RunFrames(1);
    }
    EXPECT_TRUE(Printed(line)) << services.common.printed;
    EXPECT_TRUE(Printed("server IP = localhost:"));  // details for a loopback sender

    // Dropping the earlier output makes sure the two messages below come from the calls below.
    services.common.Clear();
    client.GetServerInfo("");
    EXPECT_TRUE(Printed("no server found\n"));
    client.GetServerInfo("no.such.host.invalid");
    EXPECT_TRUE(Printed("Couldn't get server address for \"no.such.host.invalid\"\n"));
}

TEST_F(AsyncClientQueryTest, InfoResponses) {
    // The fixture turns developer output on. It is off here because one check below compares the
    // whole printed text, which further developer lines would break.
    services.common.developer = false;
    client.serverList.SetupLANScan();
    const int challenge = client.serverList.GetChallenge();

    // The version is one too low, so 2.40 is reported against 2.41. The challenge is right, which
    // leaves the protocol as the reason for the refusal.
    FeedInfo("10.0.0.1:28004", challenge, ASYNC_PROTOCOL_VERSION - 1, 0);
    EXPECT_TRUE(Printed("server 10.0.0.1:28004 ignored - protocol 2.40, expected 2.41\n"));
    EXPECT_EQ(client.serverList.Num(), 0);

    services.common.Clear();
    FeedInfo("10.0.0.1:28004", challenge, ASYNC_PROTOCOL_VERSION, 0);
    ASSERT_EQ(client.serverList.Num(), 1);
    EXPECT_EQ(client.serverList[0].clientCount, 0);
    EXPECT_EQ(client.serverList[0].osMask, 4);
    EXPECT_EQ(services.common.printed, "0: server 10.0.0.1:28004 - protocol 2.41 - srv\n");

    // The list is capped at the record's 32 entries; names at 31 characters.
    FeedInfo("10.0.0.2:28004", challenge, ASYNC_PROTOCOL_VERSION, 40);
    ASSERT_EQ(client.serverList.Num(), 2);
    EXPECT_EQ(client.serverList[1].clientCount, 32);
    // Index 31 is the last entry kept of the 40 sent, so the name limit is checked at the far end
    // of the record too.
    EXPECT_EQ(strlen(client.serverList[1].clientNames[31]), 31u);
    EXPECT_EQ(client.serverList[1].clientPings[0], -5);

    // Answers to an earlier scan are not taken.
    services.common.developer = true;
    // A challenge one off the current one is enough to be refused. Developer output is on for this
    // step because the refusal is looked for in the printed text.
    FeedInfo("10.0.0.3:28004", challenge - 1, ASYNC_PROTOCOL_VERSION, 1);
    EXPECT_EQ(client.serverList.Num(), 2);
    EXPECT_TRUE(
        Printed(va("koServerScan::InfoResponse - ignoring response from 10.0.0.3:28004, wrong "
                   "challenge %d.",
                   challenge - 1)))
        << services.common.printed;
    services.common.developer = false;

    // A name is shown as the server gives it, quotes and ';' included,
    // without its control characters.
    Packet named("infoResponse");
    WriteInfo(named.msg, challenge, ASYNC_PROTOCOL_VERSION, 0, "The \"Fort\"; \x1b[2Jbig\r\nrooms");
    client.ConnectionlessMessage(Address("10.0.0.4:28004"), named.AfterMarker());
    ASSERT_EQ(client.serverList.Num(), 3);
    // Of the escape sequence just the ESC byte goes; "[2J" is printable and stays as text. The
    // line break goes too, which joins "big" and "rooms".
    EXPECT_STREQ(client.serverList[2].serverInfo.GetText("si_name"), "The \"Fort\"; [2Jbigrooms");

    services.common.Clear();
    client.ListServers();
    EXPECT_TRUE(Printed("  1: srv "));
    EXPECT_TRUE(Printed("  2: The \"Fort\"; [2Jbigrooms "));
    EXPECT_TRUE(Printed("(10.0.0.2:28004)\n"));
}

// Answers reach the client's port from anyone. Those that guess the scan's
// challenge get nothing; a LAN that answers from hundreds of sources fills
// the list only so far; once the scan is over only a server asked on its
// own is heard, once.
TEST_F(AsyncClientQueryTest, LanScanTakesOnlyAwaitedAnswers) {
    services.common.developer = false;
    // The port is opened first because the answers below are sent to its number, which is not
    // known before.
    ASSERT_TRUE(client.InitPort());
    netadr_t self = Address("127.0.0.1");
    self.port = static_cast<unsigned short>(client.clientPort.GetPort());
    std::vector<std::unique_ptr<Peer>> sources;
    // There are 44 more sources than the list may hold, so the last batches run past the bound.
    for (int i = 0; i < koServerScan::MAX_LAN_SERVERS + 44; i++) {
        sources.push_back(std::make_unique<Peer>());
    }
    // Sends one answer from each source in the range [from, to). The index is not checked, so a
    // caller must keep the upper end within the number of sources.
    auto answer = [&](size_t from, size_t to, int challenge) {
        for (size_t i = from; i < to; i++) {
            Packet p("infoResponse");
            WriteInfo(p.msg, challenge, ASYNC_PROTOCOL_VERSION, 1);
            sources[i]->port.SendPacket(self, p.msg.GetReadData(), p.msg.GetCurSize());
        }
    };

    // Scans as GetLANServers starts them, without its broadcast, which other
    // servers on this machine would answer.
    client.serverList.SetupLANScan();
    // Two scans are set up in a row to get hold of an outdated challenge as well as the current
    // one.
    const int first = client.serverList.GetChallenge();
    client.serverList.SetupLANScan();
    const int challenge = client.serverList.GetChallenge();
    // A challenge that merely counted up would be guessed from the one before it, so first + 1
    // must not be the next.
    EXPECT_NE(challenge, first + 1);
    // The guesses are small numbers, the previous challenge, the one that counting would give, and
    // a near miss of the current one. Forty sources try each of them.
    for (int guess : {0, 1, 2, first, first + 1, challenge + 1}) {
        answer(0, 40, guess);
        RunFrames(2);
    }
    EXPECT_EQ(client.serverList.Num(), 0);
    EXPECT_FALSE(Printed(": server ")) << services.common.printed;

    // One frame takes a whole burst; the list stops at its bound.
    client.serverList.lanScanTime = Sys_Milliseconds();
    answer(0, 100, challenge);
    client.RunFrame();
    EXPECT_EQ(client.serverList.Num(), 100);
    // Batches of 50 follow the first 100. The sources past the first 100 must therefore be a
    // multiple of 50, or the last batch would index beyond the vector.
    for (size_t start = 100; start < sources.size(); start += 50) {
        client.serverList.lanScanTime = Sys_Milliseconds();
        answer(start, start + 50, challenge);
        client.RunFrame();
    }
    EXPECT_EQ(client.serverList.Num(), koServerScan::MAX_LAN_SERVERS);

    // Moves the start of the scan a second into the past, so the next frame ends it without a real
    // wait.
    client.serverList.lanScanTime -= 1000;
    RunFrames(1);
    ASSERT_EQ(client.serverList.scanState, koServerScan::IDLE);
    services.common.Clear();
    // The challenge is still the right one here, so what refuses these answers is that the scan is
    // over.
    answer(0, 40, challenge);
    RunFrames(2);
    EXPECT_FALSE(Printed(": server ")) << services.common.printed;

    // Asks a single server. Its neighbours 6 and 8 then answer with the right challenge too, and
    // source 7 answers twice.
    client.GetServerInfo(sources[7]->address);
    answer(6, 9, client.serverList.GetChallenge());
    answer(7, 8, client.serverList.GetChallenge());
    RunFrames(2);
    const std::string asked = std::string(": server ") + Sys_NetAdrToString(sources[7]->address) + " - ";
    EXPECT_TRUE(Printed(asked)) << services.common.printed;
    const std::string& printed = services.common.printed;
    // The first and the last occurrence being the same position means that the line was printed
    // once, although source 7 sent two answers.
    EXPECT_EQ(printed.find(asked), printed.rfind(asked)) << printed;
    const std::string notAsked = std::string(": server ") + Sys_NetAdrToString(sources[6]->address) + " - ";
    EXPECT_FALSE(Printed(notAsked)) << printed;
}

TEST_F(AsyncClientQueryTest, MasterListsComeOnlyFromTheMaster) {
    cvarSystem->SetCVarString("net_master0", "127.0.0.2:27650");
    ASSERT_TRUE(client.InitPort());
    Packet p("servers");
    // An entry is six bytes: four of address, then the port with its low byte first. 0x64, 0x6d is
    // 0x6d64 = 28004, and 0x40, 0x9c is 0x9c40 = 40000.
    const byte entries[] = {10, 0, 0, 1, 0x64, 0x6d, 10, 0, 0, 2, 0x40, 0x9c};  // ports 28004 and 40000
    p.msg.WriteData(entries, sizeof(entries));
    // Not asked for: no list is taken, even from the master's own socket.
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), p.AfterMarker());
    EXPECT_TRUE(Printed("server list from 127.0.0.2:27650 not awaited: ignored\n"));
    EXPECT_EQ(client.serverList.candidates.Num(), 0);

    // From these two calls on a master's list is awaited; the same packet was ignored before them.
    client.serverList.NetScan();
    client.serverList.StartServers(true);
    // Another port of the master's host is not the master.
    client.ConnectionlessMessage(Address("127.0.0.2:27651"), p.AfterMarker());
    EXPECT_TRUE(Printed("received a server list from 127.0.0.2:27651 - not a valid master\n"));
    EXPECT_EQ(client.serverList.candidates.Num(), 0);
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), p.AfterMarker());
    ASSERT_EQ(client.serverList.candidates.Num(), 2);
    EXPECT_EQ(client.serverList.candidates[1].address.port, 40000);
    EXPECT_EQ(client.serverList.candidates[0].scanId, 0);
    EXPECT_EQ(client.serverList.candidates[1].scanId, 0);

    // The dispatcher already stops a foreign host. The second call goes round it, straight to the
    // handler, to show that the handler checks the sender for itself.
    client.ConnectionlessMessage(Address("10.9.9.9:27650"), p.AfterMarker());
    EXPECT_TRUE(Printed("got message 'servers' from bad source: 10.9.9.9:27650"));
    client.ProcessServersListMessage(Address("10.9.9.9:27650"), p.AfterMarker());
    EXPECT_TRUE(Printed("received a server list from 10.9.9.9:27650 - not a valid master\n"));
    EXPECT_EQ(client.serverList.candidates.Num(), 2);

    // A cut entry is handed on and refused by the address parser.
    Packet cut("servers");
    // Four bytes hold an address but no port, so no candidate comes of it.
    cut.msg.WriteData(entries, 4);
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), cut.AfterMarker());
    EXPECT_EQ(client.serverList.candidates.Num(), 2);

    // Repeats are appended as they come, and the list holds a bounded number
    // of servers, cut with one warning.
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), p.AfterMarker());
    ASSERT_EQ(client.serverList.candidates.Num(), 4);
    EXPECT_EQ(client.serverList.candidates[3].address.port, 40000);
    Packet many("servers");
    // 2000 entries of six bytes take 12000 bytes, which fits the packet's 16384. They name just
    // seven different addresses, which still count in full because repeats are kept.
    for (int i = 0; i < 2000; i++) {
        const byte entry[] = {10, 1, 0, static_cast<byte>(i % 7), 0x64, 0x6d};
        many.msg.WriteData(entry, sizeof(entry));
    }
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), many.AfterMarker());
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), many.AfterMarker());
    EXPECT_EQ(client.serverList.candidates.Num(), 4 + 4000);
    EXPECT_TRUE(services.common.warnings.empty());
    // Two more lists would bring 4004 candidates to 8004, which is past the bound, so the list
    // ends exactly on it. The warning must not come again for the later entries or packets.
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), many.AfterMarker());
    client.ConnectionlessMessage(Address("127.0.0.2:27650"), many.AfterMarker());
    EXPECT_EQ(client.serverList.candidates.Num(), koServerScan::MAX_NET_CANDIDATES);
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

TEST_F(AsyncClientQueryTest, InternetScanThroughTheStandInMaster) {
    koMasterStandIn master;
    ASSERT_TRUE(master.Open());
    // The master's address can be set only after Open, when its port is known.
    cvarSystem->SetCVarString("net_master0", va("127.0.0.2:%d", master.Port()));
    koAsyncServer& a = SpawnServer();
    koAsyncServer& b = SpawnServer();
    for (koAsyncServer* s : {&a, &b}) {
        // Both servers are entered before the scan starts, so the first list the master sends
        // already names them.
        master.servers.push_back({{127, 0, 0, 1}, static_cast<uint16_t>(s->GetPort())});
    }
    ASSERT_TRUE(client.InitPort());
    client.GetNETServers();
    EXPECT_EQ(client.serverList.scanState, koServerScan::NET_SCAN);
    ASSERT_TRUE(master.WaitForLog("getServers", 500));
    for (int i = 0; i < MAX_FRAMES && client.serverList.Num() < 2; i++) {
        RunFrames(1);
    }
    ASSERT_EQ(client.serverList.Num(), 2) << services.common.printed;
    // The master's list would count as complete 1.5 s after its last entry.
    client.serverList.listDeadline = Sys_Milliseconds() - 1;
    RunFrames(1);
    EXPECT_TRUE(Printed("Scanned 2 servers.\n"));
    EXPECT_EQ(client.serverList.scanState, koServerScan::IDLE);
    EXPECT_FALSE(koAsyncNetwork::LANServer.GetBool());
}

TEST_F(AsyncClientQueryTest, RemoteConsoleGoesToTheConnectedServer) {
    Peer server;
    Peer other;
    cvarSystem->SetCVarString("net_clientRemoteConsoleAddress", Sys_NetAdrToString(other.address));
    cvarSystem->SetCVarString("net_clientRemoteConsolePassword", "pw");
    // Takes the next packet apart in wire order: marker, "rcon", password, command. It returns
    // false if nothing arrives within the peer's 500 ms or if the command differs.
    auto received = [](Peer& peer, const char* command) {
        byte storage[16384];
        koBitMsg msg;
        if (!peer.Receive(msg, storage)) {
            return false;
        }
        msg.ReadShort();
        char text[256];
        msg.ReadString(text, sizeof(text));
        EXPECT_STREQ(text, "rcon");
        msg.ReadString(text, sizeof(text));
        EXPECT_STREQ(text, "pw");
        msg.ReadString(text, sizeof(text));
        return strcmp(text, command) == 0;
    };
    // The client is not connected, so the command goes to the address in the cvar.
    client.RemoteConsole("status");
    EXPECT_TRUE(received(other, "status"));
    EXPECT_TRUE(Sys_CompareNetAdrBase(client.lastRconAddress, other.address));

    // Marks the client as connected by hand, without a handshake. The cvar still names the other
    // peer, which shows that the connected server takes precedence.
    client.active = true;
    client.serverAddress = server.address;
    client.RemoteConsole("kick 3");
    EXPECT_TRUE(received(server, "kick 3"));

    // Back to the unconnected state, as otherwise the cvar's address would not be looked up.
    client.active = false;
    cvarSystem->SetCVarString("net_clientRemoteConsoleAddress", "no.such.host.invalid");
    services.common.Clear();
    client.RemoteConsole("status");
    EXPECT_TRUE(Printed("Couldn't resolve remote console address"));
}

}  // namespace
