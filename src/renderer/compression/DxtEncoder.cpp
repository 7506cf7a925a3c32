/*
 * Compresses 4-byte pixels into DXT blocks with bounding-box encoders and converts between some
 * compressed layouts. A fast encoder calls BeginFast, which sets width, height and outData, then
 * WalkBlocks with a callback that takes the box of a 4 x 4 block, insets it, emits the end points
 * and finally the indices. The Emit methods write at outData and advance it, so their call order
 * is the byte order of the output. Index emitters rebuild the palette or its thresholds from the
 * very end points written before them. The conversions run on ConvertWalk and re-encode just the
 * half whose layout differs.
 */
#include "renderer/compression/DxtEncoder.h"

#include "renderer/compression/DxtEncoderLocal.h"

using namespace dxt;

namespace {

inline int Abs(int v) {
    return v < 0 ? -v : v;
}
inline int Min(int a, int b) {
    return a < b ? a : b;
}
inline int Max(int a, int b) {
    return a > b ? a : b;
}

// Gives the byte the decoder will see after a trip through 5 bits, the same as Expand5(v >> 3):
// 100 becomes 96 | 3 = 99.
inline byte Requantize5(int v) {
    return static_cast<byte>((v & 0xF8) | (v >> 5));
}
// The 6-bit counterpart for green: 100 becomes 100 | 1 = 101.
inline byte Requantize6(int v) {
    return static_cast<byte>((v & 0xFC) | (v >> 6));
}

void GetMinMaxBBox(const byte* block, byte* minColor, byte* maxColor) {
    BoundingBox(block, minColor, maxColor);
}

// Pulls the box corners inwards by 1/16 of the colour range and 1/32 of the
// alpha range, which lowers the error of the palette's inner entries.
void InsetColorsBBox(byte* minColor, byte* maxColor) {
    for (int c = 0; c < 4; c++) {
        // A red range of 40 to 200 gives an inset of 160 >> 4 = 10, hence 50 to 190. Colour ranges
        // below 16 and alpha ranges below 32 stay as they are.
        const int inset = (maxColor[c] - minColor[c]) >> (c == 3 ? 5 : 4);
        minColor[c] = static_cast<byte>(Min(minColor[c] + inset, 255));
        maxColor[c] = static_cast<byte>(Max(maxColor[c] - inset, 0));
    }
}

// The rounding inset of the YCoCg encoders for one byte of the two ends.
void RoundingInset(byte* minColor, byte* maxColor, int c, int bias, int shift) {
    // Works in units of 1 / (1 << shift) and rounds; callers pass a bias of half a unit less one.
    // With shift 4 and bias 7, ends 100 and 140 give an inset of 33 and become 102 and 137. For
    // ranges below the bias the inset is negative and may widen the box by a step, so 100 and 100
    // become 99 and 100.
    const int inset = maxColor[c] - minColor[c] - bias;
    const int mn = ((minColor[c] << shift) + inset) >> shift;
    const int mx = ((maxColor[c] << shift) - inset) >> shift;
    // A negative inset can push a minimum of 0 below zero, so it is clamped.
    minColor[c] = static_cast<byte>(Max(mn, 0));
    maxColor[c] = static_cast<byte>(Min(mx, 255));
}

// Pixels lying on the other diagonal of the (a, b) plane than the ends.
int CountOffDiagonal(const byte* block, const byte* minColor, const byte* maxColor, int a, int b) {
    // A pixel counts when one channel is in its upper half and the other in its lower half. The
    // midpoints are sums of both ends, so swapping a channel's ends does not change the count.
    // Callers treat 9 or more of the 16 pixels, a majority, as reason to use the other diagonal.
    const int midA = (minColor[a] + maxColor[a] + 1) / 2;
    const int midB = (minColor[b] + maxColor[b] + 1) / 2;
    int count = 0;
    for (int i = 0; i < 16; i++) {
        count += (block[i * 4 + a] >= midA) != (block[i * 4 + b] >= midB);
    }
    return count;
}

void SwapByte(byte* a, byte* b, int c) {
    const byte t = a[c];
    a[c] = b[c];
    b[c] = t;
}

inline unsigned short To565(const byte* c) {
    return ColorTo565(c);
}

}  // namespace

//---------------------------------------------------------------------------
// Output
//---------------------------------------------------------------------------

