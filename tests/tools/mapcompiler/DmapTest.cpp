/*
 * Runs the map compiler on small maps written as text and checks what it prints and the files it
 * leaves. Most tests put a map into the fake file system with AddMap, call Run with a command
 * line, and then look at the printed text, the warnings and the .proc file; two helpers read that
 * file back to locate points and measure surfaces. Later tests call single stages directly on
 * hand-made triangles and groups. Printed text, warnings, files, compiler bounds and option flags
 * outlive a compile, so tests that compile repeatedly clear or restore what they change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "MapFixture.h"
#include "MapText.h"
#include "framework/DeclManager.h"
#include "library/CmdArgs.h"
#include "library/Lib.h"
#include "library/simd/Simd.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "tools/mapcompiler/AreaSurfaces.h"
#include "tools/mapcompiler/Dmap.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/WriteOutput.h"

namespace {

using namespace maptext;

// Fixture for whole compiles and for single stages. It adds the SIMD setup, a declManager set to
// null for the length of each test, and real cvars that a test can switch on.
class DmapTest : public MapCompilerTest {
protected:
    // Shadow casters become a triangle surface, cleaned by the renderer.
    static void SetUpTestSuite() {
        MapCompilerTest::SetUpTestSuite();
        // The processor is global to the test program, so one set up by another suite is kept.
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
    }
    void SetUp() override {
        MapCompilerTest::SetUp();
        savedDecls = declManager;
        declManager = nullptr;
    }
    void TearDown() override {
        // Only a test that started the cvars has them stopped, and this happens before the base
        // class takes down its services.
        if (realCVarsStarted) {
            realCVars.Stop();
        }
        declManager = savedDecls;
        MapCompilerTest::TearDown();
    }
    koRealCVars realCVars;
    bool realCVarsStarted = false;
    // Takes the command as typed at the console, with dmap itself as the first word. Errors raised
    // by the compile pass through to the caller as koException.
    void Run(const char* commandLine) {
        koCmdArgs args(commandLine, false);
        Dmap(args);
    }
    // Puts the version header in front, and replaces a file of the same name, which lets a test
    // change its map between compiles.
    void AddMap(const char* path, const std::string& text) {
        services.files.files[path] = "Version 3\n" + text;
    }
    // Searches everything printed since the last clear, so a test with several compiles must clear
    // in between or it may find an earlier run's line.
    bool Said(const std::string& text) const { return Printed().find(text) != std::string::npos; }
    // Returns null for a file that doesn't exist. The pointer leads into the file system's own
    // text, so copy the text to compare it after the file is written again.
    const std::string* File(const char* path) const {
        auto it = services.files.files.find(path);
        return it == services.files.files.end() ? nullptr : &it->second;
    }

    koDeclManager* savedDecls = nullptr;
};

// Gives the flood through the open space a point to start from. The origin lies inside the rooms
// used below; a smaller room needs a player start of its own.
const std::string kPlayer = Entity("info_player_start", "", "\"origin\" \"128 128 64\"\n");

// Two rooms side by side, joined by a door that an area portal closes.
std::string TwoRooms() {
    // The outer room is 544 long, and three brushes fill x 256 to 288 except for a doorway at y 96
    // to 160, z 0 to 96. The portal brush is thinner than the wall but fills the doorway's whole
    // cross-section, so it alone separates the two rooms.
    std::string world = RoomText(0, 0, 0, 544, 256, 128);
    world += Brush(BoxSides(256, 0, 0, 288, 96, 128));
    world += Brush(BoxSides(256, 160, 0, 288, 256, 128));
    world += Brush(BoxSides(256, 96, 96, 288, 160, 128));
    // Only the +x face is the portal.
    std::string portal = BoxSides(270, 96, 0, 274, 160, 96, "nodraw");
    // Changes the first quoted name only. 8 is the length of the name with its quotes, so the rest
    // of the brush text stays as it was.
    portal.replace(portal.find("\"nodraw\""), 8, "\"portal\"");
    world += Brush(portal);
    return Entity("worldspawn", world) + kPlayer;
}

// Walks the written node block from a point: the area, or -1 for solid.
int AreaOfPoint(const std::string& proc, float x, float y, float z) {
    // One line of the node block: the plane, then the child in front of it and the child behind
    // it.
    struct Node {
        float p[4];
        int child[2];
    };
    std::vector<Node> nodes;
    const size_t start = proc.find("nodes {");
    // Values below -1 can't be areas or solid and tell apart what went wrong: -2 no node block, -3
    // a child number beyond the nodes, -4 no nodes read or no leaf reached.
    if (start == std::string::npos) {
        return -2;
    }
    std::istringstream in(proc.substr(start));
    std::string line;
    // Lines that don't fit the pattern, such as the block's header, are skipped. The nodes are
    // kept in file order because children refer to them by position.
    while (std::getline(in, line)) {
        Node n;
        if (std::sscanf(line.c_str(), "/* node %*d */ ( %f %f %f %f ) %d %d", &n.p[0], &n.p[1], &n.p[2],
                        &n.p[3], &n.child[0], &n.child[1]) == 6) {
            nodes.push_back(n);
        }
    }
    int node = 0;
    // The step limit ends the walk even if the children form a loop.
    for (int steps = 0; steps < 1000 && !nodes.empty(); steps++) {
        const Node& n = nodes[node];
        const float d = n.p[0] * x + n.p[1] * y + n.p[2] * z + n.p[3];
        const int child = n.child[d >= 0 ? 0 : 1];
        if (child <= 0) {
            // Zero stands for solid and gives -1; -1 gives area 0, and -2 gives area 1.
            return -1 - child;
        }
        if (child >= static_cast<int>(nodes.size())) {
            return -3;
        }
        node = child;
    }
    return -4;
}

