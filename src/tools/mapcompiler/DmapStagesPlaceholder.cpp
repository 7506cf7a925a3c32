// Replaced by prelight and optimisation.
#include "tools/mapcompiler/DmapStages.h"

void Prelight(uEntity_t*) {}
void OptimizeEntity(uEntity_t*) {}
