/*
 * Runs the matrix-vector, matrix-matrix, triangular-solve and LDLT routines of koSIMD_Generic on
 * matrices and vectors backed by std::vector storage. TestMat and TestVec wrap that storage in
 * field structs which are then viewed as koMatX and koVecX, so a test can fill and inspect
 * elements directly and notice writes past the end by the sentinels. Products are compared exactly
 * with hand-worked values or a scalar loop that sums in the same order and precision. Solves are
 * checked against a known solution, and the large factorization is multiplied back, both within a
 * tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/math/Math.h"
#include "library/math/Random.h"
#include "library/simd/Simd_Generic.h"
#include "library/simd/Simd_Local.h"

namespace {

// Dense matrices and vectors in the dense classes' layout over test-owned
// storage, with sentinel floats after the elements.
struct TestMat {
    simdMatXFields_t fields;
    std::vector<float> storage;
    TestMat(int rows, int columns, std::vector<float> values = {}) {
        // Elements not given in values also start as -777, so a destination entry that is never
        // written shows up too.
        storage.assign(static_cast<size_t>(rows * columns + 8), -777.0f);
        for (size_t i = 0; i < values.size(); i++) {
            storage[i] = values[i];
        }
        // The pointer goes into storage's own buffer. Returning a TestMat by value works because a
        // moved vector keeps its buffer; a copy would still point at the source's elements.
        fields = simdMatXFields_t{rows, columns, -1, storage.data()};
    }
    float& at(int r, int c) { return storage[static_cast<size_t>(r * fields.columns + c)]; }
    // Relies on simdMatXFields_t matching the member layout of koMatX. The reference is to fields,
    // so it must not outlive this object.
    koMatX& m() { return *reinterpret_cast<koMatX*>(&fields); }
};

struct TestVec {
    simdVecXFields_t fields;
    std::vector<float> storage;
    explicit TestVec(std::vector<float> values, int spare = 4) : storage(values) {
        // The storage grows before data() is taken, because resize may move the buffer. The size
        // put in fields leaves out the spare sentinels.
        storage.resize(values.size() + static_cast<size_t>(spare), -777.0f);
        fields = simdVecXFields_t{static_cast<int>(values.size()), -1, storage.data()};
    }
    koVecX& v() { return *reinterpret_cast<koVecX*>(&fields); }
};

std::vector<float> RandomValues(int count, int seed) {
    koRandom rnd(seed);
    std::vector<float> v(static_cast<size_t>(count));
    for (float& f : v) {
        f = rnd.NextSignedFloat() * 10.0f;
    }
    return v;
}

class SimdDenseTest : public ::testing::Test {
protected:
    koSIMD_Generic simd;
};

TEST_F(SimdDenseTest, MatrixVectorProductsSumInFloatFromTheLeft) {
    for (int columns = 1; columns <= 7; columns++) {
        const int rows = 3;
        TestMat mat(rows, columns, RandomValues(rows * columns, columns));
        TestVec vec(RandomValues(columns, 100 + columns));
        // Starts at 1, so a plain product that added to the destination instead of overwriting it
        // would be off by one.
        TestVec dst(std::vector<float>(rows, 1.0f));
        simd.MatX_MultiplyVecX(dst.v(), mat.m(), vec.v());
        TestVec added(std::vector<float>(rows, 1.0f)), subbed(std::vector<float>(rows, 1.0f));
        simd.MatX_MultiplyAddVecX(added.v(), mat.m(), vec.v());
        simd.MatX_MultiplySubVecX(subbed.v(), mat.m(), vec.v());
        for (int i = 0; i < rows; i++) {
            float sum = 0.0f;
            for (int j = 0; j < columns; j++) {
                sum = j == 0 ? mat.at(i, 0) * vec.storage[0] : sum + mat.at(i, j) * vec.storage[j];
            }
            EXPECT_EQ(dst.storage[i], sum) << columns;
            // The row's sum is finished before it meets the destination; accumulating straight
            // into the 1 could round differently.
            EXPECT_EQ(added.storage[i], 1.0f + sum);
            EXPECT_EQ(subbed.storage[i], 1.0f - sum);
        }
        EXPECT_EQ(dst.storage[rows], -777.0f);

        TestVec tvec(RandomValues(rows, 200 + columns));
        TestVec tdst(std::vector<float>(columns, 2.0f));
        simd.MatX_TransposeMultiplyVecX(tdst.v(), mat.m(), tvec.v());
        TestVec tsub(std::vector<float>(columns, 2.0f));
        simd.MatX_TransposeMultiplySubVecX(tsub.v(), mat.m(), tvec.v());
        for (int j = 0; j < columns; j++) {
            const float sum = (mat.at(0, j) * tvec.storage[0] + mat.at(1, j) * tvec.storage[1]) +
                              mat.at(2, j) * tvec.storage[2];
            EXPECT_EQ(tdst.storage[j], sum);
            EXPECT_EQ(tsub.storage[j], 2.0f - sum);
        }
        EXPECT_EQ(tdst.storage[columns], -777.0f);
    }
}

TEST_F(SimdDenseTest, LongInnerDimensionsAccumulateInDouble) {
    // Row 0 sums to 1e8 + 1 - 1e8. Near 1e8 floats are 8 apart, so the 1 vanishes in a float sum
    // and survives in a double one.
    TestMat m1(2, 8, {1e8f, 1, -1e8f, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
    TestMat m2(8, 2, std::vector<float>(16, 1.0f));
    TestMat dst(2, 2);
    simd.MatX_MultiplyMatX(dst.m(), m1.m(), m2.m());
    EXPECT_EQ(dst.at(0, 0), 1.0f);  // a float sum gives 0
    EXPECT_EQ(dst.at(1, 1), 8.0f);

    // The transposed product: the inner dimension is the row count.
    TestMat t1(8, 1, {1e8f, 1, -1e8f, 0, 0, 0, 0, 0});
    TestMat t2(8, 1, std::vector<float>(8, 1.0f));
    TestMat tdst(1, 1);
    simd.MatX_TransposeMultiplyMatX(tdst.m(), t1.m(), t2.m());
    EXPECT_EQ(tdst.at(0, 0), 1.0f);
    TestMat s1(6, 1, {1e8f, 1, -1e8f, 0, 0, 0});
    TestMat s2(6, 1, std::vector<float>(6, 1.0f));
    simd.MatX_TransposeMultiplyMatX(tdst.m(), s1.m(), s2.m());
    EXPECT_EQ(tdst.at(0, 0), 0.0f);  // six terms still sum in float
}

TEST_F(SimdDenseTest, ProductsWriteExactlyTheDestinationShape) {
    struct shape {
        int k, c, l;
    };
    // The inner dimension c stays at 6 or below, where the routines sum in float from the left. At
    // 8 they accumulate in double, and the float loop below would no longer match.
    for (const shape& s : {shape{4, 6, 2}, shape{5, 6, 6}, shape{3, 2, 6}, shape{6, 6, 3}}) {
        TestMat m1(s.k, s.c, RandomValues(s.k * s.c, 1));
        TestMat m2(s.c, s.l, RandomValues(s.c * s.l, 2));
        TestMat dst(s.k, s.l);
        simd.MatX_MultiplyMatX(dst.m(), m1.m(), m2.m());
        EXPECT_EQ(dst.storage[static_cast<size_t>(s.k * s.l)], -777.0f);
        for (int i = 0; i < s.k; i++) {
            for (int j = 0; j < s.l; j++) {
                float sum = m1.at(i, 0) * m2.at(0, j);
                for (int p = 1; p < s.c; p++) {
                    sum += m1.at(i, p) * m2.at(p, j);
                }
                EXPECT_EQ(dst.at(i, j), sum);
            }
        }
        TestMat tdst(s.k, s.l);
        // m1t is m1 transposed, so m1t^T * m2 is the same product as m1 * m2 and must give equal
        // elements.
        TestMat m1t(s.c, s.k);
        for (int i = 0; i < s.k; i++) {
            for (int p = 0; p < s.c; p++) {
                m1t.at(p, i) = m1.at(i, p);
            }
        }
        simd.MatX_TransposeMultiplyMatX(tdst.m(), m1t.m(), m2.m());
        for (int i = 0; i < s.k * s.l; i++) {
            EXPECT_EQ(tdst.storage[i], dst.storage[i]);
        }
        EXPECT_EQ(tdst.storage[static_cast<size_t>(s.k * s.l)], -777.0f);
    }
}

// A unit lower triangle with random entries below the diagonal and garbage
// on and above it, which the solvers never read.
TestMat UnitLower(int n, int seed) {
    TestMat L(n, n, RandomValues(n * n, seed));
    for (int i = 0; i < n; i++) {
        // A NaN here would spread into the solution if a solver read the diagonal, which is taken
        // as 1.
        L.at(i, i) = std::nanf("");
        for (int j = 0; j < i; j++) {
            L.at(i, j) *= 0.05f;
        }
    }
    return L;
}

TEST_F(SimdDenseTest, TriangularSolvesInvertTheUnitTriangle) {
    for (int n : {1, 5, 7, 8, 13, 30}) {
        TestMat L = UnitLower(n, n);
        const std::vector<float> truth = RandomValues(n, 50 + n);
        std::vector<float> b(n), bt(n), x(n, 0.0f);
        for (int i = 0; i < n; i++) {
            // Starting from truth[i] accounts for the implied 1 on the diagonal. s builds row i of
            // L * truth, and st builds row i of L^T * truth from the entries of column i below the
            // diagonal.
            double s = truth[i], st = truth[i];
            for (int j = 0; j < i; j++) {
                s += static_cast<double>(L.at(i, j)) * truth[j];
            }
            for (int j = i + 1; j < n; j++) {
                st += static_cast<double>(L.at(j, i)) * truth[j];
            }
            b[i] = static_cast<float>(s);
            bt[i] = static_cast<float>(st);
        }
        simd.MatX_LowerTriangularSolve(L.m(), x.data(), b.data(), n, 0);
        for (int i = 0; i < n; i++) {
            EXPECT_NEAR(x[i], truth[i], 1e-4f) << "n=" << n << " i=" << i;
        }
        simd.MatX_LowerTriangularSolveTranspose(L.m(), x.data(), bt.data(), n);
        for (int i = 0; i < n; i++) {
            EXPECT_NEAR(x[i], truth[i], 1e-4f) << "transpose n=" << n << " i=" << i;
        }
    }
}

TEST_F(SimdDenseTest, TriangularSolveKeepsSkippedEntries) {
    for (int n : {5, 10}) {
        TestMat L = UnitLower(n, 9);
        std::vector<float> b(n, 1.0f), x(n, 0.0f);
        x[0] = 3.0f;
        x[1] = -2.0f;
        // The last argument is the number of leading entries taken as already solved: x[0] and
        // x[1] are read to compute x[2] but not written.
        simd.MatX_LowerTriangularSolve(L.m(), x.data(), b.data(), n, 2);
        EXPECT_EQ(x[0], 3.0f);
        EXPECT_EQ(x[1], -2.0f);
        EXPECT_EQ(x[2], (1.0f - L.at(2, 0) * 3.0f) - L.at(2, 1) * -2.0f);
        std::vector<float> untouched(n, 5.0f);
        simd.MatX_LowerTriangularSolve(L.m(), untouched.data(), b.data(), n, n);
        EXPECT_EQ(untouched, std::vector<float>(n, 5.0f));
    }
}

TEST_F(SimdDenseTest, LDLTFactorsTheLowerTriangle) {
    TestMat m(2, 2, {4, 99, 2, 5});
    TestVec inv(std::vector<float>(2, 0.0f));
    // The first pivot 4 gives the entry below it as 2 / 4 = 0.5, and the second pivot is 5 - 0.5 *
    // 0.5 * 4 = 4. The pivots end up on the diagonal, and inv receives their reciprocals.
    EXPECT_TRUE(simd.MatX_LDLTFactor(m.m(), inv.v(), 2));
    EXPECT_EQ(m.at(0, 0), 4.0f);
    EXPECT_EQ(m.at(1, 0), 0.5f);
    EXPECT_EQ(m.at(1, 1), 4.0f);
    EXPECT_EQ(m.at(0, 1), 99.0f);
    EXPECT_EQ(inv.storage[0], 0.25f);
    EXPECT_EQ(inv.storage[1], 0.25f);

    TestMat singular(2, 2, {1, 0, 1, 1});
    TestVec inv2(std::vector<float>(2, -1.0f));
    // The second pivot is 1 - 1 * 1 * 1 = 0, so factoring stops with false. The first column and
    // its reciprocal are already written by then, while the second diagonal entry and its
    // reciprocal keep their old values.
    EXPECT_FALSE(simd.MatX_LDLTFactor(singular.m(), inv2.v(), 2));
    EXPECT_EQ(singular.at(1, 0), 1.0f);
    EXPECT_EQ(singular.at(1, 1), 1.0f);
    EXPECT_EQ(inv2.storage[0], 1.0f);
    EXPECT_EQ(inv2.storage[1], -1.0f);

    TestMat untouched(1, 1, {0});
    EXPECT_TRUE(simd.MatX_LDLTFactor(untouched.m(), inv2.v(), 0));
    EXPECT_EQ(untouched.at(0, 0), 0.0f);
}

TEST_F(SimdDenseTest, LDLTOfALargerBlockRebuildsTheMatrix) {
    // A = S^T S + n I, factored in its leading n x n block of a wider matrix.
    const int n = 12, stride = 14;
    const std::vector<float> s = RandomValues(n * n, 4);
    TestMat a(n, stride);
    std::vector<double> full(n * n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // Adding n to the diagonal of S^T S makes the matrix positive definite, so no pivot is
            // zero and factoring must succeed.
            double sum = i == j ? n : 0.0;
            for (int k = 0; k < n; k++) {
                sum += static_cast<double>(s[k * n + i]) * s[k * n + j];
            }
            full[i * n + j] = sum;
            a.at(i, j) = static_cast<float>(sum);
        }
    }
    TestVec inv(std::vector<float>(n, 0.0f));
    ASSERT_TRUE(simd.MatX_LDLTFactor(a.m(), inv.v(), n));
    for (int i = 0; i < n; i++) {
        EXPECT_NEAR(inv.storage[i] * a.at(i, i), 1.0f, 1e-6f);
        for (int j = 0; j <= i; j++) {
            double sum = 0.0;
            for (int k = 0; k <= j; k++) {
                // The diagonal of a holds the pivots, so the 1 of L is put in by hand. k stops at
                // j because L is zero above its diagonal.
                const double lik = k == i ? 1.0 : a.at(i, k);
                const double ljk = k == j ? 1.0 : a.at(j, k);
                sum += lik * a.at(k, k) * ljk;
            }
            EXPECT_NEAR(sum, full[i * n + j], 1e-3 * std::fabs(full[i * n + i])) << i << "," << j;
        }
    }
    EXPECT_EQ(a.at(0, 1), static_cast<float>(full[1]));  // the upper triangle is not written
    EXPECT_EQ(a.at(0, n), -777.0f);                      // nor the columns beyond the block
}

}  // namespace
