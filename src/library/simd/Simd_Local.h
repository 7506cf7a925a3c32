#ifndef TW_LIBRARY_SIMD_SIMD_LOCAL_H
#define TW_LIBRARY_SIMD_SIMD_LOCAL_H

// Helpers shared by the generic processor's units and the self-test.

#include <cstdint>
#include <cstring>

class koMatX;
class koVecX;

// The dense matrix and vector classes are read through their leading fields,
// whose order and widths are fixed: rows, columns (the row stride),
// allocated size, storage; and size, allocated size, storage.
struct simdMatXFields_t {
    int32_t rows;
    int32_t columns;
    int32_t allocSize;
    float* mat;
};
static_assert(sizeof(simdMatXFields_t) == 24, "koMatX layout");

struct simdVecXFields_t {
    int32_t size;
    int32_t allocSize;
    float* p;
};
static_assert(sizeof(simdVecXFields_t) == 16, "koVecX layout");

inline simdMatXFields_t SIMD_MatXFields(const koMatX& m) {
    simdMatXFields_t f;
    std::memcpy(&f, static_cast<const void*>(&m), sizeof(f));
    return f;
}

inline simdVecXFields_t SIMD_VecXFields(const koVecX& v) {
    simdVecXFields_t f;
    std::memcpy(&f, static_cast<const void*>(&v), sizeof(f));
    return f;
}

#endif
