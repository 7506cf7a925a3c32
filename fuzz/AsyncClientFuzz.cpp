// What a server, or anyone sending from its address, can hand a client: the
// input is a choice byte and a run of records, each a kind byte, a 16-bit
// little-endian length and that many bytes. The choice byte sets whether
// the client is still connecting or already in the game; the client talks
// to server identifier 7 at 127.0.0.1:27960 and its game-init identifier is
// 5. The kind chooses where the bytes go:
//   0  a connectionless packet from the server's address
//   1  one reliable message inside a whole channel packet from the server,
//      whose unreliable part is empty
//   2  the unreliable part of a whole channel packet from the server
//   3  a channel packet as it is, after the server's identifier
// Packets go through the client's own receive entry; its port stays
// closed, so answers go nowhere.

#include <cstring>

#include "FuzzSupport.h"
#include "framework/Compressor.h"
#include "framework/File.h"
#include "framework/async/AsyncNetwork.h"
#include "library/BitMsg.h"
#include "support/SessionStandIns.h"

namespace {

constexpr int SERVER_ID = 7;
constexpr int GAME_INIT_ID = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    static koSessionStandIns* standIns = [] {
        koAsyncNetwork::Init();
        return new koSessionStandIns;
    }();
    static koRecordingServerSession* spawnData = new koRecordingServerSession;
    (void)spawnData;
    FuzzForgetOutput();
    standIns->log.clear();
    if (size > (1 << 16)) {
        return 0;
    }
    koFuzzInput in(data, size);
    koAsyncClient& client = koAsyncNetwork::client;
    const netadr_t server = FuzzLoopbackPeer(27960);
    client.Clear();
    client.active = true;
    client.serverAddress = server;
    client.serverId = SERVER_ID;
    client.clientId = 3;
    client.clientNum = 0;
    client.gameInitId = GAME_INIT_ID;
    client.channel.Init(server, client.clientId);
    client.clientState = (in.Byte() & 1) != 0 ? CS_IN_GAME : CS_CONNECTED;

    // The server's channel numbers its packets and reliable messages.
    static koCompressor* compressor = koCompressor::AllocRunLength_ZeroBased();
    int sequence = 0;
    int reliableSequence = 0;

    static byte body[koMsgChannel::MAX_MESSAGE_SIZE];
    static byte plain[koMsgChannel::MAX_MESSAGE_SIZE];
    // Run-length coding can make a message longer.
    static byte packet[4 * koMsgChannel::MAX_MESSAGE_SIZE];
    while (!in.Empty()) {
        const int kind = in.Byte() & 3;
        const int length = in.Body(body, koMsgChannel::MAX_MESSAGE_SIZE - 64);
        koBitMsg msg;
        msg.Init(plain, sizeof(plain));
        msg.SetOverflowAllowed(true);
        try {
            if (kind == 0) {
                msg.WriteShort(CONNECTIONLESS_MARKER);
                msg.WriteData(body, length);
                client.ProcessMessage(server, msg);
            } else if (kind == 3) {
                msg.WriteShort(SERVER_ID);
                msg.WriteData(body, length);
                client.ProcessMessage(server, msg);
            } else {
                // The acknowledged reliable sequence, the reliable records and
                // their end, then the unreliable part.
                msg.WriteLong(0);
                if (kind == 1) {
                    msg.WriteShort(length);
                    msg.WriteLong(++reliableSequence);
                    msg.WriteData(body, length);
                }
                msg.WriteShort(0);
                if (kind == 1) {
                    msg.WriteLong(GAME_INIT_ID);
                    msg.WriteByte(SERVER_UNRELIABLE_MESSAGE_EMPTY);
                } else {
                    msg.WriteData(body, length);
                }
                koBitMsg out;
                out.Init(packet, sizeof(packet));
                out.SetOverflowAllowed(true);
                out.WriteShort(SERVER_ID);
                out.WriteLong(++sequence);
                out.WriteShort(msg.GetCurSize());
                koFile_BitMsg file(out);
                compressor->Init(&file, true, koMsgChannel::COMPRESSOR_WORD_LENGTH);
                compressor->Write(msg.GetReadData(), msg.GetCurSize());
                compressor->FinishCompress();
                compressor->Init(nullptr, true, koMsgChannel::COMPRESSOR_WORD_LENGTH);
                if (!out.HasOverflowed()) {
                    out.RewindRead();
                    client.ProcessMessage(server, out);
                }
            }
        } catch (const koException&) {
        } catch (const koTestFatalError&) {
        }
    }
    client.channel.Shutdown();
    client.Clear();
    return 0;
}
