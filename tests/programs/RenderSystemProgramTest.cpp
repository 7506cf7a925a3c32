#include <gtest/gtest.h>

#include <string>

#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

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
