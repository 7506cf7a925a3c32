#ifndef TW_FRAMEWORK_ASYNC_ASYNCSERVER_H
#define TW_FRAMEWORK_ASYNC_ASYNCSERVER_H

// The server side of networked play: 32 client slots with their channels,
// the game clock that runs the game module in 16 ms frames, snapshots,
// reliable messages, time-outs, bots, the local player of a listen server,
// and the connectionless side (challenges, admission, pure checks, downloads,
// the remote console, server queries and master heartbeats).

#include <cstdint>
#include <deque>
#include <vector>

#include "framework/UsercmdGen.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/MsgChannel.h"
#include "framework/async/PeerLog.h"
#include "sys/Net.h"

class koBitMsg;
class koDict;
class koStr;

enum serverClientState_t { SCS_FREE = 0, SCS_DROPPED, SCS_PUREWAIT, SCS_CONNECTED, SCS_INGAME };

enum challengeState_t {
    CHALLENGE_FREE = 0,
    CHALLENGE_OK,
    CHALLENGE_LANONLY,
    CHALLENGE_PUREWAIT,
    CHALLENGE_PUREOK
};

struct challenge_t {
    netadr_t address;
    int clientId;
    int challenge;
    int time;
    int pingTime;
    challengeState_t state;
    char guid[12];
    int OS;
};

// Remote console password checks of one sender, paced as a queue that drains
// one check each RCON_CHECK_MSEC: `debtUntil` is the real time until which its
// wrong passwords are not yet paid for, and it may be checked while that lies
// less than RCON_CHECK_BURST checks ahead.
struct rconSender_t {
    netadr_t address;
    int debtUntil;
    int time;  // real time of its last right password (operators only)
};

struct serverClient_t {
    int OS;
    int clientId;
    serverClientState_t clientState;
    int clientPrediction;
    int clientAheadTime;
    int clientRate;
    int clientPing;
    int gameInitSequence;
    int gameFrame;
    int gameTime;
    koMsgChannel channel;
    int lastConnectTime;
    int lastEmptyTime;
    int lastPingTime;
    int lastSnapshotTime;
    int lastPacketTime;
    int lastInputTime;
    int snapshotSequence;
    int acknowledgeSnapshotSequence;
    int numDuplicatedUsercmds;
    char guid[12];
    int userInfoTime;   // server time at which the current window of user info updates began
    int userInfoCount;  // user info updates taken in that window
    // The port-move check: the server's channel sequence when the client's
    // last packet arrived, the refused attempts to move the channel not yet
    // forgiven, and the server time the newest forgiving counts from.
    int sequenceAtLastPacket;
    int portMoveFailures;
    int portMoveFailureTime;
    // Slots (bit i: slot i) whose whole user info this client is still owed.
    // A change held here replaces any earlier one not yet queued, so what
    // peers put into one client's reliable queue stays bounded.
    unsigned pendingUserInfo;
    koPeerLog log;  // bounds the warnings and prints this client's messages cause
    // A game init the client asked for again, sent when its rate allows.
    bool gameInitOwed;
    // Signs that the client reads what the server sends: the newest snapshot
    // it acknowledged, the server time it did, and the server time of its
    // latest snapshot acknowledgement or answer to the last ping, or of its
    // entering the game. A peer can make these up; `playDeadline` below is
    // what keeps a slot.
    int newestSnapshotAck;
    int lastSnapshotAckTime;
    int lastAnswerTime;
    // Server time by which the client must have shown again that it loads
    // or plays, or be dropped: a load has its bound from its start, and in
    // the game each user command frame not seen before (newest so far in
    // `newestCommandFrame`, -1 before any) moves it on by two frames, up to
    // the time-out ahead, so only a client whose commands cover at least
    // half the game's time keeps it ahead.
    int playDeadline;
    int newestCommandFrame;
    // The socket repeated its handshake on its own slot: entering the game
    // again does not start its time to play afresh.
    bool handshakeRepeated;
    // A packet came on its channel since the slot was given: it loaded or
    // played, or tried to, rather than only repeating its handshake.
    bool channelHeard;
    // Dropped for holding the slot without loading or playing, at this real
    // time: the same socket takes no slot again with a new handshake until
    // the time-out has passed. A peer dropped for silence comes back at once.
    bool timedOut;
    int timedOutTime;
    // Given up by an address holding more slots not in the game than its
    // share, for a newcomer that found no room: it is not the address's to
    // take back while it still holds its share.
    bool givenUp;
    rconSender_t rcon;  // the remote console checks of the slot's socket
};

