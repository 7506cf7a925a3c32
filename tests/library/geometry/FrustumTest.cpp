/*
 * Tests a view frustum's culling, exact intersection, conversions and projection bounds. Most
 * fixed cases use one simple frustum along +x, where the half-width equals the depth, so expected
 * numbers can be worked out in the head. Random cases check the fast code against sampled points,
 * against a separating-axis test over the candidate directions, and, for boxes, against a
 * reference built from the public line operations. That last comparison is bit for bit, so even a
 * change in rounding or in the sign of a zero fails it. Counters make sure that the random samples
 * exercise both answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "library/geometry/Box.h"
#include "library/geometry/Frustum.h"
#include "library/geometry/Sphere.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "library/math/Random.h"
#include "library/math/Rotation.h"

namespace {

class FrustumTest : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite.
    static void SetUpTestSuite() { koMath::Init(); }
};

// The left and up values are half-widths at the far distance, so the side slopes are left / dFar
// and up / dFar. Changing the far distance alone would change the slopes too.
koFrustum MakeFrustum(const koVec3& origin, const koMat3& axis, float dNear, float dFar, float left,
                      float up) {
    koFrustum f;
    f.SetApex(origin);
    f.SetAxes(axis);
    f.SetDistances(dNear, dFar, left, up);
    return f;
}

// Looking down +x from the origin: near 1, far 10, 45 degrees each way.
koFrustum StandardFrustum() {
    return MakeFrustum(vec3_origin, mat3_identity, 1.0f, 10.0f, 10.0f, 10.0f);
}

koVec3 RandomVec(koRandom& random, float scale) {
    return koVec3(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat()) * scale;
}

koMat3 RandomAxis(koRandom& random) {
    koVec3 v = RandomVec(random, 1.0f);
    v.MakeUnit();
    const koRotation r(vec3_origin, v, random.NextFloat() * 360.0f);
    return r.ToMat3();
}

// Some frustums get a near distance of zero, which makes the near face collapse into the apex. The
// far plane stays 2 units beyond the near one, and side extents start at a fifth of the depth, so
// no frustum is close to flat.
koFrustum RandomFrustum(koRandom& random) {
    const float dNear = random.NextFloat() < 0.3f ? 0.0f : random.NextFloat() * 2.0f;
    const float dFar = dNear + 2.0f + random.NextFloat() * 10.0f;
    return MakeFrustum(RandomVec(random, 5.0f), RandomAxis(random), dNear, dFar,
                       dFar * (0.2f + random.NextFloat()), dFar * (0.2f + random.NextFloat()));
}

koBox RandomBox(koRandom& random) {
    return koBox(
        RandomVec(random, 8.0f),
        koVec3(0.1f + random.NextFloat() * 2, 0.1f + random.NextFloat() * 2, 0.1f + random.NextFloat() * 2),
        RandomAxis(random));
}

// A point of the frustum by its fractions: depth from near to far, lateral
// and vertical from -1 to 1 of the cross-section.
koVec3 FrustumPoint(const koFrustum& f, float depth, float lateral, float vertical) {
    const float x = f.nearDistance + depth * (f.farDistance - f.nearDistance);
    // The far half-widths shrink in proportion to depth. In the standard frustum a depth fraction
    // of 0.5 gives x = 1 + 0.5 x 9 = 5.5 and s = 0.55, so the half-width there is 5.5.
    const float s = x * f.invFarDistance;
    return f.origin + f.axis[0] * x + f.axis[1] * (lateral * f.leftExtent * s) +
           f.axis[2] * (vertical * f.upExtent * s);
}

koVec3 BoxPoint(const koBox& b, float u, float v, float w) {
    // Fractions from -1 to 1 along the box's own axes stay inside it, with the corners at the ends
    // of the ranges.
    return b.center + b.axis[0] * (u * b.extents[0]) + b.axis[1] * (v * b.extents[1]) +
           b.axis[2] * (w * b.extents[2]);
}

// Brute-force separating-axis test of two convex point sets over candidate
// axes; the margin is the largest gap found (positive when separated).
float SeparationMargin(const koVec3* a, int na, const koVec3* b, int nb, const koVec3* axes, int numAxes) {
    // Starting from minus infinity, the margin stays there if no axis is usable, which reads as
    // not separated.
    float margin = -koMath::INFINITY;
    for (int k = 0; k < numAxes; k++) {
        koVec3 dir = axes[k];
        // Cross products of nearly parallel edges have almost no length, and scaling them up would
        // turn rounding noise into a direction.
        if (dir.MakeUnit() < 1e-4f) {
            continue;
        }
        float amin = koMath::INFINITY, amax = -koMath::INFINITY, bmin = koMath::INFINITY,
              bmax = -koMath::INFINITY;
        for (int i = 0; i < na; i++) {
            amin = std::fmin(amin, a[i] * dir);
            amax = std::fmax(amax, a[i] * dir);
        }
        for (int i = 0; i < nb; i++) {
            bmin = std::fmin(bmin, b[i] * dir);
            bmax = std::fmax(bmax, b[i] * dir);
        }
        // Of the two differences one at most is positive. Ranges 0 to 2 and 1 to 4 give max(1 - 2,
        // 0 - 4) = -1, an overlap of 1; the largest value over the axes is kept, since one
        // separating axis is enough.
        margin = std::fmax(margin, std::fmax(bmin - amax, amin - bmax));
    }
    return margin;
}

// Face normals and edge directions of a frustum.
int FrustumDirections(const koFrustum& f, koVec3* faces, koVec3* edges) {
    koPlane planes[6];
    f.ToPlanes(planes);
    for (int i = 0; i < 6; i++) {
        faces[i] = planes[i].Normal();
    }
    koVec3 p[8];
    f.ToPoints(p);
    for (int i = 0; i < 4; i++) {
        // The slanted edges are taken from the apex to the far corners. The near corners would not
        // do, because they coincide with the apex when the near distance is zero.
        edges[i] = p[4 + i] - f.origin;
    }
    // The remaining eight edges run along the left and up axes, so the twelve edges of a frustum
    // have six directions.
    edges[4] = f.axis[1];
    edges[5] = f.axis[2];
    return 6;
}

float FrustumBoxMargin(const koFrustum& f, const koBox& b) {
    koVec3 fp[8], bp[8];
    f.ToPoints(fp);
    b.ToPoints(bp);
    koVec3 faces[6], edges[6];
    FrustumDirections(f, faces, edges);
    // Six frustum faces, three box faces, and the cross products of six frustum edges with three
    // box edges, which makes 27 candidate axes.
    koVec3 axes[6 + 3 + 18];
    int n = 0;
    for (int i = 0; i < 6; i++) {
        axes[n++] = faces[i];
    }
    for (int j = 0; j < 3; j++) {
        axes[n++] = b.axis[j];
        for (int i = 0; i < 6; i++) {
            axes[n++] = edges[i].Cross(b.axis[j]);
        }
    }
    return SeparationMargin(fp, 8, bp, 8, axes, n);
}

float FrustumFrustumMargin(const koFrustum& f1, const koFrustum& f2) {
    koVec3 p1[8], p2[8];
    f1.ToPoints(p1);
    f2.ToPoints(p2);
    koVec3 faces1[6], edges1[6], faces2[6], edges2[6];
    FrustumDirections(f1, faces1, edges1);
    FrustumDirections(f2, faces2, edges2);
    // Two sets of six face normals and 6 x 6 edge pairs make 48 candidate axes. Opposite faces
    // repeat a direction, which costs time but does not change the margin.
    koVec3 axes[12 + 36];
    int n = 0;
    for (int i = 0; i < 6; i++) {
        axes[n++] = faces1[i];
        axes[n++] = faces2[i];
        for (int j = 0; j < 6; j++) {
            axes[n++] = edges1[i].Cross(edges2[j]);
        }
    }
    return SeparationMargin(p1, 8, p2, 8, axes, n);
}

//===========================================================================
// Culling
//===========================================================================

TEST_F(FrustumTest, PointCulling) {
    const koFrustum f = StandardFrustum();
    struct Case {
        // At x = 5 the cross-section reaches 5 to each side, so 5.01 is just outside. Points on a
        // plane count as inside, as the first two rows show.
        koVec3 p;
        bool culled;
    } cases[] = {
        {{10, 0, 0}, false},     // on the far plane
        {{10, 10, 10}, false},   // far corner
        {{11, 0, 0}, true},      // beyond far on the axis
        {{0.5f, 0, 0}, true},    // before near
        {{5, 5.01f, 0}, true},   // left of the left plane
        {{5, 0, -5.01f}, true},  // below the down plane
        {{5, -4.9f, 4.9f}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.CullPoint(c.p), c.culled) << c.p.ToString();
        EXPECT_EQ(f.ContainsPoint(c.p), !c.culled);
    }
    // The apex of a frustum without a near plane is contained.
    const koFrustum noNear = MakeFrustum(vec3_origin, mat3_identity, 0.0f, 10.0f, 5.0f, 5.0f);
    EXPECT_FALSE(noNear.CullPoint(vec3_origin));
}

TEST_F(FrustumTest, CullingNeverRejectsAVolumeWithAPointInside) {
    koRandom random(1);
    int inside = 0;
    int culledCount = 0;
    for (int n = 0; n < 3000; n++) {
        const koFrustum f = RandomFrustum(random);
        const koBox box = RandomBox(random);
        koBounds bounds;
        bounds.FromTransformedBounds(koBounds(-box.extents, box.extents), box.center, mat3_identity);
        // Half the length of the extents keeps the sphere smaller than the one that encloses the
        // box.
        const koSphere sphere(box.center, box.extents.Length() * 0.5f);

        // The check goes one way: a sample inside the frustum proves that the volumes meet, so
        // culling it would be wrong. Finding no such sample proves nothing, and then no answer is
        // checked.
        bool boxHit = false, boundsHit = false, sphereHit = false;
        for (int s = 0; s < 64; s++) {
            const float u = random.NextSignedFloat(), v = random.NextSignedFloat(),
                        w = random.NextSignedFloat();
            boxHit |= f.ContainsPoint(BoxPoint(box, u, v, w));
            // These bounds have the box's centre and extents but not its rotation, so they need
            // sample points of their own.
            const koVec3 half = bounds[1] - bounds.Center();
            boundsHit |= f.ContainsPoint(bounds.Center() + koVec3(u * half.x, v * half.y, w * half.z));
            koVec3 d = RandomVec(random, 1.0f);
            d.MakeUnit();
            sphereHit |= f.ContainsPoint(sphere.origin + d * (sphere.radius * random.NextFloat()));
        }
        // Corners too: a culled volume has none inside.
        koVec3 corners[8];
        box.ToPoints(corners);
        for (const koVec3& c : corners) {
            boxHit |= f.ContainsPoint(c);
        }
        const bool boxCulled = f.CullBox(box);
        if (boxHit) {
            inside++;
            EXPECT_FALSE(boxCulled) << n;
            // The exact test is held to the same proof as the cull: a shared point means an
            // intersection.
            EXPECT_TRUE(f.IntersectsBox(box)) << n;
        }
        culledCount += boxCulled ? 1 : 0;
        if (boundsHit) {
            EXPECT_FALSE(f.CullBounds(bounds)) << n;
            EXPECT_TRUE(f.IntersectsBounds(bounds)) << n;
        }
        if (sphereHit) {
            EXPECT_FALSE(f.CullSphere(sphere)) << n;
            EXPECT_TRUE(f.IntersectsSphere(sphere)) << n;
        }

        const koFrustum other = RandomFrustum(random);
        bool frustumHit = false;
        for (int s = 0; s < 64; s++) {
            frustumHit |= f.ContainsPoint(
                FrustumPoint(other, random.NextFloat(), random.NextSignedFloat(), random.NextSignedFloat()));
        }
        if (frustumHit) {
            EXPECT_FALSE(f.CullFrustum(other)) << n;
            EXPECT_TRUE(f.IntersectsFrustum(other)) << n;
        }
    }
    // The sample exercises both answers.
    EXPECT_GT(inside, 200);
    // Without enough culled boxes, a cull that accepts everything could pass this test.
    EXPECT_GT(culledCount, 300);
}

TEST_F(FrustumTest, IntersectionAgreesWithSeparatingAxes) {
    koRandom random(2);
    int compared = 0;
    int hits = 0;
    for (int n = 0; n < 3000; n++) {
        const koFrustum f = RandomFrustum(random);
        const koBox box = RandomBox(random);
        const float margin = FrustumBoxMargin(f, box);
        // Pairs whose gap or overlap is below this margin are not compared, since rounding may
        // settle them differently in the two methods.
        if (std::fabs(margin) > 1e-2f) {
            compared++;
            hits += margin < 0.0f;
            EXPECT_EQ(f.IntersectsBox(box), margin < 0.0f) << n << " margin " << margin;
            // The same box without its rotation covers the same space as the koBounds passed
            // below, so one margin function serves both tests.
            const koBox aligned(box.center, box.extents, mat3_identity);
            const float alignedMargin = FrustumBoxMargin(f, aligned);
            if (std::fabs(alignedMargin) > 1e-2f) {
                EXPECT_EQ(f.IntersectsBounds(koBounds(box.center - box.extents, box.center + box.extents)),
                          alignedMargin < 0.0f)
                    << n;
            }
        }
        const koFrustum other = RandomFrustum(random);
        const float fm = FrustumFrustumMargin(f, other);
        if (std::fabs(fm) > 1e-2f) {
            EXPECT_EQ(f.IntersectsFrustum(other), fm < 0.0f) << n << " margin " << fm;
            // Swapping the two frustums must not change the answer, although each takes a
            // different part in the calculation.
            EXPECT_EQ(other.IntersectsFrustum(f), fm < 0.0f) << n;
        }
    }
    EXPECT_GT(compared, 2000);
    EXPECT_GT(hits, 300);
}

TEST_F(FrustumTest, SphereCullAndIntersection) {
    const koFrustum f = StandardFrustum();
    EXPECT_FALSE(f.CullSphere(koSphere(koVec3(5.5f, 0, 0), 0.5f)));
    // Just outside the left plane by more than the radius.
    EXPECT_TRUE(f.CullSphere(koSphere(koVec3(5, 7, 0), 0.5f)));
    // The left plane is y = x here, so this centre lies 0.5 / sqrt(2), about 0.35, outside it,
    // less than the radius. In the case before, the distance is 2 / sqrt(2), about 1.41, against a
    // radius of 0.5.
    EXPECT_FALSE(f.CullSphere(koSphere(koVec3(5, 5.5f, 0), 1.0f)));

    // Near a far corner: culled by no single plane, yet apart from the frustum.
    const koVec3 corner(10, 10, 10);
    koVec3 out(1, 1, 1);
    out.MakeUnit();
    const koSphere nearCorner(corner + out * 1.5f, 1.0f);
    EXPECT_FALSE(f.CullSphere(nearCorner));
    // The centre is 1.5 from the corner, its nearest frustum point, so a radius of 1 does not
    // reach. Yet it is just 1.5 / sqrt(3), about 0.87, beyond the far plane, which is why the
    // plane-by-plane cull keeps it.
    EXPECT_FALSE(f.IntersectsSphere(nearCorner));
    EXPECT_TRUE(f.IntersectsSphere(koSphere(corner + out * 0.9f, 1.0f)));
    EXPECT_TRUE(f.IntersectsSphere(koSphere(koVec3(5, 0, 0), 0.1f)));
}

TEST_F(FrustumTest, LocalWindingCullBits) {
    const koFrustum f = StandardFrustum();
    int bits[3];
    // A winding without points counts as culled, and the null pointer is allowed with a count of
    // zero.
    EXPECT_TRUE(f.CullLocalWinding(nullptr, 0, bits));

    const koVec3 points[3] = {koVec3(5, 6, 6), koVec3(5, -6, -6), koVec3(0.5f, 0, 0)};
    f.CullLocalWinding(points, 3, bits);
    // The first point is beyond the left and up planes, the second beyond the right and down
    // planes, because at x = 5 the sides are at 5. Before near is 0x01 and beyond far is 0x02.
    EXPECT_EQ(bits[0], 0x04 | 0x10);
    EXPECT_EQ(bits[1], 0x08 | 0x20);
    EXPECT_EQ(bits[2], 0x01);
    const koVec3 beyond(20, 0, 0);
    EXPECT_TRUE(f.CullLocalWinding(&beyond, 1, bits));
    EXPECT_EQ(bits[0], 0x02);
    const koVec3 in(5, 0, 0);
    EXPECT_FALSE(f.CullLocalWinding(&in, 1, bits));
    EXPECT_EQ(bits[0], 0);
}

TEST_F(FrustumTest, LineAndRayIntersection) {
    const koFrustum f = StandardFrustum();
    EXPECT_TRUE(f.LocalLineIntersection(koVec3(3, 0, 0), koVec3(4, 0, 0)));  // wholly inside
    EXPECT_TRUE(f.LocalLineIntersection(koVec3(0, 0, 0), koVec3(4, 0, 0)));  // through the near rectangle
    EXPECT_FALSE(f.LocalLineIntersection(koVec3(3, 20, 0), koVec3(4, 20, 0)));
    // This segment has both ends outside, on opposite sides, so testing the end points would not
    // find the hit.
    EXPECT_TRUE(f.LineIntersection(koVec3(5, -20, 0), koVec3(5, 20, 0)));

    float s1, s2;
    EXPECT_TRUE(f.LocalRayIntersection(koVec3(5, 0, 0), koVec3(1, 0, 0), s1, s2));
    EXPECT_FALSE(f.RayIntersection(koVec3(5, 20, 0), koVec3(1, 0, 0), s1, s2));
    // A miss sets an inverted range, so code that takes the first scale as smaller than the second
    // sees it as empty. The sphere's ray test leaves its outputs untouched instead.
    EXPECT_EQ(s1, koMath::INFINITY);
    EXPECT_EQ(s2, -koMath::INFINITY);
    EXPECT_TRUE(f.RayIntersection(koVec3(-5, 0, 0), koVec3(1, 0, 0), s1, s2));
    // From x = -5 the near plane at 1 is 6 away and the far plane at 10 is 15 away.
    EXPECT_NEAR(s1, 6.0f, 1e-4f);
    EXPECT_NEAR(s2, 15.0f, 1e-4f);
}

TEST_F(FrustumTest, ConstructionAndConversions) {
    koFrustum f = StandardFrustum();

    koVec3 points[8], clipped[8], index[8], corners[4];
    f.ToPoints(points);
    // Near corners have indices 0 to 3 and far corners 4 to 7, starting at left and up. Index 6 is
    // diagonally opposite index 4 on the far face.
    EXPECT_EQ(points[0], koVec3(1, 1, 1));
    EXPECT_EQ(points[6], koVec3(10, -10, -10));
    const float ones[4] = {1, 1, 1, 1};
    const float zeros[4] = {0, 0, 0, 0};
    // There is one fraction for each line from the apex to a far corner. Ones give the full
    // corners, and zeros pull the far corners back to the apex.
    f.ToClippedPoints(ones, clipped);
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(clipped[i].Compare(points[i], 1e-5f)) << i;
    }
    f.ToClippedPoints(zeros, clipped);
    EXPECT_EQ(clipped[5], f.origin);

    f.ToIndexPointsAndCornerVecs(index, corners);
    // These indices are made of bits, unlike those of ToPoints: 1 for up, 2 for left and 4 for
    // far. Index 5 is far and up but not left, which gives (10, -10, 10). The corner vectors use
    // the two lower bits, so corner 2 is left and down.
    EXPECT_EQ(index[0], koVec3(1, -1, -1));
    EXPECT_EQ(index[3], koVec3(1, 1, 1));
    EXPECT_EQ(index[5], koVec3(10, -10, 10));
    EXPECT_EQ(corners[2], koVec3(10, 10, -10));

    // Side plane normals point inwards, near and far outwards.
    koPlane planes[6];
    f.ToPlanes(planes);
    // A point before the near plane is on its positive side, so a test for being inside has to
    // treat the first two planes with the opposite sign to the other four.
    EXPECT_GT(planes[0].SignedDistance(koVec3(0.5f, 0, 0)), 0.0f);
    EXPECT_GT(planes[1].SignedDistance(koVec3(11, 0, 0)), 0.0f);
    for (int i = 2; i < 6; i++) {
        EXPECT_GT(planes[i].SignedDistance(koVec3(5, 0, 0)), 0.0f) << i;
    }

    // Constraining to something before the near plane leaves one unit of depth.
    EXPECT_FALSE(f.ConstrainToBounds(koBounds(koVec3(-5, -1, -1), koVec3(0.5f, 1, 1))));
    // The bounds end at x = 0.5, before the near plane at 1, so the far distance becomes 1 + 1 =
    // 2. The extents shrink with it, 10 x 2 / 10 = 2, which keeps the side slopes, and the stored
    // inverse has to follow.
    EXPECT_FLOAT_EQ(f.farDistance, 2.0f);
    EXPECT_FLOAT_EQ(f.leftExtent, 2.0f);
    EXPECT_FLOAT_EQ(f.invFarDistance, 0.5f);
    f = StandardFrustum();
    EXPECT_TRUE(f.ConstrainToSphere(koSphere(koVec3(3, 0, 0), 1.0f)));
    // The sphere reaches to x = 3 + 1, and the true result says that this lies beyond the near
    // plane.
    EXPECT_FLOAT_EQ(f.farDistance, 4.0f);
    f = StandardFrustum();
    EXPECT_FALSE(f.ConstrainToFrustum(
        MakeFrustum(koVec3(-10, 0, 0), koMat3(-1, 0, 0, 0, -1, 0, 0, 0, 1), 0.0f, 5.0f, 1.0f, 1.0f)));
    // The other frustum points away and covers x from -15 to -10, so the fallback of one unit of
    // depth applies again.
    EXPECT_FLOAT_EQ(f.farDistance, 2.0f);

    // Index points of a frustum without a near plane start at the apex.
    const koFrustum noNear = MakeFrustum(koVec3(1, 2, 3), mat3_identity, 0.0f, 10.0f, 5.0f, 5.0f);
    noNear.ToIndexPoints(index);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(index[i], koVec3(1, 2, 3));
    }
}

TEST_F(FrustumTest, FromProjection) {
    koFrustum f;
    // A sphere: 11 is not more than radius + 1.
    EXPECT_FALSE(f.FromProjection(koSphere(koVec3(11, 0, 0), 10.0f), vec3_origin, 100.0f));
    // A failed projection leaves a frustum without depth, even if the object held a usable one
    // before.
    EXPECT_FALSE(f.HasDepth());
    ASSERT_TRUE(f.FromProjection(koSphere(koVec3(20, 0, 0), 10.0f), vec3_origin, 100.0f));
    EXPECT_NEAR(f.nearDistance, 10.0f, 1e-4f);
    // The side planes touch the sphere, so their slope is r / sqrt(d * d - r * r) = 10 /
    // sqrt(300), and at depth 100 the extent is about 57.7.
    EXPECT_NEAR(f.leftExtent, 100.0f * 10.0f / std::sqrt(300.0f), 1e-2f);
    EXPECT_EQ(f.leftExtent, f.upExtent);

    // A box too close or centred on the origin fails.
    EXPECT_FALSE(f.FromProjection(koBox(vec3_origin, koVec3(1, 1, 1), mat3_identity), vec3_origin, 100.0f));
    EXPECT_FALSE(
        f.FromProjection(koBox(koVec3(1.5f, 0, 0), koVec3(1, 1, 1), mat3_identity), vec3_origin, 100.0f));
    EXPECT_FALSE(f.HasDepth());

    // The projected frustum encloses every box it was made from.
    koRandom random(4);
    for (int n = 0; n < 200; n++) {
        const koBox box = RandomBox(random);
        const koVec3 eye = RandomVec(random, 20.0f);
        // Eyes inside the box or too near to it have no projection and are skipped.
        if (!f.FromProjection(box, eye, 100.0f)) {
            continue;
        }
        koFrustum grown = f;
        // Distance and extents both grow tenfold, so the slopes stay the same and the far plane
        // moves out of the way. The factors 0.999 and 1.001 give corners on the near and side
        // planes room for rounding.
        grown.SetDistances(f.nearDistance * 0.999f, 1000.0f, f.leftExtent * 10.0f * 1.001f,
                           f.upExtent * 10.0f * 1.001f);
        koVec3 corners[8];
        box.ToPoints(corners);
        for (const koVec3& c : corners) {
            EXPECT_TRUE(grown.ContainsPoint(c)) << n;
        }
    }
}

TEST_F(FrustumTest, PlaneSideAndDistance) {
    const koFrustum f = StandardFrustum();
    // The frustum covers x from 1 to 10, so a plane at x = 5 cuts it.
    EXPECT_EQ(f.PlaneSide(koPlane(1, 0, 0, -5), 0.0f), PS_CROSS);
    // The nearest corner exactly on the plane is not in front.
    EXPECT_EQ(f.PlaneSide(koPlane(1, 0, 0, -1), 0.0f), PS_CROSS);
    // The plane at x = 0.5 has the nearest corner 0.5 in front, so with zero epsilon the whole
    // frustum is in front.
    EXPECT_EQ(f.PlaneSide(koPlane(1, 0, 0, -0.5f), 0.0f), PS_FRONT);
    // With a positive epsilon the back test compares with epsilon itself.
    EXPECT_EQ(f.PlaneSide(koPlane(1, 0, 0, -9.5f), 1.0f), PS_BACK);
    // The plane lies at x = -9, and the nearest part of the frustum at x = 1 is 10 away from it.
    EXPECT_FLOAT_EQ(f.PlaneDistance(koPlane(1, 0, 0, 9)), 10.0f);
    EXPECT_FLOAT_EQ(f.PlaneDistance(koPlane(1, 0, 0, -5)), 0.0f);

    koBounds b;
    f.AxisProjection(mat3_identity, b);
    EXPECT_EQ(b[0], koVec3(1, -10, -10));
    EXPECT_EQ(b[1], koVec3(10, 10, 10));
}

TEST_F(FrustumTest, WindingTests) {
    const koFrustum f = StandardFrustum();
    koWinding w;
    w.AppendPoint(koVec3(5, -1, -1));
    w.AppendPoint(koVec3(5, -1, 1));
    w.AppendPoint(koVec3(5, 1, 1));
    w.AppendPoint(koVec3(5, 1, -1));
    EXPECT_FALSE(f.CullWinding(w));
    EXPECT_TRUE(f.IntersectsWinding(w));

    // A polygon larger than the cross-section, met only by the frustum's edges.
    koWinding big;
    big.AppendPoint(koVec3(5, -50, -50));
    big.AppendPoint(koVec3(5, -50, 50));
    big.AppendPoint(koVec3(5, 50, 50));
    big.AppendPoint(koVec3(5, 50, -50));
    EXPECT_FALSE(f.CullWinding(big));
    // No corner or edge of this polygon touches the frustum, whose cross-section at x = 5 is 5 to
    // each side, so testing the polygon's edges alone would report a miss.
    EXPECT_TRUE(f.IntersectsWinding(big));

    koWinding away;
    away.AppendPoint(koVec3(5, 20, -1));
    away.AppendPoint(koVec3(5, 20, 1));
    away.AppendPoint(koVec3(5, 22, 1));
    EXPECT_TRUE(f.CullWinding(away));
    EXPECT_FALSE(f.IntersectsWinding(away));
    // An empty winding intersects nothing, and it has no projection either.
    EXPECT_FALSE(f.IntersectsWinding(koWinding()));

    koBounds projection;
    EXPECT_FALSE(f.ProjectionBounds(koWinding(), projection));
    EXPECT_TRUE(projection.IsCleared());
    ASSERT_TRUE(f.ProjectionBounds(big, projection));
    // Projection bounds hold the depth in x and the lateral and vertical positions in y and z as
    // fractions of the half-width at that depth. The large polygon fills the cross-section, hence
    // -1 to 1.
    EXPECT_NEAR(projection[0].x, 5.0f, 1e-4f);
    EXPECT_NEAR(projection[1].x, 5.0f, 1e-4f);
    EXPECT_NEAR(projection[0].y, -1.0f, 1e-5f);
    EXPECT_NEAR(projection[1].z, 1.0f, 1e-5f);
    ASSERT_TRUE(f.ProjectionBounds(w, projection));
    // One unit sideways at depth 5, where the half-width is 5, gives 1 / 5 = 0.2.
    EXPECT_NEAR(projection[0].y, -0.2f, 1e-5f);
    EXPECT_NEAR(projection[1].y, 0.2f, 1e-5f);
}

//===========================================================================
// Projection bounds
//===========================================================================

TEST_F(FrustumTest, LineProjectionEdgeCases) {
    const koFrustum f = StandardFrustum();
    koBounds b;
    int sb, eb;
    b.SetEmpty();
    f.AddLocalLineToProjectionBoundsSetCull(koVec3(-10, 0, 0), koVec3(-5, 0, 0), sb, eb, b);
    // Points behind the apex are outside the four side planes, so the bits add up to 1 + 2 + 4 +
    // 8. The minimum depth drops to 0 while the maximum stays cleared, so the range remains
    // inverted; the bit-exact box test depends on such leftovers.
    EXPECT_EQ(sb, 15);
    EXPECT_EQ(eb, 15);
    EXPECT_EQ(b[0].x, 0.0f);
    EXPECT_EQ(b[1].x, -koMath::INFINITY);

    b.SetEmpty();
    f.AddLocalLineToProjectionBoundsSetCull(koVec3(10, 0, 0), koVec3(20, 0, 0), sb, eb, b);
    EXPECT_EQ(sb, 0);
    EXPECT_EQ(eb, 0);
    // The side planes alone limit the line. It runs on to depth 20 although the far plane is at
    // 10.
    EXPECT_EQ(b[0], koVec3(10, 0, 0));
    EXPECT_EQ(b[1], koVec3(20, 0, 0));

    // Crossing the left plane exactly at a far corner of its face.
    b.SetEmpty();
    f.AddLocalLineToProjectionBoundsSetCull(koVec3(10, 0, 10), koVec3(10, 20, 10), sb, eb, b);
    // The crossing is at (10, 10, 10), on the very edge where the left and up planes meet. The
    // test on the face's limits must include that edge, or the point would be lost.
    EXPECT_EQ(b[1].y, 1.0f);
    EXPECT_EQ(b[1].z, 1.0f);

    // A start exactly on a side plane adds no crossing for it.
    b.SetEmpty();
    f.AddLocalLineToProjectionBoundsUseCull(koVec3(5, 5, 0), koVec3(5, 8, 0), 0, 1, b);
    // The bits 0 and 1 say that the start is inside and the end is beyond the left plane. End
    // points are not added here, which is left to the call that sets the bits, so that call must
    // come first for both points.
    EXPECT_TRUE(b.IsCleared());

    float minF, maxF;
    const koBounds unit(koVec3(-1, -1, -1), koVec3(1, 1, 1));
    f.BoundsRayIntersection(unit, koVec3(-3, 5, 0), koVec3(1, 0, 0), minF, maxF);
    // The ray stays at y = 5, past the box, and the inverted range stands for a miss.
    EXPECT_EQ(minF, koMath::INFINITY);
    EXPECT_EQ(maxF, -koMath::INFINITY);
    f.BoundsRayIntersection(unit, koVec3(-3, 0, 0), koVec3(1, 0, 0), minF, maxF);
    // From x = -3 the faces at -1 and 1 are 2 and 4 away.
    EXPECT_FLOAT_EQ(minF, 2.0f);
    EXPECT_FLOAT_EQ(maxF, 4.0f);
}

TEST_F(FrustumTest, ProjectionBoundsWorkedCases) {
    const koFrustum f = StandardFrustum();
    koBounds p;

    // The apex in (or on) the box: the whole cross-section.
    ASSERT_TRUE(f.ProjectionBounds(koBox(koVec3(1, 0, 0), koVec3(1, 1, 1), mat3_identity), p));
    // The box spans x from 0 to 2 and has the apex on its face. Every direction then starts in the
    // box, so the side range is full and just the depth comes from the box.
    EXPECT_EQ(p[0], koVec3(0, -1, -1));
    EXPECT_EQ(p[1], koVec3(2, 1, 1));

    // Beyond the right side plane.
    EXPECT_FALSE(f.ProjectionBounds(koBox(koVec3(5, -20, 0), koVec3(1, 1, 1), mat3_identity), p));

    // Inside the side planes: exactly the corners' projections.
    ASSERT_TRUE(f.ProjectionBounds(koBounds(koVec3(4, -1, -2), koVec3(5, 1, 2)), p));
    EXPECT_FLOAT_EQ(p[0].x, 4.0f);
    EXPECT_FLOAT_EQ(p[1].x, 5.0f);
    // The nearer face gives the wider projection: 1 / 4 = 0.25 sideways and -2 / 4 = -0.5
    // vertically, against 0.2 and -0.4 at depth 5.
    EXPECT_FLOAT_EQ(p[1].y, 0.25f);
    EXPECT_FLOAT_EQ(p[0].z, -0.5f);

    // Spheres: all or nothing.
    ASSERT_TRUE(f.ProjectionBounds(koSphere(koVec3(3, 0, 0), 1.0f), p));
    // A visible sphere is not fitted tightly. It gets the whole cross-section from depth 0 to the
    // far distance.
    EXPECT_EQ(p[0], koVec3(0, -1, -1));
    EXPECT_EQ(p[1], koVec3(10, 1, 1));
    EXPECT_FALSE(f.ProjectionBounds(koSphere(koVec3(-30, 0, 0), 1.0f), p));

    // A polygon with one point inside projects to that point.
    koWinding w;
    w.AppendPoint(koVec3(5, 1, 2));
    w.AppendPoint(koVec3(5, 1, 2));
    w.AppendPoint(koVec3(5, 1, 2));
    ASSERT_TRUE(f.ProjectionBounds(w, p));
    // The point (5, 1, 2) projects to 1 / 5 and 2 / 5, and the repeated points add nothing to the
    // range.
    EXPECT_TRUE(p[0].Compare(koVec3(5, 0.2f, 0.4f), 1e-6f));
    EXPECT_TRUE(p[1].Compare(koVec3(5, 0.2f, 0.4f), 1e-6f));
}

// Projection of a frustum-space point inside the side planes.
koVec3 Project(const koFrustum& f, const koVec3& world) {
    // Divides by the depth, so callers first check InsideSidePlanes, which demands a depth above
    // 0.01. In the standard frustum (5, 1, 2) gives y = 1 x 10 / (10 x 5) = 0.2.
    const koVec3 l = f.ToLocal(world);
    return koVec3(l.x, l.y * f.farDistance / (f.leftExtent * l.x), l.z * f.farDistance / (f.upExtent * l.x));
}

bool InsideSidePlanes(const koFrustum& f, const koVec3& world) {
    // The near and far planes are left out on purpose of the comparison: projection bounds cover
    // depths outside them as well.
    const koVec3 l = f.ToLocal(world);
    return l.x > 0.01f && std::fabs(l.y) <= l.x * f.leftExtent * f.invFarDistance &&
           std::fabs(l.z) <= l.x * f.upExtent * f.invFarDistance;
}

bool Holds(const koBounds& b, const koVec3& p, float eps) {
    for (int i = 0; i < 3; i++) {
        // The tolerance grows with the value, since depths can be much larger than the side
        // fractions. With eps = 1e-3 a depth of 9 is allowed 0.01, and a fraction of 1 is allowed
        // 0.002.
        const float tol = eps * (1.0f + std::fabs(p[i]));
        if (p[i] < b[0][i] - tol || p[i] > b[1][i] + tol) {
            return false;
        }
    }
    return true;
}

TEST_F(FrustumTest, ProjectionBoundsHoldEverySampledProjection) {
    koRandom random(6);
    int sampled = 0;
    for (int n = 0; n < 1500; n++) {
        const koFrustum f = RandomFrustum(random);
        const koBox box = RandomBox(random);
        const koFrustum other = RandomFrustum(random);
        koBounds boxProjection, frustumProjection, clippedProjection;
        const bool boxVisible = f.ProjectionBounds(box, boxProjection);
        const bool frustumVisible = f.ProjectionBounds(other, frustumProjection);
        // The result is not kept, because the bounds are judged by points known to lie in both the
        // box and the other frustum.
        f.ClippedProjectionBounds(other, box, clippedProjection);

        for (int s = 0; s < 200; s++) {
            const koVec3 bp =
                BoxPoint(box, random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat());
            if (InsideSidePlanes(f, bp)) {
                sampled++;
                const koVec3 p = Project(f, bp);
                // A sampled point inside the side planes proves that the box is visible, so a
                // false result here is an error and the bounds would not be worth checking.
                ASSERT_TRUE(boxVisible) << n;
                EXPECT_TRUE(Holds(boxProjection, p, 1e-3f)) << n << " " << p.ToString(4);
                if (other.ContainsPoint(bp)) {
                    EXPECT_TRUE(Holds(clippedProjection, p, 1e-3f)) << n << " " << p.ToString(4);
                }
            }
            const koVec3 fp =
                FrustumPoint(other, random.NextFloat(), random.NextSignedFloat(), random.NextSignedFloat());
            if (InsideSidePlanes(f, fp)) {
                ASSERT_TRUE(frustumVisible) << n;
                EXPECT_TRUE(Holds(frustumProjection, Project(f, fp), 1e-3f)) << n;
            }
        }
    }
    // Makes sure that enough samples fell inside the side planes for the containment checks to
    // mean something.
    EXPECT_GT(sampled, 10000);
}

TEST_F(FrustumTest, ClippedProjectionPieces) {
    const koFrustum f = StandardFrustum();

    // Four far corners inside a box: fractions beyond 1, the near face bit.
    float fractions[4];
    int faces[4];
    f.ClipFrustumToBox(koBox(koVec3(10, 0, 0), koVec3(5, 20, 20), mat3_identity), fractions, faces);
    for (int i = 0; i < 4; i++) {
        // The line to the corner (10, 10, 10) leaves the box at x = 15, before it reaches 20
        // sideways, so the fraction is 15 / 10. Values above 1 mean that the far corner itself is
        // inside the box.
        EXPECT_FLOAT_EQ(fractions[i], 1.5f);
        EXPECT_EQ(faces[i], 2);
    }
    // An exit value below one unit beyond the near plane is raised to it.
    f.ClipFrustumToBox(koBox(koVec3(-10, 0, 0), koVec3(5, 20, 20), mat3_identity), fractions, faces);
    // The box ends at x = -5, behind the apex. The exit depth is raised to 1 + 1 = 2, and 2 / 10
    // gives 0.2.
    EXPECT_FLOAT_EQ(fractions[0], 0.2f);

    // Segments in this frustum's side planes are copied unclipped.
    const koVec3 local[2] = {koVec3(5, 0, 0), koVec3(6, 1, 1)};
    const koVec3 other[2] = {koVec3(50, 0, 0), koVec3(60, 1, 1)};
    koVec3 start, end;
    int sp, ep;
    // The first array decides the clipping and the second holds the same points in another space.
    // The results come from the second, and a plane index of -1 marks an end that was not clipped.
    EXPECT_TRUE(f.ClipLine(local, other, 0, 1, start, end, sp, ep));
    EXPECT_EQ(start, other[0]);
    EXPECT_EQ(end, other[1]);
    EXPECT_EQ(sp, -1);
    EXPECT_EQ(ep, -1);

    // Crossings off the side faces only: nothing left.
    const koVec3 off[2] = {koVec3(5, 20, 30), koVec3(5, -20, 30)};
    // At depth 5 the segment crosses the left and right planes at z = 30, far above the faces,
    // which end at 5. Neither crossing counts and both ends are outside.
    EXPECT_FALSE(f.ClipLine(off, off, 0, 1, start, end, sp, ep));

    // With leftExtent = farDistance the crossing at the apex counts.
    const koVec3 apex[2] = {koVec3(-1, 2, 0), koVec3(1, -2, 0)};
    EXPECT_TRUE(f.ClipLine(apex, apex, 0, 1, start, end, sp, ep));
    // The segment passes through the origin, where the side planes meet, and the crossing is
    // credited to the first plane.
    EXPECT_EQ(sp, 0);

    // Apex inside the clipping frustum: the whole cross-section, the depth
    // overlap of box and clipping frustum.
    const koFrustum clip = MakeFrustum(koVec3(-1, 0, 0), mat3_identity, 0.0f, 20.0f, 20.0f, 20.0f);
    koBounds p;
    EXPECT_TRUE(f.ClippedProjectionBounds(clip, koBox(koVec3(5, 0, 0), koVec3(1, 1, 1), mat3_identity), p));
    // The box spans depths 4 to 6, which lies inside the clipping frustum's range of -1 to 19.
    EXPECT_EQ(p[0], koVec3(4, -1, -1));
    EXPECT_EQ(p[1], koVec3(6, 1, 1));
    EXPECT_TRUE(f.ClippedProjectionBounds(clip, koBox(koVec3(-50, 0, 0), koVec3(1, 1, 1), mat3_identity), p));
    // The result is still true although box and clipping frustum have no depth in common. The
    // range comes out inverted, so a caller has to compare the two depths as well.
    EXPECT_GT(p[0].x, p[1].x);
}

// The box form built from the public line operations one edge at a time, as
// the steps define it: the direct form must give the same bits, also for the
// bounds it leaves behind when it returns false.
bool ReferenceBoxProjection(const koFrustum& f, const koBox& box, koBounds& projection) {
    // The apex in the box's own axes, used for the inside test here and as the start of the edge
    // rays further down.
    const koVec3 boxOrigin = box.axis * (f.origin - box.center);
    if (std::fabs(boxOrigin.x) <= box.extents.x && std::fabs(boxOrigin.y) <= box.extents.y &&
        std::fabs(boxOrigin.z) <= box.extents.z) {
        // With the apex inside the box, the function under test is called itself, so this case is
        // not checked independently.
        return f.ProjectionBounds(box, projection);  // not changed
    }
    projection.SetEmpty();
    koVec3 points[8];
    // The corners are produced directly in the frustum's axes. Going through world space would
    // round differently and spoil the comparison of bits.
    BoxToPoints(f.axis * (box.center - f.origin), box.extents, box.axis * f.axis.Transpose(), points);
    int bits[8];
    // The four edges between the two rings of corners touch each of the eight corners once, so
    // this pass adds the corners and fills in the bits that the later calls need.
    for (int i = 0; i < 4; i++) {
        f.AddLocalLineToProjectionBoundsSetCull(points[i], points[i + 4], bits[i], bits[i + 4], projection);
    }
    // Starting from all ones, the AND keeps the planes that have all eight corners outside; one
    // such plane is enough to cull the box. The OR collects planes with at least one corner
    // outside.
    int culled = -1, outside = 0;
    for (int b : bits) {
        culled &= b;
        outside |= b;
    }
    if (culled) {
        return false;
    }
    // With all corners inside the side planes, their projections already bound the box and no edge
    // needs clipping.
    if (!outside) {
        return true;
    }
    for (int i = 0; i < 4; i++) {
        // Wraps from 3 back to 0 to close the ring. With the four edges above, the two rings make
        // up the box's twelve edges.
        const int j = (i + 1) & 3;
        f.AddLocalLineToProjectionBoundsUseCull(points[i], points[j], bits[i], bits[j], projection);
        f.AddLocalLineToProjectionBoundsUseCull(points[4 + i], points[4 + j], bits[4 + i], bits[4 + j],
                                                projection);
    }
    // A frustum edge is the meeting line of two side planes. It can pass through the box only if
    // corners lie outside both, so with a single plane crossed the edge rays are not needed.
    if (outside == 1 || outside == 2 || outside == 4 || outside == 8) {
        return true;
    }
    const koMat3 boxAxis = f.axis * box.axis.Transpose();
    const koBounds bounds(-box.extents, box.extents);
    // Bit 1 stands for left, 2 for right, 4 for up and 8 for down. Each row pairs two neighbouring
    // planes with the signs of the frustum edge between them.
    const struct {
        int bits;
        float left, up;
    } edges[4] = {{2 | 8, -1, -1}, {2 | 4, -1, 1}, {1 | 8, 1, -1}, {1 | 4, 1, 1}};
    for (const auto& e : edges) {
        if ((outside & e.bits) != e.bits) {
            continue;
        }
        // The direction runs from the apex to a far corner, in the box's axes, so a scale of 1
        // means the far distance. The order of the multiplications affects rounding and so the
        // bits compared later.
        const koVec3 dir =
            boxAxis[0] * f.farDistance + boxAxis[1] * f.leftExtent * e.left + boxAxis[2] * f.upExtent * e.up;
        float s1, s2;
        f.BoundsRayIntersection(bounds, boxOrigin, dir, s1, s2);
        // The first test rejects a miss, which comes back as an inverted range, and the second
        // rejects an edge that enters the box behind the apex.
        if (s1 <= s2 && s1 >= 0.0f) {
            projection.AddPoint(koVec3(s1 * f.farDistance, e.left, e.up));
            projection.AddPoint(koVec3(s2 * f.farDistance, e.left, e.up));
        }
    }
    return true;
}

TEST_F(FrustumTest, BoxProjectionBoundsGiveTheBitsOfTheEdgeByEdgeForm) {
    koRandom random(77);
    for (int i = 0; i < 20000; i++) {
        const koFrustum f = RandomFrustum(random);
        koBox box = RandomBox(random);
        if (i % 4 == 0) {
            // Boxes on the frustum's own axis, so that planes are met exactly.
            box = koBox(f.origin + f.axis[0] * (random.NextFloat() * 12.0f), box.extents, f.axis);
        } else if (i % 4 == 1) {
            // Boxes moved sideways until their nearest corner lies a hair to
            // tens of units beyond the left side plane, where the cull with a
            // rounding margin gives way to the corner-by-corner form.
            koVec3 points[8];
            BoxToPoints(f.axis * (box.center - f.origin), box.extents, box.axis * f.axis.Transpose(), points);
            float most = -1e30f;
            for (const koVec3& p : points) {
                // Positive values are inside the left plane, y < x * leftExtent / farDistance, so
                // the largest one belongs to the corner deepest inside.
                most = std::max(most, f.leftExtent * p.x - f.farDistance * p.y);
            }
            // Spreads the gap evenly over powers of ten, so tiny gaps near the rounding limit come
            // up as often as large ones. The random sign puts the corner on either side of the
            // plane.
            const float gap =
                std::pow(10.0f, -8.0f + random.NextFloat() * 9.0f) * (random.NextInt() & 1 ? 1 : -1);
            // Moving by this amount along the left axis lowers each corner's value by most + gap,
            // which leaves the deepest corner at -gap. A positive gap therefore puts the whole box
            // outside, and a negative one leaves a corner inside.
            box.center += f.axis[1] * ((most + gap) / f.farDistance);
        }
        koBounds got, want;
        const bool gotResult = f.ProjectionBounds(box, got);
        const bool wantResult = ReferenceBoxProjection(f, box, want);
        ASSERT_EQ(gotResult, wantResult) << i;
        // The bytes are compared, not the values, so +0 and -0 count as different. The bounds must
        // agree after a false result too.
        ASSERT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << i;
    }

    // Culled boxes whose nearest corner lies at depth +0, -0, behind the apex
    // or in front of it: the depth the cull leaves, sign of zero included.
    const koFrustum f = MakeFrustum(vec3_origin, mat3_identity, 0.0f, 10.0f, 10.0f, 10.0f);
    const koBox boxes[] = {
        koBox(koVec3(0.5f, 5, 0), koVec3(0.5f, 1, 1), mat3_identity),
        koBox(koVec3(-0.5f, 5, 0), koVec3(0.5f, 1, 1), mat3_identity),
        koBox(koVec3(0, 5, 0), koVec3(1, 1, 1), mat3_identity),
        koBox(koVec3(3, 50, 0), koVec3(1, 1, 1), mat3_identity),
        koBox(koVec3(-0.0f, 0, -50), koVec3(0.0f, 1, 1), mat3_identity),
    };
    for (const koBox& box : boxes) {
        koBounds got, want;
        // Each of these boxes lies wholly beyond one side plane, so both forms must return false,
        // and what is compared is the depth they leave in the bounds.
        EXPECT_FALSE(f.ProjectionBounds(box, got));
        EXPECT_FALSE(ReferenceBoxProjection(f, box, want));
        EXPECT_EQ(std::memcmp(&got, &want, sizeof(got)), 0) << box.center.x << " " << got[0].x;
    }
}

}  // namespace
