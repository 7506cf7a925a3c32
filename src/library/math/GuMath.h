#ifndef TW_LIBRARY_MATH_GUMATH_H
#define TW_LIBRARY_MATH_GUMATH_H

// Scalar and geometric helpers beside koMath.

#include "library/math/Vector.h"

class koBounds;
class koMat3;

namespace guMath {

constexpr float EXPONENTIAL = 2.7182817f;

float logBase(float base, float value);
// 6 dB per doubling; -60 dB and below is silence.
float dB2Scale(float dB);
float Scale2dB(float scale);
// Fractional part with the sign of x: Frac(-1.25) is -0.25.
float Frac(float x);
float Pow(float base, float power);
// Clamped at both ends.
float Lerp(float start, float end, float f);
float Lerp(const koVec2& range, float f);
// Start to mid over the first half of alpha, mid to end over the second.
float MidPointLerp(float start, float mid, float end, float alpha);

// Nearest point on the surface of the box; a point outside is clamped, a
// point inside moves to the nearest face.
koVec3 GetClosestPtOnBoundary(const koVec3& point, const koVec3& mins, const koVec3& maxs);
koVec3 GetClosestPtOnBoundary(const koVec3& point, const koBounds& bounds);
koVec3 ProjectPointOntoLine(const koVec3& point, const koVec3& dir, const koVec3& linePoint);
// dir must not be zero.
float DistFromPointToLine(const koVec3& point, const koVec3& dir, const koVec3& linePoint);
// Rotation by angle radians about axis 0, 1 or 2; any other axis gives the identity.
void BuildRotationMatrix(float angle, int axis, koMat3& mat);

}  // namespace guMath

#endif
