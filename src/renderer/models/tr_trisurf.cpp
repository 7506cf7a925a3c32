/*
 * Allocates, frees and measures triangle surfaces and derives the extra arrays that go with their
 * vertices and indexes. R_CleanupTriangles runs the main chain, from checking indexes through
 * merging equal positions, finding edges and splitting mirrored vertices to bounds and tangents.
 * R_BuildDeformInfo runs a similar chain once and keeps the topology, which
 * R_UseDeformInfoTopology lends to surfaces. The array pools and the silhouette scratch tables are
 * shared static state. While there is a current frame, a freed surface waits in its list until
 * R_FreeDeferredTriSurfs.
 */
#include "renderer/models/tr_trisurf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/BlockAlloc.h"
#include "library/CmdArgs.h"
#include "library/DynamicBlockAlloc.h"
#include "library/HashIndex.h"
#include "library/NameHash.h"
#include "library/math/Math.h"
#include "renderer/RenderRecords.h"
#include "renderer/images/RenderAlloc.h"

// The record pool hands out surfaces in blocks of 256; the array pools carve
// best-fit arrays out of large base blocks, so no surface operation goes to
// the heap on its own.
static koBlockAlloc<srfTriangles_s, 1 << 8> srfTrianglesAllocator;

// Four of these pools hold plain int, so the compiler cannot catch an array handed back to the
// wrong one: indexes, silIndexes, mirroredVerts and dupVerts must each return to their own pool.
static koDynamicBlockAlloc<koDrawVert, 1 << 20, 1 << 10> triVertexAllocator;
static koDynamicBlockAlloc<int, 1 << 18, 1 << 10> triIndexAllocator;
static koDynamicBlockAlloc<shadowCache_s, 1 << 18, 1 << 10> triShadowVertexAllocator;
static koDynamicBlockAlloc<koPlane, 1 << 17, 1 << 10> triPlaneAllocator;
static koDynamicBlockAlloc<int, 1 << 17, 1 << 10> triSilIndexAllocator;
static koDynamicBlockAlloc<silEdge_t, 1 << 17, 1 << 10> triSilEdgeAllocator;
static koDynamicBlockAlloc<dominantTri_s, 1 << 16, 1 << 10> triDominantTrisAllocator;
static koDynamicBlockAlloc<int, 1 << 16, 1 << 10> triMirroredVertAllocator;
static koDynamicBlockAlloc<int, 1 << 16, 1 << 10> triDupVertAllocator;

// Silhouette scratch state: one table and hash for the whole module, so
// silhouette identification is not re-entrant.
static silEdge_t* silEdges;
// An edge entry still waiting for its second triangle, with how many entries
// of each direction of its vertex pair existed before it.
struct silEdgeOpen_t {
    int edge;
    int before[2];
};
// The entries of one vertex pair: direction 0 runs from the lower vertex
// number to the higher. Counting over these answers in constant time what a
// walk of one hash chain, newest entry first, counts, without that walk's
// cost on meshes of many repeated edges.
struct silEdgePair_t {
    int count[2] = {0, 0};
    // Used as stacks: the newest open entry is at the back and is matched first.
    std::vector<silEdgeOpen_t> open[2];
};
// Keyed by the vertex pair with the lower number in the upper 32 bits, so 3 to 7 and 7 to 3 meet
// in one record.
static std::unordered_map<uint64_t, silEdgePair_t, koNumberHash> silEdgePairs;
static int numSilEdges;
// Triangle count of the surface being processed. As a triangle number it is one past the last, so
// an edge entry uses it to say that it has no second triangle.
static int numPlanes;
// A surface of one triangle repeated counts every pair of its copies: that
// passes an int.
static int64_t c_duplicatedEdges;
static int64_t c_tripledEdges;

// Runs op on each of the nine array pools in their table order.
template <class OP>
static void ForEachPool(OP op) {
    // The pools are not all of one type, so op has to be generic, such as a lambda taking auto&. A
    // further pool also needs a case in R_TriSurfPoolStats and a line in the table of formats.
    op(triVertexAllocator);
    op(triIndexAllocator);
    op(triShadowVertexAllocator);
    op(triPlaneAllocator);
    op(triSilIndexAllocator);
    op(triSilEdgeAllocator);
    op(triDominantTrisAllocator);
    op(triMirroredVertAllocator);
    op(triDupVertAllocator);
}

void R_InitTriSurfData() {
    silEdges = static_cast<silEdge_t*>(R_StaticAlloc(MAX_SIL_EDGES * static_cast<int>(sizeof(silEdge_t))));
    ForEachPool([](auto& pool) { pool.Init(); });
    ForEachPool([](auto& pool) { pool.SetLockMemory(true); });
}

void R_ShutdownTriSurfData() {
    R_StaticFree(silEdges);
    silEdges = nullptr;
    // Swapping with an empty map gives the memory back, which clear() need not do for the bucket
    // array.
    std::unordered_map<uint64_t, silEdgePair_t, koNumberHash>().swap(silEdgePairs);
    srfTrianglesAllocator.Shutdown();
    ForEachPool([](auto& pool) { pool.Shutdown(); });
}

void R_PurgeTriSurfData(frameData_t* frame) {
    // The deferred surfaces go first, because their arrays may be all that keeps a base block from
    // being empty.
    R_FreeDeferredTriSurfs(frame);
    ForEachPool([](auto& pool) { pool.FreeEmptyBaseBlocks(); });
}

template <class POOL>
static triSurfPoolStats_t PoolStats(const POOL& pool) {
    triSurfPoolStats_t stats;
    stats.baseBlockMemory = pool.GetBaseBlockMemory();
    stats.freeBlockMemory = pool.GetFreeBlockMemory();
    stats.numFreeBlocks = pool.GetNumFreeBlocks();
    stats.numEmptyBaseBlocks = pool.GetNumEmptyBaseBlocks();
    stats.numAllocs = pool.GetNumAllocs();
    return stats;
}

triSurfPoolStats_t R_TriSurfPoolStats(triSurfPool_t pool) {
    switch (pool) {
        case TRIPOOL_VERTEX:
            return PoolStats(triVertexAllocator);
        case TRIPOOL_INDEX:
            return PoolStats(triIndexAllocator);
        case TRIPOOL_SHADOWVERTEX:
            return PoolStats(triShadowVertexAllocator);
        case TRIPOOL_PLANE:
            return PoolStats(triPlaneAllocator);
        case TRIPOOL_SILINDEX:
            return PoolStats(triSilIndexAllocator);
        case TRIPOOL_SILEDGE:
            return PoolStats(triSilEdgeAllocator);
        case TRIPOOL_DOMINANTTRIS:
            return PoolStats(triDominantTrisAllocator);
        case TRIPOOL_MIRROREDVERT:
            return PoolStats(triMirroredVertAllocator);
        case TRIPOOL_DUPVERT:
        default:
            return PoolStats(triDupVertAllocator);
    }
}

int R_TriSurfRecordCount() {
    return srfTrianglesAllocator.GetAllocCount();
}

