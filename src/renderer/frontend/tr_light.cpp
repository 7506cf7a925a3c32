// The entities of a view: one view record per entity and view, the model
// brought up to date for this frame, each visible surface turned into an
// ambient draw surface with its registers evaluated, and the entity's
// interactions offered to the lights seen in the view. The sky and specular
// texgens fill a surface's texture coordinates for this frame.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/AssetMemory.h"
#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/Game.h"
#include "library/geometry/Box.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/ModelDecal.h"
#include "renderer/models/ModelOverlay.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_useEntityScissors;
extern koCVar r_showEntityScissors;
extern koCVar r_singleSurface;
extern koCVar r_checkBounds;
extern koCVar r_skipOverlays;
extern koCVar r_useIndexBuffers;

// A length from its square: one step of the bit-pattern reciprocal square
// root estimate, as precise as a distance handed to a material needs.
float R_FastDistance(float squared) {
    uint32_t bits;
    std::memcpy(&bits, &squared, sizeof(bits));
    bits = 0x5f3759dfu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    y = y * (1.5f - 0.5f * squared * y * y);
    return squared * y;
}

// The view's part of a material evaluation: its time and global parms.
materialViewParms_t R_ViewParms(const viewDef_s* view) {
    materialViewParms_t parms = {};
    if (view) {
        parms.time = view->renderView.time;
        for (int i = 0; i < 8; i++) {
            parms.shaderParms[i] = view->renderView.globalParms[i];
        }
    }
    return parms;
}

