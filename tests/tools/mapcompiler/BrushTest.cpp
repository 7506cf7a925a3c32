/*
 * Checks building, bounding, splitting, copying, filtering and writing of brushes. Most tests
 * build an axis-aligned box, whose volume and side count are known in advance, pass it to one
 * operation and compare volumes, sides and plane numbers. Planes are passed as numbers from
 * FindFloatPlane, where a plane and its opposite differ in the lowest bit. Ownership matters
 * throughout: splitting and copying leave the source to be freed as well, while a brush filtered
 * into a tree belongs to its leaves.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MapFixture.h"
#include "library/geometry/Winding.h"
#include "library/math/Random.h"
#include "tools/mapcompiler/Brush.h"

namespace {

using BrushTest = MapCompilerTest;

// A plane holds its points where normal * point + d is 0, so the distance goes in negated:
// AxisPlane(0, 32) is (1, 0, 0, -32), the plane x = 32 facing +x.
int AxisPlane(int axis, float dist) {
    koPlane p(0, 0, 0, -dist);
    p[axis] = 1.0f;
    return FindFloatPlane(p);
}

TEST_F(BrushTest, BoxBrushHasSquareSidesAndVolume) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    ASSERT_EQ(b->numSides, 6);
    for (int i = 0; i < 6; i++) {
        ASSERT_NE(b->sides[i].winding, nullptr);
        EXPECT_EQ(b->sides[i].winding->GetNumPoints(), 4);
        EXPECT_FLOAT_EQ(b->sides[i].winding->GetArea(), 64.0f * 64.0f);
    }
    EXPECT_TRUE(b->bounds[0].Compare(koVec3(0, 0, 0)));
    EXPECT_TRUE(b->bounds[1].Compare(koVec3(64, 64, 64)));
    EXPECT_FLOAT_EQ(BrushVolume(b), 262144.0f);
    // A null brush counts as volume 0, which lets the split tests add up front and back without
    // checking either.
    EXPECT_EQ(BrushVolume(nullptr), 0.0f);
    FreeBrush(b);
}

TEST_F(BrushTest, ValidityOfBounds) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    EXPECT_TRUE(BoundBrush(b));
    (*b->sides[0].winding)[0].x = 131072.5f;
    // The bounds are worked out again from the polygons, so a single point moved far out is enough
    // to make the brush invalid.
    EXPECT_FALSE(BoundBrush(b));
    FreeBrush(b);

    // Flat on z.
    bspbrush_s* flat = BrushFromBounds(Box(0, 0, 5, 64, 64, 5));
    // Zero thickness on one axis makes the bounds invalid too.
    EXPECT_FALSE(BoundBrush(flat));
    FreeBrush(flat);
}

TEST_F(BrushTest, SplitInHalves) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    // The brush names itself as its loaded brush, so the halves must carry a pointer to b; b is
    // therefore freed last.
    b->loadedBrush = b;
    b->opaque = true;
    b->brushNum = 7;
    const int plane = AxisPlane(0, 32);
    bspbrush_s* front;
    bspbrush_s* back;
    SplitBrush(b, plane, &front, &back);
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(front->numSides, 6);
    EXPECT_EQ(back->numSides, 6);
    EXPECT_FLOAT_EQ(BrushVolume(front), 131072.0f);
    EXPECT_FLOAT_EQ(BrushVolume(back), 131072.0f);
    // Each half keeps five sides of the box and gets the cut as its last one. Sides face outwards,
    // so the front half's cut faces -x and has the opposite plane, while the back half's has the
    // plane itself.
    EXPECT_EQ(front->sides[5].planeNum, plane ^ 1);
    EXPECT_EQ(back->sides[5].planeNum, plane);
    EXPECT_EQ(front->sides[5].material, nullptr);
    for (bspbrush_s* half : {front, back}) {
        EXPECT_EQ(half->loadedBrush, b);
        EXPECT_TRUE(half->opaque);
        EXPECT_EQ(half->brushNum, 7);
        EXPECT_EQ(half->next, nullptr);
    }
    EXPECT_FLOAT_EQ(front->bounds[0].x, 32.0f);
    EXPECT_FLOAT_EQ(back->bounds[1].x, 32.0f);
    // The source is left alone.
    EXPECT_FLOAT_EQ(BrushVolume(b), 262144.0f);
    FreeBrush(front);
    FreeBrush(back);
    FreeBrush(b);
}

TEST_F(BrushTest, PlanesNearTheFacesSplitNothing) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    // At 63.95 and 0.05 the plane does pass through the box, but so close to a face that the thin
    // part is dropped. toFront tells which output then gets the whole brush.
    struct Case {
        float dist;
        bool toFront;
    } cases[] = {{63.95f, false}, {0.05f, true},   {64.0f, false},
                 {0.0f, true},    {200.0f, false}, {-5.0f, true}};
    for (const Case& c : cases) {
        bspbrush_s* front;
        bspbrush_s* back;
        SplitBrush(b, AxisPlane(0, c.dist), &front, &back);
        bspbrush_s* whole = c.toFront ? front : back;
        ASSERT_NE(whole, nullptr) << c.dist;
        EXPECT_EQ(c.toFront ? back : front, nullptr) << c.dist;
        EXPECT_EQ(whole->numSides, 6);
        EXPECT_FLOAT_EQ(BrushVolume(whole), 262144.0f);
        // The undivided result is a brush of its own, so both it and b have to be freed.
        FreeBrush(whole);
    }
    FreeBrush(b);
}

// New side polygons start from world-sized squares, so oblique cuts agree
// only to float precision at that scale: a lost or misplaced side would be
// off by far more than the tolerance.
TEST_F(BrushTest, FragmentVolumesSumToTheBrush) {
    // Oblique cuts through a box, in many positions, twice over.
    bspbrush_s* b = BrushFromBounds(Box(-30, 10, 0, 70, 50, 90));
    // 100 * 40 * 90 = 360000, so the relative tolerance used below allows an error of 360.
    const float whole = BrushVolume(b);
    koRandom rnd(1234);
    for (int i = 0; i < 60; i++) {
        koVec3 n(rnd.NextSignedFloat(), rnd.NextSignedFloat(), rnd.NextSignedFloat());
        n.Normalize();
        const koVec3 center =
            b->bounds.GetCenter() +
            koVec3(rnd.NextSignedFloat(), rnd.NextSignedFloat(), rnd.NextSignedFloat()) * 40.0f;
        // Puts the plane through the chosen point. That point can lie up to 40 from the middle on
        // y, where the box reaches only 20, so a plane may miss the box and leave one output null.
        koPlane p(n, -(n * center));
        bspbrush_s* front;
        bspbrush_s* back;
        SplitBrush(b, FindFloatPlane(p), &front, &back);
        float sum = BrushVolume(front) + BrushVolume(back);
        // A second cut of each piece.
        koPlane q(0.0f, 0.6f, 0.8f, -(0.6f * 30.0f + 0.8f * 45.0f));
        // The second plane passes through y = 30, z = 45, the middle of the box on both axes.
        for (bspbrush_s* piece : {front, back}) {
            if (piece == nullptr) {
                continue;
            }
            bspbrush_s* f2;
            bspbrush_s* b2;
            SplitBrush(piece, FindFloatPlane(q), &f2, &b2);
            const float parts = BrushVolume(f2) + BrushVolume(b2);
            // The added 1.0 covers small pieces, for which a relative tolerance is too tight, and
            // slivers that a split drops.
            EXPECT_NEAR(parts, BrushVolume(piece), BrushVolume(piece) * 1e-3f + 1.0f);
            if (f2)
                FreeBrush(f2);
            if (b2)
                FreeBrush(b2);
            FreeBrush(piece);
        }
        EXPECT_NEAR(sum, whole, whole * 1e-3f) << p.ToString(4);
    }
    FreeBrush(b);
}

TEST_F(BrushTest, SliverCutGivesOnlyTheLargerPart) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    // Cuts off a corner tetrahedron of volume well below 1.
    koVec3 n(1, 1, 1);
    n.Normalize();
    const koVec3 tip(64, 64, 64);
    // The plane meets each of the three edges 0.9 from the corner, so the tetrahedron has a volume
    // of 0.9 * 0.9 * 0.9 / 6, about 0.12.
    koPlane p(n, -(n * (tip - koVec3(0.3f, 0.3f, 0.3f))));
    bspbrush_s* front;
    bspbrush_s* back;
    SplitBrush(b, FindFloatPlane(p), &front, &back);
    EXPECT_EQ(front, nullptr);
    ASSERT_NE(back, nullptr);
    // The dropped piece still leaves its mark: the large part has the six box sides and the cut.
    EXPECT_EQ(back->numSides, 7);
    EXPECT_NEAR(BrushVolume(back), 262144.0f, 1.0f);
    FreeBrush(back);
    FreeBrush(b);
}

TEST_F(BrushTest, MostlyOnSide) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    EXPECT_EQ(BrushMostlyOnSide(b, koPlane(1, 0, 0, 0)), 1);  // touching from the front
    EXPECT_EQ(BrushMostlyOnSide(b, koPlane(1, 0, 0, -64)), 2);
    // The box reaches 44 in front of x = 20 and 20 behind it, and the larger reach decides: 1 is
    // front, 2 is back.
    EXPECT_EQ(BrushMostlyOnSide(b, koPlane(1, 0, 0, -20)), 1);
    bspbrush_s* empty = AllocBrush(2);
    // Without polygons there is no distance to compare, and the answer falls to the front.
    EXPECT_EQ(BrushMostlyOnSide(empty, koPlane(1, 0, 0, -20)), 1);
    FreeBrush(empty);
    FreeBrush(b);
}

TEST_F(BrushTest, CopyOwnsItsPolygons) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 8, 8, 8));
    // One side without a polygon makes sure the copy copes with null.
    delete b->sides[2].winding;
    b->sides[2].winding = nullptr;
    bspbrush_s* c = CopyBrush(b);
    ASSERT_EQ(c->numSides, 6);
    EXPECT_EQ(c->sides[2].winding, nullptr);
    for (int i = 0; i < 6; i++) {
        if (i != 2) {
            EXPECT_NE(c->sides[i].winding, b->sides[i].winding);
            EXPECT_EQ(c->sides[i].winding->GetNumPoints(), b->sides[i].winding->GetNumPoints());
        }
    }
    FreeBrush(b);
    // Freeing both brushes would free a polygon twice if the copy shared any with its source.
    FreeBrush(c);
    EXPECT_EQ(CountBrushList(nullptr), 0);
}

TEST_F(BrushTest, FilterIntoSingleLeafAndIntoATree) {
    node_s* leaf = AllocNode();
    // A plane number of -1 marks a leaf.
    leaf->planeNum = -1;
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    b->opaque = true;
    EXPECT_EQ(FilterBrushIntoTree_r(b, leaf), 1);
    // The leaf holds the brush itself and not a copy, so freeing the fragment list below is what
    // frees b.
    EXPECT_EQ(leaf->fragments, b);
    EXPECT_TRUE(leaf->opaque);
    EXPECT_EQ(FilterBrushIntoTree_r(nullptr, leaf), 0);
    FreeBrushList(leaf->fragments);
    Mem_Free(leaf);

    // A node at x = 32 with two leaves: one fragment in each.
    node_s* node = AllocNode();
    node->planeNum = AxisPlane(0, 32);
    for (node_s*& child : node->children) {
        child = AllocNode();
        child->planeNum = -1;
        child->parent = node;
    }
    bspbrush_s* c = BrushFromBounds(Box(0, 0, 0, 64, 64, 64));
    EXPECT_EQ(FilterBrushIntoTree_r(c, node), 2);
    EXPECT_FLOAT_EQ(BrushVolume(node->children[0]->fragments), 131072.0f);
    EXPECT_FLOAT_EQ(BrushVolume(node->children[1]->fragments), 131072.0f);
    EXPECT_FALSE(node->children[0]->opaque);
    // Frees the fragments with the leaves; c was handed over to the tree and must not be freed
    // here.
    FreeTree_r(node);
}

TEST_F(BrushTest, PrintAndWriteBrushMap) {
    bspbrush_s* b = BrushFromBounds(Box(0, 0, 0, 8, 8, 8));
    delete b->sides[1].winding;
    b->sides[1].winding = nullptr;
    PrintBrush(b);
    const std::string& out = Printed();
    EXPECT_EQ(out.rfind("brush: ", 0), 0u);
    EXPECT_NE(out.find("\n\n"), std::string::npos) << "a side without a polygon prints an empty line";

    WriteBspBrushMap("maps/brushes.map", b);
    ASSERT_EQ(services.files.files.count("maps/brushes.map"), 1u);
    std::string text;
    // Carriage returns are dropped so that the comparisons hold for either kind of line ending.
    for (char ch : services.files.files["maps/brushes.map"]) {
        if (ch != '\r') {
            text += ch;
        }
    }
    EXPECT_EQ(text.rfind("{\n\"classname\" \"worldspawn\"\n{\n( ", 0), 0u) << text;
    int lines = 0;
    for (size_t at = text.find("notexture 0 0 0 1 1\n"); at != std::string::npos;
         at = text.find("notexture 0 0 0 1 1\n", at + 1)) {
        lines++;
    }
    // All six sides are written, the one without a polygon too, since a side's line needs only its
    // plane.
    EXPECT_EQ(lines, 6);
    EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
    FreeBrush(b);
}

}  // namespace
