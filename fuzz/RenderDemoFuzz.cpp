// Render demo records the render system reads back: the GUI model's 2D
// drawing, a static model's surfaces and a render world's stream of records.
// Input: one byte choosing the reader (0 mod 3: GUI model, 1: model, 2: world
// records), then a demo file (header, compressor and records) as the rest.

#include "RendererFuzzSupport.h"
#include "framework/DeclFixture.h"
#include "framework/DemoFile.h"
#include "framework/SessionLocal.h"
#include "library/math/Math.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/GuiModel.h"

namespace {

// Replays tagged world records the way the session does, a bounded number.
void ReplayWorldRecords(koDemoFile& demo) {
    koRenderWorldLocal* world = new koRenderWorldLocal;
    sessLocal.playbackDemo = &demo;
    try {
        renderView_s view;
        int tag = 0;
        for (int i = 0; i < 256 && demo.ReadInt(tag) == 4 && tag == 1; i++) {
            world->ProcessDemoCommand(&demo, &view, nullptr);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    delete world;
    sessLocal.playbackDemo = nullptr;
    while (tr.currentRenderCrop > 0) {
        tr.UnCrop();
    }
    // captures and crops queue commands in frame memory; start the next input afresh
    R_ToggleSmpFrame();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(true);
    koFuzzInput in(data, size);
    const int reader = in.Byte() % 3;
    const bool model = reader == 1;
    files->files["fuzz.demo"] = in.Rest();
    try {
        koDemoFile demo;
        if (demo.OpenForReading("fuzz.demo")) {
            if (reader == 2) {
                ReplayWorldRecords(demo);
            } else if (model) {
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
