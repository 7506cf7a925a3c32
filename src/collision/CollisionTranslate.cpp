// Moving a trace model in a straight line through a collision model: the
// shared set-up and tree walk of the queries, and the translation tests.

#include <cmath>

#include "collision/CollisionSources.h"
#include "collision/CollisionTraceWork.h"
#include "framework/Common.h"
#include "library/Lib.h"
#include "library/math/Math.h"
#include "renderer/RenderWorld.h"

// ---------------------------------------------------------------------------
// Shared by the queries

koCollisionModelLocal* koCollisionModelManagerLocal::ResolveModel(koCollisionModel* model, const char* query,
                                                                  bool& warned) {
    // No model given means the world model in slot 0. Callers have to handle null, which comes
    // back when that is not loaded either.
    if (model != nullptr) {
        return static_cast<koCollisionModelLocal*>(model);
    }
    if (models != nullptr && numModels > 0 && models[0] != nullptr) {
        return models[0];
    }
    // The flag belongs to the calling query. Translation passes a static one, so it warns once and
    // not at every trace.
    if (!warned) {
        warned = true;
        common->Warning("%s: model passed was nullptr and no world model is available", query);
    }
    return nullptr;
}

// Copies the trace model in its own space, with counts clamped to the fixed arrays. The used flags
// start at 0 and are raised later for the features that can hit something. Polygon planes get only
// their normals here; a distance would be wrong again as soon as the model is placed.
void koCollisionModelManagerLocal::SetupTrm(cm_traceWork_s* work, const koTraceModel* trm) {
    work->numVertices =
        trm->numVerts < 0 ? 0 : (trm->numVerts > TRM_MAX_VERTS ? TRM_MAX_VERTS : trm->numVerts);
    for (int i = 0; i < work->numVertices; i++) {
        work->vertices[i].position = trm->verts[i];
        work->vertices[i].used = 0;
    }
    work->numEdges = trm->numEdges < 0 ? 0 : (trm->numEdges > TRM_MAX_EDGES ? TRM_MAX_EDGES : trm->numEdges);
    for (int i = 1; i <= work->numEdges; i++) {
        work->edges[i].vertexNums[0] = trm->edges[i].vertexNum[0];
        work->edges[i].vertexNums[1] = trm->edges[i].vertexNum[1];
        work->edges[i].used = 0;
    }
    work->numPolygons =
        trm->numPolys < 0 ? 0 : (trm->numPolys > TRM_MAX_POLYS ? TRM_MAX_POLYS : trm->numPolys);
    for (int i = 0; i < work->numPolygons; i++) {
        cm_trmPolygon_s& poly = work->polygons[i];
        poly.plane.SetNormal(trm->polys[i].normal);
        const int n = trm->polys[i].numEdges;
        poly.numEdges = n < 0 ? 0 : (n > TRM_MAX_POLYEDGES ? TRM_MAX_POLYEDGES : n);
        for (int j = 0; j < poly.numEdges; j++) {
            poly.edges[j] = trm->polys[i].edges[j];
        }
        poly.used = 0;
    }
    work->isConvex = trm->isConvex;
}

// Brings the trace model into the space of the tested model. work->start and work->end must
// already be relative to the model's origin. The order for a vertex is fixed: its own turn, the
// shift to the start, then the inverse of the model's turn.
void koCollisionModelManagerLocal::PlaceTrm(cm_traceWork_s* work, const koTraceModel* trm, const koMat3& trmAxis,
                                            bool modelRotated, const koMat3& invModelAxis) {
    SetupTrm(work, trm);
    const bool trmRotated = CM_IsRotated(trmAxis);
    for (int i = 0; i < work->numVertices; i++) {
        koVec3& p = work->vertices[i].position;
        if (trmRotated) {
            p *= trmAxis;
        }
        p += work->start;
        if (modelRotated) {
            p *= invModelAxis;
        }
    }
    // From here on start and end follow the trace model's centre, no longer its origin. With start
    // (100, 0, 0) and centre (0, 0, 36), start becomes (100, 0, 36). The vertices were placed with
    // the old start, so this has to come after their loop.
    koVec3 offset = trm->centre;
    if (trmRotated) {
        offset *= trmAxis;
    }
    work->start += offset;
    work->end += offset;
    if (modelRotated) {
        work->start *= invModelAxis;
        work->end *= invModelAxis;
    }
    // Normals are directions, so they are turned but not shifted.
    for (int i = 0; i < work->numPolygons; i++) {
        koVec3 normal = work->polygons[i].plane.Normal();
        if (trmRotated) {
            normal *= trmAxis;
        }
        if (modelRotated) {
            normal *= invModelAxis;
        }
        work->polygons[i].plane.SetNormal(normal);
    }
}

// Builds two planes at right angles that both contain the line of movement through work->start.
// TranslateTrmThroughPolygon drops polygons lying further from either plane than the trace model
// reaches. Moving along +x gives the normals (0, 1, 0) and (0, 0, -1).
void koCollisionModelManagerLocal::SetupTranslationHeartPlanes(cm_traceWork_s* work) {
    koVec3 dir = work->direction;
    const float lengthSqr = dir.LengthSqr();
    if (lengthSqr != 0.0f) {
        dir *= koMath::InvSqrt(lengthSqr);
    }
    koVec3 normal1;
    const float d = dir.x * dir.x + dir.y * dir.y;
    // Straight up or down there is no horizontal part to turn by 90 degrees, and its length of 0
    // could not be inverted. Any horizontal normal serves.
    if (d == 0.0f) {
        normal1.Set(1.0f, 0.0f, 0.0f);
    } else {
        const float invLength = koMath::InvSqrt(d);
        normal1.Set(-dir.y * invLength, dir.x * invLength, 0.0f);
    }
    const koVec3 normal2 = normal1.Cross(dir);
    work->heartPlane1.SetNormal(normal1);
    work->heartPlane1.SetD(-(normal1 * work->start));
    work->heartPlane2.SetNormal(normal2);
    work->heartPlane2.SetD(-(normal2 * work->start));
}

