#include <sodium.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "framework/Game.h"
#include "framework/async/AsyncNetwork.h"
#include "framework/async/AsyncServer.h"
#include "framework/async/ServerSession.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "library/Str.h"
#include "sys/Sys.h"

namespace {

const int MAX_PASSWORD_CHARS = 16;
const int MAX_GUID_CHARS = 11;
const int MAX_INFO_NAME_CHARS = 31;
// getInfo answers one address may get per second; enough for any browser.
const int INFO_WINDOW_MSEC = 1000;
const int INFO_PER_WINDOW = 8;
bool SameAddress(const netadr_t& a, const netadr_t& b) {
    return Sys_CompareNetAdrBase(a, b) && a.port == b.port;
}

// Letter case does not count; a near miss takes as long to compare as a wild guess.
bool PasswordsMatch(const char* given, const char* expected) {
    const size_t a = strlen(given);
    const size_t b = strlen(expected);
    const size_t n = a > b ? a : b;
    unsigned diff = static_cast<unsigned>(a ^ b);
    const auto lower = [](unsigned c) { return c + (static_cast<unsigned>(c - 'A' < 26u) << 5); };
    for (size_t i = 0; i < n; i++) {
        const unsigned x = i < a ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned y = i < b ? static_cast<unsigned char>(expected[i]) : 0;
        diff |= lower(x) ^ lower(y);
    }
    return diff == 0;
}

void RConRedirect(const char* text) {
    koAsyncNetwork::server.RemoteConsoleOutput(text);
}

}  // namespace

int koAsyncServer::ChallengeFor(const netadr_t& from, int clientId, int slot) const {
    // The identifier as "connect" carries it, in 16 bits.
    const uint16_t id = static_cast<uint16_t>(clientId);
    const uint32_t time = static_cast<uint32_t>(slot);
    unsigned char input[4 + 2 + 2 + 4];
    memcpy(input, from.ip, 4);
    input[4] = static_cast<unsigned char>(from.port & 0xff);
    input[5] = static_cast<unsigned char>(from.port >> 8);
    input[6] = static_cast<unsigned char>(id & 0xff);
    input[7] = static_cast<unsigned char>(id >> 8);
    for (int i = 0; i < 4; i++) {
        input[8 + i] = static_cast<unsigned char>(time >> (8 * i));
    }
    static_assert(sizeof(challengeKey) == crypto_shorthash_KEYBYTES, "challenge key size");
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, input, sizeof(input), challengeKey);
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        value |= static_cast<uint32_t>(hash[i]) << (8 * i);
    }
    return static_cast<int>(value);
}

int koAsyncServer::SlotsPerAddress() const {
    // The slots a peer can get: "si_maxPlayers" is the menu's suggestion and
    // the game's to enforce through its admission answer, not the engine's.
    int open = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        open += IsBotOrLocal(i) ? 0 : 1;
    }
    // Everyone behind one router can play; one host alone cannot fill the
    // server.
    return open > 1 ? open - 1 : 1;
}

int koAsyncServer::PendingSlotsOf(const netadr_t& from) const {
    int pending = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        const netadr_t& address = client.channel.GetRemoteAddress();
        if (client.clientState >= SCS_PUREWAIT && client.clientState < SCS_INGAME && !IsBotOrLocal(i) &&
            Sys_CompareNetAdrBase(from, address) && !SameAddress(from, address)) {
            pending++;
        }
    }
    return pending;
}

bool koAsyncServer::GiveUpSurplusPending(const netadr_t& asker) {
    // One slot at a time is on its way to a newcomer: a newcomer asking again
    // while it goes takes no second one.
    for (const serverClient_t& client : clients) {
        if (client.givenUp && client.clientState == SCS_DROPPED) {
            return false;
        }
    }
    int chosen = -1;
    int most = PENDING_SLOTS_PER_ADDRESS;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        const netadr_t& address = client.channel.GetRemoteAddress();
        if (client.clientState < SCS_PUREWAIT || client.clientState >= SCS_INGAME || IsBotOrLocal(i) ||
            Sys_CompareNetAdrBase(asker, address)) {
            continue;
        }
        // Its own socket's slot is one of the address's too.
        const int pending = PendingSlotsOf(address) + 1;
        // The oldest load of the address is the one nearest its bound.
        if (pending > most || (pending == most && chosen >= 0 &&
                               Sys_CompareNetAdrBase(address, clients[chosen].channel.GetRemoteAddress()) &&
                               client.playDeadline < clients[chosen].playDeadline)) {
            most = pending;
            chosen = i;
        }
    }
    if (chosen < 0) {
        return false;
    }
    DropTimedOut(chosen, true);
    clients[chosen].givenUp = true;
    return true;
}

uint32_t koAsyncServer::AddressHash(const netadr_t& from, bool withPort, int salt) const {
    unsigned char input[8] = {static_cast<unsigned char>(salt), static_cast<unsigned char>(from.type)};
    memcpy(input + 2, from.ip, sizeof(from.ip));
    if (withPort) {
        input[6] = static_cast<unsigned char>(from.port & 0xff);
        input[7] = static_cast<unsigned char>(from.port >> 8);
    }
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, input, sizeof(input), challengeKey);
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        value |= static_cast<uint32_t>(hash[i]) << (8 * i);
    }
    return value;
}

bool koAsyncServer::AllowInfoAnswer(const netadr_t from) {
    const int now = Sys_Milliseconds();
    infoCounter_t* counters[2];
    bool room = false;
    for (int row = 0; row < 2; row++) {
        infoCounter_t& counter = infoCounters[row][AddressHash(from, false, row) % INFO_SKETCH_COUNTERS];
        if (counter.count > 0 && (now - counter.time >= INFO_WINDOW_MSEC || now < counter.time)) {
            counter.count = 0;
        }
        room = room || counter.count < INFO_PER_WINDOW;
        counters[row] = &counter;
    }
    if (!room) {
        return false;
    }
    for (infoCounter_t* counter : counters) {
        if (counter->count == 0) {
            counter->time = now;
        }
        counter->count++;
    }
    return true;
}

