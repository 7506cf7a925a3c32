// Lights of a view: their view records, which of them stay, their scissors,
// the interactions they ask for, pre-computed shadows, the light chains,
// needless shadows and the vertex cache blocks of lit and shadow surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "library/geometry/Winding.h"
#include "renderer/Model.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/Interaction.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/images/RenderAlloc.h"

namespace {

koScreenRect Rect(int x1, int y1, int x2, int y2) {
    return koScreenRect{short(x1), short(y1), short(x2), short(y2), 0.0f, 1.0f};
}

class ViewLightTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        fs.Put("materials/viewlight.mtr",
               "lights/white\n{\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "lights/dim\n{\n\t{\n\t\tmap\t_white\n\t\tcolor\t0.0005, 0, 0, 1\n\t}\n}\n"
               "lights/switched\n{\n\t{\n\t\tif\tparm7\n\t\tmap\t_white\n\t}\n}\n"
               "lights/distance\n{\n\t{\n\t\tmap\t_white\n\t\tred\tparm12\n\t}\n}\n"
               "lights/empty\n{\n}\n"
               "lights/fog\n{\n\tfogLight\n}\n"
               "lights/unshadowed\n{\n\tnoShadows\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "viewlight/lit\n{\n\tdiffusemap\t_white\n}\n"
               "viewlight/tinted\n{\n\t{\n\t\tblend\tadd\n\t\tmap\t_white\n\t\tred\tparm0\n\t}\n}\n");
        koRenderSystemTest::SetUp();
        world = new koRenderWorldLocal;
        world->ClearWorld();
        savedVertexPrograms = tr.vertexProgramsInBackEnd;
    }

    void TearDown() override {
        tr.vertexProgramsInBackEnd = savedVertexPrograms;
        for (int i = 0; i < world->lightDefs.Num(); i++) {
            koRenderLightLocal* light = world->lightDefs[i];
            if (light && light->frustumTris) {
                R_FreeStaticTriSurf(light->frustumTris);
                light->frustumTris = nullptr;
            }
        }
        delete world;
        R_FreeDeferredTriSurfs(frameData);
        for (koRenderModel* model : models) {
            delete model;
        }
        tr.viewDef = nullptr;
        static const char* const defaults[][2] = {
            {"r_skipSuppress", "0"},        {"r_useClippedLightScissors", "1"}, {"r_lightSourceRadius", "0"},
            {"r_useShadowCulling", "1"},    {"r_useOptimizedShadows", "1"},     {"r_useIndexBuffers", "0"},
            {"r_useInteractionTable", "1"}, {"r_useShadowSurfaceScissor", "1"}, {"r_skipSpecular", "0"},
            {"r_useLightScissors", "1"},
        };
        for (const auto& cvar : defaults) {
            cvarSystem->SetCVarString(cvar[0], cvar[1]);
        }
        koRenderSystemTest::TearDown();
    }

    // A surface of eight box corners and its twelve triangles (the winding
    // of the faces does not matter here).
    static srfTriangles_s* BoxTris(const koVec3& mins, const koVec3& maxs) {
        static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, 8);
        R_AllocStaticTriSurfIndexes(tri, 36);
        for (int i = 0; i < 8; i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position.Set(i & 1 ? maxs.x : mins.x, i & 2 ? maxs.y : mins.y,
                                       i & 4 ? maxs.z : mins.z);
        }
        int n = 0;
        for (const auto& f : faces) {
            for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) {
                tri->indexes[n++] = k;
            }
        }
        tri->numVerts = 8;
        tri->numIndexes = 36;
        R_BoundTriSurf(tri);
        return tri;
    }

    koRenderModel* Model(srfTriangles_s* tri, const char* material = "viewlight/lit") {
        koRenderModel* model = renderModelManager->AllocModel();
        model->InitEmpty("viewlight");
        modelSurface_s surf = {};
        surf.shader = Material(material);
        surf.geometry = tri;
        model->AddSurface(surf);
        model->FinishSurfaces();
        models.push_back(model);
        return model;
    }

    // A box light: its six planes face out, each side has its winding, and
    // its volume surface is the box. Referenced from the world's one area.
    koRenderLightLocal* Light(const koVec3& origin, float radius, const char* material = "lights/white",
                              bool pointLight = true) {
        koRenderLightLocal* light = new koRenderLightLocal;
        light->world = world;
        light->index = world->lightDefs.Append(light);
        SetBoxLight(light, origin, radius);
        light->parms.pointLight = pointLight;
        light->lightShader = Material(material);
        for (int i = 0; i < 6; i++) {
            koWinding* w = new koWinding(light->frustum[i]);
            for (int j = 0; j < 6; j++) {
                if (j != i) {
                    w->ClipInPlace(-light->frustum[j], 0.0f);
                }
            }
            light->frustumWindings[i] = w;
        }
        const koVec3 r(radius, radius, radius);
        light->frustumTris = BoxTris(origin - r, origin + r);
        world->AddLightRefToArea(light, &world->portalAreas[0]);
        return light;
    }

    koRenderEntityLocal* Entity(koRenderModel* model, const koVec3& origin) {
        koRenderEntityLocal* def = new koRenderEntityLocal;
        def->world = world;
        def->index = world->entityDefs.Append(def);
        def->parms.model = model;
        def->parms.origin = origin;
        def->parms.axis.Identity();
        R_AxisToModelMatrix(def->parms.axis, origin, def->modelMatrix);
        def->referenceBounds = model->Bounds(&def->parms);
        // what making its references leaves, at the identity axis
        def->globalReferenceBounds = def->referenceBounds + origin;
        world->AddEntityRefToArea(def, &world->portalAreas[0]);
        return def;
    }

    // The current view: 640 x 480, 90 degrees, looking down +x.
    viewDef_s* View(const koVec3& origin = koVec3(0, 0, 0), int viewId = 7, bool subview = false) {
        viewDef_s* view = MakeTestView(world, origin, viewId, subview);
        return view;
    }

    // What the portal flood does for a light it reaches: the record and the
    // portal's rectangle.
    static viewLight_s* Flood(koRenderLightLocal* light, const koScreenRect& portal = Rect(0, 0, 639, 479)) {
        viewLight_s* vLight = R_SetLightDefViewLight(light);
        vLight->scissorRect.Union(portal);
        return vLight;
    }

    static std::vector<const koRenderLightLocal*> ViewLights(const viewDef_s* view) {
        std::vector<const koRenderLightLocal*> lights;
        for (const viewLight_s* v = view->viewLights; v; v = v->next) {
            lights.push_back(v->lightDef);
        }
        return lights;
    }

    static int ChainLength(const drawSurf_s* surf) {
        int n = 0;
        for (; surf; surf = surf->nextOnLight) {
            n++;
        }
        return n;
    }

    koRenderWorldLocal* world = nullptr;
    std::vector<koRenderModel*> models;
    bool savedVertexPrograms = false;
};

