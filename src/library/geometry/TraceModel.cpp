/*
 * Builds small solids and flat polygons in fixed-size arrays of vertices, edges and polygons, and
 * then moves, shrinks, checks and measures them. Polygons refer to edges by signed numbers
 * starting at 1: a positive number walks the edge from its first vertex to its second, a negative
 * one walks it backwards. A polygon's plane holds the points where normal * p equals distance,
 * with the solid on the lower side. Edge normals are derived from the polygon normals and, at
 * sharp edges, the vertex positions, so they come after both. Silhouette and mass queries read the
 * finished model without changing it.
 */
#include "library/geometry/TraceModel.h"

#include <cstdlib>
#include <cstring>

#include "library/Lib.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"

namespace {

// Edge normals at polygons meeting more sharply than this are pushed out
// so that a slightly expanded model still covers the edge.
const float SHARP_EDGE_DOT = -0.7f;

inline float Square(float x) {
    return x * x;
}
inline float Cube(float x) {
    return x * x * x;
}

// Shifts the list by one, because edge 0 could not carry a sign: list[0] becomes edge 1.
void SetEdges(koTraceModel& trm, const int (*list)[2], int count) {
    for (int i = 0; i < count; i++) {
        trm.edges[i + 1].vertexNum[0] = list[i][0];
        trm.edges[i + 1].vertexNum[1] = list[i][1];
    }
}

void SetPolygonEdges(trmPolygon_t& poly, const int* refs, int count) {
    poly.numEdges = count;
    for (int i = 0; i < count; i++) {
        poly.edges[i] = refs[i];
    }
}

}  // namespace

koTraceModel::koTraceModel() {
    // Clearing the raw bytes gives zero counts and coordinates. It is valid only while the class
    // has no virtual functions or members that need construction.
    memset(static_cast<void*>(this), 0, sizeof(*this));
    shape = TRMSHAPE_INVALID;
}

//
// Planes of the fixed shapes
//

void koTraceModel::SetupPolygonPlanesFromEdges() {
    // Takes each plane from the first three corners in walking order, so the edges of a polygon
    // must run counterclockwise seen from outside for the normal to point out. The first two edges
    // must not be collinear.
    for (int i = 0; i < numPolys; i++) {
        trmPolygon_t& poly = polys[i];
        const koVec3& a = verts[StartVertex(poly.edges[0])];
        const koVec3& b = verts[EndVertex(poly.edges[0])];
        const koVec3& c = verts[EndVertex(poly.edges[1])];
        poly.normal = (b - a).Cross(c - a);
        poly.normal.Normalize();
        poly.distance = poly.normal * a;
        poly.bounds.Clear();
        poly.bounds.AddPoint(a);
        poly.bounds.AddPoint(b);
        poly.bounds.AddPoint(c);
        // The first two edges already gave three corners; the end points of the rest complete the
        // bounds.
        for (int j = 2; j < poly.numEdges; j++) {
            poly.bounds.AddPoint(verts[EndVertex(poly.edges[j])]);
        }
    }
}

//
// Box
//

void koTraceModel::InitBox() {
    // Edges 1 to 4 go round the bottom, 5 to 8 round the top and 9 to 12 upwards. Polygon 0 walks
    // -4, -3, -2, -1, that is vertices 0, 3, 2, 1, which is counterclockwise seen from below.
    static const int boxEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                        {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    static const int boxPolys[6][4] = {{-4, -3, -2, -1}, {5, 6, 7, 8},     {1, 10, -5, -9},
                                       {2, 11, -6, -10}, {3, 12, -7, -11}, {4, 9, -8, -12}};
    static const float boxNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0},
                                           {1, 0, 0},  {0, 1, 0}, {-1, 0, 0}};

    shape = TRMSHAPE_BOX;
    numVerts = 8;
    numEdges = 12;
    numPolys = 6;
    SetEdges(*this, boxEdges, 12);
    for (int i = 0; i < 6; i++) {
        SetPolygonEdges(polys[i], boxPolys[i], 4);
        polys[i].normal.Set(boxNormals[i][0], boxNormals[i][1], boxNormals[i][2]);
    }
    isConvex = true;
    // This can run before any vertex is set: box faces meet at right angles, so the sharp-edge
    // branch that reads vertices is not taken.
    GenerateEdgeNormals();
}

void koTraceModel::SetupBox(const koBounds& boxBounds) {
    // Topology and normals do not depend on the size, so a model that is already a box only gets
    // new positions, distances and bounds.
    if (shape != TRMSHAPE_BOX) {
        InitBox();
    }
    const koVec3& m = boxBounds[0];
    const koVec3& M = boxBounds[1];
    centre = (m + M) * 0.5f;
    for (int i = 0; i < 8; i++) {
        // Bits 0 and 1 of i are combined so that x runs m, M, M, m while y runs m, m, M, M. The
        // corners then go round the rectangle instead of crossing it, as the edge table requires.
        verts[i].x = ((i ^ (i >> 1)) & 1) ? M.x : m.x;
        verts[i].y = ((i >> 1) & 1) ? M.y : m.y;
        verts[i].z = ((i >> 2) & 1) ? M.z : m.z;
    }
    // A face that looks down an axis has the negated coordinate as its distance: for m.z = -8 the
    // bottom plane is normal (0, 0, -1), distance 8.
    polys[0].distance = -m.z;
    polys[1].distance = M.z;
    polys[2].distance = -m.y;
    polys[3].distance = M.x;
    polys[4].distance = M.y;
    polys[5].distance = -m.x;
    for (int i = 0; i < 6; i++) {
        polys[i].bounds = boxBounds;
    }
    // Each face's bounds are the box flattened onto that face.
    polys[0].bounds[1].z = m.z;
    polys[1].bounds[0].z = M.z;
    polys[2].bounds[1].y = m.y;
    polys[3].bounds[0].x = M.x;
    polys[4].bounds[0].y = M.y;
    polys[5].bounds[1].x = m.x;
    bounds = boxBounds;
}

void koTraceModel::SetupBox(const float size) {
    const float half = size * 0.5f;
    SetupBox(koBounds(koVec3(-half, -half, -half), koVec3(half, half, half)));
}

//
// Octahedron
//

void koTraceModel::InitOctahedron() {
    // Vertices 0 to 3 are the tips on +x, -x, +y and -y, 4 is the top and 5 the bottom. The first
    // four polygons meet at the top and the last four at the bottom.
    static const int octEdges[12][2] = {{4, 0}, {0, 2}, {2, 4}, {2, 1}, {1, 4}, {1, 3},
                                        {3, 4}, {3, 0}, {5, 2}, {0, 5}, {5, 1}, {5, 3}};
    static const int octPolys[8][3] = {{1, 2, 3},   {-3, 4, 5},   {-5, 6, 7},    {-7, 8, -1},
                                       {9, -2, 10}, {11, -4, -9}, {12, -6, -11}, {-10, -8, -12}};
    shape = TRMSHAPE_OCTAHEDRON;
    numVerts = 6;
    numEdges = 12;
    numPolys = 8;
    SetEdges(*this, octEdges, 12);
    for (int i = 0; i < 8; i++) {
        SetPolygonEdges(polys[i], octPolys[i], 3);
    }
    isConvex = true;
}

