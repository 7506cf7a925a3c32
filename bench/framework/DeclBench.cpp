// Start-up declaration load from a generated 20 MB pack of declaration files,
// finds of declarations by name, and the Huffman decode of declaration text
// beside zlib's inflate of the same text.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/DeclHuffman.h"
#include "framework/DeclManagerLocal.h"
#include "framework/FileSystemLocal.h"
#include "support/TestServices.h"

namespace {

// Writes a pack of generated declaration files to a temporary folder and times the declaration
// manager and two decoders on its contents. Data() does the generating once and keeps the names
// and a sample of the text for the benchmarks to share. The load benchmark empties the manager
// before each pass and leaves the last pass loaded. The find benchmarks use whatever is loaded by
// then and load the folder themselves if no type is registered. The two decoders work on the same
// sample in memory, so their rates and ratios compare directly.
constexpr int NUM_FILES = 200;
constexpr int FILE_SIZE = 100 * 1024;
constexpr int DECODE_SIZE = 1 << 20;

// The single instance is a static inside Data(), so its destructor runs at exit. A non-null
// services pointer marks the set-up as begun.
struct BenchData {
    koTestServices* services = nullptr;
    std::string root;
    int64_t totalBytes = 0;
    std::vector<std::string> names;   // every material defined, in file order
    std::vector<std::string> tables;  // every table
    std::string text;                 // DECODE_SIZE bytes of declaration text

