/*
 * Multiplies row-major float matrices with vectors and with each other, factors a symmetric matrix
 * in place and solves with unit lower triangular factors. The six matrix-vector entry points share
 * two loops, one along rows and one down columns, and differ in how a finished sum meets the
 * destination. The factorisation leaves L below the diagonal and D on it, the layout both
 * triangular solves read. A full solve is factor, forward solve, scaling by the returned inverse
 * diagonal, then transposed solve; the scaling is left to the caller. Sizes come from the source
 * operands, so destinations must already be large enough.
 */
#include "library/ScratchArray.h"
#include "library/simd/Simd_Generic.h"
#include "library/simd/Simd_Local.h"

// Dense-matrix kernels. Products are float multiplications; the summation
// order of every path is fixed (float sums left to right for short sums,
// double partial sums for the long ones), so results are reproducible bit for
// bit whatever the sizes.

namespace {

// SIMD_STORE ignores what the destination held, so it may be uninitialised; the other two read it
// first and need valid contents.
enum simdStore_t { SIMD_STORE, SIMD_ADD, SIMD_SUB };

inline void Simd_Store(float& dst, float sum, simdStore_t mode) {
    switch (mode) {
        case SIMD_STORE:
            dst = sum;
            break;
        case SIMD_ADD:
            dst = dst + sum;
            break;
        case SIMD_SUB:
            dst = dst - sum;
            break;
    }
}

// Each row's sum is written before the next row is read, so dstVec must not share storage with
// srcVec: a later row would pick up results in place of inputs.
void Simd_MultiplyVecX(koVecX& dstVec, const koMatX& matrix, const koVecX& srcVec, simdStore_t mode) {
    const simdMatXFields_t m = SIMD_MatXFields(matrix);
    float* dst = SIMD_VecXFields(dstVec).p;
    const float* vec = SIMD_VecXFields(srcVec).p;
    for (int i = 0; i < m.rows; i++) {
        const float* row = m.mat + static_cast<ptrdiff_t>(i) * m.columns;
        // The sum is seeded with the first product instead of zero, so the matrix needs at least
        // one column. It also keeps a sum of negative zeros negative, which adding to 0.0f would
        // not.
        float sum = row[0] * vec[0];
        for (int j = 1; j < m.columns; j++) {
            sum += row[j] * vec[j];
        }
        Simd_Store(dst[i], sum, mode);
    }
}

// Uses the matrix as if transposed without building the transpose: srcVec supplies one value per
// row and dstVec receives one per column. As in the plain product, the two vectors must not
// overlap.
void Simd_TransposeMultiplyVecX(koVecX& dstVec, const koMatX& matrix, const koVecX& srcVec,
                                simdStore_t mode) {
    const simdMatXFields_t m = SIMD_MatXFields(matrix);
    float* dst = SIMD_VecXFields(dstVec).p;
    const float* vec = SIMD_VecXFields(srcVec).p;
    for (int i = 0; i < m.columns; i++) {
        float sum = m.mat[i] * vec[0];
        for (int j = 1; j < m.rows; j++) {
            // Stepping by m.columns walks down column i. With 3 columns, column 1 is read from
            // elements 1, 4, 7 and so on.
            sum += m.mat[static_cast<ptrdiff_t>(j) * m.columns + i] * vec[j];
        }
        Simd_Store(dst[i], sum, mode);
    }
}

// Four double partial sums of the float products a[k] * b[k * bStride] for
// k below count (count >= 4): columns 0..3 first, then blocks of eight with
// column k + m to sum m mod 4, then the rest from the highest down.
inline double Simd_PartialSums8(const float* a, const float* b, int bStride, int count) {
    auto product = [a, b, bStride](int k) {
        // The multiplication happens in float and is rounded there; only the rounded product is
        // widened. Casting a factor instead would change the results.
        return static_cast<double>(a[k] * b[static_cast<ptrdiff_t>(k) * bStride]);
    };
    double s0 = product(0);
    double s1 = product(1);
    double s2 = product(2);
    double s3 = product(3);
    int k = 4;
    for (; k + 7 < count; k += 8) {
        s0 += product(k + 0);
        s1 += product(k + 1);
        s2 += product(k + 2);
        s3 += product(k + 3);
        s0 += product(k + 4);
        s1 += product(k + 5);
        s2 += product(k + 6);
        s3 += product(k + 7);
    }
    // From 0 to 7 products remain, and they do not follow the lanes of the block loop: offset 0
    // goes to s2, 1 to s1, 2 to s0, 3 to s3. For count 17 the block covers 4 to 11, then 16 goes
    // to s2, 15 to s3, 14 to s0, 13 to s1 and 12 to s2. Folding this into the loop would alter the
    // rounding.
    switch (count - k) {
        case 7:
            s0 += product(k + 6);
            [[fallthrough]];
        case 6:
            s1 += product(k + 5);
            [[fallthrough]];
        case 5:
            s2 += product(k + 4);
            [[fallthrough]];
        case 4:
            s3 += product(k + 3);
            [[fallthrough]];
        case 3:
            s0 += product(k + 2);
            [[fallthrough]];
        case 2:
            s1 += product(k + 1);
            [[fallthrough]];
        case 1:
            s2 += product(k + 0);
            [[fallthrough]];
        default:
            break;
    }
    // The order of these additions is part of the result, since double addition is not
    // associative.
    return ((s3 + s2) + s1) + s0;
}

// The same with blocks of four columns (k + m to sum m) and at most three
// columns left over.
inline double Simd_PartialSums4(const float* a, const float* b, int count) {
    // Not interchangeable with Simd_PartialSums8, even for equal input. With count 8 this one adds
    // product 4 to s0 and product 7 to s3 in a block, while the other treats all four as leftovers
    // and adds product 4 to s2.
    auto product = [a, b](int k) { return static_cast<double>(a[k] * b[k]); };
    double s0 = product(0);
    double s1 = product(1);
    double s2 = product(2);
    double s3 = product(3);
    int k = 4;
    for (; k + 3 < count; k += 4) {
        s0 += product(k + 0);
        s1 += product(k + 1);
        s2 += product(k + 2);
        s3 += product(k + 3);
    }
    // For count 7 no block fits, so product 6 goes to s0, 5 to s1 and 4 to s2. For count 4 nothing
    // is left and the four seed products are the whole sum.
    switch (count - k) {
        case 3:
            s0 += product(k + 2);
            [[fallthrough]];
        case 2:
            s1 += product(k + 1);
            [[fallthrough]];
        case 1:
            s2 += product(k + 0);
            [[fallthrough]];
        default:
            break;
    }
    return ((s3 + s2) + s1) + s0;
}

}  // namespace

