/*
 * Encodes normal maps into DXT1, DXT5 and DXN blocks by searching end points near each block's
 * value range, and also provides the rotation and bias transforms that spread a block's values
 * before encoding. An encoder entry lets DXT_HQ_ENTRY deal with the sizes WalkBlocks cannot take,
 * then rearranges each 4 x 4 block in place, searches it and appends the result at the shared
 * cursor outData. The searches pass their best error so far as a bound to an error method, which
 * gives up once a candidate cannot win. Plain searches compare stored bytes, while the
 * renormalising ones first bring each decoded palette colour to unit length.
 */
#include <cmath>

#include "library/math/Math.h"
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

// A tiny DXT5 block from one arranged pixel (alpha from byte 3).
void WriteTinyDXT5Block(byte*& out, const byte* p) {
    // Clearing all 16 bytes leaves every alpha and colour index at 0, so each pixel decodes to the
    // first end point of its half: out[0] for alpha and the 565 word at out + 8 for colour. The
    // cursor is taken by reference, so the step at the end moves the caller's output position.
    memset(out, 0, 16);
    out[0] = p[3];
    WriteShort(out + 8, ColorTo565(p));
    out += 16;
}

// The same scheme for the 8-byte colour block: index 0 everywhere selects the one stored colour,
// and the second end point stays 0.
void WriteTinyDXT1Block(byte*& out, const byte* p) {
    memset(out, 0, 8);
    WriteShort(out, ColorTo565(p));
    out += 8;
}

// Expands a 5-bit code to 8 bits by repeating its top bits, so the codes cover the whole of 0 to
// 255 and the angles 0 to pi. Code 16 gives 128 | 4 = 132, an angle of 132 / 255 * pi. The caller
// stores code8 in the block, so the stored byte and the angle used belong together.
void RotationAngle(int code5, int& code8, float& s, float& c) {
    code8 = (code5 << 3) | (code5 >> 2);
    const float angle = code8 / 255.0f * koMath::PI;
    sincosf(angle, &s, &c);
}

// Maps 0 to -1 and 255 to 1. No byte maps to exactly 0: 127 and 128 land about 0.004 to either
// side.
inline float ByteToUnit(int b) {
    return b / 255.0f * 2.0f - 1.0f;
}

// Truncates instead of rounding, so 0.0 gives 127. Rotating a pair whose components both lie near
// 1 can give up to about 1.41, which scales to 307, so the result has to pass through Clamp255
// before it is cast to a byte.
inline int UnitToByte(float v) {
    return Clamp255(static_cast<int>((v + 1.0f) * 0.5f * 255.0f));
}

// Renormalised bytes of the two metric forms.
void RenormalizeDXT1(int b0, int b1, int b2, int* out) {
    // The factor is 2 / 255, which maps a byte to -1..1. As no byte maps to 0, the squared length
    // below is never zero and the inverse root always has a positive argument.
    const float v0 = b0 * 0.007843138f - 1.0f;
    const float v1 = b1 * 0.007843138f - 1.0f;
    const float v2 = b2 * 0.007843138f - 1.0f;
    const float r = koMath::InvSqrt(v0 * v0 + v1 * v1 + v2 * v2);
    // Adding 0.5 before the cast rounds to nearest. The bytes 0, 0, 0 become -1, -1, -1, are
    // scaled to about -0.577 each and come back as 54, 54, 54.
    out[0] = Clamp255(static_cast<int>((v0 * r + 1.0f) * 127.5f + 0.5f));
    out[1] = Clamp255(static_cast<int>((v1 * r + 1.0f) * 127.5f + 0.5f));
    out[2] = Clamp255(static_cast<int>((v2 * r + 1.0f) * 127.5f + 0.5f));
}

// Computes the same mapping as RenormalizeDXT1 with the float operations in another order. The
// last bit can differ and move a rounded byte, so merging the two could change which end points a
// search picks.
void RenormalizeDXT5(int b0, int b1, int b2, int* out) {
    const float v0 = b0 / 255.0f * 2.0f - 1.0f;
    const float v1 = b1 / 255.0f * 2.0f - 1.0f;
    const float v2 = b2 / 255.0f * 2.0f - 1.0f;
    const float r = koMath::InvSqrt(v0 * v0 + v1 * v1 + v2 * v2);
    out[0] = Clamp255(static_cast<int>(((v0 * r + 1.0f) * 0.5f) * 255.0f + 0.5f));
    out[1] = Clamp255(static_cast<int>(((v1 * r + 1.0f) * 0.5f) * 255.0f + 0.5f));
    out[2] = Clamp255(static_cast<int>(((v2 * r + 1.0f) * 0.5f) * 255.0f + 0.5f));
}

// Widens the 64 bytes once per block, so the error loops can subtract without converting each
// time.
void ToIntegerNormals(const byte* block, int* normals) {
    for (int i = 0; i < 64; i++) {
        normals[i] = block[i];
    }
}

