#ifndef TW_TOOLS_MAPCOMPILER_FACEBSP_H
#define TW_TOOLS_MAPCOMPILER_FACEBSP_H

// The BSP tree of an entity, built from the faces of its structural brushes.

#include "tools/mapcompiler/DmapGlobals.h"

// Block splits keep nodes within a grid of this size.
const int FACE_BSP_BLOCK_SIZE = 1024;

// The most blocks an entity's faces may span. Every block becomes at least
// one leaf with its portals, about a kilobyte and a half each, so a world
// filling the map bounds would take tens of gigabytes to compile.
const double FACE_BSP_MAX_BLOCKS = 1024.0 * 1024.0;

// The most faces the split choices of one compile may test against candidate
// planes, some twenty seconds of work and eighty times what a hall of twenty
// thousand pillars takes. Faces nested inside one another need about the cube
// of their number; past this the entity whose tree reaches it is refused. The
// bound holds for the compile as a whole: many entities each under it once
// took minutes.
const long long FACE_BSP_MAX_SPLIT_TESTS = 500000000LL;
// The bound in force, lowered only by tests.
extern long long faceBspMaxSplitTests;

extern int c_faceLeafs;
// Faces tested against a candidate split plane; never reset, so read as a
// difference.
extern long long c_faceSplitTests;

bspface_s* AllocBspFace();
void FreeBspFace(bspface_s* f);
bspface_s* MakeStructuralBspFaceList(const primitive_s* list);
bspface_s* MakeVisibleBspFaceList(const primitive_s* list);
tree_s* FaceBSP(bspface_s* list);
// From the start of a compile to its end, the trees of all its entities
// share the bound on split tests; outside a compile each tree has its own.
void StartCompileSplitTests();
void EndCompileSplitTests();
// Whether the last FaceBSP stopped at the bound on split tests, leaving its
// tree unfinished.
bool FaceBspStopped();
// How many blocks the block splits cut the faces' bounds into, counting every
// grid line inside them; 0 without faces.
double FaceBspBlockCount(const bspface_s* list);
void BuildFaceTree_r(node_s* node, bspface_s* list);
int SelectSplitPlaneNum(node_s* node, bspface_s* list);
void PrintTree_r(const node_s* node, int depth);
node_s* NodeForPoint(node_s* node, const koVec3& origin);

#endif