void koTraceModel::SetupOctahedron(const koBounds& octBounds) {
    if (shape != TRMSHAPE_OCTAHEDRON) {
        InitOctahedron();
    }
    const koVec3 c = (octBounds[0] + octBounds[1]) * 0.5f;
    const koVec3 h = octBounds[1] - c;
    verts[0].Set(c.x + h.x, c.y, c.z);
    verts[1].Set(c.x - h.x, c.y, c.z);
    verts[2].Set(c.x, c.y + h.y, c.z);
    verts[3].Set(c.x, c.y - h.y, c.z);
    verts[4].Set(c.x, c.y, c.z + h.z);
    verts[5].Set(c.x, c.y, c.z - h.z);
    centre = c;
    // The slopes of the faces depend on the proportions of the bounds, so planes and edge normals
    // are computed again on each call, after the vertices.
    SetupPolygonPlanesFromEdges();
    bounds = octBounds;
    GenerateEdgeNormals();
}

void koTraceModel::SetupOctahedron(const float size) {
    const float half = size * 0.5f;
    SetupOctahedron(koBounds(koVec3(-half, -half, -half), koVec3(half, half, half)));
}

//
// Dodecahedron
//

void koTraceModel::InitDodecahedron() {
    static const int dodEdges[30][2] = {
        {0, 8},  {8, 9},  {9, 4},   {4, 16}, {16, 0}, {16, 17}, {17, 2}, {2, 12}, {12, 0},  {2, 10},
        {10, 3}, {3, 13}, {13, 12}, {9, 5},  {5, 15}, {15, 14}, {14, 4}, {3, 19}, {19, 18}, {18, 1},
        {1, 13}, {7, 11}, {11, 6},  {6, 14}, {15, 7}, {1, 8},   {18, 5}, {6, 17}, {11, 10}, {19, 7}};
    static const int dodPolys[12][5] = {
        {1, 2, 3, 4, 5},        {-5, 6, 7, 8, 9},        {-8, 10, 11, 12, 13},     {14, 15, 16, 17, -3},
        {18, 19, 20, 21, -12},  {22, 23, 24, -16, 25},   {-9, -13, -21, 26, -1},   {-26, -20, 27, -14, -2},
        {-4, -17, -24, 28, -6}, {-23, 29, -10, -7, -28}, {-25, -15, -27, -19, 30}, {-30, -18, -11, -29, -22}};
    shape = TRMSHAPE_DODECAHEDRON;
    numVerts = 20;
    numEdges = 30;
    numPolys = 12;
    SetEdges(*this, dodEdges, 30);
    for (int i = 0; i < 12; i++) {
        SetPolygonEdges(polys[i], dodPolys[i], 5);
    }
    isConvex = true;
}

void koTraceModel::SetupDodecahedron(const koBounds& dodBounds) {
    if (shape != TRMSHAPE_DODECAHEDRON) {
        InitDodecahedron();
    }
    // Corners of a regular dodecahedron on the unit sphere: 3 * A * A and B * B + C * C are both
    // 1.
    const float A = 0.57735026f;
    const float B = 0.3568221f;
    const float C = 0.93417233f;
    const koVec3 c = (dodBounds[0] + dodBounds[1]) * 0.5f;
    // The factor is 0.5 / C, so the outermost corners at C land on the bounds: 0.93417233 *
    // 0.53523314 is 0.5 of the full extent.
    const koVec3 s = (dodBounds[1] - dodBounds[0]) * 0.53523314f;
    const float uvw[20][3] = {{A, A, A},   {A, A, -A},  {A, -A, A},   {A, -A, -A}, {-A, A, A},
                              {-A, A, -A}, {-A, -A, A}, {-A, -A, -A}, {B, C, 0},   {-B, C, 0},
                              {B, -C, 0},  {-B, -C, 0}, {C, 0, B},    {C, 0, -B},  {-C, 0, B},
                              {-C, 0, -B}, {0, B, C},   {0, -B, C},   {0, B, -C},  {0, -B, -C}};
    for (int i = 0; i < 20; i++) {
        verts[i].Set(c.x + uvw[i][0] * s.x, c.y + uvw[i][1] * s.y, c.z + uvw[i][2] * s.z);
    }
    centre = c;
    SetupPolygonPlanesFromEdges();
    bounds = dodBounds;
    GenerateEdgeNormals();
}

void koTraceModel::SetupDodecahedron(const float size) {
    const float half = size * 0.5f;
    SetupDodecahedron(koBounds(koVec3(-half, -half, -half), koVec3(half, half, half)));
}

//
// Cylinder and cone
//

