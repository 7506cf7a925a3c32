/*
 * Drives one UDP socket through the client's half of the handshake and then a message channel,
 * with each wait cut off by a deadline. Connect sends a challenge and a connect; the answers fill
 * in serverId, which HandleChannelPacket matches packets by, and gameInitId, which SendEmpty
 * writes, so it has to succeed before the channel is of use. Channel packets are handled even when
 * they arrive during a wait for a connectionless answer, and their reliable messages pile up in
 * `reliable` for FindReliable.
 */
#include "support/ScriptedUdpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "framework/async/AsyncProtocol.h"
#include "sys/Sys.h"

koScriptedUdpClient::koScriptedUdpClient(const char* localAddress, int serverPort, int clientId)
    : clientId(clientId) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    // The port stays 0 from the zeroed struct, so bind picks a free one.
    local.sin_family = AF_INET;
    inet_pton(AF_INET, localAddress, &local.sin_addr);
    // If a step fails the descriptor is closed and port.netSocket is not set, which is what Ready
    // tests.
    if (fd < 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    port.netSocket = fd;
    Sys_StringToNetAdr("127.0.0.1", &serverAddress, false);
    serverAddress.port = static_cast<unsigned short>(serverPort);
}

void koScriptedUdpClient::SendConnectionless(const koBitMsg& msg) {
    port.SendPacket(serverAddress, msg.GetReadData(), msg.GetCurSize());
}

bool koScriptedUdpClient::Receive(netadr_t& from, byte* data, int& size, int maxMilliseconds) {
    return port.GetPacketBlocking(from, data, size, MAX_ASYNC_MESSAGE_SIZE, maxMilliseconds);
}

bool koScriptedUdpClient::ReceiveConnectionless(const char* command, koBitMsg& body, byte* storage,
                                                int maxMilliseconds) {
    const int until = Sys_Milliseconds() + maxMilliseconds;
    // Each pass waits only for the time left, so other packets cannot stretch the limit: with 5000
    // ms allowed and a stray packet after 1200, the next Receive gets 3800.
    for (int left = maxMilliseconds; left > 0; left = until - Sys_Milliseconds()) {
        netadr_t from;
        int size = 0;
        if (!Receive(from, storage, size, left)) {
            continue;
        }
        body.Init(storage, MAX_ASYNC_MESSAGE_SIZE);
        body.SetCurSize(size);
        body.RewindRead();
        // The first short tells the two kinds of packet apart. One too short to hold it goes to
        // HandleChannelPacket, which drops it.
        if (size < 2 || body.ReadShort() != CONNECTIONLESS_MARKER) {
            HandleChannelPacket(from, storage, size);
            continue;
        }
        char name[MAX_NET_STRING];
        body.ReadString(name, sizeof(name));
        if (strcmp(name, command) == 0) {
            return true;
        }
        // A refusal is noted but does not end the wait, so a refused Connect still returns only
        // when its time is up.
        if (strcmp(name, "print") == 0) {
            body.ReadLong();
            char text[MAX_NET_STRING];
            body.ReadString(text, sizeof(text));
            refusal = text;
        }
    }
    return false;
}

bool koScriptedUdpClient::Connect(int dataChecksum, int rate, int maxMilliseconds) {
    byte buffer[256];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    Net_BeginConnectionless(msg, "challenge");
    msg.WriteLong(clientId);
    SendConnectionless(msg);

    byte storage[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg body;
    if (!ReceiveConnectionless("challengeResponse", body, storage, maxMilliseconds)) {
        return false;
    }
    // The read position is just past the command's name, so this takes the first field of the
    // body.
    const int challenge = body.ReadLong();
    serverId = body.ReadShort();

    koBitMsg connect;
    connect.Init(buffer, sizeof(buffer));
    Net_BeginConnectionless(connect, "connect");
    connect.WriteLong(ASYNC_PROTOCOL_VERSION);
    connect.WriteShort(ASYNC_OS_ID);
    connect.WriteLong(dataChecksum);
    connect.WriteLong(challenge);
    connect.WriteShort(clientId);
    connect.WriteLong(rate);
    connect.WriteString("scripted");
    connect.WriteString("");
    SendConnectionless(connect);
    if (!ReceiveConnectionless("connectResponse", body, storage, maxMilliseconds)) {
        return false;
    }
    clientNum = body.ReadLong();
    gameInitId = body.ReadLong();
    channel.Init(serverAddress, clientId);
    return true;
}

void koScriptedUdpClient::SendEmpty() {
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.WriteLong(channel.GetLastReceivedSequence());
    msg.WriteLong(gameInitId);
    msg.WriteLong(0);  // no snapshot taken
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
    channel.SendMessage(port, Sys_Milliseconds(), msg);
    // A message too large for one packet goes out in fragments, and no later frame would send the
    // rest.
    while (channel.UnsentFragmentsLeft()) {
        channel.SendNextFragment(port, Sys_Milliseconds());
    }
}

void koScriptedUdpClient::HandleChannelPacket(const netadr_t& from, byte* data, int size) {
    koBitMsg msg;
    msg.Init(data, MAX_ASYNC_MESSAGE_SIZE);
    msg.SetCurSize(size);
    msg.RewindRead();
    if (size < 2 || msg.ReadShort() != serverId) {
        return;
    }
    int sequence = 0;
    if (!channel.Process(from, Sys_Milliseconds(), msg, sequence)) {
        return;
    }
    byte storage[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg message;
    message.Init(storage, sizeof(storage));
    // One packet can complete several reliable messages. Each is copied out because `storage` is
    // reused.
    while (channel.GetReliableMessage(message)) {
        reliable.emplace_back(message.GetReadData(), message.GetReadData() + message.GetCurSize());
    }
}

bool koScriptedUdpClient::Pump(int maxMilliseconds, const std::function<bool()>& done) {
    const int until = Sys_Milliseconds() + maxMilliseconds;
    // `done` is tested before the time, so a condition that already holds gives true even with a
    // limit of 0.
    for (int left = maxMilliseconds; !done(); left = until - Sys_Milliseconds()) {
        if (left <= 0) {
            return false;
        }
        byte data[MAX_ASYNC_MESSAGE_SIZE];
        netadr_t from;
        int size = 0;
        if (Receive(from, data, size, left)) {
            HandleChannelPacket(from, data, size);
        }
    }
    return true;
}

// The pointer leads into `reliable`, so a later packet that adds a message can invalidate it.
const std::vector<byte>* koScriptedUdpClient::FindReliable(int kind) const {
    for (const std::vector<byte>& message : reliable) {
        if (!message.empty() && message[0] == kind) {
            return &message;
        }
    }
    return nullptr;
}
