// pk4 member reads through the file system against the same bytes read with
// minizip, zlib or stdio directly; listing a pack of 50,000 members.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/File.h"
#include "framework/FileList.h"
#include "framework/FileSystemLocal.h"
#include "support/TestServices.h"

namespace {

// Builds a scratch tree of pk4 packs on the first call to Data(), then times whole-member reads,
// listings and pack loading against it. MakeMemberData and WritePack produce the packs. Data()
// loads them and records where the big member lies, and the direct-read benchmarks use those
// offsets to reach the same bytes without a name lookup. Many() puts a second set of files under
// the same root, so it calls Data() first. Both sets are function statics shared by the benchmarks
// and built ahead of the timed loops, and the tree is deleted when BenchData is destroyed.
constexpr int MEMBER_SIZE = 8 << 20;
constexpr int LIST_MEMBERS = 50000;

struct BenchData {
    // Doubles as the flag that the data has been built: Data() returns at once when this is not
    // null.
    koTestServices* services = nullptr;
    std::string root;
    std::string bigPack;
    pack_t* pak = nullptr;
    std::string storedPack;
    pack_t* storedPak = nullptr;
    uint64_t storedOffset = 0;
    // Offset of the member's entry in the pack's central directory, the form unzSetOffset64 takes.
    // compressedOffset and storedOffset instead point at the first byte of member data, for a
    // plain fseek.
    uint64_t memberPosition = 0;
    uint64_t compressedOffset = 0;
    uint64_t compressedSize = 0;
    // One output buffer of MEMBER_SIZE bytes, sized in Data() and shared by the big-member
    // benchmarks, so that no timed loop pays for allocating it.
    std::vector<char> out;

