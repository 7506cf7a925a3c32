/*
 * Numbers the references of a node's list 0, 1, 2 and so on, and uses that number as the key into
 * the box tree, the reference array and the chain that skips unlinked entries. A query gathers
 * entries from the tree, adds those kept outside it, and sorts them back into list order.
 * Unlinking edits the node's real list, so while an index is in use that list must change only
 * through it.
 */
#include "collision/CollisionPolygonIndex.h"

#include <algorithm>

#include "collision/CollisionModelLocal.h"

// A cleared reference is never an answer; its box is cleared.
std::vector<koBounds> koCollisionPolygonIndex::Boxes(cm_node_s* node) {
    std::vector<koBounds> boxes;
    for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
        koBounds b;
        if (pref->p != nullptr) {
            b = pref->p->bounds;
        } else {
            b.Clear();
        }
        boxes.push_back(b);
    }
    return boxes;
}

koCollisionPolygonIndex::koCollisionPolygonIndex(cm_node_s* node_) : node(node_), tree(Boxes(node_)) {
    for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
        const int e = static_cast<int>(refs.size());
        refs.push_back(pref);
        previous.push_back(e);
        if (pref->p != nullptr && !tree.InTree(e)) {
            unbounded.push_back(e);
        }
    }
}

void koCollisionPolygonIndex::Touching(const koBounds& bounds, std::vector<int>& out) const {
    out.clear();
    tree.Touching(bounds, [&](int e) {
        if (refs[e] != nullptr && refs[e]->p != nullptr) {
            out.push_back(e);
        }
    });
    for (const int e : unbounded) {
        if (refs[e] != nullptr && koBoxTree::Touch(tree.ItemBox(e), bounds)) {
            out.push_back(e);
        }
    }
    std::sort(out.begin(), out.end());
}

void koCollisionPolygonIndex::Grow(int entry, const koBounds& bounds) {
    tree.Grow(entry, bounds);
}

// Follows `previous` down to an entry that names itself, or to -1 when none is live, then points
// the entries it passed straight at the result so long unlinked runs stay short. With 2 and 3
// unlinked, unlinking 4 finds 1.
int koCollisionPolygonIndex::PreviousLive(int entry) {
    int root = entry;
    while (root >= 0 && previous[root] != root) {
        root = previous[root];
    }
    while (entry >= 0 && previous[entry] != entry) {
        const int next = previous[entry];
        previous[entry] = root;
        entry = next;
    }
    return root;
}

// The entry must still be linked, as its next pointer is read here.
void koCollisionPolygonIndex::Unlink(int entry) {
    const int before = PreviousLive(entry - 1);
    if (before < 0) {
        node->polygons = refs[entry]->next;
    } else {
        refs[before]->next = refs[entry]->next;
    }
    refs[entry] = nullptr;
    previous[entry] = entry - 1;
}
