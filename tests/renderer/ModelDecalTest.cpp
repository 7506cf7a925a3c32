// Decals: projection volumes, clipping a wall's triangles into decal records,
// the record limits, the fade over time, and projecting into a world of two
// rooms where a wall stands in both.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderSystemFixture.h"
#include "renderer/Model.h"
#include "renderer/RenderWorldLocal.h"
#include "renderer/frontend/FrontEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/ModelDecal.h"

namespace {

// Room A is x < 100, room B x > 100.
const char* const twoRooms =
    "PROC \"4\" 1105723392\n"
    "model { \"_area0\" 1 { \"textures/a\" 3 3 ( 10 10 10 0 0 0 0 1 ) ( 90 10 10 1 0 0 0 1 ) "
    "( 10 90 10 0 1 0 0 1 ) 0 1 2 } }\n"
    "model { \"_area1\" 1 { \"textures/b\" 3 3 ( 110 10 50 0 0 0 0 1 ) ( 190 10 50 1 0 0 0 1 ) "
    "( 110 90 50 0 1 0 0 1 ) 0 1 2 } }\n"
    "interAreaPortals { 2 1 4 0 1 ( 100 20 20 ) ( 100 80 20 ) ( 100 80 80 ) ( 100 20 80 ) }\n"
    "nodes { 1 ( 1 0 0 -100 ) -2 -1 }\n";

// A square of 20 x 20 at y = 40 facing +y, s along x and t along z.
koFixedWinding Square() {
    // The corners run around the square in order, with its centre at x = 100, z = 40. Texture
    // coordinates go from 0 to 1 across the 20 units, so 0.5 falls on the centre.
    koFixedWinding w;
    w.AppendPoint(koVec5(90, 40, 30, 0, 0));
    w.AppendPoint(koVec5(110, 40, 30, 1, 0));
    w.AppendPoint(koVec5(110, 40, 50, 1, 1));
    w.AppendPoint(koVec5(90, 40, 50, 0, 1));
    return w;
}
// Straight above the square's centre, so a projection from this point narrows evenly in x and z.
const koVec3 origin(100, 70, 40);  // 30 above the square's plane

// Measures one record and does not follow next, so callers first make sure that the decal fits in
// a single record.
float Area(const koRenderModelDecal* d) {
    float area = 0.0f;
    for (int i = 0; i + 3 <= d->tri.numIndexes; i += 3) {
        area +=
            koWinding::TriangleArea(d->verts[d->indexes[i]].position, d->verts[d->indexes[i + 1]].position,
                                    d->verts[d->indexes[i + 2]].position);
    }
    return area;
}

// Counts over the whole chain. A null chain and a record that holds no triangles both give 0, so
// tests can use it for "no decal" in either form.
int Triangles(const koRenderModelDecal* chain) {
    int n = 0;
    for (; chain; chain = chain->next) {
        n += chain->tri.numIndexes / 3;
    }
    return n;
}

// Tests work either with entities in a loaded world or with the single loose entity, which needs
// no map. Chains hung on either are released in TearDown, so a test that builds a chain by hand
// stores it in loose.decals to hand it over.
class ModelDecalTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        // Written before the base SetUp so that the file is already there while it runs. The two
        // numbers after decalInfo are the stay and the fade in seconds: "10 4" is gone after 14 s,
        // "-2 4" after 2 s and "1 1" after 2 s.
        fs.Put("materials/decals.mtr",
               "textures/wall { { map _white } }\n"
               "textures/noover { noOverlays { map _white } }\n"
               "textures/decal { decalInfo 10 4 ( 1 1 1 1 ) ( 0 0 0 0 ) "
               "{ blend blend map _white vertexColor } }\n"
               "textures/decalneg { decalInfo -2 4 ( 1 1 1 1 ) ( 0 0 0 0 ) "
               "{ blend blend map _white vertexColor } }\n"
               "textures/decal2 { decalInfo 1 1 ( 1 1 1 1 ) ( 0 0 0 0 ) "
               "{ blend blend map _white vertexColor } }\n");
        koRenderSystemTest::SetUp();
        // Needed only by LoadWorld, so it can come after the base set-up.
        fs.Put("maps/rooms.proc", twoRooms);
        wall = Material("textures/wall");
        decal = Material("textures/decal");
    }
    void TearDown() override {
        if (world) {
            for (int i = 0; i < world->entityDefs.Num(); i++) {
                // A slot is null once its entity has been freed.
                if (world->entityDefs[i]) {
                    world->RemoveDecals(i);
                }
            }
            delete world;
        }
        // The loose entity is not in the world, so the loop above does not reach its chain.
        R_FreeEntityDefDecals(&loose);
        // Models go after the world whose entities point at them, and before the base takes down
        // the render system.
        models.clear();
        koRenderSystemTest::TearDown();
    }

    // A quad of two triangles (0 1 2, 0 2 3).
    koRenderModel* Quad(const koVec3 corners[4], const koMaterial* material, bool facePlanes = false) {
        srfTriangles_s* tri = R_AllocStaticTriSurf();
        R_AllocStaticTriSurfVerts(tri, 4);
        R_AllocStaticTriSurfIndexes(tri, 6);
        // Only positions are filled in below; the other vertex fields must be zero instead of
        // whatever the allocation held.
        std::memset(static_cast<void*>(tri->verts), 0, 4 * sizeof(koDrawVert));
        for (int i = 0; i < 4; i++) {
            // The corners are copied, so a caller may pass a temporary array.
            tri->verts[i].position = corners[i];
        }
        const int indexes[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(tri->indexes, indexes, sizeof(indexes));
        tri->numVerts = 4;
        tri->numIndexes = 6;
        // Optional because the edge-on test compares a surface that has face planes with one that
        // has none.
        if (facePlanes) {
            R_DeriveFacePlanes(tri);
        }
        auto model = std::make_unique<koRenderModelStatic>();
        model->InitEmpty("quad");
        model->fastLoad = true;
        modelSurface_s surf = {};
        surf.shader = material;
        surf.geometry = tri;
        model->AddSurface(surf);
        model->FinishSurfaces();
        // The fixture keeps ownership and hands out a plain pointer. Each model sits in its own
        // allocation, so pointers returned earlier stay good when the vector grows.
        models.push_back(std::move(model));
        return models.back().get();
    }
    // The wall at y = 50, x 60..140, z 0..80.
    koRenderModel* Wall(const koMaterial* material = nullptr, bool facePlanes = false) {
        const koVec3 c[4] = {{60, 50, 0}, {140, 50, 0}, {140, 50, 80}, {60, 50, 80}};
        // Null means the plain wall material. It is looked up here because a default argument
        // cannot name a non-static member.
        return Quad(c, material ? material : wall, facePlanes);
    }
    decalProjectionInfo_s Projection(bool parallel, const koMaterial* m = nullptr, int time = 0) {
        decalProjectionInfo_s info;
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
        // The fade depth is 5, and a null material means the 10 s + 4 s decal.
        EXPECT_TRUE(koRenderModelDecal::CreateProjectionInfo(info, Square(), origin, parallel, 5.0f,
                                                             m ? m : decal, time));
        return info;
    }
    koRenderEntityLocal* Entity(koRenderModel* model) {
        // The same entity is reused on each call. The axis is reset but not the origin or the
        // decal chain, so a test that sets those must clear them before the next call.
        loose.parms.model = model;
        loose.parms.axis.Identity();
        return &loose;
    }
    // Returns the handle, which is also the index into the world's entityDefs. Without a custom
    // material the surface's own one counts.
    int AddEntity(koRenderModel* model, const koMaterial* custom = nullptr) {
        renderEntity_s re = {};
        re.model = model;
        re.axis.Identity();
        re.bounds = model->Bounds();
        re.customMaterial = custom;
        return world->AddEntityDef(&re);
    }
    void LoadWorld() {
        // Stored in the member before loading, so TearDown deletes the world even when the load
        // throws.
        world = new koRenderWorldLocal;
        try {
            ASSERT_TRUE(world->InitFromMap("maps/rooms"));
        } catch (const koException&) {
            // A load that throws is reported with the recorded message. FAIL leaves this helper
            // only, not the test that called it.
            FAIL() << services.common.errors.back();
        }
    }
    // Draws the entity's chain as a view at the time does, after removing
    // what has timed out.
    drawSurf_s* Draw(koRenderEntityLocal* def, int time) {
        // View and space live in frame memory, so callers must be done with the returned surface
        // before they toggle the frame.
        viewDef_s* view = static_cast<viewDef_s*>(R_ClearedFrameAlloc(sizeof(viewDef_s)));
        view->renderView.time = time;
        tr.viewDef = view;
        viewEntity_s* space = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(viewEntity_s)));
        space->entityDef = def;
        // The result has to be stored back: the head record itself may be gone, and the chain is
        // null once the last decal has faded.
        def->decals = koRenderModelDecal::RemoveFadedDecals(def->decals, time);
        for (koRenderModelDecal* d = def->decals; d; d = d->next) {
            d->AddDecalDrawSurf(view, space);
        }
        // Leaves no global pointer to frame memory behind.
        tr.viewDef = nullptr;
        // Null tells the caller that nothing was drawn.
        return view->numDrawSurfs ? view->drawSurfs[0] : nullptr;
    }

    const koMaterial* wall = nullptr;
    const koMaterial* decal = nullptr;
    koRenderWorldLocal* world = nullptr;
    // Stands outside the world and holds the decal chain for tests that need no map.
    koRenderEntityLocal loose;
    std::vector<std::unique_ptr<koRenderModelStatic>> models;
};

