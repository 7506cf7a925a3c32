/*
 * Checks lines held as six Pluecker coordinates, built from two points, a ray or two planes. Small
 * integer inputs keep the arithmetic exact, so most comparisons need no tolerance. The permuted
 * dot product of two lines gives the side on which they pass and vanishes when they meet or are
 * parallel, while Distance3DSqr measures the gap between lines that are not parallel.
 */
#include <gtest/gtest.h>

#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "library/math/Pluecker.h"

namespace {

class PlueckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

TEST_F(PlueckerTest, RayMatchesLineToStartPlusDir) {
    const koVec3 s(1, -2, 3);
    const koVec3 d(4, 5, -6);
    koPluecker line, ray;
    line.SetFromLine(s, s + d);
    ray.SetFromRay(s, d);
    EXPECT_EQ(line, ray);
    EXPECT_EQ(line.Direction(), d);
    // Coordinates for the segment from (1,2,3) to (4,5,6).
    line.SetFromLine(koVec3(1, 2, 3), koVec3(4, 5, 6));
    // The values are -3, -6, -3, -3, -3 and 3. The x and z differences are start minus end, but
    // the y difference is end minus start.
    EXPECT_EQ(line, koPluecker(1 * 5 - 4 * 2, 1 * 6 - 4 * 3, 1 - 4, 2 * 6 - 5 * 3, 3 - 6, 5 - 2));
}

TEST_F(PlueckerTest, PermutedDotSignTellsPassingSide) {
    const koPluecker xAxis(koVec3(0, 0, 0), koVec3(1, 0, 0));
    const koPluecker above(koVec3(0, -1, 1), koVec3(0, 1, 1));
    const koPluecker below(koVec3(0, -1, -1), koVec3(0, 1, -1));
    const koPluecker meeting(koVec3(0.5f, -1, -1), koVec3(0.5f, 1, 1));
    const koPluecker parallel(koVec3(0, 3, 3), koVec3(2, 3, 3));

    const float a = xAxis.PermutedDot(above);
    const float b = xAxis.PermutedDot(below);
    EXPECT_NE(a, 0.0f);
    // Only the opposite signs are required, since which side is positive is a matter of
    // convention.
    EXPECT_LT(a * b, 0.0f);
    EXPECT_EQ(a, above.PermutedDot(xAxis));
    // The second line crosses the x axis at (0.5, 0, 0). A zero therefore cannot tell a meeting
    // from parallel lines.
    EXPECT_EQ(xAxis * meeting, 0.0f);
    EXPECT_EQ(xAxis * parallel, 0.0f);
}

TEST_F(PlueckerTest, FromPlanes) {
    koPluecker p;
    // z = 0 and x = 1 meet in the line x = 1, z = 0 running along -y.
    ASSERT_TRUE(p.FromPlanes(koPlane(0, 0, 1, 0), koPlane(1, 0, 0, -1)));
    // This is the reverse of the direction koPlane::PlaneIntersection gives for the same two
    // planes in the same order.
    EXPECT_EQ(p, koPluecker(koVec3(1, 0, 0), koVec3(1, -1, 0)));

    // Parallel planes: false, all six coordinates still written.
    p.Set(9, 9, 9, 9, 9, 9);
    EXPECT_FALSE(p.FromPlanes(koPlane(0, 0, 1, 0), koPlane(0, 0, 2, -4)));
    // Unlike PlaneIntersection, a failure here overwrites the old value, so callers must keep a
    // copy if they need it.
    EXPECT_EQ(p, koPluecker(-4, 0, 0, 0, 0, 0));
}

TEST_F(PlueckerTest, Distance3DSqr) {
    const koPluecker xAxis(koVec3(0, 0, 0), koVec3(1, 0, 0));
    const koPluecker yAt2(koVec3(0, 0, 2), koVec3(0, 1, 2));
    EXPECT_NEAR(xAxis.Distance3DSqr(yAt2), 4.0f, 1e-5f);
    EXPECT_NEAR(yAt2.Distance3DSqr(xAxis), 4.0f, 1e-5f);

    const koPluecker skew(koVec3(5, -1, 3), koVec3(5, 1, 3 + 2));
    // Common perpendicular (0, -1, 1): |(5, -1, 3) . n| / |n| = 4 / sqrt(2).
    EXPECT_NEAR(xAxis.Distance3DSqr(skew), 8.0f, 1e-4f);

    const koPluecker parallel(koVec3(0, 3, 3), koVec3(2, 3, 3));
    // The true squared distance is 18, but parallel lines give -1, so check the sign before taking
    // a root.
    EXPECT_EQ(xAxis.Distance3DSqr(parallel), -1.0f);
}

TEST_F(PlueckerTest, ToString) {
    EXPECT_STREQ(koPluecker(1, -2, 0.25f, 0, 3, 4).ToString(2), "1 -2 0.25 0 3 4");
}

}  // namespace
