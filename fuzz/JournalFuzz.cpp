// Journals replayed in place of the platform and the disk. The first byte
// picks which: even, the event journal (fixed-size records of type, values
// and data length, each followed by its data); odd, the data journal (a
// length and the bytes of each file read while recording). Replayed key
// events reach the key states and console lines the command buffer, which is
// emptied unrun after each input: the journal's reader is what is fuzzed
// here, the commands have targets of their own.

#include "FuzzSupport.h"
#include "framework/CVarSystemLocal.h"
#include "framework/EventLoop.h"
#include "framework/FileSystemLocal.h"
#include "framework/KeyInput.h"
#include "library/Heap.h"

namespace {

void ReplayEvents(size_t size) {
    localCVarSystem.SetCVarInteger("com_journal", 2);
    eventLoop->Init();
    // Each pass ends at an empty record; the journal's end raises.
    const size_t passes = size / koEventLoop::JOURNAL_RECORD_SIZE + 2;
    for (size_t i = 0; i < passes; i++) {
        eventLoop->RunEventLoop(false);
    }
}

void ReplayData(koTestServices& services) {
    koFile* f = services.files.OpenFileRead("journaldata.dat", true, nullptr);
    try {
        void* buffer = nullptr;
        while (fileSystemLocal.ReadFileFromJournal(f, &buffer) >= 0) {
            Mem_Free(buffer);
        }
    } catch (...) {
        services.files.CloseFile(f);
        throw;
    }
    services.files.CloseFile(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static const bool keysStarted = [] {
        koKeyInput::Init();
        return true;
    }();
    (void)keysStarted;

    koFuzzInput in(data, size);
    const bool dataJournal = (in.Byte() & 1) != 0;
    const std::string bytes = in.Rest();
    services.files.files["journal.dat"] = dataJournal ? std::string() : bytes;
    services.files.files["journaldata.dat"] = dataJournal ? bytes : std::string();
    try {
        if (dataJournal) {
            ReplayData(services);
        } else {
            ReplayEvents(bytes.size());
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    eventLoop->Shutdown();
    koKeyInput::ClearStates();
    // Drops the buffered lines unrun.
    FuzzRestartEngineCommandSystems();
    FuzzForgetOutput();
    return 0;
}
