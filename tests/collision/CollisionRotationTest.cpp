// Turning points and boxes in the room: the steps of long rotations, the
// fraction of the requested angle, and agreement with a fine sweep of
// position tests.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "collision/CollisionFixture.h"
#include "collision/CollisionTraceWork.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Rotation.h"

namespace {

const koMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
const koVec3 origin(0, 0, 0);

class CollisionRotationTest : public koCollisionTest {
protected:
    std::unique_ptr<koMapFile> map;

    void SetUp() override {
        koCollisionTest::SetUp();
        PutFixture("maps/test/room.map");
        PutFixture("maps/test/room.proc");
        map = ParseMap("maps/test/room.map");
        cm.LoadMap(map.get(), false);
        services.common.printed.clear();
    }

    trace_s Turn(const koVec3& start, const koRotation& rotation, const koTraceModel* trm,
                 const koMat3& trmAxis = identity) {
        trace_s t;
        cm.Rotation(&t, start, rotation, trm, trmAxis, CONTENTS_SOLID_BIT, nullptr, origin, identity);
        return t;
    }
};

// A point circling 100 units about (50.25, 128): the wall at x = 0 (skin at
// 0.25) is first reached 202.5 degrees on turning positively and 37.5 degrees
// on turning negatively.
TEST_F(CollisionRotationTest, LongRotationsAreCutIntoSteps) {
    const koVec3 centre(50.25f, 128, 32);
    const float phase = 82.5f * koMath::M_DEG2RAD;
    const koVec3 start = centre + koVec3(std::cos(phase), std::sin(phase), 0) * 100.0f;
    const struct {
        float angle;
        float fraction;
    } cases[] = {
        {90, 1},
        {179, 1},
        {180, 1},
        {270, 0.75f},
        {360, 202.5f / 360},
        {1000, 202.5f / 1000},
        {-30, 1},
        {-400, 37.5f / 400},
        {-180, 37.5f / 180},
    };
    for (const auto& c : cases) {
        const koRotation rotation(centre, koVec3(0, 0, 1), c.angle);
        const trace_s t = Turn(start, rotation, nullptr, koMat3(0, 1, 0, -1, 0, 0, 0, 0, 1));
        EXPECT_NEAR(t.fraction, c.fraction, 2e-4f) << c.angle;
        EXPECT_EQ(t.endAxis, identity) << "a point does not turn";
        koVec3 expected = start;
        const float turned = std::fabs(c.angle) >= 360 && t.fraction == 1.0f ? 0.0f : c.angle * t.fraction;
        koRotation(centre, koVec3(0, 0, 1), turned).RotatePoint(expected);
        EXPECT_LT((t.endPosition - expected).Length(), 0.02f) << c.angle;
        if (t.fraction < 1.0f) {
            EXPECT_NEAR(t.endPosition.x, 0.25f, 0.02f) << c.angle;
            EXPECT_EQ(t.contact.type, CONTACT_TRM_VERTEX) << c.angle;
            EXPECT_EQ(t.contact.normal, koVec3(1, 0, 0)) << c.angle;
        } else {
            EXPECT_EQ(t.contact.type, CONTACT_NONE) << c.angle;
        }
    }
}

// A bar turning about its own centre near the wall at y = 0, against the
// first overlap in a sweep of 0.01 degrees of the same bar moved the skin's
// width towards the wall.
TEST_F(CollisionRotationTest, BoxAgreesWithAFineSweep) {
    koTraceModel bar;
    bar.SetupBox(koBounds(koVec3(-60, -2, -8), koVec3(60, 2, 8)));
    const koVec3 centre(128, 40, 32);
    const float angles[] = {179, 180, 270, 360, 1000, -400};
    for (const float angle : angles) {
        const koRotation rotation(centre, koVec3(0, 0, 1), angle);
        const trace_s t = Turn(centre, rotation, &bar);
        ASSERT_LT(t.fraction, 1.0f) << angle;
        const float reached = std::fabs(angle * t.fraction);

        const float sign = angle < 0 ? -1.0f : 1.0f;
        float swept = -1.0f;
        for (int i = 0; i <= 36000; i++) {
            const float a = i * 0.01f;
            const koMat3 axis = koRotation(origin, koVec3(0, 0, 1), sign * a).ToMat3();
            if (cm.Contents(centre - koVec3(0, 0.25f, 0), &bar, axis, CONTENTS_SOLID_BIT, nullptr, origin,
                            identity) != 0) {
                swept = a;
                break;
            }
        }
        ASSERT_GE(swept, 0.0f);
        EXPECT_NEAR(reached, swept, 0.02f) << angle;
        EXPECT_LT(std::fabs(t.contact.normal * koVec3(0, 1, 0) - 1.0f), 1e-3f) << angle;
        EXPECT_EQ(t.endAxis, koRotation(origin, koVec3(0, 0, 1), angle * t.fraction).ToMat3());
    }
    // A free turn returns the start after a full turn.
    const trace_s free =
        Turn(koVec3(128, 128, 32), koRotation(koVec3(128, 128, 32), koVec3(0, 0, 1), 1000), &bar);
    EXPECT_EQ(free.fraction, 1.0f);
    EXPECT_LT((free.endPosition - koVec3(128, 128, 32)).Length(), 1e-3f);
}

TEST(CollisionRotationSolverTest, HalfAngleTangentsAndArcBounds) {
    // The arc bounds take their radius from the table-seeded square root,
    // whose table the library start-up fills; a test run on its own has had
    // no start-up.
    koMath::Init();
    const struct {
        float tanHalf;
        koVec3 expected;
    } turns[] = {{1, koVec3(0, -1, 0)}, {-1, koVec3(0, 1, 0)}, {0, koVec3(1, 0, 0)}};
    for (const auto& c : turns) {
        koVec3 p(1, 0, 0);
        CM_RotatePoint(p, origin, koVec3(0, 0, 1), c.tanHalf);
        EXPECT_LT((p - c.expected).Length(), 1e-6f) << c.tanHalf;
    }
    // A quarter arc from +x to -y reaches neither extreme beyond its ends; a
    // half arc passes the -y extreme.
    koBounds b;
    collisionModelManagerLocal.BoundsForRotation(origin, koVec3(0, 0, 1), koVec3(10, 0, 0), koVec3(0, -10, 0),
                                                 b);
    EXPECT_EQ(b[0], koVec3(-1, -11, -1));
    EXPECT_EQ(b[1], koVec3(11, 1, 1));
    collisionModelManagerLocal.BoundsForRotation(origin, koVec3(0, 0, 1), koVec3(10, 0, 0), koVec3(-10, 0, 0),
                                                 b);
    EXPECT_EQ(b[0], koVec3(-11, -11, -1));
    EXPECT_EQ(b[1], koVec3(11, 1, 1));
    // A point on the axis keeps bounds of the point grown by 1.
    collisionModelManagerLocal.BoundsForRotation(origin, koVec3(0, 0, 1), origin, origin, b);
    EXPECT_EQ(b[0], koVec3(-1, -1, -1));
    EXPECT_EQ(b[1], koVec3(1, 1, 1));
}

}  // namespace