// Appends the contact just written and puts the fraction back to 1, so the same walk goes on to
// find more contacts instead of settling for the nearest. Once the buffer is full, further
// contacts are dropped and the fraction stays where the hit put it.
void koCollisionModelManagerLocal::RecordContact(cm_traceWork_s* work) {
    if (work->numContacts < work->maxContacts) {
        work->contacts[work->numContacts] = work->trace.contact;
        work->numContacts++;
        work->trace.fraction = 1.0f;
    }
}

// Picks the test by the kind of query. A test returning true ends only this node's list; the tree
// walk decides for itself, from the fraction and stopNow, whether to go on.
void koCollisionModelManagerLocal::TraceTrmThroughNode(cm_traceWork_s* work, cm_node_s* node) {
    if (work->isPositionTest) {
        if (work->trace.fraction == 0.0f) {
            return;
        }
        for (cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
            if (TestTrmVertsInBrush(work, bref->b)) {
                return;
            }
        }
        // A point has no edges or faces that could cut a polygon, so the brushes alone decide
        // whether it is inside something.
        if (work->isPointTrace) {
            return;
        }
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            if (TestTrmInPolygon(work, pref->p)) {
                return;
            }
        }
        return;
    }
    if (work->isRotation) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            if (RotateTrmThroughPolygon(work, pref->p)) {
                return;
            }
        }
        return;
    }
    for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
        if (TranslateTrmThroughPolygon(work, pref->p)) {
            return;
        }
    }
}

// Walks the tree along the segment p1 to p2, which covers the fractions p1f to p2f of the whole
// movement. Splitting planes are widened by work->extents, so the trace model can be followed as a
// single point. The side nearer to p1 is visited first: a hit there lowers trace.fraction, and
// segments beginning at or beyond it are then dropped.
void koCollisionModelManagerLocal::TraceThroughAxialBSPTree_r(cm_traceWork_s* work, cm_node_s* node,
                                                              float p1f, float p2f, koVec3& p1, koVec3& p2) {
    while (true) {
        if (node == nullptr || work->stopNow || p1f >= work->trace.fraction) {
            return;
        }
        // Polygons may hang on inner nodes as well as on leaves, so they are tested before the
        // walk decides whether to descend.
        if (node->polygons != nullptr || (work->isPositionTest && node->brushes != nullptr)) {
            TraceTrmThroughNode(work, node);
        }
        if (work->isPositionTest && work->trace.fraction == 0.0f) {
            return;
        }
        if (node->planeType == -1) {
            return;
        }
        const float t1 = p1[node->planeType] - node->planeDist;
        const float t2 = p2[node->planeType] - node->planeDist;
        const float offset = work->extents[node->planeType];
        // A segment wholly on one side needs no split, so the loop moves on without recursing.
        // With an extent of 17, distances of 40 and 20 both clear the plane and only children[0]
        // is entered.
        if (t1 >= offset && t2 >= offset) {
            node = node->children[0];
            continue;
        }
        if (t1 < -offset && t2 < -offset) {
            node = node->children[1];
            continue;
        }
        break;
    }
    const float t1 = p1[node->planeType] - node->planeDist;
    const float t2 = p2[node->planeType] - node->planeDist;
    const float offset = work->extents[node->planeType];
    int side;
    float frac, frac2;
    // The two parts overlap, since the trace model touches both sides while it crosses the widened
    // plane. From 30 in front to 30 behind with an offset of 10, the near child gets 0 to 40/60 =
    // 0.67 and the far child 20/60 = 0.33 to 1.
    if (t1 < t2) {
        const float idist = 1.0f / (t1 - t2);
        side = 1;
        frac = (t1 - offset) * idist;
        frac2 = (t1 + offset) * idist;
    } else if (t1 > t2) {
        const float idist = 1.0f / (t1 - t2);
        side = 0;
        frac = (t1 + offset) * idist;
        frac2 = (t1 - offset) * idist;
    } else {
        // Moving parallel to the plane within the offset, the trace model touches both sides all
        // the way, so both children get the whole segment.
        side = 0;
        frac = 1.0f;
        frac2 = 0.0f;
    }
    // A segment that starts or ends inside the widened plane gives values outside 0 to 1, which
    // would stretch it past its own ends.
    frac = frac < 0.0f ? 0.0f : (frac > 1.0f ? 1.0f : frac);
    koVec3 mid = p1 + frac * (p2 - p1);
    float midf = p1f + frac * (p2f - p1f);
    TraceThroughAxialBSPTree_r(work, node->children[side], p1f, midf, p1, mid);

    frac2 = frac2 < 0.0f ? 0.0f : (frac2 > 1.0f ? 1.0f : frac2);
    mid = p1 + frac2 * (p2 - p1);
    midf = p1f + frac2 * (p2f - p1f);
    TraceThroughAxialBSPTree_r(work, node->children[side ^ 1], midf, p2f, mid, p2);
}

