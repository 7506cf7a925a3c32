// The cost of running a script longer than the command buffer through it,
// against tokenising and dispatching the same lines directly: the buffer's own
// work on a long file should stay a small part of running it.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/CmdSystemLocal.h"
#include "library/CmdArgs.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

constexpr int SCRIPT_LINES = 1500;  // about 150 KB, well past the buffer

int counted = 0;
void Count_f(const koCmdArgs& args) {
    counted += args.ArgCount();
}

std::string LongScript() {
    std::string text;
    for (int i = 0; i < SCRIPT_LINES; i++) {
        text += "count " + std::to_string(i) + " \"" + std::string(80, 'x') + "\" 1 2 3\n";
    }
    return text;
}

// The engine's services with the counting command, and the long script.
struct ScriptSetUp {
    koTestServices services;
    koRealCVars cvars;
    std::string script;
    ScriptSetUp() {
        cvars.Start();
        cmdSystemLocal.AddCommand("count", Count_f, CMDF_GAME, "counts");
        script = LongScript();
    }
    ~ScriptSetUp() { cvars.Stop(); }
    void Processed(benchmark::State& state) const {
        benchmark::DoNotOptimize(counted);
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(script.size()));
    }
};

void BM_ExecLongScript(benchmark::State& state) {
    ScriptSetUp setUp;
    setUp.services.files.files["long.cfg"] = setUp.script;
    for (auto _ : state) {
        cmdSystemLocal.BufferCommandText(EXEC_APPEND, "exec long\n");
        cmdSystemLocal.ExecuteCommandBuffer();
        setUp.services.common.Clear();
    }
    setUp.Processed(state);
}
BENCHMARK(BM_ExecLongScript)->Unit(benchmark::kMicrosecond);

// Comparator: the same lines, each copied out, tokenised and dispatched.
void BM_DispatchLinesDirectly(benchmark::State& state) {
    ScriptSetUp setUp;
    const std::string& script = setUp.script;
    std::string line;
    koCmdArgs args;
    for (auto _ : state) {
        for (std::size_t start = 0; start < script.size();) {
            const std::size_t end = script.find('\n', start);
            line.assign(script, start, end - start);
            args.TokenizeString(line.c_str(), false);
            cmdSystemLocal.ExecuteTokenizedString(args);
            start = end + 1;
        }
    }
    setUp.Processed(state);
}
BENCHMARK(BM_DispatchLinesDirectly)->Unit(benchmark::kMicrosecond);

}  // namespace
