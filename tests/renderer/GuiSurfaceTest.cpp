// GUIs drawn onto surfaces: the texture frame of a surface, where a GUI's
// screen lands on it, how deep GUIs on surfaces inside GUIs go, and the
// commands that reload and list GUIs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneFixture.h"
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "support/SessionStandIns.h"

extern koCVar r_skipGuiShaders;

namespace {

// Draws a full-screen picture of one material and, when given, a
// quarter-screen one of another, and notes the nesting depth and the time
// of every redraw.
class koPictureGui : public koRecordingUserInterface {
public:
    koPictureGui(const char* name, koCallLog* log, const koMaterial* full, const koMaterial* quarter)
        : koRecordingUserInterface(name, log), full(full), quarter(quarter) {}

    void Redraw(int time) override {
        koRecordingUserInterface::Redraw(time);
        depths.push_back(tr.guiRecursionLevel);
        times.push_back(time);
        tr.DrawStretchPic(0, 0, 640, 480, 0, 0, 1, 1, full);
        if (quarter) {
            tr.DrawStretchPic(0, 0, 320, 240, 0, 0, 1, 1, quarter);
        }
    }

    const koMaterial* full;
    const koMaterial* quarter;
    std::vector<int> depths;
    std::vector<int> times;
};

class GuiSurfaceTest : public koSceneTest {
protected:
    void SetUp() override {
        savedUI = uiManager;
        uiManager = &ui;
        // "gui/nest" shows the GUI that draws it: GUIs inside GUIs as deep
        // as the renderer lets them go.
        fs.Put(
            "materials/guisurf.mtr",
            "gui/plain\n{\n\ttwoSided\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}\n}\n"
            "gui/nest\n{\n\ttwoSided\n\tguiSurf\tguis/nest.gui\n\t{\n\t\tblend\tblend\n\t\tmap\t_white\n\t}"
            "\n}\n");
        plain = new koPictureGui("guis/plain.gui", &log, nullptr, nullptr);
        ui.guis["guis/plain.gui"].reset(plain);
        nest = new koPictureGui("guis/nest.gui", &log, nullptr, nullptr);
        ui.guis["guis/nest.gui"].reset(nest);
        koSceneTest::SetUp();
        plain->full = Material("gui/plain");
        nest->full = Material("gui/nest");
        nest->quarter = Material("gui/plain");
        ASSERT_EQ(nest->full->GlobalGui(), nest);
        View();
    }

    void TearDown() override {
        r_skipGuiShaders.SetInteger(0);
        for (srfTriangles_s* tri : sources) {
            R_FreeStaticTriSurf(tri);
        }
        koSceneTest::TearDown();
        uiManager = savedUI;
    }

    // A 64-unit square at x = 100 facing the view, s running 0..1 along +y
    // and t 0..1 along -z, both shifted by the offset; corner 0 is (s, t) =
    // (offset, offset).
    srfTriangles_s* Square(float offset = 0.0f) {
        srfTriangles_s* tri = Tris({koVec3(100, -32, 32), koVec3(100, 32, 32), koVec3(100, -32, -32),
                                    koVec3(100, 32, -32), koVec3(100, -32, -32), koVec3(100, 32, 32)});
        const float st[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 1}, {1, 0}};
        for (int i = 0; i < 6; i++) {
            tri->verts[i].texCoord.Set(st[i][0] + offset, st[i][1] + offset);
        }
        sources.push_back(tri);
        return tri;
    }

    // A draw surface of the geometry in a space moved by the offset.
    drawSurf_s* Surface(const srfTriangles_s* tri, const koVec3& move = vec3_origin, bool depthHack = false) {
        viewEntity_s* space = static_cast<viewEntity_s*>(R_ClearedFrameAlloc(sizeof(viewEntity_s)));
        koMat3 axis;
        axis.Identity();
        R_AxisToModelMatrix(axis, move, space->modelMatrix);
        space->weaponDepthHack = depthHack;
        drawSurf_s* surf = static_cast<drawSurf_s*>(R_ClearedFrameAlloc(sizeof(drawSurf_s)));
        surf->geo = tri;
        surf->space = space;
        return surf;
    }

    koCallLog log;
    koRecordingUIManager ui{&log};
    koUserInterfaceManager* savedUI = nullptr;
    koPictureGui* plain = nullptr;
    koPictureGui* nest = nullptr;
    std::vector<srfTriangles_s*> sources;
};

