// Replaced by the asynchronous client and server (and the client's server browser).
#include "framework/async/AsyncNetwork.h"

// Gives the asynchronous server and client bodies that do no network work: requests return at
// once, queries return fixed values, and the only state written is each class's active flag, which
// is cleared and never set.
bool koAsyncServer::InitPort() {
    return false;
}
void koAsyncServer::ClosePort() {}
// Leaves active as it was, so a spawn here does not mark the server as running.
void koAsyncServer::Spawn() {}
void koAsyncServer::Kill() {
    active = false;
}
void koAsyncServer::RunFrame() {}
void koAsyncServer::ExecuteMapChange() {}
void koAsyncServer::MasterHeartbeat(bool) {}
void koAsyncServer::DropClient(int, const char*) {}
void koAsyncServer::UpdateUI(int) {}
int koAsyncServer::GetOutgoingRate() const {
    return 0;
}
int koAsyncServer::GetIncomingRate() const {
    return 0;
}
// The client number is ignored, so an out-of-range one gives -1 like any other, while the
// server-wide rates above give 0.
int koAsyncServer::GetClientOutgoingRate(int) const {
    return -1;
}
int koAsyncServer::GetClientIncomingRate(int) const {
    return -1;
}
float koAsyncServer::GetClientOutgoingCompression(int) const {
    return 0.0f;
}
float koAsyncServer::GetClientIncomingCompression(int) const {
    return 0.0f;
}
// The string is not written, so the caller keeps whatever it held before the call.
void koAsyncServer::GetAsyncStatsAvgMsg(koStr&) const {}

// Only the flag changes, so a repeated call has no further effect.
void koAsyncClient::Shutdown() {
    active = false;
}
void koAsyncClient::ClosePort() {}
void koAsyncClient::RunFrame() {}
void koAsyncClient::ConnectToServer(const char*) {}
void koAsyncClient::Reconnect() {}
void koAsyncClient::DisconnectFromServer() {}
void koAsyncClient::GetServerInfo(const char*) {}
void koAsyncClient::GetLANServers() {}
void koAsyncClient::GetNETServers() {}
void koAsyncClient::ListServers() {}
void koAsyncClient::ClearServers() {}
void koAsyncClient::RemoteConsole(const char*) {}
void koAsyncClient::SendVersionCheck(bool) {}
int koAsyncClient::GetOutgoingRate() const {
    return -1;
}
int koAsyncClient::GetIncomingRate() const {
    return -1;
}
float koAsyncClient::GetOutgoingCompression() const {
    return 0.0f;
}
float koAsyncClient::GetIncomingCompression() const {
    return 0.0f;
}
float koAsyncClient::GetIncomingPacketLoss() const {
    return 0.0f;
}
int koAsyncClient::GetPrediction() const {
    return -1;
}
