#ifndef TW_SOUND_SOUNDSYSTEM_H
#define TW_SOUND_SOUNDSYSTEM_H

class koVec3;
class koRenderWorld;
class koSoundWorld;
class koSoundEmitter;
class koDecl;
class koFile;
struct MemInfo_t;
struct cinematicFrame_t;
struct subtitleData_t;
typedef struct ALCdevice_struct ALCdevice;

// The sound system's interface, shared with the game module: the slot order
// is a binary interface.
class koSoundSystem {
public:
    virtual ~koSoundSystem() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual koSoundWorld* AllocSoundWorld(koRenderWorld* rw) = 0;
    virtual void FreeSoundWorld(koSoundWorld* sw) = 0;
    virtual void SetPlayingSoundWorld(koSoundWorld* sw) = 0;
    virtual koSoundWorld* GetPlayingSoundWorld() = 0;
    virtual void Render() = 0;
    virtual void MuteBackgroundMusic(bool mute) = 0;
    virtual void SetMute(bool mute) = 0;
    virtual bool IsMuted() = 0;
    virtual void OnReloadSound(const koDecl* sound) = 0;
    virtual void StopAllSounds() = 0;
    virtual void InitStreamBuffers() = 0;
    virtual void FreeStreamBuffers() = 0;
    virtual void* GetIXAudio2() const = 0;
    virtual void* GetOpenALDevice() const = 0;
    virtual int IsEAXAvailable() = 0;
    virtual cinematicFrame_t ImageForTime(const int milliseconds, const bool waveform) = 0;
    virtual void BeginLevelLoad() = 0;
    virtual void EndLevelLoad() = 0;
    virtual void PrintMemInfo(MemInfo_t* mi) = 0;
    virtual int GetSubtitleIndex(const char* name) = 0;
    virtual void SetSubtitleData(int subIndex, int subNum, const char* subText, float subTime, int subChannel) = 0;
    virtual subtitleData_t* GetSubtitle(int index) = 0;
    virtual void* GetSubtitleList() = 0;
    virtual koSoundWorld* GetSoundWorldFromId(int worldId) = 0;
    virtual koSoundEmitter* AllocSoundEmitter(int) { return nullptr; }
    virtual void FreeSoundEmitter(int, koSoundEmitter*, bool) {}
    virtual void StopAllSounds(int) {}
    virtual void SetActiveSoundWorld(bool) {}
    virtual void WriteToSaveGame(koFile*) {}
    virtual void ReadFromSaveGame(koFile*) {}
    virtual float CurrentShakeAmplitudeForPosition(int, const int, const koVec3&) { return 0.0f; }
};

extern koSoundSystem* soundSystem;

#endif
