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
    // Takes a free client slot for a bot and has it enter the game; 1 on success (not the slot number), -1
    // with a warning when maxPlayersOnServer slots are taken or none is free.
    virtual int AllocateClientSlotForBot(const char* name, int maxPlayersOnServer) = 0;
    // Stores cmd as the bot's user command for the current game frame (frameNum is not used); 1, or -1 when
    // clientNum is no bot.
    virtual int ServerSetBotUserCommand(int clientNum, int frameNum, const usercmd_t& cmd) = 0;
    // Does nothing; 0.
    virtual int ServerSetBotUserName(int clientNum, const char* playerName) = 0;
    // Sends msg reliably to clientNum (any number outside the client slots: every client) while the server
    // runs; otherwise nothing.
    virtual void ServerSendReliableMessage(int clientNum, const koBitMsg& msg) = 0;
    // Sends msg reliably to every client but clientNum while the server runs; otherwise nothing.
    virtual void ServerSendReliableMessageExcluding(int clientNum, const koBitMsg& msg) = 0;
    // The client's ping in milliseconds; 99999 for a slot not connected, 0 while no server runs.
    virtual int ServerGetClientPing(int clientNum) = 0;
    // The client's prediction in milliseconds; 99999 for a slot not connected, 0 while no server runs.
    virtual int ServerGetClientPrediction(int clientNum) = 0;
    // Milliseconds of server time since the client's last packet; 99999 for a slot not connected, 0 while no
    // server runs.
    virtual int ServerGetClientTimeSinceLastPacket(int clientNum) = 0;
    // Milliseconds of server time since the client's last user command; 99999 for a slot not connected, 0
    // while no server runs.
    virtual int ServerGetClientTimeSinceLastInput(int clientNum) = 0;
    // Bytes sent to the client over the last second; -1 for a slot not connected, 0 while no server runs.
    virtual int ServerGetClientOutgoingRate(int clientNum) = 0;
    // Bytes received from the client over the last second; -1 for a slot not connected, 0 while no server
    // runs.
    virtual int ServerGetClientIncomingRate(int clientNum) = 0;
    // Percentage (0 to 100) of the client's packets lost; 0 for a slot not connected or while no server runs.
    virtual float ServerGetClientIncomingPacketLoss(int clientNum) = 0;
    // Sends msg reliably to the server: from the client, or on a listen server as its own player; nothing
    // when neither runs.
    virtual void ClientSendReliableMessage(const koBitMsg& msg) = 0;
    // The client's prediction in milliseconds; 0 while no client runs.
    virtual int ClientGetPrediction() = 0;
    // Milliseconds since the server's last packet; 0 while no client runs.
    virtual int ClientGetTimeSinceLastPacket() = 0;
    // Bytes sent to the server over the last second; 0 while no client runs.
    virtual int ClientGetOutgoingRate() = 0;
    // Bytes received from the server over the last second; 0 while no client runs.
    virtual int ClientGetIncomingRate() = 0;
    // Percentage (0 to 100) of the server's packets lost; 0 while no client runs.
    virtual float ClientGetIncomingPacketLoss() = 0;
    // The address the client plays on, else the one the server is bound to, as text in a buffer the next call
    // overwrites; "" when neither runs.
    virtual const char* GetServerAddress() = 0;
    // Does nothing; null.
    virtual const char* GetClientAddress(int clientNum) = 0;
    // Does nothing.
    virtual void AddFriend(int clientNum) = 0;
    // Does nothing.
    virtual void RemoveFriend(int clientNum) = 0;
    // Shows text on the loading screen and, for a networked load, the server's name, address, game type and
    // limit; nothing without a loading screen.
    virtual void SetLoadingText(const char* text) = 0;
    // Adds an icon (an image name) to the loading screen, at most 20; nothing for an empty name, without a
    // loading screen or in the dedicated server.
    virtual void AddLoadingIcon(const char* image) = 0;
    // Does nothing; 0.
    virtual int GetClientGUID(int clientNum) = 0;
    // Does nothing; the four outputs are left as they were.
    virtual void GetTrafficStats(int& bytesSent, int& packetsSent, int& bytesReceived,
                                 int& packetsReceived) const = 0;
    // Does nothing; 0.
    virtual int GetNumScannedServers() = 0;
    // Does nothing; null.
    virtual const void* GetScannedServerInfo(int serverNum) = 0;
    // Does nothing; null.
    virtual const void* GetScannedServerClientInfo(int serverNum, int clientNum) = 0;
    // Does nothing.
    virtual void AddSortFunction(const sortInfo_t& sortInfo) = 0;
    // Does nothing; false.
    virtual bool RemoveSortFunction(const sortInfo_t& sortInfo) = 0;
    // Does nothing.
    virtual void UseSortFunction(const sortInfo_t& sortInfo, bool use) = 0;
    // Does nothing; false.
    virtual bool SortFunctionIsActive(const sortInfo_t& sortInfo) = 0;
    // Does nothing; false.
    virtual bool HTTPEnable(bool enable) = 0;
    // Does nothing.
    virtual void ClientSetServerInfo(const koDict& serverInfo) = 0;
    // Does nothing.
    virtual void RepeaterSetInfo(const koDict& info) = 0;
    // Does nothing; 0.
    virtual int GetViewerGUID(int viewerNum) = 0;
    // Does nothing; 0.
    virtual int ServerGetClientNum(int clientId) = 0;
    // Does nothing; 0.
    virtual int ServerGetServerTime() = 0;
    // Does nothing; 0.
    virtual int ServerConnectBot() = 0;
    virtual int RepeaterGetClientNum(int clientId) = 0;
};

extern koNetworkSystem* networkSystem;

#endif
