/*
 * Puts itself in place of the global renderer for as long as it lives and turns 2D draw calls into
 * records in one ordered log. A record starts from a blank one, so fields a call does not supply
 * hold known values. The colour calls also update currentColor, which later pictures and quads
 * copy into their own records. Font cells are turned back into character codes while recording, so
 * the text readers only filter the log.
 */
#include "support/RecordingRenderSystem.h"

#include <cmath>

#include "library/geometry/DrawVert.h"

// The global is read into saved before the body overwrites it. Instances can nest, but they must
// be destroyed in reverse order of creation, because each puts back the pointer it found.
koRecordingRenderSystem::koRecordingRenderSystem() : saved(renderSystem) {
    renderSystem = this;
}

koRecordingRenderSystem::~koRecordingRenderSystem() {
    renderSystem = saved;
}

// The struct gives its plain fields no defaults, so they are all set here. The character starts at
// -1, since 0 is a valid cell and the text readers accept anything from 0 up.
static koRecorded2D Blank(koRecorded2D::op_t op) {
    koRecorded2D c;
    c.op = op;
    c.color = koVec4(0.0f, 0.0f, 0.0f, 0.0f);
    c.x = c.y = c.w = c.h = 0.0f;
    c.s1 = c.t1 = c.s2 = c.t2 = 0.0f;
    c.ch = -1;
    c.forceColor = false;
    c.material = nullptr;
    c.clip = false;
    for (int i = 0; i < 4; i++) {
        c.corners[i].Zero();
    }
    for (int i = 0; i < 6; i++) {
        c.indexes[i] = 0;
    }
    return c;
}

std::vector<koRecorded2D> koRecordingRenderSystem::Calls(koRecorded2D::op_t op) const {
    std::vector<koRecorded2D> out;
    for (const koRecorded2D& c : calls) {
        if (c.op == op) {
            out.push_back(c);
        }
    }
    return out;
}

// The height is compared exactly, so pass the same float value that was drawn with. Nothing is
// sorted by x, and pictures that are not a font cell are skipped.
std::string koRecordingRenderSystem::TextAt(float y) const {
    std::string out;
    for (const koRecorded2D& c : calls) {
        if (c.op == koRecorded2D::STRETCH_PIC && c.y == y && c.ch >= 0) {
            out += static_cast<char>(c.ch);
        }
    }
    return out;
}

// The cell is row * 16 + column: s1 = 0.0625 and t1 = 0.25 give 4 * 16 + 1 = 65, the letter A.
// Rounding absorbs small float errors that a plain cast would turn into the cell before. Mirrored
// coordinates have a negative extent and give -1.
static int FontCell(float s1, float t1, float s2, float t2) {
    // a sixteenth of the sheet on both axes is one font cell
    if (std::fabs(s2 - s1 - 0.0625f) < 1e-6f && std::fabs(t2 - t1 - 0.0625f) < 1e-6f) {
        return static_cast<int>(std::lround(t1 * 16.0f)) * 16 + static_cast<int>(std::lround(s1 * 16.0f));
    }
    return -1;
}

std::string koRecordingRenderSystem::QuadText() const {
    std::string out;
    for (const koRecorded2D& c : calls) {
        if (c.op == koRecorded2D::QUAD && c.ch >= 0) {
            out += static_cast<char>(c.ch);
        }
    }
    return out;
}

// The name is logged before the filler runs, so failed registrations are listed too. A null name
// is logged as an empty string, but the filler gets the null itself.
bool koRecordingRenderSystem::RegisterFont(const char* fontName, fontInfoEx_t& font) {
    fontsAsked.push_back(fontName != nullptr ? fontName : "");
    return fontFiller != nullptr && fontFiller(fontName, font);
}

void koRecordingRenderSystem::DrawStretchPic(const koDrawVert* verts, const int* indexes, int vertCount,
                                             int indexCount, const koMaterial* material, bool clip, float,
                                             float, float, float) {
    // Counted ahead of the checks, so the total includes quads that leave no record.
    quadCount++;
    if (!recordQuads || vertCount < 4 || indexCount < 6) {
        return;
    }
    koRecorded2D c = Blank(koRecorded2D::QUAD);
    for (int i = 0; i < 4; i++) {
        c.corners[i] = verts[i].position;
    }
    for (int i = 0; i < 6; i++) {
        c.indexes[i] = indexes[i];
    }
    c.x = verts[0].position.x;
    c.y = verts[0].position.y;
    // Vertices 0 and 2 are taken as opposite corners: (10, 20) and (26, 36) give a width and
    // height of 16. The size is negative if vertex 2 lies left of or above vertex 0.
    c.w = verts[2].position.x - verts[0].position.x;
    c.h = verts[2].position.y - verts[0].position.y;
    c.s1 = verts[0].texCoord.x;
    c.t1 = verts[0].texCoord.y;
    c.s2 = verts[2].texCoord.x;
    c.t2 = verts[2].texCoord.y;
    c.ch = FontCell(c.s1, c.t1, c.s2, c.t2);
    c.color = currentColor;
    c.clip = clip;
    c.material = material;
    calls.push_back(c);
}

