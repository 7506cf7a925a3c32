/*
 * Gives float vectors of two to six components their arithmetic, comparison, length and conversion
 * operations, along with a polar form of a direction. Indexing, ToFloatPtr and the views such as
 * ToVec2 and SubVec3 read the object's own memory as a run of floats, so they depend on the member
 * order and on the sizes that the static_asserts check. The views move to a smaller type without a
 * copy, while ToPolar and koPolarVec::ToVec3 convert by value. The operators check neither
 * divisors nor indexes, so callers must keep those valid.
 */
#ifndef TW_LIBRARY_MATH_VECTOR_H
#define TW_LIBRARY_MATH_VECTOR_H

// Fixed-size float vectors. All are plain float arrays shared by memory layout
// with the game module: no other members, no virtual functions.
//
// A vector times a vector (operator*) is the dot product.

#include <cmath>
#include <cstddef>

#include "library/math/Math.h"

// Names are enough here because the methods below only return or refer to these types. Code that
// calls such a method needs the full definition, which is why Vector.cpp includes the angle and
// matrix headers.
class koAngles;
class wyAngles;
class koPolarVec;
class koMat3;

//===========================================================================
// koVec2
//===========================================================================

class koVec2 {
public:
    // Must stay first and in this order, since indexing and ToFloatPtr count onwards from x.
    float x;
    float y;

    // A plain declaration such as koVec2 v; leaves the components unset, so assign them before
    // reading. The empty-brace form koVec2{} gives zeros.
    koVec2() = default;
    constexpr koVec2(float x_, float y_) : x(x_), y(y_) {}

    void Set(float x_, float y_) {
        x = x_;
        y = y_;
    }
    void Zero() { x = y = 0.0f; }

    // Steps through memory from x, so 0 is x and 1 is y. An index of 2 would already lie outside
    // the object.
    float operator[](int index) const { return (&x)[index]; }
    float& operator[](int index) { return (&x)[index]; }

    koVec2 operator-() const { return koVec2(-x, -y); }
    koVec2 operator+(const koVec2& a) const { return koVec2(x + a.x, y + a.y); }
    koVec2 operator-(const koVec2& a) const { return koVec2(x - a.x, y - a.y); }
    float operator*(const koVec2& a) const { return x * a.x + y * a.y; }
    koVec2 operator*(float a) const { return koVec2(x * a, y * a); }
    // Dividing by zero does not stop the program; under IEEE rules the components become
    // infinities or NaN and spread through later arithmetic.
    koVec2 operator/(float a) const { return koVec2(x / a, y / a); }
    friend koVec2 operator*(float a, const koVec2& b) { return koVec2(b.x * a, b.y * a); }

    koVec2& operator+=(const koVec2& a) {
        x += a.x;
        y += a.y;
        return *this;
    }
    koVec2& operator-=(const koVec2& a) {
        x -= a.x;
        y -= a.y;
        return *this;
    }
    // The factor is a copy, so v *= v.x scales both components by the old x. Taking it by
    // reference would scale y by the already changed value.
    koVec2& operator*=(float a) {
        x *= a;
        y *= a;
        return *this;
    }
    koVec2& operator/=(float a) {
        x /= a;
        y /= a;
        return *this;
    }

    // Exact equality: 0.0f equals -0.0f, and a vector that holds a NaN is not equal even to
    // itself. Computed values usually need the epsilon overload.
    bool Compare(const koVec2& a) const { return x == a.x && y == a.y; }
    // Tests each component on its own, with the limit included. With epsilon 0.5, (1, 1) matches
    // (1.5, 0.5), although the two points are about 0.71 apart.
    bool Compare(const koVec2& a, float epsilon) const {
        return std::fabs(x - a.x) <= epsilon && std::fabs(y - a.y) <= epsilon;
    }
    bool operator==(const koVec2& a) const { return Compare(a); }
    bool operator!=(const koVec2& a) const { return !Compare(a); }