// Boxes turning about their own centres beside blocks standing on a floor:
// the contact comes before the first overlap of a sweep of position tests,
// and not long before it. The first turns a vertical box edge parallel to a
// vertical block edge at the start (the lines meet again later); the second
// turns an edge almost along a block's top edge.
TEST_F(CollisionRotationTest, EdgesMeetingBlockEdgesStopTheTurn) {
    std::ostringstream map;
    map << "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    const struct {
        float mins[3];
        float maxs[3];
    } blocks[] = {{{1432, 3864, 0}, {1496, 3912, 80}},
                  {{3992, 4120, 0}, {4048, 4168, 104}},
                  {{3840, 3840, -16}, {4224, 4224, 0}}};
    for (const auto& b : blocks) {
        map << Box(b.mins, b.maxs);
    }
    map << "}\n";
    fs.Put("maps/blocks.map", map.str());
    std::unique_ptr<koMapFile> blockMap = ParseMap("maps/blocks.map");
    cm.LoadMap(blockMap.get(), true);

    koTraceModel box;
    box.SetupBox(koBounds(koVec3(-16, -16, -32), koVec3(16, 16, 32)));
    const struct {
        koVec3 start;
        koVec3 axis;
    } cases[] = {
        {koVec3(1515.265869f, 3852.280273f, 62.311516f), koVec3(-0.901822f, 0.135484f, -0.410319f)},
        {koVec3(4049.733887f, 4185.481445f, 82.155670f), koVec3(-0.291041f, 0.668971f, -0.683940f)},
    };
    for (const auto& c : cases) {
        koVec3 axis = c.axis;
        axis.Normalize();
        const trace_s t = Turn(c.start, koRotation(c.start, axis, 60), &box);
        float overlap = -1.0f;
        for (int i = 0; i <= 1200; i++) {
            const float a = i * 0.05f;
            if (cm.Contents(c.start, &box, koRotation(origin, axis, a).ToMat3(), CONTENTS_SOLID_BIT, nullptr,
                            origin, identity) != 0) {
                overlap = a;
                break;
            }
        }
        ASSERT_GT(overlap, 0.0f);
        EXPECT_LT(t.fraction * 60, overlap) << c.start.ToString();
        EXPECT_GT(t.fraction * 60, overlap - 4.0f) << c.start.ToString();
        EXPECT_EQ(t.contact.type, CONTACT_EDGE) << c.start.ToString();
    }
}

