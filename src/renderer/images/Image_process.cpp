/*
 * Resizes, halves, flips, transposes and tints blocks of 4-byte pixels. The two resamplers and the
 * two mip filters leave their input alone and write into a new block from AllocPixels, while the
 * flips, the transpose and the blend change the caller's block. R_MipMap and R_MipMapWithGamma
 * pass MipMapWalk their averaging as a pair of lambdas, so both choose the same source pixels.
 * Nothing is kept between calls; the gamma table is constant.
 */
#include "renderer/images/Image_process.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "renderer/images/RenderAlloc.h"

// (i / 255) ^ 2.2 as six-decimal data; the cache's stored mips depend on
// these exact values, so they are not recomputed.
const float mip_gammaTable[256] = {
    0.000000f, 0.000005f, 0.000023f, 0.000057f, 0.000107f, 0.000175f, 0.000262f, 0.000367f, 0.000493f,
    0.000638f, 0.000805f, 0.000992f, 0.001202f, 0.001433f, 0.001687f, 0.001963f, 0.002263f, 0.002586f,
    0.002932f, 0.003303f, 0.003697f, 0.004116f, 0.004560f, 0.005028f, 0.005522f, 0.006041f, 0.006585f,
    0.007155f, 0.007751f, 0.008373f, 0.009021f, 0.009696f, 0.010398f, 0.011126f, 0.011881f, 0.012664f,
    0.013473f, 0.014311f, 0.015175f, 0.016068f, 0.016988f, 0.017936f, 0.018913f, 0.019918f, 0.020951f,
    0.022013f, 0.023104f, 0.024223f, 0.025371f, 0.026549f, 0.027755f, 0.028991f, 0.030257f, 0.031551f,
    0.032876f, 0.034230f, 0.035614f, 0.037029f, 0.038473f, 0.039947f, 0.041452f, 0.042987f, 0.044553f,
    0.046149f, 0.047776f, 0.049433f, 0.051122f, 0.052842f, 0.054592f, 0.056374f, 0.058187f, 0.060032f,
    0.061907f, 0.063815f, 0.065754f, 0.067725f, 0.069727f, 0.071761f, 0.073828f, 0.075926f, 0.078057f,
    0.080219f, 0.082414f, 0.084642f, 0.086901f, 0.089194f, 0.091518f, 0.093876f, 0.096266f, 0.098689f,
    0.101145f, 0.103634f, 0.106156f, 0.108711f, 0.111299f, 0.113921f, 0.116576f, 0.119264f, 0.121986f,
    0.124741f, 0.127530f, 0.130352f, 0.133209f, 0.136099f, 0.139022f, 0.141980f, 0.144972f, 0.147998f,
    0.151058f, 0.154152f, 0.157281f, 0.160444f, 0.163641f, 0.166872f, 0.170138f, 0.173439f, 0.176774f,
    0.180144f, 0.183549f, 0.186989f, 0.190463f, 0.193972f, 0.197516f, 0.201096f, 0.204710f, 0.208360f,
    0.212044f, 0.215764f, 0.219520f, 0.223310f, 0.227137f, 0.230998f, 0.234895f, 0.238828f, 0.242796f,
    0.246800f, 0.250840f, 0.254916f, 0.259027f, 0.263175f, 0.267358f, 0.271577f, 0.275833f, 0.280124f,
    0.284452f, 0.288816f, 0.293216f, 0.297653f, 0.302126f, 0.306635f, 0.311181f, 0.315763f, 0.320382f,
    0.325037f, 0.329729f, 0.334458f, 0.339223f, 0.344026f, 0.348865f, 0.353741f, 0.358654f, 0.363604f,
    0.368591f, 0.373615f, 0.378676f, 0.383775f, 0.388910f, 0.394083f, 0.399293f, 0.404541f, 0.409826f,
    0.415148f, 0.420508f, 0.425905f, 0.431340f, 0.436813f, 0.442323f, 0.447871f, 0.453456f, 0.459080f,
    0.464741f, 0.470440f, 0.476177f, 0.481952f, 0.487765f, 0.493616f, 0.499505f, 0.505432f, 0.511398f,
    0.517401f, 0.523443f, 0.529523f, 0.535642f, 0.541798f, 0.547994f, 0.554227f, 0.560499f, 0.566810f,
    0.573159f, 0.579547f, 0.585973f, 0.592438f, 0.598942f, 0.605484f, 0.612066f, 0.618686f, 0.625345f,
    0.632043f, 0.638779f, 0.645555f, 0.652370f, 0.659224f, 0.666117f, 0.673049f, 0.680020f, 0.687031f,
    0.694081f, 0.701169f, 0.708298f, 0.715465f, 0.722672f, 0.729919f, 0.737205f, 0.744530f, 0.751895f,
    0.759300f, 0.766744f, 0.774227f, 0.781751f, 0.789314f, 0.796917f, 0.804559f, 0.812241f, 0.819964f,
    0.827726f, 0.835528f, 0.843370f, 0.851252f, 0.859174f, 0.867136f, 0.875138f, 0.883180f, 0.891262f,
    0.899384f, 0.907547f, 0.915750f, 0.923993f, 0.932277f, 0.940601f, 0.948965f, 0.957370f, 0.965815f,
    0.974300f, 0.982826f, 0.991393f, 1.000000f,
};

