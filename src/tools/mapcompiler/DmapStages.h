#ifndef TW_TOOLS_MAPCOMPILER_DMAPSTAGES_H
#define TW_TOOLS_MAPCOMPILER_DMAPSTAGES_H

// Compile stages of an entity after its areas are known: visible side parts,
// area groups, precomputed light shadows, optimisation and t-junctions.

#include "tools/mapcompiler/DmapGlobals.h"

void ClipSidesByTree(uEntity_t* e);
void PutPrimitivesInAreas(uEntity_t* e);
void Prelight(uEntity_t* e);
void OptimizeEntity(uEntity_t* e);
void FixEntityTjunctions(uEntity_t* e);
void FixGlobalTjunctions(uEntity_t* e);

#endif
