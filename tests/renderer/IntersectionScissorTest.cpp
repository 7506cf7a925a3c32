// The screen rectangle of an entity's shadow inside a light's box: the
// homogeneous polyhedra it is built from, their clipping, and the rectangle
// against a view, including a brute-force check that it is never smaller
// than the shadowed region it bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "RenderSystemFixture.h"
#include "framework/CVarSystem.h"
#include "library/Lib.h"
#include "library/math/Angles.h"
#include "renderer/RenderLight.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/backend/DebugTools.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/frontend/tr_shadowbounds.h"

namespace {

const koBounds unitBox(koVec3(-1, -1, -1), koVec3(1, 1, 1));

// Every vertex of every face lies on the face's plane, and the given inner
// point is strictly inside all of them.
void ExpectOutwardPlanes(const polyhedron& ph, const koVec4& inner, const std::string& what) {
    for (int i = 0; i < ph.faces.Num(); i++) {
        const polyhedronFace& face = ph.faces[i];
        EXPECT_LT(face.plane * inner, 0.0f) << what << " face " << i;
        for (int k = 0; k < face.verts.Num(); k++) {
            EXPECT_NEAR(face.plane * ph.verts[face.verts[k]], 0.0f, 1e-4f) << what << " face " << i;
        }
    }
}

// Each face's neighbour across an edge lists the same edge the other way round.
void ExpectConsistentNeighbours(const polyhedron& ph, const std::string& what) {
    for (int e = 0; e < ph.edges.Num(); e++) {
        const polyhedronEdge& edge = ph.edges[e];
        EXPECT_LT(edge.faces[0], edge.faces[1]) << what;
        const polyhedronFace& first = ph.faces[edge.faces[0]];
        bool found = false;
        for (int k = 0; k < first.verts.Num(); k++) {
            if (first.verts[k] == edge.verts[0] &&
                first.verts[(k + 1) % first.verts.Num()] == edge.verts[1]) {
                found = true;
                EXPECT_EQ(first.neighbours[k], edge.faces[1]) << what;
            }
        }
        EXPECT_TRUE(found) << what << " edge " << e;
    }
}

TEST(ShadowPolyhedronTest, BoxFromBounds) {
    polyhedron box = PolyhedronFromBounds(koBounds(koVec3(-2, 3, 10), koVec3(4, 5, 11)));
    ASSERT_EQ(box.verts.Num(), 8);
    ASSERT_EQ(box.faces.Num(), 6);
    EXPECT_EQ(box.edges.Num(), 12);
    EXPECT_TRUE(box.verts[0] == koVec4(-2, 3, 11, 1));
    EXPECT_TRUE(box.verts[6] == koVec4(4, 5, 10, 1));
    ExpectOutwardPlanes(box, koVec4(1, 4, 10.5f, 1), "box");
    ExpectConsistentNeighbours(box, "box");
    for (int i = 0; i < 6; i++) {
        for (int k = 0; k < 4; k++) {
            EXPECT_NE(box.faces[i].neighbours[k], -1);
        }
    }

    // a rotation and a move keep the planes outward
    polyhedron moved = PolyhedronFromBounds(unitBox);
    float m[16];
    R_AxisToModelMatrix(koAngles(30, 45, 10).ToMat3(), koVec3(100, -50, 7), m);
    moved.transformBy(make_koMat4(m));
    ExpectOutwardPlanes(moved, koVec4(100, -50, 7, 1), "moved box");
}

// The lit faces and one side face per silhouette edge, for a light inside
// the box and outside it across one, two and three axes.
TEST(ShadowPolyhedronTest, ShadowVolumeTopology) {
    struct Case {
        const char* what;
        koVec3 light;
        int litFaces;
        int sideFaces;
        int edges;
    };
    const Case cases[] = {
        {"inside", koVec3(0.5f, -0.2f, 0.1f), 0, 0, 0},    {"one axis", koVec3(5, 0.3f, -0.5f), 1, 4, 8},
        {"two axes", koVec3(-5, 4, 0), 2, 6, 13},          {"three axes", koVec3(5, -4, 3), 3, 6, 15},
        {"three axes again", koVec3(-3, 6, -7), 3, 6, 15},
    };
    const polyhedron box = PolyhedronFromBounds(unitBox);
    for (const Case& tc : cases) {
        const koVec4 light(tc.light.x, tc.light.y, tc.light.z, 1.0f);
        // twice: built fresh, then from the cached topology
        for (int pass = 0; pass < 2; pass++) {
            const std::string what = std::string(tc.what) + (pass ? " cached" : "");
            polyhedron sv = make_sv(box, light);
            ASSERT_EQ(sv.faces.Num(), tc.litFaces + tc.sideFaces) << what;
            EXPECT_EQ(sv.edges.Num(), tc.edges) << what;
            if (sv.faces.Num() == 0) {
                polySegments_t segs;
                polyhedron_edges(sv, segs);
                EXPECT_EQ(segs.Num(), 0) << what;
                continue;
            }
            ASSERT_EQ(sv.verts.Num(), 16) << what;
            for (int j = 0; j < 8; j++) {
                EXPECT_TRUE(sv.verts[j] == box.verts[j]) << what;
                const koVec3 dir = box.verts[j].ToVec3() - tc.light;
                EXPECT_TRUE(sv.verts[8 + j] == koVec4(dir.x, dir.y, dir.z, 0.0f)) << what;
            }
            for (int i = 0; i < tc.litFaces; i++) {
                EXPECT_GT(sv.faces[i].plane * light, 0.0f) << what;
            }
            // the box and what lies straight behind it are inside; the light is not
            ExpectOutwardPlanes(sv, koVec4(0, 0, 0, 1), what);
            const koVec3 behind = -tc.light * 10.0f;
            ExpectOutwardPlanes(sv, koVec4(behind.x, behind.y, behind.z, 1), what + " behind");
            ExpectConsistentNeighbours(sv, what);
        }
    }
}

TEST(ShadowPolyhedronTest, SameWindingOnASharedEdgeIsReported) {
    polyhedron ph;
    for (int i = 0; i < 6; i++) {
        ph.verts.Append(koVec4(static_cast<float>(i), static_cast<float>(i * i), 1.0f, 1.0f));
    }
    ph.addQuad(0, 1, 2, 3);
    ph.addQuad(0, 1, 4, 5);  // runs 0 -> 1 like the first face
    testing::internal::CaptureStderr();
    ph.computeNeighbours();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "why am I here?\n");
    EXPECT_EQ(ph.edges.Num(), 0);
}

