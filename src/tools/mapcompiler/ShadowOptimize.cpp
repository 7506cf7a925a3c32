/*
 * Builds closed shadow volumes from the triangles that block a light. Occluders are clipped
 * against each other as seen from the projection origin, the surviving fragments may be merged,
 * their silhouette edges are found, and every corner is projected onto the far plane to make caps
 * and side walls. SuperOptimizeOccluders runs these steps in that order;
 * CleanupOptimizedShadowTris later welds and prunes a volume. The steps hand their data on through
 * file-level tables, so one call must end before another begins. CreateLightShadow starts the work
 * from a light's groups, and koDmapShadowOptimizer offers the two functions through the
 * koShadowOptimizer interface.
 */
#include "tools/mapcompiler/ShadowOptimize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/Common.h"
#include "library/Heap.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/Interaction.h"
#include "renderer/models/tr_trisurf.h"
#include "tools/mapcompiler/MapLoad.h"
#include "tools/mapcompiler/MapTri.h"
#include "tools/mapcompiler/Optimize.h"
#include "tools/mapcompiler/WriteOutput.h"

// Everything here works relative to the projection origin, so that every
// silhouette plane and occluder edge plane passes through the origin.

namespace {

// A triangle as seen from the projection origin. Clipping fills the corners and planes, but
// OptimizeOutputTris writes back corners alone, so the planes held in outputTris must not be used
// after it. uniqueIndexes gets its real values later still, when the corners are welded into
// uniqued.
struct shadowTri_t {
    koVec3 corners[3];
    koVec3 edgePlanes[3];  // through the origin and an edge, normals pointing in
    int uniqueIndexes[3];
    koPlane plane;  // front side faces away from the light
    int planeNum;
};

// A directed silhouette edge. The ends index uniqued, and their order follows the winding of the
// triangle the edge came from; next chains the edges filed under the same silPlane_t.
struct shadowOptEdge_s {
    int ends[2];
    shadowOptEdge_s* next;
};

// One side wall of the volume, its corners given as indexes into uniqued. nearVerts[i] and
// farVerts[i] bound the same side of the wall, and cuts must keep that pairing.
struct silQuad_s {
    int nearVerts[2];
    int farVerts[2];
    silQuad_s* next;
};

// Silhouette edges that lie, within 0.1, in one plane through the origin. Far points are projected
// from that same origin, so the walls of these edges lie in this plane too and can be cut against
// each other.
struct silPlane_t {
    koVec3 normal;
    shadowOptEdge_s* edges;
    silQuad_s* quads;
};

}  // namespace

// Fixed table sizes. Each store checks its count first and raises an error when the table is full;
// the tables are not regrown, so the pointers that link edges and quads stay good.
static const int MAX_SHADOW_TRIS = 32768;
static const int MAX_SHADOW_SIL_EDGES = 98304;
static const int MAX_SIL_QUADS = 98304;

// The tables are large; they live on the heap, made once on first use.
static std::unique_ptr<shadowTri_t[]> outputTris;
static int numOutputTris;
static std::unique_ptr<shadowOptEdge_s[]> silEdges;
static int numSilEdges;
static std::unique_ptr<silQuad_s[]> silQuads;
static int numSilQuads;
static silPlane_t* silPlanes;
static int numSilPlanes;
// The weld table that FindUniqueVert searches and extends. SuperOptimizeOccluders points it at a
// heap block of its own, CleanupOptimizedShadowTris at a local vector, and both reset it to null
// when done.
static koVec3* uniqued;
static int numUniqued;
static int maxUniqued;
// Number of near corners, and so the distance from a near corner's index to that of its far end.
static int numUniquedBeforeProjection;
static shadowOptResult_t ret;
static int maxRetIndexes;
static int c_removedFragments;

static void AllocTables() {
    if (!outputTris) {
        outputTris.reset(new shadowTri_t[MAX_SHADOW_TRIS]);
        silEdges.reset(new shadowOptEdge_s[MAX_SHADOW_SIL_EDGES]);
        silQuads.reset(new silQuad_s[MAX_SIL_QUADS]);
    }
}

// Returns the length v had before, and leaves a zero vector as it is instead of dividing by zero.
// For (3, 0, 4) the square is 25, the inverse root 0.2, and the result 25 * 0.2 = 5.
static float NormalizeOrKeep(koVec3& v) {
    const float sq = v.LengthSqr();
    if (sq <= 0.0f) {
        return 0.0f;
    }
    const float inv = koMath::InvSqrt(sq);
    v *= inv;
    return sq * inv;
}

// The planes hold the origin, so a plain dot product gives the distance to them. Inward normals
// depend on the corner order that ClipOccluders sets up: with corners (1,0,1), (0,0,1), (0,1,1)
// the first plane is (0,0,1) x (1,0,1) = (0,1,0), and the third corner lies at +1, inside.
static void ComputeEdgePlanes(shadowTri_t& tri) {
    for (int e = 0; e < 3; e++) {
        tri.edgePlanes[e] = tri.corners[(e + 1) % 3].Cross(tri.corners[e]);
        NormalizeOrKeep(tri.edgePlanes[e]);
    }
}

static void StoreOutputTri(const shadowTri_t& tri) {
    if (numOutputTris == MAX_SHADOW_TRIS) {
        common->Error("numOutputTris == MAX_SHADOW_TRIS");
    }
    outputTris[numOutputTris++] = tri;
}

