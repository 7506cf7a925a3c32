/*
 * Solves a linear complementarity problem: forces f within bounds lo and hi, where each
 * acceleration in A f - b is zero unless its force sits at a bound. Solve first handles the
 * unbounded variables as a plain linear system, then drives the bounded ones in one at a time,
 * moving variables in and out of a clamped block whose acceleration is held at zero. The shared
 * loop picks the steps; two subclasses keep the factors of that block up to date, one with LU, one
 * with L D L^T. Variables are reordered throughout, so results go back through a permutation and
 * the caller's matrix columns are restored at the end.
 */
#include "library/math/Lcp.h"

#include <cstring>

#include "library/Lib.h"
#include "library/Str.h"
#include "library/math/MatX.h"
#include "library/math/MatX_Local.h"
#include "library/simd/Simd.h"

namespace {
// The first two are tolerances for treating a bound or an acceleration as zero. The delta limits
// keep GetMaxStep from dividing by a rate of change that is almost nothing.
constexpr float LCP_BOUND_EPSILON = 1e-5f;
constexpr float LCP_ACCEL_EPSILON = 1e-5f;
constexpr float LCP_DELTA_ACCEL_EPSILON = 1e-9f;
constexpr float LCP_DELTA_FORCE_EPSILON = 1e-9f;

// Working storage of one solve: every vector and matrix member of the solver
// is pointed at it for the duration of the call.
struct lcpScratch_t {
    // Sized for the worst case in which all n variables end up clamped, so the factors need room
    // for a full n by n block.
    explicit lcpScratch_t(int n)
        : f(Dense_RoundAlloc(n)),
          a(Dense_RoundAlloc(n)),
          b(Dense_RoundAlloc(n)),
          lo(Dense_RoundAlloc(n)),
          hi(Dense_RoundAlloc(n)),
          deltaF(Dense_RoundAlloc(n)),
          deltaA(Dense_RoundAlloc(n)),
          diagonal(Dense_RoundAlloc(n)),
          cache1(Dense_RoundAlloc(n)),
          cache2(Dense_RoundAlloc(n)),
          clamped(Dense_RoundAlloc(n * n)),
          rowPtrs(n),
          boxIndex(n),
          side(n),
          permuted(n) {}

    koDenseScratch<float, 64> f, a, b, lo, hi, deltaF, deltaA, diagonal, cache1, cache2;
    koDenseScratch<float, 1024> clamped;
    koDenseScratch<float*, 64> rowPtrs;
    koDenseScratch<int, 64> boxIndex, side, permuted;
};
}  // namespace

koLCP::~koLCP() {}

// The limit counts pivoting steps for each bounded variable separately, not for the whole solve.
// At zero, the first variable that has to be driven ends the bounded phase.
void koLCP::SetMaxIterations(int max) {
    maxIterations = max;
}

int koLCP::GetMaxIterations() {
    return maxIterations;
}

//===========================================================================
// The incremental pivoting method shared by both solvers; they differ in how
// they factor the block of clamped variables.
//===========================================================================

class koLCP_Pivoting : public koLCP {
public:
    bool Solve(const koMatX& A, koVecX& x, const koVecX& b, const koVecX& lo, const koVecX& hi,
               const int* boxIndex) override;

protected:
    // Refers to the caller's matrix storage, not to a copy. Its columns are physically swapped
    // during a solve, so every exit after a swap must go through RestoreColumns.
    koMatX m;
    koVecX b;
    koVecX lo;
    koVecX hi;
    // Current forces, in permuted order. Entries not yet reached by the main loop are zero.
    koVecX f;
    // Accelerations A f - b, kept current only for the positions from numClamped up to the
    // variable being driven; the clamped ones are zero by construction.
    koVecX a;
    koVecX delta_f;
    koVecX delta_a;
    // Factors of the clamped block: L below the diagonal with its unit diagonal left out, the
    // pivots on the diagonal. Only the leading numClamped rows and columns mean anything.
    koMatX clamped;
    // Reciprocals of the pivots, so that the solves multiply instead of dividing.
    koVecX diagonal;
    // Positions are kept in order: unbounded variables up to numUnbounded, clamped bounded ones up
    // to numClamped, then variables resting at a limit, then those not yet processed.
    int numUnbounded = 0;
    int numClamped = 0;
    float** rowPtrs = nullptr;
    int* boxIndex = nullptr;
    // -1 for a variable held at its lower limit, 1 at its upper limit, 0 when clamped or not yet
    // decided.
    int* side = nullptr;
    // permuted[k] is the caller's index of the variable now at position k.
    int* permuted = nullptr;

