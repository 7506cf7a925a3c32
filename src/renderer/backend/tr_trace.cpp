// Line traces against a triangle surface in its own model space and the
// debug view of what an eye trace meets.
#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/simd/Simd.h"
#include "renderer/Image.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/models/tr_trisurf.h"

// Finds the nearest front-facing triangle that a segment, optionally thickened by a radius, passes
// through, and draws the result over the scene. R_LocalTrace classes the vertexes against four
// planes built around the segment, drops the whole surface or single triangles by those bits, then
// tests the face planes and edges that remain. RB_ShowTrace moves the eye segment into the model
// space of each draw surface and traces those whose grown bounds it meets, so hits are not
// compared between surfaces. A returned fraction of 1 means no hit.
extern koCVar r_showTrace;

namespace {

// One byte of cull bits per vertex, kept between traces so a trace does not
// allocate once the largest surface has been seen.
std::vector<uint8_t>& TraceCullBits(int numVerts) {
    // The buffer only grows and is not cleared, so it can be longer than numVerts and hold bits of
    // an earlier trace until the next cull overwrites them. Growing may move the data, which ends
    // the use of pointers taken before on the same thread.
    thread_local std::vector<uint8_t> bits;
    if (static_cast<int>(bits.size()) < numVerts) {
        bits.resize(static_cast<size_t>(numVerts));
    }
    return bits;
}

// True when the bits rule out a hit: everything lies beyond the radius on one
// side of a plane holding the segment, or outside the span between its ends.
inline bool TraceCulled(uint8_t bits) {
    // Bits 0 and 1 pair with bits 4 and 5, and bit 2 pairs with bit 3; a pair culls when exactly
    // one of its bits is set. So 0x01 and 0x04 cull, while 0x11 does not.
    const unsigned keep = bits ^ (bits >> 4);
    return (keep & 3u) != 0 || (((bits >> 2) ^ (bits >> 3)) & 1u) != 0;
}

bool IndexesInRange(const srfTriangles_s* tri) {
    // As unsigned, a negative index becomes a huge value, so one comparison covers both ends of
    // the range.
    const unsigned limit = static_cast<unsigned>(tri->numVerts);
    for (int i = 0; i < tri->numIndexes; i++) {
        if (static_cast<unsigned>(tri->indexes[i]) >= limit) {
            return false;
        }
    }
    return true;
}

}  // namespace

