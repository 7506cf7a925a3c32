/*
 * Turns a grid of quadratic curve control points into a triangle mesh, either with a fixed number
 * of steps per span or by splitting spans until they meet an error bound. Vertices lie row by row
 * in one list, with a row stride of width while collapsed and maxWidth while expanded, and each
 * method relies on one of the two layouts. Adaptive subdivision expands the grid, refines columns
 * and then rows, moves the remaining control points onto the curve, drops nearly straight lines
 * and collapses again. Normals and triangle indexes are built on the collapsed layout, indexes
 * last because they depend on the final size.
 */
#include "library/geometry/Surface_Patch.h"

#include <cstring>
#include <vector>

#include "framework/Common.h"
#include "library/Lib.h"
#include "library/geometry/PatchBudget.h"
#include "library/math/Math.h"

namespace {

// A span is split no further once the grid would hold more vertices than
// the triangles all the curved surfaces of a map may be cut into can use
// (each vertex past the first row and column adds two): a tiny error bound
// or a control point far out would otherwise grow the grid, and the work of
// every step after it, without end. A patch that large is past the map's own
// bound anyway, which decides whether it is kept.
const int64_t MAX_SUBDIVIDED_VERTS = koPatchBudget::MAX_MAP_PATCH_TRIS / 2;

// A span of three columns of the pass's column store.
struct patchSpan_s {
    // Column numbers rather than pointers, so a span stays valid when the store grows. Columns a
    // and c are the ends of the curve and b is the control column between them.
    int a, b, c;
};

}  // namespace

// The patch starts with size 0 x 0; SetSize must give it a real size, within these maxima, before
// the grid methods have anything to work on.
koSurface_Patch::koSurface_Patch(int maxPatchWidth, int maxPatchHeight)
    : width(0), height(0), maxWidth(maxPatchWidth), maxHeight(maxPatchHeight), expanded(false) {
    verts.SetNum(maxWidth * maxHeight);
}

// Leaves the list at exactly width * height vertices, the collapsed layout. It sets no vertex
// values, so the caller fills them in afterwards.
void koSurface_Patch::SetSize(int patchWidth, int patchHeight) {
    if (patchWidth < 1 || patchWidth > maxWidth) {
        koLib::common->FatalError("koSurface_Patch::SetSize: invalid patchWidth");
    }
    if (patchHeight < 1 || patchHeight > maxHeight) {
        koLib::common->FatalError("koSurface_Patch::SetSize: invalid patchHeight");
    }
    width = patchWidth;
    height = patchHeight;
    verts.SetNum(width * height, false);
}

// Changes the row stride from width to maxWidth in place, so that columns can be addressed without
// moving rows. Calling it twice would spread the rows a second time, hence the flag check.
void koSurface_Patch::Expand() {
    if (expanded) {
        koLib::common->FatalError("koSurface_Patch::Expand: patch alread expanded");
    }
    expanded = true;
    verts.SetNum(maxWidth * maxHeight, false);
    if (width != maxWidth) {
        // Runs from the last vertex to the first because each one moves to an equal or higher
        // position. With width 3 and maxWidth 5, row 1 moves from 3..5 to 5..7; going forward,
        // writing position 5 would destroy the row's last vertex before it was read.
        for (int j = height - 1; j >= 0; j--) {
            for (int i = width - 1; i >= 0; i--) {
                verts[j * maxWidth + i] = verts[j * width + i];
            }
        }
    }
}

// Undoes Expand by packing the rows back to a stride of width, which may have changed in between.
void koSurface_Patch::Collapse() {
    if (!expanded) {
        koLib::common->FatalError("koSurface_Patch::Collapse: patch not expanded");
    }
    expanded = false;
    if (width != maxWidth) {
        // Vertices move to equal or lower positions here, so the forward order reads each one
        // before it can be overwritten.
        for (int j = 0; j < height; j++) {
            for (int i = 0; i < width; i++) {
                verts[j * width + i] = verts[j * maxWidth + i];
            }
        }
    }
    // The list may shrink only after the copy, since the later rows of the expanded layout lie
    // beyond width * height.
    verts.SetNum(width * height, false);
}

