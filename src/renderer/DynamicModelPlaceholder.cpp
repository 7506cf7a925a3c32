// Replaced by the render front end's entity derivation (cached dynamic models per frame).
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/tr_local.h"

// One instance a frame; the snapshot goes back to the model, which reuses or
// replaces it.
koRenderModel* R_EntityDefDynamicModel(koRenderEntityLocal* def) {
    koRenderModel* model = def->parms.model;
    if (!model) {
        return nullptr;
    }
    if (model->IsDynamicModel() == DM_STATIC) {
        def->dynamicModel = nullptr;
        return model;
    }
    if (!def->dynamicModel || def->dynamicModelFrame != tr.frameNumber) {
        def->reusableModel = model->InstantiateDynamicModel(&def->parms, tr.viewDef, def->reusableModel);
        def->dynamicModel = def->reusableModel;
        def->dynamicModelFrame = tr.frameNumber;
    }
    return def->dynamicModel;
}
