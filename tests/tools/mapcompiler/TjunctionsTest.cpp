/*
 * Exercises the pass that removes T-junctions: corners are snapped to a grid and merged in a hash,
 * then a triangle edge is split where such a corner lies close to it. The tests build triangle
 * groups by hand in one area, run the pass, which rewrites them in place, and count the triangles,
 * the leftover junctions or the area. The last two run equal input twice, with the search along
 * edges switched off and on, and compare exact listings. Because a pass consumes its input, the
 * groups are freed and rebuilt before it runs on them again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MapFixture.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Tjunctions.h"

namespace {

class TjunctionsTest : public MapCompilerTest {
protected:
    void TearDown() override {
        // The hash and the groups are released before the base fixture tears down what it set up.
        FreeTJunctionHash();
        if (area.groups != nullptr) {
            FreeOptimizeGroupList(area.groups);
        }
        MapCompilerTest::TearDown();
    }
    // Prepends, so the list runs from the newest group to the oldest. The cleared memory leaves
    // the new group with an empty triangle list.
    optimizeGroup_s* AddGroup(const koMaterial* m) {
        optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        g->material = m;
        g->next = area.groups;
        area.groups = g;
        return g;
    }
    // Copies the material from the group, so that must be set first. The triangle goes to the
    // front of the list, which makes g->tris the one added last. The normal is +z even for
    // triangles tilted out of that plane.
    static void AddTri(optimizeGroup_s* g, const koVec3& a, const koVec3& b, const koVec3& c) {
        mapTri_s* t = AllocTri();
        t->material = g->material;
        const koVec3 p[3] = {a, b, c};
        for (int i = 0; i < 3; i++) {
            t->verts[i].position = p[i];
            t->verts[i].normal.Set(0, 0, 1);
        }
        t->next = g->tris;
        g->tris = t;
    }
    // Corners of every triangle that lie strictly inside another's edge.
    int CountTjunctions() const {
        std::vector<koVec3> corners;
        for (const optimizeGroup_s* g = area.groups; g; g = g->next)
            for (const mapTri_s* t = g->tris; t; t = t->next)
                for (const koDrawVert& v : t->verts)
                    corners.push_back(v.position);
        int found = 0;
        for (const optimizeGroup_s* g = area.groups; g; g = g->next)
            for (const mapTri_s* t = g->tris; t; t = t->next)
                for (int l = 0; l < 3; l++) {
                    const koVec3 p1 = t->verts[l].position, p2 = t->verts[(l + 1) % 3].position;
                    koVec3 dir = p2 - p1;
                    const float len = dir.Length();
                    dir /= len;
                    for (const koVec3& c : corners) {
                        // The product of two vectors is their dot product, so d is the distance
                        // along the edge at which the corner projects.
                        const float d = (c - p1) * dir;
                        // The 0.01 margins keep an edge from counting its own end points. The
                        // 0.05625 limit falls between one and two grid steps: a corner 1/32
                        // (0.03125) off the line counts, one 1/16 (0.0625) off does not. A corner
                        // shared by several triangles is counted once for each of them, so the
                        // total is mainly useful for comparing with zero.
                        if (d > 0.01f && d < len - 0.01f && (p1 + dir * d - c).Length() < 0.05625f)
                            found++;
                    }
                }
        return found;
    }
    float TotalArea() const {
        float a = 0;
        for (const optimizeGroup_s* g = area.groups; g; g = g->next)
            for (const mapTri_s* t = g->tris; t; t = t->next)
                a += MapTriArea(t);
        return a;
    }

    // Every triangle of every group, in list order: its corners, exactly.
    std::string Listing() const {
        std::string out;
        char line[160];
        for (const optimizeGroup_s* g = area.groups; g; g = g->next) {
            for (const mapTri_s* t = g->tris; t; t = t->next) {
                for (int k = 0; k < 3; k++) {
                    const koVec3& p = t->verts[k].position;
                    // %a writes a float in hexadecimal without rounding, so equal text means equal
                    // values, not merely close ones.
                    std::snprintf(line, sizeof(line), "%a %a %a %a %a ", p.x, p.y, p.z,
                                  t->verts[k].texCoord[0], t->verts[k].normal.z);
                    out += line;
                }
                out += "\n";
            }
            // The separator makes a triangle that moved to another group show up as a difference.
            out += "--\n";
        }
        return out;
    }

    // Value-initialized, so groups starts out null, which AddGroup and the null checks rely on.
    entityArea_t area{};
};

TEST_F(TjunctionsTest, SnapsToTheGridAndMergesNeighbours) {
    optimizeGroup_s* g = AddGroup(mats.solid());
    AddTri(g, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(0, 64, 0));
    HashTriangles(area.groups);
    struct Case {
        koVec3 in, out;
    } cases[] = {{koVec3(10.01f, 5, 5), koVec3(10, 5, 5)},
                 {koVec3(10.04f, 5, 5), koVec3(10, 5, 5)},  // within one step of the first: merged
                 {koVec3(1.0f / 64, 20, 20), koVec3(1.0f / 32, 20, 20)}};
    // The order matters, as each lookup can add a vertex that later ones merge with. 10.01 * 32 =
    // 320.32 rounds to 320, giving 10. 10.04 * 32 = 321.28 would round to 321, or 10.03125, but
    // the 10 already stored is one step away and wins. 1/64 is exactly half a step and rounds up
    // to 1/32.
    for (const Case& c : cases) {
        koVec3 v = c.in;
        GetHashVert(v);
        EXPECT_TRUE(v.Compare(c.out)) << v.x << " " << v.y << " " << v.z;
    }
}

TEST_F(TjunctionsTest, GlobalPassRemovesTjunctionsAndKeepsArea) {
    // The corner at x = 32 (or one grid step off it) lies on the long edge.
    const float offsets[] = {0.0f, 1.0f / 32, 1.0f / 16};
    // Extra triangles expected for each offset: a corner up to one grid step off the edge splits
    // it in two, a corner two steps off leaves it whole.
    const int splits[] = {1, 1, 0};
    for (int i = 0; i < 3; i++) {
        if (area.groups != nullptr) {
            FreeOptimizeGroupList(area.groups);
            // AddGroup links to the old head, so the freed list must be forgotten before a new one
            // is begun.
            area.groups = nullptr;
        }
        optimizeGroup_s* g = AddGroup(mats.solid());
        AddTri(g, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(0, 64, 0));
        optimizeGroup_s* h = AddGroup(mats.solid());
        AddTri(h, koVec3(0, -64, 0), koVec3(64, -64, 0), koVec3(32, -offsets[i], 0));
        const float before = TotalArea();
        uEntity_t e{};
        e.numAreas = 1;
        e.areas = &area;
        FixGlobalTjunctions(&e);
        EXPECT_EQ(CountGroupListTris(area.groups), 2 + splits[i]) << i;
        if (splits[i]) {
            EXPECT_EQ(CountTjunctions(), 0);
        }
        // Splitting at a corner that is off the edge bends the edge towards it. With an offset of
        // 1/32 over a length of 64 this adds 64 * (1/32) / 2 = 1 unit of area, which the tolerance
        // of 2 covers.
        EXPECT_NEAR(TotalArea(), before, 2.0f);
    }
    EXPECT_NE(Printed().find("----- FixGlobalTjunctions -----\n"), std::string::npos);
}

TEST_F(TjunctionsTest, DiscreteGroupsAndNoTJuncAreLeftAlone) {
    optimizeGroup_s* g = AddGroup(mats.subview());
    // The x of 0.01 is off the grid and would snap to 0, so finding it unchanged below proves that
    // the group was not snapped. The corner of h at x = 32 lies on this triangle's edge and would
    // split it if the group took part.
    AddTri(g, koVec3(0.01f, 0, 0), koVec3(64, 0, 0), koVec3(0, 64, 0));
    optimizeGroup_s* h = AddGroup(mats.solid());
    AddTri(h, koVec3(0, -64, 0), koVec3(64, -64, 0), koVec3(32, 0, 0));
    FixAreaGroupsTjunctions(area.groups);
    EXPECT_EQ(CountTriList(g->tris), 1);
    EXPECT_FLOAT_EQ(g->tris->verts[0].position.x, 0.01f);
    FreeTJunctionHash();

    dmapGlobals.noTJunc = true;
    optimizeGroup_s* k = AddGroup(mats.solid());
    // Again an off-grid 0.01, which survives only if the pass leaves the vertexes untouched.
    AddTri(k, koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(0.01f, 64, 0));
    FixAreaGroupsTjunctions(area.groups);
    EXPECT_FLOAT_EQ(k->tris->verts[2].position.x, 0.01f);
}

TEST_F(TjunctionsTest, StaticModelCornersSplitWorldEdges) {
    // Model vertex 0 (or 1) on the middle of the world triangle's long edge.
    const koDrawVert onEdge = [] {
        koDrawVert v{};
        v.position.Set(32, 0, 0);
        return v;
    }();
    // Far from the world triangle, so that only onEdge can cause a split.
    koDrawVert away{};
    away.position.Set(-500, -500, 0);
    const koDrawVert first[3] = {onEdge, away, away};
    const koDrawVert second[3] = {away, onEdge, away};
    const int indexes[3] = {0, 1, 2};
    // tris is the expected total: 2 when the model's vertex splits the world triangle, 1 when it
    // is ignored. The rows vary the file name, the position of the vertex within the surface and
    // the entity being compiled.
    struct Case {
        const char* model;
        const koDrawVert* verts;
        int entityNum;
        int tris;
    } cases[] = {{"models/m.lwo", first, 0, 2},
                 {"models/m.ma", first, 0, 2},
                 {"models/m.ASE", first, 0, 1},
                 {"models/m.lwo", second, 0, 1},
                 {"models/m.lwo", first, 1, 1}};
    for (const Case& c : cases) {
        MakeEntities(2);
        sources[1]->epairs.Set("classname", "FUNC_STATIC");
        sources[1]->epairs.Set("model", c.model);
        models.models.clear();
        models.models[c.model].surfaces.push_back({mats.solid(), c.verts, 3, indexes, 3, c.verts});
        // The model belongs to entity 1; its corners count only while entity 0 is processed, as
        // the last row shows.
        dmapGlobals.entityNum = c.entityNum;
        if (area.groups != nullptr) {
            FreeOptimizeGroupList(area.groups);
            area.groups = nullptr;
        }
        AddTri(AddGroup(mats.solid()), koVec3(0, 0, 0), koVec3(64, 0, 0), koVec3(0, 64, 0));
        uEntity_t e{};
        e.numAreas = 1;
        e.areas = &area;
        FixGlobalTjunctions(&e);
        EXPECT_EQ(CountGroupListTris(area.groups), c.tris) << c.model << " " << c.entityNum;
    }
    dmapGlobals.entityNum = 0;
}

// The tops of boxes nested in one another in one plane: each square's
// diagonal passes through the corners of every smaller one, so its triangles
// are cut into fans, and each sliver of a fan has the whole fan in its box.
TEST_F(TjunctionsTest, AVertexIsTriedOnlyOnThePiecesWhoseEdgesPassNearIt) {
    // The seed is local, so each call produces the same triangles in the same order, and the two
    // runs can be compared.
    auto build = [this] {
        if (area.groups != nullptr) {
            FreeOptimizeGroupList(area.groups);
            area.groups = nullptr;
        }
        optimizeGroup_s* g = AddGroup(mats.solid());
        for (int i = 0; i < 60; i++) {
            // Sizes differ by 0.125, four grid steps, so corners of neighbouring squares are not
            // merged.
            const float s = 8 + 0.125f * i;
            AddTri(g, koVec3(-s, -s, 0), koVec3(s, -s, 0), koVec3(s, s, 0));
            AddTri(g, koVec3(-s, -s, 0), koVec3(s, s, 0), koVec3(-s, s, 0));
        }
        // scattered triangles around and across them, some sharing corners
        uint32_t seed = 5;
        auto grid = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            // Yields -640 to 640, which at() divides by 32 to get grid points from -20 to 20.
            return static_cast<int>(seed >> 8) % 1281 - 640;
        };
        auto at = [&] { return koVec3(grid() / 32.0f, grid() / 32.0f, (grid() % 3) / 32.0f); };
        optimizeGroup_s* h = AddGroup(mats.solid());
        koVec3 last = at();
        for (int i = 0; i < 100; i++) {
            const koVec3 b = at();
            const koVec3 c = at();
            AddTri(h, last, b, c);
            // After an odd i the next triangle starts at this one's last corner; otherwise it
            // starts at a fresh point.
            last = i % 2 != 0 ? c : at();
        }
    };
    uEntity_t e{};
    e.numAreas = 1;
    e.areas = &area;

    // the vertexes of the bins walked and every piece tried, as written
    build();
    // With a threshold no vertex count exceeds, the index stays unused and this run gives the
    // reference result.
    tjWalkIndexMinVertexes = INT_MAX;
    // The counter keeps adding up over passes, so each run is measured as a difference.
    long long before = c_tjSplitTests;
    FixGlobalTjunctions(&e);
    const long long walked = c_tjSplitTests - before;
    const std::string expected = Listing();
    tjWalkIndexMinVertexes = TJ_WALK_INDEX_MIN_VERTEXES;

    build();
    before = c_tjSplitTests;
    FixGlobalTjunctions(&e);
    const long long indexed = c_tjSplitTests - before;
    // the same pieces, in the same order
    EXPECT_EQ(Listing(), expected);
    // Square i has i smaller ones with two corners each on its diagonal. Both of its triangles
    // share that diagonal, so they gain 4 * i pieces together; over 60 squares that is 4 * (60 *
    // 59 / 2) = 2 * 60 * 59. The 120 square and 100 scattered triangles come on top.
    EXPECT_GT(CountGroupListTris(area.groups), 2 * 60 + 100 + 2 * 60 * 59);
    EXPECT_GT(walked, 10 * indexed) << walked << " " << indexed;
}

// Nested squares, corners scattered on, beside and one to three grid steps
// off their edges and diagonals, triangles between them (some with a corner
// on another's edge or collapsed onto it) and slivers of a fan, in planes
// tilted off the axes, far from the origin where a float's step is a
// sizeable part of the split distance, and shrunk to a few grid steps:
// searching along the edges finds every split the walk of the bins does.
TEST_F(TjunctionsTest, TheIndexSplitsAsTheWalkOnTiltedFarAndTinyShapes) {
    struct Shape {
        float tilt;     // of the plane off z = 0
        // Near 2e5 neighbouring floats are 1/64 apart, near 6e6 they are 0.5 apart, so corners
        // there are already rounded before the pass sees them.
        double offset;  // from the origin
        double scale;
    } shapes[] = {{0, 0, 1}, {0.5f, 0, 1}, {0, 2e5, 1}, {0.25f, 6e6, 1}, {0, 0, 1.0 / 32}, {-0.5f, 0, 1}};
    uEntity_t e{};
    e.numAreas = 1;
    e.areas = &area;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (const Shape& shape : shapes) {
        // Both builds of a shape restart from this state and draw the same numbers. The next shape
        // continues from where the second build stopped, so it gets different ones.
        const uint64_t shapeSeed = state;
        const koVec3 ax(1, shape.tilt, 0.5f * shape.tilt);
        const koVec3 ay(-0.5f * shape.tilt, 1, shape.tilt);
        koVec3 az = ax.Cross(ay);
        // Unit length makes w a true distance from the plane, before scaling. The other two axes
        // are not normalized, so tilted squares come out skewed.
        az.Normalize();
        auto build = [&] {
            if (area.groups != nullptr) {
                FreeOptimizeGroupList(area.groups);
                area.groups = nullptr;
            }
            state = shapeSeed;
            auto uni = [&state](int n) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                return static_cast<int>(state % static_cast<uint64_t>(n));
            };
            auto at = [&](double u, double v, double w) {
                const koVec3 p =
                    ax * float(u * shape.scale) + ay * float(v * shape.scale) + az * float(w * shape.scale);
                return koVec3(float(p.x + shape.offset), float(p.y + shape.offset),
                              float(p.z + shape.offset / 2));
            };
            optimizeGroup_s* g = AddGroup(mats.solid());
            for (int i = 0; i < 12; i++) {
                // Sizes need not grow with i and can coincide: a factor of 2 at i = 1 and a factor
                // of 1 at i = 2 both give 8.25.
                const double s = 8 + (1 + uni(4)) * 0.125 * i;
                AddTri(g, at(-s, -s, 0), at(s, -s, 0), at(s, s, 0));
                AddTri(g, at(-s, -s, 0), at(s, s, 0), at(-s, s, 0));
            }
            std::vector<koVec3> points;
            for (int i = 0; i < 80; i++) {
                const double t = uni(1025) / 1024.0;
                const double s = 8 + uni(64) * 0.125;
                const double along = -s + 2 * s * t;
                // 0 is the bottom edge, 1 the right, 2 the top and 3 the diagonal, where u and v
                // are both along.
                const int side = uni(4);
                const double u = side == 1 ? s : along;
                const double v = side == 0 ? -s : (side == 3 ? along : (side == 1 ? along : s));
                const double off = (uni(7) - 3) / 32.0;
                // The shift of up to three steps applies to u, v, both or neither; about a third
                // of the points may also leave the plane by up to two steps.
                points.push_back(at(u + off * uni(2), v + off * uni(2), (uni(5) - 2) / 32.0 * (uni(3) == 0)));
            }
            optimizeGroup_s* h = AddGroup(mats.solid());
            for (int i = 0; i < 60; i++) {
                const koVec3 a = points[size_t(uni(80))];
                const koVec3 b = points[size_t(uni(80))];
                // 0 puts c at the midpoint of a and b, giving a triangle without area; 1 puts it a
                // quarter of the way along and one grid step off the plane. The picks can also
                // repeat a point.
                const int kind = uni(8);
                const koVec3 c = kind == 0   ? (a + b) * 0.5f
                                 : kind == 1 ? a + (b - a) * 0.25f + az / 32.0f
                                             : points[size_t(uni(80))];
                AddTri(h, a, b, c);
            }
            optimizeGroup_s* k = AddGroup(mats.solid());
            for (int i = 0; i < 20; i++) {
                const double s = 8 + uni(64) * 0.125;
                AddTri(k, at(-s, -s, 0), at(40, 40 + uni(3) / 32.0, 0),
                       at(-s + uni(3) / 32.0, -s + 0.0625, 0));
            }
        };
        build();
        tjWalkIndexMinVertexes = INT_MAX;
        FixGlobalTjunctions(&e);
        const std::string expected = Listing();
        tjWalkIndexMinVertexes = TJ_WALK_INDEX_MIN_VERTEXES;
        build();
        FixGlobalTjunctions(&e);
        EXPECT_EQ(Listing(), expected) << shape.tilt << " " << shape.offset << " " << shape.scale;
        // The input has 24 + 60 + 20 = 104 triangles, so a total above 200 shows that many splits
        // took place and the listings did not match merely because nothing happened.
        EXPECT_GT(CountGroupListTris(area.groups), 200);
    }
}

}  // namespace
