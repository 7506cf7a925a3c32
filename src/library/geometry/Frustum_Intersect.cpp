// Frustum intersection tests, axis projection and plane classification.

#include <cmath>

#include "library/ScratchArray.h"
#include "library/geometry/Box.h"
#include "library/geometry/Frustum.h"
#include "library/geometry/Winding.h"

namespace {

// Index order to rectangle order: point k and (k + 1) mod 4 then share a
// rectangle edge, point k and k + 4 a side edge.
void IndexToRectangleOrder(koVec3 points[8]) {
    // In index order points 1 and 2 are (-left,+up) and (+left,-up), a diagonal pair. Swapping 2
    // with 3, and 6 with 7, makes the walk 0, 1, 2, 3 go round the rectangle.
    koVec3 t = points[2];
    points[2] = points[3];
    points[3] = t;
    t = points[6];
    points[6] = points[7];
    points[7] = t;
}

}  // namespace

void koFrustum::AxisProjection(const koVec3 indexPoints[8], const koVec3 cornerVecs[4], const koVec3& dir,
                               float& min, float& max) const {
    // Picks the corner with the smallest projection without trying all eight. A negative rate
    // along the left or up axis means the minimum is on the positive side, so the sign bits form
    // the lateral index. The sign along that corner's edge then chooses between near and far.
    int index = (koMath::FloatSignBit(dir * axis[1]) << 1) | koMath::FloatSignBit(dir * axis[2]);
    index |= koMath::FloatSignBit(dir * cornerVecs[index]) << 2;
    min = dir * indexPoints[index];
    // The maximum is at the laterally opposite corner. Inverting and masking also drops the far
    // bit, so 5 becomes 2, and that bit is chosen again for the new edge with the sign reversed.
    index = ~index & 3;
    index |= koMath::FloatSignBit(-(dir * cornerVecs[index])) << 2;
    max = dir * indexPoints[index];
}

void koFrustum::AxisProjection(const koVec3& dir, float& min, float& max) const {
    koVec3 indexPoints[8];
    koVec3 cornerVecs[4];
    ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
    AxisProjection(indexPoints, cornerVecs, dir, min, max);
}

void koFrustum::AxisProjection(const koMat3& ax, koBounds& bounds) const {
    koVec3 indexPoints[8];
    koVec3 cornerVecs[4];
    ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
    for (int k = 0; k < 3; k++) {
        AxisProjection(indexPoints, cornerVecs, ax[k], bounds.limit[0][k], bounds.limit[1][k]);
    }
}

float koFrustum::PlaneDistance(const koPlane& plane) const {
    float min, max;
    AxisProjection(plane.Normal(), min, max);
    // The nearest corner decides the result: positive in front, negative behind, 0 when the plane
    // touches or cuts the frustum. With min 3 and max 9, d = -1 gives 2, d = -5 gives 0 and d =
    // -12 gives -3.
    if (min + plane.d > 0.0f) {
        return min + plane.d;
    }
    if (max + plane.d < 0.0f) {
        return max + plane.d;
    }
    return 0.0f;
}

int koFrustum::PlaneSide(const koPlane& plane, float epsilon) const {
    float min, max;
    AxisProjection(plane.Normal(), min, max);
    if (min + plane.d > epsilon) {
        return PS_FRONT;
    }
    if (max + plane.d < epsilon) {
        return PS_BACK;
    }
    return PS_CROSS;
}

bool koFrustum::ConstrainToFrustum(const koFrustum& frustum) {
    float min, max;
    frustum.AxisProjection(axis[0], min, max);
    // The projection is measured from the world origin, so the apex's own projection is taken off
    // to get a depth. The new far distance may be larger than the old one as well as smaller.
    const float newFar = max - origin * axis[0];
    if (newFar > nearDistance) {
        RescaleFar(newFar);
        return true;
    }
    // One unit of depth keeps farDistance above nearDistance, so the frustum stays valid although
    // the result is false.
    RescaleFar(nearDistance + 1.0f);
    return false;
}

bool koFrustum::IntersectsBounds(const koBounds& bounds) const {
    const koVec3 center = (bounds.limit[0] + bounds.limit[1]) * 0.5f;
    const koVec3 extents = bounds.limit[1] - center;
    const koVec3 localOrigin = axis * (center - origin);
    const koMat3 localAxis = axis.Transpose();

    // The two cull tests can only prove separation. Passing both does not prove contact, so the
    // slower intersection tests follow.
    if (CullLocalBox(localOrigin, extents, localAxis)) {
        return false;
    }

    koVec3 indexPoints[8];
    koVec3 cornerVecs[4];
    ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
    if (BoundsCullLocalFrustum(bounds, *this, indexPoints, cornerVecs)) {
        return false;
    }

    // The cull above reads the points by index bits, so the reordering has to wait until it is
    // done.
    IndexToRectangleOrder(indexPoints);
    if (LocalFrustumIntersectsBounds(indexPoints, bounds)) {
        return true;
    }

    koVec3 corners[8];
    BoxToPoints(localOrigin, extents, localAxis, corners);
    return LocalFrustumIntersectsFrustum(corners, true);
}

