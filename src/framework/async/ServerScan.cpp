/*
 * Finds game servers, measures their ping and shows them in the browser's list. AddServer queues
 * the candidates of an internet list, NetScan sends the first requests, and RunFrame, called
 * regularly, drops late ones, sends more and ends the scan; a LAN scan only waits for answers.
 * InfoResponse turns an answer into an entry of this list, and sortedServers holds indexes into
 * it, so both must be emptied together. ApplyFilter rebuilds the visible rows from those indexes.
 * The challenge ties answers to the current scan or query.
 */
#include "framework/async/ServerScan.h"

#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclEntityDef.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncProtocol.h"
#include "gui/UserInterface.h"
#include "library/Str.h"
#include "sys/Sys.h"

// clang-format off
koCVar koServerScan::gui_filter_password("gui_filter_password", "0", CVF_GUI | CVF_INTEGER | CVF_ARCHIVE | CVF_STATIC, "Password filter");
// 1 hides full servers, 2 hides full and empty ones; IsFiltered reads it.
koCVar koServerScan::gui_filter_players("gui_filter_players", "0", CVF_GUI | CVF_INTEGER | CVF_ARCHIVE | CVF_STATIC, "Players filter");
// 0 lets each game type through; otherwise the value is one more than a position in gameTypes.
koCVar koServerScan::gui_filter_gameType("gui_filter_gameType", "0", CVF_GUI | CVF_INTEGER | CVF_ARCHIVE | CVF_STATIC, "Gametype filter");
// At 0 servers that call themselves idle are hidden; another value shows them.
koCVar koServerScan::gui_filter_idle("gui_filter_idle", "0", CVF_GUI | CVF_INTEGER | CVF_ARCHIVE | CVF_STATIC, "Idle servers filter");
// 1 keeps only servers with an empty fs_game, 2 only those whose fs_game is "velk".
koCVar koServerScan::gui_filter_game("gui_filter_game", "0", CVF_GUI | CVF_INTEGER | CVF_ARCHIVE | CVF_STATIC, "Game filter");
// clang-format on