// The colour entries of a renormalising DXT5 pair (E0 stored as colour0).
void Dxt5ColorEntries(const byte* e1, const byte* e0, int entries[4][3]) {
    int pal[4][3];
    const unsigned short c0 = ColorTo565(e0);
    const unsigned short c1 = ColorTo565(e1);
    byte x0[3];
    byte x1[3];
    ExpandColor(c0, x0);
    ExpandColor(c1, x1);
    // The order of the packed words, not of the input bytes, picks the palette. Equal words count
    // as the form with a midpoint and a zero entry, so two byte colours that pack to the same word
    // land there too.
    const bool four = c1 < c0;
    for (int c = 0; c < 3; c++) {
        pal[0][c] = x0[c];
        pal[1][c] = x1[c];
        if (four) {
            pal[2][c] = (2 * x0[c] + x1[c]) / 3;
            pal[3][c] = (x0[c] + 2 * x1[c]) / 3;
        } else {
            pal[2][c] = (x0[c] + x1[c]) / 2;
            pal[3][c] = 0;
        }
    }
    memcpy(entries, pal, sizeof(pal));
}

// Renormalised (green, blue, alpha) of every colour entry and alpha value;
// the metric only ever looks these up.
struct dxt5RenormTable_t {
    // Indexed by colour entry, then by the alpha value itself rather than its position in a
    // palette, then by component. Only the alpha values handed to Fill get a slot; the others stay
    // uninitialised and must not be looked up.
    int v[4][256][3];
    void Fill(const int entries[4][3], const int* alphas, int numAlphas) {
        for (int c = 0; c < 4; c++) {
            for (int k = 0; k < numAlphas; k++) {
                RenormalizeDXT5(entries[c][1], entries[c][2], alphas[k], v[c][alphas[k]]);
            }
        }
    }
};

// The renormalising DXT5 error against a filled table.
int Dxt5Error(const int* normals, const dxt5RenormTable_t& table, int a0, int a1, int bound,
              unsigned int& colorIndices, byte* alphaIndices) {
    // The table must have been filled for every value this palette can hold. That is why callers
    // fill it either from the same end-point pair or with all 256 values.
    int pal[8];
    AlphaPalette(a0, a1, pal);
    unsigned int cbits = 0;
    uint64_t abits = 0;
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const int* n = normals + i * 4;
        int best = 0x7FFFFFFF;
        unsigned int bestC = 0;
        int bestK = 0;
        // Colour and alpha are chosen together, because renormalising mixes them: each pixel tries
        // all 4 * 8 = 32 combinations. The strict comparison keeps the first combination on ties,
        // so the lowest colour index wins, then the lowest alpha index.
        for (unsigned int c = 0; c < 4; c++) {
            for (int k = 0; k < 8; k++) {
                const int* r = table.v[c][pal[k]];
                const int d0 = r[0] - n[1];
                const int d1 = r[1] - n[2];
                const int d2 = r[2] - n[3];
                const int d = d0 * d0 + d1 * d1 + d2 * d2;
                if (d < best) {
                    best = d;
                    bestC = c;
                    bestK = k;
                }
            }
        }
        error += best;
        // Reaching the bound is enough to stop, since callers only accept a strictly smaller
        // error. Once a search has found error 0, each further call ends after its first pixel.
        // The index outputs are not written on this path, so they may be read only after an
        // improvement.
        if (error >= bound) {
            return error;
        }
        // Pixel 0 sits in the low bits of both words. The alpha indices take 16 * 3 = 48 bits,
        // which is why they are gathered in 64 bits.
        cbits |= bestC << (2 * i);
        abits |= static_cast<uint64_t>(bestK) << (3 * i);
    }
    colorIndices = cbits;
    WriteAlphaIndices(alphaIndices, abits);
    return error;
}

}  // namespace

