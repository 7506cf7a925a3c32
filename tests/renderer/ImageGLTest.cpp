/*
 * Exercises image loading, storage, memory limits and binding against live GL textures. Source
 * pictures are built in memory as TGA files and put into the fixture's file system; the manager
 * decodes them, writes a binary cache file under generated/images and uploads the result. The
 * tests then read textures back and look at the cache bytes, the printed log, the warnings and the
 * byte counters. Purging an image and loading it again is how a test sends it down the cache path.
 * Helpers that bind with raw GL calls go past the renderer's own record of bindings, so they clear
 * that record afterwards.
 */
#include <string>
#include <vector>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "renderer/GLTestContext.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/compression/DxtEncoder.h"
#include "renderer/gl/GLState.h"
#include "renderer/images/BinaryImage.h"

namespace {

// Tightly packed pixels, row after row: four bytes each for RGBA, one byte each when a single
// channel is read back.
typedef std::vector<byte> pixels_t;

// An uncompressed top-down 32-bit TGA of the given RGBA pixels.
std::string Tga(const pixels_t& rgba, int w, int h) {
    // The 18-byte TGA header starts as zeros, so only the fields that differ are set. Width and
    // height get their low byte alone, which limits pictures made here to 255 pixels a side.
    std::string f(18, '\0');
    f[2] = 2;
    f[12] = static_cast<char>(w);
    f[14] = static_cast<char>(h);
    f[16] = 32;
    f[17] = 0x20;
    // TGA stores blue first, so red and blue trade places: the RGBA pixel 1, 2, 3, 4 is written as
    // 3, 2, 1, 4.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        f += static_cast<char>(rgba[i + 2]);
        f += static_cast<char>(rgba[i + 1]);
        f += static_cast<char>(rgba[i + 0]);
        f += static_cast<char>(rgba[i + 3]);
    }
    return f;
}

// Distinct bytes everywhere, so a misplaced row or channel shows.
pixels_t Pattern(int w, int h) {
    pixels_t p(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.size(); i++) {
        // The cast keeps the value modulo 256: 3, 10, 17, 24 and so on. As 7 is odd, 256 bytes
        // pass before a value returns, so an 8 x 4 picture, 128 bytes, holds none twice.
        p[i] = static_cast<byte>(i * 7 + 3);
    }
    return p;
}

