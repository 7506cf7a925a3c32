/*
 * Builds the seed table for the inverse square roots and implements the approximate functions,
 * small float packing and geometry helpers of koMath. The trigonometric forms first fold the
 * argument into a short interval around zero, evaluate a polynomial there, then restore sign or
 * offset. Exp16 and Log16 split a value into exponent and mantissa instead, and Pow16 chains the
 * two. Init has to run before anything that reaches InvSqrt, which here includes PolarFromArtesian
 * and Distance.
 */
#include "library/math/Math.h"

#include <cstdint>
#include <limits>

#include "library/math/Vector.h"

uint32_t koMath::iSqrt[512];
bool koMath::initialized = false;

// The index is the lowest exponent bit followed by the top eight mantissa bits, so the 512 entries
// sample [0.5, 2). Two binades are needed because halving an exponent depends on whether it is odd
// or even.
void koMath::Init() {
    for (uint32_t i = 0; i < 512; i++) {
        const float f = BitsFloat(0x3F000000u | (i << 15));
        const float r = 1.0f / sqrtf(f);
        // Only the top eight mantissa bits of the inverse root are kept; the inline code supplies
        // the exponent itself.
        iSqrt[i] = (FloatBits(r) + 0x2000u) & 0x7F8000u;
    }
    // f = 1.0 has an all-zero inverse mantissa; all ones seeds it at 0.998
    // rather than 0.5 under the exponent the inline code builds.
    iSqrt[256] = 0x7F8000u;
    initialized = true;
}

//---------------------------------------------------------------------------
// Polynomial forms
//---------------------------------------------------------------------------

float koMath::Sin16(float a) {
    // Whole turns are removed only when needed, so arguments already in [0, TWO_PI) lose no
    // precision here.
    if (a < 0.0f || a >= TWO_PI) {
        a -= floorf(a / TWO_PI) * TWO_PI;
    }
    // Folds the angle into [-HALF_PI, HALF_PI] without changing its sine. For a = 4, PI - a is
    // -0.858, and both have a sine of about -0.757.
    if (a < PI) {
        if (a > HALF_PI) {
            a = PI - a;
        }
    } else {
        if (a > PI + HALF_PI) {
            a = a - TWO_PI;
        } else {
            a = PI - a;
        }
    }
    const float s = a * a;
    return a * (((((-2.39e-08f * s + 2.7526e-06f) * s - 1.98409e-04f) * s + 8.3333319e-03f) * s -
                 1.6666667e-01f) *
                    s +
                1.0f);
}

float koMath::Cos16(float a) {
    if (a < 0.0f || a >= TWO_PI) {
        a -= floorf(a / TWO_PI) * TWO_PI;
    }
    // Folding about PI reverses the sign of the cosine, so d carries it. For a = 4 the folded
    // angle is -0.858 with cosine 0.654, and d = -1 makes the result -0.654.
    float d;
    if (a < PI) {
        if (a > HALF_PI) {
            a = PI - a;
            d = -1.0f;
        } else {
            d = 1.0f;
        }
    } else {
        if (a > PI + HALF_PI) {
            a = a - TWO_PI;
            d = 1.0f;
        } else {
            a = PI - a;
            d = -1.0f;
        }
    }
    const float s = a * a;
    return d * (((((((2.0876757e-09f * s - 2.7557319e-07f) * s + 2.4801587e-05f) * s -
                    1.3888889e-03f) *
                       s +
                   4.1666667e-02f) *
                      s -
                  0.5f) *
                     s) +
                1.0f);
}

void koMath::SinCos16(float a, float& s, float& c) {
    s = Sin16(a);
    c = Cos16(a);
}

float koMath::Tan16(float a) {
    if (a < 0.0f || a >= PI) {
        // Beyond 2^23 the quotient is already whole.
        const float q = a / PI;
        a -= (Fabs(q) < 8388608.0f ? floorf(q) : q) * PI;
    }
    bool reciprocal;
    if (a <= ONEFOURTH_PI) {
        reciprocal = false;
    } else if (a > THREEFOURTHS_PI) {
        a = a - PI;
        reciprocal = false;
    } else {
        // Around HALF_PI the tangent grows too steeply for the polynomial, so tan(a) = 1 /
        // tan(HALF_PI - a) is used. PI / 3 becomes PI / 6, whose tangent 0.577 inverts to 1.732.
        a = HALF_PI - a;
        reciprocal = true;
    }
    const float s = a * a;
    const float p =
        a * ((((((9.516809e-03f * s + 2.900525e-03f) * s + 2.456509e-02f) * s + 5.337406e-02f) * s +
               1.333924e-01f) *
                  s +
              3.333314e-01f) *
                 s +
             1.0f);
    return reciprocal ? 1.0f / p : p;
}

