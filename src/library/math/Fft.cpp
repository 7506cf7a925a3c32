#include "library/math/Fft.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "library/math/MatX_Local.h"
#include "library/math/Math.h"

// Each pass takes its twiddle factors from a table filled by the same
// recurrence as ever, so that the butterflies of a group can run side by
// side; every output element still sees exactly the same double-precision
// operations in the same order, only several at once.

namespace {

// t = w * e[j] in double, rounded to float per component; e[j] = e[i] - t,
// e[i] = e[i] + t in single precision.
inline void Butterfly(cpxFloat_t& ei, cpxFloat_t& ej, double wr, double wi) {
    const float tr = static_cast<float>(wr * ej.re - wi * ej.im);
    const float ti = static_cast<float>(wi * ej.re + wr * ej.im);
    ej.re = ei.re - tr;
    ej.im = ei.im - ti;
    ei.re = ei.re + tr;
    ei.im = ei.im + ti;
}

// Two butterflies on contiguous elements i, i + 1 and j, j + 1, two doubles
// per register: the SSE2 form every x86-64 processor runs.
inline void Butterfly2(float* pi, float* pj, const double* wr, const double* wi) {
    const __m128 ej = _mm_loadu_ps(pj);                                    // re0 im0 re1 im1
    const __m128 split = _mm_shuffle_ps(ej, ej, _MM_SHUFFLE(3, 1, 2, 0));  // re0 re1 im0 im1
    const __m128d re = _mm_cvtps_pd(split);
    const __m128d im = _mm_cvtps_pd(_mm_movehl_ps(split, split));
    const __m128d r = _mm_loadu_pd(wr);
    const __m128d s = _mm_loadu_pd(wi);
    const __m128d tr = _mm_sub_pd(_mm_mul_pd(r, re), _mm_mul_pd(s, im));
    const __m128d ti = _mm_add_pd(_mm_mul_pd(s, re), _mm_mul_pd(r, im));
    const __m128 t = _mm_unpacklo_ps(_mm_cvtpd_ps(tr), _mm_cvtpd_ps(ti));  // tr0 ti0 tr1 ti1
    const __m128 ei = _mm_loadu_ps(pi);
    _mm_storeu_ps(pj, _mm_sub_ps(ei, t));
    _mm_storeu_ps(pi, _mm_add_ps(ei, t));
}

// A whole pass with four butterflies at a time in 256-bit doubles, where the
// processor has them; no fused multiply-add, so the roundings stay those of
// the scalar form. mmax is at least 4.
__attribute__((target("avx2"))) void PassAvx2(float* f, int n, int mmax, const double* wr, const double* wi) {
    for (int g = 0; g < n; g += 2 * mmax) {
        float* pi = f + 2 * g;
        float* pj = pi + 2 * mmax;
        for (int m = 0; m < mmax; m += 4) {
            const __m256 ej = _mm256_loadu_ps(pj + 2 * m);  // re0 im0 re1 im1 | re2 im2 re3 im3
            // re0 re1 im0 im1 | re2 re3 im2 im3, then re0 re1 re2 re3 | im0 im1 im2 im3.
            const __m256 split = _mm256_permute_ps(ej, _MM_SHUFFLE(3, 1, 2, 0));
            const __m256 p =
                _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(split), _MM_SHUFFLE(3, 1, 2, 0)));
            const __m256d re = _mm256_cvtps_pd(_mm256_castps256_ps128(p));
            const __m256d im = _mm256_cvtps_pd(_mm256_extractf128_ps(p, 1));
            const __m256d r = _mm256_loadu_pd(wr + m);
            const __m256d s = _mm256_loadu_pd(wi + m);
            const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(r, re), _mm256_mul_pd(s, im));
            const __m256d ti = _mm256_add_pd(_mm256_mul_pd(s, re), _mm256_mul_pd(r, im));
            const __m128 trf = _mm256_cvtpd_ps(tr);
            const __m128 tif = _mm256_cvtpd_ps(ti);
            const __m256 t = _mm256_set_m128(_mm_unpackhi_ps(trf, tif), _mm_unpacklo_ps(trf, tif));
            const __m256 ei = _mm256_loadu_ps(pi + 2 * m);
            _mm256_storeu_ps(pj + 2 * m, _mm256_sub_ps(ei, t));
            _mm256_storeu_ps(pi + 2 * m, _mm256_add_ps(ei, t));
        }
    }
}

