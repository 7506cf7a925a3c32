// Console keys: key binding commands and key names, key presses running their
// bindings, and typing into the console's edit field. The input is lines:
//   !<bytes>  each byte is a key number; a key that is up goes down and
//             runs its binding, a key that is down goes up
//   ><bytes>  each byte is typed into the edit field: a character, or with
//             the high bit set a key press (arrows, home, tab completion...)
//   other     a console command (bind, unbind, bindunbindtwo, ...) whose
//             words are also read as key names and bindings.

#include "FuzzSupport.h"
#include "framework/CmdSystemLocal.h"
#include "framework/EditField.h"
#include "framework/File.h"
#include "framework/KeyInput.h"
#include "library/CmdArgs.h"
#include "library/Str.h"

namespace {

void Keys(const std::string& bytes) {
    for (unsigned char key : bytes) {
        const bool down = !koKeyInput::IsDown(key);
        koKeyInput::PreliminaryKeyEvent(key, down);
        if (down) {
            koKeyInput::ExecKeyBinding(key);
        }
    }
}

void Typing(koEditField& field, const std::string& bytes) {
    for (unsigned char b : bytes) {
        if ((b & 0x80) == 0) {
            field.CharEvent(b);
        } else {
            field.KeyDownEvent(b);
        }
    }
}

void Command(const std::string& line) {
    cmdSystemLocal.ExecuteCommandText(line.c_str());
    const koCmdArgs args(line.c_str(), false);
    for (int i = 0; i < args.ArgCount(); i++) {
        const int key = koKeyInput::StringToKeyNum(args.GetArg(i));
        koKeyInput::KeyNumToString(key, i % 2 == 0);
        koKeyInput::KeysFromBinding(args.GetArg(i));
        koKeyInput::BindingFromKey(args.GetArg(i));
        koKeyInput::NumBinds(args.GetArg(i));
    }
    koStr safe = line.c_str();
    Key_MakeConfigSafe(safe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    koKeyInput::Init();
    koFuzzInput in(data, size);
    try {
        koEditField field;
        field.SetWidthInChars(1 + static_cast<int>(size % 80));
        for (int lines = 0; !in.Empty() && lines < 64; lines++) {
            const std::string line = in.Line();
            if (!line.empty() && line[0] == '!') {
                Keys(line.substr(1));
            } else if (!line.empty() && line[0] == '>') {
                Typing(field, line.substr(1));
            } else {
                Command(line);
            }
        }
        koFile* f = services.files.OpenFileWrite("bindings.cfg", nullptr);
        koKeyInput::WriteBindings(f);
        services.files.CloseFile(f);
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    koKeyInput::ClearStates();
    koKeyInput::Shutdown();
    FuzzRestartEngineCommandSystems();
    FuzzForgetOutput();
    return 0;
}
