/*
 * Turns an image's name, or its generator, into texture levels and uploads them. For a file image
 * ActuallyLoadImage reads the source timestamp, tries the generated cache file, and failing that
 * decodes the source, builds the levels, writes the cache and uploads. Generators come back in
 * through GenerateImage or GenerateCubeImage, which build the levels in memory only. These paths
 * share `opts`: its size and type must be set before DeriveOpts fills in format and level count,
 * AllocImage then creates the storage, and UploadLevels fills it.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/FileSystem.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/images/BinaryImage.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_program.h"
#include "renderer/images/RenderAlloc.h"

namespace {

// Print indexes this by textureFormat_t up to FORMAT_RGB565, so the order must match the enum.
const char* const formatNames[] = {"NONE", "RGBA8", "XRGB8", "ALPHA", "L8A8",    "LUM8",  "INT8",
                                   "DXT1", "DXT5",  "DEPTH", "X16",   "Y16_X16", "RGB565"};

// Number of mipmap levels, counting the full size. Uncompressed images go on until neither side is
// above 1, so 256 x 1 gives 9; the shorter side may shift down to 0 on the way, which does no harm
// as only the count is returned.
int LevelsFor(textureFormat_t format, textureFilter_t filter, int width, int height) {
    if (filter < FILTER_MIPMAP || (width <= 1 && height <= 1)) {
        return 1;
    }
    int levels = 1;
    if (format == FORMAT_DXT1 || format == FORMAT_DXT5) {
        // A compressed chain stops before a side would no longer be a multiple of the 4-pixel
        // block: 64 x 64 goes 32, 16, 8, 4 and ends with 5 levels, while 64 x 16 ends with 3
        // because the next height would be 2.
        while ((width > 1 || height > 1) && ((width >> 1) & 3) == 0 && ((height >> 1) & 3) == 0) {
            width >>= 1;
            height >>= 1;
            levels++;
        }
        return levels;
    }
    while (width > 1 || height > 1) {
        width >>= 1;
        height >>= 1;
        levels++;
    }
    return levels;
}

}  // namespace

// Bits per pixel; the DXT formats average their 4 x 4 blocks, 8 bytes for DXT1 and 16 for DXT5.
// Formats not listed give 0, which StorageSize and Print take to mean that no size can be told.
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

// Fills in only what is still open: FORMAT_NONE asks for a format by usage, and a level count of 0
// asks for one by size. Values already set are kept, so a caller that changes the size must first
// set numLevels to 0 or the old count stays.
void koImage::DeriveOpts() {
    if (opts.format == FORMAT_NONE) {
        opts.colorFormat = COLOR_DEFAULT;
        switch (usage) {
            case USAGE_FONT:
                opts.format = FORMAT_DXT1;
                opts.colorFormat = COLOR_GREEN_ALPHA;
                opts.numLevels = 4;
                opts.gammaMips = true;
                // Returns early because the level count is already fixed at 4 and must not be
                // worked out from the size.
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
    if (opts.numLevels == 0 && usage == USAGE_FONT) {
        // fonts keep their fixed chain whenever it is derived again
        opts.numLevels = 4;
    }
    if (opts.numLevels == 0) {
        // Cube faces are square, so the width stands in for the height.
        const int height = opts.textureType == TYPE_CUBE ? opts.width : opts.height;
        opts.numLevels = LevelsFor(opts.format, filter, opts.width, height);
    }
}

// The filter has to be stored before DeriveOpts runs, because LevelsFor reads it to decide whether
// there are mipmaps at all.
void koImage::AllocImage(const koImageOpts& imgOpts, textureFilter_t tf, textureRepeat_t tr) {
    filter = tf;
    repeat = tr;
    opts = imgOpts;
    DeriveOpts();
    AllocImage();
}

namespace {

// One renaming rule. Either text in `contains` selects it, then each `replace` entry is exchanged
// for the `by` entry at the same index. Entries left out of a row are null, and the first null in
// `replace` ends the list.
struct cacheFallback_t {
    const char* contains[2];  // a second text also selects the rule
    const char* replace[4];
    const char* by[4];
};

// Cache names of images that ship only under another name; the first rule
// whose text the generated name contains (ignoring case) is applied.
const cacheFallback_t cacheFallbacks[] = {
    {{"guis/assets/white#__0000", nullptr}, {"white#__0000"}, {"white#__0200"}},
    {{"guis/assets/white#__0100", nullptr}, {"white#__0100"}, {"white#__0200"}},
    {{"textures/black#__0100", nullptr}, {"black#__0100"}, {"black#__0200"}},
    {{"textures/decals/bulletglass1_d#__0100", nullptr},
     {"bulletglass1_d#__0100"},
     {"bulletglass1_d#__0200"}},
    // rows from here on also name the source images of the same assets
    {{"textures/roadhouse/barside_cap_d", nullptr}, {"barside_cap_d"}, {"barside1_d"}},
    {{"textures/roadhouse/barside_cap_s", nullptr}, {"barside_cap_s"}, {"barside1_s"}},
    {{"textures/roadhouse/barside_cap_local", nullptr}, {"barside_cap_local"}, {"barside1_local"}},
    {{"textures/organic_wall/g_bonewall_001", nullptr},
     {"g_bonewall_001_d", "g_bonewall_001_s", "g_bonewall_001_local", "g_bonewall_001_h"},
     {"g_bonewall_001b_d", "g_bonewall_001b_s", "g_bonewall_001b_local", "g_bonewall_001b_h"}},
    {{"textures/organic_wall/hybridwall2", nullptr},
     {"hybridwall2_d", "hybridwall2_s", "hybridwall2_local", "hybridwall2_h"},
     {"bio_organic_005_d", "bio_organic_005_s", "bio_organic_005_local", "bio_organic_005_h"}},
    {{"textures/organic_wall/bio_organic_004", nullptr},
     {"bio_organic_004_d", "bio_organic_004_s", "bio_organic_004_local"},
     {"bio_organic_005_d", "bio_organic_005_s", "bio_organic_005_local"}},
    {{"textures/organic_wall/bio_organic_001_d", "textures/organic_wall/bio_organic_001_s"},
     {"bio_organic_001_d", "bio_organic_001_s"},
     {"bio_organic_001_plain_d", "bio_organic_001_plain_s"}},
    {{"models/monsters/skeleton/skeleton01_d#__1000", nullptr},
     {"skeleton01_d#__1000"},
     {"skeleton01_d#__0100"}},
};
// Row numbers in the table above, counted from 0: rows 4 to 10 name assets without a "#__" suffix
// and so also match source names. Adding, removing or moving a row means adjusting both numbers.
const int FIRST_SOURCE_FALLBACK = 4;
const int LAST_SOURCE_FALLBACK = 10;

// Applies the first matching rule of rows first..last; true when one matched.
bool ApplyFallback(koStr& name, int first, int last) {
    for (int i = first; i <= last; i++) {
        const cacheFallback_t& rule = cacheFallbacks[i];
        bool match = false;
        for (const char* text : rule.contains) {
            if (text && name.Find(text, false) >= 0) {
                match = true;
            }
        }
        if (!match) {
            continue;
        }
        for (int r = 0; r < 4 && rule.replace[r]; r++) {
            name.Replace(rule.replace[r], rule.by[r]);
        }
        // True means a rule was selected, not that the name changed: a text may match while none
        // of the `replace` entries occurs in the name.
        return true;
    }
    return false;
}

}  // namespace

// Storage must already be allocated with the format and level count of `im`, since each record
// goes to the level and face it names.
void koImage::UploadLevels(const koBinaryImage& im) {
    for (int i = 0; i < im.NumRecords(); i++) {
        const koBinaryImage::koBinaryImageData& record = im.GetRecord(i);
        SubImageUpload(record.level, 0, 0, record.face, record.width, record.height, record.data);
    }
}

// An 8 x 8 transparent black stand-in (six faces for a cube); nothing is
// cached for it.
static void UploadStandIn(koImage* image) {
    image->opts.width = 8;
    image->opts.height = 8;
    // Fonts take the 4 levels that DeriveOpts fixes for them, which for a side of 8 are 8, 4, 2
    // and 1. Setting the count here, before DeriveOpts, keeps it from deriving another one.
    image->opts.numLevels = image->usage == USAGE_FONT ? 4 : 1;
    image->DeriveOpts();
    image->AllocImage();
    // Sized for the largest level at 4 bytes a pixel, so the smaller levels and narrower formats
    // can read from the same block.
    static const byte zeros[8 * 8 * 4] = {};
    const int faces = image->opts.textureType == TYPE_CUBE ? 6 : 1;
    for (int face = 0; face < faces; face++) {
        for (int level = 0; level < image->opts.numLevels; level++) {
            const int s = (8 >> level) > 0 ? (8 >> level) : 1;
            image->SubImageUpload(level, 0, 0, face, s, s, zeros);
        }
    }
}

// Loads from the generator, the cache or the source, in that order of preference. It does nothing
// until OpenGL is initialised, because each path ends in an upload.
void koImage::ActuallyLoadImage(bool) {
    if (!glConfig.isInitialized) {
        return;
    }
    if (generator) {
        generator(this);
        return;
    }
    // What the image may take of the image memory, counting what it holds now.
    const int64_t storageLeft = owner ? owner->ImageBytesLeft() + heldBytes : INT64_MAX;
    // Must live until the function returns: it covers the cube faces, the image program and the
    // fallback source alike, and Refused is asked about them afterwards.
    const koImageDecodeScope budget(storageLeft);

    const bool production = cvarSystem && cvarSystem->GetCVarInteger("com_productionMode") != 0;
    if (cubeFiles != CUBE_NONE) {
        opts.textureType = TYPE_CUBE;
        repeat = REPEAT_CLAMP;
    } else {
        opts.textureType = TYPE_2D;
    }
    // In production mode no source file is looked at for its time; the cache file is asked for
    // with TIMESTAMP_NOT_FOUND instead. Otherwise the null outputs below fetch just the timestamp,
    // without keeping pixels.
    if (production) {
        sourceTimestamp = TIMESTAMP_NOT_FOUND;
    } else if (cubeFiles != CUBE_NONE) {
        R_LoadCubeImages(name.c_str(), cubeFiles, nullptr, nullptr, &sourceTimestamp);
    } else {
        R_LoadImageProgram(name.c_str(), nullptr, nullptr, nullptr, &sourceTimestamp, &usage);
    }
    // Has to follow the timestamp query, which is handed `usage` and may change it. Both the
    // format compared with the cache header and the generated name depend on the usage.
    DeriveOpts();

    koStr generatedName = name;
    GetGeneratedName(generatedName, usage, cubeFiles);
    koBinaryImage im(generatedName.c_str());
    // the levels read are held twice at the peak: read, and uploaded
    im.LimitData(storageLeft / 2);
    binaryTimestamp = im.LoadFromGeneratedFile(sourceTimestamp);
    if (binaryTimestamp == TIMESTAMP_NOT_FOUND) {
        koStr other = generatedName;
        // All the rows may apply here, because this is a generated name with its usage suffix; the
        // source fallback further down uses only part of the table.
        if (ApplyFallback(other, 0,
                          static_cast<int>(sizeof(cacheFallbacks) / sizeof(cacheFallbacks[0])) - 1)) {
            im.SetName(other.c_str());
            binaryTimestamp = im.LoadFromGeneratedFile(sourceTimestamp);
            if (binaryTimestamp == TIMESTAMP_NOT_FOUND) {
                // a rebuilt image is cached under its own name
                im.SetName(generatedName.c_str());
            }
        }
    }

    if (binaryTimestamp != TIMESTAMP_NOT_FOUND) {
        const binaryImageHeader_t& header = im.GetHeader();
        // Outside production mode a cache file whose colour format, format or texture type differs
        // from what the usage now asks for is passed over, and the image is rebuilt from its
        // source.
        if (fileSystem->InProductionMode() ||
            (header.colorFormat == opts.colorFormat && header.format == opts.format &&
             header.textureType == opts.textureType)) {
            // The header's values replace the derived ones, so that AllocImage makes exactly the
            // levels that UploadLevels is about to fill.
            opts.colorFormat = static_cast<textureColor_t>(header.colorFormat);
            opts.format = static_cast<textureFormat_t>(header.format);
            opts.width = header.width;
            opts.height = header.height;
            opts.textureType = static_cast<textureType_t>(header.textureType);
            opts.numLevels = header.numLevels;
            AllocImage();
            UploadLevels(im);
            return;
        }
    }

    if (cubeFiles != CUBE_NONE) {
        byte* faces[6] = {};
        int size = 0;
        if (!R_LoadCubeImages(name.c_str(), cubeFiles, faces, &size, &sourceTimestamp) || size == 0) {
            // A failed load can leave some faces filled, and these belong to this function, so the
            // ones that were read are released here.
            for (byte* face : faces) {
                if (face) {
                    R_StaticFree(face);
                }
            }
            // Mends a fault: a cube refused for its size was read and named again at every bind.
            if (budget.Refused()) {
                UploadStandIn(this);
                return;
            }
            common->Warning("Couldn't load cube image: %s", GetName());
            return;
        }
        opts.textureType = TYPE_CUBE;
        repeat = REPEAT_CLAMP;
        opts.width = size;
        opts.height = size;
        // The count derived earlier came from a size not yet known; 0 makes DeriveOpts work it out
        // again from the real one.
        opts.numLevels = 0;
        DeriveOpts();
        const byte* constFaces[6];
        for (int i = 0; i < 6; i++) {
            constFaces[i] = faces[i];
        }
        im.LoadCubeFromMemory(size, constFaces, opts.numLevels, opts.format, opts.gammaMips);
        // A successful load filled all six faces, so no null test is needed. The levels have been
        // built from them by now.
        for (byte* face : faces) {
            R_StaticFree(face);
        }
    } else {
        byte* pixels = nullptr;
        int width = 0;
        int height = 0;
        R_LoadImageProgram(name.c_str(), &pixels, &width, &height, &sourceTimestamp, &usage);
        if (!pixels) {
            // Works on a copy, so the image keeps its own name, and its cache file is written
            // under that name too. Names that the rule leaves unchanged are not read a second
            // time.
            koStr sourceName = name;
            if (ApplyFallback(sourceName, FIRST_SOURCE_FALLBACK, LAST_SOURCE_FALLBACK) &&
                sourceName != name) {
                R_LoadImageProgram(sourceName.c_str(), &pixels, &width, &height, &sourceTimestamp, &usage);
            }
        }
        if (!pixels) {
            // a file refused for its size has been named with the reason already
            if (!budget.Refused() && name.Length() && name.Icmp("_emptyname") &&
                name.Icmp("textures/common_misc/flickerflare")) {
                common->Warning("Couldn't load image: %s : %s", GetName(), generatedName.c_str());
            }
            opts.textureType = TYPE_2D;
            UploadStandIn(this);
            return;
        }
        opts.width = width;
        opts.height = height;
        opts.numLevels = 0;
        // After this the pixels are handed over to `im`, which is why this branch, unlike the cube
        // branch, does not call R_StaticFree.
        DeriveOpts();
        // the levels are made in the decoded pixels themselves, not a copy
        im.Load2DFromOwnedPixels(width, height, pixels, opts.numLevels, opts.format, opts.colorFormat,
                                 opts.gammaMips);
    }
    const int64_t cacheBytes = im.DataBytes();
    // Compares with what remains of the allowance instead of adding to the total, so a large byte
    // count cannot overflow the sum.
    if (owner && cacheBytes > owner->maxCacheBytesPerLevel - owner->cacheBytesWritten) {
        common->Warning("Not caching %s: a level load writes at most %d MB of image cache", GetName(),
                        static_cast<int>(owner->maxCacheBytesPerLevel >> 20));
        // Skipping the cache affects only the file on disk; the image is still allocated and
        // uploaded below.
        binaryTimestamp = TIMESTAMP_NOT_FOUND;
    } else {
        binaryTimestamp = im.WriteGeneratedFile(sourceTimestamp);
        // Only a write that succeeded counts against the allowance for the level load.
        if (owner && binaryTimestamp != TIMESTAMP_NOT_FOUND) {
            owner->cacheBytesWritten += cacheBytes;
        }
    }
    AllocImage();
    UploadLevels(im);
}

// Replaces the image with the given pixels, which need to last only for the call. What the image
// held is purged first, and the level count is reset so that it fits the new size.
void koImage::GenerateImage(const byte* pixels, int width, int height, textureFilter_t tf, textureRepeat_t tr,
                            textureUsage_t tu) {
    PurgeImage();
    filter = tf;
    repeat = tr;
    usage = tu;
    cubeFiles = CUBE_NONE;
    opts.textureType = TYPE_2D;
    opts.width = width;
    opts.height = height;
    opts.numLevels = 0;
    DeriveOpts();
    // Without OpenGL or without pixels the description of the image is still recorded, and only
    // the building and upload are left out.
    if (!glConfig.isInitialized || !pixels) {
        return;
    }
    // Built in memory only: generated pictures are never cached on disk.
    koBinaryImage im(GetName());
    im.Load2DFromMemory(width, height, pixels, opts.numLevels, opts.format, opts.colorFormat, opts.gammaMips);
    AllocImage();
    UploadLevels(im);
}

// The faces are squares of `size` pixels in the order +X, -X, +Y, -Y, +Z, -Z. The wrap mode is
// forced to clamp, since wrapping would bring in texels from the opposite edge of a face at the
// seams.
void koImage::GenerateCubeImage(const byte* faces[6], int size, textureFilter_t tf, textureUsage_t tu) {
    PurgeImage();
    filter = tf;
    repeat = REPEAT_CLAMP;
    usage = tu;
    cubeFiles = CUBE_NATIVE;
    opts.textureType = TYPE_CUBE;
    opts.width = size;
    opts.height = size;
    opts.numLevels = 0;
    DeriveOpts();
    if (!glConfig.isInitialized || !faces) {
        return;
    }
    koBinaryImage im(GetName());
    im.LoadCubeFromMemory(size, faces, opts.numLevels, opts.format, opts.gammaMips);
    AllocImage();
    UploadLevels(im);
}

// Generated images always run their generator again and persistent ones only get new storage; for
// both, `force` makes no difference. File images are read again when forced or when the source is
// newer than the one they were loaded from.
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
        int64_t current = TIMESTAMP_NOT_FOUND;
        if (cubeFiles != CUBE_NONE) {
            R_LoadCubeImages(name.c_str(), cubeFiles, nullptr, nullptr, &current);
        } else {
            // `usage` is not passed here, so merely checking the time cannot alter the image.
            // Equal timestamps count as up to date.
            R_LoadImageProgram(name.c_str(), nullptr, nullptr, nullptr, &current);
        }
        if (sourceTimestamp >= current) {
            return;
        }
    }
    common->DPrintf("reloading %s.\n", GetName());
    // The old texture goes before the new one is read.
    PurgeImage();
    ActuallyLoadImage(false);
}

// An estimate in bytes, 0 when nothing is loaded. A mipmap chain adds about a third: 1024 x 1024
// RGBA8 with mipmaps is 1398101 pixels, or 5592404 bytes. The product is taken in 64 bits because
// the bit count of a large image exceeds an int, while the bytes of a 16384 x 16384 RGBA8 chain
// still fit.
int koImage::StorageSize() const {
    if (!IsLoaded()) {
        return 0;
    }
    const int bits = BitsForFormat(opts.format);
    if (bits == 0) {
        return 0;
    }
    int64_t size = static_cast<int64_t>(opts.width) * opts.height;
    if (opts.numLevels > 1) {
        size = size * 4 / 3;
    }
    return static_cast<int>(size * bits / 8);
}

// Prints one line of a listing, so the texts are padded to keep the columns aligned. Values
// outside the known ones are printed as numbers.
void koImage::Print() const {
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
    // Guards the lookup in formatNames; formats beyond FORMAT_RGB565 have no entry there.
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
    if (IsLoaded() && BitsForFormat(opts.format) != 0) {
        int64_t size = static_cast<int64_t>(opts.width) * opts.height;
        if (opts.numLevels > 1) {
            size = size * 4 / 3;
        }
        // For example, 256 x 256 RGBA8 with mipmaps is 87381 pixels of 32 bits, which prints as
        // 341.
        kilobytes = static_cast<int>(size * BitsForFormat(opts.format) / 8192);
    }
    common->Printf("%4ik ", kilobytes);
    common->Printf(" %s\n", GetName());
}

// Puts usage and cube layout into the name, so one source used in two ways gets two cache files.
// Usage 2 without a cube layout of its own, value 0, gives the suffix #__0200. The fallback table
// spells out these suffixes, so the format and the enum values must stay in step with it.
void koImage::GetGeneratedName(koStr& name, textureUsage_t usage, cubeFiles_t cubeFiles) {
    koStr extension;
    name.ExtractFileExtension(extension);
    // The extension is taken off first and put back last, so the suffix lands on the stem of the
    // name.
    name.StripFileExtension();
    char suffix[32];
    snprintf(suffix, sizeof(suffix), "#__%02d%02d", static_cast<int>(usage), static_cast<int>(cubeFiles));
    name += suffix;
    if (extension.Length() > 0) {
        name.SetFileExtension(extension.c_str());
    }
}
