// Position tests: what a point or a placed trace model overlaps, and the
// contacts a short move would make.

#include <cmath>

#include "collision/CollisionTraceWork.h"
#include "framework/Common.h"
#include "library/math/Math.h"

// Finds what contents a point or a resting trace model overlaps, and gathers the contacts of a
// short move. Point queries walk the node tree to one leaf and try its brushes. A larger trace
// model is set up in a cm_traceWork_s with equal start and end and sent through TraceThroughModel;
// the brush and polygon tests write an overlap into that record's trace. They stamp model elements
// with the manager's checkCount to skip repeats, so the count must be raised before a query.
// Contacts instead sets gathering state on the manager and runs Translation.
static bool CM_IsPoint(const koTraceModel* trm) {
    // All three axes must lack thickness: a flat 32 x 32 x 0 model is still treated as a trace
    // model, not as a point.
    return trm == nullptr ||
           (trm->bounds[1][0] - trm->bounds[0][0] <= 0.0f && trm->bounds[1][1] - trm->bounds[0][1] <= 0.0f &&
            trm->bounds[1][2] - trm->bounds[0][2] <= 0.0f);
}

// Walks down without recursion until planeType is -1, which marks a leaf; otherwise planeType is
// the axis to compare. A point exactly on the split goes to children[1]. The model must have a
// root node, which PointContents checks first.
cm_node_s* koCollisionModelManagerLocal::PointNode(const koVec3& p, koCollisionModelLocal* model) {
    cm_node_s* node = model->node;
    while (node->planeType != -1) {
        node = p[node->planeType] > node->planeDist ? node->children[0] : node->children[1];
    }
    return node;
}

// Returns the contents of the first brush in the leaf that holds the point, not the union of
// overlapping brushes, so the order of the brush list matters. Zero means no brush held it, or
// there was no model or tree to search.
int koCollisionModelManagerLocal::PointContents(const koVec3 p, koCollisionModel* model) {
    static bool warned = false;
    koCollisionModelLocal* cmodel = ResolveModel(model, "PointContents", warned);
    if (cmodel == nullptr || cmodel->node == nullptr) {
        return 0;
    }
    const cm_node_s* node = PointNode(p, cmodel);
    for (const cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
        const cm_brush_s* b = bref->b;
        if (!b->bounds.ContainsPoint(p)) {
            continue;
        }
        int i;
        for (i = 0; i < b->numPlanes; i++) {
            // Brush planes face outward, so the point is inside while its distances are negative.
            // A distance of 0 ends the loop too: a point lying on a face is outside.
            if (b->planes[i].SignedDistance(p) >= 0.0f) {
                break;
            }
        }
        if (i >= b->numPlanes) {
            return b->contents;
        }
    }
    return 0;
}

// Brings the point into model space and leaves the rest to PointContents. The origin must come off
// before the turn, because the axis rotates about the model's own origin; the transpose undoes a
// pure rotation.
int koCollisionModelManagerLocal::TransformedPointContents(const koVec3& p, koCollisionModel* model,
                                                           const koVec3& origin, const koMat3& modelAxis) {
    koVec3 q = p - origin;
    if (CM_IsRotated(modelAxis)) {
        q *= modelAxis.Transpose();
    }
    return PointContents(q, model);
}

