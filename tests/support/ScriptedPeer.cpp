/*
 * Plays one client of the server over a raw UDP socket. RequestChallenge stores the challenge and
 * server id, Connect sends them back and keeps the slot and game-init identifier, and
 * ChannelPacket and Unreliable build later traffic from those fields, so the calls have to come in
 * that order. Waits go through Receive, which notes the server's newest channel sequence on the
 * way, and Unreliable acknowledges that sequence. ReadInfoAnswer parses a server's info packet,
 * and the last two functions start the server and compute the checksum it expects.
 */
#include "support/ScriptedPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "framework/Compressor.h"
#include "framework/File.h"
#include "framework/async/AsyncProtocol.h"
#include "library/BitMsg.h"
#include "library/Checksum.h"
#include "support/ProgramRunner.h"

namespace {

// A steady clock keeps deadlines right when the system time is changed. The value has meaning only
// as a difference from another call.
int Now() {
    using namespace std::chrono;
    return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Builds the value from the highest byte down, so 2c 01 00 00 reads as 300. The caller makes sure
// four bytes are there. Without the unsigned cast a byte such as ff would be sign-extended and
// overwrite the higher bits.
int ReadLongAt(const std::string& data, size_t at) {
    unsigned v = 0;
    for (int i = 3; i >= 0; i--) {
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    }
    return static_cast<int>(v);
}

// The int16_t cast extends the sign, so ff ff reads as -1. Receive casts the server id the same
// way before comparing the two.
int ReadShortAt(const std::string& data, size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(data[at]) |
                                (static_cast<unsigned char>(data[at + 1]) << 8));
}

// These two bytes stand where a channel packet has its 16-bit identifier, which is how Receive
// tells the two kinds apart.
const std::string CONNECTIONLESS("\xff\xff", 2);

}  // namespace

koScriptedPeer::koScriptedPeer(const std::string& localIp) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, localIp.c_str(), &local.sin_addr);
    socklen_t length = sizeof(local);
    // The port in `local` is still zero, so bind picks a free one and getsockname writes it back
    // into `local`. Any failure leaves fd at -1, which IsOpen reports.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        fd = -1;
        return;
    }
    localPort = ntohs(local.sin_port);
}

koScriptedPeer::~koScriptedPeer() {
    if (fd >= 0) {
        close(fd);
    }
}

