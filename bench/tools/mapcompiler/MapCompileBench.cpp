// BSP build, portals, brush filtering and the floods of a generated map:
// a sealed hall with a grid of pillars of varied heights, one entity inside;
// and the whole dmap command on the same hall written as a map source, cut
// into rooms of one area each, with the stage times that dmap prints (ten
// times the brushes should cost at most fifteen times the time); and on a
// sheet cut ever finer, in
// triangles per second: a compile that grows with the triangles keeps that
// rate (the arguments' rates divided near 1).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "library/CmdArgs.h"
#include "library/Heap.h"
#include "library/Lib.h"
#include "library/geometry/MapFile.h"
#include "library/math/Math.h"
#include "support/TestServices.h"
#include "tools/mapcompiler/Brush.h"
#include "tools/mapcompiler/Dmap.h"
#include "tools/mapcompiler/DmapGlobals.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"
#include "tools/mapcompiler/FaceBsp.h"
#include "tools/mapcompiler/Portals.h"

namespace {

char redirectBuffer[4096];
void DropOutput(const char*) {}

struct GeneratedMap {
    std::vector<uEntity_t> entities;
    std::vector<std::unique_ptr<koMapEntity>> sources;
    int brushes = 0;

    void AddBox(float x0, float y0, float z0, float x1, float y1, float z1) {
        bspbrush_s* b = BrushFromBounds(koBounds(koVec3(x0, y0, z0), koVec3(x1, y1, z1)));
        b->loadedBrush = b;
        b->opaque = true;
        b->brushNum = brushes++;
        primitive_s* prim = static_cast<primitive_s*>(Mem_ClearedAlloc(sizeof(primitive_s), 2));
        prim->brush = b;
        prim->next = entities[0].primitives;
        entities[0].primitives = prim;
    }

    explicit GeneratedMap(int numBrushes) {
        entities.assign(2, uEntity_t{});
        for (uEntity_t& e : entities) {
            sources.emplace_back(new koMapEntity());
            e.sourceEntity = sources.back().get();
        }
        sources[1]->epairs.Set("classname", "info_player_start");
        sources[1]->epairs.Set("origin", "16 16 16");

        const int pillars = numBrushes - 6;
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pillars))));
        const float size = side * 64.0f;
        const float height = 256.0f;
        const float t = 16.0f;
        AddBox(-t, -t, -t, size + t, size + t, 0);
        AddBox(-t, -t, height, size + t, size + t, height + t);
        AddBox(-t, -t, 0, size + t, 0, height);
        AddBox(-t, size, 0, size + t, size + t, height);
        AddBox(-t, 0, 0, 0, size, height);
        AddBox(size, 0, 0, size + t, size, height);
        uint32_t seed = 7;
        for (int i = 0; i < pillars; i++) {
            seed = seed * 1664525u + 1013904223u;
            const float x = (i % side) * 64.0f + 32.0f;
            const float y = (i / side) * 64.0f + 32.0f;
            const float top = 32.0f + static_cast<float>((seed >> 16) % 7) * 32.0f;
            AddBox(x, y, 0, x + 24, y + 24, top);
        }
    }

    ~GeneratedMap() {
        primitive_s* p = entities[0].primitives;
        while (p != nullptr) {
            primitive_s* next = p->next;
            FreeBrush(p->brush);
            Mem_Free(p);
            p = next;
        }
    }
};