triSurfaceHit_t R_LocalTrace(const koVec3& start, const koVec3& end, float radius, const srfTriangles_s* tri) {
    triSurfaceHit_t hit = {};
    hit.fraction = 1.0f;
    if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr || tri->numVerts <= 0 ||
        tri->numIndexes < 3) {
        return hit;
    }
    // Negated so that a NaN radius becomes 0 as well as a negative one.
    if (!(radius >= 0.0f)) {
        radius = 0.0f;
    }

    koVec3 dir = end - start;
    dir.Normalize();
    koPlane planes[4];
    // side is dir turned a quarter in the XY plane, so it is level and perpendicular to dir. A
    // vertical dir has no XY length to divide by and takes the X axis instead. For dir (1, 0, 0),
    // side is (0, 1, 0) and up is (0, 0, -1).
    const float lenXY = std::sqrt(dir.x * dir.x + dir.y * dir.y);
    koVec3 side = lenXY > 0.0f ? koVec3(-dir.y / lenXY, dir.x / lenXY, 0.0f) : koVec3(1.0f, 0.0f, 0.0f);
    planes[0] = koPlane(side, -(side * start));
    const koVec3 up = side.Cross(dir);
    planes[1] = koPlane(up, -(up * start));
    // Distance to planes[2] is zero at start and grows toward end; planes[3] is zero at end and
    // grows back toward start. A point between the ends is on the positive side of both.
    planes[2] = koPlane(dir, -(start * dir));
    planes[3] = koPlane(-dir, end * dir);

    std::vector<uint8_t>& bitStore = TraceCullBits(tri->numVerts);
    uint8_t* cullBits = bitStore.data();
    uint8_t totalOr = 0;
    SIMDProcessor->TracePointCull(cullBits, totalOr, radius, planes, tri->verts, tri->numVerts);
    // Tested before the face planes are needed, so a surface away from the segment does not cause
    // them to be derived.
    if (TraceCulled(totalOr)) {
        return hit;
    }

    // Face planes are derived once and kept on the surface; a surface whose
    // indexes leave its vertices cannot have them and answers no hit.
    srfTriangles_s* surface = const_cast<srfTriangles_s*>(tri);
    if (!tri->facePlanesValid || tri->facePlanes == nullptr) {
        if (!IndexesInRange(tri)) {
            common->Warning("R_LocalTrace: surface has an index outside its %d vertexes", tri->numVerts);
            return hit;
        }
        R_DeriveFacePlanes(surface);
        if (tri->facePlanes == nullptr) {
            return hit;
        }
    }

    const koVec3 delta = end - start;
    const float radiusSqr = radius * radius;
    const unsigned limit = static_cast<unsigned>(tri->numVerts);
    const int numTris = tri->numIndexes / 3;
    const int* indexes = tri->indexes;
    const koDrawVert* verts = tri->verts;

    for (int t = 0; t < numTris; t++) {
        const int* corner = indexes + t * 3;
        // A surface that arrives with valid planes skips IndexesInRange, so the corners are
        // checked here before they index cullBits and verts.
        if (static_cast<unsigned>(corner[0]) >= limit || static_cast<unsigned>(corner[1]) >= limit ||
            static_cast<unsigned>(corner[2]) >= limit) {
            continue;
        }
        if (TraceCulled(cullBits[corner[0]] | cullBits[corner[1]] | cullBits[corner[2]])) {
            continue;
        }
        const koPlane& plane = tri->facePlanes[t];
        // start must be in front of the plane or on it, and end behind it or on it, so triangles
        // facing away from the trace are passed over.
        const float ds = plane.Distance(start);
        const float de = plane.Distance(end);
        // Written so that a degenerate triangle's NaN plane is skipped too.
        if (!(ds > de) || !(ds >= 0.0f) || !(de <= 0.0f)) {
            continue;
        }
        // ds > de keeps the divisor positive. With ds 3 and de -1, f is 3 / 4 = 0.75 of the way
        // along the segment.
        const float f = ds / (ds - de);
        // On a tie the earlier triangle stays, and a plane touched exactly at end gives f = 1,
        // which does not count as a hit.
        if (!(f >= 0.0f) || !(f < hit.fraction)) {
            continue;
        }
        const koVec3 point = start + f * delta;
        const koVec3 p[3] = {verts[corner[0]].position, verts[corner[1]].position, verts[corner[2]].position};
        const koVec3 d[3] = {p[0] - point, p[1] - point, p[2] - point};
        bool inside = true;
        for (int e = 0; e < 3 && inside; e++) {
            const int e1 = (e + 1) % 3;
            const int e2 = (e + 2) % 3;
            const koVec3 cross = d[e].Cross(d[e1]);
            // Corners run clockwise seen from the front, so the product is positive only when the
            // point lies outside this edge. Just those edges go on to the radius tests.
            if (!(plane.Normal() * cross > 0.0f)) {
                continue;
            }
            if (radius == 0.0f) {
                inside = false;
                break;
            }
            const koVec3 edge = p[e] - p[e1];
            const float edgeLenSqr = edge.LengthSqr();
            // The length of cross is the edge length times the distance from the point to the edge
            // line, so comparing squares avoids a root and a division. For edge length 4 and
            // distance 3, radius 2 gives 144 > 64 and rejects, while radius 5 gives 144 against
            // 400 and goes on.
            if (cross.LengthSqr() > edgeLenSqr * radiusSqr) {
                inside = false;
                break;
            }
            // along is below 0 when the point lies before p[e] and above edgeLenSqr when it lies
            // past p[e1]. The corner distance counts only if the point is also behind that corner
            // along the edge to p[e2]. For an edge from (0, 0) to (10, 0) and the point (-3, 4),
            // along is -30; radius 4.5 passes the line at distance 4 but not the corner at
            // distance 5.
            const float along = edge * d[e];
            if (along < 0.0f && (p[e] - p[e2]) * d[e] < 0.0f && d[e].LengthSqr() > radiusSqr) {
                inside = false;
            } else if (along > edgeLenSqr && (p[e1] - p[e2]) * d[e1] < 0.0f && d[e1].LengthSqr() > radiusSqr) {
                inside = false;
            }
        }
        if (!inside) {
            continue;
        }
        // Later triangles now have to beat f. The point and normal are in model space, and the
        // corners are vertex indexes, not positions in the index list.
        hit.fraction = f;
        hit.point = point;
        hit.normal = plane.Normal();
        hit.corners[0] = corner[0];
        hit.corners[1] = corner[1];
        hit.corners[2] = corner[2];
    }
    return hit;
}

namespace {

koVec3 UnitOrZero(koVec3 v) {
    // A zero vector comes back as it is, so an edge without length adds no offset.
    if (v.LengthSqr() > 0.0f) {
        v.Normalize();
    }
    return v;
}

}  // namespace

