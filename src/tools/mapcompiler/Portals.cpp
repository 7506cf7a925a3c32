/*
 * Turns a split tree into a graph of leaves joined by portal polygons, then floods that graph. A
 * portal sits in two linked lists, one for each node it joins, so a walk has to look up which side
 * it is on. MakeTreePortals comes first. FloodEntities then writes floodDist, which LeakFile
 * follows back from a leak and FillOutside uses to make unreached leaves opaque. FloodAreas
 * numbers the leaves still open, with area portal brushes as borders, and records the portals
 * between areas of the world. FreeTree releases the portals while the nodes they point to still
 * exist.
 */
#include "tools/mapcompiler/Portals.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "library/Dict.h"
#include "library/Heap.h"
#include "library/ReplacingFile.h"
#include "library/Str.h"
#include "library/geometry/MapFile.h"
#include "library/geometry/Winding.h"
#include "tools/mapcompiler/Brush.h"
#include "tools/mapcompiler/DmapMaterialInfo.h"

// Counters for the printed totals. c_areas is more than a statistic: it is also the number handed
// to the next area, so FloodAreas must reset it before leaves are numbered.
int c_floodedleafs;
int c_areas;
int c_areaFloods;
int c_solid;
int c_outside;
int c_inside;

// The coarser tolerance is for clipping a portal against other portals, the finer one for cutting
// by the tree's own planes. SIDESPACE is the gap left between the tree's bounds and the portals
// around it.
static const float CLIP_EPSILON = 0.1f;
static const float SPLIT_WINDING_EPSILON = 0.001f;
static const float SIDESPACE = 8.0f;

// Which of the portal's two lists the node walks.
static int PortalSideOf(const uPortal_s* p, const node_s* node) {
    // A node that is not on the portal at all also gives 0, so this is meant for a portal taken
    // from that node's own list.
    return p->nodes[1] == node ? 1 : 0;
}

static bool IsAreaPortalMaterial(const koMaterial* material) {
    return (dmapMaterialInfo->GetContentFlags(material) & DMAP_CONTENTS_AREAPORTAL) != 0;
}

// The cleared memory matters: AddPortalToNodes demands null nodes, and a null splitNode marks the
// portals that surround the tree.
uPortal_s* AllocPortal() {
    return static_cast<uPortal_s*>(Mem_ClearedAlloc(sizeof(uPortal_s), 2));
}

void FreePortal(uPortal_s* p) {
    // The portal is not unlinked here, so it must have left the lists that will still be walked.
    // The winding is a C++ object and needs delete, while the portal itself came from the heap
    // calls.
    delete p->winding;
    Mem_Free(p);
}

// Puts the portal at the head of the node's list through its side `side`.
static void LinkPortal(uPortal_s* p, int side, node_s* node) {
    p->nodes[side] = node;
    p->prev[side] = nullptr;
    // The old head is read before node->portals changes. It may hold this node as its other side,
    // so its back link is chosen by its own side and not by `side`.
    p->next[side] = node->portals;
    if (node->portals != nullptr) {
        node->portals->prev[PortalSideOf(node->portals, node)] = p;
    }
    node->portals = p;
}

void AddPortalToNodes(uPortal_s* p, node_s* front, node_s* back) {
    // Both sides must be free, since linking over a live side would leave the old list pointing at
    // a portal that no longer points back. RemovePortalFromNode clears a side for reuse.
    if (p->nodes[0] != nullptr || p->nodes[1] != nullptr) {
        common->Error("AddPortalToNode: allready included");
    }
    LinkPortal(p, 0, front);
    // Index 0 is the side the portal's plane faces and index 1 the one behind it. The clipping
    // below and the area numbers of inter-area portals depend on this order.
    LinkPortal(p, 1, back);
}

