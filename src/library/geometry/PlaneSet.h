#ifndef TW_LIBRARY_GEOMETRY_PLANESET_H
#define TW_LIBRARY_GEOMETRY_PLANESET_H

// Planes stored in opposite pairs (n ^ 1 is n negated), with a hash by
// distance that the map compiler fills and the navigation code leaves
// empty. One definition for both, whose layout the game module shares.

#include "library/HashIndex.h"
#include "library/List.h"
#include "library/math/Plane.h"

class koPlaneSet : public koList<koPlane> {
public:
    koPlaneSet() : koList<koPlane>(16), hash(1024, 1024) {}
    void Clear() {
        koList<koPlane>::Clear();
        hash.Free();
    }

    koHashIndex hash;
};
static_assert(sizeof(koPlaneSet) == 72, "koPlaneSet size");

#endif
