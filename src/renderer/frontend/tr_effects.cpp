// The effects of a view: each effect definition of the view's world is
// serviced by the effects runtime, the model it renders for the view is
// culled and its surfaces join the view's ambient list like an entity's.
// Effects take no part in light interactions. Optional counters say where
// each definition and surface went.

#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/VFEManager.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/RenderEffect.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar vfe_frameCounters;
extern koCVar vfe_respectConnectedArea;
extern koCVar vfe_useFrustumCull;
extern koCVar r_skipSuppress;
extern koCVar r_singleSurface;

namespace {

struct effectCounters_t {
    int spawned, serviced, alive, expired, rendered;
    // definitions dropped, by stage
    int notConnected, viewSuppress, noModel, noSurfaces, clearedBounds, frustum, scissor;
    // surfaces
    int visited, noGeom, noIndexes, noIdxWithVerts, surfFrustum, noShader, notDrawn, cacheFail, added;
    // effects that drew nothing
    int noIndexed, noIndexedWithVerts;
    // the service gate: effects whose service time ran ahead of their compared time
    int gateTrue, gateFalse;
    bool anyLag;
    int lagMin, lagMax;
};

void PrintCounters(const effectCounters_t& c, int viewId) {
    const int lagMin = c.anyLag ? c.lagMin : 0;
    const int lagMax = c.anyLag ? c.lagMax : 0;
    common->Printf(
        "VFE frame %d view %d mode=%d: spawned=%d serviced=%d rendered=%d defs=%d alive=%d expired=%d "
        "surfaces=%d\n",
        tr.frameNumber, viewId, vfe_frameCounters.GetInteger(), c.spawned, c.serviced, c.rendered, c.serviced,
        c.alive, c.expired, c.added);
    common->Printf(
        "VFE drops: notConnected=%d viewSuppress=%d noModel=%d noSurfaces=%d clearedBounds=%d frustum=%d "
        "scissor=%d\n",
        c.notConnected, c.viewSuppress, c.noModel, c.noSurfaces, c.clearedBounds, c.frustum, c.scissor);
    common->Printf(
        "VFE surf: visited=%d noGeom=%d noIndexes=%d noIdxWithVerts=%d frustum=%d noShader=%d notDrawn=%d "
        "cacheFail=%d added=%d\n",
        c.visited, c.noGeom, c.noIndexes, c.noIdxWithVerts, c.surfFrustum, c.noShader, c.notDrawn,
        c.cacheFail, c.added);
    common->Printf("VFE effect geom: noIndexed=%d noIndexedWithVerts=%d rendered=%d\n", c.noIndexed,
                   c.noIndexedWithVerts, c.rendered);
    common->Printf("VFE service gate: true=%d false=%d lagMin=%d lagMax=%d\n", c.gateTrue, c.gateFalse,
                   lagMin, lagMax);
}

// Lets go of a surface's index buffer so that it is drawn from its index
// array; the block is freed rather than forgotten, as the cache would
// otherwise keep writing to the handle of a surface the runtime may delete.
void DropIndexBuffer(srfTriangles_s* tri) {
    vertCache_s* block = tri->indexBlock;
    if (block == nullptr) {
        return;
    }
    if (block->state == BLOCK_STATIC && !block->freePending) {
        vertexCache.Free(block);
    }
    tri->indexBlock = nullptr;
}

// Adds the surfaces of one effect's model; answers how many were added and
// whether any had vertices but no indexes.
int AddEffectModelSurfaces(const koRenderModel* model, viewEntity_s* space, renderEntity_s* renderEntity,
                           effectCounters_t& c, bool& vertsWithoutIndexes) {
    const viewDef_s* view = tr.viewDef;
    const int single = r_singleSurface.GetInteger();
    const int numSurfaces = model->NumSurfaces();
    int added = 0;
    c.visited += numSurfaces;
    for (int i = 0; i < numSurfaces; i++) {
        if (single >= 0 && i != single) {
            continue;
        }
        const modelSurface_s* surf = model->Surface(i);
        srfTriangles_s* tri = surf ? surf->geometry : nullptr;
        if (tri == nullptr) {
            c.noGeom++;
            continue;
        }
        if (tri->indexes == nullptr || tri->numIndexes <= 0) {
            c.noIndexes++;
            if (tri->verts && tri->numVerts > 0) {
                c.noIdxWithVerts++;
                vertsWithoutIndexes = true;
            }
            continue;
        }
        if (vfe_useFrustumCull.GetBool() &&
            R_CullLocalBox(tri->bounds, space->modelMatrix, 5, view->frustumPlanes)) {
            c.surfFrustum++;
            continue;
        }
        const koMaterial* shader = surf->shader;
        if (shader) {
            R_GlobalShaderOverride(&shader);
        }
        if (shader == nullptr) {
            c.noShader++;
            continue;
        }
        if (!shader->IsDrawn()) {
            c.notDrawn++;
            continue;
        }
        const bool needsLighting = shader->GetNumStages() != shader->GetNumAmbientStages();
        if (!R_CreateAmbientCache(tri, needsLighting)) {
            c.cacheFail++;
            continue;
        }
        vertexCache.Touch(tri->vertexBlock);
        DropIndexBuffer(tri);

        R_AddDrawSurf(tri, space, renderEntity, shader, space->scissorRect);
        tri->drawnViewCount = tr.viewNumber;
        added++;
        c.added++;
    }
    return added;
}

}  // namespace

