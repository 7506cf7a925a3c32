// The per-light passes on a real GL under the private X server: a closed box
// volume counted into the stencil buffer over a surface it cuts through, and
// that surface lit by the project's own interaction programs around it.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FrontEndTestSupport.h"
#include "RenderSystemFixture.h"
#include "library/CmdArgs.h"
#include "library/geometry/DrawVert.h"
#include "renderer/GLTestContext.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/VertexCache.h"
#include "renderer/models/tr_trisurf.h"

namespace {

// The depth wall, with the stencil test on as the shadow passes expect it.
void DepthFill() {
    DrawDepthWall();
    gld.Enable(GL_STENCIL_TEST);
    // GL_ALWAYS lets every fragment pass the stencil test, so the value already in the buffer
    // never stops a shadow volume from counting.
    gld.StencilFunc(GL_ALWAYS, 1, 255);
}

// Draws shadow volumes on their own, without interactions. The light is a member, so the pointer
// that SetUp stores in backEnd stays valid for the whole test body.
class LightPassesGLTest : public koGLPassesTest {
protected:
    void SetUp() override {
        koGLPassesTest::SetUp();
        // A fatal failure or skip in the base SetUp returns only from that function, so it has to
        // be tested here before going on.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        // The wrapping operations keep the count right whatever the order of faces: a decrement at
        // 0 goes to 255 and the matching increment brings it back, where the clamping ones would
        // lose a step.
        tr.stencilIncr = GL_INCR_WRAP;
        tr.stencilDecr = GL_DECR_WRAP;
        tr.vertexProgramsInBackEnd = false;
        backEnd.light = &light;
    }

