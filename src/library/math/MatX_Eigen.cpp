/*
 * Finds the eigenvalues of a square matrix and replaces the matrix with its eigenvectors, stored
 * as columns. In the symmetric solvers the diagonal and off-diagonal travel in two vectors while
 * the matrix collects the rotations. The general solver works on a copy H and lets the object
 * collect the transformations, which are finally combined with the eigenvectors of the triangular
 * form. Each reduction must run before its iteration, because it also sets up the matrix that the
 * iteration keeps multiplying. The sort methods are meant for the results afterwards. A false
 * result can leave both values and vectors partly computed.
 */
#include <cmath>

#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/simd/Simd.h"

// Symmetric path: Householder tridiagonalisation and the QL algorithm with
// implicit shifts. General path: Hessenberg reduction and the shifted
// double-step QR iteration to real Schur form, then back substitution.

namespace {
constexpr int EIGEN_QL_SWEEPS = 32;
// Isolating each eigenvalue usually takes a handful of sweeps; an input on
// which the iteration makes no progress (infinities, not-a-number values) is
// given up after this many sweeps per eigenvalue.
constexpr int EIGEN_SCHUR_SWEEPS_PER_VALUE = 30;

void Eigen_MakeIdentity(koMatX& m) {
    SIMDProcessor->Zero16(m.ToFloatPtr(), m.GetNumRows() * m.GetNumColumns());
    for (int i = 0; i < m.GetNumRows(); i++) {
        m[i][i] = 1.0f;
    }
}
}  // namespace

// Only the diagonal and the elements just below it are read. They must be copied out before the
// matrix becomes the identity, from which QL builds the eigenvectors.
bool koMatX::Eigen_SolveSymmetricTriDiagonal(koVecX& eigenValues) {
    const int n = rows;
    eigenValues.SetSize(n);
    if (n == 0) {
        return true;
    }
    koScratchVecX subd(n);
    for (int i = 0; i < n - 1; i++) {
        eigenValues[i] = (*this)[i][i];
        subd[i] = (*this)[i + 1][i];
    }
    eigenValues[n - 1] = (*this)[n - 1][n - 1];
    // subd[i] couples rows i and i + 1, so the last entry has no partner.
    subd[n - 1] = 0.0f;
    Eigen_MakeIdentity(*this);
    return QL(eigenValues, subd);
}

// The reduction reads only the lower triangle of the input, and leaves in the matrix the
// orthogonal transformation that QL continues from.
bool koMatX::Eigen_SolveSymmetric(koVecX& eigenValues) {
    const int n = rows;
    if (n == 0) {
        eigenValues.SetSize(0);
        return true;
    }
    koScratchVecX subd(n);
    HouseholderReduction(eigenValues, subd);
    return QL(eigenValues, subd);
}

// The copy comes first because the reduction overwrites this object with the transformation.
// Unlike the symmetric solvers, which return true for an empty matrix, this one returns false.
bool koMatX::Eigen_Solve(koVecX& realEigenValues, koVecX& imaginaryEigenValues) {
    const int n = rows;
    realEigenValues.SetSize(n);
    imaginaryEigenValues.SetSize(n);
    koMatX H;
    H = *this;
    HessenbergReduction(H);
    return HessenbergToRealSchur(H, realEigenValues, imaginaryEigenValues);
}

// Selection sort, which needs at most n - 1 column swaps. Each eigenvector column moves with its
// value. Only the one vector passed in is reordered, so separate imaginary parts would not follow.
void koMatX::Eigen_SortIncreasing(koVecX& eigenValues) {
    const int n = rows;
    for (int i = 0; i < n - 1; i++) {
        int c = i;
        for (int j = i + 1; j < n; j++) {
            if (eigenValues[j] < eigenValues[c]) {
                c = j;
            }
        }
        if (c != i) {
            eigenValues.SwapElements(i, c);
            SwapColumns(i, c);
        }
    }
}

void koMatX::Eigen_SortDecreasing(koVecX& eigenValues) {
    const int n = rows;
    for (int i = 0; i < n - 1; i++) {
        int c = i;
        for (int j = i + 1; j < n; j++) {
            if (eigenValues[j] > eigenValues[c]) {
                c = j;
            }
        }
        if (c != i) {
            eigenValues.SwapElements(i, c);
            SwapColumns(i, c);
        }
    }
}

