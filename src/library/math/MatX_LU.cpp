/*
 * Factors a matrix into L and U in place, adjusts the factors when the matrix changes, and solves,
 * inverts or multiplies back with them. The same index array has to accompany the factor through
 * every later call, because the vectors passed in follow the row order of A while the storage
 * follows the pivoted order. The rank-one, row and column updates do not pivot again; they return
 * false on a zero pivot, with the factor partly changed. LU_UpdateDecrement is built on those two
 * updates.
 */
#include <cmath>

#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/math/MatX_Wide.h"

// LU factorisation in place: L strictly below the diagonal (unit diagonal
// implied), U on and above it. With an index array, rows are exchanged for
// the largest magnitude in each pivot column and index[i] names the row of A
// that ended up in row i.

bool koMatX::LU_Factor(int* index, float* det) {
    // For the rows (2, 1) and (4, 3) with an index array, 4 becomes the pivot, index is (1, 0) and
    // w is -1. The multiplier is 0.5, the last pivot 1 - 0.5 * 3 = -0.5, and the determinant -1 *
    // 4 * -0.5 = 2.
    const int n = rows < columns ? rows : columns;
    if (index != nullptr) {
        for (int i = 0; i < rows; i++) {
            index[i] = i;
        }
    }
    double w = 1.0;
    // The pivot row widened once per step for the elimination below it.
    koDenseScratch<double, 64> pivotRow(columns);
    for (int i = 0; i < n; i++) {
        double s = std::fabs(static_cast<double>((*this)[i][i]));
        int newi = i;
        if (index != nullptr) {
            for (int j = i + 1; j < rows; j++) {
                const double t = std::fabs(static_cast<double>((*this)[j][i]));
                if (t > s) {
                    newi = j;
                    s = t;
                }
            }
        }
        // With an index array this means the column is zero from row i down; without one, only
        // that the diagonal element is. det is not written on this path.
        if (s == 0.0) {
            return false;
        }
        if (newi != i) {
            w = -w;
            const int t = index[i];
            index[i] = index[newi];
            index[newi] = t;
            SwapRows(i, newi);
        }
        float* ai = (*this)[i];
        // Each row below takes its multiplier, then (unless this is the
        // last step) subtracts that multiple of the pivot row.
        const float recip = 1.0f / ai[i];
        // At the last step there is either nothing to the right of the pivot (rows >= columns) or
        // no row below it, so multipliers are all that can remain.
        if (i < n - 1) {
            const int count = columns - i - 1;
            double* wide = pivotRow.Ptr();
            for (int k = 0; k < count; k++) {
                wide[k] = ai[i + 1 + k];
            }
            int j = i + 1;
            if (Dense_HasWide()) {
                // Two rows per pass over the pivot row.
                for (; j + 1 < rows; j += 2) {
                    float* aj = (*this)[j];
                    float* ak = (*this)[j + 1];
                    aj[i] *= recip;
                    ak[i] *= recip;
                    Dense_SubScaledRowsWide(aj + i + 1, ak + i + 1, wide, aj[i], ak[i], count);
                }
            }
            // Takes the odd row left by the pairs, or all rows when the wide path is off.
            for (; j < rows; j++) {
                float* aj = (*this)[j];
                aj[i] *= recip;
                Dense_SubScaled(aj + i + 1, wide, aj[i], count);
            }
        } else {
            for (int j = i + 1; j < rows; j++) {
                (*this)[j][i] *= recip;
            }
        }
    }
    if (det != nullptr) {
        // Only the diagonal that exists: a non-square matrix has no
        // determinant, and its missing diagonal lies outside the storage.
        for (int i = 0; i < n; i++) {
            w *= (*this)[i][i];
        }
        *det = static_cast<float>(w);
    }
    return true;
}

// Turns the factor of A into that of A + alpha * v * w^T. y is v in pivoted row order, while z
// keeps column order because columns are never exchanged.
bool koMatX::LU_UpdateRankOne(const koVecX& v, const koVecX& w, float alpha, int* index) {
    const int n = rows < columns ? rows : columns;
    koScratchVecX y(v.GetSize());
    koScratchVecX z(w.GetSize());
    for (int i = 0; i < rows; i++) {
        y[i] = alpha * v[index != nullptr ? index[i] : i];
    }
    for (int i = 0; i < w.GetSize(); i++) {
        z[i] = w[i];
    }
    for (int i = 0; i < n; i++) {
        const double p0 = y[i];
        const double p1 = z[i];
        float* ai = (*this)[i];
        const double diag = ai[i] + p0 * p1;
        if (diag == 0.0) {
            return false;
        }
        const double beta = p1 / diag;
        ai[i] = static_cast<float>(diag);
        for (int j = i + 1; j < columns; j++) {
            const double d = ai[j] + p0 * z[j];
            z[j] = static_cast<float>(z[j] - beta * d);
            ai[j] = static_cast<float>(d);
        }
        for (int j = i + 1; j < rows; j++) {
            double d = (*this)[j][i];
            // y[j] is reduced with the old element of L before that element is rebuilt from the
            // new y[j]; the order matters.
            y[j] = static_cast<float>(y[j] - p0 * d);
            d += beta * y[j];
            (*this)[j][i] = static_cast<float>(d);
        }
    }
    return true;
}

