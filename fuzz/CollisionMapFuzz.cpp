// Map files through the collision builder: the input is the text of a .map,
// whose brushes and patches are turned into the world's collision model as a
// map load does when no collision file is made yet. The model is then
// traced through and freed. A bad map must come back as warnings, never a
// crash.

#include "CollisionFuzzSupport.h"
#include "collision/CollisionModelLocal.h"
#include "library/geometry/MapFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    koDeclTestFileSystem* files = FuzzCollisionFiles();
    if (size > (1 << 18)) {
        return 0;
    }
    koCollisionModelManagerLocal& cm = collisionModelManagerLocal;
    files->Put("maps/fuzz.map", std::string(reinterpret_cast<const char*>(data), size));
    try {
        koMapFile map;
        if (map.Parse("maps/fuzz.map")) {
            cm.LoadMap(&map, true);
            if (cm.numModels > 0) {
                trace_s trace;
                cm.Translation(&trace, koVec3(-64, -64, -64), koVec3(300, 200, 100), nullptr, mat3_identity,
                               -1, cm.models[0], koVec3(0, 0, 0), mat3_identity);
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    cm.FreeMap(nullptr);
    files->files.erase("maps/fuzz.map");
    files->files.erase("maps/fuzz.cm");
    services.common.Clear();
    return 0;
}
