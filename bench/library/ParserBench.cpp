/*
 * Measures what preprocessing costs by reading the same generated GUI text once through koParser
 * and once through koLexer. MakeGuiText writes about 4 MiB of window definitions in a dense form,
 * full of defines and conditionals, and a sparse form that uses them in one window of eight. The
 * parser runs get the two included headers through the test services; the raw lexer runs read just
 * the main text. Both report bytes and tokens per second.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "library/Lexer.h"
#include "library/Parser.h"
#include "support/TestServices.h"

namespace {

constexpr size_t TEXT_SIZE = 4u << 20;

// The macros expand to the same values that the plain windows spell out: RECT(10, 40, BTN_W,
// BTN_H) becomes 10, 40, 120, 24. A window's geometry, font and colour are therefore the same in
// both forms.
const char* const kCommonHeader =
    "#define COLOR_BG 0.1, 0.1, 0.12, 1\n"
    "#define COLOR_TEXT 1, 1, 1, 1\n"
    "#define BTN_W 120\n"
    "#define BTN_H 24\n"
    "#define RECT(x, y, w, h) x, y, w, h\n"
    "#define FONT \"fonts/an\"\n";

// Uses RECT, BTN_W, BTN_H and COLOR_TEXT, so it has to be included after guis/common.h, which the
// generated text names on its first line.
const char* const kButtonHeader =
    "windowDef btn_shared {\n"
    "\trect RECT(0, 0, BTN_W, BTN_H)\n"
    "\tforecolor COLOR_TEXT\n"
    "}\n";

// A GUI-like file: window definitions that use defines, a parameterised
// define, conditionals and an include every fifty windows. In the dense form
// every window uses them, in the sparse form one window in eight.
std::string MakeGuiText(bool dense) {
    std::string text;
    text.reserve(TEXT_SIZE + 4096);
    // Opens the Desktop window that encloses all the generated ones; the brace appended after the
    // loop closes it.
    text += "#include \"guis/common.h\"\nwindowDef Desktop {\n\trect 0, 0, 640, 480\n\tbackcolor COLOR_BG\n";
    char buf[2048];
    for (int i = 0; text.size() < TEXT_SIZE; i++) {
        const bool useDefines = dense || i % 8 == 0;
        // Windows that use defines take "#if 1" for odd i and "#if 0" for even i. In the sparse
        // text these windows have i divisible by 8, so just the "#if 0" form appears there. The
        // include follows windows 49, 99, 149 and so on, in both texts, whatever useDefines says.
        snprintf(buf, sizeof(buf),
                 "\twindowDef btn_%d {\n"
                 "\t\trect %s\n"
                 "\t\ttext \"Button %d\"\n"
                 "\t\tfont %s\n"
                 "\t\ttextscale 0.3\n"
                 "\t\tforecolor %s\n"
                 "%s"
                 "\t\tonAction {\n"
                 "\t\t\tset \"cmd\" \"play guisounds_click\";\n"
                 "\t\t\tset \"gui::value_%d\" \"%d\";\n"
                 "\t\t}\n"
                 "\t}\n"
                 "%s",
                 i, useDefines ? "RECT(10, 40, BTN_W, BTN_H)" : "10, 40, 120, 24", i,
                 useDefines ? "FONT" : "\"fonts/an\"", useDefines ? "COLOR_TEXT" : "1, 1, 1, 1",
                 useDefines ? (i & 1 ? "#if 1\n\t\tvisible 1\n#else\n\t\tvisible 0\n#endif\n"
                                     : "#if 0\n\t\tvisible 1\n#else\n\t\tvisible 0\n#endif\n")
                            : "\t\tvisible 1\n",
                 i, i * 3, (i % 50 == 49) ? "#include \"guis/btn.h\"\n" : "");
        text += buf;
    }
    text += "}\n";
    return text;
}

const std::string& GuiText(bool dense) {
    // Both texts are built on the first call, whichever is asked for, so neither is generated
    // inside a timed loop.
    static const std::string denseText = MakeGuiText(true);
    static const std::string sparseText = MakeGuiText(false);
    return dense ? denseText : sparseText;
}

void Preprocess(benchmark::State& state, bool dense) {
    koTestServices services;
    // The keys must match the names in the #include lines exactly.
    services.files.files["guis/common.h"] = kCommonHeader;
    services.files.files["guis/btn.h"] = kButtonHeader;
    const std::string& text = GuiText(dense);
    int64_t tokens = 0;
    for (auto _ : state) {
        // A new parser for each iteration, so every timed pass handles the includes and defines
        // from the start.
        koParser parser(text.data(), (int)text.size(), "guis/bench.gui", LEXOPT_ERRORS_AS_WARNINGS);
        koToken token;
        int64_t n = 0;
        while (parser.ReadToken(&token)) {
            n++;
        }
        benchmark::DoNotOptimize(n);
        tokens += n;
    }
    // Counts the main text alone, not the included headers, so the figure divides by the same
    // bytes as the raw lexer's. The token rate does differ in meaning, since it counts what comes
    // out after expansion.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["tokens/s"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
}

// The counterpart of Preprocess, with the same text and flags but no koParser, so the gap between
// the two is the price of preprocessing.
void Lex(benchmark::State& state, bool dense) {
    koTestServices services;
    const std::string& text = GuiText(dense);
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

void BM_GuiDense_Preprocessor(benchmark::State& state) {
    Preprocess(state, true);
}
void BM_GuiDense_RawLexer(benchmark::State& state) {
    Lex(state, true);
}
void BM_GuiSparse_Preprocessor(benchmark::State& state) {
    Preprocess(state, false);
}
void BM_GuiSparse_RawLexer(benchmark::State& state) {
    Lex(state, false);
}

}  // namespace

BENCHMARK(BM_GuiDense_Preprocessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiDense_RawLexer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiSparse_Preprocessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuiSparse_RawLexer)->Unit(benchmark::kMillisecond);
