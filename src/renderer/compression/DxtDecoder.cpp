/*
 * Decodes DXT block streams into 4-byte pixels, or splits them into index and end-point images.
 * DecompressImage checks kind and sizes and hands over to one image decoder. Those decoders go
 * through DecodeWalk, which sets width, height and inData, then lets a callback fill a 64-byte
 * working block for each 4 x 4 tile and has EmitBlock copy it out. The methods that parse a
 * colour, alpha or CTX1 block read at inData and move it on by 8 bytes, so their call order must
 * follow the stream. Normal-map decoders rework the working block before it is emitted.
 */
#include "renderer/compression/DxtDecoder.h"

#include <cmath>
#include <cstring>

#include "library/math/Math.h"
#include "renderer/compression/DxtCommon.h"

using namespace dxt;

namespace {

// Maps 0 to -1 and 255 to 1. Zero would fall at 127.5, so no byte gives exactly 0: 127 gives about
// -0.004 and 128 about 0.004.
float ByteToUnit(int b) {
    return b / 255.0f * 2.0f - 1.0f;
}

// Truncates, so 0.0 (127.5) becomes 127. The clamp catches inputs beyond [-1, 1], which a rotation
// can produce from a corner such as (1, 1).
int UnitToByte(float v) {
    return Clamp255(static_cast<int>((v + 1.0f) * 0.5f * 255.0f));
}

// Rounds to nearest instead: 0.0 becomes 128 here but 127 in UnitToByte, so swapping the two
// shifts decoded normals by one step.
int UnitToByteRounded(float v) {
    return Clamp255(static_cast<int>((v + 1.0f) * 0.5f * 255.0f + 0.5f));
}

// Completes a unit vector on the side of positive Z. When x and y already reach outside the unit
// circle, Z is 0 instead of the square root of a negative number.
float DeriveZ(float x, float y) {
    const float t = 1.0f - x * x - y * y;
    return t < 0.0f ? 0.0f : std::sqrt(t);
}

// Scales a vector of bytes mapped to [-1, 1] to unit length.
void Renormalize(byte* b0, byte* b1, byte* b2) {
    // The squared length cannot be 0, since ByteToUnit yields no exact zero for a byte; the
    // inverse square root therefore needs no guard.
    const float x = ByteToUnit(*b0);
    const float y = ByteToUnit(*b1);
    const float z = ByteToUnit(*b2);
    const float r = koMath::InvSqrt(x * x + y * y + z * z);
    *b0 = static_cast<byte>(UnitToByteRounded(x * r));
    *b1 = static_cast<byte>(UnitToByteRounded(y * r));
    *b2 = static_cast<byte>(UnitToByteRounded(z * r));
}

// Signed division truncating toward zero, as the scaled chroma and normal Y
// are stored, taken modulo 256.
byte Unscale(int stored, int divisor, int bias) {
    // Chroma stored as 148 with divisor 4 and bias 128 gives 20 / 4 + 128 = 133. The mask matters
    // when the sum is negative: stored 100, divisor 2, bias -4 gives -18, which becomes 238.
    return static_cast<byte>(((stored - 128) / divisor + bias) & 255);
}

}  // namespace

// Finds the root one binary digit at a time, using only shifts, adds and compares. For 10, the
// digit 4 fits (op 6, res 4), then the digit 1 fits (op 1, res 3), and 3 is returned.
int UShortSqrt(unsigned short value) {
    unsigned int op = value;
    unsigned int res = 0;
    unsigned int one = 1u << 14;
    // Skips powers of four above the value. For 0 the shifts run until one is 0, so the second
    // loop does not start and the result is 0.
    while (one > op) {
        one >>= 2;
    }
    while (one != 0) {
        // Here res holds the root found so far, scaled to the current digit; halving it on both
        // branches keeps that scale as one shrinks by four.
        if (op >= res + one) {
            op -= res + one;
            res = (res >> 1) + one;
        } else {
            res >>= 1;
        }
        one >>= 2;
    }
    return static_cast<int>(res);
}

