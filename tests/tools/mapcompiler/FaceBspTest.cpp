#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MapFixture.h"
#include "library/geometry/Winding.h"

namespace {

using FaceBspTest = MapCompilerTest;

node_s* NodeSpanningX(float x0, float x1) {
    node_s* node = AllocNode();
    node->bounds = koBounds(koVec3(x0, 0, 0), koVec3(x1, 10, 10));
    return node;
}

bspface_s* Face(const koPlane& plane, bool areaPortal = false, bspface_s* next = nullptr) {
    bspface_s* f = AllocBspFace();
    f->planeNum = FindFloatPlane(plane) & ~1;
    f->winding = new koWinding();
    f->winding->BaseForPlane(plane);
    f->areaPortal = areaPortal;
    f->next = next;
    return f;
}

void FreeFaces(bspface_s* f) {
    while (f != nullptr) {
        bspface_s* next = f->next;
        FreeBspFace(f);
        f = next;
    }
}

TEST_F(FaceBspTest, BlockSplits) {
    struct Case {
        float x0, x1, split;  // split 0: no block split on x
    } cases[] = {
        {-100, 3000, 2048}, {10, 1030, 1024}, {0, 1024.5f, 0}, {1023.5f, 2050, 0}, {-2000, -100, -1024}};
    for (const Case& c : cases) {
        node_s* node = NodeSpanningX(c.x0, c.x1);
        const int n = SelectSplitPlaneNum(node, nullptr);
        if (c.split == 0) {
            EXPECT_EQ(n, -1) << c.x0 << " " << c.x1;
        } else {
            ASSERT_GE(n, 0);
            EXPECT_TRUE(dmapGlobals.planes[n] == koPlane(1, 0, 0, -c.split))
                << dmapGlobals.planes[n].ToString();
        }
        Mem_Free(node);
    }
}

// The bound on the blocks an entity may span counts every grid line well
// inside its faces' bounds on each axis, as the block splits cut along them.
TEST_F(FaceBspTest, BlockCountOfTheFacesBounds) {
    EXPECT_EQ(FaceBspBlockCount(nullptr), 0.0);
    struct Case {
        koVec3 min, max;
        double blocks;
    } cases[] = {
        {{0, 0, 0}, {1024.5f, 10, 10}, 1},  // 1024 is not below 1024.5 - 1
        {{10, 0, 0}, {1030, 10, 10}, 2},    // cut at 1024
        {{-100, 0, 0}, {3000, 10, 10}, 4},  // at 0, 1024 and 2048
        {{-131000, -131000, -131000}, {131000, 131000, 131000}, 256.0 * 256.0 * 256.0},
        {{-51200, -51200, -51200}, {51200, 51200, 51200}, 100.0 * 100.0 * 100.0},
    };
    for (const Case& c : cases) {
        // a triangle from corner to corner spans the bounds
        const koVec3 points[3] = {c.min, c.max, koVec3(c.min.x, c.max.y, c.min.z)};
        bspface_s* f = AllocBspFace();
        f->winding = new koWinding(points, 3);
        EXPECT_EQ(FaceBspBlockCount(f), c.blocks) << c.min.x << " " << c.max.x;
        FreeFaces(f);
    }
}

TEST_F(FaceBspTest, SplitChoice) {
    node_s* node = NodeSpanningX(0, 100);
    // Two faces on x = 50 outscore one on the oblique plane.
    const koPlane oblique(0.6f, 0.8f, 0, -30);
    bspface_s* list = Face(oblique, false, Face(koPlane(1, 0, 0, -50), false, Face(koPlane(-1, 0, 0, 50))));
    EXPECT_EQ(SelectSplitPlaneNum(node, list), FindFloatPlane(koPlane(1, 0, 0, -50)));

    // Any area-portal face wins over better scored faces.
    bspface_s* withPortal = Face(koPlane(0, 1, 0, -5), true, list);
    EXPECT_EQ(SelectSplitPlaneNum(node, withPortal), FindFloatPlane(koPlane(0, 1, 0, -5)));

    // Equal scores: the first in the list.
    bspface_s* ties = Face(koPlane(0, 0, 1, -3), false, Face(koPlane(0, 0, 1, -7)));
    EXPECT_EQ(SelectSplitPlaneNum(node, ties), FindFloatPlane(koPlane(0, 0, 1, -3)));
    FreeFaces(withPortal);
    FreeFaces(ties);
    Mem_Free(node);
}

TEST_F(FaceBspTest, FaceOnTheSplitPlaneWithAnotherNumberIsDropped) {
    node_s* node = NodeSpanningX(0, 100);
    // x = 50.05 is a plane of its own, but within 0.1 of x = 50.
    bspface_s* list = Face(koPlane(1, 0, 0, -50), false, Face(koPlane(1, 0, 0, -50.05f)));
    ASSERT_NE(list->planeNum, list->next->planeNum);
    c_faceLeafs = 0;
    BuildFaceTree_r(node, list);
    EXPECT_EQ(c_faceLeafs, 2);
    EXPECT_EQ(node->children[0]->planeNum, -1);
    EXPECT_EQ(node->children[1]->planeNum, -1);
    EXPECT_FLOAT_EQ(node->children[0]->bounds[0].x, 50.0f);
    EXPECT_FLOAT_EQ(node->children[1]->bounds[1].x, 50.0f);
    FreeTree_r(node);

    // An oblique split passes the whole bounds to both children.
    node_s* other = NodeSpanningX(0, 100);
    BuildFaceTree_r(other, Face(koPlane(0.6f, 0.8f, 0, -30)));
    EXPECT_TRUE(other->children[0]->bounds[0].Compare(other->bounds[0]));
    EXPECT_TRUE(other->children[1]->bounds[1].Compare(other->bounds[1]));
    FreeTree_r(other);
}

TEST_F(FaceBspTest, SingleBoxTree) {
    MakeEntities(1);
    AddSolid(Box(0, 0, 0, 64, 64, 64));
    bspface_s* faces = MakeStructuralBspFaceList(entities[0].primitives);
    int count = 0;
    for (bspface_s* f = faces; f != nullptr; f = f->next) {
        EXPECT_EQ(f->planeNum & 1, 0);
        count++;
    }
    EXPECT_EQ(count, 6);
    tree_s* tree = FaceBSP(faces);
    entities[0].tree = tree;
    EXPECT_EQ(c_faceLeafs, 7);  // the box's inside and six outside leaves
    EXPECT_NE(Printed().find("--- FaceBSP ---\n    6 faces\n    7 leafs\n"), std::string::npos);
    EXPECT_TRUE(tree->bounds[0].Compare(koVec3(0, 0, 0)));
    EXPECT_TRUE(tree->bounds[1].Compare(koVec3(64, 64, 64)));
    // Axial splits narrow the children's bounds.
    node_s* head = tree->headNode;
    ASSERT_NE(head->planeNum, -1);
    const koPlane& p = dmapGlobals.planes[head->planeNum];
    for (int i = 0; i < 3; i++) {
        if (p[i] == 1.0f) {
            EXPECT_FLOAT_EQ(head->children[0]->bounds[0][i], p.Dist());
            EXPECT_FLOAT_EQ(head->children[1]->bounds[1][i], p.Dist());
        }
    }
    FilterBrushesIntoTree(&entities[0]);
    node_s* inside = NodeForPoint(tree->headNode, koVec3(32, 32, 32));
    EXPECT_TRUE(inside->opaque);
    EXPECT_FALSE(NodeForPoint(tree->headNode, koVec3(-5, 32, 32))->opaque);
    EXPECT_NE(Printed().find("    1 total brushes\n    1 cluster references\n"), std::string::npos);
}

TEST_F(FaceBspTest, NonStructuralBrushesMakeNoFaces) {
    MakeEntities(1);
    AddBrush(0, BoxBrush(Box(0, 0, 0, 8, 8, 8), mats.nodraw()));  // not opaque, no portal
    bspbrush_s* portal = BoxBrush(Box(20, 0, 0, 24, 8, 8), mats.nodraw());
    portal->sides[0].material = mats.portal();
    portal->contents = DMAP_CONTENTS_AREAPORTAL;
    AddBrush(0, portal);
    bspface_s* faces = MakeStructuralBspFaceList(entities[0].primitives);
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(faces->next, nullptr) << "only the portal side";
    EXPECT_TRUE(faces->areaPortal);
    EXPECT_EQ(faces->planeNum, portal->sides[0].planeNum & ~1);
    FreeFaces(faces);
    EXPECT_EQ(MakeVisibleBspFaceList(entities[0].primitives), nullptr);
}

}  // namespace

