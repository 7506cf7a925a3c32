#include "renderer/Model_local.h"
#include "renderer/RenderWorld.h"

koBounds koRenderModelBeam::Bounds(const renderEntity_s* ent) const {
    koBounds b;
    if (!ent) {
        b[0].Set(-8.0f, -8.0f, -8.0f);
        b[1].Set(8.0f, 8.0f, 8.0f);
        return b;
    }
    // the end point carried into the entity's model space: the transpose of
    // the axis turns a world offset into model coordinates
    const koVec3 target(ent->shaderParms[8], ent->shaderParms[9], ent->shaderParms[10]);
    const koVec3 delta = target - ent->origin;
    const koVec3 local(delta * ent->axis[0], delta * ent->axis[1], delta * ent->axis[2]);
    b.Zero();
    b.AddPoint(local);
    const float width = ent->shaderParms[11];
    if (width != 0.0f) {
        b.ExpandSelf(width * 0.5f);
    }
    return b;
}

koRenderModel* koRenderModelBeam::InstantiateDynamicModel(const renderEntity_s*, const viewDef_s*,
                                                          koRenderModel* cachedModel) {
    // The strip is built per view with the view code; until then nothing is
    // drawn and the previous snapshot is released.
    delete cachedModel;
    return nullptr;
}
