/*
 * Runs the dense matrix operations on small seeded data and reports disagreements through the
 * engine's warning output. Most steps follow one pattern: m1 is factored or inverted and then
 * updated incrementally, m2 receives the same change directly and is factored or inverted afresh,
 * and the two results are compared. The helpers extract rows and columns, build the enlarged test
 * matrix and do the comparisons. The matrices, vectors and index arrays are shared by the steps,
 * so each step first reloads what it needs.
 */
#include "library/math/MatX.h"

#include "framework/Common.h"
#include "library/Lib.h"
#include "library/simd/Simd.h"

// Self-test of the dense linear algebra on one fixed random symmetric positive
// definite 6 x 6 matrix: every factorisation, update, inverse and eigen
// solver against a direct recomputation. Each disagreement is one warning
// naming the operation; a correct library prints nothing.

namespace {
constexpr int TEST_SIZE = 6;

// Does nothing when no common interface is installed. The message is passed as an argument, so a
// percent sign in it is not taken as a format.
void MatXTest_Warn(const char* message) {
    if (koLib::common != nullptr) {
        koLib::common->Warning("%s", message);
    }
}

// Takes the element count from a alone, so b must have the same dimensions. It stops at the first
// difference, which limits a failed comparison to one warning.
void MatXTest_Compare(const koMatX& a, const koMatX& b, float epsilon, const char* message) {
    const int n = a.GetNumRows() * a.GetNumColumns();
    const float* pa = a.ToFloatPtr();
    const float* pb = b.ToFloatPtr();
    for (int i = 0; i < n; i++) {
        if (koMath::Fabs(pa[i] - pb[i]) > epsilon) {
            MatXTest_Warn(message);
            return;
        }
    }
}

// Used for inverses: the computed inverse times the original should be the identity.
void MatXTest_CompareIdentity(const koMatX& a, float epsilon, const char* message) {
    for (int i = 0; i < a.GetNumRows(); i++) {
        for (int j = 0; j < a.GetNumColumns(); j++) {
            const float expected = i == j ? 1.0f : 0.0f;
            if (koMath::Fabs(a[i][j] - expected) > epsilon) {
                MatXTest_Warn(message);
                return;
            }
        }
    }
}

// Copies the column because matrix rows are contiguous and columns are not; v is resized to fit.
void MatXTest_Column(koVecX& v, const koMatX& m, int c) {
    v.SetSize(m.GetNumRows());
    for (int i = 0; i < m.GetNumRows(); i++) {
        v[i] = m[i][c];
    }
}

void MatXTest_Row(koVecX& v, const koMatX& m, int r) {
    v.SetSize(m.GetNumColumns());
    for (int j = 0; j < m.GetNumColumns(); j++) {
        v[j] = m[r][j];
    }
}

// A 7 x 7 product m * m^T of seed-0 data: m1 gets its upper left 6 x 6 and w
// its last row.
void MatXTest_IncrementData(koMatX& m1, koMatX& m3, koVecX& w) {
    // A leading block of a positive definite matrix is positive definite too, so both the 6 x 6
    // start and the 7 x 7 result can be factored. w has seven elements, the last being the new
    // corner.
    m1.Random(TEST_SIZE + 1, TEST_SIZE + 1, 0);
    m3 = m1 * m1.Transpose();
    m1.SquareSubMatrix(m3, TEST_SIZE);
    MatXTest_Row(w, m3, TEST_SIZE);
}

// A * V = V * D for eigenvectors in the columns of m1, with A = m3 symmetric.
void MatXTest_EigenCheck(koMatX& m1, koMatX& m2, const koMatX& m3, const koVecX& values,
                         const char* message) {
    // The call forms m3^T * m1, which equals A * V only because m3 is symmetric.
    m2.SetSize(TEST_SIZE, TEST_SIZE);
    SIMDProcessor->MatX_TransposeMultiplyMatX(m2, m3, m1);
    for (int i = 0; i < TEST_SIZE; i++) {
        for (int j = 0; j < TEST_SIZE; j++) {
            // Scaling column j by its eigenvalue turns V into V * D. The caller's eigenvectors are
            // overwritten.
            m1[i][j] *= values[j];
        }
    }
    MatXTest_Compare(m1, m2, 1e-4f, message);
}
}  // namespace

