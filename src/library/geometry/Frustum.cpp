/*
 * Answers visibility and contact questions about a view volume made of an apex at origin, three
 * axes, a near and a far distance, and half-widths measured at the far distance. The half-width at
 * depth x is the stored one times x * invFarDistance, so those fields must change together.
 * World-space tests bring their input into frustum space, where x runs forward along axis[0], and
 * several then hand it to a Local method. Culling a volume looks for one separating plane: true
 * proves a miss, false does not prove contact. FromProjection fits a frustum around a volume, and
 * the ConstrainTo methods can then move its far plane.
 */
#include "library/geometry/Frustum.h"

#include <cmath>

#include "library/ScratchArray.h"
#include "library/geometry/Box.h"
#include "library/geometry/Sphere.h"
#include "library/geometry/Winding.h"

// The extents are half sizes along the box's own axes. Corners 0 to 3 run round the face at -a2
// and 4 to 7 round the one at +a2 in the same order, so corner i and corner i + 4 are joined by an
// edge.
void BoxToPoints(const koVec3& center, const koVec3& extents, const koMat3& axis, koVec3 points[8]) {
    const koVec3 a0 = axis[0] * extents[0];
    const koVec3 a1 = axis[1] * extents[1];
    const koVec3 a2 = axis[2] * extents[2];
    points[0] = center - a0 - a1 - a2;
    points[1] = center + a0 - a1 - a2;
    points[2] = center + a0 + a1 - a2;
    points[3] = center - a0 + a1 - a2;
    points[4] = center - a0 - a1 + a2;
    points[5] = center + a0 - a1 + a2;
    points[6] = center + a0 + a1 + a2;
    points[7] = center - a0 + a1 + a2;
}

// Expresses the other frustum in this one's space, the form CullLocalFrustum needs. Both axis sets
// are rotations, so lengths survive and the distances and extents are copied unchanged; only the
// apex and the directions are converted.
koFrustum koFrustum::LocalFrustum(const koFrustum& frustum) const {
    koFrustum local;
    local.origin = axis * (frustum.origin - origin);
    local.axis = frustum.axis * axis.Transpose();
    local.nearDistance = frustum.nearDistance;
    local.farDistance = frustum.farDistance;
    local.leftExtent = frustum.leftExtent;
    local.upExtent = frustum.upExtent;
    local.invFarDistance = frustum.invFarDistance;
    return local;
}

//===========================================================================
// Culling
//===========================================================================

bool koFrustum::CullPoint(const koVec3& point) const {
    // Here * between two vectors is the dot product, so p * axis[0] is the depth in front of the
    // apex. Points exactly on a boundary count as inside because every comparison is strict.
    const koVec3 p = point - origin;
    const float x = p * axis[0];
    if (x < nearDistance || x > farDistance) {
        return true;
    }
    // The half-widths belong to the far distance and shrink linearly towards the apex. With
    // farDistance 100 and leftExtent 50, a point at depth 20 has scale 0.2 and may lie up to 10 to
    // either side.
    const float scale = x * invFarDistance;
    if (std::fabs(p * axis[1]) > leftExtent * scale) {
        return true;
    }
    if (std::fabs(p * axis[2]) > upExtent * scale) {
        return true;
    }
    return false;
}

// Expects the box centre and axes already in frustum space. A plane separates the box when the
// centre's distance outside it exceeds the box's reach along the plane's normal, the sum of the
// absolute projections of the three half-axes. Some boxes near a frustum edge are outside without
// any of these planes separating them, and those return false.
bool koFrustum::CullLocalBox(const koVec3& localOrigin, const koVec3& extents,
                             const koMat3& localAxis) const {
    // Near and far first: the cheapest test, and the one that rejects
    // everything behind. The side tests then go without branches, which on
    // scattered volumes would mostly be mispredicted.
    const float ex = std::fabs(localAxis[0].x * extents[0]) + std::fabs(localAxis[1].x * extents[1]) +
                     std::fabs(localAxis[2].x * extents[2]);
    // The bitwise | evaluates both comparisons without a branch between them; each yields 0 or 1,
    // so the result matches a logical or.
    if (((nearDistance - localOrigin.x) - ex > 0.0f) | ((localOrigin.x - farDistance) - ex > 0.0f)) {
        return true;
    }

    // Only the side plane of each pair that faces the box centre can cull it.
    const float yFar = localOrigin.y < 0.0f ? -farDistance : farDistance;
    // The plane normal is left unnormalised, which is sound because yDist and yExt carry the same
    // factor. With farDistance 100, leftExtent 50 and an axis-aligned box of half size 1 centred
    // at (20, 15, 0), yDist is 1500 - 1000 = 500 and yExt is 50 + 100 = 150, so the box is culled.
    // yFar takes the sign of the centre's y to mirror the normal to the same side.
    const float yDist = std::fabs(localOrigin.y) * farDistance - localOrigin.x * leftExtent;
    const float yExt = std::fabs((localAxis[0].y * yFar - leftExtent * localAxis[0].x) * extents[0]) +
                       std::fabs((localAxis[1].y * yFar - leftExtent * localAxis[1].x) * extents[1]) +
                       std::fabs((localAxis[2].y * yFar - leftExtent * localAxis[2].x) * extents[2]);

    const float zFar = localOrigin.z < 0.0f ? -farDistance : farDistance;
    const float zDist = std::fabs(localOrigin.z) * farDistance - localOrigin.x * upExtent;
    const float zExt = std::fabs((localAxis[0].z * zFar - upExtent * localAxis[0].x) * extents[0]) +
                       std::fabs((localAxis[1].z * zFar - upExtent * localAxis[1].x) * extents[1]) +
                       std::fabs((localAxis[2].z * zFar - upExtent * localAxis[2].x) * extents[2]);
    return (yDist - yExt > 0.0f) | (zDist - zExt > 0.0f);
}

