/*
 * Exercises the key-based curve templates: the step curve, the uniform cubic B-spline and the
 * NURBS. A test adds keys, may choose a boundary type and close time, then reads values,
 * derivatives or extended keys whose results can be worked out by hand. Time lookup carries a
 * cached index from one call to the next, which koProbeCurve exposes. The two spline evaluators
 * are also played against each other, since unit weights must make them agree.
 */
#include <gtest/gtest.h>

#include "library/math/Angles.h"
#include "library/math/Curve.h"
#include "library/math/Math.h"
#include "library/math/Vector.h"

namespace {

class CurveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// Exposes the time-search cache so the shortcut can be observed.
template <class T>
class koProbeCurve : public koCurve_UniformCubicBSpline<T> {
public:
    // The base class depends on T, so the inherited member is found only through this->.
    int Cache() const { return this->currentIndex; }
    void SetCache(int c) { this->currentIndex = c; }
};

// Adds keys at times 0, 1, 2 and so on with x equal to the time, a line of slope 1 whose exact
// value at t is t.
template <class C>
void AddLine(C& curve, int count) {
    for (int i = 0; i < count; i++) {
        curve.AddValue((float)i, koVec3((float)i, 0.0f, 0.0f));
    }
}

TEST_F(CurveTest, SingleKeyIsConstantForEveryEvaluator) {
    koCurve_UniformCubicBSpline<koVec3> uniform;
    koCurve_NURBS<koVec3> nurbs;
    koCurve_Spline<koVec3>* curves[] = {&uniform, &nurbs};
    for (koCurve_Spline<koVec3>* c : curves) {
        c->AddValue(2.0f, koVec3(1, 2, 3));
        // One time before the key, one on it and one after it.
        for (float t : {-5.0f, 2.0f, 9.0f}) {
            EXPECT_EQ(c->GetCurrentValue(t), koVec3(1, 2, 3));
            EXPECT_EQ(c->GetCurrentFirstDerivative(t), vec3_origin);
            EXPECT_EQ(c->GetCurrentSecondDerivative(t), vec3_origin);
        }
        EXPECT_FALSE(c->IsDone(1.9f));
        EXPECT_TRUE(c->IsDone(2.0f));
        // A closed curve repeats, so it is not done even at 100, long after its only key at 2.
        c->SetBoundaryType(koCurve_Spline<koVec3>::BOUNDARY_CLOSED);
        EXPECT_FALSE(c->IsDone(100.0f));
    }
}

TEST_F(CurveTest, UniformCubicContinuesLinearKeysThroughFreeBoundary) {
    koCurve_UniformCubicBSpline<koVec3> c;
    AddLine(c, 4);
    // Halfway between keys the cubic weights are 1/48, 23/48, 23/48 and 1/48, so keys 0 to 3 give
    // (0 + 23 + 46 + 3) / 48 = 1.5.
    EXPECT_NEAR(c.GetCurrentValue(1.5f).x, 1.5f, 1e-6f);
    EXPECT_NEAR(c.GetCurrentFirstDerivative(1.5f).x, 1.0f, 1e-6f);
    EXPECT_NEAR(c.GetCurrentSecondDerivative(1.5f).x, 0.0f, 1e-5f);
    // Beyond the last key the free extension keeps the line going.
    EXPECT_NEAR(c.GetCurrentValue(3.5f).x, 3.5f, 1e-5f);

    // Angles work as values too.
    koCurve_UniformCubicBSpline<koAngles> a;
    for (int i = 0; i < 4; i++) {
        a.AddValue((float)i, koAngles(0, 10.0f * i, 0));
    }
    EXPECT_NEAR(a.GetCurrentValue(1.5f).yaw, 15.0f, 1e-4f);
}

TEST_F(CurveTest, ClampedCurveHoldsItsEnds) {
    koCurve_UniformCubicBSpline<koVec3> c;
    c.AddValue(0, koVec3(0, 0, 0));
    c.AddValue(1, koVec3(4, 0, 0));
    c.AddValue(2, koVec3(1, 0, 0));
    c.SetBoundaryType(koCurve_Spline<koVec3>::BOUNDARY_CLAMPED);
    // A time outside the keys is evaluated as the nearest end time, so -3 gives the value at 0 and
    // 7 the value at 2.
    EXPECT_EQ(c.GetCurrentValue(-3.0f), c.GetCurrentValue(0.0f));
    EXPECT_EQ(c.GetCurrentValue(7.0f), c.GetCurrentValue(2.0f));
    EXPECT_EQ(c.ClampTimeToKeys(-1.0f), 0.0f);
}

TEST_F(CurveTest, KeyExtensionByBoundary) {
    koCurve_UniformCubicBSpline<koVec3> c;
    c.AddValue(0, koVec3(0, 0, 0));
    c.AddValue(1, koVec3(2, 0, 0));
    c.AddValue(3, koVec3(3, 0, 0));
    // Free: linear continuation of the first two and the last two keys.
    EXPECT_EQ(c.TimeAtIndex(-2), -2.0f);
    // The last two keys are 2 apart in time, so two steps past time 3 give 3 + 2 * 2 = 7. Values
    // extend the same way: 0 - 2 = -2 before the first key and 3 + 1 = 4 after the last.
    EXPECT_EQ(c.TimeAtIndex(4), 7.0f);
    EXPECT_EQ(c.ValueAtIndex(-1).x, -2.0f);
    EXPECT_EQ(c.ValueAtIndex(3).x, 4.0f);
    EXPECT_EQ(c.GetCloseTime(), 0.0f);

    c.SetCloseTime(2.0f);
    EXPECT_EQ(c.GetCloseTime(), 0.0f);  // only a closed curve has one
    c.SetBoundaryType(koCurve_Spline<koVec3>::BOUNDARY_CLOSED);
    // The close time set while the curve was free was kept and shows up now. It adds to the key
    // span, 3 + 2 = 5, to make the period.
    EXPECT_EQ(c.GetCloseTime(), 2.0f);
    // Period 5: index -1 is the last key one period back, index 4 the second key one period on.
    EXPECT_EQ(c.TimeAtIndex(-1), 3.0f - 5.0f);
    EXPECT_EQ(c.TimeAtIndex(4), 5.0f + 1.0f);
    EXPECT_EQ(c.ValueAtIndex(-1).x, 3.0f);
    // Three keys repeat, so index 5 wraps to key 2.
    EXPECT_EQ(c.ValueAtIndex(5).x, 3.0f);
}

TEST_F(CurveTest, TimeSearchUsesCacheAndBinarySearch) {
    koProbeCurve<koVec3> c;
    AddLine(c, 4);  // times 0 1 2 3
    // The result is the index of the first key whose time is not less than the one asked for, here
    // key 1 at time 1. It is the key count when the time lies past the last key, as with 9 below.
    EXPECT_EQ(c.FindIndexForTime(0.5f), 1);
    EXPECT_EQ(c.Cache(), 1);
    EXPECT_EQ(c.FindIndexForTime(1.5f), 2);  // next segment, taken from the cache
    EXPECT_EQ(c.Cache(), 2);
    EXPECT_EQ(c.FindIndexForTime(9.0f), 4);
    EXPECT_EQ(c.Cache(), 4);
    // An exact key time met by the binary search leaves the cache alone.
    c.SetCache(-1);
    EXPECT_EQ(c.FindIndexForTime(2.0f), 2);
    EXPECT_EQ(c.Cache(), -1);
    EXPECT_EQ(c.FindIndexForTime(-1.0f), 0);

    koProbeCurve<koVec3> empty;
    EXPECT_EQ(empty.FindIndexForTime(3.0f), 0);
}

TEST_F(CurveTest, AddAndRemoveKeys) {
    koCurve<koVec3> c;
    EXPECT_EQ(c.AddValue(1, koVec3(1, 0, 0)), 0);
    EXPECT_EQ(c.AddValue(3, koVec3(3, 0, 0)), 1);
    EXPECT_EQ(c.AddValue(2, koVec3(2, 0, 0)), 1);
    EXPECT_EQ(c.AddValue(2, koVec3(9, 0, 0)), 1);  // before the equal key the search lands on
    ASSERT_EQ(c.GetKeyCount(), 4);
    // The keys now stand at times 1, 2, 2, 3 with x values 1, 9, 2, 3.
    EXPECT_EQ(c.GetKeyValue(1).x, 9.0f);
    EXPECT_EQ(c.GetKeyValue(2).x, 2.0f);
    // The base curve is a step curve.
    EXPECT_EQ(c.GetCurrentValue(2.5f).x, 3.0f);
    // A time between keys takes the value of the next key, as 2.5 took that of the key at 3; past
    // the end the last key holds.
    EXPECT_EQ(c.GetCurrentValue(10.0f).x, 3.0f);

    koCurve<koVec3> d;
    d.AddValue(1, koVec3(1, 0, 0));
    koCurve_Spline<koVec3> fresh;
    EXPECT_FALSE(fresh.IsModified());
    // An index out of range removes nothing but still marks the curve as modified.
    fresh.RemoveIndex(-1);
    EXPECT_TRUE(fresh.IsModified());
    d.RemoveIndex(-1);
    EXPECT_EQ(d.GetKeyCount(), 1);
    d.RemoveIndex(0);
    EXPECT_EQ(d.GetKeyCount(), 0);
}

TEST_F(CurveTest, NurbsWithUnitWeightsMatchesUniformCubic) {
    koCurve_UniformCubicBSpline<koVec3> u;
    koCurve_NURBS<koVec3> n;
    const float ys[] = {0, 3, -1, 4, 2, 5};
    for (int i = 0; i < 6; i++) {
        u.AddValue((float)i, koVec3((float)i, ys[i], 0));
        n.AddValue((float)i, koVec3((float)i, ys[i], 0));
    }
    // A key added without a weight gets weight 1.
    EXPECT_EQ(n.GetKeyWeight(3), 1.0f);
    for (float t : {0.25f, 1.5f, 2.75f, 4.5f}) {
        const koVec3 a = u.GetCurrentValue(t);
        const koVec3 b = n.GetCurrentValue(t);
        EXPECT_NEAR(a.y, b.y, 1e-4f) << t;
        // The tolerance widens tenfold with each derivative, as rounding errors grow with
        // differentiation.
        EXPECT_NEAR(u.GetCurrentFirstDerivative(t).y, n.GetCurrentFirstDerivative(t).y, 1e-3f) << t;
        EXPECT_NEAR(u.GetCurrentSecondDerivative(t).y, n.GetCurrentSecondDerivative(t).y, 1e-2f) << t;
    }
}

TEST_F(CurveTest, NurbsWeightScaleCancels) {
    koCurve_NURBS<koVec4> a, b;
    const float w[] = {1.0f, 2.0f, 0.5f, 1.5f, 1.0f};
    for (int i = 0; i < 5; i++) {
        const koVec4 v((float)i, (float)(i * i), 1.0f, 0.0f);
        a.AddValue(i * 10.0f, v, w[i]);
        // A rational curve divides the weighted sum of keys by the sum of weights, so a factor of
        // 3 common to all weights cancels in the value and both derivatives.
        b.AddValue(i * 10.0f, v, w[i] * 3.0f);
    }
    for (float t : {5.0f, 17.0f, 33.0f}) {
        const koVec4 va = a.GetCurrentValue(t), vb = b.GetCurrentValue(t);
        const koVec4 da = a.GetCurrentFirstDerivative(t), db = b.GetCurrentFirstDerivative(t);
        const koVec4 sa = a.GetCurrentSecondDerivative(t), sb = b.GetCurrentSecondDerivative(t);
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(va[k], vb[k], 1e-4f);
            EXPECT_NEAR(da[k], db[k], 1e-4f);
            EXPECT_NEAR(sa[k], sb[k], 1e-4f);
        }
    }
    a.RemoveIndex(1);
    EXPECT_EQ(a.GetKeyCount(), 4);
    // Weights must move down together with their keys: 1, 2, 0.5, 1.5, 1 becomes 1, 0.5, 1.5, 1.
    EXPECT_EQ(a.GetKeyWeight(1), 0.5f);
}

