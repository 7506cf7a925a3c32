/*
 * Converts four-byte pixels between RGB and luma-chroma layouts, packs them as 4:2:0, reduces them
 * to gray, and turns normal maps into height maps and back. Small helpers do the arithmetic for
 * one pixel, with chroma stored as a byte biased by 128, and the converters around them settle
 * byte order and alpha. To420 and From420 take such a helper as an argument, so YCoCg and YCbCr
 * share one block layout. The height map pair is linked by scale, which the forward conversion
 * returns and the inverse needs. No state is kept between calls.
 */
#include "renderer/compression/ColorSpace.h"

#include <climits>

#include "library/Heap.h"
#include "library/math/Math.h"

namespace {

inline int Clamp(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
inline int Saturate(int v) {
    // Byte input needs only the upper limit: chroma runs from -127 to 128 before the bias, so from
    // 1 to 256 after it, and just 256 has to be cut.
    return v > 255 ? 255 : v;
}

int64_t PixelCount(int width, int height) {
    // Widened before multiplying, since 65536 by 65536 no longer fits an int. A zero side gives 0,
    // and the loops over it do not run.
    return static_cast<int64_t>(width) * static_cast<int64_t>(height);
}

// Forward YCoCg of one pixel: Y and the two saturated chroma bytes.
inline void RGBToYCoCg(int r, int g, int b, int& y, int& co, int& cg) {
    // The + 2 rounds the division by 4, and the shift has to round negative sums down. For (200,
    // 100, 50), y is 452 >> 2 = 113, co is (302 >> 2) + 128 = 203 and cg is (-48 >> 2) + 128 =
    // 116.
    y = (r + 2 * g + b + 2) >> 2;
    co = Saturate(((2 * (r - b) + 2) >> 2) + 128);
    cg = Saturate(((2 * g - r - b + 2) >> 2) + 128);
}

// Undoes RGBToYCoCg up to rounding: 113, 203, 116 gives co 75 and cg -12, hence (200, 101, 50).
// The clamp catches sums that rounded or averaged chroma pushes past a byte. The fourth byte is
// left to the caller.
inline void YCoCgToRGB(int y, int coByte, int cgByte, byte* out) {
    const int co = coByte - 128;
    const int cg = cgByte - 128;
    out[0] = static_cast<byte>(Clamp(y + co - cg));
    out[1] = static_cast<byte>(Clamp(y + cg));
    out[2] = static_cast<byte>(Clamp(y - co - cg));
}

inline void RGBToYCbCr(int r, int g, int b, int& y, int& cb, int& cr) {
    // Fixed point with 16 fraction bits, where 32768 is the half that rounds. The Y weights sum to
    // 65536, so a gray of v gives exactly v; each chroma row sums to 0, so gray gives 128.
    y = (19595 * r + 38470 * g + 7471 * b + 32768) >> 16;
    cb = Saturate(((-11059 * r - 21709 * g + 32768 * b + 32768) >> 16) + 128);
    cr = Saturate(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
}

// The three offsets that a Cb, Cr pair adds to Y.
inline void CbCrOffsets(int cbByte, int crByte, int* offsets) {
    const int cb = cbByte - 128;
    const int cr = crByte - 128;
    // The offsets do not depend on Y, which lets From420 work them out once for four pixels. Cb
    // 128 and Cr 228 give 140, -71 and 0 for red, green and blue.
    offsets[0] = (91881 * cr + 32768) >> 16;
    offsets[1] = (-22554 * cb - 46802 * cr + 32768) >> 16;
    offsets[2] = (116130 * cb + 32768) >> 16;
}

// The chroma part of YCoCgToRGB on its own, in the form that From420 calls.
inline void CoCgOffsets(int coByte, int cgByte, int* offsets) {
    const int co = coByte - 128;
    const int cg = cgByte - 128;
    offsets[0] = co - cg;
    offsets[1] = cg;
    offsets[2] = -co - cg;
}

// One forward 4:2:0 pass; toYCC gives Y and the two chroma bytes.
template <typename F>
void To420(byte* dst, const byte* src, int width, int height, F toYCC) {
    if (width <= 0 || height <= 0) {
        return;
    }
    // Halving rounds down, so an odd last row or column is not stored.
    for (int k = 0; k < height / 2; k++) {
        for (int j = 0; j < width / 2; j++) {
            int ys[4];
            int c1 = 0;
            int c2 = 0;
            for (int p = 0; p < 4; p++) {
                // The low bit of p picks the column and the high bit the row, so the Y values go
                // top left, top right, bottom left, bottom right.
                const size_t row = static_cast<size_t>(2 * k + (p >> 1));
                const byte* s = src + (row * width + 2 * j + (p & 1)) * 4;
                int a;
                int b;
                toYCC(s[0], s[1], s[2], ys[p], a, b);
                c1 += a;
                c2 += b;
            }
            // A block takes 6 bytes, but block rows start 4 * width bytes apart, which leaves a
            // gap after each. At width 8, block j = 2 of row k = 1 starts at 32 + 12 = 44, while
            // its pixels start at 80. Writing stays behind the pixels still to be read, so dst may
            // be src. From420 must use the same address formula.
            byte* d = dst + static_cast<size_t>(4) * width * k + 6 * static_cast<size_t>(j);
            d[0] = static_cast<byte>(ys[0]);
            d[1] = static_cast<byte>(ys[1]);
            d[2] = static_cast<byte>(ys[2]);
            d[3] = static_cast<byte>(ys[3]);
            // Four bytes sum to at most 1020, so the average fits a byte; it rounds down.
            d[4] = static_cast<byte>(c1 >> 2);
            d[5] = static_cast<byte>(c2 >> 2);
        }
    }
}

// The inverse, from the last block back, so it can expand in place.
template <typename F>
void From420(byte* dst, const byte* src, int width, int height, F offsetsOf) {
    if (width < 2 || height < 2) {
        return;
    }
    // In place, going forward would destroy packed data: the first block writes pixel bytes 0 to
    // 7, while the second block is packed from byte 6 on.
    for (int k = height / 2 - 1; k >= 0; k--) {
        for (int j = width / 2 - 1; j >= 0; j--) {
            const byte* s = src + static_cast<size_t>(4) * width * k + 6 * static_cast<size_t>(j);
            // Copied out before any pixel is written, because in place the first block and its
            // first pixels share an address.
            const int ys[4] = {s[0], s[1], s[2], s[3]};
            int offsets[3];
            offsetsOf(s[4], s[5], offsets);
            for (int p = 0; p < 4; p++) {
                const size_t row = static_cast<size_t>(2 * k + (p >> 1));
                byte* d = dst + (row * width + 2 * j + (p & 1)) * 4;
                // Alpha is not written and keeps what dst held, as do the pixels of an odd last
                // row or column.
                for (int c = 0; c < 3; c++) {
                    d[c] = static_cast<byte>(Clamp(ys[p] + offsets[c]));
                }
            }
        }
    }
}

}  // namespace

//---------------------------------------------------------------------------
// YCoCg
//---------------------------------------------------------------------------

void koColorSpace::ConvertRGBToYCoCg(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        byte* d = dst + i * 4;
        int y;
        int co;
        int cg;
        RGBToYCoCg(s[0], s[1], s[2], y, co, cg);
        // Alpha and the helper's results sit in locals before d is written, so dst may be the same
        // buffer as src.
        const byte a = s[3];
        d[0] = static_cast<byte>(y);
        d[1] = static_cast<byte>(co);
        d[2] = static_cast<byte>(cg);
        d[3] = a;
    }
}

void koColorSpace::ConvertYCoCgToRGB(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        const int y = s[0];
        const int co = s[1];
        const int cg = s[2];
        const byte a = s[3];
        byte* d = dst + i * 4;
        YCoCgToRGB(y, co, cg, d);
        d[3] = a;
    }
}

