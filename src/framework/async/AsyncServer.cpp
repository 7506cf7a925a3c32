/*
 * Runs the server's side of a networked game: it opens the port, keeps the state of one client per
 * slot, advances the game in fixed tics and sends each remote client what its rate allows.
 * RunFrame drives it: ProcessMessage hands a packet to its slot's channel, and user commands end
 * up in the ring userCmds, from which the tics play. Reliable messages wait in the channel's queue
 * and are repeated until acknowledged. serverTime restarts at 0 with each map, realTime follows
 * the system clock, and gameInitId separates packets of this map from older ones. Spawn has to
 * succeed before RunFrame does more than answer connectionless messages.
 */
#include "framework/async/AsyncServer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "framework/Game.h"
#include "framework/Session.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "library/BitMsg.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"
#include "library/Str.h"
#include "sys/Sys.h"

namespace {

void ClearUsercmd(usercmd_t& cmd) {
    memset(&cmd, 0, sizeof(cmd));
}

// Each update goes to every other client's reliable queue.
constexpr int USERINFO_WINDOW_MSEC = 1000;
// Two changes pass in a window; a third is refused and answered with the server's own copy, so the
// sender does not go on believing in it.
constexpr int USERINFO_PER_WINDOW = 2;
// Every message repeats the reliable queue until it is acknowledged: user
// info changes join it only while it holds less than a sixteenth of a
// second of the client's rate, so snapshots keep most of the rate.
constexpr int USERINFO_QUEUE_RATE_DIVISOR = 16;
// The floor for slow clients: a rate of 8000 divided by 16 gives 500, so 1024 applies, while a
// rate of 32000 gives 2000 and decides for itself.
constexpr int MIN_USERINFO_QUEUE_BUDGET = 1024;

}  // namespace

// Leaves a server with no port, no map and no local player. localClientNum starts at -1 because 0
// is a real slot.
koAsyncServer::koAsyncServer()
    : active(false),
      realTime(0),
      serverTime(0),
      serverId(0),
      serverDataChecksum(0),
      localClientNum(-1),
      gameInitId(0),
      gameFrame(0),
      gameTime(0),
      gameTimeResidual(0),
      nextHeartbeatTime(0),
      nextAsyncStatsTime(0),
      reloadingEngine(false),
      noRconOutput(true),
      statsCurrent(0),
      statsAverageSum(0),
      statsMax(0),
      statsMaxIndex(0) {
    memset(challenges, 0, sizeof(challenges));
    memset(userCmds, 0, sizeof(userCmds));
    memset(&rconAddress, 0, sizeof(rconAddress));
    memset(statsOutRate, 0, sizeof(statsOutRate));
    memset(rconStrangers, 0, sizeof(rconStrangers));
    memset(rconAdmins, 0, sizeof(rconAdmins));
    memset(challengePings, 0, sizeof(challengePings));
    memset(infoCounters, 0, sizeof(infoCounters));
    memset(challengeKey, 0, sizeof(challengeKey));
    // OS and guid are set here because ClearClient leaves them alone; it resets only what belongs
    // to one connection.
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        clients[i].OS = 0;
        memset(clients[i].guid, 0, sizeof(clients[i].guid));
        ClearClient(i);
    }
}

// Only closes the port and tells nobody. Kill sends the clients their disconnect messages and
// needs the port open to do it.
koAsyncServer::~koAsyncServer() {
    serverPort.Close();
}

// Depends on the order of the states in their enum, so a new state has to be put in the right
// place there. clientNum is used as an index without a check: callers pass 0 to 31.
bool koAsyncServer::AtLeastConnected(int clientNum) const {
    return clients[clientNum].clientState >= SCS_CONNECTED;
}

// These two kinds of slot have no remote peer, so sending, time-outs and the matching of addresses
// pass them by. A bot is known only by the address type its channel was initialised with.
bool koAsyncServer::IsBotOrLocal(int clientNum) const {
    return clientNum == localClientNum || clients[clientNum].channel.GetRemoteAddress().type == NA_BOT;
}

// Can be called again: a port other than 0 means one is already open, and it is kept. A net_port
// other than 0 is the only port tried; with 0 the ports 28004 to 28007 are tried in turn and the
// first that opens is used.
bool koAsyncServer::InitPort() {
    if (serverPort.GetPort() != 0) {
        return true;
    }
    const int wanted = cvarSystem->GetCVarInteger("net_port");
    if (wanted != 0) {
        if (!serverPort.InitForPort(wanted)) {
            common->Printf("Unable to open server on port %d (net_port)\n", wanted);
            return false;
        }
        return true;
    }
    for (int i = 0; i < NUM_SERVER_PORTS; i++) {
        if (serverPort.InitForPort(PORT_SERVER + i)) {
            return true;
        }
    }
    common->Printf("Unable to open server network port.\n");
    return false;
}

// Queued rcon output goes too, since it has no port left to leave by. The channels are shut down,
// but each slot keeps its clientState; ClearClient is what frees a slot.
void koAsyncServer::ClosePort() {
    serverPort.Close();
    rconOutput.clear();
    rconOutputBytes = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        clients[i].channel.Shutdown();
    }
}

int koAsyncServer::GetPort() const {
    return serverPort.GetPort();
}

netadr_t koAsyncServer::GetBoundAdr() const {
    return serverPort.GetAdr();
}

// Frees a slot and puts its connection values back to their start. The user info held by the
// session and the slot's commands in the ring stay as they are; InitClient clears those when the
// slot is taken.
void koAsyncServer::ClearClient(int clientNum) {
    serverClient_t& client = clients[clientNum];
    client.clientId = 0;
    client.clientState = SCS_FREE;
    client.clientPrediction = 0;
    client.clientAheadTime = 0;
    client.clientRate = 0;
    client.clientPing = 0;
    client.gameInitSequence = 0;
    client.gameFrame = 0;
    client.gameTime = 0;
    client.channel.Shutdown();
    client.lastConnectTime = 0;
    client.lastEmptyTime = 0;
    client.lastPingTime = 0;
    client.lastSnapshotTime = 0;
    client.lastPacketTime = 0;
    client.lastInputTime = 0;
    client.snapshotSequence = 0;
    client.acknowledgeSnapshotSequence = 0;
    client.numDuplicatedUsercmds = 0;
    client.userInfoTime = 0;
    client.userInfoCount = 0;
    client.sequenceAtLastPacket = 0;
    client.portMoveFailures = 0;
    client.portMoveFailureTime = 0;
    client.pendingUserInfo = 0;
    client.log.Reset();
    client.gameInitOwed = false;
    client.newestSnapshotAck = 0;
    client.lastSnapshotAckTime = 0;
    client.lastAnswerTime = 0;
    client.playDeadline = 0;
    // Not 0: frame 0 is a real frame, and CountPlayedFrames has to count it as new.
    client.newestCommandFrame = -1;
    client.handshakeRepeated = false;
    client.channelHeard = false;
    client.timedOut = false;
    client.givenUp = false;
    client.timedOutTime = 0;
    memset(&client.rcon, 0, sizeof(client.rcon));
}

// Brings the server up. While one is already active, or when no port opens, it stops the session
// and does nothing more. The slots are cleared before ExecuteMapChange runs, so no client of an
// earlier server is carried into the new map.
void koAsyncServer::Spawn() {
    session->Stop();
    if (active) {
        return;
    }
    if (!InitPort()) {
        return;
    }
    // Whatever queued up while no map ran belongs to nobody.
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    netadr_t from;
    int size = 0;
    // The empty body discards each packet. The bound ends the loop even when packets arrive as
    // fast as they are read.
    for (int i = 0; i < 4096 && serverPort.GetPacket(from, buffer, size, sizeof(buffer)); i++) {
    }
    if (!koAsyncNetwork::AreCheatsEnabled()) {
        cvarSystem->ResetFlaggedVariables(CVF_CHEAT);
    }
    memset(challenges, 0, sizeof(challenges));
    memset(userCmds, 0, sizeof(userCmds));
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        ClearClient(i);
    }
    // A new key for every server: challenges of an earlier one, or worked
    // out by a peer, are worth nothing.
    Net_RandomBytes(challengeKey, sizeof(challengeKey));
    common->Printf("Server spawned on port %i.\n", serverPort.GetPort());
    serverDataChecksum = declManager != nullptr ? declManager->GetChecksum() : 0;
    active = true;
    nextHeartbeatTime = 0;
    nextAsyncStatsTime = 0;
    // Fifteen bits keep the value between 0 and 32767, so in a signed 16-bit field it never reads
    // as the connectionless marker, -1.
    serverId = Sys_Milliseconds() & 0x7fff;
    ExecuteMapChange();
}

