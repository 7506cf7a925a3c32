/*
 * Checks polynomial root finding, both by closed formulas up to degree four and by iteration,
 * along with coefficient storage. Coefficients run from the constant term upwards, so index k
 * belongs to the k-th power. GetRoots writes into the caller's array and returns how many roots it
 * found; given floats it reports real roots alone, given koComplex it reports complex ones too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/math/Math.h"
#include "library/math/Polynomial.h"

namespace {

class PolynomialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// Coefficients constant term first.
koPolynomial Make(const std::vector<float>& c) {
    // The degree is one less than the number of coefficients, so the list must hold at least one.
    koPolynomial p(static_cast<int>(c.size()) - 1);
    for (size_t i = 0; i < c.size(); i++) {
        p[static_cast<int>(i)] = c[i];
    }
    return p;
}

TEST_F(PolynomialTest, ClosedFormRootsInOrder) {
    // The expected order is part of the contract for these low degrees and is not sorted.
    // Multiplicity depends on the degree: the quadratic (x - 1)^2 reports its root once, while x^3
    // reports zero three times.
    struct Case {
        std::vector<float> coefficients;
        std::vector<float> roots;
        float eps;
    } cases[] = {
        {{4, -5}, {0.8f}, 1e-6f},
        {{3, 4, -5}, {-0.4718f, 1.2718f}, 1e-4f},
        {{1, 0, 1}, {}, 0},
        {{1, -2, 1}, {1}, 0},
        // Three real roots: 2r cos first, then the two others.
        {{-6, 11, -6, 1}, {3, 1, 2}, 1e-4f},
        {{-1, 0, 0, 1}, {1}, 1e-5f},
        // A double root: disc exactly 0.
        {{0, 0, 0, 1}, {0, 0, 0}, 0},
        {{4, 0, -5, 0, 1}, {2, 1, -1, -2}, 1e-4f},
        {{1, 0, 0, 0, 1}, {}, 0},
        // Scaled leading coefficients are divided out.
        {{-12, 22, -12, 2}, {3, 1, 2}, 1e-4f},
        {{8, 0, -10, 0, 2}, {2, 1, -1, -2}, 1e-4f},
    };
    for (const Case& c : cases) {
        const koPolynomial p = Make(c.coefficients);
        float roots[8];
        const int n = p.GetRoots(roots);
        // Stops the test on a wrong count, so the loop below cannot read past the expected roots.
        ASSERT_EQ(n, static_cast<int>(c.roots.size())) << p.ToString();
        for (int i = 0; i < n; i++) {
            EXPECT_NEAR(roots[i], c.roots[i], c.eps) << p.ToString() << " root " << i;
        }
    }
}

TEST_F(PolynomialTest, QuadraticNormalisation) {
    float roots[2];
    ASSERT_EQ(koPolynomial(3, 4, -5).GetRoots(roots), 2);
    // Dividing 3 + 4x - 5x^2 by -5 gives x^2 - 0.8x - 0.6, whose discriminant is 0.64 + 2.4. Since
    // the division comes first, the smaller root leads even though the leading coefficient is
    // negative.
    const float s = std::sqrt(0.8f * 0.8f + 4 * 0.6f);
    EXPECT_NEAR(roots[0], (0.8f - s) * 0.5f, 1e-6f);
    EXPECT_NEAR(roots[1], (s + 0.8f) * 0.5f, 1e-6f);
}

TEST_F(PolynomialTest, HigherDegreeRealRootsAscending) {
    // (x-1)(x-2)(x-3)(x-4)(x-5)
    const koPolynomial five = Make({-120, 274, -225, 85, -15, 1});
    float roots[5];
    ASSERT_EQ(five.GetRoots(roots), 5);
    for (int i = 0; i < 5; i++) {
        EXPECT_NEAR(roots[i], i + 1.0f, 1e-3f);
    }

    // (x^2 + 1)(x - 1)(x + 2)(x - 3): exactly three real roots.
    const koPolynomial mixed = Make({6, -5, 4, -4, -2, 1});
    // The 99s mark unused slots: the pair i and -i is dropped, and the slot after the third root
    // must stay unwritten.
    float real[5] = {99, 99, 99, 99, 99};
    ASSERT_EQ(mixed.GetRoots(real), 3);
    EXPECT_NEAR(real[0], -2.0f, 1e-3f);
    EXPECT_NEAR(real[1], 1.0f, 1e-3f);
    EXPECT_NEAR(real[2], 3.0f, 1e-3f);
    EXPECT_EQ(real[3], 99.0f);
}

TEST_F(PolynomialTest, ComplexRoots) {
    koComplex roots[5];
    // The first step from 0 reaches (0, 1), stored last; the stable sort keeps it there.
    ASSERT_EQ(koPolynomial(1, 0, 1).GetRoots(roots), 2);
    EXPECT_NEAR(roots[0].r, 0.0f, 1e-6f);
    EXPECT_NEAR(roots[0].i, -1.0f, 1e-6f);
    EXPECT_NEAR(roots[1].r, 0.0f, 1e-6f);
    EXPECT_NEAR(roots[1].i, 1.0f, 1e-6f);

    // Every root of a cubic satisfies it, sorted by real part.
    const koPolynomial cubic(-2, 3, 4, 5);
    ASSERT_EQ(cubic.GetRoots(roots), 3);
    for (int i = 0; i < 3; i++) {
        koComplex v(0, 0);
        // Evaluates the cubic from its highest coefficient down, as ((5x + 4)x + 3)x - 2, so a
        // root leaves nearly zero.
        for (int k = 3; k >= 0; k--) {
            v = v * roots[i] + koComplex(cubic[k], 0);
        }
        EXPECT_LT(v.Abs(), 1e-4f) << i;
        if (i > 0) {
            EXPECT_LE(roots[i - 1].r, roots[i].r);
        }
    }

    // A constant has no roots to report.
    EXPECT_EQ(koPolynomial(0).GetRoots(roots), 0);
}

TEST_F(PolynomialTest, LaguerConvergesOrGivesUp) {
    koPolynomial p(1, 0, 1);
    const koComplex coef[3] = {koComplex(1, 0), koComplex(0, 0), koComplex(1, 0)};
    koComplex x(0, 0);
    // The last argument carries the starting guess in and the root out. The coefficient array
    // holds one more entry than the degree passed.
    const int iterations = p.Laguer(coef, 2, x);
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, 80);
    // Both i and -i are roots, so either sign is accepted.
    EXPECT_NEAR(std::fabs(x.i), 1.0f, 1e-6f);

    // An exact root stops at once.
    koComplex root(0, 1);
    EXPECT_EQ(p.Laguer(coef, 2, root), 1);
}

TEST_F(PolynomialTest, StorageAndText) {
    koPolynomial p(1, 2);
    EXPECT_STREQ(p.ToString(2), "1 2");
    // The coefficients must start on a 16-byte boundary, as aligned loads of four floats need.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.ToFloatPtr()) % 16, 0u);

    koPolynomial q(5, 6, 7, 8, 9);
    // Growing to degree 6 keeps the five old coefficients and zeroes the two new ones; shrinking
    // to 2 then drops all but the first three.
    q.Resize(6, true);
    EXPECT_STREQ(q.ToString(0), "5 6 7 8 9 0 0");
    q.Resize(2, true);
    EXPECT_EQ(q.GetDegree(), 2);
    EXPECT_FLOAT_EQ(q.GetValue(2), 5 + 12 + 28);

    koPolynomial copy(q);
    // Writing to the source afterwards shows that the copy has storage of its own.
    q[0] = 100;
    EXPECT_EQ(copy[0], 5.0f);
    const koPolynomial& self = copy;  // self-assignment, out of the compiler's sight
    // An assignment that freed or cleared its storage before reading would lose the values here.
    copy = self;
    EXPECT_EQ(copy[2], 7.0f);
    EXPECT_STREQ(koPolynomial().ToString(), "");
}

TEST_F(PolynomialTest, SelfTestRuns) {
    // Has no expectation of its own: it passes if the library's self test returns.
    koPolynomial::Test();
}

}  // namespace