// Rational seed of the arc sine of [0, 1]; about 5e-5 absolute error.
static float Math_ArcPoly(float a) {
    // The value falls from about HALF_PI at 0 to 0 at 1, which is the arc cosine; ASin16 therefore
    // subtracts it from HALF_PI. Arguments must not exceed 1, or the root has a negative operand.
    return sqrtf(1.0f - a) * (((-0.0187293f * a + 0.0742610f) * a - 0.2121144f) * a + 1.5707288f);
}

float koMath::ASin16(float a) {
    // The polynomial covers [0, 1] only, so negative arguments use asin(-a) = -asin(a). Values at
    // or beyond either end are clamped, which absorbs small overshoots of a computed sine.
    if (a < 0.0f) {
        if (a <= -1.0f) {
            return -HALF_PI;
        }
        return Math_ArcPoly(-a) - HALF_PI;
    }
    if (a >= 1.0f) {
        return HALF_PI;
    }
    return HALF_PI - Math_ArcPoly(a);
}

float koMath::ACos16(float a) {
    // Uses acos(a) = PI - acos(-a) for negative arguments, with the same clamping at both ends.
    if (a < 0.0f) {
        if (a <= -1.0f) {
            return PI;
        }
        return PI - Math_ArcPoly(-a);
    }
    if (a >= 1.0f) {
        return 0.0f;
    }
    return Math_ArcPoly(a);
}

static float Math_ATanPoly(float a) {
    const float s = a * a;
    return (1.0f +
            s * (-0.33333147f +
                 s * (0.19993551f +
                      s * (-0.142089f +
                           s * (0.10656264f +
                                s * (-0.07528964f +
                                     s * (0.042909615f + s * (-0.016165737f + s * 0.0028662258f)))))))) *
           a;
}

float koMath::ATan16(float a) {
    if (Fabs(a) > 1.0f) {
        a = 1.0f / a;
        const float r = -Math_ATanPoly(a);
        // The polynomial is meant for [-1, 1], so larger values use atan(a) = +-HALF_PI - atan(1 /
        // a). The sign bit is tested rather than a < 0 because minus infinity inverts to -0, which
        // must still give -HALF_PI.
        return FloatSignBit(a) ? r - HALF_PI : r + HALF_PI;
    }
    return Math_ATanPoly(a);
}

// Divides the smaller magnitude by the larger to keep the polynomial in range. Only the quotient
// counts: (1, 2) and (-1, -2) both give about 0.4636, whereas ATan(y, x) tells the quadrants
// apart.
float koMath::ATan16(float y, float x) {
    if (Fabs(y) > Fabs(x)) {
        const float a = x / y;
        const float r = -Math_ATanPoly(a);
        return FloatSignBit(a) ? r - HALF_PI : r + HALF_PI;
    }
    return Math_ATanPoly(y / x);
}

float koMath::Exp16(float f) {
    // 2^(f log2 e): integer part into the exponent, fraction by polynomial.
    float x = f * 1.44269504088896340736f;
    // The limits keep the biased exponent between 1 and 254, so large inputs stop at 2^127 instead
    // of infinity and very negative ones at 2^-126 instead of zero.
    if (x > 127.0f) {
        x = 127.0f;
    } else if (x < -126.0f) {
        x = -126.0f;
    }
    // Rounding down, not toward zero, keeps frac in [0, 1) for negative x too. For f = 1, x is
    // 1.4427, the polynomial gives 1.3591 for the fraction, and the exponent doubles it to 2.718.
    const float whole = floorf(x);
    const float frac = x - whole;
    // Taylor series of 2^x to the seventh power: under 2e-6 relative error on [0, 1).
    const float p =
        ((((((1.5252734e-05f * frac + 1.5403530e-04f) * frac + 1.3333558e-03f) * frac + 9.6181291e-03f) *
                frac +
            5.5504109e-02f) *
               frac +
           2.4022651e-01f) *
              frac +
          6.9314718e-01f) *
             frac +
         1.0f;
    const int exponent = static_cast<int>(whole) + 127;
    return p * BitsFloat(static_cast<uint32_t>(exponent) << 23);
}