// Adds v to column r and w to row r of A as two rank-one updates, v * e_r^T and e_r * w^T, in one
// sweep. Element (r, r) receives v[r] + w[r], so a caller must put its change in just one of them.
// rp is the factor row that holds row r of A.
bool koMatX::LU_UpdateRowColumn(const koVecX& v, const koVecX& w, int r, int* index) {
    const int n = rows < columns ? rows : columns;
    koScratchVecX y0(v.GetSize());
    koScratchVecX y1(v.GetSize());
    koScratchVecX z0(w.GetSize());
    koScratchVecX z1(w.GetSize());

    int rp = r;
    if (index != nullptr) {
        for (int i = 0; i < rows; i++) {
            y0[i] = v[index[i]];
        }
        for (int i = 0; i < rows; i++) {
            if (index[i] == r) {
                rp = i;
                break;
            }
        }
    } else {
        for (int i = 0; i < v.GetSize(); i++) {
            y0[i] = v[i];
        }
    }
    y1.Zero();
    y1[rp] = 1.0f;
    z0.Zero();
    z0[r] = 1.0f;
    for (int i = 0; i < w.GetSize(); i++) {
        z1[i] = w[i];
    }

    // Before the smaller of r and rp, z0[i] and y1[i] are still zero, so the pivots do not change
    // and each step touches only column r of U and row rp of L. ai[r] is updated first because z1
    // needs the new row of U.
    const int lead = r < rp ? r : rp;
    for (int i = 0; i < lead; i++) {
        float* ai = (*this)[i];
        const double p0 = y0[i];
        const double beta1 = z1[i] / ai[i];
        ai[r] = static_cast<float>(ai[r] + p0);
        for (int j = i + 1; j < columns; j++) {
            z1[j] = static_cast<float>(z1[j] - beta1 * ai[j]);
        }
        for (int j = i + 1; j < rows; j++) {
            y0[j] = static_cast<float>(y0[j] - p0 * (*this)[j][i]);
        }
        (*this)[rp][i] = static_cast<float>((*this)[rp][i] + beta1);
    }

    for (int i = lead; i < n; i++) {
        float* ai = (*this)[i];
        const double p0 = y0[i];
        const double p1 = z0[i];
        const double q0 = y1[i];
        const double q1 = z1[i];
        double diag = ai[i] + p0 * p1;
        if (diag == 0.0) {
            return false;
        }
        const double beta0 = p1 / diag;
        diag += q0 * q1;
        if (diag == 0.0) {
            return false;
        }
        const double beta1 = q1 / diag;
        ai[i] = static_cast<float>(diag);
        for (int j = i + 1; j < columns; j++) {
            double d = ai[j] + p0 * z0[j];
            z0[j] = static_cast<float>(z0[j] - beta0 * d);
            d += q0 * z1[j];
            z1[j] = static_cast<float>(z1[j] - beta1 * d);
            ai[j] = static_cast<float>(d);
        }
        for (int j = i + 1; j < rows; j++) {
            double d = (*this)[j][i];
            y0[j] = static_cast<float>(y0[j] - p0 * d);
            d += beta0 * y0[j];
            y1[j] = static_cast<float>(y1[j] - q0 * d);
            d += beta1 * y1[j];
            (*this)[j][i] = static_cast<float>(d);
        }
    }
    return true;
}

// w is the new bottom row without its corner, v the new right column with it. Growing the factor 2
// by w = (4) and v = (1, 3) gives L[1][0] = 2, U[0][1] = 1 and U[1][1] = 3 - 2 * 1 = 1. index
// needs room for one more entry.
bool koMatX::LU_UpdateIncrement(const koVecX& v, const koVecX& w, int* index) {
    ChangeSize(rows + 1, columns + 1, true);
    const int N = rows - 1;
    float* aN = (*this)[N];
    for (int i = 0; i < N; i++) {
        float sum = w[i];
        for (int j = 0; j < i; j++) {
            sum -= aN[j] * (*this)[j][i];
        }
        aN[i] = sum / (*this)[i][i];
    }
    if (index != nullptr) {
        index[N] = N;
    }
    // The last pass uses the new row of L and index[N], so both must be set before this loop.
    for (int i = 0; i <= N; i++) {
        float sum = v[index != nullptr ? index[i] : i];
        for (int j = 0; j < i; j++) {
            sum -= (*this)[i][j] * (*this)[j][N];
        }
        (*this)[i][N] = sum;
    }
    return true;
}

