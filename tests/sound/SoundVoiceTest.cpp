// Voices on OpenAL sources: the pool, position mapping, wet/dry routing, and
// what reaches the output through the wave-file backend.

#include <AL/al.h>
#include <AL/efx.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "SoundFixture.h"

namespace {

// Checks voices from the global sound system by reading back the OpenAL source and filter objects
// behind them, since a voice's setters show their effect only there. A test sets its console
// variables, starts the system, loads a sample, allocates a voice and then compares source state
// with expected values. The pool test also drives the source directly, so that voice and source
// disagree and the release path can be seen. The last two tests work as a pair: one plays a tone
// in a child process whose output goes to a wave file, the other starts that child and measures
// the samples written.
class SoundVoiceTest : public koSoundTest {
protected:
    // Allocates with no looping sample, so the voice plays its lead-in once. The result can be
    // null, which is why callers assert on it before use.
    koSoundVoice* Voice(const char* sampleName) {
        const koSoundSample* s = soundSystemLocal.LoadSample(sampleName);
        return soundSystemLocal.AllocateVoice(s, nullptr);
    }
};

// Starts from -1 because a failed OpenAL query leaves the variable alone; the gains, pitch and
// rolloff expected here are zero or more, so a failure can't pass for a result.
ALfloat SourceFloat(ALuint source, ALenum what) {
    ALfloat v = -1.0f;
    alGetSourcef(source, what, &v);
    return v;
}

}  // namespace

TEST_F(SoundVoiceTest, PositionMapsIntoOpenALAxes) {
    Start();
    koSoundVoice* voice = Voice("sound/beep");
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(voice->Source(), 0u);
    // Three different components expose any swapped axis or lost sign: (1, 2, 3) becomes (-2, 3,
    // -1), that is, minus y, then z, then minus x.
    voice->SetPosition(koVec3(1.0f, 2.0f, 3.0f));
    ALfloat p[3] = {0, 0, 0};
    alGetSourcefv(voice->Source(), AL_POSITION, p);
    EXPECT_FLOAT_EQ(p[0], -2.0f);
    EXPECT_FLOAT_EQ(p[1], 3.0f);
    EXPECT_FLOAT_EQ(p[2], -1.0f);
    // Positions are relative to the listener and the rolloff is zero, so OpenAL uses them for
    // direction alone and adds no distance attenuation of its own.
    ALint relative = 0;
    alGetSourcei(voice->Source(), AL_SOURCE_RELATIVE, &relative);
    EXPECT_EQ(relative, AL_TRUE);
    EXPECT_FLOAT_EQ(SourceFloat(voice->Source(), AL_ROLLOFF_FACTOR), 0.0f);
    voice->SetPitch(1.5f);
    EXPECT_FLOAT_EQ(SourceFloat(voice->Source(), AL_PITCH), 1.5f);
}

TEST_F(SoundVoiceTest, WithoutReverbGainIsDryTimesGain) {
    Set("s_useEAXReverb", "0");
    Start();
    koSoundVoice* voice = Voice("sound/beep");
    ASSERT_NE(voice, nullptr);
    // Without reverb there is no direct filter to carry the dry level, so it has to be folded into
    // the source gain: 0.5 * 0.5 = 0.25. A negative level is clamped to 0 and silences the source.
    voice->SetGain(0.5f);
    voice->SetDryLevel(0.5f);
    EXPECT_FLOAT_EQ(SourceFloat(voice->Source(), AL_GAIN), 0.25f);
    voice->SetDryLevel(-3.0f);
    EXPECT_FLOAT_EQ(SourceFloat(voice->Source(), AL_GAIN), 0.0f);
    EXPECT_EQ(voice->DirectFilter(), 0u);
}

