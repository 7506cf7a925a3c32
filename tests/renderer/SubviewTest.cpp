// Mirrors, portals and render maps: which surfaces get a view of their own,
// how it is placed, how deep views nest, and the exact screen test they share
// with GUI surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "SceneFixture.h"
#include "framework/CVarSystem.h"
#include "library/math/Angles.h"
#include "renderer/Image.h"

extern koCVar r_skipSubviews;

namespace {

class SubviewTest : public koSceneTest {
protected:
    void SetUp() override {
        fs.Put("materials/subview.mtr",
               "subview/mirror\n{\n\tmirror\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "subview/portal\n{\n\tdirectportal\tparm4\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "subview/mirrorMap\n{\n\t{\n\t\tmirrorRenderMap\t256\t256\n\t}\n}\n"
               "subview/otherMirrorMap\n{\n\t{\n\t\tmirrorRenderMap\t64\t64\n\t}\n}\n"
               "subview/remoteMap\n{\n\t{\n\t\tremoteRenderMap\t128\t128\n\t}\n}\n"
               "subview/emptyMap\n{\n\t{\n\t\tmirrorRenderMap\t0\t0\n\t}\n}\n");
        koSceneTest::SetUp();
        glConfig.vidWidth = 640;
        glConfig.vidHeight = 480;
        fs.Put("maps/one.proc", oneAreaProc);
        ASSERT_TRUE(world->InitFromMap("maps/one"));
    }

    void TearDown() override {
        r_skipSubviews.SetInteger(0);
        tr.guiRecursionLevel = 0;
        koSceneTest::TearDown();
    }

    // A square of the given half size in the local plane x = depth, facing
    // -x (towards a viewer on the -x side) or +x.
    koRenderModel* Square(float half, bool facingPlusX, const char* material, float depth = 0.0f) {
        const koVec3 a(depth, -half, -half), b(depth, half, -half), c(depth, half, half),
            d(depth, -half, half);
        std::vector<koVec3> corners = {a, b, c, a, c, d};
        if (facingPlusX) {
            corners = {a, c, b, a, d, c};
        }
        koRenderModelStatic* model = new koRenderModelStatic;
        model->InitEmpty("square");
        modelSurface_s surf = {};
        surf.shader = Material(material);
        surf.geometry = Tris(corners);
        model->AddSurface(surf);
        model->FinishSurfaces();
        models.push_back(model);
        return model;
    }

    int AddEntity(koRenderModel* model, const koVec3& origin, renderView_s* remote = nullptr,
                  float parm4 = 0.0f) {
        renderEntity_s re = {};
        re.model = model;
        re.origin = origin;
        re.axis.Identity();
        re.remoteCamera = remote;
        re.shaderParms[4] = parm4;
        re.shaderParms[0] = re.shaderParms[1] = re.shaderParms[2] = re.shaderParms[3] = 1.0f;
        return world->AddEntityDef(&re);
    }

    static renderView_s Camera(const koVec3& origin, float yawDegrees = 0.0f) {
        renderView_s view = {};
        view.width = 640;
        view.height = 480;
        view.fovX = view.fovY = 90.0f;
        view.viewOrigin = origin;
        view.viewAxis = koAngles(0.0f, yawDegrees, 0.0f).ToMat3();
        view.time = 1000;
        return view;
    }

    // The views drawn so far this frame, in command order: children come
    // before the view they were seen from.
    static std::vector<const viewDef_s*> DrawnViews() {
        std::vector<const viewDef_s*> views;
        for (const emptyCommand_t* cmd = frameData->cmdHead; cmd; cmd = cmd->next) {
            if (cmd->commandId == CMD_DRAW_VIEW) {
                views.push_back(reinterpret_cast<const drawViewCommand_t*>(cmd)->viewDef);
            }
        }
        return views;
    }

    static int Commands(renderCommandId_t id) {
        int count = 0;
        for (const emptyCommand_t* cmd = frameData->cmdHead; cmd; cmd = cmd->next) {
            count += cmd->commandId == id;
        }
        return count;
    }

    static int Depth(const viewDef_s* view) {
        int depth = 0;
        for (const viewDef_s* v = view->parentView; v; v = v->parentView) {
            depth++;
        }
        return depth;
    }

    static int EntityOf(const drawSurf_s* surf) { return surf->space->entityDef->index; }

    textureStage_t* FirstStage(const char* material) {
        return &const_cast<shaderStage_t*>(Material(material)->GetStage(0))->texture;
    }
};

TEST_F(SubviewTest, FacingMirrorsStopWhereAMirrorWouldSeeItself) {
    const int a = AddEntity(Square(32, false, "subview/mirror"), koVec3(100, 0, 0));
    // behind the viewer, turned towards it
    const int b = AddEntity(Square(32, true, "subview/mirror"), koVec3(-100, 0, 0));

    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    world->RenderScene(&camera);

    const std::vector<const viewDef_s*> views = DrawnViews();
    ASSERT_EQ(views.size(), 3u);
    const viewDef_s* throughB = views[0];
    const viewDef_s* throughA = views[1];
    const viewDef_s* top = views[2];
    EXPECT_EQ(top, tr.primaryView);
    EXPECT_EQ(throughA->parentView, top);
    EXPECT_EQ(EntityOf(throughA->subviewSurface), a);
    EXPECT_EQ(throughB->parentView, throughA);
    EXPECT_EQ(EntityOf(throughB->subviewSurface), b);

    // each reflection flips handedness; the mirrored eyes lie behind each mirror
    EXPECT_FALSE(top->isMirror);
    EXPECT_TRUE(throughA->isMirror);
    EXPECT_FALSE(throughB->isMirror);
    EXPECT_TRUE(throughA->isSubview);
    EXPECT_EQ(throughA->renderView.viewId, 0);
    EXPECT_TRUE(throughA->renderView.viewOrigin.Compare(koVec3(200, 0, 0), 1e-3f));
    EXPECT_TRUE(throughA->renderView.viewAxis[0].Compare(koVec3(-1, 0, 0), 1e-5f));
    EXPECT_TRUE(throughB->renderView.viewOrigin.Compare(koVec3(-400, 0, 0), 1e-3f));
    // the area flood starts in front of the mirror, not at the mirrored eye
    EXPECT_TRUE(throughA->viewAreaOrigin.Compare(koVec3(84, 0, 0), 1e-3f));
    EXPECT_EQ(throughA->numClipPlanes, 0);
    // the child's scissor covers the mirror, near the middle of the screen
    EXPECT_GT(throughA->scissor.x1, 200);
    EXPECT_LT(throughA->scissor.x2, 440);
    EXPECT_EQ(tr.viewDef, nullptr);

    tr.EndFrame(nullptr, nullptr);
}

// A model made anew whenever its entity's callback asks, as an animated one
// is: each snapshot is the square of `Square` with geometry of its own.
class koRemadeModel : public koRenderModelStatic {
public:
    explicit koRemadeModel(bool facingPlusX) : facingPlusX(facingPlusX) {
        InitEmpty("remade");
        bounds = koBounds(koVec3(-1, -32, -32), koVec3(1, 32, 32));
    }
    dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
    koBounds Bounds(const renderEntity_s*) const override { return bounds; }
    koRenderModel* InstantiateDynamicModel(const renderEntity_s*, const viewDef_s*,
                                           koRenderModel* cached) override {
        delete cached;
        const koVec3 a(0, -32, -32), b(0, 32, -32), c(0, 32, 32), d(0, -32, 32);
        koRenderModelStatic* snapshot = new koRenderModelStatic;
        snapshot->InitEmpty("remade snapshot");
        modelSurface_s surf = {};
        surf.shader = declManager->FindMaterial("subview/mirror");
        surf.geometry =
            facingPlusX ? koSceneTest::Tris({a, c, b, a, d, c}) : koSceneTest::Tris({a, b, c, a, c, d});
        snapshot->AddSurface(surf);
        snapshot->FinishSurfaces();
        return snapshot;
    }

private:
    bool facingPlusX;
};

bool AlwaysRemake(renderEntity_s*, const renderView_s*) {
    return true;
}

// Mirrors on models made anew in every view are still the same mirrors on
// the chain of views: two facing ones stop as two static ones do.
TEST_F(SubviewTest, RemadeFacingMirrorsStopWhereAMirrorWouldSeeItself) {
    for (bool facingPlusX : {false, true}) {
        koRemadeModel* model = new koRemadeModel(facingPlusX);
        models.push_back(model);
        renderEntity_s re = {};
        re.model = model;
        re.origin = koVec3(facingPlusX ? -100.0f : 100.0f, 0, 0);
        re.axis.Identity();
        re.callback = AlwaysRemake;
        re.bounds = model->Bounds(nullptr);
        world->AddEntityDef(&re);
    }
    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    world->RenderScene(&camera);
    const std::vector<const viewDef_s*> views = DrawnViews();
    EXPECT_EQ(views.size(), 3u);
    tr.EndFrame(nullptr, nullptr);
    EXPECT_TRUE(services.common.warnings.empty());
}

// Three mirrors on each side: chains of distinct mirrors run six views deep
// and branch into some hundred and forty views. No depth cuts them; the
// subviews of a frame stop at their bound, said once, and the next frame
// has the same again.
TEST_F(SubviewTest, MirrorChainsStopAtTheFramesSubviewBound) {
    for (int i = 0; i < 3; i++) {
        AddEntity(Square(40, false, "subview/mirror"), koVec3(100.0f + 2 * i, 0, 0));
        AddEntity(Square(40, true, "subview/mirror"), koVec3(-100.0f - 2 * i, 0, 0));
    }
    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        tr.BeginFrame(640, 480);
        renderView_s camera = Camera(koVec3(0, 0, 0));
        world->RenderScene(&camera);

        int deepest = 0;
        const std::vector<const viewDef_s*> views = DrawnViews();
        for (const viewDef_s* view : views) {
            deepest = std::max(deepest, Depth(view));
        }
        EXPECT_EQ(deepest, 6);
        // a subview whose view draws nothing sends no command
        EXPECT_LE(views.size(), 65u);
        EXPECT_GT(views.size(), 60u);
        // the chains under the first mirror leave the other two theirs
        EXPECT_EQ(std::count_if(views.begin(), views.end(),
                                [](const viewDef_s* v) { return v->parentView == tr.primaryView; }),
                  3);
        tr.EndFrame(nullptr, nullptr);
    }
    EXPECT_EQ(std::count(services.common.warnings.begin(), services.common.warnings.end(),
                         "more than 64 subviews in one frame; the rest are not drawn"),
              1);
}

// Only views rendered count against the frame's bound: portals without a
// remote view and render maps already made this frame take none of it.
TEST_F(SubviewTest, SurfacesThatRenderNoViewLeaveTheFramesSubviewsToOthers) {
    koRenderModel* portal = Square(2, false, "subview/portal");
    koRenderModel* mirrorMap = Square(2, false, "subview/mirrorMap");
    // 70 of each kind, then another render map, then 70 more of each
    for (int i = 0; i < 281; i++) {
        koRenderModel* model =
            i == 140 ? Square(2, false, "subview/otherMirrorMap") : (i % 2 ? portal : mirrorMap);
        AddEntity(model, koVec3(100, -84.0f + 6.0f * static_cast<float>(i % 29), -84.0f + 6.0f * (i / 29)));
    }
    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    world->RenderScene(&camera);
    EXPECT_EQ(Commands(CMD_COPY_RENDER), 2);
    EXPECT_EQ(FirstStage("subview/otherMirrorMap")->dynamicImageFrame, tr.frameNumber);
    tr.EndFrame(nullptr, nullptr);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(SubviewTest, MirrorScissorIsRelativeToAnOffsetViewport) {
    AddEntity(Square(16, false, "subview/mirror"), koVec3(100, 0, 0));
    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    camera.x = 320;
    camera.width = 320;
    world->RenderScene(&camera);

    const std::vector<const viewDef_s*> views = DrawnViews();
    ASSERT_EQ(views.size(), 2u);
    const viewDef_s* child = views[0];
    ASSERT_EQ(child->viewport.x1, 320);
    // the mirror sits in the middle of the right half of the window, which
    // is the middle of the view
    EXPECT_FALSE(child->scissor.IsEmpty());
    EXPECT_LT(child->scissor.x1, 160);
    EXPECT_GT(child->scissor.x2, 160);
    EXPECT_LE(child->scissor.x2, 319);
    tr.EndFrame(nullptr, nullptr);
}

TEST_F(SubviewTest, DirectPortalDistanceLimit) {
    renderView_s remote = Camera(koVec3(0, 2000, 0));
    const struct {
        float limit;
        float viewerDistance;
        bool subview;
    } cases[] = {
        {512, 513, false}, {512, 512, true}, {0, 513, true}, {0, 5000, true}, {-1, 10, false},
    };
    koRenderModel* square = Square(32, true, "subview/portal");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << " at " << c.viewerDistance);
        const int handle = AddEntity(square, koVec3(0, 0, 0), &remote, c.limit);
        tr.BeginFrame(640, 480);
        // looking back down -x at the portal
        renderView_s camera = Camera(koVec3(c.viewerDistance, 0, 0), 180.0f);
        world->RenderScene(&camera);
        const std::vector<const viewDef_s*> views = DrawnViews();
        ASSERT_EQ(views.size(), c.subview ? 2u : 1u);
        if (c.subview) {
            const viewDef_s* child = views[0];
            EXPECT_FALSE(child->isMirror);
            EXPECT_EQ(child->numClipPlanes, 1);
            EXPECT_TRUE(child->viewAreaOrigin.Compare(remote.viewOrigin, 1e-3f));
        }
        tr.EndFrame(nullptr, nullptr);
        world->FreeEntityDef(handle);
    }
}

