// Replaced by light modulation and the interaction memory report.
#include "renderer/tr_local.h"

void R_ModulateLights_f(const koCmdArgs&) {}
void R_ShowInteractionMemory_f(const koCmdArgs&) {}
