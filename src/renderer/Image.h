#ifndef TW_RENDERER_IMAGE_H
#define TW_RENDERER_IMAGE_H

// The renderer's textures: one koImage per (name, filter, repeat, usage), the
// options that describe its storage, and the manager that hands them out,
// decides when they are loaded and purges them between levels.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/Lib.h"
#include "library/List.h"
#include "library/NameHash.h"
#include "library/Str.h"

class koBinaryImage;
class koCmdArgs;
struct MemInfo_t;

// The numbers of these enumerations are stored in image cache files and
// exchanged with materials and the game module.
enum textureType_t : int {
    TYPE_NONE = 0,
    TYPE_2D = 1,
    TYPE_CUBE = 2,
};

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

// What an image is used for; selects its storage when none is given.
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

enum textureFormat_t : int {
    FORMAT_NONE = 0,
    FORMAT_RGBA8 = 1,
    FORMAT_XRGB8 = 2,
    FORMAT_ALPHA = 3,
    FORMAT_L8A8 = 4,
    FORMAT_LUM8 = 5,
    FORMAT_INT8 = 6,
    FORMAT_DXT1 = 7,
    FORMAT_DXT5 = 8,
    FORMAT_DEPTH = 9,
    FORMAT_X16 = 10,
    FORMAT_Y16_X16 = 11,
    FORMAT_RGB565 = 12,
    FORMAT_DEPTH_STENCIL = 13,
};

enum textureColor_t : int {
    COLOR_DEFAULT = 0,
    COLOR_NORMAL_DXT5 = 1,
    COLOR_YCOCG_DXT5 = 2,
    COLOR_GREEN_ALPHA = 3,  // one channel kept in green, sampled as white with alpha from green
};

// How the six faces of a cube map are named.
enum cubeFiles_t : int {
    CUBE_NONE = 0,    // a 2D file
    CUBE_NATIVE = 1,  // _px _nx _py _ny _pz _nz
    CUBE_CAMERA = 2,  // _forward _back _left _right _up _down
};

// A 32-bit "not found" held in a 64-bit field; cache files store it so.
const int64_t TIMESTAMP_NOT_FOUND = 0xFFFFFFFFll;
const uint32_t TEXTURE_NOT_LOADED = 0xFFFFFFFFu;

// Bits a pixel of the format takes; 0 for FORMAT_NONE and unknown values.
int BitsForFormat(textureFormat_t format);

// The storage of an image.
struct koImageOpts {
    textureType_t textureType = TYPE_2D;
    textureFormat_t format = FORMAT_NONE;  // none: derived from the usage
    textureColor_t colorFormat = COLOR_DEFAULT;
    int32_t width = 0;
    int32_t height = 0;     // a cube face is width x width
    int32_t numLevels = 0;  // 0: derived
    bool gammaMips = false;
    bool auxFlag = false;
    int32_t numSamples = 0;
    bool persistent = false;  // a render target that survives PurgeAllImages
};

class koImage;
class koImageManager;
typedef void (*imageGenerator_t)(koImage* image);

// One texture owned by the image manager; only the manager makes them.
class koImage {
public:
    explicit koImage(const char* imageName) : name(imageName) {}

    const char* GetName() const { return name.c_str(); }
    bool IsLoaded() const { return textureObject != TEXTURE_NOT_LOADED; }
    int GetUploadWidth() const { return opts.width; }
    int GetUploadHeight() const { return opts.height; }

    // Loads the image now from its cache, source or generator (only while GL
    // runs). fromBackEnd is true for the load at a first bind.
    void ActuallyLoadImage(bool fromBackEnd);
    // Drops the GL texture; the image becomes unloaded.
    void PurgeImage();
    // Loads the image again: always when forced, else when its source is newer.
    void Reload(bool force);
    // Fills the format, colour format, level count and gamma flag that the
    // options leave open, from the usage and the filter.
    void DeriveOpts();
    // Takes the options, filter and repeat, derives what they leave open and
    // allocates empty storage.
    void AllocImage(const koImageOpts& imgOpts, textureFilter_t tf, textureRepeat_t tr);
    // (Re)creates the texture object and its empty storage.
    void AllocImage();
    // Bytes the texture takes (0 when not loaded).
    int StorageSize() const;
    // The one-line description of listImages.
    void Print() const;
    // Makes the image from RGBA pixels (a 2D picture or six cube faces).
    void GenerateImage(const byte* pixels, int width, int height, textureFilter_t tf, textureRepeat_t tr,
                       textureUsage_t tu);
    // The 16 x 16 default pattern; marks the image defaulted.
    void MakeDefault();
    void GenerateCubeImage(const byte* faces[6], int size, textureFilter_t tf, textureUsage_t tu);

