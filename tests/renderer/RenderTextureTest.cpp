/*
 * Exercises koRenderTexture against a live GL context, checking results through GL state queries
 * and pixel reads instead of trusting the object's own fields. The tests share one path: the
 * fixture makes scratch images, a koRenderTexture is built over them, InitRenderTexture creates
 * the framebuffer, and MakeCurrent binds it before anything is drawn or queried. Between them the
 * cases cover drawing and copying out, several colour targets, multisampling, depth alone, cube
 * faces, resizing and the loss of the context. GL bindings are global state, so the tests finish
 * by calling BindNull to go back to framebuffer 0.
 */
#include <string>
#include <vector>

#include "renderer/GLTestContext.h"
#include "renderer/images/RenderTexture.h"

namespace {

typedef std::vector<byte> pixels_t;

class RenderTextureTest : public koGLImageTest {
protected:
    // Makes a square image with a single level, since these tests render to level 0 only. The
    // defaults give a 16 by 16 2D target with no multisampling.
    koImage* Target(const char* name, textureFormat_t format, int size = 16, int samples = 0,
                    textureType_t type = TYPE_2D) {
        koImageOpts opts;
        opts.textureType = type;
        opts.format = format;
        opts.width = size;
        opts.height = size;
        opts.numLevels = 1;
        opts.numSamples = samples;
        opts.persistent = true;
        return manager.ScratchImage(name, &opts, FILTER_LINEAR, REPEAT_CLAMP, USAGE_DEFAULT);
    }
    // Asks about whatever framebuffer is bound at the time, so MakeCurrent has to come first. The
    // value starts at 0, which is what a failed query would leave behind.
    static GLint Attached(GLenum attachment, GLenum what) {
        GLint value = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, what, &value);
        return value;
    }
    // Reads one RGBA pixel, four bytes, from the bound framebuffer. GL counts x and y from the
    // lower left corner, the same origin that glScissor uses.
    static pixels_t ReadPixels(int x, int y) {
        pixels_t pixel(4);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        return pixel;
    }
};

