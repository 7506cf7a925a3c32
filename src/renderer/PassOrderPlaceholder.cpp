// Replaced by the view pass orders (depth fill, shader passes, glow); until
// then a view gets its frame set up and nothing drawn.
#include "renderer/BackEndLocal.h"

void RB_STD_DrawView() {
    RB_BeginDrawingView();
}

void RB_GLOW_DrawView() {
    RB_BeginDrawingView();
}