// The same plane tests as CullLocalBox, written out for a box aligned to the world. Its three
// half-axes are world axes, so their frustum-space components can be read straight from axis
// without a matrix product.
bool koFrustum::CullBounds(const koBounds& bounds) const {
    const koVec3 center = (bounds.limit[0] + bounds.limit[1]) * 0.5f;
    const koVec3 extents = bounds.limit[1] - center;
    const koVec3 d = center - origin;

    // The world axes in frustum space are the columns of axis. Near and far
    // first: the cheapest test, and the one that rejects everything behind.
    const float lx = axis[0] * d;
    const float ex = std::fabs(axis[0].x * extents.x) + std::fabs(axis[0].y * extents.y) +
                     std::fabs(axis[0].z * extents.z);
    if (((nearDistance - lx) - ex > 0.0f) | ((lx - farDistance) - ex > 0.0f)) {
        return true;
    }

    const float ly = axis[1] * d;
    const float lz = axis[2] * d;
    const float yFar = ly < 0.0f ? -farDistance : farDistance;
    const float yDist = std::fabs(ly) * farDistance - lx * leftExtent;
    const float yExt = std::fabs((axis[1].x * yFar - leftExtent * axis[0].x) * extents.x) +
                       std::fabs((axis[1].y * yFar - leftExtent * axis[0].y) * extents.y) +
                       std::fabs((axis[1].z * yFar - leftExtent * axis[0].z) * extents.z);
    const float zFar = lz < 0.0f ? -farDistance : farDistance;
    const float zDist = std::fabs(lz) * farDistance - lx * upExtent;
    const float zExt = std::fabs((axis[2].x * zFar - upExtent * axis[0].x) * extents.x) +
                       std::fabs((axis[2].y * zFar - upExtent * axis[0].y) * extents.y) +
                       std::fabs((axis[2].z * zFar - upExtent * axis[0].z) * extents.z);
    return (yDist - yExt > 0.0f) | (zDist - zExt > 0.0f);
}

// The tests of CullLocalBox again, for a box with its own orientation. The storage is transposed:
// ax holds the forward components of all three box axes, so ax.y here plays the part of
// localAxis[1].x there.
bool koFrustum::CullBox(const koBox& box) const {
    const koVec3 d = box.center - origin;
    const koVec3& e = box.extents;

    // The box axes in frustum space, one frustum axis at a time so that the
    // near and far test can reject before the rest is computed.
    const koVec3 ax(axis[0] * box.axis[0], axis[0] * box.axis[1], axis[0] * box.axis[2]);
    const float lx = axis[0] * d;
    const float ex = std::fabs(ax.x * e.x) + std::fabs(ax.y * e.y) + std::fabs(ax.z * e.z);
    if (((nearDistance - lx) - ex > 0.0f) | ((lx - farDistance) - ex > 0.0f)) {
        return true;
    }

    // These six dot products are needed by the side planes alone, so they wait until the near and
    // far test has failed to reject the box.
    const koVec3 ay(axis[1] * box.axis[0], axis[1] * box.axis[1], axis[1] * box.axis[2]);
    const koVec3 az(axis[2] * box.axis[0], axis[2] * box.axis[1], axis[2] * box.axis[2]);
    const float ly = axis[1] * d;
    const float lz = axis[2] * d;

    const float yFar = ly < 0.0f ? -farDistance : farDistance;
    const float yDist = std::fabs(ly) * farDistance - lx * leftExtent;
    const float yExt = std::fabs((ay.x * yFar - leftExtent * ax.x) * e.x) +
                       std::fabs((ay.y * yFar - leftExtent * ax.y) * e.y) +
                       std::fabs((ay.z * yFar - leftExtent * ax.z) * e.z);
    const float zFar = lz < 0.0f ? -farDistance : farDistance;
    const float zDist = std::fabs(lz) * farDistance - lx * upExtent;
    const float zExt = std::fabs((az.x * zFar - upExtent * ax.x) * e.x) +
                       std::fabs((az.y * zFar - upExtent * ax.y) * e.y) +
                       std::fabs((az.z * zFar - upExtent * ax.z) * e.z);
    return (yDist - yExt > 0.0f) | (zDist - zExt > 0.0f);
}

// Compares the centre's distance to each plane with the radius. Near the edges and corners of the
// frustum a sphere can miss it and still pass all the planes; IntersectsSphere settles those
// cases.
bool koFrustum::CullSphere(const koSphere& sphere) const {
    const koVec3 c = axis * (sphere.origin - origin);
    const float r = sphere.radius;

    if (nearDistance - c.x > r) {
        return true;
    }
    if (c.x - farDistance > r) {
        return true;
    }
    const float rs = r * r;
    const float sFar = farDistance * farDistance;

    // d is the distance to the side plane times the length of its unnormalised normal, so both
    // sides are squared to avoid a root. With farDistance 100, leftExtent 50, centre (20, 15, 0)
    // and radius 4, d is 500 and 250000 exceeds 16 * 12500 = 200000, so the sphere is culled. The
    // d > 0 check is essential: squaring loses the sign, and a centre deep inside would otherwise
    // be rejected.
    float d = farDistance * std::fabs(c.y) - leftExtent * c.x;
    if (d > 0.0f && d * d > rs * (sFar + leftExtent * leftExtent)) {
        return true;
    }
    d = farDistance * std::fabs(c.z) - upExtent * c.x;
    if (d > 0.0f && d * d > rs * (sFar + upExtent * upExtent)) {
        return true;
    }
    return false;
}

