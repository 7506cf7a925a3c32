#ifndef TW_FRAMEWORK_ASYNC_SERVERSCAN_H
#define TW_FRAMEWORK_ASYNC_SERVERSCAN_H

// The server browser: a LAN scan (every server that answers a broadcast) or
// an internet scan (the master's list queried with at most 32 requests in
// flight), the answers kept as records, sorted by one of six keys and shown
// through the main menu's list and variables with five user filters.

#include "library/Dict.h"
#include "library/List.h"
#include "sys/Net.h"

class koCVar;
class koListGUI;
class koUserInterface;

struct networkServer_t {
    netadr_t address;
    koDict serverInfo;
    int ping;
    int scanId;
    int clientCount;
    char clientNames[32][32];
    int16_t clientPings[32];
    int clientRates[32];
    int osMask;
    int challenge;
};

enum serverSort_t { SORT_PING = 0, SORT_SERVERNAME, SORT_PLAYERS, SORT_GAMETYPE, SORT_MAP, SORT_GAME };

struct scanCandidate_t {
    netadr_t address;
    int scanId;
    int sendTime;
};

// A server asked on its own (not as part of a scan) whose answer is awaited.
struct serverQuery_t {
    netadr_t address;
    int sendTime;
};

class koServerScan : public koList<networkServer_t> {
public:
    static constexpr int MAX_PINGREQUESTS = 32;
    static constexpr int REPLY_TIMEOUT = 999;
    static constexpr int INCOMING_TIMEOUT = 1500;
    static constexpr int LIST_TIMEOUT = 10000;
    static constexpr int DEFERRED_SCAN_MSEC = 1000;
    // Anyone on the LAN hears the broadcast and may answer it from many
    // addresses: a scan lists at most this many servers.
    static constexpr int MAX_LAN_SERVERS = 256;
    // Mends a fault: a list of any length grew the client's memory without
    // end; an internet scan holds at most this many servers.
    static constexpr int MAX_NET_CANDIDATES = 4096;
    // Servers asked on their own, and how long their answers are awaited.
    static constexpr int MAX_QUERIES = 8;
    static constexpr int QUERY_TIMEOUT = 5000;

    enum scanState_t { IDLE = 0, WAIT_ON_INIT, LAN_SCAN, NET_SCAN };

    koServerScan();

    int InfoResponse(networkServer_t& server);
    // A server of the master's list, added as a candidate to query.
    void AddServer(int id, const char* srv);
    // True while an internet scan waits for the master's list.
    bool ListAwaited() const { return listIncoming && (scanState == NET_SCAN || scanState == WAIT_ON_INIT); }
    void EndServers();
    void StartServers(bool timeout);
    void Clear();
    void LocalClear();
    void NetScan();
    void SetupLANScan();
    void RunFrame();
    int GetChallenge() const { return challenge; }
    // Remembers that `address` was asked on its own with the current
    // challenge; its answer is awaited for QUERY_TIMEOUT.
    void NoteQuery(const netadr_t& address);
    // True when an answer from `from` carrying `answerChallenge` is one this
    // browser still waits for: its scan's (a LAN scan with room left, or an
    // internet scan that asked that address) or a query of its own. An
    // accepted query is no longer awaited.
    bool AcceptAnswer(const netadr_t& from, int answerChallenge);
    void EmitGetInfo(netadr_t& serv);
    bool GetBestPing(networkServer_t& serv);

    void GUIConfig(koUserInterface* pGUI, const char* name);
    void GUIUpdateSelected();
    void GUIAdd(int id, const networkServer_t server);
    bool IsFiltered(const networkServer_t server);
    void ApplyFilter();
    void SetSorting(serverSort_t sort);
    void Shutdown();

    static int Cmp(const int* a, const int* b);

    static koCVar gui_filter_password;
    static koCVar gui_filter_players;
    static koCVar gui_filter_gameType;
    static koCVar gui_filter_idle;
    static koCVar gui_filter_game;

    int scanState;
    bool listIncoming;
    bool listUseTimeout;
    int listDeadline;
    int lanScanTime;
    koDict pendingInfo;
    koList<scanCandidate_t> candidates;
    bool candidatesCutReported;
    int nextCandidate;
    koUserInterface* browserGUI;
    koListGUI* listGUI;
    serverSort_t sortKey;
    bool sortAscending;
    koList<int> sortedServers;
    int challenge;
    int deferredScanTime;
    serverQuery_t queries[MAX_QUERIES];

private:
    void SendNextInfoRequest();
    static void PrintWrongChallenge(const netadr_t& from, int answerChallenge);
    // A challenge nobody outside can guess, differing from the last one.
    void NewChallenge();
};

#endif
