// Replaced by the stencil shadow, fog, blend-light and interaction passes.
#include "renderer/BackEndLocal.h"

void RB_ARB2_DrawInteractions() {}
