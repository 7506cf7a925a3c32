#ifndef TW_GUI_DEVICECONTEXT_H
#define TW_GUI_DEVICECONTEXT_H

// The drawing surface of the GUI system: a virtual canvas (640 x 480 unless
// resized) mapped onto the renderer's 640 x 480 2D space with aspect
// correction, a stack of clip rectangles, an optional 3D transform, fonts and
// text layout. Every window draws through the one device context.

#include "library/List.h"
#include "library/Str.h"
#include "library/math/Matrix.h"
#include "library/math/Vector.h"
#include "renderer/Font.h"

class koDrawVert;
class koMaterial;

class koRectangle {
public:
    float x, y, w, h;

    koRectangle() : x(0.0f), y(0.0f), w(0.0f), h(0.0f) {}
    koRectangle(float ix, float iy, float iw, float ih) : x(ix), y(iy), w(iw), h(ih) {}
    float Bottom() const { return y + h; }
    float Right() const { return x + w; }
    void Offset(float dx, float dy) {
        x += dx;
        y += dy;
    }
    bool Contains(float xt, float yt) const {
        if (w == 0.0f && h == 0.0f) {
            return false;
        }
        return xt >= x && xt <= Right() && yt >= y && yt <= Bottom();
    }
    bool operator==(const koRectangle& r) const { return x == r.x && y == r.y && w == r.w && h == r.h; }
    koVec4& ToVec4() { return *reinterpret_cast<koVec4*>(&x); }
    const koVec4& ToVec4() const { return *reinterpret_cast<const koVec4*>(&x); }
};
static_assert(sizeof(koRectangle) == 16, "koRectangle layout");

// Positions, widths and scales come from GUI definitions and saves as any
// float; they become ints (truncated) only inside a range far past any
// screen, so that a huge or NaN value cannot make the conversion undefined.
inline int GuiScreenInt(float v) {
    const float limit = 1048576.0f;
    if (!(v > -limit)) {
        return v < 0.0f ? -1048576 : 0;
    }
    return v < limit ? static_cast<int>(v) : 1048576;
}

class koDeviceContext {
public:
    enum { CURSOR_ARROW, CURSOR_HAND, CURSOR_MENU, CURSOR_COUNT };
    enum {
        SCROLLBAR_HBACK,
        SCROLLBAR_VBACK,
        SCROLLBAR_THUMB,
        SCROLLBAR_RIGHT,
        SCROLLBAR_LEFT,
        SCROLLBAR_UP,
        SCROLLBAR_DOWN,
        SCROLLBAR_COUNT
    };
    enum { ALIGN_LEFT, ALIGN_CENTER, ALIGN_RIGHT };

    static koVec4 colorWhite;
    static koVec4 colorBlack;
    static koVec4 colorRed;

    koDeviceContext();
    // Mends a fault: clearing the shared font list here ran after the list's
    // own destructor at an exit from the middle of a frame and freed it
    // twice. The manager's Shutdown clears it; at exit it frees itself.
    ~koDeviceContext() = default;
    koDeviceContext(const koDeviceContext&) = delete;
    koDeviceContext& operator=(const koDeviceContext&) = delete;

    void Init();
    void Shutdown();

    void SetSize(float width, float height);
    void SetAspectCorrection(bool enable) { aspectCorrection = enable; }
    void GetVirtualScreenExpansion(float width, float height, float& expandX, float& expandY) const;
    void GetCursorBounds(float& minX, float& maxX, float& minY, float& maxY) const;
    void SetCursor(int n) { cursor = (n >= 0 && n < CURSOR_COUNT) ? n : CURSOR_ARROW; }
    int GetCursor() const { return cursor; }

    void PushClipRect(const koRectangle& r) { clipRects.Append(r); }
    void PopClipRect();
    void EnableClipping(bool enable) { enableClipping = enable; }
    bool ClippingEnabled() const { return enableClipping; }
    int ClipDepth() const { return clipRects.Num(); }
    bool ClippedCoords(float* x, float* y, float* w, float* h, float* s1 = nullptr, float* t1 = nullptr,
                       float* s2 = nullptr, float* t2 = nullptr) const;
    void AdjustCoords(float* x, float* y, float* w, float* h) const;

