// Building models from map brushes and patches: shared vertices and edges,
// faces cut away by other brushes, merging, internal edges, the axial tree
// and the compiled world's void test.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "collision/CollisionFixture.h"
#include "collision/CollisionSources.h"
#include "framework/AssetMemory.h"
#include "library/Heap.h"
#include "library/Lexer.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/Winding.h"
#include "renderer/Material.h"
#include "renderer/ModelManager.h"

namespace {

class CollisionBuildTest : public koCollisionTest {
protected:
    // Loads a map of one entity with the given primitives (the world when
    // `world` is set, else a named entity after an empty world).
    koCollisionModelLocal* Build(const std::string& primitives, bool world = false,
                                 const char* proc = nullptr) {
        std::ostringstream map;
        map << "Version 3\n{\n\"classname\" \"worldspawn\"\n";
        if (world) {
            map << primitives;
        }
        map << "}\n";
        if (!world) {
            map << "{\n\"classname\" \"func_static\"\n\"name\" \"thing\"\n" << primitives << "}\n";
        }
        fs.Put("maps/build.map", map.str());
        if (proc != nullptr) {
            fs.Put("maps/build.proc", proc);
        }
        mapFile = ParseMap("maps/build.map");
        cm.LoadMap(mapFile.get(), true);
        return cm.numModels > 0 ? cm.models[cm.numModels - 1] : nullptr;
    }

    static std::string BoxAt(float x0, float y0, float z0, float x1, float y1, float z1,
                             const char* material = "textures/test/wall") {
        const float mins[3] = {x0, y0, z0};
        const float maxs[3] = {x1, y1, z1};
        return Box(mins, maxs, material);
    }

    static int CountPolygons(koCollisionModelLocal* model) { return model->numPolygons; }

    std::unique_ptr<koMapFile> mapFile;
};

TEST_F(CollisionBuildTest, CubeSharesEveryEdgeBetweenTwoFaces) {
    koCollisionModelLocal* cube = Build(BoxAt(0, 0, 0, 64, 64, 64));
    ASSERT_NE(cube, nullptr);
    EXPECT_STREQ(cube->GetName(), "thing");
    EXPECT_EQ(cube->numVertices, 8);
    EXPECT_EQ(cube->numEdges, 13);
    EXPECT_EQ(cube->numPolygons, 6);
    EXPECT_EQ(cube->numBrushes, 1);
    std::map<int, int> forward, backward;
    for (int t = 0; t < cube->numTokens; t++) {
        const cm_polygon_s* p = cube->polygonTable[t];
        for (int i = 0; i < p->numEdges; i++) {
            (p->edges[i] > 0 ? forward : backward)[std::abs(p->edges[i])]++;
            // Corners close: each edge ends where the next begins.
            EXPECT_EQ(cube->EdgeEnd(p->edges[i]), cube->EdgeStart(p->edges[(i + 1) % p->numEdges]));
        }
        // The plane normal follows the right hand around the corners.
        const koVec3& a = cube->vertices[cube->EdgeStart(p->edges[0])].point;
        const koVec3& b = cube->vertices[cube->EdgeStart(p->edges[1])].point;
        const koVec3& c = cube->vertices[cube->EdgeStart(p->edges[2])].point;
        EXPECT_GT(((b - a).Cross(c - b)) * p->plane.Normal(), 0.0f);
    }
    for (int e = 1; e < cube->numEdges; e++) {
        EXPECT_EQ(cube->edges[e].numUsers, 2) << e;
        EXPECT_EQ(forward[e], 1) << e;
        EXPECT_EQ(backward[e], 1) << e;
        EXPECT_FALSE(cube->edges[e].isInternal) << "a box edge is an outside corner";
    }
    EXPECT_EQ(cube->bounds, koBounds(koVec3(0, 0, 0), koVec3(64, 64, 64)));
    EXPECT_EQ(cube->contents, 1);
}

TEST_F(CollisionBuildTest, FaceSharingBrushesMergeIntoOneBox) {
    koCollisionModelLocal* model = Build(BoxAt(0, 0, 0, 64, 64, 64) + BoxAt(64, 0, 0, 128, 64, 64));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numRemovedPolygons, 2);  // the two faces pressed together
    EXPECT_EQ(model->numMergedPolygons, 4);   // top, bottom, front and back halves
    EXPECT_EQ(model->numPolygons, 6);
    // The straight junctions got new edges; the old halves' edges are gone
    // (their end vertices stay, as every edge's vertices are kept).
    EXPECT_EQ(model->numEdges, 13);
    for (int e = 1; e < model->numEdges; e++) {
        EXPECT_EQ(model->edges[e].numUsers, 2) << e;
    }
    EXPECT_EQ(model->bounds, koBounds(koVec3(0, 0, 0), koVec3(128, 64, 64)));
}