// The lists are linked both ways, so a portal leaves a node's list at once
// however many portals the node has.
void RemovePortalFromNode(uPortal_s* portal, node_s* l) {
    int side;
    if (portal->nodes[0] == l) {
        side = 0;
    } else if (portal->nodes[1] == l) {
        side = 1;
    } else {
        common->Error("RemovePortalFromNode: portal not in leaf");
        return;
    }
    uPortal_s* before = portal->prev[side];
    uPortal_s* after = portal->next[side];
    // Without a predecessor the portal must be the head of the list, and anything else means that
    // the links are broken.
    if (before != nullptr) {
        before->next[PortalSideOf(before, l)] = after;
    } else if (l->portals == portal) {
        l->portals = after;
    } else {
        common->Error("RemovePortalFromNode: mislinked");
    }
    if (after != nullptr) {
        after->prev[PortalSideOf(after, l)] = before;
    }
    // Clearing the side lets AddPortalToNodes accept the portal again. It also wipes the next
    // link, so a caller walking the list has to read that beforehand.
    portal->nodes[side] = nullptr;
    portal->next[side] = nullptr;
    portal->prev[side] = nullptr;
}

void PrintPortal(const uPortal_s* p) {
    const koWinding* w = p->winding;
    for (int i = 0; i < w->GetNumPoints(); i++) {
        common->Printf("(%5.0f,%5.0f,%5.0f)\n", (*w)[i][0], (*w)[i][1], (*w)[i][2]);
    }
}

// Starts from a huge polygon on the node's plane and cuts it by each ancestor's plane, up to the
// root. The result is null when nothing is left, otherwise the caller owns it.
koWinding* BaseWindingForNode(const node_s* node) {
    koWinding* w = new koWinding();
    w->BaseForPlane(dmapGlobals.planes[node->planeNum]);

    // Clip by all the parents.
    for (const node_s* n = node->parent; n != nullptr && w != nullptr; node = n, n = n->parent) {
        const koPlane& plane = dmapGlobals.planes[n->planeNum];
        // children[0] lies in front of its parent's plane, so the front part is kept for it. For
        // the back child the plane is negated, which makes the back part the one that is kept.
        if (n->children[0] == node) {
            w = w->Clip(plane, SPLIT_WINDING_EPSILON, false);
        } else {
            w = w->Clip(-plane, SPLIT_WINDING_EPSILON, false);
        }
    }
    return w;
}

// The bounds come from the corners of the portals around the node, so its portal list must be
// complete. A node without portals keeps cleared bounds.
void CalcNodeBounds(node_s* node) {
    node->bounds.Clear();
    for (uPortal_s* p = node->portals; p != nullptr; p = p->next[PortalSideOf(p, node)]) {
        for (int i = 0; i < p->winding->GetNumPoints(); i++) {
            node->bounds.AddPoint((*p->winding)[i].ToVec3());
        }
    }
}

// Creates the portal on the node's split plane, inside the node's volume.
static void MakeNodePortal(node_s* node) {
    // The ancestors' planes alone do not close the volume at the outer edge of the tree. The
    // node's present portals do, so the polygon is clipped by them as well.
    koWinding* w = BaseWindingForNode(node);

    // Clip the portal by all the other portals of the node.
    for (uPortal_s* p = node->portals; p != nullptr && w != nullptr;) {
        int side = 0;
        if (p->nodes[0] == node) {
            side = 0;
            // A portal's plane faces nodes[0]. Seen from nodes[1] the inside is behind it, hence
            // the negated plane in the other branch.
            w = w->Clip(p->plane, CLIP_EPSILON, false);
        } else if (p->nodes[1] == node) {
            side = 1;
            w = w->Clip(-p->plane, CLIP_EPSILON, false);
        } else {
            common->Error("CutNodePortals_r: mislinked portal");
        }
        p = p->next[side];
    }
    // With nothing left, or a tiny sliver below, no portal is made and a flood cannot pass
    // directly between the two sides here.
    if (w == nullptr) {
        return;
    }
    if (w->IsTiny()) {
        delete w;
        return;
    }

    uPortal_s* newPortal = AllocPortal();
    newPortal->plane = dmapGlobals.planes[node->planeNum];
    // Remembers which split made the portal. FindSideForPortal later compares brush sides with
    // this node's plane, even after the portal has been cut and handed down to leaves.
    newPortal->splitNode = node;
    newPortal->winding = w;
    AddPortalToNodes(newPortal, node->children[0], node->children[1]);
}

