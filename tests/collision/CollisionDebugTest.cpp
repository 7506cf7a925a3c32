// Collision debugging: drawing a model's edges and polygons into the
// session's render world under the cm_draw cvars, the huge-move arrow, and the
// timing harness's runs and printed lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "collision/CollisionFixture.h"
#include "collision/CollisionSources.h"
#include "framework/CVarSystem.h"
#include "library/Lib.h"
#include "library/geometry/TraceModel.h"
#include "library/math/Rotation.h"
#include "support/RecordingRenderWorld.h"

namespace {

// Placing a model with these two leaves its points where they are, so the recorded coordinates can
// be read as the model's own.
const koMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
const koVec3 origin(0, 0, 0);

// The render world hook is a bare function pointer and carries no state, so it reaches the running
// fixture's world through this pointer. While it is null, the hook reports that there is no render
// world.
koRecordingRenderWorld* recordingWorld = nullptr;
koRenderWorld* RecordingWorld() {
    return recordingWorld;
}

// Stands a recording world in for the session's render world during each test. Calls pile up in
// world.calls until a test clears them, so every count covers all draws since the last clear.
class CollisionDebugTest : public koCollisionTest {
protected:
    koRecordingRenderWorld world;
    std::unique_ptr<koMapFile> mapFile;

    void SetUp() override {
        koCollisionTest::SetUp();
        recordingWorld = &world;
        // The old hook has to be read before the next line overwrites it, or TearDown could not
        // put it back.
        savedHook = cm_sessionRenderWorld;
        cm_sessionRenderWorld = RecordingWorld;
    }
    void TearDown() override {
        // The hook goes back first, so that nothing drawn from here on can reach the world member,
        // which is destroyed with the fixture.
        cm_sessionRenderWorld = savedHook;
        recordingWorld = nullptr;
        koCollisionTest::TearDown();
    }

    // A world of one 64-unit cube, and a second cube of the given material
    // as the entity "thing", which is returned.
    koCollisionModelLocal* Cubes(const char* material = "textures/test/wall") {
        const float mins[3] = {0, 0, 0};
        const float maxs[3] = {64, 64, 64};
        std::ostringstream map;
        map << "Version 3\n{\n\"classname\" \"worldspawn\"\n}\n";
        map << "{\n\"classname\" \"func_static\"\n\"name\" \"thing\"\n" << Box(mins, maxs, material) << "}\n";
        fs.Put("maps/debug.map", map.str());
        mapFile = ParseMap("maps/debug.map");
        cm.LoadMap(mapFile.get(), true);
        // Loading prints text of its own. It is dropped here so that tests can compare the whole
        // printed output with what their own calls print.
        services.common.printed.clear();
        // The entity's model is stored after the world's, so the last slot is "thing". With no
        // models the result is null, which callers assert against.
        return cm.numModels > 0 ? cm.models[cm.numModels - 1] : nullptr;
    }

    void Set(const char* name, const char* value) { cvarSystem->SetCVarString(name, value); }

    // Colours must be equal in all four components: an arrow of the right hue with another alpha
    // is not counted.
    int Count(koRecordedDebug::op_t op, const koVec4& color) const {
        return static_cast<int>(
            std::count_if(world.calls.begin(), world.calls.end(),
                          [&](const koRecordedDebug& d) { return d.op == op && d.color == color; }));
    }

