/*
 * Splits a matrix with at least as many rows as columns into U, singular values w and V, and uses
 * them to solve, invert and multiply back. SVD_Factor drives the work: SVD_BiDiag leaves
 * reflection vectors in the matrix, SVD_InitialWV turns them into U in place and V beside it, and
 * the sweeps then shrink the superdiagonal e while rotating columns of both. Afterwards the object
 * holds U, and V is stored untransposed. The other methods must therefore be called on the
 * factored object with the same w and V.
 */
#include <cmath>

#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"

// Golub-Kahan-Reinsch: Householder reduction to bidiagonal form, accumulation
// of the transformations, then implicitly shifted QR sweeps. A value counts as
// negligible when adding its magnitude to anorm leaves anorm unchanged.

namespace {
// The test is relative to the matrix size: with anorm = 1, a value of 1e-9 vanishes in the float
// sum and is negligible, while 1e-3 is not. With anorm = 0 only zero itself passes.
inline bool SVD_Negligible(double x, float anorm) {
    return static_cast<float>(std::fabs(static_cast<float>(x))) + anorm == anorm;
}
}  // namespace

// Length of (a, b) with the larger magnitude factored out, so that the squares cannot overflow.
// For 3e30 and 4e30 the ratio is 0.75 and the result 4e30 * 1.25 = 5e30, though either square
// exceeds the float range.
float koMatX::Pythag(float a, float b) const {
    const float at = koMath::Fabs(a);
    const float bt = koMath::Fabs(b);
    if (at > bt) {
        const double t = static_cast<double>(bt) / at;
        return at * koMath::Sqrt(static_cast<float>(1.0 + t * t));
    }
    // Reached with bt = 0 only when both are zero, where the ratio below would divide by zero.
    if (bt == 0.0f) {
        return 0.0f;
    }
    const double t = static_cast<double>(at) / bt;
    return bt * koMath::Sqrt(static_cast<float>(1.0 + t * t));
}

// Alternates a reflection on column i, which clears it below the diagonal, with one on row i,
// which clears it right of the superdiagonal. The diagonal goes to w and the superdiagonal to e,
// with e[i] standing above w[i]. The matrix keeps the reflection vectors for SVD_InitialWV.
void koMatX::SVD_BiDiag(koVecX& w, koVecX& e, float& anorm) {
    const int m = rows;
    const int n = columns;
    anorm = 0.0f;
    double g = 0.0;
    double s = 0.0;
    double scale = 0.0;
    for (int i = 0; i < n; i++) {
        const int l = i + 1;
        // Stores the superdiagonal element that the row step of the previous pass produced; in the
        // first pass both factors are zero, so e[0] is 0.
        e[i] = static_cast<float>(scale * g);
        g = s = scale = 0.0;
        if (i < m) {
            for (int k = i; k < m; k++) {
                scale += std::fabs(static_cast<double>((*this)[k][i]));
            }
            if (scale != 0.0) {
                for (int k = i; k < m; k++) {
                    (*this)[k][i] = static_cast<float>((*this)[k][i] / scale);
                    s += (*this)[k][i] * (*this)[k][i];
                }
                double f = (*this)[i][i];
                g = koMath::Sqrt(static_cast<float>(s));
                // g takes the sign opposite to f, so that f - g adds magnitudes instead of
                // cancelling.
                if (f >= 0.0) {
                    g = -g;
                }
                // h is minus half the squared length of the reflection vector, hence the plus sign
                // where f = t / h is applied to the other columns.
                const double h = f * g - s;
                (*this)[i][i] = static_cast<float>(f - g);
                if (i != n - 1) {
                    for (int j = l; j < n; j++) {
                        double t = 0.0;
                        for (int k = i; k < m; k++) {
                            t += (*this)[k][i] * (*this)[k][j];
                        }
                        f = t / h;
                        for (int k = i; k < m; k++) {
                            (*this)[k][j] = static_cast<float>((*this)[k][j] + f * (*this)[k][i]);
                        }
                    }
                }
                // The vector is stored at its original scale, which makes w[i] times its head
                // equal to h at that scale. SVD_InitialWV relies on this. A column (3, 4) ends up
                // as (8, 4) with w = -5.
                for (int k = i; k < m; k++) {
                    (*this)[k][i] = static_cast<float>((*this)[k][i] * scale);
                }
            }
        }
        w[i] = static_cast<float>(scale * g);
        g = s = scale = 0.0;
        if (i < m && i != n - 1) {
            float* ai = (*this)[i];
            for (int k = l; k < n; k++) {
                scale += std::fabs(static_cast<double>(ai[k]));
            }
            if (scale != 0.0) {
                for (int k = l; k < n; k++) {
                    ai[k] = static_cast<float>(ai[k] / scale);
                    s += ai[k] * ai[k];
                }
                const double f = ai[l];
                g = koMath::Sqrt(static_cast<float>(s));
                if (f >= 0.0) {
                    g = -g;
                }
                const double h = 1.0 / (f * g - s);
                ai[l] = static_cast<float>(f - g);
                for (int k = l; k < n; k++) {
                    // The part of e beyond i serves as scratch for the scaled vector; each of
                    // these elements is overwritten when the outer loop reaches its index.
                    e[k] = static_cast<float>(ai[k] * h);
                }
                if (i != m - 1) {
                    for (int j = l; j < m; j++) {
                        float* aj = (*this)[j];
                        double t = 0.0;
                        for (int k = l; k < n; k++) {
                            t += aj[k] * ai[k];
                        }
                        for (int k = l; k < n; k++) {
                            aj[k] = static_cast<float>(aj[k] + t * e[k]);
                        }
                    }
                }
                for (int k = l; k < n; k++) {
                    ai[k] = static_cast<float>(ai[k] * scale);
                }
            }
        }
        // anorm becomes the largest sum of a diagonal element and the superdiagonal element above
        // it, the yardstick for SVD_Negligible.
        const float norm = koMath::Fabs(w[i]) + koMath::Fabs(e[i]);
        if (norm > anorm) {
            anorm = norm;
        }
    }
}