void BM_BspAndPortals(benchmark::State& state) {
    koMath::Init();
    koLib::common = common;
    common->BeginRedirect(redirectBuffer, sizeof(redirectBuffer), DropOutput);
    ResetDmapGlobals();
    GeneratedMap map(static_cast<int>(state.range(0)));
    dmapGlobals.entities = map.entities.data();
    dmapGlobals.numEntities = static_cast<int>(map.entities.size());
    uEntity_t& world = map.entities[0];
    int areas = 0;
    bool sealed = false;
    for (auto _ : state) {
        world.tree = FaceBSP(MakeStructuralBspFaceList(world.primitives));
        MakeTreePortals(world.tree);
        FilterBrushesIntoTree(&world);
        sealed = FloodEntities(world.tree);
        if (sealed) {
            FillOutside(&world);
        }
        FloodAreas(&world);
        areas += world.numAreas;
        FreeTree(world.tree);
        world.tree = nullptr;
    }
    ClearInterAreaPortals();
    dmapGlobals.entities = nullptr;
    dmapGlobals.numEntities = 0;
    common->EndRedirect();
    benchmark::DoNotOptimize(areas);
    state.counters["brushes_per_s"] =
        benchmark::Counter(static_cast<double>(map.brushes), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["leafs"] = c_faceLeafs;
    if (!sealed || c_areas != 1) {
        state.SkipWithError("the generated map should be sealed and one area");
    }
}
BENCHMARK(BM_BspAndPortals)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

// Every material of the generated source is an opaque, drawn one: the
// compiler's time, not the material parser's, is measured.
char solidTag;
class koBenchMaterialInfo : public koDmapMaterialInfo {
public:
    int GetContentFlags(const koMaterial*) const override { return 0; }
    int Coverage(const koMaterial*) const override { return DMAP_COVERAGE_OPAQUE; }
    bool IsFogLight(const koMaterial*) const override { return false; }
    float PortalDistanceNear(const koMaterial*) const override { return DMAP_DEFAULT_PORTAL_DISTANCE; }
    float PortalDistanceFar(const koMaterial*) const override { return DMAP_DEFAULT_PORTAL_DISTANCE; }
    const koImage* PortalImage(const koMaterial*) const override { return nullptr; }
    const koMaterial* FindMaterial(const char*) const override {
        return reinterpret_cast<const koMaterial*>(&solidTag);
    }
    bool IsDiscrete(const koMaterial*) const override { return false; }
    const char* Name(const koMaterial*) const override { return "textures/bench/block"; }
    bool CastsShadows(const koMaterial*) const override { return true; }
    bool IsDrawn(const koMaterial*) const override { return true; }
    bool NoFragment(const koMaterial*) const override { return false; }
};

void AppendBox(std::string& text, float x0, float y0, float z0, float x1, float y1, float z1) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "{\nbrushDef3\n{\n"
                  "( 1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"b\"\n"
                  "( -1 0 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"b\"\n"
                  "( 0 1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"b\"\n"
                  "( 0 -1 0 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"b\"\n"
                  "( 0 0 1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"b\"\n"
                  "( 0 0 -1 %g ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"b\"\n}\n}\n",
                  -x1, x0, -y1, y0, -z1, z0);
    text += buf;
}

// The generated hall as a map source, cut by inner walls into rooms of at
// most 16 x 16 pillars, each with an entity of its own, so that every room is
// an area and no area's floor passes the compiler's tables however many
// pillars the hall has. The pillars stand as in the hall above; the walls
// count among the brushes.
std::string HallMapText(int numBrushes) {
    const int roomPillars = 16;
    int pillars = numBrushes - 6;
    int side = 1;
    int rooms = 1;
    // the inner walls take brushes from the pillars
    for (int pass = 0; pass < 4; pass++) {
        side = std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(pillars)))));
        rooms = (side + roomPillars - 1) / roomPillars;
        pillars = std::max(1, numBrushes - 6 - 2 * (rooms - 1));
    }
    const float roomSize = roomPillars * 64.0f;
    const float size = side * 64.0f;
    const float height = 256.0f;
    const float t = 16.0f;
    std::string text = "Version 3\n{\n\"classname\" \"worldspawn\"\n";
    AppendBox(text, -t, -t, -t, size + t, size + t, 0);
    AppendBox(text, -t, -t, height, size + t, size + t, height + t);
    AppendBox(text, -t, -t, 0, size + t, 0, height);
    AppendBox(text, -t, size, 0, size + t, size + t, height);
    AppendBox(text, -t, 0, 0, 0, size, height);
    AppendBox(text, size, 0, 0, size + t, size, height);
    for (int r = 1; r < rooms; r++) {
        // the walls stand in the aisles between pillar rows
        const float at = r * roomSize;
        AppendBox(text, at - 4, 0, 0, at + 4, size, height);
        AppendBox(text, 0, at - 4, 0, size, at + 4, height);
    }
    uint32_t seed = 7;
    for (int i = 0; i < pillars; i++) {
        seed = seed * 1664525u + 1013904223u;
        const float x = (i % side) * 64.0f + 32.0f;
        const float y = (i / side) * 64.0f + 32.0f;
        const float top = 32.0f + static_cast<float>((seed >> 16) % 7) * 32.0f;
        AppendBox(text, x, y, 0, x + 24, y + 24, top);
    }
    text += "}\n";
    for (int ry = 0; ry < rooms; ry++) {
        for (int rx = 0; rx < rooms; rx++) {
            char buf[256];
            std::snprintf(buf, sizeof(buf),
                          "{\n\"classname\" \"info_player_start\"\n\"origin\" \"%g %g 16\"\n}\n",
                          rx * roomSize + t + 4, ry * roomSize + t + 4);
            text += buf;
        }
    }
    return text;
}

// The number printed before a text, as dmap prints its stage times.
double PrintedSeconds(const std::string& printed, const char* what) {
    const size_t at = printed.rfind(what);
    if (at == std::string::npos) {
        return 0;
    }
    size_t start = printed.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return std::atof(printed.c_str() + start);
}