// The address is built anew on each call, so Aim may change the target between packets. A failed
// send is not reported; the script notices it as a wait that runs out.
void koScriptedPeer::Send(const std::string& packet) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(serverPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// An empty result means a timeout, a socket that is not open, a read error or an empty datagram;
// callers can't tell which.
std::string koScriptedPeer::Receive(int maxMilliseconds) {
    pollfd p = {fd, POLLIN, 0};
    if (fd < 0 || poll(&p, 1, maxMilliseconds) <= 0) {
        return std::string();
    }
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv doesn't cut a packet
    // short.
    char data[65536];
    const ssize_t got = recv(fd, data, sizeof(data), 0);
    if (got <= 0) {
        return std::string();
    }
    std::string packet(data, static_cast<size_t>(got));
    if (packet.size() >= 6 && packet.compare(0, 2, CONNECTIONLESS) != 0 &&
        ReadShortAt(packet, 0) == static_cast<int16_t>(serverId)) {
        channelPackets++;
        // The top bit is not counted as part of the number: 80000005 in hex gives sequence 5.
        // Taking the larger value below keeps a late packet from moving serverSequence back.
        const int s = ReadLongAt(packet, 2) & 0x7fffffff;
        serverSequence = s > serverSequence ? s : serverSequence;
    } else if (packet.compare(0, 2, CONNECTIONLESS) == 0 && packet.compare(2, 6, "print\0", 6) == 0 &&
               packet.size() > 12) {
        // The text starts at byte 12: two marker bytes, six for "print" with its null, and four
        // that are skipped. c_str() ends it at the first null.
        lastPrint = std::string(packet.c_str() + 12);
    }
    return packet;
}

bool koScriptedPeer::Await(const std::string& command, std::string& body, int maxMilliseconds) {
    // The null belongs to the head, so a longer command that starts with the same letters doesn't
    // match.
    const std::string head = CONNECTIONLESS + command + '\0';
    const int end = Now() + maxMilliseconds;
    // The time left is worked out again after each packet, so a stream of other packets can't
    // stretch the wait. On failure `body` keeps its old value.
    for (int left = maxMilliseconds; left > 0; left = end - Now()) {
        const std::string packet = Receive(left);
        if (packet.compare(0, head.size(), head) == 0) {
            body = packet.substr(head.size());
            return true;
        }
    }
    return false;
}

// Runs for the whole time even when the line is quiet. The packets are dropped, but Receive has
// already updated the counters and lastPrint.
void koScriptedPeer::Drain(int milliseconds) {
    const int end = Now() + milliseconds;
    for (int left = milliseconds; left > 0; left = end - Now()) {
        Receive(left);
    }
}

std::string koScriptedPeer::Connectionless(const std::string& command, const std::string& body) {
    return CONNECTIONLESS + command + '\0' + body;
}

std::string koScriptedPeer::GetInfo(int challengeValue, int maxMilliseconds) {
    Send(Connectionless("getInfo", Long(challengeValue)));
    std::string body;
    // Await strips the head, so it is put back here to give ReadInfoAnswer the packet it expects.
    return Await("infoResponse", body, maxMilliseconds) ? CONNECTIONLESS + "infoResponse" + '\0' + body
                                                        : std::string();
}

bool koScriptedPeer::RequestChallenge(int id, int maxMilliseconds) {
    clientId = id;
    const int end = Now() + maxMilliseconds;
    for (int left = maxMilliseconds; left > 0; left = end - Now()) {
        Send(Connectionless("challenge", Long(id)));
        std::string body;
        // Each try waits at most 500 ms because a datagram may be lost; with 3000 ms and no answer
        // that makes about six. Six bytes are needed: four for the challenge and two for the
        // server id.
        if (Await("challengeResponse", body, left < 500 ? left : 500) && body.size() >= 6) {
            challenge = ReadLongAt(body, 0);
            serverId = ReadShortAt(body, 4);
            return true;
        }
    }
    return false;
}

// The order and width of the fields are the wire format. The client id lands at byte 24: two
// marker bytes, eight for the command, then 4 + 2 + 4 + 4.
std::string koScriptedPeer::ConnectPacket(int checksum, int rate) const {
    return Connectionless("connect", Long(ASYNC_PROTOCOL_VERSION) + Short(0) + Long(checksum) +
                                         Long(challenge) + Short(clientId) + Long(rate) + String("guid") +
                                         String("") + Short(0));
}

bool koScriptedPeer::Connect(int checksum, int rate, int maxMilliseconds) {
    // Sent once, unlike the challenge, so one lost packet makes Connect fail.
    Send(ConnectPacket(checksum, rate));
    std::string body;
    if (!Await("connectResponse", body, maxMilliseconds) || body.size() < 8) {
        return false;
    }
    slot = ReadLongAt(body, 0);
    gameInitId = ReadLongAt(body, 4);
    // A new connection numbers from the start. An old serverSequence would hide the new, lower
    // numbers and acknowledge packets this connection never had.
    sequence = 0;
    reliableSequence = 0;
    serverSequence = 0;
    return true;
}

// The payload is a zero long, the reliable messages as length, sequence and bytes, a zero length
// that ends the list, then the unreliable part. On a new channel "abc" becomes 03 00, 01 00 00 00,
// abc. Each reliable message needs at least one byte, or its length would read as the end.
std::string koScriptedPeer::ChannelPacket(const std::vector<std::string>& reliable,
                                          const std::string& unreliable, int packetSequence) {
    std::string payload = Long(0);
    for (const std::string& r : reliable) {
        payload += Short(static_cast<int>(r.size())) + Long(++reliableSequence) + r;
    }
    payload += Short(0) + unreliable;

    static byte packed[4 * 16384];
    koBitMsg out;
    out.Init(packed, sizeof(packed));
    out.SetOverflowAllowed(true);
    koFile_BitMsg file(out);
    koCompressor* compressor = koCompressor::AllocRunLength_ZeroBased();
    // These settings must match the ones the server's channel decodes with. FinishCompress flushes
    // what the compressor still holds, so it has to run before the size is taken.
    compressor->Init(&file, true, 3);
    compressor->Write(payload.data(), static_cast<int>(payload.size()));
    compressor->FinishCompress();
    delete compressor;

    // A number given by the test also becomes the base for the next packet: after 50, the next
    // automatic one is 51.
    sequence = packetSequence != 0 ? packetSequence : sequence + 1;
    // The size in the header is that of the payload before compression.
    return Short(clientId) + Long(sequence) + Short(static_cast<int>(payload.size())) +
           std::string(reinterpret_cast<const char*>(packed), static_cast<size_t>(out.GetCurSize()));
}

std::string koScriptedPeer::Unreliable(const std::string& body) const {
    // The third long is the acknowledged snapshot, zero because this peer reads none.
    return Long(serverSequence) + Long(gameInitId) + Long(0) + body;
}

void koScriptedPeer::SendEmpty() {
    SendChannel({}, Unreliable(std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_EMPTY))));
}