// Inside the light means within 32 units of every side; outside it, the
// shadow frustums whose far plane is that close are marked. The record also
// carries what the back end needs of the light.
TEST_F(ViewLightTest, ViewRecordInsideLightAndCopiedFields) {
    struct Case {
        float viewX;
        bool inside;
        int planeBits;
        bool seesOrigin;
    };
    const Case cases[] = {
        {131.0f, true, 63, false},  // 31 units outside the +x side
        {133.0f, false, 1, false},  // 33 units: only the near shadow frustum
        {-300.0f, false, 0, true},  // the light ahead of the view
    };
    koRenderLightLocal* light = Light(koVec3(0, 0, 0), 100.0f);
    light->shadowFrustumCount = 2;
    // inward planes: x <= 150 and x <= 165 as far planes
    light->shadowFrustums[0].planes[5] = koPlane(-1, 0, 0, 150);
    light->shadowFrustums[1].planes[5] = koPlane(-1, 0, 0, 166);
    light->lightProject[2] = koPlane(0, 0, 1, 5);
    for (const Case& tc : cases) {
        viewDef_s* view = View(koVec3(tc.viewX, 0, 0));
        viewLight_s* vLight = R_SetLightDefViewLight(light);
        EXPECT_EQ(vLight->insideLight, tc.inside) << tc.viewX;
        EXPECT_EQ(vLight->shadowPlaneBits, tc.planeBits) << tc.viewX;
        EXPECT_EQ(vLight->seesLightOrigin, tc.seesOrigin) << tc.viewX;
        EXPECT_EQ(R_SetLightDefViewLight(light), vLight);
        EXPECT_EQ(view->viewLights, vLight);
        EXPECT_EQ(vLight->next, nullptr);
        EXPECT_TRUE(vLight->scissorRect.IsEmpty());
        EXPECT_EQ(vLight->lightOrigin, light->worldLightOrigin);
        EXPECT_TRUE(vLight->isPointLight);
        EXPECT_EQ(vLight->lightRadius, light->parms.lightRadius);
        EXPECT_EQ(vLight->projectPlanes[2], light->lightProject[2]);
        EXPECT_EQ(vLight->fogPlane, light->frustum[5]);
        EXPECT_EQ(vLight->frustumTris, light->frustumTris);
        EXPECT_EQ(vLight->lightMaterial, light->lightShader);
        EXPECT_EQ(vLight->shaderRegisters, nullptr);
    }
}