void koDxtEncoder::EmitByte(byte b) {
    // Like the other emitters, it does not check for room: the caller provides a buffer for the
    // whole image.
    outData[0] = b;
    outData += 1;
}

void koDxtEncoder::EmitUShort(unsigned short s) {
    // Multi-byte values are stored with the low byte first, which is how ReadShort and ReadInt
    // take them back.
    WriteShort(outData, s);
    outData += 2;
}

void koDxtEncoder::EmitUInt(unsigned int i) {
    WriteInt(outData, i);
    outData += 4;
}

void koDxtEncoder::EmitBytes(const byte* b, int n) {
    memcpy(outData, b, static_cast<size_t>(n));
    outData += n;
}

bool koDxtEncoder::BeginFast(byte* outBuf, int w, int h) {
    // The members are set even when the size is refused. The encoders then return with the output
    // untouched: a height of 6 fails because 6 & 3 is 2.
    width = w;
    height = h;
    outData = outBuf;
    // The output holds 8 or 16 bytes for every whole block only; a partial
    // block would be read past the source rows and written past the output.
    return h >= 1 && (w & 3) == 0 && (h & 3) == 0;
}

//---------------------------------------------------------------------------
// Index emitters
//---------------------------------------------------------------------------

void koDxtEncoder::EmitColorIndices(const byte* colorBlock, const byte* minColor, const byte* maxColor) {
    // Rebuilds the decoder's four-colour palette from the requantized ends, with the same
    // truncating divisions. Searching against the unrounded ends would pick indices for colours
    // the decoder never shows. The caller must have written the maximum end point first, since
    // entry 0 is the maximum here.
    byte colors[4][4];
    colors[0][0] = Requantize5(maxColor[0]);
    colors[0][1] = Requantize6(maxColor[1]);
    colors[0][2] = Requantize5(maxColor[2]);
    colors[1][0] = Requantize5(minColor[0]);
    colors[1][1] = Requantize6(minColor[1]);
    colors[1][2] = Requantize5(minColor[2]);
    for (int c = 0; c < 3; c++) {
        colors[2][c] = static_cast<byte>((2 * colors[0][c] + colors[1][c]) / 3);
        colors[3][c] = static_cast<byte>((colors[0][c] + 2 * colors[1][c]) / 3);
    }
    colors[0][3] = colors[1][3] = colors[2][3] = colors[3][3] = 0;
    EmitUInt(ColorIndices(colorBlock, colors));
}

void koDxtEncoder::EmitColorAlphaIndices(const byte* colorBlock, const byte* minColor, const byte* maxColor) {
    // Palette of the three-colour mode: entry 0 is the minimum, because
    // CompressImageDXT1AlphaFast_Generic writes that end first to make c0 <= c1. Entry 2 is the
    // truncated midpoint, as in ColorPalette.
    int colors[3][3];
    colors[0][0] = Requantize5(minColor[0]);
    colors[0][1] = Requantize6(minColor[1]);
    colors[0][2] = Requantize5(minColor[2]);
    colors[1][0] = Requantize5(maxColor[0]);
    colors[1][1] = Requantize6(maxColor[1]);
    colors[1][2] = Requantize5(maxColor[2]);
    for (int c = 0; c < 3; c++) {
        colors[2][c] = (colors[0][c] + colors[1][c]) / 2;
    }
    unsigned int result = 0;
    // Runs from the last pixel to the first, so that after sixteen shifts pixel 0 sits in the
    // lowest two bits.
    for (int i = 15; i >= 0; i--) {
        const byte* p = colorBlock + i * 4;
        // Index 3 is the transparent entry. Pixels with alpha of at least 128 replace it by the
        // nearest of the three colours, measured as a sum of absolute differences.
        unsigned int index = 3;
        if (p[3] >= 128) {
            // Ties go to the lowest index.
            int best = 0x7FFFFFFF;
            for (unsigned int k = 0; k < 3; k++) {
                const int d = Abs(colors[k][0] - p[0]) + Abs(colors[k][1] - p[1]) + Abs(colors[k][2] - p[2]);
                if (d < best) {
                    best = d;
                    index = k;
                }
            }
        }
        result = (result << 2) | index;
    }
    EmitUInt(result);
}