// The split plane as every plane's full score picks it: each plane scored
// once, for its first face in the list that may be a candidate.
int SplitPlaneScoringEveryPlane(const bspface_s* list) {
    bool havePortals = false;
    for (const bspface_s* f = list; f != nullptr; f = f->next) {
        havePortals |= f->areaPortal;
    }
    std::vector<int> done;
    int best = -999999;
    int bestPlane = -1;
    for (const bspface_s* split = list; split != nullptr; split = split->next) {
        if (split->areaPortal != havePortals ||
            std::find(done.begin(), done.end(), split->planeNum) != done.end()) {
            continue;
        }
        done.push_back(split->planeNum);
        const koPlane& plane = dmapGlobals.planes[split->planeNum];
        int facing = 0, splits = 0;
        for (const bspface_s* check = list; check != nullptr; check = check->next) {
            if (check->planeNum == split->planeNum) {
                facing++;
            } else if (check->winding->PlaneSide(plane, 0.1f) == PS_CROSS) {
                splits++;
            }
        }
        const int value = 5 * facing - 5 * splits + (plane.Type() < PT_NO_X ? 5 : 0);
        if (value > best) {
            best = value;
            bestPlane = split->planeNum;
        }
    }
    return bestPlane;
}

// Faces of random boxes and slanted squares, some coplanar, some area
// portals: the choice that passes over planes that cannot win is the one
// that scores them all.
TEST_F(FaceBspTest, SplitChoiceIsTheBestFullScore) {
    uint32_t seed = 91;
    const auto next = [&seed](int n) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    node_s* node = NodeSpanningX(0, 100);
    node->bounds = koBounds(koVec3(0, 0, 0), koVec3(500, 500, 500));
    for (int trial = 0; trial < 300; trial++) {
        bspface_s* list = nullptr;
        const int count = 1 + next(40);
        for (int i = 0; i < count; i++) {
            koPlane plane;
            if (next(3) == 0) {
                koVec3 n(static_cast<float>(next(7) - 3), static_cast<float>(next(7) - 3), 1.0f);
                n.Normalize();
                plane = koPlane(n, -static_cast<float>(next(8) * 16));
            } else {
                koVec3 n(0, 0, 0);
                n[next(3)] = next(2) == 0 ? 1.0f : -1.0f;
                plane = koPlane(n, -static_cast<float>(next(8) * 16));
            }
            bspface_s* f = Face(plane, trial % 4 == 0 && next(5) == 0, list);
            // a square of the plane around a point of the node
            const koVec3 n = plane.Normal();
            koVec3 u = std::fabs(n.z) < 0.9f ? n.Cross(koVec3(0, 0, 1)) : n.Cross(koVec3(1, 0, 0));
            u.Normalize();
            const koVec3 v = n.Cross(u);
            koVec3 at(static_cast<float>(next(128)), static_cast<float>(next(128)),
                      static_cast<float>(next(128)));
            at -= n * plane.Distance(at);
            const float half = static_cast<float>(4 + next(60));
            const koVec3 corners[4] = {at - u * half - v * half, at + u * half - v * half,
                                       at + u * half + v * half, at - u * half + v * half};
            delete f->winding;
            f->winding = new koWinding(corners, 4);
            list = f;
        }
        ASSERT_EQ(SelectSplitPlaneNum(node, list), SplitPlaneScoringEveryPlane(list)) << "trial " << trial;
        FreeFaces(list);
    }
    Mem_Free(node);
}

