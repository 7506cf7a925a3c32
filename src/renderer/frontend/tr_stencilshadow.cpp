// Stencil shadow volumes: the surface's triangles that face away from a light
// are clipped to each of the light's shadow frustums and closed with a rear
// cap on the frustum's far plane and quads along their silhouette.
#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "library/Heap.h"
#include "library/simd/Simd.h"
#include "renderer/RenderLight.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/models/tr_trisurf.h"

// Builds the shadow volume of one surface for one light, in the surface's local space, and returns
// it as a new surface. R_CreateShadowVolume checks the source, resets the shared tables and runs
// R_CreateShadowVolumeInFrustum for each light frustum the surface's bounds may touch. Each run
// classifies the vertices, emits front caps, derives rear caps and silhouette quads from them,
// then fills in the far vertices; the offline path hands the front caps to the optimiser instead.
// Results pile up in file-level tables, so only one volume can be under construction at a time. An
// overflow of those tables sets a flag that discards the whole volume.
extern koCVar r_shadows;
extern koCVar r_useTurboShadow;
extern koCVar r_useShadowVertexProgram;

// An offline volume cannot be built while this is null; R_CreateShadowVolume reports an error in
// that case.
koShadowOptimizer* shadowOptimizer = nullptr;

namespace {

// Half the thickness of the band around a plane in which a point counts as neither clearly inside
// nor clearly outside. Classification, triangle clipping and line clipping share it, so their
// decisions about the same point agree.
constexpr float SHADOW_PLANE_EPSILON = 0.1f;
// Counts near and far slots together: 0x18000 is 98304 slots, or 49152 near/far pairs.
constexpr int MAX_SHADOW_VERTS = 0x18000;
constexpr int MAX_SHADOW_INDEXES = 0x18000;
constexpr int MAX_CLIP_SIL_EDGES = 2048;
constexpr int MAX_SHADOW_FRUSTUMS = 6;
// A triangle chopped by six planes needs at most nine points and the
// repeated first one; the rest is headroom for points on the planes.
constexpr int MAX_SHADOW_CLIP_POINTS = 20;

// Bits 6-11 of a point cull value: not clearly outside frustum planes 0-5.
constexpr int POINT_CULL_INSIDE = 0xfc0;
// Bits 0-5: not clearly inside frustum planes 0-5.
constexpr int POINT_CULL_NOT_INSIDE = 0x3f;

// Half-open ranges of one frustum's indexes in shadowIndexes, lying back to back: front cap, rear
// cap, silhouette quads. With 12 front, 12 rear and 24 quad indexes starting at 0, the fields are
// 0, 12, 24 and 48.
struct frustumIndexRange_t {
    int frontCapBegin;
    int rearCapBegin;
    int silBegin;
    int silEnd;
};

// One volume is built at a time into these fixed tables, so building one
// allocates nothing until the finished surface is copied out.
koVec4 shadowVerts[MAX_SHADOW_VERTS];
// Outside the optimiser path, vertices are reserved in pairs: a near vertex at n and its far twin
// at n + 1. Code that adds a near vertex must advance this by 2, because the rear caps, the quads
// and the projection all reach the twin by adding 1.
int numShadowVerts;
int shadowIndexes[MAX_SHADOW_INDEXES];
int numShadowIndexes;
// Near-vertex slots of the edges that clipping made in the current frustum, in the corner order of
// the clipped piece. Emptied at the start of each frustum.
int clipSilEdges[MAX_CLIP_SIL_EDGES][2];
int numClipSilEdges;
frustumIndexRange_t indexRef[MAX_SHADOW_FRUSTUMS];
// Number of valid entries in indexRef. It grows only for frustums that produced geometry, so it
// can be lower than the light's frustum count.
int indexFrustumNumber;
bool callOptimizer;
// Set by whichever step runs out of table space. Callers must test it and stop, since the tables
// then hold a partly built volume.
bool overflowed;

// Mends a fault: per-call scratch sized by the model overflowed the stack for
// a large model; it is kept on the heap and grown as needed.
std::vector<int> remapScratch;
std::vector<uint8_t> faceCastsShadowScratch;
std::vector<uint16_t> pointCullScratch;
std::vector<float> planeSideScratch;
std::vector<uint8_t> pointCullLowScratch;
std::vector<uint8_t> pointCullHighScratch;

// Maps a source vertex to its near slot in shadowVerts, or -1 when it has none. Valid for one
// frustum only; R_CalcPointCull resets it.
int* remap;
// One flag per triangle for the current frustum, plus an entry at index numTris that stands for
// the missing neighbour of a dangling edge.
uint8_t* faceCastsShadow;
// Borrowed from the caller's cullInfo for the length of one build. Triangles with a nonzero entry
// cast nothing.
const uint8_t* globalFacing;

template <class T>
T* Scratch(std::vector<T>& buffer, int count) {
    // Buffers grow and do not shrink, and old contents stay, so users must initialise what they
    // read. A later call that grows the same buffer invalidates the pointer returned earlier.
    if (static_cast<int>(buffer.size()) < count + 1) {
        buffer.resize(count + 1);
    }
    return buffer.data();
}

// Whether any of the numbers lies outside [0, limit); written as one
// reduction so the common, clean case runs without a branch per number.
bool AnyOutOfRange(const int* values, int count, int limit) {
    // four running maxima keep four compares in flight; a negative number
    // is a large unsigned one
    unsigned m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        m0 = std::max(m0, static_cast<unsigned>(values[i + 0]));
        m1 = std::max(m1, static_cast<unsigned>(values[i + 1]));
        m2 = std::max(m2, static_cast<unsigned>(values[i + 2]));
        m3 = std::max(m3, static_cast<unsigned>(values[i + 3]));
    }
    for (; i < count; i++) {
        m0 = std::max(m0, static_cast<unsigned>(values[i]));
    }
    // One comparison of the combined maximum covers both bounds: -1 becomes 4294967295 as unsigned
    // and so exceeds a valid limit. With no values the maxima stay 0, which passes for a positive
    // limit.
    return std::max(std::max(m0, m1), std::max(m2, m3)) >= static_cast<unsigned>(limit);
}

