/*
 * Writes fields into bit-packed messages and checks the bytes, the values read back and the
 * reaction to misuse or lack of room. Reading and writing have separate positions, so one message
 * serves for both, and a test that reuses it rewinds whichever positions it has moved. Bit fields
 * follow each other without gaps, while strings, data and addresses start on a new byte. Nothing
 * in a message describes its layout: the reader has to repeat the writer's calls with the same
 * widths and old values. The last tests compare random fields with recorded values and with a
 * model built bit by bit.
 */
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "library/BitMsg.h"
#include "library/Dict.h"
#include "library/math/Vector.h"
#include "support/TestServices.h"

namespace {

std::vector<byte> Bytes(const koBitMsg& msg) {
    return std::vector<byte>(msg.GetReadData(), msg.GetReadData() + msg.GetCurSize());
}

}  // namespace

class BitMsgTest : public koServicesTest {
protected:
    void SetUp() override {
        koDict::Init();
        msg.Init(buffer, sizeof(buffer));
    }

    byte buffer[4096] = {};
    koBitMsg msg;
};

TEST_F(BitMsgTest, PacksLeastSignificantBitFirst) {
    msg.WriteBits(5, 3);
    msg.WriteBits(0xFF, 8);
    // The 5 takes bits 0 to 2. Five of the eight ones fill the first byte, 0xF8 + 5 = 0xFD, and
    // the other three begin the second as 0x07.
    EXPECT_EQ(Bytes(msg), (std::vector<byte>{0xFD, 0x07}));
    EXPECT_EQ(msg.GetCurSize(), 2);
    // Eleven bits are one full byte and three bits of the next.
    EXPECT_EQ(msg.GetWriteBit(), 3);
    EXPECT_EQ(msg.ReadBits(3), 5);
    EXPECT_EQ(msg.ReadBits(8), 0xFF);

    koBitMsg m;
    byte b[8];
    m.Init(b, sizeof(b));
    // A negative width means a signed field. The same sixteen ones read as -1 when signed and as
    // 65535 when unsigned.
    m.WriteBits(-1, -16);
    EXPECT_EQ(m.ReadBits(-16), -1);
    m.RewindRead();
    EXPECT_EQ(m.ReadBits(16), 65535);
}

TEST_F(BitMsgTest, OutOfRangeValuesWarnAndSendLowBits) {
    // Eight unsigned bits take 0 to 255 and eight signed bits -128 to 127. A width of 32 accepts
    // any int, but 31 unsigned bits cannot hold a negative number.
    const struct {
        int value;
        int numBits;
        bool warns;
    } cases[] = {
        {300, 8, true},    {-1, 8, true},    {255, 8, false}, {-129, -8, true},        {128, -8, true},
        {-128, -8, false}, {127, -8, false}, {-1, 32, false}, {0x7FFFFFFF, 31, false}, {-5, 31, true},
    };
    for (const auto& c : cases) {
        services.common.warnings.clear();
        msg.RewindWrite();
        msg.RewindRead();
        msg.WriteBits(c.value, c.numBits);
        if (c.warns) {
            EXPECT_EQ(services.common.warnings,
                      std::vector<std::string>{"koBitMsg::WriteBits: value overflow " +
                                               std::to_string(c.value) + " " + std::to_string(c.numBits)});
        } else {
            EXPECT_TRUE(services.common.warnings.empty()) << c.value;
        }
    }
    msg.RewindWrite();
    msg.RewindRead();
    msg.WriteBits(300, 8);
    // The low eight bits of 300 are 300 - 256 = 44.
    EXPECT_EQ(msg.ReadByte(), 44);
}

TEST_F(BitMsgTest, MisuseErrors) {
    const byte constant[4] = {};
    koBitMsg readOnly;
    // The const buffer selects the read-only form of Init, which allows reading but makes writes
    // fail.
    readOnly.Init(constant, 4);
    EXPECT_THROW(readOnly.WriteBits(1, 1), koException);
    EXPECT_THROW(msg.WriteBits(1, 0), koException);
    EXPECT_THROW(msg.WriteBits(1, 33), koException);
    // Unsigned widths go up to 32, signed ones only to 31.
    EXPECT_THROW(msg.WriteBits(1, -32), koException);
    EXPECT_EQ(services.common.errors,
              (std::vector<std::string>{
                  "koBitMsg::WriteBits: cannot write to message", "koBitMsg::WriteBits: bad numBits 0",
                  "koBitMsg::WriteBits: bad numBits 33", "koBitMsg::WriteBits: bad numBits -32"}));

    koBitMsg none;
    // Misuse of WriteBits raises an ordinary error, whereas ReadBits and GetByteSpace end in a
    // fatal one. The two kinds are recorded in separate lists.
    EXPECT_THROW(none.ReadBits(1), koTestFatalError);
    EXPECT_THROW(msg.ReadBits(0), koTestFatalError);
    EXPECT_THROW(readOnly.GetByteSpace(1), koTestFatalError);
    EXPECT_EQ(services.common.fatals,
              (std::vector<std::string>{"koBitMsg::ReadBits: cannot read from message",
                                        "koBitMsg::ReadBits: bad numBits 0",
                                        "koBitMsg::GetByteSpace: cannot write to message"}));
}

TEST_F(BitMsgTest, ByteItemsStartOnANewByte) {
    msg.WriteBits(1, 1);
    const byte two[2] = {0xAB, 0xCD};
    msg.WriteData(two, 2);
    // The seven bits left in the first byte are skipped and stay zero.
    EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x01, 0xAB, 0xCD}));
    EXPECT_EQ(msg.ReadBits(1), 1);
    byte back[4] = {};
    // ReadData skips the rest of the started byte just as WriteData did.
    EXPECT_EQ(msg.ReadData(back, 4), 2);  // cut to what is there
    EXPECT_EQ(back[1], 0xCD);
    EXPECT_EQ(msg.ReadData(nullptr, 1), 0);
}

TEST_F(BitMsgTest, Overflow) {
    byte small[4];
    koBitMsg m;
    m.Init(small, 4);
    m.SetOverflowAllowed(true);
    m.WriteByte(1);
    // 8 + 32 bits do not fit into 32, so the message is emptied. The long itself is dropped, which
    // leaves the size at 0.
    m.WriteLong(2);
    EXPECT_TRUE(m.HasOverflowed());
    EXPECT_EQ(m.GetCurSize(), 0);
    EXPECT_EQ(services.common.printed, "koBitMsg: overflow\n");
    // A byte item that overflows lands at the start of the restarted message.
    m.WriteByte(7);
    const byte three[3] = {1, 2, 3};
    m.WriteData(three, 3);
    m.WriteData(three, 3);
    // The 7 and the first three bytes fill the buffer exactly. The next three overflow, empty it
    // and are then stored, hence 3.
    EXPECT_EQ(m.GetCurSize(), 3);
    m.RewindWrite();
    EXPECT_FALSE(m.HasOverflowed());

    byte big[40] = {};
    // 320 bits exceed even the empty buffer, so starting over cannot help and the error is fatal
    // although overflow is allowed.
    EXPECT_THROW(m.WriteData(big, 40), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koBitMsg: 320 bits is > full message size");

    m.SetOverflowAllowed(false);
    m.RewindWrite();
    m.WriteByte(1);
    EXPECT_THROW(m.WriteLong(2), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koBitMsg: overflow without allowOverflow set: 40 > 4*8");
    // The failed long left the first byte in place, so the total is 8 + 320 = 328.
    EXPECT_THROW(m.WriteData(big, 40), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koBitMsg: overflow without allowOverflow set: 328 > 4*8");

    // Exactly full is not an overflow.
    m.RewindWrite();
    m.WriteLong(-1);
    EXPECT_EQ(m.GetRemainingWriteBits(), 0);
}

TEST_F(BitMsgTest, ShortReadsConsumeNothing) {
    msg.WriteBits(0xAB, 8);
    EXPECT_EQ(msg.ReadBits(1), 1);
    // Seven bits are left, too few for eight. The read returns -1 without moving, so those seven
    // can still be read: 0xAB shifted right by one is 0x55.
    EXPECT_EQ(msg.ReadBits(8), -1);
    EXPECT_EQ(msg.GetNumBitsRead(), 1);
    EXPECT_EQ(msg.ReadBits(7), 0x55);
    EXPECT_EQ(msg.ReadBits(1), -1);
}

TEST_F(BitMsgTest, Strings) {
    // The limit of 8 includes the terminator, which leaves room for "hello w".
    msg.WriteString("hello world", 8);
    // A null string is sent like an empty one, as a terminator alone.
    msg.WriteString(nullptr);
    msg.WriteString("100%s", 0);  // no room for characters: the terminator alone
    msg.WriteString("100%s");
    EXPECT_EQ(msg.GetCurSize(), 8 + 1 + 1 + 6);
    char text[32];
    EXPECT_EQ(msg.ReadString(text, sizeof(text)), 7);
    EXPECT_STREQ(text, "hello w");
    EXPECT_EQ(msg.ReadString(text, sizeof(text)), 0);
    EXPECT_EQ(msg.ReadString(text, sizeof(text)), 0);
    msg.ReadString(text, sizeof(text));
    // The percent sign comes back as a dot, so the text cannot act as a format string.
    EXPECT_STREQ(text, "100.s");

    // A long string is cut to the buffer and the next field stays in step.
    msg.RewindWrite();
    msg.RewindRead();
    const std::string longText(2000, 'q');
    msg.WriteString(longText.c_str());
    msg.WriteShort(-1234);
    char big[1024];
    // The buffer takes 1023 characters and a terminator, but all 2001 bytes are consumed.
    // Otherwise the short would be read from the middle of the string.
    EXPECT_EQ(msg.ReadString(big, sizeof(big)), 1023);
    EXPECT_EQ(std::string(big), longText.substr(0, 1023));
    EXPECT_EQ(msg.ReadShort(), -1234);

    // The byte 255 ends a string.
    msg.RewindWrite();
    msg.RewindRead();
    // The literal is split because the compiler would otherwise take "cd" as further digits of the
    // hexadecimal escape.
    msg.WriteString(
        "ab\xff"
        "cd");
    msg.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "ab");
}

TEST_F(BitMsgTest, NetadrAndDirections) {
    netadr_t adr = {NA_LOOPBACK, {192, 168, 1, 20}, 27666};
    msg.WriteBits(1, 1);
    msg.WriteNetadr(adr);
    // The address starts on a new byte after the single bit. The port 27666 is 0x6C12 and goes out
    // low byte first.
    EXPECT_EQ(Bytes(msg), (std::vector<byte>{1, 192, 168, 1, 20, 0x12, 0x6C}));
    netadr_t back = {};
    msg.ReadBits(1);
    msg.ReadNetadr(&back);
    // The type is not sent, so a loopback address arrives as NA_IP.
    EXPECT_EQ(back.type, NA_IP);
    EXPECT_EQ(back.port, 27666);
    EXPECT_EQ(back.ip[3], 20);

    EXPECT_EQ(koBitMsg::DirToBits(koVec3(0, 0, 1), 24), 127);
    // Each component has eight of the 24 bits, a sign above seven bits of size, with x at the top
    // and z at the bottom. The sign of negative zero is kept, which sets bit 23.
    EXPECT_EQ(koBitMsg::DirToBits(koVec3(-0.0f, 0, -1), 24), (1 << 23) | (1 << 7) | 127);
    const koVec3 up = koBitMsg::BitsToDir(127, 24);
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_NEAR(up.z, 1.0f, 0.002f);
    const koVec3 dir(0.48f, -0.6f, 0.64f);
    const koVec3 packed = koBitMsg::BitsToDir(koBitMsg::DirToBits(dir, 30), 30);
    for (int i = 0; i < 3; i++) {
        // Ten bits per component leave nine for the size, so one step is about 0.002, well within
        // the tolerance.
        EXPECT_NEAR(packed[i], dir[i], 0.005f);
    }
    // All bits clear decode to the zero vector, not to one of unit length.
    EXPECT_EQ(koBitMsg::BitsToDir(0, 24), koVec3(0, 0, 0));
}

TEST_F(BitMsgTest, DeltaCounters) {
    msg.WriteDeltaByteCounter(4, 5);
    // 4 and 5 differ in the lowest bit only. The count takes three bits, 001, and the changed bit
    // follows above it: 1001 is 0x09.
    EXPECT_EQ(Bytes(msg), (std::vector<byte>{0x09}));  // count 1, then the bit 1
    msg.RewindWrite();
    msg.WriteDeltaByteCounter(5, 5);
    // Equal values cost the three bits of the count and nothing more.
    EXPECT_EQ(msg.GetNumBitsWritten(), 3);
    msg.RewindWrite();
    msg.WriteDeltaByteCounter(4, 5);
    EXPECT_EQ(msg.ReadDeltaByteCounter(4), 5);

    // Changes reaching the counter's top bits, including its highest bit,
    // keep the reader in step with the writer.
    const struct {
        int oldValue;
        int newValue;
    } cases[] = {{0, 0x80},
                 {0x7F, 0x80},
                 {0x40, 0},
                 {0, 0x8000},
                 {0x7FFF, 0x8000},
                 {0, 0x4000},
                 {0, static_cast<int>(0x80000000u)},
                 {-1, 0},
                 {0x3FFFFFFF, 0x40000000},
                 {12345, 12346}};
    msg.RewindWrite();
    for (const auto& c : cases) {
        msg.WriteDeltaByteCounter(c.oldValue & 0xFF, c.newValue & 0xFF);
        msg.WriteDeltaShortCounter(c.oldValue & 0xFFFF, c.newValue & 0xFFFF);
        msg.WriteDeltaLongCounter(c.oldValue, c.newValue);
        // The constant field serves as a marker: a counter that reads too many or too few bits
        // would spoil this 5.
        msg.WriteBits(5, 3);
    }
    EXPECT_TRUE(services.common.warnings.empty());
    msg.RewindRead();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oldValue << " -> " << c.newValue);
        EXPECT_EQ(msg.ReadDeltaByteCounter(c.oldValue & 0xFF), c.newValue & 0xFF);
        EXPECT_EQ(msg.ReadDeltaShortCounter(c.oldValue & 0xFFFF), c.newValue & 0xFFFF);
        EXPECT_EQ(msg.ReadDeltaLongCounter(c.oldValue), c.newValue);
        EXPECT_EQ(msg.ReadBits(3), 5);
    }
    // Skipping the padding of the last byte leaves nothing to read. The result is then -1, not the
    // old value.
    msg.AlignRead();
    EXPECT_EQ(msg.ReadDeltaLongCounter(3), -1);  // exhausted
}

