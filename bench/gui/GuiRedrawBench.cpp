// One frame of a generated GUI: 300 windows holding 5,000 glyphs of text,
// with filled and textured backgrounds, drawn through the device context
// into a renderer that writes every quad's four vertices out, as the GUI
// model does. Side by side: copying the same number of quads' vertices
// (256 bytes each) with memcpy, the bound any drawing path has to meet.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui/Window.h"
#include "library/geometry/DrawVert.h"
#include "support/GuiTestSupport.h"
#include "support/TestServices.h"

namespace {

constexpr int kWindows = 300;
constexpr int kGlyphs = 5000;
constexpr size_t kQuadBytes = 4 * sizeof(koDrawVert);

// Writes each quad's vertices into a buffer, as the GUI model would.
class koQuadWriter : public koRecordingRenderSystem {
public:
    void DrawStretchPic(const koDrawVert* verts, const int*, int, int, const koMaterial*, bool, float, float,
                        float, float) override {
        if (written + kQuadBytes > out.size()) {
            written = 0;
        }
        std::memcpy(out.data() + written, verts, kQuadBytes);
        written += kQuadBytes;
        quadCount++;
    }
    std::vector<char> out = std::vector<char>(1 << 22);
    size_t written = 0;
};

struct GuiScene {
    koTestServices services;
    koGuiTestBed bed{1920, 1080};
    koQuadWriter writer;  // installed after the bed's recorder, so it draws
    koWindow* desktop;
    int glyphs = 0;

    GuiScene() {
        writer.screenWidth = 1920;
        writer.screenHeight = 1080;
        writer.recordQuads = false;  // colours are kept, not logged
        bed.dc.SetSize(640, 480);
        desktop = bed.MakeWindow("Desktop");
        desktop->rect = koRectangle(0, 0, 640, 480);
        desktop->backGroundName = "gfx/desktop";
        desktop->SetupFromState();

        // 20 panels of 14 windows, and 19 loose windows: 300 with the desktop
        const int textWindows = 20 * 13 + 19;
        const int perWindow = kGlyphs / textWindows;
        int extra = kGlyphs - perWindow * textWindows;
        int made = 1;
        auto textOf = [&](int n) {
            std::string s;
            for (int i = 0; i < n; i++) {
                s += (i % 6 == 5) ? ' ' : static_cast<char>('a' + (i % 26));
            }
            return s;
        };
        auto addText = [&](koWindow* w) {
            const int n = perWindow + (extra > 0 ? 1 : 0);
            extra -= extra > 0 ? 1 : 0;
            w->text = textOf(n).c_str();
            w->textScale = 0.3f;
            glyphs += n;  // blanks are drawn with their glyph too
        };
        for (int p = 0; p < 20; p++) {
            koWindow* panel = bed.MakeWindow(va("panel%d", p), desktop);
            panel->rect =
                koRectangle(static_cast<float>((p % 5) * 128), static_cast<float>((p / 5) * 120), 128, 120);
            panel->backColor = koVec4(0.1f, 0.1f, 0.2f, 0.8f);
            panel->borderSize = 1;
            panel->SetupFromState();
            made++;
            for (int c = 0; c < 13; c++) {
                koWindow* w = bed.MakeWindow(va("item%d_%d", p, c), panel);
                w->rect = koRectangle(2, static_cast<float>(2 + c * 9), 124, 9);
                if (c % 3 == 0) {
                    w->backGroundName = "gfx/button";
                    w->SetupFromState();
                }
                addText(w);
                made++;
            }
        }
        while (made < kWindows) {
            koWindow* w = bed.MakeWindow(va("loose%d", made), desktop);
            w->rect = koRectangle(static_cast<float>(made % 10) * 64, 400, 64, 80);
            addText(w);
            made++;
        }
        bed.dc.PushClipRect(koRectangle(0, 0, 640, 480));
    }
};

void BM_GuiRedraw(benchmark::State& state) {
    GuiScene scene;
    scene.desktop->Redraw(0, 0);
    const long long quadsPerFrame = scene.writer.quadCount;
    scene.writer.quadCount = 0;
    for (auto _ : state) {
        scene.desktop->Redraw(0, 0);
        benchmark::DoNotOptimize(scene.writer.written);
    }
    state.counters["quads_per_frame"] = static_cast<double>(quadsPerFrame);
    state.counters["windows"] = kWindows;
    state.counters["glyphs"] = scene.glyphs;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * quadsPerFrame *
                            static_cast<int64_t>(kQuadBytes));
}
BENCHMARK(BM_GuiRedraw)->Unit(benchmark::kMicrosecond);

// The same number of quads' vertices, copied and nothing else.
void BM_QuadMemcpyBound(benchmark::State& state) {
    GuiScene scene;
    scene.desktop->Redraw(0, 0);
    const long long quads = scene.writer.quadCount;
    std::vector<char> src(kQuadBytes * 64);
    std::vector<char> dst(1 << 22);
    for (auto _ : state) {
        size_t at = 0;
        for (long long q = 0; q < quads; q++) {
            if (at + kQuadBytes > dst.size()) {
                at = 0;
            }
            std::memcpy(dst.data() + at, src.data() + (q % 64) * kQuadBytes, kQuadBytes);
            at += kQuadBytes;
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["quads_per_frame"] = static_cast<double>(quads);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * quads *
                            static_cast<int64_t>(kQuadBytes));
}
BENCHMARK(BM_QuadMemcpyBound)->Unit(benchmark::kMicrosecond);

}  // namespace
