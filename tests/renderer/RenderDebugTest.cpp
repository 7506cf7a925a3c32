// Debug shapes of a render world, read back from the back end's queues.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "RenderSystemFixture.h"
#include "library/geometry/Box.h"
#include "library/geometry/Frustum.h"
#include "library/geometry/Sphere.h"
#include "library/geometry/Winding.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/backend/DebugTools.h"

// The angle in degrees between the head points of an arrow. It is a global variable, so the
// fixture sets it before and after each test.
extern koCVar r_debugArrowStep;

namespace {

const koVec4 red(1, 0, 0, 1);

class RenderDebugTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        // Each test gets a new world, but the debug queues lie outside it and outlive it. That is
        // why they are emptied both before and after a test.
        world = std::make_unique<koRenderWorldLocal>();
        ClearAll();
        r_debugArrowStep.SetInteger(120);
    }
    void TearDown() override {
        ClearAll();
        r_debugArrowStep.SetInteger(120);
        world.reset();
        koRenderSystemTest::TearDown();
    }
    // A time of 0 empties the queues whatever life time the entries were given.
    static void ClearAll() {
        RB_ClearDebugLines(0);
        RB_ClearDebugText(0);
        RB_ClearDebugPolygons(0);
    }
    // Copies the records before clearing, because RB_GetDebugLine points into the queue. Taking
    // the lines also means that the next call returns just what was drawn since.
    static std::vector<debugLineRec_t> TakeLines() {
        std::vector<debugLineRec_t> lines;
        for (int i = 0; i < RB_NumDebugLines(); i++) {
            lines.push_back(*RB_GetDebugLine(i));
        }
        RB_ClearDebugLines(0);
        return lines;
    }
    // Every line ends where the next one starts, the last closing on the first.
    static void ExpectClosedLoop(const std::vector<debugLineRec_t>& lines) {
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_TRUE(lines[i].end.Compare(lines[(i + 1) % lines.size()].start, 1e-4f)) << "line " << i;
        }
    }
    std::unique_ptr<koRenderWorldLocal> world;
};

// The number of head points is 360 / step rounded up: 120 gives 3, 100 gives 4 and 11 gives 33.
// Steps of 10 or less draw the shaft alone.
TEST_F(RenderDebugTest, ArrowHeadFollowsTheStepWithoutOverflowing) {
    const struct {
        int step;
        size_t lines;  // the shaft and two lines per head direction
    } cases[] = {
        {120, 1 + 2 * 3}, {0, 1},           {10, 1}, {11, 1 + 2 * 33},    {90, 1 + 2 * 4},
        {100, 1 + 2 * 4}, {120, 1 + 2 * 3}, {-5, 1}, {100000, 1 + 2 * 3},  // out of range: clamped to 0 and
                                                                           // 120
    };
    const koVec3 start(0, 0, 0), end(100, 0, 0);
    for (const auto& c : cases) {
        r_debugArrowStep.SetInteger(c.step);
        world->DebugArrow(red, start, end, 8, 0);
        const std::vector<debugLineRec_t> lines = TakeLines();
        ASSERT_EQ(lines.size(), c.lines) << "step " << c.step;
        EXPECT_EQ(lines[0].start, start);
        EXPECT_EQ(lines[0].end, end);
        // Both lines of a head direction start at a head point, so this check covers each line
        // after the shaft.
        for (size_t i = 1; i < lines.size(); i++) {
            // head points sit 8 back from the tip, 4 out from the shaft
            const koVec3& p = lines[i].start;
            EXPECT_NEAR(p.x, 92.0f, 1e-4f);
            EXPECT_NEAR(std::sqrt(p.y * p.y + p.z * p.z), 4.0f, 1e-4f);
            EXPECT_FALSE(lines[i].depthTested);
        }
        // The odd lines run from a head point to the tip. The even ones are left out here because
        // they end elsewhere.
        for (size_t i = 1; i < lines.size(); i += 2) {
            EXPECT_EQ(lines[i].end, end) << "step " << c.step;
        }
    }
}