// Moves the node's portals onto its children, splitting those that cross
// the split plane.
static void SplitNodePortals(node_s* node) {
    const koPlane plane = dmapGlobals.planes[node->planeNum];
    node_s* f = node->children[0];
    node_s* b = node->children[1];

    uPortal_s* nextPortal;
    for (uPortal_s* p = node->portals; p != nullptr; p = nextPortal) {
        int side = 0;
        if (p->nodes[0] == node) {
            side = 0;
        } else if (p->nodes[1] == node) {
            side = 1;
        } else {
            common->Error("SplitNodePortals: mislinked portal");
        }
        // The next link is saved now because unlinking clears it, and the portal may be relinked
        // into a child's list further down.
        nextPortal = p->next[side];
        // The portal leaves both lists, also that of the neighbour, because it comes back with a
        // child in place of this node or is freed.
        node_s* otherNode = p->nodes[!side];
        RemovePortalFromNode(p, p->nodes[0]);
        RemovePortalFromNode(p, p->nodes[1]);

        koWinding* frontWinding;
        koWinding* backWinding;
        p->winding->Split(plane, SPLIT_WINDING_EPSILON, &frontWinding, &backWinding);
        // Tiny pieces count as no piece, so a portal that barely crosses the plane moves whole to
        // one child and is not split into slivers.
        if (frontWinding != nullptr && frontWinding->IsTiny()) {
            delete frontWinding;
            frontWinding = nullptr;
        }
        if (backWinding != nullptr && backWinding->IsTiny()) {
            delete backWinding;
            backWinding = nullptr;
        }

        if (frontWinding == nullptr && backWinding == nullptr) {
            // Tiny on both sides: the portal is gone, and so is its memory.
            FreePortal(p);
            continue;
        }
        // The portal lies behind the plane as a whole. It keeps its original winding, so a tiny
        // part cut off in front is not lost from it, and the split copy is dropped.
        if (frontWinding == nullptr) {
            delete backWinding;
            // The child takes the same side that the node had, so the plane still faces nodes[0].
            if (side == 0) {
                AddPortalToNodes(p, b, otherNode);
            } else {
                AddPortalToNodes(p, otherNode, b);
            }
            continue;
        }
        if (backWinding == nullptr) {
            delete frontWinding;
            if (side == 0) {
                AddPortalToNodes(p, f, otherNode);
            } else {
                AddPortalToNodes(p, otherNode, f);
            }
            continue;
        }

        // The portal crosses the plane, so a second one is needed for the back piece. The record
        // is copied after unlinking, so its links are null and AddPortalToNodes accepts it, while
        // plane and splitNode carry over.
        uPortal_s* newPortal = AllocPortal();
        *newPortal = *p;
        // The copy shares the old winding for a moment. It gets its own before that one is
        // deleted, so no two portals end up owning the same polygon.
        newPortal->winding = backWinding;
        delete p->winding;
        p->winding = frontWinding;
        if (side == 0) {
            AddPortalToNodes(p, f, otherNode);
            AddPortalToNodes(newPortal, b, otherNode);
        } else {
            AddPortalToNodes(p, otherNode, f);
            AddPortalToNodes(newPortal, otherNode, b);
        }
    }
    // The portals now belong to the children, so the lists end up at the leaves and an inner node
    // keeps none.
    node->portals = nullptr;
}

// Works from the top down: a node needs its finished portal list for its bounds and for clipping
// its own portal, and only then can the list be handed to the children.
void MakeTreePortals_r(node_s* node) {
    CalcNodeBounds(node);
    // Cleared or flat bounds end up here, for example when the portals of a small node were
    // dropped as tiny. It is a warning, and the descent goes on.
    if (node->bounds[0][0] >= node->bounds[1][0]) {
        common->Warning("node without a volume");
    }
    for (int i = 0; i < 3; i++) {
        if (node->bounds[0][i] < -DMAP_MAX_WORLD_COORD || node->bounds[1][i] > DMAP_MAX_WORLD_COORD) {
            common->Warning("node with unbounded volume");
            break;
        }
    }
    if (node->planeNum == -1) {
        return;
    }
    // This order is needed: MakeNodePortal clips by the node's portals, and SplitNodePortals takes
    // them away. The new portal is linked to the children directly and so is not split by its own
    // plane.
    MakeNodePortal(node);
    SplitNodePortals(node);
    MakeTreePortals_r(node->children[0]);
    MakeTreePortals_r(node->children[1]);
}