// The product is formed in 64 bits but the allocator is given an int, so width * height * 4 must
// fit one: 23170 x 23170 comes to 2147395600 bytes and just fits. Nothing here fills the block.
static byte* AllocPixels(int64_t width, int64_t height) {
    const int64_t bytes = width * height * 4;
    return static_cast<byte*>(R_StaticAlloc(static_cast<int>(bytes)));
}

// Picks one source pixel for each output pixel, with no averaging. Rows are sampled a quarter of
// the way into the output row, columns at the left edge of the output column. Going from 4 rows to
// 2, 0.25 * 4 / 2 = 0.5 and 1.25 * 4 / 2 = 2.5 truncate to source rows 0 and 2. The offset is
// below 1, so the row stays below inHeight.
byte* R_Dropsample(const byte* in, int inWidth, int inHeight, int outWidth, int outHeight) {
    const int64_t w = outWidth > 0 ? outWidth : 0;
    const int64_t h = outHeight > 0 ? outHeight : 0;
    byte* out = AllocPixels(w, h);
    if (outWidth <= 0 || outHeight <= 0) {
        return out;
    }
    byte* o = out;
    for (int i = 0; i < outHeight; i++) {
        const int r = static_cast<int>((static_cast<double>(i) + 0.25) * inHeight / outHeight);
        const byte* row = in + static_cast<int64_t>(r) * inWidth * 4;
        for (int j = 0; j < outWidth; j++) {
            // The product is taken in 64 bits because j * inWidth can pass the int range; the
            // quotient stays below inWidth since j is below outWidth.
            const int64_t c = (static_cast<int64_t>(j) * inWidth) / outWidth;
            std::memcpy(o, row + c * 4, 4);
            o += 4;
        }
    }
    return out;
}