// Only v1 is renormalised and v2 is compared as it stands, so the result depends on the argument
// order: the decoded colour goes first and the source normal second.
int NormalDistanceDXT1(const int* v1, const int* v2) {
    int r[3];
    RenormalizeDXT1(v1[0], v1[1], v1[2], r);
    const int d0 = r[0] - v2[0];
    const int d1 = r[1] - v2[1];
    const int d2 = r[2] - v2[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Works like NormalDistanceDXT1 but on components 1, 2 and 3, where the rearranged DXT5 blocks
// keep the normal; component 0 is ignored.
int NormalDistanceDXT5(const int* v1, const int* v2) {
    int r[3];
    RenormalizeDXT5(v1[1], v1[2], v1[3], r);
    const int d0 = r[0] - v2[1];
    const int d1 = r[1] - v2[2];
    const int d2 = r[2] - v2[3];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

//---------------------------------------------------------------------------
// Green search of the DXT5 normal map
//---------------------------------------------------------------------------

int koDxtEncoder::GetSquareNormalYError(const byte* colorBlock, unsigned short color0, unsigned short color1,
                                        int bound, int scale) const {
    // Green is the middle six bits of a 565 word. The other bits are not decoded, though they
    // still take part in the comparison of the whole words below.
    const int g0 = Expand6((color0 >> 5) & 63);
    const int g1 = Expand6((color1 >> 5) & 63);
    int greens[4];
    greens[0] = g0;
    greens[1] = g1;
    if (color1 >= color0) {
        greens[2] = (g0 + g1) / 2;
        greens[3] = 0;
    } else {
        greens[2] = (2 * g0 + g1) / 3;
        greens[3] = (g0 + 2 * g1) / 3;
    }
    // The block's greens were multiplied by scale beforehand, so dividing both sides measures the
    // error in units of the unscaled normal. That makes results for different scales comparable.
    const float fscale = static_cast<float>(scale);
    float pal[4];
    for (int k = 0; k < 4; k++) {
        pal[k] = greens[k] / fscale;
    }
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const float v = colorBlock[i * 4 + 1] / fscale;
        int best = 0x7FFFFFFF;
        for (int k = 0; k < 4; k++) {
            const float d = v - pal[k];
            // The square is truncated to an integer per pixel, so small differences vanish. At
            // scale 4 a green off by 3 gives 0.75 * 0.75 = 0.5625 and counts as 0, while one off
            // by 8 counts as 4.
            best = Min(best, static_cast<int>(d * d));
        }
        error += best;
        // A partial sum above the bound cannot beat the caller's best. A sum equal to the bound
        // runs on, which does no harm because callers compare strictly.
        if (error > bound) {
            return error;
        }
    }
    return error;
}

// Tries every pair of 6-bit greens from one step below the block's minimum to one step above its
// maximum and keeps the first pair with the lowest error. The scale is only passed on to the error
// measure; the end points returned are in the block's scaled units.
int koDxtEncoder::GetMinMaxNormalYHQ(const byte* colorBlock, byte* color0, byte* color1, bool fourColorOrder,
                                     int scale) const {
    int mn = 255;
    int mx = 0;
    for (int i = 0; i < 16; i++) {
        mn = Min(mn, colorBlock[i * 4 + 1]);
        mx = Max(mx, colorBlock[i * 4 + 1]);
    }
    // In 6-bit steps: greens from 100 to 140 give 25 - 1 = 24 to 35 + 1 = 36. The clamps keep the
    // codes within 0 to 63.
    const int lo = Max((mn >> 2) - 1, 0);
    const int hi = Min((mx >> 2) + 1, 63);
    int bestError = MAX_ERROR;
    int best0 = 0;
    int best1 = 0;
    for (int a = lo; a <= hi; a++) {
        for (int b = hi; b >= lo; b--) {
            if (fourColorOrder) {
                // Putting the larger green first selects the palette with two interpolated values.
                // When a equals b the words are equal, and the error method uses the midpoint and
                // zero form instead.
                const int g0 = Max(a, b);
                const int g1 = Min(a, b);
                const int error =
                    GetSquareNormalYError(colorBlock, static_cast<unsigned short>(g0 << 5),
                                          static_cast<unsigned short>(g1 << 5), bestError, scale);
                if (error < bestError) {
                    bestError = error;
                    best0 = g0;
                    best1 = g1;
                }
            } else {
                int error = GetSquareNormalYError(colorBlock, static_cast<unsigned short>(b << 5),
                                                  static_cast<unsigned short>(a << 5), bestError, scale);
                if (error < bestError) {
                    bestError = error;
                    best0 = a;
                    best1 = b;
                }
                error = GetSquareNormalYError(colorBlock, static_cast<unsigned short>(a << 5),
                                              static_cast<unsigned short>(b << 5), bestError, scale);
                if (error < bestError) {
                    bestError = error;
                    best0 = a;
                    best1 = b;
                }
            }
        }
    }
    // Red and blue are copied from pixel 0 into both end points, so callers need blocks in which
    // these two channels are constant. Byte 3 is left alone for a separate alpha search.
    color0[0] = color1[0] = colorBlock[0];
    color0[2] = color1[2] = colorBlock[2];
    color0[1] = static_cast<byte>(Expand6(best0));
    color1[1] = static_cast<byte>(Expand6(best1));
    return bestError;
}

//---------------------------------------------------------------------------
// Normal-map encoders
//---------------------------------------------------------------------------

void koDxtEncoder::CompressNormalMapDXT5HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    // The tiny path must place the channels as the block path below does: red goes to alpha and
    // green stays in green.
    DXT_HQ_ENTRY(WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        const byte arranged[4] = {0, p[1], 0, p[0]};
        WriteTinyDXT5Block(outData, arranged);
    }))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        for (int i = 0; i < 16; i++) {
            byte* p = block + i * 4;
            // Red moves to the alpha half, which has its own end points and finer indices, and
            // leaves green alone in the colour half. Red has to be copied before it is cleared.
            p[3] = p[0];
            p[0] = 0;
            p[2] = 0;
        }
        byte p[4] = {0, 0, 0, 0};
        byte q[4] = {0, 0, 0, 0};
        GetMinMaxNormalYHQ(block, p, q, true, 1);
        GetMinMaxAlphaHQ(block, 3, p, q);
        // Writes the first 8 bytes of the block, end points and indices together, so the alpha
        // order is settled here, independently of the colour order below.
        ChooseAlphaOrder(*this, block, 3, p[3], q[3], outData);
        unsigned short c0 = ColorTo565(p);
        unsigned short c1 = ColorTo565(q);
        // The larger word must come first to select the four-colour palette. The swap has to
        // precede FindColorIndices, because the indices refer to the palette of the stored order.
        if (c1 > c0) {
            const unsigned short t = c0;
            c0 = c1;
            c1 = t;
        }
        unsigned int indices;
        FindColorIndices(block, c0, c1, indices);
        WriteShort(outData + 8, c0);
        WriteShort(outData + 10, c1);
        WriteInt(outData + 12, indices);
        outData += 16;
    });
}