// Runs backwards, so that each reflection touches only the block already built to its lower right.
// V has to come first, because the second pass clears the row vectors it is made from.
void koMatX::SVD_InitialWV(koVecX& w, koMatX& V, koVecX& e) {
    const int m = rows;
    const int n = columns;
    double g = 0.0;
    for (int i = n - 1; i >= 0; i--) {
        const int l = i + 1;
        if (i < n - 1) {
            const float* ai = (*this)[i];
            if (g != 0.0) {
                for (int j = l; j < n; j++) {
                    // The product of ai[l] and g is the divisor of the row reflection. Dividing in
                    // two steps avoids forming that product, which might underflow.
                    V[j][i] = static_cast<float>((ai[j] / ai[l]) / g);
                }
                for (int j = l; j < n; j++) {
                    double t = 0.0;
                    for (int k = l; k < n; k++) {
                        t += ai[k] * V[k][j];
                    }
                    for (int k = l; k < n; k++) {
                        V[k][j] = static_cast<float>(V[k][j] + t * V[k][i]);
                    }
                }
            }
            for (int j = l; j < n; j++) {
                V[i][j] = V[j][i] = 0.0f;
            }
        }
        V[i][i] = 1.0f;
        // Hands e[i] to the next pass, where it is the superdiagonal element belonging to row i -
        // 1.
        g = e[i];
    }
    for (int i = n - 1; i >= 0; i--) {
        const int l = i + 1;
        g = w[i];
        for (int j = l; j < n; j++) {
            (*this)[i][j] = 0.0f;
        }
        if (g != 0.0) {
            g = 1.0 / g;
            if (i != n - 1) {
                for (int j = l; j < n; j++) {
                    double t = 0.0;
                    for (int k = l; k < m; k++) {
                        t += (*this)[k][i] * (*this)[k][j];
                    }
                    // With g now 1 / w[i], this divides by the h of the column reflection, which
                    // is w[i] times the vector's head.
                    const double f = (t / (*this)[i][i]) * g;
                    for (int k = i; k < m; k++) {
                        (*this)[k][j] = static_cast<float>((*this)[k][j] + f * (*this)[k][i]);
                    }
                }
            }
            // Column i of U is the unit vector plus the reflection vector divided by w[i]. For (8,
            // 4) and w = -5 that is (-1.6, -0.8), and adding 1 on the diagonal gives (-0.6, -0.8);
            // times -5 this is the original column (3, 4).
            for (int j = i; j < m; j++) {
                (*this)[j][i] = static_cast<float>((*this)[j][i] * g);
            }
        } else {
            // Without a reflection the column becomes a plain unit vector once the 1 is added
            // below.
            for (int j = i; j < m; j++) {
                (*this)[j][i] = 0.0f;
            }
        }
        (*this)[i][i] += 1.0f;
    }
}

