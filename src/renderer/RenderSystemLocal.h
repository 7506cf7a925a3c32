/*
 * Declares the concrete render system behind the abstract koRenderSystem interface, with the
 * helper functions and settings that the renderer's units share. Engine code makes its calls
 * through the virtual methods, while renderer units can reach the same state through the global
 * object tr. That state covers the frame and view counters, the view under construction, the crop
 * stack, the GUI models and the bound render texture. GL start-up, display modes and render
 * texture work are declared as free functions, so they can be called without going through the
 * object.
 */
#ifndef TW_RENDERER_RENDERSYSTEMLOCAL_H
#define TW_RENDERER_RENDERSYSTEMLOCAL_H

// The render system object: frames, the crop stack, captures, 2D drawing
// through the GUI model, and start-up and shutdown of the GL side.

#include <cstdint>
#include <cstdio>

#include "library/List.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystem.h"
#include "renderer/RenderWorld.h"

// Forward declarations are enough here because the class holds just pointers to these types. A
// unit that follows such a pointer has to include the full definition itself.
class koGuiModel;
class koCinematic;
class koRenderWorldLocal;

// This sizes renderCrops, so a crop index has to stay within 0 to 7. A push at index 7 has no
// further slot to use.
constexpr int MAX_RENDER_CROPS = 8;

// A crop entry is four plain integers with no ownership, so one can be copied whole as the
// starting point for another.
struct renderCrop_t {
    int x, y, width, height;
};

// The fields are public, so other renderer units can read and write them with no accessor in
// between. Nothing in the class enforces the rules between fields, so a change to one has to be
// checked against its users across the renderer.
class koRenderSystemLocal : public koRenderSystem {
public:
    koRenderSystemLocal();
    // The override compiles because the base destructor is virtual, which also makes deletion
    // through a koRenderSystem pointer run this one.
    ~koRenderSystemLocal() override;

