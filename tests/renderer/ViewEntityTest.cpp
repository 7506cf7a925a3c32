// The entities of a view: their view records, dynamic models and callbacks,
// the ambient surfaces of their models, the draw surface array, register
// evaluation and the texgens.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SceneFixture.h"
#include "framework/Common.h"
#include "framework/Game.h"
#include "library/Lib.h"
#include "library/simd/Simd.h"
#include "renderer/backend/DebugTools.h"

extern koCVar r_singleSurface;
extern koCVar r_checkBounds;
extern koCVar r_useEntityScissors;
extern koCVar r_showEntityScissors;

namespace {

// A dynamic model whose snapshots are counted: each is one triangle at x = 5
// (outside the model's own bounds, so the bounds check has something to say).
class koCountingModel : public koRenderModelStatic {
public:
    dynamicModel_t kind = DM_CACHED;
    float depthHack = 0.0f;
    bool fail = false;
    int instantiations = 0;

    koCountingModel() {
        InitEmpty("counting");
        bounds = koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1));
    }
    dynamicModel_t IsDynamicModel() const override { return kind; }
    float DepthHack() const override { return depthHack; }
    koBounds Bounds(const renderEntity_s*) const override { return bounds; }
    koRenderModel* InstantiateDynamicModel(const renderEntity_s*, const viewDef_s*,
                                           koRenderModel* cached) override {
        instantiations++;
        delete cached;
        if (fail) {
            return nullptr;
        }
        koRenderModelStatic* snapshot = new koRenderModelStatic;
        snapshot->InitEmpty("snapshot");
        modelSurface_s surf = {};
        surf.shader = declManager->FindMaterial("scene/plain", false);
        surf.geometry = koSceneTest::Tris({koVec3(5, -1, -1), koVec3(5, 1, -1), koVec3(5, 0, 1)});
        snapshot->AddSurface(surf);
        snapshot->FinishSurfaces();
        return snapshot;
    }
};

// What the entity callback does when called.
struct callbackScript_t {
    int calls;
    bool update;
    bool dropModel;
    bool growBounds;
} script;

bool ScriptedCallback(renderEntity_s* ent, const renderView_s*) {
    script.calls++;
    if (script.dropModel) {
        ent->model = nullptr;
    }
    if (script.growBounds) {
        ent->bounds = koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 3));
    }
    return script.update;
}

class koClockGame : public koRecordingGame {
public:
    int TimeGroupClock(int) override { return 4242; }
};

class ViewEntityTest : public koSceneTest {
protected:
    void SetUp() override {
        koSceneTest::SetUp();
        script = callbackScript_t{};
    }
    void TearDown() override {
        r_singleSurface.SetInteger(-1);
        r_checkBounds.SetBool(false);
        koSceneTest::TearDown();
    }

    koCountingModel* Counting() {
        koCountingModel* model = new koCountingModel;
        models.push_back(model);
        return model;
    }

    // One surface of a model, straight into the current view.
    drawSurf_s* AddSurface(koRenderEntityLocal* def, const char* material, srfTriangles_s* tri = nullptr) {
        viewEntity_s* space = R_SetEntityDefViewEntity(def);
        space->scissorRect = WholeView();
        const srfTriangles_s* geometry = tri ? tri : def->parms.model->Surface(0)->geometry;
        R_AddDrawSurf(geometry, space, &def->parms, Material(material), space->scissorRect);
        return tr.viewDef->drawSurfs[tr.viewDef->numDrawSurfs - 1];
    }

    static int ChainLength(const viewDef_s* view) {
        int n = 0;
        for (const viewEntity_s* v = view->viewEntitys; v; v = v->next) {
            n++;
        }
        return n;
    }
};