TEST_F(SubviewTest, DirectPortalFacingAndPlacement) {
    renderView_s remote = Camera(koVec3(1000, 0, 0));
    // the square lies 20 units behind the entity's origin, so a viewer
    // between the two still sees its front
    const int handle = AddEntity(Square(32, true, "subview/portal", -20.0f), koVec3(0, 0, 0), &remote);
    koRenderEntityLocal* def = world->entityDefs[handle];
    viewEntity_s space = {};
    space.entityDef = def;
    R_AxisToModelMatrix(def->parms.axis, def->parms.origin, space.modelMatrix);
    drawSurf_s surf = {};
    surf.geo = def->parms.model->Surface(0)->geometry;
    surf.space = &space;
    surf.material = Material("subview/portal");

    const struct {
        bool inSubview;
        float viewerX;
        bool subview;
    } cases[] = {
        {false, -10, true},   // behind the origin but in front of the plane 16 units back
        {false, -17, false},  // behind that plane
        {true, -10, false},   // inside a subview the plane lies 4 units in front
        {true, 3, false},    {true, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inSubview << " " << c.viewerX);
        View(koVec3(c.viewerX, 0, 0), 0, c.inSubview);
        EXPECT_EQ(R_PortalSubviewBySurface(&surf) != nullptr, c.subview);
    }

    // a viewer 10 units in front looking into the portal looks out of the
    // remote camera from 10 units behind it
    viewDef_s* current = View(koVec3(10, 0, 0));
    current->renderView.viewAxis = koAngles(0.0f, 180.0f, 0.0f).ToMat3();
    const viewDef_s* child = R_PortalSubviewBySurface(&surf);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->renderView.viewOrigin.Compare(koVec3(990, 0, 0), 1e-3f));
    EXPECT_TRUE(child->renderView.viewAxis[0].Compare(koVec3(1, 0, 0), 1e-5f));
    // only what lies in front of the remote camera is drawn
    EXPECT_GT(child->clipPlanes[0].Distance(koVec3(1001, 0, 0)), 0.0f);
    EXPECT_LT(child->clipPlanes[0].Distance(koVec3(999, 0, 0)), 0.0f);
    EXPECT_TRUE(child->isSubview);
    EXPECT_EQ(tr.viewDef, current);

    // no remote view, no portal
    def->parms.remoteCamera = nullptr;
    EXPECT_EQ(R_PortalSubviewBySurface(&surf), nullptr);
    EXPECT_EQ(R_PortalSkyboxSubviewBySurface(&surf), nullptr);
}