// Starts the map named by si_map, both for a new server and for a change of map. It can end early:
// a map that is absent queues a disconnect, and an engine reload queues spawnServer for a second
// pass. Otherwise the clocks restart, a new gameInitId is made, the clients still connected are
// sent back to the start of the handshake, and the local player enters once the session has
// changed the map.
void koAsyncServer::ExecuteMapChange() {
    fileSystem->ClearPureChecksums();
    serverSession->RescanServerInfo();
    koDict& serverInfo = serverSession->ServerInfo();

    koStr mapName;
    mapName = va("maps/%s", serverInfo.GetText("si_map"));
    mapName.SetFileExtension(".map");
    const findFileResult_t found = fileSystem->FindFile(mapName.c_str(), !reloadingEngine);
    if (found == FIND_FILE_ABSENT) {
        common->Printf("Can't find map %s\n", mapName.c_str());
        cmdSystem->BufferCommandText(EXEC_APPEND, "disconnect\n");
        return;
    }
    if (found == FIND_FILE_ADDON) {
        common->Printf("map %s is in an addon pak - reloading\n", mapName.c_str());
    }

    const int reloadCount = koAsyncNetwork::serverReloadEngine.GetInteger();
    // reloadingEngine is still set on the pass after a reload, and this test then lets the map
    // start instead of reloading again without end.
    if (!reloadingEngine && (found == FIND_FILE_ADDON || reloadCount != 0)) {
        if (reloadCount != 0) {
            common->Printf("net_serverReloadEngine enabled - doing a full reload\n");
        }
        byte buffer[MAX_ASYNC_MESSAGE_SIZE];
        koBitMsg msg;
        BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_RELOAD);
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            if (clients[i].clientState >= SCS_PUREWAIT && i != localClientNum) {
                ReliableSend(i, msg);
                // Set here rather than by DropClient, so the client gets the reload message
                // without a disconnect message behind it, and the other players are not told that
                // it left.
                clients[i].clientState = SCS_DROPPED;
            }
        }
        // The reload runs at once, while spawnServer waits in the command buffer; reloadingEngine
        // is therefore set by the time the server spawns again.
        cmdSystem->BufferCommandText(EXEC_NOW, "reloadEngine");
        reloadingEngine = true;
        cmdSystem->BufferCommandText(EXEC_APPEND, "spawnServer\n");
        // A positive count is used up one per reload: 2, then 1, then 0, which stops it. A
        // negative count is not changed here and asks for a full reload at every map change.
        if (reloadCount > 0) {
            koAsyncNetwork::serverReloadEngine.SetInteger(reloadCount - 1);
        }
        return;
    }

    reloadingEngine = false;
    // Must come before InitClient, which stamps each slot with serverTime: stamps made on the old
    // map's clock would lie far in the future of the new one.
    serverTime = 0;

    // Changed in both places so that they agree: the server info goes out with each game init, and
    // the cvar holds the setting itself.
    if (atoi(serverInfo.GetText("si_pure", "0")) != 0) {
        serverInfo.Set("si_pure", "0");
        cvarSystem->SetCVarString("si_pure", "0");
        common->Printf("Tarnwick: forcing si_pure 0 for local server startup\n");
    }

    // Mends a fault: an identifier equal to the map-load marker took every
    // loading client for one on the current map.
    gameInitId ^= Sys_Milliseconds();
    // Flipping the lowest bit turns -2 into -1, which ID_MAP_LOAD does not match.
    if (gameInitId == ID_MAP_LOAD) {
        gameInitId ^= 1;
    }
    gameFrame = 0;
    gameTime = 0;
    gameTimeResidual = 0;
    memset(userCmds, 0, sizeof(userCmds));

    // On a server that is not dedicated, slot 0 belongs to the host's own player. It has no
    // handshake to go through, so it is put in the game at once. localClientNum has to be set
    // before the loop below, which skips that slot.
    if (koAsyncNetwork::serverDedicated.GetInteger() == 0) {
        InitClient(0, 0, 0);
        localClientNum = 0;
        netadr_t none = {};
        clients[0].channel.Init(none, serverId);
        clients[0].clientState = SCS_INGAME;
        const koDict* own = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
        serverSession->UserInfo(0) = own != nullptr ? *own : koDict();
    } else {
        localClientNum = -1;
    }

    // Takes the remaining occupied slots into the new map. Slots that are free or already dropped
    // are left alone, so a dropped one can still run out its zombie period.
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (i == localClientNum || clients[i].clientState < SCS_PUREWAIT) {
            continue;
        }
        if (IsBotOrLocal(i)) {
            // Mends a fault: a bot has no peer to answer a game init or send
            // its user info again, so it was left connected and never played;
            // it stays in the game as it is.
            const koDict info = serverSession->UserInfo(i);
            InitClient(i, clients[i].clientId, clients[i].clientRate);
            serverSession->UserInfo(i) = info;
            clients[i].clientState = SCS_INGAME;
            continue;
        }
        // clientId and the rate asked for are handed back in, since the connection itself goes on;
        // only its state on the map starts over. The game init leaves before the session changes
        // the map, so the clients need not wait for that to learn of the new one.
        InitClient(i, clients[i].clientId, clients[i].clientRate);
        SendGameInitToClient(i);
    }

    serverSession->ExecuteMapChange(false);

    if (game != nullptr) {
        // A remote player enters when its first message for this map arrives. The local player
        // sends no such message, so it is brought in here.
        if (localClientNum >= 0) {
            game->SetLocalClient(localClientNum);
            game->ApplyUserInfo(localClientNum, &serverSession->UserInfo(localClientNum), false, true);
            game->ClientEntersGame(localClientNum);
        } else {
            game->SetLocalClient(-1);
        }
    }

    if (koAsyncNetwork::LANServer.GetBool()) {
        common->Printf("net_LANServer is enabled. Not sending heartbeats\n");
    } else {
        // serverTime has just restarted, so a heartbeat time set on the old map could lie far
        // ahead and hold heartbeats back until then.
        nextHeartbeatTime = 0;
        MasterHeartbeat(false);
    }
}

// Prepares a slot for a new connection, or an old one for a new map, and leaves it SCS_CONNECTED.
// The channel itself is kept and only its rate is reset. The slot's user info is cleared, so a
// caller that wants to keep it has to copy it first, as ExecuteMapChange does for bots.
void koAsyncServer::InitClient(int clientNum, int clientId, int clientRate) {
    serverClient_t& client = clients[clientNum];
    serverSession->UserInfo(clientNum).Clear();
    client.clientId = clientId;
    client.clientState = SCS_CONNECTED;
    client.pendingUserInfo = 0;
    client.log.Reset();
    client.gameInitOwed = false;
    client.lastSnapshotAckTime = serverTime;
    client.lastAnswerTime = serverTime;
    // Added up in 64 bits and capped, because the time-out is a setting and a large one would
    // carry the sum past what an int holds.
    const long long loadDeadline = serverTime + ClientTimeoutMsec() + LOAD_BEYOND_TIMEOUT_MSEC;
    client.playDeadline = static_cast<int>(std::min<long long>(loadDeadline, INT_MAX));
    client.newestCommandFrame = -1;
    client.handshakeRepeated = false;
    client.channelHeard = false;
    client.timedOut = false;
    client.givenUp = false;
    // Lower than any sequence that can be acknowledged, so an acknowledgement of packet 0 is
    // already enough to make a game init owed.
    client.gameInitSequence = -1;
    client.gameFrame = 0;
    client.gameTime = 0;
    client.clientPrediction = 0;
    client.clientAheadTime = 0;
    client.clientPing = 0;
    client.channel.ResetRate();
    const int maxRate = koAsyncNetwork::serverMaxClientRate.GetInteger();
    // No rate, or one that makes no sense, leaves the server's limit.
    client.clientRate = clientRate > 0 ? clientRate : maxRate;
    // The channel gets the lower of the two rates, while clientRate keeps what the client asked
    // for: when the server's limit is raised later, RunFrame can give the client more.
    client.channel.SetMaxOutgoingRate(client.clientRate < maxRate ? client.clientRate : maxRate);
    client.acknowledgeSnapshotSequence = 0;
    client.numDuplicatedUsercmds = 0;
    client.lastConnectTime = serverTime;
    client.lastEmptyTime = serverTime;
    client.lastPingTime = serverTime;
    client.lastSnapshotTime = serverTime;
    client.lastPacketTime = serverTime;
    // ChannelSlotOf measures from here how old an acknowledgement may be when the client turns up
    // on another port.
    client.sequenceAtLastPacket = client.channel.GetSequence();
    client.lastInputTime = serverTime;
    // The commands of whoever held the slot before must not be played for the new client, so its
    // column is cleared through the whole ring.
    for (int i = 0; i < USERCMD_RING; i++) {
        ClearUsercmd(userCmds[i][clientNum]);
    }
    if (game != nullptr) {
        game->ClientSlotSetUp(clientNum);
    }
}

// Puts a bot or the host's player straight into the game with no handshake. Only the host's player
// changes localClientNum; BeginLocalClient then lets it enter. The channel's address type, NA_BOT
// or NA_BAD, is what IsBotOrLocal later looks at.
void koAsyncServer::InitLocalClient(int clientNum, bool isBot) {
    InitClient(clientNum, 0, 0);
    if (!isBot) {
        localClientNum = clientNum;
    }
    netadr_t address = {};
    address.type = isBot ? NA_BOT : NA_BAD;
    clients[clientNum].channel.Init(address, serverId);
    clients[clientNum].clientState = SCS_INGAME;
    const koDict* own = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
    serverSession->UserInfo(clientNum) = own != nullptr ? *own : koDict();
}

// The second half of InitLocalClient. The game is told which slot is local, or -1 for none, before
// the player enters with its user info.
void koAsyncServer::BeginLocalClient() {
    if (game == nullptr) {
        return;
    }
    game->SetLocalClient(localClientNum);
    if (localClientNum >= 0) {
        game->ApplyUserInfo(localClientNum, &serverSession->UserInfo(localClientNum), false, true);
        game->ClientEntersGame(localClientNum);
    }
}

// Ends the server in two steps: each occupied slot is dropped, which queues its disconnect
// message, then four rounds of about 10 ms, some 40 ms in all, let those messages leave. The port
// stays open afterwards; ClosePort closes it.
void koAsyncServer::Kill() {
    if (!active) {
        return;
    }
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        DropClient(i, "#str_07135");
    }
    // Give the queued disconnect messages a few chances to leave.
    for (int round = 0; round < 4; round++) {
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            if (clients[i].clientState != SCS_DROPPED || IsBotOrLocal(i)) {
                continue;
            }
            if (clients[i].channel.UnsentFragmentsLeft()) {
                clients[i].channel.SendNextFragment(serverPort, serverTime);
            } else {
                // An empty message is enough, since the channel's reliable queue travels with it.
                // It is forced because the usual pause between empty messages is longer than the
                // time left here may be.
                SendEmptyToClient(i, true);
            }
        }
        // Ten milliseconds spent in the port's wait, not a sleep the
        // platform would warn about; whatever arrives now is dropped.
        const int until = Sys_Milliseconds() + 10;
        byte discard[MAX_ASYNC_MESSAGE_SIZE];
        netadr_t from;
        int size = 0;
        // A packet ends the wait early, so the time left is worked out again and the wait goes on
        // until the round is over.
        for (int left = 10; left > 0; left = until - Sys_Milliseconds()) {
            serverPort.GetPacketBlocking(from, discard, size, sizeof(discard), left);
        }
    }
    fileSystem->ClearPureChecksums();
    active = false;
    session->Stop();
}

int koAsyncServer::ClockStep() {
    return UpdateTime(MAX_CLOCK_STEP);
}

// Moves both clocks and returns the step in milliseconds. A system clock set back counts as a step
// of 0 and a long gap as at most clamp, while realTime takes the true time either way. With a
// clamp of 100 and a gap of 5000, serverTime gains 100 and the other 4900 are never made up.
int koAsyncServer::UpdateTime(int clamp) {
    const int now = Sys_Milliseconds();
    int msec = now - realTime;
    if (msec < 0) {
        msec = 0;
    } else if (msec > clamp) {
        msec = clamp;
    }
    realTime = now;
    serverTime += msec;
    return msec;
}

void koAsyncServer::DuplicateUsercmdsCounting(int frame, int time) {
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (clients[i].clientState == SCS_FREE) {
            continue;
        }
        if (koAsyncNetwork::DuplicateUsercmd(userCmds[(frame - 1) & (USERCMD_RING - 1)][i],
                                             userCmds[frame & (USERCMD_RING - 1)][i], frame, time)) {
            clients[i].numDuplicatedUsercmds++;
        }
    }
}

void koAsyncServer::DuplicateUsercmds(int frame, int time) {
    DuplicateUsercmdsCounting(frame, time);
}