TEST_F(CollisionBuildTest, FaceOnAnotherBrushFacingTheSameWayStays) {
    // The small brush's top lies in the big brush's top plane and faces the
    // same way: it is not cut. Other materials keep the two from merging.
    koCollisionModelLocal* model =
        Build(BoxAt(0, 0, 0, 128, 128, 64) + BoxAt(32, 32, 32, 64, 64, 64, "textures/test/other"));
    ASSERT_NE(model, nullptr);
    int tops = 0;
    for (int t = 0; t < model->numTokens; t++) {
        const cm_polygon_s* p = model->polygonTable[t];
        if (p->plane.Normal() == koVec3(0, 0, 1) && p->plane.Dist() == 64.0f) {
            tops++;
        }
    }
    EXPECT_EQ(tops, 2);
}

TEST_F(CollisionBuildTest, SidesWithoutCollisionContentsMakeNothing) {
    // All sides are area portals but the last: the last side's material still
    // makes it a brush; only that side gets a polygon. The brush takes the
    // material of the side before the last.
    std::string brush = BoxAt(0, 0, 0, 64, 64, 64, "textures/test/portal");
    const size_t last = brush.rfind("textures/test/portal");
    brush.replace(last, strlen("textures/test/portal"), "textures/test/wall");
    koCollisionModelLocal* model = Build(brush);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numBrushes, 1);
    EXPECT_EQ(model->numPolygons, 1);
    ASSERT_NE(model->node->brushes, nullptr);
    EXPECT_STREQ(model->node->brushes->b->material->GetName(), "textures/test/portal");
    EXPECT_EQ(model->node->brushes->b->contents, 1);

    // Nothing but portal sides: no brush and no polygon.
    model = Build(BoxAt(0, 0, 0, 64, 64, 64, "textures/test/portal"));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numBrushes, 0);
    EXPECT_EQ(model->numPolygons, 0);
    EXPECT_EQ(model->numVertices, 0);
    EXPECT_EQ(model->numEdges, 1);
    EXPECT_EQ(model->bounds, koBounds(koVec3(0, 0, 0), koVec3(0, 0, 0)));
    EXPECT_EQ(model->contents, 0);
}

// A brush of any number of sides collides. Each side is cut by every other:
// past the map's bound on such cuts a brush is left out, with its sides.
TEST_F(CollisionBuildTest, BrushesOfManySidesAreBuiltWithinTheMapsBoundOnCuts) {
    // A 64 box, then copies of its top plane raised by 1 to 8 units: sides
    // that change nothing about the solid.
    const auto withSides = [&](int sides) {
        std::string brush = BoxAt(0, 0, 0, 64, 64, 64);
        std::string extra;
        for (int i = 6; i < sides; i++) {
            extra += "( 0 0 1 " + std::to_string(-65 - i % 8) +
                     " ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/test/wall\"\n";
        }
        return brush.insert(brush.size() - 4, extra);
    };
    koCollisionModelLocal* model = Build(withSides(400) + BoxAt(128, 0, 0, 192, 64, 64));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numBrushes, 2);
    EXPECT_EQ(model->numPolygons, 12);
    EXPECT_EQ(model->bounds, koBounds(koVec3(0, 0, 0), koVec3(192, 64, 64)));
    services.common.Clear();

    // the box after the big brushes still fits, the big brushes do not; one
    // warning tells of them all
    cm.maxMapBrushCuts = 400 * 400 - 1;
    model = Build(withSides(400) + withSides(400) + BoxAt(128, 0, 0, 192, 64, 64) + withSides(400));
    cm.maxMapBrushCuts = CM_MAX_MAP_BRUSH_CUTS;
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numBrushes, 1);
    EXPECT_EQ(model->numPolygons, 6);
    EXPECT_EQ(model->bounds, koBounds(koVec3(128, 0, 0), koVec3(192, 64, 64)));
    std::vector<std::string> cuts;
    for (const std::string& w : services.common.warnings) {
        if (w.find("side cuts") != std::string::npos) {
            cuts.push_back(w);
        }
    }
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0],
              "collision model thing: 3 brushes left out (the first is brush 0): the map's brushes need more "
              "than 159999 side cuts");
}