// Undoes the Y scale first and the rotation second; the rotation mixes X and Y, so the order
// cannot be exchanged. Floats 2 and 3 of each pixel are not written.
void UnRotateNormals(const byte* block, float* normals, byte rotation, byte scale) {
    // The shift recovers the 5-bit field that Expand5 widened: field 3 becomes byte 24, and 24 >>
    // 3 is 3 again, for a divisor of 4. Divisors thus run from 1 to 32.
    const int divisor = (scale >> 3) + 1;
    // Rotation bytes 0 to 255 cover angles from 0 to -PI.
    const float angle = -(rotation / 255.0f) * koMath::PI;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    for (int i = 0; i < 16; i++) {
        const float x = ByteToUnit(block[i * 4 + 0]);
        const float y = ByteToUnit(Unscale(block[i * 4 + 1], divisor, 128));
        normals[i * 4 + 0] = x * c - y * s;
        normals[i * 4 + 1] = x * s + y * c;
    }
}

// Works in place on one byte of each pixel. A bias below 4 makes the offset negative, and Unscale
// then wraps the result modulo 256.
void BiasScaleNormalY(byte* block, int channel, byte bias, byte scale) {
    const int divisor = (scale >> 3) + 1;
    for (int i = 0; i < 16; i++) {
        block[i * 4 + channel] = Unscale(block[i * 4 + channel], divisor, bias - 4);
    }
}

// Float counterpart of BiasScaleNormalY: the quotient keeps its fraction and nothing wraps, so
// results may lie outside [-1, 1]. X is only mapped to that range.
void BiasScaleNormals(const byte* block, float* normals, byte bias, byte scale) {
    const float s = static_cast<float>((scale >> 3) + 1);
    for (int i = 0; i < 16; i++) {
        normals[i * 4 + 0] = ByteToUnit(block[i * 4 + 0]);
        normals[i * 4 + 1] = (((block[i * 4 + 1] - 128) / s + (bias - 4)) / 255.0f) * 2.0f - 1.0f;
    }
}

//---------------------------------------------------------------------------
// Checked entry
//---------------------------------------------------------------------------

int64_t koDxtDecoder::EncodedSize(int width, int height, int blockSize) {
    // The upper bound also keeps the product small: 4096 x 4096 blocks of 16 bytes are 2^28 bytes.
    if (width < 1 || height < 1 || width > MAX_DIMENSION || height > MAX_DIMENSION) {
        return -1;
    }
    // Partial blocks count as whole ones: 5 x 5 pixels at 8 bytes a block take 2 * 2 * 8 = 32
    // bytes.
    return ((static_cast<int64_t>(width) + 3) / 4) * ((static_cast<int64_t>(height) + 3) / 4) * blockSize;
}

// Kinds with a second 8-byte half fall to the default, and so would an unknown value;
// DecompressImage rejects those before asking.
int koDxtDecoder::BlockSize(dxtImageKind_t kind) {
    switch (kind) {
        case DXT_IMAGE_DXT1:
        case DXT_IMAGE_NORMALMAP_DXT1:
        case DXT_IMAGE_NORMALMAP_DXT1_RENORMALIZE:
            return 8;
        default:
            return 16;
    }
}

