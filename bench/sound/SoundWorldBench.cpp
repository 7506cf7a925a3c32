// One frame's update of a heard sound world with 2,000 playing channels
// (125 emitters of 16), over OpenAL's null device; beside it, sorting the
// same number of loudness keys, the least any ranking of them could cost.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/DeclManagerLocal.h"
#include "sound/SoundShader.h"
#include "sound/SoundWorldLocal.h"
#include "support/OpenALTestDevice.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

constexpr int EMITTERS = 125;

// Builds one second of 16-bit mono PCM in memory. The 330 Hz tone completes whole cycles in that
// second, so it loops without a jump.
std::string ToneWav() {
    const int rate = 22050;
    const int frames = rate;
    std::string data;
    for (int i = 0; i < frames; i++) {
        const int16_t s = int16_t(8000.0 * sin(2.0 * M_PI * 330.0 * i / rate));
        // WAVE samples are stored low byte first: 8000, or 0x1f40, becomes 0x40 and then 0x1f.
        data += char(s & 0xff);
        data += char((s >> 8) & 0xff);
    }
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](int v) { return std::string{char(v), char(v >> 8)}; };
    // Format 1 is PCM, then one channel, the rate, 44100 bytes per second, 2 bytes per frame and
    // 16 bits per sample. Together they fill the 16 bytes that the chunk header announces.
    const std::string fmt = le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16);
    const std::string chunks = "fmt " + le32(16) + fmt + "data" + le32(uint32_t(data.size())) + data;
    // The RIFF size leaves out its own eight-byte header but counts the WAVE tag: 4 + 44132 =
    // 44136.
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks;
}

struct koWorldBench {
    koTestServices services;
    koRealCVars cvars;
    koSoundWorldLocal* world = nullptr;

    koWorldBench() {
        // The null device has to be selected before the sound system starts, and the tone must be
        // filed before the shader that names it is parsed.
        UseOpenALNullDevice();
        cvars.Start(true);
        services.files.files["sound/tone.wav"] = ToneWav();
        services.files.timestamps["sound/tone.wav"] = 1;
        soundSystemLocal.Init();
        declManagerLocal.Init();
        koSoundShader* shader = static_cast<koSoundShader*>(
            declManagerLocal.CreateNewDecl(DECL_SOUND, "bench/tone", "bench.sndshd"));
        // The sound loops, so the one-second tone does not run out while the benchmark is going.
        shader->SetText("sound bench/tone { minDistance 1 maxDistance 60 looping sound/tone.wav }");
        shader->Invalidate();
        shader->EnsureNotPurged();
        world = static_cast<koSoundWorldLocal*>(soundSystemLocal.AllocSoundWorld(nullptr));
        soundSystemLocal.SetPlayingSoundWorld(world);
        koMat3 axis;
        axis.Identity();
        world->PlaceListener(koVec3(0, 0, 0), axis, 1);
        int time = 1000;
        for (int e = 0; e < EMITTERS; e++) {
            koSoundEmitter* emitter = world->AllocSoundEmitter();
            soundShaderParms_t none = {};
            // Spread over 50 m so the loudness differs from emitter to emitter.
            const float distance = 40.0f + 1960.0f * float(e) / EMITTERS;
            // The angle of e radians scatters the emitters around the listener, while the distance
            // grows from 40 for the first to 1984.32 for the last.
            emitter->UpdateEmitter(koVec3(distance * cosf(float(e)), distance * sinf(float(e)), 0), 0, &none);
            for (int c = 0; c < koSoundEmitterLocal::MAX_CHANNELS; c++) {
                // Each start gets a time of its own, from 1000 to 2999.
                soundSystemLocal.soundTime = time++;
                // Channel numbers run from 1, so the starts on one emitter each name a different
                // channel.
                emitter->StartSound(shader, c + 1, 0.0f, 0, false);
            }
        }
    }
    // The world is freed while the sound system that allocated it is still up.
    ~koWorldBench() {
        soundSystemLocal.FreeSoundWorld(world);
        declManagerLocal.Shutdown();
        soundSystemLocal.Shutdown();
        cvars.Stop();
    }
};

void BM_SoundWorldUpdate2000Channels(benchmark::State& state) {
    koWorldBench bench;
    int channels = 0;
    // The constructor does not look at whether its sounds started, so they are counted here. With
    // fewer than 125 * 16 channels the timing would describe a lighter load.
    for (int e = 0; e < bench.world->NumEmitters(); e++) {
        channels += bench.world->Emitter(e)->NumChannels();
    }
    if (channels != EMITTERS * koSoundEmitterLocal::MAX_CHANNELS) {
        state.SkipWithError("the world did not start its channels");
        return;
    }
    for (auto _ : state) {
        bench.world->Update();
        soundSystemLocal.hardware.Update();
    }
    state.counters["channels"] = channels;
}
BENCHMARK(BM_SoundWorldUpdate2000Channels)->Unit(benchmark::kMicrosecond);

void BM_SortLoudnessKeys(benchmark::State& state) {
    std::vector<int> keys(EMITTERS * koSoundEmitterLocal::MAX_CHANNELS);
    for (size_t i = 0; i < keys.size(); i++) {
        // Scatters the keys over -6000 to -1 in a repeatable way: i = 0 gives -6000 and i = 1
        // gives 5761 - 6000 = -239.
        keys[i] = int((i * 2654435761u) % 6000u) - 6000;
    }
    std::vector<int> work;
    for (auto _ : state) {
        // Sorting is in place, so each pass starts again from the unsorted keys; the copy is
        // measured too.
        work = keys;
        std::sort(work.begin(), work.end(), std::greater<int>());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(BM_SortLoudnessKeys)->Unit(benchmark::kMicrosecond);

}  // namespace