// Second, slower pass, run only after AnyOutOfRange has found something, to name the offending
// value in the message.
void ReportIndexOutOfRange(const int* values, int count, int limit) {
    for (int i = 0; i < count; i++) {
        if (static_cast<unsigned>(values[i]) >= static_cast<unsigned>(limit)) {
            common->Error("R_CreateShadowVolume: index %i out of range", values[i]);
        }
    }
}

// Mends a fault: a vertex or face number out of range in model data indexed
// past the per-vertex and per-triangle tables; all are checked once up front.
void R_CheckShadowSourceTopology(const srfTriangles_s* tri) {
    const int numVerts = tri->numVerts;
    const int numTris = tri->numIndexes / 3;
    // Rounded down to whole triangles, as in the later loops: 8 indexes give 2 triangles, and only
    // the first 6 are checked.
    const int numIndexes = numTris * 3;
    if (AnyOutOfRange(tri->indexes, numIndexes, numVerts)) {
        ReportIndexOutOfRange(tri->indexes, numIndexes, numVerts);
    }
    if (tri->silIndexes && AnyOutOfRange(tri->silIndexes, numIndexes, numVerts)) {
        ReportIndexOutOfRange(tri->silIndexes, numIndexes, numVerts);
    }
    // Failures are gathered with OR and tested once after the loop, which keeps the loop free of
    // branches for each edge.
    unsigned badPlanes = 0;
    unsigned badVerts = 0;
    for (int i = 0; i < tri->numSilEdges; i++) {
        const silEdge_t& sil = tri->silEdges[i];
        // the triangle count itself names the missing face of a dangling edge
        badPlanes |=
            static_cast<unsigned>(static_cast<unsigned>(sil.triangle1) > static_cast<unsigned>(numTris));
        badPlanes |=
            static_cast<unsigned>(static_cast<unsigned>(sil.triangle2) > static_cast<unsigned>(numTris));
        badVerts |=
            static_cast<unsigned>(static_cast<unsigned>(sil.vertex1) >= static_cast<unsigned>(numVerts));
        badVerts |=
            static_cast<unsigned>(static_cast<unsigned>(sil.vertex2) >= static_cast<unsigned>(numVerts));
    }
    if (badPlanes) {
        common->Error("Bad sil planes");
    }
    if (badVerts) {
        common->Error("Bad sil vertexes");
    }
}

// Bit i: not clearly inside plane i; bit i + 6: not clearly outside it.
void R_CalcPointCull(const srfTriangles_s* tri, const koPlane frustum[6], uint16_t* pointCull) {
    const int numVerts = tri->numVerts;
    // Filling the bytes with 0xff makes each int -1. This must come before the early return below,
    // or slots from the previous frustum would be taken for this one's.
    SIMDProcessor->Memset(remap, -1, numVerts * static_cast<int>(sizeof(remap[0])));

    int frontBits = 0;
    for (int i = 0; i < 6; i++) {
        // A plane that the whole bounding box clears by the epsilon needs no test per vertex: its
        // outer bit is set for all vertices and its lower bit stays clear.
        if (tri->bounds.PlaneDistance(frustum[i]) >= SHADOW_PLANE_EPSILON) {
            frontBits |= 1 << (i + 6);
        }
    }
    if (frontBits == POINT_CULL_INSIDE) {
        for (int i = 0; i < numVerts; i++) {
            pointCull[i] = POINT_CULL_INSIDE;
        }
        return;
    }

    float* planeSide = Scratch(planeSideScratch, numVerts);
    uint8_t* low = Scratch(pointCullLowScratch, numVerts);
    uint8_t* high = Scratch(pointCullHighScratch, numVerts);
    // The compares for the six planes each contribute one bit to the same byte, so both arrays
    // have to start at zero.
    SIMDProcessor->Memset(low, 0, numVerts);
    SIMDProcessor->Memset(high, 0, numVerts);
    for (int i = 0; i < 6; i++) {
        if (frontBits & (1 << (i + 6))) {
            continue;
        }
        // For plane 2, a distance of 5 sets only bit 8, a distance of -5 only bit 2, and a
        // distance of 0.05 both, since that point lies within the epsilon band.
        SIMDProcessor->Dot(planeSide, frustum[i], tri->verts, numVerts);
        SIMDProcessor->CmpLT(low, static_cast<uint8_t>(i), planeSide, SHADOW_PLANE_EPSILON, numVerts);
        SIMDProcessor->CmpGT(high, static_cast<uint8_t>(i), planeSide, -SHADOW_PLANE_EPSILON, numVerts);
    }
    for (int i = 0; i < numVerts; i++) {
        pointCull[i] = static_cast<uint16_t>(frontBits | low[i] | (high[i] << 6));
    }
}

