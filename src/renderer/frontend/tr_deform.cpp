// Material deforms: for one view, a deformed surface's geometry is replaced by
// new geometry computed here (billboards, tubes, flares, coronas, eyes and
// moved vertices). The new surface and its vertices live in frame memory and
// its vertices are drawn from a frame-temporary vertex cache block; the source
// surface is never changed.

#include <cstdint>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/DeclTable.h"
#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "renderer/Material.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

// Replaces one draw surface's triangles with geometry computed on the processor, chosen by the
// deform kind of its material. R_DeformDrawSurf validates the surface once and passes it to a
// single deform, which then follows the indexes without testing them again. A deform reads the
// source through surf->geo, brings the eye or the view axes into model space where it needs them,
// and fills working vertices taken from deformScratch. FinishDeform uploads those vertices and
// swaps surf->geo last, so a deform that gives up earlier leaves the source surface in place. The
// current view is read from tr.viewDef, which must be set beforehand.
extern koCVar r_skipDeforms;
extern koCVar r_flareSize;

namespace {

// AddTriangleToIsland_r tests this limit before writing to island->tris, so it must not exceed the
// length of that array.
constexpr int MAX_EYEBALL_TRIS = 10;
// Only a surface of exactly three islands is deformed. The spare slots let the message report a
// larger count, which stops at 6.
constexpr int MAX_EYEBALL_ISLANDS = 6;
// Room for 60 whole triangles (182 / 3), which also sizes the used flags in R_EyeballDeform.
constexpr int MAX_EYEBALL_INDEXES = 182;
// Callers of R_WindingFromTriangles must supply an array of this length, since the walk stops at
// this limit and not at the size the caller expects.
constexpr int MAX_FLARE_WINDING = 16;

// The six candidate edges of a quad's six index slots.
const int edgeVerts[6][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}};

// The flare: the source quad in vertices 0..3 and a fringe of three
// vertices per corner in 4..15.
const int triIndexes[18 * 3] = {0,  4,  5, 0,  5, 6,  0,  6, 7, 0,  7, 1,  1,  7, 8,  1,  8, 9,
                                15, 4,  0, 15, 0, 3,  3,  0, 1, 3,  1, 2,  2,  1, 9,  2,  9, 10,
                                14, 15, 3, 14, 3, 13, 13, 3, 2, 13, 2, 12, 12, 2, 11, 11, 2, 10};

// Unit length through the math library's inverse square root; a zero vector
// stays zero.
koVec3 Unit(const koVec3& v) {
    const float lengthSqr = v.LengthSqr();
    if (lengthSqr == 0.0f) {
        return koVec3(0, 0, 0);
    }
    return v * koMath::InvSqrt(lengthSqr);
}

float Length(const koVec3& v) {
    const float lengthSqr = v.LengthSqr();
    // The squared length times its inverse root is the length: (3, 4, 0) gives 25 * 1/5 = 5. Zero
    // is answered apart because it has no inverse root.
    return lengthSqr > 0.0f ? lengthSqr * koMath::InvSqrt(lengthSqr) : 0.0f;
}

const viewDef_s* CurrentView() {
    return tr.viewDef;
}

// Shared by all the deforms. Each asks for one block per surface, so none depends on a block
// surviving a later request.
koFrameScratch deformScratch;

// Working vertices for a new surface, cleared: from frame memory, or from
// the kept heap block when a frame block cannot hold them (surfaces can be
// far too large for the stack).
// Mends a fault: surfaces of 16,384 vertices or more were drawn undeformed.
koDrawVert* TempVerts(const char* who, int numVerts) {
    // Widened to 64 bits before multiplying, so a huge vertex count reaches the allocator as its
    // true size.
    const int64_t bytes = static_cast<int64_t>(numVerts) * static_cast<int64_t>(sizeof(koDrawVert));
    koDrawVert* verts = static_cast<koDrawVert*>(deformScratch.Alloc(bytes, true));
    if (verts == nullptr) {
        common->Warning("%s: surface of %i vertices is too large to deform", who, numVerts);
    }
    return verts;
}

// Indexes live in frame memory until the back end draws them; more than one
// frame block holds is refused rather than ending the program.
int* FrameIndexes(const char* who, int numIndexes) {
    const int64_t bytes = static_cast<int64_t>(numIndexes) * static_cast<int64_t>(sizeof(int));
    // A count of zero is refused too, so callers rule out empty surfaces first. The memory
    // returned is not cleared: a caller must write every index that it leaves counted in
    // numIndexes.
    if (numIndexes <= 0 || bytes + 16 >= MEMORY_BLOCK_SIZE) {
        common->Warning("%s: surface of %i indexes is too large to deform", who, numIndexes);
        return nullptr;
    }
    return static_cast<int*>(R_FrameAlloc(static_cast<int>(bytes)));
}

