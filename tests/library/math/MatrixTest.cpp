/*
 * Tests the square matrix classes from koMat2 to koMat6, then the conversions between rotation
 * matrices, angles, quaternions and axis rotations. A global environment runs koMath::Init before
 * the first test. The typed suite repeats its tests for the five sizes, and its helpers treat a
 * matrix as n * n floats in row order behind ToFloatPtr, so one body serves them all. Inverses and
 * determinants are judged by double-precision helpers that do not use the classes' own arithmetic.
 * The rotation tests build on the row-vector convention, v * M, so their expected signs depend on
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "library/math/Angles.h"
#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"

namespace {

class MatrixEnvironment : public ::testing::Environment {
public:
    void SetUp() override { koMath::Init(); }
};
// googletest takes ownership of the environment, so nothing deletes it here. The variable exists
// only to make the registration run during static initialisation, before the tests start.
const auto* const matrixEnvironment = ::testing::AddGlobalTestEnvironment(new MatrixEnvironment);

template <typename M>
int SizeOf() {
    // Works only for a type that is nothing but n * n floats: 36 of them give 6. An extra member
    // would distort the size.
    return static_cast<int>(std::lround(std::sqrt(static_cast<double>(sizeof(M) / sizeof(float)))));
}

// The callback is a plain function pointer, so the lambdas passed in cannot capture anything; the
// size therefore comes as its third argument.
template <typename M>
M FromFunction(float (*f)(int r, int c, int n)) {
    M m;
    const int n = SizeOf<M>();
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) {
            m.ToFloatPtr()[r * n + c] = f(r, c, n);
        }
    }
    return m;
}

// Random entries with a dominant diagonal: well conditioned, and the leading
// blocks that the fast inverse needs are invertible too.
template <typename M>
M WellConditioned(int seed) {
    koRandom random(seed);
    M m;
    const int n = SizeOf<M>();
    for (int i = 0; i < n * n; i++) {
        m.ToFloatPtr()[i] = random.NextSignedFloat();
    }
    for (int i = 0; i < n; i++) {
        m.ToFloatPtr()[i * n + i] += static_cast<float>(n);
    }
    return m;
}

// Plain double-precision products and determinants as references.
template <typename M>
double ProductDeviationFromIdentity(const M& a, const M& b) {
    const int n = SizeOf<M>();
    double worst = 0.0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            double sum = 0.0;
            for (int k = 0; k < n; k++) {
                sum += static_cast<double>(a.ToFloatPtr()[i * n + k]) * b.ToFloatPtr()[k * n + j];
            }
            worst = std::max(worst, std::fabs(sum - (i == j ? 1.0 : 0.0)));
        }
    }
    return worst;
}

// Gaussian elimination with partial pivoting. The determinant is the product of the pivots,
// negated for each row swap: {0, 1, 1, 0} swaps once and gives -1. The buffer holds 36 values,
// enough for koMat6 but not for a larger matrix.
template <typename M>
double ReferenceDeterminant(const M& m) {
    const int n = SizeOf<M>();
    double a[36];
    for (int i = 0; i < n * n; i++) a[i] = m.ToFloatPtr()[i];
    double det = 1.0;
    for (int c = 0; c < n; c++) {
        int pivot = c;
        for (int r = c + 1; r < n; r++) {
            if (std::fabs(a[r * n + c]) > std::fabs(a[pivot * n + c])) pivot = r;
        }
        // The pivot is the largest entry left in the column, so zero here means a singular matrix;
        // returning also avoids the division below.
        if (a[pivot * n + c] == 0.0) return 0.0;
        if (pivot != c) {
            for (int k = 0; k < n; k++) std::swap(a[c * n + k], a[pivot * n + k]);
            det = -det;
        }
        det *= a[c * n + c];
        for (int r = c + 1; r < n; r++) {
            const double f = a[r * n + c] / a[c * n + c];
            for (int k = c; k < n; k++) a[r * n + k] -= f * a[c * n + k];
        }
    }
    return det;
}

template <typename M>
class SquareMatrixTest : public ::testing::Test {};

using MatrixTypes = ::testing::Types<koMat2, koMat3, koMat4, koMat5, koMat6>;
TYPED_TEST_SUITE(SquareMatrixTest, MatrixTypes);

// Clears each row in turn, so that the zeros fall inside the leading block in some passes and
// outside it in others. A failed inverse has to leave the matrix as it was, down to the byte, so a
// caller can still use it after a false result.
TYPED_TEST(SquareMatrixTest, SingularMatrixLeavesBothInversesUntouched) {
    TypeParam m = WellConditioned<TypeParam>(3);
    const int n = SizeOf<TypeParam>();
    for (int row = 0; row < n; row++) {
        TypeParam singular = m;
        for (int c = 0; c < n; c++) {
            singular.ToFloatPtr()[row * n + c] = 0.0f;
        }
        TypeParam a = singular, b = singular;
        EXPECT_FALSE(a.InverseSelf()) << "zero row " << row;
        EXPECT_FALSE(b.InverseFastSelf()) << "zero row " << row;
        EXPECT_EQ(std::memcmp(&a, &singular, sizeof(a)), 0);
        EXPECT_EQ(std::memcmp(&b, &singular, sizeof(b)), 0);
    }
}

TYPED_TEST(SquareMatrixTest, BothInversesInvertWellConditionedMatrices) {
    for (int seed = 1; seed <= 20; seed++) {
        const TypeParam m = WellConditioned<TypeParam>(seed);
        TypeParam exact = m, fast = m;
        ASSERT_TRUE(exact.InverseSelf()) << seed;
        ASSERT_TRUE(fast.InverseFastSelf()) << seed;
        EXPECT_LT(ProductDeviationFromIdentity(m, exact), 1e-6) << seed;
        EXPECT_LT(ProductDeviationFromIdentity(m, fast), 1e-6) << seed;
        EXPECT_LT(ProductDeviationFromIdentity(exact, m), 1e-6) << seed;
        EXPECT_TRUE((m * exact).IsIdentity(1e-5f)) << seed;

        const double reference = ReferenceDeterminant(m);
        // The tolerance is relative because determinants grow fast with size: the added diagonal
        // alone contributes about n to the power n.
        EXPECT_NEAR(m.Determinant(), reference, 1e-5 * std::fabs(reference)) << seed;
    }
}

TYPED_TEST(SquareMatrixTest, AntiDiagonalPermutation) {
    const TypeParam m = FromFunction<TypeParam>([](int r, int c, int n) { return c == n - 1 - r ? 1.0f : 0.0f; });
    const int n = SizeOf<TypeParam>();
    // The sign of the reversal permutation: catches wrong cofactor signs.
    EXPECT_EQ(m.Determinant(), ((n * (n - 1) / 2) % 2) ? -1.0f : 1.0f);

    TypeParam inv = m;
    EXPECT_TRUE(inv.InverseSelf());
    // Reversing twice restores the order, so the matrix is its own inverse.
    EXPECT_EQ(inv, m);

    TypeParam fast = m;
    if (n >= 4) {
        // The leading block is zero: the block method fails although m is invertible.
        EXPECT_FALSE(fast.InverseFastSelf());
        EXPECT_EQ(std::memcmp(&fast, &m, sizeof(m)), 0);
    } else {
        EXPECT_TRUE(fast.InverseFastSelf());
        EXPECT_EQ(fast, m);
    }
}

TYPED_TEST(SquareMatrixTest, TransposeSwapsElements) {
    const TypeParam m = WellConditioned<TypeParam>(9);
    const int n = SizeOf<TypeParam>();
    const TypeParam t = m.Transpose();
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) {
            EXPECT_EQ(t.ToFloatPtr()[r * n + c], m.ToFloatPtr()[c * n + r]);
        }
    }
    TypeParam twice = m;
    twice.TransposeSelf();
    EXPECT_EQ(twice, t);
    twice.TransposeSelf();
    EXPECT_EQ(std::memcmp(&twice, &m, sizeof(m)), 0);
}

TYPED_TEST(SquareMatrixTest, RowAndColumnVectorProducts) {
    // v * M is the row vector times the matrix; M * v the matrix times the column.
    const TypeParam m = FromFunction<TypeParam>([](int r, int c, int n) { return static_cast<float>(r * n + c); });
    const int n = SizeOf<TypeParam>();
    const TypeParam id = FromFunction<TypeParam>([](int r, int c, int) { return r == c ? 1.0f : 0.0f; });
    EXPECT_TRUE(id.IsIdentity());
    EXPECT_EQ(m * id, m);
    EXPECT_EQ(id * m, m);
    EXPECT_EQ(m.Transpose() * id, m.Transpose());

    using Vec = std::decay_t<decltype(m[0])>;
    Vec v;
    for (int i = 0; i < n; i++) v[i] = static_cast<float>(i + 1);
    // The entries are small integers, so the float sums are exact and need no tolerance. The
    // matrix is not symmetric, which tells the two products apart: for n = 2, m is {0, 1, 2, 3}
    // and v is (1, 2), so v * m = (4, 7) and m * v = (2, 8).
    const Vec row = v * m;
    const Vec column = m * v;
    for (int j = 0; j < n; j++) {
        float expectRow = 0.0f, expectColumn = 0.0f;
        for (int k = 0; k < n; k++) {
            expectRow += v[k] * m[k][j];
            expectColumn += m[j][k] * v[k];
        }
        EXPECT_EQ(row[j], expectRow) << j;
        EXPECT_EQ(column[j], expectColumn) << j;
    }
}

TEST(MatrixTest, SmallInversesAreIdenticalInBothForms) {
    const koMat2 m2(3.0f, 1.0f, 7.0f, 5.0f);
    koMat2 a2 = m2, b2 = m2;
    ASSERT_TRUE(a2.InverseSelf());
    ASSERT_TRUE(b2.InverseFastSelf());
    EXPECT_EQ(std::memcmp(&a2, &b2, sizeof(a2)), 0);
    // The determinant is 3 * 5 - 1 * 7 = 8, so the elements are eighths and exact in binary.
    EXPECT_EQ(a2, koMat2(0.625f, -0.125f, -0.875f, 0.375f));

    const koMat3 m3 = WellConditioned<koMat3>(5);
    koMat3 a3 = m3, b3 = m3;
    ASSERT_TRUE(a3.InverseSelf());
    ASSERT_TRUE(b3.InverseFastSelf());
    EXPECT_EQ(std::memcmp(&a3, &b3, sizeof(a3)), 0);
}

// The determinant is held against a fixed limit, whatever the scale of the elements. 1e-5 on the
// diagonal gives 1e-15 and is refused, while 1e-4 gives about 1e-12 and passes, though both are
// just scaled identities. A matrix in very small units can therefore be refused even when it is
// well conditioned.
TEST(MatrixTest, InverseThresholdIsAbsolute) {
    koMat3 tiny(1e-5f, 0, 0, 0, 1e-5f, 0, 0, 0, 1e-5f);
    const koMat3 before = tiny;
    EXPECT_FALSE(tiny.InverseSelf());
    EXPECT_EQ(std::memcmp(&tiny, &before, sizeof(tiny)), 0);

    koMat3 small(1e-4f, 0, 0, 0, 1e-4f, 0, 0, 0, 1e-4f);
    ASSERT_TRUE(small.InverseSelf());
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(small[i][i], 10000.0f);
    }
    EXPECT_TRUE(small.IsDiagonal(0.0f));
}

// Comparisons with NaN are false, so a NaN determinant does not count as below the limit and the
// matrix is not taken for singular. A true result therefore does not prove that the inverse is
// usable.
TEST(MatrixTest, NaNElementsInvertToNaN) {
    koMat3 m = mat3_identity;
    m[1][1] = std::nanf("");
    EXPECT_TRUE(m.InverseSelf());
    EXPECT_TRUE(std::isnan(m[0][0]));
}

TEST(MatrixTest, ConstantsAndText) {
    EXPECT_TRUE(mat2_identity.IsIdentity(0.0f));
    EXPECT_TRUE(mat3_identity.IsIdentity(0.0f));
    EXPECT_TRUE(mat4_identity.IsIdentity(0.0f));
    EXPECT_TRUE(mat5_identity.IsIdentity(0.0f));
    EXPECT_TRUE(mat6_identity.IsIdentity(0.0f));
    for (int i = 0; i < 36; i++) {
        EXPECT_EQ(mat6_zero.ToFloatPtr()[i], 0.0f);
    }
    EXPECT_EQ(mat5_zero.Trace(), 0.0f);
    EXPECT_EQ(mat4_identity.Trace(), 4.0f);
    EXPECT_EQ(std::string(koMat2(1.5f, 2.0f, 0.25f, 0.0f).ToString(3)), "1.5 2 0.25 0");
}

TEST(MatrixTest, Mat4FromRotationAndTranslation) {
    const koMat3 r = koAngles(10.0f, 20.0f, 30.0f).ToMat3();
    const koVec3 t(1.0f, -2.0f, 3.0f);
    const koMat4 m(r, t);
    const koVec3 p(0.5f, 4.0f, -1.0f);
    // p * r treats p as a row and m * p treats it as a column, so the koMat4 constructor has to
    // store r transposed for the two to agree.
    EXPECT_TRUE((m * p).Compare(p * r + t, 1e-6f));
    EXPECT_EQ(r.ToMat4(), koMat4(r, koVec3(0, 0, 0)));

    // A projective w divides the result.
    koMat4 scaleW = mat4_identity;
    scaleW[3][3] = 2.0f;
    EXPECT_EQ(scaleW * koVec3(2, 4, 6), koVec3(1, 2, 3));
}

TEST(MatrixTest, Mat6Blocks) {
    const koMat3 a = WellConditioned<koMat3>(1), b = WellConditioned<koMat3>(2);
    const koMat3 c = WellConditioned<koMat3>(3), d = WellConditioned<koMat3>(4);
    // Different seeds make swapped blocks visible. The test ties the constructor's argument order
    // to the SubMat3 index, not to the place of a block inside the matrix.
    const koMat6 m(a, b, c, d);
    EXPECT_EQ(m.SubMat3(0), a);
    EXPECT_EQ(m.SubMat3(1), b);
    EXPECT_EQ(m.SubMat3(2), c);
    EXPECT_EQ(m.SubMat3(3), d);
}

//---------------------------------------------------------------------------
// Rotation conversions
//---------------------------------------------------------------------------

void ExpectQuat(const koQuat& q, float x, float y, float z, float w) {
    EXPECT_NEAR(q.x, x, 1e-6f);
    EXPECT_NEAR(q.y, y, 1e-6f);
    EXPECT_NEAR(q.z, z, 1e-6f);
    EXPECT_NEAR(q.w, w, 1e-6f);
}

TEST(MatrixRotationTest, KnownRotations) {
    struct Case {
        const char* name;
        koMat3 m;
        koQuat quat;
        koVec3 axis;
        float angle;
        koAngles angles;
    };
    // The half turns have trace -1, which makes w zero, so the quaternion cannot be derived by
    // dividing by w. Yaw 90 takes x to y, yet its quaternion and axis point along -z: they turn
    // the opposite way to the yaw angle. The identity has no axis of its own and reports (0, 0,
    // 1).
    const Case cases[] = {
        {"identity", mat3_identity, koQuat(0, 0, 0, 1), koVec3(0, 0, 1), 0.0f, koAngles(0, 0, 0)},
        {"yaw 90", koMat3(0, 1, 0, -1, 0, 0, 0, 0, 1), koQuat(0, 0, -0.70710677f, 0.70710677f), koVec3(0, 0, -1),
         90.0f, koAngles(0, 90, 0)},
        {"180 about x", koMat3(1, 0, 0, 0, -1, 0, 0, 0, -1), koQuat(1, 0, 0, 0), koVec3(1, 0, 0), 180.0f,
         koAngles(0, 0, 180)},
        {"180 about y", koMat3(-1, 0, 0, 0, 1, 0, 0, 0, -1), koQuat(0, 1, 0, 0), koVec3(0, 1, 0), 180.0f,
         koAngles(0, 180, 180)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const koQuat q = c.m.ToQuat();
        ExpectQuat(q, c.quat.x, c.quat.y, c.quat.z, c.quat.w);

        const koRotation r = c.m.ToRotation();
        EXPECT_TRUE(r.GetVec().Compare(c.axis, 1e-6f)) << r.GetVec().x << " " << r.GetVec().y << " " << r.GetVec().z;
        EXPECT_NEAR(r.GetAngle(), c.angle, 1e-4f);
        EXPECT_EQ(r.GetOrigin(), koVec3(0, 0, 0));
        // Asked before ToMat3, so it is ToRotation that must have filled the cache. The comparison
        // after it can then be exact.
        EXPECT_TRUE(r.IsMatrixCached());
        EXPECT_EQ(r.ToMat3(), c.m);

        EXPECT_TRUE(c.m.ToAngles().Compare(c.angles, 1e-4f));
        const koVec3 velocity = c.m.ToAngularVelocity();
        EXPECT_TRUE(velocity.Compare(c.axis * (c.angle * koMath::M_DEG2RAD), 1e-5f));
    }
}

TEST(MatrixRotationTest, CompressedQuaternionKeepsWNonNegative) {
    // 150 degrees about z: the largest-diagonal branch gives a negative w.
    koMat3 m = mat3_identity;
    m.RotateAbsolute(2, 150.0f);
    const koQuat q = m.ToQuat();
    ASSERT_LT(q.w, 0.0f);
    const koCQuat cq = m.ToCQuat();
    // Negating the whole quaternion keeps the rotation, so x, y and z change sign together to go
    // with a w that is not negative.
    EXPECT_EQ(cq.x, -q.x);
    EXPECT_EQ(cq.y, -q.y);
    EXPECT_EQ(cq.z, -q.z);

    const koMat3 yaw90(0, 1, 0, -1, 0, 0, 0, 0, 1);
    const koCQuat positive = yaw90.ToCQuat();
    EXPECT_EQ(positive.z, yaw90.ToQuat().z);
}

TEST(MatrixRotationTest, AnglesRoundTripThroughTheMatrix) {
    koRandom random(11);
    for (int k = 0; k < 200; k++) {
        // For draws from -1 to 1, pitch stays short of gimbal lock at 90 degrees, and yaw and roll
        // short of 180, where the same angle could come back as -180.
        const koAngles a(random.NextSignedFloat() * 89.0f, random.NextSignedFloat() * 179.0f,
                         random.NextSignedFloat() * 179.0f);
        const koMat3 m = a.ToMat3();
        EXPECT_TRUE(m.ToAngles().Compare(a, 2e-3f)) << k;

        // Matrix and Euler quaternions agree up to sign.
        const koQuat fromMatrix = m.ToQuat();
        koQuat fromAngles = a.ToQuat();
        if (fromAngles.w * fromMatrix.w < 0.0f) {
            fromAngles = -fromAngles;
        }
        ExpectQuat(fromMatrix, fromAngles.x, fromAngles.y, fromAngles.z, fromAngles.w);
    }
    // Gimbal lock: pitch 90 puts everything into yaw.
    const koAngles down(90.0f, 30.0f, 0.0f);
    // Yaw and roll turn about the same axis at this pitch, so the round trip works only because
    // the roll is zero. The arc sine is steep near 1 and magnifies rounding, hence the wider
    // tolerance.
    EXPECT_TRUE(down.ToMat3().ToAngles().Compare(down, 2e-2f));
    // A slightly denormalised matrix must not produce NaN.
    koMat3 over = koAngles(-90.0f, 0, 0).ToMat3();
    // This element is the sine behind the pitch. One float step above 1 lies outside the arc
    // sine's domain, so the conversion has to limit it first.
    over[0][2] = 1.0000001f;
    EXPECT_FALSE(std::isnan(over.ToAngles().pitch));
}

TEST(MatrixRotationTest, AxisRotations) {
    koMat3 m = mat3_identity;
    m.RotateAbsolute(0, 30.0f);
    EXPECT_TRUE(m.Compare(koMat3(1, 0, 0, 0, 0.8660254f, 0.5f, 0, -0.5f, 0.8660254f), 1e-6f));

    koMat3 unchanged = m;
    // Axes run from 0 to 2; the nearest index on either side of that range must change nothing.
    unchanged.RotateAbsolute(3, 45.0f);
    unchanged.RotateRelative(-1, 45.0f);
    EXPECT_EQ(unchanged, m);

    // Absolute multiplies on the right, relative on the left.
    const koMat3 start = koAngles(10, 20, 30).ToMat3();
    for (int axis = 0; axis < 3; axis++) {
        koMat3 r = mat3_identity;
        r.RotateAbsolute(axis, 40.0f);
        koMat3 absolute = start, relative = start;
        absolute.RotateAbsolute(axis, 40.0f);
        relative.RotateRelative(axis, 40.0f);
        EXPECT_EQ(absolute, start * r) << axis;
        EXPECT_EQ(relative, r * start) << axis;
    }
}

TEST(MatrixRotationTest, ArbitraryAxis) {
    const koMat3 start = koAngles(10, 20, 30).ToMat3();
    for (int axis = 0; axis < 3; axis++) {
        koVec3 v(0, 0, 0);
        v[axis] = 1.0f;
        koMat3 a = start, b = start;
        a.RotateArbitrary(v, 25.0f);
        b.RotateAbsolute(axis, 25.0f);
        EXPECT_EQ(a, b) << axis;
        a = start;
        b = start;
        // Reversing the axis has to equal reversing the angle, with no tolerance.
        a.RotateArbitrary(-v, 25.0f);
        b.RotateAbsolute(axis, -25.0f);
        EXPECT_EQ(a, b) << axis;
    }

    koMat3 m = mat3_identity;
    // The squares 0.2304 + 0.36 + 0.4096 add up to 1, so the axis has unit length.
    m.RotateArbitrary(koVec3(0.48f, 0.6f, 0.64f), 30.0f);
    const koMat3 expected(0.8969f, 0.3586f, -0.2588f, -0.2814f, 0.9143f, 0.2914f, 0.3412f, -0.1886f, 0.9209f);
    EXPECT_TRUE(m.Compare(expected, 1e-4f));
    // The axis itself is left in place.
    EXPECT_TRUE((koVec3(0.48f, 0.6f, 0.64f) * m).Compare(koVec3(0.48f, 0.6f, 0.64f), 1e-6f));
}

TEST(MatrixRotationTest, InertiaTensors) {
    const koMat3 tensor(2, 0.5f, 0, 0.5f, 3, 0.25f, 0, 0.25f, 4);
    EXPECT_EQ(tensor.InertiaTranslate(5.0f, koVec3(1, 2, 3), koVec3(0, 0, 0)), tensor);
    EXPECT_EQ(tensor.InertiaRotate(mat3_identity), tensor);

    // c = (1, 0, 0), n = c + (0, 1, 0) = (1, 1, 0), mass 2.
    const koMat3 shifted = mat3_zero.InertiaTranslate(2.0f, koVec3(1, 0, 0), koVec3(0, 1, 0));
    // The diagonal is the mass times the old squared offsets from that axis minus the new ones:
    // for x, 2 * (0 - 1) = -2, and for y, 2 * (1 - 1) = 0. The xy element is 2 * (1 * 1 - 1 * 0) =
    // 2.
    EXPECT_EQ(shifted, koMat3(-2, 2, 0, 2, 0, 0, 0, 0, -2));
    koMat3 self = mat3_zero;
    EXPECT_EQ(self.InertiaTranslateSelf(2.0f, koVec3(1, 0, 0), koVec3(0, 1, 0)), shifted);

    const koMat3 yaw90(0, 1, 0, -1, 0, 0, 0, 0, 1);
    const koMat3 diagonal(1, 0, 0, 0, 2, 0, 0, 0, 3);
    // A quarter turn about z exchanges the x and y moments and leaves z alone.
    EXPECT_EQ(diagonal.InertiaRotate(yaw90), koMat3(2, 0, 0, 0, 1, 0, 0, 0, 3));
    // The full product, also for a non-symmetric input.
    const koMat3 rotation = koAngles(10, 20, 30).ToMat3();
    const koMat3 general(1, 2, 3, 4, 5, 6, 7, 8, 10);
    // A shortcut that computes one half and mirrors it would pass for a symmetric tensor but fail
    // here.
    EXPECT_EQ(general.InertiaRotate(rotation), rotation.Transpose() * general * rotation);
    koMat3 rotated = tensor;
    EXPECT_EQ(rotated.InertiaRotateSelf(yaw90), tensor.InertiaRotate(yaw90));
}

}  // namespace
