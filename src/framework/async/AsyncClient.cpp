/*
 * Runs the player's side of a network game: finds and joins a server, loads its map, then trades
 * user commands for snapshots. RunFrame drives everything: it advances the clock, hands waiting
 * packets to ProcessMessage, then acts on clientState. Connectionless packets carry the handshake
 * that moves the state from challenging through connecting to connected, and sequenced packets
 * then go through the channel, where the first snapshot puts the client in game. From there each
 * due period stores and sends one command and predicts frames from snapshotGameFrame up to
 * gameFrame, while each accepted snapshot moves the former back and nudges the timing. State
 * comparisons such as below CS_CONNECTED rely on the order of the enumeration.
 */
#include "framework/async/AsyncClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/Game.h"
#include "framework/Session.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncProtocol.h"
#include "framework/async/ServerSession.h"
#include "gui/UserInterface.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "sound/SoundSystem.h"
#include "sys/Sys.h"

namespace {

// Both ends are inclusive: Clamp(250, 0, 100) gives 100 and Clamp(-5, 0, 100) gives 0. The low
// bound is tested first, so should low exceed high, a value under low still gives low.
int Clamp(int value, int low, int high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace

// Sets up what Clear leaves alone, then calls Clear for the rest. The two addresses are in this
// group because they must outlive a reset between connections.
koAsyncClient::koAsyncClient()
    : guiNetMenu(nullptr),
      updateState(UPDATE_NONE),
      updateSentTime(0),
      printBudget{SERVER_PRINT_BURST, 0, 0} {
    memset(&serverAddress, 0, sizeof(serverAddress));
    memset(&lastRconAddress, 0, sizeof(lastRconAddress));
    updateDirectDownload = false;
    updateMime = 0;
    showUpdateMessage = false;
    backgroundDownload.next = nullptr;
    backgroundDownload.opcode = 0;
    backgroundDownload.file = nullptr;
    backgroundDownload.offset = 0;
    backgroundDownload.length = 0;
    backgroundDownload.buffer = nullptr;
    backgroundDownload.urlError[0] = '\0';
    backgroundDownload.totalBytes = 0;
    backgroundDownload.doneBytes = 0;
    backgroundDownload.status = 0;
    backgroundDownload.completed = true;
    dlList.SetGranularity(16);
    Clear();
}

koAsyncClient::~koAsyncClient() {
    dlList.Clear();
    clientPort.Close();
}

// Returns the connection to its idle values without touching serverAddress, lastRconAddress, the
// port or the channel. ConnectToServer stores the new address just before it calls this, and
// Reconnect reads the old one after earlier resets, so clearing serverAddress here would break
// both.
void koAsyncClient::Clear() {
    active = false;
    realTime = 0;
    clientTime = 0;
    clientId = 0;
    clientDataChecksum = 0;
    clientNum = 0;
    clientState = CS_DISCONNECTED;
    clientPrediction = 0;
    clientPredictTime = 0;
    serverId = 0;
    serverChallenge = 0;
    serverMessageSequence = 0;
    lastRconTime = 0;
    // The large negative times mean "long ago". With clientTime at 0, SetupConnection sees a gap
    // of 9999 ms and sends its first request without waiting out the resend interval, and
    // CheckTimeout skips a lastPacketTime that is not above 0.
    lastConnectTime = -9999;
    lastEmptyTime = -9999;
    lastPacketTime = -9999;
    lastSnapshotTime = -9999;
    snapshotSequence = 0;
    snapshotGameFrame = 0;
    snapshotGameTime = 0;
    gameInitId = -1;
    gameFrame = 0;
    gameTime = 0;
    gameTimeResidual = 0;
    memset(userCmds, 0, sizeof(userCmds));
    lastFrameDelta = 0;
    mapLoadedThisFrame = false;
    mapLoadNext = 0;
    mapLoadsKept = 0;
    memset(mapLoadTimes, 0, sizeof(mapLoadTimes));
    userInfoCutReported = false;
    syncedCVarsCutReported = false;
    backgroundDownload.completed = true;
    dlRequest = -1;
    memset(dlChecksums, 0, sizeof(dlChecksums));
    dlCount = -1;
    currentDlSize = 0;
    totalDlSize = 0;
    showUpdateMessage = false;
}

// Releases the strings, the download list and the menu pointer but leaves the port and the
// connection state as they are. InitPort looks the menu up again when the client is next used.
void koAsyncClient::Shutdown() {
    guiNetMenu = nullptr;
    updateMSG.Clear();
    updateURL.Clear();
    updateFile.Clear();
    updateFallback.Clear();
    backgroundDownload.url.Clear();
    dlList.Clear();
}

// Without a user interface manager the pointer keeps its old value, which may be null, so users of
// guiNetMenu test it first.
void koAsyncClient::FindNetMenu() {
    if (uiManager != nullptr) {
        guiNetMenu = uiManager->FindGui("guis/netmenu.gui", true, false, true);
    }
}

// May be called again at will: a port number of 0 means not open, so an open port is kept. The
// menu is looked up each time, since Shutdown drops the pointer while the port can stay open.
bool koAsyncClient::InitPort() {
    if (clientPort.GetPort() == 0 && !clientPort.InitForPort(-1)) {
        common->Printf("Couldn't open client network port.\n");
        return false;
    }
    FindNetMenu();
    return true;
}

bool koAsyncClient::OpenPortAndMenu() {
    return InitPort();
}

// With the port closed RunFrame still advances the clock but stops there, so no packets, downloads
// or state changes are handled until InitPort opens it again.
void koAsyncClient::ClosePort() {
    clientPort.Close();
}

// Reads and drops what has queued up on the port, so that answers meant for an earlier attempt, or
// sent while a message box was up, are not taken for the current one.
void koAsyncClient::ClearPendingPackets() {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    netadr_t from;
    int size = 0;
    // Bounded so that a flood cannot hold the frame.
    for (int i = 0; i < 4096 && clientPort.GetPacket(from, buffer, size, sizeof(buffer)); i++) {
    }
}

// Moves realTime to the present but adds at most clamp to clientTime, so a stall is forgotten
// rather than made up later. With realTime at 1000, a clock of 1400 and a clamp of 100, clientTime
// gains 100 and realTime becomes 1400. A clock that went backwards adds 0. After Clear has set
// realTime to 0, the first call likewise adds no more than the clamp.
int koAsyncClient::UpdateTime(int clamp) {
    const int now = Sys_Milliseconds();
    const int elapsed = Clamp(now - realTime, 0, clamp);
    realTime = now;
    clientTime += elapsed;
    return elapsed;
}

// ---------------------------------------------------------------------------
// Connecting

void koAsyncClient::ConnectToServer(const netadr_t address) {
    // The running session goes first, while the old state and address are still in place;
    // everything below overwrites them.
    if (session != nullptr) {
        session->Stop();
    }
    if (!InitPort()) {
        // Stopping the session took the screen away and no connection will
        // show the network menu: the main menu comes back.
        if (session != nullptr && koAsyncNetwork::serverDedicated.GetInteger() == 0) {
            session->StartMenu(false);
        }
        return;
    }
    if (koAsyncNetwork::serverDedicated.GetInteger() != 0) {
        common->Printf("Can't connect to a server as dedicated\n");
        return;
    }
    // Old packets are dropped before the new state is set. Clear follows the address, which it
    // keeps, and precedes clientId, clientDataChecksum, active and clientState, all of which it
    // would wipe.
    ClearPendingPackets();
    serverAddress = address;
    Clear();
    // Mends a fault: taken from the clock, which others can read, the
    // identifier let another program on this host pose as the client; it is
    // drawn at random.
    unsigned short drawn = 0;
    Net_RandomBytes(&drawn, sizeof(drawn));
    // Fifteen bits keep the identifier from 0 to 32767, so it stays positive when written and read
    // as a signed short and cannot equal -1, which marks a connectionless packet. A draw of 0xffff
    // becomes 0x7fff.
    clientId = drawn & 0x7fff;
    clientDataChecksum = declManager != nullptr ? declManager->GetChecksum() : 0;
    active = true;
    // Nothing is sent from here. RunFrame finds this state and has SetupConnection send the
    // challenge, repeating it until an answer changes the state.
    clientState = CS_CHALLENGING;
    if (guiNetMenu != nullptr) {
        guiNetMenu->SetStateString("status", va(Net_Translate("#str_06749"), Sys_NetAdrToString(address)));
        if (session != nullptr) {
            session->SetGUI(guiNetMenu, HandleGuiCommand);
        }
    }
}

// Accepts either a position in the server list or an address. A numeric text is taken as a
// position: with 5 servers listed, "4" picks the last and "5" gets the error box. Any other text
// is resolved as an address. A null text is treated as empty, and both failures return before the
// current session is disturbed.
void koAsyncClient::ConnectToServer(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    netadr_t address = {};
    if (koStr::IsNumeric(text)) {
        const int index = atoi(text);
        if (index < 0 || index >= serverList.Num()) {
            if (session != nullptr) {
                session->MessageBox(MSGBOX_OK, va(Net_Translate("#str_06733"), index),
                                    Net_Translate("#str_06735"), true);
            }
            return;
        }
        address = serverList[index].address;
    } else {
        if (!Sys_StringToNetAdr(text, &address, true)) {
            if (session != nullptr) {
                session->MessageBox(MSGBOX_OK, va(Net_Translate("#str_06734"), text),
                                    Net_Translate("#str_06735"), true);
            }
            return;
        }
    }
    // An address given without a port gets the standard one. This has to happen before the
    // connection starts, because later source checks compare the port as well as the host.
    if (address.port == 0) {
        address.port = PORT_SERVER;
    }
    common->Printf("\"%s\" resolved to %s\n", text, Sys_NetAdrToString(address));
    ConnectToServer(address);
}

// Goes back to the address of the last attempt. If a challenge response moved serverAddress to its
// sender, that is the address used.
void koAsyncClient::Reconnect() {
    ConnectToServer(serverAddress);
}

// Sends the request that fits the handshake state, at most once per CONNECT_RESEND_MSEC of client
// time. RunFrame calls it in every handshake frame, so a lost request or answer is covered by the
// next resend.
void koAsyncClient::SetupConnection() {
    if (clientTime - lastConnectTime < CONNECT_RESEND_MSEC) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    if (clientState == CS_CHALLENGING) {
        common->Printf("sending challenge to %s\n", Sys_NetAdrToString(serverAddress));
        Net_BeginConnectionless(msg, "challenge");
        msg.WriteLong(clientId);
        // Zero bytes fill the request up to a fixed size. GetCurSize counts what is already
        // written, so the header and the identifier are part of that size.
        while (msg.GetCurSize() < CHALLENGE_REQUEST_BYTES) {
            msg.WriteByte(0);
        }
    } else if (clientState == CS_CONNECTING) {
        common->Printf("sending connect to %s with challenge 0x%x\n", Sys_NetAdrToString(serverAddress),
                       serverChallenge);
        // The server reads these fields by position, so their order and widths are part of the
        // protocol. The challenge is the one the server handed out, and clientId is the number the
        // channel is later set up with.
        Net_BeginConnectionless(msg, "connect");
        msg.WriteLong(ASYNC_PROTOCOL_VERSION);
        msg.WriteShort(ASYNC_OS_ID);
        msg.WriteLong(clientDataChecksum);
        msg.WriteLong(serverChallenge);
        msg.WriteShort(clientId);
        msg.WriteLong(koAsyncNetwork::clientMaxRate.GetInteger());
        msg.WriteString(cvarSystem->GetCVarString("com_guid"));
        msg.WriteString(cvarSystem->GetCVarString("password"), -1);
        msg.WriteShort(0);
    } else {
        return;
    }
    clientPort.SendPacket(serverAddress, msg.GetReadData(), msg.GetCurSize());
    // Besides pacing the resends, this time is the starting point from which
    // ProcessConnectResponseMessage measures the first latency estimate.
    lastConnectTime = clientTime;
}

// An empty or null name passes, as it means no mod. Otherwise the name must be one folder: "velk"
// passes, while "a/b", "c:", "." and "x..y" are refused. Quotes, semicolons and control characters
// are refused too, since they have a meaning in command text.
bool koAsyncClient::IsSafeModName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return true;
    }
    for (const char* c = name; *c != '\0'; c++) {
        // Plain char may be signed, and a byte such as 0xe9 would then be negative and fall under
        // the 0x20 test. The cast keeps letters beyond ASCII allowed.
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch < 0x20 || ch == '/' || ch == '\\' || ch == ':' || ch == '"' || ch == ';' || ch == 0x7f) {
            return false;
        }
    }
    return strcmp(name, ".") != 0 && strstr(name, "..") == nullptr;
}

