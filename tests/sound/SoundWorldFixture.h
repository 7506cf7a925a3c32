#ifndef TW_TESTS_SOUND_SOUNDWORLDFIXTURE_H
#define TW_TESTS_SOUND_SOUNDWORLDFIXTURE_H

// A sound world over the null device, with shaders parsed from text, sample
// files generated into the test file system, and the clock set by hand.

#include <cmath>
#include <string>
#include <vector>

#include "SoundFixture.h"
#include "framework/DeclManagerLocal.h"
#include "library/math/Math.h"
#include "sound/SoundSession.h"
#include "sound/SoundShader.h"
#include "sound/SoundWorldLocal.h"

// A mono 16-bit sine of `hz` lasting `ms`.
inline std::string SineWav(int rate, int hz, int ms) {
    const int frames = rate * ms / 1000;
    std::vector<int16_t> pcm(size_t(frames), 0);
    for (int i = 0; i < frames; i++) {
        pcm[size_t(i)] = int16_t(16000.0 * sin(2.0 * M_PI * hz * i / rate));
    }
    return Riff(Chunk("fmt ", BasicFormat(1, 1, rate, 2, 16)) + Chunk("data", Samples16(pcm)));
}

// Records what the sound system hands the session.
class koFakeSoundSession : public koSoundSession {
public:
    koSoundWorld* game = nullptr;
    koSoundWorld* menu = nullptr;
    std::vector<std::vector<std::string>> shown;  // each ShowSubtitle's lines
    int hidden = 0;

    koSoundWorld* GameSoundWorld() override { return game; }
    koSoundWorld* MenuSoundWorld() override { return menu; }
    void ShowSubtitle(const koList<koStr>& lines) override {
        std::vector<std::string> copy;
        for (int i = 0; i < lines.Num(); i++) {
            copy.push_back(lines[i].c_str());
        }
        shown.push_back(copy);
    }
    void HideSubtitle() override { hidden++; }
};

class koSoundWorldTest : public koSoundTest {
protected:
    koFakeSoundSession fakeSession;
    koSoundSession* savedSession = nullptr;
    koSoundWorldLocal* world = nullptr;

    void SetUp() override {
        koSoundTest::SetUp();
        koMath::Init();  // the portal walk's square roots use the seeded table
        savedSession = soundSession;
        soundSession = &fakeSession;
        Put("sound/mono.wav", SineWav(44100, 441, 1000));  // 1000 ms
        Put("sound/stereo.wav", PcmWav(2, 22050, 16, 22050));
        Start();
        declManagerLocal.Init();
        soundSystemLocal.soundTime = 1000;
    }
    void TearDown() override {
        while (soundSystemLocal.NumAllSoundWorlds() > 0) {
            soundSystemLocal.FreeSoundWorld(soundSystemLocal.AnySoundWorld(0));
        }
        soundSystemLocal.MuteBackgroundMusic(false);
        soundSystemLocal.SetMute(false);
        declManagerLocal.Shutdown();
        koSoundTest::TearDown();
        soundSession = savedSession;
    }
    // A world that is heard, with the listener at the origin.
    koSoundWorldLocal* MakeWorld(koRenderWorld* rw = nullptr) {
        world = static_cast<koSoundWorldLocal*>(soundSystemLocal.AllocSoundWorld(rw));
        soundSystemLocal.SetPlayingSoundWorld(world);
        koMat3 axis;
        axis.Identity();
        world->PlaceListener(koVec3(0, 0, 0), axis, 1);
        return world;
    }
    const koSoundShader* Shader(const char* name, const std::string& body) {
        koSoundShader* shader = static_cast<koSoundShader*>(
            declManagerLocal.CreateNewDecl(DECL_SOUND, name, "sound/test.sndshd"));
        shader->SetText(("sound " + std::string(name) + " " + body).c_str());
        shader->Invalidate();
        shader->EnsureNotPurged();
        return shader;
    }
    koSoundEmitterLocal* Emitter(const koVec3& origin = koVec3(0, 0, 0), int listenerId = 0) {
        koSoundEmitterLocal* e = static_cast<koSoundEmitterLocal*>(world->AllocSoundEmitter());
        soundShaderParms_t none = {};
        e->UpdateEmitter(origin, listenerId, &none);
        return e;
    }
    void At(int time) { soundSystemLocal.soundTime = time; }
    // One world update, then the hardware takes back the voices that stopped.
    void Frame() {
        world->Update();
        soundSystemLocal.hardware.Update();
    }
};

#endif
