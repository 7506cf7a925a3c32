#include <limits>
#include <memory>
#include <string>

#include "framework/CVarSystem.h"
#include "framework/DeclParticle.h"
#include "framework/DeclVantorBeam.h"
#include "renderer/RenderSystemFixture.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_local.h"

namespace {

class DynamicModelsTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        ent.axis.Identity();
        view.renderView.viewAxis.Identity();
    }
    void TearDown() override {
        snapshot.reset();  // its surfaces go back to the pools before they close
        koRenderSystemTest::TearDown();
    }

    const koDeclParticle* DefineParticle(const char* name, const char* text) {
        koDecl* decl = decls.CreateNewDecl(DECL_PARTICLE, name, "particles/test.prt");
        decl->SetText(text);
        decl->Invalidate();
        decl->EnsureNotPurged();
        return static_cast<const koDeclParticle*>(decl);
    }

    // Instantiates without a cache and keeps the snapshot for the test.
    const koRenderModel* Snap(koRenderModel& model) {
        snapshot.reset(model.InstantiateDynamicModel(&ent, &view, snapshot.release()));
        return snapshot.get();
    }

    renderEntity_s ent = {};
    viewDef_s view{};
    std::unique_ptr<koRenderModel> snapshot;
};

TEST(DynamicModelColors, ParametersWrapToTheLowByte) {
    const struct {
        float parm;
        int byte;
    } cases[] = {{1.0f, 255}, {0.5f, 128}, {2.0f, 254}, {0.0f, 0}, {-1.0f, 1}, {1e30f, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(R_ColorParmByte(c.parm), c.byte) << c.parm;
    }
}

TEST_F(DynamicModelsTest, BeamStripFacesTheViewer) {
    koRenderModelBeam beam;
    beam.InitEmpty("_BEAM");
    ent.shaderParms[0] = 2.0f;
    ent.shaderParms[3] = 1.0f;
    ent.shaderParms[8] = 100.0f;
    ent.shaderParms[11] = 10.0f;
    view.renderView.viewOrigin.Set(0.0f, 0.0f, 100.0f);
    const koRenderModel* snap = Snap(beam);
    ASSERT_NE(snap, nullptr);
    EXPECT_STREQ(snap->Name(), "_beam_Snapshot_");
    const srfTriangles_s* tri = snap->Surface(0)->geometry;
    ASSERT_EQ(tri->numVerts, 4);
    const koVec3 expected[4] = {{0, 5, 0}, {0, -5, 0}, {100, 5, 0}, {100, -5, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(tri->verts[i].position, expected[i]) << i;
        EXPECT_EQ(tri->verts[i].color[0], 254);
        EXPECT_EQ(tri->verts[i].color[3], 255);
    }
    EXPECT_EQ(snap->Surface(0)->shader, tr.defaultMaterial);
    EXPECT_EQ(tri->indexes[1], 2);

    // the end point at the origin with no width: a strip of one point
    ent.shaderParms[8] = ent.shaderParms[11] = 0.0f;
    tri = Snap(beam)->Surface(0)->geometry;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(tri->verts[i].position, koVec3(0, 0, 0));
    }
    EXPECT_EQ(beam.InstantiateDynamicModel(&ent, nullptr, snapshot.release()), nullptr);
}

TEST_F(DynamicModelsTest, DeclarationBeamQuadsAndBounds) {
    guDeclBeam decl;
    decl.numNodes = 2;
    decl.numBeams = 2;
    for (int b = 0; b < 2; b++) {
        decl.thickness[b] = 2.0f;
        decl.material[b] = Material("textures/a");
        decl.quadMaterials[b][0] = decl.quadMaterials[b][1] = nullptr;
        decl.quadSizes[b][0] = decl.quadSizes[b][1] = 0.0f;
    }
    decl.quadMaterials[1][1] = Material("textures/b");
    decl.quadSizes[1][1] = 8.0f;
    guRenderModelBeam model;
    model.beamDecl = &decl;

    guBeamNodes_s nodes[2] = {};
    nodes[0].nodes[0].Set(10, 10, 10);
    nodes[0].nodes[1].Set(20, 10, 10);
    nodes[1].nodes[0].Set(10, 20, 10);
    nodes[1].nodes[1].Set(30, 20, 10);
    ent.beamNodes = nodes;

    const koRenderModel* snap = Snap(model);
    ASSERT_NE(snap, nullptr);
    // one quad per beam, and only the end quad that has a material
    ASSERT_EQ(snap->NumSurfaces(), 3);
    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(snap->Surface(s)->geometry->numVerts, 4);
        EXPECT_EQ(snap->Surface(s)->id, s);
    }
    // thickness runs along the view's up axis (z here)
    const srfTriangles_s* strip = snap->Surface(1)->geometry;
    EXPECT_EQ(strip->verts[0].position, koVec3(10, 20, 9));
    EXPECT_EQ(strip->verts[3].position, koVec3(30, 20, 11));
    const srfTriangles_s* endQuad = snap->Surface(2)->geometry;
    EXPECT_EQ(snap->Surface(2)->shader, Material("textures/b"));
    EXPECT_EQ(endQuad->verts[0].position, koVec3(30, 16, 6));
    EXPECT_EQ(endQuad->verts[3].position, koVec3(30, 24, 14));

    // the entity origin is inside the bounds though every node lies beyond it
    const koBounds b = snap->Bounds();
    EXPECT_EQ(b[0], koVec3(-4, -4, -4));
    EXPECT_EQ(b[1], koVec3(34, 24, 14));

    decl.numNodes = 1;
    EXPECT_EQ(model.InstantiateDynamicModel(&ent, &view, snapshot.release()), nullptr);
    ent.beamNodes = nullptr;
    EXPECT_EQ(model.Bounds(&ent)[1], koVec3(8, 8, 8));
}

