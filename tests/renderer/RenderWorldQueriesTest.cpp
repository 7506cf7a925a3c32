// Area queries, area references, views and material selection of a render
// world, on a hand-written world of three areas along x: area 0 below 0,
// area 1 from 0 to 5000, area 2 beyond, with a portal at each border.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "framework/CVarSystem.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"

extern koCVar r_materialOverride;

namespace {

// A node is a plane followed by its front and back child. A positive child is a node index, 0 is
// solid, and a negative child n is area -1 - n. A point at x = 6000 is in front of node 0, goes to
// node 1, is in front of x = 5000 and reads -3, which is area 2. A portal line gives the number of
// points, the two areas and the points.
const char* const threeAreas =
    "PROC \"4\" 0\n"
    "model { \"_area0\" 0 } model { \"_area1\" 0 } model { \"_area2\" 0 }\n"
    "interAreaPortals { 3 2\n"
    "4 0 1 ( 0 -10 -10 ) ( 0 10 -10 ) ( 0 10 10 ) ( 0 -10 10 )\n"
    "4 1 2 ( 5000 -10 -10 ) ( 5000 10 -10 ) ( 5000 10 10 ) ( 5000 -10 10 )\n"
    "}\n"
    "nodes { 2\n"
    "( 1 0 0 0 ) 1 -1\n"
    "( 1 0 0 -5000 ) -3 -2\n"
    "}\n";

// Area 2 lies below two nodes, so a search reaches it twice.
const char* const sharedArea =
    "PROC \"4\" 0 interAreaPortals { 4 0 }\n"
    "model { \"_area0\" 0 } model { \"_area1\" 0 } model { \"_area2\" 0 } "
    "model { \"_area3\" 0 }\n"
    "nodes { 3 ( 1 0 0 0 ) 1 2 ( 0 1 0 0 ) -3 -4 ( 0 0 1 0 ) -3 0 }";

// Both maps are put in the test file system, and each test starts in the three-area world. The
// helpers turn results into vectors of area numbers, so that content and order are compared
// together.
class RenderWorldQueriesTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        fs.Put("maps/three.proc", threeAreas);
        fs.Put("maps/shared.proc", sharedArea);
        world = new koRenderWorldLocal;
        // A fatal failure here keeps the test body from running, so no test queries a world that
        // did not load.
        ASSERT_TRUE(world->InitFromMap("maps/three"));
    }
    void TearDown() override {
        delete world;
        koRenderSystemTest::TearDown();
    }
    std::string ErrorOf(const std::function<void()>& call) {
        services.common.Clear();
        try {
            call();
        } catch (const koException&) {
            return services.common.errors.empty() ? "?" : services.common.errors.back();
        }
        return "";
    }
    std::vector<int> Areas(const koBounds& bounds, int maxAreas = 10) {
        // The buffer has 10 entries, so maxAreas must not be larger than that.
        int found[10] = {};
        const int n = world->BoundsInAreas(bounds, found, maxAreas);
        return std::vector<int>(found, found + n);
    }
    static std::vector<int> RefAreas(const areaRef_t* ref) {
        std::vector<int> areas;
        for (; ref; ref = ref->nextOfOwner) {
            // New references go to the head of the owner's list. Inserting each at the front of
            // the vector undoes this and gives the order in which the areas were reached.
            areas.insert(areas.begin(), ref->area->areaNum);
        }
        return areas;
    }
    renderView_s View() {
        renderView_s view = {};
        view.width = 640;
        view.height = 480;
        view.fovX = 90.0f;
        view.fovY = 74.0f;
        // The eye is at x = -50, inside area 0, and the identity axis makes a right-handed view.
        // RenderScene relies on both for the viewArea and isMirror it is expected to set.
        view.viewOrigin.Set(-50, 0, 0);
        view.viewAxis.Identity();
        view.time = 1500;
        return view;
    }

    koRenderWorldLocal* world = nullptr;
};

