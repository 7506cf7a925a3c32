// Arbitrary bytes as the one file of a sample name, through the whole
// loader: the first byte picks the file's kind (Ogg Vorbis, WAVE with PCM or
// MS-ADPCM, pre-generated sample, RoQ sound), the rest is the file, and the
// loader's search, decoders and upload step run as for a sound shader's
// sample. No device is open, so nothing reaches OpenAL. A refused file must
// come back as a warning and the built-in tone, or as the upload step's
// engine error for data nothing decodes, never as a crash.

#include "FuzzSupport.h"
#include "sound/SoundSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    static const char* const files[] = {"sound/fuzz.ogg", "sound/fuzz.wav", "generated/sound/fuzz.kowav",
                                        "sound/fuzz.roq"};
    const char* file = files[data[0] % 4];
    services.files.files[file].assign(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        koSoundSample sample("sound/fuzz");
        try {
            sample.LoadResource();
        } catch (const koException&) {
        }
        sample.GetAmplitude(100);
    }
    FuzzForgetOutput();
    return 0;
}
