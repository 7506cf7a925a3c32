// Traces against a render world: one entity's model, the entities of the
// areas a segment crosses, the area tree alone, and entity GUI surfaces.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "framework/CmdSystem.h"
#include "renderer/Model.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// Two rooms split at x = 100; beyond x = 200 is solid.
const char* const roomsAndWall =
    "PROC \"4\"\n1105723392\n"
    "model { \"_area0\" 1\n"
    "{ \"textures/a\" 3 3 ( 10 10 0 0 0 0 0 1 ) ( 90 10 0 1 0 0 0 1 ) ( 10 90 0 0 1 0 0 1 ) 0 1 2 }\n}\n"
    "model { \"_area1\" 1\n"
    "{ \"textures/b\" 3 3 ( 110 10 0 0 0 0 0 1 ) ( 190 10 0 1 0 0 0 1 ) ( 110 90 0 0 1 0 0 1 ) 0 1 2 }\n}\n"
    "interAreaPortals { 2 1\n4 0 1 ( 100 0 0 ) ( 100 100 0 ) ( 100 100 100 ) ( 100 0 100 )\n}\n"
    "nodes { 2\n"
    "( 1 0 0 -100 ) 1 -1\n"
    "( -1 0 0 200 ) -2 0\n"
    "}\n";

const char* const traceMaterials =
    "textures/solid\n{\n\tdiffusemap\t_white\n}\n"
    "textures/glass\n{\n\ttranslucent\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "textures/collide\n{\n\tcollision\n\ttranslucent\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
    "textures/gui1\n{\n\tguisurf\tentity\n}\n"
    "textures/gui3\n{\n\tguisurf\tentity3\n}\n"
    "muzzlesmokepuff\n{\n\tdiffusemap\t_white\n}\n";

// A dynamic model whose snapshot for a view is a new static model with the
// same surfaces, owned by the renderer like any snapshot.
class koSnapshotModel : public koRenderModelStatic {
public:
    std::function<koRenderModelStatic*()> makeSnapshot;
    dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
    koRenderModel* InstantiateDynamicModel(const renderEntity_s*, const viewDef_s*,
                                           koRenderModel* cachedModel) override {
        delete cachedModel;
        return makeSnapshot();
    }
};

class RenderTraceTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        fs.Put("materials/trace.mtr", traceMaterials);
        koRenderSystemTest::SetUp();
        fs.Put("maps/walls.proc", roomsAndWall);
        world = std::make_unique<koRenderWorldLocal>();
    }
    void TearDown() override {
        world.reset();
        models.clear();
        koRenderSystemTest::TearDown();
    }

    // A square of side 20 across the x axis at local x, facing -x (traces
    // meet it from there only); texture s runs with y and t down z, both 0
    // to 1.
    static modelSurface_s Square(const koMaterial* material, float x) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, 4);
        R_AllocStaticTriSurfIndexes(tri, 6);
        const float yz[4][2] = {{-10, 10}, {10, 10}, {10, -10}, {-10, -10}};
        for (int i = 0; i < 4; i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position.Set(x, yz[i][0], yz[i][1]);
            tri->verts[i].texCoord.Set((yz[i][0] + 10) / 20, (10 - yz[i][1]) / 20);
        }
        const int indexes[6] = {0, 2, 1, 0, 3, 2};
        for (int i = 0; i < 6; i++) {
            tri->indexes[i] = indexes[i];
        }
        tri->numVerts = 4;
        tri->numIndexes = 6;
        R_BoundTriSurf(tri);
        modelSurface_s surf = {};
        surf.shader = material;
        surf.geometry = tri;
        return surf;
    }
    // A model of squares at the local x positions, in that surface order.
    koRenderModel* Model(std::vector<std::pair<const char*, float>> squares, const char* name = "squares",
                         bool dynamic = false) {
        auto build = [this, squares, name](koRenderModelStatic* model) {
            model->InitEmpty(name);
            for (const auto& s : squares) {
                model->AddSurface(Square(Material(s.first), s.second));
            }
            model->FinishSurfaces();
            return model;
        };
        if (dynamic) {
            auto* model = new koSnapshotModel;
            model->makeSnapshot = [build] { return build(new koRenderModelStatic); };
            models.emplace_back(build(model));
        } else {
            models.emplace_back(build(new koRenderModelStatic));
        }
        return models.back().get();
    }
    int Place(koRenderModel* model, const koVec3& origin) {
        renderEntity_s re = {};
        re.model = model;
        re.origin = origin;
        re.axis.Identity();
        re.bounds.Clear();
        return world->AddEntityDef(&re);
    }

    std::vector<std::unique_ptr<koRenderModelStatic>> models;
    std::unique_ptr<koRenderWorldLocal> world;
};

