#include "framework/async/MsgChannel.h"

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "framework/Compressor.h"
#include "framework/File.h"
#include "sys/Sys.h"

koCVar net_channelShowPackets("net_channelShowPackets", "0", CVF_SYSTEM | CVF_BOOL, "show all packets",
                              koCmdSystem::ArgCompletion_Boolean);
koCVar net_channelShowDrop("net_channelShowDrop", "0", CVF_SYSTEM | CVF_BOOL, "show dropped packets",
                           koCmdSystem::ArgCompletion_Boolean);

namespace {

// The smallest payload: the acknowledgement and the end of the reliable list.
constexpr int MIN_PAYLOAD_SIZE = 6;

// The zero-run coding turns a lone zero word into two words, so a payload
// can come out twice its size; the coder writes here first and the result
// is copied only when it fits where it is going. Main thread only.
byte compressScratch[4 * koMsgChannel::MAX_MESSAGE_SIZE];
byte payloadScratch[koMsgChannel::MAX_MESSAGE_SIZE];
byte reliableScratch[koMsgChannel::MAX_MESSAGE_SIZE];
byte bodyScratch[koMsgChannel::MAX_MESSAGE_SIZE];
// A received payload as decoded, and the coding of it made again to check
// the body against.
byte receiveScratch[koMsgChannel::MAX_MESSAGE_SIZE];
byte recodeScratch[4 * koMsgChannel::MAX_MESSAGE_SIZE];
// Which reliable bytes compressScratch holds the compression of, and its size.
int compressedReliableBytes = -1;
int compressedSize = 0;

const char* const BAD_RELIABLE = "%s: bad reliable message\n";

// A queued reliable record: its 16-bit length and 32-bit sequence, then its bytes.
constexpr int RELIABLE_RECORD_HEADER = 6;

// Decays a byte count kept over the rate window and adds size to it. 64-bit
// products: a long pause times a large count overflows 32 bits.
void UpdateRateWindow(int time, int size, int& windowTime, int& bytes) {
    const long long elapsed = static_cast<long long>(time) - windowTime;
    if (elapsed > koMsgChannel::RATE_WINDOW) {
        long long decayed = bytes - static_cast<long long>(bytes) * (elapsed - koMsgChannel::RATE_WINDOW) /
                                        koMsgChannel::RATE_WINDOW;
        bytes = decayed < 0 ? 0 : static_cast<int>(decayed);
    }
    bytes += size;
    windowTime = time - koMsgChannel::RATE_WINDOW;
}

}  // namespace

koMsgChannel::koMsgChannel()
    : channelId(-1),
      maxOutgoingRate(0),
      compressor(nullptr),
      lastPacketTime(0),
      sendBacklogBytes(0),
      outgoingWindowTime(0),
      outgoingBytes(0),
      incomingWindowTime(0),
      incomingBytes(0),
      sendCompression(0.0f),
      receiveCompression(0.0f),
      receivedPacketCount(0.0f),
      droppedPacketCount(0.0f),
      packetLossTime(0),
      nextSendSequence(0),
      lastReceivedSequence(0),
      fragmentsPending(false),
      fragmentSendOffset(0),
      reassemblySequence(0),
      reassemblyLength(0),
      sequenceTime(0),
      sequenceTimeSet(false),
      reliableSentLast(0) {
    memset(&peerAddress, 0, sizeof(peerAddress));
    peerAddress.type = NA_BAD;
    sendMsg.Init(sendBuffer, MAX_MESSAGE_SIZE);
}

koMsgChannel::~koMsgChannel() {
    Shutdown();
}

void koMsgChannel::Init(const netadr_t address, int channel) {
    peerAddress = address;
    channelId = channel;
    maxOutgoingRate = DEFAULT_MAX_RATE;
    delete compressor;
    compressor = koCompressor::AllocRunLength_ZeroBased();
    lastPacketTime = 0;
    sendBacklogBytes = 0;
    outgoingWindowTime = 0;
    outgoingBytes = 0;
    incomingWindowTime = 0;
    incomingBytes = 0;
    sendCompression = 0.0f;
    receiveCompression = 0.0f;
    receivedPacketCount = 0.0f;
    droppedPacketCount = 0.0f;
    packetLossTime = 0;
    nextSendSequence = 1;
    lastReceivedSequence = 0;
    fragmentsPending = false;
    fragmentSendOffset = 0;
    reassemblySequence = 0;
    reassemblyLength = 0;
    sendMsg.Init(sendBuffer, MAX_MESSAGE_SIZE);
    sendMsg.RewindWrite();
    outgoingReliable.Init(1);
    incomingReliable.Init(0);
    sequenceTime = 0;
    sequenceTimeSet = false;
    reliableSentLast = 0;
}

