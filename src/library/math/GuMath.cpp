/*
 * Small scalar and geometric helpers: logarithms and decibel conversion, interpolation clamped to
 * its ends, and point, line, box and rotation math. The functions keep no state, so they can be
 * called in any order. The overloads taking a range or a koBounds only unpack that argument and
 * forward to the plain version.
 */
#include "library/math/GuMath.h"

#include <cmath>

#include "library/math/Matrix.h"

namespace guMath {

float logBase(float base, float value) {
    return std::log10(value) / std::log10(base);
}

float dB2Scale(float dB) {
    if (dB == 0.0f) {
        return 1.0f;
    }
    if (dB <= -60.0f) {
        return 0.0f;
    }
    // Each 6 dB doubles the scale, so -12 gives 2^-2 = 0.25. Just above the cutoff the result is
    // near 2^-10, about 0.001, which keeps the drop to zero small.
    return std::pow(2.0f, dB / 6.0f);
}

float Scale2dB(float scale) {
    if (scale <= 0.0f) {
        return -60.0f;
    }
    if (scale == 1.0f) {
        return 0.0f;
    }
    // 0.30103 is log10(2), so this is six times the base-2 logarithm: 0.25 gives about -12. A tiny
    // positive scale can land below -60, as only zero and negative input get the floor.
    return std::log10(scale) / 0.30103f * 6.0f;
}

float Frac(float x) {
    // Beyond the 32-bit range (or NaN) the conversion is undefined; such
    // floats are whole numbers anyway.
    if (!(std::fabs(x) < 2147483648.0f)) {
        return x - std::trunc(x);
    }
    return x - static_cast<float>(static_cast<int>(x));
}

float Pow(float base, float power) {
    return std::pow(base, power);
}

float Lerp(float start, float end, float f) {
    if (f <= 0.0f) {
        return start;
    }
    // Returning end itself avoids the rounding of start + (end - start), which need not give end
    // exactly.
    if (f >= 1.0f) {
        return end;
    }
    return start + (end - start) * f;
}

float Lerp(const koVec2& range, float f) {
    return Lerp(range.x, range.y, f);
}

float MidPointLerp(float start, float mid, float end, float alpha) {
    if (alpha <= 0.0f) {
        return start;
    }
    if (alpha >= 1.0f) {
        return end;
    }
    if (alpha < 0.5f) {
        const float f = 2.0f * alpha;
        if (f <= 0.0f) {
            return start;
        }
        return start + (mid - start) * f;
    }
    // Stretches the second half to 0..1: alpha 0.75 gives f = 0.5, halfway from mid to end.
    const float f = (alpha - 0.5f) * 2.0f;
    if (f <= 0.0f) {
        return mid;
    }
    return mid + (end - mid) * f;
}

koVec3 GetClosestPtOnBoundary(const koVec3& point, const koVec3& mins, const koVec3& maxs) {
    bool outside = false;
    for (int i = 0; i < 3; i++) {
        if (point[i] < mins[i] || point[i] > maxs[i]) {
            outside = true;
        }
    }

    koVec3 result;
    if (outside) {
        for (int i = 0; i < 3; i++) {
            if (point[i] < mins[i]) {
                result[i] = mins[i];
            } else {
                result[i] = maxs[i] < point[i] ? maxs[i] : point[i];
            }
        }
        return result;
    }

    float dist[3];
    float face[3];
    for (int i = 0; i < 3; i++) {
        const float dMin = point[i] - mins[i];
        const float dMax = maxs[i] - point[i];
        if (dMin < dMax) {
            dist[i] = dMin;
            face[i] = mins[i];
        } else {
            dist[i] = dMax;
            face[i] = maxs[i];
        }
    }
    int axis = 0;
    // Strict comparisons leave a tie with the lower axis. In a box from 0 to 10 the point (5, 1,
    // 9.5) has distances 5, 1 and 0.5, so only z moves, to 10.
    if (dist[0] > dist[1]) {
        axis = 1;
    }
    if (dist[axis] > dist[2]) {
        axis = 2;
    }
    result = point;
    result[axis] = face[axis];
    return result;
}

// The bounds are read through their fixed layout, two koVec3 corners
// (minimum, maximum), so this unit needs no more than the declaration.
koVec3 GetClosestPtOnBoundary(const koVec3& point, const koBounds& bounds) {
    const koVec3* corners = reinterpret_cast<const koVec3*>(&bounds);
    return GetClosestPtOnBoundary(point, corners[0], corners[1]);
}

koVec3 ProjectPointOntoLine(const koVec3& point, const koVec3& dir, const koVec3& linePoint) {
    koVec3 unit = dir;
    // The dot product below is a distance along the line only if the direction has unit length.
    unit.MakeUnit();
    return linePoint + unit * ((point - linePoint) * unit);
}

float DistFromPointToLine(const koVec3& point, const koVec3& dir, const koVec3& linePoint) {
    const koVec3 cross = (point - linePoint).Cross(dir);
    return cross.Length() / dir.Length();
}

void BuildRotationMatrix(float angle, int axis, koMat3& mat) {
    mat[0].Set(1.0f, 0.0f, 0.0f);
    mat[1].Set(0.0f, 1.0f, 0.0f);
    mat[2].Set(0.0f, 0.0f, 1.0f);

    const float c = std::cos(angle);
    const float s = std::sin(angle);
    switch (axis) {
        case 0:
            mat[1].Set(0.0f, c, s);
            mat[2].Set(0.0f, -s, c);
            break;
        case 1:
            mat[0].Set(c, 0.0f, s);
            mat[2].Set(-s, 0.0f, c);
            break;
        case 2:
            mat[0].Set(c, s, 0.0f);
            mat[1].Set(-s, c, 0.0f);
            break;
        default:
            break;
    }
}

}  // namespace guMath
