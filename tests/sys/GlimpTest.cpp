/*
 * Checks the OpenGL window layer in two parts. The plain tests feed tables to its pure helpers:
 * visual fallback, mode choice, gamma interpolation and the parsing of a video memory report. The
 * GlimpTest fixture then runs the real code, with real cvars, and looks at the globals dpy, win,
 * ctx and glimpWindow and at the printed messages. Some of its tests need no display; the others
 * open a window on a private Xvfb server. Since those globals outlive a test, TearDown has to
 * close the display and clear the window record.
 */
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/ProgramRunner.h"
#include "support/RealCVars.h"
#include "support/TestServices.h"
#include "support/Xvfb.h"
#include "sys/linux/local.h"

namespace {

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// The empty braces zero the fields that are not set here.
glimpParms_t Parms(int width, int height, bool fullScreen) {
    glimpParms_t parms = {};
    parms.width = width;
    parms.height = height;
    parms.fullScreen = fullScreen;
    return parms;
}

}  // namespace

TEST(GlimpVisualTest, AttemptsFollowTheFallbackTable) {
    // Each row holds colour, depth and stencil bits. In each group of four the first row is the
    // base, the second drops the stencil, the third lowers the depth and the fourth asks for 16
    // colour bits. The base itself goes from 24/24/8 to 24/16/8 to 16/16/8, and the last group
    // repeats the third.
    const int expected[16][3] = {{24, 24, 8}, {24, 24, 0}, {24, 16, 8}, {16, 24, 8}, {24, 16, 8}, {24, 16, 0},
                                 {24, 8, 8},  {16, 16, 8}, {16, 16, 8}, {16, 16, 0}, {16, 8, 8},  {16, 16, 8},
                                 {16, 16, 8}, {16, 16, 0}, {16, 8, 8},  {16, 16, 8}};
    for (int attempt = 0; attempt < 16; attempt++) {
        // -1 is no valid answer, so an output left unwritten shows up, even where 0 stencil bits
        // are expected.
        int color = -1, depth = -1, stencil = -1;
        GLX_VisualAttempt(attempt, color, depth, stencil);
        EXPECT_EQ(color, expected[attempt][0]) << "attempt " << attempt;
        EXPECT_EQ(depth, expected[attempt][1]) << "attempt " << attempt;
        EXPECT_EQ(stencil, expected[attempt][2]) << "attempt " << attempt;
    }
}

TEST(GlimpModeTest, PicksTheClosestModeAtLeastAsLarge) {
    const int widths[] = {1920, 1280, 1024};
    const int heights[] = {1080, 1024, 768};
    struct Case {
        int width, height, mode;
    };
    // The last number is an index into the mode lists. 1300x1000 is too wide for 1280, so it gets
    // mode 0; 1920x1081 is one line taller than the largest mode and gets -1.
    const Case cases[] = {
        {1280, 1024, 1}, {1300, 1000, 0}, {4000, 3000, -1}, {1024, 768, 2}, {800, 600, 2}, {1920, 1081, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GLX_ChooseVideoMode(widths, heights, 3, c.width, c.height), c.mode)
            << c.width << "x" << c.height;
    }
    // equally close modes: the first listed
    const int w2[] = {1000, 800};
    // Each of these modes exceeds 800x800 by 200 pixels in one direction only, which makes the
    // tie.
    const int h2[] = {800, 1000};
    EXPECT_EQ(GLX_ChooseVideoMode(w2, h2, 2, 800, 800), 0);
    // With a count of 0 the arrays must not be looked at, although both hold modes that would fit.
    EXPECT_EQ(GLX_ChooseVideoMode(w2, h2, 0, 800, 800), -1);
}

TEST(GlimpGammaTest, LargeRampsInterpolateTheTable) {
    unsigned short table[256];
    for (int i = 0; i < 256; i++) {
        // The largest entry, 255 * 255 = 65025, still fits 16 bits. A curve is used because its
        // steps differ in size, so a misplaced sample gives a wrong value.
        table[i] = static_cast<unsigned short>(i * i);
    }
    unsigned short ramp[1024];
    GLimp_InterpolateGammaRamp(table, ramp, 1024);
    EXPECT_EQ(ramp[0], table[0]);
    EXPECT_EQ(ramp[1023], table[255]);
    // Entry 512 falls at x = 512 * 255 / 1023, about 127.62, between 127 * 127 = 16129 and 128 *
    // 128 = 16384, and rounds to 16288. Index 1022 gives k = 254, so k + 1 stays inside the table;
    // 1023 would read past it and is checked on its own above.
    for (int i : {1, 511, 512, 1000, 1022}) {
        float x = static_cast<float>(i) * 255.0f / 1023.0f;
        int k = static_cast<int>(std::floor(x));
        float f = x - static_cast<float>(k);
        long expected = std::lround(table[k] * (1.0f - f) + table[k + 1] * f);
        EXPECT_EQ(ramp[i], expected) << i;
    }
    // A table that rises must give a ramp that does not fall anywhere, also between the samples
    // checked above.
    for (int i = 1; i < 1024; i++) {
        ASSERT_LE(ramp[i - 1], ramp[i]) << i;
    }
}

