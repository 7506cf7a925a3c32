// The GUI's view of materials, kept apart from the window headers, whose
// expression limits share names with the material's.
#include "gui/GuiMaterials.h"

#include "framework/DeclManager.h"
#include "renderer/Image.h"
#include "renderer/Material.h"

namespace {

// Every question goes to the material itself; a null material (a window
// without one) answers as having no image, no cinematic and no flag.
class koGuiMaterialsLocal : public koGuiMaterials {
public:
    const koMaterial* Find(const char* name) override {
        return declManager != nullptr ? declManager->FindMaterial(name, true) : nullptr;
    }
    void SetSort(const koMaterial* material, float sort) override {
        if (material != nullptr) {
            material->SetSort(sort);
        }
    }
    // A declaration that failed is parsed again from the default text, which
    // leaves only its parse state to tell.
    bool IsDefaulted(const koMaterial* material) override {
        return material != nullptr && (material->IsDefaulted() || material->GetState() == PARSE_DEFAULTED);
    }
    const char* Name(const koMaterial* material) override {
        return material != nullptr ? material->GetName() : "";
    }
    int ImageWidth(const koMaterial* material) override {
        return material != nullptr ? material->GetImageWidth() : 0;
    }
    int ImageHeight(const koMaterial* material) override {
        return material != nullptr ? material->GetImageHeight() : 0;
    }
    int CinematicLength(const koMaterial* material) override {
        return material != nullptr ? material->CinematicLength() : 0;
    }
    void UpdateCinematic(const koMaterial* material, int time) override {
        if (material != nullptr) {
            material->UpdateCinematic(time);
        }
    }
    void ResetCinematicTime(const koMaterial* material, int time) override {
        if (material != nullptr) {
            material->ResetCinematicTime(time);
        }
    }
    void UploadScratch(const koMaterial* material, const unsigned char* rgba, int width,
                       int height) override {
        if (material != nullptr && material->GetNumStages() > 0 &&
            material->GetStage(0)->texture.image != nullptr) {
            material->GetStage(0)->texture.image->UploadScratch(rgba, width, height);
        }
    }
};

koGuiMaterialsLocal guiMaterialsLocal;

}  // namespace

koGuiMaterials* guiMaterials = &guiMaterialsLocal;