void koTraceModel::SetupCylinder(const koBounds& cylBounds, const int numSides, const bool halfStep) {
    // Vertices 0 to n - 1 form the bottom ring and n to 2n - 1 the top ring. Edges 1 to n follow
    // the bottom, n + 1 to 2n the top and 2n + 1 to 3n the uprights. Polygons 0 to n - 1 are the
    // sides, n the bottom cap and n + 1 the top cap.
    int n = numSides;
    if (n < 3) {
        n = 3;
    }
    if (n * 2 > TRM_MAX_VERTS) {
        koLib::Printf("WARNING: koTraceModel::SetupCylinder: too many vertices\n");
    }
    // A count over the limits falls back to 10 sides, not to the largest count that would fit.
    if (n * 2 > TRM_MAX_VERTS || n * 3 > TRM_MAX_EDGES) {
        koLib::Printf("WARNING: koTraceModel::SetupCylinder: too many sides\n");
        n = 10;
    }
    shape = TRMSHAPE_CYLINDER;
    numVerts = n * 2;
    numEdges = n * 3;
    numPolys = n + 2;
    const koVec3& mins = cylBounds[0];
    const koVec3& maxs = cylBounds[1];
    const koVec3 c = (mins + maxs) * 0.5f;
    centre = c;
    const float hz = maxs.z - c.z;
    // Half a step turns the ring so that a side, not a corner, faces +x. The corners stay on the
    // same ellipse.
    const float offsetAngle = halfStep ? koMath::PI / (float)n : 0.0f;
    for (int i = 0; i < n; i++) {
        const float angle = (float)i * koMath::TWO_PI / (float)n + offsetAngle;
        float si, co;
        koMath::SinCos(angle, si, co);
        verts[i].Set(co * (maxs.x - c.x) + c.x, si * (maxs.y - c.y) + c.y, c.z - hz);
        verts[n + i].Set(verts[i].x, verts[i].y, c.z + hz);
        edges[1 + i].vertexNum[0] = i;
        edges[1 + i].vertexNum[1] = (i + 1) % n;
        edges[n + 1 + i].vertexNum[0] = n + i;
        edges[n + 1 + i].vertexNum[1] = n + (i + 1) % n;
        edges[2 * n + 1 + i].vertexNum[0] = i;
        edges[2 * n + 1 + i].vertexNum[1] = n + i;
        polys[i].numEdges = 4;
        // For n = 4 side 0 gets the edges 1, 10, -5, -9: along the bottom, up, back along the top
        // and down. That is counterclockwise seen from outside.
        polys[i].edges[0] = 1 + i;
        polys[i].edges[1] = 2 * n + 1 + (i + 1) % n;
        polys[i].edges[2] = -(n + 1 + i);
        polys[i].edges[3] = -(2 * n + 1 + i);
        // The bottom cap walks its ring backwards (-4, -3, -2, -1 for n = 4) so that it faces
        // down, while the top cap walks forwards.
        polys[n].edges[i] = -(n - i);
        polys[n + 1].edges[i] = n + 1 + i;
    }
    polys[n].numEdges = n;
    polys[n + 1].numEdges = n;
    for (int i = 0; i < n; i++) {
        const int j = (i + 1) % n;
        trmPolygon_t& poly = polys[i];
        poly.normal = (verts[j] - verts[i]).Cross(verts[n + i] - verts[i]);
        poly.normal.Normalize();
        poly.distance = poly.normal * verts[i];
        poly.bounds.Clear();
        poly.bounds.AddPoint(verts[i]);
        poly.bounds.AddPoint(verts[j]);
        // Only bottom corners were added above, so the height range is set by hand; x and y are
        // the same at the top.
        poly.bounds[0].z = c.z - hz;
        poly.bounds[1].z = c.z + hz;
    }
    polys[n].normal.Set(0.0f, 0.0f, -1.0f);
    polys[n].distance = -mins.z;
    // A cap takes the full rectangle of the bounds, which can be larger than the polygon itself.
    polys[n].bounds = cylBounds;
    polys[n].bounds[1].z = mins.z;
    polys[n + 1].normal.Set(0.0f, 0.0f, 1.0f);
    polys[n + 1].distance = maxs.z;
    polys[n + 1].bounds = cylBounds;
    polys[n + 1].bounds[0].z = maxs.z;
    bounds = cylBounds;
    isConvex = true;
    GenerateEdgeNormals();
}

void koTraceModel::SetupCylinder(const float height, const float width, const int numSides) {
    const float hw = width * 0.5f;
    const float hh = height * 0.5f;
    SetupCylinder(koBounds(koVec3(-hw, -hw, -hh), koVec3(hw, hw, hh)), numSides, false);
}

void koTraceModel::SetupCone(const koBounds& coneBounds, const int numSides) {
    int n = numSides;
    if (n < 2) {
        n = 3;
    }
    // The three limits are applied one after another, and each only lowers n, so the final count
    // meets all of them.
    if (n + 1 > TRM_MAX_VERTS) {
        koLib::Printf("WARNING: koTraceModel::SetupCone: too many vertices\n");
        n = TRM_MAX_VERTS - 1;
    }
    if (n * 2 > TRM_MAX_EDGES) {
        koLib::Printf("WARNING: koTraceModel::SetupCone: too many edges\n");
        n = TRM_MAX_EDGES / 2;
    }
    if (n + 1 > TRM_MAX_POLYS) {
        koLib::Printf("WARNING: koTraceModel::SetupCone: too many polygons\n");
        n = TRM_MAX_POLYS - 1;
    }
    shape = TRMSHAPE_CONE;
    numVerts = n + 1;
    numEdges = n * 2;
    numPolys = n + 1;
    const koVec3& mins = coneBounds[0];
    const koVec3& maxs = coneBounds[1];
    const koVec3 c = (mins + maxs) * 0.5f;
    centre = c;
    const float hz = maxs.z - c.z;
    // Vertex n is the apex and 0 to n - 1 the base ring. Edges 1 to n follow the ring, and n + 1
    // to 2n rise from it to the apex.
    verts[n].Set(c.x, c.y, c.z + hz);
    for (int i = 0; i < n; i++) {
        const float angle = (float)i * koMath::TWO_PI / (float)n;
        float si, co;
        koMath::SinCos(angle, si, co);
        verts[i].Set(co * (maxs.x - c.x) + c.x, si * (maxs.y - c.y) + c.y, c.z - hz);
        edges[1 + i].vertexNum[0] = i;
        edges[1 + i].vertexNum[1] = (i + 1) % n;
        edges[n + 1 + i].vertexNum[0] = i;
        edges[n + 1 + i].vertexNum[1] = n;
        polys[i].numEdges = 3;
        // Along the base, up the next corner's slope and back down this corner's. For n = 4 side 3
        // gets 4, 5, -8, where the modulo returns to the first slope.
        polys[i].edges[0] = 1 + i;
        polys[i].edges[1] = n + 1 + (i + 1) % n;
        polys[i].edges[2] = -(n + 1 + i);
        polys[n].edges[i] = -(n - i);
    }
    polys[n].numEdges = n;
    for (int i = 0; i < n; i++) {
        const int j = (i + 1) % n;
        trmPolygon_t& poly = polys[i];
        poly.normal = (verts[j] - verts[i]).Cross(verts[n] - verts[i]);
        poly.normal.Normalize();
        poly.distance = poly.normal * verts[i];
        poly.bounds.Clear();
        poly.bounds.AddPoint(verts[i]);
        poly.bounds.AddPoint(verts[j]);
        poly.bounds.AddPoint(verts[n]);
    }
    polys[n].normal.Set(0.0f, 0.0f, -1.0f);
    polys[n].distance = -mins.z;
    polys[n].bounds = coneBounds;
    polys[n].bounds[1].z = mins.z;
    bounds = coneBounds;
    isConvex = true;
    GenerateEdgeNormals();
}

void koTraceModel::SetupCone(const float height, const float width, const int numSides) {
    const float hw = width * 0.5f;
    // The apex sits at the origin and the base at z = -height, unlike the cylinder, which is
    // centred on the origin.
    SetupCone(koBounds(koVec3(-hw, -hw, -height), koVec3(hw, hw, 0.0f)), numSides);
}

//
// Bone
//

