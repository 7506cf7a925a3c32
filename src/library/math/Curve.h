/*
 * Evaluates curves whose keys sit in parallel time and value lists sorted by time. A B-spline
 * query clamps the time if the boundary rule asks for it, lets FindIndexForTime locate the key at
 * or after it, then sums the surrounding keys under computed weights. Keys past either end are
 * made up by TimeAtIndex, ValueAtIndex and WeightAtIndex, so the sums need no special case there.
 * AddValue keeps the lists sorted, which the search relies on. A curve must hold at least one key
 * before it is evaluated.
 */
#ifndef TW_LIBRARY_MATH_CURVE_H
#define TW_LIBRARY_MATH_CURVE_H

// Timed-key curves: a step curve, splines with boundary rules, uniform cubic
// B-splines and non-uniform (optionally rational) B-splines. The templates
// need only +, - and * float of the value type; the zero of the type is the
// first key minus itself, so no constructor is assumed.

#include <alloca.h>

#include <cmath>
#include <typeinfo>

#include "library/List.h"
#include "library/math/Math.h"

template <class type>
class koCurve {
public:
    // An index of -1 means nothing is cached, so the first lookup goes to the binary search.
    koCurve() : currentIndex(-1), changed(false) {}
    virtual ~koCurve() {}

    virtual int AddValue(const float time, const type& value);
    // The cached index may be out of date afterwards; FindIndexForTime checks it before use.
    virtual void RemoveIndex(const int index) {
        values.RemoveIndex(index);
        times.RemoveIndex(index);
        changed = true;
    }
    virtual void Clear() {
        values.Clear();
        times.Clear();
        currentIndex = -1;
        changed = true;
    }

    // Returns the key at or after the time, not the one before it: with keys at 0, 10 and 20, time
    // 12 gives the value at 20. Times past the last key hold the last value.
    virtual type GetCurrentValue(const float time) const;
    virtual type GetCurrentFirstDerivative(const float /*time*/) const { return Zero(); }
    virtual type GetCurrentSecondDerivative(const float /*time*/) const { return Zero(); }

    virtual bool IsDone(const float time) const { return time >= times[times.Num() - 1]; }
    // Only non-uniform B-splines can be joined to another curve.
    virtual bool Weld(koCurve<type>* /*other*/) const { return false; }

    int GetKeyCount() const { return values.Num(); }
    float GetKeyTime(const int index) const { return times[index]; }
    const type& GetKeyValue(const int index) const { return values[index]; }
    type& GetKeyValue(const int index) { return values[index]; }

    int FindIndexForTime(const float time) const;
    bool IsModified() const { return changed; }

protected:
    koList<float> times;
    koList<type> values;
    // Const lookups write this too, so threads sharing one curve must take turns even when they
    // only evaluate it.
    mutable int currentIndex;
    bool changed;

    // Reads key 0, so the curve must not be empty.
    type Zero() const { return values[0] - values[0]; }
};

template <class type>
int koCurve<type>::AddValue(const float time, const type& value) {
    // The search must run before either insertion, and both lists must use the same index to stay
    // paired. With keys at 0, 10 and 20, adding time 12 returns index 2.
    const int i = FindIndexForTime(time);
    times.Insert(time, i);
    values.Insert(value, i);
    changed = true;
    return i;
}

template <class type>
type koCurve<type>::GetCurrentValue(const float time) const {
    const int i = FindIndexForTime(time);
    if (i >= values.Num()) {
        return values[values.Num() - 1];
    }
    return values[i];
}