TEST_F(DynamicModelsTest, SpriteQuadIsReusedFromTheCache) {
    koRenderModelSprite sprite;
    sprite.InitEmpty("_SPRITE");
    ent.shaderParms[0] = 1.0f;
    ent.shaderParms[8] = 10.0f;
    ent.shaderParms[9] = 4.0f;
    const koRenderModel* first = Snap(sprite);
    ASSERT_NE(first, nullptr);
    const srfTriangles_s* tri = first->Surface(0)->geometry;
    EXPECT_EQ(tri->verts[1].position, koVec3(0, -5, 2));
    EXPECT_EQ(tri->verts[0].color[0], 255);
    EXPECT_EQ(sprite.Bounds(&ent)[0], koVec3(-5, -5, -5));

    ent.shaderParms[9] = 6.0f;
    EXPECT_EQ(Snap(sprite), first);  // updated in place
    EXPECT_EQ(first->Surface(0)->geometry->verts[2].position, koVec3(0, -5, -3));
}

class ParticleModelTest : public DynamicModelsTest {
protected:
    // Vertex counts of the stage surface at each view time.
    int VertsAt(koRenderModelPrt& model, int timeMs) {
        view.renderView.time = timeMs;
        const koRenderModel* snap = Snap(model);
        if (snap == nullptr || snap->NumSurfaces() == 0) {
            return -1;
        }
        return snap->Surface(0)->geometry->numVerts;
    }
};