    // The generated folder goes when the run ends.
    ~BenchData() {
        // An empty root means Data() never made a folder. The error_code overload reports a failed
        // delete through its argument; the other overload would throw out of a destructor and end
        // the program.
        if (!root.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    }
};

// Builds text that resembles declarations, so it deflates about as real data would, unlike zeros
// or noise. The seed is fixed, so both calls in Data() give the same bytes and the deflated and
// stored packs hold equal members.
std::string MakeMemberData() {
    static const char* const words[] = {"material ",    "textures/base/wall ", "{\n",   "}\n",
                                        "blend add\n",  "map _white\n",        "0.25 ", "1 ",
                                        "guis/assets/", "models/mapobjects/"};
    std::string data;
    data.reserve(MEMBER_SIZE);
    unsigned int seed = 12345;
    while (data.size() < static_cast<size_t>(MEMBER_SIZE)) {
        // A linear congruential step that relies on unsigned wrap-around. The low bits of such a
        // generator repeat after short periods, so the word is picked from bit 16 upwards and the
        // choice to add a number from bits 8 to 11, which is one step in 16.
        seed = seed * 1103515245u + 12345u;
        data += words[(seed >> 16) % 10];
        if (((seed >> 8) & 15) == 0) {
            data += std::to_string(seed % 100000);
        }
    }
    // The last word or number may run past the limit, so the surplus is cut to make the size
    // exact.
    data.resize(MEMBER_SIZE);
    return data;
}

// Writes the members in the order given, so a pack made from a one-element list has its member at
// index 0, which ReadWholeMember counts on. Level 0 stores the bytes as they are; another level
// deflates them.
void WritePack(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members,
               int level) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& m : members) {
        zip_fileinfo info = {};
        // Z_DEFAULT_COMPRESSION is -1, which counts as true here and so selects Z_DEFLATED.
        zipOpenNewFileInZip(zf, m.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            level ? Z_DEFLATED : 0, level);
        // A member with empty data still gets its entry in the pack, which is all that the folders
        // and files of the listing pack need.
        if (!m.second.empty()) {
            zipWriteInFileInZip(zf, m.second.data(), static_cast<unsigned>(m.second.size()));
        }
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

// Makes everything on the first call and returns the same object afterwards. Benchmarks call it
// before their loops, so whichever runs first does the work outside its measured time.
BenchData& Data() {
    static BenchData data;
    if (data.services != nullptr) {
        return data;
    }
    data.services = new koTestServices();
    koLib::fileSystem = &fileSystemLocal;
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a string literal.
    char pattern[] = "/tmp/tw_fsbench_XXXXXX";
    data.root = mkdtemp(pattern);
    std::system(("mkdir -p " + data.root + "/big " + data.root + "/list/base").c_str());

    data.bigPack = data.root + "/big/big.pk4";
    WritePack(data.bigPack, {{"data/big.bin", MakeMemberData()}}, Z_DEFAULT_COMPRESSION);
    data.pak = fileSystemLocal.LoadZipFile(data.bigPack.c_str());

    // minizip is used once here to find the positions. The stream position is asked for only after
    // unzOpenCurrentFile, since it belongs to the member that is open.
    unzFile uf = unzOpen64(data.bigPack.c_str());
    unzGoToFirstFile(uf);
    data.memberPosition = unzGetOffset64(uf);
    unz_file_info64 info;
    unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    data.compressedSize = info.compressed_size;
    unzOpenCurrentFile(uf);
    data.compressedOffset = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf);
    unzClose(uf);
    data.out.resize(MEMBER_SIZE);

    data.storedPack = data.root + "/big/stored.pk4";
    WritePack(data.storedPack, {{"data/big.bin", MakeMemberData()}}, 0);
    data.storedPak = fileSystemLocal.LoadZipFile(data.storedPack.c_str());
    uf = unzOpen64(data.storedPack.c_str());
    unzGoToFirstFile(uf);
    unzOpenCurrentFile(uf);
    data.storedOffset = unzGetCurrentFileZStreamPos64(uf);
    unzCloseCurrentFile(uf);
    unzClose(uf);

    std::vector<std::pair<std::string, std::string>> many;
    // The extra 1050 entries are the folders: 50 at the top and 50 * 20 = 1000 below them.
    many.reserve(LIST_MEMBERS + 1050);
    for (int f = 0; f < 50; f++) {
        many.emplace_back("folder" + std::string(f < 10 ? "0" : "") + std::to_string(f) + "/", "");
        for (int s = 0; s < 20; s++) {
            char name[64];
            snprintf(name, sizeof(name), "folder%02d/sub%02d/", f, s);
            many.emplace_back(name, "");
        }
    }
    // Spreads the files evenly: i % 50 picks the folder and (i / 50) % 20 the subfolder, so each
    // of the 1000 subfolders gets 50 files. For i = 157 that is folder 7, subfolder 3, and as 157
    // % 3 is 1 the name is folder07/sub03/file00157.mtr.
    for (int i = 0; i < LIST_MEMBERS; i++) {
        char name[64];
        snprintf(name, sizeof(name), "folder%02d/sub%02d/file%05d.%s", i % 50, (i / 50) % 20, i,
                 i % 3 == 0 ? "tga" : "mtr");
        many.emplace_back(name, "");
    }
    WritePack(data.root + "/list/base/many.pk4", many, 0);
    // Only the folder with the listing pack is added as a game directory. The packs under /big are
    // reached through the pack_t pointers that LoadZipFile returned.
    fileSystemLocal.AddGameDirectory((data.root + "/list").c_str(), "base");
    return data;
}

// The member read whole through the file system's member file.
void ReadWholeMember(benchmark::State& state, pack_t* pak) {
    BenchData& d = Data();
    for (auto _ : state) {
        // The pack holds a single member, so index 0 is data/big.bin. The file object belongs to
        // this loop and is deleted in each pass, which makes opening and closing part of the
        // measured time.
        koFile_InZip* f = fileSystemLocal.ReadFileFromZip(pak, &pak->members[0], "data/big.bin");
        const int got = f->Read(d.out.data(), f->Length());
        benchmark::DoNotOptimize(got);
        delete f;
    }
    // Counts unpacked bytes, as the direct readers do, so the rates compare even though a deflated
    // pack reads fewer bytes from disk.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MEMBER_SIZE));
}

void BM_FileSystemMemberRead(benchmark::State& state) {
    ReadWholeMember(state, Data().pak);
}
BENCHMARK(BM_FileSystemMemberRead)->Unit(benchmark::kMillisecond);

void BM_MinizipDirectRead(benchmark::State& state) {
    BenchData& d = Data();
    for (auto _ : state) {
        unzFile uf = unzOpen64(d.bigPack.c_str());
        // Jumps straight to the directory entry saved by Data(), so no search by name is timed.
        unzSetOffset64(uf, d.memberPosition);
        unzOpenCurrentFile(uf);
        int total = 0;
        while (total < MEMBER_SIZE) {
            // Reads in blocks of 64 KB, the last one cut to what remains so that the output buffer
            // is not overrun.
            const int want = MEMBER_SIZE - total < 65536 ? MEMBER_SIZE - total : 65536;
            const int got = unzReadCurrentFile(uf, d.out.data() + total, static_cast<unsigned>(want));
            // Zero is the end of the member and a negative value an error; either ends the loop,
            // which would otherwise never reach MEMBER_SIZE.
            if (got <= 0) {
                break;
            }
            total += got;
        }
        benchmark::DoNotOptimize(total);
        unzCloseCurrentFile(uf);
        unzClose(uf);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MEMBER_SIZE));
}
BENCHMARK(BM_MinizipDirectRead)->Unit(benchmark::kMillisecond);

