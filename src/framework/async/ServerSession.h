#ifndef TW_FRAMEWORK_ASYNC_SERVERSESSION_H
#define TW_FRAMEWORK_ASYNC_SERVERSESSION_H

// What the asynchronous server needs of the session: its per-map record of
// the server info, the synchronised cvars and each client's user info, and
// the loading of the map that record names. Engine-internal; the game module
// never sees it.

class koDict;

class koServerSession {
public:
    virtual ~koServerSession() {}
    virtual koDict& ServerInfo() = 0;
    virtual koDict& SyncedCVars() = 0;
    virtual koDict& UserInfo(int clientNum) = 0;
    // Rebuilds the server info from the server-info cvars.
    virtual void RescanServerInfo() = 0;
    // Loads the map named by the server info's "si_map" and starts it.
    virtual void ExecuteMapChange(bool noFadeWipe) = 0;
};

extern koServerSession* serverSession;

#endif
