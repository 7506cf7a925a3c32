// The axial tree: split planes taken from record bounds, the most central
// one on the longest axis, records pushed down to the nodes they reach.
#include <cmath>

#include "collision/CollisionModelLocal.h"

namespace {

// An unforced axis shorter than this is not split. The axes are tried longest first, so the first
// one too short ends the search.
constexpr float MIN_NODE_SIZE = 64.0f;
constexpr int MAX_NODE_POLYGONS = 128;
constexpr float SPLITTER_EPSILON = 32.0f;

struct cm_splitter_s {
    int axis;
    float dist;
};

// Visits the bounds of the records on the node and on its ancestors, since a record kept higher up
// straddles the planes below it and so reaches into this node too. All brushes come before the
// polygons; FindSplitter keeps the first of equally central planes, so this order decides ties.
template <typename Visit>
void ForEachRecordBounds(const cm_node_s* node, Visit visit) {
    for (const cm_node_s* n = node; n != nullptr; n = n->parent) {
        for (const cm_brushRef_s* bref = n->brushes; bref != nullptr; bref = bref->next) {
            if (bref->b != nullptr) {
                visit(bref->b->bounds);
            }
        }
    }
    for (const cm_node_s* n = node; n != nullptr; n = n->parent) {
        for (const cm_polygonRef_s* pref = n->polygons; pref != nullptr; pref = pref->next) {
            if (pref->p != nullptr) {
                visit(pref->p->bounds);
            }
        }
    }
}

// Picks the most central plane on the longest axis that has a usable one. On false the splitter
// may hold a rejected plane or nothing at all, so the caller must not read it.
bool FindSplitter(const cm_node_s* node, const koBounds& bounds, cm_splitter_s& splitter) {
    float size[3];
    int axis[3];
    for (int i = 0; i < 3; i++) {
        size[i] = bounds[1][i] - bounds[0][i];
        axis[i] = i;
    }
    // Largest first; an axis passes another only when strictly larger, so
    // equal sizes keep the order x, y, z.
    for (int i = 1; i < 3; i++) {
        // Sizes 10, 30, 20 give the order y, z, x.
        const int a = axis[i];
        int j = i;
        for (; j > 0 && size[a] > size[axis[j - 1]]; j--) {
            axis[j] = axis[j - 1];
        }
        axis[j] = a;
    }
    bool forceSplit = false;
    if (size[axis[0]] < MIN_NODE_SIZE) {
        int numPolygons = 0;
        for (const cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            numPolygons++;
        }
        forceSplit = numPolygons > MAX_NODE_POLYGONS;
    }
    for (int i = 0; i < 3; i++) {
        const int type = axis[i];
        float bestt = size[type];
        if (!forceSplit && bestt < MIN_NODE_SIZE) {
            break;
        }
        bool found = false;
        ForEachRecordBounds(node, [&](const koBounds& b) {
            for (int k = 0; k < 2; k++) {
                const float dist = b[k][type];
                if (dist > bounds[0][type] && dist < bounds[1][type]) {
                    // Twice the distance off centre: in a node from 0 to 100 a plane at 40 gives
                    // |60 - 40| = 20, one at 50 gives 0. Planes on or outside the sides never get
                    // here, as they would leave a child without extent.
                    const float t = std::fabs((bounds[1][type] - dist) - (dist - bounds[0][type]));
                    if (t < bestt) {
                        bestt = t;
                        splitter.axis = type;
                        splitter.dist = dist;
                        found = true;
                    }
                }
            }
        });
        if (found && bestt < size[type]) {
            if (forceSplit) {
                return true;
            }
            // From 0 to 100 a best plane at 40 passes, lying between 32 and 68; one at 30 fails
            // and the next axis is tried.
            if (splitter.dist < bounds[1][type] - SPLITTER_EPSILON &&
                splitter.dist > bounds[0][type] + SPLITTER_EPSILON) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// True when the bounds straddle every plane from this node down, so the record would reach every
// leaf and can stay here once instead. Touching a plane counts as lying on one side of it. A leaf,
// planeType -1, gives true, which ends the walk.
bool CM_R_InsideAllChildren(cm_node_s* node, const koBounds& bounds) {
    while (node->planeType != -1) {
        if (bounds[0][node->planeType] >= node->planeDist) {
            return false;
        }
        if (bounds[1][node->planeType] <= node->planeDist) {
            return false;
        }
        if (!CM_R_InsideAllChildren(node->children[0], bounds)) {
            return false;
        }
        node = node->children[1];
    }
    return true;
}

// Splits the node, moves records down, then does the same for both children. The bounds are the
// node's region as cut by the planes above it, not the extent of its own records.
cm_node_s* koCollisionModelManagerLocal::R_CreateAxialBSPTree(koCollisionModelLocal* model, cm_node_s* node,
                                                              const koBounds& bounds) {
    cm_splitter_s splitter;
    if (!FindSplitter(node, bounds, splitter)) {
        node->planeType = -1;
        return node;
    }
    cm_node_s* frontNode = AllocNode(model, 256);
    frontNode->parent = node;
    // The children must be leaves before the node gets its plane, because CM_R_InsideAllChildren
    // reads their planeType to know where to stop.
    frontNode->planeType = -1;
    cm_node_s* backNode = AllocNode(model, 256);
    backNode->parent = node;
    backNode->planeType = -1;
    model->numNodes += 2;
    node->planeType = splitter.axis;
    node->planeDist = splitter.dist;
    node->children[0] = frontNode;
    node->children[1] = backNode;

    koBounds frontBounds = bounds;
    koBounds backBounds = bounds;
    frontBounds[0][splitter.axis] = splitter.dist;
    backBounds[1][splitter.axis] = splitter.dist;

    // Records of this node and its ancestors that no longer straddle every
    // plane below them move down.
    for (cm_node_s* n = node; n != nullptr; n = n->parent) {
        cm_polygonRef_s** prevp = &n->polygons;
        for (cm_polygonRef_s* pref = *prevp; pref != nullptr; pref = *prevp) {
            // A kept reference moves prevp on. A removed one is unlinked before it is handed to
            // the filter, and prevp stays, so the next pass reads its successor through the same
            // pointer.
            if (pref->p == nullptr || CM_R_InsideAllChildren(n, pref->p->bounds)) {
                prevp = &pref->next;
                continue;
            }
            *prevp = pref->next;
            R_FilterPolygonIntoTree(model, n, pref, pref->p);
        }
        cm_brushRef_s** prevb = &n->brushes;
        for (cm_brushRef_s* bref = *prevb; bref != nullptr; bref = *prevb) {
            if (bref->b == nullptr || CM_R_InsideAllChildren(n, bref->b->bounds)) {
                prevb = &bref->next;
                continue;
            }
            *prevb = bref->next;
            R_FilterBrushIntoTree(model, n, bref, bref->b);
        }
    }
    R_CreateAxialBSPTree(model, frontNode, frontBounds);
    R_CreateAxialBSPTree(model, backNode, backBounds);
    return node;
}

cm_node_s* koCollisionModelManagerLocal::CreateAxialBSPTree(koCollisionModelLocal* model, cm_node_s* node) {
    koBounds bounds;
    bounds.Clear();
    for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
        if (pref->p != nullptr) {
            bounds += pref->p->bounds;
        }
    }
    for (cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
        if (bref->b != nullptr) {
            bounds += bref->b->bounds;
        }
    }
    return R_CreateAxialBSPTree(model, node, bounds);
}

// ---------------------------------------------------------------------------

static void CM_R_GetNodeBounds(koBounds* bounds, cm_node_s* node) {
    while (true) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            if (pref->p != nullptr) {
                bounds->AddPoint(pref->p->bounds[0]);
                bounds->AddPoint(pref->p->bounds[1]);
            }
        }
        for (cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
            if (bref->b != nullptr) {
                bounds->AddPoint(bref->b->bounds[0]);
                bounds->AddPoint(bref->b->bounds[1]);
            }
        }
        if (node->planeType == -1) {
            break;
        }
        // Recursion takes one child and the loop the other; both add to the same bounds, which
        // therefore must not be cleared on the way.
        CM_R_GetNodeBounds(bounds, node->children[1]);
        node = node->children[0];
    }
}

// Covers the whole subtree; without a single record the bounds come back as zero, not cleared.
void CM_GetNodeBounds(koBounds* bounds, cm_node_s* node) {
    bounds->Clear();
    CM_R_GetNodeBounds(bounds, node);
    if (bounds->IsCleared()) {
        bounds->Zero();
    }
}

int CM_GetNodeContents(cm_node_s* node) {
    int contents = 0;
    while (true) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            if (pref->p != nullptr) {
                contents |= pref->p->contents;
            }
        }
        for (cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
            if (bref->b != nullptr) {
                contents |= bref->b->contents;
            }
        }
        if (node->planeType == -1) {
            break;
        }
        contents |= CM_GetNodeContents(node->children[1]);
        node = node->children[0];
    }
    return contents;
}