bool koFrustum::CullLocalFrustum(const koFrustum& localFrustum, const koVec3 indexPoints[8],
                                 const koVec3 cornerVecs[4]) const {
    // Tests the other frustum against the six planes of this one. For each plane it picks the
    // single corner that reaches furthest inward; if even that one is outside, all eight are.
    // indexPoints and cornerVecs must come from ToIndexPointsAndCornerVecs on this same
    // localFrustum, because the index arithmetic depends on that corner order. The planes of
    // localFrustum itself are not tried, so false can still be a miss.
    const koVec3& a1 = localFrustum.axis[1];
    const koVec3& a2 = localFrustum.axis[2];
    const float leftScale = leftExtent * invFarDistance;
    const float upScale = upExtent * invFarDistance;
    int index;

    // Near.
    index = LateralIndex(-a1.x, -a2.x);
    // The first step chose the lateral corner, left or right and up or down, from how the two side
    // axes lean against the plane. This one adds 4, selecting the far corner, when the edge
    // running out from the apex heads inward; otherwise the near corner reaches further. A
    // component of zero may pick either corner, since both then lie equally deep.
    index |= koMath::FloatSignBit(-cornerVecs[index].x) << 2;
    if (indexPoints[index].x < nearDistance) {
        return true;
    }

    // Far.
    index = LateralIndex(a1.x, a2.x);
    index |= koMath::FloatSignBit(cornerVecs[index].x) << 2;
    if (indexPoints[index].x > farDistance) {
        return true;
    }

    // Left.
    index = LateralIndex(farDistance * a1.y - leftExtent * a1.x, farDistance * a2.y - leftExtent * a2.x);
    // The outside of the left plane is where farDistance * y - leftExtent * x is positive, so that
    // expression, applied to the side axes and the corner edge, decides which way is inward. The
    // comparison below is the same inequality divided by farDistance. The other three sides follow
    // by flipping the sign or exchanging y for z.
    index |= koMath::FloatSignBit(farDistance * cornerVecs[index].y - leftExtent * cornerVecs[index].x) << 2;
    if (indexPoints[index].y > indexPoints[index].x * leftScale) {
        return true;
    }

    // Right.
    index = LateralIndex(-farDistance * a1.y - leftExtent * a1.x, -farDistance * a2.y - leftExtent * a2.x);
    index |= koMath::FloatSignBit(-farDistance * cornerVecs[index].y - leftExtent * cornerVecs[index].x) << 2;
    if (indexPoints[index].y < -indexPoints[index].x * leftScale) {
        return true;
    }

    // Up.
    index = LateralIndex(farDistance * a1.z - upExtent * a1.x, farDistance * a2.z - upExtent * a2.x);
    index |= koMath::FloatSignBit(farDistance * cornerVecs[index].z - upExtent * cornerVecs[index].x) << 2;
    if (indexPoints[index].z > indexPoints[index].x * upScale) {
        return true;
    }

    // Down.
    index = LateralIndex(-farDistance * a1.z - upExtent * a1.x, -farDistance * a2.z - upExtent * a2.x);
    index |= koMath::FloatSignBit(-farDistance * cornerVecs[index].z - upExtent * cornerVecs[index].x) << 2;
    if (indexPoints[index].z < -indexPoints[index].x * upScale) {
        return true;
    }
    return false;
}

bool koFrustum::CullFrustum(const koFrustum& frustum) const {
    // The corners are built after the change of space, so they are already in this frustum's
    // coordinates when CullLocalFrustum compares them.
    const koFrustum localFrustum = LocalFrustum(frustum);
    koVec3 indexPoints[8];
    koVec3 cornerVecs[4];
    localFrustum.ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
    return CullLocalFrustum(localFrustum, indexPoints, cornerVecs);
}

// Tries the six faces of the bounds against localFrustum, which must be given in the space where
// the bounds are axis-aligned. It uses the corner selection of CullLocalFrustum, but the planes
// are plain coordinate limits. It reads no field of the frustum it is called on.
bool koFrustum::BoundsCullLocalFrustum(const koBounds& bounds, const koFrustum& localFrustum,
                                       const koVec3 indexPoints[8], const koVec3 cornerVecs[4]) const {
    for (int k = 0; k < 3; k++) {
        // Picks the corner with the largest coordinate along k; if that is still below the lower
        // limit, the whole frustum is. The second half does the reverse with the smallest
        // coordinate and the upper limit.
        int index = LateralIndex(-localFrustum.axis[1][k], -localFrustum.axis[2][k]);
        index |= koMath::FloatSignBit(-cornerVecs[index][k]) << 2;
        if (indexPoints[index][k] < bounds.limit[0][k]) {
            return true;
        }
        index = LateralIndex(localFrustum.axis[1][k], localFrustum.axis[2][k]);
        index |= koMath::FloatSignBit(cornerVecs[index][k]) << 2;
        if (indexPoints[index][k] > bounds.limit[1][k]) {
            return true;
        }
    }
    return false;
}

// Gives each point a mask of the planes it lies outside of: 1 near, 2 far, 4 left, 8 right, 16 up,
// 32 down. The masks go back through pointCull, which needs room for numPoints entries; a mask of
// 0 means the point is inside. The winding is culled when one plane has all the points outside it.
bool koFrustum::CullLocalWinding(const koVec3* points, int numPoints, int* pointCull) const {
    const float leftScale = leftExtent * invFarDistance;
    const float upScale = upExtent * invFarDistance;

    // Starts with all bits set so that the AND keeps the planes shared by every point. Masks 5, 4
    // and 4 leave 4, so the winding is culled; masks 4 and 8 leave 0, because a winding can span
    // the frustum with every point outside. With no points the value stays -1 and the result is
    // true.
    int culled = -1;
    for (int i = 0; i < numPoints; i++) {
        const koVec3& p = points[i];
        int bits = 0;
        if (p.x < nearDistance) {
            bits = 1;
        } else if (p.x > farDistance) {
            bits = 2;
        }
        if (std::fabs(p.y) > p.x * leftScale) {
            // The sign bit is 0 for a positive y and 1 for a negative one, which shifts 4 to 8 and
            // so tells left from right. The line for z turns 16 into 32 in the same way.
            bits |= 4 << koMath::FloatSignBit(p.y);
        }
        if (std::fabs(p.z) > p.x * upScale) {
            bits |= 16 << koMath::FloatSignBit(p.z);
        }
        culled &= bits;
        pointCull[i] = bits;
    }
    return culled != 0;
}

