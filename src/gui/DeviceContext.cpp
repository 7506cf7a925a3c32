/*
 * Draws GUI rectangles and materials as textured quads, mapping canvas coordinates into the 640 by
 * 480 space handed to the renderer. SetSize derives the scale and offset; the material and
 * rectangle calls then set the colour, clip, apply AdjustCoords and submit four vertices, turned
 * by the current transform if one applies. Clipping has to precede the mapping because the clip
 * rectangles are compared with unscaled coordinates. Init must run before drawing, since the
 * constructor leaves the scales zero and the images null.
 */
#include "gui/DeviceContext.h"

#include <cmath>

#include "gui/GuiMaterials.h"
#include "library/geometry/DrawVert.h"
#include "renderer/GLConfig.h"
#include "renderer/RenderSystem.h"

koVec4 koDeviceContext::colorWhite;
koVec4 koDeviceContext::colorBlack;
koVec4 koDeviceContext::colorRed;

static const char* const cursorNames[koDeviceContext::CURSOR_COUNT] = {
    "guis/assets/guicursor_arrow.tga",
    "guis/assets/guicursor_hand.tga",
    "guis/assets/guicursor_menu.tga",
};

static const char* const scrollBarNames[koDeviceContext::SCROLLBAR_COUNT] = {
    "gfx/guis/scrollbarh",      "gfx/guis/scrollbarv",     "gfx/guis/scrollbar_thumb",
    "gfx/guis/scrollbar_right", "gfx/guis/scrollbar_left", "gfx/guis/scrollbar_up",
    "gfx/guis/scrollbar_down",
};

static const koMaterial* FindGuiMaterial(const char* name) {
    const koMaterial* material = guiMaterials->Find(name);
    if (material != nullptr) {
        guiMaterials->SetSort(material, GUI_MATERIAL_SORT);
    }
    return material;
}

// Scales stay zero until SetSize gets a positive size, and the static colours are filled in by
// Init.
koDeviceContext::koDeviceContext() : clipRects(16) {
    for (int i = 0; i < CURSOR_COUNT; i++) {
        cursorImages[i] = nullptr;
    }
    for (int i = 0; i < SCROLLBAR_COUNT; i++) {
        scrollBarImages[i] = nullptr;
    }
    whiteImage = nullptr;
    activeFont = nullptr;
    useFont = nullptr;
    xScale = yScale = xOffset = yOffset = 0.0f;
    vidHeight = 480.0f;
    vidWidth = 640.0f;
    cursor = CURSOR_ARROW;
    enableClipping = true;
    overStrike = true;
    mat.Identity();
    origin.Zero();
    aspectCorrection = true;
    splineActive = false;
    splineAmount = 0.0f;
    splineSegments = 0;
}

// Gives false and leaves width and height untouched while neither source has a positive size, so
// callers must test the result before using them.
bool koDeviceContext::TargetSize(float& width, float& height) const {
    // 2D drawing covers the renderer's UI viewport; before the renderer has
    // set one, the video mode.
    int w = glConfig.uiViewport[2];
    int h = glConfig.uiViewport[3];
    if (w <= 0 || h <= 0) {
        w = renderSystem->GetScreenWidth();
        h = renderSystem->GetScreenHeight();
    }
    if (w <= 0 || h <= 0) {
        return false;
    }
    width = static_cast<float>(w);
    height = static_cast<float>(h);
    return true;
}

void koDeviceContext::Init() {
    aspectCorrection = true;
    vidHeight = 480.0f;
    vidWidth = 640.0f;
    SetSize(640.0f, 480.0f);

    whiteImage = FindGuiMaterial("gfx/guis/white");
    SetupFonts();
    // Points into the fonts list, so SetupFonts has to fill it first, and Shutdown nulls the
    // pointer when it clears the list.
    activeFont = fonts.Num() > 0 ? &fonts[0] : nullptr;
    useFont = nullptr;

    colorWhite = koVec4(1.0f, 1.0f, 1.0f, 1.0f);
    colorBlack = koVec4(0.0f, 0.0f, 0.0f, 1.0f);
    colorRed = koVec4(1.0f, 0.0f, 0.0f, 1.0f);

    for (int i = 0; i < CURSOR_COUNT; i++) {
        cursorImages[i] = FindGuiMaterial(cursorNames[i]);
    }
    for (int i = 0; i < SCROLLBAR_COUNT; i++) {
        scrollBarImages[i] = FindGuiMaterial(scrollBarNames[i]);
    }

    enableClipping = true;
    overStrike = true;
    cursor = CURSOR_ARROW;
    mat.Identity();
    origin.Zero();
}

