#ifndef TW_TOOLS_MAPCOMPILER_BRUSH_H
#define TW_TOOLS_MAPCOMPILER_BRUSH_H

// Convex brushes of the compiler: side polygons from planes, bounds, volume,
// splitting by a plane, and filtering into the leaves of a BSP tree.

#include <cstddef>

#include "tools/mapcompiler/DmapGlobals.h"

// Brushes whose bounds reach past this are invalid.
const float DMAP_MAX_WORLD_COORD = 131072.0f;

size_t BrushSizeForSides(int numSides);
bspbrush_s* AllocBrush(int numSides);
void FreeBrush(bspbrush_s* brush);
void FreeBrushList(bspbrush_s* brushes);
int CountBrushList(const bspbrush_s* brushes);
bspbrush_s* CopyBrush(const bspbrush_s* brush);
bool BoundBrush(bspbrush_s* brush);
bool CreateBrushWindings(bspbrush_s* brush);
bspbrush_s* BrushFromBounds(const koBounds& bounds);
float BrushVolume(const bspbrush_s* brush);
int BrushMostlyOnSide(const bspbrush_s* brush, const koPlane& plane);
void SplitBrush(const bspbrush_s* brush, int planeNum, bspbrush_s** front, bspbrush_s** back);
// The most brush fragments one entity's brushes may leave in leaves. Brushes
// nested inside one another leave about the square of their number; past this
// the entity is refused.
const int MAX_CLUSTER_REFERENCES = 4 * 1024 * 1024;
// The bound in force, lowered only by tests.
extern int maxClusterReferences;

int FilterBrushIntoTree_r(bspbrush_s* brush, node_s* node);
// False when the brushes passed maxClusterReferences; the rest of them were
// not filtered.
bool FilterBrushesIntoTree(uEntity_t* e);
tree_s* AllocTree();
node_s* AllocNode();
void DrawBrushList(const bspbrush_s* brush);
void PrintBrush(const bspbrush_s* brush);
void WriteBspBrushMap(const char* name, const bspbrush_s* list);

#endif