// Clips a caster triangle to the frustum planes of the mask and appends the
// piece as a reversed fan of vertices of its own. Edges made by the clipping
// are remembered for the clip-edge quads.
bool R_ClipShadowTriangleToFrustum(const koVec3& a, const koVec3& b, const koVec3& c, int planeBits,
                                   const koPlane frustum[6]) {
    // Two buffers take turns as input and output, with cur naming the one that holds the current
    // polygon. edgeFlags[k] belongs to the edge from point k to the next point and is 1 where that
    // edge runs along a clipping plane.
    koVec3 points[2][MAX_SHADOW_CLIP_POINTS];
    int edgeFlags[2][MAX_SHADOW_CLIP_POINTS];
    int cur = 0;
    int numPoints = 3;
    points[0][0] = a;
    points[0][1] = b;
    points[0][2] = c;
    edgeFlags[0][0] = edgeFlags[0][1] = edgeFlags[0][2] = 0;

    enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };
    for (int i = 0; i < 6; i++) {
        if (!(planeBits & (1 << i))) {
            continue;
        }
        const koPlane& plane = frustum[i];
        const koVec3* in = points[cur];
        const int* inFlags = edgeFlags[cur];
        float dists[MAX_SHADOW_CLIP_POINTS];
        int sides[MAX_SHADOW_CLIP_POINTS];
        bool anyFront = false;
        bool anyBack = false;
        for (int j = 0; j < numPoints; j++) {
            dists[j] = plane.Distance(in[j]);
            if (dists[j] < -SHADOW_PLANE_EPSILON) {
                sides[j] = SIDE_BACK;
                anyBack = true;
            } else if (dists[j] > SHADOW_PLANE_EPSILON) {
                sides[j] = SIDE_FRONT;
                anyFront = true;
            } else {
                sides[j] = SIDE_ON;
            }
        }
        // Nothing reaches clearly inside this plane, so at most a sliver touching it would remain,
        // and the triangle is dropped.
        if (!anyFront) {
            return false;
        }
        // No point is clearly outside, so the polygon stays in its present buffer and cur must not
        // flip.
        if (!anyBack) {
            continue;
        }
        koVec3* out = points[cur ^ 1];
        int* outFlags = edgeFlags[cur ^ 1];
        int numOut = 0;
        for (int j = 0; j < numPoints; j++) {
            const int k = j + 1 < numPoints ? j + 1 : 0;
            if (sides[j] != SIDE_BACK) {
                if (numOut == MAX_SHADOW_CLIP_POINTS) {
                    return false;
                }
                out[numOut] = in[j];
                // When a point on the plane is followed by one outside, the edge leaving it will
                // follow the plane and is new. Otherwise the kept point carries on the flag of its
                // old edge.
                outFlags[numOut] = sides[j] == SIDE_ON && sides[k] == SIDE_BACK ? 1 : inFlags[j];
                numOut++;
            }
            if ((sides[j] == SIDE_FRONT && sides[k] == SIDE_BACK) ||
                (sides[j] == SIDE_BACK && sides[k] == SIDE_FRONT)) {
                if (numOut == MAX_SHADOW_CLIP_POINTS) {
                    return false;
                }
                // The fraction of the way from j to k at which the distance is zero. With
                // distances 6 and -2 it is 6 / 8 = 0.75. The ends lie on opposite sides of the
                // band, so the divisor cannot be zero.
                const float f = dists[j] / (dists[j] - dists[k]);
                out[numOut] = in[j] + (in[k] - in[j]) * f;
                // Leaving the inside starts a new edge along the plane; coming back in resumes the
                // remainder of the old edge from j to k, which keeps its flag.
                outFlags[numOut] = sides[k] == SIDE_BACK ? 1 : inFlags[j];
                numOut++;
            }
        }
        numPoints = numOut;
        cur ^= 1;
    }
    if (numPoints < 3) {
        return false;
    }

    // Two slots per point: the near one is written here, the far one is left for
    // R_ProjectShadowVerts.
    if (numShadowVerts + numPoints * 2 > MAX_SHADOW_VERTS) {
        overflowed = true;
        return false;
    }
    const int base = numShadowVerts;
    for (int k = 0; k < numPoints; k++) {
        koVec4& v = shadowVerts[base + k * 2];
        v.ToVec3() = points[cur][k];
        v.w = 1.0f;
    }
    numShadowVerts += numPoints * 2;

    if (numShadowIndexes + 3 * (numPoints - 2) > MAX_SHADOW_INDEXES) {
        overflowed = true;
        return false;
    }
    // Four points give the triangles 4, 2, 0 and 6, 4, 0 relative to base. The order is the
    // reverse of the source triangle's, matching the unclipped front caps.
    for (int k = 2; k < numPoints; k++) {
        shadowIndexes[numShadowIndexes++] = base + k * 2;
        shadowIndexes[numShadowIndexes++] = base + (k - 1) * 2;
        shadowIndexes[numShadowIndexes++] = base;
    }

    // Only the edges created by clipping are recorded. The triangle's own edges are left to
    // R_AddSilEdges, which decides from both neighbouring faces.
    for (int k = 0; k < numPoints; k++) {
        if (!edgeFlags[cur][k]) {
            continue;
        }
        if (numClipSilEdges == MAX_CLIP_SIL_EDGES) {
            break;
        }
        clipSilEdges[numClipSilEdges][0] = base + k * 2;
        clipSilEdges[numClipSilEdges][1] = base + (k + 1 < numPoints ? k + 1 : 0) * 2;
        numClipSilEdges++;
    }
    return true;
}

