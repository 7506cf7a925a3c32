#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MapFixture.h"
#include "renderer/models/tr_trisurf.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/ShadowOptimize.h"

namespace {

// Casters below a light at height 100, shadows projected onto z = 0.
class ShadowOptimizeTest : public MapCompilerTest {
protected:
    void TearDown() override {
        Release();
        MapCompilerTest::TearDown();
    }
    void Release() {
        if (result.verts != nullptr) {
            Mem_Free(result.verts);
        }
        if (result.indexes != nullptr) {
            Mem_Free(result.indexes);
        }
        result = shadowOptResult_t{};
    }

    // A triangle given in the order that faces the light from above.
    void Caster(koVec3 a, koVec3 b, koVec3 c) {
        for (const koVec3& v : {a, b, c}) {
            indexes.push_back(static_cast<int>(verts.size()));
            verts.emplace_back(v.x, v.y, v.z, 1.0f);
        }
    }
    // A square at height z over [x0, x1] x [y0, y1], as two triangles that
    // share a diagonal.
    void Square(float x0, float y0, float x1, float y1, float z) {
        Caster(koVec3(x0, y0, z), koVec3(x0, y1, z), koVec3(x1, y1, z));
        Caster(koVec3(x0, y0, z), koVec3(x1, y1, z), koVec3(x1, y0, z));
    }
    void Run(int level) {
        Release();
        dmapGlobals.shadowOpt = level;
        services.common.printed.clear();
        result = SuperOptimizeOccluders(verts.data(), indexes.data(), static_cast<int>(indexes.size()),
                                        koPlane(0, 0, 1, 0), koVec3(0, 0, 100));
    }
    // Every directed edge of the volume's triangles has its reverse, once
    // corners within 0.1 are welded and the triangles that welding closes
    // are dropped, as the clean-up of the whole volume does.
    bool Closed() const {
        std::vector<int> weld(static_cast<size_t>(result.numVerts));
        for (int i = 0; i < result.numVerts; i++) {
            weld[i] = i;
            for (int j = 0; j < i; j++) {
                if (weld[j] == j && result.verts[i].Compare(result.verts[j], 0.0999f)) {
                    weld[i] = j;
                    break;
                }
            }
        }
        std::map<std::pair<int, int>, int> edges;
        for (int i = 0; i < result.totalIndexes; i += 3) {
            int t[3];
            for (int j = 0; j < 3; j++) {
                EXPECT_GE(result.indexes[i + j], 0);
                EXPECT_LT(result.indexes[i + j], result.numVerts);
                t[j] = weld[result.indexes[i + j]];
            }
            if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) {
                continue;
            }
            for (int j = 0; j < 3; j++) {
                edges[{t[j], t[(j + 1) % 3]}]++;
                edges[{t[(j + 1) % 3], t[j]}]--;
            }
        }
        for (const auto& e : edges) {
            if (e.second != 0) {
                return false;
            }
        }
        return result.totalIndexes > 0;
    }
    bool Said(const std::string& text) const { return Printed().find(text) != std::string::npos; }

    std::vector<koVec4> verts;
    std::vector<int> indexes;
    shadowOptResult_t result{};
};

TEST_F(ShadowOptimizeTest, OneTriangleGivesCapsAndThreeQuads) {
    Caster(koVec3(0, 0, 50), koVec3(0, 32, 50), koVec3(32, 0, 50));
    for (int level : {2, 3, 4, 5}) {
        SCOPED_TRACE(level);
        Run(level);
        EXPECT_EQ(result.numFrontCapIndexes, 3);
        EXPECT_EQ(result.numRearCapIndexes, 3);
        if (level <= 3) {
            EXPECT_EQ(result.numSilPlaneIndexes, 18);
        }
        EXPECT_EQ(result.totalIndexes,
                  result.numFrontCapIndexes + result.numRearCapIndexes + result.numSilPlaneIndexes);
        EXPECT_TRUE(Closed());
        EXPECT_TRUE(
            Said("ClipOccluders: 1 triangles\n0 triangles completely invisible\n1 triangles completely "
                 "visible\n"));
        // The rear cap lies on the projection plane, scaled from the light.
        for (int i = 3; i < 6; i++) {
            const koVec3& far = result.verts[result.indexes[i]];
            EXPECT_NEAR(far.z, 0.0f, 0.01f);
        }
        bool farCorner = false;
        for (int i = 0; i < result.numVerts; i++) {
            farCorner |= result.verts[i].Compare(koVec3(0, 64, 0), 0.01f);
        }
        EXPECT_TRUE(farCorner);
    }
}

