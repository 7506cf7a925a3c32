// Interactions between hand-made entities and lights of an empty render
// world: light triangles, their culling and clipping, the two chains and the
// table, scissors, the view-inside-shadow test and the memory report.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SceneFixture.h"

namespace {

class InteractionTest : public koSceneTest {
protected:
    void SetUp() override {
        fs.Put("materials/interact.mtr",
               "interact/lit\n{\n\tdiffusemap\t_white\n}\n"
               "interact/glass\n{\n\ttranslucent\n\tdiffusemap\t_white\n}\n"
               "interact/red\n{\n\tspectrum 1\n\tdiffusemap\t_white\n}\n"
               "interact/unlit\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n");
        koSceneTest::SetUp();
    }

    // A one-surface model of the triangles, given as corner triples.
    koRenderModel* Model(const std::vector<koVec3>& corners, const char* material = "interact/lit") {
        return Wrap(Tris(corners), material);
    }

    // A cube of eight shared corners whose twelve triangles face outwards.
    koRenderModel* Cube(float half, const char* material = "interact/lit") {
        std::vector<koVec3> corners;
        std::vector<int> indexes;
        BoxTriangles(koVec3(-half, -half, -half), koVec3(half, half, half), corners, indexes);
        srfTriangles_s* tri = Tris(corners, false);
        R_AllocStaticTriSurfIndexes(tri, static_cast<int>(indexes.size()));
        std::copy(indexes.begin(), indexes.end(), tri->indexes);
        tri->numIndexes = static_cast<int>(indexes.size());
        R_BoundTriSurf(tri);
        return Wrap(tri, material);
    }

    koRenderModel* Wrap(srfTriangles_s* tri, const char* material) {
        koRenderModel* model = renderModelManager->AllocModel();
        model->InitEmpty("interact");
        modelSurface_s surf = {};
        surf.shader = Material(material);
        surf.geometry = tri;
        model->AddSurface(surf);
        model->FinishSurfaces();
        models.push_back(model);
        return model;
    }

    static srfTriangles_s* Source(const koRenderModel* model) { return model->Surface(0)->geometry; }