    void SetTransformInfo(const koVec3& origin, const koMat3& matrix);
    void GetTransformInfo(koVec3& origin, koMat3& matrix) const;

    void DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        const koMaterial* material);
    void DrawStretchPicRotated(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                               const koMaterial* material, float angle);
    void DrawMaterial(float x, float y, float w, float h, const koMaterial* material, const koVec4& color,
                      float scaleX = 1.0f, float scaleY = 1.0f);
    void DrawMaterialRotated(float x, float y, float w, float h, const koMaterial* material,
                             const koVec4& color, float scaleX, float scaleY, float angle);
    void DrawFilledRect(float x, float y, float w, float h, const koVec4& color);
    void DrawRect(float x, float y, float w, float h, float size, const koVec4& color);
    void DrawCursor(float* x, float* y, float size);

    void SetRetailSplineEffect(float amount, int segments);
    void ClearRetailSplineEffect();
    bool SplineEffectActive() const { return splineActive; }

    // Text and fonts.
    int FindFont(const char* name);
    void SetupFonts();
    fontInfoEx_t* SetFont(int num);
    void SetFontByScale(float scale);
    int CharWidth(char c, float scale);
    int TextWidth(const char* text, float scale, int limit);
    int MaxCharWidth(float scale);
    int MaxCharHeight(float scale);
    void PaintChar(float x, float y, float width, float height, float scale, float s, float t, float s2,
                   float t2, const koMaterial* material);
    void DrawEditCursor(float x, float y, float scale);
    int DrawText(float x, float y, float scale, koVec4 color, const char* text, float adjust, int limit,
                 int style, int cursor = -1);
    int DrawText(const char* text, float scale, int textAlign, koVec4 color, koRectangle rectDraw, bool wrap,
                 int cursor = -1, bool calcOnly = false, koList<int>* breaks = nullptr, int limit = 0);
    static int NumFonts() { return fonts.Num(); }
    const koStr& FontLanguage() const { return fontLang; }

    float ScaleX() const { return xScale; }
    float ScaleY() const { return yScale; }
    float OffsetX() const { return xOffset; }
    float OffsetY() const { return yOffset; }
    float VirtualWidth() const { return vidWidth; }
    float VirtualHeight() const { return vidHeight; }
    bool GetOverStrike() const { return overStrike; }
    void SetOverStrike(bool b) { overStrike = b; }
    const koMaterial* WhiteMaterial() const { return whiteImage; }
    const koMaterial* ScrollBarMaterial(int i) const { return scrollBarImages[i]; }
    const koMaterial* CursorMaterial(int i) const { return cursorImages[i]; }

    // The lines of text layout stop at this many characters (a longer run with
    // no break is cut there and goes on in the next line).
    static constexpr int MAX_LINE_CHARS = 1023;

private:
    bool TargetSize(float& width, float& height) const;
    bool TransformApplies() const;
    bool TransformQuad(koDrawVert verts[4]) const;
    void DrawSplineGlyph(const glyphInfo_t* glyph, unsigned char c, int visibleIndex, int visibleCount,
                         float x, float y, float textX, float width, float lineHeight, float glyphFactor,
                         const koVec4& color);
    void EditCursorAtEscape(int cursor, int count, float x, float y, float scale, float adjust,
                            const koVec4& current);

    const koMaterial* cursorImages[CURSOR_COUNT];
    const koMaterial* scrollBarImages[SCROLLBAR_COUNT];
    const koMaterial* whiteImage;
    fontInfoEx_t* activeFont;
    fontInfo_t* useFont;
    float xScale;
    float yScale;
    float xOffset;
    float yOffset;
    float vidHeight;
    float vidWidth;
    int cursor;
    koList<koRectangle> clipRects;
    static koList<fontInfoEx_t> fonts;
    koStr fontLang;
    bool enableClipping;
    bool overStrike;
    koMat3 mat;
    koVec3 origin;
    bool aspectCorrection;
    bool splineActive;
    float splineAmount;
    int splineSegments;
};

#endif
