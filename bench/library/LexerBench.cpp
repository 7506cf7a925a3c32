/*
 * Measures koLexer's throughput on two generated texts of about 20 MiB, one shaped like material
 * declarations and one like a map source. Each text is built on first use and kept for the rest of
 * the process. The same text then goes through the lexer, a plain memchr scan and whitespace
 * splitting by std::istringstream, which gives a fast and a simple reference to set the lexer
 * beside. All three report bytes per second; the lexer and the stream also report tokens per
 * second.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>
#include <string>

#include "library/Lexer.h"

namespace {

// 20 * 2^20 = 20971520 bytes. Generation stops after the first record that reaches this size, so
// the text ends on a whole record and can be slightly longer.
constexpr size_t TEXT_SIZE = 20u << 20;

// Options the declaration parsers use.
constexpr int DECL_FLAGS = LEXOPT_ERRORS_AS_WARNINGS | LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES |
                           LEXOPT_PATH_NAMES | LEXOPT_MULTICHAR_LITERALS | LEXOPT_BACKSLASH_CONCAT;
// Options the map source reader uses.
constexpr int MAP_FLAGS = LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES;

const std::string& DeclarationText() {
    static std::string text;
    if (text.empty()) {
        // The last record starts below TEXT_SIZE and adds at most 2047 characters from buf, so
        // 4096 spare bytes keep the string from reallocating.
        text.reserve(TEXT_SIZE + 4096);
        char buf[2048];
        for (int i = 0; text.size() < TEXT_SIZE; i++) {
            // The remainders vary the numbers while the material name stays tied to i. For i = 123
            // the name ends in 00123, the heightmap scale is 3, the glow image 23, the rgb factor
            // 0.3 and the time factor 4.25.
            snprintf(buf, sizeof(buf),
                     "// surface %d\n"
                     "textures/base/wall_%05d\n"
                     "{\n"
                     "\tqer_editorimage\ttextures/base/wall_%05d_d.tga\n"
                     "\tdiffusemap\ttextures/base/wall_%05d_d.tga\n"
                     "\tbumpmap\theightmap( textures/base/wall_%05d_h.tga, %d )\n"
                     "\tsurfaceparm metal\n"
                     "\t{\n"
                     "\t\tblend\tadd\n"
                     "\t\tmap\ttextures/base/glow_%d.tga\n"
                     "\t\trgb\t0.%d * sintable[ time * %d.25 ]\n"
                     "\t\tguisurf \"guis/panel_%d.gui\"\n"
                     "\t}\n"
                     "}\n\n",
                     i, i, i, i, i, i % 8, i % 100, i % 10, i % 7, i % 50);
            text += buf;
        }
    }
    return text;
}

const std::string& MapText() {
    static std::string text;
    if (text.empty()) {
        text.reserve(TEXT_SIZE + 4096);
        char buf[2048];
        for (int i = 0; text.size() < TEXT_SIZE; i++) {
            // Each record is one entity with one four-plane brush, its braces balanced. For i =
            // 5000 the origin is "904 -904 32" and the plane distances are -392, -136, -8 and -8.
            snprintf(
                buf, sizeof(buf),
                "// entity %d\n"
                "{\n"
                "\"classname\" \"func_static\"\n"
                "\"name\" \"func_static_%d\"\n"
                "\"origin\" \"%d -%d 32\"\n"
                "// primitive 0\n"
                "{\n"
                " brushDef3\n"
                " {\n"
                "  ( 0 0 1 -%d ) ( ( 0.0078125 0 0.5 ) ( 0 0.0078125 %d.25 ) ) \"textures/base/floor\" 0 0 "
                "0\n"
                "  ( 0 1 0 -%d ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/base/wall\" 0 0 0\n"
                "  ( 1 0 0 -%d ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/base/wall\" 0 0 0\n"
                "  ( -1 0 0 -%d ) ( ( 0.0078125 0 0 ) ( 0 0.0078125 0 ) ) \"textures/common/nodraw\" 0 0 0\n"
                " }\n"
                "}\n"
                "}\n",
                i, i, i % 4096, i % 2048, i % 512, i % 10, i % 256, i % 128, i % 64);
            text += buf;
        }
    }
    return text;
}

// Reads the whole text with a new koLexer per iteration, so setting up the lexer is timed too. n
// counts one pass, and tokens adds up all passes for the rate counter.
void LexAll(benchmark::State& state, const std::string& text, int flags) {
    int64_t tokens = 0;
    for (auto _ : state) {
        koLexer lex(text.data(), (int)text.size(), "bench", flags);
        koToken token;
        int64_t n = 0;
        while (lex.ReadToken(&token)) {
            n++;
        }
        benchmark::DoNotOptimize(n);
        tokens += n;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    // kIsRate makes the library divide the total by the measured time, so tokens must cover all
    // iterations and not just the last.
    state.counters["tokens/s"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
}

void Memchr(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        // The byte 0x01 occurs in neither text, so memchr finds nothing and has to scan to the
        // end.
        const void* found = memchr(text.data(), 0x01, text.size());
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void NaiveStream(benchmark::State& state, const std::string& text) {
    int64_t tokens = 0;
    for (auto _ : state) {
        // The stream copies the text into its own buffer, and that copy is timed as well. It
        // splits at whitespace alone, so "heightmap(" is one word; its token count is not the
        // lexer's, and bytes per second is the fairer comparison.
        std::istringstream in(text);
        std::string word;
        int64_t n = 0;
        while (in >> word) {
            n++;
        }
        benchmark::DoNotOptimize(n);
        tokens += n;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    state.counters["tokens/s"] = benchmark::Counter((double)tokens, benchmark::Counter::kIsRate);
}

void BM_Decl_Lexer(benchmark::State& state) {
    // The text is an argument, so it is fully generated before LexAll starts its timed loop.
    LexAll(state, DeclarationText(), DECL_FLAGS);
}
void BM_Decl_Memchr(benchmark::State& state) {
    Memchr(state, DeclarationText());
}
void BM_Decl_IStringStream(benchmark::State& state) {
    NaiveStream(state, DeclarationText());
}
void BM_Map_Lexer(benchmark::State& state) {
    LexAll(state, MapText(), MAP_FLAGS);
}
void BM_Map_Memchr(benchmark::State& state) {
    Memchr(state, MapText());
}
void BM_Map_IStringStream(benchmark::State& state) {
    NaiveStream(state, MapText());
}

}  // namespace

BENCHMARK(BM_Decl_Lexer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decl_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decl_IStringStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Lexer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_IStringStream)->Unit(benchmark::kMillisecond);