std::string koScriptedPeer::Long(int value) {
    const unsigned v = static_cast<unsigned>(value);
    const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                           static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
    return std::string(bytes, 4);
}

// Keeps the low 16 bits: 70000 goes out as 70 11, which is 4464, and -1 as ff ff.
std::string koScriptedPeer::Short(int value) {
    const unsigned v = static_cast<unsigned>(value);
    const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
    return std::string(bytes, 2);
}

std::string koScriptedPeer::Dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& kv : pairs) {
        out += String(kv.first) + String(kv.second);
    }
    // The first empty string ends the pairs and the second ends a list of lone keys, here empty.
    // ReadInfoAnswer walks the same two lists.
    return out + String("") + String("");
}

// Walks the packet with one cursor, `at`. Each early return leaves `complete` false but keeps the
// players read so far.
koServerInfoAnswer ReadInfoAnswer(const std::string& packet) {
    koServerInfoAnswer answer;
    const std::string head = CONNECTIONLESS + "infoResponse" + '\0';
    if (packet.compare(0, head.size(), head) != 0) {
        return answer;
    }
    size_t at = head.size() + 8;
    // Moves the cursor only when a null is found. A cursor beyond the packet finds none, so a
    // short packet ends the walk without a read out of range.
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
    while (text(key) && !key.empty()) {
    }
    while (at < packet.size()) {
        const int number = static_cast<unsigned char>(packet[at++]);
        if (number == 32) {
            // Exactly four bytes must follow the marker; missing or extra ones leave the answer
            // incomplete.
            answer.complete = at + 4 == packet.size();
            return answer;
        }
        if (at + 6 > packet.size()) {
            return answer;
        }
        const int rate = ReadLongAt(packet, at + 2);
        at += 6;
        std::string name;
        if (!text(name)) {
            return answer;
        }
        // Both lists grow only once the whole entry is read, so equal indexes belong to the same
        // player.
        answer.names.push_back(name);
        answer.rates.push_back(rate);
    }
    return answer;
}

int StartScriptedServer(koDedicatedRun& run) {
    // The map files must be in place before the process starts, because its arguments spawn this
    // map at once.
    run.install.WriteBaseFile("maps/testmap.map", "Version 2\n");
    run.install.WriteBaseFile("maps/testmap.proc", "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n");
    const std::string spawned = "Server spawned on port ";
    if (!run.StartOnPipe(run.install.Args({"+set", "net_master0", "", "+spawnServer", "testmap"})) ||
        !run.WaitFor(spawned)) {
        return 0;
    }
    return atoi(run.output.c_str() + run.output.find(spawned) + spawned.size());
}

int SandboxDataChecksum() {
    // A checksum over two words, the second being the checksum of the material text without its
    // null. The server compares the result, so the order and width of the words matter.
    const int words[2] = {
        0, static_cast<int>(MD5_BlockChecksum(SANDBOX_DEFAULT_MATERIAL,
                                              static_cast<int>(strlen(SANDBOX_DEFAULT_MATERIAL))))};
    return static_cast<int>(MD5_BlockChecksum(words, sizeof(words)));
}
