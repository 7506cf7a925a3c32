/*
 * Checks angle triples in degrees, first against hand-worked results for simple turns, then by
 * converting random triples to vectors, matrices, quaternions and rotations that must agree with
 * one another. The suite's setup runs once, before its first test, and the tests share no objects.
 * Each random loop seeds its own generator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"

namespace {

class AnglesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

TEST_F(AnglesTest, Normalisation) {
    struct Case {
        float in, to360, to180;
    };
    // Exact multiples of a half turn settle which end of each range is included: 360 becomes 0,
    // while 180 and 540 both become 180. Past the half turn the sign flips, so 190 gives 190 - 360
    // = -170.
    const Case cases[] = {
        {360, 0, 0},   {-1, 359, -1},  {-360, 0, 0},  {725, 5, 5},    {0, 0, 0},
        {180, 180, 180}, {190, 190, -170}, {-190, 170, 170}, {540, 180, 180}, {-0.5f, 359.5f, -0.5f},
    };
    for (const Case& c : cases) {
        koAngles a(c.in, c.in, c.in);
        a.Normalize360();
        EXPECT_EQ(a, koAngles(c.to360, c.to360, c.to360)) << c.in;
        koAngles b(c.in, c.in, c.in);
        EXPECT_EQ(b.Normalize180(), koAngles(c.to180, c.to180, c.to180)) << c.in;
    }
    // Each component on its own.
    koAngles mixed(-90.0f, 450.0f, 30.0f);
    EXPECT_EQ(mixed.Normalize360(), koAngles(270.0f, 90.0f, 30.0f));

    // A tiny negative angle rounds up to a full turn and must come back to [0, 360).
    koAngles tiny(-1e-6f, 0.0f, 0.0f);
    // Floats just below 360 are about 0.00003 apart, so 360 - 0.000001 rounds to 360 itself, which
    // lies outside the half-open range.
    tiny.Normalize360();
    EXPECT_GE(tiny.pitch, 0.0f);
    EXPECT_LT(tiny.pitch, 360.0f);
}

TEST_F(AnglesTest, KnownOrientations) {
    const koAngles yaw90(0.0f, 90.0f, 0.0f);
    EXPECT_TRUE(yaw90.ToForward().Compare(koVec3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(yaw90.ToMat3().Compare(koMat3(0, 1, 0, -1, 0, 0, 0, 0, 1), 1e-6f));
    const koQuat q = yaw90.ToQuat();
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
    // The half angle is 45 degrees and the axis is -z, hence z = -sin 45 and w = cos 45. The
    // rotation below states the same axis and the full 90 degrees.
    EXPECT_NEAR(q.z, -0.70710677f, 1e-7f);
    EXPECT_NEAR(q.w, 0.70710677f, 1e-7f);
    const koRotation r = yaw90.ToRotation();
    EXPECT_EQ(r.GetVec(), koVec3(0, 0, -1));
    EXPECT_EQ(r.GetAngle(), 90.0f);

    koVec3 forward, right, up;
    koAngles(90.0f, 0.0f, 0.0f).ToVectors(&forward, nullptr, nullptr);
    EXPECT_TRUE(forward.Compare(koVec3(0, 0, -1), 1e-6f));  // positive pitch looks down

    // Unrolled, right is -y and up is +z; a quarter roll carries right to -z and up to -y.
    koAngles(0.0f, 0.0f, 90.0f).ToVectors(nullptr, &right, &up);
    EXPECT_TRUE(right.Compare(koVec3(0, 0, -1), 1e-6f));
    EXPECT_TRUE(up.Compare(koVec3(0, -1, 0), 1e-6f));

    koAngles(10, 20, 30).ToVectors(nullptr, nullptr, nullptr);  // nothing to write
}

TEST_F(AnglesTest, MatrixRowsAreForwardLeftUp) {
    koRandom random(5);
    for (int k = 0; k < 50; k++) {
        const koAngles a(random.NextSignedFloat() * 180.0f, random.NextSignedFloat() * 180.0f,
                         random.NextSignedFloat() * 180.0f);
        koVec3 forward, right, up;
        a.ToVectors(&forward, &right, &up);
        koMat3 m;
        EXPECT_EQ(&a.ToMat3(m), &m);
        EXPECT_TRUE(m[0].Compare(forward, 1e-6f));
        EXPECT_TRUE(m[1].Compare(-right, 1e-6f));
        EXPECT_TRUE(m[2].Compare(up, 1e-6f));
        EXPECT_EQ(a.ToForward(), forward);
        EXPECT_TRUE((m * m.Transpose()).IsIdentity(1e-5f));
        // A mirrored frame would also pass the transpose check, but its determinant would be -1.
        EXPECT_NEAR(m.Determinant(), 1.0f, 1e-5f);

        const koMat4 m4 = a.ToMat4();
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c++) {
                // The 4x4 form holds the 3x3 transposed: for a yaw of 90, the 1 at m[0][1] appears
                // at m4[1][0].
                const float expected = (r < 3 && c < 3) ? m[c][r] : (r == 3 && c == 3 ? 1.0f : 0.0f);
                EXPECT_EQ(m4[r][c], expected) << r << "," << c;
            }
        }
    }
}

TEST_F(AnglesTest, RotationSpecialCasesAndAgreementWithQuaternion) {
    struct Case {
        koAngles angles;
        koVec3 axis;
        float angle;
    };
    // With at most one nonzero component the axis is fixed and the sign stays in the angle, so yaw
    // -40 keeps axis -z.
    const Case cases[] = {
        {koAngles(0, 0, 0), koVec3(-1, 0, 0), 0.0f},
        {koAngles(0, 0, 25), koVec3(-1, 0, 0), 25.0f},
        {koAngles(0, -40, 0), koVec3(0, 0, -1), -40.0f},
        {koAngles(15, 0, 0), koVec3(0, -1, 0), 15.0f},
    };
    for (const Case& c : cases) {
        const koRotation r = c.angles.ToRotation();
        EXPECT_EQ(r.GetVec(), c.axis);
        EXPECT_EQ(r.GetAngle(), c.angle);
        EXPECT_EQ(r.GetOrigin(), koVec3(0, 0, 0));
        EXPECT_FALSE(r.IsMatrixCached());
    }

    koRandom random(8);
    for (int k = 0; k < 50; k++) {
        const koAngles a(random.NextSignedFloat() * 170.0f, random.NextSignedFloat() * 170.0f,
                         random.NextSignedFloat() * 170.0f);
        const koQuat q = a.ToQuat();
        const koRotation r = a.ToRotation();
        // w is the cosine of half the angle, so w = 0.7071 means 2 * 45 = 90 degrees.
        EXPECT_NEAR(r.GetAngle(), 2.0f * std::acos(q.w) * koMath::M_RAD2DEG, 1e-3f) << k;
        const koVec3 v(q.x, q.y, q.z);
        EXPECT_TRUE(r.GetVec().Compare(v * (1.0f / std::sqrt(v * v)), 1e-5f)) << k;
        EXPECT_NEAR(r.GetVec().Length(), 1.0f, 1e-6f);

        // Axis and angle describe the same turn as the matrix.
        EXPECT_TRUE(r.ToMat3().Compare(a.ToMat3(), 1e-5f)) << k;

        // Angular velocity is the axis scaled by the angle in radians.
        const koVec3 velocity = a.ToAngularVelocity();
        EXPECT_TRUE(velocity.Compare(r.GetVec() * (r.GetAngle() * koMath::M_DEG2RAD), 1e-6f));
    }
}

TEST_F(AnglesTest, TextAndConstants) {
    EXPECT_EQ(std::string(koAngles(1.5f, 2.0f, 0.25f).ToString(3)), "1.5 2 0.25");
    EXPECT_EQ(ang_zero, koAngles(0, 0, 0));
    koAngles a(1, 2, 3);
    EXPECT_EQ(a.Zero(), ang_zero);
}

}  // namespace
