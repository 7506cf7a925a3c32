#ifndef TW_FRAMEWORK_ASYNC_ASYNCCLIENT_H
#define TW_FRAMEWORK_ASYNC_ASYNCCLIENT_H

// The network client: finds servers, connects through the challenge and
// connect handshake, follows the server's game (game initialisations,
// snapshots, reliable messages), sends this player's user commands and runs
// the game module's prediction between snapshots. It also checks a pure
// server's archive set, fetches archives the server offers, asks the master
// for a newer version and sends remote console commands.

#include "framework/FileSystem.h"
#include "framework/UsercmdGen.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/MsgChannel.h"
#include "framework/async/PeerLog.h"
#include "framework/async/ServerScan.h"
#include "library/List.h"
#include "library/Str.h"
#include "sys/Net.h"

class koBitMsg;
class koDict;
class koUserInterface;

enum clientState_t {
    CS_DISCONNECTED = 0,
    CS_PURE_RESTART,
    CS_CHALLENGING,
    CS_CONNECTING,
    CS_CONNECTED,
    CS_IN_GAME
};

enum clientUpdateState_t { UPDATE_NONE = 0, UPDATE_SENT, UPDATE_READY, UPDATE_DOWNLOADING, UPDATE_DONE };

struct downloadListEntry_t {
    koStr url;
    koStr filename;
    int size;
    int checksum;
};

class koAsyncClient {
public:
    static constexpr int USERCMD_RING = 256;
    static constexpr int USERCMD_MSEC = 16;
    static constexpr int MAX_CLOCK_STEP = 100;
    // A server's frames and times count up from 0 for each map; past these
    // its own clock would overflow, and so would the client's prediction.
    static constexpr int MAX_SNAPSHOT_FRAME = 0x7fffffff / USERCMD_MSEC;
    static constexpr int MAX_SNAPSHOT_TIME = 0x7fffffff - (1 << 24);
    static constexpr int CONNECT_RESEND_MSEC = 1000;
    static constexpr int EMPTY_RESEND_MSEC = 500;
    static constexpr int RCON_REPLY_WINDOW = 10000;
    // A server sends on the channel at least every half second; this much
    // client time without a channel packet and it has stopped serving us.
    static constexpr int CHANNEL_QUIET_MSEC = 1000;
    static constexpr int UPDATE_WAIT_MSEC = 2000;
    static constexpr int COPY_CHUNK = 1048576;
    static constexpr int LAN_SCAN_PORTS = 8;
    // More map loads than this within the window of client time (which a
    // load advances by one clock step only) and the server is left.
    static constexpr int MAP_LOAD_LIMIT = 5;
    static constexpr int MAP_LOAD_WINDOW = 10000;
    static constexpr const char* MAP_LOADS_TOO_FAST =
        "The server changes maps faster than they can be loaded.";

    // What a server's prints may put on the console: a burst (a remote
    // console's long answer) and then a steady rate, in lines, where a line
    // counts once more for every SERVER_PRINT_LINE_CHARS characters. Lines
    // beyond are counted, and the count said a second later.
    static constexpr int SERVER_PRINT_BURST = 256;
    static constexpr int SERVER_PRINT_LINES_PER_SECOND = 32;
    static constexpr int SERVER_PRINT_LINE_CHARS = 128;

    koAsyncClient();
    ~koAsyncClient();
    koAsyncClient(const koAsyncClient&) = delete;
    koAsyncClient& operator=(const koAsyncClient&) = delete;

    bool IsActive() const { return active; }
    int GetClientNum() const { return clientNum; }
    int GetState() const { return clientState; }

    void Shutdown();
    bool InitPort();
    void ClosePort();
    void ClearPendingPackets();
    void Clear();
    void RunFrame();

    void ConnectToServer(const netadr_t address);
    // Text from a server for the console: cleaned of control characters
    // but line feeds, and printed line by line within the print budget.
    void PrintServerText(const char* text);
    // Says how many lines the budget held back, a second after the first.
    void ReportHeldBackPrints(int now);
    void ConnectToServer(const char* address);
    void Reconnect();
    void DisconnectFromServer();
    void PacifierUpdate();
    bool CheckTimeout();
    // Says in a box the player closes why the connection ended.
    void ShowConnectionEnd(const char* message, const char* title);
    void Idle();
    int UpdateTime(int clamp);

    // Server queries and the remote console.
    void GetServerInfo(const netadr_t address);
    void GetServerInfo(const char* address);
    void GetLANServers();
    void GetNETServers();
    void ListServers();
    void ClearServers();
    void RemoteConsole(const char* command);

    // Version check and downloads.
    void SendVersionCheck(bool fromMenu = false);
    void SendVersionDLUpdate(int state);
    void HandleDownloads();

    void SendReliableGameMessage(const koBitMsg& msg);

