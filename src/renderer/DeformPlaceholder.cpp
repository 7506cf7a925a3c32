// Replaced by the subviews' precise surface cull.
#include "library/geometry/Bounds.h"
#include "renderer/tr_local.h"

bool R_PreciseCullSurface(const drawSurf_s*, koBounds& ndcBounds) {
    ndcBounds.Clear();
    return false;
}