    virtual void SetScratch(lcpScratch_t&) {}
    virtual void BeginVariable() {}
    virtual bool FactorClamped() = 0;
    virtual void SolveClamped(koVecX& x, const float* r) = 0;
    // Moves variable r to position numClamped and extends the factors by one row and column.
    // useCache is set only when r is the variable just driven, since its solve already produced
    // the new row.
    virtual void AddClamped(int r, bool useCache) = 0;
    virtual void RemoveClamped(int r) = 0;
    // Fills delta_f with the force change per unit step: dir for variable d, and for the clamped
    // variables whatever keeps their accelerations unchanged.
    virtual void CalcForceDelta(int d, float dir) = 0;
    virtual void PrintUnboundedFailure() const = 0;
    virtual void PrintIgnored(int ignored, int bounded) const = 0;
    virtual void PrintFailure(const char* text, int left, int bounded) const = 0;

    void Swap(int i, int j);
    void CalcAccelDelta(int d);
    void ChangeForce(int d, float step);
    void ChangeAccel(int d, float step);
    void GetMaxStep(int d, float dir, float& maxStep, int& limit, int& limitSide) const;
    void RestoreColumns(int n);
};

// Exchanges two variables everywhere they are stored by position. Rows move by pointer and columns
// in memory, so each row stays contiguous for the dot products. delta_f and delta_a are left out
// because they are recomputed before each use; the factors are left out because the add and remove
// methods repair them.
void koLCP_Pivoting::Swap(int i, int j) {
    if (i == j) {
        return;
    }
    float* tp = rowPtrs[i];
    rowPtrs[i] = rowPtrs[j];
    rowPtrs[j] = tp;
    m.SwapColumns(i, j);
    b.SwapElements(i, j);
    lo.SwapElements(i, j);
    hi.SwapElements(i, j);
    a.SwapElements(i, j);
    f.SwapElements(i, j);
    // Only the positions are exchanged: the values are the caller's indices, which stay valid
    // however the variables are ordered.
    if (boxIndex != nullptr) {
        const int t = boxIndex[i];
        boxIndex[i] = boxIndex[j];
        boxIndex[j] = t;
    }
    int t = side[i];
    side[i] = side[j];
    side[j] = t;
    t = permuted[i];
    permuted[i] = permuted[j];
    permuted[j] = t;
}

void koLCP_Pivoting::CalcAccelDelta(int d) {
    // The force change is non-zero only for the clamped variables and d, so a short dot product
    // and one extra term give the full row product. Clamped rows are skipped, as their result is
    // zero by the choice of delta_f.
    for (int k = numClamped; k <= d; k++) {
        const float* row = rowPtrs[k];
        float dot;
        SIMDProcessor->Dot(dot, row, delta_f.ToFloatPtr(), numClamped);
        delta_a[k] = dot + row[d] * delta_f[d];
    }
}

void koLCP_Pivoting::ChangeForce(int d, float step) {
    SIMDProcessor->MulAdd(f.ToFloatPtr(), step, delta_f.ToFloatPtr(), numClamped);
    f[d] += step * delta_f[d];
}

void koLCP_Pivoting::ChangeAccel(int d, float step) {
    // Covers positions numClamped to d inclusive, hence the + 1. It relies on numClamped being the
    // same as when CalcAccelDelta ran, so it must come before any variable is added or removed.
    SIMDProcessor->MulAdd(a.ToFloatPtr() + numClamped, step, delta_a.ToFloatPtr() + numClamped,
                          d - numClamped + 1);
}

// Comparisons are strict: on equal steps the candidate examined first wins.
void koLCP_Pivoting::GetMaxStep(int d, float dir, float& maxStep, int& limit, int& limitSide) const {
    // Start with the step that brings the driven acceleration to zero: a = -4 changing by 2 per
    // unit gives 2. If the acceleration hardly responds, the step is zero and Solve gives the
    // variable up.
    if (koMath::Fabs(delta_a[d]) > LCP_DELTA_ACCEL_EPSILON) {
        maxStep = -a[d] / delta_a[d];
    } else {
        maxStep = 0.0f;
    }
    limit = d;
    limitSide = 0;

    // The driven variable may reach its own bound first. With f = 0, hi = 1.5 and dir = 1 the step
    // of 2 above shrinks to 1.5 and the variable ends at its upper limit.
    if (dir < 0.0f) {
        if (lo[d] != -koMath::INFINITY) {
            const float s = (lo[d] - f[d]) / dir;
            if (s < maxStep) {
                maxStep = s;
                limitSide = -1;
            }
        }
    } else {
        if (hi[d] != koMath::INFINITY) {
            const float s = (hi[d] - f[d]) / dir;
            if (s < maxStep) {
                maxStep = s;
                limitSide = 1;
            }
        }
    }

    // A clamped force that moves along may hit its bound and has to leave the block there: f = 3
    // falling by 2 per unit towards lo = 0 allows a step of 1.5. Unbounded variables have nothing
    // to hit, so the scan starts after them.
    for (int k = numUnbounded; k < numClamped; k++) {
        if (delta_f[k] < -LCP_DELTA_FORCE_EPSILON) {
            if (lo[k] != -koMath::INFINITY) {
                const float s = (lo[k] - f[k]) / delta_f[k];
                if (s < maxStep) {
                    maxStep = s;
                    limit = k;
                    limitSide = -1;
                }
            }
        } else if (delta_f[k] > LCP_DELTA_FORCE_EPSILON) {
            if (hi[k] != koMath::INFINITY) {
                const float s = (hi[k] - f[k]) / delta_f[k];
                if (s < maxStep) {
                    maxStep = s;
                    limit = k;
                    limitSide = 1;
                }
            }
        }
    }

    // A variable resting at a limit must join the block once its acceleration reaches zero;
    // otherwise the sign that justifies its limit would flip. Only accelerations heading for zero
    // matter.
    for (int k = numClamped; k < d; k++) {
        const bool towardsZero = (side[k] == -1 && delta_a[k] < -LCP_DELTA_ACCEL_EPSILON) ||
                                 (side[k] == 1 && delta_a[k] > LCP_DELTA_ACCEL_EPSILON);
        if (!towardsZero) {
            continue;
        }
        // With both bounds at about zero the force has no room to move, so clamping it would gain
        // nothing. This also keeps out the variables Solve has given up, whose bounds it set to
        // zero.
        if (lo[k] >= -LCP_BOUND_EPSILON && hi[k] <= LCP_BOUND_EPSILON) {
            continue;
        }
        const float s = -a[k] / delta_a[k];
        if (s < maxStep) {
            maxStep = s;
            limit = k;
            limitSide = 0;
        }
    }
}

