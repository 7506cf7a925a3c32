// A particle-model snapshot of 10,000 particles refilled in place, frame after
// frame, against the bound of writing its output: a memset of the same quad
// bytes (4 vertices of 64 bytes and 6 indexes per particle) in the same binary.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/DeclParticle.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

constexpr int PARTICLES = 10000;

// Holds a one-stage particle declaration put together in code instead of parsed from text. The
// stage points at the material and the declaration's list points at the stage, all inside this
// record, so it must stay at one address.
struct benchEnv_t {
    koTestServices services;
    koRealCVars cvars;
    koMaterial material;
    koParticleStage stage;
    koDeclParticle decl;
    benchEnv_t() {
        koMath::Init();
        // Another benchmark in the same binary may already have set up the SIMD processor, so it
        // is only done when there is none.
        if (!SIMDProcessor) {
            koSIMD::Init();
        }
        cvars.Start(true);
        R_InitTriSurfData();
        stage.material = &material;
        stage.count = PARTICLES;
        stage.bunching = 1.0f;
        stage.life = 1.5f;
        // The cycle is the life in milliseconds, 1.5 * 1000, and has to follow if the life is
        // changed.
        stage.cycleMs = 1500;
        stage.distributionParms[0] = stage.distributionParms[1] = stage.distributionParms[2] = 8.0f;
        stage.directionParms[0] = 90.0f;
        stage.speed = koParticleParm{nullptr, 150.0f, 150.0f};
        stage.gravity = 1.0f;
        stage.size = koParticleParm{nullptr, 4.0f, 4.0f};
        stage.aspect = koParticleParm{nullptr, 1.0f, 1.0f};
        stage.color.Set(1.0f, 1.0f, 1.0f, 1.0f);
        stage.bounds.Zero();
        decl.stages.Append(&stage);
        decl.bounds.Zero();
    }
    // the stage is this record's own, not the declaration's to delete
    ~benchEnv_t() { decl.stages.Clear(); }
};

benchEnv_t& Env() {
    static benchEnv_t env;
    return env;
}

void BM_ParticleSnapshot(benchmark::State& state) {
    benchEnv_t& env = Env();
    koRenderModelPrt model;
    // The declaration is attached directly, with no model file or look-up by name. It belongs to
    // the static environment and outlives this local model.
    model.particleSystem = &env.decl;
    renderEntity_s ent = {};
    ent.axis.Identity();
    viewDef_s view{};
    view.renderView.viewAxis.Identity();
    view.renderView.time = 10000;
    // Starts out null, so the first timed iteration makes the snapshot and later ones refill it.
    koRenderModel* snapshot = nullptr;
    int written = 0;
    for (auto _ : state) {
        // Moves the clock by 16 ms, about one frame at 60 Hz, so that successive frames are not
        // the same instant.
        view.renderView.time += 16;
        // each frame is a view of its own, with its own particle budget
        tr.viewNumber++;
        snapshot = model.InstantiateDynamicModel(&ent, &view, snapshot);
        written = snapshot->Surface(0)->geometry->numVerts;
        benchmark::DoNotOptimize(snapshot->Surface(0)->geometry->verts);
    }
    state.counters["quads"] = written / 4;
    // Counts what was really written, taken from the last frame: 64 bytes a vertex and six 4-byte
    // indexes a quad. With all 10,000 particles out, that is 40,000 * 64 + 10,000 * 24 = 2,800,000
    // bytes per iteration.
    state.SetBytesProcessed(state.iterations() * (static_cast<int64_t>(written) * 64 + written / 4 * 24));
    delete snapshot;
}
BENCHMARK(BM_ParticleSnapshot)->Unit(benchmark::kMicrosecond);

// The buffers are sized for every particle, so this rate compares directly with the snapshot's
// only when its quads counter shows 10,000.
void BM_ParticleQuadWriteBound(benchmark::State& state) {
    std::vector<koDrawVert> verts(static_cast<size_t>(PARTICLES) * 4);
    std::vector<int> indexes(static_cast<size_t>(PARTICLES) * 6);
    for (auto _ : state) {
        std::memset(verts.data(), 1, verts.size() * sizeof(koDrawVert));
        std::memset(indexes.data(), 2, indexes.size() * sizeof(int));
        benchmark::DoNotOptimize(verts.data());
        benchmark::DoNotOptimize(indexes.data());
        // Makes the compiler treat the filled memory as read, so neither memset can be removed or
        // merged across iterations.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(verts.size() * sizeof(koDrawVert) +
                                                                      indexes.size() * sizeof(int)));
}
BENCHMARK(BM_ParticleQuadWriteBound)->Unit(benchmark::kMicrosecond);

}  // namespace
