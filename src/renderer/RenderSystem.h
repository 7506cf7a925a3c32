#ifndef TW_RENDERER_RENDERSYSTEM_H
#define TW_RENDERER_RENDERSYSTEM_H

class koVec2;
class koVec3;
class koVec4;
class koMaterial;
class koRenderWorld;
class koImage;
struct koImageOpts;
class koRenderTexture;
class koDrawVert;
struct fontInfoEx_t;
struct renderView_s;
struct MemInfo_t;
enum textureFilter_t : int;

// The render system's interface, shared with the game module: the slot order
// is a binary interface.
class koRenderSystem {
public:
    virtual ~koRenderSystem() {}
    virtual void DeferredInit() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual void InitOpenGL() = 0;
    virtual void ShutdownOpenGL() = 0;
    virtual bool IsOpenGLRunning() const = 0;
    virtual bool IsFullScreen() const = 0;
    virtual int GetScreenWidth() const = 0;
    virtual int GetScreenHeight() const = 0;
    virtual int GetVideoRestartCount() const = 0;
    virtual koRenderWorld* AllocRenderWorld() = 0;
    virtual void FreeRenderWorld(koRenderWorld* rw) = 0;
    virtual void BeginLevelLoad() = 0;
    virtual void EndLevelLoad() = 0;
    virtual bool RegisterFont(const char* fontName, fontInfoEx_t& font) = 0;
    virtual void SetColor(const koVec4& rgba) = 0;
    virtual void SetColor4(float r, float g, float b, float a) = 0;
    virtual void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                const koMaterial* material) = 0;
    virtual void DrawStretchTri(const koVec2& p1, const koVec2& p2, const koVec2& p3, const koVec2& t1,
                                const koVec2& t2, const koVec2& t3, const koMaterial* material) = 0;
    virtual void GlobalToNormalizedDeviceCoordinates(const koVec3& global, koVec3& ndc) = 0;
    virtual void GetGLSettings(int& width, int& height) = 0;
    virtual void DrawSmallChar(int x, int y, int ch, const koMaterial* material) = 0;
    virtual void DrawSmallStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                                    const koMaterial* material) = 0;
    virtual void DrawBigChar(int x, int y, int ch, const koMaterial* material) = 0;
    virtual void DrawBigStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                                  const koMaterial* material) = 0;
    virtual void SetEntireSceneMaterial(koMaterial*) {}
    virtual bool IsScopeView() { return false; }
    virtual void SetScopeView(bool view) = 0;
    virtual bool IsSpiritWalkView() { return false; }
    virtual void SetSpiritWalkView(bool view) = 0;
    virtual bool IsShuttleView() { return false; }
    virtual void SetShuttleView(bool view) = 0;
    virtual bool SupportsFragmentPrograms() { return true; }
    virtual int VideoCardNumber() { return 0; }
    virtual void LogViewRender(const renderView_s*) {}
    virtual void WriteDemoPics() = 0;
    virtual void DrawDemoPics() = 0;
    virtual void BeginFrame(int windowWidth, int windowHeight) = 0;
    virtual void EndFrame(int* frontEndMsec, int* backEndMsec) = 0;
    virtual void CropRenderSize(int width, int height, bool makePowerOfTwo = false, bool forceDimensions = false) = 0;
    virtual void CaptureRenderToImage(const char* imageName) = 0;
    virtual void CaptureRenderToFile(const char* fileName, bool fixAlpha = false) = 0;
    virtual void UnCrop() = 0;
    virtual void GetCardCaps(bool& oldCard, bool& nv10or20) = 0;
    virtual bool UploadImage(const char* imageName, const unsigned char* data, int width, int height) = 0;
    virtual koImage* CreateImage(const char* name, koImageOpts* opts, textureFilter_t filter) = 0;
    virtual koImage* FindImage(const char* name) = 0;
    virtual koRenderTexture* CreateRenderTexture(koImage* colorImage, koImage* depthImage,
                                                 koImage* colorImage2 = nullptr, koImage* colorImage3 = nullptr) = 0;
    virtual void DestroyRenderTexture(koRenderTexture* renderTexture) = 0;
    virtual void ResizeImage(koImage* image, int width, int height) = 0;
    virtual void ResizeRenderTexture(koRenderTexture* renderTexture, int width, int height) = 0;
    virtual void BindRenderTexture(koRenderTexture* renderTexture, koRenderTexture* renderTexture2) = 0;
    virtual void ResolveMSAA(koRenderTexture* source, koRenderTexture* dest, bool resolveDepth) = 0;
    virtual void ClearRenderTarget(bool clearColor, bool clearDepth, float r, float g, float b, float a) = 0;
    virtual void SetUseUIViewportFor2D(bool use) = 0;
    virtual bool GetUseUIViewportFor2D() const = 0;
    virtual void GetImageSize(koImage* image, int& width, int& height) = 0;
    virtual void DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount, int indexCount,
                                const koMaterial* material, bool clip, float minX, float minY, float maxX,
                                float maxY) = 0;
    virtual void PrintMemInfo(MemInfo_t* mi) = 0;
    virtual void TakeScreenshot(int width, int height, const char* fileName, int blends, renderView_s* ref) = 0;
};

extern koRenderSystem* renderSystem;

#endif
