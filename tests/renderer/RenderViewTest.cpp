// Screen rectangles, local-box culling, the view's matrices and the fixed
// order of rendering one view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "RenderSystemFixture.h"
#include "library/math/Angles.h"
#include "library/math/Random.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"

extern koCVar r_useCulling;
extern koCVar r_jitter;
extern koCVar r_useFrustumFarDistance;
extern koCVar r_znear;

namespace {

koScreenRect Rect(int x1, int y1, int x2, int y2) {
    koScreenRect r;
    r.x1 = short(x1);
    r.y1 = short(y1);
    r.x2 = short(x2);
    r.y2 = short(y2);
    r.zmin = 0.0f;
    r.zmax = 1.0f;
    return r;
}

TEST(ScreenRectTest, Operations) {
    koScreenRect r;
    r.Clear();
    EXPECT_TRUE(r.IsEmpty());
    r.Expand();
    EXPECT_EQ(r.x1, 31999);
    EXPECT_EQ(r.x2, -31999);
    EXPECT_TRUE(r.IsEmpty());

    r.Clear();
    r.AddPoint(2.5f, 3.5f);  // ties to even
    EXPECT_EQ(r.x1, 2);
    EXPECT_EQ(r.x2, 2);
    EXPECT_EQ(r.y1, 4);
    EXPECT_EQ(r.y2, 4);
    EXPECT_FALSE(r.IsEmpty());

    koScreenRect a = Rect(0, 0, 10, 10);
    a.Intersect(Rect(20, 20, 30, 30));
    EXPECT_TRUE(a.IsEmpty());
    koScreenRect u = Rect(0, 0, 10, 10);
    u.Union(Rect(5, -5, 30, 8));
    EXPECT_TRUE(u.Equals(Rect(0, -5, 30, 10)));
    koScreenRect z = Rect(1, 2, 3, 4);
    z.zmin = 0.5f;
    EXPECT_TRUE(z.Equals(Rect(1, 2, 3, 4)));
}

class CullTest : public koRenderSystemTest {
protected:
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    koBounds box{koVec3(-1, -1, -1), koVec3(1, 1, 1)};
};

TEST_F(CullTest, SphereAndCornerTests) {
    const float radius = std::sqrt(3.0f);
    struct {
        float planeDist;  // plane x = planeDist, positive side outside is -x... see below
        int useCulling;
        bool culled;
        int boxOut;
    } cases[] = {
        // plane normal -x through x = d: the box centre's distance is d
        {radius, 1, false, 0},         // exactly at the radius: the sphere test is strict
        {radius + 0.01f, 1, true, 0},  // beyond the radius: sphere culls
        {1.0f, 2, true, 1},            // every corner on the plane or outside: corner culls
        {1.0f, 1, false, 0},           // sphere only
        {5.0f, 0, false, 0},           // culling off
    };
    for (const auto& c : cases) {
        r_useCulling.SetInteger(c.useCulling);
        // distance of a point p: -p.x + d
        const koPlane plane(-1.0f, 0.0f, 0.0f, c.planeDist);
        const int outBefore = frontEndCounters.boxCullOut;
        EXPECT_EQ(R_CullLocalBox(box, identity, 1, &plane), c.culled) << c.planeDist << " " << c.useCulling;
        EXPECT_EQ(frontEndCounters.boxCullOut - outBefore, c.boxOut);
    }
    r_useCulling.SetInteger(2);
    koPlane seven[7];
    for (koPlane& p : seven) {
        p = koPlane(0.0f, 0.0f, 1.0f, 100.0f);
    }
    const int in = frontEndCounters.boxCullIn;
    EXPECT_FALSE(R_CornerCullLocalBox(box, identity, 7, seven));
    EXPECT_EQ(frontEndCounters.boxCullIn, in);
}

// The quick test that lets a light pass over an entity says "outside" only
// where the corner test culls the box too, at any rotation, size and
// distance, and it does say so for boxes plainly apart from a plane.
TEST_F(CullTest, BoundsPlainlyOutsideOnlyWhereTheCornerTestCulls) {
    koRandom random(99);
    const auto between = [&](float lo, float hi) { return lo + (hi - lo) * random.NextFloat(); };
    int outside = 0;
    int culled = 0;
    for (int n = 0; n < 20000; n++) {
        const koVec3 size(between(0.0f, 300.0f), between(0.0f, 30.0f), between(0.0f, 3.0f));
        const koVec3 low(between(-50.0f, 50.0f), between(-50.0f, 50.0f), between(-50.0f, 50.0f));
        const koBounds local(low, low + size);
        const koAngles angles(between(0.0f, 360.0f), between(0.0f, 360.0f), between(0.0f, 360.0f));
        const float scale = n % 3 == 0 ? 1.0f : 1000.0f;  // far from the coordinate origin too
        const koVec3 origin(between(-100.0f, 100.0f) * scale, between(-100.0f, 100.0f) * scale,
                            between(-100.0f, 100.0f));
        float m[16];
        R_AxisToModelMatrix(angles.ToMat3(), origin, m);
        koBounds world;
        world.Clear();
        for (int i = 0; i < 8; i++) {
            koVec3 corner;
            R_LocalPointToGlobal(m, koVec3(local[i & 1][0], local[(i >> 1) & 1][1], local[(i >> 2) & 1][2]),
                                 corner);
            world.AddPoint(corner);
        }
        // a plane through a point near the box, some facing away from it
        koVec3 normal(between(-1.0f, 1.0f), between(-1.0f, 1.0f), between(-1.0f, 1.0f));
        if (n % 4 == 0) {
            normal.Set(n % 8 == 0 ? 1.0f : -1.0f, 0.0f, 0.0f);
        }
        normal.Normalize();
        const koVec3 through = origin + koVec3(between(-400.0f, 400.0f), between(-400.0f, 400.0f), 0.0f);
        koPlane plane(normal, -(normal * through));
        const bool quick = R_BoundsPlainlyOutsidePlanes(world, 1, &plane);
        const bool exact = R_CullLocalBox(local, m, 1, &plane);
        ASSERT_TRUE(!quick || exact) << "case " << n;
        outside += quick;
        culled += exact;
    }
    // it spares the exact test in most of the cases that test culls
    EXPECT_GT(outside, culled * 3 / 4);

    // a box touching the plane, cleared bounds and culling below corners are
    // left to the exact test
    const koPlane beyondOne(-1.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_FALSE(R_BoundsPlainlyOutsidePlanes(box, 1, &beyondOne));
    const koPlane beyondTwo(-1.0f, 0.0f, 0.0f, -2.0f);
    EXPECT_TRUE(R_BoundsPlainlyOutsidePlanes(box + koVec3(-5, 0, 0), 1, &beyondTwo));
    koBounds cleared;
    cleared.Clear();
    EXPECT_FALSE(R_BoundsPlainlyOutsidePlanes(cleared, 1, &beyondTwo));
    r_useCulling.SetInteger(1);
    EXPECT_FALSE(R_BoundsPlainlyOutsidePlanes(box + koVec3(-5, 0, 0), 1, &beyondTwo));
    r_useCulling.SetInteger(2);
}

TEST_F(CullTest, TransformsRoundTrip) {
    float m[16];
    koMat3 axis(koVec3(0, 1, 0), koVec3(-1, 0, 0), koVec3(0, 0, 1));
    R_AxisToModelMatrix(axis, koVec3(10, 20, 30), m);
    koVec3 world;
    R_LocalPointToGlobal(m, koVec3(1, 2, 3), world);
    EXPECT_TRUE(world.Compare(koVec3(8, 21, 33), 1e-5f));
    koVec3 back;
    R_GlobalPointToLocal(m, world, back);
    EXPECT_TRUE(back.Compare(koVec3(1, 2, 3), 1e-5f));

    const koPlane local(1, 0, 0, -1);  // x = 1 in local space
    koPlane global;
    R_LocalPlaneToGlobal(m, local, global);
    EXPECT_NEAR(global.Distance(world), local.Distance(koVec3(1, 2, 3)), 1e-4f);
    koPlane again;
    R_GlobalPlaneToLocal(m, global, again);
    EXPECT_NEAR(again[3], -1.0f, 1e-4f);

    float proj[16] = {};
    proj[10] = -0.999f;
    proj[11] = -1.0f;
    proj[14] = -6.0f;
    float winZ = -1.0f;
    R_TransformEyeZToWin(10.0f, proj, winZ);  // behind the viewer
    EXPECT_EQ(winZ, 0.0f);
}

class RenderViewTest : public koRenderSystemTest {
protected:
    viewDef_s* NewView(int width = 640) {
        viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
        new (&view->viewFrustum) koFrustum();
        view->renderView.width = width;
        view->renderView.height = 480;
        view->renderView.fovX = 90.0f;
        view->renderView.fovY = 73.74f;
        view->renderView.viewAxis.Identity();
        view->viewport = Rect(0, 0, 639, 479);
        view->scissor = Rect(0, 0, 639, 479);
        return view;
    }
    int DrawViews() {
        int count = 0;
        for (const emptyCommand_t* cmd = frameData->cmdHead; cmd; cmd = cmd->next) {
            count += cmd->commandId == CMD_DRAW_VIEW;
        }
        return count;
    }
};

TEST_F(RenderViewTest, EmptyViewDoesNothing) {
    viewDef_s* view = NewView(0);
    const int count = tr.viewNumber;
    R_RenderView(view);
    EXPECT_EQ(tr.viewNumber, count);
    EXPECT_EQ(tr.viewDef, nullptr);
    EXPECT_EQ(DrawViews(), 0);
}

TEST_F(RenderViewTest, ProjectionAndFrustum) {
    viewDef_s* view = NewView();
    view->renderView.shrinkZNear = true;
    r_znear.SetFloat(3.0f);
    r_useFrustumFarDistance.SetFloat(4096.0f);
    R_RenderView(view);
    r_useFrustumFarDistance.SetFloat(0.0f);
    EXPECT_EQ(view->projectionMatrix[8], 0.0f);
    EXPECT_EQ(view->projectionMatrix[9], 0.0f);
    EXPECT_FLOAT_EQ(view->projectionMatrix[14], -1.5f);
    EXPECT_FLOAT_EQ(view->projectionMatrix[10], -0.999f);
    EXPECT_FLOAT_EQ(view->viewFrustum.GetFarDistance(), 4096.0f);
    EXPECT_NEAR(view->viewFrustum.GetLeft(), 4096.0f * std::tan(0.5f * 90.0f * koMath::M_DEG2RAD), 0.01f);
    // the near plane passes through the eye and faces backwards
    EXPECT_FLOAT_EQ(view->frustumPlanes[4].Distance(koVec3(-1, 0, 0)), 1.0f);
    // a point ahead and inside lies on the inner side of every plane
    for (int i = 0; i < 5; i++) {
        EXPECT_LT(view->frustumPlanes[i].Distance(koVec3(100, 0, 0)), 0.0f) << i;
    }
    EXPECT_EQ(DrawViews(), 1);
    EXPECT_EQ(tr.viewDef, nullptr);

    // with no view current, the primary view projects
    tr.primaryView = view;
    koVec3 ndc;
    R_GlobalToNormalizedDeviceCoordinates(koVec3(100, 0, 0), ndc);
    tr.primaryView = nullptr;
    EXPECT_NEAR(ndc.x, 0.0f, 1e-5f);
    EXPECT_NEAR(ndc.y, 0.0f, 1e-5f);
    EXPECT_GT(ndc.z, 0.5f);
    EXPECT_LT(ndc.z, 1.0f);
}

TEST_F(RenderViewTest, EqualSortsKeepTheirOrderAndJitterMovesTheCentre) {
    viewDef_s* view = NewView();
    tr.viewDef = view;
    tr.sortOffset = 0.0f;
    srfTriangles_s tri = {};
    const koMaterial* material = Material("textures/a");
    R_AddDrawSurf(&tri, &view->worldSpace, nullptr, material, view->scissor);
    R_AddDrawSurf(&tri, &view->worldSpace, nullptr, material, view->scissor);
    drawSurf_s* first = view->drawSurfs[0];
    std::swap(view->drawSurfs[0], view->drawSurfs[1]);
    std::qsort(view->drawSurfs, view->numDrawSurfs, sizeof(view->drawSurfs[0]), R_QsortSurfaces);
    EXPECT_EQ(view->drawSurfs[0], first);
    tr.viewDef = nullptr;
    r_jitter.SetBool(true);
    R_RenderView(view);
    r_jitter.SetBool(false);
    EXPECT_NE(view->projectionMatrix[8], 0.0f);
}

}  // namespace