// Clips away the parts of tri that occluders from first on (but skip) hide;
// what stays visible goes to the output table.
static void ClipTriangle_r(const shadowTri_t& tri, int first, int skip, int numTris,
                           const shadowTri_t* occluders) {
    // Occluders before first have already been dealt with by the caller, so a fragment need not
    // meet them again.
    for (int i = first; i < numTris; i++) {
        if (i == skip) {
            continue;
        }
        const shadowTri_t& occ = occluders[i];

        // Looks for an edge plane of either triangle that has the other wholly outside, in which
        // case the two do not overlap as seen from the origin. The 0.1 margin lets neighbours that
        // share an edge pass as separate. An edge plane left at zero length gives 0 for every
        // corner, so such a degenerate occluder hides nothing.
        bool outside = false;
        for (int e = 0; e < 3 && !outside; e++) {
            outside = tri.corners[0] * occ.edgePlanes[e] <= 0.1f &&
                      tri.corners[1] * occ.edgePlanes[e] <= 0.1f &&
                      tri.corners[2] * occ.edgePlanes[e] <= 0.1f;
        }
        for (int e = 0; e < 3 && !outside; e++) {
            outside = occ.corners[0] * tri.edgePlanes[e] <= 0.1f &&
                      occ.corners[1] * tri.edgePlanes[e] <= 0.1f &&
                      occ.corners[2] * tri.edgePlanes[e] <= 0.1f;
        }
        if (outside) {
            continue;
        }
        // An occluder can hide only what lies beyond its plane, on the side away from the light;
        // one corner there is enough to go on to the cuts, which then decide how much is lost.
        bool behind = false;
        for (int j = 0; j < 3 && !behind; j++) {
            behind = occ.plane.Distance(tri.corners[j]) > 0.0f;
        }
        if (!behind) {
            continue;
        }

        // The occluder cuts into the triangle: the pieces outside its shadow
        // are clipped further by the later occluders.
        koWinding* w = new koWinding(tri.corners, 3);
        // Cut 0 takes off the part on the light's side of the occluder, and cuts 1 to 3 take off
        // what lies outside each edge plane. Each back piece is visible to this occluder and
        // recurses; the front piece goes on to the next cut, so the pieces do not overlap.
        for (int cut = 0; cut < 4; cut++) {
            const koPlane plane = cut == 0 ? occ.plane : koPlane(occ.edgePlanes[cut - 1], -0.0f);
            koWinding* front = nullptr;
            koWinding* back = nullptr;
            w->Split(plane, 0.1f, &front, &back);
            delete w;
            w = front;
            if (back != nullptr) {
                // Fans the convex piece from its point 0: four points give the triangles 0,1,2 and
                // 0,2,3. The fragments keep the parent's plane and planeNum, so that merging can
                // put them together again.
                for (int k = 2; k < back->GetNumPoints(); k++) {
                    shadowTri_t frag;
                    frag.corners[0] = (*back)[0].ToVec3();
                    frag.corners[1] = (*back)[k - 1].ToVec3();
                    frag.corners[2] = (*back)[k].ToVec3();
                    ComputeEdgePlanes(frag);
                    frag.plane = tri.plane;
                    frag.planeNum = tri.planeNum;
                    std::memcpy(frag.uniqueIndexes, tri.uniqueIndexes, sizeof(frag.uniqueIndexes));
                    ClipTriangle_r(frag, i + 1, skip, numTris, occluders);
                }
                delete back;
            }
            if (w == nullptr) {
                break;
            }
        }
        // What is left, if anything, lies in the occluder's shadow.
        delete w;
        // Counts the occluders that reached the cutting, even one that took nothing away. Zero
        // therefore means that the triangle was stored uncut, which is what ClipOccluders tests.
        c_removedFragments++;
        return;
    }
    StoreOutputTri(tri);
}

// Clips each triangle against all the others and leaves the visible parts in outputTris. A
// triangle skips only itself, by its index k.
static void ClipOccluders(const koVec4* verts, const int* indexes, int numIndexes,
                          const koVec3& projectionOrigin) {
    const int numTris = numIndexes / 3;
    common->Printf("ClipOccluders: %i triangles\n", numTris);
    numOutputTris = 0;
    int invisible = 0;
    int visible = 0;
    int fragmented = 0;
    if (numIndexes >= 3) {
        // The working triangles can be many: they live on the heap.
        std::vector<shadowTri_t> tris(static_cast<size_t>(numTris));
        for (int k = 0; k < numTris; k++) {
            shadowTri_t& t = tris[k];
            for (int j = 0; j < 3; j++) {
                // Corners are taken in reverse, so corner 0 is the third index of the input
                // triangle. The edge planes and the facing of the plane both rest on this order,
                // and the front cap turns it round again when it is written.
                const koVec4& v = verts[indexes[k * 3 + 2 - j]];
                t.corners[j] = koVec3(v.x, v.y, v.z) - projectionOrigin;
            }
            koVec3 normal = (t.corners[0] - t.corners[1]).Cross(t.corners[2] - t.corners[1]);
            NormalizeOrKeep(normal);
            t.plane = koPlane(normal, -(normal * t.corners[0]));
            // The shared plane number lets OptimizeOutputTris gather fragments of different
            // triangles that lie in one plane.
            t.planeNum = FindFloatPlane(t.plane);
            t.uniqueIndexes[0] = t.uniqueIndexes[1] = t.uniqueIndexes[2] = 0;
            ComputeEdgePlanes(t);
        }
        for (int k = 0; k < numTris; k++) {
            c_removedFragments = 0;
            // Entries from m on belong to this triangle, so the count tells afterwards what became
            // of it.
            const int m = numOutputTris;
            ClipTriangle_r(tris[k], 0, k, numTris, tris.data());
            if (numOutputTris == m) {
                invisible++;
            } else if (c_removedFragments == 0) {
                visible++;
                outputTris[m] = tris[k];
                numOutputTris = m + 1;
            } else {
                fragmented++;
                // At level 2 a partly hidden triangle is kept whole and its fragments are dropped.
                // If m is 10 and four fragments fill entries 10 to 13, the whole triangle goes
                // into 10 and the count falls back to 11.
                if (dmapGlobals.shadowOpt == 2) {
                    outputTris[m] = tris[k];
                    numOutputTris = m + 1;
                }
            }
        }
    }
    common->Printf("%i triangles completely invisible\n", invisible);
    common->Printf("%i triangles completely visible\n", visible);
    common->Printf("%i triangles fragmented\n", fragmented);
    common->Printf("%i shadowing fragments before optimization\n", numOutputTris);
}

