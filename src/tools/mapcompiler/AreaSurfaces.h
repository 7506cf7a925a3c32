#ifndef TW_TOOLS_MAPCOMPILER_AREASURFACES_H
#define TW_TOOLS_MAPCOMPILER_AREASURFACES_H

// Cutting brush side polygons and triangles into the areas of an entity's
// tree and grouping them by material, plane, merge group and projection.

#include "tools/mapcompiler/DmapGlobals.h"

class koWinding;
class koDict;
class koMat3;

// An area number, -1 for no area, -2 for several.
int CheckWindingInAreas_r(const koWinding* w, const node_s* node);
mapTri_s* TriListForSide(const side_s* side, const koWinding* w);
void PutWindingIntoAreas_r(uEntity_t* e, const koWinding* w, side_s* side, node_s* node);
void AddTriListToArea(uEntity_t* e, mapTri_s* list, int planeNum, int areaNum,
                      const textureVectors_t* texture);
void TexVecForTri(textureVectors_t* texVec, const mapTri_s* tri);
void ClipTriIntoTree_r(koWinding* w, const mapTri_s* originalTri, uEntity_t* e, node_s* node);
void AddMapTriToAreas(const mapTri_s* tri, uEntity_t* e);

// Placement of a static model entity: "rotation", else a yaw "angle", and
// "origin". A model point p lands at p.x * axis[0] + p.y * axis[1] +
// p.z * axis[2] + origin.
void StaticModelTransform(const koDict& args, koMat3& axis, koVec3& origin);

#endif
