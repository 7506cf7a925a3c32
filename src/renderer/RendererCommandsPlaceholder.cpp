// Replaced by the GUI reload and list commands, light modulation, the interaction memory report and the
// definition lists of the render world.
#include "renderer/tr_local.h"

void R_ReloadGuis_f(const koCmdArgs&) {}
void R_ListGuis_f(const koCmdArgs&) {}
void R_ModulateLights_f(const koCmdArgs&) {}
void R_ShowInteractionMemory_f(const koCmdArgs&) {}
void R_ListRenderEntityDefs_f(const koCmdArgs&) {}
void R_ListRenderLightDefs_f(const koCmdArgs&) {}
