// ASE files: the input is the whole text.

#include "FuzzSupport.h"
#include "library/math/Math.h"
#include "renderer/models/Model_ase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    static const bool started = [] {
        koMath::Init();
        return true;
    }();
    (void)started;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        ASE_Free(ASE_Parse(text.c_str(), (size & 1) != 0));
    } catch (const koException&) {
    }
    FuzzForgetOutput();
    return 0;
}