// One record per entity and view, with the weapon depth range forced only in
// the player's own view, and a record linked nowhere without a current view.
TEST_F(ViewEntityTest, OneRecordPerViewAndTheWeaponHackOnlyOutsideSubviews) {
    koRenderEntityLocal* def = Entity(Model({"scene/plain"}), koVec3(100, 20, 0));
    def->parms.depthHackViewId = 7;
    def->parms.depthHackAmount = 0.25f;
    const struct {
        int viewId;
        bool subview;
        bool hack;
    } cases[] = {{7, false, true}, {7, true, false}, {8, false, false}};
    for (const auto& c : cases) {
        viewDef_s* view = View(koVec3(0, 0, 0), c.viewId, c.subview);
        viewEntity_s* first = R_SetEntityDefViewEntity(def);
        EXPECT_EQ(R_SetEntityDefViewEntity(def), first);  // reached again through another portal
        EXPECT_EQ(ChainLength(view), 1);
        EXPECT_EQ(first->weaponDepthHack, c.hack) << c.viewId << " " << c.subview;
        EXPECT_FLOAT_EQ(first->modelDepthHack, 0.25f);
        EXPECT_TRUE(first->scissorRect.IsEmpty());
        EXPECT_FLOAT_EQ(first->modelMatrix[13], 20.0f);
        EXPECT_NE(first->modelViewMatrix[15], 0.0f);
    }

    tr.viewDef = nullptr;
    tr.viewNumber++;
    viewEntity_s* detached = R_SetEntityDefViewEntity(def);
    EXPECT_EQ(detached->next, nullptr);
    EXPECT_FALSE(detached->weaponDepthHack);
    EXPECT_EQ(detached->modelViewMatrix[15], 0.0f);
    EXPECT_EQ(def->viewEntity, detached);
}

// Surfaces of the entity's model go into the view's list; its interactions
// with lights seen in the view are offered whether or not the entity itself
// shows, but not when its model has nothing to draw.
TEST_F(ViewEntityTest, ModelSurfacesAndInteractionOffers) {
    const struct {
        const char* name;
        std::vector<const char*> materials;
        bool emptyScissor;
        int singleSurface;
        int surfaces;
        int shadowOnly;
        bool offered;
    } cases[] = {
        {"both surfaces", {"scene/lit", "scene/plain"}, false, -1, 2, 0, true},
        {"shadow only", {"scene/lit", "scene/plain"}, true, -1, 0, 1, true},
        {"second surface", {"scene/lit", "scene/plain"}, false, 1, 1, 0, true},
        {"single surface past the end", {"scene/lit", "scene/plain"}, false, 2, 0, 0, true},
        {"empty model", {}, false, -1, 0, 0, false},
    };
    for (const auto& c : cases) {
        r_singleSurface.SetInteger(c.singleSurface);
        koRenderModelStatic* model = Model(c.materials);
        model->isStaticWorldModel = true;  // its shadows use the light's scissor
        koRenderEntityLocal* def = Entity(model, koVec3(100, 0, 0));
        koRenderLightLocal* seen = Light(koVec3(100, 0, 0), 50.0f);
        koRenderLightLocal* unseen = Light(koVec3(100, 0, 0), 50.0f);
        koInteraction* offered = koInteraction::AllocAndLink(def, seen);
        koInteraction* notOffered = koInteraction::AllocAndLink(def, unseen);

        viewDef_s* view = View();
        R_SetLightDefViewLight(seen)->scissorRect = WholeView();
        viewEntity_s* vEntity = R_SetEntityDefViewEntity(def);
        if (!c.emptyScissor) {
            vEntity->scissorRect = WholeView();
        }
        const int shadowEntities = frontEndCounters.shadowEntities;
        R_AddModelSurfaces(tr.viewDef);

        EXPECT_EQ(view->numDrawSurfs, c.surfaces) << c.name;
        EXPECT_EQ(frontEndCounters.shadowEntities - shadowEntities, c.shadowOnly) << c.name;
        EXPECT_EQ(!offered->IsDeferred(), c.offered) << c.name;
        EXPECT_TRUE(notOffered->IsDeferred()) << c.name;
        for (int i = 0; i < view->numDrawSurfs; i++) {
            EXPECT_EQ(view->drawSurfs[i]->space, vEntity);
            EXPECT_EQ(view->drawSurfs[i]->geo->drawnViewCount, tr.viewNumber);
        }
        if (c.surfaces > 0) {
            EXPECT_EQ(def->visibleViewCount, tr.viewNumber) << c.name;
        }
    }
}

