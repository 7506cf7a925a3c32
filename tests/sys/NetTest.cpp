#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/CVarSystemLocal.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "sys/Net.h"

namespace {

// The octets are cut to a byte and the port to 16 bits, so callers keep them within 0..255 and
// 0..65535. The port is the plain number as written in a text, with no swap to network order.
netadr_t Adr(netadrType_t type, int a, int b, int c, int d, int port) {
    netadr_t adr;
    memset(&adr, 0, sizeof(adr));
    adr.type = type;
    adr.ip[0] = static_cast<unsigned char>(a);
    adr.ip[1] = static_cast<unsigned char>(b);
    adr.ip[2] = static_cast<unsigned char>(c);
    adr.ip[3] = static_cast<unsigned char>(d);
    adr.port = static_cast<unsigned short>(port);
    return adr;
}

// Compares field by field, because a memcmp of whole structures would also compare any padding
// bytes, which need not match in addresses filled in elsewhere.
bool SameAdr(const netadr_t& x, const netadr_t& y) {
    return x.type == y.type && memcmp(x.ip, y.ip, 4) == 0 && x.port == y.port;
}

// Used on both sides of a comparison so that a mismatch prints as readable text. The type comes
// first as its enum number, which keeps a loopback address and an NA_IP address with equal bytes
// apart.
std::string Show(const netadr_t& a) {
    return std::to_string(a.type) + " " + std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." +
           std::to_string(a.ip[2]) + "." + std::to_string(a.ip[3]) + ":" + std::to_string(a.port);
}

}  // namespace

// ---------------------------------------------------------------------------
// Address texts

