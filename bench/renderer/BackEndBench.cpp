// The back end's CPU cost for a frame of 2,000 surfaces walked through a
// recording GL dispatch (no driver): each surface sets its stage state and
// culling through the state cache and draws. Against the same walk with
// state caching off; the counters report GL calls per frame.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/RecordingGLDispatch.h"
#include "support/TestServices.h"

namespace {

constexpr int NUM_SURFACES = 2000;
constexpr int SURFACES_PER_ENTITY = 40;
constexpr int SURFACES_PER_MATERIAL = 8;

struct Frame {
    viewDef_s view = {};
    std::vector<viewEntity_s> entities;
    std::vector<drawSurf_s> surfaces;
    std::vector<drawSurf_s*> list;
    std::vector<int> stateBits;  // per surface, as a material stage would carry
    std::vector<int> cullModes;
    koDrawVert verts[4] = {};
    int indexes[6] = {0, 1, 2, 0, 2, 3};
    srfTriangles_s tri = {};

    Frame() {
        static const int kinds[] = {
            0,
            STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA | STATE_NO_DEPTH_WRITE,
            STATE_SRC_ONE | STATE_DST_ONE | STATE_DEPTH_EQUAL,
            STATE_ALPHA_GE_HALF,
        };
        view.viewport = {0, 0, 1279, 719, 0, 1};
        view.scissor = {0, 0, 1279, 719, 0, 1};
        entities.resize(NUM_SURFACES / SURFACES_PER_ENTITY);
        view.viewEntitys = entities.data();
        tri.numVerts = 4;
        tri.numIndexes = 6;
        tri.verts = verts;
        tri.indexes = indexes;
        surfaces.resize(NUM_SURFACES);
        for (int i = 0; i < NUM_SURFACES; i++) {
            drawSurf_s& s = surfaces[i];
            s.geo = &tri;
            s.space = &entities[i / SURFACES_PER_ENTITY];
            s.scissorRect = view.scissor;
            list.push_back(&s);
            // the front end sorts by material: runs of the same state
            const int material = i / SURFACES_PER_MATERIAL;
            stateBits.push_back(kinds[material % 4]);
            cullModes.push_back(material % 7 == 0 ? CULL_TWO_SIDED : CULL_FRONT_SIDED);
        }
    }
};

Frame* frame = nullptr;

void DrawSurface(const drawSurf_s* surf) {
    const int i = static_cast<int>(surf - frame->surfaces.data());
    GL_State(frame->stateBits[i]);
    GL_Cull(frame->cullModes[i]);
    RB_T_RenderTriangleSurface(surf);
}

void Start() {
    static koTestServices services;
    static koRealCVars cvars;
    static Frame f;
    if (!frame) {
        koMath::Init();
        cvars.Start(true);
        glConfig.maxTextureUnits = 8;
        glConfig.maxTextureImageUnits = 8;
        glConfig.vidWidth = 1280;
        glConfig.vidHeight = 720;
        // Without GL the vertex cache keeps its blocks in system memory.
        vertexCache.Alloc(f.verts, sizeof(f.verts), &f.tri.vertexBlock);
        frame = &f;
    }
}

void WalkFrame(benchmark::State& state, bool caching) {
    Start();
    koRecordingGLDispatch gl;
    gl.SetCountOnly(true);
    r_useStateCaching.SetBool(caching);
    backEnd.view = &frame->view;
    long long calls = 0;
    for (auto _ : state) {
        gl.count = 0;
        RB_SetDefaultGLState();
        RB_BeginDrawingView();
        RB_RenderDrawSurfListWithFunction(frame->list.data(), NUM_SURFACES, DrawSurface);
        calls = gl.count;
        benchmark::ClobberMemory();
    }
    state.counters["glCallsPerFrame"] = static_cast<double>(calls);
    r_useStateCaching.SetBool(true);
    backEnd.view = nullptr;
}

void BM_BackEndFrameStateCaching(benchmark::State& state) {
    WalkFrame(state, true);
}
BENCHMARK(BM_BackEndFrameStateCaching)->Unit(benchmark::kMicrosecond);

void BM_BackEndFrameNoStateCaching(benchmark::State& state) {
    WalkFrame(state, false);
}
BENCHMARK(BM_BackEndFrameNoStateCaching)->Unit(benchmark::kMicrosecond);

}  // namespace