TEST_F(RenderDebugTest, CirclesWindingsAndSpheres) {
    // A step count of zero or less draws nothing and must not divide by it.
    world->DebugCircle(red, koVec3(0, 0, 0), koVec3(0, 0, 5), 10.0f, 0, 0, true);
    world->DebugCircle(red, koVec3(0, 0, 0), koVec3(0, 0, 5), 10.0f, -3, 0, true);
    EXPECT_TRUE(TakeLines().empty());

    const koVec3 origin(5, 6, 7);
    // The direction has length 5, yet the radius stays 10, so the length of the direction must not
    // enter the result.
    world->DebugCircle(red, origin, koVec3(0, 0, 5), 10.0f, 4, 0, true);
    std::vector<debugLineRec_t> lines = TakeLines();
    ASSERT_EQ(lines.size(), 4u);
    ExpectClosedLoop(lines);
    for (const debugLineRec_t& l : lines) {
        EXPECT_NEAR((l.start - origin).Length(), 10.0f, 1e-4f);
        EXPECT_NEAR(l.start.z, 7.0f, 1e-4f);  // in the plane across dir
        EXPECT_TRUE(l.depthTested);
    }

    // A single point has no edge, so nothing is drawn.
    koWinding w;
    w.AddPoint(koVec3(1, 0, 0));
    world->DebugWinding(red, w, origin, mat3_identity, 0, false);
    EXPECT_TRUE(TakeLines().empty());
    w.AddPoint(koVec3(0, 1, 0));
    w.AddPoint(koVec3(0, 0, 1));
    koMat3 axis(koVec3(0, 1, 0), koVec3(-1, 0, 0), koVec3(0, 0, 1));  // a quarter turn
    world->DebugWinding(red, w, origin, axis, 0, false);
    lines = TakeLines();
    ASSERT_EQ(lines.size(), 3u);
    ExpectClosedLoop(lines);
    EXPECT_TRUE(lines[1].start.Compare(koVec3(5, 7, 7), 1e-5f));
    EXPECT_TRUE(lines[1].end.Compare(koVec3(4, 6, 7), 1e-5f));

    world->DebugSphere(red, koSphere(origin, 3.0f), 0, false);
    lines = TakeLines();
    EXPECT_EQ(lines.size(), 24u * 24u * 2u);
    // The ends lie on the sphere, while the lines between them are chords that pass slightly
    // inside.
    for (const debugLineRec_t& l : lines) {
        ASSERT_NEAR((l.start - origin).Length(), 3.0f, 1e-4f);
        ASSERT_NEAR((l.end - origin).Length(), 3.0f, 1e-4f);
    }
}