// Sum of the triangle areas of the n-th surface of the file.
double SurfaceArea(const std::string& proc, int n) {
    // Surfaces are found by the numbered comment in front of them. A missing surface gives -1,
    // which can't be mistaken for an area.
    const size_t at = proc.find("/* surface " + std::to_string(n) + " */");
    if (at == std::string::npos) {
        return -1;
    }
    int numVerts = 0, numIndexes = 0;
    const size_t counts = proc.find("/* numVerts = */", at);
    if (std::sscanf(proc.c_str() + counts, "/* numVerts = */ %d /* numIndexes = */ %d", &numVerts,
                    &numIndexes) != 2) {
        return -1;
    }
    std::istringstream in(proc.substr(proc.find('\n', counts) + 1));
    std::vector<koVec3> verts;
    std::string tok;
    for (int i = 0; i < numVerts; i++) {
        // A vertex has eight values and only the first three, its position, are kept. The others
        // must still be read so that the stream stays in step.
        float v[8];
        in >> tok;  // (
        for (float& f : v) {
            in >> f;
        }
        in >> tok;  // )
        verts.emplace_back(v[0], v[1], v[2]);
    }
    double area = 0;
    for (int i = 0; i < numIndexes / 3; i++) {
        int idx[3];
        in >> idx[0] >> idx[1] >> idx[2];
        // Checked before use, so a bad index in the file gives -1 instead of reading past the
        // vertices.
        for (int k : idx) {
            if (k < 0 || k >= numVerts) {
                return -1;
            }
        }
        // Half the cross product's length is positive whichever way the triangle turns.
        // Overlapping triangles therefore add area and gaps lose it, and a matching sum speaks
        // against both.
        area += 0.5 * ((verts[idx[1]] - verts[idx[0]]).Cross(verts[idx[2]] - verts[idx[0]])).Length();
    }
    return area;
}

TEST_F(DmapTest, BoxRoomEndToEnd) {
    AddMap("maps/box.map", Entity("worldspawn", RoomText(0, 0, 0, 256, 256, 128)) + kPlayer);
    // Left over from an earlier compile that leaked; a new compile has to remove it.
    services.files.files["maps/box.lin"] = "old leak";
    Run("dmap noOpt shadowOpt 0 noCM box");
    for (const char* line :
         {"---- dmap ----\n", "noOptimize = true\n", "shadowOpt = 0\n", "noCM = true\n", "loading maps/box\n",
          "    6 total world brushes\n", "############### entity 0 ###############\n", "--- FaceBSP ---\n",
          "----- WriteOutputFile -----\nwriting maps/box.proc\n",
          "0 total shadow triangles\n0 total shadow verts\n-----------------------\n",
          " seconds for dmap\n"}) {
        EXPECT_TRUE(Said(line)) << line;
    }
    EXPECT_FALSE(Said("seconds to create collision map"));
    EXPECT_EQ(File("maps/box.lin"), nullptr);
    const std::string* proc = File("maps/box.proc");
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->rfind("PROC \"4\"\n\n1105723392\n", 0), 0u) << *proc;
    EXPECT_NE(
        proc->find("model { /* name = */ \"_area0\" /* numSurfaces = */ 1 /* sky */ 0\n\n/* surface 0 */ { "
                   "\"solid\" /* numVerts = */ "),
        std::string::npos)
        << *proc;
    // The triangles cover exactly the inside faces of the room.
    EXPECT_NEAR(SurfaceArea(*proc, 0), 2 * 256 * 256 + 4 * 256 * 128, 0.5);
    // One area: neither portals nor nodes.
    EXPECT_EQ(proc->find("interAreaPortals"), std::string::npos);
    EXPECT_EQ(proc->find("nodes {"), std::string::npos);
    // A successful compile also releases its data: no map file and no planes remain.
    EXPECT_EQ(dmapGlobals.mapFile, nullptr);
    EXPECT_EQ(dmapGlobals.planes.Num(), 0);
}

TEST_F(DmapTest, TwoRoomsWritePortalsAndNodes) {
    AddMap("maps/two.map", TwoRooms());
    Run("dmap noCM two");
    const std::string* proc = File("maps/two.proc");
    ASSERT_NE(proc, nullptr) << Printed();
    EXPECT_NE(proc->find("\"_area1\""), std::string::npos) << Printed();
    // Both rooms carry their walls; the portal's nodraw faces draw nothing.
    EXPECT_EQ(proc->find("\"nodraw\""), std::string::npos);
    EXPECT_EQ(proc->find("\"portal\""), std::string::npos);
    // The portal brush has two faces across the doorway, but only one carries the portal material,
    // so a single portal is written.
    EXPECT_NE(proc->find("interAreaPortals { /* numAreas = */ 2 /* numIAP = */ 1\n\n"), std::string::npos);
    // The portal material's fade distances of the stand-in materials.
    EXPECT_NE(proc->find("( \"_black\" 100.00 200.00 )\n"), std::string::npos) << *proc;
    EXPECT_NE(proc->find("/* negative child numbers are areas: (-1-child) */\n/* node 0 */ ("),
              std::string::npos);
    // One point in the middle of each room. The areas only have to differ, as which room gets
    // which number is of no importance here.
    const int a = AreaOfPoint(*proc, 128, 128, 64);
    const int b = AreaOfPoint(*proc, 400, 128, 64);
    EXPECT_GE(a, 0);
    EXPECT_GE(b, 0);
    EXPECT_NE(a, b);
    // A far corner of the second room must be in the same area as its middle, so the room isn't
    // divided.
    EXPECT_EQ(AreaOfPoint(*proc, 500, 30, 100), b);
    EXPECT_EQ(AreaOfPoint(*proc, -8, 128, 64), -1);    // in a wall
    EXPECT_EQ(AreaOfPoint(*proc, -500, 128, 64), -1);  // outside: filled solid
    EXPECT_EQ(AreaOfPoint(*proc, 272, 30, 64), -1);    // in the dividing wall
}

TEST_F(DmapTest, LeakWritesLeakFileAndNoWorldFile) {
    std::string world = RoomText(0, 0, 0, 256, 256, 128);
    // Knock out the +x wall.
    world = world.substr(0, world.rfind("{\nbrushDef3"));
    AddMap("maps/leak.map", Entity("worldspawn", world) + kPlayer);
    // An exception is turned into a failure with its message, and the checks below still run.
    try {
        Run("dmap leak");
    } catch (const koException& e) {
        ADD_FAILURE() << e.message;
    }
    // written at its system path, which the test file system keeps as given
    EXPECT_NE(File("maps/leak.lin"), nullptr);
    EXPECT_TRUE(Said("**********************\n"));
    // Stops the test here when there is no warning, as back() on an empty list is undefined.
    ASSERT_FALSE(services.common.warnings.empty());
    EXPECT_EQ(services.common.warnings.back(), "******* leaked *******");
    EXPECT_EQ(File("maps/leak.proc"), nullptr);
    EXPECT_TRUE(Said("seconds for dmap\n"));
    // The command didn't ask for noCM, so the missing line shows that the compile stopped before
    // the collision map.
    EXPECT_FALSE(Said("seconds to create collision map"));
}

