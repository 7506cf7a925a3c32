#ifndef TW_TESTS_SUPPORT_SCRIPTEDSERVER_H
#define TW_TESTS_SUPPORT_SCRIPTEDSERVER_H

// The server side of the wire, scripted by a test of the real client: one
// loopback UDP socket that admits the client as tarnwickded does (challenge,
// connect, then a message channel), and then sends whatever the script
// asks: snapshots with any frame and time, reliable messages with any
// content. It is what a hostile server, or anyone who can send as one, can
// do to a client. It reads the client's user commands and acknowledgements
// and never decodes anything else; every wait is bounded.

#include <string>
#include <vector>

#include "framework/async/MsgChannel.h"
#include "sys/Net.h"

class koScriptedServer {
public:
    koScriptedServer();
    koScriptedServer(const koScriptedServer&) = delete;
    koScriptedServer& operator=(const koScriptedServer&) = delete;

    bool IsOpen() const { return port.netSocket != 0; }
    int Port() const { return port.GetPort(); }

    // Answers the client's "challenge" and "connect" with the server info
    // `info` and the game clock at `frame` and `time`, and opens the channel.
    bool Admit(const std::vector<std::pair<std::string, std::string>>& info, int frame, int time,
               int maxMilliseconds);
    // Reads until the client's "challenge" arrives (true), leaving it
    // unanswered; `client` is then its address.
    bool AwaitChallenge(int maxMilliseconds) { return AwaitConnectionless("challenge", maxMilliseconds); }
    // The same for any connectionless `command` of the client; `body` then
    // holds what follows the command's name.
    bool AwaitConnectionless(const char* command, int maxMilliseconds, std::string* body = nullptr);
    // The answer to a challenge, sent to `client`.
    void AnswerChallenge();
    // Any packet, sent to `client` from this server's socket.
    void SendRaw(const std::string& packet);
    // A game init for a new game at `frame` and `time` on the channel: the
    // client loads the map of `info`.
    void SendGameInit(const std::vector<std::pair<std::string, std::string>>& info, int frame, int time);
    // Reads the client's packets for at most that long, and stops after the
    // first one that is a user command message when `untilUsercmd`. True
    // when a user command message arrived.
    bool Receive(int maxMilliseconds, bool untilUsercmd = true);
    // A snapshot of the sample game's world with no doors and no player,
    // relaying no commands.
    void SendSnapshot(int frame, int time);
    // A ping carrying `time`: the client answers it as soon as it reads it,
    // so its answer shows that the client has read what was sent before.
    void SendPing(int time);
    // An unreliable message of any kind, `body` after its kind byte.
    void SendUnreliable(int kind, const std::string& body = "");
    // Queues a reliable message (its kind byte first); it leaves with the
    // next snapshot. False when the channel's queue is full.
    bool QueueReliable(const std::string& message);

    int gameInitId = 0x1234;
    int serverId = 0x2345;
    int clientId = -1;
    int snapshotSequence = 0;
    // What the client's last user command message said.
    int usercmdMessages = 0;
    int clientFrame = 0;
    int clientPrediction = 0;
    // The time of the last ping the client answered.
    int pingAnswered = 0;
    // Channel packets read from the client.
    int packetsRead = 0;
    netadr_t client = {};

private:
    void Read(const netadr_t& from, const std::vector<unsigned char>& packet);

    koPort port;
    koMsgChannel channel;
};

#endif
