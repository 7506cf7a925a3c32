// Replaced by prelight, optimisation and t-junction fixing.
#include "tools/mapcompiler/DmapStages.h"

void Prelight(uEntity_t*) {}
void OptimizeEntity(uEntity_t*) {}
void FixEntityTjunctions(uEntity_t*) {}
void FixGlobalTjunctions(uEntity_t*) {}
