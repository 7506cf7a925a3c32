// Questions the client asks without a connection: single server infos, the
// LAN broadcast, the master's server list, and the remote console.

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/async/AsyncClient.h"
#include "framework/async/AsyncNetwork.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "sys/Sys.h"

namespace {

// Mends a fault: anyone may answer a scan, and the keys, values and player
// names of the answer went to the console and the browser as they came,
// terminal escapes and line breaks included. Quotes and ';' are shown as
// they are; no command is made of these texts.
void CleanServerInfo(koDict& info) {
    koDict clean;
    for (int i = 0; i < info.GetNumKeyVals(); i++) {
        const koKeyValue* kv = info.GetKeyVal(i);
        char key[MAX_NET_STRING];
        char value[MAX_NET_STRING];
        Net_CleanPeerShown(kv->GetKey().c_str(), key, sizeof(key));
        Net_CleanPeerShown(kv->GetValue().c_str(), value, sizeof(value));
        clean.Set(key, value);
    }
    info = clean;
}

}  // namespace

void koAsyncClient::GetServerInfo(const netadr_t address) {
    if (!InitPort()) {
        return;
    }
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    serverList.NoteQuery(address);
    Net_BeginConnectionless(msg, "getInfo");
    msg.WriteLong(serverList.GetChallenge());
    clientPort.SendPacket(address, msg.GetReadData(), msg.GetCurSize());
}

void koAsyncClient::GetServerInfo(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        if (active) {
            GetServerInfo(serverAddress);
        } else if (koAsyncNetwork::server.IsActive()) {
            koAsyncNetwork::server.PrintLocalServerInfo();
        } else {
            common->Printf("no server found\n");
        }
        return;
    }
    netadr_t address = {};
    if (!Sys_StringToNetAdr(text, &address, true)) {
        common->Printf("Couldn't get server address for \"%s\"\n", text);
        return;
    }
    if (address.port == 0) {
        address.port = PORT_SERVER;
    }
    GetServerInfo(address);
}

void koAsyncClient::GetLANServers() {
    if (!InitPort()) {
        return;
    }
    koAsyncNetwork::LANServer.SetBool(true);
    serverList.SetupLANScan();
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    Net_BeginConnectionless(msg, "getInfo");
    msg.WriteLong(serverList.GetChallenge());
    for (int i = 0; i < LAN_SCAN_PORTS; i++) {
        netadr_t broadcast = {};
        broadcast.type = NA_BROADCAST;
        broadcast.port = static_cast<unsigned short>(PORT_SERVER + i);
        clientPort.SendPacket(broadcast, msg.GetReadData(), msg.GetCurSize());
    }
}

void koAsyncClient::GetNETServers() {
    koAsyncNetwork::LANServer.SetBool(false);
    serverList.Clear();
    serverList.NetScan();
    serverList.StartServers(true);
    netadr_t master;
    if (!koAsyncNetwork::GetMasterAddress(0, master) || master.type == NA_BAD) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    Net_BeginConnectionless(msg, "getServers");
    msg.WriteLong(ASYNC_PROTOCOL_VERSION);
    msg.WriteString(cvarSystem->GetCVarString("fs_game"));
    msg.WriteBits(cvarSystem->GetCVarInteger("gui_filter_password") & 3, 2);
    msg.WriteBits(cvarSystem->GetCVarInteger("gui_filter_players") & 3, 2);
    msg.WriteBits(cvarSystem->GetCVarInteger("gui_filter_gameType") & 3, 2);
    clientPort.SendPacket(master, msg.GetReadData(), msg.GetCurSize());
}

void koAsyncClient::ProcessServersListMessage(const netadr_t from, const koBitMsg& msg) {
    // Mends a fault: any program on the master's host could send lists at
    // any time; a list is taken only from the socket the client asked, and
    // only while it waits for one.
    const netadr_t master = koAsyncNetwork::GetMasterAddress();
    if (!Sys_CompareNetAdrBase(master, from) || master.port != from.port) {
        common->DPrintf("received a server list from %s - not a valid master\n", Sys_NetAdrToString(from));
        return;
    }
    if (!serverList.ListAwaited()) {
        common->DPrintf("server list from %s not awaited: ignored\n", Sys_NetAdrToString(from));
        return;
    }
    // Each entry takes 6 bytes; reading stops at the end of the data.
    while (msg.GetUnreadSize() > 0) {
        const int a = msg.ReadByte();
        const int b = msg.ReadByte();
        const int c = msg.ReadByte();
        const int d = msg.ReadByte();
        const int port = msg.ReadUShort();
        serverList.AddServer(serverList.Num(), va("%i.%i.%i.%i:%i", a, b, c, d, port));
    }
}