TEST_F(ModelDecalTest, ProjectionNeedsFourPoints) {
    // One below and one above the required four.
    for (int points : {3, 5}) {
        koFixedWinding w;
        for (int i = 0; i < points; i++) {
            // Points on the curve y = x * x, no three of them in a line, so the count is what
            // makes the winding unfit.
            w.AppendPoint(koVec5(float(i), float(i * i), 0, 0, 0));
        }
        // The printed text is compared whole, so the line from the round before must go.
        services.common.Clear();
        decalProjectionInfo_s info;
        EXPECT_FALSE(koRenderModelDecal::CreateProjectionInfo(info, w, origin, true, 5, decal, 0));
        EXPECT_EQ(services.common.printed,
                  "koRenderModelDecal::CreateProjectionInfo: winding must have 4 points\n");
    }
}

// The wall's cut-out covers the volume's cross-section at the wall, every
// vertex carrying the texture coordinates of where the projection takes it.
TEST_F(ModelDecalTest, WallTakesTheProjectedSquare) {
    const struct {
        const char* name;
        bool parallel;
        bool turned;      // the same wall, made in a model turned 90 degrees and moved
        float halfWidth;  // of the cross-section at y = 50
        float sScale;     // s = 0.5 + sScale * (x - 100) / 20
    } cases[] = {
        {"parallel", true, false, 10.0f, 1.0f},
        {"turned model", true, true, 10.0f, 1.0f},
        // from the origin the volume narrows to 2/3 at the wall, and a point
        // is moved out along the ray to the square's plane
        {"from the origin", false, false, 10.0f * 2.0f / 3.0f, 1.5f},
        {"turned model from the origin", false, true, 10.0f * 2.0f / 3.0f, 1.5f},
    };
    // local (x, y, z) stands at world (100 - y, x, z)
    const koVec3 turnedCorners[4] = {{50, 40, 0}, {50, -40, 0}, {50, -40, 80}, {50, 40, 80}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        koRenderEntityLocal* def = Entity(c.turned ? Quad(turnedCorners, wall) : Wall());
        if (c.turned) {
            // With this origin and axis the local corner (50, 40, 0) lands at world (100 - 40, 50,
            // 0) = (60, 50, 0), the first corner of the plain wall. The expected values can
            // therefore be the same for both models.
            def->parms.origin.Set(100, 0, 0);
            def->parms.axis = koMat3(koVec3(0, 1, 0), koVec3(-1, 0, 0), koVec3(0, 0, 1));
        }
        // A start time other than 0 shows that it is really carried into the vertices and indexes.
        const decalProjectionInfo_s info = Projection(c.parallel, nullptr, 1000);
        decalProjectionInfo_s local;
        // The volume is built in world space, while CreateDecal clips against vertices in the
        // model's own space, so it is first moved by the entity's origin and axis.
        koRenderModelDecal::GlobalProjectionInfoToLocal(local, info, def->parms.origin, def->parms.axis);
        def->decals = koRenderModelDecal::Alloc();
        def->decals->CreateDecal(def->parms.model, local);

        const koRenderModelDecal* d = def->decals;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->next, nullptr);
        EXPECT_EQ(d->material, decal);
        // Two triangles at least. The square is cut from both of the wall's triangles, so the
        // exact number depends on the clipping, and the area is checked instead.
        EXPECT_GE(d->tri.numIndexes, 6);
        // 20 * 20 = 400 for the parallel volume, and about 13.33 * 13.33 = 177.8 from the origin.
        EXPECT_NEAR(Area(d), (2 * c.halfWidth) * (2 * c.halfWidth), 0.01f);
        for (int i = 0; i < d->tri.numVerts; i++) {
            const koDrawVert& v = d->verts[i];
            const koVec3 p = def->parms.origin + v.position * def->parms.axis;  // in the world
            EXPECT_NEAR(p.y, 50.0f, 1e-4f);
            EXPECT_LE(std::fabs(p.x - 100.0f), c.halfWidth + 0.001f);
            EXPECT_LE(std::fabs(p.z - 40.0f), c.halfWidth + 0.001f);
            // Seen from the origin, the cut-out's edge at x = 106.667 is moved out to x = 110 on
            // the square's plane, so s = 0.5 + 1.5 * 6.667 / 20 = 1.
            EXPECT_NEAR(v.texCoord.x, 0.5f + c.sScale * (p.x - 100.0f) / 20.0f, 1e-4f);
            EXPECT_NEAR(v.texCoord.y, 0.5f + c.sScale * (p.z - 40.0f) / 20.0f, 1e-4f);
            // The wall lies 10 from the square's plane and 20 from the origin's, both beyond the
            // fade depth of 5, so there is no depth fade.
            EXPECT_EQ(d->vertDepthFade[i], 1.0f);
            EXPECT_EQ(d->vertStartTime[i], 1000.0f);
            EXPECT_EQ(v.color[0], 255);
            EXPECT_EQ(v.color[3], 255);
        }
        for (int i = 0; i < d->tri.numIndexes; i++) {
            EXPECT_EQ(d->indexStartTime[i], 1000);
        }
        R_FreeEntityDefDecals(def);
        // Entity() leaves the origin alone, so a turned case must undo its move or the next plain
        // wall would stand 100 units off.
        def->parms.origin.Zero();
        def->parms.axis.Identity();
    }
}

