#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "library/geometry/DrawVert.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/models/Model_local.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// Screens of overdraw a frame may fill, at the size of the view being drawn:
// a real-sized level's view, its lights and shadows counted, comes to some
// 34 by this estimate, a lit room to 6; a mesh of large overlapping
// triangles came to hundreds and took seconds a frame in software.
constexpr int64_t MAX_FRAME_FILL_SCREENS = 128;

// The smallest class holds triangles under 2^-8 square units; the largest,
// every triangle from 2^22 up and those of no finite area.
constexpr int SMALLEST_AREA_CLASS = -8;

koModelFrameBudget fillFrameBudget;

// A model's three axes (scaled as the entity may scale them) and its origin.
struct Placement {
    koVec3 axis[3];
    koVec3 origin;

    koVec3 ToWorld(const koVec3& p) const { return origin + axis[0] * p.x + axis[1] * p.y + axis[2] * p.z; }
    // How much the placement may enlarge an area.
    double AreaScale() const {
        const double largest = std::max({axis[0].LengthSqr(), axis[1].LengthSqr(), axis[2].LengthSqr()});
        return std::isfinite(largest) ? std::max(largest, 1.0e-12) : 1.0;
    }
};

Placement PlacementOfMatrix(const float m[16]) {
    Placement p;
    p.axis[0].Set(m[0], m[1], m[2]);
    p.axis[1].Set(m[4], m[5], m[6]);
    p.axis[2].Set(m[8], m[9], m[10]);
    p.origin.Set(m[12], m[13], m[14]);
    return p;
}

double TriangleArea(const koVec3& a, const koVec3& b, const koVec3& c) {
    return 0.5 * std::sqrt(static_cast<double>((b - a).Cross(c - a).LengthSqr()));
}

// Pixels per square unit at squared distance `distanceSqr`; infinite when
// the view is at the surface, where only the screen rectangle bounds it.
double PixelsPerArea(const koFillView& fill, double distanceSqr, double areaScale) {
    if (!fill.perspective) {
        return fill.pixelsPerArea * areaScale;
    }
    if (!(distanceSqr >= 1.0)) {
        return HUGE_VAL;
    }
    return fill.pixelsPerArea * areaScale / distanceSqr;
}

int64_t RectPixels(const koScreenRect& rect) {
    if (rect.IsEmpty()) {
        return 0;
    }
    return (static_cast<int64_t>(rect.x2) - rect.x1 + 1) * (static_cast<int64_t>(rect.y2) - rect.y1 + 1);
}

// What a surface's areas are known as in this frame.
struct SurfaceAreas {
    bool counted = false;  // counted as it was made
    koTriangleAreas areas;
    int projectedView = -1;  // the view `projected` was measured in
    double projected = 0.0;
};

// A point in clip space.
struct ClipPoint {
    double x, y, w;
};

// The pixels of one triangle given in clip space: the part in front of the
// plane one unit from the view, projected, and at most the view's part of
// its screen box.
double ProjectedTrianglePixels(const ClipPoint corners[3], double width, double height) {
    ClipPoint kept[4];
    int numKept = 0;
    for (int i = 0; i < 3; i++) {
        const ClipPoint& a = corners[i];
        const ClipPoint& b = corners[(i + 1) % 3];
        const bool aIn = a.w >= 1.0;
        const bool bIn = b.w >= 1.0;
        if (aIn) {
            kept[numKept++] = a;
        }
        if (aIn != bIn) {
            const double t = (1.0 - a.w) / (b.w - a.w);
            kept[numKept++] = {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, 1.0};
        }
    }
    if (numKept < 3) {
        return 0.0;
    }
    double area = 0.0;
    double minX = HUGE_VAL, minY = HUGE_VAL, maxX = -HUGE_VAL, maxY = -HUGE_VAL;
    double px[4], py[4];
    for (int i = 0; i < numKept; i++) {
        px[i] = (kept[i].x / kept[i].w + 1.0) * 0.5 * width;
        py[i] = (kept[i].y / kept[i].w + 1.0) * 0.5 * height;
        minX = std::min(minX, px[i]);
        maxX = std::max(maxX, px[i]);
        minY = std::min(minY, py[i]);
        maxY = std::max(maxY, py[i]);
    }
    for (int i = 0; i < numKept; i++) {
        const int j = (i + 1) % numKept;
        area += px[i] * py[j] - px[j] * py[i];
    }
    area = std::fabs(area) * 0.5;
    const double boxX = std::min(maxX, width) - std::max(minX, 0.0);
    const double boxY = std::min(maxY, height) - std::max(minY, 0.0);
    if (!(boxX > 0.0 && boxY > 0.0)) {
        return 0.0;
    }
    const double box = boxX * boxY;
    return area < box ? area : box;
}

