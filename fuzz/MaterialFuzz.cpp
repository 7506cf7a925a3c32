// Material declarations: the input is the text of a material file (beside a
// file that defines the rotation tables), and every material in it is
// parsed, printed, evaluated and queried.

#include <vector>

#include "FuzzSupport.h"
#include "framework/DeclFixture.h"
#include "gui/UserInterfaceLocal.h"
#include "gui/UserInterfaceManagerLocal.h"
#include "renderer/Material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static koDeclTestFileSystem* files = FuzzNewDeclFiles();
    files->files.clear();
    files->timestamps.clear();
    files->Put("materials/tables.mtr",
               "table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n");
    files->Put("materials/fuzz.mtr", std::string(reinterpret_cast<const char*>(data), size));
    try {
        declManagerLocal.Init();
        std::vector<float> registers;
        const float parms[13] = {1, 0.5f, 0.25f, 1, 0, 3, 0, 0, 0, 0, 0, 0, 100};
        materialViewParms_t view = {1234, {0, 1, 2, 3, 4, 5, 6, 7}};
        for (int i = 0; i < declManagerLocal.GetNumDecls(DECL_MATERIAL); i++) {
            const koMaterial* material = declManagerLocal.MaterialByIndex(i, true);
            if (material == nullptr) {
                continue;
            }
            material->Print();
            registers.assign(static_cast<size_t>(material->GetNumRegisters()) + 1, 0.0f);
            material->EvaluateRegisters(registers.data(), parms, &view, nullptr);
            material->ImageName();
            material->GetEditorImage();
            material->GetImageWidth();
            material->CinematicLength();
            material->ReloadImages(false);
            material->ConstantRegisters();
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    declManagerLocal.Shutdown();
    // The GUIs of "guiSurf" stages belong to the GUI manager, which an engine
    // keeps until it quits; here each input frees its own.
    while (uiManagerLocal.NumGuis() > 0) {
        delete uiManagerLocal.GetGui(uiManagerLocal.NumGuis() - 1);  // leaves the list
    }
    declManagerLocal.guides.DeleteContents(true);
    declManagerLocal.SetInsideLevelLoad(false);
    services.common.Clear();
    return 0;
}
