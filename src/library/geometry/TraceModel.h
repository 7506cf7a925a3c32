/*
 * Declares a polyhedron stored as flat vertex, edge and polygon arrays inside one fixed-size
 * object. Polygons refer to edges by signed number and edges refer to vertices by index, so
 * walking a face goes from polys through edges to verts. The counts numVerts, numEdges and
 * numPolys say how much of each array is in use. Setup, transform, silhouette and mass functions
 * share this one record, and the compile-time checks at the end pin its byte layout.
 */
#ifndef TW_LIBRARY_GEOMETRY_TRACEMODEL_H
#define TW_LIBRARY_GEOMETRY_TRACEMODEL_H

// A small convex polyhedron in fixed arrays, moved through the world by the
// collision model. The record is shared with the game module by pointer, so
// its fields, order and widths never change.

#include <cstddef>

#include "library/geometry/Bounds.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"

class koWinding;

#define TRM_MAX_VERTS 32
// Counts real edges; the edge array has one slot more, so valid edge numbers run from 1 to 32.
#define TRM_MAX_EDGES 32
#define TRM_MAX_POLYS 16
#define TRM_MAX_POLYEDGES 16

// The fixed int type keeps the shape field at four bytes, which the offset of numVerts depends on.
// Values count up from 0, so an entry added before the end would renumber those after it.
enum trmShape_t : int {
    TRMSHAPE_INVALID,
    TRMSHAPE_BOX,
    TRMSHAPE_OCTAHEDRON,
    TRMSHAPE_DODECAHEDRON,
    TRMSHAPE_CYLINDER,
    TRMSHAPE_CONE,
    TRMSHAPE_BONE,
    TRMSHAPE_POLYGON,
    TRMSHAPE_POLYGON_VOLUME,
    TRMSHAPE_CUSTOM
};

struct trmEdge_t {
    int vertexNum[2];
    koVec3 normal;
};

// Two ints take 8 bytes and the normal 12, giving 20 with no padding.
static_assert(sizeof(trmEdge_t) == 20, "trmEdge_t layout");
static_assert(offsetof(trmEdge_t, normal) == 8, "trmEdge_t layout");

struct trmPolygon_t {
    koVec3 normal;
    float distance;
    koBounds bounds;
    int numEdges;
    int edges[TRM_MAX_POLYEDGES];  // signed edge numbers: negative runs the edge backwards
};

// 12 for the normal, 4 for distance, 24 for bounds, 4 for numEdges and 16 * 4 for edges make 108.
static_assert(sizeof(trmPolygon_t) == 108, "trmPolygon_t layout");
static_assert(offsetof(trmPolygon_t, distance) == 12, "trmPolygon_t layout");
static_assert(offsetof(trmPolygon_t, bounds) == 16, "trmPolygon_t layout");
static_assert(offsetof(trmPolygon_t, numEdges) == 40, "trmPolygon_t layout");
static_assert(offsetof(trmPolygon_t, edges) == 44, "trmPolygon_t layout");

struct projectionIntegrals_t {
    float P1, Pa, Pb, Paa, Pab, Pbb, Paaa, Paab, Pabb, Pbbb;
};

struct polygonIntegrals_t {
    float Fa, Fb, Fc, Faa, Fbb, Fcc, Faaa, Fbbb, Fccc, Faab, Fbbc, Fcca;
};

struct volumeIntegrals_t {
    float T0;
    koVec3 T1;
    koVec3 T2;
    koVec3 TP;
};

class koTraceModel {
public:
    trmShape_t shape;
    int numVerts;
    koVec3 verts[TRM_MAX_VERTS];
    int numEdges;
    trmEdge_t edges[TRM_MAX_EDGES + 1];  // slot 0 is never an edge, so references can carry a sign
    int numPolys;
    trmPolygon_t polys[TRM_MAX_POLYS];
    koVec3 centre;
    koBounds bounds;
    // Last and one byte wide, so three bytes of tail padding round the record from 2825 up to
    // 2828.
    bool isConvex;

    koTraceModel();

