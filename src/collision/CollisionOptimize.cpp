// Finishing a built model: coplanar neighbours merged, edges no trace can
// touch marked internal, edge normals, unused vertices and edges dropped.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "collision/CollisionModelLocal.h"
#include "collision/CollisionPolygonIndex.h"
#include "collision/CollisionSources.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "library/NameHash.h"
#include "library/geometry/Winding.h"

namespace {

// CONTINUOUS_EPSILON is a distance: how far the end of one edge may lie off the line of the edge
// before it and still count as in line. NORMAL_EPSILON applies to each component of the normal by
// itself.
constexpr float CONTINUOUS_EPSILON = 0.005f;
constexpr float NORMAL_EPSILON = 0.01f;
constexpr float DIST_EPSILON = 0.01f;
constexpr float EDGE_EPSILON = 0.1f;
// The cosine between two face normals below which an edge counts as sharp, about 134 degrees
// apart. CalculateEdgeNormals divides by 1 + dot, so this also caps how long an edge normal can
// grow.
constexpr float SHARP_EDGE_DOT = -0.7f;

// While a model's polygons are merged, how many of them lie in each cell of
// material and plane: a polygon whose plane's tolerance box holds no other
// cannot merge with anything, and its walk of the tree is left out.
// Without it a curved surface, a plane for nearly every polygon, costs a
// walk of every polygon for every polygon. The cells are a little wider
// than the box (twice the merge tolerances, and a margin for rounding), so
// the box of a plane touches at most two cells along each of the four
// values: sixteen looked up, where three along each, 81 cells, cost most of
// the merge of a large curved surface. Polygons with a plane too far out or
// not finite get no cell; while any exists every polygon walks the tree.
struct planeCell_t {
    // Compared by address, as TryMergePolygons does, so two materials never share a cell.
    const void* material;
    int64_t c[4];
    bool operator==(const planeCell_t& o) const {
        return material == o.material && c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
    }
};
struct planeCellHash_t {
    size_t operator()(const planeCell_t& k) const {
        const uint64_t m = koNumberHashMultiplier();
        uint64_t h = reinterpret_cast<uintptr_t>(k.material);
        for (const int64_t v : k.c) {
            h = h * m ^ static_cast<uint64_t>(v);
        }
        // Multiplication carries bits only upwards; folding the high bits down lets them take part
        // in the choice of a bucket.
        return static_cast<size_t>(h ^ (h >> 29));
    }
};
struct mergeCells_t {
    // Holds only cells with at least one polygon. Each merge must take out both old polygons and
    // put in the new one, or MayMerge would rule out merges that are possible.
    std::unordered_map<planeCell_t, int, planeCellHash_t> counts;
    int uncelled = 0;
};
// Per thread: two managers may build models on two threads at once.
thread_local mergeCells_t* mergeCells = nullptr;

// The tolerance box is widened by this share on each side: the values are
// compared in float and filed in double.
constexpr double CELL_MARGIN = 1e-3;
// With these numbers a cell is 0.02004 wide and the widened box 0.02002, so the box can cross at
// most one cell border along each value.
constexpr double NORMAL_CELL = 2.0 * NORMAL_EPSILON * (1.0 + 2.0 * CELL_MARGIN);
constexpr double DIST_CELL = 2.0 * DIST_EPSILON * (1.0 + 2.0 * CELL_MARGIN);

// Value i of the polygon's plane (the normal's three components, then the
// distance), in units of its cell; false when too far out or not finite.
bool PlaneCellValues(const cm_polygon_s* p, double v[4]) {
    // In double: a float quotient of a far plane's distance is off by
    // more than a cell.
    constexpr double MAX_CELL = 1e9;
    for (int i = 0; i < 4; i++) {
        v[i] = i < 3 ? p->plane.Normal()[i] / NORMAL_CELL : p->plane.Dist() / DIST_CELL;
        // Written as a negated less-than so that NaN fails as well. The limit also keeps the later
        // casts to int64_t in range.
        if (!(std::fabs(v[i]) < MAX_CELL)) {
            return false;
        }
    }
    return true;
}

bool PlaneCell(const cm_polygon_s* p, planeCell_t& cell) {
    double v[4];
    if (!PlaneCellValues(p, v)) {
        return false;
    }
    cell.material = p->material;
    for (int i = 0; i < 4; i++) {
        // Floor and not a plain cast: a cast rounds towards zero, so -0.3 and 0.3 would both land
        // in cell 0 and make that cell twice as wide as the others.
        cell.c[i] = static_cast<int64_t>(std::floor(v[i]));
    }
    return true;
}

// Adds the polygon to its cell with +1 and takes it out with -1. The cell is worked out afresh
// from plane and material, so both must be unchanged between the two calls, and the polygon must
// not be freed before it is taken out. Needs mergeCells to be set.
void CountPolygonCell(const cm_polygon_s* p, int change) {
    planeCell_t cell;
    if (!PlaneCell(p, cell)) {
        mergeCells->uncelled += change;
        return;
    }
    int& count = mergeCells->counts[cell];
    count += change;
    if (count == 0) {
        mergeCells->counts.erase(cell);
    }
}

// False only when the counts prove that no other polygon has a plane and material within the merge
// tolerances. True promises nothing: it is also the answer when there are no counts, when some
// polygon has no cell, or when this one has none. The polygon must itself be counted.
bool MayMerge(const cm_polygon_s* p) {
    double v[4];
    if (mergeCells == nullptr || mergeCells->uncelled > 0 || !PlaneCellValues(p, v)) {
        return true;
    }
    // The cells the box touches along each value: one or two.
    int64_t low[4];
    // Half a box is about 0.4995 cells. A value of 3.2 reaches from 2.70 to 3.70, so low is 2 and
    // span 2; a value of 3.5 reaches from 3.0005 to 3.9995, so low is 3 and span 1.
    int span[4];
    for (int i = 0; i < 4; i++) {
        // half the box, in units of the cell
        const double half =
            (i < 3 ? NORMAL_EPSILON / NORMAL_CELL : DIST_EPSILON / DIST_CELL) * (1.0 + CELL_MARGIN);
        low[i] = static_cast<int64_t>(std::floor(v[i] - half));
        span[i] = static_cast<int>(static_cast<int64_t>(std::floor(v[i] + half)) - low[i]) + 1;
    }
    // Its own cell is among those looked up, so its own count brings this to 0 and one more
    // polygon brings it above.
    int others = -1;  // the polygon itself
    planeCell_t n;
    n.material = p->material;
    const int cells = span[0] * span[1] * span[2] * span[3];
    // d is read as a number with one digit per value, digit i running below span[i]. With spans 2,
    // 1, 2, 1 there are four cells, and d = 3 gives the offsets 1, 0, 1, 0. The loop ends as soon
    // as another polygon turns up.
    for (int d = 0; d < cells && others <= 0; d++) {
        int rest = d;
        for (int i = 0; i < 4; i++) {
            n.c[i] = low[i] + rest % span[i];
            rest /= span[i];
        }
        auto it = mergeCells->counts.find(n);
        if (it != mergeCells->counts.end()) {
            others += it->second;
        }
    }
    return others > 0;
}

// A polygon is referenced from each node it reaches into, so it is stamped with checkCount and
// counted once. The caller must pass a value no polygon carries yet. One child is taken by
// recursion and the other by the loop, and a planeType of -1 marks a leaf; the other tree walks
// here do the same.
void CountTreeCells_r(cm_node_s* node, int checkCount) {
    while (node != nullptr) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            if (p != nullptr && p->checkCount != checkCount) {
                p->checkCount = checkCount;
                CountPolygonCell(p, 1);
            }
        }
        if (node->planeType == -1) {
            break;
        }
        CountTreeCells_r(node->children[1], checkCount);
        node = node->children[0];
    }
}

