// The counting and whole-screen debug tools without a driver: the pictures
// they make as plain functions, the calls the dispatcher makes through a
// recording GL dispatch, and the overdraw material swapped into a view.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DrawPassesFixture.h"
#include "library/simd/Simd.h"
#include "renderer/Cinematic.h"
#include "renderer/GLConfig.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/gl/GLState.h"
#include "support/RealCVars.h"
#include "support/RecordingGLDispatch.h"
#include "support/TestServices.h"

// Checks the debug tools at three levels without a driver. The picture functions fill plain
// buffers that are compared with pixels worked out by hand. The dispatcher, RB_RenderDebugTools,
// runs against a recording dispatch, and the list of GL calls it leaves behind is checked for
// presence, order and arguments. RB_ShowOverdraw is run on a small view, whose draw list,
// materials and light chains are then inspected. The tests work through globals such as backEnd,
// glConfig, tr and the cvars, so each fixture sets them up before a test and undoes them
// afterwards.
extern koCVar r_showLightCount;
extern koCVar r_testGamma;
extern koCVar r_testGammaBias;
extern koCVar r_showDepth;
extern koCVar r_showIntensity;

namespace {

// ---------------------------------------------------------------------------
// Pictures

struct Pixel {
    // Row 0 is the bottom of the picture, so y grows upwards through the bands.
    int x, y;
    int r, g, b;
};

void ExpectPixels(const std::vector<byte>& image, const std::vector<Pixel>& pixels, const char* what) {
    for (const Pixel& p : pixels) {
        // The image is rows of four-byte pixels without padding. The row product is widened to
        // size_t before the multiplication.
        const byte* v = &image[(static_cast<size_t>(p.y) * GAMMA_TEST_IMAGE_SIZE + p.x) * 4];
        EXPECT_EQ(v[0], p.r) << what << " at " << p.x << ", " << p.y;
        EXPECT_EQ(v[1], p.g) << what << " at " << p.x << ", " << p.y;
        EXPECT_EQ(v[2], p.b) << what << " at " << p.x << ", " << p.y;
        EXPECT_EQ(v[3], 0) << what << " at " << p.x << ", " << p.y;
    }
}

TEST(DebugToolPictures, GammaBiasBandsStepByTenOverTheFourGreyColumns) {
    // The 0xCD fill makes a byte the function never writes stand out. Above all it proves that the
    // alpha of 0 checked by ExpectPixels was really stored.
    std::vector<byte> image(GAMMA_TEST_IMAGE_SIZE * GAMMA_TEST_IMAGE_SIZE * 4, 0xCD);
    R_MakeGammaBiasImage(image.data());
    // Each value is the column's level plus the band's bias. Pixel (300, 300) lies in column 300 /
    // 128 = 2, level 144, and band 300 / 64 = 4, bias -40 + 4 * 10 = 0, which gives 144.
    ExpectPixels(image,
                 {
                     {0, 0, 24, 24, 24},         // bottom band, bias -40, level 64
                     {127, 63, 24, 24, 24},      // its last row and column
                     {128, 64, 66, 66, 66},      // second band, bias -30, level 96
                     {300, 300, 144, 144, 144},  // band 4, bias 0, level 144
                     {511, 511, 246, 246, 246},  // top band, bias 30, level 216
                     {384, 448, 246, 246, 246},
                 },
                 "bias");
}

TEST(DebugToolPictures, GammaTestBandsHoldSolidLevelsUnderCheckerboardsInTheirChannels) {
    std::vector<byte> image(GAMMA_TEST_IMAGE_SIZE * GAMMA_TEST_IMAGE_SIZE * 4, 0xCD);
    R_MakeGammaTestImage(image.data());
    // Above the bottom band the band number acts as a mask of channels: 1 is red, 2 green and 4
    // blue, so band 6 lights green and blue and band 3 red and green. The columns' levels there
    // are 32, 96, 160 and 224, and the checkerboard swings from 32 below to 31 above, which keeps
    // it inside 0 to 255.
    ExpectPixels(image,
                 {
                     // bottom band: solid greys 64, 96, 144, 216
                     {0, 0, 64, 64, 64},
                     {130, 10, 96, 96, 96},
                     {300, 63, 144, 144, 144},
                     {511, 30, 216, 216, 216},
                     // band 1 is red, its solid lower half at column 0's level 32
                     {5, 64, 32, 0, 0},
                     // band 6 is green and blue, column 2's level 160
                     {300, 6 * 64 + 5, 0, 160, 160},
                     // band 3 (red and green) column 1, upper half: 96 + 31 where the
                     // row and the position in the column have the same parity, else 96 - 32
                     {128, 3 * 64 + 32, 127, 127, 0},
                     {129, 3 * 64 + 32, 64, 64, 0},
                     {129, 3 * 64 + 33, 127, 127, 0},
                     {130, 3 * 64 + 33, 64, 64, 0},
                     // band 7 is white; column 3 tops out at 255 and column 0 bottoms at 0
                     {384, 7 * 64 + 32, 255, 255, 255},
                     {1, 7 * 64 + 32, 0, 0, 0},
                 },
                 "gamma");
}

TEST(DebugToolPictures, IntensityRunsFromRedThroughGreenToBlue) {
    // The largest channel m decides the colour and alpha passes through. Up to 127, red is 256 -
    // 2m, held to 255, and green is 2m. From 128 on, green is 510 - 2m and blue 2m - 256. For
    // (200, 50, 100), m is 200, so green is 110 and blue 144.
    const struct {
        byte in[4];
        byte out[4];
    } cases[] = {
        {{0, 0, 0, 7}, {255, 0, 0, 7}},  // black is full red, not wrapped round to 0
        {{1, 0, 0, 9}, {254, 2, 0, 9}},        {{10, 64, 3, 255}, {128, 128, 0, 255}},
        {{127, 0, 127, 0}, {2, 254, 0, 0}},    {{0, 128, 0, 0}, {0, 254, 0, 0}},
        {{200, 50, 100, 1}, {0, 110, 144, 1}}, {{255, 255, 255, 255}, {0, 0, 254, 255}},
    };
    for (const auto& c : cases) {
        // R_IntensityColor recolours in place, so it gets a copy and the input stays available for
        // the failure message.
        byte pixel[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        R_IntensityColor(pixel);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(pixel[i], c.out[i])
                << int(c.in[0]) << " " << int(c.in[1]) << " " << int(c.in[2]) << " #" << i;
        }
    }
}

TEST(DebugToolPictures, TestImageQuadKeepsTheImageAspectOnTheWindow) {
    // The longer side of the image spans half the window's height, and the width is then scaled by
    // window height over width to keep the aspect. A 256x128 image on 1280x720 is 0.25 high, with
    // a half width of 0.25 * 720 / 1280 = 0.140625.
    const struct {
        int imageWidth, imageHeight, windowWidth, windowHeight;
        bool drawn;
        float halfWidth, height;
    } cases[] = {
        {256, 128, 1280, 720, true, 0.25f * 720 / 1280, 0.25f},
        {128, 256, 1280, 720, true, 0.125f * 720 / 1280, 0.5f},
        {64, 64, 640, 640, true, 0.25f, 0.5f},
        {0, 0, 1280, 720, false, 0, 0},  // an image never loaded has no size
        {256, 128, 0, 0, false, 0, 0},   // nor a window that is not there
    };
    for (const auto& c : cases) {
        float w = -1, h = -1;
        EXPECT_EQ(R_TestImageHalfSizes(c.imageWidth, c.imageHeight, c.windowWidth, c.windowHeight, &w, &h),
                  c.drawn)
            << c.imageWidth << "x" << c.imageHeight;
        // For a refused size only the return value is pinned, not what happens to the two outputs.
        if (c.drawn) {
            EXPECT_FLOAT_EQ(w, c.halfWidth) << c.imageWidth << "x" << c.imageHeight;
            // The function returns a half height while the table holds the full one, hence the
            // doubling.
            EXPECT_FLOAT_EQ(2 * h, c.height) << c.imageWidth << "x" << c.imageHeight;
        }
    }
}

// ---------------------------------------------------------------------------
// The dispatcher through a recording dispatch

class DebugToolsTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        SetRecordedGLConfig(32, 16);
        backEnd = {};
        // Steps of 5 walk the diagonal of a 4x4 matrix, so both matrices become the identity.
        for (int i = 0; i < 16; i += 5) {
            view.projectionMatrix[i] = 1.0f;
            view.worldSpace.modelViewMatrix[i] = 1.0f;
        }
        // The rectangle's far corner is inclusive: 0..31 by 0..15 matches the 32x16 window
        // configured above.
        view.viewport = {0, 0, 31, 15, 0, 1};
        view.scissor = view.viewport;
        view.viewEntitys = &view.worldSpace;
        backEnd.view = &view;
        RB_ClearDebugLines(0);
        // One line waits in the queue in every test of this fixture. The recording is cleared
        // after it, so a test sees only its own calls.
        RB_AddDebugLine(koVec4(1, 0, 0, 1), koVec3(0, 0, 0), koVec3(1, 0, 0), 0, false);
        gl.Clear();
    }
    void TearDown() override {
        RB_ClearDebugLines(0);
        // The test image and video are locals of a test, and backEnd.view points into the fixture.
        // These globals must let go of them before the next test runs.
        tr.testImage = nullptr;
        tr.testVideo = nullptr;
        backEnd = {};
        memset(&glConfig, 0, sizeof(glConfig));
        cvars.Stop();
    }

    // The calls with this name whose first argument is `first`.
    size_t Count(const char* name, double first) const {
        size_t n = 0;
        for (const koGLCall& call : gl.Named(name)) {
            // The emptiness check has to come first, because calls without arguments are recorded
            // too and have no args[0].
            n += !call.args.empty() && call.args[0] == first;
        }
        return n;
    }

    koRealCVars cvars;
    koRecordingGLDispatch gl;
    viewDef_s view = viewDef_s();
};