void koAsyncServer::ProcessConnectionLessMessages() {
    if (serverPort.GetPort() == 0) {
        return;
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    netadr_t from;
    int size = 0;
    // Bounded so that a flood cannot hold the frame forever.
    for (int i = 0; i < 1024 && serverPort.GetPacket(from, buffer, size, sizeof(buffer)); i++) {
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.SetOverflowAllowed(true);
        msg.SetCurSize(size);
        msg.RewindRead();
        if (msg.ReadShort() == CONNECTIONLESS_MARKER) {
            ConnectionlessMessage(from, msg);
        }
    }
}

koAsyncServer::answerTrust_t koAsyncServer::BeginAnswer(answerTrust_t trust, int requestSize) {
    const answerTrust_t previous = answerTrust;
    answerTrust = trust;
    answerRequestSize = requestSize;
    return previous;
}

bool koAsyncServer::SpendAnswerBudget(answerTrust_t kind, int size) {
    const int now = Sys_Milliseconds();
    if (kind == ANSWER_QUERY) {
        return queryBudget.Spend(now, QUERY_BYTES_PER_SEC, QUERY_BURST_BYTES, size);
    }
    if (kind == ANSWER_RCON_OUTPUT) {
        return rconOutputBudget.Spend(now, RCON_OUTPUT_BYTES_PER_SEC, RCON_OUTPUT_BURST_BYTES, size);
    }
    return reflectionBudget.Spend(now, REFLECTION_BYTES_PER_SEC - QUERY_BYTES_PER_SEC,
                                  REFLECTION_BURST_BYTES - QUERY_BURST_BYTES, size);
}

bool koAsyncServer::SendAnswer(const netadr_t to, const byte* data, int size) {
    // A challenge answer no larger than its request reflects nothing, and
    // forged requests must not use up what a player's own would need.
    if (answerTrust == ANSWER_NONE || answerTrust == ANSWER_PROVEN ||
        (answerTrust == ANSWER_CHALLENGE && size <= answerRequestSize)) {
        serverPort.SendPacket(to, data, size);
        return true;
    }
    bool allowed = false;
    if (answerTrust == ANSWER_RCON_OUTPUT) {
        // Output that the budget cannot take now waits its turn, in order; a
        // command whose output no longer fits loses the rest of it, not parts.
        if (rconOutput.empty() && SpendAnswerBudget(ANSWER_RCON_OUTPUT, size)) {
            serverPort.SendPacket(to, data, size);
            allowed = true;
        } else if (!rconOutputCut && rconOutputBytes + size <= RCON_OUTPUT_QUEUE_BYTES) {
            rconOutput.push_back({to, std::vector<byte>(data, data + size)});
            rconOutputBytes += size;
            allowed = true;
        } else {
            rconOutputCut = true;
        }
    } else {
        allowed = (answerTrust != ANSWER_UNPROVEN || size <= answerRequestSize) &&
                  SpendAnswerBudget(answerTrust, size);
        if (allowed) {
            serverPort.SendPacket(to, data, size);
        }
    }
    if (!allowed) {
        answersWithheld.Hold(Sys_Milliseconds());
    }
    ReportWithheld(Sys_Milliseconds());
    return allowed;
}

void koAsyncServer::ReportHeldBackChallengePrints(int now) {
    const int held = challengePrintsHeldBack.TakeDue(now);
    if (held > 0) {
        common->Printf("%d \"sending challenge\" lines left out\n", held);
    }
}

void koAsyncServer::SendQueuedRconOutput() {
    while (!rconOutput.empty()) {
        const queuedAnswer_t& next = rconOutput.front();
        const int size = static_cast<int>(next.packet.size());
        if (!SpendAnswerBudget(ANSWER_RCON_OUTPUT, size)) {
            return;
        }
        serverPort.SendPacket(next.to, next.packet.data(), size);
        rconOutputBytes -= size;
        rconOutput.pop_front();
    }
}

void koAsyncServer::ReportWithheld(int now) {
    // Printed while a remote console command's output is being sent, the
    // report would land in that output, in the middle of the text being cut.
    if (redirecting) {
        return;
    }
    const int withheld = answersWithheld.TakeDue(now);
    if (withheld > 0) {
        common->Warning(
            "%d answers withheld in the last second: over %d bytes a second, or larger than "
            "their request",
            withheld, REFLECTION_BYTES_PER_SEC);
    }
}

void koAsyncServer::ReportIgnoredRcon(int now) {
    const int ignored = rconIgnored.TakeDue(now);
    if (ignored > 0) {
        common->Warning("%d remote console attempts ignored in the last second: too many wrong passwords",
                        ignored);
    }
}

bool koAsyncServer::ConnectionlessMessage(const netadr_t from, const koBitMsg& msg) {
    char command[2048];
    msg.ReadString(command, sizeof(command));
    // A challenge request is how a sender proves its address, and a query
    // is answered at any size; both within the budget. A remote console
    // refusal is answered at any size too, so that an operator can tell a
    // wrong password from a server that is down.
    answerTrust_t trust = ANSWER_UNPROVEN;
    if (koStr::Icmp(command, "getInfo") == 0) {
        trust = ANSWER_QUERY;
    } else if (koStr::Icmp(command, "challenge") == 0) {
        trust = ANSWER_CHALLENGE;
    } else if (koStr::Icmp(command, "rcon") == 0) {
        trust = ANSWER_RCON;
    }
    const answerTrust_t previous = BeginAnswer(trust, msg.GetCurSize());
    bool ranCommand = false;
    if (koStr::Icmp(command, "getInfo") == 0) {
        ProcessGetInfoMessage(from, msg);
    } else if (koStr::Icmp(command, "rcon") == 0) {
        // Mends a fault: a map change asked for from inside a map load left the
        // server inside both loads, answering no one; the sender asks again afterwards.
        if (pacifying) {
            common->DPrintf("rcon from %s ignored while a map loads\n", Sys_NetAdrToString(from));
        } else {
            ranCommand = ProcessRemoteConsoleMessage(from, msg);
        }
    } else if (!active) {
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04849");
    } else if (koStr::Icmp(command, "challenge") == 0) {
        ProcessChallengeMessage(from, msg);
    } else if (koStr::Icmp(command, "connect") == 0) {
        ProcessConnectMessage(from, msg);
    } else if (koStr::Icmp(command, "pureClient") == 0) {
        ProcessPureMessage(from, msg);
    } else if (koStr::Icmp(command, "downloadRequest") == 0) {
        ProcessDownloadRequestMessage(from, msg);
    }
    EndAnswer(previous);
    return ranCommand;
}

void koAsyncServer::ProcessGetInfoMessage(const netadr_t from, const koBitMsg& msg) {
    if (!active) {
        return;
    }
    if (!AllowInfoAnswer(from)) {
        return;
    }
    common->DPrintf("Sending info response to %s\n", Sys_NetAdrToString(from));
    const int challenge = msg.ReadLong();

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "infoResponse");
    out.WriteLong(challenge);
    out.WriteLong(ASYNC_PROTOCOL_VERSION);
    out.WriteDeltaDict(serverSession->ServerInfo(), nullptr);
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (!AtLeastConnected(i)) {
            continue;
        }
        out.WriteByte(i);
        out.WriteShort(clients[i].clientPing);
        out.WriteLong(clients[i].channel.GetMaxOutgoingRate());
        // Readers keep 31 characters of a name; more would only make the
        // answer a larger echo of a small request.
        out.WriteString(serverSession->UserInfo(i).GetText("ui_name", "Player"), MAX_INFO_NAME_CHARS + 1);
    }
    out.WriteByte(MAX_ASYNC_CLIENTS);
    out.WriteLong(fileSystem->GetOSMask());
    if (out.HasOverflowed()) {
        common->Warning("koAsyncServer::ProcessGetInfoMessage: server info does not fit in a packet");
        return;
    }
    SendAnswer(from, out.GetReadData(), out.GetCurSize());
}

