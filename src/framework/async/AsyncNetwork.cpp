/*
 * Holds the one client object, the one server object and the cvars of networked play, and routes
 * console commands and the per-frame tick to them. Init must run first: it publishes the status
 * object through networkStatus, ties the master slots to their cvars and registers the commands,
 * whose handlers call the client or server. Spawning, connecting and reconnecting reload the
 * engine when the active game module cannot do multiplayer, and hand their own command over to run
 * afterwards. The user-command functions keep no state; writer and reader must agree field by
 * field. Master addresses are looked up on first use and then kept.
 */
#include "framework/async/AsyncNetwork.h"

#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/Console.h"
#include "framework/Game.h"
#include "framework/NetworkStatus.h"
#include "framework/Session.h"
#include "framework/UsercmdGen.h"
#include "library/BitMsg.h"
#include "library/CmdArgs.h"
#include "library/Str.h"
#include "renderer/RenderSystem.h"
#include "sound/SoundSystem.h"
#include "sys/Sys.h"

// Statics with run-time constructors are built in the order written within one source file, so the
// server and client constructors run before those of the cvars below and must not rely on them.
koAsyncServer koAsyncNetwork::server;
koAsyncClient koAsyncNetwork::client;
// Static storage starts zeroed, so each slot's var is null until Init fills it in; ResolveMaster
// treats such a slot as having no master.
master_t koAsyncNetwork::masters[koAsyncNetwork::MAX_MASTER_SERVERS];