// The cleared memory leaves the vertex, index and cache pointers null. The caller must set indexes
// before the surface is finished.
srfTriangles_s* NewTri(int numVerts, int numIndexes) {
    srfTriangles_s* tri = static_cast<srfTriangles_s*>(R_ClearedFrameAlloc(sizeof(srfTriangles_s)));
    tri->numVerts = numVerts;
    tri->numIndexes = numIndexes;
    return tri;
}

// Derives tangents when the material is lit, uploads the vertices to a
// frame-temporary block and puts the new surface in the draw surface's place.
// The new surface keeps no vertex array: its vertices are drawn from the
// cache, and the tools that read vertices on the processor pass it by.
void FinishDeform(drawSurf_s* surf, srfTriangles_s* newTri, koDrawVert* verts) {
    const koMaterial* material = surf->material;
    // The two counts differ when some stage is not ambient, which is when lighting needs tangents.
    // The vertices are attached only for the length of the call, because the derivation works
    // through the surface.
    if (material->GetNumStages() != material->GetNumAmbientStages() && newTri->numIndexes > 0) {
        newTri->verts = verts;
        R_DeriveTangents(newTri, false);
        newTri->verts = nullptr;
    }
    // Must follow the tangent step, or the uploaded copy would lack the derived tangents.
    newTri->vertexBlock =
        vertexCache.AllocFrameTemp(verts, newTri->numVerts * static_cast<int>(sizeof(koDrawVert)));
    // Without a cache block the new surface has nothing to draw from, so the draw surface keeps
    // its source geometry.
    if (newTri->vertexBlock == nullptr) {
        return;
    }
    surf->geo = newTri;
}

// Two lookups: the deform's parameter number gives a register number in the material, and that
// picks the value already evaluated for this surface.
float Register(const drawSurf_s* surf, int expression) {
    return surf->shaderRegisters[surf->material->GetDeformRegister(expression)];
}

// Sprites and tubes share their count messages.
const char* const SPRITE_ODD_VERTS = "R_AutospriteDeform: shader had odd vertex count";
const char* const SPRITE_ODD_INDEXES = "R_AutospriteDeform: autosprite had odd index count";

// Sprites and coronas are quads of four consecutive vertices and six indexes.
bool QuadCounts(const srfTriangles_s* tri, const char* oddVerts, const char* oddIndexes) {
    if ((tri->numVerts & 3) != 0 || tri->numVerts == 0) {
        common->Warning("%s", oddVerts);
        return false;
    }
    // Two triangles for each group of four vertices: 8 vertices are 2 quads and need exactly 12
    // indexes.
    if (tri->numIndexes != (tri->numVerts >> 2) * 6) {
        common->Warning("%s", oddIndexes);
        return false;
    }
    return true;
}

// The vertices are in model space, so the view's left and up axes are turned into it before quads
// are built from them. Negating left in a mirror view also reverses the winding of those quads.
void LocalViewAxes(const drawSurf_s* surf, koVec3& left, koVec3& up) {
    const viewDef_s* view = CurrentView();
    R_GlobalVectorToLocal(surf->space->modelMatrix, view->renderView.viewAxis[1], left);
    R_GlobalVectorToLocal(surf->space->modelMatrix, view->renderView.viewAxis[2], up);
    if (view->isMirror) {
        left = -left;
    }
}

// Gives the eye in model space, where it can be subtracted from vertex positions directly.
koVec3 LocalViewOrigin(const drawSurf_s* surf) {
    koVec3 local;
    R_GlobalPointToLocal(surf->space->modelMatrix, CurrentView()->renderView.viewOrigin, local);
    return local;
}

// A plain average, so the order of the four corners does not matter.
koVec3 QuadMid(const koDrawVert* v) {
    return (v[0].position + v[1].position + v[2].position + v[3].position) * 0.25f;
}

// The four corners and two triangles of a camera-facing quad at mid.
void WriteQuad(koDrawVert* out, int* indexes, int first, const koVec3& mid, const koVec3& left,
               const koVec3& up) {
    // left and up carry half the side length, so the quad spans twice each vector. Only position
    // and texture coordinates are written; the other fields keep what the caller's buffer holds.
    out[0].position = mid + left + up;
    out[0].texCoord.Set(0.0f, 0.0f);
    out[1].position = mid - left + up;
    out[1].texCoord.Set(1.0f, 0.0f);
    out[2].position = mid - left - up;
    out[2].texCoord.Set(1.0f, 1.0f);
    out[3].position = mid + left - up;
    out[3].texCoord.Set(0.0f, 1.0f);
    // Indexes count from the start of the whole surface, so first must be the position of out[0]
    // in it: first = 4 gives 4, 5, 6 and 4, 6, 7.
    indexes[0] = first;
    indexes[1] = first + 1;
    indexes[2] = first + 2;
    indexes[3] = first;
    indexes[4] = first + 2;
    indexes[5] = first + 3;
}

