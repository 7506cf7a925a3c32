// Area references of entities and lights in a world of two rooms joined by
// one portal at x = 100, fog portals, freeing and rebuilding what is derived
// from definitions, and the two console commands over it.
#include <gtest/gtest.h>

#include <string>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "framework/SessionLocal.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "support/SessionStandIns.h"

// Each test runs on a freshly loaded map and goes through the real world interface: adding an
// entity or light definition builds its derived data at once, and the test then reads the
// resulting reference lists, portal links or printed text directly from the world's tables.
// Printed text is compared as a whole, so the recorded output is cleared before the step being
// checked. Console variables, the demo pointer and the primary world are globals shared with other
// tests, which is why the fixture puts them back before it frees the world.
extern koCVar r_useLightPortalFlow;

namespace {

// The callback only has to exist and report no change, so the bounds given in the definition
// decide which areas are referenced.
bool NoCallback(renderEntity_s*, const renderView_s*) {
    return false;
}

// A GUI that tells when it is deleted.
class koWatchedGui : public koRecordingUserInterface {
public:
    explicit koWatchedGui(bool* deleted) : koRecordingUserInterface("watched", nullptr), deleted(deleted) {}
    ~koWatchedGui() override { *deleted = true; }
    // Points at a flag owned by the test, which must outlive the GUI because the destructor writes
    // through it.
    bool* deleted;
};

class LightRefsTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        fs.Put("materials/fog.mtr",
               "lights/fog\n{\n\tfogLight\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "lights/fogNoPortal\n{\n\tfogLight\n\tnoPortalFog\n\t{\n\t\tmap\t_white\n\t}\n}\n");
        koRenderSystemTest::SetUp();
        // The map has to be in place before InitFromMap looks for it below.
        fs.Put("maps/rooms.proc", twoRoomsProc);
        world = static_cast<koRenderWorldLocal*>(tr.AllocRenderWorld());
        ASSERT_TRUE(world->InitFromMap("maps/rooms"));
        // the reference log stays quiet unless a test asks for it
        s_lightRefLogCount = 16;
        // Drops whatever loading printed, so a test can compare the entire output with what its
        // own calls produce.
        services.common.Clear();
    }

    void TearDown() override {
        // These are globals, so they are restored here too: a test that stops at a failed
        // assertion would otherwise pass its settings on to the next one.
        sessLocal.playbackDemo = nullptr;
        r_showUpdates.SetBool(false);
        r_useLightPortalFlow.SetBool(true);
        // Cleared before the world is freed, so the render system is not left pointing at a
        // deleted world.
        tr.primaryWorld = nullptr;
        tr.FreeRenderWorld(world);
        koRenderSystemTest::TearDown();
    }

    // Counts by following the owner's chain, which gives the number of areas one entity or light
    // is in. A null list counts as 0, so freed derived data can be passed as well.
    static int Refs(const areaRef_t* ref) {
        int count = 0;
        for (; ref; ref = ref->nextOfOwner) {
            count++;
        }
        return count;
    }

    // A callback entity standing at the origin with the given bounds.
    int CallbackEntity(const koBounds& bounds) {
        renderEntity_s re = {};
        re.callback = NoCallback;
        re.axis.Identity();
        re.bounds = bounds;
        return world->AddEntityDef(&re);
    }

    // Adds a white-to-orange tinted point light whose box reaches `radius` to each side of
    // `origin`; x = 150 with radius 80 spans 70 to 230. Without a material the definition carries
    // null, and the renderer picks its default point light shader, as the log test shows.
    int PointLight(const koVec3& origin, const koVec3& radius, const char* material = nullptr) {
        renderLight_s rl = {};
        rl.axis.Identity();
        rl.origin = origin;
        rl.pointLight = true;
        rl.lightRadius = radius;
        rl.shaderParms[0] = 1.0f;
        rl.shaderParms[1] = 0.8f;
        rl.shaderParms[2] = 0.6f;
        rl.material = material ? Material(material) : nullptr;
        return world->AddLightDef(&rl);
    }

    koRenderWorldLocal* world = nullptr;
};

