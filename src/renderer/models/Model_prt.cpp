#include <algorithm>
#include <cmath>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/DeclParticle.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorld.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// A stage asking for more vertices than this is not drawn: its count comes
// from a declaration file and must not size an allocation unchecked.
constexpr int64_t MAX_PARTICLE_STAGE_VERTS = 1 << 22;

// A declaration's particles are bounded on their own, but a map may show any
// number of emitters: sixteen at that bound took over a second a frame and a
// gigabyte, and eight times the vertices below still took most of a second
// a frame to draw in software, however small the particles. The vertices
// made for one view, across all emitters, stop here (65,536 particles of
// one quad: some ninety times what a real-sized level's emitters make in its
// view, seventeen times what all fifty make); particles past it that view
// are not drawn.
constexpr int64_t MAX_PARTICLE_VIEW_VERTS = 65536 * 4;

koModelFrameBudget particleViewBudget;

// Tells, once, that a view's particle vertices were spent.
void WarnParticleVertsSpent(const koDeclParticle* decl) {
    if (particleViewBudget.Refused()) {
        common->Warning(
            "particle '%s' in %s: more than %lld particle vertices in one view; the rest are not "
            "drawn",
            decl->GetName(), decl->GetFileName(), static_cast<long long>(MAX_PARTICLE_VIEW_VERTS));
    }
}

// An int from a float time in milliseconds; out-of-range and NaN values give 0.
int TimeToInt(double ms) {
    if (!(std::fabs(ms) < 2.0e9)) {
        return 0;
    }
    return static_cast<int>(ms);
}

}  // namespace

koRenderModelPrt::koRenderModelPrt() : particleSystem(nullptr) {}

void koRenderModelPrt::InitFromFile(const char* fileName) {
    name = fileName;
    particleSystem = static_cast<const koDeclParticle*>(declManager->FindType(DECL_PARTICLE, fileName, true));
}

void koRenderModelPrt::TouchData() {
    particleSystem =
        static_cast<const koDeclParticle*>(declManager->FindType(DECL_PARTICLE, name.c_str(), true));
}

int koRenderModelPrt::Memory() const {
    int total = koRenderModelStatic::Memory();
    if (particleSystem) {
        total += static_cast<int>(sizeof(koDeclParticle));
        total += particleSystem->stages.Num() * static_cast<int>(sizeof(koParticleStage*));
    }
    return total;
}

float koRenderModelPrt::DepthHack() const {
    return particleSystem ? particleSystem->depthHack : 0.0f;
}

koBounds koRenderModelPrt::Bounds(const renderEntity_s* ent) const {
    if (particleSystem) {
        return particleSystem->bounds;
    }
    if (ent) {
        return ent->bounds;
    }
    koBounds b;
    b.Zero();
    return b;
}