// clang-format off
koCVar koAsyncNetwork::verbose("net_verbose", "0", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "1 = verbose output, 2 = even more verbose output", 0, 2, koCmdSystem::ArgCompletion_Integer<0, 2>);
// Cheats count as on when either this or sv_cheats is set, so code that changes one must change
// the other too; SetCheatsEnabled does both.
koCVar koAsyncNetwork::allowCheats("net_allowCheats", "0", CVF_SYSTEM | CVF_BOOL | CVF_NETSYNC, "legacy multiplayer cheats toggle (use sv_cheats)", koCmdSystem::ArgCompletion_Boolean);
koCVar koAsyncNetwork::cheats("sv_cheats", "0", CVF_SYSTEM | CVF_BOOL | CVF_SERVERINFO | CVF_NETSYNC, "multiplayer cheats toggle", koCmdSystem::ArgCompletion_Boolean);
#ifdef TW_DEDICATED
// The dedicated build starts at 1 and is read-only, which sends SpawnServer_f down its
// text-console branch. The other build takes 0 to 2 and may change while running.
koCVar koAsyncNetwork::serverDedicated("net_serverDedicated", "1", CVF_SERVERINFO | CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT | CVF_READONLY, "");
#else
koCVar koAsyncNetwork::serverDedicated("net_serverDedicated", "0", CVF_SERVERINFO | CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "1 = text console dedicated server, 2 = graphical dedicated server", 0, 2, koCmdSystem::ArgCompletion_Integer<0, 2>);
#endif
koCVar koAsyncNetwork::serverSnapshotDelay("net_serverSnapshotDelay", "50", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "delay between snapshots in milliseconds");
koCVar koAsyncNetwork::serverMaxClientRate("net_serverMaxClientRate", "32000", CVF_SYSTEM | CVF_INTEGER | CVF_ARCHIVE | CVF_NOTCHEAT, "maximum rate to a client in bytes/sec");
koCVar koAsyncNetwork::clientMaxRate("net_clientMaxRate", "32000", CVF_SYSTEM | CVF_INTEGER | CVF_ARCHIVE | CVF_NOTCHEAT, "maximum rate requested by client from server in bytes/sec");
koCVar koAsyncNetwork::serverMaxUsercmdRelay("net_serverMaxUsercmdRelay", "5", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "maximum number of usercmds from other clients the server relays to a client", 1, 10, koCmdSystem::ArgCompletion_Integer<1, 10>);
koCVar koAsyncNetwork::serverZombieTimeout("net_serverZombieTimeout", "5", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "disconnected client timeout in seconds");
koCVar koAsyncNetwork::serverClientTimeout("net_serverClientTimeout", "40", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "client time out in seconds");
koCVar koAsyncNetwork::clientServerTimeout("net_clientServerTimeout", "40", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "server time out in seconds");
koCVar koAsyncNetwork::serverDrawClient("net_serverDrawClient", "-1", CVF_SYSTEM | CVF_INTEGER, "number of client for which to draw view on server");
koCVar koAsyncNetwork::serverRemoteConsolePassword("net_serverRemoteConsolePassword", "", CVF_SYSTEM | CVF_NOTCHEAT, "remote console password");
koCVar koAsyncNetwork::clientPrediction("net_clientPrediction", "16", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "additional client side prediction in milliseconds");
koCVar koAsyncNetwork::clientMaxPrediction("net_clientMaxPrediction", "1000", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "maximum number of milliseconds a client can predict ahead of server.");
koCVar koAsyncNetwork::clientUsercmdBackup("net_clientUsercmdBackup", "5", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "number of usercmds to resend");
koCVar koAsyncNetwork::clientRemoteConsoleAddress("net_clientRemoteConsoleAddress", "localhost", CVF_SYSTEM | CVF_NOTCHEAT, "remote console address");
koCVar koAsyncNetwork::clientRemoteConsolePassword("net_clientRemoteConsolePassword", "", CVF_SYSTEM | CVF_NOTCHEAT, "remote console password");
koCVar koAsyncNetwork::master0("net_master0", "master.tarnwick.net:27650", CVF_SYSTEM | CVF_READONLY, "primary master server address");
koCVar koAsyncNetwork::master1("net_master1", "", CVF_SYSTEM | CVF_ARCHIVE, "1st master server address");
koCVar koAsyncNetwork::master2("net_master2", "", CVF_SYSTEM | CVF_ARCHIVE, "2nd master server address");
koCVar koAsyncNetwork::master3("net_master3", "", CVF_SYSTEM | CVF_ARCHIVE, "3rd master server address");
koCVar koAsyncNetwork::master4("net_master4", "", CVF_SYSTEM | CVF_ARCHIVE, "4th master server address");
koCVar koAsyncNetwork::LANServer("net_LANServer", "0", CVF_SYSTEM | CVF_BOOL | CVF_NOTCHEAT, "config LAN games only - affects clients and servers", koCmdSystem::ArgCompletion_Boolean);
koCVar koAsyncNetwork::serverReloadEngine("net_serverReloadEngine", "0", CVF_SYSTEM | CVF_INTEGER | CVF_NOTCHEAT, "perform a full reload on next map restart (including flushing referenced pak files) - decreased if > 0");
koCVar koAsyncNetwork::serverAllowServerMod("net_serverAllowServerMod", "0", CVF_SYSTEM | CVF_BOOL | CVF_NOTCHEAT, "allow server-side mods", koCmdSystem::ArgCompletion_Boolean);
koCVar koAsyncNetwork::idleServer("si_idleServer", "0", CVF_SYSTEM | CVF_BOOL | CVF_INIT | CVF_SERVERINFO, "game clients are idle", koCmdSystem::ArgCompletion_Boolean);
koCVar koAsyncNetwork::clientDownload("net_clientDownload", "1", CVF_SYSTEM | CVF_INTEGER | CVF_ARCHIVE, "client pk4 downloads policy: 0 - never, 1 - ask, 2 - always (will still prompt for binary code)");
// clang-format on

namespace {

// Tests the module that is active now, not the one requested for the next reload. The match
// ignores case but is otherwise exact, so a module called "game_x" would not pass.
bool GameModuleIsMultiplayerCapable() {
    const char* active = cvarSystem->GetCVarString("com_activeGameModule");
    return koStr::Icmp(active, "game") == 0 || koStr::Icmp(active, "game_mp") == 0;
}

// Reloads the engine with the game module and then runs the given command.
void ReloadEngineThen(const char* command, const char* argument) {
    // The module has to be chosen before the reload is set up, since the command handed over is
    // one that refuses to go on without a multiplayer module.
    cvarSystem->SetCVarString("com_nextGameModule", "game");
    koCmdArgs args;
    args.AppendArg(command);
    // A null argument is left out altogether rather than passed as an empty one, so handlers that
    // look at ArgCount see the same count as when the user typed the command.
    if (argument != nullptr) {
        args.AppendArg(argument);
    }
    cmdSystem->SetupReloadEngine(args);
}

}  // namespace

namespace {

// The networking's answers to the floors below it.
class koAsyncNetworkStatus : public koNetworkStatus {
public:
    bool AreCheatsEnabled() const override { return koAsyncNetwork::AreCheatsEnabled(); }
    bool IsServerActive() const override { return koAsyncNetwork::server.IsActive(); }
    bool IsClientActive() const override { return koAsyncNetwork::client.IsActive(); }