void R_ShowTriSurfMemory_f(const koCmdArgs&) {
    // Indexed by triSurfPool_t, so the lines must stay in the order of the enum's values.
    static const char* const formats[TRIPOOL_COUNT] = {
        "%6d kB vertex memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB index memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB shadow vert memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB tri plane memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB sil index memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB sil edge memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB dominant tri memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB mirror vert memory (%d kB free in %d blocks, %d empty base blocks)\n",
        "%6d kB dup vert memory (%d kB free in %d blocks, %d empty base blocks)\n",
    };
    const int recordBytes = srfTrianglesAllocator.GetAllocCount() * static_cast<int>(sizeof(srfTriangles_s));
    common->Printf("%6d kB in %d triangle surfaces\n", recordBytes >> 10,
                   srfTrianglesAllocator.GetAllocCount());
    // Summed in bytes and shifted to kB only at the end: two pools of 1536 bytes each print as 1
    // kB, yet add 3 kB to the total.
    int total = recordBytes;
    for (int i = 0; i < TRIPOOL_COUNT; i++) {
        const triSurfPoolStats_t stats = R_TriSurfPoolStats(static_cast<triSurfPool_t>(i));
        common->Printf(formats[i], stats.baseBlockMemory >> 10, stats.freeBlockMemory >> 10,
                       stats.numFreeBlocks, stats.numEmptyBaseBlocks);
        total += stats.baseBlockMemory;
    }
    common->Printf("%6d kB total triangle memory\n", total >> 10);
}

// The free and resize functions tell by null pointers which arrays exist, so a record has to start
// out zeroed.
srfTriangles_s* R_AllocStaticTriSurf() {
    srfTriangles_s* tri = srfTrianglesAllocator.Alloc();
    memset(static_cast<void*>(tri), 0, sizeof(*tri));
    return tri;
}

// Overwrites tri->verts without freeing it, so the surface must not own vertices yet. Only the
// capacity is recorded; numVerts is left for the caller to set.
void R_AllocStaticTriSurfVerts(srfTriangles_s* tri, int numVerts) {
    tri->verts = triVertexAllocator.Alloc(numVerts);
    tri->allocatedVerts = numVerts;
}

void R_AllocStaticTriSurfIndexes(srfTriangles_s* tri, int numIndexes) {
    tri->indexes = triIndexAllocator.Alloc(numIndexes);
    tri->allocatedIndexes = numIndexes;
}

void R_AllocStaticTriSurfShadowVerts(srfTriangles_s* tri, int numVerts) {
    tri->shadowVertexes = triShadowVertexAllocator.Alloc(numVerts);
}

// Unlike the vertex and index versions, this releases the earlier array first. The argument counts
// indexes: 12 give 4 planes, and fewer than 3 leave facePlanes null, so callers test the pointer.
void R_AllocStaticTriSurfPlanes(srfTriangles_s* tri, int numIndexes) {
    if (tri->facePlanes) {
        triPlaneAllocator.Free(tri->facePlanes);
    }
    tri->facePlanes = numIndexes >= 3 ? triPlaneAllocator.Alloc(numIndexes / 3) : nullptr;
}

// No array yet means a new one, a count of zero or less frees the array and gives null, and
// otherwise the pool resizes it. The result may be another address, so pointers into the old array
// must not be kept.
template <class T, class POOL>
static T* ResizeArray(POOL& pool, T* array, int num) {
    if (!array) {
        return pool.Alloc(num);
    }
    if (num <= 0) {
        pool.Free(array);
        return nullptr;
    }
    return pool.Resize(array, num);
}

void R_ResizeStaticTriSurfVerts(srfTriangles_s* tri, int numVerts) {
    tri->verts = ResizeArray(triVertexAllocator, tri->verts, numVerts);
    tri->allocatedVerts = numVerts;
}

void R_ResizeStaticTriSurfIndexes(srfTriangles_s* tri, int numIndexes) {
    tri->indexes = ResizeArray(triIndexAllocator, tri->indexes, numIndexes);
    tri->allocatedIndexes = numIndexes;
}

void R_ResizeStaticTriSurfShadowVerts(srfTriangles_s* tri, int numVerts) {
    tri->shadowVertexes = ResizeArray(triShadowVertexAllocator, tri->shadowVertexes, numVerts);
}

// Shares the array without copying it. R_ReallyFreeStaticTriSurf recognises a borrowed array only
// by comparing it with the one in sourceSurface, so that field has to lead to the owner, or both
// surfaces would free the same memory.
void R_ReferenceStaticTriSurfVerts(srfTriangles_s* tri, const srfTriangles_s* reference) {
    tri->verts = reference->verts;
    tri->allocatedVerts = reference->allocatedVerts;
}

void R_ReferenceStaticTriSurfIndexes(srfTriangles_s* tri, const srfTriangles_s* reference) {
    tri->indexes = reference->indexes;
    tri->allocatedIndexes = reference->allocatedIndexes;
}

void R_FreeStaticTriSurfSilIndexes(srfTriangles_s* tri) {
    if (tri->silIndexes) {
        triSilIndexAllocator.Free(tri->silIndexes);
    }
    tri->silIndexes = nullptr;
}

void R_FreeStaticTriSurfVertexCaches(srfTriangles_s* tri) {
    if (tri->sourceSurface) {
        R_FreeVertexCacheBlock(tri->lightingBlock);
        tri->lightingBlock = nullptr;
    } else {
        R_FreeVertexCacheBlock(tri->vertexBlock);
        tri->vertexBlock = nullptr;
    }
    if (tri->indexBlock) {
        R_FreeVertexCacheBlock(tri->indexBlock);
        tri->indexBlock = nullptr;
    }
    // a shadow volume without vertices of its own draws from another
    // surface's block
    if (tri->shadowBlock && (tri->shadowVertexes || tri->verts)) {
        R_FreeVertexCacheBlock(tri->shadowBlock);
        tri->shadowBlock = nullptr;
    }
}

// Frees at once, without waiting for the frame. The source surface is read to tell borrowed arrays
// from owned ones, so it must still exist when the surfaces that borrow from it are freed.
void R_ReallyFreeStaticTriSurf(srfTriangles_s* tri) {
    if (!tri) {
        return;
    }
    // Comes before the arrays and the record are freed, since it reads sourceSurface,
    // shadowVertexes and verts to decide which blocks to release.
    R_FreeStaticTriSurfVertexCaches(tri);

    if (tri->verts && (!tri->sourceSurface || tri->verts != tri->sourceSurface->verts)) {
        triVertexAllocator.Free(tri->verts);
    }
    // With usesDeformInfo set, these six arrays belong to a deformInfo_s that other surfaces may
    // share, and R_FreeDeformInfo releases them.
    if (!tri->usesDeformInfo) {
        if (tri->indexes && (!tri->sourceSurface || tri->indexes != tri->sourceSurface->indexes)) {
            triIndexAllocator.Free(tri->indexes);
        }
        if (tri->silIndexes) {
            triSilIndexAllocator.Free(tri->silIndexes);
        }
        if (tri->silEdges) {
            triSilEdgeAllocator.Free(tri->silEdges);
        }
        if (tri->dominantTris) {
            triDominantTrisAllocator.Free(tri->dominantTris);
        }
        if (tri->mirroredVerts) {
            triMirroredVertAllocator.Free(tri->mirroredVerts);
        }
        if (tri->dupVerts) {
            triDupVertAllocator.Free(tri->dupVerts);
        }
    }
    if (tri->facePlanes) {
        triPlaneAllocator.Free(tri->facePlanes);
    }
    if (tri->shadowVertexes) {
        triShadowVertexAllocator.Free(tri->shadowVertexes);
    }
    srfTrianglesAllocator.Free(tri);
}