void koRecordingRenderSystem::SetColor(const koVec4& rgba) {
    // Stored before the early return, so pictures still record the right colour when recordQuads
    // is off and no SET_COLOR entry is made.
    currentColor = rgba;
    if (!recordQuads) {
        return;
    }
    koRecorded2D c = Blank(koRecorded2D::SET_COLOR);
    c.color = rgba;
    calls.push_back(c);
}

void koRecordingRenderSystem::SetColor4(float r, float g, float b, float a) {
    currentColor = koVec4(r, g, b, a);
    if (!recordQuads) {
        return;
    }
    koRecorded2D c = Blank(koRecorded2D::SET_COLOR);
    c.color = koVec4(r, g, b, a);
    calls.push_back(c);
}

// Recorded whatever recordQuads says, unlike the indexed form and the colour calls.
void koRecordingRenderSystem::DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2,
                                             float t2, const koMaterial* material) {
    koRecorded2D c = Blank(koRecorded2D::STRETCH_PIC);
    c.x = x;
    c.y = y;
    c.w = w;
    c.h = h;
    c.s1 = s1;
    c.t1 = t1;
    c.s2 = s2;
    c.t2 = t2;
    c.color = currentColor;
    c.material = material;
    // a sixteenth of the sheet on both axes is one font cell
    if (std::fabs(s2 - s1 - 0.0625f) < 1e-6f && std::fabs(t2 - t1 - 0.0625f) < 1e-6f) {
        c.ch = static_cast<int>(std::lround(t1 * 16.0f)) * 16 + static_cast<int>(std::lround(s1 * 16.0f));
    }
    calls.push_back(c);
}

// Only the material and the place in the log are kept; the points are dropped and the colour stays
// zero.
void koRecordingRenderSystem::DrawStretchTri(const koVec2&, const koVec2&, const koVec2&, const koVec2&,
                                             const koVec2&, const koVec2&, const koMaterial* material) {
    koRecorded2D c = Blank(koRecorded2D::STRETCH_TRI);
    c.material = material;
    calls.push_back(c);
}

// The colour stays zero here, and TextAt does not see this character because it reads only
// STRETCH_PIC records.
void koRecordingRenderSystem::DrawSmallChar(int x, int y, int ch, const koMaterial* material) {
    koRecorded2D c = Blank(koRecorded2D::SMALL_CHAR);
    c.x = static_cast<float>(x);
    c.y = static_cast<float>(y);
    c.ch = ch;
    c.material = material;
    calls.push_back(c);
}

void koRecordingRenderSystem::DrawSmallStringExt(int x, int y, const char* string, const koVec4& setColor,
                                                 bool forceColor, const koMaterial* material) {
    koRecorded2D c = Blank(koRecorded2D::SMALL_STRING);
    c.x = static_cast<float>(x);
    c.y = static_cast<float>(y);
    // A std::string must not be built from a null pointer, so null is logged as empty text.
    c.text = string != nullptr ? string : "";
    c.color = setColor;
    c.forceColor = forceColor;
    c.material = material;
    calls.push_back(c);
}

void koRecordingRenderSystem::DrawBigChar(int x, int y, int ch, const koMaterial* material) {
    koRecorded2D c = Blank(koRecorded2D::BIG_CHAR);
    c.x = static_cast<float>(x);
    c.y = static_cast<float>(y);
    c.ch = ch;
    c.material = material;
    calls.push_back(c);
}

// Like the small string call, this leaves currentColor alone, so the colour given here does not
// carry over to later pictures.
void koRecordingRenderSystem::DrawBigStringExt(int x, int y, const char* string, const koVec4& setColor,
                                               bool forceColor, const koMaterial* material) {
    koRecorded2D c = Blank(koRecorded2D::BIG_STRING);
    c.x = static_cast<float>(x);
    c.y = static_cast<float>(y);
    c.text = string != nullptr ? string : "";
    c.color = setColor;
    c.forceColor = forceColor;
    c.material = material;
    calls.push_back(c);
}
