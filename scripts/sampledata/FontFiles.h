#ifndef TW_SAMPLEDATA_FONTFILES_H
#define TW_SAMPLEDATA_FONTFILES_H

// Writes glyph files of both forms the render system reads. The tests use a
// made-up glyph set: 256 glyphs on a 16 x 16 grid of one page per size, with metrics
// that differ by character code (odd and even, some tops below the
// baseline) so that a reader's mix-ups show.
//   "<font>_<size>.fontdat"          FontDatBytes: 9236 bytes
//   "<font>/fontImage_<size>.dat"    FontImageBytes: 20548 bytes

#include <cstdint>
#include <cstring>
#include <string>

namespace koFontFiles {

constexpr int FONTDAT_SIZE = 9236;
constexpr int FONTDAT_RECORD = 36;  // 9 floats
constexpr int FONTIMAGE_SIZE = 20548;
constexpr int FONTIMAGE_RECORD = 80;
constexpr int FONTIMAGE_NAME = 48;  // offset of the name field in a record
constexpr int FONTIMAGE_SCALE = 256 * 80;

struct glyph_t {
    int width, height, advance, top;
    float s1, t1, s2, t2;
};

inline glyph_t Glyph(int code, int pointSize) {
    const int cell = pointSize + 4;  // pixels of one grid cell
    const float page = 16.0f * static_cast<float>(cell);
    glyph_t g;
    g.width = pointSize / 2 + code % 7;
    g.height = pointSize - code % 5;
    g.advance = g.width + 1 + code % 2;
    g.top = g.height - code % 4;
    g.s1 = static_cast<float>((code % 16) * cell) / page;
    g.t1 = static_cast<float>((code / 16) * cell) / page;
    g.s2 = g.s1 + static_cast<float>(g.width) / page;
    g.t2 = g.t1 + static_cast<float>(g.height) / page;
    return g;
}

inline void PutInt(std::string& bytes, int offset, int32_t value) {
    uint32_t word;
    std::memcpy(&word, &value, 4);
    for (int i = 0; i < 4; i++) {
        bytes[offset + i] = static_cast<char>((word >> (8 * i)) & 0xff);
    }
}

inline void PutFloat(std::string& bytes, int offset, float value) {
    int32_t word;
    std::memcpy(&word, &value, 4);
    PutInt(bytes, offset, word);
}

// Record of one glyph: width, height, advance, (unused), top, s1, t1, s2, t2.
inline std::string FontDatBytes(int pointSize) {
    std::string bytes(FONTDAT_SIZE, '\0');
    for (int c = 0; c < 256; c++) {
        const glyph_t g = Glyph(c, pointSize);
        const float record[9] = {static_cast<float>(g.width),
                                 static_cast<float>(g.height),
                                 static_cast<float>(g.advance),
                                 static_cast<float>(g.width),
                                 static_cast<float>(g.top),
                                 g.s1,
                                 g.t1,
                                 g.s2,
                                 g.t2};
        for (int i = 0; i < 9; i++) {
            PutFloat(bytes, c * FONTDAT_RECORD + i * 4, record[i]);
        }
    }
    return bytes;
}

// The page's material name as this form stores it, behind a 6-character folder.
inline std::string FontImagePage(int pointSize) {
    return "fontImage_0_" + std::to_string(pointSize);
}

// One glyph of the older form, in pixels of its size.
struct fontImageGlyph_t {
    int height, top, bottom, pitch, advance, bitmapWidth, bitmapHeight;
    float s1, t1, s2, t2;
};

// The older form from any glyph set: the sample font's real metrics go
// through here as well as the made-up set below.
inline std::string FontImageBytes(const fontImageGlyph_t (&glyphs)[256], int pointSize, const std::string& fontName) {
    std::string bytes(FONTIMAGE_SIZE, '\0');
    const std::string name = "fonts/" + FontImagePage(pointSize);
    for (int c = 0; c < 256; c++) {
        const fontImageGlyph_t& g = glyphs[c];
        const int at = c * FONTIMAGE_RECORD;
        const int ints[7] = {g.height, g.top, g.bottom, g.pitch, g.advance, g.bitmapWidth, g.bitmapHeight};
        for (int i = 0; i < 7; i++) {
            PutInt(bytes, at + i * 4, ints[i]);
        }
        const float floats[4] = {g.s1, g.t1, g.s2, g.t2};
        for (int i = 0; i < 4; i++) {
            PutFloat(bytes, at + 28 + i * 4, floats[i]);
        }
        PutInt(bytes, at + 44, 0);
        bytes.replace(at + FONTIMAGE_NAME, name.size(), name);
    }
    PutFloat(bytes, FONTIMAGE_SCALE, 48.0f / static_cast<float>(pointSize));
    bytes.replace(FONTIMAGE_SCALE + 4, fontName.size(), fontName);
    return bytes;
}

inline std::string FontImageBytes(int pointSize) {
    fontImageGlyph_t glyphs[256];
    for (int c = 0; c < 256; c++) {
        const glyph_t g = Glyph(c, pointSize);
        glyphs[c] = {g.height, g.top, g.top - g.height, g.width, g.advance, g.width, g.height, g.s1, g.t1, g.s2, g.t2};
    }
    return FontImageBytes(glyphs, pointSize, "generated");
}

}  // namespace koFontFiles

#endif
