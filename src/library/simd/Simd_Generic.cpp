/*
 * Runs arithmetic, dot products, threshold tests, bounds, clamps and memory fills over plain
 * arrays in ordinary C++, with no processor-specific instructions. Many methods just hand a small
 * lambda to the loop templates in the first anonymous namespace, which own the blocks and the
 * tail; the others write their own loop because they read more inputs or keep a running result.
 * The methods share no state and need no call order: data arrives in the arguments and leaves
 * through the output pointers and references. A count of zero or less touches no array element,
 * and the methods that reduce an array to one result still store one: 0 for the dot product,
 * inverted bounds for MinMax. Operand order, float or double width and the order of additions are
 * part of the result, so a rearrangement that is equal on paper can still change bits.
 */
#include "library/simd/Simd_Generic.h"

#include <cstring>

#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

// Element-wise work runs in blocks of four (all loads of a block before its
// stores, so the compiler may pack a block into vector registers even when the
// output is one of the inputs) followed by a tail of up to three. Every
// element is computed exactly as the one-at-a-time loop computes it.

namespace {

// The callable is a template parameter, so each lambda can be inlined into the loop. With a count
// of 10, blocks start at 0 and 4 and the tail handles 8 and 9. dst may be a itself, but must not
// start a few elements after a, because a later block would then read values that an earlier block
// stored.
template <class F>
inline void Simd_Map1(float* dst, const float* a, int count, F f) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float a0 = a[i + 0], a1 = a[i + 1], a2 = a[i + 2], a3 = a[i + 3];
        const float r0 = f(a0), r1 = f(a1), r2 = f(a2), r3 = f(a3);
        dst[i + 0] = r0;
        dst[i + 1] = r1;
        dst[i + 2] = r2;
        dst[i + 3] = r3;
    }
    for (; i < count; i++) {
        dst[i] = f(a[i]);
    }
}

// Two-input form of Simd_Map1. f receives the element of a first and that of b second, which
// matters to the callers that subtract. The accumulating methods pass dst as a too, so the old
// value is read from the slot that takes the new one.
template <class F>
inline void Simd_Map2(float* dst, const float* a, const float* b, int count, F f) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float a0 = a[i + 0], a1 = a[i + 1], a2 = a[i + 2], a3 = a[i + 3];
        const float b0 = b[i + 0], b1 = b[i + 1], b2 = b[i + 2], b3 = b[i + 3];
        const float r0 = f(a0, b0), r1 = f(a1, b1), r2 = f(a2, b2), r3 = f(a3, b3);
        dst[i + 0] = r0;
        dst[i + 1] = r1;
        dst[i + 2] = r2;
        dst[i + 3] = r3;
    }
    for (; i < count; i++) {
        dst[i] = f(a[i], b[i]);
    }
}

// Replaces each byte with 1 where the test holds and 0 where it does not: {1, 5} tested for
// greater than 3 gives {0, 1}. Ordered comparisons with NaN are false, so a NaN element gives 0
// whichever Cmp method is used.
template <class F>
inline void Simd_Compare(uint8_t* dst, const float* src, int count, F holds) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float a0 = src[i + 0], a1 = src[i + 1], a2 = src[i + 2], a3 = src[i + 3];
        dst[i + 0] = static_cast<uint8_t>(holds(a0));
        dst[i + 1] = static_cast<uint8_t>(holds(a1));
        dst[i + 2] = static_cast<uint8_t>(holds(a2));
        dst[i + 3] = static_cast<uint8_t>(holds(a3));
    }
    for (; i < count; i++) {
        dst[i] = static_cast<uint8_t>(holds(src[i]));
    }
}

