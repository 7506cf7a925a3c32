// Particle generation against the bound of writing its output: a memset of
// the same vertex bytes (4 vertices of 64 bytes per quad) in the same binary.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/DeclParticle.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"

namespace {

// Generates a fixed set of particles into one vertex buffer and sets the time beside that of
// filling a buffer of matching size. MakeStage describes the particles, Generate runs
// CreateParticle over them, and Bound does the memset for a given number of quads per particle.
// Each generating benchmark has a bound whose quad count has to match its stage, or the comparison
// means nothing.
constexpr int PARTICLES = 1024;

// The stage defaults without the declaration manager's material lookup.
koParticleStage MakeStage(particleOrientation_t orientation, float trails, int frames) {
    koParticleStage s;
    s.count = PARTICLES;
    s.bunching = 1.0f;
    s.life = 1.5f;
    s.distributionParms[0] = s.distributionParms[1] = s.distributionParms[2] = 8.0f;
    s.directionParms[0] = 90.0f;
    s.speed = koParticleParm{nullptr, 150.0f, 150.0f};
    s.gravity = 1.0f;
    s.size = koParticleParm{nullptr, 4.0f, 4.0f};
    s.aspect = koParticleParm{nullptr, 1.0f, 1.0f};
    s.rotation = koParticleParm{nullptr, 0.0f, 30.0f};
    s.color.Set(1.0f, 1.0f, 1.0f, 1.0f);
    s.fadeIn = 0.1f;
    s.fadeOut = 0.25f;
    s.orientationKind = orientation;
    // The trail count goes in as an orientation parameter. The aimed benchmark passes 7 and is
    // compared with 8 quads per particle.
    s.orientationParms[0] = trails;
    s.animationFrames = frames;
    return s;
}

void Generate(benchmark::State& state, const koParticleStage& stage) {
    koMath::Init();
    particleFrame_t frame;
    frame.entityAxis = mat3_identity;
    frame.viewAxis = mat3_identity;
    frame.shaderParms[0] = frame.shaderParms[1] = frame.shaderParms[2] = frame.shaderParms[3] = 1.0f;
    // Room for the full quad count of every particle: 1024 * 4 = 4096 vertices for one quad each,
    // 32,768 for eight.
    std::vector<koDrawVert> verts(static_cast<size_t>(PARTICLES) * 4 * stage.NumQuadsPerParticle());
    int written = 0;
    for (auto _ : state) {
        koDrawVert* out = verts.data();
        for (int i = 0; i < PARTICLES; i++) {
            particleGen_t g;
            g.renderEntity = nullptr;
            g.renderView = nullptr;
            g.index = i;
            // Spreads the particles over the middle of their life, from 0.3 to just under 0.7. For
            // i = 512 it is 0.5, which with a life of 1.5 gives an age of 0.75.
            g.frac = 0.3f + 0.4f * static_cast<float>(i) / PARTICLES;
            // Seeding by index gives each particle the same random values in every pass. The copy
            // is taken after seeding, so both generators start from the same state.
            g.random.SetSeed(i * 31);
            g.initialRandom = g.random;
            g.origin.Zero();
            g.axis = mat3_identity;
            g.age = g.frac * stage.life;
            g.frameBlend = 0.0f;
            // The return value is the number of vertices written, so the next particle follows
            // directly and one that yields none leaves no gap.
            out += stage.CreateParticle(&g, out, frame);
        }
        written = static_cast<int>(out - verts.data());
        // These two calls make the compiler treat the vertices as read, so the writes cannot be
        // dropped.
        benchmark::DoNotOptimize(verts.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PARTICLES);
    state.counters["verts"] = written;
}

void Bound(benchmark::State& state, int quadsPerParticle) {
    std::vector<koDrawVert> verts(static_cast<size_t>(PARTICLES) * 4 * quadsPerParticle);
    for (auto _ : state) {
        std::memset(static_cast<void*>(verts.data()), state.iterations() & 0xff,
                    verts.size() * sizeof(koDrawVert));
        benchmark::DoNotOptimize(verts.data());
        benchmark::ClobberMemory();
    }
    // Items are particles here as in Generate, so the two rates can be compared directly.
    state.SetItemsProcessed(state.iterations() * PARTICLES);
}

void BM_ViewQuads(benchmark::State& state) {
    Generate(state, MakeStage(ORIENT_VIEW, 0.0f, 0));
}
void BM_ViewQuadsMemsetBound(benchmark::State& state) {
    Bound(state, 1);
}
void BM_AimedTrails8(benchmark::State& state) {
    Generate(state, MakeStage(ORIENT_AIMED, 7.0f, 0));
}
void BM_AimedTrails8MemsetBound(benchmark::State& state) {
    Bound(state, 8);
}
// Four animation frames instead of none; the bound below counts two quads for each particle.
void BM_CrossFade(benchmark::State& state) {
    Generate(state, MakeStage(ORIENT_VIEW, 0.0f, 4));
}
void BM_CrossFadeMemsetBound(benchmark::State& state) {
    Bound(state, 2);
}

}  // namespace

// Each benchmark is registered next to its bound, so the pairs stand together in the results.
BENCHMARK(BM_ViewQuads);
BENCHMARK(BM_ViewQuadsMemsetBound);
BENCHMARK(BM_AimedTrails8);
BENCHMARK(BM_AimedTrails8MemsetBound);
BENCHMARK(BM_CrossFade);
BENCHMARK(BM_CrossFadeMemsetBound);
