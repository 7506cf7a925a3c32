// Deriving a light's projection, frustum, volume surface and shadow frustums
// from its parameters, and the convex-volume surface on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "RenderSystemFixture.h"
#include "library/geometry/Winding.h"
#include "renderer/RenderLight.h"
#include "renderer/frontend/FrontEndLocal.h"

namespace {

// Every light made through Derive is kept in one list and freed when the test ends, so test bodies
// hold plain pointers and never delete them.
class LightDeriveTest : public koRenderSystemTest {
protected:
    // The derived data is released first, since deleting the light comes after its last use, and
    // the base class shuts down last so that the lights are freed while the fixture is still up.
    void TearDown() override {
        for (koRenderLightLocal* light : lights) {
            R_FreeLightDefFrustum(light);
            delete light;
        }
        koRenderSystemTest::TearDown();
    }

    // The light is listed before it is derived, so TearDown frees it even if the derivation
    // throws. The parameters are copied in, and a caller may change its own afterwards without
    // effect on the light.
    koRenderLightLocal* Derive(const renderLight_s& parms) {
        koRenderLightLocal* light = new koRenderLightLocal;
        lights.push_back(light);
        light->parms = parms;
        R_DeriveLightData(light);
        return light;
    }

    // The axis has to be set to identity by hand, because an empty initialiser does not give a
    // usable rotation. The radius is passed on unchecked, which lets tests hand in negative, zero
    // or NaN values.
    static renderLight_s PointLight(const koVec3& origin, const koVec3& radius) {
        renderLight_s rl = {};
        rl.axis.Identity();
        rl.origin = origin;
        rl.pointLight = true;
        rl.lightRadius = radius;
        return rl;
    }

    // Points along +x from the origin, spreading over y and z.
    static renderLight_s Spot() {
        // With right and up 50 long at a target 100 away, the half-width of the beam is half the
        // distance: 50 at x = 100 and 95 at x = 190. The inside and outside points of the tests
        // follow from this. Start and end cut the beam at x = 10 and x = 200.
        renderLight_s rl = {};
        rl.axis.Identity();
        rl.target.Set(100, 0, 0);
        rl.right.Set(0, -50, 0);
        rl.up.Set(0, 0, 50);
        rl.start.Set(10, 0, 0);
        rl.end.Set(200, 0, 0);
        return rl;
    }

    // The frustum planes face out, so a positive distance to a single plane puts the point
    // outside, and a point exactly on a plane counts as inside. For the plane (1, 0, 0, -100), x =
    // 110 gives +10 and is rejected. A NaN distance compares false and would pass, so finiteness
    // needs its own check.
    static bool Inside(const koRenderLightLocal* light, const koVec3& p) {
        for (int i = 0; i < 6; i++) {
            if (light->frustum[i].Distance(p) > 0.0f) {
                return false;
            }
        }
        return true;
    }

    // Compares normal and distance component by component. An eps of 0 asks for exact equality.
    static void ExpectPlane(const koPlane& got, const koPlane& want, float eps, const std::string& what) {
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(got[k], want[k], eps) << what << " component " << k;
        }
    }

    std::vector<koRenderLightLocal*> lights;
};