bool koDxtDecoder::DecompressImage(dxtImageKind_t kind, const byte* inBuf, size_t inLength, byte* outBuf,
                                   size_t outLength, int w, int h) {
    if (kind < 0 || kind >= DXT_IMAGE_NUM_KINDS) {
        return false;
    }
    const int64_t need = EncodedSize(w, h, BlockSize(kind));
    // The test for a negative size comes first, so w and h are known to be positive before they
    // are cast to unsigned. A 5 x 3 DXT1 image needs 2 * 1 * 8 = 16 input bytes and 60 output
    // bytes.
    if (need < 0 || static_cast<uint64_t>(need) > inLength ||
        static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > outLength) {
        return false;
    }
    switch (kind) {
        case DXT_IMAGE_DXT1:
            DecompressImageDXT1(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_DXT5:
            DecompressImageDXT5(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_DXT5_NVIDIA7X:
            DecompressImageDXT5_nVidia7x(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_YCOCG_DXT5:
            DecompressYCoCgDXT5(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_YCOCG_CTX1_DXT5A:
            DecompressYCoCgCTX1DXT5A(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_NORMALMAP_DXT1:
            DecompressNormalMapDXT1(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_NORMALMAP_DXT1_RENORMALIZE:
            DecompressNormalMapDXT1Renormalize(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_NORMALMAP_DXT5:
            DecompressNormalMapDXT5(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_NORMALMAP_DXT5_RENORMALIZE:
            DecompressNormalMapDXT5Renormalize(inBuf, outBuf, w, h);
            break;
        case DXT_IMAGE_NORMALMAP_DXN2:
            DecompressNormalMapDXN2(inBuf, outBuf, w, h);
            break;
        default:
            return false;
    }
    return true;
}

//---------------------------------------------------------------------------
// Block level
//---------------------------------------------------------------------------

void koDxtDecoder::DecodeColorValues(byte* colorBlock, bool forceFourColors, bool writeAlpha) {
    // Layout of a colour block: two 5:6:5 end points, then sixteen 2-bit indices with pixel 0 in
    // the lowest bits.
    const unsigned short c0 = ReadShort(inData);
    const unsigned short c1 = ReadShort(inData + 2);
    const unsigned int indices = ReadInt(inData + 4);
    inData += 8;
    byte pal[4][4];
    // Unless forced, the order of the end points selects the palette: c0 > c1 gives four colours,
    // otherwise there are three and index 3 means transparent black.
    ColorPalette(c0, c1, forceFourColors || c0 > c1, pal);
    // Without writeAlpha byte 3 is left alone, which keeps the alpha that DecodeDXT5Block has
    // decoded into it beforehand.
    const int n = writeAlpha ? 4 : 3;
    for (int i = 0; i < 16; i++) {
        const byte* e = pal[(indices >> (2 * i)) & 3];
        for (int c = 0; c < n; c++) {
            colorBlock[i * 4 + c] = e[c];
        }
    }
}

// Fills a single byte of each pixel, so two calls can build a two-channel block and a colour
// decode can fill the remaining bytes. The first two input bytes are the end points; their order
// picks eight interpolated values or six plus 0 and 255.
void koDxtDecoder::DecodeAlphaValues(byte* colorBlock, int channel) {
    int pal[8];
    AlphaPalette(inData[0], inData[1], pal);
    const uint64_t indices = ReadAlphaIndices(inData + 2);
    inData += 8;
    for (int i = 0; i < 16; i++) {
        colorBlock[i * 4 + channel] = static_cast<byte>(pal[(indices >> (3 * i)) & 7]);
    }
}

// End points are two pairs of full bytes and the palette has four entries whatever their order,
// unlike a colour block. Bytes 2 and 3 of the pixels are not written.
void koDxtDecoder::DecodeCTX1Values(byte* colorBlock) {
    int pal[4][2];
    pal[0][0] = inData[0];
    pal[0][1] = inData[1];
    pal[1][0] = inData[2];
    pal[1][1] = inData[3];
    for (int c = 0; c < 2; c++) {
        // Divisions truncate: ends 100 and 50 give 83 and 66. EmitCTX1Indices builds the same
        // entries, and both must change together.
        pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
        pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
    }
    const unsigned int indices = ReadInt(inData + 4);
    inData += 8;
    for (int i = 0; i < 16; i++) {
        const int* e = pal[(indices >> (2 * i)) & 3];
        colorBlock[i * 4 + 0] = static_cast<byte>(e[0]);
        colorBlock[i * 4 + 1] = static_cast<byte>(e[1]);
    }
}

// Reads a colour block whose green field carries Y, while red and blue of the first end point hold
// the block's rotation and scale. The palette has four entries regardless of end-point order.
void koDxtDecoder::DecodeNormalYValues(byte* normalBlock, int channel, byte& rotation, byte& scale) {
    const unsigned short c0 = ReadShort(inData);
    const unsigned short c1 = ReadShort(inData + 2);
    const unsigned int indices = ReadInt(inData + 4);
    inData += 8;
    int pal[4];
    pal[0] = Expand6((c0 >> 5) & 63);
    pal[1] = Expand6((c1 >> 5) & 63);
    pal[2] = (2 * pal[0] + pal[1]) / 3;
    pal[3] = (pal[0] + 2 * pal[1]) / 3;
    for (int i = 0; i < 16; i++) {
        normalBlock[i * 4 + channel] = static_cast<byte>(pal[(indices >> (2 * i)) & 3]);
    }
    // Red and blue of the second end point are ignored; the encoder writes the same values to
    // both.
    rotation = static_cast<byte>(Expand5((c0 >> 11) & 31));
    scale = static_cast<byte>(Expand5(c0 & 31));
}

// Integer way to get Z, with 127 as the zero of X and Y and 128 as that of Z. For X = Y = 127 the
// root of 16383 is 127, and Z becomes 255.
void koDxtDecoder::DeriveNormalZValues(byte* normalBlock) {
    for (int i = 0; i < 16; i++) {
        const int x = normalBlock[i * 4 + 0] - 127;
        const int y = normalBlock[i * 4 + 1] - 127;
        const unsigned short arg = static_cast<unsigned short>((16383 - x * x - y * y) & 0xFFFF);
        normalBlock[i * 4 + 2] = static_cast<byte>((UShortSqrt(arg) + 128) & 255);
    }
}

void koDxtDecoder::EmitBlock(byte* outPtr, int x, int y, const byte* colorBlock) {
    // Edge blocks of sizes that are not multiples of 4 are clipped, so the
    // output never needs more than width * height pixels.
    const int columns = width - x < 4 ? width - x : 4;
    // With width 5 and x = 4 one column is copied; rows stop at the image height. The row offset
    // is computed as size_t so that large images do not overflow an int.
    for (int r = 0; r < 4 && y + r < height; r++) {
        memcpy(outPtr + (static_cast<size_t>(y + r) * width + x) * 4, colorBlock + r * 16,
               static_cast<size_t>(columns) * 4);
    }
}

void koDxtDecoder::DecomposeColorBlock(byte colors[2][4], byte colorIndices[16], bool forceFourColors) {
    // Replaces stored indices by positions along the ramp, 0 being the c1 end and 3 the c0 end, so
    // that neighbouring positions are neighbouring colours.
    static const byte fourColorPositions[4] = {3, 0, 2, 1};
    // In three-colour mode position 0 is the transparent entry, and 1 to 3 run from c0 through the
    // midpoint to c1.
    static const byte threeColorPositions[4] = {1, 3, 2, 0};
    const unsigned short c0 = ReadShort(inData);
    const unsigned short c1 = ReadShort(inData + 2);
    const unsigned int indices = ReadInt(inData + 4);
    inData += 8;
    ExpandColor(c0, colors[0]);
    ExpandColor(c1, colors[1]);
    const byte* positions = (forceFourColors || c0 > c1) ? fourColorPositions : threeColorPositions;
    for (int i = 0; i < 16; i++) {
        colorIndices[i] = positions[(indices >> (2 * i)) & 3];
    }
}

void koDxtDecoder::DecomposeAlphaBlock(byte colors[2][4], byte alphaIndices[16]) {
    // Both tables order the palette by rising alpha. With eight values a1 (index 1) is lowest and
    // a0 (index 0) highest; with six, the fixed 0 and 255 take positions 0 and 7 and the ramp from
    // a0 to a1 lies between.
    static const byte eightValuePositions[8] = {7, 0, 6, 5, 4, 3, 2, 1};
    static const byte sixValuePositions[8] = {1, 6, 2, 3, 4, 5, 0, 7};
    colors[0][3] = inData[0];
    colors[1][3] = inData[1];
    const byte* positions = inData[0] > inData[1] ? eightValuePositions : sixValuePositions;
    const uint64_t indices = ReadAlphaIndices(inData + 2);
    inData += 8;
    for (int i = 0; i < 16; i++) {
        alphaIndices[i] = positions[(indices >> (3 * i)) & 7];
    }
}

//---------------------------------------------------------------------------
// Images
//---------------------------------------------------------------------------

void koDxtDecoder::DecodeDXT1Block(byte* block) {
    DecodeColorValues(block, false, true);
}

void koDxtDecoder::DecodeDXT5Block(byte* block, bool forceFourColors) {
    // The alpha half precedes the colour half in the stream, and both calls advance inData.
    DecodeAlphaValues(block, 3);
    DecodeColorValues(block, forceFourColors, false);
}

namespace {

// The block walk every image decoder shares; decode fills the working block
// from the next block of the stream.
template <typename F>
void DecodeWalk(koDxtDecoder& dec, const byte* inBuf, byte* outBuf, int w, int h, F decode) {
    // Free functions and lambdas share this state through the decoder, hence the public members.
    // The decode callback must consume exactly one block, or later tiles are read from the wrong
    // place.
    dec.width = w;
    dec.height = h;
    dec.inData = inBuf;
    if (h < 1 || w < 1) {
        return;
    }
    for (int j = 0; j < h; j += 4) {
        for (int i = 0; i < w; i += 4) {
            byte block[64];
            // Bytes a callback does not write come out as 0, such as byte 2 of a CTX1 image.
            memset(block, 0, sizeof(block));
            decode(block);
            dec.EmitBlock(outBuf, i, j, block);
        }
    }
}

}  // namespace

void koDxtDecoder::DecompressImageDXT1(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) { DecodeDXT1Block(block); });
}

// Four colours are forced here, whereas the nVidia7x variant below lets the end-point order
// choose, as in DXT1. The two differ only in blocks with c0 <= c1.
void koDxtDecoder::DecompressImageDXT5(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) { DecodeDXT5Block(block, true); });
}

void koDxtDecoder::DecompressImageDXT5_nVidia7x(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) { DecodeDXT5Block(block, false); });
}

void koDxtDecoder::DecompressYCoCgDXT5(const byte* inBuf, byte* outBuf, int w, int h) {
    // Decodes the whole image first and rescales the output pixels in a second pass over w * h
    // pixels.
    DecompressImageDXT5_nVidia7x(inBuf, outBuf, w, h);
    if (w < 1 || h < 1) {
        return;
    }
    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < n; i++) {
        byte* p = outBuf + i * 4;
        // The blue byte holds the chroma scale: 0, 8 and 24 give divisors 1, 2 and 4, the inverse
        // of ScaleYCoCg. It is cleared once used.
        const int s = (p[2] >> 3) + 1;
        p[0] = Unscale(p[0], s, 128);
        p[1] = Unscale(p[1], s, 128);
        p[2] = 0;
    }
}

void koDxtDecoder::DecompressYCoCgCTX1DXT5A(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) {
        DecodeAlphaValues(block, 3);
        DecodeCTX1Values(block);
    });
}

