/*
 * Supplies single-precision complex arithmetic, comparison, principal square root and modulus on a
 * pair of adjacent floats. Operators build a new value from their operands, and the compound forms
 * assign that result back, so formulas live in one place. Reciprocal and real-over-complex
 * division both go through the complex quotient. Indexing and ToFloatPtr treat the two parts as an
 * array, which the layout assertion at the end protects.
 */
#ifndef TW_LIBRARY_MATH_COMPLEX_H
#define TW_LIBRARY_MATH_COMPLEX_H

// A complex number of two floats: real part r, then imaginary part i.
// Moduli and quotients scale by the larger component so that squaring
// neither overflows nor underflows.

#include <cmath>
#include <cstddef>

#include "library/math/Math.h"

class koComplex {
public:
    float r;
    float i;

    // Leaves both parts uninitialised; call Set or Zero before reading them.
    koComplex() = default;
    constexpr koComplex(float r_, float i_) : r(r_), i(i_) {}

    void Set(float r_, float i_) {
        r = r_;
        i = i_;
    }
    void Zero() { r = i = 0.0f; }

    // Counts floats from r, so index must be 0 or 1; there is no range check.
    float operator[](int index) const { return (&r)[index]; }
    float& operator[](int index) { return (&r)[index]; }

    koComplex operator-() const { return koComplex(-r, -i); }

    koComplex operator*(const koComplex& a) const { return koComplex(r * a.r - i * a.i, i * a.r + r * a.i); }
    koComplex operator/(const koComplex& a) const {
        // Dividing by the larger part keeps |s| at most 1. For (1+2i)/(3+4i) the second branch
        // runs: s = 0.75, t = 1/6.25 = 0.16, giving 0.44+0.08i. A zero divisor enters the first
        // branch, where 0/0 makes both parts NaN.
        if (std::fabs(a.r) >= std::fabs(a.i)) {
            const float s = a.i / a.r;
            const float t = 1.0f / (a.r + s * a.i);
            return koComplex((r + s * i) * t, (i - s * r) * t);
        }
        const float s = a.r / a.i;
        const float t = 1.0f / (s * a.r + a.i);
        return koComplex((r * s + i) * t, (i * s - r) * t);
    }
    koComplex operator+(const koComplex& a) const { return koComplex(r + a.r, i + a.i); }
    koComplex operator-(const koComplex& a) const { return koComplex(r - a.r, i - a.i); }

    // The product is complete before the assignment, so z *= z works.
    koComplex& operator*=(const koComplex& a) { return *this = *this * a; }
    koComplex& operator/=(const koComplex& a) { return *this = *this / a; }
    koComplex& operator+=(const koComplex& a) { return *this = *this + a; }
    koComplex& operator-=(const koComplex& a) { return *this = *this - a; }

    koComplex operator*(float a) const { return koComplex(r * a, i * a); }
    koComplex operator/(float a) const {
        const float s = 1.0f / a;
        return koComplex(r * s, i * s);
    }
    koComplex operator+(float a) const { return koComplex(r + a, i); }
    koComplex operator-(float a) const { return koComplex(r - a, i); }

    koComplex& operator*=(float a) { return *this = *this * a; }
    koComplex& operator/=(float a) { return *this = *this / a; }
    koComplex& operator+=(float a) { return *this = *this + a; }
    koComplex& operator-=(float a) { return *this = *this - a; }

    friend koComplex operator*(float a, const koComplex& b) { return koComplex(a * b.r, a * b.i); }
    friend koComplex operator/(float a, const koComplex& b) { return koComplex(a, 0.0f) / b; }
    friend koComplex operator+(float a, const koComplex& b) { return koComplex(a + b.r, b.i); }
    // The imaginary part changes sign because b is subtracted from a real number.
    friend koComplex operator-(float a, const koComplex& b) { return koComplex(a - b.r, -b.i); }

    bool Compare(const koComplex& a) const { return r == a.r && i == a.i; }
    // Tests each part separately with an inclusive bound, not the distance between the points.
    bool Compare(const koComplex& a, float epsilon) const {
        return std::fabs(r - a.r) <= epsilon && std::fabs(i - a.i) <= epsilon;
    }
    bool operator==(const koComplex& a) const { return Compare(a); }
    bool operator!=(const koComplex& a) const { return !Compare(a); }

    koComplex Reciprocal() const { return koComplex(1.0f, 0.0f) / *this; }
    koComplex Conjugate() const { return koComplex(r, -i); }

    // The principal root, taken with the library's square root.
    koComplex Sqrt() const {
        // Without this exit w would be 0 and the division by 2w would give NaN.
        if (r == 0.0f && i == 0.0f) {
            return koComplex(0.0f, 0.0f);
        }
        const float x = std::fabs(r);
        const float y = std::fabs(i);
        float w;
        // w is the root of half of modulus plus |r|. For 3+4i, q = 0.75 and w = 2 * 1 = 2.
        if (x >= y) {
            const float q = y / x;
            w = koMath::Sqrt(x) * koMath::Sqrt(0.5f * (1.0f + koMath::Sqrt(1.0f + q * q)));
        } else {
            const float q = x / y;
            w = koMath::Sqrt(y) * koMath::Sqrt(0.5f * (q + koMath::Sqrt(1.0f + q * q)));
        }
        // Dividing by w yields the smaller part without subtracting nearly equal numbers: 3+4i
        // gives 2+1i.
        if (r >= 0.0f) {
            return koComplex(w, i / (2.0f * w));
        }
        // A negative r puts w in the imaginary part with the sign of i, keeping the real part
        // non-negative: -3+4i gives 1+2i.
        return koComplex(y / (2.0f * w), std::copysign(w, i));
    }

    // The modulus.
    float Abs() const {
        const float x = std::fabs(r);
        const float y = std::fabs(i);
        // This also catches zero, which would otherwise reach 0/0 below.
        if (x == 0.0f) {
            return y;
        }
        if (y == 0.0f) {
            return x;
        }
        if (x > y) {
            const float t = y / x;
            return x * koMath::Sqrt(1.0f + t * t);
        }
        const float t = x / y;
        return y * koMath::Sqrt(1.0f + t * t);
    }

    int GetDimension() const { return 2; }
    const float* ToFloatPtr() const { return &r; }
    float* ToFloatPtr() { return &r; }
    const char* ToString(int precision = 2) const;
};

static_assert(sizeof(koComplex) == 8 && offsetof(koComplex, i) == 4, "koComplex layout");

extern const koComplex complex_origin;

#endif
