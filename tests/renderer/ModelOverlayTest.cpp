// Overlays: projecting onto an animated model's snapshot, the limit of
// pieces per material, and the overlay surfaces each new snapshot gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "renderer/Model.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/ModelOverlay.h"

extern koCVar r_skipOverlays;

namespace {

// A square of 10 x 10 in z = 0, two triangles (0 1 2, 0 2 3); it moves up
// along z by the entity's shader parameter 0 in every snapshot.
srfTriangles_s* Square(float z = 0.0f) {
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, 4);
    R_AllocStaticTriSurfIndexes(tri, 6);
    std::memset(static_cast<void*>(tri->verts), 0, 4 * sizeof(koDrawVert));
    const koVec3 corners[4] = {{0, 0, z}, {10, 0, z}, {10, 10, z}, {0, 10, z}};
    for (int i = 0; i < 4; i++) {
        tri->verts[i].position = corners[i];
    }
    const int indexes[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(tri->indexes, indexes, sizeof(indexes));
    tri->numVerts = 4;
    tri->numIndexes = 6;
    R_BoundTriSurf(tri);
    return tri;
}

class AnimatedSquare : public koRenderModelStatic {
public:
    explicit AnimatedSquare(const koMaterial* material) {
        InitEmpty("animated");
        modelSurface_s surf = {};
        surf.id = 7;
        surf.shader = material;
        surf.geometry = Square();
        AddSurface(surf);
        bounds = surf.geometry->bounds;
    }
    dynamicModel_t IsDynamicModel() const override { return DM_CACHED; }
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s*,
                                           koRenderModel* cached) override {
        delete cached;
        instances++;
        koRenderModelStatic* snapshot = new koRenderModelStatic;
        snapshot->InitEmpty("snapshot");
        modelSurface_s surf = surfaces[0];
        surf.geometry = Square(ent->shaderParms[0]);
        snapshot->AddSurface(surf);
        return snapshot;
    }
    int instances = 0;
};

class ModelOverlayTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        fs.Put("materials/overlays.mtr",
               "textures/skin { { map _white } }\n"
               "textures/noover { noOverlays { map _white } }\n"
               "textures/mark1 { { blend blend map _white } }\n"
               "textures/mark2 { { blend blend map _white } }\n");
        koRenderSystemTest::SetUp();
        skin = Material("textures/skin");
        mark1 = Material("textures/mark1");
        mark2 = Material("textures/mark2");
        model = std::make_unique<AnimatedSquare>(skin);
        world = new koRenderWorldLocal;
        renderEntity_s re = {};
        re.model = model.get();
        re.axis.Identity();
        re.bounds = model->Bounds();
        handle = world->AddEntityDef(&re);
        def = world->entityDefs[handle];
    }
    void TearDown() override {
        world->RemoveDecals(handle);
        DropSnapshot(def);
        delete world;
        model.reset();
        r_skipOverlays.SetInteger(0);
        koRenderSystemTest::TearDown();
    }
    // Texture planes s = (x - s0) / 10, t = (y - t0) / 10.
    void Project(float s0, float t0, const koMaterial* material) {
        const koPlane axes[2] = {koPlane(0.1f, 0, 0, -s0 / 10), koPlane(0, 0.1f, 0, -t0 / 10)};
        world->ProjectOverlay(handle, axes, material);
    }
    // Frees the entity's snapshot and forgets it, so nothing frees it twice.
    static void DropSnapshot(koRenderEntityLocal* entity) {
        delete entity->reusableModel;
        entity->reusableModel = nullptr;
        entity->dynamicModel = nullptr;
    }
    // A new snapshot, as an update of the entity would bring: within a frame
    // a cached model's snapshot is kept.
    koRenderModelStatic* Snapshot() {
        R_ClearEntityDefDynamicModel(def);
        return static_cast<koRenderModelStatic*>(R_EntityDefDynamicModel(def));
    }

    const koMaterial* skin = nullptr;
    const koMaterial* mark1 = nullptr;
    const koMaterial* mark2 = nullptr;
    std::unique_ptr<AnimatedSquare> model;
    koRenderWorldLocal* world = nullptr;
    koRenderEntityLocal* def = nullptr;
    int handle = 0;
};