// Queues the surface on the current frame, so that it stays readable until R_FreeDeferredTriSurfs
// handles that frame. Without a frame it is freed immediately.
void R_FreeStaticTriSurf(srfTriangles_s* tri) {
    if (!tri) {
        return;
    }
    // A link means that the surface is already in the list; queueing it again would break the
    // chain.
    if (tri->deferredNext) {
        common->Error("R_FreeStaticTriSurf: freed a freed triangle");
    }
    if (!frameData) {
        R_ReallyFreeStaticTriSurf(tri);
        return;
    }
    tri->deferredNext = nullptr;
    // Appended at the tail, so surfaces are freed in the order in which they were given up. One
    // that borrows arrays therefore has to be given up before its source.
    if (frameData->lastDeferredFreeTriSurf) {
        frameData->lastDeferredFreeTriSurf->deferredNext = tri;
    } else {
        frameData->firstDeferredFreeTriSurf = tri;
    }
    frameData->lastDeferredFreeTriSurf = tri;
}

void R_FreeDeferredTriSurfs(frameData_t* frame) {
    if (!frame) {
        return;
    }
    srfTriangles_s* next;
    for (srfTriangles_s* tri = frame->firstDeferredFreeTriSurf; tri; tri = next) {
        // Read before the free, because the link lives in the record that is about to return to
        // the pool.
        next = tri->deferredNext;
        R_ReallyFreeStaticTriSurf(tri);
    }
    frame->firstDeferredFreeTriSurf = nullptr;
    frame->lastDeferredFreeTriSurf = nullptr;
}

// Works from the counts in use, not the allocated sizes. Vertices and indexes shared with the
// source surface are left out, so they are not counted twice.
int R_TriSurfMemory(const srfTriangles_s* tri) {
    // interactions mark light surfaces not built yet with all bits set
    if (!tri || tri == reinterpret_cast<const srfTriangles_s*>(~static_cast<uintptr_t>(0))) {
        return 0;
    }
    int total = 0;
    if (tri->shadowVertexes) {
        total += tri->numVerts * static_cast<int>(sizeof(shadowCache_s));
    } else if (tri->verts && (!tri->sourceSurface || tri->verts != tri->sourceSurface->verts)) {
        total += tri->numVerts * static_cast<int>(sizeof(koDrawVert));
    }
    if (tri->facePlanes) {
        total += tri->numIndexes / 3 * static_cast<int>(sizeof(koPlane));
    }
    if (tri->indexes && (!tri->sourceSurface || tri->indexes != tri->sourceSurface->indexes)) {
        total += tri->numIndexes * 4;
    }
    if (tri->silIndexes) {
        total += tri->numIndexes * 4;
    }
    if (tri->silEdges) {
        total += tri->numSilEdges * static_cast<int>(sizeof(silEdge_t));
    }
    if (tri->dominantTris) {
        total += tri->numVerts * static_cast<int>(sizeof(dominantTri_s));
    }
    if (tri->mirroredVerts) {
        total += tri->numMirroredVerts * 4;
    }
    if (tri->dupVerts) {
        total += tri->numDupVerts * 4;
    }
    total += static_cast<int>(sizeof(*tri));
    return total;
}

void R_CheckStaticTriSurfMemory(const srfTriangles_s*) {}

/*
================================================================
Clean-up and silhouettes
================================================================
*/

void R_RangeCheckIndexes(const srfTriangles_s* tri) {
    // Later steps use the indexes as subscripts without checks of their own, so this has to pass
    // before R_CreateSilIndexes and what follows it.
    if (tri->numIndexes < 0) {
        common->Error("R_RangeCheckIndexes: numIndexes < 0");
    }
    if (tri->numVerts < 0) {
        common->Error("R_RangeCheckIndexes: numVerts < 0");
    }
    if (tri->numIndexes % 3) {
        common->Error("R_RangeCheckIndexes: numIndexes %% 3");
    }
    for (int i = 0; i < tri->numIndexes; i++) {
        if (tri->indexes[i] < 0 || tri->indexes[i] >= tri->numVerts) {
            common->Error("R_RangeCheckIndexes: index out of range");
        }
    }
}

// A hash of the exact coordinates: positions that compare equal share it
// (-0 is folded onto 0). Mixing all bits keeps the chains short on meshes
// whose coordinates sum to few distinct values, such as grids.
static int PositionHashKey(const koVec3& v) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < 3; i++) {
        const float c = v[i] == 0.0f ? 0.0f : v[i];
        uint32_t bits;
        memcpy(&bits, &c, sizeof(bits));
        h = (h ^ bits) * 16777619u;
        h ^= h >> 15;
    }
    return static_cast<int>(h & 0x7fffffff);
}

// Gives each index the number of the first vertex with exactly the same position, so triangles
// that differ only in normals or texture coordinates still share edges. Positions P, Q, P give the
// remap 0, 1, 0, and the indexes 2, 1 become 0, 1.
void R_CreateSilIndexes(srfTriangles_s* tri) {
    R_FreeStaticTriSurfSilIndexes(tri);

    int* remap = static_cast<int*>(R_ClearedStaticAlloc(tri->numVerts * static_cast<int>(sizeof(int))));

    if (r_useSilRemap.GetBool()) {
        // one bucket per vertex or so, and never fewer than 1024
        int hashSize = 1024;
        while (hashSize < tri->numVerts && hashSize < (1 << 20)) {
            hashSize <<= 1;
        }
        koHashIndex hash(hashSize, tri->numVerts > 0 ? tri->numVerts : 1);
        for (int i = 0; i < tri->numVerts; i++) {
            const koVec3& v = tri->verts[i].position;
            const int key = PositionHashKey(v);
            int j;
            for (j = hash.First(key); j >= 0; j = hash.Next(j)) {
                const koVec3& w = tri->verts[j].position;
                // Different positions can share a key, so the coordinates decide. A NaN equals
                // nothing, so such a vertex keeps its own number.
                if (w.x == v.x && w.y == v.y && w.z == v.z) {
                    break;
                }
            }
            if (j >= 0) {
                remap[i] = j;
            } else {
                remap[i] = i;
                // Only the first vertex of each position enters the hash, so later ones map
                // straight to it.
                hash.Add(key, i);
            }
        }
        hash.Free();
    } else {
        for (int i = 0; i < tri->numVerts; i++) {
            remap[i] = i;
        }
    }

    tri->silIndexes = triSilIndexAllocator.Alloc(tri->numIndexes);
    for (int i = 0; i < tri->numIndexes; i++) {
        tri->silIndexes[i] = remap[tri->indexes[i]];
    }
    R_StaticFree(remap);
}