void koTraceModel::InitBone() {
    // Vertices 0 and 4 are the end tips and 1 to 3 a triangle around the middle. Polygons 0 to 2
    // meet at the lower tip and 3 to 5 at the upper one.
    static const int boneEdges[9][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {2, 3},
                                        {3, 1}, {1, 4}, {2, 4}, {3, 4}};
    static const int bonePolys[6][3] = {{2, -4, -1}, {3, -5, -2}, {1, -6, -3},
                                        {4, 8, -7},  {5, 9, -8},  {6, 7, -9}};
    shape = TRMSHAPE_BONE;
    numVerts = 5;
    numEdges = 9;
    numPolys = 6;
    SetEdges(*this, boneEdges, 9);
    for (int i = 0; i < 6; i++) {
        SetPolygonEdges(polys[i], bonePolys[i], 3);
    }
    isConvex = true;
}

void koTraceModel::SetupBone(const float length, const float width) {
    if (shape != TRMSHAPE_BONE) {
        InitBone();
    }
    const float l = length * 0.5f;
    const float w = width;
    verts[0].Set(0.0f, 0.0f, -l);
    verts[1].Set(0.0f, -w * 0.5f, 0.0f);
    verts[2].Set(w * 0.5f, w * 0.25f, 0.0f);
    verts[3].Set(-w * 0.5f, w * 0.25f, 0.0f);
    verts[4].Set(0.0f, 0.0f, l);
    centre.Zero();
    bounds[0].Set(-w * 0.5f, -w * 0.5f, -l);
    bounds[1].Set(w * 0.5f, w * 0.25f, l);

    // Two normals are enough for the six faces. Polygon 2 mirrors polygon 0 in x, and polygons 3,
    // 4 and 5 mirror 0, 1 and 2 in z. Moving a vertex so that this symmetry breaks would make the
    // copied normals wrong.
    koVec3 p = (verts[2] - verts[0]).Cross(verts[1] - verts[0]);
    p.Normalize();
    polys[0].normal = p;
    polys[2].normal.Set(-p.x, p.y, p.z);
    polys[3].normal.Set(p.x, p.y, -p.z);
    polys[5].normal.Set(-p.x, p.y, -p.z);
    koVec3 q = (verts[3] - verts[0]).Cross(verts[2] - verts[0]);
    q.Normalize();
    polys[1].normal = q;
    polys[4].normal.Set(q.x, q.y, -q.z);

    for (int i = 0; i < numPolys; i++) {
        trmPolygon_t& poly = polys[i];
        // The sign of the edge does not matter here, as both of its ends lie on the plane.
        poly.distance = poly.normal * verts[edges[std::abs(poly.edges[0])].vertexNum[0]];
        poly.bounds.Clear();
        for (int j = 0; j < 3; j++) {
            poly.bounds.AddPoint(verts[StartVertex(poly.edges[j])]);
        }
    }
    GenerateEdgeNormals();
}

//
// Polygons
//

void koTraceModel::SetupPolygon(const koVec3* v, const int count) {
    // The limit is a third of the edge array because VolumeFromPolygon turns n edges into 3n.
    int n = count;
    if (n * 3 > TRM_MAX_EDGES) {
        koLib::Printf("WARNING: koTraceModel::SetupPolygon: too many vertices\n");
        n = TRM_MAX_EDGES / 3;
    }
    if (n < 0) {
        n = 0;
    }
    shape = TRMSHAPE_POLYGON;
    numVerts = n;
    numEdges = n;
    numPolys = 2;
    polys[0].numEdges = n;
    polys[1].numEdges = n;

    // Fewer than three points span no plane; the normal stays zero.
    polys[0].normal.Zero();
    if (n >= 3) {
        polys[0].normal = (v[1] - v[0]).Cross(v[2] - v[0]);
        polys[0].normal.Normalize();
    }
    polys[0].distance = n > 0 ? polys[0].normal * v[0] : 0.0f;
    // The model is a sheet with two faces: polygon 0 uses the given order and polygon 1 the same
    // edges reversed, with the opposite plane.
    polys[1].normal = -polys[0].normal;
    polys[1].distance = -polys[0].distance;

    koVec3 sum = vec3_origin;
    for (int i = 0; i < n; i++) {
        const int j = (i + 1) % n;
        verts[i] = v[i];
        edges[1 + i].vertexNum[0] = i;
        edges[1 + i].vertexNum[1] = j;
        // Lies in the plane of the polygon and points away from its inside. GenerateEdgeNormals is
        // not used, as it would give these edges a length other than 1.
        edges[1 + i].normal = polys[0].normal.Cross(v[i] - v[j]);
        edges[1 + i].normal.Normalize();
        polys[0].edges[i] = 1 + i;
        // For n = 4 this yields -4, -3, -2, -1, the front face walked backwards.
        polys[1].edges[i] = i - n;
        sum += v[i];
    }
    centre = n > 0 ? sum * (1.0f / (float)n) : vec3_origin;
    polys[0].bounds.Clear();
    for (int i = 0; i < n; i++) {
        polys[0].bounds.AddPoint(v[i]);
    }
    polys[1].bounds = polys[0].bounds;
    bounds = polys[0].bounds;
    isConvex = false;
}

void koTraceModel::SetupPolygon(const koWinding& w) {
    const int n = w.GetNumPoints();
    // The other overload needs a plain array of koVec3, so the positions are copied out; at least
    // one element keeps the allocation valid for an empty winding.
    koVec3* v = new koVec3[n > 0 ? n : 1];
    for (int i = 0; i < n; i++) {
        v[i].Set(w[i].x, w[i].y, w[i].z);
    }
    SetupPolygon(v, n);
    delete[] v;
}

// Expects a model made by SetupPolygon, with as many vertices as edges. trm must be a different
// object, because this model's counts are read again after those of trm are written. Four corners
// give 8 vertices, 12 edges and 6 polygons.
void koTraceModel::VolumeFromPolygon(koTraceModel& trm, float thickness) const {
    trm = *this;
    const int n = numEdges;
    trm.shape = TRMSHAPE_POLYGON_VOLUME;
    trm.numVerts = numVerts * 2;
    trm.numEdges = numEdges * 3;
    trm.numPolys = numEdges + 2;
    for (int i = 0; i < n; i++) {
        const int j = (i + 1) % n;
        // The copy goes against the normal, so polygon 0 stays in place as the front and polygon 1
        // moves to the back.
        trm.verts[n + i] = trm.verts[i] - polys[0].normal * thickness;
        trm.edges[n + 1 + i].vertexNum[0] = n + i;
        trm.edges[n + 1 + i].vertexNum[1] = n + j;
        trm.edges[2 * n + 1 + i].vertexNum[0] = i;
        trm.edges[2 * n + 1 + i].vertexNum[1] = n + i;
        trm.polys[1].edges[i] = -(n + 1 + i);
        trmPolygon_t& side = trm.polys[2 + i];
        side.numEdges = 4;
        // Side i walks from corner j to i, down to the back, along it and up again, so its
        // direction is opposite to the front's on the shared edge. The normal below points out of
        // the polygon for the same reason.
        side.edges[0] = -(i + 1);
        side.edges[1] = 2 * n + 1 + i;
        side.edges[2] = n + 1 + i;
        side.edges[3] = -(2 * n + 1 + j);
        side.normal = (verts[j] - verts[i]).Cross(polys[0].normal);
        side.normal.Normalize();
        side.distance = side.normal * verts[i];
    }
    // The copied distance still describes the front plane, so it is taken again from a vertex at
    // the back.
    trm.polys[1].distance = trm.polys[1].normal * trm.verts[n];
    trm.GenerateEdgeNormals();
}