// One turn of the server. It reads packets until a tic is due, drops clients that timed out, sends
// changed settings, plays the tics that are due and then gives each remote client its turn to be
// sent something. The order matters: commands read first are the ones the tics play, and the
// snapshots show the result.
void koAsyncServer::RunFrame() {
    const int step = ClockStep();
    if (serverPort.GetPort() == 0) {
        return;
    }
    SendQueuedRconOutput();
    ReportHeldBackChallengePrints(Sys_Milliseconds());
    ReportWithheld(Sys_Milliseconds());
    ReportIgnoredRcon(Sys_Milliseconds());
    // With an open port but no map running, the server still answers connectionless requests.
    if (!active) {
        ProcessConnectionLessMessages();
        return;
    }

    // Time that has passed but has not been played yet. It is carried over from frame to frame, so
    // the parts of a tic left over are not lost.
    gameTimeResidual += step;
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    int unsolicited = 0;
    int afterDue = 0;
    // Ends when a tic is due and no packet is waiting, or after MAX_PACKETS_AFTER_DUE packets
    // handled past that moment. The wait shrinks as time is gathered: if a tic took 16 ms and 5
    // were gathered, it would last at most 11.
    for (;;) {
        netadr_t from;
        int size = 0;
        // Mends a fault: a wait one millisecond shorter woke before the tic
        // and then polled the port until the clock moved on (a busy wait);
        // this sleeps until the next tic is due or a packet comes.
        const bool got = serverPort.GetPacketBlocking(from, buffer, size, sizeof(buffer),
                                                      GAME_FRAME_MSEC - gameTimeResidual);
        if (got) {
            koBitMsg msg;
            msg.Init(buffer, sizeof(buffer));
            msg.SetOverflowAllowed(true);
            msg.SetCurSize(size);
            msg.RewindRead();
            // The players' packets are always read; what no player sent
            // has a share of each frame, and the rest is dropped unhandled.
            if (!FromPlayer(from, msg) && ++unsolicited > MAX_UNSOLICITED_PER_FRAME) {
                floodHeldBack.Hold(realTime);
            } else if (ProcessMessage(from, msg)) {
                // Only a connectionless message can get here, since channel packets make
                // ProcessMessage return false. The rest of the frame is skipped.
                return;
            }
            // The time spent on handling the packet counts towards the next tic as well.
            gameTimeResidual += ClockStep();
            // Mends a fault: reading packets until none waited let a steady
            // stream of them hold the tic back for as long as it lasted.
            if (gameTimeResidual >= GAME_FRAME_MSEC && ++afterDue >= MAX_PACKETS_AFTER_DUE) {
                break;
            }
            continue;
        }
        gameTimeResidual += ClockStep();
        if (gameTimeResidual >= GAME_FRAME_MSEC) {
            break;
        }
    }
    // Dropped packets are only counted one by one and then reported together, so a flood of them
    // does not become a flood of console lines.
    const int floodDropped = floodHeldBack.TakeDue(realTime);
    if (floodDropped > 0) {
        common->Warning("%d packets dropped in the last second: more than %d a frame came from no player",
                        floodDropped, MAX_UNSOLICITED_PER_FRAME);
    }
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        ReportHeldBack(i, clients[i].log.Close(realTime));
    }

    if (!koAsyncNetwork::LANServer.GetBool() && serverTime >= nextHeartbeatTime) {
        SendHeartbeats();
    }

    // Comes after the packets are read: one that was waiting in the port renews its client's times
    // before anybody is judged silent.
    CheckClientTimeouts();

    // The server is idle when somebody is connected and none of those connected gave new input
    // within IDLE_MSEC. With nobody connected it does not count as idle.
    int connected = 0;
    bool idle = true;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (AtLeastConnected(i)) {
            connected++;
            if (serverTime - clients[i].lastInputTime <= IDLE_MSEC) {
                idle = false;
            }
        }
    }
    idle = idle && connected > 0;
    // Only a change is passed on, so the game is not handed the server info again on each frame.
    if (idle != koAsyncNetwork::idleServer.GetBool()) {
        koAsyncNetwork::idleServer.SetBool(idle);
        serverSession->ServerInfo().Set("si_idleServer", koAsyncNetwork::idleServer.GetString());
        if (game != nullptr) {
            game->ApplyServerInfo(serverSession->ServerInfo());
        }
    }

    // 0x70000000 ms is about 21.7 days. Changing to the same map sets serverTime back to 0 some
    // three days before an int would overflow.
    if (serverTime > 0x70000000) {
        ExecuteMapChange();
        return;
    }

    if ((cvarSystem->GetModifiedFlags() & CVF_NETSYNC) != 0) {
        const koDict* synced = cvarSystem->MoveCVarsToDict(CVF_NETSYNC);
        if (synced != nullptr) {
            const koDict copy = *synced;
            SendSyncedCvarsBroadcast(copy);
        }
        cvarSystem->ClearModifiedFlags(CVF_NETSYNC);
    }

    // The host's player has no channel to send its changes by, so they are picked up from the
    // cvars. On a dedicated server the flag is only cleared.
    if ((cvarSystem->GetModifiedFlags() & CVF_USERINFO) != 0) {
        if (localClientNum >= 0) {
            if (game != nullptr) {
                game->PrepareUserInfo();
            }
            const koDict* own = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
            const koDict copy = own != nullptr ? *own : koDict();
            SendUserInfoBroadcast(localClientNum, copy, false);
        }
        cvarSystem->ClearModifiedFlags(CVF_USERINFO);
    }

    // Plays each tic that is due. If a tic took 16 ms, 35 gathered would give two tics and leave 3
    // for the next frame. The local input is stored before missing commands are filled in, or the
    // host's player would be given a repeated command instead of its own.
    while (gameTimeResidual >= GAME_FRAME_MSEC) {
        LocalClientInput();
        DuplicateUsercmdsCounting(gameFrame, gameTime);
        if (game != nullptr) {
            const gameFrameResult_t result = game->RunTic(userCmds[gameFrame & (USERCMD_RING - 1)]);
            koAsyncNetwork::ExecuteSessionCommand(result.command);
        }
        gameTime += GAME_FRAME_MSEC;
        gameFrame++;
        gameTimeResidual -= GAME_FRAME_MSEC;
    }
    // Fills in the frame that has not been played yet too, since SendSnapshotToClient relays
    // commands from gameFrame onwards.
    DuplicateUsercmdsCounting(gameFrame, gameTime);

    const bool rateChanged = koAsyncNetwork::serverMaxClientRate.IsModified();
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        serverClient_t& client = clients[i];
        if (client.clientState == SCS_FREE || IsBotOrLocal(i)) {
            continue;
        }
        if (rateChanged) {
            const int maxRate = koAsyncNetwork::serverMaxClientRate.GetInteger();
            client.channel.SetMaxOutgoingRate(maxRate < client.clientRate ? maxRate : client.clientRate);
        }
        // This is where the rate limit works: a client whose channel has sent enough for now is
        // passed over, and what it is owed stays owed.
        if (!client.channel.ReadyToSend(serverTime)) {
            continue;
        }
        // Nothing is added to the queue while an earlier message is still leaving in fragments. A
        // false result means the client was dropped by an overflow, so there is nobody left to
        // send to.
        if (!client.channel.UnsentFragmentsLeft() && !SendOwedUserInfo(i, UserInfoQueueBudget(i))) {
            continue;
        }
        // One branch is taken per client and frame, most pressing first: the rest of a message
        // already begun, a game init the client missed, then a snapshot, with a ping when no
        // snapshot is due. A client not yet in the game gets empty messages, which keep its
        // reliable queue moving.
        if (client.channel.UnsentFragmentsLeft()) {
            client.channel.SendNextFragment(serverPort, serverTime);
        } else if (client.gameInitOwed) {
            ResendGameInit(i);
        } else if (client.clientState == SCS_INGAME) {
            if (!SendSnapshotToClient(i)) {
                SendPingToClient(i);
            }
        } else {
            SendEmptyToClient(i, false);
        }
    }

    if (cvarSystem->GetCVarBool("com_showAsyncStats")) {
        UpdateAsyncStatsAvg();
        if (koAsyncNetwork::serverDedicated.GetInteger() != 0 && serverTime >= nextAsyncStatsTime) {
            common->Printf("delay = %d msec, total outgoing rate = %d KB/s, total incoming rate = %d KB/s\n",
                           gameTimeResidual, GetOutgoingRate() >> 10, GetIncomingRate() >> 10);
            for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
                const int outRate = GetClientOutgoingRate(i);
                const int inRate = GetClientIncomingRate(i);
                if (outRate != -1 && inRate != -1) {
                    common->Printf("client %d: out rate = %d B/s (% -2.1f%%), in rate = %d B/s (% -2.1f%%)\n",
                                   i, outRate, GetClientOutgoingCompression(i), inRate,
                                   GetClientIncomingCompression(i));
                }
            }
            koStr line;
            GetAsyncStatsAvgMsg(line);
            common->Printf("%s\n", line.c_str());
            nextAsyncStatsTime = serverTime + 1000;
        }
    }

    // Cleared at the end only: a frame that returned early leaves the flag set, so a new limit is
    // still applied by the next full frame.
    koAsyncNetwork::serverMaxClientRate.ClearModified();
}

// Keeps the network alive without playing a tic: it handles connectionless messages and sends each
// remote client its next fragment or an empty message. serverTime stands still meanwhile, and
// because realTime is moved on here, the next UpdateTime does not count the time already spent.
void koAsyncServer::PacifierUpdate() {
    if (!active) {
        return;
    }
    realTime = Sys_Milliseconds();
    pacifying = true;
    ProcessConnectionLessMessages();
    pacifying = false;
    SendQueuedRconOutput();
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (clients[i].clientState < SCS_PUREWAIT || IsBotOrLocal(i)) {
            continue;
        }
        if (clients[i].channel.UnsentFragmentsLeft()) {
            clients[i].channel.SendNextFragment(serverPort, serverTime);
        } else {
            SendEmptyToClient(i, false);
        }
    }
}

// Sorts one packet by the identifier in its first two bytes: connectionless, from a known client,
// or from a stranger. Only connectionless messages can make it return true, which ends RunFrame's
// turn.
bool koAsyncServer::ProcessMessage(const netadr_t from, koBitMsg& msg) {
    // Shorter than an identifier: the read would give -1 and pass for the
    // connectionless marker.
    if (msg.GetUnreadSize() < 2) {
        return false;
    }
    const int id = msg.ReadShort();
    if (id == CONNECTIONLESS_MARKER) {
        return ConnectionlessMessage(from, msg);
    }
    if (msg.GetUnreadSize() < 4) {
        common->DPrintf("%s: tiny packet\n", Sys_NetAdrToString(from));
        return false;
    }
    const int slot = ChannelSlotOf(from, id, msg);
    if (slot >= 0) {
        serverClient_t& client = clients[slot];
        int sequence = 0;
        // A false result leaves nothing to handle in this packet. A dropped client's packet still
        // goes through the channel, but lastPacketTime is not renewed for it, so its zombie period
        // runs out however much it sends.
        if (!client.channel.Process(from, serverTime, msg, sequence) || client.clientState == SCS_DROPPED) {
            return false;
        }
        client.lastPacketTime = serverTime;
        client.channelHeard = true;
        client.sequenceAtLastPacket = client.channel.GetSequence();
        // Reliable messages come first, and one of them may be a disconnect or lead to a drop, so
        // the state is looked at again before the rest of the packet is handled.
        ProcessReliableClientMessages(slot);
        if (client.clientState != SCS_DROPPED) {
            ProcessUnreliableClientMessage(slot, msg);
        }
        return false;
    }
    // A host with players hears nothing back, whatever the identifier: a
    // client that its router moved waits on its new port for the channel
    // to follow, and a sweep of identifiers learns nothing.
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (clients[i].clientState != SCS_FREE && !IsBotOrLocal(i) &&
            Sys_CompareNetAdrBase(from, clients[i].channel.GetRemoteAddress())) {
            return false;
        }
    }
    // A peer that still believes it is connected, for instance to an earlier server, is told that
    // it is not.
    byte buffer[64];
    koBitMsg reply;
    reply.Init(buffer, sizeof(buffer));
    reply.SetOverflowAllowed(true);
    Net_BeginConnectionless(reply, "disconnect");
    // Larger than the smallest channel packet, which anyone may send in
    // another's name: the answer obeys the limits of connectionless ones.
    const answerTrust_t previous = BeginAnswer(ANSWER_UNPROVEN, msg.GetCurSize());
    SendAnswer(from, reply.GetReadData(), reply.GetCurSize());
    EndAnswer(previous);
    return false;
}

