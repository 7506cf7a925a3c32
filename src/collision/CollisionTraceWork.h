#ifndef TW_COLLISION_COLLISIONTRACEWORK_H
#define TW_COLLISION_COLLISIONTRACEWORK_H

// The working state of one collision query: the trace model placed in the
// tested model's space, the swept bounds and the per-polygon line caches.

#include "collision/CollisionModelLocal.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Pluecker.h"
#include "library/math/Rotation.h"

constexpr float CM_BOUNDS_EPSILON = 1.0f;
constexpr float CM_EDGE_EPSILON = 0.25f;
constexpr float CM_ARC_STEP_LENGTH = 64.0f;
constexpr int CM_CACHE_EDGES = 64;

struct cm_trmVertex_s {
    int used;
    koVec3 position;
    koVec3 endPosition;
    int polygonSide;
    koPluecker movePluecker;
    koVec3 rotationOrigin;
    koBounds rotationBounds;
};

struct cm_trmEdge_s {
    int used;
    koVec3 start;
    koVec3 end;
    int vertexNums[2];
    koPluecker pluecker;
    koVec3 moveCross;
    koBounds rotationBounds;
    koPluecker zAxisPluecker;
    unsigned short sideBit;
};

struct cm_trmPolygon_s {
    int used;
    koPlane plane;
    int numEdges;
    int edges[TRM_MAX_POLYEDGES];
    koBounds rotationBounds;
};

struct cm_traceWork_s {
    int numVertices;
    cm_trmVertex_s vertices[TRM_MAX_VERTS];
    int numEdges;
    cm_trmEdge_s edges[TRM_MAX_EDGES + 1];
    int numPolygons;
    cm_trmPolygon_s polygons[TRM_MAX_POLYS];
    koCollisionModelLocal* model;
    koVec3 start;
    koVec3 end;
    koVec3 direction;
    koBounds bounds;
    koBounds relativeBounds;
    koVec3 extents;
    int contentMask;
    trace_s trace;
    bool isRotation;
    bool isPointTrace;
    bool isPositionTest;
    bool isConvex;
    bool axisCrossesTrm;
    bool getContacts;
    bool stopNow;
    koVec3 rotationOrigin;
    koVec3 rotationAxis;
    koMat3 rotationMatrix;
    float angle;
    float maxTan;
    float radius;
    koRotation modelVertexRotation;
    contactInfo_t* contacts;
    int maxContacts;
    int numContacts;
    koPlane heartPlane1;
    float maxHeartDist1;
    koPlane heartPlane2;
    float maxHeartDist2;
    koPluecker edgePlueckerCache[CM_CACHE_EDGES];
    koPluecker vertexPlueckerCache[CM_CACHE_EDGES + 1];
    koVec3 rotationOriginCache[CM_CACHE_EDGES + 1];
};

// The sign bit of a float: set for negative values and for -0.
inline int CM_FloatSign(float f) {
    unsigned int bits;
    static_assert(sizeof(bits) == sizeof(f), "float width");
    __builtin_memcpy(&bits, &f, sizeof(bits));
    return static_cast<int>(bits >> 31);
}
inline int CM_EdgeSign(int edgeNum) {
    return edgeNum < 0 ? 1 : 0;
}

// Fills the polygon's edge line cache. An edge or first vertex not met yet in
// this trace has side bits of an earlier one: they are cleared, and the vertex
// goes to firstVertex(i, v) with its edge's place i in the polygon.
template <typename FirstVertex>
void CM_CachePolygonEdges(cm_traceWork_s* tw, const cm_polygon_s* poly, int checkCount,
                          FirstVertex firstVertex) {
    koCollisionModelLocal* model = tw->model;
    for (int i = 0; i < poly->numEdges; i++) {
        const int edgeNum = poly->edges[i];
        cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        if (e->checkCount != checkCount) {
            e->sideBitsValid = 0;
        }
        tw->edgePlueckerCache[i].FromLine(model->vertices[e->vertexNums[0]].point,
                                          model->vertices[e->vertexNums[1]].point);
        cm_vertex_s* v = &model->vertices[e->vertexNums[CM_EdgeSign(edgeNum)]];
        if (v->checkCount != checkCount) {
            v->sideBitsValid = 0;
        }
        firstVertex(i, v);
    }
}

// Hands each vertex of the polygon's outer edges not met yet in this trace,
// and inside its bounds, to visit(v, cache) with the index of its entry in the
// polygon's per-corner caches; both edges and vertices are marked as met.
template <typename Visit>
void CM_ForEachNewPolygonVertex(cm_traceWork_s* tw, const cm_polygon_s* poly, int checkCount, Visit visit) {
    koCollisionModelLocal* model = tw->model;
    for (int i = 0; i < poly->numEdges; i++) {
        const int edgeNum = poly->edges[i];
        cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        if (e->checkCount == checkCount) {
            continue;
        }
        e->checkCount = checkCount;
        if (e->isInternal) {
            continue;
        }
        for (int k = 0; k < 2; k++) {
            cm_vertex_s* v = &model->vertices[e->vertexNums[k ^ CM_EdgeSign(edgeNum)]];
            if (v->checkCount == checkCount) {
                continue;
            }
            v->checkCount = checkCount;
            if (!tw->bounds.ContainsPoint(v->point)) {
                continue;
            }
            visit(v, i + k);
        }
    }
}

float CM_TranslationPlaneFraction(const koPlane& plane, const koVec3& start, const koVec3& end);
// Turn about a unit axis by the angle whose half has the given tangent.
void CM_RotatePoint(koVec3& point, const koVec3& origin, const koVec3& axis, const float tanHalf);
void CM_RotateEdge(koVec3& start, koVec3& end, const koVec3& origin, const koVec3& axis, const float tanHalf);

#endif