    koRenderWorld* (*savedHook)() = nullptr;
};

TEST_F(CollisionDebugTest, EdgesAreDrawnOncePerPassInTheirColours) {
    koCollisionModelLocal* cube = Cubes();
    ASSERT_NE(cube, nullptr);
    const koVec4 drawColor(1, 0, 0, 0.5f);

    // A radius of 0 sets no distance limit. The six faces name 6 * 4 = 24 edges, but two faces
    // share each one, so 12 arrows show that a shared edge is drawn only once.
    cube->DrawModel(origin, identity, koVec3(200, 32, 32), 0);
    EXPECT_EQ(world.calls.size(), 12u);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, drawColor), 12);
    for (const koRecordedDebug& d : world.calls) {
        EXPECT_EQ(d.size, 1);
        EXPECT_EQ(d.lifetime, 0);
    }
    // A second pass in the same frame draws everything again.
    cube->DrawModel(origin, identity, koVec3(200, 32, 32), 0);
    EXPECT_EQ(world.calls.size(), 24u);

    // An internal edge is green or not drawn; an edge of three users is blue.
    cube->edges[1].isInternal = 1;
    // The flags are written straight into the built model, which shows that colours are picked
    // while drawing. Edges 1 and 2 are used because edge 0 belongs to no polygon. The remaining 12
    // - 2 = 10 keep the draw colour.
    cube->edges[2].numUsers = 3;
    world.calls.clear();
    cube->DrawModel(origin, identity, koVec3(200, 32, 32), 0);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, colorGreen), 1);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, colorBlue), 1);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, drawColor), 10);
    Set("cm_drawInternal", "0");
    world.calls.clear();
    cube->DrawModel(origin, identity, koVec3(200, 32, 32), 0);
    // Only the internal edge is gone, 12 - 1 = 11; the edge with three users is still drawn.
    EXPECT_EQ(world.calls.size(), 11u);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, colorGreen), 0);

    // The colour follows cm_drawColor; components it lacks stay.
    Set("cm_drawColor", "0 0 1");
    world.calls.clear();
    cube->DrawModel(origin, identity, koVec3(200, 32, 32), 0);
    // The string gives three numbers, so the alpha of 0.5 is left from before. The count is 10 and
    // not 11 because colorBlue, used for the edge with three users, differs from this half
    // transparent blue.
    EXPECT_EQ(Count(koRecordedDebug::ARROW, koVec4(0, 0, 1, 0.5f)), 10);
    Set("cm_drawColor", "1 0 0 .5");
}

TEST_F(CollisionDebugTest, MaskCullingAndRadiusChooseWhatIsDrawn) {
    // The counts follow from the cube's faces, each 32 units from its centre. From x = 200 the
    // nearest face, at x = 64, is 136 away, so a radius of 100 reaches nothing. From x = 70 that
    // face is 6 away while its neighbours are at least 32 away, so a radius of 20 leaves its 4
    // edges. From the centre, 40 reaches all six faces.
    const struct {
        const char* material;
        const char* mask;
        bool backFaceCull;
        koVec3 viewer;
        float radius;
        size_t arrows;
    } cases[] = {
        {"textures/test/wall", "none", false, koVec3(200, 32, 32), 0, 12},
        {"textures/test/wall", "water", false, koVec3(200, 32, 32), 0, 0},
        {"textures/test/water", "water", false, koVec3(200, 32, 32), 0, 12},
        {"textures/test/water", "nosuchname", false, koVec3(200, 32, 32), 0, 12},
        // Only the face towards the viewer at +x is in front of it.
        {"textures/test/wall", "none", true, koVec3(200, 32, 32), 0, 4},
        // Polygons beyond the radius around the viewer are left out.
        {"textures/test/wall", "none", false, koVec3(200, 32, 32), 100, 0},
        {"textures/test/wall", "none", false, koVec3(70, 32, 32), 20, 4},
        {"textures/test/wall", "none", false, koVec3(32, 32, 32), 40, 12},
    };
    for (const auto& c : cases) {
        koCollisionModelLocal* cube = Cubes(c.material);
        ASSERT_NE(cube, nullptr);
        // Both cvars are set for each case, so that none inherits the mask or culling of the one
        // before.
        Set("cm_drawMask", c.mask);
        Set("cm_backFaceCull", c.backFaceCull ? "1" : "0");
        world.calls.clear();
        cube->DrawModel(origin, identity, c.viewer, c.radius);
        EXPECT_EQ(world.calls.size(), c.arrows) << c.material << " " << c.mask << " " << c.radius;
    }
    Set("cm_drawMask", "none");
    Set("cm_backFaceCull", "0");
}