TEST_F(LightDeriveTest, PointLightProjectionFrustumAndVolume) {
    const koRenderLightLocal* light = Derive(PointLight(koVec3(0, 0, 0), koVec3(100, 200, 300)));
    // Each axis maps the box onto 0 to 1 with a slope of 0.5 / radius and an offset of 0.5. For x
    // that is 0.5 / 100 = 0.005, so x = -100 gives 0 and x = 100 gives 1.
    ExpectPlane(light->lightProject[0], koPlane(0.005f, 0, 0, 0.5f), 1e-6f, "S");
    ExpectPlane(light->lightProject[1], koPlane(0, 0.0025f, 0, 0.5f), 1e-6f, "T");
    // Q is 1 everywhere, so dividing S and T by it changes nothing for a point light.
    ExpectPlane(light->lightProject[2], koPlane(0, 0, 0, 1), 0.0f, "Q");
    ExpectPlane(light->lightProject[3], koPlane(0, 0, 0.001667f, 0.5f), 1e-6f, "falloff");
    // The parameters name no shader, so the light falls back to the default point light material.
    EXPECT_EQ(light->lightShader, Material("lights/defaultPointLight"));

    // the box of the radius, every plane facing out with an exact unit normal
    const koPlane box[6] = {{-1, 0, 0, -100}, {0, -1, 0, -200}, {1, 0, 0, -100},
                            {0, 1, 0, -200},  {0, 0, -1, -300}, {0, 0, 1, -300}};
    // The index order matters to other checks: -x, -y, +x, +y, -z, +z. Distances get a tolerance,
    // but the normals must match exactly.
    for (int i = 0; i < 6; i++) {
        ExpectPlane(light->frustum[i], box[i], 1e-3f, "frustum " + std::to_string(i));
        EXPECT_EQ(light->frustum[i].Normal(), box[i].Normal()) << i;
    }

    ASSERT_NE(light->frustumTris, nullptr);
    // Faces do not share vertices: 6 faces of 4 corners make 24, and 2 triangles a face make 6 * 2
    // * 3 = 36 indexes.
    EXPECT_EQ(light->frustumTris->numVerts, 24);
    EXPECT_EQ(light->frustumTris->numIndexes, 36);
    EXPECT_NEAR(light->frustumTris->bounds[1].z, 300.0f, 1e-2f);
    for (int i = 0; i < 6; i++) {
        ASSERT_NE(light->frustumWindings[i], nullptr);
        EXPECT_EQ(light->frustumWindings[i]->GetNumPoints(), 4);
    }
}

// A negative radius keeps its sign in the texture projection, which mirrors
// the light's image, and bounds the same box.
TEST_F(LightDeriveTest, ANegativeRadiusMirrorsTheTextureOverTheSameBox) {
    const koRenderLightLocal* light = Derive(PointLight(koVec3(0, 0, 0), koVec3(-100, 200, 300)));
    // The slope is 0.5 / -100 = -0.005, so S runs from 1 at x = -100 down to 0 at x = 100.
    ExpectPlane(light->lightProject[0], koPlane(-0.005f, 0, 0, 0.5f), 1e-6f, "S");
    EXPECT_TRUE(Inside(light, koVec3(90, 0, 0)));
    EXPECT_TRUE(Inside(light, koVec3(-90, 0, 0)));
    EXPECT_FALSE(Inside(light, koVec3(110, 0, 0)));
    EXPECT_FALSE(Inside(light, koVec3(-110, 0, 0)));
    ASSERT_NE(light->frustumTris, nullptr);
    EXPECT_EQ(light->frustumTris->numVerts, 24);
}

// Moved and turned: the world-space planes follow the axis and origin, and
// the point shadows come from is the origin plus the turned centre offset.
TEST_F(LightDeriveTest, TurnedLightIsPlacedInTheWorld) {
    renderLight_s rl = PointLight(koVec3(1000, 0, 0), koVec3(10, 20, 30));
    rl.axis = koMat3(koVec3(0, 1, 0), koVec3(-1, 0, 0), koVec3(0, 0, 1));  // +x turned onto +y
    // The centre offset is in the light's own space. The turn takes (5, 0, 0) to (0, 5, 0), which
    // gives a world origin of (1000, 5, 0).
    rl.lightCenter.Set(5, 0, 0);
    const koRenderLightLocal* light = Derive(rl);
    EXPECT_NEAR((light->worldLightOrigin - koVec3(1000, 5, 0)).Length(), 0.0f, 1e-3f);
    // After the turn the x radius of 10 limits world y and the y radius of 20 limits world x, so
    // the box spans x 980 to 1020, y -10 to 10 and z -30 to 30.
    EXPECT_TRUE(Inside(light, koVec3(1019, 9, 29)));
    EXPECT_FALSE(Inside(light, koVec3(1000, 11, 0)));  // beyond the turned x radius
    EXPECT_FALSE(Inside(light, koVec3(1021, 0, 0)));
    // The matrix is column-major: element 12 is the x translation, and element 1 is the y part of
    // the first column, which holds the turned x axis.
    EXPECT_EQ(light->modelMatrix[12], 1000.0f);
    EXPECT_EQ(light->modelMatrix[1], 1.0f);
}

