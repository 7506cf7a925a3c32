/*
 * Declares the all-static class through which the rest of the engine reaches the network client,
 * the server and their cvars. Init and Shutdown bracket its use, with RunFrame called once per
 * frame in between. Master lookups go through the public GetMasterAddress calls, which refresh a
 * private slot table when needed. The command handlers are private because they are reached by
 * name through the command system.
 */
#ifndef TW_FRAMEWORK_ASYNC_ASYNCNETWORK_H
#define TW_FRAMEWORK_ASYNC_ASYNCNETWORK_H

#include "framework/async/AsyncClient.h"
#include "framework/async/AsyncServer.h"
#include "sys/Net.h"

class koStr;
class koBitMsg;
class koCmdArgs;
// A forward declaration is enough even for the static koCVar members, as a static member may be
// declared with an incomplete type; the file that defines them needs the full one.
class koCVar;
struct usercmd_t;

// A master server address slot: resolved lazily and again when its cvar changes.
struct master_t {
    // Null until Init ties the slot to its cvar.
    koCVar* var;
    netadr_t address;
    // True once a lookup was made, even a failed one, in which case address is all zero.
    bool resolved;
};

// The static home of networked play: the client and server objects, the
// network commands and the user-command coding shared by both ends.
class koAsyncNetwork {
public:
    static constexpr int MAX_MASTER_SERVERS = 5;
    static constexpr int DEFAULT_MASTER_PORT = 27650;
    // Duplicated commands beyond this many lose their held moves and attack.
    static constexpr int MAX_USERCMD_DUPLICATION = 25;

    static void Init();
    static void Shutdown();
    static void RunFrame();

    // Returns false and leaves address alone for a bad index or a slot without a name.
    static bool GetMasterAddress(int index, netadr_t& address);
    static netadr_t GetMasterAddress();
    static void GetNETServers();

    // A null base selects the full form; both ends must make the same choice.
    static void WriteUserCmdDelta(koBitMsg& msg, const usercmd_t& cmd, const usercmd_t* base);
    static void ReadUserCmdDelta(const koBitMsg& msg, usercmd_t& cmd, const usercmd_t* base);
    static bool DuplicateUsercmd(const usercmd_t& previousUserCmd, usercmd_t& currentUserCmd, int frame,
                                 int time);
    static bool UsercmdInputChanged(const usercmd_t& previousUserCmd, const usercmd_t& currentUserCmd);

    static bool AreCheatsEnabled();
    static void SetCheatsEnabled(bool flag);
    static void ExecuteSessionCommand(const char* sessCmd);

    // Public because handlers, status queries and other engine code use these objects directly.
    static koAsyncServer server;
    static koAsyncClient client;

    static koCVar verbose;
    static koCVar allowCheats;
    static koCVar cheats;
    static koCVar serverDedicated;
    static koCVar serverSnapshotDelay;
    static koCVar serverMaxClientRate;
    static koCVar clientMaxRate;
    static koCVar serverMaxUsercmdRelay;
    static koCVar serverZombieTimeout;
    static koCVar serverClientTimeout;
    static koCVar clientServerTimeout;
    static koCVar serverDrawClient;
    static koCVar serverRemoteConsolePassword;
    static koCVar clientPrediction;
    static koCVar clientMaxPrediction;
    static koCVar clientUsercmdBackup;
    static koCVar clientRemoteConsoleAddress;
    static koCVar clientRemoteConsolePassword;
    static koCVar master0;
    static koCVar master1;
    static koCVar master2;
    static koCVar master3;
    static koCVar master4;
    static koCVar LANServer;
    static koCVar serverReloadEngine;
    static koCVar serverAllowServerMod;
    static koCVar idleServer;
    static koCVar clientDownload;

private:
    static master_t masters[MAX_MASTER_SERVERS];

    // Expects an index already checked by the caller.
    static bool ResolveMaster(int index);

    static void SpawnServer_f(const koCmdArgs& args);
    static void NextMap_f(const koCmdArgs& args);
    static void Connect_f(const koCmdArgs& args);
    static void Reconnect_f(const koCmdArgs& args);
    static void GetServerInfo_f(const koCmdArgs& args);
    static void GetLANServers_f(const koCmdArgs& args);
    static void ListServers_f(const koCmdArgs& args);
    static void RemoteConsole_f(const koCmdArgs& args);
    static void Heartbeat_f(const koCmdArgs& args);
    static void Kick_f(const koCmdArgs& args);
    static void CheckNewVersion_f(const koCmdArgs& args);
    static void UpdateUI_f(const koCmdArgs& args);
};

#endif
