#ifndef TW_RENDERER_MODEL_LOCAL_H
#define TW_RENDERER_MODEL_LOCAL_H

// The built-in dynamic model kinds the model manager starts with.

#include <cstdint>

#include "library/math/Vector.h"
#include "renderer/Model.h"

class guDeclBeam;
class koBounds;
class koDecl;
class koDeclParticle;
class koDrawVert;
class koMat3;
class koScreenRect;
struct srfTriangles_s;
struct viewDef_s;
struct viewEntity_s;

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

// Pixels filled in a frame. A software rasterizer (and a card at the same
// ratio) fills every pixel of every triangle drawn, so a mesh of a few
// hundred thousand large overlapping triangles, or emitters of screen-sized
// particles, took seconds a frame however few the triangles or vertices.
// Surfaces and particles are counted by an estimate of the pixels they fill
// (from their triangles' areas, their distance to the view and the screen
// rectangle they are drawn in) before they are drawn; past the frame's bound
// they are left out of it.

// The view as the estimate sees it.
struct koFillView {
    koVec3 origin;
    // pixels covered by one square unit facing the view at distance one
    // (at any distance for a view without perspective)
    double pixelsPerArea = 0.0;
    bool perspective = true;
    int64_t viewPixels = 0;
};
koFillView R_FillViewOf(const viewDef_s& view);

// A surface's triangles by area class (each a power of two wide): their
// number and summed area. Classes let each triangle's share be clipped to
// the screen rectangle it is drawn in without visiting it again.
struct koTriangleAreas {
    static constexpr int NUM_CLASSES = 48;
    int count[NUM_CLASSES] = {};
    double sum[NUM_CLASSES] = {};
    void Add(double area);
    void AddTriangles(const koDrawVert* verts, int numVerts, const int* indexes, int numIndexes);
};

// The pixels triangles of these areas fill, seen from `fill` at the
// distance of the nearest point of `worldBounds`, scaled by `areaScale`
// (the square of the model's largest axis scale), each triangle at most
// `rectPixels`.
double R_EstimateFill(const koTriangleAreas& areas, const koFillView& fill, const koBounds& worldBounds,
                      double areaScale, int64_t rectPixels);

// The pixels of triangles as projected into `view` through
// `modelViewMatrix`: each the part in front of the view, at most the view's
// part of its screen box.
double R_ProjectedFill(const koDrawVert* verts, int numVerts, const int* indexes, int numIndexes,
                       const float modelViewMatrix[16], const viewDef_s& view);

// The pixels of one particle's quads (four vertices each, two triangles:
// 0-2-3 and 0-3-1) in the space of a model placed by `axis` and `origin`,
// each quad at most the view's pixels.
double R_ParticleFill(const koDrawVert* verts, int numVerts, const koFillView& fill, const koMat3& axis,
                      const koVec3& origin);

// Takes `pixels` from this frame's fill while it fits in the bound;
// otherwise false, and the first refusal of the run is told, naming `name`.
bool R_TakeFrameFill(double pixels, const koFillView& fill, const char* name);
// The same for a declaration's particles: its name is asked for only when
// the refusal is told.
bool R_TakeFrameFill(double pixels, const koFillView& fill, const koDecl& decl);

// The fill of `numIndexes / 3` triangles of `source` drawn through `space`
// in `scissor` in the current view, taken from this frame's (a surface lit
// by a light, or a shadow volume, counts at its source surface's mean
// triangle); false when the frame's fill has no room for it. Surfaces whose
// fill was counted as they were made (particles) take nothing more.
bool R_TakeSurfaceFill(const srfTriangles_s* source, int numIndexes, const viewEntity_s* space,
                       const koScreenRect& scissor, const char* name);
// Notes that the pixels of `tri` were counted in this frame as it was made.
void R_SurfaceFillCounted(const srfTriangles_s* tri);

#endif