// Stores the normal's first two components in red and green and clears blue, so the end-point
// search spends nothing on the third. The tiny path clears blue in the same way.
void koDxtEncoder::CompressNormalMapDXT1HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        const byte arranged[4] = {p[0], p[1], 0, p[3]};
        WriteTinyDXT1Block(outData, arranged);
    }))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        for (int i = 0; i < 16; i++) {
            block[i * 4 + 2] = 0;
        }
        byte p[4];
        byte q[4];
        GetMinMaxColorsHQ(block, p, q, true);
        const unsigned short c0 = ColorTo565(p);
        const unsigned short c1 = ColorTo565(q);
        unsigned int indices;
        FindColorIndices(block, c0, c1, indices);
        WriteShort(outData, c0);
        WriteShort(outData + 2, c1);
        WriteInt(outData + 4, indices);
        outData += 8;
    });
}

// Writes two independent 8-byte alpha blocks, channel 0 and then channel 1, which gives 16 bytes
// per block. The cursor moves after each of them, so the second lands right behind the first.
void koDxtEncoder::CompressNormalMapDXN2HQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WriteTinyNormalMapDXN(inBuf, w, h))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        for (int c = 0; c < 2; c++) {
            byte a0[4] = {0, 0, 0, 0};
            byte a1[4] = {0, 0, 0, 0};
            GetMinMaxAlphaHQ(block, c, a0, a1);
            ChooseAlphaOrder(*this, block, c, a0[c], a1[c], outData);
            outData += 8;
        }
    });
}

//---------------------------------------------------------------------------
// Block transforms
//---------------------------------------------------------------------------

void koDxtEncoder::RotateNormalsDXT1(byte* block) const {
    int bestError = MAX_ERROR;
    int bestCode = 0;
    // Each of the 32 angles rotates the original block into a fresh trial, so rounding errors do
    // not build up from one angle to the next. A full end-point search scores the trial, and the
    // lowest code wins ties.
    for (int k = 0; k < 32; k++) {
        int code;
        float s;
        float c;
        RotationAngle(k, code, s, c);
        byte trial[64];
        memcpy(trial, block, sizeof(trial));
        for (int i = 0; i < 16; i++) {
            const float x = ByteToUnit(block[i * 4 + 0]);
            const float y = ByteToUnit(block[i * 4 + 1]);
            trial[i * 4 + 0] = static_cast<byte>(UnitToByte(x * c - y * s));
            trial[i * 4 + 1] = static_cast<byte>(UnitToByte(x * s + y * c));
            // The trial carries the code its block would store in blue.
            trial[i * 4 + 2] = static_cast<byte>(code);
        }
        byte e0[4];
        byte e1[4];
        const int error = GetMinMaxColorsHQ(trial, e0, e1, true);
        if (error < bestError) {
            bestError = error;
            bestCode = k;
        }
    }
    int code;
    float s;
    float c;
    // Only the winning code was kept, so the angle is computed again. The loop below repeats the
    // trial's arithmetic exactly, and the block ends up with the very bytes that were scored.
    RotationAngle(bestCode, code, s, c);
    for (int i = 0; i < 16; i++) {
        // Both components are read before either is written, because each output depends on both
        // inputs.
        const float x = ByteToUnit(block[i * 4 + 0]);
        const float y = ByteToUnit(block[i * 4 + 1]);
        block[i * 4 + 0] = static_cast<byte>(UnitToByte(x * c - y * s));
        block[i * 4 + 1] = static_cast<byte>(UnitToByte(x * s + y * c));
        block[i * 4 + 2] = static_cast<byte>(code);
    }
}

