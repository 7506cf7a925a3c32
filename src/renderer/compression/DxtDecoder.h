#ifndef TW_RENDERER_COMPRESSION_DXTDECODER_H
#define TW_RENDERER_COMPRESSION_DXTDECODER_H

#include <cstddef>
#include <cstdint>

#include "library/Lib.h"

// Block image kinds, for the checked entry point that serves outside data;
// any int converts to one, and the entry refuses what is out of range.
enum dxtImageKind_t : int {
    DXT_IMAGE_DXT1,
    DXT_IMAGE_DXT5,
    DXT_IMAGE_DXT5_NVIDIA7X,
    DXT_IMAGE_YCOCG_DXT5,
    DXT_IMAGE_YCOCG_CTX1_DXT5A,
    DXT_IMAGE_NORMALMAP_DXT1,
    DXT_IMAGE_NORMALMAP_DXT1_RENORMALIZE,
    DXT_IMAGE_NORMALMAP_DXT5,
    DXT_IMAGE_NORMALMAP_DXT5_RENORMALIZE,
    DXT_IMAGE_NORMALMAP_DXN2,
    DXT_IMAGE_NUM_KINDS
};

// Turns DXT block images back into 4-byte pixels. Placed on the caller's
// stack; every image operation sets width, height and the input cursor on
// entry, so the object needs no construction. Blocks are written clipped to
// the image, so an output of width * height * 4 bytes always suffices.
class koDxtDecoder {
public:
    // Largest width or height the checked entry accepts.
    static constexpr int MAX_DIMENSION = 16384;

    // Bytes a block image of the given size takes (8 or 16 bytes a block),
    // or -1 when a dimension is below 1 or above MAX_DIMENSION.
    static int64_t EncodedSize(int width, int height, int blockSize);
    // Block size of a kind: 8 or 16.
    static int BlockSize(dxtImageKind_t kind);

    // Decodes the top level of a block image of outside origin: false, with
    // nothing written, unless the kind is known, both sizes lie in 1 to
    // MAX_DIMENSION, the input holds every block and the output holds
    // width * height * 4 bytes.
    bool DecompressImage(dxtImageKind_t kind, const byte* inBuf, size_t inLength, byte* outBuf,
                         size_t outLength, int width, int height);

    void DecompressImageDXT1(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressImageDXT5(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressImageDXT5_nVidia7x(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressYCoCgDXT5(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressYCoCgCTX1DXT5A(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressNormalMapDXT1(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressNormalMapDXT1Renormalize(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressNormalMapDXT5(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressNormalMapDXT5Renormalize(const byte* inBuf, byte* outBuf, int width, int height);
    void DecompressNormalMapDXN2(const byte* inBuf, byte* outBuf, int width, int height);

    // Index images hold one byte a pixel (width * height); end-point images
    // one 4-byte pixel a block, rows of ceil(width / 4) blocks.
    void DecomposeImageDXT1(const byte* inBuf, byte* colorIndices, byte* pic1, byte* pic2, int width,
                            int height);
    void DecomposeImageDXT5(const byte* inBuf, byte* alphaIndices, byte* unused, byte* pic1, byte* pic2,
                            int width, int height);

    void DecodeColorValues(byte* colorBlock, bool forceFourColors, bool writeAlpha);
    void DecodeAlphaValues(byte* colorBlock, int channel);
    void DecodeCTX1Values(byte* colorBlock);
    void DecodeNormalYValues(byte* normalBlock, int channel, byte& rotation, byte& scale);
    void DeriveNormalZValues(byte* normalBlock);
    void EmitBlock(byte* outPtr, int x, int y, const byte* colorBlock);
    void DecomposeColorBlock(byte colors[2][4], byte colorIndices[16], bool forceFourColors);
    void DecomposeAlphaBlock(byte colors[2][4], byte alphaIndices[16]);

    int width;
    int height;
    const byte* inData;

private:
    void DecodeDXT1Block(byte* block);
    void DecodeDXT5Block(byte* block, bool forceFourColors);
};

// Integer square root of a 16-bit value, rounded down (0 to 255).
int UShortSqrt(unsigned short value);
// The rotated and Y-scaled normals of a DXT5 normal-map working block as
// floats: X' and Y' into floats 0 and 1 of each pixel's four.
void UnRotateNormals(const byte* block, float* normals, byte rotation, byte scale);
void BiasScaleNormalY(byte* block, int channel, byte bias, byte scale);
void BiasScaleNormals(const byte* block, float* normals, byte bias, byte scale);

#endif