// Six portals from the head node to the outside node, around the tree.
static void MakeHeadnodePortals(tree_s* tree) {
    node_s* node = tree->headNode;
    koBounds bounds;
    for (int i = 0; i < 3; i++) {
        // The margin keeps the outer portals off the tree's own surfaces. Bounds of -64 to 64
        // become -72 to 72.
        bounds[0][i] = tree->bounds[0][i] - SIDESPACE;
        bounds[1][i] = tree->bounds[1][i] + SIDESPACE;
        if (bounds[0][i] >= bounds[1][i]) {
            common->Error("Backwards tree volume");
        }
    }

    uPortal_s* portals[6];
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 2; j++) {
            const int n = j * 3 + i;
            uPortal_s* p = AllocPortal();
            portals[n] = p;
            koPlane& pl = p->plane;
            pl.Zero();
            // The planes face inwards, towards the head node in nodes[0]. With bounds of -72 to 72
            // the lower plane is x + 72 and the upper one -x + 72, both positive inside and zero
            // on the box.
            if (j != 0) {
                pl[i] = -1.0f;
                pl[3] = bounds[j][i];
            } else {
                pl[i] = 1.0f;
                pl[3] = -bounds[j][i];
            }
            p->winding = new koWinding();
            p->winding->BaseForPlane(pl);
            AddPortalToNodes(p, node, &tree->outsideNode);
        }
    }

    // Clip the base windings by all the other planes.
    for (int i = 0; i < 6; i++) {
        // Each huge polygon is cut down to one face of the box by the other five planes. Since
        // those face inwards, keeping their front keeps the box.
        for (int j = 0; j < 6 && portals[i]->winding != nullptr; j++) {
            if (j == i) {
                continue;
            }
            portals[i]->winding = portals[i]->winding->Clip(portals[j]->plane, CLIP_EPSILON, false);
        }
    }
}

// The outside node is part of the tree record and is set up as an open leaf without portals, so
// that a flood can enter it. That is how a leak shows.
void MakeTreePortals(tree_s* tree) {
    common->Printf("----- MakeTreePortals -----\n");
    node_s& outside = tree->outsideNode;
    outside.planeNum = -1;
    outside.fragments = nullptr;
    outside.portals = nullptr;
    outside.opaque = false;

    // A head node that is itself a leaf gets no portals around it, so no flood can get from it to
    // the outside node.
    if (tree->headNode->planeNum != -1) {
        MakeHeadnodePortals(tree);
    }
    MakeTreePortals_r(tree->headNode);
}

// Drops the point down the tree to its leaf and floods from there. The answer is false only when
// that leaf is opaque; an already flooded leaf still counts as a success.
bool PlaceOccupant(node_s* headnode, const koVec3& origin, uEntity_t* occupant) {
    node_s* node = headnode;
    while (node->planeNum != -1) {
        const koPlane& plane = dmapGlobals.planes[node->planeNum];
        // A point exactly on a split plane goes to the front child.
        node = node->children[plane.Distance(origin) >= 0.0f ? 0 : 1];
    }
    if (node->opaque) {
        return false;
    }
    // A leaf reached by an earlier flood keeps its distance and is not flooded again. Otherwise it
    // becomes a source with distance 1, and its neighbours start at 2.
    if (node->floodDist == 0) {
        node->floodDist = 1;
        c_floodedleafs++;
        for (uPortal_s* p = node->portals; p != nullptr;) {
            const int s = PortalSideOf(p, node);
            FloodPortals_r(p->nodes[!s], 2);
            p = p->next[s];
        }
    }
    // Set even when the leaf was flooded before, so the last entity placed in a leaf is the one
    // LeakFile finds there.
    node->floodEntity = occupant;
    return true;
}

// A leaf being flooded and the next of its portals to cross.
struct floodFrame_s {
    node_s* node;
    uPortal_s* portal;
};

// Depth first from `start` over each leaf's portals in list order, the path
// kept on the heap: recursing per leaf overflowed the stack on worlds of a few
// hundred thousand leaves. `enter(portal, from, to)` marks `to` and answers
// true when the flood goes on into it.
template <typename Enter>
void FloodDepthFirst(node_s* start, Enter enter) {
    // Each frame remembers where its leaf's walk stopped, so a leaf is resumed after the flood
    // behind one of its portals has ended.
    std::vector<floodFrame_s> path;
    path.push_back({start, start->portals});
    while (!path.empty()) {
        floodFrame_s& top = path.back();
        uPortal_s* p = top.portal;
        if (p == nullptr) {
            path.pop_back();
            continue;
        }
        const int s = PortalSideOf(p, top.node);
        // The frame moves on before the push, because push_back can move the vector's storage and
        // leave `top` dangling. For the same reason `from` and `other` are taken out first.
        top.portal = p->next[s];
        node_s* from = top.node;
        node_s* other = p->nodes[!s];
        // `enter` must refuse a leaf it has already marked, or the flood would run back and forth
        // across the same portal without end.
        if (enter(p, from, other)) {
            path.push_back({other, other->portals});
        }
    }
}

