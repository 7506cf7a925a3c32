#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncServer.h"
#include "framework/async/MsgChannel.h"
#include "framework/async/ServerSession.h"
#include "library/BitMsg.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "support/MasterStandIn.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"
#include "sys/Sys.h"

// The waits of the frame under test: the test program's poll comes before the
// C library's, counts while asked to and passes every call on.
static std::atomic<int> countedPolls{0};
static std::atomic<bool> countingPolls{false};

// While `floodLeft` is above zero, every wait finds a packet ready and every
// read that finds no real packet waiting returns a small one from 127.0.0.9,
// a sender no player uses: a flood faster than any real sender on this
// machine could make. `floodPacket` is that packet (an unknown channel's
// when empty); `floodSocket`, when set, the one socket flooded.
static std::atomic<int> floodLeft{0};
static std::vector<unsigned char> floodPacket;
static std::atomic<int> floodSocket{-1};

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    using poll_t = int (*)(pollfd*, nfds_t, int);
    static const poll_t next = reinterpret_cast<poll_t>(dlsym(RTLD_NEXT, "poll"));
    if (countingPolls) {
        countedPolls++;
    }
    if (floodLeft > 0 && count == 1 && (floodSocket < 0 || fds[0].fd == floodSocket)) {
        fds[0].revents = POLLIN;
        return 1;
    }
    return next(fds, count, timeout);
}

extern "C" ssize_t recvfrom(int socket, void* buffer, size_t length, int flags, sockaddr* from,
                            socklen_t* fromLength) {
    using recvfrom_t = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
    static const recvfrom_t next = reinterpret_cast<recvfrom_t>(dlsym(RTLD_NEXT, "recvfrom"));
    if (floodLeft > 0 && length >= 64 && from != nullptr && fromLength != nullptr &&
        *fromLength >= sizeof(sockaddr_in) && (floodSocket < 0 || socket == floodSocket)) {
        const ssize_t real = next(socket, buffer, length, flags | MSG_DONTWAIT, from, fromLength);
        if (real >= 0) {
            return real;
        }
        floodLeft--;
        // an unknown channel: id 1234, then a sequence and a little body
        const unsigned char channelPacket[12] = {0xd2, 0x04, 1, 0, 0, 0};
        const std::vector<unsigned char> packet =
            floodPacket.empty()
                ? std::vector<unsigned char>(channelPacket, channelPacket + sizeof(channelPacket))
                : floodPacket;
        memcpy(buffer, packet.data(), packet.size());
        sockaddr_in sender = {};
        sender.sin_family = AF_INET;
        sender.sin_port = htons(40000);
        sender.sin_addr.s_addr = htonl(0x7f000009);
        memcpy(from, &sender, sizeof(sender));
        *fromLength = sizeof(sender);
        return static_cast<ssize_t>(packet.size());
    }
    return next(socket, buffer, length, flags, from, fromLength);
}

namespace {

// Every wait below is bounded by a number of server frames; a frame waits
// at most one 16 ms game frame for packets.
const int MAX_FRAMES = 60;

struct packet_t {
    std::vector<byte> data;
    netadr_t from;
};

// A client written against the protocol by hand: plain connectionless
// packets, then a channel of its own.
class ScriptedClient {
public:
    explicit ScriptedClient(koAsyncServer& s) : server(s) {
        EXPECT_TRUE(port.InitForPort(-1));
        Sys_StringToNetAdr("127.0.0.1", &serverAddress, false);
        serverAddress.port = static_cast<unsigned short>(server.GetPort());
    }

    void SendConnectionless(const koBitMsg& msg) {
        port.SendPacket(serverAddress, msg.GetReadData(), msg.GetCurSize());
    }

    // Runs server frames until a packet for this client arrives.
    bool Receive(packet_t& packet, int maxFrames = MAX_FRAMES) {
        for (int i = 0; i < maxFrames; i++) {
            byte buffer[16384];
            int size = 0;
            if (port.GetPacket(packet.from, buffer, size, sizeof(buffer))) {
                packet.data.assign(buffer, buffer + size);
                return true;
            }
            server.RunFrame();
        }
        return false;
    }

    // The next connectionless packet with this command; its body follows.
    bool ReceiveConnectionless(const char* command, koBitMsg& body, byte* storage,
                               int maxFrames = MAX_FRAMES) {
        packet_t packet;
        for (int i = 0; i < maxFrames && Receive(packet, maxFrames); i++) {
            if (packet.data.size() < 2 || packet.data[0] != 0xff || packet.data[1] != 0xff) {
                continue;
            }
            memcpy(storage, packet.data.data(), packet.data.size());
            body.Init(storage, 16384);
            body.SetCurSize(static_cast<int>(packet.data.size()));
            body.RewindRead();
            body.ReadShort();
            char name[2048];
            body.ReadString(name, sizeof(name));
            if (strcmp(name, command) == 0) {
                return true;
            }
        }
        return false;
    }

    void SendChallenge() {
        byte buffer[64];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        Net_BeginConnectionless(msg, "challenge");
        msg.WriteLong(clientId);
        SendConnectionless(msg);
    }

    void SendConnect(int challengeNumber, int protocol = ASYNC_PROTOCOL_VERSION) {
        byte buffer[256];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        Net_BeginConnectionless(msg, "connect");
        msg.WriteLong(protocol);
        msg.WriteShort(ASYNC_OS_ID);
        msg.WriteLong(server.serverDataChecksum);
        msg.WriteLong(challengeNumber);
        msg.WriteShort(clientId);
        msg.WriteLong(0);
        msg.WriteString("0123456789abcdef");
        msg.WriteString("a password longer than sixteen");
        msg.WriteShort(0);
        SendConnectionless(msg);
    }

    // challenge, connect, and the channel opened on the connect response.
    bool Connect() {
        SendChallenge();
        byte storage[16384];
        koBitMsg body;
        if (!ReceiveConnectionless("challengeResponse", body, storage)) {
            return false;
        }
        challenge = body.ReadLong();
        serverId = body.ReadShort();
        SendConnect(challenge);
        if (!ReceiveConnectionless("connectResponse", body, storage)) {
            return false;
        }
        clientNum = body.ReadLong();
        gameInitId = body.ReadLong();
        channel.Init(serverAddress, clientId);
        return true;
    }