namespace {

// The first draw surface array of a view; each later one is twice as large.
constexpr int INITIAL_DRAWSURFS = 16384;

// Registers of a reference material, evaluated only to colour the surfaces
// of the entity that names it.
float refRegs[MAX_EXPRESSION_REGISTERS];

// Sky and specular coordinates of surfaces too large for one frame block.
koFrameScratch texGenScratch;

// Working memory for per-vertex data, or null when a surface has no vertices
// or the memory cannot be had.
void* VertexArray(const srfTriangles_s* tri, int bytesPerVertex) {
    if (tri == nullptr || tri->verts == nullptr || tri->numVerts <= 0) {
        return nullptr;
    }
    return texGenScratch.Alloc(static_cast<int64_t>(tri->numVerts) * bytesPerVertex, false);
}

// Appends to the view's draw surface array, growing it in frame memory.
// Mends a fault: the array grew without limit until a frame allocation
// larger than a frame block failed; false once the view holds as many
// surfaces as one frame block can list.
bool AppendDrawSurf(viewDef_s* view, drawSurf_s* drawSurf) {
    if (view->numDrawSurfs >= view->maxDrawSurfs) {
        const int count = view->maxDrawSurfs > 0 ? view->maxDrawSurfs * 2 : INITIAL_DRAWSURFS;
        if (count >= MEMORY_BLOCK_SIZE / static_cast<int>(sizeof(drawSurf_s*))) {
            return false;
        }
        drawSurf_s** grown =
            static_cast<drawSurf_s**>(R_FrameAlloc(count * static_cast<int>(sizeof(drawSurf_s*))));
        if (view->numDrawSurfs > 0) {
            std::memcpy(grown, view->drawSurfs, view->numDrawSurfs * sizeof(drawSurf_s*));
        }
        view->drawSurfs = grown;
        view->maxDrawSurfs = count;
    }
    view->drawSurfs[view->numDrawSurfs++] = drawSurf;
    return true;
}

// Fills the surface's registers: the material's own when they are constant,
// else evaluated for this entity, this view and, for entities in a time
// group, that group's clock.
void EvaluateSurfaceRegisters(drawSurf_s* drawSurf, const viewEntity_s* space,
                              const renderEntity_s* renderEntity, const koMaterial* shader) {
    const float* constantRegs = shader->ConstantRegisters();
    if (constantRegs) {
        drawSurf->shaderRegisters = constantRegs;
        return;
    }
    const int numRegisters = shader->GetNumRegisters();
    float* regs = static_cast<float*>(R_ClearedFrameAlloc(numRegisters * static_cast<int>(sizeof(float))));
    drawSurf->shaderRegisters = regs;

    viewDef_s* view = tr.viewDef;
    float noEntityParms[MAX_ENTITY_SHADER_PARMS] = {};
    float generatedParms[MAX_ENTITY_SHADER_PARMS];
    float* shaderParms = renderEntity ? const_cast<float*>(renderEntity->shaderParms) : noEntityParms;

    const materialViewParms_t entityViewParms = R_ViewParms(view);
    if (renderEntity && renderEntity->referenceMaterial) {
        const koMaterial* reference = renderEntity->referenceMaterial;
        reference->EvaluateRegisters(refRegs, renderEntity->shaderParms, &entityViewParms,
                                     renderEntity->soundEmitter);
        std::memcpy(generatedParms, renderEntity->shaderParms, sizeof(generatedParms));
        // a reference material without stages has no colour to hand on
        if (reference->GetNumStages() > 0) {
            const shaderStage_t* stage = reference->GetStage(0);
            for (int i = 0; i < 3; i++) {
                generatedParms[i] = refRegs[stage->color[i]];
            }
        }
        shaderParms = generatedParms;
    }

    const float oldFloatTime = view->floatTime;
    const int oldTime = view->renderView.time;
    const koRenderEntityLocal* def = space ? space->entityDef : nullptr;
    if (def && def->parms.clockGroup) {
        const int groupTime = game ? game->TimeGroupClock(def->parms.clockGroup) : oldTime;
        view->floatTime = groupTime * 0.001f;
        view->renderView.time = groupTime;
    }

    // The distance is left in the entity's parameters (they belong to the
    // caller, never to a constant record), so the entity's light surfaces,
    // evaluated later in the view, see it too.
    const koVec3 delta = view->renderView.viewOrigin - (renderEntity ? renderEntity->origin : vec3_origin);
    shaderParms[12] = R_FastDistance(delta.LengthSqr());

    const materialViewParms_t viewParms = R_ViewParms(view);
    shader->EvaluateRegisters(regs, shaderParms, &viewParms,
                              renderEntity ? renderEntity->soundEmitter : nullptr);

    view->floatTime = oldFloatTime;
    view->renderView.time = oldTime;
}

// Adds the draw surface of the model's surface `surfaceNum`, numbered so
// that a view can tell it again in a model made anew.
void AddModelDrawSurf(const srfTriangles_s* tri, viewEntity_s* vEntity, const koMaterial* shader,
                      int surfaceNum) {
    viewDef_s* view = tr.viewDef;
    const int first = view->numDrawSurfs;
    R_AddDrawSurf(tri, vEntity, &vEntity->entityDef->parms, shader, vEntity->scissorRect);
    // the surface comes first; a GUI drawn onto it adds its own after it
    if (view->numDrawSurfs > first) {
        view->drawSurfs[first]->modelSurfaceNum = surfaceNum + 1;
    }
}

// Adds the surfaces of one entity's model, then its decals. A surface whose
// vertices the cache cannot take drops the rest of the entity for this view.
void R_AddAmbientDrawsurfs(viewEntity_s* vEntity) {
    koRenderEntityLocal* def = vEntity->entityDef;
    const koRenderModel* model = def->dynamicModel ? def->dynamicModel : def->parms.model;
    const viewDef_s* view = tr.viewDef;
    const int single = r_singleSurface.GetInteger();
    const int total = model->NumSurfaces();

    for (int i = 0; i < total; i++) {
        if (single >= 0 && i != single) {
            continue;
        }
        const modelSurface_s* surf = model->Surface(i);
        srfTriangles_s* tri = surf ? surf->geometry : nullptr;
        if (tri == nullptr || tri->numIndexes <= 0 || tri->indexes == nullptr) {
            continue;
        }
        const koMaterial* shader =
            R_RemapShaderBySkin(surf->shader, def->parms.customSkin, def->parms.customMaterial);
        if (shader) {
            R_GlobalShaderOverride(&shader);
        }
        if (shader == nullptr || !shader->IsDrawn()) {
            continue;
        }

        if (r_checkBounds.GetBool()) {
            const koBounds triBounds = tri->bounds.Expand(1.0f);
            const koBounds refBounds = def->referenceBounds.Expand(1.0f);
            for (int j = 0; j < tri->numVerts; j++) {
                const koVec3& v = tri->verts[j].position;
                if (!triBounds.ContainsPoint(v)) {
                    common->Printf("bad tri->bounds on %s:%s\n", model->Name(), shader->GetName());
                    break;
                }
                if (!refBounds.ContainsPoint(v)) {
                    common->Printf("bad referenceBounds on %s:%s\n", model->Name(), shader->GetName());
                    break;
                }
            }
        }

        if (R_CullLocalBox(tri->bounds, vEntity->modelMatrix, 5, view->frustumPlanes)) {
            continue;
        }
        // Mends large overlapping triangles filling the frame without bound.
        if (!R_TakeSurfaceFill(tri, tri->numIndexes, vEntity, vEntity->scissorRect,
                               def->parms.model->Name())) {
            continue;
        }
        def->visibleViewCount = tr.viewNumber;

        if (!tri->vertexBlock) {
            const bool needsLighting = shader->GetNumStages() != shader->GetNumAmbientStages();
            if (!R_CreateAmbientCache(tri, needsLighting)) {
                return;
            }
        }
        vertexCache.Touch(tri->vertexBlock);
        if (r_useIndexBuffers.GetBool() && !tri->indexBlock) {
            vertexCache.Alloc(tri->indexes, tri->numIndexes * static_cast<int>(sizeof(tri->indexes[0])),
                              &tri->indexBlock, true);
        }
        if (tri->indexBlock) {
            vertexCache.Touch(tri->indexBlock);
        }

        AddModelDrawSurf(tri, vEntity, shader, i);

        const koMaterial* secondary = def->parms.secondaryMaterial;
        if (secondary && shader->GetEntityGui() == 0 && shader->GlobalGui() == nullptr) {
            R_GlobalShaderOverride(&secondary);
            if (secondary && secondary->IsDrawn()) {
                AddModelDrawSurf(tri, vEntity, secondary, i);
            }
        }
        tri->drawnViewCount = tr.viewNumber;
    }

    for (koRenderModelDecal* decal = def->decals; decal; decal = decal->Next()) {
        decal->AddDecalDrawSurf(tr.viewDef, vEntity);
    }
}

// Fills a surface's texture coordinates from per-vertex data in frame memory.
void StoreTexCoords(drawSurf_s* surf, void* texCoords, int bytes) {
    surf->dynamicTexCoords = texCoords ? vertexCache.AllocFrameTemp(texCoords, bytes) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// View entities

viewEntity_s* R_SetEntityDefViewEntity(koRenderEntityLocal* def) {
    if (def->viewCount == tr.viewNumber && def->viewEntity) {
        return def->viewEntity;
    }
    def->viewCount = tr.viewNumber;

    viewEntity_s* vModel = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(*vModel)));
    vModel->entityDef = def;
    vModel->scissorRect.Clear();
    vModel->weaponDepthHack = def->parms.depthHack;
    vModel->modelDepthHack = def->parms.depthHackAmount;
    R_AxisToModelMatrix(def->parms.axis, def->parms.origin, vModel->modelMatrix);

