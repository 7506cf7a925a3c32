// Compiled world files as the collision model reads them: the header, the
// skipped sections and the node tree, which is then walked by the void test.
// Bad children and cycles must be refused; the walk must always end.

#include "FuzzSupport.h"
#include "collision/CollisionModelLocal.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzStartMath();
    if (size > (1 << 20)) {
        return 0;
    }
    koCollisionModelManagerLocal& cm = collisionModelManagerLocal;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        cm.LoadProcBSPText(text.c_str(), static_cast<int>(text.size()), "maps/fuzz.proc");
        if (cm.procNodes != nullptr) {
            const float sizes[] = {1.0f, 48.0f, 4000.0f};
            for (float s : sizes) {
                koFixedWinding w;
                w.AddPoint(koVec3(-s, -s, 8));
                w.AddPoint(koVec3(s, -s, 8));
                w.AddPoint(koVec3(s, s, 8));
                w.AddPoint(koVec3(-s, s, 8));
                cm.ChoppedAwayByProcBSP(w, koPlane(0, 0, 1, -8), 1);
                cm.ChoppedAwayByProcBSP(w, koPlane(0, 0, -1, 8), 1);
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    cm.FreeProcNodes();
    FuzzForgetOutput();
    (void)services;
    return 0;
}
