#ifndef TW_FRAMEWORK_NETWORKSTATUS_H
#define TW_FRAMEWORK_NETWORKSTATUS_H

#include "library/Str.h"

// What the cvars, the commands, the user commands and the console's
// statistics ask of the networking, which sits on a floor above them: whether
// cheats are allowed in a multiplayer game, whether a server or a client runs
// and what their connections carry. The networking hands over its own answers
// when it starts; until then this default answers for an engine without one:
// nothing runs and cheats are refused.
class koNetworkStatus {
public:
    static constexpr int MAX_CLIENTS = 32;

    // One connection's traffic: bytes a second over the last second (-1 while
    // the slot or client is not connected) and the percentage compression
    // saved in each direction.
    struct connectionRates_t {
        int outgoingRate = -1;
        int incomingRate = -1;
        float outgoingCompression = 0.0f;
        float incomingCompression = 0.0f;
    };
    struct serverStats_t {
        int outgoingRate = 0;  // all clients together, bytes a second
        int incomingRate = 0;
        int delay = 0;  // server time not yet run as game frames, milliseconds
        connectionRates_t clients[MAX_CLIENTS];
        koStr averages;  // the server's line of average message sizes
    };
    struct clientStats_t {
        connectionRates_t connection;
        float incomingPacketLoss = 0.0f;  // percent
        int prediction = 0;               // milliseconds
        int predictedFrames = 0;          // frames predicted ahead in the last frame
    };

    virtual ~koNetworkStatus() = default;
    virtual bool AreCheatsEnabled() const { return false; }
    virtual bool IsServerActive() const { return false; }
    virtual bool IsClientActive() const { return false; }
    // Fill what they can and leave the rest as it is.
    virtual void GetServerStats(serverStats_t&) const {}
    virtual void GetClientStats(clientStats_t&) const {}
};

// Never null: the default above until the networking starts.
extern koNetworkStatus* networkStatus;

#endif
