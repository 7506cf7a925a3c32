/*
 * Builds compressed blocks by hand from end points and index bits, decodes them and compares the
 * pixels with palettes that can be worked out on paper. The decoder keeps its read position in the
 * public inData: the image calls set it from their stream argument and leave it after the last
 * block read, while the block-level Decompose calls start from wherever the test has pointed it.
 * Guard bytes and odd sizes cover clipping, and the normal map tests cover both ways of rebuilding
 * Z.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "library/math/Math.h"
#include "renderer/compression/DxtDecoder.h"

namespace {

using bytes = std::vector<byte>;

// A colour block from its two 5:6:5 words and index word.
bytes ColorBlock(unsigned c0, unsigned c1, unsigned indices) {
    // Each word goes low byte first, so 0xF800 is stored as 00 F8.
    return {static_cast<byte>(c0),
            static_cast<byte>(c0 >> 8),
            static_cast<byte>(c1),
            static_cast<byte>(c1 >> 8),
            static_cast<byte>(indices),
            static_cast<byte>(indices >> 8),
            static_cast<byte>(indices >> 16),
            static_cast<byte>(indices >> 24)};
}

// An alpha block whose pixel i takes index indices[i % n].
bytes AlphaBlock(byte a0, byte a1, const std::vector<int>& indices) {
    // Sixteen 3-bit indices make 48 bits, exactly the six bytes pushed below. The cast to 64 bits
    // comes before the shift because pixel 15 moves up by 45. Indices must lie in 0 to 7 and the
    // list must not be empty, since its size is the divisor.
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) {
        bits |= static_cast<uint64_t>(indices[i % indices.size()]) << (3 * i);
    }
    bytes b = {a0, a1};
    for (int i = 0; i < 6; i++) {
        b.push_back(static_cast<byte>(bits >> (8 * i)));
    }
    return b;
}

bytes Concat(const bytes& a, const bytes& b) {
    bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Indices 0, 1, 2, 3 on pixels 0, 1, 2, 3 (repeating).
const unsigned ALL_INDICES = 0xE4E4E4E4u;

TEST(DxtDecoder, UShortSqrtIsTheRoundedDownRootOfEveryInput) {
    for (int v = 0; v < 65536; v++) {
        int expected = static_cast<int>(std::sqrt(static_cast<double>(v)));
        // The double root may land on either side of a whole number, so these two loops settle on
        // the largest integer whose square is at most v.
        while (expected * expected > v) {
            expected--;
        }
        while ((expected + 1) * (expected + 1) <= v) {
            expected++;
        }
        ASSERT_EQ(UShortSqrt(static_cast<unsigned short>(v)), expected) << v;
    }
}

TEST(DxtDecoder, ColorPalettesFollowTheOrderOfTheEndPoints) {
    struct Case {
        const char* what;
        unsigned c0, c1;
        void (koDxtDecoder::*decode)(const byte*, byte*, int, int);
        bool dxt5;
        byte expected[4][4];
    };
    // 0x8410 expands to (132, 130, 132).
    const Case cases[] = {
        {"DXT1 equal ends: three colours, transparent black",
         0x8410,
         0x8410,
         &koDxtDecoder::DecompressImageDXT1,
         false,
         {{132, 130, 132, 255}, {132, 130, 132, 255}, {132, 130, 132, 255}, {0, 0, 0, 0}}},
        {"DXT5 equal ends: forced four colours",
         0x8410,
         0x8410,
         &koDxtDecoder::DecompressImageDXT5,
         true,
         {{132, 130, 132, 7}, {132, 130, 132, 7}, {132, 130, 132, 7}, {132, 130, 132, 7}}},
        {"DXT5 by the DXT1 rule: index 3 black",
         0x8410,
         0x8410,
         &koDxtDecoder::DecompressImageDXT5_nVidia7x,
         true,
         {{132, 130, 132, 7}, {132, 130, 132, 7}, {132, 130, 132, 7}, {0, 0, 0, 7}}},
        {"white over black",
         0xFFFF,
         0x0000,
         &koDxtDecoder::DecompressImageDXT1,
         false,
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {170, 170, 170, 255}, {85, 85, 85, 255}}},
        {"black under white: average",
         0x0000,
         0xFFFF,
         &koDxtDecoder::DecompressImageDXT1,
         false,
         {{0, 0, 0, 255}, {255, 255, 255, 255}, {127, 127, 127, 255}, {0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        bytes stream = ColorBlock(c.c0, c.c1, ALL_INDICES);
        if (c.dxt5) {
            stream = Concat(AlphaBlock(7, 7, {0}), stream);
        }
        byte out[64];
        koDxtDecoder d;
        (d.*c.decode)(stream.data(), out, 4, 4);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(0, memcmp(out + i * 4, c.expected[i % 4], 4)) << c.what << ", pixel " << i;
        }
        // The read position ends right after the stream, so neither too few nor too many bytes
        // were consumed.
        EXPECT_EQ(d.inData, stream.data() + stream.size()) << c.what;
    }
}

TEST(DxtDecoder, AlphaPalettesOfBothModes) {
    struct Case {
        byte a0, a1;
        int expected[8];
    };
    // When a0 > a1 there are six steps between the ends, so index 2 is (6 * 255 + 0) / 7 = 218.
    // Otherwise there are four steps plus fixed 0 and 255 at indices 6 and 7, and index 2 is (4 *
    // 0 + 255) / 5 = 51. Equal ends fall under the second rule.
    const Case cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {100, 100, {100, 100, 100, 100, 100, 100, 0, 255}},
    };
    for (const Case& c : cases) {
        const bytes stream = Concat(AlphaBlock(c.a0, c.a1, {0, 1, 2, 3, 4, 5, 6, 7}), ColorBlock(0, 0, 0));
        byte out[64];
        koDxtDecoder d;
        d.DecompressImageDXT5(stream.data(), out, 4, 4);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(out[i * 4 + 3], c.expected[i % 8])
                << int(c.a0) << "/" << int(c.a1) << " index " << i % 8;
        }
    }
}

TEST(DxtDecoder, BlocksLandInRowsAndAreClippedAtTheEdges) {
    // Two blocks of an 8 x 4 image: the first fills bytes 0-15 of every row.
    bytes stream = Concat(ColorBlock(0xF800, 0xF800, 0), ColorBlock(0x001F, 0x001F, 0));
    std::vector<byte> out(8 * 4 * 4, 0xAB);
    koDxtDecoder d;
    d.DecompressImageDXT1(stream.data(), out.data(), 8, 4);
    for (int y = 0; y < 4; y++) {
        EXPECT_EQ(out[y * 32 + 0], 255);
        EXPECT_EQ(out[y * 32 + 16 + 2], 255);
        EXPECT_EQ(out[y * 32 + 16 + 0], 0);
    }

    // A 5 x 3 image takes 2 x 1 blocks and exactly 5 * 3 pixels of output:
    // the second block's columns past the edge and the fourth row are dropped.
    const int w = 5;
    const int h = 3;
    // Rows are packed at 5 pixels, not at the 8 the blocks cover. The four extra bytes catch a
    // write past the last row.
    std::vector<byte> edge(w * h * 4 + 4, 0xCD);
    d.DecompressImageDXT1(stream.data(), edge.data(), w, h);
    for (int y = 0; y < h; y++) {
        EXPECT_EQ(edge[(y * w + 4) * 4 + 2], 255) << y;  // column 4 from the second block
    }
    EXPECT_EQ(edge[w * h * 4], 0xCD);  // nothing past the image
}

TEST(DxtDecoder, EmptySizesReadAndWriteNothing) {
    const byte stream[16] = {};
    // Room for one pixel only: decoding even one block would write beyond it.
    byte out[4] = {1, 2, 3, 4};
    const int sizes[][2] = {{0, 4}, {4, 0}, {4, -4}, {-4, 4}};
    for (const auto& s : sizes) {
        koDxtDecoder d;
        d.DecompressImageDXT5(stream, out, s[0], s[1]);
        EXPECT_EQ(d.inData, stream);
        EXPECT_EQ(out[0], 1);
    }
}

TEST(DxtDecoder, YCoCgChromaIsUnscaledByTheBlueCode) {
    // Blue field 3 decodes to 24: chroma offsets are divided by 4.
    const unsigned c0 = (1u << 11) | 3u;  // Co field 1 -> 8
    const unsigned c1 = 3u;               // Co 0
    const bytes stream = Concat(AlphaBlock(200, 200, {0}), ColorBlock(c0, c1, 0x44444444u));
    byte out[64];
    koDxtDecoder d;
    d.DecompressYCoCgDXT5(stream.data(), out, 4, 4);
    EXPECT_EQ(out[0], 98);  // (8 - 128) / 4 + 128
    EXPECT_EQ(out[4], 96);  // (0 - 128) / 4 + 128
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 200);
}

TEST(DxtDecoder, NormalZFromTheIntegerAndFloatRules) {
    koDxtDecoder d;
    byte block[64] = {};
    // Bytes are taken relative to 127, so this pixel gives 16383 - 2 * 127 * 127 = -15875, which
    // is 49661 as an unsigned 16-bit value. Its root is 222, and 350 mod 256 = 94. The second
    // pixel has no offset and gives 127 + 128 = 255.
    block[0] = 0;
    block[1] = 0;  // argument wraps: root 222, Z (222 + 128) mod 256
    block[4] = 127;
    block[5] = 127;  // root of 16383 is 127
    d.DeriveNormalZValues(block);
    EXPECT_EQ(block[2], 94);
    EXPECT_EQ(block[6], 255);

    // X = Y = 0 bytes in a DXN2 block: X^2 + Y^2 > 1 gives Z = 0, byte 127.
    const bytes stream = Concat(AlphaBlock(0, 0, {0}), AlphaBlock(0, 0, {0}));
    byte out[64];
    d.DecompressNormalMapDXN2(stream.data(), out, 4, 4);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 127);
}

TEST(DxtDecoder, FlatNormalsDecodeUpright) {
    koMath::Init();
    // DXN2 with X = Y = 128: Z close to 1.
    const bytes dxn = Concat(AlphaBlock(128, 128, {0}), AlphaBlock(128, 128, {0}));
    byte out[64];
    koDxtDecoder d;
    d.DecompressNormalMapDXN2(dxn.data(), out, 4, 4);
    // Byte 128 maps to about 0.004 rather than 0, so Z falls just short of 1 and is cut to 254.
    EXPECT_EQ(out[2], 254);

    // DXT5 normal map: X in alpha, Y in green, rotation and scale code 0.
    const bytes dxt5 = Concat(AlphaBlock(128, 128, {0}), ColorBlock(32 << 5, 32 << 5, 0));
    d.DecompressNormalMapDXT5(dxt5.data(), out, 4, 4);
    EXPECT_NEAR(out[0], 128, 1);
    // Green field 32 expands to 130, which is why Y is not expected at 128.
    EXPECT_NEAR(out[1], 130, 1);
    EXPECT_GE(out[2], 253);

    // Renormalising DXT1: (132, 130, 132) scaled back to unit length.
    const bytes dxt1 = ColorBlock(0x8410, 0x8410, 0);
    d.DecompressNormalMapDXT1Renormalize(dxt1.data(), out, 4, 4);
    // Bytes go back to the range -1 to 1; only the length is tested, with slack for rounding to
    // bytes.
    const float x = out[0] / 255.0f * 2 - 1;
    const float y = out[1] / 255.0f * 2 - 1;
    const float z = out[2] / 255.0f * 2 - 1;
    EXPECT_NEAR(x * x + y * y + z * z, 1.0f, 0.02f);
}

TEST(DxtDecoder, DecomposeGivesPositionsAlongTheLine) {
    // Four-colour block with indices 0..3, then the same in three-colour order.
    const bytes four = ColorBlock(0xFFFF, 0x0000, ALL_INDICES);
    const bytes three = ColorBlock(0x0000, 0xFFFF, ALL_INDICES);
    koDxtDecoder d;
    byte colors[2][4] = {};
    byte indices[16];
    // The call takes no stream argument, so inData has to point at a block before each one.
    d.inData = four.data();
    d.DecomposeColorBlock(colors, indices, false);
    // Positions count from the second end point, 0, to the first, 3, so neighbouring numbers are
    // neighbouring colours. In three-colour order black takes 0, the first end point 1 and the
    // second 3. Passing true keeps the four-colour numbering whatever the order of the end points.
    EXPECT_EQ(indices[0], 3);
    EXPECT_EQ(indices[1], 0);
    EXPECT_EQ(indices[2], 2);
    EXPECT_EQ(indices[3], 1);
    EXPECT_EQ(colors[0][0], 255);
    EXPECT_EQ(colors[1][0], 0);
    d.inData = three.data();
    d.DecomposeColorBlock(colors, indices, false);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 3);
    EXPECT_EQ(indices[3], 0);
    d.inData = three.data();
    d.DecomposeColorBlock(colors, indices, true);
    EXPECT_EQ(indices[0], 3);

    const bytes eight = AlphaBlock(200, 100, {0, 1, 2, 3, 4, 5, 6, 7});
    const bytes six = AlphaBlock(100, 200, {0, 1, 2, 3, 4, 5, 6, 7});
    // Both tables number the values in rising order for these end points. For 200 and 100, index 1
    // (100) is position 0 and index 0 (200) is position 7. For 100 and 200, the fixed 0 at index 6
    // comes first and the fixed 255 at index 7 last.
    const byte eightPositions[8] = {7, 0, 6, 5, 4, 3, 2, 1};
    const byte sixPositions[8] = {1, 6, 2, 3, 4, 5, 0, 7};
    d.inData = eight.data();
    d.DecomposeAlphaBlock(colors, indices);
    EXPECT_EQ(colors[0][3], 200);
    EXPECT_EQ(0, memcmp(indices, eightPositions, 8));
    d.inData = six.data();
    d.DecomposeAlphaBlock(colors, indices);
    EXPECT_EQ(0, memcmp(indices, sixPositions, 8));

    // Whole images: indices one byte a pixel, end points one pixel a block.
    const bytes image = Concat(four, three);
    byte indexImage[8 * 4];
    byte pic1[8] = {};
    byte pic2[8] = {};
    d.DecomposeImageDXT1(image.data(), indexImage, pic1, pic2, 8, 4);
    // The index image is 8 bytes wide, so 4 is the second block's first pixel and 8 + 4 the one
    // below it. The end point images have one 4-byte pixel per block, so offset 4 is again the
    // second block.
    EXPECT_EQ(indexImage[0], 3);
    EXPECT_EQ(indexImage[4], 1);
    EXPECT_EQ(indexImage[8 + 4], 1);
    EXPECT_EQ(pic1[0], 255);
    EXPECT_EQ(pic1[4], 0);
    EXPECT_EQ(pic2[4], 255);
}

TEST(DxtDecoder, CheckedEntryRefusesShortInputAndBadSizes) {
    koDxtDecoder d;
    const bytes block = ColorBlock(0xFFFF, 0xFFFF, 0);
    std::vector<byte> out(6 * 6 * 4);
    struct Case {
        dxtImageKind_t kind;
        size_t inLength;
        size_t outLength;
        int w, h;
        bool ok;
    };
    // A 1 x 1 image still takes one whole block, 8 bytes in DXT1 and 16 in DXT5, but only 4 bytes
    // of output. In the 16385 row the stated lengths would be ample, so the side alone is the
    // reason to refuse; they exceed the real buffers, so the refusal has to come before any
    // access.
    const Case cases[] = {
        {DXT_IMAGE_DXT1, 8, 4, 1, 1, true},
        {DXT_IMAGE_DXT1, 7, 4, 1, 1, false},
        {DXT_IMAGE_DXT1, 8, 3, 1, 1, false},
        {DXT_IMAGE_DXT5, 8, 4, 1, 1, false},
        {DXT_IMAGE_DXT1, 8, 4, 0, 1, false},
        {DXT_IMAGE_DXT1, 8, 4, 1, -1, false},
        {DXT_IMAGE_DXT1, 1u << 30, 1u << 30, 16385, 4, false},
        {DXT_IMAGE_NUM_KINDS, 8, 4, 1, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d.DecompressImage(c.kind, block.data(), c.inLength, out.data(), c.outLength, c.w, c.h),
                  c.ok)
            << c.kind << " " << c.inLength << " " << c.outLength << " " << c.w << "x" << c.h;
    }
    // 6 x 6 takes four blocks and writes exactly 6 * 6 pixels.
    const bytes four = Concat(Concat(block, block), Concat(block, block));
    EXPECT_TRUE(d.DecompressImage(DXT_IMAGE_DXT1, four.data(), four.size(), out.data(), out.size(), 6, 6));
    EXPECT_EQ(out.back(), 255);
    // 4096 x 4096 blocks of 16 bytes come to one byte per pixel.
    EXPECT_EQ(koDxtDecoder::EncodedSize(16384, 16384, 16), int64_t(16384) * 16384);
}

}  // namespace