    // Fills the caller's structure with a snapshot of the server's counters. Each client slot is
    // filled without asking whether a client is in it, so the server's getters decide what an
    // unused slot reports.
    void GetServerStats(serverStats_t& stats) const override {
        const koAsyncServer& server = koAsyncNetwork::server;
        stats.outgoingRate = server.GetOutgoingRate();
        stats.incomingRate = server.GetIncomingRate();
        stats.delay = server.GetDelay();
        for (int i = 0; i < MAX_CLIENTS; i++) {
            connectionRates_t& rates = stats.clients[i];
            rates.outgoingRate = server.GetClientOutgoingRate(i);
            rates.incomingRate = server.GetClientIncomingRate(i);
            rates.outgoingCompression = server.GetClientOutgoingCompression(i);
            rates.incomingCompression = server.GetClientIncomingCompression(i);
        }
        server.GetAsyncStatsAvgMsg(stats.averages);
    }

    void GetClientStats(clientStats_t& stats) const override {
        const koAsyncClient& client = koAsyncNetwork::client;
        stats.connection.outgoingRate = client.GetOutgoingRate();
        stats.connection.incomingRate = client.GetIncomingRate();
        stats.connection.outgoingCompression = client.GetOutgoingCompression();
        stats.connection.incomingCompression = client.GetIncomingCompression();
        stats.incomingPacketLoss = client.GetIncomingPacketLoss();
        stats.prediction = client.GetPrediction();
        stats.predictedFrames = client.GetPredictedFrames();
    }
};
// GetServerStats loops to the status interface's own MAX_CLIENTS but indexes the server's slots
// with the counter. Were the two sizes to differ, it would leave slots out or run past them.
static_assert(koNetworkStatus::MAX_CLIENTS == MAX_ASYNC_CLIENTS, "the statistics cover every client slot");

// Has static lifetime because Init hands out its address; it keeps no data of its own and reads
// the live client and server on each call.
koAsyncNetworkStatus asyncNetworkStatus;

}  // namespace

void koAsyncNetwork::Init() {
    // From here on, code that knows just the koNetworkStatus interface gets its answers from this
    // file. Shutdown does not clear the pointer.
    networkStatus = &asyncNetworkStatus;

    // The position in this list is the index used by GetMasterAddress, with master0 as the
    // primary. If MAX_MASTER_SERVERS grows without a new entry here, the extra slots get a null
    // var and are skipped.
    koCVar* vars[MAX_MASTER_SERVERS] = {&master0, &master1, &master2, &master3, &master4};
    for (int i = 0; i < MAX_MASTER_SERVERS; i++) {
        masters[i].var = vars[i];
        memset(&masters[i].address, 0, sizeof(masters[i].address));
        masters[i].resolved = false;
    }

    cmdSystem->AddCommand("spawnServer", SpawnServer_f, CMDF_SYSTEM, "spawns a server",
                          koCmdSystem::ArgCompletion_MapName);
    cmdSystem->AddCommand("nextMap", NextMap_f, CMDF_SYSTEM, "loads the next map on the server");
    cmdSystem->AddCommand("connect", Connect_f, CMDF_SYSTEM, "connects to a server");
    cmdSystem->AddCommand("reconnect", Reconnect_f, CMDF_SYSTEM,
                          "reconnect to the last server we tried to connect to");
    cmdSystem->AddCommand("serverInfo", GetServerInfo_f, CMDF_SYSTEM, "shows server info");
    cmdSystem->AddCommand("LANScan", GetLANServers_f, CMDF_SYSTEM, "scans LAN for servers");
    cmdSystem->AddCommand("listServers", ListServers_f, CMDF_SYSTEM, "lists scanned servers");
    cmdSystem->AddCommand("rcon", RemoteConsole_f, CMDF_SYSTEM, "sends remote console command to server");
    cmdSystem->AddCommand("heartbeat", Heartbeat_f, CMDF_SYSTEM,
                          "send a heartbeat to the the master servers");
    cmdSystem->AddCommand("kick", Kick_f, CMDF_SYSTEM, "kick a client by connection number");
    cmdSystem->AddCommand("checkNewVersion", CheckNewVersion_f, CMDF_SYSTEM,
                          "check if a new version of the game is available");
    cmdSystem->AddCommand("updateUI", UpdateUI_f, CMDF_SYSTEM,
                          "internal - cause a sync down of game-modified userinfo");
}

