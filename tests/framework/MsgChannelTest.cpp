#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Compressor.h"
#include "framework/File.h"
#include "framework/async/MsgChannel.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

struct Packet {
    netadr_t from;
    std::string bytes;
};

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int Short(const std::string& s, size_t at) {
    return static_cast<int16_t>(static_cast<unsigned char>(s[at]) |
                                (static_cast<unsigned char>(s[at + 1]) << 8));
}

int Long(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    }
    return static_cast<int>(v);
}

// Two channels facing each other through two loopback ports: `client`
// sends from port a to port b, `server` from b to a. Every send is read
// back at once, so the test decides what reaches the other end.
class MsgChannelTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        cvarSystem->SetCVarString("net_ip", "127.0.0.1");
        ASSERT_TRUE(a.InitForPort(-1));
        ASSERT_TRUE(b.InitForPort(-1));
        client = std::make_unique<koMsgChannel>();
        server = std::make_unique<koMsgChannel>();
        client->Init(b.GetAdr(), 7);
        server->Init(a.GetAdr(), 9);
        services.common.Clear();
    }
    void TearDown() override {
        a.Close();
        b.Close();
        cvars.Stop();
    }

    static Packet Receive(koPort& port) {
        Packet p;
        char buffer[koMsgChannel::MAX_MESSAGE_SIZE];
        int size = 0;
        EXPECT_TRUE(port.GetPacketBlocking(p.from, buffer, size, sizeof(buffer), 2000));
        p.bytes.assign(buffer, static_cast<size_t>(size > 0 ? size : 0));
        return p;
    }

    // Sends one message from the client and returns every packet it made.
    std::vector<Packet> SendFromClient(int time, const std::string& unreliable, int* sequence = nullptr) {
        koBitMsg msg;
        msg.Init(reinterpret_cast<const byte*>(unreliable.data()), static_cast<int>(unreliable.size()));
        msg.SetCurSize(static_cast<int>(unreliable.size()));
        const int seq = client->SendMessage(a, time, msg);
        if (sequence)
            *sequence = seq;
        std::vector<Packet> packets;
        if (seq < 0)
            return packets;
        packets.push_back(Receive(b));
        while (client->UnsentFragmentsLeft()) {
            client->SendNextFragment(a, time);
            packets.push_back(Receive(b));
        }
        return packets;
    }

    // Hands a packet to a channel as its owner does: the identifier first.
    static bool Deliver(koMsgChannel& channel, const Packet& p, int time, std::string* unreliable = nullptr,
                        int* sequence = nullptr) {
        static byte buffer[koMsgChannel::MAX_MESSAGE_SIZE];
        memcpy(buffer, p.bytes.data(), p.bytes.size());
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        msg.SetCurSize(static_cast<int>(p.bytes.size()));
        msg.ReadShort();
        int seq = 0;
        const bool done = channel.Process(p.from, time, msg, seq);
        if (sequence)
            *sequence = seq;
        if (done && unreliable) {
            unreliable->assign(reinterpret_cast<const char*>(msg.GetReadData() + msg.GetReadCount()),
                               static_cast<size_t>(msg.GetUnreadSize()));
        }
        return done;
    }

    koRealCVars cvars;
    koPort a, b;
    std::unique_ptr<koMsgChannel> client, server;
};

// A raw channel packet whose body is built by hand, for hostile contents.
Packet RawPacket(const netadr_t& from, int sequence, const std::string& afterSequence) {
    Packet p;
    p.from = from;
    p.bytes = std::string("\x07\x00", 2);
    for (int i = 0; i < 4; i++)
        p.bytes += static_cast<char>((static_cast<uint32_t>(sequence) >> (8 * i)) & 255);
    p.bytes += afterSequence;
    return p;
}

// A message body: the declared payload length, then the payload compressed.
std::string Body(int declaredLength, const std::string& payload) {
    koFile_Memory target("out");
    std::unique_ptr<koCompressor> c(koCompressor::AllocRunLength_ZeroBased());
    c->Init(&target, true, 3);
    c->Write(payload.data(), static_cast<int>(payload.size()));
    c->FinishCompress();
    std::string out;
    out += static_cast<char>(declaredLength & 255);
    out += static_cast<char>((declaredLength >> 8) & 255);
    out.append(target.GetDataPtr() ? target.GetDataPtr() : "", static_cast<size_t>(target.Length()));
    return out;
}

std::string LE16(int v) {
    return std::string{static_cast<char>(v & 255), static_cast<char>((v >> 8) & 255)};
}
std::string LE32(int v) {
    return LE16(v & 0xffff) + LE16((static_cast<uint32_t>(v) >> 16) & 0xffff);
}