TEST(ShadowPolyhedronTest, ClipSegmentsKeepsWhatIsInside) {
    struct Case {
        const char* what;
        koVec4 a, b;
        bool kept;
        koVec4 ka, kb;
    };
    const Case cases[] = {
        {"through", koVec4(-3, 0, 0, 1), koVec4(3, 0, 0, 1), true, koVec4(-1, 0, 0, 1), koVec4(1, 0, 0, 1)},
        {"inside", koVec4(0, 0.5f, 0, 1), koVec4(0, -0.5f, 0, 1), true, koVec4(0, 0.5f, 0, 1),
         koVec4(0, -0.5f, 0, 1)},
        {"outside one plane", koVec4(2, 0, 0, 1), koVec4(3, 0, 0, 1), false, {}, {}},
        {"past a corner", koVec4(3, 0, 0, 1), koVec4(0, 3, 0, 1), false, {}, {}},
        // from the centre to infinity along +x: the finite part up to the face
        {"to infinity", koVec4(0, 0, 0, 1), koVec4(1, 0, 0, 0), true, koVec4(0, 0, 0, 1), koVec4(1, 0, 0, 1)},
    };
    const polyhedron box = PolyhedronFromBounds(unitBox);
    for (const Case& tc : cases) {
        polySegments_t in;
        polySegments_t out;
        in.Append(tc.a);
        in.Append(tc.b);
        clip_segments(box, in, out);
        ASSERT_EQ(out.Num(), tc.kept ? 2 : 0) << tc.what;
        if (tc.kept) {
            EXPECT_TRUE(v4to3(out[0]).Compare(v4to3(tc.ka), 1e-5f)) << tc.what;
            EXPECT_TRUE(v4to3(out[1]).Compare(v4to3(tc.kb), 1e-5f)) << tc.what;
        }
        // no faces: whole
        polySegments_t whole;
        clip_segments(polyhedron(), in, whole);
        ASSERT_EQ(whole.Num(), 2) << tc.what;
        EXPECT_TRUE(whole[1] == tc.b) << tc.what;
    }
}

class IntersectionScissorTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        koRenderSystemTest::SetUp();
        world = new koRenderWorldLocal;
        RB_ClearDebugLines(0);
    }

    void TearDown() override {
        RB_ClearDebugLines(0);
        cvarSystem->SetCVarInteger("r_useInteractionScissors", 2);
        for (koRenderLightLocal* light : lights) {
            R_FreeStaticTriSurf(light->frustumTris);
            delete light;
        }
        for (koRenderEntityLocal* ent : entities) {
            delete ent;
        }
        delete world;
        tr.viewDef = nullptr;
        koRenderSystemTest::TearDown();
    }

    // The current view, 640 x 480 with a 90 degree field of view.
    viewDef_s* View(const koVec3& origin, const koAngles& angles = koAngles(0, 0, 0), int x = 0, int y = 0) {
        viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
        view->renderView.width = 640;
        view->renderView.height = 480;
        view->renderView.fovX = view->renderView.fovY = 90.0f;
        view->renderView.viewOrigin = origin;
        view->renderView.viewAxis = angles.ToMat3();
        view->renderWorld = world;
        view->viewport = koScreenRect{static_cast<short>(x),
                                      static_cast<short>(y),
                                      static_cast<short>(x + 639),
                                      static_cast<short>(y + 479),
                                      0.0f,
                                      1.0f};
        view->scissor = koScreenRect{0, 0, 639, 479, 0.0f, 1.0f};
        tr.viewNumber++;
        tr.viewDef = view;
        R_SetViewMatrix(view);
        R_SetupProjection(view);
        return view;
    }

    // A point light whose volume is the box of the radius around it, seen in
    // the current view with the given rectangle.
    koRenderLightLocal* Light(const koVec3& origin, float radius, const koScreenRect& rect) {
        koRenderLightLocal* light = new koRenderLightLocal;
        lights.push_back(light);
        light->world = world;
        light->parms.pointLight = true;
        light->parms.origin = origin;
        light->parms.lightRadius.Set(radius, radius, radius);
        light->worldLightOrigin = origin;
        light->frustumTris = R_AllocStaticTriSurf();
        light->frustumTris->bounds =
            koBounds(origin - koVec3(radius, radius, radius), origin + koVec3(radius, radius, radius));
        R_SetLightDefViewLight(light)->scissorRect = rect;
        return light;
    }

    koRenderEntityLocal* Entity(const koBounds& bounds, const koVec3& origin, const koMat3& axis) {
        koRenderEntityLocal* ent = new koRenderEntityLocal;
        entities.push_back(ent);
        ent->world = world;
        ent->parms.origin = origin;
        ent->parms.axis = axis;
        R_AxisToModelMatrix(axis, origin, ent->modelMatrix);
        ent->referenceBounds = bounds;
        return ent;
    }

    // Viewport-relative pixel position of a world point in front of the view.
    static koVec3 Pixel(const koVec3& global) {
        koVec3 ndc;
        R_GlobalToNormalizedDeviceCoordinates(global, ndc);
        return koVec3((ndc.x + 1.0f) * 320.0f, (ndc.y + 1.0f) * 240.0f, ndc.z);
    }

    static bool Same(const koScreenRect& a, const koScreenRect& b) {
        return a.Equals(b) && a.zmin == b.zmin && a.zmax == b.zmax;
    }

    koRenderWorldLocal* world = nullptr;
    std::vector<koRenderLightLocal*> lights;
    std::vector<koRenderEntityLocal*> entities;
};

const koScreenRect fullView = {0, 0, 639, 479, 0.25f, 0.75f};

// A light inside the entity's box shadows its whole box: the rectangle is
// the projection of the light box, widened by a pixel.
TEST_F(IntersectionScissorTest, LightInsideTheEntityGivesTheLightBox) {
    View(koVec3(-400, 30, -20), koAngles(5, -10, 0));
    koRenderLightLocal* light = Light(koVec3(0, 0, 0), 100.0f, fullView);
    koRenderEntityLocal* ent = Entity(koBounds(koVec3(-20, -20, -20), koVec3(20, 20, 20)), koVec3(5, 0, 0),
                                      koAngles(0, 30, 0).ToMat3());
    cvarSystem->SetCVarInteger("r_useInteractionScissors", -1);
    const koScreenRect rect = R_CalcIntersectionScissor(light, ent, tr.viewDef);

    koBounds pixels;
    pixels.Clear();
    for (int i = 0; i < 8; i++) {
        pixels.AddPoint(Pixel(koVec3(i & 1 ? 100 : -100, i & 2 ? 100 : -100, i & 4 ? 100 : -100)));
    }
    EXPECT_NEAR(rect.x1, std::floor(pixels[0].x) - 1, 1.0f);
    EXPECT_NEAR(rect.x2, std::floor(pixels[1].x) + 1, 1.0f);
    EXPECT_NEAR(rect.y1, std::floor(pixels[0].y) - 1, 1.0f);
    EXPECT_NEAR(rect.y2, std::floor(pixels[1].y) + 1, 1.0f);
    EXPECT_GT(rect.x1, 0);
    EXPECT_LT(rect.x2, 639);
    EXPECT_EQ(rect.zmin, 0.25f);
    EXPECT_EQ(rect.zmax, 0.75f);
}

