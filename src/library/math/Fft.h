#ifndef TW_LIBRARY_MATH_FFT_H
#define TW_LIBRARY_MATH_FFT_H

#include <cstddef>

// One complex value: real part, then imaginary part.
struct cpxFloat_t {
    float re;
    float im;
};
static_assert(sizeof(cpxFloat_t) == 8, "cpxFloat_t layout");
static_assert(offsetof(cpxFloat_t, im) == 4, "cpxFloat_t layout");

// In-place radix-2 complex transforms, X_k = sum_j x_j e^(direction 2 pi i jk / n),
// unscaled. n must be a power of two; direction is +1 or -1.
class koFFT {
public:
    // stride: distance in elements between successive samples.
    static void FFT1D(cpxFloat_t* data, int n, int direction, int stride = 1);
    // n x n values, row by row.
    static void FFT2D(cpxFloat_t* data, int n, int direction);
    // n x n x n values, slice by slice, each slice row by row.
    static void FFT3D(cpxFloat_t* data, int n, int direction);
};

#endif