TEST_F(MsgChannelTest, SmallMessageHasPinnedWireBytesAndArrives) {
    int seq = 0;
    std::vector<Packet> packets = SendFromClient(100, std::string("\x01\x02\x03", 3), &seq);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(seq, 1);
    // Identifier 7, sequence 1, payload length 9, then the zero-run coded
    // payload: two runs of eight zero words for the acknowledgement and the
    // end of the reliable list, then the three bytes.
    EXPECT_EQ(Hex(packets[0].bytes), "0700010000000900381e248071");
    EXPECT_EQ(client->GetSequence(), 2);
    EXPECT_EQ(client->GetOutgoingRate(), 13);

    std::string unreliable;
    int received = 0;
    ASSERT_TRUE(Deliver(*server, packets[0], 100, &unreliable, &received));
    EXPECT_EQ(received, 1);
    EXPECT_EQ(unreliable, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(server->GetLastReceivedSequence(), 1);
    EXPECT_EQ(server->GetIncomingRate(), 13);
    EXPECT_EQ(server->GetIncomingPacketLoss(), 0.0f);

    // The same packet again is out of order and is not counted as loss.
    cvarSystem->SetCVarBool("net_channelShowDrop", true);
    services.common.Clear();
    EXPECT_FALSE(Deliver(*server, packets[0], 110));
    EXPECT_NE(services.common.printed.find(": out of order packet 1 at 1\n"), std::string::npos);
    EXPECT_EQ(server->GetIncomingPacketLoss(), 0.0f);
}

TEST_F(MsgChannelTest, MessagesFragmentFromTheirUncompressedTotal) {
    // total = 8 + reliable bytes + message size; zeros compress to a few
    // bytes, so a fragmented one still goes as a single, last fragment.
    struct Case {
        int messageSize;
        bool fragmented;
    } cases[] = {{1291, false}, {1292, true}};
    int time = 0;
    for (const Case& c : cases) {
        const std::string zeros(static_cast<size_t>(c.messageSize), '\0');
        std::vector<Packet> packets = SendFromClient(time += 10, zeros);
        ASSERT_EQ(packets.size(), 1u) << c.messageSize;
        EXPECT_EQ((Long(packets[0].bytes, 2) & 0x80000000) != 0, c.fragmented) << c.messageSize;
        EXPECT_FALSE(client->UnsentFragmentsLeft());
        std::string unreliable;
        EXPECT_TRUE(Deliver(*server, packets[0], time, &unreliable));
        EXPECT_EQ(unreliable, zeros);
    }
}

// A fragmented message ends with a short packet but decodes to its whole
// length: read into a buffer only as large as that packet it is cut to the
// buffer; into a buffer of the largest message it arrives whole.
TEST_F(MsgChannelTest, AFragmentedMessageIsCutToTheBufferItIsReadInto) {
    const std::string message(3000, 'q');
    std::vector<Packet> packets = SendFromClient(10, message);
    ASSERT_GE(packets.size(), 2u);
    for (size_t i = 0; i + 1 < packets.size(); i++) {
        EXPECT_FALSE(Deliver(*server, packets[i], 10));
    }
    const Packet& last = packets.back();
    std::vector<byte> small(last.bytes.begin(), last.bytes.end());
    koBitMsg msg;
    msg.Init(small.data(), static_cast<int>(small.size()));
    msg.SetCurSize(static_cast<int>(small.size()));
    msg.ReadShort();
    int sequence = 0;
    ASSERT_TRUE(server->Process(last.from, 10, msg, sequence));
    EXPECT_EQ(msg.GetCurSize(), static_cast<int>(small.size()));
    EXPECT_EQ(msg.GetUnreadSize(), static_cast<int>(small.size()) - 6);
    EXPECT_EQ(msg.ReadByte(), 'q');

    // The next message, read as the engine reads, arrives whole.
    packets = SendFromClient(20, message);
    std::string unreliable;
    for (size_t i = 0; i + 1 < packets.size(); i++) {
        EXPECT_FALSE(Deliver(*server, packets[i], 20));
    }
    EXPECT_TRUE(Deliver(*server, packets.back(), 20, &unreliable));
    EXPECT_EQ(unreliable, message);
}

// An unreliable message whose body comes out at exactly `bodySize` bytes,
// and that body; empty when none of the sizes tried gives it.
std::string MessageWithBody(const netadr_t& to, int bodySize, std::string* bodyBytes = nullptr) {
    for (int n = bodySize - 1000; n < bodySize + 1000; n++) {
        std::string candidate(static_cast<size_t>(n), '\xff');
        koMsgChannel probe;
        probe.Init(to, 1);
        static byte out[koMsgChannel::MAX_MESSAGE_SIZE];
        koBitMsg body, msg;
        body.Init(out, sizeof(out));
        msg.Init(reinterpret_cast<const byte*>(candidate.data()), n);
        msg.SetCurSize(n);
        if (probe.WriteMessageData(body, msg) && body.GetCurSize() == bodySize) {
            if (bodyBytes != nullptr)
                bodyBytes->assign(reinterpret_cast<const char*>(out), static_cast<size_t>(bodySize));
            return candidate;
        }
    }
    return std::string();
}

TEST_F(MsgChannelTest, BodyOfTwoFullFragmentsEndsWithAnEmptyOne) {
    const std::string message = MessageWithBody(b.GetAdr(), 2600);
    ASSERT_FALSE(message.empty());

    std::vector<Packet> packets = SendFromClient(50, message);
    ASSERT_EQ(packets.size(), 3u);
    const int expectedLengths[] = {1300, 1300, 0};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Long(packets[i].bytes, 2), static_cast<int>(0x80000001u));
        EXPECT_EQ(Short(packets[i].bytes, 6), 1300 * i);
        EXPECT_EQ(Short(packets[i].bytes, 8), expectedLengths[i]);
        EXPECT_EQ(packets[i].bytes.size(), 10u + static_cast<size_t>(expectedLengths[i]));
    }
    EXPECT_FALSE(client->UnsentFragmentsLeft());
    EXPECT_EQ(client->GetSequence(), 2);

    std::string unreliable;
    EXPECT_FALSE(Deliver(*server, packets[0], 50));
    EXPECT_FALSE(Deliver(*server, packets[1], 50));
    EXPECT_TRUE(Deliver(*server, packets[2], 50, &unreliable));
    EXPECT_EQ(unreliable, message);
}

