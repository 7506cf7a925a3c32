/*
 * Builds closed triangle meshes, either by intersecting half-spaces or from fixed vertex and
 * triangle tables scaled to a box, and cuts them in two along a plane. The table builders replace
 * the vertex and index lists, while the plane builder adds to them and welds new corners to
 * vertices already held. The edge lists are rebuilt after the last index change of a build.
 * Cutting relies on the base surface's Split for two open halves and for the positions of the
 * triangle sides on the cut, which are then chained into a loop and filled.
 */
#include "library/geometry/Surface_Polytope.h"

#include <cstring>

#include "library/ScratchArray.h"
#include "library/geometry/Winding.h"

namespace {

// Faces are clipped one at a time, so a corner shared by three faces comes out slightly different
// each time. This tolerance lets the copies share one index.
const float POLYTOPE_VERTEX_EPSILON = 0.1f;

koDrawVert ZeroVertex() {
    koDrawVert v;
    std::memset(&v, 0, sizeof(v));
    return v;
}

void SetPositions(koList<koDrawVert>& verts, const koVec3* positions, int count) {
    verts.SetNum(count);
    const koDrawVert zero = ZeroVertex();
    for (int i = 0; i < count; i++) {
        verts[i] = zero;
        verts[i].position = positions[i];
    }
}

void SetTriangles(koList<int>& indexes, const int* triangles, int numTriangles) {
    indexes.SetNum(numTriangles * 3);
    for (int i = 0; i < numTriangles * 3; i++) {
        indexes[i] = triangles[i];
    }
}

}  // namespace

// Starts one large winding on each plane and cuts it down by all the other planes; what is left is
// that plane's face. Six planes of a cube leave six quads, which become 12 triangles over 8 welded
// vertices.
void koSurface_Polytope::FromPlanes(const koPlane* planes, int numPlanes) {
    koFixedWinding w;
    const koDrawVert newVert = ZeroVertex();
    int windingVerts[MAX_POINTS_ON_WINDING];

    for (int i = 0; i < numPlanes; i++) {
        // koPlane stores d with the opposite sign of the distance along the normal, hence the
        // negation.
        w.BaseForPlane(planes[i].Normal(), -planes[i].d);

        for (int j = 0; j < numPlanes && w.GetNumPoints() > 0; j++) {
            if (j == i) {
                continue;
            }
            // The plane is flipped because clipping keeps the front side, while the solid lies
            // behind its planes.
            if (!w.ClipInPlace(-planes[j], 0.1f, true)) {
                break;
            }
        }
        // A plane that touches the solid nowhere, such as a redundant one, adds no face.
        if (w.GetNumPoints() == 0) {
            continue;
        }

        for (int k = 0; k < w.GetNumPoints(); k++) {
            int v;
            // The search covers the whole list, including vertices held before the call, so a face
            // can join onto existing geometry.
            for (v = 0; v < verts.Num(); v++) {
                if (verts[v].position.Compare(w[k].ToVec3(), POLYTOPE_VERTEX_EPSILON)) {
                    break;
                }
            }
            if (v >= verts.Num()) {
                koDrawVert vert = newVert;
                vert.position = w[k].ToVec3();
                v = verts.Append(vert);
            }
            windingVerts[k] = v;
        }

        // Fan from the first corner: a face with n corners gives n - 2 triangles, which is valid
        // because clipped windings are convex.
        for (int k = 2; k < w.GetNumPoints(); k++) {
            indexes.Append(windingVerts[0]);
            indexes.Append(windingVerts[k - 1]);
            indexes.Append(windingVerts[k]);
        }
    }

    GenerateEdgeIndexes();
}

// The constants are a regular tetrahedron on the unit sphere, with its apex on +z and the other
// three corners at z = -1/3. Each axis is scaled by its half extent, so bounds that are not cubic
// give a stretched solid.
void koSurface_Polytope::SetupTetrahedron(const koBounds& bounds) {
    const koVec3 center = bounds.Center();
    const koVec3 scale = bounds[1] - center;
    const koVec3 positions[4] = {
        center + koVec3(0.0f, 0.0f, scale.z),
        center + koVec3(0.94280905f * scale.x, 0.0f, -0.33333334f * scale.z),
        center + koVec3(-0.47140452f * scale.x, 0.8164966f * scale.y, -0.33333334f * scale.z),
        center + koVec3(-0.47140452f * scale.x, -0.8164966f * scale.y, -0.33333334f * scale.z),
    };
    // In these tables (b - a) x (c - a) points out of the solid. Keep that order when changing a
    // triangle, or its face turns inward.
    static const int triangles[4 * 3] = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    SetPositions(verts, positions, 4);
    SetTriangles(indexes, triangles, 4);
    GenerateEdgeIndexes();
}

void koSurface_Polytope::SetupHexahedron(const koBounds& bounds) {
    const koVec3 c = bounds.Center();
    const koVec3 s = bounds[1] - c;
    const koVec3 positions[8] = {
        koVec3(c.x - s.x, c.y - s.y, c.z - s.z), koVec3(c.x + s.x, c.y - s.y, c.z - s.z),
        koVec3(c.x + s.x, c.y + s.y, c.z - s.z), koVec3(c.x - s.x, c.y + s.y, c.z - s.z),
        koVec3(c.x - s.x, c.y - s.y, c.z + s.z), koVec3(c.x + s.x, c.y - s.y, c.z + s.z),
        koVec3(c.x + s.x, c.y + s.y, c.z + s.z), koVec3(c.x - s.x, c.y + s.y, c.z + s.z),
    };
    // Vertices 0 to 3 run around the bottom and 4 to 7 lie above them in the same order. The first
    // six triangles share corner 0 and the last six share corner 6, its diagonal opposite.
    static const int triangles[12 * 3] = {0, 3, 2, 0, 2, 1, 0, 1, 5, 0, 5, 4, 0, 4, 7, 0, 7, 3,
                                          6, 5, 1, 6, 1, 2, 6, 2, 3, 6, 3, 7, 6, 7, 4, 6, 4, 5};
    SetPositions(verts, positions, 8);
    SetTriangles(indexes, triangles, 12);
    GenerateEdgeIndexes();
}