TEST_F(ParticleModelTest, CyclesStopTimeAndSeeds) {
    DefineParticle("sparks",
                   "{ { material textures/a count 4 time 1 cycles 1 bunching 0 size 4 color 1 1 1 1 } }");
    DefineParticle("forever",
                   "{ { material textures/a count 4 time 1 bunching 0 distribution rect 10 10 10\n size 4 "
                   "color 1 1 1 1 } }");
    koRenderModelPrt once;
    once.InitFromFile("sparks");
    koRenderModelPrt forever;
    forever.InitFromFile("forever");
    ASSERT_NE(once.particleSystem, nullptr);

    EXPECT_EQ(VertsAt(once, 500), 16);
    EXPECT_EQ(VertsAt(once, 1500), 0);  // its one cycle is over
    snapshot.reset();
    EXPECT_EQ(VertsAt(forever, 1500), 16);
    EXPECT_EQ(snapshot->Surface(0)->geometry->numIndexes, 24);
    EXPECT_EQ(VertsAt(forever, 100500), 16);

    // a stop time of 2 s drops particles born after it
    ent.shaderParms[8] = 2.0f;
    EXPECT_EQ(VertsAt(forever, 1500), 16);
    EXPECT_EQ(VertsAt(forever, 2500), 0);
    ent.shaderParms[8] = 0.0f;

    // the same parameters repeat; another diversity moves the particles
    view.renderView.time = 700;
    snapshot.reset();
    std::unique_ptr<koRenderModel> a(forever.InstantiateDynamicModel(&ent, &view, nullptr));
    std::unique_ptr<koRenderModel> b(forever.InstantiateDynamicModel(&ent, &view, nullptr));
    ent.shaderParms[5] = 0.5f;
    std::unique_ptr<koRenderModel> c(forever.InstantiateDynamicModel(&ent, &view, nullptr));
    const koDrawVert* va = a->Surface(0)->geometry->verts;
    EXPECT_EQ(va[5].position, b->Surface(0)->geometry->verts[5].position);
    EXPECT_NE(va[5].position, c->Surface(0)->geometry->verts[5].position);
}

TEST_F(ParticleModelTest, HiddenStageLosesItsSurfaceAndSkipDropsTheCache) {
    const koDeclParticle* decl =
        DefineParticle("smoke", "{ { material textures/a count 2 time 1 bunching 0 size 4 color 1 1 1 1 } }");
    koRenderModelPrt model;
    model.InitFromFile("smoke");
    EXPECT_EQ(VertsAt(model, 100), 8);
    const koRenderModel* cached = snapshot.get();
    const_cast<koParticleStage*>(decl->stages[0])->hidden = true;
    EXPECT_EQ(VertsAt(model, 200), -1);
    EXPECT_EQ(snapshot.get(), cached);

    cvarSystem->SetCVarBool("r_skipParticles", true);
    EXPECT_EQ(Snap(model), nullptr);
    cvarSystem->SetCVarBool("r_skipParticles", false);
}

// Counts load as the file gives them: a stage asking for more vertices than
// one stage may have, however large its factors, is not drawn.
TEST_F(ParticleModelTest, StagesPastTheVerticesOfOneStageAreNotDrawn) {
    DefineParticle("vast",
                   "{ { material textures/a count 2147483647 time 1 orientation aimed 1e30 0\n"
                   "    animationFrames 4 }\n"
                   "  { material textures/a count 1048577 time 1 } }");
    koRenderModelPrt model;
    model.InitFromFile("vast");
    EXPECT_EQ(model.particleSystem->stages[0]->count, 2147483647);
    view.renderView.time = 500;
    std::unique_ptr<koRenderModel> drawn(model.InstantiateDynamicModel(&ent, &view, nullptr));
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->NumSurfaces(), 0);
}

