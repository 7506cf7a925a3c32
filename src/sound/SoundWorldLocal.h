#ifndef TW_SOUND_SOUNDWORLDLOCAL_H
#define TW_SOUND_SOUNDWORLDLOCAL_H

#include <memory>
#include <vector>

#include "library/List.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorld.h"

class koRenderWorld;
class koSoundWorldLocal;

// Sound records of a demo start with this tag, then one of the codes below.
constexpr int SOUND_DEMO_TAG = 2;
enum soundDemoCommand_t : int {
    SOUND_DEMO_STATE = 0,
    SOUND_DEMO_PLACE_LISTENER,
    SOUND_DEMO_ALLOC_EMITTER,
    SOUND_DEMO_FREE_EMITTER,
    SOUND_DEMO_UPDATE_EMITTER,
    SOUND_DEMO_START_SOUND,
    SOUND_DEMO_MODIFY_SOUND,
    SOUND_DEMO_STOP_SOUND,
    SOUND_DEMO_FADE_SOUND,
    SOUND_DEMO_SHADER_LOAD
};
class koSoundEmitterLocal;

// A volume in dB that ramps linearly between two times, or holds a value
// inside a time window. Cleared, it reads 0 dB at any time.
class koSoundFade {
public:
    void Clear();
    void SetVolume(float v);
    float GetVolume(int time) const;
    void Fade(float to, int over, int start);
    void FadeFrom(float v, int offset, int duration, int time);

    int fadeStartTime = 0;
    int fadeEndTime = 0;
    float fadeStartVolume = 0.0f;
    float fadeEndVolume = 0.0f;
    bool windowMode = false;
};

// One playing sound of an emitter.
class koSoundChannel {
public:
    bool CanMute() const { return true; }
    void Mute();
    bool IsLooping() const { return (parms.flags & SSF_LOOPING) != 0; }
    bool CheckForCompletion(int time) const;
    void UpdateVolume(int time);
    void UpdateHardware(float volumeAdd, int time);

    koSoundEmitterLocal* emitter = nullptr;
    int startTime = 0;
    int endTime = 0;  // 0 loops forever; 1 asked to stop
    int logicalChannel = 0;
    bool allowSlow = false;
    soundShaderParms_t parms = {};
    const koSoundShader* soundShader = nullptr;
    koSoundSample* leadinSample = nullptr;
    koSoundSample* loopingSample = nullptr;
    koSoundFade volumeFade;
    float volumeDB = -60.0f;
    float currentAmplitude = 0.0f;
    koSoundVoice* hardwareVoice = nullptr;
};

class koSoundEmitterLocal : public koSoundEmitter {
public:
    static constexpr int MAX_CHANNELS = 16;

    void Free(bool immediate) override;
    void UpdateEmitter(const koVec3& origin, int listenerId, const soundShaderParms_t* parms) override;
    using koSoundEmitter::UpdateEmitter;
    int StartSound(const koSoundShader* shader, int channel, float diversity, int shaderFlags,
                   bool allowSlow) override;
    void ModifySound(int channel, const soundShaderParms_t* parms) override;
    void ModifySound(koSoundShader* shader, int channel, const guSoundShaderParmsModifier& modifier) override;
    void StopSound(int channel) override;
    void FadeSound(int channel, float to, float over) override;
    soundShaderParms_t* GetSoundParms(koSoundShader* shader, int channel) override;
    float CurrentAmplitude(int channel) override;
    float CurrentVoiceAmplitude(int channel) override;
    bool CurrentlyPlaying(int channel) override;
    float CurrentAmplitude() override { return CurrentAmplitude(0); }
    int Index() const override { return index; }
    void Reset() override;

    void Init(int index, koSoundWorldLocal* world);
    static void OverrideParms(const soundShaderParms_t* base, const soundShaderParms_t* override,
                              soundShaderParms_t* out);
    bool CheckForCompletion(int time);
    void Update(int time);
    void OnReloadSound(const koDecl*) {}
    int NumChannels() const { return numChannels; }
    koSoundChannel* Channel(int i) { return channels[i]; }
    // Appends a channel taken from the world; false when all slots are taken.
    bool AddChannel(koSoundChannel* channel);

    koSoundWorldLocal* soundWorld = nullptr;
    int index = 0;
    bool freeWhenDone = false;
    koSoundChannel* channels[MAX_CHANNELS] = {};
    int numChannels = 0;
    koVec3 origin = koVec3(0.0f, 0.0f, 0.0f);
    soundShaderParms_t parms = {};
    int listenerId = 0;
    int lastValidArea = -1;
    float directDistance = 0.0f;
    float spatialDistance = 0.0f;
    koVec3 spatialOrigin = koVec3(0.0f, 0.0f, 0.0f);

private:
    void RemoveChannel(int i);
    // The largest amplitude over the channels `take` accepts.
    template <class Filter>
    float AmplitudeOf(Filter take);
};

// Fixed-size elements handed out from blocks of 16 that live as long as the
// pool; the last one freed is the next one handed out.
template <class T>
class koSoundPool {
public:
    T* Alloc() {
        if (freeList.empty()) {
            blocks.emplace_back(new T[16]);
            for (int i = 15; i >= 0; i--) {
                freeList.push_back(&blocks.back()[i]);
            }
        }
        T* t = freeList.back();
        freeList.pop_back();
        active++;
        return t;
    }
    void Free(T* t) {
        freeList.push_back(t);
        active--;
    }
    int TotalCount() const { return int(blocks.size()) * 16; }
    int ActiveCount() const { return active; }

private:
    std::vector<std::unique_ptr<T[]>> blocks;
    std::vector<T*> freeList;
    int active = 0;
};

