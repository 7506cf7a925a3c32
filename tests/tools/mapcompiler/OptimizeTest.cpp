#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "MapFixture.h"
#include "support/RecordingGLDispatch.h"
#include "support/RecordingRenderSystem.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Optimize.h"

namespace {

class OptimizeTest : public MapCompilerTest {
protected:
    void SetUp() override {
        MapCompilerTest::SetUp();
        planeNum = FindFloatPlane(koPlane(0, 0, 1, 0));
    }
    void TearDown() override {
        FreeOptimizeGroups(groups);
        MapCompilerTest::TearDown();
    }
    static void FreeOptimizeGroups(optimizeGroup_s* g) {
        while (g != nullptr) {
            optimizeGroup_s* next = g->next;
            FreeTriList(g->tris);
            Mem_Free(g);
            g = next;
        }
    }

    optimizeGroup_s* NewGroup() {
        optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        g->planeNum = planeNum;
        g->material = mats.solid();
        g->next = groups;
        groups = g;
        return g;
    }
    // A triangle on z = 0 wound to face +z, whatever order the corners come in.
    static void AddTri(optimizeGroup_s* g, koVec3 a, koVec3 b, koVec3 c, bool faceUp = true) {
        mapTri_s* t = AllocTri();
        t->material = g->material;
        t->verts[0].position = a;
        t->verts[1].position = b;
        t->verts[2].position = c;
        koPlane p;
        PlaneForTri(t, p);
        if ((p.Normal().z > 0) != faceUp) {
            std::swap(t->verts[1], t->verts[2]);
        }
        t->next = g->tris;
        g->tris = t;
    }
    static double Area(const mapTri_s* list) {
        double a = 0;
        for (const mapTri_s* t = list; t != nullptr; t = t->next) {
            a += MapTriArea(t);
        }
        return a;
    }
    void ExpectFacesPlane(const optimizeGroup_s* g) {
        for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
            koPlane p;
            PlaneForTri(t, p);
            EXPECT_GT(p.Normal() * dmapGlobals.planes[g->planeNum].Normal(), 0.99f);
            EXPECT_EQ(t->planeNum, g->planeNum);
        }
    }

    int planeNum = 0;
    optimizeGroup_s* groups = nullptr;
};

