// Packets as they reach a running server from peers: the input is a run of
// packets, each a 16-bit little-endian length and that many bytes, as on the
// wire (connectionless packets start with 0xff 0xff, channel packets with
// the channel identifier). Slot 0 holds a connected client whose channel
// identifier is 7, so channel packets reach the message readers. The port
// stays closed: answers go nowhere.

#include "FuzzSupport.h"
#include "framework/async/AsyncServer.h"
#include "library/BitMsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    FuzzForgetOutput();
    koFuzzInput in(data, size);
    const netadr_t peer = FuzzLoopbackPeer(27999);
    koAsyncServer& server = FuzzServerWithClient(peer, 7);

    static byte packet[MAX_ASYNC_MESSAGE_SIZE];
    while (!in.Empty()) {
        const int length = in.Body(packet, MAX_ASYNC_MESSAGE_SIZE);
        koBitMsg msg;
        msg.Init(packet, sizeof(packet));
        msg.SetCurSize(length);
        try {
            server.ProcessMessage(peer, msg);
        } catch (const koException&) {
        }
    }
    return 0;
}
