/*
 * Google Test cases for the interface behind the global networkSystem pointer: the order of its
 * virtual functions, the results it gives when idle, its client statistics during a connection,
 * and the keys it writes for the loading screen. The fixture puts a recording GUI in place of the
 * session's loading GUI, so the loading tests call networkSystem and then read the result from
 * that GUI's state. Server info, cvars and the session's GUI pointer are shared state, which a
 * test must set before calling SetLoadingText, because the text and addresses are worked out
 * during that call.
 */
#include <cstring>
#include <string>
#include <vector>

#include "framework/AsyncClientFixture.h"
#include "framework/SessionLocal.h"
#include "framework/async/NetworkSystem.h"
#include "support/SlotOf.h"

namespace {

class NetworkSystemTest : public AsyncClientTest {
protected:
    void SetUp() override {
        AsyncClientTest::SetUp();
        // Keep the old pointer before replacing it; TearDown needs it to undo the swap.
        savedLoading = sessLocal.loadingGui;
        sessLocal.loadingGui = &loading;
        // The loading tests set cvars of their own, and cvarSystem is shared, so start each test
        // with these three empty. An si_gameType left at "singleplayer" would send the networked
        // test down the single-player path.
        cvarSystem->SetCVarString("si_gameType", "");
        cvarSystem->SetCVarString("si_name", "");
        cvarSystem->SetCVarString("net_ip", "");
    }
    void TearDown() override {
        // The recording GUI is a member of the fixture and dies with it, so the session must stop
        // pointing at it here.
        sessLocal.loadingGui = savedLoading;
        AsyncClientTest::TearDown();
    }
    std::string State(const char* name) const { return loading.state.GetText(name, "<none>"); }

    koRecordingUserInterface loading{"loading", &standIns.log};
    koUserInterface* savedLoading = nullptr;
};

TEST_F(NetworkSystemTest, SlotOrder) {
    // Slots 0 and 1 are the destructors; the module reaches the rest by number.
    const long slots[] = {
        SlotOf(&koNetworkSystem::AllocateClientSlotForBot),
        SlotOf(&koNetworkSystem::ServerSetBotUserCommand),
        SlotOf(&koNetworkSystem::ServerSetBotUserName),
        SlotOf(&koNetworkSystem::ServerSendReliableMessage),
        SlotOf(&koNetworkSystem::ServerSendReliableMessageExcluding),
        SlotOf(&koNetworkSystem::ServerGetClientPing),
        SlotOf(&koNetworkSystem::ServerGetClientPrediction),
        SlotOf(&koNetworkSystem::ServerGetClientTimeSinceLastPacket),
        SlotOf(&koNetworkSystem::ServerGetClientTimeSinceLastInput),
        SlotOf(&koNetworkSystem::ServerGetClientOutgoingRate),
        SlotOf(&koNetworkSystem::ServerGetClientIncomingRate),
        SlotOf(&koNetworkSystem::ServerGetClientIncomingPacketLoss),
        SlotOf(&koNetworkSystem::ClientSendReliableMessage),
        SlotOf(&koNetworkSystem::ClientGetPrediction),
        SlotOf(&koNetworkSystem::ClientGetTimeSinceLastPacket),
        SlotOf(&koNetworkSystem::ClientGetOutgoingRate),
        SlotOf(&koNetworkSystem::ClientGetIncomingRate),
        SlotOf(&koNetworkSystem::ClientGetIncomingPacketLoss),
        SlotOf(&koNetworkSystem::GetServerAddress),
        SlotOf(&koNetworkSystem::GetClientAddress),
        SlotOf(&koNetworkSystem::AddFriend),
        SlotOf(&koNetworkSystem::RemoveFriend),
        SlotOf(&koNetworkSystem::SetLoadingText),
        SlotOf(&koNetworkSystem::AddLoadingIcon),
        SlotOf(&koNetworkSystem::GetClientGUID),
        SlotOf(&koNetworkSystem::GetTrafficStats),
        SlotOf(&koNetworkSystem::GetNumScannedServers),
        SlotOf(&koNetworkSystem::GetScannedServerInfo),
        SlotOf(&koNetworkSystem::GetScannedServerClientInfo),
        SlotOf(&koNetworkSystem::AddSortFunction),
        SlotOf(&koNetworkSystem::RemoveSortFunction),
        SlotOf(&koNetworkSystem::UseSortFunction),
        SlotOf(&koNetworkSystem::SortFunctionIsActive),
        SlotOf(&koNetworkSystem::HTTPEnable),
        SlotOf(&koNetworkSystem::ClientSetServerInfo),
        SlotOf(&koNetworkSystem::RepeaterSetInfo),
        SlotOf(&koNetworkSystem::GetViewerGUID),
        SlotOf(&koNetworkSystem::ServerGetClientNum),
        SlotOf(&koNetworkSystem::ServerGetServerTime),
        SlotOf(&koNetworkSystem::ServerConnectBot),
        SlotOf(&koNetworkSystem::RepeaterGetClientNum),
    };
    // The loop below takes its bounds from the array, so without this check entries dropped from
    // the end would go unnoticed.
    ASSERT_EQ(sizeof(slots) / sizeof(slots[0]), 41u);
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); i++) {
        // Index 0 must be slot 2, just after the two destructor entries, and index 40,
        // RepeaterGetClientNum, must be slot 42.
        EXPECT_EQ(slots[i], static_cast<long>(i) + 2) << "operation " << i;
    }
}

