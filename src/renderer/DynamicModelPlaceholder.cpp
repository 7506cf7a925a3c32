// Replaced by the render front end's entity derivation (cached dynamic models per frame).
#include "framework/CVarSystem.h"
#include "renderer/Model.h"
#include "renderer/ModelOverlay.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/tr_local.h"

extern koCVar r_skipOverlays;

koRenderModel* R_EntityDefDynamicModel(koRenderEntityLocal* def) {
    koRenderModel* model = def->parms.model;
    if (model == nullptr || model->IsDynamicModel() == DM_STATIC) {
        return model;
    }
    // The snapshot is handed back to the model, which reuses or replaces it.
    koRenderModel* snapshot = model->InstantiateDynamicModel(&def->parms, tr.viewDef, def->reusableModel);
    def->reusableModel = snapshot;
    def->dynamicModel = snapshot;
    if (snapshot) {
        if (def->overlay && !r_skipOverlays.GetBool()) {
            def->overlay->AddOverlaySurfacesToModel(snapshot);
        } else {
            koRenderModelOverlay::RemoveOverlaySurfacesFromModel(snapshot);
        }
    }
    return snapshot;
}
