// The wireframe debug tool on a real GL under the private X server: which
// triangles behind a wall show through it in each mode.
#include <vector>

#include "renderer/GLTestContext.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_showTris;

namespace {

// The depth wall, leaving culling off so that each wireframe mode has to set its own.
void DrawWall() {
    DrawDepthWall();
    GL_Cull(CULL_TWO_SIDED);
}

class DebugGeometryGLTest : public koGLViewTest {
protected:
    koDriverBlitScope blit;
    void TearDown() override {
        r_showTris.SetInteger(0);
        koGLViewTest::TearDown();
    }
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
        const std::vector<byte> rgba = ReadWindowRGBA(0, 0, 64, 64);
        // columns 3..28 hold the left triangle, 35..60 the right one; the
        // control triangle lies in columns 28..35 of the top rows
        EXPECT_EQ(MaxWindowChannel(rgba, 0, 4, 26, 0, 63) > 200, c.frontShows) << c.mode;
        EXPECT_EQ(MaxWindowChannel(rgba, 0, 37, 59, 0, 63) > 200, c.backShows) << c.mode;
        EXPECT_GT(MaxWindowChannel(rgba, 0, 28, 35, 52, 61), 200) << c.mode;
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