// Where the exact bounds cannot be had, the light's own rectangle comes back
// whole, depth range included; bounds past the screen are clamped, never
// inverted by the 16-bit conversion.
TEST_F(IntersectionScissorTest, FallbacksAndClamping) {
    const koScreenRect lightRect = {100, 90, 500, 400, 0.125f, 0.875f};
    const koBounds small(koVec3(-5, -5, -5), koVec3(5, 5, 5));
    cvarSystem->SetCVarInteger("r_useInteractionScissors", -1);
    struct Case {
        const char* what;
        koVec3 lightOrigin;
        float radius;
        koVec3 entityOrigin;
        bool clearBounds;
        bool noFrustumTris;
    };
    const Case cases[] = {
        // the light box reaches behind the eye at the origin
        {"behind the view", koVec3(50, 0, 0), 200.0f, koVec3(50, 0, 0), false, false},
        {"shadow outside the light box", koVec3(200, 0, 0), 50.0f, koVec3(400, 0, 0), false, false},
        {"entity without bounds", koVec3(200, 0, 0), 50.0f, koVec3(200, 0, 0), true, false},
        {"light without volume", koVec3(200, 0, 0), 50.0f, koVec3(200, 0, 0), false, true},
    };
    for (const Case& tc : cases) {
        View(koVec3(0, 0, 0));
        koRenderLightLocal* light = Light(tc.lightOrigin, tc.radius, lightRect);
        koRenderEntityLocal* ent = Entity(small, tc.entityOrigin, mat3_identity);
        if (tc.clearBounds) {
            ent->referenceBounds.Clear();
        }
        if (tc.noFrustumTris) {
            R_FreeStaticTriSurf(light->frustumTris);
            light->frustumTris = nullptr;
        }
        EXPECT_TRUE(Same(R_CalcIntersectionScissor(light, ent, tr.viewDef), lightRect)) << tc.what;
    }

    // a light box starting a fifth of a unit in front of the eye spreads a
    // thousand screen widths past every edge
    View(koVec3(0, 0, 0));
    koRenderLightLocal* light = Light(koVec3(200.2f, 0, 0), 200.0f, fullView);
    koRenderEntityLocal* ent = Entity(small, koVec3(200, 0, 0), mat3_identity);
    EXPECT_TRUE(Same(R_CalcIntersectionScissor(light, ent, tr.viewDef), fullView));
}

// -1 and -2 give one rectangle; -2 also draws the light box, the entity box,
// the kept segments and the rectangle.
TEST_F(IntersectionScissorTest, DebugDrawingOnlyAtMinusTwo) {
    View(koVec3(-400, 0, 0));
    koRenderLightLocal* light = Light(koVec3(0, 0, 0), 100.0f, fullView);
    koRenderEntityLocal* ent = Entity(koBounds(koVec3(-10, -10, -10), koVec3(10, 10, 10)), koVec3(0, 40, 30),
                                      koAngles(10, 20, 30).ToMat3());

    cvarSystem->SetCVarInteger("r_useInteractionScissors", -1);
    const koScreenRect quiet = R_CalcIntersectionScissor(light, ent, tr.viewDef);
    EXPECT_EQ(RB_NumDebugLines(), 0);
    EXPECT_FALSE(quiet.IsEmpty());
    EXPECT_GT(quiet.y1, 240);  // the shadow falls up and away from the light

    cvarSystem->SetCVarInteger("r_useInteractionScissors", -2);
    EXPECT_TRUE(Same(R_CalcIntersectionScissor(light, ent, tr.viewDef), quiet));
    int red = 0, blue = 0, green = 0, yellow = 0;
    for (int i = 0; i < RB_NumDebugLines(); i++) {
        const koVec4& c = RB_GetDebugLine(i)->color;
        red += c == colorRed;
        blue += c == colorBlue;
        green += c == colorGreen;
        yellow += c == colorYellow;
        EXPECT_FALSE(RB_GetDebugLine(i)->depthTested);
    }
    EXPECT_EQ(red, 12);
    EXPECT_EQ(blue, 12);
    EXPECT_GT(green, 0);
    EXPECT_EQ(yellow, 4);
    EXPECT_EQ(red + blue + green + yellow, RB_NumDebugLines());
}