// Compiles maps/<name> from the map text as dmap does, over the stand-ins.
void RunDmap(benchmark::State& state, const char* name, const std::string& text) {
    koTestServices services;
    koMath::Init();
    koBenchMaterialInfo materials;
    koDmapMaterialInfo* savedMaterials = dmapMaterialInfo;
    dmapMaterialInfo = &materials;
    // The map parser must not reach for the process's declarations either.
    koDeclManager* savedDecls = declManager;
    declManager = nullptr;
    const std::string base = std::string("maps/") + name;
    services.files.files[base + ".map"] = text;
    const std::string command = std::string("dmap noCM ") + name;
    double faceBsp = 0;
    bool written = true;
    const long long splitTestsBefore = c_faceSplitTests;
    for (auto _ : state) {
        services.common.printed.clear();
        koCmdArgs args(command.c_str(), false);
        try {
            Dmap(args);
        } catch (const koException& e) {
            // a compile stopped by the compiler's own error ends this
            // benchmark, not the program
            dmapMaterialInfo = savedMaterials;
            declManager = savedDecls;
            ClearInterAreaPortals();
            state.SkipWithError(e.message);
            return;
        }
        faceBsp += PrintedSeconds(services.common.printed, " seconds faceBsp\n");
        written = written && services.files.files.count(base + ".proc") != 0;
        state.PauseTiming();
        services.files.files.erase(base + ".proc");
        state.ResumeTiming();
    }
    dmapMaterialInfo = savedMaterials;
    declManager = savedDecls;
    ClearInterAreaPortals();
    // The face BSP's own time as dmap prints it, per compile.
    state.counters["faceBsp_s"] = faceBsp / static_cast<double>(state.iterations());
    // The split tests a compile makes, against the bound of one compile.
    state.counters["splitTests"] =
        static_cast<double>(c_faceSplitTests - splitTestsBefore) / static_cast<double>(state.iterations());
    if (!written) {
        state.SkipWithError("dmap wrote no world file");
    }
}

void BM_Dmap(benchmark::State& state) {
    int brushes = static_cast<int>(state.range(0));
    // A smoke run only shows that the compile works: a small hall does.
    if (std::getenv("TW_BENCH_SMOKE") != nullptr && brushes > 500) {
        brushes = 500;
    }
    RunDmap(state, "hall", HallMapText(brushes));
    state.counters["brushes_per_s"] =
        benchmark::Counter(static_cast<double>(brushes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Dmap)->Arg(500)->Arg(5000)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A flat sheet cut into 2 x subdivisions^2 triangles, with a texture whose
// coordinates give nearly every triangle texture vectors of its own, so a
// group of its own on the one plane.
std::string FinelyCutSheetText(int subdivisions) {
    char buf[1024];
    std::snprintf(buf, sizeof(buf),
                  "Version 3\n{\n\"classname\" \"worldspawn\"\n"
                  "{\npatchDef3\n{\n\"b\"\n( 3 3 %d %d 0 0 0 )\n(\n"
                  "( ( -4096 -4096 0 0 0 ) ( -4096 0 0 0 0.5 ) ( -4096 4096 0 0 1 ) )\n"
                  "( ( 0 -4096 0 0.5 0 ) ( 0 0 0 0.5 0.5 ) ( 0 4096 0 0.5 1 ) )\n"
                  "( ( 4096 -4096 0 1 0 ) ( 4096 0 0 1 0.5 ) ( 4096 4096 0 1 1 ) )\n"
                  ")\n}\n}\n}\n{\n\"classname\" \"info_player_start\"\n\"origin\" \"0 0 64\"\n}\n",
                  subdivisions, subdivisions);
    return buf;
}

void BM_DmapFinelyCutSheet(benchmark::State& state) {
    // A smoke run only shows that the compile works: a small sheet does.
    const int subdivisions = std::getenv("TW_BENCH_SMOKE") != nullptr ? 8 : static_cast<int>(state.range(0));
    RunDmap(state, "sheet", FinelyCutSheetText(subdivisions));
    state.counters["tris_per_s"] =
        benchmark::Counter(2.0 * subdivisions * subdivisions, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DmapFinelyCutSheet)->Arg(64)->Arg(128)->Arg(192)->Unit(benchmark::kMillisecond);

// The sample room of base/, as the build compiles it.
void BM_DmapSampleRoom(benchmark::State& state) {
    std::ifstream in(std::string(TW_SOURCE_DIR) + "/base/maps/sample_room.map");
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) {
        state.SkipWithError("base/maps/sample_room.map not found");
        return;
    }
    RunDmap(state, "sample_room", text.str());
}
BENCHMARK(BM_DmapSampleRoom)->Unit(benchmark::kMillisecond);

}  // namespace
