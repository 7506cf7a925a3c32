/*
 * Times lookups and appends on koHashIndex and koList against the same work on std::unordered_map
 * and std::vector. Each benchmark reads its size n from state.range(0), which the Arg calls at the
 * end supply. The lookup pair fills its container before the timed loop and then probes for keys
 * that are all present, in insertion order. The append pairs build a fresh container inside the
 * timed loop, so growth and release count towards the result.
 */
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "library/HashIndex.h"
#include "library/List.h"

namespace {

// Keys spread like text hashes: a multiplicative scramble of the position.
int BenchKey(int i) {
    // The product is taken in unsigned arithmetic, where overflow wraps modulo 2^32; in int it
    // would be undefined. The multiplier is odd, so different positions give different keys.
    // Position 1 gives 2654435761, which becomes -1640531535 as an int.
    return static_cast<int>(static_cast<unsigned>(i) * 2654435761u);
}

// Doubles p from 1 until it reaches n: 64 stays 64, 65 gives 128, and 0 or less gives 1. n must
// not exceed 2^30, or the shift would overflow int.
int NextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) {
        p <<= 1;
    }
    return p;
}

// The index chains list positions; a lookup walks the chain and compares the
// list's keys, as the dictionaries and pools do.
void BM_HashIndexLookup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    koList<int> keys;
    keys.Resize(n);
    koHashIndex index(NextPowerOfTwo(n), n);
    for (int i = 0; i < n; i++) {
        const int key = BenchKey(i);
        // The index stores the position Append returns, and the lookup below uses it to subscript
        // keys.
        index.Add(key, keys.Append(key));
    }
    int probe = 0;
    for (auto _ : state) {
        const int key = BenchKey(probe);
        int found = -1;
        for (int i = index.First(key); i != -1; i = index.Next(i)) {
            if (keys[i] == key) {
                found = i;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
        // Wrapping by comparison keeps an integer division out of the timed loop.
        if (++probe == n) {
            probe = 0;
        }
    }
}

void BM_UnorderedMapLookup(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unordered_map<int, int> map;
    map.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        map.emplace(BenchKey(i), i);
    }
    int probe = 0;
    for (auto _ : state) {
        const auto it = map.find(BenchKey(probe));
        int found = it == map.end() ? -1 : it->second;
        benchmark::DoNotOptimize(found);
        if (++probe == n) {
            probe = 0;
        }
    }
}

// Growth by the granularity, as the lists do by default.
void BM_ListAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        koList<int> list;
        for (int i = 0; i < n; i++) {
            list.Append(i);
        }
        benchmark::DoNotOptimize(list.Ptr());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBack(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int> vec;
        for (int i = 0; i < n; i++) {
            vec.push_back(i);
        }
        benchmark::DoNotOptimize(vec.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Users that know the final size resize once.
void BM_ListAppendResized(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        koList<int> list;
        // This call sits inside the timed loop, so its cost is counted along with the appends.
        list.Resize(n);
        for (int i = 0; i < n; i++) {
            list.Append(i);
        }
        benchmark::DoNotOptimize(list.Ptr());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_VectorPushBackReserved(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::vector<int> vec;
        vec.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            vec.push_back(i);
        }
        benchmark::DoNotOptimize(vec.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_HashIndexLookup)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_UnorderedMapLookup)->Arg(64)->Arg(1024)->Arg(65536);
BENCHMARK(BM_ListAppend)->Arg(16)->Arg(128)->Arg(1024)->Arg(16384);
BENCHMARK(BM_VectorPushBack)->Arg(16)->Arg(128)->Arg(1024)->Arg(16384);
BENCHMARK(BM_ListAppendResized)->Arg(16)->Arg(128)->Arg(1024)->Arg(16384);
BENCHMARK(BM_VectorPushBackReserved)->Arg(16)->Arg(128)->Arg(1024)->Arg(16384);
