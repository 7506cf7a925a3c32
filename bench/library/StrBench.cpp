// koStr beside std::string and the C library on the same texts.

#include <benchmark/benchmark.h>
#include <strings.h>

#include <functional>
#include <string>
#include <string_view>

#include "library/Str.h"

namespace {

const char* const shortText = "textures/base";  // 13 characters: inline
const char* const longText =
    "textures/base_wall/lfwall13f_with_a_long_descriptive_suffix_for_a_material_name_0123456789";  // 90

// Maps the benchmark argument to a text: 0 is the short one, and any other value gives the long
// one.
const char* TextFor(int64_t which) {
    return which == 0 ? shortText : longText;
}

// s outlives the loop, so each pass assigns over the text left by the one before.
// BM_KoStrConstruct instead starts from a new object each time.
void BM_KoStrAssign(benchmark::State& state) {
    const char* text = TextFor(state.range(0));
    koStr s;
    for (auto _ : state) {
        // Makes the compiler treat the pointer as unknown. Otherwise it could work out the length
        // of the constant text in advance and drop part of the work being measured.
        benchmark::DoNotOptimize(text);
        s = text;
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_KoStrAssign)->Arg(0)->Arg(1);

void BM_StdStringAssign(benchmark::State& state) {
    const char* text = TextFor(state.range(0));
    std::string s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        // Once the first pass has made room, the same text fits the capacity already held, so
        // later passes copy without allocating.
        s = text;
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringAssign)->Arg(0)->Arg(1);

void BM_KoStrConstruct(benchmark::State& state) {
    const char* text = TextFor(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        // Constructed and destroyed in each pass. The long text does not fit inline as the short
        // one does, so Arg(1) also includes getting and releasing a buffer.
        koStr s(text);
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_KoStrConstruct)->Arg(0)->Arg(1);

void BM_StdStringConstruct(benchmark::State& state) {
    const char* text = TextFor(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text);
        std::string s(text);
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringConstruct)->Arg(0)->Arg(1);

// Builds a text of range(0) pieces of 10 characters in a fresh string.
void BM_KoStrAppend(benchmark::State& state) {
    const int pieces = (int)state.range(0);
    for (auto _ : state) {
        koStr s;
        for (int i = 0; i < pieces; i++) {
            // No size is given in advance, so the growth steps are part of the time: 4 pieces end
            // at 40 characters and 100 pieces at 1000.
            s += "0123456789";
        }
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_KoStrAppend)->Arg(4)->Arg(100);

void BM_StdStringAppend(benchmark::State& state) {
    const int pieces = (int)state.range(0);
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < pieces; i++) {
            s += "0123456789";
        }
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringAppend)->Arg(4)->Arg(100);

// The same append into a string reused across iterations, as parsers do.
void BM_KoStrAppendReused(benchmark::State& state) {
    koStr s;
    for (auto _ : state) {
        // The text reaches the same 1000 characters as BM_KoStrAppend with Arg(100), so the
        // difference between the two shows what starting from a fresh string costs.
        s.Empty();
        for (int i = 0; i < 100; i++) {
            s += "0123456789";
        }
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_KoStrAppendReused);

void BM_StdStringAppendReused(benchmark::State& state) {
    std::string s;
    for (auto _ : state) {
        // clear leaves the capacity in place in the usual standard libraries, so after the first
        // pass the appends need no allocation.
        s.clear();
        for (int i = 0; i < 100; i++) {
            s += "0123456789";
        }
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringAppendReused);

void BM_KoStrAppendChar(benchmark::State& state) {
    for (auto _ : state) {
        koStr s;
        for (int i = 0; i < 1000; i++) {
            // i & 15 runs from 0 to 15, giving the letters 'a' to 'p' over and over; i = 17 gives
            // 'b'. This measures the cost per call of appending a single character.
            s += (char)('a' + (i & 15));
        }
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(BM_KoStrAppendChar);

void BM_StdStringAppendChar(benchmark::State& state) {
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < 1000; i++) {
            s += (char)('a' + (i & 15));
        }
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(BM_StdStringAppendChar);

// Equal apart from case: the whole text is compared.
void BM_KoStrIcmp(benchmark::State& state) {
    std::string a = TextFor(state.range(0));
    std::string b = a;
    for (char& c : b) {
        // The cast matters because toupper is undefined for negative values other than EOF, and
        // char may be signed. Digits, '/' and '_' stay as they are, so just the letters differ
        // between a and b.
        c = (char)toupper((unsigned char)c);
    }
    for (auto _ : state) {
        // Tells the compiler that memory may have changed, so it cannot compare the two fixed
        // strings once and reuse the answer.
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(koStr::Icmp(a.c_str(), b.c_str()));
    }
}
BENCHMARK(BM_KoStrIcmp)->Arg(0)->Arg(1);

void BM_Strcasecmp(benchmark::State& state) {
    std::string a = TextFor(state.range(0));
    std::string b = a;
    for (char& c : b) {
        c = (char)toupper((unsigned char)c);
    }
    for (auto _ : state) {
        benchmark::ClobberMemory();
        // strcasecmp is the POSIX function and folds case by the current locale. The strings match
        // apart from case, so it too has to read to the end.
        benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
    }
}
BENCHMARK(BM_Strcasecmp)->Arg(0)->Arg(1);

void BM_KoStrTextHash(benchmark::State& state) {
    const std::string text = TextFor(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        // The hash gets just a pointer, so finding the end of the text is part of its work.
        benchmark::DoNotOptimize(koStr::TextHash(text.c_str()));
    }
}
BENCHMARK(BM_KoStrTextHash)->Arg(0)->Arg(1);

void BM_KoStrTextHashNoCase(benchmark::State& state) {
    const std::string text = TextFor(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        // Hashes the same texts as BM_KoStrTextHash, so the difference between the two is the cost
        // of ignoring case.
        benchmark::DoNotOptimize(koStr::TextHashNoCase(text.c_str()));
    }
}
BENCHMARK(BM_KoStrTextHashNoCase)->Arg(0)->Arg(1);

// std::hash is handed a C string too, so it measures the length as TextHash does.
void BM_StdHash(benchmark::State& state) {
    const std::string text = TextFor(state.range(0));
    std::hash<std::string_view> hasher;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        // Building the view from c_str() runs a length scan in each pass; passing text directly
        // would skip it, as std::string already knows its size.
        benchmark::DoNotOptimize(hasher(std::string_view(text.c_str())));
    }
}
BENCHMARK(BM_StdHash)->Arg(0)->Arg(1);

}  // namespace
