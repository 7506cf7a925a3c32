#ifndef TW_LIBRARY_MATH_LCP_H
#define TW_LIBRARY_MATH_LCP_H

// Solvers of the bounded mixed linear complementarity problem: find forces f
// with accelerations a = A f - b such that each variable sits at its lower
// bound with a >= 0, at its upper bound with a <= 0, or between its bounds
// with a = 0. A bound of -/+koMath::INFINITY is absent. A variable with a box
// index j >= 0 has bounds relative to the force of variable j.
//
// The virtual operations are in a fixed slot order.

class koMatX;
class koVecX;

class koLCP {
public:
    // Each creates a solver on the heap; the caller deletes it.
    static koLCP* AllocSquare();     // any square matrix, LU of the clamped block
    static koLCP* AllocSymmetric();  // symmetric matrices, L D L^T of the clamped block

    virtual ~koLCP();

    // A is n x n (or rows padded to a multiple of four columns); its columns
    // are swapped while the solve runs and put back before it returns. x
    // receives the forces in the caller's order. False when the unbounded
    // block cannot be factored, or when the bounded phase had to be given up
    // (iteration limit, a zero pivot, a failed factor update): x then holds
    // the forces found so far, later variables at 0.
    virtual bool Solve(const koMatX& A, koVecX& x, const koVecX& b, const koVecX& lo, const koVecX& hi,
                       const int* boxIndex = nullptr) = 0;
    virtual void SetMaxIterations(int max);
    virtual int GetMaxIterations();

protected:
    koLCP() : maxIterations(32) {}

    int maxIterations;  // drive steps allowed per bounded variable
};

#endif
