// The counting and whole-screen debug tools on a real GL under the private X
// server: light and shadow counts painted by stencil value, the overdraw
// they print, and the screen recoloured by intensity.
#include <memory>
#include <string>
#include <vector>

#include "renderer/GLTestContext.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

extern koCVar r_showLightCount;
extern koCVar r_showShadowCount;
extern koCVar r_showIntensity;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb Pixel(int x, int y) {
    const std::vector<byte> p = ReadWindowRGBA(x, y, 1, 1);
    return {p[0], p[1], p[2]};
}

const Rgb white = {255, 255, 255};
const Rgb black = {0, 0, 0};
const Rgb red = {255, 0, 0};
const Rgb green = {0, 255, 0};
const Rgb blue = {0, 0, 255};

class DebugToolsGLTest : public koGLPassesTest {
protected:
    // One surface in the vertex cache: a quad, or a closed box of shadow vertices.
    struct surface_t {
        koDrawVert verts[4] = {};
        std::vector<int> indexes;
        std::vector<shadowCache_s> shadowVerts;
        srfTriangles_s tri = {};
        drawSurf_s surf = {};
    };

    void SetUp() override {
        koGLPassesTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // z shrunk a hundredfold besides, so the stencil colouring's polygon
        // at z = -10 lies inside the depth range
        view.projectionMatrix[10] = -0.01f;
    }
    void TearDown() override {
        surfaces.clear();
        koGLPassesTest::TearDown();
    }

    drawSurf_s* Finish(std::unique_ptr<surface_t> s) {
        s->tri.indexes = s->indexes.data();
        s->tri.numIndexes = static_cast<int>(s->indexes.size());
        s->surf.geo = &s->tri;
        s->surf.space = &view.worldSpace;
        s->surf.scissorRect = view.scissor;
        surfaces.push_back(std::move(s));
        return &surfaces.back()->surf;
    }

