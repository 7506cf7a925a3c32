/*
 * Checks joint matrices, which hold a rotation and a translation, against quaternions, 3x3
 * matrices and point transforms. The first test feeds hand-built diagonal matrices to the
 * quaternion conversion, the second goes from quaternion to matrix and back, and the third
 * composes two transforms and undoes the composition. Values that are merely stored or copied are
 * compared exactly, while results that pass through arithmetic mostly get a small tolerance.
 */
#include <gtest/gtest.h>

#include "library/geometry/JointTransform.h"
#include "library/math/Angles.h"
#include "library/math/Math.h"

namespace {

class JointTransformTest : public ::testing::Test {
protected:
    void SetUp() override { koMath::Init(); }
};

koJointMat Rotation(float e00, float e11, float e22, const koVec3& t = koVec3(0, 0, 0)) {
    koJointMat m = {};
    m.e(0, 0) = e00;
    m.e(1, 1) = e11;
    m.e(2, 2) = e22;
    m.SetTranslation(t);
    return m;
}

// The identity has trace 3, but each half turn has trace -1, so its result must come from the
// largest diagonal element instead.
TEST_F(JointTransformTest, ToJointQuatPicksTraceOrTheLargestDiagonal) {
    struct caseDef {
        koJointMat m;
        koQuat expected;
    };
    const caseDef cases[] = {
        {Rotation(1, 1, 1, koVec3(4, 5, 6)), koQuat(0, 0, 0, 1)},
        {Rotation(-1, -1, 1), koQuat(0, 0, 1, 0)},  // 180 degrees about z
        {Rotation(1, -1, -1), koQuat(1, 0, 0, 0)},  // about x
        {Rotation(-1, 1, -1), koQuat(0, 1, 0, 0)},  // about y
        // All three diagonals equal (no rotation, but it shows the tie):
        // axis 0 is kept, u = 2.
        {Rotation(-1, -1, -1), koQuat(koMath::SQRT_1OVER2, 0, 0, 0)},
    };
    for (const caseDef& c : cases) {
        const koJointQuat q = c.m.ToJointQuat();
        // No sign correction here: the expected signs are part of the check, although q and -q
        // describe the same rotation.
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(q.rotation[k], c.expected[k], 1e-6f) << k;
        }
        EXPECT_EQ(q.translation, c.m.ToVec3());
    }
    EXPECT_EQ(Rotation(-1, -1, 1).ToJointQuat().rotation.z, 1.0f);
}

TEST_F(JointTransformTest, QuaternionFormRoundTripsThroughTheMatrix) {
    for (const koAngles& a : {koAngles(10, 20, 30), koAngles(-170, 5, 90), koAngles(89, -135, 179)}) {
        koJointQuat jq;
        jq.rotation = a.ToQuat();
        jq.translation.Set(1, -2, 3);
        koJointMat m;
        m.Set(jq);
        const koMat3 rotation = jq.rotation.ToMat3();
        const koMat3 back = m.ToMat3();
        for (int r = 0; r < 3; r++) {
            EXPECT_EQ(back[r], rotation[r]);
            for (int c = 0; c < 3; c++) {
                // koMat3 is indexed by axis first, hence the swapped indices.
                EXPECT_EQ(m.e(r, c), rotation[c][r]);  // axes as columns
            }
        }
        const koJointQuat q = m.ToJointQuat();
        // The round trip may return -q for q; a negative dot product reveals this, and the sign
        // flips it back before comparing.
        const float dot = q.rotation.x * jq.rotation.x + q.rotation.y * jq.rotation.y +
                          q.rotation.z * jq.rotation.z + q.rotation.w * jq.rotation.w;
        const float sign = dot < 0.0f ? -1.0f : 1.0f;
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(q.rotation[k] * sign, jq.rotation[k], 1e-5f);
        }
        EXPECT_EQ(q.translation, jq.translation);
    }
}

TEST_F(JointTransformTest, CompositionAppliesTheRightOperandFirst) {
    koJointMat a, b;
    a.SetRotation(koAngles(0, 90, 0).ToMat3());
    a.SetTranslation(koVec3(10, 0, 0));
    b.SetRotation(koAngles(30, 0, 0).ToMat3());
    b.SetTranslation(koVec3(0, 1, 2));
    const koVec4 p(1, 2, 3, 1);
    const koVec3 viaB = b * p;
    koJointMat ab;
    ab.SetComposition(a, b);
    EXPECT_TRUE((ab * p).Compare(a * koVec4(viaB.x, viaB.y, viaB.z, 1), 1e-5f));

    koJointMat back;
    // Removing a from a * b must leave b, in all 12 elements.
    back.SetInverseComposition(a, ab);
    for (int k = 0; k < 12; k++) {
        EXPECT_NEAR(back.elements[k], b.elements[k], 1e-5f);
    }
    koJointMat self = b;
    // The output is also the right operand, so exact equality fails if an element is overwritten
    // before its last read.
    self.SetComposition(a, self);  // in place
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(self.elements[k], ab.elements[k]);
    }
    // With w = 1 the x result would be 10 larger, from a's translation.
    EXPECT_EQ(a * koVec4(1, 0, 0, 0),
              koVec3(a.e(0, 0), a.e(1, 0), a.e(2, 0)));  // w = 0 drops the translation
}

}  // namespace