TEST_F(RenderWorldQueriesTest, PointsAndBoundsInAreas) {
    EXPECT_EQ(world->PointInArea(koVec3(-1, 0, 0)), 0);
    EXPECT_EQ(world->PointInArea(koVec3(1, 0, 0)), 1);
    EXPECT_EQ(world->PointInArea(koVec3(6000, 0, 0)), 2);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Bounds are searched as a sphere around their centre whose radius is capped at 4096. For x
    // from -4100 to -3900 and y out to 10000 the centre is -4000, and -4000 + 4096 = 96 crosses x
    // = 0, so area 1 is listed although the box ends before it. Shifted by -200, the sphere ends
    // at -104 and only area 0 is left.
    const struct {
        koBounds bounds;
        int maxAreas;
        std::vector<int> areas;
    } cases[] = {
        {koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), 10, {0, 1}},  // behind first
        {koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), 1, {0}},
        {koBounds(koVec3(-10, 0, 0), koVec3(6000, 0, 0)), 10, {0, 1, 2}},
        {koBounds(koVec3(-10, 0, 0), koVec3(6000, 0, 0)), 2, {0, 1}},
        {koBounds(koVec3(0.15f, 0, 0), koVec3(10, 0, 0)), 10, {1}},
        {koBounds(koVec3(-10, 0, 0), koVec3(-0.05f, 0, 0)), 10, {0, 1}},  // within the plane's epsilon
        // 20000 wide: only what lies within 4096 of the centre
        {koBounds(koVec3(-10100, -10, -10), koVec3(9900, 10, 10)), 10, {0, 1}},
        {koBounds(koVec3(-4100, -10000, 0), koVec3(-3900, 10000, 0)), 10, {0, 1}},
        {koBounds(koVec3(-4300, -10000, 0), koVec3(-4100, 10000, 0)), 10, {0}},
        {koBounds(koVec3(1000, -inf, 0), koVec3(1000, inf, 0)), 10, {}},  // no centre
        {koBounds(koVec3(1000, 0, 0), koVec3(1000, nan, 0)), 10, {}},
        {koBounds(koVec3(10, 0, 0), koVec3(-10, 0, 0)), 10, {}},  // inverted
        {koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), 0, {}},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(Areas(cases[i].bounds, cases[i].maxAreas), cases[i].areas) << i;
    }

    // an area reached twice is listed once
    ASSERT_TRUE(world->InitFromMap("maps/shared"));
    // Behind node 0 lies node 2, which gives solid and area 2. In front lies node 1, which gives
    // area 3 and then area 2 again. The second find is dropped, so the result is 2, 3.
    EXPECT_EQ(Areas(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1))), (std::vector<int>{2, 3}));
    EXPECT_EQ(world->PointInArea(koVec3(-1, 0, -1)), -1);  // solid

    // Child 0 is the front side. The point (1, 1, 0) is in front of nodes 0 and 1 and so reads
    // -10, which means area 9 in a world of four, and this has to end in an error instead of an
    // index.
    world->areaNodes[1].child[0] = -10;
    EXPECT_EQ(ErrorOf([&] { world->PointInArea(koVec3(1, 1, 0)); }),
              "koRenderWorld::PointInArea: area out of range");

    // without an area tree: a freed world, or one never given a map
    world->FreeWorld();
    EXPECT_EQ(world->PointInArea(koVec3(1, 1, 0)), -1);
    EXPECT_EQ(Areas(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1))), (std::vector<int>{}));
    delete world;
    world = new koRenderWorldLocal;
    EXPECT_EQ(world->NumAreas(), 0);
    EXPECT_EQ(world->PointInArea(koVec3(1, 1, 0)), -1);
    EXPECT_EQ(Areas(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1))), (std::vector<int>{}));
    EXPECT_EQ(world->worldFileTime, -1);
    EXPECT_EQ(world->interactionTable, nullptr);
    renderEntity_s re = {};
    re.model = renderModelManager->DefaultModel();
    re.axis.Identity();
    re.bounds = koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1));
    // An entity can be added even when there is no tree to place it in. It gets a valid handle and
    // simply has no area references.
    EXPECT_EQ(world->AddEntityDef(&re), 0);
    EXPECT_EQ(world->entityDefs[0]->areaRefs, nullptr);
}

