// Save games as "loadGame" opens them: the input is the file, whose header
// (signature, version, map name, every client's persistent info) is read
// before anything of the game is. A bad header must be refused, never crash.

#include "FuzzSupport.h"
#include "framework/SessionLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    koTestFile file("savegames/fuzz.save", std::string(reinterpret_cast<const char*>(data), size), false);
    koStr mapName;
    sessLocal.ReadSaveHeader(&file, mapName);
    sessLocal.saveVersion = 0;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        sessLocal.spawnData.persistentInfo[i].Clear();
    }
    FuzzForgetOutput();
    return 0;
}