// The pass with mmax 2: two groups per step, the pairs of each group taken
// from the halves of two 256-bit loads.
__attribute__((target("avx2"))) void SecondPassAvx2(float* f, int n, const double* wr, const double* wi) {
    const __m256d r = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(wr));
    const __m256d s = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(wi));
    for (int g = 0; g < n; g += 8) {
        float* p = f + 2 * g;
        const __m256 a = _mm256_loadu_ps(p);      // i0 i1 | j0 j1 of group g
        const __m256 b = _mm256_loadu_ps(p + 8);  // the same of group g + 4
        const __m256 ei = _mm256_permute2f128_ps(a, b, 0x20);
        const __m256 ej = _mm256_permute2f128_ps(a, b, 0x31);
        const __m256 split = _mm256_permute_ps(ej, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256 q =
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(split), _MM_SHUFFLE(3, 1, 2, 0)));
        const __m256d re = _mm256_cvtps_pd(_mm256_castps256_ps128(q));
        const __m256d im = _mm256_cvtps_pd(_mm256_extractf128_ps(q, 1));
        const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(r, re), _mm256_mul_pd(s, im));
        const __m256d ti = _mm256_add_pd(_mm256_mul_pd(s, re), _mm256_mul_pd(r, im));
        const __m128 trf = _mm256_cvtpd_ps(tr);
        const __m128 tif = _mm256_cvtpd_ps(ti);
        const __m256 t = _mm256_set_m128(_mm_unpackhi_ps(trf, tif), _mm_unpacklo_ps(trf, tif));
        const __m256 newJ = _mm256_sub_ps(ei, t);
        const __m256 newI = _mm256_add_ps(ei, t);
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(newI, newJ, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(newI, newJ, 0x31));
    }
}

// A whole pass two butterflies at a time; mmax is at least 2.
void PassSse2(float* f, int n, int mmax, const double* wr, const double* wi) {
    for (int g = 0; g < n; g += 2 * mmax) {
        float* pi = f + 2 * g;
        float* pj = pi + 2 * mmax;
        for (int m = 0; m < mmax; m += 2) {
            Butterfly2(pi + 2 * m, pj + 2 * m, wr + m, wi + m);
        }
    }
}

// The first pass over pairs of neighbours, reading them from their
// bit-reversed places in src, so that the permutation costs no pass of its
// own. n is a power of two, at least 4.
void FirstPassReversed(const cpxFloat_t* src, float* f, int n, double wr, double wi) {
    const __m128d r = _mm_set1_pd(wr);
    const __m128d s = _mm_set1_pd(wi);
    const int half = n / 2;
    // Pair g of the permuted array is src[rev(2g)], src[rev(2g) + n / 2];
    // rev(2g) steps through the reversed counter of bits - 1 bits.
    int rg = 0;
    for (int g = 0; g < half; g += 2) {
        // Pairs g and g + 1: ei = (a, c), ej = (b, d).
        const int rg1 = rg ^ (half - (half >> (__builtin_ctz(g + 1) + 1)));
        const __m128 a = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src + rg)));
        const __m128 b = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src + rg + half)));
        const __m128 c = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src + rg1)));
        const __m128 d = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(src + rg1 + half)));
        const __m128 ei = _mm_movelh_ps(a, c);
        const __m128 ej = _mm_movelh_ps(b, d);
        const __m128 split = _mm_shuffle_ps(ej, ej, _MM_SHUFFLE(3, 1, 2, 0));
        const __m128d re = _mm_cvtps_pd(split);
        const __m128d im = _mm_cvtps_pd(_mm_movehl_ps(split, split));
        const __m128d tr = _mm_sub_pd(_mm_mul_pd(r, re), _mm_mul_pd(s, im));
        const __m128d ti = _mm_add_pd(_mm_mul_pd(s, re), _mm_mul_pd(r, im));
        const __m128 t = _mm_unpacklo_ps(_mm_cvtpd_ps(tr), _mm_cvtpd_ps(ti));
        const __m128 newJ = _mm_sub_ps(ei, t);
        const __m128 newI = _mm_add_ps(ei, t);
        _mm_storeu_ps(f + 4 * g, _mm_movelh_ps(newI, newJ));
        _mm_storeu_ps(f + 4 * g + 4, _mm_movehl_ps(newJ, newI));
        rg = rg1 ^ (half - (half >> (__builtin_ctz(g + 2) + 1)));
    }
}

// The twiddles of one pass by the recurrence, for m = 0 .. mmax - 1.
void PassTwiddles(int direction, int mmax, double* wrs, double* wis) {
    const double theta = static_cast<double>(direction) * static_cast<double>(koMath::PI) / mmax;
    const double wtemp = std::sin(static_cast<float>(0.5 * theta));
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(static_cast<float>(theta));
    double wr = 1.0;
    double wi = 0.0;
    for (int m = 0; m < mmax; m++) {
        wrs[m] = wr;
        wis[m] = wi;
        const double oldWr = wr;
        wr = wr * wpr - wi * wpi + wr;
        wi = wi + (oldWr * wpi + wpr * wi);
    }
}

// The recurrence is one long chain of dependent double operations, slower
// than the butterflies it feeds, and its values depend only on the pass and
// the direction: the passes of transforms up to 1024 points are made once.
constexpr int CACHED_MMAX = 512;

struct twiddleCache_t {
    // Pass mmax at [mmax, 2 * mmax); index 0 for direction -1, 1 for +1.
    double wr[2][2 * CACHED_MMAX];
    double wi[2][2 * CACHED_MMAX];
};

twiddleCache_t twiddleCache;

