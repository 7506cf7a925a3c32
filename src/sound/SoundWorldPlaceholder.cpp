// Replaced by the sound worlds with their listener, emitters, channels and fades.
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorld.h"

// A sound world that plays nothing and keeps no state. Allocating or looking up an emitter gives
// null, so callers must cope with having none. Saving writes no bytes and loading reads none, so
// the two agree with each other but not with the record of koSoundWorldLocal.
class koSoundWorldPlaceholder : public koSoundWorld {
public:
    void ClearAllSoundEmitters() override {}
    void StopAllSounds() override {}
    koSoundEmitter* AllocSoundEmitter() override { return nullptr; }
    koSoundEmitter* EmitterForIndex(int) override { return nullptr; }
    float CurrentShakeAmplitude() override { return 0.0f; }
    void PlaceListener(const koVec3&, const koMat3&, int) override {}
    void FadeSoundClasses(int, float, float) override {}
    int PlayShaderDirectly(const char*, int) override { return 0; }
    void StartWritingDemo(koDemoFile*) override {}
    void StopWritingDemo() override {}
    void ProcessDemoCommand(koDemoFile*) override {}
    void Skip(int) override {}
    void Pause() override {}
    void UnPause() override {}
    bool IsPaused() override { return false; }
    void AVIOpen(const char*, const char*) override {}
    void AVIClose() override {}
    void WriteToSaveGame(koFile*) override {}
    void ReadFromSaveGame(koFile*) override {}
    void SetSlowmoSpeed(float) override {}
    void SetEnviroSuit(bool) override {}
    void WriteSoundShaderLoad(const koSoundShader*) override {}
    // The one call with a live answer: time still advances with the sound system's clock.
    int GetSoundTime() override { return soundSystemLocal.SoundTime(); }
};

// Ignores the render world. The object comes from new and nothing here deletes it, so that is left
// to the caller.
koSoundWorld* SoundWorld_Alloc(koRenderWorld*) {
    return new koSoundWorldPlaceholder;
}

void SoundWorld_Update(koSoundWorld*) {}

void SoundWorld_OnReloadSound(koSoundWorld*, const koDecl*) {}

void SoundWorld_MuteChannels(koSoundWorld*, const koSoundSample_OpenAL*) {}