TEST_F(SubviewTest, PreciseCull) {
    // viewer at the origin looking down +x; a triangle's front faces the viewer
    // when (C - A) x (B - A) points back at it
    const koVec3 behind(-10, 0, -5), left(100, 50, -5), right(100, -50, -5);
    const struct {
        const char* name;
        std::vector<koVec3> corners;
        int guiLevel;
        bool culled;
    } cases[] = {
        {"first vertex behind the eye", {behind, left, right}, 0, false},
        {"facing away", {behind, right, left}, 0, true},
        {"facing away under a GUI", {behind, right, left}, 1, false},
        {"one of two facing away",
         {behind, left, right, koVec3(100, 0, 5), koVec3(100, -9, 9), koVec3(100, 9, 9)},
         0,
         true},
        {"edge-on", {koVec3(50, 0, -5), koVec3(100, 0, 5), koVec3(100, 0, -5)}, 0, true},
        {"wholly right of the view", {koVec3(10, -60, 0), koVec3(10, -90, 5), koVec3(10, -90, -5)}, 1, true},
        {"wholly behind", {koVec3(-10, 0, -5), koVec3(-20, 5, -5), koVec3(-20, -5, -5)}, 1, true},
    };
    viewEntity_s space = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viewDef_s* view = View();
        space = view->worldSpace;
        drawSurf_s surf = {};
        surf.geo = Tris(c.corners);
        surf.space = &space;
        tr.guiRecursionLevel = c.guiLevel;
        koBounds ndc;
        EXPECT_EQ(R_PreciseCullSurface(&surf, ndc), c.culled);
        if (!c.culled) {
            EXPECT_FALSE(ndc.IsCleared());
        }
        R_FreeStaticTriSurf(const_cast<srfTriangles_s*>(surf.geo));
    }
    tr.guiRecursionLevel = 0;

    // a square straight ahead covers the middle of the screen
    viewDef_s* view = View();
    space = view->worldSpace;
    drawSurf_s surf = {};
    surf.geo = Tris({koVec3(100, 50, -50), koVec3(100, -50, 50), koVec3(100, -50, -50)});
    surf.space = &space;
    koBounds ndc;
    ASSERT_FALSE(R_PreciseCullSurface(&surf, ndc));
    EXPECT_NEAR(ndc[0].x, -0.5f, 1e-3f);
    EXPECT_NEAR(ndc[1].x, 0.5f, 1e-3f);
    EXPECT_NEAR(ndc[0].y, -0.5f, 1e-3f);
    EXPECT_NEAR(ndc[1].y, 0.5f, 1e-3f);
    R_FreeStaticTriSurf(const_cast<srfTriangles_s*>(surf.geo));
}

