// Collision files: whatever the reader accepts is written back and freed.
// A refused file, and one whose syntax error raised the lexer's engine
// error, must leave the model table as it was, never crash.

#include <cstdlib>

#include "CollisionFuzzSupport.h"
#include "collision/CollisionModelLocal.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"

namespace {

void ForgetModels() {
    koCollisionModelManagerLocal& cm = collisionModelManagerLocal;
    for (int i = 0; i < CM_MAX_MODELS; i++) {
        if (cm.models[i] != nullptr) {
            koCollisionModelLocal* model = cm.models[i];
            cm.models[i] = nullptr;
            cm.FreeModel(model);
        }
    }
    cm.numModels = 0;
    cm.numInlinedProcClipModels = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    // The table of an empty map.
    static koDeclTestFileSystem* files = [] {
        koDeclTestFileSystem* fs = FuzzCollisionFiles();
        fs->Put("maps/fuzz.map", "Version 3\n");
        koMapFile map;
        map.Parse("maps/fuzz.map");
        collisionModelManagerLocal.LoadMap(&map, false);
        return fs;
    }();
    if (size > (1 << 20)) {
        return 0;
    }
    koCollisionModelManagerLocal& cm = collisionModelManagerLocal;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        if (cm.LoadCollisionModelText(text.c_str(), static_cast<int>(text.size()), "models/fuzz.cm", 0) &&
            cm.numModels > 0) {
            cm.WriteCollisionModelsToFile("models/fuzz_out", 0, cm.numModels, 0);
            koFixedWinding w;
            for (int i = 0; i < cm.numModels; i++) {
                koCollisionModelLocal* model = cm.models[i];
                koVec3 a, b;
                model->GetVertex(0, a);
                model->GetEdge(-1, a, b);
                for (int token = 0; token < model->numTokens && token < 8; token++) {
                    model->GetPolygon(token, w);
                }
            }
        }
    } catch (const koException&) {
        // The models read before the error are taken back out.
        if (cm.numModels != 0 || cm.numInlinedProcClipModels != 0) {
            abort();
        }
    } catch (const koTestFatalError&) {
    }
    ForgetModels();
    files->files.erase("models/fuzz_out.cm");
    services.common.Clear();
    return 0;
}