// Each emitter is bounded by its declaration, a view by the vertices all of
// them make together: a second emitter beside one of 65,536 particles is not
// drawn in a view, with one warning naming its file, and is drawn again in
// the next view. Emitters whose particles are over make nothing and cost
// nothing.
TEST_F(ParticleModelTest, EmittersShareOneViewOfTheParticlesTheyMake) {
    const char* stage = "{ material textures/a count 16384 time 1 bunching 0 size 4 color 1 1 1 1 }\n";
    DefineParticle("dense", (std::string("{ ") + stage + stage + stage + stage + "}").c_str());
    DefineParticle("over",
                   "{ { material textures/a count 16384 time 1 cycles 1 bunching 0 size 4 color 1 1 1 1 } }");
    koRenderModelPrt model;
    model.InitFromFile("dense");
    koRenderModelPrt spent;
    spent.InitFromFile("over");
    view.renderView.time = 1500;
    tr.viewNumber++;
    services.common.Clear();
    std::unique_ptr<koRenderModel> quiet[16];
    for (auto& q : quiet) {
        q.reset(spent.InstantiateDynamicModel(&ent, &view, nullptr));
        EXPECT_EQ(q->Surface(0)->geometry->numVerts, 0);
    }
    std::unique_ptr<koRenderModel> drawn[2];
    for (auto& d : drawn) {
        d.reset(model.InstantiateDynamicModel(&ent, &view, nullptr));
    }
    ASSERT_EQ(drawn[0]->NumSurfaces(), 4);
    EXPECT_EQ(drawn[0]->Surface(3)->geometry->numVerts, 65536);
    EXPECT_EQ(drawn[1]->NumSurfaces(), 0);
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find("particle 'dense' in particles/test.prt: more than 262144 "
                                               "particle vertices in one view"),
              std::string::npos)
        << services.common.warnings[0];

    tr.viewNumber++;
    drawn[1].reset(model.InstantiateDynamicModel(&ent, &view, drawn[1].release()));
    EXPECT_EQ(drawn[1]->NumSurfaces(), 4);
}

// A view of 320 x 240 pixels with a horizontal field of 90 degrees: one
// square unit facing it at distance one covers 160 x 160 pixels.
void SetScreenView(viewDef_s& view) {
    view.renderView.viewOrigin.Zero();
    view.viewport.x1 = view.viewport.y1 = 0;
    view.viewport.x2 = 319;
    view.viewport.y2 = 239;
    view.projectionMatrix[0] = 1.0f;
    view.projectionMatrix[5] = 4.0f / 3.0f;
    view.projectionMatrix[11] = -1.0f;
}

// The pixels a surface's triangles fill: their areas seen at the distance of
// the surface's nearest point, each at most the screen rectangle it is drawn
// in, so that large triangles at the view cost no more than the rectangle
// and a surface around the view costs its rectangle once per triangle.
TEST(FrameFillTest, SurfacesFillTheirAreasAtTheirDistanceEachClippedToTheirRectangle) {
    viewDef_s view{};
    SetScreenView(view);
    const koFillView fill = R_FillViewOf(view);
    ASSERT_EQ(fill.viewPixels, 76800);
    ASSERT_NEAR(fill.pixelsPerArea, 160.0 * 160.0, 0.01);

    koTriangleAreas small;  // a thousand triangles of two square units
    for (int i = 0; i < 1000; i++) {
        small.Add(2.0);
    }
    koTriangleAreas mixed = small;  // and one of a million
    mixed.Add(1.0e6);
    koTriangleAreas broken;  // a triangle of no finite area, and one of none
    broken.Add(std::numeric_limits<double>::quiet_NaN());
    broken.Add(0.0);

    const auto at = [](float distance) {
        return koBounds(koVec3(distance, -1, -1), koVec3(distance + 2, 1, 1));
    };
    const struct {
        const char* what;
        const koTriangleAreas& areas;
        koBounds bounds;
        double areaScale;
        int64_t rect;
        double pixels;
    } cases[] = {
        {"far", small, at(100), 1, 76800, 1000 * 2 * 25600 / 1.0e4},
        {"near", small, at(10), 1, 76800, 1000 * 2 * 25600 / 100.0},
        {"scaled twice", small, at(10), 4, 76800, 4 * 1000 * 2 * 25600 / 100.0},
        {"clipped", small, at(10), 1, 100, 1000 * 100},
        {"off-screen", small, at(10), 1, 0, 0},
        {"around the view", small, at(-1), 1, 300, 1000 * 300},
        {"one large near and many small", mixed, at(10), 1, 76800, 76800 + 1000 * 2 * 25600 / 100.0},
        {"no finite area", broken, at(10), 1, 500, 500},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(R_EstimateFill(c.areas, fill, c.bounds, c.areaScale, c.rect), c.pixels, c.pixels * 1e-6)
            << c.what;
    }

    koTriangleAreas measured;  // a quad of 4 x 8 units by its indexes
    koDrawVert verts[4] = {};
    verts[0].position.Set(0, 0, 0);
    verts[1].position.Set(4, 0, 0);
    verts[2].position.Set(0, 8, 0);
    verts[3].position.Set(4, 8, 0);
    const int indexes[] = {0, 1, 2, 2, 1, 3, 0, 1, 9};  // the last names a vertex past the surface's
    measured.AddTriangles(verts, 4, indexes, 9);
    EXPECT_NEAR(R_EstimateFill(measured, fill, at(160), 1, 76800), 32.0, 1e-6);
}

