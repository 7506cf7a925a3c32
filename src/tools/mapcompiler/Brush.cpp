/*
 * Creates, copies, measures, splits and frees convex brushes, and filters them into the leaves of
 * a BSP tree. A brush is a block of sides that refer to the shared plane table by number; planes
 * face outward, and flipping the lowest bit of a number gives the opposite plane. Each brush owns
 * the windings of its sides, so copies duplicate them. FilterBrushesIntoTree copies each
 * primitive's brush and pushes it down the tree, with SplitBrush cutting it at node planes it
 * straddles. Windings must exist before a brush is measured or split, since those steps read only
 * the windings.
 */
#include "tools/mapcompiler/Brush.h"

#include <cstring>

#include "framework/Common.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Heap.h"
#include "library/ReplacingFile.h"
#include "library/geometry/Winding.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"

// Upper limit on the leaf references made by FilterBrushesIntoTree, a variable so that it can be
// changed at run time.
int maxClusterReferences = MAX_CLUSTER_REFERENCES;

// The sides lie at the end of the struct, so the size is the part before them plus one side_s for
// each.
size_t BrushSizeForSides(int numSides) {
    return offsetof(bspbrush_s, sides) + sizeof(side_s) * numSides;
}

// Reserves room only: numSides stays 0 until the caller sets it or counts it up while adding
// sides.
bspbrush_s* AllocBrush(int numSides) {
    return static_cast<bspbrush_s*>(Mem_ClearedAlloc(static_cast<int>(BrushSizeForSides(numSides)), 2));
}

// Frees the windings of the first numSides sides, then the block. A side filled in but not counted
// would leak its windings. The next pointer is not followed.
void FreeBrush(bspbrush_s* brush) {
    for (int i = 0; i < brush->numSides; i++) {
        delete brush->sides[i].winding;
        delete brush->sides[i].visiblePart;
    }
    Mem_Free(brush);
}

void FreeBrushList(bspbrush_s* brushes) {
    while (brushes != nullptr) {
        bspbrush_s* next = brushes->next;
        FreeBrush(brushes);
        brushes = next;
    }
}

int CountBrushList(const bspbrush_s* brushes) {
    int c = 0;
    for (; brushes != nullptr; brushes = brushes->next) {
        c++;
    }
    return c;
}

// Copies the block bytewise, then replaces each winding pointer with a copy, so that both brushes
// can be freed. The copy's next still points into the source's list until the caller relinks it.
bspbrush_s* CopyBrush(const bspbrush_s* brush) {
    bspbrush_s* copy = AllocBrush(brush->numSides);
    std::memcpy(static_cast<void*>(copy), brush, BrushSizeForSides(brush->numSides));
    for (int i = 0; i < brush->numSides; i++) {
        side_s& s = copy->sides[i];
        if (s.winding != nullptr) {
            s.winding = s.winding->Copy();
        }
        if (s.visiblePart != nullptr) {
            s.visiblePart = s.visiblePart->Copy();
        }
    }
    return copy;
}

// Recomputes the bounds from the windings and reports whether they are usable. The bounds are
// stored even when the result is false.
bool BoundBrush(bspbrush_s* brush) {
    brush->bounds.Clear();
    for (int i = 0; i < brush->numSides; i++) {
        const koWinding* w = brush->sides[i].winding;
        if (w == nullptr) {
            continue;
        }
        for (int j = 0; j < w->GetNumPoints(); j++) {
            brush->bounds.AddPoint((*w)[j].ToVec3());
        }
    }
    for (int i = 0; i < 3; i++) {
        // Rejects a brush that leaves the world or is flat on an axis: a minimum and maximum of 64
        // on z both fail the last test.
        if (brush->bounds[0][i] < -DMAP_MAX_WORLD_COORD || brush->bounds[1][i] > DMAP_MAX_WORLD_COORD ||
            brush->bounds[0][i] >= brush->bounds[1][i]) {
            return false;
        }
    }
    return true;
}

