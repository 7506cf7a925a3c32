#ifndef TW_RENDERER_MODEL_LOCAL_H
#define TW_RENDERER_MODEL_LOCAL_H

// The built-in dynamic model kinds the model manager starts with.

#include "renderer/Model.h"

// "_BEAM": one strip from the entity's origin to an end point in its shader
// parameters, turned towards the viewer.
class koRenderModelBeam : public koRenderModelStatic {
public:
    dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
    koBounds Bounds(const renderEntity_s* ent) const override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;
    ~koRenderModelBeam() override {}
    using koRenderModelStatic::IsLoaded;
    virtual bool IsLoaded() const { return true; }
};

// "_SPRITE": one quad sized and coloured by the entity's shader parameters.
class koRenderModelSprite : public koRenderModelStatic {
public:
    dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
    koBounds Bounds(const renderEntity_s* ent) const override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;
    ~koRenderModelSprite() override {}
    using koRenderModelStatic::IsLoaded;
    virtual bool IsLoaded() const { return true; }
};

// Model kinds read from files other than the static formats (skinned and
// frame-animated meshes, particle, beam and liquid declarations): a new
// model for the extension, or null when none is known.
koRenderModelStatic* R_NewModelOfKind(const koStr& extension);

// The frame-animated, particle, beam-declaration and liquid kinds; null for
// any other extension.
koRenderModelStatic* R_NewDynamicModelOfKind(const koStr& extension);

#endif