// Which lights survive the light pass, and what is left of the removed.
TEST_F(ViewLightTest, LightsThatAddNothingOrAreSuppressedLeaveTheView) {
    struct Case {
        const char* what;
        const char* material;
        int hideInView, onlyInView;
        bool subview, skipSuppress;
        bool stays;
    };
    const Case cases[] = {
        {"lit", "lights/white", 0, 0, false, false, true},
        {"colour 0.0005", "lights/dim", 0, 0, false, false, false},
        {"stage switched off", "lights/switched", 0, 0, false, false, false},
        {"no stages", "lights/empty", 0, 0, false, false, false},
        {"fog light without stages", "lights/fog", 0, 0, false, false, true},
        {"hidden in this view", "lights/white", 7, 0, false, false, false},
        {"hidden in another view", "lights/white", 5, 0, false, false, true},
        {"hidden in view 7, seen from a subview", "lights/white", 7, 0, true, false, true},
        {"only in this view", "lights/white", 0, 7, false, false, true},
        {"only in another view", "lights/white", 0, 5, false, false, false},
        {"only in view 7, seen from a subview", "lights/white", 0, 7, true, false, false},
        {"suppression ignored", "lights/white", 7, 5, false, true, true},
    };
    for (const Case& tc : cases) {
        cvarSystem->SetCVarBool("r_skipSuppress", tc.skipSuppress);
        // the dimmed light sits between two lit ones in the chain
        koRenderLightLocal* before = Light(koVec3(200, 0, 0), 50.0f);
        koRenderLightLocal* light = Light(koVec3(200, 0, 0), 50.0f, tc.material);
        koRenderLightLocal* after = Light(koVec3(200, 0, 0), 50.0f);
        light->parms.hideLightInViewId = tc.hideInView;
        light->parms.onlyLightInViewId = tc.onlyInView;
        viewDef_s* view = View(koVec3(0, 0, 0), 7, tc.subview);
        Flood(after);
        viewLight_s* vLight = Flood(light);
        Flood(before);
        const int counted = frontEndCounters.viewLights;

        R_AddLightSurfaces(tr.viewDef);
        std::vector<const koRenderLightLocal*> expected = {before, light, after};
        if (!tc.stays) {
            expected = {before, after};
        }
        EXPECT_EQ(ViewLights(view), expected) << tc.what;
        EXPECT_EQ(light->viewCount, tc.stays ? tr.viewNumber : -1) << tc.what;
        EXPECT_EQ(frontEndCounters.viewLights - counted, tc.stays ? 3 : 2) << tc.what;
        if (tc.stays) {
            EXPECT_NE(vLight->shaderRegisters, nullptr) << tc.what;
        }
        tr.viewDef = nullptr;
    }
}

// The light's parm 12 is the distance from the view, and the material sees it.
TEST_F(ViewLightTest, LightMaterialSeesItsDistanceFromTheView) {
    koRenderLightLocal* light = Light(koVec3(300, 400, 0), 50.0f, "lights/distance");
    View(koVec3(0, 0, 0));
    viewLight_s* vLight = Flood(light);
    R_AddLightSurfaces(tr.viewDef);
    // one refinement of the estimate: within a fifth of a percent
    EXPECT_NEAR(light->parms.shaderParms[12], 500.0f, 1.0f);
    const shaderStage_t* stage = light->lightShader->GetStage(0);
    ASSERT_NE(vLight->shaderRegisters, nullptr);
    EXPECT_EQ(vLight->shaderRegisters[stage->color[0]], light->parms.shaderParms[12]);
}

TEST_F(ViewLightTest, MissingMaterialAndBadPrelightModelsAreErrors) {
    srfTriangles_s* bare = BoxTris(koVec3(0, 0, 0), koVec3(1, 1, 1));
    koRenderModel* noShadowVerts = Model(bare);
    koRenderModel* noSurfaces = renderModelManager->AllocModel();
    noSurfaces->InitEmpty("nosurfs");
    models.push_back(noSurfaces);

    struct Case {
        const char* what;
        const koMaterial* material;
        koRenderModel* prelight;
        std::string error;
    };
    const Case cases[] = {
        {"no material", nullptr, nullptr, "R_AddLightSurfaces: NULL lightShader"},
        {"no surfaces", Material("lights/white"), noSurfaces, "no surfs in prelight model 'nosurfs'"},
        {"no shadow vertexes", Material("lights/white"), noShadowVerts,
         "R_AddLightSurfaces: prelight model 'viewlight' without shadowVertexes"},
    };
    for (const Case& tc : cases) {
        koRenderLightLocal* light = Light(koVec3(200, 0, 0), 50.0f);
        light->lightShader = tc.material;
        light->parms.prelightModel = tc.prelight;
        View();
        Flood(light);
        EXPECT_THROW(R_AddLightSurfaces(tr.viewDef), koException) << tc.what;
        EXPECT_EQ(services.common.errors.back(), tc.error) << tc.what;
        light->parms.prelightModel = nullptr;
        tr.viewDef = nullptr;
    }
}

