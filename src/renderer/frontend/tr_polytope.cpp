// The closed triangle surface of a convex volume given by its bounding
// planes, with one winding per face for the callers that want them.

#include "framework/Common.h"
#include "library/geometry/Winding.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

namespace {

constexpr int MAX_POLYTOPE_PLANES = 6;
constexpr float POLYTOPE_CLIP_EPSILON = 0.1f;

// Mends a fault: a plane without a normal has no base polygon (its points
// came out NaN); it neither makes a face nor cuts the others.
bool BoundsSomething(const koPlane& plane) {
    return plane.Normal().LengthSqr() > 0.0f;
}

}  // namespace

srfTriangles_s* R_PolytopeSurface(int numPlanes, const koPlane* planes, koWinding** windings) {
    if (numPlanes > MAX_POLYTOPE_PLANES) {
        common->Error("R_PolytopeSurface: more than %d planes", MAX_POLYTOPE_PLANES);
    }

    koFixedWinding faces[MAX_POLYTOPE_PLANES];
    int numVerts = 0;
    int numIndexes = 0;
    for (int i = 0; i < numPlanes; i++) {
        koFixedWinding& w = faces[i];
        if (!BoundsSomething(planes[i])) {
            continue;
        }
        w.BaseForPlane(planes[i].Normal(), -planes[i][3]);
        for (int j = 0; j < numPlanes && w.GetNumPoints(); j++) {
            if (j == i || !BoundsSomething(planes[j])) {
                continue;
            }
            if (!w.ClipInPlace(-planes[j], POLYTOPE_CLIP_EPSILON)) {
                break;
            }
        }
        if (w.GetNumPoints() >= 3) {
            numVerts += w.GetNumPoints();
            numIndexes += (w.GetNumPoints() - 2) * 3;
        }
    }

    srfTriangles_s* tri = R_AllocStaticTriSurf();
    R_AllocStaticTriSurfVerts(tri, numVerts);
    R_AllocStaticTriSurfIndexes(tri, numIndexes);

    for (int i = 0; i < numPlanes; i++) {
        const koFixedWinding& w = faces[i];
        const int count = w.GetNumPoints();
        if (count < 3) {
            continue;
        }
        const int first = tri->numVerts;
        for (int j = 0; j < count; j++) {
            koDrawVert& v = tri->verts[first + j];
            v = koDrawVert{};
            v.position.Set(w[j][0], w[j][1], w[j][2]);
        }
        tri->numVerts += count;
        for (int j = 1; j < count - 1; j++) {
            tri->indexes[tri->numIndexes++] = first;
            tri->indexes[tri->numIndexes++] = first + j;
            tri->indexes[tri->numIndexes++] = first + j + 1;
        }
        if (windings) {
            windings[i] = new koWinding(w);
        }
    }

    // bounded here rather than through the SIMD processor: the map compiler
    // derives its lights before one is chosen
    tri->bounds.Clear();
    for (int i = 0; i < tri->numVerts; i++) {
        tri->bounds.AddPoint(tri->verts[i].position);
    }
    return tri;
}
