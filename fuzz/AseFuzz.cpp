// ASE files: the input is the whole text.

#include "FuzzSupport.h"
#include "renderer/models/Model_ase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzStartMath();
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        ASE_Free(ASE_Parse(text.c_str(), (size & 1) != 0));
    } catch (const koException&) {
    }
    FuzzForgetOutput();
    return 0;
}