// The pre-computed world shadow is linked as a global shadow in world space
// unless it is culled or not wanted.
TEST_F(ViewLightTest, PrelightShadowIsLinkedInWorldSpace) {
    struct Case {
        const char* what;
        float shadowX;  // where the volume lies along the view axis
        bool optimized, culling, indexBuffers;
        bool linked;
    };
    const Case cases[] = {
        {"ahead", 200.0f, true, true, false, true},
        {"ahead, indexes in a buffer", 200.0f, true, true, true, true},
        {"behind the view", -200.0f, true, true, false, false},
        {"behind, culling off", -200.0f, true, false, false, true},
        {"static shadows off", 200.0f, false, true, false, false},
    };
    for (const Case& tc : cases) {
        cvarSystem->SetCVarBool("r_useOptimizedShadows", tc.optimized);
        cvarSystem->SetCVarBool("r_useShadowCulling", tc.culling);
        cvarSystem->SetCVarInteger("r_useIndexBuffers", tc.indexBuffers);
        srfTriangles_s* volume = BoxTris(koVec3(tc.shadowX, -10, -10), koVec3(tc.shadowX + 20, 10, 10));
        R_AllocStaticTriSurfShadowVerts(volume, volume->numVerts);
        for (int i = 0; i < volume->numVerts; i++) {
            volume->shadowVertexes[i].xyz = koVec4(volume->verts[i].position.x, volume->verts[i].position.y,
                                                   volume->verts[i].position.z, 1.0f);
        }
        koRenderLightLocal* light = Light(koVec3(0, 0, 0), 400.0f);
        light->parms.prelightModel = Model(volume);
        viewDef_s* view = View();
        viewLight_s* vLight = Flood(light, Rect(10, 20, 300, 400));
        R_AddLightSurfaces(tr.viewDef);
        ASSERT_EQ(ViewLights(view).size(), 1u) << tc.what;
        EXPECT_EQ(ChainLength(vLight->globalShadows), tc.linked ? 1 : 0) << tc.what;
        if (vLight->globalShadows) {
            const drawSurf_s* surf = vLight->globalShadows;
            EXPECT_EQ(surf->geo, volume);
            EXPECT_EQ(surf->space, &view->worldSpace);
            EXPECT_EQ(surf->material, nullptr);
            EXPECT_EQ(surf->shaderRegisters, nullptr);
            EXPECT_EQ(surf->flags, DSF_VIEW_INSIDE_SHADOW);
            EXPECT_TRUE(surf->scissorRect.Equals(vLight->scissorRect));
            ASSERT_NE(volume->shadowBlock, nullptr);
            EXPECT_EQ(volume->shadowBlock->size, volume->numVerts * 16);
            EXPECT_EQ(volume->indexBlock != nullptr, tc.indexBuffers) << tc.what;
        }
        light->parms.prelightModel = nullptr;
        tr.viewDef = nullptr;
    }
}

// A fog light's volume goes into the vertex cache so the back end can draw it.
TEST_F(ViewLightTest, FogLightVolumeIsCached) {
    koRenderLightLocal* fog = Light(koVec3(200, 0, 0), 50.0f, "lights/fog");
    koRenderLightLocal* lit = Light(koVec3(200, 0, 0), 50.0f);
    View();
    Flood(fog);
    Flood(lit);
    R_AddLightSurfaces(tr.viewDef);
    ASSERT_NE(fog->frustumTris->vertexBlock, nullptr);
    EXPECT_EQ(fog->frustumTris->vertexBlock->size, 8 * 64);
    EXPECT_EQ(lit->frustumTris->vertexBlock, nullptr);
}

