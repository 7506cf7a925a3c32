#include <gtest/gtest.h>

#include "library/geometry/Surface_SweptSpline.h"
#include "library/math/Math.h"

namespace {

class Surface_SweptSplineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// A path straight up the z axis from 0 to 30, w running 0 to 3.
koCurve_NURBS<koVec4>* StraightPath(bool closed) {
    koCurve_NURBS<koVec4>* c = new koCurve_NURBS<koVec4>();
    for (int i = 0; i < 4; i++) {
        c->AddValue(10.0f * i, koVec4(0, 0, 10.0f * i, (float)i));
    }
    if (closed) {
        c->SetBoundaryType(koCurve_Spline<koVec4>::BOUNDARY_CLOSED);
        c->SetCloseTime(10.0f);
    }
    return c;
}

TEST_F(Surface_SweptSplineTest, MissingCurveLeavesNothing) {
    koSurface_SweptSpline s;
    s.Tessellate(5, 8);
    EXPECT_EQ(s.GetNumVertices(), 0);
    s.SetSpline(StraightPath(false));
    s.SetSweptCircle(2.0f);
    s.Tessellate(5, 8);
    EXPECT_EQ(s.GetNumVertices(), 40);
    s.SetSweptSpline(nullptr);
    s.Tessellate(5, 8);
    EXPECT_EQ(s.GetNumVertices(), 0);
    EXPECT_EQ(s.GetNumIndexes(), 0);
    EXPECT_EQ(s.GetNumEdges(), 0);
}

TEST_F(Surface_SweptSplineTest, CircleAlongStraightPath) {
    koSurface_SweptSpline s;
    s.SetSpline(StraightPath(false));
    s.SetSweptCircle(2.0f);
    s.SetSweptCircle(3.0f);  // replaces the first circle
    const koCurve_Spline<koVec4>* profile = s.GetSweptSpline();
    ASSERT_EQ(profile->GetKeyCount(), 4);
    EXPECT_EQ(profile->GetKeyValue(0).x, 3.0f);
    s.Tessellate(5, 8);
    ASSERT_EQ(s.GetNumVertices(), 40);
    EXPECT_EQ(s.GetNumIndexes(), 4 * 8 * 6);

    for (int i = 0; i < 5; i++) {
        const float z = 7.5f * i;
        for (int j = 0; j < 8; j++) {
            const koDrawVert& v = s.GetVertices()[i * 8 + j];
            const koVec4 p = profile->GetCurrentValue(50.0f * j);
            // The frame stays the identity: every ring is the profile moved up.
            EXPECT_NEAR(v.position.x, p.x, 1e-4f);
            EXPECT_NEAR(v.position.y, p.y, 1e-4f);
            EXPECT_NEAR(v.position.z, z, 1e-4f);
            EXPECT_NEAR(v.texCoord.x, p.w, 1e-5f);
            EXPECT_NEAR(v.texCoord.y, z / 10.0f, 1e-5f);
            // Second tangent x first tangent points at the axis.
            EXPECT_LT(v.normal * koVec3(v.position.x, v.position.y, 0.0f), 0.0f);
            EXPECT_NEAR(v.normal.Length(), 1.0f, 1e-4f);
        }
    }
    // Cells join ring i to ring i + 1 and wrap around the closed profile.
    const int* idx = s.GetIndexes();
    EXPECT_EQ(idx[6 * 7 + 1], 0);
    EXPECT_EQ(idx[6 * 7 + 2], 8);
}

TEST_F(Surface_SweptSplineTest, ClosedPathWrapsItsRings) {
    koSurface_SweptSpline s;
    s.SetSpline(StraightPath(true));
    s.SetSweptCircle(1.0f);
    s.Tessellate(5, 8);
    ASSERT_EQ(s.GetNumIndexes(), 5 * 8 * 6);
    // The last cell row joins the last ring to the first.
    EXPECT_EQ(s.GetIndexes()[4 * 8 * 6 + 2], 1);
}

TEST_F(Surface_SweptSplineTest, FrameFollowsTheDirection) {
    koSurface_SweptSpline s;
    const koMat3 previous = mat3_identity;
    koMat3 out;
    s.GetFrame(previous, koVec3(0, 0, 5), out);
    EXPECT_TRUE(out.Compare(previous, 1e-6f));

    s.GetFrame(previous, koVec3(0, 0, -1), out);
    EXPECT_TRUE(out[0].Compare(previous[0], 1e-5f));
    EXPECT_TRUE(out[1].Compare(-previous[1], 1e-5f));
    EXPECT_TRUE(out[2].Compare(-previous[2], 1e-5f));

    // Turning to +x: the frame stays orthonormal with the direction as its third row.
    koMat3 f = mat3_identity;
    s.GetFrame(f, koVec3(3, 0, 0), f);
    EXPECT_TRUE(f[2].Compare(koVec3(1, 0, 0), 1e-6f));
    EXPECT_NEAR(f[0] * f[1], 0.0f, 1e-6f);
    EXPECT_NEAR(f[0].Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(f[1] * f[2], 0.0f, 1e-6f);
}

}  // namespace