// The rectangle is relative to the viewport: moving the viewport in the
// window does not move it.
TEST_F(IntersectionScissorTest, RectangleIsRelativeToTheViewport) {
    const koBounds box(koVec3(-10, -10, -10), koVec3(10, 10, 10));
    View(koVec3(-400, 0, 0));
    koRenderLightLocal* light = Light(koVec3(0, 0, 0), 100.0f, fullView);
    koRenderEntityLocal* ent = Entity(box, koVec3(0, 40, 30), mat3_identity);
    cvarSystem->SetCVarInteger("r_useInteractionScissors", -1);
    const koScreenRect atOrigin = R_CalcIntersectionScissor(light, ent, tr.viewDef);

    View(koVec3(-400, 0, 0), koAngles(0, 0, 0), 200, 100);
    R_SetLightDefViewLight(light)->scissorRect = fullView;
    EXPECT_TRUE(Same(R_CalcIntersectionScissor(light, ent, tr.viewDef), atOrigin));
}

// Random boxes, placements (some mirrored) and light origins: every sampled
// point of the light box that the entity shadows or fills projects inside
// the rectangle.
TEST_F(IntersectionScissorTest, RectangleHoldsTheSampledShadow) {
    std::mt19937 rng(1234);
    auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    cvarSystem->SetCVarInteger("r_useInteractionScissors", -1);
    const koVec3 lightOrigin(0, 0, 0);
    const float radius = 100.0f;
    int tighter = 0;
    for (int n = 0; n < 12; n++) {
        View(koVec3(-450, uniform(-50, 50), uniform(-50, 50)), koAngles(uniform(-8, 8), uniform(-8, 8), 0));
        koRenderLightLocal* light = Light(lightOrigin, radius, fullView);
        const koVec3 half(uniform(3, 25), uniform(3, 25), uniform(3, 25));
        koMat3 axis = koAngles(uniform(0, 360), uniform(0, 360), uniform(0, 360)).ToMat3();
        if (n % 3 == 2) {
            axis[1] = -axis[1];
        }
        koRenderEntityLocal* ent =
            Entity(koBounds(-half, half), koVec3(uniform(-60, 60), uniform(-60, 60), uniform(-60, 60)), axis);
        // the shadow is cast from a point of the light box outside the entity
        koVec3 localLight;
        do {
            light->worldLightOrigin = koVec3(uniform(-90, 90), uniform(-90, 90), uniform(-90, 90));
            R_GlobalPointToLocal(ent->modelMatrix, light->worldLightOrigin, localLight);
        } while (ent->referenceBounds.Expand(1.0f).ContainsPoint(localLight));

        const koScreenRect rect = R_CalcIntersectionScissor(light, ent, tr.viewDef);
        ASSERT_FALSE(rect.IsEmpty()) << "case " << n;
        tighter += !rect.Equals(fullView);
        int shadowed = 0;
        for (int s = 0; s < 20000; s++) {
            const koVec3 p(uniform(-radius, radius), uniform(-radius, radius), uniform(-radius, radius));
            koVec3 localP;
            R_GlobalPointToLocal(ent->modelMatrix, p, localP);
            if (!ent->referenceBounds.LineIntersection(localLight, localP)) {
                continue;
            }
            shadowed++;
            const koVec3 pixel = Pixel(p);
            ASSERT_GE(pixel.x, rect.x1) << "case " << n << " sample " << s;
            ASSERT_LE(pixel.x, rect.x2 + 1) << "case " << n << " sample " << s;
            ASSERT_GE(pixel.y, rect.y1) << "case " << n << " sample " << s;
            ASSERT_LE(pixel.y, rect.y2 + 1) << "case " << n << " sample " << s;
        }
        EXPECT_GT(shadowed, 0) << "case " << n;
    }
    // the rectangle does more than hand back the light's
    EXPECT_EQ(tighter, 12);
}

}  // namespace
