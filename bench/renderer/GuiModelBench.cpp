// 2D batching: a console-like screen of 5,000 glyphs per frame, drawn as
// pictures through the render system into the frame's command chain, against
// a plain loop writing the same quads (4 render vertices per glyph).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/DeclFixture.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"

namespace {

// At 80 glyphs a line this is 62 and a half lines; rows wrap after 60, so the last 200 glyphs land
// on top of the first rows.
constexpr int NUM_GLYPHS = 5000;

void NoBackEnd(const emptyCommand_t*) {}

const koMaterial* StartRenderSystem() {
    static koTestServices services;
    static koRealCVars cvars;
    static koDeclTestFileSystem fs;
    // Doubles as the done flag: set-up runs until the lookup at its end has returned a material,
    // and later calls only return it.
    static const koMaterial* font = nullptr;
    if (!font) {
        koMath::Init();
        koSIMD::Init();
        fileSystem = koLib::fileSystem = &fs;
        cvars.Start(true);
        com_editors = 0;
        fs.Put("materials/bench.mtr",
               "_default\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_default\n\t}\n}\n"
               "fonts/console\n{\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n");
        declManagerLocal.Init();
        tr.Init();
        glConfig.isInitialized = true;
        R_InitFrameData();
        // The finished command chain goes to an empty function, so the benchmark measures building
        // it and not drawing it.
        R_SetBackEndExecutor(NoBackEnd);
        font = declManagerLocal.FindMaterial("fonts/console", false);
    }
    return font;
}

void BM_GuiModelConsoleFrame(benchmark::State& state) {
    const koMaterial* font = StartRenderSystem();
    for (auto _ : state) {
        tr.BeginFrame(1920, 1080);
        for (int i = 0; i < NUM_GLYPHS; i++) {
            // Characters run from 33 to 122 and index a 16 x 16 sheet: 33 is column 1, row 2, so s
            // is 0.0625 and t is 0.125.
            const int ch = 33 + i % 90;
            const float s = (ch & 15) * 0.0625f;
            const float t = (ch >> 4) * 0.0625f;
            if (i % 80 == 0) {
                tr.SetColor4(1.0f, (i / 80) & 1 ? 0.5f : 1.0f, 1.0f, 1.0f);  // a colour change per line
            }
            tr.DrawStretchPic(static_cast<float>(i % 80 * 8), static_cast<float>(i / 80 % 60 * 8), 8, 8, s, t,
                              s + 0.0625f, t + 0.0625f, font);
        }
        // Kept inside the timed loop so that closing the frame counts along with the glyph calls.
        tr.EndFrame(nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * NUM_GLYPHS);
}
BENCHMARK(BM_GuiModelConsoleFrame)->Unit(benchmark::kMicrosecond);

// The bound: the same quads written straight into an array, 4 x 64 bytes a
// glyph, with the six indexes.
void BM_PlainQuadLoop(benchmark::State& state) {
    // Sized once, before timing, so the loop measures writes and no allocation.
    std::vector<koDrawVert> verts(NUM_GLYPHS * 4);
    std::vector<int> indexes(NUM_GLYPHS * 6);
    for (auto _ : state) {
        for (int i = 0; i < NUM_GLYPHS; i++) {
            const int ch = 33 + i % 90;
            const float s = (ch & 15) * 0.0625f;
            const float t = (ch >> 4) * 0.0625f;
            const float x = static_cast<float>(i % 80 * 8);
            const float y = static_cast<float>(i / 80 % 60 * 8);
            koDrawVert* v = &verts[i * 4];
            // Corners run around the quad from its x, y corner, along x first, an order the index
            // table below relies on.
            const float corners[4][4] = {{x, y, s, t},
                                         {x + 8, y, s + 0.0625f, t},
                                         {x + 8, y + 8, s + 0.0625f, t + 0.0625f},
                                         {x, y + 8, s, t + 0.0625f}};
            for (int k = 0; k < 4; k++) {
                v[k] = koDrawVert{};
                v[k].position.Set(corners[k][0], corners[k][1], 0.0f);
                v[k].texCoord.Set(corners[k][2], corners[k][3]);
                v[k].normal.Set(0, 0, 1);
                v[k].tangents[0].Set(1, 0, 0);
                v[k].tangents[1].Set(0, 1, 0);
            }
            // Two triangles share the diagonal between corners 0 and 2. Glyph 1 starts at vertex 4
            // and gets 7, 4, 6, 6, 4, 5.
            static const int quad[6] = {3, 0, 2, 2, 0, 1};
            for (int k = 0; k < 6; k++) {
                indexes[i * 6 + k] = i * 4 + quad[k];
            }
        }
        // Nothing reads the arrays, so these calls make the compiler treat them as used and keep
        // each pass's writes.
        benchmark::DoNotOptimize(verts.data());
        benchmark::DoNotOptimize(indexes.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * NUM_GLYPHS);
}
BENCHMARK(BM_PlainQuadLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
