/*
 * Plays a network client against a running server over a UDP socket, building most packets byte by
 * byte so that a test controls their fields. The usual order is RequestChallenge, which learns the
 * challenge and server id, then Connect, which learns the slot and game id and starts the channel,
 * then channel traffic. Await and Drain loop over Receive, which also updates the sequence numbers
 * that later packets acknowledge. The free functions start a dedicated server on its own port,
 * parse its info answer and compute a data checksum.
 */
#include "support/ScriptedClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/Compressor.h"
#include "framework/File.h"
#include "framework/async/AsyncProtocol.h"
#include "library/Checksum.h"
#include "support/ProgramRunner.h"
#include "sys/Sys.h"

namespace {

// Little-endian: bytes 01 02 00 00 give 513. The unsigned cast keeps bytes above 0x7f from
// spreading their sign. The caller must make sure four bytes exist at this position.
int ReadLongAt(const std::string& data, size_t at) {
    unsigned v = 0;
    for (int i = 3; i >= 0; i--) {
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    }
    return static_cast<int>(v);
}

// The result is signed, so ff ff reads as -1; Receive casts serverId to the same type before
// comparing for this reason.
int ReadShortAt(const std::string& data, size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(data[at]) |
                                (static_cast<unsigned char>(data[at + 1]) << 8));
}

// Takes the place of the id that opens a channel packet, which is how Receive tells the two kinds
// apart.
const std::string CONNECTIONLESS("\xff\xff", 2);

}  // namespace

// The local port stays 0, so the system picks one, while localIp decides which address the server
// sees. If a socket step fails, the constructor returns before port and serverAddress are set.
koScriptedClient::koScriptedClient(const std::string& localIp, int serverPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, localIp.c_str(), &local.sin_addr);
    // koPort reads without waiting once poll says a packet is there.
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

// The same seed and the same order of calls lose the same packets. The draw is 0 to 99, so a
// lossPercent of 25 loses draws 0 to 24. It uses the upper bits because the low bits of such a
// generator repeat quickly.
bool koScriptedClient::Lost() {
    if (lossPercent <= 0) {
        return false;
    }
    lossSeed = lossSeed * 1103515245u + 12345u;
    return static_cast<int>((lossSeed >> 16) % 100) < lossPercent;
}

void koScriptedClient::Send(const std::string& packet) {
    if (Lost()) {
        return;
    }
    port.SendPacket(serverAddress, packet.data(), static_cast<int>(packet.size()));
}

// An empty string means either a timeout or a simulated loss. The loss is drawn only when a packet
// did arrive, and a lost packet changes no counter or sequence.
std::string koScriptedClient::Receive(int maxMilliseconds) {
    char data[65536];
    netadr_t from;
    int size = 0;
    if (!port.GetPacketBlocking(from, data, size, sizeof(data), maxMilliseconds) || Lost()) {
        return std::string();
    }
    std::string packet(data, static_cast<size_t>(size));
    if (packet.size() >= 6 && packet.compare(0, 2, CONNECTIONLESS) != 0 &&
        ReadShortAt(packet, 0) == static_cast<int16_t>(serverId)) {
        channelPackets++;
        // The top bit is not part of the number. Keeping the highest value stops a late packet
        // from moving the acknowledgement back.
        const int s = ReadLongAt(packet, 2) & 0x7fffffff;
        serverSequence = s > serverSequence ? s : serverSequence;
        ReadChannelPacket(from, packet);
    } else if (packet.compare(0, 2, CONNECTIONLESS) == 0 && packet.compare(2, 6, "print\0", 6) == 0 &&
               packet.size() > 12) {
        // The text starts at 12: two marker bytes, six for the command with its null, and four
        // that are skipped.
        lastPrint = std::string(packet.c_str() + 12);
    }
    return packet;
}