// Boxes nested inside one another grow the tree with the square of their
// number and the work with its cube: past the compiler's bounds the world is
// refused with the bound named, nothing is written, and the next compile runs.
TEST_F(DmapTest, NestedBoxesPastTheBoundsAreRefused) {
    std::string world = RoomText(0, 0, 0, 256, 256, 128);
    // Thirty cubes around (64, 64, 64) with half sizes from 16 to 30.5, each wholly inside the
    // next and all inside the room.
    for (int i = 0; i < 30; i++) {
        const float r = 16.0f + static_cast<float>(i) * 0.5f;
        world += Brush(BoxSides(64 - r, 64 - r, 64 - r, 64 + r, 64 + r, 64 + r));
    }
    AddMap("maps/nest.map", Entity("worldspawn", world) + kPlayer);
    // Each case lowers one bound and leaves the other at its normal value, so the warning can come
    // from that bound only.
    struct Case {
        long long splitTests;
        int clusterReferences;
        const char* warning;
    } cases[] = {
        {20000, MAX_CLUSTER_REFERENCES,
         "entity 0 needs more than 20000 split tests for its BSP, the most the map compiler makes"},
        {FACE_BSP_MAX_SPLIT_TESTS, 500,
         "entity 0's brushes make more than 500 cluster references, the most the map compiler makes"},
    };
    for (const Case& c : cases) {
        services.common.Clear();
        faceBspMaxSplitTests = c.splitTests;
        maxClusterReferences = c.clusterReferences;
        Run("dmap noCM nest");
        // Both bounds are globals and go back to normal before the first check, because a failing
        // ASSERT leaves the test at once and would leave them lowered for later tests.
        faceBspMaxSplitTests = FACE_BSP_MAX_SPLIT_TESTS;
        maxClusterReferences = MAX_CLUSTER_REFERENCES;
        ASSERT_FALSE(services.common.warnings.empty()) << Printed();
        EXPECT_EQ(services.common.warnings.front(), c.warning);
        EXPECT_EQ(File("maps/nest.proc"), nullptr);
        EXPECT_TRUE(Said("seconds for dmap\n"));
    }
    // within the bounds the nest compiles
    services.common.Clear();
    // The same map with the normal bounds, which shows that the refusals came from the bounds and
    // left nothing behind that stops a compile.
    Run("dmap noCM nest");
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings.front();
    EXPECT_NE(File("maps/nest.proc"), nullptr);
}

// The bound on split tests holds for the compile as a whole: entities each
// within it once took minutes together. With the bound just below what the
// whole compile needs, the last entity's tree reaches it and is refused.
TEST_F(DmapTest, TheBoundOnSplitTestsIsSharedByTheEntitiesOfACompile) {
    std::string nests;
    // Three separate nests of twelve cubes, centred at x = 64, 128 and 192. The world is entity 0
    // and the player start entity 1, so the nests are entities 2 to 4.
    for (int e = 0; e < 3; e++) {
        std::string nest;
        for (int i = 0; i < 12; i++) {
            const float r = 8.0f + static_cast<float>(i) * 0.5f;
            const float x = 64.0f + 64.0f * static_cast<float>(e);
            nest += Brush(BoxSides(x - r, 64 - r, 64 - r, x + r, 64 + r, 64 + r));
        }
        nests += Entity("func_static", nest, ("\"name\" \"nest" + std::to_string(e) + "\"\n").c_str());
    }
    AddMap("maps/nests.map", Entity("worldspawn", RoomText(0, 0, 0, 256, 256, 128)) + kPlayer + nests);
    // The counter runs on from one compile to the next, so one compile's share is the difference.
    const long long before = c_faceSplitTests;
    Run("dmap noCM nests");
    ASSERT_TRUE(services.common.warnings.empty()) << services.common.warnings.front();
    const long long all = c_faceSplitTests - before;

    services.common.Clear();
    // The first run wrote this file; without removing it, the check that a refused compile writes
    // nothing would find the old one.
    services.files.files.erase("maps/nests.proc");
    // One test short of the whole need. The earlier entities stay within it, and the last one,
    // entity 4, runs out.
    faceBspMaxSplitTests = all - 1;
    Run("dmap noCM nests");
    faceBspMaxSplitTests = FACE_BSP_MAX_SPLIT_TESTS;
    ASSERT_FALSE(services.common.warnings.empty()) << Printed();
    EXPECT_EQ(services.common.warnings.front(),
              "entity 4 needs more than " + std::to_string(all - 1) +
                  " split tests for its BSP, the most the map compiler makes");
    EXPECT_EQ(File("maps/nests.proc"), nullptr);

    // the next compile has the whole bound again
    services.common.Clear();
    // Exactly the number needed must be enough, so the bound itself is still allowed. It passes
    // only if the count starts afresh for each compile.
    faceBspMaxSplitTests = all;
    Run("dmap noCM nests");
    faceBspMaxSplitTests = FACE_BSP_MAX_SPLIT_TESTS;
    EXPECT_TRUE(services.common.warnings.empty()) << services.common.warnings.front();
    EXPECT_NE(File("maps/nests.proc"), nullptr);
}