    float Dot(const koVec2& a) const { return x * a.x + y * a.y; }
    // Enough for comparing two lengths, as squaring keeps their order and no root is needed.
    float LengthSqr() const { return x * x + y * y; }
    float Length() const { return koMath::Sqrt(LengthSqr()); }
    // Leaves a zero vector unchanged and returns the former length.
    float MakeUnit() {
        const float sqrLength = x * x + y * y;
        // A zero vector has no direction to scale, and leaving here avoids the inverse root of
        // zero.
        if (sqrLength == 0.0f) {
            return 0.0f;
        }
        const float invLength = koMath::InvSqrt(sqrLength);
        x *= invLength;
        y *= invLength;
        // The squared length times the inverse length is the length itself, so no second root is
        // taken: (3, 4) gives 25 * 0.2 = 5.
        return invLength * sqrLength;
    }
    float Normalize() { return MakeUnit(); }

    int GetDimension() const { return 2; }
    // Points into this object, so the pointer is valid only as long as the vector is. Writing
    // through the non-const version changes the vector.
    const float* ToFloatPtr() const { return &x; }
    float* ToFloatPtr() { return &x; }
    const char* ToString(int precision = 2) const;

    // Clamped: l <= 0 gives start, l >= 1 gives end.
    void Lerp(const koVec2& start, const koVec2& end, float l);
};

// Two floats with no padding, so an array of koVec2 is also an unbroken run of floats.
static_assert(sizeof(koVec2) == 8, "koVec2 layout");

// A const at namespace scope is private to its source file by default; this extern declaration is
// what lets the definition in Vector.cpp be shared.
extern const koVec2 vec2_origin;

//===========================================================================
// koVec3
//===========================================================================

class koVec3 {
public:
    // The leading x and y match koVec2, which ToVec2 relies on.
    float x;
    float y;
    float z;

    koVec3() = default;
    constexpr koVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    void Set(float x_, float y_, float z_) {
        x = x_;
        y = y_;
        z = z_;
    }
    void Zero() { x = y = z = 0.0f; }

    float operator[](int index) const { return (&x)[index]; }
    float& operator[](int index) { return (&x)[index]; }

    koVec3 operator-() const { return koVec3(-x, -y, -z); }
    koVec3 operator+(const koVec3& a) const { return koVec3(x + a.x, y + a.y, z + a.z); }
    koVec3 operator-(const koVec3& a) const { return koVec3(x - a.x, y - a.y, z - a.z); }
    // All three products are summed, so perpendicular vectors give 0 and a vector times itself
    // gives LengthSqr.
    float operator*(const koVec3& a) const { return x * a.x + y * a.y + z * a.z; }
    koVec3 operator*(float a) const { return koVec3(x * a, y * a, z * a); }
    koVec3 operator/(float a) const { return koVec3(x / a, y / a, z / a); }
    friend koVec3 operator*(float a, const koVec3& b) { return koVec3(b.x * a, b.y * a, b.z * a); }

    koVec3& operator+=(const koVec3& a) {
        x += a.x;
        y += a.y;
        z += a.z;
        return *this;
    }
    koVec3& operator-=(const koVec3& a) {
        x -= a.x;
        y -= a.y;
        z -= a.z;
        return *this;
    }
    koVec3& operator*=(float a) {
        x *= a;
        y *= a;
        z *= a;
        return *this;
    }
    // Divides each component directly, so each is rounded once. Multiplying by 1 / a would round
    // twice and could differ in the last bit.
    koVec3& operator/=(float a) {
        x /= a;
        y /= a;
        z /= a;
        return *this;
    }