// The first polygon to reach an edge stores its normal there and the second combines the two.
// Returns how many edges were sharp. The clearing pass is needed because a zero normal marks an
// edge as not yet visited.
int koTraceModel::GenerateEdgeNormals() {
    for (int i = 0; i <= numEdges; i++) {
        edges[i].normal.Zero();
    }
    int numSharpEdges = 0;
    for (int i = 0; i < numPolys; i++) {
        const trmPolygon_t& poly = polys[i];
        for (int j = 0; j < poly.numEdges; j++) {
            const int ref = poly.edges[j];
            trmEdge_t& edge = edges[std::abs(ref)];
            if (edge.normal.x == 0.0f && edge.normal.y == 0.0f && edge.normal.z == 0.0f) {
                edge.normal = poly.normal;
                continue;
            }
            // The dot product is the cosine between the two faces: 0 at a box edge, and towards -1
            // as the wedge gets thinner.
            const float dot = edge.normal * poly.normal;
            if (dot < SHARP_EDGE_DOT) {
                // dir follows the second polygon, and the first walks the edge the other way. Each
                // cross product therefore points out of its own polygon across the edge, and the
                // sum points away from the wedge.
                const koVec3 dir = verts[EndVertex(ref)] - verts[StartVertex(ref)];
                edge.normal = edge.normal.Cross(dir) + poly.normal.Cross(-dir);
                // The length becomes 0.5 / 0.15, about 3.33. This fixed value replaces 1 / (1 +
                // dot), which grows without limit as dot nears -1.
                edge.normal *= (0.5f / (0.5f + 0.5f * SHARP_EDGE_DOT)) / edge.normal.Length();
                numSharpEdges++;
            } else {
                // Scaled so that the result has a dot product of 1 with both face normals.
                // Perpendicular faces (1, 0, 0) and (0, 1, 0) give (1, 1, 0), so moving the edge
                // by e times it moves both planes out by e.
                edge.normal = (edge.normal + poly.normal) * (1.0f / (1.0f + dot));
            }
        }
    }
    return numSharpEdges;
}

// The model counts as convex when no vertex lies more than 0.01 in front of any polygon plane. A
// model without polygons passes.
void koTraceModel::TestConvexity() {
    isConvex = true;
    for (int i = 0; i < numPolys; i++) {
        for (int j = 0; j < numVerts; j++) {
            if (polys[i].normal * verts[j] - polys[i].distance > 0.01f) {
                isConvex = false;
                return;
            }
        }
    }
}

//
// Operations on a built model
//

void koTraceModel::Translate(const koVec3& translation) {
    for (int i = 0; i < numVerts; i++) {
        verts[i] += translation;
    }
    for (int i = 0; i < numPolys; i++) {
        // From normal * (p + t) = distance + normal * t. Directions do not change, so the edge
        // normals stay valid.
        polys[i].distance += polys[i].normal * translation;
        polys[i].bounds[0] += translation;
        polys[i].bounds[1] += translation;
    }
    centre += translation;
    bounds[0] += translation;
    bounds[1] += translation;
}

// Rotates about the origin. The matrix must be a pure rotation, since the normals are multiplied
// by it without being normalized again.
void koTraceModel::Rotate(const koMat3& rotation) {
    for (int i = 0; i < numVerts; i++) {
        verts[i] = verts[i] * rotation;
    }
    bounds.Clear();
    for (int i = 0; i < numPolys; i++) {
        trmPolygon_t& poly = polys[i];
        poly.normal = poly.normal * rotation;
        poly.bounds.Clear();
        // Gives a polygon without edges a defined vertex for its distance below.
        int last = edges[0].vertexNum[0];
        for (int j = 0; j < poly.numEdges; j++) {
            last = StartVertex(poly.edges[j]);
            poly.bounds.AddPoint(verts[last]);
        }
        // Any corner lies on the plane, so the last one visited gives the distance.
        poly.distance = poly.normal * verts[last];
        bounds += poly.bounds;
    }
    GenerateEdgeNormals();
}

void koTraceModel::Shrink(const float m) {
    if (shape == TRMSHAPE_POLYGON) {
        for (int i = 0; i < numEdges; i++) {
            const int ref = polys[0].edges[i];
            trmEdge_t& edge = edges[std::abs(ref)];
            // dir points from the end to the start, and Normalize returns the old length. An edge
            // shorter than 2 * m is left alone, as its ends would pass each other. Later edges
            // work from corners that earlier ones have already moved.
            koVec3 dir = verts[StartVertex(ref)] - verts[EndVertex(ref)];
            if (dir.Normalize() < 2.0f * m) {
                continue;
            }
            verts[edge.vertexNum[0]] -= dir * m;
            verts[edge.vertexNum[1]] += dir * m;
        }
        return;
    }

    // Lists the polygons that meet at each vertex. Looking only at start vertices counts a polygon
    // once per corner.
    int vertexPolys[TRM_MAX_VERTS][TRM_MAX_POLYS];
    int vertexNumPolys[TRM_MAX_VERTS] = {};
    for (int i = 0; i < numPolys; i++) {
        trmPolygon_t& poly = polys[i];
        // All the planes move in before any vertex is solved, so each solution uses only shifted
        // distances.
        poly.distance -= m;
        for (int j = 0; j < poly.numEdges; j++) {
            const int v = StartVertex(poly.edges[j]);
            if (v >= 0 && v < TRM_MAX_VERTS && vertexNumPolys[v] < TRM_MAX_POLYS) {
                vertexPolys[v][vertexNumPolys[v]++] = i;
            }
        }
    }
    for (int v = 0; v < numVerts; v++) {
        const int K = vertexNumPolys[v];
        if (K < 2) {
            continue;  // no second plane: the vertex cannot be placed
        }
        const trmPolygon_t& p1 = polys[vertexPolys[v][0]];
        const trmPolygon_t* p2 = nullptr;
        // Picks the plane closest to perpendicular to the first. Starting at 1 rejects parallel
        // planes, which keeps 1 - k * k below from being zero.
        float best = 1.0f;
        for (int k = 1; k < K; k++) {
            const trmPolygon_t& cand = polys[vertexPolys[v][k]];
            const float d = koMath::Fabs(p1.normal * cand.normal);
            if (d < best) {
                best = d;
                p2 = &cand;
            }
        }
        if (p2 == nullptr) {
            continue;
        }
        const koVec3& A = p1.normal;
        const koVec3& B = p2->normal;
        const float alpha = p1.distance;
        const float beta = p2->distance;
        const float k = B * A;
        // The point on both planes that is a combination of A and B alone. A and B have unit
        // length, so A * s works out as alpha and B * s as beta.
        const koVec3 s = (A * (alpha - beta * k) + B * (beta - alpha * k)) / (1.0f - k * k);
        const koVec3 dir = A.Cross(B);
        // The third plane is the one that cuts the shared line most steeply. Where more than three
        // polygons meet, as at an octahedron's tip, the others are not used.
        const trmPolygon_t* p3 = p2;
        best = 0.0f;
        for (int kk = 1; kk < K; kk++) {
            const trmPolygon_t& cand = polys[vertexPolys[v][kk]];
            const float d = koMath::Fabs(cand.normal * dir);
            if (d > best) {
                best = d;
                p3 = &cand;
            }
        }
        const float den = p3->normal * dir;
        if (den == 0.0f) {
            continue;  // the planes meet in a line, not a point
        }
        // Slides along the line to the third plane. For planes x = 7, y = 7 and z = 7, s is (7, 7,
        // 0), dir is (0, 0, 1) and t is -7, giving the corner (7, 7, 7).
        const float t = (p3->normal * s - p3->distance) / den;
        verts[v] = s - dir * t;
    }
}

