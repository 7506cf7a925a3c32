/*
 * Drives the map compiler's light stage over hand-built geometry: clipping triangles by a light's
 * volume, gathering shadow casters, carving groups by light, and looking groups up in a grid. The
 * fixture hangs groups on the two areas of a small world and lights on dmapGlobals. Tests pick the
 * passes through dmapGlobals.shadowOpt and noLightCarve, which must be set before Prelight runs.
 * Results are then read from the area lists, the printed output and the recorded errors. Groups
 * and lights live until TearDown, which finds them through those same lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "MapFixture.h"
#include "library/simd/Simd.h"
#include "renderer/models/tr_trisurf.h"
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Prelight.h"

namespace {

// Stand-in materials with the light flags: "noSelfShadow" surfaces and
// lights that cast no shadows.
class koLightMaterialInfo : public koTestMaterialInfo {
public:
    explicit koLightMaterialInfo(const koTestMaterials& m) : koTestMaterialInfo(m) {}
    bool TakesLightOnBackSide(const koMaterial* m) const override { return m == &noSelfShadow; }
    bool LightCastsShadows(const koMaterial* m) const override { return m != &noShadowLight; }
    bool CastsShadows(const koMaterial* m) const override {
        // The base class is not asked about noSelfShadow, which exists only here; other materials
        // keep its answer.
        return m == &noSelfShadow || koTestMaterialInfo::CastsShadows(m);
    }
    // The overrides above compare materials by address only, so each reference just needs an
    // address of its own. Binding to tags before tags is initialised is fine, as no element is
    // read here.
    const koMaterial& noSelfShadow = *reinterpret_cast<const koMaterial*>(&tags[0]);
    const koMaterial& noShadowLight = *reinterpret_cast<const koMaterial*>(&tags[1]);
    char tags[2] = {};
};

// Owns the world's area array, the groups linked into it and the lights a test adds. Anything
// linked there must come from Mem_ClearedAlloc, AllocTri or BoxLight so that TearDown can release
// it the matching way.
class PrelightTest : public MapCompilerTest {
protected:
    // The casters become a triangle surface, cleaned by the renderer.
    static void SetUpTestSuite() {
        MapCompilerTest::SetUpTestSuite();
        // Another suite in the same process may have set the processor up already, so Init runs
        // only while there is none.
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
    }
    void SetUp() override {
        MapCompilerTest::SetUp();
        dmapMaterialInfo = &lightInfo;
        world.numAreas = 2;
        // Cleared memory makes both group lists start out null, which Group relies on when it
        // links to the old head.
        world.areas = static_cast<entityArea_t*>(Mem_ClearedAlloc(sizeof(entityArea_t) * 2, 2));
        dmapGlobals.entityNum = 0;
    }
    void TearDown() override {
        // The list heads live inside the areas array, so the groups go before the array does.
        for (int i = 0; i < world.numAreas; i++) {
            FreeOptimizeGroupList(world.areas[i].groups);
        }
        Mem_Free(world.areas);
        for (int i = 0; i < dmapGlobals.lights.Num(); i++) {
            mapLight_t* l = dmapGlobals.lights[i];
            R_FreeStaticTriSurf(l->def.frustumTris);
            // shadowTris stays null for a light that got no shadow volume, while BoxLight gives
            // each light its frustumTris.
            if (l->shadowTris != nullptr) {
                R_FreeStaticTriSurf(l->shadowTris);
            }
            delete l;
        }
        dmapGlobals.lights.Clear();
        MapCompilerTest::TearDown();
    }

    // A box light of the radius around the origin; frustum normals point out.
    mapLight_t* BoxLight(const koVec3& o, float r) {
        mapLight_t* l = new mapLight_t;
        l->def.parms.origin = o;
        l->def.worldLightOrigin = o;
        for (int i = 0; i < 3; i++) {
            koVec3 n(0, 0, 0);
            n[i] = 1;
            l->def.frustum[i * 2] = koPlane(n, -(o[i] + r));
            l->def.frustum[i * 2 + 1] = koPlane(-n, o[i] - r);
        }
        l->def.frustumTris = R_AllocStaticTriSurf();
        // The surface carries bounds only, no vertices or indexes, and they match the box the
        // planes describe.
        l->def.frustumTris->bounds = koBounds(o - koVec3(r, r, r), o + koVec3(r, r, r));
        dmapGlobals.lights.Append(l);
        return l;
    }

    static mapTri_s* Tri(const koVec3& a, const koVec3& b, const koVec3& c, const koMaterial* m) {
        mapTri_s* t = AllocTri();
        t->material = m;
        t->verts[0].position = a;
        t->verts[1].position = b;
        t->verts[2].position = c;
        for (int i = 0; i < 3; i++) {
            // Texture coordinates are linear in position, so a vertex made by clipping can be
            // checked for correct interpolation: at x = 64 the coordinate must be 1.
            t->verts[i].texCoord.Set(t->verts[i].position.x / 64.0f, t->verts[i].position.y / 64.0f);
        }
        return t;
    }
    // A group on the plane, whose triangles are wound to face along it.
    optimizeGroup_s* Group(int area, const koPlane& plane, const koMaterial* m,
                           const std::vector<std::vector<koVec3>>& tris) {
        optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        g->planeNum = FindFloatPlane(plane);
        g->material = m;
        for (const auto& c : tris) {
            mapTri_s* t = Tri(c[0], c[1], c[2], m);
            koPlane p;
            PlaneForTri(t, p);
            // A normal opposed to the wanted plane means the winding is backwards; swapping two
            // corners turns it round, so tests may list corners in either order.
            if (p.Normal() * plane.Normal() < 0) {
                std::swap(t->verts[1], t->verts[2]);
            }
            t->next = g->tris;
            g->tris = t;
        }
        g->next = world.areas[area].groups;
        world.areas[area].groups = g;
        return g;
    }
    static double Area(const mapTri_s* list) {
        double a = 0;
        for (; list != nullptr; list = list->next) {
            a += MapTriArea(list);
        }
        return a;
    }
    static int CountGroups(const optimizeGroup_s* g) {
        int n = 0;
        for (; g != nullptr; g = g->next) {
            n++;
        }
        return n;
    }
    int Count(const std::string& text) const {
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches would be counted
        // too.
        for (size_t at = Printed().find(text); at != std::string::npos; at = Printed().find(text, at + 1)) {
            n++;
        }
        return n;
    }

    koLightMaterialInfo lightInfo{mats};
    uEntity_t world{};
};

// The third case has area 8192. The 64 by 64 corner square stays in (4096), the +x plane cuts off
// 2048 and the +y plane another 2048.
TEST_F(PrelightTest, ClipTriByLightKeepsWholeTrianglesAndCutsOthersInPlaneOrder) {
    const mapLight_t* light = BoxLight(koVec3(0, 0, 0), 64);
    struct Case {
        koVec3 a, b, c;
        bool whollyIn, whollyOut;
    };
    const Case cases[] = {
        {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, true, false},
        {{100, 0, 0}, {110, 0, 0}, {100, 10, 0}, false, true},
        {{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, false, false},
    };
    for (const Case& c : cases) {
        mapTri_s* tri = Tri(c.a, c.b, c.c, mats.solid());
        mapTri_s* in = nullptr;
        mapTri_s* out = nullptr;
        ClipTriByLight(light, tri, &in, &out);
        // Clipping may split a triangle but must neither lose nor duplicate area.
        EXPECT_NEAR(Area(in) + Area(out), MapTriArea(tri), 0.01);
        if (c.whollyIn || c.whollyOut) {
            mapTri_s* whole = c.whollyIn ? in : out;
            ASSERT_EQ(CountTriList(whole), 1);
            EXPECT_EQ(c.whollyIn ? out : in, nullptr);
            // An uncut triangle must come through bit for bit, with no rounding from the clipper.
            EXPECT_EQ(std::memcmp(whole->verts, tri->verts, sizeof(tri->verts)), 0);
            EXPECT_EQ(whole->next, nullptr);
        } else {
            // The +x plane's piece comes before the +y plane's.
            ASSERT_NE(out, nullptr);
            bool seenY = false;
            for (const mapTri_s* t = out; t != nullptr; t = t->next) {
                float minX = 1e9f;
                for (const koDrawVert& v : t->verts) {
                    minX = std::min(minX, v.position.x);
                    EXPECT_NEAR(v.texCoord.x, v.position.x / 64.0f, 1e-4f);
                }
                // The piece beyond +x has no vertex below x = 64, whereas the one beyond +y starts
                // at x = 0. Once a +y piece has been seen, no +x piece may follow.
                const bool xPiece = minX >= 64.0f - 0.01f;
                EXPECT_FALSE(xPiece && seenY);
                seenY |= !xPiece;
            }
            EXPECT_TRUE(seenY);
            for (const mapTri_s* t = in; t != nullptr; t = t->next) {
                for (const koDrawVert& v : t->verts) {
                    EXPECT_LE(v.position.x, 64.01f);
                    EXPECT_LE(v.position.y, 64.01f);
                }
            }
        }
        FreeTriList(in);
        FreeTriList(out);
        // The input is still the caller's after clipping, so it is freed apart from the two output
        // lists.
        FreeTri(tri);
    }
}

TEST_F(PrelightTest, ShadowCastersOnOnePlaneAreGatheredAcrossAreas) {
    // Three lights share one place and size, and differ only in whether they may cast shadows: the
    // second is barred by its parms, the third by its material.
    BoxLight(koVec3(0, 0, 100), 200);
    BoxLight(koVec3(0, 0, 100), 200)->def.parms.noShadows = true;
    BoxLight(koVec3(0, 0, 100), 200)->def.lightShader = &lightInfo.noShadowLight;
    dmapGlobals.shadowOpt = 1;
    dmapGlobals.noLightCarve = true;
    // A square facing away from the light, as three triangles in two areas.
    const koPlane down(0, 0, -1, 0);
    optimizeGroup_s* a = Group(0, down, mats.solid(),
                               {{{0, 0, 0}, {32, 0, 0}, {0, 64, 0}}, {{32, 0, 0}, {64, 64, 0}, {0, 64, 0}}});
    // The point (32, 0, 0) splits the square's lower edge and is shared by both areas. Only when
    // all three triangles are optimised together can it go, leaving two triangles.
    optimizeGroup_s* b = Group(1, down, mats.solid(), {{{32, 0, 0}, {64, 0, 0}, {64, 64, 0}}});
    // Facing the light, casting nothing, and out of reach: none of them cast.
    Group(0, koPlane(0, 0, 1, 10), mats.solid(), {{{0, 0, -10}, {64, 0, -10}, {0, 64, -10}}});
    Group(1, down, mats.nodraw(), {{{0, 0, 0}, {-64, 0, 0}, {0, -64, 0}}});
    Group(1, koPlane(0, 0, -1, 0), mats.solid(), {{{900, 0, 0}, {964, 0, 0}, {900, 64, 0}}});

    Prelight(&world);
    EXPECT_EQ(Count("----- BuildLightShadows -----\n"), 1);
    EXPECT_EQ(Count(" seconds for BuildLightShadows\n"), 1);
    // Each light gets its CreateLightShadow block, even the two that end up with no casters.
    EXPECT_EQ(Count("----- CreateLightShadow "), 3);
    // Only the first light has casters: one group of three triangles.
    EXPECT_EQ(Count("----- OptimizeAreaGroups Results -----\n"), 1);
    EXPECT_NE(Printed().find("     3 tris in\n     2 tris after edge removal"), std::string::npos)
        << Printed();
    EXPECT_EQ(Count("CarveGroupsByLight"), 0);
    // The area groups themselves are left as they were.
    EXPECT_EQ(CountTriList(a->tris), 2);
    EXPECT_EQ(CountTriList(b->tris), 1);
    // Group left the bounds at zero, so this value shows that Prelight computed them.
    EXPECT_EQ(a->bounds[1].x, 64.0f);
}

// The light spans x from -64 to 64, so it cuts each 128 long triangle at half its length.
TEST_F(PrelightTest, CarvingSplitsGroupsByTheLightVolume) {
    dmapGlobals.shadowOpt = 0;
    dmapGlobals.noLightCarve = false;
    mapLight_t* light = BoxLight(koVec3(0, 0, 32), 64);
    // Half in the light: facing it, facing away, and facing away with a
    // material lit from behind.
    Group(0, koPlane(0, 0, 1, 0), mats.solid(), {{{0, 0, 0}, {128, 0, 0}, {0, 32, 0}}});
    Group(1, koPlane(0, 0, -1, 0), mats.solid(), {{{0, 0, 0}, {128, 0, 0}, {0, 32, 0}}});
    Group(1, koPlane(0, 0, -1, 0), &lightInfo.noSelfShadow, {{{0, 0, 0}, {128, 0, 0}, {0, 32, 0}}});
    Prelight(&world);
    EXPECT_EQ(Count("----- CarveGroupsByLight -----\n"), 1);
    EXPECT_EQ(Count(" seconds for CarveGroupsByLight\n"), 1);
    EXPECT_EQ(Count("BuildLightShadows"), 0);

    struct Expect {
        int area;
        const koMaterial* material;
        int groups;
    };
    // Expected group counts: 2 where the surface takes the light and is split into a lit and an
    // unlit part, 1 where it faces away and stays whole.
    for (const Expect& e :
         {Expect{0, mats.solid(), 2}, Expect{1, mats.solid(), 1}, Expect{1, &lightInfo.noSelfShadow, 2}}) {
        int groups = 0;
        double lit = 0;
        double total = 0;
        for (const optimizeGroup_s* g = world.areas[e.area].groups; g != nullptr; g = g->next) {
            // Area 1 holds two of the test groups, told apart by material, which carving must keep
            // on the pieces.
            if (g->material != e.material) {
                continue;
            }
            groups++;
            total += Area(g->tris);
            if (g->numLights == 1) {
                EXPECT_EQ(g->lights[0], light);
                lit += Area(g->tris);
                for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
                    for (const koDrawVert& v : t->verts) {
                        EXPECT_LE(v.position.x, 64.01f);
                    }
                }
            } else {
                EXPECT_EQ(g->numLights, 0);
            }
        }
        EXPECT_EQ(groups, e.groups) << e.area;
        EXPECT_NEAR(total, 128 * 32 / 2.0, 0.01);
        // The triangle covers 2048. Beyond x = 64 a tip 64 long and 16 high remains, covering 512,
        // so 1536 is lit. A group that was not split must have no lit area.
        EXPECT_NEAR(lit, e.groups == 2 ? 128 * 32 / 2.0 - 64 * 16 / 2.0 : 0.0, 0.01);
    }
    // Not the world: nothing at all.
    services.common.printed.clear();
    dmapGlobals.entityNum = 1;
    Prelight(&world);
    EXPECT_EQ(Printed(), "");
}

// Sixteen lights fit on a group; the seventeenth raises the error.
TEST_F(PrelightTest, SeventeenthLightStopsTheCompile) {
    dmapGlobals.shadowOpt = 0;
    dmapGlobals.noLightCarve = false;
    for (int i = 0; i < 17; i++) {
        BoxLight(koVec3(0, 0, 32), 256);
    }
    // The triangle lies wholly inside each light, so nothing is cut off and all seventeen lights
    // fall on the same group.
    Group(0, koPlane(0, 0, 1, 0), mats.solid(), {{{8, 0, 0}, {16, 0, 0}, {8, 8, 0}}});
    // a second group the lights miss, carved before the full one is met
    Group(0, koPlane(0, 0, 1, 0), mats.solid(), {{{900, 0, 0}, {916, 0, 0}, {900, 8, 0}}});
    EXPECT_THROW(Prelight(&world), koException);
    ASSERT_EQ(services.common.errors.size(), 1u);
    // The position reported is the overfull group's corner at (8, 0, 0), not the light's origin.
    EXPECT_EQ(services.common.errors[0], "MAX_GROUP_LIGHTS around 8.000000 0.000000 0.000000");
    EXPECT_TRUE(services.common.warnings.empty());
    // the area still holds both groups for the clean-up
    ASSERT_EQ(CountGroups(world.areas[0].groups), 2);
}

// The grid a light's casters are looked up in must offer every group whose
// bounds meet the light's, once each and in the areas' order, whatever the
// boxes: small and large groups, flat worlds, groups without triangles or
// with unusable bounds, lights that miss everything or have no extent.
TEST_F(PrelightTest, GroupGridOffersEveryGroupALightReachesInAreaOrder) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t seed = 12345;
    const auto random = [&](float lo, float hi) {
        // The unsigned product wraps by design. The top 24 bits over 2^24 give a fraction from 0
        // up to but not including 1, and the fixed seed repeats the same boxes on each run.
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(seed >> 8) / float(1 << 24);
    };
    for (const float depth : {0.0f, 300.0f}) {  // a flat world, then a deep one
        for (int a = 0; a < world.numAreas; a++) {
            FreeOptimizeGroupList(world.areas[a].groups);
            // The head must be reset, as the new groups are linked in front of whatever it points
            // to.
            world.areas[a].groups = nullptr;
        }
        std::vector<optimizeGroup_s*> order;
        for (int i = 0; i < 3000; i++) {
            optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
            const koVec3 at(random(-4000, 4000), random(-4000, 4000), random(0, depth));
            // One group in 97 is 6000 long, spanning much of the world, while the rest are at most
            // 64.
            const float size = i % 97 == 0 ? 6000.0f : random(0, 64);
            g->bounds = koBounds(at, at + koVec3(size, random(0, 64), depth > 0 ? random(0, 64) : 0));
            // The first matching branch wins, so i = 0, a multiple of all three numbers, gets
            // cleared bounds.
            if (i % 501 == 0) {
                g->bounds.Clear();
            } else if (i % 733 == 0) {
                g->bounds[1][1] = nan;
            } else if (i % 911 == 0) {
                g->bounds[0][0] = -inf;
            }
            const int area = i % 2;
            g->next = world.areas[area].groups;
            world.areas[area].groups = g;
        }
        for (int a = 0; a < world.numAreas; a++) {
            // This walk defines the expected order: area 0 from its head, then area 1. As groups
            // were linked at the head, it begins with i = 2998 and goes down through the even
            // numbers, then the odd ones from 2999.
            for (optimizeGroup_s* g = world.areas[a].groups; g != nullptr; g = g->next) {
                order.push_back(g);
            }
        }
        // Built only once the lists and bounds are final for this pass.
        koGroupGrid grid(&world);
        std::vector<koBounds> lights;
        for (int i = 0; i < 300; i++) {
            const koVec3 at(random(-4500, 4500), random(-4500, 4500), random(-50, depth + 50));
            const float r = i % 50 == 0 ? 5000.0f : random(0, 300);
            lights.push_back(koBounds(at - koVec3(r, r, r), at + koVec3(r, r, r)));
        }
        koBounds cleared;
        cleared.Clear();
        // The special boxes follow the 300 random ones, so a failure naming light 300 or above
        // points to one of these.
        lights.push_back(cleared);
        lights.push_back(koBounds(koVec3(-inf, -inf, -inf), koVec3(inf, inf, inf)));
        lights.push_back(koBounds(koVec3(nan, 0, 0), koVec3(10, 10, 10)));
        lights.push_back(koBounds(koVec3(9000, 9000, 9000), koVec3(9100, 9100, 9100)));
        lights.push_back(koBounds(koVec3(10, 10, 10), koVec3(0, 0, 0)));  // inside out

        std::vector<optimizeGroup_s*> near;
        for (size_t l = 0; l < lights.size(); l++) {
            const koBounds& box = lights[l];
            // The same vector is passed for each light, so the results must replace the previous
            // ones for the order checks to hold.
            grid.Near(box, near);
            // in order, each once: positions in the areas' order rise
            std::vector<size_t> places;
            for (optimizeGroup_s* g : near) {
                places.push_back(size_t(std::find(order.begin(), order.end(), g) - order.begin()));
            }
            ASSERT_TRUE(std::is_sorted(places.begin(), places.end())) << depth << " light " << l;
            // In a sorted list equal places are neighbours, so this finds any group offered twice.
            ASSERT_EQ(std::adjacent_find(places.begin(), places.end()), places.end())
                << depth << " light " << l;
            for (optimizeGroup_s* g : order) {
                bool meets = true;
                for (int i = 0; i < 3; i++) {
                    // Written as a negated "apart" test, so boxes that merely touch meet, and a
                    // NaN bound, for which both comparisons are false, never rules a group out.
                    // The grid may offer extra groups, but leaving out one that meets is a
                    // failure.
                    meets &= !(g->bounds[0][i] > box[1][i] || box[0][i] > g->bounds[1][i]);
                }
                if (meets) {
                    ASSERT_NE(std::find(near.begin(), near.end(), g), near.end())
                        << depth << " light " << l << " misses the group at " << g->bounds[0].ToString();
                }
            }
            // Guards against a grid that simply returns everything. Lights 1 to 49 have a radius
            // of at most 300, and each must be offered fewer than 750 of the 3000 groups; light 0
            // is left out because its radius is 5000.
            if (l < 50 && l % 50 != 0) {
                EXPECT_LT(near.size(), order.size() / 4) << "a small light is offered most groups";
            }
        }
    }
}

}  // namespace