// Merges the test into one bit of each byte, so several tests with different bitNum values can
// share dst. With bitNum 3, a true test turns 0x01 into 0x09, and a false one leaves the byte
// alone instead of clearing the bit. The caller must therefore initialize dst before the first
// pass. bitNum must be 0 to 7, since the narrowing to a byte drops anything higher.
template <class F>
inline void Simd_CompareBit(uint8_t* dst, uint8_t bitNum, const float* src, int count, F holds) {
    const int shift = bitNum;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float a0 = src[i + 0], a1 = src[i + 1], a2 = src[i + 2], a3 = src[i + 3];
        dst[i + 0] |= static_cast<uint8_t>(static_cast<int>(holds(a0)) << shift);
        dst[i + 1] |= static_cast<uint8_t>(static_cast<int>(holds(a1)) << shift);
        dst[i + 2] |= static_cast<uint8_t>(static_cast<int>(holds(a2)) << shift);
        dst[i + 3] |= static_cast<uint8_t>(static_cast<int>(holds(a3)) << shift);
    }
    for (; i < count; i++) {
        dst[i] |= static_cast<uint8_t>(static_cast<int>(holds(src[i])) << shift);
    }
}

// The new value goes first and the running bound second, and swapping them would change results.
// On a tie or a NaN value the comparison is false and the bound stays, so a NaN element never
// enters it.
inline float Simd_Min(float v, float lo) {
    return v < lo ? v : lo;
}

// Mirror of Simd_Min, with the same argument order and the same outcome for ties and NaN.
inline float Simd_Max(float v, float hi) {
    return v > hi ? v : hi;
}

// Lanes that each keep their own running bound find the same value as one
// running bound, except that +0 and -0 compare equal: the one-at-a-time loop
// keeps whichever zero comes first, so a zero result is looked up again.
inline float Simd_FirstEqual(float value, const float* src, int count, int stride) {
    // -0 also compares equal to 0.0f, so both zeros go on to the search and a nonzero bound
    // returns at once.
    if (value != 0.0f) {
        return value;
    }
    // For {5, 5, 5, +0, -0} the tail puts -0 in lane 0 while lane 3 holds +0, and folding the
    // lanes keeps -0. The scan finds the +0 at index 3, which is what a single running minimum
    // would have kept.
    for (int i = 0; i < count; i++) {
        if (src[i * stride] == 0.0f) {
            return src[i * stride];
        }
    }
    return value;
}

}  // namespace

// The literal has static lifetime, so the caller may keep the pointer and must not free it.
const char* koSIMD_Generic::GetName() const {
    return "generic code";
}

void koSIMD_Generic::Add(float* dst, const float constant, const float* src, const int count) {
    Simd_Map1(dst, src, count, [constant](float a) { return constant + a; });
}

void koSIMD_Generic::Add(float* dst, const float* src0, const float* src1, const int count) {
    Simd_Map2(dst, src0, src1, count, [](float a, float b) { return a + b; });
}

// The constant is the left operand: 10 with an element of 3 gives 7, not -7. To take a constant
// away from each element, call Add with its negative.
void koSIMD_Generic::Sub(float* dst, const float constant, const float* src, const int count) {
    Simd_Map1(dst, src, count, [constant](float a) { return constant - a; });
}

void koSIMD_Generic::Sub(float* dst, const float* src0, const float* src1, const int count) {
    Simd_Map2(dst, src0, src1, count, [](float a, float b) { return a - b; });
}

void koSIMD_Generic::Mul(float* dst, const float constant, const float* src, const int count) {
    Simd_Map1(dst, src, count, [constant](float a) { return constant * a; });
}

void koSIMD_Generic::Mul(float* dst, const float* src0, const float* src1, const int count) {
    Simd_Map2(dst, src0, src1, count, [](float a, float b) { return a * b; });
}

// The constant is the numerator, so 1 with an element of 4 gives 0.25, and a constant of 1
// produces reciprocals.
void koSIMD_Generic::Div(float* dst, const float constant, const float* src, const int count) {
    Simd_Map1(dst, src, count, [constant](float a) { return constant / a; });
}

