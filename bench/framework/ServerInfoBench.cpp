// What a server query costs the network: tarnwickded with all 32 slots taken
// by players with 700-character names answers "getInfo" over 127.0.0.1, and
// the answer's size is set against the request's (the comparator; the
// figure to watch is answer_per_request). Each query comes from an address
// of its own, as the server answers one address only a few times a second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/async/AsyncProtocol.h"
#include "support/ProgramRunner.h"
#include "support/ScriptedClient.h"

namespace {

constexpr int QUERIES = 200;

void BM_GetInfoFullServerLongNames(benchmark::State& state) {
    koDedicatedRun run;
    const int port = StartScriptedServer(run);
    if (port == 0) {
        state.SkipWithError("tarnwickded did not start");
        return;
    }
    const int checksum = SandboxDataChecksum();

    std::vector<std::unique_ptr<koScriptedClient>> players;
    for (int i = 0; i < MAX_ASYNC_CLIENTS; i++) {
        players.push_back(std::make_unique<koScriptedClient>("127.0.5." + std::to_string(1 + i), port));
        koScriptedClient& p = *players.back();
        if (!p.Join(100 + i, checksum)) {
            state.SkipWithError("a player was not admitted");
            return;
        }
        const std::string name(700, static_cast<char>('a' + i % 26));
        p.SendChannel({std::string(1, static_cast<char>(CLIENT_RELIABLE_MESSAGE_CLIENTINFO)) +
                       koScriptedClient::Dict({{"ui_name", name}})},
                      p.Unreliable(std::string(1, static_cast<char>(CLIENT_UNRELIABLE_MESSAGE_EMPTY))));
    }
    std::vector<std::unique_ptr<koScriptedClient>> askers;
    for (int i = 0; i < QUERIES; i++) {
        askers.push_back(std::make_unique<koScriptedClient>("127.0.6." + std::to_string(1 + i), port));
    }

    const std::string request = koScriptedClient::Connectionless("getInfo", koScriptedClient::Long(1));
    size_t answerBytes = 0;
    size_t answers = 0;
    size_t players_seen = 0;
    size_t next = 0;
    for (auto _ : state) {
        koScriptedClient& asker = *askers[next++ % askers.size()];
        asker.Send(request);
        std::string body;
        if (!asker.Await("infoResponse", body, 1000)) {
            state.SkipWithError("no answer");
            return;
        }
        answerBytes += body.size() + 2 + strlen("infoResponse") + 1;
        players_seen = ReadInfoAnswer(koScriptedClient::Connectionless("infoResponse", body)).names.size();
        answers++;
    }
    const double answer = static_cast<double>(answerBytes) / static_cast<double>(answers);
    state.counters["players"] = static_cast<double>(players_seen);
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["answer_bytes"] = answer;
    state.counters["answer_per_request"] = answer / static_cast<double>(request.size());
}
BENCHMARK(BM_GetInfoFullServerLongNames)->Iterations(QUERIES)->Unit(benchmark::kMicrosecond);

}  // namespace