// GetPortal takes an area and an index among that area's own portals, while SetPortalState takes a
// portal handle, and handles start at 1. The returned portal is seen from the area asked: from
// area 2, areas[1] is 1, though the map lists the pair as 1 2.
TEST_F(RenderWorldQueriesTest, Portals) {
    EXPECT_EQ(world->NumPortalsInArea(0), 1);
    EXPECT_EQ(world->NumPortalsInArea(1), 2);
    EXPECT_EQ(world->NumSoundPortalsInArea(1), 2);
    const areaPortal_t first = world->GetPortal(0, 0);
    EXPECT_EQ(first.areas[0], 0);
    EXPECT_EQ(first.areas[1], 1);
    EXPECT_EQ(first.portalHandle, 1);
    EXPECT_NE(first.w, nullptr);
    // Handle 2 is the portal at x = 5000. Reading it back from area 2 shows that the state set by
    // handle reaches the area's view of the portal.
    world->SetPortalState(2, PORTAL_BLOCK_VIEW);
    const areaPortal_t second = world->GetPortal(2, 0);
    EXPECT_EQ(second.areas[1], 1);
    EXPECT_EQ(second.portalHandle, 2);
    EXPECT_EQ(second.blockingBits, PORTAL_BLOCK_VIEW);

    const struct {
        std::function<void()> call;
        const char* error;
    } cases[] = {
        {[&] { world->GetPortal(0, 1); }, "koRenderWorld::GetPortal: portalNum > numPortals"},
        {[&] { world->GetPortal(1, 2); }, "koRenderWorld::GetPortal: portalNum > numPortals"},
        {[&] { world->GetPortal(3, 0); }, "koRenderWorld::GetPortal: areaNum > numAreas"},
        {[&] { world->GetPortal(-1, 0); }, "koRenderWorld::GetPortal: areaNum > numAreas"},
        {[&] { world->NumPortalsInArea(3); }, "koRenderWorld::NumPortalsInArea: bad areanum 3"},
        {[&] { world->NumPortalsInArea(-1); }, "koRenderWorld::NumPortalsInArea: bad areanum -1"},
    };
    // An index equal to the count is already out of range: area 0 has one portal, so index 1 is
    // refused, and of the three areas number 3 is.
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf(c.call), c.error);
    }
}