// A zero divisor gives an infinity or NaN in its own element under IEEE rules and leaves the other
// elements unaffected.
void koSIMD_Generic::Div(float* dst, const float* src0, const float* src1, const int count) {
    Simd_Map2(dst, src0, src1, count, [](float a, float b) { return a / b; });
}

// The constant forms of MulAdd and MulSub round once, from double.
void koSIMD_Generic::MulAdd(float* dst, const float constant, const float* src, const int count) {
    // The product of two floats fits exactly in a double, so nothing is rounded to float between
    // the multiply and the add. Keeping k as a float and computing in float would change low bits.
    const double k = constant;
    // dst is also the first input, so d is the old value: dst 10, src 3 and constant 2 store 16.
    Simd_Map2(dst, dst, src, count, [k](float d, float s) {
        return static_cast<float>(static_cast<double>(s) * k + static_cast<double>(d));
    });
}

// Three arrays are read, counting the old dst, so Simd_Map2 does not fit and the block pattern is
// written out. The product is formed in float, unlike in the constant form, so the two forms can
// differ in the last bit for the same numbers. dst may be src0 or src1, because a block finishes
// its loads and products before its first store.
void koSIMD_Generic::MulAdd(float* dst, const float* src0, const float* src1, const int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float d0 = dst[i + 0], d1 = dst[i + 1], d2 = dst[i + 2], d3 = dst[i + 3];
        const float p0 = src0[i + 0] * src1[i + 0], p1 = src0[i + 1] * src1[i + 1];
        const float p2 = src0[i + 2] * src1[i + 2], p3 = src0[i + 3] * src1[i + 3];
        dst[i + 0] = d0 + p0;
        dst[i + 1] = d1 + p1;
        dst[i + 2] = d2 + p2;
        dst[i + 3] = d3 + p3;
    }
    for (; i < count; i++) {
        dst[i] = dst[i] + src0[i] * src1[i];
    }
}

// Subtracts the product from the old dst, not the reverse: dst 10, src 3 and constant 2 store 4.
void koSIMD_Generic::MulSub(float* dst, const float constant, const float* src, const int count) {
    const double k = constant;
    Simd_Map2(dst, dst, src, count, [k](float d, float s) {
        return static_cast<float>(static_cast<double>(d) - static_cast<double>(s) * k);
    });
}

// Keep the block layout and float products in step with the array form of MulAdd, so that adding
// and subtracting the same products round them alike.
void koSIMD_Generic::MulSub(float* dst, const float* src0, const float* src1, const int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const float d0 = dst[i + 0], d1 = dst[i + 1], d2 = dst[i + 2], d3 = dst[i + 3];
        const float p0 = src0[i + 0] * src1[i + 0], p1 = src0[i + 1] * src1[i + 1];
        const float p2 = src0[i + 2] * src1[i + 2], p3 = src0[i + 3] * src1[i + 3];
        dst[i + 0] = d0 - p0;
        dst[i + 1] = d1 - p1;
        dst[i + 2] = d2 - p2;
        dst[i + 3] = d3 - p3;
    }
    for (; i < count; i++) {
        dst[i] = dst[i] - src0[i] * src1[i];
    }
}

// The components are copied to locals first, so float stores through dst cannot alter them during
// the loop. The sum runs left to right in float, and regrouping it would change the rounding.
void koSIMD_Generic::Dot(float* dst, const koVec3& constant, const koVec3* src, const int count) {
    const float kx = constant.x, ky = constant.y, kz = constant.z;
    for (int i = 0; i < count; i++) {
        dst[i] = kx * src[i].x + ky * src[i].y + kz * src[i].z;
    }
}

