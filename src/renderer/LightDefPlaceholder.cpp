// Replaced by the render front end's light derivation.
#include "renderer/RenderLight.h"

void R_DeriveLightData(koRenderLightLocal*) {}
void R_FreeLightDefDerivedData(koRenderLightLocal*) {}