void ExpectNear(const koVec3& got, const koVec3& want, const char* what, float eps = 1e-3f) {
    EXPECT_LT((got - want).Length(), eps) << what << ": got " << got.x << " " << got.y << " " << got.z;
}

TEST_F(GuiSurfaceTest, TextureAxesOfASurface) {
    // The origin is the point of the whole texture coordinates nearest the
    // middle of the s and t ranges, wherever that lies from (0, 0).
    const struct {
        const char* name;
        koVec3 corners[4];
        float st[4][2];
        koVec3 origin, axis0, axis1, normal;
    } cases[] = {
        {"64-unit square, s and t 0..1",
         {koVec3(100, -32, 32), koVec3(100, 32, 32), koVec3(100, -32, -32), koVec3(100, 32, -32)},
         {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
         koVec3(100, -32, 32),
         koVec3(0, 64, 0),
         koVec3(0, 0, -64),
         koVec3(1, 0, 0)},
        {"the same square, s and t 2..3",
         {koVec3(100, -32, 32), koVec3(100, 32, 32), koVec3(100, -32, -32), koVec3(100, 32, -32)},
         {{2, 2}, {3, 2}, {2, 3}, {3, 3}},
         koVec3(100, -32, 32),
         koVec3(0, 64, 0),
         koVec3(0, 0, -64),
         koVec3(1, 0, 0)},
        {"20 x 10 rectangle, s 2.5..3.5, t 5..6",
         {koVec3(0, 0, 3), koVec3(20, 0, 3), koVec3(0, 10, 3), koVec3(20, 10, 3)},
         {{2.5f, 5}, {3.5f, 5}, {2.5f, 6}, {3.5f, 6}},
         koVec3(10, 0, 3),
         koVec3(20, 0, 0),
         koVec3(0, 10, 0),
         koVec3(0, 0, -1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        srfTriangles_s* tri =
            Tris({c.corners[0], c.corners[1], c.corners[2], c.corners[2], c.corners[1], c.corners[3]});
        sources.push_back(tri);
        const int corner[6] = {0, 1, 2, 2, 1, 3};
        for (int i = 0; i < 6; i++) {
            tri->verts[i].texCoord.Set(c.st[corner[i]][0], c.st[corner[i]][1]);
        }
        koVec3 origin, axis[3];
        R_SurfaceToTextureAxis(tri, origin, axis);
        ExpectNear(origin, c.origin, "origin");
        ExpectNear(axis[0], c.axis0, "axis 0");
        ExpectNear(axis[1], c.axis1, "axis 1");
        ExpectNear(axis[2], c.normal, "normal", 1e-5f);
    }

    srfTriangles_s* tri = Square();
    koVec3 origin, axis[3];
    // A first triangle without texture area gives zero axes and keeps the
    // origin, even when the rest of the surface has area.
    for (int i = 0; i < 3; i++) {
        tri->verts[i].texCoord.Set(1, 1);
    }
    origin.Set(7, 8, 9);
    R_SurfaceToTextureAxis(tri, origin, axis);
    EXPECT_EQ(origin, koVec3(7, 8, 9));
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(axis[k], vec3_origin);
    }

    // An index past the vertexes or too few indexes give a zero frame.
    tri->indexes[1] = 40;
    R_SurfaceToTextureAxis(tri, origin, axis);
    EXPECT_EQ(origin, vec3_origin);
    EXPECT_EQ(axis[0], vec3_origin);
    tri->indexes[1] = 1;
    tri->numIndexes = 2;
    origin.Set(7, 8, 9);
    R_SurfaceToTextureAxis(tri, origin, axis);
    EXPECT_EQ(origin, vec3_origin);
    EXPECT_EQ(axis[1], vec3_origin);
}

// The GUI's screen covers the surface's unit of texture space from its
// texture origin, in the surface's space, at the view's time.
TEST_F(GuiSurfaceTest, GuiScreenLandsOnTheSurface) {
    const struct {
        float offset;
        koVec3 move;
        bool depthHack;
    } cases[] = {
        {0.0f, koVec3(0, 0, 0), false}, {2.0f, koVec3(0, 0, 0), true}, {0.0f, koVec3(50, 10, -5), false}};
    int surfaces = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " moved " << c.move.x);
        viewDef_s* view = View();
        view->renderView.time = 1234;
        const int counted = frontEndCounters.guiSurfaces;
        R_RenderGuiSurf(plain, Surface(Square(c.offset), c.move, c.depthHack));
        EXPECT_EQ(frontEndCounters.guiSurfaces, counted + 1);
        EXPECT_EQ(plain->times.back(), 1234);
        EXPECT_EQ(plain->depths.back(), 1);
        EXPECT_EQ(tr.guiRecursionLevel, 0);
        EXPECT_EQ(tr.guiModel->Verts().Num(), 0);  // cleared for the next surface

        ASSERT_EQ(view->numDrawSurfs, 1);
        const drawSurf_s* drawn = view->drawSurfs[0];
        EXPECT_EQ(drawn->material, Material("gui/plain"));
        EXPECT_EQ(drawn->space->weaponDepthHack, c.depthHack);
        const float* m = drawn->space->modelMatrix;
        EXPECT_NEAR(koVec3(m[0], m[1], m[2]).Length(), 0.1f, 1e-6f);  // 64 units over 640 pixels
        EXPECT_NEAR(koVec3(m[4], m[5], m[6]).Length(), 64.0f / 480.0f, 1e-6f);
        EXPECT_EQ(m[15], 1.0f);
        // The screen's corners land on the square's corners.
        koVec3 topLeft, bottomRight;
        R_LocalPointToGlobal(m, koVec3(0, 0, 0), topLeft);
        R_LocalPointToGlobal(m, koVec3(640, 480, 0), bottomRight);
        ExpectNear(topLeft, koVec3(100, -32, 32) + c.move, "screen (0, 0)");
        ExpectNear(bottomRight, koVec3(100, 32, -32) + c.move, "screen (640, 480)");
        surfaces++;
    }
    EXPECT_EQ(plain->redraws, surfaces);
}