TEST_F(DmapTest, AStageErrorReleasesTheCompileData) {
    koTestGameEdit edit;
    gameEdit = &edit;
    const std::string room = Entity("worldspawn", RoomText(0, 0, 0, 256, 256, 128)) + kPlayer;
    // The first light is complete and the second has no name, so the error comes up when the
    // compile already holds a light that has to be released.
    AddMap("maps/l.map",
           room + Entity("light", "", "\"name\" \"a\"\n") + Entity("light", "", "\"origin\" \"1 2 3\"\n"));
    // The exception reaches the caller, but the compile data must be gone by then: the checks
    // below look for the map file, entities, lights and planes.
    EXPECT_THROW(Run("dmap noCM l"), koException);
    EXPECT_EQ(services.common.errors.back(), "Light at (1.000000,2.000000,3.000000) didn't have a name");
    EXPECT_EQ(dmapGlobals.mapFile, nullptr);
    EXPECT_EQ(dmapGlobals.entities, nullptr);
    EXPECT_EQ(dmapGlobals.lights.Num(), 0);
    EXPECT_EQ(dmapGlobals.planes.Num(), 0);
    EXPECT_EQ(File("maps/l.proc"), nullptr);

    // The next compile starts clean and keeps its named lights to the end.
    AddMap("maps/l.map", room + Entity("light", "", "\"name\" \"a\"\n"));
    Run("dmap noCM l");
    EXPECT_NE(File("maps/l.proc"), nullptr);
    // The count covers both compiles, whose maps hold three light entities in all: two in the
    // failing one and one in the second.
    EXPECT_EQ(edit.calls, 3);
}

TEST_F(DmapTest, LightsGetShadowsAndCarvingByOption) {
    koTestGameEdit edit;
    gameEdit = &edit;
    // The shadow builder reads the renderer's settings (shadows on).
    realCVars.Start(true);
    // Set right after the start, so TearDown stops the cvars even if a check below ends the test
    // early.
    realCVarsStarted = true;
    // A lit room with a pillar standing in the light.
    std::string world = RoomText(0, 0, 0, 256, 256, 128) + Brush(BoxSides(160, 112, 0, 192, 144, 96));
    // The light stands at x = 64, and the pillar from x = 160 to 192 on the same y, so the pillar
    // throws a shadow towards the far wall.
    AddMap("maps/box.map", Entity("worldspawn", world) + kPlayer +
                               Entity("light", "",
                                      "\"name\" \"lamp\"\n\"origin\" \"64 128 100\"\n"
                                      "\"light_radius\" \"300 300 300\"\n"));
    struct Case {
        const char* command;
        bool shadows;
        bool carve;
    };
    // Shadows are built unless shadowOpt is 0, and carving happens only when asked for. The four
    // commands cover three of the combinations, including both together.
    for (const Case& c : {Case{"dmap noCM box", true, false}, Case{"dmap noCM shadowOpt 3 box", true, false},
                          Case{"dmap noCM shadowOpt 0 lightCarve box", false, true},
                          Case{"dmap noCM lightCarve box", true, true}}) {
        SCOPED_TRACE(c.command);
        services.common.printed.clear();
        Run(c.command);
        EXPECT_EQ(Said("----- BuildLightShadows -----\n"), c.shadows);
        EXPECT_EQ(Said(" seconds for BuildLightShadows\n"), c.shadows);
        EXPECT_EQ(Said("----- CreateLightShadow "), c.shadows);
        EXPECT_EQ(Said("----- CarveGroupsByLight -----\n"), c.carve);
        EXPECT_EQ(Said(" seconds for CarveGroupsByLight\n"), c.carve);
        // The pillar's sides facing away from the light cast: their group
        // list is optimised before the volume is asked for, and so is the
        // world's.
        const size_t entity = Printed().find("----- OptimizeEntity -----\n");
        ASSERT_NE(entity, std::string::npos) << Printed();
        // Finds the first such line. With shadows it is printed before the entity stage; without
        // them the first one comes after it. The search below, starting at the entity stage, makes
        // sure that the world's own line is there too.
        EXPECT_EQ(Printed().find("----- OptimizeAreaGroups Results -----\n") < entity, c.shadows);
        EXPECT_NE(Printed().find("----- OptimizeAreaGroups Results -----\n", entity), std::string::npos);
        EXPECT_TRUE(Said(" total shadow triangles\n"));
        EXPECT_TRUE(Said(" total shadow verts\n"));
        // The pillar covers 32 x 32 of the floor and shows the same area on top, so only its four
        // sides of 32 x 96 are added to the room's area.
        const std::string* proc = File("maps/box.proc");
        ASSERT_NE(proc, nullptr);
        // The room's faces and the pillar's, whatever became of the groups.
        EXPECT_NEAR(SurfaceArea(*proc, 0), 2 * 256 * 256 + 4 * 256 * 128 + 4 * 32 * 96, 1.0) << *proc;
        // The printed total is the shadow models' triangles.
        int shadowIndexes = 0;
        const std::string key = "/* numIndexes = */ ";
        // Goes through the shadow models by the start of their names and adds up the index count
        // that follows each name; atoi stops at the first character that isn't a digit.
        for (size_t at = proc->find("\"_prelight_"); at != std::string::npos;
             at = proc->find("\"_prelight_", at + 1)) {
            const size_t n = proc->find(key, at);
            ASSERT_NE(n, std::string::npos);
            shadowIndexes += std::atoi(proc->c_str() + n + key.size());
        }
        EXPECT_EQ(shadowIndexes > 0, c.shadows);
        // Three indexes make one triangle, so the file and the printed total must agree. With
        // shadows off both are 0.
        EXPECT_TRUE(Said(std::to_string(shadowIndexes / 3) + " total shadow triangles\n")) << Printed();
    }
}

