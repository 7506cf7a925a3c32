#ifndef TW_TESTS_SUPPORT_SCRIPTEDCLIENT_H
#define TW_TESTS_SUPPORT_SCRIPTEDCLIENT_H

// A client of tarnwickded on one loopback UDP socket, scripted by a test.
// It binds any 127.x.y.z address (Linux takes them all), so one test can
// play many hosts. Two layers share the socket and the handshake:
//  - packets: connectionless commands, and channel packets built by hand
//    with any sequence, identifier or content, as a hostile peer sends them;
//  - the engine's own message channel, opened by Connect, for scripts that
//    must acknowledge and resend reliable messages as a real client does.
// A script sends on one layer or the other: hand-built packets number
// themselves and acknowledge no reliable message. Every packet received
// feeds both. It reads only the sequence of each snapshot, which both layers
// acknowledge unless told not to, and every wait is bounded.

#include <string>
#include <vector>

#include "framework/async/MsgChannel.h"
#include "library/BitMsg.h"
#include "sys/Net.h"

class koScriptedClient {
public:
    // Sends to the server on 127.0.0.1:serverPort.
    koScriptedClient(const std::string& localIp, int serverPort);
    koScriptedClient(const koScriptedClient&) = delete;
    koScriptedClient& operator=(const koScriptedClient&) = delete;

    bool IsOpen() const { return port.netSocket != 0; }

    void Send(const std::string& packet);
    // The next packet within the time, or empty.
    std::string Receive(int maxMilliseconds);
    // Skips other packets until a connectionless one with this command
    // arrives; its body after the command.
    bool Await(const std::string& command, std::string& body, int maxMilliseconds = 2000);
    // Reads whatever arrives for that long; the channel takes its part.
    void Drain(int milliseconds);

    static std::string Connectionless(const std::string& command, const std::string& body);
    // "getInfo" and its whole answer, or empty.
    std::string GetInfo(int challenge = 1, int maxMilliseconds = 2000);
    // "challenge" until answered (a few tries), then "connect" with the
    // server's data checksum and the rate in bytes a second the client takes
    // (0: the server's maximum). Connect keeps the slot and game-init
    // identifier and opens the channel.
    bool RequestChallenge(int id, int maxMilliseconds = 3000);
    bool Connect(int checksum, int rate = 16000, int maxMilliseconds = 2000);
    bool Join(int id, int checksum, int rate = 16000) {
        return RequestChallenge(id) && Connect(checksum, rate);
    }
    std::string ConnectPacket(int checksum, int rate) const;

    // Hand-built channel packets. `sequence` 0 takes the next one; reliable
    // messages are numbered on from the last one sent.
    std::string ChannelPacket(const std::vector<std::string>& reliable, const std::string& unreliable,
                              int sequence = 0);
    void SendChannel(const std::vector<std::string>& reliable, const std::string& unreliable) {
        Send(ChannelPacket(reliable, unreliable));
    }
    // The client's unreliable header with `serverSequence` acknowledged, then `body`.
    std::string Unreliable(const std::string& body) const;
    // An unreliable empty message: enters the game from the connected state.
    void SendEmpty();

    // The engine's channel. Queues a reliable message; it leaves with the
    // next SendEmptyOnChannel.
    bool QueueReliable(const koBitMsg& msg) { return channel.SendReliableMessage(msg); }
    // An empty unreliable message that acknowledges what the channel read and
    // carries every queued reliable message, all fragments at once.
    void SendEmptyOnChannel();
    // The first reliable message of this kind the channel read, or null.
    const std::vector<byte>* FindReliable(int kind) const;

    // Little-endian fields as the wire has them.
    static std::string Long(int value);
    static std::string Short(int value);
    static std::string String(const std::string& text) { return text + '\0'; }
    // A user command message: prediction, newest frame, count, then the
    // commands, each written whole, 16 ms of game time apart.
    static std::string Usercmds(int newest, int count);
    // A dictionary against nothing.
    static std::string Dict(const std::vector<std::pair<std::string, std::string>>& pairs);

    int clientId = 0;
    int challenge = 0;
    int serverId = 0;
    int slot = -1;
    int gameInitId = 0;
    int sequence = 0;          // the last hand-built channel sequence sent
    int reliableSequence = 0;  // the last hand-built reliable sequence sent
    int serverSequence = 0;    // the newest channel sequence the server sent us
    int channelPackets = 0;    // channel packets received from the server
    int snapshotSequence = 0;  // the newest snapshot read, acknowledged in what is sent
    int snapshotsRead = 0;
    bool acknowledgeSnapshots = true;
    // A lossy line: this share of the packets sent, and of those received,
    // is lost, picked by a generator seeded with `lossSeed`.
    int lossPercent = 0;
    unsigned lossSeed = 1;
    std::string lastPrint;  // text of the last connectionless "print"
    koMsgChannel channel;
    // Every reliable message the channel read, in order, each starting with its kind.
    std::vector<std::vector<byte>> reliable;

private:
    bool Lost();
    void ReadChannelPacket(const netadr_t& from, const std::string& packet);

    koPort port;
    netadr_t serverAddress = {};
};

class koDedicatedRun;

// Starts tarnwickded in its sandbox on "testmap", one empty area, with any
// further arguments (such as "+set" lines) before the map starts; the port
// it serves, or 0.
int StartScriptedServer(koDedicatedRun& run, const std::vector<std::string>& extraArgs = {});
// That server's data checksum, which "connect" must carry: the sandbox's
// one declaration is its default material.
int SandboxDataChecksum();

// A port none of the other tests' servers takes (outside the range they
// share): one the system hands out when asked for any; 0 when none could be
// had.
int PrivatePort();

// The player names and rates of an "infoResponse" packet; `complete` when
// the packet reads to its end marker.
struct koServerInfoAnswer {
    std::vector<std::string> names;
    std::vector<int> rates;
    bool complete = false;
};
koServerInfoAnswer ReadInfoAnswer(const std::string& packet);

#endif