// Which surfaces take a decal: overlays refused unless the projection says
// otherwise, edge-on faces refused when face planes are known, from either side.
TEST_F(ModelDecalTest, SurfacesThatRefuseDecals) {
    const koMaterial* noover = Material("textures/noover");
    // The table below proves something only if the two materials really differ in this flag.
    ASSERT_FALSE(noover->AllowOverlays());
    ASSERT_TRUE(wall->AllowOverlays());
    const koVec3 facing[4] = {{60, 50, 0}, {140, 50, 0}, {140, 50, 80}, {60, 50, 80}};
    // The same rectangle with its rows swapped, which reverses the winding and turns the face
    // away.
    const koVec3 back[4] = {{60, 50, 80}, {140, 50, 80}, {140, 50, 0}, {60, 50, 0}};
    // Lies in the plane x = 100, parallel to the direction of projection, yet passes through the
    // middle of the volume. Only the angle can rule it out.
    const koVec3 edgeOn[4] = {{100, 30, 0}, {100, 80, 0}, {100, 80, 80}, {100, 30, 80}};
    const struct {
        const char* name;
        const koVec3* corners;
        const koMaterial* material;
        bool facePlanes;
        bool ignoreOverlays;
        bool decal;
    } cases[] = {
        {"refuses overlays", facing, noover, false, false, false},
        {"refuses overlays, projection ignores that", facing, noover, false, true, true},
        {"seen from behind", back, wall, true, false, true},
        {"edge-on with face planes", edgeOn, wall, true, false, false},
        {"edge-on without face planes", edgeOn, wall, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        koRenderEntityLocal* def = Entity(Quad(c.corners, c.material, c.facePlanes));
        // Used without conversion: the entity stands at the world's origin with an identity axis,
        // so world and local space agree.
        decalProjectionInfo_s info = Projection(true);
        info.ignoreOverlayFlag = c.ignoreOverlays;
        def->decals = koRenderModelDecal::Alloc();
        def->decals->CreateDecal(def->parms.model, info);
        // A refused surface leaves the allocated record in place but empty, so triangles are
        // counted instead of testing the pointer.
        EXPECT_EQ(Triangles(def->decals) > 0, c.decal);
        R_FreeEntityDefDecals(def);
    }
}

TEST_F(ModelDecalTest, DepthFadeAtBothEndsOfTheVolume) {
    const decalProjectionInfo_s info = Projection(true);  // heights 0..30 above y = 40, fade depth 5
    // Inside either zone the fade is the distance to the nearer end plane divided by 5: height 2.5
    // gives 2.5 / 5 = 0.5, and height 27.5 gives (30 - 27.5) / 5 = 0.5. Below a small threshold it
    // drops to 0, as for 0.025 / 5 = 0.005.
    const struct {
        float height;
        float fade;
    } cases[] = {
        {0.0f, 0.0f},                  // on the square's plane
        {30.0f, 0.0f},                 // at the origin's plane
        {0.025f, 0.0f},                // 99.5 % into the zone: gone, not 0.005
        {2.5f, 0.5f},                  // half-way
        {27.5f, 0.5f},  {5.0f, 1.0f},  // the zone's far edge
        {15.0f, 1.0f},
    };
    koRenderModelDecal* chain = koRenderModelDecal::Alloc();
    for (const auto& c : cases) {
        koFixedWinding w;
        // A winding of one point adds one vertex, so vertex i of the record belongs to case i.
        w.AppendPoint(koVec5(100, 40 + c.height, 40, 0, 0));
        chain->AddWinding(w, decal, info.fadePlanes, info.fadeDepth, 0);
    }
    ASSERT_EQ(chain->tri.numVerts, int(std::size(cases)));
    EXPECT_EQ(chain->tri.numIndexes, 0);  // single points add vertices only
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_NEAR(chain->vertDepthFade[i], cases[i].fade, 1e-4f) << "height " << cases[i].height;
    }
    // Hands the chain to the fixture, which frees it.
    loose.decals = chain;
}

