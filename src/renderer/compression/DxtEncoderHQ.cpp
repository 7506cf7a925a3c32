/*
 * Searches end points for 4 x 4 pixel blocks exhaustively and writes the results as DXT1, DXT5 or
 * CTX1 blocks, some with a separate alpha block in front. In the block encoders an end-point
 * search proposes a pair, an index finder matches the sixteen pixels to the palette of that pair,
 * and the result goes out at outData, the shared write cursor. The searches and the index finders
 * build their palettes with the same helpers, so a pair is ranked by the error its indices will
 * give. End-point order matters throughout, because it fixes what an index means and, for colour
 * and alpha, which palette applies. Images smaller than a block skip the search and store plain
 * pixel values.
 */
#include "renderer/compression/DxtEncoder.h"
#include "renderer/compression/DxtEncoderLocal.h"

using namespace dxt;

namespace {

inline int Min(int a, int b) {
    return a < b ? a : b;
}
inline int Max(int a, int b) {
    return a > b ? a : b;
}
inline int Abs(int v) {
    return v < 0 ? -v : v;
}

// Pairs of end points closer than this in one channel cannot span the block.
int ColorSeparation(int span) {
    // The span is counted in 5-bit or 6-bit steps: 20 asks for 15, 10 asks for 5, and 4 to 7 ask
    // for 1. The result never exceeds the span, so the block's own minimum and maximum always
    // qualify as a pair.
    if (span >= 16) {
        return 3 * span / 4;
    }
    if (span >= 8) {
        return span / 2;
    }
    // Below 4 steps the limit is 0, which lets a nearly flat channel use the same value at both
    // ends.
    return span >= 4 ? 1 : 0;
}

// Same idea as ColorSeparation, but in full 8-bit steps: a span of 80 asks for 60, 40 for 20, 20
// for 5, and below 16 there is no limit.
int CTX1Separation(int span) {
    if (span >= 64) {
        return 3 * span / 4;
    }
    if (span >= 32) {
        return span / 2;
    }
    return span >= 16 ? span / 4 : 0;
}

// Palette of a colour pair as the metrics and index finders see it: the
// three-colour palette (black last) when colour1 is not below colour0.
void ErrorPalette(unsigned short color0, unsigned short color1, int pal[4][3]) {
    byte c0[3];
    byte c1[3];
    ExpandColor(color0, c0);
    ExpandColor(color1, c1);
    // Equal values also select the three-colour palette. For a channel with ends 255 and 0,
    // four-colour mode adds 170 and 85, while three-colour mode adds 127 and 0.
    const bool three = color1 >= color0;
    for (int c = 0; c < 3; c++) {
        pal[0][c] = c0[c];
        pal[1][c] = c1[c];
        if (three) {
            pal[2][c] = (c0[c] + c1[c]) / 2;
            pal[3][c] = 0;
        } else {
            pal[2][c] = (2 * c0[c] + c1[c]) / 3;
            pal[3][c] = (c0[c] + 2 * c1[c]) / 3;
        }
    }
}

// Unweighted squared distance over bytes 0 to 2; byte 3 takes no part. The largest value is 3 *
// 255 * 255 = 195075, so the sum over sixteen pixels stays well inside an int.
inline int ColorDistance(const int* e, const byte* p) {
    const int r = e[0] - p[0];
    const int g = e[1] - p[1];
    const int b = e[2] - p[2];
    return r * r + g * g + b * b;
}

// Only bytes 0 and 1 count. Ends 30 and 90 give 30, 90, 50, 70. Exchanging the ends keeps the same
// four values but swaps index 0 with 1 and 2 with 3, so there is no second palette mode to try,
// yet indices are valid only for the order they were made with.
void ComputeCTX1Palette(const byte* e0, const byte* e1, int pal[4][2]) {
    for (int c = 0; c < 2; c++) {
        pal[0][c] = e0[c];
        pal[1][c] = e1[c];
        pal[2][c] = (2 * e0[c] + e1[c]) / 3;
        pal[3][c] = (e0[c] + 2 * e1[c]) / 3;
    }
}

}  // namespace

