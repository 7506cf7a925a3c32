// The cost of one printed line through the engine's real print path (console
// and terminal) on a fresh console against one that has already printed its
// whole kept text: a long-running server must print as cheaply as a new one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "framework/CommonLocal.h"
#include "framework/ConsoleLocal.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "sys/posix/posix_public.h"

namespace {

constexpr int LINES_PER_ITERATION = 1000;

void PrintLines(int first) {
    for (int i = 0; i < LINES_PER_ITERATION; i++) {
        commonLocal.Printf("sending challenge 0x%x to 127.0.0.1:%d\n", 0x5eed0000 + first + i, 27000 + i);
    }
}

// range(0): 0 = a fresh console, 1 = after the whole kept text (1.5 MB).
void BM_PrintedLine(benchmark::State& state) {
    koTestServices services;
    koRealCVars cvars;
    cvars.Start(true);
    FILE* sink = std::fopen("/dev/null", "w");
    Posix_SetConsoleFiles(-1, sink);
    koCommon* savedCommon = common;
    common = &commonLocal;
    localConsole.Init();

    const bool full = state.range(0) != 0;
    int printed = 0;
    if (full) {
        const std::string filler(127, 'x');
        while (localConsole.printedText.Length() < CON_MAX_PRINTED_TEXT) {
            commonLocal.Printf("%s\n", filler.c_str());
        }
    }
    for (auto _ : state) {
        if (!full) {
            state.PauseTiming();
            localConsole.printedText.Clear();
            state.ResumeTiming();
        }
        PrintLines(printed);
        printed += LINES_PER_ITERATION;
    }
    state.counters["lines_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * LINES_PER_ITERATION, benchmark::Counter::kIsRate);

    localConsole.Shutdown();
    common = savedCommon;
    Posix_SetConsoleFiles(-1, nullptr);
    std::fclose(sink);
    cvars.Stop();
}
BENCHMARK(BM_PrintedLine)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
