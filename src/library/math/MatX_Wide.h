#ifndef TW_LIBRARY_MATH_MATX_WIDE_H
#define TW_LIBRARY_MATH_MATX_WIDE_H

// Inner loops of the dense factorisations in 256-bit registers, for
// processors that have them. Each output element sees exactly the operations
// of the scalar loops, in the same order and precision (no fused
// multiply-add), only several elements at once.

// True when the processor runs the wide loops.
bool Dense_HasWide();

// acc[r] -= (float)(lt[k * stride + r] * coef[k]) for k = 0 .. count - 1 in
// increasing k, for every r in [first, last): the products in single
// precision, the running sums in double.
void Dense_SubColumnProductsWide(const float* lt, int stride, const float* coef, int count, double* acc,
                                 int first, int last);

// dst0[k] = dst0[k] - m0 * src[k] and the same for dst1 with m1 (dst1 may be
// null), in double precision and stored as float, for k < count.
void Dense_SubScaledRowsWide(float* dst0, float* dst1, const double* src, double m0, double m1, int count);

#endif
