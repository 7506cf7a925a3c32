// Replaced once the material class lands: sort, defaulted flag and image size go to the material itself.
#include "framework/DeclManager.h"
#include "gui/GuiMaterials.h"
#include "renderer/Image.h"
#include "renderer/Material.h"

// Finding a material and uploading pixels do real work here; the other questions get the answers
// of a material without image or cinematic.
class koGuiMaterialsPlaceholder : public koGuiMaterials {
public:
    const koMaterial* Find(const char* name) override { return declManager->FindMaterial(name, true); }
    void SetSort(const koMaterial*, float) override {}
    bool IsDefaulted(const koMaterial*) override { return false; }
    int ImageWidth(const koMaterial*) override { return 0; }
    int ImageHeight(const koMaterial*) override { return 0; }
    int CinematicLength(const koMaterial*) override { return 0; }
    void UpdateCinematic(const koMaterial*, int) override {}
    void ResetCinematicTime(const koMaterial*, int) override {}
    void UploadScratch(const koMaterial* material, const unsigned char* rgba, int width,
                       int height) override {
        // The order matters: each test guards the next, and stage 0 may be asked for only when the
        // count is above 0.
        if (material != nullptr && material->GetNumStages() > 0 &&
            material->GetStage(0)->texture.image != nullptr) {
            material->GetStage(0)->texture.image->UploadScratch(rgba, width, height);
        }
    }
};

static koGuiMaterialsPlaceholder guiMaterialsPlaceholder;
// GuiMaterials.cpp defines the same variable, so a program can link only one of the two.
koGuiMaterials* guiMaterials = &guiMaterialsPlaceholder;