void koScriptedClient::ReadChannelPacket(const netadr_t& from, const std::string& packet) {
    // The channel becomes active in Connect; until then Receive only counts the packet and notes
    // its sequence.
    if (!channel.IsActive()) {
        return;
    }
    // The channel decodes a whole message into the buffer it is handed: a
    // message sent in fragments is far longer than its last packet, so the
    // buffer takes the largest message, as the engine's own client has it.
    std::vector<byte> data(static_cast<size_t>(koMsgChannel::MAX_MESSAGE_SIZE));
    if (packet.size() > data.size()) {
        return;
    }
    std::copy(packet.begin(), packet.end(), data.begin());
    koBitMsg msg;
    msg.Init(data.data(), static_cast<int>(data.size()));
    msg.SetCurSize(static_cast<int>(packet.size()));
    msg.RewindRead();
    // Steps over the two id bytes, which Receive has already matched, so that Process starts at
    // the sequence number.
    msg.ReadShort();
    int received = 0;
    if (!channel.Process(from, Sys_Milliseconds(), msg, received)) {
        return;
    }
    byte storage[MAX_ASYNC_MESSAGE_SIZE];
    koBitMsg message;
    message.Init(storage, sizeof(storage));
    while (channel.GetReliableMessage(message)) {
        // Copied out, because storage is reused for the next message.
        reliable.emplace_back(message.GetReadData(), message.GetReadData() + message.GetCurSize());
    }
    // The unreliable message follows: a snapshot's sequence is acknowledged
    // in what the client sends next.
    if (msg.GetRemainingReadBits() >= 72) {
        // The 72 bits are this long, the kind byte and the snapshot sequence: 32 + 8 + 32. All
        // three must be there before any is read.
        msg.ReadLong();
        if (msg.ReadByte() == SERVER_UNRELIABLE_MESSAGE_SNAPSHOT) {
            snapshotSequence = std::max(snapshotSequence, msg.ReadLong());
            snapshotsRead++;
        }
    }
}

// Packets that do not match are used up, though Receive has still taken their effects. The end
// time is fixed at the start, so other traffic cannot stretch the wait, and a limit of zero or
// less fails without reading.
bool koScriptedClient::Await(const std::string& command, std::string& body, int maxMilliseconds) {
    // The null is part of the match, so a longer command that starts with the same letters is not
    // taken for this one.
    const std::string head = CONNECTIONLESS + command + '\0';
    const int end = Sys_Milliseconds() + maxMilliseconds;
    for (int left = maxMilliseconds; left > 0; left = end - Sys_Milliseconds()) {
        const std::string packet = Receive(left);
        if (packet.compare(0, head.size(), head) == 0) {
            body = packet.substr(head.size());
            return true;
        }
    }
    return false;
}

void koScriptedClient::Drain(int milliseconds) {
    const int end = Sys_Milliseconds() + milliseconds;
    for (int left = milliseconds; left > 0; left = end - Sys_Milliseconds()) {
        Receive(left);
    }
}

std::string koScriptedClient::Connectionless(const std::string& command, const std::string& body) {
    return CONNECTIONLESS + command + '\0' + body;
}

// The header that Await cut off is put back, because ReadInfoAnswer checks for it.
std::string koScriptedClient::GetInfo(int challengeValue, int maxMilliseconds) {
    Send(Connectionless("getInfo", Long(challengeValue)));
    std::string body;
    return Await("infoResponse", body, maxMilliseconds) ? Connectionless("infoResponse", body)
                                                        : std::string();
}

// Either direction can lose a packet, so the request is repeated: with 1200 ms and no answer, the
// waits are about 500, 500 and 200 ms.
bool koScriptedClient::RequestChallenge(int id, int maxMilliseconds) {
    clientId = id;
    const int end = Sys_Milliseconds() + maxMilliseconds;
    for (int left = maxMilliseconds; left > 0; left = end - Sys_Milliseconds()) {
        // Padded as the engine's client pads it.
        std::string request = Connectionless("challenge", Long(id));
        const size_t padded = static_cast<size_t>(CHALLENGE_REQUEST_BYTES);
        // This only ever lengthens the request; it never cuts it.
        request.resize(request.size() < padded ? padded : request.size(), '\0');
        Send(request);
        std::string body;
        if (Await("challengeResponse", body, left < 500 ? left : 500) && body.size() >= 6) {
            // The answer holds a four-byte challenge and a two-byte server id, hence the minimum
            // of six bytes.
            challenge = ReadLongAt(body, 0);
            serverId = ReadShortAt(body, 4);
            return true;
        }
    }
    return false;
}

// Needs the challenge and clientId that RequestChallenge stored. The order and width of the fields
// are the wire format.
std::string koScriptedClient::ConnectPacket(int checksum, int rate) const {
    return Connectionless("connect", Long(ASYNC_PROTOCOL_VERSION) + Short(0) + Long(checksum) +
                                         Long(challenge) + Short(clientId) + Long(rate) + String("guid") +
                                         String("") + Short(0));
}