    int GetPrediction() const;
    int GetTimeSinceLastPacket() const;
    int GetOutgoingRate() const;
    int GetIncomingRate() const;
    float GetOutgoingCompression() const;
    float GetIncomingCompression() const;
    float GetIncomingPacketLoss() const;
    int GetPredictedFrames() const { return lastFrameDelta; }

    static const char* HandleGuiCommand(const char* cmd);
    const char* HandleGuiCommandInternal(const char* cmd);

    // Packet handling, public so that tests can feed packets directly.
    void ProcessMessage(const netadr_t from, koBitMsg& msg);
    void ConnectionlessMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessUnreliableServerMessage(const koBitMsg& msg);
    void ProcessReliableServerMessages();
    void ProcessChallengeResponseMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessConnectResponseMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessDisconnectMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessPrintMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessInfoResponseMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessServersListMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessVersionMessage(const netadr_t from, const koBitMsg& msg);
    bool ValidatePureServerChecksums(const netadr_t from, const koBitMsg& msg);
    void ProcessPureMessage(const netadr_t from, const koBitMsg& msg);
    void ProcessReliableMessagePure(const koBitMsg& msg);
    void ProcessDownloadInfoMessage(const netadr_t from, const koBitMsg& msg);
    int GetDownloadRequest(const int checksums[MAX_ASYNC_PURE_PAKS], int count, int gamePakChecksum);
    void ReadLocalizedServerString(const koBitMsg& msg, char* out, int maxLen);

    void SetupConnection();
    void SendUsercmdsToServer();
    void SendEmptyToServer(bool force = false, bool mapLoad = false);
    void SendPingResponseToServer(int time);
    void SendUserInfoToServer();
    void DuplicateUsercmds(int frame, int time);
    void InitGame(int gameInitId, int gameFrame, int gameTime, const koDict& serverInfo);
    // Loads the server's map and ends the frame's packet loop; false when
    // the server changes maps too fast and was left instead.
    bool LoadServerMap(bool noFadeWipe);

    // Whether a server's mod name may become the local fs_game/fs_game_base:
    // empty, or one plain folder name, whether or not that folder is here.
    static bool IsSafeModName(const char* name);

    // State, in the order the client keeps it. Public for the engine's
    // statistics, the network system interface and the tests.
    koServerScan serverList;
    bool active;
    int realTime;
    int clientTime;
    koPort clientPort;
    int clientId;
    int clientDataChecksum;
    int clientNum;
    clientState_t clientState;
    int clientPrediction;
    int clientPredictTime;
    netadr_t serverAddress;
    int serverId;
    int serverChallenge;
    int serverMessageSequence;
    netadr_t lastRconAddress;
    int lastRconTime;
    koMsgChannel channel;
    int lastConnectTime;
    int lastEmptyTime;
    int lastPacketTime;
    int lastSnapshotTime;
    int snapshotSequence;
    int snapshotGameFrame;
    int snapshotGameTime;
    int gameInitId;
    int gameFrame;
    int gameTime;
    int gameTimeResidual;
    usercmd_t userCmds[USERCMD_RING][MAX_ASYNC_CLIENTS];
    koUserInterface* guiNetMenu;

    clientUpdateState_t updateState;
    int updateSentTime;
    koStr updateMSG;
    koStr updateURL;
    bool updateDirectDownload;
    koStr updateFile;
    int updateMime;
    koStr updateFallback;
    bool showUpdateMessage;

    backgroundDownload_s backgroundDownload;
    int lastFrameDelta;
    // A map load ran in this frame's packet loop.
    bool mapLoadedThisFrame;
    // Client times of the last map loads, a ring.
    int mapLoadTimes[MAP_LOAD_LIMIT];
    int mapLoadNext;
    int mapLoadsKept;
    // The server's user info and synced cvars beyond their bounds are cut
    // with one warning a connection for each.
    bool userInfoCutReported;
    bool syncedCVarsCutReported;
    // The lines the server may print, and those held back since the last
    // count was said.
    rateBudget_t printBudget;
    heldBackLines_t printsHeldBack;

    int dlRequest;
    int dlChecksums[MAX_ASYNC_PURE_PAKS];
    int dlCount;
    koList<downloadListEntry_t> dlList;
    int currentDlSize;
    int totalDlSize;

private:
    bool OpenPortAndMenu();
    void SendUnreliable(koBitMsg& msg);
    void SendReliable(const koBitMsg& msg);
    void WriteUnreliableHeader(koBitMsg& msg, int initId) const;
    void FindNetMenu();
    // Whether a connectionless `command` from `from` is heard at all.
    bool IsAcceptedSource(const char* command, const netadr_t from) const;
    // A recent remote-console destination's host.
    bool IsRconReplySource(const netadr_t from) const;
    // The server's own socket, address and port: the only source that may
    // change the session.
    bool IsServerSocket(const netadr_t from) const;
    // Copies only the pairs whose cvar carries one of `flags`.
    static void SetFlaggedCVarsFromDict(const koDict& dict, int flags);
    void CopyDownloadedFile(koFile* from, const downloadListEntry_t& entry, bool& failed);
};

#endif