// The client goes down before the server, and each port is closed last on its side, so whatever
// the disconnect or the kill still has to send finds its port open.
void koAsyncNetwork::Shutdown() {
    client.serverList.Shutdown();
    client.DisconnectFromServer();
    client.ClearServers();
    client.ClosePort();
    server.Kill();
    server.ClosePort();
}

// Runs once per frame. The cursor grab and the input block are set anew from the console state
// each time, so closing the console gives mouse and movement back on the next frame without any
// event. Both console and usercmdGen may be null here.
void koAsyncNetwork::RunFrame() {
    const bool consoleOpen = console != nullptr && console->Active();
    Sys_GrabMouseCursor(!consoleOpen);
    if (usercmdGen != nullptr) {
        // The flag is passed in both states: true blocks user input under the network's own
        // reason, false lifts that same block again.
        usercmdGen->InhibitUsercmd(INHIBIT_BY_NETWORK, consoleOpen);
    }
    client.RunFrame();
    server.RunFrame();
}

// Makes sure the slot holds the outcome of a lookup for the cvar's current text. It looks the name
// up on first use or after the cvar was modified; otherwise the kept result stands. The index is
// not checked here, so callers must pass 0 to MAX_MASTER_SERVERS - 1.
bool koAsyncNetwork::ResolveMaster(int index) {
    master_t& slot = masters[index];
    if (slot.var == nullptr || slot.var->GetString()[0] == '\0') {
        return false;
    }
    if (!slot.resolved || slot.var->IsModified()) {
        // Cleared before the lookup, so that a name which fails is not looked up again on each
        // call, but a later edit of the cvar still triggers a new attempt.
        slot.var->ClearModified();
        netadr_t address = {};
        if (!Sys_StringToNetAdr(slot.var->GetString(), &address, true)) {
            common->Printf("Failed to resolve master%d: %s\n", index, slot.var->GetString());
            memset(&slot.address, 0, sizeof(slot.address));
            // Resolved means that a lookup was made, not that it succeeded. Together with the
            // cleared modified flag this stops repeated lookups of a bad name.
            slot.resolved = true;
            return false;
        }
        // A name given without a port leaves it at 0, so the default is filled in: a host alone
        // gets 27650, while a host with ":28000" keeps 28000.
        if (address.port == 0) {
            address.port = DEFAULT_MASTER_PORT;
        }
        slot.address = address;
        slot.resolved = true;
    }
    return true;
}

// Bounds-checked access to one slot. When it returns false, address is left as the caller passed
// it in.
bool koAsyncNetwork::GetMasterAddress(int index, netadr_t& address) {
    if (index < 0 || index >= MAX_MASTER_SERVERS) {
        return false;
    }
    if (!ResolveMaster(index)) {
        return false;
    }
    // After a failed lookup this is the zero address until the cvar changes.
    address = masters[index].address;
    return true;
}

// Shorthand for the primary master, slot 0. It has no way to report failure other than an all-zero
// address, so callers that need to tell should use the indexed form.
netadr_t koAsyncNetwork::GetMasterAddress() {
    netadr_t address = {};
    if (ResolveMaster(0)) {
        address = masters[0].address;
    }
    return address;
}

void koAsyncNetwork::GetNETServers() {
    client.GetNETServers();
}