// The cached index makes steadily increasing times cost a constant number of
// comparisons; the binary search is the fallback.
template <class type>
int koCurve<type>::FindIndexForTime(const float time) const {
    const int n = times.Num();
    const int c = currentIndex;
    // The cache is only a hint: insertions and removals do not adjust it, so it is range-checked
    // here and each branch compares the neighbouring times before accepting it.
    if (c >= 0 && c <= n) {
        if (c == 0) {
            if (n == 0 || time <= times[0]) {
                return 0;
            }
        } else if (c == n) {
            if (time > times[n - 1]) {
                return n;
            }
        } else if (time > times[c - 1] && time <= times[c]) {
            // Index c covers times after key c - 1 up to and including key c. The next branch
            // tries one interval forward; larger jumps and steps back fall through to the search.
            return c;
        } else if (time > times[c] && (c + 1 == n || time <= times[c + 1])) {
            currentIndex = c + 1;
            return currentIndex;
        }
    }
    if (n == 0) {
        return 0;
    }
    int lo = 0;
    int len = n;
    int result;
    for (;;) {
        const int mid = lo + len / 2;
        // An exact hit returns at once and leaves the cached index unchanged.
        if (time == times[mid]) {
            return mid;
        }
        if (time > times[mid]) {
            lo = mid;
        }
        // One candidate is left, and the answer is that key or the one after it. For keys 0, 10,
        // 20 and time 12, lo goes 0, 1, 1, 1 while len goes 3, 2, 1, so the result is lo + 1 = 2.
        // A time past the last key gives n.
        if (len < 2) {
            result = (time > times[mid]) ? lo + 1 : lo;
            break;
        }
        len -= len / 2;
    }
    currentIndex = result;
    return result;
}

//
// Splines: keys continue beyond both ends by the boundary rule.
//

template <class type>
class koCurve_Spline : public koCurve<type> {
public:
    // Free and clamped curves both extend their end keys in a straight line, but clamped also
    // limits the query time to the key range. Closed curves repeat their keys periodically.
    enum boundary_t { BOUNDARY_FREE, BOUNDARY_CLAMPED, BOUNDARY_CLOSED };

    koCurve_Spline() : boundaryType(BOUNDARY_FREE), closeTime(0.0f) {}
    ~koCurve_Spline() override {}

    // A closed curve has no end, so it is not done at any time.
    bool IsDone(const float time) const override {
        return boundaryType != BOUNDARY_CLOSED && time >= this->times[this->times.Num() - 1];
    }

    virtual void SetBoundaryType(const boundary_t bt) {
        boundaryType = bt;
        this->changed = true;
    }
    virtual boundary_t GetBoundaryType() const { return boundaryType; }
    virtual void SetCloseTime(const float t) {
        closeTime = t;
        this->changed = true;
    }
    virtual float GetCloseTime() const { return boundaryType == BOUNDARY_CLOSED ? closeTime : 0.0f; }

    float TimeAtIndex(const int index) const;
    type ValueAtIndex(const int index) const;
    float ClampTimeToKeys(const float time) const;

protected:
    boundary_t boundaryType;
    float closeTime;
};

// Accepts any index, in range or not. Outside the range, free and clamped curves need at least two
// keys, because the step comes from the end pair.
template <class type>
float koCurve_Spline<type>::TimeAtIndex(const int index) const {
    const koList<float>& t = this->times;
    const int n = t.Num();
    if (index >= 0 && index < n) {
        return t[index];
    }
    if (boundaryType == BOUNDARY_CLOSED) {
        // Mathematical floor and modulo, so -1 is the last key one period back.
        int q = index / n;
        int r = index % n;
        if (r < 0) {
            r += n;
            q--;
        }
        // One period lasts the last key time plus closeTime. With keys 0, 10, 20 and closeTime 5,
        // index 3 gives q = 1, r = 0 and time 25; index -1 gives q = -1, r = 2 and time -5.
        return (float)q * (t[n - 1] + closeTime) + t[r];
    }
    if (index < 0) {
        return t[0] + (float)index * (t[1] - t[0]);
    }
    // The last spacing is repeated: keys 0, 10, 30 put index 4 at 30 + 2 * 20 = 70.
    return t[n - 1] + (float)(index - (n - 1)) * (t[n - 1] - t[n - 2]);
}

