// Fonts: pre-rendered glyph tables of three sizes, read from glyph files and
// bound to the materials of their glyph pages. Nothing is rasterised here.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/Common.h"
#include "framework/DeclManager.h"
#include "framework/FileSystem.h"
#include "library/Str.h"
#include "renderer/Font.h"
#include "renderer/Material.h"
#include "renderer/RenderRecords.h"
#include "renderer/RenderSystemLocal.h"

namespace {

// Glyph materials draw with the 2D interface, before everything else.
constexpr float GLYPH_MATERIAL_SORT = -2.0f;

// The table of floats, one record of 9 per character code and a tail that
// is not read.
constexpr int FONTDAT_FILE_SIZE = 9236;
constexpr int FONTDAT_RECORD_FLOATS = 9;

// The older binary form: 80-byte glyph records, the scale, a tail.
constexpr int FONTIMAGE_FILE_SIZE = 20548;
constexpr int FONTIMAGE_RECORD_SIZE = 80;
constexpr int FONTIMAGE_NAME_OFFSET = 48;  // within a record
constexpr int FONTIMAGE_NAME_SKIP = 6;     // the folder the writer put before every name
constexpr int FONTIMAGE_NAME_LEN = 26;
constexpr int FONTIMAGE_SCALE_OFFSET = GLYPHS_PER_FONT * FONTIMAGE_RECORD_SIZE;

static_assert(GLYPHS_PER_FONT * FONTDAT_RECORD_FLOATS * 4 + 20 == FONTDAT_FILE_SIZE, "fontdat layout");
static_assert(FONTIMAGE_SCALE_OFFSET + 4 + 64 == FONTIMAGE_FILE_SIZE, "fontImage layout");
static_assert(FONTIMAGE_NAME_LEN < FONT_MATERIAL_NAME_LEN, "glyph material names stay terminated");

struct fontSizeDef_t {
    int pointSize;
    float scale;  // brings the size's metrics to those of the largest size
};
constexpr fontSizeDef_t fontSizes[3] = {{12, 4.0f}, {24, 2.0f}, {48, 1.0f}};

// The file being read and the read position in it; registration is not
// re-entrant.
const unsigned char* fdFile = nullptr;
int fdLength = 0;
int fdOffset = 0;

// Four little-endian bytes at the read position; past the end of the file
// the value is 0 and the position stays.
unsigned int readWord() {
    if (fdFile == nullptr || fdOffset < 0 || fdOffset > fdLength - 4) {
        return 0;
    }
    const unsigned char* p = fdFile + fdOffset;
    fdOffset += 4;
    return static_cast<unsigned int>(p[0]) | (static_cast<unsigned int>(p[1]) << 8) |
           (static_cast<unsigned int>(p[2]) << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

int readInt() {
    const unsigned int word = readWord();
    int value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

float readFloat() {
    const unsigned int word = readWord();
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

// The tables hold whole pixel counts written as floats: the nearest integer
// gives them back unchanged. Mends a fault: a float past the int range made
// the conversion undefined; it saturates there (NaN has no side: 0).
int RoundMetric(float value) {
    if (value != value) {
        return 0;
    }
    if (value >= 2147483648.0f) {
        return INT_MAX;
    }
    if (value <= -2147483648.0f) {
        return INT_MIN;
    }
    return static_cast<int>(std::lround(value));
}

// Reads the whole file when its length is exactly `size`; null otherwise.
// The length is asked first so that a file of the wrong size is never loaded.
void* LoadExactly(const char* path, int size) {
    if (fileSystem->ReadFile(path, nullptr, nullptr) != size) {
        return nullptr;
    }
    void* buffer = nullptr;
    const int length = fileSystem->ReadFile(path, &buffer, nullptr);
    if (buffer != nullptr && length != size) {
        // the file changed between the two looks
        fileSystem->FreeFile(buffer);
        buffer = nullptr;
    }
    return buffer;
}

void BeginReading(const void* buffer, int length) {
    fdFile = static_cast<const unsigned char*>(buffer);
    fdLength = length;
    fdOffset = 0;
}

void EndReading(void* buffer) {
    fileSystem->FreeFile(buffer);
    fdFile = nullptr;
    fdLength = 0;
    fdOffset = 0;
}

// The table of floats: one page material for every glyph of the size.
bool LoadFontDat(const char* fontName, const fontSizeDef_t& def, fontInfo_t& size) {
    koStr path;
    sprintf(path, "%s_%i.fontdat", fontName, def.pointSize);
    koStr::Copynz(size.name, path.c_str(), FONT_NAME_LEN);
    void* buffer = LoadExactly(path.c_str(), FONTDAT_FILE_SIZE);
    if (buffer == nullptr) {
        return false;
    }

    koStr pageName;
    sprintf(pageName, "%s_%i", fontName, def.pointSize);
    const koMaterial* page = declManager->FindMaterial(pageName.c_str(), true);
    if (page != nullptr) {
        page->SetSort(GLYPH_MATERIAL_SORT);
    }

    BeginReading(buffer, FONTDAT_FILE_SIZE);
    for (glyphInfo_t& glyph : size.glyphs) {
        float record[FONTDAT_RECORD_FLOATS];
        for (float& value : record) {
            value = readFloat();
        }
        glyph.imageWidth = RoundMetric(record[0]);
        glyph.imageHeight = RoundMetric(record[1]);
        glyph.advance = RoundMetric(record[2]);
        glyph.top = RoundMetric(record[4]);
        glyph.height = glyph.imageHeight;
        glyph.pitch = glyph.imageWidth;
        // saturates too: both ends of the int range would overflow it
        glyph.bottom = static_cast<int>(std::clamp<int64_t>(
            static_cast<int64_t>(glyph.top) - glyph.imageHeight, INT_MIN, INT_MAX));
        glyph.s = record[5];
        glyph.t = record[6];
        glyph.s2 = record[7];
        glyph.t2 = record[8];
        glyph.glyph = page;
        koStr::Copynz(glyph.materialName, page != nullptr ? page->GetName() : pageName.c_str(),
                      FONT_MATERIAL_NAME_LEN);
    }
    size.glyphScale = def.scale;
    EndReading(buffer);
    return true;
}

// The older binary form: every glyph names its own page material.
bool LoadFontImage(const char* fontName, const fontSizeDef_t& def, fontInfo_t& size) {
    koStr path;
    sprintf(path, "%s/fontImage_%i.dat", fontName, def.pointSize);
    koStr::Copynz(size.name, path.c_str(), FONT_NAME_LEN);
    void* buffer = LoadExactly(path.c_str(), FONTIMAGE_FILE_SIZE);
    if (buffer == nullptr) {
        common->Warning("RegisterFont: couldn't find font: '%s'", path.c_str());
        return false;
    }

    BeginReading(buffer, FONTIMAGE_FILE_SIZE);
    for (int i = 0; i < GLYPHS_PER_FONT; i++) {
        glyphInfo_t& glyph = size.glyphs[i];
        fdOffset = i * FONTIMAGE_RECORD_SIZE;
        glyph.height = readInt();
        glyph.top = readInt();
        glyph.bottom = readInt();
        glyph.pitch = readInt();
        glyph.advance = readInt();
        glyph.imageWidth = readInt();
        glyph.imageHeight = readInt();
        glyph.s = readFloat();
        glyph.t = readFloat();
        glyph.s2 = readFloat();
        glyph.t2 = readFloat();
        // the name field need not be terminated: the copy stops at its end
        const char* name = reinterpret_cast<const char*>(fdFile + i * FONTIMAGE_RECORD_SIZE +
                                                         FONTIMAGE_NAME_OFFSET + FONTIMAGE_NAME_SKIP);
        std::memset(glyph.materialName, 0, sizeof(glyph.materialName));
        std::memcpy(glyph.materialName, name, FONTIMAGE_NAME_LEN);
    }
    fdOffset = FONTIMAGE_SCALE_OFFSET;
    size.glyphScale = readFloat();
    EndReading(buffer);
    if (!std::isfinite(size.glyphScale)) {
        common->Warning("RegisterFont: '%s' has no usable scale", path.c_str());
        size.glyphScale = def.scale;
    }

    for (glyphInfo_t& glyph : size.glyphs) {
        koStr materialName;
        sprintf(materialName, "%s/%s", fontName, glyph.materialName);
        const koMaterial* material = declManager->FindMaterial(materialName.c_str(), true);
        if (material != nullptr) {
            material->SetSort(GLYPH_MATERIAL_SORT);
        }
        glyph.glyph = material;
    }
    return true;
}

}  // namespace

void R_InitFreeType() {}

void R_DoneFreeType() {}

bool koRenderSystemLocal::RegisterFont(const char* fontName, fontInfoEx_t& font) {
    std::memset(&font, 0, sizeof(font));
    if (fontName == nullptr) {
        return false;
    }
    fontInfo_t* sizes[3] = {&font.fontInfoSmall, &font.fontInfoMedium, &font.fontInfoLarge};
    int* maxima[3][2] = {{&font.maxHeightSmall, &font.maxWidthSmall},
                         {&font.maxHeightMedium, &font.maxWidthMedium},
                         {&font.maxHeightLarge, &font.maxWidthLarge}};
    for (int i = 0; i < 3; i++) {
        fontInfo_t& size = *sizes[i];
        if (!LoadFontDat(fontName, fontSizes[i], size) && !LoadFontImage(fontName, fontSizes[i], size)) {
            return false;
        }
        int maxHeight = 0;
        int maxAdvance = 0;
        for (const glyphInfo_t& glyph : size.glyphs) {
            maxHeight = glyph.height > maxHeight ? glyph.height : maxHeight;
            maxAdvance = glyph.advance > maxAdvance ? glyph.advance : maxAdvance;
        }
        *maxima[i][0] = maxHeight;
        *maxima[i][1] = maxAdvance;
    }
    return true;
}
