// Arbitrary bytes as a RIFF WAVE file through the sample loader, the loop
// reader and the upload step (which decodes MS-ADPCM). No device is open, so
// nothing reaches OpenAL. A refused file must come back as a warning and the
// built-in tone, never as a crash.

#include "FuzzSupport.h"
#include "sound/SoundSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    if (size > (1 << 20)) {
        return 0;
    }
    services.files.files["fuzz.wav"].assign(reinterpret_cast<const char*>(data), size);
    {
        koSoundSample sample("fuzz");
        if (sample.LoadWav("fuzz.wav")) {
            sample.CreateOpenALBuffer();
        }
        koWaveFile wav;
        if (wav.Open("fuzz.wav")) {
            int start = 0;
            int end = 0;
            wav.ReadLoopData(start, end);
            koWaveFile::waveFmt_t format;
            wav.ReadWaveFormat(format);
        }
    }
    FuzzForgetOutput();
    return 0;
}
