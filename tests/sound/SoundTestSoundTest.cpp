// "testSound" through a heard world, with OpenAL writing its mix into a wave
// file: the output carries the tone that was asked for.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "SoundWorldFixture.h"

namespace {

class SoundTestSoundTest : public koSoundWorldTest {};

// The strength of frequency `hz` in `n` mono samples (Goertzel).
double Power(const std::vector<double>& x, double hz, double rate) {
    const double w = 2.0 * M_PI * hz / rate;
    const double coeff = 2.0 * cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (double v : x) {
        const double s = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

}  // namespace

// Run as a child whose OpenAL writes into a wave file: one frame starts the
// sound, then the child waits (bounded) while the backend mixes it in real time.
TEST_F(SoundTestSoundTest, DISABLED_ChildPlaysA440) {
    Put("sound/a440.wav", SineWav(22050, 440, 300));
    Set("s_useEAXReverb", "0");
    soundSystemLocal.Init();
    At(1000);
    MakeWorld();
    Run("testSound sound/a440.wav");
    soundSystemLocal.Render();
    ASSERT_EQ(world->Emitter(0)->NumChannels(), 1);
    koSoundVoice* voice = world->Emitter(0)->Channel(0)->hardwareVoice;
    ASSERT_NE(voice, nullptr);
    for (int waited = 0; voice->IsPlaying() && waited < 3000; waited += 5) {
        usleep(5 * 1000);
    }
    EXPECT_FALSE(voice->IsPlaying());
}

TEST_F(SoundTestSoundTest, TestSoundOfA440ToneReachesTheOutput) {
    EXPECT_EQ(Run("testSound"), "Usage: testSound <file>\n");
    char path[] = "/tmp/tw_wave_a440_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const koChildResult child =
        RunSelfWithOpenALConfig("SoundTestSoundTest.DISABLED_ChildPlaysA440", OpenALWaveConfig(path, 22050));
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::ifstream in(path, std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    remove(path);
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const int16_t* pcm = reinterpret_cast<const int16_t*>(wav.data() + data + 8);
    const size_t frames = (wav.size() - data - 8) / 4;
    size_t start = 0;
    while (start < frames && pcm[2 * start] == 0) {
        start++;
    }
    ASSERT_LT(start + 4096, frames);
    std::vector<double> mono;
    for (size_t i = start; i < start + 4096; i++) {
        mono.push_back(double(pcm[2 * i]) + double(pcm[2 * i + 1]));
    }
    double bestHz = 0.0;
    double best = -1.0;
    for (double hz = 100.0; hz <= 4000.0; hz += 5.0) {
        const double p = Power(mono, hz, 22050.0);
        if (p > best) {
            best = p;
            bestHz = hz;
        }
    }
    EXPECT_NEAR(bestHz, 440.0, 5.0);
}