// r_skipGuiShaders 1 draws no GUI on any surface; 2 and 3 are the GUIs'
// own business. GUIs on surfaces of a GUI go four deep, and every level
// keeps all its surfaces, those after a nested GUI included.
TEST_F(GuiSurfaceTest, SkippingAndNesting) {
    const struct {
        int skip;
        int redraws;
    } cases[] = {{0, 4}, {1, 0}, {2, 4}, {3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r_skipGuiShaders " << c.skip);
        r_skipGuiShaders.SetInteger(c.skip);
        nest->depths.clear();
        viewDef_s* view = View();
        koGuiModel* model = tr.guiModel;
        const int counted = frontEndCounters.guiSurfaces;
        R_RenderGuiSurf(nest, Surface(Square()));

        EXPECT_EQ(frontEndCounters.guiSurfaces, counted + c.redraws);
        EXPECT_EQ(tr.guiRecursionLevel, 0);
        EXPECT_EQ(tr.guiModel, model);
        if (c.redraws == 0) {
            EXPECT_TRUE(nest->depths.empty());
            EXPECT_EQ(view->numDrawSurfs, 0);
            continue;
        }
        EXPECT_EQ(nest->depths, (std::vector<int>{1, 2, 3, 4}));
        // Each level: the nested picture, then the quarter one.
        ASSERT_EQ(view->numDrawSurfs, 8);
        int quarters = 0;
        for (int i = 0; i < view->numDrawSurfs; i++) {
            quarters += view->drawSurfs[i]->material == Material("gui/plain");
        }
        EXPECT_EQ(quarters, 4);
        // The deepest level sits on the surface as the first does.
        koVec3 corner;
        R_LocalPointToGlobal(view->drawSurfs[3]->space->modelMatrix, koVec3(640, 480, 0), corner);
        ExpectNear(corner, koVec3(100, 32, -32), "deepest screen (640, 480)");
    }
}

TEST_F(GuiSurfaceTest, ReloadAndListCommands) {
    const struct {
        const char* command;
        const char* printed;
        std::vector<bool> reloads;  // the flag of each reload asked for
        int listings;
    } cases[] = {
        {"reloadGuis", "Checking for changed gui files...\n", {false}, 0},
        {"reloadGuis ALL", "Reloading all gui files...\n", {true}, 0},
        {"reloadGuis all", "Reloading all gui files...\n", {true}, 0},
        {"reloadGuis allx", "Checking for changed gui files...\n", {false}, 0},
        {"reloadGuis changed", "Checking for changed gui files...\n", {false}, 0},
        {"listGuis", "", {}, 1},
    };
    for (const auto& c : cases) {
        services.common.printed.clear();
        ui.reloads.clear();
        ui.listings = 0;
        cmdSystem->BufferCommandText(EXEC_NOW, c.command);
        EXPECT_EQ(services.common.printed, c.printed) << c.command;
        EXPECT_EQ(ui.reloads, c.reloads) << c.command;
        EXPECT_EQ(ui.listings, c.listings) << c.command;
    }
}

}  // namespace