// The visible fragments of each plane are merged by the area optimiser.
static void OptimizeOutputTris() {
    if (numOutputTris == 0) {
        return;
    }
    optimizeGroup_s* groups = nullptr;
    for (int i = 0; i < numOutputTris; i++) {
        const shadowTri_t& tri = outputTris[i];
        optimizeGroup_s* g = groups;
        // A linear search over the groups made so far; a plane seen for the first time gets a
        // cleared group, whose triangle list starts empty.
        while (g != nullptr && g->planeNum != tri.planeNum) {
            g = g->next;
        }
        if (g == nullptr) {
            g = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
            g->planeNum = tri.planeNum;
            g->next = groups;
            groups = g;
        }
        mapTri_s* mt = AllocTri();
        for (int j = 0; j < 3; j++) {
            mt->verts[j].position = tri.corners[j];
        }
        mt->next = g->tris;
        g->tris = mt;
    }
    // The optimiser replaces the groups' triangles, so the table is refilled from the start. The
    // result may hold a different number of triangles, hence the new check against the limit.
    OptimizeGroupList(groups);
    numOutputTris = 0;
    for (const optimizeGroup_s* g = groups; g != nullptr; g = g->next) {
        for (const mapTri_s* mt = g->tris; mt != nullptr; mt = mt->next) {
            if (numOutputTris == MAX_SHADOW_TRIS) {
                // The groups are reachable only from this function, so they have to go before the
                // error leaves it.
                FreeOptimizeGroupList(groups);
                common->Error("numOutputTris == MAX_SHADOW_TRIS");
            }
            shadowTri_t& tri = outputTris[numOutputTris++];
            for (int j = 0; j < 3; j++) {
                tri.corners[j] = mt->verts[j].position;
            }
        }
    }
    FreeOptimizeGroupList(groups);
}

// Returns the first stored corner within 0.1 on each axis, or adds v. Welding depends on the order
// of arrival: with x at 0, 0.08 and 0.16, the second joins the first, but the third is 0.16 from
// it and becomes a new corner.
static int FindUniqueVert(const koVec3& v) {
    for (int k = 0; k < numUniqued; k++) {
        const koVec3& check = uniqued[k];
        if (std::fabs(v.x - check.x) < 0.1f && std::fabs(v.y - check.y) < 0.1f &&
            std::fabs(v.z - check.z) < 0.1f) {
            return k;
        }
    }
    if (numUniqued == maxUniqued) {
        common->Error("FindUniqueVert: numUniqued == maxUniqued");
    }
    uniqued[numUniqued] = v;
    return numUniqued++;
}

// Edges are packed as (larger index, smaller index, direction) so that a
// sort brings the two uses of an edge together; 64 bits hold any index.
static void GenerateSilEdges() {
    std::vector<uint64_t> codes;
    codes.reserve(static_cast<size_t>(numOutputTris) * 3 + 1);
    for (int i = 0; i < numOutputTris; i++) {
        const int* idx = outputTris[i].uniqueIndexes;
        // Welding may have drawn two corners together. Such a triangle has no area, and an edge
        // from a corner to itself would have no direction to encode.
        if (idx[0] == idx[1] || idx[1] == idx[2] || idx[0] == idx[2]) {
            continue;
        }
        for (int j = 0; j < 3; j++) {
            const uint64_t a = static_cast<uint64_t>(idx[j]);
            const uint64_t b = static_cast<uint64_t>(idx[(j + 1) % 3]);
            // Edge 3 -> 5 gives high word 5 and low word 3 * 2 + 1 = 7; edge 5 -> 3 gives the same
            // high word and low word 6. The two sort next to each other and differ in the lowest
            // bit alone.
            codes.push_back((std::max(a, b) << 32) | (std::min(a, b) << 1) | (a < b ? 1u : 0u));
        }
    }
    std::sort(codes.begin(), codes.end());
    // The sentinel gives the last real edge a neighbour to be compared with. It cannot pair with
    // an edge, since no index fills the high word with ones, and the loop stops before taking it
    // as an edge.
    codes.push_back(~static_cast<uint64_t>(0));
    numSilEdges = 0;
    for (size_t i = 0; i + 1 < codes.size(); i++) {
        // Pairs cancel one for one, so repeated edges leave their surplus: low words 6, 6, 7 under
        // one high word keep the first 6 and cancel the other against the 7.
        if ((codes[i] ^ codes[i + 1]) == 1) {
            i++;  // the same edge in both directions: inside the surface
            continue;
        }
        if (numSilEdges == MAX_SHADOW_SIL_EDGES) {
            common->Error("numSilEdges == MAX_SIL_EDGES");
        }
        const int low = static_cast<int>((codes[i] >> 1) & 0x7FFFFFFF);
        const int high = static_cast<int>(codes[i] >> 32);
        shadowOptEdge_s& e = silEdges[numSilEdges++];
        // The direction bit restores the order the edge had in its triangle, which the walls need
        // in order to face the right way.
        if (codes[i] & 1) {
            e.ends[0] = low;
            e.ends[1] = high;
        } else {
            e.ends[0] = high;
            e.ends[1] = low;
        }
        e.next = nullptr;
    }
}

// Files each edge under the first plane that holds both its ends. An edge opens one new plane at
// the most, so numSilEdges entries are enough.
static void GenerateSilPlanes() {
    silPlanes = static_cast<silPlane_t*>(
        Mem_Alloc(static_cast<int>(sizeof(silPlane_t)) * std::max(numSilEdges, 1), 2));
    numSilPlanes = 0;
    for (int i = 0; i < numSilEdges; i++) {
        shadowOptEdge_s* edge = &silEdges[i];
        if (edge->ends[0] == edge->ends[1]) {
            continue;
        }
        const koVec3& a = uniqued[edge->ends[0]];
        const koVec3& b = uniqued[edge->ends[1]];
        int j;
        for (j = 0; j < numSilPlanes; j++) {
            const koVec3& n = silPlanes[j].normal;
            // The planes pass through the origin, so the dot product is the distance. Its sign is
            // dropped, and edges running in opposite directions can share a plane.
            if (std::fabs(a * n) < 0.1f && std::fabs(n * b) < 0.1f) {
                break;
            }
        }
        if (j < numSilPlanes) {
            edge->next = silPlanes[j].edges;
            silPlanes[j].edges = edge;
            continue;
        }
        silPlane_t& plane = silPlanes[numSilPlanes++];
        // The first edge alone fixes the plane's normal; edges that join later do not adjust it.
        plane.normal = b.Cross(a);
        NormalizeOrKeep(plane.normal);
        plane.edges = edge;
        edge->next = nullptr;
        plane.quads = nullptr;
    }
}

