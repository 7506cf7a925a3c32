// Replaced by the front end's local trace and texture axes.
#include <cmath>

#include "renderer/Material.h"
#include "renderer/Model.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"

// The nearest triangle the segment crosses, either face; a radius widens
// each triangle by that much in its plane and towards the start.
localTrace_t R_LocalTrace(const koVec3& start, const koVec3& end, float radius, const srfTriangles_s* tri) {
    localTrace_t hit = {};
    // A fraction of 1 means no hit, and it doubles as the bound that each nearer hit lowers.
    hit.fraction = 1.0f;
    if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr) {
        return hit;
    }
    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        const int i0 = tri->indexes[i], i1 = tri->indexes[i + 1], i2 = tri->indexes[i + 2];
        if (i0 < 0 || i1 < 0 || i2 < 0 || i0 >= tri->numVerts || i1 >= tri->numVerts || i2 >= tri->numVerts) {
            continue;
        }
        const koVec3& a = tri->verts[i0].position;
        const koVec3& b = tri->verts[i1].position;
        const koVec3& c = tri->verts[i2].position;
        koVec3 normal = (b - a).Cross(c - a);
        // Zero length means the corners lie on one line, so there is no plane to test.
        if (normal.Normalize() == 0.0f) {
            continue;
        }
        const float d1 = (start - a) * normal;
        const float d2 = (end - a) * normal;
        // A segment parallel to the plane, even one lying in it, is skipped; this also keeps the
        // division below from dividing by zero.
        if (d1 == d2) {
            continue;
        }
        // Stops the radius short of the plane on the start's side: d1 = 10, d2 = -10 and radius 2
        // give 8 / 20 = 0.4.
        const float toward = d1 >= 0.0f ? d1 - radius : d1 + radius;
        float f = toward / (d1 - d2);
        // Negative f means the segment leaves the plane or starts within the radius of it. Only
        // the latter counts, as a hit at 0: d1 = 1, d2 = -3, radius 2 gives -0.25.
        if (f < 0.0f) {
            if (std::fabs(d1) > radius) {
                continue;
            }
            f = 0.0f;
        }
        if (f > 1.0f || f >= hit.fraction) {
            continue;
        }
        const koVec3 point = start + f * (end - start);
        const koVec3 corners[3] = {a, b, c};
        bool inside = true;
        for (int e = 0; e < 3 && inside; e++) {
            const koVec3 edge = corners[(e + 1) % 3] - corners[e];
            koVec3 inward = normal.Cross(edge);
            inward.Normalize();
            // Unit length makes this a distance in the triangle's plane, so the point's height
            // above the plane has no effect.
            inside = (point - corners[e]) * inward >= -radius;
        }
        if (!inside) {
            continue;
        }
        hit.fraction = f;
        hit.point = point;
        // Follows the winding and is not turned towards the start, so a back face hit gives a
        // normal pointing along the trace.
        hit.normal = normal;
        hit.indexes[0] = i0;
        hit.indexes[1] = i1;
        hit.indexes[2] = i2;
    }
    return hit;
}

// From the first triangle's texture coordinates.
void R_SurfaceToTextureAxis(const srfTriangles_s* tri, koVec3& origin, koVec3 axis[3]) {
    origin.Zero();
    axis[0].Zero();
    axis[1].Zero();
    axis[2].Zero();
    if (tri == nullptr || tri->numIndexes < 3 || tri->verts == nullptr) {
        return;
    }
    const koDrawVert& a = tri->verts[tri->indexes[0]];
    const koDrawVert& b = tri->verts[tri->indexes[1]];
    const koDrawVert& c = tri->verts[tri->indexes[2]];
    const koVec3 d0 = b.position - a.position;
    const koVec3 d1 = c.position - a.position;
    const float ds0 = b.texCoord.x - a.texCoord.x, dt0 = b.texCoord.y - a.texCoord.y;
    const float ds1 = c.texCoord.x - a.texCoord.x, dt1 = c.texCoord.y - a.texCoord.y;
    const float area = ds0 * dt1 - ds1 * dt0;
    if (area == 0.0f) {
        return;
    }
    // Solves d0 = ds0 * axis[0] + dt0 * axis[1], and likewise d1, for the model-space step per
    // texture unit: an 8 unit edge spanning s by 2 gives length 4.
    axis[0] = (dt1 * d0 - dt0 * d1) * (1.0f / area);
    axis[1] = (ds0 * d1 - ds1 * d0) * (1.0f / area);
    axis[2] = d0.Cross(d1);
    axis[2].Normalize();
    // Steps back from the first vertex to where s and t are both 0.
    origin = a.position - a.texCoord.x * axis[0] - a.texCoord.y * axis[1];
}
