/*
 * Declares the OpenAL voice and makes it the koSoundVoice that the rest of the sound code uses. A
 * voice goes through Create, then Start; Pause, UnPause and Stop act on the source that Create
 * made, and DestroyInternal returns it to the empty state. Methods with an empty or constant body
 * keep the interface complete where this voice has nothing to do.
 */
#ifndef TW_SOUND_OPENAL_SOUNDVOICE_OPENAL_H
#define TW_SOUND_OPENAL_SOUNDVOICE_OPENAL_H

#include "sound/SoundVoice.h"

class koSoundSample_OpenAL;

// One OpenAL source playing the samples of one channel, with an EFX
// low-pass on the direct path and one on the reverb send.
class koSoundVoice_OpenAL : public koSoundVoice_Base {
public:
    koSoundVoice_OpenAL() = default;
    ~koSoundVoice_OpenAL();
    // The destructor deletes the OpenAL objects, so a copy would delete the same ids twice.
    koSoundVoice_OpenAL(const koSoundVoice_OpenAL&) = delete;
    koSoundVoice_OpenAL& operator=(const koSoundVoice_OpenAL&) = delete;

    void SetPosition(const koVec3& p) override;
    void SetGain(float g) override;
    void SetPitch(float p) override;
    void SetWetLevel(float w) override;
    void SetDryLevel(float d) override;

    void Create(const koSoundSample_OpenAL* leadin, const koSoundSample_OpenAL* looping);
    void Start(int offsetMs, int flags);
    bool Update() { return true; }
    bool IsPlaying() const;
    void FlushSourceBuffers() {}
    void Pause();
    void UnPause();
    void Stop();
    float GetAmplitude() const { return 1.0f; }
    // Ignores the sample: a voice that has a source accepts any format.
    bool CompatibleFormat(const koSoundSample_OpenAL*) const { return source != 0; }
    void DestroyInternal();
    void ApplyWetDryRouting();
    void CreateWetDryFilters();
    void DestroyWetDryFilters();
    void SetSampleRate(unsigned int, unsigned int) {}
    void OnBufferStart(const koSoundSample_OpenAL* sample, int bufferNumber);

    const koSoundSample_OpenAL* LeadinSample() const { return leadinSample; }
    const koSoundSample_OpenAL* LoopingSample() const { return loopingSample; }
    unsigned int Source() const { return source; }
    unsigned int DirectFilter() const { return directFilter; }
    unsigned int SendFilter() const { return sendFilter; }

    // Whether the process found the EFX filter entry points (looked up on first need).
    static bool FilterProcsAvailable();

private:
    void Trace(const char* fmt, ...) const;
    void SubmitBuffer(const koSoundSample_OpenAL* sample, int bufferNumber);
    void DeleteBufferSet(unsigned int (&names)[3]);

    // True when SubmitBuffer may fill a stream buffer without first unqueuing processed ones.
    bool streamBuffersFree = false;
    unsigned int source = 0;
    unsigned int streamBuffers[3] = {0, 0, 0};
    // Buffer names that could not be deleted earlier, kept for another attempt.
    unsigned int retiredBuffers[3] = {0, 0, 0};
    unsigned int directFilter = 0;
    unsigned int sendFilter = 0;
    const koSoundSample_OpenAL* leadinSample = nullptr;
    const koSoundSample_OpenAL* loopingSample = nullptr;
    // Covers paused, stopped and not yet started; Start and UnPause play the source only while it
    // is set.
    bool stopped = true;
};

typedef koSoundVoice_OpenAL koSoundVoice;

#endif
