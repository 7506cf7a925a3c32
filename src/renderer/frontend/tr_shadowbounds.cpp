/*
 * Finds the screen rectangle that one entity's shadow can cover within one light. Both sets of
 * bounds become polyhedra, make_sv extends the entity's box away from the light to infinity, and
 * the edges of each solid are clipped against the other; the pieces left are projected and their
 * extent is cut to the light's rectangle. Vertices are homogeneous, with w 1 for points and 0 for
 * directions at infinity, and face planes are positive on the outside. Topology is cached in
 * function statics shared by all calls and filled without a lock, while vertices and planes are
 * computed per call.
 */
#include "renderer/frontend/tr_shadowbounds.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "framework/CVarSystem.h"
#include "library/Lib.h"
#include "renderer/RenderLight.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

// The value -2 makes R_CalcIntersectionScissor draw its boxes, the clipped segments and the final
// rectangle; other values make no difference here.
extern koCVar r_useInteractionScissors;

/*
================================================================
Homogeneous helpers
================================================================
*/

MyArray<int, 4> four_ints(int a, int b, int c, int d) {
    MyArray<int, 4> ints;
    ints.Append(a);
    ints.Append(b);
    ints.Append(c);
    ints.Append(d);
    return ints;
}

// Direction from a to b, scaled by both w values so that no division is needed. Points (1, 2, 3,
// 1) and (4, 6, 3, 1) give (3, 4, 0); when b has w 0, the result is b's own direction times a.w.
// Two points at infinity give zero.
koVec3 homogeneous_difference(const koVec4& a, const koVec4& b) {
    return koVec3(b.x * a.w - a.x * b.w, b.y * a.w - a.y * b.w, b.z * a.w - a.z * b.w);
}

// The plane through three points, the normal by the right-hand rule of a, b,
// c. At least one of them must be finite: it is rotated to the front so the
// distance can be taken from it.
koVec4 compute_homogeneous_plane(koVec4 a, koVec4 b, koVec4 c) {
    // Rotating all three keeps their cyclic order and so the side the normal points to. With just
    // c finite, two turns give c, a, b.
    for (int i = 0; i < 2 && a.w == 0.0f; i++) {
        const koVec4 t = a;
        a = b;
        b = c;
        c = t;
    }
    const koVec3 vb = homogeneous_difference(a, b);
    const koVec3 vc = homogeneous_difference(a, c);
    koVec3 n = vb.Cross(vc);
    n.Normalize();
    return koVec4(n.x, n.y, n.z, -(n * a.ToVec3()) / a.w);
}

// Takes the GL array's columns apart into rows, so that matrix times column vector works: the
// translation in m[12] to m[14] ends up as the last column.
koMat4 make_koMat4(const float* m) {
    return koMat4(m[0], m[4], m[8], m[12], m[1], m[5], m[9], m[13], m[2], m[6], m[10], m[14], m[3], m[7],
                  m[11], m[15]);
}

// Needs a finite point; w 0 has to be sorted out beforehand, as DrawHomogeneousLine does.
koVec3 v4to3(const koVec4& v) {
    return koVec3(v.x / v.w, v.y / v.w, v.z / v.w);
}

/*
================================================================
Polyhedra
================================================================
*/

void polyhedron::addQuad(int va, int vb, int vc, int vd) {
    polyhedronFace face;
    face.verts = four_ints(va, vb, vc, vd);
    face.neighbours = four_ints(-1, -1, -1, -1);
    // Reads the corners, so they must be in verts before the quad is added. They are to run
    // counter-clockwise seen from outside for the plane to face outward.
    face.plane = compute_homogeneous_plane(verts[va], verts[vb], verts[vc]);
    faces.Append(face);
}