    viewDef_s* view = tr.viewDef;
    if (view) {
        // the view weapon keeps its own depth range only in the player's view
        if (!view->isSubview && def->parms.depthHackViewId &&
            def->parms.depthHackViewId == view->renderView.viewId) {
            vModel->weaponDepthHack = true;
        }
        myGlMultMatrix(vModel->modelMatrix, view->worldSpace.modelViewMatrix, vModel->modelViewMatrix);
        vModel->next = view->viewEntitys;
        view->viewEntitys = vModel;
    }
    def->viewEntity = vModel;
    return vModel;
}

bool R_IssueEntityDefCallback(koRenderEntityLocal* def) {
    if (def->parms.callback == nullptr) {
        return false;
    }
    const bool checkBounds = r_checkBounds.GetBool();
    const koBounds oldBounds = def->referenceBounds;

    def->writtenToDemo = false;
    frontEndCounters.entityCallbacks++;
    const renderView_s* view = tr.viewDef ? &tr.viewDef->renderView : nullptr;
    const bool update = def->parms.callback(&def->parms, view);
    if (def->parms.model == nullptr) {
        common->Error("R_IssueEntityDefCallback: dynamic entity callback didn't set model");
    }

    if (checkBounds) {
        const koBounds& bounds = def->parms.bounds;
        for (int i = 0; i < 3; i++) {
            if (bounds[0][i] < oldBounds[0][i] - 1.0f || bounds[1][i] > oldBounds[1][i] + 1.0f) {
                common->Printf("entity %i callback extended reference bounds\n", def->index);
                break;
            }
        }
    }
    return update;
}