TEST(NetAdrTest, ParsesNumericTextsAndRefusesEverythingElse) {
    struct Case {
        std::string text;
        bool ok;
        netadr_t expected;
    };
    // The text before the zeros has 8 characters, so with 247 zeros the digits 80 start at offset
    // 255. A copy into 256 bytes keeps 255 characters and the final null, which would leave a port
    // of zeros that looks valid.
    const std::string longPort =
        "1.2.3.4:" + std::string(247, '0') + "80";  // a bounded copy would cut the port
    const Case cases[] = {
        {"192.168.0.5:27650", true, Adr(NA_IP, 192, 168, 0, 5, 27650)},
        {"127.0.0.1", true, Adr(NA_LOOPBACK, 127, 0, 0, 1, 0)},
        {"127.0.0.1:28004", true, Adr(NA_LOOPBACK, 127, 0, 0, 1, 28004)},
        {"10.0.0.1:0", true, Adr(NA_IP, 10, 0, 0, 1, 0)},
        {"0.0.0.0", true, Adr(NA_IP, 0, 0, 0, 0, 0)},
        {"255.255.255.255:65535", true, Adr(NA_IP, 255, 255, 255, 255, 65535)},
        {"001.002.003.004:00080", true, Adr(NA_IP, 1, 2, 3, 4, 80)},
        // Begins with a digit but is no dotted address, with or without a port.
        {"192.168", false, {}},
        {"192", false, {}},
        {"12abc", false, {}},
        {"12abc:80", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2.3", false, {}},
        {"1.2.3.", false, {}},
        {"256.1.1.1", false, {}},
        {"1.2.3.0004", false, {}},
        {"0x7f.0.0.1", false, {}},
        {"1.2.3.4 ", false, {}},
        // Ports that are no plain decimal number in range.
        {"1.2.3.4:", false, {}},
        {"1.2.3.4:65536", false, {}},
        {"1.2.3.4:99999999999", false, {}},
        {"1.2.3.4:-1", false, {}},
        {"1.2.3.4:80x", false, {}},
        {"1.2.3.4:80:81", false, {}},
        {longPort, false, {}},
        // Names need a look-up, which is off here.
        {"localhost", false, {}},
        {"localhost:27650", false, {}},
        {"", false, {}},
        {":80", false, {}},
    };
    for (const Case& c : cases) {
        // No case expects this address, so a refused text that still changed some field of the
        // output would show up in the comparison below.
        const netadr_t sentinel = Adr(NA_BROADCAST, 9, 9, 9, 9, 9);
        netadr_t got = sentinel;
        EXPECT_EQ(Sys_StringToNetAdr(c.text.c_str(), &got, false), c.ok) << c.text;
        EXPECT_EQ(Show(got), Show(c.ok ? c.expected : sentinel)) << c.text;
    }
    netadr_t untouched = Adr(NA_IP, 1, 1, 1, 1, 1);
    // A null text is refused even with look-ups allowed, and a null output is refused even though
    // the text is valid.
    EXPECT_FALSE(Sys_StringToNetAdr(nullptr, &untouched, true));
    EXPECT_FALSE(Sys_StringToNetAdr("1.2.3.4", nullptr, false));
}

TEST(NetAdrTest, LooksUpNamesWhenAllowed) {
    netadr_t got = {};
    // This relies on the machine resolving localhost to 127.0.0.1. The result must have the
    // loopback type, the same as for the numeric form.
    ASSERT_TRUE(Sys_StringToNetAdr("localhost:27650", &got, true));
    EXPECT_EQ(Show(got), Show(Adr(NA_LOOPBACK, 127, 0, 0, 1, 27650)));
    // The numeric forms are unaffected by the look-up switch.
    ASSERT_TRUE(Sys_StringToNetAdr("10.20.30.40:5", &got, true));
    EXPECT_EQ(Show(got), Show(Adr(NA_IP, 10, 20, 30, 40, 5)));
    // Classic resolvers read a short form such as 10.20.30 as 10.20.0.30. The refusal has to hold
    // with look-ups on, so such a text must not reach a resolver that would accept it.
    EXPECT_FALSE(Sys_StringToNetAdr("10.20.30:5", &got, true));
}

TEST(NetAdrTest, PrintsAddressesAndReadsThemBack) {
    struct Case {
        netadr_t adr;
        const char* text;
    };
    const Case cases[] = {
        {Adr(NA_LOOPBACK, 127, 0, 0, 1, 0), "localhost"},
        {Adr(NA_LOOPBACK, 127, 0, 0, 1, 28004), "localhost:28004"},
        {Adr(NA_IP, 192, 168, 0, 5, 27650), "192.168.0.5:27650"},
        {Adr(NA_IP, 10, 1, 2, 3, 0), "10.1.2.3:0"},
        {Adr(NA_IP, 255, 255, 255, 255, 65535), "255.255.255.255:65535"},
    };
    for (const Case& c : cases) {
        // Taking a std::string copies the characters at once, so the text stays the same whatever
        // later calls do with the returned pointer's memory.
        const std::string text = Sys_NetAdrToString(c.adr);
        EXPECT_EQ(text, c.text);
        // Loopback addresses print as localhost, which can't be read back while look-ups are off,
        // so the way back is tried for NA_IP alone.
        if (c.adr.type == NA_IP) {
            netadr_t back = {};
            ASSERT_TRUE(Sys_StringToNetAdr(text.c_str(), &back, false)) << text;
            EXPECT_TRUE(SameAdr(back, c.adr)) << text;
        }
    }
    // The other kinds get a text of their own rather than the previous result.
    EXPECT_STREQ(Sys_NetAdrToString(Adr(NA_BROADCAST, 0, 0, 0, 0, 27650)), "255.255.255.255:27650");
    EXPECT_STREQ(Sys_NetAdrToString(Adr(NA_BAD, 1, 2, 3, 4, 5)), "bad address");
}

class NetAdrServicesTest : public koServicesTest {};

TEST_F(NetAdrServicesTest, ComparesHostsWithoutPorts) {
    struct Case {
        netadr_t a, b;
        bool same;
        bool complains;
    };
    const Case cases[] = {
        {Adr(NA_IP, 10, 0, 0, 1, 1), Adr(NA_IP, 10, 0, 0, 1, 2), true, false},
        {Adr(NA_IP, 10, 0, 0, 1, 1), Adr(NA_IP, 10, 0, 0, 2, 1), false, false},
        {Adr(NA_IP, 127, 0, 0, 1, 1), Adr(NA_LOOPBACK, 127, 0, 0, 1, 1), false, false},
        {Adr(NA_LOOPBACK, 127, 0, 0, 1, 5), Adr(NA_LOOPBACK, 0, 0, 0, 0, 6), true, false},
        {Adr(NA_BROADCAST, 1, 1, 1, 1, 1), Adr(NA_BROADCAST, 1, 1, 1, 1, 1), false, true},
        {Adr(NA_BAD, 0, 0, 0, 0, 0), Adr(NA_BAD, 0, 0, 0, 0, 0), false, true},
    };
    for (const Case& c : cases) {
        // Cleared for each pair, since the printed text is compared whole and a message left from
        // the pair before would fail the quiet cases.
        services.common.Clear();
        EXPECT_EQ(Sys_CompareNetAdrBase(c.a, c.b), c.same) << Show(c.a) << " / " << Show(c.b);
        EXPECT_EQ(services.common.printed, c.complains ? "Sys_CompareNetAdrBase: bad address type\n" : "");
    }
}

TEST_F(NetAdrServicesTest, LanAddressesAreThoseInsideAnInterfaceNetmask) {
    // The interface table and its count are globals shared with other tests in the process. They
    // are saved here and put back at the end; the checks in between are EXPECT and not ASSERT, so
    // a failure can't return before the restore.
    netInterface_t saved[MAX_INTERFACES];
    memcpy(saved, netint, sizeof(saved));
    const int savedCount = num_interfaces;

    netint[0] = {0xc0a8010au, 0xffffff00u};  // 192.168.1.10/24
    netint[1] = {0x0a000001u, 0xff000000u};  // 10.0.0.1/8
    num_interfaces = 2;
    EXPECT_TRUE(Sys_IsLANAddress(Adr(NA_IP, 192, 168, 1, 200, 0)));
    EXPECT_FALSE(Sys_IsLANAddress(Adr(NA_IP, 192, 168, 2, 1, 0)));
    EXPECT_TRUE(Sys_IsLANAddress(Adr(NA_IP, 10, 250, 3, 4, 0)));
    EXPECT_FALSE(Sys_IsLANAddress(Adr(NA_IP, 11, 0, 0, 1, 0)));
    // Loopback counts as local by its type, with zero bytes that fit neither interface.
    EXPECT_TRUE(Sys_IsLANAddress(Adr(NA_LOOPBACK, 0, 0, 0, 0, 0)));
    // The bytes of this address and the next lie inside the first network, so it is the type that
    // has them refused.
    EXPECT_FALSE(Sys_IsLANAddress(Adr(NA_BROADCAST, 192, 168, 1, 255, 0)));
    EXPECT_FALSE(Sys_IsLANAddress(Adr(NA_BAD, 192, 168, 1, 20, 0)));
    // Both entries are still filled in, so this shows that the count limits the search and not the
    // contents of the table.
    num_interfaces = 0;
    EXPECT_FALSE(Sys_IsLANAddress(Adr(NA_IP, 192, 168, 1, 200, 0)));

    memcpy(netint, saved, sizeof(saved));
    num_interfaces = savedCount;
}

TEST_F(NetAdrServicesTest, InterfaceEnumerationRecordsWhatItPrints) {
    // Reads the interfaces of the machine running the test, so the checks below compare the table
    // with the printed text and assume no fixed number. A count of zero passes.
    Sys_InitNetworking();
    ASSERT_GE(num_interfaces, 0);
    ASSERT_LE(num_interfaces, MAX_INTERFACES);
    const std::string& printed = services.common.printed;
    int found = 0;
    for (size_t at = printed.find("found interface "); at != std::string::npos;
         at = printed.find("found interface ", at + 1)) {
        found++;
    }
    // More interfaces may be printed than recorded, but not fewer.
    EXPECT_GE(found, num_interfaces);
    for (int i = 0; i < num_interfaces; i++) {
        const uint32_t ip = netint[i].ip;
        if (ip == 0x7f000001u) {
            EXPECT_NE(printed.find(" - loopback\n"), std::string::npos);
            continue;
        }
        const std::string dotted = std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." +
                                   std::to_string((ip >> 8) & 0xff) + "." + std::to_string(ip & 0xff);
        EXPECT_NE(printed.find(" - " + dotted + "/"), std::string::npos) << printed;
        // An address always lies inside its own network, so each recorded interface must pass the
        // LAN check with the mask stored beside it.
        EXPECT_TRUE(
            Sys_IsLANAddress(Adr(NA_IP, ip >> 24, (ip >> 16) & 0xff, (ip >> 8) & 0xff, ip & 0xff, 0)));
    }
}

// ---------------------------------------------------------------------------
// Sockets, on 127.0.0.1 only.

class NetSocketTest : public koServicesTest {
protected:
    // net_ip is set before any port is opened, so that the sockets bind to loopback. The messages
    // are cleared last, which lets a test expect its own first message at position 0.
    void SetUp() override {
        cvars.Start(true);
        localCVarSystem.SetCVarString("net_ip", "127.0.0.1");
        services.common.Clear();
    }
    void TearDown() override { cvars.Stop(); }
    // Waits (bounded) until a descriptor is readable.
    static bool Readable(int fd) {
        // The wait is at most 2000 ms. A closed peer also makes a stream readable, so this returns
        // true at the end of a connection as well as for waiting data or a waiting client.
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 2000) == 1;
    }
    koRealCVars cvars;
};