// Closes the gap in both index arrays so that they stay parallel. With 12 indexes and first at 3,
// the 6 values from position 6 on move down to 3.
static void RemoveTriangle(srfTriangles_s* tri, int first) {
    const int rest = tri->numIndexes - first - 3;
    memmove(tri->indexes + first, tri->indexes + first + 3, rest * sizeof(int));
    if (tri->silIndexes) {
        memmove(tri->silIndexes + first, tri->silIndexes + first + 3, rest * sizeof(int));
    }
    tri->numIndexes -= 3;
}

// One pass that keeps the others in order: removing each one as it was found
// moved the rest of the list every time, so a model of many degenerate
// triangles cost their count squared.
void R_RemoveDegenerateTriangles(srfTriangles_s* tri) {
    // Judged on silIndexes, which must exist: two vertices at one position make a triangle
    // degenerate even if their own numbers differ. Triangle numbers shift, so edges and planes
    // have to be derived afterwards.
    int removed = 0;
    int kept = 0;
    int i = 0;
    for (; i + 2 < tri->numIndexes; i += 3) {
        const int a = tri->silIndexes[i];
        const int b = tri->silIndexes[i + 1];
        const int c = tri->silIndexes[i + 2];
        if (a == b || a == c || b == c) {
            removed++;
            continue;
        }
        // A kept triangle moves down by at least one whole triangle, so source and target cannot
        // overlap: with the second of three dropped, the indexes at 6 go to 3.
        if (kept != i) {
            memcpy(tri->indexes + kept, tri->indexes + i, 3 * sizeof(int));
            memcpy(tri->silIndexes + kept, tri->silIndexes + i, 3 * sizeof(int));
        }
        kept += 3;
    }
    if (removed) {
        for (; i < tri->numIndexes; i++, kept++) {
            tri->indexes[kept] = tri->indexes[i];
            tri->silIndexes[kept] = tri->silIndexes[i];
        }
        tri->numIndexes = kept;
        common->Printf("removed %i degenerate triangles\n", removed);
    }
}

// Compares each triangle with the later ones in its three rotations. The order 0, 1, 2 matches 1,
// 2, 0 but not 0, 2, 1, so a triangle facing the other way is kept. It needs silIndexes, and the
// work grows with the square of the triangle count.
void R_RemoveDuplicatedTriangles(srfTriangles_s* tri) {
    int removed = 0;
    for (int i = 0; i < tri->numIndexes; i += 3) {
        for (int r = 0; r < 3; r++) {
            const int a = tri->silIndexes[i + r];
            const int b = tri->silIndexes[i + (r + 1) % 3];
            const int c = tri->silIndexes[i + (r + 2) % 3];
            for (int j = i + 3; j < tri->numIndexes;) {
                if (tri->silIndexes[j] == a && tri->silIndexes[j + 1] == b && tri->silIndexes[j + 2] == c) {
                    // The next triangle now sits at j, so j does not advance.
                    RemoveTriangle(tri, j);
                    removed++;
                } else {
                    j += 3;
                }
            }
        }
    }
    if (removed) {
        common->Printf("removed %i duplicated triangles\n", removed);
    }
}

void R_TestDegenerateTextureSpace(srfTriangles_s*) {}

// Packs the vertices still in use and renumbers both index arrays. Duplicate lists, mirrored
// lists, silhouette edges and dominant triangles also hold vertex numbers but are not renumbered,
// so they have to be built afterwards.
void R_RemoveUnusedVerts(srfTriangles_s* tri) {
    int* mark = static_cast<int*>(R_ClearedStaticAlloc(tri->numVerts * static_cast<int>(sizeof(int))));
    // an index outside the vertices would mark memory past the table
    for (int i = 0; i < tri->numIndexes; i++) {
        const int index = tri->indexes[i];
        if (index < 0 || index >= tri->numVerts) {
            // The error leaves the function, so the table has to be freed first.
            R_StaticFree(mark);
            common->Error("R_RemoveUnusedVerts: bad index");
        }
        mark[index] = 1;
        if (tri->silIndexes) {
            const int silIndex = tri->silIndexes[i];
            if (silIndex < 0 || silIndex >= tri->numVerts) {
                R_StaticFree(mark);
                common->Error("R_RemoveUnusedVerts: bad index");
            }
            mark[silIndex] = 1;
        }
    }
    int used = 0;
    for (int i = 0; i < tri->numVerts; i++) {
        if (mark[i]) {
            // New numbers start at 1, so that 0 keeps meaning unused. With vertices 0, 2 and 3 in
            // use out of four, the marks become 1, 0, 2, 3 and index 2 turns into 1.
            mark[i] = ++used;
        }
    }
    if (used != tri->numVerts) {
        for (int i = 0; i < tri->numIndexes; i++) {
            tri->indexes[i] = mark[tri->indexes[i]] - 1;
            if (tri->silIndexes) {
                tri->silIndexes[i] = mark[tri->silIndexes[i]] - 1;
            }
        }
        for (int i = 0; i < tri->numVerts; i++) {
            if (mark[i]) {
                // A new number is never above the old one, so going upward overwrites only
                // vertices already moved or dropped.
                tri->verts[mark[i] - 1] = tri->verts[i];
            }
        }
        tri->numVerts = used;
    }
    R_StaticFree(mark);
}

// Records one directed edge of a triangle: it either completes an open entry that runs the
// opposite way or starts a new one. For triangles 0, 1, 2 and 2, 1, 3 the edge 1 to 2 opens with
// triangle 0, and 2 to 1 completes it with triangle 1.
static void DefineEdge(int v1, int v2, int planeNum) {
    // Both ends at one position make no edge. This can occur because R_BuildDeformInfo keeps
    // degenerate triangles.
    if (v1 == v2) {
        return;
    }
    const int low = v1 < v2 ? v1 : v2;
    const int high = v1 < v2 ? v2 : v1;
    silEdgePair_t& pair =
        silEdgePairs[(static_cast<uint64_t>(static_cast<uint32_t>(low)) << 32) | static_cast<uint32_t>(high)];
    const int dir = v1 < v2 ? 0 : 1;
    const int rev = 1 - dir;
    // Walking the entries newest first: every entry of the same direction is
    // a duplicated direction, every closed entry of the other a tripled edge,
    // until the newest open entry of the other direction takes this triangle.
    if (!pair.open[rev].empty()) {
        const silEdgeOpen_t partner = pair.open[rev].back();
        pair.open[rev].pop_back();
        // The counts now, less those the partner stored, give the entries made since. In its own
        // direction the partner itself is one of them, hence the minus 1.
        c_duplicatedEdges += pair.count[dir] - partner.before[dir];
        c_tripledEdges += pair.count[rev] - partner.before[rev] - 1;
        silEdges[partner.edge].triangle2 = planeNum;
        return;
    }
    // Nothing is open to match, so each earlier entry counts. Once 0 to 1 and 1 to 0 have closed
    // an entry, a third triangle with 1 to 0 adds one tripled edge and opens a new entry.
    c_duplicatedEdges += pair.count[dir];
    c_tripledEdges += pair.count[rev];
    // A full table drops the edge before pair.count changes, so those counts keep matching the
    // entries that exist.
    if (numSilEdges == MAX_SIL_EDGES) {
        common->DWarning("MAX_SIL_EDGES");
        return;
    }
    pair.open[dir].push_back({numSilEdges, {pair.count[0], pair.count[1]}});
    pair.count[dir]++;
    silEdges[numSilEdges].triangle1 = planeNum;
    silEdges[numSilEdges].triangle2 = numPlanes;
    silEdges[numSilEdges].vertex1 = v1;
    silEdges[numSilEdges].vertex2 = v2;
    numSilEdges++;
}

