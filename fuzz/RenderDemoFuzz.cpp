// Render demo records the render system reads back: the GUI model's 2D
// drawing and a static model's surfaces. Input: one byte choosing the record
// (even: GUI model, odd: model), then a demo file (header, compressor and
// record) as the rest.

#include "RendererFuzzSupport.h"
#include "framework/DeclFixture.h"
#include "framework/DemoFile.h"
#include "library/math/Math.h"
#include "renderer/GuiModel.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(true);
    koFuzzInput in(data, size);
    const bool model = (in.Byte() & 1) != 0;
    files->files["fuzz.demo"] = in.Rest();
    try {
        koDemoFile demo;
        if (demo.OpenForReading("fuzz.demo")) {
            if (model) {
                koRenderModelStatic m;
                m.ReadFromDemoFile(&demo);
                m.List();
            } else {
                tr.demoGuiModel->ReadFromDemo(&demo);
                tr.BeginFrame(640, 480);
                tr.DrawDemoPics();
                cvarSystem->SetCVarBool("r_skipBackEnd", true);
                tr.EndFrame(nullptr, nullptr);
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
