/*
 * Builds a BSP tree from brush faces and offers point lookup and printing on the result. A face
 * list is made from an entity's primitives, then FaceBSP takes it over, and BuildFaceTree_r
 * recursively picks a plane, sorts or cuts the faces to both sides and frees those on the plane.
 * Nodes refer to planes by number in dmapGlobals.planes, with -1 marking a leaf. A running count
 * of split tests is compared with a limit, held per tree or across a whole compile; FaceBspStopped
 * must be read before the next FaceBSP clears its flag.
 */
#include "tools/mapcompiler/FaceBsp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/geometry/Winding.h"
#include "sys/Sys.h"
#include "tools/mapcompiler/Brush.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"

int c_faceLeafs;
long long c_faceSplitTests;
long long faceBspMaxSplitTests = FACE_BSP_MAX_SPLIT_TESTS;
// An absolute value of the running counter c_faceSplitTests, not a number of tests left; LLONG_MAX
// means no bound is in force.
static long long splitTestLimit = LLONG_MAX;
static bool faceBspStopped;
// While set, FaceBSP leaves splitTestLimit alone, so that the trees of one compile draw on the
// same allowance.
static bool compileBudget;

bspface_s* AllocBspFace() {
    return static_cast<bspface_s*>(Mem_ClearedAlloc(sizeof(bspface_s), 2));
}

// The winding goes with its face, so two faces must never share one.
void FreeBspFace(bspface_s* f) {
    delete f->winding;
    Mem_Free(f);
}

static bool IsAreaPortalMaterial(const koMaterial* material) {
    return (dmapMaterialInfo->GetContentFlags(material) & DMAP_CONTENTS_AREAPORTAL) != 0;
}

// Opaque brushes and area-portal brushes give faces, others none. A portal brush gives only the
// sides whose own material is a portal, so its remaining sides never split the tree. The caller
// owns the returned list, which is in reverse order of the sides visited.
static bspface_s* MakeBspFaceList(const primitive_s* list, bool visible) {
    bspface_s* flist = nullptr;
    for (; list != nullptr; list = list->next) {
        const bspbrush_s* b = list->brush;
        if (b == nullptr) {
            continue;
        }
        if (!b->opaque && !(b->contents & DMAP_CONTENTS_AREAPORTAL)) {
            continue;
        }
        for (int i = 0; i < b->numSides; i++) {
            const side_s* s = &b->sides[i];
            const koWinding* w = visible ? s->visiblePart : s->winding;
            if (w == nullptr) {
                continue;
            }
            const bool portalSide = IsAreaPortalMaterial(s->material);
            if ((b->contents & DMAP_CONTENTS_AREAPORTAL) && !portalSide) {
                continue;
            }
            bspface_s* f = AllocBspFace();
            f->areaPortal = portalSide;
            // A copy, because the tree build cuts and frees face windings while the side keeps its
            // own.
            f->winding = w->Copy();
            // Opposite planes are stored as a pair, so sides on planes 6 and 7 both get 6 and
            // count as facing the same split plane.
            f->planeNum = s->planeNum & ~1;
            f->next = flist;
            flist = f;
        }
    }
    return flist;
}

bspface_s* MakeStructuralBspFaceList(const primitive_s* list) {
    return MakeBspFaceList(list, false);
}

bspface_s* MakeVisibleBspFaceList(const primitive_s* list) {
    return MakeBspFaceList(list, true);
}