void SwapColors(byte* c1, byte* c2) {
    for (int c = 0; c < 3; c++) {
        const byte t = c1[c];
        c1[c] = c2[c];
        c2[c] = t;
    }
}

koDxtEncoder::hqFrame_t koDxtEncoder::BeginHQ(byte* outBuf, int w, int h) {
    width = w;
    height = h;
    outData = outBuf;
    // A side above 4 must be a multiple of 4, and this is tested before the tiny case: 6 x 2 gives
    // HQ_NONE, 2 x 8 gives HQ_TINY and 4 x 4 gives HQ_WALK. The size and cursor are stored
    // whatever the answer.
    if ((w > 4 && (w & 3) != 0) || (h > 4 && (h & 3) != 0)) {
        return HQ_NONE;
    }
    return w < 4 || h < 4 ? HQ_TINY : HQ_WALK;
}

//---------------------------------------------------------------------------
// Metrics
//---------------------------------------------------------------------------

int koDxtEncoder::GetSquareColorsError(const byte* colorBlock, unsigned short color0, unsigned short color1,
                                       int bound) const {
    int pal[4][3];
    ErrorPalette(color0, color1, pal);
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const byte* p = colorBlock + i * 4;
        int best = ColorDistance(pal[0], p);
        best = Min(best, ColorDistance(pal[1], p));
        best = Min(best, ColorDistance(pal[2], p));
        best = Min(best, ColorDistance(pal[3], p));
        error += best;
        // Stopping early cannot change a search result: errors only grow, and the searches accept
        // a pair only when its error is strictly below the bound they passed in.
        if (error > bound) {
            return error;
        }
    }
    return error;
}

int koDxtEncoder::GetSquareAlphaError(const byte* alphaBlock, int channel, byte a0, byte a1,
                                      int bound) const {
    int pal[8];
    // The order of a0 and a1 is significant to the palette, so the same two values can give
    // different errors when exchanged. GetMinMaxAlphaHQ measures both orders for this reason.
    AlphaPalette(a0, a1, pal);
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const int v = alphaBlock[i * 4 + channel];
        int best = 0x7FFFFFFF;
        for (int k = 0; k < 8; k++) {
            const int d = (v - pal[k]) * (v - pal[k]);
            best = Min(best, d);
        }
        error += best;
        // This stops at equality as well, unlike the colour metric. A tie would be refused by the
        // caller's strict comparison anyway, so the remaining pixels need not be measured.
        if (error >= bound) {
            return error;
        }
    }
    return error;
}

int koDxtEncoder::GetSquareCTX1Error(const byte* colorBlock, const byte* color0, const byte* color1,
                                     int bound) const {
    int pal[4][2];
    // color0 supplies palette entry 0 here. FindCTX1Indices takes its two ends in the opposite
    // parameter order.
    ComputeCTX1Palette(color0, color1, pal);
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const byte* p = colorBlock + i * 4;
        int best = 0x7FFFFFFF;
        for (int k = 0; k < 4; k++) {
            const int d0 = pal[k][0] - p[0];
            const int d1 = pal[k][1] - p[1];
            best = Min(best, d0 * d0 + d1 * d1);
        }
        error += best;
        if (error > bound) {
            return error;
        }
    }
    return error;
}

//---------------------------------------------------------------------------
// Index finders
//---------------------------------------------------------------------------

