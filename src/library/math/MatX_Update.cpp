/*
 * The Update_ methods alter the matrix itself, adding outer products or borders and growing or
 * shrinking it. Inverse_GaussJordan turns a square matrix into its inverse in place, and
 * Inverse_Solve then needs only one multiplication. The Inverse_Update methods take a matrix that
 * already holds an inverse and bring it in line with the matching change of the original; each
 * reduces to one or two calls of Inverse_UpdateRankOne per row and column. Their bool result is
 * false when a divisor comes out exactly zero.
 */
#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/simd/Simd.h"

// Structured changes of a matrix, and of a held inverse by the
// Sherman-Morrison identity, in O(n^2) each.

void koMatX::Update_RankOne(const koVecX& v, const koVecX& w, float alpha) {
    for (int i = 0; i < rows; i++) {
        float* mi = (*this)[i];
        const float s = v[i] * alpha;
        for (int j = 0; j < columns; j++) {
            mi[j] += w[j] * s;
        }
    }
}

void koMatX::Update_RankOneSymmetric(const koVecX& v, float alpha) {
    for (int i = 0; i < rows; i++) {
        float* mi = (*this)[i];
        const float s = v[i] * alpha;
        for (int j = 0; j < columns; j++) {
            mi[j] += v[j] * s;
        }
    }
}

// Adds v to column r and then w to row r, so the element (r, r) receives v[r] + w[r].
void koMatX::Update_RowColumn(const koVecX& v, const koVecX& w, int r) {
    for (int i = 0; i < rows; i++) {
        (*this)[i][r] += v[i];
    }
    float* mr = (*this)[r];
    for (int j = 0; j < columns; j++) {
        mr[j] += w[j];
    }
}

void koMatX::Update_RowColumnSymmetric(const koVecX& v, int r) {
    float* mr = (*this)[r];
    for (int i = 0; i < r; i++) {
        (*this)[i][r] += v[i];
        mr[i] += v[i];
    }
    // The diagonal element is left out of both loops and gets v[r] once, unlike Update_RowColumn,
    // which would add to it twice.
    mr[r] += v[r];
    for (int i = r + 1; i < rows; i++) {
        (*this)[i][r] += v[i];
        mr[i] += v[i];
    }
}

void koMatX::Update_Increment(const koVecX& v, const koVecX& w) {
    const int n = rows;
    const int m = columns;
    ChangeSize(n + 1, m + 1, false);
    // This loop runs through row n, so the new corner comes from v[n] and w needs only m entries.
    for (int i = 0; i <= n; i++) {
        (*this)[i][m] = v[i];
    }
    for (int j = 0; j < m; j++) {
        (*this)[n][j] = w[j];
    }
}

void koMatX::Update_IncrementSymmetric(const koVecX& v) {
    const int n = rows;
    const int m = columns;
    ChangeSize(n + 1, m + 1, false);
    for (int i = 0; i < n; i++) {
        (*this)[i][m] = v[i];
    }
    // Here the row loop fills the corner, from v[m], after the column loop has stopped short of
    // it.
    for (int j = 0; j <= m; j++) {
        (*this)[n][j] = v[j];
    }
}

void koMatX::Update_Decrement(int r) {
    RemoveRowColumn(r);
}

// Full pivoting: each round takes the largest remaining element as pivot, which limits rounding
// error. A false return leaves the matrix partly reduced, so a caller that still needs the
// original must keep a copy.
bool koMatX::Inverse_GaussJordan() {
    const int n = rows;
    koDenseScratch<int, 64> used(n);
    koDenseScratch<int, 64> pivotRows(n);
    koDenseScratch<int, 64> pivotColumns(n);
    for (int i = 0; i < n; i++) {
        used[i] = 0;
    }
    for (int i = 0; i < n; i++) {
        float best = 0.0f;
        int p = 0;
        int c = 0;
        for (int j = 0; j < n; j++) {
            if (used[j]) {
                continue;
            }
            const float* mj = (*this)[j];
            for (int k = 0; k < n; k++) {
                if (used[k]) {
                    continue;
                }
                const float a = koMath::Fabs(mj[k]);
                if (a > best) {
                    best = a;
                    p = j;
                    c = k;
                }
            }
        }
        if (best == 0.0f) {
            return false;
        }
        // One flag serves both row and column c, because the swap below puts the pivot on the
        // diagonal at (c, c).
        used[c] = 1;
        if (p != c) {
            SwapRows(p, c);
        }
        pivotRows[i] = p;
        pivotColumns[i] = c;

        float* mc = (*this)[c];
        const float d = 1.0f / mc[c];
        // The pivot column of the identity is built in the space the eliminated column frees.
        // Writing 1 before scaling leaves 1 / pivot here, and the zero written below plays the
        // same part in the other rows.
        mc[c] = 1.0f;
        for (int k = 0; k < n; k++) {
            mc[k] *= d;
        }
        for (int j = 0; j < n; j++) {
            if (j == c) {
                continue;
            }
            float* mj = (*this)[j];
            const float u = mj[c];
            mj[c] = 0.0f;
            for (int k = 0; k < n; k++) {
                mj[k] -= mc[k] * u;
            }
        }
    }
    // Row swaps of the original become column swaps of its inverse, and they must be undone last
    // to first.
    for (int j = n - 1; j >= 0; j--) {
        if (pivotRows[j] != pivotColumns[j]) {
            SwapColumns(pivotRows[j], pivotColumns[j]);
        }
    }
    return true;
}

