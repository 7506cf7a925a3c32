// Material parsing throughput over a generated file of 2,000 materials of
// mixed shapes: shorthand maps, blended stages with expressions, texture
// matrices, program stages and surface parameters.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "framework/DeclFixture.h"
#include "library/Lexer.h"
#include "library/Token.h"
#include "renderer/Material.h"

namespace {

constexpr int NUM_MATERIALS = 2000;

// Builds only the braced body; the caller puts the name in front. i % 4 picks the shape and i goes
// into the texture names, so the 2,000 texts split into 500 of each shape and no two name the same
// generated texture. MaterialText(5) takes case 1 and maps textures/gen/5_glow.
std::string MaterialText(int i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
        case 0:
            return "{\n\tqer_editorimage textures/gen/" + n + "_ed\n\tmetal\n\tdiffusemap textures/gen/" + n +
                   "_d\n\tbumpmap addnormals( textures/gen/" + n + "_local, heightmap( textures/gen/" + n +
                   "_h, 4 ) )\n\tspecularmap textures/gen/" + n + "_s\n}\n";
        case 1:
            return "{\n\ttranslucent\n\tnoshadows\n\t{\n\t\tblend add\n\t\tmap textures/gen/" + n +
                   "_glow\n\t\trgb 0.5 + 0.5 * sinTable[ time * 0.25 + parm4 ]\n\t\tscroll time * 0.1 , "
                   "0\n\t\tscale 2 , 2\n\t}\n\t{\n\t\tblend GL_DST_COLOR , GL_ZERO\n\t\tmap textures/gen/" +
                   n + "_mod\n\t\tif parm7 > 0.5 && notScopeView\n\t\tcolored\n\t}\n}\n";
        case 2:
            return "{\n\tsort decal\n\tpolygonOffset 1\n\tdecalInfo 10 2 ( 1 1 1 1 ) ( 0 0 0 0 "
                   ")\n\tnonsolid\n"
                   "\t{\n\t\tblend blend\n\t\tmap textures/gen/" +
                   n + "_decal\n\t\tclamp\n\t\talphaTest 0.5\n\t\trotate time * 0.05\n\t}\n}\n";
        default:
            return "{\n\tguisurf entity\n\tdeform turbulent sinTable 0.02 time * 0.3 0\n\t{\n\t\tglslProgram "
                   "heat\n\t\tvertexParm 0 time , 1\n\t\tshaderParm uTint parm0 , parm1 , parm2 , 1\n"
                   "\t\tshaderTexture uNoise nearest textures/gen/" +
                   n + "_noise\n\t\tfragmentMap 0 textures/gen/" + n + "_frag\n\t}\n}\n";
    }
}

// The harness may call this function several times while it settles on an iteration count, so the
// environment is static and set up once, while the texts are rebuilt with the same content on each
// call.
void BM_MaterialParse(benchmark::State& state) {
    static koTestServices services;
    static koRealCVars cvars;
    static koDeclTestFileSystem fs;
    static bool started = false;
    std::vector<std::string> texts;
    // The generated rgb expression and the turbulent deform look up sinTable, so the file has to
    // declare it along with the materials.
    std::string file = "table sinTable { { 0, 1, 0, -1 } }\ntable cosTable { { 1, 0, -1, 0 } }\n";
    size_t bytes = 0;
    for (int i = 0; i < NUM_MATERIALS; i++) {
        texts.push_back(MaterialText(i));
        // The file needs the name line to declare the material, but texts keeps the body alone
        // because that is what Parse is handed below. bytes counts bodies only, without names or
        // tables.
        file += "gen/" + std::to_string(i) + "\n" + texts.back();
        bytes += texts.back().size();
    }
    if (!started) {
        // The order matters: the file system is installed and holds the generated file before the
        // declaration manager starts.
        fileSystem = koLib::fileSystem = &fs;
        cvars.Start(true);
        com_editors = 0;
        fs.Put("materials/gen.mtr", file);
        declManagerLocal.Init();
        started = true;
    }
    std::vector<koMaterial*> materials;
    for (int i = 0; i < NUM_MATERIALS; i++) {
        // Looking up by name happens here, outside the timed loop. The const is cast away because
        // FreeData and Parse change the material.
        const koMaterial* m = declManagerLocal.FindMaterial(("gen/" + std::to_string(i)).c_str(), false);
        materials.push_back(const_cast<koMaterial*>(m));
    }
    int defaulted = 0;
    for (auto _ : state) {
        for (int i = 0; i < NUM_MATERIALS; i++) {
            // The same object is parsed again on every iteration, so the result of the previous
            // parse is released first. That release is part of the measured time.
            materials[i]->FreeData();
            defaulted += materials[i]->Parse(texts[i].c_str(), static_cast<int>(texts[i].size())) ? 0 : 1;
        }
    }
    // A sum over all iterations, not a rate: one material that fails in each of 10 iterations
    // shows as 10.
    state.counters["defaulted"] = defaulted;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MaterialParse)->Unit(benchmark::kMillisecond);

// The bound: only tokenising the same texts with the material's lexer flags.
void BM_MaterialTextTokens(benchmark::State& state) {
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (int i = 0; i < NUM_MATERIALS; i++) {
        texts.push_back(MaterialText(i));
        bytes += texts.back().size();
    }
    int tokens = 0;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            // A fresh lexer for each text, so its construction is timed along with the reading.
            koLexer src(declLexerOptions);
            src.LoadMemory(text.c_str(), static_cast<int>(text.size()), "bench", 1);
            koToken token;
            while (src.ReadToken(&token)) {
                tokens++;
            }
        }
    }
    // Keeps the count in use, so that the compiler cannot drop the counting as dead work.
    benchmark::DoNotOptimize(tokens);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MaterialTextTokens)->Unit(benchmark::kMillisecond);

}  // namespace
