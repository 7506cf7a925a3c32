#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/ProgramRunner.h"
#include "support/Xvfb.h"

// The map compiler run as a console command of the dedicated server, with
// the sample game module filling the map's lights.

namespace {

std::string Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\nbrushDef3\n{\n"
                  "( 1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n"
                  "( -1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n"
                  "( 0 1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n"
                  "( 0 -1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n"
                  "( 0 0 1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n"
                  "( 0 0 -1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n}\n}\n",
                  -x1, x0, -y1, y0, -z1, z0);
    return buf;
}

// A closed 256 x 256 x 128 room; without its +x wall when leaking.
std::string RoomMap(bool leaking) {
    std::string world = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    world += Box(-16, -16, -16, 272, 272, 0) + Box(-16, -16, 128, 272, 272, 144) +
             Box(-16, -16, 0, 272, 0, 128) + Box(-16, 256, 0, 272, 272, 128) + Box(-16, 0, 0, 0, 256, 128);
    if (!leaking) {
        world += Box(256, 0, 0, 272, 256, 128);
    }
    world += "}\n";
    world += "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n";
    world +=
        "{\n\"classname\" \"light\"\n\"name\" \"light_1\"\n\"origin\" \"64 64 64\"\n\"light_radius\" "
        "\"200 200 200\"\n}\n";
    return world;
}

// The walls' material, and the one the collision models need.
const char* const kMaterials =
    "textures/sample/wall\n{\n\tdiffusemap textures/sample/wall_d\n}\n"
    "_tracemodel\n{\n\tnoShadows\n}\n";

// The room with `extra` added to its world entity after the room's brushes;
// empty if the room's text has no such place.
std::string RoomMapWith(const std::string& extra) {
    std::string map = RoomMap(false);
    const size_t worldEnd = map.find("}\n{\n\"classname\" \"info_player_start\"");
    if (worldEnd == std::string::npos) {
        return std::string();
    }
    return map.insert(worldEnd, extra);
}

// What a compile printed as it ran: the list of warnings at its end repeats
// each one.
std::string BeforeTheWarningsList(const std::string& out) {
    return out.substr(0, out.rfind("------------- Warnings ---------------"));
}

bool Exists(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
        std::fclose(f);
    }
    return f != nullptr;
}

}  // namespace

TEST(DmapProgramTest, CompilesARoomAndBuildsItsCollisionMap) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/box.map", RoomMap(false));
    koProgramResult r = install.RunDedicated({"+dmap", "noOpt", "shadowOpt", "0", "box", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(
        r.output, {"---- dmap ----\n", "noOptimize = true\n", "shadowOpt = 0\n", "--- LoadDMapFile ---\n",
                   "loading maps/box\n", "    6 total world brushes\n", "    3 entities\n",
                   "############### entity 0 ###############\n", "----- WriteOutputFile -----\n",
                   "writing maps/box.proc\n", "0 total shadow triangles\n", "-----------------------\n",
                   " seconds for dmap\n", "-------------------------------------\n",
                   " seconds to create collision map\n"}))
        << r.output;
    // Compiled files go below the working folder's game folder.
    const std::string out = install.cd + "/tarnwick/maps/";
    const std::string proc = ReadWholeFile(out + "box.proc");
    EXPECT_EQ(proc.rfind("PROC \"4\"\n\n1105723392\n", 0), 0u) << r.output;
    EXPECT_NE(proc.find("model { /* name = */ \"_area0\" /* numSurfaces = */ 1 /* sky */ 0\n\n"),
              std::string::npos)
        << proc;
    EXPECT_TRUE(Exists(out + "box.cm"));
    EXPECT_EQ(r.output.find("couldn't load maps/box.proc"), std::string::npos);
}

