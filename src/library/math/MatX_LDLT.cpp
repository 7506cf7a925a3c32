/*
 * Factors a symmetric matrix in place, keeps the factor current as the matrix changes, and solves
 * or inverts with it. A factor has to be in place first: the other methods read the same storage
 * as D and L, not as the original matrix. LDLT_UpdateDecrement works through LDLT_UpdateRowColumn,
 * and LDLT_Inverse calls LDLT_Solve once per column. A pivot of exactly zero makes the factor and
 * update methods return false, and the storage may by then be partly overwritten.
 */
#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/math/MatX_Wide.h"
#include "library/simd/Simd.h"

// L * D * L^T without pivoting: D on the diagonal, L strictly below it (unit
// diagonal implied); the strict upper triangle is never read or written.

namespace {

// From this order on the wide loops pay for keeping L transposed.
constexpr int LDLT_WIDE_MIN = 16;

// The same column-by-column elimination with a transposed copy of L beside
// the matrix, so that the sums of all rows below the pivot run side by side.
bool LDLT_FactorWide(koMatX& m, int n) {
    // Row k of this copy holds column k of L, so the elements L[j][k] of neighbouring rows j lie
    // side by side. Entries on or left of its diagonal are never set; the sums start at i + 1 and
    // stay clear of them.
    koDenseScratch<float, 64> transposed(n * n);
    koDenseScratch<double, 64> sums(n);
    koScratchVecX w(n);
    float* lt = transposed.Ptr();
    double* acc = sums.Ptr();
    for (int i = 0; i < n; i++) {
        float* mi = m[i];
        double d = mi[i];
        // w[k] is D[k] * L[i][k]. It serves the pivot here and then all rows below, so it must be
        // complete before the column sums.
        for (int k = 0; k < i; k++) {
            w[k] = m[k][k] * mi[k];
            d -= static_cast<double>(w[k]) * static_cast<double>(mi[k]);
        }
        if (d == 0.0) {
            return false;
        }
        mi[i] = static_cast<float>(d);
        const double q = 1.0 / d;
        for (int j = i + 1; j < n; j++) {
            acc[j] = m[j][i];
        }
        Dense_SubColumnProductsWide(lt, n, w.ToFloatPtr(), i, acc, i + 1, n);
        float* li = lt + static_cast<ptrdiff_t>(i) * n;
        for (int j = i + 1; j < n; j++) {
            const float l = static_cast<float>(acc[j] * q);
            m[j][i] = l;
            li[j] = l;
        }
    }
    return true;
}

}  // namespace

// Goes through the columns from left to right, taking D[i] from row i and then column i of L from
// the rows below. For the rows (4, 2) and (2, 3) it stores D[0] = 4, L[1][0] = 2 / 4 = 0.5 and
// D[1] = 3 - (4 * 0.5) * 0.5 = 2.
bool koMatX::LDLT_Factor() {
    const int n = rows;
    if (n >= LDLT_WIDE_MIN && Dense_HasWide()) {
        return LDLT_FactorWide(*this, n);
    }
    koScratchVecX w(n);
    for (int i = 0; i < n; i++) {
        float* mi = (*this)[i];
        double d = mi[i];
        for (int k = 0; k < i; k++) {
            w[k] = (*this)[k][k] * mi[k];
            d -= static_cast<double>(w[k]) * static_cast<double>(mi[k]);
        }
        // Only an exact zero is refused; a negative pivot is valid because D carries the sign.
        // Columns before i already hold their factors here.
        if (d == 0.0) {
            return false;
        }
        mi[i] = static_cast<float>(d);
        const double q = 1.0 / d;
        const float* wp = w.ToFloatPtr();
        int j = i + 1;
        // Four rows at a time, each with its own sum in increasing k.
        for (; j + 3 < n; j += 4) {
            float* m0 = (*this)[j];
            float* m1 = (*this)[j + 1];
            float* m2 = (*this)[j + 2];
            float* m3 = (*this)[j + 3];
            double s0 = m0[i];
            double s1 = m1[i];
            double s2 = m2[i];
            double s3 = m3[i];
            for (int k = 0; k < i; k++) {
                const float wk = wp[k];
                s0 -= m0[k] * wk;
                s1 -= m1[k] * wk;
                s2 -= m2[k] * wk;
                s3 -= m3[k] * wk;
            }
            m0[i] = static_cast<float>(s0 * q);
            m1[i] = static_cast<float>(s1 * q);
            m2[i] = static_cast<float>(s2 * q);
            m3[i] = static_cast<float>(s3 * q);
        }
        for (; j < n; j++) {
            float* mj = (*this)[j];
            double sum = mj[i];
            for (int k = 0; k < i; k++) {
                sum -= mj[k] * wp[k];
            }
            mj[i] = static_cast<float>(sum * q);
        }
    }
    return true;
}