// Here x lives in alpha and y in green. On top of the rotation, green is stretched about 128 by
// the largest of 1, 2 or 4 that fits, and both choices are stored in the block: the angle code in
// red and the scale in blue.
void koDxtEncoder::RotateNormalsDXT5(byte* block) const {
    int bestError = MAX_ERROR;
    int bestCode = 0;
    int bestScale = 1;
    for (int k = 0; k < 32; k++) {
        int code;
        float s;
        float c;
        RotationAngle(k, code, s, c);
        byte trial[64];
        memcpy(trial, block, sizeof(trial));
        int m = 0;
        for (int i = 0; i < 16; i++) {
            const float x = ByteToUnit(block[i * 4 + 3]);
            const float y = ByteToUnit(block[i * 4 + 1]);
            trial[i * 4 + 3] = static_cast<byte>(UnitToByte(x * c - y * s));
            trial[i * 4 + 1] = static_cast<byte>(UnitToByte(x * s + y * c));
            m = Max(m, Abs(trial[i * 4 + 1] - 128));
        }
        // The limits keep the stretched green within a byte. A largest distance of 31 at scale 4
        // reaches 128 +- 124, or 4 to 252, and 63 at scale 2 reaches 128 +- 126, or 2 to 254.
        const int scale = m < 32 ? 4 : (m < 64 ? 2 : 1);
        for (int i = 0; i < 16; i++) {
            trial[i * 4 + 1] = static_cast<byte>(((trial[i * 4 + 1] - 128) * scale + 128) & 255);
        }
        byte e0[4] = {0, 0, 0, 0};
        byte e1[4] = {0, 0, 0, 0};
        // The green error is measured in unscaled units, so it can be added to the alpha error and
        // compared between angles whose scales differ. The end points are thrown away; only the
        // sum counts here.
        const int error = GetMinMaxNormalYHQ(trial, e0, e1, true, scale) + GetMinMaxAlphaHQ(trial, 3, e0, e1);
        if (error < bestError) {
            bestError = error;
            bestCode = k;
            // The scale depends on the greens after rotation, so it has to be remembered together
            // with its angle.
            bestScale = scale;
        }
    }
    int code;
    float s;
    float c;
    RotationAngle(bestCode, code, s, c);
    for (int i = 0; i < 16; i++) {
        const float x = ByteToUnit(block[i * 4 + 3]);
        const float y = ByteToUnit(block[i * 4 + 1]);
        const int rx = UnitToByte(x * c - y * s);
        const int ry = UnitToByte(x * s + y * c);
        block[i * 4 + 0] = static_cast<byte>(code);
        block[i * 4 + 3] = static_cast<byte>(rx);
        block[i * 4 + 1] = static_cast<byte>(((ry - 128) * bestScale + 128) & 255);
        // Scales 1, 2 and 4 are stored as 0, 8 and 24, multiples of 8 that fit the five bits blue
        // has in a 565 colour.
        block[i * 4 + 2] = static_cast<byte>((bestScale - 1) << 3);
    }
}

// Finds a centre D for the block's greens and stretches them around it. Greens from 40 to 80 lie
// up to 88 from 128, but the candidate 66 - 4 = 62 is at most 22 away, so the scale becomes 4.
// Then 40 maps to (40 - 62) * 4 + 128 = 40 and 80 maps to 200, with red 66 and blue 24 recording
// the choice.
void koDxtEncoder::BiasScaleNormalY(byte* colorBlock) {
    int minY = 255;
    int maxY = 0;
    for (int i = 0; i < 16; i++) {
        minY = Min(minY, colorBlock[i * 4 + 1]);
        maxY = Max(maxY, colorBlock[i * 4 + 1]);
    }
    const int A = Max(Abs(maxY - 128), Abs(minY - 128));
    int D = 128;
    int E = A;
    for (int i = 0; i < 32; i++) {
        // Candidates are the 32 expanded 5-bit values less 4, so that 128 is among them: code 16
        // expands to 132. Red later stores D + 4, which is again an expanded 5-bit value.
        const int F = ((i << 3) | (i >> 2)) - 4;
        const int G = Max(Abs(minY - F), Abs(maxY - F));
        // The strict comparison keeps the centre at 128 unless another one really narrows the
        // range.
        if (G < E) {
            E = G;
            D = F;
        }
    }
    int scale;
    int blue;
    int red = 132;
    // With a distance above 63 not even scale 2 would fit a byte. The centre goes back to 128, and
    // the greens then pass through the last loop unchanged.
    if (E > 63) {
        scale = 1;
        blue = 0;
        D = 128;
    } else {
        c_scaled++;
        if (E > 31) {
            scale = 2;
            blue = 8;
            c_scaled2x++;
        } else {
            scale = 4;
            blue = 24;
            c_scaled4x++;
        }
        if (D != 128) {
            red = D + 4;
            c_differentBias++;
            // Counts the blocks where moving the centre allowed a larger scale: around 128 a
            // distance above 63 permits no scaling, and one of 32 to 63 permits only 2.
            if (A > 63 || (A >= 32 && A <= 63 && scale == 4)) {
                c_biasHelped++;
            }
        }
    }
    c_blocks++;
    for (int i = 0; i < 16; i++) {
        byte* p = colorBlock + i * 4;
        p[0] = static_cast<byte>(red);
        p[2] = static_cast<byte>(blue);
        p[1] = static_cast<byte>(((p[1] - D) * scale + 128) & 255);
    }
}

//---------------------------------------------------------------------------
// Renormalising metrics and searches
//---------------------------------------------------------------------------