TEST_F(LightDeriveTest, ParallelLightCastsFromFarAlongItsCentre) {
    // The expected origin is the light's origin plus 100000 along the normalised centre. (0, 3, 4)
    // has length 5 and gives (0, 60000, 80000), to which (10, 20, 30) is added. A zero centre has
    // no direction, and straight up is used in its place.
    const struct {
        koVec3 centre;
        koVec3 origin;
    } cases[] = {
        {koVec3(0, 0, 0), koVec3(10, 20, 100030)},
        {koVec3(0, 3, 4), koVec3(10, 60020, 80030)},
    };
    for (const auto& c : cases) {
        renderLight_s rl = PointLight(koVec3(10, 20, 30), koVec3(100, 100, 100));
        rl.parallel = true;
        rl.lightCenter = c.centre;
        const koRenderLightLocal* light = Derive(rl);
        // Near 100000 neighbouring floats are about 0.008 apart, hence a wider tolerance than in
        // the other placement checks.
        EXPECT_NEAR((light->worldLightOrigin - c.origin).Length(), 0.0f, 0.1f) << c.centre.x;
    }
}

TEST_F(LightDeriveTest, ProjectedLightFrustumFacesOut) {
    const koRenderLightLocal* light = Derive(Spot());
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(light->frustum[i].Normal().Length(), 1.0f, 1e-5f) << i;
    }
    // the target sits in the middle of the projection
    const koVec4 target(100, 0, 0, 1);
    // S and T only become texture coordinates after the division by Q, so the middle of the image
    // is 0.5 after dividing, not before.
    const float q = target * light->lightProject[2].ToVec4();
    EXPECT_NEAR((target * light->lightProject[0].ToVec4()) / q, 0.5f, 1e-5f);
    EXPECT_NEAR((target * light->lightProject[1].ToVec4()) / q, 0.5f, 1e-5f);
    // falloff 0 at start, 1 at end
    EXPECT_NEAR(light->lightProject[3].Distance(koVec3(10, 0, 0)), 0.0f, 1e-5f);
    EXPECT_NEAR(light->lightProject[3].Distance(koVec3(200, 0, 0)), 1.0f, 1e-5f);

    EXPECT_TRUE(Inside(light, koVec3(100, 0, 0)));
    EXPECT_TRUE(Inside(light, koVec3(190, 90, -90)));
    // The first two points lie before the start and past the end; the other four exceed the
    // half-width of 50 at x = 100 by 5, one on each side.
    const koVec3 outside[] = {koVec3(5, 0, 0),     koVec3(210, 0, 0),  koVec3(100, 55, 0),
                              koVec3(100, -55, 0), koVec3(100, 0, 55), koVec3(100, 0, -55)};
    for (const koVec3& p : outside) {
        EXPECT_FALSE(Inside(light, p)) << p.x << " " << p.y << " " << p.z;
    }
    ASSERT_NE(light->frustumTris, nullptr);
    EXPECT_EQ(light->frustumTris->numVerts, 24);
}

