#include <gtest/gtest.h>

#include <string>

#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// The client opens its window and GL context on a private display and quits.
TEST(WindowProgramTest, ClientOpensItsWindowAndQuits) {
    TW_REQUIRE_XVFB();
    koProgramSandbox install;
    koProgramResult r = RunProgram(TW_TARNWICK_PATH, install.Args({"+quit"}), "", install.cd);
    EXPECT_TRUE(AppearInOrder(
        r.output, {"Setup X display connection\n", "Initializing OpenGL display\n",
                   "Using 8/8/8 Color bits, 8 Alpha bits, 24 depth, 8 stencil display.\n", "GL_RENDERER: ",
                   "------- Input Initialization -------\n", "--- Common Initialization Complete ---\n"}))
        << r.output;
    // no mode switching on the virtual display: a window, with one warning
    EXPECT_EQ(CountOccurrences(r.output, "running in a window"), 2) << r.output;  // and again in the summary
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