// When the answer to a challenge went out, for the connect that follows.
struct challengePing_t {
    int challenge;
    int time;  // real time
};

// One counter of server queries answered within a window.
struct infoCounter_t {
    int time;   // server real time the window began
    int count;  // answers inside it
};

class koAsyncServer {
public:
    static constexpr int MAX_CHALLENGES = 1024;
    static constexpr int USERCMD_RING = 256;
    static constexpr int GAME_FRAME_MSEC = 16;
    static constexpr int MAX_CLOCK_STEP = 100;
    static constexpr int HEARTBEAT_MSEC = 300000;
    static constexpr int RECONNECT_GUARD_MSEC = 2000;
    static constexpr int EMPTY_RESEND_MSEC = 500;
    static constexpr int PING_RESEND_MSEC = 500;
    static constexpr int IDLE_MSEC = 30000;
    static constexpr int RCON_REDIRECT_SIZE = 952;
    // How far ahead of the server a client's user commands may run: far
    // beyond any prediction, and small enough that frame numbers cannot wrap.
    static constexpr int MAX_USERCMD_LEAD_FRAMES = 4096;
    // The ping is written as a signed 16-bit value.
    static constexpr int MAX_PING_MSEC = 32767;
    // Sequences within which a client that a router moved to another port
    // must go on: a second of packets either way, and on its side as many
    // more as it can have sent while its old port was silent.
    static constexpr int PORT_MOVE_WINDOW = 64;
    // A channel follows its client to another port only once the old port
    // has been silent this long: a client that plays sends every frame and
    // keeps a keep-alive going every 500 ms while it loads.
    static constexpr int PORT_MOVE_SILENCE_MSEC = 1500;
    // The longest silence the move window grows with.
    static constexpr int MAX_PORT_MOVE_SILENCE_MSEC = 60000;
    // Packets from other ports of a client's host that fail to move its
    // channel: past this many the channel stays where it is, and one is
    // forgiven each PORT_MOVE_FAILURE_MSEC. A sweep of the 32,768 client
    // identifiers then takes a day and a half, while a stranger that sent
    // any number of them before cannot keep the client's own move out for
    // longer than that step once it stops.
    static constexpr int MAX_PORT_MOVE_FAILURES = 16;
    static constexpr int PORT_MOVE_FAILURE_MSEC = 4000;
    // A challenge is a keyed hash of the asker's address, port and
    // identifier and of the time slot; the current and the previous slot
    // are valid, so it lives 15 to 30 seconds.
    static constexpr int CHALLENGE_SLOT_MSEC = 15000;
    // Packets from no player (connectionless, or on no player's channel)
    // handled in one server frame: 128,000 a second, far beyond what
    // browsers and joining players send. A flood beyond it is dropped
    // unhandled and counted.
    static constexpr int MAX_UNSOLICITED_PER_FRAME = 2048;
    // Packets read in one server frame once its tic is due: a slow frame
    // reads all that its players sent meanwhile (32 players at 300 frames
    // a second over the longest clock step send 960), and a stream that
    // never ends still lets the tic run.
    static constexpr int MAX_PACKETS_AFTER_DUE = 1024;
    // Bytes a second the server sends in all in answer to senders that have
    // not proven their address, and how many may go out at once: a sender
    // can name any address as its own, and the answers land there.
    static constexpr int REFLECTION_BYTES_PER_SEC = 256 * 1024;
    static constexpr int REFLECTION_BURST_BYTES = 64 * 1024;
    // Server queries have half of it to themselves and every other answer
    // the other half: a flood of queries does not keep players from getting
    // challenges, and a flood of forged connects or other refusals does not
    // hide the server from the browsers.
    static constexpr int QUERY_BYTES_PER_SEC = REFLECTION_BYTES_PER_SEC / 2;
    static constexpr int QUERY_BURST_BYTES = REFLECTION_BURST_BYTES / 2;
    // Server queries answered to one address within a window, whatever other
    // addresses ask: counted in two rows of counters that a hash with a key
    // of the server's own picks for each address. An address is answered
    // while either of its counters has room, so only its own questions can
    // fill both, and a crowd of others must fill most of them to crowd it out,
    // far more answers than the budget lets go out in a window.
    static constexpr int INFO_SKETCH_COUNTERS = 4096;
    // Remote console checks. Each sender has its own: a player's socket (by
    // slot), a socket that gave the right password within RCON_ADMIN_MSEC,
    // or any other socket (address and port), so one sender's wrong guesses
    // cost only itself, and guesses sent in others' names do not keep a right
    // password waiting. Other sockets are held in a table of RCON_STRANGERS
    // found through a keyed hash, and their wrong passwords together are
    // paid from one allowance of RCON_STRANGER_GUESSES_PER_SEC. A new socket
    // whose entries are all held takes the one paid soonest: the allowance,
    // not the table, bounds the guessing, so forged guesses from any number
    // of sources leave an operator's new socket heard as long as they stay
    // below it, and at once when they stop.
    static constexpr int RCON_CHECK_MSEC = 8000;
    static constexpr int RCON_CHECK_BURST = 3;
    static constexpr int RCON_STRANGERS = 2048;
    static constexpr int RCON_STRANGER_PROBES = 16;
    static constexpr int RCON_STRANGER_GUESSES_PER_SEC = 2048;
    static constexpr int RCON_ADMINS = 8;
    static constexpr int RCON_ADMIN_MSEC = 600000;
    // Remote console output to a sender that is not a player waits here and
    // leaves within the budget of answers to unproven senders: bytes waiting
    // in all, about what that budget sends in the eight seconds an operator's
    // client listens. The output has a budget of its own, so that answers to
    // other senders, forged challenge requests among them, cannot starve it.
    static constexpr int RCON_OUTPUT_BYTES_PER_SEC = 128 * 1024;
    static constexpr int RCON_OUTPUT_BURST_BYTES = 32 * 1024;
    static constexpr int RCON_OUTPUT_QUEUE_BYTES = 1024 * 1024;
    // A client in the game that acknowledged no snapshot for this long gets
    // one a second until it does: snapshots to a peer that reads none are
    // wasted, and one a second lets a client that comes back catch up.
    static constexpr int SNAPSHOT_ACK_WAIT_MSEC = 2000;
    static constexpr int SNAPSHOT_PROBE_MSEC = 1000;
    // Mends a fault: a peer that sends only map-load keep-alives held its
    // slot for ever. A load may last the time-out and this much more (240 s
    // by default, 200 s whatever the time-out); past that, its slot goes as
    // soon as a newcomer asks for one, so a peer that never loads keeps no
    // one out for more than four minutes, and a slow machine loading a large
    // level (49 s measured for a level of a shipped game's size) has four
    // times that before it can be cut off. A load is given up in any case
    // this long past that.
    static constexpr int LOAD_BEYOND_TIMEOUT_MSEC = 200000;
    static constexpr int MAX_LOAD_OVERTIME_MSEC = 600000;
    // A peer dropped by a deadline that was silent for all the time-out but
    // this share of it is taken for a player whose line broke.
    static constexpr int LINE_BREAK_SHARE = 4;
    // Slots not yet in the game that one address holds while another peer
    // waits for one: enough for a few players behind one router loading at
    // once; past them, each newcomer that finds no room gets one of the rest.
    static constexpr int PENDING_SLOTS_PER_ADDRESS = 4;
    static constexpr int CHALLENGE_PINGS = 256;
    // "sending challenge" lines printed: a burst (every slot's player asking
    // at once, twice over) and then a steady rate. Under a flood of forged
    // requests the rest are counted and the count said a second later.
    static constexpr int CHALLENGE_PRINT_BURST = 64;
    static constexpr int CHALLENGE_PRINTS_PER_SEC = 8;

