// Local traces against a generated 20,000-triangle torus: the renderer's
// trace with radius 0 and radius 5 against a plain Moller-Trumbore loop over
// the same triangles (front faces only, nearest hit, no culling), all over
// the same 1024 segments, a third of which miss the torus.
// Counters: "traces_per_s", "hits" (of the 1024 segments), and for the
// renderer's traces "x_moller", the loop's time over the trace's time (above
// 1 the trace is faster).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BenchTorus.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

constexpr int RINGS = 100;
constexpr int SIDES = 100;
constexpr int TRIS = RINGS * SIDES * 2;
constexpr int RAYS = 1024;

struct segment_t {
    koVec3 start;
    koVec3 end;
};

struct benchEnv_t {
    koTestServices services;
    koRealCVars cvars;
    srfTriangles_s* torus = nullptr;
    std::vector<segment_t> rays;

    benchEnv_t() {
        koMath::Init();
        if (!SIMDProcessor) {
            koSIMD::Init();
        }
        cvars.Start(true);
        R_InitTriSurfData();
        torus = MakeTorus();
        // Segments of length 400 from a sphere of radius 200 through points
        // near the torus or, for every third one, well above it.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int i = 0; i < RAYS; i++) {
            koVec3 from(unit(rng), unit(rng), unit(rng));
            from.Normalize();
            from *= 200.0f;
            const float a = unit(rng) * koMath::PI;
            koVec3 target(60.0f * std::cos(a), 60.0f * std::sin(a), unit(rng) * 20.0f);
            if (i % 3 == 2) {
                target.z += 150.0f;
            }
            koVec3 dir = target - from;
            dir.Normalize();
            rays.push_back({from, from + dir * 400.0f});
        }
        R_DeriveFacePlanes(torus);
    }

    static srfTriangles_s* MakeTorus() { return MakeBenchTorus(RINGS, SIDES); }
};

benchEnv_t& Env() {
    static benchEnv_t env;
    return env;
}

// The comparator: every triangle, front faces only, the nearest crossing.
float MollerTrumbore(const srfTriangles_s* tri, const koVec3& start, const koVec3& end) {
    const koVec3 dir = end - start;
    float best = 1.0f;
    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        const koVec3& a = tri->verts[tri->indexes[i]].position;
        const koVec3 e1 = tri->verts[tri->indexes[i + 1]].position - a;
        const koVec3 e2 = tri->verts[tri->indexes[i + 2]].position - a;
        const koVec3 p = dir.Cross(e2);
        const float det = e1 * p;
        if (det >= 0.0f) {
            continue;  // a back face or parallel: front faces wind clockwise
        }
        const float inv = 1.0f / det;
        const koVec3 s = start - a;
        const float u = (s * p) * inv;
        if (u < 0.0f || u > 1.0f) {
            continue;
        }
        const koVec3 q = s.Cross(e1);
        const float v = (dir * q) * inv;
        if (v < 0.0f || u + v > 1.0f) {
            continue;
        }
        const float f = (e2 * q) * inv;
        if (f >= 0.0f && f < best) {
            best = f;
        }
    }
    return best;
}

double g_mollerSeconds = 0.0;  // per trace, measured first

template <typename TRACE>
double RunTraces(benchmark::State& state, TRACE trace) {
    benchEnv_t& env = Env();
    int hits = 0;
    for (const segment_t& s : env.rays) {
        hits += trace(env.torus, s) < 1.0f;
    }
    size_t next = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const segment_t& s = env.rays[next];
        next = (next + 1) % env.rays.size();
        benchmark::DoNotOptimize(trace(env.torus, s));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
    state.SetItemsProcessed(state.iterations());
    state.counters["traces_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hits"] = hits;
    return seconds;
}

void BM_LocalTrace_MollerTrumbore(benchmark::State& state) {
    g_mollerSeconds = RunTraces(state, [](const srfTriangles_s* tri, const segment_t& s) {
        return MollerTrumbore(tri, s.start, s.end);
    });
}
BENCHMARK(BM_LocalTrace_MollerTrumbore)->Unit(benchmark::kMicrosecond);

void TraceBench(benchmark::State& state, float radius) {
    const double seconds = RunTraces(state, [radius](const srfTriangles_s* tri, const segment_t& s) {
        return R_LocalTrace(s.start, s.end, radius, tri).fraction;
    });
    if (g_mollerSeconds > 0.0) {
        state.counters["x_moller"] = g_mollerSeconds / seconds;
    }
}

void BM_LocalTrace_Radius0(benchmark::State& state) {
    TraceBench(state, 0.0f);
}
BENCHMARK(BM_LocalTrace_Radius0)->Unit(benchmark::kMicrosecond);

void BM_LocalTrace_Radius5(benchmark::State& state) {
    TraceBench(state, 5.0f);
}
BENCHMARK(BM_LocalTrace_Radius5)->Unit(benchmark::kMicrosecond);

}  // namespace
