/*
 * Checks 3D windings in both forms, the one that can grow and the fixed one with a set capacity,
 * against hand-worked points and against random planes with fixed seeds. A point lies on plane (a,
 * b, c, d) where a * x + b * y + c * z + d is 0, and clipping keeps the side where it is positive.
 * The pointer form of Split, Reverse and TryMerge hand back new windings that the test must
 * delete, while the in-place and fixed forms change the object itself. Point order carries
 * meaning, because it decides which way the normal faces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "support/TestServices.h"

namespace {

class WindingTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// The points run clockwise seen from +z, which gives a normal of +z.
koWinding Square(float x0, float y0, float size) {
    koWinding w;
    w.AppendPoint(koVec3(x0, y0, 0));
    w.AppendPoint(koVec3(x0, y0 + size, 0));
    w.AppendPoint(koVec3(x0 + size, y0 + size, 0));
    w.AppendPoint(koVec3(x0 + size, y0, 0));
    return w;
}

void ExpectPoints(const koWinding& w, const std::vector<koVec3>& expected, float eps = 1e-5f) {
    ASSERT_EQ(w.GetNumPoints(), static_cast<int>(expected.size()));
    for (int i = 0; i < w.GetNumPoints(); i++) {
        EXPECT_TRUE(w[i].ToVec3().Compare(expected[i], eps)) << i << ": " << w[i].ToVec3().ToString();
    }
}

TEST_F(WindingTest, LayoutAndStorage) {
    // Table pointer, then count, point pointer and capacity.
    koWinding w;
    w.SetPointCount(5);
    unsigned char bytes[sizeof(koWinding)];
    // Reads the fields from raw bytes at fixed offsets, which holds for 8-byte pointers: count at
    // 8, four bytes of padding, pointer at 16, capacity at 24. A member added before them would
    // shift them and fail this test.
    std::memcpy(bytes, static_cast<void*>(&w), sizeof(bytes));
    int32_t count, capacity;
    const koVec5* points;
    std::memcpy(&count, bytes + 8, 4);
    std::memcpy(&points, bytes + 16, 8);
    std::memcpy(&capacity, bytes + 24, 4);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(points, w.GetPoints());
    EXPECT_EQ(capacity, 8);

    koWinding three = Square(0, 0, 1);
    three.SetPointCount(3);
    three.ReAllocate(5, true);
    EXPECT_EQ(three.GetCapacity(), 8);
    ExpectPoints(three, {koVec3(0, 0, 0), koVec3(0, 1, 0), koVec3(1, 1, 0)});

    // Shrinking keeps the points that fit instead of copying past the array.
    koWinding shrink = Square(0, 0, 1);
    shrink.AppendPoint(koVec3(5, 5, 5));
    shrink.ReAllocate(2, true);
    // A request for 2 rounds up to 4, so four of the five points survive.
    EXPECT_EQ(shrink.GetCapacity(), 4);
    ExpectPoints(shrink, {koVec3(0, 0, 0), koVec3(0, 1, 0), koVec3(1, 1, 0), koVec3(1, 0, 0)});

    koFixedWinding fixed;
    EXPECT_EQ(fixed.GetCapacity(), MAX_POINTS_ON_WINDING);
    EXPECT_FALSE(fixed.ReAllocate(65));
    EXPECT_EQ(services.common.printed, "WARNING: koFixedWinding -> MAX_POINTS_ON_WINDING overflowed\n");

    // A copy of a fixed winding keeps its own storage.
    fixed = three;
    koFixedWinding copy(fixed);
    // If the pointer were copied along with the count, both windings would use one array and a
    // change to one would show in the other.
    EXPECT_NE(copy.GetPoints(), fixed.GetPoints());
    ExpectPoints(copy, {koVec3(0, 0, 0), koVec3(0, 1, 0), koVec3(1, 1, 0)});
}

TEST_F(WindingTest, BaseForPlaneAndPlane) {
    koWinding w;
    w.BaseForPlane(koVec3(0, 0, 1), 10.0f);
    ExpectPoints(w, {koVec3(262144, 262144, 10), koVec3(262144, -262144, 10), koVec3(-262144, -262144, 10),
                     koVec3(-262144, 262144, 10)});
    EXPECT_EQ(w[0].s, 0.0f);
    koPlane plane;
    w.GetPlane(plane);
    // The fourth plane number is the negated distance, hence -10 for a distance of 10.
    EXPECT_EQ(plane, koPlane(0, 0, 1, -10));

    // Any normal comes back from its base winding.
    koRandom random(3);
    for (int n = 0; n < 20; n++) {
        koVec3 normal(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat());
        normal.MakeUnit();
        w.BaseForPlane(normal, random.NextSignedFloat() * 100);
        EXPECT_TRUE(w.GetNormal().Compare(normal, 1e-4f));
    }

    // Three colinear points have a degenerate normal, snapped to -z.
    koWinding line;
    line.AppendPoint(koVec3(0, 0, 0));
    line.AppendPoint(koVec3(1, 0, 0));
    line.AppendPoint(koVec3(2, 0, 0));
    line.GetPlane(plane);
    EXPECT_EQ(plane.Normal(), koVec3(0, 0, -1));
}

TEST_F(WindingTest, Clipping) {
    koWinding w = Square(0, 0, 1);
    EXPECT_TRUE(w.ClipInPlace(koPlane(1, 0, 0, -0.5f), 0.1f));
    // The first two corners lie behind the plane, so the result begins with the crossing on the
    // edge from (0, 1) to (1, 1) and ends with the crossing on the closing edge.
    ExpectPoints(w, {koVec3(0.5f, 1, 0), koVec3(1, 1, 0), koVec3(1, 0, 0), koVec3(0.5f, 0, 0)});
    EXPECT_EQ(w[0].x, 0.5f);  // exact on an axial plane

    // Touching one edge only leaves it as it was.
    w = Square(0, 0, 1);
    EXPECT_TRUE(w.ClipInPlace(koPlane(1, 0, 0, 0), 0.1f));
    EXPECT_EQ(w.GetNumPoints(), 4);

    // A winding in the plane: kept with keepOn, emptied without.
    w = Square(0, 0, 1);
    EXPECT_TRUE(w.ClipInPlace(koPlane(0, 0, 1, 0), 0.1f, true));
    EXPECT_EQ(w.GetNumPoints(), 4);
    EXPECT_FALSE(w.ClipInPlace(koPlane(0, 0, 1, 0), 0.1f, false));
    EXPECT_EQ(w.GetNumPoints(), 0);

    koWinding* heap = new koWinding(Square(0, 0, 10));
    // Clip may return another object, so its result replaces the old pointer. After it returns
    // nullptr below, the test does not delete heap.
    heap = heap->Clip(koPlane(-1, 0, 0, 5), 0.1f);
    ASSERT_NE(heap, nullptr);
    for (int i = 0; i < heap->GetNumPoints(); i++) {
        EXPECT_LE((*heap)[i].x, 5.0f);
    }
    EXPECT_EQ(heap->Clip(koPlane(1, 0, 0, -50), 0.1f), nullptr);

    // A fixed winding at its limit stays unchanged when a clip would overflow it.
    koFixedWinding full;
    for (int i = 0; i < MAX_POINTS_ON_WINDING; i++) {
        const float a = i * koMath::TWO_PI / MAX_POINTS_ON_WINDING;
        full.AppendPoint(koVec3(std::cos(a) * 10, -std::sin(a) * 10, 0));
    }
    // Only (10, 0, 0) lies beyond x = 9.99; removing it and adding two crossings would make one
    // point more than the storage holds. The call still returns true, as a winding remains.
    EXPECT_TRUE(full.ClipInPlace(koPlane(-1, 0, 0, 9.99f), 0.0f));
    EXPECT_EQ(full.GetNumPoints(), MAX_POINTS_ON_WINDING);
}

TEST_F(WindingTest, SplitKeepsAreaAndSides) {
    // Cube faces and tetrahedron faces against random planes: the parts add up
    // to the whole and lie on their own sides.
    const koVec3 cube[8] = {koVec3(-1, -1, -1), koVec3(1, -1, -1), koVec3(1, 1, -1), koVec3(-1, 1, -1),
                            koVec3(-1, -1, 1),  koVec3(1, -1, 1),  koVec3(1, 1, 1),  koVec3(-1, 1, 1)};
    // Each row walks around its face; an order that jumps across would give a self-crossing
    // outline with a wrong area.
    const int cubeFaces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const koVec3 tetra[4] = {koVec3(0, 0, 2), koVec3(1.9f, 0, -0.7f), koVec3(-0.9f, 1.6f, -0.7f),
                             koVec3(-0.9f, -1.6f, -0.7f)};
    const int tetraFaces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};

    std::vector<koWinding> faces;
    for (const auto& f : cubeFaces) {
        koWinding w;
        for (int i : f) {
            w.AppendPoint(cube[i]);
        }
        faces.push_back(w);
    }
    for (const auto& f : tetraFaces) {
        koWinding w;
        for (int i : f) {
            w.AppendPoint(tetra[i]);
        }
        faces.push_back(w);
    }

    koRandom random(8);
    int crossings = 0;
    for (int n = 0; n < 300; n++) {
        koVec3 normal(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat());
        normal.MakeUnit();
        const koPlane plane(normal, random.NextSignedFloat() * 1.5f);
        for (const koWinding& w : faces) {
            koWinding* front;
            koWinding* back;
            const int side = w.Split(plane, 0.01f, &front, &back);
            const float area = w.GetArea();
            if (side == PS_CROSS) {
                crossings++;
                ASSERT_TRUE(front && back);
                // The parts share the cut, so no area may be lost or counted twice; the tolerance
                // scales with the size of the face.
                EXPECT_NEAR(front->GetArea() + back->GetArea(), area, area * 1e-4f);
                // Points within 0.01 of the plane count as on it and may stay in either part, so a
                // part can reach 0.01 to the wrong side; 0.011 leaves room for rounding.
                EXPECT_GE(front->PlaneDistance(plane), -0.011f);
                EXPECT_LE(back->PlaneDistance(plane), 0.011f);
                EXPECT_NE(front->PlaneSide(plane, 0.011f), PS_BACK);
                EXPECT_NE(back->PlaneSide(plane, 0.011f), PS_FRONT);
                // ClipInPlace keeps what Split puts in front.
                koWinding clipped = w;
                clipped.ClipInPlace(plane, 0.01f);
                EXPECT_NEAR(clipped.GetArea(), front->GetArea(), area * 1e-5f);
                // The fixed form splits alike.
                koFixedWinding fixedFront(w);
                koFixedWinding fixedBack;
                EXPECT_EQ(fixedFront.Split(&fixedBack, plane, 0.01f), PS_CROSS);
                EXPECT_NEAR(fixedFront.GetArea(), front->GetArea(), area * 1e-4f);
                EXPECT_NEAR(fixedBack.GetArea(), back->GetArea(), area * 1e-4f);
            } else {
                EXPECT_TRUE((side == PS_FRONT && front && !back) || (side == PS_BACK && back && !front));
                EXPECT_FLOAT_EQ((front ? front : back)->GetArea(), area);
            }
            delete front;
            delete back;
        }
    }
    // The 300 planes meet ten faces each, 3000 splits in all; this bound makes sure that the
    // crossing branch was well covered.
    EXPECT_GT(crossings, 500);
}

TEST_F(WindingTest, SplitEdgeCases) {
    koWinding* front;
    koWinding* back;
    // A winding in the plane goes to the side its normal faces.
    const koWinding w = Square(0, 0, 1);
    EXPECT_EQ(w.Split(koPlane(0, 0, 1, 0), 0.1f, &front, &back), PS_FRONT);
    EXPECT_EQ(back, nullptr);
    delete front;
    EXPECT_EQ(w.Split(koPlane(0, 0, -1, 0), 0.1f, &front, &back), PS_BACK);
    delete back;
    // Even an empty winding yields an allocated back part, which must be deleted.
    EXPECT_EQ(koWinding().Split(koPlane(0, 0, 1, 0), 0.1f, &front, &back), PS_BACK);
    delete back;

    // The fixed split of a winding wholly in front leaves the back alone.
    koFixedWinding fixedWinding(w);
    koFixedWinding fixedBack;
    // The marker point survives a PS_FRONT result, so a caller must not read the back winding as
    // part of that split.
    fixedBack.AppendPoint(koVec3(9, 9, 9));
    EXPECT_EQ(fixedWinding.Split(&fixedBack, koPlane(1, 0, 0, 5), 0.1f), PS_FRONT);
    EXPECT_EQ(fixedBack.GetNumPoints(), 1);
    EXPECT_EQ(fixedWinding.GetNumPoints(), 4);
}

TEST_F(WindingTest, MeasuresAndQueries) {
    // Triangles with short edges are tiny.
    koWinding tiny;
    tiny.AppendPoint(koVec3(0, 0, 0));
    tiny.AppendPoint(koVec3(0.3f, 0, 0));
    tiny.AppendPoint(koVec3(0.3f, 0.1f, 0));
    // The sides are 0.3, 0.1 and 0.32 long, while those of the equilateral triangle are about 0.3
    // each, so one short side is enough to make a triangle tiny.
    EXPECT_TRUE(tiny.IsTiny());
    koWinding equilateral;
    equilateral.AppendPoint(koVec3(0, 0, 0));
    equilateral.AppendPoint(koVec3(0.3f, 0, 0));
    equilateral.AppendPoint(koVec3(0.15f, 0.26f, 0));
    EXPECT_FALSE(equilateral.IsTiny());
    EXPECT_TRUE(koWinding().IsTiny());

    struct Case {
        std::vector<float> xs;
        int side;
        float distance;
    } cases[] = {
        {{}, PS_ON, koMath::INFINITY}, {{1, -1}, PS_CROSS, 0.0f},      {{2, 3, 5}, PS_FRONT, 2.0f},
        {{-4, -1}, PS_BACK, -1.0f},    {{0.05f, -0.05f}, PS_ON, 0.0f},
    };
    // The points lie on the x axis and the plane is x = 0, so each x is its own distance. The
    // distance reported is the nearest one, negative behind, and 0 when points lie on both sides.
    // PlaneSide also has its tolerance of 0.1, which makes 0.05 and -0.05 count as on the plane.
    for (const Case& c : cases) {
        koWinding w;
        for (float x : c.xs) {
            w.AppendPoint(koVec3(x, 0, 0));
        }
        EXPECT_EQ(w.PlaneSide(koPlane(1, 0, 0, 0), 0.1f), c.side);
        EXPECT_EQ(w.PlaneDistance(koPlane(1, 0, 0, 0)), c.distance);
    }

    const koWinding sq = Square(0, 0, 10);
    EXPECT_FLOAT_EQ(sq.GetArea(), 100.0f);
    EXPECT_EQ(sq.GetCenter(), koVec3(5, 5, 0));
    EXPECT_NEAR(sq.GetRadius(koVec3(5, 5, 0)), std::sqrt(50.0f), 1e-4f);
    koBounds b;
    sq.GetBounds(b);
    EXPECT_EQ(b[1], koVec3(10, 10, 0));
    koWinding().GetBounds(b);
    EXPECT_TRUE(b.IsCleared());
    EXPECT_FALSE(sq.IsHuge());
    koWinding huge;
    huge.BaseForPlane(koVec3(0, 0, 1), 0);
    EXPECT_TRUE(huge.IsHuge());

    koPlane plane;
    sq.GetPlane(plane);
    EXPECT_TRUE(sq.PointInside(plane.Normal(), koVec3(5, 5, 0), 0.0f));
    EXPECT_FALSE(sq.PointInside(plane.Normal(), koVec3(11, 5, 0), 0.0f));
    // Through the square from the side its normal faces, and the other way.
    const koVec3 n = plane.Normal();
    EXPECT_TRUE(sq.LineIntersection(plane, koVec3(5, 5, 0) + n * 3, koVec3(5, 5, 0) - n * 3, true));
    EXPECT_FALSE(sq.LineIntersection(plane, koVec3(5, 5, 0) - n * 3, koVec3(5, 5, 0) + n * 3, true));
    EXPECT_TRUE(sq.LineIntersection(plane, koVec3(5, 5, 0) - n * 3, koVec3(5, 5, 0) + n * 3, false));
    // The segment crosses the plane at (15, 5), outside the square, so it misses even with the
    // direction test off.
    EXPECT_FALSE(sq.LineIntersection(plane, koVec3(15, 5, 0) + n * 3, koVec3(15, 5, 0) - n * 3, false));
    float scale;
    EXPECT_TRUE(sq.RayIntersection(plane, koVec3(5, 5, 0) + n * 3, -n, scale, false));
    EXPECT_FLOAT_EQ(scale, 3.0f);
    EXPECT_FALSE(sq.RayIntersection(plane, koVec3(15, 5, 0) + n * 3, -n, scale, false));
    EXPECT_EQ(koWinding().RayIntersection(plane, vec3_origin, n, scale, false), true);
    EXPECT_EQ(koWinding().RayIntersection(plane, vec3_origin, n, scale, true), false);

    EXPECT_FLOAT_EQ(koWinding::TriangleArea(koVec3(0, 0, 0), koVec3(2, 0, 0), koVec3(0, 3, 0)), 3.0f);

    koWinding* r = sq.Reverse();
    EXPECT_EQ((*r)[0].ToVec3(), sq[3].ToVec3());
    r->ReverseSelf();
    EXPECT_EQ((*r)[0].ToVec3(), sq[0].ToVec3());
    delete r;
}

TEST_F(WindingTest, CheckReportsTheFirstProblem) {
    koWinding two;
    two.AppendPoint(koVec3(0, 0, 0));
    two.AppendPoint(koVec3(1, 0, 0));
    EXPECT_FALSE(two.Check(true));
    EXPECT_EQ(services.common.printed, "koWinding::Check: only 2 points.");
    services.common.printed.clear();

    EXPECT_TRUE(Square(0, 0, 10).Check(true));
    EXPECT_FALSE(Square(0, 0, 0.5f).Check(true));
    // The area follows the prefix, so only the start is compared; rfind with position 0 matches at
    // the beginning alone.
    EXPECT_EQ(services.common.printed.rfind("koWinding::Check: tiny area: ", 0), 0u);
    services.common.printed.clear();

    koWinding concave = Square(0, 0, 10);
    // The point goes between (10, 10) and (10, 0) and pulls that side in to x = 5, which makes a
    // dent.
    concave.InsertPoint(koVec3(5, 8, 0), 3);
    EXPECT_FALSE(concave.Check(true));
    EXPECT_EQ(services.common.printed, "koWinding::Check: non-convex.");
    services.common.printed.clear();
    EXPECT_FALSE(concave.Check(false));
    EXPECT_EQ(services.common.printed, "");

    Square(0, 0, 1).Print();
    EXPECT_EQ(services.common.printed.substr(0, 22), "(  0.0,   0.0,   0.0)\n");
}

TEST_F(WindingTest, Editing) {
    koWinding w;
    w.AppendPoint(koVec3(0, 0, 0));
    w.AppendPoint(koVec3(0.05f, 0, 0));
    w.AppendPoint(koVec3(1, 0, 0));
    w.AppendPoint(koVec3(1, 1, 0));
    // (0.05, 0) repeats the origin within 0.1, and the later point of the pair is dropped.
    w.RemoveEqualPoints(0.1f);
    ExpectPoints(w, {koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(1, 1, 0)});

    // The first point goes when it repeats the last.
    w.AppendPoint(koVec3(0, 0.01f, 0));
    w.RemoveEqualPoints(0.1f);
    ExpectPoints(w, {koVec3(1, 0, 0), koVec3(1, 1, 0), koVec3(0, 0.01f, 0)});

    koWinding sq = Square(0, 0, 2);
    sq.InsertPoint(koVec3(1, 2, 0), 2);
    EXPECT_EQ(sq.GetNumPoints(), 5);
    sq.RemoveColinearPoints(koVec3(0, 0, 1), 0.1f);
    ExpectPoints(sq, {koVec3(0, 0, 0), koVec3(0, 2, 0), koVec3(2, 2, 0), koVec3(2, 0, 0)});

    koPlane plane;
    sq.GetPlane(plane);
    EXPECT_TRUE(sq.InsertPointIfOnEdge(koVec3(2, 1, 0), plane, 0.1f));
    // The point lies between points 2 and 3, so it takes index 3 and the last corner moves up.
    EXPECT_EQ(sq[3].ToVec3(), koVec3(2, 1, 0));
    // A point on an existing corner is refused, since it would duplicate it, and so is the next
    // one, which is above an edge but 1 unit off the plane.
    EXPECT_FALSE(sq.InsertPointIfOnEdge(koVec3(0, 2, 0), plane, 0.1f));
    EXPECT_FALSE(sq.InsertPointIfOnEdge(koVec3(1, 0, 1), plane, 0.1f));
    EXPECT_EQ(sq.GetNumPoints(), 5);

    sq.RemovePoint(3);
    EXPECT_EQ(sq.GetNumPoints(), 4);
    // Fatal errors surface as exceptions here, so the test goes on. Four points have indices 0 to
    // 3, so removing 4 fails; inserting fails only past the count, so 5 is the first bad spot.
    EXPECT_THROW(sq.RemovePoint(4), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koWinding::removePoint: point out of range");
    EXPECT_THROW(sq.InsertPoint(vec3_origin, 5), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koWinding::insertPoint: spot > numPoints");
    EXPECT_THROW(sq.InsertPoint(vec3_origin, -1), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "koWinding::insertPoint: spot < 0");
}

TEST_F(WindingTest, ConvexHulls) {
    koWinding hull;
    hull.AppendPoint(koVec3(0, 0, 0));
    hull.AppendPoint(koVec3(1, 0, 0));
    hull.AppendPoint(koVec3(1, 1, 0));
    hull.AppendPoint(koVec3(0, 1, 0));
    // The points run counter-clockwise seen from +z, so the matching hull normal is -z.
    const koVec3 normal(0, 0, -1);
    hull.AddToConvexHull(koVec3(0.5f, 0.5f, 0), normal, 0.1f);
    EXPECT_EQ(hull.GetNumPoints(), 4);
    // The point is outside only the edge from (0, 0) to (1, 0). Both ends remain corners, and the
    // new point goes between them and is stored first.
    hull.AddToConvexHull(koVec3(0.5f, -1, 0), normal, 0.1f);
    ExpectPoints(hull,
                 {koVec3(0.5f, -1, 0), koVec3(1, 0, 0), koVec3(1, 1, 0), koVec3(0, 1, 0), koVec3(0, 0, 0)});

    // The winding form gives the same hull point by point.
    koWinding start;
    start.AppendPoint(koVec3(0, 0, 0));
    start.AppendPoint(koVec3(1, 0, 0));
    start.AppendPoint(koVec3(1, 1, 0));
    start.AppendPoint(koVec3(0, 1, 0));
    koWinding extra;
    extra.AppendPoint(koVec3(0.5f, -1, 0));
    extra.AppendPoint(koVec3(0.5f, 0.5f, 0));
    start.AddToConvexHull(&extra, normal, 0.1f);
    ExpectPoints(start,
                 {koVec3(0.5f, -1, 0), koVec3(1, 0, 0), koVec3(1, 1, 0), koVec3(0, 1, 0), koVec3(0, 0, 0)});

    // Growing from nothing: every point ends up inside the hull.
    koRandom random(12);
    koWinding grown;
    std::vector<koVec3> added;
    for (int i = 0; i < 60; i++) {
        const koVec3 p(random.NextSignedFloat() * 10, random.NextSignedFloat() * 10, 0);
        added.push_back(p);
        grown.AddToConvexHull(p, normal, 0.01f);
    }
    koPlane plane;
    grown.GetPlane(plane);
    EXPECT_EQ(plane.Normal(), normal);
    for (const koVec3& p : added) {
        // Each step may leave out a point up to 0.01 outside the hull, so the check allows more
        // than that.
        EXPECT_TRUE(grown.PointInside(plane.Normal(), p, 0.05f));
    }
}

TEST_F(WindingTest, TryMerge) {
    // Two unit squares sharing a side.
    koWinding a;
    a.AppendPoint(koVec3(0, 0, 0));
    a.AppendPoint(koVec3(0, 1, 0));
    a.AppendPoint(koVec3(1, 1, 0));
    a.AppendPoint(koVec3(1, 0, 0));
    koWinding b;
    b.AppendPoint(koVec3(1, 0, 0));
    b.AppendPoint(koVec3(1, 1, 0));
    b.AppendPoint(koVec3(2, 1, 0));
    b.AppendPoint(koVec3(2, 0, 0));
    koPlane plane;
    a.GetPlane(plane);

    koWinding* merged = a.TryMerge(b, plane.Normal(), false);
    ASSERT_NE(merged, nullptr);
    // Of the eight corners, (1, 0) and (1, 1) occur twice, which leaves six. Both lie on straight
    // sides of the 2 by 1 rectangle, so four remain unless the last argument asks to keep them, as
    // in the next call.
    EXPECT_EQ(merged->GetNumPoints(), 4);
    EXPECT_FLOAT_EQ(merged->GetArea(), 2.0f);
    delete merged;
    merged = a.TryMerge(b, plane.Normal(), true);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->GetNumPoints(), 6);
    delete merged;

    koWinding off = b;
    // Moving one end of the shared side by 0.2 leaves no common edge to join.
    off[0].y -= 0.2f;
    EXPECT_EQ(a.TryMerge(off, plane.Normal(), false), nullptr);
    EXPECT_EQ(a.TryMerge(Square(5, 5, 1), plane.Normal(), false), nullptr);
}

}  // namespace
