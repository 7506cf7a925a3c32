#ifndef TW_RENDERER_IMAGE_PROCESS_H
#define TW_RENDERER_IMAGE_PROCESS_H

// Transforms of RGBA pixel blocks in memory (4 bytes a pixel, top row first).
// Functions that return a block allocate it with R_StaticAlloc; the caller
// frees it with R_StaticFree.

#include "library/Lib.h"

extern const float mip_gammaTable[256];

byte* R_Dropsample(const byte* in, int inWidth, int inHeight, int outWidth, int outHeight);
byte* R_ResampleTexture(const byte* in, int inWidth, int inHeight, int outWidth, int outHeight);
// The next mip level: (width / 2) x (height / 2), or a single row or column
// of half the length when one side is 1; null for a 1 x 1 image.
byte* R_MipMap(const byte* in, int width, int height);
byte* R_MipMapWithGamma(const byte* in, int width, int height);
void R_HorizontalFlip(byte* data, int width, int height);
void R_VerticalFlip(byte* data, int width, int height);
// Transposes a square block in place.
void R_RotatePic(byte* data, int width);
void R_BlendOverTexture(byte* data, int pixelCount, const byte blend[4]);

#endif
