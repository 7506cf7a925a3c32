// Dense solvers and the complex FFT beside Eigen's dynamic-size solvers and
// FFTW. Each iteration copies the input and factors and solves it, on both
// sides alike.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <Eigen/Dense>
#include <vector>

#include "library/math/Fft.h"
#include "library/math/MatX.h"
#include "library/math/Random.h"
#include "library/math/VecX.h"
#include "library/simd/Simd.h"

namespace {

// Its one instance is built during static initialization, so math tables and the SIMD processor
// are ready before any benchmark runs. The null test leaves a processor that is already set alone.
struct denseBenchStart_t {
    denseBenchStart_t() {
        koMath::Init();
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
    }
};
const denseBenchStart_t denseBenchStart;

// Symmetric positive definite: B B^T + n I.
void MakeSystem(koMatX& a, koVecX& b, int n) {
    // The fixed seeds 7 and 8 give the same system for a given n on every call, so the library and
    // Eigen variants solve identical problems.
    koMatX m;
    m.Random(n, n, 7, -1.0f, 1.0f);
    a.SetSize(n, n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // Entry (i, j) is the dot product of rows i and j of m, plus n on the diagonal. B B^T
            // has no negative eigenvalue, so adding n keeps them all at about n or more, which the
            // Cholesky factorization relies on. The sum is kept in double and rounded to float
            // once.
            double sum = i == j ? n : 0.0;
            for (int k = 0; k < n; k++) {
                sum += static_cast<double>(m[i][k]) * m[j][k];
            }
            a[i][j] = static_cast<float>(sum);
        }
    }
    b.Random(n, 8, -1.0f, 1.0f);
}

// Copies element by element through (i, j), so the different storage orders of the two libraries
// do not matter.
void MakeEigenSystem(Eigen::MatrixXf& ea, Eigen::VectorXf& eb, int n) {
    koMatX a;
    koVecX b;
    MakeSystem(a, b, n);
    ea.resize(n, n);
    eb.resize(n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            ea(i, j) = a[i][j];
        }
        eb(i) = b[i];
    }
}

void BM_LU(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    koMatX a, work;
    koVecX b, x(n);
    MakeSystem(a, b, n);
    // LU_Factor records its row exchanges here and LU_Solve needs them to reorder b, so the same
    // array must go to both, with one entry per row.
    std::vector<int> index(static_cast<size_t>(n));
    for (auto _ : state) {
        // The factorization overwrites its matrix, so each iteration starts again from a; without
        // the copy the second pass would factor the factors.
        work = a;
        work.LU_Factor(index.data());
        work.LU_Solve(x, b, index.data());
        benchmark::DoNotOptimize(x.ToFloatPtr());
    }
}

