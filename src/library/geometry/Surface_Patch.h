#ifndef TW_LIBRARY_GEOMETRY_SURFACE_PATCH_H
#define TW_LIBRARY_GEOMETRY_SURFACE_PATCH_H

// A grid of quadratic Bezier control points (odd sizes, shared borders) that
// tessellates into a triangle surface, adaptively or with fixed counts.

#include <cstddef>

#include "library/geometry/Surface.h"

class koSurface_Patch : public koSurface {
public:
    koSurface_Patch() : width(0), height(0), maxWidth(0), maxHeight(0), expanded(false) {}
    koSurface_Patch(int maxPatchWidth, int maxPatchHeight);
    koSurface_Patch(const koSurface_Patch& patch) = default;
    koSurface_Patch& operator=(const koSurface_Patch& patch) = default;
    ~koSurface_Patch() {}

    void SetSize(int patchWidth, int patchHeight);
    int GetWidth() const { return width; }
    int GetHeight() const { return height; }

    // Adaptive tessellation: spans deviating more than the errors from the
    // curve, or longer than maxLength when it is positive, are split.
    void Subdivide(float maxHorizontalError, float maxVerticalError, float maxLength,
                   bool genNormals = false);
    // Fixed counts per sub-patch.
    void SubdivideExplicit(int horzSubdivisions, int vertSubdivisions, bool genNormals,
                           bool removeLinear = false);

    void Expand();
    void Collapse();
    void ResizeExpanded(int newHeight, int newWidth);
    void LerpVert(const koDrawVert& a, const koDrawVert& b, koDrawVert& out) const;
    void ProjectPointOntoVector(const koVec3& point, const koVec3& vStart, const koVec3& vEnd, koVec3& vProj);
    void PutOnCurve();
    void RemoveLinearColumnsRows();
    void GenerateNormals();
    void GenerateIndexes();
    void SampleSinglePatchPoint(const koDrawVert ctrl[3][3], float u, float v, koDrawVert* out) const;
    void SampleSinglePatch(const koDrawVert ctrl[3][3], int baseCol, int baseRow, int outWidth, int horzSub,
                           int vertSub, koDrawVert* outVerts) const;

protected:
    bool IsLinear(int stride, int across, int count, int prev, int at, int next);
    void SubdividePass(bool alongRows, float maxErrorSqr, float maxLength);

    int width;
    int height;
    int maxWidth;   // row stride of the expanded grid
    int maxHeight;  // rows the expanded grid has room for
    bool expanded;

    friend struct koSurface_PatchLayout;
};

struct koSurface_PatchLayout {
    static_assert(offsetof(koSurface_Patch, width) == sizeof(koSurface), "koSurface_Patch layout");
    static_assert(offsetof(koSurface_Patch, height) == sizeof(koSurface) + 4, "koSurface_Patch layout");
    static_assert(offsetof(koSurface_Patch, maxWidth) == sizeof(koSurface) + 8, "koSurface_Patch layout");
    static_assert(offsetof(koSurface_Patch, maxHeight) == sizeof(koSurface) + 12, "koSurface_Patch layout");
    static_assert(offsetof(koSurface_Patch, expanded) == sizeof(koSurface) + 16, "koSurface_Patch layout");
};

#endif