// No server is spawned and no client connects here, so the calls must cope with an idle network
// and return neutral values.
TEST_F(NetworkSystemTest, EverySlotIsSafeWithNothingRunning) {
    byte buffer[16];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.WriteByte(1);
    usercmd_t cmd = {};
    koDict dict;
    koNetworkSystem* n = networkSystem;
    // Slots 2 and 3 reach the server object whether or not it runs.
    EXPECT_EQ(n->AllocateClientSlotForBot("bot", 8),
              koAsyncNetwork::server.AllocOpenClientSlotForAI("bot", 8));
    // The expected value comes from a direct call on the server with the same arguments, so the
    // check proves forwarding without fixing what an idle server answers.
    EXPECT_EQ(n->ServerSetBotUserCommand(0, 1, cmd),
              koAsyncNetwork::server.ServerSetBotUserCommand(0, 1, cmd));
    EXPECT_EQ(n->ServerSetBotUserName(0, "x"), 0);
    n->ServerSendReliableMessage(0, msg);
    n->ServerSendReliableMessageExcluding(0, msg);
    EXPECT_EQ(n->ServerGetClientPing(0), 0);
    EXPECT_EQ(n->ServerGetClientPrediction(0), 0);
    EXPECT_EQ(n->ServerGetClientTimeSinceLastPacket(0), 0);
    EXPECT_EQ(n->ServerGetClientTimeSinceLastInput(0), 0);
    EXPECT_EQ(n->ServerGetClientOutgoingRate(0), 0);
    EXPECT_EQ(n->ServerGetClientIncomingRate(0), 0);
    EXPECT_EQ(n->ServerGetClientIncomingPacketLoss(0), 0.0f);
    n->ClientSendReliableMessage(msg);
    EXPECT_EQ(n->ClientGetPrediction(), 0);
    EXPECT_EQ(n->ClientGetTimeSinceLastPacket(), 0);
    EXPECT_EQ(n->ClientGetOutgoingRate(), 0);
    EXPECT_EQ(n->ClientGetIncomingRate(), 0);
    EXPECT_EQ(n->ClientGetIncomingPacketLoss(), 0.0f);
    // With no connection the server address is an empty string, while the client address below is
    // a null pointer, so callers must test the two differently.
    EXPECT_STREQ(n->GetServerAddress(), "");
    EXPECT_EQ(n->GetClientAddress(0), nullptr);
    n->AddFriend(0);
    n->RemoveFriend(0);
    EXPECT_EQ(n->GetClientGUID(0), 0);
    // Nonzero starting values reveal a call that clears its outputs: left alone they add up to 4 *
    // 7 = 28, zeroed they would give 0.
    int a = 7, b = 7, c = 7, d = 7;
    n->GetTrafficStats(a, b, c, d);
    EXPECT_EQ(a + b + c + d, 28);
    EXPECT_EQ(n->GetNumScannedServers(), 0);
    EXPECT_EQ(n->GetScannedServerInfo(0), nullptr);
    EXPECT_EQ(n->GetScannedServerClientInfo(0, 0), nullptr);
    // The sort calls need only something for the reference to bind to, so aligned raw storage
    // stands in and no field is filled in.
    alignas(16) static const char sortStorage[64] = {};
    const sortInfo_t* sort = reinterpret_cast<const sortInfo_t*>(sortStorage);
    n->AddSortFunction(*sort);
    // Removal reports false even straight after adding the same object, so adding has no lasting
    // effect that removal can see.
    EXPECT_FALSE(n->RemoveSortFunction(*sort));
    n->UseSortFunction(*sort, true);
    EXPECT_FALSE(n->SortFunctionIsActive(*sort));
    EXPECT_FALSE(n->HTTPEnable(true));
    n->ClientSetServerInfo(dict);
    n->RepeaterSetInfo(dict);
    EXPECT_EQ(n->GetViewerGUID(0), 0);
    EXPECT_EQ(n->ServerGetClientNum(0), 0);
    EXPECT_EQ(n->ServerGetServerTime(), 0);
    EXPECT_EQ(n->ServerConnectBot(), 0);
    EXPECT_EQ(n->RepeaterGetClientNum(0), 0);
}