    bool Compare(const koVec3& a) const { return x == a.x && y == a.y && z == a.z; }
    // A NaN difference fails the <= test, so a vector that holds a NaN never matches, whatever the
    // epsilon.
    bool Compare(const koVec3& a, float epsilon) const {
        return std::fabs(x - a.x) <= epsilon && std::fabs(y - a.y) <= epsilon &&
               std::fabs(z - a.z) <= epsilon;
    }
    bool operator==(const koVec3& a) const { return Compare(a); }
    bool operator!=(const koVec3& a) const { return !Compare(a); }

    float Dot(const koVec3& a) const { return x * a.x + y * a.y + z * a.z; }
    // (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1), and swapping the operands flips the sign.
    // Parallel or zero operands give the zero vector, so test the result before using it as a
    // direction. ToMat3 depends on this order for the handedness of its rows.
    koVec3 Cross(const koVec3& a) const {
        return koVec3(y * a.z - z * a.y, z * a.x - x * a.z, x * a.y - y * a.x);
    }
    // this = a x b
    koVec3& Cross(const koVec3& a, const koVec3& b) {
        // All three arguments are computed before Set stores any of them, so this object may
        // itself be a or b.
        Set(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
        return *this;
    }
    float LengthSqr() const { return x * x + y * y + z * z; }
    float Length() const { return koMath::Sqrt(LengthSqr()); }
    // Leaves a zero vector unchanged and returns the former length.
    float MakeUnit() {
        const float sqrLength = x * x + y * y + z * z;
        if (sqrLength == 0.0f) {
            return 0.0f;
        }
        const float invLength = koMath::InvSqrt(sqrLength);
        x *= invLength;
        y *= invLength;
        z *= invLength;
        // Returns the length from before the scaling: (0, 3, 4) becomes (0, 0.6, 0.8) and gives 5.
        // A return of 0 tells the caller that there was no direction.
        return invLength * sqrLength;
    }
    float Normalize() { return MakeUnit(); }

    // Snaps an exactly axial (or zero) vector onto a unit axis; a vector that is
    // merely close to an axis is left alone.
    void SnapAxialNormal() {
        // The exact zeros are tested first. The zero vector matches here and becomes (0, 0, -1),
        // because z > 0 fails.
        if (x == 0.0f && y == 0.0f) {
            z = z > 0.0f ? 1.0f : -1.0f;
        } else if (x == 0.0f && z == 0.0f) {
            y = y > 0.0f ? 1.0f : -1.0f;
        } else if (y == 0.0f && z == 0.0f) {
            x = x > 0.0f ? 1.0f : -1.0f;
        } else if (std::fabs(x) == 1.0f) {
            // Reached when x is exactly 1 or -1 with something left in another component: (1,
            // 0.001, 0) becomes (1, 0, 0). The sign of x is kept.
            y = z = 0.0f;
        } else if (std::fabs(y) == 1.0f) {
            x = z = 0.0f;
        } else if (std::fabs(z) == 1.0f) {
            x = y = 0.0f;
        }
    }

    // Shortens the vector to length when it is longer.
    koVec3& Truncate(float length) {
        // Pass a length of zero or more: the test below compares squares and so ignores the sign,
        // but the scale factor would keep it.
        if (length == 0.0f) {
            Zero();
            return *this;
        }
        const float sqrLength = LengthSqr();
        // Comparing squares avoids a root for vectors that are short enough already. For (0, 0,
        // 10) and length 5, 100 > 25 holds and the factor is 5 * 0.1 = 0.5, giving (0, 0, 5).
        if (sqrLength > length * length) {
            *this *= length * koMath::InvSqrt(sqrLength);
        }
        return *this;
    }
    // Limits each component on its own, which can change the direction. Values equal to a bound
    // stay. The lower bound is tested first, so mins should not exceed maxs in any component.
    void Clamp(const koVec3& mins, const koVec3& maxs) {
        for (int i = 0; i < 3; i++) {
            if ((*this)[i] < mins[i]) {
                (*this)[i] = mins[i];
            } else if ((*this)[i] > maxs[i]) {
                (*this)[i] = maxs[i];
            }
        }
    }
    // Rounds every component to the nearest integer.
    void Snap() {
        // Halves go upwards for either sign: 2.5 becomes 3 and -2.5 becomes -2.
        x = std::floor(x + 0.5f);
        y = std::floor(y + 0.5f);
        z = std::floor(z + 0.5f);
    }
    // Removes the part along normal, which must have unit length because nothing here divides by
    // its length. (1, 2, 3) with normal (0, 0, 1) has a dot product of 3 and becomes (1, 2, 0).
    // The right side is complete before the subtraction starts.
    void ProjectOntoPlane(const koVec3& normal) { *this -= normal * (*this * normal); }

    int GetDimension() const { return 3; }
    // Refers to x and y in place rather than copying them, so the reference must not outlive this
    // vector. Writing through the non-const version leaves z alone.
    const koVec2& ToVec2() const { return *reinterpret_cast<const koVec2*>(this); }
    koVec2& ToVec2() { return *reinterpret_cast<koVec2*>(this); }
    const float* ToFloatPtr() const { return &x; }
    float* ToFloatPtr() { return &x; }
    const char* ToString(int precision = 2) const;

    // Direction conversions; degrees except ToRadians.
    float ToYaw() const;
    float ToPitch() const;
    koAngles ToAngles() const;
    wyAngles ToRadians() const;
    koPolarVec ToPolar() const;
    // Axis matrix with this vector as row 0 (not normalised).
    koMat3 ToMat3() const;
    koMat3 guToMat3() const;
    // Axis matrix with this vector as row axis (0, 1 or 2).
    koMat3 ToMat3(int axis) const;
    // Fills the caller's matrix and returns that same reference, so the call can be used inside a
    // larger expression.
    koMat3& ToMat3(koMat3& mat) const;

    // Clamped: l <= 0 gives start, l >= 1 gives end.
    void Lerp(const koVec3& start, const koVec3& end, float l);
    // Spherical interpolation of unit vectors; no shorter-arc flip, no renormalisation.
    void SLerp(const koVec3& start, const koVec3& end, float t);
    // Replaces z so that the point lies on a trackball sphere of the radius.
    void ProjectSelfOntoSphere(float radius);
};

static_assert(sizeof(koVec3) == 12, "koVec3 layout");
// With z at byte 8 and a size of 12, x and y are bound to fill the first eight bytes without gaps.
static_assert(offsetof(koVec3, z) == 8, "koVec3 layout");

extern const koVec3 vec3_origin;

//===========================================================================
// koVec4
//===========================================================================

class koVec4 {
public:
    // The leading members match koVec2 and koVec3, so ToVec2 and ToVec3 can refer to them in
    // place.
    float x;
    float y;
    float z;
    float w;

