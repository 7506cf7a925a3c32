#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "renderer/RenderRecords.h"
#include "renderer/models/tr_trisurf.h"

// Rewrites the triangle list so that consecutive triangles share edges: a run
// starts at the lowest unused triangle and continues through any unused
// triangle across one of the current triangle's edges. The working memory is
// sized by the mesh and lives on the heap, where a large mesh cannot overflow
// the stack.
void R_OrderIndexes(int numIndexes, int* indexes) {
    if (!r_orderIndexes.GetBool() || numIndexes <= 0) {
        return;
    }
    const std::vector<int> oldIndexes(indexes, indexes + numIndexes);
    const int numTris = numIndexes / 3;
    std::vector<char> triUsed(static_cast<size_t>(numTris), 0);

    int numVerts = 0;
    for (int i = 0; i < numIndexes; i++) {
        if (oldIndexes[i] >= numVerts) {
            numVerts = oldIndexes[i] + 1;
        }
    }

    struct vertRef_t {
        int tri;
        int next;
    };
    std::vector<int> vertRefs(static_cast<size_t>(numVerts), -1);
    std::vector<vertRef_t> refs(static_cast<size_t>(numIndexes));
    // Only whole triangles join the lists: the indexes after the last one
    // would make a triangle read and written past both arrays. Without them
    // the runs end short of the count and the error below is reached.
    for (int i = 0; i < numTris * 3; i++) {
        const int v = oldIndexes[i];
        // a negative index names no vertex: it would write before the list heads
        if (v < 0) {
            continue;
        }
        refs[i].tri = i / 3;
        refs[i].next = vertRefs[v];
        vertRefs[v] = i;
    }

    int numOldIndexes = 0;
    int firstUnused = 0;
    while (numOldIndexes < numIndexes) {
        while (firstUnused < numTris && triUsed[firstUnused]) {
            firstUnused++;
        }
        if (firstUnused >= numTris) {
            common->Error("R_OrderIndexes: ran out of unused tris");
        }
        int tri = firstUnused;
        for (;;) {
            triUsed[tri] = 1;
            const int* base = &oldIndexes[tri * 3];
            indexes[numOldIndexes + 0] = base[0];
            indexes[numOldIndexes + 1] = base[1];
            indexes[numOldIndexes + 2] = base[2];
            numOldIndexes += 3;

            int next = -1;
            for (int i = 0; i < 3 && next < 0; i++) {
                const int v = base[i];
                const int w = base[(i + 1) % 3];
                if (v < 0) {
                    continue;
                }
                for (int ref = vertRefs[v]; ref >= 0; ref = refs[ref].next) {
                    const int t = refs[ref].tri;
                    if (triUsed[t]) {
                        continue;
                    }
                    const int* other = &oldIndexes[t * 3];
                    if (other[0] == w || other[1] == w || other[2] == w) {
                        next = t;
                        break;
                    }
                }
            }
            if (next < 0) {
                break;
            }
            tri = next;
        }
    }
}

// Vertex loads of a 24-entry first-in-first-out cache. The mesh library
// counts them in one pass with a timestamp per vertex; it takes whole
// triangles of vertex numbers only, so a list that is not, has a negative
// number (which can match an empty entry) or numbers far beyond its length
// (whose timestamps would take that much memory) is counted entry by entry.
int R_MeshCost(int numIndexes, const int* indexes) {
    constexpr int CACHE_SIZE = 24;
    static_assert(sizeof(int) == sizeof(unsigned int), "vertex numbers are read as unsigned");
    const unsigned int* numbers = reinterpret_cast<const unsigned int*>(indexes);
    // read as unsigned, a negative number is beyond any length
    unsigned int highest = 0;
    for (int i = 0; i < numIndexes; i++) {
        highest = std::max(highest, numbers[i]);
    }
    if (numIndexes > 0 && numIndexes % 3 == 0 && highest < 0x80000000u &&
        highest / 4 <= static_cast<unsigned int>(numIndexes)) {
        return static_cast<int>(meshopt_analyzeVertexCache(numbers, static_cast<size_t>(numIndexes),
                                                           static_cast<size_t>(highest) + 1, CACHE_SIZE, 0, 0)
                                    .vertices_transformed);
    }
    int inCache[CACHE_SIZE];
    for (int i = 0; i < CACHE_SIZE; i++) {
        inCache[i] = -1;
    }
    int c_loads = 0;
    for (int i = 0; i < numIndexes; i++) {
        const int v = indexes[i];
        int j;
        for (j = 0; j < CACHE_SIZE; j++) {
            if (inCache[j] == v) {
                break;
            }
        }
        if (j == CACHE_SIZE) {
            inCache[c_loads % CACHE_SIZE] = v;
            c_loads++;
        }
    }
    return c_loads;
}
