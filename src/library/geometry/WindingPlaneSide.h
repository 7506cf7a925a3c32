#ifndef TW_LIBRARY_GEOMETRY_WINDINGPLANESIDE_H
#define TW_LIBRARY_GEOMETRY_WINDINGPLANESIDE_H

// Where a polygon lies against a plane (or a line in 2D), from the signed
// distance `distance(i)` of each of its numPoints points.

#include "library/math/Math.h"
#include "library/math/Plane.h"

// 0 when the points lie on both sides, else the distance of the point
// nearest the plane. A -0 counts as behind.
template <typename Distance>
float Winding_PlaneDistance(int numPoints, Distance distance) {
    auto negative = [](float f) { return koMath::FloatSignBit(f) != 0; };
    float min = koMath::INFINITY;
    float max = -min;
    for (int i = 0; i < numPoints; i++) {
        const float d = distance(i);
        if (d < min) {
            min = d;
            if (negative(min) && !negative(max)) {
                return 0.0f;
            }
        }
        if (d > max) {
            max = d;
            if (negative(min) && !negative(max)) {
                return 0.0f;
            }
        }
    }
    if (!negative(min)) {
        return min;
    }
    if (negative(max)) {
        return max;
    }
    return 0.0f;
}

// PS_CROSS as soon as points lie farther than epsilon on both sides.
template <typename Distance>
int Winding_PlaneSide(int numPoints, float epsilon, Distance distance) {
    bool front = false;
    bool back = false;
    for (int i = 0; i < numPoints; i++) {
        const float d = distance(i);
        if (d < -epsilon) {
            if (front) {
                return PS_CROSS;
            }
            back = true;
        } else if (d > epsilon) {
            if (back) {
                return PS_CROSS;
            }
            front = true;
        }
    }
    if (back) {
        return PS_BACK;
    }
    if (front) {
        return PS_FRONT;
    }
    return PS_ON;
}

#endif
