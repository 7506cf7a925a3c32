#ifndef TW_LIBRARY_MATH_ODE_H
#define TW_LIBRARY_MATH_ODE_H

// Integrators that advance a state of floats over one time interval. Each
// object owns the work arrays of its method, so a step allocates nothing.

// Writes the time derivative of every state element into derivatives.
typedef void (*odeDeriveFunc_t)(const float t, const void* userData, const float* state, float* derivatives);

class koODE {
public:
    virtual ~koODE() {}

    // Advances state (at t0) towards t1 into newState and returns a step size;
    // see the derived classes for its meaning.
    virtual float Evaluate(const float* state, float* newState, float t0, float t1) = 0;

protected:
    int dimension;
    odeDeriveFunc_t deriveFunc;
    const void* userData;
};

// Explicit Euler. newState may be the state array itself.
class koODE_Euler : public koODE {
public:
    koODE_Euler(const int dim, const odeDeriveFunc_t dr, const void* ud);
    ~koODE_Euler() override;

    float Evaluate(const float* state, float* newState, float t0, float t1) override;

protected:
    float* slope;
};

// Second-order midpoint method. newState may be the state array itself.
class koODE_Midpoint : public koODE {
public:
    koODE_Midpoint(const int dim, const odeDeriveFunc_t dr, const void* ud);
    ~koODE_Midpoint() override;

    float Evaluate(const float* state, float* newState, float t0, float t1) override;

protected:
    float* trialState;
    float* slope;
};

// Classical fourth-order Runge-Kutta. newState may be the state array itself.
class koODE_RK4 : public koODE {
public:
    koODE_RK4(const int dim, const odeDeriveFunc_t dr, const void* ud);
    ~koODE_RK4() override;

    float Evaluate(const float* state, float* newState, float t0, float t1) override;

protected:
    float* trialState;
    float* k1;
    float* k2;
    float* k3;
    float* k4;
};

// Fourth-order Runge-Kutta with step doubling: compares two half steps with
// one full step and shrinks the step to a quarter until they agree within
// maxError, at most four attempts. Evaluate returns four times the covered
// step when the error test passed, the covered step when it became tiny, and
// a quarter of it when the attempts ran out. newState must not be the state.
class koODE_RK4Adaptive : public koODE {
public:
    koODE_RK4Adaptive(const int dim, const odeDeriveFunc_t dr, const void* ud);
    ~koODE_RK4Adaptive() override;

    float Evaluate(const float* state, float* newState, float t0, float t1) override;
    // Ignores values that are not greater than 0 (NaN included).
    void SetMaxError(const float err);
    float GetMaxError() const { return maxError; }

protected:
    float maxError;
    float* trialState;
    float* k1;
    float* k1Mid;
    float* k2;
    float* k3;
    float* k4;
};

#endif
