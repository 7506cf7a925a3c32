// The network targets' peer and server.
#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "framework/async/AsyncServer.h"

// Supplies a fixed loopback address and one long-lived server. Because that server is static,
// whatever an earlier call left in its slots and limit tables is wiped before slot 0 is set up
// again.
netadr_t FuzzLoopbackPeer(int port) {
    netadr_t peer = {};
    peer.type = NA_LOOPBACK;
    peer.ip[0] = 127;
    peer.ip[3] = 1;
    // Keeps the low 16 bits, so 65537 becomes port 1.
    peer.port = static_cast<unsigned short>(port);
    return peer;
}

koAsyncServer& FuzzServerWithClient(const netadr_t& peer, int clientId) {
    static auto server = std::make_unique<koAsyncServer>();
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        server->ClearClient(i);
    }
    memset(server->challenges, 0, sizeof(server->challenges));
    memset(server->infoCounters, 0, sizeof(server->infoCounters));
    memset(server->rconStrangers, 0, sizeof(server->rconStrangers));
    memset(server->rconAdmins, 0, sizeof(server->rconAdmins));
    server->active = true;
    server->serverId = 3;
    server->gameInitId = 5;
    server->gameFrame = 0;
    server->InitClient(0, clientId, 0);
    // Takes the serverId set above, so that assignment must come first.
    server->clients[0].channel.Init(peer, server->serverId);
    return *server;
}