// A translation is one straight walk. A rotation is walked as chords between points on the arc of
// work->start, because the tree walk can only follow straight segments.
void koCollisionModelManagerLocal::TraceThroughModel(cm_traceWork_s* work) {
    if (!work->isRotation) {
        koVec3 start = work->start;
        koVec3 end = work->end;
        TraceThroughAxialBSPTree_r(work, work->model->node, 0.0f, 1.0f, start, end);
        return;
    }
    koVec3 start = work->start;
    // Mends a fault: with the signed angle a long turn one way had a negative
    // arc and was walked as its chord, missing what the arc sweeps through.
    const float arc = work->radius * std::fabs(work->angle) * koMath::M_DEG2RAD;
    if (arc > CM_ARC_STEP_LENGTH) {
        // The count is rounded down, so a step may be longer than CM_ARC_STEP_LENGTH. A radius of
        // 100 through 90 degrees gives an arc of 157 and 157 / 64 = 2 steps, turning to 45 and
        // then to 90 degrees.
        const int steps = static_cast<int>(arc / CM_ARC_STEP_LENGTH);
        koRotation rotation;
        rotation.SetOrigin(work->rotationOrigin);
        rotation.SetVec(work->rotationAxis);
        for (int i = 1; i <= steps; i++) {
            // Each point is turned from the original start by its share of the whole angle, so
            // rounding does not build up from step to step.
            rotation.SetAngle(work->angle * static_cast<float>(i) / static_cast<float>(steps));
            koVec3 end = work->start;
            rotation.RotatePoint(end);
            TraceThroughAxialBSPTree_r(work, work->model->node, 0.0f, 1.0f, start, end);
            // Earlier chords cover earlier parts of the turn, so a hit in one makes the later
            // chords irrelevant.
            if (work->trace.fraction < 1.0f) {
                return;
            }
            start = end;
        }
    }
    koVec3 end = work->end;
    TraceThroughAxialBSPTree_r(work, work->model->node, 0.0f, 1.0f, start, end);
}

// ---------------------------------------------------------------------------
// Translation tests

float CM_TranslationPlaneFraction(const koPlane& plane, const koVec3& start, const koVec3& end) {
    // Gives the fraction at which the point is still CM_EDGE_EPSILON in front of the plane, or 1
    // for no hit. From 10 in front to 10 behind that is (10 - 0.25) / 20 = 0.4875. A start closer
    // than the epsilon gives a negative fraction, which the callers raise to 0. Ending at least
    // the epsilon in front counts as a miss.
    const float de = plane.SignedDistance(end);
    if (!CM_FloatSign(de - CM_EDGE_EPSILON)) {
        return 1.0f;
    }
    const float ds = plane.SignedDistance(start);
    // Starting behind the plane is no hit, so something already past a polygon is not held by it.
    if (CM_FloatSign(ds)) {
        return 1.0f;
    }
    const float denom = ds - de;
    // Within the epsilon but moving along the plane or away from it, as from 0.1 to 0.2, the point
    // does not approach and must not be stopped.
    if (denom <= 0.0f) {
        return 1.0f;
    }
    return (ds - CM_EDGE_EPSILON) / denom;
}

// Overwrites the current contact without comparing, so callers must first have found their
// fraction below trace.fraction. The meaning of the feature numbers depends on the type: polygon
// token and vertex for CONTACT_TRM_VERTEX, signed edge number and trace edge for CONTACT_EDGE,
// vertex and trace polygon for CONTACT_MODEL_VERTEX.
static void CM_SetContact(cm_traceWork_s* work, float f, contactType_t type, const koVec3& normal, float dist,
                          const cm_polygon_s* poly, int modelFeature, int trmFeature, const koVec3& point) {
    work->trace.fraction = f;
    contactInfo_t& c = work->trace.contact;
    c.type = type;
    c.normal = normal;
    c.distance = dist;
    c.contents = poly->contents;
    c.material = poly->material;
    c.modelFeature = modelFeature;
    c.trmFeature = trmFeature;
    c.point = point;
}

// Finds where the vertex reaches the polygon's plane, then checks that its path passes inside the
// outline. The sign of the Pluecker product of path and edge tells on which side the path goes by.
// It is kept in the edge under the vertex's bit, so a neighbouring polygon sharing the edge need
// not work it out again.
void koCollisionModelManagerLocal::TranslateTrmVertexThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly,
                                                                    cm_trmVertex_s* v, int bitNum) {
    float f = CM_TranslationPlaneFraction(poly->plane, v->position, v->endPosition);
    if (f >= work->trace.fraction) {
        return;
    }
    koCollisionModelLocal* model = work->model;
    const uint64_t bit = uint64_t(1) << bitNum;
    for (int i = 0; i < poly->numEdges; i++) {
        const int edgeNum = poly->edges[i];
        cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        if (!(e->sideBitsValid & bit)) {
            e->sideBitsValid |= bit;
            const uint64_t sign =
                static_cast<uint64_t>(CM_FloatSign(work->edgePlueckerCache[i] * v->movePluecker));
            e->sideBits = (e->sideBits & ~bit) | (sign << bitNum);
        }
        // The sign is stored for the edge's own direction. A polygon walking the edge the other
        // way has a negative number and expects the opposite: edge 7 needs bit 0, edge -7 needs
        // bit 1. One mismatch means the path misses the polygon.
        if (static_cast<int>((e->sideBits >> bitNum) & 1) != CM_EdgeSign(edgeNum)) {
            return;
        }
    }
    if (f < 0.0f) {
        f = 0.0f;
    }
    CM_SetContact(work, f, CONTACT_TRM_VERTEX, poly->plane.Normal(), poly->plane.Dist(), poly, poly->token,
                  bitNum, v->position + f * (v->endPosition - v->position));
    if (work->getContacts) {
        RecordContact(work);
        // While contacts are gathered, a vertex that made one is retired, so neighbouring polygons
        // do not report it again.
        v->used = 0;
    }
}

