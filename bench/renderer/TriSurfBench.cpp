// Index reordering and triangle clean-up against meshoptimizer on the same
// generated meshes. Counters: acmr = vertex loads per triangle of a 24-entry
// FIFO cache (R_MeshCost) after reordering; tris/s for clean-up.

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

// Members are built in declaration order, so the test services stand before the cvars, and both
// before the constructor body. Within the body the math tables come first, then the SIMD
// processor, then the started cvars, and the triangle surface data last.
struct benchEnv_t {
    koTestServices services;
    koRealCVars cvars;
    benchEnv_t() {
        koMath::Init();
        // SIMD is set up only when no processor has been chosen yet, so one that already exists is
        // kept.
        if (!SIMDProcessor) {
            koSIMD::Init();
        }
        cvars.Start(true);
        R_InitTriSurfData();
    }
};

// The function-local static is built by the first call and shared by every later one. The
// benchmarks call this ahead of their timing loops, so set-up cost stays out of the results.
benchEnv_t& Env() {
    static benchEnv_t env;
    return env;
}

// A grid of size x size quads whose triangles are listed in random order.
struct gridMesh_t {
    std::vector<koVec3> positions;
    std::vector<int> indexes;
};

// Makes (size + 1)^2 positions and 2 * size^2 triangles: size 2 gives 9 positions, 8 triangles and
// 24 indexes. Positions stay in row order; only the triangle list is shuffled.
gridMesh_t MakeShuffledGrid(int size) {
    gridMesh_t mesh;
    for (int y = 0; y <= size; y++) {
        for (int x = 0; x <= size; x++) {
            mesh.positions.push_back(koVec3(static_cast<float>(x), static_cast<float>(y), 0.0f));
        }
    }
    std::vector<std::array<int, 3>> tris;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            // Vertices are numbered row by row with size + 1 to a row. For size 2, the quad at x =
            // 1, y = 1 has a = 4, b = 5, c = 7 and d = 8, giving triangles 4 5 7 and 7 5 8, which
            // share the edge between b and c and wind the same way.
            const int a = y * (size + 1) + x;
            const int b = a + 1;
            const int c = a + size + 1;
            const int d = c + 1;
            tris.push_back({a, b, c});
            tris.push_back({c, b, d});
        }
    }
    // The fixed seed gives the same triangle order on each call with the same size, so the
    // competing benchmarks start from equal input.
    std::mt19937 rng(12345);
    std::shuffle(tris.begin(), tris.end(), rng);
    // Whole triangles are shuffled before being flattened, so each keeps its corner order and its
    // winding.
    for (const auto& t : tris) {
        mesh.indexes.insert(mesh.indexes.end(), t.begin(), t.end());
    }
    return mesh;
}

void BM_R_OrderIndexes(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(static_cast<int>(state.range(0)));
    std::vector<int> work;
    for (auto _ : state) {
        // The reordering works in place, so the shuffled order is restored for each pass;
        // otherwise later passes would reorder an already ordered list. This copy is part of the
        // measured time.
        work = mesh.indexes;
        R_OrderIndexes(static_cast<int>(work.size()), work.data());
        benchmark::DoNotOptimize(work.data());
    }
    const int tris = static_cast<int>(work.size() / 3);
    // The cost is cast before the division so the ratio keeps its fraction: 1500 loads over the
    // 2048 triangles of size 32 give about 0.73.
    state.counters["acmr"] =
        static_cast<double>(R_MeshCost(static_cast<int>(work.size()), work.data())) / tris;
    // Reordering leaves the index count alone, so the same triangle count divides the cost of the
    // shuffled list.
    state.counters["acmr_before"] =
        static_cast<double>(R_MeshCost(static_cast<int>(mesh.indexes.size()), mesh.indexes.data())) / tris;
    state.SetItemsProcessed(state.iterations() * tris);
}
BENCHMARK(BM_R_OrderIndexes)->Arg(32)->Arg(128)->Arg(256);

void BM_meshopt_optimizeVertexCache(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(static_cast<int>(state.range(0)));
    const std::vector<unsigned> source(mesh.indexes.begin(), mesh.indexes.end());
    std::vector<unsigned> work(source.size());
    for (auto _ : state) {
        // Source and destination are separate buffers, so the shuffled input survives each pass
        // and no copy is needed, unlike in BM_R_OrderIndexes.
        meshopt_optimizeVertexCache(work.data(), source.data(), source.size(), mesh.positions.size());
        benchmark::DoNotOptimize(work.data());
    }
    // R_MeshCost takes signed indexes. Converting after the loop lets both optimizers be judged by
    // the same cost function without adding to the measured time.
    const std::vector<int> asInt(work.begin(), work.end());
    const int tris = static_cast<int>(work.size() / 3);
    state.counters["acmr"] =
        static_cast<double>(R_MeshCost(static_cast<int>(asInt.size()), asInt.data())) / tris;
    // A second opinion from meshoptimizer's own analyzer with a cache of 24 entries; the two zeros
    // turn off its warp and primitive group limits.
    state.counters["acmr_meshopt_fifo24"] =
        meshopt_analyzeVertexCache(work.data(), work.size(), mesh.positions.size(), 24, 0, 0).acmr;
    state.SetItemsProcessed(state.iterations() * tris);
}
BENCHMARK(BM_meshopt_optimizeVertexCache)->Arg(32)->Arg(128)->Arg(256);