// Each entity's model is drawn once, and once more for each light that
// reaches it, with the shadow volume it casts from that light: one mesh of a
// few hundred thousand triangles, lit, took seconds a frame, and a map may
// hold many. A volume may hold several times its model's triangles, so it
// counts too. The triangles drawn in one frame are bounded, some ten times
// what a real-sized level draws (about 200,000 counted so in its view), as a
// software rasterizer took most of a second a frame for twice that; past the
// bound an entity is not drawn, or not lit by a light, in that frame.
static constexpr int64_t MAX_FRAME_TRIANGLES = int64_t{1} << 21;
static koModelFrameBudget triangleFrameBudget;

static int64_t ModelTriangles(const koRenderModel* model) {
    int64_t triangles = 0;
    for (int i = 0; i < model->NumSurfaces(); i++) {
        const modelSurface_s* surf = model->Surface(i);
        if (surf != nullptr && surf->geometry != nullptr) {
            triangles += surf->geometry->numIndexes / 3;
        }
    }
    return triangles;
}

bool R_FrameTrianglesLeft(const koRenderEntityLocal* def, const koRenderModel* model) {
    if (triangleFrameBudget.Left(tr.frameNumber, MAX_FRAME_TRIANGLES) > 0) {
        return true;
    }
    if (triangleFrameBudget.Refused()) {
        common->Warning(
            "%s: more than %lld triangles drawn in one frame; entity %d and those after it are "
            "not drawn",
            model ? model->Name() : "", static_cast<long long>(MAX_FRAME_TRIANGLES), def->index);
    }
    return false;
}

void R_SpendFrameTriangles(const koRenderModel* model) {
    triangleFrameBudget.Spend(tr.frameNumber, ModelTriangles(model));
}

void R_SpendFrameShadowTriangles(const srfTriangles_s* volume) {
    triangleFrameBudget.Spend(tr.frameNumber, volume->numIndexes / 3);
}

// Far above the instances of every dynamic model a real level draws at once.
// Each entity keeps its own instance of its model, so the entities of a map
// multiply what one model file may hold.
static constexpr int64_t MAX_INSTANCE_MEMORY = int64_t{256} << 20;
static int64_t instanceMemory = 0;

// What the entity's kept instance holds, counted in both bounds.
static void CountInstance(koRenderEntityLocal* def, int64_t bytes) {
    instanceMemory += bytes - def->reusableMemory;
    koAssetMemory::Count(bytes - def->reusableMemory);
    def->reusableMemory = bytes;
}

void R_FreeEntityDefInstance(koRenderEntityLocal* def) {
    CountInstance(def, 0);
    delete def->reusableModel;
    def->reusableModel = nullptr;
}