TEST_F(SubviewTest, MirrorRenderMapRendersOncePerFrame) {
    AddEntity(Square(32, false, "subview/mirrorMap"), koVec3(100, 0, 0));
    textureStage_t* stage = FirstStage("subview/mirrorMap");

    for (int frame = 0; frame < 2; frame++) {
        SCOPED_TRACE(frame);
        tr.BeginFrame(640, 480);
        for (int view = 0; view < 2; view++) {
            renderView_s camera = Camera(koVec3(0, view * 5.0f, 0));
            world->RenderScene(&camera);
        }
        // two top-level views and one render of the mirror, copied once
        const std::vector<const viewDef_s*> views = DrawnViews();
        ASSERT_EQ(views.size(), 3u);
        EXPECT_EQ(views[0]->parentView, views[1]);
        EXPECT_TRUE(views[0]->isMirror);
        EXPECT_EQ(views[0]->scissor.x1, 0);
        EXPECT_EQ(views[0]->scissor.x2, views[0]->viewport.x2 - views[0]->viewport.x1);
        EXPECT_EQ(Commands(CMD_COPY_RENDER), 1);
        EXPECT_EQ(stage->dynamicImageFrame, tr.frameNumber);
        EXPECT_EQ(stage->image, globalImages->scratchImage);
        EXPECT_EQ(tr.currentRenderCrop, 0);
        tr.EndFrame(nullptr, nullptr);
    }
}

