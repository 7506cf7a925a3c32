// Front-end cost of one view over a generated K x K grid of rooms joined by
// doorways, with 1,000 entities and 50 lights: flooding through the portals
// against treating every area as visible (r_usePortals 0), side by side.
// The heap counter shows what the view costs beyond frame memory once warm.

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/DeclFixture.h"
#include "library/Heap.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/ModelManager.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"

// Builds a grid map as text in memory, loads it once and times the renderer's front end on one
// fixed view of it, with portal flooding on and off. GridWorld writes the rooms and doorways and
// BuildNodes the tree that splits them; StartWorld loads that text, adds the entities and lights
// and keeps the world for both benchmarks. RunViews then warms up, times RenderOneView and reads
// the counters. The world, r_usePortals and frontEndCounters are shared, so each run sets the cvar
// and clears the entity counter for itself.
extern koCVar r_usePortals;

namespace {

constexpr int K = 8;
constexpr float ROOM = 256.0f;
constexpr int NUM_ENTITIES = 1000;
constexpr int NUM_LIGHTS = 50;

// Installed as the back end's executor, it drops the command chain, so nothing behind the front
// end is timed.
void NoBackEnd(const emptyCommand_t*) {}

std::string Fmt(const char* fmt, ...) {
    char buffer[1024];
    va_list ap;
    va_start(ap, fmt);
    // Text beyond 1023 characters is cut off without notice, so each call formats one short record
    // and the long blocks are joined outside.
    vsnprintf(buffer, sizeof(buffer), fmt, ap);
    va_end(ap);
    return buffer;
}

// Cells [x0, x1) x [y0, y1) split in half along the longer side; parents
// are numbered before their children, as the map compiler writes them.
int BuildNodes(std::string& out, int& count, int x0, int x1, int y0, int y1) {
    if (x1 - x0 == 1 && y1 - y0 == 1) {
        // A single cell ends the recursion as a negative child: -1 minus the area number, so area
        // 0 becomes -1 and cannot be mistaken for node 0. Cell x 3, y 2 is area 19 and gives -20.
        return -1 - (y0 * K + x0);
    }
    const int self = count++;
    std::string line;
    int children[2];
    // The offset stays valid through the recursion, because the children only append after it and
    // their own replacements lie further on.
    const size_t at = out.size();
    out += "@";  // filled once the children's numbers are known
    if (x1 - x0 >= y1 - y0) {
        const int mid = (x0 + x1) / 2;
        // The first child is the side where x is at least mid * ROOM, in front of the plane. For
        // cells 0 to 8, mid is 4 and the plane reads ( 1 0 0 -1024 ).
        line = Fmt("( 1 0 0 %g ) ", -mid * ROOM);
        children[0] = BuildNodes(out, count, mid, x1, y0, y1);
        children[1] = BuildNodes(out, count, x0, mid, y0, y1);
    } else {
        const int mid = (y0 + y1) / 2;
        line = Fmt("( 0 1 0 %g ) ", -mid * ROOM);
        children[0] = BuildNodes(out, count, x0, x1, mid, y1);
        children[1] = BuildNodes(out, count, x0, x1, y0, mid);
    }
    line += Fmt("%i %i\n", children[0], children[1]);
    out.replace(at, 1, line);
    return self;
}

std::string GridWorld() {
    std::string text = "PROC \"4\"\n0\n";
    for (int a = 0; a < K * K; a++) {
        const float x = (a % K) * ROOM;
        const float y = (a / K) * ROOM;
        text +=
            Fmt("model { \"_area%i\" 1 { \"textures/floor\" 3 3 ( %g %g 0 0 0 0 0 1 ) ( %g %g 0 1 0 0 0 1 ) "
                "( %g %g 0 0 1 0 0 1 ) 0 1 2 } }\n",
                a, x + 8, y + 8, x + ROOM - 8, y + 8, x + 8, y + ROOM - 8);
    }
    std::string portals;
    int numPortals = 0;
    for (int j = 0; j < K; j++) {
        for (int i = 0; i < K; i++) {
            const int a = j * K + i;
            if (i + 1 < K) {  // doorway in the plane x = X, facing the lower room
                const float X = (i + 1) * ROOM;
                const float y0 = j * ROOM + 64;
                const float y1 = j * ROOM + 192;
                portals += Fmt("4 %i %i ( %g %g 0 ) ( %g %g 0 ) ( %g %g 128 ) ( %g %g 128 )\n", a, a + 1, X,
                               y0, X, y1, X, y1, X, y0);
                numPortals++;
            }
            if (j + 1 < K) {  // doorway in the plane y = Y, facing the higher room
                const float Y = (j + 1) * ROOM;
                const float x0 = i * ROOM + 64;
                const float x1 = i * ROOM + 192;
                // The room the quad faces is named first in both directions. With this corner
                // order that is the higher room, so a + K comes before a, the reverse of the x
                // doorways.
                portals += Fmt("4 %i %i ( %g %g 0 ) ( %g %g 0 ) ( %g %g 128 ) ( %g %g 128 )\n", a + K, a, x0,
                               Y, x1, Y, x1, Y, x0, Y);
                numPortals++;
            }
        }
    }
    text += Fmt("interAreaPortals { %i %i\n", K * K, numPortals) + portals + "}\n";
    std::string nodes;
    int count = 0;
    BuildNodes(nodes, count, 0, K, 0, K);
    text += Fmt("nodes { %i\n", count) + nodes + "}\n";
    return text;
}

koRenderWorldLocal* StartWorld() {
    static koTestServices services;
    static koRealCVars cvars;
    static koDeclTestFileSystem fs;
    static koRenderWorldLocal* world = nullptr;
    if (world) {
        return world;
    }
    koMath::Init();
    koSIMD::Init();
    fileSystem = koLib::fileSystem = &fs;
    cvars.Start(true);
    com_editors = 0;
    fs.Put("materials/bench.mtr",
           "_default\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_default\n\t}\n}\n"
           "textures/floor\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n");
    declManagerLocal.Init();
    tr.Init();
    glConfig.isInitialized = true;
    R_InitFrameData();
    R_SetBackEndExecutor(NoBackEnd);
    fs.Put("maps/grid.proc", GridWorld());
    world = new koRenderWorldLocal;
    if (!world->InitFromMap("maps/grid") || world->NumAreas() != K * K) {
        std::abort();
    }
    unsigned seed = 1;
    auto next = [&seed](float range) {
        // A fixed seed starts the same sequence on each run. Bits 8 to 23 give a fraction below 1:
        // the first step yields 50814 / 65536, which is 1587.9375 for a range of 2048.
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f * range;
    };
    for (int i = 0; i < NUM_ENTITIES; i++) {
        renderEntity_s re = {};
        re.origin.Set(next(K * ROOM), next(K * ROOM), 16.0f + next(64.0f));
        re.axis.Identity();
        re.bounds = koBounds(koVec3(-8, -8, -8), koVec3(8, 8, 8));
        re.model = renderModelManager->DefaultModel();  // an entity needs a model or a callback
        world->AddEntityDef(&re);
    }
    for (int i = 0; i < NUM_LIGHTS; i++) {
        renderLight_s rl = {};
        rl.origin.Set(next(K * ROOM), next(K * ROOM), 96.0f);
        rl.axis.Identity();
        rl.pointLight = true;
        rl.lightRadius.Set(200, 200, 200);
        world->AddLightDef(&rl);
    }
    return world;
}

void RenderOneView(koRenderWorldLocal* world) {
    R_ToggleSmpFrame();
    viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
    // Cleared memory runs no constructor, so the frustum is constructed in place before use.
    new (&view->viewFrustum) koFrustum();
    view->renderView.width = 1280;
    view->renderView.height = 720;
    view->renderView.fovX = 90.0f;
    // Matches 90 degrees across at 1280 x 720: 2 * atan(720 / 1280) is about 58.7 degrees.
    view->renderView.fovY = 58.7f;
    // from the corner room, looking along the diagonal of the grid
    view->renderView.viewOrigin.Set(64, 96, 64);
    const float s = 0.70710678f;
    view->renderView.viewAxis = koMat3(koVec3(s, s, 0), koVec3(-s, s, 0), koVec3(0, 0, 1));
    view->viewAreaOrigin = view->renderView.viewOrigin;
    view->renderWorld = world;
    view->viewport.x2 = view->scissor.x2 = 1279;
    view->viewport.y2 = view->scissor.y2 = 719;
    view->viewport.zmax = view->scissor.zmax = 1.0f;
    R_RenderView(view);
    benchmark::DoNotOptimize(view->viewEntitys);
}

void RunViews(benchmark::State& state, bool portals) {
    koRenderWorldLocal* world = StartWorld();
    r_usePortals.SetBool(portals);
    // Three untimed views let buffers that grow on first use reach their size; the heap statistics
    // are cleared after them, so only the timed loop's allocations count.
    for (int i = 0; i < 3; i++) {
        RenderOneView(world);
    }
    Mem_ClearFrameStats();
    for (auto _ : state) {
        RenderOneView(world);
    }
    memoryStats_t allocs;
    memoryStats_t frees;
    Mem_GetFrameStats(allocs, frees);
    // A total over all timed views, not a figure per view.
    state.counters["heapAllocs"] = allocs.count;
    // The counter was cleared before the warm-up, so its three views belong in the divisor: 1000
    // timed views are averaged over 1003.
    state.counters["viewEntities"] =
        static_cast<double>(frontEndCounters.viewEntities) / static_cast<double>(state.iterations() + 3);
    frontEndCounters.viewEntities = 0;
    r_usePortals.SetBool(true);
}

void BM_FrontEndViewWithPortals(benchmark::State& state) {
    frontEndCounters.viewEntities = 0;
    RunViews(state, true);
}
BENCHMARK(BM_FrontEndViewWithPortals)->Unit(benchmark::kMicrosecond);

void BM_FrontEndViewWithoutPortals(benchmark::State& state) {
    frontEndCounters.viewEntities = 0;
    RunViews(state, false);
}
BENCHMARK(BM_FrontEndViewWithoutPortals)->Unit(benchmark::kMicrosecond);

}  // namespace
