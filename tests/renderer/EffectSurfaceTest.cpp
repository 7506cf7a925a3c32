// The effect pass of a view: servicing, the gates an effect passes before
// its model is drawn, the surfaces it adds and the five counter lines.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SceneFixture.h"
#include "framework/VFEManagerLocal.h"
#include "renderer/RenderEffect.h"

extern koCVar vfe_frameCounters;
extern koCVar vfe_respectConnectedArea;
extern koCVar vfe_useFrustumCull;
extern koCVar r_skipSuppress;

namespace {

// Finishes the effects it is told to and renders each other one with the
// model its factory makes, handing the model to the definition.
class koScriptedVFE : public wyVFEManagerDisabled {
public:
    std::function<koRenderModel*()> factory;
    wyRenderEffectLocal* finish = nullptr;
    int renders = 0;
    float lastServiceTime = 0.0f;

    bool ServiceEffect(wyRenderEffectLocal* effect, float time) override {
        lastServiceTime = time;
        return effect == finish;
    }
    bool RenderEffect(wyRenderEffectLocal* effect, const viewDef_s*) override {
        renders++;
        koRenderModel* model = factory ? factory() : nullptr;
        delete effect->renderModel;
        effect->renderModel = model;
        return model != nullptr;
    }
};

// Tells the test when the definition lets go of it.
class koWatchedModel : public koRenderModelStatic {
public:
    explicit koWatchedModel(bool* deleted) : deleted(deleted) { InitEmpty("watched"); }
    ~koWatchedModel() override { *deleted = true; }
    bool* deleted;
};

class EffectSurfaceTest : public koSceneTest {
protected:
    void SetUp() override {
        koSceneTest::SetUp();
        stub = vfe;
    }
    void TearDown() override {
        vfe = stub;
        vfe_frameCounters.SetInteger(0);
        vfe_respectConnectedArea.SetBool(false);
        vfe_useFrustumCull.SetBool(false);
        r_skipSuppress.SetBool(false);
        koSceneTest::TearDown();
    }

    // An effect at the origin given, with a declaration unless told otherwise.
    wyRenderEffectLocal* Effect(const koVec3& origin = koVec3(100, 0, 0), bool declared = true) {
        renderEffect_s parms = {};
        parms.origin = origin;
        parms.axis.Identity();
        parms.shaderParms[0] = 0.5f;
        parms.effectInt1 = 77;
        wyRenderEffectLocal* def = world->GetEffectDef(world->AddEffectDef(&parms, 2000));
        def->runtimeState = declared ? def : nullptr;
        return def;
    }

    // A model the pass may keep: plain triangles of the given materials, and
    // a surface of vertices without indexes when asked.
    koRenderModelStatic* EffectModel(const std::vector<const char*>& materials,
                                     bool vertsWithoutIndexes = false) {
        koRenderModelStatic* model = Model(materials, false);
        if (vertsWithoutIndexes) {
            modelSurface_s surf = {};
            surf.shader = Material("scene/plain");
            surf.geometry = Tris({koVec3(0, -1, -1), koVec3(0, 1, -1), koVec3(0, 0, 1)}, false);
            model->AddSurface(surf);
        }
        return model;
    }

    // Runs the pass with the counters printed and answers what was printed.
    std::string Pass() {
        vfe_frameCounters.SetInteger(1);
        services.common.printed.clear();
        R_AddEffectSurfaces(tr.viewDef);
        return services.common.printed;
    }

