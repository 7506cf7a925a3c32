#ifndef TW_LIBRARY_GEOMETRY_FRUSTUM_H
#define TW_LIBRARY_GEOMETRY_FRUSTUM_H

// Pyramid with its apex at `origin`, looking along axis[0] (axis[1] left,
// axis[2] up), cut by a near plane at nearDistance (0: none) and a far plane at
// farDistance, where the cross-section is 2 * leftExtent by 2 * upExtent.
// Shared by memory layout with the game module.
//
// Frustum space: a world point p has coordinates axis * (p - origin)
// (forward, left, up). A frustum is valid when farDistance > nearDistance.
//
// Corner orders: ToPoints gives the near rectangle, then the far one, each
// (+left,+up), (-left,+up), (-left,-up), (+left,-up). Index points take +up
// from bit 0, +left from bit 1 and the far plane from bit 2 of the index.
//
// Projection bounds are a koBounds in frustum terms: x the depth along the
// forward axis, y and z the position as a fraction (-1 .. 1) of the half-width
// and half-height of the cross-section at that depth.

#include <cstddef>

#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koBox;
class koSphere;
class koWinding;

class koFrustum {
public:
    koVec3 origin;
    koMat3 axis;
    float nearDistance;
    float farDistance;
    float leftExtent;
    float upExtent;
    float invFarDistance;

    koFrustum()
        : nearDistance(0.0f), farDistance(0.0f), leftExtent(0.0f), upExtent(0.0f), invFarDistance(0.0f) {
        origin.Zero();
        axis.Identity();
    }

    void SetApex(const koVec3& apex) { origin = apex; }
    void SetOrigin(const koVec3& apex) { origin = apex; }
    void SetAxes(const koMat3& ax) { axis = ax; }
    void SetAxis(const koMat3& ax) { axis = ax; }
    void SetDistances(float dNear, float dFar, float dLeft, float dUp) {
        nearDistance = dNear;
        farDistance = dFar;
        leftExtent = dLeft;
        upExtent = dUp;
        invFarDistance = 1.0f / dFar;
    }
    void SetSize(float dNear, float dFar, float dLeft, float dUp) { SetDistances(dNear, dFar, dLeft, dUp); }
    // Moves the far plane keeping the pyramid's angles.
    void RescaleFar(float dFar) {
        const float s = dFar / farDistance;
        leftExtent *= s;
        upExtent *= s;
        farDistance = dFar;
        invFarDistance = 1.0f / dFar;
    }
    void MoveFarDistance(float dFar) { RescaleFar(dFar); }
    bool HasDepth() const { return farDistance > nearDistance; }
    bool IsValid() const { return HasDepth(); }

    const koVec3& GetOrigin() const { return origin; }
    const koMat3& GetAxis() const { return axis; }
    float GetNearDistance() const { return nearDistance; }
    float GetFarDistance() const { return farDistance; }
    float GetLeft() const { return leftExtent; }
    float GetUp() const { return upExtent; }
    float GetLeftExtent() const { return leftExtent; }
    float GetUpExtent() const { return upExtent; }
    float GetInvFarDistance() const { return invFarDistance; }

    // Culling: true when the volume lies wholly outside one of the six planes.
    bool CullPoint(const koVec3& point) const;
    bool ContainsPoint(const koVec3& point) const { return !CullPoint(point); }
    bool CullLocalBox(const koVec3& localOrigin, const koVec3& extents, const koMat3& localAxis) const;
    bool CullBounds(const koBounds& bounds) const;
    bool CullBox(const koBox& box) const;
    bool CullSphere(const koSphere& sphere) const;
    bool CullLocalFrustum(const koFrustum& localFrustum, const koVec3 indexPoints[8],
                          const koVec3 cornerVecs[4]) const;
    bool CullFrustum(const koFrustum& frustum) const;
    bool BoundsCullLocalFrustum(const koBounds& bounds, const koFrustum& localFrustum,
                                const koVec3 indexPoints[8], const koVec3 cornerVecs[4]) const;
    // pointCull receives the six culling bits of every point.
    bool CullLocalWinding(const koVec3* points, int numPoints, int* pointCull) const;
    bool CullWinding(const koWinding& winding) const;

    bool LocalLineIntersection(const koVec3& start, const koVec3& end) const;
    bool LineIntersection(const koVec3& start, const koVec3& end) const;
    bool LocalRayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const;
    bool RayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const;
    bool LocalFrustumIntersectsFrustum(const koVec3 points[8], bool testFirstSide) const;
    bool LocalFrustumIntersectsBounds(const koVec3 points[8], const koBounds& bounds) const;

    // Smallest frustum from the projection origin that encloses the volume;
    // false (and an invalid frustum) when the origin is too close to it.
    bool FromProjection(const koBox& box, const koVec3& projectionOrigin, float dFar);
    bool FromProjection(const koBounds& bounds, const koVec3& projectionOrigin, float dFar);
    bool FromProjection(const koSphere& sphere, const koVec3& projectionOrigin, float dFar);

