#ifndef TW_TOOLS_MAPCOMPILER_MAPLOAD_H
#define TW_TOOLS_MAPCOMPILER_MAPLOAD_H

// Reading a map source into the compiler's entities, brushes and patch
// triangles, and releasing everything a compile built from it.

#include "library/geometry/MapFile.h"
#include "renderer/RenderLight.h"
#include "tools/mapcompiler/DmapGlobals.h"

struct srfTriangles_s;

// A light that receives a precomputed shadow volume.
struct mapLight_s {
    koRenderLightLocal def;                // parameters from the game, and what derives from them
    char name[256] = {};                   // the entity's "name", truncated
    srfTriangles_s* shadowTris = nullptr;  // owned; null when the light has none
};

// Room of the scratch brush: every map brush a builder takes fits.
const int DMAP_MAX_BUILD_SIDES = MAX_MAP_BRUSH_SIDES;

extern int c_numMapPatches;
extern int c_areaportals;

// name: the map's path without extension. False when it cannot be read.
bool LoadDMapFile(const char* name);
void FreeDMapFile();
void FreeOptimizeGroupList(optimizeGroup_s* groups);

#endif
