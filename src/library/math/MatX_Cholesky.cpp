/*
 * Factors a symmetric positive definite matrix in place, adjusts an existing factor when the
 * underlying matrix changes, and uses it for solving, inverting and multiplying back.
 * Factorisation has to succeed first, because the update, solve and multiply methods read the
 * object as a finished L. Large orders take a vectorised column path and the rest a row path. The
 * boolean methods return false when a squared diagonal would not be positive, and by then part of
 * the matrix may be overwritten, so a caller that wants to go on needs its own copy.
 */
#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/math/MatX_Wide.h"
#include "library/simd/Simd.h"

// Cholesky factor L in the lower triangle and on the diagonal; the strict
// upper triangle keeps whatever A had there and is never read.

namespace {

// From this order on the wide loops pay for keeping L transposed.
constexpr int CHOLESKY_WIDE_MIN = 16;

// Column by column into a transposed copy of L, so that the sums of all rows
// below the diagonal run side by side. Every element sees the operations of
// the row-by-row form in the same order; the matrix itself is written at the
// end, or on failure left as the row-by-row form leaves it.
bool Cholesky_FactorWide(koMatX& m, int n) {
    koDenseScratch<float, 64> transposed(n * n);
    koDenseScratch<double, 64> sums(n);
    koDenseScratch<float, 64> row(n);
    koScratchVecX invSqrt(n);
    float* lt = transposed.Ptr();
    double* acc = sums.Ptr();
    float* lj = row.Ptr();  // row j of L left of the diagonal
    // Column c of L fills n consecutive floats, so entries of one column in successive rows are
    // neighbours in memory.
    auto element = [lt, n](int r, int c) -> float& { return lt[static_cast<ptrdiff_t>(c) * n + r]; };
    for (int j = 0; j < n; j++) {
        double d = m[j][j];
        for (int k = 0; k < j; k++) {
            lj[k] = element(j, k);
            d -= lj[k] * lj[k];
        }
        // Rows before j are finished and row j is finished left of its diagonal. Exactly these are
        // copied back, while m[j][j] and all later rows keep their input values.
        if (d <= 0.0) {
            for (int i = 0; i < j; i++) {
                for (int k = 0; k <= i; k++) {
                    m[i][k] = element(i, k);
                }
            }
            for (int k = 0; k < j; k++) {
                m[j][k] = lj[k];
            }
            return false;
        }
        invSqrt[j] = koMath::InvSqrt(static_cast<float>(d));
        element(j, j) = static_cast<float>(invSqrt[j] * d);
        // Column 0 has no earlier columns to subtract, so scaling is all it needs.
        if (j == 0) {
            for (int i = 1; i < n; i++) {
                element(i, 0) = m[i][0] * invSqrt[0];
            }
            continue;
        }
        for (int i = j + 1; i < n; i++) {
            acc[i] = m[i][j];
        }
        // Afterwards acc[i] has to hold m[i][j] minus the sum of L[i][k] * lj[k] over k < j, for
        // each row i below the diagonal.
        Dense_SubColumnProductsWide(lt, n, lj, j, acc, j + 1, n);
        for (int i = j + 1; i < n; i++) {
            element(i, j) = static_cast<float>(acc[i] * invSqrt[j]);
        }
    }
    for (int i = 0; i < n; i++) {
        for (int k = 0; k <= i; k++) {
            m[i][k] = element(i, k);
        }
    }
    return true;
}

}  // namespace

