#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "programs/SampleGame.h"
#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

namespace {

// The client starts its renderer on a private display, restarts the video
// fully and partially into a window, and lists its built-in models.
TEST(RenderSystemProgramTest, StartsRestartsAndListsModels) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    koProgramResult r = RunProgram(
        TW_TARNWICK_PATH,
        install.Args({"+set", "r_fullscreen", "0", "+vid_restart", "+vid_restart", "partial", "windowed",
                      "+listModels", "+printModel", "+touchModel", "+listModes", "+quit"}),
        "", install.cd);
    EXPECT_TRUE(AppearInOrder(
        r.output, {"------- Initializing renderSystem --------\n", "renderSystem initialized.\n",
                   "----- R_InitOpenGL -----\n", "Init Glew...\n", "...using GL_ARB_multitexture\n",
                   "...using GL_ARB_texture_cube_map\n", "using ARB2 renderSystem\n"}))
        << r.output;
    // the start-up and the full restart each open GL; the partial one does not
    EXPECT_EQ(CountOccurrences(r.output, "----- R_InitOpenGL -----\n"), 2) << r.output;
    EXPECT_TRUE(AppearInOrder(
        r.output, {" mem   srf verts tris\n", "_DEFAULT (DEFAULTED)\n", "_BEAM (DM_CONTINUOUS)",
                   "_SPRITE (DM_CONTINUOUS)", "3 loaded models\n", "usage: printModel <modelName>\n",
                   "usage: touchModel <modelName>\n", "Mode 10: 5120x2880 (16:9)\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("vid_restart partial failed"), std::string::npos) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The lines of the output that match `pattern`, each as its numbered groups.
std::vector<std::vector<int>> Matches(const std::string& output, const std::regex& pattern) {
    std::vector<std::vector<int>> found;
    for (std::sregex_iterator it(output.begin(), output.end(), pattern), end; it != end; ++it) {
        std::vector<int> groups;
        for (size_t i = 1; i < it->size(); i++) {
            groups.push_back(std::stoi((*it)[i].str()));
        }
        found.push_back(groups);
    }
    return found;
}

// "r_showAlloc 1" prints each frame's allocations and frees of the
// renderer's static memory: the frames of two map changes make some of both.
TEST(RenderSystemProgramTest, ShowAllocCountsWhatAMapChangeAllocatesAndFrees) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    const koProgramResult r = RunProgram(
        TW_TARNWICK_PATH,
        SampleClientArgs(install,
                         {"+set", "r_showAlloc", "1", "+map", TW_SAMPLE_MAP, "+map", "sample", "+quit"}),
        "", install.cd);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<std::vector<int>> frames =
        Matches(r.output, std::regex("(?:^|\n)alloc:(-?[0-9]+) free:(-?[0-9]+)\n"));
    ASSERT_FALSE(frames.empty()) << r.output;
    int allocs = 0, frees = 0;
    for (const std::vector<int>& f : frames) {
        EXPECT_GE(f[0], 0);
        EXPECT_GE(f[1], 0);
        allocs += f[0];
        frees += f[1];
    }
    // the second map frees what the first one held
    EXPECT_GT(allocs, 0) << r.output;
    EXPECT_GT(frees, 0) << r.output;
}

// The two-room map draws its world and then the HUD's 2D view each frame,
// the loading screen 2D views only; each frame is bloomed once, the HUD
// being drawn over pixels already passed. "r_debugRenderToTexture 1" prints each
// frame's 3D and 2D views and framebuffer copies: one copy for each render
// captured into an image, and one for each bloom pass (the glow overlay,
// whose copies would count too, is switched off).
TEST(RenderSystemProgramTest, AFrameOfTheSampleMapBloomsOnce) {
    TW_REQUIRE_XVFB();
    for (const bool bloom : {true, false}) {
        SCOPED_TRACE(bloom ? "bloom on" : "bloom off");
        koProgramSandbox install;
        const koProgramResult r = RunProgram(
            TW_TARNWICK_PATH,
            SampleClientArgs(
                install, {"+set", "r_bloom", bloom ? "1" : "0", "+set", "r_debugRenderToTexture", "1", "+set",
                          "r_skipGlowOverlay", "1", "+set", "g_sampleCommands", "quit@60", "+map", "sample"}),
            "", install.cd);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<std::vector<int>> frames =
            Matches(r.output, std::regex("3d: ([0-9]+), 2d: ([0-9]+), SetBuf: [0-9]+, SwpBuf: [0-9]+, "
                                         "CpyRenders: ([0-9]+), CpyFrameBuf: ([0-9]+)\n"));
        int inGame = 0;
        for (const std::vector<int>& f : frames) {
            inGame += f[0] == 1 && f[1] == 1 ? 1 : 0;
            const int bloomPasses = f[3] - f[2];
            // a render captured into an image (the loading screen a wipe
            // fades out) is a picture of its own, passed once too
            EXPECT_EQ(bloomPasses, bloom && f[0] + f[1] > 0 ? 1 + f[2] : 0)
                << f[0] << " 3D views, " << f[1] << " 2D views, " << f[2] << " captures";
        }
        EXPECT_GE(inGame, 2) << r.output;
    }
}

}  // namespace