// Compares the server's mod folders with ours. When both match, the challenge is kept and the
// connect stage begins; when they differ, the engine is either restarted with the server's mod or
// the attempt is given up.
void koAsyncClient::ProcessChallengeResponseMessage(const netadr_t from, const koBitMsg& msg) {
    if (clientState != CS_CHALLENGING) {
        common->Printf("Unwanted challenge response received.\n");
        return;
    }
    const int challenge = msg.ReadLong();
    const int id = msg.ReadShort();
    char baseMod[MAX_NET_STRING];
    char mod[MAX_NET_STRING];
    msg.ReadString(baseMod, sizeof(baseMod));
    msg.ReadString(mod, sizeof(mod));
    if (koStr::Icmp(baseMod, cvarSystem->GetCVarString("fs_game_base")) == 0 &&
        koStr::Icmp(mod, cvarSystem->GetCVarString("fs_game")) == 0) {
        serverChallenge = challenge;
        serverId = id;
        common->Printf("received challenge response 0x%x from %s\n", serverChallenge,
                       Sys_NetAdrToString(from));
        clientState = CS_CONNECTING;
        // Puts the last send far in the past so that the connect request leaves at the next
        // SetupConnection instead of waiting out the interval begun by the challenge.
        lastConnectTime = -9999;
        // The answer may come from the remote console's destination rather than the address first
        // tried. From here on the sender is the server, and the later socket checks compare
        // against it.
        serverAddress = from;
        return;
    }
    if (!fileSystem->HasVELK() && (koStr::Icmp(baseMod, "velk") == 0 || koStr::Icmp(mod, "velk") == 0)) {
        common->Printf(
            "The server is running an expansion pack that is not installed on this client. Aborting the "
            "connection..\n");
        cmdSystem->BufferCommandText(EXEC_APPEND, "disconnect\n");
        return;
    }
    // Mends a fault: any name the server sent became our game folder, paths
    // included, and went into the command text; only a plain folder name is taken.
    if (!IsSafeModName(baseMod) || !IsSafeModName(mod)) {
        char cleanBase[MAX_NET_STRING];
        char cleanMod[MAX_NET_STRING];
        Net_CleanPeerText(baseMod, cleanBase, sizeof(cleanBase));
        Net_CleanPeerText(mod, cleanMod, sizeof(cleanMod));
        common->Printf("The server's mod (%s-%s) is not a plain folder name. Aborting the connection.\n",
                       cleanBase, cleanMod);
        cmdSystem->BufferCommandText(EXEC_APPEND, "disconnect\n");
        return;
    }
    common->Printf("The server is running a different mod (%s-%s). Restarting..\n", baseMod, mod);
    // Both names must be set before the reload, which is what puts them to use. The reload runs at
    // once, while the reconnect is appended to the command buffer and so comes after it.
    cvarSystem->SetCVarString("fs_game_base", baseMod);
    cvarSystem->SetCVarString("fs_game", mod);
    cmdSystem->BufferCommandText(EXEC_NOW, "reloadEngine");
    cmdSystem->BufferCommandText(EXEC_APPEND, "reconnect\n");
}

