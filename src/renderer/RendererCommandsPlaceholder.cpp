// Replaced by light modulation.
#include "renderer/tr_local.h"

void R_ModulateLights_f(const koCmdArgs&) {}
