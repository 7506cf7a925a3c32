#ifndef TW_RENDERER_COMPRESSION_DXTENCODER_H
#define TW_RENDERER_COMPRESSION_DXTENCODER_H

#include "library/Lib.h"

// Compresses 4-byte pixel images into DXT block images. Placed on the
// caller's stack without construction: each compression call sets width,
// height and the output cursor; the caller sets both row skips (normally 0).
//
// The fast encoders take one pass over each block (bounding box, inset,
// thresholds); the HQ encoders search every end-point pair in a widened range
// around the block, in a fixed order that decides between equal errors.
// Sources are width * height pixels, rows width * 4 bytes apart; the output
// takes 8 or 16 bytes for every 4 x 4 block.
class koDxtEncoder {
public:
    // ---- fast encoders (dimensions must be multiples of 4) ----
    void CompressImageDXT1Fast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressImageDXT1AlphaFast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressImageDXT5Fast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressYCoCgDXT5Fast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressYCoCgAlphaDXT5Fast(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressYCoCgCTX1DXT5AFast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXT5Fast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressImageDXN1Fast_Generic(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXN2Fast_Generic(const byte* inBuf, byte* outBuf, int width, int height);

    // Conversions between compressed layouts.
    void ConvertNormalMapDXN2_DXT5(const byte* inBuf, byte* outBuf, int width, int height);
    void ConvertNormalMapDXT5_DXN2(const byte* inBuf, byte* outBuf, int width, int height);
    void ConvertImageDXN1_DXT1(const byte* inBuf, byte* outBuf, int width, int height);

    // ---- high-quality encoders ----
    void CompressImageDXT1HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressImageDXT5HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressYCoCgDXT5HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressImageCTX1HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressYCoCgCTX1DXT5AHQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXT5HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXT1HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXN2HQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXT1RenormalizeHQ(const byte* inBuf, byte* outBuf, int width, int height);
    void CompressNormalMapDXT5RenormalizeHQ(const byte* inBuf, byte* outBuf, int width, int height);

    // ---- fast building blocks ----
    void EmitColorIndices(const byte* colorBlock, const byte* minColor, const byte* maxColor);
    void EmitColorAlphaIndices(const byte* colorBlock, const byte* minColor, const byte* maxColor);
    void EmitCTX1Indices(const byte* colorBlock, const byte* minColor, const byte* maxColor);
    void EmitAlphaIndices(const byte* colorBlock, int channel, byte minAlpha, byte maxAlpha);
    void EmitGreenIndices(const byte* block, int channel, byte minGreen, byte maxGreen);
    void ScaleYCoCg(byte* colorBlock, byte* minColor, byte* maxColor) const;
    void SelectYCoCgDiagonal(const byte* colorBlock, byte* minColor, byte* maxColor) const;
    void SelectColorsDiagonal(const byte* colorBlock, byte* minColor, byte* maxColor) const;
    void InsetNormalsBBoxDXT5(byte* minNormal, byte* maxNormal) const;
    void InsetNormalsBBox3Dc(byte* minNormal, byte* maxNormal) const;
    void DecodeDXNAlphaValues(const byte* dxnBlock, byte* values) const;
    void EncodeNormalRGBIndices(byte* normalBlock, byte min, byte max, const byte* values) const;
    void DecodeNormalYValues(const byte* normalBlock, byte& c1, byte& c0, byte* values) const;
    void EncodeDXNAlphaValues(byte* dxnBlock, byte min, byte max, const byte* values) const;

    // ---- high-quality building blocks (errors are summed squares; a sum
    // that passes the bound is returned unfinished) ----
    void ScaleYCoCg(byte* colorBlock) const;
    int GetMinMaxColorsHQ(const byte* colorBlock, byte* color0, byte* color1, bool fourColorOrder) const;
    int GetMinMaxAlphaHQ(const byte* alphaBlock, int channel, byte* color0, byte* color1) const;
    int GetMinMaxCTX1HQ(const byte* colorBlock, byte* color0, byte* color1) const;
    void GetMinMaxColorsMaxDist(const byte* colorBlock, byte* color0, byte* color1) const;
    void GetMinMaxColorsLuminance(const byte* colorBlock, byte* color0, byte* color1) const;
    int GetSquareColorsError(const byte* colorBlock, unsigned short color0, unsigned short color1,
                             int bound) const;
    int GetSquareAlphaError(const byte* alphaBlock, int channel, byte a0, byte a1, int bound) const;
    int GetSquareCTX1Error(const byte* colorBlock, const byte* color0, const byte* color1, int bound) const;
    int FindColorIndices(const byte* colorBlock, unsigned short color0, unsigned short color1,
                         unsigned int& result) const;
    int FindAlphaIndices(const byte* alphaBlock, int channel, byte a0, byte a1, byte* indices) const;
    int FindCTX1Indices(const byte* colorBlock, const byte* color1, const byte* color0,
                        unsigned int& result) const;
    void WriteTinyColorDXT1(const byte* inBuf, int width, int height);
    void WriteTinyColorDXT5(const byte* inBuf, int width, int height);
    void WriteTinyColorCTX1DXT5A(const byte* inBuf, int width, int height);
    void WriteTinyNormalMapDXT5(const byte* inBuf, int width, int height);
    void WriteTinyNormalMapDXN(const byte* inBuf, int width, int height);
    void WriteTinyDXT5A(const byte* inBuf, int width, int height);
    bool HasConstantValuePer4x4Block(const byte* inBuf, int width, int height, int channel) const;
    void NV4XHardwareBugFix(byte* minColor, byte* maxColor) const;

    // ---- normal-map building blocks ----
    int GetMinMaxNormalYHQ(const byte* colorBlock, byte* color0, byte* color1, bool fourColorOrder,
                           int scale) const;
    int GetSquareNormalYError(const byte* colorBlock, unsigned short color0, unsigned short color1, int bound,
                              int scale) const;
    void RotateNormalsDXT1(byte* block) const;
    void RotateNormalsDXT5(byte* block) const;
    void BiasScaleNormalY(byte* colorBlock);

    // Renormalising metrics and searches; normals are 16 groups of 4 ints.
    int GetSquareNormalsDXT1Error(const int* colorBlock, unsigned short color0, unsigned short color1,
                                  int bound, unsigned int& colorIndices) const;
    int GetMinMaxNormalsDXT1HQ(const byte* colorBlock, byte* color0, byte* color1, unsigned int& colorIndices,
                               bool fourColorOrder) const;
    int GetSquareNormalsDXT5Error(const int* normals, const byte* color1, const byte* color0, int bound,
                                  unsigned int& colorIndices, byte* alphaIndices) const;
    int GetMinMaxNormalsDXT5HQ(const byte* colorBlock, byte* color1, byte* color0, unsigned int& colorIndices,
                               byte* alphaIndices) const;
    int GetMinMaxNormalsDXT5HQFast(const byte* colorBlock, byte* color1, byte* color0,
                                   unsigned int& colorIndices, byte* alphaIndices) const;

    int width;
    int height;
    byte* outData;
    int srcPadding;
    int dstPadding;

    // Statistics of BiasScaleNormalY over this encoder's life; they only grow.
    int c_blocks = 0;
    int c_scaled = 0;
    int c_scaled2x = 0;
    int c_scaled4x = 0;
    int c_differentBias = 0;
    int c_biasHelped = 0;

private:
    void EmitByte(byte b);
    void EmitUShort(unsigned short s);
    void EmitUInt(unsigned int i);
    void EmitBytes(const byte* b, int n);
    // Stores the call's arguments; false when the fast walk cannot proceed.
    bool BeginFast(byte* outBuf, int width, int height);
    // Stores the call's arguments; HQ_WALK when the blocks are to be
    // walked, HQ_TINY for an image narrower or lower than one block, HQ_NONE
    // when nothing is to be written.
    enum hqFrame_t { HQ_NONE, HQ_TINY, HQ_WALK };
    hqFrame_t BeginHQ(byte* outBuf, int width, int height);
};

// Exchanges the R, G and B bytes of two colours.
void SwapColors(byte* c1, byte* c2);

// Squared distance between a renormalised normal and a reference normal.
int NormalDistanceDXT1(const int* v1, const int* v2);
int NormalDistanceDXT5(const int* v1, const int* v2);

#endif
