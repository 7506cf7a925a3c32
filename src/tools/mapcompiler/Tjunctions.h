#ifndef TW_TOOLS_MAPCOMPILER_TJUNCTIONS_H
#define TW_TOOLS_MAPCOMPILER_TJUNCTIONS_H

// Snapping triangle corners to a 1/32 grid and splitting edges at the
// corners of neighbours, so that no corner lies on another triangle's edge.

#include "tools/mapcompiler/DmapGlobals.h"

struct hashVert_s {
    hashVert_s* next;
    koVec3 pos;
    int grid[3];
};
typedef hashVert_s tjVertex_t;

void FixAreaGroupsTjunctions(optimizeGroup_s* groups);
void FreeTJunctionHash();
int CountGroupListTris(const optimizeGroup_s* groups);
void HashTriangles(optimizeGroup_s* groups);
tjVertex_t* GetHashVert(koVec3& v);
mapTri_s* FixTriangleAgainstHash(const mapTri_s* tri);

// Below this many hashed vertexes a triangle walks the vertexes of its bins
// and tries each on every piece: building the index costs a pass over every
// bin, and a group's own hash is mostly a few vertexes. Tests change it to
// compare the two ways.
const int TJ_WALK_INDEX_MIN_VERTEXES = 64;
extern int tjWalkIndexMinVertexes;

// Tries of a triangle piece against a hashed vertex; never reset, so read as
// a difference.
extern long long c_tjSplitTests;

#endif
