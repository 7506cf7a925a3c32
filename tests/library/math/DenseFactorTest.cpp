/*
 * Tests the dense koMatX factorisations LU, QR, SVD, Cholesky and LDLT, the tri-diagonal solve,
 * and the generic and updated inverses. Factorisations overwrite their matrix, so the tests keep
 * the original and work on copies. The usual check rebuilds the matrix from the factors, or
 * measures the residual of a solve; for an update, the same change is made directly to the
 * original and the two results are compared. Small hand-made matrices cover refusals, empty input
 * and sign choices. The last part compares LU, Cholesky and LDLT bit by bit with plain loops that
 * fix the order and precision of each operation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "library/math/DenseTestUtil.h"
#include "library/math/MatX.h"
#include "library/math/VecX.h"

// Factorisations, their updates and solves over seeded random matrices of
// every size from 1 to 24, plus the special inputs each one must handle.

namespace {

// The index arrays on the stack are sized from this, with spare elements for the row a growth
// update appends.
constexpr int MAX_N = 24;

class DenseFactorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DenseTest_Start(); }
};

void RandomVector(koVecX& v, int n, int seed) {
    v.Random(n, seed, -1.0f, 1.0f);
}

//===========================================================================
// LU
//===========================================================================

TEST_F(DenseFactorTest, LUFactorsMultiplyBackSolveAndInvert) {
    for (int n = 1; n <= MAX_N; n++) {
        // The second pass hands LU_Factor an index array, which turns row exchanges on; the first
        // passes null and factors the rows as they stand. The same pointer has to go to every
        // later call on those factors, since it records which row went where.
        for (int pivoting = 0; pivoting < 2; pivoting++) {
            koMatX a, lu, back, inv, identity;
            DenseTest_General(a, n, 100 + n);
            lu = a;
            int index[MAX_N + 1];
            int* idx = pivoting ? index : nullptr;
            float det = 0.0f;
            ASSERT_TRUE(lu.LU_Factor(idx, &det)) << n;
            lu.LU_MultiplyFactors(back, idx);
            EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-4f * n) << n;

            koVecX b, x(n);
            RandomVector(b, n, n);
            lu.LU_Solve(x, b, idx);
            EXPECT_LT(DenseTest_Residual(a, x, b), 1e-4f) << n;

            lu.LU_Inverse(inv, idx);
            // The inverse is multiplied with the original matrix, not with the factors, so an
            // error in the factors can't cancel out.
            DenseTest_Product(identity, inv, a);
            EXPECT_TRUE(identity.IsIdentity(1e-4f)) << n;

            // The tolerance is relative, since a determinant is a product of n pivots and its size
            // varies widely with n.
            EXPECT_NEAR(det, a.DeterminantGeneric(), std::fabs(det) * 1e-4f) << n;
        }
    }
}

TEST_F(DenseFactorTest, LUPivotingEdgeCases) {
    int index[4];
    float det = 0.0f;
    koMatX m;
    // An empty matrix factors successfully, and its determinant is the empty product, 1.
    EXPECT_TRUE(m.LU_Factor(index, &det));
    EXPECT_EQ(det, 1.0f);

    DenseTest_Set(m, 2, 2, {1, 0, 2, 0});
    // Pivoting picks the 2 in column 0, but column 1 is zero in both rows, so the second step
    // finds no pivot and fails.
    EXPECT_FALSE(m.LU_Factor(index, &det));

    DenseTest_Set(m, 2, 2, {0, 1, 1, 0});
    // Without an index array rows can't be exchanged, so the zero at [0][0] fails even though the
    // matrix is invertible. The matrix is set again below because factoring works in place.
    EXPECT_FALSE(m.LU_Factor(nullptr, &det));
    DenseTest_Set(m, 2, 2, {0, 1, 1, 0});
    ASSERT_TRUE(m.LU_Factor(index, &det));
    EXPECT_EQ(index[0], 1);
    EXPECT_EQ(index[1], 0);
    // Entry i of index names the original row now at position i. One exchange flips the sign of
    // the determinant.
    EXPECT_EQ(det, -1.0f);

    // Equal magnitudes: the diagonal row keeps the pivot.
    DenseTest_Set(m, 2, 2, {1, 2, -1, 3});
    ASSERT_TRUE(m.LU_Factor(index, &det));
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(index[1], 1);

    DenseTest_Set(m, 3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0});
    ASSERT_TRUE(m.LU_Factor(index, &det));
    // Step 0 swaps rows 0 and 2, giving the order 2, 1, 0; step 1 swaps positions 1 and 2, giving
    // 2, 0, 1. Two exchanges leave the determinant positive.
    EXPECT_EQ(index[0], 2);
    EXPECT_EQ(index[1], 0);
    EXPECT_EQ(index[2], 1);
    EXPECT_EQ(det, 1.0f);

    // A non-square matrix: the determinant takes only the diagonal that exists.
    DenseTest_Set(m, 3, 2, {2, 0, 0, 3, 0, 0});
    ASSERT_TRUE(m.LU_Factor(index, &det));
    EXPECT_EQ(det, 6.0f);
    koMatX L, U;
    m.LU_UnpackFactors(L, U);
    EXPECT_EQ(L[2][0], 0.0f);
    EXPECT_EQ(L[2][1], 0.0f);
}

TEST_F(DenseFactorTest, LUUpdatesAgreeWithFreshFactorisations) {
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a;
        DenseTest_General(a, n, 200 + n);
        koVecX v, w;
        // One element more than n, so that the same vectors also serve the growth update; the
        // other updates need only the first n.
        RandomVector(v, n + 1, 3 * n);
        RandomVector(w, n + 1, 3 * n + 1);
        const int r = (n * 7) % n;
        int index[MAX_N + 2];
        koMatX lu, back, changed;

        // rank one
        lu = a;
        ASSERT_TRUE(lu.LU_Factor(index));
        // Each update starts from a fresh factorisation of a. The factors are then multiplied out
        // through index and compared with a after the same change made directly.
        ASSERT_TRUE(lu.LU_UpdateRankOne(v, w, 0.5f, index));
        lu.LU_MultiplyFactors(back, index);
        changed = a;
        changed.Update_RankOne(v, w, 0.5f);
        EXPECT_LT(DenseTest_MaxDiff(back, changed), 1e-3f) << "rank one " << n;

        // row and column
        lu = a;
        ASSERT_TRUE(lu.LU_Factor(index));
        ASSERT_TRUE(lu.LU_UpdateRowColumn(v, w, r, index));
        lu.LU_MultiplyFactors(back, index);
        changed = a;
        changed.Update_RowColumn(v, w, r);
        EXPECT_LT(DenseTest_MaxDiff(back, changed), 1e-3f) << "row column " << n;

        // growth; the new corner is v[n]
        koVecX wGrow = w;
        wGrow[n] = 0.0f;
        lu = a;
        ASSERT_TRUE(lu.LU_Factor(index));
        ASSERT_TRUE(lu.LU_UpdateIncrement(v, wGrow, index));
        // The appended row is not pivoted: it goes last and maps to itself, while the earlier
        // entries of index keep their meaning.
        EXPECT_EQ(index[n], n);
        lu.LU_MultiplyFactors(back, index);
        changed = a;
        changed.Update_Increment(v, wGrow);
        EXPECT_LT(DenseTest_MaxDiff(back, changed), 1e-3f) << "increment " << n;

        // removal of every row and column in turn
        for (int k = 0; k < n && n > 1; k++) {
            lu = a;
            ASSERT_TRUE(lu.LU_Factor(index));
            koVecX col(n), row(n), u(n);
            for (int i = 0; i < n; i++) {
                col[i] = a[i][k];
                row[i] = a[k][i];
                // Row k of the factors belongs to original row index[k], which pivoting may have
                // made different from k, so the update needs that row besides row and column k. It
                // has to be read before LU_UpdateDecrement gets to change index.
                u[i] = a[index[k]][i];
            }
            ASSERT_TRUE(lu.LU_UpdateDecrement(col, row, u, k, index));
            lu.LU_MultiplyFactors(back, index);
            changed = a;
            changed.RemoveRowColumn(k);
            EXPECT_LT(DenseTest_MaxDiff(back, changed), 1e-3f) << "decrement " << n << " " << k;
        }
    }
}

TEST_F(DenseFactorTest, LUUpdateEdgeCases) {
    koMatX a, lu;
    DenseTest_General(a, 4, 7);
    lu = a;
    int index[5];
    ASSERT_TRUE(lu.LU_Factor(index));
    koMatX before = lu;
    koVecX v, w;
    RandomVector(v, 4, 1);
    RandomVector(w, 4, 2);
    // With a factor of 0 the update adds nothing, and the factors must compare equal without any
    // tolerance.
    ASSERT_TRUE(lu.LU_UpdateRankOne(v, w, 0.0f, index));
    EXPECT_TRUE(lu.Compare(before));

    // A rank-one term that makes the first pivot exactly zero.
    DenseTest_Set(lu, 2, 2, {2, 1, 1, 3});
    DenseTest_Set(v, {1, 0});
    DenseTest_Set(w, {-2, 0});
    // The matrix is set directly as packed factors, with no call to LU_Factor. Its first pivot
    // becomes 2 + 1 * 1 * (-2) = 0, which makes the update fail.
    EXPECT_FALSE(lu.LU_UpdateRankOne(v, w, 1.0f, nullptr));

    // v[r] = 1 and w[r] = 2 add 3 to the element [r][r].
    DenseTest_Set(lu, 2, 2, {4, 1, 1, 5});
    ASSERT_TRUE(lu.LU_Factor(nullptr));
    DenseTest_Set(v, {0, 1});
    DenseTest_Set(w, {0, 2});
    ASSERT_TRUE(lu.LU_UpdateRowColumn(v, w, 1, nullptr));
    koMatX back;
    lu.LU_MultiplyFactors(back, nullptr);
    EXPECT_NEAR(back[1][1], 8.0f, 1e-5f);
    EXPECT_NEAR(back[0][1], 1.0f, 1e-5f);

    // Growth of a 2 x 2 factorisation: the corner is v[2], w[2] is ignored.
    DenseTest_Set(lu, 2, 2, {4, 1, 1, 5});
    ASSERT_TRUE(lu.LU_Factor(index));
    DenseTest_Set(v, {1, 2, 9});
    // The 100 is far from the expected corner 9, so reading w[2] by mistake would show.
    DenseTest_Set(w, {3, 4, 100});
    ASSERT_TRUE(lu.LU_UpdateIncrement(v, w, index));
    EXPECT_EQ(index[2], 2);
    lu.LU_MultiplyFactors(back, index);
    EXPECT_NEAR(back[2][2], 9.0f, 1e-5f);
    // The elements of w become the new bottom row and those of v the new right column, so [2][0]
    // is w[0] = 3 and [0][2] is v[0] = 1.
    EXPECT_NEAR(back[2][0], 3.0f, 1e-5f);
    EXPECT_NEAR(back[0][2], 1.0f, 1e-5f);
}

//===========================================================================
// QR
//===========================================================================

TEST_F(DenseFactorTest, QRFactorsAreOrthogonalAndTriangularAndSolve) {
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a, qr, q, r, back, inv, identity;
        DenseTest_General(a, n, 300 + n);
        qr = a;
        koVecX c(n), d(n);
        ASSERT_TRUE(qr.QR_Factor(c, d)) << n;
        qr.QR_UnpackFactors(q, r, c, d);
        // For a square matrix orthonormal rows imply orthonormal columns, so testing the rows is
        // enough.
        EXPECT_TRUE(DenseTest_HasOrthonormalRows(q, 1e-5f)) << n;
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < i; j++) {
                // Exact zeros are required here: the packed form keeps other factor data below the
                // diagonal, and none of it may reach the unpacked R.
                EXPECT_EQ(r[i][j], 0.0f);
            }
        }
        DenseTest_Product(back, q, r);
        EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-4f * n) << n;
        qr.QR_MultiplyFactors(back, c, d);
        EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-4f * n) << n;

        koVecX b, x(n);
        RandomVector(b, n, n);
        qr.QR_Solve(x, b, c, d);
        EXPECT_LT(DenseTest_Residual(a, x, b), 1e-4f) << n;
        // Clearing x keeps the answer of the packed solve from passing for that of the next one,
        // which runs on the unpacked Q and takes R as an argument.
        x.Zero();
        q.QR_Solve(x, b, r);
        EXPECT_LT(DenseTest_Residual(a, x, b), 1e-4f) << n;

        qr.QR_Inverse(inv, c, d);
        DenseTest_Product(identity, inv, a);
        EXPECT_TRUE(identity.IsIdentity(1e-4f)) << n;
    }
}

TEST_F(DenseFactorTest, QRUpdatesKeepTheProductAndOrthogonality) {
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a;
        DenseTest_General(a, n, 400 + n);
        koVecX v, w;
        RandomVector(v, n + 1, 5 * n);
        RandomVector(w, n + 1, 5 * n + 1);
        const int r = n / 2;

        // Gives each update its own Q and R, factored again from a, since the updates change both
        // in place.
        auto start = [&](koMatX& q, koMatX& rr) {
            koMatX qr = a;
            koVecX c(n + 1), d(n + 1);
            qr.QR_Factor(c, d);
            qr.QR_UnpackFactors(q, rr, c, d);
        };
        auto check = [&](const koMatX& q, const koMatX& rr, const koMatX& expected, const char* what) {
            koMatX back;
            DenseTest_Product(back, q, rr);
            EXPECT_LT(DenseTest_MaxDiff(back, expected), 1e-3f) << what << " " << n;
            // The product alone could still be right after Q has lost its orthogonality, and the
            // solves rely on that, so both are checked.
            EXPECT_TRUE(DenseTest_HasOrthonormalRows(q, 1e-4f)) << what << " " << n;
        };

        koMatX q, rr, changed;
        start(q, rr);
        // The update is called on Q and takes R as its first argument; the two must be passed as a
        // pair from the same factorisation.
        ASSERT_TRUE(q.QR_UpdateRankOne(rr, v, w, 0.75f));
        changed = a;
        changed.Update_RankOne(v, w, 0.75f);
        check(q, rr, changed, "rank one");

        start(q, rr);
        ASSERT_TRUE(q.QR_UpdateRowColumn(rr, v, w, r));
        changed = a;
        changed.Update_RowColumn(v, w, r);
        check(q, rr, changed, "row column");

        koVecX wGrow = w;
        wGrow[n] = 0.0f;
        start(q, rr);
        ASSERT_TRUE(q.QR_UpdateIncrement(rr, v, wGrow));
        changed = a;
        changed.Update_Increment(v, wGrow);
        check(q, rr, changed, "increment");

        if (n > 1) {
            koVecX col(n), row(n);
            for (int i = 0; i < n; i++) {
                col[i] = a[i][r];
                row[i] = a[r][i];
            }
            start(q, rr);
            ASSERT_TRUE(q.QR_UpdateDecrement(rr, col, row, r));
            changed = a;
            changed.RemoveRowColumn(r);
            check(q, rr, changed, "decrement");
        }
    }
}

TEST_F(DenseFactorTest, QREdgeCases) {
    koVecX c(4), d(4);
    koMatX m;
    DenseTest_Set(m, 1, 1, {3});
    EXPECT_TRUE(m.QR_Factor(c, d));
    // The diagonal of R is kept in d. A single element needs no reflection, so it arrives there
    // with its value and sign unchanged.
    EXPECT_EQ(d[0], 3.0f);
    DenseTest_Set(m, 1, 1, {0});
    EXPECT_FALSE(m.QR_Factor(c, d));

    // No rows: nothing to factor and nothing written.
    koMatX empty;
    c[0] = 5.0f;
    EXPECT_FALSE(empty.QR_Factor(c, d));
    EXPECT_EQ(c[0], 5.0f);

    // A zero first column: false, its step skipped, the rest factored.
    koMatX a;
    DenseTest_Set(a, 3, 3, {0, 1, 2, 0, 3, 1, 0, 2, 5});
    m = a;
    EXPECT_FALSE(m.QR_Factor(c, d));
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(d[0], 0.0f);
    koMatX q, r, back;
    m.QR_UnpackFactors(q, r, c, d);
    // Unpacking has to treat c[0] = 0 as a step that was not taken; dividing by it would spoil Q.
    EXPECT_TRUE(DenseTest_HasOrthonormalRows(q, 1e-5f));
    DenseTest_Product(back, q, r);
    // Column 0 of Q R is 0 as in A since R's first column is zero.
    EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-5f);

    // A zero diagonal element takes the positive sign.
    DenseTest_Set(m, 2, 2, {0, 1, 2, 3});
    ASSERT_TRUE(m.QR_Factor(c, d));
    // The column (0, 2) has length 2. Counting the zero as positive puts the opposite sign on R's
    // diagonal, which makes it about -2.
    EXPECT_LT(d[0], 0.0f);

    // Givens rotation with a = 0, b = -2: c = 0, s = -1.
    koMatX qq, rr;
    DenseTest_Set(qq, 2, 2, {1, 0, 0, 1});
    DenseTest_Set(rr, 2, 2, {1, 2, 3, 4});
    qq.QR_Rotate(rr, 0, 0.0f, -2.0f);
    // The rotation mixes rows 0 and 1 of R and columns 0 and 1 of Q. R's new row 0 is its old row
    // 1, (3, 4), and its new row 1 is the old row 0 negated, (-1, -2). With Q's columns turned to
    // match, Q R is still 1, 2, 3, 4.
    EXPECT_EQ(rr[0][0], 3.0f);
    EXPECT_EQ(rr[1][0], -1.0f);
    EXPECT_EQ(qq[0][0], 0.0f);
    EXPECT_EQ(qq[0][1], -1.0f);

    // A zero vector leaves Q and R as they were.
    koMatX q0 = qq, r0 = rr;
    koVecX zero(2), w;
    zero.Zero();
    DenseTest_Set(w, {1, 1});
    ASSERT_TRUE(qq.QR_UpdateRankOne(rr, zero, w, 1.0f));
    EXPECT_TRUE(qq.Compare(q0));
    EXPECT_TRUE(rr.Compare(r0));
}

//===========================================================================
// Singular value decomposition
//===========================================================================

TEST_F(DenseFactorTest, SVDReproducesSquareAndTallMatrices) {
    for (int n = 1; n <= MAX_N; n++) {
        // Takes the values 0 and 3: a square matrix first, then one with three more rows than
        // columns.
        for (int extra = 0; extra <= 3; extra += 3) {
            const int m = n + extra;
            koMatX a, u, v, back;
            a.Random(m, n, 500 + n, -1.0f, 1.0f);
            u = a;
            koVecX w;
            // On success u holds the left singular vectors in place of the matrix, w the singular
            // values and v the right singular vectors, stored untransposed.
            ASSERT_TRUE(u.SVD_Factor(w, v)) << m << "x" << n;
            EXPECT_TRUE(DenseTest_HasOrthonormalRows(v, 1e-4f)) << n;
            for (int i = 0; i < n; i++) {
                EXPECT_GE(w[i], 0.0f);
            }
            koMatX vt = v.Transpose();
            koMatX uw = u;
            for (int i = 0; i < m; i++) {
                for (int j = 0; j < n; j++) {
                    // Scaling column j by w[j] gives U times the diagonal matrix, without building
                    // that matrix.
                    uw[i][j] *= w[j];
                }
            }
            DenseTest_Product(back, uw, vt);
            EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-4f * n) << m << "x" << n;
            u.SVD_MultiplyFactors(back, w, v);
            EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-4f * n) << m << "x" << n;

            // Solve and inverse are tried on the square case only, as a tall matrix has no
            // two-sided inverse.
            if (extra == 0) {
                koVecX b, x(n);
                RandomVector(b, n, n);
                u.SVD_Solve(x, b, w, v);
                koMatX inv, identity;
                u.SVD_Inverse(inv, w, v);
                DenseTest_Product(identity, inv, a);
                // Random square matrices may be badly conditioned; only the
                // well conditioned ones must invert cleanly.
                float smallest = w[0];
                // The whole of w is searched because the singular values do not come sorted;
                // SVDEdgeCases gets 2 before 3.
                for (int i = 1; i < n; i++) {
                    smallest = std::fmin(smallest, w[i]);
                }
                if (smallest > 1e-2f) {
                    EXPECT_LT(DenseTest_Residual(a, x, b), 1e-2f) << n;
                    EXPECT_TRUE(identity.IsIdentity(1e-2f)) << n;
                }
            }
        }
    }
}

TEST_F(DenseFactorTest, SVDEdgeCases) {
    koMatX a, v;
    koVecX w;
    a.Random(2, 3, 1);
    koMatX before = a;
    // Fewer rows than columns is refused before anything is written: the matrix compares equal to
    // its copy and w has not been sized.
    EXPECT_FALSE(a.SVD_Factor(w, v));
    EXPECT_TRUE(a.Compare(before));
    EXPECT_EQ(w.GetSize(), 0);

    DenseTest_Set(a, 2, 2, {-2, 0, 0, 3});
    ASSERT_TRUE(a.SVD_Factor(w, v));
    // The sign of -2 goes into the singular vectors, since singular values are not negative.
    EXPECT_FLOAT_EQ(w[0], 2.0f);
    EXPECT_FLOAT_EQ(w[1], 3.0f);

    a.Zero(3, 3);
    ASSERT_TRUE(a.SVD_Factor(w, v));
    EXPECT_TRUE(v.IsIdentity());
    koVecX b, x(3);
    DenseTest_Set(b, {1, 2, 3});
    // All singular values are zero here, so the solve leaves every component out and returns zeros
    // where a plain division would give infinities.
    a.SVD_Solve(x, b, w, v);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[2], 0.0f);

    // A singular value below 2^-23 is left out of the solve.
    DenseTest_Set(a, 2, 2, {1, 0, 0, 1e-8f});
    ASSERT_TRUE(a.SVD_Factor(w, v));
    DenseTest_Set(b, {1, 1});
    x.SetSize(2);
    a.SVD_Solve(x, b, w, v);
    EXPECT_FLOAT_EQ(x[0], 1.0f);
    // 2^-23 is about 1.2e-7, so 1e-8 counts as zero and x[1] is 0, not 1 / 1e-8 = 1e8.
    EXPECT_EQ(x[1], 0.0f);

    EXPECT_EQ(a.Pythag(0.0f, 0.0f), 0.0f);
    EXPECT_NEAR(a.Pythag(3.0f, 4.0f), 5.0f, 1e-5f);
    // Swapping the signs must give the identical result, so only the magnitudes may enter.
    EXPECT_EQ(a.Pythag(-3.0f, 4.0f), a.Pythag(3.0f, -4.0f));

    // Not-a-number input fails instead of searching past the vectors.
    DenseTest_Set(a, 2, 2, {1, std::numeric_limits<float>::quiet_NaN(), 0, 1});
    EXPECT_FALSE(a.SVD_Factor(w, v));
}

//===========================================================================
// Tri-diagonal solve, generic determinant and inverse
//===========================================================================

TEST_F(DenseFactorTest, TriDiagonalSolveAndInverse) {
    koMatX m;
    DenseTest_Set(m, 4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    m.TriDiagonal_ClearTriangles();
    // What remains is the diagonal and its direct neighbours, the elements whose row and column
    // differ by at most 1.
    const float cleared[16] = {1, 2, 0, 0, 5, 6, 7, 0, 0, 10, 11, 12, 0, 0, 15, 16};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), cleared, sizeof(cleared)), 0);
    DenseTest_Set(m, 2, 2, {1, 2, 3, 4});
    m.TriDiagonal_ClearTriangles();
    // In a 2 x 2 matrix every element lies on one of the three diagonals, so nothing is cleared.
    EXPECT_EQ(m[0][1], 2.0f);

    koVecX x(3), b;
    DenseTest_Set(m, 2, 2, {0, 1, 1, 0});
    DenseTest_Set(b, {1, 1});
    // The solve does no row exchanges, so a zero first pivot fails although the system has the
    // solution (1, 1).
    EXPECT_FALSE(m.TriDiagonal_Solve(x, b));

    // Elements off the three diagonals have no effect.
    DenseTest_Set(m, 3, 3, {2, 1, 99, 1, 2, 1, -99, 1, 2});
    DenseTest_Set(b, {1, 0, 1});
    ASSERT_TRUE(m.TriDiagonal_Solve(x, b));
    // With the 99s ignored, x = (1, -1, 1) gives 2 - 1 = 1, 1 - 2 + 1 = 0 and -1 + 2 = 1, which is
    // b.
    EXPECT_NEAR(x[0], 1.0f, 1e-6f);
    EXPECT_NEAR(x[1], -1.0f, 1e-6f);
    EXPECT_NEAR(x[2], 1.0f, 1e-6f);

    for (int n = 1; n <= MAX_N; n++) {
        koMatX t, inv, identity;
        DenseTest_General(t, n, 600 + n);
        // Clearing t itself matters for the product below: the solver ignores the outer elements,
        // but the multiplication would not.
        t.TriDiagonal_ClearTriangles();
        t.TriDiagonal_Inverse(inv);
        DenseTest_Product(identity, inv, t);
        EXPECT_TRUE(identity.IsIdentity(1e-5f)) << n;
    }
}

TEST_F(DenseFactorTest, GenericDeterminantAndInverse) {
    koMatX m;
    DenseTest_Set(m, 2, 2, {0, 1, 1, 0});
    EXPECT_EQ(m.DeterminantGeneric(), -1.0f);
    DenseTest_Set(m, 3, 3, {1, 0, 2, 3, 0, 4, 5, 0, 6});
    // The middle column is zero, so the determinant is exactly 0.
    EXPECT_EQ(m.DeterminantGeneric(), 0.0f);

    m.Random(7, 7, 3);
    // A zero column makes the matrix singular. The inverse has to report that and hand the matrix
    // back unchanged, not half reduced.
    for (int i = 0; i < 7; i++) {
        m[i][4] = 0.0f;
    }
    koMatX before = m;
    EXPECT_FALSE(m.InverseSelfGeneric());
    EXPECT_TRUE(m.Compare(before));
    koMatX empty;
    EXPECT_TRUE(empty.InverseSelfGeneric());

    DenseTest_Set(m, 1, 1, {1e-15f});
    // A determinant this small counts as singular even though it is not zero, and the element
    // keeps its value.
    EXPECT_FALSE(m.InverseSelf());
    EXPECT_EQ(m[0][0], 1e-15f);
    DenseTest_Set(m, 1, 1, {4});
    EXPECT_TRUE(m.InverseSelf());
    EXPECT_EQ(m[0][0], 0.25f);

    // Every size through the size-dispatching inverse.
    for (int n = 1; n <= 10; n++) {
        koMatX a, inv, identity;
        DenseTest_General(a, n, 700 + n);
        inv = a;
        ASSERT_TRUE(inv.InverseSelf()) << n;
        DenseTest_Product(identity, inv, a);
        EXPECT_TRUE(identity.IsIdentity(1e-4f)) << n;
    }
}

//===========================================================================
// Cholesky and LDLT
//===========================================================================

// The operations the two symmetric factorisations share, so one property
// test covers both.
struct symmetricFactor_t {
    const char* name;
    bool (koMatX::*factor)();
    // The arguments are the vector, the factor applied to its outer product, and the index of the
    // first element of the vector that may be non-zero.
    bool (koMatX::*rankOne)(const koVecX&, float, int);
    bool (koMatX::*rowColumn)(const koVecX&, int);
    bool (koMatX::*increment)(const koVecX&);
    bool (koMatX::*decrement)(const koVecX&, int);
    void (koMatX::*solve)(koVecX&, const koVecX&) const;
    void (koMatX::*inverse)(koMatX&) const;
    void (koMatX::*multiply)(koMatX&) const;
};

// The entries are matched to the fields by position. rowColumn and decrement have the same type,
// so exchanging those two would still compile and call the wrong update.
const symmetricFactor_t symmetricFactors[] = {
    {"Cholesky", &koMatX::Cholesky_Factor, &koMatX::Cholesky_UpdateRankOne, &koMatX::Cholesky_UpdateRowColumn,
     &koMatX::Cholesky_UpdateIncrement, &koMatX::Cholesky_UpdateDecrement, &koMatX::Cholesky_Solve,
     &koMatX::Cholesky_Inverse, &koMatX::Cholesky_MultiplyFactors},
    {"LDLT", &koMatX::LDLT_Factor, &koMatX::LDLT_UpdateRankOne, &koMatX::LDLT_UpdateRowColumn,
     &koMatX::LDLT_UpdateIncrement, &koMatX::LDLT_UpdateDecrement, &koMatX::LDLT_Solve, &koMatX::LDLT_Inverse,
     &koMatX::LDLT_MultiplyFactors},
};

TEST_F(DenseFactorTest, SymmetricFactorisationsAndTheirUpdates) {
    for (const symmetricFactor_t& sf : symmetricFactors) {
        for (int n = 1; n <= MAX_N; n++) {
            koMatX a, fac, fresh, back, inv, identity;
            DenseTest_SymmetricPositiveDefinite(a, n, 800 + n);
            fac = a;
            ASSERT_TRUE((fac.*sf.factor)()) << sf.name << n;
            (fac.*sf.multiply)(back);
            EXPECT_LT(DenseTest_MaxDiff(back, a), 1e-4f * n) << sf.name << n;

            koVecX b, x(n), same;
            RandomVector(b, n, n);
            (fac.*sf.solve)(x, b);
            EXPECT_LT(DenseTest_Residual(a, x, b), 1e-4f) << sf.name << n;
            // The same vector is passed as right-hand side and result, so the solve may not read
            // an element of b after writing that element of x. The outcome must equal the separate
            // solve exactly.
            same = b;
            (fac.*sf.solve)(same, same);
            EXPECT_TRUE(same.Compare(x)) << sf.name << n << " in place";

            (fac.*sf.inverse)(inv);
            DenseTest_Product(identity, inv, a);
            EXPECT_TRUE(identity.IsIdentity(1e-4f)) << sf.name << n;

            // Factors the directly changed matrix anew and compares the factors themselves, which
            // works because both factorisations are unique for a positive definite matrix. The
            // upper triangles are cleared first, as they are not part of the factor and hold
            // leftovers. The second parameter is a copy, so the caller's matrix stays as it was. A
            // failed ASSERT in here leaves only the lambda, not the test.
            auto compareWithFresh = [&](koMatX& updated, koMatX changed, const char* what) {
                fresh = changed;
                ASSERT_TRUE((fresh.*sf.factor)()) << sf.name << " " << what << n;
                fresh.ClearUpperTriangle();
                updated.ClearUpperTriangle();
                EXPECT_LT(DenseTest_MaxDiff(updated, fresh), 2e-3f) << sf.name << " " << what << " " << n;
            };

            koVecX v;
            RandomVector(v, n + 1, 9 * n);
            koMatX changed;

            // rank one, from an offset with the leading elements zero
            const int offset = n / 3;
            // The offset tells the update to skip the leading elements, which is right only if
            // they are zero. For n = 7 it is 2, and elements 0 and 1 are cleared.
            koVecX vo = v;
            for (int i = 0; i < offset; i++) {
                vo[i] = 0.0f;
            }
            koMatX updated = a;
            (updated.*sf.factor)();
            ASSERT_TRUE((updated.*sf.rankOne)(vo, 0.5f, offset)) << sf.name << n;
            changed = a;
            changed.Update_RankOneSymmetric(vo, 0.5f);
            compareWithFresh(updated, changed, "rank one");

            // row and column at every r
            for (int r = 0; r < n; r++) {
                // The changed matrix has to stay positive definite for Cholesky, and v[r] is added
                // to its diagonal, so the vector is halved to keep the change small.
                koVecX vr = v * 0.5f;
                updated = a;
                (updated.*sf.factor)();
                ASSERT_TRUE((updated.*sf.rowColumn)(vr, r)) << sf.name << n << " " << r;
                changed = a;
                changed.Update_RowColumnSymmetric(vr, r);
                compareWithFresh(updated, changed, "row column");
            }

            // growth with a dominant corner
            koVecX vg = v;
            // The grown matrix is positive definite only if the corner exceeds what the new row
            // takes away through the old factors. For n = 5 the corner is 12, against other
            // elements drawn between -1 and 1.
            vg[n] = static_cast<float>(2 * n + 2);
            updated = a;
            (updated.*sf.factor)();
            ASSERT_TRUE((updated.*sf.increment)(vg)) << sf.name << n;
            changed = a;
            changed.Update_IncrementSymmetric(vg);
            compareWithFresh(updated, changed, "increment");

            // removal of every row and column
            for (int r = 0; r < n && n > 1; r++) {
                koVecX row(n);
                for (int i = 0; i < n; i++) {
                    // The row comes from a, since the copy being updated already holds factors. By
                    // symmetry it is also column r.
                    row[i] = a[r][i];
                }
                updated = a;
                (updated.*sf.factor)();
                ASSERT_TRUE((updated.*sf.decrement)(row, r)) << sf.name << n << " " << r;
                changed = a;
                changed.RemoveRowColumn(r);
                compareWithFresh(updated, changed, "decrement");
            }
        }
    }
}

TEST_F(DenseFactorTest, CholeskyEdgeCases) {
    koMatX m;
    DenseTest_Set(m, 1, 1, {4});
    ASSERT_TRUE(m.Cholesky_Factor());
    EXPECT_FLOAT_EQ(m[0][0], 2.0f);
    DenseTest_Set(m, 1, 1, {0});
    // Cholesky takes the square root of each pivot and divides by it, so zero is refused as well
    // as negative values.
    EXPECT_FALSE(m.Cholesky_Factor());
    DenseTest_Set(m, 1, 1, {-1});
    EXPECT_FALSE(m.Cholesky_Factor());

    DenseTest_Set(m, 2, 2, {4, 2, 2, 3});
    ASSERT_TRUE(m.Cholesky_Factor());
    // The factor is 4 -> 2, then 2 / 2 = 1, then the root of 3 - 1 * 1 = 2.
    EXPECT_FLOAT_EQ(m[0][0], 2.0f);
    EXPECT_FLOAT_EQ(m[1][0], 1.0f);
    EXPECT_NEAR(m[1][1], std::sqrt(2.0f), 1e-6f);
    // Factoring leaves the upper triangle alone, so the original 2 is still there.
    EXPECT_EQ(m[0][1], 2.0f);
    koMatX back;
    m.Cholesky_MultiplyFactors(back);
    EXPECT_NEAR(back[1][1], 3.0f, 1e-6f);
    EXPECT_NEAR(back[0][1], 2.0f, 1e-6f);

    // The leftover upper triangle makes no difference to an update.
    koMatX cleared = m;
    cleared.ClearUpperTriangle();
    koVecX v;
    DenseTest_Set(v, {0.5f, 0.25f});
    ASSERT_TRUE(m.Cholesky_UpdateRowColumn(v, 0));
    ASSERT_TRUE(cleared.Cholesky_UpdateRowColumn(v, 0));
    m.ClearUpperTriangle();
    EXPECT_LT(DenseTest_MaxDiff(m, cleared), 1e-6f);

    koMatX before = m;
    // An offset equal to the matrix size leaves no elements to process, so the call succeeds
    // without changing anything.
    EXPECT_TRUE(m.Cholesky_UpdateRankOne(v, 1.0f, 2));
    EXPECT_TRUE(m.Compare(before));
    DenseTest_Set(v, {3, 0});
    // The row and column update raised the first diagonal element from 4 to 4.5. Taking 3 * 3 = 9
    // from it gives -4.5, so the result is no longer positive definite.
    EXPECT_FALSE(m.Cholesky_UpdateRankOne(v, -1.0f, 0));

    DenseTest_Set(m, 1, 1, {2});
    DenseTest_Set(v, {-4});
    // The 2 is a factor, standing for the matrix 2 * 2 = 4. Adding -4 gives 0, which has no valid
    // Cholesky pivot.
    EXPECT_FALSE(m.Cholesky_UpdateRowColumn(v, 0));

    koMatX empty;
    DenseTest_Set(v, {9});
    // An empty matrix is a valid start: it grows to 1 x 1 with the factor of its corner, the root
    // of 9.
    ASSERT_TRUE(empty.Cholesky_UpdateIncrement(v));
    EXPECT_FLOAT_EQ(empty[0][0], 3.0f);
}

TEST_F(DenseFactorTest, LDLTEdgeCases) {
    koMatX m;
    DenseTest_Set(m, 2, 2, {1, 2, 2, 1});
    ASSERT_TRUE(m.LDLT_Factor());
    EXPECT_FLOAT_EQ(m[0][0], 1.0f);
    EXPECT_FLOAT_EQ(m[1][0], 2.0f);
    // The second pivot is 1 - 2 * 2 * 1 = -3. LDLT takes no square roots, so a negative pivot is
    // accepted.
    EXPECT_FLOAT_EQ(m[1][1], -3.0f);
    koMatX L, D, back, ldl;
    m.LDLT_UnpackFactors(L, D);
    // The packed form keeps D on the diagonal and L below it; the unit diagonal of L is not
    // stored, so unpacking has to write it.
    EXPECT_EQ(L[0][1], 0.0f);
    EXPECT_EQ(L[1][1], 1.0f);
    EXPECT_EQ(D[1][0], 0.0f);
    m.LDLT_MultiplyFactors(back);
    koMatX ld;
    DenseTest_Product(ld, L, D);
    DenseTest_Product(ldl, ld, L.Transpose());
    EXPECT_LT(DenseTest_MaxDiff(ldl, back), 1e-6f);

    DenseTest_Set(m, 2, 2, {0, 1, 1, 0});
    // There are no row exchanges, so a zero first pivot fails even for this invertible matrix.
    EXPECT_FALSE(m.LDLT_Factor());
    DenseTest_Set(m, 1, 1, {0});
    EXPECT_FALSE(m.LDLT_Factor());

    // A rank-one term that drives the first pivot to zero leaves it there.
    DenseTest_Set(m, 2, 2, {1, 0, 0, 1});
    koVecX v;
    DenseTest_Set(v, {1, 0});
    EXPECT_FALSE(m.LDLT_UpdateRankOne(v, -1.0f, 0));
    EXPECT_EQ(m[0][0], 0.0f);

    DenseTest_Set(m, 1, 1, {2});
    DenseTest_Set(v, {-2});
    // The pivot would become 2 - 2 = 0. The refusal must leave the stored 2 alone, since the next
    // update builds on it: 2 + 1 = 3.
    EXPECT_FALSE(m.LDLT_UpdateRowColumn(v, 0));
    EXPECT_EQ(m[0][0], 2.0f);
    DenseTest_Set(v, {1});
    ASSERT_TRUE(m.LDLT_UpdateRowColumn(v, 0));
    EXPECT_EQ(m[0][0], 3.0f);

    koMatX empty;
    DenseTest_Set(v, {0});
    EXPECT_FALSE(empty.LDLT_UpdateIncrement(v));
    // Goes back to an empty matrix, whatever size the refused growth left behind.
    empty.SetSize(0, 0);
    DenseTest_Set(v, {5});
    ASSERT_TRUE(empty.LDLT_UpdateIncrement(v));
    EXPECT_EQ(empty[0][0], 5.0f);

    // Indefinite symmetric systems of every size solve without pivoting.
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a, fac;
        DenseTest_SymmetricPositiveDefinite(a, n, 900 + n);
        for (int i = 0; i < n; i += 2) {
            for (int j = 0; j < n; j++) {
                a[i][j] = -a[i][j];
                a[j][i] = -a[j][i];
            }
        }
        fac = a;
        ASSERT_TRUE(fac.LDLT_Factor()) << n;
        koVecX b, x(n);
        RandomVector(b, n, n);
        fac.LDLT_Solve(x, b);
        EXPECT_LT(DenseTest_Residual(a, x, b), 1e-3f) << n;
    }
}

//===========================================================================
// Direct and inverse updates
//===========================================================================

TEST_F(DenseFactorTest, InverseUpdatesAgreeWithGaussJordan) {
    for (int n = 1; n <= MAX_N; n++) {
        koMatX a, inv, expected, changed, identity;
        DenseTest_General(a, n, 1000 + n);
        inv = a;
        ASSERT_TRUE(inv.Inverse_GaussJordan()) << n;
        DenseTest_Product(identity, inv, a);
        EXPECT_TRUE(identity.IsIdentity(1e-5f)) << n;

        koVecX v, w;
        RandomVector(v, n + 1, 11 * n);
        RandomVector(w, n + 1, 11 * n + 1);
        // The vectors are drawn with n + 1 elements and cut to n, the size of the matrix these
        // updates work on.
        v.SetSize(n);
        w.SetSize(n);
        const int r = (3 * n) % n;
        // Reads inv by reference at the time of the call, so each update must have been applied to
        // inv before this runs. The expected result is a full inversion of the directly changed
        // matrix.
        auto expectInverseOf = [&](const koMatX& m, const char* what) {
            expected = m;
            ASSERT_TRUE(expected.Inverse_GaussJordan());
            EXPECT_LT(DenseTest_MaxDiff(inv, expected), 1e-4f) << what << " " << n;
        };

        inv = a;
        inv.Inverse_GaussJordan();
        ASSERT_TRUE(inv.Inverse_UpdateRankOne(v, w, 2.0f));
        changed = a;
        changed.Update_RankOne(v, w, 2.0f);
        expectInverseOf(changed, "rank one");

        inv = a;
        inv.Inverse_GaussJordan();
        ASSERT_TRUE(inv.Inverse_UpdateRowColumn(v, w, r));
        changed = a;
        changed.Update_RowColumn(v, w, r);
        expectInverseOf(changed, "row column");

        koVecX vg, wg;
        RandomVector(vg, n + 1, 13 * n);
        RandomVector(wg, n + 1, 13 * n + 1);
        // The grown matrix is invertible only if the corner differs from w.(A^-1 v), so the corner
        // is made large compared with the other new elements.
        vg[n] = static_cast<float>(n + 1);
        wg[n] = 0.0f;
        inv = a;
        inv.Inverse_GaussJordan();
        ASSERT_TRUE(inv.Inverse_UpdateIncrement(vg, wg));
        changed = a;
        changed.Update_Increment(vg, wg);
        expectInverseOf(changed, "increment");

        for (int k = 0; k < n && n > 1; k++) {
            koVecX col(n), row(n);
            for (int i = 0; i < n; i++) {
                // Column and row k are read from the original matrix, because inv holds the
                // inverse by the time they are needed.
                col[i] = a[i][k];
                row[i] = a[k][i];
            }
            inv = a;
            inv.Inverse_GaussJordan();
            ASSERT_TRUE(inv.Inverse_UpdateDecrement(col, row, k));
            changed = a;
            changed.Update_Decrement(k);
            expectInverseOf(changed, "decrement");
        }

        koVecX b, x(n);
        RandomVector(b, n, n);
        inv = a;
        inv.Inverse_GaussJordan();
        // This solve works from the stored inverse, so the inversion has to come first; the matrix
        // itself won't do.
        inv.Inverse_Solve(x, b);
        EXPECT_LT(DenseTest_Residual(a, x, b), 1e-4f) << n;
    }
}

TEST_F(DenseFactorTest, UpdateEdgeCases) {
    koMatX m;
    EXPECT_TRUE(m.Inverse_GaussJordan());
    DenseTest_Set(m, 2, 2, {1, 2, 0, 0});
    // The second row is zero, so the elimination finds no usable pivot.
    EXPECT_FALSE(m.Inverse_GaussJordan());

    koVecX v, w;
    DenseTest_Set(m, 2, 2, {1, 2, 3, 4});
    DenseTest_Set(v, {0, 1});
    DenseTest_Set(w, {0, 2});
    m.Update_RowColumn(v, w, 1);
    // v is added to column 1 and w to row 1. The element where they cross gets both: 4 + 1 + 2 =
    // 7.
    EXPECT_EQ(m[1][1], 7.0f);
    m.Update_RowColumnSymmetric(v, 1);
    // The symmetric form adds v[r] to the crossing element only once: 7 + 1 = 8.
    EXPECT_EQ(m[1][1], 8.0f);

    DenseTest_Set(m, 2, 2, {1, 2, 3, 4});
    DenseTest_Set(v, {5, 6, 7});
    DenseTest_Set(w, {8, 9, 10});
    m.Update_Increment(v, w);
    // v supplies the right column with the corner 7, and w the first two elements of the bottom
    // row. The last element of w, 10, appears nowhere.
    const float grown[9] = {1, 2, 5, 3, 4, 6, 8, 9, 7};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), grown, sizeof(grown)), 0);
    DenseTest_Set(m, 2, 2, {1, 2, 2, 4});
    m.Update_IncrementSymmetric(v);
    const float grownSymmetric[9] = {1, 2, 5, 2, 4, 6, 5, 6, 7};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), grownSymmetric, sizeof(grownSymmetric)), 0);

    // 1 + alpha w.(A^-1 v) = 0: refused with the inverse untouched.
    DenseTest_Set(m, 2, 2, {1, 0, 0, 1});
    DenseTest_Set(v, {1, 0});
    DenseTest_Set(w, {1, 0});
    koMatX before = m;
    // The changed matrix would be diag(1 - 1, 1), which is singular and has no inverse to update
    // to.
    EXPECT_FALSE(m.Inverse_UpdateRankOne(v, w, -1.0f));
    EXPECT_TRUE(m.Compare(before));
}

//===========================================================================
// Bit-for-bit agreement with the element-at-a-time forms
//===========================================================================

// The factorisations one element at a time, in the order and precision each
// element's operations are defined in; the fast forms must give the same bits.
bool ReferenceLU(koMatX& a, int* index) {
    const int n = a.GetNumRows();
    for (int i = 0; i < n; i++) {
        index[i] = i;
    }
    for (int i = 0; i < n; i++) {
        double s = std::fabs(static_cast<double>(a[i][i]));
        int pivot = i;
        for (int j = i + 1; j < n; j++) {
            const double t = std::fabs(static_cast<double>(a[j][i]));
            // The strict comparison keeps the earlier row when magnitudes are equal, so ties cause
            // no exchange and index matches the fast form.
            if (t > s) {
                pivot = j;
                s = t;
            }
        }
        if (s == 0.0) {
            return false;
        }
        if (pivot != i) {
            std::swap(index[i], index[pivot]);
            // Whole rows are exchanged, so the multipliers already stored left of column i travel
            // with their row.
            a.SwapRows(i, pivot);
        }
        // The reciprocal is rounded to float and then multiplied in. Dividing each element by the
        // pivot could differ in the last bit.
        const float recip = 1.0f / a[i][i];
        for (int j = i + 1; j < n; j++) {
            a[j][i] *= recip;
            if (i < n - 1) {
                for (int k = i + 1; k < n; k++) {
                    // The product of two floats is exact in double, but the difference is rounded
                    // back to float after every step i, not once at the end.
                    a[j][k] = static_cast<float>(a[j][k] - static_cast<double>(a[j][i]) * a[i][k]);
                }
            }
        }
    }
    return true;
}

bool ReferenceCholesky(koMatX& m) {
    const int n = m.GetNumRows();
    // Keeps the reciprocal of each diagonal element, so that the rows below multiply where they
    // would otherwise divide.
    std::vector<float> invSqrt(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < i; j++) {
            // Column 0 has no earlier columns to subtract, so its elements are only scaled.
            if (j == 0) {
                m[i][0] = m[i][0] * invSqrt[0];
                continue;
            }
            double t = m[i][j];
            for (int k = 0; k < j; k++) {
                // Here the product is taken between floats before it is subtracted from the double
                // sum, unlike in ReferenceLU. Widening a factor first would change the bits.
                t -= m[i][k] * m[j][k];
            }
            m[i][j] = static_cast<float>(t * invSqrt[j]);
        }
        double d = m[i][i];
        for (int k = 0; k < i; k++) {
            d -= m[i][k] * m[i][k];
        }
        // On failure the rows above are complete and row i is finished left of its diagonal, while
        // m[i][i] still has its input value. The comparison after a failed run depends on exactly
        // this state.
        if (d <= 0.0) {
            return false;
        }
        invSqrt[i] = koMath::InvSqrt(static_cast<float>(d));
        // The diagonal is d times its reciprocal root, not a direct square root, so its last bits
        // follow koMath::InvSqrt.
        m[i][i] = static_cast<float>(invSqrt[i] * d);
    }
    return true;
}

bool ReferenceLDLT(koMatX& m) {
    const int n = m.GetNumRows();
    std::vector<float> w(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        double d = m[i][i];
        for (int k = 0; k < i; k++) {
            // Holds row i of L times D. It is filled while the pivot is formed and used again for
            // all rows below in the same step.
            w[k] = m[k][k] * m[i][k];
            d -= static_cast<double>(w[k]) * static_cast<double>(m[i][k]);
        }
        // Only an exact zero stops the factorisation; negative pivots go through.
        if (d == 0.0) {
            return false;
        }
        m[i][i] = static_cast<float>(d);
        // The reciprocal is taken from the double pivot, not from the float just stored in
        // m[i][i].
        const double q = 1.0 / d;
        for (int j = i + 1; j < n; j++) {
            double sum = m[j][i];
            for (int k = 0; k < i; k++) {
                // This product is rounded to float before the subtraction, whereas the one for the
                // pivot above is formed in double.
                sum -= m[j][k] * w[k];
            }
            m[j][i] = static_cast<float>(sum * q);
        }
    }
    return true;
}

// Comparing memory is stricter than ==: it tells 0 from -0 and accepts a NaN only if its bits
// match. The sizes are compared first, so the byte count holds for both matrices.
bool SameBits(const koMatX& a, const koMatX& b) {
    return a.GetNumRows() == b.GetNumRows() && a.GetNumColumns() == b.GetNumColumns() &&
           std::memcmp(a.ToFloatPtr(), b.ToFloatPtr(),
                       sizeof(float) * static_cast<size_t>(a.GetNumRows() * a.GetNumColumns())) == 0;
}

TEST_F(DenseFactorTest, LargerFactorisationsGiveTheBitsOfTheElementwiseForms) {
    for (int n : {16, 17, 23, 40, 67}) {
        koMatX general, spd, fast, want;
        DenseTest_General(general, n, 500 + n);
        DenseTest_SymmetricPositiveDefinite(spd, n, 600 + n);
        // These live on the heap because sizes such as 67 go beyond MAX_N.
        std::vector<int> fastIndex(static_cast<size_t>(n)), wantIndex(static_cast<size_t>(n));

        fast = general;
        want = general;
        // Both calls factor their matrix in place and fill their index array while the macro
        // evaluates its arguments, so the comparisons below see the finished results.
        ASSERT_EQ(fast.LU_Factor(fastIndex.data()), ReferenceLU(want, wantIndex.data())) << n;
        EXPECT_TRUE(SameBits(fast, want)) << "LU " << n;
        EXPECT_EQ(fastIndex, wantIndex) << n;

        // A pivot that fails part way shows the state left behind as well.
        for (int failAt : {-1, n / 2}) {
            koMatX a = spd;
            if (failAt >= 0) {
                // For n = 16 this is element [8][8]. Cholesky subtracts squares from -1, gets a
                // negative pivot and stops in that row. LDLT accepts the negative pivot and
                // carries on, so the two take different paths from the same input.
                a[failAt][failAt] = -1.0f;
            }
            fast = a;
            want = a;
            EXPECT_EQ(fast.Cholesky_Factor(), ReferenceCholesky(want)) << n;
            EXPECT_TRUE(SameBits(fast, want)) << "Cholesky " << n << " " << failAt;
            fast = a;
            want = a;
            EXPECT_EQ(fast.LDLT_Factor(), ReferenceLDLT(want)) << n;
            EXPECT_TRUE(SameBits(fast, want)) << "LDLT " << n << " " << failAt;
        }
    }
}

}  // namespace
