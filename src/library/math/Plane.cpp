/*
 * Sorts planes by which normal components are zero, fits a plane through height points and finds
 * the line where two planes meet. The fit sets the normal first, makes it unit length and only
 * then derives d from a point, because d depends on the final normal. The intersection takes both
 * normals as they stand, whatever their length.
 */
#include "library/math/Plane.h"

#include <cmath>

#include "library/Str.h"
#include "library/math/Matrix.h"

const koPlane plane_origin(0.0f, 0.0f, 0.0f, 0.0f);

// -0 compares equal to 0 and NaN counts as non-zero, as comparisons give.
int koPlane::Type() const {
    // Exact comparisons, so a tiny non-zero component already makes the plane non-axial. A zero
    // normal ends up as PT_NEG_Z, since c > 0 fails.
    if (a == 0.0f) {
        if (b == 0.0f) {
            return c > 0.0f ? PT_POS_Z : PT_NEG_Z;
        }
        if (c == 0.0f) {
            return b > 0.0f ? PT_POS_Y : PT_NEG_Y;
        }
        return PT_NO_X;
    }
    if (b == 0.0f) {
        if (c == 0.0f) {
            return a > 0.0f ? PT_POS_X : PT_NEG_X;
        }
        return PT_NO_Y;
    }
    if (c == 0.0f) {
        return PT_NO_Z;
    }
    return PT_OBLIQUE;
}

bool koPlane::HeightFit(const koVec3* points, int numPoints) {
    if (numPoints == 1) {
        a = 0.0f;
        b = 0.0f;
        c = 1.0f;
        d = -points[0].z;
        return true;
    }
    if (numPoints == 2) {
        const koVec3 dir = points[1] - points[0];
        // side is horizontal and at right angles to dir, so side x dir is the steepest upward
        // normal: dir (1, 0, 0) gives side (0, -1, 0) and normal (0, 0, 1).
        const koVec3 side = dir.Cross(koVec3(0.0f, 0.0f, 1.0f));
        Normal() = side.Cross(dir);
        MakeUnit(true);
        PassThrough(points[0]);
        return true;
    }

    koVec3 sum(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < numPoints; i++) {
        sum.x += points[i].x;
        sum.y += points[i].y;
        sum.z += points[i].z;
    }
    // Measuring from the mean removes the constant term, which leaves a 2x2 least-squares system
    // for the two slopes.
    const koVec3 mean = sum * (1.0f / static_cast<float>(numPoints));

    float sumXX = 0.0f, sumXY = 0.0f, sumXZ = 0.0f;
    float sumYY = 0.0f, sumYZ = 0.0f;
    for (int i = 0; i < numPoints; i++) {
        const float dx = points[i].x - mean.x;
        const float dy = points[i].y - mean.y;
        const float dz = points[i].z - mean.z;
        sumXX += dx * dx;
        sumXY += dx * dy;
        sumXZ += dx * dz;
        sumYY += dy * dy;
        sumYZ += dy * dz;
    }

    koMat2 m;
    m[0][0] = sumXX;
    m[0][1] = sumXY;
    m[1][0] = sumXY;
    m[1][1] = sumYY;
    if (!m.InverseSelf()) {
        return false;
    }

    // m now holds its own inverse. Slopes sx and sy give the normal (-sx, -sy, 1), so points on z
    // = x yield (-1, 0, 1) before scaling.
    a = -(sumXZ * m[0][0] + sumYZ * m[0][1]);
    b = -(sumXZ * m[1][0] + sumYZ * m[1][1]);
    c = 1.0f;
    MakeUnit(true);
    PassThrough(mean);
    return true;
}

bool koPlane::PlaneIntersection(const koPlane& plane, koVec3& start, koVec3& dir) const {
    const koVec3& nA = Normal();
    const koVec3& nB = plane.Normal();
    const double nAA = nA * nA;
    const double nAB = nA * nB;
    const double nBB = nB * nB;

    const double det = nAA * nBB - nAB * nAB;
    // For unit normals det is the squared sine of the angle between them, so planes within about
    // 0.06 degrees count as parallel.
    if (std::fabs(static_cast<float>(det)) < 1e-6f) {
        return false;
    }

    dir = nA.Cross(nB);

    const double invDet = 1.0 / det;
    const double dA = d;
    const double dB = plane.d;
    // Solves for the point on both planes as a mix of the two normals. Planes x = 2 and y = 3 give
    // fB = 2 and fA = 3, hence start (2, 3, 0).
    const float fA = static_cast<float>((nAB * dA - nAA * dB) * invDet);
    const float fB = static_cast<float>((nAB * dB - nBB * dA) * invDet);
    start = nA * fB + nB * fA;
    return true;
}

const char* koPlane::ToString(int precision) const {
    return koStr::FloatArrayToString(ToFloatPtr(), GetDimension(), precision);
}
