// Shadow volumes of a generated 20,000-triangle torus under a point light:
// the clipped volume built inside the light's six shadow frustums and the
// turbo volume of the CPU builder, each against the bound of a memcpy of the
// finished volume's bytes (shadow vertices and indexes) in the same binary.
// Counters: tris/s of the source surface, the volume's bytes, and
// "of_memcpy", the copy's time over the build's time (1.0 would be as fast
// as copying the output).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "BenchTorus.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/Interaction.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

extern koCVar r_useTurboShadow;

namespace {

constexpr int RINGS = 100;
constexpr int SIDES = 100;
constexpr int TRIS = RINGS * SIDES * 2;

struct benchEnv_t {
    koTestServices services;
    koRealCVars cvars;
    srfTriangles_s* torus = nullptr;
    koRenderEntityLocal entity;
    koRenderLightLocal light;

    benchEnv_t() {
        koMath::Init();
        if (!SIMDProcessor) {
            koSIMD::Init();
        }
        cvars.Start(true);
        R_InitTriSurfData();
        torus = MakeTorus();
        entity.parms.axis.Identity();
        R_AxisToModelMatrix(entity.parms.axis, entity.parms.origin, entity.modelMatrix);
        MakeLight(koVec3(30.0f, 20.0f, 90.0f), 400.0f);
    }

    // The torus with what the shadow builder needs of it.
    static srfTriangles_s* MakeTorus() {
        srfTriangles_s* tri = MakeBenchTorus(RINGS, SIDES);
        R_CreateSilIndexes(tri);
        R_IdentifySilEdges(tri, false);
        R_BoundTriSurf(tri);
        R_DeriveFacePlanes(tri);
        return tri;
    }

    // A point light with one shadow frustum per face of its box.
    void MakeLight(const koVec3& origin, float radius) {
        light.parms.pointLight = true;
        light.parms.origin = origin;
        light.parms.axis.Identity();
        light.parms.lightRadius.Set(radius, radius, radius);
        light.worldLightOrigin = origin;
        for (int axis = 0; axis < 3; axis++) {
            for (int side = 0; side < 2; side++) {
                const float sign = side ? -1.0f : 1.0f;
                koPlane& outward = light.frustum[axis * 2 + side];
                outward.Zero();
                outward[axis] = sign;
                outward[3] = -(sign * origin[axis] + radius);

                lightShadowFrustum_t& frust = light.shadowFrustums[axis * 2 + side];
                frust.planeCount = 6;
                int p = 0;
                for (int k = 1; k <= 2; k++) {
                    const int other = (axis + k) % 3;
                    for (float s : {1.0f, -1.0f}) {
                        koVec3 normal(0, 0, 0);
                        normal[axis] = sign;
                        normal[other] = -s;
                        normal.Normalize();
                        frust.planes[p++] = koPlane(normal, -(normal * origin));
                    }
                }
                koVec3 dir(0, 0, 0);
                dir[axis] = -sign;
                frust.planes[4] = frust.planes[5] = koPlane(dir, -(dir * origin) + radius);
            }
        }
        light.shadowFrustumCount = 6;
    }
};

benchEnv_t& Env() {
    static benchEnv_t env;
    return env;
}

srfTriangles_s* BuildOnce(benchEnv_t& env, shadowGen_t gen) {
    srfCullInfo_t cull = {};
    srfTriangles_s* volume = R_CreateShadowVolume(&env.entity, env.torus, &env.light, gen, cull);
    R_FreeInteractionCullInfo(cull);
    return volume;
}

int OutputBytes(const srfTriangles_s* volume) {
    return volume->numVerts * static_cast<int>(sizeof(shadowCache_s)) +
           volume->numIndexes * static_cast<int>(sizeof(int));
}

// Seconds per copy of the given number of bytes.
double CopySeconds(int bytes) {
    std::vector<char> src(bytes, 1);
    std::vector<char> dst(bytes);
    const int reps = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; i++) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

// Selects the volume kind and builds one volume to learn its output size;
// 0 (and the benchmark skipped) when no volume comes out.
int ProbeOutputBytes(benchmark::State& state, shadowGen_t gen, bool turbo) {
    r_useTurboShadow.SetBool(turbo);
    srfTriangles_s* probe = BuildOnce(Env(), gen);
    if (!probe) {
        state.SkipWithError("no shadow volume");
        return 0;
    }
    const int bytes = OutputBytes(probe);
    R_ReallyFreeStaticTriSurf(probe);
    return bytes;
}

// Facing, volume and the volume's release, as an interaction makes them.
void BuildBench(benchmark::State& state, shadowGen_t gen, bool turbo) {
    const int bytes = ProbeOutputBytes(state, gen, turbo);
    if (bytes == 0) {
        return;
    }
    benchEnv_t& env = Env();

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        srfTriangles_s* volume = BuildOnce(env, gen);
        benchmark::DoNotOptimize(volume->indexes);
        R_ReallyFreeStaticTriSurf(volume);
    }
    const double buildSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TRIS));
    state.counters["out_bytes"] = bytes;
    state.counters["of_memcpy"] = CopySeconds(bytes) / buildSeconds;
}

void BM_ShadowVolume_Static(benchmark::State& state) {
    BuildBench(state, SHADOWGEN_STATIC, false);
}
BENCHMARK(BM_ShadowVolume_Static)->Unit(benchmark::kMicrosecond);

void BM_ShadowVolume_Turbo(benchmark::State& state) {
    BuildBench(state, SHADOWGEN_DYNAMIC, true);
}
BENCHMARK(BM_ShadowVolume_Turbo)->Unit(benchmark::kMicrosecond);

// The copy bounds on their own: the same bytes as each volume.
void CopyBench(benchmark::State& state, shadowGen_t gen, bool turbo) {
    const int bytes = ProbeOutputBytes(state, gen, turbo);
    if (bytes == 0) {
        return;
    }
    std::vector<char> src(bytes, 1);
    std::vector<char> dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TRIS));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void BM_Memcpy_StaticVolumeBytes(benchmark::State& state) {
    CopyBench(state, SHADOWGEN_STATIC, false);
}
BENCHMARK(BM_Memcpy_StaticVolumeBytes)->Unit(benchmark::kMicrosecond);

void BM_Memcpy_TurboVolumeBytes(benchmark::State& state) {
    CopyBench(state, SHADOWGEN_DYNAMIC, true);
}
BENCHMARK(BM_Memcpy_TurboVolumeBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