TEST_F(BitMsgTest, Deltas) {
    msg.WriteDelta(3, 3, 8);
    msg.WriteDelta(3, 9, 8);
    // An unchanged value takes one bit, a changed one that bit and the eight of the value.
    EXPECT_EQ(msg.GetNumBitsWritten(), 1 + 1 + 8);
    EXPECT_EQ(msg.ReadDelta(3, 8), 3);
    EXPECT_EQ(msg.ReadDelta(3, 8), 9);
}

TEST_F(BitMsgTest, DeltaDicts) {
    koDict base;
    base.Set("a", "1");
    base.Set("b", "2");
    base.Set("c", "3");
    EXPECT_FALSE(msg.WriteDeltaDict(base, &base));
    // The two zero bytes are the whole cost of an unchanged dictionary.
    EXPECT_EQ(Bytes(msg), (std::vector<byte>{0, 0}));

    koDict changed(base);
    // Keys ignore case, so this replaces "b". With "c" removed and "d" added, three pairs remain.
    changed.Set("B", "two");
    changed.Delete("c");
    changed.Set("d", "4");
    msg.RewindWrite();
    EXPECT_TRUE(msg.WriteDeltaDict(changed, &base));
    koDict out;
    EXPECT_TRUE(msg.ReadDeltaDict(out, &base));
    EXPECT_EQ(out.Checksum(), changed.Checksum());
    EXPECT_EQ(out.GetNumKeyVals(), 3);

    msg.RewindWrite();
    msg.RewindRead();
    EXPECT_TRUE(msg.WriteDeltaDict(changed, nullptr));
    koDict full;
    // Reading without a base has to replace the old contents, so this entry must be gone
    // afterwards.
    full.Set("stale", "x");
    EXPECT_TRUE(msg.ReadDeltaDict(full, nullptr));
    EXPECT_EQ(full.Checksum(), changed.Checksum());
}

