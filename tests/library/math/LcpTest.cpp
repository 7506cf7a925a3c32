/*
 * Solves A x = b + a for x between lo and hi with the square and the symmetric solver, and checks
 * the result, the messages printed and the state left behind. Random problems go through
 * ExpectComplementarity, which tests the definition of a solution and needs no reference solver;
 * small hand-made systems pin down the failure paths. Solvers come from the Alloc functions and
 * are owned by the caller. Reporting depends on koLib::settings.lcpShowFailures, which tests that
 * switch it on in a loop switch off again before the next case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "framework/CVarSystem.h"
#include "library/math/DenseTestUtil.h"
#include "library/math/Lcp.h"
#include "library/math/MatX.h"
#include "library/math/Random.h"
#include "library/math/VecX.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"

// Registered by the engine core.
extern koCVar lcp_showFailures;

namespace {

constexpr float INF = koMath::INFINITY;
// Used relative to the size of the values, multiplied by one plus a magnitude, so that it also
// works near zero.
constexpr float TOLERANCE = 1e-4f;

// Most cases set the solvers' setting directly; each test starts from its
// default.
class LcpTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { DenseTest_Start(); }
};

// One system with its bounds. An infinite entry in lo or hi means that the variable has no limit
// on that side.
struct lcpProblem_t {
    koMatX A;
    koVecX b, lo, hi;
};

// Symmetric positive definite system with a mix of free, one-sided,
// two-sided and fixed-at-zero variables.
void RandomProblem(lcpProblem_t& p, int n, int seed) {
    DenseTest_SymmetricPositiveDefinite(p.A, n, seed);
    // The diagonal of A is at least n and b stays within n, so b[i] / A[i][i] is at most about 1
    // in size. That is comparable to the finite bounds below, which lets some variables reach a
    // bound while others rest between.
    p.b.Random(n, seed + 1, -static_cast<float>(n), static_cast<float>(n));
    p.lo.SetSize(n);
    p.hi.SetSize(n);
    koRandom rnd(seed + 2);
    for (int i = 0; i < n; i++) {
        // Each case keeps lo <= 0 <= hi, so zero is a permitted value for any variable.
        switch (rnd.NextInt(4)) {
            case 0:
                p.lo[i] = -INF;
                p.hi[i] = INF;
                break;
            case 1:
                p.lo[i] = 0.0f;
                p.hi[i] = INF;
                break;
            case 2:
                p.lo[i] = -0.5f - rnd.NextFloat();
                p.hi[i] = 0.5f + rnd.NextFloat();
                break;
            default:
                p.lo[i] = -INF;
                p.hi[i] = 0.25f;
                break;
        }
    }
}

// Every variable at its lower bound with a >= 0, at its upper bound with
// a <= 0, or in between with a = 0.
void ExpectComplementarity(const lcpProblem_t& p, const koVecX& x, const char* what, int n) {
    for (int i = 0; i < p.A.GetNumRows(); i++) {
        // a is the row of A x - b, summed in double to keep the check more exact than the solver.
        double a = -p.b[i];
        for (int j = 0; j < p.A.GetNumColumns(); j++) {
            a += static_cast<double>(p.A[i][j]) * x[j];
        }
        const float scale = 1.0f + std::fabs(p.b[i]);
        const float tolerance = TOLERANCE * scale;
        ASSERT_GE(x[i], p.lo[i] - tolerance) << what << " n=" << n << " i=" << i;
        ASSERT_LE(x[i], p.hi[i] + tolerance) << what << " n=" << n << " i=" << i;
        // Closeness to a finite bound decides which sign of a is allowed. A variable at neither
        // bound has to satisfy its row as an equation.
        if (p.lo[i] != -INF && std::fabs(x[i] - p.lo[i]) <= tolerance) {
            EXPECT_GE(a, -tolerance) << what << " n=" << n << " i=" << i;
        } else if (p.hi[i] != INF && std::fabs(x[i] - p.hi[i]) <= tolerance) {
            EXPECT_LE(a, tolerance) << what << " n=" << n << " i=" << i;
        } else {
            EXPECT_NEAR(a, 0.0, tolerance) << what << " n=" << n << " i=" << i;
        }
    }
}

TEST_F(LcpTest, BothSolversSatisfyComplementarityAndAgree) {
    std::unique_ptr<koLCP> square(koLCP::AllocSquare());
    std::unique_ptr<koLCP> symmetric(koLCP::AllocSymmetric());
    for (int n = 1; n <= 24; n++) {
        for (int seed = 0; seed < 3; seed++) {
            lcpProblem_t p;
            // The step of 1000 exceeds the largest n, so no two rounds share a problem seed.
            RandomProblem(p, n, 1000 * seed + n);
            const koMatX original = p.A;
            koVecX xs(n), xy(n);
            ASSERT_TRUE(square->Solve(p.A, xs, p.b, p.lo, p.hi)) << n;
            // The solver may rearrange the matrix while it works but must hand it back bit for
            // bit. The symmetric solver is given the same p.A next, so it depends on this as well.
            EXPECT_EQ(std::memcmp(p.A.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n), 0);
            ExpectComplementarity(p, xs, "square", n);
            ASSERT_TRUE(symmetric->Solve(p.A, xy, p.b, p.lo, p.hi)) << n;
            EXPECT_EQ(std::memcmp(p.A.ToFloatPtr(), original.ToFloatPtr(), sizeof(float) * n * n), 0);
            ExpectComplementarity(p, xy, "symmetric", n);
            for (int i = 0; i < n; i++) {
                // A positive definite matrix has just one solution, so two different methods must
                // meet in it.
                EXPECT_NEAR(xs[i], xy[i], TOLERANCE * (1.0f + std::fabs(xs[i]))) << n << " " << i;
            }
        }
    }
    EXPECT_EQ(services.common.printed, "");
}

TEST_F(LcpTest, UnboundedSystemsSolveOnce) {
    lcpProblem_t p;
    DenseTest_SymmetricPositiveDefinite(p.A, 5, 3);
    p.b.Random(5, 4, -1.0f, 1.0f);
    p.lo.SetSize(5);
    p.hi.SetSize(5);
    for (int i = 0; i < 5; i++) {
        p.lo[i] = -INF;
        p.hi[i] = INF;
    }
    // The loop calls each factory through its pointer. Without finite bounds the problem is a
    // plain linear system, so the residual of A x = b is check enough.
    for (auto alloc : {&koLCP::AllocSquare, &koLCP::AllocSymmetric}) {
        std::unique_ptr<koLCP> lcp(alloc());
        // x starts without a size here, so the solver has to set it before writing.
        koVecX x;
        ASSERT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
        EXPECT_LT(DenseTest_Residual(p.A, x, p.b), 1e-5f);
    }

    // Nothing to solve.
    koMatX empty;
    koVecX none;
    std::unique_ptr<koLCP> lcp(koLCP::AllocSquare());
    EXPECT_TRUE(lcp->Solve(empty, none, none, none, none));
}

TEST_F(LcpTest, SingularUnboundedBlockFailsWithTheMatrixRestored) {
    struct {
        koLCP* (*alloc)();
        const char* message;
    } cases[] = {
        {&koLCP::AllocSquare, "koLCP_Square::Solve: unbounded factorization failed\n"},
        {&koLCP::AllocSymmetric, "koLCP_Symmetric::Solve: unbounded factorization failed\n"},
    };
    for (const auto& c : cases) {
        services.common.Clear();
        lcpProblem_t p;
        // Variable 1 is free and decoupled with a zero diagonal; variable 0 is
        // bounded, so the free block is moved to the front first.
        DenseTest_Set(p.A, 3, 3, {2, 0, 1, 0, 0, 0, 1, 0, 3});
        const koMatX original = p.A;
        DenseTest_Set(p.b, {1, 1, 1});
        DenseTest_Set(p.lo, {0, -INF, -INF});
        DenseTest_Set(p.hi, {INF, INF, INF});
        std::unique_ptr<koLCP> lcp(c.alloc());
        koVecX x(3);
        x.Zero();
        EXPECT_FALSE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
        EXPECT_EQ(services.common.printed, c.message);
        // The failure occurs after variables have been reordered, so the early return must also
        // undo the exchange in the matrix.
        EXPECT_TRUE(p.A.Compare(original));
    }
}

TEST_F(LcpTest, BoundedVariablesAtRestOrAtTheirBounds) {
    // Diagonal systems: each variable on its own.
    lcpProblem_t p;
    DenseTest_Set(p.A, 4, 4, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2});
    // Without bounds the solution would be b / 2 = -0.5, 2, 0, -4. Clamping to the bounds below
    // gives 0, 1, 0, -2.
    DenseTest_Set(p.b, {-1, 4, 0, -8});
    DenseTest_Set(p.lo, {0, -1, -3, -2});
    DenseTest_Set(p.hi, {INF, 1, 5, 2});
    for (auto alloc : {&koLCP::AllocSquare, &koLCP::AllocSymmetric}) {
        std::unique_ptr<koLCP> lcp(alloc());
        koVecX x(4);
        ASSERT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
        EXPECT_EQ(x[0], 0.0f);  // a = 1 >= 0 at the lower bound, no drive
        EXPECT_EQ(x[1], 1.0f);  // driven to its upper bound
        EXPECT_EQ(x[2], 0.0f);  // a = 0 at the start: clamped where it rests
        EXPECT_EQ(x[3], -2.0f);
    }
}

TEST_F(LcpTest, BoxIndexScalesBoundsByTheCoupledForce) {
    lcpProblem_t p;
    DenseTest_Set(p.A, 2, 2, {1, 0, 0, 1});
    DenseTest_Set(p.b, {20, 10});
    DenseTest_Set(p.lo, {-0.5f, -INF});
    DenseTest_Set(p.hi, {0.5f, INF});
    // Entry 0 ties the bounds of variable 0 to x[1]; -1 leaves variable 1 with its own bounds.
    // Variable 1 is free and solves to 10, so the limits of variable 0 become 10 * 0.5 = 5 either
    // way, and its unbounded answer of 20 is cut to 5.
    const int boxIndex[2] = {1, -1};
    for (auto alloc : {&koLCP::AllocSquare, &koLCP::AllocSymmetric}) {
        std::unique_ptr<koLCP> lcp(alloc());
        koVecX x(2);
        ASSERT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi, boxIndex));
        EXPECT_FLOAT_EQ(x[1], 10.0f);
        EXPECT_FLOAT_EQ(x[0], 5.0f);
    }
}

TEST_F(LcpTest, IterationLimitAbandonsTheBoundedPhaseButStillSucceeds) {
    lcpProblem_t p;
    DenseTest_Set(p.A, 3, 3, {4, 1, 0, 1, 4, 1, 0, 1, 4});
    DenseTest_Set(p.b, {1, 1, 1});
    DenseTest_Set(p.lo, {-1, -1, -1});
    DenseTest_Set(p.hi, {1, 1, 1});
    struct {
        koLCP* (*alloc)();
        const char* message;
    } cases[] = {
        {&koLCP::AllocSquare, "koLCP_Square::Solve: max iterations 0 (3 of 3 bounded variables ignored)\n"},
        {&koLCP::AllocSymmetric,
         "koLCP_Symmetric::Solve: max iterations 0 (3 of 3 bounded variables ignored)\n"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<koLCP> lcp(c.alloc());
        // The limit belongs to the solver object, and 32 is what a new one starts with.
        EXPECT_EQ(lcp->GetMaxIterations(), 32);
        lcp->SetMaxIterations(0);
        koVecX x(3);

        services.common.Clear();
        EXPECT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
        // Running into the limit is reported only when the setting asks for it; the call succeeds
        // either way and x stays at zero.
        EXPECT_EQ(services.common.printed, "");
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(x[i], 0.0f);
        }

        // Same call with reporting on: only the message may differ. With a limit of 0 none of the
        // three variables is handled, hence 3 of 3.
        koLib::settings.lcpShowFailures = true;
        services.common.Clear();
        EXPECT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
        EXPECT_EQ(services.common.printed, c.message);
        // Switched off again so that the next solver's first call is silent as expected.
        koLib::settings.lcpShowFailures = false;

        lcp->SetMaxIterations(32);
        // An abandoned solve must leave the solver usable for the next one.
        EXPECT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
    }
}

// Variables 0 and 1 have the same row: once 0 is clamped, 1 is at rest
// with a = 0 and clamping it makes the clamped block singular. Neither solver
// stops there. The square solver says nothing of it, and the infinite
// reciprocal leaves variable 2 unable to move, so it is ignored; the
// symmetric one names the update and still solves variable 2, which is
// independent of both.
TEST_F(LcpTest, ZeroPivotWhileClampingGoesOn) {
    lcpProblem_t p;
    DenseTest_Set(p.A, 3, 3, {1, 1, 0, 1, 1, 0, 0, 0, 1});
    // With x[0] = 0.5 row 0 is met, and row 1 gives 0.5 - 0.5 = 0 as well, so x[1] can rest at 0.
    DenseTest_Set(p.b, {0.5f, 0.5f, 1});
    DenseTest_Set(p.lo, {-1, -1, -2});
    DenseTest_Set(p.hi, {1, 1, 2});
    // message is what appears with the setting off, shown what appears with it on. The symmetric
    // solver's update message does not depend on the setting; the square solver's count of ignored
    // variables does.
    struct {
        koLCP* (*alloc)();
        const char* message;
        const char* shown;
        float x2;
    } cases[] = {
        {&koLCP::AllocSquare, "", "koLCP_Square::Solve: 1 of 3 bounded variables ignored\n", 0.0f},
        {&koLCP::AllocSymmetric, "koLCP_Symmetric::AddClamped: updating factorization failed\n",
         "koLCP_Symmetric::AddClamped: updating factorization failed\n", 1.0f},
    };
    for (const auto& c : cases) {
        for (const bool shown : {false, true}) {
            // Names the solver in a failed expectation, since both run through the same lines.
            SCOPED_TRACE(c.shown);
            koLib::settings.lcpShowFailures = shown;
            services.common.Clear();
            std::unique_ptr<koLCP> lcp(c.alloc());
            koVecX x(3);
            EXPECT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
            EXPECT_EQ(services.common.printed, shown ? c.shown : c.message);
            EXPECT_EQ(x[0], 0.5f);
            EXPECT_EQ(x[1], 0.0f);
            EXPECT_EQ(x[2], c.x2);
            koLib::settings.lcpShowFailures = false;
        }
    }
}

TEST_F(LcpTest, IgnoredVariablesAreCountedInTheReport) {
    // Variable 1 has no response to its own force and no bound to stop at.
    lcpProblem_t p;
    // The zero on the diagonal keeps a[1] at -1 whatever x[1] is, so no step can bring it to rest.
    // The variable is ignored and stays at 0 while variable 0 still reaches 0.5.
    DenseTest_Set(p.A, 2, 2, {1, 0, 0, 0});
    DenseTest_Set(p.b, {0.5f, 1});
    DenseTest_Set(p.lo, {-1, -INF});
    DenseTest_Set(p.hi, {1, 5});
    koLib::settings.lcpShowFailures = true;
    std::unique_ptr<koLCP> lcp(koLCP::AllocSquare());
    koVecX x(2);
    EXPECT_TRUE(lcp->Solve(p.A, x, p.b, p.lo, p.hi));
    EXPECT_EQ(services.common.printed, "koLCP_Square::Solve: 1 of 2 bounded variables ignored\n");
    EXPECT_FLOAT_EQ(x[0], 0.5f);
    EXPECT_EQ(x[1], 0.0f);
}

// The engine owns the cvar; the solvers follow it through the library's
// settings, from registration on and after every change.
TEST_F(LcpTest, CvarIsDeclaredAsABooleanSystemCvarAndTheSolversFollowIt) {
    // These values are readable before any cvar system is started, as they come from the static
    // declaration alone.
    EXPECT_STREQ(lcp_showFailures.GetName(), "lcp_showFailures");
    EXPECT_EQ(lcp_showFailures.GetFlags(), 0x1009);
    EXPECT_STREQ(lcp_showFailures.GetDescription(), "show LCP solver failures");
    EXPECT_STREQ(lcp_showFailures.GetString(), "0");

    koRealCVars real;
    // Set to the opposite of the default, so that the check after the start proves that
    // registration wrote the setting.
    koLib::settings.lcpShowFailures = true;
    real.Start(true);
    EXPECT_FALSE(koLib::settings.lcpShowFailures) << "registration fills the default";
    // A change must reach the library setting at once, with no solve or frame in between, and in
    // both directions.
    cvarSystem->SetCVarString("lcp_showFailures", "1");
    EXPECT_TRUE(koLib::settings.lcpShowFailures);
    cvarSystem->SetCVarString("lcp_showFailures", "0");
    EXPECT_FALSE(koLib::settings.lcpShowFailures);
    real.Stop();
}

}  // namespace