    static std::vector<int> Indexes(const srfTriangles_s* tri) {
        return std::vector<int>(tri->indexes, tri->indexes + tri->numIndexes);
    }
};

// A cube wholly inside a point light shares the source's indexes when back
// faces are lit, and keeps only the faces towards the light when they are not.
TEST_F(InteractionTest, CubeInPointLightSharesTheSourceIndexes) {
    koRenderModel* cube = Cube(10.0f);
    const srfTriangles_s* source = Source(cube);
    koRenderLightLocal* light = Light(koVec3(50, 0, 0), 100.0f);

    koRenderEntityLocal* open = Entity(cube);
    open->parms.noShadow = true;
    srfCullInfo_t cull = {};
    srfTriangles_s* lit = R_CreateLightTris(open, source, light, Material("interact/lit"), cull);
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(cull.cullBits, LIGHT_CULL_ALL_FRONT);
    EXPECT_EQ(lit->indexes, source->indexes);
    EXPECT_EQ(lit->verts, source->verts);
    EXPECT_EQ(lit->numIndexes, source->numIndexes);
    EXPECT_EQ(lit->bounds[0], source->bounds[0]);
    EXPECT_EQ(lit->bounds[1], source->bounds[1]);
    EXPECT_EQ(lit->sourceSurface, source);
    R_FreeInteractionCullInfo(cull);
    EXPECT_EQ(cull.cullBits, nullptr);
    R_ReallyFreeStaticTriSurf(lit);  // must leave the shared arrays alone
    EXPECT_EQ(source->indexes[35], Indexes(source)[35]);

    // Only the +x face looks at a light at x = 50.
    koRenderEntityLocal* shadowing = Entity(cube);
    lit = R_CreateLightTris(shadowing, source, light, Material("interact/lit"), cull);
    ASSERT_NE(lit, nullptr);
    EXPECT_NE(lit->indexes, source->indexes);
    ASSERT_EQ(lit->numIndexes, 6);
    for (int i : Indexes(lit)) {
        EXPECT_FLOAT_EQ(source->verts[i].position.x, 10.0f);
    }
    EXPECT_FLOAT_EQ(lit->bounds[0].x, 10.0f);
    EXPECT_FLOAT_EQ(lit->bounds[0].y, -10.0f);
    ASSERT_NE(cull.facing, nullptr);
    EXPECT_EQ(cull.facing[12], 1);  // the sentinel after the last triangle
    R_FreeInteractionCullInfo(cull);
    R_ReallyFreeStaticTriSurf(lit);

    // A light inside the cube sees only back faces.
    koRenderLightLocal* inside = Light(koVec3(0, 0, 0), 100.0f);
    EXPECT_EQ(R_CreateLightTris(shadowing, source, inside, Material("interact/lit"), cull), nullptr);
    R_FreeInteractionCullInfo(cull);
}

// Cull bits are taken against the light planes moved into the entity's
// space, with points closer than 0.1 to a plane counting as outside it.
TEST_F(InteractionTest, CullBitsUseModelSpaceAndTheEpsilon) {
    // The entity sits at x = 100; the light box spans x 50..150 in the world,
    // so -50..50 in the entity's space. Light planes 0 and 1 are +x and -x.
    koRenderModel* model = Model({koVec3(49.8f, 0, 0), koVec3(49.95f, 1, 0), koVec3(50.0f, 0, 1),
                                  koVec3(-60, 0, 0), koVec3(0, 0, 0), koVec3(0, 1, 1)});
    koRenderEntityLocal* ent = Entity(model, koVec3(100, 0, 0));
    koRenderLightLocal* light = Light(koVec3(100, 0, 0), 50.0f);
    srfCullInfo_t cull = {};
    R_CalcInteractionCullBits(ent, Source(model), light, cull);
    ASSERT_NE(cull.cullBits, nullptr);
    ASSERT_NE(cull.cullBits, LIGHT_CULL_ALL_FRONT);
    const uint8_t expected[6] = {0, 1, 1, 2, 0, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(cull.cullBits[i], expected[i]) << "vertex " << i;
    }
    EXPECT_FLOAT_EQ(cull.modelSpaceLightPlanes[0].Distance(koVec3(0, 0, 0)), 50.0f);
    R_FreeInteractionCullInfo(cull);

    // Once computed, the bits are kept as they are.
    cull.cullBits = LIGHT_CULL_ALL_FRONT;
    R_CalcInteractionCullBits(ent, Source(model), light, cull);
    EXPECT_EQ(cull.cullBits, LIGHT_CULL_ALL_FRONT);
    R_FreeInteractionCullInfo(cull);
}

// Which triangles of a surface reaching out of the light box [-50, 50]
// survive, with and without precise clipping.
TEST_F(InteractionTest, TrianglesOutsideTheLightAreDropped) {
    struct Case {
        const char* what;
        koVec3 a, b, c;
        bool kept;
        bool keptPrecise;
    };
    const Case cases[] = {
        {"inside", koVec3(0, 0, 0), koVec3(10, 0, 0), koVec3(0, 10, 0), true, true},
        {"all outside +x", koVec3(60, 0, 0), koVec3(70, 0, 0), koVec3(60, 10, 0), false, false},
        {"lying on the +x plane", koVec3(50, 0, 0), koVec3(50, 10, 0), koVec3(50, 0, 10), false, false},
        {"outside +x and +y, missing the corner", koVec3(110, 0, 0), koVec3(0, 110, 0), koVec3(110, 110, 0),
         true, false},
        {"outside +x and +y, across the corner", koVec3(60, 0, 0), koVec3(0, 60, 0), koVec3(60, 60, 0), true,
         true},
        {"one corner inside", koVec3(0, 0, 0), koVec3(70, 0, 0), koVec3(70, 70, 0), true, true},
    };
    koRenderLightLocal* light = Light(koVec3(0, 0, 0), 50.0f);
    for (const Case& tc : cases) {
        koRenderModel* model = Model({tc.a, tc.b, tc.c});
        koRenderEntityLocal* ent = Entity(model);
        ent->parms.noSelfShadow = true;  // back faces too: only the light volume decides
        for (int precise = 0; precise < 2; precise++) {
            cvarSystem->SetCVarInteger("r_usePreciseTriangleInteractions", precise);
            srfCullInfo_t cull = {};
            srfTriangles_s* lit =
                R_CreateLightTris(ent, Source(model), light, Material("interact/lit"), cull);
            EXPECT_EQ(lit != nullptr, precise ? tc.keptPrecise : tc.kept)
                << tc.what << " precise " << precise;
            R_FreeInteractionCullInfo(cull);
            R_ReallyFreeStaticTriSurf(lit);
        }
    }
}

TEST_F(InteractionTest, ClipTriangleToLightPlanes) {
    // two inward planes: x >= 0 and y >= 0
    koPlane planes[6];
    for (koPlane& p : planes) {
        p.Zero();
    }
    planes[0].Set(1, 0, 0, 0);
    planes[1].Set(0, 1, 0, 0);
    struct Case {
        koVec3 a, b, c;
        int bits;
        bool result;
    };
    const Case cases[] = {
        {koVec3(-1, -1, 0), koVec3(5, -1, 0), koVec3(-1, 5, 0), 3, true},   // crosses into the quadrant
        {koVec3(-1, -1, 0), koVec3(1, -1, 0), koVec3(-1, 1, 0), 3, false},  // x + y = 0 edge stays outside
        {koVec3(0.1f, 1, 0), koVec3(0.1f, 5, 0), koVec3(0.1f, 1, 5), 1, false},  // no point beyond 0.1
        {koVec3(-5, -5, 0), koVec3(-4, -5, 0), koVec3(-5, -4, 0), 0, true},      // no plane asked for
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(R_ClipTriangleToLight(tc.a, tc.b, tc.c, tc.bits, planes), tc.result)
            << tc.a.x << "," << tc.b.x;
    }
}

// Interactions sit at the heads of both chains, move to the tails when
// empty, and keep the table in step; the table and argument checks refuse.
TEST_F(InteractionTest, ChainsAndTableStayConsistent) {
    koRenderModel* cube = Cube(10.0f);
    koRenderEntityLocal* e0 = Entity(cube);
    koRenderEntityLocal* e1 = Entity(cube);
    koRenderLightLocal* l0 = Light(koVec3(0, 0, 0), 100.0f);
    koRenderLightLocal* l1 = Light(koVec3(0, 0, 0), 100.0f);

    world->interactionTableWidth = 2;
    world->interactionTableHeight = 2;
    world->interactionTable = static_cast<koInteraction**>(R_ClearedStaticAlloc(4 * sizeof(koInteraction*)));

    koInteraction* i00 = koInteraction::AllocAndLink(e0, l0);
    koInteraction* i10 = koInteraction::AllocAndLink(e1, l0);
    koInteraction* i01 = koInteraction::AllocAndLink(e0, l1);
    EXPECT_TRUE(i00->IsDeferred());
    EXPECT_EQ(world->interactionTable[0 * 2 + 0], i00);
    EXPECT_EQ(world->interactionTable[0 * 2 + 1], i10);
    EXPECT_EQ(world->interactionTable[1 * 2 + 0], i01);

    auto onLight = [](const koRenderLightLocal* l) {
        std::vector<koInteraction*> forward, backward;
        for (koInteraction* i = l->interactionHead; i; i = i->nextOnLight)
            forward.push_back(i);
        for (koInteraction* i = l->interactionTail; i; i = i->prevOnLight)
            backward.insert(backward.begin(), i);
        EXPECT_EQ(forward, backward);
        return forward;
    };
    auto onEntity = [](const koRenderEntityLocal* e) {
        std::vector<koInteraction*> forward, backward;
        for (koInteraction* i = e->interactionHead; i; i = i->nextOnEntity)
            forward.push_back(i);
        for (koInteraction* i = e->interactionTail; i; i = i->prevOnEntity)
            backward.insert(backward.begin(), i);
        EXPECT_EQ(forward, backward);
        return forward;
    };
    EXPECT_EQ(onLight(l0), (std::vector<koInteraction*>{i10, i00}));
    EXPECT_EQ(onEntity(e0), (std::vector<koInteraction*>{i01, i00}));

    i10->MakeEmpty();
    EXPECT_EQ(onLight(l0), (std::vector<koInteraction*>{i00, i10}));
    EXPECT_TRUE(i10->IsEmpty());
    i01->MakeEmpty();
    EXPECT_EQ(onEntity(e0), (std::vector<koInteraction*>{i00, i01}));

    // a second interaction for the same pair, and null definitions
    EXPECT_THROW(koInteraction::AllocAndLink(e0, l0), koException);
    EXPECT_EQ(services.common.errors.back(), "koInteraction::AllocAndLink: non NULL table entry");
    EXPECT_EQ(onLight(l0).size(), 2u);
    EXPECT_THROW(koInteraction::AllocAndLink(nullptr, l0), koException);
    EXPECT_EQ(services.common.errors.back(), "koInteraction::AllocAndLink: NULL parm");

    // an area list goes back to the world's allocator with the interaction
    const int areaRefs = world->areaNumRefPool.GetAllocCount();
    i00->frustumAreaList = world->areaNumRefPool.Alloc();
    i00->frustumAreaList->next = world->areaNumRefPool.Alloc();
    i00->frustumAreaList->next->next = nullptr;
    i00->UnlinkAndFree();
    EXPECT_EQ(world->areaNumRefPool.GetAllocCount(), areaRefs);
    EXPECT_EQ(world->interactionTable[0], nullptr);
    EXPECT_EQ(onLight(l0), (std::vector<koInteraction*>{i10}));
    EXPECT_EQ(onEntity(e0), (std::vector<koInteraction*>{i01}));

    // a table entry that does not name the interaction
    world->interactionTable[1 * 2 + 0] = nullptr;
    EXPECT_THROW(i01->UnlinkAndFree(), koException);
    EXPECT_EQ(services.common.errors.back(), "koInteraction::UnlinkAndFree: interactionTable wasn't set");
    world->interactionTable[1 * 2 + 0] = i01;
    i01->UnlinkAndFree();
    i10->UnlinkAndFree();
    EXPECT_EQ(l0->interactionHead, nullptr);
    EXPECT_EQ(l0->interactionTail, nullptr);
    EXPECT_EQ(e0->interactionHead, nullptr);
    EXPECT_EQ(world->interactionPool.GetAllocCount(), 0);

    // a pair the table does not cover is refused before anything is linked
    koRenderEntityLocal* e2 = Entity(cube);
    EXPECT_THROW(koInteraction::AllocAndLink(e2, l0), koException);
    EXPECT_EQ(e2->interactionHead, nullptr);
    EXPECT_EQ(l0->interactionHead, nullptr);
}

// Surfaces are made lit, deferred or not at all, and an interaction that
// generates nothing becomes empty.
TEST_F(InteractionTest, CreateInteractionLitDeferredAndEmpty) {
    koRenderModel* lit = Cube(10.0f);
    koRenderLightLocal* light = Light(koVec3(50, 0, 0), 100.0f);

    Source(lit)->drawnViewCount = tr.viewNumber;
    koInteraction* seen = koInteraction::AllocAndLink(Entity(lit), light);
    seen->CreateInteraction(lit);
    ASSERT_EQ(seen->numSurfaces, 1);
    ASSERT_NE(seen->surfaces[0].litTris, nullptr);
    EXPECT_NE(seen->surfaces[0].litTris, LIGHT_TRIS_DEFERRED);
    EXPECT_EQ(seen->surfaces[0].cullInfo.cullBits, nullptr);  // freed once the triangles exist
    // the cube also casts a shadow volume from the light
    ASSERT_NE(seen->surfaces[0].shadowVolumeTris, nullptr);
    EXPECT_EQ(seen->MemoryUsed(), R_TriSurfMemory(seen->surfaces[0].litTris) +
                                      R_TriSurfMemory(seen->surfaces[0].shadowVolumeTris));

    koRenderModel* unseen = Cube(10.0f);
    Source(unseen)->drawnViewCount = tr.viewNumber - 1;
    koInteraction* deferred = koInteraction::AllocAndLink(Entity(unseen), light);
    deferred->CreateInteraction(unseen);
    EXPECT_EQ(deferred->surfaces[0].litTris, LIGHT_TRIS_DEFERRED);
    ASSERT_NE(deferred->surfaces[0].shadowVolumeTris, nullptr);
    EXPECT_EQ(deferred->MemoryUsed(), R_TriSurfMemory(deferred->surfaces[0].shadowVolumeTris));

    struct Case {
        const char* what;
        const char* material;
        koVec3 origin;
    };
    const Case empties[] = {
        {"outside the light", "interact/lit", koVec3(1000, 0, 0)},
        {"another spectrum", "interact/red", koVec3(0, 0, 0)},
        {"no light stages", "interact/unlit", koVec3(0, 0, 0)},
    };
    for (const Case& tc : empties) {
        koRenderModel* model = Cube(10.0f, tc.material);
        koRenderEntityLocal* ent = Entity(model, tc.origin);
        ent->parms.noShadow = true;  // a shadowing surface counts as generated
        koInteraction* inter = koInteraction::AllocAndLink(ent, light);
        inter->CreateInteraction(model);
        EXPECT_TRUE(inter->IsEmpty()) << tc.what;
        EXPECT_EQ(light->interactionTail, inter) << tc.what;
    }
}

// The interaction's frustum culls it against views, and the scissor modes
// pick their rectangles.
TEST_F(InteractionTest, ViewCullingAndScissorModes) {
    koRenderModel* cube = Cube(10.0f);
    koRenderLightLocal* light = Light(koVec3(100, 0, 0), 200.0f);
    koRenderEntityLocal* ahead = Entity(cube, koVec3(100, 0, 50));
    koRenderEntityLocal* behind = Entity(cube, koVec3(-100, 0, 0));
    viewDef_s* view = View();
    viewLight_s* vLight = R_SetLightDefViewLight(light);
    vLight->scissorRect = koScreenRect{100, 100, 500, 400, 0.0f, 1.0f};

    // light at x = 100 shining on a cube behind the view: the shadow runs away from it
    koInteraction* back = koInteraction::AllocAndLink(behind, light);
    EXPECT_TRUE(back->CullInteractionByViewFrustum(view->viewFrustum));
    EXPECT_EQ(back->frustumStatus, 2);
    cvarSystem->SetCVarInteger("r_useInteractionCulling", 0);
    EXPECT_FALSE(back->CullInteractionByViewFrustum(view->viewFrustum));
    cvarSystem->SetCVarInteger("r_useInteractionCulling", 1);

    koInteraction* front = koInteraction::AllocAndLink(ahead, light);
    // before the frustum exists every mode but the exact one gives the light's rectangle
    for (int mode = 0; mode <= 2; mode++) {
        cvarSystem->SetCVarInteger("r_useInteractionScissors", mode);
        EXPECT_TRUE(front->CalcInteractionScissorRectangle(view->viewFrustum).Equals(vLight->scissorRect));
    }
    EXPECT_FALSE(front->CullInteractionByViewFrustum(view->viewFrustum));
    ASSERT_EQ(front->frustumStatus, 2);

    cvarSystem->SetCVarInteger("r_useInteractionScissors", 0);
    EXPECT_TRUE(front->CalcInteractionScissorRectangle(view->viewFrustum).Equals(vLight->scissorRect));

    // the shadow of a cube above the light falls upwards: the upper part of
    // the light's rectangle
    cvarSystem->SetCVarInteger("r_useInteractionScissors", 1);
    const koScreenRect r1 = front->CalcInteractionScissorRectangle(view->viewFrustum);
    EXPECT_FALSE(r1.IsEmpty());
    EXPECT_GE(r1.x1, vLight->scissorRect.x1);
    EXPECT_LE(r1.x2, vLight->scissorRect.x2);
    EXPECT_GT(r1.y1, vLight->scissorRect.y1);
    EXPECT_EQ(r1.y2, vLight->scissorRect.y2);

    // mode 2 without a world area for the entity has no portal rectangle
    cvarSystem->SetCVarInteger("r_useInteractionScissors", 2);
    EXPECT_TRUE(front->CalcInteractionScissorRectangle(view->viewFrustum).IsEmpty());
    EXPECT_EQ(front->frustumStatus, 3);
}

// The lit part of a visible surface goes on the light chain its material
// asks for; a changed dynamic model rebuilds the surfaces once.
TEST_F(InteractionTest, AddActiveInteractionLinksLightSurfaces) {
    struct Case {
        const char* material;
        drawSurf_s* viewLight_s::*chain;
    };
    const Case cases[] = {
        {"interact/lit", &viewLight_s::globalInteractions},
        {"interact/glass", &viewLight_s::translucentInteractions},
    };
    koRenderLightLocal* light = Light(koVec3(100, 0, 0), 200.0f);
    for (const Case& tc : cases) {
        koRenderModel* cube = Cube(10.0f, tc.material);
        koRenderEntityLocal* ent = Entity(cube, koVec3(100, 0, 0));
        ent->parms.noShadow = true;
        View(koVec3(0, 0, 0));
        viewLight_s* vLight = R_SetLightDefViewLight(light);
        vLight->scissorRect = koScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
        viewEntity_s* vEntity = R_SetEntityDefViewEntity(ent);
        vEntity->scissorRect = koScreenRect{200, 100, 400, 300, 0.0f, 1.0f};
        Source(cube)->drawnViewCount = tr.viewNumber;

        koInteraction* inter = koInteraction::AllocAndLink(ent, light);
        inter->AddActiveInteraction();
        ASSERT_EQ(inter->numSurfaces, 1) << tc.material;
        drawSurf_s* surf = vLight->*tc.chain;
        ASSERT_NE(surf, nullptr) << tc.material;
        EXPECT_EQ(surf->geo, inter->surfaces[0].litTris);
        EXPECT_EQ(surf->space, vEntity);
        EXPECT_TRUE(surf->scissorRect.Equals(vEntity->scissorRect));
        EXPECT_EQ(surf->geo->vertexBlock, Source(cube)->vertexBlock);
        // light vectors are only made for a back end without vertex programs
        EXPECT_EQ(surf->geo->lightingBlock != nullptr, !tr.vertexProgramsInBackEnd);
        EXPECT_EQ(vLight->globalShadows, nullptr);

        const int created = frontEndCounters.createInteractions;
        inter->AddActiveInteraction();
        EXPECT_EQ(frontEndCounters.createInteractions, created);
        inter->surfacesModelFrame = ent->dynamicModelFrame - 1;  // made from an earlier snapshot
        inter->AddActiveInteraction();
        inter->AddActiveInteraction();
        EXPECT_EQ(frontEndCounters.createInteractions, created + 1) << tc.material;
        EXPECT_EQ(inter->surfacesModelFrame, ent->dynamicModelFrame);
        tr.viewDef = nullptr;
    }
}

// A surface's shadow volume is linked with the view-inside flag unless the
// entity suppresses it for this view or this light.
TEST_F(InteractionTest, ShadowVolumesAreSuppressedOrFlagged) {
    struct Case {
        const char* what;
        float viewX;
        bool shrinkZNear;
        bool hideInView, hideForLight, skipSuppress;
        bool linked, inside;
    };
    const Case cases[] = {
        {"far view", 0.0f, false, false, false, false, true, false},
        {"5 units off the cube", 85.0f, false, false, false, false, true, true},
        {"5 units off, near plane shrunk", 85.0f, true, false, false, false, true, false},
        {"hidden in this view", 0.0f, false, true, false, false, false, false},
        {"hidden for this light", 0.0f, false, false, true, false, false, false},
        {"suppression ignored", 0.0f, false, true, true, true, true, false},
    };
    koRenderLightLocal* light = Light(koVec3(100, 0, 100), 200.0f);
    light->parms.lightId = 42;
    for (const Case& tc : cases) {
        cvarSystem->SetCVarInteger("r_skipSuppress", tc.skipSuppress);
        koRenderModel* cube = Cube(10.0f);
        koRenderEntityLocal* ent = Entity(cube, koVec3(100, 0, 0));
        ent->parms.noShadow = true;
        ent->parms.hideShadowInViewId = tc.hideInView ? 7 : 0;
        ent->parms.hideShadowForLightId = tc.hideForLight ? 42 : 0;
        viewDef_s* view = View(koVec3(tc.viewX, 0, 0));
        view->renderView.viewId = 7;
        view->renderView.shrinkZNear = tc.shrinkZNear;
        viewLight_s* vLight = R_SetLightDefViewLight(light);
        vLight->scissorRect = koScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
        R_SetEntityDefViewEntity(ent)->scissorRect = koScreenRect{0, 0, 639, 479, 0.0f, 1.0f};

        koInteraction* inter = koInteraction::AllocAndLink(ent, light);
        inter->AddActiveInteraction();
        ASSERT_EQ(inter->numSurfaces, 1);
        // stands in for the volume the shadow code would build
        srfTriangles_s* volume = R_AllocStaticTriSurf();
        volume->bounds = Source(cube)->bounds;
        inter->surfaces[0].shadowVolumeTris = volume;
        vLight->globalShadows = nullptr;
        inter->AddActiveInteraction();
        EXPECT_EQ(vLight->globalShadows != nullptr, tc.linked) << tc.what;
        if (vLight->globalShadows) {
            EXPECT_EQ(vLight->globalShadows->geo, volume);
            EXPECT_EQ(volume->shadowBlock, Source(cube)->shadowBlock);
            EXPECT_EQ((vLight->globalShadows->flags & DSF_VIEW_INSIDE_SHADOW) != 0, tc.inside) << tc.what;
        }
        tr.viewDef = nullptr;
    }
}

TEST(InteractionShadow, ViewInsideShadow) {
    const koBounds box(koVec3(-10, -10, -10), koVec3(10, 10, 10));
    struct Case {
        const char* what;
        float stretch;
        koVec3 light, view;
        bool inside;
    };
    const Case cases[] = {
        {"5 units off, near 3", 6.0f, koVec3(0, -100, 0), koVec3(15, 0, 0), true},
        {"5 units off, near shrunk", 1.5f, koVec3(0, -100, 0), koVec3(15, 0, 0), false},
        {"behind the box from the light", 1.5f, koVec3(-100, 0, 0), koVec3(15, 0, 0), true},
        {"light in the box", 1.5f, koVec3(5, 5, 5), koVec3(100, 100, 100), true},
        {"on the grown face", 1.5f, koVec3(0, -100, 0), koVec3(11.5f, 0, 0), true},
        {"both beyond one face", 1.5f, koVec3(100, 0, 0), koVec3(50, 0, 0), false},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(R_ViewMayBeInsideShadow(box, tc.stretch, tc.light, tc.view), tc.inside) << tc.what;
    }
}

TEST_F(InteractionTest, ShowInteractionMemoryCountsTheWorld) {
    EXPECT_EQ(Run("showInteractionMemory"), "no world has been rendered\n");

    koRenderModel* cube = Cube(10.0f);
    koRenderLightLocal* light = Light(koVec3(50, 0, 0), 100.0f);
    Source(cube)->drawnViewCount = tr.viewNumber;
    koRenderEntityLocal* ent = Entity(cube);
    koInteraction* made = koInteraction::AllocAndLink(ent, light);
    made->CreateInteraction(cube);
    koInteraction* deferred = koInteraction::AllocAndLink(ent, Light(koVec3(0, 0, 0), 100.0f));
    (void)deferred;
    koInteraction* empty = koInteraction::AllocAndLink(Entity(cube, koVec3(5000, 0, 0)), light);
    empty->CreateInteraction(cube);
    Entity(cube);  // no interactions: not counted

    tr.primaryWorld = world;
    const srfTriangles_s* lit = made->surfaces[0].litTris;
    ASSERT_EQ(lit->numIndexes, 6);
    // ten triangles face away from the light: their cap pairs and the four
    // quads around the lit face, over the eight corners' near and far vertices
    const srfTriangles_s* shadow = made->surfaces[0].shadowVolumeTris;
    ASSERT_NE(shadow, nullptr);
    const std::string expected = "2 entities with 3 total interactions totalling " +
                                 std::to_string((R_TriSurfMemory(lit) + R_TriSurfMemory(shadow)) / 1024) +
                                 "k\n"
                                 "1 deferred interactions, 1 empty interactions\n"
                                 "    6 indexes " +
                                 std::string(lit->numVerts < 10 ? "    " : "   ") +
                                 std::to_string(lit->numVerts) +
                                 " verts in     1 light tris\n"
                                 "   84 indexes    16 verts in     1 shadow tris\n";
    EXPECT_EQ(Run("showInteractionMemory"), expected);
}

}  // namespace