// Finishes the handshake: checks state, sender and slot, opens the channel, then starts the
// server's game. Nothing is changed until those checks have passed, so a rejected answer leaves
// the attempt running and SetupConnection goes on resending.
void koAsyncClient::ProcessConnectResponseMessage(const netadr_t from, const koBitMsg& msg) {
    if (clientState >= CS_CONNECTED) {
        common->Printf("Duplicate connect received.\n");
        return;
    }
    if (clientState != CS_CONNECTING) {
        common->Printf("Connect response packet while not connecting.\n");
        return;
    }
    // Mends a fault: checked by host alone, another program on the server's
    // host could answer for it and hold the client in its game.
    if (!IsServerSocket(from)) {
        common->Printf("Connect response from a different server.\n");
        common->Printf("%s should have been %s\n", Sys_NetAdrToString(from),
                       Sys_NetAdrToString(serverAddress));
        return;
    }
    const int number = msg.ReadLong();
    // The slot indexes the user info and user command tables.
    if (number < 0 || number >= MAX_ASYNC_CLIENTS) {
        common->Warning("connect response with client number %d ignored", number);
        return;
    }
    common->Printf("received connect response from %s\n", Sys_NetAdrToString(from));
    // The channel must exist before the state says connected, because ProcessMessage compares
    // senders with the channel's remote address from that state on.
    channel.Init(from, clientId);
    clientNum = number;
    clientState = CS_CONNECTED;
    // No sequenced packet has arrived yet. A negative time keeps CheckTimeout quiet until the
    // first one does.
    lastPacketTime = -9999;
    const int initId = msg.ReadLong();
    const int frame = msg.ReadLong();
    const int time = msg.ReadLong();
    koDict serverInfo;
    msg.ReadDeltaDict(serverInfo, nullptr);
    InitGame(initId, frame, time, serverInfo);
    if (session != nullptr) {
        session->SetGUI(nullptr, nullptr);
    }
    // On false the connection has already been ended and the main menu shown, so no prediction may
    // be set up for it.
    if (!LoadServerMap(false)) {
        return;
    }
    // The first latency guess is the client time since the connect request went out: sent at 2000
    // and now 2080 gives 80, capped by the maximum prediction. clientPredictTime starts at the
    // same value, so the client runs ahead of the server by about that much. Snapshots refine both
    // later.
    clientPredictTime = clientPrediction =
        Clamp(clientTime - lastConnectTime, 0, koAsyncNetwork::clientMaxPrediction.GetInteger());
}

// Puts the client at the start of a new game. Both frame counters get the same value, so there is
// nothing to predict yet, and the commands and players of the previous game are wiped so that none
// of them is taken for the new one.
void koAsyncClient::InitGame(int initId, int frame, int time, const koDict& serverInfo) {
    gameInitId = initId;
    snapshotGameFrame = gameFrame = frame;
    snapshotGameTime = gameTime = time;
    gameTimeResidual = 0;
    memset(userCmds, 0, sizeof(userCmds));
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        serverSession->UserInfo(i).Clear();
    }
    // A map name that climbs out of the game's folders is refused by the file
    // system: its load ends with "couldn't load", as any map not here does.
    serverSession->ServerInfo() = serverInfo;
}

// Tells the server if there is a channel, then drops the connection. A state of CS_PURE_RESTART is
// kept along with its channel, so that the next RunFrame sees it and reconnects. May be called
// when already disconnected.
void koAsyncClient::DisconnectFromServer() {
    if (clientState >= CS_CONNECTED) {
        fileSystem->ClearPureChecksums();
    }
    // Without a channel there is nobody to tell.
    if (clientState >= CS_CONNECTED && channel.IsActive()) {
        byte buffer[MAX_ASYNC_MESSAGE_SIZE];
        koBitMsg msg;
        Net_InitMessage(msg, buffer, sizeof(buffer));
        msg.WriteByte(CLIENT_RELIABLE_MESSAGE_DISCONNECT);
        msg.WriteString("disconnect");
        // Sent directly and not through SendReliable, because here the connection has to be taken
        // down before the error is raised.
        if (!channel.SendReliableMessage(msg)) {
            // The session stops on the drop error, which disconnects again:
            // leave the connection first so that this does not recur.
            channel.Shutdown();
            clientState = CS_DISCONNECTED;
            active = false;
            common->Error("client->server reliable messages overflow\n");
        }
        // Three packets follow the reliable message, so that losing one need not leave the server
        // uninformed. They are forced because the first sets lastEmptyTime to realTime, and the
        // unforced ones after it would fall inside the resend gap and be skipped.
        SendEmptyToServer(true);
        SendEmptyToServer(true);
        SendEmptyToServer(true);
    }
    if (clientState != CS_PURE_RESTART) {
        channel.Shutdown();
        clientState = CS_DISCONNECTED;
    }
    active = false;
}

// ---------------------------------------------------------------------------
// Frame

void koAsyncClient::RunFrame() {
    // Taken before the port test so that the clock keeps pace even while the port is closed.
    const int msec = UpdateTime(MAX_CLOCK_STEP);
    if (clientPort.GetPort() == 0) {
        return;
    }
    HandleDownloads();
    ReportHeldBackPrints(Sys_Milliseconds());
    gameTimeResidual += msec;

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    netadr_t from;
    int size = 0;
    // Each wait is below one user command period; the count only guards
    // against a peer that keeps the port busy. A map load ends the loop.
    mapLoadedThisFrame = false;
    for (int i = 0; i < 4096 && !mapLoadedThisFrame; i++) {
        // Waits for packets until the next command is due, sleeping instead of spinning. Were the
        // period 16, a residual of 4 and a clientPredictTime of 3 would give a wait of 8. A
        // positive clientPredictTime makes commands come sooner and a negative one later, which is
        // how the snapshot code steers the pace. When the sum is already past the period the wait
        // is 0 and the port is just polled.
        const int wait = USERCMD_MSEC - 1 - (gameTimeResidual + clientPredictTime);
        if (clientPort.GetPacketBlocking(from, buffer, size, sizeof(buffer), wait > 0 ? wait : 0)) {
            // The same message object serves every packet, so its size and read position are set
            // anew each time; otherwise a read would go on from where the previous packet ended.
            msg.SetCurSize(size > MAX_ASYNC_MESSAGE_SIZE ? MAX_ASYNC_MESSAGE_SIZE : size);
            msg.RewindRead();
            msg.SetOverflowAllowed(true);
            ProcessMessage(from, msg);
            // Time spent waiting and handling counts towards the next command too. Without this a
            // busy stream of packets would slow the client's game clock.
            gameTimeResidual += UpdateTime(MAX_CLOCK_STEP);
            continue;
        }
        gameTimeResidual += UpdateTime(MAX_CLOCK_STEP);
        if (gameTimeResidual + clientPredictTime > USERCMD_MSEC - 1) {
            break;
        }
    }

    // Runs before the switch, most of whose branches return, so that the server browser works both
    // in and out of a game.
    serverList.RunFrame();

    switch (clientState) {
        case CS_DISCONNECTED:
            if (usercmdGen != nullptr) {
                usercmdGen->GetDirectUsercmd();
            }
            // One short of a full period makes the next frame's wait 0, so a client with no game
            // only polls the port and the menus are not held to the command rate. The handshake
            // states below do the same.
            gameTimeResidual = USERCMD_MSEC - 1;
            clientPredictTime = 0;
            return;
        case CS_PURE_RESTART:
            // The state has to change before Reconnect: while it is CS_PURE_RESTART,
            // DisconnectFromServer keeps the old state and leaves the channel open.
            clientState = CS_DISCONNECTED;
            Reconnect();
            gameTimeResidual = USERCMD_MSEC - 1;
            clientPredictTime = 0;
            return;
        case CS_CHALLENGING:
        case CS_CONNECTING:
            if (usercmdGen != nullptr) {
                usercmdGen->GetDirectUsercmd();
            }
            SetupConnection();
            gameTimeResidual = USERCMD_MSEC - 1;
            clientPredictTime = 0;
            return;
        default:
            break;
    }
    // Comes after the packet loop, so that a packet received in this very frame still counts
    // against the timeout.
    if (CheckTimeout()) {
        return;
    }
    if (clientState == CS_CONNECTED) {
        // Connected but without a snapshot, there is no frame to command. Empty packets keep the
        // server informed, and zeroing the residual keeps time spent here from turning into a
        // burst of commands once the game starts.
        Idle();
        gameTimeResidual = 0;
        return;
    }
    if (clientState != CS_IN_GAME) {
        return;
    }
    if ((cvarSystem->GetModifiedFlags() & CVF_USERINFO) != 0) {
        if (game != nullptr) {
            game->PrepareUserInfo();
        }
        // The order matters: the game may adjust its settings first, the send then stores the
        // result in UserInfo, and the game is given that stored copy. The flag is cleared last, so
        // changes made along the way do not cause another send next frame.
        SendUserInfoToServer();
        if (game != nullptr) {
            game->ApplyUserInfo(clientNum, &serverSession->UserInfo(clientNum), true, false);
        }
        cvarSystem->ClearModifiedFlags(CVF_USERINFO);
    }
    if (gameTimeResidual + clientPredictTime >= USERCMD_MSEC) {
        // Reset just when at least one command is due, so the value keeps describing the last
        // frame that predicted something.
        lastFrameDelta = 0;
    }
    // Bounded by the clock step: at most 100 ms of residual plus the
    // prediction, itself bounded by net_clientMaxPrediction.
    while (gameTimeResidual + clientPredictTime >= USERCMD_MSEC && clientState == CS_IN_GAME) {
        // The command is stored and sent under the current gameFrame, then the counter moves past
        // it. The prediction below therefore finds it in the ring as the newest frame to run.
        SendUsercmdsToServer();
        gameFrame++;
        gameTime += USERCMD_MSEC;
        gameTimeResidual -= USERCMD_MSEC;
        // Catches up from the last snapshot to the present. With gameFrame 100 and a snapshot at
        // 97, the outer step makes gameFrame 101 and frames 97 to 100 are run, giving
        // lastFrameDelta 4. Another command in the same call then needs frame 101 alone. A later
        // snapshot moves snapshotGameFrame back, and the frames after it are predicted again.
        while (snapshotGameFrame < gameFrame) {
            lastFrameDelta++;
            DuplicateUsercmds(snapshotGameFrame, snapshotGameTime);
            if (game != nullptr) {
                const gameFrameResult_t ret =
                    game->PredictFrame(clientNum, userCmds[snapshotGameFrame & (USERCMD_RING - 1)]);
                // Copied and terminated here, so that the text ends inside the array even when the
                // result fills it completely. The command may end the game, which is why the outer
                // loop tests clientState each time round.
                char command[sizeof(ret.command)];
                memcpy(command, ret.command, sizeof(command));
                command[sizeof(command) - 1] = '\0';
                koAsyncNetwork::ExecuteSessionCommand(command);
            }
            snapshotGameFrame++;
            snapshotGameTime += USERCMD_MSEC;
        }
    }
}

