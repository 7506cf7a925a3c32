#ifndef TW_RENDERER_MODELDECAL_H
#define TW_RENDERER_MODELDECAL_H

// Decals: pieces of a material clipped out of a static model's triangles by
// a projection volume and kept, with their own vertices, in fixed-size
// records chained per entity. Every view drops the triangles whose time has
// run out and draws the rest with the material's fade in their vertex colours.

#include "library/geometry/Bounds.h"
#include "library/geometry/Winding.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"
#include "renderer/models/tr_trisurf.h"

class koMaterial;
class koRenderModel;
class koDemoFile;
struct viewDef_s;
struct viewEntity_s;

// A projection volume, in world space or in one model's space.
struct decalProjectionInfo_s {
    koVec3 origin;
    koBounds bounds;
    koPlane clipPlanes[6];  // the decal keeps what lies behind all six
    koPlane fadePlanes[2];
    koPlane texturePlanes[2];  // s and t
    const koMaterial* material;
    bool parallel;
    float fadeDepth;
    int startTime;
    float minFacing;
    bool ignoreOverlayFlag;  // surfaces that refuse overlays take the decal all the same
};

constexpr int MAX_DECAL_VERTS = 40;
constexpr int MAX_DECAL_INDEXES = 60;

class koRenderModelDecal {
public:
    koRenderModelDecal();

    static koRenderModelDecal* Alloc();
    // Deletes this record only, not the ones chained after it.
    static void Free(koRenderModelDecal* decal);

    // False (with a message) unless the winding has four points.
    static bool CreateProjectionInfo(decalProjectionInfo_s& info, const koFixedWinding& winding,
                                     const koVec3& projectionOrigin, bool parallel, float fadeDepth,
                                     const koMaterial* material, int startTime);
    static void GlobalProjectionInfoToLocal(decalProjectionInfo_s& localInfo,
                                            const decalProjectionInfo_s& info, const koVec3& origin,
                                            const koMat3& axis);

    // Called on the head of a chain.
    void CreateDecal(const koRenderModel* model, const decalProjectionInfo_s& localInfo);
    void AddDepthFadedWinding(const koWinding& w, const koMaterial* decalMaterial,
                              const koPlane fadePlanes[2], float fadeDepth, int startTime);
    void AddWinding(const koWinding& w, const koMaterial* decalMaterial, const koPlane fadePlanes[2],
                    float fadeDepth, int startTime);

    // Returns the new head of the chain, null when nothing is left.
    static koRenderModelDecal* RemoveFadedDecals(koRenderModelDecal* decals, int time);

    // Adds the decal to the view as a surface of the entity space, faded by
    // the view's time; nothing without a view.
    void AddDecalDrawSurf(const viewDef_s* view, viewEntity_s* space);

    // Decals are not kept in render demos.
    void ReadFromDemoFile(koDemoFile*) {}
    void WriteToDemoFile(koDemoFile*) const {}

    koRenderModelDecal* Next() const { return next; }

    const koMaterial* material;
    srfTriangles_s tri;
    koDrawVert verts[MAX_DECAL_VERTS];
    float vertDepthFade[MAX_DECAL_VERTS];
    float vertStartTime[MAX_DECAL_VERTS];
    int indexes[MAX_DECAL_INDEXES];
    int indexStartTime[MAX_DECAL_INDEXES];
    koRenderModelDecal* next;
};

#endif
