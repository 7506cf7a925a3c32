#ifndef TW_TESTS_SUPPORT_MASTERSTANDIN_H
#define TW_TESTS_SUPPORT_MASTERSTANDIN_H

// A master server for tests: listens on a loopback address, logs every
// heartbeat and answers "getServers" with the servers that sent one. Plain
// sockets only, so it serves in-process tests and whole-program tests alike.

#include <cstdint>
#include <string>
#include <vector>

class koMasterStandIn {
public:
    struct server_t {
        uint8_t ip[4];
        uint16_t port;
    };

    koMasterStandIn() = default;
    ~koMasterStandIn();
    koMasterStandIn(const koMasterStandIn&) = delete;
    koMasterStandIn& operator=(const koMasterStandIn&) = delete;

    // Binds ip:port (port 0: any free one); false when it cannot.
    bool Open(const char* ip = "127.0.0.2", int port = 0);
    int Port() const { return port; }

    // Handles the packets that arrive within maxMilliseconds; returns after
    // the first one handled, or when the time is up. True when one arrived.
    bool Poll(int maxMilliseconds);
    // Polls until the log holds `text` or the time is up.
    bool WaitForLog(const std::string& text, int maxMilliseconds);
    int Heartbeats() const { return heartbeats; }

    std::string log;  // one line per packet: "heartbeat from a.b.c.d:port", "getServers from ..."
    std::vector<server_t> servers;

private:
    void Handle(const uint8_t* data, int size, const void* from);

    int fd = -1;
    int port = 0;
    int heartbeats = 0;
};

#endif