void koSIMD_Generic::MatX_MultiplyVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) {
    Simd_MultiplyVecX(dst, mat, vec, SIMD_STORE);
}

void koSIMD_Generic::MatX_MultiplyAddVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) {
    Simd_MultiplyVecX(dst, mat, vec, SIMD_ADD);
}

void koSIMD_Generic::MatX_MultiplySubVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) {
    Simd_MultiplyVecX(dst, mat, vec, SIMD_SUB);
}

void koSIMD_Generic::MatX_TransposeMultiplyVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) {
    Simd_TransposeMultiplyVecX(dst, mat, vec, SIMD_STORE);
}

void koSIMD_Generic::MatX_TransposeMultiplyAddVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) {
    Simd_TransposeMultiplyVecX(dst, mat, vec, SIMD_ADD);
}

void koSIMD_Generic::MatX_TransposeMultiplySubVecX(koVecX& dst, const koMatX& mat, const koVecX& vec) {
    Simd_TransposeMultiplyVecX(dst, mat, vec, SIMD_SUB);
}

// Inner dimensions up to six sum in float; longer ones accumulate the float
// products in double and round once.
void koSIMD_Generic::MatX_MultiplyMatX(koMatX& dstMat, const koMatX& m1Mat, const koMatX& m2Mat) {
    const simdMatXFields_t m1 = SIMD_MatXFields(m1Mat);
    const simdMatXFields_t m2 = SIMD_MatXFields(m2Mat);
    float* dst = SIMD_MatXFields(dstMat).mat;
    const int k = m1.rows;
    const int c = m1.columns;
    const int l = m2.columns;
    // With no inner dimension there is no first product to seed a sum, so the destination is left
    // as it was, not zeroed.
    if (c <= 0) {
        return;
    }
    for (int i = 0; i < k; i++) {
        const float* row = m1.mat + static_cast<ptrdiff_t>(i) * c;
        // The output row has l entries, so dstMat is filled as a k by l matrix. It must not share
        // storage with either source, because elements are written while both are still being
        // read.
        float* out = dst + static_cast<ptrdiff_t>(i) * l;
        // The inner dimension alone picks the precision, not the size of the result: a 100 by 6
        // matrix times a 6 by 100 one still sums in float.
        if (c <= 6) {
            for (int j = 0; j < l; j++) {
                float sum = row[0] * m2.mat[j];
                for (int p = 1; p < c; p++) {
                    sum += row[p] * m2.mat[static_cast<ptrdiff_t>(p) * l + j];
                }
                out[j] = sum;
            }
        } else {
            for (int j = 0; j < l; j++) {
                double sum = static_cast<double>(row[0] * m2.mat[j]);
                for (int p = 1; p < c; p++) {
                    sum += static_cast<double>(row[p] * m2.mat[static_cast<ptrdiff_t>(p) * l + j]);
                }
                out[j] = static_cast<float>(sum);
            }
        }
    }
}