// Each group of four vertices becomes a square in the view plane around the group's centre. The
// source's index order is not used, only its vertex order.
void R_AutospriteDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    if (!QuadCounts(tri, SPRITE_ODD_VERTS, SPRITE_ODD_INDEXES)) {
        return;
    }
    koVec3 leftDir, upDir;
    LocalViewAxes(surf, leftDir, upDir);

    koDrawVert* verts = TempVerts("R_AutospriteDeform", tri->numVerts);
    if (verts == nullptr) {
        return;
    }
    srfTriangles_s* newTri = NewTri(tri->numVerts, tri->numIndexes);
    newTri->indexes = FrameIndexes("R_AutospriteDeform", newTri->numIndexes);
    if (newTri->indexes == nullptr) {
        return;
    }
    for (int i = 0; i < tri->numVerts; i += 4) {
        const koVec3 mid = QuadMid(&tri->verts[i]);
        // Turns half a diagonal into half a side, 0.707 being about 1/√2: a 10 by 10 quad has
        // corners 7.07 from its centre, and 7.07 * 0.707 is 5. Only the first corner is measured,
        // so a quad that is not square still comes out square.
        const float radius =
            static_cast<float>(static_cast<double>(Length(tri->verts[i].position - mid)) * 0.707);
        // Vertex i belongs to quad i / 4, whose six index slots start at six times that number: i
        // = 8 writes from slot 12.
        WriteQuad(&verts[i], &newTri->indexes[(i >> 2) * 6], i, mid, leftDir * radius, upDir * radius);
    }
    FinishDeform(surf, newTri, verts);
}

// Works like the sprite deform, but the size comes from a material register, the quad is drawn
// towards the eye and its vertices are made white.
void R_CoronaDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    if (!QuadCounts(tri, "R_CoronaDeform: corona had odd vertex count",
                    "R_CoronaDeform: corona had odd index count")) {
        return;
    }
    const float scale = 2.0f * Register(surf, 0);
    koVec3 leftDir, upDir;
    LocalViewAxes(surf, leftDir, upDir);
    const koVec3 localView = LocalViewOrigin(surf);

    koDrawVert* verts = TempVerts("R_CoronaDeform", tri->numVerts);
    if (verts == nullptr) {
        return;
    }
    srfTriangles_s* newTri = NewTri(tri->numVerts, tri->numIndexes);
    newTri->indexes = FrameIndexes("R_CoronaDeform", newTri->numIndexes);
    if (newTri->indexes == nullptr) {
        return;
    }
    for (int i = 0; i < tri->numVerts; i += 4) {
        koVec3 mid = QuadMid(&tri->verts[i]);
        // Half the side of the new quad. With a register value of 0.5 the scale is 1 and half a
        // side equals the distance from centre to corner.
        const float radius = Length(tri->verts[i].position - mid) * scale;
        koVec3 left = leftDir;
        koVec3 up = upDir;
        float pull = 1.0f;
        // With no positive radius the unit axes and a pull of 1 stay in force, so the quad is 2
        // units wide instead of collapsing to a point.
        if (radius > 0.0f) {
            left = leftDir * radius;
            up = upDir * radius;
            pull = radius;
        }
        const koVec3 toEye = localView - mid;
        const float lengthSqr = toEye.LengthSqr();
        // An eye exactly at the centre gives no direction to move in, and dividing by the distance
        // would fail.
        if (lengthSqr != 0.0f) {
            const float d = Length(toEye);
            if (d > 0.0f) {
                // Moves the centre towards the eye by pull, but not past it: a pull of 8 at
                // distance 20 covers 0.4 of the way, while at distance 5 the fraction is held at
                // 1.
                mid += toEye * ((pull < d ? pull : d) / d);
            }
        }
        WriteQuad(&verts[i], &newTri->indexes[(i >> 2) * 6], i, mid, left, up);
        for (int j = 0; j < 4; j++) {
            // The working vertices start cleared, so their colour would otherwise be zero in all
            // four channels.
            std::memset(verts[i + j].color, 255, sizeof(verts[i + j].color));
        }
    }
    FinishDeform(surf, newTri, verts);
}

