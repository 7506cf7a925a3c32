/*
 * Plays the server's side for one client on a loopback port. Admit answers the handshake and opens
 * the channel, which the message senders and Read depend on, so it comes first; the connectionless
 * calls work without it. Receive passes packets to Read, which keeps counts and the last values
 * for the test to check. Channel messages carry the current game-init identifier, and `client`
 * holds the address that raw packets go to.
 */
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "framework/async/AsyncProtocol.h"
#include "library/BitMsg.h"
#include "library/Dict.h"
#include "sys/Sys.h"

namespace {

const unsigned char CONNECTIONLESS[2] = {0xff, 0xff};

bool IsCommand(const std::vector<unsigned char>& packet, const char* command) {
    // The null is compared too, so "connect" doesn't match "connectResponse". The size is checked
    // before memcmp reads that far.
    const size_t length = strlen(command) + 1;
    return packet.size() >= 2 + length && memcmp(packet.data(), CONNECTIONLESS, 2) == 0 &&
           memcmp(packet.data() + 2, command, length) == 0;
}

}  // namespace

// Binds to port 0, so the system picks a free port. On failure the socket is closed and `port` is
// left as it was constructed.
koScriptedServer::koScriptedServer() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(local);
    // koPort reads without waiting once poll says a packet is there.
    if (fd < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    // Handed to `port` only after each step has worked. The bound address is filled in by hand
    // because the socket was not opened through koPort.
    port.netSocket = fd;
    Sys_StringToNetAdr("127.0.0.1", &port.bound_to, false);
    port.bound_to.port = ntohs(local.sin_port);
}

// Answers as many challenges as arrive, then returns at the first "connect", with or without a
// challenge before it. Other packets are dropped, and the deadline covers the whole exchange.
bool koScriptedServer::Admit(const std::vector<std::pair<std::string, std::string>>& info, int frame,
                             int time, int maxMilliseconds) {
    const int end = Sys_Milliseconds() + maxMilliseconds;
    for (int left = maxMilliseconds; left > 0; left = end - Sys_Milliseconds()) {
        unsigned char data[16384];
        netadr_t from;
        int size = 0;
        if (!port.GetPacketBlocking(from, data, size, sizeof(data), left)) {
            continue;
        }
        const std::vector<unsigned char> packet(data, data + size);
        byte buffer[4096];
        koBitMsg out;
        out.Init(buffer, sizeof(buffer));
        if (IsCommand(packet, "challenge")) {
            client = from;
            AnswerChallenge();
        } else if (IsCommand(packet, "connect") && packet.size() >= 10 + 16) {
            // protocol, OS, data checksum and challenge, then the identifier
            const size_t at = 10 + 14;
            // The identifier is at byte 24, after ten bytes of marker and command and fourteen of
            // fields, so the packet needs at least 26 bytes. It is kept as a signed 16-bit value,
            // as Read compares it.
            clientId = static_cast<int16_t>(packet[at] | (packet[at + 1] << 8));
            client = from;
            koDict serverInfo;
            for (const auto& kv : info) {
                serverInfo.Set(kv.first.c_str(), kv.second.c_str());
            }
            Net_BeginConnectionless(out, "connectResponse");
            // The client takes this first long as its slot and the next as its game-init
            // identifier.
            out.WriteLong(0);
            out.WriteLong(gameInitId);
            out.WriteLong(frame);
            out.WriteLong(time);
            out.WriteDeltaDict(serverInfo, nullptr);
            port.SendPacket(from, out.GetReadData(), out.GetCurSize());
            // Until this runs Read drops what it gets. It starts the channel for this client's
            // address.
            channel.Init(from, serverId);
            return true;
        }
    }
    return false;
}

// Makes the sender the current client, so SendRaw answers it. `body` may be null when only the
// arrival matters.
bool koScriptedServer::AwaitConnectionless(const char* command, int maxMilliseconds, std::string* body) {
    const int end = Sys_Milliseconds() + maxMilliseconds;
    for (int left = maxMilliseconds; left > 0; left = end - Sys_Milliseconds()) {
        unsigned char data[16384];
        netadr_t from;
        int size = 0;
        if (port.GetPacketBlocking(from, data, size, sizeof(data), left) &&
            IsCommand(std::vector<unsigned char>(data, data + size), command)) {
            client = from;
            if (body != nullptr) {
                // The body follows the marker, the command and its null: for "getInfo" it starts
                // at byte 10.
                body->assign(reinterpret_cast<const char*>(data) + 2 + strlen(command) + 1,
                             static_cast<size_t>(size) - 2 - strlen(command) - 1);
            }
            return true;
        }
    }
    return false;
}

void koScriptedServer::AnswerChallenge() {
    byte buffer[256];
    koBitMsg out;
    out.Init(buffer, sizeof(buffer));
    Net_BeginConnectionless(out, "challengeResponse");
    // A fixed challenge that the client sends back in "connect". The server id after it is the
    // number the client looks for at the head of channel packets.
    out.WriteLong(0x5eed);
    out.WriteShort(serverId);
    out.WriteString("");
    out.WriteString("");
    port.SendPacket(client, out.GetReadData(), out.GetCurSize());
}

// Bypasses the channel: no header, sequence or compression is added, so the packet must already be
// in wire form.
void koScriptedServer::SendRaw(const std::string& packet) {
    port.SendPacket(client, packet.data(), static_cast<int>(packet.size()));
}

void koScriptedServer::SendGameInit(const std::vector<std::pair<std::string, std::string>>& info, int frame,
                                    int time) {
    koDict serverInfo;
    for (const auto& kv : info) {
        serverInfo.Set(kv.first.c_str(), kv.second.c_str());
    }
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    // Raised before it is written, so this message and each later one carry the new identifier.
    msg.WriteLong(++gameInitId);
    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_GAMEINIT);
    msg.WriteLong(frame);
    msg.WriteLong(time);
    msg.WriteDeltaDict(serverInfo, nullptr);
    channel.SendMessage(port, Sys_Milliseconds(), msg);
}