// Reports whether a trace model vertex lies strictly inside the brush, and fills the contact from
// the brush face nearest to that vertex. Overlaps with no such vertex, such as an edge passing
// through, are left to the polygon test.
bool koCollisionModelManagerLocal::TestTrmVertsInBrush(cm_traceWork_s* work, cm_brush_s* b) {
    if (b->checkCount == checkCount) {
        return false;
    }
    // Stamped before the mask and bounds checks, so a rejected brush is not examined again when
    // another reference leads to it. A repeat returns false even if the first visit was a hit, as
    // that hit is already in the trace.
    b->checkCount = checkCount;
    if (!(b->contents & work->contentMask)) {
        return false;
    }
    if (!b->bounds.IntersectsBounds(work->bounds)) {
        return false;
    }
    const int numVerts = work->isPointTrace ? 1 : work->numVertices;
    for (int j = 0; j < numVerts; j++) {
        const koVec3& p = work->vertices[j].position;
        int bestPlane = -1;
        float bestDist = -koMath::INFINITY;
        int i;
        for (i = 0; i < b->numPlanes; i++) {
            const float d = b->planes[i].SignedDistance(p);
            if (d >= 0.0f) {
                break;
            }
            // Inside distances are negative, so the largest one belongs to the closest face: of
            // -10, -2 and -7, the plane at -2 is kept.
            if (d > bestDist) {
                bestDist = d;
                bestPlane = i;
            }
        }
        if (i < b->numPlanes) {
            continue;
        }
        work->trace.fraction = 0.0f;
        contactInfo_t& c = work->trace.contact;
        c.type = CONTACT_TRM_VERTEX;
        // A brush without planes holds every point; it has no face to report.
        if (bestPlane >= 0) {
            c.normal = b->planes[bestPlane].Normal();
            c.distance = b->planes[bestPlane].Dist();
        } else {
            c.normal.Zero();
            c.distance = 0.0f;
        }
        c.contents = b->contents;
        c.material = b->material;
        c.point = p;
        c.modelFeature = 0;
        c.trmFeature = j;
        return true;
    }
    return false;
}