void koColorSpace::ConvertRGBToCoCg_Y(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        byte* d = dst + i * 4;
        int y;
        int co;
        int cg;
        RGBToYCoCg(s[0], s[1], s[2], y, co, cg);
        d[0] = static_cast<byte>(co);
        d[1] = static_cast<byte>(cg);
        // Alpha is not stored in this layout. ConvertCoCgSYToRGB reads its chroma scale from this
        // byte, and 0 there stands for a scale of 1, so it can read these pixels too.
        d[2] = 0;
        d[3] = static_cast<byte>(y);
    }
}

void koColorSpace::ConvertCoCg_YToRGB(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        const int co = s[0];
        const int cg = s[1];
        // Byte 2 counts as alpha here; pixels that carry a chroma scale in it belong to
        // ConvertCoCgSYToRGB.
        const byte a = s[2];
        const int y = s[3];
        byte* d = dst + i * 4;
        YCoCgToRGB(y, co, cg, d);
        d[3] = a;
    }
}

void koColorSpace::ConvertCoCgSYToRGB(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        // Byte 2 tells how far the chroma was enlarged, in eighths above 1: 0 means 1, 8 means 2
        // and 24 means 4. With 24, a Co byte of 228 becomes 100 * 0.25 = 25.
        const float r = 1.0f / (s[2] * 0.125f + 1.0f);
        // The bias marks zero chroma, so it comes off before scaling and goes back on below
        // because YCoCgToRGB subtracts it again. The cast truncates toward zero, treating both
        // signs alike.
        const int co = static_cast<int>((s[0] - 128) * r);
        const int cg = static_cast<int>((s[1] - 128) * r);
        const int y = s[3];
        byte* d = dst + i * 4;
        YCoCgToRGB(y, co + 128, cg + 128, d);
        // The scale occupies byte 2, so there is no alpha to restore and the pixel comes out
        // opaque.
        d[3] = 255;
    }
}

