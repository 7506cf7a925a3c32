/*
 * Runs the X11 side of rendering: the display connection, the OpenGL window and context,
 * full-screen modes, gamma ramps and the guess at video memory. GLimp_Init opens the display and
 * hands over to GLX_Init; GLimp_Shutdown undoes the window and mode but keeps the connection,
 * which GLimp_CloseDisplay ends. The shared dpy, win and ctx show what exists, null or zero
 * meaning absent. Mode choice, ramp stretching and report parsing are plain arithmetic that needs
 * no display. With TW_DEDICATED defined, opening the display fails and the window and gamma calls
 * do nothing.
 */
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "sys/Sys.h"
#include "sys/linux/local.h"
#include "sys/posix/posix_public.h"

#ifndef TW_DEDICATED
#include <X11/Xutil.h>
#include <X11/extensions/xf86vmode.h>
// after Xlib
#include <NVCtrl/NVCtrl.h>
#include <NVCtrl/NVCtrlLib.h>
#endif

// Zero makes Sys_GetVideoRam ask the driver; another value is used as the answer.
static koCVar sys_videoRam("sys_videoRam", "0", CVF_SYSTEM | CVF_INTEGER | CVF_ARCHIVE,
                           "Texture memory on the video card (in megabytes) - 0: autodetect", 0, 512);

/*
==============================================================
Pure steps: visual attempts, mode choice, gamma ramps, DRI report
==============================================================
*/

void GLX_VisualAttempt(int attempt, int& colorBits, int& depthBits, int& stencilBits) {
    // Every four attempts vary one base. Attempt 0 asks for 24 colour, 24 depth and 8 stencil
    // bits; 1 drops the stencil, 2 lowers depth to 16 and 3 lowers colour to 16. From attempt 4
    // the base depth is 16, so attempt 6 asks for 8, and from attempt 8 the base colour is 16 too.
    int baseColor = attempt >= 8 ? 16 : 24;
    int baseDepth = attempt >= 4 ? 16 : 24;
    colorBits = baseColor;
    depthBits = baseDepth;
    stencilBits = 8;
    switch (attempt % 4) {
        case 1:
            stencilBits = 0;
            break;
        case 2:
            // One step down only: without the else, 24 would drop through 16 to 8.
            if (depthBits == 24) {
                depthBits = 16;
            } else if (depthBits == 16) {
                depthBits = 8;
            }
            break;
        case 3:
            colorBits = 16;
            break;
        default:
            break;
    }
}

// Returns the index of the nearest mode that is at least as large as the wanted size both ways, or
// -1. For 800x600, a 640x480 mode is passed over, 1024x768 scores 224 * 224 + 168 * 168 = 78400
// and 1280x1024 scores 410176, so 1024x768 wins.
int GLX_ChooseVideoMode(const int* modeWidths, const int* modeHeights, int count, int width, int height) {
    int best_fit = -1;
    int best_dist = 9999999;
    for (int i = 0; i < count; i++) {
        if (width > modeWidths[i] || height > modeHeights[i]) {
            continue;
        }
        int x = width - modeWidths[i];
        int y = height - modeHeights[i];
        int dist = x * x + y * y;
        // Strictly less, so of equally near modes the first in the list is kept.
        if (dist < best_dist) {
            best_dist = dist;
            best_fit = i;
        }
    }
    return best_fit;
}

// Stretches a 256-entry table over size entries by linear interpolation. With size 1021 the step
// is 255 / 1020 = 0.25, so entry 6 falls at 1.5 and gets the mean of table[1] and table[2]. size
// must be at least 1.
void GLimp_InterpolateGammaRamp(const unsigned short table[256], unsigned short* ramp, int size) {
    for (int i = 0; i < size - 1; i++) {
        float x = static_cast<float>(i) * 255.0f / static_cast<float>(size - 1);
        int k = static_cast<int>(floorf(x));
        float f = x - static_cast<float>(k);
        float v = static_cast<float>(table[k]) * (1.0f - f) + static_cast<float>(table[k + 1]) * f;
        ramp[i] = static_cast<unsigned short>(lroundf(v));
    }
    // Kept out of the loop, where this entry would give k = 255 and read table[256], past the end.
    ramp[size - 1] = table[255];
}