TEST_F(DebugToolsTest, AViewWithoutEntitiesDrawsNoToolsNotEvenQueuedLines) {
    // Two tools are switched on besides the queued line, so an empty recording shows that the
    // entity check comes before any GL call, state changes included.
    r_showIntensity.SetBool(true);
    r_testGamma.SetInteger(1);
    view.viewEntitys = nullptr;
    RB_RenderDebugTools(nullptr, 0);
    EXPECT_TRUE(gl.calls.empty()) << gl.Text();

    // the same view with entities draws the queued line
    view.viewEntitys = &view.worldSpace;
    RB_RenderDebugTools(nullptr, 0);
    EXPECT_GT(Count("Begin", GL_LINES), 0u) << gl.Text();
}

TEST_F(DebugToolsTest, ToolsRunInTheirOrderAndTheQueuesLast) {
    // Mode 3 is the light count that also reads the stencil buffer back, which gives this tool a
    // step in the list below.
    r_showLightCount.SetInteger(3);
    r_testGamma.SetInteger(1);
    r_testGammaBias.SetInteger(1);
    r_showDepth.SetBool(true);
    r_showIntensity.SetBool(true);
    RB_RenderDebugTools(nullptr, 0);

    // what each readback and drawback reads or draws, in call order
    std::vector<std::string> steps;
    for (const koGLCall& call : gl.calls) {
        const std::string name = call.name;
        if (name == "ReadPixels") {
            // Argument 4 of glReadPixels is the format, which tells the three readbacks apart.
            // Arguments 2 and 3 are the width and height.
            steps.push_back(call.args[4] == GL_STENCIL_INDEX     ? "read stencil"
                            : call.args[4] == GL_DEPTH_COMPONENT ? "read depth"
                                                                 : "read colour");
            // the whole window
            EXPECT_EQ(call.args[2], 32);
            EXPECT_EQ(call.args[3], 16);
        } else if (name == "DrawPixels") {
            // The first argument of glDrawPixels is the width. A gamma pattern has its own fixed
            // size, while a drawn-back window is 32 wide here.
            steps.push_back(call.args[0] == GAMMA_TEST_IMAGE_SIZE ? "draw pattern" : "draw window");
        } else if (name == "Begin" && call.args[0] == GL_LINES) {
            steps.push_back("lines");
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"read stencil", "draw pattern", "draw pattern", "read depth",
                                        "draw window", "read colour", "draw window", "lines", "lines"}));
    // six stencil values painted, over a white clear of the whole window
    EXPECT_EQ(Count("StencilFunc", GL_EQUAL), 6u);
    EXPECT_EQ(Count("Begin", GL_POLYGON), 6u);
}