TEST_F(NetSocketTest, UdpRoundTripOnLoopback) {
    koPort a, b;
    // A port of -1 lets the system choose a free one, so tests can run side by side. The number
    // actually given is read from bound_to.
    ASSERT_TRUE(a.InitForPort(-1));
    ASSERT_TRUE(b.InitForPort(-1));
    EXPECT_EQ(services.common.printed.find("Opening IP socket: 127.0.0.1:-1\n"), 0u);
    EXPECT_NE(a.netSocket, 0);
    EXPECT_EQ(a.bound_to.type, NA_LOOPBACK);
    EXPECT_NE(a.bound_to.port, 0);
    EXPECT_NE(a.bound_to.port, b.bound_to.port);

    const char ping[] = "ping";
    // The length is 4, so the terminating null of the array is not sent.
    a.SendPacket(b.bound_to, ping, 4);
    char buffer[64];
    netadr_t from = {};
    int size = -1;
    ASSERT_TRUE(b.GetPacketBlocking(from, buffer, size, sizeof(buffer), 2000));
    EXPECT_EQ(std::string(buffer, size), "ping");
    EXPECT_TRUE(SameAdr(from, a.bound_to)) << Show(from);

    // Reply through the sender's address as received; polling without waiting.
    b.SendPacket(from, "pong!", 5);
    bool got = false;
    // GetPacket returns at once when nothing is waiting, so it is tried up to 1000 times to give
    // the reply time to arrive.
    for (int i = 0; i < 1000 && !got; i++) {
        got = a.GetPacket(from, buffer, size, sizeof(buffer));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer, size), "pong!");
    EXPECT_TRUE(SameAdr(from, b.bound_to));

    // Nothing waiting: both calls say so without a word, even in developer mode.
    services.common.developer = true;
    services.common.Clear();
    EXPECT_FALSE(a.GetPacket(from, buffer, size, sizeof(buffer)));
    EXPECT_FALSE(a.GetPacketBlocking(from, buffer, size, sizeof(buffer), 0));
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(NetSocketTest, PacketsLongerThanTheBufferAreDroppedNotCut) {
    koPort a, b;
    ASSERT_TRUE(a.InitForPort(-1));
    ASSERT_TRUE(b.InitForPort(-1));
    // With a limit of 64 bytes, a packet of 100 must vanish whole. One is sent before each short
    // packet, so a drop must also leave the packet behind it intact.
    const std::string big(100, 'x');
    a.SendPacket(b.bound_to, big.data(), static_cast<int>(big.size()));
    a.SendPacket(b.bound_to, "small", 5);
    a.SendPacket(b.bound_to, big.data(), static_cast<int>(big.size()));
    a.SendPacket(b.bound_to, "end", 3);

    // The last 16 bytes are a guard zone: the calls are told 64, and a write past that would
    // replace some of the # marks.
    char buffer[64 + 16];
    memset(buffer, '#', sizeof(buffer));
    netadr_t from = {};
    int size = -1;
    std::string received;
    // A dropped packet may use up a call that returns false, so the loop allows more calls than
    // the four packets sent and stops once the last one is in.
    for (int i = 0; i < 10 && received.find("end") == std::string::npos; i++) {
        if (b.GetPacketBlocking(from, buffer, size, 64, 2000)) {
            received += std::string(buffer, size) + "|";
        }
    }
    EXPECT_EQ(received, "small|end|");
    // Nothing was written past the length the caller gave.
    EXPECT_EQ(std::string(buffer + 64, 16), std::string(16, '#'));
    // A buffer of no room takes nothing.
    a.SendPacket(b.bound_to, "x", 1);
    // GetPacket doesn't wait, so the packet must have arrived first; otherwise the two refusals
    // would prove nothing. Both must also leave it queued, since the third call still has to
    // receive its one byte.
    ASSERT_TRUE(Readable(b.netSocket));
    EXPECT_FALSE(b.GetPacket(from, buffer, size, 0));
    EXPECT_FALSE(b.GetPacket(from, nullptr, size, 64));
    EXPECT_TRUE(b.GetPacket(from, buffer, size, 64));
    EXPECT_EQ(size, 1);
}

