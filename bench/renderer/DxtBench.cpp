// DXT encoding: megapixels per second of the fast encoders and picture
// quality (PSNR of the decoded image against the source) of the fast and the
// high-quality encoders, with stb_dxt on the same procedural images. Quality
// figures are reported as counters; every stream is decoded by the engine's
// decoder.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <random>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#include <stb_dxt.h>

#include "renderer/compression/DxtDecoder.h"
#include "renderer/compression/DxtEncoder.h"

namespace {

using bytes = std::vector<byte>;

// 0: smooth gradients and waves; 1: detailed, with hard edges and noise.
const bytes& Image(int kind, int size) {
    static bytes images[2][2];
    bytes& img = images[kind][size == 256 ? 1 : 0];
    if (img.empty()) {
        img.resize(static_cast<size_t>(size) * size * 4);
        std::mt19937 rng(static_cast<unsigned>(kind * 7 + size));
        for (int y = 0; y < size; y++) {
            for (int x = 0; x < size; x++) {
                byte* p = &img[(static_cast<size_t>(y) * size + x) * 4];
                const float fx = x * 256.0f / size;
                const float fy = y * 256.0f / size;
                float r = 128 + 100 * std::sin(fx / 23.0f) * std::cos(fy / 31.0f);
                float g = fy * 0.9f + 10;
                float b = (fx + fy) * 0.45f;
                float a = 255 - std::sqrt((fx - 128) * (fx - 128) + (fy - 128) * (fy - 128));
                if (kind == 1) {
                    const bool cell = ((x / 12) + (y / 9)) % 2 == 0;
                    r = cell ? r : 255 - r;
                    g += static_cast<float>(rng() % 40) - 20;
                    b = cell ? b * 0.3f : b;
                    a = ((x / 5) % 3 == 0) ? 40 : a;
                }
                auto clamp = [](float v) { return static_cast<byte>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
                p[0] = clamp(r);
                p[1] = clamp(g);
                p[2] = clamp(b);
                p[3] = clamp(a);
            }
        }
    }
    return img;
}

void StbCompress(const byte* src, byte* dst, int size, bool alpha) {
    byte block[64];
    for (int y = 0; y < size; y += 4) {
        for (int x = 0; x < size; x += 4) {
            for (int r = 0; r < 4; r++) {
                memcpy(block + r * 16, src + (static_cast<size_t>(y + r) * size + x) * 4, 16);
            }
            stb_compress_dxt_block(dst, block, alpha ? 1 : 0, STB_DXT_NORMAL);
            dst += alpha ? 16 : 8;
        }
    }
}

double Psnr(const bytes& source, const bytes& packed, int size, bool alpha) {
    bytes decoded(source.size());
    koDxtDecoder d;
    if (alpha) {
        d.DecompressImageDXT5(packed.data(), decoded.data(), size, size);
    } else {
        d.DecompressImageDXT1(packed.data(), decoded.data(), size, size);
    }
    const int channels = alpha ? 4 : 3;
    double sum = 0;
    for (size_t i = 0; i < source.size(); i++) {
        if (static_cast<int>(i % 4) < channels) {
            const double e = static_cast<double>(source[i]) - decoded[i];
            sum += e * e;
        }
    }
    const double mse = sum / (source.size() / 4 * channels);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

enum encoder_t { ENGINE_FAST, ENGINE_HQ, STB };

void Encode(encoder_t which, const bytes& src, bytes& out, int size, bool alpha) {
    koDxtEncoder e;
    e.srcPadding = e.dstPadding = 0;
    switch (which) {
        case ENGINE_FAST:
            if (alpha) {
                e.CompressImageDXT5Fast_Generic(src.data(), out.data(), size, size);
            } else {
                e.CompressImageDXT1Fast_Generic(src.data(), out.data(), size, size);
            }
            break;
        case ENGINE_HQ:
            if (alpha) {
                e.CompressImageDXT5HQ(src.data(), out.data(), size, size);
            } else {
                e.CompressImageDXT1HQ(src.data(), out.data(), size, size);
            }
            break;
        case STB:
            StbCompress(src.data(), out.data(), size, alpha);
            break;
    }
}

// Args: image kind, DXT5 (1) or DXT1 (0).
template <encoder_t which>
void BM_Encode(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool alpha = state.range(1) != 0;
    const int size = 256;
    const bytes& src = Image(kind, size);
    bytes out(static_cast<size_t>(size) * size / (alpha ? 1 : 2));
    for (auto _ : state) {
        Encode(which, src, out, size, alpha);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(size) * size * state.iterations() / 1e6,
                                                  benchmark::Counter::kIsRate);
    state.counters["PSNR"] = Psnr(src, out, size, alpha);
}

// The quality of the three encoders on the same images, side by side, so
// the high-quality encoder can be compared with both; the exhaustive search
// takes up to tens of milliseconds a block, so the images are 32 x 32.
void BM_Quality(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool alpha = state.range(1) != 0;
    const int size = 32;
    const bytes& src = Image(kind, size);
    bytes out(static_cast<size_t>(size) * size / (alpha ? 1 : 2));
    double psnr[3] = {};
    for (auto _ : state) {
        for (int w = 0; w < 3; w++) {
            Encode(static_cast<encoder_t>(w), src, out, size, alpha);
            psnr[w] = Psnr(src, out, size, alpha);
        }
    }
    state.counters["fast"] = psnr[ENGINE_FAST];
    state.counters["hq"] = psnr[ENGINE_HQ];
    state.counters["stb"] = psnr[STB];
    state.counters["hq/stb"] = psnr[ENGINE_HQ] / psnr[STB];
}

// Squared error of a decoded block against its source.
int BlockError(const byte* source, const byte* packed, bool alpha) {
    byte decoded[64];
    koDxtDecoder d;
    if (alpha) {
        d.DecompressImageDXT5(packed, decoded, 4, 4);
    } else {
        d.DecompressImageDXT1(packed, decoded, 4, 4);
    }
    int e = 0;
    for (int i = 0; i < 64; i++) {
        if (alpha || i % 4 != 3) {
            e += (source[i] - decoded[i]) * (source[i] - decoded[i]);
        }
    }
    return e;
}

// The high-quality encoders against the fast ones on random blocks (the
// second argument, 10^4 by default) whose spread cycles up to the third
// argument: "worse" counts the blocks where the high-quality error exceeds
// the fast one (expected 0). Wide spreads make the exhaustive search slow,
// so the smoke run (TW_BENCH_SMOKE set) only tries a hundred blocks.
void BM_HQNotWorseThanFast(benchmark::State& state) {
    const bool alpha = state.range(0) != 0;
    const int count = std::getenv("TW_BENCH_SMOKE") != nullptr ? 100 : static_cast<int>(state.range(1));
    const int maxSpread = static_cast<int>(state.range(2));
    int worse = 0;
    for (auto _ : state) {
        std::mt19937 rng(2026);
        worse = 0;
        koDxtEncoder e;
        e.srcPadding = e.dstPadding = 0;
        for (int n = 0; n < count; n++) {
            byte block[64];
            int base[4];
            for (int& v : base) {
                v = static_cast<int>(rng() % 256);
            }
            const int spread = 1 + n % maxSpread;
            for (int i = 0; i < 64; i++) {
                const int v = base[i % 4] + static_cast<int>(rng() % spread) - spread / 2;
                block[i] = static_cast<byte>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            byte fast[16];
            byte hq[16];
            if (alpha) {
                e.CompressImageDXT5Fast_Generic(block, fast, 4, 4);
                e.CompressImageDXT5HQ(block, hq, 4, 4);
            } else {
                e.CompressImageDXT1Fast_Generic(block, fast, 4, 4);
                e.CompressImageDXT1HQ(block, hq, 4, 4);
            }
            worse += BlockError(block, hq, alpha) > BlockError(block, fast, alpha);
        }
    }
    state.counters["worse"] = worse;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Encode, ENGINE_FAST)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"detailed", "dxt5"});
BENCHMARK_TEMPLATE(BM_Encode, STB)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"detailed", "dxt5"});
BENCHMARK(BM_Quality)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"detailed", "dxt5"})->Iterations(1);
BENCHMARK(BM_HQNotWorseThanFast)
    ->Args({0, 10000, 32})
    ->Args({1, 10000, 32})
    ->ArgNames({"dxt5", "blocks", "spread"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
