// Reading GUI definitions and evaluating their expressions.
//
// BM_GuiParse reads a generated definition of about 1 MB (windows with
// expression-driven rectangles and colours, event scripts, timed events and
// declarations) into a window tree and binds it; beside it,
// BM_GuiTokenBound only reads the same text's tokens through the
// preprocessor, the bound any definition reader has to meet.
//
// BM_GuiEvalRegs evaluates 100 windows whose rectangles and colours follow
// the time, as one frame does; beside it, BM_GuiEvalNative computes the same
// values written directly in C++.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "gui/Window.h"
#include "library/Lexer.h"
#include "library/Parser.h"
#include "library/Str.h"
#include "library/Token.h"
#include "support/GuiTestSupport.h"
#include "support/TestServices.h"

namespace {

// Shared by every parser here, so the full parse and the token bound read the text under the same
// rules.
constexpr int kGuiFlags =
    LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT;
// The generator stops at the first window that reaches this size, so the text ends slightly above
// it.
constexpr size_t kTargetBytes = 1 << 20;
constexpr int kEvalWindows = 100;

// Builds one window whose numbers depend on n, so that names differ while positions stay in range.
// For n = 605 the rectangle starts at 605 % 600 = 5 and 605 % 400 = 205, and the visibility test
// reads gui::show3, since 605 % 7 = 3.
std::string WindowText(int n) {
    std::string s;
    s += "  windowDef win" + std::to_string(n) + " {\n";
    s += "    rect " + std::to_string(n % 600) + " + (time / 100) % 40, " + std::to_string(n % 400) +
         ", 40 + (time % 1000) / 50, 20\n";
    s += "    forecolor 1, (time / 1000) % 2, 0.5, 1\n";
    s += "    backcolor 0, 0, 0, time > 500 ? 0.8 : 0.2\n";
    s += "    visible \"gui::show" + std::to_string(n % 7) + "\" == 1 || time < 100\n";
    s += "    text \"item " + std::to_string(n) + "\"\n";
    s += "    textscale 0.25\n";
    s += "    definefloat pulse" + std::to_string(n) + " time % 300 / 300\n";
    s += "    label \"a label with several words\"\n";
    s += "    onAction {\n";
    s += "      set \"cmd\" \"play\" \"guisounds/click\" ;\n";
    s += "      transition \"backcolor\" \"0 0 0 0\" \"1 1 1 1\" \"300\" \"0.2\" \"0.2\" ;\n";
    s += "      if \"gui::show" + std::to_string(n % 7) +
         "\" == 0 { set \"gui::show\" \"1\" ; } else { "
         "resetTime \"0\" ; }\n";
    s += "    }\n";
    s += "    onMouseEnter { set \"forecolor\" \"1 1 0 1\" ; localSound \"guisounds/over\" ; }\n";
    s += "    onMouseExit { set \"forecolor\" \"1 1 1 1\" ; }\n";
    // Six timed events at 0, 250, 500, 750, 1000 and 1250, with transition lengths from 100 to 105
    // so that the scripts are not identical.
    for (int t = 0; t < 6; t++) {
        s += "    onTime " + std::to_string(t * 250) +
             " { transition \"rect\" \"0 0 40 20\" \"10 10 40 20\" \"" + std::to_string(100 + t) +
             "\" ; set \"text\" \"step " + std::to_string(t) + "\" ; }\n";
    }
    s += "    onNamedEvent Reset { resetTime \"0\" ; evalRegs ; }\n";
    s += "  }\n";
    return s;
}

// About 1 MB of definition text: windows under a handful of groups, so
// that the tree has depth as menus do.
std::string GuiText() {
    std::string s = "windowDef Desktop {\n  rect 0, 0, 640, 480\n  menugui 1\n";
    // One counter numbers both groups and windows: group0 holds win0 to win15, and the next group
    // is group16 with win16 onwards.
    int n = 0;
    while (s.size() < kTargetBytes) {
        s += "  windowDef group" + std::to_string(n) + " {\n    rect 0, 0, 640, 480\n";
        // The size is tested here too, so the last group may be short; its closing brace is still
        // added and the text stays balanced.
        for (int i = 0; i < 16 && s.size() < kTargetBytes; i++) {
            s += WindowText(n++);
        }
        s += "  }\n";
    }
    s += "}\n";
    return s;
}

// The text is generated when the struct is built, before the timed loop starts.
struct ParseBench {
    koTestServices services;
    koGuiTestBed bed;
    std::string text = GuiText();
};

void BM_GuiParse(benchmark::State& state) {
    ParseBench b;
    int windows = 0;
    for (auto _ : state) {
        koWindow* desktop = b.bed.MakeWindow("Desktop");
        koParser src(b.text.c_str(), static_cast<int>(b.text.size()), "bench.gui", kGuiFlags);
        koToken token;
        // The leading windowDef keyword is consumed here and handed over as the window's type;
        // Parse then continues from the name that follows it.
        src.ReadToken(&token);
        desktop->SetWindowDefType(token.c_str());
        if (desktop->Parse(&src, true)) {
            // Flagging and binding happen only after a successful parse, so a failed parse would
            // show as a shorter time.
            desktop->SetFlag(WIN_DESKTOP);
            desktop->FixupParms();
        }
        // Counts the direct children of the desktop, which are the groups and not the windows
        // inside them.
        windows = desktop->ChildCount();
        // Letting go of the tree is kept out of the measurement. The parser and token are
        // destroyed after timing resumes, so their cleanup is counted.
        state.PauseTiming();
        b.bed.ui.SetDesktop(nullptr);
        state.ResumeTiming();
    }
    state.counters["groups"] = windows;
    // The warnings are not cleared between iterations, so this is the total over the whole run.
    state.counters["warnings"] = static_cast<double>(b.services.common.warnings.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.text.size()));
}
BENCHMARK(BM_GuiParse)->Unit(benchmark::kMillisecond);