TEST_F(LightRefsTest, EntitiesAreReferencedWhereTheirBoundsReach) {
    // x from 20 to 40 stays on the near side of the portal plane at 100, while 90 to 110 in the
    // next line straddles it and so needs two references.
    const int inA = CallbackEntity(koBounds(koVec3(20, 20, 20), koVec3(40, 40, 40)));
    const int across = CallbackEntity(koBounds(koVec3(90, 20, 20), koVec3(110, 40, 40)));
    koBounds cleared;
    // Cleared bounds are inside out and contain no point, so no area can be reached.
    cleared.Clear();
    const int nowhere = CallbackEntity(cleared);
    EXPECT_EQ(Refs(world->entityDefs[inA]->areaRefs), 1);
    EXPECT_EQ(world->entityDefs[inA]->areaRefs->area, &world->portalAreas[0]);
    EXPECT_EQ(Refs(world->entityDefs[across]->areaRefs), 2);
    EXPECT_EQ(Refs(world->entityDefs[nowhere]->areaRefs), 0);
    // a callback entity without a model is given the default one
    EXPECT_EQ(world->entityDefs[nowhere]->parms.model, renderModelManager->DefaultModel());
}

TEST_F(LightRefsTest, BigReferencesAreReportedOnlyWhenAsked) {
    for (const bool show : {false, true}) {
        r_showUpdates.SetBool(show);
        services.common.Clear();
        // The first printed number is the size along x: 1000 + 1000 = 2000 here, and twice the
        // radius of 600 = 1200 for the light. The second is 5 + 5 = 10 and 10 + 10 = 20.
        CallbackEntity(koBounds(koVec3(-1000, -5, 0), koVec3(1000, 5, 10)));
        PointLight(koVec3(150, 50, 50), koVec3(600, 10, 10));
        EXPECT_EQ(services.common.printed,
                  show ? "big entityRef: 2000.000000,10.000000\nbig lightRef: 1200.000000,20.000000\n" : "")
            << show;
    }
}

TEST_F(LightRefsTest, LightsAreReferencedThroughTheirVolumeOrTheirPortals) {
    // The box spans x 70 to 230 and so crosses into area 0, though the origin lies in area 1.
    const int both = PointLight(koVec3(150, 50, 60), koVec3(80, 80, 80));
    EXPECT_EQ(world->lightDefs[both]->areaNum, 1);
    EXPECT_EQ(Refs(world->lightDefs[both]->areaRefs), 2);

    // this light's box crosses x = 100 away from the portal: with a
    // precomputed shadow model its light only flows where portals let it
    renderLight_s rl = {};
    rl.axis.Identity();
    // With radius 80 the box covers y 120 to 280. It still crosses x = 100, so the volume alone
    // gives two references, but flow through the portal leaves only the light's own area.
    rl.origin.Set(150, 200, 60);
    rl.pointLight = true;
    rl.lightRadius.Set(80, 80, 80);
    rl.prelightModel = renderModelManager->DefaultModel();
    for (const bool flow : {true, false}) {
        r_useLightPortalFlow.SetBool(flow);
        // The setting is read while references are built, so each pass adds a new light instead of
        // looking again at the old one.
        const int handle = world->AddLightDef(&rl);
        EXPECT_EQ(Refs(world->lightDefs[handle]->areaRefs), flow ? 1 : 2) << flow;
    }
}

