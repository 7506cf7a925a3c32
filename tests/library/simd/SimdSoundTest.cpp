/*
 * Checks the generic processor's sound code: rate conversion by repeating samples, mixing with and
 * without volume ramps, and the final conversion to 16-bit samples. Output buffers are filled with
 * a known value first, so the tests can tell a written float from an untouched one. A mix covers a
 * fixed block of 4096 frames, which gives 8192 floats for two speakers and 24576 for six.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "library/simd/Simd_Generic.h"

namespace {

class SimdSoundTest : public ::testing::Test {
protected:
    koSIMD_Generic simd;
};

TEST_F(SimdSoundTest, UpSamplingRepeatsFramesForTheHandledRates) {
    std::vector<float> out(16, -1.0f);
    const short mono[2] = {1, -2};
    // 32000 is not a handled rate, so nothing is written.
    simd.UpSamplePCMTo44kHz(out.data(), mono, 2, 32000, 1);
    EXPECT_EQ(out, std::vector<float>(16, -1.0f));
    // 11025 is a quarter of the output rate, so two samples become eight floats.
    simd.UpSamplePCMTo44kHz(out.data(), mono, 2, 11025, 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9),
              (std::vector<float>{1, 1, 1, 1, -2, -2, -2, -2, -1}));

    const short stereo[5] = {1, 2, 3, 4, 99};
    out.assign(16, -1.0f);
    // The count is in samples, not frames: four samples are two stereo frames, and each frame is
    // repeated as a whole.
    simd.UpSamplePCMTo44kHz(out.data(), stereo, 4, 22050, 2);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 9),
              (std::vector<float>{1, 2, 1, 2, 3, 4, 3, 4, -1}));
    out.assign(16, -1.0f);
    simd.UpSamplePCMTo44kHz(out.data(), stereo, 5, 22050, 2);  // an odd count converts whole frames
    EXPECT_EQ(out[8], -1.0f);
    simd.UpSamplePCMTo44kHz(out.data(), stereo, 3, 44100, 2);
    // At 44100 the three samples are copied as they are; the last 2 is left over from the call
    // before.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{1, 2, 3, 2}));

    const float left[3] = {0.5f, -1.0f, 0.25f}, right[3] = {0.25f, 1.0f, 0.5f};
    const float* channels[2] = {left, right};
    out.assign(16, -1.0f);
    simd.UpSampleOGGTo44kHz(out.data(), channels, 5, 44100, 2);  // two frames
    // Floats are scaled by 32768 and interleaved. Full scale gives 32768, which is not clamped at
    // this stage.
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 5),
              (std::vector<float>{16384, 8192, -32768, 32768, -1}));
    out.assign(16, -1.0f);
    simd.UpSampleOGGTo44kHz(out.data(), channels, 1, 22050, 1);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float>{16384, 16384, -1}));
    simd.UpSampleOGGTo44kHz(out.data(), channels, 1, 8000, 1);
    EXPECT_EQ(out[2], -1.0f);
}

TEST_F(SimdSoundTest, RampsEndOneStepShortOfTheEndVolume) {
    const std::vector<float> ones(8192, 1.0f);
    const float start[6] = {0, 1, 0, 0, 0, 0}, end[6] = {1, 1, 0, 0, 0, 0};
    for (int count : {0, 4096, 17}) {  // the count argument is not used
        std::vector<float> mix(8192, 0.0f);
        simd.MixSoundTwoSpeakerMono(mix.data(), ones.data(), count, start, end);
        EXPECT_EQ(mix[0], 0.0f);
        // The volume grows by 1/4096 after each frame, so the last frame, 4095, still lacks one
        // step.
        EXPECT_EQ(mix[2 * 4095], 4095.0f / 4096.0f);
        EXPECT_EQ(mix[2 * 4095 + 1], 1.0f);
    }
}

TEST_F(SimdSoundTest, MixesRouteInputChannels) {
    std::vector<float> input(8192);
    for (int i = 0; i < 8192; i++) {
        // The sign shows the source channel in a stereo reading: left samples are positive, right
        // ones negative.
        input[i] = static_cast<float>(i % 2 == 0 ? i : -i);
    }
    const float v1[6] = {1, 1, 1, 1, 1, 1};
    std::vector<float> mix(24576, 0.5f);
    simd.MixSoundSixSpeakerStereo(mix.data(), input.data(), 0, v1, v1);
    // Frame 3 reads 6 and -7 and adds them to the 0.5 already there. Outputs 1 and 5 take the
    // right channel, the others the left.
    const float frame3[6] = {6.5f, -6.5f, 6.5f, 6.5f, 6.5f, -6.5f};
    for (int c = 0; c < 6; c++) {
        EXPECT_EQ(mix[18 + c], frame3[c]) << c;
    }
    mix.assign(24576, 0.5f);
    simd.MixSoundSixSpeakerMonoSimple(mix.data(), input.data(), 0);
    // Mono sample 3 is -3, added to 0.5. The simple form feeds only the first two outputs.
    EXPECT_EQ(mix[6 * 3 + 0], -2.5f);
    EXPECT_EQ(mix[6 * 3 + 1], -2.5f);
    for (int j = 0; j < 4096; j++) {
        for (int c = 2; c < 6; c++) {
            ASSERT_EQ(mix[6 * j + c], 0.5f);
        }
    }
    mix.assign(8192, 0.0f);
    simd.MixSoundTwoSpeakerStereo(mix.data(), input.data(), 0, v1, v1);
    EXPECT_EQ(mix[7], -7.0f);
    mix.assign(8192, 0.0f);
    simd.MixSoundTwoSpeakerMonoSimple(mix.data(), input.data(), 0);
    EXPECT_EQ(mix[8191], -4095.0f);
    mix.assign(24576, 0.0f);
    simd.MixSoundSixSpeakerMono(mix.data(), input.data(), 0, v1, v1);
    EXPECT_EQ(mix[6 * 5 + 4], -5.0f);
}

TEST_F(SimdSoundTest, MixedSoundClampsAndTruncates) {
    const float mix[7] = {40000.0f, -40000.0f, 32766.9f, -32767.9f, -1.7f, 2.9f, std::nanf("")};
    short samples[7];
    simd.MixedSoundToSamples(samples, mix, 7);
    // Fractions are cut towards zero, so -1.7 gives -1, and a NaN must come out as 0.
    const short expected[7] = {32767, -32768, 32766, -32767, -1, 2, 0};
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(samples[i], expected[i]) << i;
    }
}

}  // namespace