// Rows were only reached through row pointers; columns moved in memory and
// go back by column swaps alone.
void koLCP_Pivoting::RestoreColumns(int n) {
    // Each pass brings column j home. For permuted = 2, 0, 1 the first pass swaps columns 0 and 1,
    // giving 0, 2, 1, and the second swaps 1 and 2, giving 0, 1, 2.
    for (int j = 0; j < n; j++) {
        int p = j;
        while (p < n && permuted[p] != j) {
            p++;
        }
        if (p < n && p != j) {
            m.SwapColumns(j, p);
            const int t = permuted[j];
            permuted[j] = permuted[p];
            permuted[p] = t;
        }
    }
}

// On return each force is meant to satisfy one of three cases: at lo with acceleration not
// negative, at hi with acceleration not positive, or in between with zero acceleration. Variables
// that were given up or not reached get a zero force instead.
bool koLCP_Pivoting::Solve(const koMatX& o_m, koVecX& o_x, const koVecX& o_b, const koVecX& o_lo,
                           const koVecX& o_hi, const int* o_boxIndex) {
    const int n = o_m.GetNumRows();
    // An empty problem succeeds and leaves o_x untouched.
    if (n <= 0) {
        return true;
    }

    lcpScratch_t scratch(n);
    f.SetData(n, scratch.f.Ptr());
    a.SetData(n, scratch.a.Ptr());
    b.SetData(n, scratch.b.Ptr());
    lo.SetData(n, scratch.lo.Ptr());
    hi.SetData(n, scratch.hi.Ptr());
    delta_f.SetData(n, scratch.deltaF.Ptr());
    delta_a.SetData(n, scratch.deltaA.Ptr());
    diagonal.SetData(n, scratch.diagonal.Ptr());
    rowPtrs = scratch.rowPtrs.Ptr();
    side = scratch.side.Ptr();
    permuted = scratch.permuted.Ptr();
    boxIndex = nullptr;
    if (o_boxIndex != nullptr) {
        boxIndex = scratch.boxIndex.Ptr();
        std::memcpy(boxIndex, o_boxIndex, static_cast<size_t>(n) * sizeof(int));
    }
    SetScratch(scratch);

    // The const is cast away because the columns are rearranged in place. Nothing else may read
    // the matrix until Solve returns.
    m.SetData(o_m.GetNumRows(), o_m.GetNumColumns(), const_cast<float*>(o_m.ToFloatPtr()));
    SIMDProcessor->Zero16(f.ToFloatPtr(), n);
    SIMDProcessor->Zero16(a.ToFloatPtr(), n);
    SIMDProcessor->Zero16(delta_f.ToFloatPtr(), n);
    SIMDProcessor->Zero16(delta_a.ToFloatPtr(), n);
    SIMDProcessor->Copy16(b.ToFloatPtr(), o_b.ToFloatPtr(), n);
    SIMDProcessor->Copy16(lo.ToFloatPtr(), o_lo.ToFloatPtr(), n);
    SIMDProcessor->Copy16(hi.ToFloatPtr(), o_hi.ToFloatPtr(), n);
    for (int k = 0; k < n; k++) {
        rowPtrs[k] = m[k];
        permuted[k] = k;
        side[k] = 0;
    }
    if (o_x.GetSize() < n) {
        o_x.SetSize(n);
    }

    // Gathers the unbounded variables at the front. They can be solved together at once and never
    // leave the clamped block afterwards.
    numUnbounded = 0;
    for (int k = 0; k < n; k++) {
        if (lo[k] == -koMath::INFINITY && hi[k] == koMath::INFINITY) {
            if (numUnbounded != k) {
                Swap(numUnbounded, k);
            }
            numUnbounded++;
        }
    }

    // Moves the variables whose bounds depend on another force to the end, so that those other
    // forces are known first. With n = 5 and such variables at 1 and 3, the scan swaps 3 with 4
    // and then 1 with 3, and boxStartIndex ends at 3.
    int boxStartIndex = n;
    if (boxIndex != nullptr) {
        for (int k = n - 1; k >= numUnbounded; k--) {
            if (boxIndex[k] >= 0 && (lo[k] != -koMath::INFINITY || hi[k] != koMath::INFINITY)) {
                boxStartIndex--;
                if (boxStartIndex != k) {
                    Swap(boxStartIndex, k);
                }
            }
        }
    }

    clamped.SetData(m.GetNumRows(), m.GetNumColumns(), scratch.clamped.Ptr());
    numClamped = numUnbounded;

    if (numUnbounded > 0) {
        // A singular block here stops the solve before any force is written to o_x; the columns
        // may already have moved and are put back first.
        if (!FactorClamped()) {
            PrintUnboundedFailure();
            RestoreColumns(n);
            m.SetData(0, 0, nullptr);
            return false;
        }
        SolveClamped(f, b.ToFloatPtr());
        // With every variable unbounded the loop above made no swaps, so f is already in the
        // caller's order and no column has to go back.
        if (numUnbounded == n) {
            o_x = f;
            m.SetData(0, 0, nullptr);
            return true;
        }
    }

    int numIgnored = 0;
    const char* failText = nullptr;
    int i = numUnbounded;
    for (; i < n; i++) {
        BeginVariable();

        // Runs once, when the first dependent variable comes up. The forces found so far are
        // stored under the caller's indices so that boxIndex can look them up.
        if (i == boxStartIndex) {
            for (int k = 0; k < boxStartIndex; k++) {
                o_x[permuted[k]] = f[k];
            }
            for (int k = boxStartIndex; k < n; k++) {
                const float s = o_x[boxIndex[k]];
                // The given bounds act as factors of the other force: lo = -0.5 and hi = 0.5 with
                // a force of 10 become -5 and 5. Infinite bounds stay infinite. The scaling uses
                // the forces of this moment and is not repeated if later pivots change them.
                if (lo[k] != -koMath::INFINITY) {
                    lo[k] = -koMath::Fabs(lo[k] * s);
                }
                if (hi[k] != koMath::INFINITY) {
                    hi[k] = koMath::Fabs(hi[k] * s);
                }
            }
        }

        float dot;
        // Forces from position i on are still zero, so the first i terms give the whole row
        // product.
        SIMDProcessor->Dot(dot, rowPtrs[i], f.ToFloatPtr(), i);
        a[i] = dot - b[i];

        // The force starts at zero. If that is already its lower limit and the acceleration is not
        // negative, the variable can rest there without any pivoting; the next test is the mirror
        // case for the upper limit.
        if (lo[i] >= -LCP_BOUND_EPSILON && a[i] >= -LCP_ACCEL_EPSILON) {
            side[i] = -1;
            continue;
        }
        if (hi[i] <= LCP_BOUND_EPSILON && a[i] <= LCP_ACCEL_EPSILON) {
            side[i] = 1;
            continue;
        }
        // The acceleration is already zero, so the variable joins the block with zero force. No
        // solve was done for it, so there is no cached row to use.
        if (koMath::Fabs(a[i]) <= LCP_ACCEL_EPSILON) {
            side[i] = 0;
            AddClamped(i, false);
            continue;
        }

        bool done = false;
        for (int iteration = 0; iteration < maxIterations; iteration++) {
            // Push the force up when the acceleration is negative and down when it is positive,
            // which drives the acceleration towards zero.
            const float dir = a[i] <= 0.0f ? 1.0f : -1.0f;
            CalcForceDelta(i, dir);
            CalcAccelDelta(i);

            float maxStep;
            int limit;
            int limitSide;
            GetMaxStep(i, dir, maxStep, limit, limitSide);
            // No progress is possible, so the variable is dropped with zero force. Zeroing both
            // bounds makes GetMaxStep pass over it while later variables are driven.
            if (maxStep <= 0.0f) {
                numIgnored++;
                side[i] = -1;
                lo[i] = hi[i] = 0.0f;
                f[i] = 0.0f;
                done = true;
                break;
            }

            ChangeForce(i, maxStep);
            ChangeAccel(i, maxStep);

            // The side is recorded before the add or remove call because Swap moves the entry
            // along with its variable.
            side[limit] = limitSide;
            if (limitSide == 0) {
                // Stored as exact zero, and likewise the bound itself below, so that rounding in
                // the step does not linger in the state.
                a[limit] = 0.0f;
                AddClamped(limit, limit == i);
            } else if (limitSide == -1) {
                f[limit] = lo[limit];
                // The driven variable is not in the clamped block yet, so when it stops at its own
                // bound there is nothing to remove.
                if (limit != i) {
                    RemoveClamped(limit);
                }
            } else {
                f[limit] = hi[limit];
                if (limit != i) {
                    RemoveClamped(limit);
                }
            }
            // When another variable set the limit, i keeps its position and is driven further with
            // the changed block. The swaps for the other variable touch only positions below i.
            if (limit == i) {
                done = true;
                break;
            }
        }
        if (!done) {
            failText = va("max iterations %d", maxIterations);
            break;
        }
    }

    if (numIgnored != 0 && koLib::settings.lcpShowFailures) {
        PrintIgnored(numIgnored, n - numUnbounded);
    }
    if (failText != nullptr) {
        if (koLib::settings.lcpShowFailures) {
            PrintFailure(failText, n - i, n - numUnbounded);
        }
        // The variable that ran out of iterations and all after it get zero force; those already
        // processed keep theirs.
        for (int k = i; k < n; k++) {
            f[k] = 0.0f;
        }
    }

    // Must come before RestoreColumns, which turns permuted back into the identity.
    for (int k = 0; k < n; k++) {
        o_x[permuted[k]] = f[k];
    }
    RestoreColumns(n);
    m.SetData(0, 0, nullptr);
    // An abandoned bounded phase still succeeds: only a singular unbounded block fails.
    return true;
}

