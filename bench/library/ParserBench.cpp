#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "library/Lexer.h"
#include "library/Parser.h"
#include "support/TestServices.h"

namespace {

constexpr size_t TEXT_SIZE = 4u << 20;

const char* const kCommonHeader =
    "#define COLOR_BG 0.1, 0.1, 0.12, 1\n"
    "#define COLOR_TEXT 1, 1, 1, 1\n"
    "#define BTN_W 120\n"
    "#define BTN_H 24\n"
    "#define RECT(x, y, w, h) x, y, w, h\n"
    "#define FONT \"fonts/an\"\n";

const char* const kButtonHeader =
    "windowDef btn_shared {\n"
    "\trect RECT(0, 0, BTN_W, BTN_H)\n"
    "\tforecolor COLOR_TEXT\n"
    "}\n";

// A GUI-like file: window definitions that use defines, a parameterised
// define, conditionals and an include every fifty windows.
const std::string& GuiText() {
    static std::string text;
    if (text.empty()) {
        text.reserve(TEXT_SIZE + 4096);
        text +=
            "#include \"guis/common.h\"\nwindowDef Desktop {\n\trect 0, 0, 640, 480\n\tbackcolor COLOR_BG\n";
        char buf[2048];
        for (int i = 0; text.size() < TEXT_SIZE; i++) {
            snprintf(buf, sizeof(buf),
                     "\twindowDef btn_%d {\n"
                     "\t\trect RECT(10, %d, BTN_W, BTN_H)\n"
                     "\t\ttext \"Button %d\"\n"
                     "\t\tfont FONT\n"
                     "\t\ttextscale 0.3\n"
                     "\t\tforecolor COLOR_TEXT\n"
                     "#if %d\n"
                     "\t\tvisible 1\n"
                     "#else\n"
                     "\t\tvisible 0\n"
                     "#endif\n"
                     "\t\tonAction {\n"
                     "\t\t\tset \"cmd\" \"play guisounds_click\";\n"
                     "\t\t\tset \"gui::value_%d\" \"%d\";\n"
                     "\t\t}\n"
                     "\t}\n"
                     "%s",
                     i, 10 + (i % 40) * 30, i, i & 1, i, i * 3,
                     (i % 50 == 49) ? "#include \"guis/btn.h\"\n" : "");
            text += buf;
        }
        text += "}\n";
    }
    return text;
}

void BM_Gui_Preprocessor(benchmark::State& state) {
    koTestServices services;
    services.files.files["guis/common.h"] = kCommonHeader;
    services.files.files["guis/btn.h"] = kButtonHeader;
    const std::string& text = GuiText();
    int64_t tokens = 0;
    for (auto _ : state) {
        koParser parser(text.data(), (int)text.size(), "guis/bench.gui", LEXOPT_ERRORS_AS_WARNINGS);
        koToken token;
        int64_t n = 0;
        while (parser.ReadToken(&token)) {
            n++;
        }
        benchmark::DoNotOptimize(n);
        tokens += n;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["tokens/s"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
}

void BM_Gui_RawLexer(benchmark::State& state) {
    koTestServices services;
    const std::string& text = GuiText();
    int64_t tokens = 0;
    for (auto _ : state) {
        koLexer lex(text.data(), (int)text.size(), "guis/bench.gui", LEXOPT_ERRORS_AS_WARNINGS);
        koToken token;
        int64_t n = 0;
        while (lex.ReadToken(&token)) {
            n++;
        }
        benchmark::DoNotOptimize(n);
        tokens += n;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["tokens/s"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Gui_Preprocessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gui_RawLexer)->Unit(benchmark::kMillisecond);