bool FillTwiddleCache() {
    for (int d = 0; d < 2; d++) {
        for (int mmax = 1; mmax <= CACHED_MMAX; mmax *= 2) {
            PassTwiddles(d == 0 ? -1 : 1, mmax, twiddleCache.wr[d] + mmax, twiddleCache.wi[d] + mmax);
        }
    }
    return true;
}

// Filled once, under the guard of a local static, whichever thread comes first.
const twiddleCache_t& TwiddleCache() {
    static const bool filled = FillTwiddleCache();
    (void)filled;
    return twiddleCache;
}

bool CpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
const bool fftHasAvx2 = CpuHasAvx2();

}  // namespace

void koFFT::FFT1D(cpxFloat_t* data, int n, int direction, int stride) {
    if (n < 1) {
        return;
    }
    auto at = [data, stride](int k) -> cpxFloat_t& { return data[static_cast<ptrdiff_t>(k) * stride]; };
    const bool powerOfTwo = (n & (n - 1)) == 0;
    // Contiguous runs of a power-of-two length go side by side; the rest
    // take the element-at-a-time form.
    const bool wide = powerOfTwo && stride == 1 && n >= 4;

    if (wide) {
        // The permutation is folded into the first pass below.
    } else if (powerOfTwo) {
        // The reversed counter: adding one to i flips its lowest set bit and
        // the ones below it, that is the highest bits of the reversed index.
        int j = 0;
        for (int i = 0; i < n - 1; i++) {
            if (i < j) {
                const cpxFloat_t t = at(i);
                at(i) = at(j);
                at(j) = t;
            }
            j ^= n - (n >> (__builtin_ctz(i + 1) + 1));
        }
    } else {
        int j = 0;
        for (int i = 0; i < n; i++) {
            if (i < j) {
                const cpxFloat_t t = at(i);
                at(i) = at(j);
                at(j) = t;
            }
            int m = n / 2;
            while (m >= 1 && j >= m) {
                j -= m;
                m /= 2;
            }
            j += m;
        }
    }
    if (n == 1) {
        return;
    }

    // Twiddle factors by the trigonometric recurrence: two sines per pass,
    // one rotation per group, kept in a table for the pass.
    const int tableSize = powerOfTwo ? n / 2 : n;
    koDenseScratch<double, 512> wrTable(tableSize);
    koDenseScratch<double, 512> wiTable(tableSize);
    const bool cached = direction == 1 || direction == -1;
    const twiddleCache_t* cache = cached ? &TwiddleCache() : nullptr;
    koDenseScratch<double, 1024> original(wide ? n : 0);
    float* f = &data[0].re;
    for (int mmax = 1; mmax < n; mmax *= 2) {
        const double* wrs;
        const double* wis;
        if (cached && mmax <= CACHED_MMAX) {
            wrs = cache->wr[direction > 0] + mmax;
            wis = cache->wi[direction > 0] + mmax;
        } else {
            PassTwiddles(direction, mmax, wrTable.Ptr(), wiTable.Ptr());
            wrs = wrTable.Ptr();
            wis = wiTable.Ptr();
        }
        if (!powerOfTwo) {
            // A pair whose second element would lie past the end is left out.
            for (int m = 0; m < mmax; m++) {
                for (int i = m; i + mmax < n; i += 2 * mmax) {
                    Butterfly(at(i), at(i + mmax), wrs[m], wis[m]);
                }
            }
        } else if (!wide) {
            for (int g = 0; g < n; g += 2 * mmax) {
                for (int m = 0; m < mmax; m++) {
                    Butterfly(at(g + m), at(g + m + mmax), wrs[m], wis[m]);
                }
            }
        } else if (mmax == 1) {
            std::memcpy(original.Ptr(), data, sizeof(cpxFloat_t) * static_cast<size_t>(n));
            FirstPassReversed(reinterpret_cast<const cpxFloat_t*>(original.Ptr()), f, n, wrs[0], wis[0]);
        } else if (mmax >= 4 && fftHasAvx2) {
            PassAvx2(f, n, mmax, wrs, wis);
        } else if (mmax == 2 && n >= 8 && fftHasAvx2) {
            SecondPassAvx2(f, n, wrs, wis);
        } else {
            PassSse2(f, n, mmax, wrs, wis);
        }
    }
}

void koFFT::FFT2D(cpxFloat_t* data, int n, int direction) {
    for (int r = 0; r < n; r++) {
        FFT1D(data + static_cast<ptrdiff_t>(r) * n, n, direction, 1);
    }
    for (int c = 0; c < n; c++) {
        FFT1D(data + c, n, direction, n);
    }
}

void koFFT::FFT3D(cpxFloat_t* data, int n, int direction) {
    const ptrdiff_t slice = static_cast<ptrdiff_t>(n) * n;
    for (int s = 0; s < n; s++) {
        FFT2D(data + s * slice, n, direction);
    }
    for (ptrdiff_t k = 0; k < slice; k++) {
        FFT1D(data + k, n, direction, static_cast<int>(slice));
    }
}