// Overwrites the matrix with U and sizes w and V itself. The singular values come out non-negative
// but in no sorted order. It returns false untouched when there are fewer rows than columns; after
// any later failure the matrix, w and V hold intermediate values.
bool koMatX::SVD_Factor(koVecX& w, koMatX& V) {
    const int m = rows;
    const int n = columns;
    if (m < n) {
        return false;
    }
    koScratchVecX e(n);
    e.Zero();
    w.SetSize(n);
    w.Zero();
    V.SetSize(n, n);
    V.Zero();

    float anorm;
    SVD_BiDiag(w, e, anorm);
    SVD_InitialWV(w, V, e);
    // A not-a-number or infinite norm defeats every negligibility test, and
    // the search below would then run off the front of the vectors.
    if (!std::isfinite(anorm)) {
        return false;
    }

    // Settles the singular values from the last to the first; each pass isolates w[k] from the
    // values before it.
    for (int k = n - 1; k >= 0; k--) {
        // The counter is tested before a sweep, so at most 29 sweeps run for one value and the
        // thirtieth request fails.
        int attempts = 30;
        for (;;) {
            bool flag = true;
            int l;
            int nm = 0;
            // Looks upwards for the start l of the block that ends at k. Testing l == 0 first
            // keeps nm = -1 from ever being used as an index.
            for (l = k; l >= 0; l--) {
                nm = l - 1;
                if (l == 0 || SVD_Negligible(e[l], anorm)) {
                    flag = false;
                    break;
                }
                if (SVD_Negligible(w[nm], anorm)) {
                    break;
                }
            }
            if (flag) {
                double c = 0.0;
                double s = 1.0;
                for (int i = l; i <= k; i++) {
                    const double f = s * e[i];
                    if (SVD_Negligible(f, anorm)) {
                        continue;
                    }
                    const double g = w[i];
                    double h = Pythag(static_cast<float>(f), static_cast<float>(g));
                    w[i] = static_cast<float>(h);
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (int j = 0; j < m; j++) {
                        float* aj = (*this)[j];
                        const double y = aj[nm];
                        const double z = aj[i];
                        aj[nm] = static_cast<float>(y * c + z * s);
                        aj[i] = static_cast<float>(z * c - y * s);
                    }
                }
            }
            double z = w[k];
            // A block of one element has converged. A negative value is made positive by negating
            // its column of V as well, which leaves the product unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = static_cast<float>(-z);
                    for (int j = 0; j < n; j++) {
                        V[j][k] = -V[j][k];
                    }
                }
                break;
            }
            if (--attempts == 0) {
                return false;
            }
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            double g = e[nm];
            double h = e[k];
            // Derives the shift from the last two diagonal and superdiagonal elements of the
            // block, which speeds up the convergence of e[k].
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / ((h + h) * y);
            g = Pythag(static_cast<float>(f), 1.0f);
            // r takes the sign of f, so the sum f + r in the next line cannot cancel.
            const double r = f >= 0.0 ? g : -g;
            f = ((x - z) * (x + z) + h * ((y / (f + r)) - h)) / x;
            double c = 1.0;
            double s = 1.0;
            // Each step rotates columns j and i of V, then the same columns of U, pushing the
            // unwanted element one place further down until it leaves the block at k.
            for (int j = l; j <= nm; j++) {
                const int i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = Pythag(static_cast<float>(f), static_cast<float>(h));
                e[j] = static_cast<float>(z);
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y = y * c;
                for (int jj = 0; jj < n; jj++) {
                    float* vj = V[jj];
                    const float p = vj[j];
                    const float q = vj[i];
                    vj[j] = static_cast<float>(p * c + q * s);
                    vj[i] = static_cast<float>(q * c - p * s);
                }
                z = Pythag(static_cast<float>(f), static_cast<float>(h));
                w[j] = static_cast<float>(z);
                // When both parts are zero any rotation will do, so c and s keep the values of the
                // V rotation and the division is skipped.
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (int jj = 0; jj < m; jj++) {
                    float* aj = (*this)[jj];
                    const float p = aj[j];
                    const float q = aj[i];
                    aj[j] = static_cast<float>(p * c + q * s);
                    aj[i] = static_cast<float>(q * c - p * s);
                }
            }
            // The first step of the sweep wrote into e[l], which lies outside the block and is
            // cleared again here.
            e[l] = 0.0f;
            e[k] = static_cast<float>(f);
            w[k] = static_cast<float>(x);
        }
    }
    return true;
}