TEST_F(DmapTest, UsageAndOptions) {
    // Without any argument the command prints its usage and returns, unlike the call with an
    // option but no map name at the end, which raises an error.
    Run("dmap");
    EXPECT_EQ(Printed(),
              "Usage: dmap [options] mapfile\nOptions:\nnoCurves          = don't process curves\n"
              "noCM              = don't create collision map\nnoAAS             = don't create AAS files\n");

    // An option may be written with a dash, without one, or with a space after it, and in either
    // case.
    for (const char* line : {"dmap -v x", "dmap V x", "dmap - v x"}) {
        services.common.printed.clear();
        Run(line);
        // The flag can still be read after the run, although the map wasn't found and nothing was
        // compiled.
        EXPECT_TRUE(dmapGlobals.verbose) << line;
        EXPECT_TRUE(Said("verbose = true\n--- LoadDMapFile ---\nloading maps/x\n")) << line;
    }
    EXPECT_EQ(services.common.warnings.back(), "Couldn't load map file: 'maps/x'");

    services.common.printed.clear();
    // Options end at the map name, so the noCM after it has no effect. noTjunc switches optimising
    // off as well.
    Run("dmap noTjunc shadowOpt 3 x noCM");
    EXPECT_TRUE(Said("noTJunc = true\nforcing noOptimize = true\nshadowOpt = 3\n"));
    EXPECT_FALSE(Said("noCM = true"));
    EXPECT_TRUE(dmapGlobals.noOptimize);
    EXPECT_EQ(dmapGlobals.shadowOpt, 3);

    services.common.printed.clear();
    // The option's value is missing and reads as 0; after that no map name is left, and that
    // raises the error.
    EXPECT_THROW(Run("dmap shadowOpt"), koException);
    EXPECT_TRUE(Said("shadowOpt = 0\n"));
    EXPECT_EQ(services.common.errors.back(), "usage: dmap [options] mapfile");
}