// Reads only the lower triangle. For rows (4, 2) and (2, 5), row 0 gives the diagonal 2 and
// invSqrt 0.5; row 1 then gives 2 * 0.5 = 1 and a diagonal of sqrt(5 - 1) = 2.
bool koMatX::Cholesky_Factor() {
    const int n = rows;
    if (n >= CHOLESKY_WIDE_MIN && Dense_HasWide()) {
        return Cholesky_FactorWide(*this, n);
    }
    koScratchVecX invSqrt(n);
    for (int i = 0; i < n; i++) {
        float* mi = (*this)[i];
        int j = 0;
        if (i > 0) {
            mi[0] = mi[0] * invSqrt[0];
            j = 1;
        }
        // Four elements at a time: their sums share the known part of the
        // row, each still accumulated in increasing k.
        for (; j + 3 < i; j += 4) {
            const float* r0 = (*this)[j];
            const float* r1 = (*this)[j + 1];
            const float* r2 = (*this)[j + 2];
            const float* r3 = (*this)[j + 3];
            double t0 = mi[j];
            double t1 = mi[j + 1];
            double t2 = mi[j + 2];
            double t3 = mi[j + 3];
            for (int k = 0; k < j; k++) {
                const float p = mi[k];
                t0 -= p * r0[k];
                t1 -= p * r1[k];
                t2 -= p * r2[k];
                t3 -= p * r3[k];
            }
            mi[j] = static_cast<float>(t0 * invSqrt[j]);
            // The sums so far stop before column j. The terms inside the block depend on elements
            // found just now, so they are subtracted one after another.
            t1 -= mi[j] * r1[j];
            mi[j + 1] = static_cast<float>(t1 * invSqrt[j + 1]);
            t2 -= mi[j] * r2[j];
            t2 -= mi[j + 1] * r2[j + 1];
            mi[j + 2] = static_cast<float>(t2 * invSqrt[j + 2]);
            t3 -= mi[j] * r3[j];
            t3 -= mi[j + 1] * r3[j + 1];
            t3 -= mi[j + 2] * r3[j + 2];
            mi[j + 3] = static_cast<float>(t3 * invSqrt[j + 3]);
        }
        // Columns left over from the blocks. With i = 6 the block covers columns 1 to 4 and this
        // loop handles column 5.
        for (; j < i; j++) {
            const float* mj = (*this)[j];
            double t = mi[j];
            for (int k = 0; k < j; k++) {
                t -= mi[k] * mj[k];
            }
            mi[j] = static_cast<float>(t * invSqrt[j]);
        }
        double d = mi[i];
        for (int k = 0; k < i; k++) {
            d -= mi[k] * mi[k];
        }
        if (d <= 0.0) {
            return false;
        }
        // The reciprocal is kept because later rows multiply by it instead of dividing by the
        // diagonal; times d it yields the square root itself.
        invSqrt[i] = koMath::InvSqrt(static_cast<float>(d));
        mi[i] = static_cast<float>(invSqrt[i] * d);
    }
    return true;
}

// Turns the factor of A into that of A + alpha * v * v^T, one column at a time. Elements of v
// before offset are not used, so the result is exact only if they are zero. With L = 3, v = 4 and
// alpha = 1, e is 9 + 16 = 25 and the new diagonal is 5.
bool koMatX::Cholesky_UpdateRankOne(const koVecX& v, float alpha, int offset) {
    koScratchVecX y(v.GetSize());
    for (int i = 0; i < v.GetSize(); i++) {
        y[i] = v[i];
    }
    for (int i = offset; i < columns; i++) {
        const double p = y[i];
        const double d = (*this)[i][i];
        const double q = 1.0 / d;
        const double e = d * d + static_cast<double>(alpha) * p * p;
        if (e <= 0.0) {
            return false;
        }
        const float diag = koMath::Sqrt(static_cast<float>(e));
        (*this)[i][i] = diag;
        // beta needs alpha / e without the factor d * d, which is applied afterwards to give the
        // weight for the remaining columns.
        alpha = static_cast<float>(alpha / e);
        const double beta = alpha * p;
        alpha = static_cast<float>(alpha * d * d);
        for (int j = i + 1; j < rows; j++) {
            float* mj = (*this)[j];
            const double t = mj[i] * q;
            // y[j] must be reduced before the next line, which uses the new value.
            y[j] = static_cast<float>(y[j] - p * t);
            mj[i] = static_cast<float>((t + beta * y[j]) * diag);
        }
    }
    return true;
}