// Zeroes what lies beyond the counts, including edge 0 and the unused edge slots of each polygon,
// so that data from an earlier, larger shape does not remain.
void koTraceModel::ClearUnused() {
    for (int i = numVerts; i < TRM_MAX_VERTS; i++) {
        verts[i].Zero();
    }
    memset(static_cast<void*>(&edges[0]), 0, sizeof(edges[0]));
    for (int i = numEdges + 1; i <= TRM_MAX_EDGES; i++) {
        memset(static_cast<void*>(&edges[i]), 0, sizeof(edges[i]));
    }
    for (int i = 0; i < numPolys; i++) {
        for (int j = polys[i].numEdges; j < TRM_MAX_POLYEDGES; j++) {
            polys[i].edges[j] = 0;
        }
    }
    for (int i = numPolys; i < TRM_MAX_POLYS; i++) {
        memset(static_cast<void*>(&polys[i]), 0, sizeof(polys[i]));
    }
}

// Checks that each polygon's corners lie on its plane within 0.0001. Bounds, normal lengths and
// edge normals are not looked at.
bool koTraceModel::Verify() {
    for (int i = 0; i < numPolys; i++) {
        const trmPolygon_t& poly = polys[i];
        for (int j = 0; j < poly.numEdges; j++) {
            const float d = poly.normal * verts[StartVertex(poly.edges[j])] - poly.distance;
            if (koMath::Fabs(d) > 0.0001f) {
                return false;
            }
        }
    }
    return true;
}

// Compares floats exactly, so models that differ only by rounding are unequal.
bool koTraceModel::Compare(const koTraceModel& trm) const {
    if (shape != trm.shape || numVerts != trm.numVerts || numEdges != trm.numEdges ||
        numPolys != trm.numPolys) {
        return false;
    }
    for (int i = 0; i < 3; i++) {
        if (bounds[0][i] != trm.bounds[0][i] || bounds[1][i] != trm.bounds[1][i] ||
            centre[i] != trm.centre[i]) {
            return false;
        }
    }
    switch (shape) {
        // For these shapes equal bounds can still hide different points, so the vertices are
        // compared as well. The other shapes are decided by counts, bounds and centre alone.
        case TRMSHAPE_BONE:
        case TRMSHAPE_POLYGON:
        case TRMSHAPE_POLYGON_VOLUME:
        case TRMSHAPE_CUSTOM:
            for (int i = 0; i < numVerts; i++) {
                if (verts[i].x != trm.verts[i].x || verts[i].y != trm.verts[i].y ||
                    verts[i].z != trm.verts[i].z) {
                    return false;
                }
            }
            break;
        default:
            break;
    }
    return true;
}

// Closed means that each edge is used by exactly two polygon sides. The direction of use is not
// checked, and a flat polygon passes because its two faces share the edges.
bool koTraceModel::IsClosedSurface() const {
    int count[TRM_MAX_EDGES + 1] = {};
    for (int i = 0; i < numPolys; i++) {
        for (int j = 0; j < polys[i].numEdges; j++) {
            const int e = std::abs(polys[i].edges[j]);
            if (e <= TRM_MAX_EDGES) {
                count[e]++;
            }
        }
    }
    for (int i = 1; i <= numEdges; i++) {
        if (count[i] != 2) {
            return false;
        }
    }
    return true;
}

// Adds up a fan of triangles from the first corner. The lengths carry no sign, so the sum is the
// area only for a convex polygon; an invalid number gives 0.
float koTraceModel::GetPolygonArea(int polyNum) const {
    if (polyNum < 0 || polyNum >= numPolys) {
        return 0.0f;
    }
    const trmPolygon_t& poly = polys[polyNum];
    if (poly.numEdges <= 0) {
        return 0.0f;
    }
    const koVec3& base = verts[StartVertex(poly.edges[0])];
    float total = 0.0f;
    for (int i = 0; i < poly.numEdges; i++) {
        const koVec3 v1 = verts[StartVertex(poly.edges[i])] - base;
        const koVec3 v2 = verts[EndVertex(poly.edges[i])] - base;
        total += v1.Cross(v2).Length();
    }
    return total * 0.5f;
}

int koTraceModel::GetOrderedSilhouetteEdges(const int edgeIsSilEdge[TRM_MAX_EDGES + 1],
                                            int silEdges[TRM_MAX_EDGES]) const {
    int unsorted[TRM_MAX_EDGES];
    int n = 0;
    for (int e = 1; e <= numEdges && e <= TRM_MAX_EDGES; e++) {
        if (edgeIsSilEdge[e]) {
            unsorted[n++] = e;
        }
    }
    if (n == 0) {
        return 0;
    }
    // Slot 0 needs no mark, as the search below starts at 1.
    bool taken[TRM_MAX_EDGES] = {};
    silEdges[0] = unsorted[0];
    int current = edges[unsorted[0]].vertexNum[0];
    for (int i = 1; i < n; i++) {
        silEdges[i] = 1;
        for (int j = 1; j < n; j++) {
            if (taken[j]) {
                continue;
            }
            // The next edge is one that touches the current vertex at either end. Its number is
            // stored positive when it is walked forwards and negative when backwards, and the walk
            // continues from its other end.
            const trmEdge_t& edge = edges[unsorted[j]];
            if (edge.vertexNum[0] == current) {
                silEdges[i] = unsorted[j];
                current = edge.vertexNum[1];
                taken[j] = true;
                break;
            }
            if (edge.vertexNum[1] == current) {
                silEdges[i] = -unsorted[j];
                current = edge.vertexNum[0];
                taken[j] = true;
                break;
            }
        }
    }
    return n;
}

