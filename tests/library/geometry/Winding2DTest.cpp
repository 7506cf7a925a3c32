/*
 * Checks 2D windings against hand-worked coordinates: growing them by a box or a distance,
 * clipping and splitting them by a line (a, b, c), and measuring or querying them. Clipping keeps
 * the side where a * x + b * y + c is positive. Point order matters: the shapes given to the
 * expansion run clockwise, and a clockwise winding has a negative area.
 */
#include <gtest/gtest.h>

#include <vector>

#include "library/geometry/Winding2D.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

namespace {

class Winding2DTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

koWinding2D Make(const std::vector<koVec2>& points) {
    koWinding2D w;
    for (const koVec2& p : points) {
        w.AddPoint(p);
    }
    return w;
}

// Points are compared by index, so a winding with the same outline but another starting point
// fails.
void ExpectPoints(const koWinding2D& w, const std::vector<koVec2>& expected, float eps = 1e-5f) {
    ASSERT_EQ(w.GetNumPoints(), static_cast<int>(expected.size()));
    for (int i = 0; i < w.GetNumPoints(); i++) {
        EXPECT_TRUE(w[i].Compare(expected[i], eps)) << i << ": " << w[i].x << " " << w[i].y;
    }
}

// A regular polygon, clockwise.
koWinding2D Regular(int n, float radius) {
    koWinding2D w;
    for (int i = 0; i < n; i++) {
        const float a = -i * koMath::TWO_PI / n;
        w.AddPoint(koVec2(std::cos(a) * radius, std::sin(a) * radius));
    }
    return w;
}

TEST_F(Winding2DTest, AxialBevel) {
    koVec3 bevel(9, 9, 9);
    // The x parts of the two normals have opposite signs, and the bevel is the line y = 3 through
    // the given point: 1 * 3 - 3 = 0.
    EXPECT_TRUE(GetAxialBevel(koVec3(1, 0, 0), koVec3(-1, 0.5f, 0), koVec2(2, 3), bevel));
    EXPECT_EQ(bevel, koVec3(0, 1, -3));
    bevel.Set(9, 9, 9);
    EXPECT_FALSE(GetAxialBevel(koVec3(1, 0, 0), koVec3(0.05f, 1, 0), koVec2(2, 3), bevel));
    EXPECT_EQ(bevel, koVec3(9, 9, 9));
}

TEST_F(Winding2DTest, Expansion) {
    koWinding2D w = Make({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    const koVec2 bounds[2] = {koVec2(-1, -1), koVec2(1, 1)};
    w.ExpandForAxialBox(bounds);
    ExpectPoints(w, {{-1, -1}, {-1, 2}, {2, 2}, {2, -1}});

    // A diamond gains axial bevels at its corners; the box stays inside.
    koWinding2D diamond = Make({{0, -2}, {-2, 0}, {0, 2}, {2, 0}});
    diamond.ExpandForAxialBox(bounds);
    EXPECT_EQ(diamond.GetNumPoints(), 8);
    EXPECT_TRUE(diamond.PointInside(koVec2(2, 1), 1e-4f));
    // The right corner at 2 grows by the box to a bevel at x = 3. Without it the moved edges x + y
    // = 4 and x - y = 4 would meet at x = 4, and this point would be inside.
    EXPECT_FALSE(diamond.PointInside(koVec2(3.1f, 0), 1e-4f));

    // Many edges: only bevels are dropped, the result stays convex and grows.
    koWinding2D many = Regular(16, 10);
    many.ExpandForAxialBox(bounds);
    EXPECT_LE(many.GetNumPoints(), MAX_POINTS_ON_WINDING_2D);
    const koWinding2D original = Regular(16, 10);
    for (int i = 0; i < original.numPoints; i++) {
        EXPECT_TRUE(many.PointInside(original[i] + koVec2(0.99f, 0.99f), 1e-3f));
    }

    koWinding2D sq = Make({{0, 0}, {0, 1}, {1, 1}, {1, 0}});
    sq.Expand(1.0f);
    ExpectPoints(sq, {{-1, -1}, {-1, 2}, {2, 2}, {2, -1}});
}

TEST_F(Winding2DTest, ClipAndSplit) {
    koWinding2D w = Make({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
    EXPECT_TRUE(w.ClipInPlace(koVec3(1, 0, -2), 0.1f));
    EXPECT_EQ(w.GetNumPoints(), 4);
    for (int i = 0; i < w.GetNumPoints(); i++) {
        EXPECT_GE(w[i].x, 2.0f);
    }
    EXPECT_EQ(w[0].x, 2.0f);  // exact on an axial line

    // A cut that would give 17 points leaves a full winding as it was; one
    // giving 16 is applied.
    koWinding2D full = Regular(16, 10);
    // Only (10, 0) lies beyond x = 9.9, since its neighbours are at x = 9.24: one point goes and
    // two crossings come, 16 - 1 + 2 = 17. Cutting at 9 takes three points away, which leaves room
    // for the two crossings.
    EXPECT_TRUE(full.ClipInPlace(koVec3(-1, 0, 9.9f), 0.0f));
    EXPECT_EQ(full.GetNumPoints(), 16);
    EXPECT_EQ(full[0].x, 10.0f);
    EXPECT_TRUE(full.ClipInPlace(koVec3(-1, 0, 9.0f), 0.0f));
    EXPECT_LE(full.GetNumPoints(), 16);
    for (int i = 0; i < full.GetNumPoints(); i++) {
        EXPECT_LE(full[i].x, 9.0f + 1e-4f);
    }
    EXPECT_FALSE(full.ClipInPlace(koVec3(1, 0, -50), 0.1f));
    EXPECT_EQ(full.GetNumPoints(), 0);

    koWinding2D* front;
    koWinding2D* back;
    const koWinding2D sq = Make({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
    EXPECT_EQ(sq.Split(koVec3(0, 1, -1), 0.1f, &front, &back), PS_CROSS);
    // Clockwise parts have negative areas: -12 and -4 add up to -16.
    EXPECT_NEAR(front->GetArea() + back->GetArea(), sq.GetArea(), 1e-4f);
    EXPECT_EQ(front->PlaneSide(koVec3(0, 1, -1), 0.1f), PS_FRONT);
    EXPECT_EQ(back->PlaneSide(koVec3(0, 1, -1), 0.1f), PS_BACK);
    delete front;
    delete back;
    // Split allocates the parts; a side without points gets nullptr, and the caller deletes the
    // rest.
    EXPECT_EQ(sq.Split(koVec3(0, 1, -10), 0.1f, &front, &back), PS_BACK);
    EXPECT_EQ(front, nullptr);
    delete back;

    // A split part that would outgrow the storage stays within it and inside the part.
    const koWinding2D big = Regular(16, 10);
    EXPECT_EQ(big.Split(koVec3(-1, 0, 9.9f), 0.0f, &front, &back), PS_CROSS);
    EXPECT_EQ(front->GetNumPoints(), 16);
    // Areas are negative here, so the negation compares sizes: the shortened part may not be
    // larger than the whole.
    EXPECT_LE(-front->GetArea(), -big.GetArea());
    delete front;
    delete back;
}

TEST_F(Winding2DTest, MeasuresAndQueries) {
    const koWinding2D ccw = Make({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_FLOAT_EQ(ccw.GetArea(), 1.0f);
    koWinding2D* cw = ccw.Reverse();
    EXPECT_FLOAT_EQ(cw->GetArea(), -1.0f);
    delete cw;
    EXPECT_TRUE(ccw.GetCenter().Compare(koVec2(0.5f, 0.5f), 1e-6f));

    EXPECT_EQ(Make({{-1, 0}, {2, 0}}).PlaneDistance(koVec3(1, 0, 0)), 0.0f);
    EXPECT_EQ(Make({{3, 0}, {5, 0}}).PlaneDistance(koVec3(1, 0, 0)), 3.0f);
    EXPECT_EQ(koWinding2D().PlaneSide(koVec3(1, 0, 0), 0.1f), PS_ON);

    float s1, s2;
    int edges[2];
    // From x = -1 the ray enters at x = 0 after 1 and leaves at x = 1 after 2, first through edge
    // 3, from (0, 1) to (0, 0), then through edge 1.
    EXPECT_TRUE(ccw.RayIntersection(koVec2(-1, 0.5f), koVec2(1, 0), s1, s2, edges));
    EXPECT_FLOAT_EQ(s1, 1.0f);
    EXPECT_FLOAT_EQ(s2, 2.0f);
    EXPECT_EQ(edges[0], 3);
    EXPECT_EQ(edges[1], 1);
    EXPECT_FALSE(ccw.RayIntersection(koVec2(-1, 5), koVec2(1, 0), s1, s2));

    EXPECT_TRUE(ccw.LineIntersection(koVec2(-1, 0.5f), koVec2(2, 0.5f)));
    EXPECT_FALSE(ccw.LineIntersection(koVec2(-1, 0.5f), koVec2(-0.5f, 0.5f)));
    EXPECT_FALSE(ccw.LineIntersection(koVec2(0.5f, 0.5f), koVec2(2, 0.5f)));

    koVec2 b[2];
    koWinding2D().GetBounds(b);
    EXPECT_EQ(b[0].x, koMath::INFINITY);
    ccw.GetBounds(b);
    EXPECT_EQ(b[1], koVec2(1, 1));
    EXPECT_FALSE(ccw.IsTiny());
    EXPECT_TRUE(Make({{0, 0}, {0.1f, 0}, {0, 0.1f}}).IsTiny());
    EXPECT_TRUE(Make({{0, 0}, {131072, 0}, {0, 1}}).IsHuge());

    Make({{1, 2}}).Print();
    EXPECT_EQ(services.common.printed, "(  1.0,   2.0)\n");
}

}  // namespace