// Returns false when the connection was ended instead of a map being loaded; a caller must then
// stop setting up the game. True means that the map change was run.
bool koAsyncClient::LoadServerMap(bool noFadeWipe) {
    // Mends a fault: the load ran inside the packet loop, and a server that
    // always had the next game init waiting held the client in loads, its
    // frame never ending, deaf to quit and signals. The frame now ends with
    // the load, and a server that changes maps faster than they load is left.
    mapLoadedThisFrame = true;
    // Client time: a long load adds one clock step to it, so the window
    // counts the time the client had between loads.
    if (mapLoadsKept == MAP_LOAD_LIMIT && clientTime - mapLoadTimes[mapLoadNext] < MAP_LOAD_WINDOW) {
        if (session != nullptr) {
            session->Stop();
        }
        ShowConnectionEnd(MAP_LOADS_TOO_FAST, Net_Translate("#str_04329"));
        if (session != nullptr) {
            session->StartMenu();
        }
        return false;
    }
    // The array is a ring of recent load times. Once it is full, mapLoadNext points at the oldest
    // entry, which is the one tested above. With a limit of 4, the fifth load is compared with the
    // first and goes ahead if at least MAP_LOAD_WINDOW lies between them, then takes its slot.
    mapLoadTimes[mapLoadNext] = clientTime;
    mapLoadNext = (mapLoadNext + 1) % MAP_LOAD_LIMIT;
    mapLoadsKept = std::min(mapLoadsKept + 1, MAP_LOAD_LIMIT);
    serverSession->ExecuteMapChange(noFadeWipe);
    return true;
}

// The cvar holds seconds and clientTime milliseconds. With the last packet at 5000 and a timeout
// of 10, the connection ends once clientTime reaches 15001. As clientTime grows by limited steps,
// a long stall of this machine does not by itself count as silence of the server.
bool koAsyncClient::CheckTimeout() {
    if (lastPacketTime > 0 &&
        lastPacketTime + koAsyncNetwork::clientServerTimeout.GetInteger() * 1000 < clientTime) {
        if (session != nullptr) {
            // Takes down a box that may still be showing, so that the timeout message can be put
            // up in its place.
            session->StopBox();
        }
        ShowConnectionEnd(Net_Translate("#str_04328"), Net_Translate("#str_04329"));
        cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
        return true;
    }
    return false;
}

void koAsyncClient::ShowConnectionEnd(const char* message, const char* title) {
    if (session != nullptr) {
        session->MessageBox(MSGBOX_OK, message, title, true);
    }
}

// Samples the input and throws it away, since no frame is there to use it. The empty packet is
// held to its own resend interval, so calling this every frame does not flood the server.
void koAsyncClient::Idle() {
    if (usercmdGen != nullptr) {
        usercmdGen->GetDirectUsercmd();
    }
    SendEmptyToServer();
}

// Meant to be called during long work, when RunFrame does not get its turn. The packet is marked
// as sent during a map load. realTime is set directly, bypassing UpdateTime, so the time spent is
// not added to clientTime and does not bring the timeout nearer.
void koAsyncClient::PacifierUpdate() {
    if (!active) {
        return;
    }
    realTime = Sys_Milliseconds();
    SendEmptyToServer(false, true);
}

// ---------------------------------------------------------------------------
// Packets

void koAsyncClient::ProcessMessage(const netadr_t from, koBitMsg& msg) {
    // Shorter than an identifier: the read would give -1 and pass for the
    // connectionless marker.
    if (msg.GetUnreadSize() < 2) {
        return;
    }
    // The first short sorts the packets: the marker means a connectionless message, any other
    // value is the server identifier of a sequenced one. The latter has no meaning before a
    // channel exists and is dropped in the handshake states.
    const int id = msg.ReadShort();
    if (id == CONNECTIONLESS_MARKER) {
        ConnectionlessMessage(from, msg);
        return;
    }
    if (clientState < CS_CONNECTED) {
        return;
    }
    if (msg.GetUnreadSize() < 4) {
        common->DPrintf("%s: tiny packet\n", Sys_NetAdrToString(from));
        return;
    }
    // Mends a fault: the server identifier is no secret, and a packet from
    // another port of the server's host turned the channel there; only the
    // server's own socket is heard.
    const netadr_t server = channel.GetRemoteAddress();
    if (!Sys_CompareNetAdrBase(from, server) || from.port != server.port || id != serverId) {
        common->DPrintf("%s: sequenced server packet without connection\n", Sys_NetAdrToString(from));
        return;
    }
    if (!channel.Process(from, clientTime, msg, serverMessageSequence)) {
        return;
    }
    // Set after the source checks and the channel have accepted the packet, so that refused ones
    // do not keep a dead connection alive.
    lastPacketTime = clientTime;
    // Reliable messages go first because they can end the connection. The state is then tested
    // again, and the rest of the packet is ignored if it has ended.
    ProcessReliableServerMessages();
    if (clientState >= CS_CONNECTED) {
        ProcessUnreliableServerMessage(msg);
    }
}

bool koAsyncClient::IsAcceptedSource(const char* command, const netadr_t from) const {
    // Mends a fault: any port of the server's host could answer the
    // handshake or start a pure restart or a download, and so take or end
    // the session. These come only from the socket the client addressed:
    // the server's, or for the challenge also the remote console's
    // destination, which the handshake then follows.
    if (koStr::Icmp(command, "challengeResponse") == 0) {
        return IsServerSocket(from) || (IsRconReplySource(from) && from.port == lastRconAddress.port);
    }
    if (koStr::Icmp(command, "pureServer") == 0 || koStr::Icmp(command, "downloadInfo") == 0) {
        return IsServerSocket(from);
    }
    // Mends a fault: any program on the server's host, or on a remote
    // console's, could put lines of its own on the console in their name.
    if (koStr::Icmp(command, "print") == 0) {
        return IsServerSocket(from) || (IsRconReplySource(from) && from.port == lastRconAddress.port);
    }
    // What remains passes by host alone. ProcessConnectResponseMessage and
    // ProcessDisconnectMessage compare the port themselves, so a new command with any effect needs
    // a check of its own, either here or in its handler.
    return Sys_CompareNetAdrBase(from, serverAddress) || IsRconReplySource(from);
}

// True for a limited time after a remote console command was sent to that host. The port is not
// compared here; callers that need an exact match test it as well.
bool koAsyncClient::IsRconReplySource(const netadr_t from) const {
    return lastRconAddress.type != NA_BAD && Sys_CompareNetAdrBase(from, lastRconAddress) &&
           lastRconTime + RCON_REPLY_WINDOW >= realTime;
}