// Any fragment shorter or longer than a full one ends its message, and a
// last fragment may be as long as its packet holds: a peer that fills the
// 1400-byte packet with it is heard.
TEST_F(MsgChannelTest, ALastFragmentLongerThanAFullOneEndsTheMessage) {
    const netadr_t from = a.GetAdr();
    for (int last : {1301, 1390}) {
        std::string body;
        const std::string message = MessageWithBody(from, 1300 + last, &body);
        ASSERT_FALSE(message.empty()) << last;
        koMsgChannel channel;
        channel.Init(from, 9);
        const int sequence = static_cast<int>(0x80000001u);
        const Packet first = RawPacket(from, sequence, LE16(0) + LE16(1300) + body.substr(0, 1300));
        const Packet end = RawPacket(from, sequence, LE16(1300) + LE16(last) + body.substr(1300));
        EXPECT_LE(end.bytes.size(), static_cast<size_t>(koMsgChannel::MAX_PACKETLEN)) << last;
        EXPECT_FALSE(Deliver(channel, first, 10)) << last;
        std::string unreliable;
        EXPECT_TRUE(Deliver(channel, end, 10, &unreliable)) << last;
        EXPECT_EQ(unreliable, message) << last;
    }
}

TEST_F(MsgChannelTest, LossIsCountedWithEveryFragment) {
    std::vector<std::vector<Packet>> sent;
    const std::string big(3000, 'x');
    for (int i = 1; i <= 9; i++)
        sent.push_back(SendFromClient(i * 10, i == 9 ? big : std::string(1, 'm')));
    for (int i = 0; i < 5; i++)
        ASSERT_TRUE(Deliver(*server, sent[i][0], 100));
    ASSERT_TRUE(Deliver(*server, sent[7][0], 100));  // sequence 8 after 5: two lost
    EXPECT_FLOAT_EQ(server->GetIncomingPacketLoss(), 100.0f * 2 / 8);

    // Sequence 9 is fragmented; its first fragment is lost, so every later one
    // fails and counts as one lost.
    ASSERT_GE(sent[8].size(), 3u);
    const float fragments = static_cast<float>(sent[8].size());
    cvarSystem->SetCVarBool("net_channelShowDrop", true);
    services.common.Clear();
    for (size_t f = 1; f < sent[8].size(); f++)
        EXPECT_FALSE(Deliver(*server, sent[8][f], 100));
    EXPECT_NE(services.common.printed.find(": dropped a message fragment at seq 9\n"), std::string::npos);
    EXPECT_FLOAT_EQ(server->GetIncomingPacketLoss(), 100.0f * (2 + fragments - 1) / (8 + fragments - 1));

    // A gap in front of a fragmented message counts again with each of its
    // fragments, since the sequence taken moves only when the message is whole.
    koMsgChannel fresh;
    fresh.Init(a.GetAdr(), 9);
    for (const Packet& p : sent[8])
        Deliver(fresh, p, 100);  // sequence 9 after 0: 8 lost, with each fragment
    EXPECT_FLOAT_EQ(fresh.GetIncomingPacketLoss(), 100.0f * 8 * fragments / (9 * fragments));
}