    koAsyncServer();
    ~koAsyncServer();
    koAsyncServer(const koAsyncServer&) = delete;
    koAsyncServer& operator=(const koAsyncServer&) = delete;

    bool InitPort();
    void ClosePort();
    int GetPort() const;
    netadr_t GetBoundAdr() const;
    bool IsActive() const { return active; }
    int GetLocalClientNum() const { return localClientNum; }
    int GetServerTime() const { return serverTime; }
    // Server time that has passed but not yet been run as game frames.
    int GetDelay() const { return gameTimeResidual; }
    int GetGameInitId() const { return gameInitId; }

    void Spawn();
    void ExecuteMapChange();
    void Kill();
    void RunFrame();
    void PacifierUpdate();
    bool ProcessMessage(const netadr_t from, koBitMsg& msg);

    void InitClient(int clientNum, int clientId, int clientRate);
    void ClearClient(int clientNum);
    void InitLocalClient(int clientNum, bool isBot);
    void BeginLocalClient();
    void LocalClientInput();
    void DropClient(int clientNum, const char* reason);
    void CheckClientTimeouts();
    // Drops every slot whose load is past its deadline: a newcomer needs one.
    void DropOverdueLoads();
    // Slots whose load is past its deadline.
    int OverdueLoads() const;
    // net_serverClientTimeout in milliseconds, at least 0.
    long long ClientTimeoutMsec() const;
    // Takes user command frames first..newest of a client as played, as far
    // as they lie within the ring's frames ahead of the server.
    void CountPlayedFrames(serverClient_t& client, int first, int newest);
    void DuplicateUsercmds(int frame, int time);
    int UpdateTime(int clamp);

