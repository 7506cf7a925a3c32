// Replaced by the render world's own material override and skin remapping.
#include "framework/CVarSystem.h"
#include "framework/DeclManager.h"
#include "framework/DeclSkin.h"
#include "renderer/Material.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/tr_local.h"

extern koCVar r_materialOverride;

// Replaces *shader in place and returns true only when an override was applied; the view's own
// material goes before the r_materialOverride cvar. A material that is not drawn is kept, so an
// override does not make its surface visible. *shader must not be null.
bool R_GlobalShaderOverride(const koMaterial** shader) {
    if (!(*shader)->IsDrawn()) {
        return false;
    }
    if (tr.primaryRenderView.viewMaterialOverride) {
        *shader = tr.primaryRenderView.viewMaterialOverride;
        return true;
    }
    if (r_materialOverride.GetString()[0] != '\0') {
        *shader = declManager->FindMaterial(r_materialOverride.GetString());
        return true;
    }
    return false;
}

// A custom material wins over the skin, which is then not consulted. Null stays null, and an
// undrawn material passes through unchanged.
const koMaterial* R_RemapShaderBySkin(const koMaterial* shader, const koDeclSkin* skin,
                                      const koMaterial* customShader) {
    if (!shader) {
        return nullptr;
    }
    if (!shader->IsDrawn()) {
        return shader;
    }
    if (customShader) {
        // a deforming surface cannot take another material's look
        return shader->Deform() != DFRM_NONE ? nullptr : customShader;
    }
    if (skin) {
        return skin->RemapShaderBySkin(shader);
    }
    return shader;
}