void R_AddEffectSurfaces(viewDef_s* view) {
    if (view == nullptr) {
        return;
    }
    const int viewId = view->isSubview ? 0 : view->renderView.viewId;
    koRenderWorldLocal* world = view->renderWorld;
    effectCounters_t c = {};
    // between unbinding a runtime and binding the stub nothing plays: every
    // definition stays alive and renders nothing, as with the stub
    wyVFEManager* runtime = vfe;

    const int numDefs = world ? world->effectDefs.Num() : 0;
    for (int i = 0; i < numDefs; i++) {
        wyRenderEffectLocal* def = world->effectDefs[i];
        if (def == nullptr) {
            continue;
        }
        c.serviced++;
        if (def->newEffect) {
            c.spawned++;
        }
        const int lag = def->newTime - def->oldTime;
        if (lag > 0) {
            c.gateTrue++;
        } else {
            c.gateFalse++;
        }
        if (!c.anyLag || lag < c.lagMin) {
            c.lagMin = lag;
        }
        if (!c.anyLag || lag > c.lagMax) {
            c.lagMax = lag;
        }
        c.anyLag = true;

        if (runtime != nullptr && runtime->ServiceEffect(def, def->newTime * 0.001f)) {
            c.expired++;
            if (def->renderModel) {
                delete def->renderModel;
                def->renderModel = nullptr;
                def->renderModelFrame = 0;
            }
            continue;
        }
        c.alive++;
        if (def->runtimeState == nullptr) {
            continue;
        }

        const renderEffect_s& parms = def->parms;
        if (vfe_respectConnectedArea.GetBool() && !parms.ignoreConnectedArea && parms.onlyInViewId == 0 &&
            parms.depthHackViewId == 0) {
            c.notConnected++;
            continue;
        }
        if (!r_skipSuppress.GetBool()) {
            if ((parms.hideInViewId && parms.hideInViewId == viewId) ||
                (parms.onlyInViewId && parms.onlyInViewId != viewId)) {
                c.viewSuppress++;
                continue;
            }
        }

        // The runtime leaves the model it rendered for this view in the
        // definition, which owns it from then on.
        const bool rendered = runtime != nullptr && runtime->RenderEffect(def, view);
        koRenderModel* model = rendered ? def->renderModel : nullptr;
        if (model == nullptr) {
            c.noModel++;
            def->renderModelFrame = 0;
            continue;
        }
        def->renderModelFrame = tr.frameNumber;

        if (model->NumSurfaces() <= 0) {
            c.noSurfaces++;
            continue;
        }
        const koBounds bounds = model->Bounds();
        if (bounds[0][0] > bounds[1][0]) {
            c.clearedBounds++;
            continue;
        }
        def->bounds = bounds;

        viewEntity_s* space = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(*space)));
        space->weaponDepthHack = parms.depthHackViewId != 0 && parms.depthHackViewId == viewId;
        space->modelDepthHack = parms.depthHackAmount;
        R_AxisToModelMatrix(parms.axis, parms.origin, space->modelMatrix);
        myGlMultMatrix(space->modelMatrix, view->worldSpace.modelViewMatrix, space->modelViewMatrix);

        if (vfe_useFrustumCull.GetBool() &&
            R_CullLocalBox(bounds, space->modelMatrix, 5, view->frustumPlanes)) {
            c.frustum++;
            continue;
        }
        space->scissorRect = view->scissor;
        if (space->scissorRect.IsEmpty()) {
            c.scissor++;
            continue;
        }

        renderEntity_s* renderEntity =
            static_cast<renderEntity_s*>(R_ClearedFrameAlloc(sizeof(*renderEntity)));
        renderEntity->hideSurfaceInViewId = parms.hideInViewId;
        renderEntity->onlySurfaceInViewId = parms.onlyInViewId;
        renderEntity->origin = parms.origin;
        renderEntity->axis = parms.axis;
        std::memcpy(renderEntity->shaderParms, parms.shaderParms, sizeof(renderEntity->shaderParms));
        renderEntity->depthHackAmount = parms.depthHackAmount;
        renderEntity->depthHackViewId = parms.depthHackViewId;
        renderEntity->gameInt3 = parms.effectInt1;

        bool vertsWithoutIndexes = false;
        if (AddEffectModelSurfaces(model, space, renderEntity, c, vertsWithoutIndexes) > 0) {
            def->viewCount = tr.viewNumber;
            c.rendered++;
        } else {
            c.noIndexed++;
            if (vertsWithoutIndexes) {
                c.noIndexedWithVerts++;
            }
        }
    }

    if (vfe_frameCounters.GetInteger() >= 1) {
        PrintCounters(c, view->renderView.viewId);
    }
}
