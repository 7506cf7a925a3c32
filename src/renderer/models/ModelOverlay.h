#ifndef TW_RENDERER_MODELOVERLAY_H
#define TW_RENDERER_MODELOVERLAY_H

// Overlays: materials laid over the triangles of an animated model. An
// overlay keeps, per touched base surface, which vertices and triangles it
// covers and their texture coordinates; every new snapshot of the model gets
// the overlay surfaces rebuilt from its current vertex positions.

#include "library/List.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

class koMaterial;
class koRenderModel;
class koDemoFile;

struct overlayVertex_s {
    int vertexNum;  // in the base surface's geometry
    float st[2];
};

struct overlaySurface_s {
    int surfaceNum;  // corrected when the surface moves
    int surfaceId;   // how the surface is found again
    int numIndexes;
    int* indexes;  // into verts below
    int numVerts;
    overlayVertex_s* verts;
};

struct overlayMaterial_s {
    const koMaterial* material;
    koList<overlaySurface_s*> surfaces;  // oldest first
};

// How many projected pieces a material keeps; older ones make room.
constexpr int MAX_OVERLAY_SURFACES = 16;

class koRenderModelOverlay {
public:
    koRenderModelOverlay();
    ~koRenderModelOverlay();

    static koRenderModelOverlay* Alloc();
    static void Free(koRenderModelOverlay* overlay);
    static void FreeSurface(overlaySurface_s* surface);

    // Projects onto the base surfaces of an instantiated model; the texture
    // planes are in model space.
    void CreateOverlay(const koRenderModel* model, const koPlane localTextureAxis[2],
                       const koMaterial* material);
    // Appends (or refreshes) one surface per overlay material on a new snapshot.
    void AddOverlaySurfacesToModel(koRenderModel* baseModel);
    static void RemoveOverlaySurfacesFromModel(koRenderModel* baseModel);

    // Overlays are not kept in render demos.
    void ReadFromDemoFile(koDemoFile*) {}
    void WriteToDemoFile(koDemoFile*) const {}

    koList<overlayMaterial_s*> materials;
};

#endif
