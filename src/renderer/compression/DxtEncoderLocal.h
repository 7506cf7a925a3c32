#ifndef TW_RENDERER_COMPRESSION_DXTENCODERLOCAL_H
#define TW_RENDERER_COMPRESSION_DXTENCODERLOCAL_H

// The block walks the encoder families share.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "renderer/compression/DxtCommon.h"
#include "renderer/compression/DxtEncoder.h"

namespace dxt {

constexpr int MAX_ERROR = 0x7FFFFFFF;

// Copies the 4 x 4 block at inPtr (rows width * 4 bytes apart).
inline void ExtractBlock(const byte* inPtr, int width, byte* block) {
    for (int r = 0; r < 4; r++) {
        memcpy(block + r * 16, inPtr + static_cast<size_t>(r) * width * 4, 16);
    }
}

// Every block of an image whose sizes are multiples of 4, in stream order;
// encode appends the block's bytes at the output cursor.
template <typename F>
void WalkBlocks(koDxtEncoder& enc, const byte* inBuf, int width, int height, F encode) {
    for (int j = 0; j < height; j += 4) {
        for (int i = 0; i < width; i += 4) {
            byte block[64];
            ExtractBlock(inBuf + static_cast<size_t>(i) * 4, width, block);
            encode(block);
        }
        enc.outData += enc.dstPadding;
        inBuf += static_cast<size_t>(width) * 16 + enc.srcPadding;
    }
}

// An image narrower or lower than one block: each block repeats one sample
// pixel, handed to write.
template <typename F>
void WalkTinyBlocks(const byte* inBuf, int width, int height, F write) {
    if (width < 1 || height < 1) {
        return;
    }
    const int n = ((width + 3) / 4) * ((height + 3) / 4);
    const int step = width * height / n;
    for (int b = 0; b < n; b++) {
        write(inBuf + static_cast<size_t>(b) * step * 4);
    }
}

// The alpha block of an end-point pair lo <= hi: whichever order indexes the
// block with the smaller error, the eight-value one on ties.
inline void ChooseAlphaOrder(const koDxtEncoder& enc, const byte* block, int channel, byte lo, byte hi,
                             byte* out) {
    byte indices1[6];
    byte indices2[6];
    const int e1 = enc.FindAlphaIndices(block, channel, lo, hi, indices1);
    const int e2 = enc.FindAlphaIndices(block, channel, hi, lo, indices2);
    if (e1 < e2) {
        out[0] = lo;
        out[1] = hi;
        memcpy(out + 2, indices1, 6);
    } else {
        out[0] = hi;
        out[1] = lo;
        memcpy(out + 2, indices2, 6);
    }
}

// ---- kernels of the fast encoders: a scalar form and an SSE2 form (the
// base of every x86-64 processor) that gives the same bytes ----

// Per-channel bounding box of a working block.
inline void BoundingBoxScalar(const byte* block, byte* minColor, byte* maxColor) {
    for (int c = 0; c < 4; c++) {
        minColor[c] = 255;
        maxColor[c] = 0;
    }
    for (int i = 0; i < 16; i++) {
        for (int c = 0; c < 4; c++) {
            const byte v = block[i * 4 + c];
            minColor[c] = v < minColor[c] ? v : minColor[c];
            maxColor[c] = v > maxColor[c] ? v : maxColor[c];
        }
    }
}

// The index of a four-colour block from the distances to its entries. For
// a palette on a line this is the nearest entry; equal distances to entries
// 0 and 1 or 0 and 3 give 0, to 1 and 3 give 1, and to 2 and 3 give 2.
inline unsigned int SelectColorIndex(int d0, int d1, int d2, int d3) {
    const unsigned int bit0 = (d3 < d2 && d3 < d0) ? 1u : 0u;
    const unsigned int bit1 = (d2 < (d0 < d1 ? d0 : d1) || (d3 < d1 && d3 < d0)) ? 2u : 0u;
    return bit0 | bit1;
}

// The index word of a four-colour block: each pixel's index chosen by
// SelectColorIndex from the sums of absolute differences over R, G and B;
// palette entries as 4 bytes with byte 3 unused. Pixel 0 in the low bits.
inline unsigned int ColorIndicesScalar(const byte* block, const byte palette[4][4]) {
    unsigned int result = 0;
    for (int i = 15; i >= 0; i--) {
        const byte* p = block + i * 4;
        int d[4];
        for (int k = 0; k < 4; k++) {
            const int r = palette[k][0] - p[0];
            const int g = palette[k][1] - p[1];
            const int b = palette[k][2] - p[2];
            d[k] = (r < 0 ? -r : r) + (g < 0 ? -g : g) + (b < 0 ? -b : b);
        }
        result = (result << 2) | SelectColorIndex(d[0], d[1], d[2], d[3]);
    }
    return result;
}

#if defined(__SSE2__)
inline void BoundingBoxSSE2(const byte* block, byte* minColor, byte* maxColor) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48));
    __m128i mn = _mm_min_epu8(_mm_min_epu8(r0, r1), _mm_min_epu8(r2, r3));
    __m128i mx = _mm_max_epu8(_mm_max_epu8(r0, r1), _mm_max_epu8(r2, r3));
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 8));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 8));
    mn = _mm_min_epu8(mn, _mm_srli_si128(mn, 4));
    mx = _mm_max_epu8(mx, _mm_srli_si128(mx, 4));
    const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(mn));
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(mx));
    memcpy(minColor, &a, 4);
    memcpy(maxColor, &b, 4);
}