// Marks leaves with their distance along the path taken. As the walk is depth first, that can be
// longer than the shortest way, but a leaf entered from another has exactly one more than it,
// which LeakFile relies on.
void FloodPortals_r(node_s* node, int dist) {
    if (node->floodDist != 0 || node->opaque) {
        return;
    }
    c_floodedleafs++;
    node->floodDist = dist;
    FloodDepthFirst(node, [](uPortal_s*, node_s* from, node_s* other) {
        if (other->floodDist != 0 || other->opaque) {
            return false;
        }
        c_floodedleafs++;
        other->floodDist = from->floodDist + 1;
        return true;
    });
}

// Answers true when at least one entity stands in an open leaf and no flood got to the outside
// node, which means that the outside can be filled.
bool FloodEntities(tree_s* tree) {
    common->Printf("--- FloodEntities ---\n");
    bool inside = false;
    // Only the outside node is reset here. The leaves of the tree must come in with a distance of
    // 0, or they would pass for flooded.
    tree->outsideNode.floodDist = 0;
    c_floodedleafs = 0;
    bool errorShown = false;

    // Starts at 1 because entity 0 is the world itself.
    for (int i = 1; i < dmapGlobals.numEntities; i++) {
        uEntity_t* e = &dmapGlobals.entities[i];
        const koDict& epairs = e->sourceEntity->epairs;
        koVec3 origin;
        if (!epairs.GetVector("origin", "", origin)) {
            continue;
        }
        // The presence of the key is enough, whatever its value.
        if (epairs.FindKey("noFlood") != nullptr) {
            continue;
        }
        // Lights that only ever switch on later, and fog lights, hold no
        // player space.
        if (koStr::Cmp(epairs.GetText("classname"), "light") == 0) {
            if (epairs.GetText("light_start")[0] != '\0') {
                continue;
            }
            const char* texture = epairs.GetText("texture");
            if (texture[0] != '\0' && declManager != nullptr) {
                const koMaterial* mat = declManager->FindMaterial(texture, true);
                if (mat != nullptr && dmapMaterialInfo->IsFogLight(mat)) {
                    continue;
                }
            }
        }

        // One success is enough for `inside`. Entities in solid leaves simply do not count.
        if (PlaceOccupant(tree->headNode, origin, e)) {
            inside = true;
        }

        // Tested after each placement, so the entity named is the one whose flood first got
        // outside. The loop goes on after a leak, so the count below covers the remaining entities
        // too.
        if (tree->outsideNode.floodDist != 0 && !errorShown) {
            errorShown = true;
            common->Printf("Leak on entity # %d\n", i);
            common->Printf("Entity classname was: %s\n", epairs.GetText("classname"));
            common->Printf("Entity name was: %s\n", epairs.GetText("name"));
            common->Printf("Entity origin is: %f %f %f\n\n\n", origin.x, origin.y, origin.z);
        }
    }

    common->Printf("%5i flooded leafs\n", c_floodedleafs);

    if (!inside) {
        common->Printf("no entities in open -- no filling\n");
    } else if (tree->outsideNode.floodDist != 0) {
        common->Printf("entity reached from outside -- no filling\n");
    }
    return inside && tree->outsideNode.floodDist == 0;
}

// One point a line, with plain line ends: the file's Printf would write CR LF.
static void WriteLeakPoint(koFile* f, const koVec3& point) {
    char line[256];
    // snprintf returns the length the full text would have had, even if it was cut, so the number
    // written is capped at the 255 characters the buffer can hold.
    const int length = std::snprintf(line, sizeof(line), "%f %f %f\n", point[0], point[1], point[2]);
    f->Write(line, std::min(length, static_cast<int>(sizeof(line)) - 1));
}

// Opening the file or finishing it: either way no whole leak file was written.
static void LeakFileFailed(const koStr& filename) {
    common->Error("Couldn't open %s\n", filename.c_str());
}

