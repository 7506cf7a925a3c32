#include "library/math/Quat.h"

#include <cmath>

#include "library/Str.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Rotation.h"

//===========================================================================
// koQuat
//===========================================================================

koAngles koQuat::ToAngles() const {
    return ToMat3().ToAngles();
}

koRotation koQuat::ToRotation() const {
    float angle;
    if (w <= -1.0f) {
        angle = koMath::PI;
    } else if (w >= 1.0f) {
        angle = 0.0f;
    } else {
        angle = std::acos(w);
    }
    if (angle == 0.0f) {
        return koRotation(vec3_origin, koVec3(0.0f, 0.0f, 1.0f), 0.0f);
    }

    koVec3 vec(x, y, z);
    vec.MakeUnit();
    vec.SnapAxialNormal();
    return koRotation(vec3_origin, vec, angle * 2.0f * koMath::M_RAD2DEG);
}

// The quaternion is not normalised first.
koMat3 koQuat::ToMat3() const {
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
    const koMat3 m = ToMat3();
    koMat4 result;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            result[i][j] = m[j][i];
        }
        result[i][3] = 0.0f;
        result[3][i] = 0.0f;
    }
    result[3][3] = 1.0f;
    return result;
}

koCQuat koQuat::ToCQuat() const {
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
    koQuat temp;
    if (cosom < 0.0f) {
        // The shorter arc.
        temp.Set(-to.x, -to.y, -to.z, -to.w);
        cosom = -cosom;
    } else {
        temp = to;
    }

    float scale0;
    float scale1;
    if ((1.0f - cosom) > 1e-6f) {
        const float sinsqr = 1.0f - cosom * cosom;
        const float sinomInv = koMath::InvSqrt(sinsqr);
        const float sinom = sinsqr * sinomInv;
        const float omega = koMath::ATan16(sinom, cosom);
        scale0 = koMath::Sin16((1.0f - t) * omega) * sinomInv;
        scale1 = koMath::Sin16(t * omega) * sinomInv;
    } else {
        scale0 = 1.0f - t;
        scale1 = t;
    }

    x = scale0 * from.x + scale1 * temp.x;
    y = scale0 * from.y + scale1 * temp.y;
    z = scale0 * from.z + scale1 * temp.z;
    w = scale0 * from.w + scale1 * temp.w;
    return *this;
}

//===========================================================================
// koCQuat
//===========================================================================

koAngles koCQuat::ToAngles() const {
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