void BM_ZlibDirectRead(benchmark::State& state) {
    BenchData& d = Data();
    // Sized once outside the loop from the directory's compressed size, so one fread takes in the
    // whole deflate stream.
    std::vector<unsigned char> compressed(d.compressedSize);
    for (auto _ : state) {
        FILE* fp = fopen(d.bigPack.c_str(), "rb");
        fseek(fp, static_cast<long>(d.compressedOffset), SEEK_SET);
        size_t got = fread(compressed.data(), 1, compressed.size(), fp);
        fclose(fp);
        z_stream zs = {};
        // Negative window bits select a raw deflate stream. Zip members carry no zlib header or
        // trailer, so the default setting would reject the data. Raw mode also computes no
        // checksum, so this time has no CRC work in it.
        inflateInit2(&zs, -MAX_WBITS);
        zs.next_in = compressed.data();
        zs.avail_in = static_cast<uInt>(got);
        zs.next_out = reinterpret_cast<Bytef*>(d.out.data());
        // The output has room for the whole member, which lets a single inflate call with Z_FINISH
        // run to the end of the stream.
        zs.avail_out = MEMBER_SIZE;
        inflate(&zs, Z_FINISH);
        benchmark::DoNotOptimize(zs.total_out);
        inflateEnd(&zs);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MEMBER_SIZE));
}
BENCHMARK(BM_ZlibDirectRead)->Unit(benchmark::kMillisecond);

// A stored member, its CRC checked as it is copied, against reading the
// same bytes with stdio and taking their CRC with zlib.
void BM_FileSystemStoredMemberRead(benchmark::State& state) {
    ReadWholeMember(state, Data().storedPak);
}
BENCHMARK(BM_FileSystemStoredMemberRead)->Unit(benchmark::kMillisecond);

void BM_StdioDirectReadCrc(benchmark::State& state) {
    BenchData& d = Data();
    for (auto _ : state) {
        FILE* fp = fopen(d.storedPack.c_str(), "rb");
        fseek(fp, static_cast<long>(d.storedOffset), SEEK_SET);
        const size_t got = fread(d.out.data(), 1, MEMBER_SIZE, fp);
        fclose(fp);
        // The inner call with Z_NULL returns the starting value that zlib defines for a CRC; the
        // outer one runs over the bytes that were read.
        const uLong crc =
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(d.out.data()), static_cast<uInt>(got));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(MEMBER_SIZE));
}
BENCHMARK(BM_StdioDirectReadCrc)->Unit(benchmark::kMillisecond);

// A pack of many one-line material files, each opened and read whole as the
// declarations are at start-up, against the same texts as loose files read
// with stdio.
const int MANY_MEMBERS = std::getenv("TW_BENCH_SMOKE") ? 600 : 60000;

struct ManyData {
    std::string folder;
    pack_t* pak = nullptr;
    std::vector<std::string> names;
};