void koDeviceContext::Shutdown() {
    clipRects.Clear();
    fonts.Clear();
    aspectCorrection = true;
    splineActive = false;
    splineAmount = 0.0f;
    splineSegments = 0;
    activeFont = nullptr;
    useFont = nullptr;
}

// Fits the canvas inside the target with one scale for both axes and centres it, in 640 by 480
// units. A nonpositive size leaves all scales zero, a case TransformQuad and GetCursorBounds test
// for before dividing.
void koDeviceContext::SetSize(float width, float height) {
    vidWidth = width > 0.0f ? width : 640.0f;
    vidHeight = height > 0.0f ? height : 480.0f;
    xScale = yScale = xOffset = yOffset = 0.0f;
    if (width <= 0.0f || height <= 0.0f) {
        return;
    }
    float W, H;
    // Without a target size, or with correction off, the canvas is stretched over the full space:
    // a width of 1280 gives an xScale of 0.5 and no offset.
    if (!TargetSize(W, H) || !aspectCorrection) {
        xScale = 640.0f / width;
        yScale = 480.0f / height;
        return;
    }
    // The tighter axis sets the scale. For a 640 by 480 canvas on 1920 by 1080, s is 1080 / 480 =
    // 2.25, xScale is 2.25 * 640 / 1920 = 0.75, yScale is 1 and xOffset is 240 * 640 / 1920 = 80.
    const float s = (W / H >= width / height) ? H / height : W / width;
    xScale = s * 640.0f / W;
    yScale = s * 480.0f / H;
    xOffset = (W - width * s) / 2.0f * 640.0f / W;
    yOffset = (H - height * s) / 2.0f * 480.0f / H;
}

// Tells how far, in canvas units, the screen reaches past each side of the canvas; at most one
// axis is nonzero. A 640 by 480 canvas on 1920 by 1080 gives an expandX of about 106.7 for the
// left and the same for the right.
void koDeviceContext::GetVirtualScreenExpansion(float width, float height, float& expandX,
                                                float& expandY) const {
    expandX = expandY = 0.0f;
    float W, H;
    if (!aspectCorrection || width <= 0.0f || height <= 0.0f || !TargetSize(W, H)) {
        return;
    }
    const float screenAspect = W / H;
    const float canvasAspect = width / height;
    if (screenAspect > canvasAspect + 0.0001f) {
        expandX = (screenAspect / canvasAspect - 1.0f) * width / 2.0f;
    } else if (canvasAspect > screenAspect + 0.0001f) {
        expandY = (canvasAspect / screenAspect - 1.0f) * height / 2.0f;
    }
}

// Inverts the AdjustCoords mapping at the screen edges, so the cursor can enter the bars beside
// the canvas. With xScale 0.75 and xOffset 80 on a 640 wide canvas, x runs from about -106.7 to
// 746.7.
void koDeviceContext::GetCursorBounds(float& minX, float& maxX, float& minY, float& maxY) const {
    minX = 0.0f;
    maxX = vidWidth;
    minY = 0.0f;
    maxY = vidHeight;
    if (xScale != 0.0f) {
        minX = -xOffset / xScale;
        maxX = (vidWidth - xOffset) / xScale;
        if (maxX < minX) {
            const float t = minX;
            minX = maxX;
            maxX = t;
        }
    }
    if (yScale != 0.0f) {
        minY = -yOffset / yScale;
        maxY = (vidHeight - yOffset) / yScale;
        if (maxY < minY) {
            const float t = minY;
            minY = maxY;
            maxY = t;
        }
    }
}

void koDeviceContext::PopClipRect() {
    if (clipRects.Num() > 0) {
        clipRects.RemoveIndex(clipRects.Num() - 1);
    }
}

