// The material passes, GLSL program resolution and the view pass order
// driven through a recording GL dispatch: which surfaces and stages draw,
// where the shader passes stop for post-process surfaces, how program
// sources are found and refused, and when the bloom pass runs.
#include <cstdio>
#include <string>

#include "DrawPassesFixture.h"
#include "renderer/gl/GLDispatch.h"
#include "support/RecordingGLDispatch.h"

// Checks the render back end by the traces it leaves rather than by pixels. The drawing tests
// queue quads by material name, run a pass or a whole view, and count or inspect the GL calls
// recorded since the last clear; the program tests put source text into the fixture's file system
// and read back paths, buffers and messages. View order is read from the text the renderer writes
// to its log file. The tests share global state (glConfig, tr, backEnd and the cvars), so a test
// sets the values it depends on and clears old calls and messages before it measures.
extern koCVar r_skipPostProcess;

namespace {

// Adds a known glConfig and the call recorder to the shared fixture. The base SetUp runs first and
// the base TearDown last, so the steps here work while the base fixture is up.
class DrawPassesTest : public koDrawPassesTest {
protected:
    void SetUp() override {
        koDrawPassesTest::SetUp();
        // glConfig is a global, so it is zeroed both here and in TearDown; otherwise
        // glslAvailable, which some tests turn on, would carry over into the next test.
        memset(&glConfig, 0, sizeof(glConfig));
        glConfig.maxTextureUnits = 8;
        glConfig.maxTextureImageUnits = 8;
        StartDecls();
        // Drops whatever the steps above recorded, so that a test starts counting at zero.
        gl.Clear();
    }
    void TearDown() override {
        memset(&glConfig, 0, sizeof(glConfig));
        koDrawPassesTest::TearDown();
    }
    // Counts the DrawElements calls since the last gl.Clear(), so a test with several phases must
    // clear between them to get the draws of one phase.
    size_t Draws() const { return gl.Named("DrawElements").size(); }

