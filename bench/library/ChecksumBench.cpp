/*
 * Times the engine's CRC32, MD5 and MD4 over generated bytes, with zlib's CRC32 and OpenSSL's MD5
 * run on the same input for comparison. Each benchmark takes its input size from its argument and
 * gets the bytes from a shared buffer, which is refilled only when the size changes. Results go
 * through DoNotOptimize so the hashing is not removed.
 */
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <vector>

#include "library/Checksum.h"

namespace {

std::vector<unsigned char>& Data(size_t size) {
    static std::vector<unsigned char> data;
    // The seed restarts at 1 on each refill, so a given size yields the same bytes. A call with
    // another size rewrites the buffer behind references handed out earlier.
    if (data.size() != size) {
        data.resize(size);
        unsigned int seed = 1;
        for (auto& b : data) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // cycles.
            b = static_cast<unsigned char>(seed >> 24);
        }
    }
    return data;
}

void BM_CRC32_Engine(benchmark::State& state) {
    const auto& data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(CRC32_BlockChecksum(data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CRC32_Zlib(benchmark::State& state) {
    const auto& data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5_Engine(benchmark::State& state) {
    const auto& data = Data(static_cast<size_t>(state.range(0)));
    unsigned char digest[16];
    for (auto _ : state) {
        // A fresh context per pass puts setup and finalisation in the measured time, as EVP_Digest
        // does in the OpenSSL case.
        MD5_CTX ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, data.data(), static_cast<unsigned int>(data.size()));
        // The context comes first here, the reverse of OpenSSL's own MD5_Final.
        MD5_Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD5_OpenSSL(benchmark::State& state) {
    const auto& data = Data(static_cast<size_t>(state.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Looked up once, so the loop times hashing and not the lookup.
    const EVP_MD* md5 = EVP_md5();
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &len, md5, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MD4_Engine(benchmark::State& state) {
    const auto& data = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(MD4_BlockChecksum(data.data(), static_cast<int>(data.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

// The 64-byte input shows the fixed cost per call, the 1 MiB input the sustained speed.
BENCHMARK(BM_CRC32_Engine)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_CRC32_Zlib)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_MD5_Engine)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_MD5_OpenSSL)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_MD4_Engine)->Arg(1 << 20);
