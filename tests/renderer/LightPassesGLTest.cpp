// The per-light passes on a real GL under the private X server: a closed box
// volume counted into the stencil buffer over a surface it cuts through.
#include <cstring>
#include <vector>

#include "library/geometry/DrawVert.h"
#include "renderer/BackEndLocal.h"
#include "renderer/GLTestContext.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/VertexCache.h"
#include "renderer/tr_local.h"
#include "renderer/tr_trisurf.h"

namespace {

class LightPassesGLTest : public koGLImageTest {
protected:
    void SetUp() override {
        koGLImageTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        GLint stencil = 0;
        glGetIntegerv(GL_STENCIL_BITS, &stencil);
        glConfig.stencilBits = stencil;
        glConfig.maxTextureImageUnits = glConfig.maxTextureUnits;
        tr.stencilIncr = GL_INCR_WRAP;
        tr.stencilDecr = GL_DECR_WRAP;
        tr.vertexProgramsInBackEnd = false;
        vertexCache.Shutdown();

        // eye space is world space; the projection only turns z round, as a
        // perspective one does, so the eye looks down -z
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
        backEnd.viewDef = &view;
        backEnd.overbright = 1.0f;
        backEnd.light = &light;
    }
    void TearDown() override {
        vertexCache.Shutdown();
        backEnd = {};
        koGLImageTest::TearDown();
    }

    // The eight corners of a box and its twelve triangles, each facing out
    // of the box with the renderer's front-face winding.
    void Box(const koVec3& mins, const koVec3& maxs, std::vector<koVec3>& corners,
             std::vector<int>& indexes) {
        corners.clear();
        indexes.clear();
        for (int i = 0; i < 8; i++) {
            corners.emplace_back(i & 1 ? maxs.x : mins.x, i & 2 ? maxs.y : mins.y, i & 4 ? maxs.z : mins.z);
        }
        for (int axis = 0; axis < 3; axis++) {
            const int u = 1 << ((axis + 1) % 3);
            const int v = 1 << ((axis + 2) % 3);
            for (int side = 0; side < 2; side++) {
                const int base = side ? 1 << axis : 0;
                const int quad[4] = {base, base | u, base | u | v, base | v};
                koVec3 outward(0, 0, 0);
                outward[axis] = side ? 1.0f : -1.0f;
                for (int t = 0; t < 2; t++) {
                    int a = quad[0], b = quad[1 + t], c = quad[2 + t];
                    const koVec3 n = (corners[c] - corners[a]).Cross(corners[b] - corners[a]);
                    if (n * outward < 0.0f) {
                        std::swap(b, c);
                    }
                    indexes.push_back(a);
                    indexes.push_back(b);
                    indexes.push_back(c);
                }
            }
        }
    }

    // Fills depth with a screen-filling surface at z = 0.
    void DepthFill() {
        RB_SetDefaultGLState();
        RB_BeginDrawingView();
        GL_State(0);
        gld.Enable(GL_STENCIL_TEST);
        gld.StencilFunc(GL_ALWAYS, 1, 255);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, 0);  // clockwise on screen: the front face
        glVertex3f(-1, 1, 0);
        glVertex3f(1, 1, 0);
        glVertex3f(1, -1, 0);
        glEnd();
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }

    static int Stencil(int x, int y) {
        byte value = 0;
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
        return value;
    }

    viewDef_s view = viewDef_s();
    viewLight_s light = {};
};

TEST_F(LightPassesGLTest, AClosedVolumeRaisesTheStencilExactlyWhereItShadows) {
    ASSERT_EQ(glConfig.stencilBits, 8);
    // a box over the left half of the screen, cut by the surface at z = 0
    std::vector<koVec3> corners;
    std::vector<int> indexes;
    Box(koVec3(-0.75f, -0.5f, -0.5f), koVec3(-0.25f, 0.5f, 0.5f), corners, indexes);
    std::vector<shadowCache_s> shadowVerts;
    for (const koVec3& c : corners) {
        shadowVerts.push_back({koVec4(c.x, c.y, c.z, 1.0f)});
    }
    // two empty triangles after the box stand for caps a depth-pass draw leaves out
    indexes.insert(indexes.end(), 6, 0);
    srfTriangles_s volume = {};
    volume.numVerts = 8;
    volume.numIndexes = 42;
    volume.indexCountNoCaps = volume.indexCountNoFrontCaps = 36;
    volume.indexes = indexes.data();
    vertexCache.Alloc(shadowVerts.data(), static_cast<int>(shadowVerts.size() * sizeof(shadowCache_s)),
                      &volume.shadowBlock);
    ASSERT_NE(volume.shadowBlock, nullptr);

    struct Case {
        bool viewInside;  // drawn closed with the preloading draws, else by depth-pass alone
        int inside;
    };
    for (const Case& c : {Case{true, 129}, Case{false, 129}}) {
        drawSurf_s surf = {};
        surf.geo = &volume;
        surf.space = &view.worldSpace;
        surf.scissorRect = view.scissor;
        surf.flags = c.viewInside ? DSF_VIEW_INSIDE_SHADOW : 0;
        DepthFill();
        RB_StencilShadowPass(&surf);
        glFinish();
        // the box covers x 8..23 and y 16..47 of the 64 x 64 window
        EXPECT_EQ(Stencil(16, 32), c.inside) << c.viewInside;
        EXPECT_EQ(Stencil(10, 20), c.inside) << c.viewInside;
        for (const int x : {4, 28, 48}) {
            EXPECT_EQ(Stencil(x, 32), 128) << x;
        }
        EXPECT_EQ(Stencil(16, 56), 128);
        EXPECT_EQ(Stencil(16, 8), 128);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

}  // namespace