// Light scissors: a point light's projected box narrows the portal's
// rectangle; a projected light in front of the view gives the same rectangle
// from its corners as from its clipped back faces; a view inside it gets the
// whole view or the clipped faces.
TEST_F(ViewLightTest, ScissorRectangles) {
    koRenderLightLocal* point = Light(koVec3(300, 0, 0), 50.0f);
    View();
    viewLight_s* vPoint = Flood(point, Rect(0, 0, 639, 250));
    R_AddLightSurfaces(tr.viewDef);
    // the box's near face spans -0.2..0.2 of the view at 250 units
    EXPECT_NEAR(vPoint->scissorRect.x1, 256, 1);
    EXPECT_NEAR(vPoint->scissorRect.x2, 383, 1);
    EXPECT_NEAR(vPoint->scissorRect.y1, 192, 1);
    EXPECT_EQ(vPoint->scissorRect.y2, 250);

    // wholly behind the view: nothing on screen
    koRenderLightLocal* behind = Light(koVec3(-300, 0, 0), 50.0f);
    View();
    EXPECT_TRUE(R_CalcLightScissorRectangle(R_SetLightDefViewLight(behind)).IsEmpty());

    koRenderLightLocal* projected = Light(koVec3(300, 40, 20), 50.0f, "lights/white", false);
    View();
    viewLight_s* vProjected = R_SetLightDefViewLight(projected);
    const int unclipped = c_unclippedLight;
    const int clipped = c_clippedLight;
    cvarSystem->SetCVarInteger("r_useClippedLightScissors", 1);
    const koScreenRect corners = R_CalcLightScissorRectangle(vProjected);
    EXPECT_EQ(c_unclippedLight, unclipped + 1);
    cvarSystem->SetCVarInteger("r_useClippedLightScissors", 2);
    const koScreenRect faces = R_CalcLightScissorRectangle(vProjected);
    EXPECT_EQ(c_unclippedLight, unclipped + 1);
    EXPECT_EQ(c_clippedLight, clipped);
    EXPECT_FALSE(corners.IsEmpty());
    EXPECT_NEAR(corners.x1, faces.x1, 1);
    EXPECT_NEAR(corners.y1, faces.y1, 1);
    EXPECT_NEAR(corners.x2, faces.x2, 1);
    EXPECT_NEAR(corners.y2, faces.y2, 1);

    // the camera inside the projected light
    struct Case {
        int mode;
        koScreenRect expected;
    };
    const Case inside[] = {
        {0, Rect(0, 0, 639, 479)},    // the whole view
        {1, Rect(-1, -1, 640, 480)},  // the back faces cover the view, plus the fudge pixel
    };
    for (const Case& tc : inside) {
        cvarSystem->SetCVarInteger("r_useClippedLightScissors", tc.mode);
        View(koVec3(300, 40, 20));
        const int before = c_clippedLight;
        const koScreenRect rect = R_CalcLightScissorRectangle(R_SetLightDefViewLight(projected));
        EXPECT_TRUE(rect.Equals(tc.expected))
            << tc.mode << ": " << rect.x1 << "," << rect.y1 << " " << rect.x2 << "," << rect.y2;
        EXPECT_EQ(rect.zmin, 0.0f);
        EXPECT_EQ(rect.zmax, 1.0f);
        EXPECT_EQ(c_clippedLight, before + 1);
        // what the light ends with is still inside the view
        viewLight_s* vLight = Flood(projected);
        R_AddLightSurfaces(tr.viewDef);
        EXPECT_TRUE(vLight->scissorRect.Equals(Rect(0, 0, 639, 479))) << tc.mode;
    }

    // without light scissors the portal's rectangle is kept
    cvarSystem->SetCVarBool("r_useLightScissors", false);
    View();
    viewLight_s* vLight = Flood(point, Rect(1, 2, 3, 4));
    R_AddLightSurfaces(tr.viewDef);
    EXPECT_TRUE(vLight->scissorRect.Equals(Rect(1, 2, 3, 4)));
}

// Soft-shadow jitter moves the point shadows and interactions of a view are
// cast from, always within the radius of the light's own origin however many
// views pass; the view light keeps the origin from before; with the setting
// back at 0 the light is where it belongs.
TEST_F(ViewLightTest, LightSourceRadiusJittersTheShadowOriginWithoutDrift) {
    cvarSystem->SetCVarFloat("r_lightSourceRadius", 8.0f);
    koRenderLightLocal* light = Light(koVec3(200, 10, -5), 50.0f);
    const koVec3 origin = light->worldLightOrigin;
    int moved = 0;
    for (int view = 0; view < 64; view++) {
        View();
        viewLight_s* vLight = Flood(light);
        const koVec3 before = light->worldLightOrigin;
        R_AddLightSurfaces(tr.viewDef);
        EXPECT_EQ(vLight->lightOrigin, before);
        for (int i = 0; i < 3; i++) {
            EXPECT_LE(std::fabs(light->worldLightOrigin[i] - origin[i]), 8.0f + 1e-3f);
        }
        moved += light->worldLightOrigin != before;
    }
    EXPECT_GT(moved, 0);

    cvarSystem->SetCVarFloat("r_lightSourceRadius", 0.0f);
    View();
    Flood(light);
    R_AddLightSurfaces(tr.viewDef);
    EXPECT_EQ(light->worldLightOrigin, origin);
}