void LeakFile(tree_s* tree) {
    // A distance of 0 means that no flood got outside. FloodEntities must have run on this tree
    // before.
    if (tree->outsideNode.floodDist == 0) {
        return;
    }
    common->Printf("--- LeakFile ---\n");

    koStr filename = dmapGlobals.mapBaseName;
    filename += ".lin";
    const koStr ospath = fileSystem->RelativePathToOSPath(filename.c_str(), "fs_cdpath");
    // Nothing may have been written below the map's folder yet.
    fileSystem->CreateOSPath(ospath.c_str());
    // Mends a fault: written in place, a failed write (a full disk) left a cut
    // leak line that the editor would follow; the last one stays instead.
    koReplacingFile out(ospath.c_str());
    koFile* linefile = out.File();
    if (linefile == nullptr) {
        LeakFileFailed(filename);
        return;
    }

    // Walk back from the outside towards the entity, always to the nearest
    // neighbour.
    int count = 0;
    node_s* node = &tree->outsideNode;
    // The distance falls with each step and the walk ends at a source leaf, which has 1. With the
    // outside at 5 and neighbours at 4 and 2, it goes to 2 and then 1: two portal centres and the
    // origin, three points in all.
    while (node->floodDist > 1) {
        int nextDist = node->floodDist;
        node_s* nextNode = nullptr;
        uPortal_s* nextPortal = nullptr;
        for (uPortal_s* p = node->portals; p != nullptr;) {
            const int s = PortalSideOf(p, node);
            node_s* other = p->nodes[!s];
            // A distance of 0 means not flooded, not near, so such neighbours are left out.
            if (other->floodDist != 0 && other->floodDist < nextDist) {
                nextNode = other;
                nextPortal = p;
                nextDist = other->floodDist;
            }
            p = p->next[s];
        }
        if (nextNode == nullptr) {
            break;  // cannot happen for a flooded tree; never loop forever
        }
        node = nextNode;
        // The line runs through the middle of the portals crossed, which lie on the open border
        // between two leaves.
        const koVec3 mid = nextPortal->winding->GetCenter();
        WriteLeakPoint(linefile, mid);
        count++;
    }

    // Add the occupant's origin.
    koVec3 mid;
    mid.Zero();
    // The source leaf holds the entity placed in it last. Without one the line ends at the zero
    // point.
    if (node->floodEntity != nullptr) {
        node->floodEntity->sourceEntity->epairs.GetVector("origin", "", mid);
    }
    WriteLeakPoint(linefile, mid);
    count++;

    common->Printf("%5i point linefile\n", count);
    // The new file takes the place of the old one only here, so an early return leaves the last
    // leak line as it was.
    if (!out.Commit()) {
        LeakFileFailed(filename);
    }
}

// Needs the distances from FloodEntities. On a tree where nothing was flooded, it would turn all
// open leaves opaque.
void FillOutside_r(node_s* node) {
    if (node->planeNum != -1) {
        FillOutside_r(node->children[0]);
        FillOutside_r(node->children[1]);
        return;
    }
    // Anything not reachable by an entity can be filled away.
    if (node->floodDist != 0) {
        c_inside++;
        return;
    }
    if (node->opaque) {
        c_solid++;
        return;
    }
    // From here on the leaf is treated as solid, so the area flood neither starts in it nor enters
    // it.
    node->opaque = true;
    c_outside++;
}

void FillOutside(uEntity_t* e) {
    c_outside = 0;
    c_inside = 0;
    c_solid = 0;
    common->Printf("--- FillOutside ---\n");
    FillOutside_r(e->tree->headNode);
    common->Printf("%5i solid leafs\n", c_solid);
    common->Printf("%5i leafs filled\n", c_outside);
    common->Printf("%5i inside leafs\n", c_inside);
}

void ClearAreas_r(node_s* node) {
    if (node->planeNum != -1) {
        ClearAreas_r(node->children[0]);
        ClearAreas_r(node->children[1]);
        return;
    }
    node->area = -1;
}

