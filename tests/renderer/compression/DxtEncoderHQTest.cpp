/*
 * Tests the high quality block encoders in three ways: exact bytes for flat and tiny images,
 * decoded error compared with the fast encoders, and round trips through the matching decoder
 * within a tolerance. An encoder carries its paddings, its output position and a set of counters
 * as members, so tests build one through a helper that clears the paddings and may then reuse it
 * for several calls. The helpers that work on single blocks are called directly, and two threads
 * with separate encoders check that this state is not shared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/math/Math.h"
#include "renderer/compression/DxtDecoder.h"
#include "renderer/compression/DxtEncoder.h"

namespace {

using bytes = std::vector<byte>;

bytes Uniform(int w, int h, byte r, byte g, byte b, byte a) {
    bytes img(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        img[i] = r;
        img[i + 1] = g;
        img[i + 2] = b;
        img[i + 3] = a;
    }
    return img;
}

std::string Hex(const byte* p, int n) {
    std::string s;
    // Room for a space, two digits and the terminator.
    char buf[4];
    for (int i = 0; i < n; i++) {
        snprintf(buf, sizeof(buf), i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

// Images and streams in these tests are tightly packed, so both paddings must be 0 before any
// compress call.
koDxtEncoder Encoder() {
    koDxtEncoder e;
    e.srcPadding = 0;
    e.dstPadding = 0;
    return e;
}

TEST(DxtEncoderHQ, BlockTablesHoldByteForByte) {
    struct Case {
        const char* what;
        void (koDxtEncoder::*compress)(const byte*, byte*, int, int);
        bytes pixels;
        int offset;
        int length;
        const char* expected;
    };
    // Flat blocks still get two distinct end points with the larger first, which keeps four-colour
    // order. Black is 0x0821 over 0 with index 1 everywhere (0x55); white is 0xFFFF over 0xF7DE
    // with index 0. The flat normal has green fields 33 and 31, which expand to 134 and 125; index
    // 3 gives (134 + 2 * 125) / 3 = 128 exactly.
    const Case cases[] = {
        {"DXT1 black", &koDxtEncoder::CompressImageDXT1HQ, Uniform(4, 4, 0, 0, 0, 255), 0, 8,
         "21 08 00 00 55 55 55 55"},
        {"DXT1 white", &koDxtEncoder::CompressImageDXT1HQ, Uniform(4, 4, 255, 255, 255, 255), 0, 8,
         "FF FF DE F7 00 00 00 00"},
        {"DXT5 opaque black", &koDxtEncoder::CompressImageDXT5HQ, Uniform(4, 4, 0, 0, 0, 255), 0, 16,
         "FF DF 00 00 00 00 00 00 21 08 00 00 55 55 55 55"},
        {"DXT5 flat normal, colour half", &koDxtEncoder::CompressNormalMapDXT5HQ,
         Uniform(4, 4, 128, 128, 255, 0), 8, 8, "20 04 E0 03 FF FF FF FF"},
    };
    for (const Case& c : cases) {
        koDxtEncoder e = Encoder();
        byte out[16];
        (e.*c.compress)(c.pixels.data(), out, 4, 4);
        EXPECT_EQ(Hex(out + c.offset, c.length), c.expected) << c.what;
    }
}

TEST(DxtEncoderHQ, SizesAndTinyImages) {
    bytes img(8 * 8 * 4);
    for (size_t i = 0; i < img.size(); i++) {
        img[i] = static_cast<byte>(i / 4);  // pixel number in every byte
    }
    koDxtEncoder e = Encoder();
    byte out[64];

    // Sizes above 4 that are not multiples of 4: nothing written.
    const int refused[][2] = {{6, 8}, {8, 6}};
    for (const auto& s : refused) {
        memset(out, 0xEE, sizeof(out));
        e.CompressImageDXT1HQ(img.data(), out, s[0], s[1]);
        // The output position is still at the start, so the refusal also adds nothing to the
        // stream length.
        EXPECT_EQ(e.outData, out);
        EXPECT_EQ(out[0], 0xEE);
    }

    // Tiny images: one block per 4 x 4 cell, each from one sample pixel.
    struct Tiny {
        int w, h;
        std::vector<int> samples;
    };
    // Samples are pixel numbers in an image of width w: for 3 x 8 the second block begins at row
    // 4, pixel 4 * 3 = 12. A zero width yields no blocks at all.
    const Tiny tiny[] = {{2, 2, {0}}, {8, 2, {0, 8}}, {3, 8, {0, 12}}, {0, 3, {}}};
    for (const Tiny& t : tiny) {
        memset(out, 0xEE, sizeof(out));
        e.CompressImageDXT1HQ(img.data(), out, t.w, t.h);
        // Fatal on a mismatch, since the loop below would otherwise read blocks that were never
        // written.
        ASSERT_EQ(e.outData, out + 8 * t.samples.size()) << t.w << "x" << t.h;
        for (size_t b = 0; b < t.samples.size(); b++) {
            const int v = t.samples[b];
            // The sample is cut to 5:6:5, so 12 becomes fields 1, 3, 1, or 0x0861. The remaining
            // six bytes are 0: the second end point is black, and index 0 picks the first for
            // every pixel.
            const unsigned c = ((v >> 3) << 11) | ((v >> 2) << 5) | (v >> 3);
            EXPECT_EQ(out[b * 8] | (out[b * 8 + 1] << 8), static_cast<int>(c));
            for (int i = 2; i < 8; i++) {
                EXPECT_EQ(out[b * 8 + i], 0);
            }
        }
    }

    // X = 200 is C8 and Y = 60 is 3C. DXN2 stores each in its own alpha block. DXT5 puts X in
    // alpha and Y in green, where 60 >> 2 = 15 gives the word 0x01E0. CTX1 repeats the pair C8 3C
    // for both end points, after a luma block taken from byte 3, here 0.
    const bytes normal = Uniform(2, 2, 200, 60, 255, 0);
    e.CompressNormalMapDXN2HQ(normal.data(), out, 2, 2);
    EXPECT_EQ(Hex(out, 16), "C8 00 00 00 00 00 00 00 3C 00 00 00 00 00 00 00");
    e.CompressNormalMapDXT5HQ(normal.data(), out, 2, 2);
    EXPECT_EQ(Hex(out, 12), "C8 00 00 00 00 00 00 00 E0 01 00 00");
    e.CompressYCoCgCTX1DXT5AHQ(normal.data(), out, 2, 2);
    EXPECT_EQ(Hex(out, 12), "00 00 00 00 00 00 00 00 C8 3C C8 3C");
}

// Sums over one 4 x 4 block; passing 3 leaves alpha out, which suits DXT1.
int SquaredError(const bytes& a, const byte* b, int channels) {
    int e = 0;
    for (int i = 0; i < 64; i++) {
        if (i % 4 < channels) {
            e += (a[i] - b[i]) * (a[i] - b[i]);
        }
    }
    return e;
}

// Random blocks of moderate spread, the shape of real image blocks; the
// exhaustive searches grow with the spread, so the large sample of fully
// random blocks runs in the benchmark program instead.
bytes RandomBlock(std::mt19937& rng, int spread) {
    bytes b(64);
    int base[4];
    for (int& v : base) {
        v = static_cast<int>(rng() % 256);
    }
    for (int i = 0; i < 64; i++) {
        // Offsets run from -(spread / 2) to spread - spread / 2. The clamp comes before the cast,
        // as -2 would otherwise wrap to 254.
        const int v = base[i % 4] + static_cast<int>(rng() % (spread + 1)) - spread / 2;
        b[i] = static_cast<byte>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    return b;
}

TEST(DxtEncoderHQ, NeverWorseThanTheFastEncoders) {
    std::mt19937 rng(7);
    koDxtEncoder e = Encoder();
    koDxtDecoder d;
    for (int n = 0; n < 24; n++) {
        // Spreads run from 2 to 13, each used for two blocks.
        const bytes block = RandomBlock(rng, 2 + n % 12);
        byte fast[16];
        byte hq[16];
        byte a[64];
        byte b[64];
        e.CompressImageDXT1Fast_Generic(block.data(), fast, 4, 4);
        e.CompressImageDXT1HQ(block.data(), hq, 4, 4);
        d.DecompressImageDXT1(fast, a, 4, 4);
        d.DecompressImageDXT1(hq, b, 4, 4);
        // Errors are measured on decoded pixels, so the two encoders may choose different end
        // points and indices as long as the result is no worse.
        ASSERT_LE(SquaredError(block, b, 3), SquaredError(block, a, 3)) << "DXT1 block " << n;

        e.CompressImageDXT5Fast_Generic(block.data(), fast, 4, 4);
        e.CompressImageDXT5HQ(block.data(), hq, 4, 4);
        d.DecompressImageDXT5(fast, a, 4, 4);
        d.DecompressImageDXT5(hq, b, 4, 4);
        ASSERT_LE(SquaredError(block, b, 4), SquaredError(block, a, 4)) << "DXT5 block " << n;
    }
}

TEST(DxtEncoderHQ, YCoCgScaleAndCTX1Blocks) {
    koDxtEncoder e = Encoder();
    byte block[64];
    memset(block, 128, sizeof(block));
    // The largest offset from 128 is 31, and 31 * 4 = 124 still fits a byte, so the block is
    // scaled by 4 and byte 2 holds the code (4 - 1) * 8 = 24. An offset of 64, as in the second
    // block, leaves the values alone with code 0.
    block[0] = 128 + 31;
    block[5] = 128 - 31;
    e.ScaleYCoCg(block);
    EXPECT_EQ(block[2], 24);
    EXPECT_EQ(block[0], 128 + 124);
    memset(block, 128, sizeof(block));
    block[1] = 64;
    e.ScaleYCoCg(block);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[1], 64);

    // A CoCg_Y block of small spread round-trips closely through both the
    // DXT5 and the CTX1 + DXT5A layouts.
    bytes img(64);
    for (int i = 0; i < 16; i++) {
        img[i * 4 + 0] = static_cast<byte>(120 + i);
        img[i * 4 + 1] = static_cast<byte>(140 - i / 2);
        // The DXT5 decoder returns 0 in byte 2, so the source has 0 there and all 64 bytes can be
        // compared.
        img[i * 4 + 2] = 0;
        img[i * 4 + 3] = static_cast<byte>(60 + 3 * i);
    }
    byte out[16];
    byte decoded[64];
    koDxtDecoder d;
    e.CompressYCoCgDXT5HQ(img.data(), out, 4, 4);
    d.DecompressYCoCgDXT5(out, decoded, 4, 4);
    for (int i = 0; i < 64; i++) {
        EXPECT_LE(std::abs(decoded[i] - img[i]), 3) << "DXT5 byte " << i;
    }
    e.CompressYCoCgCTX1DXT5AHQ(img.data(), out, 4, 4);
    d.DecompressYCoCgCTX1DXT5A(out, decoded, 4, 4);
    for (int i = 0; i < 64; i++) {
        // CTX1 carries two channels and DXT5A one, which leaves no place for byte 2.
        if (i % 4 != 2) {
            EXPECT_LE(std::abs(decoded[i] - img[i]), 3) << "CTX1 byte " << i;
        }
    }
}

TEST(DxtEncoderHQ, EndPointHelpers) {
    koDxtEncoder e = Encoder();
    byte a[4] = {255, 255, 255, 10};
    byte b[4] = {0, 0, 0, 20};
    // The first colour is the larger, so the colours change places, but alpha 10 and 20 stay where
    // they were.
    e.NV4XHardwareBugFix(a, b);
    EXPECT_EQ(Hex(a, 4), "00 00 00 0A");
    EXPECT_EQ(Hex(b, 4), "FF FF FF 14");

    // Constancy per block: 3 x 3 images as a whole, larger ones per block.
    bytes small = Uniform(3, 3, 5, 5, 5, 5);
    EXPECT_TRUE(e.HasConstantValuePer4x4Block(small.data(), 3, 3, 1));
    // Pixel 8 is the last of the nine, and only its byte 1 changes, so component 0 remains
    // constant.
    small[8 * 4 + 1] = 6;
    EXPECT_FALSE(e.HasConstantValuePer4x4Block(small.data(), 3, 3, 1));
    EXPECT_TRUE(e.HasConstantValuePer4x4Block(small.data(), 3, 3, 0));
    bytes big(8 * 8 * 4);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            // Blocks hold 0, 1, 2 and 3: constant inside each, different between them, so a
            // comparison across the whole image would fail.
            big[(y * 8 + x) * 4 + 2] = static_cast<byte>((y / 4) * 2 + x / 4);
        }
    }
    EXPECT_TRUE(e.HasConstantValuePer4x4Block(big.data(), 8, 8, 2));
    big[(7 * 8 + 7) * 4 + 2] = 9;
    EXPECT_FALSE(e.HasConstantValuePer4x4Block(big.data(), 8, 8, 2));
}

TEST(DxtEncoderHQ, BiasScaleNormalYCountsWhatItDoes) {
    koDxtEncoder e = Encoder();
    // Counters accumulate over calls, so the checks use differences between snapshots.
    const int before[6] = {e.c_blocks, e.c_scaled, e.c_scaled2x, e.c_scaled4x, e.c_differentBias, e.c_biasHelped};
    byte block[64];
    memset(block, 0, sizeof(block));
    for (int i = 0; i < 16; i++) {
        block[i * 4 + 1] = 200;
    }
    e.BiasScaleNormalY(block);
    // 206 is a 5-bit field of 25 expanded to eight bits, (25 << 3) + (25 >> 2), and the 132
    // further down is field 16. Scale code 24 means fourfold, which matches the counters: scaled
    // and scaled4x go up, scaled2x does not.
    EXPECT_EQ(block[0], 206);
    EXPECT_EQ(block[1], 120);
    EXPECT_EQ(block[2], 24);
    const int after[6] = {e.c_blocks, e.c_scaled, e.c_scaled2x, e.c_scaled4x, e.c_differentBias, e.c_biasHelped};
    const int expected[6] = {1, 1, 0, 1, 1, 1};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(after[i] - before[i], expected[i]) << "counter " << i;
    }

    // Values from 0 to 255 leave no room to scale, so the pixels stay as they are and only the
    // block counter moves.
    for (int i = 0; i < 16; i++) {
        block[i * 4 + 1] = static_cast<byte>(i * 17);
    }
    e.BiasScaleNormalY(block);
    EXPECT_EQ(block[0], 132);
    EXPECT_EQ(block[2], 0);
    EXPECT_EQ(block[4 + 1], 17);
    EXPECT_EQ(e.c_blocks - after[0], 1);
    EXPECT_EQ(e.c_scaled, after[1]);
}

// Two encoders on two threads: each counts only its own blocks and writes
// what it writes alone.
TEST(DxtEncoderHQ, TwoEncodersOnTwoThreadsKeepTheirOwnState) {
    std::mt19937 random(66);
    bytes img(64 * 64 * 4);
    for (byte& b : img) {
        b = static_cast<byte>(random());
    }
    // DXT5 takes 16 bytes per 16 pixels, one byte a pixel. This reference is made before the
    // threads start.
    bytes alone(64 * 64);
    Encoder().CompressNormalMapDXT5HQ(img.data(), alone.data(), 64, 64);

    bytes out[2] = {bytes(alone.size()), bytes(alone.size())};
    koDxtEncoder encoders[2] = {Encoder(), Encoder()};
    auto work = [&](int t) {
        byte block[64];
        for (int i = 0; i < 500; i++) {
            // BiasScaleNormalY changes the block it is given, so each thread works on a private
            // copy and the shared image is only read.
            memcpy(block, img.data() + (i % 64) * 64, sizeof(block));
            encoders[t].BiasScaleNormalY(block);
        }
        encoders[t].CompressNormalMapDXT5HQ(img.data(), out[t].data(), 64, 64);
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    // Both threads must have finished before their counters and outputs are read.
    first.join();
    second.join();
    for (int t = 0; t < 2; t++) {
        // Exactly 500 also means that the image compression at the end of the work does not add to
        // this counter.
        EXPECT_EQ(encoders[t].c_blocks, 500) << t;
        EXPECT_EQ(out[t], alone) << t;
    }
}

// Unit normals tilted around +Z along one line, as a block's palette can
// follow; slope sets how far.
bytes TiltedNormals(float slope) {
    bytes img(64);
    for (int i = 0; i < 16; i++) {
        const float x = (i - 7.5f) * slope;
        const float y = (i - 7.5f) * -0.75f * slope;
        // x * x + y * y peaks at (9.375 * slope) squared, so slope must stay below about 0.106 or
        // the root has a negative argument. With 0.02 the first normal has x = -0.15, y = 0.1125
        // and z of about 0.982, and its x byte is 108.
        const float z = std::sqrt(1 - x * x - y * y);
        img[i * 4 + 0] = static_cast<byte>((x + 1) * 127.5f + 0.5f);
        img[i * 4 + 1] = static_cast<byte>((y + 1) * 127.5f + 0.5f);
        img[i * 4 + 2] = static_cast<byte>((z + 1) * 127.5f + 0.5f);
        img[i * 4 + 3] = 255;
    }
    return img;
}

TEST(DxtEncoderHQ, NormalMapEncodersRoundTrip) {
    koMath::Init();
    koDxtEncoder e = Encoder();
    koDxtDecoder d;
    byte out[16];
    byte decoded[64];
    struct Case {
        const char* what;
        void (koDxtEncoder::*compress)(const byte*, byte*, int, int);
        void (koDxtDecoder::*decompress)(const byte*, byte*, int, int);
        float slope;  // the renormalising searches cost more with the spread
        int tolerance;
    };
    // Encoder and decoder must be a matching pair, since the layouts place the components
    // differently. Tolerances are in byte steps and are widest for plain DXT1, whose end points
    // have only 5 or 6 bits per component.
    const Case cases[] = {
        {"DXT5", &koDxtEncoder::CompressNormalMapDXT5HQ, &koDxtDecoder::DecompressNormalMapDXT5, 0.02f, 5},
        {"DXT1", &koDxtEncoder::CompressNormalMapDXT1HQ, &koDxtDecoder::DecompressNormalMapDXT1, 0.02f, 8},
        {"DXN2", &koDxtEncoder::CompressNormalMapDXN2HQ, &koDxtDecoder::DecompressNormalMapDXN2, 0.02f, 3},
        {"DXT1 renormalised", &koDxtEncoder::CompressNormalMapDXT1RenormalizeHQ,
         &koDxtDecoder::DecompressNormalMapDXT1Renormalize, 0.004f, 3},
        {"DXT5 renormalised", &koDxtEncoder::CompressNormalMapDXT5RenormalizeHQ,
         &koDxtDecoder::DecompressNormalMapDXT5Renormalize, 0.004f, 3},
    };
    for (const Case& c : cases) {
        const bytes img = TiltedNormals(c.slope);
        (e.*c.compress)(img.data(), out, 4, 4);
        (d.*c.decompress)(out, decoded, 4, 4);
        for (int i = 0; i < 16; i++) {
            // Only X, Y and Z are compared; the fourth byte is not part of the round trip.
            for (int k = 0; k < 3; k++) {
                EXPECT_LE(std::abs(decoded[i * 4 + k] - img[i * 4 + k]), c.tolerance)
                    << c.what << " pixel " << i << " component " << k;
            }
        }
    }
}

TEST(DxtEncoderHQ, RenormalisedDistances) {
    koMath::Init();
    const int up[3] = {128, 128, 255};
    EXPECT_EQ(NormalDistanceDXT1(up, up), 0);
    // Here the vector sits one place further along, in elements 1 to 3.
    const int up5[4] = {0, 128, 128, 255};
    EXPECT_EQ(NormalDistanceDXT5(up5, up5), 0);

    // In three-colour order entry 3 is black renormalised: (54, 54, 54).
    koDxtEncoder e = Encoder();
    int normals[64];
    for (int i = 0; i < 16; i++) {
        // Black stands for (-1, -1, -1); at unit length each component is -0.577, and (-0.577 + 1)
        // * 127.5 is about 53.9, stored as 54. Each pixel therefore matches entry 3 exactly,
        // giving error 0 and sixteen indices of binary 11.
        normals[i * 4 + 0] = normals[i * 4 + 1] = normals[i * 4 + 2] = 54;
        normals[i * 4 + 3] = 0;
    }
    unsigned int indices = 0;
    EXPECT_EQ(e.GetSquareNormalsDXT1Error(normals, 0x8410, 0xFFFF, 0x7FFFFFFF, indices), 0);
    EXPECT_EQ(indices, 0xFFFFFFFFu);
}

}  // namespace
