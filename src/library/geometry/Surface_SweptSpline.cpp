/*
 * Sweeps a profile curve along a path curve and joins the resulting rings of vertices into a
 * triangle grid. The curves are handed over by the setters and owned from then on; both must be
 * set before tessellating, otherwise the surface is emptied. Tessellation samples the profile
 * once, then turns a frame from one path sample to the next and places a copy of the profile in
 * it. Whether a curve is closed decides both the sample spacing and whether the grid wraps round.
 */
#include "library/geometry/Surface_SweptSpline.h"

#include <cmath>

#include "library/math/Math.h"

// Both curves are deleted here, so the same curve object must not be held as path and profile at
// once.
koSurface_SweptSpline::~koSurface_SweptSpline() {
    delete spline;
    delete sweptSpline;
}

// Handing back the curve already held keeps it rather than deleting it.
void koSurface_SweptSpline::SetSpline(koCurve_Spline<koVec4>* newSpline) {
    if (newSpline == spline) {
        return;
    }
    delete spline;
    spline = newSpline;
}

void koSurface_SweptSpline::SetSweptSpline(koCurve_Spline<koVec4>* newSweptSpline) {
    if (newSweptSpline == sweptSpline) {
        return;
    }
    delete sweptSpline;
    sweptSpline = newSweptSpline;
}

void koSurface_SweptSpline::SetSweptCircle(const float radius) {
    koCurve_NURBS<koVec4>* nurbs = new koCurve_NURBS<koVec4>();
    nurbs->Clear();
    nurbs->AddValue(0.0f, koVec4(radius, radius, 0.0f, 0.00f));
    nurbs->AddValue(100.0f, koVec4(-radius, radius, 0.0f, 0.25f));
    nurbs->AddValue(200.0f, koVec4(-radius, -radius, 0.0f, 0.50f));
    nurbs->AddValue(300.0f, koVec4(radius, -radius, 0.0f, 0.75f));
    nurbs->SetBoundaryType(koCurve_NURBS<koVec4>::BOUNDARY_CLOSED);
    nurbs->SetCloseTime(100.0f);
    SetSweptSpline(nurbs);
}

// Turns the previous frame by the smallest rotation that brings its third axis onto dir, so the
// profile does not twist about the path. Going from +z to +x keeps the y axis and gives the rows
// (0, 0, -1), (0, 1, 0), (1, 0, 0).
void koSurface_SweptSpline::GetFrame(const koMat3& previousFrame, const koVec3 dir, koMat3& newFrame) {
    koVec3 d = dir;
    d.Normalize();
    koVec3 v = d.Cross(previousFrame[2]);
    v.Normalize();

    const float k = previousFrame[2] * d;
    float a;
    // Rounding can push the cosine just outside -1 to 1, where acos has no result.
    if (k <= -1.0f) {
        a = koMath::PI * 0.5f;
    } else if (k >= 1.0f) {
        a = 0.0f;
    } else {
        // Half the angle, because r is built below from quaternion terms: c is the scalar part and
        // v * s the vector part.
        a = std::acos(k) * 0.5f;
    }
    float c, s;
    if (k >= 1.0f) {
        c = 1.0f;
        s = 0.0f;
    } else {
        c = koMath::Cos(a);
        s = koMath::Sqrt(1.0f - c * c);
    }
    const float x = v.x * s;
    const float y = v.y * s;
    const float z = v.z * s;
    const koMat3 r(koVec3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - c * z), 2.0f * (x * z + c * y)),
                   koVec3(2.0f * (x * y + c * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - c * x)),
                   koVec3(2.0f * (x * z - c * y), 2.0f * (y * z + c * x), 1.0f - 2.0f * (x * x + y * y)));
    const koVec3 f = previousFrame[0] * r;

    // previousFrame may be newFrame: everything is read above.
    newFrame[2] = d;
    // The two cross products make the axes perpendicular again, so rounding errors do not build up
    // along a long path.
    newFrame[1] = d.Cross(f);
    newFrame[1].Normalize();
    newFrame[0] = newFrame[1].Cross(d);
    newFrame[0].Normalize();
}