void koMsgChannel::Shutdown() {
    delete compressor;
    compressor = nullptr;
}

void koMsgChannel::ResetRate() {
    lastPacketTime = 0;
    sendBacklogBytes = 0;
    outgoingWindowTime = 0;
    outgoingBytes = 0;
    incomingWindowTime = 0;
    incomingBytes = 0;
}

bool koMsgChannel::ShowDrops() const {
    return net_channelShowDrop.GetBool() || net_channelShowPackets.GetBool();
}

bool koMsgChannel::ReadyToSend(int time) const {
    if (maxOutgoingRate == 0) {
        return true;
    }
    const long long elapsed = static_cast<long long>(time) - lastPacketTime;
    if (elapsed > RATE_WINDOW) {
        return true;
    }
    return sendBacklogBytes - elapsed * maxOutgoingRate / 1000 <= 0;
}

void koMsgChannel::UpdateOutgoingRate(int time, int size) {
    const long long elapsed = static_cast<long long>(time) - lastPacketTime;
    if (elapsed > RATE_WINDOW) {
        sendBacklogBytes = size;
    } else {
        long long backlog = sendBacklogBytes - elapsed * maxOutgoingRate / 1000;
        if (backlog < 0) {
            backlog = 0;
        }
        sendBacklogBytes = static_cast<int>(backlog) + size;
    }
    lastPacketTime = time;
    UpdateRateWindow(time, size, outgoingWindowTime, outgoingBytes);
}

void koMsgChannel::UpdateIncomingRate(int time, int size) {
    UpdateRateWindow(time, size, incomingWindowTime, incomingBytes);
}

void koMsgChannel::UpdatePacketLoss(int time, int numReceived, int numDropped) {
    const long long elapsed = static_cast<long long>(time) - packetLossTime;
    if (elapsed > LOSS_WINDOW) {
        const float scale = static_cast<float>(elapsed - LOSS_WINDOW) * 0.0002f;
        receivedPacketCount -= receivedPacketCount * scale;
        if (receivedPacketCount < 0.0f) {
            receivedPacketCount = 0.0f;
        }
        droppedPacketCount -= droppedPacketCount * scale;
        if (droppedPacketCount < 0.0f) {
            droppedPacketCount = 0.0f;
        }
    }
    packetLossTime = time - LOSS_WINDOW;
    receivedPacketCount += static_cast<float>(numReceived);
    droppedPacketCount += static_cast<float>(numDropped);
}

float koMsgChannel::GetIncomingPacketLoss() const {
    if (receivedPacketCount == 0.0f && droppedPacketCount == 0.0f) {
        return 0.0f;
    }
    return droppedPacketCount * 100.0f / (receivedPacketCount + droppedPacketCount);
}

bool koMsgChannel::WriteMessageData(koBitMsg& out, const koBitMsg& msg) {
    return WriteMessageData(out, msg, nullptr);
}