// Tells cheaply, before any channel work, whether a packet counts against the frame's share of
// unsolicited ones. The identifier is taken from the raw bytes, so the read position does not
// move. The port is left out of the comparison, so a player whose router gave it a new port still
// counts as a player.
bool koAsyncServer::FromPlayer(const netadr_t from, const koBitMsg& msg) const {
    if (msg.GetCurSize() < 2) {
        return false;
    }
    // Low byte first, then cast so that the sign comes out as ReadShort would give it: FF FF is
    // 65535 and becomes -1, the connectionless marker.
    const int id = static_cast<short>(msg.GetReadData()[0] | (msg.GetReadData()[1] << 8));
    if (id == CONNECTIONLESS_MARKER) {
        return false;
    }
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        if (client.clientState != SCS_FREE && id == client.clientId && !IsBotOrLocal(i) &&
            Sys_CompareNetAdrBase(from, client.channel.GetRemoteAddress())) {
            return true;
        }
    }
    return false;
}

// Finds the slot a channel packet belongs to, or -1. Address, port and identifier together settle
// it at once. The same address and identifier on another port give only a candidate, which also
// has to pass the checks on failures, sequences, map and silence further down.
int koAsyncServer::ChannelSlotOf(const netadr_t from, int id, const koBitMsg& msg) {
    int moved = -1;
    bool slotSocket = false;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        if (client.clientState == SCS_FREE || IsBotOrLocal(i)) {
            continue;
        }
        const netadr_t remote = client.channel.GetRemoteAddress();
        if (!Sys_CompareNetAdrBase(from, remote)) {
            continue;
        }
        if (from.port == remote.port) {
            if (id == client.clientId) {
                return i;
            }
            // The packet comes from the very socket of a known client and only names a wrong
            // identifier, so it is not charged as a sweep.
            slotSocket = true;
        } else if (id == client.clientId && moved < 0) {
            moved = i;
        }
    }
    if (moved < 0) {
        // Another socket of a host with players that names none of their
        // identifiers: a sweep for one. It counts against each of them, so
        // a sweep spends their allowance long before it can hit.
        for (int i = 0; i < MAX_ASYNC_CLIENTS && !slotSocket; i++) {
            serverClient_t& client = clients[i];
            if (client.clientState != SCS_FREE && !IsBotOrLocal(i) &&
                Sys_CompareNetAdrBase(from, client.channel.GetRemoteAddress())) {
                ChargePortMove(client);
            }
        }
        return -1;
    }
    // Another port of the client's host: a router may have given the client
    // a new one, or another program there poses as it. The channel follows
    // only when its old port has gone silent, as the client's would, and the
    // message shows where both channels' sequences stand: the next of the
    // client's own and an acknowledgement of one the server sent lately, for
    // the map the server runs now.
    serverClient_t& client = clients[moved];
    if (!PortMoveAllowed(client)) {
        return -1;
    }
    // If the clock restarted since the last packet the difference is negative and counts as 0. The
    // cap keeps the accepted range of sequences from growing with a client that has long been
    // gone.
    int silence = serverTime - client.lastPacketTime;
    silence = silence < 0 ? 0 : (silence > MAX_PORT_MOVE_SILENCE_MSEC ? MAX_PORT_MOVE_SILENCE_MSEC : silence);
    // The client kept sending, a packet a frame at most, while it waited.
    const int ahead = PORT_MOVE_WINDOW + silence / (GAME_FRAME_MSEC / 2);
    // Static to keep a whole message off the stack. Its content means nothing between calls.
    static byte payloadBuffer[koMsgChannel::MAX_MESSAGE_SIZE];
    koBitMsg payload;
    payload.Init(payloadBuffer, sizeof(payloadBuffer));
    payload.SetOverflowAllowed(true);
    // The 64 bits are the two longs that open each unreliable message of a client: the sequence it
    // acknowledges and its game init identifier.
    bool plausible =
        client.channel.PeekMovedPacket(msg, ahead, payload) && payload.GetRemainingReadBits() >= 64;
    if (plausible) {
        const long long acknowledged = payload.ReadLong();
        const int initId = payload.ReadLong();
        const long long sent = client.channel.GetSequence();
        // With 500 as the channel's sequence, 490 at the client's last packet and a window of 10,
        // acknowledgements from 480 to 499 pass. A guess outside that range, or for another map,
        // is charged as a failure.
        plausible = acknowledged > 0 && acknowledged < sent &&
                    acknowledged >= static_cast<long long>(client.sequenceAtLastPacket) - PORT_MOVE_WINDOW &&
                    initId == gameInitId;
    }
    if (!plausible) {
        ChargePortMove(client);
        return -1;
    }
    // A plausible packet that comes before the old port has been silent long enough is ignored
    // without a charge, so a client that really moved can go on trying.
    return silence >= PORT_MOVE_SILENCE_MSEC ? moved : -1;
}

// Forgives one failure for each PORT_MOVE_FAILURE_MSEC that has passed, then says whether another
// try is allowed. With three failures and two and a half periods gone, two are forgiven, and the
// stamp moves on by exactly two periods so that the half still counts. A stamp ahead of a
// restarted clock is set to now.
bool koAsyncServer::PortMoveAllowed(serverClient_t& client) const {
    if (client.portMoveFailures > 0) {
        const int elapsed = serverTime - client.portMoveFailureTime;
        const int forgiven = elapsed < 0 ? 0 : elapsed / PORT_MOVE_FAILURE_MSEC;
        if (forgiven >= client.portMoveFailures) {
            client.portMoveFailures = 0;
        } else {
            client.portMoveFailures -= forgiven;
            client.portMoveFailureTime =
                elapsed < 0 ? serverTime : client.portMoveFailureTime + forgiven * PORT_MOVE_FAILURE_MSEC;
        }
    }
    return client.portMoveFailures < MAX_PORT_MOVE_FAILURES;
}

// Goes through PortMoveAllowed first, so old failures are forgiven before a new one is added and
// the count never passes the maximum. Only the first failure sets the time: if each one did, a
// steady stream would put off forgiveness for ever.
void koAsyncServer::ChargePortMove(serverClient_t& client) const {
    if (!PortMoveAllowed(client)) {
        return;
    }
    if (client.portMoveFailures == 0) {
        client.portMoveFailureTime = serverTime;
    }
    client.portMoveFailures++;
}

// The factor is a 64-bit one: 3000000 seconds are 3000000000 ms, more than an int holds. A
// negative setting counts as 0.
long long koAsyncServer::ClientTimeoutMsec() const {
    const long long timeout = koAsyncNetwork::serverClientTimeout.GetInteger() * 1000LL;
    return timeout < 0 ? 0 : timeout;
}

// Moves a client's play deadline on for command frames it has not sent before. Each new frame
// earns two frame lengths, so a client playing at normal pace gains time faster than it uses it
// up, while repeated commands earn nothing. If frame 100 was the newest and a message brings 98 to
// 103, three frames are new and earn six frame lengths.
void koAsyncServer::CountPlayedFrames(serverClient_t& client, int first, int newest) {
    // Mends a fault: one message naming frames far ahead, which anyone who
    // guessed the channel could forge, made the player's own commands old
    // until the server caught up, and so dropped it. No client plays further
    // ahead than the ring holds.
    newest = static_cast<int>(std::min<long long>(newest, static_cast<long long>(gameFrame) + USERCMD_RING));
    const int from = std::max(first, client.newestCommandFrame + 1);
    if (newest < from) {
        return;
    }
    client.newestCommandFrame = newest;
    const long long credit = (static_cast<long long>(newest) - from + 1) * 2 * GAME_FRAME_MSEC;
    // However many frames come in, the deadline is never set further ahead than one time-out from
    // now. The same limit can shorten the longer deadline InitClient gave for loading.
    const long long deadline = std::min<long long>(static_cast<long long>(client.playDeadline) + credit,
                                                   serverTime + ClientTimeoutMsec());
    client.playDeadline = static_cast<int>(std::min<long long>(deadline, INT_MAX));
}

// Frees dropped slots whose zombie period is over and drops clients that are silent, read nothing
// or do not play. Stamps ahead of serverTime, which a restarted clock leaves behind, are first set
// to now, since they would otherwise look fresh until the clock caught up.
void koAsyncServer::CheckClientTimeouts() {
    const long long zombie = koAsyncNetwork::serverZombieTimeout.GetInteger() * 1000LL;
    const long long timeout = ClientTimeoutMsec();
    // Works in 64 bits: early on a map serverTime less the time-out is below 0, and no stamp is
    // older than that, so nobody times out too soon.
    const auto olderThan = [this](int time, long long msec) { return time < serverTime - msec; };
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        serverClient_t& client = clients[i];
        if (IsBotOrLocal(i)) {
            continue;
        }
        if (client.lastAnswerTime > serverTime) {
            client.lastAnswerTime = serverTime;
        }
        if (client.lastSnapshotAckTime > serverTime) {
            client.lastSnapshotAckTime = serverTime;
        }
        // Dropped slots are not stamped anew at a map change, so they arrive here with times of
        // the old clock. Their zombie period starts over.
        if (client.lastPacketTime > serverTime) {
            client.lastPacketTime = serverTime;
            continue;
        }
        // Mends a fault: a player in the game that sent a packet now and then
        // but read nothing held its slot for ever, and was sent snapshots all
        // the while. A client that plays acknowledges snapshots all the time.
        const bool deaf = client.clientState == SCS_INGAME && olderThan(client.lastAnswerTime, timeout);
        // Mends a fault: a peer that sent a packet now and then held its slot
        // for ever with signs that show neither play nor a load: a repeated
        // handshake, an acknowledgement of a snapshot not yet sent, a ping
        // answer made up, keep-alives of a load without end. It keeps the
        // slot only while it plays, or while it loads within the bound or
        // beyond it until a newcomer asks for a slot (DropOverdueLoads).
        const bool idle = client.clientState == SCS_INGAME
                              ? client.playDeadline < serverTime
                              : olderThan(client.playDeadline, MAX_LOAD_OVERTIME_MSEC);
        const bool silent = olderThan(client.lastPacketTime, timeout);
        // A player whose line broke stops answering, playing and talking at
        // once, so its deadlines pass a moment before its silence: one that
        // is silent for all but the last part of the time-out is let back at
        // once. Mends a fault: the deadlines counted only once the peer spoke
        // past them, so a peer talking a little more often than the time-out
        // kept its slot until its next packet, far past the time-out.
        const bool quiet = olderThan(client.lastPacketTime, timeout - timeout / LINE_BREAK_SHARE);
        // Until this moment the slot is kept for its peer, so the queued disconnect message can
        // still be sent through the channel.
        if (client.clientState == SCS_DROPPED && olderThan(client.lastPacketTime, zombie)) {
            client.channel.Shutdown();
            client.clientState = SCS_FREE;
        } else if (client.clientState >= SCS_PUREWAIT && (silent || deaf || idle)) {
            // A peer silent from its handshake on never loaded or played.
            DropTimedOut(i, !quiet || !client.channelHeard);
        }
    }
}

// refuseAgain is false when the line merely seems to have broken, and true for a peer that held
// its slot without really using it. The moment is kept in realTime, which a map change does not
// restart.
void koAsyncServer::DropTimedOut(int clientNum, bool refuseAgain) {
    serverClient_t& client = clients[clientNum];
    DropClient(clientNum, "#str_07137");
    // The zombie period starts now, or the slot would be freed at the next
    // frame before its disconnect message ever left.
    client.lastPacketTime = serverTime;
    client.timedOut = refuseAgain;
    client.timedOutTime = realTime;
}

