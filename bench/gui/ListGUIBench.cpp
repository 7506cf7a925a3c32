// Filling a list GUI with 1,000 items. With state updates on, every Add
// rewrites the state keys of all items so far (quadratic in the fill); with
// them off the items only go into the list, and one update at the end
// publishes them. Both fill the same list; the ratio is the cost of leaving
// updates on while filling.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gui/ListGUILocal.h"
#include "gui/UserInterfaceLocal.h"
#include "support/TestServices.h"

namespace {

constexpr int kItems = 1000;

const std::vector<koStr>& Texts() {
    static std::vector<koStr> texts = [] {
        std::vector<koStr> t;
        for (int i = 0; i < kItems; i++) {
            t.emplace_back(("maps/game/level_" + std::to_string(i) + ".map").c_str());
        }
        return t;
    }();
    return texts;
}

void Fill(benchmark::State& state, bool updates) {
    koTestServices services;
    koUserInterfaceLocal ui;
    ui.SetManager(nullptr);
    for (auto _ : state) {
        koListGUILocal list;
        list.Config(&ui, "mapList");
        list.SetStateChanges(updates);
        for (int i = 0; i < kItems; i++) {
            list.Add(i, Texts()[static_cast<size_t>(i)]);
        }
        if (!updates) {
            list.SetStateChanges(true);
        }
        benchmark::DoNotOptimize(ui.State().GetNumKeyVals());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_ListFillUpdatesOn(benchmark::State& state) {
    Fill(state, true);
}
void BM_ListFillUpdatesOff(benchmark::State& state) {
    Fill(state, false);
}

BENCHMARK(BM_ListFillUpdatesOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFillUpdatesOff)->Unit(benchmark::kMillisecond);

}  // namespace
