// Arbitrary bytes as the console's history file, which sits in the save
// folder where anything may have written it: the console starts with it,
// the player walks the history up and down past either end, a walked-to
// line is edited, and the console shuts down, saving the history again.
// Lines of any length, any bytes and any count must load as at most the
// last 64 entries of a bounded length, never crash or read past the file.

#include <cstring>

#include "FuzzSupport.h"
#include "framework/ConsoleLocal.h"
#include "framework/KeyInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    static const bool keysReady = [] {
        koKeyInput::Init();
        return true;
    }();
    (void)keysReady;
    if (size > (1 << 20)) {
        return 0;
    }
    koConsoleLocal& con = localConsole;
    services.files.files["consolehistory.dat"].assign(reinterpret_cast<const char*>(data), size);
    con.Init();
    // Walk past the oldest entry and back past the newest; the last byte
    // says how far up to stop, where the line is edited.
    for (int i = 0; i < CON_HISTORY + 2; i++) {
        con.KeyDownEvent(K_UPARROW);
    }
    for (int i = 0; i < CON_HISTORY + 2; i++) {
        con.KeyDownEvent(K_DOWNARROW);
    }
    const int up = size > 0 ? data[size - 1] % (CON_HISTORY + 2) : 0;
    for (int i = 0; i < up; i++) {
        con.KeyDownEvent(K_UPARROW);
    }
    if (std::strlen(con.inputField.GetBuffer()) >= MAX_EDIT_LINE) {
        __builtin_trap();
    }
    con.inputField.CharEvent('x');
    con.inputField.KeyDownEvent(K_HOME);
    con.inputField.KeyDownEvent(K_DEL);
    con.Shutdown();
    FuzzForgetOutput();
    return 0;
}
