/*
 * Holds three angles as adjacent floats, with componentwise arithmetic, comparison and clamping
 * inline and the conversions declared for the source file. Indexing and the float pointers walk
 * from the first field across the other two, so the field order and the absence of padding are
 * part of the contract. None of the arithmetic wraps; callers normalize when they need a standard
 * range.
 */
#ifndef TW_LIBRARY_MATH_ANGLES_H
#define TW_LIBRARY_MATH_ANGLES_H

// Euler angles in degrees: pitch (positive tilts the forward vector down),
// yaw (about +z, from +x towards +y) and roll (about the forward axis).
// Shared by memory layout with the game module.

#include <cmath>
#include <cstddef>

#include "library/math/Vector.h"

// Declarations suffice for the return types below; code calling those conversions must include the
// matching header.
class koQuat;
class koRotation;
class koMat3;
class koMat4;

// Component indices of koAngles.
enum { PITCH = 0, YAW = 1, ROLL = 2 };

class koAngles {
public:
    float pitch;
    float yaw;
    float roll;

    // Leaves the fields uninitialized; use Zero or Set before reading them.
    koAngles() = default;
    constexpr koAngles(float pitch_, float yaw_, float roll_) : pitch(pitch_), yaw(yaw_), roll(roll_) {}
    explicit constexpr koAngles(const koVec3& v) : pitch(v.x), yaw(v.y), roll(v.z) {}

    void Set(float pitch_, float yaw_, float roll_) {
        pitch = pitch_;
        yaw = yaw_;
        roll = roll_;
    }
    koAngles& Zero() {
        pitch = yaw = roll = 0.0f;
        return *this;
    }

    // Steps from pitch to its neighbours, so index must be 0 to 2; it is not checked.
    float operator[](int index) const { return (&pitch)[index]; }
    float& operator[](int index) { return (&pitch)[index]; }

    koAngles operator-() const { return koAngles(-pitch, -yaw, -roll); }
    koAngles operator+(const koAngles& a) const { return koAngles(pitch + a.pitch, yaw + a.yaw, roll + a.roll); }
    koAngles operator-(const koAngles& a) const { return koAngles(pitch - a.pitch, yaw - a.yaw, roll - a.roll); }
    koAngles operator*(float a) const { return koAngles(pitch * a, yaw * a, roll * a); }
    // One division and three products; dividing by zero yields infinities or NaN instead of
    // failing.
    koAngles operator/(float a) const {
        const float inv = 1.0f / a;
        return koAngles(pitch * inv, yaw * inv, roll * inv);
    }
    friend koAngles operator*(float a, const koAngles& b) { return b * a; }
    koAngles& operator+=(const koAngles& a) { return *this = *this + a; }
    koAngles& operator-=(const koAngles& a) { return *this = *this - a; }
    koAngles& operator*=(float a) { return *this = *this * a; }
    koAngles& operator/=(float a) { return *this = *this / a; }

    // Exact and without wrapping, so 0 and 360 differ, and a NaN component makes the result false.
    bool Compare(const koAngles& a) const { return pitch == a.pitch && yaw == a.yaw && roll == a.roll; }
    // The tolerance is inclusive and applies to each component on its own. Differences are not
    // taken round the circle: 359.9 and 0 are 359.9 apart.
    bool Compare(const koAngles& a, float epsilon) const {
        return std::fabs(pitch - a.pitch) <= epsilon && std::fabs(yaw - a.yaw) <= epsilon &&
               std::fabs(roll - a.roll) <= epsilon;
    }
    bool operator==(const koAngles& a) const { return Compare(a); }
    bool operator!=(const koAngles& a) const { return !Compare(a); }

    // Each component into [0, 360) and (-180, 180] respectively.
    koAngles& Normalize360();
    koAngles& Normalize180();

    // Limits each component as a plain number, so bounds across the wrap, such as 350 to 10, do
    // not describe a range. Normalize first if the angles may be whole turns out.
    void Clamp(const koAngles& min, const koAngles& max) {
        for (int i = 0; i < 3; i++) {
            if ((*this)[i] < min[i]) {
                (*this)[i] = min[i];
            } else if ((*this)[i] > max[i]) {
                (*this)[i] = max[i];
            }
        }
    }

    int GetDimension() const { return 3; }

    // Any of the pointers may be null.
    void ToVectors(koVec3* forward, koVec3* right = nullptr, koVec3* up = nullptr) const;
    koVec3 ToForward() const;
    // Rows: forward, left, up.
    koMat3 ToMat3() const;
    // Fills the caller's matrix and returns a reference to that same matrix.
    koMat3& ToMat3(koMat3& mat) const;
    koMat4 ToMat4() const;
    koQuat ToQuat() const;
    koRotation ToRotation() const;
    koVec3 ToAngularVelocity() const;
    // Points at pitch, yaw and roll in that order, and is valid only as long as this object.
    const float* ToFloatPtr() const { return &pitch; }
    float* ToFloatPtr() { return &pitch; }
    const char* ToString(int precision = 2) const;
};

// Guards the layout that operator[] and ToFloatPtr rely on; adding, reordering or widening a field
// stops the build here.
static_assert(sizeof(koAngles) == 12, "koAngles layout");
static_assert(offsetof(koAngles, pitch) == 0 && offsetof(koAngles, yaw) == 4 && offsetof(koAngles, roll) == 8,
              "koAngles layout");

extern const koAngles ang_zero;

#endif