bool koAsyncClient::IsServerSocket(const netadr_t from) const {
    return Sys_CompareNetAdrBase(from, serverAddress) && from.port == serverAddress.port;
}

// Sorts connectionless messages by who may send them. Server information is taken from any
// address, as the browser asks many hosts; the server list and version news come from the master
// alone; the rest must pass IsAcceptedSource. Names are compared without regard to case.
void koAsyncClient::ConnectionlessMessage(const netadr_t from, const koBitMsg& msg) {
    char command[2048];
    msg.ReadString(command, sizeof(command));
    if (koStr::Icmp(command, "infoResponse") == 0) {
        ProcessInfoResponseMessage(from, msg);
        return;
    }
    const netadr_t master = koAsyncNetwork::GetMasterAddress();
    if (master.type != NA_BAD && Sys_CompareNetAdrBase(from, master)) {
        if (koStr::Icmp(command, "servers") == 0) {
            ProcessServersListMessage(from, msg);
            return;
        }
        if (koStr::Icmp(command, "newVersion") == 0) {
            ProcessVersionMessage(from, msg);
            return;
        }
    }
    if (!IsAcceptedSource(command, from)) {
        common->DPrintf("got message '%s' from bad source: %s\n", command, Sys_NetAdrToString(from));
        return;
    }
    if (koStr::Icmp(command, "challengeResponse") == 0) {
        ProcessChallengeResponseMessage(from, msg);
    } else if (koStr::Icmp(command, "connectResponse") == 0) {
        ProcessConnectResponseMessage(from, msg);
    } else if (koStr::Icmp(command, "disconnect") == 0) {
        ProcessDisconnectMessage(from, msg);
    } else if (koStr::Icmp(command, "print") == 0) {
        ProcessPrintMessage(from, msg);
    } else if (koStr::Icmp(command, "pureServer") == 0) {
        ProcessPureMessage(from, msg);
    } else if (koStr::Icmp(command, "downloadInfo") == 0) {
        ProcessDownloadInfoMessage(from, msg);
    } else {
        common->DPrintf("ignored message from %s: %s\n", Sys_NetAdrToString(from), command);
    }
}

// Reads the game identifier and the kind that head each unreliable message, then the fields of
// that kind in the order the server wrote them. The identifier is compared for snapshots, and a
// game init brings in a new one.
void koAsyncClient::ProcessUnreliableServerMessage(const koBitMsg& msg) {
    const int initId = msg.ReadLong();
    const int kind = msg.ReadByte();
    const int verbose = koAsyncNetwork::verbose.GetInteger();
    switch (kind) {
        case SERVER_UNRELIABLE_MESSAGE_EMPTY:
            if (verbose != 0) {
                common->Printf("received empty message from server\n");
            }
            break;
        case SERVER_UNRELIABLE_MESSAGE_PING: {
            if (verbose == 2) {
                common->Printf("received ping message from server\n");
            }
            // The server's time stamp goes back unchanged, so the server can work out the round
            // trip without the two clocks agreeing.
            SendPingResponseToServer(msg.ReadLong());
            break;
        }
        case SERVER_UNRELIABLE_MESSAGE_GAMEINIT: {
            const int frame = msg.ReadLong();
            const int time = msg.ReadLong();
            koDict serverInfo;
            msg.ReadDeltaDict(serverInfo, nullptr);
            InitGame(initId, frame, time, serverInfo);
            channel.ResetRate();
            if (verbose != 0) {
                common->Printf("received gameinit, gameInitId = %d, gameFrame = %d, gameTime = %d\n",
                               gameInitId, gameFrame, gameTime);
            }
            if (soundSystem != nullptr) {
                soundSystem->SetMute(true);
            }
            // A pure server first has to agree on the files in use, so the map is not loaded here;
            // a box with a cancel button is shown meanwhile, and its "pure_abort" reaches
            // HandleGuiCommand. Other servers have their map loaded at once.
            if (atoi(serverInfo.GetText("si_pure", "0")) != 0) {
                if (session != nullptr) {
                    session->SetGUI(guiNetMenu, HandleGuiCommand);
                    session->MessageBox(MSGBOX_CANCEL, Net_Translate("#str_04317"),
                                        Net_Translate("#str_04318"), false, "pure_abort");
                }
            } else {
                if (session != nullptr) {
                    session->SetGUI(nullptr, nullptr);
                }
                LoadServerMap(false);
            }
            break;
        }
        case SERVER_UNRELIABLE_MESSAGE_SNAPSHOT: {
            // A snapshot can arrive late from the game before a map change. Its frames and
            // entities belong to that game, so it is dropped before it can move any counter.
            if (initId != gameInitId) {
                if (verbose != 0) {
                    common->Printf("ignoring snapshot with != gameInitId\n");
                }
                break;
            }
            const int sequence = msg.ReadLong();
            const int frame = msg.ReadLong();
            const int time = msg.ReadLong();
            // Tested before anything is stored, since these two values feed the ring index, the
            // prediction loop and the time differences below.
            if (frame < 0 || frame > MAX_SNAPSHOT_FRAME || time < 0 || time > MAX_SNAPSHOT_TIME) {
                common->DPrintf("ignoring snapshot %d with game frame %d and game time %d\n", sequence, frame,
                                time);
                break;
            }
            snapshotSequence = sequence;
            snapshotGameFrame = frame;
            snapshotGameTime = time;
            const int numDuplicated = msg.ReadByte();
            const int aheadOfServer = msg.ReadShort();
            if (game != nullptr) {
                // The game reads its own part straight from the message. The user commands follow
                // it, so the game must stop reading exactly where they begin.
                game->ReadSnapshot(clientNum, snapshotSequence, snapshotGameFrame, snapshotGameTime,
                                   numDuplicated, aheadOfServer, msg);
            }
            // The base for delta reading runs on from one client to the next: the first command of
            // the second client is a difference from the last one of the first. Starting again at
            // null per client would misread everything after it.
            const usercmd_t* last = nullptr;
            // At most 32 clients can be listed; a message that ends early
            // reads -1 and stops too.
            for (int guard = 0; guard <= MAX_ASYNC_CLIENTS; guard++) {
                const int client = msg.ReadByte();
                if (client < 0 || client >= MAX_ASYNC_CLIENTS) {
                    break;
                }
                const int count = msg.ReadByte();
                if (count > MAX_USERCMD_RELAY) {
                    common->Error("snapshot %d contains too many user commands for client %d",
                                  snapshotSequence, client);
                }
                // A count of -1 means that the message ended early and is treated as no commands;
                // the next client number then reads -1 too and ends the loop.
                const int numCmds = count < 0 ? 0 : count;
                for (int j = 0; j < numCmds; j++) {
                    // Masking with the ring size less one works as a remainder because the size is
                    // a power of two. In a ring of 64, frame 130 lands in slot 2.
                    usercmd_t& cmd = userCmds[(snapshotGameFrame + j) & (USERCMD_RING - 1)][client];
                    koAsyncNetwork::ReadUserCmdDelta(msg, cmd, last);
                    cmd.gameFrame = snapshotGameFrame + j;
                    cmd.duplicateCount = 0;
                    last = &cmd;
                }
                // The rest of this client's ring holds frames from an earlier lap. Their frame and
                // time stamps are zeroed so that they do not pass for commands of the coming
                // frames.
                for (int j = numCmds; j < USERCMD_RING; j++) {
                    usercmd_t& cmd = userCmds[(snapshotGameFrame + j) & (USERCMD_RING - 1)][client];
                    cmd.gameFrame = 0;
                    cmd.gameTime = 0;
                }
            }
            // The first snapshot of a game is what starts play: from now on RunFrame sends
            // commands. The residual is dropped so that the start does not bring a burst of them.
            if (clientState == CS_CONNECTED) {
                gameTimeResidual = 0;
                clientState = CS_IN_GAME;
                if (verbose != 0) {
                    common->Printf("received first snapshot, gameInitId = %d, gameFrame %d gameTime %d\n",
                                   gameInitId, snapshotGameFrame, snapshotGameTime);
                }
            }
            const int maxPrediction = koAsyncNetwork::clientMaxPrediction.GetInteger();
            // The frame must agree with the time: a client frame far from the
            // snapshot's, whatever the time says, would have the prediction
            // loop run every frame in between, and the ring holds no more.
            const long long timeLead = static_cast<long long>(gameTime) - snapshotGameTime;
            const long long frameLead = static_cast<long long>(gameFrame) - snapshotGameFrame;
            // Converts the longest allowed prediction into frames, with one more for rounding. A
            // maximum of 1000 ms and a period of 16 give 62 + 1 = 63. The ring size less one is
            // the upper limit, as an older command would already be overwritten.
            const long long maxLeadFrames =
                std::min<long long>(std::max(maxPrediction, 0) / USERCMD_MSEC + 1, USERCMD_RING - 1);
            if (timeLead < 0 || timeLead > maxPrediction || frameLead < 0 || frameLead > maxLeadFrames) {
                // The client is behind the snapshot or too far ahead of it, so it takes over the
                // server's position instead of drifting back. The stored time offsets are limited
                // as well, or they could push it straight out of range again.
                gameFrame = snapshotGameFrame;
                gameTime = snapshotGameTime;
                gameTimeResidual = Clamp(gameTimeResidual, -maxPrediction, maxPrediction);
                clientPredictTime = Clamp(clientPredictTime, -maxPrediction, maxPrediction);
            }
            const int minPrediction = koAsyncNetwork::clientPrediction.GetInteger();
            // Moves the prediction one millisecond per snapshot: up when our commands reach the
            // server with less than the wanted margin, otherwise down. With a minimum of 10, an
            // aheadOfServer of 5 raises it. Small steps keep single late packets from making the
            // game jerk.
            clientPrediction += aheadOfServer < minPrediction ? 1 : -1;
            clientPrediction = Clamp(clientPrediction, minPrediction, maxPrediction);
            // Measures how far gameTime lies from where it should be and corrects about a quarter
            // of it. With gameTime 5000, snapshot time 4900 and prediction 60, delta is 40 and
            // clientPredictTime falls by 11, so commands come later. A delta of -40 raises it by
            // 11. The extra 1 keeps differences under 4, which the division turns into 0, from
            // being left uncorrected.
            const int delta = gameTime - (snapshotGameTime + clientPrediction);
            clientPredictTime += -(delta / 4) + (delta < 0 ? 1 : -1);
            lastSnapshotTime = clientTime;
            if (verbose == 2) {
                common->Printf("received snapshot, gameInitId = %d, gameFrame = %d, gameTime = %d\n",
                               gameInitId, gameFrame, gameTime);
                if (numDuplicated != 0) {
                    common->Printf("server duplicated %d user commands before snapshot %d\n", numDuplicated,
                                   snapshotGameFrame);
                }
            }
            break;
        }
        default:
            // Mends a fault: each such message printed a line, so a server
            // could fill the console and the log without bound.
            PrintServerText(va("unknown unreliable server message %d", kind));
            break;
    }
}

