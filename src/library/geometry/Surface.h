#ifndef TW_LIBRARY_GEOMETRY_SURFACE_H
#define TW_LIBRARY_GEOMETRY_SURFACE_H

// Indexed triangle mesh of render vertices with derived edge connectivity.
// Every undirected edge is stored once (entry 0 is a placeholder, so edge
// numbers start at 1 and their sign is meaningful); side j of triangle t runs
// from indexes[3t + j] to indexes[3t + (j + 1) % 3] and edgeIndexes[3t + j]
// is +e when it runs from edge e's vertex[0] to vertex[1], -e otherwise.
// A triangle is named in an edge by the position of its first index, 3t.
// The edge lists are valid only after GenerateEdgeIndexes.

#include <cstddef>

#include "library/List.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"

struct koSurfaceEdge {
    int vertex[2];    // the smaller vertex number first
    int triangle[2];  // the triangle running vertex[0] -> vertex[1], then the other way; -1 for none
};

static_assert(sizeof(koSurfaceEdge) == 16, "koSurfaceEdge layout");
static_assert(offsetof(koSurfaceEdge, triangle) == 8, "koSurfaceEdge layout");

class koSurface {
public:
    koSurface() = default;
    koSurface(const koDrawVert* vertices, int numVertices, const int* indices, int numIndices);

    const koDrawVert& operator[](int index) const { return verts[index]; }
    koDrawVert& operator[](int index) { return verts[index]; }

    koList<koDrawVert>& Verts() { return verts; }
    const koList<koDrawVert>& Verts() const { return verts; }
    koList<int>& Indexes() { return indexes; }
    const koList<int>& Indexes() const { return indexes; }
    const koList<koSurfaceEdge>& Edges() const { return edges; }
    const koList<int>& EdgeIndexes() const { return edgeIndexes; }

    int GetNumIndexes() const { return indexes.Num(); }
    const int* GetIndexes() const { return indexes.Ptr(); }
    int GetNumVertices() const { return verts.Num(); }
    const koDrawVert* GetVertices() const { return verts.Ptr(); }
    const int* GetEdgeIndexes() const { return edgeIndexes.Ptr(); }
    int GetNumEdges() const { return edges.Num(); }
    const koSurfaceEdge* GetEdges() const { return edges.Ptr(); }

    void Clear() {
        verts.Clear();
        indexes.Clear();
        edges.Clear();
        edgeIndexes.Clear();
    }

    void GenerateEdgeIndexes();
    // +e when edge e joins a and b with a the smaller number, -e the other
    // way, 0 when no edge joins them.
    int FindEdge(int a, int b) const;

    bool IsConnected() const;
    bool IsClosed() const;
    bool IsPolytope(float epsilon = 0.1f) const;

    float PlaneDistance(const koPlane& plane) const;
    int PlaneSide(const koPlane& plane, float epsilon = 0.1f) const;

    // scale: the hit nearest to start along the whole line, behind it included.
    bool RayIntersection(const koVec3& start, const koVec3& dir, float& scale,
                         bool backFaceCull = false) const;
    bool LineIntersection(const koVec3& start, const koVec3& end, bool backFaceCull = false) const;

    // New surfaces for the caller. The on-plane lists, where given, receive
    // the edgeIndexes positions of the cut's sides in each part, ended by -1;
    // they must have room for as many ints as this surface has triangles.
    int Split(const koPlane& plane, float epsilon, koSurface** front, koSurface** back,
              int* frontOnPlaneEdges = nullptr, int* backOnPlaneEdges = nullptr) const;
    // Keeps the front part; keepOn is accepted and has no effect.
    bool ClipInPlace(const koPlane& plane, float epsilon = 0.0f, bool keepOn = false);

protected:
    koList<koDrawVert> verts;
    koList<int> indexes;
    koList<koSurfaceEdge> edges;
    koList<int> edgeIndexes;
};

static_assert(sizeof(koSurface) == 4 * sizeof(koList<int>), "koSurface layout");

#endif