TEST_F(NetSocketTest, SendingToABadAddressOrThroughAClosedPort) {
    koPort a;
    ASSERT_TRUE(a.InitForPort(-1));
    services.common.Clear();
    // The bytes and port name this very socket, so a packet sent in spite of the bad type would
    // come back here. The read at the end of this part shows that none did.
    a.SendPacket(Adr(NA_BAD, 127, 0, 0, 1, a.bound_to.port), "x", 1);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "koPort::SendPacket: bad address type NA_BAD - ignored");
    char buffer[8];
    netadr_t from = {};
    int size = 0;
    EXPECT_FALSE(a.GetPacketBlocking(from, buffer, size, sizeof(buffer), 0));

    // Copied first, because Close resets bound_to to a bad address with port 0.
    const netadr_t target = a.bound_to;
    a.Close();
    EXPECT_EQ(a.netSocket, 0);
    EXPECT_EQ(a.bound_to.type, NA_BAD);
    EXPECT_EQ(a.bound_to.port, 0);
    services.common.Clear();
    // The target is valid, so the closed socket alone is what stops the packet. Using a closed
    // port is silent and returns false, unlike the warning for a bad address.
    a.SendPacket(target, "x", 1);
    EXPECT_FALSE(a.GetPacket(from, buffer, size, sizeof(buffer)));
    EXPECT_FALSE(a.GetPacketBlocking(from, buffer, size, sizeof(buffer), 10));
    EXPECT_EQ(services.common.printed, "");
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(NetSocketTest, APortInUseFailsAndLeavesThePortClosed) {
    koPort a, b;
    ASSERT_TRUE(a.InitForPort(-1));
    services.common.Clear();
    // a taken port and one outside -1..65535 both fail as a failed bind
    struct case_t {
        int port;
        const char* said;
    } cases[] = {
        {a.bound_to.port, "ERROR: IPSocket: bind: Address already in use\n"},
        {70000, "ERROR: IPSocket: bind: Invalid argument\n"},
        {-2, "ERROR: IPSocket: bind: Invalid argument\n"},
    };
    for (const case_t& c : cases) {
        services.common.Clear();
        EXPECT_FALSE(b.InitForPort(c.port)) << c.port;
        EXPECT_NE(services.common.printed.find(c.said), std::string::npos) << services.common.printed;
        // Descriptor 0 marks a closed port, and a failed open must end in that state.
        EXPECT_EQ(b.netSocket, 0);
        EXPECT_EQ(b.bound_to.port, 0);
    }

    // Opening again gives a working port in place of the old one.
    const int old = a.netSocket;
    ASSERT_TRUE(a.InitForPort(-1));
    // The system gives out the lowest free descriptor number, so the number comes back only if the
    // old socket was closed before the new one was made.
    EXPECT_EQ(a.netSocket, old);  // the old descriptor was closed and reused
}

