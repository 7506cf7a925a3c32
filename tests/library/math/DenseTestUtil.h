/*
 * Fills matrices and vectors with known or seeded values and measures how far a solver's result
 * lies from the mathematics. The checks accumulate in double and round to float once at most, so
 * their own error stays far below the float tolerances they are compared with. DenseTest_Start
 * runs first, from a suite's set-up, because the matrix code under test relies on the tables and
 * the processor it prepares.
 */
#ifndef TW_TESTS_LIBRARY_MATH_DENSETESTUTIL_H
#define TW_TESTS_LIBRARY_MATH_DENSETESTUTIL_H

// Shared helpers of the dense vector and matrix tests: start-up of the square
// root table and the SIMD processor, seeded random systems, and a reference
// product in double precision.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "library/math/MatX.h"
#include "library/math/Math.h"
#include "library/math/VecX.h"
#include "library/simd/Simd.h"

inline void DenseTest_Start() {
    koMath::Init();
    // A processor that is already installed is kept, so several suites in one program can call
    // this in turn.
    if (SIMDProcessor == nullptr) {
        koSIMD::Init();
    }
}

// The values go through the flat element pointer in storage order, so the list must hold exactly
// rows * columns of them.
inline void DenseTest_Set(koMatX& m, int rows, int columns, std::initializer_list<float> values) {
    m.SetSize(rows, columns);
    int k = 0;
    for (float v : values) {
        m.ToFloatPtr()[k++] = v;
    }
}

inline void DenseTest_Set(koVecX& v, std::initializer_list<float> values) {
    v.SetSize(static_cast<int>(values.size()));
    int k = 0;
    for (float x : values) {
        v[k++] = x;
    }
}

// Entries in [-1, 1) plus a dominant diagonal: well conditioned.
inline void DenseTest_General(koMatX& m, int n, int seed) {
    m.Random(n, n, seed, -1.0f, 1.0f);
    for (int i = 0; i < n; i++) {
        // Moving away from zero keeps the magnitude at n or more, while the other n - 1 entries of
        // the row add up to at most n - 1. With n = 3, -0.2 becomes -3.2 against at most 2.
        m[i][i] += (m[i][i] < 0.0f ? -1.0f : 1.0f) * static_cast<float>(n);
    }
}

// B B^T + n I: symmetric positive definite.
inline void DenseTest_SymmetricPositiveDefinite(koMatX& m, int n, int seed) {
    koMatX b;
    b.Random(n, n, seed, -1.0f, 1.0f);
    m.SetSize(n, n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // Starting the diagonal at n adds n I. Entries (i, j) and (j, i) sum the same products
            // in the same order, so the result is symmetric to the bit.
            double sum = i == j ? n : 0.0;
            for (int k = 0; k < n; k++) {
                sum += static_cast<double>(b[i][k]) * b[j][k];
            }
            m[i][j] = static_cast<float>(sum);
        }
    }
}

// dst must be neither a nor b, since it is resized and written while both are still read.
inline void DenseTest_Product(koMatX& dst, const koMatX& a, const koMatX& b) {
    dst.SetSize(a.GetNumRows(), b.GetNumColumns());
    for (int i = 0; i < a.GetNumRows(); i++) {
        for (int j = 0; j < b.GetNumColumns(); j++) {
            double sum = 0.0;
            for (int k = 0; k < a.GetNumColumns(); k++) {
                sum += static_cast<double>(a[i][k]) * b[k][j];
            }
            dst[i][j] = static_cast<float>(sum);
        }
    }
}

inline float DenseTest_MaxDiff(const koMatX& a, const koMatX& b) {
    EXPECT_EQ(a.GetNumRows(), b.GetNumRows());
    EXPECT_EQ(a.GetNumColumns(), b.GetNumColumns());
    float worst = 0.0f;
    for (int i = 0; i < a.GetNumRows() * a.GetNumColumns(); i++) {
        worst = std::fmax(worst, std::fabs(a.ToFloatPtr()[i] - b.ToFloatPtr()[i]));
    }
    return worst;
}

// Q Q^T = I within epsilon: the rows (and so the columns) are orthonormal.
inline bool DenseTest_HasOrthonormalRows(const koMatX& q, float epsilon) {
    for (int i = 0; i < q.GetNumRows(); i++) {
        for (int j = 0; j < q.GetNumRows(); j++) {
            // Starting at -1 on the diagonal turns the sum into the deviation from the identity,
            // so one comparison serves both cases.
            double sum = i == j ? -1.0 : 0.0;
            for (int k = 0; k < q.GetNumColumns(); k++) {
                sum += static_cast<double>(q[i][k]) * q[j][k];
            }
            if (std::fabs(sum) > epsilon) {
                return false;
            }
        }
    }
    return true;
}

// max |A x - b|
inline float DenseTest_Residual(const koMatX& a, const koVecX& x, const koVecX& b) {
    float worst = 0.0f;
    for (int i = 0; i < a.GetNumRows(); i++) {
        double sum = -b[i];
        for (int j = 0; j < a.GetNumColumns(); j++) {
            sum += static_cast<double>(a[i][j]) * x[j];
        }
        worst = std::fmax(worst, static_cast<float>(std::fabs(sum)));
    }
    return worst;
}

#endif