// Tests a moving trace edge against the polygon's outer edges. Two sign tests first establish that
// the sweep crosses the model edge: the paths of the trace edge's ends must pass it on different
// sides, and its own ends must lie on different sides of the sweep. Only then is the moment of
// contact solved.
void koCollisionModelManagerLocal::TranslateTrmEdgeThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly,
                                                                  cm_trmEdge_s* trmEdge) {
    koCollisionModelLocal* model = work->model;
    for (int i = 0; i < poly->numEdges; i++) {
        const int edgeNum = poly->edges[i];
        cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        // An edge stamped in this trace was already tested through a neighbouring polygon. The
        // stamp is set only after all trace edges had their turn at the polygon, so none of them
        // is skipped here too early.
        if (e->checkCount == checkCount || e->isInternal) {
            continue;
        }
        int bits[2];
        for (int k = 0; k < 2; k++) {
            const int n = trmEdge->vertexNums[k];
            const uint64_t bit = uint64_t(1) << n;
            if (!(e->sideBitsValid & bit)) {
                e->sideBitsValid |= bit;
                const uint64_t sign = static_cast<uint64_t>(
                    CM_FloatSign(work->edgePlueckerCache[i] * work->vertices[n].movePluecker));
                e->sideBits = (e->sideBits & ~bit) | (sign << n);
            }
            bits[k] = static_cast<int>((e->sideBits >> n) & 1);
        }
        if (bits[0] == bits[1]) {
            continue;
        }
        // Both ends are taken in the polygon's walking order, because the corner cache holds the
        // first end of edge i at i and the second at i + 1.
        cm_vertex_s* va = &model->vertices[e->vertexNums[CM_EdgeSign(edgeNum)]];
        cm_vertex_s* vb = &model->vertices[e->vertexNums[!CM_EdgeSign(edgeNum)]];
        const int bitNum = trmEdge->sideBit;
        const uint64_t bit = uint64_t(1) << bitNum;
        cm_vertex_s* vs[2] = {va, vb};
        for (int k = 0; k < 2; k++) {
            if (!(vs[k]->sideBitsValid & bit)) {
                vs[k]->sideBitsValid |= bit;
                const uint64_t sign =
                    static_cast<uint64_t>(CM_FloatSign(trmEdge->pluecker * work->vertexPlueckerCache[i + k]));
                vs[k]->sideBits = (vs[k]->sideBits & ~bit) | (sign << bitNum);
            }
            bits[k] = static_cast<int>((vs[k]->sideBits >> bitNum) & 1);
        }
        if (bits[0] == bits[1]) {
            continue;
        }
        const koPluecker& l = work->edgePlueckerCache[i];
        const koVec3& c = trmEdge->moveCross;
        // As the trace edge moves, its Pluecker product with the model edge changes linearly, t +
        // f * d, and is 0 where the two lines meet. With t = -3 and d = 6 they meet at fa = 0.5. A
        // d of 0 means the product does not change, so there is no moment to solve for.
        float d = l[4] * c.x + l[5] * c.y + l[2] * c.z;
        if (d == 0.0f) {
            continue;
        }
        float t = trmEdge->pluecker * l;
        const float fa = t == 0.0f ? 0.0f : -t / d;
        // The lines met before the movement began, so the trace edge is moving away.
        if (fa < 0.0f) {
            continue;
        }
        const koVec3& A = model->vertices[e->vertexNums[0]].point;
        const koVec3& B = model->vertices[e->vertexNums[1]].point;
        koPluecker epsilonLine;
        // The same is solved for the model edge pushed out along its normal by CM_EDGE_EPSILON.
        // That fraction, fb, is the one reported, and it stops the trace edge short of the real
        // edge.
        epsilonLine.FromLine(A + CM_EDGE_EPSILON * e->normal, B + CM_EDGE_EPSILON * e->normal);
        d = epsilonLine[4] * c.x + epsilonLine[5] * c.y + epsilonLine[2] * c.z;
        if (d == 0.0f) {
            continue;
        }
        t = trmEdge->pluecker * epsilonLine;
        float fb;
        if (t == 0.0f) {
            fb = 0.0f;
        } else {
            fb = -t / d;
            // Coming from outside, the pushed-out line is reached first: fa = 0.5 with fb = 0.48
            // is a hit, while fb = 0.52 means the edge is approached from behind. An fb above 1 is
            // not reached in this movement.
            if (fb > 1.0f || fa < fb) {
                continue;
            }
            // The trace edge starts between the two lines, so it is blocked at once.
            if (fb < 0.0f) {
                fb = 0.0f;
            }
        }
        if (fb >= work->trace.fraction) {
            continue;
        }
        koVec3 normal = (B - A).Cross(trmEdge->end - trmEdge->start);
        const float lengthSqr = normal.LengthSqr();
        if (lengthSqr != 0.0f) {
            normal *= koMath::InvSqrt(lengthSqr);
        }
        float dist = normal * A;
        // The cross product can point either way. It is turned towards the trace edge's starting
        // place, and the distance changes sign with it so that both still describe the same plane.
        if (normal * trmEdge->start - dist < 0.0f) {
            normal = -normal;
            dist = -dist;
        }
        // The parts of moveCross, reordered, are the normal of the plane the trace edge sweeps.
        // The contact lies where the model edge pierces that plane: with A 3 in front and B 1
        // behind, it is 3 / 4 of the way from A to B.
        const koVec3 n2(c.z, -c.y, c.x);
        const float k = n2 * trmEdge->start;
        const float g1 = n2 * A - k;
        const float g2 = n2 * B - k;
        const koVec3 point = A + (g1 / (g1 - g2)) * (B - A);
        CM_SetContact(work, fb, CONTACT_EDGE, normal, dist, poly, edgeNum,
                      static_cast<int>(trmEdge - work->edges), point);
        if (work->getContacts) {
            RecordContact(work);
        }
    }
}