void koDxtDecoder::DecompressNormalMapDXT1(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) {
        DecodeDXT1Block(block);
        // The rotation comes from the first pixel's blue and serves the whole block. It has to be
        // read before the loop, which overwrites byte 2 with Z.
        const float angle = -(block[2] / 255.0f) * koMath::PI;
        const float s = std::sin(angle);
        const float c = std::cos(angle);
        for (int k = 0; k < 16; k++) {
            byte* p = block + k * 4;
            const float x = ByteToUnit(p[0]);
            const float y = ByteToUnit(p[1]);
            const float rx = x * c - y * s;
            const float ry = x * s + y * c;
            p[0] = static_cast<byte>(UnitToByte(rx));
            p[1] = static_cast<byte>(UnitToByte(ry));
            p[2] = static_cast<byte>(UnitToByte(DeriveZ(rx, ry)));
        }
    });
}

// X, Y and Z are all stored, so no component is derived; the vector is only brought back to unit
// length after interpolation.
void koDxtDecoder::DecompressNormalMapDXT1Renormalize(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) {
        DecodeDXT1Block(block);
        for (int k = 0; k < 16; k++) {
            Renormalize(&block[k * 4 + 0], &block[k * 4 + 1], &block[k * 4 + 2]);
        }
    });
}

void koDxtDecoder::DecompressNormalMapDXT5(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) {
        // Byte 3 carries nothing in this layout; it is left opaque.
        memset(block, 255, 64);
        // X comes from the alpha half, Y from green of the colour half. Z is derived from the
        // rotated floats, before they lose precision as bytes.
        DecodeAlphaValues(block, 0);
        byte rotation;
        byte scale;
        DecodeNormalYValues(block, 1, rotation, scale);
        float normals[16 * 4];
        UnRotateNormals(block, normals, rotation, scale);
        for (int k = 0; k < 16; k++) {
            const float x = normals[k * 4 + 0];
            const float y = normals[k * 4 + 1];
            block[k * 4 + 0] = static_cast<byte>(UnitToByte(x));
            block[k * 4 + 1] = static_cast<byte>(UnitToByte(y));
            block[k * 4 + 2] = static_cast<byte>(UnitToByte(DeriveZ(x, y)));
        }
    });
}

