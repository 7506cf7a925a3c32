/*
 * Provides rotation arithmetic on four floats, plus a three-float form that leaves out w. Products
 * chain rotations and turn vectors on the assumption of unit length, which sums and scalings in
 * general do not keep and Normalize restores. A koCQuat becomes a full quaternion again through
 * ToQuat, which rebuilds w with CalcW. Index access, ToFloatPtr and ToVec3 treat the members as
 * consecutive floats, so their order must stay x, y, z, w.
 */
#ifndef TW_LIBRARY_MATH_QUAT_H
#define TW_LIBRARY_MATH_QUAT_H

// Rotation quaternion (x, y, z vector part, w scalar part) and its compressed
// form with the scalar part rebuilt as non-negative. Both are shared by memory
// layout with the game module.

#include <cmath>
#include <cstddef>

#include "library/math/Vector.h"

class koAngles;
class koRotation;
class koMat3;
class koMat4;
class koCQuat;

class koQuat {
public:
    float x;
    float y;
    float z;
    float w;

    // Leaves the members unset when a koQuat is declared without an initialiser; it does not give
    // the identity 0, 0, 0, 1.
    koQuat() = default;
    constexpr koQuat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    void Set(float x_, float y_, float z_, float w_) {
        x = x_;
        y = y_;
        z = z_;
        w = w_;
    }

    float operator[](int index) const { return (&x)[index]; }
    float& operator[](int index) { return (&x)[index]; }

    // Flips all four components, which is still the same rotation; the reverse rotation comes from
    // Inverse, which keeps w.
    koQuat operator-() const { return koQuat(-x, -y, -z, -w); }
    koQuat operator+(const koQuat& a) const { return koQuat(x + a.x, y + a.y, z + a.z, w + a.w); }
    koQuat operator-(const koQuat& a) const { return koQuat(x - a.x, y - a.y, z - a.z, w - a.w); }
    koQuat operator*(float a) const { return koQuat(x * a, y * a, z * a, w * a); }
    friend koQuat operator*(float a, const koQuat& b) { return b * a; }
    // Hamilton product.
    koQuat operator*(const koQuat& a) const {
        // With the row-vector convention used below, (p * q) * v turns v by p first and then by q,
        // so the order of the operands matters.
        return koQuat(w * a.x + x * a.w + y * a.z - z * a.y, w * a.y + y * a.w + z * a.x - x * a.z,
                      w * a.z + z * a.w + x * a.y - y * a.x, w * a.w - x * a.x - y * a.y - z * a.z);
    }
    // Turns v with the quaternion's matrix in the row-vector convention:
    // the same as v * ToMat3().
    koVec3 operator*(const koVec3& v) const {
        // Doubling first puts the factor 2 of the matrix terms into each product, so xx is 2 * x *
        // x. For a quarter turn about z, with z = w = 0.7071, zz and wz are both 1 and the vector
        // (1, 0, 0) becomes (0, -1, 0).
        const float x2 = x + x, y2 = y + y, z2 = z + z;
        const float xx = x * x2, xy = x * y2, xz = x * z2;
        const float yy = y * y2, yz = y * z2, zz = z * z2;
        const float wx = w * x2, wy = w * y2, wz = w * z2;
        return koVec3(v.x * (1.0f - (yy + zz)) + v.y * (xy + wz) + v.z * (xz - wy),
                      v.x * (xy - wz) + v.y * (1.0f - (xx + zz)) + v.z * (yz + wx),
                      v.x * (xz + wy) + v.y * (yz - wx) + v.z * (1.0f - (xx + yy)));
    }
    koQuat& operator+=(const koQuat& a) {
        x += a.x;
        y += a.y;
        z += a.z;
        w += a.w;
        return *this;
    }
    koQuat& operator-=(const koQuat& a) {
        x -= a.x;
        y -= a.y;
        z -= a.z;
        w -= a.w;
        return *this;
    }
    koQuat& operator*=(float a) {
        x *= a;
        y *= a;
        z *= a;
        w *= a;
        return *this;
    }
    koQuat& operator*=(const koQuat& a) {
        *this = *this * a;
        return *this;
    }

