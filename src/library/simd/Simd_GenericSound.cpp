/*
 * Brings sound data to 44100 Hz floats, adds it into an interleaved two- or six-channel buffer and
 * turns the mix into 16-bit samples. The mixers accumulate, so the buffer must hold valid values,
 * normally silence, before the first sound is added. Sums may leave the 16-bit range while mixing;
 * MixedSoundToSamples clamps them at the end.
 */
#include "library/simd/Simd_Generic.h"

// Sound building blocks. Floats keep the 16-bit scale; the mixing buffer
// always holds MIXBUFFER_FRAMES frames, whatever count a caller passes.

namespace {

const int MIXBUFFER_FRAMES = 4096;
// The value is a power of two, 2^-12, so scaling an ordinary gain difference by it adds no
// rounding. It must change together with MIXBUFFER_FRAMES.
const float MIX_STEP = 0.000244140625f;  // 1 / MIXBUFFER_FRAMES

// How often each input frame is repeated to reach 44100 Hz; 0 for a rate
// that is not handled.
int Simd_RateRepeat(int kHz) {
    // Despite the parameter's name the rate is compared in hertz: 22050 is handled, 22 gives 0.
    switch (kHz) {
        case 11025:
            return 4;
        case 22050:
            return 2;
        case 44100:
            return 1;
        default:
            return 0;
    }
}

// Mixes with a per-channel ramp; source[c] selects the interleaved input
// value for output channel c (0 the frame's first value, 1 its second).
template <int CHANNELS, int INPUT_STRIDE>
void Simd_MixRamp(float* mix, const float* samples, const float* lastV, const float* currentV,
                  const int* source) {
    // The gains are stepped in local copies, so lastV is not updated; the caller carries currentV
    // over as the next call's lastV to keep the ramp continuous.
    float v[CHANNELS];
    float step[CHANNELS];
    for (int c = 0; c < CHANNELS; c++) {
        v[c] = lastV[c];
        // The ramp ends one step short of currentV. From 0 to 1, frame 0 has gain 0, frame 2048
        // has 0.5 and frame 4095 has 4095/4096; the next buffer then starts at exactly 1.
        step[c] = (currentV[c] - lastV[c]) * MIX_STEP;
    }
    for (int j = 0; j < MIXBUFFER_FRAMES; j++) {
        const float* in = samples + j * INPUT_STRIDE;
        float* out = mix + j * CHANNELS;
        for (int c = 0; c < CHANNELS; c++) {
            out[c] = in[source[c]] * v[c] + out[c];
            v[c] = v[c] + step[c];
        }
    }
}

}  // namespace

void koSIMD_Generic::UpSamplePCMTo44kHz(float* dest, const short* pcm, const int numSamples, const int kHz,
                                        const int numChannels) {
    // numSamples counts input values over all channels, not frames, and dest receives up to repeat
    // times as many. An unhandled rate writes nothing to dest.
    const int repeat = Simd_RateRepeat(kHz);
    if (repeat == 0) {
        return;
    }
    // At 44100 Hz the interleaving is already right, so mono and stereo share one plain copy.
    if (repeat == 1) {
        for (int i = 0; i < numSamples; i++) {
            dest[i] = static_cast<float>(pcm[i]);
        }
        return;
    }
    if (numChannels == 1) {
        for (int i = 0; i < numSamples; i++) {
            const float s = static_cast<float>(pcm[i]);
            for (int r = 0; r < repeat; r++) {
                *dest++ = s;
            }
        }
        return;
    }
    // Whole frames only: an odd count leaves its last value alone instead of
    // reading past the input.
    for (int i = 0; i + 1 < numSamples; i += 2) {
        const float l = static_cast<float>(pcm[i + 0]);
        const float r = static_cast<float>(pcm[i + 1]);
        // Whole frames are repeated, not single values, to keep the channels interleaved: L0 R0 L1
        // R1 at 22050 Hz becomes L0 R0 L0 R0 L1 R1 L1 R1.
        for (int k = 0; k < repeat; k++) {
            *dest++ = l;
            *dest++ = r;
        }
    }
}

