#ifndef TW_SOUND_SOUNDSYSTEM_H
#define TW_SOUND_SOUNDSYSTEM_H

class koVec3;
class koRenderWorld;
class koSoundWorld;
class koDecl;
class koFile;
struct MemInfo_t;
struct cinematicFrame_t;
struct soundSub_t;
struct soundSubtitleList_t;
typedef struct ALCdevice_struct ALCdevice;

// The sound system's interface, shared with the game module: the slot order
// is a binary interface.
class koSoundSystem {
public:
    virtual ~koSoundSystem() {}                                                              // 0, 1
    virtual void Init() = 0;                                                                 // 2
    virtual void Shutdown() = 0;                                                             // 3
    virtual koSoundWorld* AllocSoundWorld(koRenderWorld* rw) = 0;                            // 4
    virtual void FreeSoundWorld(koSoundWorld* sw) = 0;                                       // 5
    virtual void SetPlayingSoundWorld(koSoundWorld* sw) = 0;                                 // 6
    virtual koSoundWorld* GetPlayingSoundWorld() = 0;                                        // 7
    virtual void Render() = 0;                                                               // 8
    virtual void MuteBackgroundMusic(bool mute) = 0;                                         // 9
    virtual void SetMute(bool mute) = 0;                                                     // 10
    virtual bool IsMuted() = 0;                                                              // 11
    virtual void OnReloadSound(const koDecl* sound) = 0;                                     // 12
    virtual void StopAllSounds() = 0;                                                        // 13
    virtual void InitStreamBuffers() = 0;                                                    // 14
    virtual void FreeStreamBuffers() = 0;                                                    // 15
    virtual void* GetIXAudio2() const = 0;                                                   // 16
    virtual ALCdevice* GetOpenALDevice() const = 0;                                          // 17
    virtual int IsEAXAvailable() = 0;                                                        // 18
    virtual cinematicFrame_t ImageForTime(const int milliseconds, const bool waveform) = 0;  // 19
    virtual void BeginLevelLoad() = 0;                                                       // 20
    virtual void EndLevelLoad() = 0;                                                         // 21
    virtual void PrintMemInfo(MemInfo_t* mi) = 0;                                            // 22
    virtual int GetSubtitleIndex(const char* name) = 0;                                      // 23
    virtual void SetSubtitleData(int listIndex, int channel, const char* text, float delay,
                                 int newChannel) = 0;                 // 24
    virtual soundSub_t* GetSubtitle(int listIndex, int channel) = 0;  // 25
    virtual soundSubtitleList_t* GetSubtitleList(int index) = 0;      // 26
    virtual koSoundWorld* GetSoundWorldFromId(int worldNumber) = 0;   // 27
    // The game addresses worlds by number through these.
    virtual int AllocSoundEmitter(int worldNumber);                                           // 28
    virtual void FreeSoundEmitter(int, int, bool) {}                                          // 29
    virtual void StopAllSounds(int worldNumber);                                              // 30
    virtual void SetActiveSoundWorld(bool) {}                                                 // 31
    virtual void WriteToSaveGame(int worldNumber, koFile* f);                                 // 32
    virtual void ReadFromSaveGame(int worldNumber, koFile* f);                                // 33
    virtual float CurrentShakeAmplitudeForPosition(int, int, const koVec3&) { return 0.0f; }  // 34
};

extern koSoundSystem* soundSystem;

#endif