// While a model is finished, the indexes of its nodes that hold many
// polygons, and the polygon the last merge made. Per thread, as above.
struct nodeIndexes_t {
    std::unordered_map<const cm_node_s*, std::unique_ptr<koCollisionPolygonIndex>> byNode;
    // Set just before MergePolygonWithTreePolygons returns true, and read by MergeTreePolygons to
    // find its place in the list again.
    cm_polygon_s* merged = nullptr;
};
// Set only while FinishModel runs, and pointing at an object on its stack.
thread_local nodeIndexes_t* nodeIndexes = nullptr;

void IndexTree_r(cm_node_s* node) {
    while (node != nullptr) {
        int count = 0;
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            count++;
        }
        // Nodes with shorter lists get no index and are walked reference by reference. The choice
        // is made once, before merging starts, and is not revisited as lists shrink.
        if (count >= koCollisionPolygonIndex::MIN_REFERENCES) {
            nodeIndexes->byNode[node] = std::make_unique<koCollisionPolygonIndex>(node);
        }
        if (node->planeType == -1) {
            break;
        }
        IndexTree_r(node->children[1]);
        node = node->children[0];
    }
}

// Null both when no model is being finished and when the node has no index; callers then fall back
// to the node's linked list.
koCollisionPolygonIndex* IndexOf(const cm_node_s* node) {
    if (nodeIndexes == nullptr) {
        return nullptr;
    }
    auto it = nodeIndexes->byNode.find(node);
    return it == nodeIndexes->byNode.end() ? nullptr : it->second.get();
}

// The first reference in the node's list that names `p`; the head of the list
// when the node has no index or names it nowhere.
cm_polygonRef_s* FirstReferenceTo(cm_node_s* node, const cm_polygon_s* p) {
    koCollisionPolygonIndex* index = IndexOf(node);
    if (index != nullptr) {
        std::vector<int> candidates;
        index->Touching(p->bounds, candidates);
        for (const int e : candidates) {
            if (index->Reference(e)->p == p) {
                return index->Reference(e);
            }
        }
    }
    return node->polygons;
}

// FindInternalPolygonEdges leaves such polygons alone altogether.
bool TwoSided(const cm_polygon_s* p) {
    return CM_MaterialTwoSided(p->material) || CM_MaterialCreatesBackSides(p->material);
}