namespace {

// Sample time j of count samples over a curve; a closed curve does not
// repeat its first sample at the end.
float SampleTime(const koCurve_Spline<koVec4>* curve, int j, int count, int& divisions) {
    const float total =
        curve->GetKeyTime(curve->GetKeyCount() - 1) - curve->GetKeyTime(0) + curve->GetCloseTime();
    // A closed curve of total 400 with 8 samples steps by 50 and ends at 350. An open curve of
    // total 300 with 4 samples steps by 100 and reaches 300.
    divisions = curve->GetBoundaryType() == koCurve_Spline<koVec4>::BOUNDARY_CLOSED ? count : count - 1;
    if (divisions <= 0) {
        return curve->GetKeyTime(0);
    }
    return ((float)j * total) / (float)divisions;
}

}  // namespace

void koSurface_SweptSpline::Tessellate(const int splineSub, const int sweptSplineSub) {
    if (spline == nullptr || sweptSpline == nullptr || splineSub < 1 || sweptSplineSub < 1) {
        koSurface::Clear();
        return;
    }
    verts.SetNum(splineSub * sweptSplineSub, false);

    // The profile samples go into the last ring, which the path pass reads
    // back vertex by vertex before overwriting it.
    int sweptSplineDiv = 0;
    const int baseOffset = (splineSub - 1) * sweptSplineSub;
    for (int i = 0; i < sweptSplineSub; i++) {
        const float t = SampleTime(sweptSpline, i, sweptSplineSub, sweptSplineDiv);
        const koVec4 pos = sweptSpline->GetCurrentValue(t);
        const koVec4 tan = sweptSpline->GetCurrentFirstDerivative(t);
        koDrawVert& v = verts[baseOffset + i];
        v.position.Set(pos.x, pos.y, pos.z);
        v.texCoord.x = pos.w;
        v.tangents[0].Set(tan.x, tan.y, tan.z);
    }

    int splineDiv = 0;
    koMat3 frame = mat3_identity;
    for (int i = 0; i < splineSub; i++) {
        const float t = SampleTime(spline, i, splineSub, splineDiv);
        const koVec4 splinePos = spline->GetCurrentValue(t);
        const koVec4 splineD1 = spline->GetCurrentFirstDerivative(t);
        GetFrame(frame, koVec3(splineD1.x, splineD1.y, splineD1.z), frame);

        const int offset = i * sweptSplineSub;
        for (int j = 0; j < sweptSplineSub; j++) {
            // This has to be a copy: in the last ring v is the same element, and its fields are
            // overwritten while the profile is still being read.
            const koDrawVert profile = verts[baseOffset + j];
            koDrawVert& v = verts[offset + j];
            v.position = profile.position * frame + koVec3(splinePos.x, splinePos.y, splinePos.z);
            v.texCoord.y = splinePos.w;
            v.texCoord.x = profile.texCoord.x;
            v.tangents[0] = profile.tangents[0] * frame;
            v.tangents[1].Set(splineD1.x, splineD1.y, splineD1.z);
            v.normal = v.tangents[1].Cross(v.tangents[0]);
            v.normal.Normalize();
            v.color[0] = v.color[1] = v.color[2] = v.color[3] = 0;
        }
    }

    // splineDiv and sweptSplineDiv were filled in by the sampling loops and count the quads each
    // way. Two closed curves with 8 samples each give 64 quads and 384 indexes.
    indexes.SetNum(splineDiv * sweptSplineDiv * 2 * 3, false);
    int k = 0;
    for (int i = 0; i < splineDiv; i++) {
        const int i0 = i * sweptSplineSub;
        // The modulo takes effect only on a closed curve, where the last ring joins the first; an
        // open curve has one division fewer and stops before it.
        const int i1 = ((i + 1) % splineSub) * sweptSplineSub;
        for (int j = 0; j < sweptSplineDiv; j++) {
            const int j0 = j;
            const int j1 = (j + 1) % sweptSplineSub;
            indexes[k++] = i0 + j0;
            indexes[k++] = i0 + j1;
            indexes[k++] = i1 + j1;
            indexes[k++] = i1 + j1;
            indexes[k++] = i1 + j0;
            indexes[k++] = i0 + j0;
        }
    }
    GenerateEdgeIndexes();
}