TEST_F(LightDeriveTest, StartEqualToEndHasNoFalloffButAClosedVolume) {
    koPlane project[4];
    // Falloff divides by the distance from start to end, which is zero here. Calling the
    // projection step directly shows that it returns an all-zero plane for that case.
    R_SetLightProject(project, koVec3(0, 0, 0), koVec3(100, 0, 0), koVec3(0, -50, 0), koVec3(0, 0, 50),
                      koVec3(40, 0, 0), koVec3(40, 0, 0));
    EXPECT_EQ(project[3], koPlane(0, 0, 0, 0));

    renderLight_s rl = Spot();
    rl.end = rl.start;
    const koRenderLightLocal* light = Derive(rl);
    EXPECT_EQ(light->lightProject[3].Normal(), koVec3(0, 0, 0));
    // the volume runs from the apex to the target
    EXPECT_TRUE(Inside(light, koVec3(99, 0, 0)));
    EXPECT_FALSE(Inside(light, koVec3(101, 0, 0)));
    EXPECT_FALSE(Inside(light, koVec3(-1, 0, 0)));
}

// Parameters that describe no volume still give finite planes, a closed
// surface and shadow frustums, never NaN.
TEST_F(LightDeriveTest, DegenerateParametersStayFinite) {
    // Each case breaks one thing. The lambdas run at once to change a single field of a good spot
    // light, and they capture nothing, which works because Spot is static.
    const struct {
        const char* what;
        renderLight_s parms;
    } cases[] = {
        {"zero x radius", PointLight(koVec3(0, 0, 0), koVec3(0, 100, 100))},
        {"all radii zero", PointLight(koVec3(5, 5, 5), koVec3(0, 0, 0))},
        {"nan radius", PointLight(koVec3(0, 0, 0), koVec3(NAN, 10, 10))},
        {"zero right",
         [] {
             renderLight_s rl = Spot();
             rl.right.Zero();
             return rl;
         }()},
        {"zero up",
         [] {
             renderLight_s rl = Spot();
             rl.up.Zero();
             return rl;
         }()},
        {"right along up",
         [] {
             renderLight_s rl = Spot();
             // Parallel right and up vectors span no plane, so their cross product is zero and
             // gives no direction to project along.
             rl.right = rl.up;
             return rl;
         }()},
        {"target in the right-up plane",
         [] {
             renderLight_s rl = Spot();
             // Right and up both lie in the plane x = 0, and so does this target, which leaves it
             // no distance in front of that plane.
             rl.target.Set(0, 10, 10);
             return rl;
         }()},
    };
    for (const auto& c : cases) {
        const koRenderLightLocal* light = Derive(c.parms);
        for (int i = 0; i < 6; i++) {
            for (int k = 0; k < 4; k++) {
                EXPECT_TRUE(std::isfinite(light->frustum[i][k])) << c.what << " plane " << i;
            }
            // A zero normal is finite and would pass the check above, yet it bounds nothing, so
            // the length is tested as well.
            EXPECT_GT(light->frustum[i].Normal().LengthSqr(), 0.5f) << c.what << " plane " << i;
        }
        for (int i = 0; i < 4; i++) {
            for (int k = 0; k < 4; k++) {
                EXPECT_TRUE(std::isfinite(light->lightProject[i][k])) << c.what << " projection " << i;
            }
        }
        ASSERT_NE(light->frustumTris, nullptr) << c.what;
        EXPECT_EQ(light->frustumTris->numVerts, 24) << c.what;
        // A valid Spot starts at x = 10 and does not contain its own origin. Here the origin must
        // be inside, so the broken spot lights have to end up with a volume of another shape.
        EXPECT_TRUE(Inside(light, c.parms.origin)) << c.what;
        ASSERT_GE(light->shadowFrustumCount, 1) << c.what;
        for (int f = 0; f < light->shadowFrustumCount; f++) {
            for (int i = 0; i < 6; i++) {
                EXPECT_TRUE(std::isfinite(light->shadowFrustums[f].planes[i].d)) << c.what;
            }
        }
    }
}