// v is column r and w row r of A; u is row index[r] of A, read only when an index array is given.
// Row and column r are first turned into those of the identity and then removed.
bool koMatX::LU_UpdateDecrement(const koVecX& v, const koVecX& w, const koVecX& u, int r, int* index) {
    const int n = rows;
    koScratchVecX v1(n);
    koScratchVecX w1(n);

    if (index == nullptr) {
        for (int i = 0; i < n; i++) {
            v1[i] = -v[i];
            w1[i] = -w[i];
        }
        v1[r] += 1.0f;
        w1[r] = 0.0f;
        if (!LU_UpdateRowColumn(v1, w1, r, nullptr)) {
            return false;
        }
    } else {
        int p = 0;
        for (int i = 0; i < n; i++) {
            if (index[i] == r) {
                p = i;
                break;
            }
        }
        for (int i = 0; i < n; i++) {
            v1[i] = -v[i];
            w1[i] = -u[i];
        }
        // Factor row r holds row index[r] of A, not row r. Exchanging the two labels, and the
        // matching elements of v1, makes it count as row r, so that subtracting u clears it.
        if (p != r) {
            v1.SwapElements(index[r], index[p]);
            const int t = index[r];
            index[r] = index[p];
            index[p] = t;
        }
        v1[r] += 1.0f;
        w1[r] = 0.0f;
        if (!LU_UpdateRowColumn(v1, w1, r, index)) {
            return false;
        }
        // The label moved to position p now names a row that still contains w. Adding u - w puts
        // the surviving row of A back there.
        if (p != r) {
            v1.Zero();
            v1[index[p]] = 1.0f;
            for (int i = 0; i < n; i++) {
                w1[i] = u[i] - w[i];
            }
            if (!LU_UpdateRankOne(v1, w1, 1.0f, index)) {
                return false;
            }
        }
        // Closes the gap in the positions, then renumbers the rows above r. With r = 0, (2, 0, 1)
        // becomes (0, 2, 1) after the exchange and ends as (1, 0).
        for (int i = r; i < n - 1; i++) {
            index[i] = index[i + 1];
        }
        for (int i = 0; i < n - 1; i++) {
            if (index[i] > r) {
                index[i]--;
            }
        }
    }
    RemoveRowColumn(r);
    return true;
}

// Forward substitution with L, then back substitution with U. With an index array x and b must be
// different vectors, since writing x[0] could destroy an element of b that a later row still
// reads.
void koMatX::LU_Solve(koVecX& x, const koVecX& b, const int* index) const {
    const int m = rows;
    if (m == 0) {
        return;
    }
    x[0] = b[index != nullptr ? index[0] : 0];
    for (int i = 1; i < m; i++) {
        const float* ai = (*this)[i];
        double sum = b[index != nullptr ? index[i] : i];
        for (int j = 0; j < i; j++) {
            sum -= ai[j] * x[j];
        }
        x[i] = static_cast<float>(sum);
    }
    for (int i = m - 1; i >= 0; i--) {
        const float* ai = (*this)[i];
        double sum = x[i];
        for (int j = i + 1; j < m; j++) {
            sum -= ai[j] * x[j];
        }
        x[i] = static_cast<float>(sum / ai[i]);
    }
}

// LU_Solve applies index to each unit vector, so the columns come out in the order of A and need
// no reordering. inv must not be this matrix.
void koMatX::LU_Inverse(koMatX& inv, const int* index) const {
    const int n = rows;
    inv.SetSize(rows, columns);
    koScratchVecX x(n);
    koScratchVecX b(n);
    b.Zero();
    for (int i = 0; i < n; i++) {
        b[i] = 1.0f;
        LU_Solve(x, b, index);
        for (int j = 0; j < n; j++) {
            inv[j][i] = x[j];
        }
        b[i] = 0.0f;
    }
}

void koMatX::LU_UnpackFactors(koMatX& L, koMatX& U) const {
    L.Zero(rows, columns);
    U.Zero(rows, columns);
    for (int i = 0; i < rows; i++) {
        const float* ai = (*this)[i];
        // In a 3 by 2 matrix row 2 lies wholly below the diagonal: both elements go to L, no 1 is
        // set and the row of U stays zero.
        const int lower = i < columns ? i : columns;
        for (int j = 0; j < lower; j++) {
            L[i][j] = ai[j];
        }
        if (i < columns) {
            L[i][i] = 1.0f;
        }
        for (int j = i; j < columns; j++) {
            U[i][j] = ai[j];
        }
    }
}

void koMatX::LU_MultiplyFactors(koMatX& m, const int* index) const {
    m.SetSize(rows, columns);
    for (int r = 0; r < rows; r++) {
        const float* ar = (*this)[r];
        // Writing to row index[r] undoes the pivoting. With the rows (4, 3) and (0.5, -0.5) and
        // index (1, 0), r = 1 yields 0.5 * 4 = 2 and -0.5 + 0.5 * 3 = 1, stored in row 0.
        float* dst = m[index != nullptr ? index[r] : r];
        for (int i = 0; i < columns; i++) {
            double sum = i >= r ? ar[i] : 0.0f;
            // The unit diagonal of L is covered by the starting value, so the sum stops at r - 1;
            // for r = 0 it is empty.
            const int last = i < r - 1 ? i : r - 1;
            for (int j = 0; j <= last; j++) {
                sum += ar[j] * (*this)[j][i];
            }
            dst[i] = static_cast<float>(sum);
        }
    }
}
