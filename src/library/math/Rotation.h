#ifndef TW_LIBRARY_MATH_ROTATION_H
#define TW_LIBRARY_MATH_ROTATION_H

// Rotation by an angle in degrees about an axis line through an origin. The
// matrix is cached because one rotation is usually applied to many points;
// every change of the axis or the angle drops the cache. Shared by memory
// layout with the game module.

#include <cstddef>

#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koAngles;
class koQuat;
class koMat4;

class koRotation {
    friend class koAngles;
    friend class koQuat;
    friend class koCQuat;
    friend class koMat3;

public:
    // The cache starts invalid even when nothing else is set yet.
    koRotation() : axisCached(false) {}
    koRotation(const koVec3& rotationOrigin, const koVec3& rotationVec, float rotationAngle)
        : origin(rotationOrigin), vec(rotationVec), angle(rotationAngle), axisCached(false) {}

    void Set(const koVec3& rotationOrigin, const koVec3& rotationVec, float rotationAngle) {
        origin = rotationOrigin;
        vec = rotationVec;
        angle = rotationAngle;
        axisCached = false;
    }
    void SetOrigin(const koVec3& rotationOrigin) { origin = rotationOrigin; }
    // The axis is taken as unit length; nothing here normalises it.
    void SetVec(const koVec3& rotationVec) {
        vec = rotationVec;
        axisCached = false;
    }
    void SetVec(float x, float y, float z) {
        vec.Set(x, y, z);
        axisCached = false;
    }
    void SetAngle(float rotationAngle) {
        angle = rotationAngle;
        axisCached = false;
    }
    void Scale(float s) {
        angle *= s;
        axisCached = false;
    }
    void ReCalculateMatrix() {
        axisCached = false;
        ToMat3();
    }

    const koVec3& GetOrigin() const { return origin; }
    const koVec3& GetVec() const { return vec; }
    float GetAngle() const { return angle; }
    bool IsMatrixCached() const { return axisCached; }

    // The reverse rotation about the same axis line.
    koRotation operator-() const { return koRotation(origin, vec, -angle); }

    // point = (point - origin) * matrix + origin, row vector times matrix.
    void ApplyToPoint(koVec3& point) const {
        // The cache test stays inline: one rotation usually turns many points.
        const koMat3& m = axisCached ? axis : ToMat3();
        const koVec3 p = point - origin;
        // All three before the store, so that writing point cannot force the
        // matrix to be read again.
        const float x = p.x * m[0].x + p.y * m[1].x + p.z * m[2].x + origin.x;
        const float y = p.x * m[0].y + p.y * m[1].y + p.z * m[2].y + origin.y;
        const float z = p.x * m[0].z + p.y * m[1].z + p.z * m[2].z + origin.z;
        point.Set(x, y, z);
    }
    void RotatePoint(koVec3& point) const { ApplyToPoint(point); }
    koVec3 operator*(const koVec3& point) const {
        koVec3 result = point;
        ApplyToPoint(result);
        return result;
    }

    // Angle into (-180, 180] or [0, 360); whole turns leave the cache as it was.
    void Normalize180();
    void Normalize360();

    koAngles ToAngles() const;
    koQuat ToQuat() const;
    // The cached matrix, computed first when the cache is invalid.
    const koMat3& ToMat3() const;
    koMat4 ToMat4() const;
    // Axis times the angle in radians.
    koVec3 ToAngularVelocity() const;

private:
    koVec3 origin;
    koVec3 vec;
    float angle;
    mutable koMat3 axis;
    mutable bool axisCached;

    friend struct koRotationLayout;
};

// Offsets of the private fields, checked where they are visible.
struct koRotationLayout {
    static constexpr std::size_t originOffset = offsetof(koRotation, origin);
    static constexpr std::size_t vecOffset = offsetof(koRotation, vec);
    static constexpr std::size_t angleOffset = offsetof(koRotation, angle);
    static constexpr std::size_t axisOffset = offsetof(koRotation, axis);
    static constexpr std::size_t axisCachedOffset = offsetof(koRotation, axisCached);
};

static_assert(sizeof(koRotation) == 68, "koRotation layout");
static_assert(koRotationLayout::originOffset == 0 && koRotationLayout::vecOffset == 12 &&
                  koRotationLayout::angleOffset == 24 && koRotationLayout::axisOffset == 28 &&
                  koRotationLayout::axisCachedOffset == 64,
              "koRotation layout");

#endif
