// Replaced by prelight.
#include "tools/mapcompiler/DmapStages.h"

void Prelight(uEntity_t*) {}
