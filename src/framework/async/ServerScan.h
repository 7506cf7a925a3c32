#ifndef TW_FRAMEWORK_ASYNC_SERVERSCAN_H
#define TW_FRAMEWORK_ASYNC_SERVERSCAN_H

// The server browser: a LAN scan (every server that answers a broadcast) or
// an internet scan (the master's list queried with at most 32 requests in
// flight), the answers kept as records, sorted by one of six keys and shown
// through the main menu's list and variables with five user filters.

#include <cstdint>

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

class koServerScan : public koList<networkServer_t> {
public:
    static constexpr int MAX_PINGREQUESTS = 32;
    static constexpr int REPLY_TIMEOUT = 999;
    static constexpr int INCOMING_TIMEOUT = 1500;
    static constexpr int LIST_TIMEOUT = 10000;
    static constexpr int DEFERRED_SCAN_MSEC = 1000;

    enum scanState_t { IDLE = 0, WAIT_ON_INIT, LAN_SCAN, NET_SCAN };

    koServerScan();

    int InfoResponse(networkServer_t& server);
    void AddServer(int id, const char* srv);
    void EndServers();
    void StartServers(bool timeout);
    void Clear();
    void LocalClear();
    void NetScan();
    void SetupLANScan();
    void RunFrame();
    int GetChallenge() const { return challenge; }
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
    int nextCandidate;
    koUserInterface* browserGUI;
    koListGUI* listGUI;
    serverSort_t sortKey;
    bool sortAscending;
    koList<int> sortedServers;
    int challenge;
    int deferredScanTime;

private:
    void SendNextInfoRequest();
};

#endif