// The vector is treated as a point, so each plane's d is added unscaled: point (1, 2, 3) against
// plane (0, 0, 1, -5) gives 3 - 5 = -2. With a unit normal this is the signed distance.
void koSIMD_Generic::Dot(float* dst, const koVec3& constant, const koPlane* src, const int count) {
    const float kx = constant.x, ky = constant.y, kz = constant.z;
    for (int i = 0; i < count; i++) {
        dst[i] = kx * src[i].a + ky * src[i].b + kz * src[i].c + src[i].d;
    }
}

void koSIMD_Generic::Dot(float* dst, const koVec3& constant, const koDrawVert* src, const int count) {
    const float kx = constant.x, ky = constant.y, kz = constant.z;
    for (int i = 0; i < count; i++) {
        const koVec3& p = src[i].position;
        dst[i] = kx * p.x + ky * p.y + kz * p.z;
    }
}

// Here the plane is fixed and the points vary, the reverse of the form that tests one point
// against many planes.
void koSIMD_Generic::Dot(float* dst, const koPlane& constant, const koVec3* src, const int count) {
    const float ka = constant.a, kb = constant.b, kc = constant.c, kd = constant.d;
    for (int i = 0; i < count; i++) {
        dst[i] = ka * src[i].x + kb * src[i].y + kc * src[i].z + kd;
    }
}

// Multiplies d by d as well, so this is a four-component product and not a distance: (1, 0, 0, 2)
// with (1, 0, 0, 3) gives 1 + 6 = 7.
void koSIMD_Generic::Dot(float* dst, const koPlane& constant, const koPlane* src, const int count) {
    const float ka = constant.a, kb = constant.b, kc = constant.c, kd = constant.d;
    for (int i = 0; i < count; i++) {
        dst[i] = ka * src[i].a + kb * src[i].b + kc * src[i].c + kd * src[i].d;
    }
}

void koSIMD_Generic::Dot(float* dst, const koPlane& constant, const koDrawVert* src, const int count) {
    const float ka = constant.a, kb = constant.b, kc = constant.c, kd = constant.d;
    for (int i = 0; i < count; i++) {
        const koVec3& p = src[i].position;
        dst[i] = ka * p.x + kb * p.y + kc * p.z + kd;
    }
}

// Pairs the vectors by index, so both inputs need at least count entries.
void koSIMD_Generic::Dot(float* dst, const koVec3* src0, const koVec3* src1, const int count) {
    for (int i = 0; i < count; i++) {
        dst[i] = src0[i].x * src1[i].x + src0[i].y * src1[i].y + src0[i].z * src1[i].z;
    }
}

// The four double accumulators and the order in which products reach them
// fix the result bit for bit.
void koSIMD_Generic::Dot(float& dot, const float* src1, const float* src2, const int count) {
    // One to three products are summed entirely in float, while longer inputs go through double,
    // so merging these cases into the general path could change their low bits.
    switch (count) {
        case 0:
            dot = 0.0f;
            return;
        case 1:
            dot = src1[0] * src2[0];
            return;
        case 2:
            dot = src1[0] * src2[0] + src1[1] * src2[1];
            return;
        case 3:
            dot = src1[0] * src2[0] + src1[1] * src2[1] + src1[2] * src2[2];
            return;
        default:
            break;
    }
    // Negative counts match no case above and must stop here, before the first four products are
    // read unconditionally.
    if (count < 0) {
        dot = 0.0f;
        return;
    }
    // The multiplication happens in float and just its result is widened: the extra precision
    // serves the sums, not the products.
    auto product = [src1, src2](int j) { return static_cast<double>(src1[j] * src2[j]); };
    double s0 = product(0);
    double s1 = product(1);
    double s2 = product(2);
    double s3 = product(3);
    int i = 4;
    // Each accumulator takes the two products whose index matches it modulo four, the lower index
    // first. Afterwards 0 to 7 elements remain.
    for (; i + 8 <= count; i += 8) {
        s0 += product(i + 0);
        s0 += product(i + 4);
        s1 += product(i + 1);
        s1 += product(i + 5);
        s2 += product(i + 2);
        s2 += product(i + 6);
        s3 += product(i + 3);
        s3 += product(i + 7);
    }
    // The tail enters at the remainder and falls through from the last element down. Its pairing
    // differs from the loop's: product(i + 0) goes to s2, not s0. For a count of 14 the loop
    // covers 4 to 11, i is 12, and case 2 adds product(13) to s1, then product(12) to s2.
    switch (count - i) {
        case 7:
            s0 += product(i + 6);
            [[fallthrough]];
        case 6:
            s1 += product(i + 5);
            [[fallthrough]];
        case 5:
            s2 += product(i + 4);
            [[fallthrough]];
        case 4:
            s3 += product(i + 3);
            [[fallthrough]];
        case 3:
            s0 += product(i + 2);
            [[fallthrough]];
        case 2:
            s1 += product(i + 1);
            [[fallthrough]];
        case 1:
            s2 += product(i + 0);
            [[fallthrough]];
        default:
            break;
    }
    // The parentheses fix the order of the final additions, and the narrowing to float comes last
    // so that the sums are not rounded to float on the way.
    dot = static_cast<float>(s0 + (s1 + (s2 + s3)));
}

