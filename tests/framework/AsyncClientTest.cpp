/*
 * Tests the client's connection from the first request to the disconnect: handshake, snapshots and
 * prediction, user commands, reliable messages, and who may send what. Apart from one full join
 * against a real server, the tests put the client into a state by writing its fields, then feed it
 * one message and read the fields back. Unreliable and connectionless messages can be handed over
 * directly, while reliable ones travel through ServerPeer, since they need a channel with matching
 * identifiers. The client is shared by the whole program, so values set here last until the
 * fixture's TearDown or until the test puts them back.
 */
#include <cstring>
#include <string>
#include <vector>

#include "framework/AsyncClientFixture.h"

namespace {

// A plain function, because RunFrames takes a function pointer to decide when to stop.
bool InGame() {
    return client.clientState == CS_IN_GAME;
}

// ---------------------------------------------------------------------------
// Connecting, playing, leaving

TEST_F(AsyncClientTest, JoinsALoopbackServerPlaysAndLeaves) {
    koAsyncServer& server = SpawnServer();
    client.ConnectToServer(va("127.0.0.1:%d", server.GetPort()));
    // ConnectToServer only starts the attempt: the client is active at once, but the challenge is
    // still to be answered in later frames. Until the game is joined the prediction reads -1.
    ASSERT_EQ(client.clientState, CS_CHALLENGING) << services.common.printed;
    EXPECT_TRUE(client.IsActive());
    EXPECT_EQ(client.GetPrediction(), -1);
    EXPECT_EQ(client.GetIncomingPacketLoss(), 0.0f);
    EXPECT_EQ(standIns.ui.Gui("guis/netmenu.gui")->state.GetText("status", ""), std::string("#str_06749"));

    // Stops as soon as the client is in the game. The limit of frames turns a handshake that hangs
    // into a failure below instead of an endless loop.
    RunFrames(MAX_FRAMES, InGame);
    ASSERT_EQ(client.clientState, CS_IN_GAME) << services.common.printed;
    EXPECT_TRUE(Printed(va("sending connect response to localhost:%d\n", client.clientPort.GetPort())));
    EXPECT_TRUE(Printed("received connect response from localhost:"));
    EXPECT_GE(client.GetPrediction(), 0);

    // User commands reach the server's ring for this client's slot.
    const int slot = client.clientNum;
    // The slot's frame on the server stays 0 until user commands arrive, so leaving 0 shows that
    // they got through.
    for (int i = 0; i < MAX_FRAMES && server.clients[slot].gameFrame == 0; i++) {
        RunFrames(1);
    }
    EXPECT_GT(server.clients[slot].gameFrame, 0);
    EXPECT_EQ(server.clients[slot].clientState, SCS_INGAME);

    client.DisconnectFromServer();
    EXPECT_EQ(client.clientState, CS_DISCONNECTED);
    EXPECT_FALSE(client.IsActive());
    // The client gets no more frames here, so the server has to notice the departure without any
    // further help from it.
    for (int i = 0; i < MAX_FRAMES && server.clients[slot].clientState == SCS_INGAME; i++) {
        server.RunFrame();
    }
    EXPECT_NE(server.clients[slot].clientState, SCS_INGAME);
}

TEST_F(AsyncClientTest, ServerTimeOutOnlyAfterAChannelPacket) {
    client.clientState = CS_CONNECTED;
    client.clientTime = 100000;
    // -9999 stands for "no channel packet yet". Taken as a time it would be 109999 ms ago, far
    // past the limit, so it has to be treated apart or a fresh connection would time out at once.
    client.lastPacketTime = -9999;
    EXPECT_FALSE(client.CheckTimeout());

    // The limit is exclusive: a silence of exactly 40000 ms is still accepted, and 40001 ms ends
    // the connection.
    client.lastPacketTime = client.clientTime - 40000;
    EXPECT_FALSE(client.CheckTimeout());
    client.lastPacketTime = client.clientTime - 40001;
    EXPECT_TRUE(client.CheckTimeout());
    EXPECT_TRUE(net.HasBox("#str_04328|#str_04329"));
    // The box says it; the console gets no second copy.
    EXPECT_FALSE(Printed("#str_04328"));
    EXPECT_TRUE(Logged("disconnect"));
}

// A "disconnect" from the server's own socket ends the game only once the
// server's channel has been quiet for a second: a server sends it to peers
// it no longer serves, and anyone can forge it while the game runs.
TEST_F(AsyncClientTest, TheServersDisconnectCountsOnlyOnceItsChannelIsQuiet) {
    struct Case {
        int quiet;  // client time since the last channel packet; -1 for none yet
        bool taken;
    } cases[] = {{0, false}, {999, false}, {1000, true}, {-1, true}};
    for (const Case& c : cases) {
        services.common.Clear();
        net.boxes.clear();
        // The state is set anew for each case, because a disconnect that was taken in the case
        // before has ended the game.
        client.clientState = CS_IN_GAME;
        client.serverAddress = Address("127.0.0.1:28004");
        client.clientTime = 100000;
        // A quiet time of 999 gives a last packet at 99001, which is still too recent; 1000 gives
        // 99000, which counts as quiet. The -1 case uses the mark for "no packet yet", and the
        // disconnect is then taken at once.
        client.lastPacketTime = c.quiet < 0 ? -9999 : client.clientTime - c.quiet;
        Packet p("disconnect");
        client.ConnectionlessMessage(client.serverAddress, p.AfterMarker());
        EXPECT_EQ(net.HasBox("#str_04320|"), c.taken) << c.quiet << ": " << services.common.printed;
        EXPECT_EQ(Printed("Disconnect packet from unknown server.\n"), !c.taken) << c.quiet;
    }
}

TEST_F(AsyncClientTest, DedicatedProgramRefusesToConnect) {
    cvarSystem->SetCVarString("net_serverDedicated", "1");
    client.ConnectToServer("127.0.0.1");
    EXPECT_TRUE(Printed("Can't connect to a server as dedicated\n"));
    EXPECT_EQ(client.clientState, CS_DISCONNECTED);
}

TEST_F(AsyncClientTest, ConnectTextIsAnIndexOrAnAddress) {
    for (int i = 0; i < 5; i++) {
        networkServer_t s;
        memset(&s.address, 0, sizeof(s.address));
        s.address = Address(va("10.0.0.%d:%d", i + 1, 28010 + i));
        client.serverList.Append(s);
    }
    // The empty text and a lone "-" are numbers too: row 0.
    const std::pair<const char*, const char*> rows[] = {
        {"3", "10.0.0.4:28013"}, {"", "10.0.0.1:28010"}, {"-", "10.0.0.1:28010"}};
    for (const auto& row : rows) {
        // Wiped first, so that the address of the row before cannot pass for this row's result.
        client.serverAddress = netadr_t{};
        client.ConnectToServer(row.first);
        EXPECT_EQ(std::string(Sys_NetAdrToString(client.serverAddress)), row.second) << row.first;
    }

    // The list has rows 0 to 4, so both numbers are outside it. They are answered with a message
    // box and not tried as host names.
    for (const char* bad : {"-1", "7"}) {
        net.boxes.clear();
        client.ConnectToServer(bad);
        EXPECT_TRUE(net.HasBox("#str_06733|#str_06735")) << bad;
    }
    // The text is not a plain number, so it is resolved as an address. It names no port, and 28004
    // is filled in.
    client.ConnectToServer("127.0.0.1");
    EXPECT_EQ(client.serverAddress.port, 28004);
    EXPECT_TRUE(Printed("\"127.0.0.1\" resolved to localhost:28004\n"));
}

TEST_F(AsyncClientTest, ChallengeResponseModNames) {
    files.mods = {"othermod"};
    // A case gives the base and mod folder the server names, and what the client does about them:
    // go on connecting, stay in the challenge with a message, or reload the engine for the other
    // mod.
    struct Case {
        const char* base;
        const char* mod;
        clientState_t state;
        const char* printed;
        bool reload;
    } cases[] = {
        {"", "", CS_CONNECTING, "received challenge response 0x2a from", false},
        {"", "MyMod", CS_CONNECTING, "received challenge response", false},  // local "mymod", case ignored
        {"", "velk", CS_CHALLENGING, "expansion pack that is not installed", false},
        {"", "othermod", CS_CHALLENGING, "different mod (-othermod). Restarting", true},
        // A mod that is not here: the engine reloads on it all the same.
        {"", "newmod", CS_CHALLENGING, "different mod (-newmod). Restarting", true},
        {"", "../../etc", CS_CHALLENGING, "mod (-../../etc) is not a plain folder name", false},
        {"/abs", "", CS_CHALLENGING, "mod (/abs-) is not a plain folder name", false},
        {"", "a\";quit", CS_CHALLENGING, "mod (-aquit) is not a plain folder name", false},
    };
    for (const Case& c : cases) {
        services.common.Clear();
        commandLog.clear();
        cvarSystem->SetCVarString("fs_game_base", "");
        // The local mod is empty for all cases but one, where it is the lower-case spelling of the
        // server's "MyMod", so that the comparison has to ignore case.
        cvarSystem->SetCVarString("fs_game", c.mod == std::string("MyMod") ? "mymod" : "");
        client.clientState = CS_CHALLENGING;
        Packet p("challengeResponse");
        // 42 is printed in hexadecimal, which is the 0x2a the first case looks for. The short
        // after it is the server identifier that the client must keep.
        p.msg.WriteLong(42);
        p.msg.WriteShort(7);
        p.msg.WriteString(c.base);
        p.msg.WriteString(c.mod);
        const koBitMsg& body = p.AfterMarker();
        char name[64];
        // The handler is called without the dispatcher, so the command string has to be read off
        // here; otherwise the handler would read it as the challenge.
        body.ReadString(name, sizeof(name));
        client.ProcessChallengeResponseMessage(Address("10.0.0.9:28004"), body);
        EXPECT_EQ(client.clientState, c.state) << c.mod;
        // For the name with a quote and a semicolon the expected text is "aquit": both characters
        // are gone by the time the name is printed.
        EXPECT_TRUE(Printed(c.printed)) << c.mod << ": " << services.common.printed;
        EXPECT_EQ(Logged("reloadEngine"), c.reload) << c.mod;
        // An accepted answer stores the server identifier and sets the time of the last connect
        // request back to -9999, whatever earlier cases left there.
        if (c.state == CS_CONNECTING) {
            EXPECT_EQ(client.serverId, 7);
            EXPECT_EQ(client.lastConnectTime, -9999);
        }
        // A refused mod must leave the local setting alone, as a later reload would otherwise
        // start with the refused folder.
        if (!c.reload && c.state != CS_CONNECTING) {
            EXPECT_STREQ(cvarSystem->GetCVarString("fs_game"), "") << c.mod;
        }
    }
    // An answer that comes when the client is already connected. The packet has a command and no
    // body, and the step passes if the call returns normally.
    client.clientState = CS_CONNECTED;
    Packet p("challengeResponse");
    client.ConnectionlessMessage(client.serverAddress, p.AfterMarker());
}

TEST_F(AsyncClientTest, ConnectResponseSetsPredictionFromTheConnectDelay) {
    client.clientState = CS_CONNECTING;
    client.serverAddress = Address("127.0.0.1:28004");
    client.clientTime = 5000;
    // The delay between request and response becomes the first prediction: 5000 - 4920 = 80 ms.
    client.lastConnectTime = 4920;
    Packet p("connectResponse");
    // The body holds the client's number, the game's identifier, the game frame and the game time,
    // followed by the server info. Frame 100 at 16 ms a frame is time 1600.
    p.msg.WriteLong(3);
    p.msg.WriteLong(11);
    p.msg.WriteLong(100);
    p.msg.WriteLong(1600);
    koDict info;
    info.Set("si_map", "../../secret");
    p.msg.WriteDeltaDict(info, nullptr);
    client.ConnectionlessMessage(client.serverAddress, p.AfterMarker());
    EXPECT_EQ(client.clientState, CS_CONNECTED);
    EXPECT_EQ(client.clientNum, 3);
    EXPECT_EQ(client.clientPrediction, 80);
    EXPECT_EQ(client.clientPredictTime, 80);
    EXPECT_EQ(client.gameInitId, 11);
    // The response is not a channel packet, so it does not start the server timeout, which waits
    // for the first of those.
    EXPECT_EQ(client.lastPacketTime, -9999);
    // The server info is taken as sent, even a map name that climbs out of
    // the game folder: the file system refuses to load it, and the map
    // change ends with "couldn't load", as for any map not here.
    EXPECT_STREQ(serverSession->ServerInfo().GetText("si_map"), "../../secret");
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings.front();
    EXPECT_EQ(spawnData.mapChanges, std::vector<bool>{false});  // loaded with the fade

    // Client numbers from the server are checked against the slot count.
    client.DisconnectFromServer();
    client.clientState = CS_CONNECTING;
    Packet bad("connectResponse");
    // 32 is the first number past the last slot. The body stops there, as nothing after the number
    // is needed to refuse it.
    bad.msg.WriteLong(32);
    client.ConnectionlessMessage(client.serverAddress, bad.AfterMarker());
    EXPECT_EQ(client.clientState, CS_CONNECTING);
}

// ---------------------------------------------------------------------------
// Snapshots and prediction

struct SnapshotCase {
    int gameTime;
    int prediction;
    int lead;
    int expectGameTime;
    int expectPrediction;
    int expectPredictTime;
};

TEST_F(AsyncClientTest, SnapshotResynchronisesAndSteersPrediction) {
    // These two cvars frame the prediction in the cases: it rises by 1 a snapshot up to 1000, and
    // a lead above 16 lowers it by 1 down to 16.
    cvarSystem->SetCVarString("net_clientMaxPrediction", "1000");
    cvarSystem->SetCVarString("net_clientPrediction", "16");
    const SnapshotCase cases[] = {
        // Client 1001 ms ahead of the snapshot: resynchronised.
        {2001, 20, 0, 1000, 21, -(1000 - 1021) / 4 + 1},
        // 1000 ms ahead stays.
        {2000, 20, 0, 2000, 21, -(2000 - 1021) / 4 - 1},
        // Behind the snapshot: resynchronised.
        {999, 20, 0, 1000, 21, -(1000 - 1021) / 4 + 1},
        // A lead above net_clientPrediction lowers the prediction, not below it.
        {1000, 20, 50, 1000, 19, -(1000 - 1019) / 4 + 1},
        {1000, 16, 50, 1000, 16, -(1000 - 1016) / 4 + 1},
        {1000, 1000, 0, 1000, 1000, -(1000 - 2000) / 4 + 1},
        // delta -10 raises the predict time by 3, delta +10 lowers it by 3.
        {1010, 19, 0, 1010, 20, 3},
        {1030, 19, 0, 1030, 20, -3},
    };
    // The predict time moves against delta = game time - (1000 + new prediction), by a quarter of
    // it and one more. With game time 1010 and prediction 19 raised to 20, delta is -10, and 10 /
    // 4 + 1 gives 3. At game time 2000 and prediction 21, delta is 979, which gives -244 - 1 =
    // -245.
    for (const SnapshotCase& c : cases) {
        client.clientState = CS_IN_GAME;
        client.gameInitId = 5;
        client.gameTime = c.gameTime;
        // The client's frame agrees with its time, as the prediction keeps it.
        client.gameFrame = 62 + (c.gameTime - 1000) / 16;
        client.clientPrediction = c.prediction;
        // Starts from 0, so what is read afterwards is the change made by this one snapshot.
        client.clientPredictTime = 0;
        Packet p;
        // The leading long is the game's identifier and must match the client's, or the snapshot
        // is ignored. After the message type come the sequence 9, the frame 62 and the time 1000.
        p.msg.WriteLong(5);
        p.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
        p.msg.WriteLong(9);
        p.msg.WriteLong(62);
        p.msg.WriteLong(1000);
        p.msg.WriteByte(0);
        p.msg.WriteShort(c.lead);
        // This value in place of a client number ends the list of relayed user commands, which is
        // empty here.
        p.msg.WriteByte(MAX_ASYNC_CLIENTS);
        // This packet was built without a command and has no connectionless marker, so it is read
        // from its first byte.
        client.ProcessUnreliableServerMessage(p.Body());
        EXPECT_EQ(client.gameTime, c.expectGameTime) << c.gameTime;
        EXPECT_EQ(client.clientPrediction, c.expectPrediction) << c.gameTime << " " << c.lead;
        EXPECT_EQ(client.clientPredictTime, c.expectPredictTime) << c.gameTime << " " << c.lead;
        EXPECT_EQ(client.snapshotSequence, 9);
    }

    // A snapshot of another game is ignored.
    client.gameInitId = 6;
    // Set to 0 so that a change would show: had the snapshot been taken, its sequence 10 would
    // stand here.
    client.snapshotSequence = 0;
    Packet old;
    old.msg.WriteLong(5);
    old.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
    old.msg.WriteLong(10);
    client.ProcessUnreliableServerMessage(old.Body());
    EXPECT_EQ(client.snapshotSequence, 0);
}

// A snapshot whose frame lies far from the client's, before or after it,
// with a time that looks right, is taken as a reset or dropped: the client
// predicts no more than a few frames and goes on sending its commands.
TEST_F(AsyncClientTest, ASnapshotFarFromTheClientsFrameNeitherStallsNorRunsAway) {
    // A jump is given as the client's frame, the frame the snapshot claims, and whether the client
    // should move to it.
    struct FrameJump {
        int clientFrame;
        long long snapshotFrame;
        bool taken;
    };
    const FrameJump cases[] = {
        {1000, 1000LL - 2000000000LL, false},  // before any game's first frame
        {30000000, 10000000, true},            // 20,000,000 frames behind
        {1000, 1000LL + 2000000000LL, false},  // past any game's last frame
        {1000, 1001000, true},                 // a million frames ahead
        {1000, 1000 - 300, true},              // behind by more than the ring holds
    };
    client.clientState = CS_IN_GAME;
    client.gameInitId = 3;
    // Built after the client's fields are set and kept for all cases, so the packets run through
    // one channel with its sequence numbers counting on.
    ServerPeer peer(client);
    for (const FrameJump& c : cases) {
        const std::string label = std::to_string(c.clientFrame) + " " + std::to_string(c.snapshotFrame);
        // The client starts level with its last snapshot, at 16 ms a frame. The largest case,
        // 30,000,000 frames, gives 480,000,000 ms, which still fits an int.
        client.gameFrame = client.snapshotGameFrame = c.clientFrame;
        client.gameTime = client.snapshotGameTime = c.clientFrame * 16;
        client.clientPredictTime = 0;
        Packet snapshot;
        snapshot.msg.WriteLong(3);
        snapshot.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
        snapshot.msg.WriteLong(9);
        snapshot.msg.WriteLong(static_cast<int>(c.snapshotFrame));
        // The time is one frame behind the client's, which is an ordinary value. It leaves the
        // frame number as the one thing out of place.
        snapshot.msg.WriteLong(client.gameTime - 16);
        snapshot.msg.WriteByte(0);
        snapshot.msg.WriteShort(0);
        snapshot.msg.WriteByte(MAX_ASYNC_CLIENTS);
        ASSERT_TRUE(peer.Deliver({}, snapshot.Body())) << label;
        // A snapshot that is taken moves both frame counters straight to its own frame, backwards
        // as well: 1000 becomes 700 in the last case. One that is dropped leaves both as they
        // were.
        EXPECT_EQ(client.gameFrame, c.taken ? c.snapshotFrame : c.clientFrame) << label;
        EXPECT_EQ(client.snapshotGameFrame, c.taken ? c.snapshotFrame : c.clientFrame) << label;

        byte storage[16384];
        netadr_t from;
        int size = 0;
        // Empties the peer's socket without waiting, so the packet received further down must have
        // been sent by the frame run in between.
        while (peer.port.GetPacketBlocking(from, storage, size, sizeof(storage), 0)) {
        }
        // Credits the client with three frames of 16 ms, so that RunFrame has game frames to run
        // at once.
        client.gameTimeResidual = 3 * 16;
        client.RunFrame();
        EXPECT_GE(client.snapshotGameFrame, client.gameFrame) << label;
        // The frames predicted in one go stay bounded even after a jump of millions of frames.
        // Without a bound the client would be busy catching up and send nothing.
        EXPECT_LE(client.lastFrameDelta, 64) << label;
        koBitMsg msg;
        // A packet within the peer's 500 ms shows that the client still sends after the jump.
        EXPECT_TRUE(peer.Receive(msg, storage)) << label;
    }
    // The game was entered by setting the state, so it is left the same way, before TearDown
    // disconnects the client.
    client.clientState = CS_DISCONNECTED;
}

TEST_F(AsyncClientTest, RelayedCommandsChainTheirDeltasAcrossClients) {
    client.clientState = CS_CONNECTED;
    client.gameInitId = 1;
    usercmd_t a = {};
    a.gameTime = 1600;
    a.forwardMove = 127;
    a.angles[1] = 1234;
    usercmd_t b = a;
    // The second command differs from the first in this one field, so its delta carries little
    // else. The move of 127 and the angle 1234 can reach client 5 only by way of client 2's
    // command.
    b.rightMove = -5;
    Packet p;
    p.msg.WriteLong(1);
    p.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
    p.msg.WriteLong(1);
    p.msg.WriteLong(100);
    p.msg.WriteLong(1600);
    p.msg.WriteByte(0);
    p.msg.WriteShort(0);
    p.msg.WriteByte(2);
    // Ahead of the commands stand the client's number and how many follow for it, here one for
    // client 2 and one for client 5.
    p.msg.WriteByte(1);
    koAsyncNetwork::WriteUserCmdDelta(p.msg, a, nullptr);
    p.msg.WriteByte(5);
    p.msg.WriteByte(1);
    koAsyncNetwork::WriteUserCmdDelta(p.msg, b, &a);
    p.msg.WriteByte(MAX_ASYNC_CLIENTS);
    // Puts a stale value into the slot of the frame after the snapshot, to show below that it is
    // cleared.
    client.userCmds[101][5].gameTime = 77;
    client.ProcessUnreliableServerMessage(p.Body());
    // The first snapshot is what takes a connected client into the game.
    EXPECT_EQ(client.clientState, CS_IN_GAME);
    EXPECT_EQ(client.userCmds[100][2].forwardMove, 127);
    EXPECT_EQ(client.userCmds[100][5].forwardMove, 127);
    EXPECT_EQ(client.userCmds[100][5].rightMove, -5);
    EXPECT_EQ(client.userCmds[100][5].angles[1], 1234);
    // The commands were sent with a game frame of 0, so the 100 is filled in from the snapshot's
    // frame.
    EXPECT_EQ(client.userCmds[100][5].gameFrame, 100);
    EXPECT_EQ(client.userCmds[101][5].gameTime, 0);  // later slots are cleared

    Packet many;
    many.msg.WriteLong(1);
    many.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
    many.msg.WriteLong(2);
    many.msg.WriteLong(100);
    many.msg.WriteLong(1600);
    many.msg.WriteByte(0);
    many.msg.WriteShort(0);
    many.msg.WriteByte(3);
    // Eleven commands for one client are more than a snapshot may hold. None of them is written,
    // so the count has to be refused before any command is read.
    many.msg.WriteByte(11);
    EXPECT_THROW(client.ProcessUnreliableServerMessage(many.Body()), koException);
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_EQ(services.common.errors.back(), "snapshot 2 contains too many user commands for client 3");
}

TEST_F(AsyncClientTest, UsercmdMessagesCarryTheBackupCount) {
    Peer peer;
    ASSERT_TRUE(client.InitPort());
    netadr_t self = Address("127.0.0.1");
    self.port = static_cast<unsigned short>(client.clientPort.GetPort());
    koMsgChannel peerChannel;
    // The channels on the two sides need not share an identifier here: the test reads the packet's
    // first field itself before it passes the packet on.
    peerChannel.Init(self, 1);
    client.clientId = 0x321;
    client.channel.Init(peer.address, client.clientId);
    client.clientState = CS_IN_GAME;
    client.gameFrame = 40;
    client.clientPrediction = 24;
    // Pairs of the cvar's value and the number of commands sent, which is the backup count plus
    // the current one. 5 gives 6, -3 is raised to 0 and gives 1, and 50 is lowered to 10 and gives
    // 11.
    const int cases[][2] = {{5, 6}, {-3, 1}, {50, 11}};
    for (const auto& c : cases) {
        cvarSystem->SetCVarInteger("net_clientUsercmdBackup", c[0]);
        client.SendUsercmdsToServer();
        byte storage[16384];
        koBitMsg msg;
        ASSERT_TRUE(peer.Receive(msg, storage));
        // The client's identifier precedes the channel's data and has to be read first, as Process
        // continues from the read position.
        EXPECT_EQ(msg.ReadShort(), 0x321);
        int sequence = 0;
        ASSERT_TRUE(peerChannel.Process(self, Sys_Milliseconds(), msg, sequence));
        // The three longs lie between the channel's header and the message type. They are skipped,
        // yet must be read for the fields below to line up.
        msg.ReadLong();  // acknowledged server sequence
        msg.ReadLong();  // game init
        msg.ReadLong();  // snapshot sequence
        EXPECT_EQ(msg.ReadByte(), CLIENT_UNRELIABLE_MESSAGE_USERCMD);
        EXPECT_EQ(msg.ReadShort(), 24);
        EXPECT_EQ(msg.ReadLong(), 40);
        EXPECT_EQ(msg.ReadByte(), c[1]) << c[0];
    }
}

TEST_F(AsyncClientTest, EmptyMessagesAreSpacedUnlessForced) {
    Peer peer;
    ASSERT_TRUE(client.InitPort());
    client.channel.Init(peer.address, 1);
    client.realTime = 10000;
    // Far enough back that the first message is due at once.
    client.lastEmptyTime = -9999;
    client.SendEmptyToServer();
    // 499 ms later the unforced message is still too early and is dropped. The two forced ones go
    // out regardless, so three of the four calls send a packet.
    client.realTime += 499;
    client.SendEmptyToServer();
    client.SendEmptyToServer(true);
    client.SendEmptyToServer(true);
    byte storage[16384];
    koBitMsg msg;
    int received = 0;
    // Tries to receive one more packet than expected, so that a fourth would be counted. In the
    // normal case that last try waits out its 500 ms.
    for (int i = 0; i < 4 && peer.Receive(msg, storage); i++) {
        received++;
    }
    EXPECT_EQ(received, 3);
}

// ---------------------------------------------------------------------------
// Reliable messages

koCVar testUserInfo("ui_testName", "", CVF_USERINFO, "a user info cvar of the tests");

TEST_F(AsyncClientTest, ReliableServerMessages) {
    client.clientState = CS_IN_GAME;
    // Makes slot 1 the client's own. Info for that slot is also written to the local cvars, and a
    // disconnect that names it ends the game.
    client.clientNum = 1;
    client.gameInitId = 3;
    ServerPeer peer(client);
    serverSession->UserInfo(4).Set("ui_name", "Bob\";quit");

    std::vector<std::vector<byte>> reliable;
    koDict synced;
    synced.Set("net_allowCheats", "1");
    // Sent next to a permitted key to show that the client picks: the cheat setting is taken over,
    // while the mod folder is not.
    synced.Set("fs_game", "evil");
    Packet s;
    s.msg.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
    s.msg.WriteDeltaDict(synced, nullptr);
    reliable.push_back(Bytes(s));

    koDict info;
    info.Set("ui_testName", "Alice");
    // The server may set the user info cvar in this message but not the client's identifier, which
    // must keep its value.
    info.Set("com_guid", "stolen");
    Packet ci;
    ci.msg.WriteByte(SERVER_RELIABLE_MESSAGE_CLIENTINFO);
    ci.msg.WriteByte(1);
    ci.msg.WriteBits(0, 1);
    ci.msg.WriteDeltaDict(info, nullptr);
    reliable.push_back(Bytes(ci));

    Packet badClient;
    badClient.msg.WriteByte(SERVER_RELIABLE_MESSAGE_CLIENTINFO);
    // 40 is no valid client number. The message leaves a warning, and the reliable messages queued
    // behind it must still be handled.
    badClient.msg.WriteByte(40);
    reliable.push_back(Bytes(badClient));

    Packet print;
    print.msg.WriteByte(SERVER_RELIABLE_MESSAGE_PRINT);
    print.msg.WriteString("hello from the server");
    reliable.push_back(Bytes(print));

    Packet other;
    other.msg.WriteByte(SERVER_RELIABLE_MESSAGE_DISCONNECT);
    other.msg.WriteLong(4);
    other.msg.WriteString("left the game");
    reliable.push_back(Bytes(other));

    // Reliable messages travel with a channel packet, so one is sent whose own part is empty. It
    // still starts with the game's identifier.
    Packet empty;
    empty.msg.WriteLong(3);
    empty.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
    ASSERT_TRUE(peer.Deliver(reliable, empty.Body()));

    EXPECT_STREQ(cvarSystem->GetCVarString("net_allowCheats"), "1");
    EXPECT_STRNE(cvarSystem->GetCVarString("fs_game"), "evil");
    EXPECT_STREQ(cvarSystem->GetCVarString("ui_testName"), "Alice");
    EXPECT_STRNE(cvarSystem->GetCVarString("com_guid"), "stolen");
    EXPECT_EQ(std::string(serverSession->UserInfo(1).GetText("ui_testName")), "Alice");
    EXPECT_FALSE(services.common.warnings.empty());
    EXPECT_TRUE(Printed("hello from the server\n"));
    EXPECT_TRUE(Printed("client 4 left the game\n"));
    // The quote and the semicolon are taken out of the name because the chat line is run as a
    // console command, where they would end the argument and start a command of their own.
    EXPECT_TRUE(Logged("addChatLine Bobquit^0 left the game"))
        << (commandLog.empty() ? "" : commandLog.back());
    // The info of a player who left is emptied, so that the next player in the slot does not
    // inherit it.
    EXPECT_EQ(serverSession->UserInfo(4).GetNumKeyVals(), 0);
    // Any value above -9999 means that the packet was counted, and from then on the server timeout
    // applies.
    EXPECT_GT(client.lastPacketTime, -9999);

    // The server's reason for dropping this client ends the game.
    Packet mine;
    mine.msg.WriteByte(SERVER_RELIABLE_MESSAGE_DISCONNECT);
    mine.msg.WriteLong(1);
    mine.msg.WriteString("#str_04321");
    ASSERT_TRUE(peer.Deliver({Bytes(mine)}, empty.Body()));
    // Naming the client's own slot stops the session, and the session's Stop is what disconnects
    // the client here.
    EXPECT_EQ(net.stops, 1);
    EXPECT_TRUE(net.HasBox("#str_04321|#str_04319"));
    EXPECT_EQ(client.clientState, CS_DISCONNECTED);
}

// A server that keeps adding keys to a player's info or to the synced cvars
// grows neither beyond the bounds a server keeps them in; the first keys
// stay, and each cut is reported once.
TEST_F(AsyncClientTest, ServerDictionariesThatKeepGrowingAreCut) {
    client.clientState = CS_IN_GAME;
    client.clientNum = 1;
    client.gameInitId = 3;
    Packet empty;
    empty.msg.WriteLong(3);
    empty.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
    // Ten keys a round with values of 100 characters come to over 1000 bytes, so eight rounds
    // bring more than 8000 bytes to each dictionary.
    const std::string value(100, 'x');
    for (int round = 0; round < 8; round++) {
        koDict added;
        for (int k = 0; k < 10; k++) {
            added.Set(va("ui_key%d_%d", round, k), value.c_str());
        }
        // The packets are created in place and must not be copied: the message inside a Packet
        // points into that packet's own buffer, and a copy would go on using the old one.
        std::vector<Packet> messages(3);
        for (int m = 0; m < 2; m++) {
            messages[m].msg.WriteByte(SERVER_RELIABLE_MESSAGE_CLIENTINFO);
            // One message is for the client's own slot and one for another player, as the bound
            // has to hold for both.
            messages[m].msg.WriteByte(m == 0 ? 1 : 4);
            // With the bit set the keys are added to those the client already holds. Clear, as in
            // the test above, the dictionary would replace them and never grow.
            messages[m].msg.WriteBits(1, 1);
            messages[m].msg.WriteDeltaDict(added, nullptr);
        }
        messages[2].msg.WriteByte(SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
        messages[2].msg.WriteDeltaDict(added, nullptr);
        // One message a packet, on a channel of its own each time: the
        // stand-in neither fragments nor reads acknowledgements.
        for (Packet& m : messages) {
            ServerPeer peer(client);
            ASSERT_TRUE(peer.Deliver({Bytes(m)}, empty.Body())) << round;
        }
    }
    // Each player's info is bounded by what the server keeps of all players'.
    for (int number : {1, 4}) {
        EXPECT_LE(Net_UserInfoBytes(serverSession->UserInfo(number)), MAX_WELCOME_USERINFO_BYTES) << number;
        // A size above 8000 shows that the dictionary was kept and cut near its bound, not thrown
        // away when it grew too large.
        EXPECT_GT(Net_UserInfoBytes(serverSession->UserInfo(number)), 8000) << number;
        EXPECT_STREQ(serverSession->UserInfo(number).GetText("ui_key0_0"), value.c_str()) << number;
    }
    EXPECT_LE(Net_UserInfoBytes(serverSession->SyncedCVars()), MAX_SYNCED_CVAR_BYTES);
    EXPECT_STREQ(serverSession->SyncedCVars().GetText("ui_key0_0"), value.c_str());
    // Counts the warnings over all eight rounds, so a cut that was reported again in a later round
    // would raise the number.
    int cuts = 0;
    for (const std::string& w : services.common.warnings) {
        cuts += w.find(": cut") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(cuts, 2);
}

// Another program on the server's host knows the server identifier: its
// channel packets neither count nor turn the client's channel to it.
TEST_F(AsyncClientTest, ChannelPacketsFromAnotherPortOfTheServersHostAreIgnored) {
    client.clientState = CS_IN_GAME;
    client.gameInitId = 3;
    ServerPeer peer(client);
    Peer poser;
    koMsgChannel posing;
    netadr_t self = Address("127.0.0.1");
    self.port = static_cast<unsigned short>(client.clientPort.GetPort());
    // Uses the identifier 7, the same as the real server's, so the port it sends from is the one
    // thing that tells the two apart.
    posing.Init(self, 7);
    Packet empty;
    empty.msg.WriteLong(3);
    empty.msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
    posing.SendMessage(poser.port, Sys_Milliseconds(), empty.Body());
    byte buffer[16384];
    netadr_t from;
    int size = 0;
    // The packet is taken off the client's socket and handed over here, because ServerPeer's
    // Deliver would send from the peer's own port.
    ASSERT_TRUE(client.clientPort.GetPacketBlocking(from, buffer, size, sizeof(buffer), 500));
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    msg.SetCurSize(size);
    client.ProcessMessage(from, msg);
    // Nothing was taken into the channel, and its remote port is still the real server's. Had the
    // port moved, the client's next packets would go to the other program.
    EXPECT_EQ(client.channel.GetLastReceivedSequence(), 0);
    EXPECT_EQ(client.channel.GetRemoteAddress().port, peer.address.port);

    // The real server's first packet is still accepted as number 1, so the foreign one did not use
    // up that number.
    ASSERT_TRUE(peer.Deliver({}, empty.Body()));
    EXPECT_EQ(client.channel.GetLastReceivedSequence(), 1);
    client.clientState = CS_DISCONNECTED;
}

TEST_F(AsyncClientTest, PacketsFromStrangersAndStaleRemoteConsoleReplies) {
    client.serverAddress = Address("127.0.0.1:28004");
    client.realTime = 100000;
    // Gives the client two known addresses: the server's and that of the last remote console
    // command. The second one counts for a limited time.
    client.lastRconAddress = Address("10.1.2.3:28004");
    struct Case {
        const char* command;
        const char* from;
        int rconAge;
        const char* printed;
    } cases[] = {
        {"downloadInfo", "10.9.9.9:5000", 0, "got message 'downloadInfo' from bad source: 10.9.9.9:5000\n"},
        {"pureServer", "10.9.9.9:5000", 0, "got message 'pureServer' from bad source: 10.9.9.9:5000\n"},
        // What changes the session comes from the server's own socket only.
        {"pureServer", "127.0.0.1:28005", 0, "got message 'pureServer' from bad source: localhost:28005\n"},
        {"downloadInfo", "127.0.0.1:28005", 0,
         "got message 'downloadInfo' from bad source: localhost:28005\n"},
        {"challengeResponse", "127.0.0.1:28005", 0,
         "got message 'challengeResponse' from bad source: localhost:28005\n"},
        {"challengeResponse", "10.1.2.3:28005", 0,
         "got message 'challengeResponse' from bad source: 10.1.2.3:28005\n"},
        {"print", "10.1.2.3:28004", 9000, "remote says hi\n"},
        {"print", "10.1.2.3:28004", 11000, "got message 'print' from bad source: 10.1.2.3:28004\n"},
        // Lines on the console come from the sockets the client spoke to.
        {"print", "127.0.0.1:28005", 0, "got message 'print' from bad source: localhost:28005\n"},
        {"print", "10.1.2.3:28005", 0, "got message 'print' from bad source: 10.1.2.3:28005\n"},
        {"whatever", "127.0.0.1:28004", 0, "ignored message from localhost:28004: whatever\n"},
    };
    for (const Case& c : cases) {
        services.common.Clear();
        // The age is measured against the client's real time: a reply 9000 ms after the command is
        // still shown, one after 11000 ms is refused.
        client.lastRconTime = client.realTime - c.rconAge;
        Packet p(c.command);
        // The same body is sent with all the commands, as it is the sender and the command that
        // decide here. The print message is the one whose text is looked for.
        p.msg.WriteLong(SERVER_PRINT_RCON);
        p.msg.WriteString("remote says hi");
        client.ConnectionlessMessage(Address(c.from), p.AfterMarker());
        EXPECT_TRUE(Printed(c.printed)) << c.command << " " << c.rconAge << ": " << services.common.printed;
    }
    EXPECT_FALSE(Printed("remote says hi")) << "the refused print";

    // "disconnect" counts only from the server's own socket: not from
    // another port of its host, nor from the remote console's address.
    client.clientState = CS_CONNECTED;
    for (const char* from : {"127.0.0.1:28005", "10.1.2.3:28004"}) {
        services.common.Clear();
        // The remote console's address is fresh here, so its age cannot be the reason for the
        // refusal.
        client.lastRconTime = client.realTime;
        Packet p("disconnect");
        client.ConnectionlessMessage(Address(from), p.AfterMarker());
        EXPECT_TRUE(Printed("Disconnect packet from unknown server.\n"))
            << from << ": " << services.common.printed;
        EXPECT_EQ(client.clientState, CS_CONNECTED) << from;
    }

    // The challenge's answer may also come from the remote console's own
    // socket, and the handshake then follows it there.
    cvarSystem->SetCVarString("fs_game_base", "");
    cvarSystem->SetCVarString("fs_game", "");
    client.clientState = CS_CHALLENGING;
    client.lastRconTime = client.realTime;
    Packet answer("challengeResponse");
    answer.msg.WriteLong(42);
    answer.msg.WriteShort(7);
    answer.msg.WriteString("");
    answer.msg.WriteString("");
    client.ConnectionlessMessage(Address("10.1.2.3:28004"), answer.AfterMarker());
    EXPECT_EQ(client.clientState, CS_CONNECTING) << services.common.printed;
    // The server's address has changed to that of the answer, so the next request goes to the
    // socket that answered.
    EXPECT_STREQ(Sys_NetAdrToString(client.serverAddress), "10.1.2.3:28004");
    client.clientState = CS_DISCONNECTED;
}

TEST_F(AsyncClientTest, PrintMessagesAskForThePasswordOrGiveUp) {
    client.clientState = CS_CONNECTING;
    client.serverAddress = Address("127.0.0.1:28004");
    client.InitPort();
    // Sends a refusal in the order the client reads it: the kind of print, the reason, then the
    // text to show.
    auto deny = [](int reason) {
        Packet p("print");
        p.msg.WriteLong(SERVER_PRINT_GAMEDENY);
        p.msg.WriteLong(reason);
        p.msg.WriteString("#str_04318");
        client.ConnectionlessMessage(client.serverAddress, p.AfterMarker());
    };
    // One answer is supplied, so the first box returns the password and the second returns null,
    // which counts as cancelling.
    net.answers = {"secret"};
    deny(1);
    EXPECT_STREQ(cvarSystem->GetCVarString("password"), "secret");
    EXPECT_TRUE(net.HasBox("#str_04321|#str_04318"));
    EXPECT_EQ(standIns.ui.Gui("guis/netmenu.gui")->state.GetText("status", ""), std::string("#str_04322"));
    // With a password entered the attempt goes on, so no disconnect may have been issued yet.
    EXPECT_FALSE(Logged("disconnect"));

    deny(1);  // cancelled
    EXPECT_TRUE(Logged("disconnect"));

    // The cancelled box has ended the attempt and left its command in the log. Both are reset, or
    // the next check would pass on the old entry.
    commandLog.clear();
    client.clientState = CS_CONNECTING;
    deny(3);
    EXPECT_TRUE(net.HasBox("#str_04318|#str_04323"));
    EXPECT_TRUE(Logged("disconnect"));

    // Other reasons leave the attempt running.
    commandLog.clear();
    client.clientState = CS_CONNECTING;
    deny(2);
    EXPECT_EQ(client.clientState, CS_CONNECTING);
    EXPECT_TRUE(commandLog.empty());
}

// A server's prints lose their control characters but line feeds, and
// what it prints beyond a burst is held back and counted.
TEST_F(AsyncClientTest, ServerPrintsAreCleanedAndBounded) {
    client.serverAddress = Address("127.0.0.1:28004");
    auto print = [](const std::string& text) {
        Packet p("print");
        p.msg.WriteLong(SERVER_PRINT_RCON);
        p.msg.WriteString(text.c_str());
        client.ConnectionlessMessage(client.serverAddress, p.AfterMarker());
    };
    // The budget is filled by hand so that the count below does not depend on what earlier prints
    // used up.
    client.printBudget.left = koAsyncClient::SERVER_PRINT_BURST;
    services.common.Clear();
    print("\x1b[2Jsafe\r\x1b[1Arcon from 10.9.8.7:28004: kick 0\nsecond\tline");
    // ESC, carriage return and tab are gone, and the line feed inside the text stays. Without the
    // carriage return the forged line cannot overwrite the one it stands in.
    EXPECT_EQ(services.common.printed, "[2Jsafe[1Arcon from 10.9.8.7:28004: kick 0\nsecondline\n");

    for (int i = 0; i < 3 * koAsyncClient::SERVER_PRINT_BURST; i++) {
        print("flood");
    }
    auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            n++;
        }
        return n;
    };
    const int shown = count(services.common.printed, "flood\n");
    // The first print took two lines of the budget, which leaves at least the burst less two for
    // the flood. The upper limit allows for what a second of running adds to the budget.
    EXPECT_GE(shown, koAsyncClient::SERVER_PRINT_BURST - 2);
    EXPECT_LE(shown, koAsyncClient::SERVER_PRINT_BURST + koAsyncClient::SERVER_PRINT_LINES_PER_SECOND);
    // The count is said once, a second after the first line held back.
    EXPECT_FALSE(Printed("left out"));
    // At 999 ms the report is not due, at 1000 ms it is. The second call with the same time must
    // print nothing, as the count was used up by the first.
    client.ReportHeldBackPrints(client.printsHeldBack.since + 999);
    EXPECT_FALSE(Printed("left out"));
    client.ReportHeldBackPrints(client.printsHeldBack.since + 1000);
    client.ReportHeldBackPrints(client.printsHeldBack.since + 1000);
    EXPECT_TRUE(
        Printed(va("%d lines from the server left out\n", 3 * koAsyncClient::SERVER_PRINT_BURST - shown)))
        << services.common.printed;
    EXPECT_EQ(count(services.common.printed, "left out"), 1);
    // The client outlives the test: the next one starts with a full budget.
    client.printBudget.left = koAsyncClient::SERVER_PRINT_BURST;
}

TEST_F(AsyncClientTest, NetworkMenuCommands) {
    // An empty string is the reply to a command that was handled, null to one that is unknown.
    // Commands are compared with their case, so "Abort" is not "abort".
    EXPECT_STREQ(koAsyncClient::HandleGuiCommand("abort"), "");
    EXPECT_TRUE(Logged("disconnect"));
    EXPECT_STREQ(client.HandleGuiCommandInternal("pure_abort"), "");
    EXPECT_EQ(client.HandleGuiCommandInternal("Abort"), nullptr);
    EXPECT_TRUE(Printed("koAsyncClient::HandleGuiCommand: unknown cmd Abort"));
}

}  // namespace
