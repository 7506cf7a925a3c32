// Replaced by the asynchronous networking (channel, client, server and server browser).
#include "framework/CVarSystem.h"
#include "framework/async/AsyncNetwork.h"

#ifdef TW_DEDICATED
// Registered here as a free variable, not as a class member. The dedicated build starts at 1 and
// is read-only; the other starts at 0 and carries CVF_INIT instead.
koCVar net_serverDedicated("net_serverDedicated", "1", CVF_SERVERINFO | CVF_SYSTEM | CVF_INTEGER | CVF_READONLY,
                           "1 = text console dedicated server, 2 = graphical dedicated server", 0, 2);
#else
koCVar net_serverDedicated("net_serverDedicated", "0", CVF_SERVERINFO | CVF_SYSTEM | CVF_INTEGER | CVF_INIT,
                           "1 = text console dedicated server, 2 = graphical dedicated server", 0, 2);
#endif

koAsyncServer koAsyncNetwork::server;
koAsyncClient koAsyncNetwork::client;

// Does nothing, so no commands are registered and networkStatus is not set by this call.
void koAsyncNetwork::Init() {}
void koAsyncNetwork::Shutdown() {}
void koAsyncNetwork::RunFrame() {}
// Looks both cvars up by name through cvarSystem, and any nonzero value in either turns cheats on.
bool koAsyncNetwork::AreCheatsEnabled() {
    return cvarSystem->GetCVarInteger("net_allowCheats") != 0 || cvarSystem->GetCVarInteger("sv_cheats") != 0;
}

// Always reports failure, so a caller sees that no port was opened.
bool koAsyncServer::InitPort() { return false; }
void koAsyncServer::Kill() { active = false; }
int koAsyncServer::GetOutgoingRate() const { return 0; }
int koAsyncServer::GetIncomingRate() const { return 0; }
// Per-client rates answer -1, whereas the server totals above answer 0.
int koAsyncServer::GetClientOutgoingRate(int) const { return -1; }
int koAsyncServer::GetClientIncomingRate(int) const { return -1; }
float koAsyncServer::GetClientOutgoingCompression(int) const { return 0.0f; }
float koAsyncServer::GetClientIncomingCompression(int) const { return 0.0f; }
// Leaves the caller's string as it was.
void koAsyncServer::GetAsyncStatsAvgMsg(koStr&) const {}

// Only the active flag changes; there is no connection to end.
void koAsyncClient::Shutdown() { active = false; }
int koAsyncClient::GetOutgoingRate() const { return -1; }
int koAsyncClient::GetIncomingRate() const { return -1; }
float koAsyncClient::GetOutgoingCompression() const { return 0.0f; }
float koAsyncClient::GetIncomingCompression() const { return 0.0f; }
float koAsyncClient::GetIncomingPacketLoss() const { return 0.0f; }
int koAsyncClient::GetPrediction() const { return -1; }
