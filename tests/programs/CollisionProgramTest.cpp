#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ProgramRunner.h"

// Collision models of render model files, asked for by the sample game
// module in a map the dedicated server hosts: the models are read by the
// renderer's model code that both programs start.

namespace {

std::string Fixture(const std::string& path) {
    return ReadWholeFile(std::string(TW_TEST_DATA_DIR) + "/collision/" + path);
}

}  // namespace

TEST(CollisionProgramTest, RenderModelsBecomeCollisionModels) {
    koProgramSandbox install;
    install.WriteBaseFile("maps/room.map", Fixture("maps/test/room.map"));
    install.WriteBaseFile("maps/room.proc", Fixture("maps/test/room.proc"));
    install.WriteBaseFile("materials/crate.mtr",
                          "textures/test/crate\n{\n}\n_tracemodel\n{\n\tnoShadows\n}\n");
    // A 32-unit cube of twelve triangles around the origin, and a square
    // pyramid 32 high of six triangles standing on the origin.
    install.WriteBaseFile("models/crate.ase", Fixture("models/crate.ase"));
    install.WriteBaseFile("models/pyramid.lwo", Fixture("models/pyramid.lwo"));
    // Points promised past the end of the file.
    install.WriteBaseFile("models/broken.lwo", std::string("FORM\0\0\0\x10LWO2PNTS\0\0\0\x40", 20));
    koProgramResult r = install.RunDedicated({"+spawnServer",
                                              "room",
                                              "+testCollisionModel",
                                              "models/crate.ase",
                                              "0",
                                              "0",
                                              "100",
                                              "0",
                                              "0",
                                              "-100",
                                              "+testCollisionModel",
                                              "models/pyramid.lwo",
                                              "40",
                                              "0",
                                              "8",
                                              "-40",
                                              "0",
                                              "8",
                                              "+testCollisionModel",
                                              "models/broken.lwo",
                                              "+testCollisionModel",
                                              "models/missing.lwo",
                                              "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The edge counts printed include the unused edge 0.
    EXPECT_TRUE(AppearInOrder(
        r.output, {"loaded collision model models/crate.ase\n", ": models/crate.ase\n", "     8 vertices",
                   "    13 edges", "     6 polygons", "trace model: 8 vertices, 12 edges, 6 polygons\n",
                   // straight down onto the lid at z = 16, stopped just short of it
                   "trace: fraction 0.41875, end 0 0 16.25\n",

                   "loaded collision model models/pyramid.lwo\n", ": models/pyramid.lwo\n", "     5 vertices",
                   "     9 edges", "     5 polygons", "trace model: 5 vertices, 8 edges, 5 polygons\n",
                   // across at half height onto the side at x = 12
                   "trace: fraction 0.346506, end 12.2795 0 8\n",

                   // an unreadable file and a missing one: the renderer's and collision's warnings
                   "Couldn't load model: 'models/broken.lwo'",
                   "koCollisionModelManagerLocal::TrmFromModel: model models/broken.lwo not found.\n",
                   "Couldn't load model: 'models/missing.lwo'",
                   "koCollisionModelManagerLocal::TrmFromModel: model models/missing.lwo not found.\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("WARNING: ^1ConvertLWO"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("loaded collision model models/broken.lwo"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("loaded collision model models/missing.lwo"), std::string::npos) << r.output;
}
