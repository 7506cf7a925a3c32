// Replaced by the render system (images, materials, models, worlds and the GL back end).
#include "framework/CVarSystem.h"
#include "framework/CmdSystem.h"
#include "framework/Common.h"
#include "renderer/GLConfig.h"
#include "renderer/GLState.h"
#include "renderer/Image.h"
#include "renderer/RenderSystem.h"
#include "sys/linux/glimp.h"

// Until the renderer exists, its GL start-up only opens the window from the
// display settings and starts input; the platform prints the visual and the
// GL strings. The renderer declares these settings itself.
static koCVar r_mode("r_mode", "3", CVF_RENDERER | CVF_ARCHIVE | CVF_INTEGER, "video mode number");
// The custom size is used when r_fullscreen is on and r_mode is -1. PlaceholderWindowParms raises
// anything below 320 by 240 to that minimum.
static koCVar r_customWidth("r_customWidth", "720", CVF_RENDERER | CVF_ARCHIVE | CVF_INTEGER,
                            "custom screen width. set r_mode to -1 to activate");
static koCVar r_customHeight("r_customHeight", "486", CVF_RENDERER | CVF_ARCHIVE | CVF_INTEGER,
                             "custom screen height. set r_mode to -1 to activate");
// The windowed size applies when r_fullscreen is off, and r_mode then has no influence on the
// result.
static koCVar r_windowWidth("r_windowWidth", "1280", CVF_RENDERER | CVF_ARCHIVE | CVF_INTEGER,
                            "windowed mode width");
static koCVar r_windowHeight("r_windowHeight", "720", CVF_RENDERER | CVF_ARCHIVE | CVF_INTEGER,
                             "windowed mode height");
// With the defaults, full screen on and r_mode 3, the table below gives 1920 by 1080.
static koCVar r_fullscreen("r_fullscreen", "1", CVF_RENDERER | CVF_ARCHIVE | CVF_BOOL,
                           "0 = windowed, 1 = full screen", koCmdSystem::ArgCompletion_Boolean);

// The row number is the r_mode value. There are eleven rows, 0 to 10, and PlaceholderWindowParms
// checks against that literal 10, so adding or removing a row means changing the check as well.
// Row 0 also serves as the fallback size.
static const int placeholderModes[][2] = {{1280, 720},  {1366, 768},  {1600, 900},  {1920, 1080},
                                          {1920, 1200}, {2560, 1080}, {2560, 1440}, {3440, 1440},
                                          {3840, 2160}, {5120, 1440}, {5120, 2880}};

// Keeps a dimension between low and 16384. With low at 320, a value of 100 becomes 320, 1280 is
// unchanged and 20000 becomes 16384.
static int ClampSize(int value, int low) {
    return value < low ? low : (value > 16384 ? 16384 : value);
}

// Turns the display settings into window parameters, trying windowed mode first, then the custom
// size, then the mode table. Fields not set here stay at zero from the initialiser.
static glimpParms_t PlaceholderWindowParms() {
    glimpParms_t parms = {};
    parms.fullScreen = r_fullscreen.GetBool();
    int mode = r_mode.GetInteger();
    if (!parms.fullScreen) {
        parms.width = ClampSize(r_windowWidth.GetInteger(), 320);
        parms.height = ClampSize(r_windowHeight.GetInteger(), 240);
    } else if (mode == -1) {
        parms.width = ClampSize(r_customWidth.GetInteger(), 320);
        parms.height = ClampSize(r_customHeight.GetInteger(), 240);
    } else {
        // The value -1 was taken by the branch above, so this catches -2 and lower or 11 and
        // higher, and keeps the table index in range.
        if (mode < 0 || mode > 10) {
            mode = 0;
        }
        parms.width = placeholderModes[mode][0];
        parms.height = placeholderModes[mode][1];
    }
    return parms;
}