    // Matches components, not rotations: q and -q turn a vector alike but compare unequal.
    bool Compare(const koQuat& a) const { return x == a.x && y == a.y && z == a.z && w == a.w; }
    bool Compare(const koQuat& a, float epsilon) const {
        return std::fabs(x - a.x) <= epsilon && std::fabs(y - a.y) <= epsilon &&
               std::fabs(z - a.z) <= epsilon && std::fabs(w - a.w) <= epsilon;
    }
    bool operator==(const koQuat& a) const { return Compare(a); }
    bool operator!=(const koQuat& a) const { return !Compare(a); }

    // Conjugate: the inverse rotation of a unit quaternion.
    koQuat Inverse() const { return koQuat(-x, -y, -z, w); }
    float Length() const { return koMath::Sqrt(x * x + y * y + z * z + w * w); }
    koQuat& Normalize() {
        const float sqrLength = x * x + y * y + z * z + w * w;
        // A zero quaternion has no direction, so it is left at zero instead of being scaled by the
        // inverse root of 0.
        if (sqrLength != 0.0f) {
            *this *= koMath::InvSqrt(sqrLength);
        }
        return *this;
    }
    // Non-negative w of a unit quaternion from its vector part.
    float CalcW() const { return std::sqrt(std::fabs(1.0f - (x * x + y * y + z * z))); }

    int GetDimension() const { return 4; }
    // The reference aliases x, y and z, so writing through the non-const form changes this
    // quaternion and leaves w alone.
    const koVec3& ToVec3() const { return *reinterpret_cast<const koVec3*>(this); }
    koVec3& ToVec3() { return *reinterpret_cast<koVec3*>(this); }
    const float* ToFloatPtr() const { return &x; }
    float* ToFloatPtr() { return &x; }

    koAngles ToAngles() const;
    koRotation ToRotation() const;
    koMat3 ToMat3() const;
    koMat4 ToMat4() const;
    koCQuat ToCQuat() const;
    // Unit axis times half the rotation angle, radians.
    koVec3 ToAngularVelocity() const;
    const char* ToString(int precision = 2) const;

    // Sets this quaternion to the interpolation along the shorter arc.
    koQuat& Slerp(const koQuat& from, const koQuat& to, float t);
};

static_assert(sizeof(koQuat) == 16, "koQuat layout");

class koCQuat {
public:
    float x;
    float y;
    float z;

    koCQuat() = default;
    constexpr koCQuat(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    void Set(float x_, float y_, float z_) {
        x = x_;
        y = y_;
        z = z_;
    }

    float operator[](int index) const { return (&x)[index]; }
    float& operator[](int index) { return (&x)[index]; }

    bool Compare(const koCQuat& a) const { return x == a.x && y == a.y && z == a.z; }
    bool Compare(const koCQuat& a, float epsilon) const {
        return std::fabs(x - a.x) <= epsilon && std::fabs(y - a.y) <= epsilon &&
               std::fabs(z - a.z) <= epsilon;
    }
    bool operator==(const koCQuat& a) const { return Compare(a); }
    bool operator!=(const koCQuat& a) const { return !Compare(a); }

    // The rebuilt w is never negative.
    float CalcW() const {
        // Rounding can lift the squared vector part slightly above 1; fabs keeps the value under
        // the root from going negative. Multiplying v by its inverse root gives the root itself:
        // for (0.6, 0, 0), v is 0.64 and w is 0.64 * 1.25 = 0.8.
        const float v = std::fabs(1.0f - (x * x + y * y + z * z));
        return v * koMath::InvSqrt(v);
    }
    // The sign of w is not stored, so a rotation with negative w has to be negated as a whole
    // before its x, y, z are kept: (0.6, 0, 0, -0.8) must be held as (-0.6, 0, 0) to come back as
    // the same rotation.
    koQuat ToQuat() const { return koQuat(x, y, z, CalcW()); }

    int GetDimension() const { return 3; }
    const float* ToFloatPtr() const { return &x; }
    float* ToFloatPtr() { return &x; }

    koAngles ToAngles() const;
    koRotation ToRotation() const;
    koMat3 ToMat3() const;
    koMat4 ToMat4() const;
    const char* ToString(int precision = 2) const;
};

static_assert(sizeof(koCQuat) == 12, "koCQuat layout");

#endif
