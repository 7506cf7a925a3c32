/*
 * Checks koComplex arithmetic against std::complex in double precision, and the modulus, square
 * root and text form against hand-picked values. Parts are mostly compared one by one through
 * ExpectComplex with an absolute tolerance. The fixture runs koMath::Init once, before the first
 * test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "library/math/Complex.h"

namespace {

class ComplexTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

void ExpectComplex(const koComplex& c, float r, float i, float tolerance = 1e-6f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.i, i, tolerance);
}

TEST_F(ComplexTest, ArithmeticAgainstTheStandardLibrary) {
    const koComplex values[] = {koComplex(1, 2), koComplex(-3, 0.5f), koComplex(0, -4), koComplex(2.5f, 0),
                                koComplex(1, 1), koComplex(-1e-3f, 7)};
    // All 36 ordered pairs are tried, each value with itself included. No value is zero, so every
    // quotient is defined.
    for (const koComplex& a : values) {
        for (const koComplex& b : values) {
            const std::complex<double> x(a.r, a.i), y(b.r, b.i);
            const std::complex<double> product = x * y, quotient = x / y;
            // The allowed error grows with the quotient: (-1e-3, 7) / (1, 1) has modulus about
            // 4.95, so it gets about 5.95e-6. The added 1 keeps small quotients at no less than
            // 1e-6.
            const float scale = static_cast<float>(std::abs(quotient)) + 1.0f;
            ExpectComplex(a * b, static_cast<float>(product.real()), static_cast<float>(product.imag()), 1e-5f);
            ExpectComplex(a / b, static_cast<float>(quotient.real()), static_cast<float>(quotient.imag()),
                          1e-6f * scale);
            ExpectComplex(a + b, a.r + b.r, a.i + b.i);
            ExpectComplex(a - b, a.r - b.r, a.i - b.i);
        }
        EXPECT_NEAR(a.Abs(), std::abs(std::complex<double>(a.r, a.i)), 1e-5);
    }
    // Equal parts in the divisor, and a purely imaginary one.
    ExpectComplex(koComplex(1, 0) / koComplex(1, 1), 0.5f, -0.5f);
    ExpectComplex(2.0f / koComplex(0, 2), 0.0f, -1.0f);
    ExpectComplex(koComplex(0, 2).Reciprocal(), 0.0f, -0.5f);
}

TEST_F(ComplexTest, ModulusScalesByTheLargerPart) {
    EXPECT_EQ(koComplex(-3, 0).Abs(), 3.0f);
    EXPECT_EQ(koComplex(0, -4).Abs(), 4.0f);
    EXPECT_FLOAT_EQ(koComplex(3, 4).Abs(), 5.0f);
    // Squaring 1e30 directly would overflow.
    EXPECT_FLOAT_EQ(koComplex(3e30f, 4e30f).Abs(), 5e30f);
}

TEST_F(ComplexTest, SquareRoots) {
    struct Case {
        koComplex in, out;
    };
    // The expected root has a real part that is not negative, and its imaginary part takes the
    // sign of the input's: (1, -2) squared is 1 - 4 - 4i = (-3, -4).
    const Case cases[] = {
        {koComplex(0, 0), koComplex(0, 0)},     {koComplex(4, 0), koComplex(2, 0)},
        {koComplex(-4, 0), koComplex(0, 2)},    {koComplex(3, 4), koComplex(2, 1)},
        {koComplex(-3, 4), koComplex(1, 2)},    {koComplex(-3, -4), koComplex(1, -2)},
        {koComplex(0, 2), koComplex(1, 1)},     {koComplex(0, -2), koComplex(1, -1)},
    };
    for (const Case& c : cases) {
        const koComplex root = c.in.Sqrt();
        ExpectComplex(root, c.out.r, c.out.i);
        ExpectComplex(root * root, c.in.r, c.in.i, 1e-5f);
    }
}

TEST_F(ComplexTest, TextAndOrigin) {
    EXPECT_EQ(complex_origin, koComplex(0, 0));
    // The argument 2 is a limit on decimals, not a fixed count: 1.5 prints without a trailing
    // zero.
    EXPECT_EQ(std::string(koComplex(1.5f, -0.25f).ToString(2)), "1.5 -0.25");
}

}  // namespace