// Clips the segment in place; false when nothing of it is inside.
bool R_ClipLineToFrustum(koVec3& pa, koVec3& pb, const koPlane frustum[6]) {
    for (int i = 0; i < 6; i++) {
        const float da = frustum[i].Distance(pa);
        const float db = frustum[i].Distance(pb);
        // Ends that are outside by less than the epsilon are tolerated and left where they are.
        if (da > -SHADOW_PLANE_EPSILON && db > -SHADOW_PLANE_EPSILON) {
            continue;
        }
        if ((da <= -SHADOW_PLANE_EPSILON && db < SHADOW_PLANE_EPSILON) ||
            (db <= -SHADOW_PLANE_EPSILON && da < SHADOW_PLANE_EPSILON)) {
            return false;
        }
        // At this point one end is clearly outside and the other clearly inside, so the divisor is
        // not zero. With da = -1 and db = 3 the factor is 0.25 and pa moves a quarter of the way
        // towards pb. Later planes then test the shortened segment.
        const koVec3 crossing = pa + (pb - pa) * (da / (da - db));
        if (da < 0.0f) {
            pa = crossing;
        } else {
            pb = crossing;
        }
    }
    return true;
}

// Two quads over the same edge, given either way round, split along the same
// diagonal: which one is chosen by the vertex positions alone.
inline float OrderingKey(const koVec4& v) {
    // Any fixed function of position would serve, as long as both quads over an edge compute it
    // alike. Vertex numbers would not do, because the same point can occupy different slots.
    return v.x + 127.0f * v.y + 1023.0f * v.z;
}

// Joins near edge va-vb to its far twins with two triangles; the caller must have checked room for
// six indexes. The diagonal links the far twin of the vertex with the lower key to the near vertex
// with the higher one. With va = 10 and vb = 12, va lower and the second face casting, the output
// is 10, 11, 12, 12, 11, 13. The other casting side gets the opposite winding.
void R_AddSilQuad(int va, int vb, bool secondFaceCasts) {
    int* out = shadowIndexes + numShadowIndexes;
    const bool ordered = OrderingKey(shadowVerts[va]) < OrderingKey(shadowVerts[vb]);
    if (secondFaceCasts) {
        if (ordered) {
            out[0] = va;
            out[1] = va + 1;
            out[2] = vb;
            out[3] = vb;
            out[4] = va + 1;
            out[5] = vb + 1;
        } else {
            out[0] = va;
            out[1] = vb + 1;
            out[2] = vb;
            out[3] = va;
            out[4] = va + 1;
            out[5] = vb + 1;
        }
    } else {
        if (ordered) {
            out[0] = va;
            out[1] = vb;
            out[2] = va + 1;
            out[3] = vb;
            out[4] = vb + 1;
            out[5] = va + 1;
        } else {
            out[0] = va;
            out[1] = vb;
            out[2] = vb + 1;
            out[3] = va;
            out[4] = vb + 1;
            out[5] = va + 1;
        }
    }
    numShadowIndexes += 6;
}

void R_AddClipSilEdges() {
    if (numShadowIndexes + 6 * numClipSilEdges > MAX_SHADOW_INDEXES) {
        overflowed = true;
        return;
    }
    for (int i = 0; i < numClipSilEdges; i++) {
        // A clip edge runs in its source triangle's corner order while the front cap is reversed,
        // so passing false makes quad and cap cross the shared edge in opposite directions, as a
        // closed surface needs.
        R_AddSilQuad(clipSilEdges[i][0], clipSilEdges[i][1], false);
    }
}

