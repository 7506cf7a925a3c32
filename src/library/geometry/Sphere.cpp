/*
 * Works out where a sphere lies against planes, segments and lines, and fits a sphere around a set
 * of points.
 */
#include "library/geometry/Sphere.h"

#include "library/simd/Simd.h"

const koSphere sphere_zero(vec3_origin, 0.0f);

// Signed gap between the plane and the sphere: radius 2 with the centre at -5 gives -3, and a
// plane that touches or cuts the sphere gives 0.
float koSphere::PlaneDistance(const koPlane& plane) const {
    const float d = plane.SignedDistance(origin);
    if (d > radius) {
        return d - radius;
    }
    if (d < -radius) {
        return d + radius;
    }
    return 0.0f;
}

int koSphere::PlaneSide(const koPlane& plane, float epsilon) const {
    const float d = plane.SignedDistance(origin);
    if (d > radius + epsilon) {
        return PS_FRONT;
    }
    if (d < -radius - epsilon) {
        return PS_BACK;
    }
    return PS_CROSS;
}

bool koSphere::LineIntersection(const koVec3& start, const koVec3& end) const {
    const koVec3 r = start - origin;
    const koVec3 s = end - origin;
    const koVec3 dir = s - r;
    const float a = -(r * dir);
    // The nearest point is start. A segment without length also ends here, which keeps len2 from
    // being a zero divisor below.
    if (a <= 0.0f) {
        return radius * radius > r.LengthSqr();
    }
    const float len2 = dir.LengthSqr();
    if (a >= len2) {
        return radius * radius > s.LengthSqr();
    }
    const koVec3 p = r + dir * (a / len2);
    return radius * radius > p.LengthSqr();
}

// Hits behind start count too and give negative scales; dir may have any length but zero. From
// (-10, 0, 0) along (2, 0, 0), radius 4 at the origin gives scale1 = 7 and scale2 = 3.
bool koSphere::RayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const {
    const koVec3 p = start - origin;
    const float a = dir * dir;
    const float b = dir * p;
    const float c = p * p - radius * radius;
    const double disc = static_cast<double>(b) * b - static_cast<double>(c) * a;
    if (disc < 0.0) {
        return false;
    }
    const double sq = koMath::Sqrt(static_cast<float>(disc));
    const double inv = 1.0 / a;
    scale1 = static_cast<float>((sq - b) * inv);
    scale2 = static_cast<float>((-b - sq) * inv);
    return true;
}

void koSphere::FromPoints(const koVec3* points, int numPoints) {
    koVec3 mins, maxs;
    SIMDProcessor->MinMax(mins, maxs, points, numPoints);
    // The centre is the middle of the bounding box, so the sphere holds the points but need not be
    // the smallest that does.
    origin = (mins + maxs) * 0.5f;

    float radiusSqr = 0.0f;
    for (int i = 0; i < numPoints; i++) {
        const float d = (points[i] - origin).LengthSqr();
        if (d > radiusSqr) {
            radiusSqr = d;
        }
    }
    radius = koMath::Sqrt(radiusSqr);
}
