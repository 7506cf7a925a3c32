/*
 * Gathers scalar constants, thin wrappers over the C++ math functions, cheaper approximations and
 * bit-level access to floats as static members. InvSqrt and InvSqrt16 take a first guess from
 * iSqrt, which Init must have filled, and refine it by Newton steps; Sqrt and Sqrt16 multiply that
 * result by their argument. FastInvSqrt derives its guess from the bits of x alone and needs no
 * table.
 */
#ifndef TW_LIBRARY_MATH_MATH_H
#define TW_LIBRARY_MATH_MATH_H

#include <cmath>
#include <cstdint>
#include <cstring>

// The C library's INFINITY would hide the library's own large finite value.
#ifdef INFINITY
#undef INFINITY
#endif

// Declarations suffice because the vectors appear only in function signatures here; code that
// calls those functions needs the full types.
class koVec2;
class koVec3;
class koVec4;

// Scalar constants and functions shared by every math type. The table-seeded
// square roots are inline because vector normalisation and the solvers call
// them in their inner loops.
class koMath {
public:
    // Fills iSqrt and sets initialized. The inline roots do not test the flag, so calling them
    // earlier silently uses zero table entries and poor seeds.
    static void Init();

    static float InvSqrt(float x);
    static float Sqrt(float x);
    static float FastInvSqrt(float x);

    // Names under which the vector and SIMD code reach the two inverse roots.
    static float InverseSqrt(float x) { return InvSqrt(x); }
    static float RSqrt(float x) { return FastInvSqrt(x); }

