#include "renderer/Model_local.h"
#include "renderer/RenderWorld.h"

koBounds koRenderModelSprite::Bounds(const renderEntity_s* ent) const {
    koBounds b;
    if (!ent) {
        b[0].Set(-8.0f, -8.0f, -8.0f);
        b[1].Set(8.0f, 8.0f, 8.0f);
        return b;
    }
    const float w = ent->shaderParms[8];
    const float h = ent->shaderParms[9];
    const float r = (w > h ? w : h) * 0.5f;
    b[0].Set(-r, -r, -r);
    b[1].Set(r, r, r);
    return b;
}

koRenderModel* koRenderModelSprite::InstantiateDynamicModel(const renderEntity_s*, const viewDef_s*,
                                                            koRenderModel* cachedModel) {
    // The quad is built per view with the view code; until then nothing is
    // drawn and the previous snapshot is released.
    delete cachedModel;
    return nullptr;
}
