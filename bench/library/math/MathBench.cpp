// The table-seeded square roots against the C++ library, with the largest
// relative error of each over the same inputs as a counter.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "library/math/Math.h"
#include "library/math/Random.h"

namespace {

const std::vector<float>& Inputs() {
    static const std::vector<float> inputs = [] {
        koMath::Init();
        std::vector<float> v(4096);
        koRandom random(1);
        for (float& x : v) {
            // Spread over many exponents: 2^-20 .. 2^20.
            x = std::ldexp(1.0f + random.NextFloat(), random.NextInt(41) - 20);
        }
        return v;
    }();
    return inputs;
}

template <typename F>
double LargestRelativeError(F f, bool inverse) {
    double worst = 0.0;
    // Every seed-table slot at a spread of exponents, plus the random inputs.
    for (int e = -60; e <= 60; e += 3) {
        for (int slot = 0; slot < 512; slot++) {
            const float x = std::ldexp(1.0f + static_cast<float>(slot & 0xFF) / 256.0f, e + (slot >> 8));
            const double exact = inverse ? 1.0 / std::sqrt(static_cast<double>(x)) : std::sqrt(static_cast<double>(x));
            worst = std::max(worst, std::fabs(static_cast<double>(f(x)) - exact) / exact);
        }
    }
    for (float x : Inputs()) {
        const double exact = inverse ? 1.0 / std::sqrt(static_cast<double>(x)) : std::sqrt(static_cast<double>(x));
        worst = std::max(worst, std::fabs(static_cast<double>(f(x)) - exact) / exact);
    }
    return worst;
}

template <typename F>
void Run(benchmark::State& state, F f, bool inverse) {
    const std::vector<float>& in = Inputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : in) {
            sum += f(x);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
    state.counters["max_rel_err"] = LargestRelativeError(f, inverse);
}

void BM_koMath_InvSqrt(benchmark::State& state) {
    Run(state, [](float x) { return koMath::InvSqrt(x); }, true);
}
void BM_std_InvSqrt(benchmark::State& state) {
    Run(state, [](float x) { return 1.0f / std::sqrt(x); }, true);
}
void BM_koMath_Sqrt(benchmark::State& state) {
    Run(state, [](float x) { return koMath::Sqrt(x); }, false);
}
void BM_std_Sqrt(benchmark::State& state) {
    Run(state, [](float x) { return std::sqrt(x); }, false);
}
void BM_koMath_RSqrt(benchmark::State& state) {
    Run(state, [](float x) { return koMath::RSqrt(x); }, true);
}

BENCHMARK(BM_koMath_InvSqrt);
BENCHMARK(BM_std_InvSqrt);
BENCHMARK(BM_koMath_Sqrt);
BENCHMARK(BM_std_Sqrt);
BENCHMARK(BM_koMath_RSqrt);

}  // namespace