// Copies the quad into the table and puts it at the head of its plane's list, overwriting whatever
// next the caller left in it.
static void StoreSilQuad(const silQuad_s& quad, silPlane_t* plane) {
    if (numSilQuads == MAX_SIL_QUADS) {
        common->Error("numSilQuads == MAX_SIL_QUADS");
    }
    silQuad_s* q = &silQuads[numSilQuads++];
    *q = quad;
    q->next = plane->quads;
    plane->quads = q;
}

// Cuts the quad where other silhouette edges of its plane touch it, so that
// neighbouring quads share their corners.
static void FragmentSilQuad(silQuad_s quad, silPlane_t* plane, shadowOptEdge_s* startEdge,
                            const shadowOptEdge_s* skipEdge) {
    // A cut close to a corner can weld both near corners into one; such a part has no near edge
    // left and is dropped.
    if (quad.nearVerts[0] == quad.nearVerts[1]) {
        return;
    }
    for (shadowOptEdge_s* e = startEdge; e != nullptr; e = e->next) {
        if (e == skipEdge || e->ends[0] == e->ends[1]) {
            continue;
        }
        for (int end = 0; end < 2; end++) {
            // n belongs to a plane that holds the origin and this end of the edge and stands
            // upright on the silhouette plane, so it cuts the quad along the light's ray through
            // that end.
            koVec3 n = uniqued[e->ends[end]].Cross(plane->normal);
            NormalizeOrKeep(n);
            if (static_cast<double>(n.Length()) < 0.9) {
                continue;  // the end lies along the plane normal
            }
            // Turns n so that the edge's other end is on the negative side; positive then means
            // past the end of the edge.
            if (uniqued[e->ends[!end]] * n > 0.0f) {
                n = -n;
            }
            const koVec3 near0 = uniqued[quad.nearVerts[0]];
            const koVec3 near1 = uniqued[quad.nearVerts[1]];
            const koVec3 far0 = uniqued[quad.farVerts[0]];
            const koVec3 far1 = uniqued[quad.farVerts[1]];
            const float dn0 = near0 * n;
            const float df0 = far0 * n;
            const float dn1 = near1 * n;
            const float df1 = far1 * n;
            // A cut is made only when one side of the quad is clearly past the end and the other
            // clearly is not. A quad that merely touches the ray within 0.1 stays whole, which
            // avoids slivers.
            const bool positiveFirst = dn0 > 0.1f && df0 > 0.1f && dn1 < -0.1f && df1 < -0.1f;
            const bool negativeFirst = dn0 < -0.1f && df0 < -0.1f && dn1 > 0.1f && df1 > 0.1f;
            if (!positiveFirst && !negativeFirst) {
                continue;
            }
            // The distances have opposite signs, so f lies between 0 and 1: df0 = 3 and df1 = -1
            // give 3 / 4 = 0.75. The error is raised when the cut falls within a ten-thousandth of
            // either side.
            const float f = df0 / (df0 - df1);
            if (static_cast<double>(f) <= 0.0001 || static_cast<double>(f) >= 0.9999) {
                common->Error("Bad silQuad fraction");
            }
            const int nearMid = FindUniqueVert(near0 * (1.0f - f) + near1 * f);
            const int farMid = FindUniqueVert(far0 * (1.0f - f) + far1 * f);
            silQuad_s first = quad;
            first.nearVerts[1] = nearMid;
            first.farVerts[1] = farMid;
            silQuad_s second = quad;
            second.nearVerts[0] = nearMid;
            second.farVerts[0] = farMid;
            // The part past the end goes on with the later edges, and the loop keeps the part on
            // the edge's side. For positiveFirst that is the second half, since the side with
            // index 0 was the positive one.
            FragmentSilQuad(positiveFirst ? first : second, plane, e->next, skipEdge);
            quad = positiveFirst ? second : first;
        }

        // The line of the edge itself may cross the quad's sides.
        const koVec3& e0 = uniqued[e->ends[0]];
        const koVec3& e1 = uniqued[e->ends[1]];
        // In the silhouette plane, n is square to the edge and dist places the edge's line, so the
        // values below are distances from that line. The line runs on beyond the edge's ends, so a
        // quad lying beside the edge can be cut by it as well.
        koVec3 n = (e1 - e0).Cross(plane->normal);
        NormalizeOrKeep(n);
        const float dist = e1 * n;
        const koVec3 near0 = uniqued[quad.nearVerts[0]];
        const koVec3 near1 = uniqued[quad.nearVerts[1]];
        const koVec3 far0 = uniqued[quad.farVerts[0]];
        const koVec3 far1 = uniqued[quad.farVerts[1]];
        const float a = near0 * n - dist;
        const float b = far0 * n - dist;
        // One corner of side 0 must be at least 0.1 above the line and the other at least 0.1
        // below. With a = 2 and b = -6, f is 2 / 8 = 0.25, a quarter of the way from near to far.
        if ((a >= 0.1f || b >= 0.1f) && (a <= -0.1f || b <= -0.1f)) {
            const float f = a / (a - b);
            const int p = FindUniqueVert(near0 * (1.0f - f) + far0 * f);
            const float a1 = near1 * n - dist;
            const float b1 = far1 * n - dist;
            const float g = a1 / (a1 - b1);
            // The line must cross side 1 as well. If that side runs parallel to the line, the
            // division gives an infinity or NaN and the test fails, leaving the quad uncut. The
            // corner p has been added by then and may stay unused in the table.
            if (g >= 0.0f && g <= 1.0f) {
                const int q = FindUniqueVert(near1 * (1.0f - g) + far1 * g);
                silQuad_s farPart = quad;
                farPart.nearVerts[0] = p;
                farPart.nearVerts[1] = q;
                // The far part is cut further by the later edges on its own, while the near part
                // stays in quad and goes on through this loop.
                FragmentSilQuad(farPart, plane, e->next, skipEdge);
                quad.farVerts[0] = p;
                quad.farVerts[1] = q;
            }
        }
    }
    StoreSilQuad(quad, plane);
}