int koDxtEncoder::GetSquareNormalsDXT1Error(const int* colorBlock, unsigned short color0,
                                            unsigned short color1, int bound,
                                            unsigned int& colorIndices) const {
    byte x0[3];
    byte x1[3];
    ExpandColor(color0, x0);
    ExpandColor(color1, x1);
    int pal[4][3];
    // Equal words also take the midpoint form. Its zero entry is renormalised like the others, so
    // it takes part as an ordinary colour and not as black.
    const bool three = color1 >= color0;
    for (int c = 0; c < 3; c++) {
        pal[0][c] = x0[c];
        pal[1][c] = x1[c];
        pal[2][c] = three ? (x0[c] + x1[c]) / 2 : (2 * x0[c] + x1[c]) / 3;
        pal[3][c] = three ? 0 : (x0[c] + 2 * x1[c]) / 3;
    }
    int renorm[4][3];
    for (int k = 0; k < 4; k++) {
        // Renormalising the four entries once per pair keeps the inverse roots out of the pixel
        // loop.
        RenormalizeDXT1(pal[k][0], pal[k][1], pal[k][2], renorm[k]);
    }
    unsigned int indices = 0;
    int error = 0;
    for (int i = 0; i < 16; i++) {
        const int* n = colorBlock + i * 4;
        int best = 0x7FFFFFFF;
        unsigned int index = 0;
        for (unsigned int k = 0; k < 4; k++) {
            const int d0 = renorm[k][0] - n[0];
            const int d1 = renorm[k][1] - n[1];
            const int d2 = renorm[k][2] - n[2];
            const int d = d0 * d0 + d1 * d1 + d2 * d2;
            if (d < best) {
                best = d;
                index = k;
            }
        }
        error += best;
        // Leaves colorIndices unwritten. The error returned is then above the bound, so a caller
        // that tests for a strictly smaller error never reads the unset word.
        if (error > bound) {
            return error;
        }
        indices |= index << (2 * i);
    }
    colorIndices = indices;
    return error;
}

