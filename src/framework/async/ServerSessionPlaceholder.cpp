// Replaced by the session's map spawn data and map change.
#include "framework/CVarSystem.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "library/Dict.h"

// Holds the session's records as plain member dictionaries of one static object, handed out by
// reference through serverSession; a map change does nothing here.
class koServerSessionPlaceholder : public koServerSession {
public:
    koDict& ServerInfo() override { return serverInfo; }
    koDict& SyncedCVars() override { return syncedCVars; }
    // The mask keeps the index inside the array: -1 lands on the last slot instead of before the
    // first.
    koDict& UserInfo(int clientNum) override { return userInfo[clientNum & (MAX_ASYNC_CLIENTS - 1)]; }
    void RescanServerInfo() override {
        const koDict* info = cvarSystem->MoveCVarsToDict(CVF_SERVERINFO);
        // On null the previous server info stays.
        if (info != nullptr) {
            serverInfo = *info;
        }
    }
    void ExecuteMapChange(bool) override {}

private:
    koDict serverInfo;
    koDict syncedCVars;
    koDict userInfo[MAX_ASYNC_CLIENTS];
};

static koServerSessionPlaceholder serverSessionPlaceholder;
koServerSession* serverSession = &serverSessionPlaceholder;