void koColorSpace::ConvertRGBToYCoCg420(byte* dst, const byte* src, int width, int height) {
    // Alpha has no place in the blocks and is lost. A dst of 4 * width * (height / 2) bytes is
    // enough.
    To420(dst, src, width, height, RGBToYCoCg);
}

void koColorSpace::ConvertYCoCg420ToRGB(byte* dst, const byte* src, int width, int height) {
    // The offsets must belong to the color space used when packing, since the block layout is the
    // same for YCbCr and does not tell them apart.
    From420(dst, src, width, height, CoCgOffsets);
}

//---------------------------------------------------------------------------
// YCbCr
//---------------------------------------------------------------------------

void koColorSpace::ConvertRGBToYCbCr(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        byte* d = dst + i * 4;
        int y;
        int cb;
        int cr;
        RGBToYCbCr(s[0], s[1], s[2], y, cb, cr);
        const byte a = s[3];
        d[0] = static_cast<byte>(y);
        d[1] = static_cast<byte>(cb);
        d[2] = static_cast<byte>(cr);
        d[3] = a;
    }
}

void koColorSpace::ConvertYCbCrToRGB(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        // Y and the offsets are taken out before d is written, so this works in place. Byte 3 is
        // not written: in place the pixel keeps its alpha, and a separate dst keeps its own.
        const int y = s[0];
        int offsets[3];
        CbCrOffsets(s[1], s[2], offsets);
        byte* d = dst + i * 4;
        for (int c = 0; c < 3; c++) {
            d[c] = static_cast<byte>(Clamp(y + offsets[c]));
        }
    }
}

void koColorSpace::ConvertRGBToCbCr_Y(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        byte* d = dst + i * 4;
        int y;
        int cb;
        int cr;
        RGBToYCbCr(s[0], s[1], s[2], y, cb, cr);
        // Alpha moves to byte 2 and Y takes its place in byte 3, unlike ConvertRGBToCoCg_Y, which
        // puts 0 in byte 2.
        const byte a = s[3];
        d[0] = static_cast<byte>(cb);
        d[1] = static_cast<byte>(cr);
        d[2] = a;
        d[3] = static_cast<byte>(y);
    }
}

void koColorSpace::ConvertCbCr_YToRGB(byte* dst, const byte* src, int width, int height) {
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = src + i * 4;
        int offsets[3];
        CbCrOffsets(s[0], s[1], offsets);
        const byte a = s[2];
        const int y = s[3];
        byte* d = dst + i * 4;
        for (int c = 0; c < 3; c++) {
            d[c] = static_cast<byte>(Clamp(y + offsets[c]));
        }
        // Byte 3 held Y, which had to be copied out before alpha takes its place.
        d[3] = a;
    }
}

void koColorSpace::ConvertRGBToYCbCr420(byte* dst, const byte* src, int width, int height) {
    To420(dst, src, width, height, RGBToYCbCr);
}