void koSurface_Patch::ResizeExpanded(int newHeight, int newWidth) {
    if (newHeight <= maxHeight && newWidth <= maxWidth) {
        return;
    }
    if (newHeight * newWidth > maxHeight * maxWidth) {
        verts.SetNum(newHeight * newWidth);
    }
    // Copies backwards for the same reason as Expand: a wider row puts each vertex at a higher
    // position.
    for (int j = maxHeight - 1; j >= 0; j--) {
        for (int i = maxWidth - 1; i >= 0; i--) {
            verts[j * newWidth + i] = verts[j * maxWidth + i];
        }
    }
    maxHeight = newHeight;
    maxWidth = newWidth;
}

// Midpoint of position, normal and texture coordinates; other fields of out are left alone. The
// averaged normal is generally shorter than unit length, so the subdividing methods normalize at
// the end.
void koSurface_Patch::LerpVert(const koDrawVert& a, const koDrawVert& b, koDrawVert& out) const {
    out.position = (a.position + b.position) * 0.5f;
    out.normal = (a.normal + b.normal) * 0.5f;
    out.texCoord = (a.texCoord + b.texCoord) * 0.5f;
}

// Drops the point onto the infinite line through vStart and vEnd, not just the segment between
// them; the product of the two vectors is their dot product. Point (3,4,0) with a line from the
// origin to (10,0,0) gives (3,0,0).
void koSurface_Patch::ProjectPointOntoVector(const koVec3& point, const koVec3& vStart, const koVec3& vEnd,
                                             koVec3& vProj) {
    koVec3 pVec = point - vStart;
    koVec3 vec = vEnd - vStart;
    vec.Normalize();
    vProj = vStart + vec * (pVec * vec);
}

// Moves each odd row, then each odd column, from its control position to the curve's midpoint,
// (previous + 2 * own + next) / 4: neighbours 0 and 0 with a control value of 4 give 2. Needs the
// expanded layout and odd dimensions, because every odd line reads the line after it. Even lines
// already lie on the curve in that direction.
void koSurface_Patch::PutOnCurve() {
    if (width < 1 || height < 1) {
        return;
    }
    koDrawVert prev, next;
    for (int i = 0; i < width; i++) {
        for (int j = 1; j < height; j += 2) {
            LerpVert(verts[j * maxWidth + i], verts[(j + 1) * maxWidth + i], prev);
            LerpVert(verts[j * maxWidth + i], verts[(j - 1) * maxWidth + i], next);
            LerpVert(prev, next, verts[j * maxWidth + i]);
        }
    }
    if (width == 1) {
        return;
    }
    for (int j = 0; j < height; j++) {
        for (int i = 1; i < width; i += 2) {
            LerpVert(verts[j * maxWidth + i], verts[j * maxWidth + i + 1], prev);
            LerpVert(verts[j * maxWidth + i], verts[j * maxWidth + i - 1], next);
            LerpVert(prev, next, verts[j * maxWidth + i]);
        }
    }
}

// Tests whether line `at` lies within 0.2 units of the straight line from `prev` to `next` at all
// `count` points. One point further out is enough to keep it. `stride` steps between lines and
// `across` along a line, so the same code serves columns and rows. Only positions are compared.
bool koSurface_Patch::IsLinear(int stride, int across, int count, int prev, int at, int next) {
    const float limit = 0.2f * 0.2f;
    koVec3 proj;
    float maxLength = 0.0f;
    for (int k = 0; k < count; k++) {
        const koVec3& p = verts[at * stride + k * across].position;
        ProjectPointOntoVector(p, verts[prev * stride + k * across].position,
                               verts[next * stride + k * across].position, proj);
        const float len = (p - proj).LengthSqr();
        if (len > maxLength) {
            maxLength = len;
        }
    }
    return maxLength < limit;
}