// Spreads the 16 bits of v to the even bits of a 32-bit word.
inline uint32_t SpreadBits(uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

inline unsigned int ColorIndicesSSE2(const byte* block, const byte palette[4][4]) {
    const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i low8 = _mm_set1_epi16(0x00FF);
    const __m128i low16 = _mm_set1_epi32(0x0000FFFF);
    __m128i entries[4];
    for (int k = 0; k < 4; k++) {
        uint32_t e;
        memcpy(&e, palette[k], 4);
        entries[k] = _mm_and_si128(_mm_set1_epi32(static_cast<int>(e)), rgbMask);
    }
    __m128i indices[4];
    for (int r = 0; r < 4; r++) {
        const __m128i pixels =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + r * 16)), rgbMask);
        __m128i d[4];
        for (int k = 0; k < 4; k++) {
            const __m128i diff =
                _mm_or_si128(_mm_subs_epu8(pixels, entries[k]), _mm_subs_epu8(entries[k], pixels));
            // Bytes of each pixel summed: pairs into 16 bits, then into 32.
            const __m128i pairs =
                _mm_add_epi16(_mm_and_si128(diff, low8), _mm_and_si128(_mm_srli_epi16(diff, 8), low8));
            d[k] = _mm_add_epi32(_mm_and_si128(pairs, low16), _mm_srli_epi32(pairs, 16));
        }
        const __m128i d3BelowD0 = _mm_cmplt_epi32(d[3], d[0]);
        const __m128i bit0 = _mm_and_si128(_mm_cmplt_epi32(d[3], d[2]), d3BelowD0);
        const __m128i d2BelowBoth = _mm_and_si128(_mm_cmplt_epi32(d[2], d[0]), _mm_cmplt_epi32(d[2], d[1]));
        const __m128i bit1 = _mm_or_si128(d2BelowBoth, _mm_and_si128(_mm_cmplt_epi32(d[3], d[1]), d3BelowD0));
        indices[r] =
            _mm_or_si128(_mm_and_si128(bit0, _mm_set1_epi32(1)), _mm_and_si128(bit1, _mm_set1_epi32(2)));
    }
    const __m128i packed =
        _mm_packus_epi16(_mm_packs_epi32(indices[0], indices[1]), _mm_packs_epi32(indices[2], indices[3]));
    const uint32_t bit0 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(packed, 7)));
    const uint32_t bit1 = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(packed, 6)));
    return SpreadBits(bit0) | (SpreadBits(bit1) << 1);
}
#endif

inline void BoundingBox(const byte* block, byte* minColor, byte* maxColor) {
#if defined(__SSE2__)
    BoundingBoxSSE2(block, minColor, maxColor);
#else
    BoundingBoxScalar(block, minColor, maxColor);
#endif
}

inline unsigned int ColorIndices(const byte* block, const byte palette[4][4]) {
#if defined(__SSE2__)
    return ColorIndicesSSE2(block, palette);
#else
    return ColorIndicesScalar(block, palette);
#endif
}

}  // namespace dxt

// Every HQ entry: sizes above 4 that are not multiples of 4 write nothing,
// images narrower or lower than one block go to their tiny writer.
#define DXT_HQ_ENTRY(tinyWriter)     \
    switch (BeginHQ(outBuf, w, h)) { \
        case HQ_NONE:                \
            return;                  \
        case HQ_TINY:                \
            tinyWriter;              \
            return;                  \
        case HQ_WALK:                \
            break;                   \
    }

#endif
