// UDP loopback packets per second through koPort against a bare
// sendto/recvfrom loop over the same kind of sockets.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "support/TestServices.h"
#include "sys/Net.h"

namespace {

constexpr int PAYLOAD = 64;

// The test stand-ins with the real cvar system, so net_ip binds 127.0.0.1.
struct NetBenchServices {
    // The test services are a member and so already built when this body puts the real cvar system
    // in their place. The head of the static cvar list is saved before registration, and the
    // destructor puts it back so that a later run of the benchmark can register the list again.
    NetBenchServices() {
        savedStatics = koCVar::staticVars;
        cvarSystem = koLib::cvarSystem = &localCVarSystem;
        cmdSystemLocal.Init();
        localCVarSystem.Init();
        koCVar::RegisterStaticVars();
        // Set before the benchmark opens its ports, since the address is used when they bind.
        localCVarSystem.SetCVarString("net_ip", "127.0.0.1");
    }
    ~NetBenchServices() {
        localCVarSystem.Shutdown();
        cmdSystemLocal.Shutdown();
        koCVar::staticVars = savedStatics;
    }
    koTestServices services;
    koCVar* savedStatics = nullptr;
};

// The zeroed port lets the kernel choose a free one; getsockname then reports it through bound,
// where the sender finds its destination.
int BareSocket(sockaddr_in& bound) {
    int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    // Reading the flags first keeps those already set while adding non-blocking mode.
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
    socklen_t len = sizeof(bound);
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
    return s;
}

void BM_KoPortLoopback(benchmark::State& state) {
    NetBenchServices env;
    koPort a, b;
    if (!a.InitForPort(-1) || !b.InitForPort(-1)) {
        state.SkipWithError("could not open the ports");
        return;
    }
    char payload[PAYLOAD];
    memset(payload, 'p', sizeof(payload));
    char buffer[1400];
    netadr_t from;
    int size = 0;
    const netadr_t to = b.bound_to;
    for (auto _ : state) {
        a.SendPacket(to, payload, PAYLOAD);
        // Polls until the packet arrives, so just one is in flight at a time. The rate is that of
        // one send and one receive in turn, not of a burst.
        while (!b.GetPacket(from, buffer, size, sizeof(buffer))) {
        }
        benchmark::DoNotOptimize(size);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KoPortLoopback);

void BM_BareLoopback(benchmark::State& state) {
    sockaddr_in boundA, boundB;
    const int a = BareSocket(boundA);
    const int b = BareSocket(boundB);
    char payload[PAYLOAD];
    memset(payload, 'p', sizeof(payload));
    char buffer[1400];
    for (auto _ : state) {
        sendto(a, payload, PAYLOAD, 0, reinterpret_cast<sockaddr*>(&boundB), sizeof(boundB));
        sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        ssize_t n;
        // An empty non-blocking socket returns -1 at once, so this spins just as the koPort loop
        // does.
        while ((n = recvfrom(b, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength)) <
               0) {
            // The length is both input and output for recvfrom, so it is restored before another
            // try.
            fromLength = sizeof(from);
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations());
    close(a);
    close(b);
}
BENCHMARK(BM_BareLoopback);

}  // namespace