    koScriptedVFE runtime;
    wyVFEManager* stub = nullptr;
};

// Nothing to service still prints the five lines, zeros throughout; the
// counters stay quiet when switched off.
TEST_F(EffectSurfaceTest, EmptyWorldPrintsFiveLinesOfZeros) {
    tr.frameNumber = 12;
    View(koVec3(0, 0, 0), 3);
    const struct {
        int mode;
        const char* mode0;
    } cases[] = {{1, "mode=1"}, {2, "mode=2"}};
    for (const auto& c : cases) {
        vfe_frameCounters.SetInteger(c.mode);
        services.common.printed.clear();
        R_AddEffectSurfaces(tr.viewDef);
        EXPECT_EQ(
            services.common.printed,
            std::string("VFE frame 12 view 3 ") + c.mode0 +
                ": spawned=0 serviced=0 rendered=0 defs=0 alive=0 expired=0 surfaces=0\n"
                "VFE drops: notConnected=0 viewSuppress=0 noModel=0 noSurfaces=0 clearedBounds=0 frustum=0 "
                "scissor=0\n"
                "VFE surf: visited=0 noGeom=0 noIndexes=0 noIdxWithVerts=0 frustum=0 noShader=0 "
                "notDrawn=0 cacheFail=0 added=0\n"
                "VFE effect geom: noIndexed=0 noIndexedWithVerts=0 rendered=0\n"
                "VFE service gate: true=0 false=0 lagMin=0 lagMax=0\n");
    }
    vfe_frameCounters.SetInteger(0);
    services.common.printed.clear();
    R_AddEffectSurfaces(tr.viewDef);
    EXPECT_EQ(services.common.printed, "");
}

// Without a runtime every effect lives on and none has a model; one without
// a declaration never gets that far.
TEST_F(EffectSurfaceTest, StubRuntimeGivesNoModel) {
    Effect();
    Effect(koVec3(100, 0, 0), false)->oldTime = 2000;  // no lag: the gate counts it false
    View();
    const std::string printed = Pass();
    EXPECT_NE(printed.find("spawned=2 serviced=2 rendered=0 defs=2 alive=2 expired=0 surfaces=0\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("notConnected=0 viewSuppress=0 noModel=1 noSurfaces=0"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("VFE service gate: true=1 false=1 lagMin=0 lagMax=1\n"), std::string::npos)
        << printed;
    EXPECT_EQ(tr.viewDef->numDrawSurfs, 0);
}

// A finished effect is not rendered, and the model it held is deleted.
TEST_F(EffectSurfaceTest, FinishedEffectsDropTheirModel) {
    vfe = &runtime;
    bool deleted = false;
    wyRenderEffectLocal* done = Effect();
    done->renderModel = new koWatchedModel(&deleted);
    done->renderModelFrame = 5;
    runtime.finish = done;
    View();
    const std::string printed = Pass();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(done->renderModel, nullptr);
    EXPECT_EQ(done->renderModelFrame, 0);
    EXPECT_EQ(runtime.renders, 0);
    EXPECT_FLOAT_EQ(runtime.lastServiceTime, 2.0f);
    EXPECT_NE(printed.find("alive=0 expired=1 surfaces=0\n"), std::string::npos) << printed;
}

// A live effect's model draws like an entity's: no entity definition behind
// it, the effect's parms as the entity parms, the weapon depth range in the
// view it is tied to; a surface of vertices without indexes is counted and
// skipped.
TEST_F(EffectSurfaceTest, RenderedEffectAddsItsSurfaces) {
    vfe = &runtime;
    koRenderModelStatic* last = nullptr;
    runtime.factory = [&] { return last = EffectModel({"scene/parms"}, true); };
    wyRenderEffectLocal* def = Effect();
    def->parms.depthHackViewId = 4;
    def->parms.depthHackAmount = 0.125f;
    tr.frameNumber = 9;
    viewDef_s* view = View(koVec3(0, 0, 0), 4);
    const std::string printed = Pass();

    ASSERT_EQ(view->numDrawSurfs, 1);
    const drawSurf_s* surf = view->drawSurfs[0];
    EXPECT_EQ(surf->space->entityDef, nullptr);
    EXPECT_TRUE(surf->space->weaponDepthHack);
    EXPECT_FLOAT_EQ(surf->space->modelDepthHack, 0.125f);
    EXPECT_FLOAT_EQ(surf->space->modelMatrix[12], 100.0f);
    EXPECT_TRUE(surf->scissorRect.Equals(view->scissor));
    EXPECT_EQ(surf->geo, last->Surface(0)->geometry);
    EXPECT_EQ(surf->geo->indexBlock, nullptr);
    EXPECT_EQ(surf->geo->drawnViewCount, tr.viewNumber);
    const shaderStage_t* stage = Material("scene/parms")->GetStage(0);
    EXPECT_FLOAT_EQ(surf->shaderRegisters[stage->color[0]], 0.5f);
    EXPECT_NEAR(surf->shaderRegisters[stage->color[3]], 100.0f, 0.2f);  // distance from the view
    EXPECT_EQ(def->renderModel, last);
    EXPECT_EQ(def->renderModelFrame, 9);
    EXPECT_EQ(def->viewCount, tr.viewNumber);
    EXPECT_FLOAT_EQ(def->bounds[0].y, -1.0f);
    EXPECT_NE(printed.find("rendered=1 defs=1 alive=1 expired=0 surfaces=1\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("visited=2 noGeom=0 noIndexes=1 noIdxWithVerts=1 frustum=0 noShader=0 notDrawn=0 "
                           "cacheFail=0 added=1\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("noIndexed=0 noIndexedWithVerts=0 rendered=1\n"), std::string::npos) << printed;

    // Only the index-less surface: the effect draws nothing and says why.
    runtime.factory = [&] { return EffectModel({}, true); };
    View(koVec3(0, 0, 0), 4);
    const std::string bare = Pass();
    EXPECT_NE(bare.find("noIndexes=1 noIdxWithVerts=1"), std::string::npos) << bare;
    EXPECT_NE(bare.find("VFE effect geom: noIndexed=1 noIndexedWithVerts=1 rendered=0\n"), std::string::npos)
        << bare;
}

// Each gate between a live effect and its surfaces, and what it counts.
TEST_F(EffectSurfaceTest, GatesBeforeTheSurfaces) {
    vfe = &runtime;
    struct gateCase_t {
        const char* expect;  // text the counter lines must hold
        bool respectConnectedArea;
        bool inConnectedArea;
        int onlyInViewId;
        int hideInViewId;
        int depthHackViewId;
        bool skipSuppress;
        bool subview;
        bool frustumCull;
        koVec3 origin;
        std::function<koRenderModel*()> model;
    };
    const auto plain = [this] { return EffectModel({"scene/plain"}); };
    const auto rendered = "VFE effect geom: noIndexed=0 noIndexedWithVerts=0 rendered=1";
    const koVec3 ahead(100, 0, 0);
    const gateCase_t cases[] = {
        {"notConnected=1", true, false, 0, 0, 0, false, false, false, ahead, plain},
        {rendered, true, false, 0, 0, 5, false, false, false, ahead, plain},  // the view weapon's own effect
        {rendered, true, true, 0, 0, 0, false, false, false, ahead, plain},
        {rendered, false, false, 0, 0, 0, false, false, false, ahead, plain},
        {"viewSuppress=1", false, false, 0, 5, 0, false, false, false, ahead, plain},
        {"viewSuppress=1", false, false, 6, 0, 0, false, false, false, ahead, plain},
        {rendered, false, false, 6, 0, 0, true, false, false, ahead, plain},
        {"viewSuppress=1", false, false, 5, 0, 0, false, true, false, ahead, plain},  // subviews are view 0
        {"noModel=1", false, false, 0, 0, 0, false, false, false, ahead, nullptr},
        {"noSurfaces=1", false, false, 0, 0, 0, false, false, false, ahead,
         [this] { return EffectModel({}); }},
        {"clearedBounds=1", false, false, 0, 0, 0, false, false, false, ahead,
         [this] {
             koRenderModelStatic* model = EffectModel({"scene/plain"});
             model->bounds.Clear();
             return model;
         }},
        {"frustum=1", false, false, 0, 0, 0, false, false, true, koVec3(-100, 0, 0), plain},
        {rendered, false, false, 0, 0, 0, false, false, false, koVec3(-100, 0, 0), plain},
        {"notDrawn=1", false, false, 0, 0, 0, false, false, false, ahead,
         [this] { return EffectModel({"textures/undrawn"}); }},
        {"noShader=1", false, false, 0, 0, 0, false, false, false, ahead,
         [this] {
             koRenderModelStatic* model = EffectModel({"scene/plain"});
             model->surfaces[0].shader = nullptr;  // as a runtime may hand it over
             return model;
         }},
    };
    for (const auto& c : cases) {
        vfe_respectConnectedArea.SetBool(c.respectConnectedArea);
        r_skipSuppress.SetBool(c.skipSuppress);
        vfe_useFrustumCull.SetBool(c.frustumCull);
        runtime.factory = c.model;
        wyRenderEffectLocal* def = Effect(c.origin);
        def->parms.ignoreConnectedArea = c.inConnectedArea;
        def->parms.onlyInViewId = c.onlyInViewId;
        def->parms.hideInViewId = c.hideInViewId;
        def->parms.depthHackViewId = c.depthHackViewId;
        View(koVec3(0, 0, 0), 5, c.subview);
        const std::string printed = Pass();
        EXPECT_NE(printed.find(c.expect), std::string::npos) << c.expect << "\n" << printed;
        if (c.expect == rendered && c.depthHackViewId) {
            EXPECT_TRUE(tr.viewDef->drawSurfs[0]->space->weaponDepthHack);
        }
        world->FreeEffectDef(def->index);
    }

    // A view whose scissor holds nothing draws no effect.
    runtime.factory = plain;
    Effect();
    View();
    tr.viewDef->scissor.Clear();
    EXPECT_NE(Pass().find("scissor=1\n"), std::string::npos);
}

}  // namespace
