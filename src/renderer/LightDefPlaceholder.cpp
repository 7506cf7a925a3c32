// Replaced by the render front end's light derivation. Until then a light is
// taken as the box of its radius around its origin, which is enough to flood
// it through portals and cull it against views.
#include "library/geometry/Winding.h"
#include "renderer/RenderLight.h"

void R_FreeLightDefDerivedData(koRenderLightLocal* light) {
    for (int i = 0; i < 6; i++) {
        delete light->frustumWindings[i];
        light->frustumWindings[i] = nullptr;
    }
}

void R_DeriveLightData(koRenderLightLocal* light) {
    R_FreeLightDefDerivedData(light);
    light->worldLightOrigin = light->parms.origin + light->parms.lightCenter;
    const koVec3& o = light->parms.origin;
    const koVec3& r = light->parms.lightRadius;
    // positive side outside the box
    for (int i = 0; i < 3; i++) {
        koPlane& high = light->frustum[i * 2];
        koPlane& low = light->frustum[i * 2 + 1];
        high.Zero();
        low.Zero();
        high[i] = 1.0f;
        high[3] = -(o[i] + r[i]);
        low[i] = -1.0f;
        low[3] = o[i] - r[i];
    }
    for (int i = 0; i < 6; i++) {
        koWinding* w = new koWinding(light->frustum[i]);
        for (int j = 0; j < 6 && w; j++) {
            if (j != i && !w->ClipInPlace(-light->frustum[j], 0.0f)) {
                delete w;
                w = nullptr;
            }
        }
        light->frustumWindings[i] = w;
    }
}
