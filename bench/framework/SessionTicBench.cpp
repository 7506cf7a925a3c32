// Game tic throughput: the session runs the sample game module tic by tic
// with no rendering, against the real-time rate of 62.5 tics a second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "framework/CmdSystemLocal.h"
#include "framework/CommonLocal.h"
#include "framework/DeclManagerLocal.h"
#include "framework/GameModule.h"
#include "framework/SessionLocal.h"
#include "support/RealCVars.h"
#include "support/SessionStandIns.h"
#include "support/TestServices.h"
#include "sys/Sys.h"

namespace {

constexpr int TICS_PER_RUN = 10000;
// One tic every 16 ms: 1000 / 16 = 62.5.
constexpr double REAL_TIME_TICS_PER_SECOND = 62.5;

void BM_SessionTics(benchmark::State& state) {
    koTestServices services;
    koRealCVars cvars;
    cvars.Start(true);
    koSessionStandIns standIns;
    declManagerLocal.Init();

    const uintptr_t module = Sys_DLL_Load(TW_BINARY_DIR "/gamex64.so");
    if (module == 0) {
        state.SkipWithError("the sample game module is not built");
        return;
    }
    auto getAPI = reinterpret_cast<GetGameAPI_t>(Sys_DLL_GetProcAddress(module, "GetGameAPI"));
    gameModuleImports_t imports;
    // Imports not set below stay null or zero.
    std::memset(&imports, 0, sizeof(imports));
    imports.version = GAME_API_VERSION;
    Com_FillModuleServices(imports.services);
    gameModuleExports_t* exports = getAPI(&imports);
    game = exports->game;
    game->Init();

    koSessionLocal* sess = new koSessionLocal;
    // The global session is swapped for the benchmark's own and put back after the loop.
    koSession* saved = session;
    session = sess;
    sess->Init();
    standIns.render.world.loadable.push_back("maps/t");
    sess->StartNewGame("t", true);

    // The game is not restarted between iterations, so each one carries on from the state the last
    // one left. One iteration is 10000 / 62.5 = 160 seconds of game time.
    for (auto _ : state) {
        for (int i = 0; i < TICS_PER_RUN; i++) {
            sess->RunGameTic();
        }
    }
    state.counters["tics_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * TICS_PER_RUN, benchmark::Counter::kIsRate);
    // Seconds of game played per second measured: one iteration taking 2 seconds gives 160 / 2 =
    // 80.
    state.counters["x_real_time"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * TICS_PER_RUN / REAL_TIME_TICS_PER_SECOND,
                           benchmark::Counter::kIsRate);

    // The session goes first, then the game, and the module is unloaded only after
    // game->Shutdown() has returned, because that code lives in it.
    sess->Shutdown();
    session = saved;
    delete sess;
    game->Shutdown();
    game = nullptr;
    Sys_DLL_Unload(module);
    declManagerLocal.Shutdown();
    cvars.Stop();
}
BENCHMARK(BM_SessionTics)->Unit(benchmark::kMillisecond);

}  // namespace