// A record holds 39 vertices and 57 indexes at most, and one material.
TEST_F(ModelDecalTest, RecordsFillUpAndKeepOneMaterial) {
    const decalProjectionInfo_s info = Projection(true);
    const koMaterial* other = Material("textures/decal2");
    koFixedWinding quad;
    for (int i = 0; i < 4; i++) {
        // The four points coincide on purpose: only the counts matter here, not the shape.
        quad.AppendPoint(koVec5(100, 50, 40, 0, 0));
    }
    koFixedWinding huge;
    // A full 39 vertices would fit an empty record, but as a fan they make 37 triangles and need
    // 111 indexes, far more than 57.
    for (int i = 0; i < MAX_DECAL_VERTS; i++) {
        huge.AppendPoint(koVec5(100, 50, 40, 0, 0));
    }
    koRenderModelDecal* chain = koRenderModelDecal::Alloc();
    // Handed over at once, so that TearDown frees the chain even when an assertion below ends the
    // test early.
    loose.decals = chain;
    // Each quad takes 4 vertices and 6 indexes, so nine of them reach 36 and 54, the most that
    // fits in one record.
    for (int i = 0; i < 9; i++) {
        chain->AddWinding(quad, decal, info.fadePlanes, info.fadeDepth, 0);
    }
    EXPECT_EQ(chain->tri.numVerts, 36);
    EXPECT_EQ(chain->tri.numIndexes, 54);
    EXPECT_EQ(chain->next, nullptr);

    chain->AddWinding(quad, decal, info.fadePlanes, info.fadeDepth, 0);  // 40 would be too many
    ASSERT_NE(chain->next, nullptr);
    // The full record stays as it was. The quad goes whole into a new one instead of being split,
    // and 54 + 6 = 60 indexes would have been too many as well.
    EXPECT_EQ(chain->tri.numVerts, 36);
    EXPECT_EQ(chain->next->tri.numVerts, 4);
    // Index 3 starts the quad's second triangle, which returns to the fan's first vertex. Numbered
    // on from the first record it would be 36.
    EXPECT_EQ(chain->next->indexes[3], 0);  // numbered within its own record

    // The second record still has room, but its material differs, so a third one is opened. Calls
    // go to the head, which finds the fitting record along the chain.
    chain->AddWinding(quad, other, info.fadePlanes, info.fadeDepth, 0);
    ASSERT_NE(chain->next->next, nullptr);
    EXPECT_EQ(chain->next->tri.numVerts, 4);
    EXPECT_EQ(chain->next->next->material, other);

    // a winding no record could hold is dropped, not written past the arrays
    chain->AddWinding(huge, other, info.fadePlanes, info.fadeDepth, 0);
    EXPECT_EQ(chain->next->next->tri.numVerts, 4);
    EXPECT_EQ(chain->next->next->next, nullptr);
}