// The mirror image of the vertex test: the trace polygon is held still and the model's vertex
// moves backwards to endp. pl is the line of that reversed path. The signs are kept in the vertex
// under the trace edge's bit and so serve all trace polygons that share the edge.
void koCollisionModelManagerLocal::TranslateVertexThroughTrmPolygon(cm_traceWork_s* work,
                                                                    cm_trmPolygon_s* trmPoly,
                                                                    cm_polygon_s* poly, cm_vertex_s* v,
                                                                    koVec3& endp, koPluecker& pl) {
    float f = CM_TranslationPlaneFraction(trmPoly->plane, v->point, endp);
    if (f >= work->trace.fraction) {
        return;
    }
    for (int i = 0; i < trmPoly->numEdges; i++) {
        const int edgeNum = trmPoly->edges[i];
        cm_trmEdge_s* e = &work->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        const int bitNum = e->sideBit;
        const uint64_t bit = uint64_t(1) << bitNum;
        if (!(v->sideBitsValid & bit)) {
            v->sideBitsValid |= bit;
            const uint64_t sign = static_cast<uint64_t>(CM_FloatSign(pl * e->pluecker));
            v->sideBits = (v->sideBits & ~bit) | (sign << bitNum);
        }
        if (static_cast<int>((v->sideBits >> bitNum) & 1) != CM_EdgeSign(edgeNum)) {
            return;
        }
    }
    if (f < 0.0f) {
        f = 0.0f;
    }
    // The trace polygon's normal points out of the trace model. Negated, it points from the model
    // towards the trace model, as in the other contact types.
    CM_SetContact(work, f, CONTACT_MODEL_VERTEX, -trmPoly->plane.Normal(), -trmPoly->plane.Dist(), poly,
                  static_cast<int>(v - work->model->vertices), static_cast<int>(trmPoly - work->polygons),
                  v->point + f * (endp - v->point));
    if (work->getContacts) {
        RecordContact(work);
    }
}

// Works like the vertex test without needing the line caches. There is only one path, so the whole
// side bits word holds its single sign, and the edge's check count alone tells whether that sign
// belongs to this trace.
void koCollisionModelManagerLocal::TranslatePointThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly,
                                                                cm_trmVertex_s* v) {
    float f = CM_TranslationPlaneFraction(poly->plane, v->position, v->endPosition);
    if (f >= work->trace.fraction) {
        return;
    }
    koCollisionModelLocal* model = work->model;
    for (int i = 0; i < poly->numEdges; i++) {
        const int edgeNum = poly->edges[i];
        cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        if (e->checkCount != checkCount) {
            e->checkCount = checkCount;
            koPluecker line;
            line.FromLine(model->vertices[e->vertexNums[0]].point, model->vertices[e->vertexNums[1]].point);
            e->sideBits = static_cast<uint64_t>(CM_FloatSign(line * v->movePluecker));
        }
        if (static_cast<int>(e->sideBits) != CM_EdgeSign(edgeNum)) {
            return;
        }
    }
    if (f < 0.0f) {
        f = 0.0f;
    }
    CM_SetContact(work, f, CONTACT_TRM_VERTEX, poly->plane.Normal(), poly->plane.Dist(), poly, poly->token, 0,
                  v->position + f * (v->endPosition - v->position));
    if (work->getContacts) {
        RecordContact(work);
        v->used = 0;
    }
}