// Needs SIMDProcessor to be set up, since some steps call it directly. The loops over k and the
// removals accept a difference of 1e-3, the other comparisons 1e-4.
void koMatX::Test() {
    const int n = TEST_SIZE;
    koMatX original, m1, m2, m3, q1, r1, q2, r2;
    koVecX v, w, u, c, d, lambda, mu;
    // One element more than the test size, because the increment steps grow the matrices to 7 x 7.
    int index1[TEST_SIZE + 1];
    int index2[TEST_SIZE + 1];

    original.Random(n, n, 0);
    // A matrix times its own transpose is symmetric, and positive definite when the matrix is
    // regular, which the Cholesky and symmetric eigen steps require.
    original = original * original.Transpose();

    koVecX a6, b6, a7, b7, z;
    a6.Random(n, 1);
    b6.Random(n, 2);
    a7.Random(n + 1, 1);
    b7.Random(n + 1, 2);
    // The new corner element is carried by a7 alone; a nonzero value here would give it a second
    // contribution.
    b7[n] = 0.0f;
    z.Random(n, 0);

    // Inverses.
    m1 = original;
    // The general InverseSelf serves as the reference for the routines specialised to triangular
    // matrices.
    m1.ClearUpperTriangle();
    m2 = m1;
    m2.InverseSelf();
    m1.LowerTriangularInverse();
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::LowerTriangularInverse failed");

    m1 = original;
    m1.ClearLowerTriangle();
    m2 = m1;
    m2.InverseSelf();
    m1.UpperTriangularInverse();
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::UpperTriangularInverse failed");

    m1 = original;
    m1.Inverse_GaussJordan();
    m1 = m1 * original;
    MatXTest_CompareIdentity(m1, 1e-4f, "koMatX::Inverse_GaussJordan failed");

    m1 = original;
    m2 = original;
    m1.Inverse_GaussJordan();
    // The reference path changes the matrix first and inverts afterwards, while m1 is inverted
    // first and only its inverse is updated.
    m2.Update_RankOne(b6, a6, 1.0f);
    m2.Inverse_GaussJordan();
    m1.Inverse_UpdateRankOne(b6, a6, 1.0f);
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::Inverse_UpdateRankOne failed");

    for (int k = 0; k < n; k++) {
        m1 = original;
        m2 = original;
        v = a6;
        w = b6;
        // Element [k][k] lies on both the changed column and the changed row, so only v may alter
        // it.
        w[k] = 0.0f;
        m1.Inverse_GaussJordan();
        m2.Update_RowColumn(v, w, k);
        m2.Inverse_GaussJordan();
        m1.Inverse_UpdateRowColumn(v, w, k);
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::Inverse_UpdateRowColumn failed");
    }

    m1 = original;
    m2 = original;
    v = a7;
    w = b7;
    m1.Inverse_GaussJordan();
    m2.Update_Increment(v, w);
    m2.Inverse_GaussJordan();
    m1.Inverse_UpdateIncrement(v, w);
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::Inverse_UpdateIncrement failed");

    for (int k = 0; k < n; k++) {
        m1 = original;
        m2 = original;
        // v and w are taken from the original because m1 holds only the inverse by the time row
        // and column k are removed.
        MatXTest_Column(v, original, k);
        MatXTest_Row(w, original, k);
        m1.Inverse_GaussJordan();
        m2.RemoveRowColumn(k);
        m2.Inverse_GaussJordan();
        m1.Inverse_UpdateDecrement(v, w, k);
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::Inverse_UpdateDecrement failed");
    }

    // LU.
    m1 = original;
    // No index array is passed, so the product of the unpacked factors is compared with the
    // original without reordering rows.
    m1.LU_Factor(nullptr, nullptr);
    m1.LU_UnpackFactors(m2, m3);
    m1 = m2 * m3;
    MatXTest_Compare(original, m1, 1e-4f, "koMatX::LU_Factor failed");

    m1 = original;
    m2 = original;
    m1.LU_Factor(index1);
    m2.Update_RankOne(b6, a6, 1.0f);
    m2.LU_Factor(index2);
    // Pivoting can choose different row orders for the two paths, so the factors are multiplied
    // back, each with its own index array, and the products are compared instead.
    m2.LU_MultiplyFactors(m3, index2);
    m2 = m3;
    m1.LU_UpdateRankOne(b6, a6, 1.0f, index1);
    m1.LU_MultiplyFactors(m3, index1);
    m1 = m3;
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::LU_UpdateRankOne failed");

    for (int k = 0; k < n; k++) {
        m1 = original;
        m2 = original;
        v = a6;
        w = b6;
        w[k] = 0.0f;
        m1.LU_Factor(index1);
        m2.Update_RowColumn(v, w, k);
        m2.LU_Factor(index2);
        m2.LU_MultiplyFactors(m3, index2);
        m2 = m3;
        m1.LU_UpdateRowColumn(v, w, k, index1);
        m1.LU_MultiplyFactors(m3, index1);
        m1 = m3;
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::LU_UpdateRowColumn failed");
    }

    m1 = original;
    m2 = original;
    v = a7;
    w = b7;
    m1.LU_Factor(index1);
    m2.Update_Increment(v, w);
    m2.LU_Factor(index2);
    m2.LU_MultiplyFactors(m3, index2);
    m2 = m3;
    m1.LU_UpdateIncrement(v, w, index1);
    m1.LU_MultiplyFactors(m3, index1);
    m1 = m3;
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::LU_UpdateIncrement failed");

    for (int k = 0; k < n; k++) {
        m1 = original;
        m2 = original;
        MatXTest_Column(v, original, k);
        MatXTest_Row(w, original, k);
        m1.LU_Factor(index1);
        m2.RemoveRowColumn(k);
        m2.LU_Factor(index2);
        m2.LU_MultiplyFactors(m3, index2);
        m2 = m3;
        // u is the original row that pivoting moved to position k. It has to be read after
        // LU_Factor has filled index1 and before the update is given that array.
        MatXTest_Row(u, original, index1[k]);
        m1.LU_UpdateDecrement(v, w, u, k, index1);
        m1.LU_MultiplyFactors(m3, index1);
        m1 = m3;
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::LU_UpdateDecrement failed");
    }

    m2 = original;
    m2.LU_Factor(nullptr);
    m2.LU_Inverse(m1, nullptr);
    m1 = m1 * original;
    MatXTest_CompareIdentity(m1, 1e-4f, "koMatX::LU_Inverse failed");

    // QR.
    c.SetSize(n);
    d.SetSize(n);
    m1 = original;
    m1.QR_Factor(c, d);
    m1.QR_UnpackFactors(q1, r1, c, d);
    m1 = q1 * r1;
    MatXTest_Compare(original, m1, 1e-4f, "koMatX::QR_Factor failed");

    c.SetSize(n);
    d.SetSize(n);
    m1 = original;
    m2 = original;
    m1.QR_Factor(c, d);
    // Unpacking must come before m2 is factored, because that reuses c and d and destroys the
    // values belonging to m1.
    m1.QR_UnpackFactors(q1, r1, c, d);
    m2.Update_RankOne(z, z, 1.0f);
    m2.QR_Factor(c, d);
    m2.QR_UnpackFactors(q2, r2, c, d);
    m2 = q2 * r2;
    // Q and R are unique only up to signs, so this step too compares products rather than factors.
    q1.QR_UpdateRankOne(r1, z, z, 1.0f);
    m1 = q1 * r1;
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::QR_UpdateRankOne failed");

    for (int k = 0; k < n; k++) {
        c.SetSize(n);
        d.SetSize(n);
        m1 = original;
        m2 = original;
        v = a6;
        w = b6;
        w[k] = 0.0f;
        m1.QR_Factor(c, d);
        m1.QR_UnpackFactors(q1, r1, c, d);
        m2.Update_RowColumn(v, w, k);
        m2.QR_Factor(c, d);
        m2.QR_UnpackFactors(q2, r2, c, d);
        m2 = q2 * r2;
        q1.QR_UpdateRowColumn(r1, v, w, k);
        m1 = q1 * r1;
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::QR_UpdateRowColumn failed");
    }

    // The enlarged m2 needs seven elements in each vector; factoring the 6 x 6 m1 uses only the
    // first six.
    c.SetSize(n + 1);
    d.SetSize(n + 1);
    m1 = original;
    m2 = original;
    v = a7;
    w = b7;
    m1.QR_Factor(c, d);
    m1.QR_UnpackFactors(q1, r1, c, d);
    m2.Update_Increment(v, w);
    m2.QR_Factor(c, d);
    m2.QR_UnpackFactors(q2, r2, c, d);
    m2 = q2 * r2;
    q1.QR_UpdateIncrement(r1, v, w);
    m1 = q1 * r1;
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::QR_UpdateIncrement failed");

    for (int k = 0; k < n; k++) {
        c.SetSize(n + 1);
        d.SetSize(n + 1);
        m1 = original;
        m2 = original;
        MatXTest_Column(v, original, k);
        MatXTest_Row(w, original, k);
        m1.QR_Factor(c, d);
        m1.QR_UnpackFactors(q1, r1, c, d);
        m2.RemoveRowColumn(k);
        m2.QR_Factor(c, d);
        m2.QR_UnpackFactors(q2, r2, c, d);
        m2 = q2 * r2;
        q1.QR_UpdateDecrement(r1, v, w, k);
        m1 = q1 * r1;
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::QR_UpdateDecrement failed");
    }

    m2 = original;
    m2.QR_Factor(c, d);
    m2.QR_Inverse(m1, c, d);
    m1 = m1 * original;
    MatXTest_CompareIdentity(m1, 1e-4f, "koMatX::QR_Inverse failed");

    // Singular value decomposition.
    m1 = original;
    m3.Zero(n, n);
    w.Zero(n);
    // m1 is now U and m3 is V, so V is transposed below before the three factors are multiplied.
    m1.SVD_Factor(w, m3);
    m2.Diag(w);
    m3 = m3.Transpose();
    m1 = m1 * m2 * m3;
    MatXTest_Compare(original, m1, 1e-4f, "koMatX::SVD_Factor failed");

    m2 = original;
    m2.SVD_Factor(w, m3);
    // m2 still holds U from the factorisation. The result is a true inverse only while no singular
    // value falls below the cut-off in SVD_Inverse.
    m2.SVD_Inverse(m1, w, m3);
    m1 = m1 * original;
    MatXTest_CompareIdentity(m1, 1e-4f, "koMatX::SVD_Inverse failed");

    // Cholesky.
    m1 = original;
    m1.Cholesky_Factor();
    m1.Cholesky_MultiplyFactors(m2);
    MatXTest_Compare(original, m2, 1e-4f, "koMatX::Cholesky_Factor failed");

    m1 = original;
    m2 = original;
    m1.Cholesky_Factor();
    // Clearing the upper triangles of both matrices restricts the comparison to the lower factors.
    // These can be compared directly, as a Cholesky factor with positive diagonal is unique.
    m1.ClearUpperTriangle();
    m2.Update_RankOne(z, z, 1.0f);
    m2.Cholesky_Factor();
    m2.ClearUpperTriangle();
    m1.Cholesky_UpdateRankOne(z, 1.0f, 0);
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::Cholesky_UpdateRankOne failed");

    // Changing a row and column symmetrically can cost the matrix its positive definiteness, and
    // then no real Cholesky factor exists. The seed for each k and the scaling by 0.1 fix how
    // large the change is, so altering either means checking that m2 can still be factored.
    static const int rowColumnSeeds[TEST_SIZE] = {1, 0, 1, 0, 0, 0};
    for (int k = 0; k < n; k++) {
        m1 = original;
        m2 = original;
        m1.Cholesky_Factor();
        m1.ClearUpperTriangle();
        w.Random(n, rowColumnSeeds[k]);
        SIMDProcessor->MulAssign16(w.ToFloatPtr(), 0.1f, w.GetSize());
        m2.Update_RowColumnSymmetric(w, k);
        m2.Cholesky_Factor();
        m2.ClearUpperTriangle();
        m1.Cholesky_UpdateRowColumn(w, k);
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::Cholesky_UpdateRowColumn failed");
    }

    // The enlarged matrix must stay positive definite, so the new row comes from a 7 x 7 product
    // and not from the unrelated random vectors.
    MatXTest_IncrementData(m1, m3, w);
    m2 = m1;
    m1.Cholesky_Factor();
    m2.Update_IncrementSymmetric(w);
    m2.Cholesky_Factor();
    m1.Cholesky_UpdateIncrement(w);
    m1.ClearUpperTriangle();
    m2.ClearUpperTriangle();
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::Cholesky_UpdateIncrement failed");

    // Only the first and the last row are removed here, while the LDLT step below goes through all
    // six.
    static const int decrementRows[2] = {0, TEST_SIZE - 1};
    for (int k : decrementRows) {
        m1 = original;
        m2 = original;
        MatXTest_Column(v, original, k);
        m1.Cholesky_Factor();
        m2.RemoveRowColumn(k);
        m2.Cholesky_Factor();
        m1.Cholesky_UpdateDecrement(v, k);
        // The upper triangles are not cleared in this step, so they take part in the comparison as
        // well.
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::Cholesky_UpdateDecrement failed");
    }

    m2 = original;
    m2.Cholesky_Factor();
    m2.Cholesky_Inverse(m1);
    m1 = m1 * original;
    MatXTest_CompareIdentity(m1, 1e-4f, "koMatX::Cholesky_Inverse failed");

    // LDLT.
    m1 = original;
    m1.LDLT_Factor();
    m1.LDLT_MultiplyFactors(m2);
    MatXTest_Compare(original, m2, 1e-4f, "koMatX::LDLT_Factor failed");
    // The same packed factors are checked a second way, by unpacking L and D and forming L * D *
    // L^T.
    m1.LDLT_UnpackFactors(m2, m3);
    m2 = m2 * m3 * m2.Transpose();
    MatXTest_Compare(original, m2, 1e-4f, "koMatX::LDLT_Factor failed");

    m1 = original;
    m2 = original;
    m1.LDLT_Factor();
    m1.ClearUpperTriangle();
    m2.Update_RankOne(z, z, 1.0f);
    m2.LDLT_Factor();
    m2.ClearUpperTriangle();
    m1.LDLT_UpdateRankOne(z, 1.0f, 0);
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::LDLT_UpdateRankOne failed");

    for (int k = 0; k < n; k++) {
        // The vector is used unscaled, unlike in the Cholesky step: LDLT takes no square roots and
        // allows negative elements in D.
        w = z;
        m1 = original;
        m2 = original;
        m1.LDLT_Factor();
        m1.ClearUpperTriangle();
        m2.Update_RowColumnSymmetric(w, k);
        m2.LDLT_Factor();
        m2.ClearUpperTriangle();
        m1.LDLT_UpdateRowColumn(w, k);
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::LDLT_UpdateRowColumn failed");
    }

    // Overwrites m1, m3 and w with the enlarged test data; m2 then copies the 6 x 6 start before
    // m1 is factored.
    MatXTest_IncrementData(m1, m3, w);
    m2 = m1;
    m1.LDLT_Factor();
    m2.Update_IncrementSymmetric(w);
    m2.LDLT_Factor();
    m1.LDLT_UpdateIncrement(w);
    m1.ClearUpperTriangle();
    m2.ClearUpperTriangle();
    MatXTest_Compare(m1, m2, 1e-4f, "koMatX::LDLT_UpdateIncrement failed");

    for (int k = 0; k < n; k++) {
        m1 = original;
        m2 = original;
        MatXTest_Column(v, original, k);
        m1.LDLT_Factor();
        m2.RemoveRowColumn(k);
        m2.LDLT_Factor();
        m1.LDLT_UpdateDecrement(v, k);
        MatXTest_Compare(m1, m2, 1e-3f, "koMatX::LDLT_UpdateDecrement failed");
    }

    m2 = original;
    m2.LDLT_Factor();
    m2.LDLT_Inverse(m1);
    m1 = m1 * original;
    MatXTest_CompareIdentity(m1, 1e-4f, "koMatX::LDLT_Inverse failed");

    // Eigen solvers: A * V = V * D.
    m3 = original;
    // The reduction is done on m3 before m1 is copied from it, so the solver and the check work on
    // the same matrix.
    m3.TriDiagonal_ClearTriangles();
    m1 = m3;
    lambda.SetSize(n);
    m1.Eigen_SolveSymmetricTriDiagonal(lambda);
    // m1 holds the eigenvectors at this point, and the check destroys them, so each solver starts
    // from a fresh copy.
    MatXTest_EigenCheck(m1, m2, m3, lambda, "koMatX::Eigen_SolveSymmetricTriDiagonal failed");

    m3 = original;
    m1 = m3;
    lambda.SetSize(n);
    m1.Eigen_SolveSymmetric(lambda);
    MatXTest_EigenCheck(m1, m2, m3, lambda, "koMatX::Eigen_SolveSymmetric failed");

    m3 = original;
    m1 = m3;
    lambda.SetSize(n);
    mu.SetSize(n);
    m1.Eigen_Solve(lambda, mu);
    // Only lambda enters the check; a symmetric matrix has no complex eigenvalues.
    MatXTest_EigenCheck(m1, m2, m3, lambda, "koMatX::Eigen_Solve failed");
}