// Default times: full start colour for 10 s, a blend to the end colour over
// 4 s, removed once the view reaches the end. A negative stay counts as 0 for
// the colour but shortens the life all the same.
TEST_F(ModelDecalTest, FadesOutOnTime) {
    // Not 0, so that ages must be measured from the decal's own start.
    const int T = 5000;
    struct step {
        int time;
        int color;  // every component of every vertex; -1 when nothing is drawn
    };
    // Colours are rounded to the nearest byte: half-way through the fade 127.5 gives 128, and at
    // three quarters 63.75 gives 64. With a stay of -2 the fade starts at once, so 1 s of 4 gives
    // 191.25, or 191. That decal's life is -2 + 4 = 2 s, so it disappears at about half strength.
    const struct {
        const char* material;
        std::vector<step> steps;
    } cases[] = {
        {"textures/decal",
         {{T, 255}, {T + 10000, 255}, {T + 12000, 128}, {T + 13000, 64}, {T + 13999, 0}, {T + 14000, -1}}},
        {"textures/decalneg", {{T, 255}, {T + 1000, 191}, {T + 1999, 128}, {T + 2000, -1}}},
    };
    for (const auto& c : cases) {
        const koMaterial* material = Material(c.material);
        koRenderEntityLocal* def = Entity(Wall());
        const decalProjectionInfo_s info = Projection(true, material, T);
        def->decals = koRenderModelDecal::Alloc();
        def->decals->CreateDecal(def->parms.model, info);
        // Kept to show that fading changes colours and leaves the triangles alone until the end.
        const int triangles = Triangles(def->decals);
        ASSERT_GT(triangles, 0);

        // Times must rise within a case: the same chain is drawn at each step, and what has been
        // removed does not come back.
        for (const auto& s : c.steps) {
            SCOPED_TRACE(std::string(c.material) + " at +" + std::to_string(s.time - T));
            drawSurf_s* surf = Draw(def, s.time);
            if (s.color < 0) {
                EXPECT_EQ(surf, nullptr);
                EXPECT_EQ(def->decals, nullptr);
                continue;
            }
            ASSERT_NE(surf, nullptr);
            EXPECT_EQ(Triangles(def->decals), triangles);
            EXPECT_EQ(surf->material, material);
            EXPECT_EQ(surf->stageColorCount, 1);
            // In bytes: four colour bytes for each vertex.
            EXPECT_EQ(surf->stageColorStride, surf->geo->numVerts * 4);
            ASSERT_NE(surf->stageColorCache, nullptr);
            ASSERT_NE(surf->geo->vertexBlock, nullptr);
            const uint8_t* colors = static_cast<const uint8_t*>(vertexCache.Position(surf->stageColorCache));
            // Start and end colours have four equal components and the depth fade is 1 here, so a
            // single number fits each byte.
            for (int i = 0; i < surf->geo->numVerts * 4; i++) {
                ASSERT_EQ(colors[i], s.color) << "byte " << i;
            }
            // The faded colour is also written into the surface's own vertices, not just into the
            // stage colours.
            EXPECT_EQ(surf->geo->verts[0].color[0], s.color);
            // Moves on to the next frame's memory, after which surf must not be used.
            R_ToggleSmpFrame();
        }
        R_FreeEntityDefDecals(def);
    }
}

