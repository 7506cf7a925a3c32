/*
 * Advances an array of floats through time by sampling a caller-supplied derivative function and
 * adding weighted slopes. The constructors allocate the work arrays, Evaluate overwrites them on
 * each call, and the destructors free them, so nothing in them carries over between steps. The
 * fixed-step methods cover the whole interval and return its length. The adaptive one may cover
 * only the first part of it, and its return value is a step size rather than always the distance
 * covered. One object must not run two evaluations at once, because they would share the same work
 * arrays.
 */
#include "library/math/Ode.h"

#include <cmath>

namespace {

// 1/6 as a double, shared by both Runge-Kutta methods.
const double ODE_ONE_SIXTH = 0.16666666666666666;

}  // namespace

//===========================================================================
// koODE_Euler
//===========================================================================

koODE_Euler::koODE_Euler(const int dim, const odeDeriveFunc_t dr, const void* ud) {
    // dim is the element count of every state array passed to Evaluate later. The user data
    // pointer is only stored, and handed to each derivative call, so what it points to must
    // outlive its use there.
    dimension = dim;
    deriveFunc = dr;
    userData = ud;
    slope = new float[dim];
}

koODE_Euler::~koODE_Euler() {
    delete[] slope;
}

float koODE_Euler::Evaluate(const float* state, float* newState, float t0, float t1) {
    const float delta = t1 - t0;
    // Fills the whole slope array before any element of newState is written, which is what lets
    // newState be the state array.
    deriveFunc(t0, userData, state, slope);
    for (int i = 0; i < dimension; i++) {
        // With state 2, slope 3 and a step from 1.0 to 1.5 this gives 2 + 0.5 * 3 = 3.5.
        newState[i] = state[i] + delta * slope[i];
    }
    return delta;
}

//===========================================================================
// koODE_Midpoint
//===========================================================================

koODE_Midpoint::koODE_Midpoint(const int dim, const odeDeriveFunc_t dr, const void* ud) {
    dimension = dim;
    deriveFunc = dr;
    userData = ud;
    // Cleared before the first allocation so that the handler can delete both pointers wherever
    // the failure occurred; delete[] on a null pointer does nothing.
    trialState = nullptr;
    slope = nullptr;
    try {
        trialState = new float[dim];
        slope = new float[dim];
    } catch (...) {
        // Release what was allocated before the failure.
        delete[] trialState;
        delete[] slope;
        // The destructor does not run for an object whose constructor throws, so the cleanup has
        // to happen here before the exception goes on to the caller.
        throw;
    }
}

koODE_Midpoint::~koODE_Midpoint() {
    delete[] trialState;
    delete[] slope;
}

float koODE_Midpoint::Evaluate(const float* state, float* newState, float t0, float t1) {
    const float delta = t1 - t0;
    // Kept in double so that the products below are rounded to float only once, when stored.
    const double halfDelta = delta * 0.5;
    deriveFunc(t0, userData, state, slope);
    for (int i = 0; i < dimension; i++) {
        trialState[i] = static_cast<float>(state[i] + halfDelta * slope[i]);
    }
    // Overwrites the starting slope, which has done its work once trialState is built. For y' = y
    // from 1 over a step of 1, the trial state is 1.5, its slope 1.5 and the result 2.5, where
    // Euler gives 2.
    deriveFunc(static_cast<float>(t0 + halfDelta), userData, trialState, slope);
    for (int i = 0; i < dimension; i++) {
        newState[i] = static_cast<float>(state[i] + static_cast<double>(delta) * slope[i]);
    }
    return delta;
}

//===========================================================================
// koODE_RK4
//===========================================================================

koODE_RK4::koODE_RK4(const int dim, const odeDeriveFunc_t dr, const void* ud) {
    dimension = dim;
    deriveFunc = dr;
    userData = ud;
    // All five pointers are cleared first, since any of the allocations below may be the one that
    // fails.
    trialState = nullptr;
    k1 = nullptr;
    k2 = nullptr;
    k3 = nullptr;
    k4 = nullptr;
    try {
        trialState = new float[dim];
        k1 = new float[dim];
        k2 = new float[dim];
        k3 = new float[dim];
        k4 = new float[dim];
    } catch (...) {
        // Release what was allocated before the failure.
        delete[] trialState;
        delete[] k1;
        delete[] k2;
        delete[] k3;
        delete[] k4;
        throw;
    }
}