// Trims the rectangle in place and returns true when nothing is left to draw; the arguments may be
// changed even then. Texture coordinates are adjusted only if all four are given.
bool koDeviceContext::ClippedCoords(float* x, float* y, float* w, float* h, float* s1, float* t1, float* s2,
                                    float* t2) const {
    if (!enableClipping || clipRects.Num() == 0) {
        return false;
    }
    // The bottom entry is the full screen the user interface pushes; only
    // the rectangles of windows above it clip.
    for (int c = clipRects.Num() - 1; c > 0; c--) {
        const koRectangle& clip = clipRects[c];
        // Stopping here also keeps ow and oh above zero for the divisions below.
        if (*w <= 0.0f || *h <= 0.0f) {
            break;
        }
        const float ox = *x;
        const float oy = *y;
        const float ow = *w;
        const float oh = *h;

        if (*x < clip.x) {
            *w -= clip.x - *x;
            *x = clip.x;
        } else if (*x > clip.x + clip.w) {
            *x = *w = *y = *h = 0.0f;
        }
        if (*y < clip.y) {
            *h -= clip.y - *y;
            *y = clip.y;
        } else if (*y > clip.y + clip.h) {
            *x = *w = *y = *h = 0.0f;
        }
        if (*w > clip.w || *x + *w > clip.x + clip.w) {
            *w = clip.Right() - *x;
        }
        if (*h > clip.h || *y + *h > clip.y + clip.h) {
            *h = clip.Bottom() - *y;
        }

        if (s1 != nullptr && s2 != nullptr && t1 != nullptr && t2 != nullptr) {
            // ua and ub are where the new edges fall in the old width. An x of 0 and w of 100
            // clipped to 25 through 75 gives 0.25 and 0.75, so s from 0 to 1 becomes 0.25 to 0.75.
            const float ua = (*x - ox) / ow;
            const float ub = (*x + *w - ox) / ow;
            const float S1 = *s1 * (1.0f - ua) + *s2 * ua;
            const float S2 = *s1 * (1.0f - ub) + *s2 * ub;
            *s1 = S1;
            *s2 = S2;
            const float va = (*y - oy) / oh;
            const float vb = (*y + *h - oy) / oh;
            const float T1 = *t1 * (1.0f - va) + *t2 * va;
            const float T2 = *t1 * (1.0f - vb) + *t2 * vb;
            *t1 = T1;
            *t2 = T2;
        }
    }
    // A rectangle that lay wholly before a clip edge comes out with a
    // negative extent; it is as invisible as an empty one.
    return *w <= 0.0f || *h <= 0.0f;
}

void koDeviceContext::AdjustCoords(float* x, float* y, float* w, float* h) const {
    if (x != nullptr) {
        *x = *x * xScale + xOffset;
    }
    if (y != nullptr) {
        *y = *y * yScale + yOffset;
    }
    if (w != nullptr) {
        *w *= xScale;
    }
    if (h != nullptr) {
        *h *= yScale;
    }
}

void koDeviceContext::SetTransformInfo(const koVec3& org, const koMat3& m) {
    origin = org;
    mat = m;
}

void koDeviceContext::GetTransformInfo(koVec3& org, koMat3& m) const {
    org = origin;
    m = mat;
}

// Looks at the matrix alone: with an identity matrix the origin is subtracted and added back, so
// it has no effect.
bool koDeviceContext::TransformApplies() const {
    const koMat3& identity = mat3_identity;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            if (std::fabs(mat[i][j] - identity[i][j]) > 0.000001f) {
                return true;
            }
        }
    }
    return false;
}