TEST_F(ShadowOptimizeTest, SharedEdgeIsNoSilhouette) {
    Square(0, 0, 32, 32, 50);
    for (int level : {2, 3}) {
        Run(level);
        EXPECT_EQ(result.numSilPlaneIndexes, 4 * 6) << level;
        EXPECT_EQ(result.numFrontCapIndexes, 6);
        EXPECT_TRUE(Closed());
    }
}

TEST_F(ShadowOptimizeTest, HiddenAndHalfHiddenCasters) {
    Square(0, 0, 64, 64, 60);
    // Wholly in the big square's shadow.
    Caster(koVec3(10, 10, 40), koVec3(10, 20, 40), koVec3(20, 10, 40));
    Run(3);
    EXPECT_TRUE(
        Said("1 triangles completely invisible\n2 triangles completely visible\n0 triangles fragmented\n"));
    EXPECT_EQ(result.numFrontCapIndexes, 6);
    EXPECT_TRUE(Closed());

    // Half in the shadow: whole at level 2, only the visible part above.
    verts.resize(6);
    indexes.resize(6);
    Caster(koVec3(40, 8, 40), koVec3(40, 24, 40), koVec3(120, 8, 40));
    for (int level : {2, 3, 4, 5}) {
        SCOPED_TRACE(level);
        Run(level);
        EXPECT_TRUE(Said(
            "0 triangles completely invisible\n2 triangles completely visible\n1 triangles fragmented\n"));
        bool wholeCorner = false;
        for (int i = 0; i < result.numFrontCapIndexes; i++) {
            wholeCorner |= result.verts[result.indexes[i]].Compare(koVec3(40, 24, 40), 0.01f);
        }
        EXPECT_EQ(wholeCorner, level == 2);
        EXPECT_TRUE(Closed());
    }
}

// Two casters a twentieth of a unit apart, the lower one facing away from the
// light: each cuts into the other, yet the whole of each lies on the other's
// plane and goes on as the visible piece. Nothing is hidden, but each was cut
// into, so each counts as fragmented.
TEST_F(ShadowOptimizeTest, ACasterCutIntoWithoutLosingAPieceCountsAsFragmented) {
    Caster(koVec3(0, 0, 60), koVec3(0, 200, 60), koVec3(200, 0, 60));
    Caster(koVec3(20, 20, 59.95f), koVec3(60, 20, 59.95f), koVec3(20, 60, 59.95f));
    Run(3);
    EXPECT_TRUE(
        Said("0 triangles completely invisible\n0 triangles completely visible\n2 triangles fragmented\n"))
        << Printed();
}

TEST_F(ShadowOptimizeTest, TouchingCastersOfDifferentSizesStayClosed) {
    // Two squares side by side, one taller: their silhouettes share part of
    // a plane, so the quads are cut against each other above level 3.
    Square(0, 0, 32, 32, 50);
    Square(32, 0, 64, 16, 50);
    Square(0, 44, 16, 60, 30);
    for (int level : {2, 3, 4, 5}) {
        SCOPED_TRACE(level);
        Run(level);
        EXPECT_TRUE(Closed());
    }
}

TEST_F(ShadowOptimizeTest, NoCastersGiveAnEmptyVolume) {
    Run(3);
    EXPECT_EQ(result.totalIndexes, 0);
    EXPECT_EQ(result.numVerts, 0);
    EXPECT_TRUE(Said("ClipOccluders: 0 triangles\n0 triangles completely invisible\n"));
}