// "r_showEntityScissors" draws the scissors that "r_useEntityScissors" made,
// and no other, in the colour of the entity's index: 7 is the library's purple.
TEST_F(ViewEntityTest, ShownEntityScissorsAreOnlyTheOnesUsed) {
    koRenderModelStatic* model = Model({"scene/plain"});
    koRenderEntityLocal* def = nullptr;
    for (int i = 0; i < 8; i++) {
        def = Entity(model, koVec3(100, 0, 0));
    }
    ASSERT_EQ(def->index, 7);
    r_showEntityScissors.SetBool(true);
    for (const bool use : {false, true}) {
        RB_ClearDebugLines(0);
        View();
        R_SetEntityDefViewEntity(def)->scissorRect = WholeView();
        r_useEntityScissors.SetBool(use);
        R_AddModelSurfaces(tr.viewDef);
        ASSERT_EQ(RB_NumDebugLines(), use ? 4 : 0) << use;
        for (int i = 0; i < RB_NumDebugLines(); i++) {
            EXPECT_EQ(RB_GetDebugLine(i)->color, colorPurple);
        }
    }
    r_useEntityScissors.SetBool(false);
    r_showEntityScissors.SetBool(false);
    RB_ClearDebugLines(0);
}

// A custom material refused by a deformed surface leaves it out, an undrawn
// material is passed over, and a secondary material draws the same
// triangles again.
TEST_F(ViewEntityTest, RemappedAwayAndSecondarySurfaces) {
    koRenderEntityLocal* def =
        Entity(Model({"textures/deformed", "textures/undrawn", "scene/plain"}), koVec3(100, 0, 0));
    def->parms.customMaterial = Material("scene/parms");
    def->parms.secondaryMaterial = Material("scene/secondary");
    viewDef_s* view = View();
    R_SetEntityDefViewEntity(def)->scissorRect = WholeView();
    R_AddModelSurfaces(tr.viewDef);
    EXPECT_TRUE(services.common.errors.empty());
    ASSERT_EQ(view->numDrawSurfs, 2);
    EXPECT_EQ(view->drawSurfs[0]->material, Material("scene/parms"));
    EXPECT_EQ(view->drawSurfs[1]->material, Material("scene/secondary"));
    EXPECT_EQ(view->drawSurfs[0]->geo, view->drawSurfs[1]->geo);
    EXPECT_EQ(view->drawSurfs[0]->geo, def->parms.model->Surface(2)->geometry);
}

// The array starts at 16384 entries and doubles, keeping what it held; a new
// model pass starts a fresh array.
TEST_F(ViewEntityTest, DrawSurfaceArrayGrowsByDoubling) {
    viewDef_s* view = View();
    srfTriangles_s* tri = Triangle();
    const koMaterial* material = Material("scene/plain");
    for (int i = 0; i < 16384; i++) {
        R_AddDrawSurf(tri, &view->worldSpace, nullptr, material, view->scissor);
    }
    ASSERT_EQ(view->maxDrawSurfs, 16384);
    const std::vector<drawSurf_s*> before(view->drawSurfs, view->drawSurfs + 16384);
    R_AddDrawSurf(tri, &view->worldSpace, nullptr, material, view->scissor);
    EXPECT_EQ(view->numDrawSurfs, 16385);
    EXPECT_EQ(view->maxDrawSurfs, 32768);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), view->drawSurfs));
    EXPECT_LT(view->drawSurfs[0]->sort, view->drawSurfs[16384]->sort);  // equal sorts keep their order

    R_AddModelSurfaces(tr.viewDef);
    EXPECT_EQ(view->numDrawSurfs, 0);
    EXPECT_EQ(view->maxDrawSurfs, 0);
    R_FreeStaticTriSurf(tri);
}

