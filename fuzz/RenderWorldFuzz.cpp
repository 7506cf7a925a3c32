// Compiled world files as the render world loads them: every block kind,
// then a point lookup and a view flood over whatever loaded. A bad file must
// end in the loader's error and leave a world that still answers queries.

#include "RendererFuzzSupport.h"
#include "framework/DeclFixture.h"
#include "library/math/Math.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzRendererFiles(true);
    if (size > (1 << 20)) {
        return 0;
    }
    files->Put("maps/fuzz.proc", std::string(reinterpret_cast<const char*>(data), size));
    koRenderWorldLocal* world = new koRenderWorldLocal;
    try {
        world->InitFromMap("maps/fuzz");
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    try {
        const koVec3 origin(8.0f, 8.0f, 8.0f);
        world->PointInArea(origin);
        viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
        new (&view->viewFrustum) koFrustum();
        view->renderView.width = 64;
        view->renderView.height = 64;
        view->renderView.fovX = view->renderView.fovY = 90.0f;
        view->renderView.viewOrigin = origin;
        view->renderView.viewAxis.Identity();
        view->viewAreaOrigin = origin;
        view->renderWorld = world;
        view->viewport.x2 = view->viewport.y2 = view->scissor.x2 = view->scissor.y2 = 63;
        R_RenderView(view);
        for (int i = 0; i < world->NumAreas(); i++) {
            world->AreasAreConnected(0, i, PORTAL_BLOCK_VIEW);
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    delete world;
    R_ToggleSmpFrame();
    FuzzForgetOutput();
    return 0;
}