void koAsyncServer::PrintLocalServerInfo() {
    const koDict& info = serverSession->ServerInfo();
    common->Printf("server '%s' IP = %s\nprotocol %d.%d OS mask 0x%x\n", info.GetText("si_name"),
                   Sys_NetAdrToString(serverPort.GetAdr()), ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR,
                   fileSystem->GetOSMask());
    info.Print();
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (AtLeastConnected(i)) {
            // A name is the player's own text: no control bytes reach a terminal.
            char name[MAX_NET_STRING];
            Net_CleanPeerShown(serverSession->UserInfo(i).GetText("ui_name", "Player"), name, sizeof(name));
            common->Printf("client %2d: %s, ping = %d, rate = %d\n", i, name, clients[i].clientPing,
                           clients[i].channel.GetMaxOutgoingRate());
        }
    }
}

namespace {

int ChallengeSlotNow() {
    return Sys_Milliseconds() / koAsyncServer::CHALLENGE_SLOT_MSEC;
}

}  // namespace

// The challenge keeps no record: it is worked out again when the "connect"
// comes back, so askers with forged addresses fill no table, and only the
// socket that asked can have read its answer.
void koAsyncServer::ProcessChallengeMessage(const netadr_t from, const koBitMsg& msg) {
    const int clientId = msg.ReadLong();
    const int challenge = ChallengeFor(from, clientId, ChallengeSlotNow());
    // Mends a fault: forged requests from any number of addresses each
    // printed this line, thousands a second on the console and in the log.
    const int now = Sys_Milliseconds();
    if (challengePrints.Spend(now, CHALLENGE_PRINTS_PER_SEC * 1000, CHALLENGE_PRINT_BURST * 1000, 1000)) {
        common->Printf("sending challenge 0x%x to %s\n", challenge, Sys_NetAdrToString(from));
    } else {
        challengePrintsHeldBack.Hold(now);
    }
    // Forged requests may push a joiner's time out; then its ping goes unsaid.
    challengePing_t& sent = challengePings[static_cast<unsigned>(challenge) % CHALLENGE_PINGS];
    sent.challenge = challenge;
    sent.time = Sys_Milliseconds();

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "challengeResponse");
    out.WriteLong(challenge);
    out.WriteShort(serverId);
    out.WriteString(cvarSystem->GetCVarString("fs_game_base"), MAX_NET_STRING);
    out.WriteString(cvarSystem->GetCVarString("fs_game"), MAX_NET_STRING);
    SendAnswer(from, out.GetReadData(), out.GetCurSize());

    if (koAsyncNetwork::LANServer.GetBool() && !Sys_IsLANAddress(from)) {
        common->Printf("net_LANServer is enabled. Client %s is not a LAN address, will be rejected\n",
                       Sys_NetAdrToString(from));
    }
}