// Rebuilds edges and neighbours from the faces alone. Two faces are neighbours when they run along
// one edge in opposite directions, as (0, 1, 2, 3) and (1, 0, 4, 5) do over 0 and 1. An edge
// without a partner keeps -1 and is not put in edges; make_sv relies on that to find the outline.
void polyhedron::computeNeighbours() {
    edges.Clear();
    for (int i = 0; i < faces.Num(); i++) {
        polyhedronFace& face = faces[i];
        face.neighbours.Clear();
        for (int k = 0; k < face.verts.Num(); k++) {
            face.neighbours.Append(-1);
        }
    }

    for (int i = 0; i < faces.Num() - 1; i++) {
        polyhedronFace& fi = faces[i];
        const int ni = fi.verts.Num();
        for (int k = 0; k < ni; k++) {
            if (fi.neighbours[k] != -1) {
                continue;
            }
            const int a = fi.verts[k];
            const int b = fi.verts[(k + 1) % ni];
            bool found = false;
            // Searching later faces is enough, because a match is recorded in both faces at once.
            for (int j = i + 1; j < faces.Num() && !found; j++) {
                polyhedronFace& fj = faces[j];
                const int nj = fj.verts.Num();
                for (int m = 0; m < nj; m++) {
                    const int c = fj.verts[m];
                    const int d = fj.verts[(m + 1) % nj];
                    if (c == b && d == a) {
                        polyhedronEdge edge;
                        edge.verts[0] = a;
                        edge.verts[1] = b;
                        edge.faces[0] = i;
                        edge.faces[1] = j;
                        edges.Append(edge);
                        fi.neighbours[k] = j;
                        fj.neighbours[m] = i;
                        found = true;
                        break;
                    }
                    if (c == a && d == b) {
                        // two faces wound the same way over one edge
                        std::fprintf(stderr, "why am I here?\n");
                    }
                }
            }
        }
    }
}

// Must follow any change to the vertices, as clipping reads the stored planes. Just the first
// three corners of a face are used, and one of those has to be finite.
void polyhedron::recomputePlanes() {
    for (int i = 0; i < faces.Num(); i++) {
        polyhedronFace& face = faces[i];
        face.plane =
            compute_homogeneous_plane(verts[face.verts[0]], verts[face.verts[1]], verts[face.verts[2]]);
    }
}

void polyhedron::transformBy(const koMat4& m) {
    for (int i = 0; i < verts.Num(); i++) {
        verts[i] = m * verts[i];
    }
    // Planes are derived again from the moved corners instead of being transformed, so uneven
    // scaling needs no inverse matrix.
    recomputePlanes();
}

polyhedron PolyhedronFromBounds(const koBounds& bounds) {
    // the box topology is derived once; only the corners change per call
    static polyhedron cube;
    // An empty edge list marks the cube as not yet built, so this block is skipped on later calls.
    if (cube.edges.Num() == 0) {
        cube.verts.Clear();
        cube.faces.Clear();
        cube.verts.Append(koVec4(-1, -1, 1, 1));
        cube.verts.Append(koVec4(1, -1, 1, 1));
        cube.verts.Append(koVec4(1, 1, 1, 1));
        cube.verts.Append(koVec4(-1, 1, 1, 1));
        cube.verts.Append(koVec4(-1, -1, -1, 1));
        cube.verts.Append(koVec4(1, -1, -1, 1));
        cube.verts.Append(koVec4(1, 1, -1, 1));
        cube.verts.Append(koVec4(-1, 1, -1, 1));
        cube.addQuad(0, 1, 2, 3);
        cube.addQuad(7, 6, 5, 4);
        cube.addQuad(1, 0, 4, 5);
        cube.addQuad(2, 1, 5, 6);
        cube.addQuad(3, 2, 6, 7);
        cube.addQuad(0, 3, 7, 4);
        cube.computeNeighbours();
        cube.recomputePlanes();
        // What stays cached is the topology; the unit corners served just to build it.
        cube.verts.Clear();
    }

    polyhedron ph = cube;
    ph.verts.Clear();
    const koVec3& lo = bounds[0];
    const koVec3& hi = bounds[1];
    // The corners must follow the numbering of the unit cube above, 0 to 3 at the top and 4 to 7
    // beneath them, since the copied faces refer to them by index.
    ph.verts.Append(koVec4(lo.x, lo.y, hi.z, 1));
    ph.verts.Append(koVec4(hi.x, lo.y, hi.z, 1));
    ph.verts.Append(koVec4(hi.x, hi.y, hi.z, 1));
    ph.verts.Append(koVec4(lo.x, hi.y, hi.z, 1));
    ph.verts.Append(koVec4(lo.x, lo.y, lo.z, 1));
    ph.verts.Append(koVec4(hi.x, lo.y, lo.z, 1));
    ph.verts.Append(koVec4(hi.x, hi.y, lo.z, 1));
    ph.verts.Append(koVec4(lo.x, hi.y, lo.z, 1));
    // Until this call the copy still carries the unit cube's planes. For bounds from (0, 0, 0) to
    // (10, 20, 30), face 0 becomes (0, 0, 1, -30).
    ph.recomputePlanes();
    return ph;
}