void BM_R_MeshCost(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(R_MeshCost(static_cast<int>(mesh.indexes.size()), mesh.indexes.data()));
    }
    // Items are triangles, three indexes each: size 128 gives 32768 per pass.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mesh.indexes.size() / 3));
}
BENCHMARK(BM_R_MeshCost)->Arg(128);

void BM_meshopt_analyzeVertexCache(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(static_cast<int>(state.range(0)));
    const std::vector<unsigned> source(mesh.indexes.begin(), mesh.indexes.end());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            meshopt_analyzeVertexCache(source.data(), source.size(), mesh.positions.size(), 24, 0, 0));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size() / 3));
}
BENCHMARK(BM_meshopt_analyzeVertexCache)->Arg(128);

// 224 x 224 quads: 100352 triangles, each with three vertices of its own, so
// every grid position appears up to six times and has to be welded.
constexpr int CLEANUP_GRID = 224;

std::vector<koDrawVert> UnweldedVerts(const gridMesh_t& mesh) {
    std::vector<koDrawVert> verts(mesh.indexes.size());
    for (size_t i = 0; i < mesh.indexes.size(); i++) {
        // Zeroing first gives the fields not set below the same value in every copy of a grid
        // point, so the copies differ in nothing.
        memset(static_cast<void*>(&verts[i]), 0, sizeof(koDrawVert));
        verts[i].position = mesh.positions[mesh.indexes[i]];
        // Texture coordinates run from 0 to 1 across the grid and depend on the position alone, so
        // copies of one point agree in them too.
        verts[i].texCoord = koVec2(verts[i].position.x / CLEANUP_GRID, verts[i].position.y / CLEANUP_GRID);
        verts[i].normal = koVec3(0, 0, 1);
    }
    return verts;
}

void BM_R_CleanupTriangles(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(CLEANUP_GRID);
    const std::vector<koDrawVert> verts = UnweldedVerts(mesh);
    const int numVerts = static_cast<int>(verts.size());
    for (auto _ : state) {
        // Clean-up changes the surface, so each pass gets a fresh one. Building and freeing it
        // happen with the clock stopped, leaving only R_CleanupTriangles measured.
        state.PauseTiming();
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        tri->numVerts = numVerts;
        R_AllocStaticTriSurfVerts(tri, numVerts);
        memcpy(static_cast<void*>(tri->verts), verts.data(), verts.size() * sizeof(koDrawVert));
        tri->numIndexes = numVerts;
        R_AllocStaticTriSurfIndexes(tri, numVerts);
        for (int i = 0; i < numVerts; i++) {
            // Each index names its own vertex: triangle 0 uses 0 1 2, triangle 1 uses 3 4 5. No
            // vertex is shared until the clean-up finds the duplicates.
            tri->indexes[i] = i;
        }
        state.ResumeTiming();
        R_CleanupTriangles(tri, true, true, false);
        benchmark::DoNotOptimize(tri->numDupVerts);
        state.PauseTiming();
        R_ReallyFreeStaticTriSurf(tri);
        // The clock must run again before the loop tests for another pass, since the next pass
        // begins by pausing it.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numVerts / 3));
}
BENCHMARK(BM_R_CleanupTriangles)->Unit(benchmark::kMillisecond);

// The welding step alone: silhouette indexes from exact positions.
void BM_R_CreateSilIndexes(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(CLEANUP_GRID);
    const std::vector<koDrawVert> verts = UnweldedVerts(mesh);
    const int numVerts = static_cast<int>(verts.size());
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    tri->numVerts = numVerts;
    R_AllocStaticTriSurfVerts(tri, numVerts);
    memcpy(static_cast<void*>(tri->verts), verts.data(), verts.size() * sizeof(koDrawVert));
    tri->numIndexes = numVerts;
    R_AllocStaticTriSurfIndexes(tri, numVerts);
    for (int i = 0; i < numVerts; i++) {
        tri->indexes[i] = i;
    }
    // One surface serves all passes here, so its set-up stays outside the loop and the clock needs
    // no pausing.
    for (auto _ : state) {
        R_CreateSilIndexes(tri);
        benchmark::DoNotOptimize(tri->silIndexes);
    }
    R_ReallyFreeStaticTriSurf(tri);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numVerts / 3));
}
BENCHMARK(BM_R_CreateSilIndexes)->Unit(benchmark::kMillisecond);

void BM_meshopt_generateVertexRemap(benchmark::State& state) {
    Env();
    const gridMesh_t mesh = MakeShuffledGrid(CLEANUP_GRID);
    std::vector<koVec3> positions;
    // Expands the grid to one position per triangle corner, as UnweldedVerts does, but keeps only
    // the positions because they are all the remap compares.
    for (int index : mesh.indexes) {
        positions.push_back(mesh.positions[index]);
    }
    std::vector<unsigned> remap(positions.size());
    for (auto _ : state) {
        // A null index list makes the input count as unindexed, so the index count equals the
        // vertex count. The 301056 corners should come down to 225 * 225 = 50625 unique positions.
        const size_t unique = meshopt_generateVertexRemap(remap.data(), nullptr, positions.size(),
                                                          positions.data(), positions.size(), sizeof(koVec3));
        benchmark::DoNotOptimize(unique);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(positions.size() / 3));
}
BENCHMARK(BM_meshopt_generateVertexRemap)->Unit(benchmark::kMillisecond);

}  // namespace
