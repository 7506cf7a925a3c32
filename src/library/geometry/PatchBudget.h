#ifndef TW_LIBRARY_GEOMETRY_PATCHBUDGET_H
#define TW_LIBRARY_GEOMETRY_PATCHBUDGET_H

// The triangles the curved surfaces of one map are cut into, counted
// together. A patch of a couple of hundred characters may give two million
// bent triangles, nearly each on a plane of its own; the map compiler spent
// some 85 microseconds and 1.7 KB on each, so a handful of such patches took
// minutes and gigabytes. Past the bound, the patch that does not fit has
// its explicit subdivisions lowered until it does (or is left out when it
// cannot be made to fit), and the patches after it are left out.

#include <cstdint>

class koMapPatch;
class koSurface_Patch;

class koPatchBudget {
public:
    // Half a million bent triangles compile in half a minute and under a
    // gigabyte.
    static constexpr int64_t MAX_MAP_PATCH_TRIS = int64_t(1) << 19;

    enum result_t {
        KEPT,      // tessellated as the map asks
        REDUCED,   // tessellated with fewer subdivisions; the budget is spent
        LEFT_OUT,  // did not fit: left out, and the budget is spent
        SPENT,     // left out because an earlier patch spent the budget
    };

    void Reset();
    // Replaces `surface`, a copy of `patch`'s control grid, by its triangles:
    // with the patch's explicit subdivisions (cut down to fit when needed,
    // returned in horzSub and vertSub), otherwise adaptively with maxError.
    // An explicit patch is charged the triangles its subdivisions give before
    // linear rows and columns are removed, so that every user of the budget
    // takes the same decision for it. Nothing is tessellated for a patch
    // left out.
    result_t Tessellate(const koMapPatch& patch, koSurface_Patch& surface, float maxError, bool genNormals,
                        bool removeLinear, int* horzSub = nullptr, int* vertSub = nullptr);
    int64_t Used() const { return used; }

    // Triangles of a width x height control grid with the given explicit
    // subdivisions (counts below 1 count as 1).
    static int64_t ExplicitTriangles(int width, int height, int horzSub, int vertSub);

private:
    int64_t used = 0;
    bool spent = false;
};

#endif
