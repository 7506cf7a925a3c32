// Arbitrary bytes as the amplitude file (".amp") that lies beside a sound
// sample: the sample, a short mono WAVE made here, loads with it through the
// sample loader, and its amplitude is read at every step of the track, on
// both sides of each end. The sample is then written as a pre-generated
// sample and loaded from that, which must give back the same amplitudes.
// The first byte picks the sample's rate, so the track may be shorter or
// longer than the sound.

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sound/SoundSystemLocal.h"

namespace {

void PutLE(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// A 16-bit mono PCM WAVE of `frames` frames at `rate`.
std::string Wave(uint32_t rate, uint32_t frames) {
    std::string out = "RIFF";
    PutLE(out, 36 + frames * 2, 4);
    out += "WAVEfmt ";
    PutLE(out, 16, 4);
    PutLE(out, 1, 2);  // PCM
    PutLE(out, 1, 2);  // mono
    PutLE(out, rate, 4);
    PutLE(out, rate * 2, 4);
    PutLE(out, 2, 2);
    PutLE(out, 16, 2);
    out += "data";
    PutLE(out, frames * 2, 4);
    for (uint32_t i = 0; i < frames; i++) {
        PutLE(out, (i * 977) & 0xffff, 2);
    }
    return out;
}

std::vector<float> Amplitudes(const koSoundSample& sample) {
    std::vector<float> out;
    const int length = sample.LengthInMsec();
    for (int ms = -1; ms <= length + 1; ms += 8) {
        out.push_back(sample.GetAmplitude(ms));
    }
    out.push_back(sample.GetAmplitude(length));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    if (size < 1 || size > (1 << 20)) {
        return 0;
    }
    static const uint32_t rates[] = {11025, 22050, 44100, 1000};
    services.files.files["sound/fuzz.wav"] = Wave(rates[data[0] % 4], 4000);
    services.files.files["sound/fuzz.amp"].assign(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<float> loaded;
    {
        koSoundSample sample("sound/fuzz");
        sample.LoadResource();
        loaded = Amplitudes(sample);
        for (const float a : loaded) {
            if (!(a >= 0.0f && a <= 1.0f)) {
                __builtin_trap();
            }
        }
    }
    koSoundSample::WriteAllSamples("sound/fuzz");
    services.files.files.erase("sound/fuzz.wav");
    services.files.files.erase("sound/fuzz.amp");
    {
        koSoundSample sample("sound/fuzz");
        sample.LoadResource();
        if (services.files.files.count("generated/sound/fuzz.kowav") != 0 && Amplitudes(sample) != loaded) {
            __builtin_trap();
        }
    }
    FuzzForgetOutput();
    return 0;
}