// Turns the factor of A into that of A + alpha * v * v^T, with y as the part of v not yet
// eliminated. Columns before offset are left alone, which is right only if v is zero there.
bool koMatX::LDLT_UpdateRankOne(const koVecX& v, float alpha, int offset) {
    koScratchVecX y(v.GetSize());
    for (int i = 0; i < v.GetSize(); i++) {
        y[i] = v[i];
    }
    for (int i = offset; i < columns; i++) {
        const double p = y[i];
        const float dOld = (*this)[i][i];
        const double e = dOld + static_cast<double>(alpha) * p * p;
        (*this)[i][i] = static_cast<float>(e);
        if (e == 0.0) {
            return false;
        }
        // beta needs alpha / e, but the next column needs alpha * dOld / e, hence the two steps.
        // With dOld = 4, alpha = 1 and p = 2, e is 8, beta is 0.25 and the next alpha is 0.5.
        alpha = static_cast<float>(alpha / e);
        const double beta = alpha * p;
        alpha = alpha * dOld;
        for (int j = i + 1; j < rows; j++) {
            float* mj = (*this)[j];
            const double l = mj[i];
            y[j] = static_cast<float>(y[j] - p * l);
            mj[i] = static_cast<float>(l + beta * y[j]);
        }
    }
    return true;
}