    // Binds the texture on the back end's current unit, loading it first.
    void Bind();
    // Uploads a rectangle of one level; z is the cube face. A non-zero pitch
    // is the source row length in pixels.
    void SubImageUpload(int level, int x, int y, int z, int width, int height, const void* pixels,
                        int pixelPitch = 0);
    void SetPixel(int level, int x, int y, const void* data, int dataSize);
    // Applies swizzle, filter, anisotropy and wrap to the bound texture.
    void SetTexParameters();
    // Whether the anisotropy setting applies: every mipmapped image but a
    // framebuffer copy, which samples linearly whatever its filter says.
    bool TakesAnisotropy() const;
    // Sets the bound texture's maximum anisotropy from the setting again.
    void ApplyAnisotropy();
    void SetSamplerState(textureFilter_t tf, textureRepeat_t tr);
    // RGBA pixels of a cinematic frame or other CPU picture; six stacked
    // squares (height = 6 x width) make a cube.
    void UploadScratch(const byte* pixels, int width, int height);
    // Copies a rectangle of the current colour (depth) buffer into level 0.
    void CopyFramebuffer(int x, int y, int width, int height);
    void CopyDepthbuffer(int x, int y, int width, int height);
    // New empty storage of that size, when it differs.
    void Resize(int width, int height);
    // Uploads every level record of a built or cached image.
    void UploadLevels(const koBinaryImage& im);

    // The cache key: the name with "#__<usage><cube>" before its extension.
    static void GetGeneratedName(koStr& name, textureUsage_t usage, cubeFiles_t cubeFiles);

    koStr name;
    cubeFiles_t cubeFiles = CUBE_NONE;
    imageGenerator_t generator = nullptr;
    textureUsage_t usage = USAGE_DEFAULT;
    koImageOpts opts;
    textureFilter_t filter = FILTER_MIPMAP;
    textureRepeat_t repeat = REPEAT_WRAP;
    bool keepAcrossLevels = false;
    bool framebufferCopy = false;  // holds a copy of the framebuffer, sampled linearly
    bool referencedThisLevel = false;
    bool defaulted = false;
    int64_t sourceTimestamp = TIMESTAMP_NOT_FOUND;
    int64_t binaryTimestamp = TIMESTAMP_NOT_FOUND;
    int32_t refCount = 0;
    uint32_t textureObject = TEXTURE_NOT_LOADED;
    uint32_t internalFormat = 0;
    uint32_t dataFormat = 0;
    uint32_t dataType = 0;
    // The manager whose image memory the texture is counted in, and how much
    // of it the texture holds.
    koImageManager* owner = nullptr;
    int64_t heldBytes = 0;
};

class koImageManager {
public:
    koImageManager();
    ~koImageManager();

    void Init();
    void Shutdown();

    // Finds or creates the image of that name and options; never null. An
    // empty name, "default" or "_default" give the default image.
    koImage* ImageFromFile(const char* name, textureFilter_t filter, textureRepeat_t repeat,
                           textureUsage_t usage, cubeFiles_t cubeMap = CUBE_NONE);
    // The first image of that name, or null; never creates or loads one.
    koImage* GetImage(const char* name) const;
    // The lookup of ImageFromFile without creating, loading or marking.
    koImage* GetImageWithParameters(const char* name, textureFilter_t filter, textureRepeat_t repeat,
                                    textureUsage_t usage, cubeFiles_t cubeMap) const;
    // An image made by a generator, generated at once while GL runs.
    koImage* ImageFromFunction(const char* name, imageGenerator_t generator);
    // A render target with explicit storage.
    koImage* ScratchImage(const char* name, const koImageOpts* opts, textureFilter_t filter,
                          textureRepeat_t repeat, textureUsage_t usage);

    koImage* AllocImage(const char* name);
    // An image neither listed nor hashed; the caller owns it.
    koImage* AllocStandaloneImage(const char* name);

    void PurgeAllImages();
    void ReloadImages(bool all);
    // Applies a changed "image_anisotropy" to every loaded image.
    void ChangeTextureAnisotropy();