// What models built from a map hold counts in what all loaded assets hold
// together, until the map is freed. With that bound met, nothing is left
// out: collision is never degraded.
TEST_F(CollisionBuildTest, ModelsBuiltFromAMapCountInWhatAllAssetsHold) {
    const std::string boxes = BoxAt(0, 0, 0, 64, 64, 64) + BoxAt(128, 0, 0, 192, 64, 64);
    // the first build defines the material, which stays
    Build(boxes);
    cm.FreeMap(nullptr);
    const int64_t before = koAssetMemory::Held();
    koCollisionModelLocal* model = Build(boxes);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numBrushes, 2);
    EXPECT_GE(model->assetBytes, model->usedMemory);
    EXPECT_EQ(koAssetMemory::Held() - before, model->assetBytes);
    cm.FreeMap(nullptr);
    EXPECT_EQ(koAssetMemory::Held(), before);

    struct fill_t {
        const int64_t bytes = koAssetMemory::Left();
        fill_t() { koAssetMemory::Count(bytes); }
        ~fill_t() { koAssetMemory::Count(-bytes); }
    } fill;
    services.common.Clear();
    model = Build(boxes);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numBrushes, 2);
    EXPECT_EQ(model->numPolygons, 12);
    for (const std::string& w : services.common.warnings) {
        EXPECT_EQ(w.find("left out"), std::string::npos) << w;
    }
    cm.FreeMap(nullptr);
}

TEST_F(CollisionBuildTest, TreeIsBuiltFromFiveBrushes) {
    std::string four, five;
    for (int i = 0; i < 5; i++) {
        const std::string b = BoxAt(i * 256.0f, 0, 0, i * 256.0f + 64, 64, 64);
        if (i < 4) {
            four += b;
        }
        five += b;
    }
    koCollisionModelLocal* model = Build(four);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->node->planeType, -1);
    EXPECT_EQ(model->numNodes, 1);
    model = Build(five);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->node->planeType, 0);
    EXPECT_GT(model->numNodes, 1);
    // Every brush is referenced from some leaf of the tree.
    EXPECT_EQ(model->numBrushes, 5);
    EXPECT_EQ(model->numPolygons, 30);
}

// A column taller than wide, whose records give no plane inside its height:
// of the two equal sides, x is tried before y.
TEST_F(CollisionBuildTest, TreeTriesEqualAxesInTheOrderXYZ) {
    std::string boxes;
    const float corners[5][2] = {{0, 0}, {192, 192}, {0, 192}, {192, 0}, {96, 96}};
    for (const auto& c : corners) {
        boxes += BoxAt(c[0], c[1], 0, c[0] + 64, c[1] + 64, 512);
    }
    koCollisionModelLocal* model = Build(boxes);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->node->planeType, 0);
}

