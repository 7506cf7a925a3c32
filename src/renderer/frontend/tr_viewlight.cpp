// The lights of a view: their view records, the evaluation of their
// materials, their screen scissors, the interactions they need, the
// pre-computed world shadows, the light chains surfaces are linked into,
// and the vertex cache blocks that lit and shadow surfaces draw from.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/geometry/Box.h"
#include "library/geometry/Winding.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_skipSuppress;
extern koCVar r_useLightScissors;
extern koCVar r_useClippedLightScissors;
extern koCVar r_showLightScissors;
extern koCVar r_lightSourceRadius;
extern koCVar r_useOptimizedShadows;
extern koCVar r_useShadowCulling;
extern koCVar r_useIndexBuffers;
extern koCVar r_useInteractionTable;
extern koCVar r_useShadowSurfaceScissor;
extern koCVar r_skipSpecular;

int c_clippedLight;
int c_unclippedLight;

namespace {

// A view this close to the outside of a light volume may still see into it
// through the near plane, so it counts as inside.
constexpr float INSIDE_LIGHT_FRUSTUM_SLOP = 32.0f;

// Light colours below this add nothing visible.
constexpr float MIN_LIGHT_COLOR = 0.001f;

bool LightMaterialCastsShadows(const koMaterial* lightShader) {
    return lightShader == nullptr || lightShader->LightCastsShadows();
}

// The suppression numbers of a view: a subview never matches them.
int SuppressViewId(const viewDef_s* view) {
    return view->isSubview ? 0 : view->renderView.viewId;
}

// A point of a light volume projected into the view, clamped to the view's
// scissor and added to the rectangle.
void AddClipPointToRect(const koPlane& clip, const viewDef_s* view, koScreenRect& rect) {
    koVec3 ndc;
    R_TransformClipToDevice(clip, view, ndc);
    float windowX = 0.5f * (1.0f + ndc[0]) * static_cast<float>(view->viewport.x2 - view->viewport.x1);
    float windowY = 0.5f * (1.0f + ndc[1]) * static_cast<float>(view->viewport.y2 - view->viewport.y1);
    if (windowX > view->scissor.x2) {
        windowX = view->scissor.x2;
    } else if (windowX < view->scissor.x1) {
        windowX = view->scissor.x1;
    }
    if (windowY > view->scissor.y2) {
        windowY = view->scissor.y2;
    } else if (windowY < view->scissor.y1) {
        windowY = view->scissor.y1;
    }
    rect.AddPoint(windowX, windowY);
}

// Scratch memory for data that goes straight into the vertex cache: frame
// memory when it fits a block, the heap otherwise. Never the stack: the
// sizes come from model data.
class CacheScratch {
public:
    explicit CacheScratch(int bytes) {
        if (bytes < MEMORY_BLOCK_SIZE - 16) {
            data = R_FrameAlloc(bytes);
        } else {
            data = R_StaticAlloc(bytes);
            heap = true;
        }
    }
    ~CacheScratch() {
        if (heap) {
            R_StaticFree(data);
        }
    }
    CacheScratch(const CacheScratch&) = delete;
    CacheScratch& operator=(const CacheScratch&) = delete;