// Looks for an overlap in three ways and stops at the first: a polygon corner inside the trace
// model, a trace model edge through the polygon, then a polygon edge through a trace model face. A
// hit sets the fraction to 0 and fills the contact.
bool koCollisionModelManagerLocal::TestTrmInPolygon(cm_traceWork_s* work, cm_polygon_s* p) {
    if (p->checkCount == checkCount) {
        return false;
    }
    p->checkCount = checkCount;
    if (!(p->contents & work->contentMask)) {
        return false;
    }
    if (!p->bounds.IntersectsBounds(work->bounds)) {
        return false;
    }
    // Edge data is cached by position within the polygon, so one with more than CM_CACHE_EDGES
    // edges is not tested and counts as no hit.
    if (p->numEdges > CM_CACHE_EDGES) {
        return false;
    }
    switch (work->bounds.PlaneSide(p->plane, 0.1f)) {
        case 0:
            // Being wholly in front of one face of a convex model rules out overlap with the whole
            // model, so the search can stop. The true returned here does not mean a hit: the
            // contact is left as it was, and ContentsTrm goes by its contents.
            if (work->model->isConvex) {
                work->stopNow = true;
                return true;
            }
            return false;
        case 1:
            return false;
        default:
            break;
    }
    koCollisionModelLocal* model = work->model;
    contactInfo_t& c = work->trace.contact;

    // Being behind all the face planes proves a point is inside only when the trace model is
    // convex.
    if (work->isConvex) {
        for (int i = 0; i < p->numEdges; i++) {
            const int edgeNum = p->edges[i];
            // A polygon stores an edge as a signed number: the size selects the edge and a
            // negative sign means the polygon runs along it backwards.
            cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
            if (e->checkCount == checkCount) {
                continue;
            }
            for (int k = 0; k < 2; k++) {
                cm_vertex_s* v = &model->vertices[e->vertexNums[k]];
                if (v->checkCount == checkCount) {
                    continue;
                }
                int bestPlane = -1;
                float bestDist = -koMath::INFINITY;
                int j;
                for (j = 0; j < work->numPolygons; j++) {
                    const float d = work->polygons[j].plane.SignedDistance(v->point);
                    if (d >= 0.0f) {
                        break;
                    }
                    if (d > bestDist) {
                        bestDist = d;
                        bestPlane = j;
                    }
                }
                // Stopping early means the vertex is on or outside some face. No bestPlane means
                // the trace model has no faces, so there is no plane to report.
                if (j < work->numPolygons || bestPlane < 0) {
                    continue;
                }
                work->trace.fraction = 0.0f;
                c.type = CONTACT_MODEL_VERTEX;
                // The face normal points out of the trace model, while the contact needs the
                // model's side. Negating normal and distance together keeps the same plane:
                // (1,0,0) at 16 becomes (-1,0,0) at -16.
                c.normal = -work->polygons[bestPlane].plane.Normal();
                c.distance = -work->polygons[bestPlane].plane.Dist();
                c.contents = p->contents;
                c.material = p->material;
                c.point = v->point;
                c.modelFeature = e->vertexNums[k];
                c.trmFeature = 0;
                return true;
            }
        }
    }

    // Must follow the corner test: the callback stamps vertices, and the loop above skips stamped
    // ones. It must also precede both crossing tests, which read edgePlueckerCache by the edge's
    // position in this polygon.
    CM_CachePolygonEdges(work, p, checkCount, [this](int, cm_vertex_s* v) { v->checkCount = checkCount; });

    int sides[TRM_MAX_VERTS];
    for (int k = 0; k < work->numVertices; k++) {
        // A vertex on the plane counts as in front, so an edge with end distances 0 and 5 does not
        // cross, while one with 0 and -5 does.
        sides[k] = p->plane.SignedDistance(work->vertices[k].position) >= 0.0f ? 1 : -1;
    }
    // Trace model edges are numbered from 1, because edge numbers carry their direction in the
    // sign and 0 has none.
    for (int i = 1; i <= work->numEdges; i++) {
        const cm_trmEdge_s& te = work->edges[i];
        const int s0 = sides[te.vertexNums[0]];
        const int s1 = sides[te.vertexNums[1]];
        if (s0 == s1) {
            continue;
        }
        // Records the crossing direction, 1 for back to front. The line passes through the polygon
        // when it runs by all the polygon's edges on the same side, and flip says which side that
        // must be.
        const int flip = s0 == -1 ? 1 : 0;
        const uint64_t bit = uint64_t(1) << i;
        int j;
        for (j = 0; j < p->numEdges; j++) {
            const int edgeNum = p->edges[j];
            cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
            // The side of this model edge relative to trace model edge i is kept as bit i on the
            // model edge, so neighbouring polygons and the last loop can reuse it. The shift
            // requires edge numbers below 64.
            if (!(e->sideBitsValid & bit)) {
                e->sideBitsValid |= bit;
                const uint64_t sign =
                    static_cast<uint64_t>(CM_FloatSign(te.pluecker * work->edgePlueckerCache[j]));
                e->sideBits = (e->sideBits & ~bit) | (sign << i);
            }
            // The stored bit refers to the edge's own direction; the XOR adapts it to the
            // polygon's. With an edge sign of 1, a stored 1 gives 1 ^ 1 = 0, which agrees with
            // flip 0.
            if ((static_cast<int>((e->sideBits >> i) & 1) ^ CM_EdgeSign(edgeNum)) != flip) {
                break;
            }
        }
        if (j < p->numEdges) {
            continue;
        }
        work->trace.fraction = 0.0f;
        c.type = CONTACT_EDGE;
        c.normal = p->plane.Normal();
        c.distance = p->plane.Dist();
        c.contents = p->contents;
        c.material = p->material;
        // Picks the end behind the polygon: with flip 1 that is the first vertex, otherwise the
        // second.
        c.point = work->vertices[te.vertexNums[flip ? 0 : 1]].position;
        c.modelFeature = p->token;
        c.trmFeature = i;
        return true;
    }

    for (int i = 0; i < p->numEdges; i++) {
        const int edgeNum = p->edges[i];
        cm_edge_s* e = &model->edges[edgeNum < 0 ? -edgeNum : edgeNum];
        // A stamped edge was already tried against the trace model's faces for an earlier polygon
        // without a hit.
        if (e->checkCount == checkCount) {
            continue;
        }
        e->checkCount = checkCount;
        cm_vertex_s* va = &model->vertices[e->vertexNums[0]];
        cm_vertex_s* vb = &model->vertices[e->vertexNums[1]];
        for (int j = 0; j < work->numPolygons; j++) {
            const cm_trmPolygon_s& tp = work->polygons[j];
            const uint64_t pbit = uint64_t(1) << j;
            cm_vertex_s* vs[2] = {va, vb};
            for (cm_vertex_s* v : vs) {
                // Bit j says whether the vertex is behind face j. It is kept on the vertex because
                // several edges meet there and would otherwise repeat the plane test.
                if (!(v->sideBitsValid & pbit)) {
                    v->sideBitsValid |= pbit;
                    const uint64_t behind = tp.plane.SignedDistance(v->point) < 0.0f ? 1 : 0;
                    v->sideBits = (v->sideBits & ~pbit) | (behind << j);
                }
            }
            const int flip = static_cast<int>((va->sideBits >> j) & 1);
            if (flip == static_cast<int>((vb->sideBits >> j) & 1)) {
                continue;
            }
            int k;
            for (k = 0; k < tp.numEdges; k++) {
                const int n = tp.edges[k] < 0 ? -tp.edges[k] : tp.edges[k];
                const uint64_t bit = uint64_t(1) << n;
                if (!(e->sideBitsValid & bit)) {
                    e->sideBitsValid |= bit;
                    const uint64_t sign = static_cast<uint64_t>(
                        CM_FloatSign(work->edges[n].pluecker * work->edgePlueckerCache[i]));
                    e->sideBits = (e->sideBits & ~bit) | (sign << n);
                }
                if ((static_cast<int>((e->sideBits >> n) & 1) ^ CM_EdgeSign(tp.edges[k])) != flip) {
                    break;
                }
            }
            if (k < tp.numEdges) {
                continue;
            }
            work->trace.fraction = 0.0f;
            c.type = CONTACT_EDGE;
            c.normal = -tp.plane.Normal();
            c.distance = -tp.plane.Dist();
            c.contents = p->contents;
            c.material = p->material;
            c.point = flip ? va->point : vb->point;
            // Here the features are the signed model edge and the trace model face, whereas the
            // loop above stores the polygon token and the trace model edge under the same contact
            // type.
            c.modelFeature = edgeNum;
            c.trmFeature = j;
            return true;
        }
    }
    return false;
}

