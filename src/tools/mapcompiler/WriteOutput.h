#ifndef TW_TOOLS_MAPCOMPILER_WRITEOUTPUT_H
#define TW_TOOLS_MAPCOMPILER_WRITEOUTPUT_H

// The compiled world file: area models, shadow models, inter-area portals and
// the pruned node tree of the world.

#include "tools/mapcompiler/DmapGlobals.h"

class koFile;
class koWinding;
struct srfTriangles_s;

void WriteOutputFile();
srfTriangles_s* ShareMapTriVerts(const mapTri_s* tris);
int PruneNodes_r(node_s* node);
int NumberNodes_r(node_s* node, int nextNumber);
void WriteNode_r(koFile* f, const node_s* node);
// One number as the world file writes it: near-integers as integers.
void WriteFloat(koFile* f, float v);
void Write1DMatrix(koFile* f, int x, const float* m);

// A debug view of the tree: the portals between solid and open leaves, as
// polygons with grey levels, in a file at an operating-system path.
void WriteGLView(tree_s* tree, const char* fileName);
void WriteGLView_r(node_s* node, koFile* f);
void OutputPortal(uPortal_s* p, koFile* f);
void OutputWinding(const koWinding* w, koFile* f);
// 0 when the portal shows no face; 1 when only its back node is solid, 2
// when only its front node is.
int PortalVisibleSides(const uPortal_s* p);

#endif
