// Replaced by the render front end's view entities and model and effect surfaces.
#include <cstring>

#include "framework/Common.h"
#include "renderer/Interaction.h"
#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/tr_local.h"

// Draw surfaces go into the current view's list; the view code sorts and
// draws them.
void R_AddDrawSurf(const srfTriangles_s* tri, const viewEntity_s* space, const renderEntity_s* renderEntity,
                   const koMaterial* shader, const koScreenRect& scissor) {
    viewDef_s* view = tr.viewDef;
    if (!view) {
        return;
    }
    // The pointer array grows from 0 to 16, 32, 64 and so on. Each growth moves it to new frame
    // memory, so a saved copy of view->drawSurfs may be out of date after an add.
    if (view->numDrawSurfs == view->maxDrawSurfs) {
        const int count = view->maxDrawSurfs ? view->maxDrawSurfs * 2 : 16;
        drawSurf_s** grown =
            static_cast<drawSurf_s**>(R_FrameAlloc(count * static_cast<int>(sizeof(drawSurf_s*))));
        if (view->numDrawSurfs) {
            memcpy(grown, view->drawSurfs, view->numDrawSurfs * sizeof(drawSurf_s*));
        }
        view->drawSurfs = grown;
        view->maxDrawSurfs = count;
    }
    // Cleared memory matters here: shaderRegisters stays null when there is no material or no
    // render entity.
    drawSurf_s* drawSurf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(*drawSurf)));
    drawSurf->geo = tri;
    drawSurf->space = space;
    drawSurf->material = shader;
    drawSurf->scissorRect = scissor;
    // The offset rises with each added surface, so of two surfaces with equal material sort the
    // later one never gets the smaller key.
    drawSurf->sort = (shader ? shader->GetSort() : 0.0f) + tr.sortOffset;
    tr.sortOffset += 0.000001f;
    if (shader && renderEntity) {
        float* regs =
            static_cast<float*>(R_FrameAlloc(shader->GetNumRegisters() * static_cast<int>(sizeof(float))));
        // Apart from the time, the view parameters passed to the material are zero.
        materialViewParms_t viewParms = {};
        viewParms.time = view->renderView.time;
        shader->EvaluateRegisters(regs, renderEntity->shaderParms, &viewParms, nullptr);
        drawSurf->shaderRegisters = regs;
    }
    view->drawSurfs[view->numDrawSurfs++] = drawSurf;
    frontEndCounters.guiSurfaces++;
}

// The surface steps of a view.
void R_AddModelSurfaces() {}
void R_AddEffectSurfaces() {}

// One view record per definition and view; the surface code fills in the rest.
viewEntity_s* R_SetEntityDefViewEntity(koRenderEntityLocal* def) {
    // Needs a current view, since the pointer is used below without a check.
    viewDef_s* view = tr.viewDef;
    // A matching view number means the definition already has its record in this view. Returning
    // it keeps the entity from being linked into the list twice.
    if (def->viewCount == tr.viewNumber) {
        return def->viewEntity;
    }
    def->viewCount = tr.viewNumber;
    viewEntity_s* vModel = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(*vModel)));
    vModel->entityDef = def;
    vModel->scissorRect.Clear();
    std::memcpy(vModel->modelMatrix, def->modelMatrix, sizeof(vModel->modelMatrix));
    // Joins the entity's placement with the view's world matrix, giving the transform from model
    // space straight to eye space.
    myGlMultMatrix(def->modelMatrix, view->worldSpace.modelViewMatrix, vModel->modelViewMatrix);
    // New records go to the front, so the list runs from the latest entity to the first.
    vModel->next = view->viewEntitys;
    view->viewEntitys = vModel;
    def->viewEntity = vModel;
    frontEndCounters.viewEntities++;
    return vModel;
}

// Requires parms.callback to be set. The callback edits the definition's parameters in place, and
// its own result is returned to the caller.
bool R_IssueEntityDefCallback(koRenderEntityLocal* def) {
    def->writtenToDemo = false;
    frontEndCounters.entityCallbacks++;
    // Outside a view the callback receives a null view, so it has to cope with that.
    const renderView_s* view = tr.viewDef ? &tr.viewDef->renderView : nullptr;
    const bool changed = def->parms.callback(&def->parms, view);
    // Tested after the call because the callback can set or clear the model.
    if (def->parms.model == nullptr) {
        common->Error("R_IssueEntityDefCallback: callback left entity %i without a model", def->index);
    }
    return changed;
}

// No specular coordinates yet: a surface that needs them is left out.
void R_SpecularTexGen(drawSurf_s* surf, const koVec3&, const koVec3&) {
    surf->dynamicTexCoords = nullptr;
}
