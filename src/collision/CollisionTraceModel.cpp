// Conversion between trace models and collision models: a trace model loaded
// into the one reusable trace-model model, and small collision models turned
// into trace models.

#include "collision/CollisionModelLocal.h"
#include "framework/Common.h"
#include "library/geometry/TraceModel.h"

// Refills the one model kept in slot CM_MAX_MODELS instead of allocating, so the returned model
// lasts only until the next call overwrites it. Both names are ignored. Null comes back while that
// slot has not been set up, and a null material is replaced by trmMaterial.
koCollisionModel* koCollisionModelManagerLocal::ModelFromTrm(const char*, const char*,
                                                             const koTraceModel& trm,
                                                             const koMaterial* material) {
    if (models == nullptr || models[CM_MAX_MODELS] == nullptr) {
        return nullptr;
    }
    koCollisionModelLocal* model = models[CM_MAX_MODELS];
    if (material == nullptr) {
        material = trmMaterial;
    }
    // Unlinks what the previous call loaded before the early return below, so an invalid or
    // polygonless trace model gives a node with nothing to hit.
    model->node->polygons = nullptr;
    model->node->brushes = nullptr;
    if (trm.shape == TRMSHAPE_INVALID || trm.numPolys == 0) {
        return model;
    }
    // The trace model is a record the caller fills; never index past the
    // fixed arrays whatever its counts say.
    const int numVerts = trm.numVerts < 0 ? 0 : (trm.numVerts > TRM_MAX_VERTS ? TRM_MAX_VERTS : trm.numVerts);
    const int numEdges = trm.numEdges < 0 ? 0 : (trm.numEdges > TRM_MAX_EDGES ? TRM_MAX_EDGES : trm.numEdges);
    const int numPolys = trm.numPolys > TRM_MAX_POLYS ? TRM_MAX_POLYS : trm.numPolys;

    model->numVertices = numVerts;
    for (int i = 0; i < numVerts; i++) {
        model->vertices[i].point = trm.verts[i];
        model->vertices[i].sideBitsValid = 0;
    }
    model->numEdges = numEdges;
    // Edges are numbered from 1 because polygons name them by signed number, the sign giving the
    // direction in which the edge is walked; 0 could not carry a sign.
    for (int i = 1; i <= numEdges; i++) {
        cm_edge_s& e = model->edges[i];
        e.vertexNums[0] = trm.edges[i].vertexNum[0];
        e.vertexNums[1] = trm.edges[i].vertexNum[1];
        e.normal = trm.edges[i].normal;
        e.isInternal = 0;
        // Side bits cached for the shape that used this slot before say nothing about the new one.
        e.sideBitsValid = 0;
    }
    model->numPolygons = numPolys;
    for (int i = 0; i < numPolys; i++) {
        const trmPolygon_t& tp = trm.polys[i];
        cm_polygon_s* poly = trmPolygons[i]->p;
        const int n =
            tp.numEdges < 0 ? 0 : (tp.numEdges > TRM_MAX_POLYEDGES ? TRM_MAX_POLYEDGES : tp.numEdges);
        poly->numEdges = n;
        for (int j = 0; j < n; j++) {
            poly->edges[j] = tp.edges[j];
        }
        poly->plane.SetNormal(tp.normal);
        poly->plane.SetDist(tp.distance);
        poly->bounds = tp.bounds;
        poly->material = material;
        // Pushing to the front makes the list run from the last polygon to the first. The
        // references and polygons themselves are reused storage, only relinked here.
        trmPolygons[i]->next = model->node->polygons;
        model->node->polygons = trmPolygons[i];
    }
    // Only a convex shape is the space behind all its face planes, so only then can a brush with
    // one plane per polygon describe its volume.
    if (trm.isConvex) {
        cm_brush_s* brush = trmBrushes[0]->b;
        brush->numPlanes = numPolys;
        for (int i = 0; i < numPolys; i++) {
            brush->planes[i] = trmPolygons[i]->p->plane;
        }
        brush->bounds = trm.bounds;
        trmBrushes[0]->next = nullptr;
        model->node->brushes = trmBrushes[0];
    }
    model->bounds = trm.bounds;
    model->isConvex = trm.isConvex;
    return model;
}

// Copies the polygons at and below the node, recursing into children[1] and looping on into
// children[0] until a leaf, marked by planeType -1. A polygon may be linked from several nodes,
// and the check count, raised by the caller beforehand, keeps it from being copied twice. The
// first polygon that does not fit ends the walk with false.
bool koCollisionModelManagerLocal::TrmFromModel_r(koTraceModel& trm, cm_node_s* node) {
    while (true) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            if (p->checkCount == checkCount) {
                continue;
            }
            p->checkCount = checkCount;
            // A polygon of more edges than a trace polygon holds cannot be
            // copied; the caller then falls back to the bounds.
            if (trm.numPolys >= TRM_MAX_POLYS || p->numEdges > TRM_MAX_POLYEDGES) {
                return false;
            }
            trmPolygon_t& tp = trm.polys[trm.numPolys];
            tp.bounds = p->bounds;
            tp.normal = p->plane.Normal();
            tp.distance = p->plane.Dist();
            tp.numEdges = p->numEdges;
            for (int i = 0; i < p->numEdges; i++) {
                tp.edges[i] = p->edges[i];
            }
            trm.numPolys++;
        }
        if (node->planeType == -1) {
            return true;
        }
        if (!TrmFromModel_r(trm, node->children[1])) {
            return false;
        }
        node = node->children[0];
    }
}

