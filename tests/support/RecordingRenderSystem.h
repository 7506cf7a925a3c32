#ifndef TW_TESTS_SUPPORT_RECORDINGRENDERSYSTEM_H
#define TW_TESTS_SUPPORT_RECORDINGRENDERSYSTEM_H

// A render system that draws nothing and logs every 2D call in order. While a
// koRecordingRenderSystem lives, the global renderSystem points at it.

#include <string>
#include <vector>

#include "library/math/Vector.h"
#include "renderer/RenderSystem.h"

struct koRecorded2D {
    enum op_t { SET_COLOR, STRETCH_PIC, STRETCH_TRI, SMALL_CHAR, SMALL_STRING, BIG_CHAR, BIG_STRING, QUAD };
    op_t op;
    koVec4 color;  // SET_COLOR (also SetColor4), the colour set last for STRETCH_PIC, and the colour
                   // argument of the string calls
    float x, y, w, h;
    float s1, t1, s2, t2;
    int ch;            // character cell of STRETCH_PIC (from s1/t1) and the char calls
    std::string text;  // the string calls
    bool forceColor;
    const koMaterial* material;
    // QUAD (the indexed form with four vertices): x, y, w, h and the texture
    // coordinates come from vertices 0 and 2, color is the colour set last,
    // and every corner is kept as it came.
    bool clip;
    koVec3 corners[4];
    int indexes[6];
};

class koRecordingRenderSystem : public koRenderSystem {
public:
    koRecordingRenderSystem();
    ~koRecordingRenderSystem() override;
    koRecordingRenderSystem(const koRecordingRenderSystem&) = delete;
    koRecordingRenderSystem& operator=(const koRecordingRenderSystem&) = delete;

    std::vector<koRecorded2D> calls;
    int screenWidth = 640;
    int screenHeight = 480;
    // Fills the record of RegisterFont; without one, registration fails.
    bool (*fontFiller)(const char* fontName, fontInfoEx_t& font) = nullptr;
    std::vector<std::string> fontsAsked;  // names given to RegisterFont, in order
    bool recordQuads = true;              // off: quads are only counted
    long long quadCount = 0;
    koVec4 currentColor{1.0f, 1.0f, 1.0f, 1.0f};

    void Clear() { calls.clear(); }
    // The calls of one kind, in order.
    std::vector<koRecorded2D> Calls(koRecorded2D::op_t op) const;
    // The characters that STRETCH_PIC calls drew at this height, left to right
    // in call order, read back from their font cells.
    std::string TextAt(float y) const;
    // The characters that QUAD calls drew, in call order, from their font
    // cells.
    std::string QuadText() const;

    void Init() override {}
    void Shutdown() override {}
    void InitOpenGL() override {}
    void ShutdownOpenGL() override {}
    bool openGLRunning = false;  // what IsOpenGLRunning answers
    bool IsOpenGLRunning() const override { return openGLRunning; }
    bool IsFullScreen() const override { return false; }
    int GetScreenWidth() const override { return screenWidth; }
    int GetScreenHeight() const override { return screenHeight; }
    int GetVideoRestartCount() const override { return 0; }
    // The world handed out by AllocRenderWorld (null unless a test sets one),
    // and the worlds given back.
    koRenderWorld* allocWorld = nullptr;
    std::vector<koRenderWorld*> freedWorlds;
    koRenderWorld* AllocRenderWorld() override { return allocWorld; }
    void FreeRenderWorld(koRenderWorld* rw) override { freedWorlds.push_back(rw); }
    void BeginLevelLoad() override {}
    void EndLevelLoad() override {}
    bool RegisterFont(const char* fontName, fontInfoEx_t& font) override;
    void SetColor(const koVec4& rgba) override;
    void SetColor4(float r, float g, float b, float a) override;
    void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        const koMaterial* material) override;
    void DrawStretchTri(const koVec2&, const koVec2&, const koVec2&, const koVec2&, const koVec2&,
                        const koVec2&, const koMaterial* material) override;
    void GlobalToNormalizedDeviceCoordinates(const koVec3&, koVec3&) override {}
    void GetGLSettings(int& width, int& height) override {
        width = screenWidth;
        height = screenHeight;
    }
    void DrawSmallChar(int x, int y, int ch, const koMaterial* material) override;
    void DrawSmallStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                            const koMaterial* material) override;
    void DrawBigChar(int x, int y, int ch, const koMaterial* material) override;
    void DrawBigStringExt(int x, int y, const char* string, const koVec4& setColor, bool forceColor,
                          const koMaterial* material) override;
    void SetScopeView(bool) override {}
    void SetSpiritWalkView(bool) override {}
    void SetShuttleView(bool) override {}
    void WriteDemoPics() override {}
    void DrawDemoPics() override {}
    void BeginFrame(int, int) override {}
    void EndFrame(int* frontEndMsec, int* backEndMsec) override {
        if (frontEndMsec)
            *frontEndMsec = 0;
        if (backEndMsec)
            *backEndMsec = 0;
    }
    void CropRenderSize(int, int, bool, bool) override {}
    void CaptureRenderToImage(const char*) override {}
    void CaptureRenderToFile(const char*, bool) override {}
    void UnCrop() override {}
    void GetCardCaps(bool& lessOptimalCard, bool& normalCompressionCard) override {
        lessOptimalCard = normalCompressionCard = false;
    }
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
    void DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount, int indexCount,
                        const koMaterial* material, bool clip, float, float, float, float) override;
    void PrintMemInfo(MemInfo_t*) override {}
    void TakeScreenshot(int, int, const char*, int, renderView_s*) override {}

private:
    koRenderSystem* saved;
};

#endif