// Tells whether a user command message came during this call, not whether anything came. Without
// `untilUsercmd` it listens for the whole time.
bool koScriptedServer::Receive(int maxMilliseconds, bool untilUsercmd) {
    const int end = Sys_Milliseconds() + maxMilliseconds;
    const int before = usercmdMessages;
    for (int left = maxMilliseconds; left > 0; left = end - Sys_Milliseconds()) {
        unsigned char data[koMsgChannel::MAX_MESSAGE_SIZE];
        netadr_t from;
        int size = 0;
        if (!port.GetPacketBlocking(from, data, size, sizeof(data), left)) {
            continue;
        }
        Read(from, std::vector<unsigned char>(data, data + size));
        if (untilUsercmd && usercmdMessages > before) {
            return true;
        }
    }
    return usercmdMessages > before;
}

// Takes in channel packets only: connectionless ones, those under six bytes (identifier and
// sequence) and those with another client's identifier are dropped.
void koScriptedServer::Read(const netadr_t& from, const std::vector<unsigned char>& packet) {
    if (!channel.IsActive() || packet.size() < 6 || memcmp(packet.data(), CONNECTIONLESS, 2) == 0) {
        return;
    }
    // The channel decodes a whole message into the buffer it is handed.
    std::vector<byte> data(static_cast<size_t>(koMsgChannel::MAX_MESSAGE_SIZE));
    std::copy(packet.begin(), packet.end(), data.begin());
    koBitMsg msg;
    msg.Init(data.data(), static_cast<int>(data.size()));
    msg.SetCurSize(static_cast<int>(packet.size()));
    msg.RewindRead();
    // This read also moves past the identifier, so Process starts at the sequence.
    if (msg.ReadShort() != static_cast<int16_t>(clientId)) {
        return;
    }
    int sequence = 0;
    // False when the packet gives no message to read, such as an old one or a fragment of an
    // unfinished message.
    if (!channel.Process(from, Sys_Milliseconds(), msg, sequence)) {
        return;
    }
    packetsRead++;
    // The client's reliable messages are read and left alone.
    byte storage[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg reliable;
    reliable.Init(storage, sizeof(storage));
    // Empties the queue so that read messages don't pile up in the channel.
    while (channel.GetReliableMessage(reliable)) {
    }
    msg.ReadLong();  // the server sequence it acknowledges
    msg.ReadLong();  // its game-init identifier
    msg.ReadLong();  // the snapshot it acknowledges
    // The kind comes after the three longs, so they must be read even though their values are not
    // kept. Other kinds count in packetsRead and are otherwise ignored.
    const int kind = msg.ReadByte();
    if (kind == CLIENT_UNRELIABLE_MESSAGE_USERCMD) {
        clientPrediction = msg.ReadShort();
        clientFrame = msg.ReadLong();
        usercmdMessages++;
    } else if (kind == CLIENT_UNRELIABLE_MESSAGE_PINGRESPONSE) {
        pingAnswered = msg.ReadLong();
    }
}

void koScriptedServer::SendSnapshot(int frame, int time) {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.WriteLong(gameInitId);
    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_SNAPSHOT);
    // Numbered apart from the channel's own sequence: the first call sends one more than the
    // starting value, and each call goes up by one.
    msg.WriteLong(++snapshotSequence);
    msg.WriteLong(frame);
    msg.WriteLong(time);
    msg.WriteByte(0);   // no duplicated commands
    msg.WriteShort(0);  // the client is on time
    // The sample game's part: the map's tic, no doors, no player in game.
    msg.WriteLong(0);
    msg.WriteShort(0);
    msg.WriteByte(0);
    msg.WriteByte(MAX_ASYNC_CLIENTS);  // no relayed commands
    channel.SendMessage(port, Sys_Milliseconds(), msg);
    // The remaining fragments go out at once, so the whole snapshot has been sent when this
    // returns.
    while (channel.UnsentFragmentsLeft()) {
        channel.SendNextFragment(port, Sys_Milliseconds());
    }
}

void koScriptedServer::SendPing(int time) {
    // The low byte comes first: 300 goes out as 2c 01 00 00. A ping response's value ends up in
    // pingAnswered, where a test can compare it with `time`.
    const char field[4] = {static_cast<char>(time), static_cast<char>(time >> 8),
                           static_cast<char>(time >> 16), static_cast<char>(time >> 24)};
    SendUnreliable(SERVER_UNRELIABLE_MESSAGE_PING, std::string(field, sizeof(field)));
}

// Puts the game-init identifier and the kind before `body`, five bytes that must fit in the buffer
// along with it.
void koScriptedServer::SendUnreliable(int kind, const std::string& body) {
    byte buffer[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.WriteLong(gameInitId);
    msg.WriteByte(kind);
    msg.WriteData(body.data(), static_cast<int>(body.size()));
    channel.SendMessage(port, Sys_Milliseconds(), msg);
}

// Queues the message without sending it; it travels with a later message on the channel.
bool koScriptedServer::QueueReliable(const std::string& message) {
    // Copied because koBitMsg is set up here on writable bytes. Init only attaches the buffer, so
    // SetCurSize has to mark the bytes as content.
    std::vector<byte> bytes(message.begin(), message.end());
    koBitMsg msg;
    msg.Init(bytes.data(), static_cast<int>(bytes.size()));
    msg.SetCurSize(static_cast<int>(bytes.size()));
    return channel.SendReliableMessage(msg);
}