// Fills the whole koRenderSystem interface so that the engine has an object to call. Init,
// Shutdown and the two OpenGL methods do real work; the remaining methods ignore their input and
// give back false, zero or null where an answer is due.
class koRenderSystemPlaceholder : public koRenderSystem {
public:
    // The image manager starts with the renderer, so materials find the
    // default and intrinsic images; its images live until the program ends.
    void Init() override {
        // A set defaultImage is taken as the sign that the image manager has already started, so
        // calling Init again does nothing.
        if (!globalImages->defaultImage) {
            globalImages->Init();
        }
    }
    void Shutdown() override { ShutdownOpenGL(); }
    void InitOpenGL() override {
        // A repeated call leaves the open window alone. To apply changed display settings,
        // ShutdownOpenGL has to run first.
        if (windowOpen) {
            return;
        }
        glimpParms_t parms = PlaceholderWindowParms();
        // The size is written to glConfig before the window is tried, and written again for the
        // fallback, so it matches whichever attempt succeeds.
        glConfig.vidWidth = parms.width;
        glConfig.vidHeight = parms.height;
        if (!GLimp_Init(parms)) {
            // the safe settings: mode 0 in full screen
            parms = {};
            // The parameters were just cleared, so nothing from the failed attempt carries over
            // except what is set again here.
            parms.width = placeholderModes[0][0];
            parms.height = placeholderModes[0][1];
            parms.fullScreen = true;
            glConfig.vidWidth = parms.width;
            glConfig.vidHeight = parms.height;
            if (!GLimp_Init(parms)) {
                common->FatalError("Unable to initialize OpenGL");
            }
        }
        // Set once a window exists, so ShutdownOpenGL never tears down one that failed to open.
        // Input and image start-up come afterwards because the window and its GL context must be
        // there first.
        windowOpen = true;
        Sys_InitInput();
        R_StartImageGL();
    }
    void ShutdownOpenGL() override {
        if (windowOpen) {
            // Images are stopped before the platform layer closes, since GL objects can be
            // released only while their context still exists. This reverses the order used in
            // InitOpenGL.
            R_StopImageGL();
            GLimp_Shutdown();
            windowOpen = false;
        }
    }
    // The answer does not follow windowOpen: callers are told that GL is not running even after
    // InitOpenGL has opened the window.
    bool IsOpenGLRunning() const override { return false; }
    bool IsFullScreen() const override { return false; }
    int GetScreenWidth() const override { return 0; }
    int GetScreenHeight() const override { return 0; }
    int GetVideoRestartCount() const override { return 0; }
    // Callers get null here and have to test for it before using the world.
    koRenderWorld* AllocRenderWorld() override { return nullptr; }
    void FreeRenderWorld(koRenderWorld*) override {}
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    bool RegisterFont(const char*, fontInfoEx_t&) override { return false; }
    void SetColor(const koVec4&) override {}
    void SetColor4(float, float, float, float) override {}
    void DrawStretchPic(float, float, float, float, float, float, float, float, const koMaterial*) override {}
    void DrawStretchTri(const koVec2&, const koVec2&, const koVec2&, const koVec2&, const koVec2&,
                        const koVec2&, const koMaterial*) override {}
    void GlobalToNormalizedDeviceCoordinates(const koVec3&, koVec3&) override {}
    // The outputs are written even though there is nothing to report, so a caller never reads
    // uninitialised values.
    void GetGLSettings(int& width, int& height) override { width = height = 0; }
    void DrawSmallChar(int, int, int, const koMaterial*) override {}
    void DrawSmallStringExt(int, int, const char*, const koVec4&, bool, const koMaterial*) override {}
    void DrawBigChar(int, int, int, const koMaterial*) override {}
    void DrawBigStringExt(int, int, const char*, const koVec4&, bool, const koMaterial*) override {}
    // Just the setters are overridden; the matching getters are inherited from koRenderSystem, so
    // a value set here is not remembered by this class.
    void SetScopeView(bool) override {}
    void SetSpiritWalkView(bool) override {}
    void SetShuttleView(bool) override {}
    void WriteDemoPics() override {}
    void DrawDemoPics() override {}
    void BeginFrame(int, int) override {}
    void EndFrame(int* frontEndMsec, int* backEndMsec) override {
        // Either pointer may be null when the caller does not want that timing.
        if (frontEndMsec)
            *frontEndMsec = 0;
        if (backEndMsec)
            *backEndMsec = 0;
    }
    void CropRenderSize(int, int, bool, bool) override {}
    void CaptureRenderToImage(const char*) override {}
    void CaptureRenderToFile(const char*, bool) override {}
    void UnCrop() override {}
    void GetCardCaps(bool& oldCard, bool& nv10or20) override { oldCard = nv10or20 = false; }
    bool UploadImage(const char*, const unsigned char*, int, int) override { return false; }
    // Creation and lookup give null, and the methods below that take an image or render texture
    // never follow the pointer, so passing that null back to them is harmless.
    koImage* CreateImage(const char*, koImageOpts*, textureFilter_t) override { return nullptr; }
    koImage* FindImage(const char*) override { return nullptr; }
    koRenderTexture* CreateRenderTexture(koImage*, koImage*, koImage*, koImage*) override { return nullptr; }
    void DestroyRenderTexture(koRenderTexture*) override {}
    void ResizeImage(koImage*, int, int) override {}
    void ResizeRenderTexture(koRenderTexture*, int, int) override {}
    void BindRenderTexture(koRenderTexture*, koRenderTexture*) override {}
    void ResolveMSAA(koRenderTexture*, koRenderTexture*, bool) override {}
    void ClearRenderTarget(bool, bool, float, float, float, float) override {}
    void SetUseUIViewportFor2D(bool) override {}
    bool GetUseUIViewportFor2D() const override { return false; }
    void GetImageSize(koImage*, int& width, int& height) override { width = height = 0; }
    void DrawStretchPic(const koDrawVert*, const int*, int, int, const koMaterial*, bool, float, float, float,
                        float) override {}
    void PrintMemInfo(MemInfo_t*) override {}
    void TakeScreenshot(int, int, const char*, int, renderView_s*) override {}

private:
    bool windowOpen = false;
};

// The address of a static object is a constant initialiser, so renderSystem already points here
// before constructors of other global objects run.
static koRenderSystemPlaceholder renderSystemPlaceholder;
koRenderSystem* renderSystem = &renderSystemPlaceholder;