// v is the change to row and column r of A, with v[r] added once to the diagonal. Rows above r
// keep their factors, row r is solved anew against them, and the rest of the change goes into the
// trailing part as one added and one subtracted rank-one update.
bool koMatX::LDLT_UpdateRowColumn(const koVecX& v, int r) {
    const int n = rows;
    koScratchVecX a(columns);

    if (r == 0) {
        if (n == 1) {
            const float d = (*this)[0][0] + v[0];
            if (d == 0.0f) {
                return false;
            }
            (*this)[0][0] = d;
            return true;
        }
        for (int i = 0; i < n; i++) {
            a[i] = v[i];
        }
    } else {
        float* mr = (*this)[r];
        koScratchVecX y(columns);
        koScratchVecX o(columns);
        for (int k = 0; k < r; k++) {
            y[k] = (*this)[k][k] * mr[k];
        }
        // Row r of A, rebuilt from the old factor.
        for (int i = 0; i < columns; i++) {
            const float* mi = (*this)[i];
            double sum;
            if (i < r) {
                sum = mi[i] * mr[i];
                for (int k = 0; k < i; k++) {
                    sum += mi[k] * y[k];
                }
            } else if (i == r) {
                sum = mr[r];
                for (int k = 0; k < r; k++) {
                    sum += y[k] * mr[k];
                }
            } else {
                sum = mr[r] * mi[r];
                for (int k = 0; k < r; k++) {
                    sum += y[k] * mi[k];
                }
            }
            o[i] = static_cast<float>(sum);
        }
        y[0] = o[0] + v[0];
        for (int i = 1; i < r; i++) {
            const float* mi = (*this)[i];
            double sum = o[i] + v[i];
            for (int k = 0; k < i; k++) {
                sum -= y[k] * mi[k];
            }
            y[i] = static_cast<float>(sum);
        }
        for (int k = 0; k < r; k++) {
            mr[k] = y[k] / (*this)[k][k];
        }
        if (r == columns - 1) {
            double d = o[r] + v[r];
            for (int k = 0; k < r; k++) {
                d -= mr[k] * y[k];
            }
            if (d == 0.0) {
                return false;
            }
            mr[r] = static_cast<float>(d);
            return true;
        }
        for (int k = 0; k < r; k++) {
            y[k] = (*this)[k][k] * mr[k];
        }
        // s is what the factor now yields for row r, with the new row but the old pivot and column
        // below it. s - o[i] is the change already made, so a[i] keeps what is still owed.
        for (int i = r; i < columns; i++) {
            const float* mi = (*this)[i];
            double s = i == r ? mr[r] : mr[r] * mi[r];
            for (int k = 0; k < r; k++) {
                s += mi[k] * y[k];
            }
            a[i] = static_cast<float>(v[i] - (s - o[i]));
        }
    }

    koScratchVecX u1(columns);
    koScratchVecX u2(columns);
    const float c = koMath::SQRT_1OVER2;
    // Splits the change into u1 * u1^T - u2 * u2^T. For a[r] = 4 the entries are 3c and c, and as
    // c * c is 1/2 the diagonal gains (9 - 1) / 2 = 4. Below r both vectors are equal and cancel
    // outside row and column r.
    u1[r] = (0.5f * a[r] + 1.0f) * c;
    u2[r] = (0.5f * a[r] - 1.0f) * c;
    for (int i = r + 1; i < columns; i++) {
        u1[i] = u2[i] = a[i] * c;
    }

    double alpha1 = 1.0;
    double alpha2 = -1.0;
    // Both updates share one sweep: e1 and t are the pivot and the element of L after the first,
    // and act as the old values for the second.
    for (int i = r; i < columns; i++) {
        const double d = (*this)[i][i];
        const double p1 = u1[i];
        const double p2 = u2[i];
        const double e1 = d + alpha1 * p1 * p1;
        if (e1 == 0.0) {
            return false;
        }
        const double t1 = alpha1 / e1;
        const double beta1 = p1 * t1;
        alpha1 = t1 * d;
        const double e2 = e1 + alpha2 * p2 * p2;
        if (e2 == 0.0) {
            return false;
        }
        const double t2 = alpha2 / e2;
        (*this)[i][i] = static_cast<float>(e2);
        const double beta2 = p2 * t2;
        alpha2 = t2 * e1;
        for (int j = i + 1; j < rows; j++) {
            float* mj = (*this)[j];
            const double l = mj[i];
            u1[j] = static_cast<float>(u1[j] - p1 * l);
            const double t = l + beta1 * u1[j];
            u2[j] = static_cast<float>(u2[j] - p2 * t);
            mj[i] = static_cast<float>(t + beta2 * u2[j]);
        }
    }
    return true;
}

// v is the new last row, n + 1 elements with the diagonal at the end. Growing the factor 4 by v =
// (2, 3) gives x[0] = 2, last[0] = 0.5 and d = 3 - 0.5 * 2 = 2. On failure the matrix stays
// enlarged.
bool koMatX::LDLT_UpdateIncrement(const koVecX& v) {
    const int n = rows;
    ChangeSize(n + 1, n + 1, false);
    const int N = n + 1;
    koScratchVecX x(N);
    if (N > 1) {
        x[0] = v[0];
    }
    for (int i = 1; i < N - 1; i++) {
        const float* mi = (*this)[i];
        double sum = v[i];
        for (int j = 0; j < i; j++) {
            sum -= x[j] * mi[j];
        }
        x[i] = static_cast<float>(sum);
    }
    float* last = (*this)[N - 1];
    double d = v[N - 1];
    for (int i = 0; i < N - 1; i++) {
        last[i] = x[i] / (*this)[i][i];
        d -= static_cast<double>(last[i]) * static_cast<double>(x[i]);
    }
    if (d == 0.0) {
        return false;
    }
    last[N - 1] = static_cast<float>(d);
    return true;
}