    void BeginLevelLoad();
    void EndLevelLoad();
    int CountPendingLevelLoads() const;
    int LoadLevelImages(bool pacifier);
    bool ExcludePreloadImage(const char* name) const;
    void StartBuild() {}
    void FinishBuild(bool) {}

    // Leaves the back end's current unit (every unit but 0) without a texture.
    void BindNull();
    void UnbindAll();

    void PrintMemInfo(MemInfo_t* mi);
    // The listImages command's work, for the handler and tests.
    void ListImages(const koCmdArgs& args) const;

    // Registers the images the renderer computes instead of loading.
    void CreateIntrinsicImages();

    // Rewrites a requested name to the one images are kept under.
    static void NormalizeAndRemapImageName(koStr& name);

    // Intrinsic slots; other parts of the renderer read them directly.
    koImage* defaultImage = nullptr;
    koImage* flatNormalMap = nullptr;
    koImage* alphaNotchImage = nullptr;
    koImage* whiteImage = nullptr;
    koImage* blackImage = nullptr;
    koImage* noFalloffImage = nullptr;
    koImage* fogImage = nullptr;
    koImage* fogEnterImage = nullptr;
    koImage* scratchImage = nullptr;
    koImage* scratchImage2 = nullptr;
    koImage* accumImage = nullptr;
    koImage* glowScreenImage = nullptr;
    koImage* glowCompositeImage = nullptr;
    koImage* currentRenderImage = nullptr;
    koImage* currentDepthImage = nullptr;
    koImage* menuShotImage = nullptr;
    koImage* splashScreenImage = nullptr;
    koImage* loadScreenImage = nullptr;
    koImage* cinematicImage = nullptr;
    koImage* ambientNormalMap = nullptr;
    koImage* specularTableImage = nullptr;
    koImage* normalCubeMapImage = nullptr;
    koImage* unusedImage = nullptr;  // a slot nothing fills
    koImage* rampImage = nullptr;
    koImage* alphaRampImage = nullptr;

    koList<koImage*> images;
    // Positions in images by name, oldest first: names come from materials,
    // skins and GUIs of any pack, so the table is keyed and grows with them.
    struct imageNameHash_t {
        size_t operator()(const std::string& name) const { return koNameHashNoCase()(name.c_str()); }
    };
    struct imageNameEqual_t {
        bool operator()(const std::string& a, const std::string& b) const {
            return koStr::Icmp(a.c_str(), b.c_str()) == 0;
        }
    };
    std::unordered_map<std::string, std::vector<int>, imageNameHash_t, imageNameEqual_t> imageIndex;
    bool insideLevelLoad = false;
    bool preloadLevelImages = false;

    // Texture memory all images may hold at once. A level of real game data
    // holds several hundred megabytes (precompressed pictures are held as
    // their pixels); past this bound a pack of a few kilobytes of
    // run-length pictures could take all the machine's memory (with a
    // software GL, texture memory is the program's own).
    static constexpr int64_t MAX_IMAGE_BYTES = int64_t(1024) << 20;
    // Cache bytes one level load may write: no more than a level can hold.
    static constexpr int64_t MAX_CACHE_BYTES_PER_LEVEL = MAX_IMAGE_BYTES;
    int64_t maxImageBytes = MAX_IMAGE_BYTES;
    int64_t maxCacheBytesPerLevel = MAX_CACHE_BYTES_PER_LEVEL;
    int64_t imageBytesHeld = 0;     // texture storage of the loaded images
    int64_t cacheBytesWritten = 0;  // since the last level load began
    // The image memory not yet held (never below 0), within what all loaded
    // assets may hold together as well.
    int64_t ImageBytesLeft() const;
    // Counts texture storage taken (positive) or given back (negative).
    void CountHeldBytes(int64_t bytes);

private:
    // The positions of the images of that name, oldest first, or null.
    const std::vector<int>* ImagesNamed(const char* name) const;
    koImage* FindMatching(const koStr& normalized, const char* requested, textureFilter_t filter,
                          textureRepeat_t repeat, textureUsage_t usage, cubeFiles_t cubeMap) const;
};

extern koImageManager* globalImages;

// The smallest power of two not below num (1 for num <= 1).
int MakePowerOfTwo(int num);

// The maximum anisotropy "image_anisotropy" asks for, within 1 and what the
// driver offers.
int R_TextureAnisotropy();

// Whether framebuffer copies are taken at a fixed 512 x 512 whatever the view.
bool R_LowResFramebufferCopies();

#endif
