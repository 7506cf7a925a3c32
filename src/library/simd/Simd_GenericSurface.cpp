/*
 * Scalar renderer kernels that classify points against planes, build tangent spaces, compute
 * lighting vectors and assemble shadow volumes. No state survives a call; results pass through the
 * caller's arrays. DeriveTangents leaves summed vectors in the vertices, and NormalizeTangents
 * turns them into a unit normal and tangents perpendicular to it. For shadows, facing bytes are
 * counted, optionally changed by the cull pass, and then drive the silhouette and cap builders.
 * Those address vertex v as entries 2v (near) and 2v + 1 (far), the layout that
 * CreateVertexProgramShadowCache writes.
 */
#include <cstring>

#include "library/ScratchArray.h"
#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "library/math/Vector.h"
#include "library/simd/Simd_Generic.h"
#include "library/simd/Simd_Local.h"

// Renderer kernels over vertex arrays and index lists. Index lists, corner
// numbers and silhouette edges are used without bounds tests: the triangle
// surfaces that own them keep them inside their vertex arrays.

namespace {

// One flag byte per vertex: ordinary surfaces fit the inline buffer.
typedef koScratchArray<uint8_t, 8192, 16> simdVertexFlags;

// Reads the raw sign bit, so the result is 0 or 1 without a compare, and -0.0 counts as negative
// while +0.0 does not.
inline uint8_t Simd_SignBit(float f) {
    return static_cast<uint8_t>(koMath::FloatBits(f) >> 31);
}

inline uint8_t Simd_NotSignBit(float f) {
    return static_cast<uint8_t>(Simd_SignBit(f) ^ 1u);
}

inline float Simd_Distance(const koPlane& plane, const koVec3& p) {
    return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d;
}

inline float Simd_Dot(const koVec3& a, const koVec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// n = e2 x e1 for e1 = b - a and e2 = c - a.
inline koVec3 Simd_FaceNormal(const koVec3& e1, const koVec3& e2) {
    // The edge order decides which side is the front: e1 = (1, 0, 0) and e2 = (0, 1, 0) give (0,
    // 0, -1). The length is twice the triangle's area, so callers scale it afterwards.
    return koVec3(e2.y * e1.z - e2.z * e1.y, e2.z * e1.x - e2.x * e1.z, e2.x * e1.y - e2.y * e1.x);
}

inline void Simd_FlagReferenced(uint8_t* used, int numVerts, const int* indexes, int numIndexes) {
    // A negative count would turn into a huge size_t, so it is taken as zero.
    std::memset(used, 0, static_cast<size_t>(numVerts > 0 ? numVerts : 0));
    for (int i = numIndexes - 1; i >= 0; i--) {
        used[indexes[i]] = 1;
    }
}

}  // namespace

// Bit k says that the point is no farther than radius behind plane k, bit k + 4 that it is less
// than radius in front. With radius 1, d = 0.5 sets both bits of a plane, d = 3 the low one and d
// = -3 the high one.
void koSIMD_Generic::TracePointCull(uint8_t* cullBits, uint8_t& totalOr, const float radius,
                                    const koPlane* planes, const koDrawVert* verts, const int numVerts) {
    uint8_t tOr = 0;
    for (int i = 0; i < numVerts; i++) {
        const koVec3& p = verts[i].position;
        uint8_t bits = 0;
        for (int k = 0; k < 4; k++) {
            const float d = Simd_Distance(planes[k], p);
            bits |= static_cast<uint8_t>(Simd_NotSignBit(d + radius) << k);
            bits |= static_cast<uint8_t>(Simd_SignBit(d - radius) << (k + 4));
        }
        cullBits[i] = bits;
        tOr |= bits;
    }
    totalOr = tOr;
}

// Bit k is set when the point is on plane k or in front of it, so 0x3F marks a point on the front
// side of the six planes.
void koSIMD_Generic::DecalPointCull(uint8_t* cullBits, const koPlane* planes, const koDrawVert* verts,
                                    const int numVerts) {
    for (int i = 0; i < numVerts; i++) {
        const koVec3& p = verts[i].position;
        uint8_t bits = 0;
        for (int k = 0; k < 6; k++) {
            bits |= static_cast<uint8_t>(Simd_NotSignBit(Simd_Distance(planes[k], p)) << k);
        }
        cullBits[i] = bits;
    }
}

// The two plane distances double as texture coordinates. Here a set bit means outside, the reverse
// of DecalPointCull: s = 1.2 and t = 0.5 make 1 - s negative and give 4, and 0 means inside the
// unit square.
void koSIMD_Generic::OverlayPointCull(uint8_t* cullBits, koVec2* texCoords, const koPlane* planes,
                                      const koDrawVert* verts, const int numVerts) {
    for (int i = 0; i < numVerts; i++) {
        const koVec3& p = verts[i].position;
        const float s = Simd_Distance(planes[0], p);
        const float t = Simd_Distance(planes[1], p);
        texCoords[i].Set(s, t);
        cullBits[i] = static_cast<uint8_t>(Simd_SignBit(s) | (Simd_SignBit(t) << 1) |
                                           (Simd_SignBit(1.0f - s) << 2) | (Simd_SignBit(1.0f - t) << 3));
    }
}

void koSIMD_Generic::DeriveTriPlanes(koPlane* planes, const koDrawVert* verts, const int numVerts,
                                     const int* indexes, const int numIndexes) {
    (void)numVerts;
    // A trailing partial triangle is ignored: 7 indexes give two planes.
    for (int i = 0; i + 3 <= numIndexes; i += 3, planes++) {
        const koVec3& a = verts[indexes[i + 0]].position;
        const koVec3& b = verts[indexes[i + 1]].position;
        const koVec3& c = verts[indexes[i + 2]].position;
        koVec3 n = Simd_FaceNormal(b - a, c - a);
        n *= koMath::RSqrt(Simd_Dot(n, n));
        planes->Set(n.x, n.y, n.z, -Simd_Dot(n, a));
    }
}

// Besides a plane per triangle, this sums the unit normals and tangents of the triangles around a
// vertex. The sums are not normalized here, and a vertex that no index names keeps its old
// vectors.
void koSIMD_Generic::DeriveTangents(koPlane* planes, koDrawVert* verts, const int numVerts,
                                    const int* indexes, const int numIndexes) {
    simdVertexFlags written(numVerts);
    std::memset(written.Ptr(), 0, static_cast<size_t>(numVerts > 0 ? numVerts : 0));

    for (int i = 0; i + 3 <= numIndexes; i += 3, planes++) {
        const int corners[3] = {indexes[i + 0], indexes[i + 1], indexes[i + 2]};
        const koDrawVert& a = verts[corners[0]];
        const koDrawVert& b = verts[corners[1]];
        const koDrawVert& c = verts[corners[2]];

        const koVec3 e1 = b.position - a.position;
        const koVec3 e2 = c.position - a.position;
        const float ds1 = b.texCoord.x - a.texCoord.x;
        const float dt1 = b.texCoord.y - a.texCoord.y;
        const float ds2 = c.texCoord.x - a.texCoord.x;
        const float dt2 = c.texCoord.y - a.texCoord.y;

        koVec3 n = Simd_FaceNormal(e1, e2);
        n *= koMath::RSqrt(Simd_Dot(n, n));
        planes->Set(n.x, n.y, n.z, -Simd_Dot(n, a.position));

        // Twice the signed area in texture space. Edges (1, 0) and (0, 1) give 1; with s mirrored,
        // (-1, 0) and (0, 1) give -1, and the tangent, computed below as e1, is turned round to
        // -e1.
        const float area = ds1 * dt2 - dt1 * ds2;
        // A mirrored mapping flips both tangents so they still point along
        // increasing s and t.
        const float sign = Simd_SignBit(area) ? -1.0f : 1.0f;

        koVec3 t(dt2 * e1.x - dt1 * e2.x, dt2 * e1.y - dt1 * e2.y, dt2 * e1.z - dt1 * e2.z);
        t *= koMath::RSqrt(Simd_Dot(t, t)) * sign;
        // Moving along this vector leaves s unchanged, since ds1 * ds2 - ds2 * ds1 is 0, while t
        // changes by area.
        koVec3 u(ds1 * e2.x - ds2 * e1.x, ds1 * e2.y - ds2 * e1.y, ds1 * e2.z - ds2 * e1.z);
        u *= koMath::RSqrt(Simd_Dot(u, u)) * sign;

        for (int k = 0; k < 3; k++) {
            koDrawVert& v = verts[corners[k]];
            // The first triangle at a vertex overwrites and later ones add, so vectors from an
            // earlier run stay out of the sum.
            if (written[corners[k]] == 0) {
                written[corners[k]] = 1;
                v.normal = n;
                v.tangents[0] = t;
                v.tangents[1] = u;
            } else {
                v.normal += n;
                v.tangents[0] += t;
                v.tangents[1] += u;
            }
        }
    }
}

// Takes one triangle per vertex instead of an average. The scales are applied as given and no
// length is computed, so unit vectors result only if the scales match the current positions and
// texture coordinates.
void koSIMD_Generic::DeriveUnsmoothedTangents(koDrawVert* verts, const dominantTri_s* dominantTris,
                                              const int numVerts) {
    for (int i = 0; i < numVerts; i++) {
        const dominantTri_s& dt = dominantTris[i];
        koDrawVert& a = verts[i];
        const koDrawVert& b = verts[dt.corner2];
        const koDrawVert& c = verts[dt.corner3];

        const koVec3 e1 = b.position - a.position;
        const koVec3 e2 = c.position - a.position;
        const float dt1 = b.texCoord.y - a.texCoord.y;
        const float dt2 = c.texCoord.y - a.texCoord.y;

        const koVec3 n = Simd_FaceNormal(e1, e2) * dt.scales[2];
        const koVec3 t =
            koVec3(dt2 * e1.x - dt1 * e2.x, dt2 * e1.y - dt1 * e2.y, dt2 * e1.z - dt1 * e2.z) * dt.scales[0];
        // The cross product of t and n in this order follows the second texture axis of an
        // unmirrored mapping: (1, 0, 0) and (0, 0, -1) give (0, 1, 0).
        const koVec3 u =
            koVec3(t.y * n.z - t.z * n.y, t.z * n.x - t.x * n.z, t.x * n.y - t.y * n.x) * dt.scales[1];
        a.normal = n;
        a.tangents[0] = t;
        a.tangents[1] = u;
    }
}

void koSIMD_Generic::NormalizeTangents(koDrawVert* verts, const int numVerts) {
    for (int i = 0; i < numVerts; i++) {
        koVec3& n = verts[i].normal;
        // The normal goes first: the projection below removes the right amount only when n has
        // unit length.
        n *= koMath::RSqrt(Simd_Dot(n, n));
        for (int k = 0; k < 2; k++) {
            koVec3& t = verts[i].tangents[k];
            // With n = (0, 0, 1) and t = (3, 0, 4), along is 4, t becomes (3, 0, 0) and then (1,
            // 0, 0). The two tangents are not made perpendicular to each other.
            const float along = Simd_Dot(t, n);
            t.x -= along * n.x;
            t.y -= along * n.y;
            t.z -= along * n.z;
            t *= koMath::RSqrt(Simd_Dot(t, t));
        }
    }
}

void koSIMD_Generic::CreateTextureSpaceLightVectors(koVec3* lightVectors, const koVec3& lightOrigin,
                                                    const koDrawVert* verts, const int numVerts,
                                                    const int* indexes, const int numIndexes) {
    simdVertexFlags used(numVerts);
    // Flagging first means that a vertex shared by several triangles is computed once; entries of
    // unreferenced vertices are not written.
    Simd_FlagReferenced(used.Ptr(), numVerts, indexes, numIndexes);
    for (int i = 0; i < numVerts; i++) {
        if (used[i] == 0) {
            continue;
        }
        const koDrawVert& v = verts[i];
        const koVec3 L = lightOrigin - v.position;
        lightVectors[i].Set(Simd_Dot(v.tangents[0], L), Simd_Dot(v.tangents[1], L), Simd_Dot(v.normal, L));
    }
}

void koSIMD_Generic::CreateSpecularTextureCoords(koVec4* texCoords, const koVec3& lightOrigin,
                                                 const koVec3& viewOrigin, const koDrawVert* verts,
                                                 const int numVerts, const int* indexes,
                                                 const int numIndexes) {
    simdVertexFlags used(numVerts);
    Simd_FlagReferenced(used.Ptr(), numVerts, indexes, numIndexes);
    for (int i = 0; i < numVerts; i++) {
        if (used[i] == 0) {
            continue;
        }
        const koDrawVert& v = verts[i];
        koVec3 L = lightOrigin - v.position;
        koVec3 V = viewOrigin - v.position;
        // Both directions need unit length before the sum, otherwise H would lean towards the
        // farther of light and viewer.
        L *= koMath::RSqrt(Simd_Dot(L, L));
        V *= koMath::RSqrt(Simd_Dot(V, V));
        const koVec3 H = L + V;
        texCoords[i].Set(Simd_Dot(v.tangents[0], H), Simd_Dot(v.tangents[1], H), Simd_Dot(v.normal, H), 1.0f);
    }
}

// A zero in vertRemap asks for the vertex and is replaced by its first cache slot; other values
// are skipped. A remap of 0, -1, 0 becomes 0, -1, 2 and the result is 4. Since slot 0 looks like a
// request, the table has to be refilled before another call.
int koSIMD_Generic::CreateShadowCache(koVec4* vertexCache, int* vertRemap, const koVec3& lightOrigin,
                                      const koDrawVert* verts, const int numVerts) {
    int outVerts = 0;
    for (int i = 0; i < numVerts; i++) {
        if (vertRemap[i] != 0) {
            continue;
        }
        const koVec3& p = verts[i].position;
        vertexCache[outVerts + 0].Set(p.x, p.y, p.z, 1.0f);
        // With w = 0 this is a direction, the point pushed away from the light to infinity.
        vertexCache[outVerts + 1].Set(p.x - lightOrigin.x, p.y - lightOrigin.y, p.z - lightOrigin.z, 0.0f);
        vertRemap[i] = outVerts;
        outVerts += 2;
    }
    return outVerts;
}

int koSIMD_Generic::CreateVertexProgramShadowCache(koVec4* vertexCache, const koDrawVert* verts,
                                                   const int numVerts) {
    for (int i = 0; i < numVerts; i++) {
        const koVec3& p = verts[i].position;
        vertexCache[2 * i + 0].Set(p.x, p.y, p.z, 1.0f);
        vertexCache[2 * i + 1].Set(p.x, p.y, p.z, 0.0f);
    }
    return numVerts * 2;
}

// Adds the bytes themselves, so they must be 0 or 1.
int koSIMD_Generic::ShadowVolume_CountFacing(const uint8_t* facing, const int numFaces) {
    int n = 0;
    for (int i = 0; i < numFaces; i++) {
        n += facing[i];
    }
    return n;
}

int koSIMD_Generic::ShadowVolume_CountFacingCull(uint8_t* facing, const int numFaces, const int* indexes,
                                                 const uint8_t* cull) {
    int n = 0;
    for (int i = 0; i < numFaces; i++) {
        if (facing[i] == 0) {
            // A cull bit common to the three corners, as in 5 & 4 & 6 = 4, marks the triangle as
            // facing, so ShadowVolume_CreateCapTriangles will skip it.
            const uint8_t shared =
                cull[indexes[3 * i + 0]] & cull[indexes[3 * i + 1]] & cull[indexes[3 * i + 2]];
            if (shared != 0) {
                facing[i] = 1;
            }
        }
        n += facing[i] != 0;
    }
    return n;
}

// The facing bytes (0 or 1) pick near or far copies by XOR, so the quad's
// winding follows the lit side without a branch per edge.
int koSIMD_Generic::ShadowVolume_CreateSilTriangles(int* shadowIndexes, const uint8_t* facing,
                                                    const silEdge_s* silEdges, const int numSilEdges) {
    int* out = shadowIndexes;
    for (int i = 0; i < numSilEdges; i++) {
        const silEdge_s& e = silEdges[i];
        const int fa = facing[e.triangle1];
        const int fb = facing[e.triangle2];
        if (fa == fb) {
            continue;
        }
        // Doubling makes the near copies even, so XOR with 1 reaches the far one. Vertices 3 and 5
        // give p = 6 and q = 10: fa = 1, fb = 0 writes 6, 11, 10 and 6, 7, 11; the swapped bytes
        // write 6, 10, 11 and 7, 6, 11.
        const int p = e.vertex1 << 1;
        const int q = e.vertex2 << 1;
        out[0] = p;
        out[1] = q ^ fa;
        out[2] = q ^ fb;
        out[3] = p ^ fb;
        out[4] = p ^ fa;
        out[5] = q ^ 1;
        out += 6;
    }
    return static_cast<int>(out - shadowIndexes);
}

int koSIMD_Generic::ShadowVolume_CreateCapTriangles(int* shadowIndexes, const uint8_t* facing,
                                                    const int* indexes, const int numIndexes) {
    int* out = shadowIndexes;
    for (int i = 0, j = 0; i + 3 <= numIndexes; i += 3, j++) {
        if (facing[j] != 0) {
            continue;
        }
        const int i0 = indexes[i + 0] << 1;
        const int i1 = indexes[i + 1] << 1;
        const int i2 = indexes[i + 2] << 1;
        // The near cap reverses the corner order and the far cap keeps it, so the two face
        // opposite ways: corners 0, 1, 2 give 4, 2, 0 and 1, 3, 5.
        out[0] = i2;
        out[1] = i1;
        out[2] = i0;
        out[3] = i0 + 1;
        out[4] = i1 + 1;
        out[5] = i2 + 1;
        out += 6;
    }
    return static_cast<int>(out - shadowIndexes);
}
