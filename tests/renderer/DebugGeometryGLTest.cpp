// The wireframe debug tool on a real GL under the private X server: which
// triangles behind a wall show through it in each mode.
#include <algorithm>
#include <vector>

#include "renderer/BackEndLocal.h"
#include "renderer/GLTestContext.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"

extern koCVar r_showTris;

namespace {

// Eye space is world space; the projection only turns z round, so the eye
// looks down -z over the 64 x 64 window and z = -0.5 lies behind z = 0.
void SetUpView(viewDef_s& view) {
    view = viewDef_s();
    for (int i = 0; i < 16; i += 5) {
        view.projectionMatrix[i] = 1.0f;
        view.worldSpace.modelMatrix[i] = 1.0f;
        view.worldSpace.modelViewMatrix[i] = 1.0f;
    }
    view.projectionMatrix[10] = -1.0f;
    view.viewport = {0, 0, 63, 63, 0, 1};
    view.scissor = view.viewport;
    view.viewEntitys = &view.worldSpace;
}

// Clears to black and fills depth with a screen-filling wall at z = 0.
void DrawWall() {
    RB_SetDefaultGLState();
    RB_BeginDrawingView();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GL_State(0);
    GL_Cull(CULL_TWO_SIDED);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glColor4f(0, 0, 0, 1);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, 0);
    glVertex3f(-1, 1, 0);
    glVertex3f(1, 1, 0);
    glVertex3f(1, -1, 0);
    glEnd();
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Brightest red over the columns x0..x1 of all rows.
int MaxRed(const std::vector<byte>& rgba, int x0, int x1) {
    int best = 0;
    for (int y = 0; y < 64; y++) {
        for (int x = x0; x <= x1; x++) {
            best = std::max<int>(best, rgba[(y * 64 + x) * 4]);
        }
    }
    return best;
}

class DebugGeometryGLTest : public koGLImageTest {
protected:
    koDriverBlitScope blit;
    void SetUp() override {
        koGLImageTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        SetUpView(view);
        backEnd.viewDef = &view;
    }
    void TearDown() override {
        r_showTris.SetInteger(0);
        backEnd = {};
        koGLImageTest::TearDown();
    }
    viewDef_s view = viewDef_s();
};

TEST_F(DebugGeometryGLTest, WireframeModesDecideWhatShowsThroughAWall) {
    // Behind the wall: on the left a triangle wound clockwise on screen (front
    // facing as the world is wound), on the right one wound the other way.
    // In front of the wall, across the middle rows, a control triangle.
    koDrawVert verts[9];
    memset(verts, 0, sizeof(verts));
    const float points[9][3] = {{-0.9f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.1f, -0.5f, -0.5f},
                                {0.1f, -0.5f, -0.5f},  {0.9f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                                {-0.1f, 0.9f, 0.5f},   {0.1f, 0.9f, 0.5f},   {0.0f, 0.7f, 0.5f}};
    for (int i = 0; i < 9; i++) {
        verts[i].position.Set(points[i][0], points[i][1], points[i][2]);
    }
    int indexes[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    srfTriangles_s tri = {};
    tri.numVerts = 9;
    tri.verts = verts;
    tri.numIndexes = 9;
    tri.indexes = indexes;
    drawSurf_s surf = {};
    surf.geo = &tri;
    surf.space = &view.worldSpace;
    surf.scissorRect = view.scissor;
    drawSurf_s* surfs[1] = {&surf};

    const struct {
        int mode;
        bool frontShows;
        bool backShows;
    } cases[] = {{1, false, false}, {2, true, false}, {3, true, true}};
    for (const auto& c : cases) {
        DrawWall();
        r_showTris.SetInteger(c.mode);
        RB_ShowTris(surfs, 1);
        glFinish();
        std::vector<byte> rgba(64 * 64 * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        // columns 3..28 hold the left triangle, 35..60 the right one; the
        // control triangle lies in columns 28..35 of the top rows
        EXPECT_EQ(MaxRed(rgba, 4, 26) > 200, c.frontShows) << c.mode;
        EXPECT_EQ(MaxRed(rgba, 37, 59) > 200, c.backShows) << c.mode;
        int control = 0;
        for (int y = 52; y < 62; y++) {
            for (int x = 28; x < 36; x++) {
                control = std::max<int>(control, rgba[(y * 64 + x) * 4]);
            }
        }
        EXPECT_GT(control, 200) << c.mode;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // handed back filled, depth-tested and culled as usual
        GLint mode[2] = {};
        glGetIntegerv(GL_POLYGON_MODE, mode);
        EXPECT_EQ(mode[0], GL_FILL) << c.mode;
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << c.mode;
        EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_LINE)) << c.mode;
    }
}

}  // namespace
