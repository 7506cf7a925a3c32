/*
 * Builds a small render world by hand for renderer tests. SetUp puts the material text in place,
 * starts the render system through the base fixture and then creates the world. Tris makes the
 * geometry that Model wraps in surfaces, Entity and Light enter definitions in the world's tables,
 * and View makes the view to draw them from. These objects point at each other and at the shared
 * state in tr, so TearDown takes them down in a set order: interactions, world, deferred surfaces,
 * models, and the render system last.
 */
#ifndef TW_TESTS_RENDERER_SCENEFIXTURE_H
#define TW_TESTS_RENDERER_SCENEFIXTURE_H

// An empty render world over the real render system, with hand-made
// models, entities, point lights and a current view looking down +x from a
// chosen origin: enough to run the per-view surface passes.

#include <cmath>
#include <new>
#include <vector>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/Interaction.h"
#include "renderer/gl/VertexCache.h"

class koSceneTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        // The text is stored before the base SetUp runs, so whatever that loads at start can
        // already find these materials.
        fs.Put("materials/scene.mtr",
               "scene/lit\n{\n\tdiffusemap\t_white\n}\n"
               "scene/plain\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
               "scene/secondary\n{\n\t{\n\t\tblend\tadd\n\t\tmap\t_white\n\t}\n}\n"
               "scene/parms\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t\tred\tparm0\n\t\tgreen\tparm1\n"
               "\t\tblue\tparm2\n\t\talpha\tparm12\n\t}\n}\n"
               "scene/clock\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t\tred\ttime\n\t}\n}\n"
               "scene/"
               "reference\n{\n\t{\n\t\tmap\t_white\n\t\tred\t0.25\n\t\tgreen\t0.5\n\t\tblue\t0.75\n\t}\n}\n"
               "scene/sky\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t\ttexGen\tskybox\n\t}\n}\n"
               "scene/"
               "wobble\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t\ttexGen\twobbleSky\t0\t0\t15\n\t}\n}\n"
               "scene/"
               "wobbleWide\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t\ttexGen\twobbleSky\t90\t7.5\t0\n\t}"
               "\n}\n"
               "lights/scene\n{\n\t{\n\t\tmap\t_white\n\t}\n}\n");
        koRenderSystemTest::SetUp();
        world = new koRenderWorldLocal;
    }

    void TearDown() override {
        // Interactions go first, while the world and its lights still exist. The inner loop reads
        // interactionHead again after each UnlinkAndFree, so it relies on that call moving the
        // head on. Null slots in the table are skipped.
        for (int i = 0; i < world->entityDefs.Num(); i++) {
            koRenderEntityLocal* def = world->entityDefs[i];
            while (def && def->interactionHead) {
                def->interactionHead->UnlinkAndFree();
            }
        }
        delete world;
        // Comes after the world is deleted, so that surfaces deferred during the deletion are
        // freed as well.
        R_FreeDeferredTriSurfs(frameData);
        for (koRenderModel* model : models) {
            delete model;
        }
        // tr outlives the test, so pointers to this test's view and world must not stay in it.
        tr.viewDef = nullptr;
        tr.primaryWorld = nullptr;
        koRenderSystemTest::TearDown();
    }

public:
    // Triangles of the given corners, three per triangle; no corners gives
    // an empty surface.
    static srfTriangles_s* Tris(const std::vector<koVec3>& corners, bool withIndexes = true) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        const int count = static_cast<int>(corners.size());
        if (count > 0) {
            R_AllocStaticTriSurfVerts(tri, count);
            if (withIndexes) {
                R_AllocStaticTriSurfIndexes(tri, count);
            }
        }
        // Corners are not shared: index i names vertex i, so two triangles take six vertices even
        // where they touch. Without indexes the vertices stay and numIndexes is 0.
        for (int i = 0; i < count; i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position = corners[i];
            if (withIndexes) {
                tri->indexes[i] = i;
            }
        }
        tri->numVerts = count;
        tri->numIndexes = withIndexes ? count : 0;
        R_BoundTriSurf(tri);
        return tri;
    }

    static srfTriangles_s* Triangle(float x = 0.0f) {
        return Tris({koVec3(x, -1, -1), koVec3(x, 1, -1), koVec3(x, 0, 1)});
    }

protected:
    // A static model of one surface per material, each the triangle above;
    // the fixture deletes it unless handed on.
    koRenderModelStatic* Model(const std::vector<const char*>& materials, bool keep = true) {
        koRenderModelStatic* model = new koRenderModelStatic;
        model->InitEmpty("scene");
        for (const char* material : materials) {
            modelSurface_s surf = {};
            // A null name gives a surface without a shader.
            surf.shader = material ? Material(material) : nullptr;
            surf.geometry = Triangle();
            model->AddSurface(surf);
        }
        model->FinishSurfaces();
        // With keep false the caller owns the model and must delete it.
        if (keep) {
            models.push_back(model);
        }
        return model;
    }

    koRenderEntityLocal* Entity(koRenderModel* model, const koVec3& origin = koVec3(0, 0, 0)) {
        koRenderEntityLocal* def = new koRenderEntityLocal;
        def->world = world;
        // Append returns the slot used, which keeps index and table position in step.
        def->index = world->entityDefs.Append(def);
        def->parms.model = model;
        def->parms.origin = origin;
        def->parms.axis.Identity();
        // The matrix is computed once from the parms; a test that moves the entity afterwards has
        // to compute it again.
        R_AxisToModelMatrix(def->parms.axis, origin, def->modelMatrix);
        if (model) {
            def->referenceBounds = model->Bounds(&def->parms);
        }
        return def;
    }

    // A point light: the box of the radius around the origin, planes facing out.
    koRenderLightLocal* Light(const koVec3& origin, float radius) {
        koRenderLightLocal* light = new koRenderLightLocal;
        light->world = world;
        light->index = world->lightDefs.Append(light);
        SetBoxLight(light, origin, radius);
        light->lightShader = Material("lights/scene");
        return light;
    }

    // A new current view from the origin looking down +x, 90 degrees wide.
    viewDef_s* View(const koVec3& origin = koVec3(0, 0, 0), int viewId = 0, bool subview = false) {
        viewDef_s* view = MakeTestView(world, origin, viewId, subview);
        // The same moment twice: 1000 milliseconds and 1.0 seconds.
        view->renderView.time = 1000;
        view->floatTime = 1.0f;
        return view;
    }

    static koScreenRect WholeView() { return koScreenRect{0, 0, 639, 479, 0.0f, 1.0f}; }

    koRenderWorldLocal* world = nullptr;
    std::vector<koRenderModel*> models;
};

#endif
