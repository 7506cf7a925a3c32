#ifndef TW_SOUND_SOUNDSYSTEMLOCAL_H
#define TW_SOUND_SOUNDSYSTEMLOCAL_H

#include <cstdint>

#include "framework/CVarSystem.h"
#include "library/HashIndex.h"
#include "library/List.h"
#include "library/Str.h"
#include "sound/OpenAL/SoundHardware_OpenAL.h"
#include "sound/OpenAL/SoundSample_OpenAL.h"
#include "sound/SoundSystem.h"

class koSoundWorld;

// One subtitle line of a sound shader.
struct soundSub_t {
    koStr text;
    float delay;  // seconds from the start of the sound
    int channel;
};

// The subtitle lines of one sound shader.
struct soundSubtitleList_t {
    koStr name;
    koList<soundSub_t> subs;
};

class koSoundChannel;
class koSoundWorldLocal;

// A subtitle line queued while it is due. The line is named by its list and
// position, which stay valid while lists grow.
struct subtitleRuntimeEntry_t {
    int listIndex;
    int channel;
    int lineIndex;
    int expiryTime;  // milliseconds on the clock of the sound's start time
};

class koSoundSystemLocal : public koSoundSystem {
public:
    static constexpr int MAX_SOUND_WORLDS = 32;
    static constexpr int MAX_STREAM_BUFFER_CONTEXTS = 144;

    // Opaque: contexts only move between the two lists.
    struct bufferContext_t {
        int unused;
    };

    koSoundSystemLocal();
    ~koSoundSystemLocal() override;

    using koSoundSystem::StopAllSounds;

    void Init() override;
    void Shutdown() override;
    koSoundWorld* AllocSoundWorld(koRenderWorld* rw) override;
    void FreeSoundWorld(koSoundWorld* sw) override;
    void SetPlayingSoundWorld(koSoundWorld* sw) override;
    koSoundWorld* GetPlayingSoundWorld() override { return playingSoundWorld; }
    void Render() override;
    void MuteBackgroundMusic(bool mute) override { musicMuted = mute; }
    void SetMute(bool mute) override { muted = mute; }
    bool IsMuted() override { return muted; }
    void OnReloadSound(const koDecl* sound) override;
    void StopAllSounds() override;
    void InitStreamBuffers() override;
    void FreeStreamBuffers() override;
    void* GetIXAudio2() const override { return nullptr; }
    ALCdevice* GetOpenALDevice() const override { return hardware.GetDevice(); }
    int IsEAXAvailable() override;
    cinematicFrame_t ImageForTime(const int milliseconds, const bool waveform) override;
    void BeginLevelLoad() override;
    void EndLevelLoad() override { insideLevelLoad = false; }
    void PrintMemInfo(MemInfo_t*) override {}
    int GetSubtitleIndex(const char* name) override;
    void SetSubtitleData(int listIndex, int channel, const char* text, float delay, int newChannel) override;
    soundSub_t* GetSubtitle(int listIndex, int channel) override;
    soundSubtitleList_t* GetSubtitleList(int index) override;
    koSoundWorld* GetSoundWorldFromId(int worldNumber) override;

    // Subtitles of the heard world's sounds.
    bool AppendSubtitleForChannel(const koSoundChannel* ch);
    void CollectActiveSubtitles();
    void PruneExpiredSubtitles();
    bool SyncSubtitleQueues();
    void PresentSubtitles();
    void ClearSubtitleRuntimeQueue();
    bool SubtitleQueueContains(int listIndex, int lineIndex) const;
    // Every world made, listed or not: what must give back its voices.
    int NumAllSoundWorlds() const { return soundWorlds.Num() + unlistedSoundWorlds.Num(); }
    koSoundWorldLocal* AnySoundWorld(int i);

    koSoundSample* LoadSample(const char* name);
    void StopVoicesWithSample(const koSoundSample_OpenAL* sample);
    koSoundVoice* AllocateVoice(const koSoundSample* leadin, const koSoundSample* looping) {
        return hardware.AllocateVoice(leadin, looping);
    }
    void FreeVoice(koSoundVoice* voice) { hardware.FreeVoice(voice); }
    int SoundTime() const { return soundTime; }
    bufferContext_t* ObtainStreamBufferContext();
    void ReleaseStreamBufferContext(bufferContext_t* context);
    uint64_t NextRandom() {
        randomState = randomState * 1664525u + 1013904223u;
        return randomState;
    }
    // The console command "s_restart".
    void Restart();
    bool IsMusicMuted() const { return musicMuted; }
    bool InsideLevelLoad() const { return insideLevelLoad; }
    int NumSamples() const { return samples.Num(); }
    koSoundSample* SampleByIndex(int i) { return samples[i]; }
    int NumStreamBufferContexts() const { return numBufferContexts; }
    int NumFreeStreamBufferContexts() const { return freeStreamBufferContexts.Num(); }

    // Keeps a linear volume cvar and its decibel twin in step; the decibel
    // value wins when both changed.
    static void SyncVolumeAliasCVars(koCVar& linear, koCVar& dB);
    static float DBToLinear(float dB);
    static float LinearToDB(float linear);

    koList<bufferContext_t*> freeStreamBufferContexts;
    koList<bufferContext_t*> activeStreamBufferContexts;
    bufferContext_t bufferContexts[MAX_STREAM_BUFFER_CONTEXTS];
    int numBufferContexts = 0;
    koSoundWorld* playingSoundWorld = nullptr;
    koList<koSoundWorld*> soundWorlds;
    koList<koSoundSample*> samples;
    koHashIndex sampleHash;
    // Samples the shut-down took out of the cache, without their data, for
    // whoever still holds one; a name loaded again takes its object back.
    koList<koSoundSample*> retiredSamples;
    koHashIndex retiredHash;
    koSoundSample* FindRetiredSample(const char* canonical);
    koSoundHardware_OpenAL hardware;
    uint64_t randomState = 0;
    int soundTime = 0;
    bool muted = false;
    bool musicMuted = false;
    bool insideLevelLoad = false;
    koList<soundSubtitleList_t> subtitleLists;
    koList<subtitleRuntimeEntry_t> subtitleRuntimeQueue;
    bool subtitleQueueDirty = false;
    koList<koStr> subtitlePresentQueue;  // texts last presented, in queue order
    // Worlds made while 32 were listed: unknown to the game's calls by number.
    // Mends a fault: unreached by a restart or a freed sample, their channels
    // kept voices and buffers that no longer existed.
    koList<koSoundWorld*> unlistedSoundWorlds;

private:
    // The time subtitles are due against.
    int SubtitleTime();
};

extern koSoundSystemLocal soundSystemLocal;

extern koCVar s_noSound;
extern koCVar s_volume;
extern koCVar s_musicVolume;
extern koCVar s_useOpenAL;
extern koCVar s_deviceName;
extern koCVar s_useEAXReverb;
extern koCVar s_openALEfxDebugMode;
extern koCVar s_warnOnMissingSamples;
extern koCVar s_playDefaultSound;
extern koCVar s_maxSamples;
extern koCVar s_device;
extern koCVar s_volume_dB;
extern koCVar s_debugHardware;

#endif
