/*
 * Converts an axis and an angle in degrees to a quaternion, a matrix, Euler angles or an angular
 * velocity, and wraps the angle into one turn. ToMat4 and ToAngles go through ToMat3, which fills
 * the cached matrix when it is not valid.
 */
#include "library/math/Rotation.h"

#include <cmath>

#include "library/math/Angles.h"
#include "library/math/Quat.h"

koQuat koRotation::ToQuat() const {
    // A quaternion carries half the angle: 90 degrees about z gives (0, 0, 0.7071, 0.7071).
    const float h = angle * 0.5f * koMath::M_DEG2RAD;
    float s;
    float c;
    koMath::SinCos(h, s, c);
    return koQuat(vec.x * s, vec.y * s, vec.z * s, c);
}

const koMat3& koRotation::ToMat3() const {
    if (axisCached) {
        return axis;
    }

    const float h = 0.5f * koMath::M_DEG2RAD * angle;
    float s;
    float c;
    koMath::SinCos(h, s, c);

    const float x = vec.x * s;
    const float y = vec.y * s;
    const float z = vec.z * s;
    const float w = c;
    const float x2 = x + x;
    const float y2 = y + y;
    const float z2 = z + z;

    axis[0][0] = 1.0f - (y * y2 + z * z2);
    axis[0][1] = x * y2 - w * z2;
    axis[0][2] = x * z2 + w * y2;

    axis[1][0] = x * y2 + w * z2;
    axis[1][1] = 1.0f - (x * x2 + z * z2);
    axis[1][2] = y * z2 - w * x2;

    axis[2][0] = x * z2 - w * y2;
    axis[2][1] = y * z2 + w * x2;
    axis[2][2] = 1.0f - (x * x2 + y * y2);

    axisCached = true;
    return axis;
}

koMat4 koRotation::ToMat4() const {
    return ToMat3().ToMat4();
}

koAngles koRotation::ToAngles() const {
    return ToMat3().ToAngles();
}

koVec3 koRotation::ToAngularVelocity() const {
    return vec * (angle * koMath::M_DEG2RAD);
}

void koRotation::Normalize180() {
    // A whole turn flips the signs of both s and c in ToMat3, and their products cancel that, so
    // the cached matrix stays valid. 270 becomes -90, and -190 becomes 170.
    angle -= std::floor(angle / 360.0f) * 360.0f;
    if (angle > 180.0f) {
        angle -= 360.0f;
    } else if (angle < -180.0f) {
        angle += 360.0f;
    }
}

void koRotation::Normalize360() {
    angle -= std::floor(angle / 360.0f) * 360.0f;
    if (angle > 360.0f) {
        angle -= 360.0f;
    } else if (angle < 0.0f) {
        angle += 360.0f;
    }
}