void koDxtEncoder::EmitCTX1Indices(const byte* colorBlock, const byte* minColor, const byte* maxColor) {
    // CTX1 ends are stored as whole bytes, so no requantizing is needed. The entries equal those
    // of DecodeCTX1Values when the maximum pair is written first.
    int colors[4][2];
    for (int c = 0; c < 2; c++) {
        colors[0][c] = maxColor[c];
        colors[1][c] = minColor[c];
        colors[2][c] = (2 * maxColor[c] + minColor[c]) / 3;
        colors[3][c] = (maxColor[c] + 2 * minColor[c]) / 3;
    }
    unsigned int result = 0;
    for (int i = 15; i >= 0; i--) {
        const byte* p = colorBlock + i * 4;
        int d[4];
        for (int k = 0; k < 4; k++) {
            // Only bytes 0 and 1 count; byte 3 has its own alpha block.
            d[k] = Abs(colors[k][0] - p[0]) + Abs(colors[k][1] - p[1]);
        }
        result = (result << 2) | SelectColorIndex(d[0], d[1], d[2], d[3]);
    }
    EmitUInt(result);
}

void koDxtEncoder::EmitAlphaIndices(const byte* colorBlock, int channel, byte minAlpha, byte maxAlpha) {
    // Finds each index without a search. The thresholds lie halfway between neighbouring entries
    // of the eight-value palette, at odd fourteenths of the range, and the + 7 rounds them. With
    // ends 0 and 140 they are 10, 30, 50, 70, 90, 110 and 130.
    const int mn = minAlpha;
    const int mx = maxAlpha;
    int t[7];
    for (int k = 0; k < 7; k++) {
        t[k] = ((2 * k + 1) * mx + (13 - 2 * k) * mn + 7) / 14;
    }
    t[3] = (mn + mx + 1) / 2;
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) {
        const int v = colorBlock[i * 4 + channel];
        // Counts the thresholds above the value. With ends 0 and 140, value 100 is below 110 and
        // 130, so n is 3 and entry 3 is (5 * 140 + 2 * 0) / 7 = 100.
        int n = 1;
        for (int k = 0; k < 7; k++) {
            n += v < t[k];
        }
        // At or above the top threshold n is 1, and below the lowest it is 8, which the mask turns
        // into 0. Exchanging 0 and 1 then maps them to the stored order, maximum at index 0 and
        // minimum at index 1.
        n &= 7;
        n ^= (n < 2);  // exchanges 0 and 1
        bits |= static_cast<uint64_t>(n) << (3 * i);
    }
    WriteAlphaIndices(outData, bits);
    // Completes the 8-byte alpha block; the two end-point bytes must have been emitted before.
    outData += 6;
}

void koDxtEncoder::EmitGreenIndices(const byte* block, int channel, byte minGreen, byte maxGreen) {
    // Thresholds at 5/6, 1/2 and 1/6 of the range separate the four palette entries at 1, 2/3, 1/3
    // and 0. With ends 0 and 120 they are 100, 60 and 20, so 70 gets index 2, whose entry is 80.
    const int mx = maxGreen;
    const int mn = minGreen;
    const int h = (mx + mn + 1) / 2;
    const int hi = (5 * mx + mn + 3) / 6;
    const int lo = (mx + 5 * mn + 3) / 6;
    unsigned int result = 0;
    for (int i = 15; i >= 0; i--) {
        const int v = block[i * 4 + channel];
        // From high to low the palette order is 0, 2, 3, 1, since the ends occupy the first two
        // indices.
        unsigned int index;
        if (v >= hi) {
            index = 0;
        } else if (v >= h) {
            index = 2;
        } else if (v >= lo) {
            index = 3;
        } else {
            index = 1;
        }
        result = (result << 2) | index;
    }
    EmitUInt(result);
}

//---------------------------------------------------------------------------
// End-point helpers
//---------------------------------------------------------------------------

