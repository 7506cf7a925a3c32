#ifndef TW_TOOLS_MAPCOMPILER_FACEBSP_H
#define TW_TOOLS_MAPCOMPILER_FACEBSP_H

// The BSP tree of an entity, built from the faces of its structural brushes.

#include "tools/mapcompiler/DmapGlobals.h"

// Block splits keep nodes within a grid of this size.
const int FACE_BSP_BLOCK_SIZE = 1024;

extern int c_faceLeafs;

bspface_s* AllocBspFace();
void FreeBspFace(bspface_s* f);
bspface_s* MakeStructuralBspFaceList(const primitive_s* list);
bspface_s* MakeVisibleBspFaceList(const primitive_s* list);
tree_s* FaceBSP(bspface_s* list);
void BuildFaceTree_r(node_s* node, bspface_s* list);
int SelectSplitPlaneNum(node_s* node, bspface_s* list);
void PrintTree_r(const node_s* node, int depth);
node_s* NodeForPoint(node_s* node, const koVec3& origin);

#endif