// A sequence is taken only within what the peer can have sent since the last
// message taken: 64 beyond one a millisecond. A jump past it, such as one
// forged packet near the top of the range, leaves the channel as it was.
TEST_F(MsgChannelTest, ASequenceFarAheadIsDroppedAndLeavesTheChannelAsItWas) {
    const netadr_t from = a.GetAdr();
    const std::string payload = LE32(0) + LE16(0) + "x";
    struct Case {
        int sequence;  // after sequence 1 was taken at time 1000
        int time;
        bool taken;
    } cases[] = {
        {0x7ffffff0, 1000, false}, {0x7ffffff0, 100000, false},
        {65, 1000, true},          {66, 1000, false},
        {66, 1001, true},          {10065, 11000, true},
        {10066, 11000, false},     {2, 900, true},  // a clock that went back counts from itself
    };
    for (const Case& c : cases) {
        koMsgChannel channel;
        channel.Init(from, 9);
        ASSERT_TRUE(Deliver(channel, RawPacket(from, 1, Body(7, payload)), 1000));
        EXPECT_EQ(Deliver(channel, RawPacket(from, c.sequence, Body(7, payload)), c.time), c.taken)
            << c.sequence << " at " << c.time;
        EXPECT_EQ(channel.GetLastReceivedSequence(), c.taken ? c.sequence : 1) << c.sequence;
        if (!c.taken) {
            // The peer's own next packet goes on as if nothing had come.
            EXPECT_TRUE(Deliver(channel, RawPacket(from, 2, Body(7, payload)), c.time)) << c.sequence;
        }
    }
}

TEST_F(MsgChannelTest, ReliableMessagesArriveOnceInOrderThroughLossAndDuplication) {
    std::vector<std::string> queued, received;
    int nextReliable = 0;
    std::string unreliable;
    koBitMsg msg;
    byte buffer[koMsgChannel::MAX_MESSAGE_SIZE];
    for (int frame = 0; frame < 400 && received.size() < 60; frame++) {
        const int time = frame * 50;
        if (nextReliable < 60 && frame % 2 == 0) {
            // Some messages are large enough to push the packet into fragments.
            std::string r = "reliable " + std::to_string(nextReliable++);
            if (nextReliable % 10 == 0)
                r += std::string(1500, 'r');
            koBitMsg rm;
            rm.Init(reinterpret_cast<const byte*>(r.data()), static_cast<int>(r.size()));
            rm.SetCurSize(static_cast<int>(r.size()));
            ASSERT_TRUE(client->SendReliableMessage(rm));
            queued.push_back(r);
        }
        std::vector<Packet> packets = SendFromClient(time, "u");
        for (size_t i = 0; i < packets.size(); i++) {
            // The shim: drop one packet in three, deliver one in four twice.
            const int n = frame * 7 + static_cast<int>(i);
            if (n % 3 == 0)
                continue;
            const int copies = n % 4 == 0 ? 2 : 1;
            for (int c = 0; c < copies; c++)
                Deliver(*server, packets[i], time);
        }
        msg.Init(buffer, sizeof(buffer));
        while (server->GetReliableMessage(msg)) {
            received.emplace_back(reinterpret_cast<const char*>(msg.GetReadData()),
                                  static_cast<size_t>(msg.GetCurSize()));
        }
        // The server's answers carry its acknowledgement, also through loss.
        koBitMsg empty;
        empty.Init(buffer, 0);
        if (server->SendMessage(b, time, empty) > 0 && frame % 5 != 0) {
            Packet ack = Receive(a);
            Deliver(*client, ack, time);
        } else if (frame % 5 == 0) {
            Receive(a);
        }
    }
    EXPECT_EQ(received, queued);
}