void koDxtEncoder::ScaleYCoCg(byte* colorBlock, byte* minColor, byte* maxColor) const {
    // The box ends bound the block's pixels, so their largest distance from 128 decides how far
    // chroma can be stretched. The limits keep the result inside a byte: 31 * 4 = 124 and 63 * 2 =
    // 126. A chroma of 140 at scale 4 becomes 12 * 4 + 128 = 176.
    const int m = Max(Max(Abs(minColor[0] - 128), Abs(maxColor[0] - 128)),
                      Max(Abs(minColor[1] - 128), Abs(maxColor[1] - 128)));
    const int scale = m <= 31 ? 4 : (m <= 63 ? 2 : 1);
    auto apply = [scale](byte& v) { v = static_cast<byte>(((v - 128) * scale + 128) & 255); };
    for (int i = 0; i < 16; i++) {
        apply(colorBlock[i * 4 + 0]);
        apply(colorBlock[i * 4 + 1]);
    }
    // The box is scaled along with the pixels so that it still encloses them for the inset and
    // index steps.
    apply(minColor[0]);
    apply(minColor[1]);
    apply(maxColor[0]);
    apply(maxColor[1]);
    // Scales 1, 2 and 4 are stored as 0, 8 and 24. These values survive 5-bit quantization, and
    // the decoder gets the scale back as (v >> 3) + 1.
    minColor[2] = maxColor[2] = static_cast<byte>((scale - 1) << 3);
}

void koDxtEncoder::SelectYCoCgDiagonal(const byte* colorBlock, byte* minColor, byte* maxColor) const {
    // Byte 0 fills the top bits of the 5:6:5 value, so as long as its ends differ, swapping byte 1
    // leaves the maximum end the larger one. With equal ends the swap would reverse the order and
    // switch the block to three colours, hence the second condition. This relies on ends already
    // requantized.
    if (CountOffDiagonal(colorBlock, minColor, maxColor, 0, 1) >= 9 && minColor[0] != maxColor[0]) {
        SwapByte(minColor, maxColor, 1);
    }
}

void koDxtEncoder::SelectColorsDiagonal(const byte* colorBlock, byte* minColor, byte* maxColor) const {
    // Green is the reference for both tests: red and blue are each flipped when most pixels run
    // against green.
    const bool swapR = CountOffDiagonal(colorBlock, minColor, maxColor, 0, 1) >= 9;
    const bool swapB = CountOffDiagonal(colorBlock, minColor, maxColor, 2, 1) >= 9;
    if (swapR) {
        SwapByte(minColor, maxColor, 0);
    }
    if (swapB) {
        SwapByte(minColor, maxColor, 2);
    }
    // Flipping red can make the first end point the smaller 5:6:5 value, which would select three
    // colours. Exchanging the ends whole keeps the same diagonal and restores the order.
    if (To565(maxColor) < To565(minColor)) {
        for (int c = 0; c < 4; c++) {
            SwapByte(minColor, maxColor, c);
        }
    }
}

void koDxtEncoder::InsetNormalsBBoxDXT5(byte* minNormal, byte* maxNormal) const {
    // The weighted sums move each Y end inwards by about 1/16 of the range, with rounding. Ends
    // 100 and 164 become 103 and 160, then 101 and 162 after requantizing to the 6 bits of green.
    // Both are computed before either is stored, as each needs the other's old value.
    int mnY = (maxNormal[1] + 15 * minNormal[1] - 7) >> 4;
    int mxY = (minNormal[1] + 15 * maxNormal[1] + 7) >> 4;
    mnY = Max(mnY, 0);
    minNormal[1] = Requantize6(mnY);
    maxNormal[1] = Requantize6(Min(mxY, 255));
    // X in byte 3 goes into an alpha block with 8-bit ends, so it takes a finer inset of 1/32 and
    // no requantizing.
    const int mnX = (maxNormal[3] + 31 * minNormal[3] - 15) >> 5;
    const int mxX = (minNormal[3] + 31 * maxNormal[3] + 15) >> 5;
    minNormal[3] = static_cast<byte>(Max(mnX, 0));
    maxNormal[3] = static_cast<byte>(Min(mxX, 255));
}

void koDxtEncoder::InsetNormalsBBox3Dc(byte* minNormal, byte* maxNormal) const {
    // Both channels get the 1/32 inset, since each has its own alpha block: ends 0 and 64 become 1
    // and 62. Bytes 2 and 3 are left alone.
    for (int c = 0; c < 2; c++) {
        const int mn = (maxNormal[c] + 31 * minNormal[c] - 15) >> 5;
        const int mx = (minNormal[c] + 31 * maxNormal[c] + 15) >> 5;
        minNormal[c] = static_cast<byte>(Max(mn, 0));
        maxNormal[c] = static_cast<byte>(Min(mx, 255));
    }
}