// Looks through the brush fragments in the leaves on both sides for an area portal side on the
// portal's split plane. Null means that no such side was found. The search also changes brushes,
// as it drops their extra portal sides.
side_s* FindSideForPortal(uPortal_s* p) {
    if (p->splitNode == nullptr) {
        return nullptr;  // the portals around the tree lie on no brush
    }
    // Planes are numbered in pairs of opposite facing, so dropping the lowest bit compares them
    // regardless of direction: 6 and 7 both give 6.
    const int splitPair = p->splitNode->planeNum & ~1;
    for (int j = 0; j < 2; j++) {
        const node_s* node = p->nodes[j];
        for (const bspbrush_s* b = node->fragments; b != nullptr; b = b->next) {
            if (!(b->contents & DMAP_CONTENTS_AREAPORTAL)) {
                continue;
            }
            // The fragment is a piece cut by the tree. The sides are read from the brush as
            // loaded, so pieces of one brush lead to the same side_s.
            bspbrush_s* orig = b->loadedBrush;
            for (int i = 0; i < orig->numSides; i++) {
                side_s* s = &orig->sides[i];
                if (s->visiblePart == nullptr || !IsAreaPortalMaterial(s->material)) {
                    continue;
                }
                if ((s->planeNum & ~1) != splitPair) {
                    continue;
                }
                // Only one side of a brush may be the portal.
                for (int k = 0; k < orig->numSides; k++) {
                    if (k == i) {
                        continue;
                    }
                    side_s* s2 = &orig->sides[k];
                    if (s2->visiblePart == nullptr || !IsAreaPortalMaterial(s2->material)) {
                        continue;
                    }
                    common->Warning("brush has multiple area portal sides at %s",
                                    s2->visiblePart->GetCenter().ToString(2));
                    // The first matching side wins. With its visible part gone, the other one
                    // fails the test above in later searches. The warning reads its centre, so it
                    // has to come before the delete.
                    delete s2->visiblePart;
                    s2->visiblePart = nullptr;
                }
                return s;
            }
        }
    }
    return nullptr;
}

// A portal that the area flood may cross: not around the tree, between two
// open leaves, and not on an area portal.
static bool PortalPassable(uPortal_s* p) {
    // Keeps the area flood inside the tree, since the portals around it are the ones that lead to
    // the outside node.
    if (p->splitNode == nullptr) {
        return false;
    }
    if (p->nodes[0]->planeNum != -1 || p->nodes[1]->planeNum != -1) {
        common->Error("Portal_EntityFlood: not a leaf");
    }
    if (p->nodes[0]->opaque || p->nodes[1]->opaque) {
        return false;
    }
    return FindSideForPortal(p) == nullptr;
}

// Gives the current area number to this leaf and to the leaves reachable from it without crossing
// an area portal.
void FloodAreas_r(node_s* node) {
    if (node->area != -1 || node->opaque) {
        return;
    }
    c_areaFloods++;
    node->area = c_areas;
    FloodDepthFirst(node, [](uPortal_s* p, node_s*, node_s* other) {
        // PortalPassable is asked first, so the removal of extra portal sides also happens for
        // portals whose far leaf already has an area.
        if (!PortalPassable(p) || other->area != -1 || other->opaque) {
            return false;
        }
        c_areaFloods++;
        other->area = c_areas;
        return true;
    });
}

// An open leaf without a number starts a new area. The flood then numbers the rest of that area,
// so later leaves of it are skipped and the numbers run from 0 without gaps.
void FindAreas_r(node_s* node) {
    if (node->planeNum != -1) {
        FindAreas_r(node->children[0]);
        FindAreas_r(node->children[1]);
        return;
    }
    if (node->opaque || node->area != -1) {
        return;
    }
    c_areaFloods = 0;
    FloodAreas_r(node);
    common->Printf("area %i has %i leafs\n", c_areas, c_areaFloods);
    c_areas++;
}

// Run after the numbering: an open leaf still at -1 would mean that FindAreas_r missed it.
void CheckAreas_r(node_s* node) {
    if (node->planeNum != -1) {
        CheckAreas_r(node->children[0]);
        CheckAreas_r(node->children[1]);
        return;
    }
    if (!node->opaque && node->area < 0) {
        common->Error("CheckAreas_r: area = %i", node->area);
    }
}

