// Replaced by the back end's counting and whole-screen debug tools and their
// dispatcher; until then the dispatcher only draws the debug queues.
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

void RB_ShowLightCount() {}
void RB_ShowShadowCount() {}
void RB_TestGamma() {}
void RB_TestGammaBias() {}
void RB_TestImage() {}
void RB_ShowDepthBuffer() {}
void RB_ShowIntensity() {}
void RB_PolygonClear() {}
void RB_CountStencilBuffer() {}
void RB_ScanStencilBuffer() {}
void RB_ShowDestinationAlpha() {}