// Works from the last row up, using one reflection per row to clear everything left of the
// subdiagonal. During this phase diag[i] holds the reflection's h, or zero if there was none, and
// the unfinished part of subd is scratch space. A second phase multiplies the reflections together
// in the matrix.
void koMatX::HouseholderReduction(koVecX& diag, koVecX& subd) {
    const int n = rows;
    diag.SetSize(n);
    subd.SetSize(n);
    if (n == 0) {
        return;
    }
    koMatX& M = *this;
    for (int i = n - 1; i >= 1; i--) {
        const int m = i - 1;
        if (m == 0) {
            subd[i] = M[i][0];
            diag[i] = 0.0f;
            continue;
        }
        // Dividing the row by its absolute sum keeps the squares below from overflowing or
        // vanishing.
        float scale = 0.0f;
        for (int k = 0; k <= m; k++) {
            scale += koMath::Fabs(M[i][k]);
        }
        if (scale == 0.0f) {
            subd[i] = M[i][m];
            diag[i] = 0.0f;
            continue;
        }
        const float invScale = 1.0f / scale;
        float h = 0.0f;
        for (int k = 0; k <= m; k++) {
            M[i][k] *= invScale;
            h += M[i][k] * M[i][k];
        }
        float f = M[i][m];
        float g = koMath::Sqrt(h);
        // g gets the sign opposite to f, so f - g adds magnitudes and loses no digits. For the row
        // part (3, 4) the scale is 7, f is 4/7 and g is -5/7, which makes subd[i] -5.
        if (f > 0.0f) {
            g = -g;
        }
        subd[i] = scale * g;
        // h becomes half the squared length of the reflection vector, whose last element is set
        // next.
        h -= f * g;
        M[i][m] = f - g;
        f = 0.0f;
        const float invH = 1.0f / h;
        for (int j = 0; j <= m; j++) {
            // The vector divided by h is parked above the diagonal for the second phase, while row
            // i keeps the vector itself.
            M[j][i] = M[i][j] * invH;
            g = 0.0f;
            // Row j of the symmetric block times the vector. Elements right of the diagonal are
            // taken from their mirror positions below it, because the upper part is not
            // maintained.
            for (int k = 0; k <= j; k++) {
                g += M[j][k] * M[i][k];
            }
            for (int k = j + 1; k <= m; k++) {
                g += M[k][j] * M[i][k];
            }
            subd[j] = g * invH;
            f += subd[j] * M[i][j];
        }
        // Half of the vector's product with subd, over h. Subtracting that multiple of the vector
        // lets the two-sided reflection be written as one symmetric update of the lower triangle.
        const float hf = 0.5f * f * invH;
        for (int j = 0; j <= m; j++) {
            f = M[i][j];
            g = subd[j] - hf * f;
            subd[j] = g;
            // Entries of subd up to j have been corrected by now, which is why this update can
            // share the loop.
            for (int k = 0; k <= j; k++) {
                M[j][k] -= f * subd[k] + g * M[i][k];
            }
        }
        diag[i] = h;
    }
    diag[0] = 0.0f;
    subd[0] = 0.0f;
    for (int i = 0; i < n; i++) {
        // The leading i by i block holds the product of the earlier reflections, and a nonzero h
        // says that reflection i has to be applied to it.
        if (diag[i] != 0.0f) {
            for (int j = 0; j < i; j++) {
                float t = 0.0f;
                for (int k = 0; k < i; k++) {
                    t += M[i][k] * M[k][j];
                }
                for (int k = 0; k < i; k++) {
                    M[k][j] -= t * M[k][i];
                }
            }
        }
        // h is no longer needed, so the real diagonal element takes its place. Row and column i
        // then become those of the identity, ready for the next larger block.
        diag[i] = M[i][i];
        M[i][i] = 1.0f;
        for (int j = 0; j < i; j++) {
            M[j][i] = M[i][j] = 0.0f;
        }
    }
    // Moves each element to the index QL expects: for n = 3, (0, a, b) becomes (a, b, 0).
    for (int i = 0; i < n - 1; i++) {
        subd[i] = subd[i + 1];
    }
    subd[n - 1] = 0.0f;
}

