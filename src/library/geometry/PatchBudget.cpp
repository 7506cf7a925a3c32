#include "library/geometry/PatchBudget.h"

#include <algorithm>
#include <cmath>

#include "library/geometry/MapFile.h"
#include "library/geometry/Surface_Patch.h"

void koPatchBudget::Reset() {
    used = 0;
    spent = false;
}

int64_t koPatchBudget::ExplicitTriangles(int width, int height, int horzSub, int vertSub) {
    const int64_t across = width > 2 ? (width - 1) / 2 : 0;
    const int64_t down = height > 2 ? (height - 1) / 2 : 0;
    return 2 * across * (horzSub > 1 ? horzSub : 1) * down * (vertSub > 1 ? vertSub : 1);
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
        // Both counts scaled alike, then the larger lowered step by step.
        const double scale = std::sqrt(double(left) / double(tris));
        h = std::max(1, std::min(h, int(h * scale)));
        v = std::max(1, std::min(v, int(v * scale)));
        while ((tris = ExplicitTriangles(width, height, h, v)) > left && (h > 1 || v > 1)) {
            if (h >= v) {
                h--;
            } else {
                v--;
            }
        }
        if (tris > left) {
            return LEFT_OUT;
        }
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
