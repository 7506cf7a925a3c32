// Image file decoding, mip generation and RoQ video decoding against the
// libraries a developer would otherwise reach for: stb_image, libjpeg's own
// decode and stb_image_resize, on the same procedural pictures.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>

#include "../../tests/support/JpegFiles.h"
#include "../../tests/support/RoqWriter.h"
#include "../../tests/support/TestServices.h"
#include "renderer/Cinematic.h"
#include "renderer/images/Image_files.h"
#include "renderer/images/Image_process.h"
#include "renderer/images/RenderAlloc.h"

namespace {

// One picture is 1024 * 1024 * 4 bytes, 4 MB, and halves evenly for the mip benchmarks.
const int SIZE = 1024;

koTestServices& Services() {
    // Allocated and never deleted, so the services outlast every static object that may still use
    // them at exit.
    static koTestServices* services = new koTestServices;
    return *services;
}

// Smooth gradients with some texture, as game pictures have.
std::vector<byte> Picture(int w, int h) {
    std::vector<byte> p(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 1;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            seed = seed * 69069 + 1;
            byte* o = &p[(static_cast<size_t>(y) * w + x) * 4];
            o[0] = static_cast<byte>(x / 4 + ((seed >> 24) & 7));
            o[1] = static_cast<byte>(y / 4 + ((seed >> 20) & 7));
            o[2] = static_cast<byte>((x + y) / 8);
            // Alpha stays between 224 and 255, since the mask keeps the subtracted value to 31 at
            // most.
            o[3] = static_cast<byte>(255 - ((x ^ y) & 31));
        }
    }
    return p;
}

const std::vector<byte>& Pixels() {
    static const std::vector<byte> p = Picture(SIZE, SIZE);
    return p;
}

const std::string& TgaFile() {
    static const std::string f = [] {
        // Fetched before the write: R_WriteTGA goes through these services, and the file is read
        // back from their in-memory map below.
        koTestServices& services = Services();
        R_WriteTGA("bench.tga", Pixels().data(), SIZE, SIZE, true);
        return services.files.files["bench.tga"];
    }();
    return f;
}

const std::string& JpegFile() {
    static const std::string f = [] {
        jpegLayout_t layout;
        layout.width = SIZE;
        layout.height = SIZE;
        layout.components = 4;
        layout.given = JCS_EXT_RGBA;
        layout.quality = 90;
        // The encoder is given one row at a time; row y starts y * 4096 bytes into the picture.
        return JpegFromRows(layout, [](unsigned char* row, int y) {
            memcpy(row, &Pixels()[static_cast<size_t>(y) * SIZE * 4], static_cast<size_t>(SIZE) * 4);
        });
    }();
    return f;
}

void SetBytes(benchmark::State& state) {
    // Counts the bytes of the full RGBA picture, not of the compressed file or the smaller mip, so
    // the benchmarks compared with each other share one measure. The cast to 64 bits matters
    // because 512 passes already reach 2^31 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * SIZE * SIZE * 4);
}

// ---- TGA ----------------------------------------------------------------------

void BM_TGA_Engine(benchmark::State& state) {
    const std::string& f = TgaFile();
    for (auto _ : state) {
        byte* pic;
        int w, h;
        R_DecodeTGA("bench.tga", reinterpret_cast<const byte*>(f.data()), static_cast<int>(f.size()), &pic,
                    &w, &h);
        benchmark::DoNotOptimize(pic);
        // The decoder hands over a new buffer on each pass, so it is released here, and the
        // allocation is part of the time.
        R_StaticFree(pic);
    }
    SetBytes(state);
}
BENCHMARK(BM_TGA_Engine);

void BM_TGA_Stb(benchmark::State& state) {
    const std::string& f = TgaFile();
    for (auto _ : state) {
        int w, h, n;
        // Asking for 4 channels makes stb return RGBA whatever the file holds; n receives the
        // file's own channel count.
        stbi_uc* pic = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(f.data()),
                                             static_cast<int>(f.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pic);
        stbi_image_free(pic);
    }
    SetBytes(state);
}
BENCHMARK(BM_TGA_Stb);

// ---- JPEG ---------------------------------------------------------------------

void BM_JPEG_Engine(benchmark::State& state) {
    const std::string& f = JpegFile();
    for (auto _ : state) {
        byte* pic;
        int w, h;
        R_DecodeJPG("bench.jpg", reinterpret_cast<const byte*>(f.data()), static_cast<int>(f.size()), &pic,
                    &w, &h);
        benchmark::DoNotOptimize(pic);
        R_StaticFree(pic);
    }
    SetBytes(state);
}
BENCHMARK(BM_JPEG_Engine);