TEST_F(SoundVoiceTest, ReverbRoutingAndDebugModes) {
    Start();
    ASSERT_TRUE(soundSystemLocal.hardware.IsEFXReverbEnabled());
    koSoundVoice* voice = Voice("sound/beep");
    ASSERT_NE(voice, nullptr);
    ASSERT_NE(voice->DirectFilter(), 0u);
    ASSERT_NE(voice->SendFilter(), 0u);
    // The EFX functions are extension entry points that must be looked up at run time, which needs
    // the context opened by Start.
    LPALGETFILTERF getFilterf = reinterpret_cast<LPALGETFILTERF>(alGetProcAddress("alGetFilterf"));
    auto filterGain = [&](ALuint filter) {
        ALfloat g = -1.0f;
        getFilterf(filter, AL_LOWPASS_GAIN, &g);
        return g;
    };
    // Mode 0 passes both levels on, clamped to 0..1, so dry -1 gives 0 and wet 2 gives 1. Mode 1
    // closes the direct path and opens the send whatever the levels are. Mode 2 opens the direct
    // path fully, ignoring the 0.4. A negative wantSend means the send filter is not compared.
    const struct {
        const char* mode;
        float dry, wet;
        float wantDirect, wantSend;
    } cases[] = {
        {"0", 1.0f, 0.3f, 1.0f, 0.3f},
        {"0", -1.0f, 2.0f, 0.0f, 1.0f},
        {"1", 1.0f, 0.3f, 0.0f, 1.0f},
        {"2", 0.4f, 0.3f, 1.0f, -1.0f},  // no send
    };
    for (const auto& c : cases) {
        // The mode changes before the setters run, so the filter gains read below were worked out
        // under it.
        Set("s_openALEfxDebugMode", c.mode);
        voice->SetGain(0.8f);
        voice->SetDryLevel(c.dry);
        voice->SetWetLevel(c.wet);
        // With reverb on, the dry level goes to the direct filter and the source keeps the plain
        // gain, unlike the case without reverb.
        EXPECT_FLOAT_EQ(SourceFloat(voice->Source(), AL_GAIN), 0.8f) << c.mode;
        EXPECT_FLOAT_EQ(filterGain(voice->DirectFilter()), c.wantDirect) << c.mode;
        if (c.wantSend >= 0.0f) {
            EXPECT_FLOAT_EQ(filterGain(voice->SendFilter()), c.wantSend) << c.mode;
        }
    }
}

TEST_F(SoundVoiceTest, PoolHandsOutIdleVoicesAndTakesThemBackWhenStopped) {
    Start();
    const koSoundSample* tone = soundSystemLocal.LoadSample("sound/beep");
    EXPECT_EQ(soundSystemLocal.AllocateVoice(nullptr, nullptr), nullptr);
    // Giving the same sample as lead-in and loop makes the source itself loop. The pool holds 96
    // voices, so one allocation leaves 95.
    koSoundVoice* first = soundSystemLocal.AllocateVoice(tone, tone);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(soundSystemLocal.hardware.NumFreeVoices(), 95);
    first->Start(0, 0);
    EXPECT_TRUE(first->IsPlaying());
    ALint looping = 0;
    alGetSourcei(first->Source(), AL_LOOPING, &looping);
    EXPECT_EQ(looping, AL_TRUE);
    // A freed voice does not return to the free list at once. It waits as a zombie until an update
    // finds its source stopped.
    soundSystemLocal.FreeVoice(first);
    EXPECT_FALSE(first->IsPlaying());
    EXPECT_EQ(soundSystemLocal.hardware.NumZombieVoices(), 1);
    // A released voice whose source plays on stays released, and is counted.
    const int playingBefore = playingZombies;
    // Restarts the source behind the released voice's back, so the next Render meets a zombie that
    // is still playing: it must stay a zombie and raise the counter by one.
    alSourcei(first->Source(), AL_BUFFER, (ALint)tone->openalBuffer);
    alSourcePlay(first->Source());
    soundSystemLocal.Render();
    EXPECT_EQ(soundSystemLocal.hardware.NumZombieVoices(), 1);
    EXPECT_EQ(playingZombies, playingBefore + 1);
    // Once the source is stopped, Render returns the voice to the pool, making 96 free again, and
    // the counter stays where it was.
    alSourceStop(first->Source());
    alSourcei(first->Source(), AL_BUFFER, 0);
    soundSystemLocal.Render();
    EXPECT_EQ(soundSystemLocal.hardware.NumZombieVoices(), 0);
    EXPECT_EQ(soundSystemLocal.hardware.NumFreeVoices(), 96);
    EXPECT_EQ(playingZombies, playingBefore + 1);

    // A start offset past the end of a sound that does not loop plays nothing.
    koSoundVoice* late = soundSystemLocal.AllocateVoice(tone, nullptr);
    late->Start(1500, 0);
    // Preset to -1 so that the 0 expected below can only come from the query, meaning no buffer is
    // attached.
    ALint buffer = -1;
    alGetSourcei(late->Source(), AL_BUFFER, &buffer);
    EXPECT_EQ(buffer, 0);
    EXPECT_FALSE(late->IsPlaying());

    // Differing formats drop the looping sample.
    Put("sound/stereo.wav", PcmWav(2, 22050, 16, 10));
    // A mismatch does not refuse the voice: it is handed out with the lead-in alone, and the
    // warning names both samples.
    koSoundVoice* mixed = soundSystemLocal.AllocateVoice(tone, soundSystemLocal.LoadSample("sound/stereo"));
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->LoopingSample(), nullptr);
    EXPECT_TRUE(Warned("Leadin/looping format mismatch: sound/beep & sound/stereo"));
}

