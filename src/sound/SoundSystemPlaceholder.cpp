// Replaced by the sound system (sound worlds, emitters, shaders and OpenAL output).
#include "sound/SoundSystem.h"

// ImageForTime returns this struct by value, so its full definition has to come before the class
// below.
struct cinematicFrame_t {
    int imageWidth;
    int imageHeight;
    unsigned char* image;
    int status;
};

// Answers the sound interface without keeping any state: void calls do nothing and pointer results
// are null. Code that asks for a sound world here gets none, so it has to test the result before
// using it.
class koSoundSystemPlaceholder : public koSoundSystem {
public:
    void Init() override {}
    void Shutdown() override {}
    koSoundWorld* AllocSoundWorld(koRenderWorld*) override { return nullptr; }
    void FreeSoundWorld(koSoundWorld*) override {}
    void SetPlayingSoundWorld(koSoundWorld*) override {}
    koSoundWorld* GetPlayingSoundWorld() override { return nullptr; }
    void Render() override {}
    void MuteBackgroundMusic(bool) override {}
    void SetMute(bool) override {}
    bool IsMuted() override { return true; }
    void OnReloadSound(const koDecl*) override {}
    void StopAllSounds() override {}
    void InitStreamBuffers() override {}
    void FreeStreamBuffers() override {}
    void* GetIXAudio2() const override { return nullptr; }
    void* GetOpenALDevice() const override { return nullptr; }
    int IsEAXAvailable() override { return -1; }
    // A zero size goes with the null image, so a caller that loops over the pixels has nothing to
    // read.
    cinematicFrame_t ImageForTime(const int, const bool) override { return cinematicFrame_t{0, 0, nullptr, 0}; }
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    void PrintMemInfo(MemInfo_t*) override {}
    int GetSubtitleIndex(const char*) override { return -1; }
    void SetSubtitleData(int, int, const char*, float, int) override {}
    subtitleData_t* GetSubtitle(int) override { return nullptr; }
    void* GetSubtitleList() override { return nullptr; }
    koSoundWorld* GetSoundWorldFromId(int) override { return nullptr; }
};

static koSoundSystemPlaceholder soundSystemPlaceholder;
// The address of a static object is a constant, so this pointer is set before dynamic initialisers
// run.
koSoundSystem* soundSystem = &soundSystemPlaceholder;
