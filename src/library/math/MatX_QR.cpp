/*
 * Factors a square matrix into Q and R and keeps the factors current when the matrix changes.
 * QR_Factor leaves a packed form in the matrix plus c and d, which the first QR_Solve, QR_Inverse,
 * QR_UnpackFactors and QR_MultiplyFactors read. The update methods and the second QR_Solve instead
 * expect explicit factors, with the object being Q and R a separate matrix, so a packed result
 * must be unpacked before it is updated. Row, column, increment and decrement updates all reduce
 * to QR_UpdateRankOne, which does its work through QR_Rotate.
 */
#include <cmath>

#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/simd/Simd.h"

// QR by Householder reflections. The factored form keeps the reflection
// vectors in the columns from the diagonal down, half their squared lengths in
// c, R's diagonal in d and R's strict upper triangle in place.

bool koMatX::QR_Factor(koVecX& c, koVecX& d) {
    const int n = rows;
    if (n == 0) {
        // There is no last diagonal element to store or test.
        return false;
    }
    bool singular = false;
    for (int k = 0; k < n - 1; k++) {
        // Dividing the column by its largest magnitude keeps the squares in range. For a column
        // (3, 4) the scale is 4, the scaled column (0.75, 1), s is 1.25, the reflection vector (2,
        // 1), c = 2.5 and d = -5.
        double scale = 0.0;
        for (int i = k; i < n; i++) {
            const double s = std::fabs(static_cast<double>((*this)[i][k]));
            if (s > scale) {
                scale = s;
            }
        }
        // A zero column needs no reflection. The zero in c is the mark QR_BuildQ tests, and
        // factoring goes on so that the factors can still be unpacked although the result is
        // false.
        if (scale == 0.0) {
            singular = true;
            c[k] = d[k] = 0.0f;
            continue;
        }
        const double invScale = 1.0 / scale;
        for (int i = k; i < n; i++) {
            (*this)[i][k] = static_cast<float>((*this)[i][k] * invScale);
        }
        double sum = 0.0;
        for (int i = k; i < n; i++) {
            sum += (*this)[i][k] * (*this)[i][k];
        }
        double s = koMath::Sqrt(static_cast<float>(sum));
        // Giving s the sign of the diagonal element makes the addition below grow in magnitude, so
        // no digits cancel.
        if ((*this)[k][k] < 0.0f) {
            s = -s;
        }
        (*this)[k][k] = static_cast<float>((*this)[k][k] + s);
        c[k] = static_cast<float>(s * (*this)[k][k]);
        d[k] = static_cast<float>(-scale * s);
        for (int j = k + 1; j < n; j++) {
            sum = 0.0;
            for (int i = k; i < n; i++) {
                sum += (*this)[i][k] * (*this)[i][j];
            }
            const double t = sum / c[k];
            for (int i = k; i < n; i++) {
                (*this)[i][j] = static_cast<float>((*this)[i][j] - t * (*this)[i][k]);
            }
        }
    }
    // The last column has no reflection, so c[n - 1] is left unwritten and the readers of c stop
    // before it.
    d[n - 1] = (*this)[n - 1][n - 1];
    if (d[n - 1] == 0.0f) {
        return false;
    }
    return !singular;
}

// Applies one plane rotation to rows i and i + 1 of R and to the same columns of Q, which leaves Q
// * R unchanged. With a = 3 and b = -4 it gets c = 0.6 and s = -0.8, which turns a row pair (3, 4)
// into (5, 0).
void koMatX::QR_Rotate(koMatX& R, int i, float a, float b) {
    float c;
    float s;
    if (a == 0.0f) {
        c = 0.0f;
        s = b >= 0.0f ? 1.0f : -1.0f;
    } else if (koMath::Fabs(a) > koMath::Fabs(b)) {
        const float f = b / a;
        c = koMath::Fabs(1.0f / koMath::Sqrt(1.0f + f * f));
        if (a < 0.0f) {
            c = -c;
        }
        s = f * c;
    } else {
        // Here b is not zero, because a is not zero and b is at least as large in magnitude.
        const float f = a / b;
        s = koMath::Fabs(1.0f / koMath::Sqrt(1.0f + f * f));
        if (b < 0.0f) {
            s = -s;
        }
        c = f * s;
    }
    float* r0 = R[i];
    float* r1 = R[i + 1];
    // Columns before i are skipped because the callers only pass row pairs that are zero there.
    for (int j = i; j < rows; j++) {
        const float y = r0[j];
        const float z = r1[j];
        r0[j] = c * y - s * z;
        r1[j] = s * y + c * z;
    }
    for (int j = 0; j < rows; j++) {
        float* q = (*this)[j];
        const float y = q[i];
        const float z = q[i + 1];
        q[i] = c * y - s * z;
        q[i + 1] = s * y + c * z;
    }
}

