/*
 * Holds pitch, yaw and roll in radians, with component-wise arithmetic, comparison and conversion
 * to vectors or a matrix. Arithmetic does not wrap its results, so callers bring them back into
 * range with NormalizeFull or NormalizeHalf, which change the object in place and return it for
 * chaining. Index and pointer access treat the fields as consecutive floats, so their order must
 * stay pitch, yaw, roll.
 */
#ifndef TW_LIBRARY_MATH_RADANGLES_H
#define TW_LIBRARY_MATH_RADANGLES_H

// Euler angles in radians: the conventions of koAngles without the degree
// factor. Positive pitch points forward downwards; yaw 0 looks along +x.

#include <cmath>

#include "library/math/Vector.h"

class koMat3;

class wyAngles {
public:
    float pitch;
    float yaw;
    // Positive roll drops the right side: with pitch and yaw 0, a roll of pi/2 gives a right
    // vector of (0, 0, -1).
    float roll;

    wyAngles() = default;
    constexpr wyAngles(float pitch_, float yaw_, float roll_) : pitch(pitch_), yaw(yaw_), roll(roll_) {}

    void Set(float pitch_, float yaw_, float roll_) {
        pitch = pitch_;
        yaw = yaw_;
        roll = roll_;
    }
    void Zero() { pitch = yaw = roll = 0.0f; }

    float operator[](int index) const { return (&pitch)[index]; }
    float& operator[](int index) { return (&pitch)[index]; }

    // Negates each angle by itself; once more than one angle is nonzero, this is in general not
    // the inverse rotation.
    wyAngles operator-() const { return wyAngles(-pitch, -yaw, -roll); }
    wyAngles operator+(const wyAngles& a) const {
        return wyAngles(pitch + a.pitch, yaw + a.yaw, roll + a.roll);
    }
    wyAngles operator-(const wyAngles& a) const {
        return wyAngles(pitch - a.pitch, yaw - a.yaw, roll - a.roll);
    }
    wyAngles operator*(float a) const { return wyAngles(pitch * a, yaw * a, roll * a); }
    wyAngles& operator+=(const wyAngles& a) {
        pitch += a.pitch;
        yaw += a.yaw;
        roll += a.roll;
        return *this;
    }
    wyAngles& operator-=(const wyAngles& a) {
        pitch -= a.pitch;
        yaw -= a.yaw;
        roll -= a.roll;
        return *this;
    }
    wyAngles& operator*=(float a) {
        pitch *= a;
        yaw *= a;
        roll *= a;
        return *this;
    }

    // Compares numbers, not orientations: a yaw of 0 and a yaw of 2pi are unequal until they are
    // normalised.
    bool Compare(const wyAngles& a) const { return pitch == a.pitch && yaw == a.yaw && roll == a.roll; }
    bool Compare(const wyAngles& a, float epsilon) const {
        return std::fabs(pitch - a.pitch) <= epsilon && std::fabs(yaw - a.yaw) <= epsilon &&
               std::fabs(roll - a.roll) <= epsilon;
    }
    bool operator==(const wyAngles& a) const { return Compare(a); }
    bool operator!=(const wyAngles& a) const { return !Compare(a); }

    // Every component into [0, 2pi); an exact -2pi becomes -0.
    wyAngles& NormalizeFull();
    // Every component into [-pi, pi].
    wyAngles& NormalizeHalf();

    // Writes each vector whose pointer is not null.
    void ToVectors(koVec3* forward, koVec3* right = nullptr, koVec3* up = nullptr) const;
    koVec3 ToForward() const;
    // Rows forward, left, up.
    koMat3& ToMat3(koMat3& mat) const;

    int GetDimension() const { return 3; }
    const float* ToFloatPtr() const { return &pitch; }
    float* ToFloatPtr() { return &pitch; }
};

static_assert(sizeof(wyAngles) == 12, "wyAngles layout");

#endif
