// Building collision models from map brushes and patches: brushes from
// clipped side windings, polygons cut against the entity's own brushes,
// vertices and edges shared through hashes, records filtered into the tree.
#include <cmath>
#include <cstring>
#include <vector>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionSources.h"
#include "framework/AssetMemory.h"
#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "library/Dict.h"
#include "library/HashIndex.h"
#include "library/Heap.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/Surface_Patch.h"
#include "library/geometry/Winding.h"

// Working set for cutting one polygon into fragments. The normal, bounds, origin and radius
// describe the polygon as it was at the start and are not shrunk as pieces are cut away. The
// output and temporary lists use only the count and the windings.
struct cm_windingList_s {
    int numWindings;
    koFixedWinding w[CM_MAX_WINDING_LIST];
    koVec3 normal;
    koBounds bounds;
    koVec3 origin;
    float radius;
    int contents;
    // Patches pass their map index negated and brush sides pass it unchanged, so a negative value
    // marks a patch winding.
    int primitiveNum;
};

namespace {

constexpr int VERTEX_HASH_BOXSIZE = 1 << 6;
// Must stay a power of two, because HashVec reduces its key with a mask of this size minus one.
constexpr int VERTEX_HASH_SIZE = VERTEX_HASH_BOXSIZE * VERTEX_HASH_BOXSIZE;
constexpr int EDGE_HASH_SIZE = 1 << 14;
// Two points closer than this on each axis become one vertex.
constexpr float VERTEX_EPSILON = 0.1f;
// A coordinate this close to a whole number is rounded to it before the vertex lookup.
constexpr float INTEGRAL_EPSILON = 0.01f;
// Thickness given to brush planes when windings are cut, and also the padding on the bounds and
// radius used to reject brushes early.
constexpr float CHOP_EPSILON = 0.1f;

// Makes room for one more item in a full model array, half as much again,
// and lets its hash index follow.
template <typename T>
void GrowIfFull(T*& items, int count, int& max, koHashIndex* hash) {
    if (count < max) {
        return;
    }
    // The added 1 lets an empty array grow: 0 becomes 1, 1 becomes 2, 10 becomes 16.
    const int newMax = static_cast<int>(max * 1.5f + 1);
    T* grown = static_cast<T*>(Mem_ClearedAlloc(newMax * static_cast<int>(sizeof(T))));
    if (count > 0) {
        // Items are copied as raw bytes, so T must be trivially copyable.
        memcpy(grown, items, count * sizeof(T));
    }
    // Pointers and references into the old array die here, so callers must take theirs after this
    // call.
    Mem_Free(items);
    items = grown;
    max = newMax;
    hash->ResizeIndex(newMax);
}

// Snaps axial normals; reports whether a component was changed.
bool FixNormal(koVec3& normal) {
    const koVec3 before = normal;
    // With two zero components the third is forced to exactly 1 or -1 by its sign. An all-zero
    // vector also enters this branch and becomes (0, 0, -1).
    if (normal[0] == 0.0f && normal[1] == 0.0f) {
        normal[2] = normal[2] > 0.0f ? 1.0f : -1.0f;
    } else if (normal[0] == 0.0f && normal[2] == 0.0f) {
        normal[1] = normal[1] > 0.0f ? 1.0f : -1.0f;
    } else if (normal[1] == 0.0f && normal[2] == 0.0f) {
        normal[0] = normal[0] > 0.0f ? 1.0f : -1.0f;
    } else {
        // Clears the small residue beside a full component: (1, 0.00001, 0) becomes (1, 0, 0).
        for (int i = 0; i < 3; i++) {
            if (std::fabs(normal[i]) == 1.0f) {
                normal[(i + 1) % 3] = 0.0f;
                normal[(i + 2) % 3] = 0.0f;
                break;
            }
        }
    }
    return normal[0] != before[0] || normal[1] != before[1] || normal[2] != before[2];
}

void WindingListOverflow(int primitiveNum) {
    common->Warning("koCollisionModelManagerLocal::ChopWindingWithBrush: primitive %d more than %d windings",
                    primitiveNum, CM_MAX_WINDING_LIST);
}

// The distance is rounded only when the normal was changed, and only if it already lies within
// 0.0001 of a whole number: 63.99995 becomes 64, while 63.9 stays.
void FixPlane(koPlane& plane) {
    if (FixNormal(plane.Normal())) {
        const float d = plane.D();
        const float r = std::floor(d + 0.5f);
        if (std::fabs(d - r) < 0.0001f) {
            plane.SetD(r);
        }
    }
}

// Drops two bits that do not count as collision by themselves, so a material with only those gives
// 0 and the converters skip it. Finished polygons store the unmasked contents instead.
int CollisionContents(const koMaterial* material) {
    return CM_MaterialContents(material) & ~(CONTENTS_AREAPORTAL_BIT | CONTENTS_NOCSG_BIT);
}

}  // namespace

// ---------------------------------------------------------------------------
// Hashes

void koCollisionModelManagerLocal::SetupHash() {
    // Each table is made only if it is absent, so repeated calls keep what exists. This has to run
    // before any conversion, since the functions below use these pointers without a check.
    if (cm_vertexHash == nullptr) {
        cm_vertexHash = new koHashIndex(VERTEX_HASH_SIZE, 1024);
    }
    if (cm_edgeHash == nullptr) {
        cm_edgeHash = new koHashIndex(EDGE_HASH_SIZE, 1024);
    }
    if (cm_windingList == nullptr) {
        cm_windingList = new cm_windingList_s;
        cm_windingList->numWindings = 0;
    }
    if (cm_outList == nullptr) {
        cm_outList = new cm_windingList_s;
        cm_outList->numWindings = 0;
    }
    if (cm_tmpList == nullptr) {
        cm_tmpList = new cm_windingList_s;
        cm_tmpList->numWindings = 0;
    }
}

