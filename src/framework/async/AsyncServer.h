#ifndef TW_FRAMEWORK_ASYNC_ASYNCSERVER_H
#define TW_FRAMEWORK_ASYNC_ASYNCSERVER_H

// The server side of networked play: 32 client slots with their channels,
// the game clock that runs the game module in 16 ms frames, snapshots,
// reliable messages, time-outs, bots, the local player of a listen server,
// and the connectionless side (challenges, admission, pure checks, downloads,
// the remote console, server queries and master heartbeats).

#include "framework/UsercmdGen.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/MsgChannel.h"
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
};

// Limits on peers that ask without a connection, per address.
struct addressLimit_t {
    netadr_t address;
    int time;   // server real time of the last answer or attempt
    int count;  // answers or failed attempts inside the current window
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
    static constexpr int NUM_ADDRESS_LIMITS = 64;
    // How far ahead of the server a client's user commands may run: far
    // beyond any prediction, and small enough that frame numbers cannot wrap.
    static constexpr int MAX_USERCMD_LEAD_FRAMES = 4096;
    // The ping is written as a signed 16-bit value.
    static constexpr int MAX_PING_MSEC = 32767;
    // Sequences within which a client that a router moved to another port
    // must go on: a second of packets either way.
    static constexpr int PORT_MOVE_WINDOW = 64;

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
    int ValidateChallenge(const netadr_t from, int challenge, int clientId);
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
    int statsOutRate[60];
    int statsCurrent;
    int statsAverageSum;
    int statsMax;
    int statsMaxIndex;

    addressLimit_t rconLimits[NUM_ADDRESS_LIMITS];
    addressLimit_t infoLimits[NUM_ADDRESS_LIMITS];
    addressLimit_t challengeLimits[NUM_ADDRESS_LIMITS];
    addressLimit_t connectLimits[NUM_ADDRESS_LIMITS];

private:
    // Wraps a game message and queues it for the clients in the game: `only`
    // (all when negative) but not `except`.
    void SendGameMessageToClients(const koBitMsg& msg, int only, int except);
    bool AtLeastConnected(int clientNum) const;
    bool IsBotOrLocal(int clientNum) const;
    bool ReliableSend(int clientNum, const koBitMsg& msg);
    // Queues the message for every connected client but `except`.
    void ReliableSendToConnected(const koBitMsg& msg, int except = -1);
    // Starts a reliable message of the given type in `buffer`; one that runs
    // out of room is flagged rather than fatal.
    static void BeginReliable(koBitMsg& msg, byte* buffer, int size, int type);
    int SumOverConnected(int (koMsgChannel::*rate)() const) const;
    // The slot whose channel a packet from `from` with identifier `id`
    // belongs to, or -1.
    int ChannelSlotOf(const netadr_t from, int id, const koBitMsg& msg);
    // Counts a user info update of the client; false when it comes too soon.
    bool AllowUserInfoUpdate(int clientNum);
    void SendUnreliable(int clientNum, const koBitMsg& msg);
    void SendHeartbeats();
    int ClockStep();
    void DuplicateUsercmdsCounting(int frame, int time);
    int NewChallengeNumber();
    bool AllowFromAddress(addressLimit_t* limits, const netadr_t from, int windowMsec, int maxCount,
                          bool countIt);
};

#endif