namespace {

// The comparison of the index sort sees only two indexes.
koServerScan* l_serverScan = nullptr;

// The order is tied to gui_filter_gameType: value 3 picks entry 2, "Team DM". Moving an entry
// changes what a stored setting means.
const char* const gameTypes[] = {"Deathmatch", "Tourney", "Team DM", "Last Man", "CTF"};

// IsFiltered hides a server whose osMask lacks this bit, whatever the filter settings are.
const int OS_ID_BIT = 1 << 2;

// Compares instead of subtracting, because a difference of two distant ints could overflow and
// turn the order round.
int CompareInts(int a, int b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// Starts idle with no challenge (0). The queries are zeroed, so their send time of 0 makes
// NoteQuery fill the unused slots first.
koServerScan::koServerScan()
    : scanState(IDLE),
      listIncoming(false),
      listUseTimeout(false),
      listDeadline(0),
      lanScanTime(-1),
      candidatesCutReported(false),
      nextCandidate(0),
      browserGUI(nullptr),
      listGUI(nullptr),
      sortKey(SORT_PING),
      sortAscending(true),
      challenge(0),
      deferredScanTime(0),
      queries() {
    SetGranularity(16);
    candidates.SetGranularity(16);
    sortedServers.SetGranularity(16);
}

// Resets the scan and the visible rows but leaves the found servers in place; Clear removes those
// too. The challenge, the noted queries and the sort choice survive. Resetting
// candidatesCutReported lets the next overlong list warn again.
void koServerScan::LocalClear() {
    scanState = IDLE;
    listIncoming = false;
    listUseTimeout = false;
    lanScanTime = -1;
    pendingInfo.Clear();
    candidates.Clear();
    candidatesCutReported = false;
    nextCandidate = 0;
    if (listGUI != nullptr) {
        listGUI->Clear();
    }
    sortedServers.Clear();
}

// The base class is named because a plain Clear() here would call this method again without end.
void koServerScan::Clear() {
    LocalClear();
    koList<networkServer_t>::Clear();
}

// Detaches the list from its window before giving it back to uiManager. Both pointers end up null,
// so a second call does nothing and GUIConfig can allocate anew.
void koServerScan::Shutdown() {
    browserGUI = nullptr;
    if (listGUI != nullptr) {
        listGUI->Config(nullptr, nullptr);
        uiManager->FreeListGUI(listGUI);
        listGUI = nullptr;
    }
}

// The old servers go first, so that GUIUpdateSelected finds none and blanks the detail fields. The
// start time is kept because LAN pings are counted from it.
void koServerScan::SetupLANScan() {
    Clear();
    GUIUpdateSelected();
    NewChallenge();
    scanState = LAN_SCAN;
    lanScanTime = Sys_Milliseconds();
    common->DPrintf("SetupLANScan with challenge %d\n", challenge);
}

void koServerScan::NewChallenge() {
    // Mends a fault: a challenge counted up by one let anyone answer a scan it never saw.
    int next = 0;
    // 0 means no challenge yet, and the old value would let answers to the previous scan pass, so
    // either one is drawn again, within eight draws.
    for (int i = 0; i < 8 && (next == 0 || next == challenge); i++) {
        Net_RandomBytes(&next, sizeof(next));
    }
    challenge = next;
}

void koServerScan::PrintWrongChallenge(const netadr_t& from, int answerChallenge) {
    common->DPrintf("koServerScan::InfoResponse - ignoring response from %s, wrong challenge %d.",
                    Sys_NetAdrToString(from), answerChallenge);
}

// Remembers a single server asked outside a scan, so that AcceptAnswer lets its answer in. The
// first query may come before any scan, hence the challenge made here.
void koServerScan::NoteQuery(const netadr_t& address) {
    if (challenge == 0) {
        NewChallenge();
    }
    const int now = Sys_Milliseconds();
    int slot = 0;
    for (int i = 0; i < MAX_QUERIES; i++) {
        // The same address and port reuse their slot, which renews the send time instead of
        // filling a second slot.
        if (Sys_CompareNetAdrBase(queries[i].address, address) && queries[i].address.port == address.port) {
            slot = i;
            break;
        }
        // Without a match the slot with the oldest send time is overwritten: with times 500, 200
        // and 900 it is the second.
        if (queries[i].sendTime < queries[slot].sendTime) {
            slot = i;
        }
    }
    queries[slot].address = address;
    queries[slot].sendTime = now;
}

// Decides whether an answer may be used: its challenge must match, and it must belong to the
// running scan or to a noted query.
bool koServerScan::AcceptAnswer(const netadr_t& from, int answerChallenge) {
    if (challenge != 0 && answerChallenge != challenge) {
        PrintWrongChallenge(from, answerChallenge);
        return false;
    }
    // Before its first scan or query the browser has no challenge and is in
    // neither scan state.
    bool awaited = false;
    if (scanState == LAN_SCAN) {
        // A LAN scan holds no list of expected addresses, so the number of servers already found
        // is its only bound.
        awaited = Num() < MAX_LAN_SERVERS;
    } else if (scanState == NET_SCAN) {
        // Only addresses still pending count; one that RunFrame timed out or that has already
        // answered is gone from pendingInfo.
        awaited = pendingInfo.FindKey(Sys_NetAdrToString(from)) != nullptr;
    }
    const int now = Sys_Milliseconds();
    for (int i = 0; i < MAX_QUERIES; i++) {
        serverQuery_t& query = queries[i];
        if (query.address.type != NA_BAD && now - query.sendTime <= QUERY_TIMEOUT &&
            Sys_CompareNetAdrBase(query.address, from) && query.address.port == from.port) {
            // The slot is emptied on use, so one noted query admits one answer. The loop runs even
            // when the scan already awaited the answer, so that the query is used up as well.
            memset(&query, 0, sizeof(query));
            awaited = true;
        }
    }
    if (!awaited) {
        common->DPrintf("info response from %s not awaited: ignored\n", Sys_NetAdrToString(from));
    }
    return awaited;
}

// The caller must make sure that nextCandidate is below candidates.Num(). The pending entry maps
// the address text to the candidate's index, by which InfoResponse finds the send time and scan
// id.
void koServerScan::SendNextInfoRequest() {
    scanCandidate_t& candidate = candidates[nextCandidate];
    koAsyncNetwork::client.GetServerInfo(candidate.address);
    candidate.sendTime = Sys_Milliseconds();
    pendingInfo.Set(Sys_NetAdrToString(candidate.address), va("%i", nextCandidate));
    nextCandidate++;
}

void koServerScan::NetScan() {
    // Without an open port the scan is put off: the port is opened, and RunFrame calls NetScan
    // again once DEFERRED_SCAN_MSEC has passed.
    if (koAsyncNetwork::client.clientPort.GetPort() == 0) {
        koAsyncNetwork::client.InitPort();
        scanState = WAIT_ON_INIT;
        deferredScanTime = Sys_Milliseconds() + DEFERRED_SCAN_MSEC;
        return;
    }
    koAsyncNetwork::client.InitPort();
    NewChallenge();
    scanState = NET_SCAN;
    // Only the results are emptied, not the candidates: those are the input of this scan, and
    // LocalClear would discard them.
    koList<networkServer_t>::Clear();
    sortedServers.Clear();
    nextCandidate = 0;
    pendingInfo.Clear();
    if (listGUI != nullptr) {
        listGUI->Clear();
    }
    GUIUpdateSelected();
    common->DPrintf("NetScan with challenge %d\n", challenge);
    // Sends a first burst of at most MAX_PINGREQUESTS; RunFrame sends the rest as places come
    // free.
    while (nextCandidate < candidates.Num() && nextCandidate < MAX_PINGREQUESTS) {
        SendNextInfoRequest();
    }
}

// Opens a server list that arrives in pieces. With timeout set, RunFrame stops waiting for more
// once the deadline has passed; otherwise only EndServers closes the list.
void koServerScan::StartServers(bool timeout) {
    listIncoming = true;
    listUseTimeout = timeout;
    listDeadline = Sys_Milliseconds() + LIST_TIMEOUT;
}

// Shows what has answered so far. Answers still pending come in later, and RunFrame sorts and
// filters once more when the scan ends.
void koServerScan::EndServers() {
    listIncoming = false;
    l_serverScan = this;
    sortedServers.Sort(Cmp);
    ApplyFilter();
}

void koServerScan::AddServer(int id, const char* srv) {
    listIncoming = true;
    // Set before the address is parsed, so even an unreadable entry shows that the list is still
    // arriving and moves the deadline.
    listDeadline = Sys_Milliseconds() + INCOMING_TIMEOUT;
    scanCandidate_t candidate;
    memset(&candidate, 0, sizeof(candidate));
    if (srv == nullptr || !Sys_StringToNetAdr(srv, &candidate.address, false)) {
        common->DPrintf("koServerScan::AddServer: failed to parse server %s\n", srv != nullptr ? srv : "");
        return;
    }
    // An address given without a port gets the standard server port.
    if (candidate.address.port == 0) {
        candidate.address.port = PORT_SERVER;
    }
    // Bounds the memory and requests a long list can cost; the flag keeps the warning to one per
    // list.
    if (candidates.Num() >= MAX_NET_CANDIDATES) {
        if (!candidatesCutReported) {
            candidatesCutReported = true;
            common->Warning("server list longer than %d servers: the rest are left out", MAX_NET_CANDIDATES);
        }
        return;
    }
    candidate.scanId = id;
    candidate.sendTime = 0;
    candidates.Append(candidate);
}

void koServerScan::RunFrame() {
    if (scanState == IDLE) {
        return;
    }
    const int now = Sys_Milliseconds();
    if (scanState == WAIT_ON_INIT) {
        if (now >= deferredScanTime) {
            // NetScan sets the state itself: NET_SCAN when the port is open, or WAIT_ON_INIT again
            // when it still is not.
            scanState = IDLE;
            NetScan();
        }
        return;
    }
    // Requests sent before this moment are too old. With a timeout of 1000 and now at 5000, one
    // sent at 3999 is dropped and one sent at 4000 still waits.
    const int limit = now - REPLY_TIMEOUT;
    if (scanState == LAN_SCAN) {
        if (lanScanTime < limit) {
            common->Printf("Scanned for servers on the LAN\n");
            scanState = IDLE;
        }
        return;
    }
    // Each pass deletes a pair or moves on, so the walk ends.
    int i = 0;
    while (i < pendingInfo.GetNumKeyVals()) {
        const koKeyValue* kv = pendingInfo.GetKeyVal(i);
        const int index = atoi(kv->GetValue().c_str());
        if (index >= 0 && index < candidates.Num() && candidates[index].sendTime < limit) {
            common->DPrintf("timeout %s\n", kv->GetKey().c_str());
            // Copied because Delete destroys the pair that kv points to. The next pair then moves
            // to position i, so i stays.
            const koStr key = kv->GetKey();
            pendingInfo.Delete(key.c_str());
        } else {
            i++;
        }
    }
    // Runs after the timeouts, so places freed in this frame are filled at once. Candidates added
    // during the scan are picked up here too.
    while (nextCandidate < candidates.Num() && pendingInfo.GetNumKeyVals() < MAX_PINGREQUESTS) {
        SendNextInfoRequest();
    }
    // The scan goes on while the list may still grow, even if each request sent so far has been
    // answered.
    if (listIncoming && !(listUseTimeout && now > listDeadline)) {
        return;
    }
    if (pendingInfo.GetNumKeyVals() > 0) {
        return;
    }
    listIncoming = false;
    l_serverScan = this;
    sortedServers.Sort(Cmp);
    ApplyFilter();
    // Counts the requests sent, not the servers that answered.
    common->Printf("Scanned %d servers.\n", nextCandidate);
    scanState = IDLE;
}

// Adds the server of an answer and returns its index. An ignored answer gives 0, and a LAN
// duplicate gives 1.
int koServerScan::InfoResponse(networkServer_t& server) {
    if (scanState == IDLE) {
        return 0;
    }
    const char* address = Sys_NetAdrToString(server.address);
    if (server.challenge != challenge) {
        PrintWrongChallenge(server.address, server.challenge);
        return 0;
    }
    const int now = Sys_Milliseconds();
    if (scanState == NET_SCAN) {
        const koKeyValue* kv = pendingInfo.FindKey(address);
        if (kv == nullptr) {
            common->DPrintf("koServerScan::InfoResponse NET_SCAN: reply from unknown %s\n", address);
            return 0;
        }
        const int index = atoi(kv->GetValue().c_str());
        // Frees a place for the next request and makes a second answer from this address unknown.
        pendingInfo.Delete(address);
        if (index < 0 || index >= candidates.Num()) {
            return 0;
        }
        // The ping is the time from this candidate's own request to now: sent at 2000 and answered
        // at 2045 gives 45.
        server.ping = now - candidates[index].sendTime;
        server.scanId = candidates[index].scanId;
    } else {
        server.ping = now - lanScanTime;
        server.scanId = 0;
        // A LAN server may answer more than once; the address and port together tell servers
        // apart, so two on one machine both stay.
        for (int i = 0; i < Num(); i++) {
            const netadr_t& known = (*this)[i].address;
            if (Sys_CompareNetAdrBase(known, server.address) && known.port == server.address.port) {
                common->DPrintf("koServerScan::InfoResponse LAN_SCAN: duplicate server %s\n", address);
                return 1;
            }
        }
    }
    const char* map = server.serverInfo.GetText("si_map", "");
    // The map declaration type may not be registered, so its number is checked against the known
    // types before FindType is asked for it.
    const bool haveMapDefs =
        declManager != nullptr && static_cast<int>(DECL_MAPDEF) < declManager->GetNumDeclTypes();
    const koDecl* decl =
        map[0] != '\0' && haveMapDefs ? declManager->FindType(DECL_MAPDEF, map, false) : nullptr;
    if (decl != nullptr) {
        const koDeclEntityDef* mapDef = static_cast<const koDeclEntityDef*>(decl);
        const char* name = mapDef->dict.GetText("name", map);
        server.serverInfo.Set("si_mapName", Net_Translate(name));
    } else {
        // Without a declaration the raw map name is shown, so sorting and the rows can count on
        // si_mapName being set.
        server.serverInfo.Set("si_mapName", map);
    }
    const int index = Num();
    Append(server);
    // Goes to the end in order of arrival; the order by key comes with the sort at the end of the
    // list or scan.
    sortedServers.Append(index);
    if (listGUI != nullptr && listGUI->IsConfigured() && !IsFiltered(server)) {
        GUIAdd(index, server);
    }
    // The selection is a server index, so this is true when the row just added is the selected one
    // and its details need filling.
    if (listGUI != nullptr && listGUI->GetSelection(nullptr, 0) + 1 == Num()) {
        GUIUpdateSelected();
    }
    return index;
}

void koServerScan::EmitGetInfo(netadr_t& serv) {
    koAsyncNetwork::client.GetServerInfo(serv);
}

// On equal pings the server found first wins. With an empty list serv is left as it was.
bool koServerScan::GetBestPing(networkServer_t& serv) {
    if (Num() == 0) {
        return false;
    }
    int best = 0;
    for (int i = 1; i < Num(); i++) {
        if ((*this)[i].ping < (*this)[best].ping) {
            best = i;
        }
    }
    serv = (*this)[best];
    return true;
}

// The list is allocated once and reused for later windows; Shutdown gives it back.
void koServerScan::GUIConfig(koUserInterface* pGUI, const char* name) {
    browserGUI = pGUI;
    if (listGUI == nullptr && uiManager != nullptr) {
        listGUI = uiManager->AllocListGUI();
    }
    if (listGUI != nullptr) {
        listGUI->Config(pGUI, name);
    }
}

void koServerScan::GUIUpdateSelected() {
    if (browserGUI == nullptr) {
        return;
    }
    const int selection = listGUI != nullptr ? listGUI->GetSelection(nullptr, 0) : -1;
    // Covers no selection as well as one left over from a longer list; the fields are blanked so
    // that no old server's details stay.
    if (selection < 0 || selection >= Num()) {
        browserGUI->SetStateString("server_name", "");
        for (int i = 1; i <= 8; i++) {
            browserGUI->SetStateString(va("player%i", i), "");
        }
        browserGUI->SetStateString("server_map", "");
        browserGUI->SetStateString("browser_levelshot", "");
        browserGUI->SetStateString("server_gameType", "");
        browserGUI->SetStateString("server_IP", "");
        browserGUI->SetStateString("server_passworded", "");
        return;
    }
    const networkServer_t& server = (*this)[selection];
    browserGUI->SetStateString("server_name", server.serverInfo.GetText("si_name", ""));
    for (int i = 1; i <= 8; i++) {
        // With three clients player1 to player3 get names and player4 to player8 are blanked,
        // clearing those of the server shown before.
        browserGUI->SetStateString(va("player%i", i),
                                   i <= server.clientCount ? server.clientNames[i - 1] : "");
    }
    browserGUI->SetStateString("server_map", server.serverInfo.GetText("si_mapName", ""));
    char screenshot[1024];
    screenshot[0] = '\0';
    fileSystem->FindMapScreenshot(server.serverInfo.GetText("si_map", ""), screenshot, sizeof(screenshot));
    browserGUI->SetStateString("browser_levelshot", screenshot);
    browserGUI->SetStateString("server_gameType", server.serverInfo.GetText("si_gameType", ""));
    browserGUI->SetStateString("server_IP", Sys_NetAdrToString(server.address));
    browserGUI->SetStateString("server_passworded",
                               server.serverInfo.GetInt("si_usePass", "0") != 0 ? "PASSWORD REQUIRED" : "");
}

// A server's text as one cell of a row: what it sent may hold tabs or line
// breaks that would shift the columns, and any length.
static koStr RowCell(const char* text) {
    constexpr int MAX_CELL = 48;
    koStr cell;
    for (int i = 0; text[i] != '\0' && i < MAX_CELL; i++) {
        // Through a signed char, bytes from 128 up would be negative and become spaces, losing
        // accented letters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        cell += c < ' ' ? ' ' : static_cast<char>(c);
    }
    return cell;
}

void koServerScan::GUIAdd(int id, const networkServer_t server) {
    // One row per server: its identifier is the server's index, which the
    // list hands back as the selection.
    if (listGUI == nullptr) {
        return;
    }
    const koStr name = RowCell(server.serverInfo.GetText("si_name", ""));
    const koStr map = RowCell(server.serverInfo.GetText("si_mapName", ""));
    const int maxPlayers = server.serverInfo.GetInt("si_maxPlayers", "0");
    // Tabs part the columns, as in "name, map, 3/8, 45" with a tab for each comma; RowCell keeps
    // the server's own tabs out.
    listGUI->Add(
        id, va("%s\t%s\t%d/%d\t%d", name.c_str(), map.c_str(), server.clientCount, maxPlayers, server.ping));
}

bool koServerScan::IsFiltered(const networkServer_t server) {
    if ((server.osMask & OS_ID_BIT) == 0) {
        return true;
    }
    const koKeyValue* kv = server.serverInfo.FindKey("si_usePass");
    if (kv != nullptr) {
        // Only the first character counts. Setting 1 then keeps servers with a password and
        // setting 2 those without.
        const bool uses = kv->GetValue().c_str()[0] != '0';
        if (gui_filter_password.GetInteger() == 1 && !uses) {
            return true;
        }
        if (gui_filter_password.GetInteger() == 2 && uses) {
            return true;
        }
    }
    kv = server.serverInfo.FindKey("si_maxPlayers");
    if (kv != nullptr) {
        const int maxPlayers = atoi(kv->GetValue().c_str());
        if (gui_filter_players.GetInteger() == 1 && server.clientCount == maxPlayers) {
            return true;
        }
        if (gui_filter_players.GetInteger() == 2 &&
            (server.clientCount == 0 || server.clientCount == maxPlayers)) {
            return true;
        }
    }
    kv = server.serverInfo.FindKey("si_gameType");
    if (kv != nullptr && gui_filter_gameType.GetInteger() != 0) {
        // A type that is not in the table matches no entry and stays visible under each setting.
        for (int i = 0; i < static_cast<int>(sizeof(gameTypes) / sizeof(gameTypes[0])); i++) {
            if (koStr::Icmp(kv->GetValue().c_str(), gameTypes[i]) == 0) {
                if (gui_filter_gameType.GetInteger() != i + 1) {
                    return true;
                }
                break;
            }
        }
    }
    kv = server.serverInfo.FindKey("si_idleServer");
    if (kv != nullptr && gui_filter_idle.GetInteger() == 0 && koStr::Icmp(kv->GetValue().c_str(), "1") == 0) {
        return true;
    }
    const char* mod = server.serverInfo.GetText("fs_game", "");
    // Servers of this mod are hidden when its files are not installed, even if gui_filter_game
    // asks for them.
    if (!fileSystem->HasVELK() && koStr::Icmp(mod, "velk") == 0) {
        return true;
    }
    if (gui_filter_game.GetInteger() == 1) {
        return mod[0] != '\0';
    }
    if (gui_filter_game.GetInteger() == 2) {
        return koStr::Icmp(mod, "velk") != 0;
    }
    return false;
}

// Compares two servers by their indexes, always ascending. l_serverScan must be set before each
// Sort, as a static function has no object of its own.
int koServerScan::Cmp(const int* a, const int* b) {
    const networkServer_t& sa = (*l_serverScan)[*a];
    const networkServer_t& sb = (*l_serverScan)[*b];
    switch (l_serverScan->sortKey) {
        case SORT_PING:
            return CompareInts(sa.ping, sb.ping);
        case SORT_SERVERNAME:
            return koStr::Icmp(sa.serverInfo.GetText("si_name", ""), sb.serverInfo.GetText("si_name", ""));
        case SORT_PLAYERS:
            return CompareInts(sa.clientCount, sb.clientCount);
        case SORT_GAMETYPE:
            return koStr::Icmp(sa.serverInfo.GetText("si_gameType", ""),
                               sb.serverInfo.GetText("si_gameType", ""));
        case SORT_MAP:
            return koStr::Icmp(sa.serverInfo.GetText("si_mapName", ""),
                               sb.serverInfo.GetText("si_mapName", ""));
        case SORT_GAME:
            return koStr::Icmp(sa.serverInfo.GetText("fs_game", ""), sb.serverInfo.GetText("fs_game", ""));
        default:
            return 0;
    }
}

void koServerScan::SetSorting(serverSort_t sort) {
    l_serverScan = this;
    // Choosing the same key again only turns the direction, which ApplyFilter applies while
    // reading, so no new sort is needed.
    if (sort == sortKey) {
        sortAscending = !sortAscending;
    } else {
        sortKey = sort;
        sortAscending = true;
        sortedServers.Sort(Cmp);
    }
    ApplyFilter();
}

// Rebuilds the rows in the present order; it does not sort, so callers sort first when the key or
// the servers changed.
void koServerScan::ApplyFilter() {
    if (listGUI != nullptr) {
        // Held off until the rows and details are complete, so the window is not updated for each
        // row.
        listGUI->SetStateChanges(false);
        listGUI->Clear();
    }
    const int count = sortedServers.Num();
    for (int n = 0; n < count; n++) {
        // Descending order reads the same array from the back: with five servers, n = 0 takes
        // position 4.
        const int index = sortedServers[sortAscending ? n : count - 1 - n];
        if (index >= 0 && index < Num() && !IsFiltered((*this)[index])) {
            GUIAdd(index, (*this)[index]);
        }
    }
    GUIUpdateSelected();
    if (listGUI != nullptr) {
        listGUI->SetStateChanges(true);
    }
}