// Adds up the byte counts of the two kinds of "max" line and returns megabytes, or 0 when there is
// no usable figure. The text is changed on the way: line ends become terminators.
int Sys_ParseDRIVideoRam(char* text, int length) {
    // The caller passes on the -1 of a failed read as the length, so this test also keeps an
    // unfilled buffer from being parsed.
    if (text == nullptr || length <= 0) {
        return 0;
    }
    // The last byte is given up for the terminator, so nothing is written beyond length.
    text[length - 1] = '\0';
    int64_t total = 0;
    char* line = text;
    while (line != nullptr && *line != '\0') {
        char* next = strchr(line, '\n');
        if (next != nullptr) {
            *next = '\0';
            next++;
        }
        // The length test guarantees text at offset 12, past the 11-character label and the
        // character after it.
        if (strlen(line) > 12 &&
            (strncmp(line, "max   LFB =", 11) == 0 || strncmp(line, "max   Inv =", 11) == 0)) {
            long long bytes = strtoll(line + 12, nullptr, 10);
            // a hostile or broken report can neither wrap the sum nor shrink it
            if (bytes > 0) {
                total = bytes > INT64_MAX - total ? INT64_MAX : total + bytes;
            }
        }
        line = next;
    }
    if (total <= 0) {
        return 0;
    }
    // megabytes, a multiple of 16
    int64_t megabytes = (total >> 20) & ~static_cast<int64_t>(15);
    // The cap is the largest multiple of 16 that fits an int. Rounding goes down: 130023424 bytes
    // are 124 MB and give 112, while less than 16 MB gives 0, which the caller takes as no answer.
    return megabytes > 0x7ffffff0 ? 0x7ffffff0 : static_cast<int>(megabytes);
}

/*
==============================================================
Stubs: there is no render thread and GL logging is compiled out
==============================================================
*/

bool GLimp_SpawnRenderThread(void (*)()) {
    common->DPrintf("GLimp_SpawnRenderThread stub\n");
    return false;
}

void* GLimp_BackEndSleep() {
    common->DPrintf("GLimp_BackEndSleep stub\n");
    return nullptr;
}

void GLimp_FrontEndSleep() {
    common->DPrintf("GLimp_FrontEndSleep stub\n");
}

void GLimp_WakeBackEnd(void*) {
    common->DPrintf("GLimp_WakeBackEnd stub\n");
}

// GLX_Init fills in the size, bit depths and full-screen state; GLimp_Shutdown clears only
// isFullscreen.
glimpWindow_t glimpWindow = {};

// The settings live above the platform, which is handed at start-up how to
// write them as "quit" does; until then a lost display saves nothing.
static void NoSettingsToSave() {}
static void (*displayLostSave)() = NoSettingsToSave;

void Sys_SetDisplayLostSave(void (*save)()) {
    // Null puts the empty function back, so the lost-display handler can call the pointer without
    // testing it.
    displayLostSave = save != nullptr ? save : NoSettingsToSave;
}

static bool logging_enabled = false;

void GLimp_EnableLogging(bool enable) {
    // the renderer asks every frame; say so only when the wish changes
    if (enable != logging_enabled) {
        common->DPrintf("GLimp_EnableLogging - disabled at compile time (KO_GL_HARDLINK)\n");
        logging_enabled = enable;
    }
}

bool GLimp_SetScreenParms(glimpParms_t) {
    return true;
}

/*
==============================================================
Video memory
==============================================================
*/

static int videoRam = 0;

// Makes the next Sys_GetVideoRam work the answer out again; until then the cached one hides a
// change of sys_videoRam.
void Sys_ResetVideoRam() {
    videoRam = 0;
}

#ifndef TW_DEDICATED
static int Sys_GuessVideoRamFromDriver();
#endif