int koDxtEncoder::FindColorIndices(const byte* colorBlock, unsigned short color0, unsigned short color1,
                                   unsigned int& result) const {
    int pal[4][3];
    ErrorPalette(color0, color1, pal);
    unsigned int indices = 0;
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const byte* p = colorBlock + i * 4;
        unsigned int index = 0;
        int best = ColorDistance(pal[0], p);
        for (unsigned int k = 1; k < 4; k++) {
            const int d = ColorDistance(pal[k], p);
            // The strict comparison keeps the lowest index on a tie, so a pixel that matches both
            // ends equally gets index 0.
            if (d < best) {
                best = d;
                index = k;
            }
        }
        // Pixel i owns bits 2i and 2i + 1, with the first pixel lowest: pixel 5 with index 2 adds
        // 2 << 10 = 2048.
        indices |= index << (2 * i);
        error += best;
    }
    result = indices;
    // There is no early exit here, so this is the complete error and two calls can be compared
    // directly, as CompressImageDXT1HQ does.
    return error;
}

int koDxtEncoder::FindAlphaIndices(const byte* alphaBlock, int channel, byte a0, byte a1,
                                   byte* indices) const {
    int pal[8];
    AlphaPalette(a0, a1, pal);
    // Sixteen 3-bit indices need 48 bits. The last one is shifted by 45 and pixel 10 straddles bit
    // 32, so both the sum and the shifted index must be 64 bits wide.
    uint64_t bits = 0;
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const int v = alphaBlock[i * 4 + channel];
        int best = 0x7FFFFFFF;
        int index = 0;
        for (int k = 0; k < 8; k++) {
            const int d = (v - pal[k]) * (v - pal[k]);
            if (d < best) {
                best = d;
                index = k;
            }
        }
        bits |= static_cast<uint64_t>(index) << (3 * i);
        error += best;
    }
    WriteAlphaIndices(indices, bits);
    return error;
}

int koDxtEncoder::FindCTX1Indices(const byte* colorBlock, const byte* color1, const byte* color0,
                                  unsigned int& result) const {
    int pal[4][2];
    // The third argument, color0, becomes palette entry 0 although it comes after color1 in the
    // parameter list. The end point passed last must therefore be written first in the block.
    ComputeCTX1Palette(color0, color1, pal);
    unsigned int indices = 0;
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const byte* p = colorBlock + i * 4;
        unsigned int index = 0;
        int best = 0x7FFFFFFF;
        for (unsigned int k = 0; k < 4; k++) {
            const int d0 = pal[k][0] - p[0];
            const int d1 = pal[k][1] - p[1];
            const int d = d0 * d0 + d1 * d1;
            if (d < best) {
                best = d;
                index = k;
            }
        }
        indices |= index << (2 * i);
        error += best;
    }
    result = indices;
    return error;
}

//---------------------------------------------------------------------------
// End-point searches
//---------------------------------------------------------------------------

