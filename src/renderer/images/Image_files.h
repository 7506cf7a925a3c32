#ifndef TW_RENDERER_IMAGE_FILES_H
#define TW_RENDERER_IMAGE_FILES_H

// Image files read into RGBA pixel blocks (4 bytes a pixel, top row first,
// from R_StaticAlloc; the caller frees them with R_StaticFree) and the TGA
// writer. Readers accept pictures of at most MAX_IMAGE_PIXELS pixels.

#include <cstdint>

#include "library/Lib.h"
#include "renderer/Image.h"

// The pixels of one picture, whatever its shape: a square of the largest
// side a texture takes. What all images hold together is the image memory's
// own bound.
const int64_t MAX_IMAGE_PIXELS = int64_t(16384) * 16384;

// Whether a picture of that size may be decoded: its pixels, padded to whole
// blocks of 4 x 4 as compressed textures hold them, within MAX_IMAGE_PIXELS.
bool R_ImageSizeInRange(int64_t width, int64_t height);

// Spans the loads of one image; nested scopes share the outermost budget.
struct koImageDecodeScope {
    koImageDecodeScope();
    // `storageLeft`: the texture memory the image manager can still give the
    // image, which its pixels with their mipmaps must fit.
    explicit koImageDecodeScope(int64_t storageLeft);
    ~koImageDecodeScope();
    koImageDecodeScope(const koImageDecodeScope&) = delete;
    koImageDecodeScope& operator=(const koImageDecodeScope&) = delete;
    // Whether a file of this load was refused for the pixels it holds.
    bool Refused() const;
};

// Every output is optional; a null `pic` asks only for the timestamp.
void R_LoadImage(const char* name, byte** pic, int* width, int* height, int64_t* timestamp,
                 bool makePowerOf2);
void LoadTGA(const char* name, byte** pic, int* width, int* height, int64_t* timestamp);
void LoadJPG(const char* name, byte** pic, int* width, int* height, int64_t* timestamp);
void LoadDDS(const char* name, byte** pic, int* width, int* height, int64_t* timestamp);

// The decoders behind the readers, over a file already in memory; `name` is
// only used in messages. True with the pixels on success.
bool R_DecodeTGA(const char* name, const byte* data, int length, byte** pic, int* width, int* height);
// `maxPixels` lets a caller ask for less than the readers' own limit.
bool R_DecodeJPG(const char* name, const byte* data, int length, byte** pic, int* width, int* height,
                 int64_t maxPixels = MAX_IMAGE_PIXELS);
bool R_DecodeDDS(const char* name, const byte* data, int length, byte** pic, int* width, int* height);

// Six faces, +X -X +Y -Y +Z -Z; true when all were found and are squares of
// one size. A null `pics` gathers only the newest timestamp.
bool R_LoadCubeImages(const char* imgName, cubeFiles_t extensions, byte* pics[6], int* size,
                      int64_t* timestamp);

void R_WriteTGA(const char* filename, const byte* data, int width, int height, bool flipVertical = false,
                const char* basePath = "fs_savepath");

class koCmdArgs;
// combineCubeImages <baseName>: six camera shots per frame into one strip.
void R_CombineCubeImages_f(const koCmdArgs& args);

#endif