int koTraceModel::SilhouetteFromFlags(int flags[TRM_MAX_EDGES + 1], int silEdges[TRM_MAX_EDGES]) const {
    return GetOrderedSilhouetteEdges(flags, silEdges);
}

int koTraceModel::GetProjectionSilhouetteEdges(const koVec3& projectionOrigin,
                                               int silEdges[TRM_MAX_EDGES]) const {
    // Each polygon facing the origin flips the flags of its edges. An edge between two such
    // polygons flips twice and returns to 0, so only the outline remains. Seeing three faces of a
    // box gives 12 flips, of which 3 edges cancel and 6 are left.
    int flags[TRM_MAX_EDGES + 1] = {};
    for (int i = 0; i < numPolys; i++) {
        const trmPolygon_t& poly = polys[i];
        // Any corner will do, as they lie on one plane. A polygon seen exactly edge-on gives 0 and
        // counts as not facing.
        const koVec3 dir = verts[StartVertex(poly.edges[0])] - projectionOrigin;
        if (dir * poly.normal < 0.0f) {
            for (int j = 0; j < poly.numEdges; j++) {
                flags[std::abs(poly.edges[j])] ^= 1;
            }
        }
    }
    return SilhouetteFromFlags(flags, silEdges);
}

int koTraceModel::GetParallelProjectionSilhouetteEdges(const koVec3& projectionDir,
                                                       int silEdges[TRM_MAX_EDGES]) const {
    int flags[TRM_MAX_EDGES + 1] = {};
    for (int i = 0; i < numPolys; i++) {
        const trmPolygon_t& poly = polys[i];
        // A parallel projection has the same direction everywhere, so no vertex is needed to tell
        // which way a polygon faces.
        if (projectionDir * poly.normal < 0.0f) {
            for (int j = 0; j < poly.numEdges; j++) {
                flags[std::abs(poly.edges[j])] ^= 1;
            }
        }
    }
    return SilhouetteFromFlags(flags, silEdges);
}

//
// Mass properties: integrals over the projections of the polygons give the
// polygon integrals, whose sums give the volume integrals of the solid.
//

void koTraceModel::ProjectionIntegrals(int polyNum, int a, int b, projectionIntegrals_t& integrals) const {
    // Turns area integrals over the polygon, projected onto axes a and b, into sums over its edges
    // by Green's theorem. The names give the integrand: P1 is the area and Paab the integral of a
    // * a * b. The result is negative when the projection runs clockwise.
    memset(&integrals, 0, sizeof(integrals));
    const trmPolygon_t& poly = polys[polyNum];
    for (int i = 0; i < poly.numEdges; i++) {
        const koVec3& v1 = verts[StartVertex(poly.edges[i])];
        const koVec3& v2 = verts[EndVertex(poly.edges[i])];
        const float a0 = v1[a], b0 = v1[b];
        const float a1 = v2[a], b1 = v2[b];
        const float da = a1 - a0, db = b1 - b0;
        const float a0_2 = a0 * a0, a0_3 = a0_2 * a0, a0_4 = a0_3 * a0;
        const float b0_2 = b0 * b0, b0_3 = b0_2 * b0, b0_4 = b0_3 * b0;
        const float a1_2 = a1 * a1, a1_3 = a1_2 * a1;
        const float b1_2 = b1 * b1, b1_3 = b1_2 * b1;

        // Each C term extends the one before by one power, so the edge sums need no loops or
        // divisions.
        const float C1 = a1 + a0;
        const float Ca = a1 * C1 + a0_2;
        const float Caa = a1 * Ca + a0_3;
        const float Caaa = a1 * Caa + a0_4;
        const float Cb = b1 * (b1 + b0) + b0_2;
        const float Cbb = b1 * Cb + b0_3;
        const float Cbbb = b1 * Cbb + b0_4;
        const float Cab = 3.0f * a1_2 + 2.0f * a1 * a0 + a0_2;
        const float Kab = a1_2 + 2.0f * a1 * a0 + 3.0f * a0_2;
        const float Caab = a0 * Cab + 4.0f * a1_3;
        const float Kaab = a1 * Kab + 4.0f * a0_3;
        const float Cabb = 4.0f * b1_3 + 3.0f * b1_2 * b0 + 2.0f * b1 * b0_2 + b0_3;
        const float Kabb = b1_3 + 2.0f * b1_2 * b0 + 3.0f * b1 * b0_2 + 4.0f * b0_3;

        // For a unit square at the origin only the side at a = 1 adds here: db is 1 and C1 is 2,
        // and the factor 1/2 below gives area 1.
        integrals.P1 += db * C1;
        integrals.Pa += db * Ca;
        integrals.Paa += db * Caa;
        integrals.Paaa += db * Caaa;
        integrals.Pb += da * Cb;
        integrals.Pbb += da * Cbb;
        integrals.Pbbb += da * Cbbb;
        integrals.Pab += db * (b1 * Cab + b0 * Kab);
        integrals.Paab += db * (b1 * Caab + b0 * Kaab);
        integrals.Pabb += da * (a1 * Cabb + a0 * Kabb);
    }
    integrals.P1 *= (1.0f / 2.0f);
    integrals.Pa *= (1.0f / 6.0f);
    integrals.Paa *= (1.0f / 12.0f);
    integrals.Paaa *= (1.0f / 20.0f);
    // The sums taken over da run the opposite way from those over db, so their factors are
    // negative.
    integrals.Pb *= (1.0f / -6.0f);
    integrals.Pbb *= (1.0f / -12.0f);
    integrals.Pbbb *= (1.0f / -20.0f);
    integrals.Pab *= (1.0f / 24.0f);
    integrals.Paab *= (1.0f / 60.0f);
    integrals.Pabb *= (1.0f / -60.0f);
}

