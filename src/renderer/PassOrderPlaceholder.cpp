// Replaced by the view pass orders (depth fill, shader passes, lights, glow)
// and the debug tools; until then a view gets its frame set up and nothing
// drawn.
#include "renderer/BackEndLocal.h"

void RB_STD_DrawView() {
    RB_BeginDrawingView();
}

void RB_GLOW_DrawView() {
    RB_BeginDrawingView();
}

void RB_ShowOverdraw() {}

void RB_ShutdownDebugTools() {}
