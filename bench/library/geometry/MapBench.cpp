/*
 * Generates one large synthetic map text and times two ways of consuming it. MapText builds the
 * text on its first call, after putting the math library, the dictionaries and a null-returning
 * material manager in place, and both benchmarks then share that one string. The parse benchmark
 * lexes it entity by entity into map objects, while the other scans a copy and converts the
 * numbers with strtof. Both report bytes per second over the same text size, so their figures can
 * be compared directly.
 */
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/DeclManagerLocal.h"
#include "library/Dict.h"
#include "library/TokenStream.h"
#include "library/geometry/MapFile.h"
#include "library/math/Math.h"

// Map parsing throughput against the bound of reading the text once and
// converting every number in it with strtof.

namespace {

constexpr size_t TEXT_SIZE = 20u << 20;
constexpr int MAP_FLAGS = LEXOPT_NO_STRING_CONCAT | LEXOPT_NO_ESCAPES | LEXOPT_PATH_NAMES;

// Materials are registered with a manager that keeps nothing, so the
// figure is the reader's own.
class koNullDeclManager : public koDeclManagerLocal {
public:
    // Material lookups made through declManager while parsing end here and get null, so no
    // material is loaded or stored during the timed loop.
    const koMaterial* FindMaterial(const char*, bool) override { return nullptr; }
};

struct setup_t {
    // The global declManager points at this member, so the object must outlive any parsing; the
    // function-local static in MapText ensures that.
    koNullDeclManager decls;
    setup_t() {
        koMath::Init();
        koDict::Init();
        declManager = &decls;
    }
};

// Entities like an editor writes them: pairs, six-sided brushes and a patch.
const std::string& MapText() {
    static setup_t setup;
    static std::string text;
    // The text is built once and stays unchanged, so the time spent generating it falls outside
    // both timed loops.
    if (text.empty()) {
        // The size is tested only between entities, so the last one runs past TEXT_SIZE; the extra
        // 8192 bytes hold it without a reallocation.
        text.reserve(TEXT_SIZE + 8192);
        text += "Version 3\n";
        char buf[4096];
        for (int i = 0; text.size() < TEXT_SIZE; i++) {
            // The remainders 97 and 89 share no factor, so an origin pair repeats only after 97 *
            // 89 = 8633 entities. For i = 98, x is 64 and y is -292.5.
            const float x = (float)(i % 97) * 64.0f;
            const float y = (float)(i % 89) * -32.5f;
            int n = snprintf(buf, sizeof(buf),
                             "// entity %d\n{\n\"classname\" \"func_static\"\n\"name\" \"func_static_%d\"\n"
                             "\"origin\" \"%g %g 32\"\n\"model\" \"func_static_%d\"\n",
                             i, i, x, y, i);
            text.append(buf, (size_t)n);
            for (int b = 0; b < 2; b++) {
                n = snprintf(buf, sizeof(buf), "// primitive %d\n{\n brushDef3\n {\n", b);
                text.append(buf, (size_t)n);
                static const char* const normals[6] = {"0 0 -1", "0 0 1", "0 -1 0",
                                                       "1 0 0",  "0 1 0", "-1 0 0"};
                for (int s = 0; s < 6; s++) {
                    // Each side gets its own distance: side 2 of brush 1 has -16 - (16 + 1) = -33.
                    // The texture shift runs from 0 to 1.5 in steps of 0.125, and the material
                    // name cycles through 40 walls.
                    n = snprintf(buf, sizeof(buf),
                                 "  ( %s %g ) ( ( 0.0078125 0 %g ) ( 0 0.0078125 -0.25 ) ) "
                                 "\"textures/base/wall_%d\"\n",
                                 normals[s], -16.0f - (float)(s * 8 + b), (float)(i % 13) * 0.125f,
                                 (i + s) % 40);
                    text.append(buf, (size_t)n);
                }
                text += " }\n}\n";
            }
            text += "// primitive 2\n{\n patchDef3\n {\n  \"textures/base/pipe\"\n  ( 3 3 4 4 0 0 0 )\n  (\n";
            for (int c = 0; c < 3; c++) {
                text += "   ( ";
                for (int r = 0; r < 3; r++) {
                    // The middle column is raised by 8, which curves the patch: c = 1, r = 2 gives
                    // a height of 8 + 1 = 9.
                    n = snprintf(buf, sizeof(buf), " ( %g %g %g %g %g )", x + c * 16.0f, y + r * 16.0f,
                                 (c == 1 ? 8.0f : 0.0f) + 0.5f * r, c * 0.5f, r * 0.5f);
                    text.append(buf, (size_t)n);
                }
                text += " )\n";
            }
            text += "  )\n }\n}\n}\n";
        }
    }
    return text;
}

void BM_Map_Parse(benchmark::State& state) {
    const std::string& text = MapText();
    for (auto _ : state) {
        Lexer src(text.c_str(), (int)text.size(), "bench.map", MAP_FLAGS);
        koToken token;
        // The header must be consumed before the entity loop, since Parse is to start at the first
        // entity. The version number is read and dropped; CURRENT_MAP_VERSION is passed instead.
        src.ExpectTokenString("Version");
        src.ReadTokenOnLine(&token);
        int entities = 0;
        unsigned int crc = 0;
        for (;;) {
            // The second argument is true only for the first entity. A null result ends the loop,
            // and each entity returned belongs to this loop, which deletes it.
            koMapEntity* ent = koMapEntity::Parse(src, entities == 0, CURRENT_MAP_VERSION);
            if (ent == nullptr) {
                break;
            }
            // Folding the geometry checksums together uses the parsed brushes and patches, so
            // computing them is part of the measured time.
            crc ^= ent->GetGeometryCRC();
            delete ent;
            entities++;
        }
        benchmark::DoNotOptimize(crc);
        benchmark::DoNotOptimize(entities);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// The bound: one pass over a copy of the text converting every number.
void BM_Map_ReadAndStrtof(benchmark::State& state) {
    const std::string& text = MapText();
    std::string copy;
    for (auto _ : state) {
        copy.assign(text);
        const char* p = copy.c_str();
        const char* end = p + copy.size();
        float sum = 0.0f;
        while (p < end) {
            const char c = *p;
            // Digits inside names count too, such as the 3 in brushDef3. A lone '-' or '.'
            // converts nothing and leaves stop equal to p, so the step of one character below
            // keeps the loop from hanging.
            if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
                char* stop;
                sum += strtof(p, &stop);
                p = stop > p ? stop : p + 1;
            } else {
                p++;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

}  // namespace

BENCHMARK(BM_Map_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map_ReadAndStrtof)->Unit(benchmark::kMillisecond);
