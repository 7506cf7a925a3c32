#ifndef TW_TOOLS_MAPCOMPILER_WRITEOUTPUT_H
#define TW_TOOLS_MAPCOMPILER_WRITEOUTPUT_H

// The compiled world file: area models, shadow models, inter-area portals and
// the pruned node tree of the world.

#include "tools/mapcompiler/DmapGlobals.h"

class koFile;
struct srfTriangles_s;

void WriteOutputFile();
srfTriangles_s* ShareMapTriVerts(const mapTri_s* tris);
int PruneNodes_r(node_s* node);
int NumberNodes_r(node_s* node, int nextNumber);
void WriteNode_r(koFile* f, const node_s* node);
// One number as the world file writes it: near-integers as integers.
void WriteFloat(koFile* f, float v);
void Write1DMatrix(koFile* f, int x, const float* m);

#endif
