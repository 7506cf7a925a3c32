/*
 * Checks blending between two vertices and the memory layout of a vertex, using vertices filled
 * from one base value. The raw byte comparisons and offsets rely on a fixed 64-byte layout, so
 * moving or adding a field breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "library/geometry/DrawVert.h"

namespace {

// Alternating the two colour values lets one vertex test blends in both directions, and the
// non-zero second colour shows whether blending clears it.
koDrawVert Filled(float base, uint8_t c0, uint8_t c1) {
    koDrawVert v;
    v.position.Set(base, base + 1, base + 2);
    v.normal.Set(1, 0, 0);
    v.tangents[0].Set(0, base, 0);
    v.tangents[1].Set(0, 0, base);
    v.texCoord.Set(base, -base);
    for (int i = 0; i < 4; i++) {
        v.color[i] = i % 2 == 0 ? c0 : c1;
        v.secondColor[i] = 77;
    }
    return v;
}

TEST(DrawVertTest, LerpBlendsFloatsTruncatesColoursAndClearsTheSecondColour) {
    const koDrawVert a = Filled(2.0f, 0, 255);
    const koDrawVert b = Filled(6.0f, 255, 0);
    koDrawVert v;
    v.Lerp(a, b, 0.0f);
    EXPECT_EQ(std::memcmp(&v, &a, 28), 0);  // position, colour, normal
    // The 32 bytes run past the two tangents, which take 24, so the 8 bytes that follow are
    // compared too.
    EXPECT_EQ(std::memcmp(&v.tangents, &a.tangents, 32), 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v.secondColor[i], 0);
    }
    v.Lerp(a, b, 0.5f);
    EXPECT_EQ(v.position, koVec3(4, 5, 6));
    EXPECT_EQ(v.texCoord.y, -4.0f);
    EXPECT_EQ(v.color[0], 127);  // 0 -> 255 and 255 -> 0 both give 127.5, truncated
    EXPECT_EQ(v.color[1], 127);

    koDrawVert c = Filled(0, 10, 10), d = Filled(0, 20, 20);
    v.Lerp(c, d, 1.0f);
    EXPECT_EQ(v.color[0], 20);

    c.normal.Set(1, 0, 0);
    d.normal.Set(0, 1, 0);
    v.Lerp(c, d, 0.5f);
    // Halfway between the two unit normals is (0.5, 0.5, 0), whose squared length is 0.25 + 0.25.
    EXPECT_EQ(v.normal.LengthSqr(), 0.5f);  // not renormalised

    v.Lerp(c, d, 1e12f);  // far outside the int range: no undefined conversion
    EXPECT_EQ(v.color[0], 0);
}

TEST(DrawVertTest, ArraysHaveA64ByteStride) {
    koDrawVert verts[3];
    verts[2].color[0] = 0x5A;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(verts);
    EXPECT_EQ(bytes[64 * 2 + 12], 0x5A);
    EXPECT_EQ(sizeof(verts), 192u);
}

}  // namespace
