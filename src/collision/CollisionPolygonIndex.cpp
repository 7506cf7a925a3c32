#include "collision/CollisionPolygonIndex.h"

#include <algorithm>
#include <cmath>

#include "collision/CollisionModelLocal.h"

namespace {

constexpr int LEAF_ENTRIES = 8;

bool Finite(const koBounds& b) {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(b[0][i]) || !std::isfinite(b[1][i])) {
            return false;
        }
    }
    return true;
}

// As the finishing passes test two polygons: touching faces count, and a
// bound that is not a number never keeps two apart.
bool Touch(const koBounds& a, const koBounds& b) {
    for (int i = 0; i < 3; i++) {
        if (a[0][i] > b[1][i] || a[1][i] < b[0][i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

koCollisionPolygonIndex::koCollisionPolygonIndex(cm_node_s* node_) : node(node_) {
    for (cm_polygonRef_s* pref = node->polygons; pref != nullptr; pref = pref->next) {
        const int e = static_cast<int>(entries.size());
        entry_t entry;
        entry.ref = pref;
        entry.box = -1;
        if (pref->p != nullptr) {
            entry.bounds = pref->p->bounds;
            if (Finite(entry.bounds)) {
                order.push_back(e);
            } else {
                unbounded.push_back(e);
            }
        } else {
            entry.bounds.Clear();
        }
        entries.push_back(entry);
        previous.push_back(e);
    }
    if (!order.empty()) {
        boxes.reserve(2 * order.size() / LEAF_ENTRIES + 2);
        boxes.push_back(box_t{});
        Build(0, -1, 0, static_cast<int>(order.size()));
    }
}

// Fills box b with the entries order[first .. first + count), split at the
// middle of their longest spread while more than a leaf's worth remain.
void koCollisionPolygonIndex::Build(int b, int parent, int first, int count) {
    koBounds bounds;
    bounds.Clear();
    koBounds centres;
    centres.Clear();
    for (int i = first; i < first + count; i++) {
        const koBounds& e = entries[order[i]].bounds;
        bounds.AddBounds(e);
        centres.AddPoint((e[0] + e[1]) * 0.5f);
    }
    boxes[b].bounds = bounds;
    boxes[b].parent = parent;
    if (count <= LEAF_ENTRIES) {
        boxes[b].first = first;
        boxes[b].count = count;
        for (int i = first; i < first + count; i++) {
            entries[order[i]].box = b;
        }
        return;
    }
    const koVec3 spread = centres[1] - centres[0];
    const int axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? 0 : (spread[1] >= spread[2] ? 1 : 2);
    const int half = count / 2;
    std::nth_element(order.begin() + first, order.begin() + first + half, order.begin() + first + count,
                     [this, axis](int x, int y) {
                         const koBounds& a = entries[x].bounds;
                         const koBounds& c = entries[y].bounds;
                         return a[0][axis] + a[1][axis] < c[0][axis] + c[1][axis];
                     });
    const int children = static_cast<int>(boxes.size());
    boxes.push_back(box_t{});
    boxes.push_back(box_t{});
    boxes[b].first = children;
    boxes[b].count = 0;
    Build(children, b, first, half);
    Build(children + 1, b, first + half, count - half);
}

void koCollisionPolygonIndex::Touching(const koBounds& bounds, std::vector<int>& out) const {
    out.clear();
    if (!boxes.empty()) {
        int stack[64];
        int depth = 0;
        stack[depth++] = 0;
        while (depth > 0) {
            const box_t& box = boxes[stack[--depth]];
            if (!Touch(box.bounds, bounds)) {
                continue;
            }
            if (box.count == 0) {
                stack[depth++] = box.first;
                stack[depth++] = box.first + 1;
                continue;
            }
            for (int i = box.first; i < box.first + box.count; i++) {
                const entry_t& e = entries[order[i]];
                if (e.ref != nullptr && Touch(e.bounds, bounds)) {
                    out.push_back(order[i]);
                }
            }
        }
    }
    for (const int e : unbounded) {
        if (entries[e].ref != nullptr && Touch(entries[e].bounds, bounds)) {
            out.push_back(e);
        }
    }
    std::sort(out.begin(), out.end());
}

void koCollisionPolygonIndex::Grow(int entry, const koBounds& bounds) {
    entry_t& e = entries[entry];
    e.bounds.AddBounds(bounds);
    if (e.box < 0) {
        return;
    }
    if (!Finite(e.bounds)) {
        // Out of the tree, whose splits assume finite centres.
        unbounded.insert(std::lower_bound(unbounded.begin(), unbounded.end(), entry), entry);
        e.box = -1;
        return;
    }
    for (int b = e.box; b >= 0; b = boxes[b].parent) {
        boxes[b].bounds.AddBounds(e.bounds);
    }
}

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

void koCollisionPolygonIndex::Unlink(int entry) {
    entry_t& e = entries[entry];
    const int before = PreviousLive(entry - 1);
    if (before < 0) {
        node->polygons = e.ref->next;
    } else {
        entries[before].ref->next = e.ref->next;
    }
    e.ref = nullptr;
    previous[entry] = entry - 1;
}
