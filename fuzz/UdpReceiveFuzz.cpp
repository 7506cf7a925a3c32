// The raw UDP receive path: datagrams sent over 127.0.0.1 to a port the
// engine opened, then taken off it with the receive call the network
// system polls. The first byte sets the receive buffer's size in 64-byte
// steps; the rest is a run of datagrams, each a 16-bit little-endian length
// and that many bytes. What is received must be exactly what was sent,
// from 127.0.0.1, and a datagram longer than the buffer must be dropped,
// never handed on cut short.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sys/Net.h"

namespace {

// At most this many datagrams of one input wait in the port's queue, well
// inside the system's default receive buffer.
constexpr size_t MAX_DATAGRAMS = 16;
constexpr size_t MAX_QUEUED_BYTES = 32 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    static koPort* port = [] {
        koPort* p = new koPort;
        if (!p->InitForPort(-1)) {
            std::abort();
        }
        return p;
    }();
    static const int sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sender < 0) {
        std::abort();
    }
    koFuzzInput in(data, size);
    const int maxSize = (in.Byte() + 1) * 64;

    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port->GetPort()));
    std::vector<std::string> sent;
    size_t queued = 0;
    while (!in.Empty() && sent.size() < MAX_DATAGRAMS) {
        size_t length = in.Byte();
        length |= static_cast<size_t>(in.Byte()) << 8;
        length = std::min(length, in.Left());
        if (queued + length > MAX_QUEUED_BYTES) {
            break;
        }
        std::string datagram;
        for (size_t i = 0; i < length; i++) {
            datagram += static_cast<char>(in.Byte());
        }
        if (sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof(to)) != static_cast<ssize_t>(datagram.size())) {
            break;
        }
        queued += length;
        sent.push_back(datagram);
    }

    std::vector<char> buffer(static_cast<size_t>(maxSize));
    size_t next = 0;
    netadr_t from;
    int received = 0;
    while (port->GetPacket(from, buffer.data(), received, maxSize)) {
        while (next < sent.size() && sent[next].size() > static_cast<size_t>(maxSize)) {
            next++;  // dropped as too long for the buffer
        }
        if (next == sent.size() || received != static_cast<int>(sent[next].size()) ||
            std::memcmp(buffer.data(), sent[next].data(), sent[next].size()) != 0 ||
            from.type != NA_LOOPBACK) {
            std::abort();
        }
        next++;
    }
    FuzzForgetOutput();
    return 0;
}