// Turns each quad about its long axis until its width faces the eye. The axis joins the midpoints
// of the quad's two shortest edges, so length and width are kept. Wrong counts raise an error
// here, where sprites only warn.
void R_TubeDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    if ((tri->numVerts & 3) != 0) {
        common->Error("%s", SPRITE_ODD_VERTS);
    }
    if (tri->numIndexes != (tri->numVerts >> 2) * 6) {
        common->Error("%s", SPRITE_ODD_INDEXES);
    }
    if (tri->numVerts == 0) {
        return;
    }
    const koVec3 localView = LocalViewOrigin(surf);

    koDrawVert* verts = TempVerts("R_TubeDeform", tri->numVerts);
    if (verts == nullptr) {
        return;
    }
    srfTriangles_s* newTri = NewTri(tri->numVerts, tri->numIndexes);
    newTri->indexes = FrameIndexes("R_TubeDeform", newTri->numIndexes);
    if (newTri->indexes == nullptr) {
        return;
    }
    // The vertices keep their numbers and only change position, so the source's triangles still
    // fit.
    std::memcpy(newTri->indexes, tri->indexes, newTri->numIndexes * sizeof(int));

    for (int i = 0; i < tri->numVerts; i += 4) {
        const int* quad = &tri->indexes[(i >> 2) * 6];
        float lengths[2] = {999999.0f, 999999.0f};
        int nums[2] = {0, 0};
        float edgeLength[6];
        for (int j = 0; j < 6; j++) {
            const koVec3& a = tri->verts[quad[edgeVerts[j][0]]].position;
            const koVec3& b = tri->verts[quad[edgeVerts[j][1]]].position;
            const float l = Length(a - b);
            edgeLength[j] = l;
            // Keeps the two shortest edges, the earlier one on a tie. An 8 by 40 quad indexed 0 1
            // 2, 0 2 3 has edge lengths of about 8, 40, 40.8, 40.8, 8 and 40, so edges 0 and 4 are
            // chosen and the shared diagonal is passed over.
            if (l < lengths[0]) {
                nums[1] = nums[0];
                lengths[1] = lengths[0];
                nums[0] = j;
                lengths[0] = l;
            } else if (l < lengths[1]) {
                nums[1] = j;
                lengths[1] = l;
            }
        }
        koVec3 mid[2];
        for (int j = 0; j < 2; j++) {
            const koVec3& a = tri->verts[quad[edgeVerts[nums[j]][0]]].position;
            const koVec3& b = tri->verts[quad[edgeVerts[nums[j]][1]]].position;
            mid[j] = (a + b) * 0.5f;
        }
        const koVec3 major = mid[1] - mid[0];
        for (int j = 0; j < 2; j++) {
            const int i1 = quad[edgeVerts[nums[j]][0]];
            const int i2 = quad[edgeVerts[nums[j]][1]];
            // The whole vertex is copied first so that its texture coordinates and colour survive;
            // only the position is replaced below.
            verts[i1] = tri->verts[i1];
            verts[i2] = tri->verts[i2];
            const float l = 0.5f * edgeLength[nums[j]];
            // Perpendicular to both the long axis and the line of sight, which turns the flat side
            // to the eye. An eye in line with the axis gives a zero vector, and both corners then
            // meet at the midpoint.
            const koVec3 minor = Unit(major.Cross(mid[j] - localView));
            // The two short edges run in opposite directions round the quad, so the sign is
            // swapped at the second end. With edges 0-1 and 2-3, vertices 0 and 3 land on one side
            // and 1 and 2 on the other; equal signs would cross the quad over.
            if (j == 0) {
                verts[i1].position = mid[0] + minor * l;
                verts[i2].position = mid[0] - minor * l;
            } else {
                verts[i1].position = mid[1] - minor * l;
                verts[i2].position = mid[1] + minor * l;
            }
        }
    }
    FinishDeform(surf, newTri, verts);
}

// Copies every vertex whole; move, expand and turbulent then change one
// field and share the source's indexes.
koDrawVert* CopiedVerts(const char* who, const srfTriangles_s* tri) {
    koDrawVert* verts = TempVerts(who, tri->numVerts);
    if (verts != nullptr) {
        std::memcpy(verts, tri->verts, tri->numVerts * sizeof(koDrawVert));
    }
    return verts;
}

// Vertex numbering is unchanged, so the index array is borrowed, not copied. It must not be
// written through the new surface, and it has to stay valid until that surface is drawn.
srfTriangles_s* SharedIndexTri(const srfTriangles_s* tri) {
    srfTriangles_s* newTri = NewTri(tri->numVerts, tri->numIndexes);
    newTri->indexes = tri->indexes;
    return newTri;
}

void R_MoveDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    koDrawVert* verts = CopiedVerts("R_MoveDeform", tri);
    if (verts == nullptr) {
        return;
    }
    const float offset = Register(surf, 0);
    for (int i = 0; i < tri->numVerts; i++) {
        // The offset is along the model's own x axis, so it turns with the model.
        verts[i].position.x += offset;
    }
    FinishDeform(surf, SharedIndexTri(tri), verts);
}

