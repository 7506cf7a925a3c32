// The table-seeded square roots against the C++ library, with the largest
// relative error of each over the same inputs as a counter.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "library/math/Math.h"
#include "library/math/Matrix.h"
#include "library/math/Random.h"

namespace {

const std::vector<float>& Inputs() {
    // The initializer runs once, on first use, and calls koMath::Init before anything else. Run
    // fetches these inputs before it calls a root function, so the tables are ready by then.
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

// Returns the worst |f(x) - exact| / exact, with the reference computed in double so that its own
// rounding is negligible beside a float's. All inputs are positive, so the division is always
// defined.
template <typename F>
double LargestRelativeError(F f, bool inverse) {
    double worst = 0.0;
    // Every seed-table slot at a spread of exponents, plus the random inputs.
    for (int e = -60; e <= 60; e += 3) {
        // The low 8 bits of slot choose the mantissa step and bit 8 adds one to the exponent, so
        // both even and odd exponents are covered. With e = -60, slot 300 gives 1 + 44/256 =
        // 1.171875 scaled by 2^-59.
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

// Times f over the shared inputs, then measures its error after the loop, where it costs no
// benchmark time. The inverse flag only selects the reference value and must match what f
// computes.
template <typename F>
void Run(benchmark::State& state, F f, bool inverse) {
    const std::vector<float>& in = Inputs();
    for (auto _ : state) {
        float sum = 0.0f;
        for (float x : in) {
            // Summing the results makes each call count, so none can be removed as unused.
            sum += f(x);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
    state.counters["max_rel_err"] = LargestRelativeError(f, inverse);
}

void BM_koMath_InvSqrt(benchmark::State& state) {
    // Passing a lambda gives Run its own instantiation per function, so the call can be inlined
    // and no function pointer is timed.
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

// Inverses of well-conditioned matrices, exact (cofactor) and fast (block) forms.
template <typename M, bool fast>
void BM_Inverse(benchmark::State& state) {
    koRandom random(3);
    M m;
    // The count of floats in the matrix, from which the loop below finds the side length: 16
    // elements stop at size 4, 25 at size 5.
    const int n = m.GetDimension();
    int size = 1;
    while (size * size < n) size++;
    for (int i = 0; i < n; i++) m.ToFloatPtr()[i] = random.NextSignedFloat();
    // Index i * size + i walks the diagonal, which is 0, 4 and 8 for a 3x3 matrix. Adding size
    // there lets the diagonal outweigh the random entries and keeps the matrix away from singular.
    for (int i = 0; i < size; i++) m.ToFloatPtr()[i * size + i] += static_cast<float>(size);
    for (auto _ : state) {
        // Inversion happens in place, so each iteration works on a fresh copy. Otherwise
        // successive passes would alternate between the matrix and its inverse.
        M inv = m;
        benchmark::DoNotOptimize(fast ? inv.InverseFastSelf() : inv.InverseSelf());
        benchmark::DoNotOptimize(inv);
    }
}

BENCHMARK(BM_koMath_InvSqrt);
BENCHMARK(BM_std_InvSqrt);
BENCHMARK(BM_koMath_Sqrt);
BENCHMARK(BM_std_Sqrt);
BENCHMARK(BM_koMath_RSqrt);
// The second argument selects the method: false runs InverseSelf and true runs InverseFastSelf.
BENCHMARK_TEMPLATE(BM_Inverse, koMat3, false);
BENCHMARK_TEMPLATE(BM_Inverse, koMat4, false);
BENCHMARK_TEMPLATE(BM_Inverse, koMat4, true);
BENCHMARK_TEMPLATE(BM_Inverse, koMat5, false);
BENCHMARK_TEMPLATE(BM_Inverse, koMat5, true);
BENCHMARK_TEMPLATE(BM_Inverse, koMat6, false);
BENCHMARK_TEMPLATE(BM_Inverse, koMat6, true);

}  // namespace