TEST_F(RenderTraceTest, ModelTraceHitsInWorldSpace) {
    ASSERT_TRUE(world->InitFromMap("maps/walls"));
    koRenderModel* model = Model({{"textures/glass", -5}, {"textures/solid", 0}});
    renderEntity_s re = {};
    re.model = model;
    re.origin.Set(50, 50, 50);
    re.axis = koMat3(koVec3(0, 1, 0), koVec3(-1, 0, 0), koVec3(0, 0, 1));  // facing +y
    re.bounds.Clear();
    const int handle = world->AddEntityDef(&re);

    modelTrace_s trace = {};
    ASSERT_TRUE(world->ModelTrace(trace, handle, koVec3(50, 20, 53), koVec3(50, 80, 53), 0.0f));
    EXPECT_NEAR(trace.fraction, 0.5f, 1e-5f);  // the glass in front is not solid
    EXPECT_TRUE(trace.point.Compare(koVec3(50, 50, 53), 1e-4f)) << trace.point.ToString();
    EXPECT_TRUE(trace.normal.Compare(koVec3(0, -1, 0), 3e-3f)) << trace.normal.ToString();
    EXPECT_EQ(trace.material, Material("textures/solid"));
    EXPECT_EQ(trace.entity, world->GetRenderEntity(handle));
    EXPECT_EQ(trace.jointNumber, -1);
    EXPECT_EQ(trace.materialType, Material("textures/solid")->GetMaterialType());

    EXPECT_FALSE(
        world->ModelTrace(trace, handle, koVec3(50, 20, 75), koVec3(50, 80, 75), 0.0f));  // passes over
    EXPECT_TRUE(world->ModelTrace(trace, handle, koVec3(50, 20, 61), koVec3(50, 80, 61), 2.0f));  // grazes it
    for (int bad : {-1, 7, handle + 1}) {
        trace.fraction = 0.25f;
        EXPECT_FALSE(world->ModelTrace(trace, bad, koVec3(50, 20, 53), koVec3(50, 80, 53), 0.0f));
        EXPECT_EQ(trace.fraction, 1.0f);
    }
    world->FreeEntityDef(handle);
    EXPECT_FALSE(world->ModelTrace(trace, handle, koVec3(50, 20, 53), koVec3(50, 80, 53), 0.0f));
}

