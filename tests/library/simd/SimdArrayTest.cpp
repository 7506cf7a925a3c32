/*
 * Holds the array routines of koSIMD_Generic to exact numeric behaviour: where they round, in
 * which order they sum, how they treat NaN and signed zero, and which elements they leave alone.
 * Expected values come from a scalar reference, from hand-worked numbers, or from sentinels placed
 * past the element count. Results are compared bit by bit through Bits where plain float equality
 * would be too lenient. Tests do not depend on each other, since GoogleTest builds a new fixture
 * with its own koSIMD_Generic for each.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "library/math/Random.h"
#include "library/simd/Simd_Generic.h"

namespace {

// Float equality treats 0.0 and -0.0 as equal and a NaN as different from itself, so tests that
// care about either compare the bit patterns.
uint32_t Bits(float f) {
    return koMath::FloatBits(f);
}

const float NaN = std::nanf("");

class SimdArrayTest : public ::testing::Test {
protected:
    koSIMD_Generic simd;
};

TEST_F(SimdArrayTest, ScalarMultiplyAccumulateRoundsOnceFromDouble) {
    // k * k is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so rounding the product to
    // float loses the last term. In double it survives, and adding -(1 + 2^-11) leaves exactly
    // 2^-24.
    const float k = 1.0f + std::ldexp(1.0f, -12);
    float x[5], result[5];
    for (int i = 0; i < 5; i++) {
        x[i] = k;
        result[i] = -(1.0f + std::ldexp(1.0f, -11));
    }
    simd.MulAdd(result, k, x, 5);
    for (float r : result) {
        EXPECT_EQ(r, std::ldexp(1.0f, -24));
    }
    for (float& r : result) {
        r = 1.0f + std::ldexp(1.0f, -11);
    }
    simd.MulSub(result, k, x, 5);
    for (float r : result) {
        EXPECT_EQ(r, -std::ldexp(1.0f, -24));
    }
    // The two-array forms stay in float, where the product rounds first.
    float y[1] = {k}, z[1] = {k}, r1[1] = {-(1.0f + std::ldexp(1.0f, -11))};
    simd.MulAdd(r1, y, z, 1);
    // Here the product has rounded to 1 + 2^-11, so it cancels the accumulator completely.
    EXPECT_EQ(r1[0], 0.0f);
}

TEST_F(SimdArrayTest, ElementWiseOperationsMatchOneAtATimeAndWorkInPlace) {
    koRandom rnd(7);
    float a[11], b[11], out[11];
    for (int i = 0; i < 11; i++) {
        a[i] = rnd.NextSignedFloat() * 10.0f;
        b[i] = rnd.NextSignedFloat() * 10.0f + 20.0f;
    }
    // run calls the routine on whole arrays, and one computes the expected value of a single
    // element; its third argument is what the destination held before. The 3.0f appears in both
    // lambdas of a case and must be changed in both together.
    struct caseDef {
        const char* name;
        void (*run)(koSIMD_Generic&, float*, const float*, const float*, int);
        float (*one)(float, float, float);
    };
    const caseDef cases[] = {
        {"Add k",
         [](koSIMD_Generic& s, float* d, const float*, const float* y, int n) { s.Add(d, 3.0f, y, n); },
         [](float, float y, float) { return 3.0f + y; }},
        {"Sub k",
         [](koSIMD_Generic& s, float* d, const float*, const float* y, int n) { s.Sub(d, 3.0f, y, n); },
         [](float, float y, float) { return 3.0f - y; }},
        {"Div k",
         [](koSIMD_Generic& s, float* d, const float*, const float* y, int n) { s.Div(d, 3.0f, y, n); },
         [](float, float y, float) { return 3.0f / y; }},
        {"Sub", [](koSIMD_Generic& s, float* d, const float* x, const float* y, int n) { s.Sub(d, x, y, n); },
         [](float x, float y, float) { return x - y; }},
        {"Div", [](koSIMD_Generic& s, float* d, const float* x, const float* y, int n) { s.Div(d, x, y, n); },
         [](float x, float y, float) { return x / y; }},
        {"MulSub",
         [](koSIMD_Generic& s, float* d, const float* x, const float* y, int n) { s.MulSub(d, x, y, n); },
         [](float x, float y, float d) { return d - x * y; }},
        {"Mul16",
         [](koSIMD_Generic& s, float* d, const float* x, const float*, int n) { s.Mul16(d, x, 3.0f, n); },
         [](float x, float, float) { return x * 3.0f; }},
        {"SubAssign16",
         [](koSIMD_Generic& s, float* d, const float* x, const float*, int n) { s.SubAssign16(d, x, n); },
         [](float x, float, float d) { return d - x; }},
    };
    for (const caseDef& c : cases) {
        for (int n : {0, 3, 4, 11}) {
            for (int i = 0; i < 11; i++) {
                // Index values as prior content give MulSub and SubAssign16 a known operand and
                // reveal a write to an element at or past n.
                out[i] = static_cast<float>(i);
            }
            c.run(simd, out, a, b, n);
            for (int i = 0; i < 11; i++) {
                const float expected =
                    i < n ? c.one(a[i], b[i], static_cast<float>(i)) : static_cast<float>(i);
                EXPECT_EQ(Bits(out[i]), Bits(expected)) << c.name << " n=" << n << " i=" << i;
            }
        }
    }
    float inPlace[6] = {1, 2, 3, 4, 5, 6};
    simd.Add(inPlace, 0.5f, inPlace, 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(inPlace[i], i + 1.5f);
    }
}

// The four-accumulator scheme, written from its description: the first four
// products seed the sums, blocks of eight feed sum (j mod 4), the rest goes
// from the last element down to sum ((2 - offset) mod 4).
float ReferenceDot(const float* x, const float* y, int n) {
    // Needs n of at least 4, as the first four products are read unconditionally. Each product is
    // rounded in float before it is widened, and the bitwise comparison depends on that.
    double s[4];
    for (int j = 0; j < 4; j++) {
        s[j] = static_cast<double>(x[j] * y[j]);
    }
    int i = 4;
    while (i + 8 <= n) {
        for (int j = 0; j < 8; j++) {
            s[j % 4] += static_cast<double>(x[i + j] * y[i + j]);
        }
        i += 8;
    }
    for (int m = n - i - 1; m >= 0; m--) {
        // In C++ % truncates toward zero, so the + 4 brings a negative remainder back into 0..3.
        // For n = 11 seven elements remain: m = 6 gives -4 and goes to sum 0, m = 5 goes to sum 1,
        // and m = 0 ends in sum 2.
        s[((2 - m) % 4 + 4) % 4] += static_cast<double>(x[i + m] * y[i + m]);
    }
    return static_cast<float>(s[0] + (s[1] + (s[2] + s[3])));
}

TEST_F(SimdArrayTest, ArrayDotUsesFourDoubleAccumulators) {
    // Wide magnitudes make every grouping give a different sum.
    koRandom rnd(3);
    float x[19], y[19];
    for (int i = 0; i < 19; i++) {
        x[i] = std::ldexp(rnd.NextSignedFloat(), rnd.NextInt(60) - 30);
        y[i] = rnd.NextSignedFloat();
    }
    // 4 uses the seeds alone, 11 adds the longest remainder of seven, 12 has exactly one block, 13
    // leaves one element over, and 19 has a block plus seven.
    for (int n : {4, 11, 12, 13, 19}) {
        float dot = 0.0f;
        simd.Dot(dot, x, y, n);
        EXPECT_EQ(Bits(dot), Bits(ReferenceDot(x, y, n))) << n;
    }
    const float a[4] = {1e8f, 1.0f, -1e8f, 1.0f}, ones[4] = {1, 1, 1, 1};
    float dot = 0.0f;
    simd.Dot(dot, a, ones, 4);
    EXPECT_EQ(dot, 2.0f);  // a float sum from the left gives 1
    simd.Dot(dot, a, ones, 3);
    EXPECT_EQ(dot, 0.0f);  // up to three elements sum in float
    simd.Dot(dot, a, ones, 0);
    EXPECT_EQ(dot, 0.0f);
}

TEST_F(SimdArrayTest, VectorPlaneAndVertexDots) {
    const koVec3 v[2] = {koVec3(1, 2, 3), koVec3(-1, 0.5f, 2)};
    const koPlane p[2] = {koPlane(1, 0, 0, 5), koPlane(0, 2, 1, -1)};
    koDrawVert verts[2];
    verts[0].position = v[0];
    verts[1].position = v[1];
    const koVec3 k(2, 3, 4);
    const koPlane kp(2, 3, 4, 5);
    float out[2];
    simd.Dot(out, k, v, 2);
    EXPECT_EQ(out[0], 20.0f);
    simd.Dot(out, k, p, 2);
    EXPECT_EQ(out[1], 9.0f);
    simd.Dot(out, k, verts, 2);
    EXPECT_EQ(out[1], 7.5f);
    simd.Dot(out, kp, v, 2);
    EXPECT_EQ(out[0], 25.0f);
    simd.Dot(out, kp, p, 2);
    // Plane against plane multiplies the fourth components too: 3 * 2 + 4 * 1 + 5 * -1 = 5.
    EXPECT_EQ(out[1], 5.0f);
    simd.Dot(out, kp, verts, 2);
    EXPECT_EQ(out[1], 12.5f);
    simd.Dot(out, v, v + 1, 1);
    EXPECT_EQ(out[0], 6.0f);
}

TEST_F(SimdArrayTest, ComparesWriteBytesOrOneBit) {
    const float x[6] = {-1.0f, 0.0f, 1.0f, NaN, -0.0f, 2.0f};
    uint8_t bytes[6];
    struct caseDef {
        // The pointer type selects the overload that writes 0 or 1; the one taking a bit number
        // has another signature.
        void (koSIMD_Generic::*bytesOp)(uint8_t*, const float*, const float, const int);
        uint8_t expected[6];
    };
    // The NaN at index 3 fails every comparison. The -0.0 at index 4 counts as equal to 0, so only
    // CmpGE and CmpLE accept it.
    const caseDef cases[] = {
        {&koSIMD_Generic::CmpGT, {0, 0, 1, 0, 0, 1}},
        {&koSIMD_Generic::CmpGE, {0, 1, 1, 0, 1, 1}},
        {&koSIMD_Generic::CmpLT, {1, 0, 0, 0, 0, 0}},
        {&koSIMD_Generic::CmpLE, {1, 1, 0, 0, 1, 0}},
    };
    for (const caseDef& c : cases) {
        std::memset(bytes, 0xEE, sizeof(bytes));
        (simd.*c.bytesOp)(bytes, x, 0.0f, 6);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(bytes[i], c.expected[i]) << i;
        }
    }
    std::memset(bytes, 0x01, sizeof(bytes));
    simd.CmpLT(bytes, 3, x, 0.0f, 6);
    // Only -1 is below 0, so its byte becomes 0x01 | (1 << 3) = 0x09, and the others keep the bits
    // they had.
    const uint8_t expected[6] = {0x09, 0x01, 0x01, 0x01, 0x01, 0x01};
    EXPECT_EQ(std::memcmp(bytes, expected, 6), 0);
    std::memset(bytes, 0x08, sizeof(bytes));
    simd.CmpGE(bytes, 3, x, 0.0f, 6);  // a set bit stays set
    for (uint8_t b : bytes) {
        EXPECT_EQ(b, 0x08);
    }
}

TEST_F(SimdArrayTest, MinMaxStartsFromTheEmptyRangeAndIgnoresNaN) {
    float lo = 0.0f, hi = 0.0f;
    simd.MinMax(lo, hi, nullptr, 0);
    // The empty range is inverted, so the first real value replaces both ends. With a count of 0
    // the null source is not read.
    EXPECT_EQ(lo, 1e30f);
    EXPECT_EQ(hi, -1e30f);
    const float one[1] = {-3.5f};
    simd.MinMax(lo, hi, one, 1);
    EXPECT_EQ(lo, -3.5f);
    EXPECT_EQ(hi, -3.5f);
    const float values[9] = {NaN, 4.0f, -2.0f, NaN, 7.0f, 1.0f, -5.0f, 3.0f, NaN};
    simd.MinMax(lo, hi, values, 9);
    EXPECT_EQ(lo, -5.0f);
    EXPECT_EQ(hi, 7.0f);

    // Equal zeros: the first one met is kept, as one element at a time.
    const float plusFirst[8] = {0.0f, 5, 5, 5, -0.0f, 5, 5, 5};
    // -0.0 < 0.0 is false, so a later zero must not replace an earlier one. Here the zeros sit at
    // indexes 1 and 4, so a routine that works in groups of four has to preserve their order when
    // it merges.
    const float minusFirst[8] = {5, -0.0f, 5, 5, 0.0f, 5, 5, 5};
    simd.MinMax(lo, hi, plusFirst, 8);
    EXPECT_EQ(Bits(lo), Bits(0.0f));
    simd.MinMax(lo, hi, minusFirst, 8);
    EXPECT_EQ(Bits(lo), Bits(-0.0f));
    const float negatives[8] = {-5, -0.0f, -5, -5, 0.0f, -5, -5, -5};
    simd.MinMax(lo, hi, negatives, 8);
    EXPECT_EQ(Bits(hi), Bits(-0.0f));

    koVec3 vlo, vhi;
    koDrawVert verts[3];
    verts[0].position.Set(1, 2, 3);
    verts[1].position.Set(-1, 5, 0);
    verts[2].position.Set(9, 9, 9);
    simd.MinMax(vlo, vhi, verts, 2);
    EXPECT_EQ(vlo, koVec3(-1, 2, 0));
    EXPECT_EQ(vhi, koVec3(1, 5, 3));
    const int indexes[2] = {2, 1};
    simd.MinMax(vlo, vhi, verts, indexes, 2);
    EXPECT_EQ(vlo, koVec3(-1, 5, 0));
    EXPECT_EQ(vhi, koVec3(9, 9, 9));
    koVec2 lo2, hi2;
    simd.MinMax(lo2, hi2, static_cast<const koVec2*>(nullptr), 0);
    EXPECT_EQ(lo2.x, 1e30f);
    EXPECT_EQ(hi2.y, -1e30f);
}

TEST_F(SimdArrayTest, ClampsPassNaNThrough) {
    const float x[5] = {-2.0f, 0.5f, 2.0f, NaN, -0.5f};
    float out[5];
    simd.Clamp(out, x, -1.0f, 1.0f, 5);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.5f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_TRUE(std::isnan(out[3]));
    simd.ClampMin(out, x, 0.0f, 5);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_TRUE(std::isnan(out[3]));
    simd.ClampMax(out, x, 0.0f, 5);
    EXPECT_EQ(out[0], -2.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_TRUE(std::isnan(out[3]));
    // The lower bound is tested first and its result is not tested again: -2 and 0.5 become 1,
    // while 2 passes it and is cut to -1.
    simd.Clamp(out, x, 1.0f, -1.0f, 5);  // lo above hi
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], -1.0f);
}

TEST_F(SimdArrayTest, AlignedFamilyTouchesExactlyCountFloats) {
    alignas(16) float dst[8];
    alignas(16) const float src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (float& d : dst) {
        d = -9.0f;
    }
    simd.Copy16(dst, src, 5);
    EXPECT_EQ(dst[4], 5.0f);
    EXPECT_EQ(dst[5], -9.0f);
    EXPECT_EQ(dst[7], -9.0f);
    simd.Negate16(dst, 6);
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_EQ(dst[5], 9.0f);
    alignas(16) float zeros[2] = {0.0f, -0.0f};
    simd.Negate16(zeros, 2);
    // Negation has to flip the sign bit; computing 0 - x would turn 0.0 into 0.0 again.
    EXPECT_EQ(Bits(zeros[0]), 0x80000000u);
    EXPECT_EQ(Bits(zeros[1]), 0u);
    simd.Zero16(dst, 3);
    EXPECT_EQ(Bits(dst[2]), 0u);
    EXPECT_EQ(dst[3], -4.0f);
    simd.Add16(dst, src, src, 2);
    simd.AddAssign16(dst, src, 2);
    simd.Sub16(dst + 2, src, src + 1, 1);
    simd.MulAssign16(dst, 2.0f, 2);
    // (1 + 1 + 1) * 2 = 6 and (2 + 2 + 2) * 2 = 12, while dst[2] holds 1 - 2 and lies outside the
    // last count of 2.
    EXPECT_EQ(dst[0], 6.0f);
    EXPECT_EQ(dst[1], 12.0f);
    EXPECT_EQ(dst[2], -1.0f);
}

TEST_F(SimdArrayTest, MemsetUsesTheLowByteAndMemcpyCopies) {
    uint8_t buffer[10];
    std::memset(buffer, 7, sizeof(buffer));
    simd.Memset(buffer, 0x1FF, 4);
    EXPECT_EQ(buffer[3], 0xFF);
    EXPECT_EQ(buffer[4], 7);
    simd.Memset(buffer, 0, 0);
    EXPECT_EQ(buffer[0], 0xFF);
    const uint8_t src[3] = {1, 2, 3};
    simd.Memcpy(buffer, src, 3);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(buffer[3], 0xFF);
}

}  // namespace
