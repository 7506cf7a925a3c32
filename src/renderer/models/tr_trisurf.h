#ifndef TW_RENDERER_TR_TRISURF_H
#define TW_RENDERER_TR_TRISURF_H

// The triangle surface every renderable mesh is held in, its companion
// records, and the operations that allocate, clean up, derive and reorder it.
// Every surface and every array of one comes from the pools of tr_trisurf.cpp.

#include <cstddef>

#include "library/geometry/Bounds.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"
#include "library/simd/Simd.h"

class koCmdArgs;
struct frameData_t;
struct vertCache_s;

// The silhouette edge record is the SIMD processor's shadow-volume record.
typedef silEdge_s silEdge_t;

// One shadow volume vertex: a homogeneous position.
struct shadowCache_s {
    koVec4 xyz;
};
static_assert(sizeof(shadowCache_s) == 16, "shadowCache_s layout");

struct srfTriangles_s {
    koBounds bounds;
    int drawnViewCount;
    bool deriveNormals;
    bool tangentsValid;
    bool facePlanesValid;
    bool closedHull;
    bool usesDeformInfo;

    int numVerts;
    koDrawVert* verts;

    int numIndexes;
    int* indexes;
    int* silIndexes;

    int numMirroredVerts;
    int* mirroredVerts;

    int numDupVerts;
    int* dupVerts;  // pairs of (vertex, its silhouette representative)

    int numSilEdges;
    silEdge_t* silEdges;

    koPlane* facePlanes;
    dominantTri_s* dominantTris;

    int indexCountNoFrontCaps;
    int indexCountNoCaps;
    int capPlaneBits;
    shadowCache_s* shadowVertexes;

    srfTriangles_s* sourceSurface;  // shares its verts (and maybe indexes); not owned
    srfTriangles_s* deferredNext;

    vertCache_s* indexBlock;
    vertCache_s* vertexBlock;
    vertCache_s* lightingBlock;
    vertCache_s* shadowBlock;

    int allocatedVerts;
    int allocatedIndexes;
};
static_assert(offsetof(srfTriangles_s, bounds) == 0, "srfTriangles_s layout");
static_assert(offsetof(srfTriangles_s, drawnViewCount) == 24, "srfTriangles_s layout");
static_assert(offsetof(srfTriangles_s, numVerts) == 36, "srfTriangles_s layout");
static_assert(offsetof(srfTriangles_s, verts) == 40, "srfTriangles_s layout");
static_assert(sizeof(srfTriangles_s) == 216, "srfTriangles_s layout");

// Topology of a deforming mesh, built once and shared with the surface that
// is rebuilt every frame.
struct deformInfo_s {
    int sourceVertCount;
    int outputVertCount;
    int numMirroredVerts;
    int* mirroredVerts;
    int numIndexes;
    int* indexes;
    int* silIndexes;
    int numDupVerts;
    int* dupVerts;
    int numSilEdges;
    silEdge_t* silEdges;
    dominantTri_s* dominantTris;
};

constexpr int MAX_SIL_EDGES = 0x10000;

// Pools and module state.
void R_InitTriSurfData();
void R_ShutdownTriSurfData();
void R_PurgeTriSurfData(frameData_t* frame);
void R_ShowTriSurfMemory_f(const koCmdArgs& args);

srfTriangles_s* R_AllocStaticTriSurf();
void R_AllocStaticTriSurfVerts(srfTriangles_s* tri, int numVerts);
void R_AllocStaticTriSurfIndexes(srfTriangles_s* tri, int numIndexes);
void R_AllocStaticTriSurfShadowVerts(srfTriangles_s* tri, int numVerts);
void R_AllocStaticTriSurfPlanes(srfTriangles_s* tri, int numIndexes);
void R_ResizeStaticTriSurfVerts(srfTriangles_s* tri, int numVerts);
void R_ResizeStaticTriSurfIndexes(srfTriangles_s* tri, int numIndexes);
void R_ResizeStaticTriSurfShadowVerts(srfTriangles_s* tri, int numVerts);
void R_ReferenceStaticTriSurfVerts(srfTriangles_s* tri, const srfTriangles_s* reference);
void R_ReferenceStaticTriSurfIndexes(srfTriangles_s* tri, const srfTriangles_s* reference);
void R_FreeStaticTriSurfSilIndexes(srfTriangles_s* tri);
void R_FreeStaticTriSurfVertexCaches(srfTriangles_s* tri);
void R_FreeStaticTriSurf(srfTriangles_s* tri);
void R_ReallyFreeStaticTriSurf(srfTriangles_s* tri);
void R_FreeDeferredTriSurfs(frameData_t* frame);
int R_TriSurfMemory(const srfTriangles_s* tri);
void R_CheckStaticTriSurfMemory(const srfTriangles_s* tri);

