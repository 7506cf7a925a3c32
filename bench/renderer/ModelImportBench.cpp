// Loading a generated mesh of about 100k triangles: the ASE text and the
// LightWave bytes read into their records, the ASE records converted into a
// static model (welding and vertex building), and the welding measured
// against meshoptimizer's exact vertex remap over the same corner stream.
// Counters: tris/s.

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/LwoBytes.h"
#include "renderer/Model.h"
#include "renderer/models/Model_ase.h"
#include "renderer/models/Model_lwo.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

namespace {

// 224 x 224 quads: 100352 triangles; a small grid for the smoke run
const int GRID = std::getenv("TW_BENCH_SMOKE") ? 16 : 224;
const int TRIS = GRID * GRID * 2;

struct benchEnv_t {
    koTestServices services;
    koRealCVars cvars;
    std::string ase;
    std::string lwo;
    std::vector<float> corners;  // x, y, z, s, t per corner, three per triangle
    benchEnv_t() {
        koMath::Init();
        if (!SIMDProcessor) {
            koSIMD::Init();
        }
        cvars.Start(true);
        R_InitTriSurfData();
        Build();
    }

    // Every triangle lists its own three corners, so the converter has the
    // whole grid to weld back together.
    void Build() {
        std::vector<int> quadCorner = {0, 1, 2, 1, 3, 2};
        for (int y = 0; y < GRID; y++) {
            for (int x = 0; x < GRID; x++) {
                for (int k = 0; k < 6; k++) {
                    const int c = quadCorner[k];
                    const float px = static_cast<float>(x + (c & 1));
                    const float py = static_cast<float>(y + (c >> 1));
                    corners.insert(corners.end(), {px, py, 0.0f, px / GRID, py / GRID});
                }
            }
        }
        const int n = TRIS * 3;
        std::ostringstream s;
        s << "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX " << n << " *MESH_NUMFACES " << TRIS
          << "\n*MESH_VERTEX_LIST {\n";
        for (int i = 0; i < n; i++) {
            s << "*MESH_VERTEX " << i << " " << corners[i * 5] << " " << corners[i * 5 + 1] << " 0\n";
        }
        s << "}\n*MESH_FACE_LIST {\n";
        for (int f = 0; f < TRIS; f++) {
            s << "*MESH_FACE " << f << ": A: " << f * 3 << " B: " << f * 3 + 1 << " C: " << f * 3 + 2
              << " AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n";
        }
        s << "}\n*MESH_NUMTVERTEX " << n << "\n*MESH_TVERTLIST {\n";
        for (int i = 0; i < n; i++) {
            s << "*MESH_TVERT " << i << " " << corners[i * 5 + 3] << " " << corners[i * 5 + 4] << " 0\n";
        }
        s << "}\n*MESH_NUMTVFACES " << TRIS << "\n*MESH_TFACELIST {\n";
        for (int f = 0; f < TRIS; f++) {
            s << "*MESH_TFACE " << f << " " << f * 3 << " " << f * 3 + 1 << " " << f * 3 + 2 << "\n";
        }
        s << "}\n} }\n";
        ase = s.str();

        koLwoBytes points, pols, uvs;
        for (int i = 0; i < n; i++) {
            points.F4(corners[i * 5]).F4(corners[i * 5 + 1]).F4(0);
            uvs.VX(i).F4(corners[i * 5 + 3]).F4(corners[i * 5 + 4]);
        }
        pols.ID("FACE");
        for (int f = 0; f < TRIS; f++) {
            pols.U2(3).VX(f * 3).VX(f * 3 + 1).VX(f * 3 + 2);
        }
        koLwoBytes ptag;
        ptag.ID("SURF");
        for (int f = 0; f < TRIS; f++) {
            ptag.VX(f).VX(0);
        }
        koLwoBytes chunks;
        chunks.Chunk("TAGS", koLwoBytes().S0("textures/a"))
            .Chunk("PNTS", points)
            .Chunk("POLS", pols)
            .Chunk("PTAG", ptag)
            .Chunk("VMAP", koLwoBytes().ID("TXUV").U2(2).S0("uv").Raw(uvs.b));
        lwo = koLwoBytes::Form("LWO2", chunks);
        services.files.files["models/grid.lwo"] = lwo;
    }
};

benchEnv_t& Env() {
    static benchEnv_t env;
    return env;
}

void BM_AseRead(benchmark::State& state) {
    benchEnv_t& env = Env();
    for (auto _ : state) {
        ASE_Free(ASE_Parse(env.ase.c_str(), false));
    }
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(TRIS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AseRead)->Unit(benchmark::kMillisecond);

void BM_LwoRead(benchmark::State& state) {
    Env();
    for (auto _ : state) {
        lwFreeObject(lwGetObject("models/grid.lwo", nullptr, nullptr));
    }
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(TRIS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LwoRead)->Unit(benchmark::kMillisecond);

// Read and convert: the load of an ASE model without its material look-ups.
void BM_AseLoad(benchmark::State& state) {
    benchEnv_t& env = Env();
    for (auto _ : state) {
        aseModel_s* ase = ASE_Parse(env.ase.c_str(), false);
        koRenderModelStatic model;
        model.InitEmpty("models/grid.ase");
        model.ConvertASEToModelSurfaces(ase);
        benchmark::DoNotOptimize(model.Surface(0)->geometry->numVerts);
        ASE_Free(ase);
    }
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(TRIS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AseLoad)->Unit(benchmark::kMillisecond);

// The conversion alone of an ASE text read once.
void ConvertRepeatedly(benchmark::State& state, const std::string& text, const char* name) {
    aseModel_s* ase = ASE_Parse(text.c_str(), false);
    int verts = 0;
    for (auto _ : state) {
        koRenderModelStatic model;
        model.InitEmpty(name);
        model.ConvertASEToModelSurfaces(ase);
        verts = model.Surface(0)->geometry->numVerts;
    }
    ASE_Free(ase);
    state.counters["verts"] = verts;
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(TRIS), benchmark::Counter::kIsIterationInvariantRate);
}

// Grid welding of positions and texture coordinates and one vertex per
// distinct corner.
void BM_WeldConvert(benchmark::State& state) {
    ConvertRepeatedly(state, Env().ase, "models/grid.ase");
}
BENCHMARK(BM_WeldConvert)->Unit(benchmark::kMillisecond);

// The comparator: an exact remap of the same corners (position and texture
// coordinate) and the vertex buffer it gives.
void BM_MeshoptRemap(benchmark::State& state) {
    benchEnv_t& env = Env();
    const size_t count = static_cast<size_t>(TRIS) * 3;
    std::vector<unsigned int> remap(count);
    std::vector<float> out(count * 5);
    size_t verts = 0;
    for (auto _ : state) {
        verts = meshopt_generateVertexRemap(remap.data(), nullptr, count, env.corners.data(), count,
                                            sizeof(float) * 5);
        meshopt_remapVertexBuffer(out.data(), env.corners.data(), count, sizeof(float) * 5, remap.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["verts"] = static_cast<double>(verts);
    state.counters["tris/s"] =
        benchmark::Counter(static_cast<double>(TRIS), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshoptRemap)->Unit(benchmark::kMillisecond);

// Points a file could aim at one chain of an unkeyed cell hash: each in a
// cell of its own (four default tolerances wide), the cells chosen so that
// the first coordinate plus the second times a fixed odd multiplier is the
// same modulo 2^18. Welding them must cost about what the grid above costs,
// not their count squared.
void BM_WeldCraftedCells(benchmark::State& state) {
    Env();
    const int n = TRIS * 3;
    const double cell = 4.0 * 0.01 * (1.0 + 0x1p-20);
    std::ostringstream s;
    s.precision(9);
    s << "*GEOMOBJECT { *MESH { *MESH_NUMVERTEX " << n << " *MESH_NUMFACES " << TRIS
      << "\n*MESH_VERTEX_LIST {\n";
    for (int k = 0; k < n; k++) {
        const uint32_t cy = static_cast<uint32_t>(k);
        const uint32_t cx = (0u - cy * 0x9E3779B1u) & 0x3ffffu;
        s << "*MESH_VERTEX " << k << " " << (cx + 0.12) * cell << " " << (cy + 0.12) * cell << " 0\n";
    }
    s << "}\n*MESH_FACE_LIST {\n";
    for (int f = 0; f < TRIS; f++) {
        s << "*MESH_FACE " << f << ": A: " << f * 3 << " B: " << f * 3 + 1 << " C: " << f * 3 + 2
          << " AB: 1 BC: 1 CA: 0 *MESH_SMOOTHING 1 *MESH_MTLID 0\n";
    }
    s << "}\n} }\n";
    ConvertRepeatedly(state, s.str(), "models/crafted.ase");
}
BENCHMARK(BM_WeldCraftedCells)->Unit(benchmark::kMillisecond);

}  // namespace