void R_AddSilEdges(const srfTriangles_s* tri, const uint16_t* pointCull, const koPlane frustum[6]) {
    const int numSilEdges = tri->numSilEdges;
    for (int i = 0; i < numSilEdges; i++) {
        const silEdge_t& sil = tri->silEdges[i];
        // A quad is needed only where exactly one of the two faces casts. triangle2 may equal the
        // triangle count, which reads the extra entry the caller has cleared.
        const uint8_t casts2 = faceCastsShadow[sil.triangle2];
        if (faceCastsShadow[sil.triangle1] == casts2) {
            continue;
        }
        // Flipping bits 6-11 of a cull value turns "not clearly outside" into "clearly outside",
        // so a bit common to both flipped values rejects the edge without clipping.
        const int c1 = pointCull[sil.vertex1];
        const int c2 = pointCull[sil.vertex2];
        // both ends clearly outside one plane
        if ((c1 ^ POINT_CULL_INSIDE) & (c2 ^ POINT_CULL_INSIDE) & POINT_CULL_INSIDE) {
            continue;
        }
        int va, vb;
        // Neither end is clearly outside any plane, so the edge reuses the near vertices of the
        // front cap. The casting triangle passed through the cap loop, which gave such corners
        // their slots.
        if ((c1 & c2 & POINT_CULL_INSIDE) == POINT_CULL_INSIDE) {
            va = remap[sil.vertex1];
            vb = remap[sil.vertex2];
            if (va < 0 || vb < 0) {
                common->Error("R_AddSilEdges: bad remap[]");
            }
        } else {
            if (numShadowVerts > MAX_SHADOW_VERTS - 4) {
                overflowed = true;
                return;
            }
            // Clipping works on copies, since the source vertices are shared by other edges and
            // frustums. The result gets two pairs of its own because its ends may no longer match
            // an existing vertex.
            koVec3 pa = tri->verts[sil.vertex1].position;
            koVec3 pb = tri->verts[sil.vertex2].position;
            if (!R_ClipLineToFrustum(pa, pb, frustum)) {
                continue;
            }
            va = numShadowVerts;
            vb = numShadowVerts + 2;
            shadowVerts[va].ToVec3() = pa;
            shadowVerts[vb].ToVec3() = pb;
            numShadowVerts += 4;
        }
        if (numShadowIndexes > MAX_SHADOW_INDEXES - 6) {
            overflowed = true;
            return;
        }
        // casts2 tells which of the two faces casts, and that decides the winding of the quad.
        R_AddSilQuad(va, vb, casts2 != 0);
    }
}

// Gives every near vertex from the first one on its far twin: the near point
// seen from the light on the far plane.
void R_ProjectShadowVerts(int firstVert, const koVec3& lightOrigin, const koPlane& farPlane) {
    koVec4 mat[4];
    // The fourth row yields the light's distance to the far plane minus the near point's.
    R_LightProjectionMatrix(lightOrigin, farPlane, mat);
    for (int i = firstVert; i < numShadowVerts; i += 2) {
        koVec4& near = shadowVerts[i];
        near.w = 1.0f;
        const float w = mat[3] * near;
        // The near point is as far from the plane as the light is, so the ray runs parallel to the
        // plane and never meets it. The twin then falls back to the near point, which avoids a
        // division by zero.
        if (w == 0.0f) {
            shadowVerts[i + 1] = near;
            continue;
        }
        const float oow = 1.0f / w;
        koVec4& far = shadowVerts[i + 1];
        // With the light at the origin and the plane (0, 0, -1, 10), the near point (1, 2, 5)
        // gives w = 10 - 5 = 5 and rows 10, 20 and 50, so its twin is (2, 4, 10), on the plane.
        far.x = (mat[0] * near) * oow;
        far.y = (mat[1] * near) * oow;
        far.z = (mat[2] * near) * oow;
        far.w = 1.0f;
    }
}

// Replaces the frustum's caster triangles by the map compiler's optimised
// volume of them.
void R_OptimizeFrustumShadow(int firstIndex, int firstVert, const koVec3& lightOrigin,
                             const koPlane& farPlane) {
    // Indexes in the table are absolute, so the vertex table is passed from its start while the
    // index list begins at this frustum's first triangle.
    shadowOptResult_t opt = shadowOptimizer->SuperOptimizeOccluders(
        shadowVerts, shadowIndexes + firstIndex, numShadowIndexes - firstIndex, farPlane, lightOrigin);
    // Rewinds both tables so that the optimised volume overwrites the caster triangles it was made
    // from.
    numShadowIndexes = firstIndex;
    numShadowVerts = firstVert;

    // The counts are checked before anything is derived from them. The returned arrays belong to
    // this function, so each way out has to free both.
    const bool countsValid = opt.numVerts >= 0 && opt.totalIndexes >= 0 && opt.numFrontCapIndexes >= 0 &&
                             opt.numRearCapIndexes >= 0 &&
                             opt.numFrontCapIndexes + opt.numRearCapIndexes <= opt.totalIndexes &&
                             (opt.verts || opt.numVerts == 0) && (opt.indexes || opt.totalIndexes == 0);
    if (!countsValid) {
        Mem_Free(opt.verts);
        Mem_Free(opt.indexes);
        common->Error("optimized shadow index out of range");
    }
    if (firstIndex + opt.totalIndexes > MAX_SHADOW_INDEXES || firstVert + opt.numVerts > MAX_SHADOW_VERTS) {
        overflowed = true;
        common->Printf("WARNING: overflowed MAX_SHADOW tables, shadow discarded\n");
        Mem_Free(opt.verts);
        Mem_Free(opt.indexes);
        return;
    }
    for (int i = 0; i < opt.totalIndexes; i++) {
        if (opt.indexes[i] < 0 || opt.indexes[i] >= opt.numVerts) {
            Mem_Free(opt.verts);
            Mem_Free(opt.indexes);
            common->Error("optimized shadow index out of range");
        }
    }
    for (int i = 0; i < opt.numVerts; i++) {
        shadowVerts[numShadowVerts + i].ToVec3() = opt.verts[i];
        shadowVerts[numShadowVerts + i].w = 1.0f;
    }
    for (int i = 0; i < opt.totalIndexes; i++) {
        // The optimiser numbers its vertices from 0; adding firstVert turns them into positions in
        // the shared table.
        shadowIndexes[numShadowIndexes + i] = opt.indexes[i] + firstVert;
    }
    numShadowVerts += opt.numVerts;
    numShadowIndexes += opt.totalIndexes;
    Mem_Free(opt.verts);
    Mem_Free(opt.indexes);

    // The optimiser's list is taken as front cap, rear cap, then silhouette, so the two cap counts
    // are enough to place all the boundaries.
    frustumIndexRange_t& ref = indexRef[indexFrustumNumber++];
    ref.frontCapBegin = firstIndex;
    ref.rearCapBegin = firstIndex + opt.numFrontCapIndexes;
    ref.silBegin = firstIndex + opt.numFrontCapIndexes + opt.numRearCapIndexes;
    ref.silEnd = numShadowIndexes;
}