void R_ExpandDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    koDrawVert* verts = CopiedVerts("R_ExpandDeform", tri);
    if (verts == nullptr) {
        return;
    }
    const float dist = Register(surf, 0);
    for (int i = 0; i < tri->numVerts; i++) {
        // A negative distance shrinks the surface. Vertices that share a position but have
        // different normals move apart, which opens gaps along hard edges.
        verts[i].position = tri->verts[i].position + tri->verts[i].normal * dist;
    }
    FinishDeform(surf, SharedIndexTri(tri), verts);
}

// Leaves positions alone and shifts texture coordinates by values read from the material's table.
void R_TurbulentDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    const koDeclTable* table = surf->material->GetDeformDecl();
    if (table == nullptr) {
        return;
    }
    koDrawVert* verts = CopiedVerts("R_TurbulentDeform", tri);
    if (verts == nullptr) {
        return;
    }
    const float range = Register(surf, 0);
    const float timeOfs = Register(surf, 1);
    const float domain = Register(surf, 2);
    for (int i = 0; i < tri->numVerts; i++) {
        const koVec3& p = tri->verts[i].position;
        // Makes the phase depend on position, so neighbouring vertices read different parts of the
        // table: the point (100, 100, 0) gives 0.3 + 0.7 = 1.0 before domain scales it.
        float f = static_cast<float>(0.003 * p.x + 0.007 * p.y + 0.011 * p.z);
        f = f * domain + timeOfs + timeOfs;
        verts[i].texCoord.x += range * table->TableLookup(f);
        // Reads the same table 0.5 further on, so the two coordinates do not have to move in step.
        verts[i].texCoord.y += range * table->TableLookup(f + 0.5f);
    }
    FinishDeform(surf, SharedIndexTri(tri), verts);
}

}  // namespace

// The boundary loop of a surface, following each boundary edge (one whose
// reverse no other triangle holds) from the first index.
int R_WindingFromTriangles(const srfTriangles_s* tri, int indexes[MAX_FLARE_WINDING]) {
    if (tri->numIndexes <= 0) {
        return 0;
    }
    indexes[0] = tri->indexes[0];
    int numIndexes = 1;
    const int numTris = tri->numIndexes / 3;
    // Each pass adds one vertex or ends the walk. The vertex count and the size of the caller's
    // array both bound it.
    while (numIndexes < tri->numVerts && numIndexes < MAX_FLARE_WINDING) {
        const int last = indexes[numIndexes - 1];
        bool added = false;
        for (int t = 0; t < numTris && !added; t++) {
            const int* corners = &tri->indexes[t * 3];
            for (int c = 0; c < 3; c++) {
                if (corners[c] != last) {
                    continue;
                }
                const int next = corners[(c + 1) % 3];
                bool seen = false;
                if (numIndexes == 1) {
                    seen = next == indexes[0];
                } else {
                    // The search leaves out the starting vertex. On a quad whose loop takes in all
                    // four vertices, the vertex count ends the walk before the start could be
                    // added again.
                    for (int k = 1; k < numIndexes; k++) {
                        if (indexes[k] == next) {
                            seen = true;
                            break;
                        }
                    }
                }
                if (seen) {
                    continue;
                }
                bool interior = false;
                // An edge that another triangle runs through in reverse lies inside the surface.
                // For triangles 0 1 2 and 0 2 3, the step from 2 to 0 is refused because the
                // second triangle holds 0 to 2; the walk goes on to 3 and yields 0, 1, 2, 3.
                for (int o = 0; o < numTris && !interior; o++) {
                    if (o == t) {
                        continue;
                    }
                    const int* other = &tri->indexes[o * 3];
                    for (int oc = 0; oc < 3; oc++) {
                        if (other[oc] == next && other[(oc + 1) % 3] == last) {
                            interior = true;
                            break;
                        }
                    }
                }
                if (interior) {
                    continue;
                }
                indexes[numIndexes++] = next;
                added = true;
                break;
            }
        }
        // No boundary edge leads on, so the loop is returned as far as it got. The flare accepts
        // only a count of 4.
        if (!added) {
            break;
        }
    }
    return numIndexes;
}

namespace {

// Draws a single quad with a fringe that spreads outwards as seen from the eye, brighter the more
// squarely it is viewed. Because the result depends on the eye, it is rebuilt from the source quad
// for the current view.
void R_FlareDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    if (tri->numVerts != 4 || tri->numIndexes != 6) {
        common->Warning("R_FlareDeform: not a single quad");
        return;
    }
    // Four corners plus three fringe vertices for each make 16 vertices; 18 triangles make 54
    // indexes.
    srfTriangles_s* newTri = NewTri(16, 54);
    newTri->indexes = FrameIndexes("R_FlareDeform", 54);

