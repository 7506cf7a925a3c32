#ifndef TW_LIBRARY_GEOMETRY_BOX_H
#define TW_LIBRARY_GEOMETRY_BOX_H

// Oriented box: centre, half-sizes and orthonormal axes (as the rows of
// `axis`). Shared by memory layout with the game module. A negative first
// extent marks an empty box for AddPoint and AddBox.
//
// Corner i = center +- extents[0]*axis[0] +- extents[1]*axis[1] +- extents[2]*axis[2]
// with the signs of the bounds corner numbering: + on axis 0 for corners 1, 2,
// 5, 6; on axis 1 for 2, 3, 6, 7; on axis 2 for 4 to 7.

#include <cmath>
#include <cstddef>

#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koRotation;

class koBox {
public:
    koVec3 center;
    koVec3 extents;
    koMat3 axis;

    koBox() = default;
    koBox(const koVec3& center_, const koVec3& extents_, const koMat3& axis_)
        : center(center_), extents(extents_), axis(axis_) {}
    explicit koBox(const koVec3& point) : center(point), extents(0.0f, 0.0f, 0.0f), axis(mat3_identity) {}
    explicit koBox(const koBounds& bounds)
        : center((bounds.limit[0] + bounds.limit[1]) * 0.5f), axis(mat3_identity) {
        extents = bounds.limit[1] - center;
    }
    koBox(const koBounds& bounds, const koVec3& origin, const koMat3& axis_) : axis(axis_) {
        const koVec3 m = (bounds.limit[0] + bounds.limit[1]) * 0.5f;
        center = m * axis_ + origin;
        extents = bounds.limit[1] - m;
    }

    koBox operator+(const koVec3& t) const { return koBox(center + t, extents, axis); }
    koBox& operator+=(const koVec3& t) {
        center += t;
        return *this;
    }
    // Rotates the box about the coordinate origin.
    koBox operator*(const koMat3& r) const { return koBox(center * r, extents, axis * r); }
    koBox& operator*=(const koMat3& r) {
        center *= r;
        axis *= r;
        return *this;
    }

    bool Compare(const koBox& a) const {
        return center.Compare(a.center) && extents.Compare(a.extents) && axis.Compare(a.axis);
    }
    bool Compare(const koBox& a, float epsilon) const {
        return center.Compare(a.center, epsilon) && extents.Compare(a.extents, epsilon) &&
               axis.Compare(a.axis, epsilon);
    }
    bool operator==(const koBox& a) const { return Compare(a); }
    bool operator!=(const koBox& a) const { return !Compare(a); }

    void Clear() {
        center.Zero();
        extents.Set(-koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY);
        axis.Identity();
    }
    void Zero() {
        center.Zero();
        extents.Zero();
        axis.Identity();
    }
    bool IsCleared() const { return extents[0] < 0.0f; }

    const koVec3& GetCenter() const { return center; }
    const koVec3& GetExtents() const { return extents; }
    const koMat3& GetAxis() const { return axis; }
    float GetVolume() const { return extents[0] * extents[1] * extents[2] * 8.0f; }

    void TranslateSelf(const koVec3& t) { center += t; }
    void RotateSelf(const koMat3& r) { *this *= r; }

    // Faces included.
    bool ContainsPoint(const koVec3& p) const {
        const koVec3 lp = p - center;
        return std::fabs(lp * axis[0]) <= extents[0] && std::fabs(lp * axis[1]) <= extents[1] &&
               std::fabs(lp * axis[2]) <= extents[2];
    }

    // Interval of the box along dir (not normalised).
    void ProjectOntoAxis(const koVec3& dir, float& min, float& max) const {
        const float d = center * dir;
        const float r = std::fabs(axis[0] * dir) * extents[0] + std::fabs(axis[1] * dir) * extents[1] +
                        std::fabs(axis[2] * dir) * extents[2];
        min = d - r;
        max = d + r;
    }
    void ProjectOntoAxes(const koMat3& ax, koBounds& bounds) const {
        for (int k = 0; k < 3; k++) {
            ProjectOntoAxis(ax[k], bounds.limit[0][k], bounds.limit[1][k]);
        }
    }

    bool AddPoint(const koVec3& v);
    bool AddBox(const koBox& a);

    float PlaneDistance(const koPlane& plane) const;
    int PlaneSide(const koPlane& plane, float epsilon = 0.1f) const;

    bool IntersectsBox(const koBox& a) const;
    bool LineIntersection(const koVec3& start, const koVec3& end) const;
    bool RayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const;

    void FromPoints(const koVec3* points, int numPoints);
    // The sweeps are not supported by the oriented box and leave it unchanged.
    void FromPointTranslation(const koVec3& point, const koVec3& translation);
    void FromBoxTranslation(const koBox& box, const koVec3& translation);
    void FromPointRotation(const koVec3& point, const koRotation& rotation);
    void FromBoxRotation(const koBox& box, const koRotation& rotation);

    void ToPoints(koVec3 points[8]) const;

    // Corners of the outline seen from a point or along a direction, in order;
    // 0, 4 or 6 of them.
    int GetProjectionSilhouetteVerts(const koVec3& projectionOrigin, koVec3 silVerts[6]) const;
    int GetParallelProjectionSilhouetteVerts(const koVec3& projectionDir, koVec3 silVerts[6]) const;
};

static_assert(sizeof(koBox) == 60, "koBox layout");
static_assert(offsetof(koBox, extents) == 12 && offsetof(koBox, axis) == 24, "koBox layout");

extern const koBox box_zero;

#endif