TEST_F(CollisionBuildTest, TwoSidedMaterialGivesBackFaces) {
    const char* patch =
        "{\npatchDef3\n{\n\"textures/test/twosided\"\n( 3 3 0 0 0 0 0 )\n(\n"
        "( ( 0 0 0 0 0 ) ( 0 32 0 0 0 ) ( 0 64 0 0 0 ) )\n"
        "( ( 32 0 0 0 0 ) ( 32 32 0 0 0 ) ( 32 64 0 0 0 ) )\n"
        "( ( 64 0 0 0 0 ) ( 64 32 0 0 0 ) ( 64 64 0 0 0 ) )\n)\n}\n}\n";
    koCollisionModelLocal* model = Build(patch);
    ASSERT_NE(model, nullptr);
    // A flat patch: its quads merge into one square, and so do their backs.
    EXPECT_EQ(model->numPolygons, 2);
    ASSERT_EQ(model->numTokens, 2);
    EXPECT_EQ(model->polygonTable[0]->plane, -model->polygonTable[1]->plane);
    for (int e = 1; e < model->numEdges; e++) {
        EXPECT_EQ(model->edges[e].numUsers, 2) << "front and back share each outline edge";
    }
}

TEST_F(CollisionBuildTest, VerticesSnapAndShare) {
    // Corners 0.005 off integers snap; the brush is the unit-aligned cube.
    koCollisionModelLocal* model = Build(BoxAt(0.005f, 0, 0, 64, 64, 63.995f));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->numVertices, 8);
    for (int i = 0; i < model->numVertices; i++) {
        for (int j = 0; j < 3; j++) {
            const float c = model->vertices[i].point[j];
            EXPECT_TRUE(c == 0.0f || c == 64.0f) << c;
        }
    }
}

TEST_F(CollisionBuildTest, WorldPolygonsInTheVoidAreDropped) {
    // One node: x >= 0 is an area, the rest solid. The box straddles it.
    const char* proc = "PROC \"4\" 12345\nnodes { 1\n( 1 0 0 0 ) -1 0\n}\n";
    koCollisionModelLocal* world =
        Build(BoxAt(-128, 0, 0, -64, 64, 64) + BoxAt(0, 0, 0, 64, 64, 64), true, proc);
    ASSERT_NE(world, nullptr);
    EXPECT_STREQ(world->GetName(), "worldMap");
    // The first box lies wholly in solid space, and the second one's face on
    // the node plane at x = 0 faces back into the solid side.
    EXPECT_EQ(world->numRemovedPolygons, 7);
    EXPECT_EQ(world->numPolygons, 5);
    for (int t = 0; t < world->numTokens; t++) {
        EXPECT_GE(world->polygonTable[t]->bounds[0][0], 0.0f);
    }
    EXPECT_EQ(world->numBrushes, 2);
}

// A world file whose node block is damaged abandons the map's load with the
// engine error, rather than building the world without its void test. The
// error names the file's full path, as for any file a lexer reads.
TEST_F(CollisionBuildTest, ADamagedWorldFileAbandonsTheLoad) {
    const char* proc = "PROC \"4\" 12345\nnodes { 1\n( 1 0 0 0 ) -1 x\n}\n";
    fs.fullPaths["maps/build.proc"] = "/games/base/maps/build.proc";
    EXPECT_THROW(Build(BoxAt(-128, 0, 0, -64, 64, 64), true, proc), koException);
    fs.fullPaths.clear();
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0].rfind("file /games/base/maps/build.proc, line 3: ", 0), 0u)
        << services.common.errors[0];
    EXPECT_EQ(cm.numModels, 0);
    EXPECT_EQ(fs.files.count("maps/build.cm"), 0u);
}

