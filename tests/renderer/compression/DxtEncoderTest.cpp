#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "renderer/compression/ColorSpace.h"
#include "renderer/compression/DxtDecoder.h"
#include "renderer/compression/DxtEncoder.h"
#include "renderer/compression/DxtEncoderLocal.h"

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

// A 4 x 4 block of random pixels: fully random, or a random base with a
// small spread, the two shapes real images mix.
bytes RandomBlock(std::mt19937& rng) {
    bytes b(64);
    const int kind = rng() % 3;
    int base[4];
    for (int& v : base) {
        v = static_cast<int>(rng() % 256);
    }
    const int spread = kind == 0 ? 256 : (kind == 1 ? 48 : 12);
    for (int i = 0; i < 64; i++) {
        if (kind == 0) {
            b[i] = static_cast<byte>(rng());
        } else {
            const int v = base[i % 4] + static_cast<int>(rng() % spread) - spread / 2;
            b[i] = static_cast<byte>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return b;
}

unsigned ReadInt(const byte* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned>(p[3]) << 24);
}

// The four palette entries a decoder gives a colour block, by decoding a
// copy whose pixels 0 to 3 take indices 0 to 3.
void ColorPaletteOf(const byte* block, bool dxt5, byte pal[4][4]) {
    byte copy[16];
    memcpy(copy, block, dxt5 ? 16 : 8);
    byte* color = dxt5 ? copy + 8 : copy;
    color[4] = color[5] = color[6] = color[7] = 0xE4;
    byte out[64];
    koDxtDecoder d;
    if (dxt5) {
        d.DecompressImageDXT5(copy, out, 4, 4);
    } else {
        d.DecompressImageDXT1(copy, out, 4, 4);
    }
    memcpy(pal, out, 16);
}

int Sad(const byte* a, const byte* b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST(DxtEncoderFast, EdgeCasesOfTheBoundingBoxEncoders) {
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    byte out[16];

    // 16 equal colours: equal ends, every index 0; equal alpha likewise.
    bytes img = Uniform(4, 4, 90, 160, 30, 77);
    e.CompressImageDXT5Fast_Generic(img.data(), out, 4, 4);
    EXPECT_EQ(out[0], 77);
    EXPECT_EQ(out[1], 77);
    for (int i = 2; i < 8; i++) {
        EXPECT_EQ(out[i], 0);
    }
    EXPECT_EQ(out[8] | (out[9] << 8), out[10] | (out[11] << 8));
    EXPECT_EQ(ReadInt(out + 12), 0u);
    EXPECT_EQ(e.outData, out + 16);

    // Alpha from 0 to 255: ends 248 and 7, alpha 255 takes index 0.
    // Black to white: inset 15, colour0 fields 30, 60, 30, colour1 1, 3, 1.
    img = Uniform(4, 4, 0, 0, 0, 0);
    for (int c = 0; c < 4; c++) {
        img[4 + c] = 255;
    }
    e.CompressImageDXT5Fast_Generic(img.data(), out, 4, 4);
    EXPECT_EQ(out[0], 248);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ((out[2] >> 3) & 7, 0);  // pixel 1
    const unsigned c0 = out[8] | (out[9] << 8);
    const unsigned c1 = out[10] | (out[11] << 8);
    EXPECT_EQ(c0, (30u << 11) | (60u << 5) | 30u);
    EXPECT_EQ(c1, (1u << 11) | (3u << 5) | 1u);

    // Equal ends give all alpha indices 0.
    byte block[64];
    memset(block, 99, sizeof(block));
    e.outData = out;
    e.EmitAlphaIndices(block, 3, 99, 99);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(out[i], 0);
    }
}

TEST(DxtEncoderFast, SizesThatAreNotWholeBlocksWriteNothing) {
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    const bytes img = Uniform(8, 8, 1, 2, 3, 4);
    byte out[64];
    const int sizes[][2] = {{6, 8}, {8, 6}, {2, 2}, {4, 0}};
    for (const auto& s : sizes) {
        memset(out, 0xEE, sizeof(out));
        e.CompressImageDXT1Fast_Generic(img.data(), out, s[0], s[1]);
        EXPECT_EQ(out[0], 0xEE) << s[0] << "x" << s[1];
        EXPECT_EQ(e.outData, out);
    }
    e.CompressImageDXT1Fast_Generic(img.data(), out, 8, 8);
    EXPECT_EQ(e.outData, out + 32);
}

// The eight values a decoder gives the alpha block of a DXT5 block, by
// decoding a copy whose pixels 0 to 7 take indices 0 to 7.
void AlphaPaletteOf(const byte* dxt5, byte palette[8]) {
    byte probe[16];
    memcpy(probe, dxt5, 16);
    uint64_t bits = 0;
    for (int i = 0; i < 8; i++) {
        bits |= static_cast<uint64_t>(i) << (3 * i);
    }
    for (int b = 0; b < 6; b++) {
        probe[2 + b] = static_cast<byte>(bits >> (8 * b));
    }
    byte out[64];
    koDxtDecoder d;
    d.DecompressImageDXT5(probe, out, 4, 4);
    for (int k = 0; k < 8; k++) {
        palette[k] = out[k * 4 + 3];
    }
}

// The first pixel of a DXT5 block whose alpha index is not at the smallest
// distance, or -1.
int FartherAlpha(const byte* dxt5, const bytes& block) {
    byte palette[8];
    AlphaPaletteOf(dxt5, palette);
    uint64_t bits = 0;
    for (int b = 0; b < 6; b++) {
        bits |= static_cast<uint64_t>(dxt5[2 + b]) << (8 * b);
    }
    for (int i = 0; i < 16; i++) {
        const int a = block[i * 4 + 3];
        const int chosen = std::abs(palette[(bits >> (3 * i)) & 7] - a);
        for (int k = 0; k < 8; k++) {
            if (std::abs(palette[k] - a) < chosen) {
                return i;
            }
        }
    }
    return -1;
}

// The colour index of a pixel from its distances to the four entries of
// the palette a decoder sees: bit 0 when entry 3 is below entries 2 and 0,
// bit 1 when entry 2 is below entries 0 and 1 or entry 3 below 1 and 0.
int ColorIndexOf(const byte pal[4][4], const byte* p) {
    const int d0 = Sad(pal[0], p), d1 = Sad(pal[1], p), d2 = Sad(pal[2], p), d3 = Sad(pal[3], p);
    const int bit0 = d3 < d2 && d3 < d0;
    const int bit1 = (d2 < d0 && d2 < d1) || (d3 < d1 && d3 < d0);
    return bit0 | (bit1 << 1);
}

// Colour indices follow the selection above on the decoded palette (ties
// and the rare pixel whose truncated inner entries are not the nearest
// included); alpha and normal-map green indices name an entry at the
// smallest absolute difference.
TEST(DxtEncoderFast, RandomBlocksTakeTheSelectedPaletteEntries) {
    std::mt19937 rng(20);
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    for (int n = 0; n < 10000; n++) {
        const bytes block = RandomBlock(rng);
        byte dxt1[8];
        byte dxt5[16];
        e.CompressImageDXT1Fast_Generic(block.data(), dxt1, 4, 4);
        e.CompressImageDXT5Fast_Generic(block.data(), dxt5, 4, 4);
        const struct {
            const byte* stream;
            bool dxt5;
        } kinds[2] = {{dxt1, false}, {dxt5, true}};
        for (const auto& k : kinds) {
            byte pal[4][4];
            ColorPaletteOf(k.stream, k.dxt5, pal);
            const unsigned indices = ReadInt(k.stream + (k.dxt5 ? 12 : 4));
            for (int i = 0; i < 16; i++) {
                ASSERT_EQ(static_cast<int>((indices >> (2 * i)) & 3), ColorIndexOf(pal, &block[i * 4]))
                    << "colour of block " << n << " pixel " << i << " dxt5 " << k.dxt5;
            }
        }
        ASSERT_EQ(FartherAlpha(dxt5, block), -1) << "alpha of block " << n;

        // The normal-map encoder's input: X in byte 3, Y in byte 1.
        bytes normal = block;
        for (int i = 0; i < 16; i++) {
            normal[i * 4 + 0] = normal[i * 4 + 2] = 0;
        }
        byte dxt5n[16];
        e.CompressNormalMapDXT5Fast_Generic(normal.data(), dxt5n, 4, 4);
        ASSERT_EQ(FartherAlpha(dxt5n, normal), -1) << "X of normal block " << n;
        byte pal[4][4];
        ColorPaletteOf(dxt5n, true, pal);
        const unsigned indices = ReadInt(dxt5n + 12);
        for (int i = 0; i < 16; i++) {
            const int y = normal[i * 4 + 1];
            const int chosen = std::abs(pal[(indices >> (2 * i)) & 3][1] - y);
            for (int j = 0; j < 4; j++) {
                if (std::abs(pal[j][1] - y) < chosen) {
                    FAIL() << "Y of normal block " << n << " pixel " << i;
                }
            }
        }
    }
}

// Ties and a palette off the line: every pixel of the block at the same
// distances, through both colour index kernels.
TEST(DxtEncoderFast, ColorIndexTiesAndOffLinePalettes) {
    const struct {
        byte red[4];  // palette entries 0 to 3, red only
        int index;
    } cases[] = {
        {{0, 10, 100, 200}, 0},  // entries 0 and 1 equally near
        {{0, 100, 200, 10}, 0},  // 0 and 3
        {{100, 0, 200, 10}, 1},  // 1 and 3
        {{100, 200, 0, 10}, 2},  // 2 and 3
        {{20, 5, 30, 30}, 0},    // entry 1 nearest, but neither 2 nor 3 is below 0
        {{20, 50, 0, 4}, 3},
    };
    const bytes block = Uniform(4, 4, 5, 0, 0, 255);
    for (const auto& c : cases) {
        byte palette[4][4] = {};
        for (int k = 0; k < 4; k++) {
            palette[k][0] = c.red[k];
        }
        const unsigned word = 0x55555555u * static_cast<unsigned>(c.index);
        EXPECT_EQ(dxt::ColorIndicesScalar(block.data(), palette), word)
            << int(c.red[0]) << "," << int(c.red[1]);
#if defined(__SSE2__)
        EXPECT_EQ(dxt::ColorIndicesSSE2(block.data(), palette), word)
            << int(c.red[0]) << "," << int(c.red[1]);
#endif
    }
}

#if defined(__SSE2__)
// The SSE2 kernels give the bytes of the scalar ones.
TEST(DxtEncoderFast, VectorKernelsMatchTheScalarOnes) {
    std::mt19937 rng(2);
    for (int n = 0; n < 10000; n++) {
        const bytes block = RandomBlock(rng);
        byte palette[4][4];
        for (auto& e : palette) {
            for (byte& c : e) {
                c = static_cast<byte>(rng());
            }
        }
        if (n % 4 == 0) {
            memcpy(palette[2], palette[1], 4);  // ties
        }
        ASSERT_EQ(dxt::ColorIndicesSSE2(block.data(), palette),
                  dxt::ColorIndicesScalar(block.data(), palette))
            << n;
        byte mn[2][4];
        byte mx[2][4];
        dxt::BoundingBoxSSE2(block.data(), mn[0], mx[0]);
        dxt::BoundingBoxScalar(block.data(), mn[1], mx[1]);
        ASSERT_EQ(0, memcmp(mn[0], mn[1], 4)) << n;
        ASSERT_EQ(0, memcmp(mx[0], mx[1], 4)) << n;
    }
}
#endif

TEST(DxtEncoderFast, YCoCgChromaScaleAndDiagonal) {
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    struct Case {
        int deviation;
        unsigned blueField;
    };
    const Case cases[] = {{31, 3}, {32, 1}, {63, 1}, {64, 0}};
    for (const Case& c : cases) {
        bytes img = Uniform(4, 4, 128, 128, 0, 100);
        img[0] = static_cast<byte>(128 + c.deviation);
        byte out[16];
        e.CompressYCoCgDXT5Fast_Generic(img.data(), out, 4, 4);
        EXPECT_EQ(out[8] & 31, c.blueField) << c.deviation;
        EXPECT_EQ(out[10] & 31, c.blueField) << c.deviation;
    }

    // Nine pixels on the falling diagonal of the Co-Cg plane: colour0 gets
    // the smaller Cg.
    bytes img = Uniform(4, 4, 0, 0, 0, 100);
    for (int i = 0; i < 16; i++) {
        const bool falling = i < 9;
        const bool high = (i % 2) == 0;
        img[i * 4 + 0] = high ? 200 : 60;
        img[i * 4 + 1] = (high == falling) ? 60 : 200;
    }
    byte out[16];
    e.CompressYCoCgDXT5Fast_Generic(img.data(), out, 4, 4);
    const unsigned c0 = out[8] | (out[9] << 8);
    const unsigned c1 = out[10] | (out[11] << 8);
    EXPECT_GT(c0 >> 11, c1 >> 11);
    EXPECT_LT((c0 >> 5) & 63, (c1 >> 5) & 63);

    // A flat Co of 16 (no scaling at that deviation): ends 15 and 16, which
    // quantise to 8 and 16.
    img = Uniform(4, 4, 16, 128, 0, 100);
    e.CompressYCoCgDXT5Fast_Generic(img.data(), out, 4, 4);
    EXPECT_EQ(out[9] >> 3, 16 >> 3);
    EXPECT_EQ(out[11] >> 3, 8 >> 3);
}

// Round trips of the family members through their decoders stay close.
TEST(DxtEncoderFast, FamilyMembersRoundTripSmoothImages) {
    const int w = 16;
    const int h = 8;
    bytes img(w * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            byte* p = &img[(y * w + x) * 4];
            // Channels that rise together, as the bounding-box diagonal
            // assumes; alpha falls on its own.
            const int t = x * 5 + y * 3;
            p[0] = static_cast<byte>(40 + t);
            p[1] = static_cast<byte>(100 + t);
            p[2] = static_cast<byte>(90 + t / 2);
            p[3] = static_cast<byte>(255 - x * 6);
        }
    }
    auto maxError = [&](const bytes& a, const bytes& b, int channels) {
        int worst = 0;
        for (size_t i = 0; i < a.size(); i++) {
            if (static_cast<int>(i % 4) < channels) {
                worst = std::max(worst, std::abs(a[i] - b[i]));
            }
        }
        return worst;
    };
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    koDxtDecoder d;
    bytes packed(w * h);
    bytes out(w * h * 4);

    e.CompressImageDXT1Fast_Generic(img.data(), packed.data(), w, h);
    d.DecompressImageDXT1(packed.data(), out.data(), w, h);
    EXPECT_LE(maxError(img, out, 3), 12);

    e.CompressImageDXT5Fast_Generic(img.data(), packed.data(), w, h);
    d.DecompressImageDXT5(packed.data(), out.data(), w, h);
    EXPECT_LE(maxError(img, out, 4), 12);

    bytes ycocg(img.size());
    koColorSpace::ConvertRGBToCoCg_Y(ycocg.data(), img.data(), w, h);
    e.CompressYCoCgDXT5Fast_Generic(ycocg.data(), packed.data(), w, h);
    d.DecompressYCoCgDXT5(packed.data(), out.data(), w, h);
    EXPECT_LE(maxError(ycocg, out, 2), 6);
    e.CompressYCoCgCTX1DXT5AFast_Generic(ycocg.data(), packed.data(), w, h);
    d.DecompressYCoCgCTX1DXT5A(packed.data(), out.data(), w, h);
    EXPECT_LE(maxError(ycocg, out, 2), 6);

    e.CompressNormalMapDXN2Fast_Generic(img.data(), packed.data(), w, h);
    koDxtDecoder d2;
    byte block[64];
    d2.inData = packed.data();
    d2.DecodeAlphaValues(block, 0);
    d2.DecodeAlphaValues(block, 1);
    for (int i = 0; i < 16; i++) {
        const int row = i / 4;
        const int col = i % 4;
        EXPECT_LE(std::abs(block[i * 4] - img[(row * w + col) * 4]), 4);
        EXPECT_LE(std::abs(block[i * 4 + 1] - img[(row * w + col) * 4 + 1]), 4);
    }

    // The DXT1 variant with transparency: pixels below alpha 128 decode
    // transparent, the others opaque.
    bytes cut = img;
    for (int i = 0; i < w * h; i++) {
        cut[i * 4 + 3] = (i % 3 == 0) ? 0 : 255;
    }
    e.CompressImageDXT1AlphaFast_Generic(cut.data(), packed.data(), w, h);
    d.DecompressImageDXT1(packed.data(), out.data(), w, h);
    for (int i = 0; i < w * h; i++) {
        EXPECT_EQ(out[i * 4 + 3], cut[i * 4 + 3]) << i;
    }
}

