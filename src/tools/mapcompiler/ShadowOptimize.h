#ifndef TW_TOOLS_MAPCOMPILER_SHADOWOPTIMIZE_H
#define TW_TOOLS_MAPCOMPILER_SHADOWOPTIMIZE_H

// The map compiler's optimisation of precomputed shadow volumes, which the
// renderer's shadow builder calls for offline volumes through the
// koShadowOptimizer that Dmap_Init hands it.

#include "library/math/Plane.h"
#include "library/math/Vector.h"
#include "renderer/frontend/Interaction.h"

struct srfTriangles_s;
struct optimizeGroup_s;
struct mapLight_s;

// An optimised shadow volume of the caster triangles given as indexes into
// verts, projected from projectionOrigin onto projectionPlane.
shadowOptResult_t SuperOptimizeOccluders(koVec4* verts, int* indexes, int numIndexes, koPlane projectionPlane,
                                         koVec3 projectionOrigin);

// Checks the indexes of an optimised volume, welds its vertices and removes
// degenerate triangles.
void CleanupOptimizedShadowTris(srfTriangles_s* tri);

// Optimises the casting groups of a light in place and builds the light's
// shadow volume from them; null when nothing casts. The caller owns the
// result.
srfTriangles_s* CreateLightShadow(optimizeGroup_s* shadowerGroups, const mapLight_s* light);

// The two operations above as the renderer's koShadowOptimizer.
koShadowOptimizer* DmapShadowOptimizer();

#endif
