/*
 * Fills a surface from the engine's allocator with one shared vertex for each ring and side, then
 * indexes the quads between neighbours and computes the bounds once all positions are set.
 */
#ifndef TW_BENCH_RENDERER_BENCHTORUS_H
#define TW_BENCH_RENDERER_BENCHTORUS_H

// A closed torus of radii 60 and 20 around the z axis, faces outwards:
// rings x sides quads of two triangles, bounded.

#include <cmath>
#include <cstring>

#include "library/math/Math.h"
#include "renderer/models/tr_trisurf.h"

inline srfTriangles_s* MakeBenchTorus(int rings, int sides) {
    srfTriangles_s* tri = R_AllocStaticTriSurf();
    tri->numVerts = rings * sides;
    tri->numIndexes = rings * sides * 6;
    R_AllocStaticTriSurfVerts(tri, tri->numVerts);
    R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
    for (int r = 0; r < rings; r++) {
        const float u = 2.0f * koMath::PI * r / rings;
        for (int s = 0; s < sides; s++) {
            const float v = 2.0f * koMath::PI * s / sides;
            const float w = 60.0f + 20.0f * std::cos(v);
            koDrawVert& dv = tri->verts[r * sides + s];
            // Clears the fields that are not set here, such as normals and texture coordinates.
            std::memset(static_cast<void*>(&dv), 0, sizeof(dv));
            dv.position.Set(w * std::cos(u), w * std::sin(u), 20.0f * std::sin(v));
        }
    }
    int n = 0;
    for (int r = 0; r < rings; r++) {
        for (int s = 0; s < sides; s++) {
            const int a = r * sides + s;
            // The remainders join the last ring and side to the first. With 4 rings of 3 sides, a
            // = 11 gets b = 2, c = 0 and d = 9.
            const int b = ((r + 1) % rings) * sides + s;
            const int c = ((r + 1) % rings) * sides + (s + 1) % sides;
            const int d = r * sides + (s + 1) % sides;
            const int quad[6] = {a, b, c, a, c, d};
            for (int k = 0; k < 6; k++) {
                tri->indexes[n++] = quad[k];
            }
        }
    }
    R_BoundTriSurf(tri);
    return tri;
}

#endif