// Registers: constant materials share their own, others are evaluated with
// the entity's parms, a reference material's colour or a time group's clock,
// and parm 12 holds the distance from the view.
TEST_F(ViewEntityTest, RegisterEvaluation) {
    koRenderEntityLocal* def = Entity(Model({"scene/parms"}), koVec3(100, 0, 0));
    def->parms.shaderParms[0] = 0.1f;
    def->parms.shaderParms[1] = 0.2f;
    def->parms.shaderParms[2] = 0.3f;
    const koMaterial* parmsMaterial = Material("scene/parms");
    const shaderStage_t* stage = parmsMaterial->GetStage(0);
    const struct {
        const char* reference;
        float rgb[3];
    } cases[] = {{nullptr, {0.1f, 0.2f, 0.3f}}, {"scene/reference", {0.25f, 0.5f, 0.75f}}};
    for (const auto& c : cases) {
        View();
        def->parms.referenceMaterial = c.reference ? Material(c.reference) : nullptr;
        const drawSurf_s* surf = AddSurface(def, "scene/parms");
        ASSERT_NE(surf->shaderRegisters, nullptr);
        EXPECT_NE(surf->shaderRegisters, parmsMaterial->ConstantRegisters());
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(surf->shaderRegisters[stage->color[i]], c.rgb[i]) << i;
        }
        EXPECT_NEAR(surf->shaderRegisters[stage->color[3]], 100.0f, 0.2f);  // one-step square root
    }
    EXPECT_FLOAT_EQ(def->parms.shaderParms[0], 0.1f);  // the reference copy left the entity alone

    View();
    const koMaterial* plain = Material("scene/plain");
    ASSERT_NE(plain->ConstantRegisters(), nullptr);
    EXPECT_EQ(AddSurface(def, "scene/plain")->shaderRegisters, plain->ConstantRegisters());

    // A time group sees its own clock, and a missing game module leaves the view's.
    koClockGame clockGame;
    def->parms.clockGroup = 1;
    const int clockRed = Material("scene/clock")->GetStage(0)->color[0];
    const struct {
        koGame* module;
        float seconds;
    } clocks[] = {{&clockGame, 4.242f}, {nullptr, 1.0f}};
    for (const auto& c : clocks) {
        game = c.module;
        viewDef_s* view = View();
        EXPECT_FLOAT_EQ(AddSurface(def, "scene/clock")->shaderRegisters[clockRed], c.seconds);
        EXPECT_EQ(view->renderView.time, 1000);
        EXPECT_FLOAT_EQ(view->floatTime, 1.0f);
    }
    game = &recordingGame;
}

// Texgens work in the entity's space: the entity sits at x = 10 and the view
// at the world origin, so the view is at (-10, 0, 0) locally.
TEST_F(ViewEntityTest, TexgenCoordinatesOfAKnownVertex) {
    koRenderEntityLocal* def = Entity(Model({"scene/plain"}), koVec3(10, 0, 0));
    srfTriangles_s* tri = Tris({koVec3(1, 2, 3), koVec3(1, 3, 3), koVec3(1, 2, 4)});
    const struct {
        const char* material;
        koVec3 first;
    } cases[] = {
        {"scene/sky", koVec3(11, 2, 3)},
        {"scene/wobble", koVec3(2, -11, 3)},  // a quarter turn after one second
    };
    for (const auto& c : cases) {
        View();
        const drawSurf_s* surf = AddSurface(def, c.material, tri);
        ASSERT_NE(surf->dynamicTexCoords, nullptr) << c.material;
        const koVec3* coords = static_cast<const koVec3*>(vertexCache.Position(surf->dynamicTexCoords));
        EXPECT_NEAR(coords[0].x, c.first.x, 1e-4f) << c.material;
        EXPECT_NEAR(coords[0].y, c.first.y, 1e-4f) << c.material;
        EXPECT_NEAR(coords[0].z, c.first.z, 1e-4f) << c.material;
    }

    // A wide wobble stays a rotation rather than turning to NaN.
    View();
    const drawSurf_s* wide = AddSurface(def, "scene/wobbleWide", tri);
    ASSERT_NE(wide->dynamicTexCoords, nullptr);
    const koVec3* coords = static_cast<const koVec3*>(vertexCache.Position(wide->dynamicTexCoords));
    EXPECT_TRUE(std::isfinite(coords[0].x) && std::isfinite(coords[0].y) && std::isfinite(coords[0].z));
    EXPECT_NEAR(coords[0].Length(), koVec3(11, 2, 3).Length(), 1e-3f);

    // Specular coordinates come from the light and view moved into the entity's space.
    drawSurf_s* specular = AddSurface(def, "scene/lit", tri);
    R_SpecularTexGen(specular, koVec3(10, 0, 50), koVec3(0, 0, 0));
    ASSERT_NE(specular->dynamicTexCoords, nullptr);
    koVec4 expected[3];
    SIMDProcessor->CreateSpecularTextureCoords(expected, koVec3(0, 0, 50), koVec3(-10, 0, 0), tri->verts, 3,
                                               tri->indexes, 3);
    const koVec4* got = static_cast<const koVec4*>(vertexCache.Position(specular->dynamicTexCoords));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got[i], expected[i]) << i;
    }

    // Nothing to generate: the surface keeps no coordinates.
    srfTriangles_s* empty = Tris({});
    EXPECT_EQ(AddSurface(def, "scene/sky", empty)->dynamicTexCoords, nullptr);
    R_FreeStaticTriSurf(empty);
    R_FreeStaticTriSurf(tri);
}

