/*
 * Checks four ODE steppers, three of fixed step and one adaptive, by the state they return and by
 * the times at which they ask for derivatives. Make builds a stepper around a Recorder; Evaluate
 * then calls back into Derive, which logs the time and fills in slopes from the function the test
 * chose. The log grows across calls, so a test that evaluates again must clear it before counting.
 * The kind number selects the stepper in Make and its expected call count in kCalls, so the two
 * must stay in the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "library/math/Ode.h"

namespace {

// Records every call so the tests can check the evaluation schedule.
struct Recorder {
    std::vector<float> times;
    float (*slope)(float t, float t0, float y) = nullptr;
    float t0 = 0.0f;
};

void Derive(const float t, const void* userData, const float* state, float* derivatives) {
    // The callback receives its user data as const, yet the log has to grow. Casting the const
    // away is legal because the tests declare their recorders non-const.
    Recorder* r = const_cast<Recorder*>(static_cast<const Recorder*>(userData));
    r->times.push_back(t);
    // With no slope set only the time is logged and derivatives is not written, which suits the
    // zero-dimension test, where there are no elements to write.
    if (r->slope != nullptr) {
        derivatives[0] = r->slope(t, r->t0, state[0]);
        // The second element runs at twice the rate, so a stepper that mixes up its elements gives
        // a different result.
        derivatives[1] = 2.0f * r->slope(t, r->t0, state[1]);
    }
}

float Constant(float, float, float) {
    return 3.0f;
}
float Decay(float, float, float y) {
    return -y;
}
// Zero at t0 only, so the adaptive error quotient divides by 1e-10 alone.
float StepAfterStart(float t, float t0, float) {
    return t != t0 ? 1.0f : 0.0f;
}

std::unique_ptr<koODE> Make(int kind, int dim, Recorder* r) {
    switch (kind) {
        case 0:
            return std::make_unique<koODE_Euler>(dim, Derive, r);
        case 1:
            return std::make_unique<koODE_Midpoint>(dim, Derive, r);
        case 2:
            return std::make_unique<koODE_RK4>(dim, Derive, r);
        default:
            return std::make_unique<koODE_RK4Adaptive>(dim, Derive, r);
    }
}

// Derivative calls made by one Evaluate, by kind. The adaptive 11 is per attempt: two half steps
// of four calls each, plus three for the full step, which shares the derivative at the start time.
const size_t kCalls[4] = {1, 2, 4, 11};

TEST(OdeTest, DimensionZeroStillCallsDerive) {
    for (int kind = 0; kind < 4; kind++) {
        Recorder r;
        std::unique_ptr<koODE> ode = Make(kind, 0, &r);
        float dummy = 5.0f;
        const float step = ode->Evaluate(&dummy, &dummy, 1.0f, 1.5f);
        EXPECT_EQ(r.times.size(), kCalls[kind]) << kind;
        // The step taken is 1.5 - 1.0 = 0.5. With no elements there is no error to find, so the
        // adaptive kind proposes four times that, 2.0.
        EXPECT_EQ(step, kind == 3 ? 2.0f : 0.5f) << kind;
        EXPECT_EQ(dummy, 5.0f);
    }
}

TEST(OdeTest, EqualTimesCopyTheState) {
    for (int kind = 0; kind < 4; kind++) {
        Recorder r;
        r.slope = Decay;
        std::unique_ptr<koODE> ode = Make(kind, 2, &r);
        const float state[2] = {1.5f, -2.0f};
        float next[2] = {0, 0};
        // A step of zero stays zero even when the adaptive kind multiplies it, and the derivatives
        // are still requested the usual number of times.
        EXPECT_EQ(ode->Evaluate(state, next, 3.0f, 3.0f), 0.0f) << kind;
        EXPECT_EQ(next[0], 1.5f);
        EXPECT_EQ(next[1], -2.0f);
        EXPECT_EQ(r.times.size(), kCalls[kind]);
    }
}

TEST(OdeTest, ConstantDerivative) {
    for (int kind = 0; kind < 4; kind++) {
        Recorder r;
        r.slope = Constant;
        std::unique_ptr<koODE> ode = Make(kind, 2, &r);
        const float state[2] = {1.0f, 2.0f};
        float next[2];
        const float step = ode->Evaluate(state, next, 0.0f, 0.5f);
        // Half steps and full step agree on a constant slope, so the adaptive kind again grows its
        // proposal from 0.5 to 2.0. The return value is the step to try next, not the one taken.
        EXPECT_EQ(step, kind == 3 ? 2.0f : 0.5f) << kind;
        EXPECT_NEAR(next[0], 1.0f + 0.5f * 3.0f, 1e-6f) << kind;
        EXPECT_NEAR(next[1], 2.0f + 0.5f * 6.0f, 1e-6f) << kind;
        EXPECT_EQ(r.times.size(), kCalls[kind]);
    }
}

TEST(OdeTest, OrderOfAccuracyOnDecay) {
    // y' = -y over h = 0.1 from y = 1 (the second element runs at twice the rate).
    const float h = 0.1f;
    // Each stepper matches the series of exp(-h) up to its own order: 0.9, then 0.905, then
    // 0.9048375. The loop compares the first element alone, as the second would need h = 0.2.
    const double expected[3] = {1.0 - h, 1.0 - h + h * h / 2.0,
                                1.0 - h + h * h / 2 - h * h * h / 6 + h * h * h * h / 24};
    for (int kind = 0; kind < 3; kind++) {
        Recorder r;
        r.slope = Decay;
        std::unique_ptr<koODE> ode = Make(kind, 2, &r);
        const float state[2] = {1.0f, 1.0f};
        float next[2];
        ode->Evaluate(state, next, 0.0f, h);
        EXPECT_NEAR(next[0], expected[kind], 1e-6) << kind;

        // The new state may be the state array itself.
        float inPlace[2] = {1.0f, 1.0f};
        ode->Evaluate(inPlace, inPlace, 0.0f, h);
        EXPECT_EQ(inPlace[0], next[0]) << kind;
        EXPECT_EQ(inPlace[1], next[1]) << kind;
    }
    Recorder r;
    r.slope = Decay;
    koODE_RK4 rk4(2, Derive, &r);
    const float state[2] = {1.0f, 1.0f};
    float next[2];
    rk4.Evaluate(state, next, 0.0f, 0.5f);
    // The series up to the fourth power gives 0.60677 at h = 0.5 against a true 0.60653, an error
    // of about 2.4e-4, which sets the looser tolerance.
    EXPECT_NEAR(next[0], std::exp(-0.5), 5e-4);
}

TEST(OdeTest, AdaptiveEvaluationSchedule) {
    Recorder r;
    r.slope = Constant;
    koODE_RK4Adaptive ode(2, Derive, &r);
    const float state[2] = {0, 0};
    float next[2];
    ode.Evaluate(state, next, 1.0f, 2.0f);
    // The first four times are the half step from 1.0 to 1.5, the next four the half step from 1.5
    // to 2.0, and the last three the remaining stages of the full step.
    const std::vector<float> expected = {1.0f,  1.25f, 1.25f, 1.5f, 1.5f, 1.75f,
                                         1.75f, 2.0f,  1.5f,  1.5f, 2.0f};
    EXPECT_EQ(r.times, expected);
}

TEST(OdeTest, AdaptiveShrinksThenGivesUp) {
    // Four attempts (1, 1/4, 1/16, 1/64) fail; the result is a quarter of the last step.
    Recorder r;
    r.slope = StepAfterStart;
    koODE_RK4Adaptive ode(2, Derive, &r);
    const float state[2] = {0, 0};
    float next[2];
    EXPECT_EQ(ode.Evaluate(state, next, 0.0f, 1.0f), 1.0f / 256.0f);
    // Four attempts of 11 calls each. The recorder's t0 must equal the start time passed to
    // Evaluate, or the slope would no longer be zero at the start.
    EXPECT_EQ(r.times.size(), 44u);
    EXPECT_EQ(r.times.back(), 1.0f / 64.0f);
    // The two half steps supply the result: the first sees slopes 0, 1, 1, 1 and adds 5/12 of the
    // step, the second adds 6/12. The full step alone would give 10/12.
    EXPECT_NEAR(next[0], (1.0f / 64.0f) * 11.0f / 12.0f, 1e-7f);

    // A step that is already tiny is returned as it is after one attempt.
    r.times.clear();
    EXPECT_EQ(ode.Evaluate(state, next, 0.0f, 1e-8f), 1e-8f);
    EXPECT_EQ(r.times.size(), 11u);

    // Backwards: one attempt only, since a negative step is below 1e-7.
    r.times.clear();
    EXPECT_EQ(ode.Evaluate(state, next, 0.0f, -1.0f), -1.0f);
    EXPECT_EQ(r.times.size(), 11u);
    r.times.clear();
    r.slope = Constant;
    // A zero error multiplies the step by four whatever its sign, so -1 becomes -4.
    EXPECT_EQ(ode.Evaluate(state, next, 0.0f, -1.0f), -4.0f);
    EXPECT_EQ(r.times.size(), 11u);
}

TEST(OdeTest, SetMaxErrorIgnoresNonPositive) {
    Recorder r;
    koODE_RK4Adaptive ode(1, Derive, &r);
    EXPECT_EQ(ode.GetMaxError(), 0.01f);
    ode.SetMaxError(0.0f);
    ode.SetMaxError(-1.0f);
    // NaN compares false with everything, so a check that merely rejects values of zero or less
    // would let it in.
    ode.SetMaxError(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ode.GetMaxError(), 0.01f);
    ode.SetMaxError(0.5f);
    EXPECT_EQ(ode.GetMaxError(), 0.5f);
}

// bad_array_new_length derives from bad_alloc, so one expectation covers both compilers. Where the
// test is skipped, GTEST_SKIP returns before the constructor is reached.
TEST(OdeTest, NegativeDimensionMakesNoObject) {
    Recorder r;
#if defined(TW_SANITIZED) && defined(__clang__)
    // clang's address sanitizer reports the impossible request instead of failing it.
    GTEST_SKIP() << "the sanitizer aborts on an impossible allocation";
#endif
    // g++ raises the bad_array_new_length kind of bad_alloc, clang a plain one.
    EXPECT_THROW(koODE_RK4Adaptive(-1, Derive, &r), std::bad_alloc);
}

}  // namespace
