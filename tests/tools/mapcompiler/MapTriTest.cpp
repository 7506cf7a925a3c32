/*
 * Checks the triangle list helpers by building small lists by hand, running one helper and
 * comparing counts, corner order, attributes and area. Lists are singly linked through next, and a
 * null pointer is the empty list. The expected order matters as much as the content, because some
 * helpers build their result at the head and so reverse it. Each test also frees its lists itself,
 * so it depends on which helpers copy their input and which relink it.
 */
#include <gtest/gtest.h>

#include "MapFixture.h"
#include "library/geometry/Winding.h"
#include "tools/mapcompiler/MapTri.h"

namespace {

using MapTriTest = MapCompilerTest;

// Passing next puts the new triangle in front of an existing list, so nested calls build a list in
// reading order.
mapTri_s* Tri(const koVec3& a, const koVec3& b, const koVec3& c, mapTri_s* next = nullptr) {
    mapTri_s* t = AllocTri();
    t->verts[0].position = a;
    t->verts[1].position = b;
    t->verts[2].position = c;
    t->next = next;
    return t;
}

TEST_F(MapTriTest, ListsMergeCopyAndCount) {
    EXPECT_EQ(MergeTriLists(nullptr, nullptr), nullptr);
    mapTri_s* a = Tri(koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(0, 1, 0));
    a->planeNum = 1;
    a->next = Tri(koVec3(0, 0, 0), koVec3(2, 0, 0), koVec3(0, 2, 0));
    a->next->planeNum = 2;
    a->next->next = Tri(koVec3(0, 0, 0), koVec3(3, 0, 0), koVec3(0, 3, 0));
    a->next->next->planeNum = 3;
    EXPECT_EQ(MergeTriLists(a, nullptr), a);
    // The copy is built at the head and comes out reversed: plane numbers 1, 2, 3 become 3, 2, 1.
    mapTri_s* copy = CopyTriList(a);
    EXPECT_EQ(CountTriList(copy), 3);
    EXPECT_EQ(copy->planeNum, 3);
    EXPECT_EQ(copy->next->next->planeNum, 1);
    mapTri_s* merged = MergeTriLists(a, copy);
    EXPECT_EQ(CountTriList(merged), 6);
    EXPECT_EQ(CountTriList(nullptr), 0);
    // This one call releases all six triangles, those of a and of copy, so neither may be freed
    // again.
    FreeTriList(merged);
}

TEST_F(MapTriTest, FansAndReinterpolates) {
    koWinding five;
    const koVec3 p[5] = {koVec3(0, 0, 0), koVec3(4, 0, 0), koVec3(5, 3, 0), koVec3(2, 5, 0),
                         koVec3(-1, 3, 0)};
    for (const koVec3& v : p) {
        five.AppendPoint(v);
    }
    mapTri_s* fan = WindingToTriList(&five, nullptr);
    ASSERT_EQ(CountTriList(fan), 3);
    // A winding of n points gives n - 2 triangles sharing point 0, here 5 - 2 = 3. Each is put at
    // the head, so the last one cut, 0 3 4, is listed first.
    const int order[3][3] = {{0, 3, 4}, {0, 2, 3}, {0, 1, 2}};
    int k = 0;
    for (mapTri_s* t = fan; t != nullptr; t = t->next, k++) {
        for (int c = 0; c < 3; c++) {
            EXPECT_TRUE(t->verts[c].position.Compare(p[order[k][c]]));
        }
    }
    FreeTriList(fan);

    koWinding two;
    two.AppendPoint(p[0]);
    two.AppendPoint(p[1]);
    EXPECT_EQ(WindingToTriList(&two, nullptr), nullptr);
    EXPECT_EQ(WindingToTriList(nullptr, nullptr), nullptr);

    // A piece cut from a source takes its attributes by area weights.
    mapTri_s* src = Tri(koVec3(0, 0, 0), koVec3(4, 0, 0), koVec3(0, 4, 0));
    src->verts[0].texCoord = koVec2(0, 0);
    src->verts[1].texCoord = koVec2(1, 0);
    src->verts[2].texCoord = koVec2(0, 1);
    src->verts[0].normal = koVec3(0, 0, 1);
    src->verts[1].normal = koVec3(0, 0, 3);
    src->verts[2].normal = koVec3(0, 0, 1);
    koWinding piece;
    piece.AppendPoint(koVec3(4, 0, 0));
    piece.AppendPoint(koVec3(2, 2, 0));
    piece.AppendPoint(koVec3(2, 0, 0));
    // The corner (4, 0, 0) is the source's corner 1, with weights 0, 1, 0, so its normal (0, 0, 3)
    // comes back with length 1. The corner (2, 2, 0) lies halfway between corners 1 and 2, which
    // gives texture coordinates (0.5, 0.5).
    mapTri_s* cut = WindingToTriList(&piece, src);
    ASSERT_NE(cut, nullptr);
    EXPECT_NEAR(cut->verts[0].texCoord.x, 1.0f, 1e-6f);
    EXPECT_NEAR(cut->verts[0].texCoord.y, 0.0f, 1e-6f);
    EXPECT_NEAR(cut->verts[0].normal.z, 1.0f, 1e-5f) << "normalised";
    EXPECT_NEAR(cut->verts[1].texCoord.x, 0.5f, 1e-6f);
    EXPECT_NEAR(cut->verts[1].texCoord.y, 0.5f, 1e-6f);
    FreeTriList(cut);

    // A source without area leaves the copied attributes alone.
    mapTri_s* flat = Tri(koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(2, 0, 0));
    flat->verts[1].texCoord = koVec2(7, 8);
    mapTri_s* same = WindingToTriList(&piece, flat);
    EXPECT_FLOAT_EQ(same->verts[1].texCoord.x, 7.0f);
    FreeTriList(same);
    FreeTri(flat);
    FreeTri(src);
}

TEST_F(MapTriTest, PlaneFlipBadTrisAndClip) {
    mapTri_s* t = Tri(koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(0, 1, 0));
    koPlane plane;
    PlaneForTri(t, plane);
    // Corners running counterclockwise as seen from +z give a normal of -z, so a triangle's front
    // is the side from which it appears clockwise.
    EXPECT_TRUE(plane == koPlane(0, 0, -1, 0)) << plane.ToString();

    mapTri_s* list = Tri(koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(2, 0, 0), t);
    // The three colinear points have no area, so only t survives. The result is a separate list:
    // it is freed here, while list, with t at its tail, stays in use until the end.
    mapTri_s* good = RemoveBadTris(list);
    EXPECT_EQ(CountTriList(good), 1);
    FreeTriList(good);

    // Flipping exchanges the first and last corners, so a second flip restores the triangle
    // exactly.
    FlipTriList(t);
    EXPECT_TRUE(t->verts[0].position.Compare(koVec3(0, 1, 0)));
    FlipTriList(t);
    EXPECT_TRUE(t->verts[0].position.Compare(koVec3(0, 0, 0)));

    // Cut by x = 0.5: one triangle in front (x > 0.5), the rest behind.
    mapTri_s* front;
    mapTri_s* back;
    ClipTriList(t, koPlane(1, 0, 0, -0.5f), 0.0f, &front, &back);
    EXPECT_EQ(CountTriList(front), 1);
    EXPECT_GE(CountTriList(back), 1);
    float area = 0;
    for (mapTri_s* x = front; x; x = x->next)
        area += MapTriArea(x);
    for (mapTri_s* x = back; x; x = x->next)
        area += MapTriArea(x);
    // The front piece has area 0.125 and the piece behind 0.375, together the 0.5 of t, which the
    // clip leaves unchanged.
    EXPECT_NEAR(area, MapTriArea(t), 1e-5f);
    FreeTriList(front);
    FreeTriList(back);

    // All in front: one copy per triangle, in order, nothing behind.
    mapTri_s* two = Tri(koVec3(0, 0, 5), koVec3(1, 0, 5), koVec3(0, 1, 5),
                        Tri(koVec3(0, 0, 6), koVec3(1, 0, 6), koVec3(0, 1, 6)));
    ClipTriList(two, koPlane(0, 0, 1, -1), 0.1f, &front, &back);
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(CountTriList(front), 2);
    EXPECT_FLOAT_EQ(front->verts[0].position.z, 5.0f);
    FreeTriList(front);
    FreeTriList(two);
    FreeTriList(list);
}

}  // namespace
