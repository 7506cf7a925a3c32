// Height fields: the whole input is a ".flt" file (a square grid of
// big-endian floats), loaded as a static model and freed.

#include "RendererFuzzSupport.h"
#include "renderer/Model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(false);
    files->files["models/fuzz.flt"] = std::string(reinterpret_cast<const char*>(data), size);
    try {
        koRenderModelStatic model;
        model.InitFromFile("models/fuzz.flt");
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