TEST_F(RenderDebugTest, BoxesBoundsFrustumsAndCones) {
    const koBounds bounds(koVec3(-1, -2, -3), koVec3(1, 2, 3));
    const koVec3 origin(10, 0, 0);
    world->DebugBounds(red, bounds, origin, 0);
    const std::vector<debugLineRec_t> fromBounds = TakeLines();
    ASSERT_EQ(fromBounds.size(), 12u);
    // The box measures 2 x 4 x 6 with four edges of each length, 48 in total. A count of 12 alone
    // would not notice one edge drawn twice and another missing.
    float total = 0.0f;
    for (const debugLineRec_t& l : fromBounds) {
        total += (l.end - l.start).Length();
    }
    EXPECT_FLOAT_EQ(total, 4 * (2.0f + 4.0f + 6.0f));  // every edge once

    // the interface's five-argument form goes through DebugBox
    static_cast<koRenderWorld*>(world.get())->DebugBounds(red, bounds, origin, 0, true);
    const std::vector<debugLineRec_t> fromBox = TakeLines();
    ASSERT_EQ(fromBox.size(), 12u);
    for (const debugLineRec_t& a : fromBox) {
        bool found = false;
        for (const debugLineRec_t& b : fromBounds) {
            // The two forms may list the edges in another order or direction, so a match either
            // way round is accepted.
            found |= (a.start == b.start && a.end == b.end) || (a.start == b.end && a.end == b.start);
        }
        EXPECT_TRUE(found) << a.start.ToString() << " - " << a.end.ToString();
    }

    // Cleared bounds are inside out, with no box to draw, and must be skipped.
    koBounds inverted;
    inverted.Clear();
    world->DebugBounds(red, inverted, origin, 0);
    EXPECT_TRUE(TakeLines().empty());

    koFrustum frustum;
    frustum.SetOrigin(koVec3(0, 0, 0));
    frustum.SetAxis(mat3_identity);
    // With the near distance at 0 there are 4 far edges and 4 sides.
    frustum.SetSize(0.0f, 100.0f, 50.0f, 50.0f);
    world->DebugFrustum(red, frustum, true, 0);
    EXPECT_EQ(TakeLines().size(), 8u);  // no near rectangle
    // A near distance above 0 adds the near rectangle, 8 + 4 = 12. Asking for the lines to the
    // origin adds 4 more.
    frustum.SetSize(10.0f, 100.0f, 50.0f, 50.0f);
    world->DebugFrustum(red, frustum, false, 0);
    EXPECT_EQ(TakeLines().size(), 12u);
    world->DebugFrustum(red, frustum, true, 0);
    EXPECT_EQ(TakeLines().size(), 16u);

    // The third radius-like arguments differ: 0 at the apex gives a pointed cone with 2 lines for
    // each of 18 steps, a ring piece and a side.
    world->DebugCone(red, koVec3(0, 0, 0), koVec3(0, 0, 30), 0.0f, 5.0f, 0);
    std::vector<debugLineRec_t> cone = TakeLines();
    ASSERT_EQ(cone.size(), 18u * 2u);
    for (size_t i = 0; i < cone.size(); i += 2) {
        EXPECT_NEAR(cone[i].end.z, 30.0f, 1e-4f);
        EXPECT_EQ(cone[i + 1].end, koVec3(0, 0, 0));  // back to the apex
    }
    // A radius at the apex end adds a second ring, hence 3 lines for each step.
    world->DebugCone(red, koVec3(0, 0, 0), koVec3(0, 0, 30), 2.0f, 5.0f, 0);
    EXPECT_EQ(TakeLines().size(), 18u * 3u);
}

TEST_F(RenderDebugTest, AxisArrowsAndScreenRect) {
    world->DebugAxis(koVec3(1, 1, 1), mat3_identity);
    std::vector<debugLineRec_t> lines = TakeLines();
    // Six arrows, each a shaft plus 2 * 3 head lines at the step of 120 set in SetUp. The shafts
    // therefore sit at every seventh line.
    ASSERT_EQ(lines.size(), 6u * 7u);
    const koVec4 colors[3] = {koVec4(1, 1, 1, 1), koVec4(0, 1, 0, 1), koVec4(0, 0, 1, 1)};
    for (int arrow = 0; arrow < 6; arrow++) {
        const debugLineRec_t& shaft = lines[arrow * 7];
        // Consecutive arrows belong to the same axis in pairs, so arrows 0 and 1 share a colour,
        // then 2 and 3, then 4 and 5.
        EXPECT_EQ(shaft.color, colors[arrow / 2]);
        EXPECT_EQ(shaft.start, koVec3(1, 1, 1));
        EXPECT_FLOAT_EQ((shaft.end - shaft.start).Length(), 20.0f);
    }
    EXPECT_EQ(lines[2 * 7].end, koVec3(1, 21, 1));

    viewDef_s view = {};
    // A field of 90 degrees has a half-width equal to the distance, so at 4 units the view reaches
    // from -4 to 4. With y pointing left, pixel 0 lies at y = 4 and pixel 320 of 640 at y = 0.
    view.renderView.fovX = 90.0f;
    view.renderView.fovY = 90.0f;
    view.renderView.viewOrigin.Set(0, 0, 0);
    view.renderView.viewAxis.Identity();
    view.viewport.x1 = view.viewport.y1 = 0;
    view.viewport.x2 = 640;
    view.viewport.y2 = 480;
    koScreenRect rect;
    rect.x1 = 0, rect.y1 = 0, rect.x2 = 320, rect.y2 = 480;
    world->DebugScreenRect(red, rect, &view, 5000);
    lines = TakeLines();
    ASSERT_EQ(lines.size(), 4u);
    ExpectClosedLoop(lines);
    // just beyond the near plane (3 + 1), left edge of the view to its centre
    EXPECT_TRUE(lines[0].start.Compare(koVec3(4, 4, -4), 1e-4f)) << lines[0].start.ToString();
    EXPECT_TRUE(lines[1].start.Compare(koVec3(4, 0, -4), 1e-4f)) << lines[1].start.ToString();
    EXPECT_TRUE(lines[2].start.Compare(koVec3(4, 0, 4), 1e-4f)) << lines[2].start.ToString();
    EXPECT_EQ(lines[0].expireTime, 0);  // the life time asked for is not used
}