// The base polygon of a plane: a world-sized square on it.
static koWinding* BaseWindingForPlane(const koPlane& plane) {
    koWinding* w = new koWinding();
    // The plane equation is normal * p + d = 0, so the distance from the origin along the normal
    // is -d.
    w->BaseForPlane(plane.Normal(), -plane.d);
    return w;
}

// Builds each side's polygon by starting from a huge square on its plane and cutting it by the
// other sides. Existing windings are replaced, so it may be called again after the planes change.
// The result is that of BoundBrush.
bool CreateBrushWindings(bspbrush_s* brush) {
    for (int i = 0; i < brush->numSides; i++) {
        side_s* side = &brush->sides[i];
        koWinding* w = BaseWindingForPlane(dmapGlobals.planes[side->planeNum]);
        for (int j = 0; j < brush->numSides && w != nullptr; j++) {
            if (i == j) {
                continue;
            }
            if (brush->sides[j].planeNum == (side->planeNum ^ 1)) {
                continue;  // back side clipaway
            }
            // Side planes face out of the brush, so the flipped plane is used to keep the part
            // inside. When nothing is left the winding becomes null, the loop ends and the side
            // stays without a polygon.
            w = w->Clip(dmapGlobals.planes[brush->sides[j].planeNum ^ 1], 0.0f, false);
        }
        delete side->winding;
        side->winding = w;
    }
    return BoundBrush(brush);
}

// Makes a box brush that the caller must free. Sides 0 to 2 are the maximum faces and 3 to 5 the
// minimum ones.
bspbrush_s* BrushFromBounds(const koBounds& bounds) {
    bspbrush_s* b = AllocBrush(6);
    b->numSides = 6;
    for (int i = 0; i < 3; i++) {
        koPlane plane(0.0f, 0.0f, 0.0f, 0.0f);
        plane[i] = 1.0f;
        plane.d = -bounds[1][i];
        b->sides[i].planeNum = FindFloatPlane(plane);

        plane[i] = -1.0f;
        // A minimum x of -32 gives the normal (-1, 0, 0) and d = -32, which holds exactly where x
        // = -32.
        plane.d = bounds[0][i];
        b->sides[3 + i].planeNum = FindFloatPlane(plane);
    }
    CreateBrushWindings(b);
    return b;
}

// Splits the solid into pyramids that share one corner. For a cube of edge 2, the three faces at
// the corner add 0 and the other three add 2 * 4 each; 24 / 3 gives 8. Returns 0 for null or for a
// brush without windings.
float BrushVolume(const bspbrush_s* brush) {
    if (brush == nullptr) {
        return 0.0f;
    }
    int i = 0;
    const koWinding* w = nullptr;
    for (; i < brush->numSides; i++) {
        w = brush->sides[i].winding;
        if (w != nullptr && w->GetNumPoints() > 0) {
            break;
        }
    }
    if (w == nullptr || w->GetNumPoints() == 0) {
        return 0.0f;
    }
    const koVec3 corner = (*w)[0].ToVec3();

    // Sum of the pyramids from the corner to each face.
    float volume = 0.0f;
    for (; i < brush->numSides; i++) {
        w = brush->sides[i].winding;
        if (w == nullptr) {
            continue;
        }
        const koPlane& plane = dmapGlobals.planes[brush->sides[i].planeNum];
        // The corner lies behind the outward planes, so its signed distance is negative or zero
        // and is negated to give the pyramid's height.
        const float d = -(plane.Normal() * corner + plane.d);
        volume += d * w->GetArea();
    }
    return volume / 3.0f;
}

// Returns 1 for front or 2 for back, decided by the single farthest corner and not by volume.
// Corners 5 in front and 8 behind give 2; with no windings the answer is 1.
int BrushMostlyOnSide(const bspbrush_s* brush, const koPlane& plane) {
    float max = 0.0f;
    int side = 1;
    for (int i = 0; i < brush->numSides; i++) {
        const koWinding* w = brush->sides[i].winding;
        if (w == nullptr) {
            continue;
        }
        for (int j = 0; j < w->GetNumPoints(); j++) {
            const float d = plane.Distance((*w)[j].ToVec3());
            if (d > max) {
                max = d;
                side = 1;
            }
            if (-d > max) {
                max = -d;
                side = 2;
            }
        }
    }
    return side;
}