    // A user command message carries one command, for `frame`.
    void SendUnreliable(int kind, int frame = 100, signed char forward = 0) {
        byte buffer[256];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.WriteLong(channel.GetLastReceivedSequence());
        msg.WriteLong(gameInitId);
        msg.WriteLong(lastSnapshot);
        msg.WriteByte(kind);
        if (kind == CLIENT_UNRELIABLE_MESSAGE_USERCMD) {
            msg.WriteShort(16);
            msg.WriteLong(frame);
            msg.WriteByte(1);
            usercmd_t cmd = {};
            cmd.gameTime = frame * 16;
            cmd.forwardMove = forward;
            koAsyncNetwork::WriteUserCmdDelta(msg, cmd, nullptr);
        }
        channel.SendMessage(port, Sys_Milliseconds(), msg);
    }

    // The next channel message; reliable messages land in `reliable`.
    bool ReceiveChannel(koBitMsg& msg, byte* storage, int maxFrames = MAX_FRAMES) {
        packet_t packet;
        for (int i = 0; i < maxFrames && Receive(packet, maxFrames); i++) {
            memcpy(storage, packet.data.data(), packet.data.size());
            msg.Init(storage, 16384);
            msg.SetCurSize(static_cast<int>(packet.data.size()));
            msg.RewindRead();
            if (msg.ReadShort() != serverId) {
                continue;
            }
            int sequence = 0;
            if (!channel.Process(packet.from, Sys_Milliseconds(), msg, sequence)) {
                continue;
            }
            byte rbuffer[16384];
            koBitMsg r;
            r.Init(rbuffer, sizeof(rbuffer));
            while (channel.GetReliableMessage(r)) {
                reliable.emplace_back(r.GetReadData(), r.GetReadData() + r.GetCurSize());
            }
            return true;
        }
        return false;
    }

    koAsyncServer& server;
    koPort port;
    netadr_t serverAddress = {};
    koMsgChannel channel;
    int clientId = 0x1234;
    int challenge = 0;
    int serverId = 0;
    int clientNum = -1;
    int gameInitId = 0;
    int lastSnapshot = 0;
    std::vector<std::vector<byte>> reliable;
};

std::vector<std::vector<std::string>> chatLines;

void AddChatLine_f(const koCmdArgs& args) {
    std::vector<std::string> line;
    for (int i = 0; i < args.ArgCount(); i++) {
        line.push_back(args.GetArg(i));
    }
    chatLines.push_back(line);
}

class AsyncServerTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        koAsyncNetwork::Init();
        cvarSystem->SetCVarString("net_port", "-1");
        cvarSystem->SetCVarString("net_master0", "");
        cvarSystem->SetCVarString("net_LANServer", "1");
        cvarSystem->SetCVarString("si_map", "testmap", CVF_SERVERINFO);
        cvarSystem->SetCVarString("net_serverSnapshotDelay", "0");
        cvarSystem->SetCVarString("net_serverDedicated", "1");
        cmdSystem->AddCommand("addChatLine", AddChatLine_f, CMDF_SYSTEM, "records chat lines");
        chatLines.clear();
        services.files.files["maps/testmap.map"] = "Version 2\n";
        server.reset(new koAsyncServer);
    }
    void TearDown() override {
        server->Kill();
        server->ClosePort();
        server.reset();
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            serverSession->UserInfo(i).Clear();
        }
        serverSession->SyncedCVars().Clear();
        cvars.Stop();
    }
    void Spawn() {
        services.common.Clear();
        server->Spawn();
        ASSERT_TRUE(server->IsActive()) << services.common.printed;
        ASSERT_EQ(services.common.printed.find("Can't find map"), std::string::npos)
            << services.common.printed;
    }

    koRealCVars cvars;
    koRecordingServerSession spawnData;
    std::unique_ptr<koAsyncServer> server;
};

