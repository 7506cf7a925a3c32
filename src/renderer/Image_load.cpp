/*
 * Settles an image's storage options and steers its allocation, regeneration and reload. The
 * options pass through DeriveOpts, which fills an open format from the usage and an open level
 * count from format, filter and size, so these must be set before it is called. Reload picks one
 * of three paths: the generator, a new allocation for persistent images, or a purge followed by a
 * load. The size estimates and the format check all rest on BitsForFormat, where 0 marks a format
 * that cannot be stored.
 */
#include <cstdio>
#include <cstring>

#include "framework/Common.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/Image_files.h"
#include "renderer/Image_program.h"

namespace {

// Indexed by the textureFormat_t value, so the order must follow that enumeration. The table ends
// at RGB565, and Print checks the range before using it.
const char* const formatNames[] = {"NONE", "RGBA8", "XRGB8", "ALPHA", "L8A8",    "LUM8",  "INT8",
                                   "DXT1", "DXT5",  "DEPTH", "X16",   "Y16_X16", "RGB565"};

// Counts the levels down to 1 x 1 for a mipmapped image; the test relies on the other filters
// having lower numbers than FILTER_MIPMAP. An uncompressed 64 x 16 image gets 7 levels, from 64 x
// 16 to a width of 1.
int LevelsFor(textureFormat_t format, textureFilter_t filter, int width, int height) {
    if (filter < FILTER_MIPMAP || (width <= 1 && height <= 1)) {
        return 1;
    }
    int levels = 1;
    if (format == FORMAT_DXT1 || format == FORMAT_DXT5) {
        // DXT data is stored in 4 x 4 blocks, so the chain stops before a side would no longer be
        // a multiple of four. A 64 x 16 image gets 3 levels: 64 x 16, 32 x 8 and 16 x 4.
        while ((width > 1 || height > 1) && ((width >> 1) & 3) == 0 && ((height >> 1) & 3) == 0) {
            width >>= 1;
            height >>= 1;
            levels++;
        }
        return levels;
    }
    // The shorter side may shift down to 0 while the longer one is still being halved; only the
    // count matters here.
    while (width > 1 || height > 1) {
        width >>= 1;
        height >>= 1;
        levels++;
    }
    return levels;
}

}  // namespace

// For the DXT formats this is the average over a block: 16 pixels take 8 bytes in DXT1 and 16
// bytes in DXT5.
int BitsForFormat(textureFormat_t format) {
    switch (format) {
        case FORMAT_RGBA8:
        case FORMAT_XRGB8:
        case FORMAT_DEPTH:
        case FORMAT_Y16_X16:
        case FORMAT_DEPTH_STENCIL:
            return 32;
        case FORMAT_ALPHA:
        case FORMAT_LUM8:
        case FORMAT_INT8:
        case FORMAT_DXT5:
            return 8;
        case FORMAT_L8A8:
        case FORMAT_X16:
        case FORMAT_RGB565:
            return 16;
        case FORMAT_DXT1:
            return 4;
        default:
            return 0;
    }
}

void koImage::DeriveOpts() {
    // A format that is already set is kept, together with its colour format and gamma flag; then
    // only an open level count is derived.
    if (opts.format == FORMAT_NONE) {
        opts.colorFormat = COLOR_DEFAULT;
        switch (usage) {
            case USAGE_FONT:
                opts.format = FORMAT_DXT1;
                opts.colorFormat = COLOR_GREEN_ALPHA;
                opts.numLevels = 4;
                opts.gammaMips = true;
                // Returns early because the font case has set its own level count of 4, whatever
                // the size and filter.
                return;
            case USAGE_LIGHT:
                opts.format = FORMAT_RGB565;
                opts.gammaMips = true;
                break;
            case USAGE_LOOKUP_INTENSITY:
                opts.format = FORMAT_INT8;
                break;
            case USAGE_LOOKUP_ALPHA:
                opts.format = FORMAT_ALPHA;
                break;
            case USAGE_LOOKUP_RGB:
            case USAGE_LOOKUP_RGBA:
                opts.format = FORMAT_RGBA8;
                break;
            case USAGE_DEPTH:
                opts.format = FORMAT_DEPTH;
                break;
            default:
                opts.format = FORMAT_RGBA8;
                opts.gammaMips = false;
                break;
        }
    }
    if (opts.numLevels == 0) {
        // Cube faces are square, so the width stands in for the height and opts.height is not
        // consulted.
        const int height = opts.textureType == TYPE_CUBE ? opts.width : opts.height;
        opts.numLevels = LevelsFor(opts.format, filter, opts.width, height);
    }
}

void koImage::AllocImage(const koImageOpts& imgOpts, textureFilter_t tf, textureRepeat_t tr) {
    // The filter has to be stored before DeriveOpts runs, since the level count depends on it.
    filter = tf;
    repeat = tr;
    opts = imgOpts;
    DeriveOpts();
    AllocImage();
}

void koImage::AllocImage() {
    PurgeImage();
    if (BitsForFormat(opts.format) == 0) {
        common->Error("Unhandled image format %d in %s\n", opts.format, GetName());
    }
    // Texture objects and their storage come with the GL upload path.
}

void koImage::PurgeImage() {
    textureObject = TEXTURE_NOT_LOADED;
}

void koImage::ActuallyLoadImage(bool) {
    // Before GL is up the call does nothing, so the image simply stays unloaded.
    if (!glConfig.isInitialized) {
        return;
    }
    if (generator) {
        generator(this);
    }
}