// Answers in megabytes from the first source that has a figure: the cache, the setting, the
// driver, then a default of 64. Zero in the cache means not yet known.
int Sys_GetVideoRam() {
    if (videoRam != 0) {
        return videoRam;
    }
    if (sys_videoRam.GetInteger() != 0) {
        videoRam = sys_videoRam.GetInteger();
        return videoRam;
    }
    common->Printf("guessing video ram ( use +set sys_videoRam to force ) ..\n");
    // The driver query needs a connection, so this may open the display before there is a window;
    // GLX_Init then uses the same connection.
    if (!GLimp_OpenDisplay()) {
        videoRam = 64;
        return videoRam;
    }
#ifndef TW_DEDICATED
    videoRam = Sys_GuessVideoRamFromDriver();
    if (videoRam != 0) {
        return videoRam;
    }
#endif
    common->Printf("guess failed, return default low-end VRAM setting ( 64MB VRAM )\n");
    videoRam = 64;
    return videoRam;
}

#ifdef TW_DEDICATED

/*
==============================================================
The dedicated server opens no display
==============================================================
*/

bool GLimp_OpenDisplay() {
    // The failure sends Sys_GetVideoRam to its default of 64 and makes GLimp_Init fail as well.
    common->DPrintf("not opening the display: dedicated server\n");
    return false;
}

bool GLimp_Init(glimpParms_t) {
    return GLimp_OpenDisplay();
}

void GLimp_Shutdown() {}
void GLimp_CloseDisplay() {}
void GLimp_SwapBuffers() {}
void GLimp_SetGamma(unsigned short[256], unsigned short[256], unsigned short[256]) {}
void GLimp_ActivateContext() {}
void GLimp_DeactivateContext() {}
void GLimp_SaveGamma() {}
void GLimp_RestoreGamma() {}

#else

Display* dpy = nullptr;
int scrnum = 0;
Window win = 0;
GLXContext ctx = nullptr;

static Colormap cmap = 0;
static bool vidmode_ext = false;
static int vidmode_MajorVersion = 0;
static int vidmode_MinorVersion = 0;
// Allocated by the extension and released with XFree. The first entry is the mode in force when
// the list was fetched, which is why GLimp_Shutdown can switch back to it.
static XF86VidModeModeInfo** vidmodes = nullptr;
static int num_vidmodes = 0;
// Set once a full-screen mode switch has been requested; it selects the window attributes and
// tells GLimp_Shutdown to switch back.
static bool vidmode_active = false;
static bool dga_found = false;

// The display's own ramps from before the first gamma change. They are held exactly while
// save_rampsize is not zero.
static unsigned short* save_red = nullptr;
static unsigned short* save_green = nullptr;
static unsigned short* save_blue = nullptr;
static int save_rampsize = 0;

// Reports a failed request and returns, so the program goes on, where Xlib's default handler would
// end it. Xlib buffers requests, so an error can arrive well after its cause; the serial number
// tells which request it was.
int koXErrorHandler(Display* display, XErrorEvent* event) {
    char buf[1024];
    common->Printf("Fatal X Error:\n");
    common->Printf("  Major opcode of failed request: %d\n", event->request_code);
    common->Printf("  Minor opcode of failed request: %d\n", event->minor_code);
    common->Printf("  Serial number of failed request: %lu\n", event->serial);
    XGetErrorText(display, event->error_code, buf, sizeof(buf));
    buf[sizeof(buf) - 1] = '\0';
    common->Printf("%s\n", buf);
    return 0;
}

// Mends a fault: a lost connection (the window manager's close of a window
// that offers no polite one, a killed client, a stopped server) reached
// Xlib's own handler, whose exit() in the middle of a frame ran the static
// destructors under it and crashed. The settings are written as "quit"
// writes them, and the process ends without running anything else.
static int koXIOErrorHandler(Display*) {
    static std::atomic<bool> lost{false};
    static pthread_t saver;
    // The exchange gives false to the first caller only, so the settings are saved once even if
    // several threads meet the error.
    if (lost.exchange(true)) {
        if (pthread_equal(saver, pthread_self())) {
            // the save itself needed the display
            _exit(EXIT_FAILURE);
        }
        // Another thread found it first and ends the process.
        while (true) {
            pause();
        }
    }
    saver = pthread_self();
    common->SetRefreshOnPrint(false);
    common->Printf("Lost the connection to the X display: quitting\n");
    displayLostSave();
    // Called by hand because _exit runs no exit handlers.
    Posix_RestoreTerminal();
    _exit(Posix_InFatalError() ? EXIT_FAILURE : EXIT_SUCCESS);
}