// v must be row r of the current A. Adding -v, plus 1 at r, turns row and column r into those of
// the identity, so they can be removed without disturbing the remaining factor.
bool koMatX::LDLT_UpdateDecrement(const koVecX& v, int r) {
    const int n = rows;
    koScratchVecX w(n);
    for (int i = 0; i < n; i++) {
        w[i] = -v[i];
    }
    w[r] += 1.0f;
    if (!LDLT_UpdateRowColumn(w, r)) {
        return false;
    }
    RemoveRowColumn(r);
    return true;
}

// Solves with L, D and L^T in turn, all within x. Since b[i] is not needed once x[i] is written, x
// and b may be the same vector. The pivots must be nonzero.
void koMatX::LDLT_Solve(koVecX& x, const koVecX& b) const {
    const int n = rows;
    if (n == 0) {
        return;
    }
    x[0] = b[0];
    for (int i = 1; i < n; i++) {
        const float* mi = (*this)[i];
        double sum = b[i];
        for (int j = 0; j < i; j++) {
            sum -= x[j] * mi[j];
        }
        x[i] = static_cast<float>(sum);
    }
    for (int i = 0; i < n; i++) {
        x[i] = x[i] / (*this)[i][i];
    }
    // Row i of L^T is read down column i of L. The last element is already final, so the loop
    // starts one above it.
    for (int i = n - 2; i >= 0; i--) {
        double sum = x[i];
        for (int j = i + 1; j < n; j++) {
            sum -= (*this)[j][i] * x[j];
        }
        x[i] = static_cast<float>(sum);
    }
}

// Column i of the inverse is the solution for unit vector i. inv must be a different matrix, since
// the factor is still read while inv is filled.
void koMatX::LDLT_Inverse(koMatX& inv) const {
    const int n = rows;
    inv.SetSize(rows, columns);
    koScratchVecX x(n);
    koScratchVecX b(n);
    SIMDProcessor->Zero16(b.ToFloatPtr(), n);
    for (int i = 0; i < n; i++) {
        b[i] = 1.0f;
        LDLT_Solve(x, b);
        for (int j = 0; j < n; j++) {
            inv[j][i] = x[j];
        }
        b[i] = 0.0f;
    }
}

void koMatX::LDLT_UnpackFactors(koMatX& L, koMatX& D) const {
    L.SetSize(rows, columns);
    D.SetSize(rows, columns);
    // The strict upper triangle can still hold elements of A, so it is not copied and the outputs
    // need clearing first.
    SIMDProcessor->Zero16(L.ToFloatPtr(), rows * columns);
    SIMDProcessor->Zero16(D.ToFloatPtr(), rows * columns);
    for (int i = 0; i < rows; i++) {
        L[i][i] = 1.0f;
        D[i][i] = (*this)[i][i];
        for (int j = 0; j < i; j++) {
            L[i][j] = (*this)[i][j];
        }
    }
}

// Rebuilds the full symmetric product from the lower triangle alone; m must not be this matrix.
void koMatX::LDLT_MultiplyFactors(koMatX& m) const {
    m.SetSize(rows, columns);
    koScratchVecX w(rows);
    for (int r = 0; r < rows; r++) {
        const float* mr = (*this)[r];
        for (int k = 0; k < r; k++) {
            w[k] = (*this)[k][k] * mr[k];
        }
        for (int c = 0; c < columns; c++) {
            const float* mc = (*this)[c];
            double sum;
            if (c < r) {
                sum = mc[c] * mr[c];
                for (int k = 0; k < c; k++) {
                    sum += mc[k] * w[k];
                }
            } else if (c == r) {
                sum = mr[r];
                for (int k = 0; k < r; k++) {
                    sum += w[k] * mr[k];
                }
            } else {
                sum = mc[r] * mr[r];
                for (int k = 0; k < r; k++) {
                    sum += w[k] * mc[k];
                }
            }
            m[r][c] = static_cast<float>(sum);
        }
    }
}