    koRecordingGLDispatch gl;
};

// The return value is the number of surfaces handled before the pass stopped, which is also the
// index to resume from: of three surfaces only the opaque one is drawn, giving 1, and the next
// call starts at surfaces.data() + 1.
TEST_F(DrawPassesTest, ShaderPassesStopBeforePostProcessUnlessItComesFirst) {
    AddQuad("test/opaque", -1, -1, 1, 1);
    AddQuad("test/post", -1, -1, 1, 1);
    AddQuad("test/postPlain", -1, -1, 1, 1);
    EXPECT_EQ(RB_STD_DrawShaderPasses(surfaces.data(), 3), 1);
    EXPECT_EQ(Draws(), 1u);
    EXPECT_EQ(backEnd.copyFrameBufferCount, 0);

    // the remainder starts with post-process: one copy, then all of it
    gl.Clear();
    EXPECT_EQ(RB_STD_DrawShaderPasses(surfaces.data() + 1, 2), 2);
    EXPECT_EQ(Draws(), 2u);
    EXPECT_EQ(backEnd.copyFrameBufferCount, 1);
    EXPECT_TRUE(backEnd.sceneCopied);

    // With post-process skipped the same two surfaces give 0 instead of 2. Resetting sceneCopied
    // puts back the state from before the copy, so both calls start alike.
    r_skipPostProcess.SetBool(true);
    backEnd.sceneCopied = false;
    EXPECT_EQ(RB_STD_DrawShaderPasses(surfaces.data() + 1, 2), 0);
}

TEST_F(DrawPassesTest, SurfacesAndStagesThatCannotShowDrawNothing) {
    // Expected draw calls for one quad of each material. The two materials that do draw show that
    // the zeros come from the material and not from a pass that draws nothing at all.
    const struct {
        const char* material;
        size_t draws;
    } cases[] = {
        {"test/opaque", 1},     {"test/additiveBlack", 0}, {"test/blendZeroAlpha", 0}, {"test/zeroOne", 0},
        {"test/suppressed", 0}, {"test/sky", 0},           {"test/translucent", 1},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the list does not grow from one material to the next; the
        // pass itself gets only the address of the new surface.
        surfaces.clear();
        drawSurf_s* surf = AddQuad(c.material, -1, -1, 1, 1);
        gl.Clear();
        RB_STD_DrawShaderPasses(&surf, 1);
        EXPECT_EQ(Draws(), c.draws) << c.material;
    }
}

TEST_F(DrawPassesTest, DepthFillSkipsTranslucentSurfacesAndAlphaTestsPerforatedOnes) {
    drawSurf_s* opaque = AddQuad("test/opaque", -1, -1, 1, 1);
    drawSurf_s* translucent = AddQuad("test/translucent", -1, -1, 1, 1);
    drawSurf_s* perforated = AddQuad("test/perforated", -1, -1, 1, 1);
    drawSurf_s* list[] = {opaque, translucent, perforated};
    RB_STD_FillDepthBuffer(list, 3);
    // The opaque and the perforated quad are drawn. The single AlphaFunc call belongs to the
    // perforated one, which keeps texels whose alpha is greater than 0.5.
    EXPECT_EQ(Draws(), 2u);
    const std::vector<koGLCall> alphaFuncs = gl.Named("AlphaFunc");
    ASSERT_EQ(alphaFuncs.size(), 1u);
    EXPECT_EQ(alphaFuncs[0].args[0], GL_GREATER);
    EXPECT_FLOAT_EQ(alphaFuncs[0].args[1], 0.5);

    // a view without entities has no depth to fill
    view.viewEntitys = nullptr;
    gl.Clear();
    // The same list that gave two draws must now leave no GL call whatever, not even a state
    // change.
    RB_STD_FillDepthBuffer(list, 3);
    EXPECT_TRUE(gl.calls.empty());
}

// Runs the same surface twice. Without its own colours the stage colour is set through one
// TexEnvfv call and the colour array is read out of the vertices, hence the stride of
// sizeof(koDrawVert); with its own colours there is no TexEnvfv and the array pointer moves to
// them.
TEST_F(DrawPassesTest, VertexColoursTakeTheStageColourOnlyWithoutTheSurfacesOwnColours) {
    drawSurf_s* surf = AddQuad("test/inverse", -1, -1, 1, 1);
    RB_STD_DrawShaderPasses(&surf, 1);
    const std::vector<koGLCall> constants = gl.Named("TexEnvfv");
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(gl.Named("ColorPointer")[0].args[2], sizeof(koDrawVert));

    // Sixteen bytes are four colours of four bytes, one for each corner of the quad. The surface
    // keeps a pointer to the local block, so it may only be drawn while this scope lives.
    unsigned char colors[16] = {};
    vertCache_s block = {};
    block.systemMemory = colors;
    block.state = BLOCK_STATIC;
    surf->stageColorCache = &block;
    surf->stageColorStride = 16;
    surf->stageColorCount = 1;
    gl.Clear();
    RB_STD_DrawShaderPasses(&surf, 1);
    EXPECT_TRUE(gl.Named("TexEnvfv").empty());
    // Recorded arguments are compared as doubles, so the address is converted the same way.
    // Argument 3 of ColorPointer is the pointer and argument 2 the stride.
    EXPECT_EQ(gl.Named("ColorPointer")[0].args[3], static_cast<double>(reinterpret_cast<uintptr_t>(colors)));
}

// Glass warp binds fragment program 18, which no row of the table loads,
// and draws with whatever GL makes of it, without a word.
TEST_F(DrawPassesTest, GlassWarpDrawsWithProgram18WithoutAWarning) {
    drawSurf_s* surf = AddQuad("test/glass", -1, -1, 1, 1);
    // Clears messages left from loading the material, so that the check at the end covers the two
    // draws alone. Drawing twice shows that neither the first use nor a later one warns.
    services.common.Clear();
    RB_STD_DrawShaderPasses(&surf, 1);
    RB_STD_DrawShaderPasses(&surf, 1);
    EXPECT_EQ(Draws(), 2u);
    const auto binds = gl.Named("BindProgramARB");
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(binds[0].args[0], static_cast<double>(GL_FRAGMENT_PROGRAM_ARB));
    EXPECT_EQ(binds[0].args[1], 18.0);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(DrawPassesTest, GlowViewsDrawOnlyGlowStages) {
    AddQuad("test/opaque", -1, -1, 1, 1);
    AddQuad("test/glow", -1, -1, 1, 1);
    // This flag alone makes the difference: the opaque quad, which draws in an ordinary view, is
    // now left out, and only the glow quad counts.
    view.isGlowView = true;
    RB_STD_DrawShaderPasses(surfaces.data(), 2);
    EXPECT_EQ(Draws(), 1u);
}

// ---------------------------------------------------------------------------
// GLSL sources

TEST_F(DrawPassesTest, SourcePairsAreSearchedInOrder) {
    // Each row lists the files that exist and the pair that must win. For glsl/foo.glsl the order
    // is .glslvp with .glslfp, then .vs with .fs in place of the extension, then .vs and .fs added
    // after the full name. The last row has a vertex file only, so the search fails.
    const struct {
        const char* name;
        std::vector<const char*> files;
        const char* vertex;  // null: nothing found
        const char* fragment;
    } cases[] = {
        {"glsl/foo.glsl",
         {"glprogs/glsl/foo.glslvp", "glprogs/glsl/foo.glslfp", "glprogs/glsl/foo.vs", "glprogs/glsl/foo.fs"},
         "glprogs/glsl/foo.glslvp",
         "glprogs/glsl/foo.glslfp"},
        {"glsl/foo.glsl",
         {"glprogs/glsl/foo.vs", "glprogs/glsl/foo.fs"},
         "glprogs/glsl/foo.vs",
         "glprogs/glsl/foo.fs"},
        {"glsl/foo.glsl",
         {"glprogs/glsl/foo.glsl.vs", "glprogs/glsl/foo.glsl.fs"},
         "glprogs/glsl/foo.glsl.vs",
         "glprogs/glsl/foo.glsl.fs"},
        {"water.fs", {"glprogs/water.vs", "glprogs/water.fs"}, "glprogs/water.vs", "glprogs/water.fs"},
        {"water", {"glprogs/water.vp", "glprogs/water.fp"}, "glprogs/water.vp", "glprogs/water.fp"},
        // a vertex file without its partner is passed over
        {"water",
         {"glprogs/water.vs", "glprogs/water.vp", "glprogs/water.fp"},
         "glprogs/water.vp",
         "glprogs/water.fp"},
        {"GLPROGS\\x.vp", {"GLPROGS/x.vp", "GLPROGS/x.fp"}, "GLPROGS/x.vp", "GLPROGS/x.fp"},
        {"water", {"glprogs/water.vs"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Files from the preceding row would otherwise still be found and could win over the pair
        // under test.
        fs.files.clear();
        for (const char* file : c.files) {
            fs.Put(file, "void main() {}\n");
        }
        koStr vertexPath, fragmentPath;
        char* vertex = nullptr;
        char* fragment = nullptr;
        const bool found = RB_FindGLSLSourcePair(c.name, vertexPath, fragmentPath, &vertex, &fragment);
        ASSERT_EQ(found, c.vertex != nullptr) << c.name;
        if (found) {
            EXPECT_STREQ(vertexPath.c_str(), c.vertex) << c.name;
            EXPECT_STREQ(fragmentPath.c_str(), c.fragment) << c.name;
            EXPECT_STREQ(vertex, "void main() {}\n");
            // On success the caller owns both source buffers and must give them back to the file
            // system; on failure both pointers stay null and there is nothing to free.
            fs.FreeFile(vertex);
            fs.FreeFile(fragment);
        } else {
            EXPECT_EQ(vertex, nullptr);
            EXPECT_EQ(fragment, nullptr);
        }
    }
    // Backslashes turn into slashes, and glprogs/ is put in front only when the name does not
    // start with it in some letter case: GLPROGS stays as written, while sub gets the prefix.
    EXPECT_STREQ(RB_NormalizeGLSLPath("GLPROGS\\x.vp").c_str(), "GLPROGS/x.vp");
    EXPECT_STREQ(RB_NormalizeGLSLPath("sub\\x.vp").c_str(), "glprogs/sub/x.vp");
}

// Program names go to the file system as they are given, which alone refuses
// what it will not open: a name it cannot find ends in the usual not-found
// texts. Program text of any length is read.
TEST_F(DrawPassesTest, ProgramNamesGoToTheFileSystemAndTextIsNotCapped) {
    fs.Put("glprogs//lead.vfp", "!!ARBvp1.0\nEND\n");
    services.common.Clear();
    R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, "/lead.vfp");
    // rfind with position 0 can match only at the start of the text, so this tests for a prefix.
    // The doubled slash is the directory's slash followed by the name's own.
    EXPECT_EQ(services.common.printed.rfind("glprogs//lead.vfp", 0), 0u) << services.common.printed;
    EXPECT_EQ(services.common.printed.find("File not found"), std::string::npos) << services.common.printed;
    services.common.Clear();
    EXPECT_EQ(R_FindARBProgram(GL_FRAGMENT_PROGRAM_ARB, "../evil.vfp"), 0);
    EXPECT_EQ(services.common.printed, "glprogs/../evil.vfp: File not found\n");
    EXPECT_TRUE(services.common.warnings.empty());

    newShaderStage_t stage = {};
    stage.hasGlslProgram = true;
    strcpy(stage.glslProgramName, "../../secret.fs");
    // Turned on so that the search for sources is reached; the warning checked below proves that
    // the refusal came from there.
    glConfig.glslAvailable = true;
    EXPECT_FALSE(RB_ResolveGLSLProgram(&stage));
    EXPECT_EQ(services.common.warnings,
              std::vector<std::string>{"Couldn't find GLSL sources for program '../../secret.fs'"});

    const int large = 1 << 20;
    fs.Put("glprogs/big.vs", std::string(large, ' '));
    fs.Put("glprogs/big.fs", "void main() {}\n");
    koStr vertexPath, fragmentPath;
    char* vertex = nullptr;
    char* fragment = nullptr;
    ASSERT_TRUE(RB_FindGLSLSourcePair("big.fs", vertexPath, fragmentPath, &vertex, &fragment));
    // The length equals the full 1,048,576 characters, so the text was neither cut short nor left
    // without its terminating zero.
    EXPECT_EQ(strlen(vertex), static_cast<size_t>(large));
    fs.FreeFile(vertex);
    fs.FreeFile(fragment);
    // A # starts a comment in ARB program text, so the million of them form one long comment line
    // and the program around it stays well formed.
    fs.Put("glprogs/huge.vfp", "!!ARBvp1.0\n" + std::string(large, '#') + "\nEND\n");
    services.common.Clear();
    R_FindARBProgram(GL_VERTEX_PROGRAM_ARB, "huge.vfp");
    EXPECT_EQ(services.common.printed.find("not found"), std::string::npos) << services.common.printed;
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(DrawPassesTest, AFailedProgramIsTriedAgainOnlyAfterAVideoRestart) {
    fs.Put("glprogs/broken.vs", "not glsl");
    fs.Put("glprogs/broken.fs", "not glsl");
    newShaderStage_t stage = {};
    stage.hasGlslProgram = true;
    strcpy(stage.glslProgramName, "broken.fs");
    glConfig.glslAvailable = true;
    // the recording driver reports nothing compiled
    EXPECT_FALSE(RB_ResolveGLSLProgram(&stage));
    // The second call returns the remembered failure without compiling, which is why the count
    // below stays at two.
    EXPECT_FALSE(RB_ResolveGLSLProgram(&stage));
    EXPECT_EQ(gl.Named("CompileShader").size(), 2u);  // one attempt: both shaders
    EXPECT_TRUE(Warned("GLSL vertex shader compile error in 'broken.fs' (no info log)"));

    // A changed restart count makes the remembered failure stale. The recorder was not cleared, so
    // two more shaders bring the total to four.
    tr.videoRestartCount++;
    EXPECT_FALSE(RB_ResolveGLSLProgram(&stage));
    EXPECT_EQ(gl.Named("CompileShader").size(), 4u);
    // tr outlives the test, so the count is put back.
    tr.videoRestartCount--;

    glConfig.glslAvailable = false;
    newShaderStage_t plain = {};
    EXPECT_FALSE(RB_ResolveGLSLProgram(&plain));
}

// ---------------------------------------------------------------------------
// Pass order

// A 2D view (a menu, a loading screen) is passed as a 3D view is.
TEST_F(DrawPassesTest, BloomRunsOnlyWhenAPostProcessSettingAsksForIt) {
    // Saturation and contrast count as set only beyond a small tolerance around 1: 1.0005 does not
    // start the pass, 1.002 does. The skip flag overrides bloom and tone mapping together, and a
    // 2D view follows the same settings as a 3D one.
    const struct {
        bool bloom;
        bool toneMap;
        float saturation;
        float contrast;
        bool skip;
        bool is3D;
        bool runs;
    } cases[] = {
        {false, false, 1.0f, 1.0f, false, true, false},   {false, false, 1.0005f, 1.0f, false, true, false},
        {false, false, 1.002f, 1.0f, false, true, true},  {false, false, 1.0f, 1.5f, false, true, true},
        {true, false, 1.0f, 1.0f, false, true, true},     {false, true, 1.0f, 1.0f, false, true, true},
        {true, true, 1.0f, 1.0f, true, true, false},      {true, true, 1.0f, 1.0f, false, false, true},
        {false, false, 1.002f, 1.5f, false, false, true}, {false, false, 1.0f, 1.0f, false, false, false},
    };
    glConfig.glslAvailable = true;
    // A view without entities serves as the 2D case, so the list is kept here to switch back for
    // 3D rows and to restore the view after the loop.
    viewEntity_s* const entities = view.viewEntitys;
    for (const auto& c : cases) {
        r_bloom.SetBool(c.bloom);
        r_hdrToneMap.SetBool(c.toneMap);
        r_hdrSaturation.SetFloat(c.saturation);
        r_hdrContrast.SetFloat(c.contrast);
        r_skipPostProcess.SetBool(c.skip);
        view.viewEntitys = c.is3D ? entities : nullptr;
        services.common.warnings.clear();
        tr.videoRestartCount++;  // forget the last attempt
        RB_STD_DrawView();
        // without its sources the pass announces itself by the warning
        EXPECT_EQ(Warned("Couldn't find GLSL sources for program 'tarnwick_bloom.fs'"), c.runs)
            << c.saturation << " " << c.contrast << " 3D " << c.is3D;
    }
    view.viewEntitys = entities;
    // a missing program warns once until the next restart
    services.common.warnings.clear();
    r_bloom.SetBool(true);
    r_skipPostProcess.SetBool(false);
    // The last row advanced the restart count without running the pass, so this first draw still
    // makes an attempt and warns. The second draw finds the failure remembered and stays silent,
    // leaving one warning.
    RB_STD_DrawView();
    RB_STD_DrawView();
    EXPECT_EQ(services.common.warnings.size(), 1u);
}

// What the GL log shows of one drawn view.
std::string LoggedDrawView() {
    FILE* log = tmpfile();
    if (log == nullptr) {
        return "no temporary file";
    }
    // The log is attached for this one view only and detached before the file is closed, so the
    // renderer never holds a closed stream.
    tr.logFile = log;
    RB_STD_DrawView();
    tr.logFile = nullptr;

    std::string text;
    // A stream that was just written must be repositioned before it can be read; rewind does that
    // and also starts the reading at the beginning.
    rewind(log);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), log)) > 0) {
        text.append(buffer, n);
    }
    fclose(log);
    return text;
}

