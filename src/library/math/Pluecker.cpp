/*
 * Computes the line shared by two planes and the squared distance between two lines, working
 * directly on the six coordinates without recovering points.
 */
#include "library/math/Pluecker.h"

#include "library/Str.h"
#include "library/math/Plane.h"

const koPluecker pluecker_origin(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);

bool koPluecker::FromPlanes(const koPlane& p1, const koPlane& p2) {
    // The direction comes out as p2's normal x p1's normal, so swapping the planes reverses the
    // line. Planes x = 2 and y = 3 give (0, -2, 0, -3, 1, 0), pointing down z.
    p[0] = p1.c * p2.d - p1.d * p2.c;
    p[1] = p1.d * p2.b - p1.b * p2.d;
    p[2] = p1.b * p2.c - p1.c * p2.b;
    p[3] = p1.a * p2.d - p1.d * p2.a;
    p[4] = p1.a * p2.b - p1.b * p2.a;
    p[5] = p1.a * p2.c - p1.c * p2.a;
    // NaN compares unequal, so it counts as a line.
    return p[2] != 0.0f || p[4] != 0.0f || p[5] != 0.0f;
}

float koPluecker::Distance3DSqr(const koPluecker& a) const {
    const float wx = a.p[4] * p[5] - a.p[5] * p[4];
    const float wy = a.p[4] * p[2] - a.p[2] * p[4];
    const float wz = a.p[5] * p[2] - a.p[2] * p[5];
    if (wx == 0.0f && wy == 0.0f && wz == 0.0f) {
        // Parallel lines have no single common perpendicular.
        return -1.0f;
    }
    // den expands to wx^2 + wy^2 + wz^2, so the result is PermutedDot squared over den. The x axis
    // and a line along y at z = 2 give 2 * 2 / 1 = 4.
    const float den = a.p[4] * (p[2] * wy + p[5] * wx) + a.p[5] * (p[2] * wz - p[4] * wx) +
                      a.p[2] * (-p[5] * wz - p[4] * wy);
    const float s = PermutedDot(a) / den;
    return (wx * wx + wy * wy + wz * wz) * s * s;
}

const char* koPluecker::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