// Instantiates the entity's dynamic model unless the instances of all
// entities, or all loaded assets, already pass their bound; the entity is
// then not drawn.
static koRenderModel* InstantiateWithinBound(koRenderEntityLocal* def, koRenderModel* model) {
    CountInstance(def, 0);
    const bool instancesFull = instanceMemory >= MAX_INSTANCE_MEMORY;
    if (instancesFull || koAssetMemory::Left() == 0) {
        if (!def->instanceRefused) {
            if (instancesFull) {
                common->Warning(
                    "%s: the instances of all entities' models pass %d MB; entity %d is not drawn",
                    model->Name(), static_cast<int>(MAX_INSTANCE_MEMORY >> 20), def->index);
            } else {
                common->Warning("%s: %s; entity %d is not drawn", model->Name(), koAssetMemory::FullReason(),
                                def->index);
            }
        }
        def->instanceRefused = true;
        R_FreeEntityDefInstance(def);
        return nullptr;
    }
    def->instanceRefused = false;
    // the model takes the cached snapshot: it reuses it or frees it
    koRenderModel* snapshot = model->InstantiateDynamicModel(&def->parms, tr.viewDef, def->reusableModel);
    def->reusableModel = snapshot;
    CountInstance(def, snapshot ? snapshot->Memory() : 0);
    return snapshot;
}

koRenderModel* R_EntityDefDynamicModel(koRenderEntityLocal* def) {
    const bool callbackUpdate = def->parms.callback ? R_IssueEntityDefCallback(def) : false;

    koRenderModel* model = def->parms.model;
    if (model == nullptr) {
        common->Error("R_EntityDefDynamicModel: NULL model");
    }
    if (model->IsDynamicModel() == DM_STATIC) {
        def->dynamicModel = nullptr;
        def->dynamicModelFrame = 0;
        return model;
    }

    if (callbackUpdate ||
        (model->IsDynamicModel() == DM_CONTINUOUS && def->dynamicModelFrame != tr.frameNumber)) {
        R_ClearEntityDefDynamicModel(def);
    }

    if (def->dynamicModel == nullptr) {
        koRenderModel* snapshot = InstantiateWithinBound(def, model);
        def->dynamicModelFrame = tr.frameNumber;
        if (snapshot == nullptr) {
            return nullptr;
        }
        if (def->overlay && !r_skipOverlays.GetBool()) {
            def->overlay->AddOverlaySurfacesToModel(snapshot);
        } else {
            koRenderModelOverlay::RemoveOverlaySurfacesFromModel(snapshot);
        }
        if (r_checkBounds.GetBool()) {
            const koBounds b = snapshot->Bounds();
            const koBounds& ref = def->referenceBounds;
            for (int i = 0; i < 3; i++) {
                if (b[0][i] < ref[0][i] - 1.0f || b[1][i] > ref[1][i] + 1.0f) {
                    common->Printf("entity %i dynamic model exceeded reference bounds\n", def->index);
                    break;
                }
            }
        }
        def->dynamicModel = snapshot;
    }

    if (model->DepthHack() != 0.0f && tr.viewDef) {
        koVec3 ndc;
        R_GlobalToNormalizedDeviceCoordinates(def->parms.origin, ndc);
        def->parms.depthHackAmount = model->DepthHack() * (1.0f - ndc.z);
    }
    return def->dynamicModel;
}

koScreenRect R_CalcEntityScissorRectangle(viewEntity_s* vEntity) {
    const koRenderEntityLocal* def = vEntity->entityDef;
    const koBox box(def->referenceBounds, def->parms.origin, def->parms.axis);
    koBounds bounds;
    if (!tr.viewDef->viewFrustum.ProjectionBounds(box, bounds)) {
        // nothing of the box is in the view
        koScreenRect empty;
        empty.Clear();
        return empty;
    }
    return R_ScreenRectFromViewFrustumBounds(bounds);
}

// ---------------------------------------------------------------------------
// Model surfaces