void koColorSpace::ConvertYCbCr420ToRGB(byte* dst, const byte* src, int width, int height) {
    From420(dst, src, width, height, CbCrOffsets);
}

//---------------------------------------------------------------------------
// Monochrome
//---------------------------------------------------------------------------

void koColorSpace::ConvertRGBToMonochrome(byte* mono, const byte* rgba, int width, int height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        const byte* s = rgba + i * 4;
        // An even average, not the weighted Y of the conversions above. The sum is at most 765, so
        // the result fits a byte. Reading at i * 4 never falls behind writing at i, so both may
        // share one buffer.
        mono[i] = static_cast<byte>((s[0] + s[1] + s[2]) / 3);
    }
}

void koColorSpace::ConvertMonochromeToRGB(byte* rgba, const byte* mono, int width, int height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t n = PixelCount(width, height);
    for (int64_t i = 0; i < n; i++) {
        byte* d = rgba + i * 4;
        // Alpha is not set. The buffers must not share a start: pixel 0 would overwrite bytes 1
        // and 2 before they are read as mono.
        d[0] = d[1] = d[2] = mono[i];
    }
}

//---------------------------------------------------------------------------
// Stereographic height maps
//---------------------------------------------------------------------------

namespace {

// Takes a byte to the range 0 to 2, from which the callers subtract 1. No byte decodes to exactly
// zero; 128 gives about 0.004.
const float BYTE_TO_UNIT = 2.0f / 255.0f;

// Stereographic projection of a decoded normal, as a slope. A normal that
// points straight down (z byte 0) has no projection; it counts as flat.
inline float Slope(int component, int z) {
    const float n = component * BYTE_TO_UNIT - 1.0f;
    // The divisor is 1 + z, as for a projection from the pole (0, 0, -1). Component 255 with z
    // byte 128 gives 1 / 1.004, about 0.996.
    const float d = (z * BYTE_TO_UNIT - 1.0f) + 1.0f;
    return d != 0.0f ? n / d : 0.0f;
}

// Truncates toward zero and clamps to a byte; anything not a number is 0.
inline byte ClampToByte(float v) {
    if (!(v > 0.0f)) {
        return 0;
    }
    // Checked before the cast, because converting a float outside the range of int is undefined.
    if (v >= 255.0f) {
        return 255;
    }
    return static_cast<byte>(static_cast<int>(v));
}

}  // namespace

