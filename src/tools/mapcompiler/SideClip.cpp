/*
 * Pushes a copy of each brush side's winding down the entity's tree and gathers in visiblePart the
 * convex hull of the pieces reaching non-opaque leaves. The hull may span opaque gaps between
 * pieces; a side with no such piece keeps null. The tree and its opaque flags must be final
 * beforehand.
 */
#include "framework/Common.h"
#include "library/geometry/Winding.h"
#include "tools/mapcompiler/DmapStages.h"

static const float SIDE_CLIP_EPSILON = 0.1f;

// The visible part of a side: the hull of its pieces that end in open leaves.
static void ClipSideByTree_r(koWinding* w, side_s* side, const node_s* node) {
    if (w == nullptr) {
        return;
    }
    if (node->planeNum == -1) {
        if (!node->opaque) {
            if (side->visiblePart == nullptr) {
                side->visiblePart = w->Copy();
            } else {
                side->visiblePart->AddToConvexHull(w, dmapGlobals.planes[side->planeNum].Normal(), 0.1f);
            }
        }
        delete w;
        return;
    }
    // A winding lying in the node's plane isn't split; it goes whole to the child it faces.
    if (side->planeNum == node->planeNum) {
        ClipSideByTree_r(w, side, node->children[0]);
        return;
    }
    // Opposite planes differ in the lowest bit, as 6 and 7 do.
    if (side->planeNum == (node->planeNum ^ 1)) {
        ClipSideByTree_r(w, side, node->children[1]);
        return;
    }
    koWinding* front = nullptr;
    koWinding* back = nullptr;
    w->Split(dmapGlobals.planes[node->planeNum], SIDE_CLIP_EPSILON, &front, &back);
    // Each call owns w: it frees it or passes it on.
    delete w;
    ClipSideByTree_r(front, side, node->children[0]);
    ClipSideByTree_r(back, side, node->children[1]);
}

void ClipSidesByTree(uEntity_t* e) {
    common->Printf("----- ClipSidesByTree -----\n");
    for (primitive_s* prim = e->primitives; prim != nullptr; prim = prim->next) {
        bspbrush_s* b = prim->brush;
        if (b == nullptr) {
            continue;
        }
        for (int i = 0; i < b->numSides; i++) {
            side_s* side = &b->sides[i];
            if (side->winding == nullptr) {
                continue;
            }
            delete side->visiblePart;
            side->visiblePart = nullptr;
            ClipSideByTree_r(side->winding->Copy(), side, e->tree->headNode);
            // Visible sides regain their full winding; hidden ones stay null.
            if (dmapGlobals.noClipSides && side->visiblePart != nullptr) {
                delete side->visiblePart;
                side->visiblePart = side->winding->Copy();
            }
        }
    }
}