void R_CreateShadowVolumeInFrustum(const srfTriangles_s* tri, const koVec3& lightOrigin,
                                   const koPlane frustum[6], const koPlane& farPlane, bool makeClipPlanes) {
    uint16_t* pointCull = Scratch(pointCullScratch, tri->numVerts);
    R_CalcPointCull(tri, frustum, pointCull);

    const int firstShadowIndex = numShadowIndexes;
    const int firstShadowVert = numShadowVerts;
    numClipSilEdges = 0;

    const int numTris = tri->numIndexes / 3;
    const int* indexes = tri->silIndexes ? tri->silIndexes : tri->indexes;
    const koDrawVert* verts = tri->verts;

    // front caps
    for (int j = 0; j < numTris; j++) {
        // Cleared before any test, so a triangle skipped below counts as not casting in this
        // frustum, whatever the previous frustum or call left here.
        faceCastsShadow[j] = 0;
        if (globalFacing[j]) {
            continue;
        }
        const int i1 = indexes[j * 3 + 0];
        const int i2 = indexes[j * 3 + 1];
        const int i3 = indexes[j * 3 + 2];
        const int c1 = pointCull[i1];
        const int c2 = pointCull[i2];
        const int c3 = pointCull[i3];
        // all three not clearly inside one and the same plane
        if (c1 & c2 & c3 & POINT_CULL_NOT_INSIDE) {
            // Points within the epsilon of a plane count as outside here, so a triangle lying in a
            // frustum plane, with all distances at 0.05 say, is dropped rather than clipped to a
            // sliver.
            continue;
        }
        // Up to three new corners at two slots each.
        if (numShadowVerts > MAX_SHADOW_VERTS - 6) {
            overflowed = true;
            return;
        }
        const int corners[3] = {i1, i2, i3};
        const int cornerCull[3] = {c1, c2, c3};
        for (int k = 0; k < 3; k++) {
            const int v = corners[k];
            // Corners not clearly outside any plane get a slot even if the triangle itself will be
            // clipped, because R_AddSilEdges looks them up for unclipped edges. Corners already
            // mapped are shared between triangles.
            if ((cornerCull[k] & POINT_CULL_INSIDE) == POINT_CULL_INSIDE && remap[v] == -1) {
                remap[v] = numShadowVerts;
                shadowVerts[numShadowVerts].ToVec3() = verts[v].position;
                shadowVerts[numShadowVerts].w = 1.0f;
                numShadowVerts += 2;
            }
        }
        if ((c1 & c2 & c3 & POINT_CULL_INSIDE) != POINT_CULL_INSIDE) {
            // some corner is clearly outside some plane: clip to those planes
            const int clipBits =
                ((c1 ^ POINT_CULL_INSIDE) | (c2 ^ POINT_CULL_INSIDE) | (c3 ^ POINT_CULL_INSIDE)) >> 6;
            // Only planes that some corner is clearly outside are passed on. A corner with cull
            // value 0xf81 is outside plane 0: flipped it gives 0x041, and the shift leaves 1, the
            // mask for that plane alone.
            if (R_ClipShadowTriangleToFrustum(verts[i1].position, verts[i2].position, verts[i3].position,
                                              clipBits & 63, frustum)) {
                // A clipped triangle that survives still counts as a caster, so its silhouette
                // edges are found in the usual way and clipped on their own.
                faceCastsShadow[j] = 1;
            }
            if (overflowed) {
                return;
            }
            continue;
        }
        if (numShadowIndexes > MAX_SHADOW_INDEXES - 3) {
            overflowed = true;
            return;
        }
        if (remap[i1] == -1 || remap[i2] == -1 || remap[i3] == -1) {
            common->Error("R_CreateShadowVolumeInFrustum: bad remap[]");
        }
        // Reversed corner order, as in the clipped fan: the source triangle faces away from the
        // light, so its cap faces towards it.
        shadowIndexes[numShadowIndexes++] = remap[i3];
        shadowIndexes[numShadowIndexes++] = remap[i2];
        shadowIndexes[numShadowIndexes++] = remap[i1];
        faceCastsShadow[j] = 1;
    }

    if (numShadowIndexes == firstShadowIndex) {
        return;
    }

    // The optimiser supplies rear caps and silhouette itself, so the steps below are skipped for
    // an offline volume.
    if (callOptimizer) {
        R_OptimizeFrustumShadow(firstShadowIndex, firstShadowVert, lightOrigin, farPlane);
        return;
    }

    // the missing face of a dangling edge never casts
    faceCastsShadow[numTris] = 0;

    // rear caps: the far twins, wound the other way
    const int numCapIndexes = numShadowIndexes - firstShadowIndex;
    if (numShadowIndexes + numCapIndexes > MAX_SHADOW_INDEXES) {
        overflowed = true;
        return;
    }
    // The end was fixed before the loop, so the appended rear caps are not read back. A front
    // triangle 4, 2, 0 becomes 1, 3, 5.
    for (int i = firstShadowIndex; i < firstShadowIndex + numCapIndexes; i += 3) {
        const int a = shadowIndexes[i + 0];
        const int b = shadowIndexes[i + 1];
        const int c = shadowIndexes[i + 2];
        shadowIndexes[numShadowIndexes++] = c + 1;
        shadowIndexes[numShadowIndexes++] = b + 1;
        shadowIndexes[numShadowIndexes++] = a + 1;
    }

    if (makeClipPlanes) {
        // Clip quads and silhouette quads follow the rear caps directly, and the range recorded
        // below treats the two as one block.
        R_AddClipSilEdges();
        if (overflowed) {
            return;
        }
    }

    R_AddSilEdges(tri, pointCull, frustum);
    if (overflowed) {
        return;
    }

    // Must follow every step that reserves vertices, since R_AddSilEdges adds clipped ends whose
    // twins are still unset. The indexes written earlier already refer to these twins.
    R_ProjectShadowVerts(firstShadowVert, lightOrigin, farPlane);

    // Recorded only once the frustum is complete. Callers compare indexFrustumNumber before and
    // after to learn whether it produced anything.
    frustumIndexRange_t& ref = indexRef[indexFrustumNumber++];
    ref.frontCapBegin = firstShadowIndex;
    ref.rearCapBegin = firstShadowIndex + numCapIndexes;
    ref.silBegin = firstShadowIndex + 2 * numCapIndexes;
    ref.silEnd = numShadowIndexes;
}