int SelectSplitPlaneNum(node_s* node, bspface_s* list) {
    // Split on the block grid first, so no leaf spans a block boundary.
    const koVec3 halfSize = (node->bounds[1] - node->bounds[0]) * 0.5f;
    // The grid line nearest above the middle is tried for large nodes, the first above the minimum
    // for small ones. Bounds of 0 to 3000 have half size 1500 and split at 2048; the back child, 0
    // to 2048, then splits at 1024. Lines within one unit of a bound are refused, which ends the
    // splitting.
    for (int axis = 0; axis < 3; axis++) {
        float dist;
        if (halfSize[axis] > FACE_BSP_BLOCK_SIZE) {
            dist = FACE_BSP_BLOCK_SIZE *
                   (std::floor((node->bounds[0][axis] + halfSize[axis]) / FACE_BSP_BLOCK_SIZE) + 1.0f);
        } else {
            dist = FACE_BSP_BLOCK_SIZE * (std::floor(node->bounds[0][axis] / FACE_BSP_BLOCK_SIZE) + 1.0f);
        }
        if (dist > node->bounds[0][axis] + 1.0f && dist < node->bounds[1][axis] - 1.0f) {
            koPlane plane(0.0f, 0.0f, 0.0f, -dist);
            plane[axis] = 1.0f;
            return FindFloatPlane(plane);
        }
    }

    // Tested after the grid, so block splits go on through empty space and even after the split
    // tests have run out.
    if (list == nullptr || faceBspStopped) {
        return -1;
    }

    // Area portals go in before any other face.
    bool havePortals = false;
    for (const bspface_s* split = list; split != nullptr; split = split->next) {
        if (split->areaPortal) {
            havePortals = true;
        }
    }

    // Every plane is scored once, for the first face on it that may be a
    // candidate; every face on the plane counts as facing it.
    static std::vector<int> facingCount;
    static std::vector<char> scored;
    // The plane set can grow between calls, since block splits may add planes. Both arrays are all
    // zero between calls; the counting below relies on it.
    if (facingCount.size() < static_cast<size_t>(dmapGlobals.planes.Num())) {
        facingCount.resize(static_cast<size_t>(dmapGlobals.planes.Num()), 0);
        scored.resize(facingCount.size(), 0);
    }
    for (const bspface_s* f = list; f != nullptr; f = f->next) {
        facingCount[static_cast<size_t>(f->planeNum)]++;
    }

    // A candidate wins only with a score strictly above the best so far, and
    // no split can raise a score: a candidate that could not win with no
    // split is passed over, and the split count stops once it cannot win.
    // Faces nested inside each other split nothing, so their first plane
    // wins at once; counting the splits of every plane of such a node made a
    // tree of nested brushes take the cube of their faces.
    int bestValue = -999999;
    bspface_s* bestSplit = nullptr;
    for (bspface_s* split = list; split != nullptr; split = split->next) {
        if (scored[static_cast<size_t>(split->planeNum)] || split->areaPortal != havePortals) {
            continue;
        }
        scored[static_cast<size_t>(split->planeNum)] = 1;
        const koPlane& plane = dmapGlobals.planes[split->planeNum];
        // Each face on the plane earns 5, an axial plane 5 more, and each face cut costs 5: three
        // faces on an axial plane that cuts two others score 15 + 5 - 10 = 10.
        int value = 5 * facingCount[static_cast<size_t>(split->planeNum)];
        if (plane.Type() < PT_NO_X) {
            value += 5;
        }
        if (value <= bestValue) {
            continue;
        }
        for (const bspface_s* check = list; check != nullptr && value > bestValue; check = check->next) {
            if (check->planeNum == split->planeNum) {
                continue;
            }
            c_faceSplitTests++;
            if (check->winding->PlaneSide(plane, 0.1f) == PS_CROSS) {
                value -= 5;
            }
        }
        if (value > bestValue) {
            bestValue = value;
            bestSplit = split;
        }
    }
    // Only entries of planes in this list were touched, so clearing those costs time by the faces
    // of the node, not by all planes of the map.
    for (const bspface_s* f = list; f != nullptr; f = f->next) {
        facingCount[static_cast<size_t>(f->planeNum)] = 0;
        scored[static_cast<size_t>(f->planeNum)] = 0;
    }
    // Checked once per node, after the arrays are cleared, so the count may pass the limit by one
    // node's tests.
    if (c_faceSplitTests > splitTestLimit) {
        faceBspStopped = true;
        return -1;
    }
    return bestSplit != nullptr ? bestSplit->planeNum : -1;
}