// The rules that decide whether a light gets an interaction with an entity
// in its area, and whether that entity enters the view for it.
TEST_F(ViewLightTest, InteractionCreationRules) {
    struct Case {
        const char* what;
        const char* lightMaterial;
        bool entityInView;
        koVec3 entityOrigin;
        int hideShadowInView, hideShadowForLight;
        bool staticOnly, allGenerated, skipSuppress;
        int interactions;  // -1: none, 0: an empty one, 1: a deferred one
        bool viewRecord;
    };
    const koVec3 near(150, 0, 0);
    const koVec3 far(2000, 0, 0);
    const koVec3 touching(210, 0, 0);  // its box meets the light's at x = 200
    const Case cases[] = {
        {"in view", "lights/white", true, near, 0, 0, false, false, false, 1, true},
        {"shadow caster out of view", "lights/white", false, near, 0, 0, false, false, false, 1, true},
        {"out of view, light casts no shadows", "lights/unshadowed", false, near, 0, 0, false, false, false,
         -1, false},
        {"in view, light casts no shadows", "lights/unshadowed", true, near, 0, 0, false, false, false, 1,
         true},
        {"shadow hidden in this view", "lights/white", false, near, 7, 0, false, false, false, -1, false},
        {"shadow hidden in another view", "lights/white", false, near, 5, 0, false, false, false, 1, true},
        {"shadow hidden for this light", "lights/white", false, near, 0, 42, false, false, false, -1, false},
        {"hidden, suppression ignored", "lights/white", false, near, 7, 42, false, false, true, 1, true},
        {"no dynamic interactions, all generated", "lights/white", true, near, 0, 0, true, true, false, -1,
         true},
        {"no dynamic interactions, not yet generated", "lights/white", true, near, 0, 0, true, false, false,
         1, true},
        {"plainly out of the light's reach", "lights/white", false, far, 0, 0, false, false, false, -1,
         false},
        {"touching the light's reach, culled", "lights/white", false, touching, 0, 0, false, false, false, 0,
         false},
    };
    for (const Case& tc : cases) {
        cvarSystem->SetCVarBool("r_skipSuppress", tc.skipSuppress);
        world->allInteractionsGenerated = tc.allGenerated;
        koRenderLightLocal* light = Light(koVec3(100, 0, 0), 100.0f, tc.lightMaterial);
        light->parms.lightId = 42;
        koRenderEntityLocal* ent =
            Entity(Model(BoxTris(koVec3(-10, -10, -10), koVec3(10, 10, 10))), tc.entityOrigin);
        ent->parms.hideShadowInViewId = tc.hideShadowInView;
        ent->parms.hideShadowForLightId = tc.hideShadowForLight;
        ent->parms.staticInteractionsOnly = tc.staticOnly;
        View();
        if (tc.entityInView) {
            R_SetEntityDefViewEntity(ent);
        }
        world->CreateLightDefInteractions(light);

        koInteraction* inter = nullptr;
        for (koInteraction* i = ent->interactionHead; i; i = i->nextOnEntity) {
            if (i->lightDef == light) {
                EXPECT_EQ(inter, nullptr) << tc.what << ": two interactions";
                inter = i;
            }
        }
        const int got = inter == nullptr ? -1 : inter->IsEmpty() ? 0 : 1;
        EXPECT_EQ(got, tc.interactions) << tc.what;
        if (inter && !inter->IsEmpty()) {
            EXPECT_TRUE(inter->IsDeferred()) << tc.what;
        }
        EXPECT_EQ(ent->viewCount == tr.viewNumber, tc.viewRecord) << tc.what;
        if (!tc.entityInView && tc.viewRecord) {
            EXPECT_TRUE(ent->viewEntity->scissorRect.IsEmpty()) << tc.what;
        }
        tr.viewDef = nullptr;
    }
}

// An existing interaction is found through the table or the entity's list,
// so a light asked again in later views makes no second one; an empty one
// brings no entity into the view.
TEST_F(ViewLightTest, ExistingInteractionsAreFoundByTableOrList) {
    koRenderLightLocal* light = Light(koVec3(100, 0, 0), 100.0f);
    koRenderEntityLocal* lit =
        Entity(Model(BoxTris(koVec3(-10, -10, -10), koVec3(10, 10, 10))), koVec3(150, 0, 0));
    // touching the light's box from outside: culled, so an empty interaction
    koRenderEntityLocal* away =
        Entity(Model(BoxTris(koVec3(-10, -10, -10), koVec3(10, 10, 10))), koVec3(210, 0, 0));
    world->interactionTableWidth = 4;
    world->interactionTableHeight = 4;
    world->interactionTable = static_cast<koInteraction**>(R_ClearedStaticAlloc(16 * sizeof(koInteraction*)));

    View();
    world->CreateLightDefInteractions(light);
    ASSERT_NE(world->interactionTable[light->index * 4 + lit->index], nullptr);
    ASSERT_TRUE(world->interactionTable[light->index * 4 + away->index]->IsEmpty());

    for (int useTable : {1, 0}) {
        cvarSystem->SetCVarBool("r_useInteractionTable", useTable);
        View();
        // a second interaction for a pair would be refused by the table
        EXPECT_NO_THROW(world->CreateLightDefInteractions(light)) << useTable;
        EXPECT_EQ(lit->viewCount, tr.viewNumber) << useTable;
        EXPECT_NE(away->viewCount, tr.viewNumber) << useTable;
        EXPECT_EQ(lit->interactionHead, lit->interactionTail) << useTable;
        tr.viewDef = nullptr;
    }
}