//===========================================================================
// Square solver: LU factors of the clamped block without pivoting.
//===========================================================================

class koLCP_Square : public koLCP_Pivoting {
protected:
    bool FactorClamped() override;
    void SolveClamped(koVecX& x, const float* r) override;
    void AddClamped(int r, bool useCache) override;
    void RemoveClamped(int r) override;
    void CalcForceDelta(int d, float dir) override;
    void PrintUnboundedFailure() const override {
        koLib::Printf("koLCP_Square::Solve: unbounded factorization failed\n");
    }
    void PrintIgnored(int ignored, int bounded) const override {
        koLib::Printf("koLCP_Square::Solve: %d of %d bounded variables ignored\n", ignored, bounded);
    }
    void PrintFailure(const char* text, int left, int bounded) const override {
        koLib::Printf("koLCP_Square::Solve: %s (%d of %d bounded variables ignored)\n", text, left, bounded);
    }
};

// Eliminates column by column and stores the multipliers below the diagonal. For the block 4 2 / 2
// 3 the multiplier is 0.5 and the second pivot 3 - 0.5 * 2 = 2. Rows are not exchanged, so a zero
// pivot fails even where a reordered matrix would have worked.
bool koLCP_Square::FactorClamped() {
    const int c = numClamped;
    for (int i = 0; i < c; i++) {
        std::memcpy(clamped[i], rowPtrs[i], static_cast<size_t>(c) * sizeof(float));
    }
    for (int k = 0; k < c; k++) {
        if (clamped[k][k] == 0.0f) {
            return false;
        }
        const float d = 1.0f / clamped[k][k];
        diagonal[k] = d;
        for (int j = k + 1; j < c; j++) {
            clamped[j][k] *= d;
        }
        for (int j = k + 1; j < c; j++) {
            float* cj = clamped[j];
            const float* ck = clamped[k];
            const float s = cj[k];
            for (int l = k + 1; l < c; l++) {
                cj[l] -= s * ck[l];
            }
        }
    }
    return true;
}