int koDxtEncoder::GetMinMaxColorsHQ(const byte* colorBlock, byte* color0, byte* color1,
                                    bool fourColorOrder) const {
    int mn[3] = {255, 255, 255};
    int mx[3] = {0, 0, 0};
    for (int i = 0; i < 16; i++) {
        for (int c = 0; c < 3; c++) {
            mn[c] = Min(mn[c], colorBlock[i * 4 + c]);
            mx[c] = Max(mx[c], colorBlock[i * 4 + c]);
        }
    }
    // Bit reduction for the 5-6-5 format: red and blue drop 3 bits, green drops 2, and tops holds
    // the largest value each field can store.
    static const int shifts[3] = {3, 2, 3};
    static const int tops[3] = {31, 63, 31};
    int lo[3];
    int hi[3];
    int sep[3];
    for (int c = 0; c < 3; c++) {
        const int a = mn[c] >> shifts[c];
        const int b = mx[c] >> shifts[c];
        // Red or blue from 100 to 140 becomes 12 to 17: the span of 5 sets a separation of 1, and
        // the search runs from 11 to 18. Green becomes 25 to 35, with separation 5 and range 24 to
        // 36. The clamps keep each value inside its bit field, so packing cannot spill into a
        // neighbour.
        sep[c] = ColorSeparation(b - a);
        lo[c] = Max(a - 1, 0);
        hi[c] = Min(b + 1, tops[c]);
    }

    int bestError = MAX_ERROR;
    unsigned short best0 = 0;
    unsigned short best1 = 0;
    // First ends run upwards and second ends downwards, so widely spread pairs come early.
    // Changing the loop directions or nesting can change which of several equally good pairs is
    // kept, and so the output bytes.
    for (int r0 = lo[0]; r0 <= hi[0]; r0++) {
        for (int r1 = hi[0]; r1 >= lo[0]; r1--) {
            // Rejecting a red pair here skips its whole set of green and blue combinations. The
            // tests on green and blue prune their inner loops in the same way.
            if (Abs(r1 - r0) < sep[0]) {
                continue;
            }
            for (int g0 = lo[1]; g0 <= hi[1]; g0++) {
                for (int g1 = hi[1]; g1 >= lo[1]; g1--) {
                    if (Abs(g1 - g0) < sep[1]) {
                        continue;
                    }
                    for (int b0 = lo[2]; b0 <= hi[2]; b0++) {
                        for (int b1 = hi[2]; b1 >= lo[2]; b1--) {
                            if (Abs(b1 - b0) < sep[2]) {
                                continue;
                            }
                            const unsigned short a = static_cast<unsigned short>((r0 << 11) | (g0 << 5) | b0);
                            const unsigned short b = static_cast<unsigned short>((r1 << 11) | (g1 << 5) | b1);
                            if (fourColorOrder) {
                                // Putting the larger value first selects the four-colour palette
                                // in the metric. The exception is a pair of equal values, which is
                                // measured with the three-colour one. Mirrored pairs are measured
                                // again with the same result and cannot replace the first.
                                const unsigned short c0 = a > b ? a : b;
                                const unsigned short c1 = a > b ? b : a;
                                const int error = GetSquareColorsError(colorBlock, c0, c1, bestError);
                                if (error < bestError) {
                                    bestError = error;
                                    best0 = c0;
                                    best1 = c1;
                                }
                            } else {
                                // Both orders are measured because one gives the four-colour
                                // palette and the other the three-colour one. The pair is stored
                                // as a, b whichever order won, so the caller has to decide the
                                // order again.
                                int error = GetSquareColorsError(colorBlock, b, a, bestError);
                                if (error < bestError) {
                                    bestError = error;
                                    best0 = a;
                                    best1 = b;
                                }
                                error = GetSquareColorsError(colorBlock, a, b, bestError);
                                if (error < bestError) {
                                    bestError = error;
                                    best0 = a;
                                    best1 = b;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    // The winners are returned expanded to 8 bits per channel, and callers pack them again with
    // ColorTo565. Only bytes 0 to 2 are written, which leaves byte 3 free for an alpha end point.
    ExpandColor(best0, color0);
    ExpandColor(best1, color1);
    return bestError;
}

int koDxtEncoder::GetMinMaxAlphaHQ(const byte* alphaBlock, int channel, byte* color0, byte* color1) const {
    int mn = 255;
    int mx = 0;
    for (int i = 0; i < 16; i++) {
        mn = Min(mn, alphaBlock[i * 4 + channel]);
        mx = Max(mx, alphaBlock[i * 4 + channel]);
    }
    // The range is widened by 32 on both sides, so that interpolated values may fit better than
    // the block's own extremes. Alpha from 100 to 120 searches 68 to 152: 85 values, 3655 pairs
    // with b not below a, each measured in both orders.
    const int lo = Max(mn - 32, 0);
    const int hi = Min(mx + 32, 255);
    int bestError = MAX_ERROR;
    int bestA = 0;
    int bestB = 0;
    for (int a = lo; a <= hi; a++) {
        for (int b = hi; b >= a; b--) {
            int error = GetSquareAlphaError(alphaBlock, channel, static_cast<byte>(a), static_cast<byte>(b),
                                            bestError);
            if (error < bestError) {
                bestError = error;
                bestA = a;
                bestB = b;
            }
            // The exchanged order selects the other alpha palette. As with colours, only the pair
            // is kept: color0 receives the smaller value even if this order won, and
            // ChooseAlphaOrder is called afterwards to settle it.
            error = GetSquareAlphaError(alphaBlock, channel, static_cast<byte>(b), static_cast<byte>(a),
                                        bestError);
            if (error < bestError) {
                bestError = error;
                bestA = a;
                bestB = b;
            }
        }
    }
    // Only the requested channel byte is written, so the same two arrays can already hold colour
    // end points in their other bytes.
    color0[channel] = static_cast<byte>(bestA);
    color1[channel] = static_cast<byte>(bestB);
    return bestError;
}

int koDxtEncoder::GetMinMaxCTX1HQ(const byte* colorBlock, byte* color0, byte* color1) const {
    int mn[2] = {255, 255};
    int mx[2] = {0, 0};
    for (int i = 0; i < 16; i++) {
        for (int c = 0; c < 2; c++) {
            mn[c] = Min(mn[c], colorBlock[i * 4 + c]);
            mx[c] = Max(mx[c], colorBlock[i * 4 + c]);
        }
    }
    int lo[2];
    int hi[2];
    int sep[2];
    for (int c = 0; c < 2; c++) {
        // Values from 100 to 140 have a span of 40, so the ends must be at least 20 apart,
        // searched from 94 to 146. No bits are dropped, since CTX1 stores its end points as full
        // bytes.
        sep[c] = CTX1Separation(mx[c] - mn[c]);
        lo[c] = Max(mn[c] - 6, 0);
        hi[c] = Min(mx[c] + 6, 255);
    }
    int bestError = MAX_ERROR;
    bool found = false;
    byte best0[2] = {0, 0};
    byte best1[2] = {0, 0};
    for (int i = lo[0]; i <= hi[0]; i++) {
        for (int j = hi[0]; j >= lo[0]; j--) {
            if (Abs(j - i) < sep[0]) {
                continue;
            }
            for (int k = lo[1]; k <= hi[1]; k++) {
                for (int l = hi[1]; l >= lo[1]; l--) {
                    if (Abs(l - k) < sep[1]) {
                        continue;
                    }
                    const byte e0[2] = {static_cast<byte>(i), static_cast<byte>(k)};
                    const byte e1[2] = {static_cast<byte>(j), static_cast<byte>(l)};
                    // One order is enough, because exchanging the ends gives the same four palette
                    // values.
                    const int error = GetSquareCTX1Error(colorBlock, e0, e1, bestError);
                    if (error < bestError) {
                        bestError = error;
                        best0[0] = e0[0];
                        best0[1] = e0[1];
                        best1[0] = e1[0];
                        best1[1] = e1[1];
                        found = true;
                    }
                }
            }
        }
    }
    // The outputs stay untouched unless some pair beat MAX_ERROR, so callers clear both arrays
    // beforehand.
    if (found) {
        color0[0] = best0[0];
        color0[1] = best0[1];
        color1[0] = best1[0];
        color1[1] = best1[1];
    }
    return bestError;
}

void koDxtEncoder::GetMinMaxColorsMaxDist(const byte* colorBlock, byte* color0, byte* color1) const {
    // Starting at -1 lets the first pair win even at distance 0, so a block of identical pixels
    // still fills both outputs.
    int maxDist = -1;
    int maxAlphaDist = -1;
    for (int i = 0; i < 15; i++) {
        for (int j = i + 1; j < 16; j++) {
            const byte* a = colorBlock + i * 4;
            const byte* b = colorBlock + j * 4;
            const int dr = a[0] - b[0];
            const int dg = a[1] - b[1];
            const int db = a[2] - b[2];
            const int d = dr * dr + dg * dg + db * db;
            if (d > maxDist) {
                maxDist = d;
                memcpy(color0, a, 3);
                memcpy(color1, b, 3);
            }
            // The alpha pair is chosen independently of the colour pair and may come from two
            // other pixels.
            const int da = (a[3] - b[3]) * (a[3] - b[3]);
            if (da > maxAlphaDist) {
                maxAlphaDist = da;
                color0[3] = a[3];
                color1[3] = b[3];
            }
        }
    }
    // Orders the colours by red alone. SwapColors leaves byte 3 where it is, so the alpha values
    // do not follow their colours.
    if (color1[0] < color0[0]) {
        SwapColors(color0, color1);
    }
}

void koDxtEncoder::GetMinMaxColorsLuminance(const byte* colorBlock, byte* color0, byte* color1) const {
    int maxLuminance = 0;
    // The weighted sum counts green twice and reaches at most 4 * 255 = 1020, so 1024 guarantees
    // that the first pixel sets the minimum.
    int minLuminance = 1024;
    int maxAlpha = 0;
    int minAlpha = 1024;
    for (int i = 0; i < 16; i++) {
        const byte* p = colorBlock + i * 4;
        const int l = p[0] + 2 * p[1] + p[2];
        if (l > maxLuminance) {
            maxLuminance = l;
            memcpy(color1, p, 3);
        }
        if (l < minLuminance) {
            minLuminance = l;
            memcpy(color0, p, 3);
        }
        if (p[3] > maxAlpha) {
            maxAlpha = p[3];
            color1[3] = p[3];
        }
        if (p[3] < minAlpha) {
            minAlpha = p[3];
            color0[3] = p[3];
        }
    }
    if (color1[0] < color0[0]) {
        SwapColors(color0, color1);
    }
}

//---------------------------------------------------------------------------
// Small helpers
//---------------------------------------------------------------------------

void koDxtEncoder::ScaleYCoCg(byte* colorBlock) const {
    int m = 0;
    for (int i = 0; i < 16; i++) {
        m = Max(m, Abs(colorBlock[i * 4 + 0] - 128));
        m = Max(m, Abs(colorBlock[i * 4 + 1] - 128));
    }
    // The largest distance from 128 picks the strongest factor that still fits a byte: 31 * 4 =
    // 124 and 63 * 2 = 126 both stay below 128. A value of 150 in a block with factor 4 becomes 22
    // * 4 + 128 = 216.
    const int scale = m <= 31 ? 4 : (m <= 63 ? 2 : 1);
    for (int i = 0; i < 16; i++) {
        byte* p = colorBlock + i * 4;
        p[0] = static_cast<byte>(((p[0] - 128) * scale + 128) & 255);
        p[1] = static_cast<byte>(((p[1] - 128) * scale + 128) & 255);
        // Records the factor for the decoder: 1, 2 and 4 become 0, 8 and 24. These are multiples
        // of 8, so they survive the cut to 5 bits as 0, 1 and 3. Byte 3 is not scaled.
        p[2] = static_cast<byte>((scale - 1) << 3);
    }
}

bool koDxtEncoder::HasConstantValuePer4x4Block(const byte* inBuf, int w, int h, int channel) const {
    // An image smaller than a block is compared as a whole against its first pixel; an image
    // without rows counts as constant.
    if (w < 4 || h < 4) {
        if (h < 1) {
            return true;
        }
        const byte first = inBuf[channel];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                if (inBuf[(static_cast<size_t>(y) * w + x) * 4 + channel] != first) {
                    return false;
                }
            }
        }
        return true;
    }
    const byte* row = inBuf;
    for (int j = 0; j < h; j += 4) {
        for (int i = 0; i < w; i += 4) {
            byte block[64];
            ExtractBlock(row + static_cast<size_t>(i) * 4, w, block);
            // Each block is compared only with its own first pixel, so different blocks may hold
            // different values and the answer can still be true.
            for (int k = 1; k < 16; k++) {
                if (block[k * 4 + channel] != block[channel]) {
                    return false;
                }
            }
        }
        // Moves down four rows of w * 4 bytes, plus the row skip, which is added once per row of
        // blocks.
        row += static_cast<size_t>(w) * 16 + srcPadding;
    }
    return true;
}

void koDxtEncoder::NV4XHardwareBugFix(byte* minColor, byte* maxColor) const {
    // Compares the packed values rather than the bytes, since the order of the stored 5-6-5
    // numbers selects the palette. Colours that pack to the same value are left alone, and byte 3
    // is never exchanged.
    if (ColorTo565(maxColor) < ColorTo565(minColor)) {
        SwapColors(minColor, maxColor);
    }
}

//---------------------------------------------------------------------------
// Tiny images
//---------------------------------------------------------------------------

void koDxtEncoder::WriteTinyColorDXT1(const byte* inBuf, int w, int h) {
    WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        // All indices are 0, so the whole block shows the first end point and the second one is
        // never selected, whichever palette mode the two values imply.
        EmitUShort(ColorTo565(p));
        EmitUShort(0);
        EmitUInt(0);
    });
}

void koDxtEncoder::WriteTinyColorDXT5(const byte* inBuf, int w, int h) {
    WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        // The alpha half works the same way: the pixel's alpha is the first end point and the zero
        // index bytes select it everywhere.
        const byte alpha[8] = {p[3], 0, 0, 0, 0, 0, 0, 0};
        EmitBytes(alpha, 8);
        EmitUShort(ColorTo565(p));
        EmitUShort(0);
        EmitUInt(0);
    });
}

void koDxtEncoder::WriteTinyColorCTX1DXT5A(const byte* inBuf, int w, int h) {
    WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        // Alpha from byte 3 comes first, then bytes 0 and 1 stored as both CTX1 ends, so all four
        // palette entries are equal.
        const byte block[16] = {p[3], 0, 0, 0, 0, 0, 0, 0, p[0], p[1], p[0], p[1], 0, 0, 0, 0};
        EmitBytes(block, 16);
    });
}

