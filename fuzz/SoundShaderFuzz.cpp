// Sound shader declarations: the input is one declaration file of the sound
// folder. Every shader found is parsed (loading its samples from a file
// system that holds no sound files), printed and listed; the sample cache
// and the subtitle lists start over with each input.

#include "FuzzSupport.h"
#include "framework/DeclFixture.h"
#include "sound/SoundShader.h"
#include "sound/SoundSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static koDeclTestFileSystem* files = [] {
        koDeclTestFileSystem* fs = new koDeclTestFileSystem;
        fileSystem = koLib::fileSystem = fs;
        game = new koRecordingGame;
        return fs;
    }();
    if (size > (1 << 18)) {
        return 0;
    }
    files->files.clear();
    files->timestamps.clear();
    files->Put("sound/fuzz.sndshd", std::string(reinterpret_cast<const char*>(data), size));
    try {
        declManagerLocal.Init();
        for (int i = 0; i < declManagerLocal.GetNumDecls(DECL_SOUND); i++) {
            const koSoundShader* shader = declManagerLocal.SoundByIndex(i, true);
            if (shader != nullptr) {
                shader->List();
                shader->GetTimeLength();
                shader->HasDefaultSound();
                shader->GetSound(i - 1);
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    declManagerLocal.Shutdown();
    declManagerLocal.guides.DeleteContents(true);
    soundSystemLocal.Shutdown();
    services.common.Clear();
    return 0;
}
