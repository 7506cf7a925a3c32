// Replaced by the render model interface once the renderer has it: until
// then a model holds no surfaces.
#include "collision/CollisionSources.h"
#include "library/geometry/Bounds.h"

namespace {

void NoBounds(koRenderModel*, koBounds& bounds) {
    bounds.Zero();
}
int NoSurfaces(koRenderModel*) {
    return 0;
}
bool NoSurface(koRenderModel*, int, cm_renderSurface_t&) {
    return false;
}

}  // namespace

cm_renderModelAccess_t cm_renderModelAccess = {NoBounds, NoSurfaces, NoSurface};