TEST_F(DmapTest, MapNames) {
    services.files.files["maps/sub/x.reg"] = "r";
    services.files.files["maps/sub/x.lin"] = "l";
    // Backslashes become slashes and the extension is dropped. The old region and leak files go
    // even though there is no such map to load.
    Run("dmap maps\\sub\\x.map");
    EXPECT_TRUE(Said("loading maps/sub/x\n"));
    EXPECT_EQ(File("maps/sub/x.reg"), nullptr);
    EXPECT_EQ(File("maps/sub/x.lin"), nullptr);

    // A named region file is kept for the loader.
    AddMap("maps/y.reg", Entity("worldspawn", RoomText(0, 0, 0, 64, 64, 64)) +
                             Entity("info_player_start", "", "\"origin\" \"32 32 32\"\n"));
    Run("dmap noCM y.reg");
    EXPECT_NE(File("maps/y.reg"), nullptr);
    EXPECT_NE(File("maps/y.proc"), nullptr);

    // Two dots are refused only as a whole part of the path, so a..b passes while maps/x/.. does
    // not. A leading slash of either kind is refused, but a control character, a colon and an
    // empty name pass this check. The string with \x01 is written in two pieces because the b
    // would otherwise be read as part of the hex escape.
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {{"x", true},
                 {"maps/sub/x.map", true},
                 {"a..b", true},
                 {"../x", false},
                 {"maps/../../x", false},
                 {"..\\x", false},
                 {"/etc/x", false},
                 {"\\x", false},
                 {"c:x", true},
                 {"a\x01"
                  "b",
                  true},
                 {"", true},
                 {"maps/x/..", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(DmapMapNameIsSafe(c.name), c.safe) << c.name;
    }
    const size_t warnings = services.common.warnings.size();
    services.files.files["x.lin"] = "keep";
    Run("dmap ../x");
    // The refused name gives exactly one warning, and the x.lin put there beforehand stays, so the
    // name wasn't cut down to plain x and then used.
    EXPECT_EQ(services.common.warnings.size(), warnings + 1);
    EXPECT_NE(File("x.lin"), nullptr);
    // Too long a name ends in a warning and not in an exception.
    const std::string longName(1100, 'a');
    Run(("dmap " + longName).c_str());
    EXPECT_EQ(services.common.warnings.back(), "dmap: map name too long");
}

// The area of the surface of a material, -1 when the file has none.
double MaterialArea(const std::string& proc, const char* material) {
    for (int n = 0; n < 16; n++) {
        const size_t at = proc.find("/* surface " + std::to_string(n) + " */ { \"" + material + "\"");
        if (at != std::string::npos) {
            // The text is cut at the match because SurfaceArea looks for the first surface with
            // the given number, and another model may hold one with the same number further up.
            return SurfaceArea(proc.substr(at), n);
        }
    }
    return -1;
}

TEST_F(DmapTest, StaticModelsAreInlinedIntoTheWorld) {
    // A 64 x 64 square in the model's xy plane, of a material the room lacks.
    koDrawVert square[4] = {};
    const float corners[4][2] = {{0, 0}, {64, 0}, {64, 64}, {0, 64}};
    for (int i = 0; i < 4; i++) {
        square[i].position.Set(corners[i][0], corners[i][1], 0);
        square[i].normal.Set(0, 0, 1);
        square[i].texCoord.Set(corners[i][0] / 64, corners[i][1] / 64);
    }
    // Two triangles of 2048 each, 4096 for the whole square.
    const int indexes[6] = {0, 1, 2, 0, 2, 3};
    models.models["models/square.lwo"].surfaces.push_back({mats.nodraw(), square, 4, indexes, 6, square});
    // Index 7 lies past the four vertices.
    const int badIndexes[3] = {0, 1, 7};
    models.models["models/bad.lwo"].surfaces.push_back({mats.nodraw(), square, 4, badIndexes, 3, square});

    // area is the nodraw surface expected in the world file, with -1 for none; inlined is whether
    // the inlining line is printed. The two differ for the bad model, which is announced before
    // its indexes are found wrong. The world's inlineAllStatics wins over an entity's own inline
    // of 0. In the cut case the square reaches from x = 224 to 288 and the room ends at 256, which
    // leaves 32 x 64 = 2048.
    struct Case {
        const char* worldKeys;
        const char* staticKeys;
        double area;
        bool inlined;
    } cases[] = {
        {"",
         "\"inline\" \"1\"\n\"model\" \"models/square.lwo\"\n\"origin\" \"100 50 10\"\n\"angle\" \"90\"\n",
         4096, true},
        {"", "\"model\" \"models/square.lwo\"\n\"origin\" \"100 50 10\"\n", -1, false},
        {"\"inlineAllStatics\" \"1\"\n",
         "\"inline\" \"0\"\n\"model\" \"models/square.lwo\"\n\"origin\" \"32 32 10\"\n", 4096, true},
        {"", "\"inline\" \"1\"\n\"model\" \"\"\n", -1, false},
        // Half of the square reaches out of the room and is cut away.
        {"", "\"inline\" \"1\"\n\"model\" \"models/square.lwo\"\n\"origin\" \"224 0 64\"\n", 2048, true},
        {"", "\"inline\" \"1\"\n\"model\" \"models/bad.lwo\"\n", -1, true},
    };
    for (const Case& c : cases) {
        services.common.Clear();
        models.asked.clear();
        AddMap("maps/m.map",
               Entity("worldspawn", RoomText(0, 0, 0, 256, 256, 128), c.worldKeys) + kPlayer +
                   Entity("func_static", "", (std::string("\"name\" \"statue\"\n") + c.staticKeys).c_str()));
        Run("dmap noCM m");
        const std::string* proc = File("maps/m.proc");
        ASSERT_NE(proc, nullptr) << Printed();
        EXPECT_EQ(Said("inlining statue.\n"), c.inlined) << c.staticKeys;
        EXPECT_NEAR(MaterialArea(*proc, "nodraw"), c.area, 0.5) << c.staticKeys;
        // The room's own faces, 262144 in all, stay the same whatever happens to the model.
        EXPECT_NEAR(MaterialArea(*proc, "solid"), 2 * 256 * 256 + 4 * 256 * 128, 0.5);
    }
    // The bad model has to stay last in the table: each round clears the warnings, so only the
    // last one's are left here.
    EXPECT_NE(services.common.warnings.back().find("inlining statue: triangle index out of range"),
              std::string::npos);
}

// The portal view: every portal between the sealed room's open space and a
// wall, once, facing the open side, with grey levels stepping by 28.
TEST_F(DmapTest, PortalViewShowsTheRoomsFaces) {
    MakeEntities(2);
    HollowRoom(Box(0, 0, 0, 128, 128, 128));
    SetOrigin(1, "info_player_start", "64 64 32");
    tree_s* tree = BuildTree();
    // The flood has to come first: it marks the space the player start can reach, and FillOutside
    // then turns the rest solid. Otherwise the outer sides of the walls would show up in the view
    // too.
    ASSERT_TRUE(FloodEntities(tree));
    FillOutside(&entities[0]);
    WriteGLView(tree, "view.gl");
    const std::string* text = File("view.gl");
    ASSERT_NE(text, nullptr);
    std::istringstream in(*text);
    int polygons = 0;
    double area = 0;
    float lastGrey = -1;
    int facing[2] = {0, 0};
    int n;
    // Each polygon is a point count followed by that many points, each with a position and three
    // colour values.
    while (in >> n) {
        ASSERT_GE(n, 3);
        std::vector<koVec3> points(n);
        float grey[3];
        for (koVec3& p : points) {
            in >> p.x >> p.y >> p.z >> grey[0] >> grey[1] >> grey[2];
            for (int k = 0; k < 3; k++) {
                // On the room's inside faces.
                EXPECT_TRUE(p[k] > -0.01f && p[k] < 128.01f) << p.x << " " << p.y << " " << p.z;
            }
        }
        EXPECT_EQ(grey[0], grey[2]);
        if (lastGrey >= 0) {
            // Grey wraps at 256: after 240 comes 268 - 256 = 12. The tolerance covers the rounding
            // of the printed values. The first polygon has nothing before it to compare with,
            // which lastGrey = -1 stands for.
            EXPECT_NEAR(std::fmod(lastGrey * 255 + 28, 256.0f), grey[0] * 255, 0.6f);
        }
        lastGrey = grey[0];
        koVec3 normal(0, 0, 0);
        // A fan of triangles from the first point. The summed cross products give the polygon's
        // direction, and their halved lengths its area.
        for (int i = 2; i < n; i++) {
            const koVec3 c = (points[i - 1] - points[0]).Cross(points[i] - points[0]);
            normal += c;
            area += 0.5 * c.Length();
        }
        // Counts whether the polygon faces the room's centre or away from it. All must agree, but
        // either direction is accepted.
        facing[normal * (koVec3(64, 64, 64) - points[0]) > 0 ? 0 : 1]++;
        polygons++;
    }
    EXPECT_GT(polygons, 0);
    EXPECT_TRUE(facing[0] == 0 || facing[1] == 0) << facing[0] << " " << facing[1];
    // Six faces of 128 x 128 are 98304; a portal drawn twice or left out would change the sum.
    EXPECT_NEAR(area, 6 * 128 * 128, 1.0);
    EXPECT_TRUE(Said("Writing view.gl\n"));
    EXPECT_TRUE(Said(std::to_string(polygons) + " c_glfaces\n"));
}

TEST_F(DmapTest, NumberFormatting) {
    // A value very close to a whole number is written as that number: 12.0004 becomes 12, but
    // 12.002 keeps its digits. -0.0004 loses its sign as well, so no -0 appears. Each number is
    // followed by a space.
    struct Case {
        float v;
        const char* text;
    } cases[] = {
        {12.0004f, "12 "}, {12.5f, "12.5 "}, {12.002f, "12.001999855 "}, {-0.0004f, "0 "}, {-3.0f, "-3 "}};
    for (const Case& c : cases) {
        koTestFile f("n", "", true);
        WriteFloat(&f, c.v);
        EXPECT_EQ(f.data, c.text) << c.v;
    }
}

// A right triangle with legs of 64 at height z. Its texture coordinates are x / 64 and y / 64, so
// they run from 0 to 1 along each leg. The caller has to free it, or the list it is put in.
mapTri_s* Tri(const koMaterial* m, void* group, float z, const koVec3& normal = koVec3(0, 0, 1)) {
    mapTri_s* t = AllocTri();
    t->material = m;
    t->mergeGroup = group;
    const koVec3 p[3] = {koVec3(0, 0, z), koVec3(64, 0, z), koVec3(0, 64, z)};
    for (int i = 0; i < 3; i++) {
        t->verts[i].position = p[i];
        t->verts[i].normal = normal;
        t->verts[i].texCoord.Set(p[i].x / 64, p[i].y / 64);
    }
    return t;
}

TEST_F(DmapTest, ShareMapTriVertsNormalTolerance) {
    const float c2 = std::cos((2.0f * 3.14159265f / 180.0f)), s2 = std::sin((2.0f * 3.14159265f / 180.0f));
    const float c3 = std::cos((3.0f * 3.14159265f / 180.0f)), s3 = std::sin((3.0f * 3.14159265f / 180.0f));
    struct Case {
        koVec3 normal;
        // The two triangles differ only in their normal. The cosine of 2 degrees is about 0.9994
        // and that of 3 degrees about 0.9986, on either side of the limit of 0.999, so the first
        // pair shares its three corners and the second keeps six.
        int verts;
    } cases[] = {{koVec3(0, s2, c2), 3}, {koVec3(0, s3, c3), 6}, {koVec3(0, 0, 1), 3}};
    for (const Case& c : cases) {
        mapTri_s* list = Tri(mats.solid(), nullptr, 0);
        list->next = Tri(mats.solid(), nullptr, 0, c.normal);
        srfTriangles_s* s = ShareMapTriVerts(list);
        EXPECT_EQ(s->numVerts, c.verts);
        EXPECT_EQ(s->numIndexes, 6);
        R_FreeStaticTriSurf(s);
        FreeTriList(list);
    }
}

// Vertices are shared with the first earlier vertex within the tolerances,
// as a search from the first vertex finds it, also for crowded surfaces.
TEST_F(DmapTest, ShareMapTriVertsPicksTheFirstMatch) {
    // A generator of its own with a fixed seed, so each run tests the same triangles. The shift
    // skips the low bits, which repeat after few steps in a generator of this kind.
    uint32_t seed = 11;
    auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    // Positions on a coarse lattice, nudged by steps around the 0.01 tolerance
    // and across the cells of 0.25.
    const float nudges[] = {0.0f, 0.004f, 0.009f, 0.011f, -0.006f, 0.249f, 0.251f};
    mapTri_s* list = nullptr;
    for (int i = 0; i < 400; i++) {
        mapTri_s* t = AllocTri();
        for (koDrawVert& v : t->verts) {
            for (int k = 0; k < 3; k++) {
                v.position[k] = static_cast<float>(next(3)) * 0.25f + nudges[next(7)];
            }
            v.texCoord.Set(static_cast<float>(next(2)) * 0.0005f, 0);
            // About one normal in five points the other way, so vertices at the same position must
            // often stay apart.
            v.normal.Set(0, 0, next(5) == 0 ? -1.0f : 1.0f);
        }
        t->next = list;
        list = t;
    }
    srfTriangles_s* shared = ShareMapTriVerts(list);
    std::vector<koDrawVert> expected;
    std::vector<int> expectedIndexes;
    // A plain search from the first vertex gives the expected answer. The order matters because
    // closeness doesn't carry over: offsets 0 and 0.011 are too far apart to share, yet 0.009 is
    // close enough to both and must take whichever came first.
    for (const mapTri_s* t = list; t != nullptr; t = t->next) {
        for (const koDrawVert& v : t->verts) {
            size_t j = 0;
            for (; j < expected.size(); j++) {
                const koDrawVert& e = expected[j];
                if (std::fabs(e.position.x - v.position.x) <= 0.01f &&
                    std::fabs(e.position.y - v.position.y) <= 0.01f &&
                    std::fabs(e.position.z - v.position.z) <= 0.01f &&
                    std::fabs(e.texCoord.x - v.texCoord.x) <= 0.001f &&
                    std::fabs(e.texCoord.y - v.texCoord.y) <= 0.001f && e.normal * v.normal >= 0.999f) {
                    break;
                }
            }
            if (j == expected.size()) {
                expected.push_back(v);
            }
            expectedIndexes.push_back(static_cast<int>(j));
        }
    }
    ASSERT_EQ(shared->numVerts, static_cast<int>(expected.size()));
    ASSERT_EQ(shared->numIndexes, static_cast<int>(expectedIndexes.size()));
    for (int i = 0; i < shared->numIndexes; i++) {
        ASSERT_EQ(shared->indexes[i], expectedIndexes[i]) << i;
    }
    // Makes sure that some vertices really were shared; without any sharing there would be 1200.
    EXPECT_LT(shared->numVerts, 400 * 3);
    R_FreeStaticTriSurf(shared);
    FreeTriList(list);
}

TEST_F(DmapTest, SurfacesMergeByMaterialAndGroup) {
    MakeEntities(2);
    AddSolid(Box(0, 0, 0, 8, 8, 8));
    AddBrush(1, BoxBrush(Box(0, 0, 0, 8, 8, 8), mats.solid()));
    // The quote in the name makes it unusable in the output file. It does no harm in the first
    // write, where this entity has no areas and so no model.
    sources[1]->epairs.Set("name", "door\"x");
    std::strcpy(dmapGlobals.mapBaseName, "maps/s");

    entities[0].numAreas = 1;
    entities[0].areas = static_cast<entityArea_t*>(Mem_ClearedAlloc(sizeof(entityArea_t), 2));
    // Only the address is used, as a second merge group different from null.
    int tag = 0;
    // Area 0: three groups of one material and merge group on different
    // planes, one of a second merge group, one without triangles.
    const struct {
        const koMaterial* m;
        void* group;
        bool tris;
    } groups[] = {{mats.solid(), nullptr, true},
                  {mats.solid(), &tag, true},
                  {mats.solid(), nullptr, true},
                  {mats.nodraw(), nullptr, false},
                  {mats.solid(), nullptr, true}};
    // Filled from the last to the first, as each group goes to the front of the list; the list
    // then has the table's order.
    for (int i = 4; i >= 0; i--) {
        optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        g->material = groups[i].m;
        g->mergeGroup = groups[i].group;
        g->planeNum = i;
        // Each triangle lies at its own height, so none share a corner. The three groups that
        // merge give 3 * 3 = 9 vertices and 9 indexes.
        g->tris = groups[i].tris ? Tri(groups[i].m, groups[i].group, 8.0f * i) : nullptr;
        g->next = entities[0].areas[0].groups;
        entities[0].areas[0].groups = g;
    }
    // Entity 1 has primitives but no areas: no model.
    WriteOutputFile();
    const std::string* proc = File("maps/s.proc");
    ASSERT_NE(proc, nullptr);
    EXPECT_NE(proc->find("\"_area0\" /* numSurfaces = */ 2 "), std::string::npos) << *proc;
    EXPECT_NE(proc->find("/* surface 0 */ { \"solid\" /* numVerts = */ 9 /* numIndexes = */ 9\n"),
              std::string::npos)
        << *proc;
    EXPECT_NE(proc->find("/* surface 1 */ { \"solid\" /* numVerts = */ 3 /* numIndexes = */ 3\n"),
              std::string::npos);
    EXPECT_EQ(proc->find("door"), std::string::npos);
    // Vertex lines: three to a line, matrices of eight values.
    EXPECT_NE(proc->find("( 0 0 0 0 0 0 0 1 ) ( 64 0 0 1 0 0 0 1 ) ( 0 64 0 0 1 0 0 1 ) \n"),
              std::string::npos);

    // An entity with a model must have a usable name; the last whole world stays.
    const std::string whole = *proc;
    entities[1].numAreas = 1;
    entities[1].areas = static_cast<entityArea_t*>(Mem_ClearedAlloc(sizeof(entityArea_t), 2));
    // The first write marked the groups as written, and they would be passed over in the next one.
    for (optimizeGroup_s* g = entities[0].areas[0].groups; g != nullptr; g = g->next) {
        g->written = false;
    }
    // Fails on the quote in the name. The empty name below fails with a message of its own.
    EXPECT_THROW(WriteOutputFile(), koException);
    sources[1]->epairs.Set("name", "");
    EXPECT_THROW(WriteOutputFile(), koException);
    EXPECT_EQ(services.common.errors.back(), "Entity 1 has surfaces, but no name key");
    ASSERT_NE(File("maps/s.proc"), nullptr);
    EXPECT_EQ(*File("maps/s.proc"), whole) << "no truncated world file";
    sources[1]->epairs.Set("name", "door");
    WriteOutputFile();
    // The model starts exactly where the header ends, so entity 1 is written ahead of the world.
    // It has no groups and gives a model with no surfaces.
    EXPECT_EQ(
        File("maps/s.proc")->find("model { /* name = */ \"door\" /* numSurfaces = */ 0 /* sky */ 0\n\n}\n\n"),
        std::string("PROC \"4\"\n\n1105723392\n").size());

    // The areas were allocated by this test, so it frees them; entity 1's group list is still null
    // from the cleared memory.
    for (int e = 0; e < 2; e++) {
        for (int a = 0; a < entities[e].numAreas; a++) {
            FreeOptimizeGroupList(entities[e].areas[a].groups);
        }
        Mem_Free(entities[e].areas);
    }
}

}  // namespace