    koVec4() = default;
    constexpr koVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    void Set(float x_, float y_, float z_, float w_) {
        x = x_;
        y = y_;
        z = z_;
        w = w_;
    }
    void Zero() { x = y = z = w = 0.0f; }

    float operator[](int index) const { return (&x)[index]; }
    float& operator[](int index) { return (&x)[index]; }

    koVec4 operator-() const { return koVec4(-x, -y, -z, -w); }
    koVec4 operator+(const koVec4& a) const { return koVec4(x + a.x, y + a.y, z + a.z, w + a.w); }
    koVec4 operator-(const koVec4& a) const { return koVec4(x - a.x, y - a.y, z - a.z, w - a.w); }
    // The w component counts like the others here and in the length and comparison methods. For a
    // product of the first three components only, go through ToVec3.
    float operator*(const koVec4& a) const { return x * a.x + y * a.y + z * a.z + w * a.w; }
    koVec4 operator*(float a) const { return koVec4(x * a, y * a, z * a, w * a); }
    koVec4 operator/(float a) const { return koVec4(x / a, y / a, z / a, w / a); }
    friend koVec4 operator*(float a, const koVec4& b) { return koVec4(b.x * a, b.y * a, b.z * a, b.w * a); }

    koVec4& operator+=(const koVec4& a) {
        x += a.x;
        y += a.y;
        z += a.z;
        w += a.w;
        return *this;
    }
    koVec4& operator-=(const koVec4& a) {
        x -= a.x;
        y -= a.y;
        z -= a.z;
        w -= a.w;
        return *this;
    }
    koVec4& operator*=(float a) {
        x *= a;
        y *= a;
        z *= a;
        w *= a;
        return *this;
    }
    koVec4& operator/=(float a) {
        x /= a;
        y /= a;
        z /= a;
        w /= a;
        return *this;
    }

