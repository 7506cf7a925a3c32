/*
 * Pins the byte layout and input limits of the network protocol helpers. The message tests write
 * into a koBitMsg over a local buffer, then read fields back from the same message in the order
 * they were written. The text tests run tables of peer strings through the two cleaning functions.
 * No state passes from one test to another.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/async/AsyncProtocol.h"
#include "library/BitMsg.h"

namespace {

std::string Hex(const koBitMsg& msg) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < msg.GetCurSize(); i++) {
        out += digits[msg.GetReadData()[i] >> 4];
        out += digits[msg.GetReadData()[i] & 15];
    }
    return out;
}

TEST(AsyncProtocolTest, ConnectionlessPacketBytes) {
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    Net_BeginConnectionless(msg, "getInfo");
    msg.WriteLong(0x12345678);
    // The marker ffff, then "getInfo" with its terminating 00, then the long with its low byte
    // first: 0x12345678 becomes 78563412.
    EXPECT_EQ(Hex(msg), "ffff676574496e666f0078563412");
    EXPECT_EQ(ASYNC_PROTOCOL_VERSION, 0x20029);

    // The reader side: marker, command, and "%" read back as ".".
    msg.RewindWrite();
    Net_BeginConnectionless(msg, "print");
    msg.WriteLong(SERVER_PRINT_MISC);
    msg.WriteString("100% sure");
    char text[1024];
    EXPECT_EQ(msg.ReadShort(), CONNECTIONLESS_MARKER);
    msg.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "print");
    EXPECT_EQ(msg.ReadLong(), SERVER_PRINT_MISC);
    msg.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "100. sure");
}

TEST(AsyncProtocolTest, PureListsAreBoundedByTheirBuffer) {
    struct Case {
        int nonZero;
        bool terminated;
        bool passes;
    } cases[] = {
        {0, true, true}, {1, true, true}, {126, true, true}, {127, true, false}, {500, true, false},
        {3, false, false},  // the packet ends before the 0
    };
    for (const Case& c : cases) {
        // The vector starts zeroed and is larger than what gets written, so in the unterminated
        // case a reader that went by buffer size instead of written size would find a false
        // terminator and pass.
        std::vector<byte> buffer(4 * (c.nonZero + 2) + 8);
        koBitMsg msg;
        msg.Init(buffer.data(), static_cast<int>(buffer.size()));
        for (int i = 0; i < c.nonZero; i++) {
            msg.WriteLong(0x1000 + i);
        }
        if (c.terminated) {
            msg.WriteLong(0);
        }
        int checksums[MAX_ASYNC_PURE_PAKS];
        // The fill makes sure that a 0 found after the last checksum was stored by the reader and
        // was not there by chance.
        memset(checksums, 0x55, sizeof(checksums));
        EXPECT_EQ(Net_ReadPureList(msg, checksums), c.passes) << c.nonZero;
        if (c.passes) {
            EXPECT_EQ(checksums[c.nonZero], 0);
            if (c.nonZero > 0) {
                EXPECT_EQ(checksums[c.nonZero - 1], 0x1000 + c.nonZero - 1);
            }
        }
    }
}

TEST(AsyncProtocolTest, WrittenPureListReadsBack) {
    const int paks[] = {0x11, -5, 0x7fffffff, 0};
    byte buffer[64];
    koBitMsg msg;
    msg.Init(buffer, sizeof(buffer));
    Net_WritePureList(msg, paks, 0x4242);
    // Three checksums, their 0 terminator and the separate 0x4242 make five longs.
    EXPECT_EQ(msg.GetCurSize(), 4 * 5);
    int read[MAX_ASYNC_PURE_PAKS];
    ASSERT_TRUE(Net_ReadPureList(msg, read));
    EXPECT_EQ(read[0], 0x11);
    EXPECT_EQ(read[1], -5);
    EXPECT_EQ(read[2], 0x7fffffff);
    EXPECT_EQ(read[3], 0);
    // Reads correctly only if the list reader stopped right after the terminator, leaving the
    // trailing value unread.
    EXPECT_EQ(msg.ReadLong(), 0x4242);
}

// Quotes, semicolons and control characters are dropped, not replaced, while colour codes stay.
// The size counts the terminator, so size 4 cuts "abcdef" to "abc", and null input gives an empty
// string.
TEST(AsyncProtocolTest, PeerTextLosesWhatCouldBreakACommandLine) {
    struct Case {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"Player", 32, "Player"},
        {"a\"; quit; \"b", 32, "a quit b"},
        {"tab\there\nnew\x7f", 32, "tabherenew"},
        {"^1red", 32, "^1red"},
        {"abcdef", 4, "abc"},
        {nullptr, 8, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        Net_CleanPeerText(c.in, out, c.size);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
    }
}

// Unlike the command-line cleaner, this one keeps quotes and semicolons. Bytes such as 0xe9 must
// survive too, so they must not be compared as negative chars below the space.
TEST(AsyncProtocolTest, PeerLinesKeepTheirLineFeedsAndLoseEveryOtherControl) {
    struct Case {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"two\nlines \"quoted\"; kept", 64, "two\nlines \"quoted\"; kept"},
        {"\x1b[2J\x1b]0;title\x07" "cleared", 64, "[2J]0;titlecleared"},
        {"safe\rrcon from 10.9.8.7:28004: kick 0", 64, "safercon from 10.9.8.7:28004: kick 0"},
        {"tab\there\x7f\x01", 64, "tabhere"},
        {"\xe9t\xe9 ^1red", 64, "\xe9t\xe9 ^1red"},
        {"abc\ndef", 5, "abc\n"},
        {nullptr, 8, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        Net_CleanPeerLines(c.in, out, c.size);
        EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
    }
}

}  // namespace