// Averages four source pixels for each output pixel, taken at the quarter and three-quarter points
// of its area in both directions. It reads just those four however far the image shrinks, so a
// reduction of more than 2 to 1 skips source pixels.
byte* R_ResampleTexture(const byte* in, int inWidth, int inHeight, int outWidth, int outHeight) {
    // The column tables p1 and p2 hold 4096 entries, so a larger request is cut. The returned
    // block then has the cut size, which a caller must allow for when it reads the result.
    if (outWidth > 4096) {
        outWidth = 4096;
    }
    if (outHeight > 4096) {
        outHeight = 4096;
    }
    byte* out = AllocPixels(outWidth > 0 ? outWidth : 0, outHeight > 0 ? outHeight : 0);
    // This has to come before the step is computed, which divides by outWidth. With an empty
    // source the block is returned at its full size but without being written here.
    if (outWidth <= 0 || outHeight <= 0 || inWidth <= 0 || inHeight <= 0) {
        return out;
    }
    uint32_t p1[4096], p2[4096];
    // Wide sources overflow the 16.16 step in 32 bits; the 64-bit step keeps
    // every narrower source exactly as before.
    const uint32_t step = static_cast<uint32_t>((static_cast<int64_t>(inWidth) * 65536) / outWidth);
    // Column positions are 16.16 fixed point, and the tables hold byte offsets, hence the factor
    // 4. Going from 512 to 256 the step is 131072: p1 starts at 32768 and gives columns 0, 2, 4,
    // while p2 starts at 98304 and gives 1, 3, 5, so each output pixel covers its own pair.
    uint32_t frac = step >> 2;
    for (int j = 0; j < outWidth; j++) {
        p1[j] = 4 * (frac >> 16);
        frac += step;
    }
    frac = 3 * (step >> 2);
    for (int j = 0; j < outWidth; j++) {
        p2[j] = 4 * (frac >> 16);
        frac += step;
    }
    byte* o = out;
    for (int i = 0; i < outHeight; i++) {
        const int rowA = static_cast<int>((static_cast<float>(i) + 0.25f) * inHeight / outHeight);
        const int rowB = static_cast<int>((static_cast<float>(i) + 0.75f) * inHeight / outHeight);
        const byte* inrow = in + static_cast<int64_t>(inWidth) * rowA * 4;
        const byte* inrow2 = in + static_cast<int64_t>(inWidth) * rowB * 4;
        for (int j = 0; j < outWidth; j++) {
            const byte* a = inrow + p1[j];
            const byte* b = inrow + p2[j];
            const byte* c = inrow2 + p1[j];
            const byte* d = inrow2 + p2[j];
            for (int k = 0; k < 4; k++) {
                o[k] = static_cast<byte>((a[k] + b[k] + c[k] + d[k]) >> 2);
            }
            o += 4;
        }
    }
    return out;
}

// Both mip filters visit the source the same way: one pointer moves two
// pixels an output pixel and a further row after each output row, so for an
// even width output pixel (x, y) averages the 2 x 2 block at (2x, 2y), and
// for an odd width the last column is never read and each later row starts
// one pixel earlier.
template <typename Filter4, typename Filter2>
static byte* MipMapWalk(const byte* in, int width, int height, Filter4 filter4, Filter2 filter2) {
    // A 1 x 1 image has no smaller level, so null can serve as the end of a mip chain. Empty sizes
    // give null as well, and nothing is allocated in either case.
    if (width < 1 || height < 1 || width + height == 2) {
        return nullptr;
    }
    const int w = width >> 1;
    const int h = height >> 1;
    if (w >= 1 && h >= 1) {
        byte* out = AllocPixels(w, h);
        byte* o = out;
        const int64_t pitch = static_cast<int64_t>(width) * 4;
        const byte* s = in;
        for (int y = 0; y < h; y++, s += pitch) {
            for (int x = 0; x < w; x++, s += 8, o += 4) {
                filter4(o, s, s + 4, s + pitch, s + pitch + 4);
            }
        }
        return out;
    }
    // One side is 1 here, so the source pixels lie one after another in memory whether they form a
    // row or a column, and one loop serves both. A 1 x 8 column gives 4 pixels from the pairs (0,
    // 1), (2, 3) and so on; an odd last pixel is dropped.
    const int n = (w >= 1 ? width : height) >> 1;
    byte* out = AllocPixels(n, 1);
    for (int k = 0; k < n; k++) {
        filter2(out + k * 4, in + k * 8, in + k * 8 + 4);
    }
    return out;
}

// Averages the stored bytes directly, alpha included, and drops the fraction: two pixels of 255
// and two of 0 give 510 >> 2 = 127.
byte* R_MipMap(const byte* in, int width, int height) {
    return MipMapWalk(
        in, width, height,
        [](byte* o, const byte* a, const byte* b, const byte* c, const byte* d) {
            for (int k = 0; k < 4; k++) {
                o[k] = static_cast<byte>((a[k] + b[k] + c[k] + d[k]) >> 2);
            }
        },
        [](byte* o, const byte* a, const byte* b) {
            for (int k = 0; k < 4; k++) {
                o[k] = static_cast<byte>((a[k] + b[k]) >> 1);
            }
        });
}