// Fills the scratch table through DefineEdge, then copies the result into an array of the surface.
// silIndexes must exist and the triangle list must be final, because entries hold triangle
// numbers. A surface without edges counts as closed.
void R_IdentifySilEdges(srfTriangles_s* tri, bool) {
    // the scratch table exists between start-up and shut-down; a caller
    // outside that window gets one for the call's duration
    const bool ownTable = silEdges == nullptr;
    if (ownTable) {
        silEdges =
            static_cast<silEdge_t*>(R_StaticAlloc(MAX_SIL_EDGES * static_cast<int>(sizeof(silEdge_t))));
    }
    numSilEdges = 0;
    silEdgePairs.clear();
    c_duplicatedEdges = 0;
    c_tripledEdges = 0;
    numPlanes = tri->numIndexes / 3;

    for (int i = 0; i < tri->numIndexes; i += 3) {
        const int a = tri->silIndexes[i];
        const int b = tri->silIndexes[i + 1];
        const int c = tri->silIndexes[i + 2];
        DefineEdge(a, b, i / 3);
        DefineEdge(b, c, i / 3);
        DefineEdge(c, a, i / 3);
    }
    if (c_duplicatedEdges || c_tripledEdges) {
        common->DWarning("%lld duplicated edge directions, %lld tripled edges",
                         static_cast<long long>(c_duplicatedEdges), static_cast<long long>(c_tripledEdges));
    }

    // Sorting moves the entries, so the edge positions kept in silEdgePairs no longer fit; they
    // are cleared before the next surface.
    std::sort(silEdges, silEdges + numSilEdges, [](const silEdge_t& a, const silEdge_t& b) {
        if (a.triangle1 != b.triangle1) {
            return a.triangle1 < b.triangle1;
        }
        return a.triangle2 < b.triangle2;
    });

    tri->closedHull = true;
    for (int i = 0; i < numSilEdges; i++) {
        if (silEdges[i].triangle2 == numPlanes) {
            tri->closedHull = false;
            break;
        }
    }

    tri->silEdges = triSilEdgeAllocator.Alloc(numSilEdges);
    tri->numSilEdges = numSilEdges;
    if (numSilEdges) {
        memcpy(tri->silEdges, silEdges, numSilEdges * sizeof(silEdge_t));
    }
    if (ownTable) {
        R_StaticFree(silEdges);
        silEdges = nullptr;
    }
}

// True when the triangle's texture space is mirrored (a negative or
// undefined area).
static bool FaceNegativePolarity(const srfTriangles_s* tri, int firstIndex) {
    const koDrawVert& a = tri->verts[tri->indexes[firstIndex]];
    const koDrawVert& b = tri->verts[tri->indexes[firstIndex + 1]];
    const koDrawVert& c = tri->verts[tri->indexes[firstIndex + 2]];
    // Corners (0,0), (1,0), (0,1) give 1, which is positive; with the last two swapped the result
    // is -1. The negated comparison below makes NaN count as mirrored.
    const float area = (b.texCoord[0] - a.texCoord[0]) * (c.texCoord[1] - a.texCoord[1]) -
                       (b.texCoord[1] - a.texCoord[1]) * (c.texCoord[0] - a.texCoord[0]);
    return !(area >= 0.0f);
}

// Splits each vertex used by both plain and mirrored triangles. Copies go after the existing
// vertices, and mirroredVerts names their originals: with 100 vertices, of which 7 and 20 are
// shared, 100 copies 7 and 101 copies 20. silIndexes are not changed.
void R_DuplicateMirroredVertexes(srfTriangles_s* tri) {
    struct tangentVert_t {
        bool polarityUsed[2];
        int negativeRemap;
    };
    std::vector<tangentVert_t> tverts(static_cast<size_t>(tri->numVerts > 0 ? tri->numVerts : 0),
                                      tangentVert_t{{false, false}, 0});

    for (int i = 0; i < tri->numIndexes; i += 3) {
        const int polarity = FaceNegativePolarity(tri, i) ? 1 : 0;
        for (int j = 0; j < 3; j++) {
            tverts[tri->indexes[i + j]].polarityUsed[polarity] = true;
        }
    }

    int totalVerts = tri->numVerts;
    for (int i = 0; i < tri->numVerts; i++) {
        if (tverts[i].polarityUsed[0] && tverts[i].polarityUsed[1]) {
            tverts[i].negativeRemap = totalVerts++;
        }
    }
    tri->numMirroredVerts = totalVerts - tri->numVerts;
    if (tri->numMirroredVerts == 0) {
        tri->mirroredVerts = nullptr;
        return;
    }

    tri->mirroredVerts = triMirroredVertAllocator.Alloc(tri->numMirroredVerts);
    tri->verts = ResizeArray(triVertexAllocator, tri->verts, totalVerts);

    int numMirrored = 0;
    for (int i = 0; i < tri->numVerts; i++) {
        // Zero can mean no copy, because copies are numbered from numVerts up, which is at least 1
        // here.
        if (tverts[i].negativeRemap) {
            tri->verts[tverts[i].negativeRemap] = tri->verts[i];
            tri->mirroredVerts[numMirrored++] = i;
        }
    }
    const int sourceVerts = tri->numVerts;
    tri->numVerts = totalVerts;

    for (int i = 0; i < tri->numIndexes; i++) {
        const int v = tri->indexes[i];
        // Earlier corners of the triangle may already point to copies, but those carry the same
        // texture coordinates, so the polarity comes out the same. This is why the copies are
        // filled in first.
        if (v < sourceVerts && tverts[v].negativeRemap && FaceNegativePolarity(tri, i - i % 3)) {
            tri->indexes[i] = tverts[v].negativeRemap;
        }
    }
}

// Lists pairs of a vertex and the first vertex at its position: if 2 and 5 coincide, the pair is
// 5, 2. Run after R_DuplicateMirroredVertexes it also pairs the mirrored copies, since their
// silIndexes entries were left alone. Vertices that no index uses are not listed.
void R_CreateDupVerts(srfTriangles_s* tri) {
    std::vector<int> remap(static_cast<size_t>(tri->numVerts > 0 ? tri->numVerts : 0));
    for (int i = 0; i < tri->numVerts; i++) {
        remap[i] = i;
    }
    for (int i = 0; i < tri->numIndexes; i++) {
        remap[tri->indexes[i]] = tri->silIndexes[i];
    }
    std::vector<int> pairs;
    for (int i = 0; i < tri->numVerts; i++) {
        if (remap[i] != i) {
            pairs.push_back(i);
            pairs.push_back(remap[i]);
        }
    }
    tri->numDupVerts = static_cast<int>(pairs.size() / 2);
    tri->dupVerts = triDupVertAllocator.Alloc(tri->numDupVerts * 2);
    if (tri->numDupVerts) {
        memcpy(tri->dupVerts, pairs.data(), pairs.size() * sizeof(int));
    }
}

