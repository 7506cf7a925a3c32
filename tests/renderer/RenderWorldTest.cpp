// Loading a world file and flooding views through its portals, on a
// hand-written world of two rooms joined by one portal at x = 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "RenderSystemFixture.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"

extern koCVar r_usePortals;
extern koCVar r_singleArea;

namespace {

// Room A is x < 100, room B x > 100; each has one triangle.
const char* const twoRooms =
    "PROC \"4\"\n\n1105723392\n\n"
    "model { /* name = */ \"_area0\" /* numSurfaces = */ 1 /* sky */ 0\n"
    "{ \"textures/a\" /* numVerts = */ 3 /* numIndexes = */ 3\n"
    "( 10 10 10 0 0 0 0 1 ) ( 90 10 10 1 0 0 0 1 ) ( 10 90 10 0 1 0 0 1 )\n"
    "0 1 2\n}\n}\n"
    // no sky number, and a vertex with two floats more than it needs
    "model { \"_area1\" 1\n"
    "{ \"textures/b\" 3 3 ( 110 10 50 0 0 0 0 1 5 6 ) ( 190 10 50 1 0 0 0 1 ) ( 110 90 50 0 1 0 0 1 ) 0 1 2 "
    "}\n"
    "}\n"
    "shadowModel { \"_prelight_lamp\" /* numVerts = */ 3 /* noCaps = */ 0 /* noFrontCaps = */ 3\n"
    "/* numIndexes = */ 3 /* planeBits = */ 1 ( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) 0 1 2 }\n"
    "interAreaPortals { /* numAreas = */ 2 /* numIAP = */ 1\n"
    "/* iap 0 */ 4 0 1 ( 100 20 20 ) ( 100 80 20 ) ( 100 80 80 ) ( 100 20 80 )\n"
    "}\n"
    "nodes { /* numNodes = */ 1\n"
    "/* node 0 */ ( 1 0 0 -100 ) -2 -1\n"
    "}\n";

class RenderWorldTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        fs.Put("maps/rooms.proc", twoRooms);
        world = new koRenderWorldLocal;
    }
    void TearDown() override {
        delete world;
        koRenderSystemTest::TearDown();
    }
    // Loads a text and answers what the engine error said ("" when none).
    std::string LoadError(const std::string& text) {
        fs.Put("maps/bad.proc", text);
        try {
            world->InitFromMap("maps/bad");
        } catch (const koException&) {
            return services.common.errors.empty() ? "?" : services.common.errors.back();
        }
        return "";
    }
    // The view entities a view from the point sees, by entity index.
    std::vector<int> Seen(const koVec3& origin) {
        viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
        new (&view->viewFrustum) koFrustum();
        view->renderView.width = 640;
        view->renderView.height = 480;
        view->renderView.fovX = 90.0f;
        view->renderView.fovY = 90.0f;
        view->renderView.viewOrigin = origin;
        view->renderView.viewAxis.Identity();
        view->viewAreaOrigin = origin;
        view->renderWorld = world;
        view->viewport.x1 = view->viewport.y1 = view->scissor.x1 = view->scissor.y1 = 0;
        view->viewport.x2 = view->scissor.x2 = 639;
        view->viewport.y2 = view->scissor.y2 = 479;
        R_RenderView(view);
        std::vector<int> seen;
        for (viewEntity_s* v = view->viewEntitys; v; v = v->next) {
            seen.push_back(v->entityDef->index);
        }
        std::sort(seen.begin(), seen.end());
        lastView = view;
        return seen;
    }
    koRenderWorldLocal* world = nullptr;
    viewDef_s* lastView = nullptr;
};