TEST_F(DebugToolsTest, GammaPatternsNeedAWholePositiveValue) {
    // The value is cut to an integer before it is tested: 0.5 becomes 0 and draws nothing, 2.9
    // becomes 2 and draws.
    const struct {
        float value;
        bool drawn;
    } cases[] = {{0.0f, false}, {0.5f, false}, {-3.0f, false}, {1.0f, true}, {2.9f, true}};
    for (const auto& c : cases) {
        // Both cvars are zeroed before one is set, so a single DrawPixels can only come from the
        // cvar under test.
        for (koCVar* cvar : {&r_testGamma, &r_testGammaBias}) {
            r_testGamma.SetFloat(0);
            r_testGammaBias.SetFloat(0);
            cvar->SetFloat(c.value);
            gl.Clear();
            RB_RenderDebugTools(nullptr, 0);
            EXPECT_EQ(gl.Named("DrawPixels").size(), c.drawn ? 1u : 0u) << cvar->GetName() << " " << c.value;
        }
    }
}

TEST_F(DebugToolsTest, AWindowWithoutPixelsIsNeitherReadNorDrawnBack) {
    glConfig.vidWidth = 0;
    glConfig.vidHeight = 0;
    r_showLightCount.SetInteger(3);
    r_showDepth.SetBool(true);
    r_showIntensity.SetBool(true);
    RB_RenderDebugTools(nullptr, 0);
    EXPECT_TRUE(gl.Named("ReadPixels").empty());
    EXPECT_TRUE(gl.Named("DrawPixels").empty());
    // The overdraw figure is a mean over the window's pixels, and with no pixels there is no mean
    // to print.
    EXPECT_EQ(services.common.printed.find("overdraw"), std::string::npos);
}