void koAsyncClient::SetFlaggedCVarsFromDict(const koDict& dict, int flags) {
    // Mends a fault: server data set any cvar it named, protected ones
    // included; it may only set the cvars it is about.
    for (int i = 0; i < dict.GetNumKeyVals(); i++) {
        const koKeyValue* kv = dict.GetKeyVal(i);
        // A name that is not registered here is passed over, so a server's dictionary does not
        // create new cvars.
        const koCVar* var = cvarSystem->Find(kv->GetKey().c_str());
        if (var != nullptr && (var->GetFlags() & flags) != 0 &&
            (var->GetFlags() & (CVF_READONLY | CVF_INIT)) == 0) {
            cvarSystem->SetCVarString(kv->GetKey().c_str(), kv->GetValue().c_str());
        }
    }
}

// Handles the reliable messages that the channel has ready, one after another, using a single
// buffer. Runs on each accepted packet before its unreliable part is read.
void koAsyncClient::ProcessReliableServerMessages() {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    // A disconnect or a stop inside the loop shuts the channel down, which
    // empties its queue and ends the loop.
    while (channel.GetReliableMessage(msg)) {
        const int kind = msg.ReadByte();
        switch (kind) {
            case SERVER_RELIABLE_MESSAGE_PURE:
                ProcessReliableMessagePure(msg);
                break;
            case SERVER_RELIABLE_MESSAGE_RELOAD:
                if (koAsyncNetwork::verbose.GetBool()) {
                    common->Printf("got MESSAGE_RELOAD from server\n");
                }
                // Appended, not run on the spot: reconnecting at once would tear down the channel
                // while this loop is still reading from it.
                cmdSystem->BufferCommandText(EXEC_APPEND, "reconnect\n");
                break;
            case SERVER_RELIABLE_MESSAGE_CLIENTINFO: {
                const int number = msg.ReadByte();
                // Mends a fault: a client number from the packet indexed the user info table unchecked.
                if (number < 0 || number >= MAX_ASYNC_CLIENTS) {
                    common->Warning("client info for client %d ignored", number);
                    break;
                }
                koDict& info = serverSession->UserInfo(number);
                const bool delta = msg.ReadBits(1) == 1;
                // One bit says whether the data is a difference from what we hold or a full set.
                // For a difference the same dictionary is both base and target, so it has to be
                // exactly what the server last assumed.
                msg.ReadDeltaDict(info, delta ? &info : nullptr);
                // Kept within what a server keeps of all players', so that
                // a server adding keys cannot grow the client without end.
                // Each on its own: a server sharing the budget out anew may
                // send one player's larger share before another's smaller.
                if (Net_FitDict(info, MAX_WELCOME_USERINFO_BYTES, MAX_USERINFO_KEY_CHARS) &&
                    !userInfoCutReported) {
                    userInfoCutReported = true;
                    common->Warning(
                        "server sent user info for client %d beyond the %d bytes of all players': cut",
                        number, MAX_WELCOME_USERINFO_BYTES);
                }
                if (number == clientNum) {
                    common->DPrintf("local user info modified by server\n");
                    SetFlaggedCVarsFromDict(info, CVF_USERINFO);
                    // The values have just come from the server. Left set, the flag would make
                    // RunFrame send them straight back.
                    cvarSystem->ClearModifiedFlags(CVF_USERINFO);
                }
                if (game != nullptr) {
                    game->ApplyUserInfo(number, &info, true, false);
                }
                break;
            }
            case SERVER_RELIABLE_MESSAGE_SYNCEDCVARS: {
                koDict& synced = serverSession->SyncedCVars();
                msg.ReadDeltaDict(synced, &synced);
                if (Net_FitDict(synced, MAX_SYNCED_CVAR_BYTES, MAX_NET_STRING) && !syncedCVarsCutReported) {
                    syncedCVarsCutReported = true;
                    common->Warning("server sent synced cvars over %d bytes: cut", MAX_SYNCED_CVAR_BYTES);
                }
                SetFlaggedCVarsFromDict(synced, CVF_NETSYNC);
                // Tested after the server's values are in place, so that the answer takes them
                // into account.
                if (!koAsyncNetwork::AreCheatsEnabled()) {
                    cvarSystem->ResetFlaggedVariables(CVF_CHEAT);
                }
                break;
            }
            case SERVER_RELIABLE_MESSAGE_PRINT: {
                char text[MAX_NET_STRING];
                msg.ReadString(text, sizeof(text));
                PrintServerText(text);
                break;
            }
            case SERVER_RELIABLE_MESSAGE_DISCONNECT: {
                const int number = msg.ReadLong();
                char reason[MAX_NET_STRING];
                ReadLocalizedServerString(msg, reason, sizeof(reason));
                Net_CleanPeerLines(reason, reason, sizeof(reason));
                // A message about our own slot ends the game, with the reason shown over the main
                // menu. For another player's slot it is announced, and that player's information
                // is cleared.
                if (number == clientNum) {
                    if (session != nullptr) {
                        session->Stop();
                    }
                    ShowConnectionEnd(reason, Net_Translate("#str_04319"));
                    if (session != nullptr) {
                        session->StartMenu();
                    }
                } else if (number >= 0 && number < MAX_ASYNC_CLIENTS) {
                    PrintServerText(va("client %d %s", number, reason));
                    // Mends a fault: quotes or separators in a peer's name or
                    // reason broke out of the quoted argument into commands.
                    char name[MAX_NET_STRING];
                    char cleanReason[MAX_NET_STRING];
                    Net_CleanPeerText(serverSession->UserInfo(number).GetText("ui_name", ""), name,
                                      sizeof(name));
                    Net_CleanPeerText(reason, cleanReason, sizeof(cleanReason));
                    cmdSystem->BufferCommandText(EXEC_NOW, va("addChatLine \"%s^0 %s\"", name, cleanReason));
                    // Comes last, because the name for the chat line is read from this dictionary.
                    serverSession->UserInfo(number).Clear();
                }
                break;
            }
            case SERVER_RELIABLE_MESSAGE_APPLYSNAPSHOT: {
                const int sequence = msg.ReadLong();
                if (game != nullptr && !game->ApplySnapshot(clientNum, sequence)) {
                    if (session != nullptr) {
                        session->Stop();
                    }
                    // The session is stopped before the error is raised. Without this snapshot
                    // applied, later ones could not be built on it.
                    common->Error("couldn't apply snapshot %d", sequence);
                }
                break;
            }
            case SERVER_RELIABLE_MESSAGE_ENTERGAME:
                // The server lets us into the game, so it needs our settings now. Clearing the
                // flag afterwards keeps RunFrame from sending the same ones again.
                SendUserInfoToServer();
                if (game != nullptr) {
                    game->ApplyUserInfo(clientNum, &serverSession->UserInfo(clientNum), true, false);
                }
                cvarSystem->ClearModifiedFlags(CVF_USERINFO);
                break;
            default:
                if (game != nullptr) {
                    // Kinds not handled above belong to the game. It gets the message with the
                    // kind byte already read.
                    game->ClientGameMessage(clientNum, msg);
                }
                break;
        }
    }
}