// Lifts the projected integrals onto the polygon's plane. There c equals -(n[a] * a + n[b] * b +
// w) / n[c], and terms with c follow from expanding powers of that. n[c] must not be zero.
void koTraceModel::PolygonIntegrals(int polyNum, int a, int b, int c, polygonIntegrals_t& integrals) const {
    projectionIntegrals_t pi;
    ProjectionIntegrals(polyNum, a, b, pi);
    const koVec3& n = polys[polyNum].normal;
    const float w = -polys[polyNum].distance;
    // One factor of 1 / n[c] converts projected area to real area. It has the same sign as the
    // projection's winding, so a polygon facing down the c axis still comes out positive.
    const float k1 = 1.0f / n[c];
    const float k2 = k1 * k1;
    const float k3 = k2 * k1;
    const float k4 = k3 * k1;

    integrals.Fa = k1 * pi.Pa;
    integrals.Fb = k1 * pi.Pb;
    integrals.Fc = -k2 * (n[a] * pi.Pa + n[b] * pi.Pb + w * pi.P1);

    integrals.Faa = k1 * pi.Paa;
    integrals.Fbb = k1 * pi.Pbb;
    // The square of the plane expression for c, multiplied out; k3 is one factor for the area and
    // two for the power.
    integrals.Fcc = k3 * (Square(n[a]) * pi.Paa + 2.0f * n[a] * n[b] * pi.Pab + Square(n[b]) * pi.Pbb +
                          w * (2.0f * (n[a] * pi.Pa + n[b] * pi.Pb) + w * pi.P1));

    integrals.Faaa = k1 * pi.Paaa;
    integrals.Fbbb = k1 * pi.Pbbb;
    integrals.Fccc =
        -k4 * (Cube(n[a]) * pi.Paaa + 3.0f * Square(n[a]) * n[b] * pi.Paab +
               3.0f * n[a] * Square(n[b]) * pi.Pabb + Cube(n[b]) * pi.Pbbb +
               3.0f * w * (Square(n[a]) * pi.Paa + 2.0f * n[a] * n[b] * pi.Pab + Square(n[b]) * pi.Pbb) +
               w * w * (3.0f * (n[a] * pi.Pa + n[b] * pi.Pb) + w * pi.P1));

    integrals.Faab = k1 * pi.Paab;
    integrals.Fbbc = -k2 * (n[a] * pi.Pabb + n[b] * pi.Pbbb + w * pi.Pbb);
    integrals.Fcca = k3 * (Square(n[a]) * pi.Paaa + 2.0f * n[a] * n[b] * pi.Paab + Square(n[b]) * pi.Pabb +
                           w * (2.0f * (n[a] * pi.Paa + n[b] * pi.Pab) + w * pi.Pa));
}

void koTraceModel::VolumeIntegrals(volumeIntegrals_t& integrals) const {
    memset(&integrals, 0, sizeof(integrals));
    // Applies the divergence theorem: the volume integrals are sums of polygon integrals weighted
    // by the outward normal. The surface must be closed and its normals must point out.
    for (int i = 0; i < numPolys; i++) {
        const koVec3& n = polys[i].normal;
        const float nx = koMath::Fabs(n.x);
        const float ny = koMath::Fabs(n.y);
        const float nz = koMath::Fabs(n.z);
        int a, b, c;
        // Projects along the largest component of the normal, which is at least about 0.577 for a
        // unit normal, so the division by n[c] is well conditioned.
        if (nx > ny && nx > nz) {
            c = 0;
        } else {
            c = (ny > nz) ? 1 : 2;
        }
        // Keeps a, b, c in cyclic order, as the sign of the projected integrals depends on it. For
        // c = 1 this gives a = 2 and b = 0.
        a = (c + 1) % 3;
        b = (a + 1) % 3;

        polygonIntegrals_t pi;
        PolygonIntegrals(i, a, b, c, pi);

        // The volume is the integral of x times n.x, so this picks whichever of a, b and c is the
        // x axis. For a cube of side 2 around the origin the two x faces give 4 each, in total 8.
        integrals.T0 += n.x * ((a == 0) ? pi.Fa : ((b == 0) ? pi.Fb : pi.Fc));

        integrals.T1[a] += n[a] * pi.Faa;
        integrals.T1[b] += n[b] * pi.Fbb;
        integrals.T1[c] += n[c] * pi.Fcc;
        integrals.T2[a] += n[a] * pi.Faaa;
        integrals.T2[b] += n[b] * pi.Fbbb;
        integrals.T2[c] += n[c] * pi.Fccc;
        // TP collects the mixed products in cyclic pairs: TP[0] is x * y, TP[1] is y * z and TP[2]
        // is z * x.
        integrals.TP[a] += n[a] * pi.Faab;
        integrals.TP[b] += n[b] * pi.Fbbc;
        integrals.TP[c] += n[c] * pi.Fcca;
    }
    integrals.T1 *= 0.5f;
    integrals.T2 *= (1.0f / 3.0f);
    integrals.TP *= 0.5f;
}

void koTraceModel::GetMassProperties(const float density, float& mass, koVec3& centerOfMass,
                                     koMat3& inertiaTensor) const {
    // A flat polygon has no volume, so it is measured as a slab of thickness 1 behind its face.
    // The centre of mass therefore lies half a unit behind the polygon.
    if (shape == TRMSHAPE_POLYGON) {
        koTraceModel trm;
        VolumeFromPolygon(trm, 1.0f);
        trm.GetMassProperties(density, mass, centerOfMass, inertiaTensor);
        return;
    }
    volumeIntegrals_t integrals;
    VolumeIntegrals(integrals);
    // Without volume the division below is impossible; the caller gets mass 1, centre at the
    // origin and an identity tensor.
    if (integrals.T0 == 0.0f) {
        mass = 1.0f;
        centerOfMass.Zero();
        inertiaTensor = mat3_identity;
        return;
    }
    mass = density * integrals.T0;
    centerOfMass = integrals.T1 * (1.0f / integrals.T0);
    const koVec3& c = centerOfMass;
    // The integrals are taken about the origin, and the subtracted mass term moves the tensor to
    // the centre of mass. A cube of side 2 and density 1 has T2 = 8/3 on each axis, so its
    // diagonal is 16/3.
    inertiaTensor[0][0] = density * (integrals.T2[1] + integrals.T2[2]) - mass * (c[1] * c[1] + c[2] * c[2]);
    inertiaTensor[1][1] = density * (integrals.T2[2] + integrals.T2[0]) - mass * (c[2] * c[2] + c[0] * c[0]);
    inertiaTensor[2][2] = density * (integrals.T2[0] + integrals.T2[1]) - mass * (c[0] * c[0] + c[1] * c[1]);
    // Products of inertia enter the tensor negated, so the shift to the centre of mass is added
    // here. Writing both mirrored elements keeps the tensor symmetric.
    inertiaTensor[0][1] = inertiaTensor[1][0] = -density * integrals.TP[0] + mass * c[0] * c[1];
    inertiaTensor[1][2] = inertiaTensor[2][1] = -density * integrals.TP[1] + mass * c[1] * c[2];
    inertiaTensor[0][2] = inertiaTensor[2][0] = -density * integrals.TP[2] + mass * c[2] * c[0];
}
