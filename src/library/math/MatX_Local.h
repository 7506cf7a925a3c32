#ifndef TW_LIBRARY_MATH_MATX_LOCAL_H
#define TW_LIBRARY_MATH_MATX_LOCAL_H

// Helpers shared by the dense vector and matrix units and the LCP solvers.

#include <emmintrin.h>

#include <cstdint>

#include "library/Heap.h"
#include "library/ScratchArray.h"
#include "library/math/MatX.h"
#include "library/math/VecX.h"

// Memory tag of dense vector and matrix storage.
constexpr byte TAG_MATH_DENSE = 21;

inline int Dense_RoundAlloc(int count) {
    return (count + 3) & ~3;
}

// Temporary pools: a ring of floats handed out in slices of whole groups of
// four. `live` counts, per group, the temporaries still alive on it, so that a
// new slice never lands on a temporary someone still holds.
constexpr int DENSE_TEMP_GROUPS = koVecX::TEMP_FLOATS / 4;

// Null when the request exceeds the pool or would overlap a live temporary;
// the caller then takes owned storage instead.
float* Dense_TakeTemp(float* pool, int& index, uint16_t* live, int alloc);
void Dense_ReleaseTemp(const float* pool, uint16_t* live, const float* p, int alloc);

// dst[k] = dst[k] - m * src[k] in double precision, stored as float: the
// same rounding as the scalar expression, two doubles at a time. src holds
// the subtracted row already widened to double, 16-byte aligned.
inline void Dense_SubScaled(float* dst, const double* src, double m, int count) {
    const __m128d mm = _mm_set1_pd(m);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 d = _mm_loadu_ps(dst + k);
        const __m128d lo = _mm_sub_pd(_mm_cvtps_pd(d), _mm_mul_pd(mm, _mm_load_pd(src + k)));
        const __m128d hi =
            _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(d, d)), _mm_mul_pd(mm, _mm_load_pd(src + k + 2)));
        _mm_storeu_ps(dst + k, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
    }
    for (; k < count; k++) {
        dst[k] = static_cast<float>(dst[k] - m * src[k]);
    }
}

// Work storage of the dense code: aligned for its SSE loads and stores.
template <typename T, int INLINE_COUNT>
using koDenseScratch = koScratchArray<T, INLINE_COUNT, 16>;

// A vector over call-local storage that it does not own (allocSize -1),
// padded to four floats with the padding cleared.
class koScratchVecX : public koVecX {
public:
    explicit koScratchVecX(int length) : buffer(Dense_RoundAlloc(length > 0 ? length : 0)) {
        SetData(length > 0 ? length : 0, buffer.Ptr());
    }
    using koVecX::operator=;

private:
    koDenseScratch<float, 64> buffer;
};

// The same for a matrix.
class koScratchMatX : public koMatX {
public:
    koScratchMatX(int rows, int columns) : buffer(Dense_RoundAlloc(rows * columns)) {
        SetData(rows, columns, buffer.Ptr());
    }
    using koMatX::operator=;

private:
    koDenseScratch<float, 256> buffer;
};

#endif