// Triangles go by their own start times: the older ones leave first and the
// survivors' vertices are packed to the front.
TEST_F(ModelDecalTest, OlderTrianglesLeaveFirst) {
    const decalProjectionInfo_s info = Projection(true);
    koFixedWinding tri;
    tri.AppendPoint(koVec5(1, 50, 0, 0, 0));
    tri.AppendPoint(koVec5(2, 50, 0, 0, 0));
    tri.AppendPoint(koVec5(3, 50, 0, 0, 0));
    koRenderModelDecal* chain = koRenderModelDecal::Alloc();
    chain->AddWinding(tri, decal, info.fadePlanes, info.fadeDepth, 0);
    // Marks the second triangle, so it can be recognised once it has been moved.
    tri[0].x = 7;
    chain->AddWinding(tri, decal, info.fadePlanes, info.fadeDepth, 1000);
    chain->AddWinding(tri, Material("textures/decal2"), info.fadePlanes, info.fadeDepth, 0);  // 2 s life

    // The first triangle is 14 s old and has reached its 10 + 4 s; the second is 13 s old and
    // stays.
    chain = koRenderModelDecal::RemoveFadedDecals(chain, 14000);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->tri.numIndexes, 3);
    EXPECT_EQ(chain->tri.numVerts, 3);
    // The survivor's vertices were 3 to 5 and are now 0 to 2. Its indexes must have been
    // renumbered along with them to find the marked corner.
    EXPECT_EQ(chain->verts[chain->indexes[0]].position.x, 7.0f);
    // Start times move with their vertices; otherwise the survivor would take over the age of the
    // triangle that left.
    EXPECT_EQ(chain->vertStartTime[0], 1000.0f);
    EXPECT_EQ(chain->next, nullptr);  // the other material's record is gone
    loose.decals = chain;
    EXPECT_EQ(koRenderModelDecal::RemoveFadedDecals(nullptr, 0), nullptr);
}

