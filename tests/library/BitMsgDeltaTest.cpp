/*
 * Checks delta messages, in which a writer compares each field with a base message and the reader
 * restores it from the same base. Both sides can also build a new base of full values, and the two
 * must match byte for byte because the next delta depends on them. A base is consumed field by
 * field, so it has to be rewound before another writer or reader uses it. The reader must repeat
 * the writer's calls in the same order, with the same widths and old values.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/BitMsg.h"
#include "library/BitMsgDelta.h"
#include "library/Dict.h"
#include "support/TestServices.h"

namespace {

// One message with its own storage.
struct message_t {
    // msg writes straight into this vector, so it is declared first and must not be resized
    // afterwards.
    std::vector<byte> storage = std::vector<byte>(8192);
    koBitMsg msg;
    message_t() { msg.Init(storage.data(), static_cast<int>(storage.size())); }
    std::vector<byte> Bytes() const {
        // The last byte is included even if only some of its bits are written.
        return std::vector<byte>(storage.begin(), storage.begin() + msg.GetCurSize());
    }
};

}  // namespace

class BitMsgDeltaTest : public koServicesTest {
protected:
    void SetUp() override { koDict::Init(); }
};

TEST_F(BitMsgDeltaTest, UnchangedFieldsCostOneBit) {
    message_t base;
    base.msg.WriteBits(7, 8);
    // The base holds 7. Sending 7 costs a single bit, and sending 9 costs that bit plus the eight
    // bits of the value.
    const int sent[] = {7, 9};
    for (int value : sent) {
        SCOPED_TRACE(value);
        // The reader of the previous pass has consumed the base.
        base.msg.RewindRead();
        message_t delta, writerBase, readerBase;
        koBitMsgDelta writer;
        writer.InitWriting(&base.msg, &writerBase.msg, &delta.msg);
        writer.WriteBits(value, 8);
        EXPECT_EQ(writer.HasChanged(), value != 7);
        EXPECT_EQ(delta.msg.GetNumBitsWritten(), value == 7 ? 1 : 9);

        base.msg.RewindRead();
        koBitMsgDelta reader;
        reader.InitReading(&base.msg, &readerBase.msg, &delta.msg);
        EXPECT_EQ(reader.ReadBits(8), value);
        EXPECT_EQ(reader.HasChanged(), value != 7);
        EXPECT_EQ(writerBase.Bytes(), readerBase.Bytes());
        // The new base receives the full value even when the delta says only that nothing changed.
        EXPECT_EQ(writerBase.Bytes(), std::vector<byte>{static_cast<byte>(value)});
    }
}

TEST_F(BitMsgDeltaTest, WithoutBaseEverythingIsSent) {
    message_t delta;
    koBitMsgDelta writer;
    writer.InitWriting(nullptr, nullptr, &delta.msg);
    writer.WriteBits(0, 8);
    writer.WriteString("abc");
    EXPECT_TRUE(writer.HasChanged());
    // Without a base there is nothing to compare with, so no change bits are sent: the value 0
    // takes its plain eight bits and the string follows directly.
    EXPECT_EQ(delta.Bytes(), (std::vector<byte>{0, 'a', 'b', 'c', 0}));

    koBitMsgDelta reader;
    reader.InitReading(nullptr, nullptr, &delta.msg);
    EXPECT_EQ(reader.ReadBits(8), 0);
    char text[8];
    reader.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "abc");
    EXPECT_TRUE(reader.HasChanged());
}

TEST_F(BitMsgDeltaTest, DeltaAgainstOldAndBase) {
    message_t base, delta;
    base.msg.WriteBits(6, 8);
    koBitMsgDelta writer;
    writer.InitWriting(&base.msg, nullptr, &delta.msg);
    // The value 5 differs from the 6 in the base, which sends a 1. It equals the old value 5,
    // which sends a 0, and no value bits follow.
    writer.WriteDelta(5, 5, 8);
    EXPECT_EQ(delta.msg.GetNumBitsWritten(), 2);
    EXPECT_EQ(delta.Bytes(), std::vector<byte>{0x01});  // bits 1, 0
    EXPECT_TRUE(writer.HasChanged());

    base.msg.RewindRead();
    koBitMsgDelta reader;
    reader.InitReading(&base.msg, nullptr, &delta.msg);
    EXPECT_EQ(reader.ReadDelta(5, 8), 5);
}

TEST_F(BitMsgDeltaTest, DictionariesAndMissingReadDelta) {
    koDict dict;
    dict.Set("name", "player");
    dict.Set("skin", "red");
    message_t base, delta, newBase;
    base.msg.WriteBits(42, 8);
    base.msg.WriteDeltaDict(dict, nullptr);

    koBitMsgDelta writer;
    writer.InitWriting(&base.msg, &newBase.msg, &delta.msg);
    writer.WriteBits(43, 8);  // an earlier change ...
    writer.WriteDict(dict);   // ... is cleared by an unchanged dictionary
    EXPECT_FALSE(writer.HasChanged());
    // The change bit and 43 above it give 43 * 2 + 1 = 87, or 0x57. The ninth bit, a zero, opens
    // the second byte, and the unchanged dictionary accounts for the last two.
    EXPECT_EQ(delta.Bytes(), (std::vector<byte>{0x57, 0x00, 0x00, 0x00}));

    // With a base and no read delta, every field is the base's.
    message_t sameBase;
    sameBase.msg.WriteBits(42, 8);
    sameBase.msg.WriteDeltaDict(dict, nullptr);
    koBitMsgDelta reader;
    reader.InitReading(&sameBase.msg, nullptr, nullptr);
    EXPECT_EQ(reader.ReadBits(8), 42);
    koDict out;
    reader.ReadDict(out);
    EXPECT_STREQ(out.GetText("skin"), "red");
    char text[4];
    // The base is used up after the dictionary, so the string comes back empty.
    reader.ReadString(text, sizeof(text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(reader.HasChanged());
}

TEST_F(BitMsgDeltaTest, DataLimitsAndShortBases) {
    message_t delta;
    std::vector<byte> data(1025, 3);
    koBitMsgDelta writer;
    writer.InitWriting(nullptr, nullptr, &delta.msg);
    EXPECT_THROW(writer.WriteData(data.data(), 1025), koException);
    EXPECT_EQ(services.common.errors.back(), "koBitMsgDelta::WriteData: bad length 1025");
    koBitMsgDelta reader;
    reader.InitReading(nullptr, nullptr, &delta.msg);
    // The negative length is rejected although the message holds no data to read.
    EXPECT_THROW(reader.ReadData(data.data(), -1), koException);
    EXPECT_EQ(services.common.errors.back(), "koBitMsgDelta::ReadData: bad length -1");

    // A base holding fewer bytes than the field never matches: the data is sent.
    message_t base, newBase, readerBase;
    const byte zeros[4] = {0, 0, 0, 0};
    // Two zero bytes against four: comparing only what the base holds, or filling it up with
    // zeros, would wrongly find them equal.
    base.msg.WriteData(zeros, 2);
    writer.InitWriting(&base.msg, &newBase.msg, &delta.msg);
    // delta has been used before, so writing has to start again at its beginning.
    delta.msg.RewindWrite();
    writer.WriteData(zeros, 4);
    EXPECT_TRUE(writer.HasChanged());
    base.msg.RewindRead();
    // The nines make a byte that ReadData fails to fill show up.
    byte back[4] = {9, 9, 9, 9};
    reader.InitReading(&base.msg, &readerBase.msg, &delta.msg);
    reader.ReadData(back, 4);
    EXPECT_EQ(0, memcmp(back, zeros, 4));
    EXPECT_EQ(newBase.Bytes(), readerBase.Bytes());
}

// Fixed-seed generations of states: each delta is written against the last
// base, read back against the same base, and both sides' new bases agree.
TEST_F(BitMsgDeltaTest, RandomGenerations) {
    std::mt19937 rng(4242);
    const int FIELDS = 40;
    // Each side keeps two bases and swaps their roles, so one can be read while the next is being
    // written. The reader's are separate, so it works only from what it has rebuilt itself and a
    // mistake carries over into later generations.
    message_t writerBase[2], readerBase[2];
    bool haveBase = false;
    std::vector<int> state(FIELDS, 0);
    for (int generation = 0; generation < 50; generation++) {
        const int cur = generation & 1;
        const int prev = cur ^ 1;
        std::vector<int> next = state;
        // About a third of the values change, which leaves plenty of fields that cost just the
        // change bit.
        for (int& v : next) {
            if (rng() % 3 == 0) {
                v = static_cast<int>(rng());
            }
        }
        koDict dict;
        // The number stays the same for three generations in a row, so the dictionary sometimes
        // repeats unchanged.
        dict.SetInt("gen", generation / 3);
        dict.Set("k", (rng() % 2) ? "same" : "other");

        message_t delta;
        // Rewinding for writing discards the base from two generations ago, while the previous one
        // is rewound to be read from its start.
        writerBase[cur].msg.RewindWrite();
        writerBase[prev].msg.RewindRead();
        koBitMsgDelta writer;
        writer.InitWriting(haveBase ? &writerBase[prev].msg : nullptr, &writerBase[cur].msg, &delta.msg);
        for (int i = 0; i < FIELDS; i++) {
            switch (i % 5) {
                case 0:
                    writer.WriteBits(next[i] & 0x1FFF, 13);
                    break;
                case 1:
                    // The remainder lies between -999 and 999, inside the -1024 to 1023 of a
                    // signed field of eleven bits.
                    writer.WriteBits(next[i] % 1000, -11);
                    break;
                case 2:
                    // The old value is the previous generation's state, which the reader passes as
                    // well; a different one would decode to a different result.
                    writer.WriteDeltaLongCounter(state[i], next[i]);
                    break;
                case 3:
                    writer.WriteDelta(state[i] & 0xFF, next[i] & 0xFF, 8);
                    break;
                default:
                    writer.WriteDeltaShortCounter(state[i] & 0xFFFF, next[i] & 0xFFFF);
                    break;
            }
        }
        // The remainder is between -6 and 6, so the text has at most two characters.
        const std::string text = std::to_string(next[0] % 7);
        writer.WriteString(text.c_str());
        writer.WriteDict(dict);

        readerBase[cur].msg.RewindWrite();
        readerBase[prev].msg.RewindRead();
        koBitMsgDelta reader;
        reader.InitReading(haveBase ? &readerBase[prev].msg : nullptr, &readerBase[cur].msg, &delta.msg);
        for (int i = 0; i < FIELDS; i++) {
            int got;
            int want;
            switch (i % 5) {
                case 0:
                    got = reader.ReadBits(13);
                    want = next[i] & 0x1FFF;
                    break;
                case 1:
                    got = reader.ReadBits(-11);
                    want = next[i] % 1000;
                    break;
                case 2:
                    got = reader.ReadDeltaLongCounter(state[i]);
                    want = next[i];
                    break;
                case 3:
                    got = reader.ReadDelta(state[i] & 0xFF, 8);
                    want = next[i] & 0xFF;
                    break;
                default:
                    got = reader.ReadDeltaShortCounter(state[i] & 0xFFFF);
                    want = next[i] & 0xFFFF;
                    break;
            }
            ASSERT_EQ(got, want) << "generation " << generation << " field " << i;
        }
        char textBack[16];
        reader.ReadString(textBack, sizeof(textBack));
        EXPECT_EQ(text, textBack);
        koDict dictBack;
        reader.ReadDict(dictBack);
        EXPECT_EQ(dictBack.Checksum(), dict.Checksum());
        EXPECT_EQ(writerBase[cur].Bytes(), readerBase[cur].Bytes());
        EXPECT_EQ(reader.HasChanged(), writer.HasChanged());

        // The state moves on only after the reader has used it as the old values.
        state = next;
        haveBase = true;
    }
    // The masks and remainders above keep the values within their widths, so no overflow warning
    // is due.
    EXPECT_TRUE(services.common.warnings.empty());
}