// Runs a trace of no length and reports it as a trace: the return value is the contents met or 0,
// and the fraction is 0 or 1 with nothing between.
int koCollisionModelManagerLocal::ContentsTrm(trace_s* results, const koVec3& start, const koTraceModel* trm,
                                              const koMat3& trmAxis, int contentMask, koCollisionModel* model,
                                              const koVec3& modelOrigin, const koMat3& modelAxis) {
    static bool warned = false;
    koCollisionModelLocal* cmodel = ResolveModel(model, "ContentsTrm", warned);
    if (cmodel == nullptr) {
        results->fraction = 1.0f;
        results->endPosition = start;
        results->endAxis = trmAxis;
        results->contact.type = CONTACT_NONE;
        results->contact.contents = 0;
        results->contact.material = nullptr;
        results->contact.materialType = nullptr;
        return 0;
    }
    if (CM_IsPoint(trm)) {
        const int c = TransformedPointContents(start, cmodel, modelOrigin, modelAxis);
        results->contact.contents = c;
        results->fraction = c != 0 ? 0.0f : 1.0f;
        results->endPosition = start;
        results->endAxis = trmAxis;
        return c;
    }

    cm_traceWork_s tw;
    // Makes the stamps of earlier queries stale. Without it, brushes and polygons met last time
    // would be skipped as already tested.
    checkCount++;
    tw.trace.fraction = 1.0f;
    tw.trace.contact.type = CONTACT_NONE;
    tw.trace.contact.contents = 0;
    tw.trace.contact.material = nullptr;
    tw.trace.contact.materialType = nullptr;
    tw.contentMask = contentMask;
    tw.isRotation = false;
    tw.isPointTrace = false;
    tw.isPositionTest = true;
    tw.isConvex = true;
    tw.stopNow = false;
    tw.getContacts = false;
    tw.numContacts = 0;
    tw.model = cmodel;
    tw.start = start - modelOrigin;
    tw.end = tw.start;

    const bool modelRotated = CM_IsRotated(modelAxis);
    const koMat3 invModelAxis = modelRotated ? modelAxis.Transpose() : modelAxis;
    PlaceTrm(&tw, trm, trmAxis, modelRotated, invModelAxis);
    tw.relativeBounds.Clear();
    for (int i = 0; i < tw.numVertices; i++) {
        tw.relativeBounds.AddPoint(tw.vertices[i].position - tw.start);
    }
    for (int i = 1; i <= tw.numEdges; i++) {
        cm_trmEdge_s& edge = tw.edges[i];
        edge.start = tw.vertices[edge.vertexNums[0]].position;
        edge.end = tw.vertices[edge.vertexNums[1]].position;
        edge.pluecker.FromLine(edge.start, edge.end);
    }
    for (int i = 0; i < tw.numPolygons; i++) {
        cm_trmPolygon_s& poly = tw.polygons[i];
        if (poly.numEdges > 0) {
            const int n = poly.edges[0] < 0 ? -poly.edges[0] : poly.edges[0];
            // One placed corner is enough to set the plane's distance again after the move. It
            // reads edge starts, so the edge loop has to run first.
            poly.plane.PassThrough(tw.edges[n].start);
        }
    }
    for (int i = 0; i < 3; i++) {
        tw.bounds[0][i] = tw.start[i] + tw.relativeBounds[0][i] - CM_BOUNDS_EPSILON;
        tw.bounds[1][i] = tw.start[i] + tw.relativeBounds[1][i] + CM_BOUNDS_EPSILON;
        const float a = std::fabs(tw.relativeBounds[0][i]);
        const float b = std::fabs(tw.relativeBounds[1][i]);
        // Takes the larger reach on either side of the start, not half the size: a model from 0 to
        // 64 gives 64 plus the epsilon.
        tw.extents[i] = (a > b ? a : b) + CM_BOUNDS_EPSILON;
    }

    TraceThroughModel(&tw);

    *results = tw.trace;
    // The fraction is derived from the contents because the search may stop early without having
    // found an overlap.
    results->fraction = results->contact.contents != 0 ? 0.0f : 1.0f;
    results->endPosition = start;
    results->endAxis = trmAxis;
    return results->contact.contents;
}

