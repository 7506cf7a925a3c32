/*
 * Replays one fixed sequence of frees and allocations through the engine's block allocator and
 * through malloc, so their times can be compared directly. The sequence is built on first use and
 * shared, and each step empties one of 1024 slots and fills it with an array of a new size. Slots
 * stay filled between iterations, so after the first pass the allocators work on a populated,
 * fragmented heap.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "library/DynamicBlockAlloc.h"

namespace {

// A vertex of the renderer's size.
struct BenchVert {
    // Fourteen floats and four bytes make 60 bytes, so the largest array below, 39999 vertices, is
    // about 2.4 MB.
    float xyz[3];
    float st[2];
    float normal[3];
    float tangents[2][3];
    unsigned char color[4];
};

struct Op {
    int slot;   // which live array to replace
    int count;  // elements of the new array
};

// Surfaces come and go: each step frees one live array and makes another,
// with a renderer-like mix of small and large counts.
const std::vector<Op>& Ops() {
    static std::vector<Op> ops;
    if (ops.empty()) {
        // The fixed seed and the standard's exact definition of mt19937 give the same sequence on
        // every run and platform.
        std::mt19937 rng(99);
        for (int i = 0; i < 1 << 16; i++) {
            // Half the arrays have 3 to 62 vertices, 40 percent 64 to 1063, 9 percent 1000 to 8999
            // and 1 percent 20000 to 39999.
            const unsigned r = rng() % 100;
            int count;
            if (r < 50) {
                count = 3 + (int)(rng() % 60);
            } else if (r < 90) {
                count = 64 + (int)(rng() % 1000);
            } else if (r < 99) {
                count = 1000 + (int)(rng() % 8000);
            } else {
                count = 20000 + (int)(rng() % 20000);
            }
            ops.push_back({(int)(rng() % 1024), count});
        }
    }
    return ops;
}

void BM_DynamicBlockAlloc(benchmark::State& state) {
    koDynamicBlockAlloc<BenchVert, 1 << 20, 1024> allocator;
    allocator.Init();
    // Slots start null, so the first step on a slot passes null to Free.
    std::vector<BenchVert*> live(1024, nullptr);
    const std::vector<Op>& ops = Ops();
    for (auto _ : state) {
        for (const Op& op : ops) {
            allocator.Free(live[op.slot]);
            live[op.slot] = allocator.Alloc(op.count);
            // Writes to the new array, so that its memory is really touched.
            live[op.slot][0].color[0] = 1;
        }
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)ops.size());
    state.counters["base MB"] = allocator.GetBaseBlockMemory() / 1048576.0;
}

void BM_Malloc(benchmark::State& state) {
    std::vector<BenchVert*> live(1024, nullptr);
    const std::vector<Op>& ops = Ops();
    for (auto _ : state) {
        for (const Op& op : ops) {
            free(live[op.slot]);
            live[op.slot] = static_cast<BenchVert*>(malloc(sizeof(BenchVert) * (size_t)op.count));
            live[op.slot][0].color[0] = 1;
        }
    }
    // The last pass leaves its arrays in the slots; they are released here, outside the timing.
    for (BenchVert* p : live) {
        free(p);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)ops.size());
}

}  // namespace

BENCHMARK(BM_DynamicBlockAlloc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Malloc)->Unit(benchmark::kMillisecond);
