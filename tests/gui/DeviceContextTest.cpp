/*
 * Checks how the 640 by 480 virtual canvas maps to renderer units, and what each drawing call
 * records after that mapping. Screen size and aspect correction set a scale and an offset per
 * axis; quads then pass through clipping, mirroring and an optional transform before the recording
 * renderer stores them. Tests that set no screen expect a one-to-one mapping. Where a test draws
 * more than once, it clears the recorded calls to count only the new quads.
 */
#include <cmath>

#include "gui/DeviceContext.h"
#include "gui/GuiFixture.h"
#include "library/math/Rotation.h"
#include "renderer/GLConfig.h"

namespace {

class DeviceContextTest : public koGuiTest {};

// The axis with room to spare is shrunk and centred. At 1920x1080 the x scale is (4/3) / (16/9) =
// 0.75, so the canvas covers 480 of 640 units and leaves 80 on either side. At 1280x1024 the y
// scale is 1.25 / (4/3) = 0.9375, which leaves 30 units, 15 above and 15 below.
TEST_F(DeviceContextTest, CanvasMappingFollowsTheScreenAspect) {
    struct Case {
        int w, h;
        bool aspect;
        float sx, sy, ox, oy;
    } cases[] = {
        {640, 480, true, 1.0f, 1.0f, 0.0f, 0.0f},       {1024, 768, true, 1.0f, 1.0f, 0.0f, 0.0f},
        {1920, 1080, true, 0.75f, 1.0f, 80.0f, 0.0f},   {1920, 1080, false, 1.0f, 1.0f, 0.0f, 0.0f},
        {1280, 1024, true, 1.0f, 0.9375f, 0.0f, 15.0f},  // 5:4 gets bars above and below
    };
    for (const Case& c : cases) {
        bed.dc.SetAspectCorrection(c.aspect);
        bed.SetScreen(c.w, c.h);
        EXPECT_NEAR(bed.dc.ScaleX(), c.sx, 1e-5f) << c.w << "x" << c.h;
        EXPECT_NEAR(bed.dc.ScaleY(), c.sy, 1e-5f) << c.w << "x" << c.h;
        EXPECT_NEAR(bed.dc.OffsetX(), c.ox, 1e-4f) << c.w << "x" << c.h;
        EXPECT_NEAR(bed.dc.OffsetY(), c.oy, 1e-4f) << c.w << "x" << c.h;
    }
}

// 2D drawing covers the renderer's UI viewport, which may be smaller than
// the video mode; until the renderer sets one the video mode counts.
TEST_F(DeviceContextTest, CanvasFitsTheUIViewportWhenTheRendererHasOne) {
    bed.SetScreen(1280, 1024);
    // glConfig is global, so the viewport is saved here and put back before the first expectation,
    // with the results held in locals until then.
    const int saved[4] = {glConfig.uiViewport[0], glConfig.uiViewport[1], glConfig.uiViewport[2],
                          glConfig.uiViewport[3]};
    glConfig.uiViewport[2] = 1280;
    glConfig.uiViewport[3] = 720;
    // The mapping is worked out again here, after the viewport has changed; the earlier SetScreen
    // call saw only the old one.
    bed.dc.SetSize(640.0f, 480.0f);
    const float scaleX = bed.dc.ScaleX();
    const float offsetX = bed.dc.OffsetX();
    float expandX = 0.0f;
    float expandY = 0.0f;
    bed.dc.GetVirtualScreenExpansion(640.0f, 480.0f, expandX, expandY);
    glConfig.uiViewport[2] = 0;
    glConfig.uiViewport[3] = 0;
    // The comma operator runs SetSize first, so ScaleY is read from the mapping made without a
    // viewport.
    const float scaleWithout = (bed.dc.SetSize(640.0f, 480.0f), bed.dc.ScaleY());
    for (int i = 0; i < 4; i++) {
        glConfig.uiViewport[i] = saved[i];
    }
    EXPECT_NEAR(scaleX, 0.75f, 1e-5f);  // the 16:9 viewport, not the 5:4 mode
    EXPECT_NEAR(offsetX, 80.0f, 1e-4f);
    // Expansion is in virtual units, so the 80 unit bar is divided by the scale: 80 / 0.75 = 320 /
    // 3.
    EXPECT_NEAR(expandX, 320.0f / 3.0f, 1e-2f);
    EXPECT_EQ(expandY, 0.0f);
    EXPECT_NEAR(scaleWithout, 0.9375f, 1e-5f);  // the 5:4 video mode
}

// One zero dimension is enough to zero both scales, and the virtual width keeps its value of 640
// instead of taking the bad size.
TEST_F(DeviceContextTest, NonPositiveSizeLeavesTheMappingEmpty) {
    bed.dc.SetSize(0.0f, 100.0f);
    EXPECT_EQ(bed.dc.VirtualWidth(), 640.0f);
    EXPECT_EQ(bed.dc.ScaleX(), 0.0f);
    EXPECT_EQ(bed.dc.ScaleY(), 0.0f);
}

TEST_F(DeviceContextTest, GoldenQuadsAtFourThreeAndSixteenNine) {
    const koMaterial* m = bed.Material("gfx/test");
    const koVec4 color(0.25f, 0.5f, 0.75f, 1.0f);
    // The second case is the same virtual quad at 16:9: x becomes 100 * 0.75 + 80 = 155 and the
    // width 200 * 0.75 = 150, while y and height stay as they were.
    struct Case {
        int w, h;
        float x, y, qw, qh;
    } cases[] = {
        {640, 480, 100.0f, 50.0f, 200.0f, 100.0f},
        {1920, 1080, 155.0f, 50.0f, 150.0f, 100.0f},
    };
    for (const Case& c : cases) {
        bed.SetScreen(c.w, c.h);
        bed.renderer.Clear();
        bed.dc.DrawMaterial(100.0f, 50.0f, 200.0f, 100.0f, m, color);
        auto quads = Quads();
        ASSERT_EQ(quads.size(), 1u);
        const koRecorded2D& q = quads[0];
        EXPECT_FLOAT_EQ(q.x, c.x);
        EXPECT_FLOAT_EQ(q.y, c.y);
        EXPECT_FLOAT_EQ(q.w, c.qw);
        EXPECT_FLOAT_EQ(q.h, c.qh);
        EXPECT_EQ(q.s1, 0.0f);
        EXPECT_EQ(q.s2, 1.0f);
        EXPECT_EQ(q.material, m);
        EXPECT_EQ(q.color, color);
        EXPECT_FALSE(q.clip);
        // corners 0..3 run clockwise from the top left; two triangles
        EXPECT_FLOAT_EQ(q.corners[1].x, c.x + c.qw);
        EXPECT_FLOAT_EQ(q.corners[3].y, c.y + c.qh);
        const int idx[6] = {3, 0, 2, 2, 0, 1};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(q.indexes[i], idx[i]);
        }
    }
}