// A finished offline volume as the renderer assembles it: silhouette
// indexes, then rear caps, then front caps, over homogeneous vertices.
struct VolumeFixture {
    explicit VolumeFixture(const std::vector<koVec3>& positions, const std::vector<int>& idx, int noCaps,
                           int noFrontCaps) {
        tri = R_AllocStaticTriSurf();
        tri->numVerts = static_cast<int>(positions.size());
        R_AllocStaticTriSurfShadowVerts(tri, tri->numVerts);
        for (size_t i = 0; i < positions.size(); i++) {
            tri->shadowVertexes[i].xyz = koVec4(positions[i].x, positions[i].y, positions[i].z, 1.0f);
        }
        R_AllocStaticTriSurfIndexes(tri, static_cast<int>(idx.size()));
        tri->numIndexes = static_cast<int>(idx.size());
        for (size_t i = 0; i < idx.size(); i++) {
            tri->indexes[i] = idx[i];
        }
        tri->indexCountNoCaps = noCaps;
        tri->indexCountNoFrontCaps = noFrontCaps;
    }
    ~VolumeFixture() { R_FreeStaticTriSurf(tri); }
    std::vector<int> Indexes() const {
        return std::vector<int>(tri->indexes, tri->indexes + tri->numIndexes);
    }
    srfTriangles_s* tri;
};

TEST_F(ShadowOptimizeTest, CleanupWeldsAndDropsOppositeQuadsAndDegenerates) {
    // 0..3 a quad's corners; 4 lies within 0.1 of 0; 5 and 6 make a cap.
    const std::vector<koVec3> pos = {{0, 0, 0},         {10, 0, 0}, {0, 0, -10}, {10, 0, -10},
                                     {0.05f, 0, 0.05f}, {0, 10, 0}, {5, 5, 5}};
    // The quad (0, 1, 3, 2, 0, 3), its reverse from another frustum, one
    // more quad (unmatched), a rear cap and a front cap that welding
    // makes degenerate (4 becomes 0).
    const std::vector<int> idx = {0, 1, 3, 2, 0, 3, 1, 4, 2, 3, 1, 2, 5, 6, 3, 1, 5, 3, 1, 5, 6, 0, 6, 4};
    VolumeFixture v(pos, idx, 18, 21);
    CleanupOptimizedShadowTris(v.tri);
    EXPECT_EQ(v.tri->numVerts, 6);
    EXPECT_EQ(v.tri->shadowVertexes[5].xyz, koVec4(5, 5, 5, 1));
    EXPECT_EQ(v.Indexes(), (std::vector<int>{4, 5, 3, 1, 4, 3, 1, 4, 5}));
    EXPECT_EQ(v.tri->indexCountNoCaps, 6);
    EXPECT_EQ(v.tri->indexCountNoFrontCaps, 9);
    EXPECT_TRUE(Said("removed 1 degenerate triangles from shadow\n"));
}

TEST_F(ShadowOptimizeTest, CleanupRefusesIndexesOutsideTheVertices) {
    VolumeFixture v({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, 0, 0);
    EXPECT_ANY_THROW(CleanupOptimizedShadowTris(v.tri));
    ASSERT_EQ(services.common.errors.size(), 1u);
    EXPECT_EQ(services.common.errors[0], "CleanupOptimizedShadowTris: index out of range");
}

TEST_F(ShadowOptimizeTest, CreateLightShadowOfNothingIsNull) {
    mapLight_t light;
    EXPECT_EQ(CreateLightShadow(nullptr, &light), nullptr);
    EXPECT_TRUE(Said("----- CreateLightShadow "));
    EXPECT_FALSE(Said("OptimizeAreaGroups"));

    // A group that optimises away to nothing still gets its results block.
    optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
    g->planeNum = FindFloatPlane(koPlane(0, 0, 1, 0));
    EXPECT_EQ(CreateLightShadow(g, &light), nullptr);
    EXPECT_TRUE(Said("----- OptimizeAreaGroups Results -----\n"));
    EXPECT_EQ(dmapGlobals.totalShadowTris, 0);
    FreeOptimizeGroupList(g);
}

}  // namespace
