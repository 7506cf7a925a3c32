// Shadow volumes of generated meshes under hand-made lights: every kind of
// volume is closed, the clipped volumes keep their index layout and limits,
// and the turbo volumes their vertex numbering and projected cull.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "library/Heap.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/Interaction.h"

// Renderer globals that Build and some tests change. TearDown sets all four to true, so a test may
// leave them in whatever state it needs.
extern koCVar r_shadows;
extern koCVar r_useTurboShadow;
extern koCVar r_useShadowVertexProgram;
extern koCVar r_useShadowProjectedCull;

namespace {

// The values double as indexes into builderNames and into the tally of the random mesh test, and
// the loops step through them in order, so a new builder needs a matching name and a larger tally.
enum builder_t { BUILD_STATIC, BUILD_TURBO, BUILD_VERTEX_PROGRAM };
const char* const builderNames[] = {"static", "turbo", "vertex program"};

// Three indexes make a triangle. The corner order carries no meaning here, since Surface turns
// every triangle to the side the test asks for.
struct mesh_t {
    std::vector<koVec3> points;
    std::vector<int> indexes;
};

// A sphere of rings x segments with each point's radius scaled by a random
// factor, and the axes scaled too: closed, star-shaped, and without two
// neighbouring triangles in one plane.
mesh_t PerturbedSphere(std::mt19937& rng, const koVec3& centre, float radius, float wobble,
                       const koVec3& scale) {
    // Nine rings give eight circles of 14 points between two poles: 2 + 8 * 14 = 114 points. Each
    // segment has a triangle at either pole and 14 between the circles, so there are 16 * 14 = 224
    // triangles.
    const int rings = 9;
    const int segments = 14;
    // A wobble of 0 makes every factor 1 and leaves a smooth, convex shape. The wobble must stay
    // below 1, or a radius could reach zero and the shape would no longer be star-shaped around
    // its centre.
    std::uniform_real_distribution<float> jitter(1.0f - wobble, 1.0f + wobble);
    mesh_t m;
    auto point = [&](float theta, float phi) {
        const float r = radius * jitter(rng);
        const koVec3 dir(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
        return centre + koVec3(dir.x * scale.x, dir.y * scale.y, dir.z * scale.z) * r;
    };
    m.points.push_back(point(0.0f, 0.0f));
    for (int ring = 1; ring < rings; ring++) {
        for (int s = 0; s < segments; s++) {
            // Each circle is turned 0.37 of a segment further than the one before. Without this
            // turn, and with no wobble, the four corners between two circles would lie in one
            // plane, and so would the two triangles made from them.
            m.points.push_back(
                point(koMath::PI * ring / rings, 2.0f * koMath::PI * (s + 0.37f * ring) / segments));
        }
    }
    m.points.push_back(point(koMath::PI, 0.0f));
    const int south = static_cast<int>(m.points.size()) - 1;
    // Point 0 is the north pole and circle 1 starts at index 1. The modulo closes the circle:
    // at(2, 14) is the same point as at(2, 0), index 15. Sharing points by index is what makes the
    // mesh closed.
    auto at = [&](int ring, int s) { return 1 + (ring - 1) * segments + (s % segments); };
    for (int s = 0; s < segments; s++) {
        m.indexes.insert(m.indexes.end(), {0, at(1, s), at(1, s + 1)});
        m.indexes.insert(m.indexes.end(), {south, at(rings - 1, s + 1), at(rings - 1, s)});
        for (int ring = 1; ring + 1 < rings; ring++) {
            m.indexes.insert(m.indexes.end(), {at(ring, s), at(ring + 1, s), at(ring + 1, s + 1)});
            m.indexes.insert(m.indexes.end(), {at(ring, s), at(ring + 1, s + 1), at(ring, s + 1)});
        }
    }
    return m;
}

// A flat grid of quads at height z.
mesh_t Grid(int columns, int rows, float size, float z) {
    mesh_t m;
    for (int y = 0; y <= rows; y++) {
        for (int x = 0; x <= columns; x++) {
            // The grid is centred on the z axis: 4 columns of size 10 reach from x = -20 to x =
            // 20.
            m.points.push_back(koVec3(size * (x - columns * 0.5f), size * (y - rows * 0.5f), z));
        }
    }
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++) {
            // A row holds columns + 1 points. In a grid of 4 columns the quad at x = 1, y = 1 has
            // a = 6 and the triangles 6, 7, 12 and 6, 12, 11.
            const int a = y * (columns + 1) + x;
            m.indexes.insert(m.indexes.end(),
                             {a, a + 1, a + columns + 2, a, a + columns + 2, a + columns + 1});
        }
    }
    return m;
}

// The planes through a point and the sides of a rectangle around an axis,
// and its near and far ends: a frustum whose planes face inward.
lightShadowFrustum_t Pyramid(const koVec3& apex, int axis, float sign, float slope, float nearDist,
                             float farDist, bool clipEdgeQuads) {
    lightShadowFrustum_t frust;
    frust.planeCount = 6;
    frust.addClipEdgeQuads = clipEdgeQuads;
    int n = 0;
    // The two axes other than the main one give two side planes each, which fill places 0 to 3.
    // The ends follow in places 4 and 5.
    for (int k = 1; k <= 2; k++) {
        const int side = (axis + k) % 3;
        for (float s : {1.0f, -1.0f}) {
            koVec3 normal(0, 0, 0);
            // A point passes a side plane while its sideways offset is at most slope times its
            // distance along the axis: with slope 1.5, up to 150 at distance 100. Normalizing
            // keeps plane distances in world units, which the tolerance checks below depend on.
            normal[axis] = sign * slope;
            normal[side] = -s;
            normal.Normalize();
            frust.planes[n] = koPlane(normal, -(normal * apex));
            n++;
        }
    }
    koVec3 dir(0, 0, 0);
    dir[axis] = sign;
    // With ends at 5 and 200, a point 50 along the axis lies 45 inside the near plane and 150
    // inside the far one.
    frust.planes[4] = koPlane(dir, -(dir * apex) - nearDist);
    frust.planes[5] = koPlane(-dir, dir * apex + farDist);
    return frust;
}

// One light-box face: sides through the light origin and the face's edges,
// the face itself as far plane (twice), all facing inward.
lightShadowFrustum_t BoxFace(const koVec3& origin, float radius, int axis, float sign) {
    lightShadowFrustum_t frust = Pyramid(origin, axis, sign, 1.0f, 0.0f, radius, false);
    // The side planes already meet in the light origin, so the near plane at distance 0 is not
    // needed. Its place is filled with the far plane again because planeCount stays 6.
    // InGeneralPosition has to skip such twins.
    frust.planes[4] = frust.planes[5];
    return frust;
}