// Forward substitution with the unit lower factor, then back substitution with the upper one. Only
// the first numClamped entries of x are written.
void koLCP_Square::SolveClamped(koVecX& x, const float* r) {
    const int c = numClamped;
    for (int k = 0; k < c; k++) {
        const float* ck = clamped[k];
        float sum = r[k];
        for (int l = 0; l < k; l++) {
            sum -= ck[l] * x[l];
        }
        x[k] = sum;
    }
    for (int k = c - 1; k >= 0; k--) {
        const float* ck = clamped[k];
        float sum = x[k];
        for (int l = k + 1; l < c; l++) {
            sum -= ck[l] * x[l];
        }
        x[k] = sum * diagonal[k];
    }
}

void koLCP_Square::AddClamped(int r, bool) {
    const int c = numClamped;
    Swap(c, r);
    float* cc = clamped[c];
    if (c > 0) {
        // The new row of L comes first, from the new matrix row and the existing columns of U. The
        // loop after it needs this row for its last entry, the new pivot.
        cc[0] = rowPtrs[c][0] * diagonal[0];
        for (int k = 1; k < c; k++) {
            float sum = rowPtrs[c][k];
            for (int l = 0; l < k; l++) {
                sum -= cc[l] * clamped[l][k];
            }
            cc[k] = sum * diagonal[k];
        }
    }
    // Builds the new column of U down to and including the pivot. With a block of 4, couplings of
    // 2 and a new diagonal of 3, the row entry is 0.5, the column entry 2 and the pivot 3 - 0.5 *
    // 2 = 2.
    for (int k = 0; k <= c; k++) {
        const float* ck = clamped[k];
        float sum = rowPtrs[k][c];
        for (int l = 0; l < k; l++) {
            sum -= ck[l] * clamped[l][c];
        }
        clamped[k][c] = sum;
    }
    diagonal[c] = 1.0f / cc[c];
    numClamped++;
}