bool GLimp_OpenDisplay() {
    if (dpy != nullptr) {
        return true;
    }
    if (cvarSystem->GetCVarInteger("net_serverDedicated") == 1) {
        common->DPrintf("not opening the display: dedicated server\n");
        return false;
    }
    common->Printf("Setup X display connection\n");
    // Xlib wants this ahead of its other calls if several threads are to use it.
    if (!XInitThreads()) {
        common->Printf("XInitThreads failed\n");
        return false;
    }
    // Both handlers are in place before the connection is made, so they cover it from its first
    // request.
    XSetErrorHandler(koXErrorHandler);
    XSetIOErrorHandler(koXIOErrorHandler);
    dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        common->Printf("Couldn't open the X display\n");
        return false;
    }
    scrnum = DefaultScreen(dpy);
    return true;
}

static bool GLimp_HaveVidModeExtension() {
    int eventBase = 0;
    int errorBase = 0;
    return dpy != nullptr && XF86VidModeQueryExtension(dpy, &eventBase, &errorBase);
}

static void GLimp_FreeVidModes() {
    if (vidmodes != nullptr) {
        XFree(vidmodes);
        vidmodes = nullptr;
    }
    num_vidmodes = 0;
}

void GLX_TestDGA() {
    dga_found = false;
}

