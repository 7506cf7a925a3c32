/*
 * Turns direction vectors into angles, polar coordinates and axis matrices, blends between
 * vectors, and defines the shared constant vectors. The direction conversions handle a vector with
 * x and y both zero apart, since it has no yaw, and otherwise wrap the results of atan2 from
 * -180..180 into 0..360. ToPitch returns that pitch as it is, while ToAngles, ToRadians and
 * ToPolar negate it, so the two conventions must not be mixed. The matrix conversions put the
 * vector in one row and build two perpendicular rows around it.
 */
#include "library/math/Vector.h"

#include <cmath>

#include "library/Str.h"
#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/RadAngles.h"

// Constant arguments to a constexpr constructor set this up before any dynamic initialiser runs,
// so the initialisers of other globals can rely on it.
const koVec2 vec2_origin(0.0f, 0.0f);
const koVec3 vec3_origin(0.0f, 0.0f, 0.0f);
const koVec4 vec4_origin(0.0f, 0.0f, 0.0f, 0.0f);
const koVec4 vec4_one(1.0f, 1.0f, 1.0f, 1.0f);
const koVec5 vec5_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
const koVec6 vec6_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
const koVec6 vec6_infinity(koMath::INFINITY, koMath::INFINITY, koMath::INFINITY, koMath::INFINITY,
                           koMath::INFINITY, koMath::INFINITY);

//===========================================================================
// Text forms
//===========================================================================

const char* koVec2::ToString(int precision) const {
    // GetDimension tells koStr how many floats to read from the pointer.
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char* koVec3::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char* koVec4::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char* koVec5::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

const char* koVec6::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}

//===========================================================================
// Interpolation
//===========================================================================

void koVec2::Lerp(const koVec2& start, const koVec2& end, float l) {
    if (l <= 0.0f) {
        *this = start;
    } else if (l >= 1.0f) {
        *this = end;
    } else {
        // Each component reads only its own counterparts, so this object may itself be start or
        // end. From 2 to 6 with l = 0.25 gives 2 + 0.25 * 4 = 3.
        x = start.x + l * (end.x - start.x);
        y = start.y + l * (end.y - start.y);
    }
}

void koVec3::Lerp(const koVec3& start, const koVec3& end, float l) {
    if (l <= 0.0f) {
        *this = start;
    } else if (l >= 1.0f) {
        *this = end;
    } else {
        x = start.x + l * (end.x - start.x);
        y = start.y + l * (end.y - start.y);
        z = start.z + l * (end.z - start.z);
    }
}

void koVec5::Lerp(const koVec5& start, const koVec5& end, float l) {
    if (l <= 0.0f) {
        *this = start;
    } else if (l >= 1.0f) {
        *this = end;
    } else {
        x = start.x + l * (end.x - start.x);
        y = start.y + l * (end.y - start.y);
        z = start.z + l * (end.z - start.z);
        s = start.s + l * (end.s - start.s);
        t = start.t + l * (end.t - start.t);
    }
}

void koVec3::SLerp(const koVec3& start, const koVec3& end, float t) {
    if (t <= 0.0f) {
        *this = start;
        return;
    }
    if (t >= 1.0f) {
        *this = end;
        return;
    }

    // For unit vectors this is the cosine of the angle between them.
    const float cosom = start * end;
    float scale0;
    float scale1;
    // A dot product that rounding pushed just above 1 makes the difference negative and takes the
    // linear branch, so acos never sees it.
    if (static_cast<double>(1.0f - cosom) > 1e-6) {
        const float omega = std::acos(cosom);
        const float sinom = std::sin(omega);
        // At 90 degrees and t = 0.5 both weights are sin 45 / sin 90, about 0.707, which keeps the
        // length at 1; plain halves would shrink it to 0.707.
        scale0 = std::sin((1.0f - t) * omega) / sinom;
        scale1 = std::sin(t * omega) / sinom;
    } else {
        // Too close for the sine ratio to be accurate.
        scale0 = 1.0f - t;
        scale1 = t;
    }
    *this = start * scale0 + end * scale1;
}

//===========================================================================
// Direction conversions
//===========================================================================

float koVec3::ToYaw() const {
    if (x == 0.0f && y == 0.0f) {
        return 0.0f;
    }
    float yaw = std::atan2(y, x) * koMath::M_RAD2DEG;
    // (0, -1, 0) gives -90 here and becomes 270.
    if (yaw < 0.0f) {
        yaw += 360.0f;
    }
    return yaw;
}

float koVec3::ToPitch() const {
    if (x == 0.0f && y == 0.0f) {
        // The zero vector also ends up here and counts as pointing down, giving 270.
        return z > 0.0f ? 90.0f : 270.0f;
    }
    const float forward = koMath::Sqrt(x * x + y * y);
    float pitch = std::atan2(z, forward) * koMath::M_RAD2DEG;
    if (pitch < 0.0f) {
        pitch += 360.0f;
    }
    return pitch;
}