// Bounds that only meet count as touching: 0 to 8 touches 8 to 16. Neighbours that share an edge
// often overlap by no more than that.
bool BoundsTouch(const koBounds& a, const koBounds& b) {
    for (int i = 0; i < 3; i++) {
        if (a[0][i] > b[1][i] || a[1][i] < b[0][i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Windings are clipped by the brushes, and polygons merged and checked for
// hidden edges with the polygons, whose bounds they touch; edges are shared
// with those of the same corners. Thousands of
// brushes stacked in one place each touch all the others: a map of a
// megabyte took minutes. Past this many pairs in all the models of a map the
// rest are left as they are, which still collides.
static constexpr int64_t MAX_TOUCHING_PAIRS = int64_t(1) << 26;
// Runs on through all models until CM_ResetTouchingPairs, so one crowded model can use up the
// share of those built after it.
static int64_t touchingPairs = 0;
static bool saidTouchingPairs = false;
static koStr touchingMap;

// To be called before the models of a map are built; otherwise the count goes on from the previous
// map, and a warning already given stays the only one.
void CM_ResetTouchingPairs(const char* mapName) {
    touchingPairs = 0;
    saidTouchingPairs = false;
    touchingMap = mapName;
}

bool CM_TouchingPairsLeft() {
    return touchingPairs <= MAX_TOUCHING_PAIRS;
}

// Books the weight first and then tests the total, so the request that crosses the limit is itself
// refused: at 67108864 pairs, one more makes 67108865 and returns false. From then on every
// request fails until the reset, and the warning is given once.
bool CM_TakeTouchingPair(int64_t weight) {
    touchingPairs += weight;
    if (CM_TouchingPairsLeft()) {
        return true;
    }
    if (!saidTouchingPairs) {
        saidTouchingPairs = true;
        common->Warning(
            "collision models of %s: more than %lld pairs of touching brushes and polygons, the rest are "
            "neither clipped, merged nor checked for hidden edges",
            touchingMap.c_str(), static_cast<long long>(MAX_TOUCHING_PAIRS));
    }
    return false;
}

// Returns a new polygon covering both, or null if they do not fit together. Neither input is
// changed, and the new polygon is not yet in the tree: the caller puts it there, takes back the
// edge users of the old two and frees them.
cm_polygon_s* koCollisionModelManagerLocal::TryMergePolygons(koCollisionModelLocal* model, cm_polygon_s* p1,
                                                             cm_polygon_s* p2) {
    if (p1->material != p2->material) {
        return nullptr;
    }
    // The cells are built from the same tolerances. A looser test here would let MayMerge rule out
    // polygons that do merge.
    if (std::fabs(p1->plane.Dist() - p2->plane.Dist()) > DIST_EPSILON) {
        return nullptr;
    }
    for (int i = 0; i < 3; i++) {
        if (std::fabs(p1->plane.Normal()[i] - p2->plane.Normal()[i]) > NORMAL_EPSILON) {
            return nullptr;
        }
    }
    if (!BoundsTouch(p1->bounds, p2->bounds)) {
        return nullptr;
    }
    // Finds the edges on either side of the seam. Neighbours run along a shared edge in opposite
    // directions, so its numbers have opposite signs. For p1 = 1 2 3 4 and p2 = 5 6 -2 7 the seam
    // is edge 2: before and after it come indexes 0 and 2 in p1, and 1 and 3 in p2. For a seam of
    // several edges only its two ends are recorded.
    int p1BeforeShare = -1, p1AfterShare = -1, p2BeforeShare = -1, p2AfterShare = -1;
    for (int i = 0; i < p1->numEdges; i++) {
        const int nexti = (i + 1) % p1->numEdges;
        for (int j = 0; j < p2->numEdges; j++) {
            const int prevj = (j + p2->numEdges - 1) % p2->numEdges;
            if (std::abs(p1->edges[i]) != std::abs(p2->edges[j])) {
                if (std::abs(p1->edges[nexti]) == std::abs(p2->edges[prevj])) {
                    if (p1->edges[nexti] != p2->edges[prevj]) {
                        p1BeforeShare = i;
                        p2AfterShare = j;
                    }
                    break;
                }
            } else if (p1->edges[i] != p2->edges[j]) {
                if (std::abs(p1->edges[nexti]) != std::abs(p2->edges[prevj])) {
                    p1AfterShare = nexti;
                    p2BeforeShare = prevj;
                    break;
                }
            }
        }
    }
    // One missing index means that no seam with two ends was found, such as when the polygons
    // share only a corner.
    if (p1BeforeShare < 0 || p1AfterShare < 0 || p2BeforeShare < 0 || p2AfterShare < 0) {
        return nullptr;
    }

    const koVec3& normal = p1->plane.Normal();
    auto edgeDelta = [model](int edgeNum) {
        return model->vertices[model->EdgeEnd(edgeNum)].point -
               model->vertices[model->EdgeStart(edgeNum)].point;
    };
    // How far the edge after a seam end turns inward of the edge before it:
    // below -epsilon the merged polygon would be concave there; within it
    // the two edges become one.
    auto turn = [&](int beforeEdge, int afterEdge) {
        koVec3 inward = normal.Cross(edgeDelta(beforeEdge));
        inward.Normalize();
        return edgeDelta(afterEdge) * inward;
    };
    // turn1 is the seam end where p1 hands over to p2, turn2 the one where p2 hands back to p1.
    // Both must pass, since a dent at either would make the result concave.
    const float turn1 = turn(p1->edges[p1BeforeShare], p2->edges[p2AfterShare]);
    if (turn1 < -CONTINUOUS_EPSILON) {
        return nullptr;
    }
    const float turn2 = turn(p2->edges[p2BeforeShare], p1->edges[p1AfterShare]);
    if (turn2 < -CONTINUOUS_EPSILON) {
        return nullptr;
    }
    // Two edges in line at a seam end are joined into one new edge; kept when
    // no such edge can be made.
    auto join = [&](int beforeEdge, int afterEdge, int& newEdgeNum) {
        const int v1 = model->EdgeStart(beforeEdge);
        const int v2 = model->EdgeEnd(afterEdge);
        GetEdge(model, model->vertices[v1].point, model->vertices[v2].point, &newEdgeNum, -1);
        return newEdgeNum == 0;
    };
    int newEdgeNum1 = 0, newEdgeNum2 = 0;
    // The order matters: join runs only when the turn is within the epsilon, so no edge is made
    // for a corner that stays.
    const bool keep1 =
        turn1 > CONTINUOUS_EPSILON || join(p1->edges[p1BeforeShare], p2->edges[p2AfterShare], newEdgeNum1);
    const bool keep2 =
        turn2 > CONTINUOUS_EPSILON || join(p2->edges[p2BeforeShare], p1->edges[p1AfterShare], newEdgeNum2);
    // Room for both polygons in full and two joined edges, because the limit on edges is tested
    // only after the list is complete. Relies on both inputs keeping to that limit.
    int newEdges[2 * CM_MAX_POLYGON_EDGES + 2];
    int newNumEdges = 0;
    if (!keep2) {
        newEdges[newNumEdges++] = newEdgeNum2;
    }
    // A polygon's edges from after the shared one round to before it, less
    // the first or last where a merged edge takes its place.
    auto appendRest = [&](const cm_polygon_s* p, int afterShare, int beforeShare, int dropFirst,
                          int dropLast) {
        // After lies below before when the remaining edges are one run in the array; otherwise the
        // run passes the end of the array and goes on from index 0.
        if (afterShare < beforeShare) {
            for (int i = afterShare + dropFirst; i <= beforeShare - dropLast; i++) {
                newEdges[newNumEdges++] = p->edges[i];
            }
        } else {
            for (int i = afterShare + dropFirst; i < p->numEdges; i++) {
                newEdges[newNumEdges++] = p->edges[i];
            }
            for (int i = 0; i <= beforeShare - dropLast; i++) {
                newEdges[newNumEdges++] = p->edges[i];
            }
        }
    };
    // In the example above, with both corners kept, p1 gives 3 4 1 and p2 gives 7 5 6. If both
    // seam ends are in line, the edges beside the seam drop out and the result is newEdgeNum2, 4,
    // newEdgeNum1, 5.
    appendRest(p1, p1AfterShare, p1BeforeShare, !keep2, !keep1);
    if (!keep1) {
        newEdges[newNumEdges++] = newEdgeNum1;
    }
    appendRest(p2, p2AfterShare, p2BeforeShare, !keep1, !keep2);
    // The queries hold at most this many edges of one polygon.
    if (newNumEdges > CM_MAX_POLYGON_EDGES) {
        return nullptr;
    }
    cm_polygon_s* newp = AllocPolygon(model, newNumEdges);
    memcpy(newp->edges, newEdges, newNumEdges * sizeof(int));
    newp->numEdges = newNumEdges;
    // Differs from the current checkCount, so MergeTreePolygons tries the merged polygon again and
    // a face cut in many pieces can grow together step by step.
    newp->checkCount = 0;
    newp->contents = p1->contents;
    newp->material = p1->material;
    newp->plane = p1->plane;
    newp->bounds = p1->bounds;
    newp->bounds.AddBounds(p2->bounds);
    // Edges taken over from the old polygons gain a user here, before the caller takes away those
    // of the old two. Joined edges keep the count GetEdge left them with.
    for (int i = 0; i < newNumEdges; i++) {
        if (!keep1 && newEdges[i] == newEdgeNum1) {
            continue;
        }
        if (!keep2 && newEdges[i] == newEdgeNum2) {
            continue;
        }
        model->edges[std::abs(newEdges[i])].numUsers++;
    }
    return newp;
}

// Puts newp in place of p1 and p2 throughout the tree below node. In each node the first reference
// to either is pointed at newp and a second one is unlinked, so newp is never listed twice. p1 and
// p2 must still be valid, as their bounds steer the walk.
void koCollisionModelManagerLocal::ReplacePolygons(koCollisionModelLocal* model, cm_node_s* node,
                                                   cm_polygon_s* p1, cm_polygon_s* p2, cm_polygon_s* newp) {
    std::vector<int> candidates;
    while (true) {
        koCollisionPolygonIndex* index = IndexOf(node);
        if (index != nullptr) {
            // The two touch, so every reference to either touches the first.
            index->Touching(p1->bounds, candidates);
            bool linked = false;
            for (const int e : candidates) {
                cm_polygonRef_s* pref = index->Reference(e);
                if (pref->p != p1 && pref->p != p2) {
                    continue;
                }
                if (!linked) {
                    pref->p = newp;
                    // newp reaches further than the polygon this entry was filed for; without the
                    // wider bounds, later searches near the added part would miss it.
                    index->Grow(e, newp->bounds);
                    linked = true;
                } else {
                    index->Unlink(e);
                    model->numPolygonRefs--;
                }
            }
        } else {
            bool linked = false;
            cm_polygonRef_s* lastpref = nullptr;
            for (cm_polygonRef_s *pref = node->polygons, *nextpref; pref != nullptr; pref = nextpref) {
                nextpref = pref->next;
                if (pref->p == p1 || pref->p == p2) {
                    if (!linked) {
                        pref->p = newp;
                        linked = true;
                    } else {
                        if (lastpref != nullptr) {
                            lastpref->next = nextpref;
                        } else {
                            node->polygons = nextpref;
                        }
                        model->numPolygonRefs--;
                        // lastpref stays where it is, because pref has just left the list.
                        continue;
                    }
                }
                lastpref = pref;
            }
        }
        if (node->planeType == -1) {
            break;
        }
        const int t = node->planeType;
        // A side is skipped only when both polygons lie wholly on the other one; if just one of
        // them reaches over, its references there need replacing too.
        if (p1->bounds[0][t] > node->planeDist && p2->bounds[0][t] > node->planeDist) {
            node = node->children[0];
        } else if (p1->bounds[1][t] < node->planeDist && p2->bounds[1][t] < node->planeDist) {
            node = node->children[1];
        } else {
            ReplacePolygons(model, node->children[1], p1, p2, newp);
            node = node->children[0];
        }
    }
}

// Looks through the tree below node for a polygon to merge with, and stops at the first. On true
// both polygon and its partner have been freed, so the caller must not touch either again. On
// false nothing was merged, which is also the answer once the touching pairs run out.
bool koCollisionModelManagerLocal::MergePolygonWithTreePolygons(koCollisionModelLocal* model, cm_node_s* node,
                                                                cm_polygon_s* polygon) {
    auto mergeWith = [&](cm_polygon_s* p) {
        // The pair is taken last, so empty references and the polygon itself cost nothing of the
        // allowance.
        if (p == nullptr || p == polygon || !CM_TakeTouchingPair()) {
            return false;
        }
        cm_polygon_s* newp = TryMergePolygons(model, polygon, p);
        if (newp == nullptr) {
            return false;
        }
        model->numMergedPolygons++;
        // The counts read plane and material of the old polygons, so this has to come before they
        // are freed.
        if (mergeCells != nullptr) {
            CountPolygonCell(polygon, -1);
            CountPolygonCell(p, -1);
            CountPolygonCell(newp, 1);
        }
        // Starts at the root and not at node, since either polygon may be referenced from anywhere
        // in the tree.
        ReplacePolygons(model, model->node, polygon, p, newp);
        // An outer edge used once went to 2 when newp was made and returns to 1. A seam edge used
        // by just these two goes from 2 to 0, and OptimizeArrays then drops it.
        for (int i = 0; i < polygon->numEdges; i++) {
            model->edges[std::abs(polygon->edges[i])].numUsers--;
        }
        for (int i = 0; i < p->numEdges; i++) {
            model->edges[std::abs(p->edges[i])].numUsers--;
        }
        FreePolygon(model, polygon);
        FreePolygon(model, p);
        if (nodeIndexes != nullptr) {
            nodeIndexes->merged = newp;
        }
        return true;
    };
    std::vector<int> candidates;
    while (CM_TouchingPairsLeft()) {
        koCollisionPolygonIndex* index = IndexOf(node);
        if (index != nullptr) {
            // Polygons whose bounds do not touch never merge.
            index->Touching(polygon->bounds, candidates);
            for (const int e : candidates) {
                if (mergeWith(index->Reference(e)->p)) {
                    return true;
                }
            }
        } else {
            for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
                if (mergeWith(pref->p)) {
                    return true;
                }
            }
        }
        if (node->planeType == -1) {
            return false;
        }
        // A polygon that touches the splitting plane goes down both sides, as its neighbour may
        // lie on either.
        if (polygon->bounds[0][node->planeType] > node->planeDist) {
            node = node->children[0];
        } else if (polygon->bounds[1][node->planeType] < node->planeDist) {
            node = node->children[1];
        } else {
            // True means polygon is gone, so the walk must end here and not go on to the other
            // child.
            if (MergePolygonWithTreePolygons(model, node->children[1], polygon)) {
                return true;
            }
            node = node->children[0];
        }
    }
    return false;
}

// Tries each polygon below node against the whole tree from the root. The caller raises checkCount
// first; the stamp keeps a polygon listed in several nodes from being tried more than once.
void koCollisionModelManagerLocal::MergeTreePolygons(koCollisionModelLocal* model, cm_node_s* node) {
    while (true) {
        cm_polygonRef_s* pref = node->polygons;
        while (pref != nullptr) {
            cm_polygon_s* p = pref->p;
            if (p == nullptr || p->checkCount == checkCount) {
                pref = pref->next;
                continue;
            }
            p->checkCount = checkCount;
            if (MayMerge(p) && MergePolygonWithTreePolygons(model, model->node, p)) {
                // Every polygon before the merged one's place in this list has
                // been tried, so the walk goes on from there as it would from
                // the head.
                pref = nodeIndexes != nullptr ? FirstReferenceTo(node, nodeIndexes->merged) : node->polygons;
                continue;
            }
            pref = pref->next;
        }
        if (node->planeType == -1) {
            break;
        }
        MergeTreePolygons(model, node->children[1]);
        node = node->children[0];
    }
}

// Tests v against each edge, seen along the normal; the distance from the plane is not looked at,
// so the caller checks that first.
bool koCollisionModelManagerLocal::PointInsidePolygon(koCollisionModelLocal* model, cm_polygon_s* p,
                                                      const koVec3& v) {
    for (int i = 0; i < p->numEdges; i++) {
        const int edgeNum = p->edges[i];
        const koVec3& v1 = model->vertices[model->EdgeStart(edgeNum)].point;
        const koVec3& v2 = model->vertices[model->EdgeEnd(edgeNum)].point;
        const koVec3 dir = v2 - v1;
        const koVec3 vec = v - v1;
        // dir.Cross(normal) points out of the polygon and is as long as the edge, so the slack in
        // units is EDGE_EPSILON divided by that length: 0.0125 for an edge of 8.
        if (vec * dir.Cross(p->plane.Normal()) > EDGE_EPSILON) {
            return false;
        }
    }
    return true;
}

// Marks the edges of p1 that p2 hides. An edge is hidden when p2 meets it flat or at an inner
// corner, either by sharing the edge or by covering it with its face. The mark sits on the edge,
// so it holds for every polygon that uses it.
void koCollisionModelManagerLocal::FindInternalEdgesOnPolygon(koCollisionModelLocal* model, cm_polygon_s* p1,
                                                              cm_polygon_s* p2) {
    if (!BoundsTouch(p1->bounds, p2->bounds)) {
        return;
    }
    const koBounds grown = p2->bounds.Expand(EDGE_EPSILON);
    for (int i = 0; i < p1->numEdges; i++) {
        const int edgeNum = p1->edges[i];
        cm_edge_s* edge = model->edges + std::abs(edgeNum);
        if (edge->isInternal) {
            continue;
        }
        const koVec3& start = model->vertices[model->EdgeStart(edgeNum)].point;
        const koVec3& end = model->vertices[model->EdgeEnd(edgeNum)].point;
        // Both ends must lie in the grown bounds; an edge that sticks out of p2 is not covered by
        // it.
        if (!grown.ContainsPoint(start) || !grown.ContainsPoint(end)) {
            continue;
        }
        int k;
        for (k = 0; k < p2->numEdges; k++) {
            if (std::abs(p2->edges[k]) == std::abs(edgeNum)) {
                break;
            }
        }
        const bool shared = k < p2->numEdges;
        if (shared) {
            // With more than two users the corner between these two does not settle the matter,
            // and a neighbour on the seam must run along the edge the other way.
            if (edge->numUsers > 2 || p2->edges[k] == edgeNum) {
                continue;
            }
        } else {
            if (std::fabs(p2->plane.Distance(start)) > EDGE_EPSILON ||
                std::fabs(p2->plane.Distance(end)) > EDGE_EPSILON) {
                continue;
            }
        }
        const koVec3 d = end - start;
        // normal.Cross(d) points from the edge into p1. At the outer corner of a box p2 faces the
        // opposite way, as with (-1,0,0) against (1,0,0), which gives -1 and leaves the edge
        // exposed. Where a floor meets a wall the product is positive, and between coplanar
        // polygons it is zero; both go on.
        if ((p1->plane.Normal().Cross(d)) * p2->plane.Normal() < 0.0f) {
            break;
        }
        // A shared edge lies on p2's border already and needs no test of its ends.
        if (!shared && (!PointInsidePolygon(model, p2, start) || !PointInsidePolygon(model, p2, end))) {
            continue;
        }
        edge->isInternal = 1;
        model->numInternalEdges++;
    }
}

// Runs polygon against everything in the tree whose bounds it may touch, marking edges of polygon
// only; those of the other are dealt with when its own turn comes. Two-sided polygons keep all
// their edges, as the corner test looks at front normals alone.
void koCollisionModelManagerLocal::FindInternalPolygonEdges(koCollisionModelLocal* model, cm_node_s* node,
                                                            cm_polygon_s* polygon) {
    if (TwoSided(polygon)) {
        return;
    }
    auto findOn = [&](cm_polygon_s* p) {
        // A polygon met in several nodes is tested again in each. That changes nothing, since
        // marked edges are skipped, but every meeting takes a pair from the allowance.
        if (p != nullptr && p != polygon && p->contents == polygon->contents && CM_TakeTouchingPair()) {
            FindInternalEdgesOnPolygon(model, polygon, p);
        }
    };
    std::vector<int> candidates;
    while (CM_TouchingPairsLeft()) {
        koCollisionPolygonIndex* index = IndexOf(node);
        if (index != nullptr) {
            // Only polygons whose bounds touch can hide an edge.
            index->Touching(polygon->bounds, candidates);
            for (const int e : candidates) {
                findOn(index->Reference(e)->p);
            }
        } else {
            for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
                findOn(pref->p);
            }
        }
        if (node->planeType == -1) {
            break;
        }
        if (polygon->bounds[0][node->planeType] > node->planeDist) {
            node = node->children[0];
        } else if (polygon->bounds[1][node->planeType] < node->planeDist) {
            node = node->children[1];
        } else {
            FindInternalPolygonEdges(model, node->children[1], polygon);
            node = node->children[0];
        }
    }
}

// Gives each polygon below node one turn against the whole tree. Needs a fresh checkCount, and
// merging must be over, because the test for shared edges relies on the final numbers of users.
void koCollisionModelManagerLocal::FindInternalEdges(koCollisionModelLocal* model, cm_node_s* node) {
    while (true) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            if (p == nullptr || p->checkCount == checkCount) {
                continue;
            }
            p->checkCount = checkCount;
            FindInternalPolygonEdges(model, model->node, p);
        }
        if (node->planeType == -1) {
            break;
        }
        FindInternalEdges(model, node->children[1]);
        node = node->children[0];
    }
}