// A sender that empties its queue (a client being dropped for a full one)
// goes on numbering where the peer stands, so the next message is taken and
// not discarded as a repeat; a message left half sent in fragments is given up.
TEST_F(MsgChannelTest, ReliableMessageAfterClearingTheQueueArrives) {
    const auto queue = [this](const std::string& text) {
        koBitMsg rm;
        rm.Init(reinterpret_cast<const byte*>(text.data()), static_cast<int>(text.size()));
        rm.SetCurSize(static_cast<int>(text.size()));
        ASSERT_TRUE(client->SendReliableMessage(rm));
    };
    const auto received = [this] {
        std::vector<std::string> texts;
        byte buffer[koMsgChannel::MAX_MESSAGE_SIZE];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        while (server->GetReliableMessage(msg)) {
            texts.emplace_back(reinterpret_cast<const char*>(msg.GetReadData()),
                               static_cast<size_t>(msg.GetCurSize()));
        }
        return texts;
    };
    queue("one");
    queue("two");
    for (const Packet& p : SendFromClient(0, "u")) {
        Deliver(*server, p, 0);
    }
    EXPECT_EQ(received(), (std::vector<std::string>{"one", "two"}));
    koBitMsg empty;
    empty.Init(static_cast<const byte*>(nullptr), 0);
    ASSERT_GT(server->SendMessage(b, 0, empty), 0);
    Deliver(*client, Receive(a), 0);

    // Never acknowledged: "three", and a message whose first fragment only left.
    queue("three");
    queue(std::string(3000, 'x'));
    koBitMsg u;
    u.Init(reinterpret_cast<const byte*>("u"), 1);
    u.SetCurSize(1);
    ASSERT_GT(client->SendMessage(a, 100, u), 0);
    Deliver(*server, Receive(b), 100);
    ASSERT_TRUE(client->UnsentFragmentsLeft());

    client->ClearReliableMessages();
    EXPECT_FALSE(client->UnsentFragmentsLeft());
    queue("the reason");
    for (const Packet& p : SendFromClient(200, "u")) {
        EXPECT_TRUE(Deliver(*server, p, 200));
    }
    EXPECT_EQ(received(), std::vector<std::string>{"the reason"});
}

TEST_F(MsgChannelTest, HostilePacketsAreRefused) {
    const netadr_t from = a.GetAdr();
    const std::string goodPayload = LE32(0) + LE16(0) + "x";
    struct Case {
        const char* name;
        Packet packet;
    } cases[] = {
        {"too short for a sequence", {from, std::string("\x07\x00\x01", 3)}},
        {"fragment without its header", RawPacket(from, static_cast<int>(0x80000001u), "\x00")},
        {"negative fragment length",
         RawPacket(from, static_cast<int>(0x80000001u), LE16(0) + LE16(-5) + "abc")},
        {"fragment longer than the packet",
         RawPacket(from, static_cast<int>(0x80000001u), LE16(0) + LE16(20) + "ab")},
        {"missing payload length", RawPacket(from, 1, "")},
        {"negative payload length", RawPacket(from, 1, Body(-100, goodPayload))},
        {"payload ending before the end of the reliable list", RawPacket(from, 1, Body(5, goodPayload))},
        {"negative reliable length", RawPacket(from, 1, Body(10, LE32(0) + LE16(-2) + LE32(1)))},
        {"reliable longer than the payload",
         RawPacket(from, 1, Body(13, LE32(0) + LE16(50) + LE32(1) + "abc"))},
        {"reliable length ignoring its sequence",
         RawPacket(from, 1, Body(12, LE32(0) + LE16(6) + LE32(1) + "ab"))},
        {"reliable list without its end", RawPacket(from, 1, Body(11, LE32(0) + LE16(1) + LE32(5) + "a"))},
        {"payload length beyond what its coding holds", RawPacket(from, 1, Body(32767, goodPayload))},
    };
    for (const Case& c : cases) {
        koMsgChannel channel;
        channel.Init(from, 9);
        EXPECT_FALSE(Deliver(channel, c.packet, 10)) << c.name;
        koBitMsg msg;
        byte buffer[64];
        msg.Init(buffer, sizeof(buffer));
        EXPECT_FALSE(channel.GetReliableMessage(msg)) << c.name;
    }
    // The same shapes with sound lengths are taken.
    koMsgChannel channel;
    channel.Init(from, 9);
    std::string unreliable;
    ASSERT_TRUE(Deliver(channel,
                        RawPacket(from, 1, Body(15, LE32(0) + LE16(2) + LE32(1) + "ab" + LE16(0) + "x")), 10,
                        &unreliable));
    EXPECT_EQ(unreliable, "x");
    koBitMsg msg;
    byte buffer[1];
    msg.Init(buffer, sizeof(buffer));

    // Every bad reliable part is told, however many come.
    services.common.Clear();
    koMsgChannel bad;
    bad.Init(from, 9);
    for (int i = 1; i <= 40; i++)
        EXPECT_FALSE(Deliver(bad, RawPacket(from, i, Body(10, LE32(0) + LE16(-2) + LE32(1))), 10));
    size_t told = 0;
    for (size_t at = services.common.printed.find(": bad reliable message\n"); at != std::string::npos;
         at = services.common.printed.find(": bad reliable message\n", at + 1))
        told++;
    EXPECT_EQ(told, 40u) << services.common.printed;

    // A reliable message is cut to the buffer it is taken into.
    ASSERT_TRUE(channel.GetReliableMessage(msg));
    EXPECT_EQ(msg.GetCurSize(), 1);
    EXPECT_EQ(buffer[0], 'a');
}