koAngles koVec3::ToAngles() const {
    if (x == 0.0f && y == 0.0f) {
        return koAngles(z > 0.0f ? -90.0f : -270.0f, 0.0f, 0.0f);
    }
    float yaw = std::atan2(y, x) * koMath::M_RAD2DEG;
    if (yaw < 0.0f) {
        yaw += 360.0f;
    }
    const float forward = koMath::Sqrt(x * x + y * y);
    float pitch = std::atan2(z, forward) * koMath::M_RAD2DEG;
    if (pitch < 0.0f) {
        pitch += 360.0f;
    }
    // (1, 0, -1) has a raw pitch of -45, which is wrapped to 315 and returned as -315.
    return koAngles(-pitch, yaw, 0.0f);
}

wyAngles koVec3::ToRadians() const {
    if (x == 0.0f && y == 0.0f) {
        // The same angles as the -90 and -270 of ToAngles, in radians.
        return wyAngles(z > 0.0f ? -koMath::HALF_PI : -(koMath::PI + koMath::HALF_PI), 0.0f, 0.0f);
    }
    float yaw = std::atan2(y, x);
    if (yaw < 0.0f) {
        yaw += koMath::TWO_PI;
    }
    const float forward = koMath::Sqrt(x * x + y * y);
    float pitch = std::atan2(z, forward);
    if (pitch < 0.0f) {
        pitch += koMath::TWO_PI;
    }
    return wyAngles(-pitch, yaw, 0.0f);
}

koPolarVec koVec3::ToPolar() const {
    const float length = koMath::Sqrt(x * x + y * y + z * z);
    if (x == 0.0f && y == 0.0f) {
        // The length is taken before this exit, so a vertical vector keeps its radius.
        return koPolarVec(length, 0.0f, z > 0.0f ? -90.0f : -270.0f);
    }
    float yaw = std::atan2(y, x) * koMath::M_RAD2DEG;
    if (yaw < 0.0f) {
        yaw += 360.0f;
    }
    const float forward = koMath::Sqrt(x * x + y * y);
    float pitch = std::atan2(z, forward) * koMath::M_RAD2DEG;
    if (pitch < 0.0f) {
        pitch += 360.0f;
    }
    return koPolarVec(length, yaw, -pitch);
}

//===========================================================================
// Axis matrices
//===========================================================================

koMat3& koVec3::ToMat3(koMat3& mat) const {
    mat[0] = *this;
    const float d = x * x + y * y;
    if (d == 0.0f) {
        // With no horizontal part there is no sideways direction to derive, so the x axis is
        // taken; it is perpendicular to a vertical vector.
        mat[1].Set(1.0f, 0.0f, 0.0f);
    } else {
        const float invLength = koMath::InvSqrt(d);
        // The horizontal part turned by 90 degrees: (3, 4, 0) gives (-0.8, 0.6, 0).
        mat[1].Set(-y * invLength, x * invLength, 0.0f);
    }
    // Row 1 is a perpendicular unit vector, so this row is as long as row 0. The matrix is a pure
    // rotation only if this vector has length 1.
    mat[2] = mat[0].Cross(mat[1]);
    return mat;
}

koMat3 koVec3::ToMat3() const {
    koMat3 mat;
    ToMat3(mat);
    return mat;
}

koMat3 koVec3::guToMat3() const {
    return ToMat3();
}

koMat3 koVec3::ToMat3(int axis) const {
    // Any other axis would index outside the matrix; treat it as axis 0.
    if (axis < 0 || axis > 2) {
        axis = 0;
    }
    const int i = axis;
    // The other two rows follow in cyclic order, which keeps the handedness the same for each
    // axis: axis 2 gives j = 0 and k = 1.
    const int j = (axis + 1) % 3;
    const int k = (axis + 2) % 3;
    const koVec3& v = *this;

    koMat3 mat;
    mat[i] = v;
    const float d = v[i] * v[i] + v[j] * v[j];
    if (d == 0.0f) {
        // The vector lies along k or is zero, so the unit vector along i is perpendicular to it.
        mat[j].Zero();
        mat[j][i] = 1.0f;
    } else {
        const float invLength = koMath::InvSqrt(d);
        mat[j][i] = -v[j] * invLength;
        mat[j][j] = v[i] * invLength;
        mat[j][k] = 0.0f;
    }
    mat[k] = mat[i].Cross(mat[j]);
    return mat;
}

//===========================================================================
// Trackball projection
//===========================================================================

void koVec3::ProjectSelfOntoSphere(float radius) {
    const float rsqr = radius * radius;
    // The particle distributions rely on len being the length, not its square.
    const float len = Length();
    // Both formulas give the same z where they meet: with radius 2 and len 2, each yields the
    // square root of 2. The first root stays positive because len is below half of rsqr.
    if (rsqr * 0.5f > len) {
        z = koMath::Sqrt(rsqr - len);
    } else {
        z = rsqr / (2.0f * koMath::Sqrt(len));
    }
}