TEST_F(SoundVoiceTest, SamplesWithoutTheirOwnBufferAreStreamed) {
    Start();
    // As a sample loaded while no device was open: data in memory only.
    koSoundSample* tone = soundSystemLocal.LoadSample("sound/streamed");
    // Deleting the buffer and clearing its name leaves the sample with nothing to attach to a
    // source, so Start has to queue the data instead.
    alDeleteBuffers(1, &tone->openalBuffer);
    tone->openalBuffer = 0;
    koSoundVoice* voice = soundSystemLocal.AllocateVoice(tone, nullptr);
    ASSERT_NE(voice, nullptr);
    voice->Start(0, 0);
    ALint queued = 0;
    alGetSourcei(voice->Source(), AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1);
    EXPECT_TRUE(voice->IsPlaying());
    soundSystemLocal.FreeVoice(voice);
    EXPECT_FALSE(voice->IsPlaying());
}

// Run as a child writing its output into a wave file: the tone at full gain,
// then at a quarter, without reverb, heard straight ahead.
TEST_F(SoundVoiceTest, DISABLED_ChildPlaysTheTone) {
    // The DISABLED_ prefix keeps googletest from running this test in a plain run; the test below
    // starts it by name.
    Set("s_useEAXReverb", "0");
    Start();
    const koSoundSample* tone = soundSystemLocal.LoadSample("sound/beep");
    // Waiting for one burst to end before starting the next keeps the two apart in the file, where
    // the parent looks for them in this order, loud then quiet.
    for (float gain : {1.0f, 0.25f}) {
        koSoundVoice* voice = soundSystemLocal.AllocateVoice(tone, nullptr);
        ASSERT_NE(voice, nullptr);
        voice->SetGain(gain);
        voice->Start(0, 0);
        // The backend mixes in real time: about 190 ms of tone, bounded at 3 s.
        for (int waited = 0; voice->IsPlaying() && waited < 3000; waited += 5) {
            usleep(5 * 1000);
        }
        EXPECT_FALSE(voice->IsPlaying());
    }
}

TEST_F(SoundVoiceTest, TheToneReachesTheOutput) {
    // A writable array, because mkstemp replaces the X's in place. Only the name is needed, so the
    // descriptor is closed before the child writes there.
    char path[] = "/tmp/tw_wave_out_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const koChildResult child =
        RunSelfWithOpenALConfig("SoundVoiceTest.DISABLED_ChildPlaysTheTone", OpenALWaveConfig(path, 22050));
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::ifstream in(path, std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed as soon as it is in memory, so that a failed check further down leaves no file
    // behind.
    remove(path);
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    // Skips the four-byte chunk tag and the four-byte size after it. The pointer looks into wav,
    // which must outlive it; a frame is two 16-bit samples, hence the division by 4.
    const int16_t* pcm = reinterpret_cast<const int16_t*>(wav.data() + data + 8);
    const size_t frames = (wav.size() - data - 8) / 4;
    ASSERT_GT(frames, 4096u);
    // Each burst of tone starts at the first sound after the previous one.
    auto burstStart = [&](size_t from) {
        // Silence means zero on both sides. If no sound follows, the result is frames, which the
        // assertion on the second burst rejects.
        while (from < frames && pcm[2 * from] == 0 && pcm[2 * from + 1] == 0) {
            from++;
        }
        return from;
    };
    auto burstPeak = [&](size_t start) {
        int peak = 0;
        for (size_t i = start; i < start + 2048 && i < frames; i++) {
            peak = std::max(peak, std::abs(int(pcm[2 * i])));
            EXPECT_EQ(pcm[2 * i], pcm[2 * i + 1]) << i;  // centred: both sides alike
        }
        return peak;
    };
    const size_t first = burstStart(0);
    // 4096 frames at 22050 Hz are about 186 ms, the length of the tone. Without the skip the
    // search would stop at once inside the first burst.
    const size_t second = burstStart(first + 4096);
    ASSERT_LT(second + 2048, frames);
    const int loud = burstPeak(first);
    const int quiet = burstPeak(second);
    // Centred on two speakers the tone loses a few decibels; the voice's gain
    // then scales it.
    EXPECT_GT(loud, 16384 / 2);
    EXPECT_LE(loud, 16384);
    // Comparing the bursts with each other cancels the loss from centring, leaving just the ratio
    // of the two gains.
    EXPECT_NEAR(double(quiet) / loud, 0.25, 0.01);
    // The period is 64 samples: half a period later the sign flips.
    int flips = 0;
    // Samples each period a quarter and three quarters of the way through, near the sine's peaks,
    // where the sign is clear. Offsets 64 to 960 in steps of 64 make the 15 periods expected.
    for (size_t i = first + 64; i < first + 1024; i += 64) {
        flips += (pcm[2 * (i + 16)] > 0) != (pcm[2 * (i + 48)] > 0) ? 1 : 0;
    }
    EXPECT_EQ(flips, 15);
}
