/*
 * Checks the storage rules and matrix predicates of koMatX and koVecX with GoogleTest. Owned
 * storage is sized in steps of four floats, with the spare ones cleared, while operator results
 * are placed in a static ring pool per class and move elsewhere when the pool cannot take them.
 * Several tests set tempIndex by hand to steer where the next temporary lands, so statement order
 * and the lifetime of earlier temporaries matter. Expected values are mostly literal row-major
 * arrays compared byte for byte, and larger products are compared with a helper's reference within
 * a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "library/math/DenseTestUtil.h"
#include "library/math/MatX.h"
#include "library/math/VecX.h"

namespace {

class DenseStorageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DenseTest_Start(); }
    // The ring indices are static and carry over from one test to the next, so each test starts
    // them at 0 to make pool positions predictable.
    void SetUp() override {
        koMatX::tempIndex = 0;
        koVecX::tempIndex = 0;
    }
};

TEST_F(DenseStorageTest, SizingRoundsToFourFloatsAndClearsTheSpareOnes) {
    koVecX v;
    v.SetSize(6);
    EXPECT_EQ(v.GetAllocSize(), 8);
    // Dirties the two spare floats behind the six elements; setting the same size again must clear
    // them even though nothing is reallocated.
    v.ToFloatPtr()[6] = 7.0f;
    v.ToFloatPtr()[7] = 7.0f;
    v.SetSize(6);
    EXPECT_EQ(v.ToFloatPtr()[6], 0.0f);
    const float* storage = v.ToFloatPtr();
    for (int i = 0; i < 8; i++) {
        v.ToFloatPtr()[i] = 1.0f;
    }
    // Five elements still round up to eight floats, so the storage stays put and the spare range
    // now begins at index 5.
    v.SetSize(5);
    EXPECT_EQ(v.ToFloatPtr(), storage);
    for (int i = 5; i < 8; i++) {
        EXPECT_EQ(v.ToFloatPtr()[i], 0.0f) << i;
    }

    koMatX m;
    m.SetSize(2, 3);
    EXPECT_EQ(m.GetAllocSize(), 8);
    EXPECT_EQ(m.ToFloatPtr()[6], 0.0f);
    EXPECT_EQ(m.ToFloatPtr()[7], 0.0f);
    const float* ms = m.ToFloatPtr();
    // Four elements would fit in four floats, but shrinking keeps the larger allocation of 8.
    m.SetSize(2, 2);
    EXPECT_EQ(m.ToFloatPtr(), ms);
    EXPECT_EQ(m.GetAllocSize(), 8);

    // Storage the matrix does not own is never reallocated.
    alignas(16) float buffer[64] = {};
    koMatX external(4, 4, buffer);
    // The caller's buffer must be big enough for the new size: 7 x 7 is 49 floats, 52 when rounded
    // up, within the 64 here. An alloc size of -1 marks storage the matrix does not own.
    external.SetSize(7, 7);
    EXPECT_EQ(external.ToFloatPtr(), buffer);
    EXPECT_EQ(external.GetAllocSize(), -1);
    EXPECT_EQ(external.GetNumRows(), 7);
}

TEST_F(DenseStorageTest, ChangeSizeKeepsElementsInPlace) {
    koMatX m;
    DenseTest_Set(m, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(m.GetAllocSize(), 12);
    EXPECT_EQ(m.ToFloatPtr()[9], 0.0f);
    const float* storage = m.ToFloatPtr();
    // The 9 elements were rounded up to 12 floats, exactly what 3 x 4 needs, so the rows spread
    // out in place. The move has to start with the last row: writing row 1 to indices 4..6 first
    // would destroy the 7 still stored at index 6.
    m.ChangeSize(3, 4, true);
    EXPECT_EQ(m.ToFloatPtr(), storage);
    const float wide[12] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), wide, sizeof(wide)), 0);

    DenseTest_Set(m, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    m.ChangeSize(2, 2, false);
    const float narrow[4] = {1, 2, 4, 5};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), narrow, sizeof(narrow)), 0);

    // Growth past the storage moves to new storage, cleared with makeZero.
    DenseTest_Set(m, 2, 2, {1, 2, 3, 4});
    // 20 floats are needed here. The zeros checked below cover both a new column in an old row,
    // [1][4], and the end of a new row, [3][4].
    m.ChangeSize(4, 5, true);
    EXPECT_EQ(m[0][0], 1.0f);
    EXPECT_EQ(m[0][1], 2.0f);
    EXPECT_EQ(m[1][0], 3.0f);
    EXPECT_EQ(m[1][1], 4.0f);
    EXPECT_EQ(m[1][4], 0.0f);
    EXPECT_EQ(m[3][4], 0.0f);
}

TEST_F(DenseStorageTest, RemovalsKeepRowMajorOrder) {
    koMatX m;
    DenseTest_Set(m, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    m.RemoveRowColumn(1);
    const float rc[4] = {1, 3, 7, 9};
    EXPECT_EQ(m.GetNumRows(), 2);
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), rc, sizeof(rc)), 0);

    DenseTest_Set(m, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    m.RemoveRow(0);
    // Removing row 0 left a 2 x 3 matrix, so column 2 is still the last one, holding 6 and 9.
    m.RemoveColumn(2);
    const float rowColumn[4] = {4, 5, 7, 8};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), rowColumn, sizeof(rowColumn)), 0);

    DenseTest_Set(m, 3, 2, {1, 2, 3, 4, 5, 6});
    m.SwapRows(0, 2);
    const float swapped[6] = {5, 6, 3, 4, 1, 2};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), swapped, sizeof(swapped)), 0);
}

TEST_F(DenseStorageTest, TemporariesComeFromARingPool) {
    koMatX a, b;
    a.Random(6, 6, 1);
    b.Random(6, 6, 2);
    {
        // A 6 x 6 result takes 36 floats. From 1000 it would end at 1036, past the 1024 of the
        // pool, so it starts again at 0. The scope ends p before later results reuse those floats.
        koMatX::tempIndex = 1000;
        koMatX p = a * b;
        EXPECT_EQ(p.ToFloatPtr(), koMatX::tempPtr);
        EXPECT_EQ(koMatX::tempIndex, 36);
    }
    {
        // 988 + 36 is exactly 1024, which still fits; the index stays at the end and does not wrap
        // until a later request.
        koMatX::tempIndex = 988;
        koMatX p = a * b;
        EXPECT_EQ(p.ToFloatPtr(), koMatX::tempPtr + 988);
        EXPECT_EQ(koMatX::tempIndex, 1024);
    }

    // 1 x 3 times 3 x 1: one element, three cleared spare floats.
    koMatX r, c;
    DenseTest_Set(r, 1, 3, {1, 2, 3});
    DenseTest_Set(c, 3, 1, {4, 5, 6});
    koMatX::tempIndex = 0;
    // Bytes of 0xff form NaNs, which never compare equal to 0, so a spare float left uncleared
    // shows up below.
    std::memset(koMatX::tempPtr, 0xff, 4 * sizeof(float));
    koMatX dot = r * c;
    EXPECT_EQ(dot[0][0], 32.0f);
    EXPECT_EQ(koMatX::tempIndex, 4);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(dot.ToFloatPtr()[i], 0.0f);
    }

    // Assignment copies out of the pool and recycles it.
    koMatX m;
    // The index returns to 0 although dot still occupies the first four floats. The index alone
    // therefore does not tell which pool floats are free.
    m = a * b;
    EXPECT_EQ(koMatX::tempIndex, 0);
    EXPECT_FALSE(koMatX::InTempPool(m.ToFloatPtr()));
}

TEST_F(DenseStorageTest, TemporariesNeverOverwriteALiveOneOrOutgrowThePool) {
    koVecX a;
    a.Random(300, 5);
    koVecX first = -a;  // 300 floats of the pool, kept alive
    ASSERT_TRUE(koVecX::InTempPool(first.ToFloatPtr()));
    koVecX second = a * 2.0f;  // 600 floats taken
    koVecX::tempIndex = 0;     // as an assignment would leave it
    // With the index back at 0, floats 0..299 still belong to first, so the result has to be
    // stored outside the pool.
    koVecX third = a * 3.0f;   // would land on `first`
    EXPECT_FALSE(koVecX::InTempPool(third.ToFloatPtr()));
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(first[i], -a[i]);
        ASSERT_EQ(second[i], a[i] * 2.0f);
        ASSERT_EQ(third[i], a[i] * 3.0f);
    }

    // A wrap of the ring that would land on a live temporary.
    koMatX m;
    m.Random(20, 20, 3);  // 400 floats per temporary
    koMatX::tempIndex = 0;
    koMatX t1 = m.Transpose();
    koMatX t2 = m.Transpose();
    // t1 and t2 fill floats 0..799, leaving 224, too few for another 400.
    koMatX t3 = m.Transpose();  // 1200 floats: wraps onto t1
    EXPECT_FALSE(koMatX::InTempPool(t3.ToFloatPtr()));
    EXPECT_EQ(t1[3][7], m[7][3]);
    EXPECT_EQ(t3[3][7], m[7][3]);

    // Larger than the whole pool.
    koMatX big;
    // 40 x 40 is 1600 floats, more than the pool's 1024, so no index could make it fit.
    big.Random(40, 40, 4);
    koMatX product = big * big;
    EXPECT_FALSE(koMatX::InTempPool(product.ToFloatPtr()));
    koMatX reference;
    DenseTest_Product(reference, big, big);
    EXPECT_LT(DenseTest_MaxDiff(product, reference), 1e-4f);
}

TEST_F(DenseStorageTest, ClearUpperTriangleAndTextForm) {
    koMatX m;
    DenseTest_Set(m, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The diagonal is kept; just the elements strictly above it become zero.
    m.ClearUpperTriangle();
    const float lower[9] = {1, 0, 0, 4, 5, 0, 7, 8, 9};
    EXPECT_EQ(std::memcmp(m.ToFloatPtr(), lower, sizeof(lower)), 0);
    EXPECT_STREQ(m.ToString(1), "1 0 0 4 5 0 7 8 9");

    koVecX v;
    // A vector without elements must still give a valid empty string, since EXPECT_STREQ tells a
    // null pointer from "".
    EXPECT_STREQ(v.ToString(), "");
    DenseTest_Set(v, {0.5f, -2.0f});
    EXPECT_STREQ(v.ToString(2), "0.5 -2");
}

TEST_F(DenseStorageTest, RandomFillFollowsTheSharedGenerator) {
    koVecX v;
    v.Random(3, 0, 0.0f, 1.0f);
    EXPECT_EQ(v[0], 1.0f / 32768.0f);
    EXPECT_EQ(v[1], 3534.0f / 32768.0f);
    EXPECT_EQ(v[2], 1015.0f / 32768.0f);
    // Seed 1 starts with 3534, the second value from seed 0, because seed 0 produces 1 first. The
    // fraction is then scaled by the range width 4 - 2 and shifted by 2. Exact comparison works
    // because dividing by 32768 loses no bits.
    v.Random(3, 1, 2.0f, 4.0f);
    EXPECT_EQ(v[0], 2.0f + 3534.0f / 32768.0f * 2.0f);
}

TEST_F(DenseStorageTest, PropertyTests) {
    struct propertyCase_t {
        const char* name;
        bool (koMatX::*test)(float) const;
        int n;
        float values[4];
        // Limits differ by test: the definite and P-matrix tests need a value strictly above
        // epsilon, while the semidefinite, Z-matrix and symmetry tests accept one exactly at it.
        float epsilon;
        bool expected;
    };
    const float c = std::cos(0.3f);
    const float s = std::sin(0.3f);
    // Values are row-major. The rotation squared has cos(0.6), about 0.83, on its diagonal and so
    // fails, while the reflection squared gives c*c + s*s = 1. The definiteness tests add the
    // transpose first: {1, 5, -5, 1} becomes 2 on the diagonal and 0 elsewhere, and a diagonal
    // 0.25 becomes 0.5, which is why 0.5 fails and 0.49 passes.
    const propertyCase_t cases[] = {
        // The test multiplies the matrix by itself: involutions pass, a
        // general rotation does not.
        {"rotation is not orthogonal", &koMatX::IsOrthogonal, 2, {c, s, -s, c}, 1e-5f, false},
        {"axis swap is orthogonal", &koMatX::IsOrthogonal, 2, {0, 1, 1, 0}, 1e-5f, true},
        {"reflection is orthogonal", &koMatX::IsOrthogonal, 2, {c, s, s, -c}, 1e-5f, true},
        {"shear is not orthogonal", &koMatX::IsOrthogonal, 2, {1, 1, 0, 1}, 1e-5f, false},
        {"rotation is not orthonormal", &koMatX::IsOrthonormal, 2, {c, s, -s, c}, 1e-5f, false},
        {"axis swap is orthonormal", &koMatX::IsOrthonormal, 2, {0, 1, 1, 0}, 1e-5f, true},
        {"scaled axis swap is not orthonormal", &koMatX::IsOrthonormal, 2, {0, 2, 2, 0}, 1e-5f, false},
        {"PD symmetric", &koMatX::IsPositiveDefinite, 2, {2, 1, 1, 2}, 0.0f, true},
        {"PD after adding the transpose", &koMatX::IsPositiveDefinite, 2, {1, 5, -5, 1}, 0.0f, true},
        {"PD at epsilon", &koMatX::IsPositiveDefinite, 2, {0.25f, 0, 0, 1}, 0.5f, false},
        {"PD below epsilon", &koMatX::IsPositiveDefinite, 2, {0.25f, 0, 0, 1}, 0.49f, true},
        {"PSD within epsilon", &koMatX::IsPositiveSemiDefinite, 2, {-0.25f, 0, 0, 1}, 0.5f, true},
        {"PSD beyond epsilon", &koMatX::IsPositiveSemiDefinite, 2, {-0.25f, 0, 0, 1}, 0.49f, false},
        {"PSD zero pivot", &koMatX::IsPositiveSemiDefinite, 2, {0, 0, 0, 1}, 0.0f, true},
        {"PSD singular", &koMatX::IsPositiveSemiDefinite, 2, {1, 1, 1, 1}, 1e-6f, true},
        {"PSD indefinite", &koMatX::IsPositiveSemiDefinite, 2, {1, 2, 2, 1}, 1e-6f, false},
        {"PSD zero pivot with coupling", &koMatX::IsPositiveSemiDefinite, 2, {0, 1, 1, 1}, 1e-6f, false},
        {"symmetric PSD singular", &koMatX::IsSymmetricPositiveSemiDefinite, 2, {1, 1, 1, 1}, 1e-6f, true},
        {"P-matrix", &koMatX::IsPMatrix, 2, {1, -3, 0, 1}, 0.0f, true},
        {"not a P-matrix", &koMatX::IsPMatrix, 2, {1, 2, 2, 1}, 0.0f, false},
        {"P-matrix at epsilon", &koMatX::IsPMatrix, 1, {0.5f}, 0.5f, false},
        {"Z-matrix at epsilon", &koMatX::IsZMatrix, 2, {1, 0.5f, -3, 1}, 0.5f, true},
        {"Z-matrix above epsilon", &koMatX::IsZMatrix, 2, {1, 0.51f, -3, 1}, 0.5f, false},
        {"SPD", &koMatX::IsSymmetricPositiveDefinite, 2, {4, 2, 2, 3}, 0.0f, true},
        {"SPD not symmetric", &koMatX::IsSymmetricPositiveDefinite, 2, {4, 2, 2.5f, 3}, 0.1f, false},
        {"SPD difference at epsilon", &koMatX::IsSymmetricPositiveDefinite, 2, {4, 2, 2.5f, 3}, 0.5f, true},
    };
    for (const propertyCase_t& pc : cases) {
        koMatX m;
        m.SetSize(pc.n, pc.n);
        std::memcpy(m.ToFloatPtr(), pc.values, static_cast<size_t>(pc.n * pc.n) * sizeof(float));
        koMatX before = m;
        EXPECT_EQ((m.*pc.test)(pc.epsilon), pc.expected) << pc.name;
        EXPECT_TRUE(m.Compare(before)) << pc.name << " changed the matrix";
    }

    koMatX empty;
    koMatX nonSquare(2, 3);
    // Zeros with a wide epsilon leave the shape as the reason for the failures below. The empty
    // matrix passes because it has no pivot or minor that could fail.
    nonSquare.Zero();
    EXPECT_TRUE(empty.IsPositiveDefinite(0.0f));
    EXPECT_TRUE(empty.IsPMatrix(0.0f));
    EXPECT_FALSE(nonSquare.IsOrthogonal(1.0f));
    EXPECT_FALSE(nonSquare.IsPositiveSemiDefinite(1.0f));
    EXPECT_FALSE(nonSquare.IsSymmetricPositiveDefinite(1.0f));
}

TEST_F(DenseStorageTest, TriangularInversesInPlace) {
    for (int n = 1; n <= 12; n++) {
        koMatX lower;
        DenseTest_General(lower, n, n);
        // The inverse is checked against the full product, so elements above the diagonal must be
        // gone or they would spoil the identity.
        lower.ClearUpperTriangle();
        koMatX inv = lower;
        ASSERT_TRUE(inv.LowerTriangularInverse());
        koMatX product;
        DenseTest_Product(product, lower, inv);
        EXPECT_TRUE(product.IsIdentity(1e-5f)) << n;

        koMatX upper = lower.Transpose();
        inv = upper;
        ASSERT_TRUE(inv.UpperTriangularInverse());
        DenseTest_Product(product, upper, inv);
        EXPECT_TRUE(product.IsIdentity(1e-5f)) << n;
    }

    koMatX m;
    DenseTest_Set(m, 2, 2, {3, 0, 1, 0});
    // Row 0 is inverted before the zero pivot in row 1 is met, so a failed call leaves the matrix
    // partly overwritten: [0][0] is already 1/3. A caller that needs the original must keep a
    // copy.
    EXPECT_FALSE(m.LowerTriangularInverse());
    EXPECT_FLOAT_EQ(m[0][0], 1.0f / 3.0f);
}

}  // namespace