void koLCP_Square::RemoveClamped(int r) {
    const int m_ = numClamped - 1;
    numClamped = m_;
    // The factors of a leading block do not depend on later rows, so dropping the last variable
    // only needs the smaller count.
    if (r == m_) {
        return;
    }
    // The last clamped variable takes the place of r, which changes one row and one column of the
    // block. That is the sum of two products, u1 w1^T for the column and u2 w2^T for the row. The
    // old values are subtracted before the swap and the new ones added after it.
    koScratchVecX u1(m_), u2(m_), w1(m_), w2(m_);
    for (int k = 0; k < m_; k++) {
        u1[k] = -rowPtrs[k][r];
        w2[k] = -rowPtrs[r][k];
    }
    u2.Zero();
    w1.Zero();
    u2[r] = 1.0f;
    w1[r] = 1.0f;

    Swap(r, m_);
    for (int k = 0; k < m_; k++) {
        u1[k] += rowPtrs[k][r];
        w2[k] += rowPtrs[r][k];
    }
    // The corner element is already covered by u1, and leaving it here as well would count it
    // twice.
    w2[r] = 0.0f;

    // Before r, w1 and u2 are zero. The pivots therefore stay as they are, and only column r of U
    // and row r of L change.
    for (int k = 0; k < r; k++) {
        const double gamma1 = u1[k];
        const double beta2 = w2[k] * diagonal[k];
        float* ck = clamped[k];
        ck[r] = static_cast<float>(ck[r] + gamma1);
        for (int j = k + 1; j < m_; j++) {
            w2[j] = static_cast<float>(w2[j] - beta2 * ck[j]);
            u1[j] = static_cast<float>(u1[j] - gamma1 * clamped[j][k]);
        }
        clamped[r][k] = static_cast<float>(clamped[r][k] + beta2);
    }

    // From r on both products are applied in one pass over the factors. The intermediate sums are
    // held in double to limit the rounding that repeated updates add.
    for (int k = r; k < m_; k++) {
        float* ck = clamped[k];
        double delta = ck[k];
        const double gamma1 = u1[k];
        const double rho1 = w1[k];
        delta += gamma1 * rho1;
        if (delta == 0.0) {
            koLib::Printf("koLCP_Square::RemoveClamped: updating factorization failed\n");
            return;
        }
        const double beta1 = rho1 / delta;
        const double gamma2 = u2[k];
        const double rho2 = w2[k];
        delta += gamma2 * rho2;
        if (delta == 0.0) {
            koLib::Printf("koLCP_Square::RemoveClamped: updating factorization failed\n");
            return;
        }
        const double iota = 1.0 / delta;
        const double beta2 = rho2 * iota;
        ck[k] = static_cast<float>(delta);
        diagonal[k] = static_cast<float>(iota);
        for (int j = k + 1; j < m_; j++) {
            double e = ck[j] + gamma1 * w1[j];
            w1[j] = static_cast<float>(w1[j] - beta1 * e);
            e += gamma2 * w2[j];
            w2[j] = static_cast<float>(w2[j] - beta2 * e);
            ck[j] = static_cast<float>(e);
        }
        for (int j = k + 1; j < m_; j++) {
            double e = clamped[j][k];
            u1[j] = static_cast<float>(u1[j] - gamma1 * e);
            e += beta1 * u1[j];
            u2[j] = static_cast<float>(u2[j] - gamma2 * e);
            e += beta2 * u2[j];
            clamped[j][k] = static_cast<float>(e);
        }
    }
}

void koLCP_Square::CalcForceDelta(int d, float dir) {
    delta_f[d] = dir;
    if (numClamped == 0) {
        return;
    }
    // The matrix may be unsymmetric, so the column of d has to be gathered from the rows.
    koDenseScratch<float, 64> column(numClamped);
    for (int k = 0; k < numClamped; k++) {
        column[k] = rowPtrs[k][d];
    }
    SolveClamped(delta_f, column.Ptr());
    // The solve gives the change that answers dir = -1; for +1 the sign flips. With a block of 4
    // and a coupling of 2 it gives 0.5, and 4 * -0.5 + 2 * 1 = 0 leaves the clamped acceleration
    // unchanged.
    if (dir > 0.0f) {
        for (int k = 0; k < numClamped; k++) {
            delta_f[k] = -delta_f[k];
        }
    }
}

//===========================================================================
// Symmetric solver: L D L^T factors of the clamped block, with the forward
// substitution of a drive's right-hand side cached between solves.
//===========================================================================

class koLCP_Symmetric : public koLCP_Pivoting {
protected:
    // The forward substitution L^-1 r of the latest solve. solveCache2 holds the same values times
    // the reciprocal pivots.
    koVecX solveCache1;
    koVecX solveCache2;
    int clampedChangeStart = 0;  // leading rows of solveCache1 still valid

