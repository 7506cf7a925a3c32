#ifndef TW_RENDERER_IMAGE_H
#define TW_RENDERER_IMAGE_H

// The image manager's view that materials use: images found or created by
// name and options, the intrinsic default and current-render images, and the
// reading of an image program out of a material's text.

#include "library/Str.h"

class koLexer;

// The numbers are stored in image cache files and exchanged with materials
// and the game module.
enum textureFilter_t : int {
    FILTER_LINEAR = 0,
    FILTER_NEAREST = 1,
    FILTER_MIPMAP = 2,
    FILTER_DEFAULT = FILTER_MIPMAP,
};

enum textureRepeat_t : int {
    REPEAT_WRAP = 0,
    REPEAT_MIRROR = 1,
    REPEAT_CLAMP = 2,
    REPEAT_CLAMP_TO_ZERO = 4,
    REPEAT_CLAMP_TO_ZERO_ALPHA = 5,
};

// What an image is used for; selects its storage when it is uploaded.
enum textureUsage_t : int {
    USAGE_SPECULAR = 0,
    USAGE_DIFFUSE = 1,
    USAGE_DEFAULT = 2,
    USAGE_BUMP = 3,
    USAGE_FONT = 4,
    USAGE_LIGHT = 5,
    USAGE_LOOKUP_INTENSITY = 6,
    USAGE_LOOKUP_ALPHA = 7,
    USAGE_LOOKUP_RGB = 8,
    USAGE_LOOKUP_RGBA = 9,
    USAGE_DEPTH = 11,
};

// How the six faces of a cube map are named.
enum cubeFiles_t : int {
    CUBE_NONE = 0,    // a 2D file
    CUBE_NATIVE = 1,  // _px _nx _py _ny _pz _nz
    CUBE_CAMERA = 2,  // _forward _back _left _right _up _down
};

// One texture owned by the image manager.
class koImage {
public:
    virtual ~koImage() {}
    const char* GetName() const { return imgName.c_str(); }
    // Loads the image again (all of it when forced).
    virtual void Reload(bool force) = 0;

    koStr imgName;
    textureFilter_t filter = FILTER_DEFAULT;
    textureRepeat_t repeat = REPEAT_WRAP;
    textureUsage_t usage = USAGE_DEFAULT;
    cubeFiles_t cubeFiles = CUBE_NONE;
    int uploadWidth = 0;
    int uploadHeight = 0;
    int refCount = 0;
};

class koImageManager {
public:
    virtual ~koImageManager() {}
    // Finds or creates the image of that name and options; an empty name,
    // "default" or "_default" give the default image.
    virtual koImage* ImageFromFile(const char* name, textureFilter_t filter, textureRepeat_t repeat,
                                   textureUsage_t usage, cubeFiles_t cubeMap = CUBE_NONE) = 0;
    // The image of that name, or null; never creates one.
    virtual koImage* GetImage(const char* name) const = 0;

    koImage* defaultImage = nullptr;        // "_default"
    koImage* currentRenderImage = nullptr;  // "_currentRender"
};

extern koImageManager* globalImages;

// The smallest power of two not below num (1 for num <= 1).
int MakePowerOfTwo(int num);

#endif
