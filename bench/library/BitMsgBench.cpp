/*
 * Measures how fast the bit message packs and unpacks ten million fields of mixed widths, with a
 * plain memcpy of the same number of bytes as the upper bound. Field i takes its width from a
 * repeating table of eight, and writer and reader must walk that table in the same order, because
 * the message is read back by width alone. Values and buffers are prepared before the timed loops,
 * which only rewind and go through the fields again.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "library/BitMsg.h"

namespace {

constexpr int FIELDS = 10000000;
// A mix of the widths network messages use; fields are truncated to them.
constexpr int WIDTHS[8] = {1, 3, 5, 8, 13, 16, 24, 32};

// Eight fields take 102 bits, so ten million take 127,500,000 bits, or 15,937,500 bytes; adding 7
// rounds a partial byte up.
int TotalBytes() {
    long long bits = 0;
    for (int i = 0; i < FIELDS; i++) {
        bits += WIDTHS[i & 7];
    }
    return static_cast<int>((bits + 7) / 8);
}

std::vector<int>& Values() {
    static std::vector<int> values;
    if (values.empty()) {
        values.resize(FIELDS);
        unsigned int seed = 7;
        for (int i = 0; i < FIELDS; i++) {
            seed = seed * 1664525u + 1013904223u;
            const int w = WIDTHS[i & 7];
            // Shifting a 32-bit one by 32 is undefined, so full-width fields take the seed as it
            // is. A width of 5 masks with 31.
            values[i] = static_cast<int>(w == 32 ? seed : seed & ((1u << w) - 1));
        }
    }
    return values;
}

void BM_BitMsg_Write(benchmark::State& state) {
    const std::vector<int>& values = Values();
    // Sized for the fields packed back to back, with no room to spare.
    std::vector<byte> buffer(static_cast<size_t>(TotalBytes()));
    koBitMsg msg;
    msg.Init(buffer.data(), static_cast<int>(buffer.size()));
    for (auto _ : state) {
        msg.RewindWrite();
        for (int i = 0; i < FIELDS; i++) {
            msg.WriteBits(values[i], WIDTHS[i & 7]);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes());
    // This counter kind multiplies by the iteration count itself, so it is given the fields of one
    // pass.
    state.counters["fields/s"] =
        benchmark::Counter(static_cast<double>(FIELDS), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BitMsg_Read(benchmark::State& state) {
    const std::vector<int>& values = Values();
    std::vector<byte> buffer(static_cast<size_t>(TotalBytes()));
    koBitMsg msg;
    msg.Init(buffer.data(), static_cast<int>(buffer.size()));
    // The message is filled once, untimed, and each pass then rereads it from the start.
    for (int i = 0; i < FIELDS; i++) {
        msg.WriteBits(values[i], WIDTHS[i & 7]);
    }
    for (auto _ : state) {
        msg.RewindRead();
        int sum = 0;
        for (int i = 0; i < FIELDS; i++) {
            sum += msg.ReadBits(WIDTHS[i & 7]);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes());
    state.counters["fields/s"] =
        benchmark::Counter(static_cast<double>(FIELDS), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Memcpy_SameBytes(benchmark::State& state) {
    // Both buffers are written when constructed, so first-touch page faults fall outside the loop.
    std::vector<byte> src(static_cast<size_t>(TotalBytes()), 1);
    std::vector<byte> dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * TotalBytes());
}

}  // namespace

BENCHMARK(BM_BitMsg_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BitMsg_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy_SameBytes)->Unit(benchmark::kMillisecond);
