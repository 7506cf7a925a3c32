/*
 * Tests axis-aligned bounds, spheres and oriented boxes with two kinds of check. Small cases
 * worked out by hand fix the exact rules, such as whether touching counts as a hit and which
 * corner has which index. Random cases from fixed seeds compare the geometry with a slower method:
 * sampled points along a rotation or segment, or projections onto separating axes. Helpers below
 * build the random boxes, and the samples depend on the order in which those helpers draw.
 * Near-ties are skipped or given a small tolerance, because rounding could decide them either way.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/geometry/Bounds.h"
#include "library/geometry/Box.h"
#include "library/geometry/Sphere.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"
#include "library/simd/Simd.h"

namespace {

class BoundsTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. The null test keeps a SIMD processor that is
    // already set up.
    static void SetUpTestSuite() {
        koMath::Init();
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
    }
};

void ExpectVecNear(const koVec3& v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

TEST_F(BoundsTest, FromPointsAndAddPoint) {
    koBounds b;
    b.FromPoints(nullptr, 0);
    // Cleared bounds are inside out, with the minimum at plus infinity and the maximum at minus
    // infinity, so the first point added replaces both.
    EXPECT_EQ(b[0].x, koMath::INFINITY);
    EXPECT_EQ(b[1].z, -koMath::INFINITY);
    EXPECT_TRUE(b.IsCleared());

    const koVec3 p(1, 2, 3);
    b.FromPoints(&p, 1);
    EXPECT_EQ(b[0], p);
    EXPECT_EQ(b[1], p);

    // The zero bounds are a point at the origin, not empty.
    koBounds z = bounds_zero;
    EXPECT_FALSE(z.AddPoint(vec3_origin));
    // The result tells whether the bounds grew, so the origin gave false above and this point
    // gives true.
    EXPECT_TRUE(z.AddPoint(koVec3(5, 5, 5)));
    EXPECT_EQ(z[0], vec3_origin);
    EXPECT_EQ(z[1], koVec3(5, 5, 5));

    // An equal value is no change for MergeBounds.
    EXPECT_FALSE(z.MergeBounds(koBounds(koVec3(0, 0, 0), koVec3(5, 5, 5))));
    // The minimum z of -1 alone makes this a change; the upper corner already lies inside.
    EXPECT_TRUE(z.MergeBounds(koBounds(koVec3(0, 0, -1), koVec3(1, 1, 1))));
}

TEST_F(BoundsTest, PlaneSideAndDistance) {
    const koBounds b(koVec3(-1, -1, -1), koVec3(1, 1, 1));
    struct Case {
        // Along x the box spans signed distances d - 1 to d + 1. For d = 2 that is 1 to 3, in
        // front at distance 1; for d = -3 it is -4 to -2, behind at distance -2. A span that
        // reaches zero has distance 0.
        float d;  // plane x + d = 0
        float epsilon;
        int side;
        float distance;
    } cases[] = {
        {-0.9f, 0.1f, PS_CROSS, 0.0f},  // nearest face exactly epsilon in front
        {2.0f, 0.1f, PS_FRONT, 1.0f},   //
        {-1.0f, 0.0f, PS_CROSS, 0.0f},  // touching from behind
        {-3.0f, 0.1f, PS_BACK, -2.0f},  //
        {1.0f, 0.0f, PS_CROSS, 0.0f},   // touching from the front
    };
    for (const Case& c : cases) {
        const koPlane plane(1, 0, 0, c.d);
        EXPECT_EQ(b.PlaneSide(plane, c.epsilon), c.side) << c.d;
        EXPECT_FLOAT_EQ(b.PlaneDistance(plane), c.distance) << c.d;
    }
}

TEST_F(BoundsTest, RadiusAndShortestDistance) {
    const koBounds b(koVec3(-1, -2, -3), koVec3(4, 1, 1));
    // The radius is measured from the origin, not from the box's centre: the farthest corner is
    // (4, -2, -3), giving the square root of 29. Half the diagonal would be about 3.54.
    EXPECT_NEAR(b.GetRadius(), std::sqrt(16.0f + 4.0f + 9.0f), 1e-5f);
    EXPECT_NEAR(b.GetRadius(koVec3(0, 0, 0)), std::sqrt(16.0f + 4.0f + 9.0f), 1e-5f);
    EXPECT_EQ(b.ShortestDistance(koVec3(4, 0, 0)), 0.0f);
    // The nearest point is (4, 1, 1), so the offsets are 3, 4 and 0 and the distance is 5.
    EXPECT_NEAR(b.ShortestDistance(koVec3(7, 5, 1)), 5.0f, 1e-5f);
}

TEST_F(BoundsTest, LineAndRayIntersection) {
    const koBounds b(koVec3(0, 0, 0), koVec3(1, 1, 1));
    struct Case {
        // In the last row the segment runs along x + y = 2.5 while the box's corner reaches a sum
        // of 2. The segment's own bounds overlap the box, so comparing extents axis by axis would
        // wrongly report a hit.
        koVec3 start, end;
        bool hit;
    } cases[] = {
        {{-1, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, true},
        {{-1, 1, 0.5f}, {2, 1, 0.5f}, true},   // grazes a face
        {{-1, -1, 0.5f}, {1, 1, 0.5f}, true},  // through an edge
        {{-1, 1.01f, 0.5f}, {2, 1.01f, 0.5f}, false},
        {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, true},  // degenerate, inside
        {{1, 1, 1}, {1, 1, 1}, true},                    // degenerate, on a corner
        {{2, 0.5f, 0.5f}, {2, 0.5f, 0.5f}, false},
        {{-1, 3.5f, 0.5f}, {3.5f, -1, 0.5f}, false},  // passes the corner outside
    };
    for (const Case& c : cases) {
        EXPECT_EQ(b.LineIntersection(c.start, c.end), c.hit) << c.start.ToString() << " " << c.end.ToString();
    }

    float scale = 7.0f;
    EXPECT_TRUE(b.RayIntersection(koVec3(0.5f, 0.5f, 0.5f), koVec3(1, 0, 0), scale));
    // A start inside the box gives zero, not the distance to the way out. The 7 set beforehand
    // shows that the call writes the value.
    EXPECT_EQ(scale, 0.0f);
    // The face on the start's side, whichever way the direction points.
    EXPECT_TRUE(b.RayIntersection(koVec3(-2, 0.5f, 0.5f), koVec3(-1, 0, 0), scale));
    // From x = -2 the face at x = 0 is reached with scale -2 because the direction points away. A
    // caller that wants hits ahead of the start must check the sign as well as the result.
    EXPECT_FLOAT_EQ(scale, -2.0f);
    EXPECT_TRUE(b.RayIntersection(koVec3(-2, 0.5f, 0.5f), koVec3(1, 0, 0), scale));
    EXPECT_FLOAT_EQ(scale, 2.0f);
    EXPECT_FALSE(b.RayIntersection(koVec3(-2, 3, 0.5f), koVec3(1, 0, 0), scale));
}

TEST_F(BoundsTest, TransformsAndSweeps) {
    const koBounds b(koVec3(-1, -2, -3), koVec3(1, 2, 3));
    koBounds t;
    // The quarter turn swaps the x and y extents: half sizes (1, 2, 3) become (2, 1, 3), and the
    // centre at x = 10 gives 8 to 12.
    koMat3 rot(0, 1, 0, -1, 0, 0, 0, 0, 1);
    t.FromTransformedBounds(b, koVec3(10, 0, 0), rot);
    ExpectVecNear(t[0], 8, -1, -3);
    ExpectVecNear(t[1], 12, 1, 3);

    // A diagonal of ones counts as unrotated, whatever else the matrix holds.
    koMat3 skew(1, 5, 0, 0, 1, 0, 0, 0, 1);
    // The moved box spans (0, -1, -2) to (2, 3, 4), and the sweep by (-2, 0, 4) widens it to (-2,
    // -1, -2) and (2, 3, 8). Had the 5 in the matrix been used, the y range would be wider.
    t.FromBoundsTranslation(b, koVec3(1, 1, 1), skew, koVec3(-2, 0, 4));
    ExpectVecNear(t[0], -2, -1, -2);
    ExpectVecNear(t[1], 2, 3, 8);

    // The second vector is a displacement, not an end point: the point moves from (1, 1, 1) to (0,
    // 3, 1).
    t.FromPointTranslation(koVec3(1, 1, 1), koVec3(-1, 2, 0));
    ExpectVecNear(t[0], 0, 1, 1);
    ExpectVecNear(t[1], 1, 3, 1);

    koVec3 corners[8];
    b.ToPoints(corners);
    // Corners go round the lower face and then round the upper one. Index 2 is therefore (max,
    // max, min), not the (min, max, min) that counting x and y as bits would give. The silhouette
    // test relies on this order.
    ExpectVecNear(corners[0], -1, -2, -3);
    ExpectVecNear(corners[2], 1, 2, -3);
    ExpectVecNear(corners[7], -1, 2, 3);
}

TEST_F(BoundsTest, PointRotationSweepsTheArc) {
    // A quarter turn of (1, 0, 0) about z stays within its quadrant.
    const koRotation quarter(vec3_origin, koVec3(0, 0, 1), 90.0f);
    // The end point comes from the rotation itself, and the minima and maxima below accept a turn
    // in either sense, so the test does not depend on the sign convention.
    koVec3 end = quarter * koVec3(1, 0, 0);
    koBounds b = BoundsForPointRotation(koVec3(1, 0, 0), quarter);
    EXPECT_NEAR(b[0].x, std::fmin(0.0f, end.x), 1e-5f);
    EXPECT_NEAR(b[1].x, 1.0f, 1e-5f);
    EXPECT_NEAR(b[0].y, std::fmin(0.0f, end.y), 1e-5f);
    EXPECT_NEAR(b[1].y, std::fmax(0.0f, end.y), 1e-5f);
    EXPECT_EQ(b[0].z, 0.0f);
    EXPECT_EQ(b[1].z, 0.0f);

    // Every sampled position of a sweep lies inside, also for full turns.
    koRandom random(7);
    for (int n = 0; n < 50; n++) {
        koVec3 axisVec(random.NextFloat() - 0.5f, random.NextFloat() - 0.5f, random.NextFloat() - 0.5f);
        axisVec.MakeUnit();
        const float angle = (random.NextFloat() - 0.5f) * 700.0f;
        const koRotation r(koVec3(random.NextSignedFloat(), random.NextSignedFloat(), 0), axisVec, angle);
        const koVec3 point(random.NextSignedFloat() * 4, random.NextSignedFloat() * 4,
                           random.NextSignedFloat() * 4);
        const koBounds local(koVec3(-0.5f, -1, -0.25f), koVec3(0.5f, 1, 0.25f));
        koBounds pointSweep, boundsSweep;
        pointSweep.FromPointRotation(point, r);
        // Identity axes place the local box at the point unrotated, so its starting corners are
        // those of local + point, which the inner loop turns.
        boundsSweep.FromBoundsRotation(local, point, mat3_identity, r);
        for (int s = 0; s <= 20; s++) {
            // Steps 0 to 20 split the turn evenly, with both ends included. Checking the positions
            // between them catches a sweep that bounds no more than its start and end.
            const koRotation partial(r.GetOrigin(), r.GetVec(), angle * s / 20.0f);
            EXPECT_TRUE(pointSweep.Expand(1e-3f).ContainsPoint(partial * point)) << n << " " << s;
            koVec3 corners[8];
            (local + point).ToPoints(corners);
            for (const koVec3& c : corners) {
                EXPECT_TRUE(boundsSweep.Expand(1e-3f).ContainsPoint(partial * c)) << n << " " << s;
            }
        }
    }
}

//===========================================================================
// koSphere
//===========================================================================

TEST_F(BoundsTest, SphereTests) {
    const koSphere s(vec3_origin, 1.0f);
    // Touching is not an intersection.
    EXPECT_FALSE(s.LineIntersection(koVec3(-2, 1, 0), koVec3(2, 1, 0)));
    EXPECT_TRUE(s.LineIntersection(koVec3(-2, 0.99f, 0), koVec3(2, 0.99f, 0)));
    // A segment that ends inside the sphere counts as a hit, as does a single point inside it; a
    // point on the surface does not.
    EXPECT_TRUE(s.LineIntersection(koVec3(3, 0, 0), koVec3(0.5f, 0, 0)));
    EXPECT_TRUE(s.LineIntersection(koVec3(0.5f, 0, 0), koVec3(0.5f, 0, 0)));
    EXPECT_FALSE(s.LineIntersection(koVec3(1, 0, 0), koVec3(1, 0, 0)));

    // The sphere is behind when its centre lies more than radius plus epsilon behind the plane:
    // -1.1 is not past -(1 + 0.1), but -1.2 is.
    EXPECT_EQ(s.PlaneSide(koPlane(1, 0, 0, -1.1f), 0.1f), PS_CROSS);
    EXPECT_EQ(s.PlaneSide(koPlane(1, 0, 0, -1.2f), 0.1f), PS_BACK);
    EXPECT_EQ(s.PlaneSide(koPlane(1, 0, 0, 1.2f), 0.1f), PS_FRONT);
    // The radius comes off the centre's distance towards zero: -3 gives -2, 3 gives 2, and 0.5
    // lies within the radius and gives 0.
    EXPECT_FLOAT_EQ(s.PlaneDistance(koPlane(1, 0, 0, -3)), -2.0f);
    EXPECT_FLOAT_EQ(s.PlaneDistance(koPlane(1, 0, 0, 3)), 2.0f);
    EXPECT_FLOAT_EQ(s.PlaneDistance(koPlane(1, 0, 0, 0.5f)), 0.0f);

    float scale1 = 5.0f, scale2 = 6.0f;
    EXPECT_FALSE(s.RayIntersection(koVec3(-5, 2, 0), koVec3(1, 0, 0), scale1, scale2));
    // A miss leaves both outputs as they were, so they mean something after a true result only.
    EXPECT_EQ(scale1, 5.0f);
    EXPECT_EQ(scale2, 6.0f);
    EXPECT_TRUE(s.RayIntersection(koVec3(-5, 0, 0), koVec3(2, 0, 0), scale1, scale2));
    // Scales count lengths of the direction vector, here 2 units: the far side at x = 1 is 6 units
    // away, scale 3, and the near side is 4 units away, scale 2. The far crossing comes first.
    EXPECT_NEAR(scale1, 3.0f, 1e-5f);
    EXPECT_NEAR(scale2, 2.0f, 1e-5f);

    const koVec3 points[2] = {koVec3(-1, 0, 0), koVec3(3, 0, 0)};
    koSphere fit;
    fit.FromPoints(points, 2);
    // The points at x = -1 and x = 3 give a centre midway at 1 and a radius of half their
    // distance.
    ExpectVecNear(fit.origin, 1, 0, 0);
    EXPECT_NEAR(fit.radius, 2.0f, 1e-5f);
    fit.FromPoints(points + 1, 1);
    EXPECT_EQ(fit.origin, points[1]);
    EXPECT_EQ(fit.radius, 0.0f);
}

//===========================================================================
// koBox
//===========================================================================

// The random boxes draw their values one statement at a time: compilers
// evaluate a call's arguments in different orders, and the samples must be
// the same whichever built the test (this is the order g++ drew them in).
koVec3 RandomSigned(koRandom& random) {
    const float z = random.NextSignedFloat();
    const float y = random.NextSignedFloat();
    const float x = random.NextSignedFloat();
    return koVec3(x, y, z);
}

// Turning about a unit vector gives an orthonormal matrix, which the box tests need for their
// axes. The vector is drawn before the angle.
koMat3 RandomAxis(koRandom& random) {
    koVec3 v = RandomSigned(random);
    v.MakeUnit();
    const koRotation r(vec3_origin, v, random.NextFloat() * 360.0f);
    return r.ToMat3();
}

// The value in least is added to each extent to keep boxes from becoming flat, where rounding
// would decide the comparisons.
koBox RandomBox(koRandom& random, float scale, float least) {
    const koMat3 axis = RandomAxis(random);
    const float ez = random.NextFloat() + least;
    const float ey = random.NextFloat() + least;
    const float ex = random.NextFloat() + least;
    // The centre is the one value drawn inside this call, so the order in which the arguments are
    // evaluated cannot change the samples.
    return koBox(RandomSigned(random) * scale, koVec3(ex, ey, ez), axis);
}

TEST_F(BoundsTest, BoxAddPointAndAddBox) {
    koBox box;
    box.Clear();
    // The first point turns a cleared box into one of zero size with identity axes. Adding the
    // same point again reports no growth.
    EXPECT_TRUE(box.AddPoint(koVec3(1, 2, 3)));
    EXPECT_EQ(box.center, koVec3(1, 2, 3));
    EXPECT_EQ(box.extents, vec3_origin);
    EXPECT_EQ(box.axis, mat3_identity);
    EXPECT_FALSE(box.AddPoint(koVec3(1, 2, 3)));

    const koBox unit(vec3_origin, koVec3(1, 1, 1), mat3_identity);
    box = unit;
    // The point lies on the face z = 1, which counts as inside, so the box must stay exactly as it
    // was.
    EXPECT_FALSE(box.AddPoint(koVec3(0.5f, -0.5f, 1)));
    EXPECT_EQ(box, unit);

    koBox empty;
    empty.Clear();
    // A cleared box adds nothing to another box, and takes over the other box whole when it is the
    // one being grown.
    EXPECT_FALSE(box.AddBox(empty));
    EXPECT_TRUE(empty.AddBox(unit));
    EXPECT_EQ(empty, unit);
    const koBox small(koVec3(0.2f, 0, 0), koVec3(0.5f, 0.5f, 0.5f), mat3_identity);
    box = unit;
    EXPECT_FALSE(box.AddBox(small));
    box = small;
    // The small box reaches from -0.3 to 0.7 in x, inside the unit box. The result must equal the
    // unit box exactly, not a refitted one that merely contains both.
    EXPECT_TRUE(box.AddBox(unit));
    EXPECT_EQ(box, unit);

    // Grown boxes contain everything added to them.
    koRandom random(11);
    box.Clear();
    koVec3 added[40];
    for (int i = 0; i < 40; i++) {
        added[i].Set(random.NextSignedFloat() * 5, random.NextSignedFloat() * 3, random.NextSignedFloat());
        box.AddPoint(added[i]);
        // Earlier points are checked again after each addition, because growing the box may move
        // its centre and turn its axes, which could drop a point that was inside before.
        for (int j = 0; j <= i; j++) {
            EXPECT_TRUE(koBox(box.center, box.extents + koVec3(1e-3f, 1e-3f, 1e-3f), box.axis)
                            .ContainsPoint(added[j]));
        }
    }
    for (int n = 0; n < 20; n++) {
        const koBox a = RandomBox(random, 4, 0.1f);
        const koBox b = RandomBox(random, 4, 0.1f);
        koBox merged = a;
        merged.AddBox(b);
        // The margin of 1e-3 allows for rounding in corners that lie right on the merged box's
        // faces.
        const koBox grown(merged.center, merged.extents + koVec3(1e-3f, 1e-3f, 1e-3f), merged.axis);
        koVec3 corners[8];
        a.ToPoints(corners);
        for (const koVec3& c : corners) {
            EXPECT_TRUE(grown.ContainsPoint(c));
        }
        b.ToPoints(corners);
        for (const koVec3& c : corners) {
            EXPECT_TRUE(grown.ContainsPoint(c));
        }
    }
}

TEST_F(BoundsTest, BoxFromPointsFitsTheCloud) {
    const koVec3 one(3, -1, 2);
    koBox box;
    box.FromPoints(&one, 1);
    ExpectVecNear(box.center, 3, -1, 2);
    ExpectVecNear(box.extents, 0, 0, 0);

    // A long thin cloud along a rotated direction: the axes come out
    // orthonormal and every point is inside.
    koRandom random(3);
    const koMat3 frame = RandomAxis(random);
    koVec3 points[200];
    for (int i = 0; i < 200; i++) {
        // The cloud's spreads along the three frame directions are in the ratio 10 : 1 : 0.1, so
        // it has a distinct long, middle and short direction.
        points[i] = frame[0] * (random.NextSignedFloat() * 10) + frame[1] * random.NextSignedFloat() +
                    frame[2] * (random.NextSignedFloat() * 0.1f) + koVec3(5, 6, 7);
    }
    box.FromPoints(points, 200);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(box.axis[i].Length(), 1.0f, 1e-3f);
        for (int j = i + 1; j < 3; j++) {
            // The product of two vectors is their dot product, so zero means perpendicular axes.
            EXPECT_NEAR(box.axis[i] * box.axis[j], 0.0f, 1e-3f);
        }
    }
    const koBox grown(box.center, box.extents + koVec3(1e-3f, 1e-3f, 1e-3f), box.axis);
    for (const koVec3& p : points) {
        EXPECT_TRUE(grown.ContainsPoint(p));
    }
}

// Brute-force separating-axis test over all fifteen axes with both boxes'
// corners projected.
bool BoxesSeparated(const koBox& a, const koBox& b, float& margin) {
    // Room for 3 + 3 face normals and 3 x 3 cross products of edges. Two boxes are apart exactly
    // when one of these directions separates their projections.
    koVec3 axes[15];
    int n = 0;
    for (int i = 0; i < 3; i++) {
        axes[n++] = a.axis[i];
        axes[n++] = b.axis[i];
        for (int j = 0; j < 3; j++) {
            axes[n++] = a.axis[i].Cross(b.axis[j]);
        }
    }
    margin = -koMath::INFINITY;
    for (int k = 0; k < n; k++) {
        koVec3 dir = axes[k];
        // MakeUnit returns the length before scaling. Parallel edges have a cross product near
        // zero, which gives no usable direction, and the face normals cover that case.
        if (dir.MakeUnit() < 1e-3f) {
            continue;
        }
        float amin, amax, bmin, bmax;
        a.ProjectOntoAxis(dir, amin, amax);
        b.ProjectOntoAxis(dir, bmin, bmax);
        // Positive when the projections are apart: ranges 0 to 1 and 3 to 4 give max(3 - 1, 0 - 4)
        // = 2. Overlapping ranges give a negative value.
        const float gap = std::fmax(bmin - amax, amin - bmax);
        margin = std::fmax(margin, gap);
    }
    return margin > 0.0f;
}

TEST_F(BoundsTest, BoxIntersectionAgreesWithSeparatingAxes) {
    // Boxes sharing exactly one face intersect.
    const koBox a(vec3_origin, koVec3(1, 1, 1), mat3_identity);
    // The centres are 2 apart, exactly the sum of the half sizes, so touching counts as
    // intersecting here, unlike a line that touches a sphere.
    EXPECT_TRUE(a.IntersectsBox(koBox(koVec3(2, 0, 0), koVec3(1, 1, 1), mat3_identity)));
    EXPECT_FALSE(a.IntersectsBox(koBox(koVec3(2.01f, 0, 0), koVec3(1, 1, 1), mat3_identity)));

    koRandom random(5);
    int hits = 0;
    for (int n = 0; n < 2000; n++) {
        const koBox b1 = RandomBox(random, 3, 0.05f);
        const koBox b2 = RandomBox(random, 3, 0.05f);
        float margin;
        const bool separated = BoxesSeparated(b1, b2, margin);
        // Boxes that barely touch or barely miss are left out, since the two methods may round
        // differently there.
        if (std::fabs(margin) < 1e-3f) {
            continue;
        }
        EXPECT_EQ(b1.IntersectsBox(b2), !separated) << n;
        hits += separated ? 0 : 1;
    }
    // Guards the sample itself: if nearly all pairs were apart, the agreement above would say
    // little about hits.
    EXPECT_GT(hits, 100);
}

TEST_F(BoundsTest, BoxLineAndRay) {
    koRandom axisRandom(9);
    const koBox box(koVec3(1, 1, 1), koVec3(1, 2, 3), RandomAxis(axisRandom));
    koRandom random(13);
    for (int n = 0; n < 500; n++) {
        const koVec3 start(random.NextSignedFloat() * 6, random.NextSignedFloat() * 6,
                           random.NextSignedFloat() * 6);
        const koVec3 end(random.NextSignedFloat() * 6, random.NextSignedFloat() * 6,
                         random.NextSignedFloat() * 6);
        // Sample the segment densely; only clear cases are compared.
        bool inside = false;
        float nearest = koMath::INFINITY;
        for (int s = 0; s <= 400; s++) {
            const koVec3 p = start + (end - start) * (s / 400.0f);
            // Brings the sample into the box's own axes, where it can be compared with the extents
            // directly.
            const koVec3 l = box.axis * (p - box.center);
            float d = -koMath::INFINITY;
            for (int k = 0; k < 3; k++) {
                // The largest excess over the three axes is zero or less just when the point is
                // inside. With extents (1, 2, 3), the local point (0, 2.5, 0) gives max(-1, 0.5,
                // -3) = 0.5, outside.
                d = std::fmax(d, std::fabs(l[k]) - box.extents[k]);
            }
            nearest = std::fmin(nearest, d);
            inside |= d <= 0.0f;
        }
        // The segment is checked at 401 points, so a shallow graze can fall between two of them.
        // Cases that come this close to the surface are not compared.
        if (std::fabs(nearest) < 0.05f) {
            continue;
        }
        EXPECT_EQ(box.LineIntersection(start, end), inside) << n;
    }

    float s1, s2;
    const koBox unit(vec3_origin, koVec3(1, 1, 1), mat3_identity);
    EXPECT_TRUE(unit.RayIntersection(vec3_origin, koVec3(1, 0, 0), s1, s2));
    // From inside the box the entry lies behind the start, so the first scale is negative rather
    // than zero as it is for koBounds.
    EXPECT_FLOAT_EQ(s1, -1.0f);
    EXPECT_FLOAT_EQ(s2, 1.0f);
    EXPECT_TRUE(unit.RayIntersection(koVec3(-3, 0.5f, 0), koVec3(2, 0, 0), s1, s2));
    // The direction is 2 long, so the faces 2 and 4 units away have scales 1 and 2. The entry
    // comes first here, the reverse of the sphere's order.
    EXPECT_FLOAT_EQ(s1, 1.0f);
    EXPECT_FLOAT_EQ(s2, 2.0f);
    // Parallel to the y slab and outside it.
    EXPECT_FALSE(unit.RayIntersection(koVec3(-3, 1.5f, 0), koVec3(1, 0, 0), s1, s2));

    // The centre must be more than 1 + 0.1 behind the plane to count as behind: -1.05 is not, -1.2
    // is.
    EXPECT_EQ(unit.PlaneSide(koPlane(1, 0, 0, -1.05f), 0.1f), PS_CROSS);
    EXPECT_EQ(unit.PlaneSide(koPlane(1, 0, 0, -1.2f), 0.1f), PS_BACK);
    EXPECT_FLOAT_EQ(unit.PlaneDistance(koPlane(1, 0, 0, -4)), -3.0f);
}

TEST_F(BoundsTest, BoxSilhouettes) {
    const koBox box(vec3_origin, koVec3(1, 1, 1), mat3_identity);
    koVec3 corners[8];
    box.ToPoints(corners);
    koVec3 sil[6];

    // A viewpoint inside the box has no outline, so the count is zero.
    EXPECT_EQ(box.GetProjectionSilhouetteVerts(vec3_origin, sil), 0);
    ASSERT_EQ(box.GetProjectionSilhouetteVerts(koVec3(0, 0, 5), sil), 4);
    // Seen from straight above, one face is visible and the outline is that face's four corners,
    // in this winding order.
    const int top[4] = {7, 6, 5, 4};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sil[i], corners[top[i]]);
    }
    ASSERT_EQ(box.GetProjectionSilhouetteVerts(koVec3(-5, -5, 5), sil), 6);
    // Three faces are visible from here, so the outline has six corners. The two left out are 4,
    // nearest to the eye, and 2, farthest from it.
    const int row37[6] = {3, 7, 6, 5, 1, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(sil[i], corners[row37[i]]);
    }
    // A zero component of the direction ignores that axis.
    ASSERT_EQ(box.GetParallelProjectionSilhouetteVerts(koVec3(0, 0, -1), sil), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sil[i], corners[top[i]]);
    }
    // With two faces facing the direction, the outline again has six corners: the two faces share
    // an edge, so 4 + 4 - 2. The output array needs room for six.
    EXPECT_EQ(box.GetParallelProjectionSilhouetteVerts(koVec3(1, 1, 0), sil), 6);
}

}  // namespace