// A packet within the sequences the peer can have sent, whose body does not
// read or acknowledges a reliable message never sent, changes nothing: not
// the sequence (junk climbing ahead of the peer used to walk the channel
// away from it), the port, the loss count, nor either reliable queue; the
// peer's own next message is taken whole.
TEST_F(MsgChannelTest, AMessageThatDoesNotReadLeavesTheChannelAsItWas) {
    const auto reliable = [](const std::string& text) {
        koBitMsg rm;
        rm.Init(reinterpret_cast<const byte*>(text.data()), static_cast<int>(text.size()));
        rm.SetCurSize(static_cast<int>(text.size()));
        return rm;
    };
    const auto taken = [](koMsgChannel& channel) {
        std::vector<std::string> texts;
        byte buffer[koMsgChannel::MAX_MESSAGE_SIZE];
        koBitMsg msg;
        msg.Init(buffer, sizeof(buffer));
        while (channel.GetReliableMessage(msg)) {
            texts.emplace_back(reinterpret_cast<const char*>(msg.GetReadData()),
                               static_cast<size_t>(msg.GetCurSize()));
        }
        return texts;
    };
    netadr_t from = a.GetAdr();
    netadr_t otherPort = from;
    otherPort.port = static_cast<unsigned short>(from.port + 1);
    const std::string empty = LE32(0) + LE16(0);
    // The first message the server sent carries reliable 1; 2 is only queued.
    const std::string sentAck = Body(7, LE32(1) + LE16(0) + "x");
    struct Case {
        const char* name;
        netadr_t from;
        std::string body;
    } cases[] = {
        {"junk", otherPort, std::string("\x5a\x13\xc7\x88\x01\xfe\x42\x99", 8)},
        {"zeros", from, std::string(8, '\0')},
        {"payload length beyond its coding", otherPort, Body(32767, empty + "x")},
        {"payload length short of its coding", from, Body(6, empty + "x")},
        {"byte after the coding", from, sentAck + std::string(1, '\0')},
        {"coding cut short", from, sentAck.substr(0, sentAck.size() - 1)},
        {"payload longer than a message", from, Body(koMsgChannel::MAX_MESSAGE_SIZE + 1, empty)},
        {"acknowledges a reliable message only queued", otherPort, Body(7, LE32(2) + LE16(0) + "x")},
        {"acknowledges far ahead", from, Body(7, LE32(0x7fffffff) + LE16(0) + "x")},
        {"reliable list that does not read", from,
         Body(16, LE32(1) + LE16(3) + LE32(2) + "bad" + LE16(-2) + "x")},
    };
    for (const Case& c : cases) {
        client->Init(b.GetAdr(), 7);
        server->Init(a.GetAdr(), 9);
        ASSERT_TRUE(client->SendReliableMessage(reliable("r1")));
        ASSERT_TRUE(Deliver(*server, SendFromClient(10, "one")[0], 10));
        ASSERT_EQ(taken(*server), std::vector<std::string>{"r1"});
        ASSERT_TRUE(server->SendReliableMessage(reliable("s1")));
        koBitMsg nothing;
        nothing.Init(static_cast<const byte*>(nullptr), 0);
        ASSERT_GT(server->SendMessage(b, 10, nothing), 0);
        Receive(a);
        ASSERT_TRUE(server->SendReliableMessage(reliable("s2")));
        const int queued = server->GetReliableBytesQueued();

        // Well within reach: 32 beyond the last sequence taken.
        Packet forged = RawPacket(c.from, 33, c.body);
        EXPECT_FALSE(Deliver(*server, forged, 20)) << c.name;
        EXPECT_EQ(server->GetLastReceivedSequence(), 1) << c.name;
        EXPECT_EQ(server->GetRemoteAddress().port, from.port) << c.name;
        EXPECT_EQ(server->GetReliableBytesQueued(), queued) << c.name;
        EXPECT_EQ(server->GetIncomingPacketLoss(), 0.0f) << c.name;
        EXPECT_TRUE(taken(*server).empty()) << c.name;

        ASSERT_TRUE(client->SendReliableMessage(reliable("r2")));
        std::string unreliable;
        EXPECT_TRUE(Deliver(*server, SendFromClient(30, "two")[0], 30, &unreliable)) << c.name;
        EXPECT_EQ(unreliable, "two") << c.name;
        EXPECT_EQ(taken(*server), std::vector<std::string>{"r2"}) << c.name;
        EXPECT_EQ(server->GetLastReceivedSequence(), 2) << c.name;
    }

    // What the sender did send may be acknowledged: that is the peer's word.
    client->Init(b.GetAdr(), 7);
    server->Init(a.GetAdr(), 9);
    ASSERT_TRUE(server->SendReliableMessage(reliable("s1")));
    koBitMsg nothing;
    nothing.Init(static_cast<const byte*>(nullptr), 0);
    ASSERT_GT(server->SendMessage(b, 10, nothing), 0);
    Receive(a);
    EXPECT_TRUE(Deliver(*server, RawPacket(from, 1, sentAck), 20));
    EXPECT_EQ(server->GetReliableBytesQueued(), 0);
}

