/*
 * Checks the generic processor's vertex skinning, joint hierarchy walks, joint conversions and
 * pose blending on small poses. Expected values come from multiplying by the joint matrices
 * directly, from matrix composition or from numbers worked out by hand. Results are compared
 * exactly where both sides should do the same arithmetic, and with a tolerance where rounding may
 * differ. The skinning tests share the fixture's two joints, and skinning data names a joint by
 * its byte offset in that array, not by its index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/geometry/Bounds.h"
#include "library/geometry/DrawVert.h"
#include "library/geometry/JointTransform.h"
#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "library/simd/Simd_Generic.h"

namespace {

// Used as a joint offset, 0 selects joint 0 and this value selects joint 1.
const int JOINT_BYTES = static_cast<int>(sizeof(koJointMat));

// Both setters are needed to fill the matrix: one writes the rotation part, the other the
// translation.
koJointMat Joint(const koAngles& angles, const koVec3& t) {
    koJointMat m;
    m.SetRotation(angles.ToMat3());
    m.SetTranslation(t);
    return m;
}

class SimdSkinTest : public ::testing::Test {
protected:
    // Runs after the fixture is constructed, so the joints below are already built when the math
    // code is initialised.
    void SetUp() override { koMath::Init(); }

    koSIMD_Generic simd;
    // Joint 0 is the identity, joint 1 turns 90 degrees about z and moves.
    koJointMat joints[2] = {Joint(koAngles(0, 0, 0), koVec3(0, 0, 0)),
                            Joint(koAngles(0, 90, 0), koVec3(10, 0, 0))};
};

TEST_F(SimdSkinTest, TransformVertsSumsWeightedJointTransforms) {
    // The vectors are already multiplied by their weight, with the weight itself in w: (0.75, 0,
    // 0, 0.75) is offset (1, 0, 0) at weight 0.75. The w part scales the joint's translation by
    // the same share.
    const koVec4 base[5] = {koVec4(1, 2, 3, 1), koVec4(0, 0, 0, 0), koVec4(0.25f, 0, 0, 0.25f),
                            koVec4(0.75f, 0, 0, 0.75f), koVec4(4, 5, 6, 1)};
    // Vertex 0: one weight plus an empty one; vertex 1: 0.25 / 0.75 of the
    // same offset (1, 0, 0) on two joints, ended by a mark of 5; vertex 2.
    const int stream[10] = {0, 0, 0, 1, 0, 0, JOINT_BYTES, 5, JOINT_BYTES, 1};
    koDrawVert verts[3] = {};
    // A marker that shows whether skinning leaves the other vertex fields alone.
    verts[0].color[0] = 200;
    simd.TransformVerts(verts, 3, joints, base, stream, 5);
    EXPECT_EQ(verts[0].position, koVec3(1, 2, 3));
    EXPECT_EQ(verts[0].color[0], 200);
    const koVec3 turned = joints[1] * koVec4(1, 0, 0, 1);
    // Joint 1 takes (1, 0, 0) to (10, 1, 0), so the blend is 0.25 * (1, 0, 0) + 0.75 * (10, 1, 0)
    // = (7.75, 0.75, 0).
    EXPECT_TRUE(verts[1].position.Compare(koVec3(1, 0, 0) * 0.25f + turned * 0.75f, 1e-5f));
    EXPECT_EQ(verts[2].position, joints[1] * koVec4(4, 5, 6, 1));
}

TEST_F(SimdSkinTest, SkinningBoundsAlwaysContainTheOrigin) {
    const koVec4 base[2] = {koVec4(11, 1, 2, 1), koVec4(12, -3, 5, 1)};
    // Weight, joint offset, and the distance in bytes to the next vertex's records; 12 is the size
    // of one record.
    const jointWeight_t weights[2] = {{1.0f, 0, 12}, {1.0f, 0, 12}};
    koDrawVert verts[2] = {};
    // Starts out too large on purpose: the call must replace the old bounds, not extend them.
    koBounds bounds(koVec3(-100, -100, -100), koVec3(100, 100, 100));
    simd.TransformVertsNew(verts, 2, bounds, joints, base, weights, 2);
    EXPECT_EQ(verts[1].position, koVec3(12, -3, 5));
    // No vertex has x or z below 11 or 2, yet the minimum is 0 there because the bounds start at
    // the origin.
    EXPECT_EQ(bounds[0], koVec3(0, -3, 0));
    EXPECT_EQ(bounds[1], koVec3(12, 1, 5));
    // With no vertices the bounds collapse to the origin.
    simd.TransformVertsNew(verts, 0, bounds, joints, base, weights, 2);
    EXPECT_EQ(bounds[0], koVec3(0, 0, 0));
    EXPECT_EQ(bounds[1], koVec3(0, 0, 0));
}

TEST_F(SimdSkinTest, TangentSkinningBlendsMatricesOrTakesTheFirstJoint) {
    // Four base vectors per vertex: position, normal and the two tangents.
    const koVec4 base[8] = {koVec4(1, 0, 0, 1), koVec4(0, 0, 1, 0), koVec4(1, 0, 0, 0), koVec4(0, 1, 0, 0),
                            koVec4(0, 2, 0, 1), koVec4(0, 0, 1, 0), koVec4(1, 0, 0, 0), koVec4(0, 1, 0, 0)};
    // Two records per vertex: the first holds 24, the distance to the next vertex, and the last
    // holds 12.
    const jointWeight_t weights[4] = {
        {0.25f, 0, 24}, {0.75f, JOINT_BYTES, 12}, {1.0f, JOINT_BYTES, 24}, {0.0f, 0, 12}};
    koDrawVert blended[2] = {}, fast[2] = {};
    koBounds b1, b2;
    simd.TransformVertsAndTangents(blended, 2, b1, joints, base, weights, 4);
    simd.TransformVertsAndTangentsFast(fast, 2, b2, joints, base, weights, 4);

    const koVec3 expected0 = koVec3(1, 0, 0) * 0.25f + (joints[1] * base[0]) * 0.75f;
    EXPECT_TRUE(blended[0].position.Compare(expected0, 1e-5f));
    EXPECT_TRUE(blended[0].tangents[0].Compare(koVec3(0.25f, 0.75f, 0), 1e-5f));
    // The second record has weight 0 and adds nothing, so joint 1 alone gives (8, 0, 0).
    EXPECT_TRUE(blended[1].position.Compare(joints[1] * base[4], 1e-5f));
    // The fast form reads record 0, then the record 24 bytes on, ignoring weights.
    EXPECT_EQ(fast[0].position, koVec3(1, 0, 0));
    EXPECT_EQ(fast[0].normal, koVec3(0, 0, 1));
    EXPECT_EQ(fast[1].position, joints[1] * base[4]);
    // Directions have w = 0, so the translation of 10 drops out and (0, 1, 0) merely turns to (-1,
    // 0, 0).
    EXPECT_EQ(fast[1].tangents[1], joints[1] * base[7]);
}

TEST_F(SimdSkinTest, HierarchyWalksAreInverse) {
    koJointMat local[4] = {
        Joint(koAngles(10, 20, 30), koVec3(1, 2, 3)), Joint(koAngles(-40, 5, 60), koVec3(0, 1, 0)),
        Joint(koAngles(0, 0, 90), koVec3(2, 0, 0)), Joint(koAngles(45, 45, 0), koVec3(0, 0, 3))};
    // Each parent comes before its children, so a forward walk finds the parent's matrix already
    // accumulated.
    const int parents[4] = {-1, 0, 1, 1};
    koJointMat mats[4];
    for (int i = 0; i < 4; i++) {
        mats[i] = local[i];
    }
    // The joint range is inclusive. The root stays outside it and must not change.
    simd.TransformJoints(mats, parents, 1, 3);
    koJointMat expected;
    expected.SetComposition(local[0], local[1]);
    // Joint 3 hangs on joint 1, so its chain is 0, 1, 3 and leaves joint 2 out.
    expected.SetComposition(expected, local[3]);
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(mats[3].elements[k], expected.elements[k]);
        EXPECT_EQ(mats[0].elements[k], local[0].elements[k]);
    }
    // Working in place, a child must be undone while its parent is still accumulated, so the order
    // is the reverse of the first walk.
    simd.UntransformJoints(mats, parents, 1, 3);
    for (int i = 1; i < 4; i++) {
        for (int k = 0; k < 12; k++) {
            EXPECT_NEAR(mats[i].elements[k], local[i].elements[k], 1e-5f) << i;
        }
    }
    koJointMat product[2];
    // Pairs entries by position: local[0] with local[2], and local[1] with local[3].
    simd.MultiplyJoints(product, local, local + 2, 2);
    expected.SetComposition(local[1], local[3]);
    for (int k = 0; k < 12; k++) {
        EXPECT_EQ(product[1].elements[k], expected.elements[k]);
    }
}

TEST_F(SimdSkinTest, JointConversionsRoundTrip) {
    koJointQuat quats[3];
    for (int i = 0; i < 3; i++) {
        quats[i].rotation = koAngles(30.0f * i - 20.0f, 100.0f * i, 170.0f - 80.0f * i).ToQuat();
        quats[i].translation.Set(1.5f * i, -2.0f, 0.25f);
        quats[i].unused = 0.0f;
    }
    koJointMat mats[3];
    simd.ConvertJointQuatsToJointMats(mats, quats, 3);
    koJointQuat back[3];
    simd.ConvertJointMatsToJointQuats(back, mats, 3);
    for (int i = 0; i < 3; i++) {
        const koQuat& q = quats[i].rotation;
        const koQuat& r = back[i].rotation;
        // A quaternion and its negative are the same rotation and the matrix does not keep the
        // sign, so a negative dot product flips the result before comparing.
        const float sign = (q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w) < 0.0f ? -1.0f : 1.0f;
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(r[k] * sign, q[k], 1e-5f);
        }
        EXPECT_EQ(back[i].translation, quats[i].translation);
    }
}

TEST_F(SimdSkinTest, BlendJointsTouchesOnlyListedJoints) {
    koJointQuat pose[3], other[3];
    for (int i = 0; i < 3; i++) {
        pose[i].rotation = koAngles(0, 10.0f * i, 0).ToQuat();
        pose[i].translation.Set(0, 0, 0);
        other[i].rotation = koAngles(0, 10.0f * i + 90.0f, 0).ToQuat();
        other[i].translation.Set(4, 8, 0);
    }
    const koJointQuat before = pose[1];
    // Joint 1 is left out and the order is not ascending, so the list must be used as joint
    // indexes.
    const int list[2] = {2, 0};
    // A count of 0 must leave the pose alone even though the list has entries.
    simd.BlendJoints(pose, other, 0.5f, list, 0);
    EXPECT_EQ(pose[2].translation, koVec3(0, 0, 0));
    simd.BlendJoints(pose, other, 0.5f, list, 2);
    EXPECT_EQ(pose[1].translation, before.translation);
    EXPECT_EQ(pose[1].rotation.w, before.rotation.w);
    // Halfway from (0, 0, 0) to (4, 8, 0).
    EXPECT_EQ(pose[2].translation, koVec3(2, 4, 0));
    koQuat expected;
    expected.Slerp(koAngles(0, 0, 0).ToQuat(), koAngles(0, 90, 0).ToQuat(), 0.5f);
    EXPECT_EQ(pose[0].rotation.z, expected.z);
    EXPECT_EQ(pose[0].rotation.w, expected.w);
}

}  // namespace
