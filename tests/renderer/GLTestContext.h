#ifndef TW_TESTS_RENDERER_GLTESTCONTEXT_H
#define TW_TESTS_RENDERER_GLTESTCONTEXT_H

// A fixture for image and render-texture tests that need a real GL: a small
// window on the private X server, the entry points loaded, the GL marked
// running and the back end's unit records cleared. Pixel results are read
// back from the textures themselves, or from the window by the helpers
// below, which fixtures over other bases use as well.

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "library/Lib.h"
#include "library/math/Math.h"
#include "renderer/GLConfig.h"
#include "renderer/Image.h"
#include "renderer/RenderRecords.h"
#include "renderer/backend/BackEndLocal.h"
#include "renderer/gl/GLDispatch.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/VertexCache.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "support/Xvfb.h"
#include "sys/linux/glimp.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_GL_TEST_LSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TW_GL_TEST_LSAN 1
#endif
#ifdef TW_GL_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

// Around GL calls that make the software driver compile a blit program:
// llvmpipe keeps what those programs allocate reachable only from its
// generated code, which the leak checker cannot scan.
struct koDriverBlitScope {
#ifdef TW_GL_TEST_LSAN
    koDriverBlitScope() { __lsan_disable(); }
    ~koDriverBlitScope() { __lsan_enable(); }
#else
    koDriverBlitScope() {}
    ~koDriverBlitScope() {}
#endif
};

// Opens the 64 x 64 test window on the private X server and loads the GL
// entry points; `opened` tells whether there is a window to shut. A set-up
// that calls it returns when HasFatalFailure() or IsSkipped() afterwards.
inline void OpenTestWindow(koTestServices& services, bool& opened) {
    TW_REQUIRE_XVFB();
    glimpParms_t parms = {};
    parms.width = 64;
    parms.height = 64;
    glConfig.vidWidth = 64;
    glConfig.vidHeight = 64;
    ASSERT_TRUE(GLimp_Init(parms)) << services.common.printed;
    opened = true;
    KeepThreadLocalLibrariesLoaded();
    ASSERT_TRUE(R_LoadGLEntryPoints());
    glGetIntegerv(GL_MAX_TEXTURE_UNITS, &glConfig.maxTextureUnits);
}

// RGBA bytes of a rectangle of the window, rows from the bottom.
inline std::vector<byte> ReadWindowRGBA(int x, int y, int width, int height) {
    std::vector<byte> rgba(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// Brightest value of one channel (0 red .. 3 alpha) of a readback of the
// whole 64 x 64 window over the columns x0..x1 of the rows y0..y1.
inline int MaxWindowChannel(const std::vector<byte>& rgba, int channel, int x0, int x1, int y0, int y1) {
    int best = 0;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            best = std::max<int>(best, rgba[(static_cast<size_t>(y) * 64 + x) * 4 + channel]);
        }
    }
    return best;
}

inline int ReadWindowStencil(int x, int y) {
    byte value = 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
    return value;
}

// Tells the back end how many stencil bits the window has.
inline void UseWindowStencilBits() {
    GLint stencil = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    glConfig.stencilBits = stencil;
}

// A view whose eye space is world space; the projection only turns z round,
// as a perspective one does, so the eye looks down -z over the 64 x 64
// window and eye z = -0.5 lies behind z = 0.
inline void SetUpEyeView(viewDef_s& view) {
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

// Starts the back end's current view cleared to black, with depth filled
// by a black screen-filling wall at z = 0.
inline void DrawDepthWall() {
    RB_SetDefaultGLState();
    RB_BeginDrawingView();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GL_State(0);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glColor4f(0, 0, 0, 1);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, 0);  // clockwise on screen: the front face
    glVertex3f(-1, 1, 0);
    glVertex3f(1, 1, 0);
    glVertex3f(1, -1, 0);
    glEnd();
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

class koGLImageTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        koMath::Init();
        memset(&glConfig, 0, sizeof(glConfig));
        backEnd = {};
        GL_ClearTextureBindings();
        OpenTestWindow(services, opened);
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        glConfig.isInitialized = true;
        services.common.printed.clear();
    }
    void TearDown() override {
        manager.Shutdown();
        if (opened) {
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            GLimp_Shutdown();
        }
        // no entry points of a context that is gone
        gld = GL_NullDispatch();
        memset(&glConfig, 0, sizeof(glConfig));
        cvars.Stop();
    }

    // Level `level` of a 2D texture (or a cube face) as `format` bytes.
    static std::vector<byte> Read(const koImage* image, int level = 0, GLenum format = GL_RGBA,
                                  int face = -1) {
        GLenum bindTarget = face < 0 ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
        GLenum target = face < 0 ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
        glBindTexture(bindTarget, image->textureObject);
        GLint w = 0, h = 0;
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
        const int channels = format == GL_RGBA ? 4 : 1;
        std::vector<byte> out(static_cast<size_t>(w) * h * channels);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(target, level, format, GL_UNSIGNED_BYTE, out.data());
        glBindTexture(bindTarget, 0);
        GL_ClearTextureBindings();
        return out;
    }

    static GLint LevelParameter(const koImage* image, int level, GLenum name) {
        glBindTexture(GL_TEXTURE_2D, image->textureObject);
        GLint value = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, name, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        GL_ClearTextureBindings();
        return value;
    }

    koRealCVars cvars;
    koImageManager manager;
    bool opened = false;
};

// The GL fixture with the back end drawing `view`, an eye view as above;
// the back end's records are cleared again afterwards.
class koGLViewTest : public koGLImageTest {
protected:
    void SetUp() override {
        koGLImageTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        SetUpEyeView(view);
        backEnd.view = &view;
    }
    void TearDown() override {
        backEnd = {};
        koGLImageTest::TearDown();
    }

    viewDef_s view = viewDef_s();
};

// The view fixture for the stencil and lighting passes: the window's
// stencil bits, every texture unit open to images, and an empty vertex
// cache before and after.
class koGLPassesTest : public koGLViewTest {
protected:
    void SetUp() override {
        koGLViewTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        UseWindowStencilBits();
        glConfig.maxTextureImageUnits = glConfig.maxTextureUnits;
        vertexCache.Shutdown();
        backEnd.overbright = 1.0f;
    }
    void TearDown() override {
        vertexCache.Shutdown();
        koGLViewTest::TearDown();
    }
};

#endif