    // Pull the far plane to the far side of the volume; false (far plane one
    // unit beyond the near plane) when the volume lies before the near plane.
    bool ConstrainToBounds(const koBounds& bounds);
    bool ConstrainToBox(const koBox& box);
    bool ConstrainToSphere(const koSphere& sphere);
    bool ConstrainToFrustum(const koFrustum& frustum);

    // Planes relative to the apex: near, far, up, right, down, left.
    void ToPlanes(koPlane planes[6]) const;
    void ToPoints(koVec3 points[8]) const;
    void ToClippedPoints(const float fractions[4], koVec3 points[8]) const;
    void ToIndexPoints(koVec3 indexPoints[8]) const;
    void ToIndexPointsAndCornerVecs(koVec3 indexPoints[8], koVec3 cornerVecs[4]) const;

    // Intersection tests: true when the two share a point.
    bool IntersectsBounds(const koBounds& bounds) const;
    bool IntersectsBox(const koBox& box) const;
    bool IntersectsSphere(const koSphere& sphere) const;
    bool IntersectsFrustum(const koFrustum& frustum) const;
    bool IntersectsWinding(const koWinding& winding) const;

    // Extent along dir (not normalised) of the corners given by the two arrays,
    // which must belong to this frustum or one with the same axis.
    void AxisProjection(const koVec3 indexPoints[8], const koVec3 cornerVecs[4], const koVec3& dir,
                        float& min, float& max) const;
    void AxisProjection(const koVec3& dir, float& min, float& max) const;
    void AxisProjection(const koMat3& ax, koBounds& bounds) const;

    float PlaneDistance(const koPlane& plane) const;
    int PlaneSide(const koPlane& plane, float epsilon = 0.1f) const;

    // Projection bounds.
    void AddLocalLineToProjectionBoundsSetCull(const koVec3& start, const koVec3& end, int& startBits,
                                               int& endBits, koBounds& bounds) const;
    void AddLocalLineToProjectionBoundsUseCull(const koVec3& start, const koVec3& end, int startBits,
                                               int endBits, koBounds& bounds) const;
    bool BoundsRayIntersection(const koBounds& bounds, const koVec3& start, const koVec3& dir,
                               float& minFraction, float& maxFraction) const;
    bool ProjectionBounds(const koBox& box, koBounds& projection) const;
    bool ProjectionBounds(const koBounds& bounds, koBounds& projection) const;
    bool ProjectionBounds(const koSphere& sphere, koBounds& projection) const;
    bool ProjectionBounds(const koFrustum& frustum, koBounds& projection) const;
    bool ProjectionBounds(const koWinding& winding, koBounds& projection) const;

    // Clipped projection bounds.
    void ClipFrustumToBox(const koBox& box, float fractions[4], int faces[4]) const;
    bool ClipLine(const koVec3* localPoints, const koVec3* points, int first, int second, koVec3& start,
                  koVec3& end, int& startPlane, int& endPlane) const;
    bool ClippedProjectionBounds(const koFrustum& clippingFrustum, const koBox& box,
                                 koBounds& projection) const;

    // Frustum coordinates of a world point.
    koVec3 ToLocal(const koVec3& p) const { return axis * (p - origin); }
    // `frustum` expressed in this frustum's space.
    koFrustum LocalFrustum(const koFrustum& frustum) const;

private:
    static const int SCRATCH_POINTS = 32;

    // Lateral bits of the index point where a linear function with the rate a
    // along the left axis and b along the up axis is smallest.
    static int LateralIndex(float a, float b) {
        return (koMath::FloatSignBit(a) << 1) | koMath::FloatSignBit(b);
    }
    // Any bit other than the sign bit: -0 counts as zero.
    static bool NotZero(float f) { return (koMath::FloatBits(f) & 0x7FFFFFFFu) != 0; }
    // Side-plane bits (left 1, right 2, up 4, down 8), set when the point lies
    // beyond that plane or exactly on it with a negative zero.
    int SidePlaneBits(const koVec3& p) const {
        return koMath::FloatSignBit(leftExtent * p.x - farDistance * p.y) |
               (koMath::FloatSignBit(leftExtent * p.x + farDistance * p.y) << 1) |
               (koMath::FloatSignBit(upExtent * p.x - farDistance * p.z) << 2) |
               (koMath::FloatSignBit(upExtent * p.x + farDistance * p.z) << 3);
    }
    void AddSidePlaneCrossing(int plane, const koVec3& start, const koVec3& end, koBounds& bounds) const;
    // The same with the plane's values at both ends already known.
    void AddSidePlaneCrossing(int plane, const koVec3& start, const koVec3& end, float g1, float g2,
                              koBounds& bounds) const;
};

static_assert(sizeof(koFrustum) == 68, "koFrustum layout");
static_assert(offsetof(koFrustum, axis) == 12 && offsetof(koFrustum, nearDistance) == 48 &&
                  offsetof(koFrustum, invFarDistance) == 64,
              "koFrustum layout");

// Corners of a box given by centre, half-sizes and axes, in koBox::ToPoints order.
void BoxToPoints(const koVec3& center, const koVec3& extents, const koMat3& axis, koVec3 points[8]);

#endif