// Treats each edge not yet marked as a winding of two points; when ChoppedAwayByProcBSP reports it
// gone for this plane and contents, the edge is marked internal.
void koCollisionModelManagerLocal::FindContainedEdges(koCollisionModelLocal* model, cm_polygon_s* p) {
    for (int i = 0; i < p->numEdges; i++) {
        const int edgeNum = p->edges[i];
        cm_edge_s* edge = model->edges + std::abs(edgeNum);
        if (edge->isInternal) {
            continue;
        }
        koFixedWinding w;
        w.AddPoint(model->vertices[model->EdgeStart(edgeNum)].point);
        w.AddPoint(model->vertices[model->EdgeEnd(edgeNum)].point);
        if (ChoppedAwayByProcBSP(w, p->plane, p->contents)) {
            edge->isInternal = 1;
        }
    }
}

// Builds each edge's normal up from the polygons that use it, one visit per polygon. A zero normal
// means no polygon has contributed yet, so normals must be zero at the start, and checkCount must
// be fresh so that no polygon adds itself twice.
void koCollisionModelManagerLocal::CalculateEdgeNormals(koCollisionModelLocal* model, cm_node_s* node) {
    while (true) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            if (p == nullptr || p->checkCount == checkCount) {
                continue;
            }
            p->checkCount = checkCount;
            for (int i = 0; i < p->numEdges; i++) {
                const int edgeNum = p->edges[i];
                cm_edge_s* edge = model->edges + std::abs(edgeNum);
                const koVec3& start = model->vertices[model->EdgeStart(edgeNum)].point;
                const koVec3& end = model->vertices[model->EdgeEnd(edgeNum)].point;
                if (edge->normal[0] == 0.0f && edge->normal[1] == 0.0f && edge->normal[2] == 0.0f) {
                    // With a single user the normal lies in the polygon's plane and points away
                    // from it. For normal (0,0,1) and an edge from (0,0,0) to (8,0,0) this gives
                    // (0,-8,0), normalised to (0,-1,0).
                    if (edge->numUsers == 1) {
                        const koVec3 dir = start - end;
                        edge->normal = p->plane.Normal().Cross(dir);
                        // An edge without length gives a zero vector, which cannot be normalised.
                        if (edge->normal.LengthSqr() != 0.0f) {
                            edge->normal.Normalize();
                        }
                    } else {
                        // Only the first half: the next polygon on this edge finds this normal and
                        // blends its own in.
                        edge->normal = p->plane.Normal();
                    }
                } else {
                    const float dot = edge->normal * p->plane.Normal();
                    if (dot < SHARP_EDGE_DOT) {
                        // The faces are nearly back to back, so their normals almost cancel. Used
                        // instead is the sum of the two directions that point out of each face
                        // across the edge. dir is reversed for this polygon because the other one
                        // runs along the edge the opposite way.
                        const koVec3 dir = end - start;
                        edge->normal = edge->normal.Cross(dir) + p->plane.Normal().Cross(-dir);
                        // Sets the length to 0.5 / 0.15, about 3.33, the same factor the branch
                        // below would reach at the limit.
                        edge->normal *= (0.5f / (0.5f + 0.5f * SHARP_EDGE_DOT)) / edge->normal.Length();
                        model->numSharpEdges++;
                    } else {
                        // Scaled so that the result has a dot product of 1 with each face normal.
                        // For normals at right angles dot is 0 and s is 1: (1,0,0) and (0,0,1)
                        // give (1,0,1). For coplanar faces s is 0.5, which gives back the common
                        // normal.
                        const float s = 0.5f / (0.5f + 0.5f * dot);
                        edge->normal = s * (edge->normal + p->plane.Normal());
                    }
                }
            }
        }
        if (node->planeType == -1) {
            break;
        }
        CalculateEdgeNormals(model, node->children[1]);
        node = node->children[0];
    }
}