TEST_F(RenderWorldTest, LoadsTwoRoomsAndRetainsThemOnReload) {
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    EXPECT_EQ(world->NumAreas(), 2);
    EXPECT_EQ(world->NumPortals(), 1);
    EXPECT_EQ(world->PointInArea(koVec3(50, 50, 50)), 0);
    EXPECT_EQ(world->PointInArea(koVec3(150, 50, 50)), 1);
    EXPECT_EQ(world->PointInArea(koVec3(100, 50, 50)), 0);  // on the plane: negative child
    EXPECT_EQ(world->ownedModels.Num(), 3);

    koRenderModel* area1 = renderModelManager->FindModel("_area1");
    ASSERT_NE(area1, nullptr);
    const srfTriangles_s* tri = area1->Surface(0)->geometry;
    EXPECT_EQ(tri->verts[0].position, koVec3(110, 10, 50));
    EXPECT_EQ(tri->verts[0].normal, koVec3(0, 0, 1));
    EXPECT_EQ(tri->verts[1].texCoord, koVec2(1, 0));
    EXPECT_EQ(tri->verts[2].color[3], 255);
    const srfTriangles_s* shadow = world->ownedModels[2]->Surface(0)->geometry;
    EXPECT_EQ(shadow->indexCountNoFrontCaps, 3);
    EXPECT_EQ(shadow->capPlaneBits, 1);
    EXPECT_EQ(shadow->shadowVertexes[1].xyz, koVec4(1, 0, 0, 1));

    const areaPortal_t p = world->GetPortal(1, 0);
    EXPECT_EQ(p.areas[0], 1);
    EXPECT_EQ(p.areas[1], 0);
    EXPECT_EQ(p.portalHandle, 1);
    const portal_s* side = world->interAreaPortals[0].sides[0];
    EXPECT_EQ(side->distanceFar, 262144.0f);
    EXPECT_EQ(side->fadeImage, nullptr);
    EXPECT_GT(side->plane.Distance(koVec3(50, 50, 50)), 0.0f);  // faces the area holding it

    services.common.Clear();
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    EXPECT_EQ(services.common.printed, "koRenderWorldLocal::InitFromMap: retaining existing map\n");
    EXPECT_EQ(renderModelManager->FindModel("_area1"), area1);

    fs.Put("maps/rooms.proc", twoRooms);  // a newer file
    services.common.Clear();
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    EXPECT_EQ(services.common.printed.rfind(
                  "koRenderWorldLocal::InitFromMap: timestamp has changed, reloading.\n", 0),
              0u);
}

