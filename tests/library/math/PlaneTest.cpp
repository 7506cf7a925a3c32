/*
 * Checks planes stored as a normal (a, b, c) and an offset d, where a point lies on the plane when
 * its dot product with the normal plus d is zero. The tests build planes directly, from three
 * points or from a height fit, then query them for type, side, ray hits and intersection lines.
 * Many cases cover degenerate input: which outputs survive a failure, and how a zero normal is
 * snapped to (0, 0, -1). A tolerance of 0 in ExpectPlaneNear demands exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/math/Math.h"
#include "library/math/Plane.h"

namespace {

class PlaneTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the library's math setup is done by the
    // time a plane is used.
    static void SetUpTestSuite() { koMath::Init(); }
};

void ExpectPlaneNear(const koPlane& p, float a, float b, float c, float d, float eps = 1e-5f) {
    EXPECT_NEAR(p.a, a, eps);
    EXPECT_NEAR(p.b, b, eps);
    EXPECT_NEAR(p.c, c, eps);
    EXPECT_NEAR(p.d, d, eps);
}

TEST_F(PlaneTest, TypeClassifiesNormals) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The sign test on a lone component is "greater than zero or else negative", so a zero normal
    // and a NaN z both land on PT_NEG_Z. In the x slot NaN is not equal to zero, so it counts as a
    // present component and gives PT_OBLIQUE. Negative zero counts as zero.
    struct Case {
        float a, b, c;
        int type;
    } cases[] = {
        {0, 0, 0, PT_NEG_Z},     {0, 0, 1, PT_POS_Z},   {0, 0, -1, PT_NEG_Z}, {-0.0f, 0, 1, PT_POS_Z},
        {2, 0, 0, PT_POS_X},     {-1, 0, 0, PT_NEG_X},  {0, 3, 0, PT_POS_Y},  {0, -2, 0, PT_NEG_Y},
        {0, 1, 1, PT_NO_X},      {1, 0, 1, PT_NO_Y},    {1, 1, 0, PT_NO_Z},   {1, 1, 1, PT_OBLIQUE},
        {nan, 1, 1, PT_OBLIQUE}, {0, 0, nan, PT_NEG_Z},
    };
    for (const Case& c : cases) {
        const koPlane p(c.a, c.b, c.c, 7.0f);
        EXPECT_EQ(p.Type(), c.type) << c.a << " " << c.b << " " << c.c;
    }
}

TEST_F(PlaneTest, SideOfPointCountsEpsilonAsOn) {
    const koPlane p(0, 0, 1, 0);
    // A distance of exactly epsilon is still on the plane; the front and back tests are strict.
    EXPECT_EQ(p.SideOfPoint(koVec3(5, 5, 0.1f), 0.1f), PS_ON);
    EXPECT_EQ(p.SideOfPoint(koVec3(5, 5, -0.1f), 0.1f), PS_ON);
    EXPECT_EQ(p.SideOfPoint(koVec3(5, 5, 0.10001f), 0.1f), PS_FRONT);
    EXPECT_EQ(p.SideOfPoint(koVec3(5, 5, -0.2f), 0.1f), PS_BACK);
    EXPECT_EQ(p.SideOfPoint(koVec3(5, 5, 0.0f)), PS_ON);
    // Negating the plane turns its normal round, so the point at z = 1 changes from front to back.
    EXPECT_EQ((-p).SideOfPoint(koVec3(0, 0, 1)), PS_BACK);
}

TEST_F(PlaneTest, SetFromPointsWindingAndDegenerateInput) {
    koPlane p;
    // With the normal (0, 0, -1) and points at z = 5, d is -(-1 * 5) = 5.
    ASSERT_TRUE(p.SetFromPoints(koVec3(0, 0, 5), koVec3(1, 0, 5), koVec3(0, 1, 5)));
    // (p1 - p2) x (p3 - p2) points down for this counter-clockwise triangle.
    ExpectPlaneNear(p, 0, 0, -1, 5, 0);

    // Collinear points: false, d kept, the zero normal snapped.
    p.Set(0.3f, 0.4f, 0.5f, 9.0f);
    EXPECT_FALSE(p.SetFromPoints(koVec3(0, 0, 0), koVec3(1, 1, 1), koVec3(2, 2, 2)));
    EXPECT_EQ(p.d, 9.0f);
    ExpectPlaneNear(p, 0, 0, -1, 9, 0);
}

TEST_F(PlaneTest, MakeUnitReturnsFormerLength) {
    koPlane p(3, 0, 4, 2);
    // Only the normal is divided by the length. Here d stays 2 instead of becoming 0.4, so a
    // caller who wants the plane to stay in place scales d with the returned length.
    EXPECT_NEAR(p.MakeUnit(), 5.0f, 1e-6f);
    ExpectPlaneNear(p, 0.6f, 0, 0.8f, 2);

    koPlane zero(0, 0, 0, 1);
    // The flag decides whether a zero normal is left alone or snapped to (0, 0, -1). The returned
    // length is 0 either way.
    EXPECT_EQ(zero.MakeUnit(false), 0.0f);
    ExpectPlaneNear(zero, 0, 0, 0, 1, 0);
    EXPECT_EQ(zero.MakeUnit(true), 0.0f);
    ExpectPlaneNear(zero, 0, 0, -1, 1, 0);
}

TEST_F(PlaneTest, IntersectRay) {
    const koPlane p(0, 0, 1, -2);
    float scale = 123.0f;
    // The plane is z = 2 and the ray climbs 4 per unit of scale, so the hit is at 2 / 4 = 0.5. The
    // scale counts lengths of the direction vector, not distance.
    ASSERT_TRUE(p.IntersectRay(koVec3(1, 1, 0), koVec3(0, 0, 4), scale));
    EXPECT_FLOAT_EQ(scale, 0.5f);
    scale = 123.0f;
    // A ray parallel to the plane fails and leaves scale as it was.
    EXPECT_FALSE(p.IntersectRay(koVec3(1, 1, 0), koVec3(1, 0, 0), scale));
    EXPECT_EQ(scale, 123.0f);
}

TEST_F(PlaneTest, HeightFitSmallCounts) {
    koPlane p;
    const koVec3 one[] = {koVec3(1, 2, 3)};
    // One point gives the horizontal plane through it, here z = 3.
    ASSERT_TRUE(p.HeightFit(one, 1));
    ExpectPlaneNear(p, 0, 0, 1, -3, 0);

    const koVec3 two[] = {koVec3(0, 0, 0), koVec3(1, 0, 1)};
    // Two points leave the tilt across their line open; the fit keeps that direction level, so the
    // normal has no y part.
    ASSERT_TRUE(p.HeightFit(two, 2));
    ExpectPlaneNear(p, -0.70710677f, 0, 0.70710677f, 0);

    const koVec3 same[] = {koVec3(4, 5, 6), koVec3(4, 5, 6)};
    // Coincident points still succeed: the zero normal is snapped to (0, 0, -1), and d = 6 keeps
    // the plane at z = 6.
    ASSERT_TRUE(p.HeightFit(same, 2));
    ExpectPlaneNear(p, 0, 0, -1, 6, 0);
}

TEST_F(PlaneTest, HeightFitLeastSquares) {
    // Points on z = 2x + 3y + 1.
    koVec3 points[5];
    const float xy[5][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 3}, {-1, 4}};
    koVec3 mean(0, 0, 0);
    for (int i = 0; i < 5; i++) {
        points[i].Set(xy[i][0], xy[i][1], 2 * xy[i][0] + 3 * xy[i][1] + 1);
        mean += points[i];
    }
    // Multiplying by 0.2 divides by the five points. A least squares plane passes through the
    // mean, here (0.4, 1.6, 6.6).
    mean *= 0.2f;

    koPlane p;
    ASSERT_TRUE(p.HeightFit(points, 5));
    // The plane 2x + 3y - z + 1 = 0 has a normal of length sqrt(4 + 9 + 1). The fit returns it
    // with z positive, hence the negated x and y.
    const float inv = 1.0f / std::sqrt(14.0f);
    EXPECT_NEAR(p.a, -2 * inv, 1e-5f);
    EXPECT_NEAR(p.b, -3 * inv, 1e-5f);
    EXPECT_NEAR(p.c, inv, 1e-5f);
    EXPECT_NEAR(p.SignedDistance(mean), 0.0f, 1e-4f);
    for (const koVec3& v : points) {
        EXPECT_NEAR(p.SignedDistance(v), 0.0f, 1e-4f);
    }
}

TEST_F(PlaneTest, HeightFitFailureLeavesPlane) {
    // Every point has x equal to y, so seen from above they form a line and no single height plane
    // fits them, however z varies.
    const koVec3 line[] = {koVec3(0, 0, 0), koVec3(1, 1, 5), koVec3(2, 2, 1), koVec3(3, 3, 0)};
    koPlane p(1, 2, 3, 4);
    EXPECT_FALSE(p.HeightFit(line, 4));
    ExpectPlaneNear(p, 1, 2, 3, 4, 0);
    EXPECT_FALSE(p.HeightFit(line, 0));
    ExpectPlaneNear(p, 1, 2, 3, 4, 0);
}

TEST_F(PlaneTest, PlaneIntersection) {
    const koPlane z0(0, 0, 1, 0);
    const koPlane x1(1, 0, 0, -1);
    koVec3 start, dir;
    // The direction is the cross product of the normals in call order: (0, 0, 1) x (1, 0, 0) = (0,
    // 1, 0). Swapping the planes would reverse it.
    ASSERT_TRUE(z0.PlaneIntersection(x1, start, dir));
    EXPECT_TRUE(start.Compare(koVec3(1, 0, 0), 1e-6f));
    EXPECT_TRUE(dir.Compare(koVec3(0, 1, 0), 1e-6f));

    // An oblique pair: start lies on both planes and is the point nearest the origin.
    koPlane a(1, 2, 2, -3);
    koPlane b(0, 1, -1, 2);
    a.MakeUnit();
    b.MakeUnit();
    ASSERT_TRUE(a.PlaneIntersection(b, start, dir));
    EXPECT_NEAR(a.SignedDistance(start), 0.0f, 1e-5f);
    EXPECT_NEAR(b.SignedDistance(start), 0.0f, 1e-5f);
    // The point of a line nearest the origin is the one at right angles to its direction, so this
    // dot product must vanish.
    EXPECT_NEAR(start * dir, 0.0f, 1e-5f);

    const koVec3 keep(9, 9, 9);
    start = dir = keep;
    // Opposed normals count as parallel too, and both outputs keep their old values.
    EXPECT_FALSE(z0.PlaneIntersection(koPlane(0, 0, -2, 5), start, dir));
    EXPECT_EQ(start, keep);
    EXPECT_EQ(dir, keep);
}

TEST_F(PlaneTest, ToStringCutsTrailingZeros) {
    EXPECT_STREQ(koPlane(1, 0.5f, -2, 0).ToString(2), "1 0.5 -2 0");
    EXPECT_STREQ(plane_origin.ToString(1), "0 0 0 0");
}

}  // namespace