// The request goes out once, so with simulated loss a single dropped packet makes this return
// false.
bool koScriptedClient::Connect(int checksum, int rate, int maxMilliseconds) {
    Send(ConnectPacket(checksum, rate));
    std::string body;
    if (!Await("connectResponse", body, maxMilliseconds) || body.size() < 8) {
        return false;
    }
    slot = ReadLongAt(body, 0);
    gameInitId = ReadLongAt(body, 4);
    // Both sides' counters start over together with the channel; leftovers from an earlier
    // connection would acknowledge packets this one never had.
    sequence = 0;
    reliableSequence = 0;
    serverSequence = 0;
    snapshotSequence = 0;
    channel.Init(serverAddress, clientId);
    return true;
}

// The packet is the client id, the sequence, the unpacked payload size and the packed payload. In
// the payload each reliable message is a size, its own sequence and its bytes, and a size of zero
// ends the list. One 5-byte message thus makes 4 + 11 + 2 = 17 bytes before the unreliable part.
std::string koScriptedClient::ChannelPacket(const std::vector<std::string>& reliableMessages,
                                            const std::string& unreliable, int packetSequence) {
    std::string payload = Long(0);
    for (const std::string& r : reliableMessages) {
        payload += Short(static_cast<int>(r.size())) + Long(++reliableSequence) + r;
    }
    payload += Short(0) + unreliable;

    // Shared by all calls and overwritten by the next one, so the bytes are copied into the
    // returned string.
    static byte packed[4 * 16384];
    koBitMsg out;
    out.Init(packed, sizeof(packed));
    out.SetOverflowAllowed(true);
    koFile_BitMsg file(out);
    koCompressor* compressor = koCompressor::AllocRunLength_ZeroBased();
    compressor->Init(&file, true, 3);
    compressor->Write(payload.data(), static_cast<int>(payload.size()));
    // Must come before the size of out is read, as the compressor may still hold unwritten data.
    compressor->FinishCompress();
    delete compressor;

    // Zero takes the next number. An explicit one becomes the new base: after 10, the next packet
    // is 11.
    sequence = packetSequence != 0 ? packetSequence : sequence + 1;
    return Short(clientId) + Long(sequence) + Short(static_cast<int>(payload.size())) +
           std::string(reinterpret_cast<const char*>(packed), static_cast<size_t>(out.GetCurSize()));
}

// These three longs precede the message: the server sequence seen, the game id and the snapshot
// acknowledged, which is 0 when acknowledgeSnapshots is off.
std::string koScriptedClient::Unreliable(const std::string& body) const {
    return Long(serverSequence) + Long(gameInitId) + Long(acknowledgeSnapshots ? snapshotSequence : 0) + body;
}

void koScriptedClient::SendEmpty() {
    SendChannel({}, Unreliable(std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_EMPTY))));
}

// Goes through the real channel, so its numbering applies here instead of the sequence that
// ChannelPacket keeps. The channel must have been started by Connect.
void koScriptedClient::SendEmptyOnChannel() {
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    msg.WriteLong(channel.GetLastReceivedSequence());
    msg.WriteLong(gameInitId);
    msg.WriteLong(acknowledgeSnapshots ? snapshotSequence : 0);
    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
    channel.SendMessage(port, Sys_Milliseconds(), msg);
    while (channel.UnsentFragmentsLeft()) {
        channel.SendNextFragment(port, Sys_Milliseconds());
    }
}

// Gives the oldest message of this kind. The pointer leads into reliable, so use it before
// receiving more.
const std::vector<byte>* koScriptedClient::FindReliable(int kind) const {
    for (const std::vector<byte>& message : reliable) {
        if (!message.empty() && message[0] == kind) {
            return &message;
        }
    }
    return nullptr;
}

// The reverse of ReadLongAt. Shifting an unsigned copy keeps negative values well defined.
std::string koScriptedClient::Long(int value) {
    const unsigned v = static_cast<unsigned>(value);
    const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
    return std::string(bytes, 4);
}