TEST_F(LightRefsTest, OnlyTheFirstSixteenReferencePassesArePrinted) {
    services.common.developer = false;
    // One pass short of the limit of 16: the first light below is still logged and uses up the
    // last place, the second stays silent.
    s_lightRefLogCount = 15;
    PointLight(koVec3(150, 50, 60), koVec3(80, 80, 80));
    EXPECT_EQ(services.common.printed,
              "LightRefs: index=0 area=1 numAreas=2 frustumVerts=24 refs=2 shader='lights/defaultpointlight' "
              "point=1 radius=(80.0 80.0 80.0) origin=(150.0 50.0 60.0)\n");
    services.common.Clear();
    PointLight(koVec3(150, 50, 60), koVec3(80, 80, 80));
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(LightRefsTest, AVolumeOfMoreThanFortyPointsIsAnError) {
    koRenderLightLocal light;
    light.world = world;
    light.frustumTris = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(light.frustumTris, 41);
    // One point past the limit. Only the count is set; the positions are left unfilled.
    light.frustumTris->numVerts = 41;
    EXPECT_THROW(R_CreateLightRefs(&light), koException);
    EXPECT_EQ(services.common.errors.back(), "R_CreateLightRefs: 41 points in frustumTris!");
    // This light was never entered in the world's table, so teardown would not find it and its
    // triangles are freed by hand.
    R_FreeLightDefFrustum(&light);
}

TEST_F(LightRefsTest, FogLightsCloseThePortalsTheyCover) {
    const struct {
        const char* material;
        float radius;
        bool fogs;
    } cases[] = {
        {"lights/fog", 60.0f, true},
        {"lights/fog", 20.0f, false},  // covers only part of the portal
        {"lights/fogNoPortal", 60.0f, false},
        {nullptr, 60.0f, false},
    };
    interAreaPortal_s* portal = &world->interAreaPortals[0];
    for (const auto& c : cases) {
        // Centred on the portal plane, so only the radius decides the cover: 60 reaches from -10
        // to 110 in y and z, 20 only from 30 to 70.
        const int handle = PointLight(koVec3(100, 50, 50), koVec3(c.radius, c.radius, c.radius), c.material);
        koRenderLightLocal* light = world->lightDefs[handle];
        EXPECT_EQ(portal->foggingLight, c.fogs ? light : nullptr) << c.material << " " << c.radius;
        // The link runs both ways: the portal names its light, and the light keeps a list of the
        // portals it fogs.
        EXPECT_EQ(light->foggedPortals, c.fogs ? portal : nullptr);
        // Freeing the light must also unhook it from the portal, or the portal would keep a
        // pointer to a deleted light and the next case would start out fogged.
        world->FreeLightDef(handle);
        EXPECT_EQ(portal->foggingLight, nullptr);
    }
}

// A replayed demo owns the GUIs and joints it made for an entity and frees
// them with the record; the game's survive, also while a demo plays, and
// freeing the derived data frees neither.
TEST_F(LightRefsTest, DemoPlaybackFreesWhatTheDemoMade) {
    // Serves only as a non-null marker that a demo is playing. There is no demo object behind it,
    // so nothing called while it is set may read through it.
    koDemoFile* const playing = reinterpret_cast<koDemoFile*>(&services);
    for (const bool fromDemo : {false, true}) {
        bool deleted = false;
        koWatchedGui* gui = new koWatchedGui(&deleted);
        koRenderEntityLocal* def =
            world->entityDefs[CallbackEntity(koBounds(koVec3(1, 1, 1), koVec3(2, 2, 2)))];
        koJointMat* joints = static_cast<koJointMat*>(Mem_Alloc16(64));
        def->parms.guis[1] = gui;
        def->parms.joints = joints;
        def->parmsFromDemo = fromDemo;
        // Set in both passes, so the outcome can depend only on the record's own parmsFromDemo
        // flag and not on whether a demo is playing.
        sessLocal.playbackDemo = playing;
        R_FreeEntityDefDerivedData(def, false, false);
        EXPECT_FALSE(deleted);
        EXPECT_EQ(def->parms.joints, joints);
        EXPECT_EQ(def->areaRefs, nullptr);
        // For a demo record this deletes the GUI, frees the joints and nulls both pointers; for a
        // game record it leaves them as they are. The flag ends up false either way, so a second
        // call would not free anything again.
        R_FreeDemoEntityParms(def);
        sessLocal.playbackDemo = nullptr;
        EXPECT_EQ(deleted, fromDemo);
        EXPECT_EQ(def->parms.guis[1], fromDemo ? nullptr : gui);
        EXPECT_EQ(def->parms.joints, fromDemo ? nullptr : joints);
        EXPECT_FALSE(def->parmsFromDemo);
        // The game's objects still belong to the test, and the joints came from Mem_Alloc16, so
        // they must go back through Mem_Free16.
        if (!fromDemo) {
            delete gui;
            Mem_Free16(joints);
        }
        // In the game pass these still hold the addresses just freed; they are cleared before the
        // world is torn down with this entity in it.
        def->parms.guis[1] = nullptr;
        def->parms.joints = nullptr;
    }
}

TEST_F(LightRefsTest, ModelUsersAndTheWholeWorldAreRebuilt) {
    const int entity = CallbackEntity(koBounds(koVec3(90, 20, 20), koVec3(110, 40, 40)));
    const int light = PointLight(koVec3(150, 50, 60), koVec3(80, 80, 80));
    ASSERT_EQ(world->numPortalAreas, 2);
    // The first two entity definitions are the area models that loading the map created, so entity
    // 0 is the user of area 0's model.
    koRenderModel* area0 = world->entityDefs[0]->parms.model;

    // Only definitions using this model lose their derived data; the other area model and the
    // callback entity keep their references.
    R_CheckForEntityDefsUsingModel(area0);
    EXPECT_EQ(world->entityDefs[0]->areaRefs, nullptr);
    EXPECT_EQ(Refs(world->entityDefs[1]->areaRefs), 1);
    EXPECT_EQ(Refs(world->entityDefs[entity]->areaRefs), 2);

    // Drops references and light volumes, but the definitions stay in their tables, which is what
    // lets the command below rebuild everything from them.
    R_FreeDerivedData();
    EXPECT_EQ(world->entityDefs[entity]->areaRefs, nullptr);
    EXPECT_EQ(world->lightDefs[light]->areaRefs, nullptr);
    EXPECT_EQ(world->lightDefs[light]->frustumTris, nullptr);

    services.common.Clear();
    R_RegenerateWorld_f(koCmdArgs("regenerateWorld", false));
    // rfind with position 0 tests for a prefix; the allocation count after it varies and is not
    // compared.
    EXPECT_EQ(services.common.printed.rfind("Regenerated world, staticAllocCount = ", 0), 0u)
        << services.common.printed;
    EXPECT_EQ(services.common.printed.back(), '\n');
    // area models sit in exactly their own area
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(Refs(world->entityDefs[i]->areaRefs), 1);
        EXPECT_EQ(world->entityDefs[i]->areaRefs->area, &world->portalAreas[i]);
    }
    EXPECT_EQ(Refs(world->entityDefs[entity]->areaRefs), 2);
    ASSERT_NE(world->lightDefs[light], nullptr);
    EXPECT_EQ(Refs(world->lightDefs[light]->areaRefs), 2);
    EXPECT_EQ(world->lightDefs[light]->frustumTris->numVerts, 24);
}