void koAsyncClient::ProcessInfoResponseMessage(const netadr_t from, const koBitMsg& msg) {
    const bool verbose = from.type == NA_LOOPBACK || cvarSystem->GetCVarBool("developer");
    networkServer_t entry;
    entry.address = from;
    entry.ping = 0;
    entry.scanId = 0;
    entry.clientCount = 0;
    memset(entry.clientNames, 0, sizeof(entry.clientNames));
    memset(entry.clientPings, 0, sizeof(entry.clientPings));
    memset(entry.clientRates, 0, sizeof(entry.clientRates));
    entry.challenge = msg.ReadLong();
    const int protocol = msg.ReadLong();
    // Only answers the browser still waits for are read or printed: anyone
    // may send answers, to any scan that is over or never was.
    if (!serverList.AcceptAnswer(from, entry.challenge)) {
        return;
    }
    if (protocol != ASYNC_PROTOCOL_VERSION) {
        common->Printf("server %s ignored - protocol %d.%d, expected %d.%d\n", Sys_NetAdrToString(from),
                       protocol >> 16, protocol & 0xffff, ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR);
        return;
    }
    msg.ReadDeltaDict(entry.serverInfo, nullptr);
    CleanServerInfo(entry.serverInfo);
    if (verbose) {
        common->Printf("server IP = %s\n", Sys_NetAdrToString(from));
        entry.serverInfo.Print();
    }
    // At most 32 entries fit the record; a message that ends early reads -1.
    for (int index = msg.ReadByte(); index >= 0 && index < MAX_ASYNC_CLIENTS; index = msg.ReadByte()) {
        if (entry.clientCount >= MAX_ASYNC_CLIENTS) {
            break;
        }
        const int n = entry.clientCount;
        entry.clientPings[n] = static_cast<int16_t>(msg.ReadShort());
        entry.clientRates[n] = msg.ReadLong();
        msg.ReadString(entry.clientNames[n], sizeof(entry.clientNames[n]));
        Net_CleanPeerShown(entry.clientNames[n], entry.clientNames[n], sizeof(entry.clientNames[n]));
        if (verbose) {
            common->Printf("client %2d: %s, ping = %d, rate = %d\n", index, entry.clientNames[n],
                           entry.clientPings[n], entry.clientRates[n]);
        }
        entry.clientCount++;
    }
    entry.osMask = msg.ReadLong();
    const int index = serverList.InfoResponse(entry);
    common->Printf("%d: server %s - protocol %d.%d - %s\n", index, Sys_NetAdrToString(from),
                   ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR, entry.serverInfo.GetText("si_name", ""));
}

void koAsyncClient::ListServers() {
    for (int i = 0; i < serverList.Num(); i++) {
        const networkServer_t& server = serverList[i];
        common->Printf("%3d: %s %dms (%s)\n", i, server.serverInfo.GetText("si_name", ""), server.ping,
                       Sys_NetAdrToString(server.address));
    }
}

void koAsyncClient::ClearServers() {
    serverList.Clear();
}

void koAsyncClient::RemoteConsole(const char* command) {
    if (!InitPort()) {
        return;
    }
    netadr_t address = {};
    if (active) {
        address = serverAddress;
    } else if (!Sys_StringToNetAdr(koAsyncNetwork::clientRemoteConsoleAddress.GetString(), &address, true)) {
        common->Printf("Couldn't resolve remote console address \"%s\"\n",
                       koAsyncNetwork::clientRemoteConsoleAddress.GetString());
        return;
    }
    if (address.port == 0) {
        address.port = PORT_SERVER;
    }
    lastRconAddress = address;
    lastRconTime = realTime;
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.SetOverflowAllowed(true);
    Net_BeginConnectionless(msg, "rcon");
    msg.WriteString(koAsyncNetwork::clientRemoteConsolePassword.GetString());
    msg.WriteString(command != nullptr ? command : "");
    clientPort.SendPacket(address, msg.GetReadData(), msg.GetCurSize());
}