    bool Compare(const koVec4& a) const { return x == a.x && y == a.y && z == a.z && w == a.w; }
    bool Compare(const koVec4& a, float epsilon) const {
        return std::fabs(x - a.x) <= epsilon && std::fabs(y - a.y) <= epsilon &&
               std::fabs(z - a.z) <= epsilon && std::fabs(w - a.w) <= epsilon;
    }
    bool operator==(const koVec4& a) const { return Compare(a); }
    bool operator!=(const koVec4& a) const { return !Compare(a); }

    float Dot(const koVec4& a) const { return x * a.x + y * a.y + z * a.z + w * a.w; }
    float LengthSqr() const { return x * x + y * y + z * z + w * w; }
    float Length() const { return koMath::Sqrt(LengthSqr()); }
    // Scales by the length over all four components, w included: (1, 1, 1, 1) has length 2 and
    // becomes 0.5 in each. A zero vector stays as it is and returns 0.
    float MakeUnit() {
        const float sqrLength = x * x + y * y + z * z + w * w;
        if (sqrLength == 0.0f) {
            return 0.0f;
        }
        const float invLength = koMath::InvSqrt(sqrLength);
        x *= invLength;
        y *= invLength;
        z *= invLength;
        w *= invLength;
        return invLength * sqrLength;
    }
    float Normalize() { return MakeUnit(); }

    int GetDimension() const { return 4; }
    const koVec2& ToVec2() const { return *reinterpret_cast<const koVec2*>(this); }
    koVec2& ToVec2() { return *reinterpret_cast<koVec2*>(this); }
    const koVec3& ToVec3() const { return *reinterpret_cast<const koVec3*>(this); }
    // Writing through this reference changes x, y and z but not w. Normalising through it likewise
    // uses only those three components.
    koVec3& ToVec3() { return *reinterpret_cast<koVec3*>(this); }
    const float* ToFloatPtr() const { return &x; }
    float* ToFloatPtr() { return &x; }
    const char* ToString(int precision = 2) const;
};

static_assert(sizeof(koVec4) == 16, "koVec4 layout");

extern const koVec4 vec4_origin;
extern const koVec4 vec4_one;

//===========================================================================
// koVec5: a position and texture coordinates
//===========================================================================

class koVec5 {
public:
    // The position fills the first 12 bytes and the texture coordinates the next 8.
    float x;
    float y;
    float z;
    float s;
    float t;

    koVec5() = default;
    constexpr koVec5(float x_, float y_, float z_, float s_, float t_) : x(x_), y(y_), z(z_), s(s_), t(t_) {}
    // The x of st becomes s and its y becomes t.
    constexpr koVec5(const koVec3& xyz, const koVec2& st) : x(xyz.x), y(xyz.y), z(xyz.z), s(st.x), t(st.y) {}

    void Zero() { x = y = z = s = t = 0.0f; }

    float operator[](int index) const { return (&x)[index]; }
    float& operator[](int index) { return (&x)[index]; }

    // Exact comparison of position and texture coordinates together, so two vertices at the same
    // place with different coordinates are unequal. This class has no epsilon version.
    bool Compare(const koVec5& a) const { return x == a.x && y == a.y && z == a.z && s == a.s && t == a.t; }
    bool operator==(const koVec5& a) const { return Compare(a); }
    bool operator!=(const koVec5& a) const { return !Compare(a); }

