// Channel packets as they arrive from a peer: the input is a run of packets,
// each a 16-bit little-endian length and that many bytes (the channel
// identifier first, as on the wire). Each goes through the channel's packet
// reader; every reliable message that comes out is taken.

#include <cstring>
#include <memory>

#include "FuzzSupport.h"
#include "framework/async/MsgChannel.h"
#include "library/BitMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzForgetOutput();
    koFuzzInput in(data, size);
    const netadr_t peer = FuzzLoopbackPeer(28004);
    static auto channel = std::make_unique<koMsgChannel>();
    channel->Init(peer, 9);

    static byte packet[koMsgChannel::MAX_MESSAGE_SIZE];
    static byte reliable[koMsgChannel::MAX_MESSAGE_SIZE];
    int time = 0;
    while (!in.Empty()) {
        int length = in.Byte();
        length |= in.Byte() << 8;
        if (static_cast<size_t>(length) > in.Left()) {
            length = static_cast<int>(in.Left());
        }
        if (length > koMsgChannel::MAX_MESSAGE_SIZE) {
            length = koMsgChannel::MAX_MESSAGE_SIZE;
        }
        for (int i = 0; i < length; i++) {
            packet[i] = in.Byte();
        }
        koBitMsg msg;
        msg.Init(packet, sizeof(packet));
        msg.SetCurSize(length);
        msg.ReadShort();
        int sequence = 0;
        try {
            channel->Process(peer, time += 10, msg, sequence);
        } catch (const koException&) {
        }
        koBitMsg taken;
        taken.Init(reliable, sizeof(reliable));
        while (channel->GetReliableMessage(taken)) {
        }
    }
    return 0;
}