void koDxtEncoder::WriteTinyNormalMapDXT5(const byte* inBuf, int w, int h) {
    WriteTinyColorDXT5(inBuf, w, h);
}

void koDxtEncoder::WriteTinyNormalMapDXN(const byte* inBuf, int w, int h) {
    WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        // Two independent single-channel blocks, byte 0 first and byte 1 second, each with zero
        // indices that select its first end point.
        const byte block[16] = {p[0], 0, 0, 0, 0, 0, 0, 0, p[1], 0, 0, 0, 0, 0, 0, 0};
        EmitBytes(block, 16);
    });
}

void koDxtEncoder::WriteTinyDXT5A(const byte* inBuf, int w, int h) {
    WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        const byte block[8] = {p[0], 0, 0, 0, 0, 0, 0, 0};
        EmitBytes(block, 8);
    });
}

//---------------------------------------------------------------------------
// Encoders
//---------------------------------------------------------------------------

void koDxtEncoder::CompressImageDXT1HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WriteTinyColorDXT1(inBuf, w, h))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte a[4];
        byte b[4];
        // Passing false lets the search use both palettes, so a block with dark pixels can take
        // black from the three-colour one.
        GetMinMaxColorsHQ(block, a, b, false);
        const unsigned short ca = ColorTo565(a);
        const unsigned short cb = ColorTo565(b);
        unsigned int indices1;
        unsigned int indices2;
        // The search does not report which order won, so both are indexed here. If ca is above cb,
        // e1 is the four-colour error and e2 the three-colour one.
        const int e1 = FindColorIndices(block, ca, cb, indices1);
        const int e2 = FindColorIndices(block, cb, ca, indices2);
        // Each index set belongs to the order it was computed for and must be written with that
        // order. On a tie cb goes first.
        if (e1 < e2) {
            EmitUShort(ca);
            EmitUShort(cb);
            EmitUInt(indices1);
        } else {
            EmitUShort(cb);
            EmitUShort(ca);
            EmitUInt(indices2);
        }
    });
}