// Corners run from (x, y) through (x + w, y) and (x + w, y + h) to (x, y + h); quadIndexes depends
// on this order.
static void BuildQuad(koDrawVert verts[4], float x, float y, float w, float h, float s1, float t1, float s2,
                      float t2) {
    const float px[4] = {x, x + w, x + w, x};
    const float py[4] = {y, y, y + h, y + h};
    const float ps[4] = {s1, s2, s2, s1};
    const float pt[4] = {t1, t1, t2, t2};
    for (int i = 0; i < 4; i++) {
        koDrawVert& v = verts[i];
        v.position.Set(px[i], py[i], 0.0f);
        v.texCoord.Set(ps[i], pt[i]);
        v.normal.Set(0.0f, 0.0f, 1.0f);
        v.tangents[0].Set(1.0f, 0.0f, 0.0f);
        v.tangents[1].Set(0.0f, 1.0f, 0.0f);
        for (int k = 0; k < 4; k++) {
            v.color[k] = 255;
            v.secondColor[k] = 0;
        }
    }
}

static const int quadIndexes[6] = {3, 0, 2, 2, 0, 1};

// Turns a quad about the transform's origin in virtual-screen space; false
// (quad as it was) when the transform is the identity.
bool koDeviceContext::TransformQuad(koDrawVert verts[4]) const {
    if (!TransformApplies()) {
        return false;
    }
    for (int i = 0; i < 4; i++) {
        koVec3& p = verts[i].position;
        // The vertices are already scaled, and xScale and yScale may differ, so turning them as
        // they are would skew the quad. The mapping is undone, the turn made, and the mapping
        // applied again.
        if (xScale != 0.0f && yScale != 0.0f) {
            p.x = (p.x - xOffset) / xScale;
            p.y = (p.y - yOffset) / yScale;
            p = (p - origin) * mat + origin;
            p.x = p.x * xScale + xOffset;
            p.y = p.y * yScale + yOffset;
        } else {
            p = (p - origin) * mat + origin;
        }
    }
    return true;
}

void koDeviceContext::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2,
                                     float t2, const koMaterial* material) {
    koDrawVert verts[4];
    BuildQuad(verts, x, y, w, h, s1, t1, s2, t2);
    const bool transformed = TransformQuad(verts);
    renderSystem->DrawStretchPic(verts, quadIndexes, 4, 6, material, transformed, 0.0f, 0.0f, 640.0f, 0.0f);
}

void koDeviceContext::DrawStretchPicRotated(float x, float y, float w, float h, float s1, float t1, float s2,
                                            float t2, const koMaterial* material, float angle) {
    koDrawVert verts[4];
    BuildQuad(verts, x, y, w, h, s1, t1, s2, t2);
    TransformQuad(verts);
    // The pivot is the centre of the rectangle as passed in, and the angle is in radians. At a
    // quarter turn a point with dx 1 and dy 0 moves to cy - 1.
    const float cx = x + w * 0.5f;
    const float cy = y + h * 0.5f;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    for (int i = 0; i < 4; i++) {
        koVec3& p = verts[i].position;
        const float dx = p.x - cx;
        const float dy = p.y - cy;
        p.x = cx + dx * c + dy * s;
        p.y = cy - dx * s + dy * c;
    }
    renderSystem->DrawStretchPic(verts, quadIndexes, 4, 6, material, angle != 0.0f, 0.0f, 0.0f, 640.0f, 0.0f);
}

// A negative scale is folded into the sign of the size first, so a negative scale and a negative
// size cancel out. Scale -1 with w 10 ends as w 10 with s1 1 and s2 0, a mirrored image. Sizes
// must leave here without a minus sign, or ClippedCoords could take the quad for an invisible one.
static void FlipCoords(float& w, float& h, float& scaleX, float& scaleY, float& s1, float& t1, float& s2,
                       float& t2) {
    if (scaleX < 0.0f) {
        w = -w;
        scaleX = -scaleX;
    }
    if (scaleY < 0.0f) {
        h = -h;
        scaleY = -scaleY;
    }
    if (w < 0.0f) {
        w = -w;
        s1 = scaleX;
        s2 = 0.0f;
    } else {
        s1 = 0.0f;
        s2 = scaleX;
    }
    if (h < 0.0f) {
        h = -h;
        t1 = scaleY;
        t2 = 0.0f;
    } else {
        t1 = 0.0f;
        t2 = scaleY;
    }
}