    // Takes the vector size from f, so Solve has to set up f before calling this.
    void SetScratch(lcpScratch_t& scratch) override {
        solveCache1.SetData(f.GetSize(), scratch.cache1.Ptr());
        solveCache2.SetData(f.GetSize(), scratch.cache2.Ptr());
        clampedChangeStart = 0;
    }
    // The cached values belong to the row of one driven variable, and the next variable brings
    // another right-hand side.
    void BeginVariable() override { clampedChangeStart = 0; }
    bool FactorClamped() override;
    void SolveClamped(koVecX& x, const float* r) override;
    void AddClamped(int r, bool useCache) override;
    void RemoveClamped(int r) override;
    void CalcForceDelta(int d, float dir) override;
    void PrintUnboundedFailure() const override {
        koLib::Printf("koLCP_Symmetric::Solve: unbounded factorization failed\n");
    }
    void PrintIgnored(int ignored, int bounded) const override {
        koLib::Printf("koLCP_Symmetric::Solve: %d of %d bounded variables ignored\n", ignored, bounded);
    }
    void PrintFailure(const char* text, int left, int bounded) const override {
        koLib::Printf("koLCP_Symmetric::Solve: %s (%d of %d bounded variables ignored)\n", text, left,
                      bounded);
    }

private:
    void FactorFailure(const char* text) { koLib::Printf("%s", text); }
};

bool koLCP_Symmetric::FactorClamped() {
    clampedChangeStart = 0;
    const int c = numClamped;
    for (int i = 0; i < c; i++) {
        std::memcpy(clamped[i], rowPtrs[i], static_cast<size_t>(c) * sizeof(float));
    }
    return SIMDProcessor->MatX_LDLTFactor(clamped, diagonal, c);
}

void koLCP_Symmetric::SolveClamped(koVecX& x, const float* r) {
    const int c = numClamped;
    if (c == 0) {
        return;
    }
    // Rows before clampedChangeStart are reused, as they depend only on factor rows and right-hand
    // side entries that have not changed. With five clamped variables solved and a sixth added,
    // the next solve computes just row 5.
    SIMDProcessor->MatX_LowerTriangularSolve(clamped, solveCache1.ToFloatPtr(), r, c, clampedChangeStart);
    SIMDProcessor->Mul(solveCache2.ToFloatPtr(), solveCache1.ToFloatPtr(), diagonal.ToFloatPtr(), c);
    SIMDProcessor->MatX_LowerTriangularSolveTranspose(clamped, x.ToFloatPtr(), solveCache2.ToFloatPtr(), c);
    clampedChangeStart = c;
}

void koLCP_Symmetric::AddClamped(int r, bool useCache) {
    const int c = numClamped;
    if (clampedChangeStart > c) {
        clampedChangeStart = c;
    }
    Swap(c, r);
    float* cc = clamped[c];
    float dot = 0.0f;
    if (c > 0) {
        // The new row of L is the matrix row solved through L and divided by the pivots. For the
        // driven variable CalcForceDelta has just computed exactly that, and the sign change there
        // touched only delta_f, not the caches.
        if (useCache) {
            std::memcpy(cc, solveCache2.ToFloatPtr(), static_cast<size_t>(c) * sizeof(float));
            SIMDProcessor->Dot(dot, solveCache2.ToFloatPtr(), solveCache1.ToFloatPtr(), c);
        } else {
            koScratchVecX v(c);
            SIMDProcessor->MatX_LowerTriangularSolve(clamped, v.ToFloatPtr(), rowPtrs[c], c, 0);
            SIMDProcessor->Mul(cc, v.ToFloatPtr(), diagonal.ToFloatPtr(), c);
            SIMDProcessor->Dot(dot, cc, v.ToFloatPtr(), c);
        }
    }
    // The pivot is what remains of the diagonal: with a block of 4, a coupling of 2 and a diagonal
    // of 3 the row entry is 0.5, the dot product 1 and the pivot 2.
    const float d = rowPtrs[c][c] - dot;
    if (d == 0.0f) {
        FactorFailure("koLCP_Symmetric::AddClamped: updating factorization failed\n");
        // The variable counts as clamped without a pivot of its own: a zero
        // reciprocal leaves it out of later solves instead of reading what
        // the storage held before.
        cc[c] = 0.0f;
        diagonal[c] = 0.0f;
        numClamped++;
        return;
    }
    cc[c] = d;
    diagonal[c] = 1.0f / d;
    numClamped++;
}