// Joins the faces turned towards the light with side faces that run from their outline to
// infinity. The occluder must have the face and corner numbering of PolyhedronFromBounds, because
// a cached entry is chosen by the set of lit faces and nothing else.
polyhedron make_sv(const polyhedron& occluder, const koVec4& light) {
    // topology per set of lit faces; the vertices are filled in per call
    static polyhedron lut[64];

    int index = 0;
    for (int i = 0; i < 6; i++) {
        // A face is lit when the light lies on its outer side. A light beyond the top and the high
        // x side sets bits 0 and 3, giving index 9.
        if (occluder.faces[i].plane * light > 0.0f) {
            index |= 1 << i;
        }
    }

    const int numVerts = occluder.verts.Num();
    if (lut[index].edges.Num() == 0) {
        polyhedron& ph = lut[index];
        ph = occluder;
        for (int j = 0; j < numVerts; j++) {
            const koVec3 dir = homogeneous_difference(light, ph.verts[j]);
            ph.verts.Append(koVec4(dir.x, dir.y, dir.z, 0.0f));
        }
        ph.faces.Clear();
        for (int i = 0; i < occluder.faces.Num(); i++) {
            if (occluder.faces[i].plane * light > 0.0f) {
                ph.faces.Append(occluder.faces[i]);
            }
        }
        // The result has no faces or edges, and clip_segments cuts nothing against it: the light
        // box's edges pass whole, so the caller ends up with the extent of the light box. The
        // entry keeps no edges and is rebuilt next time.
        if (ph.faces.Num() == 0) {
            // the light is inside the box: no shadow worth bounding
            ph.verts.Clear();
            ph.edges.Clear();
            return ph;
        }
        // Run on the lit faces alone, so an edge bordering an unlit face finds no partner and its
        // -1 marks the outline.
        ph.computeNeighbours();

        // Collected apart because adding to ph.faces inside the loop would change its end and
        // could move the face being read.
        MyArray<polyhedronFace, 9> sides;
        for (int i = 0; i < ph.faces.Num(); i++) {
            const polyhedronFace& face = ph.faces[i];
            const int n = face.verts.Num();
            for (int k = 0; k < n; k++) {
                if (face.neighbours[k] != -1) {
                    continue;
                }
                // The edge is taken in reverse so that the side face runs against the lit one and
                // faces outward. With face 0 alone lit, edge 0 to 1 gives the side (1, 0, 8, 9),
                // where 8 and 9 are the copies at infinity. The finite corners come first, as the
                // plane needs them.
                const int a = face.verts[(k + 1) % n];
                const int b = face.verts[k];
                polyhedronFace side;
                side.verts = four_ints(a, b, b + numVerts, a + numVerts);
                side.neighbours = four_ints(-1, -1, -1, -1);
                side.plane.Zero();
                sides.Append(side);
            }
        }
        for (int i = 0; i < sides.Num(); i++) {
            ph.faces.Append(sides[i]);
        }
        // The second pass links the sides to the lit faces and to each other. Edges between two
        // corners at infinity have no partner, so they do not reach the edge list.
        ph.computeNeighbours();
        ph.verts.Clear();
    }

    polyhedron ph = lut[index];
    ph.verts.Clear();
    for (int j = 0; j < numVerts; j++) {
        ph.verts.Append(occluder.verts[j]);
    }
    for (int j = 0; j < numVerts; j++) {
        // Corner j + numVerts is the direction from the light through corner j. A light at (0, 0,
        // 10) and a corner at (1, 0, 4) give (1, 0, -6, 0).
        const koVec3 dir = homogeneous_difference(light, occluder.verts[j]);
        ph.verts.Append(koVec4(dir.x, dir.y, dir.z, 0.0f));
    }
    ph.recomputePlanes();
    return ph;
}

// Writes the end points in pairs, two entries per edge, after emptying the list. Missing edges are
// worked out first, which is why the polyhedron is not const.
void polyhedron_edges(polyhedron& ph, polySegments_t& segments) {
    segments.Clear();
    if (ph.faces.Num() && ph.edges.Num() == 0) {
        ph.computeNeighbours();
    }
    for (int i = 0; i < ph.edges.Num(); i++) {
        segments.Append(ph.verts[ph.edges[i].verts[0]]);
        segments.Append(ph.verts[ph.edges[i].verts[1]]);
    }
}