    void* data = nullptr;

private:
    bool heap = false;
};

// Takes a light out of the view: the interaction code then treats it as
// not visible.
void RemoveViewLight(viewLight_s** link) {
    viewLight_s* vLight = *link;
    vLight->lightDef->viewCount = -1;
    *link = vLight->next;
}

// Whether any stage of the evaluated light material adds light; colours
// too dim to see are zeroed on the way.
bool LightStagesAddLight(const koMaterial* lightShader, float* regs) {
    for (int i = 0; i < lightShader->GetNumStages(); i++) {
        const shaderStage_t* stage = lightShader->GetStage(i);
        if (regs[stage->enableRegister] == 0.0f) {
            continue;
        }
        bool lit = false;
        for (int c = 0; c < 3; c++) {
            float& color = regs[stage->color[c]];
            if (color < MIN_LIGHT_COLOR) {
                color = 0.0f;
            }
            if (color > 0.0f) {
                lit = true;
            }
        }
        if (lit) {
            return true;
        }
    }
    return false;
}

// The light's pre-computed world shadow volume, linked as a global shadow
// unless it cannot be seen or cached.
void AddPrelightShadow(koRenderLightLocal* light, viewLight_s* vLight) {
    const viewDef_s* view = tr.viewDef;
    const koRenderModel* model = light->parms.prelightModel;
    if (model->NumSurfaces() <= 0) {
        common->Error("no surfs in prelight model '%s'", model->Name());
    }
    const modelSurface_s* surf = model->Surface(0);
    srfTriangles_s* tri = surf ? surf->geometry : nullptr;
    if (tri == nullptr || tri->shadowVertexes == nullptr) {
        common->Error("R_AddLightSurfaces: prelight model '%s' without shadowVertexes", model->Name());
    }
    if (r_useShadowCulling.GetBool() &&
        R_CullLocalBox(tri->bounds, view->worldSpace.modelMatrix, 5, view->frustumPlanes)) {
        return;
    }
    if (!tri->shadowBlock) {
        R_CreatePrivateShadowCache(tri);
        if (!tri->shadowBlock) {
            return;
        }
    }
    vertexCache.Touch(tri->shadowBlock);
    if (!tri->indexBlock && r_useIndexBuffers.GetBool() && tri->numIndexes > 0) {
        vertexCache.Alloc(tri->indexes, tri->numIndexes * static_cast<int>(sizeof(tri->indexes[0])),
                          &tri->indexBlock, true);
    }
    if (tri->indexBlock) {
        vertexCache.Touch(tri->indexBlock);
    }
    // the volume may surround the view: its caps are always drawn
    R_LinkLightSurf(&vLight->globalShadows, tri, nullptr, light, nullptr, vLight->scissorRect, true);
}

}  // namespace

// ---------------------------------------------------------------------------
// View lights

viewLight_s* R_SetLightDefViewLight(koRenderLightLocal* light) {
    if (light->viewCount == tr.viewNumber) {
        return static_cast<viewLight_s*>(light->viewLight);
    }
    light->viewCount = tr.viewNumber;

    viewDef_s* view = tr.viewDef;
    viewLight_s* vLight = static_cast<viewLight_s*>(R_ClearedFrameAlloc(sizeof(*vLight)));
    vLight->lightDef = light;
    vLight->scissorRect.Clear();

    const koVec3& viewOrigin = view->renderView.viewOrigin;
    vLight->insideLight = true;
    for (int i = 0; i < 6; i++) {
        if (light->frustum[i].Distance(viewOrigin) > INSIDE_LIGHT_FRUSTUM_SLOP) {
            vLight->insideLight = false;
            break;
        }
    }
    if (vLight->insideLight) {
        vLight->shadowPlaneBits = 63;
    } else {
        const int count = light->shadowFrustumCount < 6 ? light->shadowFrustumCount : 6;
        for (int i = 0; i < count; i++) {
            if (light->shadowFrustums[i].planes[5].Distance(viewOrigin) < INSIDE_LIGHT_FRUSTUM_SLOP) {
                vLight->shadowPlaneBits |= 1 << i;
            }
        }
    }

    vLight->seesLightOrigin = true;
    for (int i = 0; i < 4; i++) {
        if (view->frustumPlanes[i].Distance(light->worldLightOrigin) > 0.0f) {
            vLight->seesLightOrigin = false;
            break;
        }
    }

    vLight->lightOrigin = light->worldLightOrigin;
    vLight->isPointLight = light->parms.pointLight;
    vLight->isParallel = light->parms.parallel;
    vLight->lightRadius = light->parms.lightRadius;
    for (int i = 0; i < 4; i++) {
        vLight->projectPlanes[i] = light->lightProject[i];
    }
    vLight->fogPlane = light->frustum[5];
    vLight->frustumTris = light->frustumTris;
    vLight->lightMaterial = light->lightShader;
    vLight->falloffImage = light->falloffImage;
    vLight->shaderRegisters = nullptr;

    vLight->next = view->viewLights;
    view->viewLights = vLight;
    light->viewLight = vLight;
    return vLight;
}

// ---------------------------------------------------------------------------
// Light scissors

