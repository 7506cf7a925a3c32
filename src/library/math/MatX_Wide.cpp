/*
 * Vector loops that subtract scaled columns or rows from running values, four to sixteen elements
 * per step, with scalar loops for what is left. Callers must see Dense_HasWide return true before
 * entering either loop, since both are compiled for AVX2 whatever the rest of the program targets.
 */
#include "library/math/MatX_Wide.h"

#include <immintrin.h>

bool Dense_HasWide() {
    // The static is initialised on the first call, so the processor is queried once and later
    // calls only read the result.
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return wide;
}

// Each block of rows runs through all count columns before the next block starts, so its sums stay
// in registers. For first = 3 and last = 26, rows 3 to 18 go sixteen at once, 19 to 22 four at
// once and 23 to 25 singly.
__attribute__((target("avx2"))) void Dense_SubColumnProductsWide(const float* lt, int stride,
                                                                 const float* coef, int count, double* acc,
                                                                 int first, int last) {
    int r = first;
    // Sixteen rows in flight keep four independent chains of double sums.
    for (; r + 16 <= last; r += 16) {
        __m256d a0 = _mm256_loadu_pd(acc + r);
        __m256d a1 = _mm256_loadu_pd(acc + r + 4);
        __m256d a2 = _mm256_loadu_pd(acc + r + 8);
        __m256d a3 = _mm256_loadu_pd(acc + r + 12);
        const float* p = lt + r;
        for (int k = 0; k < count; k++, p += stride) {
            const __m256 c = _mm256_set1_ps(coef[k]);
            const __m256 lo = _mm256_mul_ps(_mm256_loadu_ps(p), c);
            const __m256 hi = _mm256_mul_ps(_mm256_loadu_ps(p + 8), c);
            // The product is rounded to float before it is widened, as in the scalar tail below.
            // Multiplying in double would change the low bits, and results would then depend on
            // where a row falls in the blocks.
            a0 = _mm256_sub_pd(a0, _mm256_cvtps_pd(_mm256_castps256_ps128(lo)));
            a1 = _mm256_sub_pd(a1, _mm256_cvtps_pd(_mm256_extractf128_ps(lo, 1)));
            a2 = _mm256_sub_pd(a2, _mm256_cvtps_pd(_mm256_castps256_ps128(hi)));
            a3 = _mm256_sub_pd(a3, _mm256_cvtps_pd(_mm256_extractf128_ps(hi, 1)));
        }
        _mm256_storeu_pd(acc + r, a0);
        _mm256_storeu_pd(acc + r + 4, a1);
        _mm256_storeu_pd(acc + r + 8, a2);
        _mm256_storeu_pd(acc + r + 12, a3);
    }
    for (; r + 4 <= last; r += 4) {
        __m256d a = _mm256_loadu_pd(acc + r);
        const float* p = lt + r;
        for (int k = 0; k < count; k++, p += stride) {
            a = _mm256_sub_pd(a, _mm256_cvtps_pd(_mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(coef[k]))));
        }
        _mm256_storeu_pd(acc + r, a);
    }
    for (; r < last; r++) {
        double a = acc[r];
        const float* p = lt + r;
        for (int k = 0; k < count; k++, p += stride) {
            a -= *p * coef[k];
        }
        acc[r] = a;
    }
}

__attribute__((target("avx2"))) void Dense_SubScaledRowsWide(float* dst0, float* dst1, const double* src,
                                                             double m0, double m1, int count) {
    const __m256d mm0 = _mm256_set1_pd(m0);
    const __m256d mm1 = _mm256_set1_pd(m1);
    int k = 0;
    if (dst1 != nullptr) {
        for (; k + 4 <= count; k += 4) {
            const __m256d s = _mm256_loadu_pd(src + k);
            const __m256d d0 = _mm256_cvtps_pd(_mm_loadu_ps(dst0 + k));
            const __m256d d1 = _mm256_cvtps_pd(_mm_loadu_ps(dst1 + k));
            _mm_storeu_ps(dst0 + k, _mm256_cvtpd_ps(_mm256_sub_pd(d0, _mm256_mul_pd(mm0, s))));
            _mm_storeu_ps(dst1 + k, _mm256_cvtpd_ps(_mm256_sub_pd(d1, _mm256_mul_pd(mm1, s))));
        }
        // A separate index finishes dst1 so that k still marks where dst0 stopped; the last loop
        // serves both branches. With count = 10, elements 8 and 9 of each row are done here and
        // there.
        for (int t = k; t < count; t++) {
            dst1[t] = static_cast<float>(dst1[t] - m1 * src[t]);
        }
    } else {
        for (; k + 4 <= count; k += 4) {
            const __m256d s = _mm256_loadu_pd(src + k);
            const __m256d d0 = _mm256_cvtps_pd(_mm_loadu_ps(dst0 + k));
            _mm_storeu_ps(dst0 + k, _mm256_cvtpd_ps(_mm256_sub_pd(d0, _mm256_mul_pd(mm0, s))));
        }
    }
    for (; k < count; k++) {
        dst0[k] = static_cast<float>(dst0[k] - m0 * src[k]);
    }
}
