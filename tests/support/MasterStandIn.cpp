/*
 * Plays a master server over one UDP socket, with no thread of its own: packets wait in the socket
 * until a test calls Poll or WaitForLog. Each packet read goes to Handle, which logs it, remembers
 * who sent a heartbeat and answers a server query from that list. Open must succeed first, since
 * Poll returns false at once without a socket.
 */
#include "support/MasterStandIn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace {

int NowMs() {
    using namespace std::chrono;
    // The steady clock keeps deadlines right when the system time is changed.
    return static_cast<int>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string AddressText(const sockaddr_in& a) {
    char text[32];
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

koMasterStandIn::~koMasterStandIn() {
    if (fd >= 0) {
        close(fd);
    }
}

bool koMasterStandIn::Open(const char* ip, int wantedPort) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(wantedPort));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        close(fd);
        // Back to -1, so that Poll and the destructor do not use the closed descriptor.
        fd = -1;
        return false;
    }
    socklen_t len = sizeof(a);
    // With wanted port 0 the system picks the port, so the real one is read back from the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return true;
}

// The socket is looked at once even when no time is left, so Poll(0) handles a packet that already
// waits. An empty datagram or a failed read does not count, and the wait goes on until the
// deadline.
bool koMasterStandIn::Poll(int maxMilliseconds) {
    if (fd < 0) {
        return false;
    }
    const int end = NowMs() + maxMilliseconds;
    for (;;) {
        const int left = end - NowMs();
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left > 0 ? left : 0) > 0) {
            uint8_t data[16384];
            sockaddr_in from = {};
            socklen_t len = sizeof(from);
            const ssize_t got = recvfrom(fd, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (got > 0) {
                Handle(data, static_cast<int>(got), &from);
                return true;
            }
        }
        if (left <= 0) {
            return false;
        }
    }
}

// Searches the whole log, so text logged before the call returns true without polling.
bool koMasterStandIn::WaitForLog(const std::string& text, int maxMilliseconds) {
    const int end = NowMs() + maxMilliseconds;
    while (log.find(text) == std::string::npos) {
        const int left = end - NowMs();
        if (left <= 0) {
            return false;
        }
        Poll(left);
    }
    return true;
}

// A packet is two 0xff bytes and a command that ends at a zero byte or at the packet's end. Other
// packets, and those under three bytes, are logged as junk. `fromAddress` must point to a
// sockaddr_in.
void koMasterStandIn::Handle(const uint8_t* data, int size, const void* fromAddress) {
    const sockaddr_in& from = *static_cast<const sockaddr_in*>(fromAddress);
    if (size < 3 || data[0] != 0xff || data[1] != 0xff) {
        log += "junk from " + AddressText(from) + "\n";
        return;
    }
    const std::string command(reinterpret_cast<const char*>(data + 2),
                              strnlen(reinterpret_cast<const char*>(data + 2), size - 2));
    log += command + " from " + AddressText(from) + "\n";
    if (command == "heartbeat") {
        heartbeats++;
        server_t s;
        memcpy(s.ip, &from.sin_addr, 4);
        s.port = ntohs(from.sin_port);
        bool known = false;
        for (const server_t& k : servers) {
            // A server is known by address and port together, so a repeated heartbeat raises the
            // count but adds no second entry.
            known = known || (memcmp(k.ip, s.ip, 4) == 0 && k.port == s.port);
        }
        if (!known) {
            servers.push_back(s);
        }
        return;
    }
    if (command == "getServers") {
        std::vector<uint8_t> reply = {0xff, 0xff};
        const char name[] = "servers";
        // sizeof takes in the closing zero, so the reply's head is 2 + 8 = 10 bytes, and an empty
        // list sends just that.
        reply.insert(reply.end(), name, name + sizeof(name));
        for (const server_t& s : servers) {
            reply.insert(reply.end(), s.ip, s.ip + 4);
            // Low byte first, unlike network order: port 1000 (0x03E8) goes out as E8 03. With its
            // address each server takes six bytes, so two servers make a reply of 22.
            reply.push_back(static_cast<uint8_t>(s.port & 0xff));
            reply.push_back(static_cast<uint8_t>(s.port >> 8));
        }
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof(from));
    }
}
