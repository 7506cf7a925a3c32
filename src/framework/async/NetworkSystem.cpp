/*
 * Forwards the game's networking calls to the client and server in koAsyncNetwork, and writes the
 * loading screen's GUI state. Most forwarded queries test IsActive first and give zero when that
 * side is not running. SetLoadingText and AddLoadingIcon share sessLocal.loadingGui and its
 * "load_icons" count: text that begins with a map path empties the icon slots, and later
 * AddLoadingIcon calls fill them from slot 1. Many of the other overrides are stubs with fixed
 * results. Callers reach the one static object through the networkSystem pointer.
 */
#include "framework/async/NetworkSystem.h"

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "framework/SessionLocal.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "gui/UserInterface.h"
#include "library/Dict.h"
#include "library/Str.h"
#include "sys/Sys.h"

namespace {

// Only as many characters as the prefix has are compared, so "mp/" matches "mp/arena". Neither
// argument may be null, since strlen reads the prefix and the text is compared directly.
bool StartsWith(const char* text, const char* prefix) {
    return koStr::Icmpn(text, prefix, static_cast<int>(strlen(prefix))) == 0;
}

// The "" default makes a key that was never set look the same as one set to an empty string.
// SetLoadingText relies on this to fill a field only while it is blank.
bool StateIsEmpty(koUserInterface* gui, const char* name) {
    return gui->State().GetText(name, "")[0] == '\0';
}

int FrameTime() {
    return com_frameTime;
}

}  // namespace

class koNetworkSystemLocal : public koNetworkSystem {
public:
    int AllocateClientSlotForBot(const char* name, int maxPlayersOnServer) override {
        return koAsyncNetwork::server.AllocOpenClientSlotForAI(name, maxPlayersOnServer);
    }
    int ServerSetBotUserCommand(int clientNum, int frameNum, const usercmd_t& cmd) override {
        return koAsyncNetwork::server.ServerSetBotUserCommand(clientNum, frameNum, cmd);
    }
    int ServerSetBotUserName(int, const char*) override { return 0; }
    // With no active server the message is dropped, and the void return gives the caller no sign
    // of it.
    void ServerSendReliableMessage(int clientNum, const koBitMsg& msg) override {
        if (koAsyncNetwork::server.IsActive()) {
            koAsyncNetwork::server.SendReliableGameMessage(clientNum, msg);
        }
    }
    void ServerSendReliableMessageExcluding(int clientNum, const koBitMsg& msg) override {
        if (koAsyncNetwork::server.IsActive()) {
            koAsyncNetwork::server.SendReliableGameMessageExcluding(clientNum, msg);
        }
    }
    // Zero can also mean that no server is active, so a caller cannot read it as a measured ping
    // without knowing the server runs.
    int ServerGetClientPing(int clientNum) override {
        return koAsyncNetwork::server.IsActive() ? koAsyncNetwork::server.GetClientPing(clientNum) : 0;
    }
    int ServerGetClientPrediction(int clientNum) override {
        return koAsyncNetwork::server.IsActive() ? koAsyncNetwork::server.GetClientPrediction(clientNum) : 0;
    }
    int ServerGetClientTimeSinceLastPacket(int clientNum) override {
        return koAsyncNetwork::server.IsActive()
                   ? koAsyncNetwork::server.GetClientTimeSinceLastPacket(clientNum)
                   : 0;
    }
    int ServerGetClientTimeSinceLastInput(int clientNum) override {
        return koAsyncNetwork::server.IsActive()
                   ? koAsyncNetwork::server.GetClientTimeSinceLastInput(clientNum)
                   : 0;
    }
    int ServerGetClientOutgoingRate(int clientNum) override {
        return koAsyncNetwork::server.IsActive() ? koAsyncNetwork::server.GetClientOutgoingRate(clientNum)
                                                 : 0;
    }
    int ServerGetClientIncomingRate(int clientNum) override {
        return koAsyncNetwork::server.IsActive() ? koAsyncNetwork::server.GetClientIncomingRate(clientNum)
                                                 : 0;
    }
    float ServerGetClientIncomingPacketLoss(int clientNum) override {
        return koAsyncNetwork::server.IsActive()
                   ? koAsyncNetwork::server.GetClientIncomingPacketLoss(clientNum)
                   : 0.0f;
    }
    void ClientSendReliableMessage(const koBitMsg& msg) override {
        if (koAsyncNetwork::client.IsActive()) {
            koAsyncNetwork::client.SendReliableGameMessage(msg);
        } else if (koAsyncNetwork::server.IsActive()) {
            // With no active client but an active server, the local player's message is handed
            // straight to the server. When neither is active it is dropped.
            koAsyncNetwork::server.LocalClientSendReliableMessage(msg);
        }
    }
    int ClientGetPrediction() override {
        return koAsyncNetwork::client.IsActive() ? koAsyncNetwork::client.GetPrediction() : 0;
    }
    int ClientGetTimeSinceLastPacket() override {
        return koAsyncNetwork::client.IsActive() ? koAsyncNetwork::client.GetTimeSinceLastPacket() : 0;
    }
    int ClientGetOutgoingRate() override {
        return koAsyncNetwork::client.IsActive() ? koAsyncNetwork::client.GetOutgoingRate() : 0;
    }
    int ClientGetIncomingRate() override {
        return koAsyncNetwork::client.IsActive() ? koAsyncNetwork::client.GetIncomingRate() : 0;
    }
    float ClientGetIncomingPacketLoss() override {
        return koAsyncNetwork::client.IsActive() ? koAsyncNetwork::client.GetIncomingPacketLoss() : 0.0f;
    }
    // The result points at one static buffer that the next call overwrites, so a caller that keeps
    // the address must copy it, as SetLoadingText does into a koStr.
    const char* GetServerAddress() override {
        static char buffer[1024];
        // Clearing first keeps an address from an earlier call from being returned once neither
        // side is active; the caller then gets "".
        buffer[0] = '\0';
        if (koAsyncNetwork::client.IsActive()) {
            koStr::Copynz(buffer, Sys_NetAdrToString(koAsyncNetwork::client.serverAddress), sizeof(buffer));
        } else if (koAsyncNetwork::server.IsActive()) {
            koStr::Copynz(buffer, Sys_NetAdrToString(koAsyncNetwork::server.GetBoundAdr()), sizeof(buffer));
        }
        return buffer;
    }
    const char* GetClientAddress(int) override { return nullptr; }
    void AddFriend(int) override {}
    void RemoveFriend(int) override {}
    void SetLoadingText(const char* text) override;
    void AddLoadingIcon(const char* image) override;
    int GetClientGUID(int) override { return 0; }
    // The four reference arguments are left untouched, so they hold whatever the caller put in
    // them.
    void GetTrafficStats(int&, int&, int&, int&) const override {}
    int GetNumScannedServers() override { return 0; }
    const void* GetScannedServerInfo(int) override { return nullptr; }
    const void* GetScannedServerClientInfo(int, int) override { return nullptr; }
    void AddSortFunction(const sortInfo_t&) override {}
    bool RemoveSortFunction(const sortInfo_t&) override { return false; }
    void UseSortFunction(const sortInfo_t&, bool) override {}
    bool SortFunctionIsActive(const sortInfo_t&) override { return false; }
    bool HTTPEnable(bool) override { return false; }
    void ClientSetServerInfo(const koDict&) override {}
    void RepeaterSetInfo(const koDict&) override {}
    int GetViewerGUID(int) override { return 0; }
    int ServerGetClientNum(int) override { return 0; }
    int ServerGetServerTime() override { return 0; }
    int ServerConnectBot() override { return 0; }
    int RepeaterGetClientNum(int) override { return 0; }
};