TEST_F(CollisionBuildTest, ProcFileHeaders) {
    fs.Put("maps/build.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/build.map");
    cm.LoadMap(map.get(), false);
    // A bad head is a message and no tree; a bad token or count inside is an
    // engine error naming the file and line.
    struct Case {
        const char* text;
        bool nodes;
        bool error;
        const char* message;
    } cases[] = {
        {"mapProcFile003\nnodes { 1 ( 1 0 0 0 ) -1 0 }\n", true, false, ""},
        {"PROC \"4\" 99\nmodel { \"m\" 0 }\nshadowModel { x }\nnodes { 1 ( 1 0 0 0 ) -1 0 }\n", true, false,
         ""},
        {"PROC \"3\" 99\nnodes { 1 ( 1 0 0 0 ) -1 0 }\n", false, false, "bad version '3' instead of '4'"},
        {"mapProcFile002\n", false, false, "bad id 'mapProcFile002' (expected 'PROC' or 'mapProcFile003')"},
        {"", false, false, "Invalid EOF in world file"},
        {"mapProcFile003\nnodes { -1 }\n", false, true,
         "file maps/x.proc, line 2: ParseProcNodes: bad numProcNodes"},
        // Children out of range, a cycle back to the root, a shared child.
        {"mapProcFile003\nnodes { 2 ( 1 0 0 0 ) 2 0 ( 1 0 0 0 ) -1 0 }\n", false, true, "bad child 2"},
        {"mapProcFile003\nnodes { 2 ( 1 0 0 0 ) 1 0 ( 1 0 0 0 ) 0 1 }\n", false, true, "bad child 1"},
        {"mapProcFile003\nnodes { 3 ( 1 0 0 0 ) 1 2 ( 1 0 0 0 ) 2 0 ( 1 0 0 0 ) -1 0 }\n", false, true,
         "bad child 2"},
        {"mapProcFile003\nnodes { 5 ( 1 0 0 0 ) -1 0 }\n", false, true, "bad numProcNodes"},
        {"mapProcFile003\nnodes { 2 ( 1 0 0 0 ) -1 0 }                          \n", false, true, "expected"},
        {"mapProcFile003\nfoo { }\n", false, true,
         "file maps/x.proc, line 2: koCollisionModelManagerLocal::LoadProcBSP: bad token \"foo\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        services.common.Clear();
        cm.FreeProcNodes();
        if (c.error) {
            EXPECT_THROW(cm.LoadProcBSPText(c.text, static_cast<int>(strlen(c.text)), "maps/x.proc"),
                         koException);
            ASSERT_EQ(services.common.errors.size(), 1u);
            EXPECT_NE(services.common.errors[0].find(c.message), std::string::npos)
                << services.common.errors[0];
        } else {
            cm.LoadProcBSPText(c.text, static_cast<int>(strlen(c.text)), "maps/x.proc");
            EXPECT_TRUE(services.common.errors.empty());
            EXPECT_NE(Printed().find(c.message), std::string::npos) << Printed();
        }
        EXPECT_TRUE(services.common.warnings.empty());
        EXPECT_EQ(cm.procNodes != nullptr, c.nodes);
    }
    cm.FreeProcNodes();
}

TEST_F(CollisionBuildTest, VoidTestOnPlanesAndAcrossAreas) {
    fs.Put("maps/build.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/build.map");
    cm.LoadMap(map.get(), false);
    const char* proc = "mapProcFile003\nnodes { 2\n( 1 0 0 0 ) 1 0\n( 0 1 0 0 ) -1 0\n}\n";
    ASSERT_TRUE(cm.LoadProcBSPText(proc, static_cast<int>(strlen(proc)), "maps/x.proc"));
    auto square = [](float x0, float y0, float x1, float y1) {
        koFixedWinding w;
        w.AddPoint(koVec3(x0, y0, 0));
        w.AddPoint(koVec3(x1, y0, 0));
        w.AddPoint(koVec3(x1, y1, 0));
        w.AddPoint(koVec3(x0, y1, 0));
        return w;
    };
    const koPlane up(0, 0, 1, 0);
    EXPECT_TRUE(cm.ChoppedAwayByProcBSP(square(-64, 0, -32, 32), up, 1));
    EXPECT_FALSE(cm.ChoppedAwayByProcBSP(square(-64, 0, -32, 32), up, 4))
        << "only solid polygons are dropped";
    EXPECT_FALSE(cm.ChoppedAwayByProcBSP(square(32, 32, 64, 64), up, 1));
    // Crossing a node with an area child keeps the winding.
    EXPECT_FALSE(cm.ChoppedAwayByProcBSP(square(32, -64, 64, 1), up, 1));
    // Lying on the x = 0 plane: the normal picks the side.
    koFixedWinding onPlane;
    onPlane.AddPoint(koVec3(0, 8, 0));
    onPlane.AddPoint(koVec3(0, 16, 0));
    onPlane.AddPoint(koVec3(0, 16, 8));
    EXPECT_FALSE(cm.ChoppedAwayByProcBSP(onPlane, koPlane(1, 0, 0, 0), 1));
    EXPECT_TRUE(cm.ChoppedAwayByProcBSP(onPlane, koPlane(-1, 0, 0, 0), 1));
    cm.FreeProcNodes();
    EXPECT_FALSE(cm.ChoppedAwayByProcBSP(square(-64, 0, -32, 32), up, 1));
}

TEST_F(CollisionBuildTest, CoplanarTrianglesMergeAndDiagonalDisappears) {
    fs.Put("maps/build.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/build.map");
    cm.LoadMap(map.get(), false);
    cm.SetupHash();
    koCollisionModelLocal* model = cm.AllocModel();
    model->node = cm.AllocNode(model, 8);
    model->node->planeType = -1;
    model->numNodes = 1;
    model->maxVertices = 4;
    model->maxEdges = 6;
    model->vertices = static_cast<cm_vertex_s*>(Mem_ClearedAlloc(4 * sizeof(cm_vertex_s)));
    model->edges = static_cast<cm_edge_s*>(Mem_ClearedAlloc(6 * sizeof(cm_edge_s)));
    cm.ResizeHash(4, 6);
    koBounds bounds(koVec3(0, 0, 0), koVec3(64, 64, 0));
    cm.ClearHash(bounds);
    const koMaterial* material = declManager->FindMaterial("textures/test/wall");
    const koPlane up(0, 0, 1, 0);
    koFixedWinding a;
    a.AddPoint(koVec3(0, 0, 0));
    a.AddPoint(koVec3(64, 0, 0));
    a.AddPoint(koVec3(64, 64, 0));
    koFixedWinding b;
    b.AddPoint(koVec3(0, 0, 0));
    b.AddPoint(koVec3(64, 64, 0));
    b.AddPoint(koVec3(0, 64, 0));
    cm.numModels = 1;  // not the world: no void test
    cm.CreatePolygon(model, &a, up, material, 0);
    cm.CreatePolygon(model, &b, up, material, 0);
    cm.numModels = 0;
    EXPECT_EQ(model->numPolygons, 2);
    cm.FinishModel(model);
    EXPECT_EQ(model->numPolygons, 1);
    EXPECT_EQ(model->numMergedPolygons, 1);
    EXPECT_EQ(model->numEdges, 5) << "four outline edges and edge 0";
    ASSERT_EQ(model->numTokens, 1);
    EXPECT_EQ(model->polygonTable[0]->numEdges, 4);
    // An edge used once gets the outward normal in the polygon's plane.
    for (int e = 1; e < model->numEdges; e++) {
        EXPECT_FLOAT_EQ(model->edges[e].normal.Length(), 1.0f);
        EXPECT_EQ(model->edges[e].normal.z, 0.0f);
    }
    cm.FreeModel(model);
}

TEST_F(CollisionBuildTest, InsideCornerEdgeIsInternal) {
    // A floor slab and a wall standing on it: where the wall meets the floor
    // the angle is concave, so that edge is internal; the box edges are not.
    koCollisionModelLocal* model = Build(BoxAt(0, 0, 0, 256, 256, 16) + BoxAt(0, 0, 16, 16, 256, 128));
    ASSERT_NE(model, nullptr);
    EXPECT_GT(model->numInternalEdges, 0);
    int insideCorner = 0, outsideCorner = 0;
    for (int e = 1; e < model->numEdges; e++) {
        const koVec3& s = model->vertices[model->edges[e].vertexNums[0]].point;
        const koVec3& t = model->vertices[model->edges[e].vertexNums[1]].point;
        if (s.z != 16.0f || t.z != 16.0f || s.x != t.x) {
            continue;
        }
        if (s.x == 16.0f) {
            insideCorner++;
            EXPECT_TRUE(model->edges[e].isInternal) << "the wall's foot";
        } else if (s.x == 256.0f) {
            outsideCorner++;
            EXPECT_FALSE(model->edges[e].isInternal) << "the floor's far edge";
        }
    }
    EXPECT_EQ(insideCorner, 1);
    EXPECT_EQ(outsideCorner, 1);
}

TEST_F(CollisionBuildTest, ClipSurfacesOfAWorldModelBecomeAnInlinedModel) {
    fs.Put("maps/build.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/build.map");
    cm.LoadMap(map.get(), false);
    // A drawn surface (clip number 0) and a clip square of two triangles.
    const char* block =
        "{ \"_area0\" 2\n"
        "{ 0 \"textures/test/wall\" 3 3\n( 0 0 0 0 0 0 0 1 ) ( 8 0 0 0 0 0 0 1 ) ( 8 8 0 0 0 0 0 1 )\n0 1 "
        "2\n}\n"
        "{ 1 \"textures/test/wall\" 4 6\n( 0 0 0 0 0 0 0 1 ) ( 64 0 0 0 0 0 0 1 ) ( 64 64 0 0 0 0 0 1 ) "
        "( 0 64 0 0 0 0 0 1 )\n0 2 1 0 3 2\n}\n}\n";
    cm.SetupHash();
    koLexer src(block, static_cast<int>(strlen(block)), "maps/x.proc", LEXOPT_ERRORS_AS_WARNINGS);
    cm.CheckProcModelSurfClip(false, &src);
    ASSERT_EQ(cm.numInlinedProcClipModels, 1);
    koCollisionModel* clip = cm.GetCollisionModel(1);
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip->GetName(), "inlined_proc_clip_0");
    EXPECT_EQ(static_cast<koCollisionModelLocal*>(clip)->numPolygons, 1);
    EXPECT_EQ(cm.numModels, 0) << "the count moves past the slot when the world model is stored";

    // Without clip numbers nothing is taken.
    const char* unnumbered =
        "{ \"_area0\" 1\n{ \"textures/test/wall\" 3 3\n( 0 0 0 0 0 0 0 1 ) "
        "( 8 0 0 0 0 0 0 1 ) ( 8 8 0 0 0 0 0 1 )\n0 1 2\n}\n}\n";
    koLexer src2(unnumbered, static_cast<int>(strlen(unnumbered)), "maps/x.proc", LEXOPT_ERRORS_AS_WARNINGS);
    cm.CheckProcModelSurfClip(true, &src2);
    EXPECT_EQ(cm.numInlinedProcClipModels, 1);
    EXPECT_FALSE(src2.HadError());
    cm.ShutdownHash();
    cm.FreeModel(clip);
}