bool koMsgChannel::WriteMessageData(koBitMsg& out, const koBitMsg& msg, int* payloadSize) {
    if (compressor == nullptr) {
        return false;
    }
    const int msgSize = msg.GetCurSize();
    if (MIN_PAYLOAD_SIZE + msgSize > MAX_MESSAGE_SIZE) {
        return false;
    }
    // The reliable records lie whole and in order in the ring; a message
    // takes the oldest ones that fit, the rest go with a later message.
    const int queued = outgoingReliable.GetTotalSize();
    outgoingReliable.CopyToBuffer(reliableScratch);
    int ends[MAX_MESSAGE_SIZE / RELIABLE_RECORD_HEADER + 1];
    int records = 0;
    for (int at = 0; at + RELIABLE_RECORD_HEADER <= queued;) {
        const int length = reliableScratch[at] | (reliableScratch[at + 1] << 8);
        const int end = at + RELIABLE_RECORD_HEADER + length;
        if (end > queued || end + MIN_PAYLOAD_SIZE + msgSize > MAX_MESSAGE_SIZE) {
            break;
        }
        ends[records++] = end;
        at = end;
    }

    // Most messages fit with every record; when the zero-run coding makes
    // them too large, a binary search finds the most records that fit.
    out.AlignWrite();
    const int room = out.GetRemainingWriteBits() / 8 - 2;
    auto fitsWith = [&](int count) {
        const int size = CompressPayload(msg, count > 0 ? ends[count - 1] : 0);
        return size >= 0 && size <= room;
    };
    int fits = -1;
    if (fitsWith(records)) {
        fits = records;
    } else {
        int low = 0;
        int high = records - 1;
        while (low <= high) {
            const int middle = low + (high - low) / 2;
            if (fitsWith(middle)) {
                fits = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
    }
    if (fits < 0) {
        return false;
    }
    const int reliableBytes = fits > 0 ? ends[fits - 1] : 0;
    // The records are numbered on from the queue's first.
    if (fits > 0 && outgoingReliable.GetFirst() + fits - 1 > reliableSentLast) {
        reliableSentLast = outgoingReliable.GetFirst() + fits - 1;
    }
    if (compressedReliableBytes != reliableBytes) {
        CompressPayload(msg, reliableBytes);
    }
    const int length = MIN_PAYLOAD_SIZE + reliableBytes + msgSize;
    out.WriteShort(length);
    out.WriteData(compressScratch, compressedSize);
    if (payloadSize != nullptr) {
        *payloadSize = length;
    }
    return true;
}

int koMsgChannel::CompressPayload(const koBitMsg& msg, int reliableBytes) {
    koBitMsg payload;
    payload.Init(payloadScratch, MAX_MESSAGE_SIZE);
    payload.SetOverflowAllowed(true);
    payload.WriteLong(incomingReliable.GetLast());
    payload.WriteData(reliableScratch, reliableBytes);
    payload.WriteShort(0);
    payload.WriteData(msg.GetReadData(), msg.GetCurSize());
    compressedReliableBytes = -1;
    if (payload.HasOverflowed()) {
        return -1;
    }

    koBitMsg packed;
    packed.Init(compressScratch, static_cast<int>(sizeof(compressScratch)));
    packed.SetOverflowAllowed(true);
    koFile_BitMsg packedFile(packed);
    compressor->Init(&packedFile, true, COMPRESSOR_WORD_LENGTH);
    compressor->Write(payload.GetReadData(), payload.GetCurSize());
    compressor->FinishCompress();
    sendCompression = compressor->GetCompressionRatio();
    compressor->Init(nullptr, true, COMPRESSOR_WORD_LENGTH);
    if (packed.HasOverflowed()) {
        return -1;
    }
    compressedReliableBytes = reliableBytes;
    compressedSize = packed.GetCurSize();
    return compressedSize;
}

bool koMsgChannel::ReadMessageData(koBitMsg& out, const koBitMsg& msg) {
    if (out.GetWriteData() == nullptr) {
        return false;
    }
    int length = 0;
    float ratio = 0.0f;
    if (!DecodeBody(msg, length, ratio)) {
        return false;
    }
    TakePayload(out, length, ratio);
    return true;
}

// Mends a fault: a forged body of junk was read into the channel, its
// acknowledgement dropping reliable messages never received, and the packet
// moved the sequence even though nothing in it read; a forger stepping
// sequences ahead so walked the channel past its peer. Every zero-run coding
// decodes to something, so a body is taken only when it is exactly what the
// coder makes of the payload it decodes to.
bool koMsgChannel::DecodeBody(const koBitMsg& body, int& length, float& ratio) {
    if (compressor == nullptr || body.GetUnreadSize() < 2) {
        return false;
    }
    length = body.ReadShort();
    // Mends a fault: a negative length would set a negative message size.
    // No sender writes less than the acknowledgement and the end of the
    // reliable list, nor more than the largest message.
    if (length < MIN_PAYLOAD_SIZE || length > MAX_MESSAGE_SIZE) {
        if (ShowDrops()) {
            common->Printf("%s: bad message length %i\n", Sys_NetAdrToString(peerAddress), length);
        }
        return false;
    }
    const byte* code = body.GetReadData() + body.GetReadCount();
    const int codeSize = body.GetUnreadSize();
    // The view reads only the body's own bytes, so a short body decodes to
    // zeros instead of reading past it.
    koFile_BitMsg bodyFile(body);
    compressor->Init(&bodyFile, false, COMPRESSOR_WORD_LENGTH);
    compressor->Read(receiveScratch, length);
    ratio = compressor->GetCompressionRatio();
    compressor->Init(nullptr, false, COMPRESSOR_WORD_LENGTH);

    koBitMsg recoded;
    recoded.Init(recodeScratch, static_cast<int>(sizeof(recodeScratch)));
    recoded.SetOverflowAllowed(true);
    koFile_BitMsg recodedFile(recoded);
    compressor->Init(&recodedFile, true, COMPRESSOR_WORD_LENGTH);
    compressor->Write(receiveScratch, length);
    compressor->FinishCompress();
    compressor->Init(nullptr, true, COMPRESSOR_WORD_LENGTH);
    if (recoded.HasOverflowed() || recoded.GetCurSize() != codeSize ||
        memcmp(recodeScratch, code, static_cast<size_t>(codeSize)) != 0) {
        if (ShowDrops()) {
            common->Printf("%s: bad message length %i\n", Sys_NetAdrToString(peerAddress), length);
        }
        return false;
    }

    koBitMsg payload;
    payload.Init(static_cast<const byte*>(receiveScratch), length);
    payload.SetCurSize(length);
    const int ack = payload.ReadLong();
    if (ack > reliableSentLast) {
        if (ShowDrops()) {
            common->Printf(BAD_RELIABLE, Sys_NetAdrToString(peerAddress));
        }
        return false;
    }
    while (true) {
        if (payload.GetUnreadSize() < 2) {
            common->Printf(BAD_RELIABLE, Sys_NetAdrToString(peerAddress));
            return false;
        }
        const int reliableLength = payload.ReadShort();
        if (reliableLength == 0) {
            return true;
        }
        // The sequence number precedes the bytes and counts against what is left.
        if (reliableLength < 0 || reliableLength > payload.GetUnreadSize() - 4) {
            common->Printf(BAD_RELIABLE, Sys_NetAdrToString(peerAddress));
            return false;
        }
        payload.ReadLong();
        payload.ReadData(nullptr, reliableLength);
    }
}

void koMsgChannel::TakePayload(koBitMsg& out, int length, float ratio) {
    receiveCompression = ratio;
    koBitMsg payload;
    payload.Init(static_cast<const byte*>(receiveScratch), length);
    payload.SetCurSize(length);
    const int ack = payload.ReadLong();
    int taken = 0;
    while (outgoingReliable.GetFirst() != outgoingReliable.GetLast() && outgoingReliable.GetFirst() <= ack) {
        if (!outgoingReliable.Get(nullptr, 0, taken, true)) {
            break;
        }
    }
    for (int reliableLength = payload.ReadShort(); reliableLength != 0;
         reliableLength = payload.ReadShort()) {
        const int reliableSequence = payload.ReadLong();
        if (reliableSequence == incomingReliable.GetLast() + 1) {
            // A full queue takes nothing and the acknowledgement stays behind,
            // so the peer sends the message again.
            incomingReliable.Add(payload.GetReadData() + payload.GetReadCount(), reliableLength, false);
        }
        payload.ReadData(nullptr, reliableLength);
    }
    // A buffer smaller than the payload takes as much of it as it holds.
    const int size = length < out.GetCapacity() ? length : out.GetCapacity();
    memcpy(out.GetWriteData(), receiveScratch, static_cast<size_t>(size));
    out.RewindWrite();
    out.SetCurSize(size);
    out.RewindRead();
    const int unreliableStart = payload.GetReadCount() < size ? payload.GetReadCount() : size;
    out.ReadData(nullptr, unreliableStart);
}

int koMsgChannel::SendMessage(koPort& port, int time, const koBitMsg& msg) {
    if (!IsActive() || compressor == nullptr) {
        return -1;
    }
    if (fragmentsPending) {
        common->Error("koMsgChannel::SendMessage: called with unsent fragments left");
    }
    // Mends a fault: counting every queued reliable message against the limit
    // let a full queue refuse every message, so acknowledgements never came and
    // the channel stalled. Reliable messages that do not fit wait for a later
    // message; only an unreliable message too large on its own is refused.
    const int alone = 8 + msg.GetCurSize();
    if (alone > MAX_MESSAGE_SIZE) {
        common->Printf("koMsgChannel::SendMessage: message too large, length = %i\n", alone);
        return -1;
    }
    koBitMsg body;
    body.Init(bodyScratch, MAX_MESSAGE_SIZE);
    int payloadSize = 0;
    if (!WriteMessageData(body, msg, &payloadSize)) {
        common->Printf("koMsgChannel::SendMessage: compressed message too large, length = %i\n", alone);
        return -1;
    }
    sendMsg.Init(sendBuffer, MAX_MESSAGE_SIZE);
    sendMsg.RewindWrite();
    sendMsg.RewindRead();

    // The length field leads the body and counts toward the fragment limit.
    if (2 + payloadSize >= FRAGMENT_SIZE) {
        sendMsg.WriteData(body.GetReadData(), body.GetCurSize());
        fragmentsPending = true;
        fragmentSendOffset = 0;
        SendNextFragment(port, time);
        return nextSendSequence;
    }

    sendMsg.WriteShort(channelId);
    sendMsg.WriteLong(nextSendSequence);
    sendMsg.WriteData(body.GetReadData(), body.GetCurSize());
    port.SendPacket(peerAddress, sendMsg.GetReadData(), sendMsg.GetCurSize());
    UpdateOutgoingRate(time, sendMsg.GetCurSize());
    if (net_channelShowPackets.GetBool()) {
        common->Printf("%d send %4i : s = %i ack = %i\n", channelId, sendMsg.GetCurSize(),
                       nextSendSequence - 1, lastReceivedSequence);
    }
    return nextSendSequence++;
}

void koMsgChannel::SendNextFragment(koPort& port, int time) {
    if (!IsActive() || !fragmentsPending) {
        return;
    }
    byte packetBuffer[MAX_PACKETLEN];
    koBitMsg packet;
    packet.Init(packetBuffer, MAX_PACKETLEN);
    packet.WriteShort(channelId);
    packet.WriteLong(nextSendSequence | FRAGMENT_BIT);

    int fragmentLength = FRAGMENT_SIZE;
    bool lastFragment = false;
    if (fragmentSendOffset + FRAGMENT_SIZE > sendMsg.GetCurSize()) {
        lastFragment = true;
        fragmentLength = sendMsg.GetCurSize() - fragmentSendOffset;
    }
    packet.WriteShort(fragmentSendOffset);
    packet.WriteShort(fragmentLength);
    packet.WriteData(sendMsg.GetReadData() + fragmentSendOffset, fragmentLength);
    port.SendPacket(peerAddress, packet.GetReadData(), packet.GetCurSize());
    UpdateOutgoingRate(time, packet.GetCurSize());
    if (net_channelShowPackets.GetBool()) {
        common->Printf("%d send %4i : s = %i fragment = %i,%i\n", channelId, packet.GetCurSize(),
                       nextSendSequence - 1, fragmentSendOffset, fragmentLength);
    }
    fragmentSendOffset += fragmentLength;
    if (fragmentSendOffset == sendMsg.GetCurSize() && lastFragment) {
        nextSendSequence++;
        fragmentsPending = false;
    }
}

bool koMsgChannel::Process(const netadr_t from, int time, koBitMsg& msg, int& sequence) {
    const int packetSize = msg.GetCurSize();
    UpdateIncomingRate(time, packetSize);

    sequence = 0;
    if (msg.GetUnreadSize() < 4) {
        if (ShowDrops()) {
            common->Printf("%s: truncated packet\n", Sys_NetAdrToString(peerAddress));
        }
        return false;
    }
    sequence = msg.ReadLong();
    const bool fragmented = (sequence & FRAGMENT_BIT) != 0;
    int fragmentStart = 0;
    int fragmentLength = 0;
    if (fragmented) {
        sequence &= ~FRAGMENT_BIT;
        if (msg.GetUnreadSize() < 4) {
            if (ShowDrops()) {
                common->Printf("%s: truncated packet\n", Sys_NetAdrToString(peerAddress));
            }
            return false;
        }
        fragmentStart = msg.ReadShort();
        fragmentLength = msg.ReadShort();
        if (net_channelShowPackets.GetBool()) {
            common->Printf("%d recv %4i : s = %i fragment = %i,%i\n", channelId, packetSize, sequence,
                           fragmentStart, fragmentLength);
        }
    } else if (net_channelShowPackets.GetBool()) {
        common->Printf("%d recv %4i : s = %i\n", channelId, packetSize, sequence);
    }

    // Mends a fault: a forged packet with a sequence far ahead made every
    // later packet of the peer out of order, and so cut the peer off. A
    // sequence is taken only within what the peer can have sent since the
    // last message was taken; anything further leaves the channel as it was.
    if (!sequenceTimeSet || time < sequenceTime) {
        sequenceTime = time;
        sequenceTimeSet = true;
    }
    const long long ahead = static_cast<long long>(sequence) - lastReceivedSequence;
    if (ahead <= 0 || ahead > MAX_SEQUENCE_GAP + (static_cast<long long>(time) - sequenceTime)) {
        if (ShowDrops()) {
            common->Printf("%s: out of order packet %i at %i\n", Sys_NetAdrToString(peerAddress), sequence,
                           lastReceivedSequence);
        }
        return false;
    }

    if (!fragmented) {
        // Read from the packet itself: a junk packet leaves a message being
        // joined from fragments as it was.
        koBitMsg body;
        body.Init(msg.GetReadData() + msg.GetReadCount(), msg.GetUnreadSize());
        body.SetCurSize(msg.GetUnreadSize());
        return TakeMessage(from, time, sequence, body, msg, false);
    }

    // The gap counts with every packet of a fragmented message, since the
    // sequence taken advances only when a message is complete.
    CountDropped(time, sequence);
    if (sequence != reassemblySequence) {
        reassemblySequence = sequence;
        reassemblyLength = 0;
    }
    if (fragmentStart != reassemblyLength) {
        if (ShowDrops()) {
            common->Printf("%s: dropped a message fragment at seq %d\n", Sys_NetAdrToString(peerAddress),
                           sequence);
        }
        UpdatePacketLoss(time, 0, 1);
        return false;
    }
    if (fragmentLength < 0 || fragmentLength > msg.GetUnreadSize() ||
        fragmentStart + fragmentLength > MAX_MESSAGE_SIZE) {
        if (ShowDrops()) {
            common->Printf("%s: illegal fragment length\n", Sys_NetAdrToString(peerAddress));
        }
        UpdatePacketLoss(time, 0, 1);
        return false;
    }
    msg.ReadData(reassemblyBuffer + reassemblyLength, fragmentLength);
    reassemblyLength += fragmentLength;
    UpdatePacketLoss(time, 1, 0);
    if (fragmentLength == FRAGMENT_SIZE) {
        return false;
    }
    koBitMsg body;
    body.Init(static_cast<const byte*>(reassemblyBuffer), reassemblyLength);
    body.SetCurSize(reassemblyLength);
    return TakeMessage(from, time, sequence, body, msg, true);
}

void koMsgChannel::CountDropped(int time, int sequence) {
    const int dropped = sequence - lastReceivedSequence - 1;
    if (dropped > 0) {
        if (ShowDrops()) {
            common->Printf("%s: dropped %i packets at %i\n", Sys_NetAdrToString(peerAddress), dropped,
                           sequence);
        }
        UpdatePacketLoss(time, 0, dropped);
    }
}

bool koMsgChannel::TakeMessage(const netadr_t from, int time, int sequence, const koBitMsg& body,
                               koBitMsg& out, bool fragmented) {
    // Mends a fault: a message that did not read still moved the sequence, so
    // junk stepped ahead of the peer cut it off. Nothing changes until the
    // whole message has read.
    int length = 0;
    float ratio = 0.0f;
    if (out.GetWriteData() == nullptr || !DecodeBody(body, length, ratio)) {
        return false;
    }
    // Mends a fault: taking the port before the sequence check let a stray or
    // replayed packet redirect the peer; only a fresh sequence moves it.
    if (from.port != peerAddress.port) {
        common->Printf("koMsgChannel::Process: fixing up a translated port\n");
        peerAddress.port = from.port;
    }
    if (!fragmented) {
        CountDropped(time, sequence);
        UpdatePacketLoss(time, 1, 0);
    }
    lastReceivedSequence = sequence;
    sequenceTime = time;
    TakePayload(out, length, ratio);
    return true;
}

bool koMsgChannel::PeekMovedPacket(const koBitMsg& packet, int window, koBitMsg& payload) {
    if (compressor == nullptr || payload.GetWriteData() == nullptr || packet.GetUnreadSize() < 4 + 2) {
        return false;
    }
    const int start = packet.GetReadCount();
    const int sequence = packet.ReadLong();
    const long long ahead = static_cast<long long>(sequence) - lastReceivedSequence;
    const int length = packet.ReadShort();
    // A moved peer's first packets are its small, whole messages.
    const bool whole = (sequence & FRAGMENT_BIT) == 0 && ahead > 0 && ahead <= window;
    const bool readable = whole && length >= MIN_PAYLOAD_SIZE && length <= payload.GetCapacity();
    if (readable) {
        payload.RewindWrite();
        payload.SetCurSize(length);
        koFile_BitMsg bodyFile(packet);
        compressor->Init(&bodyFile, false, COMPRESSOR_WORD_LENGTH);
        compressor->Read(payload.GetWriteData(), payload.GetCurSize());
        compressor->Init(nullptr, false, COMPRESSOR_WORD_LENGTH);
        payload.RewindRead();
    }
    packet.RewindRead();
    packet.ReadData(nullptr, start);
    if (!readable) {
        return false;
    }
    // The acknowledgement, then the reliable records up to their end.
    payload.ReadLong();
    for (;;) {
        if (payload.GetUnreadSize() < 2) {
            return false;
        }
        const int reliableLength = payload.ReadShort();
        if (reliableLength == 0) {
            return true;
        }
        if (reliableLength < 0 || reliableLength > payload.GetUnreadSize() - 4) {
            return false;
        }
        payload.ReadLong();
        payload.ReadData(nullptr, reliableLength);
    }
}

bool koMsgChannel::SendReliableMessage(const koBitMsg& msg) {
    if (!IsActive()) {
        return false;
    }
    const int size = msg.GetCurSize();
    // A zero length would read as the end of the reliable list at the peer.
    if (size <= 0) {
        return false;
    }
    if (!ReliableFits(size) || !outgoingReliable.Add(msg.GetReadData(), size, true)) {
        common->Warning("koMsgChannel::SendReliableMessage: overflowed");
        return false;
    }
    return true;
}

bool koMsgChannel::ReliableFits(int size) const {
    return outgoingReliable.GetSpaceLeft() >= size + 8;
}

bool koMsgChannel::GetReliableMessage(koBitMsg& msg) {
    int size = 0;
    if (!incomingReliable.Get(reliableScratch, MAX_MESSAGE_SIZE, size, false)) {
        msg.SetCurSize(0);
        return false;
    }
    if (msg.GetWriteData() == nullptr) {
        msg.SetCurSize(0);
        return false;
    }
    if (size > msg.GetCapacity()) {
        size = msg.GetCapacity();
    }
    memcpy(msg.GetWriteData(), reliableScratch, static_cast<size_t>(size));
    msg.RewindWrite();
    msg.SetCurSize(size);
    msg.RewindRead();
    return true;
}

void koMsgChannel::ClearReliableMessages() {
    // The numbering goes on where the peer stands: it takes only the number
    // after the last one it has, so a restart at 1 made it discard what came
    // next as a repeat. The peer has acknowledged everything below the oldest
    // message held; the rest of a message still going out in fragments would
    // carry dropped messages past that point, so it is given up.
    outgoingReliable.Init(outgoingReliable.GetFirst());
    incomingReliable.Init(incomingReliable.GetLast());
    if (fragmentsPending) {
        fragmentsPending = false;
        nextSendSequence++;
    }
}
