#ifndef TW_LIBRARY_MATH_PLUECKER_H
#define TW_LIBRARY_MATH_PLUECKER_H

// A 3D line in Pluecker coordinates. For the line from s to e:
// p0 = s.x*e.y - e.x*s.y, p1 = s.x*e.z - e.x*s.z, p2 = s.x - e.x,
// p3 = s.y*e.z - e.y*s.z, p4 = s.z - e.z, p5 = e.y - s.y,
// so (-p2, p5, -p4) is the direction e - s.

#include "library/math/Vector.h"

class koPlane;

class koPluecker {
public:
    float p[6];

    koPluecker() = default;
    constexpr koPluecker(float p1, float p2, float p3, float p4, float p5, float p6)
        : p{p1, p2, p3, p4, p5, p6} {}
    explicit koPluecker(const float* a) {
        for (int i = 0; i < 6; i++) {
            p[i] = a[i];
        }
    }
    koPluecker(const koVec3& start, const koVec3& end) { SetFromLine(start, end); }

    float operator[](int index) const { return p[index]; }
    float& operator[](int index) { return p[index]; }

    void Set(float p1, float p2, float p3, float p4, float p5, float p6) {
        p[0] = p1;
        p[1] = p2;
        p[2] = p3;
        p[3] = p4;
        p[4] = p5;
        p[5] = p6;
    }
    void Zero() { p[0] = p[1] = p[2] = p[3] = p[4] = p[5] = 0.0f; }

    bool Compare(const koPluecker& a) const {
        for (int i = 0; i < 6; i++) {
            if (p[i] != a.p[i])
                return false;
        }
        return true;
    }
    bool operator==(const koPluecker& a) const { return Compare(a); }
    bool operator!=(const koPluecker& a) const { return !Compare(a); }

    void SetFromLine(const koVec3& start, const koVec3& end) {
        p[0] = start.x * end.y - end.x * start.y;
        p[1] = start.x * end.z - end.x * start.z;
        p[2] = start.x - end.x;
        p[3] = start.y * end.z - end.y * start.z;
        p[4] = start.z - end.z;
        p[5] = end.y - start.y;
    }
    void FromLine(const koVec3& start, const koVec3& end) { SetFromLine(start, end); }

    void SetFromRay(const koVec3& start, const koVec3& dir) {
        p[0] = start.x * dir.y - dir.x * start.y;
        p[1] = start.x * dir.z - dir.x * start.z;
        p[2] = -dir.x;
        p[3] = start.y * dir.z - dir.y * start.z;
        p[4] = -dir.z;
        p[5] = dir.y;
    }
    void FromRay(const koVec3& start, const koVec3& dir) { SetFromRay(start, dir); }

    // Sign tells on which side one line passes the other; 0 when they meet or
    // are parallel.
    float PermutedDot(const koPluecker& a) const {
        return p[0] * a.p[4] + p[1] * a.p[5] + p[2] * a.p[3] + p[4] * a.p[0] + p[5] * a.p[1] + p[3] * a.p[2];
    }
    float operator*(const koPluecker& a) const { return PermutedDot(a); }

    // (-p2, p5, -p4): the direction of the line.
    koVec3 Direction() const { return koVec3(-p[2], p[5], -p[4]); }

    // Line common to two planes; false for parallel planes, all six still written.
    bool FromPlanes(const koPlane& p1, const koPlane& p2);
    // Squared distance between two lines; -1 for parallel lines.
    float Distance3DSqr(const koPluecker& a) const;

    int GetDimension() const { return 6; }
    const float* ToFloatPtr() const { return p; }
    float* ToFloatPtr() { return p; }
    const char* ToString(int precision = 2) const;
};

static_assert(sizeof(koPluecker) == 24, "koPluecker layout");

extern const koPluecker pluecker_origin;

#endif
