/*
 * Times koDict against std::unordered_map<std::string, std::string> for building, looking up,
 * copying and holding many distinct keys. The build, lookup and copy pairs work on 10000 small
 * dictionaries of 30 pairs, whose text comes from KEYS and Value. Lookup and copy read shared sets
 * that Dicts() and Maps() fill on first use, while the build benchmarks make their own. The
 * many-key benchmarks use one large dictionary instead, filled either key by key or from a byte
 * image. koDict::Init has to run before a koDict is used, which the static pools_t objects see to.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/Dict.h"

namespace {

// One pass over all dictionaries handles 10000 * 30 = 300000 pairs, the number of items the lookup
// benchmarks report per iteration.
constexpr int DICTS = 10000;
constexpr int PAIRS = 30;

const char* const KEYS[PAIRS] = {
    "classname",  "name",           "origin", "angle",    "model",     "target",     "targetname",
    "spawnflags", "health",         "speed",  "wait",     "delay",     "team",       "skin",
    "light",      "_color",         "noise",  "snd_idle", "snd_death", "def_damage", "rotation",
    "bind",       "bindOrientated", "frame",  "anim",     "size",      "mins",       "maxs",
    "gui",        "inv_item",
};

// Picks one of five text shapes by pair % 5, so the values differ in length and in how often they
// repeat. Cases 0 and default do not depend on dict, so 12 of the 30 pairs have the same value in
// all dictionaries. Value(0, 1) is "-1024 16 24", Value(2, 2) is "76" and Value(2, 3) is
// "entity_2_3".
std::string Value(int dict, int pair) {
    switch (pair % 5) {
        case 0:
            return "monster_type_" + std::to_string(pair);
        case 1:
            return std::to_string(dict * 8 - 1024) + " " + std::to_string(pair * 16) + " 24";
        case 2:
            return std::to_string((dict * 37 + pair) % 360);
        case 3:
            return "entity_" + std::to_string(dict) + "_" + std::to_string(pair);
        default:
            return "1";
    }
}

// Runs koDict::Init from its constructor, so that a function-local static calls it once, on first
// entry to that function. Each function has its own static, so Init can run several times in one
// process. Nothing here undoes it.
struct pools_t {
    pools_t() { koDict::Init(); }
};

void BM_Dict_Build(benchmark::State& state) {
    static pools_t pools;
    // The values are formatted before the timed loop, so the loop measures storing them and not
    // std::to_string.
    std::vector<std::vector<std::string>> values(DICTS);
    for (int d = 0; d < DICTS; d++) {
        for (int p = 0; p < PAIRS; p++) {
            values[d].push_back(Value(d, p));
        }
    }
    for (auto _ : state) {
        // Made and destroyed in each iteration, so construction and teardown of all dictionaries
        // are timed along with the Set calls.
        std::vector<koDict> dicts(DICTS);
        for (int d = 0; d < DICTS; d++) {
            for (int p = 0; p < PAIRS; p++) {
                dicts[d].Set(KEYS[p], values[d][p].c_str());
            }
        }
        benchmark::DoNotOptimize(dicts.data());
    }
}

void BM_Map_Build(benchmark::State& state) {
    std::vector<std::vector<std::string>> values(DICTS);
    for (int d = 0; d < DICTS; d++) {
        for (int p = 0; p < PAIRS; p++) {
            values[d].push_back(Value(d, p));
        }
    }
    for (auto _ : state) {
        std::vector<std::unordered_map<std::string, std::string>> maps(DICTS);
        for (int d = 0; d < DICTS; d++) {
            for (int p = 0; p < PAIRS; p++) {
                // The C-string key is turned into a temporary std::string for each access;
                // operator[] then inserts an empty value, which the assignment fills.
                maps[d][KEYS[p]] = values[d][p];
            }
        }
        benchmark::DoNotOptimize(maps.data());
    }
}

std::vector<koDict>& Dicts() {
    // Declared before dicts because statics are initialised in order: Init must have run before
    // the first koDict is constructed.
    static pools_t pools;
    static std::vector<koDict> dicts(DICTS);
    // An empty first dictionary means the set has not been filled yet. Later calls skip the loop
    // and return the same objects, which the lookup and copy benchmarks share and so must not
    // change.
    if (dicts[0].GetNumKeyVals() == 0) {
        for (int d = 0; d < DICTS; d++) {
            for (int p = 0; p < PAIRS; p++) {
                dicts[d].Set(KEYS[p], Value(d, p).c_str());
            }
        }
    }
    return dicts;
}

std::vector<std::unordered_map<std::string, std::string>>& Maps() {
    static std::vector<std::unordered_map<std::string, std::string>> maps(DICTS);
    if (maps[0].empty()) {
        for (int d = 0; d < DICTS; d++) {
            for (int p = 0; p < PAIRS; p++) {
                maps[d][KEYS[p]] = Value(d, p);
            }
        }
    }
    return maps;
}

// Look-ups by C-string key, as the engine's callers make them.
void BM_Dict_Lookup(benchmark::State& state) {
    const std::vector<koDict>& dicts = Dicts();
    for (auto _ : state) {
        size_t total = 0;
        for (int d = 0; d < DICTS; d++) {
            for (int p = 0; p < PAIRS; p++) {
                // 7 and 30 have no common factor, so p * 7 % 30 visits each key once, but in the
                // order 0, 7, 14, 21, 28, 5 and so on instead of insertion order. The result of
                // FindKey is used without a null check, which holds because Dicts() sets all 30
                // keys in each dictionary.
                total += static_cast<size_t>(dicts[d].FindKey(KEYS[(p * 7) % PAIRS])->GetValue().Length());
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * DICTS * PAIRS);
}

void BM_Map_Lookup(benchmark::State& state) {
    const auto& maps = Maps();
    for (auto _ : state) {
        size_t total = 0;
        for (int d = 0; d < DICTS; d++) {
            for (int p = 0; p < PAIRS; p++) {
                // find takes a std::string, so building one from the C string is part of each
                // timed lookup. Every key is present, so the iterator is never end().
                total += maps[d].find(KEYS[(p * 7) % PAIRS])->second.size();
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * DICTS * PAIRS);
}

void BM_Dict_Copy(benchmark::State& state) {
    const std::vector<koDict>& dicts = Dicts();
    for (auto _ : state) {
        std::vector<koDict> copies(DICTS);
        for (int d = 0; d < DICTS; d++) {
            // Assigns into an empty dictionary, so no old pairs have to be released first.
            copies[d] = dicts[d];
        }
        benchmark::DoNotOptimize(copies.data());
    }
}

void BM_Map_Copy(benchmark::State& state) {
    const auto& maps = Maps();
    for (auto _ : state) {
        std::vector<std::unordered_map<std::string, std::string>> copies(DICTS);
        for (int d = 0; d < DICTS; d++) {
            copies[d] = maps[d];
        }
        benchmark::DoNotOptimize(copies.data());
    }
}

// One dictionary of many distinct keys, as a map's worldspawn or a save
// header may hold: every key is set and then found again. Run at n and 2n,
// the time should double; beside it the same work on an unordered map.
std::vector<std::string> ManyKeys(int n) {
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        keys.push_back("key" + std::to_string(i));
    }
    return keys;
}

void BM_Dict_ManyKeys(benchmark::State& state) {
    static pools_t pools;
    const std::vector<std::string> keys = ManyKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        koDict dict;
        for (const std::string& k : keys) {
            dict.Set(k.c_str(), "1");
        }
        size_t found = 0;
        for (const std::string& k : keys) {
            // Adds 1 for each key found, so found equals the number of keys when all are there.
            // One item in the reported rate is thus one Set plus one FindKey.
            found += dict.FindKey(k.c_str()) != nullptr;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Map_ManyKeys(benchmark::State& state) {
    const std::vector<std::string> keys = ManyKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> map;
        for (const std::string& k : keys) {
            map[k] = "1";
        }
        size_t found = 0;
        for (const std::string& k : keys) {
            found += map.count(k);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same keys read from the memory form, as a save header or a map's
// entity is read: the reader's own index keeps it linear where setting the
// keys one by one walks the chains of the shared text hash.
void BM_Dict_ReadManyKeys(benchmark::State& state) {
    static pools_t pools;
    // The image starts with the pair count as an int in the machine's own byte order, followed by
    // each key and value with its terminating zero. With one key it holds sizeof(int) bytes, then
    // "key0" and "1" with their zeros: 4 + 5 + 2 = 11 bytes for a four-byte int.
    std::string bytes(sizeof(int), '\0');
    const int n = static_cast<int>(state.range(0));
    memcpy(&bytes[0], &n, sizeof(n));
    for (const std::string& k : ManyKeys(n)) {
        // The chain starts from a std::string, so each + appends. The zeros are added as single
        // chars because a literal would be cut at its first zero.
        bytes += k + '\0' + "1" + '\0';
    }
    for (auto _ : state) {
        koDict dict;
        benchmark::DoNotOptimize(dict.ReadFromMemory(bytes.data(), static_cast<int>(bytes.size())));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_Dict_ReadManyKeys)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dict_ManyKeys)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_ManyKeys)->Arg(100000)->Arg(200000)->Arg(400000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dict_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Build)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dict_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Lookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dict_Copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Copy)->Unit(benchmark::kMillisecond);
