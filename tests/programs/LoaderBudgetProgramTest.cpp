// Maps, compiled worlds and navigation files whose few characters once cost
// the server gigabytes or hours: each is now read within a bound, said once
// naming the file.
#include <gtest/gtest.h>

#include <string>

#include "support/ProgramRunner.h"

namespace {

const char* const LOADABLE_WORLD = "PROC \"4\"\n0\nmodel { \"_area0\" 0 }\n";

// What the output says while the map loads, before the summary after it
// repeats the warnings.
std::string WhileMapLoads(const std::string& output) {
    const size_t start = output.find("--------- Map Initialization");
    if (start == std::string::npos) {
        return "";
    }
    return output.substr(start, output.find(" msec to load m", start) - start);
}

// A world entity of two million empty brushes and thousands of empty
// entities: the map file stops at its bound and the game spawns a bounded
// number of entities, each said once.
TEST(LoaderBudgetProgramTest, MapOfManyTinyItemsIsBounded) {
    koProgramSandbox install;
    std::string map = "Version 2\n{ \"classname\" \"worldspawn\"\n";
    for (int i = 0; i < 2100000; i++) {
        map += "{}";
    }
    map += "}\n";
    for (int i = 0; i < 5000; i++) {
        map += "{}\n";
    }
    install.WriteBaseFile("maps/m.map", map);
    install.WriteBaseFile("maps/m.proc", LOADABLE_WORLD);
    install.WriteBaseFile("materials/trace.mtr", "_tracemodel { }\n");
    const koProgramResult r = install.RunDedicated({"+spawnServer", "m", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string loading = WhileMapLoads(r.output);
    EXPECT_EQ(CountOccurrences(loading,
                               "maps/m.map: more than 2097152 entities, pairs, primitives, brush sides "
                               "and patch points, the rest is left out"),
              1)
        << r.output;
    EXPECT_EQ(CountOccurrences(loading, "maps/m has more than 4096 entities, the rest are not spawned"), 1)
        << r.output;
    EXPECT_EQ(CountOccurrences(loading, "no entityDef for ''"), 4095) << r.output;
    EXPECT_NE(r.output.find("Server spawned on port"), std::string::npos) << r.output;
}

// Patches of a couple of hundred characters that each subdivide into a
// million vertices, and boxes stacked in one place, each touching all the
// others: both took the server minutes as it built their collision. The
// vertices of a map's patches are bounded together, and so are the pairs of
// touching brushes and polygons its collision is built from; each bound is
// said once, and the server starts.
TEST(LoaderBudgetProgramTest, MapOfSubdividedPatchesAndStackedBrushesIsBounded) {
    koProgramSandbox install;
    install.WriteBaseFile("maps/m.proc", LOADABLE_WORLD);
    install.WriteBaseFile("materials/m.mtr", "_tracemodel { }\nsolid { }\nclear { nonsolid }\n");
    // patches of a material that collides with nothing, so only the count
    // costs time
    std::string patches = "Version 2\n{ \"classname\" \"worldspawn\"\n";
    for (int i = 0; i < 9; i++) {
        patches +=
            "{ patchDef3 { \"clear\" ( 3 3 1024 1024 0 0 0 ) ( ( ( 0 0 0 0 0 ) ( 0 64 0 0 1 ) ( 0 128 0 0 2 "
            ") )"
            " ( ( 64 0 32 1 0 ) ( 64 64 32 1 1 ) ( 64 128 32 1 2 ) )"
            " ( ( 128 0 0 2 0 ) ( 128 64 0 2 1 ) ( 128 128 0 2 2 ) ) ) } }\n";
    }
    install.WriteBaseFile("maps/m.map", patches + "}\n");
    koProgramResult r = install.RunDedicated({"+spawnServer", "m", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOccurrences(WhileMapLoads(r.output),
                               "maps/m.map: patches subdivided into more than 8388608 vertices, the rest is "
                               "left out"),
              1)
        << r.output;

    std::string box = "{ brushDef3 {\n";
    for (const char* plane : {"1 0 0 -64", "-1 0 0 0", "0 1 0 -64", "0 -1 0 0", "0 0 1 -64", "0 0 -1 0"}) {
        box += std::string("( ") + plane + " ) ( ( 0.03125 0 0 ) ( 0 0.03125 0 ) ) \"solid\" 0 0 0\n";
    }
    box += "} }\n";
    std::string boxes = "Version 2\n{ \"classname\" \"worldspawn\"\n";
    for (int i = 0; i < 1400; i++) {
        boxes += box;
    }
    install.WriteBaseFile("maps/m.map", boxes + "}\n");
    r = install.RunDedicated({"+spawnServer", "m", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(CountOccurrences(WhileMapLoads(r.output),
                               "collision models of maps/m: more than 67108864 pairs of touching brushes and "
                               "polygons, the rest are neither clipped, merged nor checked for hidden edges"),
              1)
        << r.output;
    EXPECT_NE(r.output.find("Server spawned on port"), std::string::npos) << r.output;
}

// Curved surfaces of a few hundred characters that each make two million
// or tens of thousands of bent triangles: the collision models once took them
// all, for seconds and gigabytes each. The triangles of a map's patches are
// bounded together; the patch that does not fit is cut down or left out,
// the ones after it are left out, said once naming the bound and the patch,
// and the server starts.
TEST(LoaderBudgetProgramTest, MapOfManyCappedPatchesIsBounded) {
    struct patchCase_t {
        std::string patch;
        int copies;
        std::string warning;
    };
    const patchCase_t cases[] = {
        {"{ patchDef3 { \"solid\" ( 3 3 1024 1024 0 0 0 ) ( ( ( 0 0 0 0 0 ) ( 0 64 0 0 1 ) ( 0 128 0 0 2 ) )"
         " ( ( 64 0 32 1 0 ) ( 64 64 32 1 1 ) ( 64 128 32 1 2 ) )"
         " ( ( 128 0 0 2 0 ) ( 128 64 0 2 1 ) ( 128 128 0 2 2 ) ) ) } }\n",
         4,
         "collision model worldMap: patch 0: the map's patches make more than 524288 triangles; it is cut "
         "with "
         "512 x 512 subdivisions and the patches after it are left out"},
        // bent over the whole world: the adaptive subdivision stops at its cap
        {"{ patchDef2 { \"solid\" ( 3 3 0 0 0 ) ("
         " ( ( -131000 -131000 -131000 0 0 ) ( -131000 0 0 0 0.5 ) ( -131000 131000 -131000 0 1 ) )"
         " ( ( 0 -131000 0 0.5 0 ) ( 0 0 130000 0.5 0.5 ) ( 0 131000 0 0.5 1 ) )"
         " ( ( 131000 -131000 -131000 1 0 ) ( 131000 0 0 1 0.5 ) ( 131000 131000 -131000 1 1 ) ) ) } }\n",
         24, "the map's patches make more than 524288 triangles; it and the patches after it are left out"},
    };
    for (const patchCase_t& c : cases) {
        // each its own: the collision file one writes may match another's checksum
        koProgramSandbox install;
        install.WriteBaseFile("maps/m.proc", LOADABLE_WORLD);
        install.WriteBaseFile("materials/m.mtr", "_tracemodel { }\nsolid { }\n");
        std::string map = "Version 2\n{ \"classname\" \"worldspawn\"\n";
        for (int i = 0; i < c.copies; i++) {
            map += c.patch;
        }
        install.WriteBaseFile("maps/m.map", map + "}\n");
        const koProgramResult r = install.RunDedicated({"+spawnServer", "m", "+quit"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(CountOccurrences(WhileMapLoads(r.output), c.warning), 1) << r.output;
        EXPECT_EQ(CountOccurrences(WhileMapLoads(r.output), "the map's patches make more than"), 1)
            << r.output;
        EXPECT_NE(r.output.find("Server spawned on port"), std::string::npos) << r.output;
    }
}

// Area and node counts that fit the characters left but not the memory each
// costs before it is read: refused with the lexer's error (areas by the
// bound on a world's models, which each area needs).
TEST(LoaderBudgetProgramTest, WorldCountsPastWhatTheFileCanHoldAreRefused) {
    struct worldCase_t {
        std::string block;
        std::string message;
    };
    const worldCase_t cases[] = {
        {"interAreaPortals { 300000 0 }\n",
         "R_ParseInterAreaPortals: numPortalAreas 300000, more than the 262144 a world may have"},
        {"interAreaPortals { 1 20000 }\n",
         "R_ParseInterAreaPortals: numInterAreaPortals 20000 more than the file holds"},
        {"nodes { 40000 }\n", "R_ParseNodes: numAreaNodes 40000 more than the file holds"},
    };
    koProgramSandbox install;
    install.WriteBaseFile("maps/m.map", "Version 2\n");
    for (const worldCase_t& c : cases) {
        install.WriteBaseFile("maps/m.proc", LOADABLE_WORLD + c.block + std::string(400000, ' '));
        const koProgramResult r = install.RunDedicated({"+spawnServer", "m", "+quit"});
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.block << r.output;
    }
}

// One special link of a navigation file with more keys than all of a file's
// special links may hold: the file is refused, with the line of the key.
TEST(LoaderBudgetProgramTest, NavigationFileOfTooManySpecialKeysIsRefused) {
    koProgramSandbox install;
    std::string aas =
        "TolvAAS \"1.08\"\n0\nareas 1 {\n0 (0 0 0 0 0 0 0 0) 1 {\n4096 0 (0 0 0) (0 0 0) 0 0 {\n";
    for (int i = 0; i <= 262144; i++) {
        aas += "\"k" + std::to_string(i) + "\" \"\"\n";
    }
    install.WriteBaseFile("maps/m.aas48", aas + "}\n}\n}\n");
    const koProgramResult r = install.RunDedicated({"+testAAS", "maps/m.aas48", "+quit"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("maps/m.aas48, line 262150: more than 262144 keys of special reachabilities"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("testAAS: couldn't load maps/m.aas48"), std::string::npos) << r.output;
}

}  // namespace