koScreenRect R_ClippedLightScissorRectangle(const viewLight_s* vLight) {
    const viewDef_s* view = tr.viewDef;
    const koRenderLightLocal* light = vLight->lightDef;
    koScreenRect rect;
    rect.Clear();

    for (int i = 0; i < 6; i++) {
        const koWinding* ow = light->frustumWindings[i];
        // a projected light may have a degenerate side
        if (ow == nullptr) {
            continue;
        }
        // only the faces turned away from the view, the back of the volume,
        // bound what the light can touch on screen
        if (light->frustum[i].Distance(view->renderView.viewOrigin) >= 0.0f) {
            continue;
        }
        koFixedWinding w(*ow);
        for (int j = 0; j < 5; j++) {
            if (!w.ClipInPlace(-view->frustumPlanes[j], 0.1f)) {
                break;
            }
        }
        for (int j = 0; j < w.GetNumPoints(); j++) {
            koPlane eye;
            koPlane clip;
            R_TransformModelToClip(w[j].ToVec3(), view->worldSpace.modelViewMatrix, view->projectionMatrix,
                                   eye, clip);
            if (clip[3] <= 0.01f) {
                clip[3] = 0.01f;
            }
            AddClipPointToRect(clip, view, rect);
        }
    }
    rect.Expand();
    return rect;
}

koScreenRect R_CalcLightScissorRectangle(const viewLight_s* vLight) {
    const viewDef_s* view = tr.viewDef;
    const koRenderLightLocal* light = vLight->lightDef;

    if (light->parms.pointLight) {
        koBounds bounds;
        const koBox box(light->parms.origin, light->parms.lightRadius, light->parms.axis);
        if (!view->viewFrustum.ProjectionBounds(box, bounds)) {
            // wholly outside the view: nothing on screen
            koScreenRect empty;
            empty.Clear();
            return empty;
        }
        return R_ScreenRectFromViewFrustumBounds(bounds);
    }

    if (r_useClippedLightScissors.GetInteger() == 2) {
        return R_ClippedLightScissorRectangle(vLight);
    }

    koScreenRect rect;
    rect.Clear();
    const srfTriangles_s* tri = light->frustumTris;
    for (int i = 0; tri && i < tri->numVerts; i++) {
        koPlane eye;
        koPlane clip;
        R_TransformModelToClip(tri->verts[i].position, view->worldSpace.modelViewMatrix,
                               view->projectionMatrix, eye, clip);
        // a corner at or behind the eye: the projected corners mean nothing
        if (clip[3] <= 1.0f) {
            c_clippedLight++;
            if (r_useClippedLightScissors.GetInteger()) {
                return R_ClippedLightScissorRectangle(vLight);
            }
            // the whole view, in the same viewport-relative pixels as the
            // view's own scissor
            rect.x1 = rect.y1 = 0;
            rect.x2 = static_cast<short>(view->viewport.x2 - view->viewport.x1);
            rect.y2 = static_cast<short>(view->viewport.y2 - view->viewport.y1);
            rect.zmin = 0.0f;
            rect.zmax = 1.0f;
            return rect;
        }
        AddClipPointToRect(clip, view, rect);
    }
    rect.Expand();
    c_unclippedLight++;
    return rect;
}

// ---------------------------------------------------------------------------
// Light surfaces of a view