// The test is strict: an element equal to the constant gives 0 here and 1 in CmpGE.
void koSIMD_Generic::CmpGT(uint8_t* dst, const float* src0, const float constant, const int count) {
    Simd_Compare(dst, src0, count, [constant](float a) { return a > constant; });
}

void koSIMD_Generic::CmpGT(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                           const int count) {
    Simd_CompareBit(dst, bitNum, src0, count, [constant](float a) { return a > constant; });
}

void koSIMD_Generic::CmpGE(uint8_t* dst, const float* src0, const float constant, const int count) {
    Simd_Compare(dst, src0, count, [constant](float a) { return a >= constant; });
}

void koSIMD_Generic::CmpGE(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                           const int count) {
    Simd_CompareBit(dst, bitNum, src0, count, [constant](float a) { return a >= constant; });
}

// Not the plain inverse of CmpGE: for a NaN element both give 0.
void koSIMD_Generic::CmpLT(uint8_t* dst, const float* src0, const float constant, const int count) {
    Simd_Compare(dst, src0, count, [constant](float a) { return a < constant; });
}

void koSIMD_Generic::CmpLT(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                           const int count) {
    Simd_CompareBit(dst, bitNum, src0, count, [constant](float a) { return a < constant; });
}

void koSIMD_Generic::CmpLE(uint8_t* dst, const float* src0, const float constant, const int count) {
    Simd_Compare(dst, src0, count, [constant](float a) { return a <= constant; });
}

// Combines with the bit form of CmpGE into a range test: with dst cleared, CmpGE on bit 0 and
// CmpLE on bit 1 leave 3 exactly where the value lies within both limits.
void koSIMD_Generic::CmpLE(uint8_t* dst, const uint8_t bitNum, const float* src0, const float constant,
                           const int count) {
    Simd_CompareBit(dst, bitNum, src0, count, [constant](float a) { return a <= constant; });
}

// Four lanes keep separate bounds, the tail goes into lane 0, and the lanes are then folded. For
// {4, 1, 7, 3, 0.5} the lane minima are 4, 1, 7 and 3, the tail lowers lane 0 to 0.5, and the fold
// yields 0.5. Empty input leaves min at koMath::INFINITY and max at its negative.
void koSIMD_Generic::MinMax(float& min, float& max, const float* src, const int count) {
    float lo[4] = {koMath::INFINITY, koMath::INFINITY, koMath::INFINITY, koMath::INFINITY};
    float hi[4] = {-koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int k = 0; k < 4; k++) {
            lo[k] = Simd_Min(src[i + k], lo[k]);
            hi[k] = Simd_Max(src[i + k], hi[k]);
        }
    }
    for (; i < count; i++) {
        lo[0] = Simd_Min(src[i], lo[0]);
        hi[0] = Simd_Max(src[i], hi[0]);
    }
    float l = lo[0], h = hi[0];
    for (int k = 1; k < 4; k++) {
        l = Simd_Min(lo[k], l);
        h = Simd_Max(hi[k], h);
    }
    min = Simd_FirstEqual(l, src, count, 1);
    max = Simd_FirstEqual(h, src, count, 1);
}

