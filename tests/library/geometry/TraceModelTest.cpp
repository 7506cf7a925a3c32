/*
 * Builds trace models through their set-up calls and checks the resulting vertices, signed edge
 * references, planes, bounds and centre. The closed solids share one table-driven consistency
 * test, while the other tests pin exact numbers for single operations such as shrinking, rotating,
 * silhouettes and mass properties. Several tests write straight into the public arrays, which
 * leaves derived data stale until a method recomputes it, and they use that to provoke a result.
 * Expected warnings are compared with the text captured by the services fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "library/geometry/TraceModel.h"
#include "library/geometry/Winding.h"
#include "library/math/Math.h"
#include "support/TestServices.h"

namespace {

class TraceModelTest : public koServicesTest {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

// A negative reference walks its edge backwards, so the start is then the second vertex: -4 starts
// at vertexNum[1] of edge 4. Zero has no sign to carry a direction, so edges are numbered from 1.
int Start(const koTraceModel& t, int r) {
    return r < 0 ? t.edges[-r].vertexNum[1] : t.edges[r].vertexNum[0];
}
int End(const koTraceModel& t, int r) {
    return r < 0 ? t.edges[-r].vertexNum[0] : t.edges[r].vertexNum[1];
}

void ExpectVec(const koVec3& v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

koBounds Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return koBounds(koVec3(x0, y0, z0), koVec3(x1, y1, z1));
}

// Every closed shape: polygons are closed loops running counter-clockwise
// seen from outside, every edge is used once each way, all vertices lie on
// their planes and every plane faces away from the centre.
TEST_F(TraceModelTest, ClosedShapesAreConsistentSolids) {
    struct Case {
        const char* name;
        std::function<void(koTraceModel&)> build;
        int verts, edges, polys;
    };
    const koBounds b = Box(-3, -2, -1, 5, 4, 7);
    // The counts satisfy V - E + F = 2. A cylinder of n sides has 2n vertices, 3n edges and n + 2
    // polygons, so 7 sides give 14, 21 and 9; a cone has n + 1, 2n and n + 1, so 6 sides give 7,
    // 12 and 7.
    const Case cases[] = {
        {"box", [&](koTraceModel& t) { t.SetupBox(b); }, 8, 12, 6},
        {"octahedron", [&](koTraceModel& t) { t.SetupOctahedron(b); }, 6, 12, 8},
        {"dodecahedron", [&](koTraceModel& t) { t.SetupDodecahedron(b); }, 20, 30, 12},
        {"cylinder", [&](koTraceModel& t) { t.SetupCylinder(b, 7, false); }, 14, 21, 9},
        {"half-step cylinder", [&](koTraceModel& t) { t.SetupCylinder(b, 5, true); }, 10, 15, 7},
        {"cone", [&](koTraceModel& t) { t.SetupCone(b, 6); }, 7, 12, 7},
        {"bone", [&](koTraceModel& t) { t.SetupBone(8, 3); }, 5, 9, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        koTraceModel t;
        c.build(t);
        ASSERT_EQ(t.numVerts, c.verts);
        ASSERT_EQ(t.numEdges, c.edges);
        ASSERT_EQ(t.numPolys, c.polys);
        EXPECT_TRUE(t.isConvex);
        EXPECT_TRUE(t.Verify());
        EXPECT_TRUE(t.IsClosedSurface());
        // Counts the uses of each edge, the first index being the edge number from 1 and the
        // second the direction, 0 forward and 1 backward. It starts at zero for each shape.
        int uses[TRM_MAX_EDGES + 1][2] = {};
        for (int p = 0; p < t.numPolys; p++) {
            const trmPolygon_t& poly = t.polys[p];
            koVec3 mid = vec3_origin;
            for (int k = 0; k < poly.numEdges; k++) {
                const int r = poly.edges[k];
                EXPECT_EQ(End(t, r), Start(t, poly.edges[(k + 1) % poly.numEdges])) << "polygon " << p;
                uses[std::abs(r)][r < 0]++;
                mid += t.verts[Start(t, r)];
                EXPECT_TRUE(poly.bounds.ContainsPoint(t.verts[Start(t, r)]));
            }
            mid /= (float)poly.numEdges;
            // The average of the corners lies inside a convex polygon, so for an outward plane the
            // vector to it from the centre has a positive part along the normal.
            EXPECT_GT(poly.normal * (mid - t.centre), 0.0f) << "polygon " << p;
            EXPECT_NEAR(poly.normal.Length(), 1.0f, 1e-5f);
            // The loop turns counter-clockwise about the outward normal.
            const koVec3& a = t.verts[Start(t, poly.edges[0])];
            const koVec3& e0 = t.verts[End(t, poly.edges[0])];
            const koVec3& e1 = t.verts[End(t, poly.edges[1])];
            EXPECT_GT((e0 - a).Cross(e1 - a) * poly.normal, 0.0f) << "polygon " << p;
        }
        // One use each way means that two polygons meet at the edge and walk it in opposite
        // directions; a hole or a flipped polygon would upset one of the counts.
        for (int e = 1; e <= t.numEdges; e++) {
            EXPECT_EQ(uses[e][0], 1) << "edge " << e;
            EXPECT_EQ(uses[e][1], 1) << "edge " << e;
        }
        for (int v = 0; v < t.numVerts; v++) {
            EXPECT_TRUE(t.bounds.ContainsPoint(t.verts[v]));
        }
    }
}

TEST_F(TraceModelTest, BoxBySize) {
    koTraceModel t;
    t.SetupBox(2.0f);
    EXPECT_EQ(t.shape, TRMSHAPE_BOX);
    const float expect[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (int i = 0; i < 8; i++) {
        ExpectVec(t.verts[i], expect[i][0], expect[i][1], expect[i][2]);
    }
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(t.polys[i].distance, 1.0f);
    }
    ExpectVec(t.centre, 0, 0, 0);
    // An edge normal here is not unit length: (0, -1, -1) has dot product 1 with both (0, -1, 0)
    // and (0, 0, -1), the planes that meet at this edge.
    ExpectVec(t.edges[1].normal, 0, -1, -1);
    EXPECT_EQ(t.polys[3].bounds[0].x, 1.0f);  // flattened onto the +x face

    // A second set-up keeps topology and edge normals and moves the rest.
    const koVec3 n5 = t.edges[5].normal;
    // The unequal sides 2, 3 and 4 let a distance identify its face: 3 for polygon 4 can only come
    // from the face at y = 3.
    t.SetupBox(Box(0, 0, 0, 2, 3, 4));
    EXPECT_EQ(t.edges[5].normal, n5);
    ExpectVec(t.verts[6], 2, 3, 4);
    EXPECT_EQ(t.polys[0].distance, 0.0f);
    EXPECT_EQ(t.polys[4].distance, 3.0f);
    EXPECT_TRUE(t.Verify());
}

TEST_F(TraceModelTest, SideCountLimitsAndWarnings) {
    const char* cylVerts = "WARNING: koTraceModel::SetupCylinder: too many vertices\n";
    const char* cylSides = "WARNING: koTraceModel::SetupCylinder: too many sides\n";
    const char* coneVerts = "WARNING: koTraceModel::SetupCone: too many vertices\n";
    const char* coneEdges = "WARNING: koTraceModel::SetupCone: too many edges\n";
    const char* conePolys = "WARNING: koTraceModel::SetupCone: too many polygons\n";
    struct Case {
        bool cone;
        int sides;
        int builtSides;
        std::string printed;
    };
    // In these rows cylinders end up with 3 to 10 sides and cones with at most 15. A cone of n
    // sides needs n + 1 vertices, 2n edges and n + 1 polygons: 16 sides give 17, 32 and 17 and
    // only the polygon warning, 20 sides bring 40 edges and the edge warning too, and 40 sides add
    // the vertex warning with 41.
    const Case cases[] = {
        {false, 2, 3, ""},
        {false, 10, 10, ""},
        {false, 12, 10, cylSides},
        {false, 17, 10, std::string(cylVerts) + cylSides},
        {true, 1, 3, ""},
        {true, 2, 2, ""},
        {true, 15, 15, ""},
        {true, 16, 15, conePolys},
        {true, 20, 15, std::string(coneEdges) + conePolys},
        {true, 40, 15, std::string(coneVerts) + coneEdges + conePolys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sides);
        services.common.Clear();
        koTraceModel t;
        if (c.cone) {
            t.SetupCone(10.0f, 4.0f, c.sides);
            EXPECT_EQ(t.numVerts, c.builtSides + 1);
            EXPECT_EQ(t.polys[c.builtSides].numEdges, c.builtSides);
        } else {
            t.SetupCylinder(10.0f, 4.0f, c.sides);
            EXPECT_EQ(t.numVerts, 2 * c.builtSides);
        }
        EXPECT_EQ(services.common.printed, c.printed);
    }
}

TEST_F(TraceModelTest, CylinderAndConePlacement) {
    koTraceModel t;
    t.SetupCylinder(Box(-2, -2, 0, 2, 2, 6), 4, false);
    ExpectVec(t.verts[0], 2, 0, 0);
    ExpectVec(t.verts[4], 2, 0, 6);
    t.SetupCylinder(Box(-2, -2, 0, 2, 2, 6), 4, true);
    ExpectVec(t.verts[0], 2 * std::cos(koMath::PI / 4), 2 * std::sin(koMath::PI / 4), 0);

    // The size form puts the apex at the origin and the base below it.
    t.SetupCone(8.0f, 2.0f, 3);
    ExpectVec(t.verts[3], 0, 0, 0);
    EXPECT_EQ(t.verts[0].z, -8.0f);
    // The base faces down, so its plane distance is (0, 0, -1) * (0, 0, -8) = 8.
    EXPECT_EQ(t.polys[3].distance, 8.0f);
}

TEST_F(TraceModelTest, PolygonAndItsVolume) {
    const koVec3 square[4] = {koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(1, 1, 0), koVec3(0, 1, 0)};
    koTraceModel t;
    t.SetupPolygon(square, 4);
    EXPECT_EQ(t.shape, TRMSHAPE_POLYGON);
    ExpectVec(t.polys[0].normal, 0, 0, 1);
    EXPECT_EQ(t.polys[0].distance, 0.0f);
    ExpectVec(t.polys[1].normal, 0, 0, -1);
    // The back polygon walks the same edges in reverse, so it begins with the last edge negated.
    EXPECT_EQ(t.polys[1].edges[0], -4);
    EXPECT_FALSE(t.isConvex);
    ExpectVec(t.centre, 0.5f, 0.5f, 0);
    for (int e = 1; e <= 4; e++) {
        const koVec3 mid = (t.verts[t.edges[e].vertexNum[0]] + t.verts[t.edges[e].vertexNum[1]]) * 0.5f;
        EXPECT_GT(t.edges[e].normal * (mid - t.centre), 0.0f) << e;
        EXPECT_NEAR(t.edges[e].normal.Length(), 1.0f, 1e-5f);
    }
    EXPECT_TRUE(t.IsClosedSurface());  // front and back name every edge

    koTraceModel vol;
    t.VolumeFromPolygon(vol, 2.0f);
    EXPECT_EQ(vol.shape, TRMSHAPE_POLYGON_VOLUME);
    EXPECT_EQ(vol.numVerts, 8);
    EXPECT_EQ(vol.numEdges, 12);
    EXPECT_EQ(vol.numPolys, 6);
    // The copied vertices follow the original four and lie 2 units back against the normal, so
    // vertex 6 is vertex 2 moved to z = -2.
    ExpectVec(vol.verts[6], 1, 1, -2);
    EXPECT_EQ(vol.polys[1].distance, 2.0f);
    EXPECT_EQ(vol.GenerateEdgeNormals(), 0);
    EXPECT_TRUE(vol.Verify());
    EXPECT_TRUE(vol.IsClosedSurface());

    // The winding form takes the positions.
    koWinding w;
    for (const koVec3& p : square) {
        w.AddPoint(p);
    }
    koTraceModel fromWinding;
    fromWinding.SetupPolygon(w);
    EXPECT_TRUE(fromWinding.Compare(t));
}

TEST_F(TraceModelTest, PolygonKeepsTenPoints) {
    koVec3 pts[11];
    for (int i = 0; i < 11; i++) {
        const float a = i * koMath::TWO_PI / 11.0f;
        pts[i].Set(std::cos(a), std::sin(a), 3.0f);
    }
    // Only the eleventh point is far away. Had it been used, the centre would sit at z = 130 / 11
    // = 11.8 and the bounds would reach x = 100.
    pts[10].Set(100, 100, 100);
    koTraceModel t;
    t.SetupPolygon(pts, 11);
    EXPECT_EQ(services.common.printed, "WARNING: koTraceModel::SetupPolygon: too many vertices\n");
    EXPECT_EQ(t.numVerts, 10);
    koVec3 sum = vec3_origin;
    for (int i = 0; i < 10; i++) {
        sum += pts[i];
    }
    ExpectVec(t.centre, sum.x / 10, sum.y / 10, 3.0f);
    EXPECT_LT(t.bounds[1].x, 2.0f);
}

TEST_F(TraceModelTest, SharpEdgeThresholdIsStrict) {
    for (float d : {-0.7f, -0.70001f}) {
        koTraceModel t;
        t.shape = TRMSHAPE_CUSTOM;
        t.numVerts = 2;
        t.verts[1].Set(0, 0, 1);
        t.numEdges = 1;
        t.edges[1].vertexNum[0] = 0;
        t.edges[1].vertexNum[1] = 1;
        t.numPolys = 2;
        t.polys[0].normal.Set(1, 0, 0);
        // Both normals are unit length and their dot product is d, so d alone decides whether the
        // edge is sharp.
        t.polys[1].normal.Set(d, std::sqrt(1 - d * d), 0);
        for (int p = 0; p < 2; p++) {
            t.polys[p].numEdges = 1;
            t.polys[p].edges[0] = p ? -1 : 1;
        }
        const int sharp = t.GenerateEdgeNormals();
        if (d == -0.7f) {
            EXPECT_EQ(sharp, 0);
            // Ordinary edges get a normal with dot 1 against both planes.
            EXPECT_NEAR(t.edges[1].normal * t.polys[0].normal, 1.0f, 1e-4f);
            EXPECT_NEAR(t.edges[1].normal * t.polys[1].normal, 1.0f, 1e-4f);
        } else {
            EXPECT_EQ(sharp, 1);
            // A normal with dot 1 against both planes would be about 1 / sqrt(0.15) = 2.58 long
            // here; a sharp edge gets 1 / 0.3 = 3.33 instead.
            EXPECT_NEAR(t.edges[1].normal.Length(), 3.3333333f, 1e-4f);
        }
    }
}

TEST_F(TraceModelTest, ConvexityTolerance) {
    koTraceModel t;
    t.SetupBox(2.0f);
    // Moving the vertex by hand leaves the planes where they were, so vertex 6 now stands 0.009
    // outside the +x plane at 1. That is tolerated, while 0.02 below is not. The explicit
    // TestConvexity call refreshes isConvex.
    t.verts[6].Set(1.009f, 1, 1);
    t.TestConvexity();
    EXPECT_TRUE(t.isConvex);
    t.verts[6].Set(1.02f, 1, 1);
    t.TestConvexity();
    EXPECT_FALSE(t.isConvex);
}

TEST_F(TraceModelTest, TranslateAndRotate) {
    koTraceModel t;
    t.SetupBox(Box(0, 0, 0, 2, 3, 4));
    const koTraceModel before = t;
    t.Translate(koVec3(5, -6, 7));
    EXPECT_EQ(t.polys[3].distance, 7.0f);
    ExpectVec(t.bounds[1], 7, -3, 11);
    t.Translate(koVec3(-5, 6, -7));
    EXPECT_TRUE(t.Compare(before));
    // For boxes Compare ignores the vertices, so they are checked one by one.
    for (int i = 0; i < 8; i++) {
        ExpectVec(t.verts[i], before.verts[i].x, before.verts[i].y, before.verts[i].z);
    }
    EXPECT_EQ(t.edges[3].normal, before.edges[3].normal);

    // A quarter turn about z: (x, y) -> (-y, x) as row vector times matrix.
    const koMat3 quarter(koVec3(0, 1, 0), koVec3(-1, 0, 0), koVec3(0, 0, 1));
    t.Rotate(quarter);
    // After the turn x runs over -3..0, taken from the old y, and y over 0..2, taken from the old
    // x.
    ExpectVec(t.bounds[0], -3, 0, 0);
    ExpectVec(t.bounds[1], 0, 2, 4);
    ExpectVec(t.centre, 1, 1.5f, 2);
    EXPECT_TRUE(t.Verify());
    ExpectVec(t.polys[3].normal, 0, 1, 0);
    EXPECT_NEAR(t.polys[3].distance, 2.0f, 1e-5f);
}

TEST_F(TraceModelTest, Shrink) {
    koTraceModel t;
    t.SetupBox(8.0f);
    // Each plane moves inwards from 4 to 3, and the corners must follow to where the moved planes
    // meet.
    t.Shrink(1.0f);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(t.polys[i].distance, 3.0f);
    }
    for (int i = 0; i < 8; i++) {
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(std::fabs(t.verts[i][k]), 3.0f, 1e-5f) << i;
        }
    }
    koTraceModel o;
    o.SetupOctahedron(6.0f);
    o.Shrink(0.5f);
    EXPECT_TRUE(o.Verify());

    // A 10 x 1 rectangle shrunk by 1: the short edges are skipped, so the
    // corners move only along the long edges.
    const koVec3 rect[4] = {koVec3(0, 0, 0), koVec3(10, 0, 0), koVec3(10, 1, 0), koVec3(0, 1, 0)};
    koTraceModel p;
    p.SetupPolygon(rect, 4);
    p.Shrink(1.0f);
    ExpectVec(p.verts[0], 1, 0, 0);
    ExpectVec(p.verts[1], 9, 0, 0);
    ExpectVec(p.verts[2], 9, 1, 0);
    ExpectVec(p.verts[3], 1, 1, 0);
}

TEST_F(TraceModelTest, ClearUnusedAndCompare) {
    koTraceModel t;
    t.SetupBox(2.0f);
    // Puts junk in slots outside the counts: a box uses vertices 0 to 7, edges 1 to 12, polygons 0
    // to 5 and four edges per polygon, and edge 0 is not referenced.
    t.verts[20].Set(1, 2, 3);
    t.edges[0].vertexNum[0] = 7;
    t.edges[20].normal.Set(1, 1, 1);
    t.polys[2].edges[9] = 5;
    t.polys[10].numEdges = 3;
    t.ClearUnused();
    EXPECT_EQ(t.verts[20], vec3_origin);
    EXPECT_EQ(t.edges[0].vertexNum[0], 0);
    EXPECT_EQ(t.edges[20].normal, vec3_origin);
    EXPECT_EQ(t.polys[2].edges[9], 0);
    EXPECT_EQ(t.polys[2].edges[3], -9);
    EXPECT_EQ(t.polys[10].numEdges, 0);
    EXPECT_EQ(t.edges[12].vertexNum[1], 7);

    // Boxes compare by counts, bounds and centre only; polygons also by vertices.
    koTraceModel u;
    u.SetupBox(2.0f);
    u.verts[0].Set(9, 9, 9);
    EXPECT_TRUE(t.Compare(u));
    u.centre.x = 0.5f;
    EXPECT_FALSE(t.Compare(u));

    const koVec3 tri[3] = {koVec3(0, 0, 0), koVec3(4, 0, 0), koVec3(0, 4, 0)};
    koTraceModel a, b;
    a.SetupPolygon(tri, 3);
    b.SetupPolygon(tri, 3);
    EXPECT_TRUE(a == b);
    // Only the vertex array changes, so counts, bounds and centre still match and the difference
    // must come from the vertices.
    b.verts[1].y = 0.5f;
    EXPECT_TRUE(a != b);

    t.verts[0].z -= 0.001f;
    EXPECT_FALSE(t.Verify());
}

TEST_F(TraceModelTest, AreaAndSilhouettes) {
    koTraceModel t;
    t.SetupBox(Box(0, 0, 0, 2, 3, 5));
    EXPECT_NEAR(t.GetPolygonArea(1), 6.0f, 1e-4f);
    EXPECT_EQ(t.GetPolygonArea(-1), 0.0f);
    EXPECT_EQ(t.GetPolygonArea(t.numPolys), 0.0f);

    int sil[TRM_MAX_EDGES];
    ASSERT_EQ(t.GetParallelProjectionSilhouetteEdges(koVec3(0, 0, -1), sil), 4);
    EXPECT_EQ(sil[0], 5);
    EXPECT_EQ(sil[1], -8);
    EXPECT_EQ(sil[2], -7);
    EXPECT_EQ(sil[3], -6);

    // From inside the box no face is seen from its front, so no edge separates a visible face from
    // a hidden one.
    EXPECT_EQ(t.GetProjectionSilhouetteEdges(koVec3(1, 1, 1), sil), 0);
    // From far above one corner three faces face the eye; the outline has six edges.
    const int n = t.GetProjectionSilhouetteEdges(koVec3(50, 60, 70), sil);
    // Three of the 12 edges lie between the visible faces and three between the hidden ones, which
    // leaves six.
    ASSERT_EQ(n, 6);
    // The chain leaves the first edge at its first vertex and closes at its second.
    EXPECT_EQ(Start(t, sil[1]), Start(t, sil[0]));
    for (int i = 1; i + 1 < n; i++) {
        EXPECT_EQ(End(t, sil[i]), Start(t, sil[i + 1]));
    }
    EXPECT_EQ(End(t, sil[n - 1]), End(t, sil[0]));
}

TEST_F(TraceModelTest, MassProperties) {
    koTraceModel t;
    t.SetupBox(Box(0, 0, 0, 2, 3, 4));
    float mass;
    koVec3 com;
    koMat3 inertia;
    // A solid box has inertia m / 12 * (b * b + c * c) about each axis: 24 / 12 * (9 + 16) = 50,
    // then 2 * (4 + 16) = 40 and 2 * (4 + 9) = 26.
    t.GetMassProperties(1.0f, mass, com, inertia);
    EXPECT_NEAR(mass, 24.0f, 1e-4f);
    ExpectVec(com, 1, 1.5f, 2, 1e-5f);
    ExpectVec(inertia[0], 50, 0, 0, 1e-3f);
    ExpectVec(inertia[1], 0, 40, 0, 1e-3f);
    ExpectVec(inertia[2], 0, 0, 26, 1e-3f);

    // Moved anywhere: the same mass and tensor about the moved centre.
    t.Translate(koVec3(-7, 11, 3));
    float mass2;
    koVec3 com2;
    koMat3 inertia2;
    t.GetMassProperties(2.0f, mass2, com2, inertia2);
    EXPECT_NEAR(mass2, 48.0f, 1e-3f);
    ExpectVec(com2, -6, 12.5f, 5, 1e-4f);
    ExpectVec(inertia2[0], 100, 0, 0, 2e-2f);
    ExpectVec(inertia2[2], 0, 0, 52, 2e-2f);

    // A flat square weighs as the unit cube behind it.
    const koVec3 square[4] = {koVec3(0, 0, 0), koVec3(1, 0, 0), koVec3(1, 1, 0), koVec3(0, 1, 0)};
    koTraceModel p;
    p.SetupPolygon(square, 4);
    p.GetMassProperties(3.0f, mass, com, inertia);
    EXPECT_NEAR(mass, 3.0f, 1e-5f);
    // The cube extends from the square against its normal, from z = 0 to z = -1, hence the centre
    // at -0.5.
    ExpectVec(com, 0.5f, 0.5f, -0.5f);

    // No volume: unit mass at the origin.
    koTraceModel empty;
    empty.GetMassProperties(5.0f, mass, com, inertia);
    EXPECT_EQ(mass, 1.0f);
    EXPECT_EQ(com, vec3_origin);
    EXPECT_TRUE(inertia == mat3_identity);
}

}  // namespace