    void Init() override;
    void Shutdown() override;
    void InitOpenGL() override;
    void ShutdownOpenGL() override;
    bool IsOpenGLRunning() const override;
    bool IsFullScreen() const override;
    int GetScreenWidth() const override;
    int GetScreenHeight() const override;
    int GetVideoRestartCount() const override { return videoRestartCount; }
    koRenderWorld* AllocRenderWorld() override;
    void FreeRenderWorld(koRenderWorld* rw) override;
    void BeginLevelLoad() override;
    void EndLevelLoad() override;
    bool RegisterFont(const char* fontName, fontInfoEx_t& font) override;
    void SetColor(const koVec4& rgba) override;
    void SetColor4(float r, float g, float b, float a) override;
    void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        const koMaterial* material) override;
    void DrawStretchTri(const koVec2& p1, const koVec2& p2, const koVec2& p3, const koVec2& t1,
                        const koVec2& t2, const koVec2& t3, const koMaterial* material) override;
    void GlobalToNormalizedDeviceCoordinates(const koVec3& global, koVec3& ndc) override;
    void GetGLSettings(int& width, int& height) override;
    void DrawSmallChar(int x, int y, int ch, const koMaterial* material) override;
    void DrawSmallStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                            const koMaterial* material) override;
    void DrawBigChar(int x, int y, int ch, const koMaterial* material) override;
    void DrawBigStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                          const koMaterial* material) override;
    // These three view flags are stored and returned with no side effect. Setting one changes
    // nothing by itself; it takes effect when other code next reads the field.
    bool IsScopeView() override { return scopeView; }
    void SetScopeView(bool view) override { scopeView = view; }
    bool IsSpiritWalkView() override { return spiritWalkView; }
    void SetSpiritWalkView(bool view) override { spiritWalkView = view; }
    bool IsShuttleView() override { return shuttleView; }
    void SetShuttleView(bool view) override { shuttleView = view; }
    void WriteDemoPics() override;
    void DrawDemoPics() override;
    void BeginFrame(int windowWidth, int windowHeight) override;
    void EndFrame(int* frontEndMsec, int* backEndMsec) override;
    // Default arguments are chosen from the static type at the call. A call through a
    // koRenderSystem pointer uses the defaults declared in the base class and not these, so the
    // two sets should be kept alike.
    void CropRenderSize(int width, int height, bool makePowerOfTwo = false,
                        bool forceDimensions = false) override;
    void CaptureRenderToImage(const char* imageName) override;
    void CaptureRenderToFile(const char* fileName, bool fixAlpha = false) override;
    void UnCrop() override;
    void GetCardCaps(bool& lessOptimalCard, bool& normalCompressionCard) override;
    bool UploadImage(const char* imageName, const unsigned char* data, int width, int height) override;
    koImage* CreateImage(const char* name, koImageOpts* opts, textureFilter_t filter) override;
    koImage* FindImage(const char* name) override;
    // The second and third extra colour images may be left out, in which case null is passed. As
    // with the crop call, the defaults used depend on the type the caller holds.
    koRenderTexture* CreateRenderTexture(koImage* colorImage, koImage* depthImage,
                                         koImage* colorImage2 = nullptr,
                                         koImage* colorImage3 = nullptr) override;
    void DestroyRenderTexture(koRenderTexture* renderTexture) override;
    void ResizeImage(koImage* image, int width, int height) override;
    void ResizeRenderTexture(koRenderTexture* renderTexture, int width, int height) override;
    void BindRenderTexture(koRenderTexture* renderTexture, koRenderTexture* renderTexture2) override;
    void ResolveMSAA(koRenderTexture* source, koRenderTexture* dest, bool resolveDepth) override;
    void ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b, float a) override;
    void SetUseUIViewportFor2D(bool use) override;
    bool GetUseUIViewportFor2D() const override { return useUIViewportFor2D; }
    void GetImageSize(koImage* image, int& width, int& height) override;
    // The indexed form of DrawStretchPic. Declaring one overload in a derived class hides the base
    // class's others of that name, so both forms have to be declared here to stay callable on this
    // type.
    void DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount, int indexCount,
                        const koMaterial* material, bool clip, float minX, float minY, float maxX,
                        float maxY) override;
    void PrintMemInfo(MemInfo_t* mi) override;
    void TakeScreenshot(int width, int height, const char* fileName, int blends, renderView_s* ref) override;

    // These four are not part of the virtual interface, so they can be called through tr but not
    // through a koRenderSystem pointer.
    void Clear();
    void SetBackEndRenderer();
    void RenderViewToViewport(const renderView_s* renderView, koScreenRect* viewport);
    void ProcessPendingRenderTextureDeletes();

    bool takingScreenshot;
    int frameNumber;
    int viewNumber;    // the view counter: bumped per view and per reference pass
    float sortOffset;  // added to each draw surface's sort so equal sorts keep their order
    int videoRestartCount;
    int staticAllocBytes;
    float frameTimeSeconds;
    int tileOffset[2];
    int tileTargetSize[2];
    int tileWindowSize[2];    // the window's own size while tiles of a larger picture are drawn
    int uiViewportWindow[2];  // the window size of the last frame
    int backEndRenderer;
    bool vertexProgramsInBackEnd;
    float backEndMaxLightScale;
    float ambientNormalVector[4];
    // The list holds interface pointers while primaryWorld below has the local type, so code that
    // takes a world from the list needs a cast to reach members of koRenderWorldLocal.
    koList<koRenderWorld*> worlds;
    koRenderWorldLocal* primaryWorld;
    renderView_s primaryRenderView;
    viewDef_s* primaryView;
    const koMaterial* defaultMaterial;
    koImage* testImage;
    koCinematic* testVideo;
    float videoTestStart;
    viewDef_s* viewDef;  // the view being built, null between views
    // the per-frame counters are the global frontEndCounters
    drawViewCommand_t lockSurfacesCmd;
    viewEntity_s identitySpace;
    FILE* logFile;
    int stencilIncr;
    int stencilDecr;
    // The storage is fixed inside the object, so pushing a crop allocates nothing, and an index
    // past the end would overwrite the fields that follow.
    renderCrop_t renderCrops[MAX_RENDER_CROPS];
    int currentRenderCrop;
    int guiRecursionLevel;
    koGuiModel* guiModel;
    koGuiModel* demoGuiModel;
    koList<koRenderTexture*> pendingRenderTextureDeletes;
    bool useUIViewportFor2D;
    bool scopeView;
    bool spiritWalkView;
    bool shuttleView;
    koRenderTexture* boundRenderTexture;
    // The 256 entries give one slot for each value of an 8-bit channel, and each slot holds a
    // 16-bit result from 0 to 65535.
    unsigned short gammaTable[256];
};

