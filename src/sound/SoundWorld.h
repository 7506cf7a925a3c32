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
    // Frees the emitter once its sounds have ended, or at once cutting them when immediate; a second call
    // does nothing.
    virtual void Free(bool immediate) = 0;  // 2
    // Moves the emitter to origin (world units) and sets its listener id (the listener with the same id hears
    // it as its own: private sounds, no placement) and its sound parameters; null parms is refused with a
    // warning.
    virtual void UpdateEmitter(const koVec3& origin, int listenerId,
                               const soundShaderParms_t* parms) = 0;  // 3
    // As the other UpdateEmitter; the second vector is not used.
    virtual void UpdateEmitter(const koVec3& origin, const koVec3&, int listenerId,
                               const soundShaderParms_t* parms) {
        UpdateEmitter(origin, listenerId, parms);
    }  // 4
    // Starts one entry of shader (picked by diversity, 0 to 1) on channel (0: a free one) with the SSF_ flags
    // added; its length in milliseconds, 0 when nothing starts (null shader, no entries, s_noSound, or a
    // play-once sound already playing).
    virtual int StartSound(const koSoundShader* shader, int channel, float diversity, int shaderFlags,
                           bool allowSlow) = 0;                                          // 5
    // Sets the parameters of the sounds on channel (0: every channel); a null parms changes nothing.
    virtual void ModifySound(int channel, const soundShaderParms_t* parms) = 0;          // 6
    // Stops the sounds on channel (0: every channel).
    virtual void StopSound(int channel) = 0;                                             // 7
    // Fades the sounds on channel (0: every channel) to the volume to (dB) over over seconds.
    virtual void FadeSound(int channel, float to, float over) = 0;                       // 8
    // Does nothing.
    virtual void ModifySound(koSoundShader*, int, const guSoundShaderParmsModifier&) {}  // 9
    // The parameters of the first sound on channel playing shader (null shader: any); null when there is
    // none.
    virtual soundShaderParms_t* GetSoundParms(koSoundShader* shader, int channel) = 0;   // 10
    // The loudest amplitude (0 to 1) of the sounds playing now on channel (0: every channel); 0 when none
    // plays.
    virtual float CurrentAmplitude(int channel) = 0;                                     // 11
    // As CurrentAmplitude, counting only lip-sync (jaw-flap) sounds.
    virtual float CurrentVoiceAmplitude(int channel) = 0;                                // 12
    // Whether a sound is on channel (0: any channel).
    virtual bool CurrentlyPlaying(int channel) = 0;                                      // 13
    // As CurrentAmplitude over every channel.
    virtual float CurrentAmplitude() = 0;                                                // 14
    // The emitter's index in its world (EmitterForIndex finds it by this); the world's own emitter is 0.
    virtual int Index() const = 0;                                                       // 15
    // Stops every sound and returns the emitter to its state when allocated.
    virtual void Reset() = 0;                                                            // 16
};

// The sound-side twin of a render world: a listener, emitters and class
// fades. The game module calls these by position: the slot order is a binary
// interface.
class koSoundWorld {
public:
    virtual ~koSoundWorld() {}                               // 0, 1
    // Stops and frees every emitter; indexes start again from the world's own emitter.
    virtual void ClearAllSoundEmitters() = 0;                // 2
    // Stops every sound of every emitter; the emitters stay.
    virtual void StopAllSounds() = 0;                        // 3
    // A new emitter of this world; never null.
    virtual koSoundEmitter* AllocSoundEmitter() = 0;         // 4
    // The emitter with that index; null below 1, an engine error at or past the count.
    virtual koSoundEmitter* EmitterForIndex(int index) = 0;  // 5
    // How loud (0 to 1) the shaking sounds heard now are, or s_constantAmplitude when that is not negative.
    virtual float CurrentShakeAmplitude() = 0;               // 6
    // As CurrentShakeAmplitude; the arguments are not used.
    virtual float CurrentShakeAmplitudeForPosition(int, const koVec3&) {
        return CurrentShakeAmplitude();
    }                                                                                          // 7
    // Places the listener at origin facing axis (world units) with its id; the area comes from the render
    // world (-1 outside: silence); nothing while s_lockListener is set.
    virtual void PlaceListener(const koVec3& origin, const koMat3& axis, int listenerId) = 0;  // 8
    // As the other PlaceListener; the last two arguments are not used.
    virtual void PlaceListener(const koVec3& origin, const koMat3& axis, int listenerId, int, const koStr&) {
        PlaceListener(origin, axis, listenerId);
    }                                                                         // 9
    // Fades every sound of soundClass (0 to 4) to the volume to (dB) over over seconds; another class is an
    // engine error.
    virtual void FadeSoundClasses(int soundClass, float to, float over) = 0;  // 10
    // Does nothing.
    virtual void RegisterLocation(int, const char*) {}                        // 11
    // Does nothing.
    virtual void ClearAreaLocations() {}                                      // 12
    // Plays the named sound shader unplaced on the world's own emitter; its length in milliseconds, 0 (having
    // stopped channel) for an empty or unknown name.
    virtual int PlayShaderDirectly(const char* name, int channel) = 0;        // 13
    // Writes every later sound event of this world into demo.
    virtual void StartWritingDemo(koDemoFile* demo) = 0;                      // 14
    // Stops writing sound events.
    virtual void StopWritingDemo() = 0;                                       // 15
    // Reads and carries out one sound event from demo; an unknown or unreadable record does nothing.
    virtual void ProcessDemoCommand(koDemoFile* demo) = 0;                    // 16
    // Moves the world's sound time milliseconds ahead and fades the sound back in.
    virtual void Skip(int milliseconds) = 0;                                  // 17
    // Stops the world's sound time; nothing when paused already.
    virtual void Pause() = 0;                                                 // 18
    // Lets the world's sound time run on from where it stopped and fades the sound back in; nothing when not
    // paused.
    virtual void UnPause() = 0;                                               // 19
    // Whether the world is paused.
    virtual bool IsPaused() = 0;                                              // 20
    // Does nothing.
    virtual void AVIOpen(const char* path, const char* name) = 0;             // 21
    // Does nothing.
    virtual void AVIClose() = 0;                                              // 22
    // Writes the listener, the emitters and their playing sounds into f.
    virtual void WriteToSaveGame(koFile* f) = 0;                              // 23
    // Restores what WriteToSaveGame wrote from f.
    virtual void ReadFromSaveGame(koFile* f) = 0;                             // 24
    // Scales the pitch of every sound of the world (1: normal).
    virtual void SetSlowmoSpeed(float speed) = 0;                             // 25
    // Records whether the listener wears the environment suit; it is saved, the mix does not change.
    virtual void SetEnviroSuit(bool on) = 0;                                  // 26
    // Does nothing.
    virtual void SetSpiritWalkEffect(bool) {}                                 // 27
    // Does nothing.
    virtual void SetVoiceDucker(bool) {}                                      // 28
    // Writes the loading of shader into the demo being written; nothing when none is.
    virtual void WriteSoundShaderLoad(const koSoundShader* shader) = 0;       // 29
    // The world's sound time in milliseconds (stopped while paused).
    virtual int GetSoundTime() = 0;                                           // 30
};

#endif