// A removed column leaves its left neighbour (the last column kept) and its
// right one (the next column read) to test the following column against, so
// one sweep that copies each kept column once does the same as removing the
// columns one at a time.
void koSurface_Patch::RemoveLinearColumnsRows() {
    // The first and last columns are kept whatever their shape, so there is nothing to test with
    // two or fewer. With five columns where only column 1 is straight, column 2 is tested against
    // 0 and 3 and moves to place 1, then column 3 is tested against that copy and column 4; the
    // width ends as 4.
    if (width > 2) {
        int kept = 1;
        for (int i = 1; i < width - 1; i++) {
            if (IsLinear(1, maxWidth, height, kept - 1, i, i + 1)) {
                continue;
            }
            if (kept != i) {
                for (int j = 0; j < height; j++) {
                    verts[j * maxWidth + kept] = verts[j * maxWidth + i];
                }
            }
            kept++;
        }
        // The last column has not been overwritten yet, as kept is at most width - 1; when nothing
        // was removed this copies it onto itself.
        for (int j = 0; j < height; j++) {
            verts[j * maxWidth + kept] = verts[j * maxWidth + width - 1];
        }
        width = kept + 1;
    }
    if (height <= 2) {
        return;
    }
    // Rows are tested over the already reduced width, so removed columns no longer count.
    int kept = 1;
    for (int j = 1; j < height - 1; j++) {
        if (IsLinear(maxWidth, 1, width, kept - 1, j, j + 1)) {
            continue;
        }
        if (kept != j) {
            memmove(static_cast<void*>(&verts[kept * maxWidth]), &verts[j * maxWidth],
                    sizeof(koDrawVert) * (size_t)width);
        }
        kept++;
    }
    // When no row was removed, source and destination are the same row, which memmove allows.
    memmove(static_cast<void*>(&verts[kept * maxWidth]), &verts[(height - 1) * maxWidth],
            sizeof(koDrawVert) * (size_t)width);
    height = kept + 1;
}

