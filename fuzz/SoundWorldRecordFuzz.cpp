// A sound world's save record and demo records: the first byte chooses
// which; the rest is a save file read into a world, or a demo whose sound
// records are replayed into one (at most 4096 of them). The world and the
// declarations start over with each input.

#include "FuzzSupport.h"
#include "framework/DeclFixture.h"
#include "framework/DemoFile.h"
#include "sound/SoundSystemLocal.h"
#include "sound/SoundWorldLocal.h"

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
    koFuzzInput in(data, size);
    const bool demoRecords = (in.Byte() & 1) != 0;
    files->files.clear();
    files->timestamps.clear();
    files->Put("sound/fuzz.sndshd", "sound fuzz/one { global sound/a.wav sound/b.wav }\n");
    koSoundWorld* world = nullptr;
    try {
        declManagerLocal.Init();
        world = soundSystemLocal.AllocSoundWorld(nullptr);
        soundSystemLocal.SetPlayingSoundWorld(world);
        if (demoRecords) {
            files->Put("fuzz.demo", in.Rest());
            koDemoFile demo;
            if (demo.OpenForReading("fuzz.demo")) {
                int tag = 0;
                for (int i = 0; i < 4096 && demo.ReadInt(tag) == 4; i++) {
                    world->ProcessDemoCommand(&demo);
                }
            }
        } else {
            koTestFile save("fuzz.save", in.Rest(), false);
            world->ReadFromSaveGame(&save);
        }
        static_cast<koSoundWorldLocal*>(world)->Update();
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    soundSystemLocal.FreeSoundWorld(world);
    declManagerLocal.Shutdown();
    declManagerLocal.guides.DeleteContents(true);
    soundSystemLocal.Shutdown();
    services.common.Clear();
    return 0;
}