// Adds v to row r and column r of A, counting the diagonal element once. Rows above r do not
// change; row r is solved anew, and the block below it is corrected by two rank-one updates.
bool koMatX::Cholesky_UpdateRowColumn(const koVecX& v, int r) {
    const int n = rows;
    koScratchVecX a(columns);

    if (r == 0) {
        if (n == 1) {
            const float d = (*this)[0][0] * (*this)[0][0] + v[0];
            if (d <= 0.0f) {
                return false;
            }
            (*this)[0][0] = koMath::Sqrt(d);
            return true;
        }
        for (int i = 0; i < n; i++) {
            a[i] = v[i];
        }
    } else {
        // Row r of A, rebuilt from the old factor.
        koScratchVecX o(rows);
        const float* mr = (*this)[r];
        for (int i = 0; i < rows; i++) {
            const float* mi = (*this)[i];
            const int last = i < r ? i : r;
            float sum = 0.0f;
            for (int j = 0; j <= last; j++) {
                sum += mr[j] * mi[j];
            }
            o[i] = sum;
        }
        // o had to be complete before this point, since the new row overwrites the old one that o
        // was computed from. The elements left of the diagonal come from forward substitution
        // against the unchanged rows above.
        float* row = (*this)[r];
        row[0] = (o[0] + v[0]) / (*this)[0][0];
        for (int i = 1; i < r; i++) {
            const float* mi = (*this)[i];
            float sum = o[i] + v[i];
            for (int j = 0; j < i; j++) {
                sum -= row[j] * mi[j];
            }
            row[i] = sum / mi[i];
        }
        if (r == columns - 1) {
            float d = o[r] + v[r];
            for (int j = 0; j < r; j++) {
                d -= row[j] * row[j];
            }
            if (d <= 0.0f) {
                return false;
            }
            row[r] = koMath::Sqrt(d);
            return true;
        }
        // The new row already accounts for part of the change. What it contributes beyond o is
        // taken off v, and the rest is left for the trailing block. The old diagonal of row r is
        // still in place here.
        for (int i = r; i < columns; i++) {
            const float* mi = (*this)[i];
            float sum = 0.0f;
            for (int j = 0; j <= r; j++) {
                sum += row[j] * mi[j];
            }
            a[i] = v[i] - (sum - o[i]);
        }
    }

    // The change of the block from (r, r) on, a added to its first row and
    // column, as the difference of two rank-one terms.
    koScratchVecX u1(columns);
    koScratchVecX u2(columns);
    const float c = koMath::SQRT_1OVER2;
    // With a[r] = 4 the squares are 9/2 and 1/2, whose difference is 4. The products with later
    // elements differ by a[i], and those among later elements cancel.
    u1[r] = (0.5f * a[r] + 1.0f) * c;
    u2[r] = (0.5f * a[r] - 1.0f) * c;
    for (int i = r + 1; i < columns; i++) {
        u1[i] = u2[i] = a[i] * c;
    }

    double alpha1 = 1.0;
    double alpha2 = -1.0;
    for (int i = r; i < columns; i++) {
        const double d = (*this)[i][i];
        const double q = 1.0 / d;
        const double p1 = u1[i];
        const double p2 = u2[i];
        // Both updates run in one pass, the added term first, so that the subtraction starts from
        // a larger diagonal.
        const double e1 = d * d + alpha1 * p1 * p1;
        if (e1 <= 0.0) {
            return false;
        }
        alpha1 /= e1;
        const double beta1 = p1 * alpha1;
        alpha1 *= d * d;
        const double e2 = e1 + alpha2 * p2 * p2;
        if (e2 <= 0.0) {
            return false;
        }
        const float diag = koMath::Sqrt(static_cast<float>(e2));
        (*this)[i][i] = diag;
        alpha2 /= e2;
        const double beta2 = p2 * alpha2;
        alpha2 *= e1;
        for (int j = i + 1; j < rows; j++) {
            float* mj = (*this)[j];
            double t = mj[i] * q;
            u1[j] = static_cast<float>(u1[j] - p1 * t);
            t += beta1 * u1[j];
            u2[j] = static_cast<float>(u2[j] - p2 * t);
            t += beta2 * u2[j];
            mj[i] = static_cast<float>(t * diag);
        }
    }
    return true;
}