// Reads and writes with a row stride of width, so the patch must be collapsed. Normals point along
// (column direction) x (row direction).
void koSurface_Patch::GenerateNormals() {
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

    // A flat patch gets one normal for all its vertices.
    const koVec3 extent0 = verts[width - 1].position - verts[0].position;
    const koVec3 extent1 = verts[(height - 1) * width + width - 1].position - verts[0].position;
    const koVec3 extent2 = verts[(height - 1) * width].position - verts[0].position;
    koVec3 norm = extent0.Cross(extent1);
    // Corners that coincide or line up give a zero cross product, so other pairs are tried. If the
    // first row is pinched to a point, extent0 is zero and only the third pair can give a plane.
    // If all three fail, the patch goes on to the per-vertex method.
    if (norm.LengthSqr() == 0.0f) {
        norm = extent0.Cross(extent2);
        if (norm.LengthSqr() == 0.0f) {
            norm = extent1.Cross(extent2);
        }
    }
    if (norm.Normalize() != 0.0f) {
        const float offset = verts[0].position * norm;
        int i;
        for (i = 1; i < width * height; i++) {
            const float d = verts[i].position * norm;
            // Flat means that every vertex lies within 0.1 of the plane through vertex 0; the
            // first one outside ends the test, and i then stays below the vertex count.
            if (koMath::Fabs(d - offset) > 0.1f) {
                break;
            }
        }
        if (i == width * height) {
            for (i = 0; i < width * height; i++) {
                verts[i].normal = norm;
            }
            return;
        }
    }

    // Seams where the first and last columns (or rows) meet are smoothed across.
    bool wrapWidth = true;
    // Every row must close to within one unit for the width to wrap; a single open row turns it
    // off.
    for (int i = 0; i < height; i++) {
        const koVec3 delta = verts[i * width].position - verts[i * width + width - 1].position;
        if (delta.LengthSqr() > 1.0f) {
            wrapWidth = false;
            break;
        }
    }
    bool wrapHeight = true;
    for (int i = 0; i < width; i++) {
        const koVec3 delta = verts[i].position - verts[(height - 1) * width + i].position;
        if (delta.LengthSqr() > 1.0f) {
            wrapHeight = false;
            break;
        }
    }

    // Each vertex looks in eight directions, listed in order around it, and sums the unit normals
    // of the wedges between adjacent directions. Only positions are read and only normals written,
    // so working in place does not affect later vertices.
    for (int i = 0; i < width; i++) {
        for (int j = 0; j < height; j++) {
            const koVec3& base = verts[j * width + i].position;
            koVec3 around[8];
            bool good[8];
            for (int k = 0; k < 8; k++) {
                around[k].Zero();
                good[k] = false;
                for (int dist = 1; dist <= 3; dist++) {
                    int x = i + neighbors[k][0] * dist;
                    int y = j + neighbors[k][1] * dist;
                    if (wrapWidth) {
                        if (x < 0) {
                            // The last column repeats the first, so wrapping skips it: with width
                            // 9, x = -1 becomes 7 and x = 9 becomes 1. On a narrow patch the
                            // result can still be outside, which the bounds check below catches.
                            x = width - 1 + x;
                        } else if (x >= width) {
                            x = 1 + x - width;
                        }
                    }
                    if (wrapHeight) {
                        if (y < 0) {
                            y = height - 1 + y;
                        } else if (y >= height) {
                            y = 1 + y - height;
                        }
                    }
                    if (x < 0 || x >= width || y < 0 || y >= height) {
                        break;
                    }
                    koVec3 temp = verts[y * width + x].position - base;
                    if (temp.Normalize() == 0.0f) {
                        continue;  // a degenerate edge: look one step further out
                    }
                    good[k] = true;
                    around[k] = temp;
                    break;
                }
            }
            koVec3 sum = vec3_origin;
            for (int k = 0; k < 8; k++) {
                // A wedge needs both of its sides. A corner of an open patch has at most three
                // good directions and so at most two wedges.
                if (!good[k] || !good[(k + 1) & 7]) {
                    continue;
                }
                // Normalized before adding, so each wedge counts equally, whatever its angle.
                koVec3 normal = around[(k + 1) & 7].Cross(around[k]);
                if (normal.Normalize() == 0.0f) {
                    continue;
                }
                sum += normal;
            }
            sum.Normalize();
            verts[j * width + i].normal = sum;
        }
    }
}

void koSurface_Patch::GenerateIndexes() {
    // Six indexes for the two triangles of each cell: a 3 x 3 grid has 4 cells and 24 indexes. A
    // single row or column gives none.
    indexes.SetNum((width - 1) * (height - 1) * 6, false);
    int index = 0;
    if (width > 1 && height > 1) {
        for (int i = 0; i < width - 1; i++) {
            for (int j = 0; j < height - 1; j++) {
                // The cell's corners, going around it; cell 0 of a grid 3 wide has v1 = 0, v2 = 1,
                // v3 = 4, v4 = 3. Both triangles share the diagonal v1-v3 and run clockwise seen
                // from the side GenerateNormals points to.
                const int v1 = j * width + i;
                const int v2 = v1 + 1;
                const int v3 = v1 + width + 1;
                const int v4 = v1 + width;
                indexes[index++] = v1;
                indexes[index++] = v3;
                indexes[index++] = v2;
                indexes[index++] = v1;
                indexes[index++] = v4;
                indexes[index++] = v3;
            }
        }
    }
    GenerateEdgeIndexes();
}

namespace {

// The eight interpolated components of a vertex: position, normal, s and t.
void VertToComponents(const koDrawVert& v, float out[8]) {
    out[0] = v.position.x;
    out[1] = v.position.y;
    out[2] = v.position.z;
    out[3] = v.normal.x;
    out[4] = v.normal.y;
    out[5] = v.normal.z;
    out[6] = v.texCoord.x;
    out[7] = v.texCoord.y;
}

}  // namespace

