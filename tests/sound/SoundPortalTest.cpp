// Sounds heard through the portals between render-world areas: the point a
// sound passes, the path length, and closed doors.

#include "SoundWorldFixture.h"
#include "support/ScriptedRenderWorld.h"
#include "support/SlotOf.h"

namespace {

// Two rooms side by side along x, joined by a 100 x 100 opening at x = 100;
// a third room beyond the second joins it through a door at x = 400.
class SoundPortalTest : public koSoundWorldTest {
protected:
    koScriptedRenderWorld rooms;
    int opening = 0;
    const koSoundShader* shader = nullptr;

    void SetUp() override {
        koSoundWorldTest::SetUp();
        rooms.AddArea(koBounds(koVec3(-100, -300, -100), koVec3(100, 300, 100)));
        rooms.AddArea(koBounds(koVec3(100, -300, -100), koVec3(400, 300, 100)));
        rooms.AddArea(koBounds(koVec3(400, -300, -100), koVec3(700, 300, 100)));
        opening = rooms.AddPortal(0, 1, Square(100.0f));
        rooms.AddPortal(1, 2, Square(400.0f));
        MakeWorld(&rooms);
        // 15 m of range: 590.6 units.
        shader = Shader("t/far", "{ minDistance 1 maxDistance 15 sound/mono.wav }");
    }
    static koWinding Square(float x) {
        koWinding w;
        w.AddPoint(koVec3(x, -50, -50));
        w.AddPoint(koVec3(x, 50, -50));
        w.AddPoint(koVec3(x, 50, 50));
        w.AddPoint(koVec3(x, -50, 50));
        return w;
    }
    koSoundEmitterLocal* Heard(const koVec3& origin, const koSoundShader* s) {
        world->ClearAllSoundEmitters();
        koSoundEmitterLocal* e = Emitter(origin);
        e->StartSound(s, 1, 0.0f, 0, false);
        world->Update();
        return e;
    }
};

constexpr float METRE = 0.0254f;

}  // namespace

TEST_F(SoundPortalTest, SoundPassesTheOpeningOrItsNearestEdge) {
    EXPECT_EQ(world->listenerArea, 0);
    const struct {
        koVec3 origin;
        koVec3 passes;
        float units;
    } cases[] = {
        // The straight line crosses the opening: the path is the straight line.
        {koVec3(300, 100, 0), koVec3(100, 100.0f / 3.0f, 0), sqrtf(300 * 300 + 100 * 100)},
        // It misses: pulled onto the opening's edge at y = 50.
        {koVec3(300, 250, 0), koVec3(100, 50, 0), sqrtf(200 * 200 + 200 * 200) + sqrtf(100 * 100 + 50 * 50)},
    };
    for (const auto& c : cases) {
        koSoundEmitterLocal* e = Heard(c.origin, shader);
        EXPECT_NEAR(e->spatialOrigin.x, c.passes.x, 0.01f);
        EXPECT_NEAR(e->spatialOrigin.y, c.passes.y, 0.01f);
        EXPECT_NEAR(e->spatialOrigin.z, c.passes.z, 0.01f);
        EXPECT_NEAR(e->spatialDistance, c.units * METRE, 0.02f);
        EXPECT_GT(e->Channel(0)->volumeDB, -60.0f);
    }
}

TEST_F(SoundPortalTest, ClosedDoorsAddTheirDistance) {
    const struct {
        int bits;
        float added;
    } cases[] = {
        {0, 0.0f},
        {PORTAL_BLOCK_VIEW, 150.0f},
        {PORTAL_BLOCK_ATTR1, 0.0f},
        {PORTAL_BLOCK_ATTR2, 150.0f},
        {PORTAL_BLOCK_ATTR3, 0.0f},
    };
    const float straight = sqrtf(300 * 300 + 100 * 100);
    for (const auto& c : cases) {
        rooms.SetPortalState(opening, c.bits);
        koSoundEmitterLocal* e = Heard(koVec3(300, 100, 0), shader);
        EXPECT_NEAR(e->spatialDistance, (straight + c.added) * METRE, 0.02f) << c.bits;
    }
    // Beyond the range through the door: the bound stays and the sound is silent.
    Set("s_doorDistanceAdd", "400");
    rooms.SetPortalState(opening, PORTAL_BLOCK_VIEW);
    koSoundEmitterLocal* e = Heard(koVec3(300, 100, 0), shader);
    EXPECT_NEAR(e->spatialDistance, 15.0f, 0.01f);
    EXPECT_LE(e->Channel(0)->volumeDB, -60.0f);
    EXPECT_FLOAT_EQ(e->spatialOrigin.x, 300.0f);
    // A sound that asks for no occlusion keeps the straight distance.
    const koSoundShader* through =
        Shader("t/through", "{ no_occlusion minDistance 1 maxDistance 15 sound/mono.wav }");
    e = Heard(koVec3(300, 100, 0), through);
    EXPECT_GT(e->Channel(0)->volumeDB, -60.0f);
    // Occlusion switched off: no walk at all.
    Set("s_useOcclusion", "0");
    e = Heard(koVec3(300, 100, 0), shader);
    EXPECT_FLOAT_EQ(e->spatialOrigin.x, 300.0f);
    EXPECT_NEAR(e->spatialDistance, e->directDistance, 1e-6f);
}

TEST_F(SoundPortalTest, PathsCrossSeveralPortalsAndKeepTheLastPoint) {
    koSoundEmitterLocal* e = Heard(koVec3(500, 0, 0), shader);
    EXPECT_NEAR(e->spatialOrigin.x, 100.0f, 0.01f);
    EXPECT_NEAR(e->spatialDistance, 500.0f * METRE, 0.02f);
    EXPECT_EQ(e->lastValidArea, 2);
    // A listener outside every area hears nothing.
    koMat3 axis;
    axis.Identity();
    world->PlaceListener(koVec3(-5000, 0, 0), axis, 1);
    EXPECT_EQ(world->listenerArea, -1);
    world->Update();
    EXPECT_FLOAT_EQ(e->Channel(0)->volumeDB, -60.0f);
}

TEST_F(SoundPortalTest, RenderWorldSlotsAndAreaQueries) {
    EXPECT_EQ(SlotOf(&koRenderWorld::InitFromMap), 2);
    EXPECT_EQ(SlotOf(&koRenderWorld::NumSoundPortalsInArea), 36);
    EXPECT_EQ(SlotOf(&koRenderWorld::NumAreas), 49);
    EXPECT_EQ(SlotOf(&koRenderWorld::PointInArea), 50);
    EXPECT_EQ(SlotOf(&koRenderWorld::NumPortalsInArea), 52);
    EXPECT_EQ(SlotOf(&koRenderWorld::GetPortal), 53);
    EXPECT_EQ(SlotOf(&koRenderWorld::CheckAreaForPortalSky), 80);
    EXPECT_EQ(SlotOf(&koRenderWorld::DebugScreenRect), 82);
    EXPECT_EQ(rooms.NumPortalsInArea(1), 2);
    const areaPortal_t p = rooms.GetPortal(1, 0);
    EXPECT_EQ(p.areas[0], 1);
    EXPECT_EQ(p.areas[1], 0);
    EXPECT_EQ(p.portalHandle, opening);
    EXPECT_THROW(rooms.NumPortalsInArea(3), koException);
    EXPECT_THROW(rooms.GetPortal(-1, 0), koException);
    EXPECT_THROW(rooms.GetPortal(0, 1), koException);
}