    void SendReliableMessage(int clientNum, const koBitMsg& msg);
    bool SendEmptyToClient(int clientNum, bool force = false);
    bool SendPingToClient(int clientNum);
    void SendGameInitToClient(int clientNum);
    bool SendSnapshotToClient(int clientNum);
    void SendEnterGameToClient(int clientNum);
    void SendApplySnapshotToClient(int clientNum, int sequence);
    void SendUserInfoBroadcast(int userInfoNum, const koDict& info, bool sendToAll = false);
    void SendUserInfoToClient(int clientNum, int userInfoNum, const koDict& info);
    void UpdateUI(int clientNum);
    void SendSyncedCvarsBroadcast(const koDict& cvars);
    void SendSyncedCvarsToClient(int clientNum, const koDict& cvars);
    void SendPrintBroadcast(const char* text);
    void SendPrintToClient(int clientNum, const char* text);
    void SendReliableGameMessage(int clientNum, const koBitMsg& msg);
    void SendReliableGameMessageExcluding(int clientNum, const koBitMsg& msg);
    void LocalClientSendReliableMessage(const koBitMsg& msg);
    void ProcessReliableClientMessages(int clientNum);
    void ProcessUnreliableClientMessage(int clientNum, const koBitMsg& msg);

    int AllocOpenClientSlotForAI(const char* name, int maxPlayers);
    int ServerSetBotUserCommand(int clientNum, int frame, const usercmd_t& cmd);

    void UpdateAsyncStatsAvg();
    void GetAsyncStatsAvgMsg(koStr& msg) const;

    int GetClientPing(int clientNum) const;
    int GetClientPrediction(int clientNum) const;
    int GetClientTimeSinceLastPacket(int clientNum) const;
    int GetClientTimeSinceLastInput(int clientNum) const;
    int GetClientOutgoingRate(int clientNum) const;
    int GetClientIncomingRate(int clientNum) const;
    float GetClientOutgoingCompression(int clientNum) const;
    float GetClientIncomingCompression(int clientNum) const;
    float GetClientIncomingPacketLoss(int clientNum) const;
    bool IsClientInGame(int clientNum) const;
    int GetOutgoingRate() const;
    int GetIncomingRate() const;
    int GetNumClients() const;
    int GetNumIdleClients() const;

    // Admission and the connectionless side.
    void ProcessConnectionLessMessages();
    bool ConnectionlessMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessGetInfoMessage(const netadr_t from, const koBitMsg& msg);
    // True when a command ran.
    bool ProcessRemoteConsoleMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessChallengeMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessConnectMessage(const netadr_t from, const koBitMsg& msg);
    // The index of the challenge record of a valid challenge, made when
    // missing; -1 after answering a bad one.
    int ValidateChallenge(const netadr_t from, int challenge, int clientId);
    // The challenge that `from` asking with `clientId` gets in a time slot.
    int ChallengeFor(const netadr_t& from, int clientId, int slot) const;
    // The slots one address may hold at once.
    int SlotsPerAddress() const;
    // Slots of `from`'s address not yet in the game, other than its socket's own.
    int PendingSlotsOf(const netadr_t& from) const;
    // Drops the oldest slot not in the game of the address, other than
    // `asker`'s, that holds the most such slots past its share; false when
    // none does or a slot given up so is still on its way.
    bool GiveUpSurplusPending(const netadr_t& asker);
    void ProcessPureMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessDownloadRequestMessage(const netadr_t from, const koBitMsg& msg);
    bool SendPureServerMessage(const netadr_t to, int OS);
    bool SendReliablePureToClient(int clientNum);
    bool VerifyChecksumMessage(int clientNum, const netadr_t* from, const koBitMsg& msg, koStr& reply,
                               int OS);
    void ProcessReliablePure(int clientNum, const koBitMsg& msg);
    void PrintOOB(const netadr_t to, int type, const char* text);
    void RemoteConsoleOutput(const char* text);
    void MasterHeartbeat(bool force = false);
    void PrintLocalServerInfo();