// How far the brush's corners reach in front of and behind the plane.
static void BrushPlaneReach(const bspbrush_s* brush, const koPlane& plane, float* dFront, float* dBack) {
    *dFront = 0.0f;
    *dBack = 0.0f;
    // The front reach ends at zero or more and the back reach at zero or less. Sides without a
    // winding do not count.
    for (int i = 0; i < brush->numSides; i++) {
        const koWinding* w = brush->sides[i].winding;
        if (w == nullptr) {
            continue;
        }
        for (int j = 0; j < w->GetNumPoints(); j++) {
            const float d = plane.Distance((*w)[j].ToVec3());
            if (d > 0.0f && d > *dFront) {
                *dFront = d;
            }
            if (d < 0.0f && d < *dBack) {
                *dBack = d;
            }
        }
    }
}

// Returns new brushes that the caller owns and leaves the input alone. Either result can be null:
// a brush on one side of the plane is copied whole to that side, and pieces that turn out too
// small are dropped.
void SplitBrush(const bspbrush_s* brush, int planeNum, bspbrush_s** front, bspbrush_s** back) {
    *front = nullptr;
    *back = nullptr;
    const koPlane& plane = dmapGlobals.planes[planeNum];

    float dFront;
    float dBack;
    BrushPlaneReach(brush, plane, &dFront, &dBack);
    // This test comes first, so a brush thinner than 0.1 on both sides of the plane goes to the
    // back. FilterBrushIntoTree_r repeats these tests and must keep the same order and limits.
    if (dFront < 0.1f) {
        *back = CopyBrush(brush);
        return;
    }
    if (dBack > -0.1f) {
        *front = CopyBrush(brush);
        return;
    }

    // The polygon of the split plane inside the brush.
    koWinding* midWinding = BaseWindingForPlane(plane);
    for (int i = 0; i < brush->numSides && midWinding != nullptr; i++) {
        // Starting from the whole split plane, each side cuts away what lies outside it. What
        // remains becomes the new face closing both halves.
        midWinding = midWinding->Clip(dmapGlobals.planes[brush->sides[i].planeNum ^ 1], 0.0f, false);
    }

    if (midWinding == nullptr || midWinding->IsTiny()) {
        // The brush touches the plane at most: it goes whole to one side.
        delete midWinding;
        if (BrushMostlyOnSide(brush, plane) == 1) {
            *front = CopyBrush(brush);
        } else {
            *back = CopyBrush(brush);
        }
        return;
    }

    if (midWinding->IsHuge()) {
        common->Printf("WARNING: huge winding\n");
    }

    // Split the sides into the two new brushes.
    bspbrush_s* b[2];
    for (int i = 0; i < 2; i++) {
        // One side more than the source has, for the split plane's own face.
        b[i] = AllocBrush(brush->numSides + 1);
        b[i]->loadedBrush = brush->loadedBrush;
        b[i]->entityNum = brush->entityNum;
        b[i]->brushNum = brush->brushNum;
        b[i]->contentMaterial = brush->contentMaterial;
        b[i]->contents = brush->contents;
        b[i]->opaque = brush->opaque;
        b[i]->bounds = brush->bounds;
    }

    for (int i = 0; i < brush->numSides; i++) {
        const side_s& s = brush->sides[i];
        if (s.winding == nullptr) {
            continue;
        }
        koWinding* cw[2];
        // A side crossing the plane gives a piece to both brushes, any other side only to one, so
        // the halves can end up with fewer sides than the source.
        s.winding->Split(plane, 0.0f, &cw[0], &cw[1]);
        for (int j = 0; j < 2; j++) {
            if (cw[j] == nullptr) {
                continue;
            }
            side_s& cs = b[j]->sides[b[j]->numSides++];
            cs = s;
            cs.winding = cw[j];
            // The copy must own what it points to.
            if (cs.visiblePart != nullptr) {
                cs.visiblePart = cs.visiblePart->Copy();
            }
        }
    }

    // See if we have valid polygons on both sides.
    for (int i = 0; i < 2; i++) {
        if (!BoundBrush(b[i])) {
            break;
        }
        // Three sides plus the split plane make four, the fewest flat faces that can enclose a
        // solid.
        if (b[i]->numSides < 3) {
            FreeBrush(b[i]);
            b[i] = nullptr;
        }
    }

    if (b[0] == nullptr && b[1] == nullptr) {
        common->Printf("split removed brush\n");
        delete midWinding;
        return;
    }
    if (b[0] == nullptr || b[1] == nullptr) {
        common->Printf("split not on both sides\n");
        // With only one half valid the cut is abandoned: the partial brush is freed and the whole
        // brush is copied to that side, so no volume is lost.
        if (b[0] != nullptr) {
            FreeBrush(b[0]);
            *front = CopyBrush(brush);
        }
        if (b[1] != nullptr) {
            FreeBrush(b[1]);
            *back = CopyBrush(brush);
        }
        delete midWinding;
        return;
    }

    // Add the split plane as a side of both; the front brush's side faces
    // the other way, out of the front brush.
    for (int i = 0; i < 2; i++) {
        side_s& cs = b[i]->sides[b[i]->numSides++];
        std::memset(static_cast<void*>(&cs), 0, sizeof(cs));
        // For split plane 10 the front brush gets plane 11 and the back brush gets 10, so each new
        // face points out of its brush.
        cs.planeNum = planeNum ^ i ^ 1;
        cs.material = nullptr;
        // The back brush takes over the winding itself and the front one a copy, so midWinding
        // must not be deleted after this point.
        cs.winding = i == 0 ? midWinding->Copy() : midWinding;
    }

    for (int i = 0; i < 2; i++) {
        // Slivers of less than one cubic unit are dropped, which can leave one or both results
        // null. FreeBrush also releases the winding of the new face.
        if (BrushVolume(b[i]) < 1.0f) {
            FreeBrush(b[i]);
            b[i] = nullptr;
        }
    }

    *front = b[0];
    *back = b[1];
}

