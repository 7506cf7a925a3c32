#ifndef TW_LIBRARY_GEOMETRY_DRAWVERT_H
#define TW_LIBRARY_GEOMETRY_DRAWVERT_H

// The render vertex of every triangle surface. Its layout is also the GL
// vertex-buffer format (stride 64) and is shared with the game module, so the
// fields, their order and their widths never change.

#include <cstddef>
#include <cstdint>

#include "library/math/Vector.h"

class koDrawVert {
public:
    koVec3 position;
    uint8_t color[4];  // red, green, blue, alpha
    koVec3 normal;
    uint8_t secondColor[4];  // travels with the vertex; never bound to GL
    koVec3 tangents[2];      // directions of increasing s and t
    koVec2 texCoord;

    // Blend of a and b at f (not clamped); the second colour is cleared and the
    // blended normal and tangents are not renormalised.
    void Lerp(const koDrawVert& a, const koDrawVert& b, float f);

private:
    static uint8_t LerpByte(uint8_t a, uint8_t b, float f);
};

static_assert(sizeof(koDrawVert) == 64, "koDrawVert layout");
static_assert(offsetof(koDrawVert, position) == 0, "koDrawVert layout");
static_assert(offsetof(koDrawVert, color) == 12, "koDrawVert layout");
static_assert(offsetof(koDrawVert, normal) == 16, "koDrawVert layout");
static_assert(offsetof(koDrawVert, secondColor) == 28, "koDrawVert layout");
static_assert(offsetof(koDrawVert, tangents) == 32, "koDrawVert layout");
static_assert(offsetof(koDrawVert, tangents) + sizeof(koVec3) == 44, "koDrawVert layout");
static_assert(offsetof(koDrawVert, texCoord) == 56, "koDrawVert layout");

inline uint8_t koDrawVert::LerpByte(uint8_t a, uint8_t b, float f) {
    const float v = static_cast<float>(static_cast<int>(b) - static_cast<int>(a)) * f + static_cast<float>(a);
    // An unclamped fraction can leave the int range (or give NaN), where the
    // conversion has no defined value; such bytes become 0.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int>(v) & 0xFF);
}

inline void koDrawVert::Lerp(const koDrawVert& a, const koDrawVert& b, float f) {
    position = (b.position - a.position) * f + a.position;
    normal = (b.normal - a.normal) * f + a.normal;
    tangents[0] = (b.tangents[0] - a.tangents[0]) * f + a.tangents[0];
    tangents[1] = (b.tangents[1] - a.tangents[1]) * f + a.tangents[1];
    texCoord = (b.texCoord - a.texCoord) * f + a.texCoord;
    for (int i = 0; i < 4; i++) {
        color[i] = LerpByte(a.color[i], b.color[i], f);
        secondColor[i] = 0;
    }
}

#endif