// Evaluates the curve across the three columns at u for each row, then a curve through those three
// results at v. ctrl is indexed by column first, then row.
void koSurface_Patch::SampleSinglePatchPoint(const koDrawVert ctrl[3][3], float u, float v,
                                             koDrawVert* out) const {
    float vCtrl[3][8];
    for (int vPoint = 0; vPoint < 3; vPoint++) {
        float a[8], b[8], c[8];
        VertToComponents(ctrl[0][vPoint], a);
        VertToComponents(ctrl[1][vPoint], b);
        VertToComponents(ctrl[2][vPoint], c);
        for (int axis = 0; axis < 8; axis++) {
            // The quadratic Bezier curve as a polynomial: it gives a at 0 and c at 1. For a = 0, b
            // = 4, c = 0 the factors are -8, 8 and 0, so the middle is -2 + 4 = 2.
            const float qA = a[axis] - 2.0f * b[axis] + c[axis];
            const float qB = 2.0f * b[axis] - 2.0f * a[axis];
            const float qC = a[axis];
            vCtrl[vPoint][axis] = qA * u * u + qB * u + qC;
        }
    }
    float result[8];
    for (int axis = 0; axis < 8; axis++) {
        const float a = vCtrl[0][axis];
        const float b = vCtrl[1][axis];
        const float c = vCtrl[2][axis];
        const float qA = a - 2.0f * b + c;
        const float qB = 2.0f * b - 2.0f * a;
        const float qC = a;
        result[axis] = qA * v * v + qB * v + qC;
    }
    out->position.Set(result[0], result[1], result[2]);
    out->normal.Set(result[3], result[4], result[5]);
    out->texCoord.Set(result[6], result[7]);
}

void koSurface_Patch::SampleSinglePatch(const koDrawVert ctrl[3][3], int baseCol, int baseRow, int outWidth,
                                        int horzSub, int vertSub, koDrawVert* outVerts) const {
    // Both ends are included, so adjoining patches write their common border twice, from the same
    // control points. Both counts must be at least 1, as they are divisors.
    for (int i = 0; i <= horzSub; i++) {
        for (int j = 0; j <= vertSub; j++) {
            const float u = (float)i / (float)horzSub;
            const float v = (float)j / (float)vertSub;
            SampleSinglePatchPoint(ctrl, u, v, &outVerts[(baseRow + j) * outWidth + i + baseCol]);
        }
    }
}