// Must follow the same boundary cases as TimeAtIndex, so that an invented key has matching time
// and value. A closed curve reuses the value unchanged, since only time advances from one period
// to the next.
template <class type>
type koCurve_Spline<type>::ValueAtIndex(const int index) const {
    const koList<type>& v = this->values;
    const int n = v.Num();
    if (index >= 0 && index < n) {
        return v[index];
    }
    if (boundaryType == BOUNDARY_CLOSED) {
        int r = index % n;
        if (r < 0) {
            r += n;
        }
        return v[r];
    }
    if (index < 0) {
        return v[0] + (v[1] - v[0]) * (float)index;
    }
    return v[n - 1] + (v[n - 1] - v[n - 2]) * (float)(index - (n - 1));
}

// Only the clamped rule changes the time; free and closed curves pass it through, even outside the
// keys.
template <class type>
float koCurve_Spline<type>::ClampTimeToKeys(const float time) const {
    if (boundaryType == BOUNDARY_CLAMPED) {
        const koList<float>& t = this->times;
        if (time < t[0]) {
            return t[0];
        }
        if (time >= t[t.Num() - 1]) {
            return t[t.Num() - 1];
        }
    }
    return time;
}

//
// B-splines: `order` keys weigh on one time.
//

template <class type>
class koCurve_BSpline : public koCurve_Spline<type> {
public:
    koCurve_BSpline() : order(4) {}
    ~koCurve_BSpline() override {}

    virtual int GetOrder() const { return order; }
    virtual void SetOrder(const int i) { order = i; }

protected:
    int order;
};

template <class type>
class koCurve_UniformCubicBSpline : public koCurve_BSpline<type> {
public:
    // Evaluate is written for exactly four keys and does not read order, so SetOrder has no effect
    // on the result here.
    koCurve_UniformCubicBSpline() { this->order = 4; }
    ~koCurve_UniformCubicBSpline() override {}

    type GetCurrentValue(const float time) const override { return Evaluate(time, 0); }
    type GetCurrentFirstDerivative(const float time) const override { return Evaluate(time, 1); }
    type GetCurrentSecondDerivative(const float time) const override { return Evaluate(time, 2); }

private:
    type Evaluate(const float time, const int derivative) const;
};

template <class type>
type koCurve_UniformCubicBSpline<type>::Evaluate(const float time, const int derivative) const {
    // A single key gives no spacing to extrapolate from, so it is treated as a constant.
    if (this->times.Num() == 1) {
        return derivative == 0 ? this->values[0] : this->Zero();
    }
    const float sixth = 0.16666667f;
    const float t = this->ClampTimeToKeys(time);
    const int i = this->FindIndexForTime(t);
    const float t0 = this->TimeAtIndex(i - 1);
    const float t1 = this->TimeAtIndex(i);
    // s runs from 0 at key i - 1 to 1 at key i. Neighbouring keys must differ in time, or this
    // divides by zero.
    const float s = (t - t0) / (t1 - t0);
    float b[4];
    if (derivative == 0) {
        // These weights sum to 1. At s = 0 they are 1/6, 4/6, 1/6 and 0, so the curve passes near
        // its keys rather than through them.
        b[0] = (((-s + 3.0f) * s - 3.0f) * s + 1.0f) * sixth;
        b[1] = ((3.0f * s - 6.0f) * s * s + 4.0f) * sixth;
        b[2] = (((-3.0f * s + 3.0f) * s + 3.0f) * s + 1.0f) * sixth;
        b[3] = s * s * s * sixth;
    } else if (derivative == 1) {
        // Derivatives of the weights above with respect to s; they sum to 0, so equal keys give a
        // zero derivative.
        b[0] = -0.5f * s * s + s - 0.5f;
        b[1] = 1.5f * s * s - 2.0f * s;
        b[2] = -1.5f * s * s + s + 0.5f;
        b[3] = 0.5f * s * s;
    } else {
        b[0] = 1.0f - s;
        b[1] = 3.0f * s - 2.0f;
        b[2] = 1.0f - 3.0f * s;
        b[3] = s;
    }
    type v = this->Zero();
    for (int j = 0; j < 4; j++) {
        // The four keys run from i - 2 to i + 1, which can reach past both ends and depends on the
        // boundary rule.
        v += this->ValueAtIndex(i + j - 2) * b[j];
    }
    if (derivative == 1) {
        // The weights were differentiated by s, so dividing by the interval length once, or twice
        // for the second derivative, converts the result to time.
        return v * (1.0f / (t1 - t0));
    }
    if (derivative == 2) {
        return v * (1.0f / ((t1 - t0) * (t1 - t0)));
    }
    return v;
}