TEST_F(RenderWorldQueriesTest, PushingVolumesIntoTheTree) {
    renderEntity_s re = {};
    re.model = renderModelManager->DefaultModel();
    re.axis.Identity();
    re.bounds = koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1));
    const int handle = world->AddEntityDef(&re);
    koRenderEntityLocal* def = world->entityDefs[handle];
    EXPECT_EQ(RefAreas(def->areaRefs), (std::vector<int>{1, 0}));  // the front side first
    // Pushing adds to the references already there, so the ones made by AddEntityDef are released
    // to start from an empty list.
    world->FreeEntityDefRefs(def);

    // An area remembers the view number of the last pass that reached it and is skipped if it
    // comes up again under the same number. Without a new number here, areas visited while adding
    // the entity could be passed over.
    tr.viewNumber++;
    world->PushVolumeIntoTree(def, nullptr, 0, nullptr);
    EXPECT_EQ(RefAreas(def->areaRefs), (std::vector<int>{}));

    // the sphere straddles x = 0 but both points are in front of it
    const koVec3 thin[2] = {koVec3(1, -100, 0), koVec3(1, 100, 0)};
    // The points are centred on (1, 0, 0) with a radius of 100, so the sphere alone would reach
    // both areas. Since the sphere crosses the plane, the points themselves are tested, and both
    // have x = 1, which leaves only area 1.
    world->PushVolumeIntoTree(def, nullptr, 2, thin);
    EXPECT_EQ(RefAreas(def->areaRefs), (std::vector<int>{1}));
    // within the same pass an area is referenced once
    world->PushVolumeIntoTree(def, nullptr, 2, thin);
    EXPECT_EQ(RefAreas(def->areaRefs), (std::vector<int>{1}));
    tr.viewNumber++;
    // A new view number lets the same area be referenced again, giving 1, 1. A caller that wants
    // to replace references has to free the old ones first.
    world->PushVolumeIntoTree(def, nullptr, 2, thin);
    EXPECT_EQ(RefAreas(def->areaRefs), (std::vector<int>{1, 1}));
    world->FreeEntityDefRefs(def);

    // a light and an entity pushed together
    renderLight_s rl = {};
    rl.axis.Identity();
    rl.pointLight = true;
    rl.origin.Set(6000, 0, 0);
    rl.lightRadius.Set(10, 10, 10);
    koRenderLightLocal* light = world->lightDefs[world->AddLightDef(&rl)];
    EXPECT_EQ(light->areaNum, 2);
    EXPECT_EQ(RefAreas(light->areaRefs), (std::vector<int>{2}));
    tr.viewNumber++;
    const koVec3 far[2] = {koVec3(5990, 0, 0), koVec3(6010, 0, 0)};
    // One pass serves both owners: the entity gets its first reference to area 2 and the light its
    // second, after the one from AddLightDef.
    world->PushVolumeIntoTree(def, light, 2, far);
    EXPECT_EQ(RefAreas(def->areaRefs), (std::vector<int>{2}));
    EXPECT_EQ(RefAreas(light->areaRefs), (std::vector<int>{2, 2}));

    // entities join the end of an area's list, lights its front
    portalArea_s* area = &world->portalAreas[2];
    // The area's own entityRefs and lightRefs members are the heads of circular lists, so
    // prevInArea of a head is the last element and nextInArea the first.
    EXPECT_EQ(area->entityRefs.prevInArea, def->areaRefs);
    EXPECT_EQ(area->lightRefs.nextInArea, light->areaRefs);
    world->AddEntityRefToArea(world->entityDefs[0], area);
    EXPECT_EQ(area->entityRefs.prevInArea->entity, world->entityDefs[0]);
    world->AddLightRefToArea(light, area);
    EXPECT_EQ(area->lightRefs.nextInArea, light->areaRefs);
    EXPECT_EQ(ErrorOf([&] { world->AddEntityRefToArea(nullptr, area); }),
              "koRenderWorldLocal::AddEntityRefToArea: NULL def");
}