// For an inverse of A, makes it the inverse of A + alpha * v * w^T. With A = 2 held as 0.5, v = 1,
// w = 2 and alpha = 1, y is 0.5, z is 1 and beta is 2, so 0.5 - 1 * 0.25 gives 0.25, the inverse
// of 4.
bool koMatX::Inverse_UpdateRankOne(const koVecX& v, const koVecX& w, float alpha) {
    const int n = rows;
    if (n == 0 || columns == 0) {
        return true;
    }
    koScratchVecX y(n);
    koScratchVecX z(n > columns ? n : columns);
    SIMDProcessor->MatX_MultiplyVecX(y, *this, v);
    SIMDProcessor->MatX_TransposeMultiplyVecX(z, *this, w);
    if (w.GetSize() > 0) {
        float dot = 0.0f;
        for (int i = 0; i < w.GetSize() && i < n; i++) {
            dot += w[i] * y[i];
        }
        const float beta = 1.0f + alpha * dot;
        // A zero beta means the changed matrix is singular. The test comes before the first write,
        // so the held inverse is still intact on this return.
        if (beta == 0.0f) {
            return false;
        }
        alpha /= beta;
    }
    for (int i = 0; i < n; i++) {
        float* mi = (*this)[i];
        const float s = y[i] * alpha;
        for (int j = 0; j < columns; j++) {
            mi[j] -= z[j] * s;
        }
    }
    return true;
}

bool koMatX::Inverse_UpdateRowColumn(const koVecX& v, const koVecX& w, int r) {
    koScratchVecX z(rows > columns ? rows : columns);
    z.Zero();
    // With z as unit vector r, v * z^T adds v to column r and z * w^T adds w to row r. If the
    // second step fails, the first has already been applied.
    z[r] = 1.0f;
    if (!Inverse_UpdateRankOne(v, z, 1.0f)) {
        return false;
    }
    return Inverse_UpdateRankOne(z, w, 1.0f);
}

bool koMatX::Inverse_UpdateIncrement(const koVecX& v, const koVecX& w) {
    const int n = rows;
    const int m = columns;
    // The old inverse bordered by zeros and a corner of 1 is the inverse of the old matrix
    // bordered the same way, which gives the rank-one steps a valid start.
    ChangeSize(n + 1, m + 1, true);
    (*this)[n][n] = 1.0f;
    koScratchVecX v1(n + 1);
    for (int i = 0; i <= n; i++) {
        v1[i] = v[i];
    }
    // The corner already holds 1, so only the difference is added: v[n] = 5 becomes 4.
    v1[n] -= 1.0f;
    return Inverse_UpdateRowColumn(v1, w, n);
}

bool koMatX::Inverse_UpdateDecrement(const koVecX& v, const koVecX& w, int r) {
    const int n = rows;
    koScratchVecX v1(n);
    koScratchVecX w1(n);
    for (int i = 0; i < n; i++) {
        v1[i] = -v[i];
        w1[i] = -w[i];
    }
    // With v and w the present column and row r of the original, these changes turn both into
    // those of the identity. The corner is settled by v1 alone, hence the zero in w1[r]. Row and
    // column r are then decoupled and can be dropped from the inverse.
    v1[r] += 1.0f;
    w1[r] = 0.0f;
    if (!Inverse_UpdateRowColumn(v1, w1, r)) {
        return false;
    }
    Update_Decrement(r);
    return true;
}

void koMatX::Inverse_Solve(koVecX& x, const koVecX& b) const {
    Multiply(x, b);
}