// True for a client that is still not in the game after its load deadline. CheckClientTimeouts
// puts up with such a client for MAX_LOAD_OVERTIME_MSEC more, and DropOverdueLoads can take its
// slot in the meantime.
bool koAsyncServer::LoadIsOverdue(int clientNum) const {
    const serverClient_t& client = clients[clientNum];
    return !IsBotOrLocal(clientNum) && client.clientState >= SCS_PUREWAIT &&
           client.clientState < SCS_INGAME && client.playDeadline < serverTime;
}

// Counts exactly the slots DropOverdueLoads would drop, without touching them, so a caller can see
// beforehand what dropping them would gain.
int koAsyncServer::OverdueLoads() const {
    int count = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        count += LoadIsOverdue(i) ? 1 : 0;
    }
    return count;
}

void koAsyncServer::DropOverdueLoads() {
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (LoadIsOverdue(i)) {
            DropTimedOut(i, true);
        }
    }
}

// Queues a message behind whatever user info the client is owed. Owed info that does not fit in
// the queue stays owed, and the message then goes ahead of it. False means the client has been
// dropped; for a bot or the local player there is nothing to do, which counts as success.
bool koAsyncServer::ReliableSend(int clientNum, const koBitMsg& msg) {
    if (IsBotOrLocal(clientNum)) {
        return true;
    }
    // Owed user info was meant to arrive before whatever comes now.
    if (!SendOwedUserInfo(clientNum, koMsgQueue::MAX_MSG_QUEUE_SIZE)) {
        return false;
    }
    return QueueReliable(clientNum, msg);
}

// Returns false only when the queue was full and the client was dropped for it. A message too
// large for its buffer is skipped with a warning and gives true, because the client is still there
// and the caller can go on with it.
bool koAsyncServer::QueueReliable(int clientNum, const koBitMsg& msg) {
    // Peer data (user info above all) can make a message outgrow its buffer.
    if (msg.HasOverflowed()) {
        common->Warning("koAsyncServer: a reliable message for client %d does not fit in a message",
                        clientNum);
        return true;
    }
    if (clients[clientNum].channel.SendReliableMessage(msg)) {
        return true;
    }
    // Emptied first so that the disconnect message itself still fits.
    clients[clientNum].channel.ClearReliableMessages();
    DropClient(clientNum, "#str_07136");
    return false;
}

// How many bytes may wait in a client's queue before user info changes are held back. It goes by
// the channel's limit rather than the rate the client asked for, so the server's cap counts too.
int koAsyncServer::UserInfoQueueBudget(int clientNum) const {
    const int budget = clients[clientNum].channel.GetMaxOutgoingRate() / USERINFO_QUEUE_RATE_DIVISOR;
    return budget > MIN_USERINFO_QUEUE_BUDGET ? budget : MIN_USERINFO_QUEUE_BUDGET;
}

// Queues the change at once when the client keeps up; otherwise it only notes which slot changed.
// However often that slot changes while the client is behind, a single whole user info is sent in
// the end.
void koAsyncServer::SendUserInfoChange(int clientNum, int userInfoNum, const koBitMsg& msg) {
    if (IsBotOrLocal(clientNum)) {
        return;
    }
    serverClient_t& client = clients[clientNum];
    // One bit for each slot, so slot 5 is 32. The 32 slots fill an unsigned of 32 bits; a higher
    // MAX_ASYNC_CLIENTS would need a wider mask here and wherever pendingUserInfo is used.
    const unsigned bit = 1u << userInfoNum;
    // An owed whole user info will carry this change as well.
    if ((client.pendingUserInfo & bit) != 0) {
        return;
    }
    // User info of different slots may pass each other: no owed one has
    // to go first.
    if (client.channel.GetReliableBytesQueued() < UserInfoQueueBudget(clientNum)) {
        QueueReliable(clientNum, msg);
        return;
    }
    client.pendingUserInfo |= bit;
}

// Queues the owed user infos, lowest slot first, until the queue holds budget bytes or the next
// one does not fit. Each is read from the session only now, so the client gets the newest state.
// False means the client was dropped.
bool koAsyncServer::SendOwedUserInfo(int clientNum, int budget) {
    serverClient_t& client = clients[clientNum];
    while (client.pendingUserInfo != 0 && client.channel.GetReliableBytesQueued() < budget) {
        int userInfoNum = 0;
        while ((client.pendingUserInfo & (1u << userInfoNum)) == 0) {
            userInfoNum++;
        }
        byte buffer[MAX_ASYNC_MESSAGE_SIZE];
        koBitMsg msg;
        BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_CLIENTINFO);
        msg.WriteByte(userInfoNum);
        // A 0 bit says that a whole dictionary follows, a 1 bit that it is a delta to the one the
        // client already holds.
        msg.WriteBits(0, 1);
        msg.WriteDeltaDict(serverSession->UserInfo(userInfoNum), nullptr);
        // Mends a fault: a whole user info pushed into a queue it overflowed
        // dropped a client that was only slow to acknowledge; it waits.
        if (!FitsReliableQueue(clientNum, msg.GetCurSize())) {
            return true;
        }
        // Cleared whatever becomes of the message: QueueReliable skips an oversized one and still
        // returns true, and with the bit left set this loop would try the same slot for ever.
        client.pendingUserInfo &= ~(1u << userInfoNum);
        if (!QueueReliable(clientNum, msg)) {
            return false;
        }
    }
    return true;
}

// The state is looked at for each slot in turn, because sending to one client can overflow its
// queue and drop it while the loop runs.
void koAsyncServer::ReliableSendToConnected(const koBitMsg& msg, int except) {
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (AtLeastConnected(i) && i != except) {
            ReliableSend(i, msg);
        }
    }
}

// The message writes straight into the caller's buffer, so the buffer has to last as long as the
// message is used.
void koAsyncServer::BeginReliable(koBitMsg& msg, byte* buffer, int size, int type) {
    Net_InitMessage(msg, buffer, size);
    msg.WriteByte(type);
}

void koAsyncServer::SendReliableMessage(int clientNum, const koBitMsg& msg) {
    ReliableSend(clientNum, msg);
}

// Takes a client out of the game: it queues the disconnect message, tells the other clients, shows
// a chat line and informs the game. A remote slot stays SCS_DROPPED until CheckClientTimeouts
// frees it. A number out of range, or a slot that is free or already dropped, is ignored, so
// callers need not look first.
void koAsyncServer::DropClient(int clientNum, const char* reason) {
    if (clientNum < 0 || clientNum >= MAX_ASYNC_CLIENTS) {
        return;
    }
    serverClient_t& client = clients[clientNum];
    if (client.clientState == SCS_FREE || client.clientState == SCS_DROPPED) {
        return;
    }
    // Marked first, so that a slot whose own queue overflows while the news
    // goes out is not dropped a second time.
    client.clientState = SCS_DROPPED;
    client.pendingUserInfo = 0;
    if (clientNum != localClientNum) {
        byte buffer[MAX_ASYNC_MESSAGE_SIZE];
        koBitMsg msg;
        BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_DISCONNECT);
        msg.WriteLong(clientNum);
        msg.WriteString(reason, MAX_NET_STRING);
        // Whatever still waited for this client no longer matters, so on a full queue it is thrown
        // away in favour of the disconnect message.
        if (!IsBotOrLocal(clientNum) && !client.channel.SendReliableMessage(msg)) {
            client.channel.ClearReliableMessages();
            client.channel.SendReliableMessage(msg);
        }
        // Can lead back into DropClient when another client's queue overflows on this news. That
        // ends by itself, since each slot is marked as dropped before its own news goes out.
        ReliableSendToConnected(msg, clientNum);
    }

    const char* translated = Net_Translate(reason);
    common->Printf("client %d %s\n", clientNum, translated);
    // The name and reason come from peers: they travel as one cleaned
    // argument, never as command text.
    char line[MAX_NET_STRING];
    // The colour escape after the name keeps the player's colours from running into the reason.
    koStr::snPrintf(line, sizeof(line), "%s^0 %s", serverSession->UserInfo(clientNum).GetText("ui_name"),
                    translated);
    char clean[MAX_NET_STRING];
    Net_CleanPeerText(line, clean, sizeof(clean));
    koCmdArgs args;
    args.AppendArg("addChatLine");
    args.AppendArg(clean);
    cmdSystem->BufferCommandArgs(EXEC_NOW, args);

    if (game != nullptr) {
        game->ClientDropped(clientNum);
    }
}

// Sends nothing while fragments of an earlier message are waiting, so a new message does not cut
// into one half sent. An overflowed message is left out too. Callers are not told, so those that
// care look at UnsentFragmentsLeft first.
void koAsyncServer::SendUnreliable(int clientNum, const koBitMsg& msg) {
    serverClient_t& client = clients[clientNum];
    if (IsBotOrLocal(clientNum) || client.channel.UnsentFragmentsLeft() || msg.HasOverflowed()) {
        return;
    }
    client.channel.SendMessage(serverPort, serverTime, msg);
}

// Sent for what travels with it: the reliable messages still waiting in the channel. The result
// says whether one was due, not whether a packet left. force skips the pause between two of them.
bool koAsyncServer::SendEmptyToClient(int clientNum, bool force) {
    serverClient_t& client = clients[clientNum];
    // A stamp ahead of realTime would block empty messages until the clock caught up, so it is set
    // to now and the pause starts over.
    if (realTime < client.lastEmptyTime) {
        client.lastEmptyTime = realTime;
        if (!force) {
            return false;
        }
    } else if (!force && realTime - client.lastEmptyTime < EMPTY_RESEND_MSEC) {
        return false;
    }
    if (koAsyncNetwork::verbose.GetInteger() != 0) {
        common->Printf("sending empty to client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n",
                       clientNum, gameInitId, gameFrame, gameTime);
    }
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    msg.WriteLong(gameInitId);
    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
    SendUnreliable(clientNum, msg);
    client.lastEmptyTime = realTime;
    return true;
}

// Carries realTime to the client and keeps the same value in lastPingTime. The client sends it
// back, which gives the round trip, and only an answer with exactly that value shows that it read
// this ping.
bool koAsyncServer::SendPingToClient(int clientNum) {
    serverClient_t& client = clients[clientNum];
    if (realTime < client.lastPingTime) {
        client.lastPingTime = realTime;
        return false;
    }
    if (realTime - client.lastPingTime < PING_RESEND_MSEC) {
        return false;
    }
    if (koAsyncNetwork::verbose.GetInteger() == 2) {
        common->Printf("pinging client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n", clientNum,
                       gameInitId, gameFrame, gameTime);
    }
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    msg.WriteLong(gameInitId);
    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_PING);
    msg.WriteLong(realTime);
    SendUnreliable(clientNum, msg);
    client.lastPingTime = realTime;
    return true;
}

// For a client that went past the last game init without taking up the new map. It goes back to
// SCS_CONNECTED, so its next message with the right identifier brings it into the game afresh.
// With si_pure on it first waits for the pure check, unless that list could not be sent.
void koAsyncServer::ResendGameInit(int clientNum) {
    serverClient_t& client = clients[clientNum];
    client.gameInitOwed = false;
    client.clientState = SCS_CONNECTED;
    SendGameInitToClient(clientNum);
    if (atoi(serverSession->ServerInfo().GetText("si_pure", "0")) != 0) {
        client.clientState = SCS_PUREWAIT;
        if (!SendReliablePureToClient(clientNum)) {
            client.clientState = SCS_CONNECTED;
        }
    }
}