    // The state below is public so that the network commands, the engine's
    // statistics and the tests can read it; only the server writes it.
    bool active;
    int realTime;
    int serverTime;
    koPort serverPort;
    int serverId;
    int serverDataChecksum;
    int localClientNum;
    challenge_t challenges[MAX_CHALLENGES];
    // "sending challenge" lines still to be printed, in thousandths, and
    // those held back.
    rateBudget_t challengePrints = {CHALLENGE_PRINT_BURST * 1000, 0, 0};
    heldBackLines_t challengePrintsHeldBack;
    // Says how many "sending challenge" lines were held back, a second
    // after the first.
    void ReportHeldBackChallengePrints(int now);
    serverClient_t clients[MAX_ASYNC_CLIENTS];
    usercmd_t userCmds[USERCMD_RING][MAX_ASYNC_CLIENTS];
    int gameInitId;
    int gameFrame;
    int gameTime;
    int gameTimeResidual;
    netadr_t rconAddress;
    int nextHeartbeatTime;
    int nextAsyncStatsTime;
    bool reloadingEngine;
    bool noRconOutput;
    // Set while connectionless packets are handled from inside a map load.
    bool pacifying = false;
    int statsOutRate[60];
    int statsCurrent;
    int statsAverageSum;
    int statsMax;
    int statsMaxIndex;

    // The secret key of the challenges, drawn from the system's random
    // source when the server spawns.
    unsigned char challengeKey[16];

    rconSender_t rconStrangers[RCON_STRANGERS];
    rconSender_t rconAdmins[RCON_ADMINS];
    challengePing_t challengePings[CHALLENGE_PINGS];
    infoCounter_t infoCounters[2][INFO_SKETCH_COUNTERS];

    // What the packet being answered has shown of its sender.
    enum answerTrust_t {
        ANSWER_NONE,         // not answering a packet: the server speaks first
        ANSWER_UNPROVEN,     // anyone may have sent it: no answer larger than it
        ANSWER_CHALLENGE,    // a challenge request, how a sender proves itself
        ANSWER_QUERY,        // a server query: any size, within the queries' share
        ANSWER_RCON,         // a remote console refusal: any size, within the others' share
        ANSWER_RCON_OUTPUT,  // remote console output: as ANSWER_RCON, waiting its turn when over
        ANSWER_PROVEN        // it carried the sender's challenge
    };

private:
    heldBackLines_t floodHeldBack;  // packets dropped unread
    answerTrust_t answerTrust = ANSWER_NONE;
    int answerRequestSize = 0;  // bytes of the packet being answered
    // The budgets of answers to unproven senders: queries, remote console
    // output, and every other answer.
    rateBudget_t queryBudget = {QUERY_BURST_BYTES, 0, 0};
    rateBudget_t rconOutputBudget = {RCON_OUTPUT_BURST_BYTES, 0, 0};
    rateBudget_t reflectionBudget = {REFLECTION_BURST_BYTES - QUERY_BURST_BYTES, 0, 0};
    // Wrong passwords of strangers still to be paid for, in thousandths of a check.
    rateBudget_t strangerGuesses = {RCON_STRANGER_GUESSES_PER_SEC * 1000, 0, 0};
    heldBackLines_t answersWithheld;
    bool redirecting = false;     // a remote console command runs, its printing sent to the sender
    heldBackLines_t rconIgnored;  // remote console packets past the checks' limits
    // Remote console output waiting for the budget, oldest first, and its bytes.
    struct queuedAnswer_t {
        netadr_t to;
        std::vector<byte> packet;
    };
    std::deque<queuedAnswer_t> rconOutput;
    int rconOutputBytes = 0;
    bool rconOutputCut = false;  // the running command's output no longer fits