// The result of the closedness check. A closed volume has unmatched 0, while a single triangle on
// its own has 3; edges goes into the failure message to show the scale.
struct weldedEdges_t {
    int unmatched = 0;  // directed edges without their reverse
    int edges = 0;
};

// Welds the vertices that lie within a small distance of each other, then
// counts every directed edge against its reverse.
weldedEdges_t CountUnmatchedEdges(const std::vector<koVec4>& verts, const int* indexes, int numIndexes) {
    // Neighbouring frustums compute the same corner separately and may differ by rounding. The
    // distance has to be larger than that error and much smaller than the spacing of real corners.
    const float eps = 0.02f;
    std::vector<int> order(verts.size());
    for (size_t i = 0; i < order.size(); i++) {
        order[i] = static_cast<int>(i);
    }
    // Sorting by x lets the search below stop at the first vertex that is eps or more further
    // along, instead of comparing all pairs.
    std::sort(order.begin(), order.end(), [&](int a, int b) { return verts[a].x < verts[b].x; });
    std::vector<int> id(verts.size(), -1);
    for (size_t i = 0; i < order.size(); i++) {
        const int v = order[i];
        if (id[v] != -1) {
            continue;
        }
        // The first vertex without a group names a new one. Others are compared with this vertex
        // and not with later members, so a row of close points cannot grow into one long group.
        id[v] = v;
        for (size_t j = i + 1; j < order.size() && verts[order[j]].x - verts[v].x < eps; j++) {
            const koVec4 d = verts[order[j]] - verts[v];
            // w is compared too, so a near vertex with w = 1 does not merge with one at infinity,
            // where w = 0, even if their other coordinates agree.
            if (id[order[j]] == -1 && std::fabs(d.y) < eps && std::fabs(d.z) < eps && std::fabs(d.w) < eps) {
                id[order[j]] = v;
            }
        }
    }
    std::map<std::pair<int, int>, int> balance;
    weldedEdges_t result;
    for (int i = 0; i + 2 < numIndexes; i += 3) {
        for (int k = 0; k < 3; k++) {
            const int a = id[indexes[i + k]];
            const int b = id[indexes[i + (k + 1) % 3]];
            // Welding has collapsed this edge. The triangle's other two edges then run between the
            // same two groups in opposite directions and cancel out.
            if (a == b) {
                continue;
            }
            // Both directions share one key, lower id first: an edge from 3 to 7 adds 1 and one
            // from 7 to 3 takes 1 away. An edge used several times is fine as long as both
            // directions occur equally often.
            balance[{std::min(a, b), std::max(a, b)}] += a < b ? 1 : -1;
            result.edges++;
        }
    }
    for (const auto& entry : balance) {
        result.unmatched += std::abs(entry.second);
    }
    return result;
}

// Moves every corner of the mesh that lies within the planes' tolerance of a
// frustum plane a little way off it.
void MoveCornersOffPlanes(mesh_t& m, const koVec3& offset, const koRenderLightLocal& light) {
    // Moving a corner off one plane can bring it close to another, so the corners are gone through
    // again until none moves. Eight passes may not be enough, so the caller still has to check the
    // result with InGeneralPosition.
    for (int pass = 0; pass < 8; pass++) {
        bool moved = false;
        for (koVec3& p : m.points) {
            for (int f = 0; f < light.shadowFrustumCount; f++) {
                for (const koPlane& plane : light.shadowFrustums[f].planes) {
                    // The points are in entity space and the planes in world space. The entities
                    // have an identity axis, so adding the origin is the whole transform and the
                    // plane's normal can be applied to the local point as it is.
                    const float d = plane.Distance(p + offset);
                    if (std::fabs(d) < 0.3f) {
                        // The corner stays on its side of the plane: a distance of 0.1 becomes 0.7
                        // and -0.2 becomes -0.8. The limit of 0.3 is a little above the 0.25 that
                        // InGeneralPosition asks for, which leaves room for rounding.
                        p += plane.Normal() * (d < 0.0f ? -0.6f : 0.6f);
                        moved = true;
                    }
                }
            }
        }
        if (!moved) {
            return;
        }
    }
}