    // The generated packs live only as long as the run.
    ~BenchData() {
        if (!root.empty()) {
            // The error code overload reports a failed removal without throwing, which a
            // destructor must not do.
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    }
};

// Appends whole declarations until the file reaches FILE_SIZE, so the last one runs past it rather
// than being cut. The spare 512 bytes reserved match the buffer, which bounds one declaration.
// Names are collected in the order written.
std::string MakeFile(int file, std::vector<std::string>& names, std::vector<std::string>& tables) {
    std::string data;
    data.reserve(FILE_SIZE + 512);
    char buffer[512];
    for (int decl = 0; data.size() < static_cast<size_t>(FILE_SIZE); decl++) {
        if (decl % 50 == 0) {
            snprintf(buffer, sizeof(buffer), "table gen/table%03d_%04d { clamp { 0, 0.25, 0.5, 1 } }\n\n",
                     file, decl);
            // Skips the six characters of "table " and takes the name after it: gen/table007_0050
            // is 9 + 3 + 1 + 4 = 17 characters. A change to the name format must change both
            // numbers.
            tables.emplace_back(buffer + 6, 17);
        } else {
            snprintf(buffer, sizeof(buffer),
                     "textures/gen/f%03d/m%04d\n{\n\tqer_editorimage textures/gen/f%03d/m%04d.tga\n"
                     "\t{\n\t\tblend diffusemap\n\t\tmap textures/gen/f%03d/m%04d_d.tga\n\t\trgb 0.5\n\t}\n"
                     "\tbumpmap textures/gen/f%03d/m%04d_local.tga\n}\n\n",
                     file, decl, file, decl, file, decl, file, decl);
            char name[64];
            snprintf(name, sizeof(name), "textures/gen/f%03d/m%04d", file, decl);
            names.emplace_back(name);
        }
        data += buffer;
    }
    return data;
}

// Registers the types and prepares the Huffman coder but reads no files; callers follow it with
// RegisterDeclFolder. Both types are needed because the generated .mtr files mix tables with
// materials.
void LoadMaterials() {
    declManagerLocal.RegisterDeclType("table", DECL_TABLE, [] { return new koDecl; });
    declManagerLocal.RegisterDeclType("material", DECL_MATERIAL, [] { return new koDecl; });
    SetupHuffman();
}

BenchData& Data() {
    static BenchData data;
    if (data.services != nullptr) {
        return data;
    }
    data.services = new koTestServices();
    koLib::fileSystem = fileSystem = &fileSystemLocal;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/tw_declbench_XXXXXX";
    data.root = mkdtemp(pattern);
    std::system(("mkdir -p " + data.root + "/base").c_str());

    zipFile zf = zipOpen((data.root + "/base/decls.pk4").c_str(), APPEND_STATUS_CREATE);
    // Folder records, as packs made by archivers hold them.
    for (int f = -1; f < 10; f++) {
        char folder[64];
        // The pass with f = -1 writes the parent folder, and 0 to 9 write gen00 to gen09.
        snprintf(folder, sizeof(folder), f < 0 ? "materials/" : "materials/gen%02d/", f);
        zip_fileinfo info = {};
        zipOpenNewFileInZip(zf, folder, &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
        zipCloseFileInZip(zf);
    }
    for (int f = 0; f < NUM_FILES; f++) {
        const std::string contents = MakeFile(f, data.names, data.tables);
        // Whole files are added until there is enough, which takes eleven; the resize below then
        // cuts the text to exactly DECODE_SIZE. The cut may fall inside a declaration, which does
        // not matter to text that is only packed and unpacked.
        if (data.text.size() < static_cast<size_t>(DECODE_SIZE)) {
            data.text += contents;
        }
        data.totalBytes += static_cast<int64_t>(contents.size());
        char name[64];
        // The last digit of the file number picks the folder: file 123 goes to
        // materials/gen03/file123.mtr.
        snprintf(name, sizeof(name), "materials/gen%02d/file%03d.mtr", f % 10, f);
        zip_fileinfo info = {};
        zipOpenNewFileInZip(zf, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION);
        zipWriteInFileInZip(zf, contents.data(), static_cast<unsigned>(contents.size()));
        zipCloseFileInZip(zf);
    }
    // Closing writes the zip's central directory, so it has to come before the game directory is
    // added.
    zipClose(zf, nullptr);
    data.text.resize(DECODE_SIZE);
    fileSystemLocal.AddGameDirectory(data.root.c_str(), "base");
    return data;
}

void BM_DeclLoadFromPack(benchmark::State& state) {
    BenchData& d = Data();
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying the manager and registering the types again happen with the clock stopped, so
        // the timing covers the folder load alone.
        declManagerLocal.Shutdown();
        LoadMaterials();
        state.ResumeTiming();
        declManagerLocal.RegisterDeclFolder("materials", ".mtr", DECL_MATERIAL);
    }
    state.SetBytesProcessed(state.iterations() * d.totalBytes);
    state.counters["decls"] =
        declManagerLocal.GetNumDecls(DECL_MATERIAL) + declManagerLocal.GetNumDecls(DECL_TABLE);
}
BENCHMARK(BM_DeclLoadFromPack)->Unit(benchmark::kMillisecond)->Iterations(3);

// Materials: 108,600 in one type, about 106 to each of the 1024 hash chains;
// tables: 2,200, about 2 to a chain, as a game's types mostly hold.
void FindTypeHits(benchmark::State& state, declType_t type, const std::vector<std::string>& names) {
    // With no types registered, no earlier benchmark has loaded the pack, as when this one is
    // picked by a filter.
    if (declManagerLocal.GetNumDeclTypes() == 0) {
        LoadMaterials();
        declManagerLocal.RegisterDeclFolder("materials", ".mtr", DECL_MATERIAL);
    }
    for (const std::string& name : names) {
        declManagerLocal.FindType(type, name.c_str());  // parsed once, before timing
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(declManagerLocal.FindType(type, names[i].c_str()));
        if (++i == names.size()) {
            i = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["decls"] = declManagerLocal.GetNumDecls(type);
}

void BM_DeclFindTypeHitMaterials(benchmark::State& state) {
    FindTypeHits(state, DECL_MATERIAL, Data().names);
}
BENCHMARK(BM_DeclFindTypeHitMaterials)->Unit(benchmark::kNanosecond);

void BM_DeclFindTypeHitTables(benchmark::State& state) {
    FindTypeHits(state, DECL_TABLE, Data().tables);
}
BENCHMARK(BM_DeclFindTypeHitTables)->Unit(benchmark::kNanosecond);

void BM_DeclHuffmanDecode(benchmark::State& state) {
    BenchData& d = Data();
    SetupHuffman();
    // Three bytes of room per character allow for rare characters whose codes are longer than
    // eight bits.
    std::vector<unsigned char> packed(static_cast<size_t>(DECODE_SIZE) * 3);
    const int size =
        HuffmanCompressText(d.text.data(), DECODE_SIZE, packed.data(), static_cast<int>(packed.size()));
    std::vector<char> out(DECODE_SIZE + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(HuffmanDecompressText(out.data(), DECODE_SIZE, packed.data(), size));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DECODE_SIZE));
    // Packed size as a percentage of the text, so lower means better packing.
    state.counters["ratio%"] = 100.0 * size / DECODE_SIZE;
}
BENCHMARK(BM_DeclHuffmanDecode)->Unit(benchmark::kMicrosecond);

void BM_ZlibInflateSameText(benchmark::State& state) {
    BenchData& d = Data();
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
    // replaces packedSize with the length really used.
    uLongf packedSize = compressBound(DECODE_SIZE);
    std::vector<unsigned char> packed(packedSize);
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(d.text.data()), DECODE_SIZE,
              Z_DEFAULT_COMPRESSION);
    std::vector<unsigned char> out(DECODE_SIZE);
    for (auto _ : state) {
        // Reset on each pass because uncompress reads it as the room available and overwrites it
        // with the length produced.
        uLongf outSize = DECODE_SIZE;
        uncompress(out.data(), &outSize, packed.data(), packedSize);
        benchmark::DoNotOptimize(outSize);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DECODE_SIZE));
    state.counters["ratio%"] = 100.0 * static_cast<double>(packedSize) / DECODE_SIZE;
}
BENCHMARK(BM_ZlibInflateSameText)->Unit(benchmark::kMicrosecond);

}  // namespace