// Linking: world space for a null space, registers as the material needs,
// newest first.
TEST_F(ViewLightTest, LinkLightSurfChains) {
    tr.vertexProgramsInBackEnd = true;
    koRenderLightLocal* light = Light(koVec3(0, 0, 0), 100.0f);
    koRenderEntityLocal* ent = Entity(Model(BoxTris(koVec3(-1, -1, -1), koVec3(1, 1, 1))), koVec3(50, 0, 0));
    ent->parms.shaderParms[0] = 0.25f;
    viewDef_s* view = View();
    viewEntity_s* space = R_SetEntityDefViewEntity(ent);
    srfTriangles_s* tri = ent->parms.model->Surface(0)->geometry;
    const koScreenRect scissor = Rect(5, 6, 70, 80);

    drawSurf_s* chain = nullptr;
    R_LinkLightSurf(&chain, tri, nullptr, light, nullptr, scissor, true);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->space, &view->worldSpace);
    EXPECT_EQ(chain->material, nullptr);
    EXPECT_EQ(chain->shaderRegisters, nullptr);
    EXPECT_EQ(chain->flags, DSF_VIEW_INSIDE_SHADOW);
    EXPECT_EQ(chain->dynamicTexCoords, nullptr);
    EXPECT_TRUE(chain->scissorRect.Equals(scissor));

    const koMaterial* constant = Material("viewlight/lit");
    ASSERT_NE(constant->ConstantRegisters(), nullptr);
    R_LinkLightSurf(&chain, tri, space, light, constant, scissor, false);
    const koMaterial* tinted = Material("viewlight/tinted");
    ASSERT_EQ(tinted->ConstantRegisters(), nullptr);
    R_LinkLightSurf(&chain, tri, space, light, tinted, scissor, false);

    ASSERT_EQ(ChainLength(chain), 3);
    EXPECT_EQ(chain->material, tinted);
    EXPECT_EQ(chain->shaderRegisters[tinted->GetStage(0)->color[0]], 0.25f);
    EXPECT_EQ(chain->flags, 0);
    EXPECT_EQ(chain->nextOnLight->shaderRegisters, constant->ConstantRegisters());
    EXPECT_EQ(chain->nextOnLight->space, space);
    EXPECT_EQ(chain->nextOnLight->nextOnLight->material, nullptr);

    // without vertex programs a lit surface needs its specular coordinates,
    // unless specular is skipped
    tr.vertexProgramsInBackEnd = false;
    cvarSystem->SetCVarBool("r_skipSpecular", true);
    R_LinkLightSurf(&chain, tri, space, light, constant, scissor, false);
    EXPECT_EQ(ChainLength(chain), 4);
    EXPECT_EQ(chain->dynamicTexCoords, nullptr);
    cvarSystem->SetCVarBool("r_skipSpecular", false);
    drawSurf_s* lit = nullptr;
    R_LinkLightSurf(&lit, tri, space, light, constant, scissor, false);
    if (lit) {
        EXPECT_NE(lit->dynamicTexCoords, nullptr);
    }
}

// A light that lights nothing keeps its record but draws no shadows; with
// surface scissors, shadows and the light shrink to the lit surfaces.
TEST_F(ViewLightTest, NeedlessShadowsAndSurfaceScissors) {
    koRenderLightLocal* dark = Light(koVec3(0, 0, 0), 100.0f);
    koRenderLightLocal* lit = Light(koVec3(0, 0, 0), 100.0f);
    koRenderLightLocal* fog = Light(koVec3(0, 0, 0), 100.0f, "lights/fog");
    srfTriangles_s* tri = BoxTris(koVec3(0, 0, 0), koVec3(1, 1, 1));
    const koMaterial* mat = Material("viewlight/lit");
    tr.vertexProgramsInBackEnd = true;

    for (int useScissor : {1, 0}) {
        cvarSystem->SetCVarBool("r_useShadowSurfaceScissor", useScissor);
        viewDef_s* view = View();
        viewLight_s* vDark = Flood(dark);
        R_LinkLightSurf(&vDark->globalShadows, tri, nullptr, dark, nullptr, Rect(0, 0, 639, 479), false);
        R_LinkLightSurf(&vDark->localShadows, tri, nullptr, dark, nullptr, Rect(0, 0, 639, 479), false);

        viewLight_s* vLit = Flood(lit);
        R_LinkLightSurf(&vLit->globalInteractions, tri, nullptr, lit, mat, Rect(10, 10, 20, 20), false);
        R_LinkLightSurf(&vLit->localShadows, tri, nullptr, lit, nullptr, Rect(0, 0, 639, 479), false);
        R_LinkLightSurf(&vLit->localInteractions, tri, nullptr, lit, mat, Rect(100, 100, 110, 110), false);
        R_LinkLightSurf(&vLit->globalShadows, tri, nullptr, lit, nullptr, Rect(0, 0, 639, 479), false);
        R_LinkLightSurf(&vLit->translucentInteractions, tri, nullptr, lit, mat, Rect(300, 5, 310, 15), false);

        viewLight_s* vFog = Flood(fog);
        R_LinkLightSurf(&vFog->globalInteractions, tri, nullptr, fog, mat, Rect(10, 10, 20, 20), false);

        R_RemoveUnecessaryViewLights(tr.viewDef);
        EXPECT_EQ(ViewLights(view).size(), 3u);
        EXPECT_EQ(vDark->globalShadows, nullptr);
        EXPECT_EQ(vDark->localShadows, nullptr);
        ASSERT_NE(vLit->localShadows, nullptr);
        ASSERT_NE(vLit->globalShadows, nullptr);
        if (useScissor) {
            EXPECT_TRUE(vLit->localShadows->scissorRect.Equals(Rect(10, 10, 20, 20)));
            EXPECT_TRUE(vLit->globalShadows->scissorRect.Equals(Rect(10, 10, 110, 110)));
            EXPECT_TRUE(vLit->scissorRect.Equals(Rect(10, 5, 310, 110)));
        } else {
            EXPECT_TRUE(vLit->localShadows->scissorRect.Equals(Rect(0, 0, 639, 479)));
            EXPECT_TRUE(vLit->scissorRect.Equals(Rect(0, 0, 639, 479)));
        }
        // a light that casts no shadows keeps its rectangle
        EXPECT_TRUE(vFog->scissorRect.Equals(Rect(0, 0, 639, 479)));
        tr.viewDef = nullptr;
    }
    R_FreeStaticTriSurf(tri);
}