// Fixed-seed round trip of mixed fields, written until the next one does not fit.
TEST_F(BitMsgTest, RandomRoundTrip) {
    std::mt19937 rng(20240611u);
    for (int round = 0; round < 200; round++) {
        const int capacity = 1 + static_cast<int>(rng() % 300);
        std::vector<byte> storage(static_cast<size_t>(capacity));
        koBitMsg m;
        m.Init(storage.data(), capacity);

        // For a long counter, bits holds the old value and value the new one. For bit fields, bits
        // is the width, negative if signed.
        struct field_t {
            int kind;
            int bits;
            int value;
            std::string text;
        };
        std::vector<field_t> fields;
        while (true) {
            field_t f;
            f.kind = static_cast<int>(rng() % 4);
            f.bits = 0;
            f.value = 0;
            int needed;
            if (f.kind == 0) {  // unsigned bits
                f.bits = 1 + static_cast<int>(rng() % 32);
                // Shifting a 32-bit number by 32 is undefined, so the full width is handled apart.
                f.value = static_cast<int>(f.bits == 32 ? rng() : rng() & ((1u << f.bits) - 1));
                needed = f.bits;
            } else if (f.kind == 1) {  // signed bits
                f.bits = -(1 + static_cast<int>(rng() % 31));
                const int n = -f.bits;
                // Subtracting half the range centres the value on zero: with n = 3, the numbers 0
                // to 7 become -4 to 3.
                f.value = static_cast<int>(rng() % (1u << n)) - (1 << (n - 1));
                needed = n;
            } else if (f.kind == 2) {  // string
                f.text = std::string(rng() % 12, 'a' + static_cast<char>(rng() % 26));
                // A string's size depends on where the next byte begins, so -1 hands the decision
                // to the calculation of aligned below.
                needed = -1;
            } else {  // long counter
                f.bits = static_cast<int>(rng());
                // Half the new values are unrelated to the old one. The others differ in exactly
                // one random bit, so the highest changed bit can fall anywhere in the word.
                f.value = static_cast<int>(
                    rng() % 2 ? rng()
                              : static_cast<int>(static_cast<unsigned int>(f.bits) ^ (1u << (rng() % 32))));
                // Five bits of count and at most 32 of value: the worst case, so a counter that
                // passes the test fits.
                needed = 5 + 32;
            }
            // The position is rounded up to a whole byte before the characters and the terminator
            // are added. With 9 bits written, "abc" ends at 16 + 32 = 48.
            const int aligned =
                ((m.GetNumBitsWritten() + 7) & ~7) + 8 * (static_cast<int>(f.text.size()) + 1);
            if ((needed >= 0 && needed > m.GetRemainingWriteBits()) ||
                (needed < 0 && aligned > capacity * 8)) {
                break;
            }
            if (f.kind <= 1) {
                m.WriteBits(f.value, f.bits);
            } else if (f.kind == 2) {
                m.WriteString(f.text.c_str());
            } else {
                m.WriteDeltaLongCounter(f.bits, f.value);
            }
            fields.push_back(f);
        }
        ASSERT_FALSE(m.HasOverflowed());
        for (size_t i = 0; i < fields.size(); i++) {
            const field_t& f = fields[i];
            SCOPED_TRACE(testing::Message() << "round " << round << " field " << i);
            if (f.kind <= 1) {
                ASSERT_EQ(m.ReadBits(f.bits), f.value);
            } else if (f.kind == 2) {
                char text[32];
                m.ReadString(text, sizeof(text));
                ASSERT_EQ(std::string(text), f.text);
            } else {
                ASSERT_EQ(m.ReadDeltaLongCounter(f.bits), f.value);
            }
        }
        // At most the padding of the last byte may be left over; more would mean the reader took
        // fewer bits than were written.
        EXPECT_LT(m.GetRemainingReadBits(), 8);
    }
    EXPECT_TRUE(services.common.warnings.empty());
}