// A view that reaches an entity lets go of the decals that have faded by the
// view's time; earlier views keep them.
TEST_F(ModelDecalTest, AViewDropsTheDecalsThatFadedByItsTime) {
    LoadWorld();
    const int wallHandle = AddEntity(Wall());
    world->ProjectDecal(wallHandle, Square(), origin, true, 5.0f, decal, 0);  // 10 s, then 4 s of fade
    ASSERT_GT(Triangles(world->entityDefs[wallHandle]->decals), 0);

    tr.BeginFrame(640, 480);
    renderView_s view = {};
    view.width = 640;
    view.height = 480;
    view.fovX = 90.0f;
    view.fovY = 74.0f;
    // The view has to reach the wall for its decals to be looked at, so the eye stands in front of
    // it and the first axis, the view direction, points along +y.
    view.viewOrigin.Set(50, 20, 40);  // room A, facing the wall
    view.viewAxis[0].Set(0, 1, 0);
    view.viewAxis[1].Set(-1, 0, 0);
    view.viewAxis[2].Set(0, 0, 1);
    // One second of the fade is still left.
    view.time = 13000;
    world->RenderScene(&view);
    EXPECT_GT(Triangles(world->entityDefs[wallHandle]->decals), 0);
    // Exactly at the end of the decal's life, which already counts as over.
    view.time = 14000;
    world->RenderScene(&view);
    EXPECT_EQ(world->entityDefs[wallHandle]->decals, nullptr);
}

// A wall standing in both rooms is listed by both; it takes the decal once.
TEST_F(ModelDecalTest, WorldProjectionReachesEachEntityOnce) {
    LoadWorld();
    const int wallHandle = AddEntity(Wall());
    // The wall spans x 60 to 140 across the portal at x = 100. Two references are the
    // precondition: with one, the test could not show a double visit.
    int refs = 0;
    for (areaRef_t* r = world->entityDefs[wallHandle]->areaRefs; r; r = r->nextOfOwner) {
        refs++;
    }
    ASSERT_EQ(refs, 2);

    world->ProjectDecal(wallHandle, Square(), origin, true, 5.0f, decal, 0);
    // The direct projection onto the one entity sets the yardstick; visiting the wall once per
    // room would give twice as many triangles.
    const int once = Triangles(world->entityDefs[wallHandle]->decals);
    ASSERT_GT(once, 0);
    // Starts the world projection from an empty chain, so that the counts can be compared.
    world->RemoveDecals(wallHandle);
    EXPECT_EQ(world->entityDefs[wallHandle]->decals, nullptr);

    world->ProjectDecalOntoWorld(Square(), origin, true, 5.0f, decal, 0);
    EXPECT_EQ(Triangles(world->entityDefs[wallHandle]->decals), once);
}