void koDxtEncoder::DecodeDXNAlphaValues(const byte* dxnBlock, byte* values) const {
    // Reads a block through a pointer of its own and leaves outData alone. The sixteen values are
    // packed, one byte each, not spaced 4 bytes apart as in a pixel block.
    int pal[8];
    AlphaPalette(dxnBlock[0], dxnBlock[1], pal);
    const uint64_t indices = ReadAlphaIndices(dxnBlock + 2);
    for (int i = 0; i < 16; i++) {
        values[i] = static_cast<byte>(pal[(indices >> (3 * i)) & 7]);
    }
}

void koDxtEncoder::EncodeNormalRGBIndices(byte* normalBlock, byte min, byte max, const byte* values) const {
    // Writes a grey colour block: the one value goes into red, green and blue of each end, the
    // larger end first. Being a pure write at the given address, it leaves advancing outData to
    // the caller.
    const unsigned int c0 = ((max >> 3) << 11) | ((max >> 2) << 5) | (max >> 3);
    const unsigned int c1 = ((min >> 3) << 11) | ((min >> 2) << 5) | (min >> 3);
    WriteShort(normalBlock, c0);
    WriteShort(normalBlock + 2, c1);
    // The thresholds use the ends as cut to 6 bits, the precision of green. Each is a palette
    // entry less q, half the distance between entries: for ends 120 and 0, q is 20 and the
    // thresholds are 100, 60 and 20.
    const int M = max & 0xFC;
    const int N = min & 0xFC;
    const int q = (M - N) / 6;
    const int hi = M - q;
    const int h = (2 * M + N) / 3 - q;
    const int lo = (2 * N + M) / 3 - q;
    unsigned int result = 0;
    for (int i = 15; i >= 0; i--) {
        const int v = values[i];
        // When all values are equal, q is 0 and each value reaches hi, so index 0 is chosen; that
        // entry is the first end point in three-colour mode as well.
        const unsigned int index = v >= hi ? 0 : (v >= h ? 2 : (v >= lo ? 3 : 1));
        result = (result << 2) | index;
    }
    WriteInt(normalBlock + 4, result);
}

void koDxtEncoder::DecodeNormalYValues(const byte* normalBlock, byte& c1, byte& c0, byte* values) const {
    // Only green is read. Note the parameter order: c0 receives the first stored end, c1 the
    // second, and c1 comes first in the list. ConvertNormalMapDXT5_DXN2 passes them on as maximum
    // and minimum.
    const unsigned short color0 = ReadShort(normalBlock);
    const unsigned short color1 = ReadShort(normalBlock + 2);
    int pal[4];
    pal[0] = Expand6((color0 >> 5) & 63);
    pal[1] = Expand6((color1 >> 5) & 63);
    pal[2] = (2 * pal[0] + pal[1]) / 3;
    pal[3] = (pal[0] + 2 * pal[1]) / 3;
    c0 = static_cast<byte>(pal[0]);
    c1 = static_cast<byte>(pal[1]);
    const unsigned int indices = ReadInt(normalBlock + 4);
    for (int i = 0; i < 16; i++) {
        values[i] = static_cast<byte>(pal[(indices >> (2 * i)) & 3]);
    }
}

void koDxtEncoder::EncodeDXNAlphaValues(byte* dxnBlock, byte min, byte max, const byte* values) const {
    // The larger end goes first to select the eight-value palette. Equal ends select the six-value
    // one in the decoder, but then the entries below are all the same and index 0 wins the tie,
    // which means the same value in both.
    dxnBlock[0] = max;
    dxnBlock[1] = min;
    int pal[8];
    pal[0] = max;
    pal[1] = min;
    for (int k = 1; k < 7; k++) {
        pal[k + 1] = ((7 - k) * max + k * min) / 7;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 16; i++) {
        int best = 0x7FFFFFFF;
        int index = 0;
        for (int k = 0; k < 8; k++) {
            // Tries all eight entries by squared error; the strict comparison keeps the lowest
            // index on ties.
            const int d = (values[i] - pal[k]) * (values[i] - pal[k]);
            if (d < best) {
                best = d;
                index = k;
            }
        }
        bits |= static_cast<uint64_t>(index) << (3 * i);
    }
    WriteAlphaIndices(dxnBlock + 2, bits);
}

//---------------------------------------------------------------------------
// Fast encoders
//---------------------------------------------------------------------------

