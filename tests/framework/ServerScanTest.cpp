/*
 * Plays the network to a koServerScan by hand and checks its pacing of requests, its list, its
 * filters and its display order. No server runs: an answer is a record built by Server() and
 * passed to InfoResponse(), which stores it only during a scan and with the challenge that
 * GetChallenge() gives. Instead of waiting, the tests move stored times back and let RunFrame()
 * find them expired. Stored servers are sorted by index in sortedServers, and from there they
 * reach the rows of a list once GUIConfig() has attached one.
 */
#include <cstring>
#include <string>
#include <vector>

#include "framework/AsyncClientFixture.h"

namespace {

class ServerScanTest : public AsyncClientTest {
protected:
    // A reference to the client's own list, so the tests change the very state that the client
    // works with.
    koServerScan& scan = client.serverList;

    // Builds an answer as if it had come from the given address. The keys alternate with their
    // values, so their number must be even, and clients must fit the fixed client arrays.
    static networkServer_t Server(const char* address, int challenge,
                                  std::initializer_list<const char*> keys = {}, int clients = 0,
                                  int osMask = 4) {
        networkServer_t s;
        memset(&s.address, 0, sizeof(s.address));
        Sys_StringToNetAdr(address, &s.address, false);
        s.ping = 0;
        s.scanId = 0;
        s.clientCount = clients;
        memset(s.clientNames, 0, sizeof(s.clientNames));
        memset(s.clientPings, 0, sizeof(s.clientPings));
        memset(s.clientRates, 0, sizeof(s.clientRates));
        for (int i = 0; i < clients; i++) {
            snprintf(s.clientNames[i], sizeof(s.clientNames[i]), "p%d", i + 1);
        }
        s.osMask = osMask;
        s.challenge = challenge;
        for (auto it = keys.begin(); it != keys.end(); it += 2) {
            s.serverInfo.Set(*it, *(it + 1));
        }
        return s;
    }
};

TEST_F(ServerScanTest, InternetScanSendsInWavesOf32) {
    ASSERT_TRUE(client.InitPort());
    for (int i = 0; i < 40; i++) {
        scan.AddServer(i, va("127.0.0.1:%d", 41000 + i));
    }
    // Text that is no address is refused and takes no place, so the count below stays at 40.
    scan.AddServer(0, "not an address");
    ASSERT_EQ(scan.candidates.Num(), 40);
    scan.StartServers(true);
    scan.NetScan();
    EXPECT_EQ(scan.nextCandidate, 32);
    EXPECT_EQ(scan.pendingInfo.GetNumKeyVals(), 32);

    // An answer frees one place for the next candidate.
    networkServer_t answer = Server("127.0.0.1:41005", scan.GetChallenge());
    EXPECT_EQ(scan.InfoResponse(answer), 0);
    EXPECT_EQ(scan[0].scanId, 5);
    scan.RunFrame();
    EXPECT_EQ(scan.nextCandidate, 33);

    // Unanswered requests time out after 999 ms; the rest go out.
    for (int i = 0; i < scan.candidates.Num(); i++) {
        scan.candidates[i].sendTime -= 1000;
    }
    // All 32 pending requests expire at once. Candidates 33 to 39 are still unsent, which makes
    // the 7 now pending, and the scan can't end before they are settled.
    scan.RunFrame();
    EXPECT_EQ(scan.nextCandidate, 40);
    EXPECT_EQ(scan.pendingInfo.GetNumKeyVals(), 7);
    EXPECT_FALSE(Printed("Scanned"));

    for (int i = 0; i < scan.candidates.Num(); i++) {
        scan.candidates[i].sendTime -= 1000;
    }
    // The last 7 requests have expired too; the deadline for the address list is also moved into
    // the past, so nothing is left to wait for.
    scan.listDeadline = Sys_Milliseconds() - 1;
    scan.RunFrame();
    EXPECT_TRUE(Printed("Scanned 40 servers.\n"));
    EXPECT_EQ(scan.scanState, koServerScan::IDLE);

    // With the list timing out and no address ever arriving.
    scan.Clear();
    scan.NetScan();
    scan.StartServers(true);
    EXPECT_EQ(scan.listDeadline - Sys_Milliseconds() > 9000, true);
    // With no candidates, an empty list alone does not end the scan: it goes on until the
    // deadline, since addresses may still arrive.
    scan.RunFrame();
    EXPECT_EQ(scan.scanState, koServerScan::NET_SCAN);
    scan.listDeadline = Sys_Milliseconds() - 1;
    scan.RunFrame();
    EXPECT_EQ(scan.scanState, koServerScan::IDLE);
}

TEST_F(ServerScanTest, AnswersOutsideAScanOrToAnotherChallenge) {
    networkServer_t s = Server("10.0.0.1:28004", scan.GetChallenge());
    // The challenge is right but no scan is on, so the answer is dropped. The result 0 is also the
    // index of a first server, so the number of stored servers has to tell the two apart.
    EXPECT_EQ(scan.InfoResponse(s), 0);
    EXPECT_EQ(scan.Num(), 0);

    // No list GUI (a LAN scan on a dedicated server): stored, nothing shown.
    scan.SetupLANScan();
    s.challenge = scan.GetChallenge() + 1;
    EXPECT_EQ(scan.InfoResponse(s), 0);
    EXPECT_TRUE(Printed("wrong challenge"));
    s.challenge = scan.GetChallenge();
    EXPECT_EQ(scan.InfoResponse(s), 0);
    EXPECT_EQ(scan.InfoResponse(s), 1);  // the same address again
    EXPECT_EQ(scan.Num(), 1);
    // The answer carried no map name. An empty text instead of the default shows that the key was
    // added with an empty value.
    EXPECT_STREQ(scan[0].serverInfo.GetText("si_mapName", "<none>"), "");

    // Moves the scan's time back by a second before each of two frames, so the LAN scan ends
    // without any real waiting.
    for (int i = 0; i < 2; i++) {
        scan.lanScanTime -= 1000;
        scan.RunFrame();
    }
    EXPECT_TRUE(Printed("Scanned for servers on the LAN\n"));
    EXPECT_EQ(scan.scanState, koServerScan::IDLE);
}

TEST_F(ServerScanTest, Filters) {
    // The last field is the expected result of IsFiltered(), true for a server kept off the list.
    // For passwords, 1 keeps only servers that use one and 2 only those that don't; for players, 1
    // hides a full server, 8 of 8, and 2 an empty one.
    struct Case {
        networkServer_t server;
        const char* cvar;
        int value;
        bool hidden;
    } cases[] = {
        {Server("10.0.0.1", 0, {}, 0, 1), "gui_filter_password", 0, true},  // no bit 2 in the OS mask
        {Server("10.0.0.1", 0, {"si_usePass", "0"}), "gui_filter_password", 1, true},
        {Server("10.0.0.1", 0, {"si_usePass", "1"}), "gui_filter_password", 1, false},
        {Server("10.0.0.1", 0, {"si_usePass", "1"}), "gui_filter_password", 2, true},
        {Server("10.0.0.1", 0, {"si_maxPlayers", "8"}, 0), "gui_filter_players", 2, true},
        {Server("10.0.0.1", 0, {"si_maxPlayers", "8"}, 0), "gui_filter_players", 1, false},
        {Server("10.0.0.1", 0, {"si_maxPlayers", "8"}, 8), "gui_filter_players", 1, true},
        {Server("10.0.0.1", 0, {"si_gameType", "DM"}), "gui_filter_gameType", 1, false},
        {Server("10.0.0.1", 0, {"si_gameType", "DM"}), "gui_filter_gameType", 5, false},
        {Server("10.0.0.1", 0, {"si_gameType", "ctf"}), "gui_filter_gameType", 5, false},
        {Server("10.0.0.1", 0, {"si_gameType", "ctf"}), "gui_filter_gameType", 2, true},
        {Server("10.0.0.1", 0, {"si_idleServer", "1"}), "gui_filter_idle", 0, true},
        {Server("10.0.0.1", 0, {"si_idleServer", "1"}), "gui_filter_idle", 1, false},
        {Server("10.0.0.1", 0, {"fs_game", "VELK"}), "gui_filter_game", 0, true},  // expansion absent
        {Server("10.0.0.1", 0, {"fs_game", "mod"}), "gui_filter_game", 1, true},
        {Server("10.0.0.1", 0, {"fs_game", ""}), "gui_filter_game", 1, false},
        {Server("10.0.0.1", 0, {}), "gui_filter_game", 2, true},
    };
    for (const Case& c : cases) {
        // Zeroes all five filters first, so that a value left by the row before can't decide this
        // one.
        for (const char* name : {"gui_filter_password", "gui_filter_players", "gui_filter_gameType",
                                 "gui_filter_idle", "gui_filter_game"}) {
            cvarSystem->SetCVarInteger(name, 0);
        }
        cvarSystem->SetCVarInteger(c.cvar, c.value);
        EXPECT_EQ(scan.IsFiltered(c.server), c.hidden) << c.cvar << " " << c.value;
    }
}

TEST_F(ServerScanTest, SortingTheGuiAndTheSelection) {
    koRecordingUserInterface menu("menu", &standIns.log);
    scan.GUIConfig(&menu, "serverList");
    ASSERT_NE(scan.listGUI, nullptr);
    // Opens a scan, without which the answers below would be dropped.
    scan.SetupLANScan();
    const char* names[] = {"bravo", "Alpha", "charlie"};
    for (int i = 0; i < 3; i++) {
        // Server i has i + 1 clients, so the order by players is 0, 1, 2 while the order by name
        // is 1, 0, 2.
        networkServer_t s = Server(va("10.0.0.%d:28004", i + 1), scan.GetChallenge(),
                                   {"si_name", names[i], "si_map", "mp/site", "si_usePass", "1"}, i + 1);
        scan.InfoResponse(s);
    }
    std::vector<int> order;
    auto collect = [&]() {
        order.clear();
        for (int i = 0; i < scan.sortedServers.Num(); i++) {
            order.push_back(scan.sortedServers[i]);
        }
    };
    scan.SetSorting(SORT_SERVERNAME);
    collect();
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
    EXPECT_TRUE(scan.sortAscending);
    // Choosing the same column again only flips sortAscending. The sorted indices stay, and the
    // direction is applied when the rows are filled, as the reversed rows further down show.
    scan.SetSorting(SORT_SERVERNAME);
    collect();
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2})) << "not sorted again";
    EXPECT_FALSE(scan.sortAscending);
    scan.SetSorting(SORT_PLAYERS);
    collect();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

    // The browser's rows follow the display order; each row's identifier is
    // the server's index, its columns name, map, players and ping.
    const auto* rows = static_cast<const koRecordingListGUI*>(scan.listGUI);
    EXPECT_EQ(rows->ids, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(rows->rows.size(), 3u);
    // Two clients, and 0 for the maximum that the answer didn't give. The ping is read back from
    // the stored server because the scan measures it itself.
    EXPECT_EQ(rows->rows[1], "Alpha\tmp/site\t2/0\t" + std::to_string(scan[1].ping));
    scan.SetSorting(SORT_PLAYERS);
    EXPECT_EQ(rows->ids, (std::vector<int>{2, 1, 0}));
    koServerScan::gui_filter_password.SetInteger(2);  // all three use a password
    scan.ApplyFilter();
    EXPECT_TRUE(rows->ids.empty());
    // This cvar is static and outlives the test, so it is put back for whatever runs next.
    koServerScan::gui_filter_password.SetInteger(0);

    // What a server sends can't shift the columns or grow a row without end.
    networkServer_t hostile = Server("10.0.0.9:28004", scan.GetChallenge(),
                                     {"si_name", "a\tb\nc", "si_map", std::string(300, 'm').c_str(),
                                      "si_maxPlayers", "8"}, 1);
    const int index = scan.InfoResponse(hostile);
    ASSERT_EQ(rows->ids.back(), index);
    // The tab that parts the columns and the line break each become a space, and the map name of
    // 300 letters is cut to 48.
    EXPECT_EQ(rows->rows.back(), "a b c\t" + std::string(48, 'm') + "\t1/8\t" + std::to_string(scan[index].ping));

    // The recording list has no selection: every variable is emptied.
    menu.state.Set("server_name", "stale");
    menu.state.Set("player8", "stale");
    scan.GUIUpdateSelected();
    EXPECT_STREQ(menu.state.GetText("server_name", "<none>"), "");
    EXPECT_STREQ(menu.state.GetText("player8", "<none>"), "");
    EXPECT_STREQ(menu.state.GetText("server_passworded", "<none>"), "");

    networkServer_t best;
    ASSERT_TRUE(scan.GetBestPing(best));
    // The menu is a local that dies before the fixture's client, so the scan has to give up the
    // list it got from it here.
    scan.Shutdown();
    EXPECT_EQ(scan.listGUI, nullptr);
    EXPECT_EQ(standIns.ui.freedLists, 1);
}

}  // namespace