int koAsyncServer::ValidateChallenge(const netadr_t from, int challenge, int clientId) {
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        if (client.clientState == SCS_FREE) {
            continue;
        }
        // The slot's own socket only, as for the slot choice below.
        if (SameAddress(from, client.channel.GetRemoteAddress())) {
            if (serverTime - client.lastConnectTime < RECONNECT_GUARD_MSEC) {
                common->Printf("%s: reconnect rejected : too soon\n", Sys_NetAdrToString(from));
                return -1;
            }
            break;
        }
    }
    const int slot = ChallengeSlotNow();
    if (challenge != ChallengeFor(from, clientId, slot) &&
        challenge != ChallengeFor(from, clientId, slot - 1)) {
        PrintOOB(from, SERVER_PRINT_BADCHALLENGE, "#str_04840");
        return -1;
    }
    // Only the address the challenge went to can know it.
    if (answerTrust != ANSWER_NONE) {
        answerTrust = ANSWER_PROVEN;
    }
    for (int i = 0; i < MAX_CHALLENGES; i++) {
        if (challenges[i].state != CHALLENGE_FREE && SameAddress(from, challenges[i].address) &&
            challenges[i].challenge == challenge) {
            return i;
        }
    }
    // Records hold what a client's pure exchange has reached. Only a peer
    // that read its challenge gets here, so a free record or the oldest one
    // is taken at once. A record from before the last map change has a time
    // ahead of the clock and counts as the oldest.
    auto age = [this](const challenge_t& c) {
        if (c.state == CHALLENGE_FREE) {
            return INT_MAX;
        }
        const int a = serverTime - c.time;
        return a < 0 ? INT_MAX - 1 : a;
    };
    int index = 0;
    for (int i = 1; i < MAX_CHALLENGES; i++) {
        if (age(challenges[i]) > age(challenges[index])) {
            index = i;
        }
    }
    challenge_t& record = challenges[index];
    memset(&record, 0, sizeof(record));
    record.address = from;
    record.clientId = clientId;
    record.challenge = challenge;
    record.time = serverTime;
    record.pingTime = serverTime;
    record.state =
        koAsyncNetwork::LANServer.GetBool() && !Sys_IsLANAddress(from) ? CHALLENGE_LANONLY : CHALLENGE_OK;
    return index;
}

