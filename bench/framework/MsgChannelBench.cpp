// Message channel throughput on loopback beside the physical limit of bare
// sendto/recvfrom of the same datagrams and beside ENet's reliable packets,
// and the channel's zero-run coder
// beside zlib level 1 on snapshot-like data (speed, and size as a counter).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "framework/Compressor.h"
#include "framework/File.h"
#include "framework/async/MsgChannel.h"
#include "library/BitMsg.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "sys/Net.h"
#include "sys/Sys.h"

namespace {

// Sends the same generated payload through the message channel, bare UDP sockets and ENet, then
// packs it with the channel's zero-run coder and with zlib. SnapshotLike makes the payload, so
// equal sizes mean equal bytes in every benchmark. Setup() supplies the services and cvars to the
// benchmarks that use the engine's own classes, and they call it before touching those classes.
// The three transport benchmarks wait for a payload to arrive before sending the next, so they
// measure round after round rather than a filled pipe.
struct Services {
    Services() { cvars.Start(true); }
    // Members are constructed in this order, so the services exist before the cvars, and the
    // constructor body starts the cvars once both are there.
    koTestServices services;
    koRealCVars cvars;
};

// Made on first use and kept on the heap without a delete, so no destructor runs at exit while
// other statics are going away.
Services& Setup() {
    static Services* s = new Services;
    return *s;
}

// Mostly zeros with a sprinkling of small values, as entity deltas are.
std::vector<byte> SnapshotLike(int size) {
    std::vector<byte> data(static_cast<size_t>(size), 0);
    unsigned seed = 12345;
    for (int i = 0; i < size; i++) {
        seed = seed * 1103515245u + 12345u;
        // Roughly one byte in five is drawn, and the mask keeps it between 0 and 63. The seed is
        // fixed, so a shorter payload is the beginning of a longer one.
        if ((seed >> 16) % 5 == 0) {
            data[static_cast<size_t>(i)] = static_cast<byte>((seed >> 8) & 0x3f);
        }
    }
    return data;
}

void BM_ChannelLoopback(benchmark::State& state) {
    Setup();
    const int size = static_cast<int>(state.range(0));
    koPort sender, receiver;
    if (!sender.InitForPort(-1) || !receiver.InitForPort(-1)) {
        state.SkipWithError("no loopback port");
        return;
    }
    netadr_t to = {};
    Sys_StringToNetAdr("127.0.0.1", &to, false);
    // The port numbers are read back from the opened sockets. Each channel is given the other
    // side's address: out sends to the receiver, and in expects the sender.
    to.port = static_cast<unsigned short>(receiver.GetPort());
    netadr_t back = to;
    back.port = static_cast<unsigned short>(sender.GetPort());
    auto out = std::make_unique<koMsgChannel>();
    auto in = std::make_unique<koMsgChannel>();
    out->Init(to, 1);
    in->Init(back, 1);
    out->SetMaxOutgoingRate(0);

    const std::vector<byte> payload = SnapshotLike(size);
    koBitMsg msg;
    msg.Init(payload.data(), size);
    // The buffer is already filled, so the message has to be told its length; nothing is written
    // through msg itself.
    msg.SetCurSize(size);
    static byte packet[koMsgChannel::MAX_MESSAGE_SIZE];
    int time = 0;
    for (auto _ : state) {
        time++;
        out->SendMessage(sender, time, msg);
        // A message too long for one packet leaves fragments behind after SendMessage. They are
        // all sent before the receiving loop starts, because that loop sends nothing and would
        // wait in vain for the rest.
        while (out->UnsentFragmentsLeft()) {
            out->SendNextFragment(sender, time);
        }
        for (;;) {
            netadr_t from;
            int got = 0;
            // Drained without a wait first, as the programs' receive loops
            // (and ENet's service call) do; the wait is only a fallback.
            if (!receiver.GetPacket(from, packet, got, sizeof(packet)) &&
                !receiver.GetPacketBlocking(from, packet, got, sizeof(packet), 1000)) {
                state.SkipWithError("packet lost on loopback");
                return;
            }
            koBitMsg r;
            r.Init(packet, sizeof(packet));
            r.SetCurSize(got);
            // Reads the leading 16 bits first, so Process gets the message with its read position
            // already past them.
            r.ReadShort();
            int sequence = 0;
            // Process returns false while the message is not yet complete, and the loop then
            // fetches another packet. True ends the iteration.
            if (in->Process(from, time, r, sequence)) {
                break;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ChannelLoopback)->Arg(200)->Arg(1200)->Arg(8000);

// The same payload cut into the channel's fragment size, with no header,
// no compression and no reassembly.
void BM_SendtoRecvfrom(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int a = socket(AF_INET, SOCK_DGRAM, 0);
    const int b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // addr was bound with port 0, which lets the system choose. getsockname writes the chosen port
    // back into addr, and from then on addr is the destination for sendto.
    socklen_t len = sizeof(addr);
    getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::vector<byte> payload = SnapshotLike(size);
    byte packet[2048];
    for (auto _ : state) {
        // The start == 0 condition would let an empty payload go out as one empty datagram. A
        // short piece is the last one and leaves through the break, while a size that is an exact
        // multiple ends on start < size.
        for (int start = 0; start < size || start == 0; start += koMsgChannel::FRAGMENT_SIZE) {
            const int n = std::min(koMsgChannel::FRAGMENT_SIZE, size - start);
            sendto(a, payload.data() + start, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&addr),
                   sizeof(addr));
            // Each datagram is received before the next is sent, so at most one is waiting and the
            // socket buffer cannot overflow.
            benchmark::DoNotOptimize(recv(b, packet, sizeof(packet), 0));
            if (n < koMsgChannel::FRAGMENT_SIZE) {
                break;
            }
        }
    }
    close(a);
    close(b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_SendtoRecvfrom)->Arg(200)->Arg(1200)->Arg(8000);

// One reliable ENet packet per iteration, waited for at the other host.
void BM_EnetReliable(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    // A function static, so ENet is initialised once however often the benchmark function is
    // entered for its sizes and trial runs.
    static const bool initialised = enet_initialize() == 0;
    if (!initialised) {
        state.SkipWithError("enet_initialize failed");
        return;
    }
    ENetAddress address = {};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = ENET_PORT_ANY;
    ENetHost* server = enet_host_create(&address, 1, 1, 0, 0);
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    if (server == nullptr || client == nullptr) {
        state.SkipWithError("no ENet host");
        return;
    }
    // The server was created with ENET_PORT_ANY, so the port comes from the host itself. Setting
    // the host name afterwards changes only the address part.
    ENetAddress to = server->address;
    enet_address_set_host(&to, "127.0.0.1");
    ENetPeer* peer = enet_host_connect(client, &to, 1, 0);
    ENetEvent event;
    bool connected = false;
    // The handshake needs both ends serviced in turn. The client's call waits up to 1 ms, so 2000
    // rounds give up after about two seconds of silence.
    for (int i = 0; i < 2000 && !connected; i++) {
        enet_host_service(server, &event, 0);
        connected = enet_host_service(client, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT;
    }
    if (!connected) {
        state.SkipWithError("ENet did not connect");
        return;
    }
    const std::vector<byte> payload = SnapshotLike(size);
    for (auto _ : state) {
        // enet_packet_create copies the payload, and once queued the packet belongs to ENet. The
        // flush below sends it now instead of at the next service call.
        enet_peer_send(
            peer, 0,
            enet_packet_create(payload.data(), static_cast<size_t>(size), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client);
        bool received = false;
        for (int i = 0; i < 10000 && !received; i++) {
            if (enet_host_service(server, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_RECEIVE) {
                // A received packet belongs to the receiver, so it is destroyed here or each
                // iteration would leak one.
                enet_packet_destroy(event.packet);
                received = true;
            }
            // Acknowledgements and the later fragments go out from here.
            enet_host_service(client, &event, 0);
        }
        if (!received) {
            state.SkipWithError("ENet packet lost");
            break;
        }
    }
    enet_host_destroy(client);
    enet_host_destroy(server);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_EnetReliable)->Arg(200)->Arg(1200)->Arg(8000);

void BM_ZeroRunCompress(benchmark::State& state) {
    Setup();
    const int size = static_cast<int>(state.range(0));
    const std::vector<byte> payload = SnapshotLike(size);
    // Twice the input and 64 bytes more, so 2464 for 1200, leaves room for output that grows
    // instead of shrinking.
    std::vector<byte> buffer(static_cast<size_t>(size) * 2 + 64);
    std::unique_ptr<koCompressor> compressor(koCompressor::AllocRunLength_ZeroBased());
    int packed = 0;
    for (auto _ : state) {
        // The message and its file wrapper are new in each pass, so writing starts again at the
        // front of the buffer.
        koBitMsg out;
        out.Init(buffer.data(), static_cast<int>(buffer.size()));
        koFile_BitMsg file(out);
        compressor->Init(&file, true, koMsgChannel::COMPRESSOR_WORD_LENGTH);
        compressor->Write(payload.data(), size);
        compressor->FinishCompress();
        // Taken after FinishCompress, when the coder has ended its output. The payload never
        // changes, so the last pass stands for them all.
        packed = out.GetCurSize();
    }
    state.counters["bytes_out"] = packed;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_ZeroRunCompress)->Arg(1200)->Arg(8000);

// One deflate stream reset per message, as a channel would keep it: the
// measure is the coding, not zlib's allocation of its window.
void BM_Zlib1Compress(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::vector<byte> payload = SnapshotLike(size);
    // compressBound is the largest size zlib can produce for this input, so one deflate call with
    // Z_FINISH always completes.
    std::vector<byte> buffer(compressBound(static_cast<uLong>(size)));
    // The zeroed structure has null allocator pointers, which makes deflateInit use zlib's own;
    // they must be set before that call.
    z_stream stream = {};
    deflateInit(&stream, 1);
    uLong packed = 0;
    for (auto _ : state) {
        // Clears the stream state and total_out but keeps the memory and the level. deflate moves
        // the input and output pointers along, so they are set anew each time.
        deflateReset(&stream);
        stream.next_in = const_cast<Bytef*>(payload.data());
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        deflate(&stream, Z_FINISH);
        packed = stream.total_out;
    }
    deflateEnd(&stream);
    state.counters["bytes_out"] = static_cast<double>(packed);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(BM_Zlib1Compress)->Arg(1200)->Arg(8000);

}  // namespace