TEST_F(RenderWorldTest, IdentifiersAndSmallWorlds) {
    const struct {
        const char* text;
        bool loaded;
        const char* printed;
        int areas;
    } cases[] = {
        {"PROC \"5\" 0", false, "koRenderWorldLocal::InitFromMap: bad version '5' instead of '4'\n", 1},
        {"WORLD 4", false,
         "koRenderWorldLocal::InitFromMap: bad id 'WORLD' (expected 'PROC' or 'mapProcFile003')\n", 1},
        {"", false, "koRenderWorldLocal::InitFromMap: missing proc id in 'maps/bad2.proc'\n", 1},
        // the old identifier has blocks straight after it; no areas block means one area
        {"mapprocfile003 model { \"_area0\" 0 }", true, "", 1},
        // a tree without an areas block gives way to the single area
        {"PROC \"4\" 0 model { \"_area0\" 0 } nodes { 2 ( 1 0 0 0 ) 1 -1 ( 0 1 0 0 ) -1 -2 }", true, "", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // a new name each time, so that no reload message comes first
        const std::string name = "maps/bad" + std::to_string(n++);
        fs.Put(name + ".proc", c.text);
        services.common.Clear();
        EXPECT_EQ(world->InitFromMap(name.c_str()), c.loaded) << c.text;
        EXPECT_EQ(services.common.printed, c.printed);
        EXPECT_EQ(world->NumAreas(), c.areas);
        EXPECT_EQ(world->PointInArea(koVec3(1, 2, 3)), 0);
    }
    services.common.Clear();
    EXPECT_FALSE(world->InitFromMap("maps/none"));
    EXPECT_EQ(services.common.printed, "koRenderWorldLocal::InitFromMap: maps/none.proc not found\n");
    EXPECT_TRUE(world->InitFromMap(""));
    EXPECT_EQ(world->NumAreas(), 1);
    EXPECT_EQ(world->PointInArea(koVec3(-5000, 0, 0)), 0);
}

TEST_F(RenderWorldTest, BadFilesFailWithTheirLineAndLeaveNoMap) {
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    const std::string head = "PROC \"4\"\n0\n";
    const std::string areas = "interAreaPortals { 2 0 }\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {head + "model { \"_area0\" 1\n{ \"m\" 1 0 ( 1 2 x 4 5 6 7 8 ) } }", "file maps/bad.proc, line 4:"},
        {head + "model { \"_area0\" -1 }", "R_ParseModel: bad numSurfaces"},
        {head + "model { \"_area0\" 1 { \"m\" 3 3 ( 0 0 0 0 0 0 0 1 ) ( 0 0 0 0 0 0 0 1 ) ( 0 0 0 0 0 0 0 1 "
                ") 0 1 3 } }",
         "R_ParseModel: index 3 out of range"},
        {head + "model { \"_area0\" 1 { \"m\" 2000000000 0 } }", "more than the file holds"},
        {head + "shadowModel { \"s\" 1 4 0 3 0 ( 0 0 0 ) 0 0 0 }", "cap counts past numIndexes"},
        {head + "interAreaPortals { -1 0 }", "R_ParseInterAreaPortals: bad numPortalAreas"},
        {head + "interAreaPortals { 2 -1 }", "R_ParseInterAreaPortals: bad numInterAreaPortals"},
        {head + "interAreaPortals { 2 1 4 0 2 ( 0 0 0 ) ( 0 1 0 ) ( 0 1 1 ) ( 0 0 1 ) }",
         "R_ParseInterAreaPortals: area 2 out of range"},
        {head + areas + areas, "duplicate interAreaPortals block"},
        {head + "nodes { -1 }", "R_ParseNodes: bad numAreaNodes"},
        {head + areas + "nodes { 2 ( 1 0 0 0 ) 1 -1 ( 0 1 0 0 ) 1 -2 }",
         "R_ParseNodes: node 1 has bad child 1"},
        // a node that is its own child, one named twice, and two nodes naming each other
        {head + areas + "nodes { 2 ( 1 0 0 0 ) 1 1 ( 0 1 0 0 ) -1 -2 }",
         "R_ParseNodes: node 0 has bad child 1"},
        {head + areas + "nodes { 3 ( 1 0 0 0 ) -1 -2 ( 0 1 0 0 ) 2 -1 ( 0 0 1 0 ) 1 -2 }",
         "R_ParseNodes: node 2 has bad child 1"},
        {head + "interAreaPortals { 262145 0 }",
         "R_ParseInterAreaPortals: numPortalAreas 262145, more than the 262144 a world may have"},
        {head + areas + "nodes { 1 ( 1 0 0 0 ) -3 -1 }", "R_ParseNodes: node 0 leads to area 2 of 2"},
        {head + areas, "areas without nodes"},
        {head + "Model { }", "koRenderWorldLocal::InitFromMap: bad token \"Model\""},
        {head + areas + "nodes { 1 ( 1 0 0 0 ) -1 -2 }", "bad area model lookup"},
    };
    for (const auto& c : cases) {
        const std::string error = LoadError(c.text);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n got: " << error;
        EXPECT_EQ(world->NumAreas(), 1) << c.text;
        EXPECT_EQ(world->NumPortals(), 0);
        EXPECT_EQ(world->ownedModels.Num(), 0);
        EXPECT_EQ(world->PointInArea(koVec3(0, 0, 0)), 0);
    }
    // the missing area's lookup left no stand-in model behind for later maps
    EXPECT_EQ(renderModelManager->CheckModel("_area0"), nullptr);
}

TEST_F(RenderWorldTest, CommonArea) {
    fs.Put("maps/tree.proc",
           "PROC \"4\" 0 interAreaPortals { 4 0 }\n"
           "model { \"_area0\" 0 } model { \"_area1\" 0 } model { \"_area2\" 0 } model { \"_area3\" 0 }\n"
           // node 0 splits into node 1 (areas 2 and 3) and node 2 (area 2 and solid)
           "nodes { 3 ( 1 0 0 0 ) 1 2 ( 0 1 0 0 ) -3 -4 ( 0 0 1 0 ) -3 0 }");
    ASSERT_TRUE(world->InitFromMap("maps/tree"));
    EXPECT_EQ(world->areaNodes[2].commonArea, 2);
    EXPECT_EQ(world->areaNodes[1].commonArea, -2);
    EXPECT_EQ(world->areaNodes[0].commonArea, -2);
    EXPECT_EQ(world->PointInArea(koVec3(-1, 0, -1)), -1);  // solid
    EXPECT_EQ(world->PointInArea(koVec3(1, 1, 0)), 2);
    EXPECT_EQ(world->PointInArea(koVec3(1, -1, 0)), 3);
}