void koDxtEncoder::CompressImageDXT1Fast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minColor[4];
        byte maxColor[4];
        GetMinMaxBBox(block, minColor, maxColor);
        InsetColorsBBox(minColor, maxColor);
        // In each channel the maximum is not below the minimum, so the first end point is never
        // the smaller 5:6:5 value, as the four-colour palette requires.
        EmitUShort(To565(maxColor));
        EmitUShort(To565(minColor));
        EmitColorIndices(block, minColor, maxColor);
    });
}

void koDxtEncoder::CompressImageDXT1AlphaFast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minColor[4];
        byte maxColor[4];
        GetMinMaxBBox(block, minColor, maxColor);
        // Taken before the inset, which raises the alpha minimum: a block with alpha 126 to 254
        // would move to 130 and pass for opaque, losing its transparent pixels.
        const byte minAlpha = minColor[3];
        InsetColorsBBox(minColor, maxColor);
        if (minAlpha >= 128) {
            EmitUShort(To565(maxColor));
            EmitUShort(To565(minColor));
            EmitColorIndices(block, minColor, maxColor);
        } else {
            // At least one pixel is transparent. Writing the minimum first gives c0 <= c1 and so
            // the three-colour mode with its transparent index.
            EmitUShort(To565(minColor));
            EmitUShort(To565(maxColor));
            EmitColorAlphaIndices(block, minColor, maxColor);
        }
    });
}

void koDxtEncoder::CompressImageDXT5Fast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minColor[4];
        byte maxColor[4];
        GetMinMaxBBox(block, minColor, maxColor);
        InsetColorsBBox(minColor, maxColor);
        // The alpha half comes first, ends before indices. The colour half follows with the
        // maximum end in front.
        EmitByte(maxColor[3]);
        EmitByte(minColor[3]);
        EmitAlphaIndices(block, 3, minColor[3], maxColor[3]);
        EmitUShort(To565(maxColor));
        EmitUShort(To565(minColor));
        EmitColorIndices(block, minColor, maxColor);
    });
}

void koDxtEncoder::CompressYCoCgDXT5Fast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minColor[4];
        byte maxColor[4];
        GetMinMaxBBox(block, minColor, maxColor);
        // Scaling needs the true box, so it precedes the insets. Requantizing follows them and
        // must precede the diagonal choice, which compares the ends as they will be stored.
        ScaleYCoCg(block, minColor, maxColor);
        RoundingInset(minColor, maxColor, 0, 7, 4);
        RoundingInset(minColor, maxColor, 1, 7, 4);
        RoundingInset(minColor, maxColor, 3, 15, 5);
        minColor[0] = Requantize5(minColor[0]);
        maxColor[0] = Requantize5(maxColor[0]);
        minColor[1] = Requantize6(minColor[1]);
        maxColor[1] = Requantize6(maxColor[1]);
        SelectYCoCgDiagonal(block, minColor, maxColor);
        EmitByte(maxColor[3]);
        EmitByte(minColor[3]);
        EmitAlphaIndices(block, 3, minColor[3], maxColor[3]);
        // Both ends carry the same scale code in blue, so interpolating between them leaves it
        // unchanged. At scale 4 the byte 24 is stored as code 3.
        const unsigned int scaleCode = maxColor[2] >> 3;
        EmitUShort(
            static_cast<unsigned short>(((maxColor[0] >> 3) << 11) | ((maxColor[1] >> 2) << 5) | scaleCode));
        EmitUShort(
            static_cast<unsigned short>(((minColor[0] >> 3) << 11) | ((minColor[1] >> 2) << 5) | scaleCode));
        EmitColorIndices(block, minColor, maxColor);
    });
}

