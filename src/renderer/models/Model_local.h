#ifndef TW_RENDERER_MODEL_LOCAL_H
#define TW_RENDERER_MODEL_LOCAL_H

// The built-in dynamic model kinds the model manager starts with.

#include <cstdint>

#include "library/math/Vector.h"
#include "renderer/Model.h"

class guDeclBeam;
class koDeclParticle;

// The nodes the game writes for one beam of a beam-declaration model, in the
// entity's model space; a beam uses the declaration's first numNodes.
struct guBeamNodes_s {
    koVec3 nodes[32];
};
static_assert(sizeof(guBeamNodes_s) == 384, "guBeamNodes_s layout");

// A colour byte from an entity colour parameter: the nearest integer of
// 255 x parm with only its low byte kept, as the snapshots store it.
uint8_t R_ColorParmByte(float parm);

// The side of a height field file of this many bytes: the integer square root
// of its float count; bytes past the last whole row are not read.
int R_HeightFieldSide(int byteLength);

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

// Beam declarations: up to eight chains of view-facing quads through nodes
// the game supplies per entity, with optional quads at both ends.
class guRenderModelBeam : public koRenderModelStatic {
public:
    guRenderModelBeam();
    void InitFromFile(const char* fileName) override;
    dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
    koBounds Bounds(const renderEntity_s* ent) const override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;
    ~guRenderModelBeam() override {}

    const guDeclBeam* beamDecl;

private:
    // the declaration's counts limited to what the node arrays hold
    int NumBeams() const;
    int NumNodes() const;
};

// Particle systems: each stage of the declaration writes its particles'
// quads into one surface per stage, at the view's time.
class koRenderModelPrt : public koRenderModelStatic {
public:
    koRenderModelPrt();
    void InitFromFile(const char* fileName) override;
    void TouchData() override;
    int Memory() const override;
    dynamicModel_t IsDynamicModel() const override { return DM_CONTINUOUS; }
    koBounds Bounds(const renderEntity_s* ent) const override;
    float DepthHack() const override;
    koRenderModel* InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                           koRenderModel* cachedModel) override;
    ~koRenderModelPrt() override {}

    const koDeclParticle* particleSystem;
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

// A count all models together may spend in one frame (or view); it starts
// again with each, and the first refusal of the program's run is told to the
// caller.
struct koModelFrameBudget {
    int frameNumber = -1;
    int64_t spent = 0;
    bool warned = false;

    // Takes `amount` while this frame's spending stays within `bound` (with
    // `wholeOnly` false, while any of the bound is left); otherwise false,
    // with `firstRefusal` set the first time.
    bool Take(int frame, int64_t amount, int64_t bound, bool wholeOnly, bool& firstRefusal) {
        const int64_t left = Left(frame, bound);
        if (wholeOnly ? amount > left : left == 0) {
            firstRefusal = Refused();
            return false;
        }
        spent += amount;
        return true;
    }
    // What is left of `bound` in this frame.
    int64_t Left(int frame, int64_t bound) {
        if (frameNumber != frame) {
            frameNumber = frame;
            spent = 0;
        }
        return spent < bound ? bound - spent : 0;
    }
    // Counts `amount` spent in this frame.
    void Spend(int frame, int64_t amount) {
        Left(frame, 0);
        spent += amount;
    }
    // Notes a refusal; true the first time.
    bool Refused() {
        const bool first = !warned;
        warned = true;
        return first;
    }
};

#endif