// The cache blocks of lit and shadow surfaces, including meshes whose
// per-vertex data would not fit one block of frame memory.
TEST_F(ViewLightTest, VertexCacheBlocks) {
    koRenderLightLocal* light = Light(koVec3(0, 0, 100), 500.0f);
    koRenderLightLocal* fog = Light(koVec3(0, 0, 100), 500.0f, "lights/fog");
    koRenderEntityLocal* ent = Entity(Model(BoxTris(koVec3(-1, -1, -1), koVec3(1, 1, 1))), koVec3(0, 0, 0));

    for (int numVerts : {8, 100000}) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, numVerts);
        R_AllocStaticTriSurfIndexes(tri, 3);
        // a grid of rows of `width` in the z = 0 plane, textured as laid out
        const int width = numVerts > 100 ? 100 : 4;
        for (int i = 0; i < numVerts; i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position.Set(float(i % width), float(i / width), 0.0f);
            tri->verts[i].texCoord.Set(float(i % width), float(i / width));
        }
        tri->indexes[0] = 0;
        tri->indexes[1] = 1;
        tri->indexes[2] = width;
        tri->numVerts = numVerts;
        tri->numIndexes = 3;
        R_BoundTriSurf(tri);

        EXPECT_FALSE(tri->tangentsValid);
        ASSERT_TRUE(R_CreateAmbientCache(tri, true));
        EXPECT_TRUE(tri->tangentsValid);
        EXPECT_EQ(tri->vertexBlock->size, numVerts * 64);
        vertCache_s* kept = tri->vertexBlock;
        EXPECT_TRUE(R_CreateAmbientCache(tri, true));
        EXPECT_EQ(tri->vertexBlock, kept);

        tr.vertexProgramsInBackEnd = true;
        EXPECT_TRUE(R_CreateLightingCache(ent, light, tri));
        EXPECT_EQ(tri->lightingBlock, nullptr);
        tr.vertexProgramsInBackEnd = false;
        EXPECT_TRUE(R_CreateLightingCache(ent, fog, tri));
        EXPECT_EQ(tri->lightingBlock, nullptr);
        ASSERT_TRUE(R_CreateLightingCache(ent, light, tri));
        EXPECT_EQ(tri->lightingBlock->size, numVerts * 12);
        if (tri->lightingBlock->systemMemory) {
            // the light straight above the first corner: the vector is the normal
            const koVec3* vectors = reinterpret_cast<const koVec3*>(tri->lightingBlock->systemMemory);
            EXPECT_NEAR(std::fabs(vectors[0].z) / vectors[0].Length(), 1.0f, 1e-3f);
            EXPECT_EQ(vectors[numVerts - 1], koVec3(0, 0, 0));  // not used by the indexes
        }

        R_CreatePrivateShadowCache(tri);
        EXPECT_EQ(tri->shadowBlock, nullptr);  // no shadow vertexes
        R_CreateVertexProgramShadowCache(tri);
        ASSERT_NE(tri->shadowBlock, nullptr);
        EXPECT_EQ(tri->shadowBlock->size, numVerts * 32);
        if (tri->shadowBlock->systemMemory) {
            const koVec4* shadow = reinterpret_cast<const koVec4*>(tri->shadowBlock->systemMemory);
            const koVec3& last = tri->verts[numVerts - 1].position;
            EXPECT_EQ(shadow[2 * numVerts - 2], koVec4(last.x, last.y, last.z, 1.0f));
            EXPECT_EQ(shadow[2 * numVerts - 1], koVec4(last.x, last.y, last.z, 0.0f));
        }
        R_FreeStaticTriSurf(tri);
    }

    srfTriangles_s* empty = R_AllocStaticTriSurf();
    EXPECT_FALSE(R_CreateAmbientCache(empty, false));
    R_CreateVertexProgramShadowCache(empty);
    EXPECT_EQ(empty->shadowBlock, nullptr);
    R_FreeStaticTriSurf(empty);
}

}  // namespace