// Writes one user command, either as differences from base or, with a null base, in full. The full
// form takes 18 bytes: 4 for the time, 1 for buttons, 4 for the mouse, 3 for moves and 6 for
// angles. Field order and bit widths must match ReadUserCmdDelta exactly, since nothing in the
// message names the fields.
void koAsyncNetwork::WriteUserCmdDelta(koBitMsg& msg, const usercmd_t& cmd, const usercmd_t* base) {
    if (base != nullptr) {
        // Game time goes through the counter coding, unlike the other fields. Below, a negative
        // width marks a signed field: -16 for the int16_t values, -8 for the int8_t moves, and
        // plain 8 for the unsigned buttons.
        msg.WriteDeltaLongCounter(base->gameTime, cmd.gameTime);
        msg.WriteDelta(base->buttons, cmd.buttons, 8);
        msg.WriteDelta(base->mouseDx, cmd.mouseDx, -16);
        msg.WriteDelta(base->mouseDy, cmd.mouseDy, -16);
        msg.WriteDelta(base->forwardMove, cmd.forwardMove, -8);
        msg.WriteDelta(base->rightMove, cmd.rightMove, -8);
        msg.WriteDelta(base->upMove, cmd.upMove, -8);
        msg.WriteDelta(base->angles[0], cmd.angles[0], -16);
        msg.WriteDelta(base->angles[1], cmd.angles[1], -16);
        msg.WriteDelta(base->angles[2], cmd.angles[2], -16);
        return;
    }
    msg.WriteLong(cmd.gameTime);
    msg.WriteByte(cmd.buttons);
    msg.WriteShort(cmd.mouseDx);
    msg.WriteShort(cmd.mouseDy);
    msg.WriteChar(cmd.forwardMove);
    msg.WriteChar(cmd.rightMove);
    msg.WriteChar(cmd.upMove);
    msg.WriteShort(cmd.angles[0]);
    msg.WriteShort(cmd.angles[1]);
    msg.WriteShort(cmd.angles[2]);
}

// Mirror of WriteUserCmdDelta. The caller must pass the same base the sender used, and null
// exactly when the sender had none, or each later field is misread.
void koAsyncNetwork::ReadUserCmdDelta(const koBitMsg& msg, usercmd_t& cmd, const usercmd_t* base) {
    // Clears the fields that are not sent, such as gameFrame and duplicateCount. Since this
    // happens before base is read, cmd and base must not be the same object.
    memset(&cmd, 0, sizeof(cmd));
    if (base != nullptr) {
        cmd.gameTime = msg.ReadDeltaLongCounter(base->gameTime);
        cmd.buttons = static_cast<uint8_t>(msg.ReadDelta(base->buttons, 8));
        cmd.mouseDx = static_cast<int16_t>(msg.ReadDelta(base->mouseDx, -16));
        cmd.mouseDy = static_cast<int16_t>(msg.ReadDelta(base->mouseDy, -16));
        cmd.forwardMove = static_cast<int8_t>(msg.ReadDelta(base->forwardMove, -8));
        cmd.rightMove = static_cast<int8_t>(msg.ReadDelta(base->rightMove, -8));
        cmd.upMove = static_cast<int8_t>(msg.ReadDelta(base->upMove, -8));
        cmd.angles[0] = static_cast<int16_t>(msg.ReadDelta(base->angles[0], -16));
        cmd.angles[1] = static_cast<int16_t>(msg.ReadDelta(base->angles[1], -16));
        cmd.angles[2] = static_cast<int16_t>(msg.ReadDelta(base->angles[2], -16));
        return;
    }
    cmd.gameTime = msg.ReadLong();
    cmd.buttons = static_cast<uint8_t>(msg.ReadByte());
    cmd.mouseDx = static_cast<int16_t>(msg.ReadShort());
    cmd.mouseDy = static_cast<int16_t>(msg.ReadShort());
    cmd.forwardMove = static_cast<int8_t>(msg.ReadChar());
    cmd.rightMove = static_cast<int8_t>(msg.ReadChar());
    cmd.upMove = static_cast<int8_t>(msg.ReadChar());
    cmd.angles[0] = static_cast<int16_t>(msg.ReadShort());
    cmd.angles[1] = static_cast<int16_t>(msg.ReadShort());
    cmd.angles[2] = static_cast<int16_t>(msg.ReadShort());
}

// Fills in for a command that has not arrived. If the current command is newer than the previous
// one it is left alone and the result is false; otherwise it becomes a copy of the previous one,
// stamped with the given frame and time, and the result is true.
bool koAsyncNetwork::DuplicateUsercmd(const usercmd_t& previousUserCmd, usercmd_t& currentUserCmd, int frame,
                                      int time) {
    if (currentUserCmd.gameTime > previousUserCmd.gameTime) {
        return false;
    }
    currentUserCmd = previousUserCmd;
    currentUserCmd.gameFrame = frame;
    currentUserCmd.gameTime = time;
    // The count came along with the copy, so it grows over a run of duplicates when each result
    // serves as the previous command of the next call. A freshly read command starts again from 0.
    currentUserCmd.duplicateCount++;
    // Duplicates 1 to 25 repeat the input unchanged. From the 26th on, button bit 0 is dropped and
    // each move is halved per call: 127 becomes 63, 31, 15, 7, 3 and then 1. Moves of 2 or less
    // are left alone, so a held move fades to a crawl and does not reach zero.
    if (currentUserCmd.duplicateCount > MAX_USERCMD_DUPLICATION) {
        currentUserCmd.buttons &= ~1;
        int8_t* moves[3] = {&currentUserCmd.forwardMove, &currentUserCmd.rightMove, &currentUserCmd.upMove};
        for (int8_t* move : moves) {
            if (abs(*move) > 2) {
                *move = static_cast<int8_t>(*move >> 1);
            }
        }
    }
    return true;
}