    void InitBox();
    void SetupBox(const koBounds& boxBounds);
    void SetupBox(const float size);
    void InitOctahedron();
    void SetupOctahedron(const koBounds& octBounds);
    void SetupOctahedron(const float size);
    void InitDodecahedron();
    void SetupDodecahedron(const koBounds& dodBounds);
    void SetupDodecahedron(const float size);
    void SetupCylinder(const koBounds& cylBounds, const int numSides, const bool halfStep = false);
    void SetupCylinder(const float height, const float width, const int numSides);
    void SetupCone(const koBounds& coneBounds, const int numSides);
    void SetupCone(const float height, const float width, const int numSides);
    void InitBone();
    void SetupBone(const float length, const float width);
    void SetupPolygon(const koVec3* v, const int count);
    void SetupPolygon(const koWinding& w);
    void VolumeFromPolygon(koTraceModel& trm, float thickness) const;
    int GenerateEdgeNormals();
    void TestConvexity();

    void Translate(const koVec3& translation);
    void Rotate(const koMat3& rotation);
    void Shrink(const float m);
    void ClearUnused();
    bool Verify();
    bool Compare(const koTraceModel& trm) const;
    bool operator==(const koTraceModel& trm) const { return Compare(trm); }
    bool operator!=(const koTraceModel& trm) const { return !Compare(trm); }
    bool IsClosedSurface() const;
    float GetPolygonArea(int polyNum) const;
    // The flags are indexed by edge number, hence the extra slot for the unused 0, while the
    // output is a plain list. The compiler does not enforce array sizes in parameters, so the
    // caller must supply the room.
    int GetOrderedSilhouetteEdges(const int edgeIsSilEdge[TRM_MAX_EDGES + 1],
                                  int silEdges[TRM_MAX_EDGES]) const;
    int GetProjectionSilhouetteEdges(const koVec3& projectionOrigin, int silEdges[TRM_MAX_EDGES]) const;
    int GetParallelProjectionSilhouetteEdges(const koVec3& projectionDir, int silEdges[TRM_MAX_EDGES]) const;

    void ProjectionIntegrals(int polyNum, int a, int b, projectionIntegrals_t& integrals) const;
    void PolygonIntegrals(int polyNum, int a, int b, int c, polygonIntegrals_t& integrals) const;
    void VolumeIntegrals(volumeIntegrals_t& integrals) const;
    void GetMassProperties(const float density, float& mass, koVec3& centerOfMass,
                           koMat3& inertiaTensor) const;

private:
    // Start and end vertex of a signed edge reference; only the sign bit decides.
    int StartVertex(int ref) const { return ref < 0 ? edges[-ref].vertexNum[1] : edges[ref].vertexNum[0]; }
    // Swaps the two ends relative to StartVertex: with edge 3 stored as vertices 5 and 7,
    // reference 3 runs from 5 to 7 and -3 from 7 to 5. Two faces can so share one edge record in
    // opposite directions.
    int EndVertex(int ref) const { return ref < 0 ? edges[-ref].vertexNum[0] : edges[ref].vertexNum[1]; }
    void SetupPolygonPlanesFromEdges();
    int SilhouetteFromFlags(int flags[TRM_MAX_EDGES + 1], int silEdges[TRM_MAX_EDGES]) const;

    friend struct koTraceModelLayout;
};

// Changing one of the array limits moves the fields behind it and stops the build here.
struct koTraceModelLayout {
    static_assert(offsetof(koTraceModel, shape) == 0, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, numVerts) == 4, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, verts) == 8, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, numEdges) == 392, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, edges) == 396, "koTraceModel layout");
    // 33 edge slots of 20 bytes: 396 + 660 = 1056.
    static_assert(offsetof(koTraceModel, numPolys) == 1056, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, polys) == 1060, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, centre) == 2788, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, bounds) == 2800, "koTraceModel layout");
    static_assert(offsetof(koTraceModel, isConvex) == 2824, "koTraceModel layout");
    static_assert(sizeof(koTraceModel) == 2828, "koTraceModel layout");
};

#endif