TEST_F(DrawPassesTest, TheLogShowsThePassesInOrderAndGlowViewsDoNotRecurse) {
    AddQuad("test/opaque", -1, -1, 1, 1);
    AddQuad("test/glow", -1, -1, 1, 1);
    r_bloom.SetBool(false);
    const std::string text = LoggedDrawView();
    // The first three banners belong to the main view, then comes the overlay, and the last three
    // are the glow view with its own depth and shader passes.
    const char* banners[] = {
        "RB_STD_DrawView ---",         "RB_STD_FillDepthBuffer ---", "RB_STD_DrawShaderPasses ---",
        "RB_DrawGlowOverlay ---",      "RB_STD_DrawGlowView ---",    "RB_STD_FillDepthBuffer ---",
        "RB_STD_DrawShaderPasses ---",
    };
    size_t at = 0;
    for (const char* banner : banners) {
        const size_t found = text.find(banner, at);
        ASSERT_NE(found, std::string::npos) << banner << " after " << at << "\n" << text;
        // Searching on from one past the last match enforces the order and makes the repeated
        // banners match a second, later occurrence instead of the first again.
        at = found + 1;
    }
    // Looks for a second mention after the first. Finding none means the glow view did not start
    // an overlay of its own.
    EXPECT_EQ(text.find("RB_DrawGlowOverlay", text.find("RB_DrawGlowOverlay") + 1), std::string::npos);
}