// Compares what the player is holding and where they look. Times, frame numbers, the duplicate
// count and the raw mouse deltas are left out, so a plain duplicate counts as unchanged until its
// buttons or moves start to fade.
bool koAsyncNetwork::UsercmdInputChanged(const usercmd_t& previousUserCmd, const usercmd_t& currentUserCmd) {
    return previousUserCmd.buttons != currentUserCmd.buttons ||
           previousUserCmd.forwardMove != currentUserCmd.forwardMove ||
           previousUserCmd.rightMove != currentUserCmd.rightMove ||
           previousUserCmd.upMove != currentUserCmd.upMove ||
           previousUserCmd.angles[0] != currentUserCmd.angles[0] ||
           previousUserCmd.angles[1] != currentUserCmd.angles[1] ||
           previousUserCmd.angles[2] != currentUserCmd.angles[2];
}

bool koAsyncNetwork::AreCheatsEnabled() {
    return allowCheats.GetBool() || cheats.GetBool();
}

// Writes both cvars, because AreCheatsEnabled joins them with "or": clearing just one would leave
// cheats on if the other was set.
void koAsyncNetwork::SetCheatsEnabled(bool flag) {
    allowCheats.SetBool(flag);
    cheats.SetBool(flag);
}

// Acts on "game_startmenu" alone, in any letter case, and only while a game is loaded. Other text,
// empty or null included, is dropped without a message.
void koAsyncNetwork::ExecuteSessionCommand(const char* sessCmd) {
    if (sessCmd == nullptr || sessCmd[0] == '\0') {
        return;
    }
    if (koStr::Icmp(sessCmd, "game_startmenu") == 0 && game != nullptr) {
        session->SetGUI(game->StartMenuGui(), nullptr);
    }
}

// Settles map and game type first, then the game module, then the output devices, and starts the
// server last. The first two are set in cvars ahead of the possible reload, and the map is also
// passed along as the argument of the repeated command.
void koAsyncNetwork::SpawnServer_f(const koCmdArgs& args) {
    if (args.ArgCount() > 1) {
        // Server info, so that the map change finds it there.
        cvarSystem->SetCVarString("si_map", args.GetArg(1), CVF_SERVERINFO);
    }
    // A server cannot host the single-player type, so that value is replaced; any other game type
    // is kept.
    if (koStr::Icmp(cvarSystem->GetCVarString("si_gameType"), "singleplayer") == 0) {
        cvarSystem->SetCVarString("si_gameType", "dm");
    }
    // Must return here: the rest of the work belongs to the spawnServer command that runs after
    // the reload.
    if (!GameModuleIsMultiplayerCapable()) {
        ReloadEngineThen("spawnServer", args.ArgCount() > 1 ? args.GetArg(1) : nullptr);
        return;
    }
    cvarSystem->SetCVarBool("com_asyncInput", false);
    const int dedicated = serverDedicated.GetInteger();
    // Only mode 1 gives up graphics and sound. The console is shown before OpenGL goes away, so
    // the user is not left without a window. Modes 0 and 2 still draw, so for them a missing
    // OpenGL is worth a warning, but the spawn goes on.
    if (dedicated == 1) {
        if (renderSystem->IsOpenGLRunning()) {
            Sys_ShowConsole(1, false);
            renderSystem->ShutdownOpenGL();
        }
        soundSystem->SetMute(true);
        soundSystem->Shutdown();
    } else if (!renderSystem->IsOpenGLRunning()) {
        common->Warning("OpenGL is not running, net_serverDedicated == %d", dedicated);
    }
    // Repeating the command on a running server restarts its map instead of spawning a second
    // time, since there is just one server object.
    if (!server.IsActive()) {
        server.Spawn();
    } else {
        cmdSystem->BufferCommandText(EXEC_NOW, "serverMapRestart");
    }
}