// Surfaces of fewer triangles are measured at each use; larger ones once a
// frame (their vertices may change between frames).
constexpr int MEASURED_ONCE_FROM_TRIANGLES = 64;

class koSurfaceAreaCache {
public:
    SurfaceAreas& Entry(const srfTriangles_s* tri) {
        if (frameNumber != tr.frameNumber) {
            frameNumber = tr.frameNumber;
            entries.clear();
        }
        return entries[tri];
    }
    const SurfaceAreas* Find(const srfTriangles_s* tri) const {
        if (frameNumber != tr.frameNumber) {
            return nullptr;
        }
        const auto it = entries.find(tri);
        return it == entries.end() ? nullptr : &it->second;
    }

private:
    int frameNumber = -1;
    std::unordered_map<const srfTriangles_s*, SurfaceAreas> entries;
};

koSurfaceAreaCache surfaceAreas;

}  // namespace

koFillView R_FillViewOf(const viewDef_s& view) {
    koFillView fill;
    fill.origin = view.renderView.viewOrigin;
    const int64_t width = std::max<int64_t>(0, static_cast<int64_t>(view.viewport.x2) - view.viewport.x1 + 1);
    const int64_t height =
        std::max<int64_t>(0, static_cast<int64_t>(view.viewport.y2) - view.viewport.y1 + 1);
    fill.viewPixels = width * height;
    const double unitX =
        std::fabs(static_cast<double>(view.projectionMatrix[0])) * static_cast<double>(width) / 2;
    const double unitY =
        std::fabs(static_cast<double>(view.projectionMatrix[5])) * static_cast<double>(height) / 2;
    fill.pixelsPerArea = std::isfinite(unitX * unitY) ? unitX * unitY : HUGE_VAL;
    fill.perspective = view.projectionMatrix[11] != 0.0f;
    return fill;
}

void koTriangleAreas::Add(double area) {
    int areaClass = NUM_CLASSES - 1;
    if (!std::isfinite(area)) {
        area = HUGE_VAL;
    } else if (area > 0.0) {
        areaClass = std::clamp(std::ilogb(area) - SMALLEST_AREA_CLASS, 0, NUM_CLASSES - 1);
    } else {
        areaClass = 0;
        area = 0.0;
    }
    count[areaClass]++;
    sum[areaClass] += area;
}

void koTriangleAreas::AddTriangles(const koDrawVert* verts, int numVerts, const int* indexes,
                                   int numIndexes) {
    if (verts == nullptr || indexes == nullptr) {
        return;
    }
    for (int i = 0; i + 2 < numIndexes; i += 3) {
        const int a = indexes[i];
        const int b = indexes[i + 1];
        const int c = indexes[i + 2];
        if (a < 0 || b < 0 || c < 0 || a >= numVerts || b >= numVerts || c >= numVerts) {
            continue;
        }
        Add(TriangleArea(verts[a].position, verts[b].position, verts[c].position));
    }
}