// Appends a row and column to A; v holds the new row with its diagonal element last. The old
// factor must survive the resize, as it is used to solve for the new row. With L = 2 and v = (2,
// 5) the new row is (1, 2).
bool koMatX::Cholesky_UpdateIncrement(const koVecX& v) {
    const int n = rows;
    ChangeSize(n + 1, n + 1, false);
    const int N = n + 1;
    koScratchVecX x(N);
    if (N > 1) {
        x[0] = v[0] / (*this)[0][0];
    }
    for (int i = 1; i < N - 1; i++) {
        const float* mi = (*this)[i];
        double sum = v[i];
        for (int j = 0; j < i; j++) {
            sum -= x[j] * mi[j];
        }
        x[i] = static_cast<float>(sum / mi[i]);
    }
    float* last = (*this)[N - 1];
    double d = v[N - 1];
    for (int i = 0; i < N - 1; i++) {
        last[i] = x[i];
        d -= x[i] * x[i];
    }
    // On failure the matrix has already grown and its last diagonal element is not set.
    if (d <= 0.0) {
        return false;
    }
    last[N - 1] = koMath::Sqrt(static_cast<float>(d));
    return true;
}

// v must be row r of the current A. The update turns that row and column into those of the
// identity, so row r no longer couples with the others and can be dropped without disturbing the
// factor.
bool koMatX::Cholesky_UpdateDecrement(const koVecX& v, int r) {
    const int n = rows;
    koScratchVecX w(n);
    for (int i = 0; i < n; i++) {
        w[i] = -v[i];
    }
    w[r] += 1.0f;
    if (!Cholesky_UpdateRowColumn(w, r)) {
        return false;
    }
    RemoveRowColumn(r);
    return true;
}

// Solves L * y = b and then L^T * x = y, with y kept in x. x must already have room for n
// elements, and it may be the same vector as b because b[i] is read before x[i] is written.
void koMatX::Cholesky_Solve(koVecX& x, const koVecX& b) const {
    const int n = rows;
    if (n == 0) {
        return;
    }
    x[0] = b[0] / (*this)[0][0];
    for (int i = 1; i < n; i++) {
        const float* mi = (*this)[i];
        double sum = b[i];
        for (int j = 0; j < i; j++) {
            sum -= mi[j] * x[j];
        }
        x[i] = static_cast<float>(sum / mi[i]);
    }
    for (int i = n - 1; i >= 0; i--) {
        double sum = x[i];
        for (int j = i + 1; j < n; j++) {
            sum -= (*this)[j][i] * x[j];
        }
        x[i] = static_cast<float>(sum / (*this)[i][i]);
    }
}

// Column i is the solution for the i-th unit vector. inv must be a different matrix, since the
// factor is read again for each column.
void koMatX::Cholesky_Inverse(koMatX& inv) const {
    const int n = rows;
    inv.SetSize(rows, columns);
    koScratchVecX x(n);
    koScratchVecX b(n);
    SIMDProcessor->Zero16(b.ToFloatPtr(), n);
    for (int i = 0; i < n; i++) {
        b[i] = 1.0f;
        Cholesky_Solve(x, b);
        for (int j = 0; j < n; j++) {
            inv[j][i] = x[j];
        }
        b[i] = 0.0f;
    }
}

void koMatX::Cholesky_MultiplyFactors(koMatX& m) const {
    m.SetSize(rows, columns);
    for (int r = 0; r < rows; r++) {
        const float* mr = (*this)[r];
        for (int c = 0; c < rows; c++) {
            const float* mc = (*this)[c];
            // Elements of L right of the diagonal count as zero, so the sum ends at the smaller
            // index. m must not be this matrix.
            const int last = r < c ? r : c;
            double sum = mr[0] * mc[0];
            for (int k = 1; k <= last; k++) {
                sum += mr[k] * mc[k];
            }
            m[r][c] = static_cast<float>(sum);
        }
    }
}
