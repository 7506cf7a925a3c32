#ifndef TW_FRAMEWORK_ASYNC_MSGCHANNEL_H
#define TW_FRAMEWORK_ASYNC_MSGCHANNEL_H

// The sequenced, fragmenting, compressing UDP channel between one client and
// one server. Every message carries all reliable messages the peer has not
// acknowledged yet, so reliable data arrives once and in order without a
// separate acknowledgement packet.

#include "library/BitMsg.h"
#include "library/MsgQueue.h"
#include "sys/Net.h"

class koCompressor;
class koCVar;
class koPort;

extern koCVar net_channelShowPackets;
extern koCVar net_channelShowDrop;

class koMsgChannel {
public:
    static constexpr int MAX_MESSAGE_SIZE = 16384;
    static constexpr int FRAGMENT_SIZE = 1300;
    static constexpr int FRAGMENT_BIT = static_cast<int>(0x80000000u);
    static constexpr int MAX_PACKETLEN = 1400;
    static constexpr int DEFAULT_MAX_RATE = 50000;
    static constexpr int RATE_WINDOW = 1000;
    static constexpr int LOSS_WINDOW = 5000;
    static constexpr int COMPRESSOR_WORD_LENGTH = 3;
    // The most sequences a peer's packets may skip beyond one sequence a
    // millisecond since the last message taken: a peer sends at most one
    // message a game frame (16 ms), a few at once after a stall, and a line
    // that loses packets skips only what was sent while nothing arrived.
    static constexpr int MAX_SEQUENCE_GAP = 64;
    // Channel identifier (16 bits) and sequence (32 bits) lead every packet.
    static constexpr int PACKET_HEADER_SIZE = 6;

    koMsgChannel();
    ~koMsgChannel();
    koMsgChannel(const koMsgChannel&) = delete;
    koMsgChannel& operator=(const koMsgChannel&) = delete;

    void Init(const netadr_t address, int channel);
    void Shutdown();
    void ResetRate();

    void SetMaxOutgoingRate(int rate) { maxOutgoingRate = rate; }
    int GetMaxOutgoingRate() const { return maxOutgoingRate; }
    netadr_t GetRemoteAddress() const { return peerAddress; }
    int GetChannelId() const { return channelId; }
    int GetOutgoingRate() const { return outgoingBytes; }
    int GetIncomingRate() const { return incomingBytes; }
    float GetOutgoingCompression() const { return sendCompression; }
    float GetIncomingCompression() const { return receiveCompression; }
    float GetIncomingPacketLoss() const;
    int GetSequence() const { return nextSendSequence; }
    int GetLastReceivedSequence() const { return lastReceivedSequence; }
    bool UnsentFragmentsLeft() const { return fragmentsPending; }
    bool IsActive() const { return peerAddress.type != NA_BAD; }

    bool ReadyToSend(int time) const;
    // The sequence number given to the message, or -1 when nothing was sent.
    int SendMessage(koPort& port, int time, const koBitMsg& msg);
    void SendNextFragment(koPort& port, int time);
    bool Process(const netadr_t from, int time, koBitMsg& msg, int& sequence);
    // A packet from another port of the peer's host, read without changing
    // the channel, so that its owner can judge whether the peer moved: true
    // when it is a whole message among the next `window` sequences whose
    // reliable part reads cleanly; `payload` is then at the unreliable
    // message.
    bool PeekMovedPacket(const koBitMsg& packet, int window, koBitMsg& payload);

    bool SendReliableMessage(const koBitMsg& msg);
    // Bytes of reliable messages not yet acknowledged, as they are queued.
    int GetReliableBytesQueued() const { return outgoingReliable.GetTotalSize(); }
    // Whether a reliable message of this size fits in the queue now.
    bool ReliableFits(int size) const;
    bool GetReliableMessage(koBitMsg& msg);
    void ClearReliableMessages();

    void UpdateOutgoingRate(int time, int size);
    void UpdateIncomingRate(int time, int size);
    void UpdatePacketLoss(int time, int numReceived, int numDropped);

    // Writes the body with the oldest queued reliable messages that fit in
    // out after compression (the zero-run coding can expand data) and with
    // the whole of msg; the others wait for a later message. False (out
    // untouched past its old size) when msg does not fit even alone.
    bool WriteMessageData(koBitMsg& out, const koBitMsg& msg);
    // The same, also giving the size of the uncompressed payload written.
    bool WriteMessageData(koBitMsg& out, const koBitMsg& msg, int* payloadSize);
    bool ReadMessageData(koBitMsg& out, const koBitMsg& msg);

private:
    netadr_t peerAddress;
    int channelId;
    int maxOutgoingRate;
    koCompressor* compressor;
    int lastPacketTime;
    int sendBacklogBytes;
    int outgoingWindowTime;
    int outgoingBytes;
    int incomingWindowTime;
    int incomingBytes;
    float sendCompression;
    float receiveCompression;
    float receivedPacketCount;
    float droppedPacketCount;
    int packetLossTime;
    int nextSendSequence;
    int lastReceivedSequence;
    bool fragmentsPending;
    int fragmentSendOffset;
    byte sendBuffer[MAX_MESSAGE_SIZE];
    koBitMsg sendMsg;
    int reassemblySequence;
    int reassemblyLength;
    byte reassemblyBuffer[MAX_MESSAGE_SIZE];
    koMsgQueue outgoingReliable;
    koMsgQueue incomingReliable;
    // Time of the last message taken, from which the sequences a packet may
    // skip are counted; set by the first packet after Init.
    int sequenceTime;
    bool sequenceTimeSet;
    // The newest reliable sequence written into a message: the most the
    // peer can acknowledge.
    int reliableSentLast;

    bool ShowDrops() const;
    // Compresses the acknowledgement, the first `reliableBytes` of the
    // queued records and msg; the compressed size, or -1.
    int CompressPayload(const koBitMsg& msg, int reliableBytes);
    // Decodes a message body into the receive scratch without changing the
    // channel: false unless the body is what this coder makes of a payload
    // of its stated length, acknowledges only reliable messages sent, and
    // lists its reliable messages to their end. Gives the payload's length
    // and the compression ratio read.
    bool DecodeBody(const koBitMsg& body, int& length, float& ratio);
    // Takes the acknowledgement and the reliable messages of the payload
    // DecodeBody left, and copies the payload into out, positioned at the
    // unreliable message.
    void TakePayload(koBitMsg& out, int length, float ratio);
    // Counts the sequences skipped before this one as lost.
    void CountDropped(int time, int sequence);
    // Takes a whole message that reads, moving the sequence to it; false,
    // and the channel as it was, when it does not read.
    bool TakeMessage(const netadr_t from, int time, int sequence, const koBitMsg& body, koBitMsg& out,
                     bool fragmented);
};

#endif