void koSIMD_Generic::MatX_TransposeMultiplyMatX(koMatX& dstMat, const koMatX& m1Mat, const koMatX& m2Mat) {
    const simdMatXFields_t m1 = SIMD_MatXFields(m1Mat);
    const simdMatXFields_t m2 = SIMD_MatXFields(m2Mat);
    float* dst = SIMD_MatXFields(dstMat).mat;
    const int r = m1.rows;
    const int k = m1.columns;
    const int l = m2.columns;
    // The summed dimension is the row count here, so this is the case without a first product; the
    // destination stays unchanged.
    if (r <= 0) {
        return;
    }
    for (int i = 0; i < k; i++) {
        float* out = dst + static_cast<ptrdiff_t>(i) * l;
        if (r <= 6) {
            for (int j = 0; j < l; j++) {
                // Element (i, j) is column i of m1 times column j of m2. Both are walked
                // downwards, each with its own stride, k for m1 and l for m2, so the two matrices
                // must have the same number of rows.
                float sum = m1.mat[i] * m2.mat[j];
                for (int p = 1; p < r; p++) {
                    sum +=
                        m1.mat[static_cast<ptrdiff_t>(p) * k + i] * m2.mat[static_cast<ptrdiff_t>(p) * l + j];
                }
                out[j] = sum;
            }
        } else {
            for (int j = 0; j < l; j++) {
                double sum = static_cast<double>(m1.mat[i] * m2.mat[j]);
                for (int p = 1; p < r; p++) {
                    sum += static_cast<double>(m1.mat[static_cast<ptrdiff_t>(p) * k + i] *
                                               m2.mat[static_cast<ptrdiff_t>(p) * l + j]);
                }
                out[j] = static_cast<float>(sum);
            }
        }
    }
}

// L has a unit diagonal that is never read; x[0 .. skip-1] are taken as solved.
void koSIMD_Generic::MatX_LowerTriangularSolve(const koMatX& lMat, float* x, const float* b, const int n,
                                               int skip) {
    if (skip >= n) {
        return;
    }
    const simdMatXFields_t L = SIMD_MatXFields(lMat);
    // Systems of up to 7 rows are solved wholly in float. Larger ones use float for rows 0 to 3
    // only, because Simd_PartialSums8 needs at least four products and row i supplies i of them.
    const int floatRows = n <= 7 ? n : 4;
    for (int i = skip; i < floatRows; i++) {
        const float* row = L.mat + static_cast<ptrdiff_t>(i) * L.columns;
        float s = b[i];
        for (int j = 0; j < i; j++) {
            s -= row[j] * x[j];
        }
        // Row i reads b[i] just before writing x[i] and never looks at b again for earlier rows,
        // so x and b may be the same array.
        x[i] = s;
    }
    // Starts at the later of skip and floatRows. With n 10 and skip 2, rows 2 and 3 were done
    // above and this runs 4 to 9; with skip 6 the loop above does nothing and this starts at 6.
    for (int i = skip > floatRows ? skip : floatRows; i < n; i++) {
        const float* row = L.mat + static_cast<ptrdiff_t>(i) * L.columns;
        x[i] = static_cast<float>(static_cast<double>(b[i]) - Simd_PartialSums8(row, x, 1, i));
    }
}

