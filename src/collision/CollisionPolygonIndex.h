#ifndef TW_COLLISION_COLLISIONPOLYGONINDEX_H
#define TW_COLLISION_COLLISIONPOLYGONINDEX_H

// While a built model is finished, the polygon references of a node that
// holds many, found by the bounds they touch. Merging and the search for
// internal edges pair every polygon with the polygons of the nodes it
// reaches, but only polygons whose bounds touch can change anything; a
// curved surface in a node the brushes never split puts every polygon of the
// surface in one list, and walking that list for each of its polygons took
// time that grew with the square of their number.
//
// Answers come in the order of the node's list, so whatever the walk of the
// whole list did first is still done first. Each reference's box only ever
// grows (a merged polygon takes the place of the first of its pair) and
// references unlinked from the list are dropped, so a box always holds the
// bounds of the polygon its reference names.

#include <vector>

#include "library/geometry/BoxTree.h"

struct cm_node_s;
struct cm_polygonRef_s;

class koCollisionPolygonIndex {
public:
    // Nodes with fewer references are walked whole.
    static constexpr int MIN_REFERENCES = 32;

    // Indexes the node's list as it stands.
    explicit koCollisionPolygonIndex(cm_node_s* node);

    // The live references whose box touches `bounds`, in list order. A
    // bound that is not a number keeps nothing apart, as in the bounds test
    // this stands for.
    void Touching(const koBounds& bounds, std::vector<int>& out) const;
    cm_polygonRef_s* Reference(int entry) const { return refs[entry]; }

    // The reference at `entry` now names a polygon of these bounds.
    void Grow(int entry, const koBounds& bounds);
    // Takes the reference at `entry` out of the node's list.
    void Unlink(int entry);

private:
    cm_node_s* node;
    std::vector<cm_polygonRef_s*> refs;  // in list order, null once unlinked
    koBoxTree tree;                       // the references' boxes
    std::vector<int> unbounded;           // references whose box is not finite, in list order
    std::vector<int> previous;            // for unlinking: where to look for the live entry before one

    static std::vector<koBounds> Boxes(cm_node_s* node);
    int PreviousLive(int entry);
};

#endif
