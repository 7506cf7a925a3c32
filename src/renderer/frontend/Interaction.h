#ifndef TW_RENDERER_INTERACTION_H
#define TW_RENDERER_INTERACTION_H

// The meeting of one entity and one light of a render world: per model
// surface, the triangles the light reaches and the shadow volume the surface
// casts, cached until the entity, its dynamic model or the light changes.

#include <cstdint>

#include "library/geometry/Frustum.h"
#include "library/math/Plane.h"

class koCmdArgs;
class koMaterial;
class koRenderModel;
class koRenderEntityLocal;
class koRenderLightLocal;
class koScreenRect;
struct srfTriangles_s;
struct areaNumRef_s;

// Scratch data of the light culling of one surface. The arrays come from
// static renderer memory and are freed with R_FreeInteractionCullInfo.
struct srfCullInfo_t {
    uint8_t* facing;    // per triangle, 1 = faces the light; one extra byte set to 1
    uint8_t* cullBits;  // per vertex, bit i = behind light plane i; LIGHT_CULL_ALL_FRONT when none is
    koPlane modelSpaceLightPlanes[6];  // the light planes turned inward, in model space
};
static_assert(sizeof(srfCullInfo_t) == 112, "srfCullInfo_t layout");

// Every vertex of the surface lies in front of every light plane.
#define LIGHT_CULL_ALL_FRONT (reinterpret_cast<uint8_t*>(~static_cast<uintptr_t>(0)))
// Points closer than this to a light plane count as outside it.
constexpr float LIGHT_CLIP_EPSILON = 0.1f;

// Light triangles not made yet: they are made when the surface is first seen.
#define LIGHT_TRIS_DEFERRED (reinterpret_cast<srfTriangles_s*>(~static_cast<uintptr_t>(0)))

struct interactionSurface_t {
    srfTriangles_s* litTris;  // or LIGHT_TRIS_DEFERRED
    srfTriangles_s* shadowVolumeTris;
    srfTriangles_s* sourceTris;         // the model surface's own, not owned
    const koMaterial* surfaceMaterial;  // after skin and custom-material remapping
    int reserved;                       // always 0
    srfCullInfo_t cullInfo;
};
static_assert(sizeof(interactionSurface_t) == 152, "interactionSurface_t layout");

enum interactionFrustumStatus_t : int {
    FRUSTUM_UNINITIALIZED = 0,
    FRUSTUM_INVALID = 1,
    FRUSTUM_VALID = 2,
    FRUSTUM_VALIDAREAS = 3,
};

class koInteraction {
public:
    int numSurfaces;  // -1 not created yet, 0 nothing to draw
    interactionSurface_t* surfaces;
    koRenderEntityLocal* entityDef;
    koRenderLightLocal* lightDef;
    koInteraction* nextOnLight;
    koInteraction* prevOnLight;
    koInteraction* nextOnEntity;
    koInteraction* prevOnEntity;
    int frustumStatus;  // interactionFrustumStatus_t
    koFrustum frustum;  // from the light origin around the entity's reference box
    areaNumRef_s* frustumAreaList;
    int surfacesModelFrame;  // the entity's dynamicModelFrame when the surfaces were made

    koInteraction();

    static koInteraction* AllocAndLink(koRenderEntityLocal* edef, koRenderLightLocal* ldef);
    void FreeSurfaces();
    void Unlink();
    void UnlinkAndFree();
    void MakeEmpty();
    int MemoryUsed();
    void CreateInteraction(const koRenderModel* model);
    bool CullInteractionByViewFrustum(const koFrustum& viewFrustum);
    koScreenRect CalcInteractionScissorRectangle(const koFrustum& viewFrustum);
    void AddActiveInteraction();

    bool IsDeferred() const { return numSurfaces == -1; }
    bool IsEmpty() const { return numSurfaces == 0; }

private:
    bool HasShadows() const;
    bool LightVolumeBox(class koBox& box) const;
};
static_assert(sizeof(koInteraction) == 152, "koInteraction layout");

void R_CalcInteractionFacing(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                             const koRenderLightLocal* light, srfCullInfo_t& cullInfo);
void R_CalcInteractionCullBits(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                               const koRenderLightLocal* light, srfCullInfo_t& cullInfo);
srfTriangles_s* R_CreateLightTris(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                  const koRenderLightLocal* light, const koMaterial* shader,
                                  srfCullInfo_t& cullInfo);
bool R_ClipTriangleToLight(const koVec3& a, const koVec3& b, const koVec3& c, int planeBits,
                           const koPlane frustum[6]);
void R_FreeInteractionCullInfo(srfCullInfo_t& cullInfo);
void R_ShowInteractionMemory_f(const koCmdArgs& args);

// Whether a view may lie inside the shadow a box casts from a light: the box
// grown by the stretch on every side, all points in the box's space.
bool R_ViewMayBeInsideShadow(const class koBounds& bounds, float stretch, const koVec3& localLightOrigin,
                             const koVec3& localViewOrigin);

// The shadow volume builder's kinds of volume.
enum shadowGen_t : int {
    SHADOWGEN_DYNAMIC = 0,  // fast, for moving models
    SHADOWGEN_STATIC = 1,   // precisely culled, for large static geometry
    SHADOWGEN_OFFLINE = 2,  // as static, with the map compiler's occluder optimisation
};
srfTriangles_s* R_CreateShadowVolume(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                     const koRenderLightLocal* light, shadowGen_t optimize,
                                     srfCullInfo_t& cullInfo);

// An optimised volume: vertices and indexes from Mem_Alloc, freed by the
// caller; indexes are front caps, then rear caps, then silhouette quads.
struct shadowOptResult_t {
    koVec3* verts;
    int numVerts;
    int* indexes;
    int numFrontCapIndexes;
    int numRearCapIndexes;
    int numSilPlaneIndexes;
    int totalIndexes;
};

// The occluder optimisation of SHADOWGEN_OFFLINE volumes. It belongs to the
// map compiler, which sits above the renderer and hands it over at start-up
// (Dmap_Init); until then an offline volume is an error.
class koShadowOptimizer {
public:
    virtual ~koShadowOptimizer() {}
    // An optimised volume of the caster triangles given as indexes into
    // verts, projected from projectionOrigin onto projectionPlane.
    virtual shadowOptResult_t SuperOptimizeOccluders(koVec4* verts, int* indexes, int numIndexes,
                                                     koPlane projectionPlane, koVec3 projectionOrigin) = 0;
    // Checks the indexes of an optimised volume, welds its vertices and
    // removes degenerate triangles.
    virtual void CleanupOptimizedShadowTris(srfTriangles_s* tri) = 0;
};
extern koShadowOptimizer* shadowOptimizer;
// Volumes projected to infinity, for moving models: the CPU builder gives the
// volume its own shadow vertices; the vertex-program one refers to the
// source surface's pairs of vertex-program shadow vertices.
srfTriangles_s* R_CreateTurboShadowVolume(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                          const koRenderLightLocal* light, srfCullInfo_t& cullInfo);
srfTriangles_s* R_CreateVertexProgramTurboShadowVolume(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                                       const koRenderLightLocal* light, srfCullInfo_t& cullInfo);

// The matrix that projects points from a light origin onto a plane: multiply
// (x, y, z, 1) by its rows and divide by the fourth result.
void R_LightProjectionMatrix(const koVec3& origin, const koPlane& rearPlane, koVec4 mat[4]);

#endif