// The solvers on a point or edge turning about z through the origin, where
// the rotation frame is the world's.
TEST(CollisionRotationSolverTest, RootsAndEdgeBounds) {
    koMath::Init();
    static cm_traceWork_s tw;
    tw.rotationOrigin = origin;
    tw.rotationAxis.Set(0, 0, 1);
    tw.rotationMatrix = identity;
    koCollisionModelManagerLocal& cm = collisionModelManagerLocal;
    const float r = 1.0f / std::sqrt(2.0f);
    const struct {
        const char* what;
        koVec3 normal;
        float d;
        float angle;
        float minTan;
        int result;
        float tanHalf;
    } planes[] = {
        // (10, 0, 0) turning positively heads for -y and reaches y = -5 at 30 degrees.
        {"reaches", koVec3(0, 1, 0), 5, 90, 0, 1, std::tan(15 * koMath::M_DEG2RAD)},
        {"mirrored", koVec3(0, -1, 0), 5, -90, 0, 1, -std::tan(15 * koMath::M_DEG2RAD)},
        {"never reaches", koVec3(0, 1, 0), 20, 90, 0, 0, 1},
        {"beyond the step", koVec3(0, 1, 0), 5, 20, 0, 1, std::tan(10 * koMath::M_DEG2RAD)},
        // Starting on the plane, the point meets it again a quarter turn on.
        {"second meeting", koVec3(r, r, 0), -10 * r, -179, 0.5f, 1, -1},
    };
    for (const auto& c : planes) {
        tw.angle = c.angle;
        tw.maxTan = std::fabs(std::tan(c.angle * koMath::PI / 360.0f));
        koPlane plane;
        plane.SetNormal(c.normal);
        plane.SetD(c.d);
        float t = 99;
        EXPECT_EQ(cm.RotatePointThroughPlane(&tw, koVec3(10, 0, 0), plane, c.angle, c.minTan, t), c.result)
            << c.what;
        if (c.result != 0) {
            EXPECT_NEAR(t, c.tanHalf, 1e-4f) << c.what;
        }
    }

    tw.angle = 90;
    tw.maxTan = 1;
    const struct {
        const char* what;
        koVec3 from;
        koVec3 to;
        int result;
    } edges[] = {
        {"crossing", koVec3(4, 0, -1), koVec3(6, 0, 1), 1},
        {"beyond the turning edge", koVec3(4, 3, -1), koVec3(6, 3, 1), 0},
        {"beyond the model edge", koVec3(2, 0, -3), koVec3(4, 0, -1), 0},
        {"parallel", koVec3(6, -1, 0), koVec3(6, 1, 0), 0},
    };
    for (const auto& c : edges) {
        koVec3 point, normal;
        EXPECT_EQ(cm.CollisionBetweenEdgeBounds(&tw, koVec3(5, -1, 0), koVec3(5, 1, 0), c.from, c.to, 0,
                                                point, normal),
                  c.result)
            << c.what;
        if (c.result != 0) {
            EXPECT_LT((point - koVec3(5, 0, 0)).Length(), 1e-5f) << c.what;
        }
    }

    // An edge along z at x = 5 moves towards -y. Seen along the motion, an
    // edge crossing it meets it, wherever the two come closest; an edge
    // along the motion is a point so seen, and meets it where the lines
    // cross.
    const struct {
        const char* what;
        koVec3 from;
        koVec3 to;
        int result;
        koVec3 contact;
    } seen[] = {
        {"crossing as seen", koVec3(4, 5, 0.8f), koVec3(6, 25, 1), 1, koVec3(5, 0, 0.9f)},
        {"beside as seen", koVec3(4, 5, 1.2f), koVec3(6, 25, 1.4f), 0, koVec3()},
        {"along the motion", koVec3(5, -1, 0), koVec3(5, 1, 0), 1, koVec3(5, 0, 0)},
        {"along the motion, beside", koVec3(5, -1, 2), koVec3(5, 1, 2), 0, koVec3()},
    };
    for (const auto& c : seen) {
        koVec3 point, normal;
        EXPECT_EQ(cm.CollisionBetweenEdgeBounds(&tw, koVec3(5, 0, -1), koVec3(5, 0, 1), c.from, c.to, 0,
                                                point, normal),
                  c.result)
            << c.what;
        if (c.result != 0) {
            EXPECT_LT((point - c.contact).Length(), 1e-4f) << c.what;
        }
    }
}
