// Replaced by the back end's debug visualisation tools; until then the dispatcher only draws the debug
// queues.
#include "renderer/BackEndLocal.h"
#include "renderer/DebugTools.h"
#include "renderer/GLState.h"
#include "renderer/tr_local.h"

void RB_ShowOverdraw() {}

void RB_RenderDebugTools(drawSurf_s**, int) {
    if (backEnd.viewDef == nullptr || backEnd.viewDef->viewEntitys == nullptr) {
        return;
    }
    GL_State(STATE_DEPTH_ALWAYS);
    RB_ShowDebugLines();
    RB_ShowDebugText();
    RB_ShowDebugPolygons();
}