void R_AddLightSurfaces(viewDef_s* view) {
    const int suppressViewId = SuppressViewId(view);
    const materialViewParms_t viewParms = R_ViewParms(view);

    viewLight_s** link = &view->viewLights;
    while (*link) {
        viewLight_s* vLight = *link;
        koRenderLightLocal* light = vLight->lightDef;
        const koMaterial* lightShader = light->lightShader;
        if (lightShader == nullptr) {
            common->Error("R_AddLightSurfaces: NULL lightShader");
        }

        if (!r_skipSuppress.GetBool()) {
            if (light->parms.hideLightInViewId && light->parms.hideLightInViewId == suppressViewId) {
                RemoveViewLight(link);
                continue;
            }
            if (light->parms.onlyLightInViewId && light->parms.onlyLightInViewId != suppressViewId) {
                RemoveViewLight(link);
                continue;
            }
        }

        float* regs = static_cast<float*>(
            R_FrameAlloc(lightShader->GetNumRegisters() * static_cast<int>(sizeof(float))));
        vLight->shaderRegisters = regs;
        light->parms.shaderParms[12] =
            R_FastDistance((view->renderView.viewOrigin - light->parms.origin).LengthSqr());
        lightShader->EvaluateRegisters(regs, light->parms.shaderParms, &viewParms, light->parms.soundEmitter);

        if (!lightShader->IsFogLight() && !lightShader->IsBlendLight() &&
            !LightStagesAddLight(lightShader, regs)) {
            RemoveViewLight(link);
            continue;
        }

        if (r_useLightScissors.GetBool()) {
            vLight->scissorRect.Intersect(R_CalcLightScissorRectangle(vLight));
            if (r_showLightScissors.GetBool()) {
                R_ShowColoredScreenRect(vLight->scissorRect, light->index);
            }
        }

        // Mends a fault: offsets added to the origin as it stood piled up from
        // view to view and the light wandered off; each view's offset starts
        // from the derived origin, and the view light keeps its copy from before.
        const float sourceRadius = r_lightSourceRadius.GetFloat();
        if (sourceRadius != 0.0f) {
            for (int i = 0; i < 3; i++) {
                light->worldLightOrigin[i] =
                    light->derivedLightOrigin[i] +
                    sourceRadius * (static_cast<float>(std::rand() & 0xfff) * 2.0f / 4095.0f - 1.0f);
            }
            light->originJittered = true;
        } else if (light->originJittered) {
            light->worldLightOrigin = light->derivedLightOrigin;
            light->originJittered = false;
        }

        koRenderWorldLocal* world = view->renderWorld ? view->renderWorld : light->world;
        if (world) {
            world->CreateLightDefInteractions(light);
        }
        frontEndCounters.viewLights++;
        link = &vLight->next;

        // the back end draws a fog light's volume itself
        if (lightShader->IsFogLight()) {
            srfTriangles_s* frustumTris = light->frustumTris;
            if (frustumTris == nullptr) {
                continue;
            }
            if (!frustumTris->vertexBlock && !R_CreateAmbientCache(frustumTris, false)) {
                continue;
            }
            vertexCache.Touch(frustumTris->vertexBlock);
        }

        if (light->parms.prelightModel && r_useOptimizedShadows.GetBool()) {
            AddPrelightShadow(light, vLight);
        }
    }
}

// ---------------------------------------------------------------------------
// Interactions of a light

// Interactions made in one frame. A light makes one with each entity it
// reaches and a moving entity's are made again every frame, so a map of a
// thousand lights each reaching a thousand moving entities made a million a
// frame and took seconds a frame. Past the bound, far above what a real-sized
// level makes in a frame (some thirty in its view), the lights met later
// leave the entities they have not lit yet unlit in that frame.
static constexpr int64_t MAX_FRAME_INTERACTIONS = int64_t{1} << 16;
static koModelFrameBudget interactionFrameBudget;

static bool TakeFrameInteraction(const koRenderLightLocal* light) {
    bool firstRefusal = false;
    if (interactionFrameBudget.Take(tr.frameNumber, 1, MAX_FRAME_INTERACTIONS, true, firstRefusal)) {
        return true;
    }
    if (firstRefusal) {
        common->Warning(
            "more than %lld interactions made in one frame; light %d and those after it leave entities unlit",
            static_cast<long long>(MAX_FRAME_INTERACTIONS), light->index);
    }
    return false;
}