// Writes each text twice, once as a loose file and once as a pack member under the same relative
// name, so both benchmarks open equal content. A loaded pak marks the work as done. The loose
// files lie under the root of Data() and are deleted along with it.
ManyData& Many() {
    static ManyData many;
    if (many.pak != nullptr) {
        return many;
    }
    BenchData& d = Data();
    many.folder = d.root + "/loose";
    std::system(("mkdir -p " + many.folder + "/materials").c_str());
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(static_cast<size_t>(MANY_MEMBERS));
    for (int i = 0; i < MANY_MEMBERS; i++) {
        char name[64];
        char text[64];
        snprintf(name, sizeof(name), "materials/m%05d.mtr", i);
        // With i = 7 the text is "textures/gen/m00007 { }" and a newline, 24 bytes, well inside
        // the 256-byte buffers of the two readers.
        snprintf(text, sizeof(text), "textures/gen/m%05d { }\n", i);
        members.emplace_back(name, text);
        FILE* fp = fopen((many.folder + "/" + name).c_str(), "wb");
        fputs(text, fp);
        fclose(fp);
        many.names.push_back(name);
    }
    WritePack(d.root + "/big/many_materials.pk4", members, Z_DEFAULT_COMPRESSION);
    many.pak = fileSystemLocal.LoadZipFile((d.root + "/big/many_materials.pk4").c_str());
    return many;
}

void BM_FileSystemOpenEveryMember(benchmark::State& state) {
    ManyData& many = Many();
    char text[256];
    for (auto _ : state) {
        int total = 0;
        for (int i = 0; i < many.pak->numFiles; i++) {
            fileInPack_s* member = &many.pak->members[i];
            // The member pointer is handed over directly, so finding a file by its name is not
            // part of this measurement.
            koFile_InZip* f = fileSystemLocal.ReadFileFromZip(many.pak, member, member->name.c_str());
            total += f->Read(text, f->Length());
            delete f;
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = many.pak->numFiles;
}
BENCHMARK(BM_FileSystemOpenEveryMember)->Unit(benchmark::kMillisecond);

void BM_StdioOpenEveryLooseFile(benchmark::State& state) {
    ManyData& many = Many();
    char text[256];
    for (auto _ : state) {
        size_t total = 0;
        for (const std::string& name : many.names) {
            FILE* fp = fopen((many.folder + "/" + name).c_str(), "rb");
            total += fread(text, 1, sizeof(text), fp);
            fclose(fp);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(many.names.size());
}
BENCHMARK(BM_StdioOpenEveryLooseFile)->Unit(benchmark::kMillisecond);

void BM_ListFilesInLargePack(benchmark::State& state) {
    Data();
    int count = 0;
    for (auto _ : state) {
        // The pack holds 50 files in this subfolder, those with i = 157 + 1000 * k, and each ends
        // in one of the two extensions.
        koFileList* list = fileSystemLocal.ListFiles("folder07/sub03", ".tga|.mtr");
        count = list->GetNumFiles();
        fileSystemLocal.FreeFileList(list);
    }
    state.counters["files"] = count;
}
BENCHMARK(BM_ListFilesInLargePack)->Unit(benchmark::kMillisecond);

void BM_ListFilesTreeInLargePack(benchmark::State& state) {
    Data();
    int count = 0;
    for (auto _ : state) {
        // Of the 1000 files below folder07, the 333 whose number divides by 3 end in .tga, the
        // first of them file00057.
        koFileList* list = fileSystemLocal.ListFilesTree("folder07", ".tga");
        count = list->GetNumFiles();
        fileSystemLocal.FreeFileList(list);
    }
    state.counters["files"] = count;
}
BENCHMARK(BM_ListFilesTreeInLargePack)->Unit(benchmark::kMillisecond);

void BM_LoadLargePack(benchmark::State& state) {
    BenchData& d = Data();
    const std::string path = d.root + "/list/base/many.pk4";
    for (auto _ : state) {
        pack_t* pak = fileSystemLocal.LoadZipFile(path.c_str());
        benchmark::DoNotOptimize(pak->checksum);
        // The pack is taken apart by hand in each pass, or handles and member arrays for 51,050
        // entries would pile up. The handle and the array go before the pack_t through which they
        // are reached.
        unzClose(pak->handle);
        delete[] pak->members;
        delete pak;
    }
}
BENCHMARK(BM_LoadLargePack)->Unit(benchmark::kMillisecond);

}  // namespace