// A render model of one surface: two triangles of a square, wound so that
// they face up.
koDrawVert squareVerts[4];
const int squareIndexes[6] = {0, 2, 1, 0, 3, 2};
const koMaterial* squareMaterial = nullptr;
koRenderModel* const fakeRenderModel = reinterpret_cast<koRenderModel*>(0x1000);

class FakeModelManager : public koRenderModelManager {
public:
    void Init() override {}
    void Shutdown() override {}
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    int CountPendingLevelLoads() const override { return 0; }
    koRenderModel* AllocModel() override { return nullptr; }
    void FreeModel(koRenderModel*) override {}
    koRenderModel* FindModel(const char* name) override { return CheckModel(name); }
    koRenderModel* CheckModel(const char* name) override {
        return koStr::Icmp(name, "models/square.ase") == 0 ? fakeRenderModel : nullptr;
    }
    koRenderModel* DefaultModel() override { return nullptr; }
    void AddModel(koRenderModel*) override {}
    void RemoveModel(koRenderModel*) override {}
    void ReloadModels(bool) override {}
    void WritePrecacheCommands(koFile*) override {}
    void FreeModelVertexCaches() override {}
    void PrintMemInfo(MemInfo_t*) override {}
};

TEST_F(CollisionBuildTest, RenderModelTrianglesBecomeAModel) {
    const koVec3 corners[4] = {koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(64, 64, 0), koVec3(0, 64, 0)};
    for (int i = 0; i < 4; i++) {
        squareVerts[i] = koDrawVert();
        squareVerts[i].position = corners[i];
    }
    squareMaterial = declManager->FindMaterial("textures/test/wall");
    FakeModelManager manager;
    koRenderModelManager* savedManager = renderModelManager;
    const cm_renderModelAccess_t savedAccess = cm_renderModelAccess;
    renderModelManager = &manager;
    cm_renderModelAccess.find = [](const char* name) {
        return renderModelManager->CheckModel(name) != nullptr ? renderModelManager->FindModel(name)
                                                               : nullptr;
    };
    cm_renderModelAccess.bounds = [](koRenderModel*, koBounds& b) {
        b = koBounds(koVec3(0, 0, 0), koVec3(64, 64, 0));
    };
    cm_renderModelAccess.numSurfaces = [](koRenderModel*) { return 1; };
    cm_renderModelAccess.surface = [](koRenderModel*, int, cm_renderSurface_t& s) {
        s.material = squareMaterial;
        s.verts = squareVerts;
        s.numVerts = 4;
        s.indexes = squareIndexes;
        s.numIndexes = 6;
        return true;
    };
    fs.Put("maps/build.map", "Version 3\n");
    std::unique_ptr<koMapFile> map = ParseMap("maps/build.map");
    cm.LoadMap(map.get(), false);
    services.common.printed.clear();
    EXPECT_EQ(cm.LoadModel(nullptr, "models/square.ase", true), nullptr) << "render models are not precached";
    koCollisionModel* model = cm.LoadModel(nullptr, "models/square.ase", false);
    EXPECT_EQ(cm.LoadModel(nullptr, "models/square.md5mesh", false), nullptr);
    renderModelManager = savedManager;
    cm_renderModelAccess = savedAccess;
    ASSERT_NE(model, nullptr);
    EXPECT_NE(Printed().find("loaded collision model models/square.ase\n"), std::string::npos) << Printed();
    koCollisionModelLocal* local = static_cast<koCollisionModelLocal*>(model);
    EXPECT_EQ(local->numPolygons, 1);
    ASSERT_EQ(local->numTokens, 1);
    EXPECT_EQ(local->polygonTable[0]->plane.Normal(), koVec3(0, 0, 1));
    EXPECT_EQ(cm.numModels, 1);
}