// Replaces the edge numbers in each polygon by those in edgeRemap, keeping the sign that tells the
// direction. The caller must raise checkCount first: a polygon listed in two nodes would otherwise
// be mapped twice and end up with wrong edges.
void koCollisionModelManagerLocal::RemapEdges(cm_node_s* node, int* edgeRemap) {
    while (true) {
        for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
            cm_polygon_s* p = pref->p;
            if (p == nullptr || p->checkCount == checkCount) {
                continue;
            }
            p->checkCount = checkCount;
            for (int i = 0; i < p->numEdges; i++) {
                if (p->edges[i] < 0) {
                    p->edges[i] = -edgeRemap[-p->edges[i]];
                } else {
                    p->edges[i] = edgeRemap[p->edges[i]];
                }
            }
        }
        if (node->planeType == -1) {
            break;
        }
        RemapEdges(node->children[1], edgeRemap);
        node = node->children[0];
    }
}

// Packs vertices and edges to the front of their arrays, renumbers what refers to them, then
// reallocates both to fit. Must follow merging, since edges without users are dropped. Pointers
// into the old arrays are invalid afterwards.
void koCollisionModelManagerLocal::OptimizeArrays(koCollisionModelLocal* model) {
    // One table serves first the vertices and then the edges, so it is sized for the larger.
    const int remapSize = model->numVertices > model->numEdges ? model->numVertices : model->numEdges;
    int* remap =
        static_cast<int*>(Mem_ClearedAlloc((remapSize > 0 ? remapSize : 1) * static_cast<int>(sizeof(int))));
    for (int i = 0; i < model->numEdges; i++) {
        remap[model->edges[i].vertexNums[0]] = 1;
        remap[model->edges[i].vertexNums[1]] = 1;
    }
    int newNumVertices = 0;
    // The mark turns into the new index: marks 1 0 1 1 become 0, unused, 1, 2. Vertices only ever
    // move towards the front, so none is overwritten before it has been copied.
    for (int i = 0; i < model->numVertices; i++) {
        if (remap[i]) {
            remap[i] = newNumVertices;
            model->vertices[newNumVertices] = model->vertices[i];
            newNumVertices++;
        }
    }
    model->numVertices = newNumVertices;
    for (int i = 1; i < model->numEdges; i++) {
        model->edges[i].vertexNums[0] = remap[model->edges[i].vertexNums[0]];
        model->edges[i].vertexNums[1] = remap[model->edges[i].vertexNums[1]];
    }
    // Wipes the vertex numbers before the table is used for edges; entry 0 then maps edge 0 to
    // itself.
    memset(remap, 0, remapSize * sizeof(int));
    // Numbering starts at 1: the sign of an edge number gives its direction, which 0 cannot carry,
    // and join takes 0 to mean no edge.
    int newNumEdges = 1;
    for (int i = 1; i < model->numEdges; i++) {
        if (model->edges[i].numUsers) {
            remap[i] = newNumEdges;
            model->edges[newNumEdges] = model->edges[i];
            newNumEdges++;
        }
    }
    if (model->node != nullptr) {
        checkCount++;
        RemapEdges(model->node, remap);
    }
    model->numEdges = newNumEdges;
    Mem_Free(remap);

    cm_vertex_s* oldVertices = model->vertices;
    if (oldVertices != nullptr) {
        model->vertices = static_cast<cm_vertex_s*>(Mem_ClearedAlloc(
            (model->numVertices > 0 ? model->numVertices : 1) * static_cast<int>(sizeof(cm_vertex_s))));
        if (model->numVertices > 0) {
            memcpy(model->vertices, oldVertices, model->numVertices * sizeof(cm_vertex_s));
        }
        Mem_Free(oldVertices);
    }
    // No spare room is left, so the array has to grow before another vertex can be added.
    model->maxVertices = model->numVertices;
    // Edge 0 always exists, so even a model that never got an edge keeps one.
    cm_edge_s* oldEdges = model->edges;
    model->edges =
        static_cast<cm_edge_s*>(Mem_ClearedAlloc(model->numEdges * static_cast<int>(sizeof(cm_edge_s))));
    if (oldEdges != nullptr) {
        // numEdges is at least 1 here even if the old array had no room for any, so the copy is
        // held to the old capacity.
        const int keep = model->numEdges < model->maxEdges ? model->numEdges : model->maxEdges;
        if (keep > 0) {
            memcpy(model->edges, oldEdges, keep * sizeof(cm_edge_s));
        }
        Mem_Free(oldEdges);
    }
    model->maxEdges = model->numEdges;
}