TEST_F(LightDeriveTest, RenderLightFrustumOfALightInNoWorld) {
    koPlane frustum[6];
    // The planes are computed from the parameters alone, with no render light to free. An origin
    // at z = 50 and a radius of 10 give a top at 60 and a bottom at 40.
    R_RenderLightFrustum(PointLight(koVec3(0, 0, 50), koVec3(10, 10, 10)), frustum);
    ExpectPlane(frustum[5], koPlane(0, 0, 1, -60), 1e-3f, "top");
    ExpectPlane(frustum[4], koPlane(0, 0, -1, 40), 1e-3f, "bottom");
}

// ---------------------------------------------------------------------------
// Convex volumes

TEST_F(LightDeriveTest, PolytopeOfABox) {
    const koPlane box[6] = {{1, 0, 0, -10},  {-1, 0, 0, -10}, {0, 1, 0, -10},
                            {0, -1, 0, -10}, {0, 0, 1, -10},  {0, 0, -1, -10}};
    koWinding* windings[6] = {};
    // The caller owns both results: each winding is deleted here and the surface goes back through
    // R_FreeStaticTriSurf.
    srfTriangles_s* tri = R_PolytopeSurface(6, box, windings);
    EXPECT_EQ(tri->numVerts, 24);
    EXPECT_EQ(tri->numIndexes, 36);
    EXPECT_EQ(tri->bounds[0], koVec3(-10, -10, -10));
    EXPECT_EQ(tri->bounds[1], koVec3(10, 10, 10));
    for (int i = 0; i < 6; i++) {
        ASSERT_NE(windings[i], nullptr);
        EXPECT_EQ(windings[i]->GetNumPoints(), 4);
        for (int j = 0; j < 4; j++) {
            const koVec3 p((*windings[i])[j][0], (*windings[i])[j][1], (*windings[i])[j][2]);
            EXPECT_NEAR(box[i].Distance(p), 0.0f, 1e-3f);
        }
        delete windings[i];
    }
    R_FreeStaticTriSurf(tri);
}

// A tetrahedron and two planes beyond it: the far planes vanish, leave their
// winding slots as they were and add nothing to the surface.
TEST_F(LightDeriveTest, PolytopePlanesClippedAwayLeaveTheirSlots) {
    const float s = 1.0f / std::sqrt(3.0f);
    // The first four planes bound x, y and z at 10 and keep x + y + z at or above -10. Since x and
    // y never pass 10 inside that solid, the planes at x = 20 and y = 30 cannot touch it.
    const koPlane planes[6] = {{1, 0, 0, -10},        {0, 1, 0, -10}, {0, 0, 1, -10},
                               {-s, -s, -s, -10 * s}, {1, 0, 0, -20}, {0, 1, 0, -30}};
    koWinding sentinel;
    koWinding* windings[6] = {};
    // A non-null marker tells an untouched slot from one that was cleared. It is a local object,
    // so the loop below deletes only the first four windings.
    windings[4] = windings[5] = &sentinel;
    srfTriangles_s* tri = R_PolytopeSurface(6, planes, windings);
    // Four triangular faces with unshared corners give 4 * 3 = 12 vertices, and one triangle each
    // gives 12 indexes.
    EXPECT_EQ(tri->numVerts, 12);
    EXPECT_EQ(tri->numIndexes, 12);
    EXPECT_EQ(windings[4], &sentinel);
    EXPECT_EQ(windings[5], &sentinel);
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(windings[i], nullptr);
        EXPECT_EQ(windings[i]->GetNumPoints(), 3);
        delete windings[i];
    }
    R_FreeStaticTriSurf(tri);

    koPlane seven[7] = {};
    EXPECT_THROW(R_PolytopeSurface(7, seven, nullptr), koException);
    EXPECT_EQ(services.common.errors.back(), "R_PolytopeSurface: more than 6 planes");
}

// ---------------------------------------------------------------------------
// Shadow frustums

