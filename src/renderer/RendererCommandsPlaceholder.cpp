// Replaced by light modulation and the definition lists of the render world.
#include "renderer/tr_local.h"

void R_ModulateLights_f(const koCmdArgs&) {}
void R_ListRenderEntityDefs_f(const koCmdArgs&) {}
void R_ListRenderLightDefs_f(const koCmdArgs&) {}