// The order of the steps matters: the mode gives the window its size, the visual gives it depth
// and colormap, and the context must be made from the same visual to be made current on that
// window.
bool GLX_Init(glimpParms_t a) {
    if (!GLimp_OpenDisplay()) {
        return false;
    }
    common->Printf("Initializing OpenGL display\n");

    Window root = RootWindow(dpy, scrnum);
    int actualWidth = a.width;
    int actualHeight = a.height;
    // glimpWindow keeps the size asked for; the window itself takes the size of the chosen mode,
    // which may be larger.
    glimpWindow.width = a.width;
    glimpWindow.height = a.height;
    if (actualWidth <= 0 || actualHeight <= 0) {
        common->Printf("Invalid window size %dx%d\n", actualWidth, actualHeight);
        return false;
    }

    vidmode_ext = false;
    if (GLimp_HaveVidModeExtension() &&
        XF86VidModeQueryVersion(dpy, &vidmode_MajorVersion, &vidmode_MinorVersion)) {
        common->Printf("Using XFree86-VidModeExtension Version %d.%d\n", vidmode_MajorVersion,
                       vidmode_MinorVersion);
        vidmode_ext = true;
    } else {
        common->Printf("XFree86-VidModeExtension not available\n");
    }

    GLX_TestDGA();

    if (vidmode_ext) {
        // A list left from an earlier start is freed before the query overwrites the pointer.
        GLimp_FreeVidModes();
        if (!XF86VidModeGetAllModeLines(dpy, scrnum, &num_vidmodes, &vidmodes)) {
            vidmodes = nullptr;
            num_vidmodes = 0;
        }
        if (a.fullScreen) {
            int* widths = new int[num_vidmodes > 0 ? num_vidmodes : 1];
            int* heights = new int[num_vidmodes > 0 ? num_vidmodes : 1];
            for (int i = 0; i < num_vidmodes; i++) {
                widths[i] = vidmodes[i]->hdisplay;
                heights[i] = vidmodes[i]->vdisplay;
            }
            // An empty list yields -1 as well, and the start-up goes on without a mode switch.
            int best_fit = GLX_ChooseVideoMode(widths, heights, num_vidmodes, a.width, a.height);
            delete[] widths;
            delete[] heights;
            if (best_fit != -1) {
                actualWidth = vidmodes[best_fit]->hdisplay;
                actualHeight = vidmodes[best_fit]->vdisplay;
                XF86VidModeSwitchToMode(dpy, scrnum, vidmodes[best_fit]);
                vidmode_active = true;
                XF86VidModeSetViewPort(dpy, scrnum, 0, 0);
                common->Printf("Free86-VidModeExtension Activated at %dx%d\n", actualWidth, actualHeight);
            } else {
                // Clears the request itself, so isFullscreen ends up false and the mouse is not
                // grabbed below.
                a.fullScreen = false;
                common->Printf("Free86-VidModeExtension: No acceptable modes found\n");
            }
        } else {
            common->Printf("XFree86-VidModeExtension: not fullscreen, ignored\n");
        }
    }

    XVisualInfo* visinfo = nullptr;
    // Keeps the first combination the server can supply. GLX treats the sizes as minimums, so the
    // figures printed and stored are those asked for, not those of the visual found.
    for (int attempt = 0; attempt < 16; attempt++) {
        int colorbits = 0;
        int depthbits = 0;
        int stencilbits = 0;
        GLX_VisualAttempt(attempt, colorbits, depthbits, stencilbits);
        // 24 colour bits mean 8 per channel; the 16-bit attempts ask for at least 4 each, which a
        // 5-6-5 visual meets.
        int channelbits = colorbits == 24 ? 8 : 4;
        int alphabits = 8;
        int attrib[] = {GLX_RGBA,       GLX_RED_SIZE, channelbits,      GLX_GREEN_SIZE, channelbits,
                        GLX_BLUE_SIZE,  channelbits,  GLX_DOUBLEBUFFER, GLX_ALPHA_SIZE, alphabits,
                        GLX_DEPTH_SIZE, depthbits,    GLX_STENCIL_SIZE, stencilbits,    None};
        visinfo = glXChooseVisual(dpy, scrnum, attrib);
        if (visinfo != nullptr) {
            common->Printf("Using %d/%d/%d Color bits, %d Alpha bits, %d depth, %d stencil display.\n",
                           channelbits, channelbits, channelbits, alphabits, depthbits, stencilbits);
            glimpWindow.colorBits = colorbits;
            glimpWindow.depthBits = depthbits;
            glimpWindow.stencilBits = stencilbits;
            break;
        }
    }
    if (visinfo == nullptr) {
        common->Printf("Couldn't get a visual\n");
        return false;
    }

    XSetWindowAttributes attr;
    memset(&attr, 0, sizeof(attr));
    unsigned long mask;
    attr.background_pixel = BlackPixel(dpy, scrnum);
    attr.border_pixel = 0;
    // A window needs a colormap made for its own visual, which may differ from the root window's.
    cmap = XCreateColormap(dpy, root, visinfo->visual, AllocNone);
    attr.colormap = cmap;
    attr.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                      PointerMotionMask | ButtonMotionMask | VisibilityChangeMask | StructureNotifyMask;
    if (vidmode_active) {
        // Override-redirect keeps the window manager from framing or placing the window, which has
        // to start at 0,0 to fill the switched mode.
        mask = CWBackPixel | CWColormap | CWSaveUnder | CWBackingStore | CWEventMask | CWOverrideRedirect;
        attr.override_redirect = True;
        attr.backing_store = NotUseful;
        attr.save_under = False;
    } else {
        mask = CWBackPixel | CWBorderPixel | CWColormap | CWEventMask;
    }

    win = XCreateWindow(dpy, root, 0, 0, static_cast<unsigned int>(actualWidth),
                        static_cast<unsigned int>(actualHeight), 0, visinfo->depth, InputOutput,
                        visinfo->visual, mask, &attr);
    XStoreName(dpy, win, "Tarnwick");

    // the window cannot be resized
    XSizeHints* sizehints = XAllocSizeHints();
    if (sizehints != nullptr) {
        sizehints->min_width = actualWidth;
        sizehints->min_height = actualHeight;
        sizehints->max_width = actualWidth;
        sizehints->max_height = actualHeight;
        sizehints->base_width = actualWidth;
        sizehints->base_height = actualHeight;
        sizehints->flags = PMinSize | PMaxSize | PBaseSize;
        // Set before the window is mapped, so the window manager knows the limits when it first
        // places it.
        XSetWMNormalHints(dpy, win, sizehints);
        XFree(sizehints);
    }

    XMapWindow(dpy, win);
    if (vidmode_active) {
        XMoveWindow(dpy, win, 0, 0);
    }
    XFlush(dpy);
    // Waits until the server has handled the window requests, so their errors are reported before
    // the context is created.
    XSync(dpy, False);

    ctx = glXCreateContext(dpy, visinfo, nullptr, True);
    XSync(dpy, False);
    // Freed ahead of the test, so success and failure both release it.
    XFree(visinfo);
    if (ctx == nullptr) {
        common->Printf("glXCreateContext failed\n");
        GLimp_Shutdown();
        return false;
    }
    // The strings queried below need a current context.
    glXMakeCurrent(dpy, win, ctx);

    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    common->Printf("GL_RENDERER: %s\n", renderer != nullptr ? renderer : "");
    // A driver's list may be longer than one print holds: it goes out in
    // pieces, one line still.
    common->Printf("GL_EXTENSIONS: ");
    for (const char* p = extensions != nullptr ? extensions : ""; *p != '\0';) {
        // A list of 2500 characters goes out as 1024, 1024 and 452.
        const int piece = static_cast<int>(strnlen(p, 1024));
        common->Printf("%.*s", piece, p);
        p += piece;
    }
    common->Printf("\n");

    glimpWindow.isFullscreen = a.fullScreen;
    if (glimpWindow.isFullscreen) {
        Sys_GrabMouseCursor(true);
    }
    return true;
}