void RB_DrawExpandedTriangles(const srfTriangles_s* tri, float radius, const koVec3& viewOrigin) {
    if (tri == nullptr || tri->verts == nullptr || tri->indexes == nullptr) {
        return;
    }
    // A negative count becomes 0 and rejects all triangles; cast directly, it would turn into a
    // huge limit.
    const unsigned limit = static_cast<unsigned>(tri->numVerts > 0 ? tri->numVerts : 0);
    for (int i = 0; i + 2 < tri->numIndexes; i += 3) {
        const int* corner = tri->indexes + i;
        if (static_cast<unsigned>(corner[0]) >= limit || static_cast<unsigned>(corner[1]) >= limit ||
            static_cast<unsigned>(corner[2]) >= limit) {
            continue;
        }
        const koVec3 p[3] = {tri->verts[corner[0]].position, tri->verts[corner[1]].position,
                             tri->verts[corner[2]].position};
        koVec3 dirs[3] = {p[0] - p[1], p[1] - p[2], p[2] - p[0]};
        const koVec3 n = dirs[0].Cross(dirs[1]);
        // n points to the side from which the corners run counterclockwise, so triangles seen from
        // there are skipped, the same facing rule as in R_LocalTrace. viewOrigin must be in model
        // space.
        if (n * p[0] < n * viewOrigin) {
            continue;
        }
        for (int j = 0; j < 3; j++) {
            // Turns each edge into the outward direction perpendicular to it in the triangle's
            // plane. A degenerate triangle has n = 0, so its outline falls back onto the corners.
            dirs[j] = UnitOrZero(n.Cross(dirs[j]));
        }
        gld.Begin(GL_LINE_LOOP);
        for (int j = 0; j < 3; j++) {
            const int k = (j + 1) % 3;
            // Edges j and k meet at corner k, so five directions fan from the outward side of one
            // to that of the next and round the corner. The loop joins 15 points in all.
            const koVec3 mid = UnitOrZero((dirs[j] + dirs[k]) * 0.5f);
            const koVec3 left = UnitOrZero((dirs[j] + mid) * 0.5f);
            const koVec3 right = UnitOrZero((mid + dirs[k]) * 0.5f);
            const koVec3 out[5] = {dirs[j], left, mid, right, dirs[k]};
            for (const koVec3& o : out) {
                const koVec3 v = p[k] + radius * o;
                gld.Vertex3fv(v.ToFloatPtr());
            }
        }
        gld.End();
    }
}

void RB_ShowTrace(drawSurf_s** drawSurfs, int numDrawSurfs) {
    const int mode = r_showTrace.GetInteger();
    if (mode == 0 || backEnd.view == nullptr || drawSurfs == nullptr) {
        return;
    }
    // Mode 2 traces with a radius; the other nonzero modes trace a bare line.
    const float radius = mode == 2 ? 5.0f : 0.0f;
    const renderView_s& view = backEnd.view->renderView;
    const koVec3 start = view.viewOrigin;
    const koVec3 end = start + 4000.0f * view.viewAxis[0];

    gld.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL_TexEnv(GL_MODULATE);
    globalImages->whiteImage->Bind();

    for (int i = 0; i < numDrawSurfs; i++) {
        const drawSurf_s* surf = drawSurfs[i];
        const srfTriangles_s* tri = surf != nullptr ? surf->geo : nullptr;
        if (tri == nullptr || tri->verts == nullptr || surf->space == nullptr) {
            continue;
        }
        koVec3 localStart, localEnd;
        // Moving the two ends is enough to trace the vertexes as stored. The radius is not
        // rescaled, so it counts in model units.
        R_GlobalPointToLocal(surf->space->modelMatrix, start, localStart);
        R_GlobalPointToLocal(surf->space->modelMatrix, end, localEnd);
        // Without the growth, a thick trace passing just beside the bounds would be dropped before
        // its triangles are tested.
        const koBounds grown = tri->bounds.Expand(radius);
        if (!grown.LineIntersection(localStart, localEnd)) {
            continue;
        }
        gld.LoadMatrixf(surf->space->modelViewMatrix);
        backEnd.space = nullptr;  // the next surface walk reloads its own matrix

        GL_State(STATE_SRC_SRC_ALPHA | STATE_DST_ONE_MINUS_SRC_ALPHA);
        gld.Color4f(1.0f, 0.0f, 0.0f, 0.25f);
        RB_DrawElementsImmediate(tri);

        // Depth always passes from here on, so the lines and the hit box show through whatever
        // lies in front.
        GL_State(STATE_DEPTH_ALWAYS);
        gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
        RB_DrawBounds(tri->bounds);

        if (radius != 0.0f) {
            gld.Color4f(0.5f, 0.5f, 1.0f, 1.0f);
            RB_DrawExpandedTriangles(tri, radius, localStart);
        }

        const triSurfaceHit_t hit = R_LocalTrace(localStart, localEnd, radius, tri);
        if (hit.fraction < 1.0f) {
            gld.Color4f(1.0f, 1.0f, 1.0f, 1.0f);
            koBounds box(hit.point);
            box.ExpandSelf(1.0f);
            RB_DrawBounds(box);
        }
    }
}