    koPlane plane;
    plane.Zero();
    const koVec3& p0 = tri->verts[tri->indexes[0]].position;
    const koVec3& p1 = tri->verts[tri->indexes[1]].position;
    const koVec3& p2 = tri->verts[tri->indexes[2]].position;
    koVec3 normal = (p0 - p1).Cross(p2 - p1);
    float planeDist = 0.0f;
    // The cross product is tested before the plane is built, since three points in a line define
    // none.
    if (normal.LengthSqr() != 0.0f) {
        plane.FromPoints(p0, p1, p2);
        normal = plane.Normal();
        planeDist = plane[3];
    } else {
        // a degenerate first triangle gives no facing side: nothing is drawn
        normal.Set(0, 0, 0);
    }

    const koVec3 localViewer = LocalViewOrigin(surf);
    // Signed distance of the eye from the quad's plane, positive in front. A degenerate triangle
    // has a zero normal and distance and so takes the branch below.
    const float dist = normal * localViewer + planeDist;
    koDrawVert* verts = TempVerts("R_FlareDeform", 16);
    if (dist <= 0.0f) {
        // seen from behind or edge-on: a surface that draws nothing
        newTri->numIndexes = 0;
        // The empty surface must replace the source here, or the plain quad would be drawn
        // instead. Nothing is uploaded because there are no indexes.
        surf->geo = newTri;
        return;
    }
    const koVec3 centre = QuadMid(tri->verts);
    const koVec3 dir = Unit(localViewer - centre);
    // The cosine of the viewing angle times 2048, so only grazing views are dimmed: 0.05 gives
    // 102, and from 0.125 upwards the value is held at 255.
    int brightness = static_cast<int>(dir * normal * 8.0f * 256.0f);
    // Mends a fault: a negative value kept its low bits and a flare turned
    // away from the viewer drew at full brightness; it is held at 0.
    if (brightness > 255) {
        brightness = 255;
    } else if (brightness < 0) {
        brightness = 0;
    }
    for (int i = 0; i < 16; i++) {
        verts[i].color[0] = verts[i].color[1] = verts[i].color[2] = static_cast<uint8_t>(brightness);
        verts[i].color[3] = 255;
    }

    const float spread = Register(surf, 0) * r_flareSize.GetFloat();

    int indexes[MAX_FLARE_WINDING];
    // The walk puts the corners in order round the edge, as the next and previous corner lookups
    // and the fixed index table need. Any other count leaves the source quad in place.
    if (R_WindingFromTriangles(tri, indexes) != 4) {
        return;
    }
    for (int c = 0; c < 4; c++) {
        const koVec3& corner = tri->verts[indexes[c]].position;
        verts[c].position = corner;
        // Corners take the middle of the texture and fringe vertices a point on its border, so the
        // image runs from one to the other across the fringe.
        verts[c].texCoord.Set(0.5f, 0.5f);

        const koVec3 toEye = Unit(corner - localViewer);
        const koVec3 toNext = Unit(tri->verts[indexes[(c + 1) & 3]].position - localViewer);
        const koVec3 toPrev = Unit(tri->verts[indexes[(c + 3) & 3]].position - localViewer);
        // e1 is square to the plane through the eye and the edge to the next corner, and e0 does
        // the same for the edge to the previous one. Those edges leave the corner in opposite
        // directions round the quad, hence the one negation that makes both point outwards. e2
        // lies midway between them.
        const koVec3 e1 = -Unit(toEye.Cross(toNext));
        const koVec3 e0 = Unit(toEye.Cross(toPrev));
        const koVec3 e2 = Unit(e0 + e1);
        // Corner c owns vertices 4 + 3c to 6 + 3c, ordered from the previous edge to the next.
        // Vertex 6 of corner 0 and vertex 7 of corner 1 therefore border the strip along edge 0-1.
        verts[4 + c * 3 + 0].position = corner + e0 * spread;
        verts[4 + c * 3 + 1].position = corner + e2 * spread;
        verts[4 + c * 3 + 2].position = corner + e1 * spread;
    }

    // Fringe vertices behind the viewer's side of the plane are pulled back
    // onto it along the line of sight.
    for (int i = 4; i < 16; i++) {
        const koVec3 d = verts[i].position - localViewer;
        const float len = Length(d);
        if (len != 0.0f) {
            const koVec3 u = d * (1.0f / len);
            const float facing = normal * u;
            if (facing != 0.0f) {
                // The line of sight meets the plane at distance -f. With the eye 10 in front and
                // facing at -0.5, f is -20: a vertex 25 away is brought back to 20, and one 15
                // away stays. A positive f means that the line leads away from the plane.
                const float f = dist / facing;
                if (f < 0.0f && len > -f) {
                    verts[i].position = localViewer + u * -f;
                }
            }
        }
        verts[i].texCoord.Set(0.0f, 0.5f);
    }