extern koRenderSystemLocal tr;

// The video modes r_mode selects.
struct vidmode_t {
    const char* description;
    int width, height;
};
// The array is declared without a size, so sizeof cannot be used on it here. Loops and range
// checks need s_numVidModes, and valid indexes run from 0 to s_numVidModes - 1.
extern const vidmode_t r_vidModes[];
extern const int s_numVidModes;

// The size comes back through the two references, and the bool result is separate from it, so a
// caller should test the result before relying on the size.
bool R_GetModeInfo(int& width, int& height, int mode);
void R_GetWindowedModeInfo(int& width, int& height);
void R_NormalizeDisplayCvars();
void R_SetColorMappings();
void GL_CheckErrors();
bool R_CheckExtension(const char* name);
// Whether the GL renderer string names a software rasterizer.
bool R_SoftwareRasterizer(const char* renderer);
void R_InitOpenGL();
void R_PerformFullVidRestart(bool forceWindowed);
void R_VidRestart_f(const koCmdArgs& args);
void R_ListModes_f(const koCmdArgs& args);
// Registers the renderer's console commands.
void R_InitCommands();

// The render demo being written, null when none. The session keeps it and
// points the hook at its own answer in its Init; until then none is written.
class koDemoFile;
// Being a function pointer, the hook lets the renderer ask about the demo without a link-time call
// into the session. The forward declaration above is all it needs of the type.
extern koDemoFile* (*r_sessionRecordingDemo)();
koDemoFile* R_RenderDemoBeingWritten();

// Render textures through the image code: made on a colour and a depth image,
// resized, bound and destroyed.
koRenderTexture* R_NewRenderTexture(koImage* color, koImage* depth, koImage* color2, koImage* color3);
void R_DeleteRenderTexture(koRenderTexture* renderTexture);
void R_ResizeRenderTexture(koRenderTexture* renderTexture, int width, int height);
void R_RenderTextureSize(const koRenderTexture* renderTexture, int& width, int& height);
void R_BindNullRenderTexture();

// Renderer settings read across the render system's units.
extern koCVar r_renderer;
// These settings have external linkage. A unit that defines its own static r_mode or r_fullscreen,
// as the placeholder render system does, cannot include this header, because the two declarations
// would conflict.
extern koCVar r_mode;
extern koCVar r_fullscreen;
extern koCVar r_borderless;
extern koCVar r_windowWidth;
extern koCVar r_windowHeight;
extern koCVar r_customWidth;
extern koCVar r_customHeight;
extern koCVar r_displayRefresh;
extern koCVar r_multiSamples;
extern koCVar r_inhibitFragmentProgram;
extern koCVar r_gamma;
extern koCVar r_brightness;
extern koCVar r_ignoreGLErrors;
extern koCVar r_lightDetailLevel;
extern koCVar r_forceLoadImages;
extern koCVar image_anisotropy;
extern koCVar r_screenFraction;
extern koCVar r_frontBuffer;
extern koCVar r_skipBackEnd;
extern koCVar r_showSurfaces;
extern koCVar r_showDynamic;
extern koCVar r_showCull;
extern koCVar r_showAlloc;
extern koCVar r_showInteractions;
extern koCVar r_showDefs;
extern koCVar r_showUpdates;
extern koCVar r_showMemory;
extern koCVar r_showLightScale;
extern koCVar r_showDemo;
extern koCVar r_logFile;
extern koCVar r_useCachedDynamicModels;
extern koCVar r_skipParticles;

#endif