// Offline shadows: the map compiler's shadow builder goes through the
// renderer's volume builder, which reaches the map compiler's occluder
// optimiser only through the hook the engine's start-up hands it.
TEST(DmapProgramTest, OfflineShadowsGoThroughTheOptimiserHook) {
    koProgramSandbox install;
    // the point light the game places, which casts shadows
    install.WriteBaseFile("materials/sample.mtr",
                          std::string(kMaterials) +
                              "lights/defaultPointLight\n{\n\tlightFalloffImage _quadratic\n"
                              "\t{\n\t\tmap _white\n\t\tcolored\n\t\tzeroClamp\n\t}\n}\n");
    // a pillar beside the light, which casts a shadow onto the far walls
    const std::string map = RoomMapWith(Box(120, 120, 0, 136, 136, 128));
    ASSERT_FALSE(map.empty());
    install.WriteBaseFile("maps/pillar.map", map);
    koProgramResult r = install.RunDedicated({"+dmap", "shadowOpt", "2", "pillar", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(
        r.output, {"shadowOpt = 2\n", "----- BuildLightShadows -----\n", "----- CreateLightShadow ",
                   "ClipOccluders: ", "writing maps/pillar.proc\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("no shadow optimiser"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\n0 total shadow triangles\n"), std::string::npos) << r.output;
    const std::string proc = ReadWholeFile(install.cd + "/tarnwick/maps/pillar.proc");
    EXPECT_NE(proc.find("shadowModel { /* name = */ \"_prelight_light_1\""), std::string::npos) << proc;
}

// "draw" shows the optimiser's steps over the client's window. The
// dedicated server has none: it only sets the flag, says nothing more about
// it, and compiles the same world as without drawing. The client draws as it
// compiles, and its world is the same too.
TEST(DmapProgramTest, DrawLeavesTheCompiledWorldAlone) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/box.map", RoomMap(false));
    const std::string procPath = install.cd + "/tarnwick/maps/box.proc";

    koProgramResult r = install.RunDedicated({"+dmap", "shadowOpt", "0", "box", "+quit"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string plain = ReadWholeFile(procPath);
    ASSERT_FALSE(plain.empty());

    r = install.RunDedicated({"+dmap", "draw", "shadowOpt", "0", "box", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"---- dmap ----\n", "drawflag = true\n", "shadowOpt = 0\n",
                                         "--- LoadDMapFile ---\n", "writing maps/box.proc\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("draw needs"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("nothing is drawn"), std::string::npos) << r.output;
    EXPECT_EQ(ReadWholeFile(procPath), plain);

    std::string xvfbError;
    if (SharedXvfb(&xvfbError) == nullptr) {
        GTEST_SKIP() << "the client's half needs a display and no Xvfb could be started: " << xvfbError;
    }
    std::remove(procPath.c_str());
    r = RunProgram(
        TW_TARNWICK_PATH,
        install.Args({"+set", "r_fullscreen", "0", "+set", "r_windowWidth", "320", "+set", "r_windowHeight",
                      "240", "+set", "net_master0", "", "+dmap", "draw", "shadowOpt", "0", "box", "+quit"}),
        "", install.cd);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"drawflag = true\n", "writing maps/box.proc\n"})) << r.output;
    EXPECT_EQ(ReadWholeFile(procPath), plain);
}

TEST(DmapProgramTest, LeakWritesTheLeakFileAndNoWorldFile) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/leak.map", RoomMap(true));
    koProgramResult r = install.RunDedicated({"+dmap", "leak", "+quit"});
    const std::string out = install.cd + "/tarnwick/maps/";
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(AppearInOrder(r.output, {"**********************\n", "******* leaked *******",
                                         "**********************\n", " seconds for dmap\n"}))
        << r.output;
    EXPECT_EQ(r.output.find("seconds to create collision map"), std::string::npos);
    EXPECT_TRUE(Exists(out + "leak.lin")) << r.output;
    EXPECT_FALSE(Exists(out + "leak.proc"));
}

// An error while the world file is written, or a write that fails (a full
// disk, here a limit on the size of any file the program writes), ends the
// compile with its message. The world is written beside its name and moved
// there only whole, so the world of the last compile stays as it was and no
// temporary file is left.
TEST(DmapProgramTest, AFailedWriteOfTheWorldLeavesTheLastOne) {
    const std::string crate = Box(100, 100, 0, 120, 120, 20) + "}\n";
    const struct {
        const char* what;
        std::string entity;  // added to the room
        bool limitSize;
        const char* message;
    } cases[] = {
        // A brush entity without the name its model is written under.
        {"error mid-file", "{\n\"classname\" \"func_static\"\n" + crate, false,
         "Entity 3 has surfaces, but no name key"},
        {"failed write", "{\n\"classname\" \"func_static\"\n\"name\" \"crate\"\n" + crate, true,
         "Error writing maps/box.proc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        koProgramSandbox install;
        install.WriteBaseFile("materials/sample.mtr", kMaterials);
        install.WriteBaseFile("maps/box.map", RoomMap(false));
        const std::string out = install.cd + "/tarnwick/maps/";
        koProgramResult r = install.RunDedicated({"+dmap", "noCM", "shadowOpt", "0", "box", "+quit"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string last = ReadWholeFile(out + "box.proc");
        ASSERT_FALSE(last.empty()) << r.output;

        install.WriteBaseFile("maps/box.map", RoomMap(false) + c.entity);
        if (c.limitSize) {
            // The new world is larger than the last; no file may reach its size.
            install.maxFileBytes = static_cast<long>(last.size()) - 1;
        }
        r = install.RunDedicated({"+dmap", "noCM", "shadowOpt", "0", "box", "+quit"});
        EXPECT_NE(r.exitCode, 0) << r.output;
        EXPECT_TRUE(AppearInOrder(r.output, {"writing maps/box.proc\n", c.message})) << r.output;
        EXPECT_EQ(ReadWholeFile(out + "box.proc"), last);
        EXPECT_EQ(FilesIn(out), std::vector<std::string>{"box.proc"}) << r.output;
    }
}

// A crate model inlined into the world by its func_static: its triangles
// become area surfaces of the compiled world, and the corners it sets on the
// floor's edge along the -x wall split the floor's and the wall's triangles
// there, so no crack opens between them.
TEST(DmapProgramTest, InlinedStaticModelReachesTheWorldAndFixesTjunctions) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", std::string(kMaterials) + "textures/test/crate\n{\n}\n");
    install.WriteBaseFile("models/crate.ase",
                          ReadWholeFile(std::string(TW_TEST_DATA_DIR) + "/collision/models/crate.ase"));
    std::string map = RoomMap(false);
    map +=
        "{\n\"classname\" \"func_static\"\n\"name\" \"crate_1\"\n\"model\" \"models/crate.ase\"\n"
        "\"origin\" \"16 128 16\"\n\"inline\" \"1\"\n}\n";
    install.WriteBaseFile("maps/crate.map", map);
    koProgramResult r = install.RunDedicated({"+dmap", "noOpt", "shadowOpt", "0", "crate", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("inlining crate_1.\n"), std::string::npos) << r.output;
    const std::string proc = ReadWholeFile(install.cd + "/tarnwick/maps/crate.proc");
    ASSERT_FALSE(proc.empty()) << r.output;

    // The text of each area surface of a material.
    auto surfaces = [&proc](const std::string& material) {
        std::vector<std::string> found;
        const std::string key = "\"" + material + "\"";
        for (size_t at = proc.find(key); at != std::string::npos; at = proc.find(key, at + 1)) {
            found.push_back(proc.substr(at, proc.find('}', at) - at));
        }
        return found;
    };
    const std::vector<std::string> crate = surfaces("textures/test/crate");
    ASSERT_FALSE(crate.empty()) << proc;
    int crateIndexes = 0;
    for (const std::string& s : crate) {
        crateIndexes += std::atoi(s.c_str() + s.find("numIndexes = */ ") + 16);
    }
    // Its bottom on the floor and its side against the wall lie in the
    // brushes' faces and are dropped: eight triangles stay.
    EXPECT_EQ(crateIndexes, 24) << proc;

    // The crate's corners on the floor's -x edge, in the walls' surfaces.
    int split = 0;
    for (const std::string& s : surfaces("textures/sample/wall")) {
        split += (s.find("( 0 112 0 ") != std::string::npos) + (s.find("( 0 144 0 ") != std::string::npos);
    }
    EXPECT_GE(split, 2) << proc;
}

// A curved surface with a control point far outside the world once made
// the compiler grow its grid for minutes; it is left out with a warning and
// the gentle one beside it compiles as before.
TEST(DmapProgramTest, ACurvedSurfaceReachingFarOutsideTheWorldIsLeftOut) {
    const auto patch = [](float middle) {
        char buf[1024];
        std::snprintf(buf, sizeof(buf),
                      "{\npatchDef2\n{\n\"textures/sample/wall\"\n( 3 3 0 0 0 )\n(\n"
                      "( ( 32 32 16 0 0 ) ( 32 128 16 0 0.5 ) ( 32 224 16 0 1 ) )\n"
                      "( ( 128 32 16 0.5 0 ) ( 128 128 %g 0.5 0.5 ) ( 128 224 16 0.5 1 ) )\n"
                      "( ( 224 32 16 1 0 ) ( 224 128 16 1 0.5 ) ( 224 224 16 1 1 ) )\n)\n}\n}\n",
                      middle);
        return std::string(buf);
    };
    const std::string map = RoomMapWith(patch(1e9f) + patch(48.0f));
    ASSERT_FALSE(map.empty());

    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    compile.install.WriteBaseFile("maps/curve.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "curve", "+quit"}));
    ASSERT_EQ(compile.Finish(60000), 0) << compile.output.substr(0, 20000);
    const std::string& out = compile.output;
    const std::string compiling = BeforeTheWarningsList(out);
    EXPECT_EQ(CountOccurrences(
                  compiling, "Entity 0, Patch 6: control points outside the world's bounds, patch left out"),
              1)
        << out;
    EXPECT_EQ(CountOccurrences(compiling, "patch 6 has control points outside the world's bounds, left out"),
              1)
        << out;
    EXPECT_TRUE(AppearInOrder(out, {"writing maps/curve.proc\n", " seconds to create collision map\n"}))
        << out;
    const std::string built = compile.install.cd + "/tarnwick/maps/";
    EXPECT_NE(ReadWholeFile(built + "curve.proc").find("\"_area0\""), std::string::npos);
    EXPECT_TRUE(Exists(built + "curve.cm"));
}

// A curved surface inside the world's bounds but bent over most of it is
// subdivided in full, 257 x 257 vertices: some 130,000 triangles, nearly
// each on a plane of its own. Filing them into area groups, clearing the
// t-junction hash for each group and merging collision polygons once took
// time that grew with the square of that count, and the compile did not end
// for many minutes; it now ends, without a word about the surface, and
// writes the world and collision files.
TEST(DmapProgramTest, ABentCurvedSurfaceCompilesInFull) {
    const std::string map =
        "Version 3\n{\n\"classname\" \"worldspawn\"\n"
        "{\npatchDef2\n{\n\"textures/sample/wall\"\n( 3 3 0 0 0 )\n(\n"
        "( ( -131000 -131000 -131000 0 0 ) ( -131000 0 0 0 0.5 ) ( -131000 131000 -131000 0 1 ) )\n"
        "( ( 0 -131000 0 0.5 0 ) ( 0 0 130000 0.5 0.5 ) ( 0 131000 0 0.5 1 ) )\n"
        "( ( 131000 -131000 -131000 1 0 ) ( 131000 0 0 1 0.5 ) ( 131000 131000 -131000 1 1 ) )\n"
        ")\n}\n}\n}\n"
        "{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n";
    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    compile.install.WriteBaseFile("maps/bent.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "bent", "+quit"}));
    ASSERT_EQ(compile.Finish(240000), 0) << compile.output.substr(0, 20000);
    const std::string& out = compile.output;
    EXPECT_EQ(CountOccurrences(BeforeTheWarningsList(out), "curved surface"), 0) << out;
    EXPECT_TRUE(AppearInOrder(out, {"131072 tris in\n", "writing maps/bent.proc\n", "writing maps/bent.cm\n",
                                    " seconds to create collision map\n"}))
        << out;
    const std::string built = compile.install.cd + "/tarnwick/maps/";
    EXPECT_NE(ReadWholeFile(built + "bent.proc").find("\"_area0\""), std::string::npos);
    EXPECT_TRUE(Exists(built + "bent.cm"));
}

// A lit room with one dome cut into 300 x 300 steps: 180,000 triangles,
// nearly each on a plane of its own, 57,000 of them casting the light's
// shadow, each plane a group of casters. Joining the groups' copies into
// the shadow's occluders once walked the whole joined list for every group:
// the compile ran for minutes, where it now takes seconds.
TEST(DmapProgramTest, AFinelyCutDomeCastsItsShadowInTimeGrowingWithItsTriangles) {
    const std::string map = RoomMapWith(
        "{\npatchDef3\n{\n\"textures/sample/wall\"\n( 3 3 300 300 0 0 0 )\n(\n"
        "( ( 96 96 16 0 0 ) ( 96 128 16 0 0.5 ) ( 96 160 16 0 1 ) )\n"
        "( ( 128 96 16 0.5 0 ) ( 128 128 80 0.5 0.5 ) ( 128 160 16 0.5 1 ) )\n"
        "( ( 160 96 16 1 0 ) ( 160 128 16 1 0.5 ) ( 160 160 16 1 1 ) )\n)\n}\n}\n");
    ASSERT_FALSE(map.empty());
    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr",
                                  std::string(kMaterials) +
                                      "lights/defaultPointLight\n{\n\tlightFalloffImage _quadratic\n"
                                      "\t{\n\t\tmap _white\n\t\tcolored\n\t\tzeroClamp\n\t}\n}\n");
    compile.install.WriteBaseFile("maps/dome.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "noCM", "dome", "+quit"}));
    ASSERT_EQ(compile.Finish(240000), 0) << compile.output.substr(0, 20000);
    const std::string& out = compile.output;
    EXPECT_TRUE(
        AppearInOrder(out, {"----- CreateLightShadow ", " 57115 tris in\n", "----- OptimizeEntity -----\n",
                            "180012 tris in\n", "writing maps/dome.proc\n"}))
        << out.substr(0, 20000);
    EXPECT_NE(ReadWholeFile(compile.install.cd + "/tarnwick/maps/dome.proc").find("\"_area0\""),
              std::string::npos);
}

// A room holding 40,000 small curved tiles of a discrete material, each
// tile a surface of its own in the room's one area. Writing the area once
// walked all later groups for each surface and counting its surfaces all
// earlier ones: the compile ran for minutes, where it now takes seconds.
TEST(DmapProgramTest, AnAreaOfManySurfacesIsWrittenInTimeGrowingWithThem) {
    const int across = 100;
    const int layers = 4;
    std::string tiles;
    for (int layer = 0; layer < layers; layer++) {
        for (int i = 0; i < across; i++) {
            for (int j = 0; j < across; j++) {
                const float x = 8.0f + i * 2.4f;
                const float y = 8.0f + j * 2.4f;
                const float z = 16.0f + layer * 16.0f;
                char patch[1024];
                std::snprintf(patch, sizeof(patch),
                              "{\npatchDef2\n{\n\"textures/sample/tile\"\n( 3 3 0 0 0 )\n(\n"
                              "( ( %g %g %g 0 0 ) ( %g %g %g 0 0.5 ) ( %g %g %g 0 1 ) )\n"
                              "( ( %g %g %g 0.5 0 ) ( %g %g %g 0.5 0.5 ) ( %g %g %g 0.5 1 ) )\n"
                              "( ( %g %g %g 1 0 ) ( %g %g %g 1 0.5 ) ( %g %g %g 1 1 ) )\n)\n}\n}\n",
                              x, y, z, x, y + 1, z, x, y + 2, z, x + 1, y, z, x + 1, y + 1, z, x + 1, y + 2,
                              z, x + 2, y, z, x + 2, y + 1, z, x + 2, y + 2, z);
                tiles += patch;
            }
        }
    }
    const std::string map = RoomMapWith(tiles);
    ASSERT_FALSE(map.empty());
    koDedicatedRun compile;
    compile.install.WriteBaseFile(
        "materials/sample.mtr",
        std::string(kMaterials) +
            "textures/sample/tile\n{\n\tdiscrete\n\tdiffusemap textures/sample/wall_d\n}\n");
    compile.install.WriteBaseFile("maps/tiles.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "noTjunc", "noCM", "shadowOpt", "0", "tiles", "+quit"}));
    ASSERT_EQ(compile.Finish(240000), 0) << compile.output.substr(0, 20000);
    EXPECT_TRUE(AppearInOrder(compile.output, {"40000 patches\n", "writing maps/tiles.proc\n"}))
        << compile.output.substr(0, 20000);
    const std::string proc = ReadWholeFile(compile.install.cd + "/tarnwick/maps/tiles.proc");
    EXPECT_NE(proc.find("model { /* name = */ \"_area0\" /* numSurfaces = */ 40001 "), std::string::npos)
        << compile.output.substr(0, 20000);
}

// Curved surfaces laid over each other and beside each other, each cut into
// triangles on planes of their own with texture vectors of their own: the
// compile files them by plane, texture and position in time that grows with
// their count, where finding a triangle's plane and group, its t-junctions
// and the collision polygons it merges with once walked every other one.
TEST(DmapProgramTest, SeveralCurvedSurfacesCompile) {
    std::string map = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    for (const int x : {0, 0, 0, 3000}) {
        char patch[1024];
        std::snprintf(patch, sizeof(patch),
                      "{\npatchDef3\n{\n\"textures/sample/wall\"\n( 3 3 64 64 0 0 0 )\n(\n"
                      "( ( %d -1024 -512 0 0 ) ( %d 0 0 0 0.5 ) ( %d 1024 -512 0 1 ) )\n"
                      "( ( %d -1024 0 0.5 0 ) ( %d 0 512 0.5 0.5 ) ( %d 1024 0 0.5 1 ) )\n"
                      "( ( %d -1024 -512 1 0 ) ( %d 0 0 1 0.5 ) ( %d 1024 -512 1 1 ) )\n"
                      ")\n}\n}\n",
                      x - 1024, x - 1024, x - 1024, x, x, x, x + 1024, x + 1024, x + 1024);
        map += patch;
    }
    map += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 600\"\n}\n";
    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    compile.install.WriteBaseFile("maps/domes.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "domes", "+quit"}));
    ASSERT_EQ(compile.Finish(240000), 0) << compile.output.substr(0, 20000);
    const std::string& out = compile.output;
    EXPECT_TRUE(AppearInOrder(out, {"32768 tris in\n", "writing maps/domes.proc\n", "writing maps/domes.cm\n",
                                    " seconds to create collision map\n"}))
        << out;
    const std::string built = compile.install.cd + "/tarnwick/maps/";
    EXPECT_NE(ReadWholeFile(built + "domes.proc").find("\"_area0\""), std::string::npos);
    EXPECT_TRUE(Exists(built + "domes.cm"));
}

// Curved surfaces bent over the world, each subdivided in full: some
// 130,000 triangles apiece, nearly each on a plane of its own.
// Eight of them once took the compile over a minute and nearly two
// gigabytes, sixteen far more. The triangles of a map's patches are bounded
// together: the first that does not fit and those after it are left out,
// said once naming the bound and the patch, and the compile writes the
// world and collision files.
TEST(DmapProgramTest, CurvedSurfacesPastTheMapsBoundAreLeftOut) {
    std::string map = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < 8; i++) {
        char patch[1024];
        std::snprintf(patch, sizeof(patch),
                      "{\npatchDef2\n{\n\"textures/sample/wall\"\n( 3 3 0 0 0 )\n(\n"
                      "( ( -131000 -131000 %d 0 0 ) ( -131000 0 %d 0 0.5 ) ( -131000 131000 %d 0 1 ) )\n"
                      "( ( 0 -131000 %d 0.5 0 ) ( 0 0 %d 0.5 0.5 ) ( 0 131000 %d 0.5 1 ) )\n"
                      "( ( 131000 -131000 %d 1 0 ) ( 131000 0 %d 1 0.5 ) ( 131000 131000 %d 1 1 ) )\n"
                      ")\n}\n}\n",
                      -131000 + 32 * i, 32 * i, -131000 + 32 * i, 32 * i, 130000 + 32 * i, 32 * i,
                      -131000 + 32 * i, 32 * i, -131000 + 32 * i);
        map += patch;
    }
    map += "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"128 128 64\"\n}\n";
    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    compile.install.WriteBaseFile("maps/bent.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "bent", "+quit"}));
    ASSERT_EQ(compile.Finish(240000), 0) << compile.output.substr(0, 20000);
    const std::string compiling = BeforeTheWarningsList(compile.output);
    EXPECT_EQ(CountOccurrences(compiling,
                               "Entity 0, Patch 4: the map's patches make more than 524288 triangles; it and "
                               "the patches after it are left out"),
              1)
        << compile.output;
    EXPECT_EQ(CountOccurrences(compiling, "Entity 0, Patch"), 1) << compile.output;
    EXPECT_TRUE(
        AppearInOrder(compile.output, {"    8 patches\n", "524288 tris in\n", "writing maps/bent.proc\n",
                                       "writing maps/bent.cm\n", " seconds to create collision map\n"}))
        << compile.output;
    const std::string built = compile.install.cd + "/tarnwick/maps/";
    EXPECT_NE(ReadWholeFile(built + "bent.proc").find("\"_area0\""), std::string::npos);
    EXPECT_TRUE(Exists(built + "bent.cm"));
}

// A room holding a brush of 400 sides, the faces of a small convex ball: the
// map compiler's scratch brush holds 300, so the compile warns once and
// leaves it out of the world. The collision model takes brushes of any
// number of sides: the ball is one of its brushes, and the server hosts the
// map.
TEST(DmapProgramTest, ABrushWithTooManySidesIsLeftOutOfTheWorldButCollides) {
    constexpr int SIDES = 400;
    std::string ball = "{\nbrushDef3\n{\n";
    for (int i = 0; i < SIDES; i++) {
        // points spread evenly over the sphere, each the normal of a tangent plane
        const double z = 1.0 - (2.0 * i + 1.0) / SIDES;
        const double r = std::sqrt(1.0 - z * z);
        const double a = i * 2.399963229728653;
        const double n[3] = {r * std::cos(a), r * std::sin(a), z};
        const double d = -(n[0] * 128 + n[1] * 128 + n[2] * 64 + 16);
        char side[256];
        std::snprintf(
            side, sizeof(side),
            "( %.9f %.9f %.9f %.6f ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/sample/wall\"\n",
            n[0], n[1], n[2], d);
        ball += side;
    }
    ball += "}\n}\n";
    const std::string map = RoomMapWith(ball);
    ASSERT_FALSE(map.empty());

    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    compile.install.WriteBaseFile("maps/ball.map", map);
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "ball", "+quit"}));
    ASSERT_EQ(compile.Finish(60000), 0) << compile.output.substr(0, 20000);
    const std::string& out = compile.output;
    // once as it happens, by the map compiler: reading the map says nothing
    const std::string compiling = BeforeTheWarningsList(out);
    EXPECT_EQ(CountOccurrences(compiling, "more than 300 sides"), 1) << out;
    EXPECT_EQ(CountOccurrences(compiling, "Entity 0, Brush 6: more than 300 sides (400), left out"), 1)
        << out;
    EXPECT_EQ(out.find("MAX_POINTS_ON_WINDING"), std::string::npos);
    EXPECT_TRUE(AppearInOrder(out, {"    6 total world brushes\n", "writing maps/ball.proc\n",
                                    " seconds to create collision map\n"}))
        << out;
    const std::string built = compile.install.cd + "/tarnwick/maps/";
    EXPECT_NE(ReadWholeFile(built + "ball.proc").find("\"_area0\""), std::string::npos);
    const std::string cm = ReadWholeFile(built + "ball.cm");
    EXPECT_NE(cm.find("\t400 {\n"), std::string::npos) << cm.substr(0, 2000);

    koDedicatedRun host;
    host.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    host.install.WriteBaseFile("maps/ball.map", map);
    host.install.WriteBaseFile("maps/ball.proc", ReadWholeFile(built + "ball.proc"));
    host.install.WriteBaseFile("maps/ball.cm", cm);
    ASSERT_TRUE(host.StartOnPipe({"+spawnServer", "ball", "+quit"}));
    EXPECT_EQ(host.Finish(60000), 0) << host.output;
    EXPECT_NE(host.output.find("Server spawned on port "), std::string::npos) << host.output;
    EXPECT_EQ(host.output.find("ParseBrushes"), std::string::npos) << host.output;
}

// A map name holding ':' or other characters a file name may hold compiles;
// only names reaching outside the game's folders are refused.
TEST(DmapProgramTest, MapNamesAFileMayHaveCompile) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/a:b.map", RoomMap(false));
    koProgramResult r = install.RunDedicated({"+dmap", "noCM", "shadowOpt", "0", "a:b", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("writing maps/a:b.proc\n"), std::string::npos) << r.output;
    EXPECT_TRUE(Exists(install.cd + "/tarnwick/maps/a:b.proc")) << r.output;

    r = install.RunDedicated({"+dmap", "noCM", "maps/../../x", "+quit"});
    EXPECT_NE(r.output.find("dmap: refusing map name"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("--- LoadDMapFile ---"), std::string::npos) << r.output;
}

// A leak file that cannot be opened ends the compile with the error naming it.
TEST(DmapProgramTest, ALeakFileThatCannotBeOpenedIsAnError) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/leak.map", RoomMap(true));
    // a folder where the leak file would be written
    const std::string lin = install.cd + "/tarnwick/maps/leak.lin";
    ASSERT_EQ(std::system(("mkdir -p '" + lin + "/x'").c_str()), 0);
    koProgramResult r = install.RunDedicated({"+dmap", "leak", "+quit"});
    EXPECT_TRUE(AppearInOrder(
        r.output, {"******* leaked *******", "--- LeakFile ---\n", "Couldn't open maps/leak.lin\n"}))
        << r.output;
    EXPECT_FALSE(Exists(install.cd + "/tarnwick/maps/leak.proc"));
}

// The leak file is written beside its name and takes it only whole: with
// writes failing past half of it (a full disk) the compile ends with the leak
// file's error and leaves no cut leak line (the last one is removed as every
// compile starts) and no temporary file.
TEST(DmapProgramTest, AFailedWriteOfTheLeakFileLeavesNoCutOne) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/leak.map", RoomMap(true));
    const std::string out = install.cd + "/tarnwick/maps/";
    koProgramResult r = install.RunDedicated({"+dmap", "leak", "+quit"});
    const std::string last = ReadWholeFile(out + "leak.lin");
    ASSERT_GT(last.size(), 1u) << r.output;

    install.maxFileBytes = static_cast<long>(last.size()) / 2;
    r = install.RunDedicated({"+dmap", "leak", "+quit"});
    EXPECT_TRUE(AppearInOrder(r.output, {"--- LeakFile ---\n", "Couldn't open maps/leak.lin\n"})) << r.output;
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{}) << r.output;
}

// A world entity of a hundred thousand distinct keys: each key is looked up
// before it is added, which cost a walk over a share of all the keys before
// it, so the compile took seconds and, with the sanitizers, did not end.
TEST(DmapProgramTest, AWorldEntityOfManyKeysCompiles) {
    koProgramSandbox install;
    std::string keys;
    for (int i = 0; i < 100000; i++) {
        keys += "\"key" + std::to_string(i) + "\" \"" + std::to_string(i) + "\"\n";
    }
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    std::string map = RoomMap(false);
    map.insert(map.find("\"worldspawn\"\n") + 13, keys);
    install.WriteBaseFile("maps/keys.map", map);
    koProgramResult r = install.RunDedicated({"+dmap", "noOpt", "shadowOpt", "0", "keys", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output.substr(0, 4000);
    EXPECT_TRUE(
        AppearInOrder(r.output, {"loading maps/keys\n", "writing maps/keys.proc\n", " seconds for dmap\n"}))
        << r.output.substr(0, 4000);
}

namespace {

// A hollow room of six 16-unit-thick walls reaching `r` units from the origin
// each way, with the player start at its centre.
std::string HollowRoomMap(float r) {
    const float t = r - 16;
    return "Version 3\n{\n\"classname\" \"worldspawn\"\n" + Box(-r, -r, -r, r, r, -t) +
           Box(-r, -r, t, r, r, r) + Box(-r, -r, -t, r, -t, t) + Box(-r, t, -t, r, r, t) +
           Box(-r, -t, -t, -t, t, t) + Box(t, -t, -t, r, t, t) +
           "}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 0\"\n}\n";
}

}  // namespace

// Every 1024-unit block of the world becomes at least one leaf with its
// portals. A room as wide as the map bounds would need some sixteen million
// of them, tens of gigabytes: it is refused with a warning before any is
// made, and nothing is written.
TEST(DmapProgramTest, ARoomSpanningTheMapBoundsIsRefused) {
    koProgramSandbox install;
    install.WriteBaseFile("materials/sample.mtr", kMaterials);
    install.WriteBaseFile("maps/vast.map", HollowRoomMap(131000));
    koProgramResult r = install.RunDedicated({"+dmap", "vast", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOccurrences(BeforeTheWarningsList(r.output),
                               "entity 0 spans 16777216 blocks of 1024 units, more than the 1048576 the map "
                               "compiler builds"),
              1)
        << r.output;
    EXPECT_EQ(r.output.find("--- FaceBSP ---"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("seconds to create collision map"), std::string::npos) << r.output;
    const std::string out = install.cd + "/tarnwick/maps/";
    EXPECT_FALSE(Exists(out + "vast.proc"));
    EXPECT_FALSE(Exists(out + "vast.cm"));
}

// A room of 64 x 64 x 64 empty blocks: the floods walk over a quarter of a
// million leaves in one chain, which once overflowed the stack. Every block
// inside the walls is one leaf of the one area.
TEST(DmapProgramTest, ARoomOfManyBlocksFloodsIntoOneArea) {
    koDedicatedRun compile;
    compile.install.WriteBaseFile("materials/sample.mtr", kMaterials);
    compile.install.WriteBaseFile("maps/hall.map", HollowRoomMap(32768));
    ASSERT_TRUE(compile.StartOnPipe({"+dmap", "noOpt", "shadowOpt", "0", "hall", "+quit"}));
    ASSERT_EQ(compile.Finish(240000), 0) << compile.output.substr(0, 20000);
    const std::string& out = compile.output;
    EXPECT_TRUE(
        AppearInOrder(out, {"262144 flooded leafs\n", "262144 inside leafs\n", "area 0 has 262144 leafs\n",
                            "writing maps/hall.proc\n", " seconds to create collision map\n"}))
        << out.substr(0, 20000);
}