// Cheap rejections come first, then the three exact tests: trace vertices against the polygon,
// edges against edges, and the polygon's vertices against the trace polygons. Returns true when
// nothing further needs testing, either because the fraction is 0 or because a convex model was
// ruled out.
bool koCollisionModelManagerLocal::TranslateTrmThroughPolygon(cm_traceWork_s* work, cm_polygon_s* poly) {
    // The same polygon can be met in several nodes, but one test per trace is enough. It is
    // stamped before the rejections, so a rejected polygon is not looked at again either.
    if (poly->checkCount == checkCount) {
        return false;
    }
    poly->checkCount = checkCount;
    if (!(poly->contents & work->contentMask)) {
        return false;
    }
    if (!poly->bounds.IntersectsBounds(work->bounds)) {
        return false;
    }
    // Moving along the normal means leaving through the front, and polygons stop movement only
    // from the front.
    if (poly->plane.Normal() * work->direction > 0.0f) {
        return false;
    }
    // With a reach of 17 around the line of movement, a polygon whose bounds are 30 away from
    // either heart plane cannot be touched.
    if (std::fabs(poly->bounds.PlaneDistance(work->heartPlane1)) > work->maxHeartDist1 ||
        std::fabs(poly->bounds.PlaneDistance(work->heartPlane2)) > work->maxHeartDist2) {
        return false;
    }
    // Polygons of more edges than the caches hold cannot be tested.
    if (poly->numEdges > CM_CACHE_EDGES) {
        return false;
    }
    const float fraction = work->trace.fraction;
    koCollisionModelLocal* model = work->model;

    if (work->isPointTrace) {
        TranslatePointThroughPolygon(work, poly, &work->vertices[0]);
    } else {
        switch (work->bounds.PlaneSide(poly->plane, 0.1f)) {
            case 0:  // PLANESIDE_FRONT
                // The whole sweep lies in front of one face of a convex model, so it cannot touch
                // any other face. stopNow ends the tree walk, not just this node.
                if (model->isConvex) {
                    work->stopNow = true;
                    return true;
                }
                return false;
            case 1:  // PLANESIDE_BACK
                return false;
            default:
                break;
        }
        // Seen from the trace model, the polygon's corners move backwards, hence the negated
        // direction.
        CM_CachePolygonEdges(work, poly, checkCount, [work](int i, const cm_vertex_s* v) {
            work->vertexPlueckerCache[i].FromRay(v->point, -work->direction);
        });
        // Edge i reads the corners i and i + 1, so the last edge needs the first corner again at
        // the end. The cache has one spare entry for it.
        work->vertexPlueckerCache[poly->numEdges] = work->vertexPlueckerCache[0];

        for (int i = 0; i < work->numVertices; i++) {
            if (work->vertices[i].used) {
                TranslateTrmVertexThroughPolygon(work, poly, &work->vertices[i], i);
            }
        }
        for (int i = 1; i <= work->numEdges; i++) {
            if (work->edges[i].used) {
                TranslateTrmEdgeThroughPolygon(work, poly, &work->edges[i]);
            }
        }
        // This has to follow the edge tests. It stamps the polygon's edges with the check count,
        // by which TranslateTrmEdgeThroughPolygon would otherwise skip them.
        CM_ForEachNewPolygonVertex(work, poly, checkCount, [&](cm_vertex_s* v, int cache) {
            koVec3 endp = v->point - work->direction;
            for (int j = 0; j < work->numPolygons; j++) {
                if (work->polygons[j].used) {
                    TranslateVertexThroughTrmPolygon(work, &work->polygons[j], poly, v, endp,
                                                     work->vertexPlueckerCache[cache]);
                }
            }
        });
    }

    // After a hit the swept bounds shrink to the part still worth testing, so later polygons are
    // rejected sooner. On x, with start 0, a movement of 100, the leading face 16 ahead and a hit
    // at 0.25, they go from 15 to 117 down to 15 to 42. Contact gathering wants the other contacts
    // too and keeps the full bounds.
    if (work->trace.fraction < fraction && !work->getContacts) {
        const koVec3 p = work->start + work->trace.fraction * work->direction;
        for (int i = 0; i < 3; i++) {
            const float lo = work->start[i] < p[i] ? work->start[i] : p[i];
            const float hi = work->start[i] < p[i] ? p[i] : work->start[i];
            work->bounds[0][i] = lo + work->relativeBounds[0][i] - CM_BOUNDS_EPSILON;
            work->bounds[1][i] = hi + work->relativeBounds[1][i] + CM_BOUNDS_EPSILON;
        }
    }
    return work->trace.fraction == 0.0f;
}

// ---------------------------------------------------------------------------
// Translation

static void CM_ToWorld(contactInfo_t& c, bool modelRotated, const koVec3& modelOrigin,
                       const koMat3& modelAxis) {
    // Turns first and shifts afterwards, undoing the placement in reverse. The distance needs the
    // normal already turned: with normal (0, 0, 1), distance 8 and a model at height 100, it
    // becomes 108.
    if (modelRotated) {
        c.normal *= modelAxis;
        c.point *= modelAxis;
    }
    c.point += modelOrigin;
    c.distance += modelOrigin * c.normal;
}

