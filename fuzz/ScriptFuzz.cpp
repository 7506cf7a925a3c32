// Script files run through the command buffer: the input is a config file,
// exec'd and run frame after frame, so its waits, nested execs and vstrs all
// take their course. The first byte says how many times the rest is repeated
// to make the file, so that a short input also makes a file longer than the
// command buffer, which waits beside it.

#include <string>

#include "FuzzSupport.h"
#include "framework/CmdSystemLocal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    if (size == 0) {
        return 0;
    }
    const int copies = 1 + data[0] % 64;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string file;
    for (int i = 0; i < copies; i++) {
        file += text;
    }
    services.files.files["fuzz.cfg"] = file;
    try {
        cmdSystemLocal.BufferCommandText(EXEC_APPEND, "exec fuzz\n");
        for (int frame = 0; frame < 8; frame++) {
            cmdSystemLocal.ExecuteCommandBuffer();
        }
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    services.files.files.erase("fuzz.cfg");
    FuzzRestartEngineCommandSystems();
    FuzzForgetOutput();
    return 0;
}
