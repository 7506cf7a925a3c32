#ifndef TW_LIBRARY_GEOMETRY_WINDING2D_H
#define TW_LIBRARY_GEOMETRY_WINDING2D_H

// Convex polygon in the plane with room for 16 points of its own. Lines take
// the place of planes: (a, b, c) with the signed distance a*x + b*y + c. The
// edge line from p to q is positive on the left of p -> q, so the inside of a
// clockwise polygon is on the negative side of its edge lines.

#include <cstddef>

#include "library/math/Plane.h"
#include "library/math/Vector.h"

const int MAX_POINTS_ON_WINDING_2D = 16;

// The axial bevel line at a corner where two lines turn through an axis.
bool GetAxialBevel(const koVec3& plane1, const koVec3& plane2, const koVec2& point, koVec3& bevel);

class koWinding2D {
public:
    int numPoints;
    koVec2 points[MAX_POINTS_ON_WINDING_2D];

    koWinding2D() : numPoints(0) {}

    koWinding2D& operator=(const koWinding2D& winding) {
        numPoints = winding.numPoints;
        for (int i = 0; i < numPoints; i++) {
            points[i] = winding.points[i];
        }
        return *this;
    }
    koWinding2D(const koWinding2D& winding) { *this = winding; }

    const koVec2& operator[](int index) const { return points[index]; }
    koVec2& operator[](int index) { return points[index]; }

    void Clear() { numPoints = 0; }
    // Ignored once the winding is full.
    void AddPoint(const koVec2& point) {
        if (numPoints < MAX_POINTS_ON_WINDING_2D) {
            points[numPoints++] = point;
        }
    }
    int GetNumPoints() const { return numPoints; }

    void Expand(float d);
    void ExpandForAxialBox(const koVec2 bounds[2]);

    // The side code; new windings for the caller in front and back.
    int Split(const koVec3& plane, float epsilon, koWinding2D** front, koWinding2D** back) const;
    bool ClipInPlace(const koVec3& plane, float epsilon = 0.1f, bool keepOn = false);

    koWinding2D* Copy() const;
    koWinding2D* Reverse() const;

    // Signed: positive when the points turn counter-clockwise.
    float GetArea() const;
    koVec2 GetCenter() const;
    float GetRadius(const koVec2& center) const;
    void GetBounds(koVec2 bounds[2]) const;

    bool IsTiny() const;
    bool IsHuge() const;
    void Print() const;

    float PlaneDistance(const koVec3& plane) const;
    int PlaneSide(const koVec3& plane, float epsilon = 0.1f) const;

    bool PointInside(const koVec2& point, float epsilon) const;
    bool LineIntersection(const koVec2& start, const koVec2& end) const;
    bool RayIntersection(const koVec2& start, const koVec2& dir, float& scale1, float& scale2,
                         int* edgeNums = nullptr) const;

    static koVec3 Plane2DFromPoints(const koVec2& start, const koVec2& end, bool normalize = false);
    static koVec3 Plane2DFromVecs(const koVec2& start, const koVec2& dir, bool normalize = false);
    static bool Plane2DIntersection(const koVec3& plane1, const koVec3& plane2, koVec2& point);
};

static_assert(sizeof(koWinding2D) == 4 + MAX_POINTS_ON_WINDING_2D * 8, "koWinding2D layout");
static_assert(offsetof(koWinding2D, points) == 4, "koWinding2D layout");

#endif