double R_EstimateFill(const koTriangleAreas& areas, const koFillView& fill, const koBounds& worldBounds,
                      double areaScale, int64_t rectPixels) {
    if (rectPixels <= 0) {
        return 0.0;
    }
    double distanceSqr = 0.0;
    for (int axis = 0; axis < 3; axis++) {
        const float o = fill.origin[axis];
        double d = 0.0;
        if (o < worldBounds[0][axis]) {
            d = static_cast<double>(worldBounds[0][axis]) - o;
        } else if (o > worldBounds[1][axis]) {
            d = static_cast<double>(o) - worldBounds[1][axis];
        }
        distanceSqr += d * d;
    }
    const double scale = PixelsPerArea(fill, distanceSqr, areaScale);
    const double rect = static_cast<double>(rectPixels);
    double pixels = 0.0;
    for (int i = 0; i < koTriangleAreas::NUM_CLASSES; i++) {
        if (areas.count[i] == 0) {
            continue;
        }
        const double clipped = areas.count[i] * rect;
        const double projected = areas.sum[i] * scale;
        // an infinite scale of zero-area triangles is no number: the
        // rectangle bounds them
        pixels += projected < clipped ? projected : clipped;
    }
    return pixels;
}

double R_ProjectedFill(const koDrawVert* verts, int numVerts, const int* indexes, int numIndexes,
                       const float modelViewMatrix[16], const viewDef_s& view) {
    if (verts == nullptr || indexes == nullptr) {
        return 0.0;
    }
    // model space to clip space, column by column as the matrices are kept
    double m[16];
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < 4; r++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++) {
                sum += static_cast<double>(view.projectionMatrix[k * 4 + r]) * modelViewMatrix[c * 4 + k];
            }
            m[c * 4 + r] = sum;
        }
    }
    const double width = std::max(0, view.viewport.x2 - view.viewport.x1 + 1);
    const double height = std::max(0, view.viewport.y2 - view.viewport.y1 + 1);
    double pixels = 0.0;
    for (int i = 0; i + 2 < numIndexes; i += 3) {
        ClipPoint corners[3];
        bool valid = true;
        for (int c = 0; c < 3; c++) {
            const int index = indexes[i + c];
            if (index < 0 || index >= numVerts) {
                valid = false;
                break;
            }
            const koVec3& v = verts[index].position;
            corners[c] = {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12],
                          m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13],
                          m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15]};
        }
        if (valid) {
            const double triangle = ProjectedTrianglePixels(corners, width, height);
            // a corner of no finite place may be anywhere on the view
            pixels += std::isfinite(triangle) ? triangle : width * height;
        }
    }
    return pixels;
}

double R_ParticleFill(const koDrawVert* verts, int numVerts, const koFillView& fill, const koMat3& axis,
                      const koVec3& origin) {
    Placement placement;
    placement.axis[0] = axis[0];
    placement.axis[1] = axis[1];
    placement.axis[2] = axis[2];
    placement.origin = origin;
    const double areaScale = placement.AreaScale();
    const double screen = static_cast<double>(fill.viewPixels);
    double pixels = 0.0;
    for (int v = 0; v + 4 <= numVerts; v += 4) {
        const koVec3& p0 = verts[v].position;
        const koVec3& p1 = verts[v + 1].position;
        const koVec3& p2 = verts[v + 2].position;
        const koVec3& p3 = verts[v + 3].position;
        const double area = TriangleArea(p0, p2, p3) + TriangleArea(p0, p3, p1);
        const koVec3 mid = placement.ToWorld((p0 + p1 + p2 + p3) * 0.25f);
        const double distanceSqr = static_cast<double>((mid - fill.origin).LengthSqr());
        const double projected = area * PixelsPerArea(fill, distanceSqr, areaScale);
        pixels += projected < screen ? projected : screen;
    }
    return pixels;
}

