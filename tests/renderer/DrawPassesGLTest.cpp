// The material passes and the bloom program on a real GL under the private X
// server, read back: the depth the fill leaves, the colour a shader pass and
// a GLSL stage draw, and the bloom pass leaving a plain image as it was.
#include <GL/glew.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DrawPassesFixture.h"
#include "GLTestContext.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/GLState.h"
#include "support/Xvfb.h"
#include "sys/linux/glimp.h"

namespace {

constexpr int SIZE = 64;

class DrawPassesGLTest : public koDrawPassesTest {
protected:
    // The software driver compiles programs for these draws whose memory
    // only its generated code reaches.
    koDriverBlitScope blit;
    void SetUp() override {
        koDrawPassesTest::SetUp();
        memset(&glConfig, 0, sizeof(glConfig));
        GL_ClearTextureBindings();
        TW_REQUIRE_XVFB();
        glimpParms_t parms = {};
        parms.width = SIZE;
        parms.height = SIZE;
        glConfig.vidWidth = SIZE;
        glConfig.vidHeight = SIZE;
        ASSERT_TRUE(GLimp_Init(parms)) << services.common.printed;
        opened = true;
        KeepThreadLocalLibrariesLoaded();
        ASSERT_TRUE(R_LoadGLEntryPoints());
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &glConfig.maxTextureUnits);
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &glConfig.maxTextureImageUnits);
        glGetIntegerv(GL_STENCIL_BITS, &glConfig.stencilBits);
        glConfig.glslAvailable = GLEW_VERSION_2_0;
        glConfig.isInitialized = true;
        StartDecls();
        RB_SetDefaultGLState();
        RB_BeginDrawingView();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        services.common.Clear();
    }
    void TearDown() override {
        quads.clear();
        globalImages->Shutdown();
        if (opened) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            GLimp_Shutdown();
        }
        gld = GL_NullDispatch();
        memset(&glConfig, 0, sizeof(glConfig));
        koDrawPassesTest::TearDown();
    }

    static float Depth(int x, int y) {
        float depth = -1.0f;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        return depth;
    }
    static std::vector<int> Pixel(int x, int y) {
        unsigned char p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    static std::vector<unsigned char> Frame() {
        std::vector<unsigned char> pixels(SIZE * SIZE * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, SIZE, SIZE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    void PutBaseProgram(const char* name) {
        std::ifstream in(std::string(TW_SOURCE_DIR) + "/base/glprogs/" + name, std::ios::binary);
        ASSERT_TRUE(in) << name;
        std::stringstream text;
        text << in.rdbuf();
        fs.Put(std::string("glprogs/") + name, text.str());
    }

    bool opened = false;
};

TEST_F(DrawPassesGLTest, DepthIsWrittenByOpaqueSurfacesAndWherePerforatedOnesPassTheirAlphaTest) {
    // three bands, bottom to top, all at depth 0.5
    AddQuad("test/opaque", -1, -1, 1, -0.5f);
    AddQuad("test/translucent", -1, -0.25f, 1, 0.25f);
    AddQuad("test/perforated", -1, 0.5f, 0, 1);
    AddQuad("test/perforatedSolid", 0, 0.5f, 1, 1);
    RB_STD_FillDepthBuffer(surfaces.data(), static_cast<int>(surfaces.size()));

    EXPECT_NEAR(Depth(8, 4), 0.5f, 0.01f);
    EXPECT_NEAR(Depth(56, 4), 0.5f, 0.01f);
    EXPECT_NEAR(Depth(32, 32), 1.0f, 0.01f);  // translucent: none
    EXPECT_NEAR(Depth(8, 60), 1.0f, 0.01f);   // alpha 0.3 fails the test
    EXPECT_NEAR(Depth(56, 60), 0.5f, 0.01f);  // alpha 1 passes
}

// Every subview surface of a view darkens what its subview drew, not only the
// first: the front end's sort of each one is a little off the subview sort.
TEST_F(DrawPassesGLTest, EverySubviewSurfaceDarkensWhatItsSubviewDrew) {
    glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    backEnd.overbright = 2.0f;
    AddQuad("test/opaque", -1, -1, 1, -0.5f);
    AddQuad("test/mirror", -1, 0, 0, 1);
    AddQuad("test/mirror", 0, 0, 1, 1);
    RB_STD_FillDepthBuffer(surfaces.data(), static_cast<int>(surfaces.size()));

    EXPECT_EQ(Pixel(32, 4), (std::vector<int>{0, 0, 0}));
    for (int x : {16, 48}) {
        const std::vector<int> p = Pixel(x, 48);
        EXPECT_NEAR(p[0], 64, 2) << x;  // half of the grey each subview left
        EXPECT_NEAR(Depth(x, 48), 0.5f, 0.01f) << x;
    }
}

TEST_F(DrawPassesGLTest, AShaderPassAndAGLSLStageDrawTheirColours) {
    AddQuad("test/red", -1, -1, 0, 1);
    AddQuad("test/glsl", 0, -1, 1, 1);
    fs.Put("glprogs/test/tint.vs",
           "#version 110\nvoid main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n");
    fs.Put("glprogs/test/tint.fs",
           "#version 110\nuniform vec4 tint;\nvoid main() { gl_FragColor = tint; }\n");
    if (!glConfig.glslAvailable) {
        GTEST_SKIP() << "the driver offers no GLSL";
    }
    // opaque stages draw where the depth fill left their depth
    RB_STD_FillDepthBuffer(surfaces.data(), 2);
    EXPECT_EQ(RB_STD_DrawShaderPasses(surfaces.data(), 2), 2);

    EXPECT_EQ(Pixel(16, 32), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(Pixel(48, 32), (std::vector<int>{0, 255, 0}));
    EXPECT_NE(services.common.printed.find(
                  "Loaded GLSL program 'test/tint.fs' (glprogs/test/tint.vs, glprogs/test/tint.fs)\n"),
              std::string::npos)
        << services.common.printed;
    const newShaderStage_t* program = quads[1]->surf.material->GetStage(0)->programStage;
    EXPECT_GE(program->shaderParmLocations[0], 0);
    EXPECT_EQ(program->shaderParmLocations[1], -1);  // not in the program: never uploaded
}

TEST_F(DrawPassesGLTest, TheBloomProgramLoadsAndPassesAPlainImageThrough) {
    if (!glConfig.glslAvailable) {
        GTEST_SKIP() << "the driver offers no GLSL";
    }
    PutBaseProgram("tarnwick_bloom.vs");
    PutBaseProgram("tarnwick_bloom.fs");
    // a picture to keep: a red quad over the left half, blue on the right
    AddQuad("test/red", -1, -1, 0, 1);
    RB_STD_FillDepthBuffer(surfaces.data(), 1);
    RB_STD_DrawShaderPasses(surfaces.data(), 1);
    glClearColor(0, 0, 1, 1);
    glScissor(32, 0, 32, 64);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, SIZE, SIZE);
    const std::vector<unsigned char> before = Frame();

    // bloom and tone mapping off, but a contrast of exactly 1.0005 away from
    // 1: no pass; then saturation a hair off 1 runs the pass, unchanged
    r_bloom.SetBool(false);
    r_hdrToneMap.SetBool(false);
    r_hdrSaturation.SetFloat(1.0005f);
    // (the view keeps its entity: only a 3D view blooms; its glow overlay
    // is left out, the picture being the bloom pass's alone)
    cvarSystem->SetCVarInteger("r_skipGlowOverlay", 1);
    struct koOverlayBack {
        ~koOverlayBack() { cvarSystem->SetCVarInteger("r_skipGlowOverlay", 0); }
    } overlayBack;
    surfaces.clear();
    view.numDrawSurfs = 0;
    RB_STD_DrawView();
    EXPECT_EQ(services.common.printed.find("Loaded GLSL program"), std::string::npos);

    r_hdrSaturation.SetFloat(1.002f);
    RB_STD_DrawView();
    EXPECT_NE(
        services.common.printed.find("Loaded GLSL program 'tarnwick_bloom.fs' (glprogs/tarnwick_bloom.vs, "
                                     "glprogs/tarnwick_bloom.fs)\n"),
        std::string::npos)
        << services.common.printed;
    const std::vector<unsigned char> after = Frame();
    ASSERT_EQ(before.size(), after.size());
    int worst = 0;
    for (size_t i = 0; i < before.size(); i++) {
        worst = std::max(worst, std::abs(before[i] - after[i]));
    }
    EXPECT_LE(worst, 1);

    // no saturation at all turns the picture grey: the pass did run (in a
    // frame of its own: a frame passes each pixel once)
    r_hdrSaturation.SetFloat(0.0f);
    backEnd.numScreenPassed = 0;
    RB_STD_DrawView();
    const std::vector<int> grey = Pixel(16, 32);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_GT(grey[0], 0);
}

class DrawPassesScreenPassTest : public DrawPassesGLTest {
protected:
    void SetUp() override {
        DrawPassesGLTest::SetUp();
        if (!glConfig.glslAvailable) {
            GTEST_SKIP() << "the driver offers no GLSL";
        }
        PutBaseProgram("tarnwick_bloom.vs");
        PutBaseProgram("tarnwick_bloom.fs");
        r_bloom.SetBool(false);
        r_hdrToneMap.SetBool(false);
        cvarSystem->SetCVarInteger("r_skipGlowOverlay", 1);
        surfaces.clear();
        view.numDrawSurfs = 0;
        backEnd.numScreenPassed = 0;
        rbBloomStageInitialized = false;  // the program of an earlier test's context is gone
    }
    void TearDown() override {
        cvarSystem->SetCVarInteger("r_skipGlowOverlay", 0);
        r_hdrSaturation.SetFloat(1.0f);
        r_hdrContrast.SetFloat(1.0f);
        tr.tileOffset[0] = tr.tileOffset[1] = 0;
        tr.tileTargetSize[0] = tr.tileTargetSize[1] = 0;
        tr.tileWindowSize[0] = tr.tileWindowSize[1] = 0;
        DrawPassesGLTest::TearDown();
    }
    // Fills the window's columns x0 to x1 with a colour.
    static void Fill(int x0, int x1, float r, float g, float b) {
        glScissor(x0, 0, x1 - x0, SIZE);
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glScissor(0, 0, SIZE, SIZE);
    }
};

// The scene's 3D view covers the left half and a 2D view the whole window:
// the 2D view passes only the right half, so a contrast of 1.5 takes the
// grey of 0.4 to 0.35 everywhere, never to 0.275 (passed twice).
TEST_F(DrawPassesScreenPassTest, AFramePassesEachPixelOnce) {
    Fill(0, SIZE, 0.4f, 0.4f, 0.4f);
    r_hdrContrast.SetFloat(1.5f);
    viewEntity_s* const entities = view.viewEntitys;
    view.viewport = {0, 0, SIZE / 2 - 1, SIZE - 1, 0, 1};
    view.scissor = view.viewport;
    RB_STD_DrawView();
    view.viewEntitys = nullptr;
    view.viewport = {0, 0, SIZE - 1, SIZE - 1, 0, 1};
    view.scissor = view.viewport;
    RB_STD_DrawView();
    view.viewEntitys = entities;
    for (const int x : {4, SIZE / 2 - 1, SIZE / 2, SIZE - 4}) {
        EXPECT_NEAR(Pixel(x, 32)[0], 89, 2) << x;
    }
    // a later frame passes them all again
    backEnd.numScreenPassed = 0;
    RB_STD_DrawView();
    EXPECT_NEAR(Pixel(4, 32)[0], 70, 2);
}

// A tile of a picture twice the window's width: the window shows its columns
// 32 to 95, drawn shifted by the tile offset. The pass at saturation 0 turns
// each pixel into the grey of its own colour: red on the window's left half,
// blue on its right.
TEST_F(DrawPassesScreenPassTest, ATilePassesThePixelsItHolds) {
    Fill(0, SIZE / 2, 1, 0, 0);
    Fill(SIZE / 2, SIZE, 0, 0, 1);
    r_hdrSaturation.SetFloat(0.0f);
    tr.tileTargetSize[0] = 2 * SIZE;
    tr.tileTargetSize[1] = SIZE;
    tr.tileWindowSize[0] = SIZE;
    tr.tileWindowSize[1] = SIZE;
    tr.tileOffset[0] = -SIZE / 2;
    view.viewport = {0, 0, 2 * SIZE - 1, SIZE - 1, 0, 1};
    view.scissor = {0, 0, 2 * SIZE - 1, SIZE - 1, 0, 1};
    RB_STD_DrawView();
    // the luma of pure red and of pure blue
    for (const int x : {1, SIZE / 2 - 2}) {
        EXPECT_EQ(Pixel(x, 32), (std::vector<int>{54, 54, 54})) << x;
    }
    for (const int x : {SIZE / 2 + 1, SIZE - 1}) {
        EXPECT_EQ(Pixel(x, 32), (std::vector<int>{18, 18, 18})) << x;
    }
}

}  // namespace
