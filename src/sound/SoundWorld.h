#ifndef TW_SOUND_SOUNDWORLD_H
#define TW_SOUND_SOUNDWORLD_H

#include <cstddef>

class koVec3;
class koMat3;
class koStr;
class koFile;
class koDemoFile;
class koSoundShader;
struct soundShaderParms_t;

// The game's change to the parameters of a playing sound: the five values,
// then which of them to apply. Shared with the game module.
struct guSoundShaderParmsModifier {
    float minDistance;
    float maxDistance;
    float volume;  // dB
    float shakes;
    int flags;
    unsigned char unused[32];
    bool applyMinDistance;
    bool applyMaxDistance;
    bool applyVolume;
    bool applyShakes;
    bool applyFlags;
};
static_assert(sizeof(guSoundShaderParmsModifier) == 60, "guSoundShaderParmsModifier layout");
static_assert(offsetof(guSoundShaderParmsModifier, flags) == 16, "guSoundShaderParmsModifier layout");
static_assert(offsetof(guSoundShaderParmsModifier, applyMinDistance) == 52,
              "guSoundShaderParmsModifier layout");

// A sound source placed in a sound world. The game module calls these by
// position: the slot order is a binary interface.
class koSoundEmitter {
public:
    virtual ~koSoundEmitter() {}            // 0, 1
    virtual void Free(bool immediate) = 0;  // 2
    virtual void UpdateEmitter(const koVec3& origin, int listenerId,
                               const soundShaderParms_t* parms) = 0;  // 3
    virtual void UpdateEmitter(const koVec3& origin, const koVec3&, int listenerId,
                               const soundShaderParms_t* parms) {
        UpdateEmitter(origin, listenerId, parms);
    }  // 4
    virtual int StartSound(const koSoundShader* shader, int channel, float diversity, int shaderFlags,
                           bool allowSlow) = 0;                                          // 5
    virtual void ModifySound(int channel, const soundShaderParms_t* parms) = 0;          // 6
    virtual void StopSound(int channel) = 0;                                             // 7
    virtual void FadeSound(int channel, float to, float over) = 0;                       // 8
    virtual void ModifySound(koSoundShader*, int, const guSoundShaderParmsModifier&) {}  // 9
    virtual soundShaderParms_t* GetSoundParms(koSoundShader* shader, int channel) = 0;   // 10
    virtual float CurrentAmplitude(int channel) = 0;                                     // 11
    virtual float CurrentVoiceAmplitude(int channel) = 0;                                // 12
    virtual bool CurrentlyPlaying(int channel) = 0;                                      // 13
    virtual float CurrentAmplitude() = 0;                                                // 14
    virtual int Index() const = 0;                                                       // 15
    virtual void Reset() = 0;                                                            // 16
};

// The sound-side twin of a render world: a listener, emitters and class
// fades. The game module calls these by position: the slot order is a binary
// interface.
class koSoundWorld {
public:
    virtual ~koSoundWorld() {}                               // 0, 1
    virtual void ClearAllSoundEmitters() = 0;                // 2
    virtual void StopAllSounds() = 0;                        // 3
    virtual koSoundEmitter* AllocSoundEmitter() = 0;         // 4
    virtual koSoundEmitter* EmitterForIndex(int index) = 0;  // 5
    virtual float CurrentShakeAmplitude() = 0;               // 6
    virtual float CurrentShakeAmplitudeForPosition(int, const koVec3&) {
        return CurrentShakeAmplitude();
    }                                                                                          // 7
    virtual void PlaceListener(const koVec3& origin, const koMat3& axis, int listenerId) = 0;  // 8
    virtual void PlaceListener(const koVec3& origin, const koMat3& axis, int listenerId, int, const koStr&) {
        PlaceListener(origin, axis, listenerId);
    }                                                                         // 9
    virtual void FadeSoundClasses(int soundClass, float to, float over) = 0;  // 10
    virtual void RegisterLocation(int, const char*) {}                        // 11
    virtual void ClearAreaLocations() {}                                      // 12
    virtual int PlayShaderDirectly(const char* name, int channel) = 0;        // 13
    virtual void StartWritingDemo(koDemoFile* demo) = 0;                      // 14
    virtual void StopWritingDemo() = 0;                                       // 15
    virtual void ProcessDemoCommand(koDemoFile* demo) = 0;                    // 16
    virtual void Skip(int milliseconds) = 0;                                  // 17
    virtual void Pause() = 0;                                                 // 18
    virtual void UnPause() = 0;                                               // 19
    virtual bool IsPaused() = 0;                                              // 20
    virtual void AVIOpen(const char* path, const char* name) = 0;             // 21
    virtual void AVIClose() = 0;                                              // 22
    virtual void WriteToSaveGame(koFile* f) = 0;                              // 23
    virtual void ReadFromSaveGame(koFile* f) = 0;                             // 24
    virtual void SetSlowmoSpeed(float speed) = 0;                             // 25
    virtual void SetEnviroSuit(bool on) = 0;                                  // 26
    virtual void SetSpiritWalkEffect(bool) {}                                 // 27
    virtual void SetVoiceDucker(bool) {}                                      // 28
    virtual void WriteSoundShaderLoad(const koSoundShader* shader) = 0;       // 29
    virtual int GetSoundTime() = 0;                                           // 30
};

#endif
