/*
 * Checks the image manager's bookkeeping without uploading anything: names, sharing of images,
 * level loads, listings, reports and the built-in images. Images that must count as loaded are
 * marked so by hand, with made-up texture names and sizes. Most checks compare the manager's state
 * or the text it prints, which the helpers clear first so that only the latest call is seen.
 * Built-in images need Init, which the tests that use them call themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/CmdSystem.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "renderer/Image.h"
#include "renderer/MemInfo.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

class ImageManagerTest : public koServicesTest {
protected:
    void SetUp() override { cvars.Start(true); }
    void TearDown() override {
        // The manager is shut down while the cvars are still running; stopping them comes last.
        manager.Shutdown();
        cvars.Stop();
    }

    // The defaults match the most common request, so a test spells out only the option it is
    // about.
    koImage* Request(const char* name, textureFilter_t filter = FILTER_MIPMAP,
                     textureRepeat_t repeat = REPEAT_WRAP, textureUsage_t usage = USAGE_DEFAULT,
                     cubeFiles_t cube = CUBE_NONE) {
        return manager.ImageFromFile(name, filter, repeat, usage, cube);
    }

    // Marks an image as holding a texture of the given storage.
    static void Loaded(koImage* image, int width, int height, textureFormat_t format, int levels) {
        // No GL call is made. The texture name 1 is invented, and the fields are what an upload
        // would have left for the lists and the memory report to read.
        image->textureObject = 1;
        image->opts.width = width;
        image->opts.height = height;
        image->opts.format = format;
        image->opts.numLevels = levels;
    }

    std::string List(const char* commandLine) {
        koCmdArgs args;
        args.TokenizeString(commandLine, false);
        // Clearing first means the returned text belongs to this command alone, so two listings
        // can be compared directly.
        services.common.printed.clear();
        manager.ListImages(args);
        return services.common.printed;
    }

    koRealCVars cvars;
    koImageManager manager;
};

TEST_F(ImageManagerTest, NamesAreNormalisedAndRemapped) {
    // Backslashes become slashes and a lower-case extension goes, but .TGA stays. The suffix is
    // cut only from names with a leading underscore. Load screen names are matched in any letter
    // case, and an empty one after the folder is left alone.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"textures\\base\\floor.tga", "textures/base/floor"},
        {"_scratch#__0200", "_scratch"},
        {"textures/a#__0200", "textures/a#__0200"},
        {"GFX/Guis/LoadScreens/Generic", "guis/assets/loading/loading"},
        {"gfx/guis/loadscreens/mars", "guis/assets/loading/mars"},
        {"gfx/guis/loadscreens/", "gfx/guis/loadscreens/"},
        {"_menuShot", "_currentRender"},
        {"gfx/guis/scrollbar_up", "guis/assets/scrollbarv_cap"},
        {"gfx/guis/scrollbarh", "guis/assets/scrollbarv"},
        {"some.TGA", "some.TGA"},
    };
    for (const auto& c : cases) {
        // The name is rewritten in place, so each case works on its own copy.
        koStr name = c.in;
        koImageManager::NormalizeAndRemapImageName(name);
        EXPECT_STREQ(name.c_str(), c.out) << c.in;
    }
}

TEST_F(ImageManagerTest, OneImagePerNameAndSamplerOptions) {
    koImage* a = Request("textures/base/floor.tga");
    // Slash direction, letter case and extension don't matter for finding an image; a different
    // filter does, and creates a second one.
    EXPECT_EQ(Request("textures\\base\\FLOOR"), a);
    koImage* nearest = Request("textures/base/floor", FILTER_NEAREST);
    EXPECT_NE(nearest, a);
    // A lookup by name alone returns the first image made under it, and a failed one adds nothing,
    // so the count stays at two.
    EXPECT_EQ(manager.GetImage("textures/base/floor"), a);
    EXPECT_EQ(manager.GetImage("textures/nothing"), nullptr);
    EXPECT_EQ(manager.images.Num(), 2);
    EXPECT_TRUE(a->keepAcrossLevels && a->referencedThisLevel);

    // an intrinsic name matches whatever it is asked with
    koImage* scratch = Request("_scratch", FILTER_LINEAR);
    EXPECT_EQ(Request("_scratch#__0200", FILTER_NEAREST, REPEAT_CLAMP, USAGE_BUMP), scratch);

    // For these folders the path overrides the usage asked for: lights/ gives USAGE_LIGHT, fonts/
    // and newfonts/ give USAGE_FONT.
    EXPECT_EQ(Request("lights/round", FILTER_MIPMAP, REPEAT_WRAP, USAGE_DIFFUSE)->usage, USAGE_LIGHT);
    EXPECT_EQ(Request("newfonts/a")->usage, USAGE_FONT);
    EXPECT_EQ(Request("fonts/a")->usage, USAGE_FONT);

    // Empty, null and default names all lead to the defaultImage slot, with letter case ignored.
    for (const char* name : {"", "default", "_DEFAULT"}) {
        EXPECT_EQ(Request(name), manager.defaultImage) << name;
    }
    EXPECT_EQ(Request(nullptr), manager.defaultImage);
}

TEST_F(ImageManagerTest, ConflictingCubeStatesAndLongNamesAreErrors) {
    // One name can't be both a camera cube and a plain picture; the second request throws instead
    // of returning an image of the wrong kind.
    Request("env/sky", FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT, CUBE_CAMERA);
    EXPECT_THROW(Request("env/sky", FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT, CUBE_NONE), koException);
    // 255 characters is the longest name accepted, and one more throws.
    EXPECT_NE(Request(std::string(255, 'a').c_str()), nullptr);
    EXPECT_THROW(Request(std::string(256, 'b').c_str()), koException);
}

TEST_F(ImageManagerTest, LevelLoadsDeferAndPurge) {
    koImage* kept = Request("textures/kept");
    Loaded(kept, 4, 4, FORMAT_RGBA8, 1);
    manager.BeginLevelLoad();
    koImage* level = Request("textures/level");
    EXPECT_FALSE(level->keepAcrossLevels);
    // Inside a level load a request only registers the image. Loading waits for EndLevelLoad, so
    // one image is pending here.
    EXPECT_EQ(manager.CountPendingLevelLoads(), 1);
    services.common.printed.clear();
    manager.EndLevelLoad();
    EXPECT_NE(services.common.printed.find("----- koImageManager::EndLevelLoad -----\n"), std::string::npos);
    EXPECT_NE(services.common.printed.find("    1 images loaded in "), std::string::npos);

    // the next level drops what only the last level asked for
    Loaded(level, 4, 4, FORMAT_RGBA8, 1);
    // Beginning a level purges images that aren't kept across levels and clears the referenced
    // mark on the others, which keep their textures.
    manager.BeginLevelLoad();
    EXPECT_FALSE(level->IsLoaded());
    EXPECT_TRUE(kept->IsLoaded());
    EXPECT_FALSE(kept->referencedThisLevel);
    manager.EndLevelLoad();

    Loaded(level, 4, 4, FORMAT_RGBA8, 1);
    // A persistent image survives even PurgeAllImages, while being kept across levels does not
    // protect against it.
    level->opts.persistent = true;
    manager.PurgeAllImages();
    EXPECT_TRUE(level->IsLoaded());
    EXPECT_FALSE(kept->IsLoaded());
}

TEST_F(ImageManagerTest, ListImagesPrintsItsLines) {
    koImage* big = Request("textures/big", FILTER_MIPMAP, REPEAT_CLAMP);
    // Nine levels of 256 x 256 RGBA8 take 349524 bytes, listed as 341k. The 64 x 32 DXT1 picture
    // below takes half a byte per pixel, exactly 1k. Together that is a third of a megabyte,
    // printed as 0.3.
    Loaded(big, 256, 256, FORMAT_RGBA8, 9);
    koImage* small = Request("textures/small", FILTER_LINEAR, REPEAT_WRAP);
    Loaded(small, 64, 32, FORMAT_DXT1, 1);
    Request("textures/big", FILTER_NEAREST);  // unloaded duplicate
    Request("textures/never");

    const char* header = "       -w-- -h-- filt -fmt-- wrap  size --name-------\n";
    // Only loaded images are listed, but the total in brackets counts all four.
    EXPECT_EQ(List("listImages"), std::string("\n") + header +
                                      "   0:   256  256 RGBA8  mip  clmp  341k  textures/big\n"
                                      "   1:    64   32 DXT1   linr rept    1k  textures/small\n" +
                                      header + " 2 images (4 total)\n   0.3 total megabytes of images\n\n\n");
    EXPECT_NE(List("listImages uncompressed").find(" 1 images (4 total)"), std::string::npos);
    // The number in front is the image's place in the manager's list, so the fourth request shows
    // as 3.
    EXPECT_NE(List("listImages unloaded").find("   3:     0    0 NONE   mip  rept    0k  textures/never\n"),
              std::string::npos);
    const std::string duplicated = List("listImages duplicated");
    // The two images named textures/big differ only in their filter, and the listing finds them
    // although one isn't loaded.
    EXPECT_NE(duplicated.find("textures/big\n"), std::string::npos);
    EXPECT_EQ(duplicated.find("textures/small"), std::string::npos);
    EXPECT_EQ(List("listImages OVERSIZED"), List("listImages sorted"));

    const std::string usage =
        "usage: listImages [ sorted | namesort | unloaded | duplicated | showOverSized ]\n";
    // Options can't be combined: a second one prints the usage line and no list.
    EXPECT_EQ(List("listImages sorted namesort"), usage);
    EXPECT_EQ(List("listImages showOverSized"), usage);
}

TEST_F(ImageManagerTest, CommandsAreRegisteredByInit) {
    manager.Init();
    services.common.printed.clear();
    // EXEC_NOW runs the command at once, so its output is there for the next line. Any argument
    // other than the accepted one yields the usage text and no reload.
    cmdSystem->BufferCommandText(EXEC_NOW, "reloadImages everything");
    EXPECT_EQ(services.common.printed, "USAGE: reloadImages <all>\n");
    services.common.printed.clear();
    cmdSystem->BufferCommandText(EXEC_NOW, "listImages");
    EXPECT_NE(services.common.printed.find(" images ("), std::string::npos);
}

TEST_F(ImageManagerTest, ScratchImagesNeedANameAndOptions) {
    koImageOpts opts;
    // A missing name or missing options is a fatal error, not the exception that a bad file
    // request throws.
    EXPECT_THROW(manager.ScratchImage("", &opts, FILTER_LINEAR, REPEAT_WRAP, USAGE_DEFAULT),
                 koTestFatalError);
    EXPECT_THROW(manager.ScratchImage("_rt", nullptr, FILTER_LINEAR, REPEAT_WRAP, USAGE_DEFAULT),
                 koTestFatalError);
    opts.textureType = TYPE_CUBE;
    opts.width = 32;
    // The suffix is cut from the name, and a cube is clamped. The usage becomes USAGE_DEFAULT
    // although diffuse was asked for, and the format, left unset in the options, comes out as
    // RGBA8.
    koImage* cube =
        manager.ScratchImage("_envProbe#__0200", &opts, FILTER_LINEAR, REPEAT_WRAP, USAGE_DIFFUSE);
    EXPECT_STREQ(cube->GetName(), "_envProbe");
    EXPECT_EQ(cube->repeat, REPEAT_CLAMP);
    EXPECT_EQ(cube->usage, USAGE_DEFAULT);
    EXPECT_EQ(cube->opts.format, FORMAT_RGBA8);
    // Scratch images are matched by name alone, so another filter still returns the same object.
    EXPECT_EQ(manager.ScratchImage("_envProbe", &opts, FILTER_NEAREST, REPEAT_WRAP, USAGE_DEFAULT), cube);
}

TEST(ImageStorageTest, LevelsAndGeneratedNames) {
    // A full chain from 300 x 200 runs 300, 150, 75, 37, 18, 9, 4, 2, 1, nine levels. Fonts stop
    // at four. Compressed chains end while sides are still multiples of 4: 256 goes down to 4 in
    // seven levels, while 12 would halve to 6 and so keeps one.
    const struct {
        textureUsage_t usage;
        textureFormat_t format;
        textureFilter_t filter;
        int width, height, levels;
    } cases[] = {
        {USAGE_DEFAULT, FORMAT_NONE, FILTER_MIPMAP, 300, 200, 9},
        {USAGE_DEFAULT, FORMAT_NONE, FILTER_LINEAR, 300, 200, 1},
        {USAGE_FONT, FORMAT_NONE, FILTER_MIPMAP, 256, 256, 4},
        {USAGE_DEFAULT, FORMAT_DXT5, FILTER_MIPMAP, 256, 256, 7},
        {USAGE_DEFAULT, FORMAT_DXT1, FILTER_MIPMAP, 12, 12, 1},
        {USAGE_DEFAULT, FORMAT_NONE, FILTER_MIPMAP, 1, 1, 1},
    };
    for (const auto& c : cases) {
        koImage image("x");
        image.usage = c.usage;
        image.filter = c.filter;
        image.opts.format = c.format;
        image.opts.width = c.width;
        image.opts.height = c.height;
        image.DeriveOpts();
        EXPECT_EQ(image.opts.numLevels, c.levels) << c.width << "x" << c.height << " usage " << c.usage;
    }
    koStr name = "textures/a.jpg";
    // The suffix goes in before the extension: two digits of usage, then two for the cube layout.
    // Diffuse without a cube gives 0100, and default usage with a camera cube gives 0202.
    koImage::GetGeneratedName(name, USAGE_DIFFUSE, CUBE_NONE);
    EXPECT_STREQ(name.c_str(), "textures/a#__0100.jpg");
    name = "env/sky";
    koImage::GetGeneratedName(name, USAGE_DEFAULT, CUBE_CAMERA);
    EXPECT_STREQ(name.c_str(), "env/sky#__0202");
}


TEST_F(ImageManagerTest, InitRegistersTheIntrinsicImages) {
    manager.Init();
    // 29 requests, two of them repeated, and the loading screen file image
    EXPECT_EQ(manager.images.Num(), 28);
    // Several slots may share one image: the menu shot is the current render, and the splash
    // screen is the loading screen.
    const struct {
        koImage* slot;
        const char* name;
    } slots[] = {
        {manager.defaultImage, "_default"},
        {manager.flatNormalMap, "_flat"},
        {manager.whiteImage, "_white"},
        {manager.currentRenderImage, "_currentRender"},
        {manager.menuShotImage, "_currentRender"},
        {manager.specularTableImage, "_specularTable"},
        {manager.normalCubeMapImage, "_normalCubeMap"},
        {manager.loadScreenImage, "guis/assets/loading/loading"},
        {manager.splashScreenImage, "guis/assets/loading/loading"},
        {manager.alphaRampImage, "_alphaRamp"},
    };
    for (const auto& s : slots) {
        ASSERT_NE(s.slot, nullptr) << s.name;
        EXPECT_STREQ(s.slot->GetName(), s.name);
    }
    EXPECT_EQ(manager.unusedImage, nullptr);
    EXPECT_NE(manager.GetImage("_threshold"), nullptr);
    EXPECT_EQ(manager.GetImage("_menuShot"), manager.currentRenderImage);
    // An existing name returns its image without looking at the generator, so null is harmless
    // here.
    EXPECT_EQ(manager.ImageFromFunction("_specularTable", nullptr), manager.specularTableImage);
    EXPECT_EQ(manager.ImageFromFile("default", FILTER_LINEAR, REPEAT_WRAP, USAGE_DEFAULT),
              manager.defaultImage);

    // generators run only with a GL context; their storage follows the usage
    manager.fogImage->generator(manager.fogImage);
    EXPECT_EQ(manager.fogImage->opts.format, FORMAT_ALPHA);
    EXPECT_EQ(manager.fogImage->opts.width, 128);
    manager.noFalloffImage->generator(manager.noFalloffImage);
    EXPECT_EQ(manager.noFalloffImage->opts.format, FORMAT_INT8);
    EXPECT_EQ(manager.noFalloffImage->repeat, REPEAT_CLAMP_TO_ZERO);
    manager.defaultImage->generator(manager.defaultImage);
    // The default image marks itself as defaulted, as a picture that stands in for a missing one.
    EXPECT_TRUE(manager.defaultImage->defaulted);
    manager.ambientNormalMap->generator(manager.ambientNormalMap);
    EXPECT_EQ(manager.ambientNormalMap->opts.textureType, TYPE_CUBE);
    EXPECT_EQ(manager.ambientNormalMap->repeat, REPEAT_CLAMP);
}


TEST_F(ImageManagerTest, MemoryReportListsLargestFirst) {
    // The small picture is requested first and still comes second in the report, which proves the
    // sorting by size.
    Loaded(Request("textures/small"), 16, 16, FORMAT_RGBA8, 1);
    koImage* big = Request("textures/big");
    Loaded(big, 1024, 1024, FORMAT_RGBA8, 1);
    // The reference count is printed in the column between size and name.
    big->refCount = 3;
    MemInfo_t info;
    info.filebase = "mem";
    manager.PrintMemInfo(&info);
    EXPECT_EQ(info.imageAssetsTotal, 1024 * 1024 * 4 + 16 * 16 * 4);
    // The file name is the given base plus _images.txt. 1024 x 1024 x 4 is 4,194,304 bytes and 16
    // x 16 x 4 is 1,024, which add up to the 4,195,328 in the last line.
    EXPECT_EQ(services.files.files["mem_images.txt"],
              "  4,194,304   3 textures/big\r\n      1,024   0 textures/small\r\n\r\n"
              "Total image bytes allocated:   4,195,328\r\n");
}

}  // namespace