bool koFrustum::CullWinding(const koWinding& winding) const {
    const int numPoints = winding.GetNumPoints();
    // Both arrays are sized by the winding. The per-point masks are needed by CullLocalWinding but
    // are dropped here, since the caller gets just the combined answer.
    koScratchArray<koVec3, SCRATCH_POINTS> localPoints(numPoints);
    koScratchArray<int, SCRATCH_POINTS> pointCull(numPoints);
    for (int i = 0; i < numPoints; i++) {
        localPoints[i] = axis * (winding[i].ToVec3() - origin);
    }
    return CullLocalWinding(localPoints.Ptr(), numPoints, pointCull.Ptr());
}

//===========================================================================
// Segments and lines in frustum space
//===========================================================================

bool koFrustum::LocalLineIntersection(const koVec3& start, const koVec3& end) const {
    // True when the segment passes through a face of the frustum or starts inside it. For each
    // plane, ps and pe are the signed distances of the two ends, negative on the inner side. A
    // segment that starts outside and ends inside has to cross a face, so the end point needs no
    // inside test of its own.
    const koVec3 dir = end - start;
    const float leftScale = leftExtent * invFarDistance;
    const float upScale = upExtent * invFarDistance;
    int startInside = 1;
    float ps, pe, f, x;

    // With a near distance of zero the volume is a pyramid ending at the apex, and there is no
    // near face to hit. startInside can stay 1 in that case, because a start behind the apex is
    // outside at least one plane of each side pair.
    if (nearDistance > 0.0f) {
        ps = nearDistance - start.x;
        pe = nearDistance - end.x;
        startInside = koMath::FloatSignBit(ps);
        if (NotZero(ps) && koMath::FloatSignBit(ps) != koMath::FloatSignBit(pe)) {
            // Signed distance changes linearly along the segment, so this is the fraction at which
            // it reaches zero. With nearDistance 10, start.x 4 and end.x 24, ps is 6 and pe is
            // -14, giving f = 0.3 and x = 10. Opposite signs with a nonzero ps keep the divisor
            // away from zero.
            f = ps / (ps - pe);
            if (std::fabs(start.y + f * dir.y) <= nearDistance * leftScale &&
                std::fabs(start.z + f * dir.z) <= nearDistance * upScale) {
                return true;
            }
        }
    }

    ps = start.x - farDistance;
    pe = end.x - farDistance;
    startInside &= koMath::FloatSignBit(ps);
    if (NotZero(ps) && koMath::FloatSignBit(ps) != koMath::FloatSignBit(pe)) {
        f = ps / (ps - pe);
        if (std::fabs(start.y + f * dir.y) <= farDistance * leftScale &&
            std::fabs(start.z + f * dir.z) <= farDistance * upScale) {
            return true;
        }
    }

    // Left and right.
    for (int side = 0; side < 2; side++) {
        // Negating farDistance mirrors the left plane into the right one. The depth of a hit is
        // not fixed here as it is on the near and far planes, so it has to be computed and checked
        // against both before it can set the width allowed in the other direction.
        const float fy = side == 0 ? farDistance : -farDistance;
        ps = fy * start.y - leftExtent * start.x;
        pe = fy * end.y - leftExtent * end.x;
        startInside &= koMath::FloatSignBit(ps);
        if (NotZero(ps) && koMath::FloatSignBit(ps) != koMath::FloatSignBit(pe)) {
            f = ps / (ps - pe);
            x = start.x + f * dir.x;
            if (x >= nearDistance && x <= farDistance && std::fabs(start.z + f * dir.z) <= x * upScale) {
                return true;
            }
        }
    }

    // Up and down.
    for (int side = 0; side < 2; side++) {
        const float fz = side == 0 ? farDistance : -farDistance;
        ps = fz * start.z - upExtent * start.x;
        pe = fz * end.z - upExtent * end.x;
        startInside &= koMath::FloatSignBit(ps);
        if (NotZero(ps) && koMath::FloatSignBit(ps) != koMath::FloatSignBit(pe)) {
            f = ps / (ps - pe);
            x = start.x + f * dir.x;
            if (x >= nearDistance && x <= farDistance && std::fabs(start.y + f * dir.y) <= x * leftScale) {
                return true;
            }
        }
    }

    // Reaching this point means no face was crossed, so the segment is wholly inside or wholly
    // outside and its start decides. A start exactly on a plane has a distance of zero and does
    // not count as inside.
    return startInside != 0;
}

bool koFrustum::LineIntersection(const koVec3& start, const koVec3& end) const {
    return LocalLineIntersection(axis * (start - origin), axis * (end - origin));
}