// Resetting each pointer to null lets SetupHash build the tables again later.
void koCollisionModelManagerLocal::ShutdownHash() {
    delete cm_vertexHash;
    cm_vertexHash = nullptr;
    delete cm_edgeHash;
    cm_edgeHash = nullptr;
    delete cm_tmpList;
    cm_tmpList = nullptr;
    delete cm_outList;
    cm_outList = nullptr;
    delete cm_windingList;
    cm_windingList = nullptr;
}

// The indexes hold vertex and edge numbers, so their capacity has to follow the model's arrays.
// GrowIfFull keeps them in step afterwards.
void koCollisionModelManagerLocal::ResizeHash(int maxVertices, int maxEdges) {
    cm_vertexHash->ResizeIndex(maxVertices);
    cm_edgeHash->ResizeIndex(maxEdges);
}

// Entries are numbers into one model's arrays, so they must be dropped before another model adds
// its own. The bounds are set in the same step because their minimum is the origin of the hash
// cells, and entries filed under another origin would not be found.
void koCollisionModelManagerLocal::ClearHash(koBounds& bounds) {
    cm_vertexHash->Clear();
    cm_edgeHash->Clear();
    cm_modelBounds = bounds;
}

// Cells are 4 units wide and counted from the model's minimum corner. With that corner at 0, the
// point (10, 20, 5) falls in cells 3, 5 and 1, so its key is 5 * 64 + 3 + 1 = 324.
int koCollisionModelManagerLocal::HashVec(const koVec3& vec) {
    int cell[3];
    for (int i = 0; i < 3; i++) {
        const float t = vec[i] - cm_modelBounds[0][i] + 0.5f;
        // Coordinates far outside the bounds still land in some cell.
        const float clamped = t < -1.0e9f ? -1.0e9f : (t > 1.0e9f ? 1.0e9f : t);
        const long long whole = static_cast<long long>(clamped);
        // After the clamp the quotient stays near 250 million at most, which fits an int.
        cell[i] = static_cast<int>(std::floor((whole + 2) / 4.0));
    }
    // Only the low bits are kept: unsigned sums wrap where far cells would overflow.
    const unsigned key = unsigned(cell[1]) * VERTEX_HASH_BOXSIZE + unsigned(cell[0]) + unsigned(cell[2]);
    return int(key & (VERTEX_HASH_SIZE - 1));
}

// Finds or adds a vertex and returns true only if it was already there, which GetEdge uses to
// decide whether a shared edge can exist. The first vertex in the chain within tolerance wins, not
// the nearest.
bool koCollisionModelManagerLocal::GetVertex(koCollisionModelLocal* model, const koVec3& v, int* vertexNum) {
    koVec3 vSnap;
    for (int i = 0; i < 3; i++) {
        // With a tolerance of 0.01, 63.995 becomes 64 and 63.98 stays as it is.
        const float r = std::floor(v[i] + 0.5f);
        vSnap[i] = std::fabs(v[i] - r) < INTEGRAL_EPSILON ? r : v[i];
    }
    // The key comes from the snapped point, the same one that is stored, so later lookups of that
    // point reach the same chain.
    const int hashKey = HashVec(vSnap);
    for (int vn = cm_vertexHash->First(hashKey); vn >= 0; vn = cm_vertexHash->Next(vn)) {
        const koVec3& p = model->vertices[vn].point;
        if (std::fabs(p[0] - vSnap[0]) < VERTEX_EPSILON && std::fabs(p[1] - vSnap[1]) < VERTEX_EPSILON &&
            std::fabs(p[2] - vSnap[2]) < VERTEX_EPSILON) {
            *vertexNum = vn;
            return true;
        }
    }
    // Growing has to come before the reference below is taken, since it may move the array.
    GrowIfFull(model->vertices, model->numVertices, model->maxVertices, cm_vertexHash);
    cm_vertex_s& vertex = model->vertices[model->numVertices];
    vertex.point = vSnap;
    vertex.checkCount = 0;
    *vertexNum = model->numVertices;
    cm_vertexHash->Add(hashKey, model->numVertices);
    model->numVertices++;
    return false;
}

// Finds or adds the edge from v1 to v2. The result is positive for a new edge, negative for an
// existing one walked backwards, and 0 if both ends are the same vertex. A v1num other than -1 is
// taken as a known vertex, and v1 itself is then not looked at.
bool koCollisionModelManagerLocal::GetEdge(koCollisionModelLocal* model, const koVec3& v1, const koVec3& v2,
                                           int* edgeNum, int v1num) {
    // Edge 0 is never handed out as a real edge: its sign could not show a direction, and 0
    // already means a collapsed edge.
    if (model->numEdges == 0) {
        model->numEdges = 1;
    }
    bool found;
    int v2num;
    if (v1num != -1) {
        found = true;
    } else {
        found = GetVertex(model, v1, &v1num);
    }
    found &= GetVertex(model, v2, &v2num);
    // Both points merged into one vertex, so there is no edge to store.
    if (v1num == v2num) {
        *edgeNum = 0;
        return true;
    }
    // The sum is the same in both directions, so 5 to 9 and 9 to 5 share key 14 and one chain.
    const int hashKey = v1num + v2num;
    // If either vertex was just created, no stored edge can use it, so the search is skipped.
    if (found) {
        // If CM_TakeTouchingPair refuses, the search ends early and a new unshared edge is added
        // below.
        for (int e = cm_edgeHash->First(hashKey); e >= 0 && CM_TakeTouchingPair(); e = cm_edgeHash->Next(e)) {
            cm_edge_s& edge = model->edges[e];
            // An edge serves at most two polygons. Once paired it has two users and is passed
            // over, so a third polygon gets an edge of its own.
            if (edge.numUsers != 1) {
                continue;
            }
            // Only the reverse direction matches, because two neighbours with the same winding
            // order walk their common edge in opposite directions.
            if (edge.vertexNums[0] == v2num && edge.vertexNums[1] == v1num) {
                *edgeNum = -e;
                edge.numUsers = 2;
                return true;
            }
        }
    }
    GrowIfFull(model->edges, model->numEdges, model->maxEdges, cm_edgeHash);
    cm_edge_s& edge = model->edges[model->numEdges];
    edge.vertexNums[0] = v1num;
    edge.vertexNums[1] = v2num;
    edge.checkCount = 0;
    edge.isInternal = 0;
    edge.numUsers = 1;
    edge.normal.Zero();
    edge.sideBits = 0;
    edge.sideBitsValid = 0;
    *edgeNum = model->numEdges;
    cm_edgeHash->Add(hashKey, model->numEdges);
    model->numEdges++;
    return false;
}

