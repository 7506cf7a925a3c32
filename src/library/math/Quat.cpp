/*
 * Converts quaternions to other rotation forms and blends between two of them. Angles and the 4x4
 * matrix are derived from the 3x3 matrix, so ToMat3 sets the sign convention for them. The compact
 * form rebuilds a full quaternion and hands each conversion to it. The formulas expect unit
 * length, and nothing here normalises the quaternion itself.
 */
#include "library/math/Quat.h"

#include <cmath>

#include "library/Str.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Rotation.h"

namespace {

// koMath::Sin16 for an argument already in [0, pi/2], where its range
// reduction changes nothing; the same polynomial, evaluated the same way.
inline float Quat_Sin16(float a) {
    const float s = a * a;
    return a * (1.0f + s * (-0.16666667f +
                            s * (0.0083333319f + s * (-0.000198409f + s * (2.7526e-06f + s * -2.39e-08f)))));
}

// koMath::ATan16(y, x) for y > 0 and x >= +0, without its branch.
inline float Quat_ATan16(float y, float x) {
    // Dividing the smaller by the larger keeps a within [0, 1], and y > 0 keeps the divisor
    // non-zero.
    const bool swap = y > x;
    const float a = (swap ? x : y) / (swap ? y : x);
    const float s = a * a;
    const float p =
        (1.0f + s * (-0.33333147f +
                     s * (0.19993551f +
                          s * (-0.142089f +
                               s * (0.10656264f +
                                    s * (-0.07528964f +
                                         s * (0.042909615f + s * (-0.016165737f + s * 0.0028662258f)))))))) *
        a;
    // Undoes the swap through atan(y/x) = pi/2 - atan(x/y): for y = 2 and x = 1, 1.571 - 0.464 =
    // 1.107.
    return swap ? koMath::HALF_PI - p : p;
}

}  // namespace

//===========================================================================
// koQuat
//===========================================================================

koAngles koQuat::ToAngles() const {
    return ToMat3().ToAngles();
}

koRotation koQuat::ToRotation() const {
    float angle;
    // Rounding can push w slightly outside [-1, 1], where acos returns NaN.
    if (w <= -1.0f) {
        angle = koMath::PI;
    } else if (w >= 1.0f) {
        angle = 0.0f;
    } else {
        angle = std::acos(w);
    }
    // No rotation means no defined axis, so z stands in.
    if (angle == 0.0f) {
        return koRotation(vec3_origin, koVec3(0.0f, 0.0f, 1.0f), 0.0f);
    }

    koVec3 vec(x, y, z);
    vec.MakeUnit();
    vec.SnapAxialNormal();
    // acos(w) is half the rotation angle: w = 0.7071 gives 45 degrees and so a 90 degree rotation.
    return koRotation(vec3_origin, vec, angle * 2.0f * koMath::M_RAD2DEG);
}

// The quaternion is not normalised first.
koMat3 koQuat::ToMat3() const {
    // Doubling first saves multiplications, as each matrix term needs a factor of 2. With z = w =
    // 0.7071, zz and wz are 1 and the first row becomes (0, -1, 0).
    const float x2 = x + x;
    const float y2 = y + y;
    const float z2 = z + z;

    const float xx = x * x2;
    const float xy = x * y2;
    const float xz = x * z2;
    const float yy = y * y2;
    const float yz = y * z2;
    const float zz = z * z2;
    const float wx = w * x2;
    const float wy = w * y2;
    const float wz = w * z2;

    koMat3 mat;
    mat[0][0] = 1.0f - (yy + zz);
    mat[0][1] = xy - wz;
    mat[0][2] = xz + wy;

    mat[1][0] = xy + wz;
    mat[1][1] = 1.0f - (xx + zz);
    mat[1][2] = yz - wx;

    mat[2][0] = xz - wy;
    mat[2][1] = yz + wx;
    mat[2][2] = 1.0f - (xx + yy);
    return mat;
}

koMat4 koQuat::ToMat4() const {
    return ToMat3().ToMat4();
}

koCQuat koQuat::ToCQuat() const {
    // Negating all four components keeps the same rotation and makes the dropped w non-negative,
    // so its sign need not be stored.
    if (w < 0.0f) {
        return koCQuat(-x, -y, -z);
    }
    return koCQuat(x, y, z);
}

koVec3 koQuat::ToAngularVelocity() const {
    koVec3 vec(x, y, z);
    vec.MakeUnit();
    float angle;
    if (w <= -1.0f) {
        angle = koMath::PI;
    } else if (w >= 1.0f) {
        angle = 0.0f;
    } else {
        angle = std::acos(w);
    }
    return vec * angle;
}

const char* koQuat::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

// Uses the polynomial arctangent and sine and the table-seeded inverse root
// so that blending many joints stays clear of the C library.
koQuat& koQuat::Slerp(const koQuat& from, const koQuat& to, float t) {
    // Values of t beyond either end are clamped, and the end points are returned exactly.
    if (t <= 0.0f) {
        *this = from;
        return *this;
    }
    if (t >= 1.0f) {
        *this = to;
        return *this;
    }
    if (from == to) {
        *this = to;
        return *this;
    }

    float cosom = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    // A negative cosine takes the shorter arc through -to; the sign is folded
    // into scale1, which negates exactly as negating to would.
    const float sign = cosom < 0.0f ? -1.0f : 1.0f;
    cosom *= sign;

    float scale0;
    float scale1;
    // For nearly equal rotations the sine approaches 0 and its inverse grows without bound, so
    // plain linear weights take over.
    if ((1.0f - cosom) > 1e-6f) {
        const float sinsqr = 1.0f - cosom * cosom;
        const float sinomInv = koMath::InvSqrt(sinsqr);
        // sinsqr times its inverse root is the root itself, which avoids computing a second one.
        const float sinom = sinsqr * sinomInv;
        // After the sign folding just a cosine of -0 still has its sign bit set. Quat_ATan16 does
        // not cover that input, so the general functions take it.
        if (koMath::FloatSignBit(cosom) == 0) {
            // omega lies in [0, pi/2] here.
            const float omega = Quat_ATan16(sinom, cosom);
            // The weights are sin((1 - t) * omega) and sin(t * omega) over sin(omega). With a
            // cosine of 0 and t = 0.5 both are about 0.7071.
            scale0 = Quat_Sin16((1.0f - t) * omega) * sinomInv;
            scale1 = Quat_Sin16(t * omega) * sinomInv;
        } else {
            const float omega = koMath::ATan16(sinom, cosom);
            scale0 = koMath::Sin16((1.0f - t) * omega) * sinomInv;
            scale1 = koMath::Sin16(t * omega) * sinomInv;
        }
    } else {
        scale0 = 1.0f - t;
        scale1 = t;
    }
    scale1 *= sign;

    // Each component reads just its own counterpart, so from or to may be this same object. The
    // result is not renormalised.
    x = scale0 * from.x + scale1 * to.x;
    y = scale0 * from.y + scale1 * to.y;
    z = scale0 * from.z + scale1 * to.z;
    w = scale0 * from.w + scale1 * to.w;
    return *this;
}

//===========================================================================
// koCQuat
//===========================================================================

koAngles koCQuat::ToAngles() const {
    // ToQuat has to come first, because the compact form holds no w.
    return ToQuat().ToAngles();
}

koRotation koCQuat::ToRotation() const {
    return ToQuat().ToRotation();
}

koMat3 koCQuat::ToMat3() const {
    return ToQuat().ToMat3();
}

koMat4 koCQuat::ToMat4() const {
    return ToQuat().ToMat4();
}

const char* koCQuat::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