// Makes one wall for each silhouette edge and cuts it by the other edges of its plane. The far
// corners must already be projected, since they are found at the near index plus n; corners made
// by the cuts are added behind both halves and leave that offset intact.
static void FragmentSilQuads() {
    numSilQuads = 0;
    const int n = numUniquedBeforeProjection;
    for (int i = 0; i < numSilPlanes; i++) {
        silPlane_t* plane = &silPlanes[i];
        for (shadowOptEdge_s* e = plane->edges; e != nullptr; e = e->next) {
            if (e->ends[0] == e->ends[1]) {
                common->Error("FragmentSilQuads: degenerate edge");
            }
            silQuad_s quad;
            quad.nearVerts[0] = e->ends[0];
            quad.nearVerts[1] = e->ends[1];
            quad.farVerts[0] = e->ends[0] + n;
            quad.farVerts[1] = e->ends[1] + n;
            quad.next = nullptr;
            FragmentSilQuad(quad, plane, plane->edges, e);
        }
    }
}

// ret.indexes has a fixed size, set by SuperOptimizeOccluders before the first call.
static void AppendRetIndex(int index) {
    if (ret.totalIndexes == maxRetIndexes) {
        common->Error("maxRetIndexes exceeded");
    }
    ret.indexes[ret.totalIndexes++] = index;
}

// Turns the cut walls into triangles behind the caps in ret.indexes. Each plane uses two groups,
// one per facing, because the optimiser works on triangles that face the same way.
static void EmitFragmentedSilQuads() {
    for (int i = 0; i < numSilPlanes; i++) {
        const silPlane_t& plane = silPlanes[i];
        optimizeGroup_s* sides[2];
        for (int s = 0; s < 2; s++) {
            sides[s] = static_cast<optimizeGroup_s*>(Mem_ClearedAlloc(sizeof(optimizeGroup_s), 2));
        }
        sides[0]->planeNum = FindFloatPlane(koPlane(plane.normal, 0.0f));
        sides[1]->planeNum = FindFloatPlane(koPlane(-plane.normal, 0.0f));
        for (const silQuad_s* s = plane.quads; s != nullptr; s = s->next) {
            bool reversed = false;
            // Only the near corners are compared. Both quads of such a pair see each other as the
            // reverse, so both are left out.
            for (const silQuad_s* r = plane.quads; r != nullptr && !reversed; r = r->next) {
                reversed = r != s && r->nearVerts[0] == s->nearVerts[1] && r->nearVerts[1] == s->nearVerts[0];
            }
            if (reversed) {
                continue;  // a quad and its reverse close each other
            }
            const int corners[2][3] = {{s->nearVerts[0], s->nearVerts[1], s->farVerts[1]},
                                       {s->farVerts[0], s->nearVerts[0], s->farVerts[1]}};
            const koVec3& n0 = uniqued[s->nearVerts[0]];
            const koVec3 facing = (uniqued[s->nearVerts[1]] - n0).Cross(uniqued[s->farVerts[1]] - n0);
            // Mends a fault: the optimiser takes a group's triangles wound as
            // its plane faces, and a triangle's plane faces against this cross
            // product; filed the other way round, every quad was a backwards
            // triangle to it and the optimised volume lost its sides.
            optimizeGroup_s* g = facing * plane.normal > 0.0f ? sides[1] : sides[0];
            for (const auto& c : corners) {
                mapTri_s* t = AllocTri();
                for (int j = 0; j < 3; j++) {
                    t->verts[j].position = uniqued[c[j]];
                }
                t->next = g->tris;
                g->tris = t;
            }
        }
        for (optimizeGroup_s* g : {sides[0], sides[1]}) {
            if (g->tris == nullptr) {
                continue;
            }
            // Level 5 merges the walls of a plane; other levels that come here emit them as two
            // triangles per quad.
            if (dmapGlobals.shadowOpt == 5) {
                OptimizeGroupList(g);
            }
            for (const mapTri_s* t = g->tris; t != nullptr; t = t->next) {
                for (int j = 0; j < 3; j++) {
                    // Looking corners up by position welds them, and may add corners the optimiser
                    // made. numUniqued can thus still grow here, so ret.verts must be built after
                    // this function.
                    AppendRetIndex(FindUniqueVert(t->verts[j].position));
                }
            }
        }
        FreeOptimizeGroupList(sides[0]);
        FreeOptimizeGroupList(sides[1]);
    }
    Mem_Free(silPlanes);
    silPlanes = nullptr;
}

// Mends a fault: cutting silhouette quads against each other leaves their
// new corners on the sides of the neighbouring quads and caps, t-junctions
// through which the stencil count leaked. Each triangle is split at the
// volume's corners that lie on its edges, so that every edge of the volume
// meets its reverse.
static const float SPLIT_EPSILON = 0.05f;