// Whole-word and byte-by-byte access must agree: every field is checked
// against a bit-at-a-time model, with buffers from roomy to exactly full so
// that fields land both far from and right at the end of the buffer.
TEST_F(BitMsgTest, FieldsMatchABitAtATimeModel) {
    std::mt19937 rng(7u);
    for (int round = 0; round < 100; round++) {
        struct field_t {
            int numBits;
            int value;
        };
        std::vector<field_t> fields(1 + rng() % 60);
        std::vector<byte> model;
        int modelBit = 0;
        std::vector<int> sizes, bits;
        for (field_t& f : fields) {
            // This gives widths from -31 to 32. Zero is not a legal width and is replaced by 32.
            f.numBits = static_cast<int>(rng() % 64) - 31;
            if (f.numBits == 0) {
                f.numBits = 32;
            }
            f.value = static_cast<int>(rng());
            if (rng() % 2) {
                // In range most of the time; out of range values warn and send low bits.
                const int n = f.numBits < 0 ? -f.numBits : f.numBits;
                f.value = static_cast<int>(static_cast<unsigned int>(f.value) & (n == 32 ? ~0u : (1u << n) - 1));
                // The sign bit is extended so that the number fits its signed field: in four bits,
                // 1100 becomes -4.
                if (f.numBits < 0 && (f.value & (1 << (n - 1)))) {
                    f.value |= static_cast<int>(~0u << n);
                }
            }
            const int n = f.numBits < 0 ? -f.numBits : f.numBits;
            for (int i = 0; i < n; i++) {
                // A new model byte is opened only when a bit is about to go into it, so a field
                // ending on a byte boundary adds no empty byte.
                if (modelBit == 0) {
                    model.push_back(0);
                }
                // Bit i of the value goes to the next free bit, lowest first, which is the order
                // the message must use.
                model.back() |= static_cast<byte>(((static_cast<unsigned int>(f.value) >> i) & 1u) << modelBit);
                modelBit = (modelBit + 1) & 7;
            }
            // The end position after each field is recorded once and serves to check both the
            // writer and the reader.
            sizes.push_back(static_cast<int>(model.size()));
            bits.push_back(modelBit);
        }
        const int slack = static_cast<int>(rng() % 12);
        // Spare capacity holds junk, which a write never reads back.
        std::vector<byte> storage(model.size() + static_cast<size_t>(slack), 0xA5);
        koBitMsg m;
        m.Init(storage.data(), static_cast<int>(storage.size()));
        for (size_t i = 0; i < fields.size(); i++) {
            m.WriteBits(fields[i].value, fields[i].numBits);
            ASSERT_EQ(m.GetCurSize(), sizes[i]);
            ASSERT_EQ(m.GetWriteBit(), bits[i]);
        }
        ASSERT_EQ(Bytes(m), model) << "round " << round;
        ASSERT_FALSE(m.HasOverflowed());

        for (size_t i = 0; i < fields.size(); i++) {
            const int n = fields[i].numBits < 0 ? -fields[i].numBits : fields[i].numBits;
            // Only the low n bits were sent, so a value out of range is expected back cut to them,
            // and extended by its sign if the field is signed.
            unsigned int expected = static_cast<unsigned int>(fields[i].value) & (n == 32 ? ~0u : (1u << n) - 1);
            if (fields[i].numBits < 0 && (expected & (1u << (n - 1)))) {
                expected |= ~0u << n;
            }
            ASSERT_EQ(m.ReadBits(fields[i].numBits), static_cast<int>(expected)) << "round " << round;
            ASSERT_EQ(m.GetReadCount(), sizes[i]);
            ASSERT_EQ(m.GetReadBit(), bits[i]);
        }
        // Asking for one bit more than is left must fail. The cap at 32 keeps the width itself
        // legal.
        EXPECT_EQ(m.ReadBits(m.GetRemainingReadBits() + 1 > 32 ? 32 : m.GetRemainingReadBits() + 1), -1);
    }
}

// A write into a partly written byte keeps whatever bits that byte holds,
// also when the size was set over bytes the caller filled.
TEST_F(BitMsgTest, WritesAfterSetCurSizeKeepTheLastByte) {
    // The result takes exactly five bytes, so the first capacity ends right behind it and the
    // second leaves plenty of room.
    for (int capacity : {5, 64}) {
        std::vector<byte> storage(static_cast<size_t>(capacity), 0xF0);
        koBitMsg m;
        m.Init(storage.data(), capacity);
        // Starting a fresh byte clears its old 0xF0, so the first byte becomes 0x01.
        m.WriteBits(1, 2);
        // The size jumps to three bytes but the bit position stays at 2, so the next write
        // continues inside the third byte.
        m.SetCurSize(3);
        m.WriteBits(0x3F, 6);
        m.WriteBits(0x1FF, 9);
        // The six ones land above the two low zero bits of 0xF0 and give 0xFC. Nine more fill the
        // fourth byte and one bit of the fifth, while the caller's second byte stays as it was.
        EXPECT_EQ(Bytes(m), (std::vector<byte>{0x01, 0xF0, 0xFC, 0xFF, 0x01})) << capacity;
    }
}