// Undoes the 2.2 power of the gamma table, as 0.4545 is 1 / 2.2. The result is truncated, then
// clamped so that the cast to a byte cannot wrap.
static byte GammaByte(float linear) {
    const int v = static_cast<int>(powf(linear, 0.45454544f) * 255.0f);
    return static_cast<byte>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Averages in linear light: each byte goes through the gamma table, and the mean is turned back by
// GammaByte. Two pixels of 255 and two of 0 have a mean of 0.5, which gives 186 where R_MipMap
// gives 127. Alpha takes the same path as the colours.
byte* R_MipMapWithGamma(const byte* in, int width, int height) {
    return MipMapWalk(
        in, width, height,
        [](byte* o, const byte* a, const byte* b, const byte* c, const byte* d) {
            for (int k = 0; k < 4; k++) {
                float sum = mip_gammaTable[a[k]];
                sum += mip_gammaTable[b[k]];
                sum += mip_gammaTable[c[k]];
                sum += mip_gammaTable[d[k]];
                o[k] = GammaByte(sum * 0.25f);
            }
        },
        [](byte* o, const byte* a, const byte* b) {
            for (int k = 0; k < 4; k++) {
                float sum = mip_gammaTable[a[k]];
                sum += mip_gammaTable[b[k]];
                o[k] = GammaByte(sum * 0.5f);
            }
        });
}

// Swaps whole pixels as 32-bit words, so data must be aligned for uint32_t. With a width of 5,
// columns 0 and 4 and then 1 and 3 change places, and the middle column stays.
void R_HorizontalFlip(byte* data, int width, int height) {
    if (width < 2) {
        return;
    }
    uint32_t* p = reinterpret_cast<uint32_t*>(data);
    for (int i = 0; i < height; i++) {
        uint32_t* row = p + static_cast<int64_t>(i) * width;
        for (int j = 0; j < width / 2; j++) {
            const uint32_t t = row[j];
            row[j] = row[width - 1 - j];
            row[width - 1 - j] = t;
        }
    }
}

// Swaps rows from the outside inwards through a small stack buffer, so no width needs a heap
// block. A row of 300 pixels is 1200 bytes and moves in pieces of 1024 and 176. The middle row of
// an odd height stays.
void R_VerticalFlip(byte* data, int width, int height) {
    if (height < 2 || width < 1) {
        return;
    }
    const size_t pitch = static_cast<size_t>(width) * 4;
    byte tmp[1024];
    for (int j = 0; j < height / 2; j++) {
        byte* a = data + pitch * j;
        byte* b = data + pitch * (height - 1 - j);
        for (size_t done = 0; done < pitch; done += sizeof(tmp)) {
            const size_t n = pitch - done < sizeof(tmp) ? pitch - done : sizeof(tmp);
            std::memcpy(tmp, a + done, n);
            std::memcpy(a + done, b + done, n);
            std::memcpy(b + done, tmp, n);
        }
    }
}

// The pixel at column x, row y moves to column y, row x. It goes through a temporary block, since
// writing straight into data would overwrite pixels still to be read. The width is also taken as
// the height.
void R_RotatePic(byte* data, int width) {
    if (width < 1) {
        return;
    }
    const int64_t count = static_cast<int64_t>(width) * width;
    uint32_t* temp = static_cast<uint32_t*>(R_StaticAlloc(static_cast<int>(count * 4)));
    const uint32_t* src = reinterpret_cast<const uint32_t*>(data);
    for (int y = 0; y < width; y++) {
        for (int x = 0; x < width; x++) {
            temp[static_cast<int64_t>(x) * width + y] = src[static_cast<int64_t>(y) * width + x];
        }
    }
    std::memcpy(data, temp, static_cast<size_t>(count * 4));
    R_StaticFree(temp);
}

// Weights the colour by 255 - a and the blend colour by a, then divides by 512, so results lie
// between 0 and 127: with a = 0 a byte of 200 becomes 51000 >> 9 = 99. The alpha of the pixels is
// left as it was.
void R_BlendOverTexture(byte* data, int pixelCount, const byte blend[4]) {
    const int a = blend[3];
    const int inverse = 255 - a;
    for (int i = 0; i < pixelCount; i++, data += 4) {
        for (int k = 0; k < 3; k++) {
            data[k] = static_cast<byte>((data[k] * inverse + blend[k] * a) >> 9);
        }
    }
}
