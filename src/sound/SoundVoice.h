#ifndef TW_SOUND_SOUNDVOICE_H
#define TW_SOUND_SOUNDVOICE_H

#include "library/math/Vector.h"

// The values every voice carries; the OpenAL voice pushes them to its source.
class koSoundVoice_Base {
public:
    virtual void SetPosition(const koVec3& p) { position = p; }
    virtual void SetGain(float g) { gain = g; }
    virtual void SetPitch(float p) { pitch = p; }
    virtual void SetWetLevel(float w) { wetLevel = w; }
    virtual void SetDryLevel(float d) { dryLevel = d; }

    // Speaker panning for back ends that mix into a fixed speaker layout
    // themselves; the OpenAL voices position their sources instead.
    // Speakers are numbered as the bits of a WAVE channel mask.
    static void InitSurround(int outputChannels, int channelMask);
    // Gains from each source channel to each output, output-major: entry
    // output * sourceChannels + source.
    void CalculateSurround(int sourceChannels, float* matrix, float scale) const;

    static constexpr int MAX_SPEAKERS = 11;
    static constexpr int MAX_OUTPUTS = 8;
    static int dstChannels;
    static unsigned int dstMask;
    static int dstCenter;  // output of the front centre speaker, -1 when absent
    static int dstLFE;     // output of the low-frequency speaker, -1 when absent
    static int dstMap[MAX_OUTPUTS];
    static int invMap[MAX_SPEAKERS];
    static float omniLevel;
    static float speakerPositions[MAX_SPEAKERS][2];  // x forward, y left
    static int speakerLeft[MAX_SPEAKERS];
    static int speakerRight[MAX_SPEAKERS];

    koVec3 position = koVec3(0.0f, 0.0f, 0.0f);  // listener-relative: x forward, y left, z up
    float gain = 1.0f;
    float centerFraction = 1.0f;
    float pitch = 1.0f;
    float wetLevel = 0.0f;
    float dryLevel = 1.0f;
    float innerRadius = 32.0f;

protected:
    // Voices are owned by the hardware's array and never deleted through this type.
    ~koSoundVoice_Base() = default;
};

#endif