// Surfaces whose coordinates outgrow one frame block (12 and 16 bytes a
// vertex for 90,000 vertices) still get them, each vertex its own.
TEST_F(ViewEntityTest, TexgensOfSurfacesLargerThanAFrameBlock) {
    koRenderEntityLocal* def = Entity(Model({"scene/plain"}), koVec3(10, 0, 0));
    std::vector<koVec3> corners;
    for (int i = 0; i < 30000; i++) {
        const float z = static_cast<float>(i);
        corners.insert(corners.end(), {koVec3(1, 2, z), koVec3(1, 3, z), koVec3(1, 2, z + 1)});
    }
    srfTriangles_s* tri = Tris(corners);
    const int last = tri->numVerts - 1;

    View();
    const drawSurf_s* sky = AddSurface(def, "scene/sky", tri);
    ASSERT_NE(sky->dynamicTexCoords, nullptr);
    const koVec3* skyCoords = static_cast<const koVec3*>(vertexCache.Position(sky->dynamicTexCoords));
    EXPECT_EQ(skyCoords[last], corners[last] + koVec3(10, 0, 0));

    drawSurf_s* specular = AddSurface(def, "scene/lit", tri);
    R_SpecularTexGen(specular, koVec3(10, 0, 50), koVec3(0, 0, 0));
    ASSERT_NE(specular->dynamicTexCoords, nullptr);
    std::vector<koVec4> expected(tri->numVerts);
    SIMDProcessor->CreateSpecularTextureCoords(expected.data(), koVec3(0, 0, 50), koVec3(-10, 0, 0),
                                               tri->verts, tri->numVerts, tri->indexes, tri->numIndexes);
    const koVec4* got = static_cast<const koVec4*>(vertexCache.Position(specular->dynamicTexCoords));
    EXPECT_EQ(got[last], expected[last]);
    R_FreeStaticTriSurf(tri);
}