// ---------------------------------------------------------------------------
// Tree filters

namespace {

// Sends a primitive's bounds down the tree and places it at every node where
// it stops: the lowest node whose children do not all contain it, on each
// side of every plane it straddles. `place(node, first)` is told whether this
// is the walk's own last node (true once) or a branch split off on the way.
template <typename Place>
void FilterBoundsIntoTree(cm_node_s* node, const koBounds& bounds, bool first, const Place& place) {
    while (node->planeType != -1) {
        if (CM_R_InsideAllChildren(node, bounds)) {
            break;
        }
        // A box that only touches the plane goes to one side: with the plane at 64, a box from 0
        // to 64 goes to the second child alone. A flat box lying on the plane passes this first
        // test and goes to the first child.
        if (bounds[0][node->planeType] >= node->planeDist) {
            node = node->children[0];
        } else if (bounds[1][node->planeType] <= node->planeDist) {
            node = node->children[1];
        } else {
            // The split-off branch gets false while the loop keeps the original flag, so a
            // caller's single reference is linked into one list only.
            FilterBoundsIntoTree(node->children[1], bounds, false, place);
            node = node->children[0];
        }
    }
    place(node, first);
}

}  // namespace

// Places a polygon at each node its bounds reach. A given reference is relinked at the last node
// and the other nodes get new ones. Its next pointer is overwritten, so a caller walking a list
// must read next beforehand.
void koCollisionModelManagerLocal::R_FilterPolygonIntoTree(koCollisionModelLocal* model, cm_node_s* node,
                                                           cm_polygonRef_s* pref, cm_polygon_s* p) {
    FilterBoundsIntoTree(node, p->bounds, true, [&](cm_node_s* n, bool first) {
        if (first && pref != nullptr) {
            pref->next = n->polygons;
            n->polygons = pref;
        } else {
            AddPolygonToNode(model, n, p);
        }
    });
}

// Does the same for brushes, with the same demand on a caller that passes a reference.
void koCollisionModelManagerLocal::R_FilterBrushIntoTree(koCollisionModelLocal* model, cm_node_s* node,
                                                         cm_brushRef_s* pref, cm_brush_s* b) {
    FilterBoundsIntoTree(node, b->bounds, true, [&](cm_node_s* n, bool first) {
        if (first && pref != nullptr) {
            pref->next = n->brushes;
            n->brushes = pref;
        } else {
            AddBrushToNode(model, n, b);
        }
    });
}

// ---------------------------------------------------------------------------
// Cutting windings against brushes

