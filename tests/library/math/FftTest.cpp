/*
 * Compares the in-place transforms with slower ones written out here. RandomValues supplies seeded
 * input, Twiddle and ExpectNear support the direct double precision sums, and ReferenceFFT repeats
 * the float algorithm step by step for a comparison of bits. The direct sums show that the result
 * is the right transform within a tolerance; the bit test then holds the library to one exact
 * rounding. Since the transforms overwrite their data, expected values are computed or the input
 * copied before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>

#include "library/math/Fft.h"
#include "library/math/Math.h"
#include "library/math/Random.h"

namespace {

class FftTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

using cd = std::complex<double>;

std::vector<cpxFloat_t> RandomValues(int count, int seed) {
    koRandom rnd(seed);
    std::vector<cpxFloat_t> v(static_cast<size_t>(count));
    for (cpxFloat_t& c : v) {
        c.re = rnd.NextSignedFloat();
        c.im = rnd.NextSignedFloat();
    }
    return v;
}

cd Twiddle(int direction, long jk, int n) {
    // Reducing jk modulo n first keeps the angle within one turn, where the sine and cosine lose
    // no accuracy to a large argument. With n = 8 and jk = 21 the angle is 5/8 of a turn.
    const double angle = direction * 2.0 * M_PI * static_cast<double>(jk % n) / n;
    return cd(std::cos(angle), std::sin(angle));
}

void ExpectNear(const std::vector<cpxFloat_t>& got, const std::vector<cd>& want, double tolerance) {
    // A size mismatch ends only this helper, before the loop could read past the shorter vector.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_NEAR(got[i].re, want[i].real(), tolerance) << i;
        EXPECT_NEAR(got[i].im, want[i].imag(), tolerance) << i;
    }
}

TEST_F(FftTest, QuarterTurnsOfAShiftedImpulse) {
    // An impulse at index 1 transforms to the powers of one twiddle, 1, i, -1, -i for direction 1
    // and the conjugates for -1. The expected array holds them as real and imaginary parts in
    // turn.
    struct {
        int direction;
        float expected[8];
    } cases[] = {
        {1, {1, 0, 0, 1, -1, 0, 0, -1}},
        {-1, {1, 0, 0, -1, -1, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        cpxFloat_t data[4] = {{0, 0}, {1, 0}, {0, 0}, {0, 0}};
        koFFT::FFT1D(data, 4, c.direction);
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(data[k].re, c.expected[2 * k], 1e-6f) << c.direction << " " << k;
            EXPECT_NEAR(data[k].im, c.expected[2 * k + 1], 1e-6f) << c.direction << " " << k;
        }
    }

    cpxFloat_t impulse[8] = {{1, 0}};
    koFFT::FFT1D(impulse, 8, 1);
    for (const cpxFloat_t& c : impulse) {
        EXPECT_NEAR(c.re, 1.0f, 1e-6f);
        EXPECT_NEAR(c.im, 0.0f, 1e-6f);
    }
    // Transforming eight ones gathers 8 at index 0, which shows that the transform does not divide
    // by n.
    koFFT::FFT1D(impulse, 8, 1);
    EXPECT_NEAR(impulse[0].re, 8.0f, 1e-5f);
    for (int k = 1; k < 8; k++) {
        EXPECT_NEAR(impulse[k].re, 0.0f, 1e-5f);
    }

    cpxFloat_t one[1] = {{0.25f, -3.0f}};
    // A single value is its own transform and must come back exactly.
    koFFT::FFT1D(one, 1, 1);
    EXPECT_EQ(one[0].re, 0.25f);
    EXPECT_EQ(one[0].im, -3.0f);
}

TEST_F(FftTest, OneDimensionMatchesTheDirectSumAndRoundTrips) {
    for (int n = 2; n <= 1024; n *= 2) {
        for (int direction : {1, -1}) {
            std::vector<cpxFloat_t> data = RandomValues(n, n + direction);
            const std::vector<cpxFloat_t> input = data;
            std::vector<cd> want(static_cast<size_t>(n));
            for (int k = 0; k < n; k++) {
                for (int j = 0; j < n; j++) {
                    // The direct sum takes n * n steps per size, accumulated in double so that it
                    // can serve as the truth for the float result.
                    want[k] += cd(input[j].re, input[j].im) * Twiddle(direction, static_cast<long>(j) * k, n);
                }
            }
            koFFT::FFT1D(data.data(), n, direction);
            ExpectNear(data, want, 2e-6 * n);

            koFFT::FFT1D(data.data(), n, -direction);
            for (int k = 0; k < n; k++) {
                // Forward and back gives n times the input because neither direction scales. The
                // tolerance grows with n for the same reason.
                ASSERT_NEAR(data[k].re, input[k].re * n, 2e-6 * n);
                ASSERT_NEAR(data[k].im, input[k].im * n, 2e-6 * n);
            }
        }
    }
}

TEST_F(FftTest, StrideTransformsEveryOtherValue) {
    std::vector<cpxFloat_t> data = RandomValues(16, 5);
    const std::vector<cpxFloat_t> input = data;
    koFFT::FFT1D(data.data(), 8, 1, 2);
    std::vector<cpxFloat_t> even(8);
    for (int k = 0; k < 8; k++) {
        even[k] = input[2 * k];
        // The odd entries lie between the strided ones and must come through unchanged, hence the
        // exact comparison.
        EXPECT_EQ(data[2 * k + 1].re, input[2 * k + 1].re);
        EXPECT_EQ(data[2 * k + 1].im, input[2 * k + 1].im);
    }
    koFFT::FFT1D(even.data(), 8, 1);
    for (int k = 0; k < 8; k++) {
        // The stride may change only where values are found, not the arithmetic, so a packed copy
        // of the same values must give equal results.
        EXPECT_EQ(data[2 * k].re, even[k].re);
        EXPECT_EQ(data[2 * k].im, even[k].im);
    }
}

TEST_F(FftTest, TwoAndThreeDimensionsMatchTheDirectSums) {
    const int n = 4;
    std::vector<cpxFloat_t> data = RandomValues(n * n, 11);
    std::vector<cd> want(static_cast<size_t>(n * n));
    for (int r = 0; r < n; r++) {
        for (int c = 0; c < n; c++) {
            for (int y = 0; y < n; y++) {
                for (int x = 0; x < n; x++) {
                    const cpxFloat_t& v = data[y * n + x];
                    // Rows pair with y and columns with x, so both exponents add into one twiddle.
                    // Swapping r and c here would expect the transposed result.
                    want[r * n + c] += cd(v.re, v.im) * Twiddle(-1, static_cast<long>(r) * y + c * x, n);
                }
            }
        }
    }
    koFFT::FFT2D(data.data(), n, -1);
    ExpectNear(data, want, 1e-5);

    std::vector<cpxFloat_t> cube = RandomValues(n * n * n, 12);
    std::vector<cd> wantCube(static_cast<size_t>(n * n * n));
    for (int s = 0; s < n; s++) {
        for (int r = 0; r < n; r++) {
            for (int c = 0; c < n; c++) {
                cd sum;
                for (int z = 0; z < n; z++) {
                    for (int y = 0; y < n; y++) {
                        for (int x = 0; x < n; x++) {
                            // z is the slowest index and x the fastest, the same layout in which
                            // the result is stored under s, r and c.
                            const cpxFloat_t& v = cube[(z * n + y) * n + x];
                            sum += cd(v.re, v.im) * Twiddle(1, static_cast<long>(s) * z + r * y + c * x, n);
                        }
                    }
                }
                wantCube[(s * n + r) * n + c] = sum;
            }
        }
    }
    koFFT::FFT3D(cube.data(), n, 1);
    ExpectNear(cube, wantCube, 1e-5);

    std::vector<cpxFloat_t> untouched = RandomValues(4, 13);
    const std::vector<cpxFloat_t> copy = untouched;
    // A size of zero must return without touching the data.
    koFFT::FFT3D(untouched.data(), 0, 1);
    EXPECT_EQ(untouched[0].re, copy[0].re);
}

// The transform one element at a time, exactly as the recurrence and the
// butterflies are defined: the fast forms must give the same bits.
void ReferenceFFT(cpxFloat_t* data, int n, int direction, int stride) {
    auto at = [&](int k) -> cpxFloat_t& { return data[k * stride]; };
    for (int i = 0, j = 0; i < n; i++) {
        // j is i with its bits reversed; for n = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7. Swapping only
        // when i < j exchanges each pair once, as a second swap would undo the first.
        if (i < j) {
            std::swap(at(i), at(j));
        }
        int m = n / 2;
        // Adds one to j from the top bit down: set bits are cleared until a clear one is found,
        // which is then set. At the last index m reaches 0 and the loop ends.
        while (m >= 1 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
    for (int mmax = 1; mmax < n; mmax *= 2) {
        const double theta = static_cast<double>(direction) * static_cast<double>(koMath::PI) / mmax;
        // The sine is taken in float precision and then widened. A double sine would differ in the
        // low bits and spoil the exact match.
        const double wtemp = std::sin(static_cast<float>(0.5 * theta));
        // -2 sin^2(theta / 2) equals cos(theta) - 1, which keeps its precision for small angles.
        // The recurrence below adds w * (wpr + i wpi) to w, which turns it by theta.
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(static_cast<float>(theta));
        double wr = 1.0, wi = 0.0;
        for (int m = 0; m < mmax; m++) {
            for (int i = m; i < n; i += 2 * mmax) {
                cpxFloat_t& ei = at(i);
                cpxFloat_t& ej = at(i + mmax);
                // Both parts are rounded to float before they are added or subtracted, and both
                // are formed before ej is overwritten. Either change would alter the bits.
                const float tr = static_cast<float>(wr * ej.re - wi * ej.im);
                const float ti = static_cast<float>(wi * ej.re + wr * ej.im);
                ej.re = ei.re - tr;
                ej.im = ei.im - ti;
                ei.re = ei.re + tr;
                ei.im = ei.im + ti;
            }
            // The new wi needs the wr from before this step.
            const double oldWr = wr;
            wr = wr * wpr - wi * wpi + wr;
            wi = wi + (oldWr * wpi + wpr * wi);
        }
    }
}

TEST_F(FftTest, EveryPowerOfTwoGivesTheBitsOfTheElementwiseForm) {
    for (int n = 1; n <= 4096; n *= 2) {
        // Direction 2 is no ordinary transform, but it scales the angle in the reference, so the
        // library must treat direction as a factor and not just as a sign.
        for (int direction : {1, -1, 2}) {
            for (int stride : {1, 3}) {
                std::vector<cpxFloat_t> data = RandomValues(n * stride, n + direction);
                // Signed zeros and large magnitudes among the values.
                data[0].re = -0.0f;
                // With n of at least 4, index 2 * stride lies inside the data.
                if (n > 2) {
                    data[stride].im = 0.0f;
                    data[2 * stride].re = 3e37f;
                }
                std::vector<cpxFloat_t> want = data;
                ReferenceFFT(want.data(), n, direction, stride);
                koFFT::FFT1D(data.data(), n, direction, stride);
                // Comparing memory tells -0.0 from 0.0, which == would not, and with stride 3 it
                // also covers the values between the transformed ones.
                ASSERT_EQ(std::memcmp(data.data(), want.data(), data.size() * sizeof(cpxFloat_t)), 0)
                    << n << " " << direction << " " << stride;
            }
        }
    }
}

TEST_F(FftTest, OtherSizesStayWithinTheirValues) {
    // Pairs that would reach past the end are left out.
    std::vector<cpxFloat_t> data = RandomValues(8, 21);
    const std::vector<cpxFloat_t> input = data;
    koFFT::FFT1D(data.data(), 6, 1);
    // The last two values lie behind the six that are handed over and act as guards. What the six
    // become is not checked.
    EXPECT_EQ(std::memcmp(&data[6], &input[6], 2 * sizeof(cpxFloat_t)), 0);
}

}  // namespace