// Bounds each axis on its own, so the results need not be input points: (1, 5) and (3, 2) give (1,
// 2) and (3, 5). A single running bound with strict comparisons already keeps the first of two
// equal zeros, so no lookup follows.
void koSIMD_Generic::MinMax(koVec2& min, koVec2& max, const koVec2* src, const int count) {
    float lo[2] = {koMath::INFINITY, koMath::INFINITY};
    float hi[2] = {-koMath::INFINITY, -koMath::INFINITY};
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < 2; k++) {
            const float v = src[i][k];
            if (v < lo[k]) {
                lo[k] = v;
            }
            // A separate if, not an else: the first value normally has to set both bounds.
            if (v > hi[k]) {
                hi[k] = v;
            }
        }
    }
    min.Set(lo[0], lo[1]);
    max.Set(hi[0], hi[1]);
}

namespace {

// Running bounds of points with a stride of strideFloats floats, x, y and z at
// the start of each.
inline void Simd_MinMaxPoints(koVec3& min, koVec3& max, const float* points, int strideFloats, int count) {
    // The bounds are gathered in locals and stored after the loop, so min and max may themselves
    // lie among the points being read.
    float lo[3] = {koMath::INFINITY, koMath::INFINITY, koMath::INFINITY};
    float hi[3] = {-koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY};
    for (int i = 0; i < count; i++) {
        // Widening before the multiplication keeps a large index times the stride from overflowing
        // int where pointers are wider. With a stride of 3, point 2 starts at float 6.
        const float* p = points + static_cast<ptrdiff_t>(i) * strideFloats;
        for (int k = 0; k < 3; k++) {
            const float v = p[k];
            if (v < lo[k]) {
                lo[k] = v;
            }
            if (v > hi[k]) {
                hi[k] = v;
            }
        }
    }
    min.Set(lo[0], lo[1], lo[2]);
    max.Set(hi[0], hi[1], hi[2]);
}

}  // namespace

// The stride of 3 requires koVec3 to be exactly three packed floats; an added field or padding
// would make later points read from the wrong place.
void koSIMD_Generic::MinMax(koVec3& min, koVec3& max, const koVec3* src, const int count) {
    // Cast, not member access: an empty array may come as a null pointer.
    Simd_MinMaxPoints(min, max, reinterpret_cast<const float*>(src), 3, count);
}

// The stride is in whole floats, so the size of koDrawVert must stay a multiple of sizeof(float).
void koSIMD_Generic::MinMax(koVec3& min, koVec3& max, const koDrawVert* src, const int count) {
    // The position is the vertex's first field.
    Simd_MinMaxPoints(min, max, reinterpret_cast<const float*>(src), sizeof(koDrawVert) / sizeof(float), count);
}

// count is the number of indexes, not of vertices. Unreferenced vertices do not affect the bounds,
// repeated indexes change nothing, and each index must be valid for src.
void koSIMD_Generic::MinMax(koVec3& min, koVec3& max, const koDrawVert* src, const int* indexes,
                            const int count) {
    float lo[3] = {koMath::INFINITY, koMath::INFINITY, koMath::INFINITY};
    float hi[3] = {-koMath::INFINITY, -koMath::INFINITY, -koMath::INFINITY};
    for (int i = 0; i < count; i++) {
        const koVec3& p = src[indexes[i]].position;
        for (int k = 0; k < 3; k++) {
            const float v = p[k];
            if (v < lo[k]) {
                lo[k] = v;
            }
            if (v > hi[k]) {
                hi[k] = v;
            }
        }
    }
    min.Set(lo[0], lo[1], lo[2]);
    max.Set(hi[0], hi[1], hi[2]);
}