namespace {

// Takes `pixels` from this frame's fill while it fits in the bound; on a
// refusal `named` gives the name the first refusal of the run tells.
template <typename Name>
bool TakeFrameFill(double pixels, const koFillView& fill, const Name& named) {
    const int64_t bound = MAX_FRAME_FILL_SCREENS * fill.viewPixels;
    // past the bound (or no number) the amount cannot fit, whatever is left
    const int64_t amount =
        pixels <= static_cast<double>(bound) ? static_cast<int64_t>(std::ceil(pixels)) : bound + 1;
    bool firstRefusal = false;
    if (fillFrameBudget.Take(tr.frameNumber, amount, bound, true, firstRefusal)) {
        return true;
    }
    if (firstRefusal) {
        common->Warning(
            "%s: more than %lld pixels filled in one frame; surfaces and particles past them are not "
            "drawn",
            named(), static_cast<long long>(bound));
    }
    return false;
}

}  // namespace

bool R_TakeFrameFill(double pixels, const koFillView& fill, const char* name) {
    return TakeFrameFill(pixels, fill, [name] { return name; });
}

bool R_TakeFrameFill(double pixels, const koFillView& fill, const koDecl& decl) {
    return TakeFrameFill(pixels, fill, [&decl] { return decl.GetName(); });
}

bool R_TakeSurfaceFill(const srfTriangles_s* source, int numIndexes, const viewEntity_s* space,
                       const koScreenRect& scissor, const char* name) {
    const viewDef_s* view = tr.viewDef;
    if (view == nullptr || source == nullptr || space == nullptr || numIndexes <= 0 ||
        source->numIndexes <= 0) {
        return true;
    }
    const koFillView fill = R_FillViewOf(*view);
    const int64_t rectPixels = std::min(RectPixels(scissor), fill.viewPixels);
    if (rectPixels <= 0) {
        return true;
    }

    koTriangleAreas measured;
    const koTriangleAreas* areas = &measured;
    if (const SurfaceAreas* known = surfaceAreas.Find(source)) {
        if (known->counted) {
            return true;
        }
        areas = &known->areas;
    } else if (source->numIndexes / 3 >= MEASURED_ONCE_FROM_TRIANGLES) {
        SurfaceAreas& entry = surfaceAreas.Entry(source);
        entry.areas.AddTriangles(source->verts, source->numVerts, source->indexes, source->numIndexes);
        areas = &entry.areas;
    } else {
        measured.AddTriangles(source->verts, source->numVerts, source->indexes, source->numIndexes);
    }

    const Placement placement = PlacementOfMatrix(space->modelMatrix);
    koBounds worldBounds;
    worldBounds.Clear();
    for (int corner = 0; corner < 8; corner++) {
        const koVec3 local(source->bounds[corner & 1][0], source->bounds[(corner >> 1) & 1][1],
                           source->bounds[(corner >> 2) & 1][2]);
        worldBounds.AddPoint(placement.ToWorld(local));
    }
    double sourcePixels = R_EstimateFill(*areas, fill, worldBounds, placement.AreaScale(), rectPixels);
    // Surfaces near the view cost each triangle its rectangle by the areas
    // alone; those that would fill their rectangle more than once are
    // projected triangle by triangle, once a view.
    if (sourcePixels > static_cast<double>(rectPixels)) {
        SurfaceAreas* known =
            source->numIndexes / 3 >= MEASURED_ONCE_FROM_TRIANGLES ? &surfaceAreas.Entry(source) : nullptr;
        double projected = 0.0;
        if (known != nullptr && known->projectedView == tr.viewNumber) {
            projected = known->projected;
        } else {
            projected = R_ProjectedFill(source->verts, source->numVerts, source->indexes, source->numIndexes,
                                        space->modelViewMatrix, *view);
            if (known != nullptr) {
                known->projectedView = tr.viewNumber;
                known->projected = projected;
            }
        }
        sourcePixels = std::min(sourcePixels, projected);
    }
    return R_TakeFrameFill(sourcePixels * numIndexes / source->numIndexes, fill, name);
}

void R_SurfaceFillCounted(const srfTriangles_s* tri) {
    surfaceAreas.Entry(tri).counted = true;
}