void koDxtDecoder::DecompressNormalMapDXT5Renormalize(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) {
        DecodeDXT5Block(block, false);
        for (int k = 0; k < 16; k++) {
            byte* p = block + k * 4;
            // X is stored in alpha. A copy is renormalized, so byte 0 receives the result while
            // byte 3 keeps the decoded value.
            byte x = p[3];
            Renormalize(&x, &p[1], &p[2]);
            p[0] = x;
        }
    });
}

void koDxtDecoder::DecompressNormalMapDXN2(const byte* inBuf, byte* outBuf, int w, int h) {
    DecodeWalk(*this, inBuf, outBuf, w, h, [this](byte* block) {
        memset(block, 255, 64);
        // Two alpha blocks follow one another, X first and then Y; Z is derived.
        DecodeAlphaValues(block, 0);
        DecodeAlphaValues(block, 1);
        for (int k = 0; k < 16; k++) {
            byte* p = block + k * 4;
            const float x = ByteToUnit(p[0]);
            const float y = ByteToUnit(p[1]);
            p[0] = static_cast<byte>(UnitToByte(x));
            p[1] = static_cast<byte>(UnitToByte(y));
            p[2] = static_cast<byte>(UnitToByte(DeriveZ(x, y)));
        }
    });
}

//---------------------------------------------------------------------------
// Decomposition
//---------------------------------------------------------------------------

