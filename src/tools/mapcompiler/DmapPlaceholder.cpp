// Replaced by the map compiler.
#include "tools/mapcompiler/Dmap.h"

void Dmap_f(const koCmdArgs&) {}
