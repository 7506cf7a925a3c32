/*
 * Runs the colour space converters and the height map to normal map pair on small inputs and
 * compares exact output bytes. Most converters share one signature, so function pointers drive the
 * single-pixel table and the comparison of in-place with two-buffer runs. The layout tests fill
 * the destination with a pattern first, which shows the bytes that were not written. The height
 * map test needs its services object and koMath::Init before the first conversion, and hands the
 * scale found in one direction to the other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/math/Math.h"
#include "renderer/compression/ColorSpace.h"
#include "support/TestServices.h"

namespace {

using bytes = std::vector<byte>;
using convert_t = void (*)(byte*, const byte*, int, int);

std::string Px(const byte* p, int n = 4) {
    std::string s;
    for (int i = 0; i < n; i++) {
        s += (i ? " " : "") + std::to_string(p[i]);
    }
    return s;
}

TEST(ColorSpace, ConverterTableOfSinglePixels) {
    struct Case {
        const char* what;
        convert_t convert;
        // The fourth byte is mostly 9, a marker for where alpha goes: YCoCg keeps it in place,
        // CbCr_Y moves it to byte 2, and CoCg_Y drops it and has 0 there.
        byte in[4];
        const char* expected;
    };
    // Red gives Y = 255 / 4, rounded to 64, and Cg = 128 - 64 = 64. Back again, B = 64 - 127 + 64
    // = 1, so a round trip can be off by one. In the scaled rows byte 2 codes a divisor of code /
    // 8 + 1: with 8 the Co offset 64 becomes 32, so luma 100 turns into 132 and 68; with 24 the
    // offset -127 becomes -31, giving 69 and 131.
    const Case cases[] = {
        {"white to YCoCg", koColorSpace::ConvertRGBToYCoCg, {255, 255, 255, 9}, "255 128 128 9"},
        {"white to CoCg_Y", koColorSpace::ConvertRGBToCoCg_Y, {255, 255, 255, 9}, "128 128 0 255"},
        {"black to YCoCg", koColorSpace::ConvertRGBToYCoCg, {0, 0, 0, 9}, "0 128 128 9"},
        {"grey to YCoCg", koColorSpace::ConvertRGBToYCoCg, {128, 128, 128, 9}, "128 128 128 9"},
        {"grey to YCbCr", koColorSpace::ConvertRGBToYCbCr, {128, 128, 128, 9}, "128 128 128 9"},
        {"red to YCoCg", koColorSpace::ConvertRGBToYCoCg, {255, 0, 0, 9}, "64 255 64 9"},
        {"red back", koColorSpace::ConvertYCoCgToRGB, {64, 255, 64, 9}, "255 0 1 9"},
        {"blue to YCoCg", koColorSpace::ConvertRGBToYCoCg, {0, 0, 255, 9}, "64 1 64 9"},
        {"blue back", koColorSpace::ConvertYCoCgToRGB, {64, 1, 64, 9}, "1 0 255 9"},
        {"green to YCoCg", koColorSpace::ConvertRGBToYCoCg, {0, 255, 0, 9}, "128 128 255 9"},
        {"green back", koColorSpace::ConvertYCoCgToRGB, {128, 128, 255, 9}, "1 255 1 9"},
        {"blue to YCbCr", koColorSpace::ConvertRGBToYCbCr, {0, 0, 255, 9}, "29 255 107 9"},
        {"red to YCbCr", koColorSpace::ConvertRGBToYCbCr, {255, 0, 0, 9}, "76 85 255 9"},
        {"red to CbCr_Y", koColorSpace::ConvertRGBToCbCr_Y, {255, 0, 0, 9}, "85 255 9 76"},
        {"CoCg_Y back takes alpha from byte 2",
         koColorSpace::ConvertCoCg_YToRGB,
         {128, 128, 0, 255},
         "255 255 255 0"},
        {"CbCr_Y back keeps alpha", koColorSpace::ConvertCbCr_YToRGB, {85, 255, 9, 76}, "254 0 0 9"},
        {"scaled CoCg, scale 0", koColorSpace::ConvertCoCgSYToRGB, {128, 128, 0, 200}, "200 200 200 255"},
        {"scaled CoCg, scale 8", koColorSpace::ConvertCoCgSYToRGB, {192, 128, 8, 100}, "132 100 68 255"},
        {"scaled CoCg, scale 24", koColorSpace::ConvertCoCgSYToRGB, {1, 128, 24, 100}, "69 100 131 255"},
    };
    for (const Case& c : cases) {
        // Uninitialised, so a converter fits this table only if it writes all four bytes.
        byte out[4];
        c.convert(out, c.in, 1, 1);
        EXPECT_EQ(Px(out), c.expected) << c.what;
    }

    // The inverse YCbCr leaves the destination's alpha alone.
    const byte blue[4] = {29, 255, 107, 9};
    byte out[4] = {0, 0, 0, 77};
    koColorSpace::ConvertYCbCrToRGB(out, blue, 1, 1);
    EXPECT_EQ(Px(out), "0 0 254 77");
    const byte red[4] = {76, 85, 255, 9};
    koColorSpace::ConvertYCbCrToRGB(out, red, 1, 1);
    EXPECT_EQ(Px(out, 3), "254 0 0");
}

TEST(ColorSpace, InPlaceEqualsTwoBuffers) {
    // In place, a pixel has to be read in full before it is written. The 4:2:0 decoders also
    // expand six bytes to sixteen per 2 x 2 block, so their output could overrun input not yet
    // read.
    const convert_t converters[] = {
        koColorSpace::ConvertRGBToYCoCg,    koColorSpace::ConvertYCoCgToRGB,
        koColorSpace::ConvertRGBToCoCg_Y,   koColorSpace::ConvertCoCg_YToRGB,
        koColorSpace::ConvertCoCgSYToRGB,   koColorSpace::ConvertRGBToYCoCg420,
        koColorSpace::ConvertYCoCg420ToRGB, koColorSpace::ConvertRGBToYCbCr,
        koColorSpace::ConvertYCbCrToRGB,    koColorSpace::ConvertRGBToCbCr_Y,
        koColorSpace::ConvertCbCr_YToRGB,   koColorSpace::ConvertRGBToYCbCr420,
        koColorSpace::ConvertYCbCr420ToRGB, koColorSpace::ConvertRGBToMonochrome,
    };
    std::mt19937 rng(105);
    const int sizes[][2] = {{6, 4}, {8, 2}, {2, 6}, {1, 1}};
    for (const auto& size : sizes) {
        const int w = size[0];
        const int h = size[1];
        bytes image(w * h * 4);
        for (byte& b : image) {
            b = static_cast<byte>(rng());
        }
        for (size_t k = 0; k < sizeof(converters) / sizeof(converters[0]); k++) {
            // The separate destination starts as a copy, which is what the
            // in-place run sees in the bytes a converter leaves alone.
            bytes separate = image;
            converters[k](separate.data(), image.data(), w, h);
            bytes inPlace = image;
            converters[k](inPlace.data(), inPlace.data(), w, h);
            EXPECT_EQ(separate, inPlace) << "converter " << k << " at " << w << "x" << h;
        }
    }
}

TEST(ColorSpace, SubsampledLayouts) {
    // 2 x 2: six bytes, then the band's last two bytes untouched; the Co
    // bytes 255, 255, 255 and 254 average to 254.
    bytes image = {255, 0, 0, 1, 255, 0, 0, 2, 255, 0, 0, 3, 251, 0, 0, 4};
    // Four Y bytes come first, then one Co and one Cg. The last pixel's 251 / 4 gives Y 63 where
    // the others have 64; the 0xAA fill prints as 170.
    bytes out(16, 0xAA);
    koColorSpace::ConvertRGBToYCoCg420(out.data(), image.data(), 2, 2);
    EXPECT_EQ(Px(out.data(), 8), "64 64 64 63 254 64 170 170");
    bytes back(16, 0x11);
    koColorSpace::ConvertYCoCg420ToRGB(back.data(), out.data(), 2, 2);
    EXPECT_EQ(Px(back.data(), 4), "254 0 2 17");

    // Sizes below 2 write nothing when decoding; odd sizes keep to whole
    // blocks inside the image.
    bytes untouched(16, 0x33);
    koColorSpace::ConvertYCoCg420ToRGB(untouched.data(), out.data(), 1, 2);
    koColorSpace::ConvertYCbCr420ToRGB(untouched.data(), out.data(), 2, 1);
    EXPECT_EQ(untouched, bytes(16, 0x33));
    bytes odd(3 * 3 * 4, 7);
    bytes oddOut(3 * 3 * 4, 0x44);
    koColorSpace::ConvertRGBToYCbCr420(oddOut.data(), odd.data(), 3, 3);
    // A 3 x 3 image holds one whole block, which takes bytes 0 to 5, so byte 6 is the first that
    // must keep its fill.
    EXPECT_EQ(oddOut[6], 0x44);

    // With the usual luma weights these pixels come to about 254.9 and 0.7; the expected 254 and 0
    // show that the fraction is dropped, not rounded.
    const byte pixels[8] = {255, 255, 254, 0, 1, 1, 0, 0};
    byte mono[2];
    koColorSpace::ConvertRGBToMonochrome(mono, pixels, 2, 1);
    EXPECT_EQ(mono[0], 254);
    EXPECT_EQ(mono[1], 0);
    byte rgba[8] = {0, 0, 0, 5, 0, 0, 0, 6};
    koColorSpace::ConvertMonochromeToRGB(rgba, mono, 2, 1);
    EXPECT_EQ(Px(rgba, 8), "254 254 254 5 0 0 0 6");
}

TEST(ColorSpace, StereographicHeightMaps) {
    // The forward conversion takes its work array from the engine's heap,
    // which reports through the engine's services.
    koTestServices services;
    koMath::Init();
    // A flat height map gives upright normals whatever the scale.
    const bytes flat(3 * 2, 77);
    bytes normals(3 * 2 * 4);
    koColorSpace::ConvertStereographicHeightMapToNormalMap(normals.data(), flat.data(), 3, 2, 12.0f);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(Px(&normals[i * 4]), "128 128 255 255");
    }

    // With scale 25.5, ten steps above the right neighbour is X = 1.
    const byte ramp[4] = {10, 0, 10, 0};
    // A slope of 1 projects to Z = (1 - 1) / (1 + 1) = 0, hence byte 128 for Z as well as for Y.
    koColorSpace::ConvertStereographicHeightMapToNormalMap(normals.data(), ramp, 2, 2, 25.5f);
    EXPECT_EQ(Px(&normals[0]), "255 128 128 255");
    const byte dip[4] = {0, 10, 0, 10};
    koColorSpace::ConvertStereographicHeightMapToNormalMap(normals.data(), dip, 2, 2, 25.5f);
    EXPECT_EQ(Px(&normals[0]), "0 128 128 255");

    // The scale is an output here: the starting 5 is overwritten, and a single pixel has no height
    // range, so both results are 0.
    float scale = 5.0f;
    byte height = 99;
    const byte up[4] = {128, 128, 255, 255};
    koColorSpace::ConvertNormalMapToStereographicHeightMap(&height, up, 1, 1, scale);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(scale, 0.0f);
    // Width 0 leaves no pixels to visit, yet scale is still written, so its value is no usable
    // range after an empty map.
    koColorSpace::ConvertNormalMapToStereographicHeightMap(&height, up, 0, 4, scale);
    EXPECT_EQ(scale, -2e30f);

    // A normal map leaning one way integrates to a ramp, and the ramp's
    // normals lean the same way again. A normal pointing straight down
    // (z byte 0) has no slope and must not poison the field.
    const int w = 8;
    const int h = 4;
    bytes lean(w * h * 4);
    for (int i = 0; i < w * h; i++) {
        lean[i * 4 + 0] = 100;
        lean[i * 4 + 1] = 128;
        lean[i * 4 + 2] = 250;
        lean[i * 4 + 3] = 255;
    }
    lean[(2 * w + 3) * 4 + 2] = 0;
    bytes heights(w * h);
    koColorSpace::ConvertNormalMapToStereographicHeightMap(heights.data(), lean.data(), w, h, scale);
    EXPECT_GT(scale, 0.0f);
    EXPECT_LT(heights[0], heights[w - 1]);
    bytes again(w * h * 4);
    // The heights are stored as bytes stretched over their range, so they need the scale returned
    // with them to give back the original slopes.
    koColorSpace::ConvertStereographicHeightMapToNormalMap(again.data(), heights.data(), w, h, scale);
    // Column 2 of row 1, a neighbour of the downward normal at column 3 of row 2.
    EXPECT_LT(again[(w + 2) * 4], 128);
}

}  // namespace
