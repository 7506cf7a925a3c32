// Maya ASCII files: the input is the whole text, read as a file.

#include "FuzzSupport.h"
#include "renderer/models/Model_ma.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzStartMath();
    services.files.files["models/fuzz.ma"] = std::string(reinterpret_cast<const char*>(data), size);
    MA_Free(MA_Load("models/fuzz.ma"));
    services.files.files.clear();
    FuzzForgetOutput();
    return 0;
}
