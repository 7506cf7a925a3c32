#include <gtest/gtest.h>

#include <cmath>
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
        FreeTJunctionHash();
        if (area.groups != nullptr) {
            FreeOptimizeGroupList(area.groups);
        }
        MapCompilerTest::TearDown();
    }
    optimizeGroup_s* AddGroup(const koMaterial* m) {
        optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        g->material = m;
        g->next = area.groups;
        area.groups = g;
        return g;
    }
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
                        const float d = (c - p1) * dir;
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
    for (const Case& c : cases) {
        koVec3 v = c.in;
        GetHashVert(v);
        EXPECT_TRUE(v.Compare(c.out)) << v.x << " " << v.y << " " << v.z;
    }
}

TEST_F(TjunctionsTest, GlobalPassRemovesTjunctionsAndKeepsArea) {
    // The corner at x = 32 (or one grid step off it) lies on the long edge.
    const float offsets[] = {0.0f, 1.0f / 32, 1.0f / 16};
    const int splits[] = {1, 1, 0};
    for (int i = 0; i < 3; i++) {
        if (area.groups != nullptr) {
            FreeOptimizeGroupList(area.groups);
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
        EXPECT_NEAR(TotalArea(), before, 2.0f);
    }
    EXPECT_NE(Printed().find("----- FixGlobalTjunctions -----\n"), std::string::npos);
}

TEST_F(TjunctionsTest, DiscreteGroupsAndNoTJuncAreLeftAlone) {
    optimizeGroup_s* g = AddGroup(mats.subview());
    AddTri(g, koVec3(0.01f, 0, 0), koVec3(64, 0, 0), koVec3(0, 64, 0));
    optimizeGroup_s* h = AddGroup(mats.solid());
    AddTri(h, koVec3(0, -64, 0), koVec3(64, -64, 0), koVec3(32, 0, 0));
    FixAreaGroupsTjunctions(area.groups);
    EXPECT_EQ(CountTriList(g->tris), 1);
    EXPECT_FLOAT_EQ(g->tris->verts[0].position.x, 0.01f);
    FreeTJunctionHash();

    dmapGlobals.noTJunc = true;
    optimizeGroup_s* k = AddGroup(mats.solid());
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
    koDrawVert away{};
    away.position.Set(-500, -500, 0);
    const koDrawVert first[3] = {onEdge, away, away};
    const koDrawVert second[3] = {away, onEdge, away};
    const int indexes[3] = {0, 1, 2};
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

}  // namespace
