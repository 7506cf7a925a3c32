// Feeds arbitrary bytes to the navigation file loader, then runs the
// queries and the optimiser on whatever it accepts. A refused file must
// come back as a failed load, never as a crash.

#include <cstddef>
#include <cstdint>

#include "aas/AASFileLocal.h"
#include "framework/Common.h"
#include "library/Lib.h"
#include "library/math/Math.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool initialized = false;
    if (!initialized) {
        // The engine's common object before start-up prints nothing and
        // keeps the warnings, which is all the loader needs.
        koMath::Init();
        koLib::common = common;
        initialized = true;
    }
    if (size > (1 << 20)) {
        return 0;
    }
    koAASFileLocal file;
    if (!file.LoadFromMemory(reinterpret_cast<const char*>(data), static_cast<int>(size), "fuzz.aas", 0)) {
        return 0;
    }
    const koVec3 points[] = {koVec3(0, 0, 0), koVec3(100, -50, 20), koVec3(-300, 10, -4)};
    for (const koVec3& p : points) {
        const int areaNum = file.PointAreaNum(p);
        if (areaNum > 0 && areaNum < file.areas.Num()) {
            koVec3 q = p;
            file.PushPointIntoAreaNum(areaNum, q);
        }
        file.BoundsReachableAreaNum(koBounds(p - koVec3(8, 8, 8), p + koVec3(8, 8, 8)), -1, 0);
    }
    // Deeper trees may overflow the trace stack, which ends a frame with an
    // engine error rather than failing the load.
    if (file.MaxTreeDepth() < AAS_TRACE_STACK / 2) {
        aasTrace_s trace;
        file.Trace(trace, points[1], points[2]);
        file.PointReachableAreaNum(points[1], koBounds(koVec3(-16, -16, -16), koVec3(16, 16, 16)), -1, 0);
    }
    file.Optimize();
    file.MemorySize();
    return 0;
}