// Junk with the sequence of a message being joined from fragments leaves
// what was joined so far, and the message's next fragment goes on from it.
TEST_F(MsgChannelTest, JunkBetweenFragmentsLeavesTheMessageBeingJoined) {
    const std::string message(3000, 'f');
    std::vector<Packet> packets = SendFromClient(10, message);
    ASSERT_GE(packets.size(), 3u);
    EXPECT_FALSE(Deliver(*server, packets[0], 10));
    EXPECT_FALSE(Deliver(*server, RawPacket(packets[0].from, 1, std::string(8, '\x3c')), 10));
    EXPECT_FALSE(Deliver(*server, RawPacket(packets[0].from, 1, Body(7, LE32(0) + LE16(-1) + "x")), 10));
    std::string unreliable;
    for (size_t i = 1; i + 1 < packets.size(); i++) {
        EXPECT_FALSE(Deliver(*server, packets[i], 10));
    }
    EXPECT_TRUE(Deliver(*server, packets.back(), 10, &unreliable));
    EXPECT_EQ(unreliable, message);
    EXPECT_EQ(server->GetIncomingPacketLoss(), 0.0f);
}

TEST_F(MsgChannelTest, PortIsAdoptedOnlyFromAFreshSequence) {
    std::vector<Packet> first = SendFromClient(10, "one");
    std::vector<Packet> second = SendFromClient(20, "two");
    ASSERT_TRUE(Deliver(*server, first[0], 10));
    Packet replay = first[0];
    replay.from.port = static_cast<unsigned short>(replay.from.port + 1);
    EXPECT_FALSE(Deliver(*server, replay, 20));
    EXPECT_EQ(server->GetRemoteAddress().port, a.GetAdr().port);
    EXPECT_EQ(services.common.printed.find("fixing up"), std::string::npos);

    Packet moved = second[0];
    moved.from.port = static_cast<unsigned short>(moved.from.port + 1);
    EXPECT_TRUE(Deliver(*server, moved, 20));
    EXPECT_EQ(server->GetRemoteAddress().port, moved.from.port);
    EXPECT_NE(services.common.printed.find("koMsgChannel::Process: fixing up a translated port\n"),
              std::string::npos);
}

TEST_F(MsgChannelTest, SendingRefusals) {
    byte data[koMsgChannel::MAX_MESSAGE_SIZE] = {};
    koBitMsg msg;
    msg.Init(data, sizeof(data));

    // Inactive channel.
    koMsgChannel idle;
    msg.SetCurSize(4);
    EXPECT_FALSE(idle.IsActive());
    EXPECT_EQ(idle.SendMessage(a, 0, msg), -1);
    EXPECT_FALSE(idle.SendReliableMessage(msg));

    // An empty reliable message would end the peer's reliable list early.
    msg.SetCurSize(0);
    EXPECT_FALSE(client->SendReliableMessage(msg));

    // Too large on its own: nothing sent, the queued reliable message stays.
    msg.SetCurSize(100);
    ASSERT_TRUE(client->SendReliableMessage(msg));
    msg.SetCurSize(koMsgChannel::MAX_MESSAGE_SIZE - 7);
    EXPECT_EQ(client->SendMessage(a, 0, msg), -1);
    EXPECT_NE(services.common.printed.find("koMsgChannel::SendMessage: message too large, length = 16385\n"),
              std::string::npos);
    EXPECT_EQ(client->GetSequence(), 1);
    // With no room left beside it the reliable message waits for the next one.
    msg.SetCurSize(koMsgChannel::MAX_MESSAGE_SIZE - 8 - 105);
    EXPECT_EQ(client->SendMessage(a, 0, msg), 1);
    Receive(b);
    for (int i = 0; i < 20 && client->UnsentFragmentsLeft(); i++) {
        client->SendNextFragment(a, 0);
        Receive(b);
    }
    ASSERT_FALSE(client->UnsentFragmentsLeft());

    // Zero-run coding of lone zero words makes a payload half as large again:
    // a body that would not fit is refused instead of overrunning the buffer.
    client->ClearReliableMessages();
    const byte pattern[3] = {0xc7, 0x71, 0x1c};  // words 7, 0, 7, 0, ...
    for (int i = 0; i < koMsgChannel::MAX_MESSAGE_SIZE; i++)
        data[i] = pattern[i % 3];
    msg.SetCurSize(12000);
    services.common.Clear();
    EXPECT_EQ(client->SendMessage(a, 0, msg), -1);
    EXPECT_NE(services.common.printed.find("compressed message too large"), std::string::npos);
    EXPECT_FALSE(client->UnsentFragmentsLeft());
    EXPECT_EQ(client->GetSequence(), 2);

    // A full reliable queue warns and refuses.
    msg.SetCurSize(9000);
    EXPECT_TRUE(client->SendReliableMessage(msg));
    EXPECT_FALSE(client->SendReliableMessage(msg));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "koMsgChannel::SendReliableMessage: overflowed");

    // Sending while fragments are pending is a drop error.
    client->ClearReliableMessages();
    memset(data, 0x5a, sizeof(data));
    msg.SetCurSize(5000);
    ASSERT_EQ(client->SendMessage(a, 0, msg), 2);
    Receive(b);
    ASSERT_TRUE(client->UnsentFragmentsLeft());
    EXPECT_THROW(client->SendMessage(a, 0, msg), koException);
}

