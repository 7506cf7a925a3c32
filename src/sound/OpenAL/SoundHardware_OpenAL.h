#ifndef TW_SOUND_OPENAL_SOUNDHARDWARE_OPENAL_H
#define TW_SOUND_OPENAL_SOUNDHARDWARE_OPENAL_H

#include "library/List.h"
#include "sound/OpenAL/SoundVoice_OpenAL.h"

typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;
class koCmdArgs;
class koSoundSample_OpenAL;

constexpr int MAX_HARDWARE_VOICES = 96;

// Times a released voice was found still playing by the pool's update.
extern int playingZombies;

// The output device and context, the one EFX reverb slot and the pool of
// voices the channels borrow.
class koSoundHardware_OpenAL {
public:
    koSoundHardware_OpenAL() = default;
    koSoundHardware_OpenAL(const koSoundHardware_OpenAL&) = delete;
    koSoundHardware_OpenAL& operator=(const koSoundHardware_OpenAL&) = delete;

    void Init();
    void Shutdown();
    void Update();
    koSoundVoice_OpenAL* AllocateVoice(const koSoundSample_OpenAL* leadin,
                                       const koSoundSample_OpenAL* looping);
    void FreeVoice(koSoundVoice_OpenAL* voice);

    ALCdevice* GetDevice() const { return device; }
    // A context exists and is the current one: OpenAL calls will take effect.
    bool HasCurrentContext() const;
    bool IsEFXReverbEnabled() const { return efxReverbEnabled; }
    unsigned int AuxEffectSlot() const { return auxEffectSlot; }
    int NumVoices() const { return numVoices; }
    int NumFreeVoices() const { return freeVoices.Num(); }
    int NumZombieVoices() const { return zombieVoices.Num(); }
    koSoundVoice_OpenAL& Voice(int i) { return voices[i]; }

    static void ListDevices_f(const koCmdArgs& args);

    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    int lastResetTime = 0;
    bool efxReverbEnabled = false;
    unsigned int auxEffectSlot = 0;
    unsigned int reverbEffect = 0;
    int numVoices = 0;

private:
    void SetupEFX(bool versionAtLeast11);
    bool OpenDevice();

    koSoundVoice_OpenAL voices[MAX_HARDWARE_VOICES];
    koList<koSoundVoice_OpenAL*> zombieVoices;
    koList<koSoundVoice_OpenAL*> freeVoices;
};

// Reports a pending OpenAL error with the reporting code's place; true when there was one.
bool AL_CheckError(const char* file, int line);
#define AL_CHECK_ERROR() AL_CheckError(__FILE__, __LINE__)
bool ALC_CheckError(ALCdevice* device, const char* file, int line);

#endif