TEST_F(SubviewTest, RemoteRenderMapUsesTheRemoteView) {
    renderView_s remote = Camera(koVec3(0, 3000, 0), 90.0f);
    AddEntity(Square(32, false, "subview/remoteMap"), koVec3(100, 0, 0), &remote);
    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    world->RenderScene(&camera);
    const std::vector<const viewDef_s*> views = DrawnViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_TRUE(views[0]->renderView.viewOrigin.Compare(remote.viewOrigin, 1e-3f));
    EXPECT_TRUE(views[0]->renderView.viewAxis[0].Compare(remote.viewAxis[0], 1e-5f));
    EXPECT_EQ(views[0]->renderView.width, 640);
    EXPECT_EQ(Commands(CMD_COPY_RENDER), 1);
    tr.EndFrame(nullptr, nullptr);
}

TEST_F(SubviewTest, RenderMapsThatCannotRenderAreSkipped) {
    // a render map of no pixels, and a remote camera the game left without a
    // field of view: neither may drop the frame
    renderView_s blind = Camera(koVec3(0, 3000, 0));
    blind.fovX = blind.fovY = 0.0f;
    AddEntity(Square(32, false, "subview/emptyMap"), koVec3(100, 0, 0));
    AddEntity(Square(32, false, "subview/remoteMap"), koVec3(100, 0, 40), &blind);
    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    EXPECT_NO_THROW(world->RenderScene(&camera));
    EXPECT_EQ(DrawnViews().size(), 1u);
    EXPECT_EQ(Commands(CMD_COPY_RENDER), 0);
    EXPECT_EQ(tr.currentRenderCrop, 0);
    tr.EndFrame(nullptr, nullptr);
}