//
// Non-uniform B-splines: the key times are the knots.
//

template <class type>
class koCurve_NonUniformBSpline : public koCurve_BSpline<type> {
public:
    ~koCurve_NonUniformBSpline() override {}

    bool Weld(koCurve<type>* other) const override;

    // The plain (non-rational) evaluation; the rational form overrides it.
    type GetCurrentValue(const float time) const override { return Evaluate(time, 0); }
    type GetCurrentFirstDerivative(const float time) const override { return Evaluate(time, 1); }
    type GetCurrentSecondDerivative(const float time) const override { return Evaluate(time, 2); }

    // Each of these fills order floats in bvals, which the caller must provide. Evaluate passes
    // the key before the time as index, that is i - 1.
    void Basis(const int index, const int order, const float t, float* bvals) const;
    void BasisFirstDerivative(const int index, const int order, const float t, float* bvals) const;
    void BasisSecondDerivative(const int index, const int order, const float t, float* bvals) const;

private:
    type Evaluate(const float time, const int derivative) const;
};

template <class type>
void koCurve_NonUniformBSpline<type>::Basis(const int index, const int k, const float t, float* b) const {
    if (k < 1) {
        return;
    }
    // Starts from a single weight of 1 in the last slot and raises the order by one per pass,
    // spreading the weights one slot further to the left.
    b[k - 1] = 1.0f;
    for (int r = 2; r <= k; r++) {
        b[k - r] = 0.0f;
        for (int s = k - r; s <= k - 2; s++) {
            const int q = index - r + 2 + (s - (k - r));
            const float tq = this->TimeAtIndex(q);
            // omega is how far t lies through a span of r - 1 intervals. For order 2 with keys at
            // 0 and 10 and t = 4, it is 0.4 and the weights become 0.6 and 0.4.
            const float omega = (t - tq) / (this->TimeAtIndex(q + r - 1) - tq);
            // b[s + 1] must be shared out before it is scaled. The two shares add up to the old
            // weight, so the total stays 1.
            b[s] += (1.0f - omega) * b[s + 1];
            b[s + 1] *= omega;
        }
    }
}

template <class type>
void koCurve_NonUniformBSpline<type>::BasisFirstDerivative(const int index, const int k, const float t,
                                                           float* d) const {
    // An order 1 curve is constant between keys, so its derivative weights are zero.
    if (k < 2) {
        for (int i = 0; i < k; i++) {
            d[i] = 0.0f;
        }
        return;
    }
    // The weights of the next lower order go one slot up, leaving d[0] free as the zero left
    // neighbour that the difference below needs.
    Basis(index, k - 1, t, d + 1);
    d[0] = 0.0f;
    const float km1 = (float)(k - 1);
    // Going upwards matters: d[i + 1] must still hold its lower-order weight when d[i] is
    // overwritten.
    for (int i = 0; i < k - 1; i++) {
        d[i] = km1 / (this->TimeAtIndex(index + i + k - 3) - this->TimeAtIndex(index + i - 2)) *
               (d[i] - d[i + 1]);
    }
    d[k - 1] = km1 / (this->TimeAtIndex(index + 2 * k - 4) - this->TimeAtIndex(index + k - 3)) * d[k - 1];
}

