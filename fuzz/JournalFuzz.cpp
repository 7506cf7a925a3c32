// Event journals replayed in place of the platform: fixed-size records of
// type, values and data length, each followed by its data. Replayed key
// events reach the key states and console lines the command buffer, which is
// emptied unrun after each input: the journal's reader is what is fuzzed
// here, the commands have targets of their own.

#include "FuzzSupport.h"
#include "framework/CVarSystemLocal.h"
#include "framework/EventLoop.h"
#include "framework/KeyInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static const bool keysStarted = [] {
        koKeyInput::Init();
        return true;
    }();
    (void)keysStarted;

    services.files.files["journal.dat"] = std::string(reinterpret_cast<const char*>(data), size);
    services.files.files["journaldata.dat"] = "";
    localCVarSystem.SetCVarInteger("com_journal", 2);
    try {
        eventLoop->Init();
        // Each pass ends at an empty record; the journal's end raises.
        const size_t passes = size / koEventLoop::JOURNAL_RECORD_SIZE + 2;
        for (size_t i = 0; i < passes; i++) {
            eventLoop->RunEventLoop(false);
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