// Clean-up and silhouettes.
void R_CleanupTriangles(srfTriangles_s* tri, bool makeNormals, bool findSilEdges, bool noSmoothing);
void R_RangeCheckIndexes(const srfTriangles_s* tri);
void R_CreateSilIndexes(srfTriangles_s* tri);
void R_RemoveDegenerateTriangles(srfTriangles_s* tri);
void R_RemoveDuplicatedTriangles(srfTriangles_s* tri);
void R_TestDegenerateTextureSpace(srfTriangles_s* tri);
void R_RemoveUnusedVerts(srfTriangles_s* tri);
void R_IdentifySilEdges(srfTriangles_s* tri, bool omitCoplanarEdges);
void R_DuplicateMirroredVertexes(srfTriangles_s* tri);
void R_CreateDupVerts(srfTriangles_s* tri);
void R_BoundTriSurf(srfTriangles_s* tri);
void R_DeriveFacePlanes(srfTriangles_s* tri);
void R_ReverseTriangles(srfTriangles_s* tri);

// Tangents, dominant triangles and deform info.
void R_DeriveTangents(srfTriangles_s* tri, bool allocFacePlanes = true);
void R_DeriveTangentsWithoutNormals(srfTriangles_s* tri);
void R_DeriveUnsmoothedTangents(srfTriangles_s* tri);
void R_BuildDominantTris(srfTriangles_s* tri);
void R_CreateVertexNormals(srfTriangles_s* tri);
deformInfo_s* R_BuildDeformInfo(int numVerts, const koDrawVert* verts, int numIndexes, const int* indexes,
                                bool useUnsmoothedTangents);
void R_FreeDeformInfo(deformInfo_s* deformInfo);
// Points a surface at the topology of its deform information (indexes,
// silhouette data, mirrored and duplicated vertexes, dominant triangles),
// which the surface then only borrows; its vertexes stay its own.
void R_UseDeformInfoTopology(srfTriangles_s* tri, const deformInfo_s* deformInfo);
int R_DeformInfoMemoryUsed(deformInfo_s* deformInfo);

// Copying and merging.
srfTriangles_s* R_CopyStaticTriSurf(const srfTriangles_s* tri);
srfTriangles_s* R_MergeTriangles(const srfTriangles_s* tri1, const srfTriangles_s* tri2);
srfTriangles_s* R_MergeSurfaceList(const srfTriangles_s** surfaces, int numSurfaces);

// Vertex cache ordering.
void R_OrderIndexes(int numIndexes, int* indexes);
int R_MeshCost(int numIndexes, const int* indexes);

// The pool statistics behind showTriSurfMemory, for tests and reports.
struct triSurfPoolStats_t {
    int baseBlockMemory;
    int freeBlockMemory;
    int numFreeBlocks;
    int numEmptyBaseBlocks;
    int numAllocs;
};
enum triSurfPool_t {
    TRIPOOL_VERTEX,
    TRIPOOL_INDEX,
    TRIPOOL_SHADOWVERTEX,
    TRIPOOL_PLANE,
    TRIPOOL_SILINDEX,
    TRIPOOL_SILEDGE,
    TRIPOOL_DOMINANTTRIS,
    TRIPOOL_MIRROREDVERT,
    TRIPOOL_DUPVERT,
    TRIPOOL_COUNT
};
triSurfPoolStats_t R_TriSurfPoolStats(triSurfPool_t pool);
int R_TriSurfRecordCount();

#endif