    std::memcpy(newTri->indexes, triIndexes, sizeof(triIndexes));
    FinishDeform(surf, newTri, verts);
}

}  // namespace

// Grows an island from a triangle through every unused triangle that shares
// a vertex index with it. Returns false when the island would exceed its
// size.
bool AddTriangleToIsland_r(const srfTriangles_s* tri, int triangle, bool* used, eyeIsland_t* island) {
    // Marked before the recursion below, so a triangle cannot be taken twice. The caller must
    // clear the island's count and bounds first.
    used[triangle] = true;
    // The eleventh triangle is refused before it is stored, and the false result unwinds every
    // level. This also limits how deep the recursion can go.
    if (island->numTris >= MAX_EYEBALL_TRIS) {
        return false;
    }
    island->tris[island->numTris++] = triangle;

    const int a = tri->indexes[triangle * 3 + 0];
    const int b = tri->indexes[triangle * 3 + 1];
    const int c = tri->indexes[triangle * 3 + 2];
    island->bounds.AddPoint(tri->verts[a].position);
    island->bounds.AddPoint(tri->verts[b].position);
    island->bounds.AddPoint(tri->verts[c].position);

    const int numTris = tri->numIndexes / 3;
    for (int i = 0; i < numTris; i++) {
        // Looked up afresh on each step, because the recursive calls below mark triangles further
        // along the list.
        if (used[i]) {
            continue;
        }
        const int* other = &tri->indexes[i * 3];
        bool shares = false;
        for (int j = 0; j < 3 && !shares; j++) {
            // Compares vertex numbers, not positions: triangles that touch only through duplicated
            // vertices fall into separate islands.
            shares = other[j] == a || other[j] == b || other[j] == c;
        }
        if (shares && !AddTriangleToIsland_r(tri, i, used, island)) {
            return false;
        }
    }
    return true;
}