void koLCP_Symmetric::RemoveClamped(int r) {
    static const char* const failure = "koLCP_Symmetric::RemoveClamped: updating factorization failed\n";
    // Everything from position r on is about to change, so cached rows are kept only up to there.
    if (clampedChangeStart > r) {
        clampedChangeStart = r;
    }
    const int m_ = numClamped - 1;
    numClamped = m_;
    if (r == m_) {
        return;
    }
    Swap(r, m_);

    koScratchVecX s(m_);
    if (r == 0) {
        if (m_ == 1) {
            const float a00 = rowPtrs[0][0];
            if (a00 == 0.0f) {
                FactorFailure(failure);
                return;
            }
            clamped[0][0] = a00;
            diagonal[0] = 1.0f / a00;
            return;
        }
        // After the swap, row m_ belongs to the removed variable, so the difference is the new
        // first row minus the one the factors still describe. Its own diagonal now sits at (m_,
        // m_).
        s[0] = rowPtrs[0][0] - rowPtrs[m_][m_];
        for (int k = 1; k < m_; k++) {
            s[k] = rowPtrs[0][k] - rowPtrs[m_][k];
        }
    } else {
        float* cr = clamped[r];
        koScratchVecX v(r);
        // Rows above r are unaffected, so the part of row r left of the diagonal can be solved for
        // directly from the new matrix row.
        SIMDProcessor->MatX_LowerTriangularSolve(clamped, v.ToFloatPtr(), rowPtrs[r], r, 0);
        SIMDProcessor->Mul(cr, v.ToFloatPtr(), diagonal.ToFloatPtr(), r);
        if (r == m_ - 1) {
            float dot;
            SIMDProcessor->Dot(dot, cr, v.ToFloatPtr(), r);
            const float d = rowPtrs[r][r] - dot;
            if (d == 0.0f) {
                FactorFailure(failure);
                return;
            }
            cr[r] = d;
            diagonal[r] = 1.0f / d;
            return;
        }
        // With v = L D for the new row r, the loop below multiplies out what the mixed factors
        // give for row r: new values left of the diagonal, old ones from there on. s is what is
        // still missing to match the matrix.
        for (int k = 0; k < r; k++) {
            v[k] = cr[k] * clamped[k][k];
        }
        for (int k = r; k < m_; k++) {
            const float* ck = clamped[k];
            double t =
                k == r ? static_cast<double>(clamped[r][r]) : static_cast<double>(ck[r] * clamped[r][r]);
            for (int l = 0; l < r; l++) {
                t += ck[l] * v[l];
            }
            s[k] = static_cast<float>(rowPtrs[r][k] - t);
        }
    }

    // Rank-two change g g^T - h h^T of the block from (r, r) on, adding s to
    // its first row and column.
    koScratchVecX g(m_);
    koScratchVecX h(m_);
    const float c = koMath::SQRT_1OVER2;
    // Chosen so that g[r]^2 - h[r]^2 = s[r] and g[r] g[k] - h[r] h[k] = s[k], while the later
    // terms cancel since g[k] = h[k]. For s[r] = 4 the squares are 4.5 and 0.5.
    g[r] = (0.5f * s[r] + 1.0f) * c;
    h[r] = (0.5f * s[r] - 1.0f) * c;
    for (int k = r + 1; k < m_; k++) {
        g[k] = h[k] = s[k] * c;
    }

    // The starting signs make the first update add g g^T and the second subtract h h^T.
    double alpha1 = 1.0;
    double alpha2 = -1.0;
    for (int k = r; k < m_; k++) {
        double delta = clamped[k][k];
        const double pi1 = g[k];
        double deltaNew = delta + alpha1 * pi1 * pi1;
        if (deltaNew == 0.0) {
            FactorFailure(failure);
            return;
        }
        // The order matters: beta1 needs alpha1 divided by the new pivot but not yet multiplied by
        // the old one, and delta may be replaced only after that product. The second update
        // follows the same pattern.
        alpha1 = alpha1 / deltaNew;
        const double beta1 = pi1 * alpha1;
        alpha1 = alpha1 * delta;
        delta = deltaNew;

        const double pi2 = h[k];
        deltaNew = delta + alpha2 * pi2 * pi2;
        if (deltaNew == 0.0) {
            FactorFailure(failure);
            return;
        }
        const double iota = 1.0 / deltaNew;
        clamped[k][k] = static_cast<float>(deltaNew);
        diagonal[k] = static_cast<float>(iota);
        alpha2 = alpha2 * iota;
        const double beta2 = pi2 * alpha2;
        alpha2 = alpha2 * delta;

        for (int j = k + 1; j < m_; j++) {
            double e = clamped[j][k];
            // g is reduced with the old factor entry, h with the entry after the first update, so
            // these lines cannot be regrouped by vector.
            g[j] = static_cast<float>(g[j] - pi1 * e);
            e += beta1 * g[j];
            h[j] = static_cast<float>(h[j] - pi2 * e);
            e += beta2 * h[j];
            clamped[j][k] = static_cast<float>(e);
        }
    }
}

void koLCP_Symmetric::CalcForceDelta(int d, float dir) {
    delta_f[d] = dir;
    if (numClamped == 0) {
        return;
    }
    // By symmetry row d equals column d, so the row can serve as the right-hand side without
    // gathering.
    SolveClamped(delta_f, rowPtrs[d]);
    if (dir > 0.0f) {
        for (int k = 0; k < numClamped; k++) {
            delta_f[k] = -delta_f[k];
        }
    }
}

//===========================================================================

koLCP* koLCP::AllocSquare() {
    return new koLCP_Square;
}

// The caller owns the returned solver. The matrix must be symmetric, because rows are used in
// place of columns.
koLCP* koLCP::AllocSymmetric() {
    return new koLCP_Symmetric;
}
