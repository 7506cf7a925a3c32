// Replaced by the render system (images, materials, models, worlds and the GL back end).
#include "renderer/RenderSystem.h"

class koRenderSystemPlaceholder : public koRenderSystem {
public:
    void Init() override {}
    void Shutdown() override {}
    void InitOpenGL() override {}
    void ShutdownOpenGL() override {}
    bool IsOpenGLRunning() const override { return false; }
    bool IsFullScreen() const override { return false; }
    int GetScreenWidth() const override { return 0; }
    int GetScreenHeight() const override { return 0; }
    int GetVideoRestartCount() const override { return 0; }
    koRenderWorld* AllocRenderWorld() override { return nullptr; }
    void FreeRenderWorld(koRenderWorld*) override {}
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    bool RegisterFont(const char*, fontInfoEx_t&) override { return false; }
    void SetColor(const koVec4&) override {}
    void SetColor4(float, float, float, float) override {}
    void DrawStretchPic(float, float, float, float, float, float, float, float, const koMaterial*) override {}
    void DrawStretchTri(const koVec2&, const koVec2&, const koVec2&, const koVec2&, const koVec2&, const koVec2&,
                        const koMaterial*) override {}
    void GlobalToNormalizedDeviceCoordinates(const koVec3&, koVec3&) override {}
    void GetGLSettings(int& width, int& height) override { width = height = 0; }
    void DrawSmallChar(int, int, int, const koMaterial*) override {}
    void DrawSmallStringExt(int, int, const char*, const koVec4&, bool, const koMaterial*) override {}
    void DrawBigChar(int, int, int, const koMaterial*) override {}
    void DrawBigStringExt(int, int, const char*, const koVec4&, bool, const koMaterial*) override {}
    void SetScopeView(bool) override {}
    void SetSpiritWalkView(bool) override {}
    void SetShuttleView(bool) override {}
    void WriteDemoPics() override {}
    void DrawDemoPics() override {}
    void BeginFrame(int, int) override {}
    void EndFrame(int* frontEndMsec, int* backEndMsec) override {
        if (frontEndMsec) *frontEndMsec = 0;
        if (backEndMsec) *backEndMsec = 0;
    }
    void CropRenderSize(int, int, bool, bool) override {}
    void CaptureRenderToImage(const char*) override {}
    void CaptureRenderToFile(const char*, bool) override {}
    void UnCrop() override {}
    void GetCardCaps(bool& oldCard, bool& nv10or20) override { oldCard = nv10or20 = false; }
    bool UploadImage(const char*, const unsigned char*, int, int) override { return false; }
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
};

static koRenderSystemPlaceholder renderSystemPlaceholder;
koRenderSystem* renderSystem = &renderSystemPlaceholder;
