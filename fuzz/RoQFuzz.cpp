// Arbitrary bytes as a RoQ video, played looping and not looping over a
// sweep of query times: every chunk, code stream, motion vector and cell
// list is bounded by what was read and allocated.

#include <string>

#include "FuzzSupport.h"
#include "renderer/Cinematic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    static bool initialized = [] {
        koCinematic::InitCinematic();
        return true;
    }();
    (void)initialized;
    if (size > (1 << 20)) {
        return 0;
    }
    // Large frames only make each input slow: the bounds do not depend on
    // the size, so inputs whose quad info asks for more than 256 x 256 pass.
    for (size_t i = 0; i + 12 <= size; i++) {
        if (data[i] == 0x01 && data[i + 1] == 0x10) {
            const long width = data[i + 8] | (data[i + 9] << 8);
            const long height = data[i + 10] | (data[i + 11] << 8);
            if (width * height > 256 * 256) {
                return 0;
            }
        }
    }
    for (bool looping : {false, true}) {
        services.files.files["video/fuzz.roq"] = std::string(reinterpret_cast<const char*>(data), size);
        koCinematic* cin = koCinematic::Alloc();
        if (cin->InitFromFile("fuzz.roq", looping)) {
            cin->ResetTime(0);
            for (int t : {0, 40, 100, 20, 400, 1000}) {
                const cinematicFrame_t f = cin->ImageForTime(t);
                if (f.pixels != nullptr) {
                    volatile byte last = f.pixels[static_cast<size_t>(f.width) * f.height * 4 - 1];
                    (void)last;
                }
            }
        }
        delete cin;
    }
    FuzzForgetOutput();
    return 0;
}