// Announces the current map: its identifier, frame, time and the whole server info. Fragments
// still waiting are pushed out first, past the rate limit, since SendMessage is called directly
// here and needs a channel with nothing half sent.
void koAsyncServer::SendGameInitToClient(int clientNum) {
    serverClient_t& client = clients[clientNum];
    if (IsBotOrLocal(clientNum)) {
        return;
    }
    if (koAsyncNetwork::verbose.GetInteger() != 0) {
        common->Printf("sending gameinit to client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n",
                       clientNum, gameInitId, gameFrame, gameTime);
    }
    // Bounded: each call sends one fragment and the message has at most 13.
    for (int i = 0; i < 64 && client.channel.UnsentFragmentsLeft(); i++) {
        client.channel.SendNextFragment(serverPort, serverTime);
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    msg.WriteLong(gameInitId);
    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_GAMEINIT);
    msg.WriteLong(gameFrame);
    msg.WriteLong(gameTime);
    msg.WriteDeltaDict(serverSession->ServerInfo(), nullptr);
    if (msg.HasOverflowed()) {
        common->Warning("koAsyncServer: the server info does not fit in a game init");
        return;
    }
    // The packet's number is kept so that a later acknowledgement beyond it shows that the client
    // has heard from the server since.
    client.gameInitSequence = client.channel.SendMessage(serverPort, serverTime, msg);
}

// Sends the state of the game, then the commands of the other players the game marked in mask.
// False means that none was due or that it did not fit; RunFrame then tries a ping.
bool koAsyncServer::SendSnapshotToClient(int clientNum) {
    serverClient_t& client = clients[clientNum];
    int delay = koAsyncNetwork::serverSnapshotDelay.GetInteger();
    // A client that has long acknowledged nothing is sent snapshots only at the slower probing
    // pace, which saves its rate. The first new acknowledgement brings the normal pace back.
    if (serverTime - client.lastSnapshotAckTime > SNAPSHOT_ACK_WAIT_MSEC && delay < SNAPSHOT_PROBE_MSEC) {
        delay = SNAPSHOT_PROBE_MSEC;
    }
    if (serverTime - client.lastSnapshotTime < delay) {
        return false;
    }
    if (koAsyncNetwork::verbose.GetInteger() == 2) {
        common->Printf("sending snapshot to client %d: gameInitId = %d, gameFrame = %d, gameTime = %d\n",
                       clientNum, gameInitId, gameFrame, gameTime);
    }
    // The client's game time comes from its packets: any value at all.
    const long long ahead =
        static_cast<long long>(client.gameTime) - (static_cast<long long>(gameTimeResidual) + gameTime);
    // Held to what the 16-bit field written below can carry: 40000 goes out as 32767 instead of
    // wrapping to a negative number.
    client.clientAheadTime = static_cast<int>(ahead < -32768 ? -32768 : (ahead > 32767 ? 32767 : ahead));

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    msg.WriteLong(gameInitId);
    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
    msg.WriteLong(client.snapshotSequence);
    msg.WriteLong(gameFrame);
    msg.WriteLong(gameTime);
    // Likewise for one signed byte: 200 goes out as 127. The mask then gives WriteByte the bare
    // bits, so -1 is written as 255.
    int duplicated = client.numDuplicatedUsercmds;
    duplicated = duplicated < -128 ? -128 : (duplicated > 127 ? 127 : duplicated);
    msg.WriteByte(duplicated & 0xff);
    msg.WriteShort(client.clientAheadTime);

    // One bit for each slot, filled in by the game: slot 10 is bit 2 of byte 1. With no game the
    // mask stays empty and no commands are relayed.
    uint8_t mask[4] = {0, 0, 0, 0};
    if (game != nullptr) {
        game->WriteSnapshot(clientNum, client.snapshotSequence, msg, mask, MAX_ASYNC_CLIENTS);
    }

    int relay = koAsyncNetwork::serverMaxUsercmdRelay.GetInteger();
    relay = relay < 1 ? 1 : (relay > MAX_USERCMD_RELAY ? MAX_USERCMD_RELAY : relay);
    const usercmd_t* last = nullptr;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (i == clientNum || clients[i].clientState == SCS_FREE || (mask[i >> 3] & (1 << (i & 7))) == 0) {
            continue;
        }
        // How many commands from gameFrame on are at hand for that player: one at frame 105 while
        // the server is at 103 has three. One that lags behind gives 0 or less and is raised to 1,
        // since the entry for gameFrame has been filled in.
        int count = clients[i].gameFrame - gameFrame + 1;
        count = count > relay ? relay : count;
        count = count < 1 ? 1 : count;
        msg.WriteByte(i);
        msg.WriteByte(count);
        for (int k = 0; k < count; k++) {
            const usercmd_t& cmd = userCmds[(gameFrame + k) & (USERCMD_RING - 1)][i];
            // Each command is written as a difference to the one before, even across players, so
            // the reader has to decode them in this same order. The first one has nothing to build
            // on.
            koAsyncNetwork::WriteUserCmdDelta(msg, cmd, last);
            last = &cmd;
        }
    }
    // The number 32 is no slot, so it marks the end of the list.
    msg.WriteByte(MAX_ASYNC_CLIENTS);

    if (msg.HasOverflowed()) {
        common->Warning("snapshot for client %d does not fit in a message", clientNum);
        return false;
    }
    SendUnreliable(clientNum, msg);
    // Moves on only once a snapshot has fitted its message, so the numbers handed out have no gaps
    // from failed ones. The count of duplicated commands starts again, as the client has been told
    // of those.
    client.snapshotSequence++;
    client.numDuplicatedUsercmds = 0;
    client.lastSnapshotTime = serverTime;
    return true;
}

void koAsyncServer::SendEnterGameToClient(int clientNum) {
    byte buffer[8];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_ENTERGAME);
    ReliableSend(clientNum, msg);
}

// A type byte and a four-byte sequence take 5 of the 8 bytes.
void koAsyncServer::SendApplySnapshotToClient(int clientNum, int sequence) {
    byte buffer[8];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT);
    msg.WriteLong(sequence);
    ReliableSend(clientNum, msg);
}

// The game sees the new info first. A dictionary it hands back replaces the info and goes whole to
// everyone, the owner included, because the owner's own copy is then out of date. Without that,
// and unless sendToAll asks for it, only a delta goes to the others.
void koAsyncServer::SendUserInfoBroadcast(int userInfoNum, const koDict& info, bool sendToAll) {
    koDict chosen = info;
    if (game != nullptr) {
        const koDict* replaced = game->ApplyUserInfo(userInfoNum, &info, false, true);
        if (replaced != nullptr) {
            chosen = *replaced;
            sendToAll = true;
        }
    }
    // The host's player takes over the chosen values as cvars. The flag this raises is cleared at
    // once, or RunFrame would broadcast the same info again on the next frame.
    if (userInfoNum == localClientNum) {
        common->DPrintf("local user info modified by server\n");
        cvarSystem->SetCVarsFromDict(chosen);
        cvarSystem->ClearModifiedFlags(CVF_USERINFO);
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_CLIENTINFO);
    msg.WriteByte(userInfoNum);
    if (sendToAll) {
        msg.WriteBits(0, 1);
        msg.WriteDeltaDict(chosen, nullptr);
    } else {
        msg.WriteBits(1, 1);
        // Works only for clients that hold the stored copy. One that is owed this slot's info does
        // not, and SendUserInfoChange leaves it out until it gets the whole.
        msg.WriteDeltaDict(chosen, &serverSession->UserInfo(userInfoNum));
    }
    // Returns before the new info is stored, so the session's copy stays what the clients have and
    // the next delta still fits.
    if (msg.HasOverflowed()) {
        common->Warning("koAsyncServer: the user info of client %d does not fit in a message", userInfoNum);
        return;
    }
    // Stored first: a change held back as owed goes out as the whole of it.
    serverSession->UserInfo(userInfoNum) = chosen;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (AtLeastConnected(i) && (sendToAll || i != userInfoNum)) {
            SendUserInfoChange(i, userInfoNum, msg);
        }
    }
}

// Sends one slot's info whole, so it does not matter what the client held before. It serves
// newcomers and also clients whose own change was refused.
void koAsyncServer::SendUserInfoToClient(int clientNum, int userInfoNum, const koDict& info) {
    if (!AtLeastConnected(clientNum)) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_CLIENTINFO);
    msg.WriteByte(userInfoNum);
    msg.WriteBits(0, 1);
    msg.WriteDeltaDict(info, nullptr);
    // Whole: it supersedes whatever was owed of that slot.
    clients[clientNum].pendingUserInfo &= ~(1u << userInfoNum);
    ReliableSend(clientNum, msg);
}

// Counts the queue's own bytes for the entry besides the message, so a message that passes here
// does not overflow the queue when it is added.
bool koAsyncServer::FitsReliableQueue(int clientNum, int size) const {
    return clients[clientNum].channel.GetReliableBytesQueued() + size + RELIABLE_ENTRY_BYTES <=
           koMsgQueue::MAX_MSG_QUEUE_SIZE;
}

// Passes on a user info that the game itself changed. It goes whole to every connected client, its
// owner among them, since the owner does not know of the change.
void koAsyncServer::UpdateUI(int clientNum) {
    if (clientNum < 0 || clientNum >= MAX_ASYNC_CLIENTS) {
        common->Warning("koAsyncServer::UpdateUI: bad client number %d", clientNum);
        return;
    }
    const koDict* info = game != nullptr ? game->UserInfoOf(clientNum) : nullptr;
    if (info == nullptr) {
        common->Warning("koAsyncServer::UpdateUI: no info from game\n");
        return;
    }
    // Copied because the broadcast calls back into the game, which may change the dictionary this
    // pointer leads to.
    const koDict copy = *info;
    SendUserInfoBroadcast(clientNum, copy, true);
}

// Sends the difference to the stored cvars and then stores the new ones, in that order, or the
// difference would be empty. A client not yet connected misses it, but gets the whole set when it
// enters the game.
void koAsyncServer::SendSyncedCvarsBroadcast(const koDict& cvars) {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
    msg.WriteDeltaDict(cvars, &serverSession->SyncedCVars());
    ReliableSendToConnected(msg);
    serverSession->SyncedCVars() = cvars;
}

// Whole rather than as a delta, because a newcomer holds no earlier set to build on.
void koAsyncServer::SendSyncedCvarsToClient(int clientNum, const koDict& cvars) {
    if (!AtLeastConnected(clientNum)) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_SYNCEDCVARS);
    msg.WriteDeltaDict(cvars, nullptr);
    ReliableSend(clientNum, msg);
}

void koAsyncServer::SendPrintBroadcast(const char* text) {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_PRINT);
    msg.WriteString(text, MAX_NET_STRING);
    ReliableSendToConnected(msg);
}

void koAsyncServer::SendPrintToClient(int clientNum, const char* text) {
    if (!AtLeastConnected(clientNum)) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    BeginReliable(msg, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_PRINT);
    msg.WriteString(text, MAX_NET_STRING);
    ReliableSend(clientNum, msg);
}