TEST_F(RenderTraceTest, ModelTraceCollisionSurfacesReplaceTheRest) {
    ASSERT_TRUE(world->InitFromMap("maps/walls"));
    const int plain = Place(Model({{"textures/solid", 0}, {"textures/glass", 5}}), koVec3(50, 50, 50));
    const int marked = Place(Model({{"textures/solid", 0}, {"textures/collide", 5}}), koVec3(50, 50, 50));

    modelTrace_s trace = {};
    ASSERT_TRUE(world->ModelTrace(trace, plain, koVec3(40, 50, 50), koVec3(60, 50, 50), 0.0f));
    EXPECT_EQ(trace.material, Material("textures/solid"));
    ASSERT_TRUE(world->ModelTrace(trace, marked, koVec3(40, 50, 50), koVec3(60, 50, 50), 0.0f));
    EXPECT_EQ(trace.material, Material("textures/collide"));  // the nearer opaque one is ignored
    EXPECT_NEAR(trace.fraction, 0.75f, 1e-5f);

    // a marked surface stands in for the rest even when it has no triangles:
    // then nothing is hit
    koRenderModel* hollowModel = Model({{"textures/solid", 0}, {"textures/collide", 5}}, "hollow");
    hollowModel->Surface(1)->geometry->numIndexes = 0;
    const int hollow = Place(hollowModel, koVec3(50, 50, 50));
    EXPECT_FALSE(world->ModelTrace(trace, hollow, koVec3(40, 50, 50), koVec3(60, 50, 50), 0.0f));

    // a custom material remaps every surface: glass everywhere is not solid
    renderEntity_s re = *world->GetRenderEntity(plain);
    re.customMaterial = Material("textures/glass");
    world->UpdateEntityDef(plain, &re);
    EXPECT_FALSE(world->ModelTrace(trace, plain, koVec3(40, 50, 50), koVec3(60, 50, 50), 0.0f));
}

TEST_F(RenderTraceTest, TraceFindsTheNearestHitOverAllAreas) {
    ASSERT_TRUE(world->InitFromMap("maps/walls"));
    koRenderModel* wall = Model({{"textures/solid", 0}});
    // the later entity of an area is visited first: the farther one here
    const int nearest = Place(wall, koVec3(40, 50, 50));
    Place(wall, koVec3(80, 50, 50));
    const int other = Place(wall, koVec3(150, 50, 50));

    modelTrace_s trace = {};
    ASSERT_TRUE(world->Trace(trace, koVec3(10, 50, 50), koVec3(190, 50, 50), 0.0f, false, false));
    EXPECT_NEAR(trace.point.x, 40.0f, 1e-4f);
    EXPECT_NEAR(trace.fraction, 30.0f / 180.0f, 1e-5f);
    EXPECT_EQ(trace.entity, world->GetRenderEntity(nearest));
    ASSERT_TRUE(world->Trace(trace, koVec3(140, 50, 50), koVec3(190, 50, 50), 0.0f, false, false));
    EXPECT_NEAR(trace.point.x, 150.0f, 1e-4f);
    EXPECT_EQ(trace.entity, world->GetRenderEntity(other));
    // every square faces -x, so from the far side the trace meets only backs
    EXPECT_FALSE(world->Trace(trace, koVec3(190, 50, 50), koVec3(10, 50, 50), 0.0f, false, false));

    EXPECT_FALSE(world->Trace(trace, koVec3(10, 50, 80), koVec3(190, 50, 80), 0.0f, false, false));
    EXPECT_EQ(trace.point, koVec3(190, 50, 80));
    EXPECT_EQ(trace.fraction, 1.0f);

    koRenderWorldLocal empty;  // no area tree: nothing to hit
    EXPECT_FALSE(empty.Trace(trace, koVec3(10, 50, 50), koVec3(190, 50, 50), 0.0f, false, false));
    EXPECT_EQ(trace.point, koVec3(190, 50, 50));
}