// Reads a big-endian number. Each char goes through byte first, because a negative char would
// otherwise be sign-extended and flood the higher bits: 0xEE must add 0xEE, not 0xFFFFFFEE.
uint32_t Big32(const std::string& data, size_t at) {
    return (static_cast<uint32_t>(static_cast<byte>(data[at])) << 24) |
           (static_cast<uint32_t>(static_cast<byte>(data[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<byte>(data[at + 2])) << 8) | static_cast<byte>(data[at + 3]);
}

class ImageGLTest : public koGLImageTest {
protected:
    // A source needs both entries: the picture itself and the time stamp that cache files are
    // compared with. Adding the same path again replaces both.
    void AddSource(const char* path, const pixels_t& pixels, int w, int h, int64_t stamp) {
        services.files.files[path] = Tga(pixels, w, h);
        services.files.timestamps[path] = stamp;
    }
    int Count(const std::string& part) const {
        int n = 0;
        const std::string& text = services.common.printed;
        // The search resumes one character after the last match, so overlapping matches count too.
        // The count covers everything printed since the log was last cleared, which is why tests
        // clear it before a second load.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            n++;
        }
        return n;
    }
};

// The cache path is the folder, the image name, a suffix and the extension. In the suffix, 02
// stands for USAGE_DEFAULT and 00 for CUBE_NONE; the filter and repeat modes are not part of it.
const char* const crateCache = "generated/images/textures/test/crate#__0200.bimage";

TEST_F(ImageGLTest, ACacheMissBuildsAndWritesThenAHitUploadsTheFile) {
    const pixels_t pixels = Pattern(8, 4);
    AddSource("textures/test/crate.tga", pixels, 8, 4, 1000);

    koImage* image = manager.ImageFromFile("textures/test/crate", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    ASSERT_TRUE(image->IsLoaded());
    EXPECT_EQ(Count(std::string("Writing ") + crateCache + "\n"), 1) << services.common.printed;
    // 8 x 4 halves to 4 x 2, 2 x 1 and 1 x 1, a side never going below 1, which makes four levels.
    EXPECT_EQ(image->opts.numLevels, 4);
    EXPECT_EQ(Read(image), pixels);
    EXPECT_EQ(LevelParameter(image, 3, GL_TEXTURE_WIDTH), 1);

    // the file: big-endian header, then a 20-byte record per level
    const std::string& file = services.files.files[crateCache];
    // The fixed header is 36 bytes. This check stops the test before the reads below could run
    // past the end of a short file.
    ASSERT_GE(file.size(), 36u);
    EXPECT_EQ(file.substr(8, 4), std::string("\x0A\x4D\x49\x42"));
    // The source time stamp takes eight bytes, high half first, so 1000 shows up in the second
    // word only.
    EXPECT_EQ(Big32(file, 0), 0u);
    EXPECT_EQ(Big32(file, 4), 1000u);
    EXPECT_EQ(Big32(file, 12), 1u);  // 2D
    EXPECT_EQ(Big32(file, 16), static_cast<uint32_t>(FORMAT_RGBA8));
    EXPECT_EQ(Big32(file, 24), 8u);
    EXPECT_EQ(Big32(file, 28), 4u);
    EXPECT_EQ(Big32(file, 32), 4u);
    // The last word of a level's record is its data size, here 128 bytes for the 32 pixels of
    // level 0.
    EXPECT_EQ(Big32(file, 36 + 16), 8u * 4 * 4);
    // Four records of 20 bytes and the level data of 128, 32, 8 and 4 bytes follow the header: 36
    // + 80 + 172 = 288 bytes in all.
    EXPECT_EQ(file.size(), 36u + 4 * 20 + (128 + 32 + 8 + 4));

    // A hit: change the cached level 0 and reload; the file's bytes arrive.
    std::string& cached = services.files.files[crateCache];
    // Level 0's pixels begin right after the header and its own record, at byte 56. The pattern
    // has 3 there, so reading 0xEE back proves that the upload came from the cache and not from
    // the source.
    cached[36 + 20] = static_cast<char>(0xEE);
    services.common.printed.clear();
    image->PurgeImage();
    image->ActuallyLoadImage(false);
    EXPECT_EQ(Count("Writing "), 0);
    EXPECT_EQ(Read(image)[0], 0xEE);

    // a newer source makes the cache stale: rebuilt and rewritten
    services.files.timestamps["textures/test/crate.tga"] = 2000;
    image->Reload(false);
    EXPECT_EQ(Count("Writing "), 1);
    EXPECT_EQ(Read(image), pixels);
    EXPECT_EQ(Big32(services.files.files[crateCache], 4), 2000u);
}

// A file system in production mode: cache files are trusted as they are.
class koProductionFileSystem : public koTestFileSystem {
public:
    bool InProductionMode() override { return true; }
};

TEST_F(ImageGLTest, ProductionModeTrustsAnyReadableCacheFile) {
    AddSource("textures/test/crate.tga", Pattern(4, 4), 4, 4, 1000);
    // a cache of other storage and another source time
    const byte alpha[4 * 4 * 4] = {0, 0, 0, 99};
    // Only the first pixel is given, with alpha 99; the rest of the array is zero. The source
    // pattern has 24 in that place, so the two origins can't be confused.
    koBinaryImage im("textures/test/crate#__0200");
    textureFormat_t format = FORMAT_ALPHA;
    textureColor_t color = COLOR_DEFAULT;
    im.Load2DFromMemory(4, 4, alpha, 1, format, color, false);
    // Time stamp 7 does not match the source's 1000, so the file is stale in age as well as
    // different in format.
    im.WriteGeneratedFile(7);
    const std::string cached = services.files.files[crateCache];

    for (bool production : {false, true}) {
        koProductionFileSystem productionFiles;
        productionFiles.files = services.files.files;
        // The first round rebuilds the cache in the shared file system, so the copy made above
        // holds the new file by the second round. The stale bytes saved beforehand are put back
        // here.
        productionFiles.files[crateCache] = cached;
        productionFiles.timestamps = services.files.timestamps;
        koFileSystem* saved = fileSystem;
        if (production) {
            fileSystem = &productionFiles;
            cvarSystem->SetCVarBool("com_productionMode", true);
        } else {
            services.files.files[crateCache] = cached;
        }
        // Images are told apart by name and sampler options, so the second filter yields a new
        // image instead of the one loaded in the first round. Both still use the same cache name.
        koImage* image = manager.ImageFromFile(
            "textures/test/crate", production ? FILTER_LINEAR : FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
        // Put back before the assertion, which may leave the test: productionFiles dies with this
        // round, and the global pointer must not outlive it.
        fileSystem = saved;
        cvarSystem->SetCVarBool("com_productionMode", false);
        ASSERT_TRUE(image->IsLoaded());
        if (production) {
            EXPECT_EQ(image->opts.format, FORMAT_ALPHA);
            // The production load reports no source time at all, neither the 7 in the cache file
            // nor the 1000 of the source.
            EXPECT_EQ(image->sourceTimestamp, TIMESTAMP_NOT_FOUND);
            EXPECT_EQ(Read(image, 0, GL_ALPHA)[0], 99);
        } else {
            EXPECT_EQ(image->opts.format, FORMAT_RGBA8);
            EXPECT_EQ(Read(image), Pattern(4, 4));
        }
    }
}

TEST_F(ImageGLTest, BadCacheFilesAreRebuiltNeverTrusted) {
    const pixels_t pixels = Pattern(4, 4);
    AddSource("textures/test/crate.tga", pixels, 4, 4, 77);
    koImage* image = manager.ImageFromFile("textures/test/crate", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    // A copy, not a reference, since each case below overwrites the entry in the file system.
    const std::string good = services.files.files[crateCache];
    ASSERT_FALSE(good.empty());

    // Overwrites one big-endian word in a copy of the file; the string is passed by value, so the
    // good file stays intact for the next case.
    auto patch32 = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) {
            s[at + i] = static_cast<char>(v >> (24 - 8 * i));
        }
        return s;
    };
    // Each case breaks one thing in a good file of 180 bytes: header 36, three records 60, levels
    // 64 + 16 + 4. For example, a size of 16 for level 0 fits inside the file but is not the 64
    // bytes that a 4 x 4 RGBA level needs, so checking against the file's end alone would miss it.
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"truncated header", good.substr(0, 20)},
        {"truncated level", good.substr(0, good.size() - 1)},
        {"trailing bytes", good + "x"},
        {"bad magic", patch32(good, 8, 0x0A4D4943)},
        {"huge level count", patch32(good, 32, 0x7fffffff)},
        {"no levels", patch32(good, 32, 0)},
        {"negative width", patch32(good, 24, 0xfffffff0)},
        {"data size past the file", patch32(good, 36 + 16, 0x7ffffff0)},
        {"data size not the level's", patch32(good, 36 + 16, 16)},
        {"record of another level", patch32(good, 36, 2)},
        {"unknown format", patch32(good, 16, FORMAT_DEPTH)},
        {"unknown type", patch32(good, 12, 7)},
    };
    for (const auto& c : cases) {
        services.files.files[crateCache] = c.file;
        services.common.printed.clear();
        // The image still holds the texture of the previous case; purging it first makes the load
        // start from the files.
        image->PurgeImage();
        image->ActuallyLoadImage(false);
        EXPECT_EQ(Count("Writing "), 1) << c.what;
        EXPECT_EQ(Read(image), pixels) << c.what;
        // The source and its time stamp have not changed, so the rebuilt file must match the first
        // one byte for byte.
        EXPECT_EQ(services.files.files[crateCache], good) << c.what;
    }
}

