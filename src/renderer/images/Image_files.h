#ifndef TW_RENDERER_IMAGE_FILES_H
#define TW_RENDERER_IMAGE_FILES_H

// Image files read into RGBA pixel blocks (4 bytes a pixel, top row first,
// from R_StaticAlloc; the caller frees them with R_StaticFree) and the TGA
// writer. Readers accept at most MAX_IMAGE_DIMENSION pixels a side.

#include <cstdint>

#include "library/Lib.h"
#include "renderer/Image.h"

const int MAX_IMAGE_DIMENSION = 16384;
// The pixels one image load may decode, all files of its program or cube
// together: four times the largest pictures of real game data.
const int64_t MAX_DECODED_IMAGE_BYTES = int64_t(128) << 20;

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
// `maxDimension` lets a caller ask for less than the readers' own limit.
bool R_DecodeJPG(const char* name, const byte* data, int length, byte** pic, int* width, int* height,
                 int maxDimension = MAX_IMAGE_DIMENSION);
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