// Uses Q * R + alpha * v * w^T = Q * (R + u * w^T) with u = alpha * Q^T * v. Rotations first fold
// u into its first element, so that the outer product touches only row 0 of R.
bool koMatX::QR_UpdateRankOne(koMatX& R, const koVecX& v, const koVecX& w, float alpha) {
    // Q is square: v and w have one element per row.
    const int len = rows;
    if (len == 0) {
        return true;
    }
    koScratchVecX u(len);
    SIMDProcessor->MatX_TransposeMultiplyVecX(u, *this, v);
    SIMDProcessor->MulAssign16(u.ToFloatPtr(), alpha, len);

    // Elements of u past k are zero and need no rotation; k stays 0 when at most u[0] is nonzero.
    int k = 0;
    for (int i = len - 1; i >= 1; i--) {
        if (u[i] != 0.0f) {
            k = i;
            break;
        }
    }
    for (int i = k - 1; i >= 0; i--) {
        // The rotation must run before u[i] is replaced by the combined length, since it needs
        // both old values.
        QR_Rotate(R, i, u[i], -u[i + 1]);
        if (u[i] == 0.0f) {
            u[i] = koMath::Fabs(u[i + 1]);
        } else if (koMath::Fabs(u[i]) > koMath::Fabs(u[i + 1])) {
            const float f = u[i + 1] / u[i];
            u[i] = koMath::Fabs(u[i]) * koMath::Sqrt(1.0f + f * f);
        } else {
            const float f = u[i] / u[i + 1];
            u[i] = koMath::Fabs(u[i + 1]) * koMath::Sqrt(1.0f + f * f);
        }
    }
    for (int j = 0; j < len; j++) {
        R[0][j] += u[0] * w[j];
    }
    // The folding left one nonzero diagonal below the main one in the first k columns. Rotating
    // from the top down clears it and makes R triangular again.
    for (int i = 0; i < k; i++) {
        QR_Rotate(R, i, R[i][i], -R[i + 1][i]);
    }
    return true;
}

// Adds v to column r and then w to row r as two rank-one updates. Element [r][r] receives both
// v[r] and w[r], so one of them should be zero.
bool koMatX::QR_UpdateRowColumn(koMatX& R, const koVecX& v, const koVecX& w, int r) {
    const int n = rows > columns ? rows : columns;
    koScratchVecX s(n);
    s.Zero();
    s[r] = 1.0f;
    if (!QR_UpdateRankOne(R, v, s, 1.0f)) {
        return false;
    }
    return QR_UpdateRankOne(R, s, w, 1.0f);
}

bool koMatX::QR_UpdateIncrement(koMatX& R, const koVecX& v, const koVecX& w) {
    const int n = rows;
    ChangeSize(n + 1, n + 1, true);
    (*this)[n][n] = 1.0f;
    R.ChangeSize(n + 1, n + 1, true);
    R[n][n] = 1.0f;
    koScratchVecX v1(n + 1);
    for (int i = 0; i <= n; i++) {
        v1[i] = v[i];
    }
    // The corner ones set above already give the product a 1 at [n][n]. For a wanted corner of 5,
    // v1[n] becomes 4 and 1 + 4 = 5.
    v1[n] -= 1.0f;
    return QR_UpdateRowColumn(R, v1, w, n);
}

// Expects v to be column r and w to be row r of the current matrix. Both are first turned into
// those of the identity, after which row and column r of Q and R can be dropped without disturbing
// the remaining product.
bool koMatX::QR_UpdateDecrement(koMatX& R, const koVecX& v, const koVecX& w, int r) {
    const int n = rows;
    koScratchVecX v1(n);
    koScratchVecX w1(n);
    for (int i = 0; i < n; i++) {
        v1[i] = -v[i];
        w1[i] = -w[i];
    }
    // With 5 on the diagonal, v1[r] is -4 and leaves 1; w1[r] is zero so that the diagonal is not
    // changed twice.
    v1[r] += 1.0f;
    w1[r] = 0.0f;
    if (!QR_UpdateRowColumn(R, v1, w1, r)) {
        return false;
    }
    R.RemoveRowColumn(r);
    RemoveRowColumn(r);
    return true;
}