// Inner boxes of a nest cut the faces of every box around them: the tree
// grows with the square of the boxes, and the split choices with about their
// cube. Past the bound on split tests the build stops, its tree unfinished but
// whole, and every face is released.
TEST_F(FaceBspTest, NestedBoxesStopAtTheBoundOnSplitTests) {
    MakeEntities(1);
    for (int i = 0; i < 30; i++) {
        const float r = 32.0f + static_cast<float>(i) * 0.5f;
        AddSolid(Box(-r, -r, -r, r, r, r));
    }
    entities[0].tree = FaceBSP(MakeStructuralBspFaceList(entities[0].primitives));
    EXPECT_FALSE(FaceBspStopped());
    FreeTree(entities[0].tree);

    const long long saved = faceBspMaxSplitTests;
    faceBspMaxSplitTests = 20000;
    const long long before = c_faceSplitTests;
    entities[0].tree = FaceBSP(MakeStructuralBspFaceList(entities[0].primitives));
    faceBspMaxSplitTests = saved;
    EXPECT_TRUE(FaceBspStopped());
    // at most one node's choice runs past the bound
    EXPECT_LE(c_faceSplitTests - before, 20000 + 180 * 180);
}

// Every brush of a nest reaches every leaf inside it, the square of their
// number in all: the count says so, but a leaf keeps only its first fragment,
// which is all its opacity needs.
TEST_F(FaceBspTest, NestedBrushesLeaveOneFragmentPerLeaf) {
    MakeEntities(1);
    const int boxes = 30;
    for (int i = 0; i < boxes; i++) {
        const float r = 32.0f + static_cast<float>(i) * 0.5f;
        AddSolid(Box(-r, -r, -r, r, r, r));
    }
    tree_s* tree = BuildTree();
    int leaves = 0, fragments = 0;
    std::vector<node_s*> stack = {tree->headNode};
    while (!stack.empty()) {
        node_s* node = stack.back();
        stack.pop_back();
        if (node->planeNum != -1) {
            stack.push_back(node->children[0]);
            stack.push_back(node->children[1]);
            continue;
        }
        leaves++;
        fragments += CountBrushList(node->fragments);
    }
    EXPECT_LE(fragments, leaves);
    EXPECT_TRUE(NodeForPoint(tree->headNode, koVec3(0, 0, 0))->opaque);
    EXPECT_TRUE(NodeForPoint(tree->headNode, koVec3(0, 0, 32.0f + (boxes - 1) * 0.5f - 0.25f))->opaque);
    EXPECT_FALSE(NodeForPoint(tree->headNode, koVec3(0, 0, 32.0f + boxes * 0.5f))->opaque);
    const size_t at = Printed().find(" cluster references\n");
    ASSERT_NE(at, std::string::npos);
    const int references = std::atoi(Printed().c_str() + Printed().rfind('\n', at) + 1);
    EXPECT_GT(references, boxes * boxes);
}