// Triangles are taken whole when any part may reach the unit square; a
// surface whose bounds stay beyond one edge is not looked at.
TEST_F(ModelOverlayTest, WholeTrianglesInsideTheSquare) {
    const struct {
        const char* name;
        float s0, t0;
        int indexes;           // 0 when nothing is taken
        float firstS, firstT;  // of vertex 0
    } cases[] = {
        {"covering", 0, 0, 6, 0.0f, 0.0f},
        {"one corner inside", 9, 9, 6, -0.9f, -0.9f},
        {"bounds touching s = 1", -10, 0, 6, 1.0f, 0.0f},
        {"wholly at s > 1", -20, 0, 0, 0, 0},
        {"wholly at t < 0", 0, 11, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world->RemoveDecals(handle);
        Project(c.s0, c.t0, mark1);
        ASSERT_NE(def->overlay, nullptr);
        if (c.indexes == 0) {
            EXPECT_EQ(def->overlay->materials.Num(), 0);
            continue;
        }
        ASSERT_EQ(def->overlay->materials.Num(), 1);
        const overlaySurface_s* s = def->overlay->materials[0]->surfaces[0];
        EXPECT_EQ(s->surfaceNum, 0);
        EXPECT_EQ(s->surfaceId, 7);
        ASSERT_EQ(s->numIndexes, c.indexes);
        ASSERT_EQ(s->numVerts, 4);
        EXPECT_EQ(s->verts[0].vertexNum, 0);
        EXPECT_NEAR(s->verts[0].st[0], c.firstS, 1e-5f);
        EXPECT_NEAR(s->verts[0].st[1], c.firstT, 1e-5f);
    }
}

TEST_F(ModelOverlayTest, SeventeenProjectionsKeepSixteen) {
    Project(0, 0, mark1);
    const overlaySurface_s* second = nullptr;
    for (int i = 1; i < 17; i++) {
        Project(0, 0, mark1);
        if (i == 1) {
            second = def->overlay->materials[0]->surfaces[1];
        }
    }
    ASSERT_EQ(def->overlay->materials.Num(), 1);
    EXPECT_EQ(def->overlay->materials[0]->surfaces.Num(), MAX_OVERLAY_SURFACES);
    EXPECT_EQ(def->overlay->materials[0]->surfaces[0], second);  // the oldest made room
}

TEST_F(ModelOverlayTest, ProjectionNeedsAnAnimatedModelThatTakesOverlays) {
    renderEntity_s re = {};
    re.axis.Identity();
    AnimatedSquare refusing(Material("textures/noover"));
    re.model = &refusing;
    const int refusingHandle = world->AddEntityDef(&re);
    koRenderModelStatic plain;
    plain.InitEmpty("plain");
    re.model = &plain;
    const int staticHandle = world->AddEntityDef(&re);

    const koPlane axes[2] = {koPlane(0.1f, 0, 0, 0), koPlane(0, 0.1f, 0, 0)};
    world->ProjectOverlay(staticHandle, axes, mark1);
    EXPECT_EQ(world->entityDefs[staticHandle]->overlay, nullptr);
    world->ProjectOverlay(refusingHandle, axes, mark1);
    ASSERT_NE(world->entityDefs[refusingHandle]->overlay, nullptr);
    EXPECT_EQ(world->entityDefs[refusingHandle]->overlay->materials.Num(), 0);
    Project(0, 0, nullptr);  // nothing to lay down
    ASSERT_NE(def->overlay, nullptr);
    EXPECT_EQ(def->overlay->materials.Num(), 0);

    world->RemoveDecals(refusingHandle);
    EXPECT_EQ(world->entityDefs[refusingHandle]->overlay, nullptr);
    DropSnapshot(world->entityDefs[refusingHandle]);
    world->FreeEntityDef(refusingHandle);
    world->FreeEntityDef(staticHandle);
}

// Each material's pieces become one surface after the model's own, rebuilt
// from every new snapshot's vertex positions.
TEST_F(ModelOverlayTest, SnapshotsCarryOneSurfacePerMaterial) {
    Project(0, 0, mark1);
    Project(5, 0, mark2);
    Project(0, 0, mark1);
    def->parms.shaderParms[0] = 3.0f;  // the next snapshot stands 3 higher

    koRenderModelStatic* snapshot = Snapshot();
    ASSERT_EQ(snapshot->NumSurfaces(), 3);
    EXPECT_EQ(snapshot->NumBaseSurfaces(), 1);
    const struct {
        int id;
        const koMaterial* material;
        int verts, indexes;
    } expected[] = {{-1, mark1, 8, 12}, {-2, mark2, 4, 6}};
    for (int k = 0; k < 2; k++) {
        const modelSurface_s* surf = snapshot->Surface(1 + k);
        EXPECT_EQ(surf->id, expected[k].id);
        EXPECT_EQ(surf->shader, expected[k].material);
        ASSERT_NE(surf->geometry, nullptr);
        EXPECT_EQ(surf->geometry->numVerts, expected[k].verts);
        EXPECT_EQ(surf->geometry->numIndexes, expected[k].indexes);
        EXPECT_EQ(surf->geometry->bounds[0].z, 3.0f);
    }
    const srfTriangles_s* first = snapshot->Surface(1)->geometry;
    EXPECT_EQ(first->indexes[6], 4);  // the second piece's vertices follow the first's
    EXPECT_EQ(first->verts[6].position, koVec3(10, 10, 3));
    EXPECT_EQ(first->verts[6].texCoord, koVec2(1, 1));
    EXPECT_EQ(snapshot->Surface(2)->geometry->verts[0].texCoord, koVec2(-0.5f, 0));

    // leaving overlays out drops the surfaces, not what the overlay knows
    r_skipOverlays.SetInteger(1);
    EXPECT_EQ(Snapshot()->NumSurfaces(), 1);
    r_skipOverlays.SetInteger(0);
    EXPECT_EQ(Snapshot()->NumSurfaces(), 3);
}

TEST_F(ModelOverlayTest, SnapshotsThatNoLongerFit) {
    Project(0, 0, mark1);
    Project(0, 0, mark2);
    koRenderModelStatic* snapshot = Snapshot();
    ASSERT_EQ(snapshot->NumSurfaces(), 3);

    // an overlay whose materials took nothing strips old overlay surfaces
    koRenderModelOverlay* empty = koRenderModelOverlay::Alloc();
    empty->AddOverlaySurfacesToModel(snapshot);
    EXPECT_EQ(snapshot->NumSurfaces(), 1);
    EXPECT_EQ(snapshot->NumBaseSurfaces(), 1);
    koRenderModelOverlay::Free(empty);
    koRenderModelOverlay::Free(nullptr);

    // a piece naming a vertex the model no longer has: warned, dropped, and
    // no overlay surface of that material or a later one is left behind
    def->overlay->AddOverlaySurfacesToModel(snapshot);
    ASSERT_EQ(snapshot->NumSurfaces(), 3);
    def->overlay->materials[0]->surfaces[0]->verts[1].vertexNum = 4;
    services.common.Clear();
    def->overlay->AddOverlaySurfacesToModel(snapshot);
    EXPECT_EQ(services.common.warnings.size(), 1u);
    EXPECT_EQ(def->overlay->materials[0]->surfaces.Num(), 0);
    EXPECT_EQ(snapshot->NumSurfaces(), 1);
    EXPECT_EQ(snapshot->NumBaseSurfaces(), 1);

    // a piece whose base surface is gone is dropped quietly
    snapshot->surfaces[0].id = 8;
    def->overlay->AddOverlaySurfacesToModel(snapshot);
    EXPECT_EQ(def->overlay->materials[1]->surfaces.Num(), 0);

    // overlay surfaces belong on snapshots, never on an animated model itself
    EXPECT_THROW(def->overlay->AddOverlaySurfacesToModel(model.get()), koException);
    EXPECT_EQ(services.common.errors.back(),
              "koRenderModelOverlay::AddOverlaySurfacesToModel: baseModel is not a static model");
}

}  // namespace