// Replaces the trace model by a box around the model's bounds. Inverted bounds, as left by
// clearing them, enclose nothing, so then it fails.
bool koCollisionModelManagerLocal::TrmBoundsFallback(const koCollisionModelLocal* model, koTraceModel& trm) {
    koBounds bounds = model->bounds;
    if (bounds[0].x > bounds[1].x) {
        return false;
    }
    // A single point would give a box without volume, so it is widened: a point at 5 becomes 4 to
    // 6 on that axis.
    if (bounds[0] == bounds[1]) {
        bounds.ExpandSelf(1.0f);
    }
    common->Warning("koCollisionModelManagerLocal::TrmFromModel: using bounds fallback for model %s",
                    model->name.c_str());
    trm.SetupBox(bounds);
    return true;
}

// Each failed check ends in the bounds fallback, so true can mean an exact copy or merely a box.
// False is left for a model whose bounds are inverted.
bool koCollisionModelManagerLocal::TrmFromModel(const koCollisionModelLocal* model, koTraceModel& trm) {
    if (model->numVertices > TRM_MAX_VERTS) {
        common->Printf("koCollisionModelManagerLocal::TrmFromModel: model %s has too many vertices.\n",
                       model->name.c_str());
        PrintModelInfo(model);
        return TrmBoundsFallback(model, trm);
    }
    // The model's count is taken to include the unused edge 0, hence the + 1 here and the - 1 when
    // the count is copied below.
    if (model->numEdges > TRM_MAX_EDGES + 1) {
        common->Printf("koCollisionModelManagerLocal::TrmFromModel: model %s has too many edges.\n",
                       model->name.c_str());
        PrintModelInfo(model);
        return TrmBoundsFallback(model, trm);
    }

    trm.shape = TRMSHAPE_CUSTOM;
    trm.numVerts = 0;
    trm.numEdges = 1;
    trm.numPolys = 0;
    trm.bounds.Clear();

    // Without a new check count, polygons stamped by an earlier query would be skipped as already
    // copied.
    checkCount++;
    if (model->node == nullptr || !TrmFromModel_r(trm, model->node)) {
        common->Printf("koCollisionModelManagerLocal::TrmFromModel: model %s has too many polygons.\n",
                       model->name.c_str());
        PrintModelInfo(model);
        return TrmBoundsFallback(model, trm);
    }

    // Vertices are copied whole and in order, used or not, so the vertex numbers in the edges stay
    // right without remapping.
    for (int i = 0; i < model->numVertices; i++) {
        trm.verts[i] = model->vertices[i].point;
        trm.bounds.AddPoint(trm.verts[i]);
    }
    trm.numVerts = model->numVertices;

    for (int i = 0; i < model->numEdges; i++) {
        trm.edges[i].vertexNum[0] = model->edges[i].vertexNums[0];
        trm.edges[i].vertexNum[1] = model->edges[i].vertexNums[1];
    }
    trm.numEdges = model->numEdges - 1;

    // Every edge must be shared by exactly two polygons, else the model does
    // not enclose a volume. Edge numbers beyond the count are dangling too.
    int edgeUses[TRM_MAX_EDGES + 1] = {};
    bool dangling = false;
    for (int i = 0; i < trm.numPolys; i++) {
        for (int j = 0; j < trm.polys[i].numEdges; j++) {
            int num = trm.polys[i].edges[j];
            num = num < 0 ? -num : num;
            if (num < 1 || num > trm.numEdges) {
                dangling = true;
                continue;
            }
            // A closed cube has 6 faces of 4 edges, 24 uses over 12 edges, so each edge ends at 2.
            // A missing face would leave its four edges at 1.
            edgeUses[num]++;
        }
    }
    for (int i = 1; i <= trm.numEdges; i++) {
        if (edgeUses[i] != 2) {
            dangling = true;
        }
    }
    if (dangling) {
        common->Printf(
            "koCollisionModelManagerLocal::TrmFromModel: model %s has dangling edges, the model has to be an "
            "enclosed hull.\n",
            model->name.c_str());
        PrintModelInfo(model);
        return TrmBoundsFallback(model, trm);
    }

    // Convex means that no vertex lies more than 0.01 in front of any polygon's plane; the margin
    // absorbs rounding. The first vertex beyond it ends both loops.
    trm.isConvex = true;
    for (int i = 0; i < trm.numPolys && trm.isConvex; i++) {
        for (int j = 0; j < trm.numVerts; j++) {
            if (trm.polys[i].normal * trm.verts[j] - trm.polys[i].distance > 0.01f) {
                trm.isConvex = false;
                break;
            }
        }
    }

    trm.centre = trm.bounds.GetCenter();
    // Edge normals are worked out from the polygons and edges, so both must be complete by now.
    trm.GenerateEdgeNormals();
    return true;
}

// A model that cannot be loaded gives false without a box, since there are no bounds to fall back
// on.
bool koCollisionModelManagerLocal::TrmFromModel(const char* mapName, const char* modelName,
                                                koTraceModel& trm) {
    koCollisionModel* model = LoadModel(mapName, modelName, false);
    if (model == nullptr) {
        common->Printf("koCollisionModelManagerLocal::TrmFromModel: model %s not found.\n", modelName);
        return false;
    }
    return TrmFromModel(static_cast<koCollisionModelLocal*>(model), trm);
}