TEST_F(AsyncServerTest, SpawnsAndSendsSnapshotsInSequence) {
    Spawn();
    EXPECT_NE(services.common.printed.find(va("Server spawned on port %i.\n", server->GetPort())),
              std::string::npos);
    EXPECT_EQ(server->GetLocalClientNum(), -1);  // the dedicated default

    ScriptedClient client(*server);
    ASSERT_TRUE(client.Connect()) << services.common.printed;
    EXPECT_EQ(client.gameInitId, server->GetGameInitId());
    EXPECT_EQ(server->clients[client.clientNum].clientState, SCS_CONNECTED);

    // Repeated commands are counted per snapshot and written clamped to 127.
    server->clients[client.clientNum].numDuplicatedUsercmds = 300;
    client.SendUnreliable(CLIENT_UNRELIABLE_MESSAGE_USERCMD);
    std::vector<int> sequences;
    byte storage[16384];
    for (int tries = 0; tries < MAX_FRAMES && sequences.size() < 3; tries++) {
        koBitMsg msg;
        if (!client.ReceiveChannel(msg, storage)) {
            break;
        }
        if (msg.ReadLong() != client.gameInitId || msg.ReadByte() != SERVER_UNRELIABLE_MESSAGE_SNAPSHOT) {
            continue;
        }
        const int sequence = msg.ReadLong();
        sequences.push_back(sequence);
        msg.ReadLong();  // game frame
        msg.ReadLong();  // game time
        const int duplicated = msg.ReadByte();
        if (sequence == 1) {
            EXPECT_EQ(duplicated, 127);
        }
        msg.ReadShort();  // ahead time
        // No game data without a game module, and nobody to relay.
        EXPECT_EQ(msg.ReadByte(), MAX_ASYNC_CLIENTS);
        client.lastSnapshot = sequence;
        client.SendUnreliable(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
    }
    EXPECT_EQ(sequences, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(server->clients[client.clientNum].clientState, SCS_INGAME);
    EXPECT_EQ(server->userCmds[100 & 255][client.clientNum].gameTime, 1600);

    // Entering the game brought the synchronised cvars and the enter-game order.
    std::vector<int> kinds;
    for (const std::vector<byte>& r : client.reliable) {
        kinds.push_back(r[0]);
    }
    EXPECT_EQ(kinds,
              (std::vector<int>{SERVER_RELIABLE_MESSAGE_SYNCEDCVARS, SERVER_RELIABLE_MESSAGE_ENTERGAME}));
}

TEST_F(AsyncServerTest, TimedOutClientIsToldWhy) {
    Spawn();
    ScriptedClient client(*server);
    ASSERT_TRUE(client.Connect());
    serverClient_t& slot = server->clients[client.clientNum];
    slot.lastPacketTime = server->serverTime - 1000 * koAsyncNetwork::serverClientTimeout.GetInteger() - 1;
    services.common.Clear();
    server->CheckClientTimeouts();
    EXPECT_EQ(slot.clientState, SCS_DROPPED);
    EXPECT_NE(services.common.printed.find(va("client %d #str_07137\n", client.clientNum)),
              std::string::npos);
    slot.lastEmptyTime = server->realTime - 1000;  // the next keep-alive carries it at once

    byte storage[16384];
    for (int i = 0; i < MAX_FRAMES && client.reliable.empty(); i++) {
        koBitMsg msg;
        client.ReceiveChannel(msg, storage, 4);
    }
    ASSERT_EQ(client.reliable.size(), 1u);
    koBitMsg r;
    r.Init(client.reliable[0].data(), static_cast<int>(client.reliable[0].size()));
    r.SetCurSize(static_cast<int>(client.reliable[0].size()));
    EXPECT_EQ(r.ReadByte(), SERVER_RELIABLE_MESSAGE_DISCONNECT);
    EXPECT_EQ(r.ReadLong(), client.clientNum);
    char reason[1024];
    r.ReadString(reason, sizeof(reason));
    EXPECT_STREQ(reason, "#str_07137");

    // Silent on its channel since its handshake, it never loaded or played:
    // the same socket does not take a slot again with a new handshake within
    // the time-out; it is told why.
    slot.lastConnectTime = server->serverTime - 10000;
    EXPECT_FALSE(client.Connect());
    EXPECT_NE(slot.clientState, SCS_CONNECTED);

    // Dropping again does nothing; the zombie time-out frees the slot.
    services.common.Clear();
    server->DropClient(client.clientNum, "#str_07135");
    EXPECT_EQ(services.common.printed, "");
    slot.lastPacketTime = server->serverTime - 1000 * koAsyncNetwork::serverZombieTimeout.GetInteger() - 1;
    server->CheckClientTimeouts();
    EXPECT_EQ(slot.clientState, SCS_FREE);
}

// Admits players while fewer than `players` slots are in use.
class koCountingGameModule : public koRecordingGameModule {
public:
    koCountingGameModule(koCallLog* log, int players) : koRecordingGameModule(log), players(players) {}
    int AdmitClient(int slotsInUse, const char*, const char*, const char*, char reason[1024]) override {
        reason[0] = '\0';
        return slotsInUse < players ? 0 : 3;
    }
    int players;
};

// A load past its bound keeps its slot while nobody else needs one: a
// newcomer's connect drops it only when the newcomer finds no room without
// it, by the server's slots or by the game's count of its players; far past
// the bound it is dropped anyway. In the game each command frame not seen
// before moves the deadline on by two frames; a message naming frames far
// ahead, as one forged by a stranger who guessed the channel, leaves the
// player's own later frames new.
TEST_F(AsyncServerTest, SlotsAreKeptByLoadsWhileNobodyWaitsAndByPlay) {
    Spawn();
    ScriptedClient loading(*server);
    ASSERT_TRUE(loading.Connect());
    serverClient_t& slot = server->clients[loading.clientNum];
    ASSERT_EQ(slot.clientState, SCS_CONNECTED);
    slot.playDeadline = server->serverTime - 1;
    server->CheckClientTimeouts();
    EXPECT_EQ(slot.clientState, SCS_CONNECTED);

    // room for the newcomer beside it
    services.common.Clear();
    ScriptedClient newcomer(*server);
    ASSERT_TRUE(newcomer.Connect());
    serverClient_t& player = server->clients[newcomer.clientNum];
    ASSERT_EQ(player.clientState, SCS_CONNECTED);
    EXPECT_EQ(slot.clientState, SCS_CONNECTED);
    EXPECT_EQ(services.common.printed.find("#str_07137"), std::string::npos);

    // a game of two players has room for a third only without it (the
    // third, from the same host, then takes the slot given up)
    koCallLog log;
    koCountingGameModule counting(&log, 2);
    koGame* const noGame = game;
    game = &counting;
    const int loadingNum = loading.clientNum;
    ScriptedClient third(*server);
    EXPECT_TRUE(third.Connect());
    game = noGame;
    EXPECT_NE(services.common.printed.find(va("client %d #str_07137\n", loadingNum)), std::string::npos);
    ASSERT_EQ(server->clients[third.clientNum].clientState, SCS_CONNECTED);

    // every other slot taken: the server has room for a fourth only without
    // the third, whose load is past its bound too
    services.common.Clear();
    cvarSystem->SetCVarString("net_serverZombieTimeout", "100000");
    for (serverClient_t& other : server->clients) {
        if (other.clientState == SCS_FREE) {
            other.clientState = SCS_DROPPED;
            other.lastPacketTime = server->serverTime;
        }
    }
    server->clients[third.clientNum].playDeadline = server->serverTime - 1;
    player.playDeadline = server->serverTime + 100000;
    const int thirdNum = third.clientNum;
    ScriptedClient fourth(*server);
    EXPECT_TRUE(fourth.Connect());
    EXPECT_NE(services.common.printed.find(va("client %d #str_07137\n", thirdNum)), std::string::npos);
    EXPECT_EQ(player.clientState, SCS_CONNECTED);

    server->serverTime = 10000;
    server->gameFrame = 600;
    player.clientState = SCS_INGAME;
    player.playDeadline = 15000;
    player.newestCommandFrame = 600;
    server->CountPlayedFrames(player, 600 + koAsyncServer::MAX_USERCMD_LEAD_FRAMES - 10,
                              600 + koAsyncServer::MAX_USERCMD_LEAD_FRAMES);
    for (int frame = 601; frame <= 700; frame++) {
        server->gameFrame = frame;
        server->serverTime += koAsyncServer::GAME_FRAME_MSEC;
        server->CountPlayedFrames(player, frame, frame);
    }
    EXPECT_EQ(player.playDeadline, 15000 + 100 * 2 * koAsyncServer::GAME_FRAME_MSEC);
    EXPECT_EQ(player.newestCommandFrame, 700);

    player.clientState = SCS_CONNECTED;
    player.playDeadline = server->serverTime - koAsyncServer::MAX_LOAD_OVERTIME_MSEC - 1;
    player.lastPacketTime = server->serverTime;
    server->CheckClientTimeouts();
    EXPECT_EQ(player.clientState, SCS_DROPPED);
}

// Refuses every newcomer, as for a wrong password.
class koRefusingGameModule : public koRecordingGameModule {
public:
    using koRecordingGameModule::koRecordingGameModule;
    int AdmitClient(int, const char*, const char*, const char*, char reason[1024]) override {
        koStr::Copynz(reason, "wrong password", 1024);
        return 2;
    }
};

// On a full server a load past its bound keeps its slot when the game
// refuses the newcomer: only one it admits makes room.
TEST_F(AsyncServerTest, AnOverdueLoadStaysWhenTheGameRefusesTheNewcomer) {
    Spawn();
    ScriptedClient loading(*server);
    ASSERT_TRUE(loading.Connect());
    serverClient_t& slot = server->clients[loading.clientNum];
    slot.playDeadline = server->serverTime - 1;
    cvarSystem->SetCVarString("net_serverZombieTimeout", "100000");
    for (serverClient_t& other : server->clients) {
        if (other.clientState == SCS_FREE) {
            other.clientState = SCS_DROPPED;
            other.lastPacketTime = server->serverTime;
        }
    }
    services.common.Clear();
    koCallLog log;
    koRefusingGameModule refusing(&log);
    koGame* const noGame = game;
    game = &refusing;
    ScriptedClient newcomer(*server);
    EXPECT_FALSE(newcomer.Connect());
    game = noGame;
    EXPECT_EQ(slot.clientState, SCS_CONNECTED);
    EXPECT_EQ(services.common.printed.find("#str_07137"), std::string::npos) << services.common.printed;
}

TEST_F(AsyncServerTest, ClockIsClampedAndFramesConsumeSixteenMilliseconds) {
    Spawn();
    server->realTime = Sys_Milliseconds() - 250;
    const int before = server->serverTime;
    EXPECT_EQ(server->UpdateTime(koAsyncServer::MAX_CLOCK_STEP), 100);
    EXPECT_EQ(server->serverTime - before, 100);

    // 40 ms of residual time make at least two game frames; whatever real
    // time the frame itself took joins the residual, and every millisecond
    // ends up either in a 16 ms frame or in what is left over.
    server->realTime = Sys_Milliseconds();
    server->gameTimeResidual = 40;
    const int serverTimeBefore = server->serverTime;
    server->RunFrame();
    const int elapsed = server->serverTime - serverTimeBefore;
    EXPECT_GE(server->gameFrame, 2);
    EXPECT_EQ(server->gameTime, 16 * server->gameFrame);
    EXPECT_GE(server->gameTimeResidual, 0);
    EXPECT_LT(server->gameTimeResidual, 16);
    EXPECT_EQ(40 + elapsed, server->gameTime + server->gameTimeResidual);
}

// With nobody connected the frame sleeps until its tic is due, waking about
// once a tic; polling through the last millisecond of each tic woke it
// hundreds of times a tic.
TEST_F(AsyncServerTest, IdleFramesSleepUntilTheirTic) {
    Spawn();
    const int firstFrame = server->gameFrame;
    const int lastFrame = firstFrame + 20;
    countedPolls = 0;
    countingPolls = true;
    for (int i = 0; i < 100 && server->gameFrame < lastFrame; i++) {
        server->RunFrame();
    }
    countingPolls = false;
    const int tics = server->gameFrame - firstFrame;
    EXPECT_GE(tics, 20);
    EXPECT_LE(countedPolls, 2 * tics + 2) << countedPolls << " waits in " << tics << " tics";
}

// A frame reads at most its share of what no player sent; the rest is
// dropped unread and counted once a second, and the frames keep their tics.
TEST_F(AsyncServerTest, AFloodFromNoPlayerIsCutToItsShareOfEachFrame) {
    Spawn();
    services.common.warnings.clear();
    const auto reported = [&] {
        for (const std::string& w : services.common.warnings) {
            if (w.find("packets dropped in the last second: more than 2048 a frame came from no player") !=
                std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const int firstFrame = server->gameFrame;
    floodLeft = 1 << 30;
    int frames = 0;
    // the first count comes within a second and a bit of frames; a loaded
    // machine reads fewer packets a frame, so allow several seconds of them
    for (; frames < 600 && !reported(); frames++) {
        server->RunFrame();
    }
    floodLeft = 0;
    EXPECT_TRUE(reported()) << frames << " frames";
    EXPECT_GE(server->gameFrame - firstFrame, frames / 2) << "the flood held the frames";
}

// A frame that comes late, as a host's frame that draws slowly does, reads
// every packet its players sent meanwhile before it runs its tics: the
// client's commands for those tics are its own, not repeats of older ones.
TEST_F(AsyncServerTest, ALateFrameReadsAllWaitingCommandsBeforeItsTics) {
    Spawn();
    ScriptedClient client(*server);
    ASSERT_TRUE(client.Connect()) << services.common.printed;
    client.SendUnreliable(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
    byte storage[16384];
    koBitMsg msg;
    for (int i = 0; i < MAX_FRAMES && server->clients[client.clientNum].clientState != SCS_INGAME; i++) {
        client.ReceiveChannel(msg, storage, 1);
    }
    ASSERT_EQ(server->clients[client.clientNum].clientState, SCS_INGAME);

    constexpr int TICS = 4;
    const int first = server->gameFrame;
    for (int k = 0; k <= TICS; k++) {
        client.SendUnreliable(CLIENT_UNRELIABLE_MESSAGE_USERCMD, first + k, 127);
    }
    server->realTime = Sys_Milliseconds();
    server->gameTimeResidual = TICS * 16;
    server->RunFrame();
    ASSERT_GE(server->gameFrame, first + TICS);
    EXPECT_EQ(server->clients[client.clientNum].gameFrame, first + TICS);
    for (int k = 0; k < TICS; k++) {
        const usercmd_t& ran = server->userCmds[(first + k) & 255][client.clientNum];
        EXPECT_EQ(ran.forwardMove, 127) << k;
        EXPECT_EQ(ran.duplicateCount, 0) << k;
    }
}

// Forged connects with a wrong data checksum, each refused with a print,
// arrive far faster than 20,000 a second: a browser's getInfo is answered
// all the while, at its address's full share.
TEST_F(AsyncServerTest, ForgedConnectsLeaveGetInfoItsAnswers) {
    Spawn();
    byte buffer[256];
    koBitMsg connect;
    connect.Init(buffer, sizeof(buffer));
    Net_BeginConnectionless(connect, "connect");
    connect.WriteLong(ASYNC_PROTOCOL_VERSION);
    connect.WriteShort(ASYNC_OS_ID);
    connect.WriteLong(server->serverDataChecksum ^ 1);
    connect.WriteLong(0);
    connect.WriteShort(5);
    connect.WriteLong(0);
    connect.WriteString("");
    connect.WriteString("");
    connect.WriteShort(0);
    ASSERT_EQ(connect.GetCurSize(), 34);
    floodPacket.assign(connect.GetReadData(), connect.GetReadData() + connect.GetCurSize());
    floodSocket = server->serverPort.netSocket;

    ScriptedClient browser(*server);
    byte request[64];
    koBitMsg getInfo;
    getInfo.Init(request, sizeof(request));
    Net_BeginConnectionless(getInfo, "getInfo");
    getInfo.WriteLong(1);
    const int total = 1 << 30;
    floodLeft = total;
    const int start = Sys_Milliseconds();
    int asked = 0;
    int answered = 0;
    for (int frame = 0; frame < 40; frame++) {
        if (frame % 5 == 0) {
            browser.SendConnectionless(getInfo);
            asked++;
        }
        server->RunFrame();
        byte storage[16384];
        netadr_t from;
        int size = 0;
        while (browser.port.GetPacket(from, storage, size, sizeof(storage))) {
            answered++;
        }
    }
    const int forged = total - floodLeft;
    const int elapsed = Sys_Milliseconds() - start;
    floodLeft = 0;
    floodSocket = -1;
    floodPacket.clear();
    EXPECT_GE(static_cast<long long>(forged), 20LL * elapsed) << forged << " in " << elapsed << " ms";
    EXPECT_EQ(answered, asked) << forged << " forged connects in " << elapsed << " ms";
}

TEST_F(AsyncServerTest, GettersOfAFreeSlotAndHostilePackets) {
    Spawn();
    EXPECT_EQ(server->GetClientPing(5), 99999);
    EXPECT_EQ(server->GetClientPrediction(5), 99999);
    EXPECT_EQ(server->GetClientTimeSinceLastPacket(5), 99999);
    EXPECT_EQ(server->GetClientTimeSinceLastInput(5), 99999);
    EXPECT_EQ(server->GetClientOutgoingRate(5), -1);
    EXPECT_EQ(server->GetClientIncomingRate(5), -1);
    EXPECT_EQ(server->GetClientOutgoingCompression(5), 0.0f);
    EXPECT_EQ(server->GetClientIncomingPacketLoss(5), 0.0f);
    EXPECT_FALSE(server->IsClientInGame(5));
    EXPECT_FALSE(server->IsClientInGame(-1));
    EXPECT_FALSE(server->IsClientInGame(32));

    // A channel packet from nobody gets "disconnect"; a tiny one, or one
    // smaller than the answer, nothing.
    ScriptedClient stranger(*server);
    const byte channelPacket[] = {0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    stranger.port.SendPacket(stranger.serverAddress, channelPacket, sizeof(channelPacket));
    byte storage[16384];
    koBitMsg body;
    EXPECT_TRUE(stranger.ReceiveConnectionless("disconnect", body, storage));
    const byte tiny[] = {0x34, 0x12, 1};
    stranger.port.SendPacket(stranger.serverAddress, tiny, sizeof(tiny));
    packet_t packet;
    EXPECT_FALSE(stranger.Receive(packet, 4));
    stranger.port.SendPacket(stranger.serverAddress, channelPacket, 10);
    EXPECT_FALSE(stranger.Receive(packet, 4));

    // A connected client that claims 255 user commands is refused with a warning.
    ScriptedClient client(*server);
    ASSERT_TRUE(client.Connect());
    byte buffer[256];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.WriteLong(0);
    msg.WriteLong(client.gameInitId);
    msg.WriteLong(0);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_USERCMD);
    msg.WriteShort(0);
    msg.WriteLong(1000);
    msg.WriteByte(255);
    services.common.Clear();
    client.channel.SendMessage(client.port, Sys_Milliseconds(), msg);
    for (int i = 0; i < 10 && services.common.warnings.empty(); i++) {
        server->RunFrame();
    }
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], va("client %d sent 255 user commands", client.clientNum));

    // User info that outgrows a message is refused with a warning, never
    // sent cut short and never a fatal overflow.
    koDict huge;
    for (int i = 0; i < 20; i++) {
        huge.Set(va("key%d", i), std::string(1000, 'x').c_str());
    }
    services.common.Clear();
    server->SendUserInfoBroadcast(client.clientNum, huge, true);
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_EQ(services.common.warnings.back(),
              va("koAsyncServer: the user info of client %d does not fit in a message", client.clientNum));
    EXPECT_EQ(serverSession->UserInfo(client.clientNum).GetNumKeyVals(), 0);
}

TEST_F(AsyncServerTest, LocalPlayerAndBots) {
    cvarSystem->SetCVarString("net_serverDedicated", "0");
    Spawn();
    EXPECT_EQ(server->GetLocalClientNum(), 0) << services.common.printed;
    EXPECT_TRUE(server->IsClientInGame(0));

    EXPECT_EQ(server->AllocOpenClientSlotForAI("bot", 1), -1);
    EXPECT_EQ(services.common.warnings.back(),
              "koAsyncServer::AllocateClientSlotForBot: No open slots for bot\n");
    ASSERT_EQ(server->AllocOpenClientSlotForAI("bot\"; quit", 4), 1);
    EXPECT_TRUE(server->IsClientInGame(1));
    EXPECT_STREQ(serverSession->UserInfo(1).GetText("ui_name"), "bot\"; quit");

    usercmd_t cmd = {};
    cmd.buttons = 1;
    EXPECT_EQ(server->ServerSetBotUserCommand(0, 0, cmd), -1);
    EXPECT_EQ(server->ServerSetBotUserCommand(1, 0, cmd), 1);
    EXPECT_EQ(server->userCmds[server->gameFrame & 255][1].buttons, 1);

    // A map change keeps the bot in the game: it has no peer to answer.
    server->ExecuteMapChange();
    EXPECT_TRUE(server->IsClientInGame(1));

    // Dropping the local player sends nothing but still marks the slot;
    // the peer-given name reaches the chat line as one cleaned argument.
    services.common.Clear();
    server->DropClient(1, "#str_07138");
    EXPECT_EQ(server->clients[1].clientState, SCS_DROPPED);
    ASSERT_EQ(chatLines.size(), 1u);
    EXPECT_EQ(chatLines[0], (std::vector<std::string>{"addChatLine", "bot quit^0 #str_07138"}));
    server->DropClient(0, "#str_07135");
    EXPECT_EQ(server->clients[0].clientState, SCS_DROPPED);
}

// A connectionless packet as a peer at `from` would send it, handed straight
// to the server.
class Oob {
public:
    explicit Oob(const char* command) {
        msg.Init(buffer, sizeof(buffer));
        Net_BeginConnectionless(msg, command);
    }
    bool DeliverTo(koAsyncServer& server, const netadr_t& from) {
        msg.RewindRead();
        msg.ReadShort();
        return server.ConnectionlessMessage(from, msg);
    }
    byte buffer[16384];
    koBitMsg msg;
};

std::string ReadPrint(koBitMsg& body, int& type) {
    type = body.ReadLong();
    if (type == SERVER_PRINT_GAMEDENY) {
        body.ReadLong();
    }
    char text[1024];
    body.ReadString(text, sizeof(text));
    return text;
}

TEST_F(AsyncServerTest, InactiveServerAnswersOnlyTheRemoteConsole) {
    ASSERT_TRUE(server->InitPort());
    ScriptedClient client(*server);
    Oob info("getInfo");
    info.msg.WriteLong(7);
    client.SendConnectionless(info.msg);
    client.SendChallenge();
    byte storage[16384];
    koBitMsg body;
    ASSERT_TRUE(client.ReceiveConnectionless("print", body, storage));
    int type = -1;
    EXPECT_EQ(ReadPrint(body, type), "#str_04849");
    packet_t packet;
    EXPECT_FALSE(client.Receive(packet, 4));  // and nothing for getInfo
}

TEST_F(AsyncServerTest, ChallengesAndTheOrderOfConnectChecks) {
    Spawn();
    ScriptedClient client(*server);
    byte storage[16384];
    koBitMsg body;
    int challenges[3];
    for (int i = 0; i < 3; i++) {
        client.clientId = i < 2 ? 0x1234 : 0x999;
        client.SendChallenge();
        ASSERT_TRUE(client.ReceiveConnectionless("challengeResponse", body, storage));
        challenges[i] = body.ReadLong();
    }
    EXPECT_EQ(challenges[0], challenges[1]);
    EXPECT_NE(challenges[0], challenges[2]);
    client.clientId = 0x1234;

    int type = -1;
    client.SendConnect(challenges[0], 0x20028);
    ASSERT_TRUE(client.ReceiveConnectionless("print", body, storage));
    EXPECT_EQ(ReadPrint(body, type), "server uses protocol 2.41\n");
    EXPECT_EQ(type, SERVER_PRINT_BADPROTOCOL);

    // The right challenge from another port of the same host is not it.
    ScriptedClient otherPort(*server);
    otherPort.SendConnect(challenges[0]);
    ASSERT_TRUE(otherPort.ReceiveConnectionless("print", body, storage));
    EXPECT_EQ(ReadPrint(body, type), "#str_04840");
    EXPECT_EQ(type, SERVER_PRINT_BADCHALLENGE);

    client.SendConnect(challenges[0]);
    ASSERT_TRUE(client.ReceiveConnectionless("connectResponse", body, storage));
    const int slot = body.ReadLong();
    EXPECT_STREQ(server->clients[slot].guid, "0123456789a");

    // Again at once: the reconnect guard drops it without an answer.
    client.SendChallenge();
    ASSERT_TRUE(client.ReceiveConnectionless("challengeResponse", body, storage));
    services.common.Clear();
    client.SendConnect(body.ReadLong());
    packet_t packet;
    bool answered = false;
    for (int i = 0; i < 6 && !answered; i++) {
        answered = client.Receive(packet, 1) && packet.data.size() > 2 && packet.data[0] == 0xff;
    }
    EXPECT_FALSE(answered);
    EXPECT_NE(services.common.printed.find("reconnect rejected : too soon\n"), std::string::npos);

    // getInfo lists the connected client and ends with 32 and the OS mask.
    Oob info("getInfo");
    info.msg.WriteLong(0x4711);
    client.SendConnectionless(info.msg);
    ASSERT_TRUE(client.ReceiveConnectionless("infoResponse", body, storage));
    EXPECT_EQ(body.ReadLong(), 0x4711);
    EXPECT_EQ(body.ReadLong(), ASYNC_PROTOCOL_VERSION);
    koDict serverInfo;
    body.ReadDeltaDict(serverInfo, nullptr);
    EXPECT_STREQ(serverInfo.GetText("si_map"), "testmap");
    EXPECT_EQ(body.ReadByte(), slot);
    body.ReadShort();
    body.ReadLong();
    char name[32];
    body.ReadString(name, sizeof(name));
    EXPECT_STREQ(name, "Player");
    EXPECT_EQ(body.ReadByte(), MAX_ASYNC_CLIENTS);
    EXPECT_EQ(body.ReadLong(), 0);
}

// A challenge is worked out again when it comes back: askers fill no table,
// and a challenge holds for its socket and identifier in its time slot and
// the next one only.
TEST_F(AsyncServerTest, ChallengesKeepNoRecordAndHoldForTheirSocketTwoTimeSlots) {
    Spawn();
    netadr_t from = {};
    Sys_StringToNetAdr("127.0.0.1:27960", &from, false);
    services.common.Clear();
    const int start = Sys_Milliseconds();
    const int asked = koAsyncServer::MAX_CHALLENGES + 100;
    for (int i = 0; i < asked; i++) {
        netadr_t forged = from;
        forged.ip[2] = static_cast<unsigned char>(i / 250);
        forged.ip[3] = static_cast<unsigned char>(1 + i % 250);
        Oob challenge("challenge");
        challenge.msg.WriteLong(i);
        challenge.DeliverTo(*server, forged);
    }
    for (const challenge_t& c : server->challenges) {
        ASSERT_EQ(c.state, CHALLENGE_FREE);
    }
    // Answers are on the console, developer or not, a burst of them and then
    // a few a second; the rest are counted, and the count said a second
    // after the first held back.
    const int seconds = (Sys_Milliseconds() - start) / 1000;
    int said = 0;
    const std::string& printed = services.common.printed;
    for (size_t at = printed.find("sending challenge 0x"); at != std::string::npos;
         at = printed.find("sending challenge 0x", at + 1)) {
        said++;
    }
    EXPECT_GE(said, koAsyncServer::CHALLENGE_PRINT_BURST);
    EXPECT_LE(said, koAsyncServer::CHALLENGE_PRINT_BURST +
                        koAsyncServer::CHALLENGE_PRINTS_PER_SEC * (seconds + 1));
    const int first = server->challengePrintsHeldBack.since;
    server->ReportHeldBackChallengePrints(first + 999);
    EXPECT_EQ(printed.find("left out"), std::string::npos);
    server->ReportHeldBackChallengePrints(first + 1000);
    server->ReportHeldBackChallengePrints(first + 1000);
    EXPECT_NE(printed.find(va("\n%d \"sending challenge\" lines left out\n", asked - said)), std::string::npos)
        << printed;

    netadr_t otherPort = from;
    otherPort.port = 27961;
    netadr_t otherHost = from;
    otherHost.ip[3] = 2;
    struct Case {
        const char* what;
        netadr_t from;
        int slotsBack;
        int flip;
        int clientId;
        bool valid;
    } cases[] = {
        {"this slot", from, 0, 0, 0x77, true},           {"the slot before", from, 1, 0, 0x77, true},
        {"two slots before", from, 2, 0, 0x77, false},   {"one bit off", from, 0, 0x100, 0x77, false},
        {"another port", otherPort, 0, 0, 0x77, false},  {"another host", otherHost, 0, 0, 0x77, false},
        {"another identifier", from, 0, 0, 0x78, false},
    };
    for (const Case& c : cases) {
        const int slot = Sys_Milliseconds() / koAsyncServer::CHALLENGE_SLOT_MSEC;
        const int challenge = server->ChallengeFor(from, 0x77, slot - c.slotsBack) ^ c.flip;
        const int index = server->ValidateChallenge(c.from, challenge, c.clientId);
        EXPECT_EQ(index >= 0, c.valid) << c.what;
        if (index >= 0) {
            // The record that a pure exchange goes on with, found again.
            EXPECT_EQ(server->ValidateChallenge(c.from, challenge, c.clientId), index) << c.what;
            EXPECT_EQ(server->challenges[index].state, CHALLENGE_OK) << c.what;
        }
    }
    // Another server's key makes other challenges.
    koAsyncServer other;
    memcpy(other.challengeKey, server->challengeKey, sizeof(other.challengeKey));
    EXPECT_EQ(other.ChallengeFor(from, 0x77, 5), server->ChallengeFor(from, 0x77, 5));
    other.challengeKey[0] ^= 1;
    EXPECT_NE(other.ChallengeFor(from, 0x77, 5), server->ChallengeFor(from, 0x77, 5));
}

TEST_F(AsyncServerTest, PureListsMustMatchElementByElement) {
    // The stand-in file system references no archives and no game code archive.
    struct Case {
        std::vector<int> paks;
        int gamePak;
        bool passes;
        const char* reply;
    } cases[] = {
        {{}, 0, true, ""},
        {{0x11}, 0, false, "extra pak file referenced ( 0x11 )\n"},
        {{}, 5, false, "#str_07145"},
        {std::vector<int>(127, 3), 0, false, "#str_07144"},
    };
    for (const Case& c : cases) {
        byte buffer[2048];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        for (int pak : c.paks) {
            msg.WriteLong(pak);
        }
        msg.WriteLong(0);
        msg.WriteLong(c.gamePak);
        koStr reply;
        EXPECT_EQ(server->VerifyChecksumMessage(3, nullptr, msg, reply, ASYNC_OS_ID), c.passes) << c.reply;
        EXPECT_STREQ(reply.c_str(), c.reply);
    }
}

TEST_F(AsyncServerTest, RemoteConsolePasswordsAndRefusals) {
    Spawn();
    ScriptedClient client(*server);
    netadr_t from = client.port.GetAdr();
    Sys_StringToNetAdr("127.0.0.1", &from, false);
    from.port = static_cast<unsigned short>(client.port.GetPort());
    byte storage[16384];
    koBitMsg body;
    int type = -1;

    auto rcon = [&](const char* password, const char* command) {
        Oob packet("rcon");
        packet.msg.WriteString(password);
        packet.msg.WriteString(command);
        return packet.DeliverTo(*server, from);
    };

    // A refusal reaches the sender even when it is larger than the request,
    // within the budget of answers to unproven senders.
    EXPECT_FALSE(rcon("", ""));
    ASSERT_TRUE(client.ReceiveConnectionless("print", body, storage, 1));
    EXPECT_EQ(ReadPrint(body, type), "#str_04846");

    cvarSystem->SetCVarString("net_serverRemoteConsolePassword", "Secret");
    EXPECT_TRUE(rcon("Secret", "set net_serverRemoteConsolePassword Other"));
    // Logged as sent: the operator's command is the server's own record.
    EXPECT_NE(services.common.printed.find(": set net_serverRemoteConsolePassword Other\n"),
              std::string::npos)
        << services.common.printed;
    ASSERT_TRUE(client.ReceiveConnectionless("print", body, storage, 1));
    EXPECT_EQ(ReadPrint(body, type), "#str_04848");  // it printed nothing
    EXPECT_EQ(type, SERVER_PRINT_RCON);

    // Letter case does not count; a failure does not end the frame, and
    // after a few of them the socket is not heard again at once, not even
    // with the right password.
    EXPECT_TRUE(rcon("oTHER", "echo hi"));
    ASSERT_TRUE(client.ReceiveConnectionless("print", body, storage, 1));
    ReadPrint(body, type);
    EXPECT_EQ(type, SERVER_PRINT_RCON);
    for (int i = 0; i < koAsyncServer::RCON_CHECK_BURST; i++) {
        EXPECT_FALSE(rcon("Others", "echo hello there"));
        ASSERT_TRUE(client.ReceiveConnectionless("print", body, storage, 1));
        EXPECT_EQ(ReadPrint(body, type), "#str_04847");
    }
    EXPECT_FALSE(rcon("Other", "echo hello there"));
    packet_t packet;
    EXPECT_FALSE(client.Receive(packet, 2));
}

// Wrong passwords from 800 sockets: new sockets with the right one are all
// heard. A flood past the strangers' allowance is cut there, and players and
// operators stay heard.
TEST_F(AsyncServerTest, RemoteConsoleChecksAreBoundedPerSenderAndInTotal) {
    Spawn();
    cvarSystem->SetCVarString("net_serverRemoteConsolePassword", "Secret");
    ScriptedClient player(*server);
    ASSERT_TRUE(player.Connect());
    netadr_t playerAddress = {};
    Sys_StringToNetAdr("127.0.0.1", &playerAddress, false);
    playerAddress.port = static_cast<unsigned short>(player.port.GetPort());
    auto rcon = [&](const netadr_t& from, const char* password) {
        Oob packet("rcon");
        packet.msg.WriteString(password);
        packet.msg.WriteString("echo hi");
        return packet.DeliverTo(*server, from);
    };
    int next = 0;
    // A socket of its own on 10.x.y.z, none of which hears the answers.
    auto socketOf = [](int n) {
        netadr_t from = {};
        Sys_StringToNetAdr("10.0.0.1", &from, false);
        from.ip[1] = static_cast<unsigned char>(n >> 16);
        from.ip[2] = static_cast<unsigned char>(n >> 8);
        from.ip[3] = static_cast<unsigned char>(n);
        from.port = static_cast<unsigned short>(20000 + n % 30000);
        return from;
    };
    for (; next < 800; next++) {
        EXPECT_FALSE(rcon(socketOf(next), "wrong"));
    }
    for (int i = 0; i < 16; i++) {
        EXPECT_TRUE(rcon(socketOf(next++), "Secret")) << i;
    }
    // The latest of them is an operator now.
    const netadr_t operatorAddress = socketOf(next - 1);

    // One sender: its first few are checked, then it waits.
    const netadr_t guesser = socketOf(next++);
    const auto unpaid = [&] {
        int count = 0;
        for (const rconSender_t& entry : server->rconStrangers) {
            count += entry.debtUntil - Sys_Milliseconds() > 0 ? 1 : 0;
        }
        return count;
    };
    const int before = unpaid();
    for (int i = 0; i < 10; i++) {
        rcon(guesser, "wrong");
    }
    EXPECT_EQ(unpaid(), before + 1);
    EXPECT_FALSE(rcon(guesser, "Secret"));

    // Twice the strangers' allowance in new senders at once: no more are
    // checked than it holds and earns meanwhile, and the proven senders are
    // still heard.
    services.common.developer = true;
    services.common.Clear();
    const int floodStart = Sys_Milliseconds();
    const int flood = 2 * koAsyncServer::RCON_STRANGER_GUESSES_PER_SEC;
    for (int i = 0; i < flood; i++) {
        rcon(socketOf(next++), "wrong");
    }
    const int elapsed = Sys_Milliseconds() - floodStart;
    int ignored = 0;
    for (size_t at = services.common.printed.find(" ignored: too many wrong passwords lately");
         at != std::string::npos; at = services.common.printed.find(" ignored: too many", at + 1)) {
        ignored++;
    }
    EXPECT_LE(flood - ignored, koAsyncServer::RCON_STRANGER_GUESSES_PER_SEC * (1000 + elapsed + 1) / 1000);
    EXPECT_GT(flood - ignored, 0);
    EXPECT_TRUE(rcon(operatorAddress, "Secret"));
    EXPECT_TRUE(rcon(playerAddress, "Secret"));
}

// Letters match in either case; nothing else folds, and the whole password
// must match. Each guess comes from a socket of its own, with checks of its
// own, so only the comparison decides.
TEST_F(AsyncServerTest, RemoteConsolePasswordCaseFoldsLettersOnly) {
    Spawn();
    cvarSystem->SetCVarString("net_serverRemoteConsolePassword", "Pass@[word");
    const struct {
        const char* given;
        bool accepted;
    } cases[] = {
        {"Pass@[word", true}, {"pASS@[WORD", true},   {"Pass`[word", false}, {"Pass@{word", false},
        {"Pass@[wor", false}, {"Pass@[words", false}, {"", false},
    };
    int port = 40000;
    for (const auto& c : cases) {
        netadr_t from = {};
        Sys_StringToNetAdr("127.0.0.1", &from, false);
        from.port = static_cast<unsigned short>(port++);
        Oob packet("rcon");
        packet.msg.WriteString(c.given);
        packet.msg.WriteString("echo hi");
        EXPECT_EQ(packet.DeliverTo(*server, from), c.accepted) << c.given;
    }
}

TEST_F(AsyncServerTest, DownloadRequestsAreCutToTheirTable) {
    Spawn();
    ScriptedClient client(*server);
    byte storage[16384];
    koBitMsg body;
    client.SendChallenge();
    ASSERT_TRUE(client.ReceiveConnectionless("challengeResponse", body, storage));
    const int challenge = body.ReadLong();
    netadr_t from = {};
    Sys_StringToNetAdr("127.0.0.1", &from, false);
    from.port = static_cast<unsigned short>(client.port.GetPort());
    const int index = server->ValidateChallenge(from, challenge, client.clientId);
    ASSERT_GE(index, 0);
    server->challenges[index].state = CHALLENGE_PUREWAIT;
    Oob request("downloadRequest");
    request.msg.WriteLong(challenge);
    request.msg.WriteShort(client.clientId);
    request.msg.WriteLong(77);
    request.msg.WriteLong(0);
    for (int i = 1; i <= 1000; i++) {
        request.msg.WriteLong(i);
    }
    request.msg.WriteLong(0);
    client.SendConnectionless(request.msg);
    ASSERT_TRUE(client.ReceiveConnectionless("downloadInfo", body, storage));
    EXPECT_EQ(body.ReadLong(), 77);
    EXPECT_EQ(body.ReadByte(), SERVER_DL_NONE);  // no game module, no downloads
    EXPECT_EQ(
        services.common.warnings.back(),
        va("client localhost:%d requested more than 128 paks, the rest is ignored", client.port.GetPort()));
}

TEST_F(AsyncServerTest, HeartbeatsGoToTheMastersEveryFiveMinutes) {
    koMasterStandIn master;
    ASSERT_TRUE(master.Open("127.0.0.2", 0));
    const std::string address = "127.0.0.2:" + std::to_string(master.Port());
    cvarSystem->SetCVarString("net_master1", address.c_str());
    cvarSystem->SetCVarString("net_LANServer", "0");
    Spawn();
    EXPECT_NE(services.common.printed.find("Sending heartbeat to " + address + "\n"), std::string::npos);
    ASSERT_TRUE(master.WaitForLog("heartbeat from 127.0.0.1:", 2000)) << master.log;

    server->MasterHeartbeat(false);
    EXPECT_FALSE(master.Poll(20));
    server->MasterHeartbeat(true);
    EXPECT_TRUE(master.Poll(2000));
    EXPECT_EQ(master.Heartbeats(), 2);

    cvarSystem->SetCVarString("net_LANServer", "1");
    services.common.Clear();
    server->MasterHeartbeat(true);
    EXPECT_EQ(services.common.printed, "net_LANServer is enabled. Not sending heartbeats\n");
}

}  // namespace