// Owns the list from here on: every face is freed, handed to a child or replaced by its pieces.
// children[0] takes the front side, children[1] the back.
void BuildFaceTree_r(node_s* node, bspface_s* list) {
    const int splitPlaneNum = SelectSplitPlaneNum(node, list);
    if (splitPlaneNum == -1) {
        node->planeNum = -1;
        c_faceLeafs++;
        // faces are left over only when the split tests ran out
        while (list != nullptr) {
            bspface_s* next = list->next;
            FreeBspFace(list);
            list = next;
        }
        return;
    }

    node->planeNum = splitPlaneNum;
    const koPlane& plane = dmapGlobals.planes[splitPlaneNum];
    bspface_s* childLists[2] = {nullptr, nullptr};
    bspface_s* next;
    for (bspface_s* split = list; split != nullptr; split = next) {
        next = split->next;
        // Dropping the faces on the chosen plane is what makes the recursion end: a face plane
        // used here cannot be chosen from the lists below.
        if (split->planeNum == node->planeNum) {
            FreeBspFace(split);
            continue;
        }
        const int side = split->winding->PlaneSide(plane, 0.1f);
        if (side == PS_CROSS) {
            koWinding* frontWinding;
            koWinding* backWinding;
            // The cut uses a wider tolerance than the side test, so a face that just crosses may
            // leave only one piece; either result can be null.
            split->winding->Split(plane, 0.2f, &frontWinding, &backWinding);
            if (frontWinding != nullptr) {
                bspface_s* newFace = AllocBspFace();
                newFace->winding = frontWinding;
                newFace->next = childLists[0];
                newFace->planeNum = split->planeNum;
                childLists[0] = newFace;
            }
            if (backWinding != nullptr) {
                bspface_s* newFace = AllocBspFace();
                newFace->winding = backWinding;
                newFace->next = childLists[1];
                newFace->planeNum = split->planeNum;
                childLists[1] = newFace;
            }
            FreeBspFace(split);
        } else if (side == PS_FRONT) {
            // Linking at the head reverses the order at each level, and order matters: of equal
            // scores the first face wins.
            split->next = childLists[0];
            childLists[0] = split;
        } else if (side == PS_BACK) {
            split->next = childLists[1];
            childLists[1] = split;
        } else {
            // On the plane but of another plane number: neither child gets it.
            FreeBspFace(split);
        }
    }

    for (int i = 0; i < 2; i++) {
        node->children[i] = AllocNode();
        node->children[i]->parent = node;
        node->children[i]->bounds = node->bounds;
    }

    // Axial splits narrow the children's bounds.
    for (int i = 0; i < 3; i++) {
        // The grid choice reads these bounds, so they must be narrowed before the recursion; with
        // the parent's bounds a child would pick the same grid line again without end.
        if (std::fabs(plane[i] - 1.0f) < 0.001f) {
            node->children[0]->bounds[0][i] = plane.Dist();
            node->children[1]->bounds[1][i] = plane.Dist();
            break;
        }
    }

    for (int i = 0; i < 2; i++) {
        BuildFaceTree_r(node->children[i], childLists[i]);
    }
}