koODE_RK4::~koODE_RK4() {
    delete[] trialState;
    delete[] k1;
    delete[] k2;
    delete[] k3;
    delete[] k4;
}

float koODE_RK4::Evaluate(const float* state, float* newState, float t0, float t1) {
    const float delta = t1 - t0;
    const double halfDelta = 0.5 * delta;
    // The second and third slopes are both sampled at this time and differ only in the trial state
    // they use.
    const float midTime = static_cast<float>(t0 + halfDelta);

    deriveFunc(t0, userData, state, k1);
    for (int i = 0; i < dimension; i++) {
        trialState[i] = static_cast<float>(state[i] + halfDelta * k1[i]);
    }
    deriveFunc(midTime, userData, trialState, k2);
    for (int i = 0; i < dimension; i++) {
        // Starts again from state, not from the previous trial; each trial is one move from t0
        // with the newest slope.
        trialState[i] = static_cast<float>(state[i] + halfDelta * k2[i]);
    }
    deriveFunc(midTime, userData, trialState, k3);
    for (int i = 0; i < dimension; i++) {
        trialState[i] = static_cast<float>(state[i] + static_cast<double>(delta) * k3[i]);
    }
    deriveFunc(t0 + delta, userData, trialState, k4);

    // The slopes are weighted 1, 2, 2, 1, which adds up to 6, so a constant slope s advances the
    // state by exactly delta * s before rounding.
    const double sixthDelta = delta * ODE_ONE_SIXTH;
    for (int i = 0; i < dimension; i++) {
        const float k23 = k2[i] + k3[i];
        // For y' = y from 1 over a step of 1 the slopes are 1, 1.5, 1.75 and 2.75, giving 1 +
        // 10.25 / 6, about 2.7083. newState is first written here, after the last derivative call,
        // so it may be the state array.
        newState[i] = static_cast<float>(state[i] + sixthDelta * (k1[i] + 2.0 * k23 + k4[i]));
    }
    return delta;
}

//===========================================================================
// koODE_RK4Adaptive
//===========================================================================

koODE_RK4Adaptive::koODE_RK4Adaptive(const int dim, const odeDeriveFunc_t dr, const void* ud) {
    dimension = dim;
    deriveFunc = dr;
    userData = ud;
    maxError = 0.01f;
    trialState = nullptr;
    k1 = nullptr;
    k1Mid = nullptr;
    k2 = nullptr;
    k3 = nullptr;
    k4 = nullptr;
    try {
        trialState = new float[dim];
        k1 = new float[dim];
        // Separate from k1 because the first slope at t0 is still needed for the full step and the
        // error scale after the second half step.
        k1Mid = new float[dim];
        k2 = new float[dim];
        k3 = new float[dim];
        k4 = new float[dim];
    } catch (...) {
        // Release what was allocated before the failure.
        delete[] trialState;
        delete[] k1;
        delete[] k1Mid;
        delete[] k2;
        delete[] k3;
        delete[] k4;
        throw;
    }
}

koODE_RK4Adaptive::~koODE_RK4Adaptive() {
    delete[] trialState;
    delete[] k1;
    delete[] k1Mid;
    delete[] k2;
    delete[] k3;
    delete[] k4;
}

void koODE_RK4Adaptive::SetMaxError(const float err) {
    // Evaluate divides by maxError, so it must stay above 0; a rejected value leaves the previous
    // limit in force.
    if (err > 0.0f) {
        maxError = err;
    }
}