// Prints text from the server line by line, each line paid for from a budget that refills with
// time. Lines the budget does not cover are counted, and ReportHeldBackPrints tells their number
// later.
void koAsyncClient::PrintServerText(const char* text) {
    // Mends a fault: a server's text reached the terminal with its escapes
    // and carriage returns, which rewrite what the console shows, and
    // without bound, so a server could flood the console.
    char clean[MAX_NET_STRING];
    Net_CleanPeerLines(text, clean, sizeof(clean));
    const int now = Sys_Milliseconds();
    for (char* line = clean; line != nullptr;) {
        char* next = strchr(line, '\n');
        if (next != nullptr) {
            *next++ = '\0';
        }
        // Long lines cost more, because the console wraps them over several rows. At 80 characters
        // per row, a line of 200 costs 1 + 2 = 3. The newline has already been replaced, so the
        // length is that of this line alone.
        const int cost = 1 + static_cast<int>(strlen(line)) / SERVER_PRINT_LINE_CHARS;
        if (printBudget.Spend(now, SERVER_PRINT_LINES_PER_SECOND, SERVER_PRINT_BURST, cost)) {
            common->Printf("%s\n", line);
        } else {
            printsHeldBack.Hold(now);
        }
        line = next;
    }
}

// Called every frame, so the count of held lines is still reported when the server sends nothing
// more.
void koAsyncClient::ReportHeldBackPrints(int now) {
    const int held = printsHeldBack.TakeDue(now);
    if (held > 0) {
        common->Printf("%d lines from the server left out\n", held);
    }
}

// Reads a string that may be a key in the language table. The translation lookup hands back the
// very pointer it was given when there is no entry, so comparing pointers shows whether one was
// found.
void koAsyncClient::ReadLocalizedServerString(const koBitMsg& msg, char* out, int maxLen) {
    if (maxLen <= 0) {
        return;
    }
    msg.ReadString(out, maxLen);
    const char* translated = Net_Translate(out);
    if (translated != out) {
        koStr::Copynz(out, translated, maxLen - 1);
    } else if (maxLen >= 2) {
        // Cuts an untranslated text one character shorter than the buffer would allow: with maxLen
        // 1024 at most 1022 characters stay. A buffer of one byte is left as ReadString filled it.
        out[maxLen - 2] = '\0';
    }
}

void koAsyncClient::ProcessPrintMessage(const netadr_t from, const koBitMsg& msg) {
    const int type = msg.ReadLong();
    int reason = 0;
    // The reason number is present in refusals only and stands before the text, so it has to be
    // read first or the text would start four bytes early.
    if (type == SERVER_PRINT_GAMEDENY) {
        reason = msg.ReadLong();
    }
    char text[MAX_NET_STRING];
    ReadLocalizedServerString(msg, text, sizeof(text));
    Net_CleanPeerLines(text, text, sizeof(text));
    // The remote console's answers are what its operator asked for: shown
    // whole, however long; any other print shares the server text's bound.
    if (type == SERVER_PRINT_RCON && IsRconReplySource(from) && from.port == lastRconAddress.port) {
        common->Printf("%s\n", text);
    } else {
        PrintServerText(text);
    }
    if (guiNetMenu != nullptr) {
        guiNetMenu->SetStateString("status", text);
    }
    // Mends a fault: a print from any port of the server's host, or from a
    // remote console, raised the refusal box, the password prompt or a
    // reconnect, in game too; only the server's own socket may.
    if (!IsServerSocket(from)) {
        return;
    }
    if (type == SERVER_PRINT_GAMEDENY) {
        // A password is wanted. The prompt waits for the player, and packets that came in
        // meanwhile are dropped, since they answer the old password. With an entry the state stays
        // as it was, and SetupConnection sends the new password with its next request. A cancelled
        // prompt, or no session to show one, disconnects.
        if (reason == 1) {
            const char* entry = session != nullptr
                                    ? session->MessageBox(MSGBOX_PROMPT, Net_Translate("#str_04321"), text,
                                                          true, "passprompt_ok")
                                    : nullptr;
            ClearPendingPackets();
            if (guiNetMenu != nullptr) {
                guiNetMenu->SetStateString("status", Net_Translate("#str_04322"));
            }
            if (entry != nullptr) {
                cvarSystem->SetCVarString("password", "");
                cvarSystem->SetCVarString("password", entry);
            } else {
                cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
            }
        } else if (reason == 3) {
            if (session != nullptr) {
                session->MessageBox(MSGBOX_OK, text, Net_Translate("#str_04323"), true);
            }
            ClearPendingPackets();
            cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
        }
    } else if (type == SERVER_PRINT_BADCHALLENGE && clientState >= CS_CONNECTING) {
        // The server no longer accepts our challenge, so the handshake starts over for a new one.
        // While still challenging there is none to replace, and the normal resend goes on.
        cmdSystem->BufferCommandText(EXEC_NOW, "reconnect");
    }
}

// Ends the game on the server's word, sent outside the channel. The packet must come from the
// server's exact socket, and once channel packets have been seen, they must have been missing for
// CHANNEL_QUIET_MSEC. Before the first of them it is obeyed at once.
void koAsyncClient::ProcessDisconnectMessage(const netadr_t from, const koBitMsg&) {
    if (clientState == CS_DISCONNECTED) {
        common->Printf("Disconnect packet while not connected.\n");
        return;
    }
    // Mends a fault: any other program on the server's host could send this
    // packet and end the connection; only the server's own socket may.
    if (!Sys_CompareNetAdrBase(from, serverAddress) || from.port != serverAddress.port) {
        common->Printf("Disconnect packet from unknown server.\n");
        return;
    }
    // Mends a fault: a stranger forging the server's address and port ended
    // the game. The server sends this only to a peer it has stopped serving,
    // so while its channel packets still arrive the packet is not its own.
    if (clientState >= CS_CONNECTED && lastPacketTime > 0 &&
        clientTime - lastPacketTime < CHANNEL_QUIET_MSEC) {
        common->Printf("Disconnect packet from unknown server.\n");
        return;
    }
    if (session != nullptr) {
        session->Stop();
    }
    ShowConnectionEnd(Net_Translate("#str_04320"), nullptr);
    if (session != nullptr) {
        session->StartMenu();
    }
}

// The session takes a plain function as its handler, so this static one passes the command on to
// the single client object.
const char* koAsyncClient::HandleGuiCommand(const char* cmd) {
    return koAsyncNetwork::client.HandleGuiCommandInternal(cmd);
}

// An empty string tells the session that the command was handled, null that it is unknown. Both
// ways of aborting run the disconnect at once.
const char* koAsyncClient::HandleGuiCommandInternal(const char* cmd) {
    if (cmd != nullptr && (strcmp(cmd, "abort") == 0 || strcmp(cmd, "pure_abort") == 0)) {
        common->DPrintf("connection aborted\n");
        cmdSystem->BufferCommandText(EXEC_NOW, "disconnect");
        return "";
    }
    common->DWarning("koAsyncClient::HandleGuiCommand: unknown cmd %s", cmd != nullptr ? cmd : "");
    return nullptr;
}

