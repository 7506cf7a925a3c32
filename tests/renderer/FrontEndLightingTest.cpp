// A whole view through the front end: a one-area world, a cube and a point
// light added through the world's own calls, rendered with RenderScene. The
// light must reach the cube, light it and give it a closed shadow volume.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "framework/CVarSystem.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/Interaction.h"

// Switches the renderer between its two ways of building shadow volumes; the test sets it both
// ways.
extern koCVar r_useTurboShadow;

namespace {

class FrontEndLightingTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        // The material text is in place before the base set-up runs. The map file can follow
        // later, since only InitFromMap below needs it.
        fs.Put("materials/lighting.mtr", "lighting/lit\n{\n\tdiffusemap\t_white\n}\n");
        koRenderSystemTest::SetUp();
        fs.Put("maps/one.proc", oneAreaProc);
        world = new koRenderWorldLocal;
        ASSERT_TRUE(world->InitFromMap("maps/one"));
        cube = Cube(16.0f);
    }
    void TearDown() override {
        // The world goes before the cube, because the entity added to it was given the cube as its
        // model. If SetUp stopped at its assertion, cube is still null and deleting it does
        // nothing.
        delete world;
        R_FreeDeferredTriSurfs(frameData);
        delete cube;
        // Both pointers could otherwise lead the next test to the world just deleted.
        tr.viewDef = nullptr;
        tr.primaryWorld = nullptr;
        koRenderSystemTest::TearDown();
    }

    // Eight shared corners, twelve triangles facing out.
    koRenderModel* Cube(float half) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, 8);
        R_AllocStaticTriSurfIndexes(tri, 36);
        for (int i = 0; i < 8; i++) {
            tri->verts[i] = koDrawVert{};
            // The bits of the corner number pick the signs: bit 0 for x, bit 1 for y, bit 2 for z.
            // Corner 5 (binary 101) is (half, -half, half).
            tri->verts[i].position.Set(i & 1 ? half : -half, i & 2 ? half : -half, i & 4 ? half : -half);
        }
        // One row per face, in the order -z, +z, -y, +y, -x, +x. Each row walks round its face, so
        // a split from its first corner gives two triangles that share a diagonal: row one becomes
        // 0 2 3 and 0 3 1.
        static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        int n = 0;
        for (const auto& f : faces) {
            const int tris[6] = {f[0], f[1], f[2], f[0], f[2], f[3]};
            for (int k : tris) {
                tri->indexes[n++] = k;
            }
        }
        tri->numVerts = 8;
        tri->numIndexes = 36;
        R_BoundTriSurf(tri);
        koRenderModel* model = renderModelManager->AllocModel();
        model->InitEmpty("cube");
        modelSurface_s surf = {};
        surf.shader = Material("lighting/lit");
        surf.geometry = tri;
        model->AddSurface(surf);
        model->FinishSurfaces();
        return model;
    }

    renderView_s View() const {
        renderView_s view = {};
        view.width = 640;
        view.height = 480;
        view.fovX = 90.0f;
        view.fovY = 74.0f;
        // With the identity axis the eye looks down +x, so the cube at the origin is 200 units
        // ahead and 40 below eye level, well inside the view.
        view.viewOrigin.Set(-200, 0, 40);
        view.viewAxis.Identity();
        view.time = 1000;
        return view;
    }

    // Every directed edge of every triangle has its reverse.
    static bool Closed(const srfTriangles_s* tri, int numIndexes) {
        // Counts each directed edge by vertex number, not by position, so corners that coincide
        // under different numbers would not pair up. Triangles 0 2 3 and 0 3 1 meet in 3-0 and
        // 0-3, which cancel. No indexes at all count as closed, which is why the test checks for a
        // non-empty volume first.
        std::map<std::pair<int, int>, int> edges;
        for (int i = 0; i < numIndexes; i += 3) {
            for (int k = 0; k < 3; k++) {
                edges[{tri->indexes[i + k], tri->indexes[i + (k + 1) % 3]}]++;
            }
        }
        for (const auto& e : edges) {
            auto reverse = edges.find({e.first.second, e.first.first});
            if (reverse == edges.end() || reverse->second != e.second) {
                return false;
            }
        }
        return true;
    }

    koRenderWorldLocal* world = nullptr;
    koRenderModel* cube = nullptr;
};

// The light hangs 120 units above the cube's centre, and its 300-unit radius takes in the whole
// cube.
TEST_F(FrontEndLightingTest, CubeUnderPointLightGetsInteractionAndShadow) {
    renderEntity_s re = {};
    re.model = cube;
    re.axis.Identity();
    const int cubeHandle = world->AddEntityDef(&re);

    renderLight_s rl = {};
    rl.axis.Identity();
    rl.pointLight = true;
    rl.origin.Set(0, 0, 120);
    rl.lightRadius.Set(300, 300, 300);
    rl.shaderParms[0] = rl.shaderParms[1] = rl.shaderParms[2] = rl.shaderParms[3] = 1.0f;
    world->AddLightDef(&rl);

    for (int turbo = 0; turbo < 2; turbo++) {
        SCOPED_TRACE(turbo ? "turbo" : "static");
        r_useTurboShadow.SetBool(turbo != 0);
        // a fresh interaction for each kind of volume
        world->FreeInteractions();
        tr.BeginFrame(640, 480);
        renderView_s view = View();
        world->RenderScene(&view);
        const viewDef_s* def = tr.primaryView;
        ASSERT_NE(def, nullptr);
        ASSERT_NE(def->viewLights, nullptr);
        const viewLight_s* vLight = def->viewLights;
        EXPECT_EQ(vLight->next, nullptr);
        EXPECT_FALSE(vLight->scissorRect.IsEmpty());

        // the cube is lit (self-shadowing surfaces go on the global chains) ...
        ASSERT_NE(vLight->globalInteractions, nullptr);
        EXPECT_EQ(vLight->globalInteractions->space->entityDef, world->entityDefs[cubeHandle]);
        EXPECT_EQ(vLight->globalInteractions->nextOnLight, nullptr);
        // ... and casts one closed volume
        ASSERT_NE(vLight->globalShadows, nullptr);
        EXPECT_EQ(vLight->globalShadows->nextOnLight, nullptr);
        const srfTriangles_s* volume = vLight->globalShadows->geo;
        ASSERT_NE(volume, nullptr);
        EXPECT_GT(volume->numIndexes, 0);
        EXPECT_LE(volume->indexCountNoCaps, volume->indexCountNoFrontCaps);
        EXPECT_LE(volume->indexCountNoFrontCaps, volume->numIndexes);
        // The full index count is passed, caps included, because the sides alone would leave the
        // volume open at its ends.
        EXPECT_TRUE(Closed(volume, volume->numIndexes));
        // Shows that the variable really chose the kind of volume: only the turbo pass may give 64
        // here.
        EXPECT_EQ(volume->capPlaneBits == 64, turbo == 1);
        tr.EndFrame(nullptr, nullptr);
    }
    r_useTurboShadow.SetBool(true);
}

}  // namespace
