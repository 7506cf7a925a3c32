#ifndef TW_LIBRARY_GEOMETRY_BOUNDS_H
#define TW_LIBRARY_GEOMETRY_BOUNDS_H

// Axis-aligned box: the minimum corner, then the maximum corner. Shared by
// memory layout with the game module. Cleared bounds hold +INFINITY as the
// minimum and -INFINITY as the maximum, so the first point added sets both.
//
// Corner i takes x from limit[(i ^ (i >> 1)) & 1], y from limit[(i >> 1) & 1]
// and z from limit[(i >> 2) & 1]: corners 0-3 run around the bottom face and
// corner i + 4 lies above corner i.

#include <cstddef>

#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koRotation;

class koBounds {
public:
    koVec3 limit[2];

    koBounds() = default;
    constexpr koBounds(const koVec3& mins, const koVec3& maxs) : limit{mins, maxs} {}
    explicit constexpr koBounds(const koVec3& point) : limit{point, point} {}

    const koVec3& operator[](int index) const { return limit[index]; }
    koVec3& operator[](int index) { return limit[index]; }

    koBounds operator+(const koVec3& t) const { return koBounds(limit[0] + t, limit[1] + t); }
    koBounds& operator+=(const koVec3& t) {
        limit[0] += t;
        limit[1] += t;
        return *this;
    }
    // Bounds of the rotated box (about the coordinate origin).
    koBounds operator*(const koMat3& r) const {
        koBounds b;
        b.FromTransformedBounds(*this, vec3_origin, r);
        return b;
    }
    koBounds& operator*=(const koMat3& r) {
        FromTransformedBounds(*this, vec3_origin, r);
        return *this;
    }
    // Union and intersection.
    koBounds operator+(const koBounds& a) const {
        koBounds b = *this;
        b.MergeBounds(a);
        return b;
    }
    koBounds& operator+=(const koBounds& a) {
        MergeBounds(a);
        return *this;
    }
    koBounds operator-(const koBounds& a) const {
        return koBounds(koVec3(Max(limit[0].x, a.limit[0].x), Max(limit[0].y, a.limit[0].y),
                               Max(limit[0].z, a.limit[0].z)),
                        koVec3(Min(limit[1].x, a.limit[1].x), Min(limit[1].y, a.limit[1].y),
                               Min(limit[1].z, a.limit[1].z)));
    }

    bool Compare(const koBounds& a) const {
        return limit[0].Compare(a.limit[0]) && limit[1].Compare(a.limit[1]);
    }
    bool Compare(const koBounds& a, float epsilon) const {
        return limit[0].Compare(a.limit[0], epsilon) && limit[1].Compare(a.limit[1], epsilon);
    }
    bool operator==(const koBounds& a) const { return Compare(a); }
    bool operator!=(const koBounds& a) const { return !Compare(a); }

    void SetEmpty() {
        limit[0].Set(koMath::INFINITY, koMath::INFINITY, koMath::INFINITY);
        limit[1].Set(-koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY);
    }
    void Clear() { SetEmpty(); }
    void Zero() { limit[0].Zero(), limit[1].Zero(); }
    // True when any axis is inverted.
    bool IsCleared() const {
        return limit[0].x > limit[1].x || limit[0].y > limit[1].y || limit[0].z > limit[1].z;
    }

    koVec3 Center() const { return (limit[0] + limit[1]) * 0.5f; }
    koVec3 GetCenter() const { return Center(); }
    float Volume() const {
        if (limit[0].x >= limit[1].x || limit[0].y >= limit[1].y || limit[0].z >= limit[1].z) {
            return 0.0f;
        }
        return (limit[1].x - limit[0].x) * (limit[1].y - limit[0].y) * (limit[1].z - limit[0].z);
    }
    float GetVolume() const { return Volume(); }

    // True when any of the six floats changed; an equal value is no change.
    bool MergeBounds(const koBounds& a) {
        bool changed = false;
        for (int i = 0; i < 3; i++) {
            if (a.limit[0][i] < limit[0][i]) {
                limit[0][i] = a.limit[0][i];
                changed = true;
            }
            if (a.limit[1][i] > limit[1][i]) {
                limit[1][i] = a.limit[1][i];
                changed = true;
            }
        }
        return changed;
    }
    bool AddBounds(const koBounds& a) { return MergeBounds(a); }
    bool AddPoint(const koVec3& v);

    void TranslateSelf(const koVec3& t) { *this += t; }
    // Grows every side outwards by d.
    void ExpandSelf(float d) {
        limit[0] -= koVec3(d, d, d);
        limit[1] += koVec3(d, d, d);
    }
    koBounds Expand(float d) const {
        koBounds b = *this;
        b.ExpandSelf(d);
        return b;
    }
    // Faces included.
    bool ContainsPoint(const koVec3& p) const {
        return p.x >= limit[0].x && p.y >= limit[0].y && p.z >= limit[0].z && p.x <= limit[1].x &&
               p.y <= limit[1].y && p.z <= limit[1].z;
    }
    // Touching counts.
    bool IntersectsBounds(const koBounds& a) const {
        return !(a.limit[1].x < limit[0].x || a.limit[1].y < limit[0].y || a.limit[1].z < limit[0].z ||
                 a.limit[0].x > limit[1].x || a.limit[0].y > limit[1].y || a.limit[0].z > limit[1].z);
    }

    float GetRadius() const;
    float GetRadius(const koVec3& center) const;

    float PlaneDistance(const koPlane& plane) const;
    int PlaneSide(const koPlane& plane, float epsilon = 0.1f) const;
    float ShortestDistance(const koVec3& point) const;

    bool LineIntersection(const koVec3& start, const koVec3& end) const;
    bool RayIntersection(const koVec3& start, const koVec3& dir, float& scale) const;

    koVec3 FindEdgePoint(const koVec3& start, const koVec3& dir) const;
    koVec3 FindEdgePoint(const koVec3& dir) const;
    koVec3 FindVectorToEdge(const koVec3& start, const koVec3& dir) const;
    koVec3 FindVectorToEdge(const koVec3& dir) const;

    // `bounds` is read before anything is written, so it may be *this.
    void FromTransformedBounds(const koBounds& bounds, const koVec3& origin, const koMat3& axis);
    void FromPoints(const koVec3* points, int numPoints);
    void FromPointTranslation(const koVec3& point, const koVec3& translation);
    void FromBoundsTranslation(const koBounds& bounds, const koVec3& origin, const koMat3& axis,
                               const koVec3& translation);
    void FromPointRotation(const koVec3& point, const koRotation& rotation);
    void FromBoundsRotation(const koBounds& bounds, const koVec3& origin, const koMat3& axis,
                            const koRotation& rotation);

    void ToPoints(koVec3 points[8]) const;

    const float* ToFloatPtr() const { return &limit[0].x; }
    float* ToFloatPtr() { return &limit[0].x; }

private:
    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
};

static_assert(sizeof(koBounds) == 24, "koBounds layout");
static_assert(offsetof(koBounds, limit) == 0, "koBounds layout");

extern const koBounds bounds_zero;

// Exact bounds of the arc one point sweeps for a rotation of less than a half turn.
koBounds BoundsForPointRotation(const koVec3& start, const koRotation& rotation);

#endif
