// Arbitrary bytes as a pre-generated ".kowav" sample, then the upload step.
// Counts and sizes in the file are checked against its length; a refused
// file must come back as a warning and the built-in tone, or as the upload
// step's engine error for data nothing decodes.

#include "FuzzSupport.h"
#include "sound/SoundSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    if (size > (1 << 20)) {
        return 0;
    }
    services.files.files["generated/fuzz.kowav"].assign(reinterpret_cast<const char*>(data), size);
    {
        koSoundSample sample("fuzz");
        try {
            if (sample.LoadGeneratedSample("generated/fuzz.kowav")) {
                sample.CreateOpenALBuffer();
            }
        } catch (const koException&) {
        }
        sample.GetAmplitude(100);
    }
    FuzzForgetOutput();
    return 0;
}
