// Frame-animated MD3 model files: the whole input is the file, loaded and,
// when it loads, instantiated at two frames chosen past the ends.

#include "RendererFuzzSupport.h"
#include "framework/DeclFixture.h"
#include "library/math/Math.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_md3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(false);
    files->files["models/fuzz.md3"] = std::string(reinterpret_cast<const char*>(data), size);
    try {
        koRenderModelMD3 model;
        model.InitFromFile("models/fuzz.md3");
        renderEntity_s ent = {};
        ent.shaderParms[8] = 1e6f;
        ent.shaderParms[9] = -3.0f;
        ent.shaderParms[10] = 0.5f;
        delete model.InstantiateDynamicModel(&ent, nullptr, nullptr);
        model.Bounds(&ent);
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
