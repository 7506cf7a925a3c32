// Replaced by the light-entity intersection scissor.
#include "renderer/RenderLight.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/tr_local.h"

// The light's and the entity's rectangles in the view: never smaller than
// the exact intersection.
koScreenRect R_CalcIntersectionScissor(const koRenderLightLocal* light, const koRenderEntityLocal* entity,
                                       const viewDef_s* view) {
    koScreenRect rect = view ? view->scissor : koScreenRect{0, 0, 32000, 32000, 0.0f, 1.0f};
    if (light->viewLight && light->viewCount == tr.viewNumber) {
        rect.Intersect(static_cast<const viewLight_s*>(light->viewLight)->scissorRect);
    }
    if (entity->viewEntity && entity->viewCount == tr.viewNumber) {
        rect.Intersect(entity->viewEntity->scissorRect);
    }
    return rect;
}

