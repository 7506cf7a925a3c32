// Replaced by prelight and optimisation.
#include "tools/mapcompiler/DmapStages.h"
#include "tools/mapcompiler/ShadowOptimize.h"

void Prelight(uEntity_t*) {}

// No optimiser yet: an offline frustum gives no geometry.
shadowOptResult_t SuperOptimizeOccluders(koVec4*, int*, int, koPlane, koVec3) {
    return shadowOptResult_t{nullptr, 0, nullptr, 0, 0, 0, 0};
}
void CleanupOptimizedShadowTris(srfTriangles_s*) {}