// Keeps the return value of ContentsTrm and drops the trace. Resolving the model here as well
// passes this method's own name and warning flag.
int koCollisionModelManagerLocal::Contents(const koVec3& start, const koTraceModel* trm,
                                           const koMat3& trmAxis, int contentMask, koCollisionModel* model,
                                           const koVec3& modelOrigin, const koMat3& modelAxis) {
    static bool warned = false;
    koCollisionModelLocal* cmodel = ResolveModel(model, "Contents", warned);
    if (cmodel == nullptr) {
        return 0;
    }
    trace_s results;
    return ContentsTrm(&results, start, trm, trmAxis, contentMask, cmodel, modelOrigin, modelAxis);
}

// Collects contacts by switching the manager into gathering mode around an ordinary Translation.
// The caller's array must have room for maxContactList entries; the return value is the number
// stored in numContacts.
int koCollisionModelManagerLocal::Contacts(contactInfo_t* contactList, int maxContactList,
                                           const koVec3& start, const koVec6& dir, float depth,
                                           const koTraceModel* trm, const koMat3& trmAxis, int contentMask,
                                           koCollisionModel* model, const koVec3& modelOrigin,
                                           const koMat3& modelAxis) {
    static bool warned = false;
    koCollisionModelLocal* cmodel = ResolveModel(model, "Contacts", warned);
    if (cmodel == nullptr) {
        return 0;
    }
    getContacts = true;
    contacts = contactList;
    maxContacts = maxContactList;
    numContacts = 0;
    // The first three components of dir give the move and the other three are not used: direction
    // (0,0,-1) with depth 0.25 ends 0.25 below the start.
    const koVec3 end = start + koVec3(dir[0], dir[1], dir[2]) * depth;
    trace_s results;
    Translation(&results, start, end, trm, trmAxis, contentMask, cmodel, modelOrigin, modelAxis);
    // The mode lives on the manager, so leaving it set would make the next plain Translation
    // gather contacts as well.
    getContacts = false;
    maxContacts = 0;
    return numContacts;
}
