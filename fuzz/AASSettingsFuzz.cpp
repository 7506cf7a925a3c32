// Navigation settings files read on their own (the "settings" text the
// navigation compiler takes by name): bounding boxes, flags, numbers and
// vectors. A refused file ends in an engine error, never a crash.

#include "FuzzSupport.h"
#include "aas/AASSettings.h"
#include "library/Lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzStartMath();
    if (size > (1 << 16)) {
        return 0;
    }
    services.files.files["fuzz.settings"].assign(reinterpret_cast<const char*>(data), size);
    try {
        koAASSettings settings;
        if (settings.FromFile("fuzz.settings")) {
            std::unique_ptr<koFile> out(new koTestFile("fuzz.out", "", true));
            settings.WriteToFile(out.get());
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzForgetOutput();
    return 0;
}
