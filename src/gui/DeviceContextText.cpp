/*
 * Registers fonts, and measures, wraps and draws text. A font record holds three sizes;
 * SetFontByScale picks one from the text scale and leaves it in useFont, which the measuring and
 * drawing methods then read. The rectangle form of DrawText cuts a text into lines and hands them
 * to the single-line form, which walks the bytes, applies colour codes and paints glyphs through
 * PaintChar, or through DrawSplineGlyph while the spline effect is active. activeFont and useFont
 * point into the shared font list, so code that grows the list must set them again.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/CVarSystem.h"
#include "framework/Common.h"
#include "framework/CommonLocal.h"
#include "gui/DeviceContext.h"
#include "library/math/Math.h"
#include "renderer/RenderSystem.h"

// Shared by all device contexts, while activeFont and useFont are raw pointers into it that belong
// to one context.
koList<fontInfoEx_t> koDeviceContext::fonts(16);

// A scale equal to a limit belongs to the smaller size. With the defaults, 0.05 takes the small
// font, 0.25 the medium one and 0.75 the large one.
static koCVar gui_smallFontLimit("gui_smallFontLimit", "0.10", CVF_GUI | CVF_ARCHIVE, "");
static koCVar gui_mediumFontLimit("gui_mediumFontLimit", "0.60", CVF_GUI | CVF_ARCHIVE, "");

// Nearest integer, ties to even; values beyond the int range (huge scales,
// NaN) give 0 instead of an undefined conversion.
static int Nearest(float v) {
    // Written as a negated range test because comparisons with NaN are false, so NaN takes this
    // return too. 2147483520 is the largest float below 2^31.
    if (!(v > -2147483520.0f && v < 2147483520.0f)) {
        return 0;
    }
    return static_cast<int>(std::nearbyint(v));
}

// The renderer fills the name fields from font files; a name that runs to
// the end of its field is cut there so that nothing reads past it.
static void TerminateFontNames(fontInfoEx_t& font) {
    fontInfo_t* sizes[3] = {&font.fontInfoSmall, &font.fontInfoMedium, &font.fontInfoLarge};
    for (fontInfo_t* size : sizes) {
        size->name[FONT_NAME_LEN - 1] = '\0';
        for (glyphInfo_t& glyph : size->glyphs) {
            glyph.materialName[FONT_MATERIAL_NAME_LEN - 1] = '\0';
        }
    }
}

void koDeviceContext::SetupFonts() {
    fonts.SetGranularity(1);
    fontLang = cvarSystem->GetCVarString("sys_lang");
    // These four languages share the english font directory; any other language name goes into the
    // font path as it is.
    if (fontLang.Cmp("french") == 0 || fontLang.Cmp("german") == 0 || fontLang.Cmp("spanish") == 0 ||
        fontLang.Cmp("italian") == 0) {
        fontLang = "english";
    }
    // On an empty list this becomes font 0, the one SetFont and SetFontByScale fall back to.
    FindFont("fonts");
}

// Returns the list index of a font, registering it on first use. Names match without regard to
// case. A null name or a failed registration gives -1, which SetFont turns into font 0.
int koDeviceContext::FindFont(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < fonts.Num(); i++) {
        if (koStr::Icmp(name, fonts[i].name) == 0) {
            return i;
        }
    }

    koStr fileName = name;
    // Brings spellings such as "Fonts" to the lower-case form that the replacement below looks
    // for.
    if (fileName.Icmp("fonts") == 0) {
        fileName = "fonts";
    }
    // With fontLang "english", "fonts/abc" becomes "fonts/english/abc".
    fileName.Replace("fonts", va("fonts/%s", fontLang.c_str()));

    // The record is large; fill it in place at the end of the list and take
    // it back off when registration fails.
    const int activeIndex = activeFont != nullptr ? static_cast<int>(activeFont - fonts.Ptr()) : -1;
    fontInfoEx_t& record = fonts.Alloc();
    std::memset(&record, 0, sizeof(record));
    const int index = fonts.Num() - 1;
    // Growing the list may have moved the fonts.
    activeFont = activeIndex >= 0 ? &fonts[activeIndex] : nullptr;
    // useFont points inside a record that may just have moved. It stays null until the next
    // SetFontByScale, even when the registration below fails.
    useFont = nullptr;
    if (renderSystem->RegisterFont(fileName.c_str(), fonts[index])) {
        TerminateFontNames(fonts[index]);
        // Stored as the caller spelled it, without the language directory, because the search at
        // the top compares against that name.
        koStr::Copynz(fonts[index].name, name, FONT_NAME_LEN);
        return index;
    }
    fonts.RemoveIndex(index);
    common->Printf("Could not register font %s [%s]\n", name, fileName.c_str());
    return -1;
}

// An index out of range selects font 0; null comes back only when no font is registered. The size
// is dropped as well, so SetFontByScale must run before useFont is read again.
fontInfoEx_t* koDeviceContext::SetFont(int num) {
    if (fonts.Num() == 0) {
        activeFont = nullptr;
    } else if (num >= 0 && num < fonts.Num()) {
        activeFont = &fonts[num];
    } else {
        activeFont = &fonts[0];
    }
    useFont = nullptr;
    return activeFont;
}

// Points useFont at the size that suits the scale and copies that size's maximum width and height
// into the record's common fields, which MaxCharWidth and MaxCharHeight read. Without a registered
// font useFont stays null, and callers test for that.
void koDeviceContext::SetFontByScale(float scale) {
    if (activeFont == nullptr) {
        if (fonts.Num() == 0) {
            useFont = nullptr;
            return;
        }
        activeFont = &fonts[0];
    }
    if (scale <= gui_smallFontLimit.GetFloat()) {
        useFont = &activeFont->fontInfoSmall;
        activeFont->maxHeight = activeFont->maxHeightSmall;
        activeFont->maxWidth = activeFont->maxWidthSmall;
    } else if (scale <= gui_mediumFontLimit.GetFloat()) {
        useFont = &activeFont->fontInfoMedium;
        activeFont->maxHeight = activeFont->maxHeightMedium;
        activeFont->maxWidth = activeFont->maxWidthMedium;
    } else {
        useFont = &activeFont->fontInfoLarge;
        activeFont->maxHeight = activeFont->maxHeightLarge;
        activeFont->maxWidth = activeFont->maxWidthLarge;
    }
}

int koDeviceContext::CharWidth(char c, float scale) {
    SetFontByScale(scale);
    if (useFont == nullptr) {
        return 0;
    }
    // A plain char may be signed; without the cast, bytes from 128 up could index before the
    // table.
    const glyphInfo_t& glyph = useFont->glyphs[static_cast<unsigned char>(c)];
    return Nearest(scale * useFont->glyphScale * static_cast<float>(glyph.advance));
}

// Rounds once, after summing, so the result can differ from adding up CharWidth. Three glyphs with
// advance 5 at scale 0.5 and glyphScale 1 give 7.5, rounded to 8, while CharWidth gives 2 for
// each. A limit below 1 means the whole text; otherwise it counts bytes, colour codes included.
int koDeviceContext::TextWidth(const char* text, float scale, int limit) {
    if (text == nullptr) {
        return 0;
    }
    SetFontByScale(scale);
    if (useFont == nullptr) {
        return 0;
    }
    int len = static_cast<int>(std::strlen(text));
    if (limit >= 1 && limit < len) {
        len = limit;
    }
    // wide: advances are read from font files and may be anywhere in the int range
    int64_t sum = 0;
    for (int i = 0; i < len && text[i] != '\0';) {
        // A colour code takes two bytes and has no width.
        if (koStr::IsColor(text + i)) {
            i += 2;
            continue;
        }
        sum += useFont->glyphs[static_cast<unsigned char>(text[i])].advance;
        i++;
    }
    return Nearest(scale * useFont->glyphScale * static_cast<float>(sum));
}

int koDeviceContext::MaxCharWidth(float scale) {
    SetFontByScale(scale);
    if (useFont == nullptr) {
        return 0;
    }
    // maxWidth was set for the chosen size by the SetFontByScale call above, so that call has to
    // come first.
    return Nearest(scale * useFont->glyphScale * static_cast<float>(activeFont->maxWidth));
}

int koDeviceContext::MaxCharHeight(float scale) {
    SetFontByScale(scale);
    if (useFont == nullptr) {
        return 0;
    }
    return Nearest(scale * useFont->glyphScale * static_cast<float>(activeFont->maxHeight));
}

// The scale expected here is the text scale already multiplied by the font's glyphScale. Clipping
// works on canvas coordinates and trims the texture coordinates along with the rectangle, so it
// has to come before AdjustCoords converts to renderer space. A true result from ClippedCoords
// means there is nothing to draw.
void koDeviceContext::PaintChar(float x, float y, float width, float height, float scale, float s, float t,
                                float s2, float t2, const koMaterial* material) {
    float w = width * scale;
    float h = height * scale;
    if (ClippedCoords(&x, &y, &w, &h, &s, &t, &s2, &t2)) {
        return;
    }
    AdjustCoords(&x, &y, &w, &h);
    DrawStretchPic(x, y, w, h, s, t, s2, t2, material);
}

static bool CursorBlinkOn() {
    // Bit 4 of the tic counter flips every 16 tics: the cursor shows for tics 0 to 15, hides for
    // 16 to 31, and so on.
    return (com_ticNumber.load() & 16) == 0;
}

// Draws the cursor as a font glyph, '_' in overstrike mode and '|' otherwise, in whatever colour
// the renderer has set. y is the baseline: with y 100, top 20 and a factor of 0.5 the glyph starts
// at 90.
void koDeviceContext::DrawEditCursor(float x, float y, float scale) {
    if (!CursorBlinkOn()) {
        return;
    }
    SetFontByScale(scale);
    if (useFont == nullptr) {
        return;
    }
    const float glyphFactor = scale * useFont->glyphScale;
    const glyphInfo_t& glyph = useFont->glyphs[static_cast<unsigned char>(overStrike ? '_' : '|')];
    PaintChar(x, y - static_cast<float>(glyph.top) * glyphFactor, static_cast<float>(glyph.imageWidth),
              static_cast<float>(glyph.imageHeight), glyphFactor, glyph.s, glyph.t, glyph.s2, glyph.t2,
              glyph.glyph);
}

// Shows a cursor that stands inside a colour code, which has no width of its own. count is the
// index of the '^'. The cursor is moved left of x by two fifths of a '^' advance when on the '^'
// and by one fifth when on the digit, so the two positions look different: an advance of 10 units
// gives 4 and 2. useFont must be set.
void koDeviceContext::EditCursorAtEscape(int cursorPos, int count, float x, float y, float scale,
                                         float adjust, const koVec4& current) {
    if (cursorPos != count && cursorPos != count + 1) {
        return;
    }
    const float glyphFactor = scale * useFont->glyphScale;
    float partialSkip =
        (static_cast<float>(useFont->glyphs[static_cast<unsigned char>('^')].advance) * glyphFactor +
         adjust) /
        5.0f;
    if (cursorPos == count) {
        partialSkip *= 2.0f;
    } else {
        // On the digit the cursor takes the new colour; on the '^' it keeps the previous one,
        // since the caller sets the new colour after this call.
        renderSystem->SetColor(current);
    }
    DrawEditCursor(x - partialSkip, y, scale);
}

// The integer hash of the fly-in: spreads a glyph's seed over 32 bits.
static uint32_t SplineHash(uint32_t x) {
    // Unsigned arithmetic wraps, and each step can be undone, so two different inputs never give
    // the same hash.
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

static float Clamp01(float v) {
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Draws one glyph on its flight along a cubic curve from a scattered start to its place at pen x
// and baseline y. The scatter depends on the character, its index and splineSegments, not on time,
// so a glyph keeps its path from frame to frame while splineAmount moves it along.
void koDeviceContext::DrawSplineGlyph(const glyphInfo_t* glyph, unsigned char c, int visibleIndex,
                                      int visibleCount, float x, float y, float textX, float width,
                                      float lineHeight, float glyphFactor, const koVec4& color) {
    const uint32_t seed = static_cast<uint32_t>(c) * 911u + static_cast<uint32_t>(visibleIndex) * 131u +
                          static_cast<uint32_t>(splineSegments) * 37u;
    // Keeps 24 bits, which a float holds exactly, so the result lies in [0, 1). k selects
    // independent values for one glyph; sym spreads them over -r to r.
    auto rnd = [seed](uint32_t k) {
        return static_cast<float>(SplineHash(seed + k) & 0xFFFFFFu) * (1.0f / 16777216.0f);
    };
    auto sym = [&rnd](uint32_t k, float r) { return (2.0f * rnd(k) - 1.0f) * r; };

    const float a = splineAmount;
    const float g = static_cast<float>(splineSegments);
    // Each glyph starts late by 0.03 to 0.12 but all arrive at amount 1. With d 0.075 and a 0.5, p
    // is 0.425 / 0.925, about 0.46, which the easing below turns into a t of about 0.44.
    const float d = 0.03f + 0.09f * rnd(17);
    float denom = 1.0f - d;
    if (denom < 0.001f) {
        denom = 0.001f;
    }
    const float p = (a - d) / denom;
    const float t = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : (3.0f - 2.0f * p) * p * p);
    const float o = 1.0f - t;

    // M and V are the sideways and vertical reach of the scatter, kept within bounds tied to the
    // line height. For g 3, width 100 and line height 10, M is 58.5 (bounds 16 and 140) and V is
    // 17.5 (bounds 8.5 and 50).
    float M = (0.02f * g + 0.3f) * width + 2.25f * lineHeight;
    if (M < 1.6f * lineHeight) {
        M = 1.6f * lineHeight;
    } else if (M > 4.0f * lineHeight + width) {
        M = 4.0f * lineHeight + width;
    }
    float V = (0.1f * g + 1.45f) * lineHeight;
    if (V < 0.85f * lineHeight) {
        V = 0.85f * lineHeight;
    } else if (V > 5.0f * lineHeight) {
        V = 5.0f * lineHeight;
    }
    const float b = 1.0f + 0.08f * (g - 3.0f);

    const float scaledFactor = glyphFactor;
    const float y0 = y - static_cast<float>(glyph->top) * scaledFactor;
    const float ax = textX + (0.66f + 0.08f * rnd(35)) * width;
    const float ay = y - (0.2f - sym(41, 0.55f)) * lineHeight;
    // Mirrors the order at the start: the first glyph begins 0.14 of the width to the right, the
    // last as far to the left. A single glyph is handled apart because visibleCount - 1 would be
    // zero.
    const float spread =
        visibleCount == 1 ? 0.0f
                          : (0.5f - static_cast<float>(visibleIndex) / static_cast<float>(visibleCount - 1)) *
                                width * 0.28f;

    const koVec2 P0(ax + spread + sym(49, M), ay + sym(55, V));
    const koVec2 P1(ax + (0.55f + 0.08f * b) * sym(65, M), ay + (0.55f + 0.05f * b) * sym(71, V));
    // These offsets shrink with o, so the curve settles on P3, the resting place, as t nears 1.
    const koVec2 P2(x + 0.35f * o * spread + 0.18f * o * sym(83, M), y0 + 0.16f * o * sym(89, V));
    const koVec2 P3(x, y0);
    auto bezier = [](const koVec2& q0, const koVec2& q1, const koVec2& q2, const koVec2& q3, float u) {
        const float v = 1.0f - u;
        return q0 * (v * v * v) + q1 * (3.0f * v * v * u) + q2 * (3.0f * v * u * u) + q3 * (u * u * u);
    };
    const koVec2 Q = bezier(P0, P1, P2, P3, t);

    const float gw = static_cast<float>(glyph->imageWidth);
    const float gh = static_cast<float>(glyph->imageHeight);
    // Until t reaches 0.88 a faint copy follows behind, on a curve that ends at the glyph's
    // current point. It is painted first so that the glyph covers it.
    if (o > 0.12f) {
        const koVec2 P1t(ax + 0.8f * sym(95, M), ay + 0.8f * sym(97, V));
        const koVec2 trail = bezier(P0, P1t, P2, Q, 0.55f * t);
        renderSystem->SetColor4(color.x, color.y, color.z, color.w * 0.32f * o);
        PaintChar(trail.x, trail.y, gw, gh, scaledFactor, glyph->s, glyph->t, glyph->s2, glyph->t2,
                  glyph->glyph);
    }
    // t times its inverse square root is the square root of t; zero is kept away from InvSqrt.
    // Opacity grows from 0.18, reaching about 0.59 at t 0.25.
    const float root = t > 0.0f ? t * koMath::InvSqrt(t) : 0.0f;
    const float alpha = Clamp01(0.18f + 0.82f * root);
    renderSystem->SetColor4(color.x, color.y, color.z, color.w * alpha);
    PaintChar(Q.x, Q.y, gw, gh, scaledFactor, glyph->s, glyph->t, glyph->s2, glyph->t2, glyph->glyph);
}

// Draws one line from baseline y and returns the bytes consumed, colour codes included. A limit of
// 0 or less takes the whole text, and adjust is extra space after each visible glyph.
int koDeviceContext::DrawText(float x, float y, float scale, koVec4 color, const char* text, float adjust,
                              int limit, int /*style*/, int cursorPos) {
    SetFontByScale(scale);
    if (text == nullptr || color.w == 0.0f || useFont == nullptr) {
        return 0;
    }
    const float glyphFactor = scale * useFont->glyphScale;
    renderSystem->SetColor(color);
    koVec4 current = color;

    int len = static_cast<int>(std::strlen(text));
    if (limit > 0 && len > limit) {
        len = limit;
    }

    float textX = x;
    float width = 0.0f;
    float lineHeight = 0.0f;
    int visibleCount = 0;
    if (splineActive) {
        width = static_cast<float>(TextWidth(text, scale, len));
        SetFontByScale(scale);
        lineHeight = static_cast<float>(Nearest(glyphFactor * static_cast<float>(activeFont->maxHeight)));
        for (int i = 0; i < len && text[i] != '\0';) {
            if (koStr::IsColor(text + i)) {
                i += 2;
                continue;
            }
            visibleCount++;
            i++;
        }
    }

    int count = 0;
    int visibleIndex = 0;
    const char* s = text;
    while (count < len && *s != '\0') {
        if (koStr::IsColor(s)) {
            // '^0' returns to the caller's colour. Other codes take a palette colour but keep the
            // caller's alpha, so a fading text fades as a whole.
            if (s[1] == '0') {
                current = color;
            } else {
                current = koStr::ColorForIndex(s[1]);
                current.w = color.w;
            }
            EditCursorAtEscape(cursorPos, count, x, y, scale, adjust, current);
            renderSystem->SetColor(current);
            s += 2;
            count += 2;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*s);
        const glyphInfo_t* glyph = &useFont->glyphs[c];
        if (splineActive && visibleCount > 0) {
            DrawSplineGlyph(glyph, c, visibleIndex, visibleCount, x, y, textX, width, lineHeight, glyphFactor,
                            current);
            // DrawSplineGlyph leaves its faded colour set; the cursor below needs the full one.
            renderSystem->SetColor(current);
        } else {
            PaintChar(x, y - static_cast<float>(glyph->top) * glyphFactor,
                      static_cast<float>(glyph->imageWidth), static_cast<float>(glyph->imageHeight),
                      glyphFactor, glyph->s, glyph->t, glyph->s2, glyph->t2, glyph->glyph);
        }
        if (cursorPos == count) {
            DrawEditCursor(x, y, scale);
            SetFontByScale(scale);
        }
        x += static_cast<float>(glyph->advance) * glyphFactor + adjust;
        s++;
        count++;
        visibleIndex++;
    }
    // Handles a cursor behind the last character, which the loop never reaches. A cursorPos of -1
    // matches nowhere.
    if (cursorPos == len) {
        DrawEditCursor(x, y, scale);
    }
    return count;
}

