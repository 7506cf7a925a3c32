#ifndef TW_RENDERER_FONT_H
#define TW_RENDERER_FONT_H

// The glyph tables the render system fills when it registers a font: three
// sizes of 256 glyphs each. The records are shared with the game module, so
// their fields, order and widths never change.

#include <cstddef>

class koMaterial;

constexpr int GLYPH_START = 0;
constexpr int GLYPH_END = 255;
constexpr int GLYPHS_PER_FONT = GLYPH_END - GLYPH_START + 1;
constexpr int FONT_MATERIAL_NAME_LEN = 32;
constexpr int FONT_NAME_LEN = 64;

struct glyphInfo_t {
    int height;  // full height of the glyph's image
    int top;     // distance from the baseline to the glyph's top
    int bottom;
    int pitch;
    int advance;  // horizontal step to the next glyph
    int imageWidth;
    int imageHeight;
    float s, t, s2, t2;  // texture rectangle in the glyph sheet
    const koMaterial* glyph;
    char materialName[FONT_MATERIAL_NAME_LEN];  // always terminated inside the field
};
static_assert(sizeof(glyphInfo_t) == 88, "glyphInfo_t layout");
static_assert(offsetof(glyphInfo_t, advance) == 16, "glyphInfo_t layout");
static_assert(offsetof(glyphInfo_t, s) == 28, "glyphInfo_t layout");
static_assert(offsetof(glyphInfo_t, glyph) == 48, "glyphInfo_t layout");
static_assert(offsetof(glyphInfo_t, materialName) == 56, "glyphInfo_t layout");

struct fontInfo_t {
    glyphInfo_t glyphs[GLYPHS_PER_FONT];
    float glyphScale;
    char name[FONT_NAME_LEN];
};
static_assert(offsetof(fontInfo_t, glyphScale) == 88 * 256, "fontInfo_t layout");

struct fontInfoEx_t {
    fontInfo_t fontInfoSmall;
    fontInfo_t fontInfoMedium;
    fontInfo_t fontInfoLarge;
    int maxHeight;  // of the size chosen last
    int maxWidth;
    int maxHeightSmall;
    int maxWidthSmall;
    int maxHeightMedium;
    int maxWidthMedium;
    int maxHeightLarge;
    int maxWidthLarge;
    char name[FONT_NAME_LEN];
};
static_assert(offsetof(fontInfoEx_t, maxHeight) == 3 * sizeof(fontInfo_t), "fontInfoEx_t layout");
static_assert(offsetof(fontInfoEx_t, name) == 3 * sizeof(fontInfo_t) + 32, "fontInfoEx_t layout");

#endif