// Searches red, green and blue codes of both end points at once, so the number of pairs grows with
// the sixth power of the range width. The running best error serves as the bound, which cuts most
// of the work short once a good pair is known.
int koDxtEncoder::GetMinMaxNormalsDXT1HQ(const byte* colorBlock, byte* color0, byte* color1,
                                         unsigned int& colorIndices, bool fourColorOrder) const {
    int normals[64];
    ToIntegerNormals(colorBlock, normals);
    static const int shifts[3] = {3, 2, 3};
    static const int tops[3] = {29, 61, 29};
    int lo[3];
    int hi[3];
    for (int c = 0; c < 3; c++) {
        // Starting from 128 instead of the opposite extremes makes the range always include the
        // middle value. A block of all 128 still searches 14 to 18 in red and blue and 30 to 34 in
        // green, which is already 5 to the sixth power, or 15625 pairs.
        int mn = 128;
        int mx = 128;
        for (int i = 0; i < 16; i++) {
            mn = Min(mn, colorBlock[i * 4 + c]);
            mx = Max(mx, colorBlock[i * 4 + c]);
        }
        lo[c] = Max((mn >> shifts[c]) - 2, 0);
        // Capping before adding 2 keeps the upper limits at 31, 63 and 31, the largest codes of a
        // 565 colour.
        hi[c] = Min(mx >> shifts[c], tops[c]) + 2;
    }
    int bestError = MAX_ERROR;
    unsigned short best0 = 0;
    unsigned short best1 = 0;
    unsigned int bestIndices = 0;
    for (int r0 = lo[0]; r0 <= hi[0]; r0++) {
        for (int r1 = hi[0]; r1 >= lo[0]; r1--) {
            for (int g0 = lo[1]; g0 <= hi[1]; g0++) {
                for (int g1 = hi[1]; g1 >= lo[1]; g1--) {
                    for (int b0 = lo[2]; b0 <= hi[2]; b0++) {
                        for (int b1 = hi[2]; b1 >= lo[2]; b1--) {
                            const unsigned short a = static_cast<unsigned short>((r0 << 11) | (g0 << 5) | b0);
                            const unsigned short b = static_cast<unsigned short>((r1 << 11) | (g1 << 5) | b1);
                            unsigned int indices;
                            if (fourColorOrder) {
                                // Comparing the packed words puts the larger one first, as the
                                // four-colour palette needs. The indices belong to this order, so
                                // the two words and the indices have to be kept together.
                                const unsigned short c0 = a > b ? a : b;
                                const unsigned short c1 = a > b ? b : a;
                                const int error =
                                    GetSquareNormalsDXT1Error(normals, c0, c1, bestError, indices);
                                if (error < bestError) {
                                    bestError = error;
                                    best0 = c0;
                                    best1 = c1;
                                    bestIndices = indices;
                                }
                            } else {
                                int error = GetSquareNormalsDXT1Error(normals, b, a, bestError, indices);
                                if (error < bestError) {
                                    bestError = error;
                                    best0 = a;
                                    best1 = b;
                                    bestIndices = indices;
                                }
                                error = GetSquareNormalsDXT1Error(normals, a, b, bestError, indices);
                                if (error < bestError) {
                                    bestError = error;
                                    best0 = a;
                                    best1 = b;
                                    bestIndices = indices;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    ExpandColor(best0, color0);
    ExpandColor(best1, color1);
    colorIndices = bestIndices;
    return bestError;
}

// Color1 comes before color0 in the parameters, while the palettes are built with color0 first.
// Only the eight alpha values of this pair are put in the table, which is enough because Dxt5Error
// derives the same palette from the same pair.
int koDxtEncoder::GetSquareNormalsDXT5Error(const int* normals, const byte* color1, const byte* color0,
                                            int bound, unsigned int& colorIndices, byte* alphaIndices) const {
    int entries[4][3];
    Dxt5ColorEntries(color1, color0, entries);
    int alphas[8];
    AlphaPalette(color0[3], color1[3], alphas);
    dxt5RenormTable_t table;
    table.Fill(entries, alphas, 8);
    return Dxt5Error(normals, table, color0[3], color1[3], bound, colorIndices, alphaIndices);
}

int koDxtEncoder::GetMinMaxNormalsDXT5HQ(const byte* colorBlock, byte* color1, byte* color0,
                                         unsigned int& colorIndices, byte* alphaIndices) const {
    int normals[64];
    ToIntegerNormals(colorBlock, normals);
    int mn[4] = {255, 255, 255, 255};
    int mx[4] = {0, 0, 0, 0};
    for (int i = 0; i < 16; i++) {
        for (int c = 0; c < 4; c++) {
            mn[c] = Min(mn[c], colorBlock[i * 4 + c]);
            mx[c] = Max(mx[c], colorBlock[i * 4 + c]);
        }
    }
    const int rLo = Max((mn[0] >> 3) - 2, 0);
    const int rHi = Min(mx[0] >> 3, 29) + 2;
    const int gLo = Max((mn[1] >> 2) - 2, 0);
    const int gHi = Min(mx[1] >> 2, 61) + 2;
    // Alpha is searched in full 8-bit steps, up to 32 beyond the block's range on either side and
    // clamped to a byte.
    const int aLo = Max(mn[3] - 32, 0);
    const int aHi = Min(mx[3] + 32, 255);
    int bestError = MAX_ERROR;
    for (int r0 = rLo; r0 <= rHi; r0++) {
        for (int r1 = rHi; r1 >= rLo; r1--) {
            for (int g0 = gLo; g0 <= gHi; g0++) {
                for (int g1 = gHi; g1 >= gLo; g1--) {
                    byte e0[4] = {static_cast<byte>(r0 << 3), static_cast<byte>(g0 << 2), 0, 0};
                    byte e1[4] = {static_cast<byte>(r1 << 3), static_cast<byte>(g1 << 2), 0, 0};
                    int entries[4][3];
                    Dxt5ColorEntries(e1, e0, entries);
                    // The table covers every alpha value, so one fill per colour pair serves all
                    // the alpha pairs tried below, whatever values their palettes interpolate.
                    int alphas[256];
                    int numAlphas = 0;
                    for (int a = 0; a < 256; a++) {
                        alphas[numAlphas++] = a;
                    }
                    dxt5RenormTable_t table;
                    table.Fill(entries, alphas, numAlphas);
                    for (int u = aLo; u <= aHi; u++) {
                        for (int w = aHi; w >= aLo; w--) {
                            // Both orders of a pair are tried, since the order of the alpha end
                            // points decides which kind of palette AlphaPalette gives.
                            for (int pass = 0; pass < 2; pass++) {
                                const int a1 = pass == 0 ? w : u;
                                const int a0 = pass == 0 ? u : w;
                                unsigned int ci;
                                byte ai[6];
                                const int error = Dxt5Error(normals, table, a0, a1, bestError, ci, ai);
                                if (error < bestError) {
                                    bestError = error;
                                    memcpy(color0, e0, 4);
                                    memcpy(color1, e1, 4);
                                    color0[3] = static_cast<byte>(a0);
                                    color1[3] = static_cast<byte>(a1);
                                    colorIndices = ci;
                                    memcpy(alphaIndices, ai, 6);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    return bestError;
}

// Splits the search in two: stage 1 fixes the colour end points from green and blue, and stage 2
// tries alpha pairs against them. This adds the two search costs instead of multiplying them, but
// an alpha choice can no longer change the colours. Red must be 0 in the block, because stage 1
// compares it too.
int koDxtEncoder::GetMinMaxNormalsDXT5HQFast(const byte* colorBlock, byte* color1, byte* color0,
                                             unsigned int& colorIndices, byte* alphaIndices) const {
    int normals[64];
    ToIntegerNormals(colorBlock, normals);
    int mnG = 255;
    int mxG = 0;
    int mnB = 255;
    int mxB = 0;
    for (int i = 0; i < 16; i++) {
        mnG = Min(mnG, colorBlock[i * 4 + 1]);
        mxG = Max(mxG, colorBlock[i * 4 + 1]);
        mnB = Min(mnB, colorBlock[i * 4 + 2]);
        mxB = Max(mxB, colorBlock[i * 4 + 2]);
    }
    const int gLo = Max((mnG >> 2) - 1, 0);
    const int gHi = Min((mxG >> 2) + 1, 63);
    const int bLo = Max((mnB >> 3) - 1, 0);
    const int bHi = Min((mxB >> 3) + 1, 31);

    // Stage 1: the colours alone.
    int bestError = MAX_ERROR;
    byte e0[4] = {0, 0, 0, 0};
    byte e1[4] = {0, 0, 0, 0};
    unsigned int bestColorIndices = 0;
    for (int g0 = gLo; g0 <= gHi; g0++) {
        for (int g1 = gHi; g1 >= gLo; g1--) {
            for (int b0 = bLo; b0 <= bHi; b0++) {
                for (int b1 = bHi; b1 >= bLo; b1--) {
                    // The red bits stay 0, so the order of the words depends on green first and on
                    // blue only when the greens are equal.
                    const unsigned short a = static_cast<unsigned short>((g0 << 5) | b0);
                    const unsigned short b = static_cast<unsigned short>((g1 << 5) | b1);
                    const unsigned short c0 = a > b ? a : b;
                    const unsigned short c1 = a > b ? b : a;
                    unsigned int indices;
                    const int error = GetSquareNormalsDXT1Error(normals, c0, c1, bestError, indices);
                    if (error < bestError) {
                        bestError = error;
                        ExpandColor(c0, e0);
                        ExpandColor(c1, e1);
                        bestColorIndices = indices;
                    }
                }
            }
        }
    }
    memcpy(color0, e0, 4);
    memcpy(color1, e1, 4);
    colorIndices = bestColorIndices;

    // Stage 2: every alpha pair with those colours.
    int entries[4][3];
    Dxt5ColorEntries(e1, e0, entries);
    int alphas[256];
    for (int a = 0; a < 256; a++) {
        alphas[a] = a;
    }
    dxt5RenormTable_t table;
    table.Fill(entries, alphas, 256);
    // Stage 1 measured red, green and blue, while stage 2 measures green, blue and alpha, so the
    // two errors cannot be compared. Keeping the old bound could reject every alpha pair and leave
    // alphaIndices unwritten.
    bestError = MAX_ERROR;
    for (int m = 0; m < 256; m++) {
        for (int n = 255; n >= 0; n--) {
            // A block costs at most 256 * 256 * 2 = 131072 calls, and the bound ends most of them
            // early.
            for (int pass = 0; pass < 2; pass++) {
                const int a1 = pass == 0 ? n : m;
                const int a0 = pass == 0 ? m : n;
                unsigned int ci;
                byte ai[6];
                const int error = Dxt5Error(normals, table, a0, a1, bestError, ci, ai);
                if (error < bestError) {
                    bestError = error;
                    color0[3] = static_cast<byte>(a0);
                    color1[3] = static_cast<byte>(a1);
                    // The colour indices of stage 1 are replaced here, because the best colour
                    // entry for a pixel can change once alpha joins the renormalised vector.
                    colorIndices = ci;
                    memcpy(alphaIndices, ai, 6);
                }
            }
        }
    }
    return bestError;
}

// The search returns expanded bytes, which are packed again on output. The indices stay valid only
// if packing restores the words, and so the order, that the search scored.
void koDxtEncoder::CompressNormalMapDXT1RenormalizeHQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WriteTinyColorDXT1(inBuf, w, h))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        for (int i = 0; i < 16; i++) {
            block[i * 4 + 3] = 0;
        }
        byte e0[4];
        byte e1[4];
        unsigned int indices;
        GetMinMaxNormalsDXT1HQ(block, e0, e1, indices, true);
        EmitUShort(ColorTo565(e0));
        EmitUShort(ColorTo565(e1));
        EmitUInt(indices);
    });
}

// Keeps all three components: x moves to alpha, y and z stay in green and blue, and red is cleared
// as the two-stage search requires. The tiny path arranges its pixel in the same way.
void koDxtEncoder::CompressNormalMapDXT5RenormalizeHQ(const byte* inBuf, byte* outBuf, int w, int h) {
    DXT_HQ_ENTRY(WalkTinyBlocks(inBuf, w, h, [this](const byte* p) {
        const byte arranged[4] = {0, p[1], p[2], p[0]};
        WriteTinyDXT5Block(outData, arranged);
    }))
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        for (int i = 0; i < 16; i++) {
            byte* p = block + i * 4;
            p[3] = p[0];
            p[0] = 0;
        }
        byte e1[4];
        byte e0[4];
        unsigned int colorIndices = 0;
        byte alphaIndices[6] = {0, 0, 0, 0, 0, 0};
        // The end points go in as e1, e0 but are written out e0 first, in both halves. Swapping
        // either pair would make the indices refer to another palette.
        GetMinMaxNormalsDXT5HQFast(block, e1, e0, colorIndices, alphaIndices);
        EmitByte(e0[3]);
        EmitByte(e1[3]);
        EmitBytes(alphaIndices, 6);
        EmitUShort(ColorTo565(e0));
        EmitUShort(ColorTo565(e1));
        EmitUInt(colorIndices);
    });
}