namespace {

// A DXT5 block from a working block whose alpha is in byte 3.
void EncodeDXT5HQBlock(koDxtEncoder& enc, const byte* block, byte* out) {
    byte p[4];
    byte q[4];
    // The colour search fills bytes 0 to 2 of p and q and the alpha search fills byte 3, so the
    // two calls share the arrays without disturbing each other.
    enc.GetMinMaxColorsHQ(block, p, q, true);
    enc.GetMinMaxAlphaHQ(block, 3, p, q);
    ChooseAlphaOrder(enc, block, 3, p[3], q[3], out);
    unsigned short c0 = ColorTo565(p);
    unsigned short c1 = ColorTo565(q);
    // The larger value must go first, and this has to happen before the indices are found:
    // exchanging the ends afterwards would make each index point at the wrong palette entry.
    if (c1 > c0) {
        const unsigned short t = c0;
        c0 = c1;
        c1 = t;
    }
    unsigned int indices;
    enc.FindColorIndices(block, c0, c1, indices);
    // Colour data starts at offset 8, behind the alpha half. The cursor is not moved here; the
    // calling encoder adds the 16 bytes.
    WriteShort(out + 8, c0);
    WriteShort(out + 10, c1);
    WriteInt(out + 12, indices);
}

}  // namespace

