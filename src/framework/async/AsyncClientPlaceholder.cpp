// Replaced by the asynchronous client (and the client's server browser).
#include "framework/async/AsyncNetwork.h"

// Stubs that let callers of the client run with no networking behind them: the commands do
// nothing, and only Shutdown changes state, by clearing the active flag. Rate and prediction
// queries return -1, compression and packet loss queries 0, so a caller gets a fixed value without
// a channel being read.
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