// Moves everything into the space of the tested model, walks its tree once and brings the contact
// back to world space. A trace model without size takes a shorter route as a point. The work state
// is static and shared between calls, so one call has to end before another begins.
void koCollisionModelManagerLocal::Translation(trace_s* results, const koVec3& start, const koVec3& end,
                                               const koTraceModel* trm, const koMat3& trmAxis,
                                               int contentMask, koCollisionModel* model,
                                               const koVec3& modelOrigin, const koMat3& modelAxis) {
    static cm_traceWork_s tw;
    static bool warned = false;

    *results = trace_s();
    results->fraction = 0.0f;
    results->endPosition.Zero();
    results->endAxis.Zero();
    results->contact.point.Zero();
    results->contact.normal.Zero();

    koCollisionModelLocal* cmodel = ResolveModel(model, "Translation", warned);
    // With nothing to hit, the whole movement succeeds.
    if (cmodel == nullptr) {
        results->fraction = 1.0f;
        results->endPosition = end;
        results->endAxis = trmAxis;
        return;
    }
    // Without movement there is no direction to pick leading faces by, so the question becomes
    // whether the trace model is stuck where it stands.
    if (start == end) {
        ContentsTrm(results, start, trm, trmAxis, contentMask, cmodel, modelOrigin, modelAxis);
        return;
    }

    // Outdates the marks that earlier queries left on polygons, edges and vertices, and with them
    // their cached side bits.
    checkCount++;
    tw.isRotation = false;
    tw.isPositionTest = false;
    tw.isConvex = true;
    tw.stopNow = false;
    tw.trace.fraction = 1.0f;
    tw.trace.contact.type = CONTACT_NONE;
    tw.trace.contact.contents = 0;
    tw.trace.contact.callerId = 0;
    tw.trace.contact.materialType = nullptr;
    tw.contentMask = contentMask;
    // Whether contacts are gathered, and into which buffer, is set in the manager's members before
    // the call. The number found goes back there at the end.
    tw.getContacts = getContacts;
    tw.contacts = contacts;
    tw.maxContacts = maxContacts;
    tw.numContacts = 0;
    tw.model = cmodel;
    tw.start = start - modelOrigin;
    tw.end = end - modelOrigin;
    tw.direction = end - start;

    const bool modelRotated = CM_IsRotated(modelAxis);
    // For a pure rotation the transpose is the inverse, which is what turns world directions into
    // the model's space.
    const koMat3 invModelAxis = modelRotated ? modelAxis.Transpose() : modelAxis;

    // Only a trace model without size on all three axes counts as a point; one that is flat on a
    // single axis still takes the full route.
    if (trm == nullptr ||
        (trm->bounds[1][0] - trm->bounds[0][0] <= 0.0f && trm->bounds[1][1] - trm->bounds[0][1] <= 0.0f &&
         trm->bounds[1][2] - trm->bounds[0][2] <= 0.0f)) {
        if (modelRotated) {
            tw.start *= invModelAxis;
            tw.end *= invModelAxis;
            tw.direction *= invModelAxis;
        }
        for (int i = 0; i < 3; i++) {
            tw.bounds[0][i] = (tw.start[i] < tw.end[i] ? tw.start[i] : tw.end[i]) - CM_BOUNDS_EPSILON;
            tw.bounds[1][i] = (tw.start[i] < tw.end[i] ? tw.end[i] : tw.start[i]) + CM_BOUNDS_EPSILON;
        }
        tw.relativeBounds = koBounds(koVec3(0, 0, 0), koVec3(0, 0, 0));
        // The point gets an extent of 1, so that close to a splitting plane both children are
        // searched.
        tw.extents.Set(1.0f, 1.0f, 1.0f);
        SetupTranslationHeartPlanes(&tw);
        tw.maxHeartDist1 = 1.0f;
        tw.maxHeartDist2 = 1.0f;
        tw.isPointTrace = true;
        tw.numVertices = 1;
        tw.vertices[0].used = 1;
        tw.vertices[0].position = tw.start;
        tw.vertices[0].endPosition = tw.start + tw.direction;
        tw.vertices[0].movePluecker.FromRay(tw.start, tw.direction);
        tw.numEdges = 0;
        tw.numPolygons = 0;
        TraceThroughModel(&tw);

        *results = tw.trace;
        // Computed from the caller's own start and end, so nothing has to be converted back from
        // model space.
        results->endPosition = start + results->fraction * (end - start);
        results->endAxis = koMat3(1, 0, 0, 0, 1, 0, 0, 0, 1);
        if (results->fraction < 1.0f) {
            CM_ToWorld(results->contact, modelRotated, modelOrigin, modelAxis);
        }
        // Mends a fault: left in model space, the contacts of a point against
        // a placed or turned model were wrong in the world; they go back to
        // world space like those of a box.
        if (tw.getContacts) {
            for (int i = 0; i < tw.numContacts; i++) {
                CM_ToWorld(tw.contacts[i], modelRotated, modelOrigin, modelAxis);
            }
        }
        // Without a hit the contact's material is an earlier query's, which
        // may be gone by now: it is not looked at.
        results->contact.materialType =
            results->fraction < 1.0f ? CM_MaterialType(results->contact.material) : nullptr;
        numContacts = tw.numContacts;
        return;
    }

    // Movements longer than 4096 units are refused and leave the trace model at its start, with
    // fraction 0 and no contact material. Comparing squares saves the square root.
    if (tw.direction.LengthSqr() > 4096.0f * 4096.0f) {
        results->fraction = 0.0f;
        results->endPosition = start;
        results->endAxis = trmAxis;
        results->contact.point = start;
        results->contact.normal.Zero();
        results->contact.material = nullptr;
        results->contact.materialType = nullptr;
        if (koRenderWorld* rw = cm_sessionRenderWorld()) {
            rw->DebugArrow(colorRed, start, end, 1, 0);
        }
        common->Printf("koCollisionModelManagerLocal::Translation: huge translation\n");
        return;
    }

    tw.relativeBounds.Clear();
    tw.isPointTrace = false;
    PlaceTrm(&tw, trm, trmAxis, modelRotated, invModelAxis);
    // PlaceTrm turned start and end but not the direction, which is still in world space.
    if (modelRotated) {
        tw.direction *= invModelAxis;
    }

    for (int i = 0; i < tw.numPolygons; i++) {
        cm_trmPolygon_s& poly = tw.polygons[i];
        const float d = poly.plane.Normal() * tw.direction;
        // Only faces looking along the movement can strike first, and their edges and vertices are
        // flagged with them. A box moving along +x tests one face, 4 edges and 4 vertices. Faces
        // parallel to the movement matter only for a trace model that is not convex; PlaceTrm has
        // by now replaced tw.isConvex with its own flag.
        if (d > 0.0f || (d == 0.0f && !tw.isConvex)) {
            poly.used = 1;
            for (int j = 0; j < poly.numEdges; j++) {
                const int n = poly.edges[j] < 0 ? -poly.edges[j] : poly.edges[j];
                if (n < 1 || n > tw.numEdges) {
                    continue;
                }
                cm_trmEdge_s& edge = tw.edges[n];
                edge.used = 1;
                for (int k = 0; k < 2; k++) {
                    if (edge.vertexNums[k] >= 0 && edge.vertexNums[k] < tw.numVertices) {
                        tw.vertices[edge.vertexNums[k]].used = 1;
                    }
                }
            }
        }
    }
    for (int i = 0; i < tw.numVertices; i++) {
        cm_trmVertex_s& v = tw.vertices[i];
        if (!v.used) {
            continue;
        }
        tw.relativeBounds.AddPoint(v.position - tw.start);
        v.endPosition = v.position + tw.direction;
        v.movePluecker.FromRay(v.position, tw.direction);
    }
    for (int i = 1; i <= tw.numEdges; i++) {
        cm_trmEdge_s& edge = tw.edges[i];
        if (!edge.used) {
            continue;
        }
        edge.start = tw.vertices[edge.vertexNums[0]].position;
        edge.end = tw.vertices[edge.vertexNums[1]].position;
        edge.pluecker.FromLine(edge.start, edge.end);
        const koVec3 d = edge.start - edge.end;
        const koVec3& m = tw.direction;
        // How fast the edge's Pluecker coordinates change as it moves. It is the same for all
        // model edges, so it is worked out once here.
        edge.moveCross.Set(d.x * m.y - d.y * m.x, d.x * m.z - d.z * m.x, d.y * m.z - d.z * m.y);
        // The edge's number doubles as its bit in the side bits of model vertices.
        edge.sideBit = static_cast<unsigned short>(i);
    }
    for (int i = 0; i < tw.numPolygons; i++) {
        cm_trmPolygon_s& poly = tw.polygons[i];
        // The plane was only turned so far. Its distance follows from any of its corners, and the
        // first edge's start is filled in only for used edges, so this comes after the edge loop.
        if (poly.used && poly.numEdges > 0) {
            const int n = poly.edges[0] < 0 ? -poly.edges[0] : poly.edges[0];
            poly.plane.PassThrough(tw.edges[n].start);
        }
    }
    // The swept bounds cover the used vertices at both ends of the movement plus the epsilon. The
    // extents take the larger reach on each axis, because the tree walk widens its planes equally
    // on both sides.
    for (int i = 0; i < 3; i++) {
        const float lo = tw.start[i] < tw.end[i] ? tw.start[i] : tw.end[i];
        const float hi = tw.start[i] < tw.end[i] ? tw.end[i] : tw.start[i];
        tw.bounds[0][i] = lo + tw.relativeBounds[0][i] - CM_BOUNDS_EPSILON;
        tw.bounds[1][i] = hi + tw.relativeBounds[1][i] + CM_BOUNDS_EPSILON;
        const float a = std::fabs(tw.relativeBounds[0][i]);
        const float b = std::fabs(tw.relativeBounds[1][i]);
        tw.extents[i] = (a > b ? a : b) + CM_BOUNDS_EPSILON;
    }
    SetupTranslationHeartPlanes(&tw);
    tw.maxHeartDist1 = 0.0f;
    tw.maxHeartDist2 = 0.0f;
    // The reach is that of the used vertex furthest from each heart plane. A box of half width 16
    // moving along +x through its centre gets 16, and 17 with the epsilon.
    for (int i = 0; i < tw.numVertices; i++) {
        if (!tw.vertices[i].used) {
            continue;
        }
        const float d1 = std::fabs(tw.heartPlane1.SignedDistance(tw.vertices[i].position));
        const float d2 = std::fabs(tw.heartPlane2.SignedDistance(tw.vertices[i].position));
        tw.maxHeartDist1 = d1 > tw.maxHeartDist1 ? d1 : tw.maxHeartDist1;
        tw.maxHeartDist2 = d2 > tw.maxHeartDist2 ? d2 : tw.maxHeartDist2;
    }
    tw.maxHeartDist1 += CM_BOUNDS_EPSILON;
    tw.maxHeartDist2 += CM_BOUNDS_EPSILON;

    TraceThroughModel(&tw);

    // Here the answer is the contact list and its count; results keeps the values set at the top.
    if (tw.getContacts) {
        const bool moved = modelOrigin.x != 0.0f || modelOrigin.y != 0.0f || modelOrigin.z != 0.0f;
        for (int i = 0; i < tw.numContacts; i++) {
            if (modelRotated) {
                tw.contacts[i].normal *= modelAxis;
                tw.contacts[i].point *= modelAxis;
            }
            if (moved) {
                tw.contacts[i].point += modelOrigin;
                tw.contacts[i].distance += modelOrigin * tw.contacts[i].normal;
            }
        }
        numContacts = tw.numContacts;
        return;
    }

    *results = tw.trace;
    results->endPosition = start + results->fraction * (end - start);
    results->endAxis = trmAxis;
    if (results->fraction < 1.0f) {
        // The hit is so close that the step is lost in rounding. Fraction 0 then agrees with an
        // end position that did not change.
        if (results->fraction > 0.0f && results->endPosition == start) {
            results->fraction = 0.0f;
        }
        CM_ToWorld(results->contact, modelRotated, modelOrigin, modelAxis);
    }
    results->contact.materialType =
        results->fraction < 1.0f ? CM_MaterialType(results->contact.material) : nullptr;
}