TEST_F(NetworkSystemTest, ClientStatisticsWhileConnected) {
    koAsyncServer& server = SpawnServer();
    client.ConnectToServer(va("127.0.0.1:%d", server.GetPort()));
    EXPECT_EQ(std::string(networkSystem->GetServerAddress()), va("localhost:%d", server.GetPort()));
    // Challenging: the client's own "not yet" values come through.
    EXPECT_EQ(networkSystem->ClientGetPrediction(), -1);
    // While connecting, -1 means no value yet, unlike the 0 returned when idle.
    EXPECT_EQ(networkSystem->ClientGetTimeSinceLastPacket(), -1);
    EXPECT_EQ(networkSystem->ClientGetOutgoingRate(), -1);
    EXPECT_EQ(networkSystem->ClientGetIncomingRate(), -1);
    client.DisconnectFromServer();
    EXPECT_STREQ(networkSystem->GetServerAddress(), "");
}

TEST_F(NetworkSystemTest, LoadingTextOfASinglePlayerLoad) {
    cvarSystem->SetCVarString("si_gameType", "singleplayer");
    // Start from a stale count so that the "0" expected below proves a reset, not just a missing
    // key.
    loading.state.Set("load_icons", "3");
    networkSystem->SetLoadingText("maps/game/site3");
    EXPECT_EQ(State("loading_message"), "maps/game/site3");
    EXPECT_EQ(State("server_loadinfo"), "maps/game/site3");
    EXPECT_EQ(State("load_icons"), "0");
    EXPECT_EQ(State("load_icon_20"), "0");
    // Resetting writes an empty image name up to the last icon slot, 20, instead of leaving the
    // key unset.
    EXPECT_EQ(State("load_icon_img_20"), "");
    EXPECT_EQ(State("server_name"), "<none>");
    EXPECT_EQ(State("server_gametype"), "<none>");
    EXPECT_NE(loading.lastStateChange, -1);
}

TEST_F(NetworkSystemTest, LoadingTextOfANetworkedLoad) {
    serverSession->ServerInfo().Set("si_gameType", "ctf");
    // Server info says 0 while the cvar below says 5, and the limit shown is 5.
    serverSession->ServerInfo().Set("si_captureLimit", "0");
    serverSession->ServerInfo().Set("si_name", "Fort");
    cvarSystem->SetCVarString("si_captureLimit", "5");
    cvarSystem->SetCVarString("net_ip", "0.0.0.0");
    cvarSystem->SetCVarString("net_port", "28005");
    // A server name already in the GUI state must survive the call, even though server info offers
    // "Fort".
    loading.state.Set("server_name", "kept");
    networkSystem->SetLoadingText("mp/site");
    EXPECT_EQ(State("server_name"), "kept");
    EXPECT_EQ(State("server_limit"), "#str_107661 5");
    EXPECT_EQ(State("server_gametype"), "#str_110014");
    EXPECT_EQ(State("server_ip"), "127.0.0.1:28005");

    // Without net_ip the port alone gives the address.
    loading.state.Clear();
    // The state was cleared first, so "kept" is gone and the name is now filled in from si_name.
    // "Quad" comes through as plain text, whereas "ctf" became a string id.
    cvarSystem->SetCVarString("net_ip", "");
    serverSession->ServerInfo().Set("si_gameType", "Quad");
    serverSession->ServerInfo().Set("si_fragLimit", "20");
    networkSystem->SetLoadingText("mp/site");
    EXPECT_EQ(State("server_ip"), "127.0.0.1:28005");
    EXPECT_EQ(State("server_gametype"), "Quad");
    EXPECT_EQ(State("server_limit"), "#str_107660 20");
    EXPECT_EQ(State("server_name"), "Fort");

    // No loading GUI: nothing happens.
    sessLocal.loadingGui = nullptr;
    // A null text is accepted here because there is no GUI to write to. TearDown puts the
    // session's pointer back.
    networkSystem->SetLoadingText(nullptr);
    networkSystem->AddLoadingIcon("a");
}

TEST_F(NetworkSystemTest, AtMostTwentyLoadingIcons) {
    networkSystem->SetLoadingText("maps/x");
    // One more than the limit: icons 1 to 20 are stored, and the 21st must change neither the
    // count nor any key.
    for (int i = 1; i <= 21; i++) {
        networkSystem->AddLoadingIcon(va("icon%d", i));
    }
    networkSystem->AddLoadingIcon("");
    EXPECT_EQ(State("load_icons"), "20");
    EXPECT_EQ(State("load_icon_img_20"), "icon20");
    EXPECT_EQ(State("load_icon_20"), "1");
    EXPECT_EQ(State("load_icon_img_21"), "<none>");
}

}  // namespace