// Only the low 16 bits are kept, so 65537 is written as 1.
std::string koScriptedClient::Short(int value) {
    const unsigned v = static_cast<unsigned>(value);
    const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
    return std::string(bytes, 2);
}

std::string koScriptedClient::Usercmds(int newest, int count) {
    std::string out = std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_USERCMD)) + Short(16) +
                      Long(newest) + std::string(1, static_cast<char>(count));
    for (int i = 0; i < count; i++) {
        // Times are 16 per command, oldest first: newest 10 and count 3 give 128, 144 and 160. The
        // rest of each command is zero bytes.
        out += Long(16 * (newest - count + 1 + i)) + std::string(17, '\0');
    }
    return out;
}

std::string koScriptedClient::Dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& kv : pairs) {
        out += String(kv.first) + String(kv.second);
    }
    // An empty key and an empty value close the list, so a pair with an empty key would end it
    // early.
    return out + String("") + String("");
}

// Returns what was read so far when the packet breaks off; complete is set only if the end marker
// is reached.
koServerInfoAnswer ReadInfoAnswer(const std::string& packet) {
    koServerInfoAnswer answer;
    const std::string head = CONNECTIONLESS + "infoResponse" + '\0';
    if (packet.compare(0, head.size(), head) != 0) {
        return answer;
    }
    size_t at = head.size() + 8;
    // Moves the position on only when a terminating null is found, so text that is cut off fails.
    auto text = [&](std::string& out) {
        const size_t end = packet.find('\0', at);
        if (end == std::string::npos) {
            return false;
        }
        out = packet.substr(at, end - at);
        at = end + 1;
        return true;
    };
    std::string key;
    std::string value;
    while (text(key) && !key.empty()) {
        if (!text(value)) {
            return answer;
        }
    }
    // Reads up to the next empty string, which is the closing empty value when the dictionary is
    // laid out as Dict writes it.
    while (text(key) && !key.empty()) {
    }
    while (at < packet.size()) {
        const int number = static_cast<unsigned char>(packet[at++]);
        if (number == 32) {
            // 32 ends the player list, and exactly four bytes must follow it.
            answer.complete = at + 4 == packet.size();
            return answer;
        }
        // After the number come two skipped bytes and a four-byte rate, so six must remain before
        // they are read.
        if (at + 6 > packet.size()) {
            return answer;
        }
        const int rate = ReadLongAt(packet, at + 2);
        at += 6;
        std::string name;
        if (!text(name)) {
            return answer;
        }
        answer.names.push_back(name);
        answer.rates.push_back(rate);
    }
    return answer;
}

int StartScriptedServer(koDedicatedRun& run, const std::vector<std::string>& extraArgs) {
    run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
    run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    // A port of its own: servers of tests run side by side would otherwise
    // take the few default ports from each other.
    std::vector<std::string> args = {"+set", "net_master0", "",
                                     "+set", "net_port",    std::to_string(PrivatePort())};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // Placed after extraArgs, so the caller's settings stand ahead of the map start on the command
    // line.
    args.push_back("+spawnServer");
    args.push_back("testmap");
    // Scripts start once the map is up: a server loading its map answers
    // from its progress updates, at most one keep-alive in 500 ms.
    if (!run.StartOnPipe(run.install.Args(args)) || !run.WaitFor("Server spawned on port ") ||
        !run.WaitFor(" msec to load testmap")) {
        return 0;
    }
    // The port is taken from the server's output, not from the number asked for; 0 tells the
    // caller that the start failed.
    const int port = SpawnedServerPort(run.output);
    return port > 0 ? port : 0;
}

// Binding to port 0 makes the system choose a free one. The socket is closed again so that the
// server can bind it, which means the number is free at that moment but not reserved. Failure
// gives 0.
int PrivatePort() {
    const int hold = socket(AF_INET, SOCK_DGRAM, 0);
    if (hold < 0) {
        return 0;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(hold, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(hold, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(hold);
    return port;
}

// Hashes two ints, a zero and the checksum of the default material text without its final null, so
// any change to that text changes the result.
int SandboxDataChecksum() {
    const int words[2] = {
        0, static_cast<int>(MD5_BlockChecksum(SANDBOX_DEFAULT_MATERIAL,
                                              static_cast<int>(strlen(SANDBOX_DEFAULT_MATERIAL))))};
    return static_cast<int>(MD5_BlockChecksum(words, sizeof(words)));
}