TEST_F(CollisionDebugTest, FilledPolygonsAndNormalsArePlacedWithTheModel) {
    koCollisionModelLocal* cube = Cubes();
    ASSERT_NE(cube, nullptr);
    // Turned a quarter about z and moved: model points go to p * axis + origin.
    const koMat3 axis = koRotation(origin, koVec3(0, 0, 1), 90).ToMat3();
    const koVec3 place(100, 0, 0);
    const koVec3 viewer(500, 500, 500);

    Set("cm_drawFilled", "1");
    cube->DrawModel(place, axis, viewer, 0);
    // Filling replaces the edge arrows: six faces give six calls, and no arrow is among them.
    ASSERT_EQ(world.calls.size(), 6u);
    for (const koRecordedDebug& d : world.calls) {
        EXPECT_EQ(d.op, koRecordedDebug::POLYGON);
        EXPECT_EQ(d.color, koVec4(1, 0, 0, 0.5f));
        EXPECT_FALSE(d.depthTest);
    }
    // The winding runs the polygon's corners backwards.
    const cm_polygon_s* p = cube->polygonTable[0];
    // This refers into world.calls and holds only until the clear further down, so its size is
    // checked before that.
    const std::vector<koVec3>& points = world.calls[0].points;
    bool found = false;
    // The order in which polygons are drawn is not assumed: any recorded winding may be the one
    // that matches polygon 0.
    for (const koRecordedDebug& d : world.calls) {
        // Without this check a shorter winding would be read past its end in the loop below.
        if (d.points.size() != static_cast<size_t>(p->numEdges)) {
            continue;
        }
        bool same = true;
        for (int i = 0; i < p->numEdges; i++) {
            // For four corners, point 0 is compared with corner 3 and point 3 with corner 0. The
            // corner is then turned and moved just as the drawing should place it.
            const koVec3 expected =
                cube->vertices[cube->EdgeStart(p->edges[p->numEdges - 1 - i])].point * axis + place;
            same = same && (d.points[i] - expected).Length() < 1e-3f;
        }
        found = found || same;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(points.size(), 4u);
    Set("cm_drawFilled", "0");

    // Normals: one magenta arrow per polygon, one cyan per edge, 5 times the
    // normal long (an edge normal is longer than 1 at a sharp corner).
    Set("cm_drawNormals", "1");
    world.calls.clear();
    cube->DrawModel(place, axis, viewer, 0);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, colorMagenta), 6);
    EXPECT_EQ(Count(koRecordedDebug::ARROW, colorCyan), 12);
    for (const koRecordedDebug& d : world.calls) {
        if (d.color == colorMagenta) {
            EXPECT_NEAR((d.end - d.start).Length(), 5.0f, 1e-3f);
        } else if (d.color == colorCyan) {
            // From the middle of an edge outwards between its two faces.
            const koVec3 local = (d.end - place) * axis.Transpose();
            // For a rotation the transpose is the inverse, so subtracting the place and
            // multiplying by it brings a drawn point back to model space.
            const koVec3 mid = (d.start - place) * axis.Transpose();
            // Edge 1 can speak for all twelve, because a cube's edges are alike and their normals
            // have one length.
            EXPECT_NEAR((local - mid).Length(), 5.0f * cube->edges[1].normal.Length(), 1e-3f);
            // Ending farther from the cube's centre than it starts means that the arrow points out
            // of the solid.
            EXPECT_GT((local - koVec3(32, 32, 32)).Length(), (mid - koVec3(32, 32, 32)).Length());
        } else {
            // Every edge end is a turned and moved corner of the cube.
            for (const koVec3& v : {d.start, d.end}) {
                const koVec3 local = (v - place) * axis.Transpose();
                for (int i = 0; i < 3; i++) {
                    EXPECT_TRUE(std::fabs(local[i]) < 1e-3f || std::fabs(local[i] - 64) < 1e-3f) << local[i];
                }
            }
        }
    }
    // The normal arrow of the face whose model normal is +x now points along -y.
    int turned = 0;
    // The turn takes (1, 0, 0) to (0, -1, 0), which is (0, -5, 0) at five times the length. The
    // other five normals turn elsewhere, so exactly one arrow fits.
    for (const koRecordedDebug& d : world.calls) {
        if (d.color == colorMagenta && ((d.end - d.start) - koVec3(0, -5, 0)).Length() < 1e-3f) {
            turned++;
        }
    }
    EXPECT_EQ(turned, 1);
    Set("cm_drawNormals", "0");
}

