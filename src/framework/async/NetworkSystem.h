#ifndef TW_FRAMEWORK_ASYNC_NETWORKSYSTEM_H
#define TW_FRAMEWORK_ASYNC_NETWORKSYSTEM_H

class koBitMsg;
class koDict;
struct usercmd_t;
struct sortInfo_t;

// The network interface offered to the game module: the slot order is a
// binary interface.
class koNetworkSystem {
public:
    virtual ~koNetworkSystem() {}
    virtual int AllocateClientSlotForBot(const char* name, int maxPlayersOnServer) = 0;
    virtual int ServerSetBotUserCommand(int clientNum, int frameNum, const usercmd_t& cmd) = 0;
    virtual int ServerSetBotUserName(int clientNum, const char* playerName) = 0;
    virtual void ServerSendReliableMessage(int clientNum, const koBitMsg& msg) = 0;
    virtual void ServerSendReliableMessageExcluding(int clientNum, const koBitMsg& msg) = 0;
    virtual int ServerGetClientPing(int clientNum) = 0;
    virtual int ServerGetClientPrediction(int clientNum) = 0;
    virtual int ServerGetClientTimeSinceLastPacket(int clientNum) = 0;
    virtual int ServerGetClientTimeSinceLastInput(int clientNum) = 0;
    virtual int ServerGetClientOutgoingRate(int clientNum) = 0;
    virtual int ServerGetClientIncomingRate(int clientNum) = 0;
    virtual float ServerGetClientIncomingPacketLoss(int clientNum) = 0;
    virtual void ClientSendReliableMessage(const koBitMsg& msg) = 0;
    virtual int ClientGetPrediction() = 0;
    virtual int ClientGetTimeSinceLastPacket() = 0;
    virtual int ClientGetOutgoingRate() = 0;
    virtual int ClientGetIncomingRate() = 0;
    virtual float ClientGetIncomingPacketLoss() = 0;
    virtual const char* GetServerAddress() = 0;
    virtual const char* GetClientAddress(int clientNum) = 0;
    virtual void AddFriend(int clientNum) = 0;
    virtual void RemoveFriend(int clientNum) = 0;
    virtual void SetLoadingText(const char* text) = 0;
    virtual void AddLoadingIcon(const char* image) = 0;
    virtual int GetClientGUID(int clientNum) = 0;
    virtual void GetTrafficStats(int& bytesSent, int& packetsSent, int& bytesReceived,
                                 int& packetsReceived) const = 0;
    virtual int GetNumScannedServers() = 0;
    virtual const void* GetScannedServerInfo(int serverNum) = 0;
    virtual const void* GetScannedServerClientInfo(int serverNum, int clientNum) = 0;
    virtual void AddSortFunction(const sortInfo_t& sortInfo) = 0;
    virtual bool RemoveSortFunction(const sortInfo_t& sortInfo) = 0;
    virtual void UseSortFunction(const sortInfo_t& sortInfo, bool use) = 0;
    virtual bool SortFunctionIsActive(const sortInfo_t& sortInfo) = 0;
    virtual bool HTTPEnable(bool enable) = 0;
    virtual void ClientSetServerInfo(const koDict& serverInfo) = 0;
    virtual void RepeaterSetInfo(const koDict& info) = 0;
    virtual int GetViewerGUID(int viewerNum) = 0;
    virtual int ServerGetClientNum(int clientId) = 0;
    virtual int ServerGetServerTime() = 0;
    virtual int ServerConnectBot() = 0;
    virtual int RepeaterGetClientNum(int clientId) = 0;
};

extern koNetworkSystem* networkSystem;

#endif