template <class type>
void koCurve_NonUniformBSpline<type>::BasisSecondDerivative(const int index, const int k, const float t,
                                                            float* e) const {
    if (k < 2) {
        for (int i = 0; i < k; i++) {
            e[i] = 0.0f;
        }
        return;
    }
    // The same scheme one level up: differences are taken of first-derivative weights of order k -
    // 1. For order 2 those are zero, and so is the result.
    BasisFirstDerivative(index, k - 1, t, e + 1);
    e[0] = 0.0f;
    const float km1 = (float)(k - 1);
    for (int i = 0; i < k - 1; i++) {
        e[i] = km1 / (this->TimeAtIndex(index + i + k - 3) - this->TimeAtIndex(index + i - 2)) *
               (e[i] - e[i + 1]);
    }
    e[k - 1] = km1 / (this->TimeAtIndex(index + 2 * k - 4) - this->TimeAtIndex(index + k - 3)) * e[k - 1];
}

template <class type>
type koCurve_NonUniformBSpline<type>::Evaluate(const float time, const int derivative) const {
    const int k = this->order;
    if (this->times.Num() == 1 || k < 1) {
        return derivative == 0 ? this->values[0] : this->Zero();
    }
    const float t = this->ClampTimeToKeys(time);
    const int i = this->FindIndexForTime(t);
    // Stack memory that lasts until this function returns; its size follows the order, so the
    // pointer must not be kept.
    float* b = (float*)alloca(sizeof(float) * (size_t)k);
    if (derivative == 0) {
        Basis(i - 1, k, t, b);
    } else if (derivative == 1) {
        BasisFirstDerivative(i - 1, k, t, b);
    } else {
        BasisSecondDerivative(i - 1, k, t, b);
    }
    type v = this->Zero();
    for (int j = 0; j < k; j++) {
        // Order 4 reads keys i - 2 to i + 1, and order 2 reads i - 1 and i.
        v += this->ValueAtIndex(i + j - k / 2) * b[j];
    }
    return v;
}

// Changes the first two values of other, not this curve, so that other starts at this curve's last
// key and leaves along its final direction. Key times stay as they are. Returns false for another
// kind of curve, for null, or when either curve has fewer than two keys. The value type must also
// offer Length and Normalize.
template <class type>
bool koCurve_NonUniformBSpline<type>::Weld(koCurve<type>* other) const {
    koCurve_NonUniformBSpline<type>* c = dynamic_cast<koCurve_NonUniformBSpline<type>*>(other);
    if (c == nullptr || this->values.Num() < 2 || c->values.Num() < 2) {
        return false;
    }
    const int n = this->values.Num();
    const type& p = this->values[n - 2];
    const type& e = this->values[n - 1];
    // Copies, not references, because both keys are overwritten before the comparison at the end.
    const type old0 = c->values[0];
    const type old1 = c->values[1];
    const float len = (old1 - old0).Length();
    type dir = e - p;
    dir.Normalize();
    c->values[0] = e;
    // Keeps the old distance between the two keys: if this curve ends at x = 8 then 10, and
    // other's first keys are 5 apart, they move to x = 10 and 15.
    c->values[1] = e + dir * len;
    // Reports whether a component really changed. Comparing raw floats spares the type an equality
    // operator, but requires it to consist of floats only.
    for (int i = 0; i < (int)(sizeof(type) / sizeof(float)); i++) {
        if (reinterpret_cast<const float*>(&c->values[0])[i] != reinterpret_cast<const float*>(&old0)[i] ||
            reinterpret_cast<const float*>(&c->values[1])[i] != reinterpret_cast<const float*>(&old1)[i]) {
            return true;
        }
    }
    return false;
}

//
// Rational B-splines: a weight per key.
//

template <class type>
class koCurve_NURBS : public koCurve_NonUniformBSpline<type> {
public:
    ~koCurve_NURBS() override {}

    // Keys added without a weight get 1; if all weights are equal, the value matches the
    // non-rational curve.
    int AddValue(const float time, const type& value) override { return AddValue(time, value, 1.0f); }
    // Weights must be removed together with values and times, since one index addresses all three
    // lists.
    void RemoveIndex(const int index) override {
        this->values.RemoveIndex(index);
        this->times.RemoveIndex(index);
        weights.RemoveIndex(index);
    }
    void Clear() override {
        this->values.Clear();
        this->times.Clear();
        weights.Clear();
        this->currentIndex = -1;
    }