bool GLimp_Init(glimpParms_t a) {
    if (!GLimp_OpenDisplay()) {
        return false;
    }
    return GLX_Init(a);
}

void GLimp_Shutdown() {
    if (dpy == nullptr) {
        return;
    }
    Sys_XUninstallGrabs();
    // Also forgets the saved ramp, so the next window saves afresh.
    GLimp_RestoreGamma();
    if (ctx != nullptr) {
        // GLX puts off destroying a context that is still current, so it is released first.
        glXMakeCurrent(dpy, None, nullptr);
        glXDestroyContext(dpy, ctx);
    }
    if (win != 0) {
        XDestroyWindow(dpy, win);
    }
    if (cmap != 0) {
        XFreeColormap(dpy, cmap);
        cmap = 0;
    }
    if (vidmode_active && vidmodes != nullptr && num_vidmodes > 0) {
        // Must come before the list is freed, because the old mode is its first entry.
        XF86VidModeSwitchToMode(dpy, scrnum, vidmodes[0]);
    }
    GLimp_FreeVidModes();
    // Mends a fault: closing the connection here let an X server that resets
    // once its last client leaves refuse the restart's new connection, which
    // then fell back to full-screen mode 0. The connection stays for the next
    // window and ends with the program.
    XSync(dpy, False);

    // With these cleared GLX_Init can run again, and until then GLimp_SwapBuffers and
    // GLimp_ActivateContext do nothing although dpy stays open.
    vidmode_active = false;
    vidmode_ext = false;
    win = 0;
    ctx = nullptr;
    glimpWindow.isFullscreen = false;
}

void GLimp_CloseDisplay() {
    if (dpy == nullptr) {
        return;
    }
    GLimp_Shutdown();
    XCloseDisplay(dpy);
    // Lets a later GLimp_OpenDisplay connect anew.
    dpy = nullptr;
}

void GLimp_SwapBuffers() {
    if (dpy != nullptr && win != 0) {
        glXSwapBuffers(dpy, win);
    }
}

void GLimp_ActivateContext() {
    if (dpy != nullptr && ctx != nullptr) {
        glXMakeCurrent(dpy, win, ctx);
    }
}

void GLimp_DeactivateContext() {
    if (dpy != nullptr) {
        glXMakeCurrent(dpy, None, nullptr);
    }
}

// The ramp size, or 0 when the display has no gamma ramp to set.
static int GLimp_GammaRampSize() {
    int size = 0;
    if (!GLimp_HaveVidModeExtension() || !XF86VidModeGetGammaRampSize(dpy, scrnum, &size) || size <= 0) {
        return 0;
    }
    return size;
}