    // Sends an answer to the packet being handled, within the limits its
    // trust allows; false when it is withheld.
    bool SendAnswer(const netadr_t to, const byte* data, int size);
    // Takes `size` bytes from the budget of answers of that kind when it
    // holds them.
    bool SpendAnswerBudget(answerTrust_t kind, int size);
    // Sends the remote console output that waits, as far as the budget allows.
    void SendQueuedRconOutput();
    // Reports the answers withheld lately, at most once a second.
    void ReportWithheld(int now);
    void ReportIgnoredRcon(int now);
    // Marks the packet being handled; the previous marks come back when the
    // returned value is handed to EndAnswer.
    answerTrust_t BeginAnswer(answerTrust_t trust, int requestSize);
    void EndAnswer(answerTrust_t previous) { answerTrust = previous; }

    // Whether a packet comes from a player's host on its channel identifier
    // (read without moving the message's read position).
    bool FromPlayer(const netadr_t from, const koBitMsg& msg) const;
    // Wraps a game message and queues it for the clients in the game: `only`
    // (all when negative) but not `except`.
    void SendGameMessageToClients(const koBitMsg& msg, int only, int except);
    bool AtLeastConnected(int clientNum) const;
    bool IsBotOrLocal(int clientNum) const;
    bool ReliableSend(int clientNum, const koBitMsg& msg);
    // Queues on the channel; an overflow drops the client.
    bool QueueReliable(int clientNum, const koBitMsg& msg);
    // Hands a user info message to a client, or holds the change back as
    // owed when its reliable queue is already busy.
    void SendUserInfoChange(int clientNum, int userInfoNum, const koBitMsg& msg);
    // Whether a reliable message of `size` bytes fits the client's queue now.
    bool FitsReliableQueue(int clientNum, int size) const;
    // Drops a client that showed no load or play in time; its socket takes
    // no new slot for one time-out.
    // Drops a client by the time-out; `refuseAgain` when it held its slot
    // without loading or playing.
    void DropTimedOut(int clientNum, bool refuseAgain);
    bool LoadIsOverdue(int clientNum) const;
    // What a queued reliable message takes besides its bytes, with margin.
    static constexpr int RELIABLE_ENTRY_BYTES = 32;
    // Queues owed user info while the reliable queue holds less than
    // `budget` bytes; false when the client was dropped.
    bool SendOwedUserInfo(int clientNum, int budget);
    int UserInfoQueueBudget(int clientNum) const;
    // Queues the message for every connected client but `except`.
    void ReliableSendToConnected(const koBitMsg& msg, int except = -1);
    // Starts a reliable message of the given type in `buffer`; one that runs
    // out of room is flagged rather than fatal.
    static void BeginReliable(koBitMsg& msg, byte* buffer, int size, int type);
    int SumOverConnected(int (koMsgChannel::*rate)() const) const;
    // Forgives the client's failed port moves the time has paid for; true
    // while it may still try one.
    bool PortMoveAllowed(serverClient_t& client) const;
    void ChargePortMove(serverClient_t& client) const;
    // The slot whose channel a packet from `from` with identifier `id`
    // belongs to, or -1.
    int ChannelSlotOf(const netadr_t from, int id, const koBitMsg& msg);
    // Whether a warning about the client may be printed now; a count of
    // those held back is printed first when their second is over.
    bool AllowPeerReport(int clientNum);
    void ReportHeldBack(int clientNum, int heldBack);
    // Counts a user info update of the client; false when it comes too soon.
    bool AllowUserInfoUpdate(int clientNum);
    void SendUnreliable(int clientNum, const koBitMsg& msg);
    // Sends the game init the client is owed.
    void ResendGameInit(int clientNum);
    // The slot whose own socket `from` is, or -1: its address was proven by
    // the challenge it was admitted with.
    int PlayerSocketSlot(const netadr_t from) const;
    // The remote console checks of a sender, or null when it may not be
    // checked now: only a flood of others over the strangers' allowance
    // leaves a new sender out. A stranger's entry may be a free one, which a
    // wrong password claims for `from`; `stranger` tells which kind it is.
    rconSender_t* RconSenderOf(const netadr_t from, int now, bool& stranger);
    void NoteRconAdmin(const netadr_t from, int now);
    void SendHeartbeats();
    int ClockStep();
    void DuplicateUsercmdsCounting(int frame, int time);
    // Counts a server query answer to `from`; false when that address had
    // its share of the window.
    bool AllowInfoAnswer(const netadr_t from);
    // A keyed hash of an address (with its port when `withPort`) and `salt`.
    uint32_t AddressHash(const netadr_t& from, bool withPort, int salt) const;
};

#endif