void R_BoundTriSurf(srfTriangles_s* tri) {
    SIMDProcessor->MinMax(tri->bounds[0], tri->bounds[1], tri->verts, tri->numVerts);
}

void R_DeriveFacePlanes(srfTriangles_s* tri) {
    // An existing array is reused without a size check, so it must have room for numIndexes / 3
    // planes. The planes are recomputed on each call, whatever facePlanesValid says.
    if (!tri->facePlanes) {
        R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
    }
    if (tri->facePlanes) {
        SIMDProcessor->DeriveTriPlanes(tri->facePlanes, tri->verts, tri->numVerts, tri->indexes,
                                       tri->numIndexes);
    }
    tri->facePlanesValid = true;
}

// Negates the normals and reverses the winding by swapping two corners, so 0, 1, 2 becomes 1, 0,
// 2. silIndexes, edges, planes and tangents are not adjusted, so they have to be derived
// afterwards.
void R_ReverseTriangles(srfTriangles_s* tri) {
    for (int i = 0; i < tri->numVerts; i++) {
        tri->verts[i].normal = vec3_origin - tri->verts[i].normal;
    }
    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        std::swap(tri->indexes[i], tri->indexes[i + 1]);
    }
}

// The order matters: the range check guards all later subscripts, degenerate triangles go before
// edges take triangle numbers, and mirrored copies exist before the duplicate list that pairs
// them. Tangents then come from dominant triangles without smoothing, with new normals if
// makeNormals is set, or else from the normals already there.
void R_CleanupTriangles(srfTriangles_s* tri, bool makeNormals, bool findSilEdges, bool noSmoothing) {
    R_RangeCheckIndexes(tri);
    R_CreateSilIndexes(tri);
    R_RemoveDegenerateTriangles(tri);
    if (findSilEdges) {
        R_IdentifySilEdges(tri, true);
    }
    R_DuplicateMirroredVertexes(tri);
    R_CreateDupVerts(tri);
    R_BoundTriSurf(tri);

    if (noSmoothing) {
        R_BuildDominantTris(tri);
        if (!tri->tangentsValid) {
            SIMDProcessor->DeriveUnsmoothedTangents(tri->verts, tri->dominantTris, tri->numVerts);
            tri->tangentsValid = true;
        }
    } else if (makeNormals) {
        R_DeriveTangents(tri, true);
    } else {
        R_DeriveFacePlanes(tri);
        R_DeriveTangentsWithoutNormals(tri);
    }
}

/*
================================================================
Tangents, dominant triangles and deform info
================================================================
*/

void R_DeriveTangents(srfTriangles_s* tri, bool allocFacePlanes) {
    // A surface with dominant triangles takes the unsmoothed path, and allocFacePlanes is then
    // ignored.
    if (tri->dominantTris) {
        R_DeriveUnsmoothedTangents(tri);
        return;
    }
    // Whoever moves vertices has to clear tangentsValid, or the old tangents stay.
    if (tri->tangentsValid) {
        return;
    }
    frontEndCounters.tangentIndexes += tri->numIndexes;

    koPlane* planes = tri->facePlanes;
    if (!planes && allocFacePlanes) {
        R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
        planes = tri->facePlanes;
    }
    // scratch planes sized by the mesh live on the heap, never the stack
    std::vector<koPlane> scratch;
    if (!planes) {
        // One extra plane keeps the vector from being empty, so the pointer is not null even with
        // no triangles.
        scratch.resize(static_cast<size_t>(tri->numIndexes / 3 + 1));
        planes = scratch.data();
    }
    SIMDProcessor->DeriveTangents(planes, tri->verts, tri->numVerts, tri->indexes, tri->numIndexes);

    // vertices of one position share their smoothed normal
    for (int i = 0; i < tri->numDupVerts; i++) {
        tri->verts[tri->dupVerts[i * 2 + 0]].normal += tri->verts[tri->dupVerts[i * 2 + 1]].normal;
    }
    for (int i = 0; i < tri->numDupVerts; i++) {
        tri->verts[tri->dupVerts[i * 2 + 1]].normal = tri->verts[tri->dupVerts[i * 2 + 0]].normal;
    }

    SIMDProcessor->NormalizeTangents(tri->verts, tri->numVerts);
    tri->tangentsValid = true;
    tri->facePlanesValid = true;
}

// Unit length unless the vector is exactly zero.
static void NormalizeUnlessZero(koVec3& v) {
    const float lengthSqr = v.x * v.x + v.y * v.y + v.z * v.z;
    if (lengthSqr != 0.0f) {
        v *= koMath::InvSqrt(lengthSqr);
    }
}

// Works in three passes: one tangent pair per triangle, sums per vertex, then each sum made
// perpendicular to the vertex normal. The normals are not changed and must have unit length for
// the projection to be right. Unlike R_DeriveTangents, it recomputes even when tangentsValid is
// set.
void R_DeriveTangentsWithoutNormals(srfTriangles_s* tri) {
    struct faceTangents_t {
        koVec3 tangents[2];
        bool negativePolarity;
        bool degenerate;
    };
    std::vector<faceTangents_t> faces(static_cast<size_t>(tri->numIndexes / 3 + 1));

    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        faceTangents_t& ft = faces[i / 3];
        const koDrawVert& a = tri->verts[tri->indexes[i + 0]];
        const koDrawVert& b = tri->verts[tri->indexes[i + 1]];
        const koDrawVert& c = tri->verts[tri->indexes[i + 2]];
        const koVec3 e1 = b.position - a.position;
        const koVec3 e2 = c.position - a.position;
        const float e1s = b.texCoord[0] - a.texCoord[0];
        const float e1t = b.texCoord[1] - a.texCoord[1];
        const float e2s = c.texCoord[0] - a.texCoord[0];
        const float e2t = c.texCoord[1] - a.texCoord[1];
        const float area = e1s * e2t - e1t * e2s;
        // Without area in texture space there is no direction to solve for; zero tangents add
        // nothing to the vertex sums.
        if (std::fabs(area) < 1e-20f) {
            ft.tangents[0].Zero();
            ft.tangents[1].Zero();
            ft.degenerate = true;
            ft.negativePolarity = false;
            continue;
        }
        // The exact solution divides by the area, but as the result is normalised its sign is
        // enough. Texture edges (1,0) and (0,1) give area 1 and the tangents e1 and e2; (-1,0) and
        // (0,1) give -1, and the first becomes -e1.
        const float sign = area < 0.0f ? -1.0f : 1.0f;
        ft.negativePolarity = area < 0.0f;
        ft.degenerate = false;
        ft.tangents[0] = koVec3(sign * (e2t * e1.x - e1t * e2.x), sign * (e2t * e1.y - e1t * e2.y),
                                sign * (e2t * e1.z - e1t * e2.z));
        ft.tangents[1] = koVec3(sign * (e1s * e2.x - e2s * e1.x), sign * (e1s * e2.y - e2s * e1.y),
                                sign * (e1s * e2.z - e2s * e1.z));
        NormalizeUnlessZero(ft.tangents[0]);
        NormalizeUnlessZero(ft.tangents[1]);
    }

    for (int i = 0; i < tri->numVerts; i++) {
        tri->verts[i].tangents[0].Zero();
        tri->verts[i].tangents[1].Zero();
    }
    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        const faceTangents_t& ft = faces[i / 3];
        for (int j = 0; j < 3; j++) {
            koDrawVert& v = tri->verts[tri->indexes[i + j]];
            v.tangents[0] += ft.tangents[0];
            v.tangents[1] += ft.tangents[1];
        }
    }
    for (int i = 0; i < tri->numVerts; i++) {
        koDrawVert& v = tri->verts[i];
        for (int j = 0; j < 2; j++) {
            const float d = v.tangents[j] * v.normal;
            // Removes the part along the normal: a tangent (0.6, 0, 0.8) with normal (0, 0, 1) has
            // d = 0.8 and becomes (0.6, 0, 0), then (1, 0, 0).
            v.tangents[j] = v.tangents[j] - v.normal * d;
            NormalizeUnlessZero(v.tangents[j]);
        }
    }
    tri->tangentsValid = true;
}