TEST_F(ImageGLTest, CacheNamesStayInsideTheCacheFolder) {
    const pixels_t pixels = Pattern(4, 4);
    AddSource("textures/test/crate.tga", pixels, 4, 4, 5);
    // an image program whose argument climbs out of the cache folder
    koImage* image = manager.ImageFromFile("addnormals(textures/test/crate, ../../../../etc/x)",
                                           FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    (void)image;
    // Looks at every path in the file system, whatever name the image program was given, so a
    // write to an unexpected place is found too.
    for (const auto& entry : services.files.files) {
        EXPECT_EQ(entry.first.find(".."), std::string::npos) << entry.first;
    }
    koStr name;
    // Brackets, commas and spaces of an image program turn into folder separators and letters into
    // lower case. The suffix, which follows the closing bracket, ends up on the last part:
    // 4#__0200.
    koBinaryImage::GetGeneratedFileName(
        name, "addnormals( Textures/A_local, heightmap( textures/a_h, 4 ) )#__0200");
    EXPECT_STREQ(name.c_str(),
                 "generated/images/addnormals/textures/a_local/heightmap/textures/a_h/4#__0200.bimage");
}

TEST_F(ImageGLTest, CubeMapsLoadFromSixFacesAndFromTheirCache) {
    const char* const sides[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
    for (int f = 0; f < 6; f++) {
        // Each face has one value throughout, 10, 50, 90, 130, 170 and 210 in the order of the
        // sides, so a swapped face shows at any mipmap level, averaging equal values being
        // harmless. The stamps run from 50 to 55.
        pixels_t face(4 * 4 * 4, static_cast<byte>(40 * f + 10));
        AddSource((std::string("env/test/sky") + sides[f] + ".tga").c_str(), face, 4, 4, 50 + f);
    }
    koImage* sky =
        manager.ImageFromFile("env/test/sky", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT, CUBE_NATIVE);
    ASSERT_TRUE(sky->IsLoaded());
    EXPECT_EQ(sky->opts.textureType, TYPE_CUBE);
    // Repeat was asked for, but a cube map is clamped whatever the request says.
    EXPECT_EQ(sky->repeat, REPEAT_CLAMP);
    EXPECT_EQ(sky->opts.numLevels, 3);
    const char* cache = "generated/images/env/test/sky#__0201.bimage";
    // Must come before the lookup below, because operator[] on a map would add an empty file for a
    // missing name.
    ASSERT_EQ(services.files.files.count(cache), 1u);
    EXPECT_EQ(Big32(services.files.files[cache], 4), 55u);  // the newest face
    for (int f = 0; f < 6; f++) {
        // Level 2 of a 4 x 4 face is a single pixel, four bytes.
        EXPECT_EQ(Read(sky, 2, GL_RGBA, f), pixels_t(4, static_cast<byte>(40 * f + 10))) << f;
    }
    services.common.printed.clear();
    sky->PurgeImage();
    sky->ActuallyLoadImage(false);
    EXPECT_EQ(Count("Writing "), 0);
    EXPECT_EQ(Read(sky, 0, GL_RGBA, 5)[0], 210);

    // a face missing: a warning, and the image stays unloaded
    koImage* broken =
        manager.ImageFromFile("env/test/none", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT, CUBE_NATIVE);
    EXPECT_FALSE(broken->IsLoaded());
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Couldn't load cube image: env/test/none");
}

TEST_F(ImageGLTest, MissingSourcesBecomeTransparentBlackWithoutACache) {
    koImage* image =
        manager.ImageFromFile("textures/test/nothing", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    ASSERT_TRUE(image->IsLoaded());
    EXPECT_EQ(image->opts.width, 8);
    EXPECT_EQ(image->opts.numLevels, 1);
    EXPECT_EQ(Read(image), pixels_t(8 * 8 * 4, 0));
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "Couldn't load image: textures/test/nothing : textures/test/nothing#__0200");
    EXPECT_EQ(Count("Writing "), 0);

    // No source is added for this name either, yet the count of warnings must stay at one.
    manager.ImageFromFile("textures/common_misc/flickerflare", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

// Texture memory counts in what all loaded assets hold together, as the
// images hold it. With room left for one picture's load more, the next
// stands in as a missing one.
TEST_F(ImageGLTest, TextureMemoryCountsInWhatAllAssetsHold) {
    // Six levels of 1024, 256, 64, 16, 4 and 1 pixels make 1365 pixels, or 5460 bytes.
    const int64_t held = (1024 + 256 + 64 + 16 + 4 + 1) * 4;
    // Loading needs more than it keeps: 4096 bytes of pixels times 8/3 is 10922 after integer
    // division.
    const int64_t loadPeak = 32 * 32 * 4 * 8 / 3;
    for (const char* n : {"a", "b", "c"}) {
        AddSource((std::string("textures/shared/") + n + ".tga").c_str(), Pattern(32, 32), 32, 32, 3);
    }
    const auto request = [this](const char* name) {
        return manager.ImageFromFile(name, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT, CUBE_NONE);
    };
    // The count is shared by all assets, so the test compares differences and not absolute values.
    const int64_t before = koAssetMemory::Held();
    koImage* a = request("textures/shared/a");
    EXPECT_EQ(a->heldBytes, held);
    EXPECT_EQ(koAssetMemory::Held() - before, held);

    // Stands for other assets filling memory until 11922 bytes are left. Picture b needs 10922 at
    // its peak and fits, then keeps 5460; that leaves 6462, too little for c. The destructor gives
    // the bytes back even when an assertion ends the test early, so later tests see the true
    // count.
    struct fill_t {
        const int64_t bytes;
        explicit fill_t(int64_t b) : bytes(b) { koAssetMemory::Count(bytes); }
        ~fill_t() { koAssetMemory::Count(-bytes); }
    } fill(koAssetMemory::Left() - loadPeak - 1000);
    services.common.Clear();
    EXPECT_EQ(request("textures/shared/b")->heldBytes, held);
    koImage* c = request("textures/shared/c");
    EXPECT_EQ(c->opts.width, 8);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0].find(
                  "LoadTGA( textures/shared/c.tga ): 32x32 pixels with their mipmaps and copies "
                  "pass the 0 MB of image memory left"),
              0u)
        << services.common.warnings[0];
}

// All images together hold at most the manager's image memory: a picture
// that does not fit is not decoded (nor read from its cache) and stands in
// as a missing one, with one warning naming its file; purges give back.
TEST_F(ImageGLTest, ImageMemoryIsBoundedInTotalAndGivenBackByPurges) {
    // 32 x 32 with its mipmaps: 5460 bytes, and its load holds 8/3 of its
    // pixels at its peak; two fit, a third does not
    const int64_t held = (1024 + 256 + 64 + 16 + 4 + 1) * 4;
    const int64_t loadPeak = 32 * 32 * 4 * 8 / 3;
    // 5460 + 10922 + 1000 = 17382 bytes. With one picture held, 11922 are left and a second can
    // load; with two held, 6462 are left and a third can't.
    manager.maxImageBytes = held + loadPeak + 1000;
    for (const char* n : {"a", "b", "c"}) {
        AddSource((std::string("textures/budget/") + n + ".tga").c_str(), Pattern(32, 32), 32, 32, 3);
    }
    const auto request = [this](const char* name, cubeFiles_t cube = CUBE_NONE) {
        return manager.ImageFromFile(name, FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT, cube);
    };
    const auto expectRefused = [this](const koImage* image, const char* file) {
        ASSERT_TRUE(image->IsLoaded());
        EXPECT_EQ(image->opts.width, 8);
        ASSERT_EQ(services.common.warnings.size(), 1u) << services.common.printed;
        EXPECT_EQ(services.common.warnings[0].find(std::string("LoadTGA( ") + file + " ): 32x32 pixels with"),
                  0u)
            << services.common.warnings[0];
        EXPECT_NE(services.common.warnings[0].find("image memory left"), std::string::npos);
        services.common.Clear();
    };

    // Requested outside a level load, so the image is kept when later levels begin; b and c belong
    // to their level.
    koImage* a = request("textures/budget/a");  // kept across levels
    manager.BeginLevelLoad();
    koImage* b = request("textures/budget/b");
    koImage* c = request("textures/budget/c");
    manager.EndLevelLoad();
    EXPECT_EQ(Read(b), Pattern(32, 32));
    EXPECT_EQ(a->heldBytes, held);
    expectRefused(c, "textures/budget/c.tga");
    EXPECT_EQ(Read(c), pixels_t(8 * 8 * 4, 0));
    EXPECT_EQ(services.files.files.count("generated/images/textures/budget/c#__0200.bimage"), 0u);
    EXPECT_EQ(manager.imageBytesHeld, 2 * held + 8 * 8 * 4);

    // the next level gives back what the last one held
    manager.BeginLevelLoad();
    EXPECT_EQ(manager.imageBytesHeld, held);
    request("textures/budget/c");
    manager.EndLevelLoad();
    EXPECT_EQ(Read(c), Pattern(32, 32));
    // reloading gives back each image's memory before it loads again: a and
    // c load again, b (purged with its level) still does not fit
    manager.ReloadImages(true);
    EXPECT_EQ(Read(a), Pattern(32, 32));
    EXPECT_EQ(Read(c), Pattern(32, 32));
    expectRefused(b, "textures/budget/b.tga");
    EXPECT_EQ(manager.imageBytesHeld, 2 * held + 8 * 8 * 4);

    // nor is it read from the cache file it wrote when it fitted
    ASSERT_EQ(services.files.files.count("generated/images/textures/budget/b#__0200.bimage"), 1u);
    // With 11176 bytes held, 6206 are left, short of the 10922 a load needs. The refusal has to
    // come before the cache is tried, or this file would bring the picture in.
    b->ActuallyLoadImage(false);
    expectRefused(b, "textures/budget/b.tga");

    // a cube whose faces do not fit stands in as a cube, once
    const char* const sides[6] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
    for (const char* side : sides) {
        AddSource((std::string("env/budget/sky") + side + ".tga").c_str(), Pattern(32, 32), 32, 32, 3);
    }
    koImage* sky = request("env/budget/sky", CUBE_NATIVE);
    EXPECT_EQ(sky->opts.textureType, TYPE_CUBE);
    // Only the first face is named: one warning covers the whole cube, not one for each of the
    // six.
    expectRefused(sky, "env/budget/sky_px.tga");
}

// The cache files one level load writes are bounded: past the bound images
// still load, uncached, each with a warning.
TEST_F(ImageGLTest, CacheWritesOfALevelLoadAreBounded) {
    // A cache file here takes 36 + 6 * 20 + 5460 = 5616 bytes. The first fits within 6000, while a
    // second would bring the sum to 11232.
    manager.maxCacheBytesPerLevel = 6000;
    for (const char* n : {"d", "e"}) {
        AddSource((std::string("textures/budget/") + n + ".tga").c_str(), Pattern(32, 32), 32, 32, 3);
    }
    manager.BeginLevelLoad();
    manager.ImageFromFile("textures/budget/d", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    koImage* e = manager.ImageFromFile("textures/budget/e", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    manager.EndLevelLoad();
    EXPECT_EQ(Count("Writing "), 1);
    EXPECT_EQ(Read(e), Pattern(32, 32));
    // Comparing the whole list also proves that d gave no warning. The limit of 6000 bytes prints
    // as 0 in whole megabytes.
    EXPECT_EQ(services.common.warnings,
              std::vector<std::string>{
                  "Not caching textures/budget/e: a level load writes at most 0 MB of image cache"});
    // the next level load may write again
    manager.BeginLevelLoad();
    // The new level has purged e, so this request builds it again, now with the full allowance for
    // writing.
    manager.ImageFromFile("textures/budget/e", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    manager.EndLevelLoad();
    EXPECT_EQ(services.files.files.count("generated/images/textures/budget/e#__0200.bimage"), 1u);
}

TEST_F(ImageGLTest, SourceFallbacksLoadTheSharedAsset) {
    const pixels_t pixels = Pattern(4, 4);
    AddSource("textures/roadhouse/barside1_d.tga", pixels, 4, 4, 9);
    // Only barside1_d exists as a file. The absence of warnings shows that taking another name's
    // source does not count as a missing image.
    koImage* image =
        manager.ImageFromFile("textures/roadhouse/barside_cap_d", FILTER_LINEAR, REPEAT_WRAP, USAGE_DEFAULT);
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_EQ(Read(image), pixels);
    // built under its own cache name
    EXPECT_EQ(services.files.files.count("generated/images/textures/roadhouse/barside_cap_d#__0200.bimage"),
              1u);
}

TEST_F(ImageGLTest, CompressedFontsAndDxt5LevelsUploadTheEncodedBlocks) {
    // A font keeps one channel in green; its four DXT1 levels reach the GL.
    pixels_t font(16 * 16 * 4, 0);
    // Colour stays black and only alpha is set, so any green found in the texture must have come
    // from alpha.
    for (size_t i = 0; i < font.size(); i += 4) {
        font[i + 3] = 255;
    }
    AddSource("fonts/test/glyphs.tga", font, 16, 16, 3);
    koImage* glyphs = manager.ImageFromFile("fonts/test/glyphs", FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT);
    ASSERT_TRUE(glyphs->IsLoaded());
    // The folder fonts/ decides the usage; the request itself said USAGE_DEFAULT.
    EXPECT_EQ(glyphs->usage, USAGE_FONT);
    EXPECT_EQ(glyphs->opts.format, FORMAT_DXT1);
    // Fonts get four levels even with a linear filter: 16, 8, 4 and 2 pixels a side.
    EXPECT_EQ(glyphs->opts.numLevels, 4);
    EXPECT_EQ(LevelParameter(glyphs, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
    for (int level = 0; level < 4; level++) {
        koDriverBlitScope blit;  // the driver decompresses through a blit
        const pixels_t got = Read(glyphs, level);
        ASSERT_EQ(got.size(), static_cast<size_t>((16 >> level) * (16 >> level) * 4)) << level;
        // the last level is a 2 x 2 corner of a zero-padded block: near, not exact
        EXPECT_GE(got[1], level < 3 ? 255 : 224) << "green holds the alpha, level " << level;
        EXPECT_EQ(got[0], 0) << level;
    }
    GLint swizzle[4] = {};
    glBindTexture(GL_TEXTURE_2D, glyphs->textureObject);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // The texture has nothing in red, so sampling is remapped: alpha is taken from green and red
    // reads as one. The readback above sees the stored channels, hence its zero in red.
    EXPECT_EQ(swizzle[3], GL_GREEN);
    EXPECT_EQ(swizzle[0], GL_ONE);

    // DXT5 storage: level 0 (6 x 6, padded to 8 x 8) holds exactly the encoder's blocks.
    koImage* image = manager.AllocImage("_dxt5");
    // Set before the upload, as the format would otherwise be derived from the usage.
    image->opts.format = FORMAT_DXT5;
    const pixels_t pixels = Pattern(6, 6);
    image->GenerateImage(pixels.data(), 6, 6, FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT);
    ASSERT_TRUE(image->IsLoaded());
    pixels_t padded(8 * 8 * 4, 0);
    for (int y = 0; y < 6; y++) {
        // Rows are copied one at a time because the strides differ, 24 bytes in the source and 32
        // in the padded picture. The two extra columns and rows stay zero.
        memcpy(&padded[y * 8 * 4], &pixels[y * 6 * 4], 6 * 4);
    }
    // 8 x 8 pixels are four blocks of 4 x 4, and DXT5 takes 16 bytes for each, 64 in all.
    pixels_t blocks(64);
    koDxtEncoder encoder;
    encoder.srcPadding = encoder.dstPadding = 0;
    encoder.CompressImageDXT5Fast_Generic(padded.data(), blocks.data(), 8, 8);
    pixels_t got(64);
    glBindTexture(GL_TEXTURE_2D, image->textureObject);
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, got.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    // Bind trusts the renderer's record of what is bound, and the raw calls above went past it.
    // Clearing it keeps a later Bind from being skipped wrongly.
    GL_ClearTextureBindings();
    EXPECT_EQ(got, blocks);
}

TEST_F(ImageGLTest, LightsAreStored565AndLookupsKeepOneChannel) {
    // The top row is red and the bottom row blue, using only 0 and 255, values that survive 5 and
    // 6 bits per channel without loss.
    pixels_t light;
    for (int i = 0; i < 4; i++) {
        light.insert(light.end(), {255, 0, 0, 255});
    }
    for (int i = 0; i < 4; i++) {
        light.insert(light.end(), {0, 0, 255, 255});
    }
    AddSource("lights/test/round.tga", light, 4, 2, 1);
    koImage* image = manager.ImageFromFile("lights/test/round", FILTER_LINEAR, REPEAT_CLAMP, USAGE_DIFFUSE);
    EXPECT_EQ(image->opts.format, FORMAT_RGB565);
    const pixels_t got = Read(image);
    EXPECT_EQ(pixels_t(got.begin(), got.begin() + 4), pixels_t({255, 0, 0, 255}));
    // Byte 16 is the first pixel of the second row, four pixels of four bytes in. Alpha reads as
    // 255 because 565 storage has none.
    EXPECT_EQ(pixels_t(got.begin() + 16, got.begin() + 20), pixels_t({0, 0, 255, 255}));

    koImage* alpha = manager.AllocImage("_alphaOnly");
    // Two pixels whose fourth bytes are 40 and 80; those alone are kept.
    const byte notch[8] = {1, 2, 3, 40, 5, 6, 7, 80};
    alpha->GenerateImage(notch, 2, 1, FILTER_NEAREST, REPEAT_CLAMP_TO_ZERO, USAGE_LOOKUP_ALPHA);
    EXPECT_EQ(alpha->opts.format, FORMAT_ALPHA);
    EXPECT_EQ(Read(alpha, 0, GL_ALPHA), pixels_t({40, 80}));
    glBindTexture(GL_TEXTURE_2D, alpha->textureObject);
    GLint wrap = 0;
    GLfloat border[4] = {};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
    // The border is opaque: its alpha is one, even though the mode is named after zero.
    EXPECT_EQ(border[3], 1.0f);
    glBindTexture(GL_TEXTURE_2D, 0);
    GL_ClearTextureBindings();
}

TEST_F(ImageGLTest, BindingSkipsRedundantCallsAndBindNullDisables) {
    koImage* a = manager.AllocImage("_a");
    koImage* b = manager.AllocImage("_b");
    const pixels_t pixels = Pattern(4, 4);
    a->GenerateImage(pixels.data(), 4, 4, FILTER_LINEAR, REPEAT_WRAP, USAGE_DEFAULT);
    b->GenerateImage(pixels.data(), 4, 4, FILTER_LINEAR, REPEAT_WRAP, USAGE_DEFAULT);

    // A unit other than 0 is used so that a record or GL call landing on the wrong unit would
    // show.
    GL_SelectTextureNoClient(1);
    a->Bind();
    EXPECT_EQ(backEnd.gl.units[1].bound2D, a->textureObject);
    EXPECT_EQ(backEnd.gl.units[1].enabledTarget, TYPE_2D);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), a->textureObject);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));

    // GL changed behind the record's back is not re-bound: the record rules
    glBindTexture(GL_TEXTURE_2D, b->textureObject);
    a->Bind();
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), b->textureObject);

    // a purge forgets every record, so the next bind reaches GL
    b->PurgeImage();
    // Without forgetting the record, this bind would be skipped, since the record still named a,
    // while GL had lost its binding along with b's deleted texture.
    a->Bind();
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), a->textureObject);

    // an unloaded image is loaded by its first bind
    EXPECT_FALSE(b->IsLoaded());
    // The generator stands in for a file: the first bind calls it, and it uploads a single white
    // pixel.
    b->generator = [](koImage* image) {
        const byte white[4] = {255, 255, 255, 255};
        image->GenerateImage(white, 1, 1, FILTER_NEAREST, REPEAT_WRAP, USAGE_DEFAULT);
    };
    b->Bind();
    EXPECT_TRUE(b->IsLoaded());

    manager.BindNull();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(backEnd.gl.units[1].enabledTarget, TYPE_NONE);

    // Binds on unit 3, then moves to unit 0, so UnbindAll has to visit units that aren't current
    // and still finish with unit 0 active.
    GL_SelectTextureNoClient(3);
    a->Bind();
    GL_SelectTextureNoClient(0);
    manager.UnbindAll();
    EXPECT_EQ(backEnd.gl.unit, 0);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ(backEnd.gl.units[3].enabledTarget, TYPE_NONE);
}