// reloadSurface reloads the material the main view looks at, from 16 units
// in front of the eye: an edit of its file since the load shows.
TEST_F(RenderTraceTest, ReloadSurfaceReloadsTheMaterialInView) {
    ASSERT_TRUE(world->InitFromMap("maps/walls"));
    Place(Model({{"textures/solid", 0}}), koVec3(40, 50, 50));
    Place(Model({{"textures/glass", 0}}, "close"), koVec3(20, 50, 50));
    const koMaterial* solid = Material("textures/solid");
    ASSERT_EQ(solid->Coverage(), MC_OPAQUE);
    std::string edited = traceMaterials;
    edited.replace(edited.find("textures/solid\n{\n"), 17, "textures/solid\n{\n\ttranslucent\n");
    fs.Put("materials/trace.mtr", edited);

    viewDef_s view = {};
    view.renderView.viewOrigin.Set(10, 50, 50);
    view.renderView.viewAxis.Identity();
    tr.primaryWorld = world.get();
    tr.primaryView = &view;
    services.common.printed.clear();
    cmdSystem->BufferCommandText(EXEC_NOW, "reloadSurface");
    EXPECT_EQ(services.common.printed.find("Reloading textures/solid\n"), 0u) << services.common.printed;
    EXPECT_EQ(Material("textures/solid")->Coverage(), MC_TRANSLUCENT);

    // Looking away, nothing is hit and nothing printed.
    view.renderView.viewAxis = koMat3(-1, 0, 0, 0, -1, 0, 0, 0, 1);
    services.common.printed.clear();
    cmdSystem->BufferCommandText(EXEC_NOW, "reloadSurface");
    EXPECT_EQ(services.common.printed, "");
    tr.primaryView = nullptr;
    tr.primaryWorld = nullptr;
}

TEST_F(RenderTraceTest, TraceSkipsDynamicAndPlayerEntities) {
    ASSERT_TRUE(world->InitFromMap("maps/walls"));
    const struct {
        const char* model;
        bool dynamic;
        int hideSurfaceInViewId;
        bool hitWithSkipPlayer;
    } cases[] = {
        {"models/walls/plain.lwo", false, 0, true},
        {"models/walls/plain.md5mesh", true, 0, true},
        {"models/walls/plain.md5mesh", true, 3, false},
        {"Models/Player/body.md5mesh", true, 0, false},  // the prefix ignores case
        {"MODELS/MD5/CHARACTERS/PLAYER/arm.md5mesh", true, 0, false},
        {"models/md5/weapons/pistol_world/worldpistol.md5mesh", true, 0, false},
        {"models/md5/weapons/pistol_world/WorldPistol.md5mesh", true, 0, true},  // the list keeps case
    };
    for (const auto& c : cases) {
        renderEntity_s re = {};
        re.model = Model({{"textures/solid", 0}}, c.model, c.dynamic);
        re.origin.Set(50, 50, 50);
        re.axis.Identity();
        re.bounds.Clear();
        re.hideSurfaceInViewId = c.hideSurfaceInViewId;
        const int handle = world->AddEntityDef(&re);
        modelTrace_s trace = {};
        const koVec3 start(10, 50, 50), end(90, 50, 50);
        EXPECT_TRUE(world->Trace(trace, start, end, 0.0f, false, false)) << c.model;
        EXPECT_EQ(world->Trace(trace, start, end, 0.0f, true, false), !c.dynamic) << c.model;
        EXPECT_EQ(world->Trace(trace, start, end, 0.0f, false, true), c.hitWithSkipPlayer) << c.model;
        world->FreeEntityDef(handle);
    }

    // a player's muzzle smoke is left out by material, whatever the model
    Place(Model({{"muzzlesmokepuff", 0}}), koVec3(50, 50, 50));
    modelTrace_s trace = {};
    EXPECT_TRUE(world->Trace(trace, koVec3(10, 50, 50), koVec3(90, 50, 50), 0.0f, false, false));
    EXPECT_FALSE(world->Trace(trace, koVec3(10, 50, 50), koVec3(90, 50, 50), 0.0f, false, true));
}