void R_DeriveUnsmoothedTangents(srfTriangles_s* tri) {
    if (tri->tangentsValid) {
        return;
    }
    SIMDProcessor->DeriveUnsmoothedTangents(tri->verts, tri->dominantTris, tri->numVerts);
    tri->tangentsValid = true;
}

// Finds for each vertex the largest triangle that uses it and stores that triangle's other two
// corners with scale factors. Sorting the corners by vertex lets the main loop handle one vertex
// at a time. It has to follow R_DuplicateMirroredVertexes, which changes the indexes and the
// vertex count.
void R_BuildDominantTris(srfTriangles_s* tri) {
    struct indexSort_t {
        int vertexNum;
        int faceNum;
    };
    std::vector<indexSort_t> ind(static_cast<size_t>(tri->numIndexes > 0 ? tri->numIndexes : 0));
    for (int i = 0; i < tri->numIndexes; i++) {
        ind[i].vertexNum = tri->indexes[i];
        ind[i].faceNum = i / 3;
    }
    // Stable, so the triangles of one vertex stay in list order and the winner among equal areas
    // is well defined.
    std::stable_sort(ind.begin(), ind.end(),
                     [](const indexSort_t& a, const indexSort_t& b) { return a.vertexNum < b.vertexNum; });

    tri->dominantTris = triDominantTrisAllocator.Alloc(tri->numVerts);
    if (tri->dominantTris) {
        memset(tri->dominantTris, 0, tri->numVerts * sizeof(dominantTri_s));
    }

    for (int i = 0; i < tri->numIndexes;) {
        const int vertNum = ind[i].vertexNum;
        float maxArea = 0.0f;
        for (; i < tri->numIndexes && ind[i].vertexNum == vertNum; i++) {
            const int base = ind[i].faceNum * 3;
            const int i0 = tri->indexes[base + 0];
            const int i1 = tri->indexes[base + 1];
            const int i2 = tri->indexes[base + 2];
            const koDrawVert& a = tri->verts[i0];
            const koDrawVert& b = tri->verts[i1];
            const koDrawVert& c = tri->verts[i2];
            const koVec3 d1 = b.position - a.position;
            const koVec3 d2 = c.position - a.position;
            const koVec3 normal = d2.Cross(d1);
            const float area = koMath::Sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            // Equal areas pass, so the later triangle wins, and a vertex with only zero-area
            // triangles still gets its corners. A NaN area is skipped.
            if (!(area >= maxArea)) {
                continue;
            }
            maxArea = area;
            dominantTri_s& dt = tri->dominantTris[vertNum];
            // The corners are rotated, not reordered, which keeps the winding: in triangle 4, 7, 9
            // vertex 7 gets 9 and then 4.
            if (i0 == vertNum) {
                dt.corner2 = i1;
                dt.corner3 = i2;
            } else if (i1 == vertNum) {
                dt.corner2 = i2;
                dt.corner3 = i0;
            } else {
                dt.corner2 = i0;
                dt.corner3 = i1;
            }
            // Held to about 1000 at most, so that slivers do not divide by nearly zero.
            dt.scales[2] = area < 0.001f ? 1.0f / 0.001f : 1.0f / area;

            const float d1s = b.texCoord[0] - a.texCoord[0];
            const float d1t = b.texCoord[1] - a.texCoord[1];
            const float d2s = c.texCoord[0] - a.texCoord[0];
            const float d2t = c.texCoord[1] - a.texCoord[1];
            const float sign = d1s * d2t - d2s * d1t > 0.0f ? 1.0f : -1.0f;
            dt.scales[1] = sign;

            const koVec3 tangent(d2t * d1.x - d1t * d2.x, d2t * d1.y - d1t * d2.y, d2t * d1.z - d1t * d2.z);
            float length =
                koMath::Sqrt(tangent.x * tangent.x + tangent.y * tangent.y + tangent.z * tangent.z);
            // The negated test also catches NaN. A length of 0.5 with a sign of -1 makes scales[0]
            // -2.
            if (!(length >= 0.001f)) {
                length = 0.001f;
            }
            dt.scales[0] = sign / length;
        }
    }
}

// Sums the plane normals on the silhouette vertices, so that vertices at one position get one
// normal across texture seams, then copies the sums to the vertices the triangles use. Tangents
// and tangentsValid are left alone.
void R_CreateVertexNormals(srfTriangles_s* tri) {
    for (int i = 0; i < tri->numVerts; i++) {
        tri->verts[i].normal.Zero();
    }
    // Both are tested, because R_DeriveTangents sets the flag even when its planes were scratch
    // and facePlanes stayed null.
    if (!tri->facePlanes || !tri->facePlanesValid) {
        if (!tri->facePlanes) {
            R_AllocStaticTriSurfPlanes(tri, tri->numIndexes);
        }
        if (tri->facePlanes) {
            SIMDProcessor->DeriveTriPlanes(tri->facePlanes, tri->verts, tri->numVerts, tri->indexes,
                                           tri->numIndexes);
        }
        tri->facePlanesValid = true;
    }
    if (!tri->silIndexes) {
        R_CreateSilIndexes(tri);
    }
    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        const koVec3& normal = tri->facePlanes[i / 3].Normal();
        for (int j = 0; j < 3; j++) {
            tri->verts[tri->silIndexes[i + j]].normal += normal;
        }
    }
    for (int i = 0; i < tri->numIndexes; i++) {
        koDrawVert& v = tri->verts[tri->indexes[i]];
        // The source may already be normalised if its own index came first; the direction is the
        // same, so the order does not matter.
        v.normal = tri->verts[tri->silIndexes[i]].normal;
        NormalizeUnlessZero(v.normal);
    }
}