bool koFrustum::LocalRayIntersection(const koVec3& start, const koVec3& dir, float& scale1,
                                     float& scale2) const {
    // Treats start and dir as an endless line and finds the smallest and largest fractions of dir
    // at which it meets the frustum's surface. dir need not have unit length, and fractions can be
    // negative or above 1. The return value says just whether the start is inside; a line that
    // enters from outside returns false with both scales filled in.
    const koVec3 end = start + dir;
    const float leftScale = leftExtent * invFarDistance;
    const float upScale = upExtent * invFarDistance;
    int startInside = 1;
    float ps, pe, f, x;

    // The two start the wrong way round, so the first recorded hit sets both, and scale1 > scale2
    // afterwards means that no face was hit. RayIntersection relies on this.
    scale1 = koMath::INFINITY;
    scale2 = -koMath::INFINITY;

    auto record = [&](float fraction) {
        if (fraction < scale1) {
            scale1 = fraction;
        }
        if (fraction > scale2) {
            scale2 = fraction;
        }
    };

    if (nearDistance > 0.0f) {
        ps = nearDistance - start.x;
        pe = nearDistance - end.x;
        startInside = koMath::FloatSignBit(ps);
        // Unequal distances mean the line is not parallel to the plane. No sign change is
        // required, unlike in LocalLineIntersection, because hits beyond either end are wanted
        // too. With nearDistance 10, farDistance 100, a start at the apex and dir (20, 0, 0), the
        // near face gives 10 / 20 = 0.5 and the far face -100 / -20 = 5.
        if (ps != pe) {
            f = ps / (ps - pe);
            if (std::fabs(start.y + f * dir.y) <= nearDistance * leftScale &&
                std::fabs(start.z + f * dir.z) <= nearDistance * upScale) {
                record(f);
            }
        }
    }

    ps = start.x - farDistance;
    pe = end.x - farDistance;
    startInside &= koMath::FloatSignBit(ps);
    if (ps != pe) {
        f = ps / (ps - pe);
        if (std::fabs(start.y + f * dir.y) <= farDistance * leftScale &&
            std::fabs(start.z + f * dir.z) <= farDistance * upScale) {
            record(f);
        }
    }

    for (int side = 0; side < 2; side++) {
        const float fy = side == 0 ? farDistance : -farDistance;
        ps = fy * start.y - leftExtent * start.x;
        pe = fy * end.y - leftExtent * end.x;
        startInside &= koMath::FloatSignBit(ps);
        if (ps != pe) {
            f = ps / (ps - pe);
            x = start.x + f * dir.x;
            if (x >= nearDistance && x <= farDistance && std::fabs(start.z + f * dir.z) <= x * upScale) {
                record(f);
            }
        }
    }

    for (int side = 0; side < 2; side++) {
        const float fz = side == 0 ? farDistance : -farDistance;
        ps = fz * start.z - upExtent * start.x;
        pe = fz * end.z - upExtent * end.x;
        startInside &= koMath::FloatSignBit(ps);
        if (ps != pe) {
            f = ps / (ps - pe);
            x = start.x + f * dir.x;
            if (x >= nearDistance && x <= farDistance && std::fabs(start.y + f * dir.y) <= x * leftScale) {
                record(f);
            }
        }
    }

    return startInside != 0;
}

bool koFrustum::RayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const {
    // The direction is rotated but not moved, since origin applies to positions alone. When the
    // start is outside, the ordering of the scales tells whether the line hit at all, and hits
    // behind the start count as well.
    if (LocalRayIntersection(axis * (start - origin), axis * dir, scale1, scale2)) {
        return true;
    }
    return scale1 <= scale2;
}