TEST_F(CollisionDebugTest, NothingIsDrawnWithoutARenderWorld) {
    koCollisionModelLocal* cube = Cubes();
    ASSERT_NE(cube, nullptr);
    // The hook stays installed but now returns null, so drawing has to cope with a missing world
    // both in DrawModel and in the huge-move arrow.
    recordingWorld = nullptr;
    cube->DrawModel(origin, identity, koVec3(200, 32, 32), 0);
    koTraceModel box;
    box.SetupBox(koBounds(koVec3(-8, -8, -8), koVec3(8, 8, 8)));
    trace_s t;
    cm.Translation(&t, koVec3(0, 0, 0), koVec3(5000, 0, 0), &box, identity, CONTENTS_SOLID_BIT, cube, origin,
                   identity);
    EXPECT_TRUE(world.calls.empty());
    // The message shows that the move did get as far as the huge-move branch, so the empty call
    // list is not due to an early exit.
    EXPECT_EQ(Printed(), "koCollisionModelManagerLocal::Translation: huge translation\n");
}

TEST_F(CollisionDebugTest, HugeTranslationDrawsARedArrow) {
    koCollisionModelLocal* cube = Cubes();
    ASSERT_NE(cube, nullptr);
    koTraceModel box;
    box.SetupBox(koBounds(koVec3(-8, -8, -8), koVec3(8, 8, 8)));
    trace_s t;
    cm.Translation(&t, koVec3(-200, 0, 0), koVec3(4000, 0, 0), &box, identity, CONTENTS_SOLID_BIT, cube,
                   origin, identity);
    // The cube lies in the path: a traced box would travel 192 of 4200 units, from its front at x
    // = -192 to x = 0, and stop at a fraction of about 0.046. Zero means that the move was
    // refused, not traced. The arrow still spans the whole requested move.
    EXPECT_EQ(t.fraction, 0.0f);
    ASSERT_EQ(world.calls.size(), 1u);
    EXPECT_EQ(world.calls[0].color, colorRed);
    EXPECT_EQ(world.calls[0].start, koVec3(-200, 0, 0));
    EXPECT_EQ(world.calls[0].end, koVec3(4000, 0, 0));
    EXPECT_EQ(world.calls[0].size, 1);
}

// Adds a loaded room and switches the timing harness on with 50 runs instead of 1000, so each test
// starts from settings under which DebugOutput prints.
class CollisionHarnessTest : public CollisionDebugTest {
protected:
    void SetUp() override {
        CollisionDebugTest::SetUp();
        PutFixture("maps/test/room.map");
        PutFixture("maps/test/room.proc");
        mapFile = ParseMap("maps/test/room.map");
        cm.LoadMap(mapFile.get(), false);
        services.common.printed.clear();
        Set("cm_testCollision", "1");
        Set("cm_testReset", "1");
        Set("cm_testTimes", "50");
    }
    void Reset() {
        const char* defaults[][2] = {{"cm_testCollision", "0"},  {"cm_testReset", "0"},
                                     {"cm_testWalk", "1"},       {"cm_testTimes", "1000"},
                                     {"cm_testModel", "0"},      {"cm_testRotation", "1"},
                                     {"cm_testOrigin", "0 0 0"}, {"cm_testRandomMany", "0"}};
        for (const auto& d : defaults) {
            Set(d[0], d[1]);
        }
    }
    void TearDown() override {
        Reset();
        CollisionDebugTest::TearDown();
    }
};

