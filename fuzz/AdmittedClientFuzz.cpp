// What an admitted client can send a running server: the input is a run of
// records, each a kind byte, a 16-bit little-endian length and that many
// bytes. Slot 0 holds a client in the game (identifier 7, game-init
// identifier 5) and the kind chooses where the bytes go:
//   0  an unreliable message as it is (ProcessUnreliableClientMessage)
//   1  the same behind a valid header, so the bytes start at the kind
//   2  one reliable message inside a whole channel packet from the client
//   3  a connectionless packet from the client's own address
// The port stays closed: answers go nowhere.

#include "FuzzSupport.h"
#include "framework/Compressor.h"
#include "framework/File.h"
#include "framework/async/AsyncServer.h"
#include "library/BitMsg.h"

namespace {

constexpr int CLIENT_ID = 7;
// As the shared fuzz server has it.
constexpr int GAME_INIT_ID = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    FuzzForgetOutput();
    koFuzzInput in(data, size);
    const netadr_t peer = FuzzLoopbackPeer(27999);
    koAsyncServer& server = FuzzServerWithClient(peer, CLIENT_ID);
    server.gameFrame = 100;
    server.clients[0].clientState = SCS_INGAME;

    // The client's channel numbers its packets and reliable messages.
    static koCompressor* compressor = koCompressor::AllocRunLength_ZeroBased();
    int sequence = 0;
    int reliableSequence = 0;

    static byte body[MAX_ASYNC_MESSAGE_SIZE];
    static byte plain[MAX_ASYNC_MESSAGE_SIZE];
    // Run-length coding can make a message longer: the packet has the room
    // the channel gives its own compressed messages.
    static byte packet[4 * MAX_ASYNC_MESSAGE_SIZE];
    while (!in.Empty()) {
        const int kind = in.Byte() & 3;
        const int length = in.Body(body, MAX_ASYNC_MESSAGE_SIZE - 64);
        koBitMsg msg;
        msg.Init(plain, sizeof(plain));
        msg.SetOverflowAllowed(true);
        try {
            switch (kind) {
                case 0:
                case 1:
                    if (kind == 1) {
                        msg.WriteLong(server.clients[0].channel.GetSequence() - 1);
                        msg.WriteLong(GAME_INIT_ID);
                        msg.WriteLong(0);
                    }
                    msg.WriteData(body, length);
                    server.ProcessUnreliableClientMessage(0, msg);
                    break;
                case 2: {
                    msg.WriteLong(0);
                    msg.WriteShort(length);
                    msg.WriteLong(++reliableSequence);
                    msg.WriteData(body, length);
                    msg.WriteShort(0);
                    msg.WriteLong(0);
                    msg.WriteLong(GAME_INIT_ID);
                    msg.WriteLong(0);
                    msg.WriteByte(CLIENT_UNRELIABLE_MESSAGE_EMPTY);
                    koBitMsg out;
                    out.Init(packet, sizeof(packet));
                    out.SetOverflowAllowed(true);
                    out.WriteShort(CLIENT_ID);
                    out.WriteLong(++sequence);
                    out.WriteShort(msg.GetCurSize());
                    koFile_BitMsg file(out);
                    compressor->Init(&file, true, 3);
                    compressor->Write(msg.GetReadData(), msg.GetCurSize());
                    compressor->FinishCompress();
                    compressor->Init(nullptr, true, 3);
                    if (out.HasOverflowed()) {
                        break;
                    }
                    out.RewindRead();
                    server.ProcessMessage(peer, out);
                    break;
                }
                default:
                    msg.WriteShort(CONNECTIONLESS_MARKER);
                    msg.WriteData(body, length);
                    server.ProcessMessage(peer, msg);
                    break;
            }
        } catch (const koException&) {
        }
        // The next snapshot works out how far the client runs ahead.
        if (server.clients[0].clientState == SCS_INGAME) {
            server.clients[0].lastSnapshotTime = server.serverTime - 100000;
            server.SendSnapshotToClient(0);
        }
    }
    return 0;
}
