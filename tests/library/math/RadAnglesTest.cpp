/*
 * Checks Euler angles in radians: wrapping them into a full or half range in place, and turning
 * them into direction vectors and a matrix. The two conversions must agree exactly, with the
 * matrix rows holding forward, left and up, so the middle row is the negated right vector.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/RadAngles.h"

namespace {

class RadAnglesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

TEST_F(RadAnglesTest, NormalizeFull) {
    wyAngles a(-0.5f, 7.0f, koMath::TWO_PI);
    // The result lies from 0 up to but not including 2 pi: -0.5 gains a turn, 7 loses one, and
    // exactly 2 pi becomes 0.
    a.NormalizeFull();
    EXPECT_FLOAT_EQ(a.pitch, koMath::TWO_PI - 0.5f);
    EXPECT_FLOAT_EQ(a.yaw, 7.0f - koMath::TWO_PI);
    EXPECT_EQ(a.roll, 0.0f);

    // An exact -2pi leaves the remainder -0, which is not negative.
    wyAngles b(-koMath::TWO_PI, 0.0f, 1.0f);
    EXPECT_EQ(&b.NormalizeFull(), &b);
    EXPECT_EQ(b.pitch, 0.0f);
    // -0 compares equal to 0, so the sign bit has to be checked separately.
    EXPECT_TRUE(std::signbit(b.pitch));
    EXPECT_EQ(b.roll, 1.0f);
}

TEST_F(RadAnglesTest, NormalizeHalfKeepsBothEnds) {
    wyAngles a(4.0f, -4.0f, koMath::PI);
    // The range runs from -pi to pi with both ends kept, so one direction has two spellings and
    // equal angles may still compare unequal.
    a.NormalizeHalf();
    EXPECT_FLOAT_EQ(a.pitch, 4.0f - koMath::TWO_PI);
    EXPECT_FLOAT_EQ(a.yaw, koMath::TWO_PI - 4.0f);
    EXPECT_EQ(a.roll, koMath::PI);

    wyAngles b(-koMath::PI, 13.0f, -20.0f);
    // Several turns come off in one call: 13 - 4 pi is about 0.434 and -20 + 6 pi about -1.150.
    b.NormalizeHalf();
    EXPECT_EQ(b.pitch, -koMath::PI);
    EXPECT_NEAR(b.yaw, 13.0f - 2 * koMath::TWO_PI, 1e-5f);
    EXPECT_NEAR(b.roll, -20.0f + 3 * koMath::TWO_PI, 1e-5f);
}

TEST_F(RadAnglesTest, VectorsAndMatrix) {
    // Each case turns one angle by a quarter. At zero, x is forward, y is left and z is up, so
    // right is -y.
    struct Case {
        wyAngles angles;
        koVec3 forward, right, up;
    } cases[] = {
        {wyAngles(0, 0, 0), koVec3(1, 0, 0), koVec3(0, -1, 0), koVec3(0, 0, 1)},
        {wyAngles(0, koMath::HALF_PI, 0), koVec3(0, 1, 0), koVec3(1, 0, 0), koVec3(0, 0, 1)},
        // Positive pitch looks down.
        {wyAngles(koMath::HALF_PI, 0, 0), koVec3(0, 0, -1), koVec3(0, -1, 0), koVec3(1, 0, 0)},
        {wyAngles(0, 0, koMath::HALF_PI), koVec3(1, 0, 0), koVec3(0, 0, -1), koVec3(0, -1, 0)},
    };
    for (const Case& c : cases) {
        koVec3 f, r, u;
        c.angles.ToVectors(&f, &r, &u);
        // The tolerance is needed because the float nearest pi / 2 has a cosine that is not quite
        // zero.
        EXPECT_TRUE(f.Compare(c.forward, 1e-6f)) << f.ToString();
        EXPECT_TRUE(r.Compare(c.right, 1e-6f)) << r.ToString();
        EXPECT_TRUE(u.Compare(c.up, 1e-6f)) << u.ToString();
        EXPECT_EQ(c.angles.ToForward(), f);

        koMat3 m;
        // The matrix is filled in the caller's storage and returned by reference.
        EXPECT_EQ(&c.angles.ToMat3(m), &m);
        EXPECT_EQ(m[0], f);
        EXPECT_EQ(m[1], -r);
        EXPECT_EQ(m[2], u);
    }

    // Null pointers are skipped, one at a time or all together.
    koVec3 up(7, 7, 7);
    wyAngles(0.3f, 0.2f, 0.1f).ToVectors(nullptr, nullptr, &up);
    EXPECT_NE(up, koVec3(7, 7, 7));
    wyAngles(0.3f, 0.2f, 0.1f).ToVectors(nullptr, nullptr, nullptr);
}

TEST_F(RadAnglesTest, ZeroAnglesGiveIdentity) {
    koMat3 m;
    wyAngles(0, 0, 0).ToMat3(m);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // Sine and cosine of zero are exact, so no tolerance is needed.
            EXPECT_EQ(m[i][j], i == j ? 1.0f : 0.0f);
        }
    }
}

}  // namespace
