// Traces of a segment against one triangle surface in its model space, and
// the outlines a trace's debug view draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "library/math/Math.h"
#include "library/simd/Simd.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/models/tr_trisurf.h"
#include "support/RealCVars.h"
#include "support/RecordingGLDispatch.h"
#include "support/TestServices.h"

namespace {

// Checks R_LocalTrace, which runs a segment with an optional radius against one triangle surface,
// and RB_DrawExpandedTriangles, which outlines triangles grown by a radius. Random meshes are
// traced and compared with two slow double-precision references, while hand-worked cases on a few
// triangles pin down borders, ties and bad data. The fixture starts the maths, the SIMD processor,
// the cvars and the surface data in that order. Surface() hands out surfaces that the fixture
// still owns, and TearDown frees them before the surface data is shut down.
class LocalTraceTest : public koServicesTest {
protected:
    koRealCVars realCVars;
    std::vector<srfTriangles_s*> surfaces;

    void SetUp() override {
        koMath::Init();
        if (SIMDProcessor == nullptr) {
            koSIMD::Init();
        }
        realCVars.Start(true);
        R_InitTriSurfData();
    }
    void TearDown() override {
        for (srfTriangles_s* tri : surfaces) {
            R_FreeStaticTriSurf(tri);
        }
        R_ShutdownTriSurfData();
        realCVars.Stop();
    }

    // Copies the indexes in unchecked, so a test can ask for negative, too large or leftover ones.
    // The fixture keeps ownership: a test that freed the surface would have it freed again in
    // TearDown. No face planes are built here; that is left to the first trace.
    srfTriangles_s* Surface(const std::vector<koVec3>& points, const std::vector<int>& indexes) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, static_cast<int>(points.size()));
        R_AllocStaticTriSurfIndexes(tri, static_cast<int>(indexes.size()));
        tri->numVerts = static_cast<int>(points.size());
        tri->numIndexes = static_cast<int>(indexes.size());
        for (size_t i = 0; i < points.size(); i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position = points[i];
        }
        std::copy(indexes.begin(), indexes.end(), tri->indexes);
        surfaces.push_back(tri);
        return tri;
    }
};