// Snapshots: made once per frame for a cached model unless the callback asks
// again, once per frame for a continuous one; a failed one leaves none.
TEST_F(ViewEntityTest, DynamicModelSnapshots) {
    koCountingModel* model = Counting();
    koRenderEntityLocal* def = Entity(model, koVec3(100, 0, 0));
    def->parms.callback = ScriptedCallback;
    View();

    koRenderModel* snapshot = R_EntityDefDynamicModel(def);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_NE(snapshot, model);
    EXPECT_EQ(R_EntityDefDynamicModel(def), snapshot);
    tr.frameNumber++;
    EXPECT_EQ(R_EntityDefDynamicModel(def), snapshot);
    EXPECT_EQ(model->instantiations, 1);
    EXPECT_EQ(script.calls, 3);

    script.update = true;
    EXPECT_NE(R_EntityDefDynamicModel(def), nullptr);
    EXPECT_EQ(model->instantiations, 2);
    script.update = false;

    model->kind = DM_CONTINUOUS;
    R_EntityDefDynamicModel(def);
    EXPECT_EQ(model->instantiations, 2);
    tr.frameNumber++;
    R_EntityDefDynamicModel(def);
    EXPECT_EQ(model->instantiations, 3);
    EXPECT_EQ(def->dynamicModelFrame, tr.frameNumber);

    model->fail = true;
    tr.frameNumber++;
    EXPECT_EQ(R_EntityDefDynamicModel(def), nullptr);
    EXPECT_EQ(def->dynamicModel, nullptr);
    EXPECT_EQ(def->dynamicModelFrame, tr.frameNumber);

    // A static model is its own snapshot.
    def->parms.model = Model({"scene/plain"});
    EXPECT_EQ(R_EntityDefDynamicModel(def), def->parms.model);
    EXPECT_EQ(def->dynamicModelFrame, 0);
}

// A model's depth hack scales with how far the entity is into the view's depth.
TEST_F(ViewEntityTest, ModelDepthHackFollowsTheEntityDepth) {
    koCountingModel* model = Counting();
    model->depthHack = 0.5f;
    koRenderEntityLocal* def = Entity(model, koVec3(100, 0, 0));
    View();
    R_EntityDefDynamicModel(def);
    koVec3 ndc;
    R_GlobalToNormalizedDeviceCoordinates(koVec3(100, 0, 0), ndc);
    EXPECT_FLOAT_EQ(def->parms.depthHackAmount, 0.5f * (1.0f - ndc.z));
    EXPECT_GT(def->parms.depthHackAmount, 0.0f);
}

// Callbacks and models that break the rules: errors for a missing model,
// messages for bounds that outgrow the reference bounds.
TEST_F(ViewEntityTest, CallbackAndBoundsReports) {
    koCountingModel* model = Counting();
    koRenderEntityLocal* def = Entity(model, koVec3(100, 0, 0));
    def->index = 4;
    def->parms.callback = ScriptedCallback;
    View();

    r_checkBounds.SetBool(true);
    script.growBounds = true;
    services.common.printed.clear();
    R_EntityDefDynamicModel(def);
    EXPECT_NE(services.common.printed.find("entity 4 callback extended reference bounds\n"),
              std::string::npos);
    EXPECT_NE(services.common.printed.find("entity 4 dynamic model exceeded reference bounds\n"),
              std::string::npos);

    script.dropModel = true;
    EXPECT_THROW(R_EntityDefDynamicModel(def), koException);
    ASSERT_FALSE(services.common.errors.empty());
    EXPECT_EQ(services.common.errors.back(),
              "R_IssueEntityDefCallback: dynamic entity callback didn't set model");

    def->parms.callback = nullptr;
    def->parms.model = nullptr;
    EXPECT_THROW(R_EntityDefDynamicModel(def), koException);
    EXPECT_EQ(services.common.errors.back(), "R_EntityDefDynamicModel: NULL model");
    def->parms.model = model;
}

// Surface vertices outside the triangle or reference bounds are reported once per surface.
TEST_F(ViewEntityTest, SurfaceBoundsCheck) {
    koRenderModelStatic* model = Model({"scene/plain"});
    koRenderEntityLocal* def = Entity(model, koVec3(100, 0, 0));
    def->referenceBounds = koBounds(koVec3(-1, -1, -1), koVec3(1, -0.5f, 1));
    r_checkBounds.SetBool(true);
    View();
    R_SetEntityDefViewEntity(def)->scissorRect = WholeView();
    services.common.printed.clear();
    R_AddModelSurfaces(tr.viewDef);
    EXPECT_EQ(services.common.printed, "bad referenceBounds on scene:scene/plain\n");
}

}  // namespace
