/*
 * Exercises koSurface and koSurface_Polytope on shapes small enough to check by hand: edge tables,
 * connectivity, plane and ray queries, cutting, and solids built from bounds or planes. Small
 * helpers turn bare positions and index triples into surfaces, reverse their winding, and measure
 * volume and convexity. The random cutting tests use fixed seeds and compare totals such as area
 * or volume before and after a cut, not exact vertices. Split and SplitPolytope hand back heap
 * surfaces through pointers, and the caller deletes them. koMath::Init runs once before the first
 * test; the tests share no other state of their own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/geometry/Surface.h"
#include "library/geometry/Surface_Polytope.h"
#include "library/math/Math.h"
#include "library/math/Random.h"

namespace {

class SurfaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { koMath::Init(); }
};

koDrawVert Vert(float x, float y, float z) {
    koDrawVert v;
    // Clears the fields the tests never set, which would otherwise hold indeterminate values.
    std::memset(&v, 0, sizeof(v));
    v.position.Set(x, y, z);
    return v;
}

koSurface MakeSurface(const std::vector<koVec3>& positions, const std::vector<int>& indexes) {
    std::vector<koDrawVert> verts;
    for (const koVec3& p : positions) {
        verts.push_back(Vert(p.x, p.y, p.z));
    }
    return koSurface(verts.data(), static_cast<int>(verts.size()), indexes.data(),
                     static_cast<int>(indexes.size()));
}

// The set-up solids wind their faces so that (p0 - p1) x (p2 - p1) points
// inwards; reversing every triangle turns them outwards.
koSurface Outward(const koSurface& s) {
    // Only positions are carried over; MakeSurface zeroes the other vertex fields.
    std::vector<koVec3> positions;
    for (int i = 0; i < s.GetNumVertices(); i++) {
        positions.push_back(s[i].position);
    }
    std::vector<int> indexes(s.GetIndexes(), s.GetIndexes() + s.GetNumIndexes());
    for (size_t i = 0; i + 2 < indexes.size(); i += 3) {
        // Swapping the last two corners turns (0, 1, 2) into (0, 2, 1), which negates the face
        // normal without moving a vertex.
        std::swap(indexes[i + 1], indexes[i + 2]);
    }
    return MakeSurface(positions, indexes);
}

koSurface Tetrahedron() {
    koSurface_Polytope p;
    p.SetupTetrahedron(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)));
    return Outward(p);
}

// Sums the signed volumes of the tetrahedra that join the origin to the triangles, with the
// division by 6 left to the end. This needs a closed surface with consistent winding; the origin
// may lie outside, since the surplus cancels. For a cube of side 2 around the origin, 12 triangles
// add 4 apiece, and 48 / 6 = 8. The absolute value makes inward and outward winding give the same
// answer.
float Volume(const koSurface& s) {
    float v = 0.0f;
    for (int i = 0; i + 2 < s.GetNumIndexes(); i += 3) {
        const koVec3& a = s[s.GetIndexes()[i]].position;
        const koVec3& b = s[s.GetIndexes()[i + 1]].position;
        const koVec3& c = s[s.GetIndexes()[i + 2]].position;
        v += a * b.Cross(c);
    }
    return std::fabs(v) / 6.0f;
}

// IsPolytope's test without the triangles too thin to have a reliable plane
// (cuts leave slivers, and a cap over a loop with colinear corners).
float WorstFrontDistance(const koSurface& s) {
    // A surface with no usable triangle returns minus infinity. A convex solid with outward faces
    // gives about 0, because a face's own corners lie in its plane and the other vertices lie on
    // or behind it.
    float worst = -koMath::INFINITY;
    for (int i = 0; i + 2 < s.GetNumIndexes(); i += 3) {
        const koVec3& p0 = s[s.GetIndexes()[i]].position;
        const koVec3& p1 = s[s.GetIndexes()[i + 1]].position;
        const koVec3& p2 = s[s.GetIndexes()[i + 2]].position;
        // The length is twice the triangle's area, so areas below 0.005 are skipped. The corners
        // of a skipped triangle are still measured against the other planes.
        if ((p0 - p1).Cross(p2 - p1).Length() < 1e-2f) {
            continue;
        }
        koPlane plane;
        if (!plane.SetFromPoints(p0, p1, p2)) {
            continue;
        }
        for (int v = 0; v < s.GetNumVertices(); v++) {
            worst = std::fmax(worst, plane.SignedDistance(s[v].position));
        }
    }
    return worst;
}

TEST_F(SurfaceTest, EdgeTables) {
    koSurface s = MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2});
    // Three sides give four entries because slot 0 is reserved: an edge index carries its
    // direction in its sign, and 0 has no negative.
    ASSERT_EQ(s.GetNumEdges(), 4);
    const koSurfaceEdge* e = s.GetEdges();
    EXPECT_EQ(e[0].vertex[0], 0);
    EXPECT_EQ(e[0].triangle[1], 0);
    EXPECT_EQ(e[1].vertex[0], 0);
    EXPECT_EQ(e[1].vertex[1], 1);
    EXPECT_EQ(e[1].triangle[0], 0);
    // triangle[0] is the triangle that runs from vertex[0] to vertex[1], triangle[1] the one that
    // runs the other way; -1 means there is none on that side.
    EXPECT_EQ(e[1].triangle[1], -1);
    // The side from 2 to 0 is stored with the smaller vertex first. The triangle runs it
    // backwards, so it appears in triangle[1] and its edge index is -3.
    EXPECT_EQ(e[3].vertex[0], 0);
    EXPECT_EQ(e[3].vertex[1], 2);
    EXPECT_EQ(e[3].triangle[0], -1);
    EXPECT_EQ(e[3].triangle[1], 0);
    EXPECT_EQ(std::vector<int>(s.GetEdgeIndexes(), s.GetEdgeIndexes() + 3), std::vector<int>({1, 2, -3}));
    EXPECT_FALSE(s.IsClosed());
    EXPECT_TRUE(s.IsConnected());

    // The new triangle (2, 1, 3) crosses the shared side against the first one, so it reuses edge
    // 2 as -2. It adds 1 to 3 as edge 4, and 3 to 2 as edge 5 run backwards, hence -5.
    s.Indexes().Append(2);
    s.Indexes().Append(1);
    s.Indexes().Append(3);
    // The indexes were appended straight to the list, so the edge tables are rebuilt before they
    // are read again.
    s.GenerateEdgeIndexes();
    EXPECT_EQ(std::vector<int>(s.GetEdgeIndexes() + 3, s.GetEdgeIndexes() + 6),
              std::vector<int>({-2, 4, -5}));
    EXPECT_EQ(s.GetEdges()[2].triangle[0], 0);
    // Triangles are named by the position of their first index, so the second one is 3, not 1.
    EXPECT_EQ(s.GetEdges()[2].triangle[1], 3);
    EXPECT_EQ(s.FindEdge(1, 2), 2);
    EXPECT_EQ(s.FindEdge(2, 1), -2);
    // 0 means no such edge, which is unambiguous because slot 0 is reserved.
    EXPECT_EQ(s.FindEdge(0, 5), 0);
    EXPECT_TRUE(s.IsConnected());

    const koSurface apart =
        MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {0, 1, 2, 3, 4, 5});
    EXPECT_FALSE(apart.IsConnected());
    // An empty surface has no open edge, so it counts as closed, yet it does not count as
    // connected.
    EXPECT_FALSE(koSurface().IsConnected());
    EXPECT_TRUE(koSurface().IsClosed());

    // An index beyond the vertex list does not reach outside the work arrays.
    koSurface bad = MakeSurface({{0, 0, 0}}, {0, 7, 9});
    EXPECT_EQ(bad.GetNumEdges(), 4);
}

TEST_F(SurfaceTest, Topology) {
    const koSurface tetra = Tetrahedron();
    EXPECT_TRUE(tetra.IsClosed());
    EXPECT_TRUE(tetra.IsConnected());
    EXPECT_TRUE(tetra.IsPolytope(0.01f));

    std::vector<koVec3> positions;
    for (int i = 0; i < tetra.GetNumVertices(); i++) {
        positions.push_back(tetra[i].position);
    }
    std::vector<int> indexes(tetra.GetIndexes(), tetra.GetIndexes() + tetra.GetNumIndexes());
    // Reversing one face turns its plane around, so the opposite corner, 4/3 away, now lies in
    // front of it, far beyond the 0.01 tolerance.
    std::swap(indexes[1], indexes[2]);
    EXPECT_FALSE(MakeSurface(positions, indexes).IsPolytope(0.01f));
}

TEST_F(SurfaceTest, PlaneQueries) {
    // The plane is x = 0 facing +x, so a vertex's x is its signed distance. {2, 5} gives 2 and
    // {-3, -1} gives -1, the nearest vertex in both; vertices on both sides give 0. The side test
    // ignores distances within 0.1, so 0.05 and -0.05 count as on the plane although they straddle
    // it.
    struct Case {
        std::vector<float> xs;
        float distance;
        int side;
    } cases[] = {
        {{2, 5}, 2.0f, PS_FRONT},     {{-3, -1}, -1.0f, PS_BACK},     {{-1, 1}, 0.0f, PS_CROSS},
        {{-0.0f, 3}, 0.0f, PS_FRONT}, {{0.05f, -0.05f}, 0.0f, PS_ON}, {{}, koMath::INFINITY, PS_ON},
    };
    for (const Case& c : cases) {
        std::vector<koVec3> positions;
        for (float x : c.xs) {
            positions.push_back(koVec3(x, 0, 0));
        }
        // No triangles are needed: both queries work from the vertices alone.
        const koSurface s = MakeSurface(positions, {});
        EXPECT_EQ(s.PlaneDistance(koPlane(1, 0, 0, 0)), c.distance);
        EXPECT_EQ(s.PlaneSide(koPlane(1, 0, 0, 0), 0.1f), c.side);
    }
}

TEST_F(SurfaceTest, RayAndLine) {
    const koSurface tri = MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    float scale;
    EXPECT_TRUE(tri.RayIntersection(koVec3(0.2f, 0.2f, 1), koVec3(0, 0, -1), scale, false));
    EXPECT_FLOAT_EQ(scale, 1.0f);
    // With the last argument true, only hits from one side count. Seen from +z this triangle runs
    // counter-clockwise, and that side is kept; the same ray from below hits only when the
    // argument is false.
    EXPECT_TRUE(tri.RayIntersection(koVec3(0.2f, 0.2f, 1), koVec3(0, 0, -1), scale, true));
    EXPECT_TRUE(tri.RayIntersection(koVec3(0.2f, 0.2f, -1), koVec3(0, 0, 1), scale, false));
    EXPECT_FALSE(tri.RayIntersection(koVec3(0.2f, 0.2f, -1), koVec3(0, 0, 1), scale, true));
    EXPECT_FALSE(tri.RayIntersection(koVec3(2, 2, 1), koVec3(0, 0, -1), scale, false));
    // A miss leaves the scale at infinity, so a hit from an earlier call does not linger.
    EXPECT_EQ(scale, koMath::INFINITY);

    EXPECT_TRUE(tri.LineIntersection(koVec3(0.2f, 0.2f, 1), koVec3(0.2f, 0.2f, -1)));
    // The segment stops at z = 0.5, short of the triangle, although its extension would hit.
    EXPECT_FALSE(tri.LineIntersection(koVec3(0.2f, 0.2f, 1), koVec3(0.2f, 0.2f, 0.5f)));
}

TEST_F(SurfaceTest, SplitKeepsVolumeAndSides) {
    koSurface_Polytope cube;
    cube.SetupHexahedron(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)));
    const koSurface tetra = Tetrahedron();
    const koSurface* shapes[2] = {&cube, &tetra};

    koRandom random(21);
    int crossings = 0;
    for (int n = 0; n < 200; n++) {
        koVec3 normal(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat());
        normal.MakeUnit();
        const koPlane plane(normal, random.NextSignedFloat() * 0.8f);
        for (const koSurface* shape : shapes) {
            koSurface* front;
            koSurface* back;
            const int room = shape->GetNumIndexes() / 3;
            // The filler differs from -1, so finding -1 later shows that Split wrote the
            // terminator.
            std::vector<int> frontEdges(room, 99), backEdges(room, 99);
            const int side = shape->Split(plane, 0.001f, &front, &back, frontEdges.data(), backEdges.data());
            if (side != PS_CROSS) {
                EXPECT_TRUE((side == PS_FRONT && front && !back) || (side == PS_BACK && back && !front));
                // One of the two is null here, and deleting null does nothing.
                delete front;
                delete back;
                continue;
            }
            crossings++;
            ASSERT_TRUE(front && back);
            EXPECT_GE(front->PlaneDistance(plane), -0.002f);
            EXPECT_LE(back->PlaneDistance(plane), 0.002f);

            // Surface area is kept.
            auto area = [](const koSurface& s) {
                float a = 0.0f;
                for (int i = 0; i + 2 < s.GetNumIndexes(); i += 3) {
                    const koVec3& p0 = s[s.GetIndexes()[i]].position;
                    const koVec3& p1 = s[s.GetIndexes()[i + 1]].position;
                    const koVec3& p2 = s[s.GetIndexes()[i + 2]].position;
                    a += 0.5f * (p1 - p0).Cross(p2 - p0).Length();
                }
                return a;
            };
            // Split leaves the cut open. A cap would add its own area to both parts: halving the
            // cube straight across would give 32 instead of 24.
            EXPECT_NEAR(area(*front) + area(*back), area(*shape), 1e-3f);

            // The listed cut sides lie on the plane and end with -1 within the room.
            for (const std::vector<int>* list : {&frontEdges, &backEdges}) {
                const koSurface* part = list == &frontEdges ? front : back;
                int k = 0;
                while (k < room && (*list)[k] >= 0) {
                    const int p = (*list)[k];
                    const int a = part->GetIndexes()[p];
                    // An entry is a position in the index list and names the triangle side that
                    // starts there. The next corner wraps within the same triangle: position 7
                    // leads to 8, and 8 leads back to 6.
                    const int b = part->GetIndexes()[p - p % 3 + (p % 3 + 1) % 3];
                    EXPECT_NEAR(plane.SignedDistance((*part)[a].position), 0.0f, 2e-3f);
                    EXPECT_NEAR(plane.SignedDistance((*part)[b].position), 0.0f, 2e-3f);
                    k++;
                }
                // Stops the test before the next line could read past the end of the list.
                ASSERT_LT(k, room);
                EXPECT_EQ((*list)[k], -1);
            }

            // ClipInPlace keeps what Split puts in front.
            koSurface clipped = *shape;
            EXPECT_TRUE(clipped.ClipInPlace(plane, 0.001f));
            EXPECT_EQ(clipped.GetNumIndexes(), front->GetNumIndexes());
            EXPECT_NEAR(area(clipped), area(*front), 1e-4f);
            delete front;
            delete back;
        }
    }
    // Guards against the loop passing with hardly any real cuts.
    EXPECT_GT(crossings, 150);
}

TEST_F(SurfaceTest, SplitAndClipEdgeCases) {
    const koSurface tetra = Tetrahedron();
    koSurface* front;
    koSurface* back;
    EXPECT_EQ(tetra.Split(koPlane(1, 0, 0, 5), 0.1f, &front, &back), PS_FRONT);
    ASSERT_NE(front, nullptr);
    // When nothing lies on one side, Split returns null for it, whereas SplitPolytope returns an
    // empty surface.
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(front->GetNumIndexes(), tetra.GetNumIndexes());
    delete front;

    // Lying in the plane: to the side the first triangle faces.
    const koSurface flat = MakeSurface({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const koPlane up(0, 0, 1, 0);
    // Computes the expected side the same way for either plane: here the cross product is (0, 0,
    // -1), so facing is -1 and the triangle goes to the back of up and to the front of -up.
    const float facing =
        (flat[1].position - flat[0].position).Cross(flat[0].position - flat[2].position) * up.Normal();
    const int expected = facing >= 0.0f ? PS_FRONT : PS_BACK;
    EXPECT_EQ(flat.Split(up, 0.1f, &front, &back), expected);
    delete front;
    delete back;
    EXPECT_EQ(flat.Split(-up, 0.1f, &front, &back), expected == PS_FRONT ? PS_BACK : PS_FRONT);
    delete front;
    delete back;

    koSurface s = tetra;
    // With the whole shape behind the plane, ClipInPlace returns false and empties the surface, so
    // it is restored from tetra before the next case.
    EXPECT_FALSE(s.ClipInPlace(koPlane(1, 0, 0, -5), 0.1f));
    EXPECT_EQ(s.GetNumVertices(), 0);
    s = tetra;
    EXPECT_TRUE(s.ClipInPlace(koPlane(1, 0, 0, 5), 0.1f));
    EXPECT_EQ(s.GetNumIndexes(), tetra.GetNumIndexes());
}

//===========================================================================
// Polytopes
//===========================================================================

TEST_F(SurfaceTest, PolytopeSetups) {
    koSurface_Polytope p;
    p.SetupHexahedron(koBounds(koVec3(-1, -2, -3), koVec3(1, 2, 3)));
    ASSERT_EQ(p.GetNumVertices(), 8);
    EXPECT_EQ(p.GetNumIndexes(), 36);
    EXPECT_EQ(p[0].position, koVec3(-1, -2, -3));
    EXPECT_EQ(p[6].position, koVec3(1, 2, 3));
    EXPECT_TRUE(p.IsClosed());
    // The set-up winding faces inwards, so the solid is closed but fails the convexity test until
    // Outward reverses it.
    EXPECT_FALSE(p.IsPolytope(0.01f));
    EXPECT_TRUE(Outward(p).IsPolytope(0.01f));

    p.SetupTetrahedron(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)));
    // The corners lie on the unit sphere inside the bounds, not on the corners of the box: 0.9428
    // squared plus 0.3333 squared is 1.
    EXPECT_EQ(p[0].position, koVec3(0, 0, 1));
    EXPECT_EQ(p[1].position, koVec3(0.94280905f, 0, -0.33333334f));
    EXPECT_EQ(p[3].position, koVec3(-0.47140452f, -0.8164966f, -0.33333334f));

    p.SetupOctahedron(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)));
    // Eight triangles of three indexes; the 12 of the tetrahedron held before are replaced, not
    // added to.
    EXPECT_EQ(p.GetNumIndexes(), 24);
    EXPECT_TRUE(p.IsClosed());

    const int before = p.GetNumIndexes();
    p.SetupCone(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), 8);
    p.SetupCylinder(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)), 8);
    p.SetupDodecahedron(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)));
    p.SetupIcosahedron(koBounds(koVec3(-1, -1, -1), koVec3(1, 1, 1)));
    EXPECT_EQ(p.GetNumIndexes(), before);
}

TEST_F(SurfaceTest, PolytopeFromPlanes) {
    // The normals point out of the solid and the last number is added to the distance, so
    // koPlane(1, 0, 0, -1) keeps x - 1 <= 0.
    std::vector<koPlane> planes = {koPlane(1, 0, 0, -1),  koPlane(-1, 0, 0, -1), koPlane(0, 1, 0, -1),
                                   koPlane(0, -1, 0, -1), koPlane(0, 0, 1, -1),  koPlane(0, 0, -1, -1)};
    koSurface_Polytope cube;
    cube.FromPlanes(planes.data(), static_cast<int>(planes.size()));
    // The six faces have 24 corners between them, so 8 vertices means that equal corners were
    // merged. Two triangles per face give 36 indexes.
    EXPECT_EQ(cube.GetNumVertices(), 8);
    EXPECT_EQ(cube.GetNumIndexes(), 36);
    EXPECT_TRUE(cube.IsClosed());
    EXPECT_TRUE(cube.IsPolytope(0.01f));
    EXPECT_NEAR(Volume(cube), 8.0f, 1e-3f);

    // A plane outside the cube adds nothing.
    planes.push_back(koPlane(1, 0, 0, -5));
    koSurface_Polytope same;
    same.FromPlanes(planes.data(), static_cast<int>(planes.size()));
    EXPECT_EQ(same.GetNumVertices(), 8);
    EXPECT_EQ(same.GetNumIndexes(), 36);
}

TEST_F(SurfaceTest, SplitPolytopeClosesTheCut) {
    const koPlane planes[6] = {koPlane(1, 0, 0, -1),  koPlane(-1, 0, 0, -1), koPlane(0, 1, 0, -1),
                               koPlane(0, -1, 0, -1), koPlane(0, 0, 1, -1),  koPlane(0, 0, -1, -1)};
    koSurface_Polytope cube;
    cube.FromPlanes(planes, 6);

    koSurface_Polytope* front;
    koSurface_Polytope* back;
    EXPECT_EQ(cube.SplitPolytope(koPlane(1, 0, 0, 5), 0.1f, &front, &back), PS_FRONT);
    EXPECT_EQ(front->GetNumVertices(), 8);
    EXPECT_EQ(back->GetNumVertices(), 0);
    delete front;
    delete back;

    koRandom random(31);
    for (int n = 0; n < 50; n++) {
        koVec3 normal(random.NextSignedFloat(), random.NextSignedFloat(), random.NextSignedFloat());
        normal.MakeUnit();
        const koPlane plane(normal, random.NextSignedFloat() * 0.5f);
        ASSERT_EQ(cube.SplitPolytope(plane, 0.001f, &front, &back), PS_CROSS);
        for (const koSurface_Polytope* part : {front, back}) {
            // Closed parts show that the cut was capped on both sides, in contrast to Split. The n
            // printed on failure identifies the plane, since the seed is fixed.
            EXPECT_TRUE(part->IsClosed()) << n;
            EXPECT_LT(WorstFrontDistance(*part), 1e-3f) << n;
        }
        // A missing or wrongly wound cap would upset this sum, because Volume relies on closed,
        // consistently wound surfaces.
        EXPECT_NEAR(Volume(*front) + Volume(*back), 8.0f, 1e-3f) << n;
        delete front;
        delete back;
    }
}

}  // namespace
