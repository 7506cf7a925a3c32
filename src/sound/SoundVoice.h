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
