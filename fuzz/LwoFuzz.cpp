// LightWave objects: the input is the whole file. Every object read is also
// turned into ASE records, and its envelopes are evaluated.

#include "FuzzSupport.h"
#include "renderer/Model.h"
#include "renderer/models/Model_ase.h"
#include "renderer/models/Model_lwo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzStartMath();
    services.files.files["models/fuzz.lwo"] = std::string(reinterpret_cast<const char*>(data), size);
    uint32_t failId = 0;
    int failPos = 0;
    st_lwObject* obj = lwGetObject("models/fuzz.lwo", &failId, &failPos);
    if (obj) {
        for (st_lwEnvelope* env = obj->envelopes; env; env = env->next) {
            const float times[] = {-3.5f, 0.0f, 0.5f, 7.25f};
            for (float t : times) {
                evalEnvelope(env, t);
            }
        }
        koRenderModelStatic model;
        model.InitEmpty("models/fuzz.lwo");
        ASE_Free(model.ConvertLWOToASE(obj, "models/fuzz.lwo"));
        lwFreeObject(obj);
    }
    services.files.files.clear();
    FuzzForgetOutput();
    return 0;
}
