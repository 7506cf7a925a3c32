// Replaced by the material deforms, the subviews' precise surface cull and GUI surfaces on world geometry.
#include "library/geometry/Bounds.h"
#include "renderer/tr_local.h"

void R_RenderGuiSurf(koUserInterface*, drawSurf_s*) {}