// Runs the edges of another frustum, given by its corners in this one's space and in ToPoints
// order, through the segment test. Corner i joins i + 4 along a side, and (i + 1) & 3 steps round
// a ring from 3 back to 0. testFirstSide controls the near ring, whose edges have no length if
// that frustum starts at its apex. Since these edges are all that is tried, false does not prove
// the two are apart.
bool koFrustum::LocalFrustumIntersectsFrustum(const koVec3 points[8], bool testFirstSide) const {
    for (int i = 0; i < 4; i++) {
        if (LocalLineIntersection(points[i], points[4 + i])) {
            return true;
        }
    }
    if (testFirstSide) {
        for (int i = 0; i < 4; i++) {
            if (LocalLineIntersection(points[i], points[(i + 1) & 3])) {
                return true;
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        if (LocalLineIntersection(points[4 + i], points[4 + ((i + 1) & 3)])) {
            return true;
        }
    }
    return false;
}

// Here points are the corners of this frustum itself, in ToPoints order and in the space of the
// bounds. nearDistance decides whether the near ring exists: at zero its four corners coincide at
// the apex, which the side edges already touch.
bool koFrustum::LocalFrustumIntersectsBounds(const koVec3 points[8], const koBounds& bounds) const {
    for (int i = 0; i < 4; i++) {
        if (bounds.LineIntersection(points[i], points[4 + i])) {
            return true;
        }
    }
    if (nearDistance > 0.0f) {
        for (int i = 0; i < 4; i++) {
            if (bounds.LineIntersection(points[i], points[(i + 1) & 3])) {
                return true;
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        if (bounds.LineIntersection(points[4 + i], points[4 + ((i + 1) & 3)])) {
            return true;
        }
    }
    return false;
}

//===========================================================================
// Construction
//===========================================================================

bool koFrustum::FromProjection(const koBox& box, const koVec3& projectionOrigin, float dFar) {
    // Cleared first so that every early return leaves the distances at zero. A failure inside the
    // loop can still have changed axis, so a frustum for which this returned false should not be
    // used.
    nearDistance = 0.0f;
    farDistance = 0.0f;
    invFarDistance = 0.0f;

    koVec3 dir = box.center - projectionOrigin;
    const float lengthSqr = dir.LengthSqr();
    if (lengthSqr == 0.0f || koMath::Sqrt(lengthSqr) == 0.0f) {
        return false;
    }
    dir.MakeUnit();

    // Chooses the box axis that will set the roll of the frustum: the one with the smallest
    // |cosine| / extent², favouring axes that are long and lie across the view. The comparison is
    // cross-multiplied, so a flat box causes no division by zero. With extents (1, 4, 1) and
    // cosines of about (0.1, 0.8, 0.59), axis 1 replaces axis 0 because 0.8 * 1 < 0.1 * 16, and
    // axis 2 does not replace it because 0.59 * 16 > 0.8.
    int bestAxis = 0;
    float bestValue = std::fabs(box.axis[0] * dir);
    for (int i = 1; i < 3; i++) {
        const float value = std::fabs(box.axis[i] * dir);
        if (value * box.extents[bestAxis] * box.extents[bestAxis] <
            bestValue * box.extents[i] * box.extents[i]) {
            bestValue = value;
            bestAxis = i;
        }
    }

    koVec3 points[8];
    int minX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
    // Two passes are needed because the box centre is not in general the middle of what is seen
    // from the origin. The first measures the angular extent and corrects dir; the second rebuilds
    // the axes and measures again with the final direction.
    for (int pass = 0; pass < 2; pass++) {
        axis[0] = dir;
        // Removes the part of the box axis that lies along dir, leaving a side axis at right
        // angles to it. The cross product then completes the set.
        axis[1] = box.axis[bestAxis] - (box.axis[bestAxis] * dir) * dir;
        axis[1].MakeUnit();
        axis[2].Cross(axis[0], axis[1]);

        BoxToPoints(axis * (box.center - projectionOrigin), box.extents, box.axis * axis.Transpose(), points);

        for (int i = 0; i < 8; i++) {
            // Every corner must be more than one unit in front of the projection origin. The slope
            // comparisons below multiply by x and the extents divide by it, so both depend on x
            // being positive. The check runs in each pass because turning dir changes the depths.
            if (points[i].x <= 1.0f) {
                return false;
            }
        }

        minX = minY = maxY = minZ = maxZ = 0;
        for (int i = 1; i < 8; i++) {
            if (points[i].x < points[minX].x) {
                minX = i;
            }
            // Compares the slopes y / x without dividing. With a current minimum at (4, -2) and a
            // corner at (2, -2), 2 * -2 = -4 is greater than 4 * -2 = -8, so the corner with slope
            // -1 replaces the one with slope -0.5.
            if (points[i].x * points[minY].y > points[minY].x * points[i].y) {
                minY = i;
            } else if (points[i].x * points[maxY].y < points[maxY].x * points[i].y) {
                maxY = i;
            }
            if (points[i].x * points[minZ].z > points[minZ].x * points[i].z) {
                minZ = i;
            } else if (points[i].x * points[maxZ].z < points[maxZ].x * points[i].z) {
                maxZ = i;
            }
        }

        if (pass == 0) {
            // Aim at the middle of the box's angular extent for the final pass.
            const float tanY = koMath::Tan16(0.5f * (koMath::ATan16(points[minY].y, points[minY].x) +
                                                     koMath::ATan16(points[maxY].y, points[maxY].x)));
            const float tanZ = koMath::Tan16(0.5f * (koMath::ATan16(points[minZ].z, points[minZ].x) +
                                                     koMath::ATan16(points[maxZ].z, points[maxZ].x)));
            // Slopes from -0.2 to 0.6 are angles of about -11.3 and 31 degrees, whose middle is
            // 9.8 degrees, so dir turns by a slope of about 0.17. Afterwards the box reaches about
            // 0.39 to each side, where the uncorrected direction would have needed 0.6.
            dir = dir + tanY * axis[1] + tanZ * axis[2];
            dir.MakeUnit();
        }
    }

    origin = projectionOrigin;
    nearDistance = points[minX].x;
    farDistance = dFar;
    // The frustum is symmetric about its axis, so the larger slope of each pair has to serve both
    // sides. Multiplying by dFar turns a slope into the half-width at the far distance. dFar is
    // not compared with nearDistance here.
    const float y0 = std::fabs(points[minY].y / points[minY].x);
    const float y1 = std::fabs(points[maxY].y / points[maxY].x);
    const float z0 = std::fabs(points[minZ].z / points[minZ].x);
    const float z1 = std::fabs(points[maxZ].z / points[maxZ].x);
    leftExtent = (y0 > y1 ? y0 : y1) * dFar;
    upExtent = (z0 > z1 ? z0 : z1) * dFar;
    invFarDistance = 1.0f / dFar;
    return true;
}

bool koFrustum::FromProjection(const koBounds& bounds, const koVec3& projectionOrigin, float dFar) {
    return FromProjection(koBox(bounds), projectionOrigin, dFar);
}

bool koFrustum::FromProjection(const koSphere& sphere, const koVec3& projectionOrigin, float dFar) {
    koVec3 dir = sphere.origin - projectionOrigin;
    const float d = dir.MakeUnit();
    const float r = sphere.radius;

    // Demands more than one unit between the projection origin and the surface, which keeps
    // nearDistance above 1 and the roots below positive. The test comes before origin and axis are
    // assigned, so a failure leaves those two as they were.
    if (d <= r + 1.0f) {
        nearDistance = 0.0f;
        farDistance = 0.0f;
        invFarDistance = 0.0f;
        return false;
    }

    origin = projectionOrigin;
    axis = dir.ToMat3();

    // s is the length of a tangent line from the origin to the sphere, and x is the radius of the
    // circle where the tangents touch. For d = 5 and r = 3, s is 4, x is 2.4 and that circle lies
    // 3.2 away, giving a slope of 0.75; with dFar = 100 both extents become 75 and nearDistance is
    // 2.
    const float s = koMath::Sqrt(d * d - r * r);
    const float x = r / d * s;
    nearDistance = d - r;
    farDistance = dFar;
    invFarDistance = 1.0f / dFar;
    leftExtent = upExtent = x / koMath::Sqrt(s * s - x * x) * dFar;
    return true;
}

// Moves the far plane to the farthest point of the bounds along the view direction. Bounds from x
// = 20 to 60 seen along x from an apex at 0 give 40 + 20 - 0 = 60. The new distance is used
// whether it is shorter or longer than the present one.
bool koFrustum::ConstrainToBounds(const koBounds& bounds) {
    const koVec3 center = (bounds.limit[0] + bounds.limit[1]) * 0.5f;
    const koVec3 extents = bounds.limit[1] - center;
    const float reach = std::fabs(extents.x * axis[0].x) + std::fabs(extents.y * axis[0].y) +
                        std::fabs(extents.z * axis[0].z);
    const float newFar = center * axis[0] + reach - axis[0] * origin;
    if (newFar > nearDistance) {
        RescaleFar(newFar);
        return true;
    }
    // The bounds end at or before the near plane, so nothing useful is left to enclose. The far
    // plane goes one unit past the near one to keep the order of the two, and false tells the
    // caller.
    RescaleFar(nearDistance + 1.0f);
    return false;
}

bool koFrustum::ConstrainToBox(const koBox& box) {
    // The reach of an oriented box is the sum of its half-axes projected on the view direction.
    // The rest works as in ConstrainToBounds, including the one-unit depth on failure.
    const float reach = std::fabs(box.axis[0] * axis[0]) * box.extents[0] +
                        std::fabs(box.axis[1] * axis[0]) * box.extents[1] +
                        std::fabs(box.axis[2] * axis[0]) * box.extents[2];
    const float newFar = box.center * axis[0] + reach - axis[0] * origin;
    if (newFar > nearDistance) {
        RescaleFar(newFar);
        return true;
    }
    RescaleFar(nearDistance + 1.0f);
    return false;
}

bool koFrustum::ConstrainToSphere(const koSphere& sphere) {
    // A sphere reaches its radius in every direction, so no projection of extents is needed.
    const float newFar = sphere.origin * axis[0] + sphere.radius - axis[0] * origin;
    if (newFar > nearDistance) {
        RescaleFar(newFar);
        return true;
    }
    RescaleFar(nearDistance + 1.0f);
    return false;
}

//===========================================================================
// Conversions
//===========================================================================

void koFrustum::ToPlanes(koPlane planes[6]) const {
    planes[0].SetNormal(-axis[0]);
    planes[0].d = nearDistance;
    planes[1].SetNormal(axis[0]);
    planes[1].d = -farDistance;

    // The corners are measured from the apex, so each is also the direction of an edge. They go
    // round in a ring, which makes corner i, corner i + 1 and the apex span one side plane; the
    // cross product of an edge and the ring step gives its normal. SetNormal must come before
    // MakeUnit, and d last, since it is computed from the unit normal.
    const koVec3 scaled0 = axis[0] * farDistance;
    const koVec3 scaled1 = axis[1] * leftExtent;
    const koVec3 scaled2 = axis[2] * upExtent;
    koVec3 corners[4];
    corners[0] = scaled0 + scaled1 + scaled2;
    corners[1] = scaled0 - scaled1 + scaled2;
    corners[2] = scaled0 - scaled1 - scaled2;
    corners[3] = scaled0 + scaled1 - scaled2;

    for (int i = 0; i < 4; i++) {
        koPlane& plane = planes[2 + i];
        plane.SetNormal(corners[i].Cross(corners[(i + 1) & 3] - corners[i]));
        plane.MakeUnit(true);
        plane.d = -(plane.Normal() * corners[i]);
    }
}

// Corners go round a ring, near face in 0 to 3 and far face in 4 to 7, with i and i + 4 on the
// same side edge. The edge walks in the intersection tests and the tables in IntersectsSphere
// depend on this order. A near distance of zero puts the first four at the apex.
void koFrustum::ToPoints(koVec3 points[8]) const {
    const koVec3 nearCenter = origin + axis[0] * nearDistance;
    const koVec3 nearLeft = axis[1] * (leftExtent * nearDistance * invFarDistance);
    const koVec3 nearUp = axis[2] * (upExtent * nearDistance * invFarDistance);
    points[0] = nearCenter + nearLeft + nearUp;
    points[1] = nearCenter - nearLeft + nearUp;
    points[2] = nearCenter - nearLeft - nearUp;
    points[3] = nearCenter + nearLeft - nearUp;

    const koVec3 farCenter = origin + axis[0] * farDistance;
    const koVec3 farLeft = axis[1] * leftExtent;
    const koVec3 farUp = axis[2] * upExtent;
    points[4] = farCenter + farLeft + farUp;
    points[5] = farCenter - farLeft + farUp;
    points[6] = farCenter - farLeft - farUp;
    points[7] = farCenter + farLeft - farUp;
}

// As ToPoints, but each far corner is pulled along its edge towards the apex. fractions follow the
// ring order and count from the apex, not from the near plane: 1 gives the full far corner, and
// nearDistance * invFarDistance gives the near corner.
void koFrustum::ToClippedPoints(const float fractions[4], koVec3 points[8]) const {
    const koVec3 nearCenter = origin + axis[0] * nearDistance;
    const koVec3 nearLeft = axis[1] * (leftExtent * nearDistance * invFarDistance);
    const koVec3 nearUp = axis[2] * (upExtent * nearDistance * invFarDistance);
    points[0] = nearCenter + nearLeft + nearUp;
    points[1] = nearCenter - nearLeft + nearUp;
    points[2] = nearCenter - nearLeft - nearUp;
    points[3] = nearCenter + nearLeft - nearUp;

    const koVec3 scaled0 = axis[0] * farDistance;
    const koVec3 scaled1 = axis[1] * leftExtent;
    const koVec3 scaled2 = axis[2] * upExtent;
    points[4] = origin + (scaled0 + scaled1 + scaled2) * fractions[0];
    points[5] = origin + (scaled0 - scaled1 + scaled2) * fractions[1];
    points[6] = origin + (scaled0 - scaled1 - scaled2) * fractions[2];
    points[7] = origin + (scaled0 + scaled1 - scaled2) * fractions[3];
}

// Uses a binary corner order instead of the ring of ToPoints: bit 0 is up, bit 1 is left and bit 2
// is far, so index 6 is far, left and down. Corner selection by sign bits needs this order, and
// the two layouts must not be mixed.
void koFrustum::ToIndexPoints(koVec3 indexPoints[8]) const {
    const koVec3 nearCenter = origin + axis[0] * nearDistance;
    const koVec3 nearLeft = axis[1] * (leftExtent * nearDistance * invFarDistance);
    const koVec3 nearUp = axis[2] * (upExtent * nearDistance * invFarDistance);
    indexPoints[0] = nearCenter - nearLeft - nearUp;
    indexPoints[1] = nearCenter - nearLeft + nearUp;
    indexPoints[2] = nearCenter + nearLeft - nearUp;
    indexPoints[3] = nearCenter + nearLeft + nearUp;

    const koVec3 farCenter = origin + axis[0] * farDistance;
    const koVec3 farLeft = axis[1] * leftExtent;
    const koVec3 farUp = axis[2] * upExtent;
    indexPoints[4] = farCenter - farLeft - farUp;
    indexPoints[5] = farCenter - farLeft + farUp;
    indexPoints[6] = farCenter + farLeft - farUp;
    indexPoints[7] = farCenter + farLeft + farUp;
}

// Also returns the vectors from the apex to the far corners, in the order of the lower two index
// bits. The culling code uses their signs to choose between the near and far corner of an edge, so
// they must stay free of origin.
void koFrustum::ToIndexPointsAndCornerVecs(koVec3 indexPoints[8], koVec3 cornerVecs[4]) const {
    const koVec3 nearCenter = origin + axis[0] * nearDistance;
    const koVec3 nearLeft = axis[1] * (leftExtent * nearDistance * invFarDistance);
    const koVec3 nearUp = axis[2] * (upExtent * nearDistance * invFarDistance);
    indexPoints[0] = nearCenter - nearLeft - nearUp;
    indexPoints[1] = nearCenter - nearLeft + nearUp;
    indexPoints[2] = nearCenter + nearLeft - nearUp;
    indexPoints[3] = nearCenter + nearLeft + nearUp;

    const koVec3 scaled0 = axis[0] * farDistance;
    const koVec3 scaled1 = axis[1] * leftExtent;
    const koVec3 scaled2 = axis[2] * upExtent;
    cornerVecs[0] = scaled0 - scaled1 - scaled2;
    cornerVecs[1] = scaled0 - scaled1 + scaled2;
    cornerVecs[2] = scaled0 + scaled1 - scaled2;
    cornerVecs[3] = scaled0 + scaled1 + scaled2;
    for (int i = 0; i < 4; i++) {
        indexPoints[4 + i] = origin + cornerVecs[i];
    }
}

//===========================================================================
// Sphere intersection
//===========================================================================

namespace {

float PointSegmentDistanceSqr(const koVec3& p, const koVec3& a, const koVec3& b) {
    const koVec3 ab = b - a;
    const float len2 = ab.LengthSqr();
    float t = 0.0f;
    // An edge of no length keeps t at 0 and is measured as a point. This happens for the near ring
    // when nearDistance is zero. Clamping t makes the ends of the segment answer for points beyond
    // them.
    if (len2 > 0.0f) {
        t = ((p - a) * ab) / len2;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    }
    return (a + ab * t - p).LengthSqr();
}

// Squared distance from p to the convex quad q (in order) when p lies on the
// outer side of its plane and projects onto it; -1 otherwise.
float PointFaceDistanceSqr(const koVec3& p, const koVec3 q[4], const koVec3& inside) {
    // Crossing the diagonals gives a usable normal even when two neighbouring corners coincide, as
    // on the side faces of a frustum that starts at its apex. If the whole quad has shrunk to a
    // point the length is zero and the face is skipped.
    koVec3 normal = (q[2] - q[0]).Cross(q[3] - q[1]);
    if (normal.MakeUnit() == 0.0f) {
        return -1.0f;
    }
    // Turns the normal away from a point known to be inside, so the corner lists may run in either
    // direction.
    if (normal * (inside - q[0]) > 0.0f) {
        normal = -normal;
    }
    const float d = normal * (p - q[0]);
    if (d <= 0.0f) {
        return -1.0f;
    }
    // The point projects onto the quad when it lies on the same side of all four edges. Its height
    // above the plane does not affect s, so it need not be projected first. A zero, from a point
    // on an edge line or an edge without length, favours neither side and is ignored.
    int sign = 0;
    for (int k = 0; k < 4; k++) {
        const koVec3 edge = q[(k + 1) & 3] - q[k];
        const float s = normal * edge.Cross(p - q[k]);
        const int side = s > 0.0f ? 1 : (s < 0.0f ? -1 : 0);
        if (side != 0) {
            if (sign != 0 && side != sign) {
                return -1.0f;
            }
            sign = side;
        }
    }
    return d * d;
}

}  // namespace

// Exact where CullSphere is conservative. The plane test removes most distant spheres cheaply, a
// centre inside settles the answer at once, and the remaining cases compare the radius with the
// true distance to the surface.
bool koFrustum::IntersectsSphere(const koSphere& sphere) const {
    if (CullSphere(sphere)) {
        return false;
    }
    if (ContainsPoint(sphere.origin)) {
        return true;
    }

    // The centre lies outside: measure its distance to the nearest feature,
    // faces where it projects onto them, otherwise edges and corners.
    koVec3 p[8];
    ToPoints(p);
    const koVec3 inside = origin + axis[0] * (0.5f * (nearDistance + farDistance));
    const koVec3& c = sphere.origin;

    float best = koMath::INFINITY;
    static const int edges[12][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {1, 2},
                                     {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}};
    // The edges alone give a distance that is at least the true one; a face can improve on it
    // where the centre projects onto that face. With the far face at 100 and a centre on the axis
    // at 103, the edges may be 50 units away, yet the face gives 9, and a radius of 4 reaches it.
    for (const auto& e : edges) {
        const float d = PointSegmentDistanceSqr(c, p[e[0]], p[e[1]]);
        if (d < best) {
            best = d;
        }
    }
    static const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 3, 7, 4},
                                    {1, 5, 6, 2}, {0, 4, 5, 1}, {3, 2, 6, 7}};
    for (const auto& f : faces) {
        const koVec3 q[4] = {p[f[0]], p[f[1]], p[f[2]], p[f[3]]};
        const float d = PointFaceDistanceSqr(c, q, inside);
        if (d >= 0.0f && d < best) {
            best = d;
        }
    }
    // Squared values are compared, so no root is taken, and a sphere that just touches the frustum
    // counts as intersecting.
    return best <= sphere.radius * sphere.radius;
}
