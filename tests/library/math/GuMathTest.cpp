/*
 * Checks scalar, vector and matrix helpers against values worked out by hand, in tables where one
 * function has several cases. Exact comparison is used for clamped ends and values that floats
 * represent exactly, a tolerance where a logarithm, power or division rounds. The tests share no
 * state beyond the math start-up done once for the suite.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/math/GuMath.h"
#include "library/math/Math.h"
#include "library/math/Matrix.h"

namespace {

class GuMathTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

TEST_F(GuMathTest, LogsAndDecibels) {
    // The base comes first: 2 to the power 3 is 8.
    EXPECT_FLOAT_EQ(guMath::logBase(2, 8), 3.0f);
    EXPECT_EQ(guMath::logBase(10, 1), 0.0f);

    EXPECT_EQ(guMath::dB2Scale(0), 1.0f);
    // The scale is 2^(dB / 6), so -6 halves and 12 gives 4. At -60 and below it is cut to exactly
    // 0, while -59.9 still yields a small positive value.
    EXPECT_EQ(guMath::dB2Scale(-60), 0.0f);
    EXPECT_EQ(guMath::dB2Scale(-100), 0.0f);
    EXPECT_FLOAT_EQ(guMath::dB2Scale(-6), 0.5f);
    EXPECT_FLOAT_EQ(guMath::dB2Scale(12), 4.0f);
    EXPECT_GT(guMath::dB2Scale(-59.9f), 0.0f);

    // Zero and negative scales have no logarithm and report the floor of -60, matching the point
    // where dB2Scale reaches silence.
    EXPECT_EQ(guMath::Scale2dB(0), -60.0f);
    EXPECT_EQ(guMath::Scale2dB(-1), -60.0f);
    EXPECT_EQ(guMath::Scale2dB(1), 0.0f);
    EXPECT_NEAR(guMath::Scale2dB(0.5f), -6.0f, 1e-4f);
    EXPECT_NEAR(guMath::Scale2dB(4.0f), 12.0f, 1e-4f);
}

TEST_F(GuMathTest, FracKeepsSign) {
    EXPECT_EQ(guMath::Frac(2.75f), 0.75f);
    // The whole part is cut toward zero, not downward; rounding down would give 0.25 for -2.75.
    EXPECT_EQ(guMath::Frac(-2.75f), -0.75f);
    EXPECT_EQ(guMath::Frac(-1.25f), -0.25f);
    // Beyond the 32-bit integers every float is whole.
    EXPECT_EQ(guMath::Frac(1e20f), 0.0f);
    EXPECT_EQ(guMath::Frac(-3e9f), 0.0f);
}

TEST_F(GuMathTest, ClampedInterpolation) {
    EXPECT_EQ(guMath::Lerp(2, 4, -1), 2.0f);
    EXPECT_EQ(guMath::Lerp(2, 4, 1.5f), 4.0f);
    EXPECT_EQ(guMath::Lerp(2, 4, 0.25f), 2.5f);
    // The vector holds the two ends, x at alpha 0 and y at alpha 1: 2 + 0.75 * 2 = 3.5.
    EXPECT_EQ(guMath::Lerp(koVec2(2, 4), 0.75f), 3.5f);

    struct Case {
        float alpha, expected;
    } cases[] = {{-1, 0}, {0, 0}, {0.25f, 5}, {0.5f, 10}, {0.75f, 20}, {1, 30}, {2, 30}};
    for (const Case& c : cases) {
        EXPECT_EQ(guMath::MidPointLerp(0, 10, 30, c.alpha), c.expected) << c.alpha;
    }
}

TEST_F(GuMathTest, ClosestPointOnBoundary) {
    const koVec3 mins(-1, -1, -1);
    const koVec3 maxs(1, 1, 1);
    // A point outside is clamped on each axis, so (-3, 0.5, 9) becomes (-1, 0.5, 1). A point
    // inside moves along one axis to the nearest face: (0.5, 0.2, 0) is 0.5 from the x face and
    // 0.8 from the nearest y face, so only x changes.
    struct Case {
        koVec3 point, expected;
    } cases[] = {
        {koVec3(5, 0, 0), koVec3(1, 0, 0)},
        {koVec3(-3, 0.5f, 9), koVec3(-1, 0.5f, 1)},
        {koVec3(0.5f, 0.2f, 0), koVec3(1, 0.2f, 0)},
        // Equal distances: x before y before z, the max face.
        {koVec3(0, 0, 0), koVec3(1, 0, 0)},
        {koVec3(0, -0.9f, 0.5f), koVec3(0, -1, 0.5f)},
        {koVec3(0.1f, 0.2f, 0.95f), koVec3(0.1f, 0.2f, 1)},
        // On the surface already.
        {koVec3(1, 0, 0), koVec3(1, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guMath::GetClosestPtOnBoundary(c.point, mins, maxs), c.expected) << c.point.ToString();
    }

    // The bounds overload reads the two corners through their layout.
    const koVec3 corners[2] = {mins, maxs};
    EXPECT_EQ(
        guMath::GetClosestPtOnBoundary(koVec3(0.5f, 0.2f, 0), *reinterpret_cast<const koBounds*>(corners)),
        koVec3(1, 0.2f, 0));
}

TEST_F(GuMathTest, PointAndLine) {
    // The arguments are the point, the direction and a point on the line. The direction need not
    // have unit length: 6 / 4 = 1.5 times (2, 0, 0) gives (3, 0, 0).
    EXPECT_EQ(guMath::ProjectPointOntoLine(koVec3(3, 4, 0), koVec3(2, 0, 0), koVec3(0, 0, 0)),
              koVec3(3, 0, 0));
    EXPECT_FLOAT_EQ(guMath::DistFromPointToLine(koVec3(3, 4, 0), koVec3(2, 0, 0), koVec3(0, 0, 0)), 4.0f);
    // The factor is -3 / 9, which a float cannot hold exactly, so this case allows a small
    // difference.
    EXPECT_TRUE(guMath::ProjectPointOntoLine(koVec3(1, 5, 2), koVec3(0, 0, -3), koVec3(1, 1, 1))
                    .Compare(koVec3(1, 1, 2), 1e-6f));
    // A zero direction projects onto the line point itself.
    EXPECT_EQ(guMath::ProjectPointOntoLine(koVec3(3, 4, 0), koVec3(0, 0, 0), koVec3(1, 2, 3)),
              koVec3(1, 2, 3));
}

TEST_F(GuMathTest, BuildRotationMatrix) {
    const float angle = 0.3f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // Indexed by axis, then row. On each axis the upper of the two turning rows carries +s and the
    // lower -s, so the y matrix does not follow the cyclic pattern of the other two.
    const koVec3 expected[3][3] = {
        {koVec3(1, 0, 0), koVec3(0, c, s), koVec3(0, -s, c)},
        {koVec3(c, 0, s), koVec3(0, 1, 0), koVec3(-s, 0, c)},
        {koVec3(c, s, 0), koVec3(-s, c, 0), koVec3(0, 0, 1)},
    };
    for (int axis = 0; axis < 3; axis++) {
        koMat3 m;
        guMath::BuildRotationMatrix(angle, axis, m);
        for (int row = 0; row < 3; row++) {
            EXPECT_EQ(m[row], expected[axis][row]) << axis << " " << row;
        }
    }
    koMat3 m;
    // Spoils the first row, so that an axis out of range must write the identity rather than leave
    // the matrix as it was.
    m[0].Set(5, 5, 5);
    guMath::BuildRotationMatrix(angle, 5, m);
    EXPECT_EQ(m[0], koVec3(1, 0, 0));
    EXPECT_EQ(m[1], koVec3(0, 1, 0));
    EXPECT_EQ(m[2], koVec3(0, 0, 1));
}

}  // namespace
