/*
 * Runs the dedicated program once over a good, a malformed and an absent navigation file, and
 * checks the order of what it prints for each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRunner.h"

// The sample game module's navigation file command, run through the engine.
TEST(AASProgramTest, GameModuleLoadsAndDescribesAFile) {
    koProgramSandbox install;
    install.WriteBaseFile("maps/two_areas.aas",
                          ReadWholeFile(std::string(TW_TEST_DATA_DIR) + "/aas/two_areas.aas"));
    // Node 1 lists itself as a child, so walking the tree from it comes back to it, which the
    // expected "reached twice" message reports.
    install.WriteBaseFile(
        "maps/broken.aas",
        "TolvAAS \"1.08\" 0 planes 1 { 0 ( 1 0 0 0 ) } nodes 2 { 0 ( 0 0 0 ) 1 ( 0 1 0 ) }");
    // One process takes all three files in turn, so a failed load must leave it able to run the
    // next command.
    koProgramResult r = install.RunDedicated({"+testAAS", "maps/two_areas.aas", "+testAAS", "maps/broken.aas",
                                              "+testAAS", "maps/missing.aas", "+quit"});
    // Two of the loads fail, yet the exit code stays 0: failures show only in the output.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(
        r.output, {"[Load AAS]\n", "loading maps/two_areas.aas\n", "done.\n", "    13 KB file size\n",
                   "     3 areas\n", "     2 max tree depth\n", "     2 reachable areas\n",
                   "     3 reachabilities\n", "     0 KB max routing cache\n", "loading maps/broken.aas\n",
                   "node 1 is reached twice in the area tree", "testAAS: couldn't load maps/broken.aas\n",
                   "loading maps/missing.aas\n", "testAAS: couldn't load maps/missing.aas\n"}))
        << r.output;
}