// A tree may number its nodes in any order, and its blocks may come in any
// order: the areas' count is not held against the text after it.
TEST_F(RenderWorldTest, AnyNumberingOfTheTreeAndAnyOrderOfTheBlocksLoad) {
    fs.Put("maps/reversed.proc",
           "PROC \"4\" 0 model { \"_area0\" 0 } model { \"_area1\" 0 } interAreaPortals { 2 0 }\n"
           // node 0 leads to node 2, node 2 to node 1
           "nodes { 3 ( 1 0 0 0 ) 2 -1 ( 0 0 1 0 ) -1 -2 ( 0 1 0 0 ) 1 -2 }");
    ASSERT_TRUE(world->InitFromMap("maps/reversed"));
    EXPECT_EQ(world->PointInArea(koVec3(1, 1, 1)), 0);
    EXPECT_EQ(world->PointInArea(koVec3(1, 1, -1)), 1);
    EXPECT_EQ(world->PointInArea(koVec3(1, -1, 0)), 1);
    EXPECT_EQ(world->PointInArea(koVec3(-1, 0, 0)), 0);
    EXPECT_EQ(world->areaNodes[2].commonArea, -2);
    EXPECT_EQ(world->areaNodes[1].commonArea, -2);

    std::string text = "PROC \"4\" 0\n";
    for (int i = 0; i < 10; i++) {
        text += "model { \"_area" + std::to_string(i) + "\" 0 }\n";
    }
    text += "nodes { 1 ( 1 0 0 0 ) -1 -10 }\ninterAreaPortals { 10 0 }";
    fs.Put("maps/areaslast.proc", text);
    ASSERT_TRUE(world->InitFromMap("maps/areaslast"));
    EXPECT_EQ(world->NumAreas(), 10);
    EXPECT_EQ(world->PointInArea(koVec3(-1, 0, 0)), 9);

    // a chain far deeper than any stack walk could follow, numbered from the
    // leaves up, loads and is walked
    const int depth = 60000;
    text = "PROC \"4\" 0 model { \"_area0\" 0 } model { \"_area1\" 0 } interAreaPortals { 2 0 }\nnodes { " +
           std::to_string(depth) + "\n( 1 0 0 0 ) " + std::to_string(depth - 1) + " -1\n";
    for (int i = 1; i < depth; i++) {
        text += "( 1 0 0 -" + std::to_string(depth - i) + " ) " + (i > 1 ? std::to_string(i - 1) : "-2") +
                " -1\n";
    }
    text += "}";
    fs.Put("maps/deep.proc", text);
    ASSERT_TRUE(world->InitFromMap("maps/deep"));
    EXPECT_EQ(world->areaNodes[0].commonArea, -2);
    EXPECT_EQ(world->PointInArea(koVec3(depth + 1.0f, 0, 0)), 1);
    EXPECT_EQ(world->PointInArea(koVec3(0.5f, 0, 0)), 0);
}