TEST(DxtEncoderFast, NormalMapBlocksKeepXInAlphaAndYInGreen) {
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    bytes img(64);
    for (int i = 0; i < 16; i++) {
        img[i * 4 + 1] = static_cast<byte>(100 + i * 4);  // Y
        img[i * 4 + 3] = static_cast<byte>(180 - i * 5);  // X
    }
    byte out[16];
    e.CompressNormalMapDXT5Fast_Generic(img.data(), out, 4, 4);
    byte decoded[64];
    koDxtDecoder d;
    d.DecompressImageDXT5(out, decoded, 4, 4);
    for (int i = 0; i < 16; i++) {
        // Green entries lie about 20 apart over this range, alpha about 12.
        EXPECT_LE(std::abs(decoded[i * 4 + 1] - img[i * 4 + 1]), 10) << i;
        EXPECT_LE(std::abs(decoded[i * 4 + 3] - img[i * 4 + 3]), 6) << i;
        EXPECT_EQ(decoded[i * 4 + 0], 0);
        EXPECT_EQ(decoded[i * 4 + 2], 0);
    }
}

TEST(DxtEncoderFast, ConversionsBetweenLayoutsKeepTheChannels) {
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    bytes img(64);
    for (int i = 0; i < 16; i++) {
        img[i * 4 + 0] = static_cast<byte>(60 + i * 8);   // X of DXN2
        img[i * 4 + 1] = static_cast<byte>(200 - i * 6);  // Y of DXN2
    }
    byte dxn2[16];
    e.CompressNormalMapDXN2Fast_Generic(img.data(), dxn2, 4, 4);

    // The second DXN2 block becomes the DXT5 alpha block, the first the green.
    byte dxt5[16];
    e.ConvertNormalMapDXN2_DXT5(dxn2, dxt5, 4, 4);
    EXPECT_EQ(0, memcmp(dxt5, dxn2 + 8, 8));
    byte decoded[64];
    koDxtDecoder d;
    d.DecompressImageDXT5(dxt5, decoded, 4, 4);
    // X spans 120: four green entries 40 apart.
    for (int i = 0; i < 16; i++) {
        EXPECT_LE(std::abs(decoded[i * 4 + 1] - img[i * 4 + 0]), 24) << i;
    }

    byte back[16];
    e.ConvertNormalMapDXT5_DXN2(dxt5, back, 4, 4);
    EXPECT_EQ(0, memcmp(back + 8, dxn2 + 8, 8));
    byte values[16];
    byte green0;
    byte green1;
    e.DecodeNormalYValues(dxt5 + 8, green1, green0, values);
    EXPECT_EQ(back[0], green0);
    EXPECT_EQ(back[1], green1);

    // Refused sizes leave the output alone.
    byte untouched[16];
    memset(untouched, 0x5A, sizeof(untouched));
    e.ConvertNormalMapDXN2_DXT5(dxn2, untouched, 6, 4);
    e.ConvertNormalMapDXT5_DXN2(dxt5, untouched, 4, 2);
    e.ConvertImageDXN1_DXT1(dxn2, untouched, 2, 4);
    EXPECT_EQ(untouched[0], 0x5A);

    byte dxt1[8];
    e.ConvertImageDXN1_DXT1(dxn2, dxt1, 4, 4);
    d.DecompressImageDXT1(dxt1, decoded, 4, 4);
    for (int i = 0; i < 16; i++) {
        EXPECT_LE(std::abs(decoded[i * 4 + 1] - img[i * 4 + 0]), 24) << i;
        EXPECT_EQ(decoded[i * 4 + 3], 255);
    }
}

}  // namespace
