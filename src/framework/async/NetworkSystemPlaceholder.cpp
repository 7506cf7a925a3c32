// Replaced by the network system interface offered to the game module.
#include "framework/async/NetworkSystem.h"

// Stands behind networkSystem as a network layer in which nothing runs: messages, loading text,
// friends and sort functions are dropped, and questions get fixed answers. No method keeps any
// state, so calls may come in whatever order and number.
class koNetworkSystemPlaceholder : public koNetworkSystem {
public:
    // -1 is the interface's failure result, so a caller asking for a bot learns that no slot was
    // taken.
    int AllocateClientSlotForBot(const char*, int) override { return -1; }
    int ServerSetBotUserCommand(int, int, const usercmd_t&) override { return 0; }
    int ServerSetBotUserName(int, const char*) override { return 0; }
    void ServerSendReliableMessage(int, const koBitMsg&) override {}
    void ServerSendReliableMessageExcluding(int, const koBitMsg&) override {}
    // The ping, time, rate and loss queries from here on answer 0, as the interface does while no
    // server or client runs; 99999 and -1 belong to a running server with an unconnected slot.
    int ServerGetClientPing(int) override { return 0; }
    int ServerGetClientPrediction(int) override { return 0; }
    int ServerGetClientTimeSinceLastPacket(int) override { return 0; }
    int ServerGetClientTimeSinceLastInput(int) override { return 0; }
    int ServerGetClientOutgoingRate(int) override { return 0; }
    int ServerGetClientIncomingRate(int) override { return 0; }
    float ServerGetClientIncomingPacketLoss(int) override { return 0.0f; }
    void ClientSendReliableMessage(const koBitMsg&) override {}
    int ClientGetPrediction() override { return 0; }
    int ClientGetTimeSinceLastPacket() override { return 0; }
    int ClientGetOutgoingRate() override { return 0; }
    int ClientGetIncomingRate() override { return 0; }
    float ClientGetIncomingPacketLoss() override { return 0.0f; }
    // Not null, unlike GetClientAddress below, so a caller may read it as text without a check.
    const char* GetServerAddress() override { return ""; }
    const char* GetClientAddress(int) override { return nullptr; }
    void AddFriend(int) override {}
    void RemoveFriend(int) override {}
    void SetLoadingText(const char*) override {}
    void AddLoadingIcon(const char*) override {}
    int GetClientGUID(int) override { return 0; }
    // The references stay unwritten: a caller reads back what it put in them.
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
};

static koNetworkSystemPlaceholder networkSystemPlaceholder;
// The address of a static object is a constant, so the pointer is set before the constructors of
// other static objects run.
koNetworkSystem* networkSystem = &networkSystemPlaceholder;