// Runs the ordinary steps on a temporary surface, whose topology arrays the deform info then takes
// over. Degenerate triangles stay, so the index count equals the caller's. If 100 vertices gain 3
// mirrored copies, sourceVertCount is 100 and outputVertCount 103.
deformInfo_s* R_BuildDeformInfo(int numVerts, const koDrawVert* verts, int numIndexes, const int* indexes,
                                bool useUnsmoothedTangents) {
    srfTriangles_s tri;
    memset(static_cast<void*>(&tri), 0, sizeof(tri));

    tri.numVerts = numVerts;
    R_AllocStaticTriSurfVerts(&tri, numVerts);
    if (numVerts > 0) {
        SIMDProcessor->Memcpy(tri.verts, verts, numVerts * static_cast<int>(sizeof(verts[0])));
    }
    tri.numIndexes = numIndexes;
    R_AllocStaticTriSurfIndexes(&tri, numIndexes);
    if (numIndexes > 0) {
        SIMDProcessor->Memcpy(tri.indexes, indexes, numIndexes * static_cast<int>(sizeof(indexes[0])));
    }

    // Checked before any further array is allocated, so only the two copies have to be released on
    // failure.
    try {
        R_RangeCheckIndexes(&tri);
    } catch (...) {
        // the arrays are the call's own: give them back before the error goes on
        triVertexAllocator.Free(tri.verts);
        triIndexAllocator.Free(tri.indexes);
        throw;
    }
    R_CreateSilIndexes(&tri);
    R_IdentifySilEdges(&tri, false);
    R_DuplicateMirroredVertexes(&tri);
    R_CreateDupVerts(&tri);
    if (useUnsmoothedTangents) {
        R_BuildDominantTris(&tri);
    }

    deformInfo_s* deform = static_cast<deformInfo_s*>(R_ClearedStaticAlloc(sizeof(deformInfo_s)));
    deform->sourceVertCount = numVerts;
    deform->outputVertCount = tri.numVerts;
    deform->numIndexes = numIndexes;
    // Ownership passes to the deform info here, so the temporary surface must not free these
    // arrays.
    deform->indexes = tri.indexes;
    deform->silIndexes = tri.silIndexes;
    deform->numSilEdges = tri.numSilEdges;
    deform->silEdges = tri.silEdges;
    deform->dominantTris = tri.dominantTris;
    deform->numMirroredVerts = tri.numMirroredVerts;
    deform->mirroredVerts = tri.mirroredVerts;
    deform->numDupVerts = tri.numDupVerts;
    deform->dupVerts = tri.dupVerts;

    if (tri.verts) {
        triVertexAllocator.Free(tri.verts);
    }
    if (tri.facePlanes) {
        triPlaneAllocator.Free(tri.facePlanes);
    }
    return deform;
}

// Lends the arrays without copying. usesDeformInfo stops R_ReallyFreeStaticTriSurf from freeing
// them, so the deform info has to outlive the surface. Arrays that tri already held are
// overwritten, not freed. Its vertices are not set here and must number outputVertCount.
void R_UseDeformInfoTopology(srfTriangles_s* tri, const deformInfo_s* deformInfo) {
    tri->usesDeformInfo = true;
    tri->numVerts = deformInfo->outputVertCount;
    tri->numIndexes = deformInfo->numIndexes;
    tri->indexes = deformInfo->indexes;
    tri->silIndexes = deformInfo->silIndexes;
    tri->numMirroredVerts = deformInfo->numMirroredVerts;
    tri->mirroredVerts = deformInfo->mirroredVerts;
    tri->numDupVerts = deformInfo->numDupVerts;
    tri->dupVerts = deformInfo->dupVerts;
    tri->numSilEdges = deformInfo->numSilEdges;
    tri->silEdges = deformInfo->silEdges;
    tri->dominantTris = deformInfo->dominantTris;
}

// Surfaces that took this topology hold the same pointers and must not use them afterwards. The
// argument must not be null.
void R_FreeDeformInfo(deformInfo_s* deformInfo) {
    if (deformInfo->indexes) {
        triIndexAllocator.Free(deformInfo->indexes);
    }
    if (deformInfo->silIndexes) {
        triSilIndexAllocator.Free(deformInfo->silIndexes);
    }
    if (deformInfo->silEdges) {
        triSilEdgeAllocator.Free(deformInfo->silEdges);
    }
    if (deformInfo->dominantTris) {
        triDominantTrisAllocator.Free(deformInfo->dominantTris);
    }
    if (deformInfo->mirroredVerts) {
        triMirroredVertAllocator.Free(deformInfo->mirroredVerts);
    }
    if (deformInfo->dupVerts) {
        triDupVertAllocator.Free(deformInfo->dupVerts);
    }
    R_StaticFree(deformInfo);
}

int R_DeformInfoMemoryUsed(deformInfo_s* deformInfo) {
    int total = 0;
    if (deformInfo->indexes) {
        total += deformInfo->numIndexes * 4;
    }
    if (deformInfo->silIndexes) {
        total += deformInfo->numIndexes * 4;
    }
    if (deformInfo->silEdges) {
        total += deformInfo->numSilEdges * static_cast<int>(sizeof(silEdge_t));
    }
    if (deformInfo->dominantTris) {
        total += deformInfo->sourceVertCount * static_cast<int>(sizeof(dominantTri_s));
    }
    if (deformInfo->mirroredVerts) {
        total += deformInfo->numMirroredVerts * 4;
    }
    if (deformInfo->dupVerts) {
        total += deformInfo->numDupVerts * 4;
    }
    total += static_cast<int>(sizeof(*deformInfo));
    return total;
}

/*
================================================================
Copying and merging
================================================================
*/

srfTriangles_s* R_CopyStaticTriSurf(const srfTriangles_s* tri) {
    // Only vertices and indexes carry over: bounds, silhouette data, planes and flags start at
    // zero and have to be derived again.
    return R_MergeSurfaceList(&tri, 1);
}

srfTriangles_s* R_MergeTriangles(const srfTriangles_s* tri1, const srfTriangles_s* tri2) {
    const srfTriangles_s* list[2] = {tri1, tri2};
    return R_MergeSurfaceList(list, 2);
}

// The new surface owns its arrays, even where a source borrowed them. A surface with numVerts
// above zero must have verts, so one holding only shadowVertexes does not fit. An empty list gives
// a surface without vertices or indexes.
srfTriangles_s* R_MergeSurfaceList(const srfTriangles_s** surfaces, int numSurfaces) {
    int totalVerts = 0;
    int totalIndexes = 0;
    for (int i = 0; i < numSurfaces; i++) {
        totalVerts += surfaces[i]->numVerts;
        totalIndexes += surfaces[i]->numIndexes;
    }
    srfTriangles_s* newTri = R_AllocStaticTriSurf();
    newTri->numVerts = totalVerts;
    newTri->numIndexes = totalIndexes;
    R_AllocStaticTriSurfVerts(newTri, totalVerts);
    R_AllocStaticTriSurfIndexes(newTri, totalIndexes);

    int vertOffset = 0;
    int indexOffset = 0;
    for (int i = 0; i < numSurfaces; i++) {
        const srfTriangles_s* tri = surfaces[i];
        if (tri->numVerts > 0) {
            memcpy(newTri->verts + vertOffset, tri->verts, tri->numVerts * sizeof(koDrawVert));
        }
        for (int j = 0; j < tri->numIndexes; j++) {
            // Indexes shift by the vertices placed before: after a surface of 4 vertices, index 2
            // of the next one becomes 6.
            newTri->indexes[indexOffset + j] = vertOffset + tri->indexes[j];
        }
        vertOffset += tri->numVerts;
        indexOffset += tri->numIndexes;
    }
    return newTri;
}
