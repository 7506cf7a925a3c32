/*
 * Wraps radian Euler angles into one turn and converts them to direction vectors or a matrix. The
 * conversions share one set of formulas: ToVectors yields the rows of ToMat3 with the second
 * negated, since right is opposite to left, and ToForward yields the first row alone.
 */
#include "library/math/RadAngles.h"

#include <cmath>

#include "library/math/Matrix.h"

wyAngles& wyAngles::NormalizeFull() {
    // fmod keeps the sign, so an exact -2pi leaves -0, which is not negative.
    pitch = std::fmod(pitch, koMath::TWO_PI);
    yaw = std::fmod(yaw, koMath::TWO_PI);
    roll = std::fmod(roll, koMath::TWO_PI);
    // fmod leaves a value between -2pi and 2pi, so one added turn is enough: -pi/2 becomes 3pi/2.
    for (int i = 0; i < 3; i++) {
        if ((*this)[i] < 0.0f) {
            (*this)[i] += koMath::TWO_PI;
        }
    }
    return *this;
}

wyAngles& wyAngles::NormalizeHalf() {
    for (int i = 0; i < 3; i++) {
        float v = std::fmod((*this)[i], koMath::TWO_PI);
        // At most one turn is added or taken off: 3pi/2 becomes -pi/2. Both ends stay as they are,
        // so -pi and pi remain distinct.
        if (v < -koMath::PI) {
            v += koMath::TWO_PI;
        }
        if (v > koMath::PI) {
            v -= koMath::TWO_PI;
        }
        (*this)[i] = v;
    }
    return *this;
}

void wyAngles::ToVectors(koVec3* forward, koVec3* right, koVec3* up) const {
    if (forward == nullptr && right == nullptr && up == nullptr) {
        return;
    }
    float sr, sp, sy, cr, cp, cy;
    koMath::SinCos(yaw, sy, cy);
    koMath::SinCos(pitch, sp, cp);
    koMath::SinCos(roll, sr, cr);

    if (forward != nullptr) {
        forward->Set(cp * cy, cp * sy, -sp);
    }
    if (right != nullptr) {
        right->Set(-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp);
    }
    if (up != nullptr) {
        up->Set(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
    }
}

// Roll turns about the forward axis itself, so it has no part in the result.
koVec3 wyAngles::ToForward() const {
    float sp, sy, cp, cy;
    koMath::SinCos(yaw, sy, cy);
    koMath::SinCos(pitch, sp, cp);
    return koVec3(cp * cy, cp * sy, -sp);
}

koMat3& wyAngles::ToMat3(koMat3& mat) const {
    float sr, sp, sy, cr, cp, cy;
    koMath::SinCos(yaw, sy, cy);
    koMath::SinCos(pitch, sp, cp);
    koMath::SinCos(roll, sr, cr);

    mat[0].Set(cp * cy, cp * sy, -sp);
    mat[1].Set(sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp);
    mat[2].Set(cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp);
    return mat;
}