void koSurface_Patch::SubdivideExplicit(int horzSubdivisions, int vertSubdivisions, bool genNormals,
                                        bool removeLinear) {
    // A count of 0 would divide by zero while sampling; one step is the least.
    if (horzSubdivisions < 1) {
        horzSubdivisions = 1;
    }
    if (vertSubdivisions < 1) {
        vertSubdivisions = 1;
    }
    // Each pair of columns beyond the first is one curve span: width 5 with 4 subdivisions gives 2
    // * 4 + 1 = 9. The 64-bit arithmetic lets the size be checked before it is narrowed to int.
    // When it is too large, the patch is left unchanged.
    const long long outW = (long long)((width - 1) / 2) * horzSubdivisions + 1;
    const long long outH = (long long)((height - 1) / 2) * vertSubdivisions + 1;
    if (outW * outH > 0x7fffffffLL / (long long)sizeof(koDrawVert)) {
        koLib::common->Warning("koSurface_Patch::SubdivideExplicit: %lld x %lld vertices are too many", outW,
                               outH);
        return;
    }
    const int outWidth = (int)outW;
    const int outHeight = (int)outH;
    // Samples go to a separate buffer because the control points in verts are still being read.
    // Clearing it gives a defined value to the fields that sampling does not write.
    koDrawVert* dv = new koDrawVert[outWidth * outHeight];
    memset(static_cast<void*>(dv), 0, sizeof(koDrawVert) * (size_t)(outWidth * outHeight));

    if (genNormals) {
        GenerateNormals();
    }
    if (width > 2 && height > 2) {
        koDrawVert sample[3][3];
        // Steps by two because neighbouring 3 x 3 patches share a border line of control points.
        for (int i = 0; i + 2 < width; i += 2) {
            for (int j = 0; j + 2 < height; j += 2) {
                for (int k = 0; k < 3; k++) {
                    for (int l = 0; l < 3; l++) {
                        sample[k][l] = verts[(j + l) * width + i + k];
                    }
                }
                SampleSinglePatch(sample, (i / 2) * horzSubdivisions, (j / 2) * vertSubdivisions, outWidth,
                                  horzSubdivisions, vertSubdivisions, dv);
            }
        }
    }
    verts.SetNum(outWidth * outHeight, false);
    memcpy(static_cast<void*>(verts.Ptr()), dv, sizeof(koDrawVert) * (size_t)(outWidth * outHeight));
    delete[] dv;

    width = maxWidth = outWidth;
    height = maxHeight = outHeight;
    expanded = false;

    if (removeLinear) {
        // The maxima were just set to the new size, so Expand moves nothing; it sets the state
        // Collapse checks for, and Collapse then packs the rows if columns were dropped.
        Expand();
        RemoveLinearColumnsRows();
        Collapse();
    }
    if (genNormals) {
        for (int i = 0; i < width * height; i++) {
            verts[i].normal.Normalize();
        }
    }
    GenerateIndexes();
}

