/*
 * Builds a binary tree of bounds over item indices and lets an item's box grow afterwards. The
 * constructor collects the finite items in order, and Build partitions that array in place until
 * each leaf owns a short run of it. Parent links and leafOf give Grow its path from an item up to
 * the root.
 */
#include "library/geometry/BoxTree.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int LEAF_ITEMS = 8;

}  // namespace

// A NaN centre would break the consistent ordering that nth_element needs in Build.
bool koBoxTree::Finite(const koBounds& b) {
    for (int i = 0; i < 3; i++) {
        if (!std::isfinite(b[0][i]) || !std::isfinite(b[1][i])) {
            return false;
        }
    }
    return true;
}

koBoxTree::koBoxTree(const std::vector<koBounds>& boxes) : items(boxes), leafOf(boxes.size(), -1) {
    for (int i = 0; i < static_cast<int>(items.size()); i++) {
        if (Finite(items[i])) {
            order.push_back(i);
        }
    }
    if (!order.empty()) {
        // An estimate, not a limit: 36 items reserve 11 nodes but split into 15. Nodes are reached
        // by index, so reallocation does no harm.
        nodes.reserve(2 * order.size() / LEAF_ITEMS + 2);
        nodes.push_back(node_t{});
        Build(0, -1, 0, static_cast<int>(order.size()));
    }
}

// Fills node n with the items order[first .. first + count), split at the
// middle of their longest spread while more than a leaf's worth remain.
void koBoxTree::Build(int n, int parent, int first, int count) {
    koBounds bounds;
    bounds.Clear();
    koBounds centres;
    centres.Clear();
    for (int i = first; i < first + count; i++) {
        const koBounds& b = items[order[i]];
        bounds.AddBounds(b);
        centres.AddPoint((b[0] + b[1]) * 0.5f);
    }
    nodes[n].bounds = bounds;
    nodes[n].parent = parent;
    if (count <= LEAF_ITEMS) {
        nodes[n].first = first;
        nodes[n].count = count;
        for (int i = first; i < first + count; i++) {
            leafOf[order[i]] = n;
        }
        return;
    }
    const koVec3 spread = centres[1] - centres[0];
    const int axis = spread[0] >= spread[1] && spread[0] >= spread[2] ? 0 : (spread[1] >= spread[2] ? 1 : 2);
    const int half = count / 2;
    // Halving by count, not position, ends the recursion even when all centres coincide.
    std::nth_element(order.begin() + first, order.begin() + first + half, order.begin() + first + count,
                     [this, axis](int x, int y) {
                         const koBounds& a = items[x];
                         const koBounds& b = items[y];
                         return a[0][axis] + a[1][axis] < b[0][axis] + b[1][axis];
                     });
    const int children = static_cast<int>(nodes.size());
    // Both children are added before either is built, keeping them adjacent.
    nodes.push_back(node_t{});
    nodes.push_back(node_t{});
    nodes[n].first = children;
    nodes[n].count = 0;
    Build(children, n, first, half);
    Build(children + 1, n, first + half, count - half);
}

// For an item outside the tree, leafOf is -1 and only its stored box grows.
void koBoxTree::Grow(int item, const koBounds& bounds) {
    items[item].AddBounds(bounds);
    for (int n = leafOf[item]; n >= 0; n = nodes[n].parent) {
        nodes[n].bounds.AddBounds(items[item]);
    }
}