TEST_F(DeviceContextTest, ClipStack) {
    const koMaterial* m = bed.Material("gfx/test");
    const koVec4 white(1, 1, 1, 1);

    // the bottom rectangle never clips
    bed.dc.PushClipRect(koRectangle(0, 0, 10, 10));
    bed.dc.DrawMaterial(100, 100, 50, 50, m, white);
    ASSERT_EQ(Quads().size(), 1u);
    EXPECT_EQ(Quads()[0].w, 50.0f);

    // a half clip keeps texture coordinates of the visible half
    bed.renderer.Clear();
    // This rectangle spans x 50 to 150, so the quad from 0 to 100 keeps 50 to 100 and its s range
    // starts at 0.5.
    bed.dc.PushClipRect(koRectangle(50, 0, 100, 480));
    bed.dc.DrawMaterial(0, 0, 100, 100, m, white);
    ASSERT_EQ(Quads().size(), 1u);
    EXPECT_FLOAT_EQ(Quads()[0].x, 50.0f);
    EXPECT_FLOAT_EQ(Quads()[0].w, 50.0f);
    EXPECT_FLOAT_EQ(Quads()[0].s1, 0.5f);
    EXPECT_FLOAT_EQ(Quads()[0].s2, 1.0f);

    // wholly to the right, or wholly to the left: nothing is drawn
    bed.renderer.Clear();
    bed.dc.DrawMaterial(300, 0, 10, 10, m, white);
    bed.dc.DrawMaterial(0, 0, 20, 10, m, white);
    bed.dc.DrawFilledRect(0, 0, 20, 10, white);
    EXPECT_TRUE(Quads().empty());

    // switched off, nothing clips
    bed.dc.EnableClipping(false);
    bed.dc.DrawMaterial(300, 0, 10, 10, m, white);
    EXPECT_EQ(Quads().size(), 1u);
    bed.dc.EnableClipping(true);
    bed.dc.PopClipRect();
    bed.dc.PopClipRect();
    bed.dc.PopClipRect();  // an empty stack ignores a pop
    EXPECT_EQ(bed.dc.ClipDepth(), 0);
}