namespace {

// Writes a block's 16 index bytes into a one-byte-a-pixel image, clipped.
void EmitIndices(byte* image, int width, int height, int x, int y, const byte* indices) {
    // Same clipping as EmitBlock, with one byte a pixel.
    const int columns = width - x < 4 ? width - x : 4;
    for (int r = 0; r < 4 && y + r < height; r++) {
        memcpy(image + static_cast<size_t>(y + r) * width + x, indices + r * 4, static_cast<size_t>(columns));
    }
}

// Takes pixel coordinates of a block corner; x is a multiple of 4 and so already the byte offset
// of its 4-byte pixel. For width 8 the block at (4, 4) lies at 1 * 2 * 4 + 4 = 12.
size_t EndPointOffset(int width, int x, int y) {
    // A row of blocks takes ceil(width / 4) pixels, which is width bytes
    // when width is a multiple of 4 and never overlaps the next row.
    return static_cast<size_t>(y / 4) * static_cast<size_t>((width + 3) / 4) * 4 + static_cast<size_t>(x);
}

}  // namespace

void koDxtDecoder::DecomposeImageDXT1(const byte* inBuf, byte* colorIndices, byte* pic1, byte* pic2, int w,
                                      int h) {
    this->width = w;
    this->height = h;
    this->inData = inBuf;
    if (h < 1 || w < 1) {
        return;
    }
    for (int j = 0; j < h; j += 4) {
        for (int i = 0; i < w; i += 4) {
            byte colors[2][4];
            byte indices[16];
            DecomposeColorBlock(colors, indices, false);
            EmitIndices(colorIndices, w, h, i, j, indices);
            const size_t at = EndPointOffset(w, i, j);
            // Three bytes only: DecomposeColorBlock does not set the fourth, so the caller's byte
            // there stays as it was.
            memcpy(pic1 + at, colors[0], 3);
            memcpy(pic2 + at, colors[1], 3);
        }
    }
}

void koDxtDecoder::DecomposeImageDXT5(const byte* inBuf, byte* alphaIndices, byte* /*unused*/, byte* pic1,
                                      byte* pic2, int w, int h) {
    this->width = w;
    this->height = h;
    this->inData = inBuf;
    if (h < 1 || w < 1) {
        return;
    }
    for (int j = 0; j < h; j += 4) {
        for (int i = 0; i < w; i += 4) {
            byte colors[2][4];
            byte indices[16];
            DecomposeAlphaBlock(colors, indices);
            EmitIndices(alphaIndices, w, h, i, j, indices);
            // DecomposeAlphaBlock has set byte 3 of both ends and moved inData to the colour half.
            // ExpandColor adds bytes 0 to 2, which makes the 4-byte copies below complete.
            ExpandColor(ReadShort(inData), colors[0]);
            ExpandColor(ReadShort(inData + 2), colors[1]);
            // Steps over the colour half including its indices, which are not returned.
            inData += 8;
            const size_t at = EndPointOffset(w, i, j);
            memcpy(pic1 + at, colors[0], 4);
            memcpy(pic2 + at, colors[1], 4);
        }
    }
}