TEST_F(RenderDebugTest, ClearsAndTexts) {
    koWinding w;
    w.AddPoint(koVec3(0, 0, 0));
    w.AddPoint(koVec3(1, 0, 0));
    w.AddPoint(koVec3(0, 1, 0));
    // The two lines differ in life time, 0 and 100, so that a clear at time 50 can tell them
    // apart.
    world->DebugLine(red, koVec3(0, 0, 0), koVec3(1, 1, 1), 0, true);
    world->DebugLine(red, koVec3(0, 0, 0), koVec3(2, 2, 2), 100, true);
    world->DrawText("hi", koVec3(1, 2, 3), 0.5f, red, mat3_identity, 2, 100, false);
    world->DebugPolygon(red, w, 0, true);
    ASSERT_EQ(RB_NumDebugText(), 1);
    EXPECT_STREQ(RB_GetDebugText(0)->text.c_str(), "hi");
    EXPECT_EQ(RB_GetDebugText(0)->align, 2);
    ASSERT_EQ(RB_NumDebugPolygons(), 1);
    EXPECT_EQ(RB_GetDebugPolygon(0)->winding.GetNumPoints(), 3);

    world->DebugClearLines(50);  // the line that lasts 100 and the text stay
    ASSERT_EQ(RB_NumDebugLines(), 1);
    EXPECT_EQ(RB_GetDebugLine(0)->end, koVec3(2, 2, 2));
    EXPECT_EQ(RB_NumDebugText(), 1);

    world->DebugClear(50);  // everything but the polygons, whatever the time
    EXPECT_EQ(RB_NumDebugLines(), 0);
    EXPECT_EQ(RB_NumDebugText(), 0);
    EXPECT_EQ(RB_NumDebugPolygons(), 1);
    // Polygons have to be cleared by their own call, since DebugClear leaves them alone.
    world->DebugClearPolygons(0);
    EXPECT_EQ(RB_NumDebugPolygons(), 0);
}

// A length of 0 measures the whole text, and one beyond its end stops at the end. From "AB" at 39
// and "A" at 18, B is 21 wide, and "A B" at 55 leaves 16 for the space. Tab and line end add no
// width, and null counts as empty.
TEST_F(RenderDebugTest, DrawTextLength) {
    const struct {
        const char* text;
        float scale;
        int len;
        float width;
    } cases[] = {
        {"AB", 1.0f, 0, 39.0f},     {"AB", 2.0f, 0, 78.0f}, {"AB", 1.0f, 1, 18.0f},   {"A B", 1.0f, 0, 55.0f},
        {"A\tB\n", 1.0f, 0, 39.0f}, {"", 1.0f, 0, 0.0f},    {nullptr, 1.0f, 0, 0.0f}, {"AB", 1.0f, 10, 39.0f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(world->DrawTextLength(c.text, c.scale, c.len), c.width)
            << (c.text ? c.text : "(null)") << " " << c.len;
    }
}

}  // namespace