TEST_F(ModelDecalTest, WorldProjectionSkipsWhatCannotTakeIt) {
    LoadWorld();
    const koMaterial* noover = Material("textures/noover");
    // The entities are in the world together and most share the wall's place, so one projection
    // meets them all and each decides for itself.
    const struct {
        const char* name;
        koRenderModel* model;
        const koMaterial* custom;
        bool decal;
    } cases[] = {
        {"plain wall", Wall(), nullptr, true},
        {"custom material refusing overlays", Wall(), noover, false},
        // a custom material that takes overlays overrules the surface's own
        {"surface refusing overlays under a custom material", Wall(noover), wall, true},
        {"surface refusing overlays", Wall(noover), nullptr, false},
        {"out of the volume",
         Quad(std::array<koVec3, 4>{{{60, 90, 0}, {140, 90, 0}, {140, 90, 80}, {60, 90, 80}}}.data(), wall),
         nullptr, false},
    };
    std::vector<int> handles;
    for (const auto& c : cases) {
        handles.push_back(AddEntity(c.model, c.custom));
    }
    renderEntity_s callback = {};
    callback.model = Wall();
    callback.axis.Identity();
    callback.bounds = callback.model->Bounds();
    // An entity whose model is supplied through a callback gets no decals, from the world
    // projection or when named directly.
    callback.callback = [](renderEntity_s*, const renderView_s*) { return false; };
    const int callbackHandle = world->AddEntityDef(&callback);

    world->ProjectDecalOntoWorld(Square(), origin, true, 5.0f, decal, 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        // An entity outside the volume may have no chain at all, which counts as 0 triangles.
        EXPECT_EQ(Triangles(world->entityDefs[handles[i]]->decals) > 0, cases[i].decal) << cases[i].name;
    }
    EXPECT_EQ(world->entityDefs[callbackHandle]->decals, nullptr);
    world->ProjectDecal(callbackHandle, Square(), origin, true, 5.0f, decal, 0);
    EXPECT_EQ(world->entityDefs[callbackHandle]->decals, nullptr);

    // without a material there is nothing to lay down
    world->RemoveDecals(handles[0]);
    world->ProjectDecal(handles[0], Square(), origin, true, 5.0f, nullptr, 0);
    EXPECT_EQ(Triangles(world->entityDefs[handles[0]]->decals), 0);
}

TEST_F(ModelDecalTest, BadHandlesAreErrorsFreeSlotsAreIgnored) {
    LoadWorld();
    const int handle = AddEntity(Wall());
    const int freed = AddEntity(Wall());
    // Leaves an index within range whose slot is empty, which is a different case from a bad
    // index.
    world->FreeEntityDef(freed);
    const koPlane axes[2] = {koPlane(1, 0, 0, 0), koPlane(0, 1, 0, 0)};
    // The first index past the end; together with -1 it tests both edges of the range.
    const int slots = world->entityDefs.Num();
    const struct {
        const char* name;
        std::function<void(int)> call;
    } operations[] = {
        {"ProjectDecal", [&](int h) { world->ProjectDecal(h, Square(), origin, true, 5.0f, decal, 0); }},
        {"ProjectOverlay", [&](int h) { world->ProjectOverlay(h, axes, decal); }},
        {"RemoveDecals", [&](int h) { world->RemoveDecals(h); }},
    };
    for (const auto& op : operations) {
        for (int bad : {-1, slots}) {
            // Cleared for each bad index, so the message checked comes from this call.
            services.common.Clear();
            EXPECT_THROW(op.call(bad), koException);
            ASSERT_FALSE(services.common.errors.empty());
            // The error names the called operation and the index it was given.
            EXPECT_EQ(services.common.errors.back(),
                      std::string("koRenderWorld::") + op.name + ": index = " + std::to_string(bad));
        }
        EXPECT_NO_THROW(op.call(freed)) << op.name;
    }
    // The live entity next to the freed slot is untouched by these calls.
    EXPECT_NE(world->entityDefs[handle], nullptr);
}

}  // namespace
