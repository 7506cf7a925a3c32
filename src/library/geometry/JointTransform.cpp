/*
 * Turns a joint matrix back into a quaternion and a translation, choosing the formula by the trace
 * so that the root it divides by stays clear of zero.
 */
#include "library/geometry/JointTransform.h"

#include "library/math/Math.h"

koJointQuat koJointMat::ToJointQuat() const {
    static const int next[3] = {1, 2, 0};
    koJointQuat jq;

    const float trace = (e(0, 0) + e(1, 1)) + e(2, 2);
    if (trace > 0.0f) {
        // u is 4w²: the identity has trace 3, so u is 4, s 0.25 and w 1.
        const float u = trace + 1.0f;
        const float s = 0.5f * koMath::InverseSqrt(u);
        jq.rotation.x = (e(1, 2) - e(2, 1)) * s;
        jq.rotation.y = (e(2, 0) - e(0, 2)) * s;
        jq.rotation.z = (e(0, 1) - e(1, 0)) * s;
        jq.rotation.w = u * s;
    } else {
        // Strict comparisons: ties keep the lower axis.
        int i = 0;
        if (e(1, 1) > e(0, 0)) {
            i = 1;
        }
        if (e(2, 2) > e(i, i)) {
            i = 2;
        }
        const int j = next[i];
        const int k = next[j];
        // With the largest diagonal entry chosen, u is at least 1 for a rotation: diagonal (1, -1,
        // -1) gives 4 and x = 1.
        const float u = (e(i, i) - (e(j, j) + e(k, k))) + 1.0f;
        const float s = 0.5f * koMath::InverseSqrt(u);
        jq.rotation[i] = u * s;
        jq.rotation[j] = (e(i, j) + e(j, i)) * s;
        jq.rotation[k] = (e(i, k) + e(k, i)) * s;
        jq.rotation.w = (e(j, k) - e(k, j)) * s;
    }
    jq.translation.Set(e(0, 3), e(1, 3), e(2, 3));
    return jq;
}