void koCollisionModelManagerLocal::ChopWindingListWithBrush(cm_windingList_s* list, cm_brush_s* b) {
    // The array below has one slot per plane, so a brush with more planes cuts nothing and the
    // list stays as it is.
    if (b->numPlanes > CM_MAX_POLYGON_EDGES) {
        return;
    }
    int sidedness[CM_MAX_POLYGON_EDGES];
    for (int i = 0; i < b->numPlanes; i++) {
        // Planes are negated so that front means the brush's inner side and back means outside it.
        const koPlane chopPlane = -b->planes[i];
        const float dist = chopPlane.Distance(list->origin);
        // A sphere test and then a box test settle most planes once for all windings in the list.
        // Only planes that neither settles are marked as crossing and need a real split below.
        if (dist > list->radius) {
            sidedness[i] = PS_FRONT;
        } else if (dist < -list->radius) {
            sidedness[i] = PS_BACK;
        } else {
            const int side = list->bounds.PlaneSide(chopPlane, CHOP_EPSILON);
            // A box lying on the plane is also marked as crossing, which leaves it to Split to
            // report PS_ON for the winding itself.
            sidedness[i] = (side == PS_FRONT || side == PS_BACK) ? side : PS_CROSS;
        }
    }
    cm_outList->numWindings = 0;
    for (int k = 0; k < list->numWindings; k++) {
        int startPlane = 0;
        // One try yields at most one fragment per plane, so this start value loses to the first
        // complete try.
        int bestNumWindings = 1 + b->numPlanes;
        bool chopped = false;
        do {
            // Each try restarts from the uncut winding. What remains in front is the part still
            // inside all planes tested so far, and each piece cut off outside goes to the
            // temporary list.
            koFixedWinding front = list->w[k];
            cm_tmpList->numWindings = 0;
            bool outside = false;
            for (int planeNum = startPlane, j = 0; j < b->numPlanes; j++, planeNum++) {
                // Wraps around so that each plane is used once: with 6 planes and a start at 4,
                // the order is 4, 5, 0, 1, 2, 3.
                if (planeNum >= b->numPlanes) {
                    planeNum = 0;
                }
                int side = sidedness[planeNum];
                koFixedWinding back;
                if (side == PS_CROSS) {
                    side = front.Split(&back, -b->planes[planeNum], CHOP_EPSILON);
                }
                // Windings lying on a brush face and facing the same way stay.
                if (side == PS_ON && list->primitiveNum >= 0 &&
                    (list->normal * b->planes[planeNum].Normal()) > 0.0f) {
                    // Results are copied back only at the very end, so returning here leaves the
                    // entire list uncut, not just this winding.
                    return;
                }
                // The remainder lies wholly outside one plane, so the brush does not reach this
                // winding at all. The original is kept whole and the pieces cut off on the way are
                // forgotten.
                if (side == PS_BACK) {
                    if (cm_outList->numWindings >= CM_MAX_WINDING_LIST) {
                        // On overflow the list is left as it came in: a surface that may be hidden
                        // is kept rather than lost.
                        WindingListOverflow(list->primitiveNum);
                        return;
                    }
                    cm_outList->w[cm_outList->numWindings++] = list->w[k];
                    // Stops further tries and keeps the step after the loop from adding fragments
                    // as well.
                    chopped = false;
                    outside = true;
                    break;
                }
                if (side == PS_CROSS) {
                    if (cm_tmpList->numWindings >= CM_MAX_WINDING_LIST) {
                        WindingListOverflow(list->primitiveNum);
                        return;
                    }
                    cm_tmpList->w[cm_tmpList->numWindings++] = back;
                    chopped = true;
                }
                // This try can no longer beat the best one, so the remaining planes are not worth
                // splitting.
                if (cm_tmpList->numWindings >= bestNumWindings) {
                    break;
                }
            }
            // Keep the start plane that leaves the fewest fragments outside.
            if (!outside && cm_tmpList->numWindings < bestNumWindings) {
                bestNumWindings = cm_tmpList->numWindings;
                for (int i = 0; i < cm_tmpList->numWindings; i++) {
                    if (cm_outList->numWindings + i >= CM_MAX_WINDING_LIST) {
                        WindingListOverflow(list->primitiveNum);
                        return;
                    }
                    // Written past the current count as a provisional result, so a later and
                    // better try simply overwrites it.
                    cm_outList->w[cm_outList->numWindings + i] = cm_tmpList->w[i];
                }
                // A cut leaves at least one fragment, so no other order can do better.
                if (bestNumWindings == 1) {
                    break;
                }
            }
            startPlane++;
        } while (chopped && startPlane < b->numPlanes);
        // Commits the best try. A winding that was neither split nor found outside lies wholly
        // within the brush, so nothing is added for it and it disappears.
        if (chopped) {
            cm_outList->numWindings += bestNumWindings;
        }
    }
    for (int k = 0; k < cm_outList->numWindings; k++) {
        list->w[k] = cm_outList->w[k];
    }
    list->numWindings = cm_outList->numWindings;
}

// Cuts the list by the brushes at this node and then follows the side or sides of the plane its
// bounds reach. All levels of the recursion work on the same list, so each brush sees what the
// earlier ones left.
void koCollisionModelManagerLocal::R_ChopWindingListWithTreeBrushes(cm_windingList_s* list, cm_node_s* node) {
    while (true) {
        for (cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
            if (!CM_TakeTouchingPair()) {
                return;
            }
            cm_brush_s* b = bref->b;
            // A brush can be referenced from several nodes, and the stamp makes it count once per
            // polygon.
            if (b == nullptr || b->checkCount == checkCount) {
                continue;
            }
            b->checkCount = checkCount;
            // A side is not cut by the brush it came from.
            if (b->primitiveNum == list->primitiveNum) {
                continue;
            }
            // A face between different contents must remain. The match is exact, so a brush whose
            // sides together carry more bits than this polygon's material does not hide it.
            if (b->contents != list->contents) {
                continue;
            }
            int i;
            for (i = 0; i < 3; i++) {
                if (list->bounds[0][i] > b->bounds[1][i] || list->bounds[1][i] < b->bounds[0][i]) {
                    break;
                }
            }
            if (i < 3) {
                continue;
            }
            // Cutting costs one unit per plane. On refusal this branch stops, and whatever
            // windings remain stay in the model.
            if (!CM_TakeTouchingPair(b->numPlanes)) {
                return;
            }
            ChopWindingListWithBrush(list, b);
            if (list->numWindings == 0) {
                return;
            }
        }
        if (node->planeType == -1) {
            break;
        }
        // The comparisons are strict and the bounds are padded, so a polygon lying on the node's
        // plane visits both children and meets brushes on either side.
        if (list->bounds[0][node->planeType] > node->planeDist) {
            node = node->children[0];
        } else if (list->bounds[1][node->planeType] < node->planeDist) {
            node = node->children[1];
        } else {
            R_ChopWindingListWithTreeBrushes(list, node->children[1]);
            if (list->numWindings == 0) {
                return;
            }
            node = node->children[0];
        }
    }
}

