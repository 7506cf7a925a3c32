// Re-triangulation of one generated floor group of 10,000 triangles: a grid
// of quads, each cut into two triangles, as brush fragments leave a floor.
// The baseline copies the same triangle list, the least any pass over it
// costs.

#include <benchmark/benchmark.h>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/math/Math.h"
#include "tools/mapcompiler/DmapGlobals.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Optimize.h"

namespace {

// Times OptimizeGroupList against a plain list copy on the same generated grids. Both benchmarks
// call Setup first, which sends console output into this buffer and on to a callback that discards
// it, and both end the redirect when their loop is done. GridTris supplies the input, and the two
// range arguments are its columns and rows, so 100 by 50 gives 10,000 triangles and 20 by 25 gives
// 1,000.
char redirectBuffer[4096];
void DropOutput(const char*) {}

// Columns x rows quads of 16 units, wound to face +z.
mapTri_s* GridTris(int columns, int rows) {
    mapTri_s* list = nullptr;
    auto add = [&list](koVec3 a, koVec3 b, koVec3 c) {
        mapTri_s* t = AllocTri();
        t->verts[0].position = a;
        // The last two corners are swapped: (0,0), (16,0), (16,16) is stored as (0,0), (16,16),
        // (16,0), clockwise seen from above.
        t->verts[1].position = c;
        t->verts[2].position = b;
        t->next = list;
        list = t;
    };
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++) {
            const float x0 = x * 16.0f, y0 = y * 16.0f, x1 = x0 + 16.0f, y1 = y0 + 16.0f;
            add(koVec3(x0, y0, 0), koVec3(x1, y0, 0), koVec3(x1, y1, 0));
            add(koVec3(x0, y0, 0), koVec3(x1, y1, 0), koVec3(x0, y1, 0));
        }
    }
    return list;
}

void Setup() {
    koMath::Init();
    koLib::common = common;
    common->BeginRedirect(redirectBuffer, sizeof(redirectBuffer), DropOutput);
    ResetDmapGlobals();
}

void BM_OptimizeGroup(benchmark::State& state) {
    Setup();
    const int columns = static_cast<int>(state.range(0));
    const int rows = static_cast<int>(state.range(1));
    const int planeNum = FindFloatPlane(koPlane(0, 0, 1, 0));
    int in = 0;
    int out = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each pass needs a fresh group because the optimiser works on the group's own list.
        // Building, counting and freeing stay outside the timed span.
        optimizeGroup_s* g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        g->planeNum = planeNum;
        g->tris = GridTris(columns, rows);
        in = CountTriList(g->tris);
        state.ResumeTiming();
        OptimizeGroupList(g);
        state.PauseTiming();
        // Read through the group again, since the list head may differ after the call.
        out = CountTriList(g->tris);
        FreeTriList(g->tris);
        Mem_Free(g);
        state.ResumeTiming();
    }
    state.counters["tris_in"] = in;
    state.counters["tris_out"] = out;
    // The rate multiplies the per-pass count by the iterations: 10,000 triangles over 50 passes in
    // 2 seconds reports 250,000.
    state.counters["tris_per_second"] =
        benchmark::Counter(static_cast<double>(in), benchmark::Counter::kIsIterationInvariantRate);
    common->EndRedirect();
    ResetDmapGlobals();
}
BENCHMARK(BM_OptimizeGroup)->Args({100, 50})->Args({20, 25})->Unit(benchmark::kMillisecond);

void BM_CopyGroupBaseline(benchmark::State& state) {
    Setup();
    mapTri_s* tris = GridTris(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int in = CountTriList(tris);
    for (auto _ : state) {
        mapTri_s* copy = CopyTriList(tris);
        benchmark::DoNotOptimize(copy);
        // Freeing the copy is timed here, unlike in the optimiser benchmark.
        FreeTriList(copy);
    }
    FreeTriList(tris);
    state.counters["tris_per_second"] =
        benchmark::Counter(static_cast<double>(in), benchmark::Counter::kIsIterationInvariantRate);
    common->EndRedirect();
}
BENCHMARK(BM_CopyGroupBaseline)->Args({100, 50})->Args({20, 25})->Unit(benchmark::kMillisecond);

}  // namespace