// ---------------------------------------------------------------------------
// Sending

void koAsyncClient::WriteUnreliableHeader(koBitMsg& msg, int initId) const {
    // Opens every unreliable message to the server. The first and last number tell it which of its
    // messages and snapshots have reached us, and the middle one which game we are in. The order
    // is fixed by the protocol.
    msg.WriteLong(serverMessageSequence);
    msg.WriteLong(initId);
    msg.WriteLong(snapshotSequence);
}

// Without an active channel the message is dropped quietly, so callers need no test of their own.
// A message too long for one packet has its remaining fragments sent right here, so none are left
// over for the next call.
void koAsyncClient::SendUnreliable(koBitMsg& msg) {
    if (!channel.IsActive()) {
        return;
    }
    channel.SendMessage(clientPort, clientTime, msg);
    // Bounded: a message of at most 16384 bytes has at most 13 fragments.
    for (int i = 0; i < 64 && channel.UnsentFragmentsLeft(); i++) {
        channel.SendNextFragment(clientPort, clientTime);
    }
}

// A full queue means that the server has stopped confirming messages. Losing one would break their
// order, so the connection is given up with an error.
void koAsyncClient::SendReliable(const koBitMsg& msg) {
    if (!channel.SendReliableMessage(msg)) {
        common->Error("client->server reliable messages overflow\n");
    }
}

// Takes one command from the input, stamps it, stores it in the ring for prediction and sends it
// together with some earlier ones, so that a lost packet need not cost a command.
void koAsyncClient::SendUsercmdsToServer() {
    if (koAsyncNetwork::verbose.GetInteger() == 2) {
        common->Printf("sending usercmd to server: gameInitId = %d, gameFrame = %d, gameTime = %d\n",
                       gameInitId, gameFrame, gameTime);
    }
    usercmd_t cmd = {};
    if (usercmdGen != nullptr) {
        cmd = usercmdGen->GetDirectUsercmd();
    }
    // Stamped after the input was read, as that overwrites the whole command, and before storing,
    // as both the prediction and the send loop use the stored copy.
    cmd.gameFrame = gameFrame;
    cmd.gameTime = gameTime;
    userCmds[gameFrame & (USERCMD_RING - 1)][clientNum] = cmd;

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    WriteUnreliableHeader(msg, gameInitId);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_USERCMD);
    msg.WriteShort(clientPrediction);
    // The backup count comes on top of the new command. A backup of 2 at gameFrame 100 sends
    // three: frames 98, 99 and 100.
    const int numUsercmds =
        Clamp(koAsyncNetwork::clientUsercmdBackup.GetInteger(), 0, MAX_USERCMD_BACKUP) + 1;
    msg.WriteLong(gameFrame);
    msg.WriteByte(numUsercmds);
    const usercmd_t* last = nullptr;
    // Oldest first, because each command is written as its difference from the one before; the
    // first has none and is written against null. Near the start of a game the earlier slots hold
    // the zeros left by InitGame.
    for (int i = gameFrame - numUsercmds + 1; i <= gameFrame; i++) {
        const usercmd_t& c = userCmds[i & (USERCMD_RING - 1)][clientNum];
        koAsyncNetwork::WriteUserCmdDelta(msg, c, last);
        last = &c;
    }
    SendUnreliable(msg);
}

// Sends a packet with nothing but the header, to keep the connection alive and confirm what was
// received. Forcing skips the interval, and mapLoad puts ID_MAP_LOAD in place of the game
// identifier.
void koAsyncClient::SendEmptyToServer(bool force, bool mapLoad) {
    // Guards against a clock that went back. With a last send at 5000 and realTime at 1000 the
    // difference would be -4000, and nothing would be sent until the clock had caught up.
    if (lastEmptyTime > realTime) {
        lastEmptyTime = realTime;
    }
    if (!force && realTime - lastEmptyTime < EMPTY_RESEND_MSEC) {
        return;
    }
    if (koAsyncNetwork::verbose.GetInteger() != 0) {
        common->Printf("sending empty to server, gameInitId = %d\n", mapLoad ? ID_MAP_LOAD : gameInitId);
    }
    // Three longs and a byte take 13 bytes, and the ping response adds one more long, so 64 is
    // enough for both.
    byte buffer[64];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    WriteUnreliableHeader(msg, mapLoad ? ID_MAP_LOAD : gameInitId);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
    SendUnreliable(msg);
    lastEmptyTime = realTime;
}

void koAsyncClient::SendPingResponseToServer(int time) {
    if (koAsyncNetwork::verbose.GetInteger() == 2) {
        common->Printf("sending ping response to server, gameInitId = %d\n", gameInitId);
    }
    byte buffer[64];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    WriteUnreliableHeader(msg, gameInitId);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE);
    msg.WriteLong(time);
    SendUnreliable(msg);
}

// Sends the player's settings as a difference from what the server already has. Nothing goes out
// before the connection is made.
void koAsyncClient::SendUserInfoToServer() {
    if (clientState < CS_CONNECTED) {
        return;
    }
    koDict info;
    const koDict* vars = cvarSystem->MoveCVarsToDict(CVF_USERINFO);
    if (vars != nullptr) {
        info = *vars;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    Net_InitMessage(msg, buffer, sizeof(buffer));
    msg.WriteByte(CLIENT_RELIABLE_MESSAGE_CLIENTINFO);
    // The base is the copy from the last exchange, which the server holds as well. It is replaced
    // after writing; doing so earlier would make the difference empty and the server would miss
    // the change.
    msg.WriteDeltaDict(info, &serverSession->UserInfo(clientNum));
    SendReliable(msg);
    serverSession->UserInfo(clientNum) = info;
}

// Wraps a message of the game in one of ours, with a kind byte in front. Before play begins it is
// dropped without a word.
void koAsyncClient::SendReliableGameMessage(const koBitMsg& msg) {
    if (clientState < CS_IN_GAME) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    Net_InitMessage(out, buffer, sizeof(buffer));
    out.WriteByte(CLIENT_RELIABLE_MESSAGE_GAME);
    out.WriteData(msg.GetReadData(), msg.GetCurSize());
    // The kind byte can push a message of nearly full size over the limit. It is dropped whole,
    // since the server could not read a cut one.
    if (out.HasOverflowed()) {
        common->Warning("reliable game message too long, dropped");
        return;
    }
    SendReliable(out);
}

// Prepares the commands for a frame about to be predicted, giving DuplicateUsercmd each client's
// previous slot along with the current one. Frames must therefore be handled in rising order. For
// frame 0 the mask turns -1 into the last slot of the ring, so the index stays valid.
void koAsyncClient::DuplicateUsercmds(int frame, int time) {
    const int previous = (frame - 1) & (USERCMD_RING - 1);
    const int current = frame & (USERCMD_RING - 1);
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        koAsyncNetwork::DuplicateUsercmd(userCmds[previous][i], userCmds[current][i], frame, time);
    }
}

// ---------------------------------------------------------------------------
// Statistics

int koAsyncClient::GetPrediction() const {
    // Without a connection the answer is -1, which sets it apart from a true 0. The time and rate
    // queries below follow the same rule.
    return clientState < CS_CONNECTED ? -1 : clientPrediction;
}

int koAsyncClient::GetTimeSinceLastPacket() const {
    // After the connect response and before the first sequenced packet, lastPacketTime is -9999,
    // so the result is large: with clientTime 3000 it is 12999.
    return clientState < CS_CONNECTED ? -1 : clientTime - lastPacketTime;
}

int koAsyncClient::GetOutgoingRate() const {
    return clientState < CS_CONNECTED ? -1 : channel.GetOutgoingRate();
}

int koAsyncClient::GetIncomingRate() const {
    return clientState < CS_CONNECTED ? -1 : channel.GetIncomingRate();
}

float koAsyncClient::GetOutgoingCompression() const {
    // Compression and packet loss give 0 when not connected, unlike the rates, so a caller cannot
    // tell that case from a real zero.
    return clientState < CS_CONNECTED ? 0.0f : channel.GetOutgoingCompression();
}

float koAsyncClient::GetIncomingCompression() const {
    return clientState < CS_CONNECTED ? 0.0f : channel.GetIncomingCompression();
}

float koAsyncClient::GetIncomingPacketLoss() const {
    return clientState < CS_CONNECTED ? 0.0f : channel.GetIncomingPacketLoss();
}