    viewLight_s light = {};
};

TEST_F(LightPassesGLTest, AClosedVolumeRaisesTheStencilExactlyWhereItShadows) {
    // The expected numbers depend on 8 bits: 128 is the middle of the range and means unshadowed,
    // and 129 is one volume entered and not left.
    ASSERT_EQ(glConfig.stencilBits, 8);
    // a box over the left half of the screen, cut by the surface at z = 0
    std::vector<koVec3> corners;
    std::vector<int> indexes;
    BoxTriangles(koVec3(-0.75f, -0.5f, -0.5f), koVec3(-0.25f, 0.5f, 0.5f), corners, indexes);
    std::vector<shadowCache_s> shadowVerts;
    for (const koVec3& c : corners) {
        shadowVerts.push_back({koVec4(c.x, c.y, c.z, 1.0f)});
    }
    // two empty triangles after the box stand for caps a depth-pass draw leaves out
    indexes.insert(indexes.end(), 6, 0);
    srfTriangles_s volume = {};
    // The index pointer is taken after the insert above, which may move the vector's storage. The
    // 42 indexes are 36 for the box and 6 for the empty triangles, and the counts without caps
    // stop at 36.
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
    // Both ways of drawing must agree on 129. The second case therefore has to start from 128
    // again, or it would count on to 130.
    for (const Case& c : {Case{true, 129}, Case{false, 129}}) {
        drawSurf_s surf = {};
        surf.geo = &volume;
        surf.space = &view.worldSpace;
        surf.scissorRect = view.scissor;
        surf.flags = c.viewInside ? DSF_VIEW_INSIDE_SHADOW : 0;
        {
            // the driver compiles its programs for these draws
            koDriverBlitScope compile;
            DepthFill();
            RB_StencilShadowPass(&surf);
            // Waits for the draws to complete while the scope above is still open.
            glFinish();
        }
        // the box covers x 8..23 and y 16..47 of the 64 x 64 window
        EXPECT_EQ(ReadWindowStencil(16, 32), c.inside) << c.viewInside;
        EXPECT_EQ(ReadWindowStencil(10, 20), c.inside) << c.viewInside;
        // One column lies left of the box and two lie right of it; the two checks after the loop
        // sample above and below it.
        for (const int x : {4, 28, 48}) {
            EXPECT_EQ(ReadWindowStencil(x, 32), 128) << x;
        }
        EXPECT_EQ(ReadWindowStencil(16, 56), 128);
        EXPECT_EQ(ReadWindowStencil(16, 8), 128);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// Runs the render system on a real window with the ARB programs loaded, so a light can be drawn
// through shadows and interactions together.
class LitGLTest : public koRenderSystemTest {
protected:
    void SetUp() override {
        // The materials and program texts go into the test file system before the base SetUp, so
        // they are there when the render system starts and when the programs are loaded later.
        fs.Put("materials/lit.mtr",
               "lights/glLamp\n{\n\t{\n\t\tmap\t_white\n\t}\n}\n"
               "surfaces/glLit\n{\n\tdiffusemap\t_white\n}\n");
        for (const char* name : {"interaction.vfp", "shadow.vp"}) {
            std::ifstream in(std::string(TW_SOURCE_DIR) + "/base/glprogs/" + name, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            fs.Put(std::string("glprogs/") + name, text.str());
        }
        koRenderSystemTest::SetUp();
        glConfig.isInitialized = false;
        OpenTestWindow(services, opened);
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &glConfig.maxTextureImageUnits);
        UseWindowStencilBits();
        // glGetString can return null, so the pointer is tested before each search.
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        glConfig.vertexProgramAvailable = extensions && strstr(extensions, "GL_ARB_vertex_program");
        glConfig.fragmentProgramAvailable = extensions && strstr(extensions, "GL_ARB_fragment_program");
        glConfig.cubeMapAvailable = true;
        // A skip here still runs TearDown, which closes the window because opened is already set.
        if (!glConfig.vertexProgramAvailable || !glConfig.fragmentProgramAvailable) {
            GTEST_SKIP() << "the driver offers no ARB programs";
        }
        backEnd = {};
        GL_ClearTextureBindings();
        R_StartImageGL();
        glConfig.isInitialized = true;
        R_ReloadARBPrograms_f(koCmdArgs());
        vertexCache.Shutdown();
        tr.stencilIncr = GL_INCR_WRAP;
        tr.stencilDecr = GL_DECR_WRAP;
        tr.vertexProgramsInBackEnd = true;
        services.common.Clear();
    }
    // The order matters. The GL error check needs a live context, so it runs only if a window was
    // opened and before that window closes. The dispatch table is reset last, which keeps later
    // code from calling into a context that is gone.
    void TearDown() override {
        vertexCache.Shutdown();
        backEnd = {};
        if (opened) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        // the images go while their context is still there
        koRenderSystemTest::TearDown();
        if (opened) {
            GLimp_Shutdown();
        }
        gld = GL_NullDispatch();
    }
    bool opened = false;
};

TEST_F(LitGLTest, TheLitColourAppearsOutsideTheShadowOnly) {
    viewDef_s view;
    SetUpEyeView(view);
    // Points at a local of this test; TearDown clears backEnd, so the pointer does not outlive it
    // for long.
    backEnd.view = &view;
    backEnd.lightScale = 1.0f;
    backEnd.overbright = 1.0f;
    // Light is added only where a fragment's depth equals what the depth fill wrote, so the quad
    // below must cover the same plane at z = 0.
    backEnd.depthTestBits = STATE_DEPTH_EQUAL;

    // the lit surface: the depth fill's quad, facing the eye, with its tangent frame
    koDrawVert quad[4] = {};
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    for (int i = 0; i < 4; i++) {
        quad[i].position.Set(corners[i][0], corners[i][1], 0);
        // Maps corner positions from -1..1 to texture coordinates 0..1.
        quad[i].texCoord.Set(corners[i][0] * 0.5f + 0.5f, corners[i][1] * 0.5f + 0.5f);
        quad[i].normal.Set(0, 0, 1);
        quad[i].tangents[0].Set(1, 0, 0);
        quad[i].tangents[1].Set(0, 1, 0);
        for (int c = 0; c < 4; c++) {
            quad[i].color[c] = 255;
        }
    }
    int quadIndexes[6] = {0, 1, 2, 0, 2, 3};
    srfTriangles_s quadTri = {};
    quadTri.numVerts = 4;
    quadTri.numIndexes = 6;
    quadTri.verts = quad;
    quadTri.indexes = quadIndexes;
    vertexCache.Alloc(quad, sizeof(quad), &quadTri.vertexBlock);

    std::vector<koVec3> boxCorners;
    std::vector<int> boxIndexes;
    BoxTriangles(koVec3(-0.75f, -0.5f, -0.5f), koVec3(-0.25f, 0.5f, 0.5f), boxCorners, boxIndexes);
    std::vector<shadowCache_s> shadowVerts;
    for (const koVec3& c : boxCorners) {
        shadowVerts.push_back({koVec4(c.x, c.y, c.z, 1.0f)});
    }
    srfTriangles_s volume = {};
    volume.numVerts = 8;
    // This volume has no padding triangles, so all three counts are the 36 indexes of the box.
    volume.numIndexes = volume.indexCountNoCaps = volume.indexCountNoFrontCaps = 36;
    volume.indexes = boxIndexes.data();
    vertexCache.Alloc(shadowVerts.data(), static_cast<int>(shadowVerts.size() * sizeof(shadowCache_s)),
                      &volume.shadowBlock);

    const koMaterial* lamp = Material("lights/glLamp");
    const koMaterial* lit = Material("surfaces/glLit");
    ASSERT_TRUE(lamp && lit);
    float parms[13] = {1, 1, 1, 1};
    materialViewParms_t viewParms = {};
    // The surface and the light keep only pointers into these vectors, so they must stay alive and
    // unresized until the draws are done.
    std::vector<float> lampRegs(lamp->GetNumRegisters()), litRegs(lit->GetNumRegisters());
    lamp->EvaluateRegisters(lampRegs.data(), parms, &viewParms, nullptr);
    lit->EvaluateRegisters(litRegs.data(), parms, &viewParms, nullptr);

    drawSurf_s surface = {};
    surface.geo = &quadTri;
    surface.space = &view.worldSpace;
    surface.material = lit;
    surface.shaderRegisters = litRegs.data();
    surface.scissorRect = view.scissor;
    drawSurf_s shadow = {};
    shadow.geo = &volume;
    shadow.space = &view.worldSpace;
    shadow.scissorRect = view.scissor;
    shadow.flags = DSF_VIEW_INSIDE_SHADOW;

    // a light just in front of the surface; falloff and projection read a white texel
    viewLight_s light = {};
    light.lightOrigin.Set(0, 0, 1);
    light.lightMaterial = lamp;
    light.shaderRegisters = lampRegs.data();
    light.falloffImage = globalImages->whiteImage;
    light.scissorRect = view.scissor;
    // The zero normals make these planes constant: S and T are 0.5 / 1 and falloff is 0.5 at every
    // point. Position then changes the result only through the angle of the light and the shadow.
    light.projectPlanes[0].Set(0, 0, 0, 0.5f);
    light.projectPlanes[1].Set(0, 0, 0, 0.5f);
    light.projectPlanes[2].Set(0, 0, 0, 1);
    light.projectPlanes[3].Set(0, 0, 0, 0.5f);
    light.globalShadows = &shadow;
    light.globalInteractions = &surface;
    view.viewLights = &light;

    {
        // the driver compiles its programs for these draws
        koDriverBlitScope compile;
        DepthFill();
        RB_ARB2_DrawInteractions();
        glFinish();
    }

    auto red = [](int x, int y) { return static_cast<int>(ReadWindowRGBA(x, y, 1, 1)[0]); };
    // the box covers x 8..23 and y 16..47 of the window
    EXPECT_EQ(ReadWindowStencil(16, 32), 129);
    EXPECT_EQ(ReadWindowStencil(48, 32), 128);
    // Shadowed pixels must be exactly 0, since this light is the only thing that adds colour.
    EXPECT_EQ(red(16, 32), 0);
    EXPECT_EQ(red(10, 20), 0);
    EXPECT_GT(red(32, 32), 100);
    EXPECT_GT(red(48, 32), 100);
    // The bound is lower because the light arrives at a slant. This pixel is near (-0.48, 0.77),
    // so with the light 1 unit in front the cosine is about 0.74, against nearly 1 at the centre
    // of the window.
    EXPECT_GT(red(16, 56), 50);
    EXPECT_EQ(services.common.printed.find("GL_PROGRAM_ERROR"), std::string::npos) << services.common.printed;
}

}  // namespace