void koAsyncServer::ProcessConnectMessage(const netadr_t from, const koBitMsg& msg) {
    const int protocol = msg.ReadLong();
    const int OS = msg.ReadShort();
    if (protocol != ASYNC_PROTOCOL_VERSION) {
        PrintOOB(from, SERVER_PRINT_BADPROTOCOL,
                 va("server uses protocol %d.%d\n", ASYNC_PROTOCOL_MAJOR, ASYNC_PROTOCOL_MINOR));
        return;
    }
    const int checksum = msg.ReadLong();
    const int challenge = msg.ReadLong();
    const int clientId = msg.ReadShort();
    const int clientRate = msg.ReadLong();
    // Reads past the end give -1: a connect cut short would be admitted with
    // that as its identifier, which marks connectionless packets, and as its
    // rate. The guid and password strings must at least be terminated.
    if (msg.GetRemainingReadBits() < 16 || clientId == CONNECTIONLESS_MARKER) {
        common->DPrintf("%s: connect with missing fields refused\n", Sys_NetAdrToString(from));
        return;
    }
    const bool pure = atoi(serverSession->ServerInfo().GetText("si_pure", "0")) != 0;

    if (!pure && checksum != serverDataChecksum) {
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04842");
        return;
    }
    const int index = ValidateChallenge(from, challenge, clientId);
    if (index < 0) {
        return;
    }
    challenge_t& record = challenges[index];
    record.OS = OS;
    char guid[MAX_GUID_CHARS + 1];
    msg.ReadString(guid, sizeof(guid));
    koStr::Copynz(record.guid, guid, sizeof(record.guid));

    switch (record.state) {
        case CHALLENGE_LANONLY:
            common->DPrintf("%s: not a lan client\n", Sys_NetAdrToString(from));
            PrintOOB(from, SERVER_PRINT_MISC, "#str_04843");
            return;
        case CHALLENGE_PUREWAIT:
            SendPureServerMessage(from, OS);
            return;
        default:
            break;
    }

    char password[MAX_PASSWORD_CHARS + 1];
    msg.ReadString(password, sizeof(password));
    if (game != nullptr) {
        int inUse = 0;
        for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
            inUse += clients[i].clientState >= SCS_PUREWAIT ? 1 : 0;
        }
        char reason[MAX_NET_STRING];
        reason[0] = '\0';
        char address[64];
        koStr::Copynz(address, Sys_NetAdrToString(from), sizeof(address));
        int refusal = game->AdmitClient(inUse, address, record.guid, password, reason);
        const int overdue = OverdueLoads();
        if (refusal != 0 && overdue > 0) {
            // The game counts its own players: asked again as if the loads
            // past their bound had gone, it says whether they keep this peer
            // out; only then do they go.
            reason[0] = '\0';
            refusal = game->AdmitClient(inUse - overdue, address, record.guid, password, reason);
            if (refusal == 0) {
                DropOverdueLoads();
            }
        }
        if (refusal != 0) {
            reason[sizeof(reason) - 1] = '\0';
            common->DPrintf("game denied connection for %s\n", address);
            byte buffer[MAX_ASYNC_MESSAGE_SIZE];
            koBitMsg out;
            out.Init(buffer, sizeof(buffer));
            out.SetOverflowAllowed(true);
            Net_BeginConnectionless(out, "print");
            out.WriteLong(SERVER_PRINT_GAMEDENY);
            out.WriteLong(refusal);
            out.WriteString(reason, MAX_NET_STRING);
            SendAnswer(from, out.GetReadData(), out.GetCurSize());
            return;
        }
    }
    // Loads past their bound make room for the peer asking now, when it finds
    // none without them. Mends a fault: any connect dropped them, so a player
    // joining a server with room cut off another still loading a large level;
    // and one the game then refused, a wrong password, cut it off too.
    bool freeSlot = false;
    for (int i = 0; i < MAX_ASYNC_CLIENTS && !freeSlot; i++) {
        freeSlot = clients[i].clientState == SCS_FREE && !IsBotOrLocal(i);
    }
    if (!freeSlot) {
        DropOverdueLoads();
    }

    if (pure && record.state != CHALLENGE_PUREOK) {
        if (SendPureServerMessage(from, OS)) {
            record.state = CHALLENGE_PUREWAIT;
            return;
        }
    }
    if (pure && checksum != serverDataChecksum) {
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04844");
        return;
    }

    // Slots the address holds besides the one this socket reconnects to.
    int held = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        if (client.clientState >= SCS_PUREWAIT && !IsBotOrLocal(i) &&
            Sys_CompareNetAdrBase(from, client.channel.GetRemoteAddress()) &&
            !SameAddress(from, client.channel.GetRemoteAddress())) {
            held++;
        }
    }
    const int perAddress = SlotsPerAddress();
    if (held >= perAddress) {
        common->DPrintf("connect from %s refused: %d slots already taken from that address\n",
                        Sys_NetAdrToString(from), held);
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04845");
        return;
    }
    // The challenge keeps no record of when it went out: the figure is the
    // time since its answer where that is still known, and unsaid otherwise.
    const challengePing_t& sent = challengePings[static_cast<unsigned>(challenge) % CHALLENGE_PINGS];
    if (sent.challenge == challenge && sent.time != 0) {
        common->Printf("challenge from %s connecting with %d ping\n", Sys_NetAdrToString(from),
                       Sys_Milliseconds() - sent.time);
    }

    // Mends a fault: a socket dropped for holding its slot without playing
    // took it back at once with a new handshake. One dropped for its silence
    // is not marked, and comes back at once.
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        const serverClient_t& client = clients[i];
        if (client.timedOut && SameAddress(from, client.channel.GetRemoteAddress()) &&
            static_cast<long long>(realTime) - client.timedOutTime < ClientTimeoutMsec()) {
            PrintOOB(from, SERVER_PRINT_MISC, "#str_07137");
            return;
        }
    }

    int slot = -1;
    // Mends a fault: matching the identifier on any port of the host let
    // another program there take the slot and throw its player out; a slot
    // is taken over only by its own socket.
    for (int i = 0; i < MAX_ASYNC_CLIENTS && slot < 0; i++) {
        if (SameAddress(from, clients[i].channel.GetRemoteAddress())) {
            slot = i;
        }
    }
    // A slot given up for a newcomer is not taken back by an address that
    // still holds its share of slots not in the game.
    const bool withinShare = PendingSlotsOf(from) < PENDING_SLOTS_PER_ADDRESS;
    const auto mayTake = [&](int i) { return withinShare || !clients[i].givenUp; };
    for (int i = 0; i < MAX_ASYNC_CLIENTS && slot < 0; i++) {
        if ((clients[i].clientState == SCS_FREE || clients[i].clientState == SCS_DROPPED) &&
            Sys_CompareNetAdrBase(from, clients[i].channel.GetRemoteAddress()) && mayTake(i)) {
            slot = i;
        }
    }
    for (int i = 0; i < MAX_ASYNC_CLIENTS && slot < 0; i++) {
        if (clients[i].clientState == SCS_FREE && mayTake(i)) {
            slot = i;
        }
    }
    // The local player's and the bots' slots are never handed to a peer.
    if (slot >= 0 && IsBotOrLocal(slot)) {
        slot = -1;
        for (int i = 0; i < MAX_ASYNC_CLIENTS && slot < 0; i++) {
            if (clients[i].clientState == SCS_FREE && !IsBotOrLocal(i) && mayTake(i)) {
                slot = i;
            }
        }
    }
    if (slot < 0) {
        // Mends a fault: one address's handshakes took every slot a player
        // left, and held them. An address holding more slots not in the game
        // than its share gives one up for a newcomer within its own, which
        // takes it once the slot's disconnect has gone out.
        if (withinShare) {
            GiveUpSurplusPending(from);
        }
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04845");
        return;
    }

    serverClient_t& client = clients[slot];
    // Mends a fault: a socket that took its own slot again was made new, and
    // one that only repeated its handshake held the slot for ever. It goes on
    // with the time it has been silent, and has read nothing, for.
    const bool stays =
        client.clientState >= SCS_PUREWAIT && SameAddress(from, client.channel.GetRemoteAddress());
    const int lastPacketTime = client.lastPacketTime;
    const int lastAnswerTime = client.lastAnswerTime;
    const int playDeadline = client.playDeadline;
    const int newestCommandFrame = client.newestCommandFrame;
    const bool channelHeard = client.channelHeard;
    client.channel.Init(from, serverId);
    client.OS = OS;
    koStr::Copynz(client.guid, record.guid, sizeof(client.guid));
    common->Printf("sending connect response to %s\n", Sys_NetAdrToString(from));

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "connectResponse");
    out.WriteLong(slot);
    out.WriteLong(gameInitId);
    out.WriteLong(gameFrame);
    out.WriteLong(gameTime);
    out.WriteDeltaDict(serverSession->ServerInfo(), nullptr);
    if (!out.HasOverflowed()) {
        SendAnswer(from, out.GetReadData(), out.GetCurSize());
    }

    InitClient(slot, clientId, clientRate);
    if (stays) {
        client.lastPacketTime = lastPacketTime;
        client.lastAnswerTime = lastAnswerTime;
        client.playDeadline = playDeadline;
        client.newestCommandFrame = newestCommandFrame;
        client.channelHeard = channelHeard;
        client.handshakeRepeated = true;
    }
    client.portMoveFailures = 0;
    client.portMoveFailureTime = 0;
    client.gameInitSequence = 1;
    client.snapshotSequence = 1;
    client.newestSnapshotAck = 0;
    memset(&record, 0, sizeof(record));
}

bool koAsyncServer::SendPureServerMessage(const netadr_t to, int OS) {
    int checksums[MAX_PURE_PAKS];
    int gamePak = 0;
    memset(checksums, 0, sizeof(checksums));
    fileSystem->GetPureServerChecksums(checksums, OS, &gamePak);
    checksums[MAX_PURE_PAKS - 1] = 0;
    if (checksums[0] == 0) {
        common->Warning("pure server has no pak files referenced");
        return false;
    }
    common->DPrintf("client %s: sending pure pak list\n", Sys_NetAdrToString(to));
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "pureServer");
    Net_WritePureList(out, checksums, gamePak);
    SendAnswer(to, out.GetReadData(), out.GetCurSize());
    return true;
}