TEST_F(OptimizeTest, SquaresBecomeTwoTrianglesWithTheSameArea) {
    // Two triangles; three meeting at the midpoint of one side; a fan of
    // four around the centre; an L of two squares split at a t-junction.
    struct Case {
        const char* name;
        std::vector<std::vector<koVec3>> tris;
        int expected;
    };
    const std::vector<Case> cases = {
        {"two", {{{0, 0, 0}, {64, 0, 0}, {64, 64, 0}}, {{0, 0, 0}, {64, 64, 0}, {0, 64, 0}}}, 2},
        {"three",
         {{{0, 0, 0}, {32, 0, 0}, {0, 64, 0}},
          {{32, 0, 0}, {64, 64, 0}, {0, 64, 0}},
          {{32, 0, 0}, {64, 0, 0}, {64, 64, 0}}},
         2},
        {"fan",
         {{{0, 0, 0}, {64, 0, 0}, {32, 32, 0}},
          {{64, 0, 0}, {64, 64, 0}, {32, 32, 0}},
          {{64, 64, 0}, {0, 64, 0}, {32, 32, 0}},
          {{0, 64, 0}, {0, 0, 0}, {32, 32, 0}}},
         2},
        {"L",
         {{{0, 0, 0}, {64, 0, 0}, {64, 64, 0}},
          {{0, 0, 0}, {64, 64, 0}, {0, 64, 0}},
          {{64, 0, 0}, {128, 0, 0}, {128, 32, 0}},
          {{64, 0, 0}, {128, 32, 0}, {64, 32, 0}}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        optimizeGroup_s* g = NewGroup();
        for (const auto& t : c.tris) {
            AddTri(g, t[0], t[1], t[2]);
        }
        const double areaIn = Area(g->tris);
        OptimizeGroupList(g);
        EXPECT_EQ(CountTriList(g->tris), c.expected);
        EXPECT_NEAR(Area(g->tris), areaIn, 0.01);
        EXPECT_EQ(g->optimizedTris, nullptr);
        ExpectFacesPlane(g);
        FreeOptimizeGroups(groups);
        groups = nullptr;
    }
    EXPECT_EQ(services.common.warnings.size(), 0u);
}

TEST_F(OptimizeTest, LargeGridWithAHoleKeepsItsRegion) {
    // Enough edges that new ones are tested through the edge grid.
    optimizeGroup_s* g = NewGroup();
    for (int y = 0; y < 12; y++) {
        for (int x = 0; x < 12; x++) {
            if (x >= 4 && x < 8 && y >= 4 && y < 8) {
                continue;
            }
            const float x0 = x * 16.0f, y0 = y * 16.0f;
            AddTri(g, koVec3(x0, y0, 0), koVec3(x0 + 16, y0, 0), koVec3(x0 + 16, y0 + 16, 0));
            AddTri(g, koVec3(x0, y0, 0), koVec3(x0 + 16, y0 + 16, 0), koVec3(x0, y0 + 16, 0));
        }
    }
    OptimizeGroupList(g);
    // A square ring between two outlines of four corners each.
    EXPECT_EQ(CountTriList(g->tris), 8);
    EXPECT_NEAR(Area(g->tris), 192.0 * 192.0 - 64.0 * 64.0, 0.01);
    for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
        const koVec3 c = (t->verts[0].position + t->verts[1].position + t->verts[2].position) / 3.0f;
        EXPECT_FALSE(c.x > 64 && c.x < 128 && c.y > 64 && c.y < 128) << c.x << " " << c.y;
    }
    ExpectFacesPlane(g);
}

TEST_F(OptimizeTest, ColinearBoundaryVertexRemovedOnlyWhenClose) {
    // A square whose top side bends out at its middle by the offset.
    for (float off : {0.05f, 0.2f}) {
        SCOPED_TRACE(off);
        optimizeGroup_s* g = NewGroup();
        const koVec3 bend(32, 64 + off, 0);
        AddTri(g, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(64, 64, 0));
        AddTri(g, koVec3(0, 0, 0), koVec3(64, 64, 0), bend);
        AddTri(g, koVec3(0, 0, 0), bend, koVec3(0, 64, 0));
        OptimizeGroupList(g);
        bool bendKept = false;
        for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
            for (const koDrawVert& v : t->verts) {
                bendKept |= v.position.y > 64.01f;
            }
        }
        EXPECT_EQ(bendKept, off > 0.1f);
        EXPECT_EQ(CountTriList(g->tris), off > 0.1f ? 3 : 2);
        ExpectFacesPlane(g);
        FreeOptimizeGroups(groups);
        groups = nullptr;
    }
}

TEST_F(OptimizeTest, CrossingTrianglesMeetAtAnInterpolatedVertex) {
    dmapGlobals.noTJunc = true;
    optimizeGroup_s* g = NewGroup();
    // Two triangles overlapping in a diamond; edges cross at (32, 16) etc.
    AddTri(g, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(32, 48, 0));
    AddTri(g, koVec3(0, 32, 0), koVec3(32, -16, 0), koVec3(64, 32, 0));
    for (mapTri_s* t = g->tris; t != nullptr; t = t->next) {
        for (koDrawVert& v : t->verts) {
            v.texCoord.Set(v.position.x / 64.0f, 0.5f);
            v.normal.Set(0, 0, 1);
            v.color[0] = 200;
            v.tangents[0].Set(1, 0, 0);
        }
    }
    OptimizeGroupList(g);
    ASSERT_NE(g->tris, nullptr);
    bool sawCrossing = false;
    for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
        for (const koDrawVert& v : t->verts) {
            if (v.color[0] == 0) {
                sawCrossing = true;
                EXPECT_EQ(v.tangents[0], koVec3(0, 0, 0));
                EXPECT_NEAR(v.texCoord.x, v.position.x / 64.0f, 1e-4f);
                EXPECT_NEAR(v.texCoord.y, 0.5f, 1e-5f);
                EXPECT_NEAR(v.normal.z, 1.0f, 1e-4f);
            }
        }
    }
    EXPECT_TRUE(sawCrossing);
    ExpectFacesPlane(g);
}

