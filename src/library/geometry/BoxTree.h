#ifndef TW_LIBRARY_GEOMETRY_BOXTREE_H
#define TW_LIBRARY_GEOMETRY_BOXTREE_H

// Items' boxes in a tree of boxes split at the middle of their spread, for
// finding the items whose box touches a given box without testing them all.
// An item's box may grow after the tree is built; the boxes around it grow
// with it. Items whose box is not finite are left out of the tree: their
// owner keeps them apart.

#include <algorithm>
#include <utility>
#include <vector>

#include "library/geometry/Bounds.h"

class koBoxTree {
public:
    // Builds over items 0 .. boxes.size() - 1.
    explicit koBoxTree(const std::vector<koBounds>& boxes);

    bool InTree(int item) const { return leafOf[item] >= 0; }
    const koBounds& ItemBox(int item) const { return items[item]; }

    // Calls visit(item) for every item in the tree whose box touches
    // `bounds` (faces in contact count; a bound that is not a number keeps
    // nothing apart), in no particular order.
    template <typename Visit>
    void Touching(const koBounds& bounds, Visit&& visit) const;

    // Calls visit(item) for every item in the tree whose box, grown by
    // `reach` on every side, the segment from a to b meets, in no particular
    // order. Everything within `reach` of the segment is visited.
    template <typename Visit>
    void AlongSegment(const koVec3& a, const koVec3& b, double reach, Visit&& visit) const;

    // How many items' boxes touch `bounds`, counted up to `limit`.
    int CountTouching(const koBounds& bounds, int limit) const;

    // Grows an item's box, and the tree's boxes around it, by `bounds`.
    void Grow(int item, const koBounds& bounds);

    static bool Finite(const koBounds& b);
    static bool Touch(const koBounds& a, const koBounds& b) {
        for (int i = 0; i < 3; i++) {
            if (a[0][i] > b[1][i] || a[1][i] < b[0][i]) {
                return false;
            }
        }
        return true;
    }

private:
    // A segment set up for many box tests: the reciprocal of its extent per
    // axis, infinite along an axis it does not move on.
    struct segment_t {
        segment_t(const koVec3& a, const koVec3& b, double grow) : reach(grow) {
            for (int i = 0; i < 3; i++) {
                start[i] = a[i];
                const double d = static_cast<double>(b[i]) - start[i];
                flat[i] = d == 0.0;
                inverse[i] = flat[i] ? 0.0 : 1.0 / d;
            }
        }
        bool Meets(const koBounds& box) const {
            double t0 = 0.0;
            double t1 = 1.0;
            for (int i = 0; i < 3; i++) {
                const double lo = box[0][i] - reach;
                const double hi = box[1][i] + reach;
                if (flat[i]) {
                    if (!(start[i] >= lo && start[i] <= hi)) {
                        return false;
                    }
                    continue;
                }
                double enter = (lo - start[i]) * inverse[i];
                double leave = (hi - start[i]) * inverse[i];
                if (enter > leave) {
                    std::swap(enter, leave);
                }
                t0 = std::max(t0, enter);
                t1 = std::min(t1, leave);
                if (!(t0 <= t1)) {
                    return false;
                }
            }
            return true;
        }
        double start[3];
        double inverse[3];
        bool flat[3];
        double reach;
    };

    struct node_t {
        koBounds bounds;
        int parent;
        int first;  // leaves: the first of `count` in `order`; inner: the first child
        int count;  // 0 for inner nodes, whose children are `first` and `first + 1`
    };

    void Build(int n, int parent, int first, int count);
    // Visits the items whose box `meets` accepts, below the nodes it accepts.
    template <typename Meets, typename Visit>
    void Walk(Meets&& meets, Visit&& visit) const;

    std::vector<koBounds> items;
    std::vector<int> leafOf;    // -1 for items out of the tree
    std::vector<int> order;     // items grouped by leaf
    std::vector<node_t> nodes;  // nodes[0] is the root
};

template <typename Meets, typename Visit>
void koBoxTree::Walk(Meets&& meets, Visit&& visit) const {
    if (nodes.empty()) {
        return;
    }
    // A split at the middle keeps the depth near log2 of the items.
    int stack[128];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
        const node_t& node = nodes[stack[--depth]];
        if (!meets(node.bounds)) {
            continue;
        }
        if (node.count == 0) {
            stack[depth++] = node.first;
            stack[depth++] = node.first + 1;
            continue;
        }
        for (int i = node.first; i < node.first + node.count; i++) {
            if (meets(items[order[i]])) {
                visit(order[i]);
            }
        }
    }
}

template <typename Visit>
void koBoxTree::Touching(const koBounds& bounds, Visit&& visit) const {
    Walk([&bounds](const koBounds& b) { return Touch(b, bounds); }, visit);
}

inline int koBoxTree::CountTouching(const koBounds& bounds, int limit) const {
    int count = 0;
    // once at the limit, nothing more is accepted and the walk ends
    Walk([&](const koBounds& b) { return count < limit && Touch(b, bounds); }, [&count](int) { count++; });
    return count;
}

template <typename Visit>
void koBoxTree::AlongSegment(const koVec3& a, const koVec3& b, double reach, Visit&& visit) const {
    const segment_t segment(a, b, reach);
    Walk([&segment](const koBounds& box) { return segment.Meets(box); }, visit);
}

#endif