TEST_F(SubviewTest, SkipSubviewsLeavesStagesAlone) {
    AddEntity(Square(32, false, "subview/mirror"), koVec3(100, 0, 0));
    AddEntity(Square(32, false, "subview/mirrorMap"), koVec3(100, 0, 40));
    textureStage_t* stage = FirstStage("subview/mirrorMap");
    koImage* const before = stage->image;
    r_skipSubviews.SetInteger(1);
    tr.BeginFrame(640, 480);
    renderView_s camera = Camera(koVec3(0, 0, 0));
    world->RenderScene(&camera);
    EXPECT_EQ(DrawnViews().size(), 1u);
    EXPECT_EQ(Commands(CMD_COPY_RENDER), 0);
    EXPECT_EQ(stage->image, before);
    EXPECT_NE(stage->dynamicImageFrame, tr.frameNumber);
    tr.EndFrame(nullptr, nullptr);
}

TEST(MirrorPointTest, CarriesPointsAndVectorsBetweenFrames) {
    orientation_t surface;
    surface.origin.Set(10, 0, 0);
    surface.axis.Identity();
    orientation_t camera;
    camera.origin.Set(0, 100, 0);
    camera.axis[0].Set(0, 1, 0);
    camera.axis[1].Set(-1, 0, 0);
    camera.axis[2].Set(0, 0, 1);
    koVec3 out;
    R_MirrorPoint(koVec3(13, 4, 5), &surface, &camera, out);
    // (3, 4, 5) in the surface's frame is 3 along y, 4 along -x and 5 up from the camera
    EXPECT_TRUE(out.Compare(koVec3(-4, 103, 5), 1e-5f));
    R_MirrorVector(koVec3(13, 4, 5), &surface, &camera, out);
    EXPECT_TRUE(out.Compare(koVec3(-4, 13, 5), 1e-5f));
}

}  // namespace