void koDxtEncoder::CompressImageDXT5HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WriteTinyColorDXT5(inBuf, w, h))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        EncodeDXT5HQBlock(*this, block, outData);
        outData += 16;
    });
}

void koDxtEncoder::CompressYCoCgDXT5HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WriteTinyColorDXT5(inBuf, w, h))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        // Scaling must precede the search, because it rewrites the bytes that the end points and
        // indices are fitted to, including the factor kept in byte 2.
        ScaleYCoCg(block);
        EncodeDXT5HQBlock(*this, block, outData);
        outData += 16;
    });
}

void koDxtEncoder::CompressImageCTX1HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        const byte block[8] = {p[0], p[1], p[0], p[1], 0, 0, 0, 0};
        EmitBytes(block, 8);
    }))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte e0[4] = {0, 0, 0, 0};
        byte e1[4] = {0, 0, 0, 0};
        GetMinMaxCTX1HQ(block, e0, e1);
        unsigned int indices;
        // e1 is passed last and so becomes palette entry 0. That is why its two bytes are written
        // before those of e0; reversing only one of the two steps would mirror the indices.
        FindCTX1Indices(block, e0, e1, indices);
        EmitByte(e1[0]);
        EmitByte(e1[1]);
        EmitByte(e0[0]);
        EmitByte(e0[1]);
        EmitUInt(indices);
    });
}

void koDxtEncoder::CompressYCoCgCTX1DXT5AHQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WriteTinyColorCTX1DXT5A(inBuf, w, h))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte a0[4] = {0, 0, 0, 0};
        byte a1[4] = {0, 0, 0, 0};
        GetMinMaxAlphaHQ(block, 3, a0, a1);
        // This call is given outData directly, so the cursor has to be advanced by 8 by hand
        // before the EmitByte calls append the CTX1 half.
        ChooseAlphaOrder(*this, block, 3, a0[3], a1[3], outData);
        outData += 8;
        byte e0[4] = {0, 0, 0, 0};
        byte e1[4] = {0, 0, 0, 0};
        GetMinMaxCTX1HQ(block, e0, e1);
        unsigned int indices;
        // Same pairing as in CompressImageCTX1HQ: e1 is entry 0 and is written first. The CTX1
        // half fits bytes 0 and 1 only, independently of the alpha fitted above.
        FindCTX1Indices(block, e0, e1, indices);
        EmitByte(e1[0]);
        EmitByte(e1[1]);
        EmitByte(e0[0]);
        EmitByte(e0[1]);
        EmitUInt(indices);
    });
}