float koODE_RK4Adaptive::Evaluate(const float* state, float* newState, float t0, float t1) {
    // Length of the current attempt, which shrinks below. Each attempt makes 11 derivative calls:
    // four per half step and three for the full step, so at most 44 per Evaluate.
    double delta = t1 - t0;

    // There is no loop condition; the three returns at the bottom are the only ways out, and the
    // fourth attempt is the last.
    for (int attempt = 1;; attempt++) {
        const double halfDelta = delta * 0.5;
        const double quarterDelta = delta * 0.25;
        const double halfSixth = halfDelta * ODE_ONE_SIXTH;
        const double fullSixth = delta * ODE_ONE_SIXTH;

        // First half step, from t0; the midpoint state goes into newState.
        deriveFunc(t0, userData, state, k1);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(state[i] + quarterDelta * k1[i]);
        }
        deriveFunc(static_cast<float>(t0 + quarterDelta), userData, trialState, k2);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(state[i] + quarterDelta * k2[i]);
        }
        deriveFunc(static_cast<float>(t0 + quarterDelta), userData, trialState, k3);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(state[i] + halfDelta * k3[i]);
        }
        deriveFunc(static_cast<float>(t0 + halfDelta), userData, trialState, k4);
        for (int i = 0; i < dimension; i++) {
            const float k23 = k2[i] + k3[i];
            newState[i] = static_cast<float>(state[i] + halfSixth * (k1[i] + 2.0 * k23 + k4[i]));
        }

        // Second half step, from the midpoint state.
        deriveFunc(static_cast<float>(t0 + halfDelta), userData, newState, k1Mid);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(newState[i] + quarterDelta * k1Mid[i]);
        }
        deriveFunc(static_cast<float>(t0 + halfDelta + quarterDelta), userData, trialState, k2);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(newState[i] + quarterDelta * k2[i]);
        }
        deriveFunc(static_cast<float>(t0 + halfDelta + quarterDelta), userData, trialState, k3);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(newState[i] + halfDelta * k3[i]);
        }
        deriveFunc(static_cast<float>(t0 + delta), userData, trialState, k4);
        for (int i = 0; i < dimension; i++) {
            const float k23 = k2[i] + k3[i];
            // Reads the midpoint value and replaces it with the end value. Since newState is
            // already overwritten during the half steps while state is still read for the full
            // step and for retries, the two arrays must be distinct.
            newState[i] = static_cast<float>(newState[i] + halfSixth * (k1Mid[i] + 2.0 * k23 + k4[i]));
        }

        // One full step from t0, reusing the first slope.
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(state[i] + halfDelta * k1[i]);
        }
        deriveFunc(static_cast<float>(t0 + halfDelta), userData, trialState, k2);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(state[i] + halfDelta * k2[i]);
        }
        deriveFunc(static_cast<float>(t0 + halfDelta), userData, trialState, k3);
        for (int i = 0; i < dimension; i++) {
            trialState[i] = static_cast<float>(state[i] + delta * k3[i]);
        }
        deriveFunc(static_cast<float>(t0 + delta), userData, trialState, k4);
        for (int i = 0; i < dimension; i++) {
            const float k23 = k2[i] + k3[i];
            // trialState now holds the full-step estimate, used only for comparison; the result
            // handed back is the two-half-step one in newState.
            trialState[i] = static_cast<float>(state[i] + fullSixth * (k1[i] + 2.0 * k23 + k4[i]));
        }

        // Relative difference of the two estimates; 0/0 (NaN) never counts.
        double error = 0.0;
        for (int i = 0; i < dimension; i++) {
            const float difference = newState[i] - trialState[i];
            // Scales the difference by the change the first slope predicts: 0.001 against 0.1 * 2
            // gives about 0.005. The small constant avoids a zero divisor when the slope is 0, but
            // then even a difference of 1e-6 yields about 10000 and forces a smaller step.
            const float quotient = static_cast<float>(difference / (delta * k1[i] + 1e-10));
            const double relative = std::fabs(quotient);
            if (relative > error) {
                error = relative;
            }
        }

        // The largest element decides. With the default limit of 0.01 an error of 0.005 passes; a
        // first attempt over 0.016 then returns 0.064, although newState lies 0.016 past t0.
        if (error / maxError <= 1.0) {
            return static_cast<float>(delta * 4.0);
        }
        // Gives up shrinking and keeps the estimate despite the failed test. A negative interval
        // also ends here if its first attempt fails.
        if (delta <= 1e-7) {
            return static_cast<float>(delta);
        }
        // By now delta is 1/64 of the requested interval, and newState holds the result for that
        // length, not for the quarter returned.
        if (attempt == 4) {
            return static_cast<float>(delta * 0.25);
        }
        // A request of 0.016 is thus tried as 0.016, 0.004, 0.001 and 0.00025, each time starting
        // over from state at t0.
        delta *= 0.25;
    }
}