    type GetCurrentValue(const float time) const override { return Evaluate(time, 0); }
    type GetCurrentFirstDerivative(const float time) const override { return Evaluate(time, 1); }
    type GetCurrentSecondDerivative(const float time) const override { return Evaluate(time, 2); }

    virtual int AddValue(const float time, const type& value, const float weight) {
        const int i = this->FindIndexForTime(time);
        this->times.Insert(time, i);
        this->values.Insert(value, i);
        weights.Insert(weight, i);
        return i;
    }

    float GetKeyWeight(const int index) const { return weights[index]; }
    float WeightAtIndex(const int index) const;

protected:
    koList<float> weights;

private:
    type Evaluate(const float time, const int derivative) const;
};

// Uses the boundary cases of ValueAtIndex. Straight-line extension can go below zero: weights 1
// and 3 give -1 at index -1.
template <class type>
float koCurve_NURBS<type>::WeightAtIndex(const int index) const {
    const int n = weights.Num();
    if (index >= 0 && index < n) {
        return weights[index];
    }
    if (this->boundaryType == koCurve_Spline<type>::BOUNDARY_CLOSED) {
        int r = index % n;
        if (r < 0) {
            r += n;
        }
        return weights[r];
    }
    if (index < 0) {
        return weights[0] + (float)index * (weights[1] - weights[0]);
    }
    return weights[n - 1] + (float)(index - (n - 1)) * (weights[n - 1] - weights[n - 2]);
}

template <class type>
type koCurve_NURBS<type>::Evaluate(const float time, const int derivative) const {
    const int k = this->order;
    if (this->times.Num() == 1 || k < 1) {
        return derivative == 0 ? this->values[0] : this->Zero();
    }
    const float t = this->ClampTimeToKeys(time);
    const int i = this->FindIndexForTime(t);
    float* b0 = (float*)alloca(sizeof(float) * (size_t)k);
    float* b1 = (float*)alloca(sizeof(float) * (size_t)k);
    float* b2 = (float*)alloca(sizeof(float) * (size_t)k);
    this->Basis(i - 1, k, t, b0);
    // b1 and b2 stay unset unless the requested derivative needs them, so the loop below reads
    // them under the same conditions.
    if (derivative >= 1) {
        this->BasisFirstDerivative(i - 1, k, t, b1);
    }
    if (derivative >= 2) {
        this->BasisSecondDerivative(i - 1, k, t, b2);
    }
    type vb = this->Zero();
    type vb1 = vb;
    type vb2 = vb;
    float wb = 0.0f, wb1 = 0.0f, wb2 = 0.0f;
    for (int j = 0; j < k; j++) {
        const int m = i + j - k / 2;
        const float w = WeightAtIndex(m);
        const type v = this->ValueAtIndex(m);
        // Each key counts by basis times weight. Values 0 and 10 with basis 0.5 each and weights 1
        // and 3 give vb = 15 and wb = 2, so the result is 7.5 instead of 5.
        float f = b0[j] * w;
        wb += f;
        vb += v * f;
        if (derivative >= 1) {
            f = b1[j] * w;
            wb1 += f;
            vb1 += v * f;
        }
        if (derivative >= 2) {
            f = b2[j] * w;
            wb2 += f;
            vb2 += v * f;
        }
    }
    if (derivative == 0) {
        // Dividing by the summed weights makes the factors add up to 1 again; the sum must not be
        // zero.
        return vb * (1.0f / wb);
    }
    // The numerator of the quotient rule for vb / wb, shared by both derivatives.
    const type d1 = vb1 * wb - vb * wb1;
    if (derivative == 1) {
        return d1 * (1.0f / (wb * wb));
    }
    const float wb2sq = wb * wb;
    // The quotient rule applied again to d1 / (wb * wb). The products of the two first derivatives
    // cancel, leaving only vb2 * wb - vb * wb2 from differentiating d1.
    return ((vb2 * wb - vb * wb2) * wb2sq - d1 * 2.0f * wb * wb1) * (1.0f / (wb2sq * wb2sq));
}

#endif
