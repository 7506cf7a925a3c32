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
    // Starts the sound system: opens the OpenAL device unless s_noSound is set or the program is a dedicated
    // server (no device: it runs silent), and registers its commands.
    virtual void Init() = 0;                                                                 // 2
    // Stops every voice, frees the loaded samples and subtitles and closes the device.
    virtual void Shutdown() = 0;                                                             // 3
    // A new sound world tied to the render world rw (may be null) for its portals; owned by the caller until
    // FreeSoundWorld; never null.
    virtual koSoundWorld* AllocSoundWorld(koRenderWorld* rw) = 0;                            // 4
    // Deletes a sound world and its emitters; null is ignored.
    virtual void FreeSoundWorld(koSoundWorld* sw) = 0;                                       // 5
    // Makes sw (null: none) the world that is heard; the one before is no longer heard and the subtitles go.
    virtual void SetPlayingSoundWorld(koSoundWorld* sw) = 0;                                 // 6
    // The world that is heard; null when none.
    virtual koSoundWorld* GetPlayingSoundWorld() = 0;                                        // 7
    // Once a frame: mixes the playing world into the device and updates the subtitles; nothing while
    // s_noSound is set.
    virtual void Render() = 0;                                                               // 8
    // Silences (true) or restores music-class sounds.
    virtual void MuteBackgroundMusic(bool mute) = 0;                                         // 9
    // Silences (true) or restores all sound; the mix keeps running.
    virtual void SetMute(bool mute) = 0;                                                     // 10
    // Whether SetMute silenced all sound.
    virtual bool IsMuted() = 0;                                                              // 11
    // Restarts the voices that play the reloaded sound shader in every world.
    virtual void OnReloadSound(const koDecl* sound) = 0;                                     // 12
    // Stops every voice of every world and clears the subtitles.
    virtual void StopAllSounds() = 0;                                                        // 13
    // Makes every streaming buffer free again (allocating them on first use).
    virtual void InitStreamBuffers() = 0;                                                    // 14
    // Forgets every streaming buffer; none is free until InitStreamBuffers.
    virtual void FreeStreamBuffers() = 0;                                                    // 15
    // Always null: there is no such device here.
    virtual void* GetIXAudio2() const = 0;                                                   // 16
    // The open OpenAL device; null when none is open.
    virtual ALCdevice* GetOpenALDevice() const = 0;                                          // 17
    // Reverb support: -1 when s_useEAXReverb or s_useOpenAL is off, 2 without a device, 0 when the device
    // lacks EFX, else 1 when EFX reverb is on and 0 when not.
    virtual int IsEAXAvailable() = 0;                                                        // 18
    // Always an empty frame (0 x 0, no pixels): sound shows no picture.
    virtual cinematicFrame_t ImageForTime(const int milliseconds, const bool waveform) = 0;  // 19
    // Releases the data of every sample not marked never-purge, so the load decides which stay.
    virtual void BeginLevelLoad() = 0;                                                       // 20
    // Ends the level load.
    virtual void EndLevelLoad() = 0;                                                         // 21
    // Does nothing.
    virtual void PrintMemInfo(MemInfo_t* mi) = 0;                                            // 22
    // The index of the subtitle list of that name (case ignored), made empty when missing; never fails.
    virtual int GetSubtitleIndex(const char* name) = 0;                                      // 23
    // Sets the text and delay (seconds) of channel in list listIndex, adding it as newChannel when missing; a
    // list index out of range is ignored.
    virtual void SetSubtitleData(int listIndex, int channel, const char* text, float delay,
                                 int newChannel) = 0;                 // 24
    // The subtitle of channel in list listIndex; null when either is missing.
    virtual soundSub_t* GetSubtitle(int listIndex, int channel) = 0;  // 25
    // The subtitle list at index; null out of range.
    virtual soundSubtitleList_t* GetSubtitleList(int index) = 0;      // 26
    // The menu's sound world for number 2, the game's for any other number; null when the session has none.
    virtual koSoundWorld* GetSoundWorldFromId(int worldNumber) = 0;   // 27
    // The game addresses worlds by number through these.
    // A new emitter in world worldNumber (see GetSoundWorldFromId); its index, or -1 when there is no such
    // world or no free emitter.
    virtual int AllocSoundEmitter(int worldNumber);                                           // 28
    // Does nothing.
    virtual void FreeSoundEmitter(int, int, bool) {}                                          // 29
    // Stops every voice of world worldNumber; nothing when there is no such world.
    virtual void StopAllSounds(int worldNumber);                                              // 30
    // Does nothing.
    virtual void SetActiveSoundWorld(bool) {}                                                 // 31
    // Writes world worldNumber's sounds into f; nothing when there is no such world.
    virtual void WriteToSaveGame(int worldNumber, koFile* f);                                 // 32
    // Reads world worldNumber's sounds from f; nothing when there is no such world.
    virtual void ReadFromSaveGame(int worldNumber, koFile* f);                                // 33
    // Always 0.
    virtual float CurrentShakeAmplitudeForPosition(int, int, const koVec3&) { return 0.0f; }  // 34
};

// The sound system, filled at start-up by S_InstallSystem (null before).
extern koSoundSystem* soundSystem;
void S_InstallSystem();

#endif