TEST_F(RenderWorldTest, ClosedPortalHidesTheOtherRoom) {
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    // the area entities are 0 and 1, one per room
    EXPECT_EQ(Seen(koVec3(20, 50, 40)), (std::vector<int>{0, 1}));
    EXPECT_EQ(lastView->viewArea, 0);
    EXPECT_TRUE(lastView->connectedAreas[1]);
    // room B is seen through the portal's opening only
    EXPECT_LT(world->areaScissors[1].x2 - world->areaScissors[1].x1, 639);

    world->SetPortalState(1, PORTAL_BLOCK_VIEW);
    EXPECT_EQ(Seen(koVec3(20, 50, 40)), (std::vector<int>{0}));
    EXPECT_FALSE(lastView->connectedAreas[1]);

    // outside the world, or without portals, everything is seen
    r_usePortals.SetBool(false);
    EXPECT_EQ(Seen(koVec3(20, 50, 40)), (std::vector<int>{0, 1}));
    r_usePortals.SetBool(true);

    // only the view's own area, announced once; outside the world nothing
    r_singleArea.SetBool(true);
    // the last area announced outlives a test: start from the other room
    Seen(koVec3(150, 50, 50));
    services.common.Clear();
    EXPECT_EQ(Seen(koVec3(20, 50, 40)), (std::vector<int>{0}));
    EXPECT_EQ(Seen(koVec3(20, 50, 40)), (std::vector<int>{0}));
    EXPECT_EQ(services.common.printed, "entering portal area 0\n");
    r_usePortals.SetBool(false);
    EXPECT_EQ(Seen(koVec3(20, 50, 40)), (std::vector<int>{}));
    r_usePortals.SetBool(true);
    r_singleArea.SetBool(false);

    // too close to the portal to clip: B is seen through the view's own frustum
    world->SetPortalState(1, 0);
    EXPECT_EQ(Seen(koVec3(99.5f, 50, 50)), (std::vector<int>{1}));
}

