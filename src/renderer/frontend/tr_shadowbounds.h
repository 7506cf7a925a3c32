#ifndef TW_RENDERER_TR_SHADOWBOUNDS_H
#define TW_RENDERER_TR_SHADOWBOUNDS_H

// Small convex polyhedra in homogeneous coordinates (w = 1 for finite points,
// w = 0 for points at infinity), used to bound on screen the part of an
// entity's shadow that lies inside a light's box.

#include <cassert>

#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

struct viewDef_s;

// A fixed-capacity array that lives on the stack. Every use stays within its
// capacity by construction, so appending only asserts.
template <class T, int N>
class MyArray {
public:
    MyArray() = default;
    MyArray(const MyArray& other) : count(other.count) {
        for (int i = 0; i < count; i++) {
            elements[i] = other.elements[i];
        }
    }
    MyArray& operator=(const MyArray& other) {
        count = other.count;
        for (int i = 0; i < count; i++) {
            elements[i] = other.elements[i];
        }
        return *this;
    }

    void Append(const T& t) {
        assert(count < N);
        elements[count++] = t;
    }
    void Clear() { count = 0; }
    int Num() const { return count; }
    static constexpr int Capacity() { return N; }
    T& operator[](int i) { return elements[i]; }
    const T& operator[](int i) const { return elements[i]; }

private:
    T elements[N];
    int count = 0;
};

struct polyhedronFace {
    MyArray<int, 4> verts;
    MyArray<int, 4> neighbours;  // entry k: the face across the edge verts[k] -> verts[k + 1], -1 for none
    koVec4 plane;                // a point p is outside when plane * p > 0
};

struct polyhedronEdge {
    int verts[2];  // in the order of the first face's vertex list
    int faces[2];  // the lower-numbered face first
};

// A box needs 8 vertices, 6 faces and 12 edges; its shadow volume at most 16
// vertices, 9 faces (3 lit, 6 sides) and 15 edges.
struct polyhedron {
    MyArray<koVec4, 16> verts;
    MyArray<polyhedronFace, 9> faces;
    MyArray<polyhedronEdge, 15> edges;

    void addQuad(int va, int vb, int vc, int vd);
    void computeNeighbours();
    void recomputePlanes();
    void transformBy(const koMat4& m);
};

// Segments as consecutive pairs of points: room for the 15 shadow-volume
// edges and the 12 light-box edges that one scissor can keep.
constexpr int MAX_POLYHEDRON_SEGMENT_POINTS = 2 * (15 + 12);
typedef MyArray<koVec4, MAX_POLYHEDRON_SEGMENT_POINTS> polySegments_t;

MyArray<int, 4> four_ints(int a, int b, int c, int d);
koVec3 homogeneous_difference(const koVec4& a, const koVec4& b);
koVec4 compute_homogeneous_plane(koVec4 a, koVec4 b, koVec4 c);
koMat4 make_koMat4(const float* m);
koVec3 v4to3(const koVec4& v);

polyhedron PolyhedronFromBounds(const koBounds& bounds);
// The shadow volume of a box-topology polyhedron lit from a homogeneous
// point: its lit faces and one side face per silhouette edge, reaching to
// infinity, without a far cap. Empty when the light faces no face.
polyhedron make_sv(const polyhedron& occluder, const koVec4& light);
void polyhedron_edges(polyhedron& ph, polySegments_t& segments);
void clip_segments(const polyhedron& ph, const polySegments_t& in, polySegments_t& out);

void world_to_hclip(const viewDef_s* viewDef, const koVec4& global, koVec4& clip);
void draw_polyhedron(const viewDef_s* viewDef, const polyhedron& ph, const koVec4& color);
void draw_segments(const viewDef_s* viewDef, const polySegments_t& segments, const koVec4& color);

#endif