void koColorSpace::ConvertNormalMapToStereographicHeightMap(byte* heightMap, const byte* normalMap, int width,
                                                            int height, float& scale) {
    // Both sides are tested because two negative ones would multiply to a positive count.
    const int64_t n = width > 0 && height > 0 ? PixelCount(width, height) : 0;
    if (n * static_cast<int64_t>(sizeof(float)) > INT_MAX) {
        // Larger than any allocation the heap takes: nothing to integrate.
        scale = 0.0f;
        return;
    }
    float* work = static_cast<float*>(Mem_Alloc(static_cast<int>(n * sizeof(float)), 2));
    for (int64_t i = 0; i < n; i++) {
        work[i] = 0.0f;
    }
    auto H = [work, width](int x, int y) -> float& { return work[static_cast<size_t>(y) * width + x]; };
    auto sx = [normalMap, width](int x, int y) {
        const byte* p = normalMap + (static_cast<size_t>(y) * width + x) * 4;
        return Slope(p[0], p[2]);
    };
    auto sy = [normalMap, width](int x, int y) {
        const byte* p = normalMap + (static_cast<size_t>(y) * width + x) * 4;
        return Slope(p[1], p[2]);
    };

    if (n > 0) {
        // Heights are found by relaxation: sweeps to the right, down, left and up each set a pixel
        // to f parts of what its neighbour and the slope predict plus e parts of its old value.
        // Working in place carries a change across the whole map in one sweep. f and e sum to 1,
        // and f falls from 0.9 to about 0.66 in the last pass, so later passes disturb less.
        float f = 0.9f;
        float e = 0.1f;
        for (int pass = 0; pass < 32; pass++) {
            if (width >= 2) {
                for (int y = 0; y < height; y++) {
                    for (int x = 1; x < width; x++) {
                        // A positive slope means that height falls toward larger x, hence minus
                        // here and plus on the way back. Over a zero map with slope 0.5, x = 1
                        // gets -0.45 and x = 2 gets (-0.45 - 0.5) * 0.9 = -0.855.
                        H(x, y) = (H(x - 1, y) - sx(x, y)) * f + H(x, y) * e;
                    }
                }
            }
            if (height >= 2) {
                for (int y = 1; y < height; y++) {
                    for (int x = 0; x < width; x++) {
                        H(x, y) = (H(x, y - 1) - sy(x, y)) * f + H(x, y) * e;
                    }
                }
            }
            if (width >= 2) {
                for (int y = 0; y < height; y++) {
                    for (int x = width - 2; x >= 0; x--) {
                        // Like the other sweeps, this uses the slope of the pixel being written,
                        // not that of its neighbour.
                        H(x, y) = (H(x + 1, y) + sx(x, y)) * f + H(x, y) * e;
                    }
                }
            }
            if (height >= 2) {
                for (int y = height - 2; y >= 0; y--) {
                    for (int x = 0; x < width; x++) {
                        H(x, y) = (H(x, y + 1) + sy(x, y)) * f + H(x, y) * e;
                    }
                }
            }
            f = f * 0.99f;
            e = 1.0f - f;
        }
    }

    float maxValue = -koMath::INFINITY;
    float minValue = koMath::INFINITY;
    for (int64_t i = 0; i < n; i++) {
        if (work[i] > maxValue) {
            maxValue = work[i];
        }
        if (work[i] < minValue) {
            minValue = work[i];
        }
    }
    // Stretching to bytes loses the true range, so it is handed back for the inverse to restore
    // the steepness.
    scale = maxValue - minValue;
    if (n > 0) {
        // A level map would divide by zero below. It becomes all 0 with a scale of 0, from which
        // the inverse makes flat normals.
        if (maxValue == minValue) {
            for (int64_t i = 0; i < n; i++) {
                heightMap[i] = 0;
            }
        } else {
            // For heights from -0.5 to 1.5, t is 127.5, and a height of 0.5 becomes 127.5, cut to
            // 127.
            const float t = 255.0f / (maxValue - minValue);
            for (int64_t i = 0; i < n; i++) {
                heightMap[i] = ClampToByte((work[i] - minValue) * t);
            }
        }
    }
    Mem_Free(work);
}

void koColorSpace::ConvertStereographicHeightMapToNormalMap(byte* normalMap, const byte* heightMap, int width,
                                                            int height, float scale) {
    if (width <= 0 || height <= 0) {
        return;
    }
    for (int y = 0; y < height; y++) {
        // On the last row and column the neighbour is the pixel itself, so the difference is 0 and
        // the normal does not tilt along that axis.
        const int below = y + 1 < height ? y + 1 : height - 1;
        for (int x = 0; x < width; x++) {
            const int right = x + 1 < width ? x + 1 : width - 1;
            const int h = heightMap[static_cast<size_t>(y) * width + x];
            const int hr = heightMap[static_cast<size_t>(y) * width + right];
            // Heights to the right and below are still read while normals are written at four
            // bytes per pixel, so the two maps must not overlap.
            const int hb = heightMap[static_cast<size_t>(below) * width + x];
            // Reverses the stretch to bytes: a difference of 51 at scale 5 is a slope of 51 * 5 /
            // 255 = 1.
            const float X = static_cast<float>(h - hr) * scale / 255.0f;
            const float Y = static_cast<float>(h - hb) * scale / 255.0f;
            // Inverse of the projection in Slope: (X * q, Y * q, q - 1) has length 1. X = 1 and Y
            // = 0 give q = 1 and the normal (1, 0, 0), stored as 255, 128, 128. A flat spot gives
            // q = 2 and 128, 128, 255.
            const float q = 2.0f / ((X * X + 1.0f) + Y * Y);
            byte* d = normalMap + (static_cast<size_t>(y) * width + x) * 4;
            // ClampToByte truncates, so the added 0.5 makes it round to the nearest byte.
            d[0] = ClampToByte((X * q + 1.0f) * 127.5f + 0.5f);
            d[1] = ClampToByte((Y * q + 1.0f) * 127.5f + 0.5f);
            d[2] = ClampToByte((q - 1.0f + 1.0f) * 127.5f + 0.5f);
            d[3] = 255;
        }
    }
}