    int GetDimension() const { return 5; }
    // Covers the position only; s and t lie just past the end of the returned koVec3.
    const koVec3& ToVec3() const { return *reinterpret_cast<const koVec3*>(this); }
    koVec3& ToVec3() { return *reinterpret_cast<koVec3*>(this); }
    const float* ToFloatPtr() const { return &x; }
    float* ToFloatPtr() { return &x; }
    const char* ToString(int precision = 2) const;

    // Clamped: l <= 0 gives start, l >= 1 gives end.
    void Lerp(const koVec5& start, const koVec5& end, float l);
};

static_assert(sizeof(koVec5) == 20, "koVec5 layout");
// s has to follow z directly, or indexes 3 and 4 would no longer reach s and t.
static_assert(offsetof(koVec5, s) == 12, "koVec5 layout");

extern const koVec5 vec5_origin;

//===========================================================================
// koVec6
//===========================================================================

class koVec6 {
public:
    // Real array storage, so the loops below index it directly. SubVec3 treats it as two halves,
    // elements 0 to 2 and 3 to 5.
    float p[6];

    koVec6() = default;
    constexpr koVec6(float a1, float a2, float a3, float a4, float a5, float a6)
        : p{a1, a2, a3, a4, a5, a6} {}
    // The pointer must lead to at least six readable floats. Being explicit, this constructor
    // keeps a bare float pointer from turning into a koVec6 unnoticed.
    explicit koVec6(const float* a) {
        for (int i = 0; i < 6; i++) {
            p[i] = a[i];
        }
    }

    void Set(float a1, float a2, float a3, float a4, float a5, float a6) {
        p[0] = a1;
        p[1] = a2;
        p[2] = a3;
        p[3] = a4;
        p[4] = a5;
        p[5] = a6;
    }
    void Zero() { p[0] = p[1] = p[2] = p[3] = p[4] = p[5] = 0.0f; }

    float operator[](int index) const { return p[index]; }
    float& operator[](int index) { return p[index]; }

    koVec6 operator-() const { return koVec6(-p[0], -p[1], -p[2], -p[3], -p[4], -p[5]); }
    koVec6 operator+(const koVec6& a) const {
        return koVec6(p[0] + a.p[0], p[1] + a.p[1], p[2] + a.p[2], p[3] + a.p[3], p[4] + a.p[4],
                      p[5] + a.p[5]);
    }
    koVec6 operator-(const koVec6& a) const {
        return koVec6(p[0] - a.p[0], p[1] - a.p[1], p[2] - a.p[2], p[3] - a.p[3], p[4] - a.p[4],
                      p[5] - a.p[5]);
    }
    float operator*(const koVec6& a) const {
        return p[0] * a.p[0] + p[1] * a.p[1] + p[2] * a.p[2] + p[3] * a.p[3] + p[4] * a.p[4] + p[5] * a.p[5];
    }
    koVec6 operator*(float a) const {
        return koVec6(p[0] * a, p[1] * a, p[2] * a, p[3] * a, p[4] * a, p[5] * a);
    }
    koVec6 operator/(float a) const {
        return koVec6(p[0] / a, p[1] / a, p[2] / a, p[3] / a, p[4] / a, p[5] / a);
    }
    // A float on the right selects the scaling overload, not the dot product.
    friend koVec6 operator*(float a, const koVec6& b) { return b * a; }

    koVec6& operator+=(const koVec6& a) {
        for (int i = 0; i < 6; i++)
            p[i] += a.p[i];
        return *this;
    }
    koVec6& operator-=(const koVec6& a) {
        for (int i = 0; i < 6; i++)
            p[i] -= a.p[i];
        return *this;
    }
    // The factor must stay a copy: with v *= v[0], a reference would change in the first pass and
    // the other five elements would be scaled by the new value.
    koVec6& operator*=(float a) {
        for (int i = 0; i < 6; i++)
            p[i] *= a;
        return *this;
    }
    koVec6& operator/=(float a) {
        for (int i = 0; i < 6; i++)
            p[i] /= a;
        return *this;
    }

