// Cvars set from outside: console commands of the set family, a cvar's name
// with a value, toggle and reset, completion, and values set directly, on
// cvars of every kind (bool, ranged integer and float, value list, read-only,
// init-only, cheat). The input is console text, one command per line; each
// line's last argument is also set directly as the value of each kind of
// cvar. The command buffer is never run: "exec" and "vstr" only queue text.

#include "FuzzSupport.h"
#include "framework/CVarSystemLocal.h"
#include "framework/CmdSystemLocal.h"
#include "framework/File.h"
#include "library/CmdArgs.h"
#include "library/Dict.h"

namespace {

const char* fuzzListValues[] = {"low", "medium", "high", nullptr};

koCVar fuzz_bool("fuzz_bool", "0", CVF_BOOL | CVF_ARCHIVE, "a bool");
koCVar fuzz_int("fuzz_int", "5", CVF_INTEGER | CVF_USERINFO, "a ranged integer", -10, 10);
koCVar fuzz_float("fuzz_float", "0.5", CVF_FLOAT | CVF_SERVERINFO, "a ranged float", 0.0f, 1.0f);
koCVar fuzz_list("fuzz_list", "low", CVF_ARCHIVE, "one of a list", fuzzListValues);
koCVar fuzz_rom("fuzz_rom", "fixed", CVF_READONLY, "read-only");
koCVar fuzz_init("fuzz_init", "early", CVF_INIT, "init-only");
koCVar fuzz_cheat("fuzz_cheat", "0", CVF_CHEAT | CVF_INTEGER, "a cheat");

const char* const kinds[] = {"fuzz_bool", "fuzz_int",  "fuzz_float", "fuzz_list",
                             "fuzz_rom",  "fuzz_init", "fuzz_cheat"};

void Ignore(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koTestServices& services = FuzzServices();
    FuzzUseEngineCommandSystems();
    koFuzzInput in(data, size);
    try {
        for (int lines = 0; !in.Empty() && lines < 64; lines++) {
            const std::string line = in.Line();
            cmdSystemLocal.ExecuteCommandText(line.c_str());
            localCVarSystem.ArgCompletion(line.c_str(), Ignore);
            const koCmdArgs args(line.c_str(), false);
            const char* value = args.GetArg(args.ArgCount() - 1);
            for (const char* kind : kinds) {
                localCVarSystem.SetCVarString(kind, value);
                localCVarSystem.GetCVarFloat(kind);
            }
        }
        const koDict serverInfo = *localCVarSystem.MoveCVarsToDict(CVF_SERVERINFO);
        localCVarSystem.SetCVarsFromDict(serverInfo);
        koFile* f = services.files.OpenFileWrite("fuzz.cfg", nullptr);
        localCVarSystem.WriteFlaggedVariables(CVF_ARCHIVE, "seta", f);
        services.files.CloseFile(f);
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    FuzzRestartEngineCommandSystems();
    FuzzForgetOutput();
    return 0;
}