void koAsyncNetwork::NextMap_f(const koCmdArgs&) {
    // Mends a fault: a map change without a running server loaded a map for
    // a server that was never spawned.
    if (!server.IsActive()) {
        common->Printf("server is not running\n");
        return;
    }
    server.ExecuteMapChange();
}

// One process cannot be host and guest at once, so a running server ends the command first. The
// count of 2 is the command name plus exactly one target, which may be an address or a row number
// of the server list.
void koAsyncNetwork::Connect_f(const koCmdArgs& args) {
    if (server.IsActive()) {
        common->Printf("already running a server\n");
        return;
    }
    if (args.ArgCount() != 2) {
        common->Printf("USAGE: connect <serverName>\n");
        return;
    }
    if (GameModuleIsMultiplayerCapable()) {
        cvarSystem->SetCVarBool("com_asyncInput", false);
        client.ConnectToServer(args.GetArg(1));
        return;
    }
    // Mends a fault: the reload empties the browser's list, so a row number
    // named no server afterwards; the row's address survives the reload.
    const char* target = args.GetArg(1);
    // Declared outside the block below because target may end up pointing into its text, which
    // must last until ReloadEngineThen has been called.
    koStr address;
    if (koStr::IsNumeric(target)) {
        const int index = atoi(target);
        // With five servers listed, "3" becomes the address text of row 3, counting from 0, while
        // "7" is out of range and is passed on as typed.
        if (index >= 0 && index < client.serverList.Num()) {
            address = Sys_NetAdrToString(client.serverList[index].address);
            target = address.c_str();
        }
    }
    cvarSystem->SetCVarString("si_gameType", "dm");
    ReloadEngineThen("connect", target);
}

// Passes no target; the client object is the one that knows where it last tried to connect. The
// game type is moved off single player ahead of the reload, as in Connect_f.
void koAsyncNetwork::Reconnect_f(const koCmdArgs&) {
    if (GameModuleIsMultiplayerCapable()) {
        client.Reconnect();
        return;
    }
    cvarSystem->SetCVarString("si_gameType", "dm");
    ReloadEngineThen("reconnect", nullptr);
}

void koAsyncNetwork::GetServerInfo_f(const koCmdArgs& args) {
    client.GetServerInfo(args.GetArg(1));
}

void koAsyncNetwork::GetLANServers_f(const koCmdArgs&) {
    client.GetLANServers();
}

void koAsyncNetwork::ListServers_f(const koCmdArgs&) {
    client.ListServers();
}

// Hands over the whole argument text as one string, so a remote command keeps its own arguments.
void koAsyncNetwork::RemoteConsole_f(const koCmdArgs& args) {
    client.RemoteConsole(args.Args());
}

void koAsyncNetwork::Heartbeat_f(const koCmdArgs&) {
    if (!server.IsActive()) {
        common->Printf("server is not running\n");
        return;
    }
    server.MasterHeartbeat(true);
}

void koAsyncNetwork::Kick_f(const koCmdArgs& args) {
    if (!server.IsActive()) {
        common->Printf("server is not running\n");
        return;
    }
    // A missing argument is the empty number, client 0: the host on a
    // listen server, the first player on a dedicated one.
    const char* number = args.GetArg(1);
    if (!koStr::IsNumeric(number)) {
        common->Printf("usage: kick <client number>\n");
        return;
    }
    const int clientNum = atoi(number);
    // The host's own slot is refused, because dropping it would cut off the player whose process
    // runs the server.
    if (clientNum == server.GetLocalClientNum()) {
        common->Printf("can't kick the host\n");
        return;
    }
    server.DropClient(clientNum, "#str_07134");
}

void koAsyncNetwork::CheckNewVersion_f(const koCmdArgs&) {
    client.SendVersionCheck(false);
}

// The count is checked first so that the text given to atoi is one client number and nothing else.
// Text that is not a number turns into client 0.
void koAsyncNetwork::UpdateUI_f(const koCmdArgs& args) {
    if (args.ArgCount() != 2) {
        common->Warning("koAsyncNetwork::UpdateUI_f: wrong arguments\n");
        return;
    }
    if (!server.IsActive()) {
        common->Warning("koAsyncNetwork::UpdateUI_f: server is not active\n");
        return;
    }
    server.UpdateUI(atoi(args.Args()));
}