// Where the glow view would be black the overlay only puts back what it
// copied, so it is left out. Glow stages keep it, as do a view without draw
// surfaces, whose glow view leaves the lit scene to be blurred on top, and
// low-resolution copies, which are drawn back scaled.
TEST_F(DrawPassesTest, TheOverlayIsLeftOutWhereItCannotChangeAPixel) {
    const struct {
        const char* what;
        std::vector<const char*> materials;
        bool lowRes;
        bool overlay;
    } cases[] = {
        {"no glow stage", {"test/opaque"}, false, false},
        {"a glow stage", {"test/opaque", "test/glow"}, false, true},
        {"no draw surfaces", {}, false, true},
        {"low-resolution copies", {"test/opaque"}, true, true},
    };
    r_bloom.SetBool(false);
    for (const auto& c : cases) {
        quads.clear();
        surfaces.clear();
        // The row without materials never calls AddQuad, so the view's list and count must be
        // reset by hand, or it would still show the surfaces of the row before.
        view.drawSurfs = nullptr;
        view.numDrawSurfs = 0;
        for (const char* material : c.materials) {
            AddQuad(material, -1, -1, 1, 1);
        }
        cvarSystem->SetCVarBool("g_lowresFullscreenFX", c.lowRes);
        const std::string text = LoggedDrawView();
        EXPECT_EQ(text.find("RB_DrawGlowOverlay ---") != std::string::npos, c.overlay) << c.what << "\n"
                                                                                       << text;
    }
    // The last row leaves the setting on, so it is switched off again here.
    cvarSystem->SetCVarBool("g_lowresFullscreenFX", false);
}

TEST_F(DrawPassesTest, GlowBlurStepsAreCapped) {
    koImage* image = globalImages->whiteImage;
    // The first step draws one quad and each further step two, so 3 steps give 1 + 2 * 2 = 5. With
    // an alpha change of 1.0 nothing fades, and only the cap ends the 1000 steps, at 256 steps or
    // 511 quads.
    const struct {
        int steps;
        float alphaChange;
        size_t quads;
    } cases[] = {
        {1, 0.85f, 1},
        {3, 0.85f, 1 + 2 * 2},
        {1000, 1.0f, 1 + 2 * 255},
        {8, 0.0f, 1 + 2 * 1},  // the alpha is gone after the first step
    };
    for (const auto& c : cases) {
        r_glowSteps.SetInteger(c.steps);
        r_glowAlphaChange.SetFloat(c.alphaChange);
        gl.Clear();
        RB_GlowBlurPass(image, nullptr, true);
        // Each quad opens its own Begin, so counting those calls counts the quads.
        EXPECT_EQ(gl.Named("Begin").size(), c.quads) << c.steps;
    }
}

}  // namespace