// Applies the reflections to a copy of b, giving Q^T * b, and then substitutes backwards. It
// divides by c and d, so QR_Factor must have returned true.
void koMatX::QR_Solve(koVecX& x, const koVecX& b, const koVecX& c, const koVecX& d) const {
    const int n = rows;
    if (x.GetSize() < n) {
        x.SetSize(n);
    }
    for (int i = 0; i < n; i++) {
        x[i] = b[i];
    }
    for (int i = 0; i < n - 1; i++) {
        double sum = 0.0;
        for (int j = i; j < n; j++) {
            sum += (*this)[j][i] * x[j];
        }
        const double t = sum / c[i];
        for (int j = i; j < n; j++) {
            x[j] = static_cast<float>(x[j] - t * (*this)[j][i]);
        }
    }
    for (int i = n - 1; i >= 0; i--) {
        const float* ai = (*this)[i];
        double sum = x[i];
        for (int j = i + 1; j < n; j++) {
            sum -= ai[j] * x[j];
        }
        // The diagonal of R comes from d because the matrix diagonal holds the heads of the
        // reflection vectors.
        x[i] = static_cast<float>(sum / d[i]);
    }
}

void koMatX::QR_Solve(koVecX& x, const koVecX& b, const koMatX& R) const {
    const int n = rows;
    if (n == 0) {
        return;
    }
    SIMDProcessor->MatX_TransposeMultiplyVecX(x, *this, b);
    for (int i = n - 1; i >= 0; i--) {
        const float* ri = R[i];
        double sum = x[i];
        for (int j = i + 1; j < n; j++) {
            sum -= ri[j] * x[j];
        }
        x[i] = static_cast<float>(sum / ri[i]);
    }
}

// Solves for one unit vector at a time; each solution is a column of the inverse.
void koMatX::QR_Inverse(koMatX& inv, const koVecX& c, const koVecX& d) const {
    const int n = rows;
    inv.SetSize(rows, columns);
    koScratchVecX x(n);
    koScratchVecX b(n);
    b.Zero();
    for (int i = 0; i < n; i++) {
        b[i] = 1.0f;
        QR_Solve(x, b, c, d);
        for (int j = 0; j < n; j++) {
            inv[j][i] = x[j];
        }
        b[i] = 0.0f;
    }
}

namespace {
// Q = H_0 * H_1 * ... of the factored form, skipping zero columns.
void QR_BuildQ(const koMatX& a, koMatX& Q, const koVecX& c) {
    const int columns = a.GetNumColumns();
    Q.Identity(a.GetNumRows(), columns);
    for (int i = 0; i < columns - 1; i++) {
        if (c[i] == 0.0f) {
            continue;
        }
        for (int j = 0; j < Q.GetNumRows(); j++) {
            float* q = Q[j];
            double sum = 0.0;
            for (int k = i; k < columns; k++) {
                sum += q[k] * a[k][i];
            }
            // c is half the squared length of the vector, so subtracting (q . v) / c times v is a
            // full reflection.
            sum /= c[i];
            for (int k = i; k < columns; k++) {
                q[k] = static_cast<float>(q[k] - sum * a[k][i]);
            }
        }
    }
}
}  // namespace

// Q and R must be other objects than this matrix, which is still read after they are overwritten.
void koMatX::QR_UnpackFactors(koMatX& Q, koMatX& R, const koVecX& c, const koVecX& d) const {
    QR_BuildQ(*this, Q, c);
    R.Zero(rows, columns);
    for (int i = 0; i < rows && i < columns; i++) {
        R[i][i] = d[i];
        for (int j = i + 1; j < columns; j++) {
            R[i][j] = (*this)[i][j];
        }
    }
}

void koMatX::QR_MultiplyFactors(koMatX& m, const koVecX& c, const koVecX& d) const {
    koMatX Q;
    QR_BuildQ(*this, Q, c);
    m.SetSize(rows, columns);
    for (int i = 0; i < rows; i++) {
        const float* q = Q[i];
        for (int j = 0; j < columns; j++) {
            // Column j of R has d[j] on the diagonal and j elements above it, so the sum ends
            // there.
            double sum = q[j] * d[j];
            for (int k = 0; k < j; k++) {
                sum += q[k] * (*this)[k][j];
            }
            m[i][j] = static_cast<float>(sum);
        }
    }
}