void koRenderWorldLocal::CreateLightDefInteractions(koRenderLightLocal* light) {
    const viewDef_s* view = tr.viewDef;
    const int suppressViewId = view ? SuppressViewId(view) : 0;
    const bool lightCastsShadows = LightMaterialCastsShadows(light->lightShader);
    const bool useTable = r_useInteractionTable.GetBool() && interactionTable != nullptr;
    // Walking each entity's chain for this light made every frame cost lights
    // x entities x lights: the light's own chain marks its entities instead.
    static uint64_t lastMark = 0;
    const uint64_t mark = ++lastMark;
    for (koInteraction* inter = light->interactionHead; inter; inter = inter->nextOnLight) {
        inter->entityDef->lightMark = mark;
        inter->entityDef->markedInteraction = inter;
    }

    for (areaRef_t* lref = light->areaRefs; lref; lref = lref->nextOfOwner) {
        portalArea_s* area = lref->area;
        for (areaRef_t* eref = area->entityRefs.nextInArea; eref != &area->entityRefs;
             eref = eref->nextInArea) {
            // Mends a fault: an interaction, empty, with every entity of the
            // area the light cannot reach made many small lights and many
            // moving entities cost lights x entities a tic in time and
            // memory; one plainly out of reach gets none and is passed over
            // from its reference alone, as an empty interaction would be.
            if (R_BoundsPlainlyOutsidePlanes(eref->entityBounds, 6, light->frustum)) {
                continue;
            }
            koRenderEntityLocal* def = eref->entity;

            // An entity outside the view matters only for the shadow it casts.
            if (view && def->viewCount != tr.viewNumber) {
                if (!lightCastsShadows) {
                    continue;
                }
                if (!r_skipSuppress.GetBool()) {
                    if (def->parms.hideShadowInViewId && def->parms.hideShadowInViewId == suppressViewId) {
                        continue;
                    }
                    if (def->parms.hideShadowForLightId &&
                        def->parms.hideShadowForLightId == light->parms.lightId) {
                        continue;
                    }
                }
            }

            // big static meshes the designer keeps out of moving lights
            if (def->parms.staticInteractionsOnly && def->world && def->world->allInteractionsGenerated) {
                continue;
            }

            koInteraction* inter = nullptr;
            if (useTable && light->index >= 0 && light->index < interactionTableHeight && def->index >= 0 &&
                def->index < interactionTableWidth) {
                inter = interactionTable[light->index * interactionTableWidth + def->index];
            } else if (def->lightMark == mark) {
                inter = def->markedInteraction;
            }
            if (inter) {
                // an entity outside the view gets an empty scissor: it only
                // casts shadows
                if (!inter->IsEmpty() && view) {
                    R_SetEntityDefViewEntity(def);
                }
                continue;
            }

            // a view's lights only; the interactions made once a map is
            // spawned are bounded by their table
            if (view && !TakeFrameInteraction(light)) {
                continue;
            }
            inter = koInteraction::AllocAndLink(def, light);
            // an entity in more than one of the light's areas is met again
            def->lightMark = mark;
            def->markedInteraction = inter;
            float modelMatrix[16];
            const float* m = modelMatrix;
            if (view && def->viewCount == tr.viewNumber && def->viewEntity) {
                m = def->viewEntity->modelMatrix;
            } else {
                R_AxisToModelMatrix(def->parms.axis, def->parms.origin, modelMatrix);
            }
            if (R_CullLocalBox(def->referenceBounds, m, 6, light->frustum)) {
                inter->MakeEmpty();
                continue;
            }
            if (view) {
                R_SetEntityDefViewEntity(def);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The light chains

void R_LinkLightSurf(drawSurf_s** link, const srfTriangles_s* tri, const viewEntity_s* space,
                     const koRenderLightLocal* light, const koMaterial* shader, const koScreenRect& scissor,
                     bool viewInsideShadow) {
    const viewDef_s* view = tr.viewDef;
    if (space == nullptr) {
        space = &view->worldSpace;
    }
    // cleared, so that fields this path does not set read as nothing
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    drawSurf->flags = viewInsideShadow ? DSF_VIEW_INSIDE_SHADOW : 0;

    if (shader == nullptr) {
        drawSurf->shaderRegisters = nullptr;
    } else {
        const float* constRegs = shader->ConstantRegisters();
        if (constRegs) {
            drawSurf->shaderRegisters = constRegs;
        } else {
            float* regs = static_cast<float*>(
                R_FrameAlloc(shader->GetNumRegisters() * static_cast<int>(sizeof(float))));
            // world space has no entity: its parms are all zero
            static const float noParms[MAX_ENTITY_SHADER_PARMS] = {};
            const float* parms = space->entityDef ? space->entityDef->parms.shaderParms : noParms;
            const materialViewParms_t viewParms = R_ViewParms(view);
            shader->EvaluateRegisters(regs, parms, &viewParms, nullptr);
            drawSurf->shaderRegisters = regs;
        }

        // without vertex programs the specular coordinates are made here;
        // a surface that cannot have them is not drawn
        if (!tr.vertexProgramsInBackEnd && !r_skipSpecular.GetBool()) {
            R_SpecularTexGen(drawSurf, light->worldLightOrigin, view->renderView.viewOrigin);
            if (drawSurf->dynamicTexCoords == nullptr) {
                return;
            }
        }
    }

    drawSurf->nextOnLight = *link;
    *link = drawSurf;
}

void R_RemoveUnecessaryViewLights(viewDef_s* view) {
    // Shadows of a light that lights nothing here would only cost fill; the
    // light itself stays for the debug tools.
    for (viewLight_s* vLight = view->viewLights; vLight; vLight = vLight->next) {
        if (!vLight->localInteractions && !vLight->globalInteractions && !vLight->translucentInteractions) {
            vLight->localShadows = nullptr;
            vLight->globalShadows = nullptr;
        }
    }

    if (!r_useShadowSurfaceScissor.GetBool()) {
        return;
    }
    // A shadow only matters where the surfaces it darkens are drawn.
    for (viewLight_s* vLight = view->viewLights; vLight; vLight = vLight->next) {
        if (!LightMaterialCastsShadows(vLight->lightMaterial)) {
            continue;
        }
        koScreenRect surfRect;
        surfRect.Clear();
        for (const drawSurf_s* surf = vLight->globalInteractions; surf; surf = surf->nextOnLight) {
            surfRect.Union(surf->scissorRect);
        }
        for (drawSurf_s* surf = vLight->localShadows; surf; surf = surf->nextOnLight) {
            surf->scissorRect.Intersect(surfRect);
        }
        for (const drawSurf_s* surf = vLight->localInteractions; surf; surf = surf->nextOnLight) {
            surfRect.Union(surf->scissorRect);
        }
        for (drawSurf_s* surf = vLight->globalShadows; surf; surf = surf->nextOnLight) {
            surf->scissorRect.Intersect(surfRect);
        }
        for (const drawSurf_s* surf = vLight->translucentInteractions; surf; surf = surf->nextOnLight) {
            surfRect.Union(surf->scissorRect);
        }
        vLight->scissorRect.Intersect(surfRect);
    }
}

// ---------------------------------------------------------------------------
// Vertex cache blocks of lit and shadow surfaces

bool R_CreateAmbientCache(srfTriangles_s* tri, bool needsLighting) {
    if (tri->vertexBlock) {
        return true;
    }
    if (tri->verts == nullptr || tri->numVerts <= 0) {
        return false;
    }
    // lit drawing needs the normals and tangents
    if (needsLighting && !tri->tangentsValid) {
        R_DeriveTangents(tri);
    }
    vertexCache.Alloc(tri->verts, tri->numVerts * static_cast<int>(sizeof(tri->verts[0])), &tri->vertexBlock);
    return tri->vertexBlock != nullptr;
}

bool R_CreateLightingCache(const koRenderEntityLocal* ent, const koRenderLightLocal* light,
                           srfTriangles_s* tri) {
    const koMaterial* lightShader = light->lightShader;
    // fog and blend lights need no light vectors, nor do vertex programs
    if (lightShader && (lightShader->IsFogLight() || lightShader->IsBlendLight())) {
        return true;
    }
    if (tr.vertexProgramsInBackEnd) {
        return true;
    }
    const srfTriangles_s* ambient = tri->sourceSurface ? tri->sourceSurface : tri;
    if (ambient->verts == nullptr || ambient->numVerts <= 0) {
        return false;
    }

    koVec3 localLightOrigin;
    R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, localLightOrigin);

    const int size = ambient->numVerts * static_cast<int>(sizeof(koVec3));
    CacheScratch scratch(size);
    koVec3* lightVectors = static_cast<koVec3*>(scratch.data);
    // only the vertexes the indexes use get vectors; the rest must not
    // carry whatever the memory held
    SIMDProcessor->Memset(lightVectors, 0, size);
    SIMDProcessor->CreateTextureSpaceLightVectors(lightVectors, localLightOrigin, ambient->verts,
                                                  ambient->numVerts, tri->indexes, tri->numIndexes);
    vertexCache.Alloc(lightVectors, size, &tri->lightingBlock);
    return tri->lightingBlock != nullptr;
}

void R_CreatePrivateShadowCache(srfTriangles_s* tri) {
    if (tri->shadowVertexes == nullptr || tri->numVerts <= 0) {
        return;
    }
    vertexCache.Alloc(tri->shadowVertexes, tri->numVerts * static_cast<int>(sizeof(shadowCache_s)),
                      &tri->shadowBlock);
}

void R_CreateVertexProgramShadowCache(srfTriangles_s* tri) {
    if (tri->verts == nullptr || tri->numVerts <= 0) {
        return;
    }
    const int size = tri->numVerts * 2 * static_cast<int>(sizeof(shadowCache_s));
    CacheScratch scratch(size);
    SIMDProcessor->CreateVertexProgramShadowCache(static_cast<koVec4*>(scratch.data), tri->verts,
                                                  tri->numVerts);
    vertexCache.Alloc(scratch.data, size, &tri->shadowBlock);
}