// Computes V * diag(1 / w) * U^T * b. x must already have room for one element per column; it is
// written only after b has been read completely.
void koMatX::SVD_Solve(koVecX& x, const koVecX& b, const koVecX& w, const koMatX& V) const {
    const int m = rows;
    const int n = columns;
    koScratchVecX t(n);
    for (int i = 0; i < n; i++) {
        double sum = 0.0;
        // Values below the fixed threshold contribute nothing instead of a huge quotient, which
        // gives a least-squares answer for singular matrices. With w[i] = 2 and a sum of 6, t[i]
        // is 3; with w[i] = 0 it is 0.
        if (w[i] >= koMath::FLOAT_EPSILON) {
            for (int j = 0; j < m; j++) {
                sum += (*this)[j][i] * b[j];
            }
            sum /= w[i];
        }
        t[i] = static_cast<float>(sum);
    }
    for (int i = 0; i < n; i++) {
        double sum = 0.0;
        for (int j = 0; j < n; j++) {
            sum += V[i][j] * t[j];
        }
        x[i] = static_cast<float>(sum);
    }
}

// Builds the pseudo-inverse, columns by rows in size, from a copy of V whose columns are divided
// by w. inv must not be this matrix, since U is read while inv is filled.
void koMatX::SVD_Inverse(koMatX& inv, const koVecX& w, const koMatX& V) const {
    const int m = rows;
    const int n = columns;
    koMatX V2;
    V2 = V;
    for (int i = 0; i < n; i++) {
        // Uses the same cut-off as SVD_Solve, so both drop the same values.
        const double omega = w[i] < koMath::FLOAT_EPSILON ? 0.0 : 1.0 / w[i];
        for (int j = 0; j < n; j++) {
            V2[j][i] = static_cast<float>(V2[j][i] * omega);
        }
    }
    inv.SetSize(n, m);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < m; j++) {
            double sum = 0.0;
            for (int k = 0; k < n; k++) {
                sum += V2[i][k] * (*this)[j][k];
            }
            inv[i][j] = static_cast<float>(sum);
        }
    }
}

void koMatX::SVD_MultiplyFactors(koMatX& m, const koVecX& w, const koMatX& V) const {
    const int n = columns;
    m.SetSize(rows, V.GetNumRows());
    for (int r = 0; r < rows; r++) {
        const float* ur = (*this)[r];
        for (int i = 0; i < V.GetNumRows(); i++) {
            const float* vi = V[i];
            double sum = 0.0;
            for (int j = 0; j < n; j++) {
                // Dropped here as well, so the product can differ slightly from the factored
                // matrix when a singular value is tiny.
                const float omega = w[j] >= koMath::FLOAT_EPSILON ? w[j] : 0.0f;
                sum += static_cast<double>(ur[j] * omega) * vi[j];
            }
            m[r][i] = static_cast<float>(sum);
        }
    }
}
