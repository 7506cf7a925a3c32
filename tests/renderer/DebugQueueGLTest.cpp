// The debug queues drawn on a real GL under the private X server: lines and
// text show in a readback, and the depth-test setting decides whether a line
// queued without depth test shows through a nearer surface.
#include <vector>

#include "renderer/GLTestContext.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/backend/DebugTools.h"

namespace {

struct Frame {
    std::vector<byte> rgba;
    static Frame Read() {
        Frame f;
        f.rgba = ReadWindowRGBA(0, 0, 64, 64);
        return f;
    }
    // Brightest value of one channel over the columns 8..55 of the rows y0..y1.
    int Max(int channel, int y0, int y1) const { return MaxWindowChannel(rgba, channel, 8, 55, y0, y1); }
};

class DebugQueueGLTest : public koGLViewTest {
protected:
    // The software driver compiles programs for these draws whose memory
    // only its generated code reaches.
    koDriverBlitScope blit;
    void SetUp() override {
        koGLViewTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        Clear();
    }
    void TearDown() override {
        Clear();
        r_debugLineDepthTest.SetBool(false);
        koGLViewTest::TearDown();
    }
    static void Clear() {
        RB_ClearDebugLines(0);
        RB_ClearDebugText(0);
        RB_ClearDebugPolygons(0);
    }
};

TEST_F(DebugQueueGLTest, QueuedLinesShowAndTheDepthSettingHidesThemBehindAWall) {
    // y 0.5 is row 48, y 0 row 32, y -0.5 row 16
    RB_AddDebugLine(koVec4(1, 0, 0, 1), koVec3(-1, 0.5f, -0.5f), koVec3(1, 0.5f, -0.5f), 0, false);
    RB_AddDebugLine(koVec4(0, 1, 0, 1), koVec3(-1, 0, -0.5f), koVec3(1, 0, -0.5f), 0, true);
    RB_AddDebugLine(koVec4(0, 0, 1, 1), koVec3(-1, -0.5f, 0.5f), koVec3(1, -0.5f, 0.5f), 0, true);
    const struct {
        bool depthTestAll;
        bool redShows;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        r_debugLineDepthTest.SetBool(c.depthTestAll);
        DrawDepthWall();
        RB_ShowDebugLines();
        glFinish();
        const Frame f = Frame::Read();
        EXPECT_EQ(f.Max(0, 46, 50) > 200, c.redShows) << c.depthTestAll;  // behind the wall, no depth test
        EXPECT_EQ(f.Max(1, 30, 34), 0) << c.depthTestAll;                 // behind the wall, depth-tested
        EXPECT_GT(f.Max(2, 14, 18), 200) << c.depthTestAll;               // in front of the wall
        EXPECT_EQ(f.Max(0, 0, 40), 0) << c.depthTestAll;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(DebugQueueGLTest, QueuedTextAndPolygonsShow) {
    // "I" is one vertical stroke at capital height: 21 units, 0.02 each, from y -0.2
    koMat3 axis;
    axis[0] = koVec3(0, 0, -1);
    axis[1] = koVec3(-1, 0, 0);  // left on screen
    axis[2] = koVec3(0, 1, 0);   // up on screen
    RB_AddDebugText("I", koVec3(-0.08f, -0.2f, 0.5f), 0.02f, koVec4(0, 1, 0, 1), axis, 0, 0, true);
    const koVec3 quad[4] = {koVec3(-1, -1, 0.5f), koVec3(-1, -0.6f, 0.5f), koVec3(1, -0.6f, 0.5f),
                            koVec3(1, -1, 0.5f)};
    RB_AddDebugPolygon(koVec4(1, 0, 0, 1), koWinding(quad, 4), 0, true);
    DrawDepthWall();
    RB_ShowDebugText();
    RB_ShowDebugPolygons();
    glFinish();
    const Frame f = Frame::Read();
    EXPECT_GT(f.Max(1, 28, 36), 200);  // the stroke crosses the middle rows
    EXPECT_EQ(f.Max(1, 40, 63), 0);    // and ends below y 0.22 (row 39)
    EXPECT_GT(f.Max(0, 2, 10), 200);   // the filled polygon over the bottom rows
    EXPECT_EQ(f.Max(0, 16, 63), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
