/*
 * Provides IPv4 networking over BSD sockets: address parsing and printing, a table of local
 * interfaces, UDP ports and TCP client connections. Text becomes a sockaddr_in and then a
 * netadr_t, which keeps its address bytes in network order but its port in host order; sending
 * goes the other way. Sys_InitNetworking must fill the interface table before Sys_IsLANAddress can
 * recognise anything but loopback. In both socket classes descriptor 0 stands for closed, so
 * sockets are opened through OpenSocket, which never returns 0. Once opened, the sockets do not
 * block, and an empty queue is an ordinary result, not a failure.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "sys/Net.h"
#include "sys/Sys.h"

// Address that koPort::InitForPort binds to; empty, "localhost" or text that can't be resolved
// means all interfaces.
static koCVar net_ip("net_ip", "localhost", CVF_SYSTEM, "local IP address");
static koCVar net_port("net_port", "", CVF_SYSTEM | CVF_INTEGER, "local IP port number");

// The first num_interfaces entries are valid; ip and mask are in host byte order, as
// Sys_IsLANAddress expects.
netInterface_t netint[MAX_INTERFACES];
int num_interfaces = 0;

static koPort clientPort;
static koPort serverPort;

// Longest address text accepted, without the terminating zero.
static const size_t MAX_ADDRESS_TEXT = 255;
static const uint32_t LOOPBACK_HOST = 0x7f000001u;

// Exactly four decimal numbers 0..255 of 1 to 3 digits, separated by dots,
// and nothing after them.
static bool ParseDottedQuad(const char* s, unsigned char out[4]) {
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            // Also catches text that ends early: in "1.2.3" the fourth round finds the terminating
            // zero where a dot must be.
            if (*s != '.') {
                return false;
            }
            s++;
        }
        int value = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            // The limit keeps value at 999 or less, so it can't overflow however long the run of
            // digits is. Leading zeros stay decimal: "010" is 10, not octal.
            if (++digits > 3) {
                return false;
            }
            value = value * 10 + (*s - '0');
            s++;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        out[part] = static_cast<unsigned char>(value);
    }
    return *s == '\0';
}

// A decimal port 0..65535 and nothing after it.
static bool ParsePort(const char* s, unsigned short& port) {
    int value = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        // Five digits give at most 99999, which fits an int; the range check below then refuses
        // values such as 70000.
        if (++digits > 5) {
            return false;
        }
        value = value * 10 + (*s - '0');
        s++;
    }
    if (digits == 0 || *s != '\0' || value > 65535) {
        return false;
    }
    // Written only on success, so a refused text leaves the caller's port unchanged.
    port = static_cast<unsigned short>(value);
    return true;
}

// Gives the first IPv4 address the resolver returns and leaves out unchanged on failure. The
// lookup can block for as long as the resolver takes.
static bool ResolveHost(const char* name, in_addr& out) {
    if (name[0] == '\0') {
        return false;
    }
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Asks for IPv4 only, since the result must fit the four address bytes of a netadr_t.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || result == nullptr) {
        return false;
    }
    bool found = false;
    for (addrinfo* r = result; r != nullptr; r = r->ai_next) {
        if (r->ai_family == AF_INET && r->ai_addr != nullptr && r->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin;
            // Copied out before freeaddrinfo, which releases the whole result list.
            memcpy(&sin, r->ai_addr, sizeof(sin));
            out = sin.sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

// Address text to an IPv4 socket address (0.0.0.0 and port 0 unless the text
// gives them). Texts longer than MAX_ADDRESS_TEXT, ports that are not plain
// decimal numbers in range, and names when doDNS is off are refused rather
// than guessed at.
static bool StringToSockaddr(const char* s, sockaddr_in* sadr, bool doDNS) {
    memset(sadr, 0, sizeof(*sadr));
    sadr->sin_family = AF_INET;
    if (s == nullptr) {
        return false;
    }
    // Looks at no more than 256 bytes, so an overlong or unterminated text is not scanned to its
    // end.
    const size_t length = strnlen(s, MAX_ADDRESS_TEXT + 1);
    if (length > MAX_ADDRESS_TEXT) {
        return false;
    }
    char buffer[MAX_ADDRESS_TEXT + 1];
    memcpy(buffer, s, length);
    buffer[length] = '\0';

    unsigned short port = 0;
    char* colon = strchr(buffer, ':');
    if (colon != nullptr) {
        *colon = '\0';
        if (!ParsePort(colon + 1, port)) {
            return false;
        }
    }

    // A leading digit commits the text to being a full dotted quad; it is not looked up as a name,
    // even with doDNS on. An empty host, as in ":80", goes to ResolveHost, which refuses it.
    if (buffer[0] >= '0' && buffer[0] <= '9') {
        unsigned char ip[4];
        if (!ParseDottedQuad(buffer, ip)) {
            return false;
        }
        // The quad is already in the order it is written, which is network order, so no byte swap
        // is needed.
        memcpy(&sadr->sin_addr, ip, 4);
    } else if (!doDNS || !ResolveHost(buffer, sadr->sin_addr)) {
        return false;
    }
    sadr->sin_port = htons(port);
    return true;
}

static void SockaddrToNetadr(const sockaddr_in& sadr, netadr_t& a) {
    memcpy(a.ip, &sadr.sin_addr, 4);
    a.port = ntohs(sadr.sin_port);
    a.type = ntohl(sadr.sin_addr.s_addr) == LOOPBACK_HOST ? NA_LOOPBACK : NA_IP;
}

static void NetadrToSockaddr(const netadr_t& a, sockaddr_in& sadr) {
    memset(&sadr, 0, sizeof(sadr));
    sadr.sin_family = AF_INET;
    if (a.type == NA_BROADCAST) {
        sadr.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    } else {
        memcpy(&sadr.sin_addr, a.ip, 4);
    }
    sadr.sin_port = htons(a.port);
}

// Writes to a only on success, so a failed parse keeps the caller's old address.
bool Sys_StringToNetAdr(const char* s, netadr_t* a, bool doDNS) {
    sockaddr_in sadr;
    if (a == nullptr || !StringToSockaddr(s, &sadr, doDNS)) {
        return false;
    }
    SockaddrToNetadr(sadr, *a);
    return true;
}

// Returns one static buffer shared by all calls: two results used in the same print would show the
// same text, so copy the first before asking again.
const char* Sys_NetAdrToString(const netadr_t a) {
    static char s[64];
    switch (a.type) {
        case NA_LOOPBACK:
            if (a.port != 0) {
                snprintf(s, sizeof(s), "localhost:%i", a.port);
            } else {
                snprintf(s, sizeof(s), "localhost");
            }
            break;
        case NA_IP:
            snprintf(s, sizeof(s), "%i.%i.%i.%i:%i", a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
            break;
        case NA_BROADCAST:
            snprintf(s, sizeof(s), "255.255.255.255:%i", a.port);
            break;
        default:
            snprintf(s, sizeof(s), "bad address");
            break;
    }
    return s;
}

// Ignores the ports. Two loopback addresses match without a look at their bytes, while a pair of
// broadcast addresses is reported as a bad type and does not match.
bool Sys_CompareNetAdrBase(const netadr_t a, const netadr_t b) {
    if (a.type != b.type) {
        return false;
    }
    if (a.type == NA_LOOPBACK) {
        return true;
    }
    if (a.type == NA_IP) {
        return memcmp(a.ip, b.ip, 4) == 0;
    }
    common->Printf("Sys_CompareNetAdrBase: bad address type\n");
    return false;
}

bool Sys_IsLANAddress(const netadr_t a) {
    if (a.type == NA_LOOPBACK) {
        return true;
    }
    if (a.type != NA_IP) {
        return false;
    }
    const uint32_t ip = (static_cast<uint32_t>(a.ip[0]) << 24) | (static_cast<uint32_t>(a.ip[1]) << 16) |
                        (static_cast<uint32_t>(a.ip[2]) << 8) | a.ip[3];
    // num_interfaces is a global that other code can change, so the loop is held to the array's
    // size.
    const int count = num_interfaces < MAX_INTERFACES ? num_interfaces : MAX_INTERFACES;
    for (int i = 0; i < count; i++) {
        if (((ip ^ netint[i].ip) & netint[i].mask) == 0) {
            return true;
        }
    }
    return false;
}

// Rebuilds the interface table from nothing, so it can be called again. The socket serves only as
// a handle for the ioctl queries and is closed at the end.
void Sys_InitNetworking() {
    memset(netint, 0, sizeof(netint));
    num_interfaces = 0;

    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        common->FatalError("InitNetworking: SIOCGIFCONF error - %s\n", strerror(errno));
    }
    // Room for as many records as the interface list holds.
    char buffer[MAX_INTERFACES * sizeof(ifreq)];
    ifconf ifc;
    memset(&ifc, 0, sizeof(ifc));
    ifc.ifc_len = sizeof(buffer);
    ifc.ifc_buf = buffer;
    if (ioctl(s, SIOCGIFCONF, &ifc) < 0) {
        // close may change errno, so the reason is saved before the socket is released.
        const int error = errno;
        close(s);
        common->FatalError("InitNetworking: SIOCGIFCONF error - %s\n", strerror(error));
    }
    // The system sets ifc_len to the number of bytes it filled; dividing by the record size gives
    // the count.
    int records = ifc.ifc_len > 0 ? static_cast<int>(static_cast<size_t>(ifc.ifc_len) / sizeof(ifreq)) : 0;
    if (records > MAX_INTERFACES) {
        records = MAX_INTERFACES;
    }
    for (int i = 0; i < records; i++) {
        ifreq ifr;
        // Copied because a char array need not be aligned for an ifreq.
        memcpy(&ifr, buffer + i * sizeof(ifreq), sizeof(ifr));
        ifr.ifr_name[IFNAMSIZ - 1] = '\0';
        common->Printf("found interface %s - ", ifr.ifr_name);

        if (ioctl(s, SIOCGIFADDR, &ifr) < 0) {
            common->Printf("SIOCGIFADDR failed: %s\n", strerror(errno));
            continue;
        }
        if (ifr.ifr_addr.sa_family != AF_INET) {
            common->Printf("not AF_INET\n");
            continue;
        }
        sockaddr_in sin;
        memcpy(&sin, &ifr.ifr_addr, sizeof(sin));
        // Must be taken before the netmask query below, which reuses ifr and overwrites the
        // address in it while the name stays.
        const uint32_t ip = ntohl(sin.sin_addr.s_addr);
        const bool loopback = ip == LOOPBACK_HOST;
        if (loopback) {
            common->Printf("loopback\n");
        } else {
            common->Printf("%d.%d.%d.%d", (ip >> 24) & 0xff, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff);
        }

        if (ioctl(s, SIOCGIFNETMASK, &ifr) < 0) {
            common->Printf(" SIOCGIFNETMASK failed: %s\n", strerror(errno));
            continue;
        }
        memcpy(&sin, &ifr.ifr_netmask, sizeof(sin));
        const uint32_t mask = ntohl(sin.sin_addr.s_addr);
        if (!loopback) {
            common->Printf("/%d.%d.%d.%d\n", (mask >> 24) & 0xff, (mask >> 16) & 0xff, (mask >> 8) & 0xff,
                           mask & 0xff);
        }
        // An entry is filled only after both address and mask were read, so skipped interfaces
        // leave no gaps. The record limit above keeps the index inside the array.
        netint[num_interfaces].ip = ip;
        netint[num_interfaces].mask = mask;
        num_interfaces++;
    }
    close(s);
}

// A socket on a descriptor above 0, or -1 with errno set. 0 means "no socket"
// to the port and the TCP connection, and a process started with its standard
// input closed gets descriptor 0 for its first socket: that one moves up
// instead of leaving the port unopened.
static int OpenSocket(int type, int protocol) {
    const int s = socket(AF_INET, type, protocol);
    if (s != 0) {
        return s;
    }
    // Asks for the lowest free descriptor from 1 up. The original is closed afterwards, and the
    // errno of this call is restored, so a failed move reports its own cause.
    const int moved = fcntl(s, F_DUPFD_CLOEXEC, 1);
    const int error = errno;
    close(s);
    errno = error;
    return moved;
}

// ---------------------------------------------------------------------------
// koPort

koPort::koPort() : netSocket(0) {
    memset(&bound_to, 0, sizeof(bound_to));
}

koPort::~koPort() {
    Close();
}

// Binds a non-blocking UDP socket to portNumber, or to a port the system picks when it is -1.
// netSocket is set only after the last step, so any failure leaves the port closed.
bool koPort::InitForPort(int portNumber) {
    // Opening again must not leak the socket already held.
    Close();

    const char* ip = net_ip.GetString();
    common->Printf("Opening IP socket: %s:%i\n", (ip != nullptr && ip[0] != '\0') ? ip : "localhost",
                   portNumber);

    int s = OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) {
        common->Printf("ERROR: IPSocket: socket: %s\n", strerror(errno));
        return false;
    }
    int on = 1;
    // Non-blocking mode lets GetPacket return at once when nothing is waiting, and lets the
    // receive loop end once the queue is empty.
    if (ioctl(s, FIONBIO, &on) < 0) {
        common->Printf("ERROR: IPSocket: ioctl FIONBIO:%s\n", strerror(errno));
        close(s);
        return false;
    }
    // Without this option the system refuses to send to the broadcast address.
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
        common->Printf("ERROR: IPSocket: setsockopt SO_BROADCAST:%s\n", strerror(errno));
        close(s);
        return false;
    }

    sockaddr_in address;
    // StringToSockaddr may leave address half filled when it fails, so it is cleared and set up
    // again for all interfaces.
    if (ip == nullptr || ip[0] == '\0' || strcasecmp(ip, "localhost") == 0 ||
        !StringToSockaddr(ip, &address, true)) {
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    // Mends a fault: a number outside -1..65535 was cut to 16 bits and bound
    // a port nobody asked for.
    if (portNumber < -1 || portNumber > 65535) {
        common->Printf("ERROR: IPSocket: bind: %s\n", strerror(EINVAL));
        close(s);
        return false;
    }
    // Replaces any port given in net_ip, so portNumber alone decides. Port 0 tells bind to choose
    // a free one.
    address.sin_port = portNumber == -1 ? 0 : htons(static_cast<unsigned short>(portNumber));

    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        common->Printf("ERROR: IPSocket: bind: %s\n", strerror(errno));
        close(s);
        return false;
    }
    sockaddr_in bound;
    socklen_t length = sizeof(bound);
    // Reads back what was really bound, which is the only way to learn a port the system chose.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) < 0 || length < sizeof(bound)) {
        common->Printf("ERROR: IPSocket: getsockname: %s\n", strerror(errno));
        close(s);
        return false;
    }
    SockaddrToNetadr(bound, bound_to);
    netSocket = s;
    return true;
}

// Does nothing on a closed port, so calling it by hand and again from the destructor is harmless.
void koPort::Close() {
    if (netSocket != 0) {
        close(netSocket);
        netSocket = 0;
        memset(&bound_to, 0, sizeof(bound_to));
    }
}

// One datagram that fits the buffer, or false. MSG_TRUNC makes the system
// report a datagram's real length, so one longer than the buffer is dropped
// instead of being handed on cut short; the loop then takes the next one.
static bool ReceiveDatagram(int socketNumber, netadr_t& from, void* data, int& size, int maxSize,
                            const char* errorFormat, bool quietWhenEmpty) {
    if (data == nullptr || maxSize <= 0) {
        return false;
    }
    for (;;) {
        sockaddr_in sender;
        socklen_t senderLength = sizeof(sender);
        const ssize_t ret = recvfrom(socketNumber, data, static_cast<size_t>(maxSize), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (ret < 0) {
            const int error = errno;
            // On a UDP socket ECONNREFUSED reports that an earlier send found no listener; it says
            // nothing about the port itself and is treated like an empty queue.
            if (quietWhenEmpty && (error == EAGAIN || error == EWOULDBLOCK || error == ECONNREFUSED)) {
                return false;
            }
            common->DPrintf(errorFormat, strerror(error));
            return false;
        }
        // With a 1400-byte buffer and a 2000-byte datagram ret is 2000, although only 1400 bytes
        // were stored. The drop still overwrites data, so its content counts only after a true
        // return.
        if (ret > maxSize) {
            common->DPrintf("koPort: dropped a %lld-byte packet larger than the %d-byte buffer\n",
                            static_cast<long long>(ret), maxSize);
            continue;
        }
        if (senderLength < sizeof(sender) || sender.sin_family != AF_INET) {
            continue;
        }
        // from and size are set only here. An empty datagram is valid and gives true with a size
        // of 0.
        SockaddrToNetadr(sender, from);
        size = static_cast<int>(ret);
        return true;
    }
}

bool koPort::GetPacket(netadr_t& from, void* data, int& size, int maxSize) {
    if (netSocket == 0) {
        return false;
    }
    return ReceiveDatagram(netSocket, from, data, size, maxSize, "koPort::GetPacket recvfrom(): %s\n", true);
}

// Waits up to timeout milliseconds for a packet. Zero checks once, and a negative value does not
// wait forever but acts as a plain GetPacket.
bool koPort::GetPacketBlocking(netadr_t& from, void* data, int& size, int maxSize, int timeout) {
    if (netSocket == 0) {
        return false;
    }
    if (timeout < 0) {
        return GetPacket(from, data, size, maxSize);
    }
    // poll has no descriptor-number limit, unlike a select set.
    pollfd waitFor;
    waitFor.fd = netSocket;
    waitFor.events = POLLIN;
    waitFor.revents = 0;
    const int ready = poll(&waitFor, 1, timeout);
    if (ready < 0) {
        // A signal ends the wait early, and the remaining time is not waited out; callers see the
        // same false as for a timeout.
        if (errno == EINTR) {
            common->DPrintf("koPort::GetPacketBlocking: select EINTR\n");
            return false;
        }
        common->Error("koPort::GetPacketBlocking: select failed: %s\n", strerror(errno));
    }
    if (ready == 0) {
        return false;
    }
    // Not quiet here: poll has just reported something to read, so even an empty queue is logged.
    return ReceiveDatagram(netSocket, from, data, size, maxSize, "koPort::GetPacketBlocking: %s\n", false);
}

// Sends one datagram and returns nothing: failures are only printed, so the caller can't tell
// whether it left. A size of 0 is allowed and sends an empty datagram.
void koPort::SendPacket(const netadr_t to, const void* data, int size) {
    if (to.type != NA_LOOPBACK && to.type != NA_IP && to.type != NA_BROADCAST) {
        common->Warning("koPort::SendPacket: bad address type NA_BAD - ignored");
        return;
    }
    if (netSocket == 0) {
        return;
    }
    if (data == nullptr || size < 0) {
        common->Printf("koPort::SendPacket ERROR: to %s: %s\n", Sys_NetAdrToString(to), strerror(EINVAL));
        return;
    }
    sockaddr_in target;
    NetadrToSockaddr(to, target);
    if (sendto(netSocket, data, static_cast<size_t>(size), 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof(target)) < 0) {
        common->Printf("koPort::SendPacket ERROR: to %s: %s\n", Sys_NetAdrToString(to), strerror(errno));
    }
}

// ---------------------------------------------------------------------------
// koTCP

koTCP::koTCP() : fd(0) {
    memset(&address, 0, sizeof(address));
}

koTCP::~koTCP() {
    Close();
}

// Resolves first and drops the old connection only afterwards, so an unresolvable host leaves an
// existing connection open.
bool koTCP::Init(const char* host, int port) {
    sockaddr_in sadr;
    if (!StringToSockaddr(host, &sadr, true)) {
        common->Printf("Couldn't resolve server name \"%s\"\n", host != nullptr ? host : "");
        return false;
    }
    address.type = NA_IP;
    memcpy(address.ip, &sadr.sin_addr, 4);
    // A port in the host text wins over the argument: with port 80, "example.com:8080" connects to
    // 8080, while "example.com" or "example.com:0" uses 80.
    address.port = sadr.sin_port != 0 ? ntohs(sadr.sin_port) : static_cast<unsigned short>(port);
    sadr.sin_port = htons(address.port);
    common->Printf("\"%s\" resolved to %i.%i.%i.%i:%i\n", host, address.ip[0], address.ip[1], address.ip[2],
                   address.ip[3], address.port);

    if (fd != 0) {
        common->Warning("koTCP::Init: already initialized?\n");
        // The old connection is dropped rather than leaked.
        close(fd);
        fd = 0;
    }
    const int s = OpenSocket(SOCK_STREAM, 0);
    if (s < 0) {
        common->Printf("ERROR: koTCP::Init: socket: %s\n", strerror(errno));
        return false;
    }
    fd = s;
    // The socket is still blocking here, so Init waits until the connection is made or refused;
    // with O_NONBLOCK set earlier, connect would return before that.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sadr), sizeof(sadr)) < 0) {
        common->Printf("ERROR: koTCP::Init: connect: %s\n", strerror(errno));
        Close();
        return false;
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    // Adds the flag to those already set instead of replacing them. From here on Read and Write
    // return at once.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        common->Printf("ERROR: koTCP::Init: fcntl / O_NONBLOCK: %s\n", strerror(errno));
        Close();
        return false;
    }
    common->DPrintf("Opened TCP connection\n");
    return true;
}

// Returns the number of bytes read, 0 when nothing has arrived yet, or -1 when the connection has
// ended or failed. Callers must therefore not take 0 as the end of the stream.
int koTCP::Read(void* data, int size) {
    if (fd == 0) {
        common->Printf("koTCP::Read: not initialized\n");
        return -1;
    }
    // A zero-byte read would look like a closed connection.
    if (data == nullptr || size <= 0) {
        return 0;
    }
    ssize_t n;
    do {
        // A signal can interrupt the read before any data arrives; that is no error, so it is
        // tried again.
        n = read(fd, data, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        return static_cast<int>(n);
    }
    if (n == 0) {
        common->DPrintf("koTCP::Read: read 0 bytes - assume connection closed\n");
        // The descriptor is still held after the peer's close; Close, a new Init or the destructor
        // releases it.
        return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
    }
    common->Printf("ERROR: koTCP::Read: %s\n", strerror(errno));
    Close();
    return -1;
}

// Set by the temporary broken-pipe handler; printed once the write is over,
// since printing inside a signal handler is not safe.
static volatile sig_atomic_t tcpSawSigPipe = 0;

// Writing to a connection the peer has closed raises SIGPIPE, whose default action ends the
// process. Catching it makes the write fail with EPIPE instead.
static void TCPSigPipeHandler(int) {
    tcpSawSigPipe = 1;
}

// Returns the bytes accepted, 0 when the send buffer is full, or -1 on failure. The count may be
// short: if 600 of 1000 bytes are taken, the caller must send the other 400 itself.
int koTCP::Write(const void* data, int size) {
    if (fd == 0) {
        common->Printf("koTCP::Write: not initialized\n");
        return -1;
    }
    if (data == nullptr || size < 0) {
        common->Printf("ERROR: koTCP::Write: %s\n", strerror(EINVAL));
        return -1;
    }
    struct sigaction handler;
    struct sigaction previous;
    memset(&handler, 0, sizeof(handler));
    handler.sa_handler = TCPSigPipeHandler;
    sigemptyset(&handler.sa_mask);
    // Cleared before the handler goes in, so that a signal from an earlier write is not reported
    // for this one.
    tcpSawSigPipe = 0;
    if (sigaction(SIGPIPE, &handler, &previous) != 0) {
        common->Printf("ERROR: koTCP::Write: failed to set temporary SIGPIPE handler\n");
        Close();
        return -1;
    }
    ssize_t n;
    do {
        n = write(fd, data, static_cast<size_t>(size));
    } while (n < 0 && errno == EINTR);
    // Saved at once, since the sigaction and print calls below may change errno before it is
    // judged.
    const int writeError = errno;
    // Put back before the result is examined, so every later return leaves the program's own
    // SIGPIPE handling in place.
    if (sigaction(SIGPIPE, &previous, nullptr) != 0) {
        common->Printf("ERROR: koTCP::Write: failed to reset SIGPIPE handler\n");
        Close();
        return -1;
    }
    if (tcpSawSigPipe) {
        common->Printf("koTCP: SIGPIPE\n");
    }
    if (n < 0) {
        // A full send buffer is not a broken connection.
        if (writeError == EAGAIN || writeError == EWOULDBLOCK) {
            return 0;
        }
        common->Printf("ERROR: koTCP::Write: %s\n", strerror(writeError));
        Close();
        return -1;
    }
    return static_cast<int>(n);
}

// Setting fd to 0 makes a second call do nothing, so the failure paths above can close and the
// destructor can follow. address keeps its last value.
void koTCP::Close() {
    if (fd != 0) {
        close(fd);
        fd = 0;
    }
}