    bool Compare(const koVec6& a) const {
        // Stops at the first element that differs. A NaN differs from everything, so it also ends
        // the loop with false.
        for (int i = 0; i < 6; i++) {
            if (p[i] != a.p[i])
                return false;
        }
        return true;
    }
    bool Compare(const koVec6& a, float epsilon) const {
        for (int i = 0; i < 6; i++) {
            if (std::fabs(p[i] - a.p[i]) > epsilon)
                return false;
        }
        return true;
    }
    bool operator==(const koVec6& a) const { return Compare(a); }
    bool operator!=(const koVec6& a) const { return !Compare(a); }

    float LengthSqr() const {
        return p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3] + p[4] * p[4] + p[5] * p[5];
    }
    float Length() const { return koMath::Sqrt(LengthSqr()); }
    // The six elements together get length 1, not each half: six ones have a squared length of 6,
    // so each becomes about 0.408. A zero vector is left unchanged and gives 0.
    float MakeUnit() {
        const float sqrLength = LengthSqr();
        if (sqrLength == 0.0f) {
            return 0.0f;
        }
        const float invLength = koMath::InvSqrt(sqrLength);
        *this *= invLength;
        return invLength * sqrLength;
    }
    float Normalize() { return MakeUnit(); }

    int GetDimension() const { return 6; }
    // The three floats from index 3 * i on.
    const koVec3& SubVec3(int i) const { return *reinterpret_cast<const koVec3*>(p + i * 3); }
    // Only 0 and 1 are valid: 1 starts at p + 3 and covers p[3] to p[5], while 2 would start past
    // the end. Writing through the reference changes this vector.
    koVec3& SubVec3(int i) { return *reinterpret_cast<koVec3*>(p + i * 3); }
    const float* ToFloatPtr() const { return p; }
    float* ToFloatPtr() { return p; }
    const char* ToString(int precision = 2) const;
};

static_assert(sizeof(koVec6) == 24, "koVec6 layout");

extern const koVec6 vec6_origin;
extern const koVec6 vec6_infinity;

//===========================================================================
// koPolarVec: radius, theta (a yaw) and phi (a negated pitch), degrees
//===========================================================================

class koPolarVec {
public:
    // ToPolar passes its values in this order, length, yaw, then negated pitch, and indexes 0 to 2
    // follow it.
    float radius;
    float theta;
    float phi;

    koPolarVec() = default;
    constexpr koPolarVec(float radius_, float theta_, float phi_)
        : radius(radius_), theta(theta_), phi(phi_) {}

    void Set(float radius_, float theta_, float phi_) {
        radius = radius_;
        theta = theta_;
        phi = phi_;
    }

    float operator[](int index) const { return (&radius)[index]; }
    float& operator[](int index) { return (&radius)[index]; }

    // The direction back in Cartesian form; the inverse of koVec3::ToPolar.
    koVec3 ToVec3() const {
        // The angles are kept in degrees, but std::sin and std::cos expect radians.
        const float st = std::sin(theta * koMath::M_DEG2RAD);
        const float ct = std::cos(theta * koMath::M_DEG2RAD);
        const float sp = std::sin(phi * koMath::M_DEG2RAD);
        const float cp = std::cos(phi * koMath::M_DEG2RAD);
        // The minus sign undoes the negated pitch: phi = -90 has a sine of -1, so z becomes
        // +radius and the direction points up. Radius 2, theta 90 and phi 0 give about (0, 2, 0).
        return koVec3(cp * radius * ct, cp * radius * st, -sp * radius);
    }
};

static_assert(sizeof(koPolarVec) == 12, "koPolarVec layout");

#endif
