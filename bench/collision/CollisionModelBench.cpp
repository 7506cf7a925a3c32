// Collision models of a generated 5,000-brush map: building them from the
// map source (and writing the .cm file, as a build does) beside reading the
// same models back from that file, whose rate is given in bytes per second;
// and building them for 1, 2 and 4 curved surfaces laid over each other, in
// triangles per second: a build that grows with the triangles keeps that rate
// (the arguments' rates divided near 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "collision/CollisionModelLocal.h"
#include "framework/DeclFixture.h"
#include "library/geometry/MapFile.h"
#include "library/math/Math.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

constexpr int GRID = 50;
constexpr int NUM_BRUSHES = GRID * GRID * 2;  // a block and a slab per cell

struct BenchData {
    koTestServices* services = nullptr;
    koRealCVars* cvars = nullptr;
    koDeclTestFileSystem* fs = nullptr;
    std::unique_ptr<koMapFile> map;
    size_t cmBytes = 0;
};

void AppendBox(std::string& out, float x0, float y0, float z0, float x1, float y1, float z1,
               const char* material) {
    char buffer[1024];
    snprintf(buffer, sizeof(buffer),
             "{\nbrushDef3\n{\n"
             "( 1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
             "( -1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
             "( 0 1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
             "( 0 -1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
             "( 0 0 1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
             "( 0 0 -1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"%s\"\n"
             "}\n}\n",
             -x1, material, x0, material, -y1, material, y0, material, -z1, material, z0, material);
    out += buffer;
}

// Floor slabs that meet their neighbours face to face (so faces are cut
// and merged) with a block of varying height standing on each.
std::string MapText() {
    std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < GRID; i++) {
        for (int j = 0; j < GRID; j++) {
            const float x = i * 128.0f;
            const float y = j * 128.0f;
            AppendBox(text, x, y, -16, x + 128, y + 128, 0, "textures/bench/floor");
            const float h = 32.0f + ((i * 7 + j * 13) % 5) * 24.0f;
            AppendBox(text, x + 24, y + 24, 0, x + 24 + 48 + (i % 3) * 8, y + 24 + 48, h,
                      "textures/bench/block");
        }
    }
    text += "}\n";
    return text;
}

BenchData& Data() {
    static BenchData data;
    if (data.services != nullptr) {
        return data;
    }
    data.services = new koTestServices();
    koMath::Init();
    data.cvars = new koRealCVars();
    data.cvars->Start(true);
    data.fs = new koDeclTestFileSystem();
    fileSystem = koLib::fileSystem = data.fs;
    game = new koRecordingGame;
    data.fs->Put("materials/collision.mtr", "_tracemodel { }\n");
    declManagerLocal.Init();
    data.fs->Put("maps/bench.map", MapText());
    data.map.reset(new koMapFile);
    data.map->Parse("maps/bench.map");
    return data;
}

void Quiet(BenchData& data) {
    data.services->common.printed.clear();
    data.services->common.warnings.clear();
}

void BM_BuildFromMap(benchmark::State& state) {
    BenchData& data = Data();
    for (auto _ : state) {
        collisionModelManagerLocal.LoadMap(data.map.get(), true);
        state.PauseTiming();
        collisionModelManagerLocal.FreeMap(nullptr);
        Quiet(data);
        state.ResumeTiming();
    }
    data.cmBytes = data.fs->files["maps/bench.cm"].size();
    state.counters["brushes"] = NUM_BRUSHES;
}
BENCHMARK(BM_BuildFromMap)->Unit(benchmark::kMillisecond);

void BM_ReadCollisionFile(benchmark::State& state) {
    BenchData& data = Data();
    if (data.fs->files.count("maps/bench.cm") == 0) {
        collisionModelManagerLocal.LoadMap(data.map.get(), true);
        collisionModelManagerLocal.FreeMap(nullptr);
    }
    // what writing the file printed must not read as a rebuild below
    Quiet(data);
    const size_t bytes = data.fs->files["maps/bench.cm"].size();
    for (auto _ : state) {
        collisionModelManagerLocal.LoadMap(data.map.get(), false);
        state.PauseTiming();
        const bool rebuilt = data.services->common.printed.find("writing") != std::string::npos;
        collisionModelManagerLocal.FreeMap(nullptr);
        Quiet(data);
        if (rebuilt) {
            state.SkipWithError("the collision file was rebuilt, not read");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["cm_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReadCollisionFile)->Unit(benchmark::kMillisecond);

// A dome over the world's floor, cut into 2 x subdivisions^2 triangles, each
// on a plane of its own; every copy lies on the first.
std::string CurvedSurfacesText(int copies, int subdivisions) {
    std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    for (int i = 0; i < copies; i++) {
        char buffer[1024];
        snprintf(buffer, sizeof(buffer),
                 "{\npatchDef3\n{\n\"textures/bench/floor\"\n( 3 3 %d %d 0 0 0 )\n(\n"
                 "( ( -4096 -4096 -4096 0 0 ) ( -4096 0 0 0 0.5 ) ( -4096 4096 -4096 0 1 ) )\n"
                 "( ( 0 -4096 0 0.5 0 ) ( 0 0 4096 0.5 0.5 ) ( 0 4096 0 0.5 1 ) )\n"
                 "( ( 4096 -4096 -4096 1 0 ) ( 4096 0 0 1 0.5 ) ( 4096 4096 -4096 1 1 ) )\n"
                 ")\n}\n}\n",
                 subdivisions, subdivisions);
        text += buffer;
    }
    text += "}\n";
    return text;
}

void BM_BuildFromCurvedSurfaces(benchmark::State& state) {
    BenchData& data = Data();
    // A smoke run only shows that the build works: small surfaces do.
    const int subdivisions = std::getenv("TW_BENCH_SMOKE") != nullptr ? 8 : 96;
    const int copies = static_cast<int>(state.range(0));
    data.fs->Put("maps/curved.map", CurvedSurfacesText(copies, subdivisions));
    koMapFile map;
    map.Parse("maps/curved.map");
    for (auto _ : state) {
        collisionModelManagerLocal.LoadMap(&map, true);
        state.PauseTiming();
        collisionModelManagerLocal.FreeMap(nullptr);
        Quiet(data);
        state.ResumeTiming();
    }
    state.counters["tris_per_s"] = benchmark::Counter(2.0 * subdivisions * subdivisions * copies,
                                                      benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildFromCurvedSurfaces)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