    // A quad over x1..x2, y1..y2 of the window at depth z, facing the eye.
    drawSurf_s* Quad(float x1, float y1, float x2, float y2, float z = 0.0f) {
        auto s = std::make_unique<surface_t>();
        const float corners[4][2] = {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
        for (int i = 0; i < 4; i++) {
            s->verts[i].position.Set(corners[i][0], corners[i][1], z);
        }
        s->indexes = {0, 1, 2, 0, 2, 3};
        s->tri.numVerts = 4;
        s->tri.verts = s->verts;
        vertexCache.Alloc(s->verts, sizeof(s->verts), &s->tri.vertexBlock);
        EXPECT_NE(s->tri.vertexBlock, nullptr);
        return Finish(std::move(s));
    }

    // A closed box of shadow vertices whose index counts make it a volume
    // that always draws its caps.
    drawSurf_s* TurboVolume(const koVec3& mins, const koVec3& maxs) {
        auto s = std::make_unique<surface_t>();
        for (int i = 0; i < 8; i++) {
            s->shadowVerts.push_back(
                {koVec4(i & 1 ? maxs.x : mins.x, i & 2 ? maxs.y : mins.y, i & 4 ? maxs.z : mins.z, 1.0f)});
        }
        // two triangles per face; both sides are counted, so winding is free
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                 {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
        for (const auto& f : faces) {
            s->indexes.insert(s->indexes.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
        }
        s->tri.numVerts = 8;
        s->tri.indexCountNoCaps = s->tri.indexCountNoFrontCaps = 36;
        vertexCache.Alloc(s->shadowVerts.data(),
                          static_cast<int>(s->shadowVerts.size() * sizeof(shadowCache_s)),
                          &s->tri.shadowBlock);
        EXPECT_NE(s->tri.shadowBlock, nullptr);
        return Finish(std::move(s));
    }

    // Lights each lighting one chain of surfaces.
    void SetLights(int count) {
        lights.assign(count, viewLight_s{});
        for (int i = 0; i + 1 < count; i++) {
            lights[i].next = &lights[i + 1];
        }
        view.viewLights = count ? lights.data() : nullptr;
    }

    void Run() {
        koDriverBlitScope compile;
        DrawDepthWall();
        RB_RenderDebugTools(nullptr, 0);
        glFinish();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    std::string Printed() const { return services.common.printed; }

    std::vector<viewLight_s> lights;
    std::vector<std::unique_ptr<surface_t>> surfaces;
};

TEST_F(DebugToolsGLTest, LightCountPaintsEachPixelByTheLightsOnIt) {
    ASSERT_EQ(glConfig.stencilBits, 8);
    // two lights over the whole wall, five more over its left half, and one
    // whose surface lies behind the wall
    SetLights(8);
    for (int i = 0; i < 2; i++) {
        lights[i].globalInteractions = Quad(-1, -1, 1, 1);
    }
    for (int i = 2; i < 7; i++) {
        lights[i].localInteractions = Quad(-1, -1, 0, 1);
    }
    lights[7].localInteractions = Quad(-1, -1, 1, 1, -0.5f);

    const struct {
        int mode;
        Rgb left, right;
    } cases[] = {
        {1, white, green},  // 7 is past the colours and keeps the clear; 2 is green
        {2, white, blue},   // 2 also counts the hidden surface: 8 and 3
    };
    for (const auto& c : cases) {
        r_showLightCount.SetInteger(c.mode);
        Run();
        EXPECT_EQ(Pixel(10, 32), c.left) << c.mode;
        EXPECT_EQ(Pixel(50, 32), c.right) << c.mode;
        EXPECT_EQ(Pixel(50, 2), c.right) << c.mode;
    }
    EXPECT_EQ(Printed().find("overdraw"), std::string::npos);
}

TEST_F(DebugToolsGLTest, LightCountThreePrintsTheMeanStencilValueOfTheWindow) {
    // one light over the left half (2048 pixels), another over the columns
    // 16-47 of the rows 0-47 (1536 pixels): 3584 / 4096 = 0.875
    SetLights(2);
    lights[0].localInteractions = Quad(-1, -1, 0, 1);
    lights[1].globalInteractions = Quad(-0.5f, -1, 0.5f, 0.5f);
    r_showLightCount.SetInteger(3);
    Run();
    EXPECT_EQ(Printed(), "overdraw:   0.9\n");
    EXPECT_EQ(Pixel(8, 56), red);
    EXPECT_EQ(Pixel(24, 8), green);
    EXPECT_EQ(Pixel(40, 8), red);
    EXPECT_EQ(Pixel(56, 8), black);
    EXPECT_EQ(Pixel(40, 56), black);
}

TEST_F(DebugToolsGLTest, ShadowCountOfStaticShadowsLeavesAViewOfTurboShadowsBlack) {
    ASSERT_EQ(glConfig.stencilBits, 8);
    // the view's scissor is columns 16-47 and rows 16-55; the box inside it
    // covers the columns and rows 16-31
    view.scissor = {16, 16, 47, 55, 0, 1};
    SetLights(1);
    lights[0].globalShadows = TurboVolume(koVec3(-0.5f, -0.5f, -0.25f), koVec3(0, 0, 0.25f));

    const struct {
        int mode;
        Rgb box, scissored;
        const char* printed;
    } cases[] = {
        {4, black, black, "static shadows overdraw:   4.8\n"},  // nothing drawn: 0 inside the scissor
        {3, green, black, "turboShadows overdraw:   4.9\n"},    // front and back faces: 2 on the box
    };
    for (const auto& c : cases) {
        services.common.Clear();
        r_showShadowCount.SetInteger(c.mode);
        {
            koDriverBlitScope compile;
            DrawDepthWall();
            // 7 everywhere first, so the window outside the scissor keeps the white clear
            glDisable(GL_SCISSOR_TEST);
            glClearStencil(7);
            glClear(GL_STENCIL_BUFFER_BIT);
            glEnable(GL_SCISSOR_TEST);
            RB_RenderDebugTools(nullptr, 0);
            glFinish();
        }
        EXPECT_EQ(Pixel(20, 20), c.box) << c.mode;
        EXPECT_EQ(Pixel(40, 40), c.scissored) << c.mode;
        EXPECT_EQ(Pixel(17, 54), c.scissored) << c.mode;
        for (const auto& p : {std::make_pair(5, 5), std::make_pair(60, 30), std::make_pair(30, 60)}) {
            EXPECT_EQ(Pixel(p.first, p.second), white) << c.mode << " " << p.first << ", " << p.second;
        }
        // 7 on the 2816 pixels outside the scissor, plus the box's 256 x 2
        EXPECT_EQ(Printed(), c.printed);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(DebugToolsGLTest, IntensityRecoloursTheWholeWindow) {
    r_showIntensity.SetBool(true);
    koDriverBlitScope compile;
    DrawDepthWall();
    // grey 64 on the left half, 200 on the right
    glScissor(0, 0, 32, 64);
    glClearColor(0.25f, 0.25f, 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(32, 0, 32, 64);
    glClearColor(200 / 255.0f, 0, 100 / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, 0, 64, 64);
    RB_RenderDebugTools(nullptr, 0);
    glFinish();
    EXPECT_EQ(Pixel(1, 1), (Rgb{128, 128, 0}));
    EXPECT_EQ(Pixel(30, 62), (Rgb{128, 128, 0}));
    EXPECT_EQ(Pixel(33, 1), (Rgb{0, 110, 144}));
    EXPECT_EQ(Pixel(62, 62), (Rgb{0, 110, 144}));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