void koImage::GenerateImage(const byte*, int width, int height, textureFilter_t tf, textureRepeat_t tr,
                            textureUsage_t tu) {
    PurgeImage();
    filter = tf;
    repeat = tr;
    usage = tu;
    cubeFiles = CUBE_NONE;
    opts.textureType = TYPE_2D;
    opts.width = width;
    opts.height = height;
    // Clears the count of an earlier size so that DeriveOpts works it out again. The format is not
    // cleared, so one that was set before survives regeneration.
    opts.numLevels = 0;
    DeriveOpts();
}

void koImage::GenerateCubeImage(const byte* [6], int size, textureFilter_t tf, textureUsage_t tu) {
    PurgeImage();
    filter = tf;
    // Cube maps take no repeat argument and are always clamped.
    repeat = REPEAT_CLAMP;
    usage = tu;
    cubeFiles = CUBE_NATIVE;
    opts.textureType = TYPE_CUBE;
    opts.width = size;
    opts.height = size;
    opts.numLevels = 0;
    DeriveOpts();
}

// Generated and persistent images have no source file to compare, so they are rebuilt on every
// call and force makes no difference to them.
void koImage::Reload(bool force) {
    if (generator) {
        common->DPrintf("regenerating %s.\n", GetName());
        generator(this);
        return;
    }
    if (opts.persistent) {
        common->DPrintf("reallocating persistent %s.\n", GetName());
        DeriveOpts();
        AllocImage();
        return;
    }
    if (!force) {
        // Only the timestamp output is passed, with null for the picture outputs, since the pixels
        // are not needed for this decision.
        int64_t current = TIMESTAMP_NOT_FOUND;
        if (cubeFiles != CUBE_NONE) {
            R_LoadCubeImages(name.c_str(), cubeFiles, nullptr, nullptr, &current);
        } else {
            R_LoadImageProgram(name.c_str(), nullptr, nullptr, nullptr, &current);
        }
        // An equal timestamp counts as unchanged; only a later one goes on to the purge and load.
        if (sourceTimestamp >= current) {
            return;
        }
    }
    common->DPrintf("reloading %s.\n", GetName());
    PurgeImage();
    ActuallyLoadImage(false);
}

int koImage::StorageSize() const {
    if (!IsLoaded()) {
        return 0;
    }
    const int bits = BitsForFormat(opts.format);
    if (bits == 0) {
        return 0;
    }
    // The product is taken in 64 bits so that large sizes do not overflow an int.
    int64_t size = static_cast<int64_t>(opts.width) * opts.height;
    if (opts.numLevels > 1) {
        // Each level has a quarter of the pixels of the one above, so a full chain adds about a
        // third. A 256 x 256 DXT1 image counts 87381 pixels, or 43690 bytes.
        size = size * 4 / 3;
    }
    return static_cast<int>(size * bits / 8);
}

void koImage::Print() const {
    // F marks an image that has a generator; the next column shows C for a cube map.
    common->Printf("%s", generator ? "F" : " ");
    switch (opts.textureType) {
        case TYPE_2D:
            common->Printf(" ");
            break;
        case TYPE_CUBE:
            common->Printf("C");
            break;
        default:
            common->Printf("<BAD TYPE:%i>", opts.textureType);
            break;
    }
    common->Printf("%4i %4i ", opts.width, opts.height);
    if (opts.format >= 0 && opts.format <= FORMAT_RGB565) {
        common->Printf("%-6s ", formatNames[opts.format]);
    } else {
        common->Printf("<%3i>", opts.format);
    }
    switch (filter) {
        case FILTER_LINEAR:
            common->Printf("linr ");
            break;
        case FILTER_NEAREST:
            common->Printf("nrst ");
            break;
        case FILTER_MIPMAP:
            common->Printf("mip  ");
            break;
        default:
            common->Printf("<BAD FILTER:%i>", filter);
            break;
    }
    switch (repeat) {
        case REPEAT_WRAP:
            common->Printf("rept ");
            break;
        case REPEAT_MIRROR:
            common->Printf("mrrr ");
            break;
        case REPEAT_CLAMP:
            common->Printf("clmp ");
            break;
        case REPEAT_CLAMP_TO_ZERO:
            common->Printf("zero ");
            break;
        case REPEAT_CLAMP_TO_ZERO_ALPHA:
            common->Printf("azro ");
            break;
        default:
            common->Printf("<BAD REPEAT:%i>", repeat);
            break;
    }
    // Kilobytes: the storage size over 1024 x 8 bits.
    int kilobytes = 0;
    // A loaded 256 x 256 RGBA8 image with mipmaps gives 87381 x 32 / 8192, printed as 341k. Images
    // that are not loaded show 0k.
    if (IsLoaded() && BitsForFormat(opts.format) != 0) {
        int64_t size = static_cast<int64_t>(opts.width) * opts.height;
        if (opts.numLevels > 1) {
            size = size * 4 / 3;
        }
        kilobytes = static_cast<int>(size * BitsForFormat(opts.format) / 8192);
    }
    common->Printf("%4ik ", kilobytes);
    common->Printf(" %s\n", GetName());
}

// Rewrites name in place, so one picture used in two ways gets two keys. With usage 1 and no cube,
// "a/b.tga" becomes "a/b#__0100.tga".
void koImage::GetGeneratedName(koStr& name, textureUsage_t usage, cubeFiles_t cubeFiles) {
    koStr extension;
    // The extension must be saved before it is stripped, as it is put back after the suffix.
    name.ExtractFileExtension(extension);
    name.StripFileExtension();
    char suffix[32];
    snprintf(suffix, sizeof(suffix), "#__%02d%02d", static_cast<int>(usage), static_cast<int>(cubeFiles));
    name += suffix;
    if (extension.Length() > 0) {
        name.SetFileExtension(extension.c_str());
    }
}