TEST_F(RenderTextureTest, DrawsIntoItsImagesAndReadsThemBack) {
    koImage* color = Target("_rtColor", FORMAT_RGBA8);
    koImage* depth = Target("_rtDepth", FORMAT_DEPTH_STENCIL);
    koRenderTexture rt(color, depth);
    // Construction only records the images; the GL object appears with InitRenderTexture.
    EXPECT_EQ(rt.GetDeviceHandle(), RENDERTEXTURE_NO_HANDLE);
    rt.InitRenderTexture();
    ASSERT_NE(rt.GetDeviceHandle(), RENDERTEXTURE_NO_HANDLE);

    rt.MakeCurrent();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(static_cast<uint32_t>(Attached(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
              color->textureObject);
    EXPECT_EQ(
        static_cast<uint32_t>(Attached(GL_DEPTH_STENCIL_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
        depth->textureObject);
    GLint drawBuffer = 0;
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    EXPECT_EQ(drawBuffer, GL_COLOR_ATTACHMENT0);

    // draw: clear to one colour, then a scissored quad of another
    glViewport(0, 0, 16, 16);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        koDriverBlitScope blit;  // a scissored clear is drawn as a quad
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 4, 4);
        glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    // The scissor covers pixels 0 to 3 on both axes, so (1, 1) is yellow while (10, 10) keeps the
    // blue of the full clear.
    EXPECT_EQ(ReadPixels(1, 1), pixels_t({255, 255, 0, 255}));
    EXPECT_EQ(ReadPixels(10, 10), pixels_t({0, 0, 255, 255}));
    const pixels_t texels = Read(color);
    EXPECT_EQ(pixels_t(texels.begin(), texels.begin() + 4), pixels_t({255, 255, 0, 255}));

    // a copy out of the render texture into another image, with a scissor that must not clip it
    koImage* copy = manager.AllocImage("_copy");
    // The copy starts as a 1 by 1 image, so the width of 8 checked further down can only come from
    // CopyFramebuffer resizing it.
    const byte seed[4] = {};
    copy->GenerateImage(seed, 1, 1, FILTER_LINEAR, REPEAT_CLAMP, USAGE_LOOKUP_RGBA);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    backEnd.renderTarget = &rt;
    {
        koDriverBlitScope blit;
        copy->CopyFramebuffer(2, 2, 8, 8);
    }
    // The render texture is local to this test, so the global pointer must not outlive it.
    backEnd.renderTarget = nullptr;
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
    GLint bound = 0;
    // The copy must leave the render texture bound for drawing.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), rt.GetDeviceHandle());
    EXPECT_EQ(copy->opts.width, 8);
    const pixels_t copied = Read(copy);
    // The source square starts at (2, 2) and is 8 wide, so its last texel is 2 + 7 = 9 on both
    // axes. The first texel lies inside the yellow corner and the last one outside it.
    ASSERT_EQ(copied.size(), 8u * 8 * 4);
    EXPECT_EQ(pixels_t(copied.begin(), copied.begin() + 4), pixels_t({255, 255, 0, 255}));  // (2, 2)
    EXPECT_EQ(pixels_t(copied.end() - 4, copied.end()), pixels_t({0, 0, 255, 255}));        // (9, 9)

    koRenderTexture::BindNull();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(RenderTextureTest, ManyTargetsMultisampleAndDepthOnly) {
    koImage* colors[5];
    for (int i = 0; i < 5; i++) {
        // The temporary string lives until the end of this statement, so the name stays valid
        // throughout the call.
        colors[i] = Target(("_mrt" + std::to_string(i)).c_str(), FORMAT_RGBA8);
    }
    koRenderTexture four(colors[0], Target("_mrtDepth", FORMAT_DEPTH));
    // The constructor took colour 0, so adding 1 to 3 makes four. Colour 4 is kept back for the
    // failing cases below.
    for (int i = 1; i < 4; i++) {
        four.AddRenderImage(colors[i]);
    }
    four.InitRenderTexture();
    four.MakeCurrent();
    GLint drawBuffer = 0;
    // Draw buffer 3 belongs to the fourth image, so this fails if only the first output is
    // enabled.
    glGetIntegerv(GL_DRAW_BUFFER3, &drawBuffer);
    EXPECT_EQ(drawBuffer, GL_COLOR_ATTACHMENT3);
    EXPECT_EQ(Attached(GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE), GL_TEXTURE);
    // images cannot join once the framebuffer exists
    EXPECT_THROW(four.AddRenderImage(colors[4]), koTestFatalError);

    koRenderTexture five(colors[0], nullptr);
    for (int i = 1; i < 5; i++) {
        five.AddRenderImage(colors[i]);
    }
    // Adding a fifth image is accepted; the limit is enforced when the framebuffer is built.
    EXPECT_THROW(five.InitRenderTexture(), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(), "InitRenderTextures: Too many render targets!");

    // An RGBA8 image in the depth slot must be refused by its format.
    koRenderTexture badDepth(colors[0], colors[1]);
    EXPECT_THROW(badDepth.InitRenderTexture(), koTestFatalError);
    EXPECT_EQ(services.common.fatals.back(),
              "koRenderTexture::InitRenderTexture: Unknown depth buffer format!");

    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    if (maxSamples > 1) {
        koImage* msaa = Target("_msaaColor", FORMAT_RGBA8, 16, 2);
        // Colour and depth use the same sample count, as GL requires for a complete framebuffer.
        koRenderTexture multi(msaa, Target("_msaaDepth", FORMAT_DEPTH_STENCIL, 16, 2));
        multi.InitRenderTexture();
        multi.MakeCurrent();
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        EXPECT_GE(samples, 2);  // the GL may round a count up
    }

    // With no colour image, the framebuffer must still be complete from its depth attachment
    // alone.
    koRenderTexture shadow(nullptr, Target("_shadowDepth", FORMAT_DEPTH));
    shadow.InitRenderTexture();
    shadow.MakeCurrent();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    koRenderTexture::BindNull();
}

TEST_F(RenderTextureTest, CubeFacesAreDrawnOneAtATime) {
    koImage* cube = Target("_envCube", FORMAT_RGBA8, 8, 0, TYPE_CUBE);
    ASSERT_EQ(cube->repeat, REPEAT_CLAMP);
    koRenderTexture rt(cube, nullptr);
    rt.InitRenderTexture();
    glViewport(0, 0, 8, 8);
    // Face 1 is painted red as a control. The loop below never selects it, so any green there
    // would mean a draw reached the wrong face.
    rt.MakeCurrent(1);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    for (int face : {-1, 3, 9}) {
        rt.MakeCurrent(face);
        // Out of range faces are clamped: -1 selects face 0, 3 stays 3, and 9 becomes 5. The GL
        // face enums are consecutive from positive X, so the index can simply be added.
        const GLint expected = GL_TEXTURE_CUBE_MAP_POSITIVE_X + (face < 0 ? 0 : (face > 5 ? 5 : face));
        EXPECT_EQ(Attached(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE), expected);
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    koRenderTexture::BindNull();
    // Byte 1 is the green channel, 255 after the green clear but 0 on a face still red.
    EXPECT_EQ(Read(cube, 0, GL_RGBA, 3)[1], 255);
    EXPECT_EQ(Read(cube, 0, GL_RGBA, 5)[1], 255);
    const pixels_t untouched = Read(cube, 0, GL_RGBA, 1);
    EXPECT_EQ(pixels_t(untouched.begin(), untouched.begin() + 4), pixels_t({255, 0, 0, 255}));
    EXPECT_EQ(Read(cube, 0, GL_RGBA, 0)[1], 255);
}

TEST_F(RenderTextureTest, ResizesAndComesBackAfterTheContextIsLost) {
    koImage* color = Target("_rtColor", FORMAT_RGBA8);
    koRenderTexture rt(color, nullptr);
    rt.InitRenderTexture();
    const uint32_t first = rt.GetDeviceHandle();

    // the same size keeps the framebuffer
    rt.Resize(16, 16);
    EXPECT_EQ(rt.GetDeviceHandle(), first);
    // Unequal sides make a swap of width and height show up.
    rt.Resize(32, 8);
    EXPECT_EQ(color->opts.width, 32);
    EXPECT_EQ(LevelParameter(color, 0, GL_TEXTURE_HEIGHT), 8);
    rt.MakeCurrent();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    koRenderTexture::BindNull();

    // A new context: the images are remade and the first MakeCurrent
    // builds the framebuffer again from them.
    koImageManager* saved = globalImages;
    // The stop and start calls take no manager, so the fixture's own is put in the global for
    // their duration and the previous one restored afterwards.
    globalImages = &manager;
    // Images are released while the old context still exists, because their texture names mean
    // nothing once it is gone.
    R_StopImageGL();
    EXPECT_FALSE(color->IsLoaded());
    GLimp_Shutdown();
    glimpParms_t parms = {};
    parms.width = 64;
    parms.height = 64;
    ASSERT_TRUE(GLimp_Init(parms));
    KeepThreadLocalLibrariesLoaded();
    glConfig.maxTextureUnits = 0;
    R_StartImageGL();
    globalImages = saved;
    ASSERT_TRUE(color->IsLoaded());
    rt.MakeCurrent();
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    // Compares with the texture name held after the reload, so an attachment to a stale name would
    // be noticed.
    EXPECT_EQ(static_cast<uint32_t>(Attached(GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME)),
              color->textureObject);
    koRenderTexture::BindNull();
}

}  // namespace