// Renderers that rasterize in software are told from their GL names.
TEST(SoftwareRasterizerTest, ToldFromTheRendererName) {
    const struct {
        const char* name;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        // Null goes to the function as it is; only the failure message swaps in a printable text.
        EXPECT_EQ(R_SoftwareRasterizer(c.name), c.software) << (c.name ? c.name : "(none)");
    }
}

// Mipmapped images take "image_anisotropy" within what the driver offers,
// GUI pictures and scratch images among them, and take it again when it
// changes; a framebuffer copy, sampled linearly, and a linear image stay at 1.
TEST_F(ImageGLTest, AnisotropyFollowsTheSettingOnMipmappedImages) {
    if (!GLEW_EXT_texture_filter_anisotropic) {
        GTEST_SKIP() << "the GL has no anisotropic filtering";
    }
    GLfloat most = 0.0f;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    // With less than 2 on offer, the first case would be clamped and its expected value would be
    // wrong.
    ASSERT_GE(most, 2.0f);
    glConfig.maxTextureAnisotropy = most;
    auto anisotropy = [](const koImage* image) {
        glBindTexture(GL_TEXTURE_2D, image->textureObject);
        GLfloat value = 0.0f;
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        GL_ClearTextureBindings();
        return value;
    };
    AddSource("textures/test/wall.tga", Pattern(8, 8), 8, 8, 1);
    AddSource("guis/assets/test/panel.tga", Pattern(8, 8), 8, 8, 1);
    image_anisotropy.SetInteger(2);
    koImage* wall = manager.ImageFromFile("textures/test/wall", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DIFFUSE);
    koImage* panel =
        manager.ImageFromFile("guis/assets/test/panel", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    // The clamp mode makes this a separate image from wall, though both share a source, so the
    // framebuffer copy does not overwrite wall's texture.
    koImage* copy = manager.ImageFromFile("textures/test/wall", FILTER_MIPMAP, REPEAT_CLAMP, USAGE_DEFAULT);
    {
        koDriverBlitScope blit;  // the driver copies the window through a blit
        copy->CopyFramebuffer(0, 0, 8, 8);
    }
    koImageOpts opts;
    opts.format = FORMAT_RGBA8;
    opts.width = 8;
    opts.height = 8;
    koImage* target = manager.ScratchImage("_target", &opts, FILTER_MIPMAP, REPEAT_CLAMP, USAGE_DEFAULT);
    koImage* linear = manager.ScratchImage("_linear", &opts, FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT);

    struct Case {
        int setting;
        float world;
    };
    // A setting is held between 1 and the driver's limit: 2 stays 2, 1000 becomes the limit, and 0
    // and -5 both become 1.
    for (const Case& c : {Case{2, 2.0f}, Case{1000, most}, Case{0, 1.0f}, Case{-5, 1.0f}}) {
        image_anisotropy.SetInteger(c.setting);
        // The textures already exist, so a new setting reaches them only through this call.
        manager.ChangeTextureAnisotropy();
        EXPECT_EQ(anisotropy(wall), c.world) << c.setting;
        EXPECT_EQ(anisotropy(panel), c.world) << c.setting;
        EXPECT_EQ(anisotropy(copy), 1.0f) << c.setting;
        EXPECT_EQ(anisotropy(target), c.world) << c.setting;
        EXPECT_EQ(anisotropy(linear), 1.0f) << c.setting;
    }
    // The setting is global; without this the last case's -5 would outlive the loop.
    image_anisotropy.SetInteger(8);
}

TEST_F(ImageGLTest, ScratchUploadsMakeCubesFromStackedFacesAndClampSamples) {
    koImage* image = manager.AllocImage("_cin");
    pixels_t faces(64 * 384 * 4);
    for (int f = 0; f < 6; f++) {
        memset(&faces[static_cast<size_t>(f) * 64 * 64 * 4], 10 * (f + 1), 64 * 64 * 4);
    }
    // A height six times the width, 384 = 6 * 64, is taken as six square faces stacked from the
    // top. Face 4 is filled with 10 * 5 = 50.
    image->UploadScratch(faces.data(), 64, 384);
    EXPECT_EQ(image->opts.textureType, TYPE_CUBE);
    EXPECT_EQ(image->opts.width, 64);
    EXPECT_EQ(Read(image, 0, GL_RGBA, 4)[0], 50);

    // a 2D frame, then a frame of another size into the same texture
    const pixels_t frame = Pattern(16, 8);
    // The same image turns from a cube back into a 2D texture, so its type and size follow each
    // upload, not the first one.
    image->UploadScratch(frame.data(), 16, 8);
    EXPECT_EQ(image->opts.textureType, TYPE_2D);
    EXPECT_EQ(Read(image), frame);
    const pixels_t bigger = Pattern(32, 8);
    image->UploadScratch(bigger.data(), 32, 8);
    EXPECT_EQ(Read(image), bigger);

    // the game module's uploads through the render system are the same
    // scratch uploads, into an image it names
    koImageManager* const savedImages = globalImages;
    // The render system finds images through this global, so it points at the test's manager for
    // the calls. The checks up to the restore don't end the test on failure, so it is always put
    // back.
    globalImages = &manager;
    EXPECT_FALSE(tr.UploadImage("_nosuch", frame.data(), 16, 8));
    EXPECT_TRUE(tr.UploadImage("_cin", faces.data(), 64, 384));
    EXPECT_EQ(image->opts.textureType, TYPE_CUBE);
    EXPECT_TRUE(tr.UploadImage("_cin", frame.data(), 16, 8));
    EXPECT_EQ(Read(image), frame);
    globalImages = savedImages;

    // multisample render targets are clamped to what the GL offers
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    koImageOpts opts;
    opts.format = FORMAT_RGBA8;
    opts.width = 16;
    opts.height = 16;
    opts.numLevels = 1;
    // Twice the maximum is sure to be too much on any driver.
    opts.numSamples = maxSamples * 2;
    koImage* msaa = manager.ScratchImage("_msaa", &opts, FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT);
    EXPECT_EQ(msaa->opts.numSamples, maxSamples);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0], "Requested " + std::to_string(maxSamples * 2) +
                                               " MSAA samples, clamping to " + std::to_string(maxSamples) +
                                               " for _msaa");
}

}  // namespace