void koSurface_Polytope::SetupOctahedron(const koBounds& bounds) {
    const koVec3 c = bounds.Center();
    const koVec3 s = bounds[1] - c;
    const koVec3 positions[6] = {
        c + koVec3(s.x, 0.0f, 0.0f),  c + koVec3(-s.x, 0.0f, 0.0f), c + koVec3(0.0f, s.y, 0.0f),
        c + koVec3(0.0f, -s.y, 0.0f), c + koVec3(0.0f, 0.0f, s.z),  c + koVec3(0.0f, 0.0f, -s.z),
    };
    static const int triangles[8 * 3] = {4, 0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0,
                                         5, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3};
    SetPositions(verts, positions, 6);
    SetTriangles(indexes, triangles, 8);
    GenerateEdgeIndexes();
}

void koSurface_Polytope::SetupDodecahedron(const koBounds&) {}

void koSurface_Polytope::SetupIcosahedron(const koBounds&) {}

void koSurface_Polytope::SetupCylinder(const koBounds&, int) {}

void koSurface_Polytope::SetupCone(const koBounds&, int) {}

namespace {

// Orders the cut's sides (edgeIndexes positions, ended by a negative entry)
// into one closed loop starting with the first, and closes it with a fan of
// triangles that runs each cut side the other way. A list that does not form
// one closed loop leaves the cut open.
void CloseCut(koList<int>& indexes, const int* onPlaneEdges) {
    int count = 0;
    while (onPlaneEdges[count] >= 0) {
        count++;
    }
    if (count < 3) {
        return;
    }

    koScratchArray<int, 64> from(count);
    koScratchArray<int, 64> to(count);
    koScratchArray<bool, 64> used(count);
    // An entry p names the side that starts at indexes[p] and ends at the next corner of the same
    // triangle. For p = 5 the triangle starts at 3 and the next corner wraps round to position 3.
    for (int i = 0; i < count; i++) {
        const int p = onPlaneEdges[i];
        const int base = p - p % 3;
        from[i] = indexes[p];
        to[i] = indexes[base + (p % 3 + 1) % 3];
        used[i] = false;
    }

    koScratchArray<int, 64> loop(count);
    loop[0] = from[0];
    used[0] = true;
    int current = to[0];
    int length = 1;
    while (current != loop[0]) {
        int next = -1;
        for (int i = 0; i < count; i++) {
            if (!used[i] && from[i] == current) {
                next = i;
                break;
            }
        }
        // Either the chain breaks or it has used up the sides without returning to its start.
        // Nothing has been appended yet, so the indexes are unchanged.
        if (next < 0 || length >= count) {
            return;
        }
        used[next] = true;
        loop[length++] = current;
        current = to[next];
    }
    // Sides left over mean the cut has more than one loop, which a single fan cannot fill.
    if (length != count) {
        return;
    }

    // Four sides give the triangles (0, 2, 1) and (0, 3, 2), so the cut side from 1 to 2 is run
    // from 2 to 1 and the surface closes with matching winding.
    for (int k = 1; k + 1 < length; k++) {
        indexes.Append(loop[0]);
        indexes.Append(loop[k + 1]);
        indexes.Append(loop[k]);
    }
}

}  // namespace

int koSurface_Polytope::SplitPolytope(const koPlane& plane, float epsilon, koSurface_Polytope** front,
                                      koSurface_Polytope** back) const {
    // One entry per triangle, and at least one, so that the end markers below can be stored even
    // for an empty surface.
    const int room = indexes.Num() / 3 > 0 ? indexes.Num() / 3 : 1;
    koScratchArray<int, 64> onPlaneFront(room);
    koScratchArray<int, 64> onPlaneBack(room);
    onPlaneFront[0] = onPlaneBack[0] = -1;

    koSurface* surface[2];
    const int side = Split(plane, epsilon, &surface[0], &surface[1], onPlaneFront.Ptr(), onPlaneBack.Ptr());

    koSurface_Polytope* polytope[2] = {new koSurface_Polytope, new koSurface_Polytope};
    for (int s = 0; s < 2; s++) {
        if (surface[s] == nullptr) {
            continue;
        }
        // Swapping moves the lists over whole, so the positions recorded by Split still fit the
        // new polytope's indexes.
        polytope[s]->verts.Swap(surface[s]->Verts());
        polytope[s]->indexes.Swap(surface[s]->Indexes());
        polytope[s]->GenerateEdgeIndexes();
        delete surface[s];
    }

    // Closing only appends, so the recorded positions stay valid while the fan is added; the edges
    // must then be built again to include it.
    if (side == PS_CROSS) {
        CloseCut(polytope[0]->indexes, onPlaneFront.Ptr());
        polytope[0]->GenerateEdgeIndexes();
        CloseCut(polytope[1]->indexes, onPlaneBack.Ptr());
        polytope[1]->GenerateEdgeIndexes();
    }

    *front = polytope[0];
    *back = polytope[1];
    return side;
}