// Cuts each pair to the part inside all face planes. Results are added without emptying out, so
// the caller can gather two passes in one list.
void clip_segments(const polyhedron& ph, const polySegments_t& in, polySegments_t& out) {
    for (int s = 0; s + 1 < in.Num(); s += 2) {
        koVec4 a = in[s];
        koVec4 b = in[s + 1];
        bool inside = true;
        for (int i = 0; i < ph.faces.Num(); i++) {
            const koVec4& plane = ph.faces[i].plane;
            const float da = plane * a;
            const float db = plane * b;
            // Both ends outside the same plane rules the whole segment out; a distance of 0 counts
            // as inside.
            if (da > 0.0f && db > 0.0f) {
                inside = false;
                break;
            }
            if (da > 0.0f || db > 0.0f) {
                // The weights make the plane's value zero: da 1 and db -3 give 0.75 * a + 0.25 *
                // b. One distance is positive and the other is not, so the divisor cannot be 0. An
                // end at infinity works too, as the mix takes its w from the finite end.
                const koVec4 c = (-db / (da - db)) * a + (da / (da - db)) * b;
                if (da > 0.0f) {
                    a = c;
                } else {
                    b = c;
                }
            }
        }
        if (inside) {
            out.Append(a);
            out.Append(b);
        }
    }
}

/*
================================================================
Projection and debug drawing
================================================================
*/

void world_to_hclip(const viewDef_s* viewDef, const koVec4& global, koVec4& clip) {
    const float* mv = viewDef->worldSpace.modelViewMatrix;
    const float* p = viewDef->projectionMatrix;
    koVec4 view;
    for (int i = 0; i < 4; i++) {
        // The w of the input scales the translation, so unlike R_PointTimesMatrix this also
        // handles directions with w 0.
        view[i] = global[0] * mv[i] + global[1] * mv[i + 4] + global[2] * mv[i + 8] + global[3] * mv[i + 12];
    }
    for (int i = 0; i < 4; i++) {
        clip[i] = view[0] * p[i] + view[1] * p[i + 4] + view[2] * p[i + 8] + view[3] * p[i + 12];
    }
}

// Mends a fault: a line reaching a point at infinity was drawn to an
// infinite end point; it has no end to draw and is left out.
static void DrawHomogeneousLine(const viewDef_s* viewDef, const koVec4& color, const koVec4& a,
                                const koVec4& b) {
    if (viewDef->renderWorld == nullptr || a.w == 0.0f || b.w == 0.0f) {
        return;
    }
    viewDef->renderWorld->DebugLine(color, v4to3(a), v4to3(b), 0, false);
}

// Draws from the stored edge list, so a polyhedron whose neighbours were not computed shows
// nothing.
void draw_polyhedron(const viewDef_s* viewDef, const polyhedron& ph, const koVec4& color) {
    for (int i = 0; i < ph.edges.Num(); i++) {
        DrawHomogeneousLine(viewDef, color, ph.verts[ph.edges[i].verts[0]], ph.verts[ph.edges[i].verts[1]]);
    }
}

void draw_segments(const viewDef_s* viewDef, const polySegments_t& segments, const koVec4& color) {
    for (int i = 0; i + 1 < segments.Num(); i += 2) {
        DrawHomogeneousLine(viewDef, color, segments[i], segments[i + 1]);
    }
}

/*
================================================================
The scissor of one entity's shadow in one light
================================================================
*/

// The light's rectangle in this view: what every answer is narrowed to, and
// the answer whenever the exact bounds cannot be had.
static koScreenRect LightScissor(const koRenderLightLocal* lightDef, const viewDef_s* viewDef) {
    // A viewLight left from another view would carry that view's rectangle, so it counts just when
    // the light was last seen in the current view number. Otherwise the view's whole scissor is
    // used, with the full depth range.
    if (lightDef->viewLight && lightDef->viewCount == tr.viewNumber) {
        return static_cast<const viewLight_s*>(lightDef->viewLight)->scissorRect;
    }
    koScreenRect rect = viewDef->scissor;
    rect.zmin = 0.0f;
    rect.zmax = 1.0f;
    return rect;
}

static bool IsMirrored(const float* m) {
    const koVec3 x(m[0], m[1], m[2]);
    const koVec3 y(m[4], m[5], m[6]);
    const koVec3 z(m[8], m[9], m[10]);
    // The sign of the determinant: a scale of (-1, 1, 1) gives -1 and counts as mirrored, while
    // two negated axes give +1 and do not.
    return x * y.Cross(z) < 0.0f;
}