void GLimp_SaveGamma() {
    // A second save would record the program's own ramp in place of the display's, so the first is
    // kept until it is restored.
    if (dpy == nullptr || save_rampsize != 0) {
        return;
    }
    int size = GLimp_GammaRampSize();
    if (size == 0) {
        return;
    }
    save_red = new unsigned short[size];
    save_green = new unsigned short[size];
    save_blue = new unsigned short[size];
    if (!XF86VidModeGetGammaRamp(dpy, scrnum, size, save_red, save_green, save_blue)) {
        delete[] save_red;
        delete[] save_green;
        delete[] save_blue;
        save_red = save_green = save_blue = nullptr;
        return;
    }
    // Set last, since a size other than zero marks the saved ramps as valid.
    save_rampsize = size;
}

void GLimp_RestoreGamma() {
    if (save_rampsize == 0) {
        return;
    }
    if (dpy != nullptr) {
        XF86VidModeSetGammaRamp(dpy, scrnum, save_rampsize, save_red, save_green, save_blue);
    }
    delete[] save_red;
    delete[] save_green;
    delete[] save_blue;
    save_red = save_green = save_blue = nullptr;
    save_rampsize = 0;
}

void GLimp_SetGamma(unsigned short red[256], unsigned short green[256], unsigned short blue[256]) {
    if (dpy == nullptr) {
        return;
    }
    int size = GLimp_GammaRampSize();
    // A display without the extension (a virtual or remote server) has no
    // ramp to save or set.
    if (size == 0) {
        return;
    }
    // The display's ramp has to be read before the first change overwrites it.
    if (save_rampsize == 0) {
        GLimp_SaveGamma();
    }
    common->DPrintf("XF86VidModeGetGammaRampSize: %d\n", size);
    // The tables have 256 entries, so a longer ramp gets interpolated copies; at 1024 entries each
    // table step spreads over about four.
    if (size > 256) {
        unsigned short* l_red = new unsigned short[size];
        unsigned short* l_green = new unsigned short[size];
        unsigned short* l_blue = new unsigned short[size];
        GLimp_InterpolateGammaRamp(red, l_red, size);
        GLimp_InterpolateGammaRamp(green, l_green, size);
        GLimp_InterpolateGammaRamp(blue, l_blue, size);
        XF86VidModeSetGammaRamp(dpy, scrnum, size, l_red, l_green, l_blue);
        delete[] l_red;
        delete[] l_green;
        delete[] l_blue;
    } else {
        XF86VidModeSetGammaRamp(dpy, scrnum, size, red, green, blue);
    }
}

// Asks the NV-CONTROL extension first and the DRI report in /proc second. Returns megabytes, or 0
// when neither has a figure. dpy must be open, which Sys_GetVideoRam sees to.
static int Sys_GuessVideoRamFromDriver() {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XNVCTRLQueryExtension(dpy, &event_base, &error_base) && XNVCTRLQueryVersion(dpy, &major, &minor)) {
        common->Printf("found XNVCtrl extension %d.%d\n", major, minor);
        if (XNVCTRLIsNvScreen(dpy, scrnum)) {
            int kilobytes = 0;
            if (XNVCTRLQueryAttribute(dpy, scrnum, 0, NV_CTRL_VIDEO_RAM, &kilobytes)) {
                // The driver answers in kilobytes: 262144 gives 256. The DRI report is then not
                // consulted.
                return kilobytes >> 10;
            }
            common->Printf("XNVCtrlQueryAttribute NV_CTRL_VIDEO_RAM failed\n");
        } else {
            common->Printf("default screen %d is not controlled by NVIDIA driver\n", scrnum);
        }
    }

    int fd = open("/proc/dri/0/umm", O_RDONLY);
    if (fd != -1) {
        char buf[1024];
        // One read takes at most 1024 bytes, so lines beyond that in a longer report do not count.
        ssize_t len = read(fd, buf, sizeof(buf));
        if (len == -1) {
            common->Printf("read /proc/dri/0/umm failed: %s\n", strerror(errno));
        }
        close(fd);
        int megabytes = Sys_ParseDRIVideoRam(buf, static_cast<int>(len));
        if (megabytes != 0) {
            return megabytes;
        }
    }
    return 0;
}

#endif
