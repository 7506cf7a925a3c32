/*
 * Checks the generic processor's surface work: point culling, triangle planes and tangents,
 * lighting vectors, and the vertices and indexes of shadow volumes. Inputs are tiny meshes whose
 * results can be worked out by hand. Several operations normalise with an estimated reciprocal
 * square root, so their unit vectors are expected at length R1 instead of 1. Sentinel values in
 * outputs show which vertices an operation must leave untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "library/geometry/DrawVert.h"
#include "library/math/Math.h"
#include "library/math/Plane.h"
#include "library/simd/Simd_Generic.h"

namespace {

const float R1 = 0.998307f;  // the one-step reciprocal square root of 1

// The remaining fields are zeroed, so normals and tangents start from nothing.
koDrawVert Vertex(const koVec3& p, float s = 0.0f, float t = 0.0f) {
    koDrawVert v = {};
    v.position = p;
    v.texCoord.Set(s, t);
    return v;
}

void ExpectVec(const koVec3& actual, const koVec3& expected, float epsilon = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, epsilon);
    EXPECT_NEAR(actual.y, expected.y, epsilon);
    EXPECT_NEAR(actual.z, expected.z, epsilon);
}

class SimdSurfaceTest : public ::testing::Test {
protected:
    koSIMD_Generic simd;
};

TEST_F(SimdSurfaceTest, PointCullsTakeOneSignBitPerTest) {
    const koPlane planes[6] = {koPlane(1, 0, 0, 0), koPlane(0, 1, 0, -1), koPlane(-1, 0, 0, 5),
                               koPlane(0, 0, 1, 2), koPlane(0, 0, -1, 0), koPlane(0, -1, 0, 0)};
    koDrawVert verts[2] = {Vertex(koVec3(0, 0, 0)), Vertex(koVec3(-0.5f, 3, 1))};

    uint8_t cull[2] = {0xAA, 0xAA};
    uint8_t totalOr = 0xFF;
    // With no vertices the combined mask is still reset, while the cull bytes keep their old
    // value.
    simd.TracePointCull(cull, totalOr, 0.0f, planes, verts, 0);
    EXPECT_EQ(totalOr, 0);
    EXPECT_EQ(cull[0], 0xAA);
    // Vertex 0 lies on plane 0 at +0: bit 0 set (not behind), bit 4 clear.
    simd.TracePointCull(cull, totalOr, 0.0f, planes, verts, 1);
    EXPECT_EQ(cull[0] & 0x11, 0x01);
    // The distances are 0, -1, 5 and 2. The low four bits mark planes the point is not behind (0,
    // 2 and 3, so 0x0D); the high four mark planes it is behind (plane 1, so 0x20).
    EXPECT_EQ(cull[0], 0x0D | 0x20);
    simd.TracePointCull(cull, totalOr, 1.0f, planes, verts, 2);
    // The low bits test distance plus radius, -0.5 + 1 = 0.5, and the high bits distance minus
    // radius, -0.5 - 1 = -1.5. Near a plane a vertex can therefore have both bits set.
    EXPECT_EQ(cull[1], 0x0F | 0x10);  // 0.5 behind plane 0, within the radius
    EXPECT_EQ(totalOr, cull[0] | cull[1]);

    // -0 counts as behind the decal plane.
    const koPlane negZero[6] = {koPlane(-1, -1, -1, -0.0f), koPlane(1, 0, 0, 0), koPlane(1, 0, 0, 1),
                                koPlane(1, 0, 0, 1),        koPlane(1, 0, 0, 1), koPlane(1, 0, 0, 1)};
    simd.DecalPointCull(cull, negZero, verts, 1);
    // Only bit 0 is clear: the sign bit decides, not a comparison with zero.
    EXPECT_EQ(cull[0], 0x3E);

    const koPlane overlay[2] = {koPlane(1, 0, 0, 0), koPlane(0, 1, 0, 0)};
    koDrawVert ov[2] = {Vertex(koVec3(0.5f, 1.25f, 0)), Vertex(koVec3(-0.5f, 0.5f, 0))};
    koVec2 st[2];
    simd.OverlayPointCull(cull, st, overlay, ov, 2);
    EXPECT_EQ(st[0].x, 0.5f);
    EXPECT_EQ(st[0].y, 1.25f);
    // The second coordinate, 1.25, lies above 1 and sets bit 3; for the other vertex the first
    // one, -0.5, lies below 0 and sets bit 0.
    EXPECT_EQ(cull[0], 0x08);
    EXPECT_EQ(cull[1], 0x01);
}

TEST_F(SimdSurfaceTest, TangentsOfOneTriangleFollowTheTextureMapping) {
    const int indexes[3] = {0, 1, 2};
    struct caseDef {
        float s1;
        koVec3 tangent0;
    };
    // Mirroring s must flip the first tangent and leave the second tangent and the normal as they
    // were.
    for (const caseDef& c : {caseDef{1.0f, koVec3(R1, 0, 0)}, caseDef{-1.0f, koVec3(-R1, 0, 0)}}) {
        koDrawVert verts[3] = {Vertex(koVec3(0, 0, 0), 0, 0), Vertex(koVec3(1, 0, 0), c.s1, 0),
                               Vertex(koVec3(0, 1, 0), 0, 1)};
        koPlane plane;
        simd.DeriveTangents(&plane, verts, 3, indexes, 3);
        // The normal is the second edge crossed with the first, (0, 1, 0) x (1, 0, 0), and so
        // points down z.
        ExpectVec(plane.Normal(), koVec3(0, 0, -R1));
        EXPECT_EQ(plane.d, 0.0f);
        for (const koDrawVert& v : verts) {
            ExpectVec(v.normal, koVec3(0, 0, -R1));
            ExpectVec(v.tangents[0], c.tangent0);
            ExpectVec(v.tangents[1], koVec3(0, R1, 0));
        }
        koPlane same;
        simd.DeriveTriPlanes(&same, verts, 3, indexes, 3);
        // Both routines must give exactly the same plane for the same triangle.
        EXPECT_EQ(same, plane);
    }
}

TEST_F(SimdSurfaceTest, SharedVerticesAccumulateUntilNormalized) {
    koDrawVert verts[5] = {Vertex(koVec3(0, 0, 0), 0, 0), Vertex(koVec3(1, 0, 0), 1, 0),
                           Vertex(koVec3(0, 1, 0), 0, 1), Vertex(koVec3(0, 0, 5), 0, 1),
                           Vertex(koVec3(9, 9, 9))};
    verts[4].normal.Set(7, 7, 7);
    // The triangles share vertices 0 and 1. The second one has the unscaled normal (0, -5, 0).
    const int indexes[6] = {0, 1, 2, 0, 3, 1};
    koPlane planes[2];
    simd.DeriveTangents(planes, verts, 5, indexes, 6);
    // The two unit normals are added and not normalised again, so the sum is about 1.41 long.
    ExpectVec(verts[0].normal, koVec3(0, -R1, -R1), 2e-3f);  // the estimate errs differently for 25
    EXPECT_EQ(verts[4].normal, koVec3(7, 7, 7));             // referenced by no triangle

    koDrawVert v = {};
    v.normal.Set(0, 0, 2);
    v.tangents[0].Set(1, 0, 0);
    v.tangents[1].Set(0, 3, 4);
    simd.NormalizeTangents(&v, 1);
    ExpectVec(v.normal, koVec3(0, 0, R1));
    ExpectVec(v.tangents[0], koVec3(R1, 0, 0));
    EXPECT_NEAR(v.tangents[1].y, R1, 2e-3f);
    // The part along the normal is removed first, but the normal has length R1, so 4 * (1 - R1 *
    // R1), about 0.0135, remains; scaling by about 1/3 leaves 0.0045.
    EXPECT_NEAR(v.tangents[1].z, 0.0f, 1e-2f);

    koDrawVert degenerate[3] = {Vertex(koVec3(1, 1, 1)), Vertex(koVec3(1, 1, 1)), Vertex(koVec3(1, 1, 1))};
    koPlane flat;
    simd.DeriveTriPlanes(&flat, degenerate, 3, indexes, 3);
    // Three equal points give edges of length zero. The scale factor must stay finite here, since
    // zero times infinity would be NaN.
    EXPECT_EQ(flat, koPlane(0, 0, 0, 0));
    simd.NormalizeTangents(degenerate, 1);
    EXPECT_EQ(degenerate[0].normal, koVec3(0, 0, 0));
}

TEST_F(SimdSurfaceTest, UnsmoothedTangentsUseTheDominantTriangle) {
    koDrawVert verts[3] = {Vertex(koVec3(0, 0, 0), 0, 0), Vertex(koVec3(2, 0, 0), 1, 0),
                           Vertex(koVec3(0, 2, 0), 0, 1)};
    // Each entry names the triangle's two other vertices and three scales, for first tangent,
    // second tangent and normal. The scales already hold the normalisation, so the results can be
    // compared exactly.
    const dominantTri_s tris[3] = {{1, 2, {0.5f, 1.0f, 0.25f}}, {2, 0, {1, 1, 1}}, {0, 1, {1, 1, 1}}};
    simd.DeriveUnsmoothedTangents(verts, tris, 1);
    EXPECT_EQ(verts[0].normal, koVec3(0, 0, -1));      // 0.25 * ((0,2,0) x (2,0,0))
    EXPECT_EQ(verts[0].tangents[0], koVec3(1, 0, 0));  // 0.5 * (1 * e1 - 0 * e2)
    EXPECT_EQ(verts[0].tangents[1], koVec3(0, 1, 0));  // t x n
    EXPECT_EQ(verts[1].normal, koVec3(0, 0, 0));       // only numVerts vertices are written
}

TEST_F(SimdSurfaceTest, LightVectorsAndSpecularCoordinatesOnlyForReferencedVertices) {
    koDrawVert verts[3] = {Vertex(koVec3(1, 0, 0)), Vertex(koVec3(0, 0, 0)), Vertex(koVec3(0, 0, 3))};
    for (koDrawVert& v : verts) {
        v.normal.Set(0, 0, 1);
        v.tangents[0].Set(1, 0, 0);
        v.tangents[1].Set(0, 1, 0);
    }
    // Vertex 1 is not referenced and vertex 2 appears twice, which must make no difference to its
    // result.
    const int indexes[3] = {2, 0, 2};
    koVec3 light[3] = {koVec3(9, 9, 9), koVec3(9, 9, 9), koVec3(9, 9, 9)};
    simd.CreateTextureSpaceLightVectors(light, koVec3(1, 2, 3), verts, 3, indexes, 3);
    // The light minus the vertex is (0, 2, 3), and the axes here are the coordinate axes, so it
    // comes through unchanged.
    EXPECT_EQ(light[0], koVec3(0, 2, 3));
    EXPECT_EQ(light[1], koVec3(9, 9, 9));
    EXPECT_EQ(light[2], koVec3(1, 2, 0));

    koVec4 spec[3];
    spec[1].Set(5, 5, 5, 5);
    simd.CreateSpecularTextureCoords(spec, koVec3(0, 0, 4), koVec3(0, 0, 7), verts, 3, indexes, 3);
    // The two scaled directions are added without normalising the sum, so z is near 2, not 1.
    EXPECT_NEAR(spec[2].z, 2.0f * R1, 1e-5f);  // L = (0,0,1), V = (0,0,4), both scaled to ~unit
    EXPECT_EQ(spec[2].w, 1.0f);
    EXPECT_EQ(spec[1].x, 5.0f);
}

TEST_F(SimdSurfaceTest, ShadowCachesAndIndexes) {
    koDrawVert verts[4] = {Vertex(koVec3(1, 1, 1)), Vertex(koVec3(2, 2, 2)), Vertex(koVec3(3, 3, 3)),
                           Vertex(koVec3(4, 4, 4))};
    // Only entries holding 0 ask for a cache position; -1 and 5 are skipped and kept.
    int remap[4] = {-1, 0, 5, 0};
    koVec4 cache[8];
    EXPECT_EQ(simd.CreateShadowCache(cache, remap, koVec3(1, 0, 0), verts, 4), 4);
    EXPECT_EQ(remap[0], -1);
    // Vertex 1 is the first one stored, so its position is again 0, the same value as the request.
    EXPECT_EQ(remap[1], 0);
    EXPECT_EQ(remap[2], 5);
    EXPECT_EQ(remap[3], 2);
    EXPECT_EQ(cache[0].w, 1.0f);
    // Each stored vertex takes two entries: the point with w = 1, then the point minus the light
    // with w = 0. Here x is 2 - 1 = 1.
    EXPECT_EQ(cache[1].x, 1.0f);
    EXPECT_EQ(cache[1].w, 0.0f);
    EXPECT_EQ(cache[2].x, 4.0f);
    EXPECT_EQ(cache[3].w, 0.0f);

    EXPECT_EQ(simd.CreateVertexProgramShadowCache(cache, verts, 4), 8);
    // This form copies each vertex twice without subtracting a light; the copies differ only in w.
    EXPECT_EQ(cache[7].x, 4.0f);
    EXPECT_EQ(cache[7].w, 0.0f);
    EXPECT_EQ(cache[6].w, 1.0f);
    // The result is twice the count even when the count is negative and no vertex is written.
    EXPECT_EQ(simd.CreateVertexProgramShadowCache(cache, verts, -2), -4);

    // Two triangles, 0 and 1, then the edge's vertices, 4 and 7. Vertex v has cache entries 2v and
    // 2v + 1, so the quad is made of 8, 9, 14 and 15.
    const silEdge_s edge = {0, 1, 4, 7};
    int out[6] = {};
    const uint8_t litFirst[2] = {1, 0};
    EXPECT_EQ(simd.ShadowVolume_CreateSilTriangles(out, litFirst, &edge, 1), 6);
    const int expectedSil[6] = {8, 15, 14, 8, 9, 15};
    EXPECT_EQ(std::memcmp(out, expectedSil, sizeof(out)), 0);
    const uint8_t bothLit[2] = {1, 1};
    // When both sides face the same way the edge is no silhouette and yields no indexes.
    EXPECT_EQ(simd.ShadowVolume_CreateSilTriangles(out, bothLit, &edge, 1), 0);

    const int indexes[6] = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(simd.ShadowVolume_CreateCapTriangles(out, litFirst, indexes, 6), 6);
    // Only the triangle with facing 0 is used. (2, 1, 3) gives the near cap reversed, 6 2 4, and
    // the far cap in the original order, 5 3 7.
    const int expectedCap[6] = {6, 2, 4, 5, 3, 7};
    EXPECT_EQ(std::memcmp(out, expectedCap, sizeof(out)), 0);

    const uint8_t counted[4] = {1, 0, 1, 1};
    EXPECT_EQ(simd.ShadowVolume_CountFacing(counted, 4), 3);
    uint8_t facing[3] = {0, 0, 1};
    const int cullIndexes[9] = {0, 1, 2, 1, 2, 3, 0, 2, 3};
    // A triangle whose three masks share a bit is marked as facing. For the first, 3 & 6 & 2 = 2
    // sets it; for the second, 6 & 2 & 1 = 0 leaves it. The third was set already and is counted
    // as it is.
    const uint8_t cull[4] = {0x03, 0x06, 0x02, 0x01};
    EXPECT_EQ(simd.ShadowVolume_CountFacingCull(facing, 3, cullIndexes, cull), 2);
    EXPECT_EQ(facing[0], 1);
    EXPECT_EQ(facing[1], 0);
    EXPECT_EQ(facing[2], 1);
}

}  // namespace