// Diagonalises the tridiagonal matrix in diag and subd, applying each rotation to the columns of
// this matrix as well. The matrix must therefore hold the identity or the reduction's
// transformation on entry. Eigenvalues come out in no guaranteed order.
bool koMatX::QL(koVecX& diag, koVecX& subd) {
    const int n = rows;
    koMatX& M = *this;
    for (int l = 0; l < n; l++) {
        int sweeps = 0;
        for (;;) {
            // Looks for the first coupling from l on that is too small to change the sum of its
            // neighbours in float arithmetic. Without one, m ends at n - 1. If m equals l, the
            // eigenvalue at l stands alone.
            int m = l;
            for (; m <= n - 2; m++) {
                const float dd = koMath::Fabs(diag[m]) + koMath::Fabs(diag[m + 1]);
                if (koMath::Fabs(subd[m]) + dd == dd) {
                    break;
                }
            }
            if (m == l) {
                break;
            }
            // Computes the shift from the leading 2 by 2 block. The root is given the sign of g,
            // so the denominator cannot cancel.
            float g = (diag[l + 1] - diag[l]) / (2.0f * subd[l]);
            float r = koMath::Sqrt(g * g + 1.0f);
            if (g < 0.0f) {
                g = diag[m] - diag[l] + subd[l] / (g - r);
            } else {
                g = diag[m] - diag[l] + subd[l] / (g + r);
            }
            float s = 1.0f;
            float c = 1.0f;
            float p = 0.0f;
            // The rotations run upward from the split to l, each removing the element that the
            // previous one pushed out of the tridiagonal form.
            for (int i = m - 1; i >= l; i--) {
                float f = s * subd[i];
                const float b = c * subd[i];
                // Dividing the smaller by the larger keeps the ratio at most 1 in magnitude, so
                // its square cannot overflow.
                if (koMath::Fabs(f) >= koMath::Fabs(g)) {
                    c = g / f;
                    r = koMath::Sqrt(c * c + 1.0f);
                    subd[i + 1] = f * r;
                    s = 1.0f / r;
                    c *= s;
                } else {
                    s = f / g;
                    r = koMath::Sqrt(s * s + 1.0f);
                    subd[i + 1] = g * r;
                    c = 1.0f / r;
                    s *= c;
                }
                g = diag[i + 1] - p;
                r = (diag[i] - g) * s + 2.0f * b * c;
                p = s * r;
                diag[i + 1] = g + p;
                g = c * r - b;
                // f is reused here to hold the old column i + 1, which both new columns need.
                for (int k = 0; k < n; k++) {
                    f = M[k][i + 1];
                    M[k][i + 1] = s * M[k][i] + c * f;
                    M[k][i] = c * M[k][i] - s * f;
                }
            }
            diag[l] -= p;
            subd[l] = g;
            // The first rotation of the sweep wrote into subd[m], which lies on the split and has
            // to be zero again.
            subd[m] = 0.0f;
            // The count starts anew for each l. Completing the 32nd sweep on one eigenvalue ends
            // the whole solve.
            if (++sweeps == EIGEN_QL_SWEEPS) {
                return false;
            }
        }
    }
    return true;
}

// Clears each column of H below the subdiagonal with a reflection applied from both sides, which
// preserves the eigenvalues. This object is overwritten with the product of the reflections.
// Matrices smaller than 3 by 3 need no reflection and just get the identity.
void koMatX::HessenbergReduction(koMatX& H) {
    const int n = rows;
    koScratchVecX ort(n);
    ort.Zero();
    for (int m = 1; m < n - 1; m++) {
        float scale = 0.0f;
        for (int i = m; i < n; i++) {
            scale += koMath::Fabs(H[i][m - 1]);
        }
        if (scale == 0.0f) {
            continue;
        }
        float h = 0.0f;
        for (int i = n - 1; i >= m; i--) {
            ort[i] = H[i][m - 1] / scale;
            h += ort[i] * ort[i];
        }
        float g = koMath::Sqrt(h);
        if (ort[m] > 0.0f) {
            g = -g;
        }
        h -= ort[m] * g;
        ort[m] -= g;
        // Starts at column m because the result for column m - 1 is already known. Its lower
        // elements are left alone: they still hold the scaled reflection vector, which is read
        // again when the product is formed.
        for (int j = m; j < n; j++) {
            float f = 0.0f;
            for (int i = n - 1; i >= m; i--) {
                f += ort[i] * H[i][j];
            }
            f /= h;
            for (int i = m; i < n; i++) {
                H[i][j] -= f * ort[i];
            }
        }
        for (int i = 0; i < n; i++) {
            float f = 0.0f;
            for (int j = n - 1; j >= m; j--) {
                f += ort[j] * H[i][j];
            }
            f /= h;
            for (int j = m; j < n; j++) {
                H[i][j] -= f * ort[j];
            }
        }
        // ort[m] is kept for the second phase, since later steps write only to higher indices.
        ort[m] = scale * ort[m];
        H[m][m - 1] = scale * g;
    }
    Eigen_MakeIdentity(*this);
    koMatX& V = *this;
    for (int m = n - 2; m >= 1; m--) {
        // A zero here means that the column was skipped and has no reflection.
        if (H[m][m - 1] == 0.0f) {
            continue;
        }
        for (int i = m + 1; i < n; i++) {
            ort[i] = H[i][m - 1];
        }
        for (int j = m; j < n; j++) {
            float g = 0.0f;
            for (int i = m; i < n; i++) {
                g += ort[i] * V[i][j];
            }
            // The product of the two divisors is minus h times the squared scale, hence the plus
            // sign in the update below. Dividing twice avoids forming that product, which might
            // underflow.
            g = (g / ort[m]) / H[m][m - 1];
            for (int i = m; i < n; i++) {
                V[i][j] += g * ort[i];
            }
        }
    }
}