// Reads the faces' windings, so it has to run before FaceBSP consumes the list. The result is a
// double because the product over three axes can outgrow an int.
double FaceBspBlockCount(const bspface_s* list) {
    koBounds bounds;
    bounds.Clear();
    for (const bspface_s* face = list; face != nullptr; face = face->next) {
        for (int i = 0; i < face->winding->GetNumPoints(); i++) {
            bounds.AddPoint((*face->winding)[i].ToVec3());
        }
    }
    // Without faces the bounds are still in their cleared state and must not reach the arithmetic
    // below.
    if (list == nullptr) {
        return 0.0;
    }
    double blocks = 1.0;
    for (int axis = 0; axis < 3; axis++) {
        // grid lines well inside the bounds, each of which some block split cuts along
        const double first =
            std::floor((static_cast<double>(bounds[0][axis]) + 1.0) / FACE_BSP_BLOCK_SIZE) + 1.0;
        const double last =
            std::ceil((static_cast<double>(bounds[1][axis]) - 1.0) / FACE_BSP_BLOCK_SIZE) - 1.0;
        // Bounds of 0 to 3000 give first = 1 and last = 2, the lines at 1024 and 2048, hence 3
        // blocks on that axis. The clamp to 0 covers an axis that no line crosses.
        blocks *= 1.0 + std::max(0.0, last - first + 1.0);
    }
    return blocks;
}

tree_s* FaceBSP(bspface_s* list) {
    const int start = Sys_Milliseconds();
    common->Printf("--- FaceBSP ---\n");

    tree_s* tree = AllocTree();
    int count = 0;
    for (const bspface_s* face = list; face != nullptr; face = face->next) {
        count++;
        for (int i = 0; i < face->winding->GetNumPoints(); i++) {
            tree->bounds.AddPoint((*face->winding)[i].ToVec3());
        }
    }
    common->Printf("%5i faces\n", count);

    tree->headNode = AllocNode();
    tree->headNode->bounds = tree->bounds;
    c_faceLeafs = 0;

    // Cleared for each tree, but within a compile the limit stays passed, so a later tree stops
    // again at its first node that scores planes.
    faceBspStopped = false;
    if (!compileBudget) {
        splitTestLimit = c_faceSplitTests + faceBspMaxSplitTests;
    }
    BuildFaceTree_r(tree->headNode, list);
    if (!compileBudget) {
        splitTestLimit = LLONG_MAX;
    }

    common->Printf("%5i leafs\n", c_faceLeafs);
    const int end = Sys_Milliseconds();
    common->Printf("%5.1f seconds faceBsp\n", (end - start) / 1000.0);
    return tree;
}

void StartCompileSplitTests() {
    compileBudget = true;
    // With the counter at 700000000 and the default bound, the limit becomes 1200000000.
    splitTestLimit = c_faceSplitTests + faceBspMaxSplitTests;
}

void EndCompileSplitTests() {
    compileBudget = false;
    splitTestLimit = LLONG_MAX;
}

bool FaceBspStopped() {
    return faceBspStopped;
}

void PrintTree_r(const node_s* node, int depth) {
    for (int i = 0; i < depth; i++) {
        common->Printf("  ");
    }
    if (node->planeNum == -1) {
        if (node->fragments == nullptr) {
            common->Printf("NULL\n");
            return;
        }
        for (const bspbrush_s* bb = node->fragments; bb != nullptr; bb = bb->next) {
            // A fragment reports the number of the brush it was loaded as, so the pieces of one
            // brush print alike.
            common->Printf("%i ", bb->loadedBrush != nullptr ? bb->loadedBrush->brushNum : bb->brushNum);
        }
        common->Printf("\n");
        return;
    }
    const koPlane& plane = dmapGlobals.planes[node->planeNum];
    common->Printf("#%i (%5.2f %5.2f %5.2f %5.2f)\n", node->planeNum, plane[0], plane[1], plane[2], plane[3]);
    PrintTree_r(node->children[0], depth + 1);
    PrintTree_r(node->children[1], depth + 1);
}

node_s* NodeForPoint(node_s* node, const koVec3& origin) {
    while (node->planeNum != -1) {
        const koPlane& plane = dmapGlobals.planes[node->planeNum];
        // A point exactly on a plane goes to the front child, so the walk ends in one definite
        // leaf.
        node = node->children[plane.Distance(origin) >= 0.0f ? 0 : 1];
    }
    return node;
}