void R_AddModelSurfaces(viewDef_s* view) {
    view->numDrawSurfs = 0;
    view->maxDrawSurfs = 0;

    for (viewEntity_s* vEntity = view->viewEntitys; vEntity; vEntity = vEntity->next) {
        koRenderEntityLocal* def = vEntity->entityDef;
        if (def == nullptr) {
            continue;
        }
        if (r_useEntityScissors.GetBool()) {
            vEntity->scissorRect.Intersect(R_CalcEntityScissorRectangle(vEntity));
            if (r_showEntityScissors.GetBool()) {
                R_ShowColoredScreenRect(vEntity->scissorRect, def->index);
            }
        }

        if (!R_FrameTrianglesLeft(def, def->parms.model)) {
            continue;
        }
        if (vEntity->scissorRect.IsEmpty()) {
            // seen only through its shadows
            frontEndCounters.shadowEntities++;
        } else {
            const koRenderModel* model = R_EntityDefDynamicModel(def);
            if (model == nullptr || model->NumSurfaces() <= 0) {
                continue;
            }
            R_AddAmbientDrawsurfs(vEntity);
            R_SpendFrameTriangles(model);
            frontEndCounters.viewEntities++;
        }

        // empty interactions sit at the end of the entity's chain
        for (koInteraction* inter = def->interactionHead; inter && !inter->IsEmpty();
             inter = inter->nextOnEntity) {
            if (inter->lightDef->viewCount == tr.viewNumber) {
                inter->AddActiveInteraction();
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Draw surfaces

void R_AddDrawSurf(const srfTriangles_s* tri, const viewEntity_s* space, const renderEntity_s* renderEntity,
                   const koMaterial* shader, const koScreenRect& scissor) {
    viewDef_s* view = tr.viewDef;
    if (view == nullptr) {
        return;
    }
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    drawSurf->sort = (shader ? shader->GetSort() : 0.0f) + tr.sortOffset;
    tr.sortOffset += 0.000001f;

    if (!AppendDrawSurf(view, drawSurf)) {
        static int warnedView = -1;
        if (warnedView != tr.viewNumber) {
            warnedView = tr.viewNumber;
            common->Warning("R_AddDrawSurf: more than %i draw surfaces in a view", view->maxDrawSurfs);
        }
        return;
    }
    if (shader == nullptr) {
        return;
    }

    EvaluateSurfaceRegisters(drawSurf, space, renderEntity, shader);

    R_DeformDrawSurf(drawSurf);

    const int texgen = shader->Texgen();
    if (texgen == TG_SKYBOX_CUBE) {
        R_SkyboxTexGen(drawSurf, view->renderView.viewOrigin);
    } else if (texgen == TG_WOBBLESKY_CUBE) {
        R_WobbleskyTexGen(drawSurf, view->renderView.viewOrigin);
    }

    koUserInterface* gui = nullptr;
    const int entityGui = shader->GetEntityGui();
    if (renderEntity && entityGui >= 1 && entityGui <= MAX_RENDERENTITY_GUI) {
        gui = renderEntity->guis[entityGui - 1];
    }
    if (gui == nullptr) {
        gui = shader->GlobalGui();
    }
    if (gui) {
        const float oldFloatTime = view->floatTime;
        const int oldTime = view->renderView.time;
        koBounds ndcBounds;
        if (!R_PreciseCullSurface(drawSurf, ndcBounds)) {
            R_RenderGuiSurf(gui, drawSurf);
        }
        view->floatTime = oldFloatTime;
        view->renderView.time = oldTime;
    }
}

// ---------------------------------------------------------------------------
// Texgens

void R_SkyboxTexGen(drawSurf_s* surf, const koVec3& viewOrigin) {
    const srfTriangles_s* tri = surf->geo;
    koVec3* texCoords = static_cast<koVec3*>(VertexArray(tri, static_cast<int>(sizeof(koVec3))));
    if (texCoords == nullptr) {
        surf->dynamicTexCoords = nullptr;
        return;
    }
    koVec3 localViewOrigin;
    R_GlobalPointToLocal(surf->space->modelMatrix, viewOrigin, localViewOrigin);
    for (int i = 0; i < tri->numVerts; i++) {
        texCoords[i] = tri->verts[i].position - localViewOrigin;
    }
    StoreTexCoords(surf, texCoords, tri->numVerts * static_cast<int>(sizeof(koVec3)));
}

void R_WobbleskyTexGen(drawSurf_s* surf, const koVec3& viewOrigin) {
    const srfTriangles_s* tri = surf->geo;
    const float* regs = surf->shaderRegisters;
    koVec3* texCoords = static_cast<koVec3*>(VertexArray(tri, static_cast<int>(sizeof(koVec3))));
    if (texCoords == nullptr || regs == nullptr || surf->material == nullptr) {
        surf->dynamicTexCoords = nullptr;
        return;
    }
    const int* parms = surf->material->GetWobbleSkyRegisters();
    const float wobbleDegrees = regs[parms[0]] * (koMath::PI / 180.0f);
    const float wobbleSpeed = regs[parms[1]] * (2.0f * koMath::PI / 60.0f);
    const float rotateSpeed = regs[parms[2]] * (2.0f * koMath::PI / 60.0f);
    const float seconds = tr.viewDef ? tr.viewDef->floatTime : 0.0f;

    const float a = seconds * wobbleSpeed;
    const float s = std::sin(a) * std::sin(wobbleDegrees);
    koVec3 axis[3];
    axis[2].Set(std::cos(a) * std::sin(wobbleDegrees), s, std::cos(wobbleDegrees));
    axis[1][0] = -std::sin(a * 2.0f) * std::sin(wobbleDegrees);
    axis[1][2] = -s * std::sin(wobbleDegrees);
    // Mends a fault: large wobbles pushed the two set components past a unit
    // length, and the square root of the negative rest was NaN.
    const float rest = 1.0f - (axis[1][0] * axis[1][0] + axis[1][2] * axis[1][2]);
    axis[1][1] = rest > 0.0f ? std::sqrt(rest) : 0.0f;
    axis[1] -= (axis[2] * axis[1]) * axis[2];
    axis[1].Normalize();
    axis[0] = axis[1].Cross(axis[2]);

    const float r = rotateSpeed * seconds;
    const float cr = std::cos(r);
    const float sr = std::sin(r);
    const koVec3 row0 = axis[0] * cr + axis[1] * sr;
    const koVec3 row1 = axis[1] * cr - axis[0] * sr;
    const koVec3& row2 = axis[2];

    koVec3 localViewOrigin;
    R_GlobalPointToLocal(surf->space->modelMatrix, viewOrigin, localViewOrigin);
    for (int i = 0; i < tri->numVerts; i++) {
        const koVec3 v = tri->verts[i].position - localViewOrigin;
        texCoords[i].Set(v * row0, v * row1, v * row2);
    }
    StoreTexCoords(surf, texCoords, tri->numVerts * static_cast<int>(sizeof(koVec3)));
}

void R_SpecularTexGen(drawSurf_s* surf, const koVec3& globalLightOrigin, const koVec3& viewOrigin) {
    const srfTriangles_s* tri = surf->geo;
    koVec4* texCoords = static_cast<koVec4*>(VertexArray(tri, static_cast<int>(sizeof(koVec4))));
    if (texCoords == nullptr || tri->indexes == nullptr) {
        surf->dynamicTexCoords = nullptr;
        return;
    }
    koVec3 localLightOrigin;
    koVec3 localViewOrigin;
    R_GlobalPointToLocal(surf->space->modelMatrix, globalLightOrigin, localLightOrigin);
    R_GlobalPointToLocal(surf->space->modelMatrix, viewOrigin, localViewOrigin);
    SIMDProcessor->CreateSpecularTextureCoords(texCoords, localLightOrigin, localViewOrigin, tri->verts,
                                               tri->numVerts, tri->indexes, tri->numIndexes);
    StoreTexCoords(surf, texCoords, tri->numVerts * static_cast<int>(sizeof(koVec4)));
}