// Breaks a text into lines inside rectDraw. With wrap it returns the estimated columns, without
// wrap the byte length of the first line. breaks receives the byte offset at which each line
// starts; calcOnly fills it without drawing.
int koDeviceContext::DrawText(const char* text, float textScale, int textAlign, koVec4 color,
                              koRectangle rectDraw, bool wrap, int cursorPos, bool calcOnly,
                              koList<int>* breaks, int limit) {
    SetFontByScale(textScale);
    // The added 1 keeps the divisor below from being zero when no font is available.
    const float charSkip = static_cast<float>(MaxCharWidth(textScale) + 1);
    const float lineSkip = static_cast<float>(MaxCharHeight(textScale));
    const int columns = Nearest(rectDraw.w / charSkip);

    // An empty text still shows its cursor. Under calcOnly it goes on, so that breaks gets its
    // first entry.
    if (!calcOnly && (text == nullptr || *text == '\0')) {
        if (cursorPos == 0) {
            renderSystem->SetColor(color);
            DrawEditCursor(rectDraw.x, lineSkip + rectDraw.y, textScale);
        }
        return columns;
    }

    float y = lineSkip + rectDraw.y;
    if (breaks != nullptr) {
        breaks->Append(0);
    }
    if (text == nullptr) {
        return columns;
    }
    SetFontByScale(textScale);
    if (useFont == nullptr) {
        return columns;
    }
    const float glyphFactor = textScale * useFont->glyphScale;

    // One line at a time; a line that reaches the buffer's end without a
    // break is ended there as if it had overflowed the rectangle.
    char buff[MAX_LINE_CHARS + 1];
    int len = 0;
    int newLine = 0;
    int newLineWidth = 0;
    const char* newLinePtr = nullptr;
    float textWidth = 0.0f;
    bool lineBreak = false;
    bool wordBreak = false;
    int count = 0;
    const char* p = text;
    const char* lineStart = text;
    buff[0] = '\0';

    while (true) {
        if (*p == '\n' || *p == '\r' || *p == '\0') {
            lineBreak = true;
            // A two-byte line end counts as one break; p moves to its second byte so that the next
            // line starts behind both.
            if ((p[0] == '\n' && p[1] == '\r') || (p[0] == '\r' && p[1] == '\n')) {
                p++;
            }
        }

        // The width is tested before the next byte is added, so the glyph that crossed the edge is
        // already in the line. If a space was seen, the line falls back to it; otherwise it is cut
        // here, and no byte is dropped.
        if (!lineBreak && (textWidth > rectDraw.w || len >= MAX_LINE_CHARS)) {
            if (len > 0 && newLine == 0) {
                newLine = len;
                newLinePtr = p;
                newLineWidth = GuiScreenInt(textWidth);
            }
            wordBreak = true;
        } else if (lineBreak || (wrap && (*p == ' ' || *p == '\t'))) {
            // The break character belongs to neither line. In "ab cd" the space sets newLine to 2
            // and newLinePtr to offset 3.
            newLine = len;
            newLinePtr = p + 1;
            newLineWidth = GuiScreenInt(textWidth);
        }

        if (lineBreak || wordBreak) {
            float x = rectDraw.x;
            if (textAlign == ALIGN_RIGHT) {
                x = rectDraw.x + rectDraw.w - static_cast<float>(newLineWidth);
            } else if (textAlign == ALIGN_CENTER) {
                x = rectDraw.x + (rectDraw.w - static_cast<float>(newLineWidth)) / 2.0f;
            }

            if (wrap || newLine > 0) {
                buff[newLine] = '\0';
                // A cursor at a mid-word break shows on the next line only.
                if (wordBreak && cursorPos >= newLine && newLine == len) {
                    cursorPos++;
                }
            }

            if (!wrap && newLine == 0 && calcOnly) {
                return newLine;
            }

            if (!calcOnly) {
                count += DrawText(x, y, textScale, color, buff, 0.0f, 0, 0, cursorPos);
            }

            // Makes the cursor relative to the next line, or -1 once it has been passed.
            if (cursorPos < newLine) {
                cursorPos = -1;
            } else {
                cursorPos -= newLine + 1;
            }

            if (!wrap) {
                return newLine;
            }

            if ((limit != 0 && count > limit) || *p == '\0') {
                break;
            }

            // koEditWindow adds the same 5 units when it computes line heights; the two must stay
            // equal or its scrolling drifts.
            y += lineSkip + 5.0f;
            // Skipped for calcOnly, so that breaks also covers lines below the rectangle.
            if (!calcOnly && y > rectDraw.Bottom()) {
                break;
            }

            // A line that found no break of its own would start again where
            // it began (a rectangle narrower than nothing): stop instead.
            if (newLinePtr == nullptr || newLinePtr <= lineStart) {
                break;
            }
            p = newLinePtr;
            lineStart = p;
            if (breaks != nullptr) {
                breaks->Append(static_cast<int>(p - text));
            }
            len = 0;
            newLine = 0;
            newLineWidth = 0;
            textWidth = 0.0f;
            lineBreak = false;
            wordBreak = false;
            continue;
        }

        buff[len++] = *p++;
        buff[len] = '\0';
        // Neither '^' nor the byte after it adds width, so colour codes do not move the break.
        if (buff[len - 1] != '^' && (len <= 1 || buff[len - 2] != '^')) {
            textWidth +=
                glyphFactor *
                static_cast<float>(useFont->glyphs[static_cast<unsigned char>(buff[len - 1])].advance);
        }
    }

    return columns;
}
