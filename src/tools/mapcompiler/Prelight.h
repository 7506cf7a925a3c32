#ifndef TW_TOOLS_MAPCOMPILER_PRELIGHT_H
#define TW_TOOLS_MAPCOMPILER_PRELIGHT_H

// Lights and the world's groups: precomputed shadow volumes, and groups
// carved into the parts each light reaches and the rest.

#include "tools/mapcompiler/DmapGlobals.h"

// The parts of the triangle inside and outside the light's volume, as new
// lists; a triangle wholly on one side is copied with its exact corners.
void ClipTriByLight(const mapLight_t* light, const mapTri_s* tri, mapTri_s** in, mapTri_s** out);

#endif
