/*
 * Solves seeded random matrices of each size up to MAX_N and a few hand-made ones, then checks the
 * eigenpairs against the matrix they came from. The solvers overwrite their matrix with the
 * eigenvectors, one per column, so the tests keep a copy and pass both to EigenResidual. That
 * helper carries most of the proof: it needs no known eigenvalues, and it fails when a value and
 * its column no longer belong together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/math/DenseTestUtil.h"
#include "library/math/MatX.h"
#include "library/math/VecX.h"

namespace {

constexpr int MAX_N = 24;

class EigenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DenseTest_Start(); }
};

// max |A V - V D| relative to the size of A V, with D block diagonal: a
// complex pair (re, +im) at k and (re, -im) at k + 1 takes the columns k and
// k + 1 of V as the real and imaginary parts of its eigenvector.
float EigenResidual(const koMatX& a, const koMatX& v, const koVecX& re, const koVecX* im) {
    const int n = a.GetNumRows();
    koMatX av;
    DenseTest_Product(av, a, v);
    // The tiny start value keeps the final division defined when A V is zero throughout.
    float scale = 1e-30f;
    float worst = 0.0f;
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < n; k++) {
            double vd;
            const double b = im != nullptr ? (*im)[k] : 0.0;
            if (b > 0.0) {
                // From A (u + i w) = (re + i b)(u + i w) the real part is A u = re u - b w, with u
                // in column k and w in column k + 1. A positive entry must therefore be followed
                // by its conjugate.
                vd = re[k] * v[i][k] - b * v[i][k + 1];
            } else if (b < 0.0) {
                // The imaginary part is A w = b u + re w. Here b holds the negative half of the
                // pair, so -b is the positive value and u is one column back.
                vd = -b * v[i][k - 1] + re[k] * v[i][k];
            } else {
                vd = re[k] * v[i][k];
            }
            worst = std::fmax(worst, static_cast<float>(std::fabs(av[i][k] - vd)));
            scale = std::fmax(scale, std::fabs(av[i][k]));
        }
    }
    return worst / scale;
}

TEST_F(EigenTest, SymmetricEigenPairsOfEverySize) {
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a, v;
        a.Random(n, n, 40 + n, -1.0f, 1.0f);
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < i; j++) {
                // Mirrors the lower triangle into the upper one, which makes the random matrix
                // exactly symmetric.
                a[j][i] = a[i][j];
            }
        }
        v = a;
        koVecX lambda;
        ASSERT_TRUE(v.Eigen_SolveSymmetric(lambda)) << n;
        EXPECT_TRUE(DenseTest_HasOrthonormalRows(v, 1e-5f)) << n;
        EXPECT_LT(EigenResidual(a, v, lambda, nullptr), 1e-5f) << n;

        // The residual after each sort shows that the columns moved along with their values; the
        // order of lambda alone would not reveal a column left behind.
        v.Eigen_SortIncreasing(lambda);
        for (int i = 1; i < n; i++) {
            EXPECT_LE(lambda[i - 1], lambda[i]);
        }
        EXPECT_LT(EigenResidual(a, v, lambda, nullptr), 1e-5f) << n;
        v.Eigen_SortDecreasing(lambda);
        for (int i = 1; i < n; i++) {
            EXPECT_GE(lambda[i - 1], lambda[i]);
        }
        EXPECT_LT(EigenResidual(a, v, lambda, nullptr), 1e-5f) << n;

        // The tri-diagonal solver reads the diagonal and the subdiagonal only.
        koMatX t = a;
        t.TriDiagonal_ClearTriangles();
        koMatX garbage = t;
        for (int i = 0; i + 1 < n; i++) {
            // The superdiagonal is spoiled while t stays symmetric. A solver that read these
            // entries would return pairs that do not fit t.
            garbage[i][i + 1] = 1000.0f;
        }
        koVecX tl;
        ASSERT_TRUE(garbage.Eigen_SolveSymmetricTriDiagonal(tl)) << n;
        EXPECT_LT(EigenResidual(t, garbage, tl, nullptr), 1e-5f) << n;
    }
}

TEST_F(EigenTest, GeneralEigenPairsOfEverySize) {
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a, v;
        a.Random(n, n, 70 + n, -1.0f, 1.0f);
        v = a;
        koVecX re, im;
        ASSERT_TRUE(v.Eigen_Solve(re, im)) << n;
        // The bound is wider than in the symmetric test, because eigenvectors of a general matrix
        // need not be orthogonal and rounding errors can grow more.
        EXPECT_LT(EigenResidual(a, v, re, &im), 1e-4f) << n;
        for (int k = 0; k < n; k++) {
            if (im[k] > 0.0f) {
                ASSERT_LT(k + 1, n);
                EXPECT_EQ(re[k], re[k + 1]);
                EXPECT_EQ(im[k], -im[k + 1]);
                // Steps over the second half of the pair, whose imaginary part is negative and has
                // just been checked.
                k++;
            }
        }
    }
}

TEST_F(EigenTest, SmallAndSpecialMatrices) {
    koMatX m;
    koVecX re, im;
    DenseTest_Set(m, 1, 1, {5});
    ASSERT_TRUE(m.Eigen_SolveSymmetric(re));
    EXPECT_EQ(re[0], 5.0f);
    EXPECT_EQ(m[0][0], 1.0f);
    DenseTest_Set(m, 1, 1, {-2});
    ASSERT_TRUE(m.Eigen_Solve(re, im));
    EXPECT_EQ(re[0], -2.0f);
    EXPECT_EQ(im[0], 0.0f);
    EXPECT_EQ(m[0][0], 1.0f);

    DenseTest_Set(m, 3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
    ASSERT_TRUE(m.Eigen_SolveSymmetric(re));
    EXPECT_EQ(re[0], 3.0f);
    EXPECT_EQ(re[1], 1.0f);
    EXPECT_EQ(re[2], 2.0f);
    // A diagonal matrix needs no rotation, so the values stay in diagonal order and the vectors
    // are the unit axes.
    EXPECT_TRUE(m.IsIdentity());
    m.Eigen_SortIncreasing(re);
    EXPECT_EQ(re[0], 1.0f);
    EXPECT_EQ(re[2], 3.0f);
    // Sorting 3, 1, 2 gives 1, 2, 3, so the columns now hold the axes 1, 2 and 0.
    EXPECT_EQ(m[1][0], 1.0f);
    EXPECT_EQ(m[2][1], 1.0f);
    EXPECT_EQ(m[0][2], 1.0f);

    // Equal values keep their order.
    DenseTest_Set(m, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The identity labels the columns. In decreasing order 2, 1, 2 takes old columns 0, 2, 1, so
    // column 0 stays and column 1 becomes axis 2.
    DenseTest_Set(re, {2, 1, 2});
    m.Eigen_SortDecreasing(re);
    EXPECT_EQ(m[0][0], 1.0f);
    EXPECT_EQ(m[2][1], 1.0f);

    // A rotation by a quarter turn: the pair +-i.
    DenseTest_Set(m, 2, 2, {0, -1, 1, 0});
    koMatX a = m;
    ASSERT_TRUE(m.Eigen_Solve(re, im));
    EXPECT_NEAR(re[0], 0.0f, 1e-6f);
    EXPECT_NEAR(re[1], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(im[0], 1.0f);
    EXPECT_FLOAT_EQ(im[1], -1.0f);
    EXPECT_LT(EigenResidual(a, m, re, &im), 1e-6f);

    float cr, ci;
    // 1 / (1 + i) = (1 - i) / 2.
    m.ComplexDivision(1.0f, 0.0f, 1.0f, 1.0f, cr, ci);
    EXPECT_FLOAT_EQ(cr, 0.5f);
    EXPECT_FLOAT_EQ(ci, -0.5f);
}

TEST_F(EigenTest, GeneralSolverStopsOnInputItCannotIterate) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    koVecX re, im;
    for (int n : {2, 3, 5}) {
        koMatX m;
        m.Zero(n, n);
        EXPECT_FALSE(m.Eigen_Solve(re, im)) << "zero " << n;
        for (int i = 0; i < n; i++) {
            // The vectors are shared by all rounds, so zeros here mean that the failing call
            // itself wrote them, not that they were left from an earlier size.
            EXPECT_EQ(re[i], 0.0f);
            EXPECT_EQ(im[i], 0.0f);
        }
        for (float bad : {nan, inf}) {
            m.Random(n, n, n, -1.0f, 1.0f);
            // One bad entry in the lower left corner has to end the solve with a failure instead
            // of an endless iteration.
            m[n - 1][0] = bad;
            EXPECT_FALSE(m.Eigen_Solve(re, im)) << n;
        }
    }
    koMatX empty;
    EXPECT_FALSE(empty.Eigen_Solve(re, im));
}

}  // namespace
