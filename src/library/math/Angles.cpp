/*
 * Wraps Euler angles into a standard range and converts them to direction vectors, matrices, a
 * quaternion, an axis with an angle, and an angular velocity. Vectors and matrices are built
 * straight from the sines and cosines of the three angles. The rotation goes through the
 * quaternion unless a single angle is set, and the angular velocity is built on the rotation, so a
 * sign change in ToQuat must be matched in ToRotation's shortcuts.
 */
#include "library/math/Angles.h"

#include <cmath>

#include "library/Str.h"
#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Rotation.h"

// The constexpr constructor lets this be initialized at compile time, so other static initializers
// can read it.
const koAngles ang_zero(0.0f, 0.0f, 0.0f);

static void Angles_SinCos(float degrees, float& s, float& c) {
    const float a = degrees * koMath::M_DEG2RAD;
    s = std::sin(a);
    c = std::cos(a);
}

koAngles& koAngles::Normalize360() {
    for (int i = 0; i < 3; i++) {
        float& a = (*this)[i];
        if (a >= 360.0f || a < 0.0f) {
            // floor makes negative angles wrap upwards: -30 gives -1 turn and becomes 330, while
            // 725 gives 2 and becomes 5.
            a -= std::floor(a / 360.0f) * 360.0f;
            // The quotient's rounding can leave it one turn out.
            if (a >= 360.0f) {
                // A tiny negative such as -1e-9 rounds to exactly 360 when the turn is added,
                // which is outside the range.
                a -= 360.0f;
            } else if (a < 0.0f) {
                a += 360.0f;
            }
        }
    }
    return *this;
}

koAngles& koAngles::Normalize180() {
    // With each angle in [0, 360) first, one subtraction is enough: 270 becomes -90, and 180
    // stays.
    Normalize360();
    for (int i = 0; i < 3; i++) {
        if ((*this)[i] > 180.0f) {
            (*this)[i] -= 360.0f;
        }
    }
    return *this;
}

void koAngles::ToVectors(koVec3* forward, koVec3* right, koVec3* up) const {
    if (!forward && !right && !up) {
        return;
    }
    float sr, sp, sy, cr, cp, cy;
    Angles_SinCos(yaw, sy, cy);
    Angles_SinCos(pitch, sp, cp);
    Angles_SinCos(roll, sr, cr);
    if (forward) {
        forward->Set(cp * cy, cp * sy, -sp);
    }
    if (right) {
        // The negated second row of ToMat3, which points left; zero angles give (0, -1, 0).
        right->Set(-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
    }
    if (up) {
        up->Set(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
    }
}

koVec3 koAngles::ToForward() const {
    float sp, sy, cp, cy;
    Angles_SinCos(yaw, sy, cy);
    Angles_SinCos(pitch, sp, cp);
    return koVec3(cp * cy, cp * sy, -sp);
}

koMat3& koAngles::ToMat3(koMat3& mat) const {
    float sr, sp, sy, cr, cp, cy;
    Angles_SinCos(yaw, sy, cy);
    Angles_SinCos(pitch, sp, cp);
    Angles_SinCos(roll, sr, cr);
    mat[0].Set(cp * cy, cp * sy, -sp);
    mat[1].Set(sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp);
    mat[2].Set(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
    return mat;
}

koMat3 koAngles::ToMat3() const {
    koMat3 mat;
    ToMat3(mat);
    return mat;
}

koMat4 koAngles::ToMat4() const {
    return ToMat3().ToMat4();
}

// Multiplies out the three half-angle turns. The axes come out negated: a yaw of 90 alone gives
// about (0, 0, -0.707, 0.707).
koQuat koAngles::ToQuat() const {
    float sx, cx, sy, cy, sz, cz;
    const float halfRoll = roll * koMath::M_DEG2RAD * 0.5f;
    const float halfPitch = pitch * koMath::M_DEG2RAD * 0.5f;
    const float halfYaw = yaw * koMath::M_DEG2RAD * 0.5f;
    sx = std::sin(halfRoll);
    cx = std::cos(halfRoll);
    sy = std::sin(halfPitch);
    cy = std::cos(halfPitch);
    sz = std::sin(halfYaw);
    cz = std::cos(halfYaw);

    const float sxcy = sx * cy;
    const float cxcy = cx * cy;
    const float sxsy = sx * sy;
    const float cxsy = cx * sy;
    return koQuat(cxsy * sz - sxcy * cz, -cxsy * cz - sxcy * sz, sxsy * cz - cxcy * sz, cxcy * cz + sxsy * sz);
}

koRotation koAngles::ToRotation() const {
    koRotation r;
    r.origin.Zero();
    r.axisCached = false;
    // A turn about one axis skips the quaternion, which keeps the angle exact and unwrapped: a yaw
    // of 450 stays 450. The negative axes match the signs in ToQuat.
    if (pitch == 0.0f) {
        if (yaw == 0.0f) {
            r.vec.Set(-1.0f, 0.0f, 0.0f);
            r.angle = roll;
            return r;
        }
        if (roll == 0.0f) {
            r.vec.Set(0.0f, 0.0f, -1.0f);
            r.angle = yaw;
            return r;
        }
    } else if (yaw == 0.0f && roll == 0.0f) {
        r.vec.Set(0.0f, -1.0f, 0.0f);
        r.angle = pitch;
        return r;
    }

    const koQuat q = ToQuat();
    float angle;
    // Rounding can carry w slightly past 1 or -1, where acos would return NaN.
    if (q.w <= -1.0f) {
        angle = koMath::PI;
    } else if (q.w >= 1.0f) {
        r.vec.Set(0.0f, 0.0f, 1.0f);
        r.angle = 0.0f;
        return r;
    } else {
        angle = std::acos(q.w);
    }
    if (angle == 0.0f) {
        r.vec.Set(0.0f, 0.0f, 1.0f);
        r.angle = 0.0f;
        return r;
    }
    r.vec.Set(q.x, q.y, q.z);
    const float lengthSqr = q.x * q.x + q.y * q.y + q.z * q.z;
    if (lengthSqr != 0.0f) {
        r.vec *= koMath::InvSqrt(lengthSqr);
    }
    r.vec.SnapAxialNormal();
    // acos(w) is half the turn.
    r.angle = angle * (koMath::M_RAD2DEG + koMath::M_RAD2DEG);
    return r;
}

// The axis scaled by the angle in radians, so a yaw of 90 gives about (0, 0, -1.571).
koVec3 koAngles::ToAngularVelocity() const {
    const koRotation r = ToRotation();
    return r.GetVec() * (r.GetAngle() * koMath::M_DEG2RAD);
}

const char* koAngles::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), 3, precision);
}