void BM_GuiTokenBound(benchmark::State& state) {
    ParseBench b;
    for (auto _ : state) {
        koParser src(b.text.c_str(), static_cast<int>(b.text.size()), "bench.gui", kGuiFlags);
        koToken token;
        int tokens = 0;
        // Reads to the end of the text without building anything, which leaves the cost of lexing
        // and preprocessing alone.
        while (src.ReadToken(&token)) {
            tokens++;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(b.text.size()));
}
BENCHMARK(BM_GuiTokenBound)->Unit(benchmark::kMillisecond);

struct EvalBench {
    koTestServices services;
    koGuiTestBed bed;
    koWindow* desktop = nullptr;
    // Plain pointers into the desktop's children, kept so the timed loop does not walk the tree.
    std::vector<koWindow*> windows;

    EvalBench() {
        std::string text = "windowDef Desktop {\n";
        // These expressions are repeated by hand in BM_GuiEvalNative; a change to one has to be
        // made in the other, or the two stop computing the same values.
        for (int i = 0; i < kEvalWindows; i++) {
            text += "  windowDef w" + std::to_string(i) + " {\n";
            text += "    rect " + std::to_string(i) + " + (time / 100) % 40, " + std::to_string(i) +
                    ", 40 + (time % 1000) / 50, 20\n";
            text += "    forecolor 1, (time / 1000) % 2, 0.5, 1\n";
            text += "    backcolor 0, 0, 0, time > 500 ? 0.8 : 0.2\n";
            text += "    textscale 0.2 + (time % 100) / 1000\n";
            text += "  }\n";
        }
        text += "}\n";
        desktop = bed.MakeWindow("Desktop");
        koParser src(text.c_str(), static_cast<int>(text.size()), "eval.gui", kGuiFlags);
        koToken token;
        src.ReadToken(&token);
        desktop->Parse(&src, true);
        desktop->SetFlag(WIN_DESKTOP);
        desktop->FixupParms();
        for (int i = 0; i < desktop->ChildCount(); i++) {
            windows.push_back(desktop->children[i]);
        }
    }
};

void BM_GuiEvalRegs(benchmark::State& state) {
    EvalBench b;
    int time = 0;
    for (auto _ : state) {
        // Time moves on 16 ms a pass, as it would from frame to frame, so the expressions get new
        // input each time.
        b.bed.SetTime(time += 16);
        for (koWindow* w : b.windows) {
            w->EvalRegs(-1, true);
        }
        // Reading a result from the last window keeps the evaluation from being treated as unused.
        benchmark::DoNotOptimize(static_cast<const koRectangle&>(b.windows.back()->rect).x);
    }
    state.counters["windows"] = static_cast<double>(b.windows.size());
    // The windows share the same expressions apart from their index, so the first one speaks for
    // all; the empty case avoids indexing an empty list.
    state.counters["ops_per_window"] = b.windows.empty() ? 0.0 : b.windows[0]->NumOps();
}
BENCHMARK(BM_GuiEvalRegs)->Unit(benchmark::kMicrosecond);

// Thirteen floats, one for each value the window definition in EvalBench computes.
struct NativeWindow {
    float rect[4];
    float fore[4];
    float back[4];
    float textScale;
};

// Integer remainder: both operands lose their fraction first, so 41.6 and 40 give 41 % 40 = 1. The
// divisor must not truncate to zero; the callers pass 2, 40, 100 and 1000.
static float Mod(float a, float b) {
    return static_cast<float>(static_cast<long long>(a) % static_cast<long long>(b));
}

void BM_GuiEvalNative(benchmark::State& state) {
    std::vector<NativeWindow> windows(kEvalWindows);
    int time = 0;
    for (auto _ : state) {
        time += 16;
        const float t = static_cast<float>(time);
        for (int i = 0; i < kEvalWindows; i++) {
            NativeWindow& w = windows[i];
            // At time 4160, window 0 gets x = 0 + 1 and width 40 + 160 / 50 = 43.2, the second
            // colour value is 4 % 2 = 0, alpha is 0.8 and the text scale is 0.2 + 60 / 1000 =
            // 0.26.
            w.rect[0] = static_cast<float>(i) + Mod(t / 100.0f, 40.0f);
            w.rect[1] = static_cast<float>(i);
            w.rect[2] = 40.0f + Mod(t, 1000.0f) / 50.0f;
            w.rect[3] = 20.0f;
            w.fore[0] = 1.0f;
            w.fore[1] = Mod(t / 1000.0f, 2.0f);
            w.fore[2] = 0.5f;
            w.fore[3] = 1.0f;
            w.back[0] = w.back[1] = w.back[2] = 0.0f;
            w.back[3] = t > 500.0f ? 0.8f : 0.2f;
            w.textScale = 0.2f + Mod(t, 100.0f) / 1000.0f;
        }
        benchmark::DoNotOptimize(windows.data());
        // Together with the line above this makes the stores count as observed; otherwise the
        // compiler could drop values that the next pass overwrites.
        benchmark::ClobberMemory();
    }
    state.counters["windows"] = kEvalWindows;
}
BENCHMARK(BM_GuiEvalNative)->Unit(benchmark::kMicrosecond);

}  // namespace