// Limits 0 and 1 turn {-2, 0.5, 3} into {0, 0.5, 1}. NaN fails both tests and passes through
// unchanged. min should not exceed max: otherwise elements below min become min and the other
// numbers become max.
void koSIMD_Generic::Clamp(float* dst, const float* src, const float min, const float max, const int count) {
    Simd_Map1(dst, src, count, [min, max](float a) { return a < min ? min : (a > max ? max : a); });
}

// A tie keeps the element itself, so -0 stays -0 under a minimum of 0.
void koSIMD_Generic::ClampMin(float* dst, const float* src, const float min, const int count) {
    Simd_Map1(dst, src, count, [min](float a) { return a < min ? min : a; });
}

void koSIMD_Generic::ClampMax(float* dst, const float* src, const float max, const int count) {
    Simd_Map1(dst, src, count, [max](float a) { return a > max ? max : a; });
}

// count is in bytes. The guard stops a negative count from becoming a huge size_t, and keeps null
// pointers with a zero count away from std::memcpy. The two ranges must not overlap.
void koSIMD_Generic::Memcpy(void* dst, const void* src, const int count) {
    if (count > 0) {
        std::memcpy(dst, src, static_cast<size_t>(count));
    }
}

// The low byte of val fills the range, so 0x1FF writes 0xFF bytes.
void koSIMD_Generic::Memset(void* dst, const int val, const int count) {
    if (count > 0) {
        std::memset(dst, val & 0xFF, static_cast<size_t>(count));
    }
}

// count is in floats and is scaled to bytes here. Zero bytes read back as +0.0f in IEEE format.
void koSIMD_Generic::Zero16(float* dst, const int count) {
    if (count > 0) {
        std::memset(dst, 0, static_cast<size_t>(count) * sizeof(float));
    }
}

// Flips the sign bit instead of subtracting from zero, so +0 becomes -0, where 0 - x would give
// +0.
void koSIMD_Generic::Negate16(float* dst, const int count) {
    for (int i = 0; i < count; i++) {
        dst[i] = koMath::BitsFloat(koMath::FloatBits(dst[i]) ^ 0x80000000u);
    }
}

// Copies exactly count floats without rounding the length up, and the ranges must not overlap.
void koSIMD_Generic::Copy16(float* dst, const float* src, const int count) {
    if (count > 0) {
        std::memcpy(dst, src, static_cast<size_t>(count) * sizeof(float));
    }
}

// Same arithmetic as the array form of Add. count need not be a multiple of 16, and nothing past
// it is written.
void koSIMD_Generic::Add16(float* dst, const float* src1, const float* src2, const int count) {
    Simd_Map2(dst, src1, src2, count, [](float a, float b) { return a + b; });
}

void koSIMD_Generic::Sub16(float* dst, const float* src1, const float* src2, const int count) {
    Simd_Map2(dst, src1, src2, count, [](float a, float b) { return a - b; });
}

void koSIMD_Generic::Mul16(float* dst, const float* src1, const float constant, const int count) {
    Simd_Map1(dst, src1, count, [constant](float a) { return a * constant; });
}

void koSIMD_Generic::AddAssign16(float* dst, const float* src, const int count) {
    Simd_Map2(dst, dst, src, count, [](float a, float b) { return a + b; });
}

void koSIMD_Generic::SubAssign16(float* dst, const float* src, const int count) {
    Simd_Map2(dst, dst, src, count, [](float a, float b) { return a - b; });
}

// dst is source and destination at once, which the load-before-store order of Simd_Map1 allows.
void koSIMD_Generic::MulAssign16(float* dst, const float constant, const int count) {
    Simd_Map1(dst, dst, count, [constant](float a) { return a * constant; });
}