// Returns w itself, a pointer into the shared winding list, or null if the polygon is hidden. A
// pointer into the list holds its contents only until the next call.
koFixedWinding* koCollisionModelManagerLocal::WindingOutsideBrushes(koFixedWinding* w, const koPlane& plane,
                                                                    int contents, int primitiveNum,
                                                                    cm_node_s* headNode) {
    cm_windingList->bounds.Clear();
    for (int i = 0; i < w->GetNumPoints(); i++) {
        cm_windingList->bounds.AddPoint((*w)[i].ToVec3());
    }
    // The origin first holds half the extent, then becomes the centre two lines on. A 64 by 64
    // face starting at 0 gives a half extent of (32, 32, 0), a radius of about 45.35 and a centre
    // of (32, 32, 0).
    cm_windingList->origin = (cm_windingList->bounds[1] - cm_windingList->bounds[0]) * 0.5f;
    cm_windingList->radius = cm_windingList->origin.Length() + CHOP_EPSILON;
    cm_windingList->origin = cm_windingList->bounds[0] + cm_windingList->origin;
    // Padding comes after the centre and radius are taken, so brushes that merely touch the
    // polygon are not rejected by rounding.
    cm_windingList->bounds[0] -= koVec3(CHOP_EPSILON, CHOP_EPSILON, CHOP_EPSILON);
    cm_windingList->bounds[1] += koVec3(CHOP_EPSILON, CHOP_EPSILON, CHOP_EPSILON);
    cm_windingList->w[0] = *w;
    cm_windingList->numWindings = 1;
    cm_windingList->normal = plane.Normal();
    cm_windingList->contents = contents;
    cm_windingList->primitiveNum = primitiveNum;
    // A new stamp makes all brushes count as unvisited, otherwise those tested for the previous
    // polygon would be skipped.
    checkCount++;
    R_ChopWindingListWithTreeBrushes(cm_windingList, headNode);
    if (cm_windingList->numWindings == 0) {
        return nullptr;
    }
    if (cm_windingList->numWindings == 1) {
        return &cm_windingList->w[0];
    }
    // When several fragments remain, the uncut polygon is used in their place, which gives one
    // polygon instead of many. Only the first model goes on to check the fragments against the
    // proc BSP.
    if (numModels != 0) {
        return w;
    }
    int numWindings = 0;
    int last = -1;
    // If three fragments remain and the BSP swallows two, the third is returned alone. If two or
    // more survive, the whole polygon is used, and if none do, it is hidden.
    for (int i = 0; i < cm_windingList->numWindings; i++) {
        if (!ChoppedAwayByProcBSP(cm_windingList->w[i], plane, contents)) {
            numWindings++;
            last = i;
        }
    }
    if (numWindings >= 2) {
        return w;
    }
    if (numWindings == 1) {
        return &cm_windingList->w[last];
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Polygons and brushes

void koCollisionModelManagerLocal::CreatePolygon(koCollisionModelLocal* model, koFixedWinding* w,
                                                 const koPlane& plane, const koMaterial* material, int) {
    // Turns a winding into a loop of shared, signed edges and files the polygon in the tree.
    // Vertices and edges added on the way stay in the model even if the polygon is then rejected.
    if (w->GetNumPoints() == 0) {
        return;
    }
    int polyEdges[MAX_POINTS_ON_WINDING];
    int numPolyEdges = 0;
    int v1num = -1;
    for (int i = 0; i < w->GetNumPoints(); i++) {
        const int j = (i + 1) % w->GetNumPoints();
        int edgeNum;
        GetEdge(model, (*w)[i].ToVec3(), (*w)[j].ToVec3(), &edgeNum, v1num);
        // A collapsed edge is skipped and v1num keeps the vertex reached so far, so the next edge
        // continues from there and the loop stays joined.
        if (edgeNum != 0) {
            polyEdges[numPolyEdges++] = edgeNum;
            v1num = model->EdgeEnd(edgeNum);
        }
    }
    if (numPolyEdges < 3) {
        return;
    }
    for (int i = 0; i < numPolyEdges; i++) {
        for (int j = i + 1; j < numPolyEdges; j++) {
            // Signs are ignored, so an outline with edges 7, 8 and -7, which folds back on itself,
            // is dropped.
            if (std::abs(polyEdges[i]) == std::abs(polyEdges[j])) {
                return;
            }
        }
    }
    // The queries hold at most this many edges of a polygon.
    if (numPolyEdges > CM_MAX_POLYGON_EDGES) {
        return;
    }
    cm_polygon_s* p = AllocPolygon(model, numPolyEdges);
    p->numEdges = numPolyEdges;
    memcpy(p->edges, polyEdges, numPolyEdges * sizeof(int));
    p->bounds.Clear();
    for (int i = 0; i < w->GetNumPoints(); i++) {
        p->bounds.AddPoint((*w)[i].ToVec3());
    }
    p->checkCount = 0;
    // Stored with all bits, including those CollisionContents masks out.
    p->contents = CM_MaterialContents(material);
    p->material = material;
    p->plane = plane;
    // With no reference passed in, AddPolygonToNode supplies one at each node reached.
    R_FilterPolygonIntoTree(model, model->node, nullptr, p);
}

// Takes one winding through the hiding tests and stores what is left. The tree must already hold
// the model's brushes, since they do the cutting.
void koCollisionModelManagerLocal::PolygonFromWinding(koCollisionModelLocal* model, koFixedWinding* w,
                                                      const koPlane& plane, const koMaterial* material,
                                                      int primitiveNum) {
    const int contents = CM_MaterialContents(material);
    // The proc BSP is consulted only while no model has been counted yet, and it comes first so
    // that hidden faces skip the brush walk.
    if (numModels == 0 && ChoppedAwayByProcBSP(*w, plane, contents)) {
        model->numRemovedPolygons++;
        return;
    }
    w = WindingOutsideBrushes(w, plane, contents, primitiveNum, model->node);
    if (w == nullptr) {
        model->numRemovedPolygons++;
        return;
    }
    if (w->IsHuge()) {
        common->Warning(
            "koCollisionModelManagerLocal::PolygonFromWinding: model %s primitive %d is degenerate",
            model->name.c_str(), std::abs(primitiveNum));
        return;
    }
    CreatePolygon(model, w, plane, material, primitiveNum);
    if (CM_MaterialTwoSided(material) || CM_MaterialCreatesBackSides(material)) {
        // Reverses the winding in place, so the caller's copy or the shared list entry is changed.
        // The plane is negated to match, and the hiding tests are not repeated for the back.
        w->ReverseSelf();
        CreatePolygon(model, w, -plane, material, primitiveNum);
    }
}

void koCollisionModelManagerLocal::CreatePatchPolygons(koCollisionModelLocal* model, koSurface_Patch& mesh,
                                                       const koMaterial* material, int primitiveNum) {
    for (int i = 0; i < mesh.GetWidth() - 1; i++) {
        for (int j = 0; j < mesh.GetHeight() - 1; j++) {
            // Corners of one grid cell, in order around it. In a grid 3 wide, the cell at i = 1, j
            // = 0 has corners 1, 2, 5 and 4.
            const int v1 = j * mesh.GetWidth() + i;
            const int v2 = v1 + 1;
            const int v3 = v1 + mesh.GetWidth() + 1;
            const int v4 = v1 + mesh.GetWidth();
            const koVec3& a = mesh[v1].position;
            const koVec3& b = mesh[v2].position;
            const koVec3& c = mesh[v3].position;
            const koVec3& d = mesh[v4].position;
            koVec3 normal = (b - a).Cross(c - a);
            // A zero length means a, b and c span no area. That triangle is skipped, but the other
            // half of the cell is still tried.
            if (normal.Normalize() != 0.0f) {
                FixNormal(normal);
                const float dist = -(normal * a);
                koFixedWinding w;
                koPlane plane(normal, dist);
                // If the fourth corner lies within 0.1 of the plane of the first three, the cell
                // becomes one quad. Otherwise it is split along the diagonal from a to c.
                if (std::fabs(normal * d + dist) < 0.1f) {
                    w.AddPoint(a);
                    w.AddPoint(b);
                    w.AddPoint(c);
                    w.AddPoint(d);
                    // The negated index keeps a patch numbered above 0 from being taken for the
                    // brush of the same number, and turns off the rule for windings lying on a
                    // brush face.
                    PolygonFromWinding(model, &w, plane, material, -primitiveNum);
                    continue;
                }
                w.AddPoint(a);
                w.AddPoint(b);
                w.AddPoint(c);
                PolygonFromWinding(model, &w, plane, material, -primitiveNum);
            }
            normal = (c - a).Cross(d - a);
            if (normal.Normalize() != 0.0f) {
                FixNormal(normal);
                const float dist = -(normal * a);
                koFixedWinding w;
                w.AddPoint(a);
                w.AddPoint(c);
                w.AddPoint(d);
                PolygonFromWinding(model, &w, koPlane(normal, dist), material, -primitiveNum);
            }
        }
    }
}

void koCollisionModelManagerLocal::ConvertPatch(koCollisionModelLocal* model, const koMapPatch* patch,
                                                int primitiveNum) {
    const koMaterial* material = declManager->FindMaterial(patch->GetMaterial(), true);
    if (CollisionContents(material) == 0) {
        return;
    }
    if (!patch->InsideWorld()) {
        common->Warning(
            "collision model %s: patch %d has control points outside the world's bounds, left out",
            model->name.c_str(), primitiveNum);
        return;
    }
    // Works on a copy, so the map's own patch keeps its control points.
    koSurface_Patch cp(*patch);
    int horzSub = 0;
    int vertSub = 0;
    // Within the map's bound on patch triangles: a few bent patches took minutes and gigabytes.
    switch (patchBudget.Tessellate(*patch, cp, 24.0f, false, true, &horzSub, &vertSub)) {
        case koPatchBudget::KEPT:
            break;
        case koPatchBudget::REDUCED:
            common->Warning(
                "collision model %s: patch %d: the map's patches make more than %lld triangles; it is cut "
                "with "
                "%d x %d subdivisions and the patches after it are left out",
                model->name.c_str(), primitiveNum, (long long)koPatchBudget::MAX_MAP_PATCH_TRIS, horzSub,
                vertSub);
            break;
        case koPatchBudget::LEFT_OUT:
            common->Warning(
                "collision model %s: patch %d: the map's patches make more than %lld triangles; it and the "
                "patches after it are left out",
                model->name.c_str(), primitiveNum, (long long)koPatchBudget::MAX_MAP_PATCH_TRIS);
            return;
        // Silent, because the patch that used up the bound has already warned that later ones are
        // left out.
        case koPatchBudget::SPENT:
            return;
    }
    CreatePatchPolygons(model, cp, material, primitiveNum);
}

// The brush's windings, each side's plane clipped by the others.
static void BrushSideWinding(const koPlane* planes, int numPlanes, int side, koFixedWinding& w) {
    // Starts from a large polygon on the side's plane and trims it by the other planes, also
    // negated so that the part inside the brush is kept. The loop ends early when nothing is left,
    // which means the side bounds no part of the brush.
    w.BaseForPlane(-planes[side]);
    for (int j = 0; j < numPlanes && w.GetNumPoints() != 0; j++) {
        if (j == side) {
            continue;
        }
        w.ClipInPlace(-planes[j], 0.0f, false);
    }
}

// Makes the polygons of one brush, in a second pass after ConvertBrush has stored the brushes and
// the tree is built.
void koCollisionModelManagerLocal::ConvertBrushSides(koCollisionModelLocal* model, const koMapBrush* mapBrush,
                                                     int primitiveNum) {
    const int numSides = mapBrush->GetNumSides();
    if (numSides == 0) {
        return;
    }
    // The planes are adjusted in a private copy, the same way as in ConvertBrush, so the polygons
    // agree with the stored brush.
    koPlane* planes = new koPlane[numSides];
    for (int i = 0; i < numSides; i++) {
        planes[i] = mapBrush->GetSide(i)->GetPlane();
        FixPlane(planes[i]);
    }
    for (int i = 0; i < numSides; i++) {
        const koMapBrushSide* mapSide = mapBrush->GetSide(i);
        const koMaterial* material = declManager->FindMaterial(mapSide->GetMaterial(), true);
        // Such a side gives no polygon, but its plane still clips the others.
        if (CollisionContents(material) == 0) {
            continue;
        }
        koFixedWinding w;
        BrushSideWinding(planes, numSides, i, w);
        if (w.GetNumPoints() == 0) {
            continue;
        }
        PolygonFromWinding(model, &w, planes[i], material, primitiveNum);
    }
    delete[] planes;
}

// Stores a brush as its planes, bounds and combined contents. The windings made here serve only to
// find the bounds and are then thrown away.
void koCollisionModelManagerLocal::ConvertBrush(koCollisionModelLocal* model, const koMapBrush* mapBrush,
                                                int primitiveNum) {
    const int numSides = mapBrush->GetNumSides();
    if (numSides == 0) {
        return;
    }
    koPlane* planes = new koPlane[numSides];
    for (int i = 0; i < numSides; i++) {
        planes[i] = mapBrush->GetSide(i)->GetPlane();
        FixPlane(planes[i]);
    }
    koBounds bounds;
    bounds.Clear();
    int contents = 0;
    const koMaterial* material = nullptr;
    // The last side is left out because its corners also lie on its neighbours. The brush's
    // material is therefore that of the last side visited here, not of the final side.
    for (int i = 0; i < numSides - 1; i++) {
        const koMapBrushSide* mapSide = mapBrush->GetSide(i);
        material = declManager->FindMaterial(mapSide->GetMaterial(), true);
        contents |= CollisionContents(material);
        koFixedWinding w;
        BrushSideWinding(planes, numSides, i, w);
        for (int j = 0; j < w.GetNumPoints(); j++) {
            bounds.AddPoint(w[j].ToVec3());
        }
    }
    // Mends a brush that collided with nothing when its only clip side was
    // the last one: that side's contents count too (its corners are the others').
    contents |=
        CollisionContents(declManager->FindMaterial(mapBrush->GetSide(numSides - 1)->GetMaterial(), true));
    if (contents == 0) {
        delete[] planes;
        return;
    }
    cm_brush_s* brush = AllocBrush(model, numSides);
    brush->checkCount = 0;
    brush->contents = contents;
    brush->material = material;
    brush->primitiveNum = primitiveNum;
    brush->bounds = bounds;
    brush->numPlanes = numSides;
    for (int i = 0; i < numSides; i++) {
        brush->planes[i] = planes[i];
    }
    // Brushes first gather on the root node, and CreateAxialBSPTree spreads them later if there
    // are enough.
    AddBrushToNode(model, model->node, brush);
    delete[] planes;
}

// Counts one node's list without visiting children, which covers the whole model only while all
// brushes are still on the root.
static int CM_CountNodeBrushes(const cm_node_s* node) {
    int count = 0;
    for (const cm_brushRef_s* bref = node->brushes; bref != nullptr; bref = bref->next) {
        count++;
    }
    return count;
}

// What a model being built holds: its vertex and edge arrays, polygons,
// brushes, nodes and references (each allocation with the allocator's own
// words), counted in what all loaded assets hold together.
static int64_t BuiltModelBytes(const koCollisionModelLocal* model) {
    constexpr int64_t ALLOCATION_BYTES = 16;
    // The arrays are counted at their capacity, since unused slots take memory too.
    return int64_t{model->maxVertices} * int64_t{sizeof(cm_vertex_s)} +
           int64_t{model->maxEdges} * int64_t{sizeof(cm_edge_s)} + model->polygonMemory + model->brushMemory +
           (int64_t{model->numPolygons} + model->numBrushes) * ALLOCATION_BYTES +
           int64_t{model->numNodes} * int64_t{sizeof(cm_node_s)} +
           int64_t{model->numPolygonRefs} * int64_t{sizeof(cm_polygonRef_s)} +
           int64_t{model->numBrushRefs} * int64_t{sizeof(cm_brushRef_s)};
}

// Adds only the change since the last count, so a repeated call does not count a model twice:
// going from 5000 to 5200 bytes adds 200.
static void CountBuiltModel(koCollisionModelLocal* model) {
    const int64_t bytes = BuiltModelBytes(model);
    koAssetMemory::Count(bytes - model->assetBytes);
    model->assetBytes = bytes;
}

// Builds one entity's model in two passes. Brushes are stored and sorted into a tree first, then
// sides and patches become polygons that are cut against that tree. An entity without primitives
// gives null.
koCollisionModelLocal* koCollisionModelManagerLocal::CollisionModelForMapEntity(const koMapEntity* mapEnt) {
    if (mapEnt->GetNumPrimitives() == 0) {
        return nullptr;
    }
    koStr name;
    // An empty value counts as missing, so the name falls back from "model" to "name" to a fixed
    // text.
    if (!mapEnt->epairs.GetText("model", "", name) || name.Length() == 0) {
        if (!mapEnt->epairs.GetText("name", "", name) || name.Length() == 0) {
            name = numModels == 0 ? "worldMap" : "unnamed inline model";
        }
    }
    koCollisionModelLocal* model = AllocModel();
    model->node = AllocNode(model, 8);
    model->node->planeType = -1;
    model->numNodes = 1;

    long long maxVertices = 0;
    long long maxEdges = 0;
    for (int i = 0; i < mapEnt->GetNumPrimitives(); i++) {
        const koMapPrimitive* prim = mapEnt->GetPrimitive(i);
        if (prim->GetType() == koMapPrimitive::TYPE_BRUSH) {
            const koMapBrush* brush = static_cast<const koMapBrush*>(prim);
            const long long n = brush->GetNumSides();
            // A closed solid with n sides has at most 2n - 4 corners and 3n - 6 edges: a box of 6
            // sides gives 8 and 12. The guard keeps brushes with too few sides from lowering the
            // sum.
            maxVertices += n * 2 - 4 > 0 ? n * 2 - 4 : 0;
            maxEdges += n * 3 - 6 > 0 ? n * 3 - 6 : 0;
        } else if (prim->GetType() == koMapPrimitive::TYPE_PATCH) {
            const koMapPatch* patch = static_cast<const koMapPatch*>(prim);
            const long long w = patch->GetWidth();
            const long long h = patch->GetHeight();
            maxVertices += w * h;
            // Grid lines both ways plus one diagonal per cell: a 3 by 3 patch gives 6 + 6 + 4 =
            // 16. This counts control points only, and the arrays grow if subdivision makes more.
            maxEdges += (w - 1) * h + (h - 1) * w + (w - 1) * (h - 1);
        }
    }
    // Limits the first allocation to about 16.8 million items each. It is no limit on the model,
    // as GetVertex and GetEdge enlarge the arrays.
    const long long cap = 1 << 24;
    model->maxVertices = static_cast<int>(maxVertices < cap ? maxVertices : cap);
    model->maxEdges = static_cast<int>(maxEdges < cap ? maxEdges : cap);
    model->numVertices = 0;
    model->numEdges = 0;
    model->vertices = static_cast<cm_vertex_s*>(
        Mem_ClearedAlloc(model->maxVertices * static_cast<int>(sizeof(cm_vertex_s))));
    model->edges =
        static_cast<cm_edge_s*>(Mem_ClearedAlloc(model->maxEdges * static_cast<int>(sizeof(cm_edge_s))));
    ResizeHash(model->maxVertices, model->maxEdges);
    model->name = name;
    model->isConvex = false;

    // Brushes past the map's bound on side cuts are left out, their sides
    // as well; one warning per model names the first and the count, so a
    // map of many such brushes does not flood the console.
    std::vector<char> tooMuchWork(static_cast<size_t>(mapEnt->GetNumPrimitives()), 0);
    int firstLeftOut = -1;
    int numLeftOut = 0;
    for (int i = 0; i < mapEnt->GetNumPrimitives(); i++) {
        const koMapPrimitive* prim = mapEnt->GetPrimitive(i);
        if (prim->GetType() != koMapPrimitive::TYPE_BRUSH) {
            continue;
        }
        const koMapBrush* brush = static_cast<const koMapBrush*>(prim);
        // Each side is clipped by the others, so the work grows with the square: 6 sides cost 36
        // and 100 sides cost 10000.
        const int64_t cuts = int64_t{brush->GetNumSides()} * brush->GetNumSides();
        // Compares with what remains, which avoids overflowing a sum. The total is a member and
        // carries over between entities. A brush that is too large does not use up the rest, so
        // smaller ones after it may still fit.
        if (cuts > maxMapBrushCuts - mapBrushCuts) {
            if (numLeftOut++ == 0) {
                firstLeftOut = i;
            }
            tooMuchWork[static_cast<size_t>(i)] = 1;
            continue;
        }
        mapBrushCuts += cuts;
        ConvertBrush(model, brush, i);
    }
    if (numLeftOut != 0) {
        common->Warning(
            "collision model %s: %d brushes left out (the first is brush %d): the map's brushes need "
            "more than %lld side cuts",
            model->name.c_str(), numLeftOut, firstLeftOut, static_cast<long long>(maxMapBrushCuts));
    }
    // Has to be counted before the tree is built, while the root still holds all the brushes.
    const int numBrushes = CM_CountNodeBrushes(model->node);
    if (numBrushes > 4) {
        model->node = CreateAxialBSPTree(model, model->node);
    } else {
        model->node->planeType = -1;
    }
    koBounds bounds;
    if (numBrushes != 0) {
        CM_GetNodeBounds(&bounds, model->node);
    } else {
        // A model of patches alone has no brushes to measure, so a default box gives the hash
        // cells an origin. Points outside it still get a key.
        bounds[0].Set(-256, -256, -256);
        bounds[1].Set(256, 256, 256);
    }
    // Must come before the second pass, which adds the first vertices and edges.
    ClearHash(bounds);
    for (int i = 0; i < mapEnt->GetNumPrimitives(); i++) {
        const koMapPrimitive* prim = mapEnt->GetPrimitive(i);
        if (prim->GetType() == koMapPrimitive::TYPE_BRUSH && tooMuchWork[static_cast<size_t>(i)] == 0) {
            ConvertBrushSides(model, static_cast<const koMapBrush*>(prim), i);
        } else if (prim->GetType() == koMapPrimitive::TYPE_PATCH) {
            ConvertPatch(model, static_cast<const koMapPatch*>(prim), i);
        }
    }
    FinishModel(model);
    // Comes after FinishModel, so the figures counted are those it leaves behind.
    CountBuiltModel(model);
    return model;
}
