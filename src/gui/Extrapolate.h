/*
 * Computes a value on demand from a start value, two speeds and a time, for types with addition
 * and scaling by a float. Init stores the segment, GetCurrentValue works out the curve from it,
 * and the getters hand back what was stored. Evaluation is const but writes the mutable pair
 * currentTime and currentValue, so two threads must not query one object at once without a lock.
 */
#ifndef TW_GUI_EXTRAPOLATE_H
#define TW_GUI_EXTRAPOLATE_H

// One segment of a curve through time: a start value moving at a speed,
// constant, accelerating or decelerating over a duration. Transitions of
// window variables are chained from such segments.

#include <cmath>

#include "library/math/Math.h"

// Bits, so that CURVE_NO_STOP can be added to a shape; evaluation masks it off and expects exactly
// one shape bit to remain.
enum curveType_t {
    CURVE_CONSTANT = 0x01,
    CURVE_LINEAR = 0x02,
    CURVE_ACCEL = 0x04,
    CURVE_DECEL = 0x08,
    CURVE_ACCEL_SINE = 0x10,
    CURVE_DECEL_SINE = 0x20,
    CURVE_NO_STOP = 0x40
};

template <class type>
class koExtrapolate {
public:
    koExtrapolate() { Init(0.0f, 0.0f, type(), type(), type(), CURVE_CONSTANT); }

    void Init(float startTime_, float duration_, const type& startValue_, const type& baseSpeed_,
              const type& speed_, int curveType_) {
        curveType = curveType_;
        startTime = startTime_;
        duration = duration_;
        startValue = startValue_;
        baseSpeed = baseSpeed_;
        speed = speed_;
        currentTime = -1.0f;
        currentValue = startValue_;
    }

    // The value at `time`, cached for repeated calls at the same time.
    type GetCurrentValue(float time) const {
        if (time == currentTime) {
            return currentValue;
        }
        // The key is the time asked for, stored before the clamp below changes it, so a repeated
        // late time still hits the cache.
        currentTime = time;
        if (time < startTime) {
            currentValue = startValue;
            return currentValue;
        }
        // Past the end the value holds, unless CURVE_NO_STOP is set.
        if (!(curveType & CURVE_NO_STOP) && time > startTime + duration) {
            time = startTime + duration;
        }
        const float elapsed = time - startTime;
        switch (curveType & ~CURVE_NO_STOP) {
            case CURVE_CONSTANT:
                currentValue = startValue + baseSpeed * (elapsed * 0.001f);
                break;
            case CURVE_LINEAR:
                currentValue = startValue + (baseSpeed + speed) * (elapsed * 0.001f);
                break;
            case CURVE_ACCEL:
            case CURVE_DECEL:
            case CURVE_ACCEL_SINE:
            case CURVE_DECEL_SINE: {
                // With CURVE_NO_STOP elapsed can be above 0 here; dividing by the zero duration
                // would give infinity or NaN.
                if (duration == 0.0f) {
                    currentValue = startValue;
                    break;
                }
                const float d = elapsed / duration;
                float f = 0.0f;
                switch (curveType & ~CURVE_NO_STOP) {
                    case CURVE_ACCEL:
                        // Half way through a duration of 1000 f is 0.125 and at the end 0.5, so a
                        // speed of 10 adds 1.25 and then 5.
                        f = 0.5f * d * d * duration * 0.001f;
                        break;
                    case CURVE_DECEL:
                        // The mirrored curve: 0.375 half way and the same 0.5 at the end.
                        f = (d - 0.5f * d * d) * duration * 0.001f;
                        break;
                    case CURVE_ACCEL_SINE:
                        f = (1.0f - std::cos(d * koMath::HALF_PI)) * duration * 0.001f * koMath::SQRT_1OVER2;
                        break;
                    default:
                        f = std::sin(d * koMath::HALF_PI) * duration * 0.001f * koMath::SQRT_1OVER2;
                        break;
                }
                currentValue = startValue + baseSpeed * d + speed * f;
                break;
            }
            // No shape, or several at once, leaves the last computed value in place.
            default:
                break;
        }
        return currentValue;
    }

    int GetCurveType() const { return curveType; }
    float GetStartTime() const { return startTime; }
    float GetDuration() const { return duration; }
    const type& GetStartValue() const { return startValue; }
    const type& GetBaseSpeed() const { return baseSpeed; }
    const type& GetSpeed() const { return speed; }

private:
    int curveType;
    float startTime;
    float duration;
    type startValue;
    type baseSpeed;
    type speed;
    mutable float currentTime;
    mutable type currentValue;
};

#endif