TEST_F(LightDeriveTest, PointLightWithItsCentreInsideHasSixFrustums) {
    renderLight_s rl = PointLight(koVec3(0, 0, 0), koVec3(10, 20, 30));
    rl.lightCenter.Set(2, -3, 4);
    const koRenderLightLocal* light = Derive(rl);
    ASSERT_EQ(light->shadowFrustumCount, 6);
    // back planes in face order, positive side into the box, on exact axes
    const koVec3 backNormals[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int f = 0; f < 6; f++) {
        const lightShadowFrustum_t& frust = light->shadowFrustums[f];
        EXPECT_EQ(frust.planeCount, 6);
        EXPECT_FALSE(frust.addClipEdgeQuads) << f;
        // Planes 0 to 3 are the sides, and slots 4 and 5 both hold the back plane.
        EXPECT_EQ(frust.planes[4], frust.planes[5]);
        EXPECT_EQ(frust.planes[5].Normal(), backNormals[f]) << f;
        EXPECT_GT(frust.planes[5].Distance(koVec3(0, 0, 0)), 0.0f);
        // the sides meet at the light origin and hold the face's centre inside
        koVec3 faceCentre(0, 0, 0);
        // Faces come in pairs per axis, positive first: f = 3 is axis 1 and odd, so the centre is
        // (0, -20, 0).
        faceCentre[f / 2] = (f & 1) ? -rl.lightRadius[f / 2] : rl.lightRadius[f / 2];
        for (int e = 0; e < 4; e++) {
            EXPECT_NEAR(frust.planes[e].Distance(light->worldLightOrigin), 0.0f, 1e-3f) << f << "/" << e;
            EXPECT_GT(frust.planes[e].Distance(faceCentre), 0.0f) << f << "/" << e;
        }
    }
}

TEST_F(LightDeriveTest, PointLightWithItsCentreOutsideKeepsTheFacesItSees) {
    renderLight_s rl = PointLight(koVec3(0, 0, 0), koVec3(10, 10, 10));
    rl.lightCenter.Set(30, 0, 0);
    // The inward plane of the +x face is (-1, 0, 0, 10). At x = 30 its distance is -20, so that
    // face gets no frustum and the rest move up one index.
    const koRenderLightLocal* light = Derive(rl);
    // the +x face has the centre behind it
    ASSERT_EQ(light->shadowFrustumCount, 5);
    const koVec3 backNormals[5] = {{1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const koPlane positiveXFace(-1, 0, 0, 10);
    for (int f = 0; f < 5; f++) {
        const lightShadowFrustum_t& frust = light->shadowFrustums[f];
        EXPECT_TRUE(frust.addClipEdgeQuads) << f;
        EXPECT_EQ(frust.planes[5].Normal(), backNormals[f]) << f;
        int replaced = 0;
        for (int e = 0; e < 4; e++) {
            // Adds 1 for a match. The -x face, now first, shares no edge with the +x face and
            // counts 0; the other four touch it along one edge each.
            replaced += frust.planes[e] == positiveXFace;
        }
        // the side faces give their +x edge to the +x face's own plane
        EXPECT_EQ(replaced, f == 0 ? 0 : 1) << f;
    }
}

TEST_F(LightDeriveTest, ProjectedLightHasOneInwardFrustum) {
    const koRenderLightLocal* light = Derive(Spot());
    ASSERT_EQ(light->shadowFrustumCount, 1);
    EXPECT_TRUE(light->shadowFrustums[0].addClipEdgeQuads);
    EXPECT_EQ(light->shadowFrustums[0].planeCount, 6);
    for (int i = 0; i < 6; i++) {
        // The light's own planes face out and shadow frustum planes face in, so each must be the
        // exact negation of the plane with the same index.
        EXPECT_EQ(light->shadowFrustums[0].planes[i], -light->frustum[i]);
    }
}

}  // namespace