// A video that has no frame at the time asked for.
class EndedVideo : public koCinematic {
public:
    // Returns an empty frame and keeps the requested time, so a test can check the clock
    // arithmetic.
    cinematicFrame_t ImageForTime(int milliseconds) override {
        asked = milliseconds;
        return {};
    }
    int asked = -1;
};

TEST_F(DebugToolsTest, TestImageIsCentredAtTheBottomAndAnEndedVideoTakesItAway) {
    glConfig.vidWidth = 1280;
    glConfig.vidHeight = 720;
    koImage image("testImage");
    image.opts.width = 256;
    image.opts.height = 128;
    tr.testImage = &image;
    RB_RenderDebugTools(nullptr, 0);
    std::vector<std::vector<double>> corners;
    for (const koGLCall& call : gl.Named("Vertex2f")) {
        corners.push_back(call.args);
    }
    // w is 0.140625, so the quad runs from x = 0.359375 to 0.640625, in coordinates where the
    // window is 1 wide and y = 0 is its bottom edge.
    const double w = 0.25f * 720 / 1280;
    ASSERT_EQ(corners.size(), 4u) << gl.Text();
    const double expected[4][2] = {{0.5 - w, 0}, {0.5 - w, 0.25}, {0.5 + w, 0.25}, {0.5 + w, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(corners[i][0], expected[i][0], 1e-6) << i;
        EXPECT_NEAR(corners[i][1], expected[i][1], 1e-6) << i;
    }

    EndedVideo video;
    tr.testVideo = &video;
    tr.videoTestStart = 1.25f;
    view.floatTime = 3.5f;
    gl.Clear();
    RB_RenderDebugTools(nullptr, 0);
    // The video is asked for the time since its start in milliseconds: (3.5 - 1.25) * 1000 = 2250.
    EXPECT_EQ(video.asked, 2250);
    EXPECT_EQ(tr.testImage, nullptr);
    EXPECT_TRUE(gl.Named("Vertex2f").empty());
}

// ---------------------------------------------------------------------------
// The overdraw material

class OverdrawTest : public koDrawPassesTest {
protected:
    void SetUp() override {
        koDrawPassesTest::SetUp();
        // the time term keeps its registers from being constant
        if (withMaterial) {
            // The material has to be in the file system before StartDecls. Multiplying time by 0
            // keeps the colour at 0.25 while still forcing the registers to be evaluated.
            fs.Put("materials/overdraw.mtr",
                   "textures/common/overdrawtest { { blend add\n map _white\n rgb 0.25 + time * 0 } }\n");
        }
        StartDecls();
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
        R_InitFrameData();
    }
    void TearDown() override {
        R_ShutdownFrameData();
        koDrawPassesTest::TearDown();
    }
    // SetUp reads this, so a derived fixture has to change it in its constructor.
    bool withMaterial = true;
};

TEST_F(OverdrawTest, EachModeDrawsItsSurfacesWithTheOverdrawMaterialAndNoLightInteractions) {
    const struct {
        int mode;
        int drawn;
        int firstInteraction;  // index of the first interaction surface in the drawn list
    } cases[] = {{1, 2, -1}, {2, 3, 0}, {3, 5, 2}};
    for (const auto& c : cases) {
        quads.clear();
        surfaces.clear();
        drawSurf_s* world = AddQuad("test/opaque", -1, -1, 1, 1);
        drawSurf_s* bare = AddQuad("test/opaque", -1, -1, 0, 0);
        // A surface without a material must stay in the list and must not be given one.
        bare->material = nullptr;
        drawSurf_s* local1 = AddQuad("test/red", -1, -1, 1, 1);
        drawSurf_s* local2 = AddQuad("test/red", -1, -1, 1, 1);
        drawSurf_s* global = AddQuad("test/red", -1, -1, 1, 1);
        drawSurf_s* translucent = AddQuad("test/translucent", -1, -1, 1, 1);
        const koMaterial* translucentMaterial = translucent->material;
        view.numDrawSurfs = 2;  // the light surfaces are on the light only
        local1->nextOnLight = local2;
        viewLight_s light = {};
        light.localInteractions = local1;
        light.globalInteractions = global;
        light.translucentInteractions = translucent;
        view.viewLights = &light;

        r_showOverDraw.SetInteger(c.mode);
        RB_ShowOverdraw();

        const koMaterial* overdraw = decls.FindMaterial("textures/common/overdrawtest", false);
        ASSERT_NE(overdraw, nullptr);
        // Without constant registers the pass has to evaluate a set for each surface, which is
        // what the register check below relies on.
        ASSERT_EQ(overdraw->ConstantRegisters(), nullptr);
        ASSERT_EQ(view.numDrawSurfs, c.drawn) << c.mode;
        EXPECT_EQ(light.localInteractions, nullptr);
        EXPECT_EQ(light.globalInteractions, nullptr);
        EXPECT_EQ(light.translucentInteractions, translucent);
        EXPECT_EQ(translucent->material, translucentMaterial);
        // The world surface changes material in mode 2 as well, although it is then no longer in
        // the drawn list.
        EXPECT_EQ(world->material, overdraw);
        EXPECT_EQ(bare->material, nullptr);
        if (c.firstInteraction >= 0) {
            const drawSurf_s* expected[3] = {local1, local2, global};
            for (int i = 0; i < 3; i++) {
                const drawSurf_s* surf = view.drawSurfs[c.firstInteraction + i];
                EXPECT_EQ(surf, expected[i]) << c.mode << " #" << i;
                EXPECT_EQ(surf->material, overdraw);
                // registers of the overdraw material's own size and values
                EXPECT_FLOAT_EQ(surf->shaderRegisters[overdraw->GetStage(0)->color[0]], 0.25f) << c.mode;
            }
        }
        if (c.mode != 2) {
            EXPECT_EQ(view.drawSurfs[0], world);
            EXPECT_EQ(view.drawSurfs[1], bare);
        }
        // Moves on to the next frame's memory before the next case builds its view.
        R_ToggleSmpFrame();
    }
}

class OverdrawWithoutMaterialTest : public OverdrawTest {
protected:
    OverdrawWithoutMaterialTest() { withMaterial = false; }
};

// A world surface and a lit one through the overdraw pass in `mode`: the
// view, its surface's material and the light's chain stay as they were.
void ExpectOverdrawChangesNothing(viewDef_s& view, drawSurf_s* world, drawSurf_s* lit, int mode) {
    const koMaterial* own = world->material;
    view.numDrawSurfs = 1;
    viewLight_s light = {};
    light.localInteractions = lit;
    view.viewLights = &light;
    r_showOverDraw.SetInteger(mode);
    RB_ShowOverdraw();
    EXPECT_EQ(view.numDrawSurfs, 1);
    EXPECT_EQ(view.drawSurfs[0], world);
    EXPECT_EQ(world->material, own);
    EXPECT_EQ(light.localInteractions, lit);
    // The light is a local of this function, so the view must not keep pointing at it.
    view.viewLights = nullptr;
}

TEST_F(OverdrawTest, NothingChangesWhileSwitchedOff) {
    // The world surface is added in a statement of its own, so that it takes slot 0 of the view's
    // list before the lit one.
    drawSurf_s* world = AddQuad("test/opaque", -1, -1, 1, 1);
    ExpectOverdrawChangesNothing(view, world, AddQuad("test/red", -1, -1, 1, 1), 0);
}

TEST_F(OverdrawWithoutMaterialTest, NothingChangesWhenTheGameHasNoOverdrawMaterial) {
    drawSurf_s* world = AddQuad("test/opaque", -1, -1, 1, 1);
    // Mode 2 would otherwise replace the whole list, so an unchanged view shows that the pass
    // stops when the material is not found.
    ExpectOverdrawChangesNothing(view, world, AddQuad("test/red", -1, -1, 1, 1), 2);
}

}  // namespace