TEST_F(CollisionHarnessTest, RunsPrintTheirLines) {
    cm.DebugOutput(koVec3(128, 128, 32));
    const std::regex form(
        "  50 translations: +[0-9]+ milliseconds, \\(min = [0-9]+, max = [0-9]+, av = [0-9]+\\.[0-9]\\)\n"
        "  50 rotation: +[0-9]+ milliseconds, \\(min = [0-9]+, max = [0-9]+, av = [0-9]+\\.[0-9]\\)\n");
    // The whole output must match, so a further line or a missing rotation line fails the test.
    // Times are left open, but the count is padded to four columns.
    EXPECT_TRUE(std::regex_match(Printed(), form)) << Printed();
    // Walking, the start point follows the position and shows in cm_testOrigin.
    EXPECT_STREQ(cvarSystem->GetCVarString("cm_testOrigin"), "128.00 128.00 32.00");
    // The reset is done once.
    EXPECT_FALSE(cvarSystem->GetCVarBool("cm_testReset"));

    // Without rotations only the translations are timed; the test clock
    // stands still, so every run takes 0 milliseconds.
    Set("cm_testRotation", "0");
    Set("cm_testWalk", "0");
    Set("cm_testOrigin", "64 64 32");
    services.common.printed.clear();
    // With walking off the position passed in is ignored. The cvar keeps its text "64 64 32" as
    // typed, where walking would have written it with two decimals.
    cm.DebugOutput(koVec3(1, 2, 3));
    EXPECT_EQ(Printed(), "  50 translations:    0 milliseconds, (min = 0, max = 0, av = 0.0)\n");
    EXPECT_STREQ(cvarSystem->GetCVarString("cm_testOrigin"), "64 64 32");
}

TEST_F(CollisionHarnessTest, CountLabels) {
    Set("cm_testRotation", "0");
    Set("cm_testRandomMany", "1");
    // Labels are four columns wide. 9999 fills them with digits, 20000 is shortened to thousands,
    // and 7 is padded on the left.
    const struct {
        const char* times;
        const char* label;
    } cases[] = {
        {"9999", "9999 translations:"}, {"20000", " 20K translations:"}, {"7", "   7 translations:"}};
    for (const auto& c : cases) {
        Set("cm_testTimes", c.times);
        services.common.printed.clear();
        cm.DebugOutput(koVec3(128, 128, 32));
        // Searching backwards from position 0 can only match at the very start, so the padding is
        // checked too.
        EXPECT_EQ(Printed().rfind(c.label, 0), 0u) << Printed();
    }
}

TEST_F(CollisionHarnessTest, NothingRunsWithoutItsCvarOrModel) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {{"cm_testCollision", "0"},
                 {"cm_testModel", "5"},
                 {"cm_testModel", "-3"},
                 {"cm_testModel", "100000"},
                 {"cm_testTimes", "0"}};
    // Each case spoils one setting and leaves the rest fit for a run, so the silence can only come
    // from that setting.
    for (const auto& c : cases) {
        Set(c.name, c.value);
        services.common.printed.clear();
        cm.DebugOutput(koVec3(128, 128, 32));
        EXPECT_EQ(Printed(), "") << c.name << " " << c.value;
        // Reset also turns the harness off and restores 1000 runs, so both are set again before
        // the next case.
        Reset();
        Set("cm_testCollision", "1");
        Set("cm_testTimes", "50");
    }
    // The settings are now fit for a run again, so the silence that follows comes from having no
    // models.
    cm.FreeMap(nullptr);
    cm.DebugOutput(koVec3(128, 128, 32));
    EXPECT_EQ(Printed(), "");
}

}  // namespace
