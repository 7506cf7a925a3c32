#ifndef TW_TESTS_SOUND_SOUNDFIXTURE_H
#define TW_TESTS_SOUND_SOUNDFIXTURE_H

// The sound system over the real command and cvar systems, with its files in
// the test file system and OpenAL on its null backend; and builders of the
// sound files the tests load.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/CmdSystemLocal.h"
#include "sound/SoundSystemLocal.h"
#include "support/OpenALTestDevice.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "support/WaveFiles.h"

inline std::string Samples16(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t s : samples) {
        out += LE16(uint16_t(s));
    }
    return out;
}

// A PCM file with `frames` frames of a ramp.
inline std::string PcmWav(int channels, int rate, int bits, int frames) {
    const int blockAlign = channels * bits / 8;
    std::string data;
    for (int i = 0; i < frames * channels; i++) {
        data += bits == 16 ? LE16(i * 7) : std::string(1, char(i));
    }
    return Riff(Chunk("fmt ", BasicFormat(1, channels, rate, blockAlign, bits)) + Chunk("data", data));
}

// The MS-ADPCM format chunk with the seven standard coefficient pairs.
inline std::string AdpcmFormat(int channels, int rate, int blockAlign, int samplesPerBlock) {
    static const int coefs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                    {240, 0}, {460, -208}, {392, -232}};
    std::string f =
        BasicFormat(2, channels, rate, blockAlign, 4) + LE16(32) + LE16(samplesPerBlock) + LE16(7);
    for (const auto& c : coefs) {
        f += LE16(uint16_t(c[0])) + LE16(uint16_t(c[1]));
    }
    return f;
}

class koSoundTest : public koServicesTest {
protected:
    koRealCVars realCVars;

    void SetUp() override {
        UseOpenALNullDevice();
        realCVars.Start(true);
    }
    void TearDown() override {
        soundSystemLocal.Shutdown();
        for (int i = soundSystemLocal.soundWorlds.Num() - 1; i >= 0; i--) {
            soundSystemLocal.FreeSoundWorld(soundSystemLocal.soundWorlds[i]);
        }
        realCVars.Stop();
    }
    // Starts the sound system and forgets what start-up printed.
    void Start() {
        soundSystemLocal.Init();
        services.common.Clear();
    }
    std::string Run(const char* command) {
        services.common.printed.clear();
        cmdSystemLocal.ExecuteCommandText(command);
        return services.common.printed;
    }
    void Set(const char* name, const char* value) { cvarSystem->SetCVarString(name, value); }
    void Put(const std::string& path, const std::string& bytes, int64_t stamp = 100) {
        services.files.files[path] = bytes;
        services.files.timestamps[path] = stamp;
    }
    bool Warned(const std::string& text) const {
        for (const auto& w : services.common.warnings) {
            if (w.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

#endif