    static float InvSqrt16(float x);
    static float Sqrt16(float x);
    // Takes the library root in double before rounding to float, and does not depend on Init.
    static float Sqrt64(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

    static float Fabs(float f);
    // Drops the fraction toward zero, so -1.7 becomes -1. The value must fit an int.
    static int Ftoi(float f) { return static_cast<int>(f); }
    // The IEEE sign bit alone: -0 counts as negative.
    static int FloatSignBit(float f);

    static float Sin(float a) { return std::sin(a); }
    static float Cos(float a) { return std::cos(a); }
    static void SinCos(float a, float& s, float& c);
    static float Tan(float a) { return std::tan(a); }
    static float ASin(float a);
    static float ACos(float a);
    static float ATan(float a) { return std::atan(a); }
    static float ATan(float y, float x) { return std::atan2(y, x); }
    static float Pow(float x, float y) { return std::pow(x, y); }
    static float Exp(float f) { return std::exp(f); }
    static float Log(float f) { return std::log(f); }

    // Polynomial forms of about 16 bits of precision; quaternion slerp and
    // the frustum fit rely on the exact forms of Sin16, Tan16 and ATan16.
    static float Sin16(float a);
    static float Cos16(float a);
    static void SinCos16(float a, float& s, float& c);
    static float Tan16(float a);
    static float ASin16(float a);
    static float ACos16(float a);
    static float ATan16(float a);
    static float ATan16(float y, float x);
    static float Exp16(float f);
    static float Log16(float f);
    static float Pow16(float x, float y);

    // exponentBits includes the exponent's own sign, so the packed value takes 1 + exponentBits +
    // mantissaBits bits. BitsToFloat must be given the same two widths.
    static int FloatToBits(float f, int exponentBits, int mantissaBits);
    static float BitsToFloat(int i, int exponentBits, int mantissaBits);

    static void ArtesianFromPolar(koVec3& result, koVec3 polar);
    static void PolarFromArtesian(koVec3& result, koVec3 cartesian);

    static float BarycentricTriangleArea(const koVec3& normal, const koVec3& a, const koVec3& b,
                                         const koVec3& c);
    static void BarycentricEvaluate(koVec2& result, const koVec3& point, const koVec3& normal,
                                    float area, const koVec3 t[3], const koVec2 tc[3]);

    static float Lerp(float from, float to, float t);
    static float Lerp(const koVec2& range, float t);
    static float MidPointLerp(float a, float b, float c, float t);

    static float dBToScale(float dB);
    static float ScaleToDb(float scale);

    static float Distance(koVec3 a, koVec3 b);
    static float DistanceSquared(koVec3 a, koVec3 b);
    static koVec3 CrossProduct(const koVec3& a, const koVec3& b);
    static koVec3 CreateVector(float x, float y, float z);
    static koVec4 CreateVector(float x, float y, float z, float w);
    static koVec3 ReflectVector(koVec3 vector, koVec3 normal);

    static constexpr float PI = 3.14159265358979323846f;
    static constexpr float TWO_PI = 2.0f * PI;
    static constexpr float HALF_PI = 0.5f * PI;
    static constexpr float ONEFOURTH_PI = 0.25f * PI;
    static constexpr float THREEFOURTHS_PI = 0.75f * PI;
    static constexpr float E = 2.71828182845904523536f;
    static constexpr float SQRT_TWO = 1.41421356237309504880f;
    static constexpr float SQRT_THREE = 1.73205080756887729352f;
    static constexpr float SQRT_1OVER2 = 0.70710678118654752440f;
    static constexpr float SQRT_1OVER3 = 0.57735026918962576450f;
    static constexpr float M_DEG2RAD = PI / 180.0f;
    static constexpr float M_RAD2DEG = 180.0f / PI;
    static constexpr float M_SEC2MS = 1000.0f;
    static constexpr float M_MS2SEC = 0.001f;
    // Being finite, it can be negated, added and compared without producing NaN, but a real IEEE
    // infinity still compares greater.
    static constexpr float INFINITY = 1e30f;
    static constexpr float FLOAT_EPSILON = 1.192092896e-07f;
// <climits> defines these two as macros; keep them for everyone else.
#pragma push_macro("INT_MAX")
#pragma push_macro("INT_MIN")
#undef INT_MAX
#undef INT_MIN
    static constexpr int32_t INT_MAX = 0x7FFFFFFF;
    // Built by subtraction because 2147483648 does not fit an int, so negating that literal would
    // not be an int expression.
    static constexpr int32_t INT_MIN = -INT_MAX - 1;
#pragma pop_macro("INT_MIN")
#pragma pop_macro("INT_MAX")

    // Mantissa bits of 1 / sqrt over [0.5, 2), already in their place in a float so that they can
    // be ORed with an exponent.
    static uint32_t iSqrt[512];
    static bool initialized;

    static uint32_t FloatBits(float f) {
        uint32_t u;
        // Copying the bytes is the well-defined way to view a float as an integer; a pointer cast
        // would break the aliasing rules.
        std::memcpy(&u, &f, sizeof(u));
        return u;
    }
    static float BitsFloat(uint32_t u) {
        float f;
        std::memcpy(&f, &u, sizeof(f));
        return f;
    }
};

// Rebuilds the seed from a halved, negated exponent and a table mantissa, then applies two Newton
// steps in double. For x = 4 the exponent field 129 gives 125 and the index is 256, so the seed is
// 0.49902 and the first step reaches 0.499997. For x = 0 the result is large but finite.
inline float koMath::InvSqrt(float x) {
    const uint32_t a = FloatBits(x);
    const double y = static_cast<double>(x * 0.5f);
    const uint32_t seed = (((380u - ((a >> 23) & 0xFFu)) >> 1) << 23) | iSqrt[(a >> 15) & 0x1FFu];
    double r = static_cast<double>(BitsFloat(seed));
    r = r * (1.5 - r * r * y);
    r = r * (1.5 - r * r * y);
    return static_cast<float>(r);
}

// Avoids a division and needs no test for zero: the finite InvSqrt(0) times 0 is 0. Returning
// infinity from InvSqrt there would make this NaN.
inline float koMath::Sqrt(float x) {
    return InvSqrt(x) * x;
}

inline float koMath::FastInvSqrt(float x) {
    const float y = x * 0.5f;
    // Shifting the bits right halves the exponent, and subtracting from the constant negates it,
    // which yields a rough inverse root for one Newton step to improve.
    float r = BitsFloat(0x5F3759DFu - (FloatBits(x) >> 1));
    r = r * (1.5f - r * r * y);
    return r;
}

// The same seed as InvSqrt but a single Newton step in float. For x = 1 the seed 0.99805 becomes
// about 0.999994.
inline float koMath::InvSqrt16(float x) {
    const uint32_t a = FloatBits(x);
    const float y = x * 0.5f;
    float r = BitsFloat((((380u - ((a >> 23) & 0xFFu)) >> 1) << 23) | iSqrt[(a >> 15) & 0x1FFu]);
    r = r * (1.5f - r * r * y);
    return r;
}

inline float koMath::Sqrt16(float x) {
    return InvSqrt16(x) * x;
}

// Clears the sign bit without a branch, so -0 becomes 0.
inline float koMath::Fabs(float f) {
    return BitsFloat(FloatBits(f) & 0x7FFFFFFFu);
}

inline int koMath::FloatSignBit(float f) {
    return static_cast<int>(FloatBits(f) >> 31);
}

inline void koMath::SinCos(float a, float& s, float& c) {
    s = std::sin(a);
    c = std::cos(a);
}

// Rounding can push a computed sine slightly past 1, where std::asin would return NaN; such values
// are clamped to the end of the range.
inline float koMath::ASin(float a) {
    if (a <= -1.0f) {
        return -HALF_PI;
    }
    if (a >= 1.0f) {
        return HALF_PI;
    }
    return std::asin(a);
}

// Clamped for the same reason as ASin, for example with the dot product of two nearly parallel
// unit vectors.
inline float koMath::ACos(float a) {
    if (a <= -1.0f) {
        return PI;
    }
    if (a >= 1.0f) {
        return 0.0f;
    }
    return std::acos(a);
}

#endif