// Any number that is no slot means everybody. The unsigned comparison covers both ends at once: -1
// becomes 4294967295, which is not below 32.
void koAsyncServer::SendReliableGameMessage(int clientNum, const koBitMsg& msg) {
    const bool one = static_cast<unsigned>(clientNum) < static_cast<unsigned>(MAX_ASYNC_CLIENTS);
    SendGameMessageToClients(msg, one ? clientNum : -1, -1);
}

void koAsyncServer::SendReliableGameMessageExcluding(int clientNum, const koBitMsg& msg) {
    SendGameMessageToClients(msg, -1, clientNum);
}

// Puts the game's data behind a type byte and sends it to one slot, to all, or to all but one; -1
// switches either filter off. Clients still loading are left out, as only those in SCS_INGAME get
// it. The buffer also holds the type byte, so the data has to be a byte smaller than it.
void koAsyncServer::SendGameMessageToClients(const koBitMsg& msg, int only, int except) {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    BeginReliable(out, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_GAME);
    out.WriteData(msg.GetReadData(), msg.GetCurSize());
    if (out.HasOverflowed()) {
        common->Warning("koAsyncServer::SendReliableGameMessage: message too large");
        return;
    }
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if ((only < 0 || i == only) && i != except && clients[i].clientState == SCS_INGAME) {
            ReliableSend(i, out);
        }
    }
}

// The local player has no channel, so its message goes straight to the game, where
// ProcessReliableClientMessages delivers the game messages of remote players too.
void koAsyncServer::LocalClientSendReliableMessage(const koBitMsg& msg) {
    if (localClientNum < 0) {
        common->Printf("LocalClientSendReliableMessage: no local client\n");
        return;
    }
    if (game != nullptr) {
        game->ServerGameMessage(localClientNum, msg);
    }
}

// Reads the unreliable part of a client's packet: the sequence and map it knows of, the snapshot
// it acknowledges, then possibly one message. The identifier decides how far it gets: while
// loading or on an older map nothing past it is used. The first packet with the current identifier
// is what brings a connected client into the game.
void koAsyncServer::ProcessUnreliableClientMessage(int clientNum, const koBitMsg& msg) {
    serverClient_t& client = clients[clientNum];
    if (client.clientState == SCS_DROPPED) {
        return;
    }
    const int acknowledgeSequence = msg.ReadLong();
    const int clientGameInitId = msg.ReadLong();
    if (clientGameInitId == ID_MAP_LOAD) {
        if (koAsyncNetwork::verbose.GetInteger() != 0) {
            common->Printf("ignore unreliable msg from client %d, gameInitId == ID_MAP_LOAD\n", clientNum);
        }
        return;
    }
    // Say the game init left as packet 40 and the channel now stands at 45. An acknowledgement of
    // 41 to 44 from a client still on the old map shows that it has read later packets without
    // taking up the init, so it is sent again. One of 40 or less may only mean that the packets
    // crossed.
    if (clientGameInitId != gameInitId) {
        // Mends a fault: each stale packet sent a whole game init at once,
        // past the client's rate, and for acknowledgements of packets never
        // sent; now it is owed, and the frame sends it as the rate allows.
        if (client.gameInitSequence < acknowledgeSequence &&
            acknowledgeSequence < client.channel.GetSequence()) {
            client.gameInitOwed = true;
        } else if (koAsyncNetwork::verbose.GetInteger() != 0) {
            common->Printf("ignore unreliable msg from client %d, wrong gameInit, old sequence\n", clientNum);
        }
        return;
    }
    // The client names the current map, so an init still owed to it is no longer needed.
    client.gameInitOwed = false;

    client.acknowledgeSnapshotSequence = msg.ReadLong();
    // Only a snapshot that went out, newer than any acknowledged before,
    // shows that the client reads them.
    if (client.acknowledgeSnapshotSequence > client.newestSnapshotAck &&
        client.acknowledgeSnapshotSequence < client.snapshotSequence) {
        client.newestSnapshotAck = client.acknowledgeSnapshotSequence;
        client.lastSnapshotAckTime = serverTime;
        client.lastAnswerTime = serverTime;
    }

    if (client.clientState == SCS_CONNECTED) {
        // It read the game init: its time without snapshots starts now, and
        // so does its time to play, unless only its handshake was new.
        client.lastSnapshotAckTime = serverTime;
        client.lastAnswerTime = serverTime;
        if (!client.handshakeRepeated) {
            const long long deadline = serverTime + ClientTimeoutMsec();
            client.playDeadline = static_cast<int>(std::min<long long>(deadline, INT_MAX));
        }
        // Set before the welcome goes out, so that an overflow on the way, which changes the state
        // to dropped, is noticed by the check below.
        client.clientState = SCS_INGAME;
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            if (i != clientNum && AtLeastConnected(i)) {
                SendUserInfoToClient(clientNum, i, serverSession->UserInfo(i));
            }
        }
        // The queue keeps its order: the client has every player's info and the synced cvars
        // before it is told to enter the game.
        SendSyncedCvarsToClient(clientNum, serverSession->SyncedCVars());
        SendEnterGameToClient(clientNum);
        if (client.clientState != SCS_INGAME) {
            return;  // dropped by an overflow on the way
        }
        if (game != nullptr) {
            game->ClientEntersGame(clientNum);
            game->RemoteClientEntered(clientNum);
        }
    } else if (client.clientState == SCS_INGAME) {
        if (game != nullptr && game->ConfirmSnapshot(clientNum, client.acknowledgeSnapshotSequence)) {
            SendApplySnapshotToClient(clientNum, client.acknowledgeSnapshotSequence);
        }
    }

    // A packet may end after the acknowledgements; the message that follows them is optional.
    if (msg.GetRemainingReadBits() < 8) {
        return;
    }
    const int kind = msg.ReadByte();
    switch (kind) {
        case CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE: {
            // Taken in 64 bits, because the time comes from the peer and could be any value, even
            // one that would overflow an int when subtracted.
            const long long ping = static_cast<long long>(realTime) - msg.ReadLong();
            if (ping < 0 || ping > MAX_PING_MSEC) {
                if (AllowPeerReport(clientNum)) {
                    common->Warning("client %d answered a ping with a time %lld ms off", clientNum, ping);
                }
                break;
            }
            client.clientPing = static_cast<int>(ping);
            // Mends a fault: any time within the bound passed for an answer,
            // so one ping let a peer that reads nothing make up the rest.
            if (realTime - ping == client.lastPingTime) {
                client.lastAnswerTime = serverTime;
            }
            break;
        }
        case CLIENT_UNRELIABLE_MESSAGE_USERCMD: {
            client.clientPrediction = msg.ReadShort();
            const int newest = msg.ReadLong();
            const int count = msg.ReadByte();
            // The ring holds 256 frames; more than that would overwrite what was
            // just read. A client sends at most eleven.
            if (count < 0 || count > MAX_USERCMD_BACKUP + 1) {
                if (AllowPeerReport(clientNum)) {
                    common->Warning("client %d sent %d user commands", clientNum, count);
                }
                break;
            }
            // Frames run from 0 at the map's start and a client leads the
            // server by its prediction only; with both ends bounded the frame
            // arithmetic below cannot overflow.
            if (newest < 0 || newest > gameFrame + MAX_USERCMD_LEAD_FRAMES) {
                if (AllowPeerReport(clientNum)) {
                    common->Warning("client %d sent user commands for frame %d at server frame %d", clientNum,
                                    newest, gameFrame);
                }
                break;
            }
            // Mends a fault: a client's first commands on a new map repeat
            // the ones before its frame 0 as well, and the whole message was
            // refused; those are read past and the map's own are taken.
            usercmd_t beforeTheMap[2] = {};
            const usercmd_t* last = nullptr;
            // With newest 50 and a count of 3 the frames are 48, 49 and 50. Each command is
            // decoded as a difference to the one before, so those from before frame 0 have to be
            // read as well. A count of 0 leaves last null, and the client's frame and time stay as
            // they are.
            for (int frame = newest - count + 1; frame <= newest; frame++) {
                usercmd_t& cmd =
                    frame >= 0 ? userCmds[frame & (USERCMD_RING - 1)][clientNum] : beforeTheMap[frame & 1];
                koAsyncNetwork::ReadUserCmdDelta(msg, cmd, last);
                cmd.gameFrame = frame;
                cmd.duplicateCount = 0;
                // Only a command that differs from the frame before counts as input, so a player
                // who stands still with nothing pressed becomes idle although commands keep
                // coming.
                if (frame >= 0 && koAsyncNetwork::UsercmdInputChanged(
                                      userCmds[(frame - 1) & (USERCMD_RING - 1)][clientNum], cmd)) {
                    client.lastInputTime = serverTime;
                }
                last = &cmd;
            }
            if (msg.GetRemainingReadBits() < 0 || msg.HasOverflowed()) {
                if (AllowPeerReport(clientNum)) {
                    common->Warning("client %d sent truncated user commands", clientNum);
                }
            }
            if (last != nullptr) {
                client.gameFrame = last->gameFrame;
                client.gameTime = last->gameTime;
                CountPlayedFrames(client, newest - count + 1, newest);
            }
            if (koAsyncNetwork::verbose.GetInteger() == 2) {
                common->Printf(
                    "received user command for client %d, gameInitId = %d, gameFrame, %d gameTime %d\n",
                    clientNum, clientGameInitId, client.gameFrame, client.gameTime);
            }
            break;
        }
        case CLIENT_UNRELIABLE_MESSAGE_EMPTY:
            if (koAsyncNetwork::verbose.GetInteger() != 0) {
                common->Printf("received empty message for client %d\n", clientNum);
            }
            break;
        default:
            if (AllowPeerReport(clientNum)) {
                common->Printf("unknown unreliable message %d from client %d\n", kind, clientNum);
            }
            break;
    }
}

