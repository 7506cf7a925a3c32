#include "library/math/Fft.h"

#include <immintrin.h>

#include <cmath>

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

// Four at a time with 256-bit doubles, where the processor has them; no
// fused multiply-add, so the roundings stay those of the scalar form.
__attribute__((target("avx2"))) void Butterflies4Avx2(float* pi, float* pj, const double* wr,
                                                      const double* wi, int count) {
    int m = 0;
    for (; m + 4 <= count; m += 4) {
        const __m256 ej = _mm256_loadu_ps(pj + 2 * m);  // re0 im0 re1 im1 | re2 im2 re3 im3
        // re0 re1 im0 im1 | re2 re3 im2 im3, then re0 re1 re2 re3 and im0 im1 im2 im3.
        const __m256 split = _mm256_permute_ps(ej, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256d q = _mm256_castps_pd(split);
        const __m256d packed = _mm256_permute4x64_pd(q, _MM_SHUFFLE(3, 1, 2, 0));
        const __m256 p = _mm256_castpd_ps(packed);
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
    for (; m + 2 <= count; m += 2) {
        Butterfly2(pi + 2 * m, pj + 2 * m, wr + m, wi + m);
    }
}

void Butterflies(float* pi, float* pj, const double* wr, const double* wi, int count) {
    for (int m = 0; m + 2 <= count; m += 2) {
        Butterfly2(pi + 2 * m, pj + 2 * m, wr + m, wi + m);
    }
}

const bool fftHasAvx2 = __builtin_cpu_supports("avx2");

}  // namespace

void koFFT::FFT1D(cpxFloat_t* data, int n, int direction, int stride) {
    if (n < 1) {
        return;
    }
    auto at = [data, stride](int k) -> cpxFloat_t& { return data[static_cast<ptrdiff_t>(k) * stride]; };
    const bool powerOfTwo = (n & (n - 1)) == 0;

    if (powerOfTwo) {
        // The counter below walks the bit-reversed sequence for these sizes.
        int bits = 0;
        while ((1 << bits) < n) {
            bits++;
        }
        for (int i = 1; i < n; i++) {
            uint32_t r = static_cast<uint32_t>(i);
            r = ((r >> 1) & 0x55555555u) | ((r & 0x55555555u) << 1);
            r = ((r >> 2) & 0x33333333u) | ((r & 0x33333333u) << 2);
            r = ((r >> 4) & 0x0f0f0f0fu) | ((r & 0x0f0f0f0fu) << 4);
            r = ((r >> 8) & 0x00ff00ffu) | ((r & 0x00ff00ffu) << 8);
            r = (r >> 16) | (r << 16);
            const int j = static_cast<int>(r >> (32 - bits));
            if (i < j) {
                const cpxFloat_t t = at(i);
                at(i) = at(j);
                at(j) = t;
            }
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
    koDenseScratch<double, 512> wrTable(n);
    koDenseScratch<double, 512> wiTable(n);
    double* wrs = wrTable.Ptr();
    double* wis = wiTable.Ptr();
    for (int mmax = 1; mmax < n; mmax *= 2) {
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
        if (!powerOfTwo) {
            // A pair whose second element would lie past the end is left out.
            for (int m = 0; m < mmax; m++) {
                for (int i = m; i + mmax < n; i += 2 * mmax) {
                    Butterfly(at(i), at(i + mmax), wrs[m], wis[m]);
                }
            }
        } else if (stride != 1 || mmax == 1) {
            for (int g = 0; g < n; g += 2 * mmax) {
                for (int m = 0; m < mmax; m++) {
                    Butterfly(at(g + m), at(g + m + mmax), wrs[m], wis[m]);
                }
            }
        } else {
            float* f = &data[0].re;
            for (int g = 0; g < n; g += 2 * mmax) {
                float* pi = f + 2 * g;
                float* pj = pi + 2 * mmax;
                if (fftHasAvx2 && mmax >= 4) {
                    Butterflies4Avx2(pi, pj, wrs, wis, mmax);
                } else {
                    Butterflies(pi, pj, wrs, wis, mmax);
                }
            }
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