TEST_F(LightRefsTest, ModulateLights) {
    PointLight(koVec3(150, 50, 60), koVec3(80, 80, 80));
    PointLight(koVec3(50, 50, 60), koVec3(80, 80, 80));
    const struct {
        const char* command;
        const char* printed;
        // Expected parms after the command, which multiplies each light's red, green and blue: 1 x
        // 0.5 = 0.5, with 0.8 and 0.6 unchanged. A wrong argument count changes nothing. Text that
        // is not a plain decimal number counts as 0, so neither 0x10 nor inf is read as a value.
        float parms[3];
    } cases[] = {
        {"modulateLights 0.5 1 1", "modulated 2 lights\n", {0.5f, 0.8f, 0.6f}},
        {"modulateLights 0.5",
         "usage: modulateLights <redFloat> <greenFloat> <blueFloat>\n",
         {1, 0.8f, 0.6f}},
        {"modulateLights abc 0x10 inf", "modulated 2 lights\n", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The command changes the parms in place, so the starting colour is restored for each
        // case; otherwise the usage case would find the 0.5 left by the first.
        for (koRenderLightLocal* light : {world->lightDefs[0], world->lightDefs[1]}) {
            light->parms.shaderParms[0] = 1.0f;
            light->parms.shaderParms[1] = 0.8f;
            light->parms.shaderParms[2] = 0.6f;
        }
        tr.primaryWorld = world;
        services.common.Clear();
        R_ModulateLights_f(koCmdArgs(c.command, false));
        EXPECT_EQ(services.common.printed, c.printed) << c.command;
        for (koRenderLightLocal* light : {world->lightDefs[0], world->lightDefs[1]}) {
            for (int i = 0; i < 3; i++) {
                EXPECT_FLOAT_EQ(light->parms.shaderParms[i], c.parms[i]) << c.command << " parm " << i;
            }
        }
    }
    // without a world in view nothing happens
    tr.primaryWorld = nullptr;
    services.common.Clear();
    R_ModulateLights_f(koCmdArgs("modulateLights 0.5 1 1", false));
    EXPECT_EQ(services.common.printed, "");
}

}  // namespace