float koMath::Log16(float f) {
    // Written as a negated comparison so that NaN also lands here and comes back as NaN.
    if (!(f > 0.0f)) {
        return f == 0.0f ? -std::numeric_limits<float>::infinity()
                         : std::numeric_limits<float>::quiet_NaN();
    }
    const uint32_t bits = FloatBits(f);
    int exponent = static_cast<int>((bits >> 23) & 0xFFu) - 127;
    // Mantissa in [sqrt(1/2), sqrt(2)) keeps the series argument small.
    float m = BitsFloat((bits & 0x7FFFFFu) | 0x3F800000u);
    if (m > SQRT_TWO) {
        m *= 0.5f;
        exponent++;
    }
    // Uses ln(m) = 2 * atanh((m - 1) / (m + 1)). For f = 3 the mantissa 1.5 is halved to 0.75 and
    // the exponent becomes 2; y is -0.1429, the series -0.2877, and 1.3863 - 0.2877 = 1.0986.
    const float y = (m - 1.0f) / (m + 1.0f);
    const float y2 = y * y;
    const float series =
        2.0f * y * ((((0.11111111f * y2 + 0.14285714f) * y2 + 0.2f) * y2 + 0.33333333f) * y2 + 1.0f);
    return static_cast<float>(exponent) * 0.69314718f + series;
}

// x has to be positive for a finite logarithm. The limits of Exp16 apply to the result as well.
float koMath::Pow16(float x, float y) {
    return Exp16(y * Log16(x));
}

//---------------------------------------------------------------------------
// Bit fields
//---------------------------------------------------------------------------

int koMath::FloatToBits(float f, int exponentBits, int mantissaBits) {
    const uint32_t e = static_cast<uint32_t>(exponentBits);
    const uint32_t m = static_cast<uint32_t>(mantissaBits);
    // The largest value has every magnitude and mantissa bit set under a positive exponent: 65504
    // for 5 and 10 bits.
    const uint32_t maxBits = (((1u << (e - 1)) - 1u) << m) | ((1u << m) - 1u);
    const uint32_t minBits = (((1u << e) - 2u) << m) | 1u;
    const uint32_t signBit = 1u << (e + m);

    const float max = BitsToFloat(static_cast<int>(maxBits), exponentBits, mantissaBits);
    const float min = BitsToFloat(static_cast<int>(minBits), exponentBits, mantissaBits);

    // Out-of-range values are clamped with their sign kept. The format has no zero: 0 and -0 both
    // pack as the smallest positive value and unpack as that.
    if (f >= 0.0f) {
        if (f >= max) {
            return static_cast<int>(maxBits);
        }
        if (f <= min) {
            return static_cast<int>(minBits);
        }
    } else if (f < 0.0f) {
        if (f <= -max) {
            return static_cast<int>(maxBits | signBit);
        }
        if (f >= -min) {
            return static_cast<int>(minBits | signBit);
        }
    }

    const uint32_t bits = FloatBits(f);
    const int exponent = static_cast<int>((bits >> 23) & 0xFFu) - 127;
    const uint32_t magnitude = static_cast<uint32_t>(exponent < 0 ? -exponent : exponent);
    uint32_t packed = (bits >> 31) << (e + m);
    packed |= (exponent < 0 ? 1u : 0u) << (e + m - 1);
    packed |= (magnitude & ((1u << (e - 1)) - 1u)) << m;
    packed |= (bits & 0x7FFFFFu) >> (23 - m);
    return static_cast<int>(packed);
}

// Reverses FloatToBits: 0x4600 with 5 and 10 bits yields exponent -1 and mantissa 0.5, hence 0.75.
// At most 8 exponent and 23 mantissa bits fit, since the fields are moved into a 32-bit float.
float koMath::BitsToFloat(int i, int exponentBits, int mantissaBits) {
    static const int exponentSign[2] = {1, -1};
    const uint32_t u = static_cast<uint32_t>(i);
    const uint32_t e = static_cast<uint32_t>(exponentBits);
    const uint32_t m = static_cast<uint32_t>(mantissaBits);
    int exponent = static_cast<int>((u >> m) & ((1u << (e - 1)) - 1u));
    exponent *= exponentSign[(u >> (e + m - 1)) & 1u];
    const uint32_t bits = (((u >> (e + m)) & 1u) << 31) | (static_cast<uint32_t>(exponent + 127) << 23) |
                          ((u & ((1u << m) - 1u)) << (23 - m));
    return BitsFloat(bits);
}

//---------------------------------------------------------------------------
// Geometry helpers
//---------------------------------------------------------------------------

void koMath::ArtesianFromPolar(koVec3& result, koVec3 polar) {
    const float st = sinf(polar.y);
    const float ct = cosf(polar.y);
    const float sp = sinf(polar.z);
    const float cp = cosf(polar.z);
    result.x = polar.x * sp * ct;
    result.y = polar.x * sp * st;
    result.z = polar.x * cp;
}