bool koAsyncServer::SendReliablePureToClient(int clientNum) {
    int checksums[MAX_PURE_PAKS];
    int gamePak = 0;
    memset(checksums, 0, sizeof(checksums));
    fileSystem->GetPureServerChecksums(checksums, clients[clientNum].OS, &gamePak);
    checksums[MAX_PURE_PAKS - 1] = 0;
    if (checksums[0] == 0) {
        common->Warning("pure server has no pak files referenced");
        return false;
    }
    common->DPrintf("client %d: sending pure pak list (reliable channel) @ gameInitId %d\n", clientNum,
                    gameInitId);
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    BeginReliable(out, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_PURE);
    out.WriteLong(gameInitId);
    Net_WritePureList(out, checksums, gamePak);
    ReliableSend(clientNum, out);
    return true;
}

bool koAsyncServer::VerifyChecksumMessage(int clientNum, const netadr_t* from, const koBitMsg& msg,
                                          koStr& reply, int OS) {
    koStr name;
    if (from != nullptr) {
        name = Sys_NetAdrToString(*from);
    } else {
        sprintf(name, "%d", clientNum);
    }
    int theirs[MAX_ASYNC_PURE_PAKS];
    if (!Net_ReadPureList(msg, theirs)) {
        common->Warning("MAX_PURE_PAKS ( %d ) exceeded in koAsyncServer::ProcessPureMessage\n",
                        MAX_PURE_PAKS);
        reply = "#str_07144";
        return false;
    }
    const int theirGamePak = msg.ReadLong();
    int ours[MAX_PURE_PAKS];
    int ourGamePak = 0;
    memset(ours, 0, sizeof(ours));
    fileSystem->GetPureServerChecksums(ours, OS, &ourGamePak);
    ours[MAX_PURE_PAKS - 1] = 0;
    if (theirGamePak != ourGamePak) {
        common->Printf("client %s: invalid game code pak ( 0x%x )\n", name.c_str(), theirGamePak);
        reply = "#str_07145";
        return false;
    }
    int i = 0;
    for (; ours[i] != 0; i++) {
        if (theirs[i] != ours[i]) {
            common->DPrintf("client %s: pak missing ( 0x%x )\n", name.c_str(), ours[i]);
            sprintf(reply, "pak missing ( 0x%x )\n", ours[i]);
            return false;
        }
    }
    if (theirs[i] != 0) {
        common->DPrintf("client %s: extra pak file referenced ( 0x%x )\n", name.c_str(), theirs[i]);
        sprintf(reply, "extra pak file referenced ( 0x%x )\n", theirs[i]);
        return false;
    }
    return true;
}

void koAsyncServer::ProcessPureMessage(const netadr_t from, const koBitMsg& msg) {
    const int challenge = msg.ReadLong();
    const int clientId = msg.ReadShort();
    const int index = ValidateChallenge(from, challenge, clientId);
    if (index < 0) {
        return;
    }
    challenge_t& record = challenges[index];
    if (record.state != CHALLENGE_PUREWAIT) {
        common->DPrintf("client %s: got pure message, not in CHALLENGE_PUREWAIT\n", Sys_NetAdrToString(from));
        return;
    }
    koStr reply;
    if (VerifyChecksumMessage(index, &from, msg, reply, record.OS)) {
        common->DPrintf("client %s: passed pure checks\n", Sys_NetAdrToString(from));
        record.state = CHALLENGE_PUREOK;
    } else {
        PrintOOB(from, SERVER_PRINT_MISC, reply.c_str());
    }
}

void koAsyncServer::ProcessReliablePure(int clientNum, const koBitMsg& msg) {
    const int id = msg.ReadLong();
    if (id != gameInitId) {
        common->DPrintf("client %d: ignoring reliable pure from an old gameInit (%d)\n", clientNum, id);
        return;
    }
    if (clients[clientNum].clientState != SCS_PUREWAIT) {
        common->DPrintf("client %d: got reliable pure while != SCS_PUREWAIT, sending a reload\n", clientNum);
        byte buffer[8];
        koBitMsg out;
        BeginReliable(out, buffer, sizeof(buffer), SERVER_RELIABLE_MESSAGE_RELOAD);
        if (ReliableSend(clientNum, out)) {
            clients[clientNum].clientState = SCS_CONNECTED;
        }
        return;
    }
    koStr reply;
    if (VerifyChecksumMessage(clientNum, nullptr, msg, reply, clients[clientNum].OS)) {
        common->DPrintf("client %d: passed pure checks (reliable channel)\n", clientNum);
        clients[clientNum].clientState = SCS_CONNECTED;
    } else {
        DropClient(clientNum, reply.c_str());
    }
}