// Takes over the brush, which ends up linked into a leaf or freed. Returns the number of leaves
// reached, with null counting 0.
int FilterBrushIntoTree_r(bspbrush_s* brush, node_s* node) {
    if (brush == nullptr) {
        return 0;
    }
    // A brush wholly on one side of a node goes down as it is; the copy the
    // split would make is the same brush.
    while (node->planeNum != -1) {
        float dFront;
        float dBack;
        BrushPlaneReach(brush, dmapGlobals.planes[node->planeNum], &dFront, &dBack);
        if (dFront < 0.1f) {
            node = node->children[1];
        } else if (dBack > -0.1f) {
            node = node->children[0];
        } else {
            break;
        }
    }
    if (node->planeNum == -1) {
        // Set before a surplus fragment is discarded below, so that a brush that is not kept still
        // makes its leaf opaque.
        if (brush->opaque) {
            node->opaque = true;
        }
        // Later stages read a leaf's fragments only for its area portals:
        // the leaf keeps those and its first fragment. Every fragment kept
        // made brushes nested inside each other take memory for the square
        // of their number.
        if (node->fragments != nullptr && !(brush->contents & DMAP_CONTENTS_AREAPORTAL)) {
            FreeBrush(brush);
            return 1;
        }
        brush->next = node->fragments;
        node->fragments = brush;
        return 1;
    }
    bspbrush_s* front;
    bspbrush_s* back;
    SplitBrush(brush, node->planeNum, &front, &back);
    // The pieces are copies with windings of their own, so the source can be freed before they go
    // down.
    FreeBrush(brush);
    int c = FilterBrushIntoTree_r(front, node->children[0]);
    c += FilterBrushIntoTree_r(back, node->children[1]);
    return c;
}