namespace {

using AreaSurfacesTest = MapCompilerTest;

TEST_F(AreaSurfacesTest, GroupingTolerances) {
    MakeEntities(1);
    entities[0].numAreas = 1;
    entities[0].areas = static_cast<entityArea_t*>(Mem_ClearedAlloc(sizeof(entityArea_t), 2));
    textureVectors_t base{};
    base.axes[0].Set(1, 0, 0, 0.5f);
    base.axes[1].Set(0, 1, 0, 0.25f);
    // Component 3 is the texture offset and 0 to 2 are the axis direction. An offset may differ by
    // 0.004 but not 0.006, a direction by 0.0009 but not 0.0015.
    struct Case {
        int axis, component;
        float delta;
        bool shares;
    } cases[] = {{0, 3, 0.004f, true},
                 {1, 3, 0.006f, false},
                 {0, 1, 0.0015f, false},
                 {1, 2, 0.0009f, true},
                 {0, 0, 0.0f, true}};
    for (const Case& c : cases) {
        // Each case starts with an empty area. The last case is left in place, and its single
        // group is what the checks after the loop build on.
        FreeOptimizeGroupList(entities[0].areas[0].groups);
        entities[0].areas[0].groups = nullptr;
        AddTriListToArea(&entities[0], Tri(mats.solid(), nullptr, 0), 4, 0, &base);
        textureVectors_t other = base;
        other.axes[c.axis][c.component] += c.delta;
        AddTriListToArea(&entities[0], Tri(mats.solid(), nullptr, 0), 4, 0, &other);
        int groups = 0;
        for (const optimizeGroup_s* g = entities[0].areas[0].groups; g != nullptr; g = g->next) {
            groups++;
        }
        EXPECT_EQ(groups, c.shares ? 1 : 2) << c.axis << " " << c.component << " " << c.delta;
    }
    // Another plane, merge group or material starts a group of its own.
    AddTriListToArea(&entities[0], Tri(mats.solid(), nullptr, 0), 5, 0, &base);
    int tag;
    AddTriListToArea(&entities[0], Tri(mats.solid(), &tag, 0), 4, 0, &base);
    AddTriListToArea(&entities[0], Tri(mats.subview(), nullptr, 0), 4, 0, &base);
    int groups = 0;
    for (const optimizeGroup_s* g = entities[0].areas[0].groups; g != nullptr; g = g->next) {
        groups++;
    }
    // The group left by the loop and one each for the other plane, merge group and material.
    EXPECT_EQ(groups, 4);
    FreeOptimizeGroupList(entities[0].areas[0].groups);
    Mem_Free(entities[0].areas);
}

TEST_F(AreaSurfacesTest, TexVecForTriRecoversProjection) {
    mapTri_s* t = Tri(mats.solid(), nullptr, 8);
    textureVectors_t tv;
    // The texture coordinate grows by 1 / 64 per unit along x, yet the expected axis has length 1:
    // the result gives the direction and not the scale.
    TexVecForTri(&tv, t);
    EXPECT_TRUE(tv.axes[0].ToVec3().Compare(koVec3(1, 0, 0), 1e-5f));
    EXPECT_TRUE(tv.axes[1].ToVec3().Compare(koVec3(0, 1, 0), 1e-5f));
    EXPECT_FLOAT_EQ(tv.axes[0][3], 0.0f);
    // Equal texture coordinates on every corner: no projection.
    for (koDrawVert& v : t->verts) {
        v.texCoord.Set(0.5f, 0.5f);
    }
    TexVecForTri(&tv, t);
    // The corners give no direction to work with, and the result is not a number. isnan is needed
    // here because such a value is unequal even to itself.
    EXPECT_TRUE(std::isnan(tv.axes[0][0]));
    FreeTri(t);
}

}  // namespace
