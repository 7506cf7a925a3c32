/*
 * Cuts a map's curved patches into triangles against one shared count, so the order of the patches
 * decides which are kept. Reset starts a map; Tessellate carries the count and the spent flag from
 * call to call, and once a patch did not fit, later calls return SPENT without touching their
 * surface.
 */
#include "library/geometry/PatchBudget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "library/geometry/MapFile.h"
#include "library/geometry/Surface_Patch.h"

void koPatchBudget::Reset() {
    used = 0;
    spent = false;
}

// Neighbouring curve pieces share a control point, giving (width - 1) / 2 pieces across. A 5 x 3
// grid with 4 and 2 subdivisions has 2 * 4 = 8 by 1 * 2 = 2 cells of two triangles each: 32.
int64_t koPatchBudget::ExplicitTriangles(int width, int height, int horzSub, int vertSub) {
    const int64_t across = int64_t(width > 2 ? (width - 1) / 2 : 0) * (horzSub > 1 ? horzSub : 1);
    const int64_t down = int64_t(height > 2 ? (height - 1) / 2 : 0) * (vertSub > 1 ? vertSub : 1);
    // Counts not read from a map file may be as large as an int holds.
    if (across != 0 && down > INT64_MAX / 2 / across) {
        // Exceeds whatever is left of the budget, so Tessellate goes on to reduce the patch.
        return INT64_MAX;
    }
    return 2 * across * down;
}

koPatchBudget::result_t koPatchBudget::Tessellate(const koMapPatch& patch, koSurface_Patch& surface,
                                                  float maxError, bool genNormals, bool removeLinear,
                                                  int* horzSub, int* vertSub) {
    if (spent) {
        return SPENT;
    }
    const int64_t left = MAX_MAP_PATCH_TRIS - used;
    if (!patch.GetExplicitlySubdivided()) {
        surface.Subdivide(maxError, maxError, -1.0f, genNormals);
        const int64_t tris = surface.GetNumIndexes() / 3;
        if (tris > left) {
            spent = true;
            return LEFT_OUT;
        }
        used += tris;
        return KEPT;
    }

    int h = patch.GetHorzSubdivisions() > 1 ? patch.GetHorzSubdivisions() : 1;
    int v = patch.GetVertSubdivisions() > 1 ? patch.GetVertSubdivisions() : 1;
    const int width = patch.GetWidth();
    const int height = patch.GetHeight();
    int64_t tris = ExplicitTriangles(width, height, h, v);
    result_t result = KEPT;
    if (tris > left) {
        spent = true;
        result = REDUCED;
        // The vertical count scaled as both would be, then the most
        // horizontal steps that fit with it.
        const double scale = std::sqrt(double(left) / double(tris));
        // With 1000 left, a 3 x 3 grid at h = 250, v = 8 wants 4000: scale 0.5 gives v = 4, one
        // horizontal step then costs 8, and h becomes 125.
        v = std::max(1, std::min(v, int(v * scale)));
        const int64_t perStep = ExplicitTriangles(width, height, 1, v);
        if (perStep > left) {
            v = 1;
        }
        const int64_t most = left / std::max<int64_t>(1, ExplicitTriangles(width, height, 1, v));
        if (most < 1) {
            return LEFT_OUT;
        }
        h = int(std::min<int64_t>(h, most));
        tris = ExplicitTriangles(width, height, h, v);
    }
    surface.SubdivideExplicit(h, v, genNormals, removeLinear);
    used += tris;
    if (horzSub != nullptr) {
        *horzSub = h;
    }
    if (vertSub != nullptr) {
        *vertSub = v;
    }
    return result;
}