// Takes a built model through all finishing steps; the model must have a root node. The order is
// fixed: merging changes the edges and their users, which the internal edge search and the edge
// normals read, and the arrays are packed once nothing more is dropped. Each walk that stamps
// polygons needs checkCount raised before it.
void koCollisionModelManagerLocal::FinishModel(koCollisionModelLocal* model) {
    mergeCells_t cells;
    nodeIndexes_t indexes;
    struct finishing_t {
        finishing_t(mergeCells_t* c, nodeIndexes_t* i) {
            mergeCells = c;
            nodeIndexes = i;
        }
        // Clears the pointers on every way out, an exception included, so that they never outlive
        // the two objects on this stack.
        ~finishing_t() {
            mergeCells = nullptr;
            nodeIndexes = nullptr;
        }
    } finishing(&cells, &indexes);
    IndexTree_r(model->node);
    checkCount++;
    CountTreeCells_r(model->node, checkCount);
    checkCount++;
    MergeTreePolygons(model, model->node);
    // Polygons no longer change from here on, so the counts are not needed; the indexes still
    // serve the search for internal edges.
    mergeCells = nullptr;
    checkCount++;
    FindInternalEdges(model, model->node);
    nodeIndexes = nullptr;
    checkCount++;
    CalculateEdgeNormals(model, model->node);
    OptimizeArrays(model);
    CM_GetNodeBounds(&model->bounds, model->node);
    model->contents = CM_GetNodeContents(model->node);
    // Worked out after the arrays were packed, so it reflects the reduced numbers of vertices,
    // edges and references.
    model->usedMemory = model->numVertices * CM_VERTEX_BYTES + model->numEdges * CM_EDGE_BYTES +
                        model->polygonMemory + model->brushMemory + model->numNodes * CM_NODE_BYTES +
                        model->numPolygonRefs * CM_REF_BYTES + model->numBrushRefs * CM_REF_BYTES;
    NumberPolygons(model);
}
