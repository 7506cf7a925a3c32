/*
 * Checks the scalar, bit-field, angle and small vector functions of koMath against bit patterns,
 * hand-worked values and the double-precision standard library. The fixture runs koMath::Init
 * before the first test, because the seed table has to be filled by then; the tests share no other
 * state. Exact comparison pins results with one right value, and tolerances cover approximations,
 * so loosening an EXPECT_EQ gives up part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "library/math/Math.h"
#include "library/math/Vector.h"

namespace {

class MathTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// Compares raw bits, so a constant that is off by one in its last place fails. INFINITY has the
// exponent field 0xE2 instead of 0xFF, which makes it a large finite number and not the IEEE
// infinity.
TEST_F(MathTest, ConstantsHaveTheirBitPatterns) {
    struct Case {
        const char* name;
        float value;
        uint32_t bits;
    };
    const Case cases[] = {
        {"PI", koMath::PI, 0x40490FDB},
        {"TWO_PI", koMath::TWO_PI, 0x40C90FDB},
        {"HALF_PI", koMath::HALF_PI, 0x3FC90FDB},
        {"ONEFOURTH_PI", koMath::ONEFOURTH_PI, 0x3F490FDB},
        {"THREEFOURTHS_PI", koMath::THREEFOURTHS_PI, 0x4016CBE4},
        {"E", koMath::E, 0x402DF854},
        {"SQRT_TWO", koMath::SQRT_TWO, 0x3FB504F3},
        {"SQRT_THREE", koMath::SQRT_THREE, 0x3FDDB3D7},
        {"SQRT_1OVER2", koMath::SQRT_1OVER2, 0x3F3504F3},
        {"SQRT_1OVER3", koMath::SQRT_1OVER3, 0x3F13CD3A},
        {"M_DEG2RAD", koMath::M_DEG2RAD, 0x3C8EFA35},
        {"M_RAD2DEG", koMath::M_RAD2DEG, 0x42652EE0},
        {"M_SEC2MS", koMath::M_SEC2MS, 0x447A0000},
        {"M_MS2SEC", koMath::M_MS2SEC, 0x3A83126F},
        {"INFINITY", koMath::INFINITY, 0x7149F2CA},
        {"FLOAT_EPSILON", koMath::FLOAT_EPSILON, 0x34000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(koMath::FloatBits(c.value), c.bits) << c.name;
    }
#pragma push_macro("INT_MAX")
#pragma push_macro("INT_MIN")
#undef INT_MAX
#undef INT_MIN
    // The C limits header defines both names as macros, which would be expanded even after
    // koMath::. They are undefined just for these two checks and then restored.
    EXPECT_EQ(koMath::INT_MAX, 2147483647);
    EXPECT_EQ(static_cast<uint32_t>(koMath::INT_MIN), 0x80000000u);
#pragma pop_macro("INT_MIN")
#pragma pop_macro("INT_MAX")
}

TEST_F(MathTest, SeedTableEntries) {
    EXPECT_TRUE(koMath::initialized);
    EXPECT_EQ(koMath::iSqrt[0], 0x350000u);
    EXPECT_EQ(koMath::iSqrt[1], 0x348000u);
    EXPECT_EQ(koMath::iSqrt[255], 0u);
    EXPECT_EQ(koMath::iSqrt[256], 0x7F8000u);
    EXPECT_EQ(koMath::iSqrt[511], 0x350000u);
    for (int i = 0; i < 512; i++) {
        // An entry may hold only bits 15 to 22, the top eight mantissa bits. The mantissa of
        // SQRT_TWO, 0x3504F3, cut this way gives 0x350000, the value of entry 0.
        EXPECT_EQ(koMath::iSqrt[i] & ~0x7F8000u, 0u) << i;
    }
}

TEST_F(MathTest, TableSeededRootsExactValues) {
    EXPECT_EQ(koMath::InvSqrt(1.0f), 1.0f);
    EXPECT_EQ(koMath::InvSqrt(4.0f), 0.5f);
    EXPECT_EQ(koMath::Sqrt(9.0f), 3.0f);
    EXPECT_EQ(koMath::Sqrt(0.0f), 0.0f);
    // No domain check: zero gives a huge finite value, not infinity.
    const float atZero = koMath::InvSqrt(0.0f);
    EXPECT_TRUE(std::isfinite(atZero));
    EXPECT_NEAR(atZero, 2.93e19f, 0.01e19f);
}

TEST_F(MathTest, TableSeededRootsAreAccurateAcrossExponents) {
    // Walks every seed-table slot at many exponents, including denormal-free
    // extremes; two Newton steps leave well under a float ulp of error before rounding.
    double worstInv = 0.0;
    double worstSqrt = 0.0;
    for (int exponent = -120; exponent <= 120; exponent += 7) {
        for (int slot = 0; slot < 512; slot++) {
            for (int offset : {0, 0x3FFF, 0x7FFF}) {
                // Builds x from its fields: the exponent, the top eight mantissa bits from the
                // slot, and the start, middle or end of the 15 bits below. Slot bit 0x100 then
                // doubles x, which flips the exponent's lowest bit.
                const uint32_t bits = (static_cast<uint32_t>(exponent + 127) << 23) |
                                      (static_cast<uint32_t>(slot & 0xFF) << 15) | static_cast<uint32_t>(offset);
                const float x = koMath::BitsFloat(bits) * ((slot & 0x100) ? 2.0f : 1.0f);
                const double exact = 1.0 / std::sqrt(static_cast<double>(x));
                worstInv = std::max(worstInv, std::fabs(koMath::InvSqrt(x) - exact) / exact);
                const double exactRoot = std::sqrt(static_cast<double>(x));
                worstSqrt = std::max(worstSqrt, std::fabs(koMath::Sqrt(x) - exactRoot) / exactRoot);
            }
        }
    }
    // Both bounds are relative errors, about 2^-23 and 2^-22.
    EXPECT_LT(worstInv, 1.2e-7);
    EXPECT_LT(worstSqrt, 2.4e-7);
}

TEST_F(MathTest, FastInverseRootIsShortByAtMostTwoTenthsOfAPercent) {
    EXPECT_NEAR(koMath::RSqrt(1.0f), 0.998307f, 1e-6f);
    EXPECT_NEAR(koMath::RSqrt(4.0f), 0.499154f, 1e-6f);
    EXPECT_EQ(koMath::FastInvSqrt(2.5f), koMath::RSqrt(2.5f));
    for (float x = 1e-6f; x < 1e6f; x *= 1.37f) {
        const double exact = 1.0 / std::sqrt(static_cast<double>(x));
        const double r = koMath::RSqrt(x);
        EXPECT_LE(r, exact * (1.0 + 1e-7)) << x;
        EXPECT_GE(r, exact * 0.998) << x;
    }
    // RSqrt(0) has to be finite here, since zero times infinity is NaN and would fail the
    // comparison.
    EXPECT_EQ(0.0f * koMath::RSqrt(0.0f), 0.0f);
}

TEST_F(MathTest, FloatBitFieldPacking) {
    // e = 5, m = 10: smallest positive code 0x7801, exponent -14.
    const int minBits = koMath::FloatToBits(0.0f, 5, 10);
    EXPECT_EQ(minBits, 0x7801);
    EXPECT_EQ(koMath::BitsToFloat(minBits, 5, 10), std::ldexp(1.0f + std::ldexp(1.0f, -10), -14));
    EXPECT_EQ(koMath::FloatToBits(-0.0f, 5, 10), minBits);

    const int quarter = koMath::FloatToBits(0.25f, 5, 10);
    EXPECT_EQ(quarter, 0x4800);  // exponent sign set, value sign clear, magnitude 2
    EXPECT_EQ(koMath::BitsToFloat(quarter, 5, 10), 0.25f);

    // Exponent +15 with a full mantissa, which is 65504. Larger magnitudes clamp to it and tiny
    // ones to minBits, with the sign kept.
    const int maxBits = (15 << 10) | 0x3FF;
    EXPECT_EQ(koMath::FloatToBits(1e30f, 5, 10), maxBits);
    EXPECT_EQ(koMath::FloatToBits(-1e30f, 5, 10), maxBits | (1 << 15));
    EXPECT_EQ(koMath::FloatToBits(-1e-30f, 5, 10), minBits | (1 << 15));

    // The mantissa is truncated to its top bits, not rounded.
    EXPECT_EQ(koMath::BitsToFloat(koMath::FloatToBits(1.0f + 3.0f / 4096.0f, 5, 10), 5, 10), 1.0f);
    const float values[] = {1.0f, -1.5f, 3.0f, -1000.0f, 0.0078125f, 12288.0f};
    for (float v : values) {
        EXPECT_EQ(koMath::BitsToFloat(koMath::FloatToBits(v, 5, 10), 5, 10), v) << v;
        EXPECT_EQ(koMath::BitsToFloat(koMath::FloatToBits(v, 8, 23), 8, 23), v) << v;
    }
    for (int e = 2; e <= 8; e++) {
        // Exponent 0 and mantissa 0 under the implied leading one decode to 1.0, not to zero.
        EXPECT_EQ(koMath::BitsToFloat(0, e, 7), 1.0f) << e;
    }
}

TEST_F(MathTest, InterpolationClampsAtTheEnds) {
    struct Case {
        float a, b, c, t, lerp, mid;
    };
    // MidPointLerp runs from a to b over the first half of t and from b to c over the second. At t
    // = 0.75 it is halfway from 4 to 10, giving 7, while Lerp gives 2 + 0.75 * 2 = 3.5.
    const Case cases[] = {
        {2, 4, 10, 1.5f, 4, 10},  {2, 4, 10, -1, 2, 2},  {2, 4, 10, 0.25f, 2.5f, 3},
        {2, 4, 10, 0.5f, 3, 4},   {2, 4, 10, 1, 4, 10},  {2, 4, 10, 0.75f, 3.5f, 7},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(koMath::Lerp(c.a, c.b, c.t), c.lerp) << c.t;
        EXPECT_FLOAT_EQ(koMath::Lerp(koVec2(c.a, c.b), c.t), c.lerp) << c.t;
        EXPECT_FLOAT_EQ(koMath::MidPointLerp(c.a, c.b, c.c, c.t), c.mid) << c.t;
    }
}

TEST_F(MathTest, DecibelScale) {
    // Six decibels count as one doubling, so -60 is 2^-10 = 0.0009765625. That is the floor: a
    // level just below it becomes 0, and ScaleToDb returns -60 for zero and negative scales, which
    // have no logarithm.
    EXPECT_EQ(koMath::dBToScale(-60.0f), 0.0009765625f);
    EXPECT_EQ(koMath::dBToScale(-60.001f), 0.0f);
    EXPECT_EQ(koMath::dBToScale(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(koMath::dBToScale(6.0f), 2.0f);
    EXPECT_EQ(koMath::ScaleToDb(0.0f), -60.0f);
    EXPECT_EQ(koMath::ScaleToDb(-1.0f), -60.0f);
    EXPECT_FLOAT_EQ(koMath::ScaleToDb(2.0f), 6.0f);
}

TEST_F(MathTest, PolynomialFormsFollowTheLibrary) {
    struct Fn {
        const char* name;
        float (*fast)(float);
        double (*exact)(double);
        float lo, hi, tolerance;
    };
    const Fn fns[] = {
        {"Sin16", koMath::Sin16, [](double a) { return std::sin(a); }, -20.0f, 20.0f, 2e-6f},
        {"Cos16", koMath::Cos16, [](double a) { return std::cos(a); }, -20.0f, 20.0f, 2e-6f},
        {"Tan16", koMath::Tan16, [](double a) { return std::tan(a); }, -1.4f, 1.4f, 2e-5f},
        {"ATan16", koMath::ATan16, [](double a) { return std::atan(a); }, -50.0f, 50.0f, 2e-6f},
        {"ASin16", koMath::ASin16, [](double a) { return std::asin(a); }, -1.0f, 1.0f, 1e-4f},
        {"ACos16", koMath::ACos16, [](double a) { return std::acos(a); }, -1.0f, 1.0f, 1e-4f},
        {"Exp16", koMath::Exp16, [](double a) { return std::exp(a); }, -10.0f, 10.0f, 1e-5f},
        {"Log16", koMath::Log16, [](double a) { return std::log(a); }, 0.01f, 1000.0f, 2e-6f},
    };
    for (const Fn& fn : fns) {
        for (int k = 0; k <= 1000; k++) {
            const float a = fn.lo + (fn.hi - fn.lo) * static_cast<float>(k) / 1000.0f;
            const double exact = fn.exact(a);
            // The tolerance is absolute up to a magnitude of 1 and relative above it: exp(10) is
            // near 22026, so 1e-5 allows about 0.22 there.
            const double scale = std::max(1.0, std::fabs(exact));
            EXPECT_NEAR(fn.fast(a), exact, fn.tolerance * scale) << fn.name << "(" << a << ")";
        }
    }
    EXPECT_NEAR(koMath::Pow16(2.7f, 0.5f), std::pow(2.7, 0.5), 1e-5);
    float s, c;
    koMath::SinCos16(1.0f, s, c);
    EXPECT_EQ(s, koMath::Sin16(1.0f));
    EXPECT_EQ(c, koMath::Cos16(1.0f));
}

TEST_F(MathTest, TwoArgumentArcTangentIsTheQuotientsArcTangent) {
    // The two-argument form takes no quadrant from the signs of y and x.
    EXPECT_NEAR(koMath::ATan16(1.0f, 0.0f), koMath::HALF_PI, 1e-6f);
    EXPECT_NEAR(koMath::ATan16(-1.0f, 0.0f), -koMath::HALF_PI, 1e-6f);
    // atan2 would give three quarters of pi here; the quotient -1 gives minus one quarter.
    EXPECT_NEAR(koMath::ATan16(1.0f, -1.0f), -koMath::ONEFOURTH_PI, 1e-6f);
    EXPECT_NEAR(koMath::ATan16(-3.0f, -1.0f), std::atan(3.0), 1e-6f);
    EXPECT_NEAR(koMath::ATan16(1.0f, -3.0f), std::atan(-1.0 / 3.0), 1e-6f);
}

TEST_F(MathTest, PolarConversionsRoundTrip) {
    const koVec3 p(3.0f, -4.0f, 12.0f);
    koVec3 polar;
    koMath::PolarFromArtesian(polar, p);
    EXPECT_FLOAT_EQ(polar.x, 13.0f);
    EXPECT_FLOAT_EQ(polar.y, std::atan2(-4.0f, 3.0f));
    koVec3 back;
    koMath::ArtesianFromPolar(back, polar);
    EXPECT_TRUE(back.Compare(p, 1e-5f));

    // Shows how the third component is measured: from the z axis, so a right angle lies in the xy
    // plane. Taken as a height above that plane, it would give (0, 0, 2).
    koMath::ArtesianFromPolar(back, koVec3(2.0f, koMath::HALF_PI, koMath::HALF_PI));
    EXPECT_TRUE(back.Compare(koVec3(0.0f, 2.0f, 0.0f), 1e-6f));
}

TEST_F(MathTest, BarycentricEvaluation) {
    const koVec3 normal(0, 0, 1);
    const koVec3 verts[3] = {koVec3(0, 0, 0), koVec3(2, 0, 0), koVec3(0, 2, 0)};
    const koVec2 values[3] = {koVec2(1, 10), koVec2(3, 20), koVec2(5, 40)};
    // The area takes its sign from the normal: half the edges' cross product (0, 0, 4) gives 2,
    // and the reversed normal gives -2.
    const float area = koMath::BarycentricTriangleArea(normal, verts[0], verts[1], verts[2]);
    EXPECT_EQ(area, 2.0f);
    EXPECT_EQ(koMath::BarycentricTriangleArea(-normal, verts[0], verts[1], verts[2]), -2.0f);

    koVec2 out;
    for (int i = 0; i < 3; i++) {
        koMath::BarycentricEvaluate(out, verts[i], normal, area, verts, values);
        EXPECT_EQ(out, values[i]) << i;
    }
    koMath::BarycentricEvaluate(out, koVec3(0.5f, 0.5f, 0), normal, area, verts, values);
    EXPECT_FLOAT_EQ(out.x, 0.5f * 1 + 0.25f * 3 + 0.25f * 5);
    EXPECT_FLOAT_EQ(out.y, 0.5f * 10 + 0.25f * 20 + 0.25f * 40);
}

TEST_F(MathTest, VectorHelpers) {
    const koVec3 a(1, 2, 3), b(4, 6, 15);
    EXPECT_EQ(koMath::DistanceSquared(a, b), 169.0f);
    EXPECT_FLOAT_EQ(koMath::Distance(a, b), 13.0f);
    EXPECT_EQ(koMath::CrossProduct(koVec3(1, 0, 0), koVec3(0, 1, 0)), koVec3(0, 0, 1));
    EXPECT_EQ(koMath::ReflectVector(koVec3(1, -1, 0), koVec3(0, 1, 0)), koVec3(1, 1, 0));
    EXPECT_EQ(koMath::CreateVector(1, 2, 3, 4), koVec4(1, 2, 3, 4));
}

TEST_F(MathTest, SignAndAbsoluteTakeTheBitPattern) {
    EXPECT_EQ(koMath::FloatSignBit(-0.0f), 1);
    EXPECT_EQ(koMath::FloatSignBit(0.0f), 0);
    // Compared as bits, because -0.0f == 0.0f holds and a leftover sign would go unseen.
    EXPECT_EQ(koMath::FloatBits(koMath::Fabs(-0.0f)), 0u);
    EXPECT_EQ(koMath::Fabs(-2.5f), 2.5f);
    // Truncates toward zero; rounding down would give -3.
    EXPECT_EQ(koMath::Ftoi(-2.7f), -2);
}

}  // namespace
