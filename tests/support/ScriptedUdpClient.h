#ifndef TW_TESTS_SUPPORT_SCRIPTEDUDPCLIENT_H
#define TW_TESTS_SUPPORT_SCRIPTEDUDPCLIENT_H

// A network client that a whole-program test scripts against tarnwickded
// over the loopback network: the connectionless handshake, then a message
// channel that reads, acknowledges and sends only when the test says so.
// Each client binds an address of its own in 127.0.0.0/8, so the server sees
// the clients of one test as separate hosts. Every wait is bounded.

#include <functional>
#include <string>
#include <vector>

#include "framework/async/MsgChannel.h"
#include "library/BitMsg.h"
#include "sys/Net.h"

class koScriptedUdpClient {
public:
    koScriptedUdpClient(const char* localAddress, int serverPort, int clientId);

    bool Ready() const { return port.netSocket != 0; }

    // "challenge", "connect" carrying the server's data checksum and the
    // rate in bytes a second the client takes (0: the server's maximum), and
    // the channel the connect response opens. On a refusal, `refusal` holds
    // the text of the server's "print".
    bool Connect(int dataChecksum, int rate = 0, int maxMilliseconds = 5000);

    // Queues a reliable message; it leaves with the next SendEmpty.
    bool QueueReliable(const koBitMsg& msg) { return channel.SendReliableMessage(msg); }
    // An empty unreliable message: it acknowledges what arrived and carries
    // every queued reliable message, all fragments at once.
    void SendEmpty();

    // Runs the channel on the packets that arrive, until `done` holds (true)
    // or the time is up.
    bool Pump(int maxMilliseconds, const std::function<bool()>& done);
    // The first reliable message of this kind received so far, or null.
    const std::vector<byte>* FindReliable(int kind) const;

    koPort port;
    netadr_t serverAddress = {};
    koMsgChannel channel;
    int clientId;
    int clientNum = -1;
    int serverId = 0;
    int gameInitId = 0;
    std::string refusal;
    // Every reliable message received, in order, each starting with its kind.
    std::vector<std::vector<byte>> reliable;

private:
    void SendConnectionless(const koBitMsg& msg);
    // The next connectionless packet named `command`; its body follows in `body`.
    bool ReceiveConnectionless(const char* command, koBitMsg& body, byte* storage, int maxMilliseconds);
    // One packet, waiting at most maxMilliseconds.
    bool Receive(netadr_t& from, byte* data, int& size, int maxMilliseconds);
    void HandleChannelPacket(const netadr_t& from, byte* data, int size);
};

#endif
