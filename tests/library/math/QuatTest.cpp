/*
 * Checks quaternion interpolation and the conversions to and from compressed, axis-angle, angle
 * and matrix forms. Slerp gets the closest look: first its end points and arcs against known
 * values, then its exact bits against ReferenceSlerp, a plain scalar version built on the same
 * approximations. The conversion tests also fix conventions that callers depend on, such as half
 * angles in angular velocity and the transposed layout of the 4x4 matrix.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"

namespace {

class QuatTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// Sine and cosine of 45 degrees, so (0, 0, R, R) is a quarter turn about z.
const float R = 0.70710677f;

TEST_F(QuatTest, SlerpEndsAndEqualInputs) {
    const koQuat from(0, 0, 0, 1);
    const koQuat to(0, 0, R, R);
    koQuat q;
    // A fraction outside 0 to 1 gives the nearer end exactly, with no extrapolation.
    EXPECT_EQ(q.Slerp(from, to, -0.5f), from);
    EXPECT_EQ(q.Slerp(from, to, 1.5f), to);
    EXPECT_EQ(&q.Slerp(from, to, 0.3f), &q);
    EXPECT_EQ(q.Slerp(to, to, 0.3f), to);
}

TEST_F(QuatTest, SlerpArcs) {
    // Halfway to a quarter turn is 45 degrees, whose half angle gives sin 22.5 = 0.38268 and cos
    // 22.5 = 0.92388. In the last case the inputs are 60 degrees apart, so both weights are sin 30
    // / sin 60 = 0.57735, and 0.57735 * R = 0.40825. At a fraction of 1 the target comes back with
    // its own signs, even where the shorter arc would negate it.
    struct Case {
        koQuat from, to;
        float t;
        koQuat expected;
    } cases[] = {
        {koQuat(0, 0, 0, 1), koQuat(0, 0, R, R), 0.5f, koQuat(0, 0, 0.38268343f, 0.92387953f)},
        // A negative dot product takes the shorter arc through -to.
        {koQuat(0, 0, 0, 1), koQuat(0, 0, R, -R), 0.5f, koQuat(0, 0, -0.38268343f, 0.92387953f)},
        {koQuat(0, 0, 0, 1), koQuat(0, 0, R, -R), 1.0f, koQuat(0, 0, R, -R)},
        // 180 degrees apart as rotations: the arctangent's |y| > |x| branch.
        {koQuat(0, 0, 0, 1), koQuat(0, 0, 1, 0), 0.5f, koQuat(0, 0, R, R)},
        {koQuat(R, 0, 0, R), koQuat(0, R, 0, R), 0.5f, koQuat(0.40824829f, 0.40824829f, 0, 0.81649658f)},
    };
    for (const Case& c : cases) {
        koQuat q;
        q.Slerp(c.from, c.to, c.t);
        // The arctangent and sine are polynomial approximations, which is why the tolerance is
        // wider than float rounding.
        EXPECT_TRUE(q.Compare(c.expected, 2e-4f)) << q.ToString(5);
    }
}

// The interpolation step by step with the library's polynomial arctangent and sine.
koQuat ReferenceSlerp(const koQuat& from, const koQuat& to, float t) {
    float cosom = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    koQuat temp = to;
    // A quaternion and its negative are the same orientation, so flipping the target turns an arc
    // of more than 90 degrees into the shorter one.
    if (cosom < 0.0f) {
        temp = koQuat(-to.x, -to.y, -to.z, -to.w);
        cosom = -cosom;
    }
    float scale0 = 1.0f - t;
    float scale1 = t;
    // Closer than this the sine nears zero and its inverse blows up, so the plain linear weights
    // set above are kept.
    if ((1.0f - cosom) > 1e-6f) {
        const float sinsqr = 1.0f - cosom * cosom;
        const float invSin = koMath::InvSqrt(sinsqr);
        // sinsqr * invSin is the sine itself, obtained without a separate square root. The order
        // of operations matters throughout, since the caller compares bits.
        const float omega = koMath::ATan16(sinsqr * invSin, cosom);
        scale0 = koMath::Sin16((1.0f - t) * omega) * invSin;
        scale1 = koMath::Sin16(t * omega) * invSin;
    }
    return koQuat(scale0 * from.x + scale1 * temp.x, scale0 * from.y + scale1 * temp.y,
                  scale0 * from.z + scale1 * temp.z, scale0 * from.w + scale1 * temp.w);
}

TEST_F(QuatTest, SlerpMatchesPolynomialFormsExactly) {
    koRandom random(77);
    for (int i = 0; i < 2000; i++) {
        // C++ does not fix the order in which these arguments are drawn, so the quaternions may
        // differ between compilers. The check still holds, because both versions get the same
        // inputs.
        koQuat from(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat(),
                    random.NextSignedFloat());
        koQuat to(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat(),
                  random.NextSignedFloat());
        from.Normalize();
        to.Normalize();
        if (i % 3 == 0) {
            // Nearby orientations, as between animation frames.
            to = from + to * 0.01f;
            to.Normalize();
        }
        // Keeps the fraction between about 0.001 and 0.999, away from the ends where Slerp returns
        // an input directly.
        const float t = random.NextFloat() * 0.998f + 0.001f;
        koQuat q;
        q.Slerp(from, to, t);
        const koQuat expected = ReferenceSlerp(from, to, t);
        // A byte comparison has no tolerance and even tells 0 from -0.
        ASSERT_EQ(memcmp(&q, &expected, sizeof(q)), 0)
            << i << ": " << q.ToString(8) << " vs " << expected.ToString(8);
    }
}

TEST_F(QuatTest, SlerpNearlyEqualIsLinear) {
    // One minus this cosine is about 5e-7, below the 1e-6 limit, so the weights must be exactly
    // 0.75 and 0.25.
    const float c = 0.9999995f;
    const float s = std::sqrt(1.0f - c * c);
    const koQuat from(0, 0, 0, 1);
    const koQuat to(0, 0, s, c);
    koQuat q;
    q.Slerp(from, to, 0.25f);
    EXPECT_EQ(q.z, 0.25f * s);
    EXPECT_EQ(q.w, 0.75f + 0.25f * c);
}

TEST_F(QuatTest, CompressedForm) {
    const koCQuat c = koQuat(0.1f, 0.2f, 0.3f, -0.927f).ToCQuat();
    // The compressed form drops w and rebuilds it as a non-negative root. A quaternion with
    // negative w is therefore negated first, which keeps the orientation.
    EXPECT_EQ(c, koCQuat(-0.1f, -0.2f, -0.3f));
    EXPECT_EQ(koQuat(0.1f, 0.2f, 0.3f, 0.927f).ToCQuat(), koCQuat(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(koCQuat(0, 0, 1).CalcW(), 0.0f);
    EXPECT_EQ(koCQuat(0, 0, 0).CalcW(), 1.0f);
    // The rebuilt value is sqrt(1 - 0.01 - 0.04 - 0.09) = sqrt(0.86), about 0.92736.
    EXPECT_NEAR(c.ToQuat().w, 0.927f, 1e-3f);

    // The compressed conversions are those of the rebuilt quaternion.
    const koCQuat cq(0.2f, -0.3f, 0.1f);
    const koQuat q = cq.ToQuat();
    EXPECT_EQ(cq.ToMat3(), q.ToMat3());
    EXPECT_EQ(cq.ToAngles(), q.ToAngles());
    EXPECT_EQ(cq.ToRotation().GetVec(), q.ToRotation().GetVec());
    EXPECT_STREQ(cq.ToString(1), "0.2 -0.3 0.1");
}

TEST_F(QuatTest, ToRotation) {
    const koRotation none = koQuat(0, 0, 0, 1).ToRotation();
    EXPECT_EQ(none.GetAngle(), 0.0f);
    // No rotation has no axis of its own, so z stands in for it.
    EXPECT_EQ(none.GetVec(), koVec3(0, 0, 1));
    EXPECT_FALSE(none.IsMatrixCached());

    const koRotation quarter = koQuat(0, 0, R, R).ToRotation();
    EXPECT_NEAR(quarter.GetAngle(), 90.0f, 1e-3f);
    EXPECT_EQ(quarter.GetVec(), koVec3(0, 0, 1));
    EXPECT_EQ(quarter.GetOrigin(), vec3_origin);

    const koRotation full = koQuat(0, 0, 0, -1).ToRotation();
    // With w = -1 the orientation is again the identity, but twice the arc cosine of w reads as a
    // full turn, and the axis points down.
    EXPECT_NEAR(full.GetAngle(), 360.0f, 1e-3f);
    EXPECT_EQ(full.GetVec(), koVec3(0, 0, -1));
}

TEST_F(QuatTest, AngularVelocityIsHalfAngle) {
    // The length is half the rotation angle in radians: a quarter turn gives pi / 4, not pi / 2.
    EXPECT_TRUE(koQuat(0, 0, R, R).ToAngularVelocity().Compare(koVec3(0, 0, 0.78539819f), 1e-5f));
    EXPECT_EQ(koQuat(0, 0, 0, 1).ToAngularVelocity(), vec3_origin);
    // The vector part is scaled to unit length, so its 2 does not show in the result; w = -1 gives
    // a half angle of pi.
    EXPECT_TRUE(koQuat(0, 2, 0, -1).ToAngularVelocity().Compare(koVec3(0, koMath::PI, 0), 1e-6f));
}

TEST_F(QuatTest, MatricesAgreeWithRotation) {
    koVec3 axis(1, -2, 2);
    axis.MakeUnit();
    const koRotation rotation(vec3_origin, axis, 70.0f);
    const koQuat q = rotation.ToQuat();
    const koMat3 m = q.ToMat3();
    const koMat3& rm = rotation.ToMat3();
    for (int i = 0; i < 3; i++) {
        EXPECT_TRUE(m[i].Compare(rm[i], 1e-6f)) << i;
    }

    // q * v turns v as the row vector times the matrix.
    const koVec3 v(0.5f, 3, -2);
    // Each component of the turned vector is a dot product with a column of the 3x3 matrix,
    // spelled out below.
    const koVec3 turned = q * v;
    EXPECT_TRUE(
        turned.Compare(koVec3(v * koVec3(m[0][0], m[1][0], m[2][0]), v * koVec3(m[0][1], m[1][1], m[2][1]),
                              v * koVec3(m[0][2], m[1][2], m[2][2])),
                       1e-5f));

    const koMat4 m4 = q.ToMat4();
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // The 4x4 matrix is the transpose of the 3x3 one, with an identity fourth row and
            // column. Copying one into the other index by index would reverse the rotation.
            EXPECT_EQ(m4[i][j], m[j][i]);
        }
        EXPECT_EQ(m4[i][3], 0.0f);
        EXPECT_EQ(m4[3][i], 0.0f);
    }
    EXPECT_EQ(m4[3][3], 1.0f);
}

TEST_F(QuatTest, AnglesRoundTrip) {
    const koAngles angles(20, 90, -10);
    // Different angle triples can describe one orientation, but this one must come back as it went
    // in.
    const koAngles back = angles.ToQuat().ToAngles();
    EXPECT_TRUE(back.Compare(angles, 1e-3f)) << back.ToString(4);
}

}  // namespace