void FindInterAreaPortals_r(node_s* node) {
    if (node->planeNum != -1) {
        FindInterAreaPortals_r(node->children[0]);
        FindInterAreaPortals_r(node->children[1]);
        return;
    }
    if (node->opaque) {
        return;
    }
    for (uPortal_s* p = node->portals; p != nullptr;) {
        const int s = PortalSideOf(p, node);
        node_s* other = p->nodes[!s];
        // The cursor moves on before the tests, so the `continue` statements below cannot stall
        // the loop.
        uPortal_s* portal = p;
        p = p->next[s];

        // Each pair of areas is seen from the lower one only.
        if (other->opaque || other->area <= node->area) {
            continue;
        }
        side_s* side = FindSideForPortal(portal);
        if (side == nullptr) {
            common->Warning("FindSideForPortal failed at %s", portal->winding->GetCenter().ToString(2));
            continue;
        }
        if (side->visiblePart == nullptr) {
            continue;
        }

        // The tree can cut one brush side into several portals between the same two areas. They
        // are recorded once, whichever way round the areas were stored.
        bool seen = false;
        for (int i = 0; i < numInterAreaPortals; i++) {
            const areaPortalEntry_t& iap = interAreaPortals[i];
            if (iap.side == side && ((iap.negativeArea == node->area && iap.positiveArea == other->area) ||
                                     (iap.negativeArea == other->area && iap.positiveArea == node->area))) {
                seen = true;
                break;
            }
        }
        if (seen) {
            continue;
        }

        areaPortalEntry_t iap;
        std::memset(static_cast<void*>(&iap), 0, sizeof(iap));
        // The positive area is the one in front of the brush side. nodes[0] lies in front of the
        // split plane, so equal plane numbers take it directly. For a side on plane 7 and a split
        // on plane 6 the two are swapped.
        if (side->planeNum == portal->splitNode->planeNum) {
            iap.positiveArea = portal->nodes[0]->area;
            iap.negativeArea = portal->nodes[1]->area;
        } else {
            iap.positiveArea = portal->nodes[1]->area;
            iap.negativeArea = portal->nodes[0]->area;
        }
        iap.side = side;
        iap.distanceNear = dmapMaterialInfo->PortalDistanceNear(side->material);
        iap.distanceFar = dmapMaterialInfo->PortalDistanceFar(side->material);
        iap.fadeImage = dmapMaterialInfo->PortalImage(side->material);
        AddInterAreaPortal(iap);
    }
}

// Clearing must come first, since FindAreas_r takes a number other than -1 as done. The portals
// between areas need the finished numbers and so come last.
void FloodAreas(uEntity_t* e) {
    common->Printf("--- FloodAreas ---\n");
    ClearAreas_r(e->tree->headNode);
    c_areas = 0;
    FindAreas_r(e->tree->headNode);
    common->Printf("%5i areas\n", c_areas);
    e->numAreas = c_areas;
    CheckAreas_r(e->tree->headNode);

    // Only the world has portals between its areas.
    if (e == dmapGlobals.entities) {
        // The entries are kept in a shared list, so those of an earlier run are removed before new
        // ones are added.
        ClearInterAreaPortals();
        FindInterAreaPortals_r(e->tree->headNode);
    }
}

// After MakeTreePortals the portals hang on the leaves, where this does its main work. A portal
// shared by two leaves is freed by whichever is visited first.
void FreeTreePortals_r(node_s* node) {
    if (node->planeNum != -1) {
        FreeTreePortals_r(node->children[0]);
        FreeTreePortals_r(node->children[1]);
    }
    uPortal_s* nextp;
    for (uPortal_s* p = node->portals; p != nullptr; p = nextp) {
        const int s = PortalSideOf(p, node);
        nextp = p->next[s];
        // The portal is unlinked from the far node alone, so that node cannot meet freed memory
        // later. This node's list is being consumed as a whole and is emptied at the end.
        RemovePortalFromNode(p, p->nodes[!s]);
        FreePortal(p);
    }
    node->portals = nullptr;
}

// The children go first because their pointers are in the node being freed.
void FreeTree_r(node_s* node) {
    if (node->planeNum != -1) {
        FreeTree_r(node->children[0]);
        FreeTree_r(node->children[1]);
    }
    FreeBrushList(node->fragments);
    Mem_Free(node);
}

void FreeTree(tree_s* tree) {
    if (tree == nullptr) {
        return;
    }
    // Portals are removed through the nodes on both sides, the outside node in the tree record
    // included, so nodes and tree must outlive them.
    FreeTreePortals_r(tree->headNode);
    FreeTree_r(tree->headNode);
    Mem_Free(tree);
}
