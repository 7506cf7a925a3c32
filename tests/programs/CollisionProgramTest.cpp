#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// The names in a folder that are not the given ones.
std::vector<std::string> OtherFilesIn(const std::string& folder, const std::vector<std::string>& known) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && std::find(known.begin(), known.end(), name) == known.end()) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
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

// The collision file a map's load writes, then damaged. A syntax error in it
// is the lexer's error: the dedicated server's load of the map is abandoned
// and the file left alone. A count out of range is refused with a warning:
// the models are built from the map and the file written again, whole.
TEST(CollisionProgramTest, DamagedCollisionFiles) {
    koProgramSandbox install;
    install.WriteBaseFile("maps/room.map", Fixture("maps/test/room.map"));
    install.WriteBaseFile("maps/room.proc", Fixture("maps/test/room.proc"));
    install.WriteBaseFile("materials/crate.mtr", "_tracemodel\n{\n\tnoShadows\n}\n");
    const std::string folder = install.cd + "/tarnwick/maps";
    const std::string cmPath = folder + "/room.cm";
    koProgramResult r = install.RunDedicated({"+spawnServer", "room", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string whole = ReadWholeFile(cmPath);
    ASSERT_NE(whole.find("collisionModel \"worldMap\" {\n"), std::string::npos) << r.output;
    ASSERT_NE(whole.find("\tnodes {\n"), std::string::npos) << whole;
    ASSERT_NE(whole.find("/* numEdges = */ "), std::string::npos) << whole;
    // The line of the first nodes block, as the lexer counts it.
    int nodesLine = 1;
    for (size_t i = 0; i < whole.find("\tnodes {\n"); i++) {
        nodesLine += whole[i] == '\n';
    }

    const std::string misspelt = Replaced(whole, "\tnodes {\n", "\tnodez {\n");
    std::ofstream(cmPath, std::ios::binary | std::ios::trunc) << misspelt;
    r = install.RunDedicated({"+spawnServer", "room", "+quit"});
    EXPECT_NE(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("ERROR: file maps/room.cm, line " + std::to_string(nodesLine) +
                            ": ParseCollisionModel: bad token \"nodez\"\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("msec to load collision data"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("msec to load room"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("writing maps/room.cm"), std::string::npos) << r.output;
    EXPECT_EQ(ReadWholeFile(cmPath), misspelt);

    std::string counted = whole;
    const size_t count = counted.find("/* numEdges = */ ") + 17;
    counted.replace(count, counted.find('\n', count) - count, "99999999");
    std::ofstream(cmPath, std::ios::binary | std::ios::trunc) << counted;
    r = install.RunDedicated({"+spawnServer", "room", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(
        r.output,
        {"file maps/room.cm, line ", ": ParseEdges: bad numEdges 99999999",
         "koCollisionModelManagerLocal::LoadCollisionModelFile: maps/room.cm is malformed and was not used",
         "writing maps/room.cm\n", " msec to load room\n"}))
        << r.output;
    EXPECT_EQ(ReadWholeFile(cmPath), whole);
    EXPECT_EQ(OtherFilesIn(folder, {"room.cm"}), std::vector<std::string>{}) << "no temporary file stays";
}
