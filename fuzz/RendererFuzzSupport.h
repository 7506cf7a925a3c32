#ifndef TW_FUZZ_RENDERERFUZZSUPPORT_H
#define TW_FUZZ_RENDERERFUZZSUPPORT_H

// The renderer's targets share one in-memory file system with a default
// material, the declaration manager and the render system's tables, all
// started with the first input.

#include <cstdlib>

#include "FuzzSupport.h"
#include "renderer/ModelManager.h"
#include "framework/DeclFixture.h"
#include "library/math/Math.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"

// `glUp` tells the renderer that a GL context exists, for readers that
// check it; nothing is drawn either way.
inline koDeclTestFileSystem* FuzzRendererFiles(bool glUp) {
    static koDeclTestFileSystem* files = [glUp] {
        koDeclTestFileSystem* fs = FuzzNewDeclFiles();
        fs->Put("materials/fuzz.mtr", "_default\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_default\n\t}\n}\n");
        declManagerLocal.Init();
        tr.Init();
        if (glUp) {
            glConfig.isInitialized = true;
        }
        R_InitFrameData();
        // The models records name outlive every input; only the manager's
        // list points at them, which is gone once static objects are.
        std::atexit([] { renderModelManager->Shutdown(); });
        return fs;
    }();
    return files;
}

#endif
