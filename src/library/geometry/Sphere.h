#ifndef TW_LIBRARY_GEOMETRY_SPHERE_H
#define TW_LIBRARY_GEOMETRY_SPHERE_H

// Bounding sphere: centre and radius. Shared by memory layout with the game
// module; nothing checks that the radius is not negative.

#include <cstddef>

#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koSphere {
public:
    koVec3 origin;
    float radius;

    koSphere() = default;
    explicit koSphere(const koVec3& point) : origin(point), radius(0.0f) {}
    koSphere(const koVec3& point, float r) : origin(point), radius(r) {}

    bool Compare(const koSphere& a) const { return origin.Compare(a.origin) && radius == a.radius; }
    bool operator==(const koSphere& a) const { return Compare(a); }
    bool operator!=(const koSphere& a) const { return !Compare(a); }

    void Zero() {
        origin.Zero();
        radius = 0.0f;
    }
    void SetOrigin(const koVec3& o) { origin = o; }
    void SetRadius(float r) { radius = r; }
    const koVec3& GetOrigin() const { return origin; }
    float GetRadius() const { return radius; }

    // Faces included.
    bool ContainsPoint(const koVec3& p) const { return (p - origin).LengthSqr() <= radius * radius; }

    float PlaneDistance(const koPlane& plane) const;
    int PlaneSide(const koPlane& plane, float epsilon = 0.1f) const;

    // Touching does not count.
    bool LineIntersection(const koVec3& start, const koVec3& end) const;
    // scale1 is the exit and scale2 the entry parameter along dir; both are
    // left untouched when the line misses.
    bool RayIntersection(const koVec3& start, const koVec3& dir, float& scale1, float& scale2) const;

    void FromPoints(const koVec3* points, int numPoints);
};

static_assert(sizeof(koSphere) == 16, "koSphere layout");
static_assert(offsetof(koSphere, radius) == 12, "koSphere layout");

extern const koSphere sphere_zero;

#endif
