#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "library/Heap.h"
#include "renderer/Cinematic.h"
#include "renderer/RenderSystemFixture.h"
#include "renderer/frontend/RenderSystem_shots.h"
#include "renderer/images/Image_files.h"
#include "sound/SoundSession.h"
#include "support/RoqWriter.h"
#include "support/SessionStandIns.h"

namespace {

class RenderCommandsTest : public koRenderSystemTest {
protected:
    // The size is set after the base set-up, so that nothing done there can replace it.
    void SetUp() override {
        koRenderSystemTest::SetUp();
        glConfig.vidWidth = 640;
        glConfig.vidHeight = 480;
    }
    // Clears the record first, so the result holds the output of this command alone. EXEC_NOW runs
    // the text before the call returns instead of queueing it.
    std::string Run(const char* text) {
        services.common.printed.clear();
        cmdSystem->BufferCommandText(EXEC_NOW, text);
        return services.common.printed;
    }
    koBindingSession sessionStandIn;
};

// Kept outside the test because the callback that fills it captures nothing.
std::vector<std::string> completed;

TEST_F(RenderCommandsTest, EveryCommandIsRegisteredOnce) {
    const char* names[] = {"sizeUp",
                           "sizeDown",
                           "reloadGuis",
                           "listGuis",
                           "touchGui",
                           "screenshot",
                           "envshot",
                           "makeAmbientMap",
                           "benchmark",
                           "gfxInfo",
                           "modulateLights",
                           "testImage",
                           "testVideo",
                           "reportSurfaceAreas",
                           "reportImageDuplication",
                           "regenerateWorld",
                           "showInteractionMemory",
                           "showTriSurfMemory",
                           "vid_restart",
                           "listRenderEntityDefs",
                           "listRenderLightDefs",
                           "listModes",
                           "reloadSurface"};
    completed.clear();
    cmdSystem->CommandCompletion([](const char* s) { completed.push_back(s); });
    for (const char* name : names) {
        // Counts exact matches, so a missing name gives 0 and a double registration gives 2.
        EXPECT_EQ(std::count(completed.begin(), completed.end(), name), 1) << name;
    }
    // the start-up printed no complaint about a name given twice
    cmdSystem->RemoveFlaggedCommands(CMDF_RENDERER);
    services.common.Clear();
    R_InitCommands();
    EXPECT_EQ(services.common.printed.find("already defined"), std::string::npos) << services.common.printed;
}

// A step goes to the next multiple of ten rather than by a fixed ten: 95 goes up to 100 and not
// 105, and 15 goes down to 10 and not 5. From an exact multiple such as 50 it is a full step.
TEST_F(RenderCommandsTest, ScreenFractionSteps) {
    const struct {
        int start;
        const char* command;
        int result;
    } cases[] = {{95, "sizeUp", 100}, {50, "sizeUp", 60}, {15, "sizeDown", 10}, {50, "sizeDown", 40}};
    for (const auto& c : cases) {
        cvarSystem->SetCVarInteger("r_screenFraction", c.start);
        Run(c.command);
        EXPECT_EQ(cvarSystem->GetCVarInteger("r_screenFraction"), c.result) << c.command << " " << c.start;
    }
}

// Commands that lack a view or arguments must answer with a text and change nothing. Refused
// screenshot sizes and names are covered as well.
TEST_F(RenderCommandsTest, TextsWithoutAViewOrArguments) {
    EXPECT_EQ(Run("benchmark"), "No primaryView for benchmarking\n");
    EXPECT_EQ(Run("envshot base"), "No primary view.\n");
    EXPECT_EQ(Run("envshot"), "USAGE: envshot <basename> [size] [blends]\n");
    EXPECT_EQ(Run("touchGui"), "USAGE: touchGui <guiName>\n");
    // Finding the text at position 0 means the output starts with it. What the command prints
    // after that is left open.
    EXPECT_EQ(Run("reloadGuis").rfind("Checking for changed gui files...\n", 0), 0u);
    EXPECT_EQ(Run("reloadGuis ALL").rfind("Reloading all gui files...\n", 0), 0u);
    EXPECT_EQ(Run("makeAmbientMap"), "USAGE: ambientshot <basename> [size]\n");
    EXPECT_EQ(Run("screenshot 1 2 3 4"),
              "usage: screenshot\n       screenshot <filename>\n       screenshot <width> <height>\n       "
              "screenshot <width> <height> <blends>\n");
    EXPECT_EQ(Run("reportImageDuplication"), "");
    EXPECT_EQ(Run("reloadSurface"), "");
    // sizes and names that would reach outside the picture or the save folder
    EXPECT_EQ(Run("screenshot 0 10"), "Screenshot size 0 x 10 is not within 1 to 16384\n");
    EXPECT_EQ(Run("screenshot 20000 10"), "Screenshot size 20000 x 10 is not within 1 to 16384\n");
    EXPECT_EQ(Run("screenshot ../../etc/x.tga"),
              "Screenshot name '../../etc/x.tga' is not a relative file name\n");
    // An absolute path and a drive prefix are refused.
    EXPECT_FALSE(R_SafeRelativeName("/tmp/x.tga"));
    EXPECT_FALSE(R_SafeRelativeName("c:x.tga"));
    EXPECT_TRUE(R_SafeRelativeName("screenshots/viewnote_1.tga"));
    // A doubled colon is refused, while the single colon in the time of day below passes. Colons
    // are thus not banned outright.
    EXPECT_FALSE(R_SafeRelativeName("a::b.tga"));
    EXPECT_TRUE(R_SafeRelativeName("screenshots/at 12:30.tga"));
    EXPECT_TRUE(R_SafeRelativeName("screenshots\\a.tga"));
    // None of the refused commands may have written the first numbered screenshot.
    EXPECT_TRUE(fs.files.empty() || fs.files.count("screenshots/shot00001.tga") == 0);
}

// Each setting shows only in its own mode: borderless matters in a window, and the desktop policy
// matters in fullscreen. The first and third cases set the unused one too, to show that it is
// ignored. A frequency of 0 prints as N/A.
TEST_F(RenderCommandsTest, GfxInfoModeLine) {
    glConfig.vidWidth = 800;
    glConfig.vidHeight = 600;
    const struct {
        bool fullscreen, borderless, desktop;
        int hz;
        const char* line;
    } cases[] = {
        {false, true, true, 0, "MODE: 3, 800 x 600 borderless hz:N/A\n"},
        {false, false, false, 60, "MODE: 3, 800 x 600 windowed hz:60\n"},
        {true, true, false, 75, "MODE: 3, 800 x 600 fullscreen policy=exclusive hz:75\n"},
        {true, false, true, 0, "MODE: 3, 800 x 600 fullscreen policy=desktop hz:N/A\n"},
    };
    // The mode number in the line comes from this variable, the size from glConfig, so the two
    // need not agree.
    cvarSystem->SetCVarInteger("r_mode", 3);
    for (const auto& c : cases) {
        cvarSystem->SetCVarBool("r_fullscreen", c.fullscreen);
        cvarSystem->SetCVarBool("r_borderless", c.borderless);
        cvarSystem->SetCVarBool("r_fullscreenDesktop", c.desktop);
        glConfig.displayFrequency = c.hz;
        const std::string out = Run("gfxInfo");
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    const std::string out = Run("gfxInfo");
    EXPECT_EQ(out.find("\nGL_VENDOR: "), 0u);
    EXPECT_NE(out.find("-------\nglFinish not forced\nTwo sided stencil not available\nVertex cache is"),
              std::string::npos)
        << out;
}

// The counter moves on before a name is tried, and goes on until the name is free. It is also the
// memory between calls, so names do not repeat even if no file was written.
TEST_F(RenderCommandsTest, ScreenshotNamesSkipTakenFiles) {
    int counter = 0;
    koStr name;
    for (int i = 1; i <= 3; i++) {
        fs.Put(va("screenshots/shot%05i.tga", i), "x");
    }
    // Files 1 to 3 exist, so the counter passes them and stops at 4.
    ASSERT_TRUE(R_ScreenshotFilename(counter, "screenshots/shot", name));
    EXPECT_STREQ(name.c_str(), "screenshots/shot00004.tga");
    EXPECT_EQ(counter, 4);
    // Name 4 was handed out but not written, and still the next answer is 5.
    ASSERT_TRUE(R_ScreenshotFilename(counter, "screenshots/shot", name));
    EXPECT_STREQ(name.c_str(), "screenshots/shot00005.tga");

    // at the last number a taken name is never handed out again
    counter = 99998;
    fs.Put("screenshots/shot99999.tga", "x");
    EXPECT_FALSE(R_ScreenshotFilename(counter, "screenshots/shot", name));
    // The second call starts with the counter already at the limit and must fail as well, without
    // moving past 99999.
    EXPECT_FALSE(R_ScreenshotFilename(counter, "screenshots/shot", name));
    EXPECT_EQ(counter, 99999);
    // The function returns a reference to the counter the screenshot command uses, so it can be
    // placed at the limit directly. It goes back to 0 afterwards.
    R_ScreenshotCounter() = 99999;
    EXPECT_EQ(Run("screenshot"), "No free screenshot name left\n");
    R_ScreenshotCounter() = 0;
    fs.Remove("screenshots/shot99999.tga");
    // With the file gone, the last number itself is usable: 99998 moves on to 99999 and succeeds.
    counter = 99998;
    EXPECT_TRUE(R_ScreenshotFilename(counter, "screenshots/shot", name));
    EXPECT_STREQ(name.c_str(), "screenshots/shot99999.tga");
}

// Covers the sampling of single directions first and then the whole command, using faces of one
// colour so that the result is known without repeating its sums.
TEST_F(RenderCommandsTest, CubeSamplingAndUniformAmbientMaps) {
    const char* endings[] = {"_px", "_nx", "_py", "_ny", "_pz", "_nz"};
    const int size = 4;
    std::vector<byte> faces[6];
    byte* buffers[6];
    for (int f = 0; f < 6; f++) {
        faces[f].assign(size * size * 4, 0);
        buffers[f] = faces[f].data();
        for (int i = 0; i < size * size; i++) {
            // Gives each texel of each face its own red value. Texel 5 of face 2 gets 2 * 40 + 5 =
            // 85, and the highest value, 5 * 40 + 15 = 215, still fits a byte.
            faces[f][i * 4] = static_cast<byte>(f * 40 + i);
        }
        R_WriteTGA(va("env/box%s.tga", endings[f]), faces[f].data(), size, size);
    }
    Run("makeAmbientMap missing 2");
    EXPECT_NE(services.common.printed.find("failed.\n"), std::string::npos);

    // the centre of each face along its own axis
    const koVec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; f++) {
        byte out[4];
        R_SampleCubeMap(axes[f], size, buffers, out);
        // With a size of 4 the centre falls on row 2, column 2, which is texel 10. Face 3
        // therefore answers 3 * 40 + 10 = 130, and a mixed-up face would be off by a multiple of
        // 40.
        EXPECT_EQ(out[0], f * 40 + (size / 2) * size + size / 2) << f;
    }

    // six faces of one colour give maps of that colour
    std::vector<byte> grey(size * size * 4);
    for (size_t i = 0; i < grey.size(); i += 4) {
        grey[i] = 90;
        grey[i + 1] = 120;
        grey[i + 2] = 30;
        grey[i + 3] = 255;
    }
    for (const char* e : endings) {
        R_WriteTGA(va("env/flat%s.tga", e), grey.data(), size, size);
    }
    // An average of equal colours is that colour, whatever directions and weights are used. The
    // comparison is exact, so a loss in rounding would show as well.
    Run("makeAmbientMap flat 2");
    for (const char* kind : {"amb", "spec"}) {
        for (const char* e : endings) {
            byte* pic = nullptr;
            int w = 0, h = 0;
            R_LoadImage(va("env/flat_%s%s.tga", kind, e), &pic, &w, &h, nullptr, false);
            ASSERT_NE(pic, nullptr) << kind << e;
            // The maps have the size given on the command line, not the 4 x 4 of the faces.
            EXPECT_EQ(w, 2);
            for (int i = 0; i < w * h; i++) {
                EXPECT_EQ(pic[i * 4], 90);
                EXPECT_EQ(pic[i * 4 + 1], 120);
                EXPECT_EQ(pic[i * 4 + 2], 30);
            }
            // The loaded picture belongs to the caller and is released here.
            Mem_Free(pic);
        }
    }

    // faces of different sizes are refused
    std::vector<byte> big(8 * 8 * 4, 1);
    // Replaces one face of the six, so the others remain at 4 x 4 and the mismatch appears only
    // when the sizes are compared.
    R_WriteTGA("env/flat_nz.tga", big.data(), 8, 8);
    const std::string out = Run("makeAmbientMap flat 2");
    EXPECT_NE(out.find("not a square of the other faces' size"), std::string::npos) << out;
}

TEST_F(RenderCommandsTest, TestImageAndVideoSwitches) {
    // The first image is used below, so the list must not be empty.
    ASSERT_GT(globalImages->images.Num(), 0);
    Run("testImage 0");
    EXPECT_EQ(tr.testImage, globalImages->images[0]);
    // Without an argument the command switches the test image off.
    Run("testImage");
    EXPECT_EQ(tr.testImage, nullptr);
    // The count is one past the last valid index, so this must select nothing instead of reading
    // beyond the list.
    Run(va("testImage %d", globalImages->images.Num()));
    EXPECT_EQ(tr.testImage, nullptr);
    // a video without a first frame is dropped quietly
    EXPECT_EQ(Run("testVideo video/missing.roq"), "");
    EXPECT_EQ(tr.testVideo, nullptr);
    EXPECT_EQ(tr.testImage, nullptr);
}

// The session's two sound worlds, the menu's the one that plays.
class koTwoWorldSession : public koSoundSession {
public:
    // Declared before the two worlds, which keep its address, so that it is built first and
    // destroyed last.
    koCallLog log;
    koRecordingSoundWorld game{"game", &log};
    koRecordingSoundWorld menu{"menu", &log};
    koSoundWorld* GameSoundWorld() override { return &game; }
    koSoundWorld* MenuSoundWorld() override { return &menu; }
    void ShowSubtitle(const koList<koStr>&) override {}
    void HideSubtitle() override {}
};

// "testVideo" plays the clip's sound, or the one named after it, as a WAVE
// file on the game's sound world, also while the menu's world plays.
TEST_F(RenderCommandsTest, TestVideoPlaysItsSoundOnTheGameSoundWorld) {
    koRoqWriter roq;
    roq.QuadInfo(16, 16);
    std::vector<std::array<int, 6>> flat;
    std::vector<std::array<int, 4>> quads;
    for (int i = 0; i < 256; i++) {
        // Entry i is a flat grey of brightness i, with both colour values at the neutral 128.
        flat.push_back({i, i, i, i, 128, 128});
        if (i < 255) {
            quads.push_back({i, i, i, i});
        }
    }
    roq.Codebook(flat, quads);
    koRoqCodeStream cells;
    // The picture is 16 x 16, which is four cells of 8 x 8. Each gets code 2 and the number of one
    // codebook entry, and 10 to 40 lie within both codebooks.
    for (int c : {10, 20, 30, 40}) {
        cells.Code(2);
        cells.Byte(c);
    }
    roq.Frame(cells);
    roq.Frame(cells);
    roq.Chunk(0x1020, 0, "");  // the decoder never reaches a file's last chunk
    fs.Put("video/clip.roq", roq.data);

    // Paired with ShutdownCinematic at the end; the clip is played in between.
    koCinematic::InitCinematic();
    koTwoWorldSession sessionWorlds;
    // The session below is a local object, so the global pointer must be put back before the test
    // returns.
    koSoundSession* saved = soundSession;
    soundSession = &sessionWorlds;
    EXPECT_NE(Run("testVideo video/clip.roq").find("16 x 16 images\n"), std::string::npos);
    Run("testVideo video/clip.roq music/theme.ogg");
    // The ending is replaced in both cases: clip.roq asks for clip.wav, and the named theme.ogg
    // asks for theme.wav.
    EXPECT_EQ(sessionWorlds.game.played,
              (std::vector<std::string>{"video/clip.wav@-1", "music/theme.wav@-1"}));
    EXPECT_TRUE(sessionWorlds.menu.played.empty());
    // Stops the clip while the session it plays through is still in place.
    Run("testVideo");
    soundSession = saved;
    koCinematic::ShutdownCinematic();
}

TEST_F(RenderCommandsTest, SurfaceAreasAscendingThenByName) {
    // the default model's cube gives the default material a little area
    EXPECT_EQ(Run("reportSurfaceAreas"), "      0 _default\n");
    // Areas are shown in units of 4096. The extra 0.5 makes b larger than a, but both print as 3,
    // and the name then decides the order. Sorting by the raw area would also give a before b.
    const_cast<koMaterial*>(Material("textures/b"))->AddToSurfaceArea(4096.0f * 3 + 0.5f);
    const_cast<koMaterial*>(Material("textures/a"))->AddToSurfaceArea(4096.0f * 3);
    // Added last and listed before the two larger ones, so the order is not that of the calls.
    const_cast<koMaterial*>(Material("textures/twosided"))->AddToSurfaceArea(4096.0f);
    EXPECT_EQ(Run("reportSurfaceAreas"),
              "      0 _default\n      1 textures/twosided\n      3 textures/a\n      3 textures/b\n");
}

}  // namespace
