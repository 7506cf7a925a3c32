/*
 * Checks the CRC-32, CRC-16, CRC-8, Honeyman, MD4 and MD5 routines in three ways. Fixed inputs are
 * compared with known results, and the one-call functions with the same data fed in pieces. The
 * last test covers the context after MD5_Final and negative lengths. Streaming use needs an order:
 * initialise, update any number of times, then finish. The BlockChecksum functions for MD4 and MD5
 * return a 32-bit fold of the digest, while the Hex helpers show all 16 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/Checksum.h"

namespace {

// Writes the high four bits of each byte first, so 0x0c becomes "0c" and 16 bytes always give 32
// lower-case characters. That is the form of the expected strings in the two RFC suites.
std::string Hex(const unsigned char digest[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; i++) {
        s += digits[digest[i] >> 4];
        s += digits[digest[i] & 15];
    }
    return s;
}

std::string MD4Hex(const std::string& text) {
    MD4_CTX ctx;
    unsigned char digest[16];
    MD4_Init(&ctx);
    // The length comes from size(), so the terminator is not hashed and an empty string is an
    // update of zero bytes.
    MD4_Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<unsigned int>(text.size()));
    MD4_Final(&ctx, digest);
    return Hex(digest);
}

std::string MD5Hex(const std::string& text) {
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5_Init(&ctx);
    MD5_Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()),
               static_cast<unsigned int>(text.size()));
    MD5_Final(&ctx, digest);
    return Hex(digest);
}

// 80 characters, so the digests must process one full 64-byte block and carry 16 bytes over into
// the padded last one.
const char* const digits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

}  // namespace

// The empty row shows what each checksum yields when no byte is read: CRC-16 keeps its start value
// 0xFFFF, while CRC-32 gives 0 because its start value and final inversion cancel out.
TEST(ChecksumTest, CheckValues) {
    struct {
        const char* text;
        unsigned short crc16;
        unsigned long crc32;
        unsigned char crc8;
        unsigned long honeyman;
    } cases[] = {
        {"123456789", 0x29B1, 0xCBF43926ul, 0xF4, 0x4DBABD04ul},
        {"abc", 0x514A, 0x352441C2ul, 0x5F, 0x6F2FED80ul},
        {"", 0xFFFF, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const int len = static_cast<int>(strlen(c.text));
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRC16_BlockChecksum(c.text, len), c.crc16);
        EXPECT_EQ(CRC32_BlockChecksum(c.text, len), c.crc32);
        EXPECT_EQ(CRC8_BlockChecksum(c.text, len), c.crc8);
        EXPECT_EQ(Honeyman_BlockChecksum(c.text, len), c.honeyman);
    }
}

TEST(ChecksumTest, HoneymanIgnoresTopBit) {
    const unsigned char a[] = {0x41, 0x10};
    // 0xC1 is 0x41 with bit 7 set, so the two blocks differ only in the bit that the Honeyman
    // checksum must drop.
    const unsigned char b[] = {0xC1, 0x10};
    EXPECT_EQ(Honeyman_BlockChecksum(a, 2), Honeyman_BlockChecksum(b, 2));
    // The value never exceeds 31 bits.
    std::vector<unsigned char> block(1000);
    for (size_t i = 0; i < block.size(); i++) {
        // 37 is odd, so any 256 consecutive values of i produce every byte value once, including
        // those above 127.
        block[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    // The shift leaves bit 31 and, where unsigned long has 64 bits, the upper half as well. Any
    // stray bit there fails the test.
    EXPECT_EQ(Honeyman_BlockChecksum(block.data(), 1000) >> 31, 0ul);
}

TEST(ChecksumTest, RFC1320Suite) {
    const struct {
        const char* text;
        const char* digest;
    } suite[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043f8582f241db351ce627e153e7f0e4"},
        {digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : suite) {
        // MD4Hex returns a std::string, so this compares characters. Two plain char pointers would
        // be compared by address.
        EXPECT_EQ(MD4Hex(c.text), c.digest) << c.text;
    }
}

TEST(ChecksumTest, RFC1321Suite) {
    const struct {
        const char* text;
        const char* digest;
    } suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {digits80, "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : suite) {
        EXPECT_EQ(MD5Hex(c.text), c.digest) << c.text;
    }
}

TEST(ChecksumTest, DigestFolds) {
    EXPECT_EQ(MD4_BlockChecksum("abc", 3), 0x5DA10E2Eul);
    // The fold reads the digest as four little-endian words and XORs them. For "abc" the digest
    // 90015098 3cd24fb0 d6963f7d 28e17f72 gives 0x98500190 ^ 0xb04fd23c ^ 0x7d3f96d6 ^ 0x727fe128
    // = 0x275FA452.
    EXPECT_EQ(MD5_BlockChecksum("abc", 3), 0x275FA452ul);
    // The empty message folds its standard digest.
    EXPECT_EQ(MD5_BlockChecksum(nullptr, 0), 0xd98c1dd4ul ^ 0x04b2008ful ^ 0x980980e9ul ^ 0x7e42f8ecul);
}

// Pieces of any size, across the 16-byte fast path of CRC-32 and the 64-byte
// blocks and padding boundary (55/56/64 bytes) of the digests.
TEST(ChecksumTest, SplitUpdatesMatchOneCall) {
    std::vector<unsigned char> data(5000);
    // The fixed seed makes each run use the same bytes, so a failure can be repeated. Unsigned
    // arithmetic wraps by definition, and bits 16 to 23 are taken because the low bits of such a
    // generator repeat after short cycles.
    unsigned int seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<unsigned char>(seed >> 16);
    }
    // Digest padding needs at least 9 bytes, a marker and an 8-byte length: 55 + 9 = 64 still fits
    // one block and 56 spills into a second. 119 and 120 are the same edge one block later. Each
    // length must stay below the 5000 bytes of data.
    const int lengths[] = {0, 1, 15, 16, 17, 55, 56, 57, 63, 64, 65, 79, 80, 119, 120, 128, 300, 1031, 4999};
    const int pieces[] = {1, 3, 7, 16, 33, 64, 100, 4096};
    for (int len : lengths) {
        const unsigned long crc32 = CRC32_BlockChecksum(data.data(), len);
        const unsigned short crc16 = CRC16_BlockChecksum(data.data(), len);
        const unsigned char crc8 = CRC8_BlockChecksum(data.data(), len);
        const unsigned long honey = Honeyman_BlockChecksum(data.data(), len);
        const unsigned long md4 = MD4_BlockChecksum(data.data(), len);
        const unsigned long md5 = MD5_BlockChecksum(data.data(), len);

        // CRC-32 by single bytes through the plain table recurrence.
        unsigned long bytewise;
        // The variable is passed without an address and gets its start value here, so it must not
        // be read earlier.
        CRC32_InitChecksum(bytewise);
        for (int i = 0; i < len; i++) {
            CRC32_Update(bytewise, data[i]);
        }
        CRC32_FinishChecksum(bytewise);
        EXPECT_EQ(bytewise, crc32) << len;

        // All six running states are advanced side by side over the same pieces. At length 0 the
        // inner loop does not run, which checks that initialising and finishing alone match the
        // one-call result.
        for (int piece : pieces) {
            SCOPED_TRACE(testing::Message() << "length " << len << " piece " << piece);
            unsigned long c32;
            unsigned short c16;
            unsigned char c8;
            unsigned long h;
            MD4_CTX m4;
            MD5_CTX m5;
            CRC32_InitChecksum(c32);
            CRC16_InitChecksum(c16);
            CRC8_InitChecksum(c8);
            Honeyman_InitChecksum(h);
            MD4_Init(&m4);
            MD5_Init(&m5);
            for (int at = 0; at < len; at += piece) {
                // The last piece is shortened to what is left: length 65 with piece 33 gives 33
                // and then 32 bytes.
                const int n = std::min(piece, len - at);
                CRC32_UpdateChecksum(c32, &data[at], n);
                CRC16_UpdateChecksum(c16, &data[at], n);
                CRC8_UpdateChecksum(c8, &data[at], n);
                Honeyman_UpdateChecksum(h, &data[at], n);
                MD4_Update(&m4, &data[at], static_cast<unsigned int>(n));
                MD5_Update(&m5, &data[at], static_cast<unsigned int>(n));
            }
            // Only CRC-32 has a finishing step among the four plain checksums. The other three are
            // compared as the last update left them.
            CRC32_FinishChecksum(c32);
            unsigned char d4[16], d5[16];
            MD4_Final(&m4, d4);
            MD5_Final(&m5, d5);
            EXPECT_EQ(c32, crc32);
            EXPECT_EQ(c16, crc16);
            EXPECT_EQ(c8, crc8);
            EXPECT_EQ(h, honey);
            unsigned int w[4];
            memcpy(w, d4, 16);
            // Repeats the library's fold on the streamed digest. The XOR is done in 32 bits and
            // then widened, so the upper half of a 64-bit unsigned long is zero, as the comparison
            // needs.
            EXPECT_EQ(static_cast<unsigned long>(w[0] ^ w[1] ^ w[2] ^ w[3]), md4);
            memcpy(w, d5, 16);
            EXPECT_EQ(static_cast<unsigned long>(w[0] ^ w[1] ^ w[2] ^ w[3]), md5);
        }
    }
}

TEST(ChecksumTest, FinalClearsContextAndNegativeLengthReadsNothing) {
    MD5_CTX ctx;
    unsigned char digest[16];
    MD5_Init(&ctx);
    MD5_Update(&ctx, reinterpret_cast<const unsigned char*>("abc"), 3);
    MD5_Final(&ctx, digest);
    const MD5_CTX zero = {};
    // The whole structure must be zero after MD5_Final, so no message bytes stay in memory. MD5's
    // starting state is not zero, so a context needs MD5_Init again before its next message.
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);

    // A negative length must give the empty-input results, 0 and 0xFFFF as in CheckValues.
    // Converted to an unsigned count it would run far past the text.
    EXPECT_EQ(CRC32_BlockChecksum("abc", -5), 0ul);
    EXPECT_EQ(CRC16_BlockChecksum("abc", -1), 0xFFFF);
}