class NetTcpTest : public NetSocketTest {
protected:
    // Port 0 in the zeroed address lets the system pick a free port, and getsockname then reads it
    // back. Connections complete in the listen queue, so a client's Init can succeed before the
    // test calls accept.
    void SetUp() override {
        NetSocketTest::SetUp();
        listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof(sin)), 0);
        ASSERT_EQ(listen(listener, 4), 0);
        socklen_t len = sizeof(sin);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len), 0);
        port = ntohs(sin.sin_port);
    }
    void TearDown() override {
        // A test that closes the listener itself sets it to -1, so that a number since given to
        // another descriptor isn't closed here.
        if (listener >= 0) {
            close(listener);
        }
        NetSocketTest::TearDown();
    }
    int listener = -1;
    int port = 0;
};

TEST_F(NetTcpTest, RoundTripAndClosedPeer) {
    koTCP tcp;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(tcp.Init(host.c_str(), 1));  // the text's port wins
    EXPECT_NE(services.common.printed.find("\"" + host + "\" resolved to " + host + "\n"), std::string::npos);
    EXPECT_EQ(tcp.address.type, NA_IP);
    EXPECT_EQ(tcp.address.port, port);
    // Waiting first keeps accept from blocking for ever if the connection didn't come about.
    ASSERT_TRUE(Readable(listener));
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    char buffer[16];
    EXPECT_EQ(tcp.Read(buffer, sizeof(buffer)), 0);  // nothing yet, and no wait
    EXPECT_EQ(tcp.Write("ping", 4), 4);
    ASSERT_TRUE(Readable(peer));
    ASSERT_EQ(read(peer, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");

    ASSERT_EQ(write(peer, "pong and more", 13), 13);
    ASSERT_TRUE(Readable(tcp.fd));
    // The peer sent 13 bytes. This read takes 4 and the next gets the remaining 9, so what wasn't
    // asked for stays queued.
    EXPECT_EQ(tcp.Read(buffer, 4), 4);  // never more than asked for
    EXPECT_EQ(std::string(buffer, 4), "pong");
    EXPECT_EQ(tcp.Read(buffer, sizeof(buffer)), 9);

    close(peer);
    ASSERT_TRUE(Readable(tcp.fd));
    // The end of the connection is reported as -1, which sets it apart from the 0 that means no
    // data yet.
    EXPECT_EQ(tcp.Read(buffer, sizeof(buffer)), -1);

    // Writing into the closed connection ends in a broken pipe, which is
    // reported and closes the socket instead of killing the process.
    services.common.Clear();
    int result = 0;
    // The first write after the peer has closed usually succeeds, and its answer is a reset that
    // makes a later write fail. Each round therefore waits up to 100 ms for that reset, with 20
    // rounds at most.
    for (int i = 0; i < 20 && result >= 0; i++) {
        result = tcp.Write("more", 4);
        if (result >= 0) {
            pollfd p = {tcp.fd, POLLERR | POLLHUP, 0};
            poll(&p, 1, 100);
        }
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(tcp.fd, 0);
    EXPECT_NE(services.common.printed.find("koTCP: SIGPIPE\n"), std::string::npos) << services.common.printed;
    EXPECT_NE(services.common.printed.find("ERROR: koTCP::Write: "), std::string::npos);
}

TEST_F(NetTcpTest, PortArgumentAndFailures) {
    koTCP tcp;
    // The text has no port here, so the second argument supplies it.
    ASSERT_TRUE(tcp.Init("127.0.0.1", port));
    EXPECT_EQ(tcp.address.port, port);
    ASSERT_TRUE(Readable(listener));
    const int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(peer);
    tcp.Close();
    EXPECT_EQ(tcp.fd, 0);

    services.common.Clear();
    char buffer[4];
    // On a closed connection both calls return -1 and print one line each, without touching a
    // descriptor.
    EXPECT_EQ(tcp.Read(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(tcp.Write("x", 1), -1);
    EXPECT_EQ(services.common.printed, "koTCP::Read: not initialized\nkoTCP::Write: not initialized\n");

    services.common.Clear();
    EXPECT_FALSE(tcp.Init("1.2.3", port));
    EXPECT_EQ(services.common.printed, "Couldn't resolve server name \"1.2.3\"\n");

    // A port nobody listens on any more.
    close(listener);
    listener = -1;
    services.common.Clear();
    EXPECT_FALSE(tcp.Init("127.0.0.1", port));
    EXPECT_NE(services.common.printed.find("ERROR: koTCP::Init: connect: "), std::string::npos)
        << services.common.printed;
    EXPECT_EQ(tcp.fd, 0);
}

// A program started with its standard input closed hands descriptor 0 to its
// first socket; the port and the connection still open, on a higher one.
TEST_F(NetTcpTest, SocketsOpenWhenStandardInputIsClosed) {
    // Both classes use 0 to mean closed, so a socket on descriptor 0 would look unopened. Closing
    // standard input makes 0 the lowest free number, which the next socket call receives.
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    close(0);
    koPort udp;
    const bool udpOpened = udp.InitForPort(-1);
    // Read before Close, which sets the member back to 0.
    const int udpSocket = udp.netSocket;
    udp.Close();
    koTCP tcp;
    const bool tcpOpened = tcp.Init("127.0.0.1", port);
    const int tcpSocket = tcp.fd;
    tcp.Close();
    // fcntl returns -1 for a descriptor that isn't open. This has to be asked before dup2 puts
    // standard input back on 0.
    const int descriptorZeroFree = fcntl(0, F_GETFD);
    // Standard input is restored before the first expectation, so the results are kept in locals
    // until then and messages print with the descriptors back in place.
    dup2(savedInput, 0);
    close(savedInput);

    EXPECT_TRUE(udpOpened) << services.common.printed;
    EXPECT_GT(udpSocket, 0);
    EXPECT_TRUE(tcpOpened) << services.common.printed;
    EXPECT_GT(tcpSocket, 0);
    EXPECT_EQ(descriptorZeroFree, -1);  // nothing was left behind on it
}