void BM_EigenLU(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXf a;
    Eigen::VectorXf b, x;
    MakeEigenSystem(a, b, n);
    // Passing n allocates the solver's storage up front, and compute then copies a into it, which
    // matches the explicit copy in BM_LU.
    Eigen::PartialPivLU<Eigen::MatrixXf> lu(n);
    for (auto _ : state) {
        lu.compute(a);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_Cholesky(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    koMatX a, work;
    koVecX b, x(n);
    MakeSystem(a, b, n);
    for (auto _ : state) {
        work = a;
        // No index array is passed here, unlike LU: a positive definite matrix can be factored
        // without row exchanges. The solve reads the factor left in work, so it must come second.
        work.Cholesky_Factor();
        work.Cholesky_Solve(x, b);
        benchmark::DoNotOptimize(x.ToFloatPtr());
    }
}

void BM_EigenCholesky(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXf a;
    Eigen::VectorXf b, x;
    MakeEigenSystem(a, b, n);
    // LLT reads only the lower triangle by default, which is enough because MakeSystem produces a
    // symmetric matrix.
    Eigen::LLT<Eigen::MatrixXf> llt(n);
    for (auto _ : state) {
        llt.compute(a);
        x = llt.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_LDLT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    koMatX a, work;
    koVecX b, x(n);
    MakeSystem(a, b, n);
    for (auto _ : state) {
        work = a;
        // Factors in place like the Cholesky variant, but keeps the diagonal as a separate factor,
        // so no square roots are needed.
        work.LDLT_Factor();
        work.LDLT_Solve(x, b);
        benchmark::DoNotOptimize(x.ToFloatPtr());
    }
}

void BM_EigenLDLT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXf a;
    Eigen::VectorXf b, x;
    MakeEigenSystem(a, b, n);
    // Eigen's LDLT does pivot, picking the largest remaining diagonal entry, so its time includes
    // searching and swapping.
    Eigen::LDLT<Eigen::MatrixXf> ldlt(n);
    for (auto _ : state) {
        ldlt.compute(a);
        x = ldlt.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}

void BM_SVD(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    koMatX a, work, v;
    koVecX b, w;
    MakeSystem(a, b, n);
    for (auto _ : state) {
        work = a;
        // Only the factorization is timed, with no solve after it. The left vectors replace the
        // matrix in work, while w and v receive the singular values and right vectors.
        work.SVD_Factor(w, v);
        benchmark::DoNotOptimize(w.ToFloatPtr());
    }
}

void BM_EigenSVD(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Eigen::MatrixXf a;
    Eigen::VectorXf b;
    MakeEigenSystem(a, b, n);
    // Both thin factors are requested so that Eigen computes U and V as well as the singular
    // values. For a square matrix the thin and full forms have the same size.
    Eigen::JacobiSVD<Eigen::MatrixXf> svd(n, n, Eigen::ComputeThinU | Eigen::ComputeThinV);
    for (auto _ : state) {
        svd.compute(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}

// The fixed seed makes each call with the same n return the same signal, so both transforms start
// from equal data.
std::vector<cpxFloat_t> FftInput(int n) {
    koRandom rnd(3);
    std::vector<cpxFloat_t> data(static_cast<size_t>(n));
    for (cpxFloat_t& c : data) {
        c.re = rnd.NextSignedFloat();
        c.im = rnd.NextSignedFloat();
    }
    return data;
}

void BM_FFT(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<cpxFloat_t> input = FftInput(n);
    std::vector<cpxFloat_t> data = input;
    for (auto _ : state) {
        // FFT1D works in place, so the input has to be restored before each run or the next one
        // would transform the previous output.
        data = input;
        koFFT::FFT1D(data.data(), n, 1);
        benchmark::DoNotOptimize(data.data());
    }
}

void BM_FFTW(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<cpxFloat_t> input = FftInput(n);
    fftwf_complex* in = fftwf_alloc_complex(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n));
    // FFTW_MEASURE runs trial transforms that overwrite in and out, so the plan must exist before
    // the input is filled in. FFTW_BACKWARD is +1, the same direction value that BM_FFT passes.
    fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    for (auto _ : state) {
        // The refill stands in for the copy in BM_FFT, so both sides pay for loading n complex
        // values in each iteration.
        for (int i = 0; i < n; i++) {
            in[i][0] = input[static_cast<size_t>(i)].re;
            in[i][1] = input[static_cast<size_t>(i)].im;
        }
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    // The plan refers to both arrays, so it goes first, and memory from fftwf_alloc_complex must
    // be released with fftwf_free.
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

}  // namespace

// Each solver and its Eigen counterpart must keep the same argument list, or their rows can no
// longer be compared.
BENCHMARK(BM_LU)->Arg(6)->Arg(12)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BM_EigenLU)->Arg(6)->Arg(12)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BM_Cholesky)->Arg(6)->Arg(12)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BM_EigenCholesky)->Arg(6)->Arg(12)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BM_LDLT)->Arg(6)->Arg(12)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BM_EigenLDLT)->Arg(6)->Arg(12)->Arg(32)->Arg(64)->Arg(256);
BENCHMARK(BM_SVD)->Arg(32);
BENCHMARK(BM_EigenSVD)->Arg(32);
BENCHMARK(BM_FFT)->Arg(1024);
BENCHMARK(BM_FFTW)->Arg(1024);