void koNetworkSystemLocal::SetLoadingText(const char* text) {
    koUserInterface* gui = sessLocal.loadingGui;
    if (gui == nullptr) {
        return;
    }
    // The text is later compared by prefix and may become the map name, both of which need a real
    // string.
    if (text == nullptr) {
        text = "";
    }
    gui->SetStateString("loading_message", text);
    gui->SetStateString("server_loadinfo", text);

    const koDict& serverInfo = serverSession->ServerInfo();
    koStr gameType = cvarSystem->GetCVarString("si_gameType");
    // Presence of the key decides, not its value: an empty "si_gameType" in the server info still
    // replaces the cvar's value here.
    if (serverInfo.FindKey("si_gameType") != nullptr) {
        gameType = serverInfo.GetText("si_gameType", "");
    }
    const koStr mapName = serverInfo.FindKey("si_map") != nullptr ? serverInfo.GetText("si_map", "") : text;
    // One sign is enough. "mp/arena" counts as networked even when the game type is
    // "singleplayer", while an empty game type proves nothing by itself.
    const bool networked = StartsWith(mapName.c_str(), "mp/") || StartsWith(text, "mp/") ||
                           (gameType.Length() > 0 && koStr::Icmp(gameType.c_str(), "singleplayer") != 0);
    if (networked) {
        // An empty type gets here only through an "mp/" prefix. The cvar is read again because an
        // empty server info value may have replaced it above, and "DM" is the last resort.
        if (gameType.Length() == 0) {
            gameType = cvarSystem->GetCVarString("si_gameType");
            if (gameType.Length() == 0) {
                gameType = "DM";
            }
        }
        koStr serverName = cvarSystem->GetCVarString("si_name");
        if (serverInfo.FindKey("si_name") != nullptr) {
            serverName = serverInfo.GetText("si_name", "");
        }
        // Values already in the GUI win, so repeated calls during one load do not overwrite the
        // name; the address, game type and limit below follow the same rule.
        if (serverName.Length() > 0 && StateIsEmpty(gui, "server_name")) {
            gui->SetStateString("server_name", serverName.c_str());
        }
        koStr address = GetServerAddress();
        if (address.Length() == 0) {
            const char* ip = cvarSystem->GetCVarString("net_ip");
            const int port = cvarSystem->GetCVarInteger("net_port");
            if (ip[0] != '\0') {
                address = va("%s:%d", strcmp(ip, "0.0.0.0") == 0 ? "127.0.0.1" : ip, port);
            } else if (port > 0) {
                address = va("127.0.0.1:%d", port);
            }
        }
        if (address.Length() > 0 && StateIsEmpty(gui, "server_ip")) {
            gui->SetStateString("server_ip", address.c_str());
        }
        if (StateIsEmpty(gui, "server_gametype")) {
            static const char* const keys[][2] = {{"DM", "#str_110011"},        {"Tourney", "#str_110012"},
                                                  {"Team DM", "#str_110013"},   {"CTF", "#str_110014"},
                                                  {"Arena CTF", "#str_110015"}, {"DeadZone", "#str_122001"}};
            // A type missing from the table is shown as its raw name.
            const char* shown = gameType.c_str();
            for (const auto& row : keys) {
                if (koStr::Icmp(gameType.c_str(), row[0]) == 0) {
                    shown = Net_Translate(row[1]);
                    break;
                }
            }
            gui->SetStateString("server_gametype", shown);
        }
        if (StateIsEmpty(gui, "server_limit")) {
            const bool capture =
                koStr::Icmp(gameType.c_str(), "CTF") == 0 || koStr::Icmp(gameType.c_str(), "Arena CTF") == 0;
            const char* limitName = capture ? "si_captureLimit" : "si_fragLimit";
            // A positive server info limit wins, otherwise the cvar is used: 0 there and 10 in the
            // cvar shows 10. If neither is positive, the field stays blank.
            int limit = serverInfo.GetInt(limitName, "0");
            if (limit <= 0) {
                limit = cvarSystem->GetCVarInteger(limitName);
            }
            if (limit > 0) {
                gui->SetStateString(
                    "server_limit",
                    va("%s %d", Net_Translate(capture ? "#str_107661" : "#str_107660"), limit));
            }
        }
    }
    // Only text starting with a map path, with either slash, resets the icons; other progress text
    // leaves them in place.
    static const char* const prefixes[] = {"mp/", "game/", "maps/", "mp\\", "game\\", "maps\\"};
    for (const char* prefix : prefixes) {
        if (StartsWith(text, prefix)) {
            gui->SetStateInt("load_icons", 0);
            // The range must match the slots AddLoadingIcon can fill, or old images would survive
            // the reset.
            for (int n = 1; n <= 20; n++) {
                gui->SetStateInt(va("load_icon_%d", n), 0);
                gui->SetStateString(va("load_icon_img_%d", n), "");
            }
            break;
        }
    }
    gui->StateChanged(FrameTime(), false);
}

void koNetworkSystemLocal::AddLoadingIcon(const char* image) {
#ifdef TW_DEDICATED
    (void)image;
#else
    koUserInterface* gui = sessLocal.loadingGui;
    if (gui == nullptr || image == nullptr || image[0] == '\0') {
        return;
    }
    // The count lives in the GUI state rather than in a member, so the reset in SetLoadingText
    // takes effect here at once.
    const int count = gui->State().GetInt("load_icons", "0");
    // Slots run from 1 to 20: a count of 19 still fills slot 20, and a count of 20 ignores the
    // image.
    if (count > 19) {
        return;
    }
    // A negative count restarts at slot 1, so -3 gives 1, while 4 gives 5.
    const int next = count < 0 ? 1 : count + 1;
    gui->SetStateInt("load_icons", next);
    gui->SetStateInt(va("load_icon_%d", next), 1);
    gui->SetStateString(va("load_icon_img_%d", next), image);
    gui->StateChanged(FrameTime(), false);
#endif
}

static koNetworkSystemLocal networkSystemLocal;
// The address of a static object is a constant, so this pointer is set before dynamic
// initialisation in other source files runs.
koNetworkSystem* networkSystem = &networkSystemLocal;