namespace {

// Projects a texture onto an eye along its line of gaze. The surface must consist of three islands
// of connected triangles; for each island of more than one triangle, the nearer of the other two
// marks the origin and the farther one the focus.
void R_EyeballDeform(drawSurf_s* surf) {
    const srfTriangles_s* tri = surf->geo;
    if (tri->numIndexes > MAX_EYEBALL_INDEXES) {
        common->Printf("R_EyeballDeform: too many triangles in surface");
        return;
    }
    const int numTris = tri->numIndexes / 3;
    bool used[MAX_EYEBALL_INDEXES / 3 + 1] = {};
    eyeIsland_t islands[MAX_EYEBALL_ISLANDS];
    int numIslands = 0;
    // Each pass collects one island, starting from the first unused triangle. When none is left
    // the loop breaks before the increment, so the slot just cleared is not counted.
    for (; numIslands < MAX_EYEBALL_ISLANDS; numIslands++) {
        eyeIsland_t& island = islands[numIslands];
        island.numTris = 0;
        island.bounds.Clear();
        int first = 0;
        while (first < numTris && used[first]) {
            first++;
        }
        if (first == numTris) {
            break;
        }
        if (!AddTriangleToIsland_r(tri, first, used, &island)) {
            common->Error("MAX_EYEBALL_TRIS");
        }
    }
    if (numIslands != 3) {
        common->Printf("R_EyeballDeform: %i triangle islands\n", numIslands);
        return;
    }

    koDrawVert* verts = TempVerts("R_EyeballDeform", tri->numVerts);
    if (verts == nullptr) {
        return;
    }
    srfTriangles_s* newTri = NewTri(tri->numVerts, tri->numIndexes);
    newTri->indexes = FrameIndexes("R_EyeballDeform", tri->numIndexes);
    if (newTri->indexes == nullptr) {
        return;
    }
    int numIndexes = 0;

    // All the centres are needed before the next loop, which compares each island with the others.
    for (int i = 0; i < numIslands; i++) {
        islands[i].mid = islands[i].bounds.GetCenter();
    }
    for (int i = 0; i < numIslands; i++) {
        const eyeIsland_t& island = islands[i];
        // Islands of a single triangle serve as markers and are not drawn.
        if (island.numTris == 1) {
            continue;
        }
        // the islands by distance from this one, itself first
        float dist[3] = {};
        int sortOrder[3] = {};
        for (int j = 0; j < 3; j++) {
            const float d = Length(islands[j].mid - island.mid);
            int k = j;
            // An insertion sort by distance. For island 0 with distances 0, 9 and 2 the order
            // becomes 0, 2, 1, making island 2 the origin and island 1 the focus.
            while (k > 0 && dist[k - 1] > d) {
                dist[k] = dist[k - 1];
                sortOrder[k] = sortOrder[k - 1];
                k--;
            }
            dist[k] = d;
            sortOrder[k] = j;
        }
        const eyeIsland_t& originIsland = islands[sortOrder[1]];
        const koVec3 origin = originIsland.mid;
        const koVec3 focus = islands[sortOrder[2]].mid;
        const koVec3 dir = Unit(focus - origin);

        const int t = originIsland.tris[0];
        const koVec3& p1 = tri->verts[tri->indexes[t * 3 + 0]].position;
        const koVec3& p2 = tri->verts[tri->indexes[t * 3 + 1]].position;
        const koVec3& p3 = tri->verts[tri->indexes[t * 3 + 2]].position;
        const koVec3 a = Unit(p2 - p1);
        const koVec3 b = Unit(p3 - p1);
        koVec3 texVec[2];
        // The origin triangle's normal gives the first texture axis, so the way that triangle
        // faces sets how the image is rolled about the gaze.
        texVec[0] = a.Cross(b);
        texVec[1] = texVec[0].Cross(dir);
        for (int j = 0; j < 2; j++) {
            // Takes out the part along the gaze, so both axes lie across it and depth along the
            // gaze does not shift the image. This relies on dir having unit length.
            texVec[j] -= dir * (texVec[j] * dir);
            texVec[j] = Unit(texVec[j]);
        }

        for (int j = 0; j < island.numTris; j++) {
            for (int k = 0; k < 3; k++) {
                const int index = tri->indexes[island.tris[j] * 3 + k];
                // Vertices keep their source numbers. Those used only by markers stay cleared in
                // the buffer, but no index refers to them. A vertex shared by several triangles is
                // simply rewritten with the same values.
                newTri->indexes[numIndexes++] = index;
                verts[index].position = tri->verts[index].position;
                const koVec3 local = tri->verts[index].position - origin;
                // Points on the gaze line get the middle of the texture, and one model unit spans
                // one texture width: a vertex 0.25 along the first axis gets 0.75.
                verts[index].texCoord.Set(0.5f + local * texVec[0], 0.5f + local * texVec[1]);
            }
        }
    }
    // only the eyes are drawn: the marker islands get no indexes
    newTri->numIndexes = numIndexes;
    FinishDeform(surf, newTri, verts);
}

// Every index the deforms follow must name a vertex of the surface.
bool SurfaceIsSound(const srfTriangles_s* tri) {
    // A null array is acceptable only while its count is zero.
    if (tri->numVerts < 0 || tri->numIndexes < 0 || (tri->numVerts > 0 && tri->verts == nullptr) ||
        (tri->numIndexes > 0 && tri->indexes == nullptr)) {
        return false;
    }
    for (int i = 0; i < tri->numIndexes; i++) {
        if (tri->indexes[i] < 0 || tri->indexes[i] >= tri->numVerts) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The entry point for one surface. Its shader registers must already be evaluated for this view,
// since the deforms read their sizes and offsets from them.
void R_DeformDrawSurf(drawSurf_s* surf) {
    const koMaterial* material = surf->material;
    if (material == nullptr || r_skipDeforms.GetBool() || surf->geo == nullptr || tr.viewDef == nullptr) {
        return;
    }
    const deformKind_t kind = material->Deform();
    // Sorts out surfaces without a handled deform before the scan of all indexes below, so they do
    // not pay for it. A new kind has to be added to both switches.
    switch (kind) {
        case DFRM_SPRITE:
        case DFRM_TUBE:
        case DFRM_FLARE:
        case DFRM_CORONA:
        case DFRM_EXPAND:
        case DFRM_MOVE:
        case DFRM_EYEBALL:
        case DFRM_TURB:
            break;
        default:
            return;
    }
    // An empty surface is passed over quietly here; the sprite and corona count checks would
    // otherwise warn about it.
    if (surf->geo->numVerts == 0) {
        return;
    }
    if (!SurfaceIsSound(surf->geo)) {
        common->Warning("R_DeformDrawSurf: bad surface data in '%s'", material->GetName());
        return;
    }
    switch (kind) {
        case DFRM_SPRITE:
            R_AutospriteDeform(surf);
            break;
        case DFRM_TUBE:
            R_TubeDeform(surf);
            break;
        case DFRM_FLARE:
            R_FlareDeform(surf);
            break;
        case DFRM_CORONA:
            R_CoronaDeform(surf);
            break;
        case DFRM_EXPAND:
            R_ExpandDeform(surf);
            break;
        case DFRM_MOVE:
            R_MoveDeform(surf);
            break;
        case DFRM_EYEBALL:
            R_EyeballDeform(surf);
            break;
        case DFRM_TURB:
            R_TurbulentDeform(surf);
            break;
        default:
            break;
    }
}
