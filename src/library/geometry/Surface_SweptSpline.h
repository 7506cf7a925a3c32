#ifndef TW_LIBRARY_GEOMETRY_SURFACE_SWEPTSPLINE_H
#define TW_LIBRARY_GEOMETRY_SURFACE_SWEPTSPLINE_H

// A triangle surface made by sweeping a profile curve along a path curve in a
// frame that follows the path. The w of each curve value is carried along as
// a texture coordinate.

#include "library/geometry/Surface.h"
#include "library/math/Curve.h"
#include "library/math/Matrix.h"

class koSurface_SweptSpline : public koSurface {
public:
    koSurface_SweptSpline() : spline(nullptr), sweptSpline(nullptr) {}
    ~koSurface_SweptSpline();
    // The surface owns its curves, so it is not copied.
    koSurface_SweptSpline(const koSurface_SweptSpline&) = delete;
    koSurface_SweptSpline& operator=(const koSurface_SweptSpline&) = delete;

    void SetSpline(koCurve_Spline<koVec4>* spline);
    void SetSweptSpline(koCurve_Spline<koVec4>* sweptSpline);
    void SetSweptCircle(const float radius);

    void Tessellate(const int splineSubdivisions, const int sweptSplineSubdivisions);

    const koCurve_Spline<koVec4>* GetSpline() const { return spline; }
    const koCurve_Spline<koVec4>* GetSweptSpline() const { return sweptSpline; }

    void GetFrame(const koMat3& previousFrame, const koVec3 dir, koMat3& newFrame);

protected:
    koCurve_Spline<koVec4>* spline;
    koCurve_Spline<koVec4>* sweptSpline;
};

#endif