// Surfaces near the view are projected triangle by triangle: each counts
// its part in front of the view, at most the view's part of its screen box.
TEST(FrameFillTest, ProjectedTrianglesCountTheirPartOfTheView) {
    viewDef_s view{};
    SetScreenView(view);
    const float eyeSpace[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // looking down -z
    const struct {
        const char* what;
        koVec3 corners[3];
        double pixels;
    } cases[] = {
        {"in front", {{0, 0, -10}, {10, 0, -10}, {0, 7.5f, -10}}, 160 * 120 / 2.0},
        {"off-screen", {{20, 0, -10}, {30, 0, -10}, {20, 7.5f, -10}}, 0},
        {"around the view", {{-1000, -1000, -10}, {1000, -1000, -10}, {0, 1000, -10}}, 320 * 240},
        {"reaching behind the view", {{0, 0, -2}, {2, 0, -2}, {0, 1.5f, 5}}, 160 * 240 / 7.0},
        {"behind the view", {{0, 0, 2}, {2, 0, 2}, {0, 1.5f, 5}}, 0},
    };
    for (const auto& c : cases) {
        koDrawVert verts[3] = {};
        for (int i = 0; i < 3; i++) {
            verts[i].position = c.corners[i];
        }
        const int indexes[] = {0, 1, 2};
        EXPECT_NEAR(R_ProjectedFill(verts, 3, indexes, 3, eyeSpace, view), c.pixels, 0.01) << c.what;
    }
}

// Screen-sized particles each fill a whole view: past the frame's fill the
// rest of them are left out of it, with one warning naming the declaration,
// and the next frame draws them again.
TEST_F(ParticleModelTest, ParticlesPastTheFramesFillAreLeftOut) {
    DefineParticle("wide", "{ { material textures/a count 1000 time 1 bunching 0 size 200 color 1 1 1 1 } }");
    DefineParticle("tiny",
                   "{ { material textures/a count 1000 time 1 bunching 0 size 0.01 color 1 1 1 1 } }");
    koRenderModelPrt wide;
    wide.InitFromFile("wide");
    koRenderModelPrt tiny;
    tiny.InitFromFile("tiny");
    SetScreenView(view);
    ent.origin.Set(100, 0, 0);
    view.renderView.time = 500;
    services.common.Clear();

    // each particle covers the view: 128 of them fill what a frame may
    for (int frame = 0; frame < 2; frame++) {
        tr.frameNumber++;
        tr.viewNumber++;
        std::unique_ptr<koRenderModel> few(tiny.InstantiateDynamicModel(&ent, &view, nullptr));
        EXPECT_EQ(few->Surface(0)->geometry->numVerts, 4000);
        std::unique_ptr<koRenderModel> drawn(wide.InstantiateDynamicModel(&ent, &view, nullptr));
        ASSERT_EQ(drawn->NumSurfaces(), 1);
        EXPECT_EQ(drawn->Surface(0)->geometry->numVerts, 127 * 4) << frame;
        EXPECT_EQ(drawn->Surface(0)->geometry->numIndexes, 127 * 6);
    }
    ASSERT_EQ(services.common.warnings.size(), 1u);
    EXPECT_NE(services.common.warnings[0].find(
                  "wide: more than 9830400 pixels filled in one frame; surfaces and particles past them "
                  "are not drawn"),
              std::string::npos)
        << services.common.warnings[0];
}

}  // namespace
