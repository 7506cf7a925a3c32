/*
 * Pins down how koRotation turns points, converts to matrices, quaternions, angles and angular
 * velocity, wraps its angle and caches its matrix. A rotation is built from an origin, an axis and
 * an angle in degrees, and the tests feed it axis-aligned cases whose results can be worked out by
 * hand. ToMat3 builds the matrix on demand and keeps it in the object; later setter and normalizer
 * calls decide whether that copy is still usable, which the last test follows call by call.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/math/Angles.h"
#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/Quat.h"
#include "library/math/Rotation.h"

namespace {

class RotationTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before the suite's first test, so koMath is initialized before the
    // tests use it.
    static void SetUpTestSuite() { koMath::Init(); }
};

void ExpectMat(const koMat3& m, const float (&e)[3][3], float eps) {
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            EXPECT_NEAR(m[i][j], e[i][j], eps) << i << "," << j;
        }
    }
}

TEST_F(RotationTest, Matrices) {
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    ExpectMat(koRotation(vec3_origin, koVec3(0, 1, 0), 0).ToMat3(), identity, 0);
    const float half[3][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    // Zero degrees must give the exact identity, while 180 gets a tolerance because pi is not
    // exact in float.
    ExpectMat(koRotation(vec3_origin, koVec3(0, 0, 1), 180).ToMat3(), half, 1e-6f);

    // The transpose, and no translation even about an offset axis.
    const koRotation r(koVec3(5, 6, 7), koVec3(0, 0, 1), 90);
    const koMat3& m = r.ToMat3();
    const koMat4 m4 = r.ToMat4();
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(m4[i][j], m[j][i]);
        }
        EXPECT_EQ(m4[i][3], 0.0f);
        EXPECT_EQ(m4[3][i], 0.0f);
    }
    EXPECT_EQ(m4[3][3], 1.0f);
}

TEST_F(RotationTest, ApplyToPointTurnsClockwiseAboutZ) {
    koVec3 p(1, 0, 0);
    koRotation(vec3_origin, koVec3(0, 0, 1), 90).ApplyToPoint(p);
    EXPECT_TRUE(p.Compare(koVec3(0, -1, 0), 1e-6f)) << p.ToString();

    const koRotation offset(koVec3(1, 1, 3), koVec3(0, 0, 1), 90);
    // Relative to the origin (1, 1, 3) the point (2, 1, 0) is (1, 0, -3). It turns to (0, -1, -3),
    // and adding the origin back gives (1, 0, 0).
    EXPECT_TRUE((offset * koVec3(2, 1, 0)).Compare(koVec3(1, 0, 0), 1e-6f));
    EXPECT_TRUE(((-offset) * koVec3(1, 0, 0)).Compare(koVec3(2, 1, 0), 1e-6f));
}

TEST_F(RotationTest, QuatAndAngularVelocity) {
    const koQuat q = koRotation(vec3_origin, koVec3(0, 0, 1), 90).ToQuat();
    EXPECT_TRUE(q.Compare(koQuat(0, 0, 0.70710677f, 0.70710677f), 1e-6f));
    const koVec3 w = koRotation(vec3_origin, koVec3(0, 1, 0), 180).ToAngularVelocity();
    EXPECT_TRUE(w.Compare(koVec3(0, 3.14159265f, 0), 1e-6f));

    // Back through the quaternion.
    const koRotation back = q.ToRotation();
    EXPECT_NEAR(back.GetAngle(), 90.0f, 1e-3f);
    EXPECT_EQ(back.GetVec(), koVec3(0, 0, 1));

    const koAngles a = koRotation(vec3_origin, koVec3(0, 0, 1), 90).ToAngles();
    EXPECT_NEAR(a.yaw, -90.0f, 1e-3f);
}

TEST_F(RotationTest, Normalize) {
    // The half column lies in (-180, 180] and the full column in [0, 360), so -180 becomes 180 in
    // both.
    struct Case {
        float angle, half, full;
    } cases[] = {
        {190, -170, 190}, {-190, 170, 170}, {180, 180, 180}, {540, 180, 180},
        {-180, 180, 180}, {-90, -90, 270},  {720, 0, 0},     {360, 0, 0},
    };
    for (const Case& c : cases) {
        koRotation r(vec3_origin, koVec3(0, 0, 1), c.angle);
        r.Normalize180();
        EXPECT_EQ(r.GetAngle(), c.half) << c.angle;
        r.SetAngle(c.angle);
        r.Normalize360();
        EXPECT_EQ(r.GetAngle(), c.full) << c.angle;
    }
}

TEST_F(RotationTest, MatrixCache) {
    EXPECT_FALSE(koRotation().IsMatrixCached());
    koRotation r(vec3_origin, koVec3(0, 0, 1), 90);
    EXPECT_FALSE(r.IsMatrixCached());
    const koMat3* first = &r.ToMat3();
    const float m01 = (*first)[0][1];
    EXPECT_TRUE(r.IsMatrixCached());

    // Moving the origin keeps the cached matrix.
    r.SetOrigin(koVec3(4, 5, 6));
    EXPECT_TRUE(r.IsMatrixCached());
    EXPECT_EQ(&r.ToMat3(), first);
    EXPECT_EQ(r.ToMat3()[0][1], m01);

    // Whole turns keep the cache state; a new angle drops it.
    r.SetAngle(450);
    EXPECT_FALSE(r.IsMatrixCached());
    r.ToMat3();
    // 450 wraps to 90, which is the same rotation, so the matrix just built stays valid.
    r.Normalize360();
    EXPECT_TRUE(r.IsMatrixCached());
    r.SetVec(koVec3(1, 0, 0));
    EXPECT_FALSE(r.IsMatrixCached());
    EXPECT_NEAR(r.ToMat3()[1][2], -1.0f, 1e-6f);
}

}  // namespace
