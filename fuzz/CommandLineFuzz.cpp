// Command lines: the program's arguments split into "+" commands, the start-up
// "set" lines taken out early, and console text split into arguments. The
// input is the argument vector, one argument per line (or zero byte); each
// argument is also tokenized as a console line both ways.

#include <vector>

#include "FuzzSupport.h"
#include "framework/CommonLocal.h"
#include "library/CmdArgs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzServices();
    FuzzUseEngineCommandSystems();
    koFuzzInput in(data, size);
    std::vector<std::string> args;
    while (!in.Empty() && args.size() < 256) {
        args.push_back(in.Line());
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    try {
        for (const std::string& a : args) {
            for (bool keepAsStrings : {false, true}) {
                koCmdArgs line(a.c_str(), keepAsStrings);
                line.Args(0, -1, keepAsStrings);
                line.Args(1, line.ArgCount() - 2, true);
                koCmdArgs copy = line;
                copy.AppendArg(a.c_str());
            }
        }
        commonLocal.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        commonLocal.SafeMode();
        commonLocal.CheckToolMode();
        commonLocal.StartupVariable("fs_basepath", true);
        commonLocal.StartupVariable(nullptr, false);
        commonLocal.AddStartupCommands();
    } catch (const koException&) {
    } catch (const koTestFatalError&) {
    }
    commonLocal.ClearCommandLine();
    com_editors = 0;
    FuzzRestartEngineCommandSystems();
    FuzzForgetOutput();
    return 0;
}
