/*
 * Creates the engine's generated images on a real GL context, reads their texels back and compares
 * them with known values. The first test walks a table of single-texel samples and then checks the
 * storage options and the images that share one object. The second keeps a pointer to the default
 * image, switches the developer cvar, and purges and reloads to show that the pixels are generated
 * afresh from the current setting. Both must call CreateIntrinsicImages before they touch any
 * image member or look one up by name.
 */
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "renderer/GLTestContext.h"

namespace {

typedef std::vector<byte> pixels_t;

class IntrinsicImageTest : public koGLImageTest {};

// What the GL holds for the intrinsic images, read back from their textures.
TEST_F(IntrinsicImageTest, TexturesHoldTheGeneratedValues) {
    manager.CreateIntrinsicImages();

    struct probe_t {
        const char* image;
        GLenum format;  // GL_RGBA, GL_ALPHA or GL_RED (intensity)
        int face;       // -1 for 2D
        int x, y;
        std::vector<int> expected;  // one value per channel read
    };
    // Samples sit where a small slip in a generator would show. The _specularTable values fit ((x
    // / 255 - 0.75) * 4) squared, times 255 and cut to an integer: x = 240 gives 0.7647, squared
    // 0.5848, so 149, while x = 195 gives 0.88 and so 0. The _noFalloff samples pair zeros on the
    // outer edge with 255 one texel inside it.
    const probe_t probes[] = {
        {"_specularTable", GL_RGBA, -1, 195, 0, {0, 0, 0, 0}},
        {"_specularTable", GL_RGBA, -1, 196, 0, {1, 1, 1, 1}},
        {"_specularTable", GL_RGBA, -1, 200, 0, {4, 4, 4, 4}},
        {"_specularTable", GL_RGBA, -1, 224, 0, {67, 67, 67, 67}},
        {"_specularTable", GL_RGBA, -1, 240, 0, {149, 149, 149, 149}},
        {"_specularTable", GL_RGBA, -1, 255, 0, {255, 255, 255, 255}},
        {"_fog", GL_ALPHA, -1, 1, 1, {216}},
        {"_fog", GL_ALPHA, -1, 64, 64, {0}},
        {"_fog", GL_ALPHA, -1, 65, 64, {17}},
        {"_fog", GL_ALPHA, -1, 0, 70, {255}},
        {"_fog", GL_ALPHA, -1, 127, 127, {255}},
        {"_fogEnter", GL_ALPHA, -1, 32, 32, {0}},
        {"_fogEnter", GL_ALPHA, -1, 28, 28, {127}},
        {"_fogEnter", GL_ALPHA, -1, 24, 24, {255}},
        {"_fogEnter", GL_ALPHA, -1, 31, 37, {11}},
        {"_fogEnter", GL_ALPHA, -1, 37, 31, {11}},
        {"_fogEnter", GL_ALPHA, -1, 12, 42, {215}},
        {"_fogEnter", GL_ALPHA, -1, 50, 60, {0}},
        {"_fogEnter", GL_ALPHA, -1, 1, 0, {255}},
        {"_quadratic", GL_RGBA, -1, 0, 2, {0, 0, 0, 255}},
        {"_quadratic", GL_RGBA, -1, 1, 0, {3, 3, 3, 255}},
        {"_quadratic", GL_RGBA, -1, 15, 3, {255, 255, 255, 255}},
        {"_quadratic", GL_RGBA, -1, 16, 0, {255, 255, 255, 255}},
        {"_quadratic", GL_RGBA, -1, 31, 1, {0, 0, 0, 255}},
        {"_ambient", GL_RGBA, 0, 0, 0, {255, 0, 0, 0}},
        {"_ambient", GL_RGBA, 5, 1, 1, {255, 0, 0, 0}},
        {"_normalCubeMap", GL_RGBA, 4, 16, 16, {131, 124, 254, 255}},
        {"_normalCubeMap", GL_RGBA, 0, 0, 0, {202, 200, 200, 255}},
        {"_alphaNotch", GL_ALPHA, -1, 0, 0, {0}},
        {"_alphaNotch", GL_ALPHA, -1, 1, 0, {255}},
        {"_ramp", GL_RGBA, -1, 77, 0, {77, 77, 77, 77}},
        {"_alphaRamp", GL_RGBA, -1, 255, 0, {255, 255, 255, 255}},
        {"_noFalloff", GL_RED, -1, 0, 0, {0}},
        {"_noFalloff", GL_RED, -1, 1, 1, {255}},
        {"_noFalloff", GL_RED, -1, 62, 14, {255}},
        {"_noFalloff", GL_RED, -1, 63, 8, {0}},
        {"_noFalloff", GL_RED, -1, 30, 15, {0}},
        {"_white", GL_RGBA, -1, 3, 9, {255, 255, 255, 255}},
        {"_black", GL_RGBA, -1, 15, 15, {0, 0, 0, 255}},
        {"_flat", GL_RGBA, -1, 1, 1, {128, 128, 255, 255}},
        {"_default", GL_RGBA, -1, 5, 5, {0, 0, 0, 0}},
        {"_cinematic", GL_RGBA, -1, 0, 0, {16, 32, 48, 96}},
        {"_scratch", GL_RGBA, -1, 1, 0, {0, 0, 0, 0}},
        {"_currentDepth", GL_RGBA, -1, 0, 0, {16, 32, 48, 96}},
        {"_replay", GL_RGBA, -1, 0, 0, {16, 32, 48, 96}},
        {"_threshold", GL_ALPHA, -1, 0, 0, {82}},
        {"_threshold", GL_ALPHA, -1, 1, 0, {237}},
        {"_threshold", GL_ALPHA, -1, 5, 7, {56}},
        {"_threshold", GL_ALPHA, -1, 63, 63, {57}},
    };
    // The ASSERTs leave the whole test at the first missing or unloaded image, while a wrong texel
    // is only recorded and the loop goes on.
    for (const probe_t& p : probes) {
        const koImage* image = manager.GetImage(p.image);
        ASSERT_NE(image, nullptr) << p.image;
        ASSERT_TRUE(image->IsLoaded()) << p.image;
        const pixels_t texels = Read(image, 0, p.format, p.face);
        const int width = image->opts.width;
        const size_t channels = p.expected.size();
        // Rows are tightly packed, with one byte per channel read. In an image 32 texels wide,
        // texel (15, 3) read as GL_RGBA starts at (3 * 32 + 15) * 4 = 444.
        const size_t at = (static_cast<size_t>(p.y) * width + p.x) * channels;
        // Checked before indexing, so a smaller image than expected ends the test instead of
        // reading past the vector.
        ASSERT_LE(at + channels, texels.size()) << p.image;
        for (size_t c = 0; c < channels; c++) {
            EXPECT_EQ(texels[at + c], p.expected[c])
                << p.image << " (" << p.x << ", " << p.y << ") face " << p.face << " channel " << c;
        }
    }

    // storage chosen by usage
    EXPECT_EQ(manager.fogImage->opts.format, FORMAT_ALPHA);
    EXPECT_EQ(manager.noFalloffImage->opts.format, FORMAT_INT8);
    EXPECT_EQ(manager.ambientNormalMap->opts.textureType, TYPE_CUBE);
    EXPECT_EQ(manager.normalCubeMapImage->opts.numLevels, 1);
    // Six levels are a full chain from a longest side of 32: 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(manager.GetImage("_quadratic")->opts.numLevels, 6);
    // the second requests found the first images
    EXPECT_EQ(manager.GetImage("_specularTable"), manager.specularTableImage);
    EXPECT_EQ(manager.menuShotImage, manager.currentRenderImage);
    EXPECT_EQ(manager.splashScreenImage, manager.loadScreenImage);
}

TEST_F(IntrinsicImageTest, GeneratorsRunAgainOnReloadAndDefaultFollowsDeveloper) {
    manager.CreateIntrinsicImages();
    // The same object is used before the purge and after the reload, so both must keep the koImage
    // in place and change only its texture.
    koImage* image = manager.defaultImage;
    EXPECT_TRUE(image->defaulted);
    EXPECT_EQ(Read(image)[3], 0);

    // The engine's own cvar, not one the set below would create.
    ASSERT_NE(cvarSystem->Find("developer"), nullptr);
    cvarSystem->SetCVarBool("developer", true);
    // Setting the cvar does not redraw an image that is already loaded. The purge drops the old
    // texels, so what is read after the reload must come from a new run of the generator.
    manager.PurgeAllImages();
    EXPECT_FALSE(image->IsLoaded());
    manager.ReloadImages(false);
    ASSERT_TRUE(image->IsLoaded());
    const pixels_t texels = Read(image);
    EXPECT_EQ(pixels_t(texels.begin(), texels.begin() + 4), pixels_t({255, 255, 255, 255}));
    // Texel (5, 5) of a 16-wide image starts at byte 340. It lies inside the white border that
    // texel (0, 0) belongs to, so the two samples tell border and interior apart.
    const size_t inside = (5 * 16 + 5) * 4;
    EXPECT_EQ(pixels_t(texels.begin() + inside, texels.begin() + inside + 4), pixels_t({32, 32, 32, 255}));
    cvarSystem->SetCVarBool("developer", false);
}

}  // namespace