// Works on copies, so the primitives keep their brushes for later stages. Returns false once the
// leaf references exceed the limit; fragments already placed stay in the tree.
bool FilterBrushesIntoTree(uEntity_t* e) {
    common->Printf("----- FilterBrushesIntoTree -----\n");
    int numUnique = 0;
    int numClusters = 0;
    for (primitive_s* prim = e->primitives; prim != nullptr; prim = prim->next) {
        if (prim->brush == nullptr) {
            continue;
        }
        if (numClusters > maxClusterReferences) {
            return false;
        }
        numUnique++;
        bspbrush_s* newb = CopyBrush(prim->brush);
        numClusters += FilterBrushIntoTree_r(newb, e->tree->headNode);
    }
    // The check in the loop runs before each brush, so the count added by the last one is tested
    // here.
    if (numClusters > maxClusterReferences) {
        return false;
    }
    common->Printf("%5i total brushes\n", numUnique);
    common->Printf("%5i cluster references\n", numClusters);
    return true;
}

tree_s* AllocTree() {
    tree_s* tree = static_cast<tree_s*>(Mem_ClearedAlloc(sizeof(tree_s), 2));
    // Zeroed bounds would already contain the origin, so they are cleared to an empty state before
    // points are added.
    tree->bounds.Clear();
    return tree;
}

// Zeroed memory gives planeNum 0, which is a plane and not the leaf mark -1, so the caller must
// set it.
node_s* AllocNode() {
    return static_cast<node_s*>(Mem_ClearedAlloc(sizeof(node_s), 2));
}

void DrawBrushList(const bspbrush_s* brush) {
    GLS_BeginScene();
    for (; brush != nullptr; brush = brush->next) {
        for (int i = 0; i < brush->numSides; i++) {
            if (brush->sides[i].winding != nullptr) {
                GLS_Winding(brush->sides[i].winding, 0);
            }
        }
    }
    GLS_EndScene();
}

void PrintBrush(const bspbrush_s* brush) {
    common->Printf("brush: %p\n", static_cast<const void*>(brush));
    for (int i = 0; i < brush->numSides; i++) {
        if (brush->sides[i].winding != nullptr) {
            brush->sides[i].winding->Print();
        }
        common->Printf("\n");
    }
}

// Opening the file or finishing it: either way no whole map was written.
static void WriteBspBrushMapFailed(const char* name) {
    common->Error("Can't write %s\b", name);
}

// Writes the brushes as the sides of a single worldspawn entity, by their planes only: materials
// and texture vectors are not kept.
void WriteBspBrushMap(const char* name, const bspbrush_s* list) {
    common->Printf("writing %s\n", name);
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // file; the last whole one stays instead.
    koReplacingFile out(name, "fs_savepath");
    koFile* f = out.File();
    if (f == nullptr) {
        WriteBspBrushMapFailed(name);
        return;
    }
    f->Printf("{\n\"classname\" \"worldspawn\"\n");
    for (; list != nullptr; list = list->next) {
        f->Printf("{\n");
        for (int i = 0; i < list->numSides; i++) {
            koWinding* w = BaseWindingForPlane(dmapGlobals.planes[list->sides[i].planeNum]);
            // Three points define a plane. They are taken from the world-sized base square, not
            // from the side's clipped polygon, so they lie far apart and cutting them to whole
            // numbers tilts the plane only slightly.
            for (int j = 0; j < 3; j++) {
                f->Printf("( %i %i %i ) ", static_cast<int>((*w)[j].x), static_cast<int>((*w)[j].y),
                          static_cast<int>((*w)[j].z));
            }
            f->Printf("notexture 0 0 0 1 1\n");
            delete w;
        }
        f->Printf("}\n");
    }
    f->Printf("}\n");
    // The new file takes the place of the old one only here, so a failure must be reported even
    // though all the writing is done.
    if (!out.Commit()) {
        WriteBspBrushMapFailed(name);
    }
}