// Handles the waiting reliable messages in order. The state is tested before each one, because a
// disconnect, or an overflow while answering, can drop the client, and what it sent after that
// must not take effect.
void koAsyncServer::ProcessReliableClientMessages(int clientNum) {
    serverClient_t& client = clients[clientNum];
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    while (client.clientState != SCS_DROPPED && client.channel.GetReliableMessage(msg)) {
        const int kind = msg.ReadByte();
        switch (kind) {
            case CLIENT_RELIABLE_MESSAGE_CLIENTINFO: {
                koDict info;
                // The client sends only what changed against the copy the server holds. That is
                // why a refused change has to be answered with that copy: the next difference
                // would otherwise build on info the server never took.
                msg.ReadDeltaDict(info, &serverSession->UserInfo(clientNum));
                if (!AllowUserInfoUpdate(clientNum)) {
                    if (AllowPeerReport(clientNum)) {
                        common->Warning("client %d changes its user info too often: change refused",
                                        clientNum);
                    }
                    // Its own idea of what the others hold is put right.
                    SendUserInfoToClient(clientNum, clientNum, serverSession->UserInfo(clientNum));
                    break;
                }
                const auto reportCut = [this](int cutNum) {
                    if (AllowPeerReport(cutNum)) {
                        common->Warning("client %d sent user info beyond the %d bytes of all players': cut",
                                        cutNum, MAX_WELCOME_USERINFO_BYTES);
                    }
                };
                // Mends a fault: another's info cut to make room was said to
                // be info that player sent beyond the budget.
                const auto reportShareCut = [this, clientNum](int cutNum) {
                    if (AllowPeerReport(cutNum)) {
                        common->Warning(
                            "client %d's user info cut to its share of the %d bytes of all players' info, to "
                            "make room for client %d",
                            cutNum, MAX_WELCOME_USERINFO_BYTES, clientNum);
                    }
                };
                // A player holding more than its share of the budget now
                // gives back what the others need, whoever came first.
                int sizes[MAX_ASYNC_CLIENTS];
                // The sender counts with the info it wants to have, the other connected players
                // with what they hold now, and empty slots with 0, so the share is worked out as
                // if the change had been made.
                for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
                    const bool held = i != clientNum && AtLeastConnected(i);
                    sizes[i] = i == clientNum ? Net_UserInfoBytes(info)
                               : held         ? Net_UserInfoBytes(serverSession->UserInfo(i))
                                              : 0;
                }
                // Two players who want 6000 bytes each get 4096 each. If everything fits as it is,
                // the share is the whole 8192 and nobody is cut.
                const int share = Net_UserInfoShare(sizes);
                // The others are cut before the sender's own info goes out, so that the total
                // stays within the budget at each step. A broadcast can overflow the sender's own
                // queue, which is why its state is tested on every turn.
                for (int i = 0; i < MAX_ASYNC_CLIENTS && client.clientState != SCS_DROPPED; i++) {
                    if (i != clientNum && sizes[i] > share) {
                        koDict trimmed = serverSession->UserInfo(i);
                        Net_FitDict(trimmed, share, MAX_USERINFO_KEY_CHARS);
                        reportShareCut(i);
                        SendUserInfoBroadcast(i, trimmed, true);
                    }
                }
                if (client.clientState == SCS_DROPPED) {
                    break;
                }
                // When something was cut, the sender has to be told as well, so the info goes
                // whole to everyone. Otherwise a delta to the others is enough, as the sender
                // already knows its own change.
                if (Net_FitDict(info, share, MAX_USERINFO_KEY_CHARS)) {
                    reportCut(clientNum);
                    SendUserInfoBroadcast(clientNum, info, true);
                    break;
                }
                SendUserInfoBroadcast(clientNum, info, false);
                break;
            }
            case CLIENT_RELIABLE_MESSAGE_PRINT: {
                char text[MAX_NET_STRING];
                msg.ReadString(text, sizeof(text));
                // Mends a fault: a player's prints reached the console without
                // bound, with terminal escapes and line breaks that forge other lines.
                if (AllowPeerReport(clientNum)) {
                    char clean[MAX_NET_STRING];
                    Net_CleanPeerShown(text, clean, sizeof(clean));
                    common->Printf("%s\n", clean);
                }
                break;
            }
            case CLIENT_RELIABLE_MESSAGE_DISCONNECT:
                DropClient(clientNum, "#str_07138");
                break;
            case CLIENT_RELIABLE_MESSAGE_PURE:
                ProcessReliablePure(clientNum, msg);
                break;
            // Every kind not handled above goes to the game with the type byte already read, so
            // the game starts at its own data.
            default:
                if (game != nullptr) {
                    game->ServerGameMessage(clientNum, msg);
                }
                break;
        }
    }
}

// Limits how many console lines one peer can cause. When lines were held back earlier, their
// number is reported here before the caller prints anything new.
bool koAsyncServer::AllowPeerReport(int clientNum) {
    int heldBack = 0;
    const bool allowed = clients[clientNum].log.Allow(realTime, heldBack);
    ReportHeldBack(clientNum, heldBack);
    return allowed;
}

void koAsyncServer::ReportHeldBack(int clientNum, int heldBack) {
    if (heldBack > 0) {
        common->Warning("client %d: %d more warnings in the last second", clientNum, heldBack);
    }
}

// An update at 5000 opens a window, one at 5400 still passes, one at 5900 is refused, and one at
// 6000 opens the next window. A clock that has restarted also opens a new one, so nobody is locked
// out after a map change.
bool koAsyncServer::AllowUserInfoUpdate(int clientNum) {
    serverClient_t& client = clients[clientNum];
    if (serverTime - client.userInfoTime >= USERINFO_WINDOW_MSEC || serverTime < client.userInfoTime) {
        client.userInfoTime = serverTime;
        client.userInfoCount = 0;
    }
    if (client.userInfoCount >= USERINFO_PER_WINDOW) {
        return false;
    }
    client.userInfoCount++;
    return true;
}

// Puts the host's input into the same ring that remote commands go into, stamped with the frame
// about to be played, so the game need not tell the two apart. Called once for each tic, before
// missing commands are filled in.
void koAsyncServer::LocalClientInput() {
    if (localClientNum < 0 || usercmdGen == nullptr) {
        return;
    }
    const int index = gameFrame & (USERCMD_RING - 1);
    usercmd_t& cmd = userCmds[index][localClientNum];
    cmd = usercmdGen->GetDirectUsercmd();
    cmd.gameFrame = gameFrame;
    cmd.gameTime = gameTime;
    serverClient_t& client = clients[localClientNum];
    if (koAsyncNetwork::UsercmdInputChanged(userCmds[(gameFrame - 1) & (USERCMD_RING - 1)][localClientNum],
                                            cmd)) {
        client.lastInputTime = serverTime;
    }
    client.lastPacketTime = serverTime;
    client.gameFrame = gameFrame;
    client.gameTime = gameTime;
}

// Finds room for a bot and brings it into the game at once, as it has no peer to shake hands with.
// It returns 1 for success, not the slot's number, and -1 when there is no room. Dropped clients
// do not count against maxPlayers, yet their slots are not free either, so the second search can
// still fail.
int koAsyncServer::AllocOpenClientSlotForAI(const char* name, int maxPlayers) {
    int taken = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (clients[i].clientState >= SCS_PUREWAIT) {
            taken++;
        }
    }
    if (taken >= maxPlayers) {
        common->Warning("koAsyncServer::AllocateClientSlotForBot: No open slots for bot\n");
        return -1;
    }
    int slot = -1;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (clients[i].clientState == SCS_FREE) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        common->Warning("koAsyncServer::AllocateClientSlotForBot: Invalid client number\n");
        return -1;
    }
    InitClient(slot, 0, 0);
    netadr_t bot = {};
    bot.type = NA_BOT;
    clients[slot].channel.Init(bot, serverId);
    clients[slot].clientState = SCS_INGAME;
    // The host's own user info fills the slot only until the broadcast below stores the bot's,
    // which holds just the name and whatever the game makes of it.
    const koDict* own = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
    serverSession->UserInfo(slot) = own != nullptr ? *own : koDict();
    if (game != nullptr) {
        game->ClientEntersGame(slot);
    }
    koDict info;
    info.Set("ui_name", name != nullptr ? name : "");
    SendUserInfoBroadcast(slot, info, true);
    return 1;
}

// Accepts commands only for slots whose channel belongs to a bot, so a real player's commands
// cannot be replaced this way. The command is stored for the frame the server plays next, so it
// has to arrive before that tic. Returns 1 when stored and -1 otherwise.
int koAsyncServer::ServerSetBotUserCommand(int clientNum, int, const usercmd_t& cmd) {
    if (clientNum < 0 || clientNum >= MAX_ASYNC_CLIENTS ||
        clients[clientNum].channel.GetRemoteAddress().type != NA_BOT) {
        return -1;
    }
    usercmd_t& stored = userCmds[gameFrame & (USERCMD_RING - 1)][clientNum];
    stored = cmd;
    stored.gameFrame = gameFrame;
    stored.gameTime = gameTime;
    return 1;
}

// Keeps the last 60 outgoing rates in a ring, with their sum and maximum carried along. Replacing
// a 40 by a 100 adds 60 to the sum without going through the rest. The ring is searched for a new
// maximum only when the entry that held the old one is overwritten by a value that is not higher.
void koAsyncServer::UpdateAsyncStatsAvg() {
    const int total = GetOutgoingRate();
    statsAverageSum -= statsOutRate[statsCurrent];
    statsOutRate[statsCurrent] = total;
    statsAverageSum += total;
    if (total > statsMax) {
        statsMax = total;
        statsMaxIndex = statsCurrent;
    } else if (statsCurrent == statsMaxIndex) {
        statsMax = 0;
        for (int i = 0; i < 60; i++) {
            if (statsOutRate[i] > statsMax) {
                statsMax = statsOutRate[i];
                statsMaxIndex = i;
            }
        }
    }
    statsCurrent = (statsCurrent + 1) % 60;
}

// The sum is always divided by 60, so before 60 samples have been taken the entries still at 0
// pull the average down.
void koAsyncServer::GetAsyncStatsAvgMsg(koStr& msg) const {
    sprintf(msg, "avrg out: %d B/s - max %d B/s ( over %d ms )", statsAverageSum / 60, statsMax,
            60 * koAsyncNetwork::serverSnapshotDelay.GetInteger());
}

// 99999 stands for a slot with no connected client, here and in the next three getters. They index
// the slots without a range check.
int koAsyncServer::GetClientPing(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].clientPing : 99999;
}

int koAsyncServer::GetClientPrediction(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].clientPrediction : 99999;
}

int koAsyncServer::GetClientTimeSinceLastPacket(int clientNum) const {
    return AtLeastConnected(clientNum) ? serverTime - clients[clientNum].lastPacketTime : 99999;
}

int koAsyncServer::GetClientTimeSinceLastInput(int clientNum) const {
    return AtLeastConnected(clientNum) ? serverTime - clients[clientNum].lastInputTime : 99999;
}

// -1 means no connected client, which a rate of 0 could not express; RunFrame uses it to leave
// such slots out of its statistics.
int koAsyncServer::GetClientOutgoingRate(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].channel.GetOutgoingRate() : -1;
}

int koAsyncServer::GetClientIncomingRate(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].channel.GetIncomingRate() : -1;
}

float koAsyncServer::GetClientOutgoingCompression(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].channel.GetOutgoingCompression() : 0.0f;
}

float koAsyncServer::GetClientIncomingCompression(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].channel.GetIncomingCompression() : 0.0f;
}

float koAsyncServer::GetClientIncomingPacketLoss(int clientNum) const {
    return AtLeastConnected(clientNum) ? clients[clientNum].channel.GetIncomingPacketLoss() : 0.0f;
}

// Checks the range itself, unlike the getters above, so any number may be passed.
bool koAsyncServer::IsClientInGame(int clientNum) const {
    return clientNum >= 0 && clientNum < MAX_ASYNC_CLIENTS && clients[clientNum].clientState == SCS_INGAME;
}

// Takes the channel's getter as a member pointer, so the outgoing and incoming totals share one
// loop and the same choice of slots.
int koAsyncServer::SumOverConnected(int (koMsgChannel::*rate)() const) const {
    int total = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (AtLeastConnected(i)) {
            total += (clients[i].channel.*rate)();
        }
    }
    return total;
}

int koAsyncServer::GetOutgoingRate() const {
    return SumOverConnected(&koMsgChannel::GetOutgoingRate);
}

int koAsyncServer::GetIncomingRate() const {
    return SumOverConnected(&koMsgChannel::GetIncomingRate);
}

// Bots and the local player are counted, while clients still waiting for the pure check are not.
int koAsyncServer::GetNumClients() const {
    int count = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        count += AtLeastConnected(i) ? 1 : 0;
    }
    return count;
}

// Uses the same limit as the idle test in RunFrame, so when this equals GetNumClients and is not
// 0, the server counts as idle.
int koAsyncServer::GetNumIdleClients() const {
    int count = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (AtLeastConnected(i) && serverTime - clients[i].lastInputTime > IDLE_MSEC) {
            count++;
        }
    }
    return count;
}