TEST(GlimpVideoRamTest, ReadsTheDRIMemoryReport) {
    struct Case {
        std::string text;
        int megabytes;
    };
    // The two "max" sizes are bytes and are added: 33554432 + 16777216 makes 48 MB, while the
    // "free" line doesn't count. A missing or negative number adds nothing. Without a newline at
    // the end, 16777216 loses its last digit and 1677721 bytes round down to 0. Numbers too large
    // to hold end at 0x7ffffff0, the largest multiple of 16 in an int.
    const Case cases[] = {
        {"max   LFB =  33554432\nmax   Inv =  16777216\nfree  LFB =  1\n", 48},
        {"max   LFB = 20000000\n", 16},  // 19 MB, rounded down to a multiple of 16
        {"max   LFB =\nmax   Inv = 99\n", 0},
        {"nothing here\n", 0},
        // the last byte read is dropped
        {"max   LFB = 16777216", 0},
        {"max   LFB = 3355443200\n", 3200},  // beyond 32 bits of bytes
        {"max   LFB = -33554432\nmax   Inv = 33554432\n", 32},
        {"max   LFB = 99999999999999999999\nmax   Inv = 99999999999999999999\n", 0x7ffffff0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // The parser wants a writable buffer and the cases are const, so it gets a copy. &text[0]
        // is valid for the empty string too.
        std::string text = c.text;
        EXPECT_EQ(Sys_ParseDRIVideoRam(&text[0], static_cast<int>(text.size())), c.megabytes) << c.text;
    }
    // A length of -1 with no buffer, as after a failed read, counts as no memory found.
    EXPECT_EQ(Sys_ParseDRIVideoRam(nullptr, -1), 0);
}

class GlimpTest : public koServicesTest {
protected:
    void SetUp() override {
        cvars.Start(true);
        services.common.developer = true;
        glimpWindow = glimpWindow_t{};
    }
    void TearDown() override {
        // The display goes first, while the cvars still run. The remembered video memory size must
        // be dropped as well, or the next test would get it instead of a new guess.
        GLimp_CloseDisplay();
        Sys_ResetVideoRam();
        glimpWindow = glimpWindow_t{};
        cvars.Stop();
    }
    koRealCVars cvars;
};

TEST_F(GlimpTest, LoggingSwitchSpeaksOnlyWhenItChanges) {
    const std::string message = "GLimp_EnableLogging - disabled at compile time (KO_GL_HARDLINK)\n";
    // Logging starts off, so the changes are the first true, the first false, the last true and
    // the false after the loop: 4 messages for 7 calls. That last call also leaves the switch off,
    // as it was found.
    for (bool enable : {true, true, true, false, false, true}) {
        GLimp_EnableLogging(enable);
    }
    GLimp_EnableLogging(false);
    EXPECT_EQ(Count(services.common.printed, message), 4);
}

TEST_F(GlimpTest, DedicatedServerSwitchRefusesTheDisplay) {
    cvarSystem->SetCVarInteger("net_serverDedicated", 1);
    EXPECT_FALSE(GLimp_Init(Parms(640, 480, false)));
    EXPECT_EQ(dpy, nullptr);
    EXPECT_EQ(services.common.printed.find("Setup X display connection"), std::string::npos);
    EXPECT_NE(services.common.printed.find("not opening the display: dedicated server\n"), std::string::npos);
    // and the video memory guess falls back without a display
    EXPECT_EQ(Sys_GetVideoRam(), 64);
}

TEST_F(GlimpTest, VideoRamSettingWinsAndIsRemembered) {
    // A size set by hand is returned without a guess and without opening the display. Setting the
    // cvar back to 0 does not undo it, because the first answer is kept.
    cvarSystem->SetCVarInteger("sys_videoRam", 256);
    EXPECT_EQ(Sys_GetVideoRam(), 256);
    cvarSystem->SetCVarInteger("sys_videoRam", 0);
    EXPECT_EQ(Sys_GetVideoRam(), 256);
    EXPECT_EQ(services.common.printed.find("guessing video ram"), std::string::npos);
    EXPECT_EQ(dpy, nullptr);
}

// ---------------------------------------------------------------------------
// On the private display

TEST_F(GlimpTest, OpensTheWindowDrawsAndRestarts) {
    TW_REQUIRE_XVFB();
    ASSERT_TRUE(GLimp_Init(Parms(640, 480, false)));
    KeepThreadLocalLibrariesLoaded();
    EXPECT_TRUE(AppearInOrder(services.common.printed,
                              {"Setup X display connection\n", "Initializing OpenGL display\n",
                               "XFree86-VidModeExtension not available\n",
                               "Using 8/8/8 Color bits, 8 Alpha bits, 24 depth, 8 stencil display.\n",
                               "GL_RENDERER: ", "GL_EXTENSIONS: "}))
        << services.common.printed;
    // A missing mode switching extension is reported as an ordinary message and must not count as
    // a warning.
    EXPECT_TRUE(services.common.warnings.empty());
    EXPECT_EQ(glimpWindow.width, 640);
    EXPECT_EQ(glimpWindow.height, 480);
    // 24/24/8 is the first row of the fallback table, so the first visual asked for was granted.
    // The 8 alpha bits in the message are not part of colorBits.
    EXPECT_EQ(glimpWindow.colorBits, 24);
    EXPECT_EQ(glimpWindow.depthBits, 24);
    EXPECT_EQ(glimpWindow.stencilBits, 8);
    EXPECT_FALSE(glimpWindow.isFullscreen);

    ASSERT_NE(dpy, nullptr);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attributes));
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(attributes.map_state, IsViewable);
    // Xlib allocates the name, so it has to be given back with XFree.
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(dpy, win, &name));
    EXPECT_STREQ(name, "Tarnwick");
    XFree(name);

    // the context draws: clear the back buffer and read it back
    GLint stencilBits = 0;
    // This asks the context itself, while glimpWindow.stencilBits is only what the window code
    // recorded.
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    EXPECT_EQ(stencilBits, 8);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    // The pixel must be read before the swap, since the back buffer's contents are undefined
    // afterwards.
    glReadBuffer(GL_BACK);
    glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    GLimp_SwapBuffers();
    GLimp_DeactivateContext();
    GLimp_ActivateContext();
    // glGetError needs a current context, so the check comes after activating it again. OpenGL
    // keeps an error until it is asked for, so this covers the drawing above too.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // a video restart: down, then up again on the same connection, which a
    // server that resets when its last client leaves would refuse for a while
    Display* connection = dpy;
    GLimp_Shutdown();
    EXPECT_EQ(dpy, connection);
    EXPECT_EQ(win, 0u);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_TRUE(GLimp_Init(Parms(640, 480, false))) << services.common.printed;
    EXPECT_EQ(dpy, connection);
    EXPECT_EQ(Count(services.common.printed, "Setup X display connection\n"), 1);
    EXPECT_TRUE(GLimp_SetScreenParms(Parms(800, 600, true)));
}