// The corners of the volume that lie inside the edge a -> b, in order from a.
static std::vector<int> CornersOnEdge(int p0, int p1, const std::vector<int>& used) {
    std::vector<std::pair<float, int>> found;
    const koVec3& a = uniqued[p0];
    const koVec3 dir = uniqued[p1] - a;
    const float lenSq = dir.LengthSqr();
    if (lenSq > 0.0f) {
        const float len = std::sqrt(lenSq);
        for (int v : used) {
            if (v == p0 || v == p1) {
                continue;
            }
            // f is how far along the edge the corner falls, as a fraction: on an edge from 0 to
            // 10, a corner at 4 gives 40 / 100 = 0.4.
            const float f = (uniqued[v] - a) * dir / lenSq;
            // Corners welded apart from the ends, not just past them.
            if (f * len <= SPLIT_EPSILON || (1.0f - f) * len <= SPLIT_EPSILON) {
                continue;
            }
            // Compares the squared distance between the corner and its foot on the edge, so
            // corners beside the edge are left out.
            if ((a + dir * f - uniqued[v]).LengthSqr() < SPLIT_EPSILON * SPLIT_EPSILON) {
                found.emplace_back(f, v);
            }
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<int> corners;
    for (const auto& f : found) {
        corners.push_back(f.second);
    }
    return corners;
}

// Fans the triangle from the corner opposite its first split edge; the two
// end pieces carry the other edges' corners on, so every list is used once.
static void SplitTriangle(const std::array<int, 3>& t, const std::array<std::vector<int>, 3>& on,
                          std::vector<int>& out) {
    // Finds the first edge that has corners to split at. With none left, the triangle is final and
    // is written with its winding unchanged.
    int k = 0;
    while (k < 3 && on[k].empty()) {
        k++;
    }
    if (k == 3) {
        out.insert(out.end(), t.begin(), t.end());
        return;
    }
    const int a = t[k];
    const int b = t[(k + 1) % 3];
    const int c = t[(k + 2) % 3];
    const std::vector<int>& onBC = on[(k + 1) % 3];
    const std::vector<int>& onCA = on[(k + 2) % 3];
    std::vector<int> chain;
    chain.push_back(a);
    chain.insert(chain.end(), on[k].begin(), on[k].end());
    chain.push_back(b);
    // Index of the last piece. The chain has at least three entries here, so the first and last
    // pieces are different. One corner m on a -> b gives a,m,c, which carries the corners of c ->
    // a, and m,b,c, which carries those of b -> c.
    const int last = static_cast<int>(chain.size()) - 2;
    for (int i = 0; i <= last; i++) {
        const std::array<int, 3> piece = {chain[i], chain[i + 1], c};
        std::array<std::vector<int>, 3> pieceOn;
        if (i == last) {
            pieceOn[1] = onBC;
        }
        if (i == 0) {
            pieceOn[2] = onCA;
        }
        SplitTriangle(piece, pieceOn, out);
    }
}

// Appends the split triangles of one section to out; the caller reads each section's new length
// from the growth of out.
static void SplitSection(const int* in, int count, std::vector<int>& out, const std::vector<int>& used) {
    for (int i = 0; i + 3 <= count; i += 3) {
        const std::array<int, 3> t = {in[i], in[i + 1], in[i + 2]};
        std::array<std::vector<int>, 3> on;
        for (int e = 0; e < 3; e++) {
            on[e] = CornersOnEdge(t[e], t[(e + 1) % 3], used);
        }
        SplitTriangle(t, on, out);
    }
}

// Considers only corners that some triangle uses, since the table may hold leftovers from cuts and
// welding. The sections are split in their stored order, front cap, rear cap, then walls, so the
// counts in ret still mark their borders.
static void SplitAtTJunctions() {
    std::vector<char> isUsed(static_cast<size_t>(numUniqued), 0);
    for (int i = 0; i < ret.totalIndexes; i++) {
        isUsed[ret.indexes[i]] = 1;
    }
    std::vector<int> used;
    for (int i = 0; i < numUniqued; i++) {
        if (isUsed[i]) {
            used.push_back(i);
        }
    }
    std::vector<int> out;
    SplitSection(ret.indexes, ret.numFrontCapIndexes, out, used);
    const int front = static_cast<int>(out.size());
    SplitSection(ret.indexes + ret.numFrontCapIndexes, ret.numRearCapIndexes, out, used);
    const int rear = static_cast<int>(out.size()) - front;
    const int capCount = ret.numFrontCapIndexes + ret.numRearCapIndexes;
    SplitSection(ret.indexes + capCount, ret.totalIndexes - capCount, out, used);
    // Splitting only ever adds triangles, so an equal size means that nothing was split and the
    // indexes can stay.
    if (static_cast<int>(out.size()) == ret.totalIndexes) {
        return;
    }
    Mem_Free(ret.indexes);
    ret.indexes = static_cast<int*>(Mem_Alloc(static_cast<int>(sizeof(int) * out.size()), 2));
    std::memcpy(ret.indexes, out.data(), sizeof(int) * out.size());
    ret.numFrontCapIndexes = front;
    ret.numRearCapIndexes = rear;
    ret.totalIndexes = static_cast<int>(out.size());
    maxRetIndexes = ret.totalIndexes;
}

// The level in dmapGlobals.shadowOpt picks the work: up to 1 the clipped fragments are used as
// they are, 2 restores partly hidden triangles whole and merges, 3 merges the fragments, above 3
// walls are cut against each other, and at 5 they are merged too. The caller owns the verts and
// indexes of the result, which are in world space.
shadowOptResult_t SuperOptimizeOccluders(koVec4* verts, int* indexes, int numIndexes, koPlane projectionPlane,
                                         koVec3 projectionOrigin) {
    AllocTables();
    std::memset(&ret, 0, sizeof(ret));

    ClipOccluders(verts, indexes, numIndexes, projectionOrigin);
    if (dmapGlobals.shadowOpt > 1) {
        OptimizeOutputTris();
    }

    maxUniqued = 100000;
    uniqued = static_cast<koVec3*>(Mem_Alloc(static_cast<int>(sizeof(koVec3)) * maxUniqued, 2));
    numUniqued = 0;
    // An error anywhere in the steps below must still free the weld table and the half-built
    // result, so everything that follows runs inside the try.
    try {
        for (int i = 0; i < numOutputTris; i++) {
            for (int j = 0; j < 3; j++) {
                outputTris[i].uniqueIndexes[j] = FindUniqueVert(outputTris[i].corners[j]);
            }
        }
        GenerateSilEdges();

        // Each vertex gets its far end on the projection plane, N later.
        numUniquedBeforeProjection = numUniqued;
        koVec4 mat[4];
        R_LightProjectionMatrix(projectionOrigin, projectionPlane, mat);
        if (numUniqued * 2 > maxUniqued) {
            common->Error("ProjectUniqued: numUniqued * 2 > maxUniqued");
        }
        // The matrix takes world positions, so the origin is added before and taken off after. Far
        // points are written straight into the table, because FindUniqueVert could weld two of
        // them and break the rule that corner i has its far end at i + n.
        for (int i = 0; i < numUniquedBeforeProjection; i++) {
            const koVec3 p = uniqued[i] + projectionOrigin;
            const koVec4 p4(p.x, p.y, p.z, 1.0f);
            const float w = 1.0f / (mat[3] * p4);
            uniqued[numUniqued + i] = koVec3(mat[0] * p4, mat[1] * p4, mat[2] * p4) * w - projectionOrigin;
        }
        numUniqued *= 2;
        const int n = numUniquedBeforeProjection;

        if (dmapGlobals.shadowOpt > 3) {
            GenerateSilPlanes();
            FragmentSilQuads();
        }

        ret.numFrontCapIndexes = numOutputTris * 3;
        ret.numRearCapIndexes = numOutputTris * 3;
        // Caps take 6 indexes per triangle and a plain wall takes 6 per edge, so two triangles
        // with four silhouette edges need 12 + 24 = 36. Cut walls get 12 per quad, twice what two
        // triangles need, as room for what merging returns.
        const int silEstimate = dmapGlobals.shadowOpt > 3 ? numSilQuads * 12 : numSilEdges * 6;
        maxRetIndexes = silEstimate + numOutputTris * 6;
        ret.indexes =
            static_cast<int*>(Mem_Alloc(static_cast<int>(sizeof(int)) * std::max(maxRetIndexes, 1), 2));
        for (int i = 0; i < numOutputTris; i++) {
            const int* u = outputTris[i].uniqueIndexes;
            // The front cap reverses the stored corner order and the rear cap keeps it, so the two
            // ends of the volume face opposite ways.
            ret.indexes[i * 3 + 0] = u[2];
            ret.indexes[i * 3 + 1] = u[1];
            ret.indexes[i * 3 + 2] = u[0];
            ret.indexes[numOutputTris * 3 + i * 3 + 0] = u[0] + n;
            ret.indexes[numOutputTris * 3 + i * 3 + 1] = u[1] + n;
            ret.indexes[numOutputTris * 3 + i * 3 + 2] = u[2] + n;
        }
        ret.totalIndexes = numOutputTris * 6;

        if (dmapGlobals.shadowOpt > 3) {
            EmitFragmentedSilQuads();
            SplitAtTJunctions();
        } else {
            for (int i = 0; i < numSilEdges; i++) {
                const int a = silEdges[i].ends[0];
                const int b = silEdges[i].ends[1];
                // Two triangles per wall in a set order: a, b, far b, then far a, a, far b.
                // CleanupOptimizedShadowTris recognises reversed walls by this pattern.
                for (int index : {a, b, b + n, a + n, a, b + n}) {
                    AppendRetIndex(index);
                }
            }
        }

        // Read after the walls are emitted, because cutting and merging may have added corners.
        ret.numVerts = numUniqued;
        ret.verts =
            static_cast<koVec3*>(Mem_Alloc(static_cast<int>(sizeof(koVec3)) * std::max(numUniqued, 1), 2));
        for (int i = 0; i < numUniqued; i++) {
            ret.verts[i] = uniqued[i] + projectionOrigin;
        }
        ret.numSilPlaneIndexes = ret.totalIndexes - ret.numFrontCapIndexes - ret.numRearCapIndexes;
    } catch (...) {
        Mem_Free(uniqued);
        uniqued = nullptr;
        // Still set only when the error came between GenerateSilPlanes and the end of
        // EmitFragmentedSilQuads, which frees the planes itself.
        if (silPlanes != nullptr) {
            Mem_Free(silPlanes);
            silPlanes = nullptr;
        }
        if (ret.indexes != nullptr) {
            Mem_Free(ret.indexes);
        }
        // Clears the static result so that it does not keep a pointer to freed indexes.
        std::memset(&ret, 0, sizeof(ret));
        throw;
    }
    Mem_Free(uniqued);
    uniqued = nullptr;
    return ret;
}

// Welds the corners of a volume in place, drops walls that cancel and removes triangles that
// welding flattened. The indexes must be laid out with walls first and caps after, since the cap
// counts are adjusted on that basis. They are checked first because each one is used below to look
// up remap.
void CleanupOptimizedShadowTris(srfTriangles_s* tri) {
    for (int i = 0; i < tri->numIndexes; i++) {
        if (tri->indexes[i] < 0 || tri->indexes[i] >= tri->numVerts) {
            common->Error("CleanupOptimizedShadowTris: index out of range");
        }
    }

    // Weld the frusta's vertices; the scratch table is on the heap, since a
    // volume can be large.
    std::vector<koVec3> scratch(static_cast<size_t>(std::max(tri->numVerts, 1)));
    std::vector<int> remap(static_cast<size_t>(std::max(tri->numVerts, 1)));
    uniqued = scratch.data();
    // Each vertex adds one entry at the most, so the weld table cannot overflow at this size.
    maxUniqued = tri->numVerts;
    numUniqued = 0;
    try {
        for (int i = 0; i < tri->numVerts; i++) {
            const koVec4& v = tri->shadowVertexes[i].xyz;
            remap[i] = FindUniqueVert(koVec3(v.x, v.y, v.z));
        }
    } catch (...) {
        uniqued = nullptr;
        throw;
    }
    // The welded list is no longer than the old one, so it can be written over it.
    tri->numVerts = numUniqued;
    for (int i = 0; i < numUniqued; i++) {
        tri->shadowVertexes[i].xyz = koVec4(scratch[i].x, scratch[i].y, scratch[i].z, 1.0f);
    }
    uniqued = nullptr;
    for (int i = 0; i < tri->numIndexes; i++) {
        tri->indexes[i] = remap[tri->indexes[i]];
    }

    // A silhouette quad and its reverse, from neighbouring frusta, hide
    // nothing: both go.
    int* idx = tri->indexes;
    // Walls are taken six indexes at a time. After a removal i stays put, because the following
    // wall has moved into its place.
    for (int i = 0; i + 6 < tri->indexCountNoCaps;) {
        int j;
        for (j = i + 6; j + 6 <= tri->indexCountNoCaps; j += 6) {
            // Matches the index order of an uncut wall. Near corners 1, 2 with far corners 11, 12
            // give 1,2,12,11,1,12, and the reverse gives 2,1,11,12,2,11. Triangles that do not
            // follow this order are left alone.
            if (idx[j + 0] == idx[i + 1] && idx[j + 1] == idx[i + 0] && idx[j + 3] == idx[i + 2] &&
                idx[j + 5] == idx[i + 3] && idx[i + 4] == idx[i + 0] && idx[i + 5] == idx[i + 2]) {
                break;
            }
        }
        if (j + 6 > tri->indexCountNoCaps) {
            i += 6;
            continue;
        }
        // The later wall goes first, so that i still points at the earlier one. The second move is
        // 6 indexes shorter because of the first, hence the 12.
        std::memmove(idx + j, idx + j + 6, sizeof(int) * (tri->numIndexes - j - 6));
        std::memmove(idx + i, idx + i + 6, sizeof(int) * (tri->numIndexes - i - 12));
        // Both walls lay ahead of the caps, so all three counts fall by the same 12.
        tri->indexCountNoCaps -= 12;
        tri->indexCountNoFrontCaps -= 12;
        tri->numIndexes -= 12;
    }

    int removed = 0;
    // Welding can give a triangle the same corner twice. i does not advance after a removal, since
    // the next triangle slides into the gap.
    for (int i = 0; i + 3 <= tri->numIndexes;) {
        if (idx[i] == idx[i + 1] || idx[i + 1] == idx[i + 2] || idx[i] == idx[i + 2]) {
            std::memmove(idx + i, idx + i + 3, sizeof(int) * (tri->numIndexes - i - 3));
            tri->numIndexes -= 3;
            // A count falls only if the triangle lay before the border it marks, which keeps the
            // borders between walls and caps in place.
            if (i < tri->indexCountNoCaps) {
                tri->indexCountNoCaps -= 3;
            }
            if (i < tri->indexCountNoFrontCaps) {
                tri->indexCountNoFrontCaps -= 3;
            }
            removed++;
            continue;
        }
        i += 3;
    }
    if (removed != 0) {
        common->Printf("removed %i degenerate triangles from shadow\n", removed);
    }
}

// Merges the shadowers, joins them into one surface and has the renderer build the volume. Returns
// null when there is no triangle to cast a shadow. The groups are optimised in place but not freed
// here; the returned surface is left to the caller.
srfTriangles_s* CreateLightShadow(optimizeGroup_s* shadowerGroups, const mapLight_s* light) {
    common->Printf("----- CreateLightShadow %p -----\n", static_cast<const void*>(light));
    OptimizeGroupList(shadowerGroups);
    if (shadowerGroups == nullptr) {
        return nullptr;
    }
    // Each copy joins at the list's kept end: walking the growing list for
    // every group took the square of the triangles on many small groups.
    mapTri_s* combined = nullptr;
    mapTri_s** tail = &combined;
    for (const optimizeGroup_s* g = shadowerGroups; g != nullptr; g = g->next) {
        *tail = CopyTriList(g->tris);
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
    }
    if (combined == nullptr) {
        return nullptr;
    }
    srfTriangles_s* occluders = ShareMapTriVerts(combined);
    FreeTriList(combined);
    R_CleanupTriangles(occluders, false, true, false);

    // Entity space is world space.
    koRenderEntityLocal entity;
    // Writes the diagonal, entries 0, 5, 10 and 15; the other entries must already be zero for
    // this to be the identity.
    for (int i = 0; i < 4; i++) {
        entity.modelMatrix[i * 4 + i] = 1.0f;
    }
    srfCullInfo_t cullInfo;
    // Cleared first because R_FreeInteractionCullInfo is called on it in both the normal and the
    // error path.
    std::memset(&cullInfo, 0, sizeof(cullInfo));
    srfTriangles_s* shadowTris = nullptr;
    try {
        shadowTris =
            R_CreateShadowVolume(&entity, occluders, &light->def,
                                 dmapGlobals.shadowOpt == 1 ? SHADOWGEN_STATIC : SHADOWGEN_OFFLINE, cullInfo);
    } catch (...) {
        // The occluder surface and cull data are held by plain pointers, so they are freed here
        // before the error goes on to the caller.
        R_FreeStaticTriSurf(occluders);
        R_FreeInteractionCullInfo(cullInfo);
        throw;
    }
    R_FreeStaticTriSurf(occluders);
    R_FreeInteractionCullInfo(cullInfo);
    if (shadowTris != nullptr) {
        // Running totals over all the volumes made; a null result adds nothing.
        dmapGlobals.totalShadowTris += shadowTris->numIndexes / 3;
        dmapGlobals.totalShadowVerts += shadowTris->numVerts;
    }
    return shadowTris;
}

namespace {

// A stateless adapter, so that code holding a koShadowOptimizer can call the functions above.
class koDmapShadowOptimizer : public koShadowOptimizer {
public:
    shadowOptResult_t SuperOptimizeOccluders(koVec4* verts, int* indexes, int numIndexes,
                                             koPlane projectionPlane, koVec3 projectionOrigin) override {
        // The leading :: is needed: without it the name would find this member and call itself
        // without end.
        return ::SuperOptimizeOccluders(verts, indexes, numIndexes, projectionPlane, projectionOrigin);
    }
    void CleanupOptimizedShadowTris(srfTriangles_s* tri) override { ::CleanupOptimizedShadowTris(tri); }
};

koDmapShadowOptimizer dmapShadowOptimizer;

}  // namespace

// Returns a pointer to the one file-level object, which the caller must not delete.
koShadowOptimizer* DmapShadowOptimizer() {
    return &dmapShadowOptimizer;
}
