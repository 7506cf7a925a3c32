// Kept apart from the window headers, whose expression limits share names
// with the material's.
#include "framework/DeclManager.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "renderer/Material.h"

bool GuiShownByMaterial(const koUserInterface* gui) {
    if (declManager == nullptr) {
        return false;
    }
    const int num = declManager->GetNumDecls(DECL_MATERIAL);
    for (int j = 0; j < num; j++) {
        const koMaterial* material =
            static_cast<const koMaterial*>(declManager->DeclByIndex(DECL_MATERIAL, j, false));
        if (material != nullptr && material->GlobalGui() == gui) {
            return true;
        }
    }
    return false;
}