void koMath::PolarFromArtesian(koVec3& result, koVec3 cartesian) {
    const float x = cartesian.x;
    const float y = cartesian.y;
    const float z = cartesian.z;
    result.x = Sqrt(x * x + y * y + z * z);
    result.y = atan2f(y, x);
    // The first operand is never negative, so this angle lies in [0, PI], and atan2f also copes
    // with z = 0.
    result.z = atan2f(sqrtf(x * x + y * y), z);
}

// Twice the triangle's area along normal: positive when a, b, c run counterclockwise seen from the
// tip of normal, negative otherwise. A true area needs a unit normal.
static float Math_SignedArea2(const koVec3& normal, const koVec3& a, const koVec3& b, const koVec3& c) {
    const koVec3 d1 = b - a;
    const koVec3 d2 = c - a;
    return normal * d1.Cross(d2);
}

float koMath::BarycentricTriangleArea(const koVec3& normal, const koVec3& a, const koVec3& b,
                                      const koVec3& c) {
    return 0.5f * Math_SignedArea2(normal, a, b, c);
}

void koMath::BarycentricEvaluate(koVec2& result, const koVec3& point, const koVec3& normal, float area,
                                 const koVec3 t[3], const koVec2 tc[3]) {
    // Each corner is weighted by the triangle that point forms with the other two. area must be
    // nonzero and come from the same normal and corner order, so that signs and scale cancel. A
    // point outside the triangle gets a negative weight and the coordinates are extrapolated.
    const float wA = (0.5f * Math_SignedArea2(normal, point, t[1], t[2])) / area;
    const float wB = (0.5f * Math_SignedArea2(normal, t[0], point, t[2])) / area;
    const float wC = (0.5f * Math_SignedArea2(normal, t[0], t[1], point)) / area;
    result.x = tc[0].x * wA + tc[1].x * wB + tc[2].x * wC;
    result.y = tc[0].y * wA + tc[1].y * wB + tc[2].y * wC;
}

float koMath::Lerp(float from, float to, float t) {
    // t is clamped, and the ends are returned as given, free of the rounding in the formula.
    if (t >= 1.0f) {
        return to;
    }
    if (t <= 0.0f) {
        return from;
    }
    return from + t * (to - from);
}

float koMath::Lerp(const koVec2& range, float t) {
    if (t >= 1.0f) {
        return range.y;
    }
    if (t <= 0.0f) {
        return range.x;
    }
    return (range.y - range.x) * t + range.x;
}

// Runs from a at t = 0 through b at 0.5 to c at 1. With 0, 10, 100 and t = 0.75, the second half
// is at t2 = 0.5 and gives 55.
float koMath::MidPointLerp(float a, float b, float c, float t) {
    if (t < 0.5f) {
        const float t2 = t + t;
        if (t2 <= 0.0f) {
            return a;
        }
        return a + (b - a) * t2;
    }
    const float t2 = (t - 0.5f) + (t - 0.5f);
    if (t2 >= 1.0f) {
        return c;
    }
    if (t2 <= 0.0f) {
        return b;
    }
    return b + (c - b) * t2;
}

// Every 6 dB doubles the scale, so -6 gives 0.5. Below -60 the result is silence; -60 itself still
// gives 2^-10.
float koMath::dBToScale(float dB) {
    if (dB < -60.0f) {
        return 0.0f;
    }
    return powf(2.0f, dB * 0.16666667f);
}

// Six times the base-2 logarithm, the inverse of dBToScale. Zero and negative scales return -60,
// which also keeps them away from logf; tiny positive scales can fall below that.
float koMath::ScaleToDb(float scale) {
    if (scale <= 0.0f) {
        return -60.0f;
    }
    return logf(scale) * 6.0f / 0.6931472f;
}

float koMath::DistanceSquared(koVec3 a, koVec3 b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return dx * dx + dy * dy + dz * dz;
}

float koMath::Distance(koVec3 a, koVec3 b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    // Coincident points give exactly 0, because Sqrt multiplies a finite inverse root by 0.
    return Sqrt(dz * dz + (dx * dx + dy * dy));
}

koVec3 koMath::CrossProduct(const koVec3& a, const koVec3& b) {
    return koVec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

koVec3 koMath::CreateVector(float x, float y, float z) {
    return koVec3(x, y, z);
}

koVec4 koMath::CreateVector(float x, float y, float z, float w) {
    return koVec4(x, y, z, w);
}

// Reverses the part of vector along normal, which must have unit length. (1, -1, 0) against (0, 1,
// 0) has a dot product of -1 and becomes (1, 1, 0).
koVec3 koMath::ReflectVector(koVec3 vector, koVec3 normal) {
    return vector - normal * (2.0f * (vector * normal));
}