// The private display switches no modes and has no gamma ramp: a full-screen
// request stays one, at the size asked for, and gamma changes nothing, all
// without a word.
TEST_F(GlimpTest, FullScreenWithoutModeSwitchingStaysFullScreen) {
    TW_REQUIRE_XVFB();
    unsigned short table[256];
    for (int i = 0; i < 256; i++) {
        // 257 spreads 0..255 over the full 16 bits: 255 * 257 = 65535.
        table[i] = static_cast<unsigned short>(i * 257);
    }
    // The second round shows that full screen survives a shutdown. Each start looks for the
    // extension again, hence 2 messages below.
    for (int restart = 0; restart < 2; restart++) {
        ASSERT_TRUE(GLimp_Init(Parms(800, 600, true)));
        EXPECT_TRUE(glimpWindow.isFullscreen);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(dpy, win, &attributes));
        EXPECT_EQ(attributes.width, 800);
        GLimp_SetGamma(table, table, table);
        GLimp_Shutdown();
    }
    EXPECT_EQ(Count(services.common.printed, "XFree86-VidModeExtension not available\n"), 2);
    EXPECT_EQ(services.common.printed.find("Activated"), std::string::npos);
    EXPECT_TRUE(services.common.warnings.empty());
}

TEST_F(GlimpTest, VideoRamGuessFallsBackToTheLowEndSize) {
    TW_REQUIRE_XVFB();
    // The call opens the display by itself to make its guess; no GLimp_Init comes before it.
    EXPECT_EQ(Sys_GetVideoRam(), 64);
    EXPECT_TRUE(AppearInOrder(
        services.common.printed,
        {"guessing video ram ( use +set sys_videoRam to force ) ..\n", "Setup X display connection\n",
         "guess failed, return default low-end VRAM setting ( 64MB VRAM )\n"}))
        << services.common.printed;
}
