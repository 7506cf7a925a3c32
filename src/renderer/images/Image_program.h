#ifndef TW_RENDERER_IMAGE_PROGRAM_H
#define TW_RENDERER_IMAGE_PROGRAM_H

// Image programs: an image name that builds its picture from image files,
// e.g. addnormals( models/crate_local, heightmap( models/crate_h, 4 ) ).

#include <cstdint>

#include "library/Lib.h"
#include "renderer/Image.h"

class koLexer;

// Evaluates a program; every output is optional. The pixels come from
// R_StaticAlloc. False when the program failed (a missing source image under
// a function that needs it); null pixels are a failed load either way.
bool R_LoadImageProgram(const char* name, byte** pic, int* width, int* height, int64_t* timestamp,
                        textureUsage_t* usage = nullptr);

// Reads a program out of a token stream without loading anything and returns
// its normalised text, valid until the next program is read.
const char* R_ParsePastImageProgram(koLexer& src);

bool R_ParseImageProgram_r(koLexer& src, byte** pic, int* width, int* height, int64_t* timestamp,
                           textureUsage_t* usage);

#endif