TEST_F(DeviceContextTest, NegativeSizesAndScalesMirror) {
    const koMaterial* m = bed.Material("gfx/test");
    const koVec4 white(1, 1, 1, 1);
    // A negative width is stored as positive with s swapped, here 2 to 0. Negative scales swap the
    // same way on each axis, so t runs from 1 to 0 in the second quad.
    bed.dc.DrawMaterial(10, 10, -40, 20, m, white, 2.0f, 1.0f);
    bed.dc.DrawMaterial(10, 10, 40, 20, m, white, -2.0f, -1.0f);
    auto q = Quads();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].w, 40.0f);
    EXPECT_EQ(q[0].s1, 2.0f);
    EXPECT_EQ(q[0].s2, 0.0f);
    EXPECT_EQ(q[0].t1, 0.0f);
    EXPECT_EQ(q[1].s1, 2.0f);
    EXPECT_EQ(q[1].s2, 0.0f);
    EXPECT_EQ(q[1].t1, 1.0f);
    EXPECT_EQ(q[1].t2, 0.0f);
}

TEST_F(DeviceContextTest, VirtualScreenExpansion) {
    bed.SetScreen(1920, 1080);
    float ex, ey;
    // The bars outside the canvas are measured in virtual units: 80 / 0.75 = 106.67 at 16:9 and 15
    // / 0.9375 = 16 at 5:4. Without aspect correction there are no bars, so the expansion is zero.
    bed.dc.GetVirtualScreenExpansion(640, 480, ex, ey);
    EXPECT_NEAR(ex, 106.6667f, 1e-3f);
    EXPECT_EQ(ey, 0.0f);
    bed.SetScreen(1280, 1024);
    bed.dc.GetVirtualScreenExpansion(640, 480, ex, ey);
    EXPECT_EQ(ex, 0.0f);
    EXPECT_NEAR(ey, 16.0f, 1e-3f);
    bed.dc.SetAspectCorrection(false);
    bed.dc.GetVirtualScreenExpansion(640, 480, ex, ey);
    EXPECT_EQ(ey, 0.0f);
}

TEST_F(DeviceContextTest, RectOutlineIsOneRendererUnitWhateverTheScale) {
    bed.SetScreen(1920, 1080);
    bed.dc.DrawRect(0, 0, 100, 100, 1.0f, koVec4(1, 0, 0, 1));
    auto q = Quads();
    ASSERT_EQ(q.size(), 4u);
    EXPECT_FLOAT_EQ(q[0].x, 80.0f);
    EXPECT_FLOAT_EQ(q[0].w, 1.0f);
    // The right edge lies inside the rectangle: 100 virtual units become 75, and the line's own
    // width of 1 is taken off, giving 154. The line width itself isn't scaled by 0.75.
    EXPECT_FLOAT_EQ(q[1].x, 80.0f + 75.0f - 1.0f);
    EXPECT_FLOAT_EQ(q[2].h, 1.0f);
    EXPECT_EQ(q[0].material, bed.dc.WhiteMaterial());
    bed.renderer.Clear();
    bed.dc.DrawRect(0, 0, 100, 100, 1.0f, koVec4(1, 0, 0, 0));  // alpha 0
    EXPECT_TRUE(Quads().empty());
}