class koSoundWorldLocal : public koSoundWorld {
public:
    // A link of the chain of areas on the portal path being walked.
    struct soundPortalTrace_t {
        int portalArea;
        const soundPortalTrace_t* prevStack;
    };

    koSoundWorldLocal();
    ~koSoundWorldLocal() override;
    koSoundWorldLocal(const koSoundWorldLocal&) = delete;
    koSoundWorldLocal& operator=(const koSoundWorldLocal&) = delete;

    void ClearAllSoundEmitters() override;
    void StopAllSounds() override;
    koSoundEmitter* AllocSoundEmitter() override { return AllocLocalEmitter(); }
    koSoundEmitter* EmitterForIndex(int index) override;
    float CurrentShakeAmplitude() override;
    void PlaceListener(const koVec3& origin, const koMat3& axis, int listenerId) override;
    using koSoundWorld::PlaceListener;
    void FadeSoundClasses(int soundClass, float to, float over) override;
    int PlayShaderDirectly(const char* name, int channel) override;
    void StartWritingDemo(koDemoFile* demo) override;
    void StopWritingDemo() override;
    void ProcessDemoCommand(koDemoFile* demo) override;
    void Skip(int milliseconds) override;
    void Pause() override;
    void UnPause() override;
    bool IsPaused() override { return paused; }
    void AVIOpen(const char*, const char*) override {}
    void AVIClose() override {}
    void WriteToSaveGame(koFile* f) override;
    void ReadFromSaveGame(koFile* f) override;
    void SetSlowmoSpeed(float speed) override { slowmoSpeed = speed; }
    void SetEnviroSuit(bool on) override { enviroSuit = on; }
    void WriteSoundShaderLoad(const koSoundShader* shader) override;
    int GetSoundTime() override;

    void Update();
    void ResolveOrigin(int stackDepth, const soundPortalTrace_t* prevStack, int soundArea, float dist,
                       const koVec3& soundOrigin, koSoundEmitterLocal* emitter);
    koSoundChannel* AllocSoundChannel();
    void FreeSoundChannel(koSoundChannel* channel);
    void OnReloadSound(const koDecl* decl);
    koSoundEmitterLocal* AllocLocalEmitter();
    // Mutes every channel, or those playing `sample` as leadin or loop. Takes
    // the sample's base, so a sample being destroyed (no longer a
    // koSoundSample) can still be compared without a downcast.
    void MuteChannels(const koSoundSample_OpenAL* sample);
    int NumEmitters() const { return emitters.Num(); }
    koSoundEmitterLocal* Emitter(int i) { return emitters[i]; }
    koDemoFile* DemoFile() const { return demoFile; }
    // The voice table s_showVoices composes; returned so a caller may show it.
    koStr VoiceTable(koSoundChannel* const* listed, int count) const;

    koSoundFade worldFade;
    koSoundFade classFades[SOUND_MAX_CLASSES];
    koRenderWorld* renderWorld = nullptr;
    koDemoFile* demoFile = nullptr;
    float currentCushionDB = -60.0f;
    float shakeAmplitude = 0.0f;
    koMat3 listenerAxis;
    koVec3 listenerOrigin = koVec3(0.0f, 0.0f, 0.0f);
    int listenerId = -1;
    int listenerArea = 0;
    koList<koSoundEmitterLocal*> emitters;
    koSoundEmitterLocal* localEmitter = nullptr;
    koSoundPool<koSoundEmitterLocal> emitterPool;
    koSoundPool<koSoundChannel> channelPool;
    koSoundFade unpauseFade;
    int pauseTime = 0;
    int timeOffset = 0;
    bool paused = false;
    float slowmoSpeed = 1.0f;
    bool enviroSuit = false;

private:
    void StartUnpauseFade();
};

// Volume mapping of the cushion: silent at or below `cushion`, a ramp up to
// s_cushionFadeOver dB above it, unchanged beyond.
float MapVolumeFromFadeDB(float volume, float cushion);
// Sound times are milliseconds that wrap around rather than overflow, since
// saves and demos may carry any value.
inline int SoundTimeAdd(int a, int b) {
    return int(uint32_t(a) + uint32_t(b));
}
inline int SoundTimeSub(int a, int b) {
    return int(uint32_t(a) - uint32_t(b));
}
// A float count turned into an index 0..count-1; NaN and out-of-range values are held to the ends.
inline int SoundClampIndex(float value, int count) {
    if (!(value > 0.0f)) {
        return 0;
    }
    return value >= float(count - 1) ? count - 1 : int(value);
}

// The nine parameter values demo records carry; reading fills the rest with defaults.
void WriteDemoParms(koFile* f, const soundShaderParms_t& parms);
bool ReadDemoParms(koFile* f, soundShaderParms_t& parms);
// 6 dB per doubling; -60 for nothing.
float SoundLinearToDB(float linear);

extern koCVar s_lockListener;
extern koCVar s_constantAmplitude;
extern koCVar s_maxEmitterChannels;
extern koCVar s_cushionFadeChannels;
extern koCVar s_cushionFadeRate;
extern koCVar s_cushionFadeLimit;
extern koCVar s_cushionFadeOver;
extern koCVar s_unpauseFadeInTime;
extern koCVar s_doorDistanceAdd;
extern koCVar s_showVoices;
extern koCVar s_singleEmitter;
extern koCVar s_showStartSound;
extern koCVar s_useOcclusion;
extern koCVar s_centerFractionVO;
extern koCVar s_subFraction;

#endif