void BM_JPEG_Libjpeg(benchmark::State& state) {
    const std::string& f = JpegFile();
    // One buffer serves all passes, so this baseline times no output allocation, unlike the two
    // decoders that return their own.
    std::vector<byte> pic(static_cast<size_t>(SIZE) * SIZE * 4);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        // The error manager has to be in place before jpeg_create_decompress, which already
        // reports through it. The standard one ends the process on a fatal error.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(f.data()), f.size());
        jpeg_read_header(&cinfo, TRUE);
        // Has to sit between the header, which sets the default output format, and the start,
        // which fixes it. RGBA makes a row 4096 bytes, matching the buffer.
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the
        // next row.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW r = &pic[static_cast<size_t>(cinfo.output_scanline) * SIZE * 4];
            jpeg_read_scanlines(&cinfo, &r, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(pic.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_JPEG_Libjpeg);

void BM_JPEG_Stb(benchmark::State& state) {
    const std::string& f = JpegFile();
    for (auto _ : state) {
        int w, h, n;
        stbi_uc* pic = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(f.data()),
                                             static_cast<int>(f.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pic);
        stbi_image_free(pic);
    }
    SetBytes(state);
}
BENCHMARK(BM_JPEG_Stb);

// ---- mips ---------------------------------------------------------------------

void BM_Mip_Engine(benchmark::State& state) {
    for (auto _ : state) {
        byte* mip = R_MipMap(Pixels().data(), SIZE, SIZE);
        benchmark::DoNotOptimize(mip);
        R_StaticFree(mip);
    }
    SetBytes(state);
}
BENCHMARK(BM_Mip_Engine);

void BM_Mip_StbResize(benchmark::State& state) {
    std::vector<byte> out(static_cast<size_t>(SIZE / 2) * (SIZE / 2) * 4);
    for (auto _ : state) {
        // A stride of 0 tells stb the rows are tightly packed.
        stbir_resize_uint8(Pixels().data(), SIZE, SIZE, 0, out.data(), SIZE / 2, SIZE / 2, 0, 4);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_Mip_StbResize);

void BM_MipGamma_Engine(benchmark::State& state) {
    for (auto _ : state) {
        byte* mip = R_MipMapWithGamma(Pixels().data(), SIZE, SIZE);
        benchmark::DoNotOptimize(mip);
        R_StaticFree(mip);
    }
    SetBytes(state);
}
BENCHMARK(BM_MipGamma_Engine);

void BM_MipGamma_StbResizeSrgb(benchmark::State& state) {
    std::vector<byte> out(static_cast<size_t>(SIZE / 2) * (SIZE / 2) * 4);
    for (auto _ : state) {
        // With no alpha channel named, all four channels go through the sRGB curve and colours are
        // not weighted by alpha.
        stbir_resize_uint8_srgb(Pixels().data(), SIZE, SIZE, 0, out.data(), SIZE / 2, SIZE / 2, 0, 4,
                                STBIR_ALPHA_CHANNEL_NONE, 0);
        benchmark::DoNotOptimize(out.data());
    }
    SetBytes(state);
}
BENCHMARK(BM_MipGamma_StbResizeSrgb);

// ---- RoQ ----------------------------------------------------------------------

// 512 x 512 frames that mix every kind of cell: painted 8x8 cells, motion
// blocks, skipped cells and split cells with 4x4 and 2x2 entries.
std::string Video(int frames) {
    koRoqWriter w(30);
    w.QuadInfo(512, 512);
    std::vector<std::array<int, 6>> e2;
    std::vector<std::array<int, 4>> e4;
    // Both codebooks get all 256 entries, so any byte is a valid index; the 4x4 entries wrap after
    // 255 to name four neighbouring 2x2 entries.
    for (int i = 0; i < 256; i++) {
        e2.push_back({i, 255 - i, i / 2, 128, (i * 7) & 255, (i * 13) & 255});
        e4.push_back({i, (i + 1) & 255, (i + 2) & 255, (i + 3) & 255});
    }
    w.Codebook(e2, e4);
    const int cells = 64 * 64;
    for (int f = 0; f < frames; f++) {
        koRoqCodeStream codes;
        for (int c = 0; c < cells; c++) {
            // A quarter of the 4096 cells falls to each kind, and adding f moves every cell to the
            // next kind on each frame.
            switch ((c + f) & 3) {
                case 0:
                    codes.Code(2);
                    codes.Byte(c + f);
                    break;
                case 1:
                    codes.Code(1);
                    // Adds 0 or 1 to each half of the byte without a carry: frame 1 gives 0x78,
                    // frame 16 gives 0x87 and frame 17 gives 0x88.
                    codes.Byte(0x77 + (f & 0x11));
                    break;
                case 2:
                    codes.Code(0);
                    break;
                default:
                    codes.Code(3);
                    // The split is followed by exactly one code for each of the four quarters: a
                    // 4x4 entry, four 2x2 entries, a motion block and a skip.
                    codes.Code(2);
                    codes.Byte(c);
                    codes.Code(3);
                    for (int k = 0; k < 4; k++)
                        codes.Byte(c + k);
                    codes.Code(1);
                    codes.Byte(0x88);
                    codes.Code(0);
                    break;
            }
        }
        w.Frame(codes);
    }
    w.Chunk(0x1020, 0, "");
    return w.data;
}

void BM_RoQ_Decode512(benchmark::State& state) {
    const int frames = 60;
    Services().files.files["video/bench.roq"] = Video(frames);
    koCinematic::InitCinematic();
    koCinematic* cin = koCinematic::Alloc();
    cin->InitFromFile("bench.roq", true);
    int64_t decoded = 0;
    for (auto _ : state) {
        // Each pass plays the whole video from its start, one new frame a
        // query: frame f is due once f + 1 frame times have passed.
        cin->ResetTime(0);
        for (int f = 0; f < frames; f++) {
            // Times are in milliseconds. The division rounds down, so 1 is added to pass the due
            // time: frame 1 is due at 66.67 and is asked for at 67, frame 59 at 2001.
            const cinematicFrame_t frame = cin->ImageForTime(f == 0 ? 0 : (f + 1) * 1000 / 30 + 1);
            benchmark::DoNotOptimize(frame.pixels);
        }
        decoded += frames;
    }
    state.SetItemsProcessed(decoded);
    // One pass is 60 frames, so the rate is given per frame beside the time per pass.
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    delete cin;
    koCinematic::ShutdownCinematic();
}
BENCHMARK(BM_RoQ_Decode512)->Unit(benchmark::kMillisecond);

}  // namespace
