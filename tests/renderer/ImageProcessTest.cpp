/*
 * Runs the pixel-block routines that shrink, resample, flip, rotate and blend images on small
 * inputs whose results can be worked out by hand. Grey turns one number per pixel into a
 * four-byte-per-pixel block. Routines that return a new block have it held by block_t until the
 * end of the scope, while the flips, the rotation and the blend rewrite the caller's bytes and are
 * compared directly. Expected values include integer truncation, so a change to rounding shows up
 * here.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/RenderSystemLocal.h"
#include "renderer/images/Image_process.h"
#include "renderer/images/RenderAlloc.h"
#include "support/TestServices.h"

namespace {

typedef std::vector<byte> pixels_t;

// Pixel i of the block has all four bytes equal to values[i].
pixels_t Grey(std::initializer_list<int> values) {
    pixels_t p;
    for (int v : values)
        for (int k = 0; k < 4; k++)
            p.push_back(static_cast<byte>(v));
    return p;
}

// Owns a block returned by the functions under test.
struct block_t {
    explicit block_t(byte* p) : p(p) {}
    // The null check lets a test leave through a failed ASSERT_NE on p. Keep one block_t per
    // result, since a copy would release the same pointer again.
    ~block_t() {
        if (p)
            R_StaticFree(p);
    }
    // Returns int so that a failure prints a number rather than a character; at(1, 3) reads byte
    // 7.
    int at(int pixel, int channel = 0) const { return p[pixel * 4 + channel]; }
    byte* p;
};

class ImageProcessTest : public koServicesTest {};

TEST_F(ImageProcessTest, GammaTableHoldsItsStoredValues) {
    const struct {
        int index;
        float value;
    } entries[] = {{0, 0.0f},        {1, 0.000005f},   {128, 0.219520f}, {148, 0.302126f},
                   {150, 0.311181f}, {217, 0.701169f}, {243, 0.899384f}, {255, 1.0f}};
    // The comparison is exact, so a table recomputed with slightly different rounding fails.
    for (const auto& e : entries)
        EXPECT_EQ(e.value, mip_gammaTable[e.index]) << e.index;
}

TEST_F(ImageProcessTest, MipMapOfLinesAndTinyImages) {
    // A single row or column is averaged in pairs: (10 + 21) >> 1 is 15, with the half dropped.
    const pixels_t line = Grey({10, 21, 30, 50});
    block_t row(R_MipMap(line.data(), 4, 1));
    block_t column(R_MipMap(line.data(), 1, 4));
    ASSERT_NE(row.p, nullptr);
    ASSERT_NE(column.p, nullptr);
    EXPECT_EQ(15, row.at(0));
    EXPECT_EQ(40, row.at(1));
    EXPECT_EQ(15, column.at(0));
    EXPECT_EQ(40, column.at(1));
    const pixels_t one = Grey({1});
    EXPECT_EQ(nullptr, R_MipMap(one.data(), 1, 1));
    EXPECT_EQ(nullptr, R_MipMapWithGamma(one.data(), 1, 1));
    EXPECT_EQ(nullptr, R_MipMap(one.data(), 0, 4));
}

TEST_F(ImageProcessTest, MipMapOfOddWidthStartsEachLaterRowOnePixelEarlier) {
    // 3 x 4: the first output pixel averages columns 0-1 of rows 0-1; the
    // walk then moves two pixels and a row, so the second starts at pixel 5
    // (row 1, column 2) and takes pixels 5, 6, 8 and 9.
    const pixels_t p = Grey({0, 4, 200,      //
                             8, 12, 200,     //
                             100, 104, 200,  //
                             108, 112, 200});
    block_t mip(R_MipMap(p.data(), 3, 4));
    EXPECT_EQ(6, mip.at(0));
    EXPECT_EQ((200 + 100 + 200 + 108) >> 2, mip.at(1));
    block_t gamma(R_MipMapWithGamma(p.data(), 3, 4));
    // The gamma version averages table values, then applies the power and truncates, instead of
    // averaging the bytes.
    const float linear = (mip_gammaTable[200] + mip_gammaTable[100] + mip_gammaTable[200] + mip_gammaTable[108]) * 0.25f;
    EXPECT_EQ(static_cast<int>(powf(linear, 0.45454544f) * 255.0f), gamma.at(1));
}

TEST_F(ImageProcessTest, GammaMipKeepsExtremesAndFiltersAlpha) {
    const pixels_t white = Grey({255, 255, 255, 255});
    const pixels_t black = Grey({0, 0, 0, 0});
    block_t w(R_MipMapWithGamma(white.data(), 2, 2));
    block_t b(R_MipMapWithGamma(black.data(), 2, 2));
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(255, w.at(0, k));
        EXPECT_EQ(0, b.at(0, k));
    }
    // Half black, half white in linear light is brighter than the plain mean.
    const pixels_t half = Grey({0, 255, 0, 255});
    block_t h(R_MipMapWithGamma(half.data(), 2, 2));
    block_t plain(R_MipMap(half.data(), 2, 2));
    EXPECT_EQ(127, plain.at(0, 3));
    // Linear mean 0.5 raised to 0.4545 is about 0.7297, times 255 gives 186; the plain mean is 510
    // >> 2 = 127. Channel 3 shows that alpha takes the same path.
    EXPECT_EQ(186, h.at(0, 3));
}

TEST_F(ImageProcessTest, DropsampleAndResample) {
    pixels_t p(8 * 8 * 4);
    // Red holds the pixel's own index, so an output value names its source: output (1, 1) must be
    // 18, from source (2, 2).
    for (int i = 0; i < 64; i++)
        p[i * 4] = static_cast<byte>(i);
    block_t d(R_Dropsample(p.data(), 8, 8, 4, 4));
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(y * 2 * 8 + x * 2, d.at(y * 4 + x)) << x << "," << y;

    pixels_t wide(8192 * 2 * 4, 9);
    // The requested width of 8192 is cut to 4096, seen as 32768 more bytes allocated while r is
    // still alive.
    const int before = tr.staticAllocBytes;
    block_t r(R_ResampleTexture(wide.data(), 8192, 2, 8192, 2));
    EXPECT_EQ(4096 * 2 * 4, tr.staticAllocBytes - before);
    EXPECT_EQ(9, r.at(4096 * 2 - 1, 3));
    block_t q(R_ResampleTexture(p.data(), 8, 8, 4, 4));
    // Rows 0.25 * 2 and 0.75 * 2 of the source: rows 0 and 1; columns 0 and 1.
    EXPECT_EQ((0 + 1 + 8 + 9) >> 2, q.at(0));
}

TEST_F(ImageProcessTest, FlipsAndRotation) {
    const pixels_t p = Grey({1, 2, 3, 4, 5, 6, 7, 8, 9});
    pixels_t h = p, v = p, r = p;
    R_HorizontalFlip(h.data(), 3, 3);
    R_VerticalFlip(v.data(), 3, 3);
    R_RotatePic(r.data(), 3);
    EXPECT_EQ(Grey({3, 2, 1, 6, 5, 4, 9, 8, 7}), h);
    EXPECT_EQ(Grey({7, 8, 9, 4, 5, 6, 1, 2, 3}), v);
    EXPECT_EQ(Grey({1, 4, 7, 2, 5, 8, 3, 6, 9}), r);
    // The rotation swaps rows and columns, so a second call restores the input.
    R_RotatePic(r.data(), 3);
    EXPECT_EQ(p, r);
    pixels_t single = Grey({1, 2});
    R_HorizontalFlip(single.data(), 1, 2);
    R_VerticalFlip(single.data(), 2, 1);
    EXPECT_EQ(Grey({1, 2}), single);
}

TEST_F(ImageProcessTest, BlendOverTextureHalvesAsStored) {
    pixels_t p = Grey({255, 100});
    // With zero alpha the colour still drops to about half: 255 * 255 >> 9 is 127 and 100 * 255 >>
    // 9 is 49, while the first pixel's alpha stays 255.
    const byte transparent[4] = {0, 0, 0, 0};
    R_BlendOverTexture(p.data(), 2, transparent);
    EXPECT_EQ(127, p[0]);
    EXPECT_EQ(255, p[3]);
    EXPECT_EQ((100 * 255) >> 9, p[4]);
}

}  // namespace