void koDxtEncoder::CompressYCoCgAlphaDXT5Fast(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        for (int i = 0; i < 16; i++) {
            byte* p = block + i * 4;
            // Where bytes 0 and 2 both lie within 8 of 132 and byte 3 is at most 95, their
            // distance from 132 is halved: 140 becomes 136 and 137 becomes 134. This has to happen
            // before the box is taken, so that the end points fit the altered pixels.
            if (p[0] >= 124 && p[0] <= 140 && p[2] >= 124 && p[2] <= 140 && p[3] <= 95) {
                p[0] = static_cast<byte>(((p[0] - 132) / 2 + 132) & 255);
                p[2] = static_cast<byte>(((p[2] - 132) / 2 + 132) & 255);
            }
        }
        byte minColor[4];
        byte maxColor[4];
        GetMinMaxBBox(block, minColor, maxColor);
        RoundingInset(minColor, maxColor, 0, 7, 4);
        RoundingInset(minColor, maxColor, 1, 7, 4);
        RoundingInset(minColor, maxColor, 2, 7, 4);
        RoundingInset(minColor, maxColor, 3, 15, 5);
        minColor[0] = Requantize5(minColor[0]);
        maxColor[0] = Requantize5(maxColor[0]);
        minColor[1] = Requantize6(minColor[1]);
        maxColor[1] = Requantize6(maxColor[1]);
        minColor[2] = Requantize5(minColor[2]);
        maxColor[2] = Requantize5(maxColor[2]);
        if (CountOffDiagonal(block, minColor, maxColor, 2, 1) >= 9) {
            SwapByte(minColor, maxColor, 2);
        }
        if (CountOffDiagonal(block, minColor, maxColor, 0, 1) >= 9) {
            SwapByte(minColor, maxColor, 0);
        }
        if (To565(maxColor) < To565(minColor)) {
            for (int c = 0; c < 4; c++) {
                SwapByte(minColor, maxColor, c);
            }
        }
        EmitByte(maxColor[3]);
        EmitByte(minColor[3]);
        EmitAlphaIndices(block, 3, minColor[3], maxColor[3]);
        EmitUShort(To565(maxColor));
        EmitUShort(To565(minColor));
        EmitColorIndices(block, minColor, maxColor);
    });
}

void koDxtEncoder::CompressYCoCgCTX1DXT5AFast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minColor[4];
        byte maxColor[4];
        GetMinMaxBBox(block, minColor, maxColor);
        // Decided on the true box, but carried out after the inset: the inset subtracts minimum
        // from maximum and needs them in order. If byte 0 is constant there is no diagonal to
        // choose.
        const bool swapCg =
            CountOffDiagonal(block, minColor, maxColor, 0, 1) >= 9 && minColor[0] != maxColor[0];
        // Byte 2 is not stored in this layout, so its ends are left as they are.
        static const int channels[3] = {0, 1, 3};
        for (int c : channels) {
            const int inset = (maxColor[c] - minColor[c]) >> (c == 3 ? 5 : 4);
            minColor[c] = static_cast<byte>(minColor[c] + inset);
            maxColor[c] = static_cast<byte>(maxColor[c] - inset);
        }
        if (swapCg) {
            SwapByte(minColor, maxColor, 1);
        }
        EmitByte(maxColor[3]);
        EmitByte(minColor[3]);
        EmitAlphaIndices(block, 3, minColor[3], maxColor[3]);
        // The pairs go out as maximum, then minimum, which makes them entries 0 and 1 of
        // EmitCTX1Indices. CTX1 has no mode chosen by end-point order, so a swapped pair needs no
        // correction.
        EmitByte(maxColor[0]);
        EmitByte(maxColor[1]);
        EmitByte(minColor[0]);
        EmitByte(minColor[1]);
        EmitCTX1Indices(block, minColor, maxColor);
    });
}

void koDxtEncoder::CompressNormalMapDXT5Fast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minNormal[4];
        byte maxNormal[4];
        GetMinMaxBBox(block, minNormal, maxNormal);
        InsetNormalsBBoxDXT5(minNormal, maxNormal);
        EmitByte(maxNormal[3]);
        EmitByte(minNormal[3]);
        EmitAlphaIndices(block, 3, minNormal[3], maxNormal[3]);
        // Red and blue of the first pixel stand for the whole block and go into both ends, cut to
        // 5 bits; the decoder takes them as rotation and scale. The caller must supply them
        // constant within a block.
        const unsigned int redBlue = ((block[0] >> 3) << 11) | (block[2] >> 3);
        // With red and blue equal, green alone orders the ends, and the maximum goes first.
        EmitUShort(static_cast<unsigned short>(redBlue | ((maxNormal[1] >> 2) << 5)));
        EmitUShort(static_cast<unsigned short>(redBlue | ((minNormal[1] >> 2) << 5)));
        EmitGreenIndices(block, 1, minNormal[1], maxNormal[1]);
    });
}