TEST_F(RenderWorldTest, LightsBehindAClosedPortal) {
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    // both lights stand in room B and reach into room A
    renderLight_s rl = {};
    rl.axis.Identity();
    rl.origin.Set(150, 50, 60);
    rl.pointLight = true;
    rl.lightRadius.Set(80, 80, 80);
    const int shadowing = world->AddLightDef(&rl);
    rl.noShadows = true;
    const int plain = world->AddLightDef(&rl);
    EXPECT_EQ(world->lightDefs[shadowing]->areaNum, 1);
    auto lightsSeen = [&] {
        Seen(koVec3(20, 50, 40));
        std::vector<int> seen;
        for (viewLight_s* v = lastView->viewLights; v; v = v->next) {
            seen.push_back(v->lightDef->index);
        }
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    EXPECT_EQ(lightsSeen(), (std::vector<int>{shadowing, plain}));
    // the view no longer reaches room B: a shadowing light there is behind a closed door
    world->SetPortalState(1, PORTAL_BLOCK_VIEW);
    EXPECT_EQ(lightsSeen(), (std::vector<int>{plain}));
    world->FreeLightDef(plain);
    EXPECT_EQ(lightsSeen(), (std::vector<int>{}));
}

TEST_F(RenderWorldTest, LongCorridorFloodStopsAtItsDepthLimit) {
    // 300 rooms of 10 units along x, each open to the next through a doorway
    // larger than the view: every room would be seen without the limit.
    const int rooms = 300;
    std::string text = "PROC \"4\" 0\n";
    for (int i = 0; i < rooms; i++) {
        text += "model { \"_area" + std::to_string(i) + "\" 0 }\n";
    }
    text += "interAreaPortals { " + std::to_string(rooms) + " " + std::to_string(rooms - 1) + "\n";
    for (int i = 0; i + 1 < rooms; i++) {
        const std::string x = std::to_string((i + 1) * 10);
        text += "4 " + std::to_string(i) + " " + std::to_string(i + 1) + " ( " + x + " -1000 -1000 ) ( " + x +
                " 1000 -1000 ) ( " + x + " 1000 1000 ) ( " + x + " -1000 1000 )\n";
    }
    text += "}\nnodes { " + std::to_string(rooms - 1) + "\n";
    for (int i = 0; i + 1 < rooms; i++) {
        const int positive = i + 2 < rooms ? i + 1 : -rooms;
        text += "( 1 0 0 " + std::to_string(-(i + 1) * 10) + " ) " + std::to_string(positive) + " " +
                std::to_string(-1 - i) + "\n";
    }
    text += "}\n";
    fs.Put("maps/corridor.proc", text);
    ASSERT_TRUE(world->InitFromMap("maps/corridor"));
    ASSERT_EQ(world->NumAreas(), rooms);
    EXPECT_EQ(world->PointInArea(koVec3(2995, 0, 0)), rooms - 1);

    Seen(koVec3(5, 0, 0));
    int reached = 0;
    for (int i = 0; i < rooms; i++) {
        reached += world->portalAreas[i].lastViewCount == tr.viewNumber;
    }
    EXPECT_EQ(reached, MAX_FLOOD_DEPTH + 1);
    EXPECT_EQ(world->portalAreas[MAX_FLOOD_DEPTH].lastViewCount, tr.viewNumber);
}

// Two rooms at x < 0 and x > 0 joined by eight portals in the plane x = 0,
// seen from a point of that plane: every portal is too close to clip, so a
// flood may follow every order of them, some 10^9 paths. The flood's steps
// are bounded; past the bound every area open to the view is seen through
// the whole view, and a light there reaches every area its own joins.
TEST_F(RenderWorldTest, PortalsThroughTheViewFloodWithinBoundedSteps) {
    std::string text =
        "PROC \"4\" 0\nmodel { \"_area0\" 1 { \"textures/a\" 3 3 ( -90 10 10 0 0 0 0 1 ) ( -10 10 10 1 0 0 0 "
        "1 ) "
        "( -90 90 10 0 1 0 0 1 ) 0 1 2 } }\nmodel { \"_area1\" 1 { \"textures/b\" 3 3 ( 10 10 10 0 0 0 0 1 ) "
        "( 90 10 10 1 0 0 0 1 ) ( 10 90 10 0 1 0 0 1 ) 0 1 2 } }\n";
    text += "interAreaPortals { 2 8\n";
    for (int i = 0; i < 8; i++) {
        const std::string y0 = std::to_string(i * 20 - 80), y1 = std::to_string(i * 20 - 65);
        text += "4 0 1 ( 0 " + y0 + " -50 ) ( 0 " + y1 + " -50 ) ( 0 " + y1 + " 50 ) ( 0 " + y0 + " 50 )\n";
    }
    text += "}\nnodes { 1\n( 1 0 0 0 ) -2 -1\n}\n";
    fs.Put("maps/near.proc", text);
    ASSERT_TRUE(world->InitFromMap("maps/near"));
    ASSERT_EQ(world->NumPortals(), 8);

    services.common.Clear();
    for (int frame = 0; frame < 2; frame++) {
        // the view looks along +x: the first room is behind it
        EXPECT_EQ(Seen(koVec3(0, 0, 0)), (std::vector<int>{1}));
        EXPECT_GE(world->floodSteps, MAX_FLOOD_STEPS);
        EXPECT_LT(world->floodSteps, MAX_FLOOD_STEPS + 64);
        for (int area = 0; area < 2; area++) {
            EXPECT_EQ(world->portalAreas[area].lastViewCount, tr.viewNumber);
            EXPECT_EQ(world->areaScissors[area].x2 - world->areaScissors[area].x1, 639);
        }
    }
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(services.common.warnings[0],
              "maps/near: a flood of the view through the portals passes 262144 steps; it reaches every area "
              "open to it");

    renderLight_s rl = {};
    rl.axis.Identity();
    rl.pointLight = true;
    rl.lightRadius.Set(80, 80, 80);
    // a light with a precomputed shadow model floods through the portals
    rl.prelightModel = renderModelManager->FindModel("_area0");
    ASSERT_NE(rl.prelightModel, nullptr);
    const int light = world->AddLightDef(&rl);
    int referenced = 0;
    for (const areaRef_t* ref = world->lightDefs[light]->areaRefs; ref; ref = ref->nextOfOwner) {
        referenced |= 1 << ref->area->areaNum;
    }
    EXPECT_EQ(referenced, 3);
    EXPECT_GE(world->floodSteps, MAX_FLOOD_STEPS);
    EXPECT_LT(world->floodSteps, MAX_FLOOD_STEPS + 64);
    // said once per world
    EXPECT_EQ(services.common.warnings.size(), 1u);
    // (the area model stands in for a shadow model only to start the flood)
    world->FreeLightDef(light);

    // a view away from the plane clips every portal: a handful of steps
    Seen(koVec3(-20, 0, 0));
    EXPECT_LT(world->floodSteps, 100);
}

// Builds a world's area graph by hand: areas joined by portals, no geometry.
void BuildAreaGraph(koRenderWorldLocal* world, int numAreas, const std::vector<std::pair<int, int>>& links) {
    world->FreeWorld();
    world->numPortalAreas = numAreas;
    world->portalAreas =
        static_cast<portalArea_s*>(R_ClearedStaticAlloc(numAreas * int(sizeof(portalArea_s))));
    for (int i = 0; i < numAreas; i++) {
        portalArea_s& area = world->portalAreas[i];
        area.areaNum = i;
        area.lightRefs.nextInArea = area.lightRefs.prevInArea = &area.lightRefs;
        area.entityRefs.nextInArea = area.entityRefs.prevInArea = &area.entityRefs;
    }
    world->numInterAreaPortals = int(links.size());
    world->interAreaPortals = static_cast<interAreaPortal_s*>(
        R_ClearedStaticAlloc(std::max(int(links.size()), 1) * int(sizeof(interAreaPortal_s))));
    for (size_t i = 0; i < links.size(); i++) {
        interAreaPortal_s* owner = &world->interAreaPortals[i];
        const int ends[2] = {links[i].first, links[i].second};
        for (int side = 0; side < 2; side++) {
            portal_s* p = new portal_s{};
            p->targetArea = ends[1 - side];
            p->owner = owner;
            p->nextInArea = world->portalAreas[ends[side]].firstPortal;
            world->portalAreas[ends[side]].firstPortal = p;
            owner->sides[side] = p;
        }
    }
}

// Every area's stamps and the counter, after the world's own reset or after
// the reference below, then a pattern of doors shut and opened.
std::vector<int> GroupsAfter(koRenderWorldLocal* world, bool reference) {
    world->floodCounter = 1000;
    if (reference) {
        // one flood per area and attribute, each with a fresh stamp
        for (int i = 0; i < world->numInterAreaPortals; i++) {
            world->interAreaPortals[i].blockMask = 0;
        }
        for (int i = 0; i < world->numPortalAreas; i++) {
            for (int j = 0; j < NUM_PORTAL_ATTRIBUTES; j++) {
                world->floodCounter++;
                world->FloodConnectedAreas(&world->portalAreas[i], j);
            }
        }
    } else {
        world->ClearPortalStates();
    }
    for (int i = 0; i < world->numInterAreaPortals; i++) {
        if (i % 3 == 0) {
            world->SetPortalState(i + 1, PORTAL_BLOCK_VIEW | (i % 2 ? PORTAL_BLOCK_ATTR3 : 0));
        }
    }
    for (int i = 0; i < world->numInterAreaPortals; i += 7) {
        world->SetPortalState(i + 1, 0);
    }
    std::vector<int> groups{world->floodCounter};
    for (int i = 0; i < world->numPortalAreas; i++) {
        groups.insert(groups.end(), world->portalAreas[i].connectedGroup,
                      world->portalAreas[i].connectedGroup + NUM_PORTAL_ATTRIBUTES);
    }
    return groups;
}

TEST_F(RenderWorldTest, ResetPortalStatesGiveEveryAreaTheStampsOfOneFloodPerArea) {
    struct Shape {
        int width, height;  // a grid of areas, neighbours joined
        int wallEvery;      // every so many columns a wall splits the grid (0 none)
        int isolated;       // areas with no portal, numbered between the others
        bool diagonals;     // extra portals across the grid
    };
    const Shape shapes[] = {
        {1, 1, 0, 0, false},  {2, 1, 0, 0, false},   {1, 1, 0, 3, false},   {5, 4, 2, 2, true},
        {20, 10, 0, 3, true}, {40, 25, 0, 0, false}, {46, 46, 9, 5, false}, {100, 50, 2, 10, false},
    };
    for (const Shape& shape : shapes) {
        const int grid = shape.width * shape.height;
        const int numAreas = grid + shape.isolated;
        // the isolated areas take numbers spread between the grid's
        std::vector<int> number(static_cast<size_t>(grid));
        for (int i = 0; i < grid; i++) {
            number[size_t(i)] = i + i * shape.isolated / grid;
        }
        std::vector<std::pair<int, int>> links;
        for (int y = 0; y < shape.height; y++) {
            for (int x = 0; x < shape.width; x++) {
                const int here = number[size_t(y * shape.width + x)];
                const bool wall = shape.wallEvery && (x + 1) % shape.wallEvery == 0;
                if (x + 1 < shape.width && !wall) {
                    links.emplace_back(here, number[size_t(y * shape.width + x + 1)]);
                }
                if (y + 1 < shape.height) {
                    links.emplace_back(number[size_t((y + 1) * shape.width + x)], here);
                }
                if (shape.diagonals && (x * 7 + y) % 5 == 0) {
                    links.emplace_back(here, number[size_t((grid - 1 - y * shape.width - x + 3) % grid)]);
                }
            }
        }
        ASSERT_LT(number.back(), numAreas);
        BuildAreaGraph(world, numAreas, links);
        const std::vector<int> linear = GroupsAfter(world, false);
        const std::vector<int> perArea = GroupsAfter(world, true);
        EXPECT_EQ(linear, perArea) << shape.width << "x" << shape.height << " wall " << shape.wallEvery;
    }
}

TEST_F(RenderWorldTest, PortalStatesAndConnectedAreas) {
    ASSERT_TRUE(world->InitFromMap("maps/rooms"));
    EXPECT_EQ(world->FindPortal(koBounds(koVec3(90, 0, 0), koVec3(100, 20, 20))), 1);  // touching
    EXPECT_EQ(world->FindPortal(koBounds(koVec3(0, 0, 0), koVec3(10, 10, 10))), 0);

    world->SetPortalState(1, PORTAL_BLOCK_ATTR2);
    EXPECT_EQ(world->GetPortalState(1), PORTAL_BLOCK_ATTR2);
    const struct {
        int a, b;
        portalConnection_t connection;
        bool connected;
    } cases[] = {
        {0, 1, PORTAL_BLOCK_VIEW, true},  {0, 1, PORTAL_BLOCK_ATTR2, false}, {1, 1, PORTAL_BLOCK_ATTR2, true},
        {0, 0, PORTAL_BLOCK_ATTR3, true}, {-1, 0, PORTAL_BLOCK_VIEW, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world->AreasAreConnected(c.a, c.b, c.connection), c.connected)
            << c.a << c.b << c.connection;
    }
    const int stamp = world->floodCounter;
    world->SetPortalState(1, PORTAL_BLOCK_ATTR2);  // unchanged: no reflood
    EXPECT_EQ(world->floodCounter, stamp);

    const struct {
        std::function<void()> call;
        const char* error;
    } errors[] = {
        {[&] { world->AreasAreConnected(0, 2, PORTAL_BLOCK_VIEW); },
         "koRenderWorldLocal::AreAreasConnected: bad parms: 0, 2"},
        {[&] { world->AreasAreConnected(0, 1, portalConnection_t(3)); },
         "koRenderWorldLocal::AreasAreConnected: bad connection number: 3\n"},
        {[&] { world->AreasAreConnected(0, 1, portalConnection_t(0)); },
         "koRenderWorldLocal::AreasAreConnected: bad connection number: 0\n"},
        {[&] { world->SetPortalState(2, 0); }, "SetPortalState: bad portal number 2"},
        {[&] { world->GetPortalState(-1); }, "GetPortalState: bad portal number -1"},
        {[&] { world->NumPortalsInArea(2); }, "koRenderWorld::NumPortalsInArea: bad areanum 2"},
        {[&] { world->GetPortal(0, 1); }, "koRenderWorld::GetPortal: portalNum > numPortals"},
    };
    for (const auto& e : errors) {
        services.common.Clear();
        EXPECT_THROW(e.call(), koException) << e.error;
        ASSERT_FALSE(services.common.errors.empty()) << e.error;
        EXPECT_EQ(services.common.errors.back(), e.error);
    }
    world->SetPortalState(0, 7);  // handle 0 is no portal
    EXPECT_EQ(world->GetPortalState(0), 0);
}

}  // namespace