TEST_F(DeviceContextTest, CursorIsClampedAndWrittenBack) {
    bed.SetScreen(1920, 1080);
    float x = 2000.0f, y = -5.0f;
    bed.dc.SetCursor(7);  // out of range: the arrow
    // The cursor may move into the side bars, so x stops at the screen's right edge and not at
    // virtual 640. The clamped position goes back through the pointers in virtual units, while the
    // quad is drawn at renderer x 640 with a width of 32 * 0.75 = 24.
    bed.dc.DrawCursor(&x, &y, 32.0f);
    EXPECT_NEAR(x, 746.6667f, 1e-3f);  // (640 - 80) / 0.75
    EXPECT_EQ(y, 0.0f);
    auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_NEAR(q[0].x, 640.0f, 1e-3f);
    EXPECT_FLOAT_EQ(q[0].w, 24.0f);
    EXPECT_EQ(q[0].material, bed.dc.CursorMaterial(koDeviceContext::CURSOR_ARROW));
    EXPECT_EQ(q[0].color, koDeviceContext::colorWhite);
}

TEST_F(DeviceContextTest, TransformRotatesAboutItsOriginAndSetsTheClipFlag) {
    // nearly the identity: drawn as is
    koMat3 nearly = mat3_identity;
    // An off-diagonal term this small must still count as the identity, or an untransformed quad
    // would get the clip flag.
    nearly[0][1] = 0.0000005f;
    bed.dc.SetTransformInfo(koVec3(0, 0, 0), nearly);
    bed.dc.DrawMaterial(10, 10, 10, 10, bed.Material("m"), koVec4(1, 1, 1, 1));
    ASSERT_EQ(Quads().size(), 1u);
    EXPECT_FALSE(Quads()[0].clip);

    // a quarter turn about (100, 100) at 16:9
    bed.SetScreen(1920, 1080);
    bed.renderer.Clear();
    const koRotation rot(koVec3(100, 100, 0), koVec3(0, 0, 1), 90.0f);
    bed.dc.SetTransformInfo(koVec3(100, 100, 0), rot.ToMat3());
    bed.dc.DrawMaterial(100, 100, 50, 10, bed.Material("m"), koVec4(1, 1, 1, 1));
    auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(q[0].clip);
    // corner 1 (150, 100) turns to (100, 150) or (100, 50), in renderer units
    EXPECT_NEAR(q[0].corners[1].x, 100.0f * 0.75f + 80.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(q[0].corners[1].y - 100.0f), 50.0f, 1e-3f);
}

TEST_F(DeviceContextTest, RotatedMaterialTurnsAboutItsCentre) {
    // The angle is in radians, unlike the 90 degrees above. Half a turn about the centre (10, 5)
    // carries the top left corner to (20, 10).
    bed.dc.DrawMaterialRotated(0, 0, 20, 10, bed.Material("m"), koVec4(1, 1, 1, 1), 1, 1, 3.14159265f);
    auto q = Quads();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(q[0].clip);
    EXPECT_NEAR(q[0].corners[0].x, 20.0f, 1e-3f);
    EXPECT_NEAR(q[0].corners[0].y, 10.0f, 1e-3f);
}

TEST_F(DeviceContextTest, SplineEffectClamps) {
    // A negative first argument must still switch the effect on; only the active flag is checked,
    // not the clamped value.
    bed.dc.SetRetailSplineEffect(-1.0f, 1000);
    EXPECT_TRUE(bed.dc.SplineEffectActive());
    bed.dc.ClearRetailSplineEffect();
    EXPECT_FALSE(bed.dc.SplineEffectActive());
}

}  // namespace