bool koFrustum::IntersectsBox(const koBox& box) const {
    const koVec3 localOrigin = axis * (box.center - origin);
    const koMat3 localAxis = box.axis * axis.Transpose();

    if (CullLocalBox(localOrigin, box.extents, localAxis)) {
        return false;
    }

    // This frustum in the box's frame.
    koFrustum localFrustum = *this;
    // The inverse view of localOrigin and localAxis: in the box's frame the box becomes plain
    // bounds of -extents to +extents, as BoundsCullLocalFrustum needs.
    localFrustum.origin = box.axis * (origin - box.center);
    localFrustum.axis = axis * box.axis.Transpose();

    koVec3 indexPoints[8];
    koVec3 cornerVecs[4];
    localFrustum.ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
    const koBounds bounds(-box.extents, box.extents);
    if (BoundsCullLocalFrustum(bounds, localFrustum, indexPoints, cornerVecs)) {
        return false;
    }

    IndexToRectangleOrder(indexPoints);
    if (LocalFrustumIntersectsBounds(indexPoints, bounds)) {
        return true;
    }

    koVec3 corners[8];
    BoxToPoints(localOrigin, box.extents, localAxis, corners);
    return LocalFrustumIntersectsFrustum(corners, true);
}

bool koFrustum::IntersectsFrustum(const koFrustum& frustum) const {
    koFrustum localFrustum2 = LocalFrustum(frustum);
    koVec3 indexPoints2[8];
    koVec3 cornerVecs2[4];
    localFrustum2.ToIndexPointsAndCornerVecs(indexPoints2, cornerVecs2);
    if (CullLocalFrustum(localFrustum2, indexPoints2, cornerVecs2)) {
        return false;
    }

    koFrustum localFrustum1 = frustum.LocalFrustum(*this);
    koVec3 indexPoints1[8];
    koVec3 cornerVecs1[4];
    localFrustum1.ToIndexPointsAndCornerVecs(indexPoints1, cornerVecs1);
    if (frustum.CullLocalFrustum(localFrustum1, indexPoints1, cornerVecs1)) {
        return false;
    }

    IndexToRectangleOrder(indexPoints2);
    // With a near distance of 0 the near rectangle shrinks to the apex and has no edges to test,
    // hence the flag.
    if (LocalFrustumIntersectsFrustum(indexPoints2, localFrustum2.nearDistance > 0.0f)) {
        return true;
    }

    IndexToRectangleOrder(indexPoints1);
    return frustum.LocalFrustumIntersectsFrustum(indexPoints1, localFrustum1.nearDistance > 0.0f);
}

bool koFrustum::IntersectsWinding(const koWinding& winding) const {
    const int numPoints = winding.GetNumPoints();
    koScratchArray<koVec3, SCRATCH_POINTS> localPoints(numPoints);
    koScratchArray<int, SCRATCH_POINTS> pointCull(numPoints);

    for (int i = 0; i < numPoints; i++) {
        localPoints[i] = axis * (winding[i].ToVec3() - origin);
    }
    // Besides rejecting the polygon, this call fills pointCull, which the edge loop below relies
    // on.
    if (CullLocalWinding(localPoints.Ptr(), numPoints, pointCull.Ptr())) {
        return false;
    }

    koPlane plane;
    winding.GetPlane(plane);

    koVec3 indexPoints[8];
    koVec3 cornerVecs[4];
    ToIndexPointsAndCornerVecs(indexPoints, cornerVecs);
    float min, max;
    AxisProjection(indexPoints, cornerVecs, plane.Normal(), min, max);
    // The frustum lies wholly on one side of the polygon's plane. This uses world-space points
    // because the plane is in world space.
    if (min + plane.d > 0.0f || max + plane.d < 0.0f) {
        return false;
    }

    // Polygon edges against the frustum.
    for (int i = 0; i < numPoints; i++) {
        const int j = (i + 1) % numPoints;
        // A shared bit puts both ends beyond the same frustum plane, so the edge cannot enter.
        // Bits 1 and 5 share 1 and are skipped, while 1 and 4 share none and are tested.
        if ((pointCull[i] & pointCull[j]) == 0) {
            if (LocalLineIntersection(localPoints[i], localPoints[j])) {
                return true;
            }
        }
    }

    // Frustum edges against the polygon.
    IndexToRectangleOrder(indexPoints);
    for (int i = 0; i < 4; i++) {
        if (winding.LineIntersection(plane, indexPoints[i], indexPoints[4 + i])) {
            return true;
        }
    }
    if (nearDistance > 0.0f) {
        for (int i = 0; i < 4; i++) {
            if (winding.LineIntersection(plane, indexPoints[i], indexPoints[(i + 1) & 3])) {
                return true;
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        if (winding.LineIntersection(plane, indexPoints[4 + i], indexPoints[4 + ((i + 1) & 3)])) {
            return true;
        }
    }
    // If no polygon edge meets the frustum, any contact would be a slice of the frustum lying
    // inside the polygon. The corners of that slice are frustum edges piercing the polygon, which
    // the loops above have ruled out.
    return false;
}