TEST_F(CurveTest, ClosedNurbsCircleStaysNearItsSquare) {
    koCurve_NURBS<koVec4> c;
    c.AddValue(0, koVec4(1, 1, 0, 0));
    c.AddValue(100, koVec4(-1, 1, 0, 0.25f));
    c.AddValue(200, koVec4(-1, -1, 0, 0.5f));
    c.AddValue(300, koVec4(1, -1, 0, 0.75f));
    c.SetBoundaryType(koCurve_Spline<koVec4>::BOUNDARY_CLOSED);
    c.SetCloseTime(100);
    // At a key the value is (prev + 4 key + next) / 6 of the wrapped keys.
    const koVec4 v = c.GetCurrentValue(100.0f);
    // For x the keys around time 100 are 1, -1, -1, giving (1 - 4 - 1) / 6 = -2/3.
    EXPECT_NEAR(v.x, -2.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(v.y, 2.0f / 3.0f, 1e-5f);
    // The closing segment ends where the curve began, one period (400) on.
    const koVec4 first = c.GetCurrentValue(0.0f);
    const koVec4 wrapped = c.GetCurrentValue(400.0f);
    EXPECT_NEAR(wrapped.x, first.x, 1e-4f);
    EXPECT_NEAR(wrapped.y, first.y, 1e-4f);
    // At time 0 the previous key is the wrapped last one, so x is (1 + 4 - 1) / 6 = 2/3.
    EXPECT_NEAR(first.x, 2.0f / 3.0f, 1e-5f);
}

TEST_F(CurveTest, WeldJoinsOnlyNonUniformSplines) {
    koCurve_NURBS<koVec4> a, b;
    a.AddValue(0, koVec4(0, 0, 0, 0));
    a.AddValue(1, koVec4(1, 0, 0, 0));
    a.AddValue(2, koVec4(2, 0, 0, 0));
    b.AddValue(0, koVec4(5, 5, 0, 0));
    b.AddValue(1, koVec4(5, 8, 0, 0));  // first leg of length 3
    b.AddValue(2, koVec4(9, 9, 0, 0));
    // Weld moves b, not a: b's first key lands on a's last key (2, 0), and b is turned so that its
    // first leg follows a's last leg along +x. The leg keeps its length 3, so key 1 goes to (2 +
    // 3, 0) = (5, 0). Key times stay as they were.
    EXPECT_TRUE(a.Weld(&b));
    EXPECT_EQ(b.GetKeyValue(0), koVec4(2, 0, 0, 0));
    EXPECT_NEAR(b.GetKeyValue(1).x, 5.0f, 1e-5f);
    EXPECT_NEAR(b.GetKeyValue(1).y, 0.0f, 1e-5f);
    EXPECT_EQ(b.GetKeyTime(1), 1.0f);
    // The result tells whether anything was moved, so repeating the weld gives false.
    EXPECT_FALSE(a.Weld(&b));  // already in place

    koCurve_UniformCubicBSpline<koVec4> u;
    u.AddValue(0, koVec4(7, 7, 7, 7));
    u.AddValue(1, koVec4(8, 8, 8, 8));
    // A uniform spline as the target is refused and its keys are left alone.
    EXPECT_FALSE(a.Weld(&u));
    EXPECT_EQ(u.GetKeyValue(0), koVec4(7, 7, 7, 7));
    EXPECT_FALSE(a.Weld(nullptr));
}

}  // namespace