void koDeviceContext::DrawMaterial(float x, float y, float w, float h, const koMaterial* material,
                                   const koVec4& color, float scaleX, float scaleY) {
    renderSystem->SetColor(color);
    float s1, t1, s2, t2;
    FlipCoords(w, h, scaleX, scaleY, s1, t1, s2, t2);
    if (ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2)) {
        return;
    }
    AdjustCoords(&x, &y, &w, &h);
    DrawStretchPic(x, y, w, h, s1, t1, s2, t2, material);
}

void koDeviceContext::DrawMaterialRotated(float x, float y, float w, float h, const koMaterial* material,
                                          const koVec4& color, float scaleX, float scaleY, float angle) {
    renderSystem->SetColor(color);
    float s1, t1, s2, t2;
    FlipCoords(w, h, scaleX, scaleY, s1, t1, s2, t2);
    // Clipping handles only upright rectangles, so with a nonzero angle the quad is drawn whole.
    if (angle == 0.0f && ClippedCoords(&x, &y, &w, &h, &s1, &t1, &s2, &t2)) {
        return;
    }
    AdjustCoords(&x, &y, &w, &h);
    DrawStretchPicRotated(x, y, w, h, s1, t1, s2, t2, material, angle);
}

// An alpha of exactly zero returns before the renderer's colour is touched. The texture
// coordinates are all zero, so the whole rectangle samples one point of the white material.
void koDeviceContext::DrawFilledRect(float x, float y, float w, float h, const koVec4& color) {
    if (color.w == 0.0f) {
        return;
    }
    renderSystem->SetColor(color);
    if (ClippedCoords(&x, &y, &w, &h)) {
        return;
    }
    AdjustCoords(&x, &y, &w, &h);
    DrawStretchPic(x, y, w, h, 0.0f, 0.0f, 0.0f, 0.0f, whiteImage);
}

void koDeviceContext::DrawRect(float x, float y, float w, float h, float size, const koVec4& color) {
    if (color.w == 0.0f) {
        return;
    }
    renderSystem->SetColor(color);
    if (ClippedCoords(&x, &y, &w, &h)) {
        return;
    }
    AdjustCoords(&x, &y, &w, &h);
    // size has not gone through AdjustCoords, so the border is that thick in renderer units
    // whatever the canvas scale. The four sides lie inside the clipped rectangle and overlap at
    // its corners.
    DrawStretchPic(x, y, size, h, 0.0f, 0.0f, 0.0f, 0.0f, whiteImage);
    DrawStretchPic(x + w - size, y, size, h, 0.0f, 0.0f, 0.0f, 0.0f, whiteImage);
    DrawStretchPic(x, y, w, size, 0.0f, 0.0f, 0.0f, 0.0f, whiteImage);
    DrawStretchPic(x, y + h - size, w, size, 0.0f, 0.0f, 0.0f, 0.0f, whiteImage);
}

// Clamps the caller's position in place, so a stored cursor position cannot drift beyond the
// screen edge. Only the point x, y is held inside; the image may extend past it. The clip
// rectangles are not consulted.
void koDeviceContext::DrawCursor(float* x, float* y, float size) {
    float minX, maxX, minY, maxY;
    GetCursorBounds(minX, maxX, minY, maxY);
    if (*x < minX) {
        *x = minX;
    } else if (*x > maxX) {
        *x = maxX;
    }
    if (*y < minY) {
        *y = minY;
    } else if (*y > maxY) {
        *y = maxY;
    }
    renderSystem->SetColor(colorWhite);
    DrawStretchPic(*x * xScale + xOffset, *y * yScale + yOffset, size * xScale, size * yScale, 0.0f, 0.0f,
                   1.0f, 1.0f, cursorImages[cursor]);
}

// Input out of range is clamped, not refused: an amount of 1.5 is stored as 1, and segments of 2
// or 200 become 3 or 100.
void koDeviceContext::SetRetailSplineEffect(float amount, int segments) {
    splineActive = true;
    splineAmount = amount < 0.0f ? 0.0f : (amount > 1.0f ? 1.0f : amount);
    splineSegments = segments < 3 ? 3 : (segments > 100 ? 100 : segments);
}

void koDeviceContext::ClearRetailSplineEffect() {
    splineActive = false;
    splineAmount = 0.0f;
    splineSegments = 0;
}