// Errs on the large side: wherever exact bounds cannot be had, the light's own rectangle is
// returned, which costs fill but cuts off no shadow. The result is relative to the viewport.
koScreenRect R_CalcIntersectionScissor(const koRenderLightLocal* lightDef,
                                       const koRenderEntityLocal* entityDef, const viewDef_s* viewDef) {
    const koScreenRect lightRect = LightScissor(lightDef, viewDef);
    // Mends a fault: cleared bounds made boxes of infinite corners and NaN planes.
    if (lightDef->frustumTris == nullptr || lightDef->frustumTris->bounds.IsCleared() ||
        entityDef->referenceBounds.IsCleared()) {
        return lightRect;
    }
    const bool debug = r_useInteractionScissors.GetInteger() == -2;

    polyhedron lightBox = PolyhedronFromBounds(lightDef->frustumTris->bounds);
    if (debug) {
        draw_polyhedron(viewDef, lightBox, colorRed);
    }

    // Mends a fault: a mirroring matrix turned the box inside out (its face
    // planes pointed in); swapping its x extents labels the corners the
    // other way round, which undoes it.
    koBounds local = entityDef->referenceBounds;
    if (IsMirrored(entityDef->modelMatrix)) {
        std::swap(local[0].x, local[1].x);
    }
    polyhedron entityBox = PolyhedronFromBounds(local);
    entityBox.transformBy(make_koMat4(entityDef->modelMatrix));
    if (debug) {
        draw_polyhedron(viewDef, entityBox, colorBlue);
    }

    const koVec3& origin = lightDef->worldLightOrigin;
    polyhedron shadow = make_sv(entityBox, koVec4(origin.x, origin.y, origin.z, 1.0f));

    polySegments_t edges;
    polySegments_t segments;
    // Both passes are needed, since a corner of the common volume may lie on an edge of either
    // solid. A shadow wide enough to swallow the light box has no edge inside it, and then the
    // second pass alone supplies the segments. The edges list is emptied by polyhedron_edges,
    // while segments keeps growing.
    polyhedron_edges(shadow, edges);
    clip_segments(lightBox, edges, segments);
    polyhedron_edges(lightBox, edges);
    clip_segments(shadow, edges, segments);
    if (debug) {
        draw_segments(viewDef, segments, colorGreen);
    }
    if (segments.Num() == 0) {
        return lightRect;
    }

    // Starts inverted, so the first projected point sets both ends.
    float minX = 1e30f;
    float minY = 1e30f;
    float maxX = -1e30f;
    float maxY = -1e30f;
    for (int i = 0; i < segments.Num(); i++) {
        koVec4 clip;
        world_to_hclip(viewDef, segments[i], clip);
        // behind the eye (or not a number): no screen position to bound
        if (!(clip.w > 0.0f)) {
            return lightRect;
        }
        const float x = clip.x / clip.w;
        const float y = clip.y / clip.w;
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    // Limits the extent to the view. One wholly past the right side, from 1.5 to 2, stays inverted
    // as 1.5 to 1.
    minX = std::max(minX, -1.0f);
    minY = std::max(minY, -1.0f);
    maxX = std::min(maxX, 1.0f);
    maxY = std::min(maxY, 1.0f);

    // Mends a fault: adding the viewport's corner moved the rectangle by the
    // viewport's position, while every scissor is relative to the viewport.
    const float halfW = (viewDef->viewport.x2 - viewDef->viewport.x1 + 1) * 0.5f;
    const float halfH = (viewDef->viewport.y2 - viewDef->viewport.y1 + 1) * 0.5f;
    koScreenRect rect;
    // Viewport corners are inclusive, hence the + 1 above: 0..639 gives halfW 320, and x from -0.5
    // to 0.5 becomes 160 to 480. The cast drops the fraction.
    rect.x1 = static_cast<short>(static_cast<int>(minX * halfW + halfW));
    rect.x2 = static_cast<short>(static_cast<int>(maxX * halfW + halfW));
    rect.y1 = static_cast<short>(static_cast<int>(minY * halfH + halfH));
    rect.y2 = static_cast<short>(static_cast<int>(maxY * halfH + halfH));
    // No depth is derived from the segments, so the light's range is carried over.
    rect.zmin = lightRect.zmin;
    rect.zmax = lightRect.zmax;
    // Growing the rectangle makes up for the dropped fractions. It has to come before the
    // intersection, or the result could reach outside the light's rectangle.
    rect.Expand();
    rect.Intersect(lightRect);

    if (debug && !rect.IsEmpty() && viewDef->renderWorld) {
        viewDef->renderWorld->DebugScreenRect(colorYellow, rect, viewDef, 0);
    }
    return rect;
}