TEST_F(RenderTraceTest, FastWorldTraceStopsAtSolidSpace) {
    modelTrace_s trace;
    EXPECT_FALSE(world->FastWorldTrace(trace, koVec3(50, 50, 50), koVec3(250, 50, 50)));  // no tree yet
    ASSERT_TRUE(world->InitFromMap("maps/walls"));

    const struct {
        koVec3 start, end;
        float fraction;
        koVec3 point;
    } cases[] = {
        {{150, 50, 50}, {250, 50, 50}, 0.5f, {200, 50, 50}},
        {{50, 50, 50}, {250, 50, 50}, 0.75f, {200, 50, 50}},  // through the portal first
        {{250, 50, 50}, {150, 50, 50}, 0.0f, {250, 50, 50}},  // starting inside the wall
        {{50, 50, 50}, {190, 60, 70}, 1.0f, {0, 0, 0}},       // open space all the way
    };
    for (const auto& c : cases) {
        std::memset(&trace, 0x55, sizeof(trace));
        EXPECT_EQ(world->FastWorldTrace(trace, c.start, c.end), c.fraction < 1.0f) << c.start.ToString();
        EXPECT_NEAR(trace.fraction, c.fraction, 1e-5f) << c.start.ToString();
        EXPECT_TRUE(trace.point.Compare(c.point, 1e-3f)) << trace.point.ToString();
        if (c.fraction < 1.0f) {
            EXPECT_EQ(trace.normal, koVec3(-1, 0, 0));  // as stored, whichever side it enters
        }
        EXPECT_EQ(trace.material, nullptr);
        EXPECT_EQ(trace.entity, nullptr);
    }
}

TEST_F(RenderTraceTest, GuiTraceTakesTheFirstMatchingSurface) {
    ASSERT_TRUE(world->InitFromMap("maps/walls"));
    // the entity-GUI 1 surface comes first but lies behind the GUI 3 one
    const int handle = Place(Model({{"textures/gui1", 5}, {"textures/gui3", 0}, {"textures/solid", -5}}),
                             koVec3(50, 50, 50));
    const koVec3 start(30, 45, 55), end(70, 45, 55);

    const struct {
        int mask;
        int guiId;
        float fraction;
    } cases[] = {{0, 1, 25.0f / 40.0f},
                 {1, 1, 25.0f / 40.0f},
                 {4, 3, 20.0f / 40.0f},
                 {5, 1, 25.0f / 40.0f},
                 {2, 0, 1.0f}};
    for (const auto& c : cases) {
        const guiTracePoint_t pt = world->GuiTrace(handle, start, end, c.mask);
        EXPECT_EQ(pt.guiId, c.guiId) << "mask " << c.mask;
        EXPECT_NEAR(pt.fraction, c.fraction, 1e-5f) << "mask " << c.mask;
        if (c.guiId) {
            EXPECT_NEAR(pt.x, 0.25f, 1e-5f);  // y = -5 of -10 .. 10
            EXPECT_NEAR(pt.y, 0.25f, 1e-5f);  // z = 5 of 10 .. -10
        } else {
            EXPECT_EQ(pt.x, -1.0f);
            EXPECT_EQ(pt.y, -1.0f);
        }
    }
    EXPECT_EQ(world->GuiTrace(handle, start, end).guiId, 1);

    services.common.Clear();
    EXPECT_EQ(world->GuiTrace(999, start, end).fraction, 1.0f);
    world->FreeEntityDef(handle);
    services.common.Clear();
    EXPECT_EQ(world->GuiTrace(handle, start, end).guiId, 0);
    EXPECT_EQ(services.common.printed,
              "koRenderWorld::GuiTrace: handle " + std::to_string(handle) + " is NULL\n");
    services.common.Clear();
    EXPECT_EQ(world->GuiTrace(-1, start, end).guiId, 0);
    EXPECT_EQ(services.common.printed, "koRenderWorld::GuiTrace: invalid handle -1\n");

    // an entity drawn through a callback with a static model has no GUI hits
    renderEntity_s re = {};
    re.model = models.back().get();
    re.origin.Set(50, 50, 50);
    re.axis.Identity();
    re.callback = [](renderEntity_s*, const renderView_s*) { return false; };
    const int called = world->AddEntityDef(&re);
    EXPECT_EQ(world->GuiTrace(called, start, end).guiId, 0);
}

}  // namespace