TEST_F(RenderWorldQueriesTest, RenderScene) {
    tr.BeginFrame(640, 480);
    renderView_s view = View();

    // a bad field of view is refused before anything is drawn
    const int used = R_CountFrameData();
    view.fovY = 0.0f;
    EXPECT_EQ(ErrorOf([&] { world->RenderScene(&view); }),
              "koRenderWorld::RenderScene: bad FOVs: 90.000000, 0.000000");
    EXPECT_EQ(R_CountFrameData(), used);
    EXPECT_EQ(tr.primaryView, nullptr);
    view.fovY = 74.0f;

    // Without an initialized renderer RenderScene returns quietly and sets no primary view. The
    // flag is global, so it is restored before the next call.
    glConfig.isInitialized = false;
    world->RenderScene(&view);
    glConfig.isInitialized = true;
    EXPECT_EQ(tr.primaryView, nullptr);

    world->RenderScene(&view);
    ASSERT_NE(tr.primaryView, nullptr);
    EXPECT_EQ(tr.primaryWorld, world);
    EXPECT_EQ(tr.primaryRenderView.time, 1500);
    const viewDef_s* def = tr.primaryView;
    EXPECT_EQ(def->renderWorld, world);
    EXPECT_FLOAT_EQ(def->floatTime, 1.5f);
    EXPECT_EQ(def->viewAreaOrigin, view.viewOrigin);
    EXPECT_EQ(def->viewArea, 0);
    EXPECT_FALSE(def->isMirror);
    EXPECT_FALSE(def->isSubview);
    EXPECT_EQ(def->scissor.x1, 0);
    // The scissor is relative to the viewport and its limits are inclusive: it starts at 0 and
    // ends at the viewport's width less one, here 639.
    EXPECT_EQ(def->scissor.x2, def->viewport.x2 - def->viewport.x1);
    EXPECT_EQ(def->scissor.y2, def->viewport.y2 - def->viewport.y1);
    EXPECT_EQ(def->viewport.x2, 639);

    // a left-handed axis mirrors
    view.viewAxis[1] = -view.viewAxis[1];
    world->RenderScene(&view);
    EXPECT_TRUE(tr.primaryView->isMirror);

    // a world never given a map renders nothing, and does not fail
    koRenderWorldLocal empty;
    empty.RenderScene(&view);
    EXPECT_EQ(tr.primaryView->renderWorld, &empty);
    EXPECT_EQ(tr.primaryView->viewEntitys, nullptr);
    // Rendering made the local world the primary one, so the fixture's world is put back before
    // the rest of the test.
    tr.primaryWorld = world;

    renderView_s other = View();
    other.viewId = 42;
    // Only the primary render view is replaced. The primary view definition still comes from the
    // mirrored view, although the record passed here is right-handed.
    world->SetRenderView(&other);
    EXPECT_EQ(tr.primaryRenderView.viewId, 42);
    EXPECT_TRUE(tr.primaryView->isMirror);
    tr.EndFrame(nullptr, nullptr);
    // TearDown deletes this world, so the global pointer to it is cleared first.
    tr.primaryWorld = nullptr;
}

TEST_F(RenderWorldQueriesTest, MaterialOverridesAndSkins) {
    const koMaterial* a = Material("textures/a");
    const koMaterial* b = Material("textures/b");
    const koMaterial* deformed = Material("textures/deformed");
    const koMaterial* undrawn = Material("textures/undrawn");  // no stages
    ASSERT_NE(undrawn, nullptr);

    // The override works through the pointer it is given: on true, m holds the replacement, so m
    // is set again before a later check. A material without stages draws nothing and is refused
    // even when an override is set.
    const koMaterial* m = undrawn;
    tr.primaryRenderView.viewMaterialOverride = b;
    EXPECT_FALSE(R_GlobalShaderOverride(&m));
    m = a;
    EXPECT_TRUE(R_GlobalShaderOverride(&m));
    EXPECT_EQ(m, b);
    tr.primaryRenderView.viewMaterialOverride = nullptr;
    m = a;
    EXPECT_FALSE(R_GlobalShaderOverride(&m));
    r_materialOverride.SetString("textures/deformed");
    EXPECT_TRUE(R_GlobalShaderOverride(&m));
    EXPECT_EQ(m, deformed);
    r_materialOverride.SetString("");

    // With no skin, the custom material decides. A null or undrawn material comes back as it is,
    // an ordinary one is replaced, and a deformed one yields null, so that surface is not drawn
    // with the custom material. Without a custom material the original stays.
    const struct {
        const koMaterial* material;
        const koMaterial* custom;
        const koMaterial* result;
    } cases[] = {
        {nullptr, b, nullptr}, {undrawn, b, undrawn}, {a, b, b}, {deformed, b, nullptr}, {a, nullptr, a},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(R_RemapShaderBySkin(c.material, nullptr, c.custom), c.result);
    }
}

}  // namespace