// Clipping keeps points within the planes' tolerance of a plane on both of
// its sides and drops slivers thinner than the tolerance on both, so two
// frustums' pieces meet without a crack only where no corner of the mesh,
// and no point where an edge crosses one plane, lies that close to another.
bool InGeneralPosition(const mesh_t& m, const koVec3& offset, const koRenderLightLocal& light) {
    for (int f = 0; f < light.shadowFrustumCount; f++) {
        const koPlane* planes = light.shadowFrustums[f].planes;
        for (int i = 0; i < 6; i++) {
            for (const koVec3& p : m.points) {
                if (std::fabs(planes[i].Distance(p + offset)) < 0.25f) {
                    return false;
                }
            }
            for (size_t t = 0; t < m.indexes.size(); t++) {
                const koVec3 a = m.points[m.indexes[t]] + offset;
                // The next corner of the same triangle, wrapping after the third: the edge
                // starting at t = 5 ends at t = 3.
                const koVec3 b = m.points[m.indexes[t % 3 == 2 ? t - 2 : t + 1]] + offset;
                const float da = planes[i].Distance(a);
                const float db = planes[i].Distance(b);
                // Past this test the distances have different signs, so da - db below is not zero.
                // With da = 3 and db = -1 the crossing lies three quarters of the way from a to b.
                if ((da < 0.0f) == (db < 0.0f)) {
                    continue;
                }
                // a crossing outside another plane is cut away whole
                const koVec3 crossing = a + (b - a) * (da / (da - db));
                bool nearAnother = false;
                bool outside = false;
                for (int j = 0; j < 6; j++) {
                    // BoxFace stores its far plane twice. Measured against the twin, each crossing
                    // of that plane would have distance 0 and the mesh would be turned down for
                    // nothing.
                    if (planes[j] == planes[i]) {
                        continue;
                    }
                    const float d = planes[j].Distance(crossing);
                    outside |= d < -0.5f;
                    nearAnother |= std::fabs(d) < 0.5f;
                }
                // Being close to one plane does no harm if the point is clearly outside another,
                // since that part of the triangle is cut off anyway.
                if (nearAnother && !outside) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Owns all that the tests make: meshes through Surface, entities and lights through their helpers,
// and volumes and cull data through Build. A test that calls R_CreateShadowVolume directly has to
// add the volume to volumes itself, or it is not freed.
class ShadowVolumeTest : public koRenderSystemTest {
protected:
    void TearDown() override {
        // Cull data and volumes are freed before the surfaces they were made from. The lists hold
        // no null entries, since Build leaves out a missing volume.
        for (srfCullInfo_t& cull : cullInfos) {
            R_FreeInteractionCullInfo(cull);
        }
        for (srfTriangles_s* tri : volumes) {
            R_ReallyFreeStaticTriSurf(tri);
        }
        for (srfTriangles_s* tri : surfaces) {
            R_ReallyFreeStaticTriSurf(tri);
        }
        // The settings are global and would carry over to the next test, so they are put back
        // before the base fixture shuts the renderer down.
        r_shadows.SetBool(true);
        r_useTurboShadow.SetBool(true);
        r_useShadowVertexProgram.SetBool(true);
        r_useShadowProjectedCull.SetBool(true);
        tr.vertexProgramsInBackEnd = false;
        koRenderSystemTest::TearDown();
    }

    // The mesh's surface with its triangles turned to face away from the
    // given point (or towards it), with silhouette indexes and edges.
    srfTriangles_s* Surface(const mesh_t& m, const koVec3& inside, bool faceTowards = false) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        tri->numVerts = static_cast<int>(m.points.size());
        tri->numIndexes = static_cast<int>(m.indexes.size());
        R_AllocStaticTriSurfVerts(tri, tri->numVerts);
        R_AllocStaticTriSurfIndexes(tri, tri->numIndexes);
        for (int i = 0; i < tri->numVerts; i++) {
            tri->verts[i] = koDrawVert{};
            tri->verts[i].position = m.points[i];
        }
        std::copy(m.indexes.begin(), m.indexes.end(), tri->indexes);
        // The planes are needed here to see which way each triangle faces. The point must not lie
        // in the plane of a triangle, because its side would then be undefined.
        R_DeriveFacePlanes(tri);
        for (int t = 0; t < tri->numIndexes / 3; t++) {
            // Exchanging two corners turns a triangle round. Triangles that face away from the
            // light are the ones that cast, so a flat mesh given the light origin as its inside
            // point casts with all its triangles.
            if ((tri->facePlanes[t].Distance(inside) > 0.0f) != faceTowards) {
                std::swap(tri->indexes[t * 3 + 1], tri->indexes[t * 3 + 2]);
            }
        }
        // The planes of the turned triangles are out of date and are derived again. The silhouette
        // data comes after that, because it has to match the final corner order.
        R_DeriveFacePlanes(tri);
        R_CreateSilIndexes(tri);
        R_IdentifySilEdges(tri, false);
        R_BoundTriSurf(tri);
        surfaces.push_back(tri);
        return tri;
    }

    koRenderEntityLocal* Entity(const koVec3& origin = koVec3(0, 0, 0)) {
        // Held by unique_ptr, so pointers handed out earlier stay valid when the vector grows.
        entities.push_back(std::make_unique<koRenderEntityLocal>());
        koRenderEntityLocal* ent = entities.back().get();
        ent->parms.origin = origin;
        ent->parms.axis.Identity();
        R_AxisToModelMatrix(ent->parms.axis, origin, ent->modelMatrix);
        return ent;
    }

    // A point light with its box planes (facing out) and no shadow frustums.
    koRenderLightLocal* Light(const koVec3& origin, float radius) {
        lights.push_back(std::make_unique<koRenderLightLocal>());
        koRenderLightLocal* light = lights.back().get();
        SetBoxLight(light, origin, radius);
        return light;
    }

    // The same with one shadow frustum per face of its box.
    koRenderLightLocal* BoxLight(const koVec3& origin, float radius) {
        koRenderLightLocal* light = Light(origin, radius);
        // Face axis * 2 looks along the positive axis and the one after it along the negative. The
        // order is +x, -x, +y, -y, +z, -z, and the tests read capPlaneBits by these positions: bit
        // 5 is the face below the light.
        for (int axis = 0; axis < 3; axis++) {
            light->shadowFrustums[axis * 2] = BoxFace(origin, radius, axis, 1.0f);
            light->shadowFrustums[axis * 2 + 1] = BoxFace(origin, radius, axis, -1.0f);
        }
        light->shadowFrustumCount = 6;
        return light;
    }

    // Picks the builder through the same globals the renderer reads: turbo off for static, turbo
    // on without vertex programs for the CPU builder, and both on for the vertex program. It does
    // not set r_useShadowVertexProgram, which must be true for the last one. Returns null if there
    // is no volume.
    srfTriangles_s* Build(builder_t builder, const koRenderEntityLocal* ent, const srfTriangles_s* tri,
                          const koRenderLightLocal* light) {
        r_useTurboShadow.SetBool(builder != BUILD_STATIC);
        tr.vertexProgramsInBackEnd = builder == BUILD_VERTEX_PROGRAM;
        // Added before the call, so cullInfos.back() is the data of the latest request even when
        // no volume comes of it. The reference is used right away, because a later push_back can
        // move the elements.
        cullInfos.push_back(srfCullInfo_t{});
        srfTriangles_s* volume = R_CreateShadowVolume(ent, tri, light, SHADOWGEN_DYNAMIC, cullInfos.back());
        if (volume) {
            volumes.push_back(volume);
        }
        return volume;
    }

    // The homogeneous vertices an index of the volume names.
    static std::vector<koVec4> VolumeVerts(const srfTriangles_s* volume, const srfTriangles_s* source) {
        std::vector<koVec4> verts;
        // A volume without vertices of its own numbers them by its source: vertex i is 2 * i at
        // its own position and 2 * i + 1 at infinity. Index 7 thus means source vertex 3 with w =
        // 0.
        if (volume->shadowVertexes) {
            for (int i = 0; i < volume->numVerts; i++) {
                verts.push_back(volume->shadowVertexes[i].xyz);
            }
        } else {
            for (int i = 0; i < source->numVerts; i++) {
                const koVec3& p = source->verts[i].position;
                verts.push_back(koVec4(p.x, p.y, p.z, 1.0f));
                verts.push_back(koVec4(p.x, p.y, p.z, 0.0f));
            }
        }
        return verts;
    }

    static std::vector<int> Indexes(const srfTriangles_s* tri, int begin, int end) {
        return std::vector<int>(tri->indexes + begin, tri->indexes + end);
    }

    std::vector<std::unique_ptr<koRenderEntityLocal>> entities;
    std::vector<std::unique_ptr<koRenderLightLocal>> lights;
    std::vector<srfTriangles_s*> surfaces;
    std::vector<srfTriangles_s*> volumes;
    std::vector<srfCullInfo_t> cullInfos;
};

TEST_F(ShadowVolumeTest, RandomClosedMeshesGiveClosedVolumes) {
    // A fixed seed makes a failing round come up again in the next run.
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int built[3] = {};
    for (int round = 0; round < 10; round++) {
        const koVec3 entityOrigin(unit(rng) * 500.0f, unit(rng) * 500.0f, unit(rng) * 500.0f);
        // Even rounds use a smooth ellipsoid, odd rounds a sphere with up to a quarter of wobble,
        // whose silhouette can fold back on itself.
        const bool convex = round % 2 == 0;
        const koVec3 scale =
            convex ? koVec3(1.0f + 0.5f * unit(rng), 1.0f + 0.5f * unit(rng), 1.0f) : koVec3(1, 1, 1);
        const koVec3 centre(unit(rng) * 20.0f, unit(rng) * 20.0f, unit(rng) * 20.0f);
        const mesh_t sphere = PerturbedSphere(rng, centre, 40.0f, convex ? 0.0f : 0.25f, scale);
        mesh_t mesh;
        koRenderEntityLocal* ent = Entity(entityOrigin);

        // light origins around and sometimes inside the mesh; boxes that cut
        // through it and boxes that hold it whole; every third light a single
        // frustum with clip-edge quads
        koRenderLightLocal* light = nullptr;
        koVec3 lightOrigin;
        // Tries new lights until one leaves the mesh in general position; the limit keeps bad luck
        // from looping for ever. Lights that were turned down stay in the fixture's list until
        // TearDown.
        for (int attempt = 0; !light; attempt++) {
            ASSERT_LT(attempt, 1000) << "round " << round;
            // In round 3 the light is at most 10 * sqrt(3), about 17.3, from the centre, while the
            // sphere's points start at least 30 away. The light is therefore inside the mesh.
            lightOrigin = entityOrigin + centre +
                          koVec3(unit(rng), unit(rng), unit(rng)) * (round == 3 ? 10.0f : 120.0f);
            // Maps -1..1 to a radius between 60 and 310.
            const float radius = 60.0f + 250.0f * (unit(rng) + 1.0f) * 0.5f;
            light = BoxLight(lightOrigin, radius);
            if (round % 3 == 2) {
                const koVec3 toMesh = entityOrigin + centre - lightOrigin;
                // The pyramid opens along x or y, whichever leads further towards the mesh, and on
                // the mesh's side of the light.
                const int axis = std::fabs(toMesh.x) > std::fabs(toMesh.y) ? 0 : 1;
                light->shadowFrustums[0] =
                    Pyramid(lightOrigin, axis, toMesh[axis] < 0 ? -1.0f : 1.0f, 1.5f, 5.0f, radius, true);
                light->shadowFrustumCount = 1;
                for (int i = 0; i < 6; i++) {
                    // The light's own planes face out while the shadow frustum's face in, so the
                    // signs are turned. Both then bound the same space.
                    light->frustum[i] = -light->shadowFrustums[0].planes[i];
                }
            }
            // Starts again from the untouched sphere, so the shifts made for a light that was
            // turned down do not add up.
            mesh = sphere;
            MoveCornersOffPlanes(mesh, entityOrigin, *light);
            if (!InGeneralPosition(mesh, entityOrigin, *light)) {
                light = nullptr;
            }
        }
        const srfTriangles_s* tri = Surface(mesh, centre);
        // Volumes are built in entity space. With an identity axis, subtracting the origin is
        // enough to bring the light there.
        const koVec3 localLight = lightOrigin - entityOrigin;

        for (int b = BUILD_STATIC; b <= BUILD_VERTEX_PROGRAM; b++) {
            const std::string what = std::string(builderNames[b]) + " round " + std::to_string(round);
            const srfTriangles_s* volume = Build(static_cast<builder_t>(b), ent, tri, light);
            // A light may miss the mesh, so a missing volume is no failure here. The tally after
            // the loop makes sure that this stays rare.
            if (!volume) {
                continue;
            }
            built[b]++;
            EXPECT_LE(volume->indexCountNoCaps, volume->indexCountNoFrontCaps) << what;
            EXPECT_LE(volume->indexCountNoFrontCaps, volume->numIndexes) << what;
            EXPECT_EQ(volume->numIndexes % 3, 0) << what;
            // Has to stop the test on a bad index, since the edge count below uses these indexes
            // to read from verts.
            for (int i = 0; i < volume->numIndexes; i++) {
                ASSERT_TRUE(volume->indexes[i] >= 0 && volume->indexes[i] < volume->numVerts) << what;
            }
            const std::vector<koVec4> verts = VolumeVerts(volume, tri);
            const weldedEdges_t edges = CountUnmatchedEdges(verts, volume->indexes, volume->numIndexes);
            EXPECT_EQ(edges.unmatched, 0) << what << " of " << edges.edges << " edges";

            if (b == BUILD_STATIC) {
                // A volume may set bits for the light's own frustums and no others: with six
                // frustums the mask is 63, with one it is 1.
                EXPECT_EQ(volume->capPlaneBits & ~((1 << light->shadowFrustumCount) - 1), 0) << what;
                // every far vertex lies on the ray from the light through its near twin
                for (int i = 0; i + 1 < volume->numVerts; i += 2) {
                    const koVec3 n = verts[i].ToVec3() - localLight;
                    const koVec3 f = verts[i + 1].ToVec3() - localLight;
                    // The length of the cross product is the product of both lengths times the
                    // sine of the angle between them, so this allows an angle of about 0.01
                    // radians. The constant part covers very short vectors. The next check rules
                    // out a far vertex on the opposite side of the light.
                    ASSERT_LT(n.Cross(f).Length(), 0.01f * n.Length() * f.Length() + 0.01f) << what;
                    ASSERT_GE(n * f, 0.0f) << what;
                    ASSERT_FLOAT_EQ(verts[i].w, 1.0f);
                    ASSERT_FLOAT_EQ(verts[i + 1].w, 1.0f);
                }
            } else {
                // 64 is bit 6, one above the bits 0 to 5 that six frustums can use. Turbo volumes
                // carry this value in place of frustum bits, and they do not list front caps
                // apart, so both cap counts are equal.
                EXPECT_EQ(volume->capPlaneBits, 64) << what;
                EXPECT_EQ(volume->indexCountNoFrontCaps, volume->numIndexes) << what;
            }
            if (b == BUILD_TURBO) {
                for (int i = 0; i + 1 < volume->numVerts; i += 2) {
                    // The far twin is a direction from the light, not a place: near vertex 10,0,5
                    // and a light at 4,0,0 give 6,0,5 with w = 0, the point infinitely far along
                    // that ray.
                    const koVec4 expected(verts[i].x - localLight.x, verts[i].y - localLight.y,
                                          verts[i].z - localLight.z, 0.0f);
                    ASSERT_TRUE((verts[i + 1] - expected).Length() < 1e-3f && verts[i].w == 1.0f) << what;
                }
            }
            if (b == BUILD_VERTEX_PROGRAM) {
                // This builder keeps the numbering of the source surface, so unused corners count
                // as well.
                EXPECT_EQ(volume->numVerts, tri->numVerts * 2) << what;
            }
        }
    }
    // Without this, builders that return nothing would pass every check above. At least 8 of the
    // 10 rounds must give a volume.
    for (int b = BUILD_STATIC; b <= BUILD_VERTEX_PROGRAM; b++) {
        EXPECT_GE(built[b], 8) << builderNames[b];
    }
}

// Requests that give no volume, with the counter of requests made.
TEST_F(ShadowVolumeTest, RequestsWithoutAVolume) {
    // counted tells whether the request got far enough to raise createShadowVolumes. The cases
    // with shadows off or without silhouette edges end before that, the others after it.
    struct Case {
        const char* what;
        builder_t builder;
        bool shadows;
        bool faceTowards;
        bool noSilEdges;
        koVec3 lightOrigin;
        float radius;
        bool counted;
    };
    // In the last two cases geometry decides. A light at z = 1000 with radius 500 ends at z = 500,
    // far above the grid at 0, while one at z = 100 with radius 100 has its lower face exactly in
    // the grid.
    const Case cases[] = {
        {"shadows off, static", BUILD_STATIC, false, false, false, {0, 0, 100}, 500, false},
        {"shadows off, turbo", BUILD_TURBO, false, false, false, {0, 0, 100}, 500, false},
        {"no silhouette edges", BUILD_STATIC, true, false, true, {0, 0, 100}, 500, false},
        {"all facing the light, static", BUILD_STATIC, true, true, false, {0, 0, 100}, 500, true},
        {"all facing the light, turbo", BUILD_TURBO, true, true, false, {0, 0, 100}, 500, true},
        {"all facing the light, vertex program",
         BUILD_VERTEX_PROGRAM,
         true,
         true,
         false,
         {0, 0, 100},
         500,
         true},
        {"every frustum rejects the bounds", BUILD_STATIC, true, false, false, {0, 0, 1000}, 500, true},
        {"casters lie in the far plane", BUILD_STATIC, true, false, false, {0, 0, 100}, 100, true},
    };
    for (const Case& c : cases) {
        r_shadows.SetBool(c.shadows);
        const srfTriangles_s* tri = Surface(Grid(4, 4, 10.0f, 0.0f), c.lightOrigin, c.faceTowards);
        if (c.noSilEdges) {
            const_cast<srfTriangles_s*>(tri)->numSilEdges = 0;
        }
        // The counter runs on over all cases, so the difference is what counts.
        const int before = frontEndCounters.createShadowVolumes;
        EXPECT_EQ(Build(c.builder, Entity(), tri, BoxLight(c.lightOrigin, c.radius)), nullptr) << c.what;
        EXPECT_EQ(frontEndCounters.createShadowVolumes - before, c.counted ? 1 : 0) << c.what;
    }
}

// The kind of a dynamic request follows the cvars and the back end; a
// static request is never turbo.
TEST_F(ShadowVolumeTest, DispatchByKindAndSettings) {
    // expectOwnVerts is false in just one row: a dynamic turbo request with both the setting and
    // the back end allowing vertex programs. Such a volume leaves shadowVertexes null and relies
    // on the source's vertices.
    struct Case {
        shadowGen_t gen;
        bool turbo;
        bool vertexProgramsInBackEnd;
        bool useVertexProgram;
        bool expectTurbo;
        bool expectOwnVerts;
    };
    const Case cases[] = {
        {SHADOWGEN_DYNAMIC, true, false, true, true, true},
        {SHADOWGEN_DYNAMIC, true, true, true, true, false},
        {SHADOWGEN_DYNAMIC, true, true, false, true, true},
        {SHADOWGEN_DYNAMIC, false, true, true, false, true},
        {SHADOWGEN_STATIC, true, true, true, false, true},
    };
    const koVec3 lightOrigin(0, 0, 100);
    for (const Case& c : cases) {
        const srfTriangles_s* tri = Surface(Grid(2, 2, 10.0f, 0.0f), lightOrigin);
        r_useTurboShadow.SetBool(c.turbo);
        r_useShadowVertexProgram.SetBool(c.useVertexProgram);
        tr.vertexProgramsInBackEnd = c.vertexProgramsInBackEnd;
        cullInfos.push_back(srfCullInfo_t{});
        srfTriangles_s* volume =
            R_CreateShadowVolume(Entity(), tri, BoxLight(lightOrigin, 500.0f), c.gen, cullInfos.back());
        ASSERT_NE(volume, nullptr);
        volumes.push_back(volume);
        EXPECT_EQ(volume->capPlaneBits == 64, c.expectTurbo);
        EXPECT_EQ(volume->shadowVertexes != nullptr, c.expectOwnVerts);
        // the grid lies in the frustum below the light only
        if (!c.expectTurbo) {
            // One bit means that one frustum supplied the whole volume. Position 5 is the negative
            // z face in the order BoxLight uses.
            EXPECT_EQ(volume->capPlaneBits, 1 << 5);
        }
    }
}

// One triangle with three dangling edges: caps and three quads, closed, in
// every builder.
TEST_F(ShadowVolumeTest, DanglingEdgesCloseAnOpenSurface) {
    mesh_t m;
    m.points = {koVec3(0, 0, 0), koVec3(30, 0, 0), koVec3(0, 30, 0)};
    m.indexes = {0, 1, 2};
    const koVec3 lightOrigin(10, 10, 100);
    const srfTriangles_s* tri = Surface(m, lightOrigin);
    // No edge has a neighbouring triangle, so all three count as silhouette edges.
    ASSERT_EQ(tri->numSilEdges, 3);
    for (int b = BUILD_STATIC; b <= BUILD_VERTEX_PROGRAM; b++) {
        const srfTriangles_s* volume =
            Build(static_cast<builder_t>(b), Entity(), tri, BoxLight(lightOrigin, 500.0f));
        ASSERT_NE(volume, nullptr) << builderNames[b];
        // Three edges give a quad of two triangles each: 3 * 6 = 18 indexes. One rear and one
        // front cap triangle bring the total to 24. The static builder counts the rear cap apart,
        // 18 + 3 = 21; the turbo builders put both caps in the first group.
        EXPECT_EQ(volume->indexCountNoCaps, 18) << builderNames[b];
        EXPECT_EQ(volume->indexCountNoFrontCaps, b == BUILD_STATIC ? 21 : 24) << builderNames[b];
        EXPECT_EQ(volume->numIndexes, 24) << builderNames[b];
        EXPECT_EQ(volume->numVerts, 6) << builderNames[b];
        EXPECT_EQ(
            CountUnmatchedEdges(VolumeVerts(volume, tri), volume->indexes, volume->numIndexes).unmatched, 0)
            << builderNames[b];
    }
}

// An edge given both ways round between the same two vertices splits its
// two quads along the same diagonal, whichever end has the lower key.
TEST_F(ShadowVolumeTest, ReversedSilhouetteEdgesShareTheirDiagonal) {
    // The same triangle with its first two corners exchanged, so that in one row the edge starts
    // at the corner with the smaller x and in the other at the larger.
    const koVec3 corners[][3] = {
        {koVec3(0, 0, 0), koVec3(30, 0, 0), koVec3(0, 30, 0)},
        {koVec3(30, 0, 0), koVec3(0, 0, 0), koVec3(0, 30, 0)},
    };
    for (const auto& corner : corners) {
        mesh_t m;
        m.points.assign(corner, corner + 3);
        m.indexes = {0, 1, 2};
        const koVec3 lightOrigin(10, 10, 100);
        srfTriangles_s* tri = Surface(m, lightOrigin);
        // the first edge once as the triangle gives it, once from the
        // missing face's side
        const silEdge_t forward = {0, 1, tri->silIndexes[0], tri->silIndexes[1]};
        const silEdge_t backward = {1, 0, tri->silIndexes[1], tri->silIndexes[0]};
        tri->silEdges[0] = forward;
        tri->silEdges[1] = backward;
        // The third edge is dropped, so this volume is not closed. The test looks at its quads and
        // nothing else.
        tri->numSilEdges = 2;
        r_useTurboShadow.SetBool(false);
        cullInfos.push_back(srfCullInfo_t{});
        srfTriangles_s* volume = R_CreateShadowVolume(Entity(), tri, BoxLight(lightOrigin, 500.0f),
                                                      SHADOWGEN_STATIC, cullInfos.back());
        ASSERT_NE(volume, nullptr);
        volumes.push_back(volume);
        ASSERT_EQ(volume->indexCountNoCaps, 12);
        std::vector<std::vector<int>> diagonals;
        // A quad takes six indexes, two triangles. The corners found in both triangles are its
        // diagonal: 0, 1, 2 and 0, 2, 3 share 0 and 2. The lists are sorted because
        // set_intersection requires it, which also makes the two results comparable.
        for (int q = 0; q < 2; q++) {
            std::vector<int> first = Indexes(volume, q * 6, q * 6 + 3);
            std::vector<int> second = Indexes(volume, q * 6 + 3, q * 6 + 6);
            std::sort(first.begin(), first.end());
            std::sort(second.begin(), second.end());
            std::vector<int> shared;
            std::set_intersection(first.begin(), first.end(), second.begin(), second.end(),
                                  std::back_inserter(shared));
            diagonals.push_back(shared);
        }
        EXPECT_EQ(diagonals[0].size(), 2u);
        EXPECT_EQ(diagonals[0], diagonals[1]);
    }
}

// A near vertex level with the light origin, measured along the far plane's
// normal, has no projection: its far twin is a copy of it.
TEST_F(ShadowVolumeTest, VertexLevelWithTheLightKeepsItsFarTwin) {
    mesh_t m;
    // The first corner has the light's z of 0, the other two lie 10 below it.
    m.points = {koVec3(10, 0, 0), koVec3(20, 0, -10), koVec3(20, 10, -10)};
    m.indexes = {0, 1, 2};
    const koVec3 lightOrigin(0, 0, 0);
    const srfTriangles_s* tri = Surface(m, lightOrigin);
    koRenderLightLocal* light = Light(lightOrigin, 200.0f);
    lightShadowFrustum_t& frust = light->shadowFrustums[0];
    frust.planeCount = 6;
    // A box instead of a pyramid: 50 to each side of the light and 50 above it. The triangle fits
    // inside uncut, so its three corners give exactly three near and far pairs.
    const koVec3 axes[3] = {koVec3(1, 0, 0), koVec3(0, 1, 0), koVec3(0, 0, 1)};
    for (int i = 0; i < 2; i++) {
        frust.planes[i * 2] = koPlane(axes[i], 50.0f);
        frust.planes[i * 2 + 1] = koPlane(-axes[i], 50.0f);
    }
    frust.planes[4] = koPlane(-axes[2], 50.0f);
    frust.planes[5] = koPlane(axes[2], 100.0f);  // far plane z = -100
    light->shadowFrustumCount = 1;

    const srfTriangles_s* volume = Build(BUILD_STATIC, Entity(), tri, light);
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->numVerts, 6);
    int level = 0;
    for (int i = 0; i < volume->numVerts; i += 2) {
        const koVec4& near = volume->shadowVertexes[i].xyz;
        const koVec4& far = volume->shadowVertexes[i + 1].xyz;
        if (near.z == 0.0f) {
            level++;
            EXPECT_EQ(far, near);
        } else {
            // The far plane is ten times as far below the light as these corners, so they are
            // scaled by 10: 20,0,-10 lands on 200,0,-100.
            EXPECT_NEAR(far.z, -100.0f, 1e-3f);
            EXPECT_NEAR(far.x, near.x * 10.0f, 1e-3f);
            EXPECT_NEAR(far.y, near.y * 10.0f, 1e-3f);
        }
    }
    EXPECT_EQ(level, 1);
}

// With two frustums A and B that each reach the mesh, the volume is A's and
// B's own volumes put together: quads of A and B, rear caps of A and B, front
// caps of A and B. A frustum that rejects the mesh leaves its bit clear.
TEST_F(ShadowVolumeTest, FrustumsKeepTheirOrderAndBits) {
    std::mt19937 rng(7);
    // The centre lies on the line x = y, where the +x and +y faces meet, so both frustums take a
    // part of the mesh. The -x face looks the other way.
    const koVec3 centre(80, 80, 5);
    const srfTriangles_s* tri = Surface(PerturbedSphere(rng, centre, 25.0f, 0.1f, koVec3(1, 1, 1)), centre);
    const koVec3 lightOrigin(0, 0, 0);
    const lightShadowFrustum_t a = BoxFace(lightOrigin, 300.0f, 0, 1.0f);
    const lightShadowFrustum_t rejecting = BoxFace(lightOrigin, 300.0f, 0, -1.0f);
    const lightShadowFrustum_t b = BoxFace(lightOrigin, 300.0f, 1, 1.0f);

    // The place in the list is the frustum's bit in capPlaneBits. The surface stays the same for
    // all three builds, so their indexes can be compared directly.
    auto buildWith = [&](std::vector<lightShadowFrustum_t> frustums) {
        koRenderLightLocal* light = Light(lightOrigin, 300.0f);
        for (size_t i = 0; i < frustums.size(); i++) {
            light->shadowFrustums[i] = frustums[i];
        }
        light->shadowFrustumCount = static_cast<int>(frustums.size());
        return Build(BUILD_STATIC, Entity(), tri, light);
    };
    const srfTriangles_s* va = buildWith({a});
    const srfTriangles_s* vb = buildWith({b});
    const srfTriangles_s* both = buildWith({a, rejecting, b});
    ASSERT_TRUE(va && vb && both);
    EXPECT_EQ(va->capPlaneBits, 1);
    // Bits 0 and 2 are set; bit 1 belongs to the frustum in the middle, which rejects the mesh but
    // still keeps its place.
    EXPECT_EQ(both->capPlaneBits, 1 | 4);

    // The two counts cut the index list into three runs: quads up to indexCountNoCaps, rear caps
    // up to indexCountNoFrontCaps, and front caps to the end.
    const int silA = va->indexCountNoCaps, rearA = va->indexCountNoFrontCaps - silA;
    const int silB = vb->indexCountNoCaps, rearB = vb->indexCountNoFrontCaps - silB;
    auto shifted = [&](const srfTriangles_s* v, int begin, int end, int offset) {
        std::vector<int> out = Indexes(v, begin, end);
        for (int& i : out) {
            i += offset;
        }
        return out;
    };
    std::vector<int> expected;
    // B's vertices follow A's in the joint volume, so B's indexes move up by A's vertex count:
    // with 40 vertices in A, index 5 of B becomes 45.
    const int offsetB = va->numVerts;
    for (const auto& part :
         {shifted(va, 0, silA, 0), shifted(vb, 0, silB, offsetB), shifted(va, silA, silA + rearA, 0),
          shifted(vb, silB, silB + rearB, offsetB), shifted(va, silA + rearA, va->numIndexes, 0),
          shifted(vb, silB + rearB, vb->numIndexes, offsetB)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(Indexes(both, 0, both->numIndexes), expected);
    EXPECT_EQ(both->indexCountNoCaps, silA + silB);
    EXPECT_EQ(both->indexCountNoFrontCaps, silA + silB + rearA + rearB);
    ASSERT_EQ(both->numVerts, va->numVerts + vb->numVerts);
    for (int i = 0; i < vb->numVerts; i++) {
        EXPECT_EQ(both->shadowVertexes[offsetB + i].xyz, vb->shadowVertexes[i].xyz);
    }
}

// An offline volume takes each frustum's geometry from the map compiler's
// optimiser; a frustum it answered, even with nothing, counts in the cap
// plane bits.
TEST_F(ShadowVolumeTest, OfflineFrustumsTakeTheOptimisersAnswer) {
    class koStandInOptimizer : public koShadowOptimizer {
    public:
        shadowOptResult_t SuperOptimizeOccluders(koVec4*, int*, int, koPlane, koVec3) override {
            shadowOptResult_t result = {};
            // The first call returns an all-zero answer, the second a single triangle. The two
            // frustums can then be told apart by what arrives in the volume.
            if (calls++ == 0) {
                return result;  // the first frustum's casters vanish
            }
            result.numVerts = 3;
            result.verts = static_cast<koVec3*>(Mem_Alloc(static_cast<int>(3 * sizeof(koVec3))));
            result.verts[0].Set(0, 0, 0);
            result.verts[1].Set(1, 0, 0);
            result.verts[2].Set(0, 1, 0);
            // All three indexes are front caps, so there are no quads and indexCountNoCaps must
            // come out as 0.
            result.totalIndexes = result.numFrontCapIndexes = 3;
            result.indexes = static_cast<int*>(Mem_Alloc(static_cast<int>(3 * sizeof(int))));
            result.indexes[0] = 0;
            result.indexes[1] = 1;
            result.indexes[2] = 2;
            return result;
        }
        // Does nothing, so the vertex and index counts checked below are those of the answer
        // itself.
        void CleanupOptimizedShadowTris(srfTriangles_s*) override {}
        int calls = 0;
    } optimizer;

    std::mt19937 rng(7);
    const koVec3 centre(80, 80, 5);
    const srfTriangles_s* tri = Surface(PerturbedSphere(rng, centre, 25.0f, 0.1f, koVec3(1, 1, 1)), centre);
    const koVec3 lightOrigin(0, 0, 0);
    koRenderLightLocal* light = Light(lightOrigin, 300.0f);
    light->shadowFrustums[0] = BoxFace(lightOrigin, 300.0f, 0, 1.0f);
    light->shadowFrustums[1] = BoxFace(lightOrigin, 300.0f, 1, 1.0f);
    light->shadowFrustumCount = 2;

    koShadowOptimizer* const saved = shadowOptimizer;
    shadowOptimizer = &optimizer;
    cullInfos.push_back(srfCullInfo_t{});
    srfTriangles_s* volume = R_CreateShadowVolume(Entity(), tri, light, SHADOWGEN_OFFLINE, cullInfos.back());
    shadowOptimizer = saved;
    ASSERT_NE(volume, nullptr);
    volumes.push_back(volume);
    EXPECT_EQ(optimizer.calls, 2);
    EXPECT_EQ(volume->capPlaneBits, 1 | 2);
    EXPECT_EQ(volume->numVerts, 3);
    EXPECT_EQ(volume->numIndexes, 3);
    EXPECT_EQ(volume->indexCountNoCaps, 0);
}

// A volume that needs more indexes than the tables hold is dropped whole;
// the next one is built as usual.
TEST_F(ShadowVolumeTest, OverflowGivesNoVolume) {
    const koVec3 lightOrigin(0, 0, 100);
    // 18000 casters need 108000 cap indexes alone
    const srfTriangles_s* large = Surface(Grid(100, 90, 0.5f, 0.0f), lightOrigin);
    // The index count is decisive here: 108000 do not fit, while the 12800 * 6 + 320 * 6 = 78720
    // of the smaller grid do.
    EXPECT_EQ(Build(BUILD_STATIC, Entity(), large, BoxLight(lightOrigin, 500.0f)), nullptr);

    // 12800 casters: caps and the 320 boundary quads fit
    const srfTriangles_s* fits = Surface(Grid(80, 80, 0.5f, 0.0f), lightOrigin);
    const srfTriangles_s* volume = Build(BUILD_STATIC, Entity(), fits, BoxLight(lightOrigin, 500.0f));
    ASSERT_NE(volume, nullptr);
    // The outline of an 80 by 80 grid has 4 * 80 = 320 edges with six indexes each. The caps take
    // a near and a far triangle per caster, and each of the 81 * 81 points is stored as a pair.
    EXPECT_EQ(volume->indexCountNoCaps, 320 * 6);
    EXPECT_EQ(volume->numIndexes, 320 * 6 + 12800 * 6);
    EXPECT_EQ(volume->numVerts, 81 * 81 * 2);
}

// Bad counts and out-of-range silhouette data are errors, not reads past
// the arrays.
TEST_F(ShadowVolumeTest, BadSurfaceDataIsAnError) {
    struct Case {
        const char* what;
        void (*spoil)(srfTriangles_s* tri);
        const char* message;
    };
    // The grid has 6 points and 4 triangles. Face 4 stands for the dangling side and is still
    // valid, so the first bad face is 5. An index of numVerts + 7 gives the 13 in the last
    // message.
    const Case cases[] = {
        {"negative index count", [](srfTriangles_s* tri) { tri->numIndexes = -3; },
         "R_CreateShadowVolume: tri->numIndexes = -3"},
        {"negative vertex count", [](srfTriangles_s* tri) { tri->numVerts = -1; },
         "R_CreateShadowVolume: tri->numVerts = -1"},
        {"face past the dangling face",
         [](srfTriangles_s* tri) { tri->silEdges[0].triangle2 = tri->numIndexes / 3 + 1; }, "Bad sil planes"},
        {"negative face", [](srfTriangles_s* tri) { tri->silEdges[0].triangle1 = -1; }, "Bad sil planes"},
        {"vertex past the end", [](srfTriangles_s* tri) { tri->silEdges[0].vertex2 = tri->numVerts; },
         "Bad sil vertexes"},
        {"index past the end", [](srfTriangles_s* tri) { tri->indexes[4] = tri->numVerts + 7; },
         "R_CreateShadowVolume: index 13 out of range"},
    };
    const koVec3 lightOrigin(0, 0, 100);
    for (const Case& c : cases) {
        for (int b = BUILD_STATIC; b <= BUILD_TURBO; b++) {
            srfTriangles_s* tri = Surface(Grid(2, 1, 10.0f, 0.0f), lightOrigin);
            // A copy of the struct alone; the arrays stay shared. It is used to put the two counts
            // back, so that the surface has its true sizes again when TearDown frees it.
            const srfTriangles_s saved = *tri;
            c.spoil(tri);
            EXPECT_THROW(Build(static_cast<builder_t>(b), Entity(), tri, BoxLight(lightOrigin, 500.0f)),
                         koException)
                << c.what;
            // Must hold before back() may be read.
            ASSERT_FALSE(services.common.errors.empty());
            EXPECT_EQ(services.common.errors.back(), c.message) << c.what;
            tri->numIndexes = saved.numIndexes;
            tri->numVerts = saved.numVerts;
        }
    }
}

// With the projected cull, a caster wholly outside one light plane stops
// casting for good and its edge with a casting neighbour becomes a quad;
// the CPU builder writes vertices only for the corners casters use.
TEST_F(ShadowVolumeTest, TurboProjectedCull) {
    // facing is 0 for a triangle that casts and 1 for one that does not; outsideFacing is the
    // value expected for the second triangle. cpuVerts applies to the CPU builder, as the vertex
    // program volume has 8 vertices in every case.
    struct Case {
        const char* what;
        bool projectedCull;
        float radius;
        int noCaps;
        int numIndexes;
        int cpuVerts;
        uint8_t outsideFacing;
    };
    // Culled, one triangle is left: three edges make 18 indexes, its caps 6 more, and three
    // corners 6 vertices. Uncut, the two triangles have four outer edges, 24 indexes, plus 12 for
    // caps, and four corners make 8 vertices.
    const Case cases[] = {
        {"culled", true, 100.0f, 18, 24, 6, 1},
        {"cull off", false, 100.0f, 24, 36, 8, 0},
        {"surface well inside the light", true, 1000.0f, 24, 36, 8, 0},
    };
    // the second triangle lies beyond x = 100, its shared corners less than
    // 0.1 inside it
    mesh_t m;
    // Near x = 100 the shared corners count as outside, so the second triangle has no corner left
    // inside. The first still has its corner at x = 0 and keeps casting.
    m.points = {koVec3(0, 0, -50), koVec3(99.95f, 0, -50), koVec3(99.95f, 40, -50), koVec3(150, 0, -50)};
    m.indexes = {0, 1, 2, 1, 3, 2};
    const koVec3 lightOrigin(0, 0, 0);
    for (const Case& c : cases) {
        r_useShadowProjectedCull.SetBool(c.projectedCull);
        for (int b = BUILD_TURBO; b <= BUILD_VERTEX_PROGRAM; b++) {
            const std::string what = std::string(c.what) + ", " + builderNames[b];
            const srfTriangles_s* tri = Surface(m, lightOrigin);
            const srfTriangles_s* volume =
                Build(static_cast<builder_t>(b), Entity(), tri, Light(lightOrigin, c.radius));
            ASSERT_NE(volume, nullptr) << what;
            EXPECT_EQ(volume->indexCountNoCaps, c.noCaps) << what;
            EXPECT_EQ(volume->numIndexes, c.numIndexes) << what;
            EXPECT_EQ(volume->indexCountNoFrontCaps, c.numIndexes) << what;
            EXPECT_EQ(volume->numVerts, b == BUILD_TURBO ? c.cpuVerts : 8) << what;
            EXPECT_EQ(cullInfos.back().facing[1], c.outsideFacing) << what;
            EXPECT_EQ(cullInfos.back().facing[0], 0) << what;
            // The edge between the two triangles must have become a quad when the second one
            // dropped out; otherwise the volume would be open there.
            EXPECT_EQ(
                CountUnmatchedEdges(VolumeVerts(volume, tri), volume->indexes, volume->numIndexes).unmatched,
                0)
                << what;
        }
    }
}

}  // namespace