void koSIMD_Generic::UpSampleOGGTo44kHz(float* dest, const float* const* ogg, const int numSamples,
                                        const int kHz, const int numChannels) {
    const int repeat = Simd_RateRepeat(kHz);
    if (repeat == 0) {
        return;
    }
    if (numChannels == 1) {
        for (int i = 0; i < numSamples; i++) {
            // Input at a nominal -1 to 1 is brought to the 16-bit scale: 0.5 becomes 16384.
            // Nothing is clamped here.
            const float s = ogg[0][i] * 32768.0f;
            for (int r = 0; r < repeat; r++) {
                *dest++ = s;
            }
        }
        return;
    }
    // The input has one array per channel while numSamples counts both, so half of it is the frame
    // count; 5 gives 2 frames.
    const int frames = numSamples >> 1;
    for (int i = 0; i < frames; i++) {
        const float l = ogg[0][i] * 32768.0f;
        const float r = ogg[1][i] * 32768.0f;
        for (int k = 0; k < repeat; k++) {
            *dest++ = l;
            *dest++ = r;
        }
    }
}

void koSIMD_Generic::MixSoundTwoSpeakerMono(float* mixBuffer, const float* samples, const int numSamples,
                                            const float lastV[2], const float currentV[2]) {
    (void)numSamples;
    // Both outputs read the same mono value, each with its own gain ramp.
    static const int source[2] = {0, 0};
    Simd_MixRamp<2, 1>(mixBuffer, samples, lastV, currentV, source);
}

void koSIMD_Generic::MixSoundTwoSpeakerMonoSimple(float* mixBuffer, const float* samples,
                                                  const int numSamples) {
    (void)numSamples;
    // Adds at full gain without a ramp, reading 4096 input values and updating 8192 in the buffer.
    for (int j = 0; j < MIXBUFFER_FRAMES; j++) {
        mixBuffer[2 * j + 0] += samples[j];
        mixBuffer[2 * j + 1] += samples[j];
    }
}

void koSIMD_Generic::MixSoundTwoSpeakerStereo(float* mixBuffer, const float* samples, const int numSamples,
                                              const float lastV[2], const float currentV[2]) {
    (void)numSamples;
    static const int source[2] = {0, 1};
    Simd_MixRamp<2, 2>(mixBuffer, samples, lastV, currentV, source);
}

void koSIMD_Generic::MixSoundSixSpeakerMono(float* mixBuffer, const float* samples, const int numSamples,
                                            const float lastV[6], const float currentV[6]) {
    (void)numSamples;
    static const int source[6] = {0, 0, 0, 0, 0, 0};
    Simd_MixRamp<6, 1>(mixBuffer, samples, lastV, currentV, source);
}

void koSIMD_Generic::MixSoundSixSpeakerMonoSimple(float* mixBuffer, const float* samples,
                                                  const int numSamples) {
    (void)numSamples;
    // Only the first two of the six channels receive the sound; the other four keep what they
    // held.
    for (int j = 0; j < MIXBUFFER_FRAMES; j++) {
        mixBuffer[6 * j + 0] += samples[j];
        mixBuffer[6 * j + 1] += samples[j];
    }
}

void koSIMD_Generic::MixSoundSixSpeakerStereo(float* mixBuffer, const float* samples, const int numSamples,
                                              const float lastV[6], const float currentV[6]) {
    (void)numSamples;
    // Output channels 1 and 5 take the second value of each stereo frame, the other four the
    // first. The samples must hold 8192 values.
    static const int source[6] = {0, 1, 0, 0, 0, 1};
    Simd_MixRamp<6, 2>(mixBuffer, samples, lastV, currentV, source);
}

void koSIMD_Generic::MixedSoundToSamples(short* samples, const float* mixBuffer, const int numSamples) {
    // numSamples counts single output values, so a full two-channel buffer needs 8192, not 4096.
    for (int i = 0; i < numSamples; i++) {
        const float v = mixBuffer[i];
        if (v <= -32768.0f) {
            samples[i] = -32768;
        } else if (v >= 32767.0f) {
            samples[i] = 32767;
        } else if (v != v) {
            samples[i] = 0;  // NaN has no sample value; silence it
        } else {
            // The cast drops the fraction towards zero: 100.9 becomes 100 and -100.9 becomes -100.
            // The tests above guarantee that the value fits.
            samples[i] = static_cast<short>(static_cast<int>(v));
        }
    }
}