// One direction of the adaptive subdivision. The grid holds `lines` lines of
// `count` points, point k of line l at verts[l * lineStride + k * pointStride].
// Each span of three points is split, depth first and left half first, until
// it is close enough to its curve on every line; the points are gathered as
// columns across the lines and written back once, at the final size, as the
// expanded grid (row stride maxWidth) with `count` replaced by the new count.
// `room` follows the expanded size that growing by four at a time reaches.
void koSurface_Patch::SubdividePass(bool alongRows, float maxErrorSqr, float maxLength) {
    const int lines = alongRows ? height : width;
    const int count = alongRows ? width : height;
    const int lineStride = alongRows ? maxWidth : 1;
    const int pointStride = alongRows ? 1 : maxWidth;
    const float maxLengthSqr = maxLength * maxLength;

    // Column c of the store is store[c * lines + l]; the first `count` are
    // the grid's, and each split adds three.
    std::vector<koDrawVert> store((size_t)count * (size_t)lines);
    int columns = count;
    for (int k = 0; k < count; k++) {
        for (int l = 0; l < lines; l++) {
            store[(size_t)k * lines + l] = verts[l * lineStride + k * pointStride];
        }
    }
    // Looks the address up on each call, because growing the store can move its memory; pointers
    // from before a resize must not be used after it.
    auto column = [&store, lines](int c) { return &store[(size_t)c * (size_t)lines]; };

    std::vector<int> order;
    std::vector<patchSpan_s> pending;
    int total = count;
    int room = alongRows ? maxWidth : maxHeight;
    int k = 0;
    for (; k + 2 < count; k += 2) {
        pending.push_back({k, k + 1, k + 2});
        while (!pending.empty()) {
            const patchSpan_s span = pending.back();
            pending.pop_back();
            bool fails = false;
            for (int l = 0; l < lines && !fails; l++) {
                const koVec3& p0 = column(span.a)[l].position;
                const koVec3& p1 = column(span.b)[l].position;
                const koVec3& p2 = column(span.c)[l].position;
                // A maxLength of 0 or less turns the length test off.
                if (maxLength > 0.0f &&
                    ((p1 - p0).LengthSqr() > maxLengthSqr || (p2 - p1).LengthSqr() > maxLengthSqr)) {
                    fails = true;
                    break;
                }
                // The error is the distance from the control point to the curve's midpoint.
                // Control values 0, 4, 0 have midpoint 2 and error 2; after one split the left
                // half is 0, 2, 2 with midpoint 1.5 and error 0.5, so a bound of 1 stops there.
                const koVec3 mid = (p0 + p1 * 2.0f + p2) * 0.25f;
                fails = (p1 - mid).LengthSqr() > maxErrorSqr;
            }
            // At the vertex limit the span is accepted as it is, so the loop still ends.
            if (fails && (int64_t)(total + 2) * lines > MAX_SUBDIVIDED_VERTS) {
                fails = false;
            }
            if (!fails) {
                // Column c is left out because it is the first column of the next span; the loop
                // after the spans adds the final one.
                order.push_back(span.a);
                order.push_back(span.b);
                continue;
            }
            // Keeps room above the new total, so the expanded grid can hold every column gathered.
            if (total + 2 >= room) {
                room += 4;
            }
            // The order gains two columns but the store three: a, b, c becomes a, p, m, n, c, and
            // b remains in the store unused.
            total += 2;
            const int prev = columns;
            columns += 3;
            store.resize((size_t)columns * (size_t)lines);
            koDrawVert zero;
            memset(static_cast<void*>(&zero), 0, sizeof(zero));
            for (int l = 0; l < lines; l++) {
                koDrawVert& p = column(prev)[l];
                koDrawVert& m = column(prev + 1)[l];
                koDrawVert& n = column(prev + 2)[l];
                p = m = n = zero;
                // Halves the curve exactly: p and n are the new control columns, and m is the
                // point on the curve where the halves meet.
                LerpVert(column(span.a)[l], column(span.b)[l], p);
                LerpVert(column(span.b)[l], column(span.c)[l], n);
                LerpVert(p, n, m);
            }
            // The right half is pushed first so that the left is taken first, which keeps order
            // running from the first column to the last.
            pending.push_back({prev + 1, prev + 2, span.c});
            pending.push_back({span.a, prev, prev + 1});
        }
    }
    for (; k < count; k++) {
        order.push_back(k);
    }

    // The grid grows once, to the room it ends with.
    const int newWidth = alongRows ? room : maxWidth;
    const int newHeight = alongRows ? maxHeight : room;
    if (alongRows) {
        width = total;
    } else {
        height = total;
    }
    maxWidth = newWidth;
    maxHeight = newHeight;
    // Old contents need not survive, since every line is written again from the store.
    verts.SetNum(maxWidth * maxHeight, false);
    const int outLineStride = alongRows ? maxWidth : 1;
    const int outPointStride = alongRows ? 1 : maxWidth;
    for (int p = 0; p < total; p++) {
        const koDrawVert* src = column(order[p]);
        for (int l = 0; l < lines; l++) {
            verts[l * outLineStride + p * outPointStride] = src[l];
        }
    }
}

// Errors and length are in the units of the positions; the errors are squared to match the squared
// distances in SubdividePass.
void koSurface_Patch::Subdivide(float maxHorizontalError, float maxVerticalError, float maxLength,
                                bool genNormals) {
    // Must come before Expand, because GenerateNormals uses the collapsed stride. The new vertices
    // then interpolate these normals.
    if (genNormals) {
        GenerateNormals();
    }
    Expand();

    // The second pass works on the columns the first one made. Each split adds two lines, so odd
    // dimensions stay odd, as PutOnCurve needs.
    SubdividePass(true, maxHorizontalError * maxHorizontalError, maxLength);
    SubdividePass(false, maxVerticalError * maxVerticalError, maxLength);

    // Has to wait for both passes, which read the odd lines as control points, and has to precede
    // the removal, which tests final positions and breaks the alternation of odd and even lines.
    PutOnCurve();
    RemoveLinearColumnsRows();
    Collapse();

    if (genNormals) {
        for (int i = 0; i < width * height; i++) {
            verts[i].normal.Normalize();
        }
    }
    GenerateIndexes();
}