TEST_F(OptimizeTest, BackwardsInputAndSamePositionVertices) {
    dmapGlobals.noTJunc = true;
    optimizeGroup_s* g = NewGroup();
    AddTri(g, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(64, 64, 0));
    // Same projected corners, but higher; listed before the flat one (lists
    // grow at the head), so its corners win where they coincide.
    AddTri(g, koVec3(0, 0, 5), koVec3(64, 64, 5), koVec3(0, 64, 5));
    AddTri(g, koVec3(200, 0, 0), koVec3(264, 0, 0), koVec3(264, 64, 0), false);
    OptimizeGroupList(g);
    EXPECT_NE(Printed().find("WARNING: backwards triangle in input!\n"), std::string::npos);
    EXPECT_EQ(CountTriList(g->tris), 2);
    for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
        for (const koDrawVert& v : t->verts) {
            EXPECT_LT(v.position.x, 100.0f);
            const bool onlyFlat = v.position.x == 64.0f && v.position.y == 0.0f;
            EXPECT_EQ(v.position.z, onlyFlat ? 0.0f : 5.0f) << v.position.x << " " << v.position.y;
        }
    }
}

// A floor of cells, some missing, some cut into three triangles, some
// overlapped by a skewed triangle whose edges cross the cell's: the crossing
// vertices lie within rounding of other edges' lines. Drawn from a fixed
// sequence, the twentieth such floor; a float crossing test alone took
// disjoint segments there for crossing ones and left holes in the floor.
TEST_F(OptimizeTest, OverlappingTrianglesKeepTheRegionTheyCover) {
    uint32_t seed = 777;
    const auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    std::vector<std::array<koVec3, 3>> input;
    int cells = 0;
    float step = 0;
    for (int floor = 0; floor < 20; floor++) {
        input.clear();
        cells = 4 + next(20);
        step = next(3) == 0 ? (1 + next(64)) / 32.0f : static_cast<float>(1 + next(16));
        for (int y = 0; y < cells; y++) {
            for (int x = 0; x < cells; x++) {
                if (next(7) == 0) {
                    continue;
                }
                const float x0 = x * step, y0 = y * step, x1 = x0 + step, y1 = y0 + step;
                if (next(3) == 0) {
                    const float mx = (x0 + x1) / 2;
                    input.push_back({koVec3(x0, y0, 0), koVec3(mx, y0, 0), koVec3(x0, y1, 0)});
                    input.push_back({koVec3(mx, y0, 0), koVec3(x1, y1, 0), koVec3(x0, y1, 0)});
                    input.push_back({koVec3(mx, y0, 0), koVec3(x1, y0, 0), koVec3(x1, y1, 0)});
                } else if (next(4) == 0) {
                    input.push_back({koVec3(x0, y0, 0), koVec3(x1, y1, 0), koVec3(x0, y1, 0)});
                    input.push_back({koVec3(x0 + step * 0.3f, y0 - step * 0.2f, 0), koVec3(x1, y0, 0),
                                     koVec3(x0 + step * 0.5f, y1, 0)});
                } else {
                    input.push_back({koVec3(x0, y0, 0), koVec3(x1, y1, 0), koVec3(x0, y1, 0)});
                    input.push_back({koVec3(x0, y0, 0), koVec3(x1, y0, 0), koVec3(x1, y1, 0)});
                }
            }
        }
    }
    optimizeGroup_s* g = NewGroup();
    for (const auto& t : input) {
        AddTri(g, t[0], t[1], t[2]);
    }
    OptimizeGroupList(groups);

    const auto covered = [](const std::vector<std::array<koVec3, 3>>& tris, double x, double y) {
        for (const auto& t : tris) {
            double d[3];
            for (int i = 0; i < 3; i++) {
                const koVec3& a = t[i];
                const koVec3& b = t[(i + 1) % 3];
                d[i] = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
            }
            if ((d[0] >= 0 && d[1] >= 0 && d[2] >= 0) || (d[0] <= 0 && d[1] <= 0 && d[2] <= 0)) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::array<koVec3, 3>> output;
    for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
        output.push_back({t->verts[0].position, t->verts[1].position, t->verts[2].position});
    }
    // samples off the cell lines over the floor and a cell around it
    int missing = 0, added = 0;
    const double extent = (cells + 2) * static_cast<double>(step);
    for (int i = 0; i < 300; i++) {
        for (int j = 0; j < 300; j++) {
            const double x = -step + (i + 0.37) * extent / 300;
            const double y = -step + (j + 0.61) * extent / 300;
            const bool in = covered(input, x, y);
            const bool out = covered(output, x, y);
            missing += in && !out;
            added += out && !in;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(added, 0);
}

TEST_F(OptimizeTest, TooManyVertexesStopTheCompile) {
    dmapGlobals.noTJunc = true;
    optimizeGroup_s* g = NewGroup();
    const int numTris = MAX_OPT_VERTEXES / 3 + 1;
    for (int i = 0; i < numTris; i++) {
        const float x = static_cast<float>(i % 256) * 4.0f;
        const float y = static_cast<float>(i / 256) * 4.0f;
        AddTri(g, koVec3(x, y, 0), koVec3(x + 1, y, 0), koVec3(x, y + 1, 0));
    }
    EXPECT_THROW(OptimizeGroupList(groups), koException);
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_EQ(services.common.errors.back(), "MAX_OPT_VERTEXES");
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(OptimizeTest, ResultsBlockPrintedWithoutVerboseAndNothingForNoGroups) {
    OptimizeGroupList(nullptr);
    EXPECT_EQ(Printed(), "");
    optimizeGroup_s* g = NewGroup();
    AddTri(g, koVec3(0, 0, 0), koVec3(32, 0, 0), koVec3(0, 64, 0));
    AddTri(g, koVec3(32, 0, 0), koVec3(64, 64, 0), koVec3(0, 64, 0));
    AddTri(g, koVec3(32, 0, 0), koVec3(64, 0, 0), koVec3(64, 64, 0));
    OptimizeGroupList(g);
    EXPECT_EQ(Printed(),
              "----- OptimizeAreaGroups Results -----\n     3 tris in\n     2 tris after edge removal "
              "optimization\n     2 tris after final t junction fixing\n");
}

// "dmap draw" through the drawer start-up installs: with a window each step
// is drawn in immediate mode over the group's region, its GL state saved and
// put back, and the compile comes out as without drawing; without a window
// nothing reaches GL.
TEST_F(OptimizeTest, DrawOptionDrawsTheStepsInImmediateModeOnlyWithAWindow) {
    ASSERT_NE(optDrawHooks, nullptr);
    koRecordingRenderSystem rs;
    rs.screenWidth = 800;
    rs.screenHeight = 600;
    const auto optimizeSquare = [&] {
        FreeOptimizeGroups(groups);
        groups = nullptr;
        optimizeGroup_s* g = NewGroup();
        AddTri(g, koVec3(0, 0, 0), koVec3(32, 0, 0), koVec3(0, 64, 0));
        AddTri(g, koVec3(32, 0, 0), koVec3(64, 64, 0), koVec3(0, 64, 0));
        AddTri(g, koVec3(32, 0, 0), koVec3(64, 0, 0), koVec3(64, 64, 0));
        OptimizeGroupList(g);
        return CountTriList(g->tris);
    };
    dmapGlobals.drawflag = true;

    koRecordingGLDispatch gl;
    rs.openGLRunning = false;
    EXPECT_FALSE(optDrawHooks->CanDraw());
    EXPECT_EQ(optimizeSquare(), 2);
    EXPECT_TRUE(gl.calls.empty()) << gl.Text();

    rs.openGLRunning = true;
    EXPECT_TRUE(optDrawHooks->CanDraw());
    EXPECT_EQ(optimizeSquare(), 2);
    ASSERT_FALSE(gl.calls.empty());

    // Every primitive: state and matrices saved, the region (the group's
    // bounds and 2 more) fitted to the whole window, drawn to the visible
    // buffer, flushed, and everything put back.
    const size_t primitives = gl.Named("Begin").size();
    EXPECT_GT(primitives, 5u);
    for (const char* name : {"End", "Flush", "PushAttrib", "PopAttrib", "Ortho", "DrawBuffer", "Viewport"}) {
        EXPECT_EQ(gl.Named(name).size(), primitives) << name;
    }
    EXPECT_EQ(gl.Named("PushMatrix").size(), 2 * primitives);
    EXPECT_EQ(gl.Named("PopMatrix").size(), 2 * primitives);
    // the square projected into the plane's axes, whatever their signs
    const koBounds& region = dmapGlobals.drawRegion;
    EXPECT_FLOAT_EQ(region[1].x - region[0].x, 68.0f);
    EXPECT_FLOAT_EQ(region[1].y - region[0].y, 68.0f);
    EXPECT_EQ(gl.Named("Ortho")[0].args,
              (std::vector<double>{region[0].x, region[1].x, region[0].y, region[1].y, -1, 1}));
    EXPECT_EQ(gl.Named("DrawBuffer")[0].args, std::vector<double>{GL_FRONT});
    EXPECT_EQ(gl.Named("Viewport")[0].args, (std::vector<double>{0, 0, 800, 600}));

    // The first primitive is the outline of the original edges, each a line
    // from red to black; points, lines and filled triangles all appear, and
    // every vertex lies in the region.
    std::vector<std::string> sequence;
    std::map<double, int> modes;
    bool inside = true;
    for (const koGLCall& c : gl.calls) {
        if (!strcmp(c.name, "Begin")) {
            modes[c.args[0]]++;
        }
        if (!strcmp(c.name, "Vertex2f")) {
            inside = inside && c.args[0] >= region[0].x && c.args[0] <= region[1].x &&
                     c.args[1] >= region[0].y && c.args[1] <= region[1].y;
        }
    }
    EXPECT_TRUE(inside);
    EXPECT_GT(modes[GL_LINES], 0);
    EXPECT_GT(modes[GL_POINTS], 0);
    EXPECT_GT(modes[GL_TRIANGLES], 0);
    const std::string text = gl.Text();
    const size_t firstBegin = text.find("Begin(" + std::to_string(GL_LINES) + ")");
    ASSERT_NE(firstBegin, std::string::npos);
    EXPECT_EQ(text.find("Begin(", 0), firstBegin);
    const size_t firstColor = text.find("Color3f(", firstBegin);
    EXPECT_EQ(text.substr(firstColor, 14), "Color3f(1, 0, ");
    EXPECT_NE(text.find("Color3f(0, 0, 0)", firstColor), std::string::npos);
    dmapGlobals.drawflag = false;
}

}  // namespace

// The coincident sides of stacked brushes: each triangle covers the whole
// group, and listing each in every cell of the cover test took the square of
// their number.
TEST_F(OptimizeTest, CoincidentTrianglesAreListedInFewCells) {
    optimizeGroup_s* g = NewGroup();
    const int copies = 400;
    for (int i = 0; i < copies; i++) {
        AddTri(g, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(64, 64, 0));
        AddTri(g, koVec3(0, 0, 0), koVec3(64, 64, 0), koVec3(0, 64, 0));
    }
    const long long before = c_optCoverListings;
    OptimizeGroupList(groups);
    EXPECT_LE(c_optCoverListings - before, 16LL * 2 * copies);
    EXPECT_EQ(CountTriList(g->tris), 2);
    EXPECT_NEAR(Area(g->tris), 64.0 * 64.0, 0.01);
    ExpectFacesPlane(g);
}

// Strips side by side, each a long thin parallelogram leaning across the
// group, as the faces of brushes nested in one another make: the box of
// each strip's long edges reaches most of the group. Listing each edge in
// every cell its box reaches took the square of their number, gigabytes for
// two hundred nested brushes.
TEST_F(OptimizeTest, EdgesSpanningTheGroupAreListedInFewCells) {
    optimizeGroup_s* g = NewGroup();
    const int strips = 200;
    for (int i = 0; i < strips; i++) {
        const float x = 8.0f * static_cast<float>(i);
        AddTri(g, koVec3(x, 0, 0), koVec3(x + 8, 0, 0), koVec3(x + 1608, 200, 0));
        AddTri(g, koVec3(x, 0, 0), koVec3(x + 1608, 200, 0), koVec3(x + 1600, 200, 0));
    }
    const double area = Area(g->tris);
    const long long before = c_optEdgeListings;
    OptimizeGroupList(groups);
    EXPECT_NEAR(Area(g->tris), area, 0.5);
    // about three edges a strip, each in at most 36 cells
    EXPECT_LE(c_optEdgeListings - before, 40LL * 3 * strips);
    ExpectFacesPlane(g);
}
