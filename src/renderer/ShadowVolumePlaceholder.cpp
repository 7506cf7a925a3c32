// Replaced by the stencil shadow volume builder.
#include "renderer/Interaction.h"

// No shadow volumes are built yet: every surface is drawn unshadowed.
srfTriangles_s* R_CreateShadowVolume(const koRenderEntityLocal*, const srfTriangles_s*,
                                     const koRenderLightLocal*, shadowGen_t, srfCullInfo_t&) {
    return nullptr;
}