TEST_F(MsgChannelTest, AReliableQueueThatCompressesPastTheLimitLeavesInOrderOverSeveralMessages) {
    // Lone zero words grow by half under the zero-run coding: nine of these
    // fill 14 kB of queue and would come to 21 kB on the wire.
    const byte pattern[3] = {0xc7, 0x71, 0x1c};
    byte data[1500];
    for (int i = 0; i < static_cast<int>(sizeof(data)); i++)
        data[i] = pattern[i % 3];
    for (int n = 0; n < 9; n++) {
        data[0] = static_cast<byte>(n);
        koBitMsg msg;
        msg.Init(data, sizeof(data));
        msg.SetCurSize(sizeof(data));
        ASSERT_TRUE(client->SendReliableMessage(msg));
    }

    // Each message carries the oldest records that fit, whole; the server
    // acknowledges them and the next message goes on from there.
    std::vector<int> taken;
    int time = 0;
    for (int round = 0; round < 4 && taken.size() < 9; round++) {
        std::vector<Packet> packets = SendFromClient(time, "u");
        ASSERT_FALSE(packets.empty()) << services.common.printed;
        std::string unreliable;
        for (size_t i = 0; i < packets.size(); i++) {
            EXPECT_EQ(Deliver(*server, packets[i], time, &unreliable), i + 1 == packets.size());
        }
        EXPECT_EQ(unreliable, "u");
        static byte got[koMsgChannel::MAX_MESSAGE_SIZE];
        koBitMsg in;
        in.Init(got, sizeof(got));
        while (server->GetReliableMessage(in)) {
            EXPECT_EQ(in.GetCurSize(), static_cast<int>(sizeof(data)));
            taken.push_back(got[0]);
        }
        // The acknowledgement goes back with the server's next message.
        koBitMsg none;
        none.Init(data, 0);
        ASSERT_GE(server->SendMessage(b, time, none), 0);
        Packet ack = Receive(a);
        EXPECT_TRUE(Deliver(*client, ack, time));
        time += 100;
    }
    ASSERT_EQ(taken.size(), 9u) << services.common.printed;
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(taken[static_cast<size_t>(n)], n);
    EXPECT_EQ(services.common.printed.find("too large"), std::string::npos) << services.common.printed;
}

TEST_F(MsgChannelTest, RateBudgetAndStatistics) {
    koMsgChannel channel;
    channel.Init(a.GetAdr(), 1);
    channel.UpdateOutgoingRate(1000, 5000);
    // 5000 bytes at 50000 bytes a second are paid off after 100 ms.
    EXPECT_FALSE(channel.ReadyToSend(1099));
    EXPECT_TRUE(channel.ReadyToSend(1100));
    EXPECT_TRUE(channel.ReadyToSend(2001));
    channel.SetMaxOutgoingRate(0);
    EXPECT_TRUE(channel.ReadyToSend(1000));

    // The window decays the count by the part of a second that passed beyond it.
    EXPECT_EQ(channel.GetOutgoingRate(), 5000);
    channel.UpdateOutgoingRate(1500, 0);
    EXPECT_EQ(channel.GetOutgoingRate(), 2500);
    // A long pause empties it without overflowing.
    channel.UpdateOutgoingRate(100000000, 7);
    EXPECT_EQ(channel.GetOutgoingRate(), 7);

    channel.UpdatePacketLoss(0, 3, 1);
    EXPECT_FLOAT_EQ(channel.GetIncomingPacketLoss(), 25.0f);
    channel.UpdatePacketLoss(10000, 0, 0);  // far past the window: the counts are gone
    EXPECT_FLOAT_EQ(channel.GetIncomingPacketLoss(), 0.0f);
}

}  // namespace
