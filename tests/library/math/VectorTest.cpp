/*
 * Checks the vector types on arithmetic, normalizing, interpolation, conversion to angles, polar
 * form and matrices, and text output. Small inputs make the expected results easy to work out by
 * hand. Degenerate inputs get close attention: the zero vector, vertical directions, interpolation
 * factors outside 0 to 1 and an axis index outside the matrix. The angle conversions share one
 * convention, in which ToAngles, ToRadians and ToPolar give the negated form of the pitch that
 * ToPitch reports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/RadAngles.h"
#include "library/math/Vector.h"

namespace {

class VectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// Checked at compile time: koVec3 must be copyable byte by byte and koVec5 laid out like a C
// struct, or the build stops.
static_assert(std::is_trivially_copyable<koVec3>::value, "plain value");
static_assert(std::is_standard_layout<koVec5>::value, "plain value");

void ExpectRows(const koMat3& m, const koVec3& r0, const koVec3& r1, const koVec3& r2, float eps = 0.0f) {
    EXPECT_TRUE(m[0].Compare(r0, eps)) << m[0].ToString(4);
    EXPECT_TRUE(m[1].Compare(r1, eps)) << m[1].ToString(4);
    EXPECT_TRUE(m[2].Compare(r2, eps)) << m[2].ToString(4);
}

TEST_F(VectorTest, ArithmeticAndLength) {
    const koVec3 a(1, 2, 3);
    const koVec3 b(-4, 5, 0.5f);
    EXPECT_EQ(a * b, -4 + 10 + 1.5f);
    EXPECT_EQ(a.Cross(b), koVec3(2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4));
    EXPECT_EQ(a + b, koVec3(-3, 7, 3.5f));
    EXPECT_EQ(2.0f * a, a * 2.0f);
    EXPECT_EQ(koVec3(3, 0, 4).Length(), 5.0f);
    EXPECT_EQ(vec3_origin.Length(), 0.0f);
    EXPECT_EQ(vec6_infinity[5], 1e30f);
    EXPECT_EQ(vec4_one * vec4_one, 4.0f);
}

TEST_F(VectorTest, MakeUnitLeavesZeroAlone) {
    koVec3 v(0, 3, 4);
    EXPECT_FLOAT_EQ(v.MakeUnit(), 5.0f);
    EXPECT_TRUE(v.Compare(koVec3(0, 0.6f, 0.8f), 1e-7f));
    koVec3 zero(0, 0, 0);
    // A zero vector has no direction, so MakeUnit returns length 0 and leaves the components as
    // they were instead of dividing by zero.
    EXPECT_EQ(zero.MakeUnit(), 0.0f);
    EXPECT_EQ(zero, vec3_origin);
    koVec6 six(1, 1, 1, 1, 1, 1);
    EXPECT_FLOAT_EQ(six.MakeUnit(), std::sqrt(6.0f));
}

TEST_F(VectorTest, SnapAxialNormal) {
    // The zero vector becomes (0, 0, -1). A vector with a single nonzero component, or with one
    // component of exactly 1 or -1, becomes that signed unit axis. The last two cases stay as they
    // are, even the nearly axial 0.999.
    struct Case {
        koVec3 in, out;
    } cases[] = {
        {koVec3(0, 0, 0), koVec3(0, 0, -1)},
        {koVec3(0, 0.5f, 0), koVec3(0, 1, 0)},
        {koVec3(-0.1f, 0, 0), koVec3(-1, 0, 0)},
        {koVec3(0, 0, 3), koVec3(0, 0, 1)},
        {koVec3(1, 0.2f, 0.1f), koVec3(1, 0, 0)},
        {koVec3(0.3f, -1, 0.2f), koVec3(0, -1, 0)},
        {koVec3(0.6f, 0.8f, 0), koVec3(0.6f, 0.8f, 0)},
        {koVec3(0.1f, 0.999f, 0.1f), koVec3(0.1f, 0.999f, 0.1f)},
    };
    for (const Case& c : cases) {
        koVec3 v = c.in;
        v.SnapAxialNormal();
        EXPECT_EQ(v, c.out) << c.in.ToString(3);
    }
}

TEST_F(VectorTest, LerpClamps) {
    const koVec3 s(1, 2, 3);
    const koVec3 e(5, 6, 11);
    koVec3 v;
    v.Lerp(s, e, -1);
    EXPECT_EQ(v, s);
    v.Lerp(s, e, 2);
    EXPECT_EQ(v, e);
    // A quarter of the way: 1 + 0.25 * 4 = 2, 2 + 0.25 * 4 = 3 and 3 + 0.25 * 8 = 5.
    v.Lerp(s, e, 0.25f);
    EXPECT_EQ(v, koVec3(2, 3, 5));

    koVec2 v2;
    v2.Lerp(koVec2(0, 0), koVec2(4, 8), 0.5f);
    EXPECT_EQ(v2, koVec2(2, 4));
    koVec5 v5;
    v5.Lerp(koVec5(0, 0, 0, 0, 0), koVec5(4, 4, 4, 1, 2), 0.75f);
    EXPECT_EQ(v5, koVec5(3, 3, 3, 0.75f, 1.5f));
}

TEST_F(VectorTest, SLerp) {
    koVec3 v;
    v.SLerp(koVec3(1, 0, 0), koVec3(0, 1, 0), 0.5f);
    EXPECT_TRUE(v.Compare(koVec3(0.70710677f, 0.70710677f, 0), 1e-6f));
    // Equal vectors take the linear branch and come back unchanged.
    const koVec3 u(0, 0.6f, 0.8f);
    v.SLerp(u, u, 0.3f);
    EXPECT_TRUE(v.Compare(u, 1e-7f));
    v.SLerp(koVec3(1, 0, 0), koVec3(0, 1, 0), -2);
    EXPECT_EQ(v, koVec3(1, 0, 0));
}

TEST_F(VectorTest, DirectionToAngles) {
    struct Case {
        koVec3 v;
        float yaw, pitch;
    } cases[] = {
        {koVec3(0, -1, 5), 270, 0}, {koVec3(0, 0, 5), 0, 90},  {koVec3(-1, 0, 0), 180, 0},
        {koVec3(0, 0, -1), 0, 270}, {koVec3(0, 0, 0), 0, 270}, {koVec3(1, 0, 1), 0, 45},
        {koVec3(1, 0, -1), 0, 315},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.v.ToYaw(), c.yaw, 1e-4f) << c.v.ToString();
        // Vertical and zero vectors must give exactly 90 or 270. The pitch column is not compared
        // for the other rows; the two slanted ones follow below with a tolerance.
        if (c.v.x == 0 && c.v.y == 0) {
            EXPECT_EQ(c.v.ToPitch(), c.pitch) << c.v.ToString();
        }
    }
    EXPECT_NEAR(koVec3(1, 0, 1).ToPitch(), 45.0f, 1e-4f);
    EXPECT_NEAR(koVec3(1, 0, -1).ToPitch(), 315.0f, 1e-4f);

    const koAngles a = koVec3(1, 0, -1).ToAngles();
    // The pitch of 315 is only negated, not wrapped, so -315 comes out rather than 45.
    EXPECT_NEAR(a.pitch, -315.0f, 1e-4f);
    EXPECT_EQ(a.yaw, 0.0f);
    EXPECT_EQ(a.roll, 0.0f);
    EXPECT_EQ(koVec3(0, 0, 1).ToAngles(), koAngles(-90, 0, 0));
    EXPECT_EQ(koVec3(0, 0, -1).ToAngles(), koAngles(-270, 0, 0));

    const wyAngles r = koVec3(0, 0, -2).ToRadians();
    EXPECT_FLOAT_EQ(r.pitch, -3 * koMath::PI / 2);
    EXPECT_EQ(r.yaw, 0.0f);
    const wyAngles r2 = koVec3(0, -1, -1).ToRadians();
    EXPECT_NEAR(r2.pitch, -(koMath::TWO_PI - koMath::PI / 4), 1e-5f);
    EXPECT_NEAR(r2.yaw, 3 * koMath::PI / 2, 1e-5f);
}

TEST_F(VectorTest, PolarRoundTrip) {
    const koPolarVec p = koVec3(0, 3, 4).ToPolar();
    EXPECT_FLOAT_EQ(p.radius, 5.0f);
    EXPECT_NEAR(p.theta, 90.0f, 1e-4f);
    // phi is the negated elevation, -atan(4 / 3) in degrees, and theta is the yaw.
    EXPECT_NEAR(p.phi, -53.130102f, 1e-4f);
    EXPECT_TRUE(p.ToVec3().Compare(koVec3(0, 3, 4), 1e-5f));

    const koPolarVec up = koVec3(0, 0, 2).ToPolar();
    EXPECT_EQ(up.radius, 2.0f);
    EXPECT_EQ(up.theta, 0.0f);
    EXPECT_EQ(up.phi, -90.0f);
    EXPECT_EQ(koVec3(0, 0, -2).ToPolar().phi, -270.0f);
    EXPECT_EQ(vec3_origin.ToPolar().radius, 0.0f);
}

TEST_F(VectorTest, AxisMatrices) {
    ExpectRows(koVec3(0, 0, 1).ToMat3(), koVec3(0, 0, 1), koVec3(1, 0, 0), koVec3(0, 1, 0));
    // Row 2 is the cross product of rows 0 and 1, so it takes on the length of a vector that is
    // not a unit one: (2, 0, 0) x (0, 1, 0) = (0, 0, 2).
    ExpectRows(koVec3(2, 0, 0).ToMat3(), koVec3(2, 0, 0), koVec3(0, 1, 0), koVec3(0, 0, 2));
    ExpectRows(koVec3(0, 0, 1).ToMat3(2), koVec3(1, 0, 0), koVec3(0, 1, 0), koVec3(0, 0, 1));
    // With axis 2 the vector fills row 2 and the others follow cyclically: row 1 is row 2 x row 0,
    // (0, 5, 0) x (0, 0, 1) = (5, 0, 0).
    ExpectRows(koVec3(0, 5, 0).ToMat3(2), koVec3(0, 0, 1), koVec3(5, 0, 0), koVec3(0, 5, 0));

    // Row 0 is the vector itself, the others orthonormal to it for a unit vector.
    koVec3 v(1, 2, 3);
    v.MakeUnit();
    const koMat3 m = v.ToMat3();
    EXPECT_EQ(m[0], v);
    EXPECT_NEAR(m[0] * m[1], 0.0f, 1e-6f);
    EXPECT_NEAR(m[0] * m[2], 0.0f, 1e-6f);
    EXPECT_NEAR(m[1].Length(), 1.0f, 1e-6f);
    koMat3 filled;
    EXPECT_EQ(&v.ToMat3(filled), &filled);
    ExpectRows(filled, m[0], m[1], m[2]);
    ExpectRows(v.guToMat3(), m[0], m[1], m[2]);
    ExpectRows(v.ToMat3(0), m[0], m[1], m[2]);
    // An axis outside 0..2 is taken as 0 instead of writing past the matrix.
    ExpectRows(v.ToMat3(7), m[0], m[1], m[2]);
}

TEST_F(VectorTest, ProjectSelfOntoSphere) {
    koVec3 v(1, 0, 0);
    v.ProjectSelfOntoSphere(4);
    EXPECT_FLOAT_EQ(v.z, std::sqrt(15.0f));
    v.Set(9, 0, 0);
    v.ProjectSelfOntoSphere(4);
    // At length 9, beyond the radius, 16 - 81 has no real root. The height comes out as 16 / 6
    // instead, and x keeps its value.
    EXPECT_FLOAT_EQ(v.z, 16.0f / 6.0f);
    EXPECT_EQ(v.x, 9.0f);
}

TEST_F(VectorTest, TextForms) {
    // The argument caps the decimals: 0.126 rounds to 0.13, while trailing zeros after the point
    // are dropped.
    EXPECT_STREQ(koVec2(1.5f, -2).ToString(2), "1.5 -2");
    EXPECT_STREQ(koVec3(0.126f, 10, 0).ToString(2), "0.13 10 0");
    EXPECT_STREQ(koVec4(1, 2, 3, 4).ToString(0), "1 2 3 4");
    EXPECT_STREQ(koVec5(1, 2, 3, 0.5f, 0.25f).ToString(3), "1 2 3 0.5 0.25");
    EXPECT_STREQ(koVec6(1, 2, 3, 4, 5, 6).ToString(1), "1 2 3 4 5 6");
}

}  // namespace