struct dvec_t {
    double x, y, z;
};
dvec_t D(const koVec3& v) {
    return {v.x, v.y, v.z};
}
dvec_t Sub(dvec_t a, dvec_t b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
dvec_t Add(dvec_t a, dvec_t b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
dvec_t Scale(dvec_t a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double Dot(dvec_t a, dvec_t b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
dvec_t Cross(dvec_t a, dvec_t b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Starts out as a miss. Both references take a crossing only when its fraction is below the best
// so far, so a hit is strictly less than 1 and the first of equal triangles is kept.
struct refHit_t {
    double fraction = 1.0;
    int triangle = -1;
};

// Radius 0: the nearest front-facing crossing by the Moller-Trumbore form.
// A front face winds clockwise seen from in front.
refHit_t ReferenceThin(const srfTriangles_s* tri, const koVec3& start, const koVec3& end) {
    refHit_t best;
    const dvec_t o = D(start), dir = Sub(D(end), o);
    for (int t = 0; t < tri->numIndexes / 3; t++) {
        const dvec_t a = D(tri->verts[tri->indexes[t * 3]].position);
        const dvec_t b = D(tri->verts[tri->indexes[t * 3 + 1]].position);
        const dvec_t c = D(tri->verts[tri->indexes[t * 3 + 2]].position);
        const dvec_t e1 = Sub(b, a), e2 = Sub(c, a);
        // Taking e2 before e1 makes the normal of a clockwise triangle point at the viewer. For
        // corners (0,0), (0,20), (20,0), e1 is (0,20,0), e2 is (20,0,0) and the product is
        // (0,0,400), facing +z.
        const dvec_t normal = Cross(e2, e1);
        if (Dot(normal, dir) >= 0.0) {
            continue;  // from behind or parallel
        }
        const dvec_t p = Cross(dir, e2);
        // By the triple product this equals Dot(normal, dir), which the test above has left
        // negative, so the division below doesn't meet zero. A triangle without area has a zero
        // normal and was skipped there.
        const double det = Dot(e1, p);
        const double inv = 1.0 / det;
        const dvec_t s = Sub(o, a);
        const double u = Dot(s, p) * inv;
        const dvec_t q = Cross(s, e1);
        const double v = Dot(dir, q) * inv;
        const double f = Dot(e2, q) * inv;
        // Because dir is the whole segment and not a unit vector, f is already the fraction along
        // it. Going from (5,5,10) to (5,5,-10) through the triangle above gives det -8000, u and v
        // 0.25 and f 0.5, a hit.
        if (u < 0.0 || v < 0.0 || u + v > 1.0 || f < 0.0 || f >= 1.0 || f >= best.fraction) {
            continue;
        }
        best.fraction = f;
        best.triangle = t;
    }
    return best;
}

// Radius > 0: a triangle is met where the segment crosses its plane from the
// front at a point no farther than the radius outside each edge (with the
// ends of an edge reaching the radius past its corner), unless all its
// corners lie beyond the radius from the segment on one side of a plane
// through it, or all behind the start or past the end.
refHit_t ReferenceThick(const srfTriangles_s* tri, const koVec3& start, const koVec3& end, double r) {
    refHit_t best;
    const dvec_t s = D(start), e = D(end), delta = Sub(e, s);
    const dvec_t dir = Scale(delta, 1.0 / std::sqrt(Dot(delta, delta)));
    const double lxy = std::sqrt(dir.x * dir.x + dir.y * dir.y);
    // side is level and at right angles to the segment. A vertical segment has no level part to
    // turn, so x is taken instead: straight down gives side (1,0,0) and up (0,1,0).
    const dvec_t side = lxy > 0.0 ? dvec_t{-dir.y / lxy, dir.x / lxy, 0.0} : dvec_t{1.0, 0.0, 0.0};
    const dvec_t up = Cross(side, dir);
    for (int t = 0; t < tri->numIndexes / 3; t++) {
        dvec_t p[3];
        for (int k = 0; k < 3; k++) {
            p[k] = D(tri->verts[tri->indexes[t * 3 + k]].position);
        }
        bool culled = false;
        for (const dvec_t& axis : {side, up}) {
            int above = 0, below = 0;
            for (const dvec_t& v : p) {
                const double d = Dot(Sub(v, s), axis);
                above += d >= r;
                below += d < -r;
            }
            culled |= above == 3 || below == 3;
        }
        int before = 0, after = 0;
        for (const dvec_t& v : p) {
            before += Dot(Sub(v, s), dir) < -r;
            after += Dot(Sub(v, e), dir) > r;
        }
        if (culled || before == 3 || after == 3) {
            continue;
        }
        dvec_t n = Cross(Sub(p[2], p[0]), Sub(p[1], p[0]));
        n = Scale(n, 1.0 / std::sqrt(Dot(n, n)));
        const double ds = Dot(Sub(s, p[0]), n), de = Dot(Sub(e, p[0]), n);
        // Leaves only a start on or in front of the plane and an end on or behind it, so f lies
        // from 0 to 1. An end exactly on the plane gives f = 1, which the next test turns into a
        // miss because best.fraction starts at 1.
        if (ds <= de || ds < 0.0 || de > 0.0) {
            continue;
        }
        const double f = ds / (ds - de);
        if (f >= best.fraction) {
            continue;
        }
        const dvec_t point = Add(s, Scale(delta, f));
        bool inside = true;
        // Each edge can refuse the point. The length of cross is the edge's length times the
        // point's distance from the edge's line, so comparing squares avoids a root. With radius
        // 5, a point 4 outside an edge of length 20 gives 80 squared, 6400, against 400 * 25 =
        // 10000 and stays; 6 outside gives 14400 and is refused.
        for (int k = 0; k < 3 && inside; k++) {
            const dvec_t a = p[k], b = p[(k + 1) % 3], c = p[(k + 2) % 3];
            const dvec_t da = Sub(a, point), db = Sub(b, point);
            const dvec_t cross = Cross(da, db);
            if (Dot(n, cross) <= 0.0) {
                continue;
            }
            const dvec_t edge = Sub(a, b);
            const double len2 = Dot(edge, edge);
            // Runs from 0 at a to len2 at b, so a value outside that range means the point is past
            // an end of the edge.
            const double along = Dot(edge, da);
            // Past an end, the distance to the corner counts only if the point is also past that
            // corner along the other edge there. For radius 5, (-2.8,-2.8) is 3.96 from the corner
            // (0,0) and passes; (-4.3,-4.3) is within 5 of both edge lines but 6.08 from the
            // corner and fails.
            inside = !(Dot(cross, cross) > len2 * r * r) &&
                     !(along < 0.0 && Dot(Sub(a, c), da) < 0.0 && Dot(da, da) > r * r) &&
                     !(along > len2 && Dot(Sub(b, c), db) < 0.0 && Dot(db, db) > r * r);
        }
        if (inside) {
            best.fraction = f;
            best.triangle = t;
        }
    }
    return best;
}

TEST_F(LocalTraceTest, AgreesWithBruteForceOnRandomMeshes) {
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<float> box(-60.0f, 60.0f);
    std::uniform_real_distribution<float> near(-12.0f, 12.0f);
    int hits[2] = {0, 0};
    for (int mesh = 0; mesh < 6; mesh++) {
        // Triangles of a shared vertex pool, so many share corners and edges.
        std::vector<koVec3> points;
        for (int i = 0; i < 120; i++) {
            points.emplace_back(box(rng), box(rng), box(rng));
        }
        std::vector<int> indexes;
        std::set<std::array<int, 3>> used;  // no triangle twice, so ties stay rare
        std::uniform_int_distribution<int> pick(0, 119);
        for (int t = 0; t < 150; t++) {
            const int a = pick(rng);
            const koVec3 centre = points[a];
            // The other two corners are the pool points nearest a random
            // spot beside the first, which keeps triangles small.
            int best[2] = {-1, -1};
            for (int k = 0; k < 2; k++) {
                const koVec3 spot = centre + koVec3(near(rng), near(rng), near(rng)) * 2.0f;
                float bestDist = std::numeric_limits<float>::max();
                for (int i = 0; i < 120; i++) {
                    const float d = (points[i] - spot).LengthSqr();
                    // Leaving out the first corner and, on the second pass, the one already picked
                    // gives three different indexes.
                    if (i != a && i != best[0] && d < bestDist) {
                        bestDist = d;
                        best[k] = i;
                    }
                }
            }
            // Sorting makes the key ignore order, so a triangle and its twin wound the other way
            // count as the same. The indexes stored below keep the picked order, and with it the
            // winding.
            std::array<int, 3> key = {a, best[0], best[1]};
            std::sort(key.begin(), key.end());
            if (used.insert(key).second) {
                indexes.insert(indexes.end(), {a, best[0], best[1]});
            }
        }
        srfTriangles_s* tri = Surface(points, indexes);
        for (int ray = 0; ray < 400; ray++) {
            const koVec3 target = points[pick(rng)] + koVec3(near(rng), near(rng), near(rng));
            const koVec3 start(box(rng) * 1.5f, box(rng) * 1.5f, box(rng) * 1.5f);
            // Carries on past the target, which ends up at fraction 1 / 1.6 = 0.625, so that a
            // triangle around it can be crossed.
            const koVec3 end = start + (target - start) * 1.6f;
            for (int thick = 0; thick < 2; thick++) {
                const float radius = thick ? 5.0f : 0.0f;
                const refHit_t want =
                    thick ? ReferenceThick(tri, start, end, radius) : ReferenceThin(tri, start, end);
                const triSurfaceHit_t got = R_LocalTrace(start, end, radius, tri);
                ASSERT_TRUE(tri->facePlanesValid && tri->facePlanes != nullptr);
                SCOPED_TRACE(testing::Message() << "mesh " << mesh << " ray " << ray << " radius " << radius);
                ASSERT_EQ(got.fraction < 1.0f, want.triangle >= 0);
                if (want.triangle < 0) {
                    continue;
                }
                hits[thick]++;
                EXPECT_NEAR(got.fraction, want.fraction, 1e-4);
                const int* c = tri->indexes + want.triangle * 3;
                if (std::fabs(got.fraction - want.fraction) > 1e-6) {
                    continue;  // another triangle at the same depth may win a tie
                }
                EXPECT_EQ(got.corners[0], c[0]);
                EXPECT_EQ(got.corners[1], c[1]);
                EXPECT_EQ(got.corners[2], c[2]);
                // The reported point lies on the segment itself even for a thick trace; it isn't
                // moved towards the triangle by the radius.
                const koVec3 along = start + got.fraction * (end - start);
                EXPECT_LT((got.point - along).Length(), 1e-3f);
                EXPECT_LT((end - start) * got.normal, 0.0f);
                EXPECT_NEAR(got.normal.Length(), 1.0f, 3e-3f);  // planes use a fast inverse root
            }
        }
    }
    // The rays aim at the mesh, so both kinds find plenty of hits.
    EXPECT_GT(hits[0], 300);
    EXPECT_GT(hits[1], hits[0]);
}

// One triangle in the plane z = 0 with corners (0,0), (0,20), (20,0), facing +z.
const std::vector<koVec3> floorTri = {koVec3(0, 0, 0), koVec3(0, 20, 0), koVec3(20, 0, 0)};

TEST_F(LocalTraceTest, SingleTriangleCases) {
    srfTriangles_s* tri = Surface(floorTri, {0, 1, 2});
    struct traceCase_t {
        const char* what;
        koVec3 start, end;
        float radius;
        float fraction;  // 1 for a miss
    };
    // A fall from z = 10 to z = -10 meets the plane halfway, hence 0.5. The long edge is x + y =
    // 20, so (12.83,12.83) lies 5.66 / 1.414 = 4 outside it and (14.24,14.24) lies 6 outside.
    // Starting on the plane is a hit at 0, while ending on it is a miss.
    const traceCase_t cases[] = {
        {"straight down through the middle", koVec3(5, 5, 10), koVec3(5, 5, -10), 0.0f, 0.5f},
        {"ends exactly on the plane", koVec3(5, 5, 10), koVec3(5, 5, 0), 0.0f, 1.0f},
        {"starts on the plane", koVec3(5, 5, 0), koVec3(5, 5, -10), 0.0f, 0.0f},
        {"from behind", koVec3(5, 5, -10), koVec3(5, 5, 10), 0.0f, 1.0f},
        {"from behind, thick", koVec3(5, 5, -10), koVec3(5, 5, 10), 5.0f, 1.0f},
        {"starts past the plane", koVec3(5, 5, -1), koVec3(5, 5, -10), 5.0f, 1.0f},
        {"parallel above", koVec3(-10, 5, 1), koVec3(30, 5, 1), 5.0f, 1.0f},
        {"parallel in the plane", koVec3(-10, 5, 0), koVec3(30, 5, 0), 5.0f, 1.0f},
        {"4 beside the edge x = 0, thin", koVec3(-4, 5, 10), koVec3(-4, 5, -10), 0.0f, 1.0f},
        {"4 beside the edge x = 0, radius 5", koVec3(-4, 5, 10), koVec3(-4, 5, -10), 5.0f, 0.5f},
        {"6 beside the edge x = 0, radius 5", koVec3(-6, 5, 10), koVec3(-6, 5, -10), 5.0f, 1.0f},
        {"4 beside the long edge, radius 5", koVec3(12.83f, 12.83f, 10), koVec3(12.83f, 12.83f, -10), 5.0f,
         0.5f},
        {"6 beside the long edge, radius 5", koVec3(14.24f, 14.24f, 10), koVec3(14.24f, 14.24f, -10), 5.0f,
         1.0f},
        {"4 past a corner, radius 5", koVec3(-2.8f, -2.8f, 10), koVec3(-2.8f, -2.8f, -10), 5.0f, 0.5f},
        {"6 past a corner, radius 5", koVec3(-4.3f, -4.3f, 10), koVec3(-4.3f, -4.3f, -10), 5.0f, 1.0f},
        {"slanted", koVec3(0, 0, 10), koVec3(10, 10, -10), 0.0f, 0.5f},
        {"stops short", koVec3(5, 5, 10), koVec3(5, 5, 1), 0.0f, 1.0f},
    };
    for (const traceCase_t& c : cases) {
        SCOPED_TRACE(c.what);
        const triSurfaceHit_t hit = R_LocalTrace(c.start, c.end, c.radius, tri);
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-5f);
        if (c.fraction < 1.0f) {
            EXPECT_NEAR(hit.point.z, 0.0f, 1e-4f);
            EXPECT_NEAR(hit.normal.z, 1.0f, 3e-3f);
            EXPECT_EQ(hit.corners[0], 0);
            EXPECT_EQ(hit.corners[1], 1);
            EXPECT_EQ(hit.corners[2], 2);
        }
    }
}

TEST_F(LocalTraceTest, NearestTriangleWinsAndTiesGoToTheFirst) {
    // Three copies of the floor triangle: at z = 0, z = 4, and again at z = 4.
    std::vector<koVec3> points = floorTri;
    for (int layer = 0; layer < 2; layer++) {
        for (const koVec3& p : floorTri) {
            points.push_back(p + koVec3(0, 0, 4));
        }
    }
    // Both triangles at z = 4 have the fraction (10 - 4) / 20 = 0.3. The copy with vertexes 6 to 8
    // is listed ahead of the one with 3 to 5, so corner 6 shows that index order decides a tie,
    // not vertex order. The floor is listed first but loses by being farther.
    srfTriangles_s* tri = Surface(points, {0, 1, 2, 6, 7, 8, 3, 4, 5});
    const triSurfaceHit_t hit = R_LocalTrace(koVec3(5, 5, 10), koVec3(5, 5, -10), 0.0f, tri);
    EXPECT_NEAR(hit.fraction, 0.3f, 1e-5f);
    EXPECT_EQ(hit.corners[0], 6);
    EXPECT_NEAR(hit.point.z, 4.0f, 1e-4f);
}

TEST_F(LocalTraceTest, BadSurfaceDataNeverCrashes) {
    const koVec3 start(5, 5, 10), end(5, 5, -10);
    EXPECT_EQ(R_LocalTrace(start, end, 0.0f, nullptr).fraction, 1.0f);

    struct badCase_t {
        const char* what;
        std::vector<koVec3> points;
        std::vector<int> indexes;
        bool warns;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<koVec3> degenerate = {koVec3(0, 0, 0), koVec3(10, 10, 0), koVec3(20, 20, 0)};
    // Each case has to be a miss at both radii. In the trailing one the whole triangle is wound
    // backwards and faces away from the ray, so a hit could only come from the two leftover
    // indexes.
    const badCase_t cases[] = {
        {"index past the vertexes", floorTri, {0, 1, 3}, true},
        {"negative index", floorTri, {0, -1, 2}, true},
        {"too few indexes", floorTri, {0, 1}, false},
        {"a trailing partial triangle", floorTri, {2, 1, 0, 0, 1}, false},
        {"a degenerate triangle", degenerate, {0, 1, 2}, false},
        {"a coincident triangle", {koVec3(5, 5, 0), koVec3(5, 5, 0), koVec3(5, 5, 0)}, {0, 1, 2}, false},
        {"a NaN corner", {koVec3(0, 0, 0), koVec3(nan, 20, 0), koVec3(20, 0, 0)}, {0, 1, 2}, false},
    };
    for (const badCase_t& c : cases) {
        SCOPED_TRACE(c.what);
        services.common.warnings.clear();
        srfTriangles_s* tri = Surface(c.points, c.indexes);
        for (float radius : {0.0f, 5.0f}) {
            const triSurfaceHit_t hit = R_LocalTrace(start, end, radius, tri);
            EXPECT_EQ(hit.fraction, 1.0f);
        }
        EXPECT_EQ(!services.common.warnings.empty(), c.warns);
    }

    // Counts without vertex or index arrays.
    srfTriangles_s bare = {};
    // The arrays stay null while the counts promise a triangle. This surface lives on the stack
    // and isn't added to surfaces, so TearDown doesn't try to free it.
    bare.numVerts = 3;
    bare.numIndexes = 3;
    EXPECT_EQ(R_LocalTrace(start, end, 5.0f, &bare).fraction, 1.0f);

    // A bad index among good triangles skips only its own triangle once the
    // planes are known.
    srfTriangles_s* mixed = Surface(floorTri, {0, 1, 2, 0, 1, 2});
    EXPECT_LT(R_LocalTrace(start, end, 0.0f, mixed).fraction, 1.0f);
    // Spoilt only after the trace above has built the planes for both copies, so the second copy
    // can still give the hit.
    mixed->indexes[0] = 99;
    const triSurfaceHit_t hit = R_LocalTrace(start, end, 0.0f, mixed);
    EXPECT_NEAR(hit.fraction, 0.5f, 1e-5f);
    EXPECT_EQ(hit.corners[0], 0);
}

TEST_F(LocalTraceTest, ExpandedOutlinesOfTrianglesFacingTheViewer) {
    koRecordingGLDispatch gl;
    // The floor triangle, and one with an index past the vertexes.
    srfTriangles_s* tri = Surface(floorTri, {0, 1, 2, 0, 1, 7});
    // Seen from z = -10 the good triangle shows its back, and the other uses index 7 among three
    // vertexes, so nothing may be drawn.
    RB_DrawExpandedTriangles(tri, 5.0f, koVec3(5, 5, -10));  // from below: its back
    EXPECT_TRUE(gl.Named("Vertex3fv").empty()) << gl.Text();

    RB_DrawExpandedTriangles(tri, 5.0f, koVec3(5, 5, 10));
    ASSERT_EQ(gl.Named("Begin").size(), 1u);
    EXPECT_EQ(gl.Named("Begin")[0].args[0], GL_LINE_LOOP);
    const std::vector<koGLCall> verts = gl.Named("Vertex3fv");
    ASSERT_EQ(verts.size(), 15u);
    // Five points on an arc of radius 5 round each corner, in the plane,
    // outside the triangle, from one edge's outward normal to the next.
    for (size_t i = 0; i < verts.size(); i++) {
        const koVec3 v(static_cast<float>(verts[i].args[0]), static_cast<float>(verts[i].args[1]),
                       static_cast<float>(verts[i].args[2]));
        // The loop starts at the second corner: i / 5 runs through 0, 1, 2, which picks corners 1,
        // 2 and 0.
        const koVec3& corner = floorTri[(i / 5 + 1) % 3];
        EXPECT_NEAR((v - corner).Length(), 5.0f, 1e-4f) << i;
        EXPECT_EQ(v.z, 0.0f);
        EXPECT_TRUE(v.x < 0.0f || v.y < 0.0f || v.x + v.y > 20.0f) << i;
    }
}

}  // namespace
