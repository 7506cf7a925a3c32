#ifndef TW_TESTS_SUPPORT_SCRIPTEDPEER_H
#define TW_TESTS_SUPPORT_SCRIPTEDPEER_H

// A client of tarnwickded on a plain UDP socket, scripted packet by packet:
// the handshake, channel messages with reliable and unreliable parts, and
// anything a hostile peer may send. It keeps only what a script needs (the
// challenge, the slot, the game-init identifier, the server's newest channel
// sequence) and never decodes snapshots. Every wait is bounded.

#include <string>
#include <vector>

class koScriptedPeer {
public:
    // Binds to `localIp` (any 127.x.y.z address works on Linux, so tests can
    // play many hosts) on a port the system picks.
    explicit koScriptedPeer(const std::string& localIp = "127.0.0.1");
    ~koScriptedPeer();
    koScriptedPeer(const koScriptedPeer&) = delete;
    koScriptedPeer& operator=(const koScriptedPeer&) = delete;

    bool IsOpen() const { return fd >= 0; }
    int LocalPort() const { return localPort; }
    // The server's port on 127.0.0.1.
    void Aim(int port) { serverPort = port; }

    void Send(const std::string& packet);
    // The next packet within the time, or empty. Channel packets from the
    // server update `serverSequence` and are counted in `channelPackets`.
    std::string Receive(int maxMilliseconds);
    // Skips other packets until a connectionless one with this command
    // arrives; its body after the command.
    bool Await(const std::string& command, std::string& body, int maxMilliseconds = 2000);
    // Reads whatever arrives for that long.
    void Drain(int milliseconds);

    static std::string Connectionless(const std::string& command, const std::string& body);
    // "getInfo" and its whole answer, or empty.
    std::string GetInfo(int challenge = 1, int maxMilliseconds = 2000);
    // "challenge" until answered (a few tries), then "connect" with the
    // server's data checksum; the slot and game-init identifier are kept.
    bool RequestChallenge(int id, int maxMilliseconds = 3000);
    bool Connect(int checksum, int rate = 16000, int maxMilliseconds = 2000);
    bool Join(int id, int checksum) { return RequestChallenge(id) && Connect(checksum); }
    std::string ConnectPacket(int checksum, int rate) const;

    // A channel packet: `sequence` 0 takes the next one. Reliable messages are
    // numbered on from the last one sent.
    std::string ChannelPacket(const std::vector<std::string>& reliable, const std::string& unreliable,
                              int sequence = 0);
    void SendChannel(const std::vector<std::string>& reliable, const std::string& unreliable) {
        Send(ChannelPacket(reliable, unreliable));
    }
    // The client's unreliable header with the server's newest sequence
    // acknowledged, then `body`.
    std::string Unreliable(const std::string& body) const;
    // An unreliable empty message: enters the game from the connected state.
    void SendEmpty();

    // Little-endian fields as the wire has them.
    static std::string Long(int value);
    static std::string Short(int value);
    static std::string String(const std::string& text) { return text + '\0'; }
    // A dictionary against nothing.
    static std::string Dict(const std::vector<std::pair<std::string, std::string>>& pairs);

    int clientId = 0;
    int challenge = 0;
    int serverId = 0;
    int slot = -1;
    int gameInitId = 0;
    int sequence = 0;          // the last channel sequence sent
    int reliableSequence = 0;  // the last reliable sequence sent
    int serverSequence = 0;    // the newest channel sequence the server sent us
    int channelPackets = 0;    // channel packets received from the server
    std::string lastPrint;     // text of the last connectionless "print"

private:
    int fd = -1;
    int localPort = 0;
    int serverPort = 0;
};

class koDedicatedRun;

// Starts tarnwickded in its sandbox on "testmap", one empty area; the port
// it serves, or 0.
int StartScriptedServer(koDedicatedRun& run);
// That server's data checksum, which "connect" must carry: the sandbox's
// one declaration is its default material.
int SandboxDataChecksum();

// The player names of an "infoResponse" packet; `complete` when the packet
// reads to its end marker.
struct koServerInfoAnswer {
    std::vector<std::string> names;
    std::vector<int> rates;
    bool complete = false;
};
koServerInfoAnswer ReadInfoAnswer(const std::string& packet);

#endif
