#ifndef TW_TOOLS_MAPCOMPILER_MAPTRI_H
#define TW_TOOLS_MAPCOMPILER_MAPTRI_H

// Lists of compiler triangles (mapTri_s chains): allocation, merging,
// copying, conversion to and from polygons, clipping and planes.

#include "tools/mapcompiler/DmapGlobals.h"

class koWinding;

mapTri_s* AllocTri();
void FreeTri(mapTri_s* tri);
void FreeTriList(mapTri_s* list);
// Links b behind a; b's records then belong to the returned list.
mapTri_s* MergeTriLists(mapTri_s* a, mapTri_s* b);
// Copies in reverse order.
mapTri_s* CopyTriList(const mapTri_s* list);
int CountTriList(const mapTri_s* list);
mapTri_s* CopyMapTri(const mapTri_s* tri);
float MapTriArea(const mapTri_s* tri);
mapTri_s* RemoveBadTris(const mapTri_s* list);
void BoundTriList(const mapTri_s* list, koBounds& bounds);
void DrawTri(const mapTri_s* tri);
void FlipTriList(mapTri_s* list);
koWinding* WindingForTri(const mapTri_s* tri);
void TriVertsFromOriginal(mapTri_s* tri, const mapTri_s* original);
mapTri_s* WindingToTriList(const koWinding* w, const mapTri_s* originalTri);
void ClipTriList(const mapTri_s* list, const koPlane& plane, float epsilon, mapTri_s** front,
                 mapTri_s** back);
void PlaneForTri(const mapTri_s* tri, koPlane& plane);

#endif