// Two managers build on two threads at once: each keeps its own hashes and
// winding lists, so both give what one gives alone.
TEST_F(CollisionBuildTest, TwoManagersBuildOnTwoThreadsAsOneAlone) {
    std::string brushes;
    for (int i = 0; i < 12; i++) {
        brushes += BoxAt(i * 48.0f, 0, 0, i * 48.0f + 64, 64, 64 + i * 8.0f);
    }
    koCollisionModelLocal* built = Build(brushes);
    ASSERT_NE(built, nullptr);
    auto summary = [](const koCollisionModelLocal* m) {
        std::ostringstream s;
        s << m->numVertices << " " << m->numEdges << " " << m->numPolygons << " " << m->numBrushes << " "
          << m->numRemovedPolygons << " " << m->numMergedPolygons << " " << m->bounds[1].z;
        return s.str();
    };
    const std::string alone = summary(built);
    const koMapEntity* entity = mapFile->GetEntity(1);

    std::string got[2];
    auto work = [&](int t) {
        koCollisionModelManagerLocal manager;
        manager.SetupHash();
        for (int i = 0; i < 4 && got[t].empty(); i++) {
            koCollisionModelLocal* model = manager.CollisionModelForMapEntity(entity);
            const std::string s = model != nullptr ? summary(model) : "none";
            if (s != alone) {
                got[t] = s;
            }
            manager.FreeModel(model);
        }
        if (got[t].empty()) {
            got[t] = alone;
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(got[0], alone);
    EXPECT_EQ(got[1], alone);
}

}  // namespace
