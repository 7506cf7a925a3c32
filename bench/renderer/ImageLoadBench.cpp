// The level-load image pipeline on a real GL (llvmpipe on a private X
// server): 200 generated images loaded at the end of a level load, either
// rebuilt from their TGA sources (decode, mip chain, cache write, upload) or
// read from their .bimage cache files and uploaded. The ratio of the two is
// what the cache saves; the EndLevelLoad line is reported as a counter.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/math/Math.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/gl/GLState.h"
#include "support/TestServices.h"
#include "support/Xvfb.h"
#include "sys/linux/glimp.h"

namespace {

const int IMAGE_COUNT = 200;
const int IMAGE_SIZE = 128;

std::string Tga(int seed) {
    std::string f(18, '\0');
    f[2] = 2;
    f[12] = static_cast<char>(IMAGE_SIZE & 255);
    f[13] = static_cast<char>(IMAGE_SIZE >> 8);
    f[14] = static_cast<char>(IMAGE_SIZE & 255);
    f[15] = static_cast<char>(IMAGE_SIZE >> 8);
    f[16] = 32;
    f[17] = 0x20;
    for (int i = 0; i < IMAGE_SIZE * IMAGE_SIZE * 4; i++) {
        f += static_cast<char>((i * 13 + seed * 7) ^ (i >> 9));
    }
    return f;
}

std::string ImageName(int i) {
    char name[64];
    snprintf(name, sizeof(name), "textures/bench/image%03i", i);
    return name;
}

// The GL and the services, set up once for the whole program.
struct benchWorld_t {
    koTestServices services;
    koImageManager manager;
    bool ready = false;
    std::string error;

    benchWorld_t() {
        koMath::Init();
        if (SharedXvfb(&error) == nullptr) {
            return;
        }
        glimpParms_t parms = {};
        parms.width = 64;
        parms.height = 64;
        glConfig.vidWidth = 64;
        glConfig.vidHeight = 64;
        if (!GLimp_Init(parms) || !R_LoadGLEntryPoints()) {
            error = "no GL context";
            return;
        }
        glConfig.isInitialized = true;
        for (int i = 0; i < IMAGE_COUNT; i++) {
            const std::string path = ImageName(i) + ".tga";
            services.files.files[path] = Tga(i);
            services.files.timestamps[path] = 1000 + i;
        }
        ready = true;
    }
};

benchWorld_t& World() {
    static benchWorld_t world;
    return world;
}

void DropCacheFiles(koTestFileSystem& files) {
    for (auto it = files.files.begin(); it != files.files.end();) {
        it = it->first.compare(0, 17, "generated/images/") == 0 ? files.files.erase(it) : std::next(it);
    }
}

// One level load of every image; returns the seconds EndLevelLoad printed.
double LevelLoad(benchWorld_t& world) {
    world.manager.BeginLevelLoad();
    for (int i = 0; i < IMAGE_COUNT; i++) {
        world.manager.ImageFromFile(ImageName(i).c_str(), FILTER_MIPMAP, REPEAT_WRAP, USAGE_DEFAULT);
    }
    world.services.common.printed.clear();
    world.services.files.opened.clear();
    world.manager.EndLevelLoad();
    const std::string& out = world.services.common.printed;
    const size_t at = out.find(" images loaded in ");
    double seconds = 0;
    if (at != std::string::npos) {
        sscanf(out.c_str() + at, " images loaded in %lf", &seconds);
    }
    return seconds;
}

void BM_LevelLoadRebuildFromTGA(benchmark::State& state) {
    benchWorld_t& world = World();
    if (!world.ready) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    double printed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        DropCacheFiles(world.services.files);
        state.ResumeTiming();
        printed = LevelLoad(world);
    }
    state.counters["images"] = IMAGE_COUNT;
    state.counters["endLevelLoad_s"] = printed;
}
BENCHMARK(BM_LevelLoadRebuildFromTGA)->Unit(benchmark::kMillisecond);

void BM_LevelLoadCacheHit(benchmark::State& state) {
    benchWorld_t& world = World();
    if (!world.ready) {
        state.SkipWithError(world.error.c_str());
        return;
    }
    // every cache file present and current
    DropCacheFiles(world.services.files);
    LevelLoad(world);
    double printed = 0;
    for (auto _ : state) {
        printed = LevelLoad(world);
    }
    state.counters["images"] = IMAGE_COUNT;
    state.counters["endLevelLoad_s"] = printed;
}
BENCHMARK(BM_LevelLoadCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace
