// Command demos (".cdemo"): the input is the file. Its header (server info,
// every client's user and persistent info, the spawn commands) is read as
// "playCmdDemo" reads it, then its tic records to the end as the game tics
// read them. A bad header must be refused or end in the engine's error,
// never crash.

#include "FuzzSupport.h"
#include "framework/SessionLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    koTestFile file("demos/fuzz.cdemo", std::string(reinterpret_cast<const char*>(data), size), false);
    // A header the engine cannot read ends in its error, which leaves the
    // demo as any error leaves what was running.
    try {
        if (sessLocal.LoadCmdDemoFromFile(&file)) {
            commandLogEntry_t entry;
            while (file.Read(&entry, sizeof(entry)) == static_cast<int>(sizeof(entry))) {
                entry.cmd.ByteSwap();
            }
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    sessLocal.spawnData.serverInfo.Clear();
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        sessLocal.spawnData.userInfo[i].Clear();
        sessLocal.spawnData.persistentInfo[i].Clear();
    }
    FuzzForgetOutput();
    return 0;
}