void koAsyncServer::ProcessDownloadRequestMessage(const netadr_t from, const koBitMsg& msg) {
    const int challenge = msg.ReadLong();
    const int clientId = msg.ReadShort();
    const int requestId = msg.ReadLong();
    const int index = ValidateChallenge(from, challenge, clientId);
    if (index < 0) {
        return;
    }
    challenge_t& record = challenges[index];
    if (record.state != CHALLENGE_PUREWAIT) {
        common->DPrintf("client %s: got download request message, not in CHALLENGE_PUREWAIT\n",
                        Sys_NetAdrToString(from));
        return;
    }

    // Entry 0 is the game code archive; the table is as large as a pure list.
    koStr paths[MAX_PURE_PAKS];
    int sizes[MAX_PURE_PAKS];
    int numEntries = 0;
    int numVoid = 0;
    char path[MAX_NET_STRING];

    const int gamePak = msg.ReadLong();
    sizes[0] = 0;
    if (gamePak != 0) {
        path[0] = '\0';
        sizes[0] = fileSystem->ValidateDownloadPakForChecksum(gamePak, path, true);
        path[sizeof(path) - 1] = '\0';
        if (sizes[0] == 0) {
            common->Warning("client requested unknown game pak 0x%x", gamePak);
        } else {
            paths[0] = path;
        }
    }
    if (sizes[0] == 0) {
        numVoid++;
    }
    numEntries = 1;
    bool cut = false;
    while (msg.GetRemainingReadBits() >= 32) {
        const int checksum = msg.ReadLong();
        if (checksum == 0) {
            break;
        }
        if (numEntries >= MAX_PURE_PAKS) {
            cut = true;
            continue;
        }
        path[0] = '\0';
        sizes[numEntries] = fileSystem->ValidateDownloadPakForChecksum(checksum, path, false);
        path[sizeof(path) - 1] = '\0';
        if (sizes[numEntries] == 0) {
            common->Warning("client requested an unknown pak 0x%x", checksum);
            numVoid++;
        } else {
            paths[numEntries] = path;
        }
        numEntries++;
    }
    if (cut) {
        common->Warning("client %s requested more than %d paks, the rest is ignored",
                        Sys_NetAdrToString(from), MAX_PURE_PAKS);
    }

    koStr joined;
    for (int i = 0; i < numEntries; i++) {
        if (i > 0) {
            joined += ";";
        }
        joined += paths[i];
    }
    common->DPrintf("got download request for %d paks - %s\n", numEntries - numVoid, joined.c_str());

    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "downloadInfo");
    out.WriteLong(requestId);

    char reply[MAX_NET_STRING];
    reply[0] = '\0';
    char address[64];
    koStr::Copynz(address, Sys_NetAdrToString(from), sizeof(address));
    if (game == nullptr || !game->DownloadAnswer(address, record.guid, joined.c_str(), reply)) {
        common->DPrintf("game: no downloads\n");
        out.WriteByte(SERVER_DL_NONE);
        SendAnswer(from, out.GetReadData(), out.GetCurSize());
        return;
    }
    reply[sizeof(reply) - 1] = '\0';

    // Split at every ';', keeping empty tokens.
    const char* tokens[MAX_NET_STRING];
    int numTokens = 0;
    tokens[numTokens++] = reply;
    for (char* c = reply; *c != '\0'; c++) {
        if (*c == ';') {
            *c = '\0';
            tokens[numTokens++] = c + 1;
        }
    }
    int t = 0;
    int type = atoi(tokens[t++]);
    while (type == 0 && t < numTokens) {
        type = atoi(tokens[t++]);
    }
    if (type == SERVER_DL_REDIRECT) {
        if (t < numTokens) {
            common->DPrintf("download request: redirect to URL %s\n", tokens[t]);
            out.WriteByte(SERVER_DL_REDIRECT);
            out.WriteString(tokens[t], MAX_NET_STRING);
            SendAnswer(from, out.GetReadData(), out.GetCurSize());
        }
        return;
    }
    if (type != SERVER_DL_LIST) {
        if (t < numTokens) {
            common->DPrintf("wrong op type %d\n", type);
        }
        return;
    }
    out.WriteByte(SERVER_DL_LIST);
    int numYes = 0;
    int totalSize = 0;
    bool ended = false;
    // URL tokens beyond the list have no archive to describe.
    for (int entry = 0; t < numTokens && entry < numEntries; entry++, t++) {
        const char* url = tokens[t];
        const bool yes = sizes[entry] != 0 && url[0] != '\0';
        const int entrySize =
            1 + paths[entry].Length() + 1 + (yes ? static_cast<int>(strlen(url)) + 1 + 4 : 0);
        if (out.GetCapacity() - out.GetCurSize() - entrySize <= 5) {
            out.WriteByte(SERVER_PAK_END);
            ended = true;
            break;
        }
        if (yes) {
            out.WriteByte(SERVER_PAK_YES);
            out.WriteString(paths[entry].c_str(), MAX_NET_STRING);
            out.WriteString(url, MAX_NET_STRING);
            out.WriteLong(sizes[entry]);
            numYes++;
            totalSize += sizes[entry];
        } else {
            out.WriteByte(SERVER_PAK_NO);
            out.WriteString(paths[entry].c_str(), MAX_NET_STRING);
        }
    }
    if (!ended) {
        out.WriteByte(SERVER_PAK_END);
    }
    common->DPrintf("download request: download %d paks, %d bytes\n", numYes, totalSize);
    SendAnswer(from, out.GetReadData(), out.GetCurSize());
}

int koAsyncServer::PlayerSocketSlot(const netadr_t from) const {
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        if (clients[i].clientState >= SCS_PUREWAIT && !IsBotOrLocal(i) &&
            SameAddress(from, clients[i].channel.GetRemoteAddress())) {
            return i;
        }
    }
    return -1;
}

rconSender_t* koAsyncServer::RconSenderOf(const netadr_t from, int now, bool& stranger) {
    // Whether the sender's wrong passwords still leave it a check now.
    const auto open = [now](const rconSender_t& sender) {
        return static_cast<long long>(sender.debtUntil) - now <=
               static_cast<long long>(RCON_CHECK_BURST - 1) * RCON_CHECK_MSEC;
    };
    for (rconSender_t& admin : rconAdmins) {
        if (admin.time != 0 && now - admin.time < RCON_ADMIN_MSEC && now >= admin.time &&
            SameAddress(from, admin.address)) {
            return open(admin) ? &admin : nullptr;
        }
    }
    const int player = PlayerSocketSlot(from);
    if (player >= 0) {
        return open(clients[player].rcon) ? &clients[player].rcon : nullptr;
    }
    stranger = true;
    // Mends a fault: strangers' wrong guesses held the table's entries for
    // seconds, so forged guesses from many sources left an operator's new
    // socket no entry, and so unheard, until long after they stopped.
    strangerGuesses.TopUp(now, RCON_STRANGER_GUESSES_PER_SEC * 1000, RCON_STRANGER_GUESSES_PER_SEC * 1000);
    if (strangerGuesses.left < 1000) {
        return nullptr;
    }
    // An entry whose debt is paid holds nothing: any sender may take it.
    const uint32_t start = AddressHash(from, true, 2) % RCON_STRANGERS;
    rconSender_t* free = nullptr;
    for (int i = 0; i < RCON_STRANGER_PROBES; i++) {
        rconSender_t& entry = rconStrangers[(start + static_cast<uint32_t>(i)) % RCON_STRANGERS];
        const bool paid = static_cast<long long>(entry.debtUntil) - now <= 0;
        if (!paid && SameAddress(from, entry.address)) {
            return open(entry) ? &entry : nullptr;
        }
        if (free == nullptr || static_cast<long long>(entry.debtUntil) - free->debtUntil < 0) {
            free = &entry;
        }
    }
    // The entry paid soonest forgets its sender's debt, which the allowance
    // has already counted.
    free->debtUntil = now;
    return free;
}