// Appends one kind of range of every frustum to the finished index list.
int CopyIndexRanges(int* dst, int count, int frustumIndexRange_t::*begin, int frustumIndexRange_t::*end) {
    // The two member pointers choose which range to copy, so one loop serves silhouettes, rear
    // caps and front caps. count is both the write position and the running total.
    for (int i = 0; i < indexFrustumNumber; i++) {
        const int n = indexRef[i].*end - indexRef[i].*begin;
        if (n > 0) {
            SIMDProcessor->Memcpy(dst + count, shadowIndexes + indexRef[i].*begin,
                                  n * static_cast<int>(sizeof(int)));
            count += n;
        }
    }
    return count;
}

}  // namespace

// Returns nullptr when there is nothing to draw: shadows are off, the surface has no silhouette
// edges, all triangles face the light, no frustum yields geometry, or the tables overflow. Fills
// cullInfo's facing data on the way unless it returns early or hands over to a turbo variant.
srfTriangles_s* R_CreateShadowVolume(const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                                     const koRenderLightLocal* light, shadowGen_t optimize,
                                     srfCullInfo_t& cullInfo) {
    if (!r_shadows.GetBool()) {
        return nullptr;
    }
    if (!tri->silEdges || tri->numSilEdges <= 0 || tri->numIndexes == 0 || tri->numVerts == 0) {
        return nullptr;
    }
    if (tri->numIndexes < 0) {
        common->Error("R_CreateShadowVolume: tri->numIndexes = %i", tri->numIndexes);
    }
    if (tri->numVerts < 0) {
        common->Error("R_CreateShadowVolume: tri->numVerts = %i", tri->numVerts);
    }
    // Comes before every path that builds a volume, turbo variants included, because the loops
    // after it index tables with these numbers unchecked.
    R_CheckShadowSourceTopology(tri);

    frontEndCounters.createShadowVolumes++;

    if (optimize == SHADOWGEN_DYNAMIC && r_useTurboShadow.GetBool()) {
        if (tr.vertexProgramsInBackEnd && r_useShadowVertexProgram.GetBool()) {
            return R_CreateVertexProgramTurboShadowVolume(ent, tri, light, cullInfo);
        }
        return R_CreateTurboShadowVolume(ent, tri, light, cullInfo);
    }

    // Supplies the facing flags that the count below and the front-cap loop rely on.
    R_CalcInteractionFacing(ent, tri, light, cullInfo);
    const int numTris = tri->numIndexes / 3;
    if (tri->numIndexes < 3) {
        return nullptr;
    }
    int numFacing = 0;
    for (int i = 0; i < numTris; i++) {
        numFacing += cullInfo.facing[i] != 0;
    }
    if (numFacing == numTris) {
        return nullptr;
    }

    numShadowIndexes = 0;
    numShadowVerts = 0;
    indexFrustumNumber = 0;
    overflowed = false;
    callOptimizer = optimize == SHADOWGEN_OFFLINE;
    if (callOptimizer && shadowOptimizer == nullptr) {
        common->Error("R_CreateShadowVolume: no shadow optimiser for an offline volume");
    }
    globalFacing = cullInfo.facing;
    // The extra entry is for index numTris, which silhouette edges use in place of a missing
    // triangle.
    faceCastsShadow = Scratch(faceCastsShadowScratch, numTris + 1);
    remap = Scratch(remapScratch, tri->numVerts);
    int capPlaneBits = 0;

    koVec3 lightOrigin;
    // The frustum planes are also brought into the entity's space, so the source vertices can be
    // used without transforming them.
    R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, lightOrigin);

    int frustumCount = light->shadowFrustumCount;
    if (frustumCount > MAX_SHADOW_FRUSTUMS) {
        frustumCount = MAX_SHADOW_FRUSTUMS;
    }
    for (int f = 0; f < frustumCount; f++) {
        const lightShadowFrustum_t& frust = light->shadowFrustums[f];
        koPlane frustumPlanes[6];
        bool rejected = false;
        for (int i = 0; i < 6 && !rejected; i++) {
            // The loop stops at the first plane that has the whole bounding box clearly outside
            // it; the remaining planes are then left unset, and the frustum is skipped before they
            // are read.
            R_GlobalPlaneToLocal(ent->modelMatrix, frust.planes[i], frustumPlanes[i]);
            rejected = tri->bounds.PlaneDistance(frustumPlanes[i]) < -SHADOW_PLANE_EPSILON;
        }
        if (rejected) {
            continue;
        }
        const int before = indexFrustumNumber;
        // Plane 5 serves both as a clipping plane and as the plane the rear cap is projected onto.
        // For a point light it is the box face that the frustum was built on.
        R_CreateShadowVolumeInFrustum(tri, lightOrigin, frustumPlanes, frustumPlanes[5],
                                      frust.addClipEdgeQuads);
        if (overflowed) {
            return nullptr;
        }
        if (indexFrustumNumber != before) {
            // Records by light frustum number which ones contributed: geometry from frustums 0 and
            // 2 gives 5.
            capPlaneBits |= 1 << f;
        }
    }

    if (numShadowIndexes == 0) {
        return nullptr;
    }
    if (numShadowVerts > MAX_SHADOW_VERTS || numShadowIndexes > MAX_SHADOW_INDEXES) {
        common->FatalError("Shadow volume exceeded allocation");
    }

    srfTriangles_s* newTri = R_AllocStaticTriSurf();
    newTri->bounds.Clear();
    newTri->numVerts = numShadowVerts;
    R_AllocStaticTriSurfShadowVerts(newTri, numShadowVerts);
    // The size comes from the destination's element type, which must therefore keep the same
    // layout as koVec4.
    SIMDProcessor->Memcpy(newTri->shadowVertexes, shadowVerts,
                          numShadowVerts * static_cast<int>(sizeof(newTri->shadowVertexes[0])));

    R_AllocStaticTriSurfIndexes(newTri, numShadowIndexes);
    int count =
        CopyIndexRanges(newTri->indexes, 0, &frustumIndexRange_t::silBegin, &frustumIndexRange_t::silEnd);
    // The parts are regrouped across frustums as silhouettes, rear caps, front caps, so a renderer
    // can leave out caps by drawing a shorter prefix. With 24 silhouette, 12 rear and 12 front
    // indexes, the three counts are 24, 36 and 48.
    newTri->indexCountNoCaps = count;
    count = CopyIndexRanges(newTri->indexes, count, &frustumIndexRange_t::rearCapBegin,
                            &frustumIndexRange_t::silBegin);
    newTri->indexCountNoFrontCaps = count;
    count = CopyIndexRanges(newTri->indexes, count, &frustumIndexRange_t::frontCapBegin,
                            &frustumIndexRange_t::rearCapBegin);
    newTri->numIndexes = count;
    newTri->capPlaneBits = capPlaneBits;

    if (optimize == SHADOWGEN_OFFLINE) {
        // Runs last because it works on the finished surface, after the volumes of all frustums
        // have been merged.
        shadowOptimizer->CleanupOptimizedShadowTris(newTri);
    }
    return newTri;
}

// Element [r][c] is -P[c] lv[r], plus P . lv on the diagonal, so a point
// times the rows, divided by the fourth result, lies on the plane where the
// ray from the origin through it meets the plane.
void R_LightProjectionMatrix(const koVec3& origin, const koPlane& rearPlane, koVec4 mat[4]) {
    const koVec4 lv(origin.x, origin.y, origin.z, 1.0f);
    const koVec4 plane(rearPlane[0], rearPlane[1], rearPlane[2], rearPlane[3]);
    // The plane equation evaluated at the light. If it is zero the light lies in the plane, and
    // the projection collapses points onto the light itself.
    const float lg = plane * lv;
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            mat[r][c] = -plane[c] * lv[r];
        }
        // Together with the loop above, a point p maps to lg * p - (plane . p) * lv. Its plane
        // value is lg * (plane . p) - (plane . p) * lg = 0, so the result lies on the plane even
        // before the division.
        mat[r][r] += lg;
    }
}
