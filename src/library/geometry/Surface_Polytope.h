#ifndef TW_LIBRARY_GEOMETRY_SURFACE_POLYTOPE_H
#define TW_LIBRARY_GEOMETRY_SURFACE_POLYTOPE_H

// Closed convex polyhedron held as a triangle surface.

#include "library/geometry/Bounds.h"
#include "library/geometry/Surface.h"

class koSurface_Polytope : public koSurface {
public:
    koSurface_Polytope() = default;

    // The region behind every plane, appended to the current lists.
    void FromPlanes(const koPlane* planes, int numPlanes);

    // Regular solids inside the bounds; only the vertex positions are set.
    void SetupTetrahedron(const koBounds& bounds);
    void SetupHexahedron(const koBounds& bounds);
    void SetupOctahedron(const koBounds& bounds);
    // Not supported: the surface stays as it is.
    void SetupDodecahedron(const koBounds& bounds);
    void SetupIcosahedron(const koBounds& bounds);
    void SetupCylinder(const koBounds& bounds, int numSides);
    void SetupCone(const koBounds& bounds, int numSides);

    // New polytopes for the caller on both sides (empty where nothing lies);
    // a cut is closed over with a fan of triangles.
    int SplitPolytope(const koPlane& plane, float epsilon, koSurface_Polytope** front,
                      koSurface_Polytope** back) const;
};

static_assert(sizeof(koSurface_Polytope) == sizeof(koSurface), "koSurface_Polytope layout");

#endif