void koSIMD_Generic::MatX_LowerTriangularSolveTranspose(const koMatX& lMat, float* x, const float* b,
                                                        const int n) {
    if (n <= 0) {
        return;
    }
    const simdMatXFields_t L = SIMD_MatXFields(lMat);
    const ptrdiff_t stride = L.columns;
    const float* lm = L.mat;
    // Callers pass the larger index as the row, so the strict lower triangle of L is read column
    // by column, which gives the rows of its transpose.
    auto at = [lm, stride](int r, int c) { return lm[r * stride + c]; };

    if (n <= 7) {
        // The last unknown has no others to its right and the diagonal counts as one, so it is
        // copied. For n 1 the loop below does not run.
        x[n - 1] = b[n - 1];
        for (int i = n - 2; i >= 0; i--) {
            float s = b[i];
            for (int j = n - 1; j > i; j--) {
                s -= at(j, i) * x[j];
            }
            x[i] = s;
        }
        return;
    }

    int i = n - 1;
    // Solves four unknowns at a time from the bottom. With n 10 the blocks are rows 9 to 6 and 5
    // to 2, and rows 1 and 0 are left for the single-row loop.
    for (; i >= 3; i -= 4) {
        const int r0 = i - 3, r1 = i - 2, r2 = i - 1, r3 = i;
        double s0 = b[r0], s1 = b[r1], s2 = b[r2], s3 = b[r3];
        // Removes the unknowns already solved below this block, using their stored float values.
        for (int j = i + 1; j < n; j++) {
            s0 -= static_cast<double>(at(j, r0) * x[j]);
            s1 -= static_cast<double>(at(j, r1) * x[j]);
            s2 -= static_cast<double>(at(j, r2) * x[j]);
            s3 -= static_cast<double>(at(j, r3) * x[j]);
        }
        // Resolves the block within itself, bottom up: s3 is final, then s2, s1 and s0 follow.
        // These products are taken in double with the unrounded sums, unlike the float products
        // above, so the values must not be stored to x and read back first.
        s2 -= static_cast<double>(at(r3, r2)) * s3;
        s1 -= static_cast<double>(at(r3, r1)) * s3;
        s1 -= static_cast<double>(at(r2, r1)) * s2;
        s0 -= static_cast<double>(at(r3, r0)) * s3;
        s0 -= static_cast<double>(at(r2, r0)) * s2;
        s0 -= static_cast<double>(at(r1, r0)) * s1;
        x[r0] = static_cast<float>(s0);
        x[r1] = static_cast<float>(s1);
        x[r2] = static_cast<float>(s2);
        x[r3] = static_cast<float>(s3);
    }
    for (; i >= 0; i--) {
        double s = b[i];
        for (int j = i + 1; j < n; j++) {
            s -= static_cast<double>(at(j, i) * x[j]);
        }
        x[i] = static_cast<float>(s);
    }
}

// Computes matrix = L * D * transpose(L), column by column, reading and writing only the lower
// triangle. For the lower triangle 4; 2, 3 the first pivot is 4 and L(1,0) becomes 0.5; then v[0]
// is 4 * 0.5 = 2 and the second pivot is 3 - 2 * 0.5 = 2, giving inverses 0.25 and 0.5.
bool koSIMD_Generic::MatX_LDLTFactor(koMatX& matrix, koVecX& invDiagVec, const int n) {
    if (n <= 0) {
        return true;
    }
    const simdMatXFields_t m = SIMD_MatXFields(matrix);
    float* invDiag = SIMD_VecXFields(invDiagVec).p;
    const ptrdiff_t stride = m.columns;
    auto row = [&m, stride](int r) { return m.mat + r * stride; };

    koScratchArray<float, 256, 16> v(n);
    koScratchArray<float, 256, 16> diag(n);

    for (int i = 0; i < n; i++) {
        float* mi = row(i);
        for (int k = 0; k < i; k++) {
            // v holds row i of L scaled by the pivots. It serves both the pivot of this column and
            // every row below it, so it must be complete before either is computed.
            v[k] = diag[k] * mi[k];
        }

        double D;
        if (i == 0) {
            D = mi[0];
        } else if (i < 4) {
            D = mi[i];
            for (int k = 0; k < i; k++) {
                D -= static_cast<double>(v[k] * mi[k]);
            }
        } else {
            D = static_cast<double>(mi[i]) - Simd_PartialSums4(v.Ptr(), mi, i);
        }
        // A zero pivot stops the factorisation with the earlier columns already overwritten, so
        // the caller needs its own copy to retry. Negative pivots are accepted, as no square root
        // is taken.
        if (D == 0.0) {
            return false;
        }

        // The reciprocal stays in double for scaling the column below; only the copy handed back
        // in invDiag is rounded to float.
        const double d = 1.0 / D;
        mi[i] = diag[i] = static_cast<float>(D);
        invDiag[i] = static_cast<float>(d);

        if (i == n - 1) {
            return true;
        }
        for (int j = i + 1; j < n; j++) {
            float* mj = row(j);
            if (i < 4) {
                float t = mj[i];
                for (int k = 0; k < i; k++) {
                    t -= mj[k] * v[k];
                }
                mj[i] = static_cast<float>(static_cast<double>(t) * d);
            } else {
                // mj[0 .. i-1] already hold final L values from earlier columns, which is why the
                // columns must be processed from left to right.
                mj[i] = static_cast<float>(
                    (static_cast<double>(mj[i]) - Simd_PartialSums8(mj, v.Ptr(), 1, i)) * d);
            }
        }
    }
    return true;
}
