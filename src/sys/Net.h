#ifndef TW_SYS_NET_H
#define TW_SYS_NET_H

// Network addresses, the UDP port the networking speaks through and a small
// TCP client.

#include <cstddef>
#include <cstdint>

// The bit messages declare the same record under the same guard so that the
// core library does not depend on the platform.
#ifndef TW_NETADR_DEFINED
#define TW_NETADR_DEFINED
enum netadrType_t : int {
    NA_BAD = 0,
    NA_LOOPBACK = 1,   // 127.0.0.1
    NA_BROADCAST = 2,  // 255.255.255.255, for sending only
    NA_IP = 3,
};
// Passed by value. The address bytes are in network order, the port in host
// order (0 = none given).
struct netadr_t {
    netadrType_t type;
    unsigned char ip[4];
    unsigned short port;
};
static_assert(sizeof(netadr_t) == 12, "netadr_t layout");
#endif
static_assert(offsetof(netadr_t, type) == 0 && offsetof(netadr_t, ip) == 4 && offsetof(netadr_t, port) == 8,
              "netadr_t field offsets");

// Converts "a.b.c.d", "a.b.c.d:port" or, when doDNS is set, "name[:port]".
// On failure the record is left as it was.
bool Sys_StringToNetAdr(const char* s, netadr_t* a, bool doDNS);
// The text lives in a static buffer that the next call overwrites.
const char* Sys_NetAdrToString(const netadr_t a);
// Same host; ports are not compared.
bool Sys_CompareNetAdrBase(const netadr_t a, const netadr_t b);
// Loopback, or inside the netmask of one of the local interfaces.
bool Sys_IsLANAddress(const netadr_t a);

// The local interfaces Sys_InitNetworking found (address and netmask in host
// order); the LAN test reads them.
const int MAX_INTERFACES = 32;
struct netInterface_t {
    uint32_t ip;
    uint32_t mask;
};
extern netInterface_t netint[MAX_INTERFACES];
extern int num_interfaces;

// One non-blocking UDP socket that may broadcast, bound to the address of
// net_ip.
class koPort {
public:
    koPort();
    virtual ~koPort();

    // portNumber -1 binds any free port; bound_to reports the one taken.
    bool InitForPort(int portNumber);
    int GetPort() const { return bound_to.port; }
    netadr_t GetAdr() const { return bound_to; }
    void Close();

    // Never waits. A datagram longer than maxSize is dropped, never cut.
    bool GetPacket(netadr_t& from, void* data, int& size, int maxSize);
    // Waits at most timeout milliseconds for a datagram; a negative timeout
    // is GetPacket.
    bool GetPacketBlocking(netadr_t& from, void* data, int& size, int maxSize, int timeout);
    void SendPacket(const netadr_t to, const void* data, int size);

    netadr_t bound_to;  // 0.0.0.0 when bound to every interface
    int32_t netSocket;  // 0 = not open
};
static_assert(sizeof(koPort) == 24 && offsetof(koPort, bound_to) == 8 && offsetof(koPort, netSocket) == 20,
              "koPort layout");

// A TCP client connection; reads and writes never wait once connected.
class koTCP {
public:
    koTCP();
    virtual ~koTCP();

    // The port of the text wins over port when the text has one.
    bool Init(const char* host, int port);
    // > 0 bytes read, 0 nothing available, -1 closed or failed.
    int Read(void* data, int size);
    // Bytes written (possibly fewer than size), or -1.
    int Write(const void* data, int size);
    void Close();

    netadr_t address;
    int32_t fd;  // 0 = not open
};
static_assert(sizeof(koTCP) == 24 && offsetof(koTCP, address) == 8 && offsetof(koTCP, fd) == 20,
              "koTCP layout");

#endif