void koDxtEncoder::CompressImageDXN1Fast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minNormal[4];
        byte maxNormal[4];
        GetMinMaxBBox(block, minNormal, maxNormal);
        // The inset also treats byte 1, which has no use here: one 8-byte block is written from
        // byte 0.
        InsetNormalsBBox3Dc(minNormal, maxNormal);
        EmitByte(maxNormal[0]);
        EmitByte(minNormal[0]);
        EmitAlphaIndices(block, 0, minNormal[0], maxNormal[0]);
    });
}

void koDxtEncoder::CompressNormalMapDXN2Fast_Generic(const byte* inBuf, byte* outBuf, int w, int h) {
    if (!BeginFast(outBuf, w, h)) {
        return;
    }
    WalkBlocks(*this, inBuf, w, h, [this](byte* block) {
        byte minNormal[4];
        byte maxNormal[4];
        GetMinMaxBBox(block, minNormal, maxNormal);
        InsetNormalsBBox3Dc(minNormal, maxNormal);
        // Emits two complete alpha blocks, byte 0 and then byte 1, the order
        // DecompressNormalMapDXN2 reads.
        for (int c = 0; c < 2; c++) {
            EmitByte(maxNormal[c]);
            EmitByte(minNormal[c]);
            EmitAlphaIndices(block, c, minNormal[c], maxNormal[c]);
        }
    });
}

//---------------------------------------------------------------------------
// Conversions between compressed layouts
//---------------------------------------------------------------------------

namespace {

// Steps through the source one compressed block at a time, while the convert callback writes at
// outData and must advance it by its own output block size. Sizes below 4 or not divisible by 4
// are refused with nothing written.
template <typename F>
void ConvertWalk(koDxtEncoder& enc, const byte* inBuf, byte* outBuf, int w, int h, int inBlockSize,
                 F convert) {
    enc.width = w;
    enc.height = h;
    enc.outData = outBuf;
    if (w < 4 || h < 4 || (w & 3) != 0 || (h & 3) != 0) {
        return;
    }
    for (int j = 0; j < h; j += 4) {
        for (int i = 0; i < w; i += 4) {
            convert(inBuf);
            inBuf += inBlockSize;
        }
        // Skips the extra source bytes after each row of blocks; the output is written without
        // gaps.
        inBuf += enc.srcPadding;
    }
}

}  // namespace

void koDxtEncoder::ConvertNormalMapDXN2_DXT5(const byte* inBuf, byte* outBuf, int w, int h) {
    ConvertWalk(*this, inBuf, outBuf, w, h, 16, [this](const byte* in) {
        // The second DXN2 half and the alpha half of DXT5 share one format, so the bytes are
        // copied without loss. The first half is decoded and re-encoded as a colour block.
        memcpy(outData, in + 8, 8);
        byte values[16];
        DecodeDXNAlphaValues(in, values);
        byte mn = 255;
        byte mx = 0;
        // The range is taken from the decoded values, not from the stored ends: a block may not
        // use its ends, or may hold the fixed 0 and 255 of the six-value palette outside them.
        for (byte v : values) {
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        EncodeNormalRGBIndices(outData + 8, mn, mx, values);
        outData += 16;
    });
}

void koDxtEncoder::ConvertNormalMapDXT5_DXN2(const byte* inBuf, byte* outBuf, int w, int h) {
    ConvertWalk(*this, inBuf, outBuf, w, h, 16, [this](const byte* in) {
        byte values[16];
        byte c0;
        byte c1;
        // The reverse direction: the colour half becomes the first DXN2 half and the alpha half is
        // copied as the second. The palette is rebuilt between the colour block's own ends, so the
        // range is not searched again.
        DecodeNormalYValues(in + 8, c1, c0, values);
        EncodeDXNAlphaValues(outData, c1, c0, values);
        memcpy(outData + 8, in, 8);
        outData += 16;
    });
}

void koDxtEncoder::ConvertImageDXN1_DXT1(const byte* inBuf, byte* outBuf, int w, int h) {
    ConvertWalk(*this, inBuf, outBuf, w, h, 8, [this](const byte* in) {
        // One 8-byte block becomes one 8-byte block. The single channel ends up as grey, at the
        // precision of the 5:6:5 ends.
        byte values[16];
        DecodeDXNAlphaValues(in, values);
        byte mn = 255;
        byte mx = 0;
        for (byte v : values) {
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        EncodeNormalRGBIndices(outData, mn, mx, values);
        outData += 8;
    });
}
