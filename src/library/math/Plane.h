#ifndef TW_LIBRARY_MATH_PLANE_H
#define TW_LIBRARY_MATH_PLANE_H

// Plane a*x + b*y + c*z + d = 0; the signed distance normal . p + d is positive
// in front. Shared by memory layout with the game module.

#include <cstddef>

#include "library/math/Vector.h"

// Answer of every plane-side test of the math and geometry libraries.
enum planeSide_t { PS_FRONT = 0, PS_BACK = 1, PS_ON = 2, PS_CROSS = 3 };

// Result of koPlane::Type; codes below PT_NO_X are axial.
enum planeType_t {
    PT_POS_X = 0,
    PT_POS_Y = 1,
    PT_POS_Z = 2,
    PT_NEG_X = 3,
    PT_NEG_Y = 4,
    PT_NEG_Z = 5,
    PT_NO_X = 6,
    PT_NO_Y = 7,
    PT_NO_Z = 8,
    PT_OBLIQUE = 9
};

class koPlane {
public:
    float a;
    float b;
    float c;
    float d;

    koPlane() = default;
    constexpr koPlane(float a_, float b_, float c_, float d_) : a(a_), b(b_), c(c_), d(d_) {}
    constexpr koPlane(const koVec3& normal, float d_) : a(normal.x), b(normal.y), c(normal.z), d(d_) {}

    float operator[](int index) const { return (&a)[index]; }
    float& operator[](int index) { return (&a)[index]; }

    // Same plane, opposite front.
    koPlane operator-() const { return koPlane(-a, -b, -c, -d); }

    bool Compare(const koPlane& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
    bool operator==(const koPlane& p) const { return Compare(p); }
    bool operator!=(const koPlane& p) const { return !Compare(p); }

    void Set(float a_, float b_, float c_, float d_) {
        a = a_;
        b = b_;
        c = c_;
        d = d_;
    }
    void Zero() { a = b = c = d = 0.0f; }
    void SetNormal(const koVec3& normal) {
        a = normal.x;
        b = normal.y;
        c = normal.z;
    }
    const koVec3& Normal() const { return *reinterpret_cast<const koVec3*>(&a); }
    koVec3& Normal() { return *reinterpret_cast<koVec3*>(&a); }
    float D() const { return d; }
    void SetD(float d_) { d = d_; }
    // Distance of the plane from the origin along its normal.
    float Dist() const { return -d; }
    void SetDist(float dist) { d = -dist; }

    float SignedDistance(const koVec3& v) const { return a * v.x + b * v.y + c * v.z + d; }
    float Distance(const koVec3& v) const { return SignedDistance(v); }

    // A distance of exactly +-epsilon counts as on the plane.
    planeSide_t SideOfPoint(const koVec3& v, float epsilon = 0.0f) const {
        const float dist = SignedDistance(v);
        if (dist > epsilon) {
            return PS_FRONT;
        }
        if (dist < -epsilon) {
            return PS_BACK;
        }
        return PS_ON;
    }
    planeSide_t Side(const koVec3& v, float epsilon = 0.0f) const { return SideOfPoint(v, epsilon); }

    void SnapAxialNormal() { Normal().SnapAxialNormal(); }

    // Returns the former length of the normal; a zero normal stays zero (and is
    // then snapped to (0, 0, -1) with fixDegenerate). d is not changed.
    float MakeUnit(bool fixDegenerate = true) {
        const float length = Normal().MakeUnit();
        if (fixDegenerate) {
            SnapAxialNormal();
        }
        return length;
    }
    float Normalize(bool fixDegenerate = true) { return MakeUnit(fixDegenerate); }

    // False for coincident or collinear points; d is then left unchanged.
    bool SetFromPoints(const koVec3& p1, const koVec3& p2, const koVec3& p3, bool fixDegenerate = true) {
        Normal() = (p1 - p2).Cross(p3 - p2);
        if (MakeUnit(fixDegenerate) == 0.0f) {
            return false;
        }
        d = -(Normal() * p2);
        return true;
    }
    bool FromPoints(const koVec3& p1, const koVec3& p2, const koVec3& p3, bool fixDegenerate = true) {
        return SetFromPoints(p1, p2, p3, fixDegenerate);
    }

    void PassThrough(const koVec3& p) { d = -(Normal() * p); }
    void FitThroughPoint(const koVec3& p) { PassThrough(p); }

    // The crossing point is start + scale * dir; false (scale untouched) for a
    // ray parallel to the plane.
    bool IntersectRay(const koVec3& start, const koVec3& dir, float& scale) const {
        const float den = Normal() * dir;
        if (den == 0.0f) {
            return false;
        }
        scale = -(SignedDistance(start) / den);
        return true;
    }
    bool RayIntersection(const koVec3& start, const koVec3& dir, float& scale) const {
        return IntersectRay(start, dir, scale);
    }

    int Type() const;
    bool IsAxial() const { return Type() < PT_NO_X; }
    // Fits z = f(x, y) through the points; false leaves the plane unchanged.
    bool HeightFit(const koVec3* points, int numPoints);
    // Line common to both planes; start is its point nearest the origin and dir
    // is not normalised. False (outputs untouched) for (nearly) parallel planes.
    bool PlaneIntersection(const koPlane& plane, koVec3& start, koVec3& dir) const;

    int GetDimension() const { return 4; }
    const koVec4& ToVec4() const { return *reinterpret_cast<const koVec4*>(&a); }
    koVec4& ToVec4() { return *reinterpret_cast<koVec4*>(&a); }
    const float* ToFloatPtr() const { return &a; }
    float* ToFloatPtr() { return &a; }
    const char* ToString(int precision = 2) const;
};

static_assert(sizeof(koPlane) == 16, "koPlane layout");
static_assert(offsetof(koPlane, d) == 12, "koPlane layout");

extern const koPlane plane_origin;

#endif
