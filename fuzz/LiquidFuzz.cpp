// Liquid parameter files: the whole input is the file, loaded, stepped for
// one view and pressed by a box.

#include "RendererFuzzSupport.h"
#include "framework/DeclFixture.h"
#include "library/math/Math.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/models/Model_liquid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(false);
    files->files["models/fuzz.liquid"] = std::string(reinterpret_cast<const char*>(data), size);
    try {
        koRenderModelLiquid model;
        model.InitFromFile("models/fuzz.liquid");
        viewDef_s view{};
        view.renderView.time = 400;
        delete model.InstantiateDynamicModel(nullptr, &view, nullptr);
        model.IntersectBounds(koBounds(koVec3(-1e9f, -1e9f, -5), koVec3(1e9f, 1e9f, 5)), 0.0f);
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