koRenderModel* koRenderModelPrt::InstantiateDynamicModel(const renderEntity_s* ent, const viewDef_s* view,
                                                         koRenderModel* cachedModel) {
    const bool canMake =
        ent != nullptr && view != nullptr && particleSystem != nullptr && !r_skipParticles.GetBool();
    koRenderModelStatic* model = nullptr;
    if (cachedModel && r_useCachedDynamicModels.GetBool()) {
        if (!canMake) {
            delete cachedModel;
            return nullptr;
        }
        model = static_cast<koRenderModelStatic*>(cachedModel);
    } else {
        delete cachedModel;
        if (!canMake) {
            return nullptr;
        }
        model = new koRenderModelStatic;
        model->InitEmpty("_ParametricParticle_Snapshot_");
    }

    const renderView_s& rv = view->renderView;

    const int diversity = TimeToInt(static_cast<double>(ent->shaderParms[5]) * 32767.0);
    const float stopTime = ent->shaderParms[8];

    for (int stageNum = 0; stageNum < particleSystem->stages.Num(); stageNum++) {
        const koParticleStage* stage = particleSystem->stages[stageNum];
        if (stage == nullptr || stage->material == nullptr || stage->cycleMs == 0) {
            continue;
        }
        if (stage->hidden) {
            model->DeleteSurfaceWithId(stageNum);
            continue;
        }

        const int stageAge = TimeToInt(static_cast<double>(rv.time) + ent->shaderParms[4] * 1000.0 -
                                       static_cast<double>(stage->timeOffset) * 1000.0);
        const int stageCycle = stageAge / stage->cycleMs;
        int seed = static_cast<int>((static_cast<uint32_t>(stageCycle & 31) << 10) ^
                                    static_cast<uint32_t>(diversity));
        int prevSeed = static_cast<int>(((static_cast<uint32_t>(stageCycle) - 1u) * 1024u & 0x7fffu) ^
                                        static_cast<uint32_t>(diversity));

        const int quadsPerParticle = stage->NumQuadsPerParticle();
        // Mends an overflow: both factors come from the file unbounded.
        const bool fits = stage->count > 0 && quadsPerParticle > 0 &&
                          stage->count <= MAX_PARTICLE_STAGE_VERTS / 4 / quadsPerParticle;
        const int64_t maxVerts = fits ? static_cast<int64_t>(stage->count) * quadsPerParticle * 4 : 0;
        if (!fits) {
            model->DeleteSurfaceWithId(stageNum);
            continue;
        }
        // room for what is left of the view's vertices, in whole particles
        const int particleVerts = quadsPerParticle * 4;
        const int64_t left = particleViewBudget.Left(tr.viewNumber, MAX_PARTICLE_VIEW_VERTS);
        const int64_t room = std::min(maxVerts, left - left % particleVerts);
        if (room <= 0) {
            WarnParticleVertsSpent(particleSystem);
            model->DeleteSurfaceWithId(stageNum);
            continue;
        }
        const int numVerts = static_cast<int>(room);
        const int numIndexes = numVerts / 4 * 6;

        srfTriangles_s* tri;
        int surfaceNum;
        if (model->FindSurfaceWithId(stageNum, surfaceNum)) {
            tri = model->surfaces[surfaceNum].geometry;
            R_FreeStaticTriSurfVertexCaches(tri);
            // a reloaded declaration may ask for more particles than the
            // geometry was made for
            if (tri->allocatedVerts < numVerts || tri->allocatedIndexes < numIndexes) {
                R_ResizeStaticTriSurfVerts(tri, numVerts);
                R_ResizeStaticTriSurfIndexes(tri, numIndexes);
                R_AllocStaticTriSurfPlanes(tri, numIndexes);
            }
            model->surfaces[surfaceNum].shader = stage->material;
        } else {
            tri = R_AllocStaticTriSurf();
            R_AllocStaticTriSurfVerts(tri, numVerts);
            R_AllocStaticTriSurfIndexes(tri, numIndexes);
            R_AllocStaticTriSurfPlanes(tri, numIndexes);
            modelSurface_s surf = {};
            surf.id = stageNum;
            surf.shader = stage->material;
            surf.geometry = tri;
            model->AddSurface(surf);
        }

        particleGen_t g;
        g.frameBlend = 0.0f;
        g.renderEntity = ent;
        g.renderView = &rv;
        g.origin.Zero();
        g.axis.Identity();

        const float lifeMs = stage->life * 1000.0f;
        const koFillView fill = R_FillViewOf(*view);
        int written = 0;
        for (int i = 0; i < stage->count; i++) {
            seed = static_cast<int>(static_cast<uint32_t>(seed) * 69069u + 1u);
            prevSeed = static_cast<int>(static_cast<uint32_t>(prevSeed) * 69069u + 1u);

            int particleAge =
                stageAge - TimeToInt(static_cast<double>(stage->bunching) * lifeMs * i / stage->count);
            const int particleCycle = particleAge / stage->cycleMs;
            particleAge %= stage->cycleMs;
            if (particleCycle < 0) {
                continue;
            }
            if (stage->cycles != 0.0f && particleCycle >= stage->cycles) {
                continue;
            }
            if (stopTime != 0.0f && static_cast<float>(rv.time - particleAge) >= stopTime * 1000.0f) {
                continue;
            }
            const float frac = static_cast<float>(particleAge) / lifeMs;
            if (!(frac >= 0.0f && frac <= 1.0f)) {
                continue;
            }
            g.index = i;
            g.frac = frac;
            g.age = frac * stage->life;
            if (written + particleVerts > numVerts) {
                WarnParticleVertsSpent(particleSystem);
                break;
            }
            const int useSeed = particleCycle == stageCycle ? seed : prevSeed;
            g.random.SetSeed(useSeed);
            g.initialRandom.SetSeed(useSeed);
            const int made = stage->CreateParticle(&g, tri->verts + written);
            // Mends screen-sized particles filling the frame without bound:
            // the stage's particles past the frame's fill are left out.
            if (!R_TakeFrameFill(R_ParticleFill(tri->verts + written, made, fill, ent->axis, ent->origin),
                                 fill, *particleSystem)) {
                break;
            }
            written += made;
        }

        particleViewBudget.Spend(tr.viewNumber, written);
        R_SurfaceFillCounted(tri);
        for (int v = 0; v < written; v += 4) {
            int* idx = tri->indexes + v / 4 * 6;
            idx[0] = v;
            idx[1] = v + 2;
            idx[2] = v + 3;
            idx[3] = v;
            idx[4] = v + 3;
            idx[5] = v + 1;
        }
        tri->numIndexes = written > 0 ? ((written - 1) / 4 + 1) * 6 : 0;
        tri->numVerts = written;
        tri->tangentsValid = false;
        tri->facePlanesValid = false;
        tri->bounds = stage->bounds;
    }
    model->bounds = particleSystem->bounds;
    return model;
}