// Divides x by y after scaling by the larger part of y, so no squares of its parts are needed. For
// (1 + 2i) / (3 + 4i), r is 0.75 and d is 6.25, giving 0.44 + 0.08i. The inputs are passed by
// value, so the outputs may be the same matrix elements as the inputs.
void koMatX::ComplexDivision(float xr, float xi, float yr, float yi, float& cdivr, float& cdivi) const {
    if (koMath::Fabs(yr) > koMath::Fabs(yi)) {
        const float r = yi / yr;
        const float d = yr + r * yi;
        cdivr = (xr + r * xi) / d;
        cdivi = (xi - r * xr) / d;
    } else {
        const float r = yr / yi;
        const float d = yi + r * yr;
        cdivr = (r * xr + xi) / d;
        cdivi = (r * xi - xr) / d;
    }
}

// Iterates on H from the bottom right corner, splitting off one or two eigenvalues at a time, with
// this object gathering the same transformations. Afterwards the columns of H are reused for the
// eigenvectors. A real eigenvalue has one column; a complex pair shares two, the real part first
// and then the imaginary part. The vectors are not normalised.
bool koMatX::HessenbergToRealSchur(koMatX& H, koVecX& realEigenValues, koVecX& imaginaryEigenValues) {
    const int n = rows;
    if (n < 1) {
        return false;
    }
    koVecX& re = realEigenValues;
    koVecX& im = imaginaryEigenValues;
    koMatX& V = *this;
    const float eps = 2e-16f;

    float norm = 0.0f;
    for (int i = 0; i < n; i++) {
        for (int j = (i - 1 > 0 ? i - 1 : 0); j < n; j++) {
            norm += koMath::Fabs(H[i][j]);
        }
    }
    // Nothing to iterate on: a zero matrix has only zero eigenvalues, and an
    // infinity or a not-a-number value would keep every sweep from deflating.
    if (norm == 0.0f || !std::isfinite(norm)) {
        for (int i = 0; i < n; i++) {
            re[i] = norm == 0.0f ? H[i][i] : 0.0f;
            im[i] = 0.0f;
        }
        // A zero matrix returns false as well, with its eigenvalues set to zero.
        return false;
    }

    int t = n - 1;
    float exshift = 0.0f;
    float p = 0.0f, q = 0.0f, r = 0.0f, s = 0.0f, z = 0.0f, w = 0.0f, x = 0.0f, y = 0.0f;
    int iter = 0;
    int sweepsLeft = EIGEN_SCHUR_SWEEPS_PER_VALUE * n;

    while (t >= 0) {
        // Finds where the active block ending at t begins, which is row 0 if no subdiagonal
        // element is negligible. The matrix norm stands in when both neighbouring diagonal
        // elements are zero, as the threshold would otherwise be zero.
        int l = t;
        while (l > 0) {
            s = koMath::Fabs(H[l - 1][l - 1]) + koMath::Fabs(H[l][l]);
            if (s == 0.0f) {
                s = norm;
            }
            if (koMath::Fabs(H[l][l - 1]) < eps * s) {
                break;
            }
            l--;
        }

        if (l == t) {
            // Shifts were subtracted from the diagonal during the sweeps, so their running sum is
            // added back as each value is split off.
            H[t][t] = H[t][t] + exshift;
            re[t] = H[t][t];
            im[t] = 0.0f;
            t--;
            iter = 0;
        } else if (l == t - 1) {
            // Solves the trailing 2 by 2 block; q is its discriminant. For rows (2, 1) and (1, 2),
            // w = 1, p = 0 and z = 1, so the eigenvalues are 3 and 1.
            w = H[t][t - 1] * H[t - 1][t];
            p = (H[t - 1][t - 1] - H[t][t]) * 0.5f;
            q = p * p + w;
            z = koMath::Sqrt(koMath::Fabs(q));
            H[t][t] = H[t][t] + exshift;
            H[t - 1][t - 1] = H[t - 1][t - 1] + exshift;
            x = H[t][t];
            if (q >= 0.0f) {
                // Adding z with the sign of p avoids cancellation. The second value then follows
                // from the product of the two roots rather than from another subtraction.
                z = p >= 0.0f ? p + z : p - z;
                re[t - 1] = x + z;
                re[t] = z != 0.0f ? x - w / z : x + z;
                im[t - 1] = 0.0f;
                im[t] = 0.0f;
                x = H[t][t - 1];
                s = koMath::Fabs(x) + koMath::Fabs(z);
                p = x / s;
                q = z / s;
                r = koMath::Sqrt(p * p + q * q);
                p = p / r;
                q = q / r;
                // This rotation makes the block upper triangular. It covers the full rows and
                // columns of H, not just the block, because the eigenvector phase needs the whole
                // triangular form.
                for (int j = t - 1; j < n; j++) {
                    z = H[t - 1][j];
                    H[t - 1][j] = q * z + p * H[t][j];
                    H[t][j] = q * H[t][j] - p * z;
                }
                for (int i = 0; i <= t; i++) {
                    z = H[i][t - 1];
                    H[i][t - 1] = q * z + p * H[i][t];
                    H[i][t] = q * H[i][t] - p * z;
                }
                for (int i = 0; i < n; i++) {
                    z = V[i][t - 1];
                    V[i][t - 1] = q * z + p * V[i][t];
                    V[i][t] = q * V[i][t] - p * z;
                }
            } else {
                // The block stays as it is. The positive imaginary part always goes first, and the
                // later phase relies on this to recognise the second row of a pair.
                re[t - 1] = x + p;
                re[t] = x + p;
                im[t - 1] = z;
                im[t] = -z;
            }
            t -= 2;
            iter = 0;
        } else {
            // The budget is shared by all eigenvalues, while iter restarts whenever one splits
            // off. On failure, only the entries after t are filled in.
            if (--sweepsLeft < 0) {
                return false;
            }
            x = H[t][t];
            y = H[t - 1][t - 1];
            w = H[t][t - 1] * H[t - 1][t];

            // The usual shift has not split anything off in ten rounds, so a different one is
            // tried to break a possible cycle. exshift records what leaves the diagonal.
            if (iter == 10) {
                exshift += x;
                for (int i = 0; i <= t; i++) {
                    H[i][i] -= x;
                }
                s = koMath::Fabs(H[t][t - 1]) + koMath::Fabs(H[t - 1][t - 2]);
                x = y = 0.75f * s;
                w = -0.4375f * s * s;
            }
            if (iter == 30) {
                s = (y - x) / 2.0f;
                s = s * s + w;
                if (s > 0.0f) {
                    s = koMath::Sqrt(s);
                    if (y < x) {
                        s = -s;
                    }
                    s = x - w / ((y - x) / 2.0f + s);
                    for (int i = 0; i <= t; i++) {
                        H[i][i] -= s;
                    }
                    exshift += s;
                    x = y = w = 0.964f;
                }
            }
            iter++;

            // Searches upward for a row where the sweep can start, helped by two small
            // neighbouring subdiagonal elements. p, q and r are the scaled first column of the
            // double-shifted matrix.
            int m = t - 2;
            while (m >= l) {
                z = H[m][m];
                r = x - z;
                s = y - z;
                p = (r * s - w) / H[m + 1][m] + H[m][m + 1];
                q = H[m + 1][m + 1] - z - r - s;
                r = H[m + 2][m + 1];
                s = koMath::Fabs(p) + koMath::Fabs(q) + koMath::Fabs(r);
                p = p / s;
                q = q / s;
                r = r / s;
                // Has to come before the next test, which would read column -1 when m is 0.
                if (m == l) {
                    break;
                }
                if (koMath::Fabs(H[m][m - 1]) * (koMath::Fabs(q) + koMath::Fabs(r)) <
                    eps * (koMath::Fabs(p) * (koMath::Fabs(H[m - 1][m - 1]) + koMath::Fabs(z) +
                                              koMath::Fabs(H[m + 1][m + 1])))) {
                    break;
                }
                m--;
            }

            // Clears old values below the subdiagonal, including vectors left there by the
            // reduction, since the sweep uses these places for its own fill-in.
            for (int i = m + 2; i <= t; i++) {
                H[i][i - 2] = 0.0f;
                if (i > m + 2) {
                    H[i][i - 3] = 0.0f;
                }
            }

            // Each step reflects three rows and columns, pushing the fill-in one place down; the
            // last step has only two left. From the second step on, p, q and r are read from the
            // column being cleaned.
            for (int k = m; k <= t - 1; k++) {
                const bool notlast = (k != t - 1);
                if (k != m) {
                    p = H[k][k - 1];
                    q = H[k + 1][k - 1];
                    r = notlast ? H[k + 2][k - 1] : 0.0f;
                    x = koMath::Fabs(p) + koMath::Fabs(q) + koMath::Fabs(r);
                    if (x != 0.0f) {
                        p = p / x;
                        q = q / x;
                        r = r / x;
                    }
                }
                if (x == 0.0f) {
                    break;
                }
                s = koMath::Sqrt(p * p + q * q + r * r);
                // Taking the sign of p makes p + s a sum of magnitudes.
                if (p < 0.0f) {
                    s = -s;
                }
                if (s == 0.0f) {
                    continue;
                }
                if (k != m) {
                    // Multiplying by x undoes the scaling applied to p, q and r.
                    H[k][k - 1] = -s * x;
                } else if (l != m) {
                    H[k][k - 1] = -H[k][k - 1];
                }
                p = p + s;
                x = p / s;
                y = q / s;
                z = r / s;
                q = q / p;
                r = r / p;

                for (int j = k; j < n; j++) {
                    p = H[k][j] + q * H[k + 1][j];
                    if (notlast) {
                        p = p + r * H[k + 2][j];
                        H[k + 2][j] = H[k + 2][j] - p * z;
                    }
                    H[k][j] = H[k][j] - p * x;
                    H[k + 1][j] = H[k + 1][j] - p * y;
                }
                // Rows below k + 3 have nothing in these columns yet, and rows past t are outside
                // the active block.
                const int last = t < k + 3 ? t : k + 3;
                for (int i = 0; i <= last; i++) {
                    p = x * H[i][k] + y * H[i][k + 1];
                    if (notlast) {
                        p = p + z * H[i][k + 2];
                        H[i][k + 2] = H[i][k + 2] - p * r;
                    }
                    H[i][k] = H[i][k] - p;
                    H[i][k + 1] = H[i][k + 1] - p * q;
                }
                for (int i = 0; i < n; i++) {
                    p = x * V[i][k] + y * V[i][k + 1];
                    if (notlast) {
                        p = p + z * V[i][k + 2];
                        V[i][k + 2] = V[i][k + 2] - p * r;
                    }
                    V[i][k] = V[i][k] - p;
                    V[i][k + 1] = V[i][k + 1] - p * q;
                }
            }
        }
    }

    // Back substitution for the eigenvectors of the upper triangular form.
    for (t = n - 1; t >= 0; t--) {
        p = re[t];
        q = im[t];
        if (q == 0.0f) {
            int l = t;
            H[t][t] = 1.0f;
            for (int i = t - 1; i >= 0; i--) {
                w = H[i][i] - p;
                r = 0.0f;
                for (int j = l; j <= t; j++) {
                    r = r + H[i][j] * H[j][t];
                }
                // This is the lower row of a 2 by 2 block. Its values are saved and l stays put,
                // so that the upper row, reached next, can solve for both unknowns together.
                if (im[i] < 0.0f) {
                    z = w;
                    s = r;
                } else {
                    l = i;
                    if (im[i] == 0.0f) {
                        // A zero pivot means a repeated eigenvalue, so a tiny divisor replaces it.
                        H[i][t] = w != 0.0f ? -r / w : -r / (eps * norm);
                    } else {
                        x = H[i][i + 1];
                        y = H[i + 1][i];
                        q = (re[i] - p) * (re[i] - p) + im[i] * im[i];
                        const float v = (x * s - z * r) / q;
                        H[i][t] = v;
                        H[i + 1][t] = koMath::Fabs(x) > koMath::Fabs(z) ? (-r - w * v) / x : (-s - y * v) / z;
                    }
                    const float a = koMath::Fabs(H[i][t]);
                    // Only the direction of the vector matters, so the part computed so far is
                    // scaled down before its growth can overflow.
                    if ((eps * a) * a > 1.0f) {
                        for (int j = i; j <= t; j++) {
                            H[j][t] = H[j][t] / a;
                        }
                    }
                }
            }
        } else if (q < 0.0f) {
            int l = t - 1;
            if (koMath::Fabs(H[t][t - 1]) > koMath::Fabs(H[t - 1][t])) {
                H[t - 1][t - 1] = q / H[t][t - 1];
                H[t - 1][t] = -(H[t][t] - p) / H[t][t - 1];
            } else {
                ComplexDivision(0.0f, -H[t - 1][t], H[t - 1][t - 1] - p, q, H[t - 1][t - 1], H[t - 1][t]);
            }
            // The last component is chosen as purely imaginary. Its real part is zero, so column t
            // - 1 has nothing below its diagonal, as the final multiplication assumes.
            H[t][t - 1] = 0.0f;
            H[t][t] = 1.0f;
            for (int i = t - 2; i >= 0; i--) {
                float ra = 0.0f;
                float sa = 0.0f;
                for (int j = l; j <= t; j++) {
                    ra = ra + H[i][j] * H[j][t - 1];
                    sa = sa + H[i][j] * H[j][t];
                }
                w = H[i][i] - p;
                if (im[i] < 0.0f) {
                    z = w;
                    r = ra;
                    s = sa;
                } else {
                    l = i;
                    if (im[i] == 0.0f) {
                        ComplexDivision(-ra, -sa, w, q, H[i][t - 1], H[i][t]);
                    } else {
                        x = H[i][i + 1];
                        y = H[i + 1][i];
                        float vr = (re[i] - p) * (re[i] - p) + im[i] * im[i] - q * q;
                        const float vi = (re[i] - p) * 2.0f * q;
                        // Both parts being zero would make the next division fail, so a small
                        // value on the scale of the matrix is used instead.
                        if (vr == 0.0f && vi == 0.0f) {
                            vr = eps * norm *
                                 (koMath::Fabs(w) + koMath::Fabs(q) + koMath::Fabs(x) + koMath::Fabs(y) +
                                  koMath::Fabs(z));
                        }
                        ComplexDivision(x * r - z * ra + q * sa, x * s - z * sa - q * ra, vr, vi, H[i][t - 1],
                                        H[i][t]);
                        // Of the two block rows, the one with the larger coefficient gives the
                        // second unknown, which avoids dividing by the smaller.
                        if (koMath::Fabs(x) > (koMath::Fabs(z) + koMath::Fabs(q))) {
                            H[i + 1][t - 1] = (-ra - w * H[i][t - 1] + q * H[i][t]) / x;
                            H[i + 1][t] = (-sa - w * H[i][t] - q * H[i][t - 1]) / x;
                        } else {
                            ComplexDivision(-r - y * H[i][t - 1], -s - y * H[i][t], z, q, H[i + 1][t - 1],
                                            H[i + 1][t]);
                        }
                    }
                    const float a1 = koMath::Fabs(H[i][t - 1]);
                    const float a2 = koMath::Fabs(H[i][t]);
                    const float a = a1 > a2 ? a1 : a2;
                    if ((eps * a) * a > 1.0f) {
                        for (int j = i; j <= t; j++) {
                            H[j][t - 1] = H[j][t - 1] / a;
                            H[j][t] = H[j][t] / a;
                        }
                    }
                }
            }
        }
    }

    // Back transformation to the eigenvectors of the original matrix.
    for (int j = n - 1; j >= 0; j--) {
        for (int i = 0; i < n; i++) {
            float sum = 0.0f;
            for (int k = 0; k <= j; k++) {
                sum = sum + V[i][k] * H[k][j];
            }
            V[i][j] = sum;
        }
    }
    return true;
}