void koAsyncServer::NoteRconAdmin(const netadr_t from, int now) {
    rconSender_t* entry = &rconAdmins[0];
    for (int i = 0; i < RCON_ADMINS; i++) {
        if (SameAddress(from, rconAdmins[i].address)) {
            entry = &rconAdmins[i];
            break;
        }
        if (rconAdmins[i].time == 0 || now - rconAdmins[i].time > now - entry->time) {
            entry = &rconAdmins[i];
        }
    }
    if (!SameAddress(from, entry->address)) {
        entry->debtUntil = 0;
    }
    entry->address = from;
    entry->time = now != 0 ? now : 1;
}

bool koAsyncServer::ProcessRemoteConsoleMessage(const netadr_t from, const koBitMsg& msg) {
    const char* expected = koAsyncNetwork::serverRemoteConsolePassword.GetString();
    if (expected[0] == '\0') {
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04846");
        return false;
    }
    // Mends a fault: the senders that were neither players nor operators of
    // the last minutes shared one allowance of checks, so wrong guesses sent
    // in any names kept an operator's right password from being compared.
    const int now = Sys_Milliseconds();
    bool stranger = false;
    rconSender_t* sender = RconSenderOf(from, now, stranger);
    if (sender == nullptr) {
        common->DPrintf("rcon from %s ignored: too many wrong passwords lately\n", Sys_NetAdrToString(from));
        rconIgnored.Hold(now);
        ReportIgnoredRcon(now);
        return false;
    }
    char password[MAX_NET_STRING];
    msg.ReadString(password, sizeof(password));
    if (!PasswordsMatch(password, expected)) {
        // Only wrong passwords are paid for: an operator's commands come as
        // fast as it sends them.
        const long long paidFrom =
            static_cast<long long>(sender->debtUntil) - now > 0 ? sender->debtUntil : now;
        sender->debtUntil = static_cast<int>(paidFrom + RCON_CHECK_MSEC);
        sender->address = from;
        if (stranger) {
            strangerGuesses.left -= 1000;
        }
        PrintOOB(from, SERVER_PRINT_MISC, "#str_04847");
        return false;
    }
    NoteRconAdmin(from, now);
    // Mends a fault: the password was taken as proof of the sender's address,
    // so forged commands sent their whole output to whomever they named. Only
    // a player's own socket, proven by its challenge, gets output beyond the
    // budget of answers to unproven senders; anyone else gets all of it, in
    // turn as the budget allows.
    if (answerTrust != ANSWER_NONE) {
        answerTrust = PlayerSocketSlot(from) >= 0 ? ANSWER_PROVEN : ANSWER_RCON_OUTPUT;
    }
    char command[MAX_NET_STRING];
    msg.ReadString(command, sizeof(command));
    common->Printf("rcon from %s: %s\n", Sys_NetAdrToString(from), command);

    noRconOutput = true;
    rconAddress = from;
    rconOutputCut = false;
    char redirect[RCON_REDIRECT_SIZE];
    common->BeginRedirect(redirect, sizeof(redirect), RConRedirect);
    redirecting = true;
    cmdSystem->BufferCommandText(EXEC_NOW, command);
    common->EndRedirect();
    redirecting = false;
    if (noRconOutput) {
        PrintOOB(rconAddress, SERVER_PRINT_RCON, "#str_04848");
    }
    ReportWithheld(Sys_Milliseconds());
    return true;
}

void koAsyncServer::RemoteConsoleOutput(const char* text) {
    noRconOutput = false;
    PrintOOB(rconAddress, SERVER_PRINT_RCON, text);
}

void koAsyncServer::PrintOOB(const netadr_t to, int type, const char* text) {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "print");
    out.WriteLong(type);
    out.WriteString(text, MAX_NET_STRING);
    SendAnswer(to, out.GetReadData(), out.GetCurSize());
}

void koAsyncServer::SendHeartbeats() {
    nextHeartbeatTime = serverTime + HEARTBEAT_MSEC;
    byte buffer[64];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    out.SetOverflowAllowed(true);
    Net_BeginConnectionless(out, "heartbeat");
    for (int i = 0; i < koAsyncNetwork::MAX_MASTER_SERVERS; i++) {
        netadr_t address;
        if (koAsyncNetwork::GetMasterAddress(i, address) && address.type != NA_BAD) {
            common->Printf("Sending heartbeat to %s\n", Sys_NetAdrToString(address));
            serverPort.SendPacket(address, out.GetReadData(), out.GetCurSize());
        }
    }
}

void koAsyncServer::MasterHeartbeat(bool force) {
    if (koAsyncNetwork::LANServer.GetBool()) {
        if (force) {
            common->Printf("net_LANServer is enabled. Not sending heartbeats\n");
        }
        return;
    }
    if (force) {
        nextHeartbeatTime = 0;
    }
    if (serverTime >= nextHeartbeatTime) {
        SendHeartbeats();
    }
}
